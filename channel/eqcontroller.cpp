/*
 * Keeps three things in step for a set of EQ bands: the selectors, the curve view and a Biquad
 * record per band that the owner supplies through setBandData. A selector change runs a slot that
 * writes the record, emits a signal and redraws the curve. A drag in the view writes record and
 * selector directly with the selector links cut; a debounce timer announces values meanwhile, and
 * the release announces the final ones and restores the links. Slots that edit a band return early
 * while it has no record. Copy and paste go through a clipboard object the editor is given, which
 * may be null.
 */
#include "channel/eqcontroller.h"

#include "channel/eqclipboard.h"
#include "channel/eqwindow.h"
#include "link/biquad.h"
#include "link/textfit.h"
#include "link/theme.h"

#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtGui/QMovie>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOption>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>

// Both times are read again whenever their timer is started, so a new value takes effect at the
// next click or drag step, also in existing editors.
int eqController::muteLockMs = 1500;
int eqController::dragDebounceMs = 100;

namespace {

constexpr int kControlHeight = 20;
constexpr int kControlWidth = 120;
constexpr double kMaxQ = 10.0;
constexpr double kMaxShelfQ = 3.0;
constexpr double kMinQ = 0.1;

// One hovered band for all editors together: moving from one editor's band 2
// to another's band 2 keeps the highlight as it is.
int lastHoveredBand = -1;

// a and b are the inner and outer gradient stops of an active band, muted the flat colour of a
// muted one, as red, green, blue.
struct BandColours { int a[3]; int b[3]; int muted[3]; };
const BandColours kColours[eqController::kMaxBands] = {
    {{25, 25, 255}, {0, 0, 170}, {0, 0, 60}},
    {{124, 255, 50}, {7, 214, 0}, {0, 60, 0}},
    {{255, 0, 0}, {199, 0, 0}, {60, 0, 0}},
    {{0, 255, 255}, {0, 199, 197}, {0, 60, 60}},
    {{255, 0, 255}, {197, 0, 197}, {60, 0, 60}},
    {{255, 255, 0}, {197, 197, 0}, {60, 60, 0}},
};

// The position in this list is the Biquad type number: the slots compare currentIndex() with
// Biquad's constants and pass it to the record. Reordering or inserting an entry would give bands
// the wrong type.
const char *const kTypeEntries[] = {"low pass", "high pass", "parametric EQ", "low shelf",
                                    "high shelf", "off", "all pass"};
constexpr int kTypeEntryCount = int(sizeof kTypeEntries / sizeof kTypeEntries[0]);

// Six columns share a 540-pixel form: the step buttons are narrower than the
// style's so that "20000Hz" stays whole in a box of about 83 pixels.
const char kSelectorStyle[] =
    "QDoubleSpinBox { padding-left: 0px; padding-right: 2px; }"
    "QDoubleSpinBox::up-button { subcontrol-origin: border; subcontrol-position: center left;"
    " width: 11px; height: 18px; border-right: 1px solid rgb(90,90,90); }"
    "QDoubleSpinBox::down-button { subcontrol-origin: border; subcontrol-position: center right;"
    " width: 11px; height: 18px; border-left: 1px solid rgb(90,90,90); }"
    "QDoubleSpinBox::up-button:pressed { background: @shade;"
    " border-top-left-radius: 4px; border-bottom-left-radius: 4px; }"
    "QDoubleSpinBox::down-button:pressed { background: @shade;"
    " border-top-right-radius: 4px; border-bottom-right-radius: 4px; }";

// A narrow drop-down button, and a padding so that the sheet, not the
// application's style with its wider button, paints the text: room for
// "parametric EQ" in the strip's columns once the strip makes the text smaller.
const char kTypeStyle[] =
    "QComboBox { padding-left: 1px; }"
    "QComboBox::drop-down { width: 12px; }";

QDoubleSpinBox *makeSelector(QWidget *parent, int band, int decimals, double step, double min,
                             double max, const QString &suffix)
{
    auto *box = new QDoubleSpinBox(parent);
    box->setDecimals(decimals);
    box->setSingleStep(step);
    box->setRange(min, max);
    box->setSuffix(suffix);
    box->setFocusPolicy(Qt::ClickFocus);
    box->setFixedHeight(kControlHeight);
    box->setMaximumWidth(kControlWidth);
    // eventFilter reads the band back from this name, so "QDoubleSpinBox,2" must keep its comma
    // and the zero-based index after it.
    box->setObjectName(QStringLiteral("QDoubleSpinBox,%1").arg(band));
    box->setStyleSheet(theme::sheet(QLatin1String(kSelectorStyle)));
    // Without tracking, Qt sends mouse moves only while a button is held, and hovering would not
    // highlight the band.
    box->setMouseTracking(true);
    return box;
}

// The types whose gain cannot be edited: checkEqType disables their gain box, and a drag leaves
// their gain as it is.
bool isPassOrAllPass(int type)
{
    return type == Biquad::LowPass || type == Biquad::HighPass || type == Biquad::AllPass;
}

} // namespace

