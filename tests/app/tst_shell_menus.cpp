// Context menus of the device table, the overview tree, the group tree and
// the group desktop; renaming a group; the level adjuster's placement; the
// about box and the product page.

#include "link/channelkey.h"
#include "support_shell.h"

#include "app/leveladjuster.h"
#include "app/productpage.h"
#include "app/simpletextinput.h"
#include "devices/dndtablewidget.h"
#include "groups/dndqtreewidget.h"
#include "groups/dndtreewidgetitem.h"
#include "groups/mdimouseevents.h"
#include "support/netns.h"
#include "support/promptrecorder.h"

#include <QtCore/QRegularExpression>
#include <QtGui/QCursor>
#include <QtGui/QDesktopServices>
#include <QtTest/QtTest>
#include <QtGui/QTextDocument>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QTreeWidget>

// Drives a main window through context menu requests, dialogs and triggered actions, then compares
// the menus, texts, positions and pages that result. The menu tests follow one path: a window is
// shown on the tab under test, its views are filled directly, and a click point is worked out from
// the laid-out view. A menu driver or dialog handler has to exist before the request is made,
// because the menu and any dialog it leads to have come and gone when the call returns; the checks
// come after it. Each test builds its own window, so no widgets are carried from one to the next.
class TestShellMenus : public ShellTestCase
{
    Q_OBJECT

private slots:
    void deviceTableMenuNamesTheSelection();
    void overviewMenuExpandsAndCollapses();
    void groupTreeMenuDependsOnTheItem();
    void renameGroupReachesItsOwnChannelsOnly();
    void renameGroupIgnoresEmptyOrCancelledNames();
    void groupDesktopMenuNeedsASelection();
    void levelAdjusterStaysOverTheWindow_data();
    void levelAdjusterStaysOverTheWindow();
    void aboutBox_data();
    void aboutBox();
    void productPageOpensThroughTheDesktopSeam();
};

namespace {

constexpr int kDeviceId = 12;

// Records the pages the program asks the desktop to open.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    // Qt calls the handler by its slot name, so "open" must stay a slot taking one QUrl. From here
    // on openUrl() for both schemes ends in this object and no browser starts.
    UrlRecorder()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
    }
    // URL handlers are registered for the whole process, so they are taken out here to give later
    // code the desktop's own behaviour back.
    ~UrlRecorder() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }
    // In the order of the requests, so last() is the most recent page.
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened << url; }
};

WindowPtr shownWindow(int tab)
{
    WindowPtr w = makeMainWindow();
    w->setGeometry(5, 5, 790, 540); // within the offscreen screen
    w->show();
    // The tab is chosen before the wait so that the view under test is the visible one when a test
    // asks it for item rectangles.
    byName<QTabWidget>(w.get(), "tabWidget")->setCurrentIndex(tab);
    // QVERIFY cannot be used here, as it returns without a value from a function that must return
    // a window. A failed wait only leaves a warning in the log and the test goes on.
    if (!QTest::qWaitForWindowExposed(w.get()))
        qWarning("main window not exposed");
    return w;
}

// Centre of the row's first cell in viewport coordinates; the row needs an item in column 0.
QPoint rowPoint(QTableWidget *table, int row)
{
    return table->visualItemRect(table->item(row, 0)).center();
}

// Viewport coordinates too. An item under a collapsed parent has no visible rectangle, so expand
// the tree before asking for a child's point.
QPoint itemPoint(QTreeWidget *tree, QTreeWidgetItem *item)
{
    return tree->visualItemRect(item).center();
}

// A viewport 300 pixels high gives (10, 200); the result is only empty space while the rows end
// above two thirds of the height.
QPoint emptyPoint(QAbstractScrollArea *view)
{
    // Below the few rows the tests make, and far enough from the screen's
    // edge that the menu opens where asked.
    return QPoint(10, view->viewport()->height() * 2 / 3);
}

// Menus are expected 20 pixels to the right of the click and level with it. The point is in
// viewport coordinates, like those from the helpers above.
QPoint expectedMenuPos(QAbstractScrollArea *view, const QPoint &p)
{
    return view->viewport()->mapToGlobal(p) + QPoint(20, 0);
}

} // namespace

