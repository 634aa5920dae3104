// The group controller on its own: relative gain over stand-in members, the
// gain stops (also through sub-groups), mute, polarity, delay following,
// fader visibility and the group name.

#include "groups/groupcontroller.h"
#include "groups/groupeqdelayeditor.h"
#include "groups/qunitspinbox.h"
#include "support/promptrecorder.h"
#include "support_standin.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>

#include <limits>
#include <memory>

class tst_groupController : public QObject
{
    Q_OBJECT

private:
    // The helpers find widgets by object name. findChild gives null for an unknown name, so
    // renaming a widget in the controller or its editor makes these tests crash rather than fail
    // with a message.
    static QSlider *fader(groupController &g) { return g.findChild<QSlider *>(QStringLiteral("gainSlider")); }
    static QPushButton *button(QObject &o, const char *name) { return o.findChild<QPushButton *>(QLatin1String(name)); }
    static QDoubleSpinBox *gainBox(groupController &g)
    {
        return g.getEditor()->findChild<QDoubleSpinBox *>(QStringLiteral("gainSpinBox"));
    }

private slots:
    void newController()
    {
        groupController g(nullptr, QStringLiteral("front"));
        // The fader counts in half dB, so -12 is -6.0 dB. Fader values elsewhere in these tests
        // convert the same way.
        QCOMPARE(fader(g)->value(), -12);
        QCOMPARE(g.getGain(), -6.0f);
        QVERIFY(g.findChild<QLabel *>(QStringLiteral("gainLabel"))->text().endsWith(QLatin1String("-6.0 dB")));
        QVERIFY(g.getMute());
        QVERIFY(button(g, "muteButton")->isChecked());
        QVERIFY(g.isFaderVisible());
        QCOMPARE(g.gainStopCountMax(), 0);
        QCOMPARE(g.gainStopCountMin(), 0);
        QCOMPARE(g.getGroupName(), QStringLiteral("front"));
        QCOMPARE(g.getEditor()->windowTitle(), QStringLiteral("front"));
        QCOMPARE(gainBox(g)->value(), -6.0);
        // Its desktop window is made at this size before the controller.
        QCOMPARE(g.size(), groupController::tileSize());
    }

    // The group moves its members by relative steps and stops when one of
    // them reaches +6 dB.
    void membersKeepOffsetsAndStopTheFader()
    {
        groupController g;
        StandInMember low(-10), high(5);
        low.joinGroup(&g);
        high.joinGroup(&g);

        // Six presses, but only two take effect: they bring high from 5 to 6 and the group from -6
        // to -5. The stop that high then reports swallows the other four, so low ends at -9 and
        // keeps its 15 dB distance.
        for (int i = 0; i < 6; ++i)
            QMetaObject::invokeMethod(&g, "on_gainUpButton_pressed");
        QCOMPARE(g.getGain(), -5.0f);
        QCOMPARE(low.gain, -9.0f);
        QCOMPARE(high.gain, 6.0f);
        QCOMPARE(gainBox(g)->maximum(), -5.0);
        QCOMPARE(g.gainStopCountMax(), 1);

        // Moving away from the limit must stay possible while stopped. This one step takes high to
        // 5.5, which withdraws its stop and opens the gain box up to +6 again.
        QMetaObject::invokeMethod(&g, "on_gainDownButton_pressed");
        QCOMPARE(g.getGain(), -5.5f);
        QCOMPARE(low.gain, -9.5f);
        QCOMPARE(high.gain, 5.5f);
        QCOMPARE(gainBox(g)->maximum(), 6.0);
        QCOMPARE(g.gainStopCountMax(), 0);
    }

