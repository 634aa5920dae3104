#include "groups/groupchannel.h"
#include "groups/namelabel.h"
#include "link/textfit.h"

#include "channel/eqdisplay.h"
#include "channel/firdisplay.h"
#include "channel/meter.h"
#include "groups/mdimouseevents.h"
#include "groups/qunitspinbox.h"
#include "groups/showmodeprompt.h"
#include "groups/tilesendqueue.h"
#include "link/channelkey.h"
#include "link/client.h"
#include "link/styledface.h"
#include "link/theme.h"

#include <QtCore/QLocale>
#include <QtCore/QSignalMapper>
#include <QtCore/QtMath>
#include <QtGui/QFontMetrics>
#include <QtGui/QKeyEvent>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedLayout>

#include <algorithm>
#include <cmath>

namespace {

const QString kLightLabelStyle = theme::sheet(QStringLiteral("QLabel {color: @ice;}"));
const QString kNameLabelStyle = theme::sheet(QStringLiteral("QLabel {color: @ice;} QToolTip{color: @deep;}"));
const QString kEmptyPreset = QStringLiteral("EMPTY");

constexpr int kHeaderHeight = 31; ///< margins, labels, clip line and spacings above the pages
constexpr int kTemperatureHeight = 14;
constexpr int kPageSpacing = 3; ///< between the header and the pages

using Stops = QList<QPair<qreal, QColor>>;

QLinearGradient gradient(bool horizontal, const Stops &stops)
{
    QLinearGradient g(0, 0, horizontal ? 1 : 0, horizontal ? 0 : 1);
    g.setCoordinateMode(QGradient::ObjectBoundingMode);
    for (const auto &stop : stops)
        g.setColorAt(stop.first, stop.second);
    return g;
}

const Stops kSignalLit {{0, QColor(255, 0, 0)}, {0.2, QColor(255, 222, 0)}, {0.3, QColor(0, 255, 0)},
                        {1, QColor(0, 255, 0)}};
const Stops kSignalUnlit {{0, QColor(70, 0, 0)}, {0.2, QColor(70, 55, 0)}, {0.3, QColor(0, 70, 0)},
                          {1, QColor(0, 70, 0)}};
const Stops kLimiterLit {{0.2, QColor(255, 255, 0)}, {1, QColor(255, 99, 0)}};
const Stops kLimiterUnlit {{0, QColor(60, 60, 0)}, {1, QColor(60, 60, 0)}};
const Stops kTemperatureLit {{0.2, QColor(0, 0, 128)},    {0.3, QColor(0, 32, 170)},  {0.4, QColor(0, 170, 255)},
                             {0.5, QColor(67, 255, 179)}, {0.6, QColor(188, 254, 56)}, {0.7, QColor(254, 181, 0)},
                             {0.8, QColor(255, 47, 0)},   {1, QColor(135, 0, 0)}};
const Stops kTemperatureUnlit {{0, Qt::black}, {1, Qt::black}};

// Parts are made inside their final parent: one moved into a styled tile
// afterwards is styled again with everything in it.

// Sized first: the meter renders its gradients for its final size.
Meter *makeMeter(QWidget *parent, const QString &name, QSize size, bool horizontal, float minimum, float maximum,
                 const Stops &lit, const Stops &unlit)
{
    auto *meter = new Meter(parent);
    meter->setObjectName(name);
    meter->setFixedSize(size);
    meter->setMinimum(minimum);
    meter->setMaximum(maximum);
    meter->setHorizontal(horizontal);
    meter->setLevelGradient(gradient(horizontal, lit));
    meter->setBackgroundGradient(gradient(horizontal, unlit));
    meter->setLevel(0);
    return meter;
}

QPushButton *makeButton(QWidget *parent, const QString &name, QSize size, const QString &style)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(name);
    button->setCheckable(true);
    button->setFixedSize(size);
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(style);
    return button;
}

// The clip line paints opaque, so it paints its whole height: the toolkit's
// one-pixel line covers only half of it on a screen of twice the pixels, and
// the other half would show whatever was there before.
class ClipLine : public QFrame
{
public:
    using QFrame::QFrame;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), palette().brush(QPalette::WindowText));
    }
};

template <typename Label = QLabel>
Label *makeLabel(QWidget *parent, const QString &name, int height, const QString &style)
{
    auto *label = new Label(parent);
    label->setObjectName(name);
    // Its background is the tile's own colour, already painted beneath it.
    label->setAttribute(Qt::WA_NoSystemBackground);
    label->setAlignment(Qt::AlignCenter);
    if (height > 0)
        label->setFixedHeight(height);
    label->setStyleSheet(style);
    return label;
}

QString channelSuffix(int i)
{
    return QString::number(i);
}

bool isEmptyPreset(const QString &name)
{
    return name.compare(kEmptyPreset, Qt::CaseInsensitive) == 0;
}

} // namespace

