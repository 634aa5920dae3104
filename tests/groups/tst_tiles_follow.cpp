// A channel tile's gain box shows what the amplifier holds, with the real
// main window and a simulated amplifier: the amplifier's own change on a
// running connection, on a new connection's state dump, on a connection
// made anew for a download, and after the last send of a group fader drag.
// The box's next step, and the group's, start from there; the group fader
// itself stays where the operator left it.

#include "support_grouprig.h"
#include "devices/support_channelrig.h"
#include "../link/support_clientwait.h"

#include "groups/groupchannel.h"
#include "sim/protocol.h"
#include "support/netns.h"
#include "support/promptrecorder.h"

#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QSlider>

namespace {

constexpr int kId = 53;
constexpr int kChannel = 1;
constexpr int kWaitMs = 15000;

} // namespace

class tst_tilesFollow : public QObject, private rig::OneAmplifierProject
{
    Q_OBJECT

public:
    tst_tilesFollow()
        : OneAmplifierProject(kId, kChannel)
    {
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void amplifiersOwnGainIsShownAndSteppedFrom_data();
    void amplifiersOwnGainIsShownAndSteppedFrom();
    void newConnectionsDump_data();
    void newConnectionsDump();
    void connectionMadeAnew_data();
    void connectionMadeAnew();
    void changeAfterADragsLastSend_data();
    void changeAfterADragsLastSend();

private:
    bool start();
    // The gains the amplifier was sent for the tile's channel, in order.
    QList<float> gainsSent() const;
    // Amplifier, program and box agree on gain; failing that, what each holds.
    QString disagreement(float gain) const;
    bool agreeOn(float gain);
    // One step up on the box sends one frame, half a dB above what it showed.
    void stepUpSends(float from);

    PromptRecorder prompts;
    groupController *group = nullptr;
    groupChannel *tile = nullptr;
    QDoubleSpinBox *box = nullptr;
};

void tst_tilesFollow::initTestCase()
{
    QVERIFY(initOnce());
}

void tst_tilesFollow::init()
{
    REQUIRE_PRIVATE_NETNS();
}

void tst_tilesFollow::cleanup()
{
    stop();
    group = nullptr;
    tile = nullptr;
    box = nullptr;
    prompts.clear();
    prompts.setDefaultAnswer(QMessageBox::Ok);
}

// Channel 2 of an amplifier at -9 dB in a group, its tile keeping the
// channel's own settings; its gain sent once and answered.
bool tst_tilesFollow::start()
{
    amp = grouprig::startAmp(kId, 0, -9.0f);
    if (!amp || !OneAmplifierProject::start())
        return false;
    w->on_syncToGroupCheckBox_clicked(false);
    dndTreeWidgetItem *item = grouprig::addGroup(*w, QStringLiteral("Mains"));
    dndTreeWidgetItem *channel = item ? grouprig::join(*w, item, kChannel, kId) : nullptr;
    if (!channel)
        return false;
    group = item->getGroupController();
    tile = channel->getChannelController();
    tile->buildPages();
    box = tile->findChild<QDoubleSpinBox *>(QStringLiteral("gainBox"));
    return group && box && QTest::qWaitFor([this] { return gainsSent() == QList<float>{-9.0f}; }, kWaitMs)
        && reachedAmp(*c, *amp) && agreeOn(-9.0f);
}

QList<float> tst_tilesFollow::gainsSent() const
{
    QList<float> sent;
    for (const SimAmp::Received &r : amp->receivedWithCode(simproto::Cmd::Gain)) {
        wire::ArgReader in(r.args);
        if (in.readInt() == kChannel)
            sent << in.readFloat();
    }
    return sent;
}

QString tst_tilesFollow::disagreement(float gain) const
{
    const float onAmp = amp->state().channels.at(kChannel).gain;
    if (onAmp == gain && c->getGain(kChannel) == gain && box->value() == double(gain))
        return QString();
    return QStringLiteral("amplifier %1, program %2, box %3, not %4")
        .arg(double(onAmp))
        .arg(double(c->getGain(kChannel)))
        .arg(box->text())
        .arg(double(gain));
}

bool tst_tilesFollow::agreeOn(float gain)
{
    return QTest::qWaitFor([&] { return disagreement(gain).isEmpty(); }, kWaitMs);
}

void tst_tilesFollow::stepUpSends(float from)
{
    const int before = gainsSent().size();
    box->stepUp();
    QTRY_COMPARE_WITH_TIMEOUT(gainsSent().size(), before + 1, kWaitMs);
    QCOMPARE(gainsSent().last(), from + 0.5f);
    QVERIFY2(agreeOn(from + 0.5f), qPrintable(disagreement(from + 0.5f)));
}

void tst_tilesFollow::amplifiersOwnGainIsShownAndSteppedFrom_data()
{
    QTest::addColumn<bool>("byGroup");
    QTest::newRow("a step of the box") << false;
    QTest::newRow("a step of the group fader") << true;
}

// The amplifier sets -20 dB itself: the box shows -20.0, and one step up
// sends -19.5 dB, not half a dB above what the tile sent last.
void tst_tilesFollow::amplifiersOwnGainIsShownAndSteppedFrom()
{
    QFETCH(bool, byGroup);
    QVERIFY(start());
    amp->setGainOnAmp(kChannel, -20.0f);
    QVERIFY2(agreeOn(-20.0f), qPrintable(disagreement(-20.0f)));
    QCOMPARE(box->text(), QStringLiteral("-20.0"));
    if (!byGroup) {
        stepUpSends(-20.0f);
        QCOMPARE(group->getGain(), -6.0f);
        return;
    }
    QVERIFY(QMetaObject::invokeMethod(group, "on_gainUpButton_pressed"));
    QTRY_COMPARE_WITH_TIMEOUT(gainsSent().size(), 2, kWaitMs);
    QCOMPARE(gainsSent().last(), -19.5f);
    QVERIFY2(agreeOn(-19.5f), qPrintable(disagreement(-19.5f)));
    // The group fader made its one step, no jump to the member's value.
    QCOMPARE(group->getGain(), -5.5f);
}

void tst_tilesFollow::newConnectionsDump_data()
{
    QTest::addColumn<int>("syncMode");
    QTest::addColumn<int>("afterMs"); ///< after the push reached the amplifier, or the adoption; -1: off line
    // The question answered "device to Varnolith".
    QTest::newRow("device to Varnolith, changed off line") << 1 << -1;
    for (int ms : {0, 5, 30})
        QTest::addRow("Varnolith to device, changed %d ms after the push", ms) << 0 << ms;
    for (int ms : {0, 30})
        QTest::addRow("device to Varnolith, changed %d ms after the adoption", ms) << 1 << ms;
}

// The connection is lost and made again, with its state dump and its
// decision; the amplifier's gain changes while it is off line, or soon after
// the decision. What the program ends with, the box shows.
void tst_tilesFollow::newConnectionsDump()
{
    QFETCH(int, syncMode);
    QFETCH(int, afterMs);
    QVERIFY(start());
    c->setSyncMode(syncMode);
    prompts.setDefaultAnswer(prompt::customButton(0)); // "device to Varnolith"
    QObject watch;
    const auto changeLater = [&] {
        QTimer::singleShot(afterMs, &watch, [this] { amp->setGainOnAmp(kChannel, -20.0f); });
    };
    connect(c, &client::onlineStatusChange, &watch, [&](bool online) {
        if (!online && afterMs < 0)
            amp->setGainOnAmp(kChannel, -20.0f);
    });
    if (syncMode == 1 && afterMs >= 0)
        connect(c, &client::syncFromAmpDone, &watch, changeLater);
    // The push's last command.
    connect(amp.get(), &SimAmp::frameReceived, &watch, [&](qint32 code) {
        if (syncMode == 0 && code == simproto::Cmd::StartupMode)
            changeLater();
    });
    QSignalSpy decided(c, &client::syncFromAmpDone);
    amp->dropConnection();
    QVERIFY(decided.wait(kWaitMs));
    QVERIFY2(agreeOn(-20.0f), qPrintable(disagreement(-20.0f)));
    QVERIFY(reachedAmp(*c, *amp));
    QVERIFY2(disagreement(-20.0f).isEmpty(), qPrintable(disagreement(-20.0f)));
    QCOMPARE(prompts.texts().size(), afterMs < 0 ? 1 : 0);
    stepUpSends(-20.0f);
}

void tst_tilesFollow::connectionMadeAnew_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("its report in flight on the old connection") << "in flight";
    QTest::newRow("while the new socket connects") << "connecting";
    QTest::newRow("as the new connection's state is asked") << "reading";
    QTest::newRow("after the new connection's state is read") << "read";
}

