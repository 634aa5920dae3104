/*
 * Runs the strip of one group: a fader, mute and polarity whose changes go out as signals, and an
 * editor that holds the group's EQ and delay. Gain changes from the arrow buttons, the editor or a
 * relative step go through the slider; its value handler checks the stops, updates the label and
 * the editor, and emits the new gain with the step. Reports of reached gain limits come back in,
 * are counted here, hold the fader on that side while the count is above zero, and are passed on
 * upward. The editor is wired both ways in the constructor, so it must exist before anything moves
 * the slider.
 */
#include "groups/groupcontroller.h"

#include "ui_groupcontroller.h"

#include "groups/groupeqdelayeditor.h"
#include "groups/showmodeprompt.h"
#include "groups/slidermovementfilter.h"
#include "groups/tilesendqueue.h"
#include "link/client.h"
#include "link/theme.h"

#include <QtCore/QLocale>
#include <QtGui/QFontMetrics>
#include <QtWidgets/QMenu>

#include <cmath>

namespace {
const char kUpArrow[] = ":/images/Arrow-up-navmenu.png";
const char kDownArrow[] = ":/images/Arrow-down-navmenu.png";

// One decimal is enough because the fader moves in half-dB steps; the system locale chooses the
// decimal sign.
QString gainText(float gain)
{
    return QStringLiteral("<p align='center'>") + QLocale::system().toString(gain, 'f', 1)
           + QStringLiteral(" dB");
}

// Half-dB fader steps, truncated toward zero. Held to the widest move the
// fader can make: a huge gain must not overflow the conversion.
int faderValue(float dB)
{
    // Zero means "no move" for a step but 0 dB for an absolute gain, which is why setAbsGain
    // filters such input before it gets here.
    if (!std::isfinite(dB))
        return 0;
    // With limits of -60 and +6 dB the span is 66, so a step of 1000 dB becomes 132 slider steps,
    // still enough to cross the whole fader. Truncation turns -3.7 dB into int(-7.4) = -7, which
    // is -3.5 dB.
    constexpr float span = groupController::kMaxGain - groupController::kMinGain;
    return int(qBound(-span, dB, span) * 2);
}
} // namespace

