// One channel strip bound to a client that never connects: what the strip
// shows, which set operations an operator action calls and when, and that a
// value reported by the amplifier is recorded without being sent back.

#include "channel/delayslider.h"
#include "channel/fircontroller.h"
#include "channel/torvanelchannelstrip.h"
#include "channel/meter.h"
#include "link/channelkey.h"
#include "link/client.h"
#include "link/frame.h"
#include "link/support_clientprobe.h"
#include "support/promptrecorder.h"

#include <QtCore/QPointer>
#include <QtGui/QMouseEvent>
#include <QtGui/QWheelEvent>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionSlider>

#include <memory>

namespace {

// Finds a widget by its object name and aborts the whole run if there is none, so callers use the
// result without a null check.
template <typename T>
T *child(QObject *root, const char *name)
{
    T *found = root->findChild<T *>(QLatin1String(name));
    if (!found)
        qFatal("no %s", name);
    return found;
}

// A client of four channels with no address: it never connects, its set
// operations store, emit their local signals and drop the commands.
struct Rig
{
    // Four channels match the four values per group that feedMeters writes, and 23 is the match
    // index that firPage packs into its channel keys.
    Rig()
    {
        c = std::make_unique<client>();
        c->setNumChannelOutputs(4);
        c->setNumChannelInputs(4);
        c->setMatchIndex(23);
    }

    // The new strip is built before reset deletes the old one, so on a second call both exist for
    // a moment. Pointers to the old strip's widgets are invalid afterwards and have to be looked
    // up again.
    torvanelChannelStrip *open(int ch = 0)
    {
        strip.reset(new torvanelChannelStrip(nullptr, c.get(), nullptr));
        strip->setChannel(ch);
        return strip.get();
    }

    QSlider *fader() { return child<QSlider>(strip.get(), "verticalSlider"); }
    delaySlider *delay() { return child<delaySlider>(strip.get(), "delayUnitSlider"); }
    QString text(const char *label) { return child<QLabel>(strip.get(), label)->text(); }
    QPushButton *button(const char *name) { return child<QPushButton>(strip.get(), name); }
    QComboBox *combo(const char *name) { return child<QComboBox>(strip.get(), name); }
    Meter *meter(const char *name) { return child<Meter>(strip.get(), name); }

    // setCurrentIndex does not emit activated, which Qt keeps for a choice made by the user, so
    // the signal is emitted by hand. It therefore also goes out when the index was already the
    // current one.
    void chooseUnit(int index)
    {
        combo("unitsComboBox")->setCurrentIndex(index);
        emit combo("unitsComboBox")->activated(index);
    }

    // One meter message with the same input and output level on every channel.
    void feedMeters(float input, float output)
    {
        // After the channel count come five groups of four floats: the input levels, the output
        // levels and three groups of zeros.
        wire::FrameBuilder f(200);
        f << qint32(4);
        for (float v : {input, output, 0.0f, 0.0f, 0.0f}) {
            for (int i = 0; i < 4; ++i)
                f << v;
        }
        // Created before the feed, so that an update delivered at once is counted too. The wait
        // below keeps the caller from reading the meters before the client has announced the new
        // levels.
        QSignalSpy update(c.get(), &client::dspDataUpdate);
        ClientProbe::feed(*c, f.frame());
        QTRY_VERIFY(!update.isEmpty());
    }

    // Declared before the strip, so the strip is destroyed first and can still hand its pending
    // values to the client. clientGoneFirst reverses this order on purpose.
    std::unique_ptr<client> c;
    std::unique_ptr<torvanelChannelStrip> strip;
};

// sendEvent goes straight to the widget and returns once the event is handled, so this also works
// on a strip that was not shown. A move names no button but has the left one held; a release names
// the left button and has none held.
void sendMouse(QWidget *w, QEvent::Type type, int x, int y)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(x, y), w->mapToGlobal(QPoint(x, y)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

} // namespace

// Each test body builds its own Rig, so no client or strip state passes from one test or data row
// to the next. Sends are delayed, so a test either waits for the signal with QTRY_COMPARE or calls
// done(0), which sends what is pending at once and lets the count be checked without waiting.
class TestChannelStrip : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void form();
    void gainReadout_data();
    void gainReadout();
    void openingSendsTruncatedValues();
    void openingAtRestSendsNothing();
    void faderBurstSendsLastValue();
    void reportedGainRecordedNotSent();
    void reportedGainAtSamePositionRecordsNothing();
    void showModeDragOnFader();
    void pendingSendsGoOutWhenStripCloses();
    void clientGoneFirst();

    void muteAndPolarity();
    void meterUnits_data();
    void meterUnits();
    void brokenLevelRecovers();
    void preFaderInputHoldsAfterFaderDrop();
    void meterStandbyAndAddress();

    void delayReadout_data();
    void delayReadout();
    void stepModes_data();
    void stepModes();
    void arrowsStopAtEnds();
    void delayPowerByOperator();
    void reportedDelayOffKeepsArrows();
    void reportedDelayRecordedNotSent();