// A download's connection made anew reads the amplifier's state again; its
// gain changes around that. Nobody sees the renewal, and the box shows
// what the amplifier holds.
void tst_tilesFollow::connectionMadeAnew()
{
    QFETCH(QString, when);
    QVERIFY(start());
    const int connections = amp->connectionCount();
    const auto change = [this] { amp->setGainOnAmp(kChannel, -20.0f); };
    QObject watch;
    connect(ClientProbe::socket(*c), &QAbstractSocket::stateChanged, &watch, [&](QAbstractSocket::SocketState s) {
        if (when == QLatin1String("connecting") && s == QAbstractSocket::ConnectingState)
            change();
    });
    connect(amp.get(), &SimAmp::frameReceived, &watch, [&](qint32 code) {
        if (code == simproto::Cmd::RequestDump && amp->connectionCount() == connections + 1
            && when == QLatin1String("reading"))
            change();
    });
    if (when == QLatin1String("in flight")) {
        // Sent on the old connection, which is then given up unread.
        const QString path = QStringLiteral("/logs/renewal.log");
        amp->state().files.insert(path, QByteArray(64, 'r'));
        sendStrayChunk(*amp);
        QTRY_VERIFY_WITH_TIMEOUT(c->renewalPending(), kWaitMs);
        change();
        amp->flushNow();
        QObject receiver;
        bool answered = false;
        connect(c, &client::fileReceived, &receiver, [&] { answered = true; });
        c->downLoadFileFor(&receiver, path);
        QTRY_VERIFY_WITH_TIMEOUT(answered && !ClientProbe::renewing(*c), kWaitMs);
    } else {
        QVERIFY(renewConnection(*c, *amp, kWaitMs));
    }
    QCOMPARE(amp->connectionCount(), connections + 1);
    if (when == QLatin1String("read"))
        change();
    QVERIFY2(agreeOn(-20.0f), qPrintable(disagreement(-20.0f)));
    QCOMPARE(prompts.texts(), QStringList());
    stepUpSends(-20.0f);
}

