// Every window of the program, with simulated amplifiers attached, is walked
// for texts it cuts off or sets too small to read: labels, buttons, check
// boxes, combo box items, line edits, tabs, group-box titles, menus, header
// sections and table cells, each measured with the widget's own font against
// the room the widget gives it, and the scale labels the EQ graph and the
// meter scale paint, in the font they paint with. The main window is seen
// at a laptop's, the usual and a large screen's size, each window the
// program opens must fit on that screen, and the dialogs and message boxes
// are looked at as the program shows them: over the main window. With
// VARNOLITH_TEXTFIT_SCREENSHOT_DIR set (scripts/screenshot.sh), each window
// is also saved there as a PNG for a person to look at.

#include "link/appstyle.h"
#include "app/debugtextbrowser.h"
#include "app/helpbrowser.h"
#include "app/inputtextdialog.h"
#include "app/leveladjuster.h"
#include "app/simpletextinput.h"
#include "channel/eqwindow.h"
#include "channel/meterscale.h"
#include "channel/torvanelchannelstrip.h"
#include "devices/ipaddressinputdialog.h"
#include "devices/nofocusdelegate.h"
#include "devices/stripwindows.h"
#include "devices/support_channelrig.h"
#include "devices/support_devicerig.h"
#include "groups/support_grouprig.h"
#include "link/prompt.h"
#include "service/support_giglog.h"
#include "service/support_monitorrig.h"
#include "support/messagewatch.h"
#include "support/netns.h"
#include "support/textfit.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtGui/QFontInfo>
#include <QtTest/QtTest>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QTextBrowser>

#include <qcustomplot.h>

class TestTextFit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fontsInstalled();
    void mainWindowAndItsWindows_data();
    void mainWindowAndItsWindows();
    void dialogs_data();
    void dialogs();
    void messageBoxes_data();
    void messageBoxes();
    void gigLogViewer_data();
    void gigLogViewer();
    void cellWrappedPastItsRowIsCut_data();
    void cellWrappedPastItsRowIsCut();

private:
    // Lets layouts settle, walks the window, and saves its picture when asked.
    void look(QWidget *window, const QString &name);
    void verifyNoCuts();
    void addScreenSizes();
    // A main window of the screen's size, as the program first shows it.
    rig::WindowPtr mainWindowOnScreen();

    QString shotDir;
    QSize screen{1600, 900};
    QList<textfit::Cut> allCuts;
    QHash<int, int> shotsOfWidth; ///< pictures so far at each screen width
    std::unique_ptr<MessageWatch> nullPaint; ///< a picture painted before it had a size
};

namespace {

void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

QString fileName(QString name)
{
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("-"));
    return name.toLower();
}

// The message box the program shows for a request, built as prompt::ask builds it.
std::unique_ptr<QMessageBox> boxFor(const prompt::Request &r)
{
    auto box = std::make_unique<QMessageBox>(r.icon, r.title, r.text, r.buttons, r.parent);
    if (!r.informativeText.isEmpty())
        box->setInformativeText(r.informativeText);
    for (const QString &text : r.customButtons) {
        QPushButton *b = box->addButton(text, QMessageBox::AcceptRole);
        if (r.customButtonMinimumSize.isValid())
            b->setMinimumSize(r.customButtonMinimumSize);
    }
    for (QAbstractButton *b : box->buttons()) {
        if (!r.customButtons.contains(b->text()))
            b->setMinimumSize(prompt::kMinButtonWidth, prompt::kMinButtonHeight);
    }
    if (!r.checkBoxText.isEmpty())
        box->setCheckBox(new QCheckBox(r.checkBoxText));
    return box;
}

} // namespace