// The band count is clamped to 1..kMaxBands, the size of the colour table that buildBand indexes.
// Controls become children of host when one is given, otherwise of this widget.
eqController::eqController(QWidget *parent, int bands, eqClipboard *holder, QWidget *host)
    : QWidget(parent)
    , nBands(std::clamp(bands, 1, int(kMaxBands)))
    , clipboard(holder)
    , controlsHost(host ? host : this)
{
    // Only the layout is shown, on the owner's page; left to the owner's
    // show(), the empty editor would sit over the owner's corner and take
    // its clicks.
    hide();
    view = new eqWindow(controlsHost);
    view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    view->drawOtherBands(0);

    // Created without a parent: the owner takes it through getLayout() and installs it. The
    // destructor deletes it only if that never happened.
    grid = new QGridLayout;
    bandsRow = new QHBoxLayout;
    bandsRow->setSpacing(4);
    grid->addWidget(view, 0, 0);
    grid->addLayout(bandsRow, 1, 0);

    // One movie serves the busy labels of all bands. That is enough because the shared mute timer
    // lets only one band be busy at a time.
    busyAnimation = new QMovie(QStringLiteral(":/animation/loading12x12.gif"), QByteArray(), this);
    muteTimer = new QTimer(this);
    muteTimer->setSingleShot(true);
    muteTimer->setInterval(muteLockMs);
    dragTimer = new QTimer(this);
    dragTimer->setSingleShot(true);
    dragTimer->setInterval(dragDebounceMs);

    for (int band = 0; band < nBands; ++band)
        buildBand(band);

    // The view emits customContextMenuRequested only under this policy.
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &eqWindow::bandCursorMove, this, &eqController::processBandCursorMove);
    connect(view, &eqWindow::bandCursorQChange, this, &eqController::processBandCursorQMove);
    connect(view, &eqWindow::bandCursorConfirm, this, &eqController::confirmBandCursorMove);
    connect(view, &eqWindow::resetEqBand, this, &eqController::resetEqBand);
    connect(view, &QWidget::customContextMenuRequested, this, &eqController::copyEqSettingMenu);
    connect(muteTimer, &QTimer::timeout, this, &eqController::bandMuteButtonDebouncedAction);
    connect(dragTimer, &QTimer::timeout, this, &eqController::intermediateEqCursorMoveValueChanges);
}

eqController::~eqController()
{
    // Installed on the owner's page, the layout belongs to that page.
    if (grid && !grid->parent())
        delete grid;
}

// setStyleSheet replaces the whole sheet, so the base type style is put in again before the font
// size; otherwise the narrow drop-down and the padding would be lost.
void eqController::setTypeFontSize(qreal points)
{
    const QString sheet = QLatin1String(kTypeStyle)
                          + QStringLiteral("QComboBox { font-size: %1pt; }").arg(points);
    for (int band = 0; band < nBands; ++band)
        typeBox[band]->setStyleSheet(sheet);
}

