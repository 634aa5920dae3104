// The channel strip's painted parts on their own: the fader's event filter in
// setup and show mode, the delay slider's scale, the meter scale beside the
// level meters, and the segment meter.

#include "channel/delayslider.h"
#include "channel/faderfilter.h"
#include "channel/meterscale.h"
#include "channel/segvumeter.h"

#include <QtGui/QImage>
#include <QtGui/QMouseEvent>
#include <QtGui/QWheelEvent>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QSlider>

#include <memory>

namespace {

// The strip's fader: -120..12, 80 x 204, page step 5.
struct Fader
{
    // The filter sees an event only once it is installed on the slider, so each test drives the
    // slider and reads the outcome from slider.value() and the filter's drag state.
    explicit Fader(bool showMode)
    {
        slider.setRange(-120, 12);
        slider.setPageStep(5);
        // setRange() leaves the slider's initial 0 alone because it lies inside -120..12, so the
        // bottom position has to be set explicitly.
        slider.setValue(-120);
        slider.resize(80, 204);
        filter = std::make_unique<sliderFilterNoAbsGainInSetup>(showMode, &slider);
        slider.installEventFilter(filter.get());
    }

    void mouse(QEvent::Type type, int x, int y, Qt::MouseButtons buttons = Qt::LeftButton)
    {
        // Qt's convention: a move names no button of its own and reports the held ones in buttons,
        // while a press or release names the button that changed.
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, QPointF(x, y), slider.mapToGlobal(QPoint(x, y)), button, buttons, Qt::NoModifier);
        // sendEvent() delivers synchronously and passes through the event filter, so a test can
        // compare the value as soon as this returns.
        QApplication::sendEvent(&slider, &event);
    }
    void press(int x, int y) { mouse(QEvent::MouseButtonPress, x, y); }
    // The button state passed with a release is the one after it, hence NoButton here.
    void release(int x, int y) { mouse(QEvent::MouseButtonRelease, x, y, Qt::NoButton); }
    // count move events, each one pixel further in the direction (-1 up, +1 down)
    void moves(int count, int direction, int *y)
    {
        for (int i = 0; i < count; ++i) {
            *y += direction;
            // The column 44 lies on the handle. y is written back to the caller, so a following
            // call continues from where the mouse stopped.
            mouse(QEvent::MouseMove, 44, *y);
        }
    }
    // Lower edge of the handle the filter expects, in pixels.
    int handleBottom() const
    {
        // The cast drops the fraction: at value 0 the edge is 204 - 120 * 158/132 = 60.36, which
        // gives 60. At -120 it is the slider's full height, 204.
        return int(204.0f - float(slider.value() + 120) * filter->getPixelsPerStep());
    }

    // Keep the slider declared before the filter: members are destroyed in reverse order, so the
    // filter goes first while the slider it points to still exists.
    QSlider slider {Qt::Vertical};
    std::unique_ptr<sliderFilterNoAbsGainInSetup> filter;
};

// Keeps the tick order and drops the unlabelled ones; a scale of 31 ticks yields 16 texts in the
// rows below.
QStringList labels(const QVector<delaySlider::Tick> &ticks)
{
    QStringList out;
    for (const delaySlider::Tick &t : ticks) {
        if (t.labelled)
            out << t.label;
    }
    return out;
}

QStringList split(const char *list)
{
    return QString::fromLatin1(list).split(QLatin1Char(','));
}

} // namespace

// Qt Test runs the private slots in the order of declaration and calls a slot once for each row
// its _data namesake adds. The tests share no members: each builds its own widget, so none depends
// on what another left behind.
class TestStripWidgets : public QObject
{
    Q_OBJECT

private slots:
    void faderPixelsPerStep();
    void showModeDrag();
    void showModeCountsPerDirection();
    void showModePressOffHandle_data();
    void showModePressOffHandle();
    void setupModePressPages();
    void blockedEvents_data();
    void blockedEvents();

    void delayScaleLabels_data();
    void delayScaleLabels();
    void delayScaleWidths();
    void delaySliderPaintsAtEveryWidth();

    void meterScaleLayout();
    void meterScaleHeightMultipleOfSix();
    void meterScaleFontMovesLabelsOnly();
    void meterScalePaints();

    void segmentMeterValues_data();
    void segmentMeterValues();
    void segmentMeterRange();
    void segmentMeterPaintsOutOfRangeAndEmptyRange();
};