void TestTextFit::initTestCase()
{
    rig::initEnvironment();
    QVERIFY(rig::writeEmptyPreset());
    applyAppStyle();
    // The help pages the program shows, from the source tree.
    const QString helpIndex = QFINDTESTDATA("../../help/help_index.html");
    QVERIFY(!helpIndex.isEmpty());
    helpBrowser::setProgramHelpFolder(QFileInfo(helpIndex).absolutePath());
    nullPaint.reset(new MessageWatch(QStringLiteral("Paint device returned engine == 0")));
    shotDir = qEnvironmentVariable("VARNOLITH_TEXTFIT_SCREENSHOT_DIR");
    if (!shotDir.isEmpty())
        QDir().mkpath(shotDir);
}

namespace {

// The labels the program paints itself, in the font and box it paints them in.
void checkPaintedLabels(QWidget *window, textfit::Checker &checker)
{
    for (meterScale *scale : window->findChildren<meterScale *>()) {
        if (!scale->isVisible())
            continue;
        const int size = scale->getFontSize();
        const QRect seen = scale->visibleRegion().boundingRect();
        for (const meterScale::Label &l : meterScale::paintedLabels(scale->width(), scale->height(), size))
            checker.checkPainted(scale, meterScale::labelFont(size), l.text, l.rect, meterScale::kLabelFlags, seen);
    }
    for (eqWindow *view : window->findChildren<eqWindow *>()) {
        if (!view->isVisible())
            continue;
        // Inside the frame drawn around the grid.
        const QRect inside = QRect(1, 1, view->width() - 3, view->height() - 3) & view->visibleRegion().boundingRect();
        for (const eqWindow::Label &l : view->gridLabels(view->width(), view->height()))
            checker.checkPainted(view, view->labelFont(), l.text, l.rect, l.flags, inside);
    }
    for (QCustomPlot *plot : window->findChildren<QCustomPlot *>()) {
        if (!plot->isVisible())
            continue;
        for (QCPAxis *axis : plot->axisRect()->axes()) {
            if (!axis->visible())
                continue;
            checker.checkSize(plot, axis->tickLabelFont(), QStringLiteral("tick labels"));
            if (!axis->label().isEmpty())
                checker.checkSize(plot, axis->labelFont(), axis->label());
        }
        if (!plot->legend->visible())
            continue;
        for (int i = 0; i < plot->legend->itemCount(); ++i) {
            if (auto *item = qobject_cast<QCPPlottableLegendItem *>(plot->legend->item(i)))
                checker.checkSize(plot, item->font(), QStringLiteral("legend: ") + item->plottable()->name());
        }
    }
}

// Texts the windows' design sets below the 8-point floor, each at its own
// size; the first entry that matches a text counts.
const QList<textfit::StatedSize> kStatedSizes{
    {{}, QStringLiteral("QLabel"), QStringLiteral("scanStartLabel"), {}, 6.0},
    {{}, QStringLiteral("QLabel"), QStringLiteral("displayLabel"), {}, 7.0},
    {QStringLiteral("QTreeWidget"), QStringLiteral("QCheckBox"), QStringLiteral("overviewPreFader"), {}, 7.0},
    {QStringLiteral("torvanelChannelStrip"), QStringLiteral("QCheckBox"), QStringLiteral("preFaderCheckBox"), {}, 7.0},
    {QStringLiteral("torvanelChannelStrip"), QStringLiteral("QLabel"), {}, QStringLiteral("^(IN|OUT)$"), 7.0},
    // The application font at a pixel size of 8: 6 points on a 96 dpi screen.
    {{}, QStringLiteral("eqWindow"), {}, {}, 6.0},
    {{}, QStringLiteral("meterScale"), {}, {}, 7.0},
    // The strip's EQ type boxes share its 540-pixel EQ form six ways: at 8
    // points "parametric EQ" does not fit beside the drop-down button.
    {QStringLiteral("torvanelChannelStrip"), QStringLiteral("QComboBox"), {}, QStringLiteral("^(low pass|high pass|parametric EQ|low shelf|high shelf|off|all pass)$"), 7.5},
    {QStringLiteral("plotterDialog"), QStringLiteral("QCustomPlot"), {}, QStringLiteral("^legend: "), 6.0},
    {QStringLiteral("groupChannel"), QStringLiteral("QLabel"), {}, {}, 7.0},
    // The group editor opened from a controller has a size of its own.
    {QStringLiteral("groupEqDelayEditor"), QStringLiteral("QWidget"), {}, {}, 8.0},
    // The controller's own sheet sets every other text in it at 7 points.
    {QStringLiteral("groupController"), QStringLiteral("QWidget"), {}, {}, 7.0},
};

} // namespace

