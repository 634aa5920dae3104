// The device monitor window against a client that counts as on-line without
// a connection: its sections, live texts and impedance rules, lamps, standby
// and off-line views, operation log and error reset, firmware page and the
// live plot it drives; and, on a main window's Monitoring tab, where a
// monitor opens.

#include "support_monitorrig.h"

#include "support/mainwindowrig.h"
#include "support/netns.h"
#include "ui_mainwindow.h"

#include "channel/meter.h"
#include "support/promptrecorder.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTextBrowser>
#include <QtWidgets/QMdiArea>
#include <QtWidgets/QMdiSubWindow>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTabBar>

#include <climits>
#include <cmath>

using monrig::fakeOnlineClient;
using monrig::graphOf;
using P = ClientProbe;
using M = MonitorProbe;

namespace {

// Goes through QPixmap, as a label's picture does, so that both sides of the comparison in
// lampShows have the same pixel format.
QImage lampImage(const char *name)
{
    return QPixmap(QStringLiteral(":/images/%1.png").arg(QLatin1String(name))).toImage();
}

// A lamp's state can be read only from its picture, so the whole image is compared. ReturnByValue
// picks the overload that gives a pixmap instead of a pointer.
bool lampShows(QLabel *lamp, const char *name)
{
    return lamp->pixmap(Qt::ReturnByValue).toImage() == lampImage(name);
}

// Writes raw meter values into the client; nothing shows until the next refresh. The view scales
// them: a mean of 0.1 becomes 8.1 V and 4.9 A. The mean impedance gives the R text and decides
// whether there is a load, the latest one gives the power.
void setChannel(client &c, int ch, float outputMean, float currentMean, float impedance, float impedanceMean)
{
    P::outputMeterMean(c, ch) = outputMean;
    P::currentMean(c, ch) = currentMean;
    P::impedance(c, ch) = impedance;
    P::impedanceMean(c, ch) = impedanceMean;
}

// Calls the monitor's slot by name. Both live in the same thread, so the texts are up to date when
// this returns.
void refresh(deviceMonitor &m)
{
    QVERIFY(QMetaObject::invokeMethod(&m, "updateUi"));
}

// Buttons are found by object name, channel from 0, then quantity: 0 voltage, 1 current, 2 power,
// 3 impedance. plot_3_2 is the power of the fourth channel. Null when there is no such button.
QPushButton *plotButton(deviceMonitor &m, int ch, int type)
{
    return m.findChild<QPushButton *>(QStringLiteral("plot_%1_%2").arg(ch).arg(type));
}

} // namespace

// Each test sets the client's values through P, makes the monitor look at them by a refresh or by
// emitting the client's own signal, and reads the result through M. The client is declared before
// the monitor so that it outlives it. No amplifier answers here, so a signal that a test does not
// emit itself must not be counted on.
class TestDeviceMonitor : public QObject
{
    Q_OBJECT

private slots:
    // There is no init() asking for the private network, since only the last test makes a main
    // window; it asks for itself.
    void initTestCase() { windowrig::initEnvironment(); }
    void sectionsFollowTheModel_data();
    void sectionsFollowTheModel();
    void liveTexts_data();
    void liveTexts();
    void standbyClearsTextsButKeepsMains();
    void mainsAtTheEndsOfTheRange_data();
    void mainsAtTheEndsOfTheRange();
    void supplyLamps();
    void offlineForcesStandbyView();
    void headerAndTitles();
    void namesWithPercentSigns_data();
    void namesWithPercentSigns();
    void oplogAndErrorReset();
    void plotButtonsChooseChannelAndQuantity();
    void plotSamplesEveryHalfSecondUntilClosed();
    void opensAtTheDesktopsLeftEdge();
};

void TestDeviceMonitor::sectionsFollowTheModel_data()
{
    QTest::addColumn<int>("outputs");
    QTest::addColumn<int>("supplies");
    QTest::newRow("4 outputs, 2 supplies") << 4 << 2;
    QTest::newRow("8 outputs, 4 supplies") << 8 << 4;
}

