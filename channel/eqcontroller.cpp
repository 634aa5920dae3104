#include "channel/eqcontroller.h"

#include "link/biquad.h"

#include <QtWidgets/QGridLayout>

eqController::eqController(QWidget *parent, int nBands, eqClipboard *clipboard)
    : QWidget(parent)
    , grid(new QGridLayout)
    , bandCount(qBound(1, nBands, kMaxBands))
    , clipboard(clipboard)
{
}

void eqController::setBandData(int band, Biquad *record)
{
    if (band < 0 || band >= bandCount)
        return;
    records[band] = record;
    load(band);
}

void eqController::setBandMuteButton(int band, bool muted)
{
    emit bandMuteChanged(band, muted);
}

void eqController::syncEqParams(int band)
{
    if (band >= 0 && band < bandCount && records[band])
        load(band);
}

void eqController::resetEqSettings()
{
    for (int b = 0; b < kMaxBands; ++b)
        resetEqBand(b);
}

void eqController::resetEqBand(int band)
{
    if (band < 0 || band >= bandCount || !records[band])
        return;
    Biquad *r = records[band];
    if (r->isMuted()) {
        r->setMuted(false);
        setBandMuteButton(band, false);
    }
    selectType(band, Biquad::Off);
    selectType(band, Biquad::Parametric);
    applyType(band);
}

void eqController::setEqBandPassive(int band, bool on)
{
    if (band >= 0 && band < bandCount)
        passive[band] = on;
}

// A change of the type selector: the record takes the type (with the band's
// defaults when it leaves Off), the value selectors follow, then the type is
// announced.
void eqController::selectType(int band, int type)
{
    if (shown[band].type == type)
        return;
    shown[band].type = type;
    applyType(band);
}

void eqController::applyType(int band)
{
    Biquad *r = records[band];
    r->setTypeWithDefaults(shown[band].type, band);
    showValues(band);
    emit bandTypeChanged(band, shown[band].type);
}

void eqController::showValues(int band)
{
    const Biquad *r = records[band];
    Shown &s = shown[band];
    if (s.freq != r->getFreq()) {
        s.freq = r->getFreq();
        emit bandFreqChanged(band, s.freq);
    }
    if (s.q != r->getQ()) {
        s.q = r->getQ();
        emit bandQChanged(band, s.q);
    }
    if (s.gain != r->getGain()) {
        s.gain = r->getGain();
        emit bandGainChanged(band, s.gain);
    }
}

void eqController::load(int band)
{
    Biquad *r = records[band];
    selectType(band, r->getType());
    showValues(band);
    setBandMuteButton(band, r->isMuted());
}
