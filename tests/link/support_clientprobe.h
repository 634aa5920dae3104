#pragma once
// Test access to a client's insides: feeds bytes to its message reader
// without a socket and reads or sets the members the public slots do not
// show (device values, connection flags, timers).

#include "link/client.h"

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QDataStream>
#include <QtCore/QTimer>
#include <QtNetwork/QTcpSocket>

class ClientProbe
{
public:
    // The bytes as if they had arrived on the socket.
    static void feed(client &c, const QByteArray &bytes) { c.handleBytes(bytes); }

    static bool &online(client &c) { return c.online; }
    static bool &syncing(client &c) { return c.syncing; }
    // The state read again after a connection made anew is being received.
    static bool &rereading(client &c) { return c.rereading; }
    static bool &synced(client &c) { return c.synced; }
    static bool &mismatch(client &c) { return c.mismatch; }
    static bool &remoteStandby(client &c) { return c.remoteStandby; }
    static bool &connectionAllowed(client &c) { return c.connectionAllowed; }
    static int &syncMode(client &c) { return c.syncMode; }
    static quint16 blockSize(client &c) { return c.blockSize; }
    static int statusMessageCount(client &c) { return c.statusMessageCount; }
    static int blinkCount(client &c) { return c.blinkCount; }
    static bool blinkState(client &c) { return c.blinkState; }
    static bool solo(client &c, int ch) { return c.solo[ch]; }
    static QString &frontFirmware(client &c) { return c.frontFirmware; }
    static QTimer *saveTimer(client &c) { return c.saveTimer; }
    static QTimer *firmwareRetryTimer(client &c) { return c.firmwareRetryTimer; }
    static QTimer *pingTimer(client &c) { return c.pingTimer; }
    static QTimer *reconnectTimer(client &c) { return c.reconnectTimer; }
    static QTcpSocket *socket(client &c) { return c.socket; }
    static int firmwareUpdateStep(client &c) { return c.firmwareUpdateStep; }
    // A download is running and its request has gone out.
    static bool downloadRequested(const client &c) { return c.downloads.running() && c.downloads.isRequested(); }
    // Emits what the client emits for the running download, under its
    // ticket, as if it had come off the connection.
    template <typename Emit>
    static void deliverForRunning(client &c, Emit emitIt)
    {
        const quint64 outer = c.deliveringTicket;
        c.deliveringTicket = c.downloadLine.running().ticket;
        emitIt();
        c.deliveringTicket = outer;
        c.advanceDownloads();
    }
    static void deliverChunk(client &c, const QString &name, const QByteArray &data, int total)
    {
        deliverForRunning(c, [&] { emit c.fileReceived(name, data, total); });
    }
    static quint64 runningTicket(const client &c) { return c.downloadLine.running().ticket; }
    static int downloadsInLine(const client &c) { return c.downloadLine.waiting(); }
    // Time passes at once for the downloads' clock (the receivers'
    // patience is measured on it), and a download whose answer has settled
    // meanwhile ends.
    static void passDownloadTime(client &c, qint64 ms)
    {
        c.downloadClockOffsetMs += ms;
        c.settleDownload();
    }
    // How long until the running download's held last chunk or end mark is
    // due (-1: nothing is held): a virtual-time run passes it like its other
    // due times.
    static qint64 settleLeftMs(const client &c)
    {
        const qint64 due = c.downloads.settleDueMs();
        return due < 0 ? -1 : qMax<qint64>(0, due - c.downloadNowMs());
    }
    // The running download's answer is whole and waits for the settle.
    static bool settling(const client &c) { return c.downloads.settling(); }
    // The downloads' clock stands still from now on: only passDownloadTime
    // moves it, so that what falls due does not hang on the machine's pace.
    static void freezeDownloadClock(client &c) { c.downloadClockFrozenAtMs = c.downloadNowMs() - c.downloadClockOffsetMs; }
    // The connection is being made anew, or will be before the next request.
    static bool renewalPending(const client &c) { return c.renewalPending(); }
    // The connection is being made anew now (in real time: a virtual-time
    // test waits for it to end before it lets time pass).
    static bool renewing(const client &c) { return c.renewal != client::Renewal::None; }
    static float voltageFactor(client &c) { return c.voltageFactor; }
    static float currentFactor(client &c) { return c.currentFactor; }
    static const Preset &emptyPreset(client &c) { return c.emptyPreset; }
    static void addStatusMessage(client &c, const QString &text) { c.addStatusMessage(text); }

    // The send paths, as the commands use them.
    static int writeData(client &c, const QByteArray &frame) { return c.writeData(frame); }
    static int writeD0(client &c, const QByteArray &frame) { return c.writeD0(frame); }
    static int writeD1(client &c, const QByteArray &frame) { return c.writeD1(frame); }
    static int writeD2(client &c, const QByteArray &frame) { return c.writeD2(frame); }

