/*
 * Runs the editor dialog of a channel group: EQ bands, delay, gain, polarity and the table of
 * member channels with their FIR filters. Changes leave as signals. Each EQ band is held twice, as
 * the parent's settings and as the group's own, and the band's slave box decides which of the two
 * the getters report. A slaved band copies the parent's settings into the own band and sends on
 * what the members need; edits in the EQ view go through the setLocal methods instead. Table rows
 * are found by the channel key stored in their cells, as sorting moves rows, and sorting is off
 * while rows are filled or renamed.
 */
#include "groups/groupeqdelayeditor.h"

#include "ui_groupeqdelayeditor.h"

#include "channel/eqcontroller.h"
#include "channel/firdisplay.h"
#include "groups/qunitspinbox.h"
#include "groups/showmodeprompt.h"
#include "link/channelkey.h"
#include "link/client.h"
#include "link/filedialog.h"
#include "link/prompt.h"
#include "link/textfit.h"
#include "link/theme.h"

#include <QtCore/QFile>
#include <QtCore/QScopedValueRollback>
#include <QtCore/QSignalMapper>
#include <QtCore/QTimer>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLineEdit>

#include <cmath>

namespace {
// One start frequency per band, given to both the parent's and the own copy, so taking over a
// parent band that nobody has touched finds no frequency to send.
const float kDefaultFreq[groupEqDelayEditor::kBands] = {120, 300, 440, 1250, 3400, 10000};

// Puts the down button left out of the usual stack: up sits at the left edge, down at the right.
// The @shade mark is no valid colour by itself, so the text has to pass through theme::sheet
// before it is set.
const char kSpinBoxStyle[] =
    "QAbstractSpinBox { padding-left: 0px; padding-right: 2px; }"
    "QAbstractSpinBox::up-button { subcontrol-origin: border; subcontrol-position: left; width: 18px;"
    " border-right: 1px solid rgb(90,90,90); }"
    "QAbstractSpinBox::down-button { subcontrol-origin: border; subcontrol-position: right; width: 18px;"
    " border-left: 1px solid rgb(90,90,90); }"
    "QAbstractSpinBox::up-button:pressed, QAbstractSpinBox::down-button:pressed"
    " { background-color: @shade; }";

// The values are table column numbers and also index the texts array in addChannel, so both must
// keep the same order. The curve column comes last because it holds a widget and no text.
enum Column { DeviceColumn, OutputColumn, NameColumn, PresetColumn, FirNameColumn, FirCurveColumn };

QString firHelpSection(const QString &heading, const QString &text)
{
    // Only the fixed markup goes through theme::sheet; the translated heading and text are joined
    // on outside the call.
    return QStringLiteral("<center><h3>") + heading
           + theme::sheet(QStringLiteral("</h3></center><p color: style=\"color: @ice\">")) + text
           + QStringLiteral("</p>");
}
} // namespace

