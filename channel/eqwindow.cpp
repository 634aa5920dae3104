/*
 * Paints the responses of six EQ bands with a handle for each placeable band, and turns mouse
 * actions on the handles into signals. It draws from its own copies of the band records, which the
 * mouse handlers leave unchanged: a handle moves only once new values come back through the
 * setters. The grid is cached in one pixmap and the grid plus the five inactive bands in a second,
 * while the active band, total, phase curves and handles are drawn on every paint. paintEvent also
 * stores the handle rectangles, so hit tests refer to the last painted picture.
 */
#include "channel/eqwindow.h"

#include "channel/eqresponse.h"
#include "link/prompt.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <cmath>

namespace {

// Indexed by band. The low alpha lets the grid and the areas of other bands show through where
// they overlap.
const QColor kAreaColours[eqWindow::kBands] = {
    QColor(0, 0, 255, 75), QColor(0, 255, 0, 75), QColor(255, 0, 0, 75),
    QColor(0, 255, 255, 75), QColor(255, 0, 255, 75), QColor(255, 255, 0, 75)};
const QColor kLineColours[eqWindow::kBands] = {
    QColor(0, 0, 255), QColor(0, 255, 0), QColor(255, 0, 0),
    QColor(0, 255, 255), QColor(255, 0, 255), QColor(255, 255, 0)};
const QColor kHandleColours[eqWindow::kBands] = {
    QColor(0, 0, 200), QColor(0, 200, 0), QColor(200, 0, 0),
    QColor(0, 200, 200), QColor(200, 0, 200), QColor(200, 200, 0)};

const QColor kGridText(188, 217, 223, 250);
const QColor kGridLine(188, 217, 223, 80);
const QColor kTotal(188, 217, 223);

constexpr int kHandleSize = 18;
// Hit tests use a slightly smaller square than the drawn handle, measured from the same top left
// corner.
constexpr int kHitSize = 15;
constexpr int kDragReach = 100; ///< pixels around a handle's corner that count
constexpr int kMovesPerReport = 4;

// Draws one band's area (0 dB to the curve) and its curve, column by column,
// multiplying its magnitude into `into`.
void drawBandColumns(QPainter &p, const Biquad &band, int width, int height, QVector<float> *into)
{
    const qreal mid = height / 2.0;
    eqresponse::CurveTracer curve;
    for (int x = 0; x < width; ++x) {
        const float mag = eqresponse::magnitude(band, eqresponse::columnFrequency(x, width));
        // A NaN magnitude is multiplied in as well, so the total curve has a gap in the same
        // column as the band's own curve.
        if (into && x < into->size())
            (*into)[x] *= mag;
        const qreal y = eqresponse::levelY(eqresponse::levelDb(mag), height);
        if (std::isfinite(y))
            p.drawLine(QPointF(x, mid), QPointF(x, y));
        curve.to(p, x, y);
    }
}

} // namespace

eqWindow::eqWindow(QWidget *parent)
    : QWidget(parent)
    , gridImage(size())
    , bandImage(size())
    , total(width(), 1.0f)
    , product(width(), 1.0f)
{
    // With these attributes Qt does not clear the widget before painting, so paintEvent has to
    // cover all of it, which it does by drawing bandImage first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    font = QApplication::font();
    font.setPixelSize(8);
}

void eqWindow::setBand(int band, const Biquad *record)
{
    if (!validBand(band) || !record)
        return;
    bands[band] = *record;
}

// Like the other setters, this changes only the copy and schedules no repaint. Coefficients are
// recalculated at paint time. For the active band a plain update() is enough, but a change to
// another band shows only after drawOtherBands or drawGrid marks the cached band layer stale.
void eqWindow::setBandType(int band, int type)
{
    if (validBand(band))
        bands[band].setType(type);
}

void eqWindow::setBandFreq(int band, float freq)
{
    if (validBand(band))
        bands[band].setFreq(freq);
}

void eqWindow::setBandQ(int band, float q)
{
    if (validBand(band))
        bands[band].setQ(q);
}

void eqWindow::setBandGain(int band, float gain)
{
    if (validBand(band))
        bands[band].setGain(gain);
}

void eqWindow::setBandsEnabled(bool on)
{
    for (Biquad &b : bands)
        b.setEnabled(on);
}

void eqWindow::setEqBandPassive(int band, bool isPassive)
{
    if (validBand(band))
        passive[band] = isPassive;
}