    // Device values.
    static float remoteGain(client &c, int ch) { return c.remoteGain[ch]; }
    static bool remoteMute(client &c, int ch) { return c.remoteMute[ch]; }
    static bool remotePolarity(client &c, int ch) { return c.remotePolarity[ch]; }
    static double remoteDelay(client &c, int ch) { return c.remoteDelay[ch]; }
    static bool remoteDelayPower(client &c, int ch) { return c.remoteDelayPower[ch]; }
    static int remoteInputSource(client &c, int ch) { return c.remoteInputSource[ch]; }
    static bool remoteActiveInput(client &c, int ch, int in) { return c.remoteActiveInputs[ch][in]; }
    static QString remoteChannelName(client &c, int ch) { return c.remoteChannelName[ch]; }
    static int remotePresetIndex(client &c, int ch) { return c.remotePresetIndex[ch]; }
    static QString remotePresetName(client &c, int ch) { return c.remotePresetName[ch]; }
    static QStringList remotePresetOptions(client &c, int ch) { return c.remotePresetOptions[ch]; }
    static const Biquad &remoteEq(client &c, int ch, int band) { return c.remoteEq[ch][band]; }
    static QString remoteFirName(client &c, int ch) { return c.remoteFirName[ch]; }
    static QList<float> remoteFirCoeffs(client &c, int ch) { return c.remoteFirCoeffs[ch]; }
    static int remoteOutputMode(client &c) { return c.remoteOutputMode; }
    static bool remotePreAmpLowNoise(client &c) { return c.remotePreAmpLowNoise; }
    static int remoteStartupMode(client &c) { return c.remoteStartupMode; }
    static QString remoteName(client &c) { return c.remoteVarnolithName; }
    static float inputSampleRate(client &c, int ch) { return c.inputSampleRate[ch]; }
    static float limitMeter(client &c, int ch) { return c.channelLimitMeter[ch]; }
    static float clipMeter(client &c, int ch) { return c.channelClipMeter[ch]; }
    static float inputMeter(client &c, int ch) { return c.channelInputMeter[ch]; }
    static QByteArray statusBytes(client &c) { return c.statusBytes; }

    // Live values as the meter and data messages leave them (monitor tests).
    static float &outputMeterMean(client &c, int ch) { return c.channelOutputMeterMean[ch]; }
    static float &currentMean(client &c, int ch) { return c.channelCurrentMean[ch]; }
    static float &impedance(client &c, int ch) { return c.channelImpedance[ch]; }
    static float &impedanceMean(client &c, int ch) { return c.channelImpedanceMean[ch]; }
    static int &channelTemp(client &c, int ch) { return c.channelTemperature[ch]; }
    static int &smpsTemp(client &c, int smps) { return c.smpsTemperature[smps]; }
    static bool &smpsOn(client &c, int smps) { return c.smpsOn[smps]; }
    static int &smpsStatus(client &c, int smps) { return c.smpsStatus[smps]; }
    static int &fanSpeed(client &c, int fan) { return c.fanSpeed[fan]; }
    static int &mainsVoltage(client &c) { return c.mainsVoltage; }

    // Every program value, respectively every device value, as bytes: equal
    // snapshots mean an unchanged cache. Live values (meters, temperatures,
    // status) and the log are left out; they change on their own.
    static QByteArray programValues(client &c)
    {
        QByteArray out;
        QDataStream s(&out, QIODevice::WriteOnly);
        s << c.localVarnolithName << c.localOutputMode << c.localPreAmpLowNoise
          << c.localStartupMode << c.needFrontFwUpdate << c.needDspFwUpdate
          << c.needMainContrFwUpdate << c.needPresetFwUpdate;
        for (int ch = 0; ch < client::kChannels; ++ch) {
            s << c.localPresetIndex[ch] << c.localPresets[ch].name << c.localPresetOptions[ch]
              << c.localChannelName[ch] << c.localMute[ch] << c.localPolarity[ch]
              << c.localInputSource[ch] << c.localGain[ch] << c.localFirCoeffs[ch]
              << c.localFirName[ch] << c.localDelay[ch] << c.localDelayPower[ch] << c.solo[ch]
              << c.bridgeMode[ch];
            for (int in = 0; in < client::kInputs; ++in)
                s << c.localActiveInputs[ch][in];
            for (int band = 0; band < client::kBands; ++band)
                s << bandText(c.localEq[ch][band]);
        }
        return out;
    }

    static QByteArray deviceValues(client &c)
    {
        QByteArray out;
        QDataStream s(&out, QIODevice::WriteOnly);
        s << c.remoteVarnolithName << c.remoteUnitType << c.macAddress << c.remoteStandby
          << c.previousStandby << c.remoteOutputMode << c.remotePreAmpLowNoise
          << c.remoteStartupMode << c.mainControllerFirmware << c.dspFirmware << c.frontFirmware
          << c.presetLibraryVersion;
        for (int ch = 0; ch < client::kChannels; ++ch) {
            s << c.remotePresetIndex[ch] << c.remotePresetName[ch] << c.remotePresetOptions[ch]
              << c.remoteChannelName[ch] << c.remoteMute[ch] << c.remotePolarity[ch]
              << c.remoteInputSource[ch] << c.inputSampleRate[ch] << c.remoteGain[ch]
              << c.remoteFirCoeffs[ch] << c.remoteFirName[ch] << c.remoteDelay[ch]
              << c.remoteDelayPower[ch];
            for (int in = 0; in < client::kInputs; ++in)
                s << c.remoteActiveInputs[ch][in];
            for (int band = 0; band < client::kBands; ++band)
                s << bandText(c.remoteEq[ch][band]);
        }
        return out;
    }

    static QByteArray parameters(client &c) { return programValues(c) + deviceValues(c); }

private:
    static QByteArray bandText(const Biquad &b)
    {
        QByteArray out;
        QDataStream s(&out, QIODevice::WriteOnly);
        s << b.getType() << b.getFreq() << b.getQ() << b.getGain() << b.isEnabled() << b.isActive()
          << b.isMuted();
        return out;
    }
};

// Runs the event loop until pred holds, at most ms, with no sleeping between
// looks (a virtual-time run takes many steps). Sockets of connections made
// anew are deleted as it goes, not when the run ends.
template <typename Pred>
bool waitUntil(Pred pred, int ms)
{
    QElapsedTimer clock;
    clock.start();
    QTimer guard; // wakes the loop at the deadline
    guard.setSingleShot(true);
    guard.start(ms);
    while (!pred()) {
        if (clock.hasExpired(ms))
            return false;
        QAbstractEventDispatcher::instance()->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}
