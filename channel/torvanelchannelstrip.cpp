/*
 * Ties the controls of one amplifier channel to a client. Values travel two ways: an operator's
 * change goes to the client through its set methods, the fader and delay only after a timer has
 * run out, while a report arrives in a sync slot that moves the control without starting a send.
 * The flags gainSync, delaySync and eqSync tell the two apart inside the slots the controls
 * trigger. setChannel must pick a channel first, as the senders do nothing without a client or
 * with a negative channel. Meter levels are pulled from the client on each dspDataUpdate.
 */
#include "channel/torvanelchannelstrip.h"
#include "ui_torvanelchannelstrip.h"

#include "channel/eqcontroller.h"
#include "channel/faderfilter.h"
#include "channel/fircontroller.h"
#include "channel/meterscale.h"
#include "channel/meter.h"
#include "link/channelkey.h"
#include "link/client.h"
#include "link/prompt.h"
#include "link/theme.h"

#include <QtCore/QLocale>
#include <QtCore/QTimer>
#include <QtGui/QLinearGradient>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <cmath>

namespace {

constexpr int kBands = 6;
constexpr float kMeterMaximum = 55; ///< meter units: dB + 60
constexpr float kSmoothing = 0.9f;

const char *const kMuteStyle =
    "QPushButton {\n"
    "\timage: url(:/images/sound.png);\n"
    "\tbackground-color: @ice;\n"
    "}\n"
    "QPushButton:checked {\n"
    "\timage: url(:/images/sound-off.png);\n"
    "\tbackground-color: qlineargradient(spread:pad, x1:0, y1:0, x2:0, y2:1, stop:0 rgba(255, 0, 0, 255), "
    "stop:1 rgba(140, 0, 0, 255));\n"
    "}";

const char *const kPolarityStyle =
    "QPushButton {\n"
    "\tbackground-color: rgb(35,0,0);\n"
    "\tcolor: rgb(160,160,160);\n"
    "\tfont: bold 12pt;\n"
    "}\n"
    "QPushButton:checked {\n"
    "\tbackground-color: qlineargradient(spread:pad, x1:0, y1:0, x2:0, y2:1, stop:0 rgba(255, 0, 0, 255), "
    "stop:1 rgba(140, 0, 0, 255));\n"
    "\tcolor: rgb(230,230,230);\n"
    "}\n"
    "QPushButton:disabled {\n"
    "\tbackground-color: @deep;\n"
    "}";

const char *const kCaptionStyle = "color: rgb(170,217,223); font: 7pt;";

QString gainText(float gain)
{
    return QLocale().toString(double(gain), 'f', 1) + QStringLiteral(" dB");
}

// A value from the client or the amplifier as a slider position, truncated
// toward zero; false for a value that is no number at all.
bool sliderPosition(double value, const QAbstractSlider *slider, int *position)
{
    // Infinity is refused along with NaN, and *position is then left as it was. Bounding before
    // the cast matters because converting an out-of-range double to int is undefined; on a slider
    // of 0 to 100, 150.7 gives 100 and 42.9 gives 42.
    if (!std::isfinite(value))
        return false;
    *position = int(qBound(double(slider->minimum()), value, double(slider->maximum())));
    return true;
}

QLinearGradient meterGradient(const QColor &top, const QColor &upper, const QColor &rest)
{
    // Object bounding mode maps 0 to 1 onto the filled shape, so the gradient fits any size.
    QLinearGradient gradient(0, 0, 0, 1);
    gradient.setCoordinateMode(QGradient::ObjectBoundingMode);
    gradient.setColorAt(0, top);
    gradient.setColorAt(0.2, upper);
    gradient.setColorAt(0.3, rest);
    gradient.setColorAt(1, rest);
    return gradient;
}

Meter *makeStripMeter(const char *name)
{
    auto *meter = new Meter;
    meter->setObjectName(QLatin1String(name));
    // The size has to be fixed before the gradients are set, because Meter renders its pixmaps at
    // the size it has then. The height equals that of the scale made in buildMeterPanel, so ticks
    // and bars line up.
    meter->setFixedSize(11, 230);
    meter->setLevelGradient(meterGradient(QColor(255, 0, 0), QColor(255, 222, 0), QColor(0, 255, 0)));
    meter->setBackgroundGradient(meterGradient(QColor(70, 0, 0), QColor(70, 55, 0), QColor(0, 70, 0)));
    meter->setMinimum(0);
    meter->setMaximum(kMeterMaximum);
    meter->setHorizontal(false);
    return meter;
}

} // namespace