// Creates one band's column and links it. The links come last on purpose: filling the type box
// moves its index from -1 to 0, and setting the frequency range moves its value from 0 to 20, and
// neither should reach the slots as an edit.
void eqController::buildBand(int band)
{
    const BandColours &c = kColours[band];
    activeStyle[band] = QStringLiteral(
        "background-color: qlineargradient(spread:reflect, x1:0.505, y1:0.501, x2:0.948, y2:0.501, "
        "stop:0.147368 rgba(%1, %2, %3, 255), stop:0.978947 rgba(%4, %5, %6, 255));")
        .arg(c.a[0]).arg(c.a[1]).arg(c.a[2]).arg(c.b[0]).arg(c.b[1]).arg(c.b[2]);
    mutedStyle[band] = QStringLiteral("background-color: rgb(%1, %2, %3);")
        .arg(c.muted[0]).arg(c.muted[1]).arg(c.muted[2]);

    column[band] = new QVBoxLayout;
    column[band]->setSpacing(4);
    column[band]->setAlignment(Qt::AlignHCenter);

    bandLabel[band] = new QLabel(tr("band %1").arg(band + 1), controlsHost);
    bandLabel[band]->setAlignment(Qt::AlignCenter);

    muteButton[band] = new QPushButton(controlsHost);
    muteButton[band]->setFixedHeight(kControlHeight);
    muteButton[band]->setMaximumWidth(kControlWidth);
    muteButton[band]->setDefault(false);
    muteButton[band]->setAutoDefault(false);
    muteButtonLayout[band] = new QHBoxLayout(muteButton[band]);
    muteButtonLayout[band]->setSpacing(0);
    muteButtonLayout[band]->setContentsMargins(0, 0, 4, 0);
    busyIndicator[band] = new QLabel(muteButton[band]);
    // The button's sheet has no selector, so Qt applies it to child widgets too. The label needs
    // its own transparent background or it would paint the band colour again.
    busyIndicator[band]->setStyleSheet(QStringLiteral("background: rgba(0,0,0,0);"));
    busyIndicator[band]->setMovie(busyAnimation);
    busyIndicator[band]->hide();
    muteButtonLayout[band]->addWidget(busyIndicator[band], 0, Qt::AlignRight | Qt::AlignVCenter);

    typeBox[band] = new QComboBox(controlsHost);
    for (const char *entry : kTypeEntries)
        typeBox[band]->addItem(tr(entry));
    typeBox[band]->setFocusPolicy(Qt::NoFocus);
    typeBox[band]->setFixedHeight(kControlHeight);
    typeBox[band]->setMaximumWidth(kControlWidth);
    typeBox[band]->setObjectName(QStringLiteral("QComboBox,%1").arg(band));
    typeBox[band]->setMouseTracking(true);
    typeBox[band]->setStyleSheet(QLatin1String(kTypeStyle));
    textfit::fitComboList(typeBox[band]);

    freqBox[band] = makeSelector(controlsHost, band, 0, 1, 20, 20000, QStringLiteral("Hz"));
    qBox[band] = makeSelector(controlsHost, band, 1, 0.1, kMinQ, kMaxQ, QStringLiteral("q"));
    gainBox[band] = makeSelector(controlsHost, band, 1, 0.5, -15, 15, QStringLiteral("dB"));

    colourBar[band] = new QLabel(controlsHost);
    colourBar[band]->setFixedHeight(1);
    colourBar[band]->setMaximumWidth(kControlWidth);
    colourBar[band]->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    colourBar[band]->setStyleSheet(activeStyle[band]);

    for (QWidget *w : {static_cast<QWidget *>(bandLabel[band]), static_cast<QWidget *>(muteButton[band]),
                       static_cast<QWidget *>(typeBox[band]), static_cast<QWidget *>(freqBox[band]),
                       static_cast<QWidget *>(qBox[band]), static_cast<QWidget *>(gainBox[band]),
                       static_cast<QWidget *>(colourBar[band])})
        column[band]->addWidget(w);
    bandsRow->addLayout(column[band]);

    // The filter highlights the hovered band and, on the type box, swallows the wheel.
    typeBox[band]->installEventFilter(this);
    freqBox[band]->installEventFilter(this);
    qBox[band]->installEventFilter(this);
    gainBox[band]->installEventFilter(this);

    connect(muteButton[band], &QPushButton::clicked, this, [this, band] { bandMuteSlot(band); });
    connect(typeBox[band], QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this, band](int) { bandTypeSlot(band); });
    connectFreq(band);
    connectQ(band);
    connectGain(band);
}

