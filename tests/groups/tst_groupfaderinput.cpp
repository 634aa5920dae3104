// The group fader's input: the unit spin box of the delay boxes and the
// fader's movement filter.

#include "groups/qunitspinbox.h"
#include "groups/slidermovementfilter.h"

#include <QtGui/QWheelEvent>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QSlider>

namespace {
// Milliseconds per stored unit, about 1/96: a stored 96 shows as 1.00 ms.
constexpr double kMs = 0.0104166670;

// A fader as the group controller builds it, with the filter installed.
// At -54 the handle's bottom edge lies exactly at y = 111.
struct Fader
{
    QSlider slider {Qt::Vertical};
    sliderMovementFilter filter;
    explicit Fader(int value = -54)
    {
        // The range has to come before the value, since a slider clamps to its current range and
        // would turn -54 into 0 under the default 0 to 99. The fixed size keeps the pixel
        // positions used by the tests valid.
        slider.setRange(-120, 12);
        slider.setFixedSize(80, 176);
        slider.setValue(value);
        filter.setSlider(&slider);
        slider.installEventFilter(&filter);
    }
    void mouse(QEvent::Type type, int x, int y)
    {
        // A release reports no button as still held, as Qt does for real events. sendEvent() runs
        // the event filter before it returns, so the value can be checked at once.
        QMouseEvent e(type, QPointF(x, y), Qt::LeftButton, type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                      Qt::NoModifier);
        QApplication::sendEvent(&slider, &e);
    }
    // The default x of 45 lies on the handle; 33 and 56 already miss it.
    void press(int y, int x = 45) { mouse(QEvent::MouseButtonPress, x, y); }
    void move(int y) { mouse(QEvent::MouseMove, 45, y); }
    void key(Qt::Key k)
    {
        QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier);
        QApplication::sendEvent(&slider, &e);
    }
};
} // namespace

// Checks the two input helpers apart from any controller. The spin box tests cover how a stored
// value is shown through a factor, how typed text is turned back, and when the wheel counts. The
// fader tests send synthetic events to a slider with the movement filter installed and follow its
// value and armed state through press, move and release.
class tst_groupFaderInput : public QObject
{
    Q_OBJECT

private slots:
    void unitBoxShowsAndReadsTheDisplayUnit()
    {
        QUnitSpinBox box;
        // The default maximum of a QDoubleSpinBox is 99.99 and would cut off the 240 expected
        // below.
        box.setMaximum(32767);
        box.setFactor(kMs);
        box.setSuffix(QStringLiteral(" ms"));
        box.setValue(96);
        QCOMPARE(box.text(), QStringLiteral("1.00 ms"));

        box.show();
        box.setFocus();
        QSignalSpy changed(&box, QOverload<double>::of(&QDoubleSpinBox::valueChanged));
        // Selecting everything lets the typed number replace the suffix too, so the box must also
        // read a number without a unit.
        box.findChild<QLineEdit *>()->selectAll();
        QTest::keyClicks(&box, QStringLiteral("2.5"));
        QTest::keyClick(&box, Qt::Key_Return);
        // 2.5 / 0.010416667 falls just short of 240, so the box has to round to get the exact
        // value.
        QCOMPARE(box.value(), 240.0);
        QVERIFY(!box.hasFocus());
        // One signal for the whole entry: none per keystroke, and no second one when Return gives
        // up the focus.
        QCOMPARE(changed.count(), 1);

        changed.clear();
        box.setFactor(0.0030487804);
        box.setSuffix(QStringLiteral(" m"));
        box.setValue(328);
        QCOMPARE(box.text(), QStringLiteral("1.00 m"));
        changed.clear();
        // A new factor changes the display alone, 328 * 0.01 = 3.28; the stored value stays and
        // nothing is signalled, so a change of unit does not look like a change of delay.
        box.setFactor(0.01);
        QCOMPARE(box.text(), QStringLiteral("3.28 m"));
        QCOMPARE(box.value(), 328.0);
        QCOMPARE(changed.count(), 0);
    }

    void unitBoxTakesNonNumbersAsZero()
    {
        QUnitSpinBox box;
        box.setMaximum(32767);
        box.setValue(500);
        box.findChild<QLineEdit *>()->setText(QStringLiteral("abc ms"));
        // Writing to the line edit directly finishes no edit, so the signal that triggers the
        // reading is sent by hand.
        emit box.editingFinished();
        QCOMPARE(box.value(), 0.0);
    }