// Four plot buttons per channel, one for each quantity: 16 with four outputs, 32 with eight.
void TestDeviceMonitor::sectionsFollowTheModel()
{
    QFETCH(int, outputs);
    QFETCH(int, supplies);
    auto c = fakeOnlineClient(outputs, supplies);
    deviceMonitor m(nullptr, c.get());
    QCOMPARE(M::channelSections(m), outputs);
    QCOMPARE(M::supplySections(m), supplies);
    QCOMPARE(m.findChildren<QPushButton *>(QRegularExpression(QStringLiteral("^plot_"))).size(), 4 * outputs);
    QVERIFY(M::updateTimer(m)->isActive()); // on-line, out of standby: the live view
}

// A load counts only strictly between 1.5 and 20 ohm; at either limit the current and power texts
// fall to zero and R to infinity, while the voltage stays. A NaN mean lies in no range and so
// counts as no load, even with a good latest impedance of 8.
void TestDeviceMonitor::liveTexts_data()
{
    QTest::addColumn<float>("outputMean");
    QTest::addColumn<float>("currentMean");
    QTest::addColumn<float>("impedance");
    QTest::addColumn<float>("impedanceMean");
    QTest::addColumn<QStringList>("texts");

    const QString none = QStringLiteral("R: \u221e Ohm");
    // Voltage factor 81, current factor 49.
    QTest::newRow("silent channel") << 0.0f << 0.0f << 40.0f << 97.0f
                                    << QStringList{"V: 0.0 Volt", "I: 0.0 Amp", "P: 0.0 Watt", none};
    QTest::newRow("exactly 1.5 ohm") << 0.1f << 0.1f << 1.5f << 1.5f
                                     << QStringList{"V: 8.1 Volt", "I: 0.0 Amp", "P: 0.0 Watt", none};
    QTest::newRow("exactly 20 ohm") << 0.1f << 0.1f << 20.0f << 20.0f
                                    << QStringList{"V: 8.1 Volt", "I: 0.0 Amp", "P: 0.0 Watt", none};
    // Only the mean is NaN here, which shows that the mean and not the latest value makes the
    // decision.
    QTest::newRow("no number") << 0.1f << 0.1f << 8.0f << float(std::nan(""))
                               << QStringList{"V: 8.1 Volt", "I: 0.0 Amp", "P: 0.0 Watt", none};
    // Power from the latest impedance: 8.1 * 8.1 / 8.
    QTest::newRow("19.9 ohm") << 0.1f << 0.1f << 8.0f << 19.9f
                              << QStringList{"V: 8.1 Volt", "I: 4.9 Amp", "P: 8.2 Watt", "R: 19.9 Ohm"};
}

// Channel 1 is set and read, so a view that always took the first channel would fail.
void TestDeviceMonitor::liveTexts()
{
    QFETCH(float, outputMean);
    QFETCH(float, currentMean);
    QFETCH(float, impedance);
    QFETCH(float, impedanceMean);
    QFETCH(QStringList, texts);
    auto c = fakeOnlineClient();
    deviceMonitor m(nullptr, c.get());
    setChannel(*c, 1, outputMean, currentMean, impedance, impedanceMean);
    refresh(m);
    QCOMPARE(M::values(m, 1), texts);
}

// Cleared texts have no decimals ("V: 0 Volt"), unlike a silent live channel ("V: 0.0 Volt"), so
// the comparison tells the standby view from a refresh with zeros.
void TestDeviceMonitor::standbyClearsTextsButKeepsMains()
{
    auto c = fakeOnlineClient();
    deviceMonitor m(nullptr, c.get());
    setChannel(*c, 0, 0.1f, 0.1f, 8.0f, 8.0f);
    P::fanSpeed(*c, 0) = 1200;
    // The amplifier's report is shown doubled: 115 gives 230 Volt.
    P::mainsVoltage(*c) = 115;
    refresh(m);
    QCOMPARE(M::fan(m), QStringLiteral("fan speed: 1200"));
    QCOMPARE(M::mains(m), QStringLiteral("mains: 230 Volt"));

    // The probe writes the flag without a signal, so the signal is emitted by hand after it; in
    // this order a slot that reads the client sees the new state.
    P::remoteStandby(*c) = true;
    emit c->standbyChanged(true);
    QCOMPARE(M::values(m, 0),
             (QStringList{"V: 0 Volt", "I: 0 Amp", "P: 0 Watt", QStringLiteral("R: \u221e Ohm")}));
    QCOMPARE(M::fan(m), QStringLiteral("fan speed: 0"));
    QCOMPARE(M::mains(m), QStringLiteral("mains: 230 Volt"));
    // With the timer stopped no refresh can write live values over the cleared texts.
    QVERIFY(!M::updateTimer(m)->isActive());
    QVERIFY(!M::channelMeter(m, 0)->isActive());

    P::remoteStandby(*c) = false;
    emit c->standbyChanged(false);
    QVERIFY(M::updateTimer(m)->isActive());
    QVERIFY(M::channelMeter(m, 0)->isActive());
}