void tst_tilesFollow::changeAfterADragsLastSend_data()
{
    QTest::addColumn<int>("offsetMs");
    for (int ms : {0, 1, 5, 20, 60})
        QTest::addRow("%d ms after", ms) << ms;
}

// The group fader is dragged 20 steps down: the tile sends -19 dB once.
// The amplifier sets -3 dB itself after it took that send: program and box
// end at -3.0, and the group fader stays where the drag left it.
void tst_tilesFollow::changeAfterADragsLastSend()
{
    QFETCH(int, offsetMs);
    QVERIFY(start());
    QObject watch;
    connect(amp.get(), &SimAmp::frameReceived, &watch, [&](qint32 code, const QByteArray &args) {
        wire::ArgReader in(args);
        if (code == simproto::Cmd::Gain && in.readInt() == kChannel && in.readFloat() == -19.0f)
            QTimer::singleShot(offsetMs, &watch, [this] { amp->setGainOnAmp(kChannel, -3.0f); });
    });
    auto *fader = windowrig::byName<QSlider>(group, "gainSlider");
    for (int i = 0; i < 20; ++i)
        fader->setValue(fader->value() - 1);
    QCOMPARE(group->getGain(), -16.0f);
    QVERIFY2(agreeOn(-3.0f), qPrintable(disagreement(-3.0f)));
    QVERIFY(reachedAmp(*c, *amp));
    QCOMPARE(gainsSent(), (QList<float>{-9.0f, -19.0f}));
    QVERIFY2(disagreement(-3.0f).isEmpty(), qPrintable(disagreement(-3.0f)));
    QCOMPARE(group->getGain(), -16.0f);
    stepUpSends(-3.0f);
}

QTEST_MAIN(tst_tilesFollow)
#include "tst_tiles_follow.moc"