    void eqBypass();
    void eqReport_sendsNothing();
    void resetEq_data();
    void resetEq();
    void firPage();
    void titleWords();
};

// Test mode points QStandardPaths at separate locations, so the run does not touch the user's own
// settings and data.
void TestChannelStrip::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("Varnolith"));
    QStandardPaths::setTestModeEnabled(true);
}

void TestChannelStrip::form()
{
    Rig r;
    torvanelChannelStrip *s = r.open(2);
    QCOMPARE(s->getChannel(), 2);
    QCOMPARE(s->getClient(), r.c.get());
    QCOMPARE(s->size(), QSize(760, 375));
    QVERIFY(s->windowFlags() & Qt::WindowMinimizeButtonHint);
    QCOMPARE(r.fader()->height(), 204); // the show-mode handle test is made for it
    QCOMPARE(r.fader()->focusPolicy(), Qt::ClickFocus);
    // The drawn handle is where the show-mode filter looks for it.
    for (int value : {-120, -13, 12}) {
        r.fader()->setValue(value);
        // The style option is filled in by hand because QSlider's initStyleOption is protected.
        QStyleOptionSlider option;
        option.initFrom(r.fader());
        option.orientation = Qt::Vertical;
        option.minimum = -120;
        option.maximum = 12;
        option.upsideDown = true; // a vertical slider's minimum is at the bottom
        option.sliderPosition = option.sliderValue = value;
        option.subControls = QStyle::SC_All;
        const QRect handle =
            r.fader()->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, r.fader());
        // The handle is 46 pixels high in a fader of 204, which leaves 158 pixels of travel for
        // 132 steps. Its lower edge is at 204 for -120, at about 75.9 for -13 and at 46 for 12.
        const float bottom = 204.0f - float(value + 120) * 158.0f / 132.0f;
        // QRect::bottom() is the last row inside the rectangle, hence the 1 added. One pixel of
        // tolerance covers the style's rounding.
        QVERIFY2(qAbs(float(handle.bottom() + 1) - bottom) <= 1.0f, qPrintable(QString::number(value)));
        QCOMPARE(handle.height(), 46);
        // Integer division gives 44, the x at which showModeDragOnFader takes hold of the handle.
        QCOMPARE((handle.left() + handle.right() + 1) / 2, (34 + 55) / 2);
    }
    QCOMPARE(r.button("polarityButton")->text(), QStringLiteral("\u00D8"));
    QCOMPARE(child<QCheckBox>(s, "preFaderCheckBox")->text(), QStringLiteral("inp. mtr. pre fader"));
    auto *tabs = child<QTabWidget>(s, "controlTabWidget");
    QCOMPARE(tabs->count(), 3);
    QCOMPARE(tabs->tabText(0), QStringLiteral("EQ"));
    QCOMPARE(tabs->currentIndex(), 0);
    QCOMPARE(r.meter("inputMeter")->size(), QSize(11, 230));
    QCOMPARE(r.delay()->width(), 501);
    QCOMPARE(r.delay()->singleStep(), 100);
    // The division is done in float and then widened. A quotient computed in double differs by
    // more than QCOMPARE tolerates for doubles.
    QCOMPARE(r.delay()->step(), double(1.0f / 96.0f));
}

// One fader step is half a dB, so the label is the position divided by two.
void TestChannelStrip::gainReadout_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("label");
    QTest::newRow("top") << 12 << "6.0 dB";
    QTest::newRow("bottom") << -120 << "-60.0 dB";
    QTest::newRow("half step") << -1 << "-0.5 dB";
    QTest::newRow("zero") << 0 << "0.0 dB";
}

void TestChannelStrip::gainReadout()
{
    QFETCH(int, position);
    QFETCH(QString, label);
    Rig r;
    r.open();
    r.fader()->setValue(position);
    QCOMPARE(r.text("gainLabel"), label);
}

// The fader takes twice the gain, cut toward zero: -10.3 gives -20.6, then -20. The label still
// shows the client's own -10.3, but the value sent is read back from the fader, -20 / 2 = -10.0.
// The delay loses its fraction in the same way, and 480 samples / 96 read as 5.00 ms.
void TestChannelStrip::openingSendsTruncatedValues()
{
    Rig r;
    r.c->syncGainValue(0, -10.3f);
    r.c->syncDelayValue(0, 480.5);
    r.c->syncMuteState(0, true);
    r.c->syncPolarityReversedState(0, true);
    QSignalSpy gain(r.c.get(), &client::localGainChanged);
    QSignalSpy delay(r.c.get(), &client::localDelayChanged);
    r.open();
    QCOMPARE(r.fader()->value(), -20);
    QCOMPARE(r.text("gainLabel"), QStringLiteral("-10.3 dB"));
    QVERIFY(r.button("muteButton")->isChecked());
    QVERIFY(r.button("polarityButton")->isChecked());
    QCOMPARE(r.delay()->value(), 480);
    QCOMPARE(r.text("unitsLabel"), QStringLiteral("5.00 milli seconds"));

    QTRY_COMPARE(gain.count(), 1);
    QCOMPARE(gain.at(0).at(0).toFloat(), -10.0f);
    // The gain has just gone out and the delay has not, because the delay waits longer before it
    // is sent. The longer timeout below allows for that.
    QCOMPARE(delay.count(), 0); // a second later
    QTRY_COMPARE_WITH_TIMEOUT(delay.count(), 1, 10000);
    QCOMPARE(delay.at(0).at(0).toDouble(), 480.0);
}