torvanelChannelStrip::torvanelChannelStrip(QWidget *parent, client *c, eqClipboard *clipboard)
    : QDialog(parent)
    , ui(new Ui_torvanelChannelStrip)
    , device(c)
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint);

    if (c) {
        connect(c, &client::dspDataUpdate, this, &torvanelChannelStrip::setOutputVuData);
        connect(c, &client::dspDataUpdate, this, &torvanelChannelStrip::setInputVuData);
        connect(c, &client::syncEqParams, this, &torvanelChannelStrip::syncEqParams);
        connect(c, &client::standbyChanged, this, &torvanelChannelStrip::standbyChanged);
        connect(c, &client::onlineStatusChange, this, &torvanelChannelStrip::onlineStatusChanged);
        connect(c, &client::channelFirCoeffsChanged, this, &torvanelChannelStrip::syncFirCoeffs);
    }

    eq = new eqController(this, kBands, clipboard, ui->eqFrame);
    connect(eq, &eqController::bandMuteChanged, this, &torvanelChannelStrip::sendEqBandMute);
    connect(eq, &eqController::bandTypeChanged, this, &torvanelChannelStrip::sendEqBandType);
    connect(eq, &eqController::bandFreqChanged, this, &torvanelChannelStrip::sendEqBandFreq);
    connect(eq, &eqController::bandQChanged, this, &torvanelChannelStrip::sendEqBandQ);
    connect(eq, &eqController::bandGainChanged, this, &torvanelChannelStrip::sendEqBandGain);
    // Six columns share the 540-pixel EQ form: "parametric EQ" fits its type box at 7.5 pt.
    eq->setTypeFontSize(7.5);
    ui->eqFrame->setLayout(eq->getLayout());

    // Names and unitFactors share the index that on_unitsComboBox_activated receives. The leading
    // space belongs to the name, which is appended straight to the number.
    unitNames[0] = QStringLiteral(" milli seconds");
    unitNames[1] = QStringLiteral(" meter");
    unitNames[2] = QStringLiteral(" feet");
    unitName = unitNames[0];
    ui->delayUnitSlider->setStep(unitFactors[0]);
    ui->delayUnitSlider->setSingleStep(delayStep);
    delaySendTimer = new QTimer(this);
    // Calling start() on a running timer begins the interval anew, so a dragged slider leads to
    // one send once it has rested for kDelaySendDelayMs.
    delaySendTimer->setSingleShot(true);
    delaySendTimer->setInterval(kDelaySendDelayMs);
    connect(delaySendTimer, &QTimer::timeout, this, &torvanelChannelStrip::sendDelayValue);

    fir = new firController(this);
    ui->firFrame->setLayout(fir->getLayout());
    connect(fir, &firController::coeffsLoaded, this, &torvanelChannelStrip::clientSetFirCoeffs);

    buildMeterPanel();
    ui->muteButton->setStyleSheet(theme::sheet(QLatin1String(kMuteStyle)));

    polarityButton = new QPushButton(QStringLiteral("\u00D8"));
    polarityButton->setObjectName(QStringLiteral("polarityButton"));
    polarityButton->setFixedSize(75, 23);
    polarityButton->setCheckable(true);
    // In a dialog a push button is auto-default unless told otherwise, and Enter could then flip
    // the polarity.
    polarityButton->setAutoDefault(false);
    polarityButton->setStyleSheet(theme::sheet(QLatin1String(kPolarityStyle)));
    ui->gridLayout->addWidget(polarityButton, 6, 0, Qt::AlignCenter);
    connect(polarityButton, &QPushButton::clicked, this, &torvanelChannelStrip::onPolarityButtonClicked);

    preFaderCheckBox = new QCheckBox(QStringLiteral("inp. mtr. pre fader"));
    preFaderCheckBox->setObjectName(QStringLiteral("preFaderCheckBox"));
    preFaderCheckBox->setFixedHeight(25);
    preFaderCheckBox->setStyleSheet(QStringLiteral("font: 7pt;"));
    ui->gridLayout->addWidget(preFaderCheckBox, 11, 0, Qt::AlignLeft);
    // A ticked box sets the meter's postFader flag, which setInputVuData reads to choose the
    // branch that divides the fader's gain out.
    connect(preFaderCheckBox, &QCheckBox::clicked, inputMeter, &Meter::setPostFader);

    // The filter takes the fader's pixels per step from its laid-out height.
    layout()->activate();
    faderFilter = new sliderFilterNoAbsGainInSetup(showMode, ui->verticalSlider);
    ui->verticalSlider->installEventFilter(faderFilter);
    ui->verticalSlider->setFocusPolicy(Qt::ClickFocus);

    ui->gainLabel->setStyleSheet(QStringLiteral("color: rgb(170,217,223);"));
    gainSendTimer = new QTimer(this);
    gainSendTimer->setSingleShot(true);
    gainSendTimer->setInterval(kGainSendDelayMs);
    connect(gainSendTimer, &QTimer::timeout, this, &torvanelChannelStrip::sendGainValue);

    // A value still waiting for its timer when the dialog closes goes out at once.
    connect(this, &QDialog::finished, this, [this] { flushPendingSends(); });
}

