#pragma once
// The channel strip window of one output channel of one amplifier: fader and
// gain readout, mute, polarity, input and output meters with their scale, and
// the EQ, delay and FIR pages. Operator changes go out through the client's
// set operations (the fader 5 ms and the delay 1000 ms after the last change);
// values the amplifier reports are shown and recorded with the client's sync
// operations, so that they are never sent back.

#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QDialog>

class QCheckBox;
class QPushButton;
class QTimer;
class Meter;
class client;
class eqClipboard;
class eqController;
class firController;
class sliderFilterNoAbsGainInSetup;
class Ui_torvanelChannelStrip;

class torvanelChannelStrip : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kGainSendDelayMs = 5;
    static constexpr int kDelaySendDelayMs = 1000;
    static constexpr float kMeterFloor = -120; ///< meter units of a silent or unusable level

    torvanelChannelStrip(QWidget *parent, client *device, eqClipboard *clipboard);
    ~torvanelChannelStrip() override;

    // Binds the channel and fills every control from the client; once, right
    // after construction.
    void setChannel(int ch);

    client *getClient() const;
    int getChannel() const { return channel; }
    bool isShowMode() const { return showMode; }

public slots:
    void syncMuteState(bool muted, int ch);
    void syncPolarityState(bool reversed, int ch);
    void syncGain(float gain, int ch);
    void syncBypassEqState(bool enabled, int ch);
    void syncEqParams(int ch, int band);
    void syncDelay(double delay, int ch);
    void syncDelayPower(bool on, int ch);
    void standbyChanged(bool standby);
    void onlineStatusChanged(bool online);
    void ipAddChanged(QString address);
    void setShowMode(bool on);

private slots:
    void on_muteButton_clicked();
    void onPolarityButtonClicked();
    void on_verticalSlider_valueChanged(int value);
    void sendEqBandMute(int band, bool muted);
    void sendEqBandType(int band, int type);
    void sendEqBandFreq(int band, float freq);
    void sendEqBandQ(int band, float q);
    void sendEqBandGain(int band, float gain);
    void sendGainValue();
    void syncFirCoeffs(QList<float> coeffs, QString name, int channelId);
    void setOutputVuData();
    void setInputVuData();
    void clientSetFirCoeffs(QList<float> coeffs, QString name);
    void on_unitsComboBox_activated(int index);
    void on_delayUnitSlider_valueChanged(int value);
    void on_stepModeComboBox_currentIndexChanged(int index);
    void sendDelayValue();
    void on_delayPowerButton_clicked();
    void on_delayUpButton_pressed();
    void on_delayDownButton_pressed();
    void on_bypassEqButton_clicked();
    void on_resetEqButton_clicked();

private:
    void buildMeterPanel();
    void showEqEnableState(bool enabled);
    void showDelayPower(bool on, const QString &offText);
    void showDelayReadout();
    void setArrowButtonsOff(bool off);
    // A send still waiting for its timer goes out now: the operator saw it.
    void flushPendingSends();
    // dB + 60 of a linear level, floored: silence, a negative or a broken
    // value never poisons the smoothed display value.
    static float meterUnits(float level);
    static float smoothed(float value, float previous);
    bool ownChannel(int ch) const { return ch == channel && channel >= 0; }

    Ui_torvanelChannelStrip *ui = nullptr;
    eqController *eq = nullptr;
    bool delaySync = false;
    double delay = 0;       ///< samples at 96000 Hz
    float unitFactors[3] = {1.0f / 96.0f, 0.0030487804f, 0.01f};
    float unitFactor = 1.0f / 96.0f;
    QString unitNames[3];
    QString unitName;
    QTimer *delaySendTimer = nullptr;
    firController *fir = nullptr;
    QPointer<client> device; ///< owned by the main window; may go first
    bool showMode = false;
    QPushButton *polarityButton = nullptr;
    QCheckBox *preFaderCheckBox = nullptr;
    int channel = -1;
    bool gainSync = false;
    float outputDisplayValue = 0;
    float inputDisplayValue = 0;
    Meter *outputMeter = nullptr;
    Meter *inputMeter = nullptr;
    sliderFilterNoAbsGainInSetup *faderFilter = nullptr;
    float lastFaderGain = 0;
    int steadyCount = 0;
    bool eqSync = false;
    float gainToSend = -60;
    int delayStep = 100;
    QTimer *gainSendTimer = nullptr;
};
