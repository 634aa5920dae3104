// Tile layouts, tab clicks, setup and show mode, the bulk actions' show-mode
// questions, the help window and the progress windows that follow the main
// window.

#include "support_shell.h"

#include "app/helpbrowser.h"
#include "devices/dndtablewidget.h"
#include "groups/dndqtreewidget.h"
#include "support/netns.h"
#include "support/promptrecorder.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#include <QtWidgets/QProgressDialog>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableWidget>

// Drives a real main window through its buttons, tabs and menu actions and checks the state,
// signals and message boxes that follow. In each test the PromptRecorder comes before the window,
// so questions raised during construction are recorded too, and the window is destroyed first.
// Widgets are looked up by object name, so renaming one in the form breaks these tests. Signal
// spies are attached once the window exists and emptied with takeFirst(), so a later count of 1
// means one new signal. The functions ending in _data supply the rows for the test of the same
// name.
class TestShellModes : public ShellTestCase
{
    Q_OBJECT

private slots:
    void viewButtonsChooseOneLayout_data();
    void viewButtonsChooseOneLayout();
    void tabClicksShowViewButtonsAndDriveOverviewRefresh();
    void showAndSetupMode();
    void bulkMuteAsksOnlyInShowMode_data();
    void bulkMuteAsksOnlyInShowMode();
    void bulkActionsWithoutSelectionAskNothing();
    void helpWindowComesToFront();
    void progressWindowsFollowTheMainWindow();
};

namespace {

// The order of the names is part of the contract: a button's position in this list is the layout
// number compared with groupTileLayout and with the argument of uiSetGrContLayout. Position 3, for
// example, is uiEqButton.
QList<QPushButton *> viewButtons(const MainWindow *w)
{
    QList<QPushButton *> buttons;
    for (const char *name : {"uiInputButton", "uiOutputButton", "uiPolarityButton", "uiEqButton", "uiFirButton",
                             "uiDelayButton", "uiImpButton", "uiTempButton", "uiInfoButton"})
        buttons << byName<QPushButton>(w, name);
    return buttons;
}

// Adds the frame and the label around the buttons, so the tab test notices when one of them is
// left behind while the buttons come or go.
QList<QWidget *> viewButtonGroup(const MainWindow *w)
{
    QList<QWidget *> group{byName<QWidget>(w, "controlDisplayButtonFrame"), byName<QWidget>(w, "displayLabel")};
    for (QPushButton *b : viewButtons(w))
        group << b;
    return group;
}

QAction *action(const MainWindow *w, const char *name)
{
    return byName<QAction>(w, name);
}

// Sends a real mouse click to the centre of the tab, so the tab bar reports a click. Calling
// setCurrentIndex() changes the page without that report, and the tab test relies on the
// difference.
void clickTab(MainWindow &w, int index)
{
    QTabBar *bar = byName<QTabWidget>(&w, "tabWidget")->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(index).center());
}

void fillRows(QTableWidget *table, int rows)
{
    table->setRowCount(rows);
    // A table without columns has no valid index in column 0, and selecting a row would then do
    // nothing. Columns that already exist are kept.
    if (table->columnCount() == 0)
        table->setColumnCount(1);
    for (int r = 0; r < rows; ++r)
        table->setItem(r, 0, new QTableWidgetItem(QString::number(r)));
}

} // namespace

void TestShellModes::viewButtonsChooseOneLayout_data()
{
    QTest::addColumn<int>("index");
    // The nine rows match the nine names in viewButtons(). A new view needs both changed, since
    // the index is used unchecked with buttons.at().
    for (int i = 0; i < 9; ++i)
        QTest::newRow(qPrintable(QStringLiteral("layout %1").arg(i))) << i;
}