torvanelChannelStrip::~torvanelChannelStrip()
{
    // Covers a strip destroyed without being closed; if finished has already flushed, the timers
    // are idle and this does nothing.
    flushPendingSends();
    delete faderFilter;
    delete ui;
}

client *torvanelChannelStrip::getClient() const
{
    return device.data();
}

void torvanelChannelStrip::buildMeterPanel()
{
    auto *panel = new QFrame;
    panel->setObjectName(QStringLiteral("meterPanel"));
    panel->setFrameShape(QFrame::WinPanel);
    panel->setFrameShadow(QFrame::Sunken);
    panel->setLineWidth(2);
    panel->setFixedHeight(262);
    ui->gridLayout_3->addWidget(panel, 0, 0);
    auto *below = new QFrame;
    below->setFixedHeight(34);
    ui->gridLayout_3->addWidget(below, 1, 0);

    auto *grid = new QGridLayout(panel);
    grid->setSpacing(2);
    grid->setContentsMargins(5, 5, 5, 5);
    inputMeter = makeStripMeter("inputMeter");
    outputMeter = makeStripMeter("outputMeter");
    auto *scale = new meterScale;
    scale->setObjectName(QStringLiteral("meterScale"));
    scale->setFixedSize(25, 230);
    grid->addWidget(inputMeter, 0, 0, Qt::AlignCenter);
    grid->addWidget(outputMeter, 0, 1, Qt::AlignCenter);
    grid->addWidget(scale, 0, 2, Qt::AlignLeft);
    auto *in = new QLabel(QStringLiteral("IN"));
    in->setObjectName(QStringLiteral("inCaption"));
    auto *out = new QLabel(QStringLiteral("OUT"));
    out->setObjectName(QStringLiteral("outCaption"));
    for (QLabel *caption : {in, out})
        caption->setStyleSheet(QLatin1String(kCaptionStyle));
    grid->addWidget(in, 1, 0, Qt::AlignCenter);
    grid->addWidget(out, 1, 1, Qt::AlignCenter);
}