bool eqWindow::getEqBandPassive(int band)
{
    return validBand(band) && passive[band];
}

bool eqWindow::isRightMouseButtonPressed()
{
    return rightButton;
}

void eqWindow::recalcCoefficients()
{
    for (Biquad &b : bands)
        b.calcCoefficients();
}

float eqWindow::getBandPhase(int band, float frequency)
{
    if (!validBand(band))
        return 0.0f;
    // The factor spreads the phase over the dB scale: the extremes of plus and minus pi land at
    // about +12.6 and -12.6, inside the 15 dB range, and a quarter turn reads about 6.3.
    return 4.0f * eqresponse::phase(bands[band], frequency);
}

// Frequency labels must come first, in the order of gridFrequencies: renderGrid takes one per
// decade line and then draws the rest as level labels.
QVector<eqWindow::Label> eqWindow::gridLabels(int w, int v) const
{
    QVector<Label> labels;
    for (float f : eqresponse::gridFrequencies()) {
        if (!eqresponse::isDecade(f))
            continue;
        const QString text = f == 100.0f    ? QStringLiteral("100")
                             : f == 1000.0f ? QStringLiteral("1k")
                                            : QStringLiteral("10k");
        labels << Label{QRect(eqresponse::gridX(f, w), v - 15, f == 100.0f ? 20 : 30, 10), text, Qt::TextDontClip};
    }
    struct Level { const char *text; int y; };
    // Labels above the middle hang below their line and those under it sit above theirs. With v =
    // 300 the upper 3 starts at 120, on its line, and the lower 3 at 171, over the line at 180.
    const Level levels[] = {
        {"+15", 0},
        {"12", int(v / 10.0)},
        {"9", int(2 * v / 10.0)},
        {"6", int(3 * v / 10.0)},
        {"3", int(4 * v / 10.0)},
        {"3", int(6 * v / 10.0 - 9)},
        {"6", int(7 * v / 10.0 - 9)},
        {"9", int(8 * v / 10.0 - 9)},
        {"12", int(9 * v / 10.0 - 9)},
        {"-15", v - 10},
    };
    for (const Level &l : levels)
        labels << Label{QRect(2, l.y, 30, 8), QString::fromLatin1(l.text), Qt::TextDontClip};
    return labels;
}

void eqWindow::drawGrid()
{
    gridStale = true;
    // The band layer starts as a copy of the grid, so a new grid makes it stale too.
    bandsStale = true;
    update();
}

void eqWindow::renderGrid()
{
    gridStale = false;
    const int w = width();
    const int v = height();
    gridImage.fill(Qt::black);
    // Until a layout gives the view room, its pictures are null: nothing to draw on.
    if (!gridImage.isNull()) {
        QPainter p(&gridImage);
        p.setFont(font);
        p.setPen(kGridText);
        p.drawRect(0, 0, w - 2, v - 2);

        const QVector<Label> labels = gridLabels(w, v);
        int decade = 0; // the frequency labels come first, a decade each
        const QPen linePen(kGridLine);
        for (float f : eqresponse::gridFrequencies()) {
            const int x = eqresponse::gridX(f, w);
            p.setPen(linePen);
            p.drawLine(x, 0, x, v);
            if (!eqresponse::isDecade(f))
                continue;
            const Label &l = labels.at(decade++);
            p.setPen(kGridText);
            p.drawText(l.rect, l.flags, l.text);
            // Twice more, so the decades stand out.
            p.setPen(linePen);
            p.drawLine(x, 0, x, v);
            p.drawLine(x, 0, x, v);
        }

        p.setPen(linePen);
        // The grid frequencies end at 10 kHz, so the right edge, 20 kHz, gets its own line; it is
        // at w - 1 because column w is outside the picture.
        p.drawLine(w - 1, 0, w - 1, v);
        for (int k = 1; k <= 9; ++k) {
            const int y = int(k * v / 10.0) + (k == 3 ? 1 : 0);
            p.drawLine(0, y, w, y);
        }

        p.setPen(kGridText);
        for (int i = decade; i < labels.size(); ++i)
            p.drawText(labels.at(i).rect, labels.at(i).flags, labels.at(i).text);
    }
}

void eqWindow::drawOtherBands(int band)
{
    if (!validBand(band))
        return;
    // The active band is the one left out of the cached layer and product, so switching it means
    // rebuilding both.
    active = band;
    bandsStale = true;
    update();
}

