/*
 * Draws a level bar by copying parts of pictures rendered beforehand. The gradient setters render
 * these at the widget's size of that moment, so they belong after the size is settled; a resize
 * only repaints. setLevel and setLevels turn values into pixel lengths and ask for a repaint when
 * a length changes while active. Whichever ran last decides through holdMode whether paintEvent
 * may draw a peak marker.
 */
#include "devices/meter.h"

#include <QtGui/QGradient>
#include <QtGui/QPainter>
#include <QtGui/QPen>

#include <algorithm>

namespace {

// Copies a region of the pixmap to the same place; empty regions are skipped
// (a zero size would mean "the rest of the pixmap" to QPainter).
void copyRegion(QPainter &p, const QPixmap &pm, int x, int y, int w, int h)
{
    if (w <= 0 || h <= 0 || pm.isNull())
        return;
    p.drawPixmap(x, y, pm, x, y, w, h);
}

} // namespace

Meter::Meter(QWidget *parent)
    : QWidget(parent)
    , peakHistory(kPeakHistory, 0)
    , warningPixmap(size())
    , backgroundPixmap(size())
    , litPixmap(size())
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
}

QPixmap Meter::renderPixmap(const QBrush &brush) const
{
    QPixmap pm(width(), height());
    if (pm.isNull())
        return pm;
    QPainter p(&pm);
    const QRect all(0, 0, width(), height());
    p.fillRect(all, brush);
    p.setPen(QPen(QBrush(QColor(33, 33, 33)), 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    p.setBrush(Qt::NoBrush);
    p.drawRect(all);
    return pm;
}

void Meter::setLevelGradient(const QGradient &gradient)
{
    levelBrush = QBrush(gradient);
    litPixmap = renderPixmap(levelBrush);
    markerThickness = width() / 4;
}

void Meter::setBackgroundGradient(const QGradient &gradient)
{
    backgroundBrush = QBrush(gradient);
    backgroundPixmap = renderPixmap(backgroundBrush);
    backgroundBrush = QBrush(QColor(255, 0, 0));
    warningPixmap = renderPixmap(backgroundBrush);
}

void Meter::setLevel(float value)
{
    value = clean(value);
    if (value <= minimum)
        value = minimum + 1;
    if (value >= maximum)
        value = inverted ? maximum : maximum - 1;
    holdMode = false;

    const int length = horizontal ? width() : height();
    const float range = maximum - minimum;
    // With minimum -100, maximum 0 and a length of 200 pixels, -25 gives 75 / 100 * 200 = 150.
    levelLength = range != 0 ? int((value - minimum) / range * length) : 0;
    if (levelLength == 0)
        levelLength = 1;

    if (levelLength != lastLevelLength) {
        lastLevelLength = levelLength;
        if (active)
            update();
    }
}

void Meter::setLevels(float level, float peak)
{
    auto limit = [this](float v) {
        v = clean(v);
        if (v <= minimum)
            return minimum + 1;
        if (v >= maximum)
            return maximum - 1;
        return v;
    };
    level = limit(level);
    peak = limit(peak);
    holdMode = true;

    // Newest first; the resize drops the oldest. kHoldWindow must not exceed kPeakHistory, since
    // the loop below indexes without a check.
    peakHistory.prepend(int(peak));
    peakHistory.resize(kPeakHistory);

    // The hold is the highest recent peak, or the lowest when inverted: of -20, -6 and -12 it is
    // -6 or -20.
    int hold = inverted ? 0 : -100;
    for (int i = 0; i < kHoldWindow; ++i)
        hold = inverted ? std::min(hold, peakHistory.at(i)) : std::max(hold, peakHistory.at(i));

    const float range = maximum - minimum;
    const int h = height();
    levelLength = range != 0 ? int(h * (level - minimum) / range) : 0;
    holdPosition = range != 0 ? int((hold - minimum) / range * h) : 0;

    if (levelLength != lastLevelLength || holdPosition != lastHoldPosition) {
        lastLevelLength = levelLength;
        lastHoldPosition = holdPosition;
        if (active)
            update();
    }
}

void Meter::setStandby(bool standby)
{
    if (standby)
        peakHistory.fill(0);
    // Reset while the active flag still holds: entering standby repaints once.
    const float end = inverted ? maximum : minimum;
    if (holdMode)
        setLevels(end, end);
    else
        setLevel(end);
    // On leaving standby the reset above ran with active still false, so it stored the lengths
    // without a repaint.
    active = !standby;
}

void Meter::setWarning(bool on)
{
    // In standby a change is dropped, not kept for later.
    if (!active || on == warning)
        return;
    warning = on;
    update();
}

void Meter::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const int w = width();
    const int h = height();
    const int l = levelLength;

    // Has to cover the whole widget, since Qt does not clear an opaque widget before painting.
    copyRegion(p, warning ? warningPixmap : backgroundPixmap, 0, 0, w, h);

    if (horizontal) {
        if (inverted)
            copyRegion(p, litPixmap, 0, 0, w - l, h);
        else
            copyRegion(p, litPixmap, 0, 0, l, h);
    } else {
        // The lit part hangs from the top and shrinks as the level rises: with h = 100, l = 1
        // lights all 100 rows and l = 100 just one.
        if (inverted)
            copyRegion(p, litPixmap, 0, 0, w, h - l + 1);
        else
            copyRegion(p, litPixmap, 0, h - l, w, l);
        // The marker is cut from the lit picture, so it shows the gradient's colour at its own
        // height.
        if (!inverted && holdMode)
            copyRegion(p, litPixmap, 0, h - holdPosition, w, markerThickness);
    }
}

void Meter::moveEvent(QMoveEvent *)
{
    update();
}

void Meter::resizeEvent(QResizeEvent *)
{
    update();
}