groupEqDelayEditor::groupEqDelayEditor(QWidget *parent, eqClipboard *clipboard)
    : QDialog(parent)
    , ui(new Ui::groupEqDelayEditor)
{
    for (int b = 0; b < kBands; ++b) {
        parentBands[b].setFreq(kDefaultFreq[b]);
        ownBands[b].setFreq(kDefaultFreq[b]);
    }
    // Set while the dialog is empty: set later, it would move the dialog
    // with everything in it, and restyle every widget.
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint);
    // The form's sheet is not translated, so setupUi sets it before it makes
    // the tab pages: set last, the EQ page kept the controller's small text.
    ui->setupUi(this);

    QTableWidget *table = ui->chTableWidget;
    table->setFocusPolicy(Qt::ClickFocus);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSortingEnabled(true);
    table->verticalHeader()->hide();
    for (int c = 0; c < table->columnCount(); ++c)
        table->setColumnWidth(c, 135);
    // A FIR file's name may be longer than a column: its column widens.
    textfit::keepCellsWhole(table);

    eq = new eqController(this, kBands, clipboard, ui->iirFrame);
    // Edits in the EQ view arrive at the setLocal slots, which store them in the own band and
    // announce them. The same signals can come from a refresh by takeOverParentBand, which is why
    // those slots check takingOverBand.
    connect(eq, &eqController::bandMuteChanged, this, &groupEqDelayEditor::setLocalEqBandMute);
    connect(eq, &eqController::bandTypeChanged, this, &groupEqDelayEditor::setLocalEqBandType);
    connect(eq, &eqController::bandFreqChanged, this, &groupEqDelayEditor::setLocalEqBandFreq);
    connect(eq, &eqController::bandQChanged, this, &groupEqDelayEditor::setLocalEqBandQ);
    connect(eq, &eqController::bandGainChanged, this, &groupEqDelayEditor::setLocalEqBandGain);
    ui->iirFrame->setLayout(eq->getLayout());

    // A click on a check box does not say which band it belongs to; the mapper turns it into the
    // band number that syncEqParams needs. The mapper and the boxes start without a parent, which
    // the destructor has to allow for.
    slaveMapper = new QSignalMapper;
    for (int b = 0; b < kBands; ++b)
        slaveBoxes[b] = new QCheckBox;
    connect(slaveMapper, &QSignalMapper::mappedInt, this, &groupEqDelayEditor::syncEqParams);

    unitSuffix[0] = QStringLiteral(" ms");
    unitSuffix[1] = QStringLiteral(" m");
    unitSuffix[2] = QStringLiteral(" ft");
    // Units per sample, in the order of the suffixes and of the entries in the units box: 96
    // samples come to 1 ms, about 0.293 m or 0.96 ft.
    unitFactor[0] = 0.0104166670f;
    unitFactor[1] = 0.0030487804f;
    unitFactor[2] = 0.01f;

    delayBox = new QUnitSpinBox(nullptr);
    delayBox->setObjectName(QStringLiteral("delayBox"));
    delayBox->setFocusPolicy(Qt::ClickFocus);
    delayBox->setMaximum(kMaxDelay);
    delayBox->setSingleStep(kCoarseStep);
    delayBox->setFactor(unitFactor[0]);
    delayBox->setSuffix(unitSuffix[0]);
    delayBox->setFixedSize(140, 23);
    delayBox->setEnabled(false);
    delayBox->setStyleSheet(theme::sheet(QLatin1String(kSpinBoxStyle)));
    ui->gainSpinBox->setStyleSheet(theme::sheet(QLatin1String(kSpinBoxStyle)));
    // Connected after the range, step and factor are set, so nothing in that setup is announced as
    // a new delay.
    connect(delayBox, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &groupEqDelayEditor::delayValueChanged);
    ui->gridLayout->addWidget(delayBox, 9, 0, 1, 2);

    absRelButton = new QPushButton;
    absRelButton->setObjectName(QStringLiteral("absRelButton"));
    absRelButton->setFixedSize(140, 23);
    absRelButton->setCheckable(true);
    absRelButton->setText(tr("absolute"));
    absRelButton->setDefault(false);
    // In a dialog, Enter can click an auto-default push button; without this, confirming a typed
    // value could switch the delay mode.
    absRelButton->setAutoDefault(false);
    // The gain can be stepped but not typed.
    if (QLineEdit *edit = ui->gainSpinBox->findChild<QLineEdit *>())
        edit->setReadOnly(true);

    settingsTimer = new QTimer(this);
    // Starting a running timer restarts it, so quick clicks lead to one save: clicks at 0 and 200
    // ms give a single saveSettings at 500 ms.
    settingsTimer->setInterval(300);
    settingsTimer->setSingleShot(true);
    connect(settingsTimer, &QTimer::timeout, this, &groupEqDelayEditor::saveSettings);
}

groupEqDelayEditor::~groupEqDelayEditor()
{
    delete slaveMapper;
    // Placed only in sub-groups; otherwise they have no parent.
    if (!absRelButton->parent())
        delete absRelButton;
    // A box that setSubGroupControls has put in the layout belongs to the dialog and is deleted
    // with it; deleting it only when it has no parent keeps one owner in both cases.
    for (QCheckBox *box : slaveBoxes) {
        if (!box->parent())
            delete box;
    }
    delete ui;
}

// Also points the whole EQ view at the own bands, whatever the slave boxes say. For a change of
// name alone, setGroupTitle leaves the bands as they are.
void groupEqDelayEditor::setGroupName(QString name)
{
    setGroupTitle(name);
    for (int b = 0; b < kBands; ++b)
        eq->setBandData(b, &ownBands[b]);
}

void groupEqDelayEditor::setGroupTitle(QString name)
{
    groupName = name;
    setWindowTitle(name);
}

// ---- parent bands ----

void groupEqDelayEditor::setEqBandMute(int band, bool disabled)
{
    if (!validBand(band))
        return;
    // The parent's value is kept even while the band is not slaved, so that ticking the slave box
    // later takes over the current setting. The other parent setters below do the same.
    parentBands[band].setMuted(disabled);
    if (slaveBoxes[band]->isChecked())
        takeOverParentBand(band, false);
}

void groupEqDelayEditor::setEqBandType(int band, int index)
{
    if (!validBand(band) || index < 0 || index >= Biquad::kTypeCount)
        return;
    // The type can bring the band's default frequency, Q and gain with it, so a caller that sets a
    // whole band sends the type first and the other values after it.
    parentBands[band].setTypeWithDefaults(index, band);
    if (slaveBoxes[band]->isChecked())
        takeOverParentBand(band, false);
}