void TestStripWidgets::faderPixelsPerStep()
{
    Fader f(true);
    // 132 steps lie between -120 and 12. They share 158 pixels, the height of 204 less the 46 that
    // the handle takes up.
    QCOMPARE(f.filter->getPixelsPerStep(), 158.0f / 132.0f);
}

void TestStripWidgets::showModeDrag()
{
    Fader f(true);
    // At -120 the handle covers about 158 to 204, so 180 is on it and the press starts a drag.
    int y = 180;
    f.press(44, y);
    QVERIFY(f.filter->isDragging());
    QCOMPARE(f.slider.value(), -120); // the press itself never moves it

    // One event short of a step: the 21st in the same direction is the one that changes the value.
    f.moves(20, -1, &y);
    QCOMPARE(f.slider.value(), -120);
    f.moves(1, -1, &y);
    QCOMPARE(f.slider.value(), -119);
    // 21 events per step however far the mouse went.
    y -= 100;
    // The first of these events lands 101 pixels from the last position and still counts as one,
    // so the batch gives a single step.
    f.moves(21, -1, &y);
    QCOMPARE(f.slider.value(), -118);
    f.moves(21, 1, &y);
    QCOMPARE(f.slider.value(), -119);
    // Equal positions count nothing.
    for (int i = 0; i < 30; ++i)
        f.mouse(QEvent::MouseMove, 44, y);
    QCOMPARE(f.slider.value(), -119);

    // Switching mode while held keeps the drag; the release ends it.
    f.filter->setShowMode(false);
    // The filter is in setup mode by now, yet 21 events still make a step because the drag began
    // in show mode.
    f.moves(21, -1, &y);
    QCOMPARE(f.slider.value(), -118);
    f.release(44, y);
    QVERIFY(!f.filter->isDragging());
    f.filter->setShowMode(true);
    // 42 events would be two steps in a drag; after the release they must do nothing, even with
    // show mode back on.
    f.moves(42, -1, &y);
    QCOMPARE(f.slider.value(), -118);

    // The top end holds.
    f.slider.setValue(12);
    // At 12 the handle's lower edge is near 204 - 158 = 46, so 10 pixels above it is still on the
    // handle and the drag does start.
    y = f.handleBottom() - 10;
    f.press(44, y);
    f.moves(42, -1, &y);
    QCOMPARE(f.slider.value(), 12);
}

void TestStripWidgets::showModeCountsPerDirection()
{
    Fader f(true);
    int y = 180;
    f.press(44, y);
    f.moves(15, -1, &y);
    f.moves(10, 1, &y);
    // 15 + 5 makes 20 upward events. The 10 downward ones between them neither reset nor reduce
    // that count, so the next upward event completes the step.
    f.moves(5, -1, &y);
    QCOMPARE(f.slider.value(), -120);
    f.moves(1, -1, &y);
    QCOMPARE(f.slider.value(), -119);
    // Both counts started over with the step.
    f.moves(20, 1, &y);
    // Had the 10 earlier downward events survived the step, these 20 would have made 30 and moved
    // the fader down.
    QCOMPARE(f.slider.value(), -119);
}

void TestStripWidgets::showModePressOffHandle_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("dy"); // from the handle's lower edge

    // At value 0 the handle spans roughly 14 to 60. A dy of -20 puts y at 40, well inside, so that
    // only x decides this row and the next.
    QTest::newRow("left of handle") << 0 << 33 << -20;
    QTest::newRow("right of handle") << 0 << 56 << -20;
    QTest::newRow("2 px below") << 0 << 44 << 2;
    QTest::newRow("just below the lower edge") << 0 << 44 << 1;
    // 60 - 46 = 14: the upper edge itself no longer belongs to the handle.
    QTest::newRow("on the upper edge") << 0 << 44 << -46;
    // The lower edge is 204 here, so y is 104, clear of the handle's top at 158.
    QTest::newRow("groove above, at the bottom end") << -120 << 44 << -100;
}

void TestStripWidgets::showModePressOffHandle()
{
    QFETCH(int, value);
    QFETCH(int, x);
    QFETCH(int, dy);
    Fader f(true);
    f.slider.setValue(value);
    int y = f.handleBottom() + dy;
    f.press(x, y);
    QVERIFY(!f.filter->isDragging());
    // Enough events for two steps, so a drag started by mistake would show in the value as well as
    // in isDragging().
    f.moves(42, -1, &y);
    f.release(x, y);
    QCOMPARE(f.slider.value(), value);
}

