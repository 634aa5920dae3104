// The group tree end to end with two simulated amplifiers: a three-level
// tree built through the calls a drop makes, channels taking the group's gain
// or keeping their own, and one group step reaching every member on both
// amplifiers.

#include "support_grouprig.h"

#include "support/netns.h"
#include "support/promptrecorder.h"

using namespace grouprig;

namespace {
constexpr int kWaitMs = 5000;
} // namespace

class TestGroupsTreeEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { initEnvironment(); }

    void groupGainReachesBothAmplifiers()
    {
        REQUIRE_PRIVATE_NETNS();
        PromptRecorder prompts;
        prompts.setDefaultAnswer(QMessageBox::No);
        auto ampA = startAmp(51, 0, -10.0f);
        auto ampB = startAmp(52, 0, -10.0f);
        QVERIFY(ampA && ampB);
        WindowPtr w = makeWindow(true);
        client *a = addDevice(*w, 51);
        client *b = addDevice(*w, 52);
        QVERIFY(waitSynced(a));
        QVERIFY(waitSynced(b));
        QCOMPARE(a->getGain(0), -10.0f);

        dndTreeWidgetItem *top = addGroup(*w, QStringLiteral("Mains"));
        dndTreeWidgetItem *sub = addGroup(*w, QStringLiteral("Subs"), top);
        groupController *topGroup = top->getGroupController();
        QCOMPARE(topGroup->getGain(), -6.0f);

        // "sync ch. to group" checked: the channels take the group's gain.
        QVERIFY(w->syncChannelToGroup);
        join(*w, top, 0, 51);
        join(*w, top, 2, 52);
        // Unchecked: the channel keeps its own.
        w->on_syncToGroupCheckBox_clicked(false);
        join(*w, sub, 1, 52);
        QTRY_COMPARE_WITH_TIMEOUT(ampA->state().channels[0].gain, -6.0f, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(ampB->state().channels[2].gain, -6.0f, kWaitMs);
        QCOMPARE(ampB->state().channels[1].gain, -10.0f);

        QVERIFY(QMetaObject::invokeMethod(topGroup, "on_gainUpButton_pressed"));
        QCOMPARE(topGroup->getGain(), -5.5f);
        QTRY_COMPARE_WITH_TIMEOUT(ampA->state().channels[0].gain, -5.5f, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(ampB->state().channels[2].gain, -5.5f, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(ampB->state().channels[1].gain, -9.5f, kWaitMs);
        QCOMPARE(ampA->state().channels[1].gain, -10.0f); // not a member
    }

    // The wiring reaches the client: the channel is marked grouped, the
    // group's channel table lists it, and leaving frees it.
    void membershipReachesTheClient()
    {
        REQUIRE_PRIVATE_NETNS();
        PromptRecorder prompts;
        auto amp = startAmp(53, 1);
        QVERIFY(amp);
        WindowPtr w = makeWindow(true);
        client *c = addDevice(*w, 53, 1);
        QVERIFY(waitSynced(c));
        dndTreeWidgetItem *g = addGroup(*w, QStringLiteral("Mains"));
        dndTreeWidgetItem *member = join(*w, g, 2, 53);
        QVERIFY(member->getChannelController());
        QCOMPARE(editorKeys(g->getGroupController()), QList<int>{channelKeyInt(2, 53)});
        QCOMPARE(listKeys(*w), QList<int>{channelKeyInt(0, 53)});
        const int row = listRow(*w, channelKeyInt(0, 53));
        QCOMPARE(w->groupingChannelList->item(row, 0)->text(), QStringLiteral("53"));

        w->groupTree->clearSelection();
        member->setSelected(true);
        w->on_removeCh_clicked();
        QCOMPARE(listKeys(*w), (QList<int>{channelKeyInt(0, 53), channelKeyInt(2, 53)}));
        // Put back on-line: a dark green device-id cell.
        QCOMPARE(w->groupingChannelList->item(1, 0)->background().color(), QColor(0, 115, 0));
    }
};

QTEST_MAIN(TestGroupsTreeEndToEnd)
#include "tst_groups_tree_endtoend.moc"
