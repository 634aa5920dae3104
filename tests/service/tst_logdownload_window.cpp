// The log download's progress window under a real window manager (openbox on
// a virtual screen): clicks in it and in the main window leave it above the
// main window, where it was, while the download runs. The window side is
// this program started again with --scene on that screen (a main window, a
// simulated amplifier whose log comes only when stepped, the download begun);
// the test clicks through the X server as a mouse would and reads the
// stacking as a pager does.

#include "devices/support_devicerig.h"
#include "instance/support_instance.h"
#include "support_monitorrig.h"

#include "support/netns.h"
#include "support/xconnection.h"
#include "ui_mainwindow.h"

#include <QtCore/QProcess>
#include <QtCore/QSocketNotifier>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QProgressDialog>

#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/uio.h>
#include <xcb/xcbext.h>

using M = MonitorProbe;

namespace {

constexpr int kWaitBoundMs = 90000; ///< bounds only a regression that hangs
const QString kSceneFlag = QStringLiteral("--scene");

// ---- the window side ----

// Its lines on standard output, one at a time and at once.
void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

int runScene(int argc, char **argv)
{
    QApplication app(argc, argv);
    devrig::initEnvironment();
    // The download waits for the test however long it clicks.
    deviceMonitor::downloadIdleTimeoutMs = 3600 * 1000;
    devrig::Prompts prompts;
    prompts.defaultAnswer = prompt::customButton(0); // "device to Varnolith"
    QTemporaryDir logs;
    FileDialogAnswer dialog(logs.filePath(QStringLiteral("show")));

    SimAmp::Config config;
    config.address = devrig::address(31);
    config.frontFirmware = QStringLiteral("v 1.40");
    config.udp = false;
    SimAmp amp(config);
    amp.state().files.insert(QStringLiteral("/logs/gig.log"), QByteArray(100000, 'g'));
    amp.setDownloadChunkSize(1000);
    amp.setSteppedDownloads(true);
    if (!logs.isValid() || !amp.start()) {
        say(QStringLiteral("failed: no amplifier"));
        return 1;
    }

    devrig::WindowPtr w = devrig::makeWindow();
    w->setGeometry(0, 0, 1000, 700);
    w->show();
    client *c = w->addDeviceToProject(config.address, 1, QStringLiteral("KRV Torvanel 3"), 0);
    if (!QTest::qWaitForWindowExposed(w.get(), kWaitBoundMs)
        || !QTest::qWaitFor([c] { return c->isOnline() && !c->isInStandby() && c->getFrontFw() != QLatin1String("v 0.0"); },
                            kWaitBoundMs)) {
        say(QStringLiteral("failed: the amplifier did not come on-line"));
        return 1;
    }
    w->ui->tabWidget->setCurrentWidget(w->ui->Monitoring);
    const int row = devrig::rowOf(w->monitorDeviceTable, 31);
    w->monitorDeviceTableWidget_itemClicked(row < 0 ? nullptr : w->monitorDeviceTable->item(row, 2));
    deviceMonitor *monitor = w->monitorWindows.value(31, nullptr);
    if (!monitor || !QTest::qWaitForWindowExposed(monitor, kWaitBoundMs)) {
        say(QStringLiteral("failed: no monitor"));
        return 1;
    }
    QMetaObject::invokeMethod(monitor, "on_fileTypeComboBox_activated", Q_ARG(QString, QStringLiteral("gig.log")));
    QProgressDialog *progress = M::progress(*monitor);
    // Its first chunk, so that it shows a bar; the rest never comes.
    if (!QTest::qWaitFor([&] { return ClientProbe::downloadRequested(*c); }, kWaitBoundMs)
        || !QTest::qWaitForWindowExposed(progress, kWaitBoundMs)) {
        say(QStringLiteral("failed: no download"));
        return 1;
    }
    if (!QTest::qWaitFor([&] { return amp.heldDownloads() > 0; }, kWaitBoundMs)) {
        say(QStringLiteral("failed: the amplifier has no download to send"));
        return 1;
    }
    amp.stepDownloads();
    if (!QTest::qWaitFor([&] { return progress->value() == 1000; }, kWaitBoundMs)) {
        say(QStringLiteral("failed: the first chunk did not show"));
        return 1;
    }
    say(QStringLiteral("main %1").arg(w->winId()));
    say(QStringLiteral("progress %1").arg(progress->winId()));

    // Each line asked for tells how the download and its window stand;
    // the end of the input ends the scene.
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char line[64];
        if (!std::fgets(line, sizeof line, stdin)) {
            input.setEnabled(false);
            app.quit();
            return;
        }
        say(QStringLiteral("running %1 visible %2 value %3")
                .arg(M::downloadRunning(*monitor))
                .arg(progress->isVisible())
                .arg(progress->value()));
    });
    return app.exec();
}

// ---- the screen side ----