// The link tests false once disconnected, so this restores a link cut by a drag and does nothing
// while it is live. Connecting without the test would run the slot twice for each change. connectQ
// and connectGain work the same way.
void eqController::connectFreq(int band)
{
    if (!freqLink[band])
        freqLink[band] = connect(freqBox[band], QOverload<double>::of(&QDoubleSpinBox::valueChanged),
                                 this, [this, band](double) { bandFreqStepSlot(band); });
}

void eqController::connectQ(int band)
{
    if (!qLink[band])
        qLink[band] = connect(qBox[band], QOverload<double>::of(&QDoubleSpinBox::valueChanged),
                              this, [this, band](double) { bandQStepSlot(band); });
}

void eqController::connectGain(int band)
{
    if (!gainLink[band])
        gainLink[band] = connect(gainBox[band], QOverload<double>::of(&QDoubleSpinBox::valueChanged),
                                 this, [this, band](double) { bandGainStepSlot(band); });
}

QGridLayout *eqController::getLayout()
{
    return grid;
}

// Binds a record to a band. The pointer is kept, not copied, so the record must outlive its use
// here. It is stored before the selectors are set because their change signals run slots that look
// it up.
void eqController::setBandData(int band, Biquad *record)
{
    if (!validBand(band) || !record)
        return;
    records[band] = record;
    view->setBand(band, record);
    typeBox[band]->setCurrentIndex(record->getType());
    loadSelectors(band);
    setBandMuteButton(band, record->isMuted());
}

// A box whose value really changes fires its step slot while linked, which writes the shown value
// to the record and announces it. The boxes round: frequency to whole hertz, Q and gain to one
// decimal.
void eqController::loadSelectors(int band)
{
    const Biquad *record = records[band];
    freqBox[band]->setValue(double(record->getFreq()));
    qBox[band]->setValue(double(record->getQ()));
    gainBox[band]->setValue(double(record->getGain()));
}

// Sets the button's look and emits bandMuteChanged, also when the state is the same as before. It
// does not touch the record; a caller that changes the mute state sets the record first.
void eqController::setBandMuteButton(int band, bool muted)
{
    if (!validBand(band))
        return;
    if (muted) {
        muteButton[band]->setText(tr("muted"));
        muteButton[band]->setStyleSheet(mutedStyle[band] + theme::sheet(QStringLiteral("color: @ice;")));
    } else {
        muteButton[band]->setText(tr("active"));
        muteButton[band]->setStyleSheet(activeStyle[band] + QStringLiteral("color: rgb(0,0,0);"));
    }
    emit bandMuteChanged(band, muted);
}

// Shows a record that was changed from outside the selectors, as pasteBand does, and redraws its
// curve.
void eqController::syncEqParams(int band)
{
    if (!validBand(band) || !records[band])
        return;
    Biquad *record = records[band];
    typeBox[band]->setCurrentIndex(record->getType());
    loadSelectors(band);
    setBandMuteButton(band, record->isMuted());
    updateEqGraphics(band);
}

void eqController::resetEqSettings()
{
    for (int band = 0; band < kMaxBands; ++band)
        resetEqBand(band);
}

// Unmutes the band and makes it parametric with that type's defaults.
void eqController::resetEqBand(int band)
{
    if (!validBand(band) || !records[band])
        return;
    if (records[band]->isMuted()) {
        records[band]->setMuted(false);
        setBandMuteButton(band, false);
    }
    // setCurrentIndex signals only on a change, so going through Off makes the step to Parametric
    // run bandTypeSlot even for a band that was parametric already. Such a band announces Off,
    // then Parametric twice, the last from the direct call.
    typeBox[band]->setCurrentIndex(Biquad::Off);
    typeBox[band]->setCurrentIndex(Biquad::Parametric);
    bandTypeSlot(band);
}