void groupEqDelayEditor::setEqBandFreq(int band, float value)
{
    if (!validBand(band))
        return;
    parentBands[band].setFreq(value);
    if (slaveBoxes[band]->isChecked())
        takeOverParentBand(band, false);
}

void groupEqDelayEditor::setEqBandQ(int band, float value)
{
    if (!validBand(band))
        return;
    parentBands[band].setQ(value);
    if (slaveBoxes[band]->isChecked())
        takeOverParentBand(band, false);
}

void groupEqDelayEditor::setEqBandGain(int band, float value)
{
    if (!validBand(band))
        return;
    parentBands[band].setGain(value);
    if (slaveBoxes[band]->isChecked())
        takeOverParentBand(band, false);
}

// The EQ editor shows the parent's band; the own band takes it over and the
// members get it type first, since a type change away from "off" resets a
// band's frequency, Q and gain to its defaults wherever it lands.
void groupEqDelayEditor::takeOverParentBand(int band, bool rebind)
{
    {
        // While the view refreshes, its signals for this band are ignored by the setLocal slots;
        // otherwise they would write to the own band and reach the members before the ordered
        // sending below. The old value returns at the end of this block.
        const QScopedValueRollback<int> holdBack(takingOverBand, band);
        // Only syncEqParams asks for a rebind, when a tick has changed the band's source; the
        // parent setters pass false and just refresh the view.
        if (rebind)
            eq->setBandData(band, &parentBands[band]);
        eq->syncEqParams(band);
        if (rebind)
            eq->setEqBandPassive(band, true);
    }
    Biquad &own = ownBands[band];
    const Biquad &from = parentBands[band];
    const bool typeChanged = own.getType() != from.getType();
    // A new type makes the receivers reset the other values, so they are sent again even when
    // equal. With 300 Hz on both sides and only the type different, 300 is still sent; with equal
    // types, nothing but a changed value and the mute goes out.
    if (typeChanged) {
        own.setType(from.getType());
        emit eqBandType(band, from.getType());
    }
    if (typeChanged || own.getFreq() != from.getFreq()) {
        own.setFreq(from.getFreq());
        emit eqBandFreq(band, from.getFreq());
    }
    if (typeChanged || own.getQ() != from.getQ()) {
        own.setQ(from.getQ());
        emit eqBandQ(band, from.getQ());
    }
    if (typeChanged || own.getGain() != from.getGain()) {
        own.setGain(from.getGain());
        emit eqBandGain(band, from.getGain());
    }
    // Mute is sent at each takeover, changed or not.
    own.setMuted(from.isMuted());
    emit eqBandMute(band, from.isMuted());
}

// ---- own bands ----

void groupEqDelayEditor::setLocalEqBandMute(int band, bool disabled)
{
    // The second test drops the echo of a takeover in progress for this band; edits of other bands
    // still pass.
    if (!validBand(band) || band == takingOverBand)
        return;
    ownBands[band].setMuted(disabled);
    emit eqBandMute(band, disabled);
}

void groupEqDelayEditor::setLocalEqBandType(int band, int index)
{
    if (!validBand(band) || band == takingOverBand || index < 0 || index >= Biquad::kTypeCount)
        return;
    // Only the type is announced, although the own band may take defaults for its other values
    // too: a receiver applies the same defaults when the type reaches it.
    ownBands[band].setTypeWithDefaults(index, band);
    emit eqBandType(band, index);
}

void groupEqDelayEditor::setLocalEqBandFreq(int band, float value)
{
    if (!validBand(band) || band == takingOverBand)
        return;
    ownBands[band].setFreq(value);
    emit eqBandFreq(band, value);
}

void groupEqDelayEditor::setLocalEqBandQ(int band, float value)
{
    if (!validBand(band) || band == takingOverBand)
        return;
    ownBands[band].setQ(value);
    emit eqBandQ(band, value);
}

void groupEqDelayEditor::setLocalEqBandGain(int band, float value)
{
    if (!validBand(band) || band == takingOverBand)
        return;
    ownBands[band].setGain(value);
    emit eqBandGain(band, value);
}

// Sets the tick and the look of the band, but copies and sends nothing: setChecked does not emit
// clicked, so the mapper stays quiet. Call syncEqParams afterwards to show and take over the
// parent's settings.
void groupEqDelayEditor::setEqBandParentSlaveChBox(int band, bool ch)
{
    if (!validBand(band))
        return;
    slaveBoxes[band]->setChecked(ch);
    eq->setEqBandPassive(band, ch);
}

bool groupEqDelayEditor::getEqBandParentSlaveChBox(int band)
{
    return validBand(band) && slaveBoxes[band]->isChecked();
}

