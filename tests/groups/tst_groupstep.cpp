// A group step in the main window over three simulated amplifiers: every
// member channel, wherever it sits in the tree, gets exactly one frame with
// its own gain moved by the step, channels outside the group get none, the
// amplifiers' reports of the new gains send nothing back, and an amplifier
// that has gone away does not keep the others from their frames.

#include "support_grouprig.h"

#include "../link/support_clientprobe.h"
#include "groups/groupchannel.h"
#include "sim/protocol.h"
#include "support/netns.h"
#include "support/promptrecorder.h"

#include <QtCore/QMap>
#include <QtCore/QSet>

#include <functional>

using namespace grouprig;

namespace {

constexpr int kWaitMs = 8000;
constexpr int kAmps[] = {71, 72, 73};

using Member = QPair<int, int>; ///< amplifier id, channel

float startGain(int id, int ch)
{
    return -20.0f - float(id % 10) + float(ch);
}

// Frames with the code per (amplifier, channel), with their values.
QMap<Member, QList<QByteArray>> framesByChannel(const QMap<int, SimAmp *> &amps, qint32 code)
{
    QMap<Member, QList<QByteArray>> out;
    for (auto it = amps.cbegin(); it != amps.cend(); ++it) {
        for (const SimAmp::Received &r : it.value()->receivedWithCode(code)) {
            wire::ArgReader in(r.args);
            const int ch = in.readInt();
            out[{it.key(), ch}] << r.args;
        }
    }
    return out;
}

float gainOf(const QByteArray &args)
{
    wire::ArgReader in(args);
    in.readInt();
    return in.readFloat();
}

bool muteOf(const QByteArray &args)
{
    wire::ArgReader in(args);
    in.readInt();
    return in.readBool();
}

// Counts a client signal over several clients and notes whether a condition
// held when the first of them came: when the first view hears of a group
// change, every member's frame must have left already, so the views that
// follow one amplifier hold back no other.
struct FirstAnnouncement
{
    template <typename Signal>
    FirstAnnouncement(const QList<client *> &clients, Signal signal, std::function<bool()> condition)
    {
        for (client *c : clients) {
            watches << QObject::connect(c, signal, c, [this, condition] {
                if (count++ == 0)
                    allOut = condition();
            });
        }
    }
    ~FirstAnnouncement()
    {
        for (const QMetaObject::Connection &watch : qAsConst(watches))
            QObject::disconnect(watch);
    }
    int count = 0;
    bool allOut = false;
    QList<QMetaObject::Connection> watches;
};

} // namespace

class TestGroupStep : public QObject
{
    Q_OBJECT

    std::unique_ptr<PromptRecorder> prompts;
    std::vector<std::unique_ptr<SimAmp>> amps;
    QMap<int, SimAmp *> byId;
    QMap<int, client *> clients;
    WindowPtr w;
    groupController *top = nullptr;
    QSet<Member> members;

    // Written by the unchecked path and awaited: everything the client
    // wrote before has then arrived.
    bool barrier(int id)
    {
        static qint32 marker = 1000;
        const qint32 code = ++marker;
        ClientProbe::writeD0(*clients.value(id), wire::emptyFrame(code));
        return QTest::qWaitFor([&] { return byId.value(id)->countReceived(code) > 0; }, kWaitMs);
    }

    // Every member's value is stored (so its frame is written) and no
    // member's socket holds bytes back.
    template <typename Stored>
    bool allOut(Stored stored) const
    {
        for (const Member &m : qAsConst(members)) {
            if (!stored(m) || ClientProbe::socket(*clients.value(m.first))->bytesToWrite() != 0)
                return false;
        }
        return true;
    }

    void clearFrames()
    {
        for (SimAmp *amp : qAsConst(byId))
            amp->clearReceived();
    }

private slots:
    void initTestCase()
    {
        REQUIRE_PRIVATE_NETNS();
        initEnvironment();
        prompts = std::make_unique<PromptRecorder>();
        prompts->setDefaultAnswer(QMessageBox::No);
        for (int id : kAmps) {
            amps.push_back(startAmp(id));
            QVERIFY(amps.back());
            SimAmp *amp = amps.back().get();
            for (int ch = 0; ch < 4; ++ch) {
                amp->state().channels[ch].gain = startGain(id, ch);
                amp->state().channels[ch].mute = true;
            }
            byId[id] = amp;
        }
        w = makeWindow(true);
        for (int id : kAmps)
            clients[id] = addDevice(*w, id);
        for (client *c : qAsConst(clients))
            QVERIFY(waitSynced(c));

        // All: channel 3 of 73; sub-group A: channels 0 and 1 of 71;
        // sub-group B: channels 0 and 2 of 72. The members keep their gains.
        dndTreeWidgetItem *all = addGroup(*w, QStringLiteral("All"));
        dndTreeWidgetItem *a = addGroup(*w, QStringLiteral("A"), all);
        dndTreeWidgetItem *b = addGroup(*w, QStringLiteral("B"), all);
        QVERIFY(all && a && b);
        top = all->getGroupController();
        w->on_syncToGroupCheckBox_clicked(false);
        members = {{73, 3}, {71, 0}, {71, 1}, {72, 0}, {72, 2}};
        QVERIFY(join(*w, all, 3, 73));
        QVERIFY(join(*w, a, 0, 71));
        QVERIFY(join(*w, a, 1, 71));
        QVERIFY(join(*w, b, 0, 72));
        QVERIFY(join(*w, b, 2, 72));
        // A joining tile sends its channel's own gain once; let that pass.
        QTRY_COMPARE_WITH_TIMEOUT(framesByChannel(byId, simproto::Cmd::Gain).size(), members.size(), kWaitMs);
        for (int id : kAmps)
            QVERIFY(barrier(id));
    }