groupChannel::groupChannel(client *c, int ch, QWidget *parent)
    : QFrame(parent)
    , channel(ch)
    , device(c)
{
    setObjectName(QStringLiteral("groupChannel"));

    const QColor clipColours[4] = {QColor(20, 20, 20), QColor(0, 185, 0), QColor(250, 175, 0), QColor(255, 0, 0)};
    for (int i = 0; i < 4; ++i)
        clipPalette[i].setColor(QPalette::All, QPalette::WindowText, clipColours[i]);

    linkedCount = linkedChannels(device, channel);
    preAmpLowNoise = device && device->getPreAmpInLowNoise();

    unitSuffix[0] = QStringLiteral(" ms");
    unitSuffix[1] = QStringLiteral(" m");
    unitSuffix[2] = QStringLiteral(" ft");
    unitFactor[0] = 0.0104166670f; // 1000 / 96000
    unitFactor[1] = 0.0030487804f; // 0.01 / 3.28
    unitFactor[2] = 0.01f;

    if (linkedCount == 2 || linkedCount == 4)
        soloChecked.fill(false, linkedCount);
    delay = boundDelay(device ? device->getDelayValue(channel) : 0.0);
    soloMapper = new QSignalMapper(this);

    buildWidgets();
    connectClient();
}

groupChannel::~groupChannel()
{
    // Nothing the client announces from here on reaches a tile half gone.
    if (device)
        disconnect(device, nullptr, this, nullptr);
    // What the operator or the group changed just before is not lost.
    TileSendQueue *queue = TileSendQueue::find();
    const int pending = queue ? queue->take(this) : 0;
    if (device) {
        if (pending & TileSendQueue::Gain)
            device->setGainValue(channel, gain);
        if (pending & TileSendQueue::Delay)
            device->setDelay(channel, delay);
    }

    reportGainLimits(false, false);

    if (device) {
        if (!soloChecked.isEmpty())
            releaseSolo();
        if (blinkAdded)
            device->setLogoBlinking(false);
    }
    blinkAdded = false;
}

int groupChannel::linkedChannels(client *c, int ch)
{
    // A tile never reaches past the client's channel slots, whatever the
    // mode reports.
    if (!c || ch < 0 || ch >= client::kChannels)
        return 0;
    return qBound(0, c->getOuputModeAtCh(ch), int(client::kChannels) - ch);
}

int groupChannel::tileWidth(int linkedChannels)
{
    if (linkedChannels == 2)
        return 141;
    if (linkedChannels == 4)
        return 188;
    return 94;
}

float groupChannel::meterLevel(float linear)
{
    // Zero gives -inf and a negative value NaN: both end at the floor.
    return std::max(-120.0f, 20.0f * std::log10(linear) + 60.0f);
}

int groupChannel::clipStateFor(float c, bool standby)
{
    if (c < -10.0f)
        return ClipRed;
    if (c < -4.0f)
        return ClipOrange;
    return standby ? ClipStandby : ClipGreen;
}

QString groupChannel::impedanceText(float ohms)
{
    // Above 39.9 ohm there is no load worth a number (the amplifier reports
    // 40 for no signal); NaN counts as no load too.
    if (!(ohms <= 39.9f))
        return QStringLiteral("R: ∞ Ω");
    return QStringLiteral("R: ") + QLocale().toString(double(ohms), 'f', 1) + QStringLiteral(" Ω");
}

void groupChannel::buildWidgets()
{
    const int width = tileWidth(linkedCount);
    setFixedSize(width, kHeight);

    auto *outer = new QVBoxLayout(this);
    outer->setSpacing(kPageSpacing);
    outer->setContentsMargins(0, 0, 0, 0);

    auto *header = new QVBoxLayout;
    header->setContentsMargins(1, 2, 0, 0);
    header->setSpacing(3);
    groupNameLabel = makeLabel<NameLabel>(this, QStringLiteral("groupNameLabel"), 11, kNameLabelStyle);
    header->addWidget(groupNameLabel);
    clipLine = new ClipLine(this);
    clipLine->setObjectName(QStringLiteral("clipLine"));
    clipLine->setFrameShape(QFrame::HLine);
    clipLine->setFrameShadow(QFrame::Plain);
    clipLine->setFixedSize(width - 6, 1);
    clipLine->setAttribute(Qt::WA_OpaquePaintEvent);
    clipLine->setAttribute(Qt::WA_NoSystemBackground);
    header->addWidget(clipLine, 0, Qt::AlignHCenter);
    // 11 px as the group name's: at 7 pt a name's descenders (the g of
    // "hang") lose their last row in 10.
    channelNameLabel = makeLabel(this, QStringLiteral("channelNameLabel"), 11, QString());
    header->addWidget(channelNameLabel);
    outer->addLayout(header);

    pages = new QStackedLayout;
    outer->addLayout(pages);
    applyClipPalette();
}

void groupChannel::buildPages()
{
    // The page on show stays: the first page made is shown, and a chosen
    // page is made when chosen.
    for (int i = 0; i < kPages; ++i)
        page(i);
}

void groupChannel::showEvent(QShowEvent *event)
{
    setShownPage();
    QFrame::showEvent(event);
}

bool groupChannel::event(QEvent *event)
{
    const bool done = QFrame::event(event);
    if (event->type() == QEvent::Polish)
        StyledFace::take(this);
    return done;
}

void groupChannel::changeEvent(QEvent *event)
{
    QFrame::changeEvent(event);
    if (event->type() == QEvent::StyleChange)
        StyledFace::take(this);
}

void groupChannel::paintEvent(QPaintEvent *event)
{
    if (testAttribute(Qt::WA_OpaquePaintEvent)) {
        QPainter p(this);
        StyledFace::paint(this, &p);
    }
    QFrame::paintEvent(event);
}

void groupChannel::preparePage()
{
    setShownPage();
    ensurePolished();
}