void groupEqDelayEditor::syncEqParams(int band)
{
    if (!validBand(band))
        return;
    if (slaveBoxes[band]->isChecked()) {
        takeOverParentBand(band, true);
    } else {
        // A takeover has already written the parent's settings into the own band, so releasing a
        // slaved band goes on from those and not from what it held before it was slaved.
        eq->setBandData(band, &ownBands[band]);
        eq->syncEqParams(band);
        eq->setEqBandPassive(band, false);
    }
}

void groupEqDelayEditor::setEqEnable(bool enabled)
{
    // The flag of band 0 stands for the EQ as a whole; getEqEnable reads the same one.
    ownBands[0].setEnabled(enabled);
    setEqEnableButton(enabled);
    emit EqEnableChanged(enabled);
}

bool groupEqDelayEditor::getEqEnable()
{
    return ownBands[0].isEnabled();
}

bool groupEqDelayEditor::getEqBandMute(int band)
{
    if (!validBand(band))
        return false;
    // Picks the array first and then the band in it: a slaved band reports the parent's setting, a
    // free one its own. The getters below follow the same pattern, with Off or 0 for a band out of
    // range.
    return (slaveBoxes[band]->isChecked() ? parentBands : ownBands)[band].isMuted();
}

int groupEqDelayEditor::getEqBandType(int band)
{
    if (!validBand(band))
        return Biquad::Off;
    return (slaveBoxes[band]->isChecked() ? parentBands : ownBands)[band].getType();
}

float groupEqDelayEditor::getEqBandFreq(int band)
{
    if (!validBand(band))
        return 0;
    return (slaveBoxes[band]->isChecked() ? parentBands : ownBands)[band].getFreq();
}

float groupEqDelayEditor::getEqBandQ(int band)
{
    if (!validBand(band))
        return 0;
    return (slaveBoxes[band]->isChecked() ? parentBands : ownBands)[band].getQ();
}

float groupEqDelayEditor::getEqBandGain(int band)
{
    if (!validBand(band))
        return 0;
    return (slaveBoxes[band]->isChecked() ? parentBands : ownBands)[band].getGain();
}

void groupEqDelayEditor::on_eqBypassButton_clicked(bool checked)
{
    // The button has already toggled when clicked arrives, so a refusal must turn it back.
    // setChecked emits no clicked, so this does not come round again.
    if (showMode && !showmodeprompt::confirm(this)) {
        ui->eqBypassButton->setChecked(!checked);
        return;
    }
    // Checked means bypassed, the opposite of enabled.
    setEqEnable(!checked);
}

void groupEqDelayEditor::setEqEnableButton(bool enabled)
{
    ui->eqBypassButton->setChecked(!enabled);
    ui->eqBypassButton->setText(enabled ? tr("bypass") : tr("bypassed"));
}

void groupEqDelayEditor::on_eqResetButton_clicked()
{
    prompt::Request r;
    r.parent = this;
    r.text = tr("Are you sure you want to reset all EQ settings?");
    r.buttons = QMessageBox::Ok | QMessageBox::Cancel;
    // With Cancel as the default, a stray Enter does not wipe the settings.
    r.defaultButton = QMessageBox::Cancel;
    if (prompt::ask(r) != QMessageBox::Ok)
        return;
    for (int b = 0; b < kBands; ++b) {
        // A slaved band is the parent's to change, so the reset leaves it out.
        if (!slaveBoxes[b]->isChecked())
            eq->resetEqBand(b);
    }
}

// ---- delay ----

void groupEqDelayEditor::setAbsDelayValue(double samples)
{
    delayBox->setValue(samples);
}

void groupEqDelayEditor::setDelayValue(double absolute, double delta)
{
    // The delta is old minus new, so it is subtracted. If the parent goes from 100 to 130, the
    // delta is -30: a relative group at 50 moves to 80 and keeps its distance, an absolute one
    // goes to 130. The spin box holds the result within its range.
    delayBox->setValue(relative ? delayBox->value() - delta : absolute);
}

double groupEqDelayEditor::getDelayValue()
{
    return delayBox->value();
}

void groupEqDelayEditor::delayValueChanged(double value)
{
    // Each change is announced both as the new value and as the difference to the last one, so a
    // receiver can use whichever its mode needs. lastDelay is renewed before the signal, so a
    // change made during it is measured from the right value.
    const double delta = lastDelay - value;
    lastDelay = value;
    emit delayValue(value, delta);
}

void groupEqDelayEditor::setDelayPower(bool on)
{
    delayPower = on;
    setDelayBypassButton();
    emit delayPowerChange(on);
}

bool groupEqDelayEditor::getDelayPower()
{
    return delayPower;
}

void groupEqDelayEditor::setDelayAbsRel(bool rel)
{
    relative = rel;
    absRelButton->setText(rel ? tr("relative") : tr("absolute"));
    absRelButton->setChecked(rel);
}

bool groupEqDelayEditor::getDelayAbsRel()
{
    return relative;
}

