// The group editor: delay with units, steps and following, EQ bands of its
// own and slaved to the parent, reset, and the show-mode questions.

#include "groups/groupcontroller.h"
#include "groups/groupeqdelayeditor.h"
#include "groups/qunitspinbox.h"
#include "link/biquad.h"
#include "support/promptrecorder.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QPushButton>

// Drives the delay and EQ editor of a group as an operator would, by clicking widgets that are
// looked up by type, object name or text, and checks the result through getters and signal spies.
// Some tests use a bare editor, others reach it through its controller, and those on slaved bands
// use Pair, where a sub-group listens to a parent. Every test builds its own objects, so none
// depends on what another left behind.
class tst_groupEqDelayEditor : public QObject
{
    Q_OBJECT

private:
    // Looks the box up by type alone, so the delay box has to stay the first QUnitSpinBox among
    // the editor's children.
    static QUnitSpinBox *delayBox(QObject &e) { return e.findChild<QUnitSpinBox *>(); }
    // Gives null when no button has that object name; newEditor() uses this to check that a button
    // is absent.
    static QPushButton *button(QObject &e, const char *name) { return e.findChild<QPushButton *>(QLatin1String(name)); }
    // The boxes are told apart by their visible text, which counts from one: band 0 is "slave band
    // 1". Null means the editor has no such box.
    static QCheckBox *findSlave(groupEqDelayEditor &e, int band)
    {
        const auto boxes = e.findChildren<QCheckBox *>();
        for (QCheckBox *b : boxes) {
            if (b->text() == QStringLiteral("slave band %1").arg(band + 1))
                return b;
        }
        return nullptr;
    }
    // The EQ editor's frequency selector of a band, as the operator sees it.
    static QDoubleSpinBox *freqSelector(groupEqDelayEditor &e, int band)
    {
        // The object name ends in the zero-based band, so band 1 is "QDoubleSpinBox,1". The first
        // match is taken, which means the frequency selector has to come before any other box of
        // that name.
        const auto boxes = e.findChildren<QDoubleSpinBox *>(QStringLiteral("QDoubleSpinBox,%1").arg(band));
        return boxes.isEmpty() ? nullptr : boxes.first();
    }
    // Qt sends activated() for a choice made by the user, not for setCurrentIndex(), so the signal
    // is emitted by hand to imitate the operator.
    static void activate(QComboBox *box, int index)
    {
        box->setCurrentIndex(index);
        emit box->activated(index);
    }

    // A parent group with a sub-group linked for EQ as the main window does.
    struct Pair
    {
        // Declared before the sub-group, so that the sub-group, which is given a pointer to it, is
        // destroyed first.
        groupController top;
        groupController sub;
        Pair()
        {
            sub.setParentGroup(&top);
            sub.setSubGroupControls();
            // The parent sends every band change to the sub-group, and the sub-group's setters
            // decide by the band's slave state whether to take it. The calls are direct, so the
            // sub-group is up to date as soon as the parent's setter returns. connect() is
            // QObject's static member, reached through the enclosing class.
            connect(&top, &groupController::eqBandMute, &sub, &groupController::setEqBandMute);
            connect(&top, &groupController::eqBandType, &sub, &groupController::setEqBandType);
            connect(&top, &groupController::eqBandFreq, &sub, &groupController::setEqBandFreq);
            connect(&top, &groupController::eqBandQ, &sub, &groupController::setEqBandQ);
            connect(&top, &groupController::eqBandGain, &sub, &groupController::setEqBandGain);
        }
    };

private slots:
    void newEditor()
    {
        groupController g;
        groupEqDelayEditor &e = *g.getEditor();
        // A dialog window of the controller's, which can be minimised.
        QVERIFY(e.isWindow());
        QCOMPARE(e.parentWidget(), &g);
        QCOMPARE(e.windowType(), Qt::Dialog);
        QVERIFY(e.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!delayBox(e)->isEnabled());
        QCOMPARE(delayBox(e)->text(), QStringLiteral("0.00 ms"));
        // Checked stands for bypassed: the button starts down while the delay is off, and a click
        // that releases it switches the delay on.
        QVERIFY(button(e, "delayPowerButton")->isChecked());
        QCOMPARE(button(e, "delayPowerButton")->text(), QStringLiteral("bypassed"));
        // Other tests lean on these defaults: slavedBandFollowsParent() expects 300 in band 1 and
        // 1250 in band 3 of an untouched group.
        const float freqs[] = {120, 300, 440, 1250, 3400, 10000};
        for (int b = 0; b < 6; ++b) {
            QCOMPARE(e.getEqBandFreq(b), freqs[b]);
            QCOMPARE(e.getEqBandType(b), int(Biquad::Parametric));
        }
        // The slave boxes and the relative/absolute button belong to sub-groups, so a plain group
        // must have neither.
        QVERIFY(!findSlave(e, 0));
        QVERIFY(!button(e, "absRelButton"));
        QVERIFY(e.getEqEnable());
    }

