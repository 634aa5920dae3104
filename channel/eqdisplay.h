#pragma once
// The small EQ response picture of one channel (overview rows, channel tiles).
// Placeholder until the channel strip work lands: it keeps copies of the six
// band records and paints nothing of them yet.

#include "link/biquad.h"

#include <QtWidgets/QWidget>

class eqDisplay : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kBands = 6;

    explicit eqDisplay(QWidget *parent = nullptr);

    // Copies the record into band slot 0..5; no redraw.
    void setBand(int band, const Biquad *record);
    // Makes band the active band and schedules a repaint.
    void updateCurve(int band);

    const Biquad &band(int index) const { return bands[index]; }
    int activeBand() const { return active; }

private:
    Biquad bands[kBands];
    int active = 0;
};