void groupChannel::setShownPage()
{
    // A tile shows the page chosen last, made now when it was chosen while
    // the tile was parked or none was chosen yet.
    const bool chosen = layout >= 0 && layout < kPages;
    const QWidget *current = pages->currentWidget();
    if (!current || (chosen && current != pageWidgets[layout]))
        pages->setCurrentWidget(page(chosen ? layout : InputPage));
}

QWidget *groupChannel::page(int index)
{
    if (!pageWidgets[index]) {
        pageWidgets[index] = makePage(index);
        pages->addWidget(pageWidgets[index]);
    }
    return pageWidgets[index];
}

QWidget *groupChannel::makePage(int index)
{
    auto *page = new QWidget(this);
    page->setAttribute(Qt::WA_NoSystemBackground); // as a label's
    if (index == TemperaturePage) {
        auto *column = new QVBoxLayout(page);
        makeTemperaturePage(column);
        showAmpData(TemperaturePage); // as the impedance page
        return page;
    }
    if (index == InfoPage) {
        // Channels and preset, device name, address.
        auto *info = new QVBoxLayout(page);
        info->setContentsMargins(2, 0, 2, 0);
        info->setSpacing(0);
        channelsLabel = makeLabel(page, QStringLiteral("channelsLabel"), 12, kLightLabelStyle);
        deviceNameLabel = makeLabel(page, QStringLiteral("deviceNameLabel"), 12, kLightLabelStyle);
        ipLabel = makeLabel(page, QStringLiteral("ipLabel"), 12, kLightLabelStyle);
        for (QLabel *label : {channelsLabel, deviceNameLabel, ipLabel})
            info->addWidget(label);
        if (titled)
            fillTitle();
        return page;
    }

    // The other pages: their items side by side, centred.
    auto *row = new QHBoxLayout(page);
    row->setContentsMargins(2, 0, 2, 0);
    row->setSpacing(3);
    row->setAlignment(Qt::AlignCenter);
    switch (index) {
    case InputPage:
        makeInputPage(row);
        break;
    case OutputPage:
        makeOutputPage(row);
        break;
    case PolarityPage:
        polarityButton = makeButton(page, QStringLiteral("polarityButton"), QSize(56, 21),
                                    QStringLiteral("QPushButton { font: bold 12pt; color: grey; "
                                                   "background-color: rgb(35,0,0); } "
                                                   "QPushButton:checked { background-color: qlineargradient(x1:0, "
                                                   "y1:0, x2:0, y2:1, stop:0 rgb(255,90,90), stop:1 rgb(160,0,0)); "
                                                   "color: rgb(235,235,235); }"));
        polarityButton->setText(QStringLiteral("Ø"));
        polarityButton->setChecked(polarityChecked);
        connect(polarityButton, &QPushButton::clicked, this, &groupChannel::polarityButtonClicked);
        row->addWidget(polarityButton);
        break;
    case EqPage:
        eqView = new eqDisplay(page);
        eqView->setObjectName(QStringLiteral("eqView"));
        eqView->setFixedSize(80, 33);
        if (device) {
            for (int band = 0; band < eqDisplay::kBands; ++band) {
                if (const Biquad *record = device->getUserEq(channel, band))
                    eqView->setBand(band, record);
            }
        }
        eqView->updateCurve(eqActive);
        row->addWidget(eqView);
        break;
    case FirPage:
        firView = new firDisplay(page);
        firView->setObjectName(QStringLiteral("firView"));
        firView->setFixedSize(80, 33);
        firView->setFirCoeffs(firShown);
        row->addWidget(firView);
        break;
    case DelayPage:
        makeDelayPage(row);
        break;
    case ImpedancePage:
        for (int i = 0; i < linkedCount; ++i) {
            impedanceLabels << makeLabel(page, QStringLiteral("impedanceLabel") + channelSuffix(i), 0, kLightLabelStyle);
            impedanceLabels.last()->setText(impedanceText(qInf()));
            row->addWidget(impedanceLabels.last());
        }
        // What the client holds, as a page made early shows it from the
        // layout change on: the next report may be far off (never, off line).
        showAmpData(ImpedancePage);
        break;
    default:
        break;
    }
    return page;
}

// Input: gain box and, per linked channel, input meter and input label.
void groupChannel::makeInputPage(QHBoxLayout *row)
{
    QWidget *page = row->parentWidget();
    gainBox = new QDoubleSpinBox(page);
    gainBox->setObjectName(QStringLiteral("gainBox"));
    gainBox->setRange(kMinGain, kMaxGain);
    gainBox->setSingleStep(0.5);
    gainBox->setDecimals(1);
    gainBox->setFixedSize(56, 21);
    gainBox->setFocusPolicy(Qt::ClickFocus);
    // Typed numbers apply on Enter or when the box loses focus, never
    // digit by digit ("-12" would send -1 first).
    gainBox->setKeyboardTracking(false);
    gainBox->setValue(shownGain);
    gainBox->installEventFilter(this);
    connect(gainBox, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &groupChannel::gainControlvalueChanged);
    row->addWidget(gainBox);
    for (int i = 0; i < linkedCount; ++i) {
        inputMeters << makeMeter(page, QStringLiteral("inputMeter") + channelSuffix(i), QSize(6, 33), false, 0, 55,
                                 kSignalLit, kSignalUnlit);
        inputFedAt << 0;
        inputLabels << makeLabel(page, QStringLiteral("inputLabel") + channelSuffix(i), 10, kNameLabelStyle);
        inputLabels.last()->setText(inputText);
        row->addWidget(inputMeters.last());
        row->addWidget(inputLabels.last());
    }
    showMeterStandby();
}