// With a fresh client the strip opens at the bottom of the fader and with the delay off. Nothing
// has to be rounded, so no send may be left waiting.
void TestChannelStrip::openingAtRestSendsNothing()
{
    Rig r;
    QSignalSpy gain(r.c.get(), &client::localGainChanged);
    QSignalSpy delay(r.c.get(), &client::localDelayChanged);
    r.open();
    QCOMPARE(r.text("gainLabel"), QStringLiteral("-60.0 dB"));
    QCOMPARE(r.button("delayPowerButton")->text(), QStringLiteral("disabled"));
    r.strip->done(0); // anything pending would go out now
    QCOMPARE(gain.count(), 0);
    QCOMPARE(delay.count(), 0);
}

// Ten quick changes end at -120 + 30 = -90, which is -45.0 dB. They must produce a single send
// that carries the last value; argument 0 of the signal is the gain and argument 1 the channel.
void TestChannelStrip::faderBurstSendsLastValue()
{
    Rig r;
    r.open();
    QSignalSpy gain(r.c.get(), &client::localGainChanged);
    for (int i = 1; i <= 10; ++i)
        r.fader()->setValue(-120 + 3 * i);
    QTRY_COMPARE(gain.count(), 1);
    QCOMPARE(gain.at(0).at(0).toFloat(), -45.0f);
    QCOMPARE(gain.at(0).at(1).toInt(), 0);
    QCOMPARE(r.c->getGain(0), -45.0f);
}

void TestChannelStrip::reportedGainRecordedNotSent()
{
    Rig r;
    r.open();
    QSignalSpy gain(r.c.get(), &client::localGainChanged);
    // Here the label and the client both get the gain of the fader position, -20 / 2 = -10.0,
    // unlike on opening, where the label keeps the exact -10.3.
    r.strip->syncGain(-10.3f, 0);
    QCOMPARE(r.fader()->value(), -20);
    QCOMPARE(r.text("gainLabel"), QStringLiteral("-10.0 dB"));
    QCOMPARE(r.c->getGain(0), -10.0f);
    // Other channels, and values that are no number, are not this strip's.
    r.strip->syncGain(3.0f, 1);
    r.strip->syncGain(qQNaN(), 0);
    r.strip->syncGain(std::numeric_limits<float>::infinity(), 0);
    QCOMPARE(r.fader()->value(), -20);
    // Far beyond the range: the end of the fader.
    r.strip->syncGain(1e30f, 0);
    QCOMPARE(r.fader()->value(), 12);
    // Would send anything the reports had left pending.
    r.strip->done(0);
    QCOMPARE(gain.count(), 0);
}

void TestChannelStrip::reportedGainAtSamePositionRecordsNothing()
{
    Rig r;
    r.open();
    r.c->syncGainValue(0, -5.0f); // changed underneath the strip
    QSignalSpy gain(r.c.get(), &client::localGainChanged);
    // -60.2 doubled is -120.4, cut to -120, where the fader already stands. The position does not
    // change, so the client keeps -5.0.
    r.strip->syncGain(-60.2f, 0); // the fader already stands at -120
    QCOMPARE(r.c->getGain(0), -5.0f);
    // The operator's next step is sent as usual.
    QTest::keyClick(r.fader(), Qt::Key_Up);
    QTRY_COMPARE(gain.count(), 1);
    QCOMPARE(gain.at(0).at(0).toFloat(), -59.5f);
}

