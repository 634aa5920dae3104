#pragma once
// The six-band EQ editor of one channel or group.
// Placeholder until the EQ editor lands: it binds the caller's band records,
// announces mutes and resets, and shows no controls yet.

#include <QtWidgets/QWidget>

class Biquad;
class QGridLayout;
class eqClipboard;

class eqController : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMaxBands = 6;

    eqController(QWidget *parent, int nBands, eqClipboard *clipboard);

    // The editor's layout; its owner installs it on its own EQ page.
    QGridLayout *getLayout();
    // Binds band 0..count-1 to the caller's record (kept alive by the caller).
    void setBandData(int band, Biquad *record);

signals:
    void bandMuteChanged(int, bool);
    void bandTypeChanged(int, int);
    void bandFreqChanged(int, float);
    void bandQChanged(int, float);
    void bandGainChanged(int, float);

public slots:
    void setBandMuteButton(int band, bool muted);
    void syncEqParams(int band);
    void resetEqSettings();
    void resetEqBand(int band);
    void setEqBandPassive(int band, bool passive);

private:
    bool valid(int band) const { return band >= 0 && band < bandCount; }

    QGridLayout *grid = nullptr;
    int bandCount = kMaxBands;
    Biquad *records[kMaxBands] = {};
    bool passive[kMaxBands] = {};
    eqClipboard *clipboard = nullptr; ///< not owned, may be null
};
