#include "channel/eqdisplay.h"

#include "channel/eqresponse.h"

#include <QtGui/QPainter>

#include <cmath>

namespace {

const QColor kOn(255, 153, 50);
const QColor kBypassed(255, 20, 20);

} // namespace

eqDisplay::eqDisplay(QWidget *parent)
    : QWidget(parent)
{
    // The pictures are made at the real size, on the first resize: a widget
    // made without a parent starts at 640x480, and one on a page never shown
    // would hold megabytes for nothing.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
}

void eqDisplay::setBand(int band, const Biquad *record)
{
    if (band < 0 || band >= kBands || !record)
        return;
    bands[band] = *record;
}

void eqDisplay::recalcCoefficients()
{
    for (Biquad &b : bands)
        b.calcCoefficients();
}

float eqDisplay::bandResponse(int band, float frequency)
{
    if (band < 0 || band >= kBands || bands[band].isMuted())
        return 1.0f;
    return eqresponse::magnitude(bands[band], frequency);
}

void eqDisplay::drawBackground()
{
    drawGrid();
    updateCurve(active);
}

void eqDisplay::drawGrid()
{
    const int w = width();
    const int v = height();
    if (background.size() != size())
        background = QPixmap(size());
    background.fill(Qt::black);
    // Until a layout gives the picture room, its background is null: nothing to draw on.
    if (!background.isNull()) {
        QPainter p(&background);
        p.setPen(QColor(188, 217, 223, 120));
        p.drawRect(0, 0, w - 2, v - 2);
        p.drawLine(0, v / 2, w, v / 2);
        p.setPen(QColor(188, 217, 223, 80));
        for (float f : eqresponse::gridFrequencies()) {
            const int x = eqresponse::gridX(f, w);
            for (int i = eqresponse::isDecade(f) ? 3 : 1; i > 0; --i)
                p.drawLine(x, 0, x, v);
        }
    }
}

void eqDisplay::updateCurve(int band)
{
    if (band < 0 || band >= kBands)
        return;
    active = band;
    // The product is rebuilt when the picture is next painted: a channel's
    // push reports its bands one value at a time, and a hidden picture
    // (another tab, a tile out of view) is never painted at all.
    productStale = true;
    update();
}

void eqDisplay::rebuildProduct()
{
    const int w = width();
    product.fill(1.0f, w);
    for (int b = 0; b < kBands; ++b) {
        if (b == active)
            continue;
        for (int x = 0; x < w; ++x)
            product[x] *= bandResponse(b, eqresponse::columnFrequency(x, w));
    }
    productStale = false;
}

void eqDisplay::paintEvent(QPaintEvent *)
{
    recalcCoefficients();
    const int w = width();
    const int v = height();
    if (background.size() != size())
        drawGrid();
    if (productStale || product.size() != w)
        rebuildProduct();
    total.resize(w);

    QPainter p(this);
    p.drawPixmap(0, 0, background);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(bands[0].isEnabled() ? kOn : kBypassed, 1));
    eqresponse::CurveTracer curve;
    for (int x = 0; x < w; ++x) {
        total[x] = product[x] * bandResponse(active, eqresponse::columnFrequency(x, w));
        curve.to(p, x, eqresponse::levelY(eqresponse::levelDb(total[x]), v));
    }
    p.setPen(QPen(QColor(188, 217, 223, 250), 1));
    p.drawRect(QRectF(0, 0, w, v));
}

void eqDisplay::resizeEvent(QResizeEvent *)
{
    drawBackground();
}