void TestChannelStrip::showModeDragOnFader()
{
    Rig r;
    r.open();
    // With the fader at -120 the handle covers about y 158 to 204 and x 34 to 55. The presses at y
    // 180 therefore differ only in x: 20 is beside the handle and 44 is on it.
    r.strip->setShowMode(true);
    QVERIFY(r.strip->isShowMode());
    QSignalSpy gain(r.c.get(), &client::localGainChanged);
    QSlider *fader = r.fader();

    // Beside the handle, the wheel and the paging keys: nothing.
    sendMouse(fader, QEvent::MouseButtonPress, 20, 180);
    sendMouse(fader, QEvent::MouseMove, 20, 100);
    sendMouse(fader, QEvent::MouseButtonRelease, 20, 100);
    // An angle of 360 is three notches of an ordinary wheel, enough to move a fader that accepted
    // it.
    QWheelEvent wheel(QPointF(44, 180), fader->mapToGlobal(QPoint(44, 180)), QPoint(), QPoint(0, 360), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(fader, &wheel);
    QTest::keyClick(fader, Qt::Key_PageUp);
    QTest::keyClick(fader, Qt::Key_PageDown);
    QCOMPARE(fader->value(), -120);

    // On the handle: 20 moves up change nothing, the 21st one step.
    sendMouse(fader, QEvent::MouseButtonPress, 44, 180);
    for (int y = 179; y > 159; --y)
        sendMouse(fader, QEvent::MouseMove, 44, y);
    QCOMPARE(fader->value(), -120);
    // This move jumps from y 160 to 150 and still yields a single step, from -120 to -119, or half
    // a dB.
    sendMouse(fader, QEvent::MouseMove, 44, 150);
    sendMouse(fader, QEvent::MouseButtonRelease, 44, 150);
    QCOMPARE(fader->value(), -119);
    QTRY_COMPARE(gain.count(), 1);
    QCOMPARE(gain.at(0).at(0).toFloat(), -59.5f);

    // Back in setup mode a press on the groove pages the fader.
    r.strip->setShowMode(false);
    r.strip->show();
    QVERIFY(QTest::qWaitForWindowExposed(r.strip.get()));
    // The handle is near the bottom, so y 20 is on the groove above it and the slider pages up by
    // 5, from -119 to -114. The release follows at once, before the slider's auto-repeat could add
    // another page.
    sendMouse(fader, QEvent::MouseButtonPress, 44, 20);
    sendMouse(fader, QEvent::MouseButtonRelease, 44, 20);
    QCOMPARE(fader->value(), -114);
}

void TestChannelStrip::pendingSendsGoOutWhenStripCloses()
{
    Rig r;
    r.open();
    QSignalSpy gain(r.c.get(), &client::localGainChanged);
    QSignalSpy delay(r.c.get(), &client::localDelayChanged);
    r.delay()->setValue(4800);
    r.fader()->setValue(-30);
    // Finishing must not wait for the timers: both counts are checked right after the call,
    // without running the event loop.
    r.strip->done(0);
    QCOMPARE(delay.count(), 1);
    QCOMPARE(delay.at(0).at(0).toDouble(), 4800.0);
    QCOMPARE(gain.count(), 1);
    QCOMPARE(gain.at(0).at(0).toFloat(), -15.0f);

    // Destroyed without finishing (its channels were removed): the same.
    r.fader()->setValue(-20);
    // The destructor has to send the new fader value itself, -20 / 2 = -10.0. The delay already
    // went out with done(0) and must not be sent a second time.
    r.strip.reset();
    QCOMPARE(gain.count(), 2);
    QCOMPARE(r.c->getGain(0), -10.0f);
    QCOMPARE(delay.count(), 1);
}

// Two sends are pending when their client disappears. getClient must then return null, and neither
// finishing nor destroying the strip may reach for the deleted client; apart from the null check,
// the test passes by running to its end.
void TestChannelStrip::clientGoneFirst()
{
    Rig r;
    r.open();
    r.fader()->setValue(-30);
    r.delay()->setValue(100);
    r.c.reset();
    QCOMPARE(r.strip->getClient(), nullptr);
    r.strip->done(0);
    r.strip.reset();
}

void TestChannelStrip::muteAndPolarity()
{
    Rig r;
    // Sets a known start, so that the first click means mute.
    r.c->syncMuteState(0, false);
    r.open();
    QSignalSpy mute(r.c.get(), &client::localMuteChanged);
    QSignalSpy polarity(r.c.get(), &client::localPolarityChanged);

    r.button("muteButton")->click();
    QVERIFY(r.c->getMuteState(0));
    QVERIFY(r.button("muteButton")->isChecked());
    r.button("polarityButton")->click();
    QVERIFY(r.c->getPolarityReversedState(0));
    QVERIFY(r.button("polarityButton")->isChecked());
    QCOMPARE(mute.count(), 1);
    QCOMPARE(polarity.count(), 1);

    // Reports: recorded and shown, not sent; other channels ignored.
    r.strip->syncMuteState(false, 0);
    r.strip->syncPolarityState(false, 0);
    // Channel 3 is not the strip's, so the button has to stay as the report for channel 0 left it.
    r.strip->syncMuteState(true, 3);
    QVERIFY(!r.c->getMuteState(0));
    QVERIFY(!r.button("muteButton")->isChecked());
    QVERIFY(!r.c->getPolarityReversedState(0));
    QVERIFY(!r.button("polarityButton")->isChecked());
    QCOMPARE(mute.count(), 1);
    QCOMPARE(polarity.count(), 1);

    // A click toggles the client's value, not the button's.
    r.c->syncMuteState(0, true);
    r.button("muteButton")->click();
    QVERIFY(!r.c->getMuteState(0));
    QVERIFY(!r.button("muteButton")->isChecked());
}

// A level of 1.0 counts as 60, and 0.1, which is 20 dB less, as 40; the first update shows 0.9 of
// that. 36 of 55 on 230 rows is 150.5, cut to 150. In the same way 54 gives 225 and the lowest
// shown value, 1, gives 4.
void TestChannelStrip::meterUnits_data()
{
    QTest::addColumn<float>("level");
    QTest::addColumn<int>("pixels"); // lit rows of 230 on the 0..55 scale

    // 0.9 x d, on top of a display value of 0.
    QTest::newRow("full") << 1.0f << 225;        // 54, limited to maximum - 1
    QTest::newRow("-20 dB") << 0.1f << 150;      // 36
    QTest::newRow("silence") << 0.0f << 4;       // -108, raised to minimum + 1
    // Negative, NaN and infinite levels all read as silence, so infinity does not light the meter.
    QTest::newRow("negative") << -0.5f << 4;
    QTest::newRow("nan") << float(qQNaN()) << 4;
    QTest::newRow("infinite") << std::numeric_limits<float>::infinity() << 4;
}

void TestChannelStrip::meterUnits()
{
    QFETCH(float, level);
    QFETCH(int, pixels);
    Rig r;
    r.open();
    // Only the first message after opening starts from a display value of 0, which the expected
    // pixels rely on.
    r.feedMeters(level, level);
    QCOMPARE(r.meter("outputMeter")->levelPixels(), pixels);
    QCOMPARE(r.meter("inputMeter")->levelPixels(), pixels);
}

void TestChannelStrip::brokenLevelRecovers()
{
    Rig r;
    r.open();
    r.feedMeters(qQNaN(), -1.0f);
    r.feedMeters(1.0f, 1.0f);
    // 0.9 x 60 + 0.1 x (-108) = 43.2: the display value did not stay broken.
    QCOMPARE(r.meter("outputMeter")->levelPixels(), 180);
    QCOMPARE(r.meter("inputMeter")->levelPixels(), 180);
}

void TestChannelStrip::preFaderInputHoldsAfterFaderDrop()
{
    Rig r;
    r.open();
    // Position 0 is 0 dB, so taking the fader's gain out leaves the input level as it was fed.
    r.fader()->setValue(0);
    child<QCheckBox>(r.strip.get(), "preFaderCheckBox")->click();
    QVERIFY(r.meter("inputMeter")->getPostFader());
    Meter *in = r.meter("inputMeter");

    // The first four updates after the mark hold; then the input follows,
    // with the fader's gain taken out (0 dB here).
    for (int i = 0; i < 4; ++i)
        r.feedMeters(0.1f, 0.1f);
    QCOMPARE(in->levelPixels(), 4);
    r.feedMeters(0.1f, 0.1f);
    // 150 rows is a first smoothing step from 0 to 36. Had the four held updates been smoothed in,
    // the value would be close to 40 and light 167 rows, so a held update must leave the display
    // value alone too.
    QCOMPARE(in->levelPixels(), 150);

    // One step down: five updates hold the shown value, the sixth follows.
    r.fader()->setValue(-1);
    for (int i = 0; i < 5; ++i) {
        r.feedMeters(1.0f, 1.0f);
        // Checked after each update, so that a short jump during the hold is caught as well.
        QCOMPARE(in->levelPixels(), 150);
    }
    r.feedMeters(1.0f, 1.0f);
    QVERIFY(in->levelPixels() > 150);
    QCOMPARE(r.meter("outputMeter")->levelPixels(), 225);
}

void TestChannelStrip::meterStandbyAndAddress()
{
    Rig r;
    r.open();
    r.strip->setWindowTitle(QStringLiteral("23 \"amp\" ch1 \"a\" preset: EMPTY online"));
    r.feedMeters(1.0f, 1.0f);
    r.strip->standbyChanged(true);
    QVERIFY(!r.meter("inputMeter")->isActive());
    QVERIFY(!r.meter("outputMeter")->isActive());
    r.strip->standbyChanged(false);
    // Standby has ended by now, so it is the offline state alone that turns the meter off here.
    r.strip->onlineStatusChanged(false);
    QVERIFY(!r.meter("outputMeter")->isActive());
    r.strip->onlineStatusChanged(true);
    QVERIFY(r.meter("outputMeter")->isActive());
    // The smoothed output starts over from 0.
    r.feedMeters(0.1f, 0.1f);
    // From the earlier 54 the next value would be 36 + 5.4 = 41.4, or 173 rows. 150 shows that the
    // old display value was dropped.
    QCOMPARE(r.meter("outputMeter")->levelPixels(), 150);
    r.strip->ipAddChanged(QStringLiteral("192.168.1.40"));
    // A new address empties the meter at once, before any message arrives. The feed after it
    // starts from 0 again and gives 150; going on from 36 would give 39.6, or 165 rows.
    QCOMPARE(r.meter("outputMeter")->levelPixels(), 4);
    r.feedMeters(0.1f, 0.1f);
    QCOMPARE(r.meter("outputMeter")->levelPixels(), 150);
}

// The readout is the sample count times the unit's factor, to two decimals: 9600 / 96 = 100.00 ms,
// 9600 x 0.0030487804 = 29.27 m, 9600 x 0.01 = 96.00 ft. 32767 is the top of the slider.
void TestChannelStrip::delayReadout_data()
{
    QTest::addColumn<int>("unit");
    QTest::addColumn<int>("samples");
    QTest::addColumn<QString>("readout");

    QTest::newRow("9600 ms") << 0 << 9600 << "100.00 milli seconds";
    QTest::newRow("9600 m") << 1 << 9600 << "29.27 meter";
    QTest::newRow("9600 ft") << 2 << 9600 << "96.00 feet";
    QTest::newRow("480 ms") << 0 << 480 << "5.00 milli seconds";
    QTest::newRow("480 m") << 1 << 480 << "1.46 meter";
    QTest::newRow("480 ft") << 2 << 480 << "4.80 feet";
    QTest::newRow("max ms") << 0 << 32767 << "341.32 milli seconds";
}

void TestChannelStrip::delayReadout()
{
    QFETCH(int, unit);
    QFETCH(int, samples);
    QFETCH(QString, readout);
    Rig r;
    r.open();
    r.delay()->setValue(samples);
    r.chooseUnit(unit);
    QCOMPARE(r.text("unitsLabel"), readout);
    const float factors[] = {1.0f / 96.0f, 0.0030487804f, 0.01f};
    QCOMPARE(r.delay()->step(), double(factors[unit]));
    // The same the other way round: unit first, then the delay.
    r.chooseUnit(unit);
    // Setting a slider to the value it already has emits nothing, so it goes to 0 first to make
    // the next line a real change.
    r.delay()->setValue(0);
    r.delay()->setValue(samples);
    QCOMPARE(r.text("unitsLabel"), readout);
}

// The step of 100 holds only until a unit or a mode is chosen; after that coarse is 50. A fine
// step is about a hundredth of the chosen unit: one sample is 0.0104 ms or 0.01 ft, and three
// samples are 0.009 m.
void TestChannelStrip::stepModes_data()
{
    QTest::addColumn<int>("unit");   // -1: none chosen
    QTest::addColumn<int>("mode");   // -1: never changed
    QTest::addColumn<int>("step");

    QTest::newRow("at start") << -1 << -1 << 100;
    QTest::newRow("ms, coarse") << 0 << -1 << 50;
    QTest::newRow("fine ms") << 0 << 1 << 1;
    QTest::newRow("fine meter") << 1 << 1 << 3;
    QTest::newRow("fine feet") << 2 << 1 << 1;
    QTest::newRow("fine, back to coarse") << -1 << 1 << 50; // toggled below
}

void TestChannelStrip::stepModes()
{
    QFETCH(int, unit);
    QFETCH(int, mode);
    QFETCH(int, step);
    Rig r;
    // The arrows are disabled while the delay is off, and the clicks below would do nothing.
    r.c->setDelayPower(0, true);
    r.open();
    r.strip->show();
    QVERIFY(QTest::qWaitForWindowExposed(r.strip.get()));
    if (unit >= 0)
        r.chooseUnit(unit);
    if (mode >= 0)
        r.combo("stepModeComboBox")->setCurrentIndex(mode);
    // Coarse is already selected at the start and selecting it again would signal no change, so
    // this row goes to fine first and then back.
    if (QByteArray(QTest::currentDataTag()).contains("back to coarse"))
        r.combo("stepModeComboBox")->setCurrentIndex(0);
    QCOMPARE(r.delay()->singleStep(), step);
    // A change of mode hands the focus to the delay slider.
    if (mode >= 0)
        QCOMPARE(r.strip->focusWidget(), r.delay());

    // Far enough from both ends that no step is cut short. One click up and two down leave the
    // value one step below 1000.
    r.delay()->setValue(1000);
    QTest::mouseClick(r.button("delayUpButton"), Qt::LeftButton);
    QCOMPARE(r.delay()->value(), 1000 + step);
    QTest::mouseClick(r.button("delayDownButton"), Qt::LeftButton);
    QTest::mouseClick(r.button("delayDownButton"), Qt::LeftButton);
    QCOMPARE(r.delay()->value(), 1000 - step);
}

void TestChannelStrip::arrowsStopAtEnds()
{
    Rig r;
    r.c->setDelayPower(0, true);
    r.open();
    QSignalSpy delay(r.c.get(), &client::localDelayChanged);
    // The arrows act on pressed, so the signal alone is enough. 0 - 100 is held at 0, and since
    // the value does not change, nothing becomes pending.
    emit r.button("delayDownButton")->pressed();
    QCOMPARE(r.delay()->value(), 0);
    r.strip->done(0);
    QCOMPARE(delay.count(), 0);

    r.delay()->setValue(32700);
    emit r.button("delayUpButton")->pressed();
    // 32700 + 100 would be 32800, so the step stops at the top. The two changes are then sent as
    // one, with the last value.
    QCOMPARE(r.delay()->value(), 32767);
    r.strip->done(0);
    QCOMPARE(delay.count(), 1);
    QCOMPARE(delay.at(0).at(0).toDouble(), 32767.0);
}

void TestChannelStrip::delayPowerByOperator()
{
    Rig r;
    r.c->setDelayPower(0, true);
    r.open();
    QPushButton *power = r.button("delayPowerButton");
    // A checked button means that the delay is off, so an active delay shows it unchecked.
    QCOMPARE(power->text(), QStringLiteral("active"));
    QVERIFY(!power->isChecked());
    QVERIFY(r.delay()->isEnabled() && r.button("delayUpButton")->isEnabled());
    QVERIFY(!r.button("delayUpButton")->isCheckable());

    power->click();
    QCOMPARE(power->text(), QStringLiteral("bypassed"));
    QVERIFY(power->isChecked());
    QVERIFY(!r.c->getDelayPowerState(0));
    QVERIFY(!r.delay()->isEnabled());
    // Turning the delay off also makes the arrows checkable and checks them; turning it on again
    // has to undo both.
    for (const char *arrow : {"delayUpButton", "delayDownButton"}) {
        QVERIFY(!r.button(arrow)->isEnabled());
        QVERIFY(r.button(arrow)->isCheckable() && r.button(arrow)->isChecked());
    }

    // Reopened, the same off state reads "disabled".
    r.open();
    QCOMPARE(r.button("delayPowerButton")->text(), QStringLiteral("disabled"));
    QVERIFY(!r.button("delayDownButton")->isEnabled());

    r.button("delayPowerButton")->click();
    QCOMPARE(r.button("delayPowerButton")->text(), QStringLiteral("active"));
    QVERIFY(r.c->getDelayPowerState(0));
    QVERIFY(r.delay()->isEnabled());
    QVERIFY(r.button("delayUpButton")->isEnabled() && !r.button("delayUpButton")->isCheckable());
}

// A reported off state changes less than an operator's click: the text, the button and the slider
// follow, but the client keeps its value and the arrows stay enabled.
void TestChannelStrip::reportedDelayOffKeepsArrows()
{
    Rig r;
    r.c->setDelayPower(0, true);
    r.open();
    r.strip->syncDelayPower(false, 0);
    QCOMPARE(r.button("delayPowerButton")->text(), QStringLiteral("bypassed"));
    QVERIFY(r.button("delayPowerButton")->isChecked());
    QVERIFY(!r.delay()->isEnabled());
    QVERIFY(r.c->getDelayPowerState(0)); // the client is not called
    QVERIFY(r.button("delayUpButton")->isEnabled());

    QSignalSpy delay(r.c.get(), &client::localDelayChanged);
    emit r.button("delayUpButton")->pressed();
    // A disabled slider still accepts values set by the program, so the arrow moves it from 0 to
    // 100 and the change is sent as usual.
    QCOMPARE(r.delay()->value(), 100);
    QTRY_COMPARE_WITH_TIMEOUT(delay.count(), 1, 10000);

    r.strip->syncDelayPower(true, 0);
    QCOMPARE(r.button("delayPowerButton")->text(), QStringLiteral("active"));
    QVERIFY(r.delay()->isEnabled());
}

void TestChannelStrip::reportedDelayRecordedNotSent()
{
    Rig r;
    r.open();
    QSignalSpy delay(r.c.get(), &client::localDelayChanged);
    r.strip->syncDelay(9600.7, 0);
    // The fraction is cut off, and the client records the slider's whole number instead of the
    // reported 9600.7.
    QCOMPARE(r.delay()->value(), 9600);
    QCOMPARE(r.c->getDelayValue(0), 9600.0);
    QCOMPARE(r.text("unitsLabel"), QStringLiteral("100.00 milli seconds"));
    r.strip->syncDelay(100.0, 2);
    r.strip->syncDelay(qQNaN(), 0);
    // Far below the range, so it ends at 0, while the NaN before it is ignored.
    r.strip->syncDelay(-1e300, 0);
    QCOMPARE(r.delay()->value(), 0);
    r.strip->done(0);
    QCOMPARE(delay.count(), 0);
}

// The button is the inverse of the client's value: enabled shows "bypass" unchecked, disabled
// shows "bypassed" checked. syncBypassEqState takes the enabled state too, so true means that the
// EQ is not bypassed.
void TestChannelStrip::eqBypass()
{
    Rig r;
    r.c->syncEqEnable(0, true);
    r.open();
    QPushButton *bypass = r.button("bypassEqButton");
    QCOMPARE(bypass->text(), QStringLiteral("bypass"));
    QVERIFY(!bypass->isChecked());
    bypass->click();
    QVERIFY(!r.c->getEqEnable(0));
    QCOMPARE(bypass->text(), QStringLiteral("bypassed"));
    QVERIFY(bypass->isChecked());

    QSignalSpy eq(r.c.get(), &client::localUserEqChanged);
    r.strip->syncBypassEqState(true, 0);
    QVERIFY(r.c->getEqEnable(0));
    QCOMPARE(bypass->text(), QStringLiteral("bypass"));
    r.strip->syncBypassEqState(false, 1);
    QCOMPARE(bypass->text(), QStringLiteral("bypass"));
    QCOMPARE(eq.count(), 0);
}

void TestChannelStrip::eqReport_sendsNothing()
{
    Rig r;
    r.open();
    QSignalSpy eq(r.c.get(), &client::localUserEqChanged);
    // The record is changed in place and the strip is told afterwards. The spy already exists, so
    // anything the strip sent while taking over the report would be counted.
    r.c->getUserEq(0, 2)->setMuted(true);
    r.strip->syncEqParams(0, 2);
    r.strip->syncEqParams(1, 2);
    QCOMPARE(eq.count(), 0);
}

void TestChannelStrip::resetEq_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("reset");
    QTest::newRow("ok") << int(QMessageBox::Ok) << true;
    QTest::newRow("cancel") << int(QMessageBox::Cancel) << false;
}

