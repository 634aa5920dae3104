// The connections of a recall: amplifiers that are away while the recall
// builds (from its start, while its devices are made, while its tree is
// made) come back on line with their recalled values once they are there
// again, with no boot announcement, into a fresh and into a running window;
// and a recall into a running window never holds two connections to one
// amplifier, as the amplifiers themselves see it.

#include "support_projectrig.h"

#include "groups/dndqtreewidget.h"
#include "groups/dndtreewidgetitem.h"
#include "link/channelkey.h"
#include "sim/simamp.h"
#include "support/netns.h"
#include "support/promptrecorder.h"
#include "link/support_clientprobe.h"

#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <memory>
#include <vector>

using namespace projectrig;

namespace {

constexpr int kWaitMs = 20000;

QString addressOf(int id)
{
    return QStringLiteral("127.0.0.%1").arg(id);
}

// A show of the amplifiers ids (projectrig::addDevice's values) with a group
// tree of two groups holding a channel of each amplifier, stored to path from
// a window whose clients never connect.
void storeShow(const QList<int> &ids, const QString &path)
{
    WindowPtr w = makeOfflineWindow();
    for (int id : ids)
        QVERIFY(addDevice(*w, id));
    dndQTreeWidget *tree = w->groupTree;
    const QString group = QStringLiteral("GROUP_ITEM");
    dndTreeWidgetItem *front = tree->createChildItem(nullptr, QStringLiteral("Front"), group);
    dndTreeWidgetItem *rear = tree->createChildItem(nullptr, QStringLiteral("Rear"), group);
    QVERIFY(front && rear);
    for (int i = 0; i < ids.size(); ++i) {
        const int id = ids.at(i);
        tree->createChildItem(i % 2 ? rear : front, QStringLiteral("%1 ch1").arg(id),
                              QString::number(channelKeyInt(0, id)));
    }
    QVERIFY(w->storeProject(path));
}

// The values addDevice gave the amplifier's program, as the amplifier holds them.
bool hasRecalledValues(SimAmp &amp)
{
    const SimState &s = amp.state();
    if (s.name != QStringLiteral("amp %1").arg(amp.deviceId()))
        return false;
    for (int ch = 0; ch < 4; ++ch) {
        const SimChannel &c = s.channels[ch];
        if (c.gain != -12.5f + ch || c.mute != (ch % 2 == 0) || c.delay != 48.0 * (ch + 1)
            || c.name != QStringLiteral("ch %1.%2").arg(amp.deviceId()).arg(ch))
            return false;
    }
    return true;
}

// Values of the amplifier's own, as after changes on its front panel.
void changeOnTheAmplifier(SimAmp &amp)
{
    for (int ch = 0; ch < 4; ++ch) {
        amp.state().channels[ch].gain = 0.0f;
        amp.state().channels[ch].name = QStringLiteral("front panel");
    }
}

QList<client *> projectClients(MainWindow &w)
{
    return w.projectDevices.values();
}

bool allOnline(MainWindow &w, int count)
{
    const QList<client *> clients = projectClients(w);
    return clients.size() == count
        && std::all_of(clients.begin(), clients.end(), [](client *c) { return c->isOnline(); });
}

// Every client off line, and its last attempt over.
bool allAway(MainWindow &w)
{
    const QList<client *> clients = projectClients(w);
    return std::all_of(clients.begin(), clients.end(), [](client *c) {
        return !c->isOnline() && ClientProbe::socket(*c)->state() == QAbstractSocket::UnconnectedState;
    });
}

} // namespace

class TestRecallConnections : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        windowrig::initEnvironment();
        windowrig::useShortClientDelays();
        // The 5-second attempts, shortened.
        client::reconnectIntervalMs = 200;
    }
    void awayDuringTheBuildComesBack_data();
    void awayDuringTheBuildComesBack();
    void neverTwoConnectionsToOneAmplifier_data();
    void neverTwoConnectionsToOneAmplifier();
};

void TestRecallConnections::awayDuringTheBuildComesBack_data()
{
    QTest::addColumn<QString>("phase");
    QTest::addColumn<bool>("running");
    for (bool running : {false, true}) {
        const char *window = running ? "running window" : "fresh window";
        for (const char *phase : {"early", "devices", "tree"})
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(phase), QLatin1String(window))))
                << QString::fromLatin1(phase) << running;
    }
}