void TestTextFit::look(QWidget *window, const QString &name)
{
    settle();
    // Some views fit their columns on their next refresh tick: a cut that
    // stays is one.
    QList<textfit::Cut> cuts;
    (void)QTest::qWaitFor(
        [&] {
            textfit::Checker checker(name);
            checker.statedSizes = kStatedSizes;
            checker.check(window);
            checkPaintedLabels(window, checker);
            cuts = checker.cuts;
            return cuts.isEmpty();
        },
        3000);
    // Whatever a window holds, it fits on the screen.
    if (window->isWindow() && (window->width() > screen.width() || window->height() > screen.height()))
        cuts << textfit::Cut{name, textfit::nameOf(window), QStringLiteral("(window larger than the screen)"),
                             window->height(), screen.height()};
    allCuts += cuts;
    if (!shotDir.isEmpty())
        QVERIFY(window->grab().save(QDir(shotDir).filePath(
            QStringLiteral("%1-%2x%3-%4.png")
                .arg(++shotsOfWidth[screen.width()], 2, 10, QLatin1Char('0'))
                .arg(screen.width())
                .arg(screen.height())
                .arg(fileName(name)))));
}

// The window's first-start size (a desktop without a window manager shows
// no more), a laptop's screen, the size the windows were first laid out for,
// and a large one; or the screens VARNOLITH_TEXTFIT_SIZES names
// ("1366x768 2560x1440", scripts/screenshot.sh).
void TestTextFit::addScreenSizes()
{
    QTest::addColumn<QSize>("screenSize");
    QStringList sizes = qEnvironmentVariable("VARNOLITH_TEXTFIT_SIZES").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (sizes.isEmpty())
        sizes = QStringList{QStringLiteral("1169x710"), QStringLiteral("1366x768"), QStringLiteral("1600x900"),
                            QStringLiteral("1920x1080")};
    const QRegularExpression form(QStringLiteral("^([1-9][0-9]{2,3})x([1-9][0-9]{2,3})$"));
    for (const QString &tag : qAsConst(sizes)) {
        const QRegularExpressionMatch size = form.match(tag);
        QVERIFY2(size.hasMatch(), qPrintable(QStringLiteral("not a screen size: %1 (say e.g. 1366x768)").arg(tag)));
        QTest::newRow(qPrintable(tag)) << QSize(size.captured(1).toInt(), size.captured(2).toInt());
    }
}

rig::WindowPtr TestTextFit::mainWindowOnScreen()
{
    QFETCH(QSize, screenSize);
    screen = screenSize;
    rig::WindowPtr w(new MainWindow);
    w->resize(screen);
    w->show();
    return w;
}

void TestTextFit::verifyNoCuts()
{
    QStringList lines;
    for (const textfit::Cut &cut : qAsConst(allCuts))
        lines << cut.describe();
    allCuts.clear();
    lines.removeDuplicates();
    for (const QString &line : qAsConst(lines))
        qWarning("cut: %s", qPrintable(line));
    QVERIFY2(lines.isEmpty(), qPrintable(QStringLiteral("%1 texts cut off (listed above)").arg(lines.size())));
    const QStringList painted = nullPaint->take();
    QVERIFY2(painted.isEmpty(), qPrintable(painted.value(0)));
}