void TestChannelStrip::resetEq()
{
    QFETCH(int, answer);
    QFETCH(bool, reset);
    Rig r;
    for (int band = 0; band < client::kBands; ++band) {
        // Type 0 and muted differ from the state after a reset, type 2 and not muted, so each band
        // shows whether it was reset.
        r.c->getUserEq(0, band)->setType(0);
        r.c->getUserEq(0, band)->setMuted(true);
    }
    r.open();
    PromptRecorder prompts;
    // The answer has to be queued before the click, because the question is asked while the click
    // is being handled.
    prompts.queueAnswer(QMessageBox::StandardButton(answer));
    QSignalSpy eq(r.c.get(), &client::localUserEqChanged);
    r.button("resetEqButton")->click();

    QCOMPARE(prompts.count(), 1);
    const prompt::Request &box = prompts.requests().first();
    QCOMPARE(box.text, QStringLiteral("Are you sure you want to reset all EQ settings?"));
    QCOMPARE(box.parent, r.strip.get());
    QCOMPARE(box.buttons, QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(box.defaultButton, QMessageBox::Cancel);

    // Argument 1 is the band. A set counts each band once, however many signals the reset emits
    // for it.
    QSet<int> bands;
    for (const QList<QVariant> &call : eq)
        bands << call.at(1).toInt();
    QCOMPARE(bands.size(), reset ? client::kBands : 0);
    for (int band = 0; band < client::kBands; ++band) {
        QCOMPARE(r.c->getUserEq(0, band)->getType(), reset ? 2 : 0);
        QCOMPARE(r.c->getUserEq(0, band)->isMuted(), !reset);
    }
}

void TestChannelStrip::firPage()
{
    Rig r;
    // Stored before the strip opens, so the page has to pick the coefficients up from the client
    // when the channel is set.
    r.c->syncFirCoeffs(9, {0.5f, 0.25f}, QStringLiteral("horn.txt"));
    r.open(9);
    auto *page = r.strip->findChild<firController *>();
    QVERIFY(page);
    QCOMPARE(page->getCoeffs(), (QList<float>{0.5f, 0.25f}));

    // Reports carry the channel in the key's top bits (channel 9 sets the sign bit).
    emit r.c->channelFirCoeffsChanged({1.0f, 0.0f}, QStringLiteral("other"), channelKeyInt(1, 23));
    QCOMPARE(page->getCoeffs(), (QList<float>{0.5f, 0.25f}));
    // 9 is 1001 in binary, so reading the channel back with a signed shift would give -7 and the
    // report would be missed.
    emit r.c->channelFirCoeffsChanged({1.0f, 0.0f}, QStringLiteral("flat"), channelKeyInt(9, 23));
    QCOMPARE(page->getCoeffs(), (QList<float>{1.0f, 0.0f}));
    QCOMPARE(r.c->getFirCoeffsName(9), QStringLiteral("horn.txt")); // not sent back

    QSignalSpy fir(r.c.get(), &client::localFirFilterChanged);
    // A filter loaded on the page goes the other way: it is stored in the client under its name
    // and announced once.
    emit page->coeffsLoaded({0.1f, 0.2f, 0.3f, 0.4f}, QStringLiteral("sub.txt"));
    QCOMPARE(fir.count(), 1);
    QCOMPARE(r.c->getFirCoeffs(9), (QList<float>{0.1f, 0.2f, 0.3f, 0.4f}));
    QCOMPARE(r.c->getFirCoeffsName(9), QStringLiteral("sub.txt"));
}

// Only the last word of the title may change with the online state, since the quoted names can
// contain "online" or "offline" themselves. A new address replaces the leading number with its
// last part, here 40 for 23.
void TestChannelStrip::titleWords()
{
    Rig r;
    r.open();
    r.strip->setWindowTitle(QStringLiteral("23 \"online amp\" ch1 \"offline\" preset: EMPTY offline"));
    r.strip->onlineStatusChanged(true);
    QCOMPARE(r.strip->windowTitle(), QStringLiteral("23 \"online amp\" ch1 \"offline\" preset: EMPTY online"));
    r.strip->ipAddChanged(QStringLiteral("192.168.1.40"));
    QCOMPARE(r.strip->windowTitle(), QStringLiteral("40 \"online amp\" ch1 \"offline\" preset: EMPTY online"));
    r.strip->onlineStatusChanged(false);
    QCOMPARE(r.strip->windowTitle(), QStringLiteral("40 \"online amp\" ch1 \"offline\" preset: EMPTY offline"));
}

// Creates the QApplication that the widgets need. The moc output is included after it because the
// Q_OBJECT class is declared in this source and not in a header.
QTEST_MAIN(TestChannelStrip)
#include "tst_channel_strip.moc"