groupController::groupController(QWidget *parent, QString name, eqClipboard *clipboard)
    : QFrame(parent)
    , ui(new Ui::groupController)
{
    // Also connects the on_..._... slots by name. From here until the editor is created the
    // slider's value must not change, because its handler uses the editor.
    ui->setupUi(this);
    ui->powerLine->setFixedHeight(1);
    ui->powerLine->setStyleSheet(QStringLiteral("background-color: rgb(0,175,0)"));
    ui->groupNamelabel->setStyleSheet(
        theme::sheet(QStringLiteral("QLabel {color: @ice; font: 7pt;} QToolTip{color: @deep;}")));
    ui->gainLabel->setStyleSheet(QStringLiteral("QLabel {font: 7pt;}"));
    // The slider counts half decibels: a value of 12 is 6 dB, -120 is -60 dB.
    gain = ui->gainSlider->value() * 0.5f;
    ui->gainLabel->setText(gainText(gain));
    ui->muteButton->setChecked(true);

    // Made without a parent, so this class owns it and the destructor has to delete it.
    faderFilter = new sliderMovementFilter(nullptr);
    faderFilter->setShowMode(showMode);
    faderFilter->setSlider(ui->gainSlider);
    ui->gainSlider->installEventFilter(faderFilter);
    // Focus comes by click only. Tabbing onto the fader would let the arrow keys change the gain
    // by accident.
    ui->gainSlider->setFocusPolicy(Qt::ClickFocus);
    // Both attributes tell Qt not to erase the background before the slider paints, so the slider
    // has to cover its whole area itself.
    ui->gainSlider->setAttribute(Qt::WA_OpaquePaintEvent);
    ui->gainSlider->setAttribute(Qt::WA_NoSystemBackground);

    fullHeight = height();
    maxStopLevel = ui->gainSlider->maximum() * 0.5f;
    minStopLevel = ui->gainSlider->minimum() * 0.5f;

    // Most of the editor's signals are passed straight on as signals of this group. Those that
    // touch state kept here (gain, mute permission, polarity, logo, the parent's delay) go to
    // slots instead.
    editor = new groupEqDelayEditor(this, clipboard);
    connect(this, &groupController::inShowMode, editor, &groupEqDelayEditor::setShowMode);
    connect(editor, &groupEqDelayEditor::EqEnableChanged, this, &groupController::EqEnableChanged);
    connect(editor, &groupEqDelayEditor::eqBandMute, this, &groupController::eqBandMute);
    connect(editor, &groupEqDelayEditor::eqBandType, this, &groupController::eqBandType);
    connect(editor, &groupEqDelayEditor::eqBandFreq, this, &groupController::eqBandFreq);
    connect(editor, &groupEqDelayEditor::eqBandQ, this, &groupController::eqBandQ);
    connect(editor, &groupEqDelayEditor::eqBandGain, this, &groupController::eqBandGain);
    connect(editor, &groupEqDelayEditor::firCoeffsLoaded, this, &groupController::firCoeffsLoaded);
    connect(editor, &groupEqDelayEditor::syncUiFirCoeffs, this, &groupController::syncUiFirCoeffs);
    connect(editor, &groupEqDelayEditor::delayValue, this, &groupController::delayValue);
    connect(editor, &groupEqDelayEditor::delayPowerChange, this, &groupController::delayPowerChange);
    connect(editor, &groupEqDelayEditor::delayUnitsChange, this, &groupController::delayUnitsChange);
    connect(editor, &groupEqDelayEditor::delayStepModeChange, this, &groupController::delayStepModeChange);
    connect(editor, &groupEqDelayEditor::saveSettings, this, &groupController::saveSettings);
    connect(editor, &groupEqDelayEditor::chSelectionChanged, this, &groupController::chSelectionChanged);
    connect(this, &groupController::syncFirCoeffs, editor, &groupEqDelayEditor::syncFirCoeffs);
    connect(editor, &groupEqDelayEditor::reqParentDelayState, this, &groupController::setParentDelayState);
    // This closes a circle, since the slider's handler writes the gain back with editor->setGain.
    // It ends because QSlider emits valueChanged only when the value really changes.
    connect(editor, &groupEqDelayEditor::gainChanged, this, &groupController::setAbsGain);
    connect(editor, &groupEqDelayEditor::blinkLogo, this, &groupController::groupLogoBlinkState);
    connect(editor, &groupEqDelayEditor::blinkLogo, this, &groupController::setLogoBlinkState);
    connect(editor, &groupEqDelayEditor::chCanMuteGroup, this, &groupController::setChToGrpMuteState);
    connect(editor, &groupEqDelayEditor::polarityChanged, this, &groupController::polarityStateChanged);
    connect(this, &QWidget::customContextMenuRequested, this, &groupController::customMenuRequested);

    // Without this policy Qt does not emit customContextMenuRequested and the fader menu would not
    // open.
    setContextMenuPolicy(Qt::CustomContextMenu);
    editor->setGroupName(name);
    // The slider has not moved since the editor was made, so the editor learns the starting gain
    // here. setGroupName below needs the editor as well.
    editor->setGain(gain);
    logoBlink = false;
    setGroupName(name);
}

groupController::~groupController()
{
    // Hand back exactly what the parent chain counts for this group.
    releaseHeldGainStops();
    // The slider is a child widget and lives until the QWidget destructor runs, so the filter is
    // taken off before it is deleted. Deleting ui frees only the struct of pointers, not the
    // widgets, and comes last because the slider is reached through it.
    ui->gainSlider->removeEventFilter(faderFilter);
    delete faderFilter;
    delete ui;
}

// Sends one "left" per held stop, because receivers count reports: three held stops need three
// signals. It leaves the counts alone, so a release followed by announceHeldGainStops is balanced
// if nothing changes in between. In the destructor it must run first, while the connections still
// exist.
void groupController::releaseHeldGainStops()
{
    for (int i = heldGainStopsMax(); i > 0; --i)
        emit gainReachedMax(false);
    for (int i = heldGainStopsMin(); i > 0; --i)
        emit gainReachedMin(false);
}