// Output: mute button and, per linked channel, output and limiter meters
// and (for 2 or 4 ways) a solo button.
void groupChannel::makeOutputPage(QHBoxLayout *row)
{
    QWidget *page = row->parentWidget();
    muteButton = makeButton(page, QStringLiteral("muteButton"), QSize(56, 21),
                            theme::sheet(QStringLiteral("QPushButton { background-color: @ice; "
                                                        "image: url(:/images/sound.png); } "
                                                        "QPushButton:checked { background-color: qlineargradient(x1:0, "
                                                        "y1:0, x2:0, y2:1, stop:0 rgb(255,90,90), stop:1 rgb(160,0,0)); "
                                                        "image: url(:/images/sound-off.png); }")));
    muteButton->setChecked(muteChecked);
    connect(muteButton, &QPushButton::clicked, this, &groupChannel::muteButtonClicked);
    row->addWidget(muteButton);
    for (int i = 0; i < linkedCount; ++i) {
        outputMeters << makeMeter(page, QStringLiteral("outputMeter") + channelSuffix(i), QSize(6, 33), false, 0, 55,
                                  kSignalLit, kSignalUnlit);
        outputFedAt << 0;
        limiterMeters << makeMeter(page, QStringLiteral("limiterMeter") + channelSuffix(i), QSize(6, 33), false, -30, 0,
                                   kLimiterLit, kLimiterUnlit);
        limiterMeters.last()->setInverted(true);
        row->addWidget(outputMeters.last());
        row->addWidget(limiterMeters.last());
        if (i < soloChecked.size()) {
            QPushButton *solo = makeButton(page, QStringLiteral("soloButton") + channelSuffix(i), QSize(12, 16),
                                           QStringLiteral("QPushButton:checked { background-color: rgb(0,167,0); }"));
            solo->setText(QStringLiteral("s"));
            textfit::fitButtonFont(solo);
            soloButtons << solo;
            soloMapper->setMapping(solo, i);
            connect(solo, &QPushButton::clicked, soloMapper, QOverload<>::of(&QSignalMapper::map));
            row->addWidget(solo);
        }
    }
    showSolo();
    showMeterStandby();
}

// Delay: samples shown in milliseconds until the group picks a unit.
void groupChannel::makeDelayPage(QHBoxLayout *row)
{
    delayBox = new QUnitSpinBox(row->parentWidget());
    delayBox->setObjectName(QStringLiteral("delayBox"));
    delayBox->setWheelBlocked(true);
    delayBox->setFocusPolicy(Qt::ClickFocus);
    delayBox->setRange(0, channelranges::kMaxDelay);
    delayBox->setSingleStep(delayStep);
    delayBox->setFactor(unitFactor[delayUnit]);
    delayBox->setSuffix(unitSuffix[delayUnit]);
    delayBox->setFixedSize(80, 21);
    delayBox->setEnabled(delayEnabled);
    delayBox->setValue(delay);
    connect(delayBox, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &groupChannel::delayControlvalueChanged);
    row->addWidget(delayBox);
}

// Temperature: one bar per linked channel, stacked; four of them share the
// page's height.
void groupChannel::makeTemperaturePage(QVBoxLayout *column)
{
    QWidget *page = column->parentWidget();
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    column->setAlignment(Qt::AlignCenter);
    const int pageHeight = kHeight - kHeaderHeight - kPageSpacing;
    const int barHeight = linkedCount > 0
        ? qMin(kTemperatureHeight, (pageHeight - (linkedCount - 1)) / linkedCount)
        : kTemperatureHeight;
    for (int i = 0; i < linkedCount; ++i) {
        temperatureMeters << makeMeter(page, QStringLiteral("temperatureMeter") + channelSuffix(i),
                                       QSize(tileWidth(linkedCount) - 10, barHeight), true, 10, 100,
                                       kTemperatureLit, kTemperatureUnlit);
        temperatureMeters.last()->setStandby(meterStandby > 0);
        column->addWidget(temperatureMeters.last(), 0, Qt::AlignHCenter);
    }
}

void groupChannel::showMeterStandby()
{
    if (meterStandby < 0)
        return;
    for (const QVector<Meter *> *meters : {&inputMeters, &outputMeters, &limiterMeters, &temperatureMeters}) {
        for (Meter *meter : *meters)
            meter->setStandby(meterStandby > 0);
    }
}

void groupChannel::showSolo()
{
    for (int i = 0; i < soloButtons.size(); ++i) {
        soloButtons[i]->setChecked(soloChecked.value(i));
        soloButtons[i]->setEnabled(soloEnabled);
    }
}

void groupChannel::connectClient()
{
    connect(this, &groupChannel::eqChanged, this, &groupChannel::setEqWindow);
    connect(soloMapper, &QSignalMapper::mappedInt, this, &groupChannel::soloButtonPressed);
    if (!device)
        return;
    connect(device, &client::dspDataUpdate, this, &groupChannel::setClipMeter);
    connect(device, &client::ampDataUpdate, this, &groupChannel::setAmpData);
    connect(device, &client::preAmpInLowNoise, this, &groupChannel::setPreAmpLowNoiseState);
    connect(device, &client::standbyChanged, this, &groupChannel::standbyHandler);
    connect(device, &client::onlineStatusChange, this, &groupChannel::onlineStatusChanged);
    connect(device, &client::presetChange, this, &groupChannel::presetChange);
    // A gain set elsewhere (a strip, the level popup, a push) is the
    // program's too, off line as well: shown, and the next step starts there.
    connect(device, &client::localGainChanged, this, &groupChannel::syncGain);
}

