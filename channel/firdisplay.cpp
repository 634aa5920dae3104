#include "channel/firdisplay.h"

#include "channel/eqresponse.h"
#include "channel/firresponse.h"

#include <QtGui/QPainter>
#include <QtGui/QPixmap>

#include <algorithm>
#include <cmath>

namespace {

constexpr qreal kBeyondEdge = 4; // pixels a curve may leave the widget by
constexpr float kTopFrequency = 20000; // Hz at the right edge

// Column of a frequency: 20 Hz at the left edge, 20 kHz at the right.
int columnOf(float freq, int width)
{
    return int(std::log10(freq / 20.0f) / 3.0f * float(width));
}

qreal clampedY(float value, float top, float span, int height)
{
    const qreal y = qreal(top - value) / qreal(span) * height;
    return std::clamp(y, -kBeyondEdge, height + kBeyondEdge);
}

} // namespace

firDisplay::firDisplay(QWidget *parent)
    : QWidget(parent)
    , background(new QPixmap) // made at the real size on the first resize
{
}

firDisplay::~firDisplay()
{
    delete background;
}

void firDisplay::setFirCoeffs(QList<float> taps)
{
    // Status refreshes hand the same taps again and again; the DFT runs only
    // for a new set, never per paint.
    if (taps == coeffs)
        return;
    coeffs = taps;
    response.clear();
    const int n = coeffs.size();
    for (int k = 0; k < n / 2; ++k) {
        if (firresponse::binFrequency(k, n) >= kTopFrequency)
            break; // beyond the right edge
        const std::complex<float> x = firresponse::bin(coeffs, k);
        response << Bin{firresponse::levelDb(x), firresponse::phaseDeg(x)};
    }
    update();
}

void firDisplay::resizeEvent(QResizeEvent *)
{
    delete background;
    background = new QPixmap(size());
    const int w = width();
    const int h = height();
    background->fill(Qt::black);
    // Until a layout gives the picture room, its background is null: nothing to draw on.
    if (background->isNull())
        return;
    QPainter p(background);
    p.setPen(QPen(QColor(188, 217, 223, 120), 1));
    p.drawRect(0, 0, w - 1, h - 1);
    p.drawLine(0, h / 2, w, h / 2);
    p.setPen(QPen(QColor(188, 217, 223, 80), 1));
    for (float f : eqresponse::gridFrequencies()) {
        const int x = columnOf(f, w);
        for (int i = eqresponse::isDecade(f) ? 3 : 1; i > 0; --i)
            p.drawLine(x, 0, x, h);
    }
}

void firDisplay::paintEvent(QPaintEvent *)
{
    const int w = width();
    const int h = height();
    QPainter p(this);
    p.drawPixmap(0, 0, *background);
    p.setRenderHint(QPainter::Antialiasing);

    const int n = coeffs.size();
    const int bins = n / 2;
    struct Point { int x; float level; float phase; };
    QVector<Point> points;
    points.reserve(bins);
    for (int k = 0; k < bins; ++k) {
        Point pt;
        pt.x = k == 0 ? 0 : columnOf(firresponse::binFrequency(k, n), w);
        if (k > 0 && pt.x > w - 1) {
            pt.x = w;
            pt.level = points.last().level;
            pt.phase = points.last().phase;
            points << pt;
            break;
        }
        if (k >= response.size())
            break; // only bins below the right edge are kept
        pt.level = response.at(k).level;
        pt.phase = response.at(k).phase;
        points << pt;
    }

    // A zero bin has no level and no phase: the curves break there.
    const QPen levelPen(QColor(255, 153, 50), 1);
    const QPen phasePen(QColor(50, 255, 50), 1);
    for (int k = 1; k < points.size(); ++k) {
        const Point &a = points.at(k - 1);
        const Point &b = points.at(k);
        if (a.x == w)
            break;
        if (a.x == b.x)
            continue;
        if (std::isfinite(a.level) && std::isfinite(b.level)) {
            p.setPen(levelPen);
            p.drawLine(QPointF(a.x, clampedY(a.level, 15, 30, h)), QPointF(b.x, clampedY(b.level, 15, 30, h)));
        }
        if (std::isfinite(a.phase) && std::isfinite(b.phase)) {
            p.setPen(phasePen);
            p.drawLine(QPointF(a.x, clampedY(a.phase, 90, 180, h)), QPointF(b.x, clampedY(b.phase, 90, 180, h)));
        }
    }

    p.setPen(QPen(QColor(188, 217, 223, 250), 1));
    p.drawRect(0, 0, w - 1, h - 1);
}