// The faces the windows are laid out for come from Debian's font packages,
// not from a fallback.
void TestTextFit::fontsInstalled()
{
    QCOMPARE(QFontInfo(QApplication::font()).family(), QStringLiteral("Liberation Sans"));
    QCOMPARE(QFontInfo(QFont(QStringLiteral("Arial"), 7)).family(), QStringLiteral("Liberation Sans"));
    QCOMPARE(QFontInfo(QFont(QStringLiteral("Open Sans"), 11)).family(), QStringLiteral("Open Sans"));
}

void TestTextFit::mainWindowAndItsWindows_data()
{
    addScreenSizes();
}

void TestTextFit::mainWindowAndItsWindows()
{
    REQUIRE_PRIVATE_NETNS();
    PromptRecorder prompts;
    prompts.setDefaultAnswer(QMessageBox::No);
    auto left = rig::startAmp(11, 0);
    auto fill = rig::startAmp(12, 1);
    auto big = rig::startAmp(14, 0, QStringLiteral("KRV Torvanel 10"));
    SimAmp::Config config;
    config.address = rig::address(13);
    config.name = QStringLiteral("Stage right");
    SimAmp right(config);
    QVERIFY(left && fill && big && right.start());

    rig::WindowPtr w = mainWindowOnScreen();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    client *a = rig::addDevice(*w, 11);
    client *b = rig::addDevice(*w, 12, QStringLiteral("KRV Torvanel 3"), 1);
    client *ten = rig::addDevice(*w, 14, QStringLiteral("KRV Torvanel 10"));
    QVERIFY(rig::waitSynced(a));
    QVERIFY(rig::waitSynced(b));
    QVERIFY(rig::waitSynced(ten));
    a->setChannelName(0, QStringLiteral("Main L"));
    // A filter loaded: its name and curves fill the FIR pictures and page.
    QList<float> taps{1.0f, -0.5f};
    while (taps.size() < 64)
        taps << 0.0f;
    a->setFirCoeffs(0, taps, QStringLiteral("highpass_mains_2019-03.txt"));
    // A project device selected: the property boxes hold their real items.
    windowrig::byName<QTableWidget>(w.get(), "listDevicesInProject")->selectRow(0);
    auto *discovered = windowrig::byName<QListWidget>(w.get(), "connectedUnits");
    QTRY_VERIFY_WITH_TIMEOUT(!discovered->findItems(QStringLiteral("Stage right"), Qt::MatchContains).isEmpty(), 10000);

    dndTreeWidgetItem *mains = grouprig::addGroup(*w, QStringLiteral("Mains"));
    grouprig::join(*w, mains, 0, 11);
    grouprig::join(*w, mains, 0, 12);
    w->groupTree->expandAll();

    // Every tab of the main window.
    auto *tabs = windowrig::byName<QTabWidget>(w.get(), "tabWidget");
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        w->on_tabWidget_tabBarClicked(i);
        look(w.get(), QStringLiteral("main window, %1 tab").arg(tabs->tabText(i)));
    }

    // Amplifiers of two models selected: the closed mode box says why it offers no mode.
    tabs->setCurrentIndex(0);
    w->on_tabWidget_tabBarClicked(0);
    auto *projectDevices = windowrig::byName<QTableWidget>(w.get(), "listDevicesInProject");
    projectDevices->clearSelection();
    for (int id : {11, 14}) {
        const QModelIndex first = projectDevices->model()->index(devrig::rowOf(projectDevices, id), 0);
        projectDevices->selectionModel()->select(first, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    QCOMPARE(windowrig::byName<QComboBox>(w.get(), "devPropOuputSelectBox")->currentText(),
             QStringLiteral("cannot change different device types!"));
    look(w.get(), QStringLiteral("main window, Devices tab, two models selected"));

    // The group controllers' desktop on each page of its tiles.
    tabs->setCurrentIndex(4);
    w->on_tabWidget_tabBarClicked(4);
    for (const char *button : {"uiInputButton", "uiOutputButton", "uiPolarityButton", "uiEqButton", "uiFirButton",
                               "uiDelayButton", "uiImpButton", "uiTempButton", "uiInfoButton"}) {
        windowrig::byName<QPushButton>(w.get(), button)->click();
        look(w.get(), QStringLiteral("group desktop, %1").arg(QString::fromLatin1(button).mid(2)));
    }

    // The group editor.
    groupController *controller = mains->getGroupController();
    QVERIFY(controller);
    windowrig::byName<QPushButton>(controller, "editButton")->click();
    groupEqDelayEditor *editor = controller->getEditor();
    QVERIFY(editor && editor->isVisible());
    look(editor, QStringLiteral("group editor"));
    // Bypassed, the delay box is disabled; active, it is shown as the operator uses it.
    auto *delayPower = windowrig::byName<QPushButton>(editor, "delayPowerButton");
    QVERIFY(!windowrig::byName<QWidget>(editor, "delayBox")->isEnabled());
    delayPower->click();
    QVERIFY(windowrig::byName<QWidget>(editor, "delayBox")->isEnabled());
    look(editor, QStringLiteral("group editor, delay active"));
    for (QTabWidget *editorTabs : editor->findChildren<QTabWidget *>()) {
        for (int i = 1; i < editorTabs->count(); ++i) {
            editorTabs->setCurrentIndex(i);
            look(editor, QStringLiteral("group editor, %1 tab").arg(editorTabs->tabText(i)));
        }
    }
    editor->close();

    // The channel strip on each of its tabs, every EQ band parametric.
    w->openChannelStrip(a, 0);
    torvanelChannelStrip *strip = stripwindows::openStrips(w.get()).first();
    QVERIFY(QTest::qWaitForWindowExposed(strip));
    for (QComboBox *type : strip->findChildren<QComboBox *>()) {
        const int parametric = type->findText(QStringLiteral("parametric EQ"));
        if (parametric >= 0)
            type->setCurrentIndex(parametric);
    }
    for (QDoubleSpinBox *freq : strip->findChildren<QDoubleSpinBox *>()) {
        if (freq->suffix() == QLatin1String("Hz"))
            freq->setValue(10000);
    }
    auto *stripTabs = strip->findChild<QTabWidget *>(QStringLiteral("controlTabWidget"));
    for (int i = 0; i < stripTabs->count(); ++i) {
        stripTabs->setCurrentIndex(i);
        look(strip, QStringLiteral("channel strip, %1 tab").arg(stripTabs->tabText(i)));
    }
    // The open list of an EQ type box.
    stripTabs->setCurrentIndex(0);
    auto *typeBox = strip->findChild<QComboBox *>(QStringLiteral("QComboBox,0"));
    QVERIFY(typeBox);
    typeBox->showPopup();
    QWidget *list = typeBox->view()->window();
    QTRY_VERIFY(list->isVisible());
    look(list, QStringLiteral("channel strip, EQ type list"));
    typeBox->hidePopup();
    strip->close();

    // The monitor window and its plot.
    tabs->setCurrentWidget(windowrig::byName<QWidget>(w.get(), "Monitoring"));
    w->on_tabWidget_tabBarClicked(tabs->currentIndex());
    const int row = devrig::rowOf(w->monitorDeviceTable, 11);
    w->monitorDeviceTableWidget_itemClicked(w->monitorDeviceTable->item(row, 0));
    deviceMonitor *monitor = w->monitorWindows.value(11);
    QVERIFY(monitor);
    QVERIFY(QTest::qWaitForWindowExposed(monitor));
    QTRY_VERIFY_WITH_TIMEOUT(MonitorProbe::values(*monitor, 0).at(3).startsWith(QStringLiteral("R:")), 10000);
    look(monitor, QStringLiteral("monitor window"));
    auto *monitorTabs = monitor->findChild<QTabWidget *>(QStringLiteral("monTabWidget"));
    QVERIFY(monitorTabs);
    // The log-type box showing its longest entry.
    auto *logType = monitor->findChild<QComboBox *>(QStringLiteral("fileTypeComboBox"));
    QVERIFY(logType);
    logType->setCurrentIndex(logType->findText(QStringLiteral("log archive")));
    for (int i = 1; i < monitorTabs->count(); ++i) {
        monitorTabs->setCurrentIndex(i);
        look(monitor, QStringLiteral("monitor window, %1 tab").arg(monitorTabs->tabText(i)));
    }
    monitorTabs->setCurrentIndex(0);
    // An amplifier reporting a fault: the monitor table asks to check the operation log.
    left->setFanFailure(true);
    QTRY_VERIFY_WITH_TIMEOUT(
        !w->monitorDeviceTable->findItems(QStringLiteral("ERROR check oplog"), Qt::MatchExactly).isEmpty(), 10000);
    look(w.get(), QStringLiteral("main window, Monitoring tab, amplifier fault"));
    monitor->findChild<QPushButton *>(QStringLiteral("plot_0_0"))->click();
    plotter *plot = MonitorProbe::plotWindow(*monitor);
    QVERIFY(plot && QTest::qWaitForWindowExposed(plot));
    look(plot, QStringLiteral("plotter"));
    plot->close();
    monitor->close();

    // Every message box the session raised, over the window that raised it.
    for (const prompt::Request &r : prompts.requests()) {
        auto box = boxFor(r);
        box->show();
        look(box.get(), QStringLiteral("message box \"%1\"").arg(r.title));
    }
    verifyNoCuts();
}

void TestTextFit::dialogs_data()
{
    addScreenSizes();
}

void TestTextFit::dialogs()
{
    // The program opens its dialogs over the main window, in its style.
    rig::WindowPtr w = mainWindowOnScreen();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    auto showOver = [&](QDialog *d, const QString &name) {
        d->setParent(w.get(), d->windowFlags());
        d->show();
        look(d, name);
    };
    {
        InputTextDialog d;
        showOver(&d, QStringLiteral("text input dialog"));
    }
    {
        simpleTextInput d;
        showOver(&d, QStringLiteral("simple text input"));
    }
    {
        ipAddressInputDialog d;
        showOver(&d, QStringLiteral("IP address dialog"));
    }
    {
        debugTextBrowser d;
        showOver(&d, QStringLiteral("debug text browser"));
    }
    {
        // The recall's progress window, for a project deep in folders: it
        // stays on the screen.
        QTemporaryDir projects;
        QString folder = projects.path();
        while (folder.size() < 200)
            folder += QStringLiteral("/Touring 2019 - festival season");
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/main stage, left and right hangs.stm");
        QVERIFY(w->storeProject(path));
        w->recallProject(path);
        QVERIFY(w->projectLoadProgress->isVisible());
        look(w->projectLoadProgress, QStringLiteral("project progress window"));
        QVERIFY(QTest::qWaitFor([&] { return !w->projectLoading; }, 60000));
        w->projectLoadDone();
    }
    // The main window's own help window, on its first page.
    w->showManual();
    QVERIFY(QTest::qWaitForWindowExposed(w->helpWindow));
    QVERIFY(w->helpWindow->findChild<QTextBrowser *>()->document()->characterCount() > 100);
    look(w->helpWindow, QStringLiteral("help browser"));
    verifyNoCuts();
}

void TestTextFit::messageBoxes_data()
{
    addScreenSizes();
}

// The message boxes with the longest texts and buttons the program has,
// over the main window as the program shows them.
void TestTextFit::messageBoxes()
{
    rig::WindowPtr w = mainWindowOnScreen();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QList<prompt::Request> requests;
    prompt::Request sync;
    sync.icon = QMessageBox::Question;
    sync.title = QStringLiteral("synchronize");
    sync.text = QStringLiteral("<p>project device parameters differ from online device</p><p><strong>(127.0.0.255 - "
                               "Stage right delay line)</font></strong><p>select a synchronization action</p><p>note: "
                               "EQ settings from channels in groups are always synced to the group settings</p>");
    sync.buttons = QMessageBox::NoButton;
    sync.customButtons = QStringList{QStringLiteral("device to Varnolith"), QStringLiteral("Varnolith to device")};
    sync.customButtonMinimumSize = QSize(140, 23);
    requests << sync;
    prompt::Request failed;
    failed.icon = QMessageBox::Warning;
    failed.title = QStringLiteral("preset library");
    failed.text = QStringLiteral("Preset library download failed: the amplifier sent nothing for 30 s\n\n"
                                 "The installed preset library is kept.\n");
    requests << failed;
    prompt::Request understood;
    understood.icon = QMessageBox::Information;
    understood.title = QStringLiteral("grouping");
    understood.text = QStringLiteral("channels of a bridged or parallel output pair join a group together");
    understood.checkBoxText = QStringLiteral("Ok I understand!");
    requests << understood;
    for (prompt::Request r : qAsConst(requests)) {
        r.parent = w.get();
        auto box = boxFor(r);
        box->show();
        QVERIFY(QTest::qWaitForWindowExposed(box.get()));
        look(box.get(), QStringLiteral("message box \"%1\"").arg(r.title));
    }
    verifyNoCuts();
}

void TestTextFit::gigLogViewer_data()
{
    addScreenSizes();
}

void TestTextFit::gigLogViewer()
{
    // The viewer shows the file's path whole: a folder of a usual length.
    QTemporaryDir logs(QStringLiteral("/tmp/varnolith-textfit-XXXXXX"));
    QVERIFY(logs.isValid());
    // Opened as the program opens it: from the main window, in its look.
    rig::WindowPtr w = mainWindowOnScreen();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    windowrig::byName<QPushButton>(w.get(), "gigInspectButton")->click();
    auto *viewer = w->findChild<logFileInspector *>();
    QVERIFY(viewer);
    // Its form's own size, 1200 x 671, is its minimum too.
    if (viewer->minimumWidth() > screen.width() || viewer->minimumHeight() > screen.height())
        QSKIP("the viewer's own size is larger than this screen");
    QVERIFY(QTest::qWaitForWindowExposed(viewer));
    GigLogProbe::open(*viewer, writeGigLog(logs.filePath(QStringLiteral("gig_20190307.log")), kHandMadeLog));
    look(viewer, QStringLiteral("gig log viewer"));
    verifyNoCuts();
}

void TestTextFit::cellWrappedPastItsRowIsCut_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("cut");
    QTest::newRow("column narrower than the text") << 58 << true;
    QTest::newRow("column as wide as the text") << 200 << false;
}

