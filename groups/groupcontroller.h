#pragma once
// The fader strip of one channel group, shown on the group controller
// desktop: relative gain with stops at the members' limits, mute, polarity,
// logo blinking and the group's editor window. It talks to no amplifier:
// every change is announced by a signal that the main window routes to the
// group's channel tiles and sub-groups.
//
// Gain limits: the controller and every member report entering -60 dB or
// +6 dB once ("reached") and leaving it once ("left"); a controller counts the
// reports of everything below it and passes each on to its parent, so a
// group's counts are exactly the members at a limit anywhere below it.

#include "groups/gainlimitedges.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtWidgets/QFrame>

class QPoint;
class client;
class eqClipboard;
class groupEqDelayEditor;
class sliderMovementFilter;

namespace Ui {
class groupController;
}

class groupController : public QFrame
{
    Q_OBJECT

public:
    static constexpr float kMinGain = -60.0f; ///< dB
    static constexpr float kMaxGain = 6.0f;   ///< dB

    explicit groupController(QWidget *parent = nullptr, QString name = QString(),
                             eqClipboard *clipboard = nullptr);
    ~groupController() override;
    /// A new controller's size (its form's fixed size): its desktop window
    /// is made first and the controller built inside it, as moving a
    /// finished one in restyles every widget in it.
    static QSize tileSize() { return {94, 251}; }

    void showFader(bool show);
    bool isFaderVisible() const { return faderVisible; }
    void setFaderVisible(bool visible) { showFader(visible); }
    void setParentGroup(groupController *parent) { parentGroup = parent; }
    groupController *getParentGroup() const { return parentGroup; }
    void setGroupName(QString name);
    QString getGroupName() const;
    groupEqDelayEditor *getEditor() const { return editor; }

    // Limit reports this controller has passed on to its parent: its own
    // state plus the members below it that are at a limit.
    int heldGainStopsMax() const { return maxStopCount + (ownLimits.atMax ? 1 : 0); }
    int heldGainStopsMin() const { return minStopCount + (ownLimits.atMin ? 1 : 0); }
    int gainStopCountMax() const { return maxStopCount; }
    int gainStopCountMin() const { return minStopCount; }
    // Moving a group: release its reports from the old parent chain while
    // still connected to it, and repeat them to the new chain once connected.
    void releaseHeldGainStops();
    void announceHeldGainStops();

signals:
    void muteChanged(bool);
    void gainChanged(float, float);
    void polarityChanged(bool);
    void EqEnableChanged(bool);
    void eqBandMute(int, bool);
    void eqBandType(int, int);
    void eqBandFreq(int, float);
    void eqBandQ(int, float);
    void eqBandGain(int, float);
    void firCoeffsLoaded(QList<float>, QString, int);
    void syncFirCoeffs(QList<float>, QString, int);
    void syncUiFirCoeffs(int);
    void delayValue(double, double);
    void delayPowerChange(bool);
    void delayUnitsChange(int);
    void delayStepModeChange(int);
    void switchGroupPwrState(bool);
    void groupLogoBlinkState(bool);
    void inShowMode(bool);
    void saveSettings();
    void gainReachedMin(bool);
    void gainReachedMax(bool);
    void heightChanged(int);
    void chSelectionChanged(bool, int);

public slots:
    void chAdded(int matchIndex, client *c);
    void chRemoved(int matchIndex);
    void chMatchIndexChanged(int newMatchInd, int oldMatchInd);

    void setMute(bool mute);
    void setMuteFromCh(bool mute);
    bool getMute();
    void setGain(float absolute, float delta);
    void setAbsGain(float gain);
    float getGain();
    void setGainStopMax(bool reached);
    void setGainStopMin(bool reached);
    void resetGainStoppers();

    void setEqEnable(bool enabled);
    bool getEqEnable();
    void setEqBandMute(int band, bool disabled);
    void setEqBandType(int band, int index);
    void setEqBandFreq(int band, float value);
    void setEqBandQ(int band, float value);
    void setEqBandGain(int band, float value);
    void setLocalEqBandMute(int band, bool disabled);
    void setLocalEqBandType(int band, int index);
    void setLocalEqBandFreq(int band, float value);
    void setLocalEqBandQ(int band, float value);
    void setLocalEqBandGain(int band, float value);
    void setEqBandParentSlaveChBox(int band, bool ch);
    bool getEqBandParentSlaveChBox(int band);
    void syncEqParams(int band);
    bool getEqBandMute(int band);
    int getEqBandType(int band);
    float getEqBandFreq(int band);
    float getEqBandQ(int band);
    float getEqBandGain(int band);

    void setDelayValue(double absolute, double delta);
    void setAbsDelayValue(double samples);
    double getDelayValue();
    void setDelayPower(bool on);
    bool getDelayPower();
    void setDelayAbsRel(bool rel);
    bool getDelayAbsRel();
    void setSubGroupControls();
    void setSlaveControls(bool syncToParent);

    void setLogoBlinkState(bool on);
    bool getLogoBlinkState();
    void setShowMode(bool on);
    void setBorderColor(int r, int g, int b);
    int getBorderRed();
    int getBorderGreen();
    int getBorderBlue();
    void setSelectionState(bool selected);
    void setPolarity(bool rev);
    bool getPolarity();

private slots:
    void polarityStateChanged(bool rev);
    void on_gainSlider_valueChanged(int value);
    void on_muteButton_clicked();
    void setMuteButton();
    void on_editButton_clicked();
    void setChToGrpMuteState(bool on);
    void setParentDelayState();
    void on_gainUpButton_pressed();
    void on_gainDownButton_pressed();
    void customMenuRequested(QPoint pos);

private:
    void showOwnLimits(float gain);
    void setArrowLook(bool up, bool stopped);
    QString borderRule() const;

    Ui::groupController *ui;
    bool showMode = false;
    bool chCanMuteGroup = false;
    float gain = -6.0f;
    bool mute = true;
    bool polarityReversed = false;
    groupController *parentGroup = nullptr;
    groupEqDelayEditor *editor = nullptr;
    bool logoBlink = false;
    sliderMovementFilter *faderFilter = nullptr; ///< no parent: deleted here
    bool faderVisible = true;
    int maxStopCount = 0;
    int minStopCount = 0;
    GainLimitEdges ownLimits; ///< the group's own gain on a limit
    float maxStopLevel = kMaxGain;
    float minStopLevel = kMinGain;
    int fullHeight = 0;
    int borderRed = 0;
    int borderGreen = 0;
    int borderBlue = 0;
};