// The doubling must be done in more than 32 bits: 2147483647 * 2 is 4294967294, where a wrapped
// int would give -2, and INT_MIN would give 0.
void TestDeviceMonitor::mainsAtTheEndsOfTheRange_data()
{
    QTest::addColumn<int>("reported");
    QTest::addColumn<QString>("text");
    QTest::newRow("largest") << INT_MAX << "mains: 4294967294 Volt";
    QTest::newRow("smallest") << INT_MIN << "mains: -4294967296 Volt";
    QTest::newRow("negative") << -1 << "mains: -2 Volt";
}

// Does not call refresh: the text has to come from the monitor's own update timer, so it is waited
// for.
void TestDeviceMonitor::mainsAtTheEndsOfTheRange()
{
    QFETCH(int, reported);
    QFETCH(QString, text);
    auto c = fakeOnlineClient();
    deviceMonitor m(nullptr, c.get());
    P::mainsVoltage(*c) = reported;
    // Every refresh of the open monitor doubles the report.
    QTRY_COMPARE_WITH_TIMEOUT(M::mains(m), text, 10000);
}

// Follows one supply through running, fault, fault gone and running again, then standby. Power and
// failure lamps do not simply mirror each other: red is lit by the fault bits but put out only by
// a running supply.
void TestDeviceMonitor::supplyLamps()
{
    auto c = fakeOnlineClient();
    deviceMonitor m(nullptr, c.get());
    QVERIFY(lampShows(M::powerLamp(m, 0), "green-led-on_medium")); // out of standby
    QVERIFY(lampShows(M::failureLamp(m, 0), "red-led-off_medium"));

    // Off with a fault: red on.
    P::smpsOn(*c, 0) = false;
    // Nonzero status bits together with the supply being off light the red lamp.
    P::smpsStatus(*c, 0) = 2;
    P::smpsTemp(*c, 0) = 80;
    P::channelTemp(*c, 2) = 60;
    emit c->ampDataUpdate();
    QVERIFY(lampShows(M::powerLamp(m, 0), "green-led-off_medium"));
    QVERIFY(lampShows(M::failureLamp(m, 0), "red-led-on_medium"));
    // Supply at 80 against channel at 60: the hotter meter must stand higher, whatever its size in
    // pixels.
    QVERIFY(M::supplyMeter(m, 0)->levelPixels() > M::channelMeter(m, 2)->levelPixels());
    QVERIFY(M::channelMeter(m, 2)->levelPixels() > 0);

    // Still off, fault bits gone: the red lamp stays until the supply runs.
    P::smpsStatus(*c, 0) = 0;
    emit c->ampDataUpdate();
    QVERIFY(lampShows(M::failureLamp(m, 0), "red-led-on_medium"));
    P::smpsOn(*c, 0) = true;
    emit c->ampDataUpdate();
    QVERIFY(lampShows(M::powerLamp(m, 0), "green-led-on_medium"));
    QVERIFY(lampShows(M::failureLamp(m, 0), "red-led-off_medium"));

    // Standby: lamps off, and data reports no longer reach the view.
    emit c->standbyChanged(true);
    QVERIFY(lampShows(M::powerLamp(m, 1), "green-led-off_medium"));
    P::smpsOn(*c, 1) = false;
    // Supply 1 has had no fault so far, so its red lamp is dark; a report that got through would
    // light it with these values.
    P::smpsStatus(*c, 1) = 3;
    emit c->ampDataUpdate();
    QVERIFY(lampShows(M::failureLamp(m, 1), "red-led-off_medium"));
}