void torvanelChannelStrip::setChannel(int ch)
{
    channel = ch;
    if (!device || ch < 0)
        return;
    const float g = device->getGain(ch);

    ui->muteButton->setChecked(device->getMuteState(ch));
    polarityButton->setChecked(device->getPolarityReversedState(ch));
    showEqEnableState(device->getEqEnable(ch));

    int position = 0;
    // The slider counts half decibels, and the position is cut toward zero. The label is set
    // afterwards from g itself: a gain of -3.3 puts the slider at -6, whose own slot would show
    // -3.0, and the label then ends at -3.3.
    if (sliderPosition(2.0 * double(g), ui->verticalSlider, &position))
        ui->verticalSlider->setValue(position);
    ui->gainLabel->setText(gainText(g));

    // Filling the bands can raise the same signals as an edit; the flag stops the sendEqBand slots
    // from sending the client's own values back to it.
    eqSync = true;
    for (int band = 0; band < kBands; ++band)
        eq->setBandData(band, device->getUserEq(ch, band));
    eqSync = false;

    delay = device->getDelayValue(ch);
    if (sliderPosition(delay, ui->delayUnitSlider, &position))
        ui->delayUnitSlider->setValue(position);

    const bool on = device->getDelayPowerState(ch);
    showDelayPower(on, QStringLiteral("disabled"));
    setArrowButtonsOff(!on);
    showDelayReadout();

    inputMeter->setLevel(0);
    outputMeter->setLevel(0);
    fir->setCoeffs(device->getFirCoeffs(ch), device->getFirCoeffsName(ch));
}

// ---- fader and gain ----

void torvanelChannelStrip::on_verticalSlider_valueChanged(int value)
{
    gainToSend = float(value) * 0.5f;
    ui->gainLabel->setText(gainText(gainToSend));
    // A report being shown goes to syncGainValue; an operator's move only restarts the timer, so
    // quick moves end in a single setGainValue with the last position.
    if (gainSync) {
        if (device && channel >= 0)
            device->syncGainValue(channel, gainToSend);
    } else {
        gainSendTimer->start();
    }
    gainSync = false;
}

void torvanelChannelStrip::sendGainValue()
{
    if (device && channel >= 0)
        device->setGainValue(channel, gainToSend);
}

void torvanelChannelStrip::syncGain(float gain, int ch)
{
    int position = 0;
    if (!ownChannel(ch) || !sliderPosition(2.0 * double(gain), ui->verticalSlider, &position))
        return;
    // A report that crosses a change still to be sent is older than that
    // change (often the amplifier's answer to an earlier send): taken, the
    // pending send would carry it instead of the operator's value.
    if (gainSendTimer && gainSendTimer->isActive())
        return;
    // setValue runs on_verticalSlider_valueChanged before it returns, but only if the position
    // changes. The flag is therefore cleared here as well: left set by a report that moved
    // nothing, it would make the operator's next move pass for a report and not be sent.
    gainSync = true;
    ui->verticalSlider->setValue(position);
    gainSync = false;
}

void torvanelChannelStrip::flushPendingSends()
{
    if (gainSendTimer && gainSendTimer->isActive()) {
        gainSendTimer->stop();
        sendGainValue();
    }
    if (delaySendTimer && delaySendTimer->isActive()) {
        delaySendTimer->stop();
        sendDelayValue();
    }
}

// ---- mute and polarity ----

void torvanelChannelStrip::on_muteButton_clicked()
{
    if (!device || channel < 0)
        return;
    // The new state is the opposite of what the client holds, not what the button shows, since a
    // checkable button has already toggled itself when clicked arrives. setChecked then brings the
    // button in line and does not emit clicked, so the slot is not entered again.
    const bool muted = !device->getMuteState(channel);
    device->setMuteState(channel, muted);
    ui->muteButton->setChecked(muted);
}

void torvanelChannelStrip::syncMuteState(bool muted, int ch)
{
    if (!ownChannel(ch) || !device)
        return;
    device->syncMuteState(ch, muted);
    ui->muteButton->setChecked(muted);
}