void TestShellMenus::deviceTableMenuNamesTheSelection()
{
    // Declared before the window, so it is destroyed after it and still exists while the window is
    // torn down.
    PromptRecorder prompts;
    WindowPtr w = shownWindow(0);
    auto *table = byName<dndTableWidget>(w.get(), "listDevicesInProject");
    QCOMPARE(table->columnCount(), 9);
    // With sorting on, setItem() could move a row as soon as its sort column is filled, and the
    // rest of that row's cells would land elsewhere.
    table->setSortingEnabled(false);
    table->setRowCount(3);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 9; ++c)
            table->setItem(r, c, new QTableWidgetItem(QStringLiteral("%1/%2").arg(r).arg(c)));
    }

    table->selectRow(0);
    {
        // A fresh driver in its own block limits the count to one request, so index 0 is the menu
        // that this request opened.
        MenuDriver menus;
        requestContextMenu(table, rowPoint(table, 0));
        QCOMPARE(menus.menus.size(), 1);
        QCOMPARE(menus.menus[0].texts, QStringList({QStringLiteral("Remove Device"), QStringLiteral("Rename Device")}));
        QCOMPARE(menus.menus[0].pos, expectedMenuPos(table, rowPoint(table, 0)));
        QVERIFY(menus.menus[0].translucent);
    }

    // Two rows selected: plural, even when the click is on a third row.
    table->clearSelection();
    // Select without Clear adds to the selection, so rows 0 and 1 both end up selected; the Rows
    // flag widens each index to its full row.
    table->selectionModel()->select(table->model()->index(0, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    table->selectionModel()->select(table->model()->index(1, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    {
        MenuDriver menus;
        requestContextMenu(table, rowPoint(table, 2));
        QCOMPARE(menus.menus.size(), 1);
        QCOMPARE(menus.menus[0].texts,
                 QStringList({QStringLiteral("Remove Devices"), QStringLiteral("Rename Devices")}));
    }

    // Below the rows: no menu.
    {
        MenuDriver menus;
        // Nothing here clears the two selected rows first, so the missing menu depends on where
        // the click is and not on an empty selection.
        requestContextMenu(table, emptyPoint(table));
        QCOMPARE(menus.menus.size(), 0);
    }
}

void TestShellMenus::overviewMenuExpandsAndCollapses()
{
    PromptRecorder prompts;
    WindowPtr w = shownWindow(2);
    auto *tree = byName<QTreeWidget>(w.get(), "overviewTreeWidget");
    QList<QTreeWidgetItem *> devices;
    for (int d = 0; d < 2; ++d) {
        auto *device = new QTreeWidgetItem(tree, {QStringLiteral("device %1").arg(d)});
        for (int c = 0; c < 4; ++c)
            new QTreeWidgetItem(device, {QStringLiteral("channel %1").arg(c)});
        devices << device;
    }
    // Looks at both devices although the click is on the first one, so a command that reached only
    // the clicked device would fail.
    const auto allExpanded = [&](bool expanded) {
        for (QTreeWidgetItem *d : devices) {
            if (d->isExpanded() != expanded)
                return false;
        }
        return true;
    };

    {
        MenuDriver menus;
        // Done while the tree is still collapsed: the two devices take two rows, but ten once
        // their channels show, which could reach down to the empty point.
        requestContextMenu(tree, emptyPoint(tree));
        QCOMPARE(menus.menus.size(), 0);
    }
    {
        MenuDriver menus({QStringLiteral("Expand all")});
        requestContextMenu(tree, itemPoint(tree, devices[0]));
        QCOMPARE(menus.menus.size(), 1);
        QCOMPARE(menus.menus[0].texts, QStringList({QStringLiteral("Expand all"), QStringLiteral("Collapse all")}));
        QVERIFY(menus.menus[0].translucent);
        QVERIFY(allExpanded(true));
    }
    {
        // Relies on the block before having left both devices expanded; on a collapsed tree this
        // check would prove nothing.
        MenuDriver menus({QStringLiteral("Collapse all")});
        requestContextMenu(tree, itemPoint(tree, devices[0]));
        QVERIFY(allExpanded(false));
    }
    QCOMPARE(prompts.count(), 0);
}

void TestShellMenus::groupTreeMenuDependsOnTheItem()
{
    PromptRecorder prompts;
    WindowPtr w = shownWindow(3);
    dndQTreeWidget *tree = w->groupTree;
    auto *group = new dndTreeWidgetItem(tree);
    group->setText(0, QStringLiteral("Front"));
    // Group rows carry the string GROUP_ITEM in the user role, channel rows an integer channel
    // key.
    group->setData(0, Qt::UserRole, QStringLiteral("GROUP_ITEM"));
    // The cast passes the group as a plain QTreeWidgetItem, which selects the constructor that
    // takes a parent item and makes the channel a child.
    auto *channel = new dndTreeWidgetItem(static_cast<QTreeWidgetItem *>(group));
    channel->setText(0, QStringLiteral("ch 1"));
    channel->setData(0, Qt::UserRole, channelKeyInt(0, kDeviceId));
    tree->expandAll();

    struct Case
    {
        QPoint at;
        QStringList entries;
    };
    // The points are computed once, before the first menu opens, so they hold only as long as no
    // menu changes the rows.
    const QList<Case> cases{
        {emptyPoint(tree), {QStringLiteral("Add Group")}},
        {itemPoint(tree, group),
         {QStringLiteral("Add Subgroup"), QStringLiteral("Rename Group"), QStringLiteral("Remove Group")}},
        {itemPoint(tree, channel), {QStringLiteral("Remove Channels")}},
    };
    for (const Case &c : cases) {
        MenuDriver menus;
        requestContextMenu(tree, c.at);
        QCOMPARE(menus.menus.size(), 1);
        QCOMPARE(menus.menus[0].texts, c.entries);
        QCOMPARE(menus.menus[0].pos, expectedMenuPos(tree, c.at));
        QVERIFY(menus.menus[0].translucent);
    }
    // None of the three drivers was given an entry to choose, so the group must still have its old
    // name.
    QCOMPARE(group->text(0), QStringLiteral("Front"));
}

namespace {

// A group "Front" holding channel 1 of device 12 and a sub-group "Sub" with
// channel 3; the device runs "2 way + 2 way", so channel 2 is linked to 1 and
// channel 4 to 3. Overview rows and Channels-table rows as the views keep them.
struct GroupFixture
{
    // The pointers are borrowed: the trees and the table own the items, so the fixture is usable
    // only after build() and while the window lives.
    dndTreeWidgetItem *group = nullptr;
    dndTreeWidgetItem *sub = nullptr;
    QTreeWidgetItem *overviewDevice = nullptr;
    QTableWidget *channels = nullptr;

    void build(MainWindow &w)
    {
        auto *c = new client(&w);
        c->setNumChannelOutputs(4);
        c->setMatchIndex(kDeviceId);
        c->setOutputModus(1);
        w.projectDevices.insert(kDeviceId, c);

        group = new dndTreeWidgetItem(w.groupTree);
        group->setText(0, QStringLiteral("Front"));
        group->setData(0, Qt::UserRole, QStringLiteral("GROUP_ITEM"));
        auto *own = new dndTreeWidgetItem(static_cast<QTreeWidgetItem *>(group));
        // Channel numbers in keys count from 0, so this is channel 1.
        own->setData(0, Qt::UserRole, channelKeyInt(0, kDeviceId));
        sub = new dndTreeWidgetItem(static_cast<QTreeWidgetItem *>(group));
        sub->setText(0, QStringLiteral("Sub"));
        sub->setData(0, Qt::UserRole, QStringLiteral("GROUP_ITEM"));
        auto *subChannel = new dndTreeWidgetItem(static_cast<QTreeWidgetItem *>(sub));
        // Only indexes 0 and 2 get tree items. Channels 2 and 4 belong to their groups through the
        // link alone, so a rename cannot find them by walking the tree.
        subChannel->setData(0, Qt::UserRole, channelKeyInt(2, kDeviceId));
        w.groupTree->expandAll();

        auto *overview = byName<QTreeWidget>(&w, "overviewTreeWidget");
        // The group name goes into column 3, so at least four columns are needed; a wider tree is
        // left as it is.
        if (overview->columnCount() < 4)
            overview->setColumnCount(4);
        overviewDevice = new QTreeWidgetItem(overview);
        overviewDevice->setData(0, Qt::UserRole, kDeviceId);
        const QStringList groups{QStringLiteral("Front"), QStringLiteral("Front"), QStringLiteral("Sub"),
                                 QStringLiteral("Sub")};
        for (int ch = 0; ch < 4; ++ch) {
            // These rows carry no key: the position below the device is the channel index, so they
            // must be added in channel order.
            auto *row = new QTreeWidgetItem(overviewDevice);
            row->setText(3, groups.at(ch));
        }

        channels = byName<QTableWidget>(&w, "tableWidget");
        channels->setSortingEnabled(false);
        if (channels->columnCount() < 5)
            channels->setColumnCount(5);
        channels->setRowCount(4);
        for (int ch = 0; ch < 4; ++ch) {
            for (int col = 0; col < channels->columnCount(); ++col) {
                // Column 4 holds the group name and the others their column number, which makes a
                // write to a wrong column visible. Each cell of a row carries the channel key, not
                // just the first.
                auto *cell = new QTableWidgetItem(col == 4 ? groups.at(ch) : QString::number(col));
                cell->setData(Qt::UserRole, channelKeyInt(ch, kDeviceId));
                channels->setItem(ch, col, cell);
            }
        }
    }

    QStringList overviewGroups() const
    {
        QStringList out;
        for (int i = 0; i < overviewDevice->childCount(); ++i)
            out << overviewDevice->child(i)->text(3);
        return out;
    }

    // Row r stands for channel index r only because build() switched sorting off; sorted rows
    // would break the comparison by position.
    QStringList tableGroups() const
    {
        QStringList out;
        for (int r = 0; r < channels->rowCount(); ++r)
            out << channels->item(r, 4)->text();
        return out;
    }
};

// Replaces the whole text, then ends the dialog with Return instead of a button. An empty name
// takes the same path.
void typeName(simpleTextInput *dialog, const QString &name)
{
    auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("lineEdit"));
    edit->setText(name);
    QTest::keyClick(edit, Qt::Key_Return);
}

} // namespace

void TestShellMenus::renameGroupReachesItsOwnChannelsOnly()
{
    PromptRecorder prompts;
    WindowPtr w = shownWindow(3);
    GroupFixture f;
    f.build(*w);
    // Renaming is no structural edit: show mode allows it.
    byName<QAction>(w.get(), "actionShow")->trigger();

    QString offered;
    QString label;
    // Set up before the menu request, because the dialog opens and closes inside that call.
    ModalAnswer<simpleTextInput> answer([&](simpleTextInput *d) {
        // Read before typeName() runs, since setting the new text would destroy the selection
        // being checked.
        offered = d->findChild<QLineEdit *>(QStringLiteral("lineEdit"))->selectedText();
        label = d->labelText();
        typeName(d, QStringLiteral("Mains"));
    });
    MenuDriver menus({QStringLiteral("Rename Group")});
    requestContextMenu(w->groupTree, itemPoint(w->groupTree, f.group));

    QCOMPARE(answer.handled, 1);
    QCOMPARE(label, QStringLiteral("edit group name:"));
    QCOMPARE(offered, QStringLiteral("Front")); // all of the old name, selected
    QCOMPARE(f.group->text(0), QStringLiteral("Mains"));
    QCOMPARE(f.sub->text(0), QStringLiteral("Sub"));
    // Channel 1 and its linked channel 2; the sub-group's channels keep "Sub".
    QCOMPARE(f.overviewGroups(), QStringList({QStringLiteral("Mains"), QStringLiteral("Mains"), QStringLiteral("Sub"),
                                             QStringLiteral("Sub")}));
    // The table differs from the overview here: only row 0, whose key is in the group's own tree
    // item, takes the new name, while the row of linked channel 2 is expected to keep "Front".
    QCOMPARE(f.tableGroups(), QStringList({QStringLiteral("Mains"), QStringLiteral("Front"), QStringLiteral("Sub"),
                                          QStringLiteral("Sub")}));
    QVERIFY(w->projectChanged);
    // windowTitle() returns the title as it was set, so the asterisk must be in the text itself;
    // Qt's own "[*]" placeholder would end in a bracket.
    QVERIFY(w->windowTitle().endsWith(QLatin1Char('*')));
    QCOMPARE(prompts.count(), 0);
}

void TestShellMenus::renameGroupIgnoresEmptyOrCancelledNames()
{
    PromptRecorder prompts;
    WindowPtr w = shownWindow(3);
    GroupFixture f;
    f.build(*w);
    const QStringList overviewBefore = f.overviewGroups();

    // Both passes use the same window: first an empty name confirmed with Return, then Cancel. The
    // second pass needs the first to have changed nothing.
    for (bool cancel : {false, true}) {
        ModalAnswer<simpleTextInput> answer([cancel](simpleTextInput *d) {
            if (cancel)
                d->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
            else
                typeName(d, QString());
        });
        MenuDriver menus({QStringLiteral("Rename Group")});
        requestContextMenu(w->groupTree, itemPoint(w->groupTree, f.group));
        QCOMPARE(answer.handled, 1);
        QCOMPARE(f.group->text(0), QStringLiteral("Front"));
        QCOMPARE(f.overviewGroups(), overviewBefore);
        // Filling the views through the fixture must not set this flag either, or the check would
        // fail before any rename.
        QVERIFY(!w->projectChanged);
    }
    QCOMPARE(prompts.count(), 0);
}

void TestShellMenus::groupDesktopMenuNeedsASelection()
{
    PromptRecorder prompts;
    WindowPtr w = shownWindow(4);
    auto *desktop = byName<mdiMouseEvents>(w.get(), "groupControlMdiArea");
    // Pins the starting state, so that the absence of a menu can be put down to the empty
    // selection.
    QVERIFY(desktop->selectedWindows().isEmpty());
    MenuDriver menus;
    requestContextMenu(desktop, QPoint(50, 50));
    QCOMPARE(menus.menus.size(), 0);
}

void TestShellMenus::levelAdjusterStaysOverTheWindow_data()
{
    QTest::addColumn<bool>("gain");
    QTest::addColumn<QPoint>("fromBottomRight"); ///< cursor distance to the window's right and bottom edges
    QTest::addColumn<QPoint>("shift");           ///< popup's top-left minus the cursor

    // For a window at (5, 5) sized 790 by 540, right() is 794 and bottom() 544, so this cursor is
    // at (394, 244) and the popup opens exactly there.
    QTest::newRow("gain, far from the edges") << true << QPoint(400, 300) << QPoint(0, 0);
    // Here the cursor is at (694, 494) and the popup at (514, 394), up and to the left of it.
    QTest::newRow("gain, near both edges") << true << QPoint(100, 50) << QPoint(-180, -100);
    // The delay popup moves up by 150 where the gain popup moves by 100; the sideways move is the
    // same.
    QTest::newRow("delay, near both edges") << false << QPoint(100, 50) << QPoint(-180, -150);
    // This row and the next pin the limits to the pixel: 180 and 80 still leave the popup at the
    // cursor, 179 and 79 move it.
    QTest::newRow("gain, just clear of both edges") << true << QPoint(180, 80) << QPoint(0, 0);
    QTest::newRow("gain, just within both edges") << true << QPoint(179, 79) << QPoint(-180, -100);
}

void TestShellMenus::levelAdjusterStaysOverTheWindow()
{
    QFETCH(bool, gain);
    QFETCH(QPoint, fromBottomRight);
    QFETCH(QPoint, shift);
    PromptRecorder prompts;
    WindowPtr w = shownWindow(4);
    const QRect frame = w->geometry();
    // QRect's right() and bottom() are the last pixels inside, one less than left plus width or
    // top plus height; the limits in the data rows count from there.
    const QPoint cursor(frame.right() - fromBottomRight.x(), frame.bottom() - fromBottomRight.y());
    QCursor::setPos(cursor);
    // Without a cursor at the wanted place the expected offsets mean nothing, so the row is
    // skipped, not failed.
    if (QCursor::pos() != cursor)
        QSKIP("this platform cannot place the cursor");

    // QPointer turns null when its object is destroyed, which lets the last check see the deletion
    // without touching the dead popup.
    QPointer<levelAdjuster> seen;
    QPoint popupPos;
    QString label;
    // Position and label are copied out while the popup is alive, because it is gone by the time
    // the comparisons run.
    ModalAnswer<levelAdjuster> answer([&](levelAdjuster *d) {
        seen = d;
        popupPos = d->pos();
        label = d->findChild<QLabel *>(QStringLiteral("label"))->text();
        d->findChild<QPushButton *>(QStringLiteral("levelUpButton"))->click(); // one step, popup stays
        QVERIFY(d->isVisible());
        // The step button leaves the popup open, so it has to be closed here for the adjust call
        // to return.
        d->reject();
    });
    if (gain)
        w->adjustGain();
    else
        w->adjustDelay();

    QCOMPARE(answer.handled, 1);
    QCOMPARE(label, gain ? QStringLiteral("adjust gain") : QStringLiteral("adjust delay"));
    QCOMPARE(popupPos - cursor, shift);
    QVERIFY(seen.isNull()); // destroyed once closed
}

void TestShellMenus::aboutBox_data()
{
    QTest::addColumn<int>("libraryVersion");
    QTest::addColumn<QString>("shown");
    // The version is an integer in hundredths: 133 shows as 1.33, 150 loses its trailing zero and
    // shows as 1.5, and 0 is a plain 0.
    QTest::newRow("1.33") << 133 << QStringLiteral("1.33");
    QTest::newRow("1.5") << 150 << QStringLiteral("1.5");
    QTest::newRow("none") << 0 << QStringLiteral("0");
}

void TestShellMenus::aboutBox()
{
    QFETCH(int, libraryVersion);
    QFETCH(QString, shown);
    PromptRecorder prompts;
    WindowPtr w = makeMainWindow();
    w->presetLibraryVersion = libraryVersion;

    byName<QAction>(w.get(), "actionAbout")->trigger();

    QCOMPARE(prompts.count(), 1);
    const prompt::Request &r = prompts.requests().first();
    QCOMPARE(r.parent, static_cast<QWidget *>(w.get()));
    QCOMPARE(r.title, QStringLiteral("About Varnolith"));
    QCOMPARE(r.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(sameImage(r.iconPixmap, QStringLiteral(":/images/dorvik-logo-white-trans-small.png")));
    QVERIFY(Qt::mightBeRichText(r.text));
    QVERIFY(r.text.startsWith(QStringLiteral("<center><h2>Varnolith remote network control software</h2></center>")));
    // The date and time have the shape of __DATE__ and __TIME__. A day below 10 is padded with a
    // space, which is why the first day character may be a blank.
    const QRegularExpression version(
        QStringLiteral("<center>Version 1\\.72 - [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}</center>"));
    QVERIFY2(version.match(r.text).hasMatch(), qPrintable(r.text));
    QVERIFY2(r.text.contains(QStringLiteral("<center>Preset library %1</center>").arg(shown)), qPrintable(r.text));
    // Expects the default address, so no other product page may be stored in the settings when
    // this test runs.
    const QString site = QString::fromLatin1(productPage::kDefaultUrl);
    // A single arg() call replaces both %1 marks, so the link target and the visible text must be
    // the same address.
    QVERIFY2(r.text.contains(QStringLiteral("<a href=\"%1\" style=\"color: rgb(245,153,1)\">%1</a>").arg(site)),
             qPrintable(r.text));
    QVERIFY(r.text.endsWith(QStringLiteral("<p>")));
}

void TestShellMenus::productPageOpensThroughTheDesktopSeam()
{
    PromptRecorder prompts;
    // Must exist before the action is triggered, or the page would go to the real desktop.
    UrlRecorder pages;
    WindowPtr w = makeMainWindow();
    QAction *info = byName<QAction>(w.get(), "actionInfo");

    info->trigger();
    // Comparing the whole list also proves that one trigger opens one page.
    QCOMPARE(pages.opened, QList<QUrl>({QUrl(QString::fromLatin1(productPage::kDefaultUrl))}));

    // The address is a setting; the about box links to the same page.
    QSettings().setValue(QLatin1String(productPage::kSettingKey), QStringLiteral("https://pages.example/amp"));
    // Same window and same action as before, so the address has to be read at each trigger and not
    // kept from construction.
    info->trigger();
    QCOMPARE(pages.opened.last(), QUrl(QStringLiteral("https://pages.example/amp")));
    byName<QAction>(w.get(), "actionAbout")->trigger();
    QVERIFY(prompts.texts().last().contains(QStringLiteral("href=\"https://pages.example/amp\"")));

    // Only web pages: a setting cannot make the desktop run a file.
    QSettings().setValue(QLatin1String(productPage::kSettingKey), QStringLiteral("file:///bin/sh"));
    // Asks url() directly, without triggering the action. The file address yields the default
    // page, not the https address that was stored before it.
    QCOMPARE(productPage::url(), QUrl(QString::fromLatin1(productPage::kDefaultUrl)));
}

// Creates the application object and runs the private slots in their order of declaration. The moc
// include after it is needed because classes with Q_OBJECT are defined in this source file and not
// in a header.
QTEST_MAIN(TestShellMenus)
#include "tst_shell_menus.moc"