    void delayPowerAndSteps()
    {
        groupEqDelayEditor e;
        QSignalSpy power(&e, &groupEqDelayEditor::delayPowerChange);
        QSignalSpy value(&e, &groupEqDelayEditor::delayValue);
        button(e, "delayPowerButton")->click();
        QCOMPARE(power.count(), 1);
        QVERIFY(power.first().at(0).toBool());
        QVERIFY(delayBox(e)->isEnabled());
        QCOMPARE(button(e, "delayPowerButton")->text(), QStringLiteral("active"));
        // One step from 0 gives 50. The signal carries the new value and then old minus new, 0 -
        // 50 = -50; a follower in relative mode subtracts this second number.
        delayBox(e)->stepUp();
        QCOMPARE(value.count(), 1);
        QCOMPARE(value.first().at(0).toDouble(), 50.0);
        QCOMPARE(value.first().at(1).toDouble(), -50.0);
    }

    void unitsAndStepMode()
    {
        groupEqDelayEditor e;
        QSignalSpy step(&e, &groupEqDelayEditor::delayStepModeChange);
        QSignalSpy units(&e, &groupEqDelayEditor::delayUnitsChange);
        auto *unitBox = e.findChild<QComboBox *>(QStringLiteral("unitsComboBox"));
        auto *stepBox = e.findChild<QComboBox *>(QStringLiteral("stepModeComboBox"));
        activate(unitBox, 1);
        QCOMPARE(units.last().at(0).toInt(), 1);
        // A change of unit reports the step mode as well, here still the coarse 50.
        QCOMPARE(step.last().at(0).toInt(), 50);
        QCOMPARE(delayBox(e)->suffix(), QStringLiteral(" m"));
        activate(stepBox, 1);
        // In metres the fine step of the box is 3, yet the signal reports the mode as 1. The
        // reported number is therefore not always the box's single step.
        QCOMPARE(delayBox(e)->singleStep(), 3.0);
        QCOMPARE(step.last().at(0).toInt(), 1);
        // Changing the unit while fine steps are on must adapt the step, from 3 back to 1.
        activate(unitBox, 2);
        QCOMPARE(delayBox(e)->singleStep(), 1.0);
        activate(stepBox, 0);
        QCOMPARE(delayBox(e)->singleStep(), 50.0);
        QCOMPARE(step.last().at(0).toInt(), 50);
    }

    void delayFollowing_data()
    {
        QTest::addColumn<bool>("relative");
        QTest::addColumn<double>("absolute");
        QTest::addColumn<double>("delta");
        QTest::addColumn<double>("expected");
        // Every row starts from a delay of 100. Relative mode subtracts the delta, 100 - (-200) =
        // 300, and ignores the absolute value; absolute mode takes the absolute value whatever the
        // delta is.
        QTest::newRow("relative step") << true << 300.0 << -200.0 << 300.0;
        QTest::newRow("absolute step") << false << 300.0 << -200.0 << 300.0;
        QTest::newRow("relative, no step") << true << 300.0 << 0.0 << 100.0;
        QTest::newRow("absolute, no step") << false << 300.0 << 0.0 << 300.0;
        // 100 - 500 would be -400, so the result stops at 0.
        QTest::newRow("relative clamps at 0") << true << 0.0 << 500.0 << 0.0;
    }

    void delayFollowing()
    {
        QFETCH(bool, relative);
        QFETCH(double, absolute);
        QFETCH(double, delta);
        QFETCH(double, expected);
        groupEqDelayEditor e;
        e.setSubGroupControls();
        e.setDelayAbsRel(relative);
        e.setAbsDelayValue(100);
        e.setDelayValue(absolute, delta);
        QCOMPARE(e.getDelayValue(), expected);
    }