    void unitBoxWheel()
    {
        QUnitSpinBox box;
        box.setMaximum(32767);
        box.setSingleStep(50);
        box.show();
        auto wheel = [&] {
            // An angle delta of 120 is one wheel notch and must give one single step.
            QWheelEvent e(QPointF(5, 5), box.mapToGlobal(QPoint(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(&box, &e);
        };
        box.setWheelBlocked(true);
        wheel();
        QCOMPARE(box.value(), 0.0);
        box.setWheelBlocked(false);
        wheel();
        QCOMPARE(box.value(), 50.0);
    }

    void pressOutsideTheHandleDoesNothing_data()
    {
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::newRow("left of handle") << 33 << 90;
        QTest::newRow("right of handle") << 56 << 90;
        // Both ends are outside: 111 and 65 are 46 px apart, and the centre at 88 lies halfway
        // between them.
        QTest::newRow("on bottom edge") << 45 << 111;
        QTest::newRow("46 px above bottom") << 45 << 65;
        QTest::newRow("groove below") << 45 << 150;
        QTest::newRow("groove above") << 45 << 20;
    }

    void pressOutsideTheHandleDoesNothing()
    {
        QFETCH(int, x);
        QFETCH(int, y);
        Fader f;
        f.press(y, x);
        QVERIFY(!f.filter.isArmed());
        // On an armed fader this move would add five steps.
        f.move(y - 5);
        QCOMPARE(f.slider.value(), -54);
    }

    void dragMovesOneStepPerPixel()
    {
        Fader f;
        f.press(88); // the handle's centre
        QVERIFY(f.filter.isArmed());
        f.move(83);
        QCOMPARE(f.slider.value(), -49);
        f.move(86);
        QCOMPARE(f.slider.value(), -52);
        // The value follows the distance from the press: 88 - 74 = 14 steps above -54 gives -40,
        // even when moves are skipped.
        f.move(74); // one event, twelve steps
        QCOMPARE(f.slider.value(), -40);
        f.mouse(QEvent::MouseButtonRelease, 45, 74);
        QVERIFY(!f.filter.isArmed());
        f.move(68);
        QCOMPARE(f.slider.value(), -40);
    }

    void stoppedDragDisarmsAndResumes()
    {
        Fader f(10);
        f.press(25);
        // Five pixels up would give 15, but the range ends at 12.
        f.move(20);
        QCOMPARE(f.slider.value(), 12);
        QVERIFY(f.filter.isArmed());
        f.move(5); // more than 10 px above the stopped handle's centre
        QVERIFY(!f.filter.isArmed());
        f.move(25); // back on the handle: no step, armed again
        QCOMPARE(f.slider.value(), 12);
        QVERIFY(f.filter.isArmed());
        // Counted from the point of re-arming: 28 - 25 = 3 steps down from 12 gives 9.
        f.move(28);
        QCOMPARE(f.slider.value(), 9);
    }

    void wheelDoubleClickAndKeys()
    {
        Fader f;
        QWheelEvent w(QPointF(45, 90), QPointF(45, 90), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(&f.slider, &w);
        f.mouse(QEvent::MouseButtonDblClick, 45, 90);
        // QSlider would act on these keys by itself; the filter has to swallow them and let just
        // Up and Down through.
        for (Qt::Key k : {Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Home, Qt::Key_End, Qt::Key_Left, Qt::Key_Right})
            f.key(k);
        QCOMPARE(f.slider.value(), -54);
        f.key(Qt::Key_Up);
        QCOMPARE(f.slider.value(), -53);
        f.key(Qt::Key_Down);
        f.key(Qt::Key_Down);
        QCOMPARE(f.slider.value(), -55);
    }

    void showModeNeedsTwentyOneMoves()
    {
        Fader f;
        f.filter.setShowMode(true);
        f.press(88);
        int y = 88;
        for (int i = 0; i < 20; ++i)
            f.move(--y);
        QCOMPARE(f.slider.value(), -54);
        // The 21st move gives a single step; the 20 before it are not made up for.
        f.move(--y);
        QCOMPARE(f.slider.value(), -53);

        f.mouse(QEvent::MouseButtonRelease, 45, y);
        f.press(88);
        y = 88;
        // Twenty moves to and fro within one pixel, as from an unsteady hand, must not add up to a
        // step.
        for (int i = 0; i < 10; ++i) {
            f.move(y - 1);
            f.move(y);
        }
        QCOMPARE(f.slider.value(), -53);
    }
};

QTEST_MAIN(tst_groupFaderInput)
#include "tst_groupfaderinput.moc"