// Going off-line gives the same cleared view as standby, though no standby signal was sent. The
// two signals are independent: on-line again does not undo it.
void TestDeviceMonitor::offlineForcesStandbyView()
{
    auto c = fakeOnlineClient();
    deviceMonitor m(nullptr, c.get());
    setChannel(*c, 0, 0.1f, 0.1f, 8.0f, 8.0f);
    refresh(m);
    QCOMPARE(M::values(m, 0).at(0), QStringLiteral("V: 8.1 Volt"));

    emit c->onlineStatusChange(false);
    auto *header = m.findChild<QLabel *>(QStringLiteral("deviceNameLabel"));
    QVERIFY(header->text().endsWith(QStringLiteral("[offline]")));
    QCOMPARE(M::values(m, 0).at(0), QStringLiteral("V: 0 Volt"));
    QVERIFY(!M::updateTimer(m)->isActive());

    // Coming back changes only the header; the live view returns with standby off.
    emit c->onlineStatusChange(true);
    QVERIFY(header->text().endsWith(QStringLiteral("[online]")));
    QVERIFY(!M::updateTimer(m)->isActive());
    emit c->standbyChanged(false);
    QVERIFY(M::updateTimer(m)->isActive());
}

// Channels count from 0 in the client and from 1 in titles, so index 3 is "ch4".
void TestDeviceMonitor::headerAndTitles()
{
    auto c = fakeOnlineClient(4, 2, 31);
    c->setChannelName(3, QStringLiteral("sub"));
    deviceMonitor m(nullptr, c.get());
    auto *header = m.findChild<QLabel *>(QStringLiteral("deviceNameLabel"));
    QCOMPARE(header->text(), QStringLiteral("31 stage left [online]"));
    QCOMPARE(M::title(m, 3), QStringLiteral("ch4 \"sub\""));

    c->setVarnolithName(QStringLiteral("stage right"));
    c->setChannelName(3, QStringLiteral("top"));
    // The new names are looked for after this call, which rewrites the header and the titles
    // together.
    m.updateDeviceInfo();
    QCOMPARE(header->text(), QStringLiteral("31 stage right [online]"));
    QCOMPARE(M::title(m, 3), QStringLiteral("ch4 \"top\""));
}

// QString::arg replaces the lowest marker in the whole string, so a name put in by one arg() would
// have its own %1 or %3 filled by the next. These names must come out unchanged.
void TestDeviceMonitor::namesWithPercentSigns_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("markers after the number") << "Amp %3 %1";
    QTest::newRow("markers only") << "%2%1";
    QTest::newRow("percent") << "100%";
}

void TestDeviceMonitor::namesWithPercentSigns()
{
    QFETCH(QString, name);
    auto c = fakeOnlineClient(4, 2, 31);
    c->setVarnolithName(name);
    c->setChannelName(1, name);
    deviceMonitor m(nullptr, c.get());
    auto *header = m.findChild<QLabel *>(QStringLiteral("deviceNameLabel"));
    // Joined with + instead of arg(), so that the expected text cannot suffer the same
    // replacement.
    QCOMPARE(header->text(), QStringLiteral("31 ") + name + QStringLiteral(" [online]"));
    QCOMPARE(M::title(m, 1), QStringLiteral("ch2 \"") + name + QLatin1Char('"'));

    plotButton(m, 1, 0)->click();
    QCOMPARE(M::plotWindow(m)->windowTitle(), QLatin1Char('"') + name + QStringLiteral("\" ch2 output Voltage"));
    // A second button on the same plot window: its title has to be built anew with the name still
    // whole.
    plotButton(m, 3, 3)->click();
    QCOMPARE(M::plotWindow(m)->windowTitle(), QLatin1Char('"') + name + QStringLiteral("\" ch4 output Impedance"));
}