void eqController::setEqBandPassive(int band, bool isPassive)
{
    if (!validBand(band))
        return;
    // The flag must be set before setBandReadOnly, which ends in checkEqType: with the old value
    // false there, the frequency, Q and gain boxes would be enabled again at once.
    passive[band] = isPassive;
    view->setEqBandPassive(band, isPassive);
    setBandReadOnly(band, isPassive);
}

void eqController::updateEqGraphics(int band)
{
    if (!validBand(band))
        return;
    if (records[band])
        view->setBand(band, records[band]);
    view->drawOtherBands(band);
}

// Decides which selectors the chosen type leaves usable. It starts from the full Q range and,
// unless the band is passive, from enabled boxes, then takes away what the type lacks, so nothing
// of the previous type's limits remains.
void eqController::checkEqType(int band)
{
    if (!validBand(band))
        return;
    // Undoes the narrower range of a shelf; without it a band switched from low shelf to
    // parametric would stay limited to a Q of 3.
    qBox[band]->setRange(kMinQ, kMaxQ);
    if (!passive[band]) {
        freqBox[band]->setEnabled(true);
        qBox[band]->setEnabled(true);
        gainBox[band]->setEnabled(true);
    }
    const int type = typeBox[band]->currentIndex();
    switch (type) {
    case Biquad::Off:
        freqBox[band]->setEnabled(false);
        qBox[band]->setEnabled(false);
        gainBox[band]->setEnabled(false);
        break;
    case Biquad::LowPass:
    case Biquad::HighPass:
    case Biquad::AllPass:
        gainBox[band]->setEnabled(false);
        break;
    case Biquad::LowShelf:
    case Biquad::HighShelf:
        if (qBox[band]->value() > kMaxShelfQ) {
            qBox[band]->setValue(kMaxShelfQ);
            // During a Q drag the link is cut and setValue alone would not reach the record. The
            // direct call writes and announces the limit in either case: a Q of 5 becomes 3 for a
            // shelf.
            bandQStepSlot(band);
        }
        qBox[band]->setRange(kMinQ, kMaxShelfQ);
        break;
    default:
        break;
    }
}

// Toggles the mute state and then ignores clicks until the timer runs out. The timer is shared, so
// the lock covers every band of this editor: after a click on band 1, a click on band 2 one second
// later does nothing at the default 1500 ms.
void eqController::bandMuteSlot(int band)
{
    if (muteTimer->isActive() || !validBand(band) || !records[band])
        return;
    muteBand = band;
    busyIndicator[band]->show();
    busyAnimation->start();
    // The record changes first; the button and the signal then follow the state read back from it.
    records[band]->setMuted(!records[band]->isMuted());
    setBandMuteButton(band, records[band]->isMuted());
    muteTimer->start(muteLockMs);
}

// Ends the lock begun by bandMuteSlot. muteBand still names the clicked band, since no other click
// was accepted meanwhile.
void eqController::bandMuteButtonDebouncedAction()
{
    busyAnimation->stop();
    if (validBand(muteBand))
        busyIndicator[muteBand]->hide();
}

void eqController::bandTypeSlot(int band)
{
    if (!validBand(band) || !records[band])
        return;
    const int type = typeBox[band]->currentIndex();
    // A type the selector has no entry for (a stray report, type 7) shows as
    // no entry; the record keeps its own type rather than taking -1.
    if (type < 0 || type >= kTypeEntryCount) {
        checkEqType(band);
        return;
    }
    // The record takes the type and its defaults first, then the selectors are loaded from it, and
    // only then does checkEqType limit them: it looks at the Q box, which must already show the
    // new value.
    records[band]->setTypeWithDefaults(type, band);
    loadSelectors(band);
    checkEqType(band);
    emit bandTypeChanged(band, type);
    updateEqGraphics(band);
}

// The pattern for frequency, Q and gain: write the box's value to the record, announce it, then
// redraw, so that the curve is drawn from the new value.
void eqController::bandFreqStepSlot(int band)
{
    if (!validBand(band) || !records[band])
        return;
    const float freq = float(freqBox[band]->value());
    records[band]->setFreq(freq);
    emit bandFreqChanged(band, freq);
    updateEqGraphics(band);
}