void TestShellModes::viewButtonsChooseOneLayout()
{
    QFETCH(int, index);
    PromptRecorder prompts;
    WindowPtr w = makeMainWindow();
    const QList<QPushButton *> buttons = viewButtons(w.get());
    // Attached after construction, so a layout announced while the window is being built is not
    // counted.
    QSignalSpy layouts(w.get(), &MainWindow::uiSetGrContLayout);

    // Start: the input view, which a click cannot take away.
    QCOMPARE(w->groupTileLayout, 0);
    QVERIFY(buttons.at(0)->isChecked());

    buttons.at(index)->click();
    if (index == 0) {
        // The checked button clicked again: still checked, nothing announced.
        QVERIFY(buttons.at(0)->isChecked());
        QCOMPARE(layouts.count(), 0);
    } else {
        QCOMPARE(layouts.count(), 1);
        // Taking the signal out leaves the spy empty, so the check for zero after the second click
        // works for index 0 and for the other rows alike.
        QCOMPARE(layouts.takeFirst().at(0).toInt(), index);
    }
    QCOMPARE(w->groupTileLayout, index);
    // Compares all the buttons, not just the clicked one, so a second button left checked fails
    // the row.
    for (int i = 0; i < buttons.size(); ++i)
        QCOMPARE(buttons.at(i)->isChecked(), i == index);

    // Clicking the chosen view again changes nothing.
    buttons.at(index)->click();
    QVERIFY(buttons.at(index)->isChecked());
    QCOMPARE(layouts.count(), 0);
    QCOMPARE(w->groupTileLayout, index);
    QCOMPARE(prompts.count(), 0);
}

void TestShellModes::tabClicksShowViewButtonsAndDriveOverviewRefresh()
{
    PromptRecorder prompts;
    WindowPtr w = makeMainWindow();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    // isHidden() looks at a widget's own hidden state, whatever its parents do, so these two
    // helpers show whether the click handler reached each widget of the group.
    const auto groupHidden = [&] {
        for (QWidget *widget : viewButtonGroup(w.get())) {
            if (!widget->isHidden())
                return false;
        }
        return true;
    };
    const auto groupShown = [&] {
        for (QWidget *widget : viewButtonGroup(w.get())) {
            if (widget->isHidden())
                return false;
        }
        return true;
    };
    // Removes the overview refresh; true when there was one.
    const auto dropOverviewRefresh = [&] {
        return QObject::disconnect(w->uiRefreshTimer, &QTimer::timeout, w.get(), &MainWindow::setOverviewSignal);
    };

    // Weaker than groupHidden: a widget also passes when a parent between it and the window is
    // hidden. That suits the start, before a tab click has set the widgets' own state.
    const auto groupInvisible = [&] {
        for (QWidget *widget : viewButtonGroup(w.get())) {
            if (widget->isVisibleTo(w.get()))
                return false;
        }
        return true;
    };
    QVERIFY(groupInvisible());

    // A change of tab made by code moves nothing.
    byName<QTabWidget>(w.get(), "tabWidget")->setCurrentIndex(4);
    QVERIFY(groupInvisible());

    // Tab 4 is already current from the call above, so the page does not change here. The buttons
    // have to appear because of the click itself.
    clickTab(*w, 4);
    QVERIFY(groupShown());
    // Qt reports index -1 for a click on the bar where there is no tab. The slot is called
    // directly, which saves finding such a spot on the screen.
    w->on_tabWidget_tabBarClicked(-1); // beside the tabs: unchanged
    QVERIFY(groupShown());
    clickTab(*w, 3);
    QVERIFY(groupHidden());

    // Overview twice, then another tab: no refresh left behind.
    clickTab(*w, 2);
    clickTab(*w, 2);
    QVERIFY(groupHidden());
    clickTab(*w, 0);
    // False here means that leaving for tab 0 had already removed the refresh, although tab 2 was
    // clicked twice before.
    QVERIFY(!dropOverviewRefresh());

    // Overview twice: exactly one refresh connection.
    clickTab(*w, 2);
    clickTab(*w, 2);
    QVERIFY(dropOverviewRefresh());
    QVERIFY(!dropOverviewRefresh());
    QCOMPARE(prompts.count(), 0);
}