    // A member pressed down at -60 dB reports the limit once, so one step up
    // frees the group again.
    void memberPressedAtLimitDoesNotJamTheFader()
    {
        groupController g;
        StandInMember m(-59.5f);
        m.joinGroup(&g);
        // The first press reaches -60 and reports the stop; the next two change nothing. Were each
        // of them counted, the count would be 3 and the single release on the way up would leave
        // the group blocked.
        m.press(-0.5f);
        m.press(-0.5f);
        m.press(-0.5f);
        QCOMPARE(g.gainStopCountMin(), 1);

        QMetaObject::invokeMethod(&g, "on_gainUpButton_pressed");
        QCOMPARE(g.gainStopCountMin(), 0);
        const float before = g.getGain();
        QMetaObject::invokeMethod(&g, "on_gainDownButton_pressed");
        QCOMPARE(g.getGain(), before - 0.5f);
        QCOMPARE(m.gain, -60.0f);
    }

    // A stop blocks only one direction. It is set directly here, without a member, so it stays
    // counted while the fader moves down and ends only with the explicit release.
    void stoppedFaderSnapsBackSilently()
    {
        groupController g;
        g.setAbsGain(2.0f);
        QSignalSpy changed(&g, &groupController::gainChanged);
        QSignalSpy reachedMax(&g, &groupController::gainReachedMax);
        g.setGainStopMax(true);
        QCOMPARE(reachedMax.count(), 1); // passed on to the parent
        QVERIFY(button(g, "gainUpButton")->styleSheet().contains(QLatin1String("rgb(138,167,183); image")));

        // Fader value 10 would be +5 dB. The stop at +2 dB puts the slider back to 4 without
        // emitting gainChanged, so members never hear of the refused move.
        fader(g)->setValue(10);
        QCOMPARE(fader(g)->value(), 4);
        QCOMPARE(g.getGain(), 2.0f);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(gainBox(g)->maximum(), 2.0);

        fader(g)->setValue(2);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.last().at(0).toFloat(), 1.0f);