void eqController::bandFreqEditFinished(int band)
{
    if (!validBand(band))
        return;
    // QDoubleSpinBox keeps its line edit protected, so it is looked up as a child.
    if (auto *edit = freqBox[band]->findChild<QLineEdit *>())
        edit->deselect();
}

void eqController::bandQStepSlot(int band)
{
    if (!validBand(band) || !records[band])
        return;
    const float q = float(qBox[band]->value());
    records[band]->setQ(q);
    emit bandQChanged(band, q);
    updateEqGraphics(band);
}

void eqController::bandGainStepSlot(int band)
{
    if (!validBand(band) || !records[band])
        return;
    const float gain = float(gainBox[band]->value());
    records[band]->setGain(gain);
    emit bandGainChanged(band, gain);
    updateEqGraphics(band);
}

// Switches all five controls of a band together; the passive flag must already match.
void eqController::setBandReadOnly(int band, bool readOnly)
{
    if (!validBand(band))
        return;
    for (QWidget *w : {static_cast<QWidget *>(muteButton[band]), static_cast<QWidget *>(typeBox[band]),
                       static_cast<QWidget *>(freqBox[band]), static_cast<QWidget *>(qBox[band]),
                       static_cast<QWidget *>(gainBox[band])})
        w->setEnabled(!readOnly);
    // Releasing a band has just enabled everything, including the gain box of a low pass; this
    // disables again what the type does not use.
    checkEqType(band);
}

// Follows a handle dragged in the view. The values go straight into record and boxes, and
// listeners hear of them only when the drag pauses or ends.
void eqController::processBandCursorMove(float freq, float gain, int band)
{
    if (!validBand(band) || !records[band])
        return;
    // With the links live, each setValue below would emit a change signal for every mouse move.
    // They stay cut until confirmBandCursorMove.
    disconnect(freqLink[band]);
    disconnect(gainLink[band]);
    // Frequency drops its fraction, 1234.7 becoming 1234, and gain goes to the nearest half
    // decibel: 3.3 doubles to 6.6, rounds to 7 and gives 3.5.
    const float wholeHz = std::trunc(freq);
    freqBox[band]->setValue(double(wholeHz));
    records[band]->setFreq(wholeHz);
    draggedBand = band;
    if (!isPassOrAllPass(records[band]->getType())) {
        const float halfDb = std::round(gain * 2.0f) / 2.0f;
        records[band]->setGain(halfDb);
        gainBox[band]->setValue(double(halfDb));
    }
    // Each move restarts the timer, so it fires only after the handle has rested for
    // dragDebounceMs.
    dragTimer->start(dragDebounceMs);
    updateEqGraphics(band);
}

// Changes Q by 0.1 per step, up for a direction of 1 or more, down for a negative one; 0 keeps the
// value. Only the Q link is cut.
void eqController::processBandCursorQMove(int band, int direction)
{
    if (!validBand(band) || !records[band])
        return;
    disconnect(qLink[band]);
    // Starting from the box, which holds one decimal, keeps float errors from adding up over many
    // steps.
    float q = float(qBox[band]->value());
    if (direction >= 1)
        q += 0.1f;
    else if (direction < 0)
        q -= 0.1f;
    // The box's range carries the type's limit from checkEqType, so a shelf stops at 3 and the
    // other types at 10.
    q = std::clamp(q, float(qBox[band]->minimum()), float(qBox[band]->maximum()));
    qBox[band]->setValue(double(q));
    records[band]->setQ(q);
    draggedBand = band;
    dragTimer->start(dragDebounceMs);
    updateEqGraphics(band);
}

// Emits all three values whichever was dragged, so one call serves both kinds of drag. They come
// from the boxes and are therefore rounded and within range.
void eqController::announceSelectors(int band)
{
    emit bandFreqChanged(band, float(freqBox[band]->value()));
    emit bandGainChanged(band, float(gainBox[band]->value()));
    emit bandQChanged(band, float(qBox[band]->value()));
}

// Runs when a drag pauses. The links stay cut, as the button may still be held.
void eqController::intermediateEqCursorMoveValueChanges()
{
    if (validBand(draggedBand))
        announceSelectors(draggedBand);
}

