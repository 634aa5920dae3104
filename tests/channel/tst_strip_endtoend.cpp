// A channel strip opened by the main window for a simulated amplifier: the
// operator's actions arrive as the exact commands, bursts and delays are
// debounced, a pending delay still arrives when the strip closes, and the
// amplifier's own changes move the strip without being sent back.

#include "devices/support_channelrig.h"

#include "channel/delayslider.h"
#include "channel/torvanelchannelstrip.h"
#include "devices/stripwindows.h"
#include "link/frame.h"
#include "sim/protocol.h"
#include "support/netns.h"
#include "support/promptrecorder.h"

#include <QtWidgets/QSlider>

using namespace rig;

namespace {

constexpr int kId = 41;
constexpr int kChannel = 1;

// The argument bytes of a command as the client writes them.
template <typename... Args>
QByteArray argsOf(qint32 code, Args... args)
{
    wire::FrameBuilder f(code);
    (f << ... << args);
    return f.frame().mid(6); // after the size field and the code
}

} // namespace

class TestStripEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void switchesArriveAsCommands();
    void delayArrivesOnceAndOnClose();
    void faderBurstIsOneCommand();
    void reportDoesNotReplacePendingChange_data();
    void reportDoesNotReplacePendingChange();
    void amplifierChangesMoveStripSilently();

private:
    // Clicks mute and waits for its command: every command sent before has
    // arrived by then.
    void barrier();

    // A box (a preset library download that failed, on a slow run) is
    // answered instead of waiting for a click that never comes.
    PromptRecorder prompts;
    std::shared_ptr<SimAmp> amp;
    WindowPtr w;
    client *c = nullptr;
    torvanelChannelStrip *strip = nullptr;
};

void TestStripEndToEnd::initTestCase()
{
    initEnvironment();
    QVERIFY(writeEmptyPreset());
}

void TestStripEndToEnd::init()
{
    REQUIRE_PRIVATE_NETNS();
    amp = startAmp(kId);
    QVERIFY(amp);
    w.reset(new MainWindow);
    c = addDevice(*w, kId);
    QVERIFY(c);
    QVERIFY(waitSynced(c));
    w->openChannelStrip(c, kChannel);
    const QList<torvanelChannelStrip *> open = stripwindows::openStrips(w.get());
    QCOMPARE(open.size(), 1);
    strip = open.first();
    QCOMPARE(strip->getChannel(), kChannel);
    // Opening moved the fader off -60 dB: its gain goes out once more.
    QTRY_COMPARE(amp->countReceived(simproto::Cmd::Gain), 1);
    QCOMPARE(amp->receivedWithCode(simproto::Cmd::Gain).first().args,
             argsOf(simproto::Cmd::Gain, qint32(kChannel), 0.0f));
    amp->clearReceived();
}

void TestStripEndToEnd::cleanup()
{
    w.reset();
    amp.reset();
    c = nullptr;
    strip = nullptr;
}

void TestStripEndToEnd::barrier()
{
    const int before = amp->countReceived(simproto::Cmd::Mute);
    strip->findChild<QPushButton *>(QStringLiteral("muteButton"))->click();
    QTRY_COMPARE(amp->countReceived(simproto::Cmd::Mute), before + 1);
}

void TestStripEndToEnd::switchesArriveAsCommands()
{
    const bool muted = c->getMuteState(kChannel);
    strip->findChild<QPushButton *>(QStringLiteral("muteButton"))->click();
    QTRY_COMPARE(amp->countReceived(simproto::Cmd::Mute), 1);
    QCOMPARE(amp->receivedWithCode(simproto::Cmd::Mute).first().args,
             argsOf(simproto::Cmd::Mute, qint32(kChannel), !muted));
    QTRY_COMPARE(amp->state().channels.at(kChannel).mute, !muted);

    strip->findChild<QPushButton *>(QStringLiteral("polarityButton"))->click();
    QTRY_COMPARE(amp->countReceived(simproto::Cmd::Polarity), 1);
    QCOMPARE(amp->receivedWithCode(simproto::Cmd::Polarity).first().args,
             argsOf(simproto::Cmd::Polarity, qint32(kChannel), c->getPolarityReversedState(kChannel)));

    auto *power = strip->findChild<QPushButton *>(QStringLiteral("delayPowerButton"));
    const bool wasOn = !power->isChecked();
    power->click();
    QTRY_COMPARE(amp->countReceived(simproto::Cmd::DelayPower), 1);
    QCOMPARE(amp->receivedWithCode(simproto::Cmd::DelayPower).first().args,
             argsOf(simproto::Cmd::DelayPower, qint32(kChannel), !wasOn));
    power->click();
    QTRY_COMPARE(amp->countReceived(simproto::Cmd::DelayPower), 2);
    QCOMPARE(amp->receivedWithCode(simproto::Cmd::DelayPower).last().args,
             argsOf(simproto::Cmd::DelayPower, qint32(kChannel), wasOn));
}