        g.setGainStopMax(false);
        QCOMPARE(gainBox(g)->maximum(), 6.0);
        QVERIFY(button(g, "gainUpButton")->styleSheet().contains(QLatin1String("qlineargradient")));
        g.setAbsGain(3.0f);
        QCOMPARE(g.getGain(), 3.0f);
    }

    // Stops are a count, not a flag: after two reports and one release, one holder is still at its
    // limit and the group must stay blocked.
    void stopCountsFollowReports()
    {
        groupController g;
        QSignalSpy reachedMax(&g, &groupController::gainReachedMax);
        g.setGainStopMax(true);
        g.setGainStopMax(true);
        g.setGainStopMax(false);
        QCOMPARE(g.gainStopCountMax(), 1);
        g.setAbsGain(0.0f);
        QCOMPARE(g.getGain(), -6.0f); // still stopped
        g.setGainStopMax(false);
        QCOMPARE(g.gainStopCountMax(), 0);
        // Cleared so that the spy sees only the surplus release that follows. Passing that on
        // could make a parent drop a stop that something else still holds.
        reachedMax.clear();
        g.setGainStopMax(false); // nothing counted: dropped, not passed on
        QCOMPARE(g.gainStopCountMax(), 0);
        QCOMPARE(reachedMax.count(), 0);
    }

    // The controller's own limits: one report on entering, one on leaving.
    void ownLimitReports_data()
    {
        QTest::addColumn<float>("from");
        QTest::addColumn<float>("to");
        QTest::addColumn<QStringList>("reports");
        QTest::newRow("reach max") << 5.5f << 6.0f << QStringList {"max true"};
        QTest::newRow("leave max") << 6.0f << 5.5f << QStringList {"max false"};
        QTest::newRow("stay at max") << 6.0f << 7.0f << QStringList {};
        QTest::newRow("reach min") << -59.5f << -60.0f << QStringList {"min true"};
        QTest::newRow("stay at min") << -60.0f << -70.0f << QStringList {};
        // A jump across the whole range touches both limits. Leaving the old one is reported
        // before entering the new one, and the log compares that order too.
        QTest::newRow("jump min to max") << -60.0f << 6.0f << QStringList {"min false", "max true"};
        QTest::newRow("jump max to min") << 6.0f << -60.0f << QStringList {"max false", "min true"};
        QTest::newRow("free") << -10.0f << -3.0f << QStringList {};
    }

    void ownLimitReports()
    {
        QFETCH(float, from);
        QFETCH(float, to);
        QFETCH(QStringList, reports);
        QStringList log; // outlives the controller, which reports on destruction
        groupController g;
        g.setAbsGain(from);
        // Connected only after the starting gain is set, so the report made on arriving at a limit
        // such as 6.0 stays out of the log.
        connect(&g, &groupController::gainReachedMax, [&](bool on) { log << (on ? "max true" : "max false"); });
        connect(&g, &groupController::gainReachedMin, [&](bool on) { log << (on ? "min true" : "min false"); });
        g.setAbsGain(to);
        QCOMPARE(log, reports);
        // A target beyond the range counts as being at the limit: 7.0 ends at +6 and holds one
        // stop, the same as 6.0.
        QCOMPARE(g.heldGainStopsMax(), to >= 6 ? 1 : 0);
        QCOMPARE(g.heldGainStopsMin(), to <= -60 ? 1 : 0);
    }

    // Absolute values are cut toward zero to a half-dB step: -6.3 is -12.6 steps, cut to -12,
    // which is -6.0. Relative values count downward, so -1.0 raises the gain by 1 dB, and 0.7
    // lowers it by one whole step, from -6.0 to -6.5.
    void gainSteps_data()
    {
        QTest::addColumn<float>("start");
        QTest::addColumn<bool>("absolute");
        QTest::addColumn<float>("arg");
        QTest::addColumn<float>("expected");
        QTest::newRow("abs above range") << -6.0f << true << 7.0f << 6.0f;
        QTest::newRow("abs truncated") << 0.0f << true << -6.3f << -6.0f;
        QTest::newRow("abs below range") << 0.0f << true << -80.0f << -60.0f;
        QTest::newRow("relative up 1 dB") << -6.0f << false << -1.0f << -5.0f;
        QTest::newRow("relative truncated") << -6.0f << false << 0.7f << -6.5f;
        // A gain no fader can show is held at the ends; one that is no number is ignored.
        const float inf = std::numeric_limits<float>::infinity();
        const float nan = std::numeric_limits<float>::quiet_NaN();
        QTest::newRow("abs huge") << -6.0f << true << 1e30f << 6.0f;
        QTest::newRow("abs huge negative") << -6.0f << true << -1e30f << -60.0f;
        QTest::newRow("abs infinite") << -6.0f << true << inf << -6.0f;
        QTest::newRow("abs not a number") << -6.0f << true << nan << -6.0f;
        QTest::newRow("relative huge down") << -6.0f << false << 1e30f << -60.0f;
        QTest::newRow("relative huge up") << -6.0f << false << -1e30f << 6.0f;
        QTest::newRow("relative infinite") << -6.0f << false << -inf << -6.0f;
        QTest::newRow("relative not a number") << -6.0f << false << nan << -6.0f;
    }

    void gainSteps()
    {
        QFETCH(float, start);
        QFETCH(bool, absolute);
        QFETCH(float, arg);
        QFETCH(float, expected);
        groupController g;
        g.setAbsGain(start);
        // In the relative rows the expected gain follows from start and arg alone; the 123 passed
        // as first argument must have no influence on it.
        if (absolute)
            g.setAbsGain(arg);
        else
            g.setGain(123.0f, arg);
        QCOMPARE(g.getGain(), expected);
    }

    // The single gainChanged shows that one edit in the box makes one change, with no second round
    // between box and fader.
    void editorGainBoxMovesTheFader()
    {
        groupController g;
        QSignalSpy changed(&g, &groupController::gainChanged);
        gainBox(g)->setValue(-3.0);
        QCOMPARE(g.getGain(), -3.0f);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(1).toFloat(), -3.0f);
    }

    // A stop anywhere below climbs to the top; destroying or moving a
    // sub-group hands over exactly what it holds.
    void stopsThroughSubGroups()
    {
        groupController top, other;
        auto sub = std::make_unique<groupController>();
        linkSubGroup(&top, sub.get());
        StandInMember direct(6.0f), below(6.0f);
        direct.joinGroup(&top);
        below.joinGroup(sub.get());
        QCOMPARE(sub->gainStopCountMax(), 1);
        QCOMPARE(top.gainStopCountMax(), 2);

        // Moving the sub-group to another parent: the old parent keeps the
        // stop its direct member holds.
        sub->releaseHeldGainStops();
        // The order matters: the held stops are released while the old parent is still linked to
        // hear it, and announced only once the new parent is linked. Unlinking first would leave
        // top counting 2, with nobody to release the second stop.
        unlinkSubGroup(&top, sub.get());
        linkSubGroup(&other, sub.get());
        sub->announceHeldGainStops();
        QCOMPARE(top.gainStopCountMax(), 1);
        QCOMPARE(other.gainStopCountMax(), 1);

        sub.reset();
        QCOMPARE(other.gainStopCountMax(), 0);
        QCOMPARE(top.gainStopCountMax(), 1);
    }

    // The sub-group has no members here; the stop comes from its own range. It starts at 5, so the
    // parent's 2 dB rise from -6 to -4 is cut to 1 dB for it, and the distance between them
    // shrinks from 11 to 10 dB.
    void subGroupAtItsOwnLimitStopsTheParent()
    {
        groupController top;
        auto sub = std::make_unique<groupController>();
        linkSubGroup(&top, sub.get());
        sub->setAbsGain(5.0f);
        top.setAbsGain(-4.0f); // two steps up: the sub-group reaches +6
        QCOMPARE(sub->getGain(), 6.0f);
        QCOMPARE(top.gainStopCountMax(), 1);
        top.setAbsGain(0.0f);
        QCOMPARE(top.getGain(), -4.0f);
        top.setAbsGain(-4.5f);
        QCOMPARE(sub->getGain(), 5.5f);
        QCOMPARE(top.gainStopCountMax(), 0);

        // A rise of 1.5 dB from -4.5 takes the sub-group from 5.5 to its limit again, so that
        // destroying it has a stop to hand back.
        top.setAbsGain(-3.0f);
        QCOMPARE(top.gainStopCountMax(), 1);
        sub.reset();
        QCOMPARE(top.gainStopCountMax(), 0);
    }

    // A reset clears the sub-group's count and takes the same number off the parent. The member
    // does not know of it and still reports leaving its limit later; that late release must find
    // nothing to undo.
    void resetReleasesOnlyCountedStops()
    {
        groupController top;
        groupController sub;
        linkSubGroup(&top, &sub);
        StandInMember m(6.0f);
        m.joinGroup(&sub);
        QCOMPARE(top.gainStopCountMax(), 1);
        sub.resetGainStoppers();
        QCOMPARE(sub.gainStopCountMax(), 0);
        QCOMPARE(top.gainStopCountMax(), 0);
        m.setGain(0, 0.5f); // leaves the limit: nothing left to release
        QCOMPARE(top.gainStopCountMax(), 0);
    }

    // The controller starts muted, so a click that toggles unmutes it. The answer in the setup
    // mode row is never asked for, because only show mode prompts.
    void muteButton_data()
    {
        QTest::addColumn<bool>("showMode");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("toggles");
        QTest::newRow("setup mode") << false << int(QMessageBox::No) << true;
        QTest::newRow("show mode, yes") << true << int(QMessageBox::Yes) << true;
        QTest::newRow("show mode, no") << true << int(QMessageBox::No) << false;
    }

    void muteButton()
    {
        QFETCH(bool, showMode);
        QFETCH(int, answer);
        QFETCH(bool, toggles);
        PromptRecorder prompts;
        prompts.setDefaultAnswer(QMessageBox::StandardButton(answer));
        groupController g;
        g.setShowMode(showMode);
        QSignalSpy muted(&g, &groupController::muteChanged);
        button(g, "muteButton")->click();
        QCOMPARE(prompts.count(), showMode ? 1 : 0);
        if (showMode)
            QCOMPARE(prompts.requests().first().text, QStringLiteral("Show mode: are you sure?"));
        QCOMPARE(g.getMute(), !toggles);
        // The click itself flips a checkable button before the question is answered, so after No
        // the button has to be set back to match the unchanged mute state.
        QCOMPARE(button(g, "muteButton")->isChecked(), !toggles);
        QCOMPARE(muted.count(), toggles ? 1 : 0);
    }

    void channelMuteReachesGroupOnlyWhenAllowed()
    {
        groupController g;
        // A new group is muted, so it is unmuted first; otherwise the later checks could not tell
        // whether the channel's mute got through.
        g.setMute(false);
        g.setMuteFromCh(true);
        QVERIFY(!g.getMute());
        g.getEditor()->findChild<QCheckBox *>(QStringLiteral("muteToGroupcheckBox"))->click();
        g.setMuteFromCh(true);
        QVERIFY(g.getMute());
    }

    void polarityFromEditorButton()
    {
        groupController g;
        QSignalSpy pol(&g, &groupController::polarityChanged);
        button(*g.getEditor(), "polarityPushButton")->click();
        QVERIFY(g.getPolarity());
        QCOMPARE(pol.count(), 1);
        // Setting polarity from code has to update the editor's button as well and emit its own
        // signal, hence the count of 2.
        g.setPolarity(false);
        QVERIFY(!g.getEditor()->getPolarityButtonState());
        QCOMPARE(pol.count(), 2);
    }

    // A relative sub-group keeps its own offset; an absolute one takes the
    // parent's delay.
    void subGroupDelayFollowing()
    {
        groupController top, rel, abs;
        for (groupController *sub : {&rel, &abs}) {
            sub->setParentGroup(&top);
            sub->setSubGroupControls();
            connect(&top, &groupController::delayValue, sub, &groupController::setDelayValue);
        }
        // The parent's power and delay are set before the sub-groups choose their mode, so the
        // absolute one has values to take over at the moment it switches.
        top.setDelayPower(true);
        top.setAbsDelayValue(100);
        rel.setSlaveControls(false);
        abs.setSlaveControls(true); // absolute: takes the parent's power and value
        QVERIFY(abs.getDelayPower());
        QCOMPARE(abs.getDelayValue(), 100.0);
        rel.setDelayPower(true);
        rel.setAbsDelayValue(150);

        // The parent goes from 100 to 300. The relative sub-group was 50 above it and stays so, at
        // 350, while the absolute one simply becomes 300.
        top.setAbsDelayValue(300);
        QCOMPARE(rel.getDelayValue(), 350.0);
        QCOMPARE(abs.getDelayValue(), 300.0);
    }

    void hideAndShowFader()
    {
        groupController g;
        const int full = g.height();
        QSignalSpy height(&g, &groupController::heightChanged);
        g.showFader(false);
        QVERIFY(!g.isFaderVisible());
        QCOMPARE(g.height(), full - 176 - 3);
        QCOMPARE(height.last().at(0).toInt(), full - 176 - 3);
        // Hiding a hidden fader must not shrink the controller again; a second subtraction would
        // leave it at full - 358.
        g.showFader(false);
        QCOMPARE(g.height(), full - 176 - 3);
        g.setFaderVisible(true);
        QCOMPARE(g.height(), full);
        QCOMPARE(height.last().at(0).toInt(), full);
    }

    // Only a name too long for the label gets a tool tip. The getter and the editor's title must
    // still give the name in full.
    void longNameGetsToolTip()
    {
        groupController g(nullptr, QStringLiteral("L"));
        auto *label = g.findChild<QLabel *>(QStringLiteral("groupNamelabel"));
        QVERIFY(label->toolTip().isEmpty());
        const QString longName = QStringLiteral("a rather long name for a group of loudspeakers");
        g.setGroupName(longName);
        QCOMPARE(label->toolTip(), longName);
        QCOMPARE(g.getGroupName(), longName);
        QCOMPARE(g.getEditor()->windowTitle(), longName);
    }

    void borderColourAndSelection()
    {
        groupController g;
        g.setBorderColor(10, 20, 30);
        QCOMPARE(g.getBorderGreen(), 20);
        QVERIFY(g.styleSheet().endsWith(
            QLatin1String("#groupController {border: 2px rgb(10,20,30); border-style: groove; }")));
        QVERIFY(g.getEditor()->styleSheet().contains(QLatin1String("#groupEqDelayEditor {border: 2px rgb(10,20,30)")));
        // Selecting adds its own colour to the style sheet but must not lose the border rule set
        // before, which still comes first.
        g.setSelectionState(true);
        QVERIFY(g.styleSheet().contains(QLatin1String("rgb(25,70,100)")));
        QVERIFY(g.styleSheet().startsWith(QLatin1String("#groupController {border: 2px rgb(10,20,30)")));
    }

    void showModeReachesFilterAndEditor()
    {
        // With No as the answer, the polarity click has to be asked about once and then change
        // nothing.
        PromptRecorder prompts;
        prompts.setDefaultAnswer(QMessageBox::No);
        groupController g;
        QSignalSpy shown(&g, &groupController::inShowMode);
        g.setShowMode(true);
        QCOMPARE(shown.count(), 1);
        QSignalSpy pol(&g, &groupController::polarityChanged);
        button(*g.getEditor(), "polarityPushButton")->click();
        QCOMPARE(prompts.count(), 1);
        QCOMPARE(pol.count(), 0);

        // The fader is slowed down: five pixels of drag make no step.
        auto mouse = [&](QEvent::Type type, int y) {
            // The left button is given as held in every event, so the moves count as a drag.
            // sendEvent also runs event filters installed on the fader, which calling its handlers
            // directly would skip.
            QMouseEvent e(type, QPointF(45, y), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(fader(g), &e);
        };
        mouse(QEvent::MouseButtonPress, 47);
        for (int y = 46; y > 41; --y)
            mouse(QEvent::MouseMove, y);
        QCOMPARE(g.getGain(), -6.0f);
        // Leaving show mode in mid-drag restores the normal speed at once: the next single pixel
        // upward makes a half-dB step, from -6.0 to -5.5.
        g.setShowMode(false);
        mouse(QEvent::MouseMove, 41);
        QCOMPARE(g.getGain(), -5.5f);
    }

    // A sub-group that holds no stop takes none with it when it goes.
    void destroyingFreeSubGroupKeepsOtherStops()
    {
        // The member's stop belongs to top directly. A sub-group that released more than it held
        // on destruction would take this count to 0 and free the fader while the member is still
        // at +6.
        groupController top;
        StandInMember m(6.0f);
        m.joinGroup(&top);
        auto sub = std::make_unique<groupController>();
        linkSubGroup(&top, sub.get());
        QCOMPARE(top.gainStopCountMax(), 1);
        sub.reset();
        QCOMPARE(top.gainStopCountMax(), 1);
        QCOMPARE(top.gainStopCountMin(), 0);
    }
};

// Supplies main() with the application object widgets need, then runs the private slots, feeding
// each from its _data slot where there is one. The moc file has to be included because the
// Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(tst_groupController)
#include "tst_groupcontroller.moc"