void eqWindow::renderBands()
{
    bandsStale = false;
    recalcCoefficients();
    const int w = width();
    const int v = height();
    // The pixmaps share their data until the painter below opens on bandImage, which then detaches
    // and leaves gridImage without band areas.
    bandImage = gridImage;
    total.fill(1.0f, w);
    product.fill(1.0f, w);
    if (!bandImage.isNull()) {
        QPainter p(&bandImage);
        p.setRenderHint(QPainter::Antialiasing);
        for (int b = 0; b < kBands; ++b) {
            if (b == active)
                continue;
            p.setPen(QPen(kAreaColours[b], 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
            drawBandColumns(p, bands[b], w, v, &product);
        }
    }
}

qreal eqWindow::handleX(float freq) const
{
    // 1.3 is about log10(20), and a third of the width is one decade: at width 300, 200 Hz lands
    // at about 100. mouseMoveEvent inverts this mapping, so the two have to change together.
    return (std::log10(double(freq)) - 1.3) * double(width() / 3);
}

void eqWindow::paintEvent(QPaintEvent *)
{
    if (gridStale)
        renderGrid();
    // This has to follow renderGrid, because renderBands copies gridImage.
    if (bandsStale)
        renderBands();
    recalcCoefficients();
    const int w = width();
    const int v = height();
    if (total.size() != w)
        total.fill(1.0f, w);
    if (product.size() != w)
        product.fill(1.0f, w);

    QPainter p(this);
    p.drawPixmap(0, 0, bandImage);
    p.setRenderHint(QPainter::Antialiasing);

    // The highlighted band, and the total with the cached other five.
    p.setPen(QPen(kLineColours[active], 0.5));
    // Starting from ones, this collects the active band's magnitudes. Linear magnitudes multiply
    // where decibels would add, so one product per column gives the total without evaluating the
    // other five bands again.
    QVector<float> activeMag(w, 1.0f);
    drawBandColumns(p, bands[active], w, v, &activeMag);
    for (int x = 0; x < w; ++x)
        total[x] = product[x] * activeMag[x];

    p.setPen(QPen(kTotal, 1.5));
    eqresponse::CurveTracer totalCurve;
    for (int x = 0; x < w; ++x)
        totalCurve.to(p, x, eqresponse::levelY(eqresponse::levelDb(total[x]), v));

    // All-pass bands show their phase, read on the dB scale.
    for (int b = 0; b < kBands; ++b) {
        if (bands[b].getType() != Biquad::AllPass)
            continue;
        p.setPen(QPen(kLineColours[b], 1.5));
        eqresponse::CurveTracer phaseCurve;
        for (int x = 0; x < w; ++x)
            phaseCurve.to(p, x, eqresponse::levelY(getBandPhase(b, eqresponse::columnFrequency(x, w)), v));
    }

    // Handles. A frequency that is not finite and positive (a bad report)
    // has no place on the axis and gets no handle.
    p.setPen(Qt::NoPen);
    for (int b = 0; b < kBands; ++b) {
        // Cleared first, so a band skipped below keeps no old rectangle and cannot be hit.
        handles[b] = QRectF();
        const Biquad &band = bands[b];
        const float f = band.getFreq();
        if (band.getType() == Biquad::Off || !(f > 0.0f) || !std::isfinite(f))
            continue;
        const float level = eqresponse::levelDb(eqresponse::magnitude(band, f));
        const bool shelf = band.getType() == Biquad::LowShelf || band.getType() == Biquad::HighShelf;
        // A shelf's handle sits at its full gain: twice its level at the corner.
        const qreal y = eqresponse::levelY(shelf ? 2.0f * level : level, v);
        if (!std::isfinite(y))
            continue;
        // A frequency beyond the axis leaves its handle at most one handle size outside the edge,
        // which also keeps the int conversion in range.
        const qreal x = std::clamp(handleX(f), -qreal(kHandleSize), qreal(w + kHandleSize));
        const int rx = int(x) - 8;
        const int ry = int(y) - 8;
        handles[b] = QRectF(rx, ry, kHandleSize, kHandleSize);
        const QPointF diamond[4] = {QPointF(rx + 9, ry), QPointF(rx, ry + 9),
                                    QPointF(rx + 9, ry + 18), QPointF(rx + 18, ry + 9)};
        p.setBrush(b == pressed ? kLineColours[b] : kHandleColours[b]);
        p.drawPolygon(diamond, 4);
    }

    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kTotal, 1.5));
    p.drawRect(QRectF(0, 0, w, v));
}