void groupEqDelayEditor::setDelayBypassButton()
{
    ui->delayPowerButton->setText(delayPower ? tr("active") : tr("bypassed"));
    // Checked means bypassed here as well, hence the negation.
    ui->delayPowerButton->setChecked(!delayPower);
    delayBox->setEnabled(delayPower);
    // A sub-group in absolute mode follows its parent's delay, so its own box and power button are
    // usable only in relative mode, and the box only with the delay switched on.
    if (subGroup) {
        delayBox->setEnabled(delayPower && relative);
        ui->delayPowerButton->setEnabled(relative);
    }
}

void groupEqDelayEditor::on_delayPowerButton_clicked(bool on)
{
    const bool power = !on;
    if (showMode && !showmodeprompt::confirm(this)) {
        // delayPower has not changed yet, so it still gives the state to go back to.
        ui->delayPowerButton->setChecked(!delayPower);
        return;
    }
    delayPower = power;
    setDelayBypassButton();
    emit delayPowerChange(power);
}

void groupEqDelayEditor::absRelButtonClicked(bool on)
{
    // The operator's path: apply the mode, then save once the clicks have settled.
    // setSlaveControls calls applyDelayFollowing directly and so starts no save.
    applyDelayFollowing(on);
    settingsTimer->start();
}

void groupEqDelayEditor::applyDelayFollowing(bool on)
{
    relative = on;
    absRelButton->setText(on ? tr("relative") : tr("absolute"));
    delayBox->setEnabled(delayPower && on);
    ui->delayPowerButton->setEnabled(on);
    // Going back to absolute asks for the parent's delay at once; without it the group would keep
    // its old delay until the parent next changed.
    if (!on)
        emit reqParentDelayState();
}

void groupEqDelayEditor::on_unitsComboBox_activated(int index)
{
    // The factor and suffix arrays are read with this index and have entries for 0 to 2 only.
    if (index < 0 || index > 2)
        return;
    delayBox->setFactor(unitFactor[index]);
    delayBox->setSuffix(unitSuffix[index]);
    // The fine step depends on the unit, so it is worked out again. As a result the step mode
    // signal goes out before the unit signal.
    on_stepModeComboBox_activated(ui->stepModeComboBox->currentIndex());
    emit delayUnitsChange(index);
}

void groupEqDelayEditor::on_stepModeComboBox_activated(int index)
{
    if (index == 1) {
        // The step is counted in samples: 3 for metres, about 0.009 m, and 1 otherwise, about
        // 0.0104 ms or 0.01 ft. The signal carries 1 in both cases, as it names the mode and not
        // the step.
        delayBox->setSingleStep(ui->unitsComboBox->currentIndex() == 1 ? 3 : 1);
        emit delayStepModeChange(1);
    } else {
        delayBox->setSingleStep(kCoarseStep);
        emit delayStepModeChange(kCoarseStep);
    }
}

// ---- gain, polarity and the small switches ----

void groupEqDelayEditor::setGain(float gain)
{
    // The box clamps the value to the limits from setGainMin and setGainMax and emits valueChanged
    // only if it really changes. Setting the same gain again therefore sends no gainChanged, which
    // stops an echo between this box and whoever sets it.
    ui->gainSpinBox->setValue(gain);
}

void groupEqDelayEditor::setGainMax(float gain)
{
    // If the current gain lies above the new maximum, the box lowers it and gainChanged follows.
    // setGainMin does the same upwards.
    ui->gainSpinBox->setMaximum(gain);
}

void groupEqDelayEditor::setGainMin(float gain)
{
    ui->gainSpinBox->setMinimum(gain);
}

void groupEqDelayEditor::on_gainSpinBox_valueChanged(double arg1)
{
    emit gainChanged(float(arg1));
}

void groupEqDelayEditor::setSubGroupControls()
{
    subGroup = true;
    // May be called repeatedly: a second connection would handle each click twice. Placing the
    // widgets in the layouts also gives them a parent, which the destructor checks.
    if (!subGroupWired) {
        subGroupWired = true;
        connect(absRelButton, &QPushButton::clicked, this, &groupEqDelayEditor::absRelButtonClicked);
        ui->gridLayout->addWidget(absRelButton, 13, 0, 1, 2);
        for (int b = 0; b < kBands; ++b) {
            slaveBoxes[b]->setText(tr("slave band %1").arg(b + 1));
            ui->bandSlaveGridLayout->addWidget(slaveBoxes[b], 0, b, Qt::AlignCenter);
            // Connected to clicked and not to toggled, so only the operator's click starts
            // syncEqParams; ticks set by code do not.
            connect(slaveBoxes[b], &QCheckBox::clicked, slaveMapper, QOverload<>::of(&QSignalMapper::map));
            slaveMapper->setMapping(slaveBoxes[b], b);
        }
    }
    delayBox->setEnabled(delayPower && relative);
    ui->delayPowerButton->setEnabled(relative);
}