// The counterpart of releaseHeldGainStops: it reports the stops already held, so that a receiver
// starting to count now gets the same total.
void groupController::announceHeldGainStops()
{
    for (int i = heldGainStopsMax(); i > 0; --i)
        emit gainReachedMax(true);
    for (int i = heldGainStopsMin(); i > 0; --i)
        emit gainReachedMin(true);
}

// ---- name, fader visibility, looks ----

// Ends in "…" when the label cannot hold it; centred and cut, a long name
// lost both its ends without a sign.
void groupController::setGroupName(QString name)
{
    // Measured with the frame's own font plus 5 pixels of room, against the width at the time of
    // the call.
    const int textWidth = QFontMetrics(font()).horizontalAdvance(name) + 5;
    ui->groupNamelabel->setName(name, textWidth > width());
    editor->setGroupTitle(name);
}

QString groupController::getGroupName() const
{
    return ui->groupNamelabel->name();
}

void groupController::showFader(bool show)
{
    if (show == faderVisible)
        return; // hiding twice would shrink the window twice
    if (!show) {
        ui->gainSlider->hide();
        faderVisible = false;
        // Taken before the frame shrinks, as this is the height restored later. A frame of 200
        // with a slider of 120 becomes 200 - 120 - 3 = 77, and showing the fader brings back 200.
        // Hiding a widget does not alter its own height, so the slider can still be asked.
        fullHeight = height();
        const int newHeight = height() - ui->gainSlider->height() - 3;
        setFixedHeight(newHeight);
        emit heightChanged(newHeight);
    } else {
        ui->gainSlider->show();
        faderVisible = true;
        setFixedHeight(fullHeight);
        emit heightChanged(fullHeight);
    }
}

void groupController::customMenuRequested(QPoint pos)
{
    QMenu menu(this);
    menu.setAttribute(Qt::WA_TranslucentBackground);
    QAction *toggle = menu.addAction(faderVisible ? tr("hide fader") : tr("show fader"));
    // exec blocks until the menu closes and returns null when it is dismissed, which matches no
    // action and changes nothing. The position arrives in widget coordinates and has to be mapped
    // to the screen.
    if (menu.exec(mapToGlobal(pos) + QPoint(20, 0)) == toggle)
        showFader(!faderVisible);
}

QString groupController::borderRule() const
{
    return QStringLiteral("#groupController {border: 2px rgb(%1,%2,%3); border-style: groove; }")
        .arg(borderRed)
        .arg(borderGreen)
        .arg(borderBlue);
}

void groupController::setBorderColor(int r, int g, int b)
{
    borderRed = r;
    borderGreen = g;
    borderBlue = b;
    // Appended, so the selection colours already in the sheet stay. Of two rules with the same
    // selector the later one wins, so the new border replaces the old.
    setStyleSheet(styleSheet() + borderRule());
    editor->setBorderColor(r, g, b);
}

int groupController::getBorderRed() { return borderRed; }
int groupController::getBorderGreen() { return borderGreen; }
int groupController::getBorderBlue() { return borderBlue; }

void groupController::setSelectionState(bool selected)
{
    // Replaces the whole sheet, so the border rule has to be put in again or the group would lose
    // its colour.
    setStyleSheet(borderRule()
                  + (selected ? QStringLiteral("QWidget {background: rgb(25,70,100);}")
                              : QStringLiteral("QWidget {background: rgb(47,79,79);}"))
                  + theme::sheet(QStringLiteral("QMenu {background: @ice;}"
                                                "QPushButton {background-color: qlineargradient(spread:pad, x1:0, "
                                                "y1:0, x2:0, y2:1, stop:0 @ice, stop:1 @shade); color: @deep;}"
                                                "QPushButton:pressed {background-color: @shade;}"
                                                "QLabel { font: 7pt; }")));
}