// ---------------------------------------------------------------------------
// Display
// ---------------------------------------------------------------------------

bool groupChannel::keyMatches(int key) const
{
    return device && channelOfKey(quint32(key)) == channel && deviceIdOfKey(quint32(key)) == device->getMatchIndex();
}

bool groupChannel::clientInStandby() const
{
    return !device || device->isInStandby();
}

bool groupChannel::leadMuted() const
{
    return device && device->getMuteState(channel);
}

QString groupChannel::getGroupName() const
{
    return groupNameLabel->name();
}

QString groupChannel::getChannelName() const
{
    return channelNameLabel->text();
}

void groupChannel::syncUiFirCoeffs(int key)
{
    if (!keyMatches(key))
        return;
    firShown = device->getFirCoeffs(channel);
    if (firView)
        firView->setFirCoeffs(firShown);
}

void groupChannel::changeUiLayout(int type)
{
    layout = type;
    if (type >= 0 && type < kPages && !mdiMouseEvents::isParked(this))
        pages->setCurrentWidget(page(type));
    setAmpData();
}

void groupChannel::updateUi()
{
    // Counted whatever is fed: a meter not fed on the tick before was out
    // of view (or its page not on show, or the amplifier in standby).
    ++ticks;
    if (clientInStandby() || mdiMouseEvents::isParked(this))
        return;
    // On the desktop only the meters the operator can see are fed: a tile
    // under other windows, outside the viewport or on a hidden tab repaints
    // nothing per tick, and shows the current levels on the first tick after
    // it comes into view.
    QRegion shown;
    QWidget *window = nullptr;
    if (auto *sub = qobject_cast<QMdiSubWindow *>(parentWidget())) {
        if (auto *desktop = qobject_cast<mdiMouseEvents *>(sub->mdiArea())) {
            window = sub;
            shown = desktop->uncoveredRegion(sub);
            if (shown.isEmpty())
                return;
        }
    }
    auto inView = [&](const QWidget *meter) {
        return !window || shown.intersects(QRect(meter->mapTo(window, QPoint()), meter->size()));
    };
    if (layout == InputPage) {
        for (int i = 0; i < inputMeters.size(); ++i) {
            if (inView(inputMeters[i]))
                feedHeld(inputMeters[i], inputFedAt[i], meterLevel(device->getChannelInputMeterMean(channel + i)),
                         meterLevel(device->getChannelInputMeter(channel + i)));
        }
    } else if (layout == OutputPage) {
        for (int i = 0; i < outputMeters.size(); ++i) {
            if (inView(outputMeters[i]))
                feedHeld(outputMeters[i], outputFedAt[i], meterLevel(device->getChannelOutputMeterMean(channel + i)),
                         meterLevel(device->getChannelOutputMeter(channel + i)));
        }
        for (int i = 0; i < limiterMeters.size(); ++i) {
            if (inView(limiterMeters[i]))
                limiterMeters[i]->setLevel(20.0f * std::log10(device->getChannelLimitMeter(channel + i)));
        }
    }
    if (clip != shownClip)
        applyClipPalette();
}

void groupChannel::feedHeld(Meter *meter, quint64 &fedAt, float level, float peak)
{
    // The peaks a meter holds from before a gap are old: its hold marker
    // starts again from what it is fed now.
    if (fedAt + 1 != ticks)
        meter->restartHold();
    fedAt = ticks;
    meter->setLevels(level, peak);
}

void groupChannel::applyClipPalette()
{
    clipLine->setPalette(clipPalette[qBound(0, clip, 3)]);
    shownClip = clip;
}

void groupChannel::setChSelectedByGrp(bool on, int key)
{
    if (!keyMatches(key))
        return;
    selectedByGroup = on;
    applySelectionStyle();
}

void groupChannel::setSelectionState(bool on)
{
    selected = on;
    applySelectionStyle();
}

void groupChannel::setBorderColor(int r, int g, int b)
{
    borderColor[0] = r;
    borderColor[1] = g;
    borderColor[2] = b;
    const QString border =
        QStringLiteral("#groupChannel {border: 2px rgb(%1,%2,%3); border-style: groove; }").arg(r).arg(g).arg(b);
    const QString common = theme::sheet(QStringLiteral(
        "QAbstractSpinBox { background-color: @ice; } "
        "QAbstractSpinBox:disabled { background-color: @shade; } "
        "QPushButton { background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 @ice, "
        "stop:1 @shade); } "));
    styleSheets.clear();
    for (int i = 0; i < 4; ++i) {
        const bool onDesktop = i >= 2;
        const bool byGroup = i % 2 == 1;
        const QString background = onDesktop ? QStringLiteral("rgb(25,70,100)") : QStringLiteral("rgb(47,79,79)");
        const QString labels = byGroup ? QStringLiteral("rgb(20,200,0)") : QStringLiteral("rgb(245,153,1)");
        styleSheets << border + QStringLiteral("QWidget { background-color: %1; } ").arg(background) + common
                + QStringLiteral("QLabel { font: 7pt; color: %1; }").arg(labels);
    }
    applySelectionStyle();
}