void groupEqDelayEditor::setSlaveControls(bool syncToParent)
{
    for (int b = 0; b < kBands; ++b) {
        // Only ticks the boxes and marks the bands passive. The parent's band settings are not
        // taken over here; that takes a syncEqParams call for each band.
        slaveBoxes[b]->setChecked(syncToParent);
        eq->setEqBandPassive(b, syncToParent);
    }
    // Not the operator's switch: whoever makes the group a sub-group marks the
    // project (a recall does not), so the settings timer stays off.
    applyDelayFollowing(!syncToParent);
    // applyDelayFollowing sets the text but not the checked state, which normally comes from the
    // click itself.
    absRelButton->setChecked(!syncToParent);
}

void groupEqDelayEditor::setShowMode(bool on)
{
    showMode = on;
}

void groupEqDelayEditor::setChCanMuteGr(bool on)
{
    // Emits no chCanMuteGroup, since that signal follows an operator's click only; a caller has to
    // bring its own copy of the state in line.
    ui->muteToGroupcheckBox->setChecked(on);
}

bool groupEqDelayEditor::getChCanMuteGr()
{
    return ui->muteToGroupcheckBox->isChecked();
}

void groupEqDelayEditor::setPolarityButtonState(bool reversed)
{
    // Showing a polarity that was set elsewhere must not look like a new change.
    const QSignalBlocker blocker(ui->polarityPushButton);
    ui->polarityPushButton->setChecked(reversed);
}

bool groupEqDelayEditor::getPolarityButtonState()
{
    return ui->polarityPushButton->isChecked();
}

void groupEqDelayEditor::on_polarityPushButton_clicked(bool checked)
{
    if (showMode && !showmodeprompt::confirm(this)) {
        ui->polarityPushButton->setChecked(!checked);
        return;
    }
    emit polarityChanged(checked);
}

void groupEqDelayEditor::on_logoBlinkButton_clicked(bool checked)
{
    ui->logoBlinkButton->setText(checked ? tr("stop blinking") : tr("blink logo"));
    emit blinkLogo(checked);
}

void groupEqDelayEditor::on_muteToGroupcheckBox_clicked(bool checked)
{
    emit chCanMuteGroup(checked);
}

void groupEqDelayEditor::setBorderColor(int red, int green, int blue)
{
    // The border rule is added at the end, where it overrides an earlier border of the same
    // strength, and the form's other rules stay in force.
    setStyleSheet(styleSheet()
                  + QStringLiteral("#groupEqDelayEditor {border: 2px rgb(%1,%2,%3); border-style: groove; }")
                        .arg(red)
                        .arg(green)
                        .arg(blue));
}

// ---- member channel table ----

int groupEqDelayEditor::rowKey(int row) const
{
    const QTableWidgetItem *item = ui->chTableWidget->item(row, DeviceColumn);
    // Returns 0 for a row without a device cell. The key is read from this column alone, as
    // channelMatchIndexChanged renews it only here.
    return item ? item->data(Qt::UserRole).toInt() : 0;
}

firDisplay *groupEqDelayEditor::rowFirDisplay(int row) const
{
    QWidget *cell = ui->chTableWidget->cellWidget(row, FirCurveColumn);
    return cell ? cell->findChild<firDisplay *>() : nullptr;
}

void groupEqDelayEditor::addChannel(int matchedDevIndex, client *c)
{
    if (!c)
        return;
    QTableWidget *table = ui->chTableWidget;
    const int channel = channelOfKey(quint32(matchedDevIndex));
    // Has to come before the search and the filling: with sorting on, a cell's new text could move
    // its row while the row number is still in use.
    holdSortingForBurst();
    for (int row = 0; row < table->rowCount(); ++row) {
        if (rowKey(row) == matchedDevIndex) {
            // A channel already in the table gets no second row; its name and preset are brought
            // up to date and the other cells stay as they are.
            table->item(row, NameColumn)->setText(c->getChannelName(channel));
            table->item(row, PresetColumn)->setText(c->getChannelPresetName(channel));
            return;
        }
    }
    const int row = table->rowCount();
    table->insertRow(row);
    // One text for each column from DeviceColumn to FirNameColumn, in that order. The device
    // number and the channel both come out of the one key.
    const QString texts[] = {QString::number(deviceIdOfKey(quint32(matchedDevIndex))),
                             c->getOutputModeAtChString(channel), c->getChannelName(channel),
                             c->getChannelPresetName(channel), c->getFirCoeffsName(channel)};
    for (int col = DeviceColumn; col <= FirNameColumn; ++col) {
        auto *item = new QTableWidgetItem(texts[col]);
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        item->setData(Qt::UserRole, matchedDevIndex);
        table->setItem(row, col, item);
    }
    auto *cell = new QWidget;
    cell->setAttribute(Qt::WA_TranslucentBackground);
    auto *layout = new QHBoxLayout(cell);
    layout->setContentsMargins(1, 1, 1, 1);
    auto *display = new firDisplay(cell);
    layout->addWidget(display, 4);
    display->setFirCoeffs(c->getFirCoeffs(channel));
    // The table now owns the cell, and through it the display, so removing the row deletes both.
    table->setCellWidget(row, FirCurveColumn, cell);
}

