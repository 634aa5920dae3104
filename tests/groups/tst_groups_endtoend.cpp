// A group controller driving two simulated amplifiers through stand-in
// member channels: FIR files loaded onto the selected channels, and EQ bands
// of a sub-group slaved to its parent.

#include "../link/support_clientwait.h"

#include "groups/groupcontroller.h"
#include "groups/groupeqdelayeditor.h"
#include "link/channelkey.h"
#include "support/filedialoganswer.h"
#include "support/netns.h"
#include "support/promptrecorder.h"

#include <QtCore/QTemporaryDir>
#include <QtWidgets/QTableWidget>

namespace {
// Wires groupController signals to clients talking to simulated amplifiers, then checks the values
// that end up in the amplifiers' state. A group's signal reaches a client through the lambdas set
// up by routeToChannel(), and linkEq() adds a parent-to-child hop in front of that. Positive
// results are polled, because they cross a socket; results that must not appear are checked after
// a barrier. The constant bounds each of those polls.
constexpr int kWaitMs = 5000;

// Applies a group's FIR and EQ signals to one channel of a client, as a
// channel tile does.
void routeToChannel(groupController *group, client *c, int channel)
{
    // The key joins channel and device, so channel 1 of one amplifier is not mistaken for channel
    // 1 of another.
    const int key = channelKeyInt(channel, c->getMatchIndex());
    QObject::connect(group, &groupController::firCoeffsLoaded, c,
                     [=](QList<float> coeffs, QString name, int forKey) {
                         // Each routed channel hears every load the group announces, once per
                         // addressed key, so without this test a file would also land on channels
                         // that were not selected.
                         if (forKey == key)
                             c->setFirCoeffs(channel, coeffs, name);
                     });
    // The EQ signals carry a band and a value but no key: each channel routed to the group takes
    // them all.
    QObject::connect(group, &groupController::eqBandType, c, [=](int b, int v) { c->setEqBandType(channel, b, v); });
    QObject::connect(group, &groupController::eqBandFreq, c, [=](int b, float v) { c->setEqBandFreq(channel, b, v); });
    QObject::connect(group, &groupController::eqBandQ, c, [=](int b, float v) { c->setEqBandQ(channel, b, v); });
    QObject::connect(group, &groupController::eqBandGain, c, [=](int b, float v) { c->setEqBandGain(channel, b, v); });
    QObject::connect(group, &groupController::eqBandMute, c,
                     [=](int b, bool v) { c->setEqBandMuteStatus(channel, b, v); });
    group->chAdded(key, c);
}

void linkEq(groupController *top, groupController *sub)
{
    // The connections below run from parent to child only, so a change made in the sub-group does
    // not travel up. They pass on every band; whether the sub-group follows is decided band by
    // band through its slave check boxes.
    sub->setParentGroup(top);
    sub->setSubGroupControls();
    QObject::connect(top, &groupController::eqBandMute, sub, &groupController::setEqBandMute);
    QObject::connect(top, &groupController::eqBandType, sub, &groupController::setEqBandType);
    QObject::connect(top, &groupController::eqBandFreq, sub, &groupController::setEqBandFreq);
    QObject::connect(top, &groupController::eqBandQ, sub, &groupController::setEqBandQ);
    QObject::connect(top, &groupController::eqBandGain, sub, &groupController::setEqBandGain);
}
} // namespace