// The screen as a pager and a mouse see it: the window manager's stacking
// and active window, where windows are, and clicks made in the X server
// (its XTEST extension), which the window manager sees as real ones.
class Screen : public XConnection
{
public:
    QVector<quint32> windows(xcb_window_t window, const char *property) const
    {
        QVector<quint32> result;
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, atom(property), XCB_ATOM_WINDOW, 0, 4096), nullptr);
        if (reply && reply->format == 32) {
            const auto *data = static_cast<const quint32 *>(xcb_get_property_value(reply));
            result = QVector<quint32>(data, data + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
        return result;
    }
    QByteArray windowManager() const
    {
        const QVector<quint32> check = windows(root, "_NET_SUPPORTING_WM_CHECK");
        if (check.isEmpty())
            return QByteArray();
        QByteArray name;
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            c, xcb_get_property(c, 0, check.first(), atom("_NET_WM_NAME"), XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
            nullptr);
        if (reply && reply->format == 8)
            name = QByteArray(static_cast<const char *>(xcb_get_property_value(reply)),
                              xcb_get_property_value_length(reply));
        std::free(reply);
        return name;
    }
    // The managed windows, the bottom one first.
    QVector<quint32> stacking() const { return windows(root, "_NET_CLIENT_LIST_STACKING"); }
    bool above(xcb_window_t upper, xcb_window_t lower) const
    {
        const QVector<quint32> order = stacking();
        return order.contains(lower) && order.indexOf(upper) > order.indexOf(lower);
    }
    xcb_window_t active() const { return windows(root, "_NET_ACTIVE_WINDOW").value(0, XCB_WINDOW_NONE); }
    bool mapped(xcb_window_t window) const
    {
        xcb_get_window_attributes_reply_t *reply =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
        const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(reply);
        return viewable;
    }
    // Where the window's inside is on the screen.
    QRect rect(xcb_window_t window) const
    {
        QRect result;
        xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
        xcb_translate_coordinates_reply_t *at =
            xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr);
        if (geometry && at)
            result = QRect(at->dst_x, at->dst_y, geometry->width, geometry->height);
        std::free(geometry);
        std::free(at);
        return result;
    }
    bool canClick() const
    {
        const xcb_query_extension_reply_t *extension = xcb_get_extension_data(c, &xtest);
        return extension && extension->present;
    }
    void click(const QPoint &at)
    {
        fakeInput(XCB_MOTION_NOTIFY, 0, at);
        fakeInput(XCB_BUTTON_PRESS, 1, at);
        fakeInput(XCB_BUTTON_RELEASE, 1, at);
        xcb_flush(c);
    }

private:
    // The extension's FakeInput request, as its protocol lays it out.
    struct FakeInput
    {
        quint8 majorOpcode;
        quint8 minorOpcode;
        quint16 length;
        quint8 type;
        quint8 detail;
        quint8 pad0[2];
        quint32 time;
        quint32 root;
        quint8 pad1[8];
        qint16 rootX;
        qint16 rootY;
        quint8 pad2[7];
        quint8 deviceId;
    };
    static_assert(sizeof(FakeInput) == 36, "FakeInput is 36 bytes on the wire");

    void fakeInput(quint8 type, quint8 detail, const QPoint &at)
    {
        FakeInput request;
        std::memset(&request, 0, sizeof request);
        request.type = type;
        request.detail = detail;
        request.root = root;
        request.rootX = qint16(at.x());
        request.rootY = qint16(at.y());
        // The library fills in the opcodes and the length; it needs the two
        // places before the request's own.
        iovec parts[4] = {};
        parts[2].iov_base = &request;
        parts[2].iov_len = sizeof request;
        const xcb_protocol_request_t protocol = {2, &xtest, 2 /* FakeInput */, 1 /* no reply */};
        xcb_send_request(c, 0, parts + 2, &protocol);
    }

    static xcb_extension_t xtest;
};

xcb_extension_t Screen::xtest = {"XTEST", 0};

} // namespace

class TestLogDownloadWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void progressStaysAboveTheMainWindow();

private:
    QTemporaryDir managerHome;
    instancesupport::VirtualScreen virtualScreen;
    programsupport::ChildProcess windowManager; ///< ends before its screen does
    Screen screen;
};

