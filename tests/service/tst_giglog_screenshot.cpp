// A screenshot of the gig log viewer for a person to look at, opened from the
// main window as the program opens it: an hour-long generated log with every
// kind of line, some series and channels switched on and the marker shown.
// Runs only when VARNOLITH_GIGLOG_SCREENSHOT_DIR
// names the folder for the picture and a real screen is there
// (scripts/screenshot-giglog.sh runs it under Xvfb); otherwise it skips.

#include "support_giglog.h"

#include "link/appstyle.h"
#include "support/mainwindowrig.h"
#include "support/netns.h"
#include "support/promptrecorder.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtCore/QtMath>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtTest/QtTest>
#include <QtWidgets/QCheckBox>

class TestGigLogScreenshot : public QObject
{
    Q_OBJECT

private slots:
    void hourLongLog();
};

namespace {

QByteArray num(double v)
{
    return QByteArray::number(v, 'f', 1);
}

// One report every 5 s from 20:00:00 to 21:00:00, with a start-up at the
// beginning and the amplifier warming up as the show gets louder.
QByteArray generatedShow()
{
    QByteArray log = "07/03/2019 20:00:02 startup at 07/03/2019 20:00:00\n";
    for (int s = 5; s <= 3600; s += 5) {
        const QByteArray time = "07/03/2019 " + QTime(20, 0).addSecs(s).toString("hh:mm:ss").toLatin1();
        const double show = qMin(1.0, s / 900.0);
        QByteArray in, out, current, limit, clip, amp;
        for (int ch = 0; ch < 4; ++ch) {
            const double wave = std::sin(s / (60.0 + 17 * ch)) * 6 + std::sin(s / 7.0 + ch) * 2;
            in += ' ' + num(-40 + 22 * show + wave - 3 * ch) + " dB";
            out += ' ' + num(-36 + 24 * show + wave - 3 * ch) + " dB";
            current += ' ' + num(qMax(0.0, 2 + show * 6 + wave / 2)) + " A";
            limit += ' ' + num(-30 + 20 * show + wave / 2) + " dB";
            clip += ' ' + num(-60 + 45 * show + wave) + " dB";
            amp += ' ' + QByteArray::number(int(35 + 40 * show + ch * 3 + std::sin(s / 300.0) * 4)) + ",0C";
        }
        log += time + " Input:" + in + '\n';
        log += time + " Output:" + out + '\n';
        log += time + " Current:" + current + '\n';
        log += time + " Limit:" + limit + '\n';
        log += time + " Clip:" + clip + '\n';
        log += time + " Amp temp:" + amp + '\n';
        log += time + " SMPS temp: " + QByteArray::number(int(40 + 30 * show)) + ",0C "
               + QByteArray::number(int(42 + 28 * show)) + ",0C x x " + num(230 + std::sin(s / 120.0) * 3) + '\n';
    }
    return log;
}

} // namespace

void TestGigLogScreenshot::hourLongLog()
{
    const QString dir = qEnvironmentVariable("VARNOLITH_GIGLOG_SCREENSHOT_DIR");
    if (dir.isEmpty())
        QSKIP("screenshots only on request (scripts/screenshot-giglog.sh)");
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("screenshots need a real screen (Xvfb)");
    REQUIRE_PRIVATE_NETNS();
    QDir().mkpath(dir);
    QTemporaryDir logs;
    QVERIFY(logs.isValid());

    windowrig::initEnvironment();
    applyAppStyle();
    PromptRecorder prompts;
    windowrig::WindowPtr<windowrig::DeferredDeletes::Flush> w(new MainWindow);
    windowrig::byName<QPushButton>(w.get(), "gigInspectButton")->click();
    auto *found = w->findChild<logFileInspector *>();
    QVERIFY(found);
    logFileInspector &viewer = *found;
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    GigLogProbe::open(viewer, writeGigLog(logs.filePath(QStringLiteral("gig_20190307.log")), generatedShow()));
    for (int ch : {0, 1})
        QTest::mouseClick(GigLogProbe::channelButton(viewer, ch), Qt::LeftButton);
    QTest::mouseClick(GigLogProbe::smpsButton(viewer, 0), Qt::LeftButton);
    for (const char *button : {"outputPushButton", "limitPushButton", "tempPushButton", "mainsPushButton"})
        QTest::mouseClick(GigLogProbe::widget<QPushButton>(viewer, button), Qt::LeftButton);
    // Temperatures lie below the right axis's first range: widen it to show them beside the mains.
    for (int i = 0; i < 7; ++i)
        QTest::mouseClick(GigLogProbe::widget<QPushButton>(viewer, "yAxis2ZoomDecrease"), Qt::LeftButton);
    QTest::mouseClick(GigLogProbe::widget<QCheckBox>(viewer, "showMarkersCb"), Qt::LeftButton);
    QCustomPlot *plot = GigLogProbe::plot(viewer);
    const QRect area = plot->axisRect()->rect();
    QTest::mouseClick(plot, Qt::LeftButton, Qt::NoModifier, area.center() + QPoint(area.width() / 5, -area.height() / 6));
    plot->replot(QCustomPlot::rpImmediateRefresh);

    const QString path = QDir(dir).filePath(QStringLiteral("giglog-viewer.png"));
    QVERIFY(viewer.grab().save(path));
    qInfo("wrote %s", qPrintable(path));
}

QTEST_MAIN(TestGigLogScreenshot)
#include "tst_giglog_screenshot.moc"