void eqWindow::resizeEvent(QResizeEvent *)
{
    gridImage = QPixmap(size());
    bandImage = QPixmap(size());
    drawGrid();
}

bool eqWindow::hits(int band, const QPoint &pos) const
{
    if (bands[band].getType() == Biquad::Off || handles[band].isNull())
        return false;
    const int rx = int(handles[band].x());
    const int ry = int(handles[band].y());
    return pos.x() >= rx && pos.x() <= rx + kHitSize && pos.y() >= ry && pos.y() <= ry + kHitSize;
}

void eqWindow::mousePressEvent(QMouseEvent *event)
{
    pressed = -1;
    const QPoint pos = event->pos();
    for (int b = 0; b < kBands; ++b) {
        if (!hits(b, pos))
            continue;
        // A passive band's handle ends the search, so the press does not fall through to a
        // higher-numbered band's handle at the same spot.
        if (passive[b])
            return;
        pressed = b;
        rightButton = event->button() == Qt::RightButton;
        update();
        return;
    }
    rightButton = event->button() == Qt::RightButton;
    update();
}

void eqWindow::mouseMoveEvent(QMouseEvent *event)
{
    if (!validBand(pressed) || passive[pressed])
        return;
    const QPoint pos = event->pos();
    if (rightButton) {
        const int x = pos.x();
        // The step is measured from the previous move event, not from the press: going from 100 to
        // 103 gives 1, from 100 to 102 gives 0. A direction of 0 is emitted too.
        const int direction = x > lastRightX + 2 ? 1 : (x < lastRightX - 2 ? -1 : 0);
        lastRightX = x;
        emit bandCursorQChange(pressed, direction);
        return;
    }
    const QRectF &r = handles[pressed];
    // The handle rectangle is refreshed only by painting, so the reach is measured from where the
    // handle was last drawn. Moves outside it are dropped and do not count towards the next
    // report.
    if (pos.x() < r.x() - kDragReach || pos.x() > r.x() + kDragReach
        || pos.y() < r.y() - kDragReach || pos.y() > r.y() + kDragReach)
        return;
    // Only every fourth accepted move is reported, which limits how often the receiver has to act
    // during a drag.
    if (++leftMoves < kMovesPerReport)
        return;
    leftMoves = 0;
    const int w = qMax(1, width());
    const int v = qMax(1, height());
    // Inverse of handleX: at width 300, x = 100 gives 10^2.3, about 200 Hz. At x = 0 the result is
    // about 19.95 Hz, which the clamp raises to 20. For the gain, y = 90 of 300 gives 15 - 9 = 6
    // dB.
    const float exponent = float(3.0 * pos.x() / w + 1.3);
    const float freq = std::clamp(std::pow(10.0f, exponent), 20.0f, 20000.0f);
    const float gain = std::clamp(float(15.0 - 30.0 * pos.y() / v), -15.0f, 15.0f);
    emit bandCursorMove(freq, gain, pressed);
}

void eqWindow::mouseReleaseEvent(QMouseEvent *)
{
    // Emitted even when the pointer never moved, so a plain click on a handle that is not passive
    // also confirms its band.
    if (pressed >= 0)
        emit bandCursorConfirm(pressed);
    pressed = -1;
    rightButton = false;
    update();
}

void eqWindow::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint pos = event->pos();
    for (int b = 0; b < kBands; ++b) {
        if (!hits(b, pos) || passive[b])
            continue;
        prompt::Request r;
        r.parent = this;
        r.icon = QMessageBox::Question;
        r.title = QStringLiteral("Varnolith");
        r.text = tr("Are you sure you want to reset EQ band %1 ?").arg(b + 1);
        r.buttons = QMessageBox::Ok | QMessageBox::Cancel;
        r.defaultButton = QMessageBox::Cancel;
        // Only the request is sent; the band copy here stays as it is until the receiver writes
        // the reset values back.
        if (prompt::ask(r) == QMessageBox::Ok)
            emit resetEqBand(b);
    }
    // Without a pressed band, the release that ends the double click emits no bandCursorConfirm.
    pressed = -1;
    update();
}
