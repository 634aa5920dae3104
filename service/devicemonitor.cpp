/*
 * Shows the live state of one amplifier, plots a chosen value and downloads log files. The
 * constructor builds one section per output channel and supply from the counts the client gives at
 * that moment, then lets standbyHandler() start or stop the refresh. While running, a timer renews
 * the channel texts and a client signal renews temperatures and lamps. A download starts in
 * on_fileTypeComboBox_activated(), grows in processReceivedFile() and is watched by
 * checkDownloadPatience(). Success and failure alike pass through endTransfer(), which puts the
 * file, the timers and the ticket back to rest.
 */
#include "service/devicemonitor.h"

#include "channel/meter.h"
#include "link/client.h"
#include "link/filedialog.h"
#include "link/firmwareversion.h"
#include "link/prompt.h"
#include "service/plotter.h"
#include "service/logfileinspector.h"
#include "ui_devicemonitor.h"
#include "link/theme.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLocale>
#include <QtCore/QSaveFile>
#include <QtCore/QSignalMapper>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressDialog>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSpacerItem>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTextBrowser>

#include <climits>
#include <cmath>

namespace {

const QString kTextStyle = theme::sheet(QStringLiteral("color: @ice"));
const QString kGreenOn = QStringLiteral(":/images/green-led-on_medium.png");
const QString kGreenOff = QStringLiteral(":/images/green-led-off_medium.png");
const QString kRedOn = QStringLiteral(":/images/red-led-on_medium.png");
const QString kRedOff = QStringLiteral(":/images/red-led-off_medium.png");
const QString kNoImpedance = QStringLiteral("R: \u221e Ohm");

// Below 1.5 ohm and from 20 ohm on there is no load worth showing.
constexpr float kMinImpedance = 1.5f;
constexpr float kMaxImpedance = 20.0f;
// Factor from the client's current reading to the amperes shown; updateUi() and setData() must use
// the same one, or the text and the plot disagree.
constexpr float kCurrentScale = 49.0f;
// Floor for shown and plotted readings. With one decimal it reads 0.0, so a slightly negative
// reading never shows a minus sign.
constexpr float kSmallestValue = 0.01f;

// The values are used as indexes: into the label and text arrays of addChannelSection(), into
// kPlots in setupPlotter(), and as the low half of the plot buttons' code. A new or moved entry
// has to be matched in all of them.
enum PlotType { Voltage, Current, Power, Impedance };

struct LogFile
{
    const char *item;   ///< combo box entry
    const char *remote; ///< path on the amplifier
    const char *word;   ///< in the proposed local name; the gig log has its prefix
};
// The item texts are compared exactly with the entry the combo box passes on, so they must equal
// the entries in the form.
const LogFile kLogFiles[] = {
    {"error.log", "/logs/error.log", "error"},
    {"gig.log", "/logs/gig.log", nullptr},
    {"log archive", "/logs/logs.tar", "logs"},
};

const QString kGigPrefix = QStringLiteral("gig_");
constexpr int kMaxNameInFileName = 40;

QString number(float value)
{
    return QLocale().toString(double(value), 'f', 1);
}

void setLamp(QLabel *lamp, const QString &image)
{
    lamp->setPixmap(QPixmap(image));
}

} // namespace

// A variable, not a constant, that starts at the client's own limit. processReceivedFile() holds
// both the announced size and the sum of the chunks against it.
qint64 deviceMonitor::maxLogDownloadBytes = client::kMaxDownloadBytes;

// Turns the name chosen in the dialog into the one written: "show" with extension "log" becomes
// "show.log", or "gig_show.log" for the gig log. The comparison is exact and looks at the last
// part only, so "show.txt" becomes "show.txt.log" instead of losing its ending.
QString deviceMonitor::logFileTarget(const QString &chosen, const QString &extension, bool gigLog)
{
    const QFileInfo info(chosen);
    QString name = info.fileName();
    const QStringList parts = name.split(QLatin1Char('.'));
    if (parts.size() < 2 || parts.last() != extension)
        name += QLatin1Char('.') + extension;
    if (gigLog)
        name.prepend(kGigPrefix);
    return info.dir().filePath(name);
}