    void switchingToAbsoluteTakesTheParentsDelay()
    {
        groupController top, sub;
        sub.setParentGroup(&top);
        sub.setSubGroupControls();
        sub.setSlaveControls(false);
        top.setDelayPower(true);
        // The two delays differ, so a take-over can be told from a value that merely stayed. The
        // test connects no signals between the groups; the parent's 480 is reached by way of
        // setParentGroup().
        top.setAbsDelayValue(480);
        sub.setDelayPower(true);
        sub.setAbsDelayValue(96);
        groupEqDelayEditor &e = *sub.getEditor();
        QPushButton *absRel = button(e, "absRelButton");
        QVERIFY(absRel);
        QCOMPARE(absRel->text(), QStringLiteral("relative"));

        QSignalSpy save(&sub, &groupController::saveSettings);
        absRel->click(); // to absolute
        QCOMPARE(absRel->text(), QStringLiteral("absolute"));
        // In absolute mode the parent rules the delay, so the operator can change neither value
        // nor power here.
        QVERIFY(!delayBox(e)->isEnabled());
        QVERIFY(!button(e, "delayPowerButton")->isEnabled());
        QCOMPARE(sub.getDelayValue(), 480.0);
        QVERIFY(sub.getDelayPower());
        // wait() counts signals that arrive while it runs, so saveSettings has to come later from
        // the event loop and not from within click().
        QVERIFY(save.wait());

        absRel->click(); // back to relative
        // The value taken over stays; the earlier 96 does not come back.
        QCOMPARE(sub.getDelayValue(), 480.0);
        QVERIFY(delayBox(e)->isEnabled());
        QVERIFY(button(e, "delayPowerButton")->isEnabled());
    }

    // Slaving a band takes over the parent's band and sends it on; other
    // bands keep their own values.
    void slavedBandFollowsParent()
    {
        Pair p;
        p.top.setLocalEqBandFreq(1, 1000);
        p.top.setLocalEqBandFreq(3, 2000);
        // The parent's changes did reach the sub-group's setters, but the band is not slaved yet
        // and keeps its default.
        QCOMPARE(p.sub.getEqBandFreq(1), 300.0f);

        QSignalSpy freq(&p.sub, &groupController::eqBandFreq);
        findSlave(*p.sub.getEditor(), 1)->click();
        QVERIFY(p.sub.getEqBandParentSlaveChBox(1));
        QCOMPARE(freq.count(), 1);
        QCOMPARE(freq.first().at(0).toInt(), 1);
        QCOMPARE(freq.first().at(1).toFloat(), 1000.0f);
        QCOMPARE(p.sub.getEqBandFreq(1), 1000.0f);
        QDoubleSpinBox *shown = freqSelector(*p.sub.getEditor(), 1);
        QVERIFY(shown);
        QCOMPARE(shown->value(), 1000.0);
        QVERIFY(!shown->isEnabled());

        // Cleared so that the next count covers just the two parent changes, of which only the one
        // in slaved band 1 may be passed on.
        freq.clear();
        p.top.setLocalEqBandFreq(1, 1500);
        p.top.setLocalEqBandFreq(3, 2500);
        QCOMPARE(freq.count(), 1);
        QCOMPARE(freq.first().at(1).toFloat(), 1500.0f);
        QCOMPARE(p.sub.getEqBandFreq(3), 1250.0f);

        // Unslaved, the band keeps the values last taken over.
        QCOMPARE(shown->value(), 1500.0);
        findSlave(*p.sub.getEditor(), 1)->click();
        QCOMPARE(p.sub.getEqBandFreq(1), 1500.0f);
        QCOMPARE(shown->value(), 1500.0);
        QVERIFY(shown->isEnabled());
    }

    // A band that was off takes the parent's band type first, so that the
    // receiver's reset to defaults does not overwrite the values after it.
    void takeOverSendsTypeFirst()
    {
        Pair p;
        // Off on one side and a shelf on the other forces a real change of type, the case in which
        // the order of the signals matters.
        p.sub.setLocalEqBandType(2, Biquad::Off);
        p.top.setLocalEqBandType(2, Biquad::LowShelf);
        p.top.setLocalEqBandFreq(2, 2000);
        p.top.setLocalEqBandGain(2, 4.5f);
        p.top.setLocalEqBandQ(2, 0.7f);

        QStringList order;
        Biquad member; // what a member channel would end up with
        member.setType(Biquad::Off);
        // If the type came after the frequency, its defaults for band 2 would replace the 2000 set
        // before.
        connect(&p.sub, &groupController::eqBandType, [&](int, int t) { order << "type"; member.setTypeWithDefaults(t, 2); });
        connect(&p.sub, &groupController::eqBandFreq, [&](int, float v) { order << "freq"; member.setFreq(v); });
        connect(&p.sub, &groupController::eqBandQ, [&](int, float v) { order << "q"; member.setQ(v); });
        connect(&p.sub, &groupController::eqBandGain, [&](int, float v) { order << "gain"; member.setGain(v); });
        connect(&p.sub, &groupController::eqBandMute, [&](int, bool) { order << "mute"; });
        p.sub.setEqBandParentSlaveChBox(2, true);
        p.sub.syncEqParams(2);

        // Comparing the whole list also proves that nothing is sent twice.
        QCOMPARE(order, (QStringList {"type", "freq", "q", "gain", "mute"}));
        QCOMPARE(member.getType(), int(Biquad::LowShelf));
        QCOMPARE(member.getFreq(), 2000.0f);
        QCOMPARE(member.getQ(), 0.7f);
        QCOMPARE(member.getGain(), 4.5f);
        QCOMPARE(p.sub.getEqBandGain(2), 4.5f);
    }