void TestLogDownloadWindow::initTestCase()
{
    REQUIRE_PRIVATE_NETNS();
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() || openbox.isEmpty())
        QSKIP("needs Xvfb and openbox, a real window manager (scripts/install-deps.sh installs them)");
    const QString noScreen = virtualScreen.start(kWaitBoundMs);
    QVERIFY2(noScreen.isEmpty(), qPrintable(noScreen));
    QVERIFY(managerHome.isValid());
    // A click in a window gives it the focus and raises it, as the usual
    // configurations of openbox do.
    QFile config(managerHome.filePath(QStringLiteral("rc.xml")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("<?xml version=\"1.0\"?>\n<openbox_config xmlns=\"http://openbox.org/3.4/rc\">\n<mouse>\n");
    for (const char *context : {"Client", "Frame", "Titlebar"})
        config.write(QByteArray("<context name=\"") + context
                     + "\"><mousebind button=\"Left\" action=\"Press\">"
                       "<action name=\"Focus\"/><action name=\"Raise\"/></mousebind></context>\n");
    config.write("</mouse>\n</openbox_config>\n");
    config.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", virtualScreen.name());
    env.insert("HOME", managerHome.path());
    env.insert("XDG_CONFIG_HOME", managerHome.path());
    env.insert("XDG_CACHE_HOME", managerHome.path());
    windowManager.setProcessEnvironment(env);
    windowManager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    windowManager.start(openbox, {"--sm-disable", "--config-file", config.fileName()});
    QVERIFY2(windowManager.waitForStarted(kWaitBoundMs), qPrintable(windowManager.errorString()));
    QVERIFY(screen.connect(virtualScreen.name()));
    QVERIFY2(QTest::qWaitFor([&] {
                 return screen.windowManager() == "Openbox" || windowManager.state() == QProcess::NotRunning;
             }, kWaitBoundMs),
             "openbox did not take the screen");
    QCOMPARE(windowManager.state(), QProcess::Running);
    QVERIFY2(screen.canClick(), "the virtual screen has no XTEST extension");
}

void TestLogDownloadWindow::progressStaysAboveTheMainWindow()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", virtualScreen.name());
    env.insert("QT_QPA_PLATFORM", "xcb");
    QProcess scene;
    scene.setProcessEnvironment(env);
    // What the window side says goes to the test's own output.
    scene.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    scene.start(QCoreApplication::applicationFilePath(), {kSceneFlag});
    const auto end = qScopeGuard([&] {
        scene.closeWriteChannel();
        if (!scene.waitForFinished(kWaitBoundMs))
            scene.kill();
        scene.waitForFinished(kWaitBoundMs);
    });
    QMap<QString, xcb_window_t> windows;
    QString failure;
    QVERIFY(QTest::qWaitFor(
        [&] {
            while (scene.canReadLine()) {
                const QString line = QString::fromLocal8Bit(scene.readLine()).trimmed();
                if (line.startsWith(QLatin1String("failed")))
                    failure = line;
                windows.insert(line.section(QLatin1Char(' '), 0, 0), line.section(QLatin1Char(' '), 1).toUInt());
            }
            return windows.contains(QStringLiteral("progress")) || !failure.isEmpty()
                || scene.state() == QProcess::NotRunning;
        },
        kWaitBoundMs));
    QVERIFY2(failure.isEmpty() && windows.contains(QStringLiteral("progress")),
             qPrintable(failure));
    const xcb_window_t main = windows.value(QStringLiteral("main"));
    const xcb_window_t progress = windows.value(QStringLiteral("progress"));
    const auto stand = [&] {
        QStringList order;
        for (quint32 w : screen.stacking())
            order << (w == main ? QStringLiteral("main") : w == progress ? QStringLiteral("progress") : QString::number(w, 16));
        return QStringLiteral("bottom to top: %1; active 0x%2").arg(order.join(QLatin1String(", "))).arg(screen.active(), 0, 16);
    };
    QVERIFY2(QTest::qWaitFor([&] { return screen.mapped(progress) && screen.above(progress, main); }, kWaitBoundMs),
             qPrintable(stand()));

    // Into the progress window, into the main window beside it, and again.
    const QRect progressRect = screen.rect(progress);
    const QRect mainRect = screen.rect(main);
    const QPoint inMain = mainRect.bottomLeft() + QPoint(20, -20);
    QVERIFY2(mainRect.contains(inMain) && !progressRect.contains(inMain), qPrintable(stand()));
    const struct
    {
        xcb_window_t window;
        QPoint at;
    } clicks[] = {{progress, progressRect.center()}, {main, inMain}, {progress, progressRect.center()}, {main, inMain}};
    for (const auto &click : clicks) {
        screen.click(click.at);
        // The window manager took it: the window clicked is the active one.
        QVERIFY2(QTest::qWaitFor([&] { return screen.active() == click.window; }, kWaitBoundMs), qPrintable(stand()));
        QVERIFY2(screen.mapped(progress) && screen.above(progress, main), qPrintable(stand()));
    }
    // Where it was, as large as it was.
    QCOMPARE(screen.rect(progress), progressRect);

    // Still the same download, its first chunk shown.
    scene.write("state\n");
    QVERIFY(QTest::qWaitFor([&] { return scene.canReadLine() || scene.state() == QProcess::NotRunning; },
                            kWaitBoundMs));
    QCOMPARE(QString::fromLocal8Bit(scene.readLine()).trimmed(), QStringLiteral("running 1 visible 1 value 1000"));
}

int main(int argc, char **argv)
{
    if (argc > 1 && QString::fromLocal8Bit(argv[1]) == kSceneFlag)
        return runScene(argc, argv);
    QApplication app(argc, argv);
    TestLogDownloadWindow test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_logdownload_window.moc"