// Covers lines logged before the monitor existed and after, then the tabs by index: 1 is the
// Oplog, 2 the firmware page.
void TestDeviceMonitor::oplogAndErrorReset()
{
    auto c = fakeOnlineClient();
    P::addStatusMessage(*c, QStringLiteral("Fan 1 error"));
    deviceMonitor m(nullptr, c.get());
    auto *log = m.findChild<QTextBrowser *>(QStringLiteral("textBrowser"));
    QVERIFY(log->toPlainText().contains(QStringLiteral(": Fan 1 error\n")));

    // Plain text: markup from a line is shown, not rendered.
    P::addStatusMessage(*c, QStringLiteral("<b>upload of x aborted</b>"));
    QVERIFY(log->toPlainText().trimmed().endsWith(QStringLiteral("<b>upload of x aborted</b>")));
    // One line for each message: a message lost, doubled or split would change the number of line
    // ends.
    QCOMPARE(log->toPlainText().count(QLatin1Char('\n')), c->getStatusMessages().size());

    // Every click on the Oplog tab sends the reset, also on the current tab.
    QSignalSpy resets(c.get(), &client::resetAmpError);
    auto *tabs = m.findChild<QTabWidget *>(QStringLiteral("monTabWidget"));
    // The signal is emitted directly because it also comes for a click on the tab already shown,
    // where currentChanged would stay silent. Two clicks therefore mean two resets.
    emit tabs->tabBarClicked(1);
    emit tabs->tabBarClicked(1);
    QCOMPARE(resets.count(), 2);
    emit tabs->tabBarClicked(0);
    QCOMPARE(resets.count(), 2);

    auto *front = m.findChild<QLabel *>(QStringLiteral("frontFwVlabel"));
    // The firmware label is filled by the click on its tab, not when the monitor is made.
    QCOMPARE(front->text(), QString());
    emit tabs->tabBarClicked(2);
    QCOMPARE(front->text(), QStringLiteral("v 1.40"));

    QSignalSpy hide(&m, &deviceMonitor::hideMdiWindow);
    m.findChild<QPushButton *>(QStringLiteral("closeButton"))->click();
    QCOMPARE(hide.count(), 1);
    // The close button only announces the monitor by its device number, here 31.
    QCOMPARE(hide.first().at(0).toInt(), 31);
}

void TestDeviceMonitor::plotButtonsChooseChannelAndQuantity()
{
    auto c = fakeOnlineClient();
    deviceMonitor m(nullptr, c.get());
    plotter *plot = M::plotWindow(m);
    QVERIFY(!plot->isVisible());

    plotButton(m, 3, 2)->click(); // (3 << 16) | 2: power of the fourth channel
    QVERIFY(plot->isVisible());
    QCOMPARE(plot->windowTitle(), QStringLiteral("\"stage left\" ch4 output Power"));
    QCOMPARE(monrig::plotOf(plot)->yAxis->label(), QStringLiteral("Watt"));
    QVERIFY(M::plotTimer(m)->isActive());
    QCOMPARE(M::plotTimer(m)->interval(), 500);

    // The plot shows the impedance as its number, the label shows no load.
    setChannel(*c, 0, 0.1f, 0.1f, 40.0f, 40.0f);
    plotButton(m, 0, 3)->click();
    QCOMPARE(plot->windowTitle(), QStringLiteral("\"stage left\" ch1 output Impedance"));
    // Choosing another quantity empties the graph, so volts and ohms never share a curve.
    QCOMPARE(graphOf(plot)->data()->size(), 0);
    refresh(m);
    // No event loop runs between the click and the checks, so the plot timer cannot tick and this
    // call adds exactly one sample.
    QVERIFY(QMetaObject::invokeMethod(&m, "setData"));
    QCOMPARE(M::values(m, 0).at(3), QStringLiteral("R: \u221e Ohm"));
    QCOMPARE(graphOf(plot)->data()->size(), 1);
    // 40 ohm lies outside the label's range, so the label says infinity while the graph keeps the
    // number.
    QCOMPARE(graphOf(plot)->data()->constBegin()->value, 40.0);

    // Voltage and current are raised to 0.01.
    setChannel(*c, 1, 0.0f, 0.0f, 40.0f, 40.0f);
    plotButton(m, 1, 1)->click();
    QCOMPARE(monrig::plotOf(plot)->yAxis->label(), QStringLiteral("Ampere"));
    QVERIFY(QMetaObject::invokeMethod(&m, "setData"));
    // Compared with 0.01f widened to double, which is not the same number as the double 0.01.
    QCOMPARE(graphOf(plot)->data()->constBegin()->value, double(0.01f));
}