void groupChannel::applySelectionStyle()
{
    const int index = 2 * int(selected) + int(selectedByGroup);
    if (index < styleSheets.size())
        setStyleSheet(styleSheets.at(index));
    // A new style sheet resets the clip line's colour.
    applyClipPalette();
}

void groupChannel::setPreAmpLowNoiseState(bool lowNoise)
{
    preAmpLowNoise = lowNoise;
}

void groupChannel::setClipMeter()
{
    if (device)
        clip = clipStateFor(20.0f * std::log10(device->getChannelClipMeter(channel)), device->isInStandby());
}

void groupChannel::setAmpData()
{
    showAmpData(layout);
}

void groupChannel::showAmpData(int index)
{
    if (!device)
        return;
    if (index == ImpedancePage) {
        for (int i = 0; i < impedanceLabels.size(); ++i)
            impedanceLabels[i]->setText(impedanceText(device->getChannelImpedanceMean(channel + i)));
    } else if (index == TemperaturePage) {
        for (int i = 0; i < temperatureMeters.size(); ++i)
            temperatureMeters[i]->setLevel(device->getChannelTemp(channel + i));
    }
}

void groupChannel::setEqWindow(int band)
{
    if (!device || band < 0 || band >= eqDisplay::kBands)
        return;
    if (const Biquad *record = device->getUserEq(channel, band)) {
        eqActive = band;
        if (eqView) {
            eqView->setBand(band, record);
            eqView->updateCurve(band);
        }
    }
}

bool groupChannel::widerThanTile(const QString &text) const
{
    return QFontMetrics(font()).horizontalAdvance(text) + 5 > width();
}

void groupChannel::labelWithTip(QLabel *label, const QString &text)
{
    label->setText(text);
    label->setToolTip(widerThanTile(text) ? text : QString());
}

// Ends in "…" when the label cannot hold it; centred and cut, a long name
// lost both its ends without a sign.
void groupChannel::setGroupName(QString name)
{
    groupNameLabel->setName(name, widerThanTile(name));
}

void groupChannel::setChannelName(QString name)
{
    labelWithTip(channelNameLabel, name);
}

void groupChannel::updateTitle()
{
    if (!device)
        return;
    titled = true;
    if (deviceNameLabel)
        fillTitle();
}

void groupChannel::fillTitle()
{
    if (!device)
        return;
    deviceNameLabel->setText(device->getVarnolithName());
    QStringList numbers;
    for (int i = 0; i < qMax(1, linkedCount); ++i)
        numbers << QString::number(channel + i + 1);
    channelsLabel->setText(QStringLiteral("ch:") + numbers.join(QLatin1Char('+')) + QLatin1Char(' ')
                           + device->getChannelPresetName(channel));
    ipLabel->setText(device->getIpAdd());
}

void groupChannel::updateInputLabel()
{
    if (!device)
        return;
    QString text;
    const int source = device->getInputSource(channel);
    if (source == 0)
        text = QStringLiteral("a");
    else if (source == 1)
        text = QStringLiteral("d");
    const int inputs = qBound(0, device->getNumChannelInputs(), int(client::kInputs));
    for (int k = 0; k < inputs; ++k) {
        if (device->getActiveInputs(channel, k))
            text += QString::number(k + 1);
    }
    inputText = text;
    for (QLabel *label : qAsConst(inputLabels))
        label->setText(text);
}

void groupChannel::setMatchIndex(int key)
{
    matchIndex = key;
}

bool groupChannel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == gainBox) {
        if (event->type() == QEvent::Wheel)
            return true;
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                // Apply the typed value even when the box never had the
                // focus it is about to lose.
                gainBox->interpretText();
                gainBox->clearFocus();
                return true;
            }
        }
    }
    return QFrame::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// Controls: mute, polarity
// ---------------------------------------------------------------------------

void groupChannel::setMute(bool mute)
{
    setMuteButton(mute);
    if (device)
        device->setMuteState(channel, mute);
}

void groupChannel::syncMuteState(bool mute, int ch)
{
    if (ch != channel || !device)
        return;
    device->syncMuteState(channel, mute);
    setMuteButton(mute);
    emit chMuteButtonPressed(mute);
}

void groupChannel::muteButtonClicked()
{
    const bool current = getMute();
    // Declining leaves everything as it was: the click already toggled the
    // button, so it is put back, and nothing is sent or announced (a
    // channel may mute its whole group).
    if (showMode && !confirmShowMode()) {
        muteChecked = current;
        if (muteButton)
            muteButton->setChecked(current);
        return;
    }
    const bool mute = !current;
    setMute(mute);
    emit chMuteButtonPressed(mute);
}

void groupChannel::setMuteButton(bool mute)
{
    muteChecked = mute;
    if (muteButton)
        muteButton->setChecked(mute);
    enableSoloButtons(mute, device && isEmptyPreset(device->getChannelPresetName(channel)));
    clearSolo();
}

void groupChannel::setPolarityReversed(bool reversed)
{
    setPolarityButton(reversed);
    if (device)
        device->setPolarityReversedState(channel, reversed);
}

void groupChannel::syncPolarityState(bool reversed, int ch)
{
    if (ch != channel || !device)
        return;
    device->syncPolarityReversedState(channel, reversed);
    setPolarityButton(reversed);
}