void TestStripWidgets::setupModePressPages()
{
    Fader f(false);
    f.slider.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.slider));
    f.press(40, 20);
    // The release follows at once so that QSlider's auto-repeat cannot add a second page to the
    // one step of 5, from -120 to -115.
    f.release(40, 20);
    QCOMPARE(f.slider.value(), -115);
    QVERIFY(!f.filter->isDragging());
}

void TestStripWidgets::blockedEvents_data()
{
    QTest::addColumn<bool>("showMode");
    QTest::addColumn<int>("key"); // 0: wheel, -1: double click
    // The slider starts at 0, so delta is also the value expected at the end: 0 for a blocked
    // event, 1 or -1 for the two arrow keys that get through.
    QTest::addColumn<int>("delta");

    for (bool show : {false, true}) {
        const QByteArray mode = show ? "show " : "setup ";
        QTest::newRow((mode + "wheel").constData()) << show << 0 << 0;
        QTest::newRow((mode + "double click").constData()) << show << -1 << 0;
        for (int key : {Qt::Key_Home, Qt::Key_End, Qt::Key_Left, Qt::Key_Right, Qt::Key_PageUp, Qt::Key_PageDown})
            QTest::newRow((mode + QKeySequence(key).toString().toLatin1()).constData()) << show << key << 0;
        QTest::newRow((mode + "up").constData()) << show << int(Qt::Key_Up) << 1;
        QTest::newRow((mode + "down").constData()) << show << int(Qt::Key_Down) << -1;
    }
}

void TestStripWidgets::blockedEvents()
{
    QFETCH(bool, showMode);
    QFETCH(int, key);
    QFETCH(int, delta);
    Fader f(showMode);
    f.slider.setValue(0);
    if (key == 0) {
        // Qt counts 120 units to a wheel notch, so this is three notches upward, which would move
        // an unfiltered slider.
        QWheelEvent wheel(QPointF(44, 100), f.slider.mapToGlobal(QPoint(44, 100)), QPoint(), QPoint(0, 120 * 3),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&f.slider, &wheel);
    } else if (key == -1) {
        f.mouse(QEvent::MouseButtonDblClick, 40, 10);
    } else {
        QTest::keyClick(&f.slider, Qt::Key(key));
    }
    QCOMPARE(f.slider.value(), delta);
}

void TestStripWidgets::delayScaleLabels_data()
{
    QTest::addColumn<double>("perUnit");
    QTest::addColumn<QStringList>("expected");

    // 32767 / 96 is 341.3. Sixteen labels leave 15 intervals of 22.75, so the second reads 23 and
    // the third, at 45.5, reads 46.
    QTest::newRow("ms") << 1.0 / 96.0 << split("0,23,46,68,91,114,137,159,182,205,228,250,273,296,319,341");
    // The float literal is widened on purpose of the comparison: perUnit carries the float's
    // rounding, and 32767 times it is 99.9, shown as 100.
    QTest::newRow("meter") << double(0.0030487804f) << split("0,7,13,20,27,33,40,47,53,60,67,73,80,87,93,100");
    QTest::newRow("feet") << 0.01 << split("0,22,44,66,87,109,131,153,175,197,218,240,262,284,306,328");
    QTest::newRow("never set") << 0.5 << split("0,1092,2184,3277,4369,5461,6553,7646,8738,9830,10922,12015,13107,14199,15291,16383");
}

void TestStripWidgets::delayScaleLabels()
{
    QFETCH(double, perUnit);
    QFETCH(QStringList, expected);
    const QVector<delaySlider::Tick> ticks = delaySlider::scale(501, 32767, perUnit);
    QCOMPARE(ticks.size(), 31);
    QCOMPARE(labels(ticks), expected);
    // The ends keep 23 pixels from either side: 501 - 23 = 478. The 30 intervals between are 455 /
    // 30 = 15.17 pixels wide, hence the tolerance on the last tick.
    QCOMPARE(ticks.first().x, 23.0f);
    QVERIFY(qAbs(ticks.last().x - 478.0f) < 0.01f);
}