void TestStripEndToEnd::delayArrivesOnceAndOnClose()
{
    auto *slider = strip->findChild<delaySlider *>(QStringLiteral("delayUnitSlider"));
    const QByteArray at4800 = argsOf(simproto::Cmd::Delay, qint32(kChannel), 4800.0);
    const QByteArray at9600 = argsOf(simproto::Cmd::Delay, qint32(kChannel), 9600.0);
    const auto lastDelay = [this] {
        const auto frames = amp->receivedWithCode(simproto::Cmd::Delay);
        return frames.isEmpty() ? QByteArray() : frames.last().args;
    };
    for (int v = 100; v <= 4800; v += 100)
        slider->setValue(v);
    QTRY_COMPARE_WITH_TIMEOUT(lastDelay(), at4800, 10000);

    // Closed 100 ms after the next change: it arrives all the same.
    slider->setValue(9600);
    QTest::qWait(100);
    strip->close();
    QTRY_COMPARE(lastDelay(), at9600);
    // Only the burst's last value went out, never one on the way. (On a
    // loaded machine a status report that crossed the send can make the
    // program push the same value once more.)
    int burstFrames = 0;
    for (const auto &frame : amp->receivedWithCode(simproto::Cmd::Delay)) {
        QVERIFY(frame.args == at4800 || frame.args == at9600);
        burstFrames += frame.args == at4800 ? 1 : 0;
    }
    QVERIFY(burstFrames >= 1);
    QCOMPARE(c->getDelayValue(kChannel), 9600.0);
    QVERIFY(stripwindows::openStrips(w.get()).isEmpty());
}

void TestStripEndToEnd::faderBurstIsOneCommand()
{
    // Steps with no event loop between them are a burst inside the 5 ms
    // pause whatever the load: only its last value may go out. A second
    // burst after the first has gone out sends again.
    auto *fader = strip->findChild<QSlider *>(QStringLiteral("verticalSlider"));
    const auto gains = [this] {
        QList<QByteArray> args;
        for (const SimAmp::Received &frame : amp->receivedWithCode(simproto::Cmd::Gain))
            args << frame.args;
        return args;
    };
    const QByteArray first = argsOf(simproto::Cmd::Gain, qint32(kChannel), -45.0f);
    const QByteArray second = argsOf(simproto::Cmd::Gain, qint32(kChannel), -40.0f);
    for (int position = -99; position <= -90; ++position)
        fader->setValue(position);
    QTRY_VERIFY(!gains().isEmpty());
    barrier();
    // (A report that crossed the send may make the program push the same
    // value once more: the values are what the burst promises.)
    const QList<QByteArray> afterFirst = gains();
    QCOMPARE(afterFirst.count(first), afterFirst.size());

    for (int position = -89; position <= -80; ++position)
        fader->setValue(position);
    QTRY_VERIFY(gains().size() > afterFirst.size());
    barrier();
    const QList<QByteArray> afterSecond = gains().mid(afterFirst.size());
    QCOMPARE(afterSecond.count(second), afterSecond.size());
}

void TestStripEndToEnd::reportDoesNotReplacePendingChange_data()
{
    QTest::addColumn<bool>("gain");
    QTest::addColumn<int>("position"); // the slider's
    QTest::addColumn<double>("reported");
    QTest::newRow("gain") << true << -90 << -47.0;
    QTest::newRow("delay") << false << 4800 << 2400.0;
}

void TestStripEndToEnd::reportDoesNotReplacePendingChange()
{
    // A report that crosses a change still waiting for its send (the
    // amplifier's answer to an earlier send, say): the send carries the
    // operator's value, not the report's.
    QFETCH(bool, gain);
    QFETCH(int, position);
    QFETCH(double, reported);
    const qint32 code = gain ? simproto::Cmd::Gain : simproto::Cmd::Delay;
    const QByteArray meant = gain ? argsOf(code, qint32(kChannel), float(position) * 0.5f)
                                  : argsOf(code, qint32(kChannel), double(position));
    const QByteArray stale = gain ? argsOf(code, qint32(kChannel), float(reported))
                                  : argsOf(code, qint32(kChannel), reported);
    auto *slider = strip->findChild<QSlider *>(gain ? QStringLiteral("verticalSlider")
                                                    : QStringLiteral("delayUnitSlider"));
    QVERIFY(slider);
    slider->setValue(position);
    // Handed on as the client hands on a report, before the send is due.
    if (gain)
        emit c->gainChanged(float(reported), kChannel);
    else
        emit c->delayChanged(reported, kChannel);
    const auto last = [&] {
        const auto frames = amp->receivedWithCode(code);
        return frames.isEmpty() ? QByteArray() : frames.last().args;
    };
    QTRY_COMPARE(last(), meant);
    barrier();
    QCOMPARE(last(), meant);
    for (const auto &frame : amp->receivedWithCode(code))
        QVERIFY(frame.args != stale);
    // The amplifier's answers to the sends come in order: the last is this.
    QTRY_COMPARE(slider->value(), position);
}

void TestStripEndToEnd::amplifierChangesMoveStripSilently()
{
    auto *fader = strip->findChild<QSlider *>(QStringLiteral("verticalSlider"));
    amp->setGainOnAmp(kChannel, -10.3f);
    QTRY_COMPARE(fader->value(), -20);
    QCOMPARE(c->getGain(kChannel), -10.0f);

    amp->setMuteOnAmp(kChannel, true);
    auto *mute = strip->findChild<QPushButton *>(QStringLiteral("muteButton"));
    QTRY_VERIFY(mute->isChecked());
    QVERIFY(c->getMuteState(kChannel));

    // Another channel's report leaves this strip alone.
    QSignalSpy reports(c, &client::gainChanged);
    amp->setGainOnAmp(0, 3.0f);
    QTRY_COMPARE(reports.count(), 1);
    barrier();
    QCOMPARE(fader->value(), -20);
    QCOMPARE(amp->countReceived(simproto::Cmd::Gain), 0);
    QCOMPARE(amp->countReceived(simproto::Cmd::Mute), 1); // the barrier's own
}

QTEST_MAIN(TestStripEndToEnd)
#include "tst_strip_endtoend.moc"