// Channels come in bursts (a drop of many rows, a recalled group): the
// table is sorted once when the burst is done, not once per row.
void groupEqDelayEditor::holdSortingForBurst()
{
    // Off again even when held: another change may have sorted meanwhile,
    // and a row filled while sorting is on moves under its setter.
    ui->chTableWidget->setSortingEnabled(false);
    if (sortingHeld)
        return;
    // One queued call serves the whole burst: 40 channels added in one go set the flag once and
    // sort once.
    sortingHeld = true;
    // The queued call runs when control is back in the event loop, after the code that adds the
    // channels has finished. With this object as its context, it is dropped if the dialog is
    // deleted first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            sortingHeld = false;
            ui->chTableWidget->setSortingEnabled(true);
        },
        Qt::QueuedConnection);
}

void groupEqDelayEditor::removeChannel(int matchedDevIndex)
{
    QTableWidget *table = ui->chTableWidget;
    // Goes from the last row up, because removing a row shifts the ones below it and a downward
    // loop would skip one.
    for (int row = table->rowCount() - 1; row >= 0; --row) {
        if (rowKey(row) == matchedDevIndex)
            table->removeRow(row);
    }
}

void groupEqDelayEditor::channelMatchIndexChanged(int newMatchInd, int oldMatchInd)
{
    QTableWidget *table = ui->chTableWidget;
    // The loop rewrites the device column, which may be the sorted one; a row that moved could be
    // missed or visited twice.
    table->setSortingEnabled(false);
    for (int row = 0; row < table->rowCount(); ++row) {
        const quint32 key = quint32(rowKey(row));
        // Compares only the device part of the key, so all channels of that device get the new
        // number, and each keeps its channel.
        if (deviceIdOfKey(key) != oldMatchInd)
            continue;
        QTableWidgetItem *item = table->item(row, DeviceColumn);
        item->setData(Qt::UserRole, int(rekeyChannelKey(key, newMatchInd)));
        item->setText(QString::number(newMatchInd));
    }
    table->setSortingEnabled(true);
}

void groupEqDelayEditor::syncFirCoeffs(QList<float> coeffs, QString name, int key)
{
    QTableWidget *table = ui->chTableWidget;
    table->setSortingEnabled(false); // a new name must not move rows under the loop
    for (int row = 0; row < table->rowCount(); ++row) {
        if (rowKey(row) != key)
            continue;
        table->item(row, FirNameColumn)->setText(name);
        if (firDisplay *display = rowFirDisplay(row))
            display->setFirCoeffs(coeffs);
    }
    table->setSortingEnabled(true);
    // Sent even when no row has this key.
    emit syncUiFirCoeffs(key);
}

void groupEqDelayEditor::announceSelection()
{
    QTableWidget *table = ui->chTableWidget;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *item = table->item(row, DeviceColumn);
        // Unselected rows are announced too, with false, so that a channel just deselected loses
        // its highlight. Rows are selected whole, so the device cell speaks for the row.
        emit chSelectionChanged(item && item->isSelected(), rowKey(row));
    }
}

void groupEqDelayEditor::on_chSelCheckBox_clicked(bool checked)
{
    highlightSelection = checked;
    if (checked) {
        announceSelection();
        return;
    }
    // Switching the highlight off clears it for each channel, while the selection in the table
    // stays.
    for (int row = 0; row < ui->chTableWidget->rowCount(); ++row)
        emit chSelectionChanged(false, rowKey(row));
}

void groupEqDelayEditor::on_chTableWidget_itemSelectionChanged()
{
    if (highlightSelection)
        announceSelection();
}

// ---- FIR loading ----