    void cleanupTestCase()
    {
        w.reset();
        amps.clear();
        prompts.reset();
    }

    // One frame per member, with the member's own gain moved by the step;
    // the reports coming back send nothing.
    void stepSendsEachMemberOnce()
    {
        REQUIRE_PRIVATE_NETNS();
        clearFrames();
        FirstAnnouncement first(clients.values(), &client::localGainChanged, [this] {
            return allOut([this](const Member &m) {
                return clients.value(m.first)->getGain(m.second) == startGain(m.first, m.second) + 0.5f;
            });
        });
        QVERIFY(QMetaObject::invokeMethod(top, "on_gainUpButton_pressed"));
        // After the debounce, every member's frame in one pass.
        QCOMPARE(first.count, 0);
        QTRY_COMPARE_WITH_TIMEOUT(first.count, members.size(), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(framesByChannel(byId, simproto::Cmd::Gain).size(), members.size(), kWaitMs);
        QVERIFY(first.allOut);
        // The amplifiers' reports of the new gains are in.
        for (const Member &m : qAsConst(members)) {
            QTRY_COMPARE_WITH_TIMEOUT(ClientProbe::remoteGain(*clients.value(m.first), m.second),
                                      startGain(m.first, m.second) + 0.5f, kWaitMs);
        }
        QTest::qWait(groupChannel::gainSendMs * 5); // a re-send would be due by now
        for (int id : kAmps)
            QVERIFY(barrier(id));

        const auto frames = framesByChannel(byId, simproto::Cmd::Gain);
        QCOMPARE(QSet<Member>(frames.keyBegin(), frames.keyEnd()), members);
        for (auto it = frames.cbegin(); it != frames.cend(); ++it) {
            QCOMPARE(it.value().size(), 1);
            QCOMPARE(gainOf(it.value().first()), startGain(it.key().first, it.key().second) + 0.5f);
        }
    }

    // A group's mute reaches every member once, and no one else.
    void muteSendsEachMemberOnce()
    {
        REQUIRE_PRIVATE_NETNS();
        clearFrames();
        FirstAnnouncement first(clients.values(), &client::localMuteChanged, [this] {
            return allOut([this](const Member &m) { return !clients.value(m.first)->getMuteState(m.second); });
        });
        top->setMute(false);
        QCOMPARE(first.count, members.size());
        QVERIFY(first.allOut);
        QTRY_COMPARE_WITH_TIMEOUT(framesByChannel(byId, simproto::Cmd::Mute).size(), members.size(), kWaitMs);
        for (int id : kAmps)
            QVERIFY(barrier(id));
        const auto frames = framesByChannel(byId, simproto::Cmd::Mute);
        QCOMPARE(QSet<Member>(frames.keyBegin(), frames.keyEnd()), members);
        for (const QList<QByteArray> &sent : frames) {
            QCOMPARE(sent.size(), 1);
            QCOMPARE(muteOf(sent.first()), false);
        }
    }

    // Amplifier 73 goes away just before the step: the others get their
    // frames all the same, and its client keeps the new gain for the next push.
    void goneAmplifierHoldsNoOneBack()
    {
        REQUIRE_PRIVATE_NETNS();
        clearFrames();
        client *gone = clients.value(73);
        const float before = gone->getGain(3);
        const float before71 = clients.value(71)->getGain(0);
        byId.take(73)->stop();

        QVERIFY(QMetaObject::invokeMethod(top, "on_gainUpButton_pressed"));
        QTRY_COMPARE_WITH_TIMEOUT(framesByChannel(byId, simproto::Cmd::Gain).size(), members.size() - 1,
                                  kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(gone->getGain(3), before + 0.5f, kWaitMs);
        for (int id : {71, 72})
            QVERIFY(barrier(id));
        const auto frames = framesByChannel(byId, simproto::Cmd::Gain);
        for (auto it = frames.cbegin(); it != frames.cend(); ++it) {
            QVERIFY(members.contains(it.key()));
            QCOMPARE(it.value().size(), 1);
        }
        QCOMPARE(gainOf(frames.value({71, 0}).value(0)), before71 + 0.5f);
    }
};

QTEST_MAIN(TestGroupStep)
#include "tst_groupstep.moc"