void TestRecallConnections::awayDuringTheBuildComesBack()
{
    // Stopped at the given phase of the build and started again once every
    // client's attempt has failed; no amplifier announces its boot, no
    // rescan: only the client's own attempts bring it back.
    QFETCH(QString, phase);
    QFETCH(bool, running);
    REQUIRE_PRIVATE_NETNS();
    QTemporaryDir dir;
    PromptRecorder prompts;
    const QList<int> ids{31, 32, 33, 34, 35, 36};
    const QString path = dir.filePath(QStringLiteral("show.stm"));
    storeShow(ids, path);
    if (QTest::currentTestFailed())
        return;

    std::vector<std::unique_ptr<SimAmp>> amps;
    for (int id : ids) {
        SimAmp::Config config;
        config.address = addressOf(id);
        config.udp = false;
        amps.push_back(std::make_unique<SimAmp>(config));
        QVERIFY(amps.back()->start());
    }
    bool away = false;
    const auto stopAll = [&] {
        if (away)
            return;
        away = true;
        for (auto &amp : amps)
            amp->stop();
    };

    WindowPtr w = makeOnlineWindow();
    if (running) {
        QCOMPARE(recalled(*w, path), 1);
        QTRY_VERIFY_WITH_TIMEOUT(allOnline(*w, ids.size()), kWaitMs);
        for (auto &amp : amps)
            QTRY_VERIFY_WITH_TIMEOUT(hasRecalledValues(*amp), kWaitMs);
    }
    for (auto &amp : amps)
        changeOnTheAmplifier(*amp);

    // The amplifiers go at the phase's first event, inside the build.
    QMetaObject::Connection trigger;
    if (phase == QLatin1String("devices"))
        trigger = connect(w.get(), &MainWindow::devMovedToProject, this, [&] { stopAll(); });
    else if (phase == QLatin1String("tree"))
        trigger = connect(w->groupTree->model(), &QAbstractItemModel::rowsInserted, this, [&] {
            if (w->projectLoading)
                stopAll();
        });

    QVERIFY(w->recallProject(path) == 1);
    if (phase == QLatin1String("early"))
        stopAll();
    QTRY_VERIFY_WITH_TIMEOUT(!w->projectLoading, kWaitMs);
    disconnect(trigger);
    QVERIFY(away);
    QCOMPARE(projectClients(*w).size(), ids.size());

    // Back once every client has tried and failed.
    QTRY_VERIFY_WITH_TIMEOUT(allAway(*w), kWaitMs);
    for (auto &amp : amps)
        QVERIFY(amp->start());

    QTRY_VERIFY_WITH_TIMEOUT(allOnline(*w, ids.size()), kWaitMs);
    for (auto &amp : amps)
        QTRY_VERIFY2_WITH_TIMEOUT(hasRecalledValues(*amp), qPrintable(amp->address()), kWaitMs);
    QCOMPARE(prompts.count(), 0);
}

void TestRecallConnections::neverTwoConnectionsToOneAmplifier_data()
{
    QTest::addColumn<bool>("finishAtOnce");
    QTest::newRow("built from the event loop") << false;
    QTest::newRow("finished at once by a store") << true;
}

void TestRecallConnections::neverTwoConnectionsToOneAmplifier()
{
    // The amplifiers run in a program of their own, so that they take each
    // connection while the recall still runs, as real ones do; each says so
    // when a connection comes while the one before is still open.
    QFETCH(bool, finishAtOnce);
    REQUIRE_PRIVATE_NETNS();
    QTemporaryDir dir;
    PromptRecorder prompts;
    QList<int> ids;
    for (int id = 41; id <= 56; ++id)
        ids << id;
    const QString path = dir.filePath(QStringLiteral("show.stm"));
    storeShow(ids, path);
    if (QTest::currentTestFailed())
        return;

    QProcess sims;
    sims.setProcessChannelMode(QProcess::MergedChannels);
    QStringList args{QStringLiteral("--no-udp"), QStringLiteral("--meter-ms"), QStringLiteral("3600000"),
                     QStringLiteral("--status-ms"), QStringLiteral("3600000")};
    for (int id : ids)
        args << QStringLiteral("--address") << addressOf(id);
    sims.start(QStringLiteral(AMPSIM_PATH), args);
    QVERIFY(sims.waitForStarted());
    QByteArray output;
    const auto read = [&] {
        output += sims.readAll();
        return true;
    };
    QVERIFY(QTest::qWaitFor([&] { return read() && output.count("listening") == ids.size(); }, kWaitMs));

    WindowPtr w = makeOnlineWindow();
    QCOMPARE(recalled(*w, path), 1);
    QTRY_VERIFY_WITH_TIMEOUT(allOnline(*w, ids.size()), kWaitMs);

    constexpr int kRecalls = 2;
    for (int i = 0; i < kRecalls; ++i) {
        QCOMPARE(w->recallProject(path), 1);
        if (finishAtOnce)
            QVERIFY(w->storeProject(dir.filePath(QStringLiteral("during.stm"))));
        QTRY_VERIFY_WITH_TIMEOUT(!w->projectLoading, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(allOnline(*w, ids.size()), kWaitMs);
    }
    // Every connection made has been taken by its amplifier.
    const int connections = (kRecalls + 1) * ids.size();
    QVERIFY2(QTest::qWaitFor([&] { return read() && output.count("client connected from") >= connections; },
                             kWaitMs),
             output.constData());
    QCOMPARE(output.count("new connection replaces the old one"), 0);
    QCOMPARE(prompts.count(), 0);

    w.reset();
    sims.terminate();
    QVERIFY(sims.waitForFinished(kWaitMs));
}

QTEST_MAIN(TestRecallConnections)
#include "tst_recall_connections.moc"
