#pragma once
// The editor of the six user EQ bands of a channel or a group.
// Placeholder until the channel strip work lands: no controls yet, only the
// band bindings and the announcements the owners rely on (a reload announces
// each value that differs from what the band showed, and always the mute).

#include <QtWidgets/QWidget>

class Biquad;
class QGridLayout;
class eqClipboard;

class eqController : public QWidget
{
    Q_OBJECT

public:
    explicit eqController(QWidget *parent = nullptr, int nBands = 6, eqClipboard *clipboard = nullptr);

    QGridLayout *getLayout() const { return grid; }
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
    static constexpr int kMaxBands = 6;

    struct Shown
    {
        int type = 0;
        float freq = 20;
        float q = 0.1f;
        float gain = 0;
    };

    void selectType(int band, int type);
    void applyType(int band);
    void showValues(int band);
    void load(int band);

    QGridLayout *grid = nullptr;
    int bandCount = kMaxBands;
    Biquad *records[kMaxBands] = {};
    Shown shown[kMaxBands];
    bool passive[kMaxBands] = {};
    eqClipboard *clipboard = nullptr; ///< not owned
};
