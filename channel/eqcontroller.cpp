#include "channel/eqcontroller.h"

#include "link/biquad.h"

#include <QtWidgets/QGridLayout>

namespace {
constexpr int kParametric = 2;
constexpr int kOff = 5;
} // namespace

eqController::eqController(QWidget *parent, int nBands, eqClipboard *clipboard)
    : QWidget(parent)
    , grid(new QGridLayout)
    , bandCount(qBound(1, nBands, int(kMaxBands)))
    , clipboard(clipboard)
{
}

QGridLayout *eqController::getLayout()
{
    return grid;
}

void eqController::setBandData(int band, Biquad *record)
{
    if (!valid(band))
        return;
    records[band] = record;
    if (record)
        setBandMuteButton(band, record->isMuted());
}

void eqController::setBandMuteButton(int band, bool muted)
{
    emit bandMuteChanged(band, muted);
}

void eqController::syncEqParams(int band)
{
    if (valid(band) && records[band])
        setBandMuteButton(band, records[band]->isMuted());
}

void eqController::resetEqSettings()
{
    for (int band = 0; band < kMaxBands; ++band)
        resetEqBand(band);
}

void eqController::resetEqBand(int band)
{
    if (!valid(band) || !records[band])
        return;
    Biquad *record = records[band];
    if (record->isMuted()) {
        record->setMuted(false);
        setBandMuteButton(band, false);
    }
    record->setType(kOff);
    record->setTypeWithDefaults(kParametric, band);
    record->calcCoefficients();
    emit bandTypeChanged(band, kParametric);
    emit bandFreqChanged(band, record->getFreq());
    emit bandQChanged(band, record->getQ());
    emit bandGainChanged(band, record->getGain());
}

void eqController::setEqBandPassive(int band, bool on)
{
    if (valid(band))
        passive[band] = on;
}