// A stopped arrow gets a flat face without a pressed look, but it is not disabled: a press still
// reaches the slider, and the value handler refuses the move.
void groupController::setArrowLook(bool up, bool stopped)
{
    const QString image = QLatin1String(up ? kUpArrow : kDownArrow);
    QPushButton *button = up ? ui->gainUpButton : ui->gainDownButton;
    if (stopped) {
        button->setStyleSheet(
            theme::sheet(QStringLiteral("QPushButton {background-color: @shade; image: url(%1);}").arg(image)));
    } else {
        button->setStyleSheet(theme::sheet(QStringLiteral("QPushButton {background-color: qlineargradient("
                                                          "spread:pad, x1:0, y1:0, x2:0, y2:1, stop:0 @ice, "
                                                          "stop:1 @shade); image: url(%1);}"
                                                          "QPushButton:pressed {background-color: @shade;}")
                                               .arg(image)));
    }
}

// ---- gain ----

void groupController::on_gainSlider_valueChanged(int value)
{
    const float newGain = value * 0.5f;
    // While a stop is held, a move to its level or beyond is put back to that level. Signals are
    // blocked so that setValue does not call this handler again, and returning here means the
    // members get no gainChanged.
    if (maxStopCount > 0 && newGain >= maxStopLevel) {
        const QSignalBlocker blocker(ui->gainSlider);
        ui->gainSlider->setValue(faderValue(maxStopLevel));
        editor->setGainMax(maxStopLevel);
        return;
    }
    if (minStopCount > 0 && newGain <= minStopLevel) {
        const QSignalBlocker blocker(ui->gainSlider);
        ui->gainSlider->setValue(faderValue(minStopLevel));
        editor->setGainMin(minStopLevel);
        return;
    }
    // The field still holds the gain before the move and is needed for the step below, so it must
    // be saved before it is overwritten.
    const float previous = gain;
    gain = newGain;
    ui->gainLabel->setText(gainText(newGain));
    editor->setGain(newGain);
    showOwnLimits(newGain);
    // The members' frames leave together when the change has reached them all.
    const TileSendQueue::GroupChange change;
    // The step is old minus new: going from -10 to -9.5 dB sends -0.5. setGain subtracts it again,
    // so both must keep this sign.
    emit gainChanged(newGain, previous - newGain);
}

void groupController::showOwnLimits(float g)
{
    // Reports only entering and leaving a limit, not each move while staying there. These signals
    // bypass the stop counters, which hold just the reports that came in through setGainStopMax
    // and setGainStopMin.
    ownLimits.update(g <= kMinGain, g >= kMaxGain,
                     [this](bool on) { emit gainReachedMin(on); },
                     [this](bool on) { emit gainReachedMax(on); });
}

void groupController::setGain(float, float delta)
{
    if (!std::isfinite(delta))
        return;
    // The absolute value is ignored, so a group keeps its offset to the sender. A step of -0.5
    // becomes -1 slider step, and subtracting it raises the fader by one. QSlider clamps at its
    // ends, so a step too large is cut there.
    ui->gainSlider->setValue(ui->gainSlider->value() - faderValue(delta));
}

void groupController::setAbsGain(float g)
{
    // faderValue would turn NaN or infinity into 0, and the group would jump to 0 dB.
    if (!std::isfinite(g))
        return;
    ui->gainSlider->setValue(faderValue(g));
}

float groupController::getGain()
{
    return ui->gainSlider->value() * 0.5f;
}

void groupController::on_gainUpButton_pressed()
{
    // One slider step is half a dB. Going through the slider makes the stops and the signals work
    // as they do for a drag.
    ui->gainSlider->setValue(ui->gainSlider->value() + 1);
}

void groupController::on_gainDownButton_pressed()
{
    ui->gainSlider->setValue(ui->gainSlider->value() - 1);
}

