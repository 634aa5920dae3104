#include "channel/eqdisplay.h"

eqDisplay::eqDisplay(QWidget *parent)
    : QWidget(parent)
{
}

void eqDisplay::setBand(int band, const Biquad *record)
{
    if (band < 0 || band >= kBands || !record)
        return;
    bands[band] = *record;
}

void eqDisplay::updateCurve(int band)
{
    if (band < 0 || band >= kBands)
        return;
    active = band;
    update();
}