void torvanelChannelStrip::onPolarityButtonClicked()
{
    if (!device || channel < 0)
        return;
    const bool reversed = !device->getPolarityReversedState(channel);
    device->setPolarityReversedState(channel, reversed);
    polarityButton->setChecked(reversed);
}

void torvanelChannelStrip::syncPolarityState(bool reversed, int ch)
{
    if (!ownChannel(ch) || !device)
        return;
    device->syncPolarityReversedState(ch, reversed);
    polarityButton->setChecked(reversed);
}

// ---- level meters ----

float torvanelChannelStrip::meterUnits(float level)
{
    // Written as a negation so that NaN is caught along with zero and negative levels.
    if (!(level > 0))
        return kMeterFloor;
    // Before the floor applies, the offset of 60 makes level 1 come out as 60, 0.1 as 40 and 0.01
    // as 20; infinity falls back to the floor.
    const float d = 20.0f * std::log10(level) + 60.0f;
    return std::isfinite(d) && d >= kMeterFloor ? d : kMeterFloor;
}

float torvanelChannelStrip::smoothed(float value, float previous)
{
    // The new value weighs 0.9 and the old one 0.1, so the bar follows fast: a step from 20 to 40
    // shows 38, then 39.8.
    const float w = 1.0f - kSmoothing;
    return kSmoothing * value + w * previous;
}

void torvanelChannelStrip::setOutputVuData()
{
    if (!device || channel < 0)
        return;
    const float d = meterUnits(device->getChannelOutputMeter(channel));
    // The bar gets the smoothed value, the hold marker the raw one, so a short peak is marked at
    // full height.
    outputDisplayValue = smoothed(d, outputDisplayValue);
    outputMeter->setLevels(outputDisplayValue, d);
}

void torvanelChannelStrip::setInputVuData()
{
    if (!device || channel < 0)
        return;
    const float level = device->getChannelInputMeter(channel);
    if (!inputMeter->getPostFader()) {
        const float d = meterUnits(level);
        inputDisplayValue = smoothed(d, inputDisplayValue);
        inputMeter->setLevels(inputDisplayValue, d);
        return;
    }

    // The fader's gain taken out; after a move down the meter holds a few
    // updates so the drop of the fader does not show as a drop of the input.
    const float g = float(ui->verticalSlider->value()) * 0.5f;
    // The update that sees the fader lower restarts the count, and the next four raise it from 0
    // to 4 while still holding; the sixth measures again. A fader that keeps falling keeps
    // restarting the count.
    bool hold = true;
    if (g < lastFaderGain)
        steadyCount = 0;
    else if (steadyCount <= 3)
        ++steadyCount;
    else
        hold = false;
    if (hold) {
        // The old value is fed as level and peak alike, so the held updates bring no new peak.
        inputMeter->setLevels(inputDisplayValue, inputDisplayValue);
    } else {
        // Decibels become a factor: at -20 dB the divisor is 0.1, so a level of 0.05 counts as 0.5
        // and gives about 54 units.
        const float d = meterUnits(level / std::pow(10.0f, g / 20.0f));
        inputDisplayValue = smoothed(d, inputDisplayValue);
        inputMeter->setLevels(inputDisplayValue, d);
    }
    lastFaderGain = g;
}

void torvanelChannelStrip::standbyChanged(bool standby)
{
    inputMeter->setStandby(standby);
    outputMeter->setStandby(standby);
}

// ---- EQ ----

void torvanelChannelStrip::showEqEnableState(bool enabled)
{
    // The button is checked when the EQ is off, the reverse of the flag.
    ui->bypassEqButton->setChecked(!enabled);
    ui->bypassEqButton->setText(enabled ? QStringLiteral("bypass") : QStringLiteral("bypassed"));
}