    void eqResetSkipsSlavedBands()
    {
        PromptRecorder prompts;
        Pair p;
        for (int b = 0; b < 6; ++b)
            p.sub.setLocalEqBandGain(b, 3.0f);
        p.sub.setEqBandParentSlaveChBox(0, true);
        p.sub.setEqBandParentSlaveChBox(4, true);

        // A cancelled question must leave even an unslaved band such as 1 at its gain of 3.
        prompts.queueAnswer(QMessageBox::Cancel);
        button(*p.sub.getEditor(), "eqResetButton")->click();
        QCOMPARE(prompts.texts(), QStringList {"Are you sure you want to reset all EQ settings?"});
        QCOMPARE(p.sub.getEditor()->getEqBandGain(1), 3.0f);

        QSignalSpy gains(&p.sub, &groupController::eqBandGain);
        prompts.queueAnswer(QMessageBox::Ok);
        button(*p.sub.getEditor(), "eqResetButton")->click();
        // A set, because it matters which bands were sent and not how often or in what order.
        // Bands 0 and 4 are slaved and must be missing.
        QSet<int> resetBands;
        for (const auto &args : gains)
            resetBands << args.at(0).toInt();
        QCOMPARE(resetBands, (QSet<int> {1, 2, 3, 5}));
        p.sub.setEqBandParentSlaveChBox(1, false);
        QCOMPARE(p.sub.getEqBandGain(1), 0.0f);
    }

    // Declined questions in show mode leave the buttons and state as they
    // were and send nothing.
    void showModeQuestions_data()
    {
        QTest::addColumn<QString>("buttonName");
        QTest::addColumn<int>("answer");
        QTest::newRow("bypass, no") << "eqBypassButton" << int(QMessageBox::No);
        QTest::newRow("delay power, no") << "delayPowerButton" << int(QMessageBox::No);
        QTest::newRow("polarity, no") << "polarityPushButton" << int(QMessageBox::No);
        QTest::newRow("bypass, yes") << "eqBypassButton" << int(QMessageBox::Yes);
        QTest::newRow("delay power, yes") << "delayPowerButton" << int(QMessageBox::Yes);
        QTest::newRow("polarity, yes") << "polarityPushButton" << int(QMessageBox::Yes);
    }

    void showModeQuestions()
    {
        QFETCH(QString, buttonName);
        QFETCH(int, answer);
        PromptRecorder prompts;
        prompts.setDefaultAnswer(QMessageBox::StandardButton(answer));
        groupEqDelayEditor e;
        e.setShowMode(true);
        // All three signals are watched whichever button is pressed, so that a signal from the
        // wrong control spoils the sum below.
        QSignalSpy eqEnable(&e, &groupEqDelayEditor::EqEnableChanged);
        QSignalSpy power(&e, &groupEqDelayEditor::delayPowerChange);
        QSignalSpy pol(&e, &groupEqDelayEditor::polarityChanged);
        auto *b = e.findChild<QPushButton *>(buttonName);
        const bool checked = b->isChecked();
        b->click();
        QCOMPARE(prompts.count(), 1);
        const bool yes = answer == QMessageBox::Yes;
        // click() has already toggled the button when the question is asked, so after a "no" the
        // editor has to set it back.
        QCOMPARE(b->isChecked(), yes ? !checked : checked);
        QCOMPARE(eqEnable.count() + power.count() + pol.count(), yes ? 1 : 0);
        QCOMPARE(e.getEqEnable(), !(yes && buttonName == "eqBypassButton"));
        QCOMPARE(e.getDelayPower(), yes && buttonName == "delayPowerButton");
    }

    void logoBlinkAndChannelMute()
    {
        groupController g;
        // Watches the controller and not the editor, which shows that the click is passed on.
        QSignalSpy blink(&g, &groupController::groupLogoBlinkState);
        QPushButton *b = button(*g.getEditor(), "logoBlinkButton");
        b->click();
        QCOMPARE(b->text(), QStringLiteral("stop blinking"));
        QVERIFY(g.getLogoBlinkState());
        QCOMPARE(blink.count(), 1);
        b->click();
        QCOMPARE(b->text(), QStringLiteral("blink logo"));
        QVERIFY(!g.getLogoBlinkState());
    }
};

// Creates the QApplication that widgets need and runs the private slots in order. The moc include
// below is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(tst_groupEqDelayEditor)
#include "tst_groupeqdelayeditor.moc"