void TestShellModes::showAndSetupMode()
{
    PromptRecorder prompts;
    WindowPtr w = makeMainWindow();
    QSignalSpy modes(w.get(), &MainWindow::inShowMode);
    QTableWidget *channels = byName<QTableWidget>(w.get(), "tableWidget");
    QTableWidget *grouping = w->groupingChannelList;
    fillRows(channels, 3);
    // Three rows are enough for the indexes selected below, row 1 in one table and row 2 in the
    // other.
    fillRows(grouping, 3);

    QVERIFY(!w->showMode);
    QVERIFY(sameImage(w->modeIcon, QStringLiteral(":/images/gear_small.png")));
    QVERIFY(action(w.get(), "actionSetup")->isChecked());

    // The second round triggers show mode while it is already on. It must stay checked, announce
    // itself again and clear the selection again.
    for (int round = 0; round < 2; ++round) {
        // Selected rows go when show mode is (re)entered.
        channels->selectionModel()->select(channels->model()->index(1, 0), QItemSelectionModel::Select);
        // Selecting through the selection model bypasses the view's selection mode, so rows can be
        // selected in the second round too, when the view is already set to NoSelection.
        grouping->selectionModel()->select(grouping->model()->index(2, 0), QItemSelectionModel::Select);
        action(w.get(), "actionShow")->trigger();
        QVERIFY(w->showMode);
        QCOMPARE(modes.count(), 1);
        QCOMPARE(modes.takeFirst().at(0).toBool(), true);
        QVERIFY(action(w.get(), "actionShow")->isChecked());
        QVERIFY(!action(w.get(), "actionSetup")->isChecked());
        QVERIFY(sameImage(w->modeIcon, QStringLiteral(":/images/spotlights.png")));
        QVERIFY(sameImage(byName<QLabel>(w.get(), "showModeLabel")->pixmap(Qt::ReturnByValue), QStringLiteral(":/images/spotlights.png")));
        for (QTableWidget *table : {channels, grouping}) {
            QCOMPARE(table->selectionMode(), QAbstractItemView::NoSelection);
            QVERIFY(table->selectionModel()->selectedIndexes().isEmpty());
        }
        QCOMPARE(w->groupTree->selectionMode(), QAbstractItemView::NoSelection);
    }

    action(w.get(), "actionSetup")->trigger();
    QVERIFY(!w->showMode);
    QCOMPARE(modes.count(), 1);
    QCOMPARE(modes.takeFirst().at(0).toBool(), false);
    QVERIFY(action(w.get(), "actionSetup")->isChecked());
    QVERIFY(!action(w.get(), "actionShow")->isChecked());
    QVERIFY(sameImage(w->modeIcon, QStringLiteral(":/images/gear_small.png")));
    QVERIFY(sameImage(byName<QLabel>(w.get(), "showModeLabel")->pixmap(Qt::ReturnByValue), QStringLiteral(":/images/gear_small.png")));
    // Both properties are checked because whole rows have to be selectable again, several at a
    // time.
    for (QTableWidget *table : {channels, grouping}) {
        QCOMPARE(table->selectionMode(), QAbstractItemView::ExtendedSelection);
        QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
    }
    QCOMPARE(w->groupTree->selectionMode(), QAbstractItemView::ExtendedSelection);

    // Setup again stays setup.
    action(w.get(), "actionSetup")->trigger();
    QVERIFY(action(w.get(), "actionSetup")->isChecked());
    QVERIFY(!w->showMode);
    // The signal from the first return to setup was taken out above, so this one comes from the
    // repeated trigger: the mode is announced even when it does not change.
    QCOMPARE(modes.count(), 1);
    QCOMPARE(prompts.count(), 0);
}

void TestShellModes::bulkMuteAsksOnlyInShowMode_data()
{
    QTest::addColumn<bool>("show");
    QTest::addColumn<bool>("mute");
    QTest::addColumn<QString>("question");
    // An empty question stands for "no box expected"; the test branches on that and not on the
    // show column.
    QTest::newRow("setup, mute") << false << true << QString();
    QTest::newRow("setup, unmute") << false << false << QString();
    QTest::newRow("show, mute") << true << true << QStringLiteral("Are you sure you want to mute selected channels?");
    QTest::newRow("show, unmute") << true << false
                                  << QStringLiteral("Are you sure you want to unmute selected channels?");
}