void torvanelChannelStrip::on_bypassEqButton_clicked()
{
    if (!device || channel < 0)
        return;
    const bool enabled = !device->getEqEnable(channel);
    device->setEqEnable(channel, enabled);
    showEqEnableState(enabled);
}

void torvanelChannelStrip::syncBypassEqState(bool enabled, int ch)
{
    if (!ownChannel(ch) || !device)
        return;
    device->syncEqEnable(ch, enabled);
    showEqEnableState(enabled);
}

void torvanelChannelStrip::sendEqBandMute(int band, bool muted)
{
    // Like the four senders after it, this passes on only edits made while eqSync is clear;
    // setChannel and syncEqParams set it.
    if (!eqSync && device && channel >= 0)
        device->setEqBandMuteStatus(channel, band, muted);
}

void torvanelChannelStrip::sendEqBandType(int band, int type)
{
    if (!eqSync && device && channel >= 0)
        device->setEqBandType(channel, band, type);
}

void torvanelChannelStrip::sendEqBandFreq(int band, float freq)
{
    if (!eqSync && device && channel >= 0)
        device->setEqBandFreq(channel, band, freq);
}

void torvanelChannelStrip::sendEqBandQ(int band, float q)
{
    if (!eqSync && device && channel >= 0)
        device->setEqBandQ(channel, band, q);
}

void torvanelChannelStrip::sendEqBandGain(int band, float gain)
{
    if (!eqSync && device && channel >= 0)
        device->setEqBandGain(channel, band, gain);
}

void torvanelChannelStrip::syncEqParams(int ch, int band)
{
    if (!ownChannel(ch))
        return;
    eqSync = true;
    eq->syncEqParams(band);
    eqSync = false;
}

void torvanelChannelStrip::on_resetEqButton_clicked()
{
    prompt::Request request;
    request.parent = this;
    request.title = QStringLiteral("Varnolith");
    request.text = tr("Are you sure you want to reset all EQ settings?");
    request.buttons = QMessageBox::Ok | QMessageBox::Cancel;
    request.defaultButton = QMessageBox::Cancel;
    if (prompt::ask(request) != QMessageBox::Cancel)
        eq->resetEqSettings();
}

// ---- delay ----

void torvanelChannelStrip::showDelayReadout()
{
    // Only the text is scaled; delay itself stays in slider units, and that is what sendDelayValue
    // sends.
    ui->unitsLabel->setText(QLocale().toString(double(unitFactor) * delay, 'f', 2) + unitName);
}

void torvanelChannelStrip::showDelayPower(bool on, const QString &offText)
{
    ui->delayPowerButton->setText(on ? QStringLiteral("active") : offText);
    ui->delayPowerButton->setChecked(!on);
    ui->delayUnitSlider->setEnabled(on);
}

void torvanelChannelStrip::setArrowButtonsOff(bool off)
{
    for (QPushButton *arrow : {ui->delayUpButton, ui->delayDownButton}) {
        arrow->setEnabled(!off);
        // setChecked has no effect on a button that is not checkable, so this comes first. Turning
        // checkable off also clears the checked state, which is why there is no branch for it.
        arrow->setCheckable(off);
        if (off)
            arrow->setChecked(true);
    }
}

void torvanelChannelStrip::on_delayUnitSlider_valueChanged(int value)
{
    delay = value;
    if (delaySync) {
        if (device && channel >= 0)
            device->syncDelayValue(channel, delay);
    } else {
        delaySendTimer->start();
    }
    showDelayReadout();
    delaySync = false;
}

void torvanelChannelStrip::sendDelayValue()
{
    if (device && channel >= 0)
        device->setDelay(channel, delay);
}

void torvanelChannelStrip::on_unitsComboBox_activated(int index)
{
    if (index < 0 || index > 2)
        return;
    unitFactor = unitFactors[index];
    unitName = unitNames[index];
    ui->delayUnitSlider->setStep(unitFactor);
    showDelayReadout();
    // The fine step depends on the unit, so it is worked out again; the call also moves the focus
    // to the slider.
    on_stepModeComboBox_currentIndexChanged(ui->stepModeComboBox->currentIndex());
}

