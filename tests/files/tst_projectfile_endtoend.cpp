// A project with two simulated amplifiers (127.0.0.21 and .22) and a
// three-level group tree is stored, recalled into a fresh program and stored
// again byte for byte; the recall pushes the stored values to the amplifiers,
// which meanwhile had been changed on their own front panels.

#include "support_projectrig.h"

#include "groups/dndqtreewidget.h"
#include "groups/dndtreewidgetitem.h"
#include "link/channelkey.h"
#include "sim/simamp.h"
#include "support/netns.h"
#include "support/promptrecorder.h"

#include <QtCore/QTemporaryDir>

#include <memory>

using namespace projectrig;

namespace {

constexpr int kWaitMs = 15000;

std::unique_ptr<SimAmp> startAmp(int id)
{
    SimAmp::Config config;
    config.address = QStringLiteral("127.0.0.%1").arg(id);
    config.name = QStringLiteral("amp %1").arg(id);
    auto amp = std::make_unique<SimAmp>(config);
    return amp->start() ? std::move(amp) : nullptr;
}

QStringList treeShape(QTreeWidgetItem *item, const QString &indent = QString())
{
    QStringList lines{indent + item->text(0) + QLatin1Char('|') + item->data(0, Qt::UserRole).toString()};
    for (int i = 0; i < item->childCount(); ++i)
        lines << treeShape(item->child(i), indent + QLatin1Char(' '));
    return lines;
}

QStringList treeShape(dndQTreeWidget *tree)
{
    QStringList lines;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        lines << treeShape(tree->topLevelItem(i));
    return lines;
}

} // namespace

class TestProjectFileEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        windowrig::initEnvironment();
        windowrig::useShortClientDelays();
    }
    void storeRecallPushStoreAgain();
};

void TestProjectFileEndToEnd::storeRecallPushStoreAgain()
{
    REQUIRE_PRIVATE_NETNS();
    QTemporaryDir dir;
    PromptRecorder prompts;
    auto amp21 = startAmp(21);
    auto amp22 = startAmp(22);
    QVERIFY(amp21 && amp22);

    const QString first = dir.filePath(QStringLiteral("show.stm"));
    QStringList shape;
    {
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
        QTRY_COMPARE_WITH_TIMEOUT(amp21->state().channels[0].gain, -12.5f, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(amp22->state().channels[3].delay, 960.0, kWaitMs);

        dndQTreeWidget *tree = w->groupTree;
        tree->createChildItem(nullptr, QStringLiteral("Front"), QStringLiteral("GROUP_ITEM"));
        auto *front = static_cast<dndTreeWidgetItem *>(tree->topLevelItem(0));
        tree->createChildItem(front, QStringLiteral("Left"), QStringLiteral("GROUP_ITEM"));
        auto *left = static_cast<dndTreeWidgetItem *>(front->child(0));
        tree->createChildItem(left, QStringLiteral("21 ch1"), QString::number(channelKeyInt(0, 21)));
        tree->createChildItem(front, QStringLiteral("22 ch3"), QString::number(channelKeyInt(2, 22)));
        QVERIFY(w->storeProject(first));
        shape = treeShape(tree);
    }

    // Changed on the amplifiers while no program runs.
    amp21->state().channels[0].gain = 0.0f;
    amp21->state().channels[1].mute = true;
    amp22->state().channels[3].delay = 0.0;
    amp22->state().channels[2].name = QStringLiteral("other");

    WindowPtr w = makeOnlineWindow();
    QCOMPARE(w->recallProject(first), 1);
    const QString second = dir.filePath(QStringLiteral("again.stm"));
    QVERIFY(w->storeProject(second));
    QCOMPARE(contents(second), contents(first));
    QCOMPARE(treeShape(w->groupTree).size(), shape.size());
    QCOMPARE(treeShape(w->groupTree).at(1), shape.at(1));

    // The recalled values reach the amplifiers once they are connected.
    QTRY_COMPARE_WITH_TIMEOUT(amp21->state().channels[0].gain, -12.5f, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!amp21->state().channels[1].mute, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(amp22->state().channels[3].delay, 960.0, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(amp22->state().channels[2].name, QStringLiteral("fill"), kWaitMs);
    QVERIFY(!prompts.texts().contains(QStringLiteral("Unable to open file, wrong format!")));
}

QTEST_MAIN(TestProjectFileEndToEnd)
#include "tst_projectfile_endtoend.moc"