void groupChannel::polarityButtonClicked()
{
    const bool current = getPolarity();
    if (showMode && !confirmShowMode()) {
        setPolarityButton(current);
        return;
    }
    setPolarityReversed(!current);
}

void groupChannel::setPolarityButton(bool reversed)
{
    polarityChecked = reversed;
    if (polarityButton)
        polarityButton->setChecked(reversed);
}

bool groupChannel::confirmShowMode()
{
    return showmodeprompt::confirm(window());
}

float groupChannel::getGain()
{
    return device ? device->getGain(channel) : gain;
}

bool groupChannel::getMute()
{
    return leadMuted();
}

bool groupChannel::getPolarity()
{
    return device && device->getPolarityReversedState(channel);
}

// ---------------------------------------------------------------------------
// Controls: gain
// ---------------------------------------------------------------------------

void groupChannel::setGain(float, float delta)
{
    const float next = gain - delta;
    if (std::isfinite(next))
        gainControlvalueChanged(qBound(kMinGain, next, kMaxGain));
}

void groupChannel::setAbsGain(float value)
{
    if (std::isfinite(value))
        gainControlvalueChanged(qBound(kMinGain, value, kMaxGain));
}

void groupChannel::syncGain(float value, int ch)
{
    if (ch != channel || !std::isfinite(value))
        return;
    // A report that crosses a change still to be sent is older than that
    // change (often the amplifier's answer to an earlier send): taken, the
    // pending send would carry it instead of the operator's or the group's.
    if (sendPending(TileSendQueue::Gain))
        return;
    // Shown at once: the box's next step starts from the program's value,
    // not from what this tile sent last.
    gainReported = true;
    gainControlvalueChanged(qBound(kMinGain, value, kMaxGain));
}

bool groupChannel::sendPending(int kind) const
{
    const TileSendQueue *queue = TileSendQueue::find();
    return queue && queue->isPending(this, TileSendQueue::Kind(kind));
}

void groupChannel::gainControlvalueChanged(double value)
{
    gain = float(value);
    if (gainReported) {
        if (device)
            device->syncGainValue(channel, gain);
        showGain();
    } else {
        TileSendQueue::instance().schedule(this, TileSendQueue::Gain, gainWaitMs);
    }
    gainReported = false;

    reportGainLimits(gain <= kMinGain, gain >= kMaxGain);
}

void groupChannel::reportGainLimits(bool nowMin, bool nowMax)
{
    limits.update(nowMin, nowMax, [this](bool on) { emit gainReachedMin(on); },
                  [this](bool on) { emit gainReachedMax(on); });
}

void groupChannel::sendGainValue()
{
    writeGain();
    showGain();
}

void groupChannel::writeGain()
{
    if (device)
        device->setGainValue(channel, gain);
}

void groupChannel::showGain()
{
    // Kept for a box made later.
    shownGain = gain;
    // The amplifier's answer to what the box holds leaves the box alone, and
    // with it a number the operator is typing.
    if (!gainBox || gainBox->textFromValue(gainBox->value()) == gainBox->textFromValue(shownGain))
        return;
    const QSignalBlocker quiet(gainBox);
    gainBox->setValue(shownGain);
}

// ---------------------------------------------------------------------------
// Controls: EQ, FIR, logo
// ---------------------------------------------------------------------------

void groupChannel::setEqEnable(bool on)
{
    if (device)
        device->setEqEnable(channel, on);
    emit eqChanged(0);
}

void groupChannel::setEqBandMute(int band, bool muted)
{
    if (device)
        device->setEqBandMuteStatus(channel, band, muted);
    emit eqChanged(band);
}

void groupChannel::setEqBandType(int band, int type)
{
    if (device)
        device->setEqBandType(channel, band, type);
    emit eqChanged(band);
}

void groupChannel::setEqBandFreq(int band, float freq)
{
    if (device)
        device->setEqBandFreq(channel, band, freq);
    emit eqChanged(band);
}

void groupChannel::setEqBandQ(int band, float q)
{
    if (device)
        device->setEqBandQ(channel, band, q);
    emit eqChanged(band);
}

void groupChannel::setEqBandGain(int band, float value)
{
    if (device)
        device->setEqBandGain(channel, band, value);
    emit eqChanged(band);
}

void groupChannel::setFirCoeffs(QList<float> coeffs, QString name, int key)
{
    if (!keyMatches(key))
        return;
    device->setFirCoeffs(channel, coeffs, name);
    firShown = coeffs;
    if (firView)
        firView->setFirCoeffs(coeffs);
}

void groupChannel::setLogoBlinking(bool on)
{
    // The amplifier counts blink requests: a tile adds one only while its
    // group blinks and takes back only the one it added.
    if (!device || on == blinkAdded)
        return;
    blinkAdded = on;
    device->setLogoBlinking(on);
}

// ---------------------------------------------------------------------------
// Controls: delay
// ---------------------------------------------------------------------------

double groupChannel::boundDelay(double samples)
{
    if (!std::isfinite(samples))
        return 0;
    // As QDoubleSpinBox rounds and bounds a value it is given.
    return qBound(0.0, QString::number(samples, 'f', 2).toDouble(), channelranges::kMaxDelay);
}