// A table wraps its cells' words: measured in a narrow cell the monitor's
// "ERROR check oplog" fits as three lines, but its row shows one, elided.
void TestTextFit::cellWrappedPastItsRowIsCut()
{
    QFETCH(int, width);
    QFETCH(bool, cut);
    // Styled and drawn as the main window's tables are.
    rig::WindowPtr w(new MainWindow);
    QTableWidget table(1, 1);
    table.setStyleSheet(w->styleSheet());
    table.setItemDelegate(new NoFocusDelegate(&table));
    table.setItem(0, 0, new QTableWidgetItem(QStringLiteral("ERROR check oplog")));
    table.setColumnWidth(0, width);
    table.resize(400, 200);
    table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table));
    QVERIFY(table.wordWrap());
    textfit::Checker checker(QStringLiteral("table"));
    checker.check(&table);
    QCOMPARE(!checker.cuts.isEmpty(), cut);
}

int main(int argc, char **argv)
{
    // Texts are judged as the operators' screens show them, at 96 dpi: the
    // offscreen platform says 100, which sets every text a little larger.
    if (qEnvironmentVariableIsEmpty("QT_FONT_DPI"))
        qputenv("QT_FONT_DPI", "96");
    QApplication app(argc, argv);
    TestTextFit test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_textfit.moc"