void TestShellModes::bulkMuteAsksOnlyInShowMode()
{
    QFETCH(bool, show);
    QFETCH(bool, mute);
    QFETCH(QString, question);
    PromptRecorder prompts;
    // Set before the action runs, so a question is answered with Cancel.
    prompts.setDefaultAnswer(QMessageBox::Cancel);
    WindowPtr w = makeMainWindow();
    if (show)
        action(w.get(), "actionShow")->trigger();

    // No channel is selected at this point. In show mode the mute question still comes, unlike the
    // gain, polarity and delay actions in the next test.
    if (mute)
        w->setMuteOn();
    else
        w->setMuteOff();

    if (question.isEmpty()) {
        QCOMPARE(prompts.count(), 0);
        return;
    }
    QCOMPARE(prompts.count(), 1);
    const prompt::Request &r = prompts.requests().first();
    QCOMPARE(r.text, question);
    QCOMPARE(r.title, QStringLiteral("Varnolith"));
    // QCOMPARE wants the same type on both sides, hence the cast from MainWindow to QWidget.
    QCOMPARE(r.parent, static_cast<QWidget *>(w.get()));
    QCOMPARE(r.buttons, QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(r.defaultButton, QMessageBox::Cancel);
    QVERIFY(sameImage(r.iconPixmap, QStringLiteral(":/images/spotlights.png")));
}

void TestShellModes::bulkActionsWithoutSelectionAskNothing()
{
    PromptRecorder prompts;
    WindowPtr w = makeMainWindow();
    action(w.get(), "actionShow")->trigger();
    // The loop variable hides the action() helper inside the loop, so the helper has to be used
    // before it.
    for (void (MainWindow::*action)() : {&MainWindow::setGainUp, &MainWindow::setGainDown, &MainWindow::setPolNorm,
                                         &MainWindow::setPolRev, &MainWindow::setDelayUp, &MainWindow::setDelayDown})
        (w.get()->*action)();
    QCOMPARE(prompts.count(), 0);
    // Without a selection the actions must also leave the project unmodified, not just stay quiet.
    QVERIFY(!w->projectChanged);
}

void TestShellModes::helpWindowComesToFront()
{
    PromptRecorder prompts;
    WindowPtr w = makeMainWindow();
    QVERIFY(!w->helpWindow->isVisible());
    action(w.get(), "actionManual")->trigger();
    QVERIFY(w->helpWindow->isVisible());
    w->helpWindow->close();
    // Opens the same helpWindow object again, so close() may hide it but must not delete it.
    action(w.get(), "actionManual")->trigger();
    QVERIFY(w->helpWindow->isVisible());
    w->helpWindow->close();
}

void TestShellModes::progressWindowsFollowTheMainWindow()
{
    PromptRecorder prompts;
    WindowPtr w = makeMainWindow();
    w->setGeometry(40, 50, 900, 640);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    // One of the three dialogs is visible and the other two are not shown here, yet all three are
    // expected to be placed.
    w->projectLoadProgress->show();

    // Centred across the window and one eighth of its height down. With the window at (90, 130),
    // 900 by 640, a dialog 200 wide belongs at x = 90 + 450 - 100 = 440 and y = 130 + 80 = 210.
    const auto expected = [&](QProgressDialog *p) {
        const QPoint origin = w->pos();
        return QPoint(origin.x() + w->width() / 2 - p->width() / 2, origin.y() + w->height() / 8);
    };
    const QList<QProgressDialog *> windows{w->powerSequencerProgress, w->projectLoadProgress, w->firmwareProgress};

    // Moving and resizing are tried separately, since each has to reposition the dialogs by
    // itself. The comparisons retry and compute the expected point anew each time, because the
    // window system may apply the change late.
    w->move(90, 130);
    for (QProgressDialog *p : windows)
        QTRY_COMPARE(p->pos(), expected(p));

    // An odd width and height: both divisions truncate.
    w->resize(1001, 777);
    // Waits until the new size is in force. The offsets are then 1001 / 2 = 500 and 777 / 8 = 97.
    QTRY_COMPARE(w->size(), QSize(1001, 777));
    for (QProgressDialog *p : windows)
        QTRY_COMPARE(p->pos(), expected(p));
    // Following the window must not close or hide a dialog that was open.
    QVERIFY(w->projectLoadProgress->isVisible());
    w->projectLoadProgress->hide();
}

QTEST_MAIN(TestShellModes)
#include "tst_shell_modes.moc"
