#pragma once
// The small EQ picture of one channel (overview rows, channel tiles): the
// total magnitude of its six user bands over a faint logarithmic grid,
// orange while the channel's EQ is on and red while it is bypassed. A muted
// band counts as flat. Owners hand it copies of the band records.

#include "link/biquad.h"

#include <QtCore/QVector>
#include <QtGui/QPixmap>
#include <QtWidgets/QWidget>

class eqDisplay : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kBands = 6;

    explicit eqDisplay(QWidget *parent = nullptr);

    // Copies the record into band slot 0..5; no redraw.
    void setBand(int band, const Biquad *record);
    // Makes band the active band and schedules a repaint, which rebuilds the
    // cached product of the others first.
    void updateCurve(int band);
    // The band's linear magnitude at the frequency; 1 for a muted band.
    float bandResponse(int band, float frequency);
    // Renders the grid, then updates the curve.
    void drawBackground();

    const Biquad &band(int index) const { return bands[index]; }
    int activeBand() const { return active; }
    // Linear magnitude of all six bands per pixel column, as last painted.
    const QVector<float> &totalResponse() const { return total; }
    // The grid under the curve (shared with every picture of its size).
    const QPixmap &grid() const { return background; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void drawGrid();
    void recalcCoefficients();
    void rebuildProduct();

    Biquad bands[kBands];
    QPixmap background; ///< the grid, under the curve
    QVector<float> total;
    QVector<float> product;
    int active = 0;
    bool productStale = true;
};