void eqController::confirmBandCursorMove(int band)
{
    if (!validBand(band))
        return;
    // The release announces the final values; a debounce still pending would
    // only send them a second time.
    dragTimer->stop();
    announceSelectors(band);
    // A drag cut only some of the links; those still live are left alone. Without this step, later
    // edits in the boxes would no longer reach the record.
    connectFreq(band);
    connectGain(band);
    connectQ(band);
}

// Watches the selectors. Their object names carry the band after a comma; an object named without
// one is passed on untouched.
bool eqController::eventFilter(QObject *watched, QEvent *event)
{
    const QStringList parts = watched->objectName().split(QLatin1Char(','));
    if (parts.size() < 2)
        return QWidget::eventFilter(watched, event);
    // Swallowed so that scrolling over a type box cannot change the filter type by accident.
    if (event->type() == QEvent::Wheel && parts.first() == QLatin1String("QComboBox"))
        return true;
    if (event->type() == QEvent::MouseMove) {
        bool ok = false;
        const int band = parts.at(1).toInt(&ok);
        // Redraws only when the pointer reaches another band, not for each move within one.
        if (ok && validBand(band) && band != lastHoveredBand) {
            view->drawOtherBands(band);
            lastHoveredBand = band;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void eqController::copyEqSettingMenu(QPoint pos)
{
    // No menu while a handle is held with the right button (a Q drag).
    if (view->isRightMouseButtonPressed() && view->pressedBand() >= 0)
        return;
    QMenu menu(this);
    QMenu *copy = menu.addMenu(tr("copy EQ"));
    for (int band = 0; band < kMaxBands; ++band)
        copy->addAction(tr("band %1").arg(band + 1), this, [this, band] { copyBand(band); });
    copy->addAction(tr("all bands"), this, &eqController::copyAllBands);
    menu.addAction(tr("paste EQ"), this, &eqController::pasteBand);
    // exec blocks until the menu closes, so the menu can live on the stack. It opens 20 pixels to
    // the right of the click.
    menu.exec(view->mapToGlobal(pos) + QPoint(20, 0));
}

// What the band's controls show; the bound record is not read.
eqClipboard::Entry eqController::clipboardEntry(int band) const
{
    eqClipboard::Entry e;
    e.band = band;
    e.freq = float(freqBox[band]->value());
    e.q = float(qBox[band]->value());
    e.gain = float(gainBox[band]->value());
    // This is -1 for a record type without an entry; pasteBand skips such an entry.
    e.type = typeBox[band]->currentIndex();
    return e;
}

void eqController::copyBand(int band)
{
    if (!clipboard || !validBand(band))
        return;
    // The entry keeps its band index, so a copied band 3 is pasted into band 3 and not into the
    // band under the pointer.
    clipboard->setData(eqClipboard::encode({clipboardEntry(band)}));
}

void eqController::copyAllBands()
{
    if (!clipboard)
        return;
    QList<eqClipboard::Entry> entries;
    for (int band = 0; band < nBands; ++band)
        entries << clipboardEntry(band);
    clipboard->setData(eqClipboard::encode(entries));
}

// Applies the clipboard to the bands it names; bands not in the payload stay as they are. The
// clipboard is not emptied, so the same copy can be pasted again.
void eqController::pasteBand()
{
    if (!clipboard)
        return;
    const QByteArray payload = clipboard->data();
    if (payload.isEmpty())
        return;
    for (const eqClipboard::Entry &e : eqClipboard::decode(payload)) {
        // Entries for bands this editor lacks, passive bands and bands without a record are
        // skipped one by one; the rest of the payload still applies.
        if (!validBand(e.band) || passive[e.band] || !records[e.band])
            continue;
        if (e.type < 0 || e.type >= kTypeEntryCount)
            continue; // a band without a selector entry would reach the amplifier
        Biquad *record = records[e.band];
        record->setFreq(e.freq);
        record->setQ(e.q);
        record->setGain(e.gain);
        record->setType(e.type);
        // An entry has no mute state, so the button is set from the record's own.
        syncEqParams(e.band);
    }
}