// Leaves sampling to the real timer, unlike the test before it, and so waits for samples instead
// of calling setData.
void TestDeviceMonitor::plotSamplesEveryHalfSecondUntilClosed()
{
    auto c = fakeOnlineClient();
    deviceMonitor m(nullptr, c.get());
    plotter *plot = M::plotWindow(m);
    setChannel(*c, 2, 0.5f, 0.1f, 8.0f, 8.0f);
    plotButton(m, 2, 0)->click();
    QTRY_VERIFY_WITH_TIMEOUT(graphOf(plot)->data()->size() >= 2, 10000);
    // The plot uses the label's voltage factor: 0.5 * 81 = 40.5, exact in a float.
    QCOMPARE(graphOf(plot)->data()->constBegin()->value, double(0.5f * 81));

    // Closed by the operator: sampling stops at the next tick, samples stay.
    plot->close();
    QTRY_VERIFY_WITH_TIMEOUT(!M::plotTimer(m)->isActive(), 10000);
    const int kept = graphOf(plot)->data()->size();
    // At least two samples kept here make the check below meaningful: one at most can remain only
    // if reopening emptied the graph.
    QVERIFY(kept >= 2);
    // A plot button opens it again, empty.
    plotButton(m, 2, 0)->click();
    QVERIFY(plot->isVisible());
    // One is allowed, as the first sample may already have been taken on opening.
    QVERIFY(graphOf(plot)->data()->size() <= 1);
}

// At the main window's first-start size the Monitoring tab's desktop is
// narrower than a four-channel monitor: it opens at its left edge, scrolled
// no further than the desktop's own left edge.
void TestDeviceMonitor::opensAtTheDesktopsLeftEdge()
{
    REQUIRE_PRIVATE_NETNS();
    windowrig::WindowPtr<windowrig::DeferredDeletes::Flush> w(new MainWindow);
    w->resize(1169, 710);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    // Triggered before the device is added, so that the device joins a window already off-line.
    w->offlineAction->trigger();
    QVERIFY(w->addDeviceToProject(QStringLiteral("127.0.0.31"), 1, QStringLiteral("KRV Torvanel 3"), 0));
    w->ui->tabWidget->setCurrentWidget(w->ui->Monitoring);
    // setCurrentWidget does not emit tabBarClicked, so the handler a real click would reach is
    // called by hand.
    w->on_tabWidget_tabBarClicked(w->ui->tabWidget->currentIndex());
    w->monitorDeviceTableWidget_itemClicked(w->monitorDeviceTable->item(0, 0));
    deviceMonitor *monitor = w->monitorWindows.value(31);
    QVERIFY(monitor);
    QVERIFY(QTest::qWaitForWindowExposed(monitor));

    QWidget *desktop = w->monitorMdiArea->viewport();
    // A desktop wide enough for the whole monitor would let the checks below pass without proving
    // anything.
    QVERIFY2(monitor->width() > desktop->width(), "the desktop must be narrower than the monitor");
    const QScrollBar *bar = w->monitorMdiArea->horizontalScrollBar();
    QCOMPARE(bar->value(), bar->minimum());
    const QRect seen = desktop->rect();
    // Moves a part's rectangle into the viewport's coordinates and asks for all of it to be
    // inside, not just a corner.
    auto inView = [&](QWidget *widget, const QRect &part) {
        return seen.contains(QRect(widget->mapTo(desktop, part.topLeft()), part.size()));
    };
    // A strip one pixel wide over the full height: the left edge must be seen from top to bottom,
    // while the right side may be cut off.
    QVERIFY(inView(monitor, QRect(0, 0, 1, monitor->height())));
    auto *voltage = monitor->findChild<QLabel *>(QStringLiteral("value_0_0"));
    // The voltage text of the first channel, which sits in the leftmost section.
    QVERIFY(voltage && inView(voltage, voltage->rect()));
    QTabBar *tabs = monitor->findChild<QTabWidget *>(QStringLiteral("monTabWidget"))->tabBar();
    // Only the first two tabs are asked for; later ones may lie beyond the desktop's right edge.
    for (int i : {0, 1})
        QVERIFY(inView(tabs, tabs->tabRect(i)));
}

QTEST_MAIN(TestDeviceMonitor)
#include "tst_devicemonitor.moc"
