#include "channel/meter.h"

#include "channel/sharedpixmap.h"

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

// A key that tells brushes apart by what they paint: style, colour and,
// for a gradient, its kind, mode, spread, points and stops.
QString brushKey(const QBrush &brush)
{
    QString key = QString::number(int(brush.style())) + QLatin1Char(':') + QString::number(brush.color().rgba(), 16);
    const QGradient *g = brush.gradient();
    if (!g)
        return key;
    key += QStringLiteral(":g%1,%2,%3").arg(int(g->type())).arg(int(g->coordinateMode())).arg(int(g->spread()));
    if (g->type() != QGradient::LinearGradient)
        return QString(); // not shared
    {
        const auto *linear = static_cast<const QLinearGradient *>(g);
        key += QStringLiteral(",%1,%2,%3,%4")
                   .arg(linear->start().x())
                   .arg(linear->start().y())
                   .arg(linear->finalStop().x())
                   .arg(linear->finalStop().y());
    }
    for (const QGradientStop &stop : g->stops())
        key += QStringLiteral(";%1=%2").arg(stop.first).arg(stop.second.rgba(), 0, 16);
    return key;
}

} // namespace

Meter::Meter(QWidget *parent)
    : QWidget(parent)
    , peakHistory(kPeakHistory, 0)
{
    // The pixmaps come with the gradients, once the meter has its size.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
}

QPixmap Meter::renderPixmap(const QBrush &brush) const
{
    const QString look = brushKey(brush);
    const QRect all(0, 0, width(), height());
    return sharedpixmap::get(look.isEmpty() ? QString() : QStringLiteral("meter ") + look, size(), [&](QPainter &p) {
        p.fillRect(all, brush);
        p.setPen(QPen(QBrush(QColor(33, 33, 33)), 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        p.setBrush(Qt::NoBrush);
        p.drawRect(all);
    });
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
    levelLength = range != 0 ? int((value - minimum) / range * length) : 0;
    if (levelLength == 0)
        levelLength = 1;

    if (levelLength != lastLevelLength) {
        lastLevelLength = levelLength;
        if (active)
            updateIfShown();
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

    if (holdRestart) {
        peakHistory.fill(int(peak));
        holdRestart = false;
    } else {
        peakHistory.prepend(int(peak));
        peakHistory.resize(kPeakHistory);
    }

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
            updateIfShown();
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
    active = !standby;
}

void Meter::setWarning(bool on)
{
    if (!active || on == warning)
        return;
    warning = on;
    updateIfShown();
}

void Meter::updateIfShown()
{
    // A meter outside its view's visible part (an overview row scrolled
    // away) is painted afresh when it comes into view. Asking for its
    // repaint now would cost the window's repaint a walk over every widget
    // beside it: thousands in a large overview, ten times a second.
    QRect shown = rect();
    for (const QWidget *w = this; !w->isWindow(); w = w->parentWidget()) {
        const QWidget *parent = w->parentWidget();
        if (!parent)
            break;
        shown.translate(w->pos());
        shown &= parent->rect();
        if (shown.isEmpty())
            return;
    }
    update();
}

void Meter::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const int w = width();
    const int h = height();
    const int l = levelLength;

    copyRegion(p, warning ? warningPixmap : backgroundPixmap, 0, 0, w, h);

    if (horizontal) {
        if (inverted)
            copyRegion(p, litPixmap, 0, 0, w - l, h);
        else
            copyRegion(p, litPixmap, 0, 0, l, h);
    } else {
        if (inverted)
            copyRegion(p, litPixmap, 0, 0, w, h - l + 1);
        else
            copyRegion(p, litPixmap, 0, h - l, w, l);
        if (!inverted && holdMode)
            copyRegion(p, litPixmap, 0, h - holdPosition, w, markerThickness);
    }
}

void Meter::moveEvent(QMoveEvent *)
{
    updateIfShown();
}

void Meter::resizeEvent(QResizeEvent *)
{
    updateIfShown();
}
