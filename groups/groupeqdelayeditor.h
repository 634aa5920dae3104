#pragma once
// The editor window of one group: the group's own EQ (with bands a sub-group
// can slave to its parent's), delay with units, step size and relative or
// absolute following, a gain box mirroring the fader, polarity, logo
// blinking, and the FIR tab with the member channel table and FIR loader.
// It talks to no amplifier: every change is announced by a signal that the
// group controller passes on.

#include "link/biquad.h"
#include "link/channelranges.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtWidgets/QDialog>

class QCheckBox;
class QIODevice;
class QPushButton;
class QSignalMapper;
class QTimer;
class QUnitSpinBox;
class client;
class eqClipboard;
class eqController;
class firDisplay;

namespace Ui {
class groupEqDelayEditor;
}

class groupEqDelayEditor : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kBands = 6;
    static constexpr int kMaxFirTaps = 664;
    static constexpr int kCoarseStep = 50; ///< samples
    static constexpr double kMaxDelay = channelranges::kMaxDelay; ///< samples

    explicit groupEqDelayEditor(QWidget *parent = nullptr, eqClipboard *clipboard = nullptr);
    ~groupEqDelayEditor() override;

    void setGroupName(QString name);
    void setGroupTitle(QString name);

signals:
    void EqEnableChanged(bool);
    void eqBandMute(int, bool);
    void eqBandType(int, int);
    void eqBandFreq(int, float);
    void eqBandQ(int, float);
    void eqBandGain(int, float);
    void delayValue(double, double);
    void delayPowerChange(bool);
    void delayUnitsChange(int);
    void delayStepModeChange(int);
    void gainChanged(float gain);
    void firCoeffsLoaded(QList<float>, QString, int);
    void syncUiFirCoeffs(int);
    void blinkLogo(bool);
    void reqParentDelayState();
    void chCanMuteGroup(bool);
    void saveSettings();
    void chSelectionChanged(bool, int);
    void polarityChanged(bool);

public slots:
    // A band of the parent group changed.
    void setEqBandMute(int band, bool disabled);
    void setEqBandType(int band, int index);
    void setEqBandFreq(int band, float value);
    void setEqBandQ(int band, float value);
    void setEqBandGain(int band, float value);
    // A band of the group's own EQ changed: stored and passed on.
    void setLocalEqBandMute(int band, bool disabled);
    void setLocalEqBandType(int band, int index);
    void setLocalEqBandFreq(int band, float value);
    void setLocalEqBandQ(int band, float value);
    void setLocalEqBandGain(int band, float value);

    void setEqBandParentSlaveChBox(int band, bool ch);
    bool getEqBandParentSlaveChBox(int band);
    void syncEqParams(int band);

    void setEqEnable(bool enabled);
    bool getEqEnable();
    bool getEqBandMute(int band);
    int getEqBandType(int band);
    float getEqBandFreq(int band);
    float getEqBandQ(int band);
    float getEqBandGain(int band);

    void setAbsDelayValue(double samples);
    void setDelayValue(double absolute, double delta);
    double getDelayValue();
    void setDelayPower(bool on);
    bool getDelayPower();
    void setDelayAbsRel(bool rel);
    bool getDelayAbsRel();

    void setGain(float gain);
    void setGainMax(float gain);
    void setGainMin(float gain);

    void setSubGroupControls();
    void setSlaveControls(bool syncToParent);
    void setShowMode(bool on);
    void setChCanMuteGr(bool on);
    bool getChCanMuteGr();
    void setPolarityButtonState(bool reversed);
    bool getPolarityButtonState();
    void setBorderColor(int red, int green, int blue);

    // Member channel table and FIR loading.
    void addChannel(int matchedDevIndex, client *c);
    void removeChannel(int matchedDevIndex);
    void channelMatchIndexChanged(int newMatchInd, int oldMatchInd);
    void syncFirCoeffs(QList<float> coeffs, QString name, int key);

private slots:
    void on_unitsComboBox_activated(int index);
    void on_stepModeComboBox_activated(int index);
    void delayValueChanged(double value);
    void on_delayPowerButton_clicked(bool on);
    void setDelayBypassButton();
    void absRelButtonClicked(bool on);
    void on_gainSpinBox_valueChanged(double arg1);
    void on_logoBlinkButton_clicked(bool checked);
    void on_muteToGroupcheckBox_clicked(bool checked);
    void on_eqBypassButton_clicked(bool checked);
    void setEqEnableButton(bool enabled);
    void on_eqResetButton_clicked();
    void on_polarityPushButton_clicked(bool checked);

    void on_firCoeffsLoadButton_pressed();
    void on_firHelpButton_pressed();
    void on_chSelCheckBox_clicked(bool checked);
    void on_chTableWidget_itemSelectionChanged();

private:
    static bool validBand(int band) { return band >= 0 && band < kBands; }
    void takeOverParentBand(int band, bool rebind);
    // Relative (true) or absolute following of the parent's delay.
    void applyDelayFollowing(bool on);
    int rowKey(int row) const;
    firDisplay *rowFirDisplay(int row) const;
    void holdSortingForBurst();
    void announceSelection();
    // Reads a coefficient file; on a format error returns false with the
    // message for the operator in *error.
    static bool readFirFile(QIODevice &file, QList<float> *coeffs, QString *error);

    Ui::groupEqDelayEditor *ui;
    bool sortingHeld = false;
    QString groupName;
    bool subGroup = false;
    bool showMode = false;
    QTimer *settingsTimer = nullptr;
    QUnitSpinBox *delayBox = nullptr;
    eqController *eq = nullptr;
    Biquad parentBands[kBands];
    Biquad ownBands[kBands];
    QSignalMapper *slaveMapper = nullptr; ///< no parent: deleted here
    QString unitSuffix[3];
    float unitFactor[3] = {};
    QPushButton *absRelButton = nullptr;  ///< a child once placed (sub-groups)
    bool delayPower = false;
    bool relative = false;
    double lastDelay = 0.0;
    QCheckBox *slaveBoxes[kBands] = {};   ///< children once placed (sub-groups)
    bool highlightSelection = false;
    int takingOverBand = -1; ///< the editor's own announcements of this band are held back
    bool subGroupWired = false;
};