// A report a member never made (a "left" with nothing counted) is dropped
// here, so the parent chain never releases a stop someone else holds.
void groupController::setGainStopMax(bool reached)
{
    if (!reached && maxStopCount == 0)
        return;
    // Several reports can be held at once, and the fader is freed only when the last one is given
    // back. With two held, one "left" leaves the count at 1 and the arrow stays stopped.
    maxStopCount += reached ? 1 : -1;
    // The slider already stands at its new value when a report arrives during gainChanged, so the
    // stop is set at the position that caused it. The value handler reads this level only while
    // the count is above zero.
    maxStopLevel = ui->gainSlider->value() * 0.5f;
    if (maxStopCount > 0) {
        setArrowLook(true, true);
    } else {
        maxStopCount = 0;
        editor->setGainMax(kMaxGain);
        setArrowLook(true, false);
    }
    // Passed on one for one, so a group above counts the same reports and stops too.
    emit gainReachedMax(reached);
}

void groupController::setGainStopMin(bool reached)
{
    if (!reached && minStopCount == 0)
        return;
    minStopCount += reached ? 1 : -1;
    minStopLevel = ui->gainSlider->value() * 0.5f;
    if (minStopCount > 0) {
        setArrowLook(false, true);
    } else {
        minStopCount = 0;
        editor->setGainMin(kMinGain);
        setArrowLook(false, false);
    }
    // Sent after the own state is settled, so a receiver that calls back finds the new count.
    emit gainReachedMin(reached);
}

// Drops the members' stops and releases them from the parent chain too;
// the group's own limit state stays reported.
void groupController::resetGainStoppers()
{
    // The counts are saved and cleared before anything is emitted. A "left" that a member sends
    // afterwards finds zero and is dropped, so no stop is released twice.
    const int maxHeld = maxStopCount;
    const int minHeld = minStopCount;
    maxStopCount = 0;
    minStopCount = 0;
    setArrowLook(true, false);
    setArrowLook(false, false);
    for (int i = 0; i < maxHeld; ++i)
        emit gainReachedMax(false);
    for (int i = 0; i < minHeld; ++i)
        emit gainReachedMin(false);
}

// ---- mute and polarity ----

// The members' frames of a group change leave together, every amplifier's
// in one write, before the views follow.
void groupController::setMute(bool m)
{
    // Stored before the signal, so a receiver asking getMute gets the new state. setChecked does
    // not emit clicked, so on_muteButton_clicked is not called from here.
    mute = m;
    ui->muteButton->setChecked(m);
    const client::SendBatch batch;
    emit muteChanged(m);
}

void groupController::setMuteFromCh(bool m)
{
    // Works only while the editor has allowed it through chCanMuteGroup; otherwise a channel's
    // mute leaves the group as it is.
    if (chCanMuteGroup)
        setMute(m);
}

bool groupController::getMute()
{
    return mute;
}

void groupController::on_muteButton_clicked()
{
    if (showMode && !showmodeprompt::confirm(parentWidget())) {
        // A checkable button has already flipped itself when clicked arrives, so a refused prompt
        // has to set it back to the stored state.
        ui->muteButton->setChecked(mute);
        return;
    }
    setMute(!mute);
}

void groupController::setMuteButton()
{
    ui->muteButton->setChecked(mute);
}

void groupController::setPolarity(bool rev)
{
    polarityReversed = rev;
    // The editor's polarityChanged leads back to this method, so writing a state the button
    // already shows could send the two round in a circle.
    if (editor->getPolarityButtonState() != rev)
        editor->setPolarityButtonState(rev);
    const client::SendBatch batch;
    emit polarityChanged(rev);
}

bool groupController::getPolarity()
{
    return polarityReversed;
}

void groupController::polarityStateChanged(bool rev)
{
    setPolarity(rev);
}

void groupController::setChToGrpMuteState(bool on)
{
    chCanMuteGroup = on;
}

// ---- editor, delay, EQ and the channel table: handed to the editor ----

void groupController::on_editButton_clicked()
{
    // show() does nothing for a window that is already visible; hiding it first makes an open
    // editor appear anew.
    editor->hide();
    editor->show();
}

void groupController::setParentDelayState()
{
    // A group without a parent has no delay to take over and keeps its own.
    if (!parentGroup)
        return;
    editor->setDelayPower(parentGroup->getDelayPower());
    const double v = parentGroup->getDelayValue();
    // The parent's full delay is given both as absolute value and as step, so whichever of the two
    // the editor uses, it gets the whole value.
    editor->setDelayValue(v, v);
}