bool groupEqDelayEditor::readFirFile(QIODevice &file, QList<float> *coeffs, QString *error)
{
    // Longer lines hold no single number; reading stops there instead of
    // taking a whole odd file into memory.
    constexpr qint64 kMaxLine = 4096;
    // Counts all values, though no more than kMaxFirTaps are stored, so the message can give the
    // file's real number: with a limit of 664, a file of 700 keeps 664 in memory and reports 700.
    int count = 0;
    while (!file.atEnd()) {
        QByteArray line = file.readLine(kMaxLine);
        // A piece that fills the limit without a line end is part of a longer line. At the end of
        // the file a missing line end is normal, so that case goes on to the number check.
        if (line.size() >= kMaxLine - 1 && !line.endsWith('\n') && !file.atEnd()) {
            *error = tr("Wrong file format! (accepts IEEE 754 32bit)");
            return false;
        }
        const int zero = line.indexOf('\0');
        if (zero >= 0)
            line.truncate(zero);
        if (line == "\r\n" || line == "\n\r" || line == "\r" || line == "\n")
            continue;
        bool ok = false;
        const float value = QString::fromUtf8(line).toFloat(&ok);
        // toFloat ignores the line end around the number but accepts "nan" and "inf", which
        // isfinite turns away. A failure here leaves the values read so far in coeffs, so the
        // caller must not use them.
        if (!ok || !std::isfinite(value)) {
            *error = tr("Wrong file format! (accepts IEEE 754 32bit)");
            return false;
        }
        ++count;
        if (count <= kMaxFirTaps)
            coeffs->append(value);
    }
    if (count > kMaxFirTaps) {
        *error = tr("Max %1 taps can be loaded, taps:%2").arg(kMaxFirTaps).arg(count);
        return false;
    }
    // Zero counts as even, so an empty file succeeds with an empty list; the help text gives this
    // as the way to remove a filter.
    if (count % 2 != 0) {
        *error = tr("Only even numbered coeff sets can be loaded");
        return false;
    }
    return true;
}

void groupEqDelayEditor::on_firCoeffsLoadButton_pressed()
{
    const QString title = tr("FIR loader");
    QTableWidget *table = ui->chTableWidget;
    if (table->selectedItems().isEmpty()) {
        prompt::inform(this, title, tr("No channels selected"));
        return;
    }
    filedialog::Request request;
    request.parent = this;
    request.caption = tr("open FIR coefficients file");
    request.filter = QStringLiteral("(*.txt);;(*.dat);;(*.bin);;All Files (*)");
    const QString path = filedialog::openFileName(request);
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        prompt::inform(this, tr("FIR loader: Unable to open file"), file.errorString());
        return;
    }
    QList<float> coeffs;
    QString error;
    const bool ok = readFirFile(file, &coeffs, &error);
    file.close();
    if (!ok) {
        prompt::inform(this, title, error);
        return;
    }
    // Without a slash lastIndexOf gives -1, so the name starts at 0 and the whole path is kept.
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);

    QList<int> rows;
    const QModelIndexList selected = table->selectionModel()->selectedIndexes();
    for (const QModelIndex &index : selected) {
        // The selection lists one index per cell, so a selected row turns up several times; each
        // row is to be loaded and announced once.
        if (!rows.contains(index.row()))
            rows << index.row();
    }
    table->setSortingEnabled(false); // the new names must not move rows under the loop
    for (int row : qAsConst(rows)) {
        table->item(row, FirNameColumn)->setText(name);
        if (firDisplay *display = rowFirDisplay(row))
            display->setFirCoeffs(coeffs);
        // Sent for each row with its channel key, as the row number means nothing outside the
        // table.
        emit firCoeffsLoaded(coeffs, name, rowKey(row));
    }
    table->setSortingEnabled(true);
}

void groupEqDelayEditor::on_firHelpButton_pressed()
{
    prompt::Request r;
    r.parent = this;
    r.title = tr("FIR help");
    r.buttons = QMessageBox::Close;
    // The 664 taps and the even count are fixed text here, while readFirFile tests kMaxFirTaps; a
    // change to one needs the other changed too.
    r.text = firHelpSection(
                 tr("How to load FIR filters"),
                 tr("Start with generating any kind of magnitude and or phase EQ-ing using a tool that can create "
                    "FIR filters. Make sure you set the sample rate to 96kHz, the max number of taps is 664 and "
                    "should be an even number. The output should be a mono 32bit float *.txt (default) *.dat or "
                    "*.bin file and can be applied simultaneous over a selection of channels in the group "
                    "controller's FIR tab channel list. To load the filter select the channels you want to apply "
                    "the filter to then press the \"load FIR filter\" button and select your generated "
                    "coefficients file. All channels will now apply the filter."))
             + firHelpSection(
                 tr("How to remove FIR filters"),
                 tr("To remove the filter just load an empty (no coefficients inside) *.txt file and the filter "
                    "will be removed or alternatively, when you change the preset on a channel with a FIR filter "
                    "loaded the FIR filter will also be removed. The amplifier will remember and load the filter "
                    "the next time it is started. When you do not have the remote at hand you can remove the "
                    "filter by reselecting or change the preset on that channel. It is only possible to load FIR "
                    "filters using Varnolith."))
             + firHelpSection(
                 tr("Highlight channel selection"),
                 tr("You can highlight the channel selection from the FIR tab in the Group Controller tab, all "
                    "channel controllers in the selection will set their channel name to a green color. To active "
                    "this, tick the \"show ch. selection\" box."));
    prompt::ask(r);
}
