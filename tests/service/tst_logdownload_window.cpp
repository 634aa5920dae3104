// The log download's progress window under a real window manager (openbox on
// a virtual screen): clicks in it and in the main window leave it above the
// main window, where it was, while the download runs. The window side is
// this program started again with --scene on that screen (a main window, a
// simulated amplifier whose log comes only when stepped, the download begun);
// the test clicks through the X server as a mouse would and reads the
// stacking as a pager does.

#include "devices/support_devicerig.h"
#include "support_monitorrig.h"

#include "support/netns.h"
#include "support/windowmanager.h"
#include "ui_mainwindow.h"

#include <QtCore/QProcess>
#include <QtCore/QSocketNotifier>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QProgressDialog>

#include <cstdio>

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

} // namespace

class TestLogDownloadWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void progressStaysAboveTheMainWindow();

private:
    ManagedScreen managedScreen;
    ManagedDesktop screen;
};

void TestLogDownloadWindow::initTestCase()
{
    REQUIRE_PRIVATE_NETNS();
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty())
        QSKIP("needs Xvfb and openbox, a real window manager (scripts/install-deps.sh installs them)");
    const QString unmanaged = managedScreen.start(ManagedScreen::clickFocusesAndRaises(), kWaitBoundMs);
    QVERIFY2(unmanaged.isEmpty(), qPrintable(unmanaged));
    QVERIFY(screen.connect(managedScreen.name()));
    QVERIFY2(screen.canClick(), "the virtual screen has no XTEST extension");
}

void TestLogDownloadWindow::progressStaysAboveTheMainWindow()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", managedScreen.name());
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