// Builds name, word and day joined by underscores, with the extension of the remote file. The
// result is only a proposal; logFileTarget() still adds the gig prefix after the operator has
// chosen.
QString deviceMonitor::proposedLogName(const QString &item, const QString &deviceName, const QDate &day)
{
    const LogFile *log = nullptr;
    for (const LogFile &file : kLogFiles) {
        if (item == QLatin1String(file.item))
            log = &file;
    }
    if (!log)
        return QString();
    // The amplifier reported the name: only letters, digits, '-' and '_' of
    // it reach a file name (no separator, no dot that would end the gig
    // log's prefix for the viewer).
    QString amp;
    // A run of other characters gives one underscore, and none at the start: "Main  PA/1" becomes
    // "Main_PA_1". Letters of every script pass, not just ASCII ones. The cut to 40 characters
    // comes first, so the result can only be shorter.
    for (const QChar c : deviceName.left(kMaxNameInFileName)) {
        if (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_'))
            amp += c;
        else if (!amp.isEmpty() && !amp.endsWith(QLatin1Char('_')))
            amp += QLatin1Char('_');
    }
    while (amp.endsWith(QLatin1Char('_')))
        amp.chop(1);
    // A name that is empty or made of other characters only leaves nothing, and the file name
    // would begin with an underscore.
    if (amp.isEmpty())
        amp = QStringLiteral("amplifier");
    QStringList words{amp};
    if (log->word)
        words << QLatin1String(log->word);
    words << day.toString(QStringLiteral("yyyy-MM-dd"));
    const QString remote = QLatin1String(log->remote);
    // Everything after the first dot of the remote path: "/logs/logs.tar" gives "tar". This relies
    // on the folder names having no dot.
    return words.join(QLatin1Char('_')) + QLatin1Char('.') + remote.section(QLatin1Char('.'), 1);
}

int deviceMonitor::frontFirmwareVersion(const QString &text)
{
    return firmwareversion::textHundredths(text, firmwareversion::kDeviceMonitor);
}

// Builds in a fixed order: sections before the titles are written, and labels and timers before
// standbyHandler() uses them. The client must already know its channel and supply counts, as
// sections are added only here.
deviceMonitor::deviceMonitor(QWidget *parent, client *device)
    : QFrame(parent)
    , form(new Ui::deviceMonitor)
    , device(device)
{
    // Also connects on_fileTypeComboBox_activated() and on_inspectLogButton_clicked() by their
    // names. Renaming either slot, or its widget in the form, cuts the connection without a
    // compile error.
    form->setupUi(this);
    setFrameStyle(QFrame::WinPanel | QFrame::Raised);

    // A dialog, not a plain window: it stays above the main window (transient
    // for it) however the operator clicks, for the whole download.
    progressDialog = new QProgressDialog(this, Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    progressDialog->setMinimum(0);
    // No cancel button: a running download ends by completing, by failing, by the unit going
    // offline or by the patience check.
    progressDialog->setCancelButton(nullptr);
    // At its maximum it stays hidden until a download shows it.
    progressDialog->setValue(progressDialog->maximum());
    // Single shot: checkDownloadPatience() starts it again itself with the time that is left.
    downloadIdleTimer = new QTimer(this);
    downloadIdleTimer->setSingleShot(true);
    connect(downloadIdleTimer, &QTimer::timeout, this, &deviceMonitor::checkDownloadPatience);
    progressTimer = new QTimer(this);
    progressTimer->setSingleShot(true);
    // Gathers the chunks that arrive within one interval into a single repaint of the progress
    // bar.
    progressTimer->setInterval(kProgressMs);
    connect(progressTimer, &QTimer::timeout, this, &deviceMonitor::setDownloadProgress);

    connect(form->closeButton, &QPushButton::clicked, this, &deviceMonitor::closeMonitor);
    connect(device, &client::updateOplog, this, &deviceMonitor::updateOplog);
    connect(device, &client::standbyChanged, this, &deviceMonitor::standbyHandler);
    connect(device, &client::onlineStatusChange, this, &deviceMonitor::onlineStatusChanged);
    connect(device, &client::firmwareVersionsRead, this, &deviceMonitor::setFirmwareInfo);
    connect(form->monTabWidget, &QTabWidget::tabBarClicked, this, &deviceMonitor::tabBarClicked);
    connect(this, &deviceMonitor::clearAmpError, device, &client::resetAmpErrorState);

    // The count comes from the device. Bounded like this, a channel number stays below
    // kMaxSections, the limit setData() checks before it indexes channelPower.
    numChannels = qBound(0, device->getNumChannelOutputs(), int(kMaxSections));
    form->monTabWidget->setStyleSheet(theme::sheet(QStringLiteral("QTabWidget::pane {border-top: 2px solid @ice;}")));

    logViewer = new logFileInspector(this);
    plotWindow = new plotter(this);
    plotMapper = new QSignalMapper(this);
    connect(plotMapper, &QSignalMapper::mappedInt, this, &deviceMonitor::setupPlotter);
    plotChannel = 0;
    plotType = 0;

    channelRow = new QHBoxLayout;
    supplyRow = new QHBoxLayout;
    for (int ch = 0; ch < numChannels; ++ch)
        addChannelSection(ch);
    const int numSmps = qBound(0, device->getNumSmps(), int(kMaxSections));
    for (int i = 0; i < numSmps; ++i)
        addSupplySection(i);

    // Writes the channel titles too, so it has to follow the loop that creates them.
    updateDeviceInfo();
    form->deviceNameLabel->setAlignment(Qt::AlignCenter);

    QGridLayout *grid = form->dataTabgridLayout;
    grid->addItem(new QSpacerItem(5, 5), 1, 0);
    grid->addLayout(channelRow, 2, 0, 1, 2);
    grid->addItem(new QSpacerItem(5, 5), 3, 0);
    grid->addLayout(supplyRow, 4, 0, 1, 2);
    grid->addItem(new QSpacerItem(5, 5), 5, 0);
    fanLabel = makeLabel(QStringLiteral("fan speed: 0"));
    fanLabel->setObjectName(QStringLiteral("fanLabel"));
    mainsLabel = makeLabel(QStringLiteral("mains: 0 Volt"));
    mainsLabel->setObjectName(QStringLiteral("mainsLabel"));
    grid->addWidget(fanLabel, 6, 0);
    grid->addWidget(mainsLabel, 6, 1);

    // Only prepared here; standbyHandler() starts it when the amplifier is running.
    updateTimer = new QTimer(this);
    updateTimer->setInterval(kRefreshMs);
    connect(updateTimer, &QTimer::timeout, this, &deviceMonitor::updateUi);
    plotTimer = new QTimer(this);
    plotTimer->setInterval(kPlotSampleMs);
    connect(plotTimer, &QTimer::timeout, this, &deviceMonitor::setData);

    // A monitor opened before the model check keeps the factor it reads now.
    voltageScale = device->getVoltageConvertFactor();

    // Called directly because standbyChanged reports changes only: the state at opening has to be
    // fetched. It touches the sections, fanLabel and updateTimer, so all of them must exist by
    // now.
    standbyHandler(device->isInStandby());
    updateOplog();
    lastFolder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

deviceMonitor::~deviceMonitor()
{
    plotWindow->deleteLater();
    if (logViewer)
        logViewer->deleteLater();
    // The form object is no QObject and has no parent, so it is deleted by hand; the widgets it
    // created belong to this frame and go with it.
    delete form;
}

QLabel *deviceMonitor::makeLabel(const QString &text)
{
    auto *label = new QLabel(text, this);
    label->setStyleSheet(kTextStyle);
    return label;
}

Meter *deviceMonitor::makeTemperatureMeter()
{
    auto *meter = new Meter(this);
    meter->setFixedSize(60, 14);
    meter->setMinimum(10);
    meter->setMaximum(100);
    meter->setHorizontal(true);
    meter->setStandby(false);

    QLinearGradient background;
    background.setColorAt(1.0, Qt::black);
    meter->setBackgroundGradient(background);

    // In bounding mode the coordinates run from 0 to 1 across the painted shape, so the colour
    // stops are fractions of its width and need no change when the meter's size does.
    QLinearGradient level(0, 0, 1, 0);
    level.setCoordinateMode(QGradient::ObjectBoundingMode);
    level.setColorAt(0.2, QColor(0, 0, 128));
    level.setColorAt(0.3, QColor(0, 32, 170));
    level.setColorAt(0.4, QColor(0, 170, 255));
    level.setColorAt(0.5, QColor(67, 255, 179));
    level.setColorAt(0.6, QColor(188, 254, 56));
    level.setColorAt(0.7, QColor(254, 181, 0));
    level.setColorAt(0.8, QColor(255, 47, 0));
    level.setColorAt(1.0, QColor(135, 0, 0));
    meter->setLevelGradient(level);
    meter->setLevel(0);
    return meter;
}

// Has to be called with rising channel numbers from 0: the section is appended, and its index in
// channels later serves as the channel number for the client.
void deviceMonitor::addChannelSection(int ch)
{
    auto *grid = new QGridLayout;
    grid->setSpacing(3);
    ChannelSection section;
    section.title = makeLabel(QString());
    grid->addWidget(section.title, 0, 0, 1, 2, Qt::AlignLeft);
    auto *separator = new QWidget(this);
    separator->setFixedHeight(1);
    separator->setStyleSheet(theme::sheet(QStringLiteral("background-color: @ice")));
    grid->addWidget(separator, 1, 0, 1, 2);

    // Addresses of the section's label pointers, in the order of PlotType, so that the loop can
    // fill each field by its type number.
    QLabel **values[] = {&section.voltage, &section.current, &section.power, &section.impedance};
    const QString firstTexts[] = {QStringLiteral("V: 0 Volt"), QStringLiteral("I: 0 Amp"),
                                  QStringLiteral("P: 0 Watt"), kNoImpedance};
    for (int type = 0; type < 4; ++type) {
        QLabel *label = makeLabel(firstTexts[type]);
        // A fixed width keeps the columns from shifting as the digits change.
        label->setFixedWidth(85);
        label->setObjectName(QStringLiteral("value_%1_%2").arg(ch).arg(type));
        *values[type] = label;
        grid->addWidget(label, 2 + type, 0);
        auto *button = new QPushButton(tr("plot"), this);
        button->setObjectName(QStringLiteral("plot_%1_%2").arg(ch).arg(type));
        grid->addWidget(button, 2 + type, 1, Qt::AlignCenter);
        connect(button, &QPushButton::clicked, plotMapper, qOverload<>(&QSignalMapper::map));
        // Channel in the upper 16 bits, type in the lower: the power button of the third channel
        // gets (2 << 16) | 2 = 131074. setupPlotter() takes it apart again.
        plotMapper->setMapping(button, (ch << 16) | type);
    }
    QLabel *temp = makeLabel(QStringLiteral("temp"));
    grid->addWidget(temp, 6, 0, Qt::AlignRight);
    section.temperature = makeTemperatureMeter();
    grid->addWidget(section.temperature, 6, 1, Qt::AlignLeft);

    channelRow->addLayout(grid);
    channels.append(section);
}

// Like the channels, supplies are appended in order: the index in the list is the number given to
// getSmpsTemp() and its siblings, while the title counts from 1.
void deviceMonitor::addSupplySection(int smps)
{
    auto *grid = new QGridLayout;
    grid->setSpacing(3);
    grid->addWidget(makeLabel(QStringLiteral("smps %1").arg(smps + 1)), 0, 0, 1, 6);
    auto *separator = new QWidget(this);
    separator->setFixedHeight(1);
    separator->setStyleSheet(theme::sheet(QStringLiteral("background-color: @ice")));
    grid->addWidget(separator, 1, 0, 1, 6);

    SupplySection section;
    grid->addWidget(makeLabel(QStringLiteral("temp")), 2, 0, Qt::AlignRight);
    section.temperature = makeTemperatureMeter();
    grid->addWidget(section.temperature, 2, 1, Qt::AlignLeft);
    grid->addWidget(makeLabel(QStringLiteral("power")), 2, 2, Qt::AlignRight);
    section.powerLamp = new QLabel(this);
    section.powerLamp->setObjectName(QStringLiteral("powerLamp_%1").arg(smps));
    setLamp(section.powerLamp, kGreenOff);
    grid->addWidget(section.powerLamp, 2, 3, Qt::AlignLeft);
    grid->addWidget(makeLabel(QStringLiteral("failure")), 2, 4, Qt::AlignRight);
    section.failureLamp = new QLabel(this);
    section.failureLamp->setObjectName(QStringLiteral("failureLamp_%1").arg(smps));
    setLamp(section.failureLamp, kRedOff);
    grid->addWidget(section.failureLamp, 2, 5, Qt::AlignLeft);

    supplyRow->addLayout(grid);
    supplies.append(section);
}

// Takes the state as a parameter, so that onlineStatusChanged() shows the very value its signal
// carried.
void deviceMonitor::writeHeader(bool online)
{
    if (!device)
        return;
    // The fourth part of a dotted address, so an address that ends in .17 is shown as "17".
    const QString key = device->getIpAdd().section(QLatin1Char('.'), 3, 3);
    form->deviceNameLabel->setText(key + QLatin1Char(' ') + device->getVarnolithName() + QLatin1Char(' ')
                                   + (online ? QStringLiteral("[online]") : QStringLiteral("[offline]")));
}

void deviceMonitor::updateDeviceInfo()
{
    if (!device)
        return;
    writeHeader(device->isOnline());
    // Both texts go in through one arg() call, so a "%1" inside a channel's name is left as it is.
    for (int ch = 0; ch < channels.size(); ++ch)
        channels[ch].title->setText(
            QStringLiteral("ch%1 \"%2\"").arg(QString::number(ch + 1), device->getChannelName(ch)));
}

// Runs on updateTimer, which is stopped in standby, so it does not overwrite the zero texts
// written there.
void deviceMonitor::updateUi()
{
    if (!device)
        return;
    for (int ch = 0; ch < channels.size(); ++ch) {
        const ChannelSection &s = channels.at(ch);
        const float volts = device->getChannelOutputMeterMean(ch) * voltageScale;
        s.voltage->setText(QStringLiteral("V: ") + number(qMax(volts, kSmallestValue)) + QStringLiteral(" Volt"));
        const float ohms = device->getChannelImpedanceMean(ch);
        // Written as a negated range so that a reading that is not a number also counts as no
        // load; comparisons with it are false. Both limits themselves, 1.5 and 20, are outside the
        // range as well.
        if (!(ohms > kMinImpedance && ohms < kMaxImpedance)) {
            s.current->setText(QStringLiteral("I: ") + number(0) + QStringLiteral(" Amp"));
            s.power->setText(QStringLiteral("P: ") + number(0) + QStringLiteral(" Watt"));
            s.impedance->setText(kNoImpedance);
            continue;
        }
        const float amps = device->getChannelCurrentMean(ch) * kCurrentScale;
        s.current->setText(QStringLiteral("I: ") + number(qMax(amps, kSmallestValue)) + QStringLiteral(" Amp"));
        s.impedance->setText(QStringLiteral("R: ") + number(ohms) + QStringLiteral(" Ohm"));
        // Power from the mean voltage and the momentary impedance: 20 volts into 8 ohms give 50
        // watts. The check above covered the mean impedance, not this reading, so the floor keeps
        // a zero from becoming a divisor. The value is stored because setData() plots it.
        channelPower[ch] = volts * volts / qMax(device->getChannelImpedance(ch), 0.0001f);
        s.power->setText(QStringLiteral("P: ") + number(qMax(channelPower[ch], kSmallestValue)) + QStringLiteral(" Watt"));
    }
    fanLabel->setText(QStringLiteral("fan speed: %1").arg(device->getFanSpeed(0)));
    // The amplifier reports half the voltage; doubled in 64 bits, any report fits.
    mainsLabel->setText(QStringLiteral("mains: %1 Volt").arg(2 * qint64(device->getMainsVoltage())));
}

// Runs on the client's ampDataUpdate, connected only outside standby, and so at the pace of the
// client's data rather than that of updateTimer.
void deviceMonitor::updateAmpData()
{
    if (!device)
        return;
    for (int ch = 0; ch < channels.size(); ++ch)
        channels.at(ch).temperature->setLevel(device->getChannelTemp(ch));
    for (int i = 0; i < supplies.size(); ++i) {
        const SupplySection &s = supplies.at(i);
        s.temperature->setLevel(device->getSmpsTemp(i));
        // A supply with power clears its failure lamp, even if a fault was shown before.
        if (device->getSmpsPower(i)) {
            setLamp(s.powerLamp, kGreenOn);
            setLamp(s.failureLamp, kRedOff);
        } else {
            setLamp(s.powerLamp, kGreenOff);
            // A supply that is off without fault bits keeps the lamp it had.
            if (device->getSmpsStatus(i) > 0)
                setLamp(s.failureLamp, kRedOn);
        }
    }
}

void deviceMonitor::showStandbyTexts(const ChannelSection &section)
{
    section.voltage->setText(QStringLiteral("V: 0 Volt"));
    section.current->setText(QStringLiteral("I: 0 Amp"));
    section.power->setText(QStringLiteral("P: 0 Watt"));
    section.impedance->setText(kNoImpedance);
}

// The one place that switches between running and standby. It may be called repeatedly with the
// same value, and going offline uses it too, with true.
void deviceMonitor::standbyHandler(bool standby)
{
    for (const SupplySection &s : qAsConst(supplies)) {
        s.temperature->setStandby(standby);
        if (standby) {
            setLamp(s.powerLamp, kGreenOff);
            setLamp(s.failureLamp, kRedOff);
        } else {
            // Shown at once, ahead of any data; the next updateAmpData() puts out the lamp of a
            // supply that has no power.
            setLamp(s.powerLamp, kGreenOn);
        }
    }
    for (const ChannelSection &s : qAsConst(channels))
        s.temperature->setStandby(standby);

    if (!standby) {
        updateTimer->start(kRefreshMs);
        // The stored handle keeps a second call from connecting again, which would run
        // updateAmpData() twice for each signal.
        if (!ampDataConnection && device)
            ampDataConnection = connect(device, &client::ampDataUpdate, this, &deviceMonitor::updateAmpData);
        return;
    }
    fanLabel->setText(QStringLiteral("fan speed: 0"));
    for (int ch = 0; ch < channels.size(); ++ch) {
        // The power plot reads this array, and updateUi() no longer renews it in standby, so an
        // old value would stay on the plot.
        channelPower[ch] = 0;
        showStandbyTexts(channels.at(ch));
    }
    updateTimer->stop();
    disconnect(ampDataConnection);
    // An empty handle is what the test above takes for "not connected"; disconnecting an empty one
    // again does no harm.
    ampDataConnection = {};
}

// Going offline ends a running download first, as no more chunks can be expected, and then shows
// the unit as in standby. Coming online rewrites the header only; the refresh starts with the next
// standbyHandler(false).
void deviceMonitor::onlineStatusChanged(bool online)
{
    writeHeader(online);
    if (online)
        return;
    abandonDownload(tr("download interrupted"));
    standbyHandler(true);
}

// Replaces the whole text each time, so the log always matches the client's list, including lines
// that have been dropped from it.
void deviceMonitor::updateOplog()
{
    if (!device)
        return;
    QString text;
    const QVector<QString> lines = device->getStatusMessages();
    for (const QString &line : lines)
        text += line + QLatin1Char('\n');
    // Plain text: a line may carry a name the amplifier reported.
    form->textBrowser->setPlainText(text);
    // Setting the text puts the view back to the top; the newest line is at the bottom.
    form->textBrowser->verticalScrollBar()->setValue(form->textBrowser->verticalScrollBar()->maximum());
    form->textBrowser->moveCursor(QTextCursor::End);
}

void deviceMonitor::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    // A new width wraps the lines differently and changes the scroll range, so the end has to be
    // sought again.
    form->textBrowser->verticalScrollBar()->setValue(form->textBrowser->verticalScrollBar()->maximum());
}

void deviceMonitor::setFirmwareInfo()
{
    if (!device)
        return;
    form->dspFwVlabel->setText(device->getDspFw());
    form->frontFwVlabel->setText(device->getFrontFw());
    form->mainCntrFwVlabel->setText(device->getMainCntrFw());
    form->presetFwVlabel->setText(device->getPresetFw());
}

void deviceMonitor::tabBarClicked(int index)
{
    // The numbers are tab positions in the form: opening tab 1 resets the amplifier's error state,
    // tab 2 reads the versions afresh. Moving tabs in the form moves these actions. A click beside
    // the tabs comes as -1 and does nothing.
    if (index == 1)
        emit clearAmpError();
    else if (index == 2)
        setFirmwareInfo();
}

// Does not hide anything itself: it emits the device's match index and leaves the hiding to the
// receiver of the signal.
void deviceMonitor::closeMonitor()
{
    if (device)
        emit hideMdiWindow(device->getMatchIndex());
}

void deviceMonitor::mousePressEvent(QMouseEvent *event)
{
    // The position is relative to this frame, which moves along with its parent. Pressed at 10,10
    // and now at 15,12, the parent moves 5 right and 2 down, and the pointer is over 10,10 again;
    // the press point therefore stays valid for the whole drag.
    if (event->button() != Qt::RightButton)
        pressPos = event->localPos().toPoint();
    QFrame::mousePressEvent(event);
}

void deviceMonitor::mouseMoveEvent(QMouseEvent *event)
{
    // Only a drag with a button other than the right one moves the window.
    if (parentWidget() && (event->buttons() & ~Qt::RightButton))
        parentWidget()->move(parentWidget()->pos() + event->localPos().toPoint() - pressPos);
    QFrame::mouseMoveEvent(event);
}

// ---- live plot ----

void deviceMonitor::setupPlotter(int code)
{
    // Undoes the packing of addChannelSection(): 131074 gives type 2 and channel 2, the power of
    // the third channel.
    plotType = code & 0xffff;
    plotChannel = code >> 16;
    // Rows in the order of PlotType; the type is the index.
    static const struct
    {
        const char *unit;
        const char *quantity;
    } kPlots[] = {{"Volt", " output Voltage"}, {"Ampere", " output Current"},
                  {"Watt", " output Power"}, {"Ohm", " output Impedance"}};
    if (plotType >= Voltage && plotType <= Impedance && device) {
        plotWindow->setVarType(QLatin1String(kPlots[plotType].unit));
        // One pass: a "%3" in the device's name stays as it is.
        plotWindow->setWindowTitle(QStringLiteral("\"%1\" ch%2%3")
                                       .arg(device->getVarnolithName(), QString::number(plotChannel + 1),
                                            QLatin1String(kPlots[plotType].quantity)));
    }
    // Hidden and shown again, so that it comes to the front.
    plotWindow->hide();
    plotWindow->show();
    // Starting a running timer only restarts its interval, so choosing another value while the
    // plot is open is fine.
    plotTimer->start(kPlotSampleMs);
}

void deviceMonitor::setData()
{
    float value = 0;
    const int ch = plotChannel;
    // The value stays 0 when the client is gone or the channel is out of range; the bound also
    // guards the access to channelPower below.
    if (device && ch >= 0 && ch < kMaxSections) {
        switch (plotType) {
        case Voltage: value = qMax(device->getChannelOutputMeterMean(ch) * voltageScale, kSmallestValue); break;
        case Current: value = qMax(device->getChannelCurrentMean(ch) * kCurrentScale, kSmallestValue); break;
        case Power: value = qMax(channelPower[ch], kSmallestValue); break;
        // Plotted as reported: the no-load limits that updateUi() applies to the text do not apply
        // here.
        case Impedance: value = qMax(device->getChannelImpedanceMean(ch), kSmallestValue); break;
        default: break;
        }
    }
    plotWindow->plot(value);
    // The timer ends itself at the first sample after the plot window was closed; setupPlotter()
    // starts it again.
    if (!plotWindow->isVisible())
        plotTimer->stop();
}

// ---- log download ----

void deviceMonitor::message(const QString &text, bool warning)
{
    prompt::Request r;
    r.parent = this;
    r.icon = warning ? QMessageBox::Warning : QMessageBox::Information;
    r.title = QStringLiteral("Varnolith");
    r.text = text;
    prompt::ask(r);
}

void deviceMonitor::on_fileTypeComboBox_activated(QString arg1)
{
    // One file, one ticket and one progress dialog are kept, so a second request has to be turned
    // away before any of them is touched.
    if (downloadRunning) {
        message(tr("download in progress.."));
        return;
    }
    if (!device || !device->isOnline()) {
        message(tr("unit is offline.."));
        return;
    }
    // Right after connecting the amplifier has not reported it yet (the
    // client starts with, and a front controller not yet up reports, 0.0).
    if (device->getFrontFw() == QLatin1String("v 0.0")) {
        message(tr("The device's front firmware version is not known yet.\n\n"
                   "Try again in a moment."));
        return;
    }
    if (frontFirmwareVersion(device->getFrontFw()) < kLogDownloadFirmware) {
        message(tr("Device front firmware does not support this feature!\n\n"
                   "Feature is supported as of front firmware 1.31"));
        return;
    }
    QString remotePath;
    for (const LogFile &file : kLogFiles) {
        if (arg1 == QLatin1String(file.item))
            remotePath = QLatin1String(file.remote);
    }
    // An entry that names no log ends here, before a dialog opens.
    if (remotePath.isEmpty())
        return;

    const QString extension = remotePath.section(QLatin1Char('.'), 1);
    const QString filter = tr("%1 (*.%2);;All Files (*)").arg(arg1, extension);
    const bool gigLog = arg1 == QLatin1String("gig.log");
    filedialog::Request request;
    request.parent = this;
    request.caption = tr("store file");
    request.directory = lastFolder;
    request.filter = filter;
    request.proposedName = proposedLogName(arg1, device->getVarnolithName(), QDate::currentDate());
    // The viewer knows a gig log by its prefix: the dialog says it is added.
    if (gigLog)
        request.nameLabel = tr("File name (stored with %1 in front):").arg(kGigPrefix);
    // The monitor asks itself once the final name is known.
    request.confirmOverwrite = false;
    const QString chosen = filedialog::saveFileName(request);
    if (chosen.isEmpty())
        return;
    // The final name first: the question below must be about the file that
    // will really be replaced.
    const QString target = logFileTarget(chosen, extension, gigLog);
    // Remembered as soon as a name is chosen, even if the operator then declines to replace the
    // file.
    lastFolder = QFileInfo(target).absolutePath();
    if (!filedialog::confirmReplace(this, target))
        return;

    // QSaveFile writes to a temporary file and puts it in place of the target on commit(), so an
    // existing log stays whole until the new one is complete.
    downloadFile = std::make_unique<QSaveFile>(target);
    if (!downloadFile->open(QIODevice::WriteOnly)) {
        // Read before the reset, which destroys the object that holds the text.
        const QString error = downloadFile->errorString();
        downloadFile.reset();
        prompt::Request r;
        r.parent = this;
        r.icon = QMessageBox::Information;
        r.title = tr("Unable to open file");
        r.text = error;
        prompt::ask(r);
        return;
    }

    // Minimum and maximum both 0 show a busy bar, as the size is unknown until the first chunk;
    // processReceivedFile() then sets the real maximum.
    progressDialog->setMaximum(0);
    progressDialog->setLabelText(tr("downloading to file: %1").arg(target));
    // The dialog is a top-level window and is moved in screen coordinates: centred over the
    // monitor, an eighth of its height down.
    const QPoint corner = mapToGlobal(QPoint(0, 0));
    progressDialog->move(corner + QPoint(width() / 2 - progressDialog->width() / 2, height() / 8));
    progressDialog->show();

    downloadRunning = true;
    bytesReceived = 0;
    // The monitor cannot be closed by its button during a download; endTransfer() enables the
    // button again.
    form->closeButton->setEnabled(false);
    downloadIdleTimer->start(downloadIdleTimeoutMs);
    // The unique connection keeps a chunk from being delivered, and written, twice.
    connect(device, &client::fileReceived, this, &deviceMonitor::processReceivedFile, Qt::UniqueConnection);
    connect(device, &client::fileDownloadFailed, this, &deviceMonitor::processFailedFile, Qt::UniqueConnection);
    // Asked as this monitor's own: another receiver's download on the same
    // amplifier (the preset library's) never reaches this file.
    downloadTarget = target;
    downloadTicket = device->downLoadFileFor(this, remotePath);
    const QString ahead = device->downloadHeldBackBy(downloadTicket);
    const client::RenewalWait renewal = device->downloadWaitsForRenewal(downloadTicket);
    // Notes that the label speaks of waiting, so that the first chunk puts the plain download text
    // back.
    downloadWaiting = !ahead.isEmpty() || renewal != client::RenewalWait::None;
    if (!ahead.isEmpty())
        progressDialog->setLabelText(tr("waits for %1 to end, then downloads to file: %2").arg(aheadText(ahead), target));
    else if (renewal == client::RenewalWait::Upload)
        progressDialog->setLabelText(
            tr("waits for the connection to be made anew after an upload, then downloads to file: %1").arg(target));
    else if (renewal == client::RenewalWait::FirmwareUpdate)
        progressDialog->setLabelText(
            tr("waits for the connection to be made anew after a firmware update, then downloads to file: %1")
                .arg(target));
}

QString deviceMonitor::aheadText(const QString &ahead)
{
    if (ahead == QLatin1String("/presets/"))
        return tr("the preset library download");
    return tr("the download of %1").arg(ahead);
}

// Compares the ticket of the delivery in progress with the one stored. 0 means no download, and
// testing it first keeps two zeros from counting as a match.
bool deviceMonitor::isOwnDownload() const
{
    return downloadTicket && device && device->downloadDelivered() == downloadTicket;
}

void deviceMonitor::checkDownloadPatience()
{
    if (!downloadRunning)
        return;
    const qint64 silence = device ? device->downloadSilenceMs(downloadTicket) : -1;
    // The timer may have run its time although chunks came in between. With a patience of 10000 ms
    // and the last progress 4000 ms ago, it runs for the remaining 6000 ms. A negative answer,
    // also used when the client is gone, counts as run out.
    if (silence >= 0 && silence < downloadIdleTimeoutMs) {
        downloadIdleTimer->start(int(downloadIdleTimeoutMs - silence));
        return;
    }
    // Nothing came because the request still waits behind another download,
    // or waited for the connection made anew after a transfer (a wait that
    // ended a moment ago spent the patience all the same): say so, or the
    // operator just tries again.
    const QString ahead = device ? device->downloadHeldBackBy(downloadTicket) : QString();
    // The reasons must be fetched before abandonDownload(), because endTransfer() drops the ticket
    // they are asked by.
    client::RenewalWait renewal = device ? device->downloadWaitsForRenewal(downloadTicket) : client::RenewalWait::None;
    if (renewal == client::RenewalWait::None && device)
        renewal = device->downloadWaitedForRenewal(downloadTicket);
    // Dividing by 1000.0 keeps fractions: 2500 ms reads "2.5".
    const QString seconds = QString::number(downloadIdleTimeoutMs / 1000.0);
    if (!ahead.isEmpty())
        abandonDownload(tr("download interrupted: it waited for %1 to end; gave up after %2 s").arg(aheadText(ahead), seconds));
    else if (renewal == client::RenewalWait::Upload)
        abandonDownload(tr("download interrupted: it waited for the connection to be made anew after an upload; "
                           "gave up after %1 s")
                            .arg(seconds));
    else if (renewal == client::RenewalWait::FirmwareUpdate)
        abandonDownload(tr("download interrupted: it waited for the connection to be made anew after a firmware "
                           "update; gave up after %1 s")
                            .arg(seconds));
    else
        abandonDownload(tr("download interrupted"));
}

// Gets the chunk and the announced size of the whole file with every call. A size below 1 says the
// device has no such file. The checks come before the write, so a refused chunk leaves no trace in
// the file or the byte count.
void deviceMonitor::processReceivedFile(QString, QByteArray data, int size)
{
    if (!downloadRunning || !downloadFile || !isOwnDownload())
        return;
    if (qint64(size) > maxLogDownloadBytes || bytesReceived + data.size() > maxLogDownloadBytes) {
        abandonDownload(tr("download interrupted"));
        return;
    }
    // Never more than the file's size: a chunk past it is not this file's.
    if (size >= 1 && bytesReceived + data.size() > size) {
        // With 1000 bytes announced and 900 received, a chunk of 200 ends the download.
        abandonDownload(tr("download failed: %1").arg(tr("more than the %1 bytes announced").arg(size)));
        return;
    }
    // No timer is restarted for a chunk: the patience check asks the client
    // how long the download has gone without progress.
    if (downloadWaiting) {
        downloadWaiting = false;
        progressDialog->setLabelText(tr("downloading to file: %1").arg(downloadTarget));
    }
    // Only the first chunk with a size changes the busy bar into a measured one.
    if (progressDialog->maximum() == 0 && size >= 1)
        progressDialog->setMaximum(size);

    // A short count and the -1 of an error are both unequal to the chunk's size, so a full disk is
    // caught here.
    if (size >= 1 && !data.isEmpty() && downloadFile->write(data) != data.size()) {
        abandonDownload(tr("download failed: %1").arg(downloadFile->errorString()));
        return;
    }
    bytesReceived += data.size();
    if (size >= 1 && bytesReceived < size) {
        // At most ten times a second, however small the chunks.
        if (!progressTimer->isActive())
            progressTimer->start();
        return;
    }
    progressTimer->stop();
    // One last update for the bytes the stopped timer had not shown yet. It comes before the
    // closing message, which waits 10 ms, and can still read bytesReceived because endTransfer()
    // leaves that as it is.
    QTimer::singleShot(1, this, &deviceMonitor::setDownloadProgress);

    if (size < 1) {
        endTransfer(); // nothing is committed: no local file is left
        QTimer::singleShot(10, this, &deviceMonitor::downloadFailed);
        return;
    }
    const bool stored = downloadFile->commit();
    // The reason must be copied here, as endTransfer() destroys the file object.
    const QString error = downloadFile->errorString();
    endTransfer();
    if (!stored) {
        progressDialog->close();
        // Messages are sent through a timer, so that this slot has returned to the client before a
        // dialog opens.
        QTimer::singleShot(10, this, [this, error] { message(tr("download failed: %1").arg(error), true); });
        return;
    }
    QTimer::singleShot(10, this, &deviceMonitor::downloadSuccessful);
}

// The signal also reports failures of other receivers' downloads; the ticket check keeps those
// from ending this one.
void deviceMonitor::processFailedFile(QString, QString reason)
{
    if (!isOwnDownload())
        return;
    abandonDownload(tr("download failed: %1").arg(reason));
}

// Common end of a stored, a failed and an abandoned download. The progress dialog is left to the
// caller, which closes it at once or after its message.
void deviceMonitor::endTransfer()
{
    downloadFile.reset();
    downloadRunning = false;
    downloadIdleTimer->stop();
    progressTimer->stop();
    form->closeButton->setEnabled(true);
    if (device) {
        disconnect(device, &client::fileReceived, this, &deviceMonitor::processReceivedFile);
        disconnect(device, &client::fileDownloadFailed, this, &deviceMonitor::processFailedFile);
        // Given up here, the rest of its answer is counted off, or it leaves
        // the line; a download that has ended is no longer known.
        device->dropDownload(downloadTicket);
    }
    // Cleared only after dropDownload() has used it; from here on isOwnDownload() is false and
    // late chunks are ignored.
    downloadTicket = 0;
    downloadWaiting = false;
}

// Does nothing when no download runs, so onlineStatusChanged() can call it without asking. The
// reason is copied into the timer's function, which runs after the caller's text is gone, and not
// at all if the monitor is destroyed first.
void deviceMonitor::abandonDownload(const QString &reason)
{
    if (!downloadRunning)
        return;
    // Without commit() the partial file is discarded.
    endTransfer();
    progressDialog->close();
    QTimer::singleShot(10, this, [this, reason] { message(reason, true); });
}

void deviceMonitor::setDownloadProgress()
{
    // The count has 64 bits but the dialog takes an int: 3000000000 would turn negative and is
    // held at INT_MAX.
    progressDialog->setValue(int(qMin<qint64>(bytesReceived, INT_MAX)));
}

void deviceMonitor::downloadSuccessful()
{
    message(tr("File download complete"));
    progressDialog->close();
}

// Reached when the announced size was below 1; endTransfer() has discarded the empty file by then,
// so an existing target is untouched.
void deviceMonitor::downloadFailed()
{
    message(tr("File does not exist on device!"), true);
    progressDialog->close();
}

void deviceMonitor::on_inspectLogButton_clicked()
{
    // A viewer that is already open is left as it is, with whatever it shows.
    if (logViewer && !logViewer->isVisible())
        logViewer->show();
}