void TestStripWidgets::delayScaleWidths()
{
    QVERIFY(delaySlider::scale(0, 32767, 0.01).isEmpty());
    // Two margins of 23 use up all 46 pixels, so there is no scale; 47 is the first width with
    // room between them.
    QVERIFY(delaySlider::scale(46, 32767, 0.01).isEmpty());
    QVERIFY(!delaySlider::scale(47, 32767, 0.01).isEmpty());
    // Narrow sliders: the spacing drops below a pixel, yet every scale ends
    // with at most the 31 ticks, left to right.
    for (int width = 47; width <= 600; ++width) {
        const QVector<delaySlider::Tick> ticks = delaySlider::scale(width, 32767, 0.01);
        // The message carries the width, since a bare failure inside the loop would not tell which
        // one broke.
        QVERIFY2(!ticks.isEmpty() && ticks.size() <= 31, qPrintable(QString::number(width)));
        for (int i = 1; i < ticks.size(); ++i)
            QVERIFY(ticks.at(i).x > ticks.at(i - 1).x);
    }
}

void TestStripWidgets::delaySliderPaintsAtEveryWidth()
{
    delaySlider slider;
    slider.setRange(0, 32767);
    slider.setStep(1.0 / 96.0);
    QCOMPARE(slider.step(), 1.0 / 96.0);
    // Starts at 0 to cover the widths up to 46, where the scale is empty and painting has no ticks
    // to work with.
    for (int width = 0; width <= 600; ++width) {
        slider.resize(width, 81);
        const QPixmap picture = slider.grab();
        QCOMPARE(picture.width(), width);
    }
}

void TestStripWidgets::meterScaleLayout()
{
    const meterScale::Layout l = meterScale::layout(25, 230, 7);
    QVector<int> rows;
    for (const QLine &tick : l.majorTicks) {
        QCOMPARE(tick.x1(), 0);
        QCOMPARE(tick.x2(), 6);
        rows << tick.y1();
    }
    // The spacing is 230 / 6 cut to 38: seven ticks from 229 down to 229 - 6 * 38 = 1. The eighth
    // is a separate top line at row 1, which here falls on the seventh.
    QCOMPARE(rows, (QVector<int>{229, 191, 153, 115, 77, 39, 1, 1}));
    // Four minor ticks for each of seven major ones, 38 / 5 = 7.6 pixels apart. Their rows are cut
    // to whole pixels: 222.4 becomes 222 and 199.6 becomes 199.
    QCOMPARE(l.minorTicks.size(), 28);
    QCOMPARE(l.minorTicks.first(), QLine(3, 222, 6, 222)); // 230 - 7.6
    QCOMPARE(l.minorTicks.at(3), QLine(3, 199, 6, 199));   // 230 - 30.4

    QStringList texts;
    for (const meterScale::Label &label : l.labels) {
        QCOMPARE(label.rect.left(), 8);
        QCOMPARE(label.rect.width(), 18);
        QCOMPARE(label.rect.height(), 20);
        texts << label.text;
    }
    // Bottom to top, one text for each of the seven evenly spaced ticks; the extra top line has
    // none.
    QCOMPARE(texts, (QStringList{"-60", "-46", "-32", "-24", "-18", "-13", " 0"}));
    QCOMPARE(l.labels.at(0).rect.top(), 221);
    QCOMPARE(l.labels.at(1).rect.top(), 185);
    QCOMPARE(l.labels.at(6).rect.top(), -2);
}

void TestStripWidgets::meterScaleHeightMultipleOfSix()
{
    const meterScale::Layout l = meterScale::layout(25, 228, 7);
    // 228 / 6 is exactly 38, so the seventh tick lands at 227 - 228 = -1, outside the widget. The
    // separate top line at row 1 is what still marks the upper end.
    QCOMPARE(l.majorTicks.at(6).y1(), -1);
    QCOMPARE(l.majorTicks.last(), QLine(0, 1, 6, 1));
}

void TestStripWidgets::meterScaleFontMovesLabelsOnly()
{
    const meterScale::Layout small = meterScale::layout(25, 230, 7);
    const meterScale::Layout large = meterScale::layout(25, 230, 10);
    QCOMPARE(large.majorTicks, small.majorTicks);
    QCOMPARE(large.minorTicks, small.minorTicks);
    // The font is 3 larger (10 against 7), and each label's top moves up by the same 3 pixels.
    for (int i = 0; i < small.labels.size(); ++i)
        QCOMPARE(large.labels.at(i).rect.top(), small.labels.at(i).rect.top() - 3);

    meterScale scale;
    QCOMPARE(scale.getFontSize(), 7);
    scale.setFontSize(10);
    QCOMPARE(scale.getFontSize(), 10);
}