void groupController::chAdded(int matchIndex, client *c) { editor->addChannel(matchIndex, c); }
void groupController::chRemoved(int matchIndex) { editor->removeChannel(matchIndex); }
void groupController::chMatchIndexChanged(int newMatchInd, int oldMatchInd)
{
    // The new index comes first and the old one second. Both are ints, so the compiler will not
    // notice a swap.
    editor->channelMatchIndexChanged(newMatchInd, oldMatchInd);
}

// No EQ value is kept in this class: setters hand it to the editor and getters read it back from
// there. Changes the editor announces leave through the signals connected in the constructor.
void groupController::setEqEnable(bool enabled) { editor->setEqEnable(enabled); }
bool groupController::getEqEnable() { return editor->getEqEnable(); }
void groupController::setEqBandMute(int band, bool disabled) { editor->setEqBandMute(band, disabled); }
void groupController::setEqBandType(int band, int index) { editor->setEqBandType(band, index); }
void groupController::setEqBandFreq(int band, float value) { editor->setEqBandFreq(band, value); }
void groupController::setEqBandQ(int band, float value) { editor->setEqBandQ(band, value); }
void groupController::setEqBandGain(int band, float value) { editor->setEqBandGain(band, value); }
void groupController::setLocalEqBandMute(int band, bool disabled) { editor->setLocalEqBandMute(band, disabled); }
void groupController::setLocalEqBandType(int band, int index) { editor->setLocalEqBandType(band, index); }
void groupController::setLocalEqBandFreq(int band, float value) { editor->setLocalEqBandFreq(band, value); }
void groupController::setLocalEqBandQ(int band, float value) { editor->setLocalEqBandQ(band, value); }
void groupController::setLocalEqBandGain(int band, float value) { editor->setLocalEqBandGain(band, value); }
void groupController::setEqBandParentSlaveChBox(int band, bool ch) { editor->setEqBandParentSlaveChBox(band, ch); }
bool groupController::getEqBandParentSlaveChBox(int band) { return editor->getEqBandParentSlaveChBox(band); }
void groupController::syncEqParams(int band) { editor->syncEqParams(band); }
bool groupController::getEqBandMute(int band) { return editor->getEqBandMute(band); }
int groupController::getEqBandType(int band) { return editor->getEqBandType(band); }
float groupController::getEqBandFreq(int band) { return editor->getEqBandFreq(band); }
float groupController::getEqBandQ(int band) { return editor->getEqBandQ(band); }
float groupController::getEqBandGain(int band) { return editor->getEqBandGain(band); }

// Delay works like the EQ: the editor holds value, power and mode, and setParentDelayState of
// another group reads them through these getters.
void groupController::setDelayValue(double absolute, double delta) { editor->setDelayValue(absolute, delta); }
void groupController::setAbsDelayValue(double samples) { editor->setAbsDelayValue(samples); }
double groupController::getDelayValue() { return editor->getDelayValue(); }
void groupController::setDelayPower(bool on) { editor->setDelayPower(on); }
bool groupController::getDelayPower() { return editor->getDelayPower(); }
void groupController::setDelayAbsRel(bool rel) { editor->setDelayAbsRel(rel); }
bool groupController::getDelayAbsRel() { return editor->getDelayAbsRel(); }
void groupController::setSubGroupControls() { editor->setSubGroupControls(); }
void groupController::setSlaveControls(bool syncToParent) { editor->setSlaveControls(syncToParent); }

// Only remembers the state for getLogoBlinkState. The editor's blinkLogo is also connected to
// groupLogoBlinkState, which carries the change to the outside.
void groupController::setLogoBlinkState(bool on) { logoBlink = on; }
bool groupController::getLogoBlinkState() { return logoBlink; }

void groupController::setShowMode(bool on)
{
    // Kept here for the prompt of the mute button. The fader filter is told directly, while the
    // editor hears of it through inShowMode.
    showMode = on;
    faderFilter->setShowMode(on);
    emit inShowMode(on);
}