// Sets the delay as the box would, shown or not; a changed value is sent
// after the debounce, or taken as the amplifier's while it reports.
void groupChannel::applyDelay(double samples)
{
    if (!std::isfinite(samples))
        return;
    const double value = boundDelay(samples);
    if (delayBox) {
        const QSignalBlocker quiet(delayBox);
        delayBox->setValue(value);
    }
    if (value != delay)
        delayControlvalueChanged(value);
}

void groupChannel::setDelayValue(double, double delta)
{
    if (std::isfinite(delta))
        applyDelay(delay - delta);
}

void groupChannel::setAbsDelayValue(double samples)
{
    applyDelay(samples);
}

void groupChannel::setDelayPower(bool on)
{
    if (device)
        device->setDelayPower(channel, on);
    syncDelayPower(on, channel);
}

void groupChannel::delayStepModeChange(int samples)
{
    if (samples < 0)
        return;
    delayStep = samples;
    if (delayBox)
        delayBox->setSingleStep(samples);
}

void groupChannel::delayUnitsChange(int unit)
{
    if (unit < 0 || unit > 2)
        return;
    delayUnit = unit;
    if (delayBox) {
        delayBox->setFactor(unitFactor[unit]);
        delayBox->setSuffix(unitSuffix[unit]);
    }
}

void groupChannel::syncDelay(double samples, int ch)
{
    if (ch != channel || !std::isfinite(samples))
        return;
    // As for the gain: a change still to be sent wins over a report.
    if (sendPending(TileSendQueue::Delay))
        return;
    // The flag covers this one update: an unchanged value sends nothing.
    delayReported = true;
    applyDelay(samples);
    delayReported = false;
}

void groupChannel::syncDelayPower(bool on, int ch)
{
    if (ch != channel)
        return;
    delayEnabled = on;
    if (delayBox)
        delayBox->setEnabled(on);
}

void groupChannel::adjustDelayExt(bool up)
{
    if (!delayEnabled)
        return;
    applyDelay(delay + (up ? delayStep : -delayStep));
}

void groupChannel::delayControlvalueChanged(double value)
{
    delay = value;
    if (delayReported) {
        if (device)
            device->syncDelayValue(channel, value);
    } else {
        TileSendQueue::instance().schedule(this, TileSendQueue::Delay, delayWaitMs);
    }
    delayReported = false;
}

void groupChannel::sendDelayValue()
{
    if (device)
        device->setDelay(channel, delay);
}

// ---------------------------------------------------------------------------
// Solo, show mode, standby
// ---------------------------------------------------------------------------

void groupChannel::enableSoloButtons(bool mute, bool presetEmpty)
{
    soloEnabled = !mute && !showMode && !clientInStandby() && !presetEmpty;
    showSolo();
}

void groupChannel::releaseSolo()
{
    for (int i = 0; i < linkedCount; ++i)
        device->channelSolo(channel + i, true);
}

void groupChannel::clearSolo()
{
    const bool wasChecked = soloChecked.contains(true);
    soloChecked.fill(false);
    showSolo();
    // No solo stays engaged without a button that shows it.
    if (wasChecked && device)
        releaseSolo();
}

void groupChannel::soloButtonPressed(int index)
{
    if (!device || index < 0 || index >= soloChecked.size() || leadMuted())
        return;
    // The click has already toggled its button.
    for (int i = 0; i < soloButtons.size(); ++i)
        soloChecked[i] = soloButtons[i]->isChecked();
    bool anyChecked = false;
    for (int i = 0; i < soloChecked.size(); ++i) {
        device->channelSolo(channel + i, true);
        if (i != index)
            soloChecked[i] = false;
        anyChecked = anyChecked || soloChecked[i];
    }
    showSolo();
    if (!anyChecked)
        return;
    for (int i = 0; i < soloChecked.size(); ++i)
        device->channelSolo(channel + i, soloChecked[i]);
}

void groupChannel::presetChange(int ch, int, QString name)
{
    if (ch == channel)
        enableSoloButtons(leadMuted(), isEmptyPreset(name));
}

void groupChannel::setShowMode(bool show)
{
    showMode = show;
    enableSoloButtons(leadMuted(), false);
    if (!show || soloChecked.isEmpty())
        return;
    soloChecked.fill(false);
    showSolo();
    // Whatever a button showed, every way sounds during the show.
    if (device)
        releaseSolo();
}

void groupChannel::standbyHandler(bool standby)
{
    meterStandby = standby ? 1 : 0;
    showMeterStandby();
    soloEnabled = !leadMuted() && !standby && !showMode;
    clearSolo();
    clip = standby ? ClipStandby : ClipGreen;
    applyClipPalette();
}

void groupChannel::onlineStatusChanged(bool online)
{
    standbyHandler(!online);
}

void groupChannel::syncAll(bool sendGain)
{
    if (!device)
        return;
    setChannelName(device->getChannelName(channel));
    // Taken as the program value, the gain is not sent: nothing changed it.
    gainReported = !sendGain;
    const float current = device->getGain(channel);
    gainControlvalueChanged(std::isfinite(current) ? qBound(kMinGain, current, kMaxGain) : gain);
    applyDelay(device->getDelayValue(channel));
    syncDelayPower(device->getDelayPowerState(channel), channel);
    setMuteButton(device->getMuteState(channel));
    setPolarityButton(device->getPolarityReversedState(channel));
    for (int band = 0; band < eqDisplay::kBands; ++band)
        setEqWindow(band);
}
