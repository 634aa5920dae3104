/*
 * Draws two level bars by painting each one fully lit and then covering the part above the level
 * with a dark rectangle. Setters store a value or colour and request a repaint; paintEvent then
 * lays panel, bars and readouts over each other in that order. Values are limited to the range
 * when stored and again when drawn, since the range can move in between. All coordinates are those
 * of a fixed canvas that QPainter stretches to the widget.
 */
#include "channel/segvumeter.h"

#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>

#include <cmath>

namespace {
constexpr int kCanvasWidth = 100;
constexpr int kCanvasHeight = 540;
constexpr int kBarTop = 50;
constexpr int kBarHeight = 450;
constexpr int kBarWidth = 25;
constexpr int kInX = 20;
constexpr int kOutX = 55;
} // namespace

segVuMeter::segVuMeter(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
}

QSize segVuMeter::sizeHint() const
{
    return QSize(kCanvasWidth, kCanvasHeight);
}

QSize segVuMeter::minimumSizeHint() const
{
    return QSize(10, 54);
}

void segVuMeter::setColorBg(QColor color)
{
    background = color;
    update();
}

void segVuMeter::setColorValue(QColor color)
{
    valueColor = color;
    update();
}

void segVuMeter::setColorHigh(QColor color)
{
    high = color;
    update();
}

void segVuMeter::setColorLow(QColor color)
{
    low = color;
    update();
}

void segVuMeter::setValueDim(int points)
{
    valueFontSize = points;
    update();
}

double segVuMeter::bounded(double value) const
{
    // NaN has no place in an ordering, so it is turned into the bottom of the range before qBound
    // compares.
    if (std::isnan(value))
        return minimum;
    return qBound(minimum, value, maximum);
}

void segVuMeter::setInputValue(double value)
{
    const double v = bounded(value);
    // Only a repeat that lay inside the range skips the repaint; a clamped value or NaN differs
    // from v and goes on.
    if (v == input && v == value)
        return;
    input = v;
    update();
}

void segVuMeter::setOutputValue(double value)
{
    output = bounded(value);
    update();
}

void segVuMeter::setMinValue(double value)
{
    // A minimum above the maximum moves the range up instead of inverting it: 150 on a range of 0
    // to 100 gives 100 to 150. qBound needs a minimum that is not above the maximum.
    if (value > maximum) {
        minimum = maximum;
        maximum = value;
    } else {
        minimum = value;
    }
    update();
}

void segVuMeter::setMaxValue(double value)
{
    // The mirror case: a maximum of -20 on 0 to 100 gives -20 to 0.
    if (value < minimum) {
        maximum = minimum;
        minimum = value;
    } else {
        maximum = value;
    }
    update();
}

double segVuMeter::unlitHeight(double value) const
{
    // The range may have changed since the value was stored.
    const double span = maximum - minimum;
    if (!(span > 0))
        return kBarHeight;
    // On a range of 0 to 100 a value of 25 lights 112.5 units and leaves 337.5 unlit.
    return kBarHeight - std::fabs(bounded(value) - minimum) * kBarHeight / span;
}

QString segVuMeter::readout(double value) const
{
    const double fromTop = value - maximum;
    // Anything 55 or more below the top reads -60: on 0 to 100, a value of 46 shows -54 and 45
    // shows -60.
    if (fromTop <= -55)
        return QStringLiteral("-60");
    return QStringLiteral("%1").arg(fromTop, 0, 'f', 0);
}

void segVuMeter::paintEvent(QPaintEvent *)
{
    paintPanel();
    paintBars();
    paintReadouts();
}

void segVuMeter::paintPanel()
{
    QPainter p(this);
    p.setWindow(0, 0, kCanvasWidth, kCanvasHeight);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(background, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));

    QLinearGradient bevel(5, 0, 10, 0);
    bevel.setColorAt(0, Qt::white);
    bevel.setColorAt(1, background);
    p.setBrush(bevel);
    p.drawRoundedRect(QRectF(5, 5, 90, 530), 30, 5, Qt::RelativeSize);

    QLinearGradient shade(85, 0, 95, 0);
    shade.setColorAt(0, background);
    shade.setColorAt(1, background.darker(140));
    p.setBrush(shade);
    p.drawRoundedRect(QRectF(20, 5, 75, 530), 30, 5, Qt::RelativeSize);

    p.setPen(QPen(valueColor, 2));
    QFont font(QStringLiteral("Open Sans"), 11);
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRectF(18, 505, 30, 30), Qt::AlignCenter, QStringLiteral("IN"));
    p.drawText(QRectF(53, 505, 30, 30), Qt::AlignCenter, QStringLiteral("OUT"));
}

void segVuMeter::paintBars()
{
    QPainter p(this);
    p.setWindow(0, 0, kCanvasWidth, kCanvasHeight);
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient lit(0, 0, 0, 500);
    lit.setColorAt(0, high);
    lit.setColorAt(0.1, low);
    lit.setColorAt(1, low);
    p.setBrush(lit);
    p.drawRect(QRectF(kInX, kBarTop, kBarWidth, kBarHeight));
    p.drawRect(QRectF(kOutX, kBarTop, kBarWidth, kBarHeight));

    p.setBrush(QColor(40, 40, 40));
    p.drawRect(QRectF(kInX, kBarTop, kBarWidth, unlitHeight(input)));
    p.drawRect(QRectF(kOutX, kBarTop, kBarWidth, unlitHeight(output)));

    p.setPen(QPen(Qt::black, 1));
    // The lines run from 500 up to 50, cutting each bar into 30 segments of 15; they come last so
    // that they cross lit and unlit parts alike.
    for (int y = kBarTop + kBarHeight; y >= kBarTop; y -= 15) {
        p.drawLine(QLineF(21, y, 44, y));
        p.drawLine(QLineF(56, y, 79, y));
    }
}

void segVuMeter::paintReadouts()
{
    QPainter p(this);
    p.setWindow(0, 0, kCanvasWidth, kCanvasHeight);
    p.setRenderHint(QPainter::Antialiasing);

    const QColor shadow(160, 160, 164);
    for (int x : {kInX, kOutX}) {
        p.fillRect(QRectF(x, 15, 25, 25), Qt::black);
        p.setPen(shadow);
        p.drawLine(QLineF(x, 40, x + 25, 40));
        p.drawLine(QLineF(x + 25, 15, x + 25, 40));
    }

    p.setPen(QPen(valueColor, 1));
    QFont font(QStringLiteral("Open Sans"), valueFontSize);
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRectF(kInX, 15, 25, 25), Qt::AlignCenter, readout(bounded(input)));
    p.drawText(QRectF(kOutX, 15, 25, 25), Qt::AlignCenter, readout(bounded(output)));
}
