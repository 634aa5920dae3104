/*
 * Builds and tears down the client object, fills its cache with defaults and keeps its operation
 * log. The constructor wires the socket, its own signals and the timers, loads the empty preset
 * from disk, then calls resetLocalParams(), which copies that preset into each channel and writes
 * the first log line. Later lines go through addStatusMessage(), which shares statusMessageCount
 * with the reset as its insertion point. No connection is opened here.
 */
#include "link/client.h"

#include <QtCore/QDataStream>
#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QLocale>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <QtNetwork/QTcpSocket>

namespace {
// Default frequency of each user EQ band of a channel, in Hz.
constexpr float kBandFrequencies[client::kBands] = {120, 300, 440, 1250, 3400, 10000};

// The text follows the default locale's long format, so its shape varies between machines and it
// should not be parsed.
QString timeStamp()
{
    return QDateTime::currentDateTime().toString(QLocale().dateTimeFormat(QLocale::LongFormat));
}
} // namespace

client::client(QWidget *parent)
    : QWidget(parent)
{
    // Only an object: as a child of the main window it would otherwise be
    // shown together with it.
    setVisible(false);

    blockSize = 0;

    // Has no parent, so the destructor deletes it by hand; the timers below are children and go
    // with the client.
    socket = new QTcpSocket();
    connect(socket, &QTcpSocket::connected, this, &client::sendIdentifyCommand);
    connect(socket, &QAbstractSocket::stateChanged, this, &client::connectionStateChange);
    connect(socket, &QIODevice::readyRead, this, &client::dataReceived);

    // The client's own processing runs before any view on the same signal.
    connect(this, &client::ampStatusUpdate, this, &client::processAmpStatus);
    connect(this, &client::i2cBusError, this, &client::processI2cBusError);
    connect(this, &client::standbyChanged, this, &client::standbyHandler);
    // Slots run in the order they were connected, so when the line state changes, standby is
    // handled before the downloads.
    connect(this, &client::onlineStatusChange, this, &client::standbyHandler);
    connect(this, &client::onlineStatusChange, this, &client::downloadConnectionChanged);
    connect(this, &client::dspDataUpdate, this, &client::processDspMeterData);

    pingTimer = new QTimer(this);
    connect(pingTimer, &QTimer::timeout, this, &client::pingConnection);
    reconnectTimer = new QTimer(this);
    reconnectTimer->setInterval(reconnectIntervalMs);
    connect(reconnectTimer, &QTimer::timeout, this, &client::checkConnection);
    disconnectTimer = new QTimer(this);
    connect(disconnectTimer, &QTimer::timeout, this, &client::watchdogExpired);
    renewalTimer = new QTimer(this);
    renewalTimer->setSingleShot(true);
    connect(renewalTimer, &QTimer::timeout, this, &client::renewalTimedOut);
    firmwareRetryTimer = new QTimer(this);
    firmwareRetryTimer->setInterval(firmwareRetryDelayMs);
    firmwareRetryTimer->setSingleShot(true);
    connect(firmwareRetryTimer, &QTimer::timeout, this, &client::getFirmwareVersions);
    saveTimer = new QTimer(this);
    saveTimer->setInterval(settingsDelayMs);
    saveTimer->setSingleShot(true);

    // resetLocalParams() does not touch the values from here on, so a later reset keeps the line
    // state and the firmware texts.
    remoteStandby = true;
    remoteOutputMode = 0;
    online = offline = hostLineState = discovered = blinkState = false;
    blinkCount = 0;
    forceSync = syncing = false;
    syncMode = 0;
    mismatch = false;
    connectionAllowed = true;
    uploadBusy = false;
    mainControllerFirmware = dspFirmware = frontFirmware = presetLibraryVersion = QStringLiteral("v 0.0");
    needFrontFwUpdate = needDspFwUpdate = needPresetFwUpdate = needMainContrFwUpdate = false;
    firmwareUpdateStep = 0;

    dataLocation = QStandardPaths::writableLocation(QStandardPaths::DataLocation);

    QFile file(dataLocation + QStringLiteral("/presets/") + QStringLiteral("EMPTY.epst"));
    if (file.open(QIODevice::ReadOnly)) {
        QDataStream in(&file);
        // Must precede the read: from version 12 on, Qt's default double precision makes floats 8
        // bytes wide, so a Biquad takes 81 bytes rather than 69.
        in.setVersion(12);
        file.seek(0);
        // A damaged file leaves the defaults rather than half a record.
        Preset read;
        in >> read;
        if (in.status() == QDataStream::Ok)
            emptyPreset = read;
        file.close();
    }

    optionsStreamVersion = 10;
    // Has to come after the file is read, since it copies emptyPreset into the channels; with no
    // readable file that is a default-constructed Preset.
    resetLocalParams();
}

