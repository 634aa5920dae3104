// A project with two simulated amplifiers (127.0.0.21 and .22), a
// three-level group tree with set-up controllers and moved desktop windows is
// stored, recalled into a fresh program and stored again byte for byte; the
// recall rebuilds the tree, the controllers and the window places, and pushes
// the stored values to the amplifiers, which meanwhile had been changed on
// their own front panels.

#include "support_projectrig.h"

#include "groups/dndqtreewidget.h"
#include "groups/dndtreewidgetitem.h"
#include "groups/groupchannel.h"
#include "groups/groupcontroller.h"
#include "groups/mdimouseevents.h"
#include "files/systemfile.h"
#include "link/channelkey.h"
#include "sim/protocol.h"
#include "sim/simamp.h"
#include "support/netns.h"
#include "support/promptrecorder.h"

#include <QtCore/QTemporaryDir>
#include <QtWidgets/QMdiSubWindow>

#include <memory>

using namespace projectrig;

namespace {

// Drives a main window against SimAmp simulators on loopback addresses, in two scenarios. The
// first builds a project through the window's own calls, keeps describe() and treeShape()
// snapshots as text, and closes that window before a second one recalls the file. The second
// writes a project file directly through systemfile and varies when the amplifier can be reached.
// Pushed values arrive asynchronously, so amplifier state is polled for up to kWaitMs, while the
// recalled window is compared as soon as recalled() returns.
constexpr int kWaitMs = 15000;

std::unique_ptr<SimAmp> startAmp(int id)
{
    SimAmp::Config config;
    config.address = QStringLiteral("127.0.0.%1").arg(id);
    config.name = QStringLiteral("amp %1").arg(id);
    auto amp = std::make_unique<SimAmp>(config);
    return amp->start() ? std::move(amp) : nullptr;
}

// Where the desktop shows widget, in a window or parked; (-1, -1) when nowhere.
QPoint windowPlace(MainWindow &w, const QWidget *widget)
{
    if (w.ui->groupControlMdiArea->parkedWidgets().contains(const_cast<QWidget *>(widget)))
        return mdiMouseEvents::placeOf(widget);
    // The position is that of the sub-window, not of the widget, which sits inside the window's
    // frame.
    for (QMdiSubWindow *sub : w.ui->groupControlMdiArea->subWindowList()) {
        if (sub->widget() == widget)
            return sub->pos();
    }
    return QPoint(-1, -1);
}

void moveWindow(MainWindow &, QWidget *widget, QPoint place)
{
    mdiMouseEvents::moveTo(widget, place);
}

// What the operator sees of every item: controller values, channel keys and
// the places of their desktop windows.
void describe(MainWindow &w, dndTreeWidgetItem *item, QStringList *lines)
{
    // QDebug writes into line, so each item becomes one string and two windows compare as plain
    // string lists. Floating-point values appear with six significant digits at most: a Q of 2/3
    // reads 0.666667.
    QString line;
    QDebug d(&line);
    // A group controller marks the item as a group; an item without one is described as a channel.
    if (groupController *g = item->getGroupController()) {
        d << g->getGroupName() << g->getGain() << g->getMute() << g->getEqEnable() << g->getDelayAbsRel()
          << g->getDelayValue() << g->getDelayPower() << g->getPolarity() << g->isFaderVisible();
        for (int band = 0; band < 6; ++band)
            d << band << g->getEqBandType(band) << g->getEqBandFreq(band) << g->getEqBandQ(band)
              << g->getEqBandGain(band) << g->getEqBandMute(band) << g->getEqBandParentSlaveChBox(band);
        d << windowPlace(w, g);
    } else {
        d << item->data(0, Qt::UserRole).toString() << windowPlace(w, item->getChannelController());
    }
    *lines << line;
    // Parents come before their children, in tree order, so a changed order changes the list. The
    // cast relies on every item in this tree being a dndTreeWidgetItem.
    for (int i = 0; i < item->childCount(); ++i)
        describe(w, static_cast<dndTreeWidgetItem *>(item->child(i)), lines);
}

QStringList describe(MainWindow &w)
{
    QStringList lines;
    for (int i = 0; i < w.groupTree->topLevelItemCount(); ++i)
        describe(w, static_cast<dndTreeWidgetItem *>(w.groupTree->topLevelItem(i)), &lines);
    return lines;
}

} // namespace

class TestProjectFileEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Qt Test runs initTestCase once, ahead of the test functions, so these settings hold
        // before the first window is made.
        windowrig::initEnvironment();
        windowrig::useShortClientDelays();
    }
    void storeRecallPushStoreAgain();
    void recalledValuesReachALateAmplifier_data();
    void recalledValuesReachALateAmplifier();
};

void TestProjectFileEndToEnd::storeRecallPushStoreAgain()
{
    REQUIRE_PRIVATE_NETNS();
    QTemporaryDir dir;
    PromptRecorder prompts;
    // The simulators live for the whole test and outlast both windows, so what one window pushed
    // or the test changed is still there for the next.
    auto amp21 = startAmp(21);
    auto amp22 = startAmp(22);
    QVERIFY(amp21 && amp22);

    const QString first = dir.filePath(QStringLiteral("show.stm"));
    QStringList shape;
    QStringList seen;
    {
        // This window is destroyed at the end of the block, before the test alters the amplifiers.
        WindowPtr w = makeOnlineWindow();
        for (int id : {21, 22}) {
            client *c = w->addDeviceToProject(QStringLiteral("127.0.0.%1").arg(id), 1,
                                              QStringLiteral("KRV Torvanel 3"), 0);
            QVERIFY(c);
            c->setClientDiscovered();
        }
        client *c21 = w->projectDevices.value(21);
        client *c22 = w->projectDevices.value(22);
        // Taken over from the amplifiers, then "Varnolith to device".
        QTRY_COMPARE_WITH_TIMEOUT(c21->getSyncMode(), 0, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(c22->getSyncMode(), 0, kWaitMs);
        QCOMPARE(c21->getVarnolithName(), QStringLiteral("amp 21"));

        c21->setGainValue(0, -12.5f);
        c21->setMuteState(1, false);
        c22->setDelayPower(3, true);
        c22->setDelay(3, 960);
        c22->setChannelName(2, QStringLiteral("fill"));
        // Waiting here shows that both connections carry pushed values before the window goes
        // away.
        QTRY_COMPARE_WITH_TIMEOUT(amp21->state().channels[0].gain, -12.5f, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(amp22->state().channels[3].delay, 960.0, kWaitMs);

        // Groups set up first, then channels that keep their own values.
        dndQTreeWidget *tree = w->groupTree;
        // Passed as the third argument, this text makes a group; a channel passes its key as
        // decimal text in the same place.
        const QString group = QStringLiteral("GROUP_ITEM");
        dndTreeWidgetItem *front = tree->createChildItem(nullptr, QStringLiteral("Front"), group);
        groupController *g = front->getGroupController();
        QVERIFY(g);
        g->setAbsGain(-12.5f);
        g->setMute(false);
        g->setLocalEqBandType(2, 3);
        g->setLocalEqBandFreq(2, 2500.0f);
        // Two thirds has no exact binary or finite decimal form, so the byte comparison at the end
        // also tests that storing and recalling do not drift by rounding.
        g->setLocalEqBandQ(2, 2.0f / 3.0f);
        g->setLocalEqBandGain(2, -4.5f);
        // Called once the type, frequency, Q and gain of band 2 are all set.
        g->syncEqParams(2);
        g->setLocalEqBandMute(4, true);
        g->setAbsDelayValue(480.0);
        g->setDelayPower(true);
        dndTreeWidgetItem *left = tree->createChildItem(front, QStringLiteral("Left"), group);
        groupController *s = left->getGroupController();
        QVERIFY(s);
        s->setAbsGain(-3.0f);
        s->setEqBandParentSlaveChBox(2, true);
        s->syncEqParams(2);
        s->setEqEnable(false);
        s->setDelayAbsRel(true);
        s->setPolarity(true);
        s->setFaderVisible(false);
        dndTreeWidgetItem *right = tree->createChildItem(front, QStringLiteral("Right"), group);
        dndTreeWidgetItem *rear = tree->createChildItem(nullptr, QStringLiteral("Rear"), group);
        QVERIFY(right && rear);

        // Has to come before the channels are created, as they are meant to keep their own values.
        // It changes this window only: the second window starts with the setting on and must still
        // have it on after the recall.
        w->ui->syncToGroupCheckBox->click();
        QVERIFY(!w->syncChannelToGroup);
        // Channel indexes count from 0 and the labels from 1: "22 ch3" is key(2, 22).
        const auto key = [](int ch, int id) { return QString::number(channelKeyInt(ch, id)); };
        dndTreeWidgetItem *ch1 = tree->createChildItem(left, QStringLiteral("21 ch1"), key(0, 21));
        dndTreeWidgetItem *ch2 = tree->createChildItem(left, QStringLiteral("21 ch2"), key(1, 21));
        dndTreeWidgetItem *ch3 = tree->createChildItem(front, QStringLiteral("22 ch3"), key(2, 22));
        QVERIFY(ch1->getChannelController() && ch2->getChannelController() && ch3->getChannelController());

        const QList<QPair<QWidget *, QPoint>> places{
            {g, QPoint(40, 300)},
            {s, QPoint(260, 30)},
            {right->getGroupController(), QPoint(700, 20)},
            {rear->getGroupController(), QPoint(15, 5)},
            {ch1->getChannelController(), QPoint(480, 210)},
            {ch2->getChannelController(), QPoint(560, 210)},
            {ch3->getChannelController(), QPoint(90, 640)}};
        for (const auto &place : places)
            moveWindow(*w, place.first, place.second);
        // Checked in a second loop, after all the moves, so that a move which displaces an earlier
        // window is noticed.
        for (const auto &place : places)
            QCOMPARE(windowPlace(*w, place.first), place.second);

        QVERIFY(w->storeProject(first));
        shape = treeShape(tree);
        seen = describe(*w);
    }
    // Changed on the amplifiers while no program runs.
    amp21->state().channels[0].gain = 0.0f;
    // Each value changed here differs from the stored one and is polled after the recall, so a
    // match there can only come from a new push.
    amp21->state().channels[1].mute = true;
    amp22->state().channels[3].delay = 0.0;
    amp22->state().channels[2].name = QStringLiteral("other");

    // Drops the prompts of the set-up, so that the count below covers the recall alone.
    prompts.clear();
    WindowPtr w = makeOnlineWindow();
    QVERIFY(w->syncChannelToGroup);
    QCOMPARE(recalled(*w, first), 1);
    QCOMPARE(describe(*w), seen);
    QCOMPARE(treeShape(w->groupTree).size(), shape.size());
    QCOMPARE(treeShape(w->groupTree).at(1), shape.at(1));
    QVERIFY(w->syncChannelToGroup);
    // A recalled sub-group asks nothing.
    QCOMPARE(prompts.count(), 0);
    const QString second = dir.filePath(QStringLiteral("again.stm"));
    // Stored before the test waits for any pushed value; the file must match whether or not the
    // amplifiers have caught up.
    QVERIFY(w->storeProject(second));
    QCOMPARE(contents(second), contents(first));

    // The recalled values reach the amplifiers once they are connected.
    QTRY_COMPARE_WITH_TIMEOUT(amp21->state().channels[0].gain, -12.5f, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!amp21->state().channels[1].mute, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(amp22->state().channels[3].delay, 960.0, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(amp22->state().channels[2].name, QStringLiteral("fill"), kWaitMs);
    QVERIFY(!prompts.texts().contains(QStringLiteral("Unable to open file, wrong format!")));
}

void TestProjectFileEndToEnd::recalledValuesReachALateAmplifier_data()
{
    QTest::addColumn<bool>("downWhileRecalled");
    QTest::addColumn<bool>("dropMidPush");
    QTest::newRow("down while recalled") << true << false;
    QTest::newRow("connection drops in the push") << false << true;
    QTest::newRow("both") << true << true;
}

void TestProjectFileEndToEnd::recalledValuesReachALateAmplifier()
{
    // However the amplifier comes, it ends up with the recalled values.
    QFETCH(bool, downWhileRecalled);
    QFETCH(bool, dropMidPush);
    REQUIRE_PRIVATE_NETNS();
    QTemporaryDir dir;
    PromptRecorder prompts;
    const QString path = dir.filePath(QStringLiteral("show.stm"));
    {
        systemfile::Project project;
        systemfile::DeviceRecord d = fourChannelRecord(QStringLiteral("127.0.0.23"));
        d.name = QStringLiteral("stage left");
        for (int ch = 0; ch < 4; ++ch) {
            // Channel 0 gets four active inputs, the others four inactive ones.
            d.channels[ch].activeInputs = QVector<bool>(4, ch == 0);
            // Gains run -12.5, -11.5, -10.5, -9.5, so each channel can be told apart; only channel
            // 1 is muted.
            d.channels[ch].gain = -12.5f + ch;
            d.channels[ch].mute = ch == 1;
        }
        d.channels[2].name = QStringLiteral("fill");
        d.channels[3].delayOn = true;
        d.channels[3].delay = 960;
        project.devices << d;
        writeFile(path, systemfile::toBytes(project));
    }

    SimAmp::Config config;
    config.address = QStringLiteral("127.0.0.23");
    SimAmp amp(config);
    // The handler below holds this by reference and counts it down, so the connection is cut at
    // most once and the push after the reconnect can finish.
    int drops = dropMidPush ? 1 : 0;
    // Cut as soon as the first pushed value has arrived: the rest is lost.
    connect(&amp, &SimAmp::frameReceived, &amp, [&](qint32 code) {
        if (code == simproto::Cmd::Gain && drops > 0) {
            --drops;
            amp.dropConnection();
        }
    });
    if (!downWhileRecalled)
        QVERIFY(amp.start());

    WindowPtr w = makeOnlineWindow();
    // The expected result is 0 for this file, to which only a device was added; the project with a
    // group tree above gives 1.
    QCOMPARE(recalled(*w, path), 0);
    client *c = w->projectDevices.value(23);
    QVERIFY(c);
    if (downWhileRecalled) {
        // Switched on after the recall: it announces itself as it boots.
        QVERIFY(!c->isOnline());
        QVERIFY(amp.start());
        // Sent only after start() has succeeded, so a client that reacts to it finds the amplifier
        // listening.
        amp.sendBootAnnouncement();
    }

    // The first wait gets double time, as it may include the boot, the cut and the reconnect.
    QTRY_COMPARE_WITH_TIMEOUT(amp.state().channels[0].gain, -12.5f, 2 * kWaitMs);
    // -12.5 + 3 for the last channel: the push went on beyond the first gain, the point where the
    // connection may have been cut.
    QTRY_COMPARE_WITH_TIMEOUT(amp.state().channels[3].gain, -9.5f, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(amp.state().channels[3].delay, 960.0, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(amp.state().channels[2].name, QStringLiteral("fill"), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(amp.state().name, QStringLiteral("stage left"), kWaitMs);
    // Proves that the planned cut took place; otherwise a "drop" row could pass without one.
    QCOMPARE(drops, 0);
    QVERIFY(c->isOnline());
    QCOMPARE(prompts.count(), 0);
}

// The class with Q_OBJECT is defined in this .cpp, so the generated .moc has to be included after
// it.
QTEST_MAIN(TestProjectFileEndToEnd)
#include "tst_projectfile_endtoend.moc"
