/*
 * Draws a delay slider's scale over the stock slider. paintEvent lets QSlider paint first, then
 * asks the static scale() for tick positions and labels and draws them on top. scale() depends
 * only on its arguments, and setStep only changes the factor it is given and repaints.
 */
#include "channel/delayslider.h"

#include <QtGui/QFont>
#include <QtGui/QFontMetrics>
#include <QtGui/QPainter>

#include <algorithm>
#include <cmath>

delaySlider::delaySlider(QWidget *parent)
    : QSlider(Qt::Horizontal, parent)
{
}

delaySlider::~delaySlider() = default;

void delaySlider::setStep(double perUnit)
{
    valuePerUnit = perUnit;
    repaint();
}

QVector<delaySlider::Tick> delaySlider::scale(int width, int maximum, double perUnit)
{
    QVector<Tick> ticks;
    if (width - kInset <= kInset)
        return ticks;
    // The 31 ticks span 30 gaps: a width of 323 leaves 277 pixels, about 9.23 each. A maximum of
    // 300 at 0.5 per unit gives 5 per tick, so the third tick reads "10".
    const float spacing = float(width - 2 * kInset) / float(kTicks - 1);
    const float perTick = (float(maximum) / float(kTicks - 1)) * float(perUnit);
    // The whole-pixel position decides the end; it always advances, also
    // when the spacing is below one pixel.
    const int advance = std::max(1, int(spacing));
    float x = kInset;
    int xi = kInset;
    // At width 60 the spacing is under half a pixel, so xi steps by 1 from 23 and the loop ends
    // after 14 ticks.
    for (int i = 0; i < kTicks && xi < width - kInset; ++i) {
        Tick tick;
        tick.x = x;
        tick.labelled = i % 2 == 0;
        tick.label = QString::number(std::lround(double(perTick * float(i))));
        ticks << tick;
        x += spacing;
        xi += advance;
    }
    return ticks;
}

void delaySlider::paintEvent(QPaintEvent *event)
{
    QSlider::paintEvent(event);

    const QVector<Tick> ticks = scale(width(), maximum(), valuePerUnit);
    if (ticks.isEmpty())
        return;
    const int h = height();
    const QFontMetrics widgetMetrics(font()); // label offsets use the widget's own font
    QPainter painter(this);
    painter.setPen(QColor(188, 217, 223));
    painter.setFont(QFont(QStringLiteral("Arial"), 7));
    for (const Tick &tick : ticks) {
        painter.drawLine(QPointF(tick.x, 10), QPointF(tick.x, 15));
        if (tick.labelled) {
            painter.drawLine(QPointF(tick.x, h - 10), QPointF(tick.x, h - 18));
            const int offset = widgetMetrics.horizontalAdvance(tick.label) / 3;
            painter.drawText(QPointF(tick.x - offset, h), tick.label);
        } else {
            painter.drawLine(QPointF(tick.x, h - 13), QPointF(tick.x, h - 18));
        }
    }
}