class tst_groupsEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { initSyncedClientTests(); }

    void firFileReachesSelectedChannels()
    {
        REQUIRE_PRIVATE_NETNS();
        ClientRig a, b;
        QVERIFY(startSynced(a, 41));
        QVERIFY(startSynced(b, 42));

        QList<float> taps;
        QByteArray text;
        // Nine significant digits are enough for a float to survive the trip through text
        // unchanged, so the amplifier's list can be compared with taps directly. The first value
        // is sin(0) / 3 = 0, the second sin(0.37) / 4, about 0.09.
        for (int i = 0; i < 664; ++i) {
            const float v = std::sin(i * 0.37f) / float(i + 3);
            taps << v;
            text += QByteArray::number(double(v), 'g', 9) + "\r\n";
        }
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("cardioid.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
        // Closing flushes the buffered text; the load further down opens the file by name and
        // needs all of it on disk.
        file.close();
        FileDialogAnswer dialog(file.fileName());

        PromptRecorder prompts;
        groupController group;
        routeToChannel(&group, a.cl.get(), 0);
        routeToChannel(&group, a.cl.get(), 2);
        routeToChannel(&group, b.cl.get(), 1);
        routeToChannel(&group, b.cl.get(), 3);
        QTableWidget *table = group.getEditor()->findChild<QTableWidget *>(QStringLiteral("chTableWidget"));
        // Selects every row but the one for channel 3 of device 42, which stays a group member and
        // must still get nothing. The Select flag adds to the selection, so earlier rows remain
        // chosen.
        for (int row = 0; row < table->rowCount(); ++row) {
            if (table->item(row, 0)->data(Qt::UserRole).toInt() != channelKeyInt(3, 42))
                table->selectionModel()->select(table->model()->index(row, 0),
                                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        // Called by name within one thread, the slot runs before invokeMethod returns, so the
        // dialog and prompt counts can be read at once.
        QMetaObject::invokeMethod(group.getEditor(), "on_firCoeffsLoadButton_pressed");
        QCOMPARE(dialog.requests.size(), 1);
        QCOMPARE(prompts.count(), 0);

        QTRY_COMPARE_WITH_TIMEOUT(a.amp->state().channels[0].firCoeffs, taps, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(a.amp->state().channels[2].firCoeffs, taps, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(b.amp->state().channels[1].firCoeffs, taps, kWaitMs);
        QCOMPARE(b.amp->state().channels[1].firName, QStringLiteral("cardioid.txt"));
        // An empty list would satisfy a poll immediately, so the checks for absence wait behind
        // the barrier instead.
        QVERIFY(b.barrier());
        QVERIFY(b.amp->state().channels[3].firCoeffs.isEmpty());
        QVERIFY(a.amp->state().channels[1].firCoeffs.isEmpty());
    }

    void slavedBandsReachTheAmplifiers()
    {
        REQUIRE_PRIVATE_NETNS();
        ClientRig a, b;
        QVERIFY(startSynced(a, 43));
        QVERIFY(startSynced(b, 44));
        groupController top, sub;
        linkEq(&top, &sub);
        routeToChannel(&top, a.cl.get(), 1);
        routeToChannel(&sub, b.cl.get(), 2);

        // Band 3 is never slaved: its 5000 has to outlast the parent's later 2500.
        sub.setLocalEqBandFreq(3, 5000);
        // Waiting for Off to arrive first makes the later LowShelf a visible change, not a value
        // that was there from the start.
        sub.setLocalEqBandType(4, Biquad::Off);
        QTRY_COMPARE_WITH_TIMEOUT(b.amp->state().channels[2].bands[4].type, int(Biquad::Off), kWaitMs);

        // Band 4 is set in the parent while the sub-group does not follow yet, so its type,
        // frequency and gain can only come over through syncEqParams(4).
        top.setLocalEqBandType(4, Biquad::LowShelf);
        top.setLocalEqBandFreq(4, 150);
        top.setLocalEqBandGain(4, 3.0f);
        sub.setEqBandParentSlaveChBox(1, true);
        sub.syncEqParams(1);
        sub.setEqBandParentSlaveChBox(4, true);
        sub.syncEqParams(4);

        // Band 1 covers the other route: it is already slaved, so this change travels live through
        // the connections of linkEq().
        top.setLocalEqBandFreq(1, 1000);
        top.setLocalEqBandFreq(3, 2500);

        QTRY_COMPARE_WITH_TIMEOUT(a.amp->state().channels[1].bands[1].freq, 1000.0f, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(a.amp->state().channels[1].bands[3].freq, 2500.0f, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(b.amp->state().channels[2].bands[1].freq, 1000.0f, kWaitMs);
        const SimBand &shelf = b.amp->state().channels[2].bands[4];
        QTRY_COMPARE_WITH_TIMEOUT(shelf.type, int(Biquad::LowShelf), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(shelf.freq, 150.0f, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(shelf.gain, 3.0f, kWaitMs);
        QVERIFY(b.barrier());
        QCOMPARE(b.amp->state().channels[2].bands[3].freq, 5000.0f);
        QCOMPARE(b.cl->getUserEq(2, 4)->getFreq(), 150.0f);
    }
};

QTEST_MAIN(tst_groupsEndToEnd)
#include "tst_groups_endtoend.moc"