client::~client()
{
    // The view of a lost connection is not wanted while going away.
    socket->disconnect(this);
    // Tries to hand buffered bytes to the system without waiting; whatever is still left is lost
    // with the delete below.
    if (socket->isOpen())
        socket->flush();
    socket->close();
    delete socket;
    socket = nullptr;
}

// Resets the program's side of the cache and measured values such as temperatures; the remote
// values stay as last reported.
void client::resetLocalParams()
{
    synced = false;
    localVarnolithName = QStringLiteral("no_name");

    previousStandby = false;
    offlineStandby = true;
    statusMessageCount = 0;
    localPreAmpLowNoise = false;
    localStartupMode = 0;

    for (int ch = 0; ch < kChannels; ++ch) {
        // The bottom of the gain range in dB; together with the mute below, a channel starts out
        // silent.
        localGain[ch] = -60;
        localMute[ch] = true;
        solo[ch] = false;
        localPolarity[ch] = false;
        localPresets[ch] = emptyPreset;
        localPresetIndex[ch] = -1;
        localPresetOptions[ch].clear();
        localInputSource[ch] = 0;
        bridgeMode[ch] = false;
        for (int in = 0; in < kInputs; ++in)
            localActiveInputs[ch][in] = false;
        localChannelName[ch] = QStringLiteral("ch_name");

        localEq[ch][0].setEnabled(true);
        for (int band = 0; band < kBands; ++band) {
            Biquad &b = localEq[ch][band];
            b.setMuted(false);
            b.setQ(1.0f);
            b.setGain(0);
            // Type 2 is Parametric. setType() also marks the band active but leaves frequency, Q
            // and gain alone, hence the explicit values; the coefficients are not refreshed here.
            b.setType(2);
            b.setFreq(kBandFrequencies[band]);
        }

        localFirName[ch] = QStringLiteral("impulse_empty");
        localDelay[ch] = 0;
        localDelayPower[ch] = false;
        channelTemperature[ch] = 0;
        channelInGroup[ch] = false;
        channelImpedanceMean[ch] = 100;
        channelInputMeter[ch] = channelInputMeterMean[ch] = 0;
        channelOutputMeter[ch] = channelOutputMeterMean[ch] = 0;
        channelCurrent[ch] = channelCurrentMean[ch] = 0;
        channelImpedance[ch] = 0;
    }

    voltageFactor = 81;
    currentFactor = 1;
    meterSmoothing = 0.9f;
    currentSmoothing = 0.573f;
    impedanceSmoothing = 0.049f;

    for (int i = 0; i < kSmps; ++i) {
        smpsOn[i] = false;
        smpsTemperature[i] = 0;
        smpsStatus[i] = 0;
    }
    mainsVoltage = 0;
    for (int i = 0; i < kFans; ++i)
        fanSpeed[i] = 0;

    // The first line of the log; the constructor's log is still empty.
    statusMessages.insert(qMin(statusMessageCount, statusMessages.size()),
                          timeStamp() + QStringLiteral(": system start"));
    statusMessageCount = 1;
}

void client::addStatusMessage(QString text)
{
    // A full log keeps its first line (the start of the session) and starts
    // over behind it.
    if (statusMessageCount >= kMaxLogLines) {
        statusMessages.resize(1);
        statusMessageCount = 1;
    }
    const int at = qBound(0, statusMessageCount, statusMessages.size());
    statusMessages.insert(at, timeStamp() + QStringLiteral(": ") + text);
    statusMessageCount = at + 1;
    // Comes last, so a listener that reads the log finds the new line in it.
    emit updateOplog();
}