void TestStripWidgets::meterScalePaints()
{
    meterScale scale;
    scale.setFixedSize(25, 230);
    QImage image(25, 230, QImage::Format_ARGB32);
    image.fill(Qt::black);
    // Leaving out DrawWindowBackground keeps the black fill behind the scale, so a lit pixel can
    // only come from what the scale paints.
    scale.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    auto lit = [&](int x, int y) { return qGray(image.pixel(x, y)) > 60; };
    QVERIFY(lit(0, 229) && lit(6, 229) && lit(0, 1));
    // Minor ticks begin at column 3, major ones at column 0.
    QVERIFY(lit(3, 222) && !lit(2, 222));
    QVERIFY(!lit(0, 228) && !lit(7, 229));
}

void TestStripWidgets::segmentMeterValues_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("stored");
    QTest::addColumn<QString>("readout");
    QTest::addColumn<double>("unlit");

    QTest::newRow("top") << 100.0 << 100.0 << "0" << 0.0;
    // The readout is the value less 100, and the unlit part is the remaining 40 of 100 parts of a
    // 450 high bar: 180.
    QTest::newRow("60") << 60.0 << 60.0 << "-40" << 180.0;
    // The readout is not 45 - 100 = -55 but -60, the same text as at 0, while the bar keeps the
    // exact share: 450 * 0.55 = 247.5.
    QTest::newRow("45") << 45.0 << 45.0 << "-60" << 247.5;
    QTest::newRow("above") << 150.0 << 100.0 << "0" << 0.0;
    QTest::newRow("below") << -5.0 << 0.0 << "-60" << 450.0;
    // NaN fails every ordered comparison, so it needs a row apart from the out-of-range ones; it
    // is stored as the bottom of the range.
    QTest::newRow("nan") << qQNaN() << 0.0 << "-60" << 450.0;
}

void TestStripWidgets::segmentMeterValues()
{
    QFETCH(double, value);
    QFETCH(double, stored);
    QFETCH(QString, readout);
    QFETCH(double, unlit);
    segVuMeter meter;
    meter.setInputValue(value);
    meter.setOutputValue(value);
    QCOMPARE(meter.inputValue(), stored);
    QCOMPARE(meter.outputValue(), stored);
    QCOMPARE(meter.readout(stored), readout);
    QCOMPARE(meter.unlitHeight(stored), unlit);
}

void TestStripWidgets::segmentMeterRange()
{
    segVuMeter meter;
    QCOMPARE(meter.sizeHint(), QSize(100, 540));
    QCOMPARE(meter.minimumSizeHint(), QSize(10, 54));
    // A minimum above the maximum swaps the two: 0..100 becomes 100..120. Setting the maximum to
    // 50 below does the same from the other side and gives 50..100, so minValue() never exceeds
    // maxValue() here.
    meter.setMinValue(120);
    QCOMPARE(meter.minValue(), 100.0);
    QCOMPARE(meter.maxValue(), 120.0);
    meter.setMaxValue(50);
    QCOMPARE(meter.minValue(), 50.0);
    QCOMPARE(meter.maxValue(), 100.0);
}

void TestStripWidgets::segmentMeterPaintsOutOfRangeAndEmptyRange()
{
    segVuMeter meter;
    meter.resize(100, 540);
    meter.setInputValue(90);
    meter.setOutputValue(10);
    // A narrower range keeps the stored values; painting clamps them.
    meter.setMinValue(20);
    meter.setMaxValue(80);
    QCOMPARE(meter.inputValue(), 90.0);
    // 90 is above the new 20..80 and counts as full; 10 is below it and leaves the whole 450
    // unlit.
    QCOMPARE(meter.unlitHeight(meter.inputValue()), 0.0);
    QCOMPARE(meter.unlitHeight(meter.outputValue()), 450.0);
    QCOMPARE(meter.grab().size(), QSize(100, 540));

    // An empty range shows empty bars.
    meter.setMaxValue(20);
    QCOMPARE(meter.minValue(), meter.maxValue());
    // With both limits at 20 the range has no width to divide by; the result must be a fully unlit
    // bar.
    QCOMPARE(meter.unlitHeight(20), 450.0);
    const QImage image = meter.grab().toImage();
    // The stored input of 90 is still above the range, yet this point low in the picture has the
    // dark unlit colour.
    QCOMPARE(image.pixelColor(32, 400), QColor(40, 40, 40));
}

// Supplies main() with a QApplication, which the widgets need. The moc include after it is
// required because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(TestStripWidgets)
#include "tst_strip_widgets.moc"