void torvanelChannelStrip::on_stepModeComboBox_currentIndexChanged(int index)
{
    if (index == 1)
        delayStep = ui->unitsComboBox->currentIndex() == 1 ? 3 : 1; // whole centimetres
    else
        delayStep = 50;
    ui->delayUnitSlider->setSingleStep(delayStep);
    ui->delayUnitSlider->setFocus();
}

void torvanelChannelStrip::on_delayUpButton_pressed()
{
    // setValue stays within the slider's range and runs its valueChanged slot, which stores and
    // later sends the delay; from 120 a step of 50 gives 170.
    ui->delayUnitSlider->setValue(ui->delayUnitSlider->value() + delayStep);
}

void torvanelChannelStrip::on_delayDownButton_pressed()
{
    ui->delayUnitSlider->setValue(ui->delayUnitSlider->value() - delayStep);
}

void torvanelChannelStrip::on_delayPowerButton_clicked()
{
    // By now the click has toggled the button: an active delay shows unchecked, becomes checked
    // and so yields off.
    const bool on = !ui->delayPowerButton->isChecked();
    showDelayPower(on, QStringLiteral("bypassed"));
    setArrowButtonsOff(!on);
    if (device && channel >= 0)
        device->setDelayPower(channel, on);
}

void torvanelChannelStrip::syncDelay(double reported, int ch)
{
    int position = 0;
    if (!ownChannel(ch) || !sliderPosition(reported, ui->delayUnitSlider, &position))
        return;
    // As for the gain: a change still to be sent wins over a report.
    if (delaySendTimer && delaySendTimer->isActive())
        return;
    delaySync = true;
    ui->delayUnitSlider->setValue(position);
    // Cleared here too for a report that left the slider where it was, as in syncGain.
    delaySync = false;
}

void torvanelChannelStrip::syncDelayPower(bool on, int ch)
{
    if (ownChannel(ch))
        showDelayPower(on, QStringLiteral("bypassed"));
}

// ---- FIR ----

void torvanelChannelStrip::clientSetFirCoeffs(QList<float> coeffs, QString name)
{
    if (device && channel >= 0)
        device->setFirCoeffs(channel, coeffs, name);
}

void torvanelChannelStrip::syncFirCoeffs(QList<float> coeffs, QString name, int channelId)
{
    // The signal carries a key, not a channel number, so the channel is taken out of it before
    // ownChannel checks it.
    if (ownChannel(channelOfKey(quint32(channelId))))
        fir->setCoeffs(coeffs, name);
}

// ---- connection, address and mode ----

void torvanelChannelStrip::onlineStatusChanged(bool online)
{
    const QString title = windowTitle();
    // Only the last word is exchanged, so the title must end in the status; without a space the
    // whole title is replaced.
    const int last = title.lastIndexOf(QLatin1Char(' '));
    setWindowTitle(title.left(last + 1) + (online ? QStringLiteral("online") : QStringLiteral("offline")));
    inputMeter->setStandby(!online);
    outputMeter->setStandby(!online);
    outputDisplayValue = 0;
}

void torvanelChannelStrip::ipAddChanged(QString address)
{
    const QString title = windowTitle();
    const int first = title.indexOf(QLatin1Char(' '));
    // The fourth part of the address becomes the first word of the title: with a last part of 12,
    // "7 Left online" turns into "12 Left online". value(3) yields an empty string when there are
    // fewer parts.
    const QString id = address.split(QLatin1Char('.')).value(3);
    setWindowTitle(first < 0 ? id : id + title.mid(first));
    inputMeter->setLevels(0, 0);
    outputMeter->setLevels(0, 0);
    outputDisplayValue = 0;
}

void torvanelChannelStrip::setShowMode(bool on)
{
    showMode = on;
    faderFilter->setShowMode(on);
}
