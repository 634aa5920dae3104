#pragma once
// One amplifier of the project: its TCP control connection, the protocol and
// a cache that holds every parameter twice, as the project wants it (local...)
// and as the amplifier last reported it (remote...). Views connect to the
// signals below by name.
//
// The class is a hidden QWidget only so that the operator's boxes it raises
// are modal over the main window; it is never shown.

#include "link/channelkey.h"
#include "link/biquad.h"
#include "link/downloadframing.h"
#include "link/downloadline.h"
#include "link/frame.h"
#include "link/lostframes.h"
#include "link/preset.h"

#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVector>
#include <QtNetwork/QAbstractSocket>
#include <QtWidgets/QWidget>

#include <functional>

class QTcpSocket;
class QTimer;

class client : public QWidget
{
    Q_OBJECT

public:
    explicit client(QWidget *parent = nullptr);
    ~client() override;

    // Fixed capacities of the cache.
    static constexpr int kChannels = 16; ///< output channel slots
    static constexpr int kInputs = 16;   ///< input channel slots
    static constexpr int kBands = 6;     ///< user EQ bands per output channel
    static constexpr int kSmps = 16;     ///< power-supply slots
    static constexpr int kFans = 8;      ///< fan slots
    static constexpr int kDeadPreset = 0xdead; ///< preset reported with a negative index
    static constexpr int kMaxLogLines = 100;   ///< operation log length
    // No receiver takes a file larger than this (the monitor's log download
    // refuses it), so an earlier answer announcing more is never waited for.
    static constexpr qint64 kMaxDownloadBytes = DownloadFraming::kLargestFile;

    // Intervals in ms. Tests shorten them before creating a client.
    static inline int pingIntervalMs = 3000;       ///< ping cycle
    static inline int watchdogIntervalMs = 25000;  ///< no ping reply for this long ends the connection
    static inline int reconnectIntervalMs = 5000;  ///< attempts while off line (lost, refused or failed)
    static inline int connectRetryDelayMs = 2000;  ///< new attempt after a connect time-out
    static inline int verifyDelayMs = 500;         ///< identity reply to model check
    static inline int settingsDelayMs = 300;       ///< settings-changed notice after a program change
    static inline int syncDoneDelayMs = 1000;      ///< end of dump to reconciliation
    static inline int standbyLeaveDelayMs = 2000;  ///< leaving standby to push or new dump
    static inline int firmwareRetryDelayMs = 2000; ///< repeat of the firmware version request
    static inline int firmwareStepDelayMs = 100;   ///< next firmware part after a confirmed one
    // Longest wait for what was written to leave before a connection is made
    // anew; past it the connection is closed anyway.
    static inline int renewalFlushMs = 1000;
    // Longest time a connection made anew may take from the close of the
    // old one until it has answered and passed the model check; past it
    // the amplifier is lost as after a cable pull.
    static inline int renewalConnectMs = 5000;

    // While one lives, the set operations of every client write their frames
    // but hold back their announcements (localGainChanged and the like).
    // When the outermost ends, every amplifier written to gets its frames in
    // one write, and only then do the announcements run, in order: a change
    // that reaches many amplifiers leaves for all of them at once instead of
    // waiting behind the views that follow each one. GUI thread only.
    class SendBatch
    {
    public:
        SendBatch();
        ~SendBatch();
        SendBatch(const SendBatch &) = delete;
        SendBatch &operator=(const SendBatch &) = delete;
    };

    // Downloads of one connection run one at a time, in the order asked; a
    // download asked for while another runs waits its turn. Each belongs to
    // the receiver that asked for it: while fileReceived, fileDownloadFailed
    // or directoryDownloadCompleted is emitted for a download,
    // downloadDelivered() is its ticket (0 otherwise), and a receiver takes
    // only what carries its own. A download that ends without its last chunk
    // or completion (failed, replaced, the connection lost) is reported with
    // fileDownloadFailed, unless its receiver gave it up or has gone.
    //
    // A connection carries one download request: once one went out on it,
    // or a chunk nobody asked for came on it, the next request goes out on
    // a connection made anew: the amplifier shows on line throughout, what
    // is written meanwhile is sent on the new connection, and the downloads
    // waiting in line go on after it. A chunk while nothing is asked is
    // dropped and logged.
    //
    // Asks for filePath on receiver's behalf: a ticket above 0. A later
    // request of the same receiver replaces this one; the receiver's
    // destruction gives it up at once.
    quint64 downLoadFileFor(QObject *receiver, const QString &filePath);
    quint64 downloadDelivered() const { return deliveringTicket; }
    // The receiver gives the download up: the rest of its answer is counted
    // off, or it leaves the line. Nothing is emitted for it any more.
    void dropDownload(quint64 ticket);
    // What a receiver's patience is measured against, on the clock downloads
    // are timed by: how long the download has gone without progress of its
    // own, since it was asked or since its last chunk (its wait in line and
    // a connection made anew for it count). -1: no such download runs or
    // waits.
    qint64 downloadSilenceMs(quint64 ticket) const;
    // The bare name of the file (a directory by its path) whose download,
    // ahead in line, the download of ticket waits for; empty when it does
    // not wait.
    QString downloadHeldBackBy(quint64 ticket) const;
    // What the connection made anew before the download of ticket's request
    // waits for: the amplifier answers an upload, and each step of a
    // firmware update, on the connection it was asked on.
    enum class RenewalWait { None, Upload, FirmwareUpdate };
    RenewalWait downloadWaitsForRenewal(quint64 ticket) const;
    // What the download of ticket waited for since its last progress (its
    // asking, or a chunk of its own), the wait over or not: the time it
    // has gone without progress was spent behind it, in part.
    RenewalWait downloadWaitedForRenewal(quint64 ticket) const;
    // Connections made anew below the views, since the client began.
    int connectionRenewals() const { return renewals; }
    // The connection will be made anew before the next download request,
    // or is being made anew.
    bool renewalPending() const { return renewalDue() || renewal != Renewal::None; }

    // Appends a time-stamped line to the operation log (keeps the first line).
    void addStatusMessage(QString text);
    // Rebuilds a channel's option-choice map from its option texts.
    void updatePresetOptionChoices(int channel);

signals:
    void onlineStatusChange(bool);
    void unitMatchStatus(bool, int);
    void syncFromAmpDone();
    void standbyChanged(bool);
    void muteChanged(bool, int);
    void localMuteChanged(bool, int);
    void polarityChanged(bool, int);
    void localPolarityChanged(bool, int);
    void gainChanged(float, int);
    void localGainChanged(float, int);
    void delayChanged(double, int);
    void delayPowerChanged(bool, int);
    void localDelayChanged(double, int);
    void localUserEqChanged(int, int);
    void syncEqParams(int, int);
    void eqEnabledChanged(bool, int);
    void localFirFilterChanged(int);
    void channelFirCoeffsChanged(QList<float>, QString, int);
    void dspDataUpdate();
    void ampDataUpdate();
    void ampStatusUpdate();
    void i2cBusError();
    void presetChange(int, int, QString);
    void syncModeChanged();
    void verifyPreset(int, bool);
    void ampError();
    void updateOplog();
    void resetAmpError();
    void preAmpInLowNoise(bool);
    void localPreAmpInLowNoise(bool);
    void startupModeChanged(int);
    void localStartupModeChanged(int);
    void firmwareVersionsRead();
    void fileReceived(QString, QByteArray, int);
    // The running download failed (its answer was not one whole answer of
    // what was asked for, or the connection was lost): nothing of it is
    // stored.
    void fileDownloadFailed(QString name, QString reason);
    void presetVersionRead();
    void directoryDownloadCompleted();
    void saveSettings();
    void outputModeChanged();
    void channelNameChanged(QString);
    void uploadFailed(QString, int);
    void uploadCompleted(QString, int);
    void downloadProgress(int bytesSend);
    void firmwareUpdateComplete(client *, int error);
    void srcSampleRateChanged(client *, int channel);

public slots:
    // -- connection (client_connection.cpp) --
    void setOptionsStreamVersion(int ver);
    void setSystemLineState(bool);
    void setIpAddress(QString);
    void checkConnection();
    // Ends the connection for good, at once: the client leaves the project
    // and is deleted later, and no new attempt is made meanwhile. A new
    // client of the same amplifier may connect right after this returns.
    void closeConnection();
    QString getIpAdd();
    void setHostLineState(bool state);
    bool isOnline();

    // -- commands, getters and accessors (client_commands.cpp) --
    void setVarnolithName(QString);
    QString getVarnolithName();
    void setChannelName(int, QString);
    void nwGetChannelName(int);
    QString getChannelName(int);
    void setNumChannelOutputs(int);
    int getNumChannelOutputs();
    void setNumChannelInputs(int);
    int getNumChannelInputs();
    void setNumSmps(int);
    int getNumSmps();
    void setNumFanControllers(int);
    int getNumFanControllers();
    void setMatchIndex(int);
    int getMatchIndex();
    void setUnitType(QString);
    QString getUnitType();
    QString getMacAdd();
    void setDeviceStartupMode(int startupMode);
    int getDeviceStartupMode();
    void setNeedFrontFwUpdate(bool);
    void setNeedDspFwUpdate(bool);
    void setNeedPresetFwUpdate(bool);
    void setNeedMainContrFwUpdate(bool);
    bool needsFrontFwUpdate();
    bool needsDspFwUpdate();
    bool needsPresetFwUpdate();
    bool needsMainContrFwUpdate();
    void setLogoBlinking(bool);
    void setStatusUpdatesOn();
    void setStatusUpdatesOff();
    void switchStandbyState(bool standby);
    bool isInStandby();
    bool getMuteState(int);
    void setMuteState(int, bool);
    void syncMuteState(int, bool);
    void setPanicMute();
    bool getPolarityReversedState(int);
    void setPolarityReversedState(int, bool);
    void syncPolarityReversedState(int, bool);
    float getGain(int);
    void setGainValue(int, float);
    void syncGainValue(int, float);
    void chGainUp(int);
    void chGainDown(int);
    bool getPreAmpInLowNoise();
    void setPreAmpInLowNoise(bool lowNoise);
    Biquad *getUserEq(int, int);
    void setEqEnable(int, bool);
    bool getEqEnable(int);
    void syncEqEnable(int, bool);
    void getEqBandMuteStatus(int, int);
    void setEqBandMuteStatus(int, int, bool);
    void setEqBandType(int, int, int);
    void setEqBandFreq(int, int, float);
    void setEqBandQ(int, int, float);
    void setEqBandGain(int, int, float);
    QString getFirCoeffsName(int channel);
    void setDelay(int, double);
    void syncDelayValue(int, double);
    void getDelay(int);
    double getDelayValue(int);
    void setDelayPower(int, bool);
    void getDelayPower(int);
    bool getDelayPowerState(int);
    int getInputSource(int);
    void setInputSource(int, int);
    bool getActiveInputs(int, int);
    void setActiveInputs(int, int, bool);
    float getChannelSrcInputSampleRate(int channel);
    void resetAmpErrorState();
    void getAmpStatus();
    void channelRemovedFromGroup(int channel);
    void channelAddedToGroup(int channel);
    void downLoadFile(QString filePath);
    void channelSolo(int, bool);

    // -- output modes and bridging --
    void setOutputModus(int);
    int getOutputModus();
    int getOuputModeAtCh(int);
    void setOutputModeAtChString(int, QString);
    QString getOutputModeAtChString(int);
    void switchOutputMode();
    bool getBridgeMode(int);
    void setBridgeMode(int, bool);

    // -- presets, preset options and FIR filters --
    void setPresetFileList(QStringList);
    void setFirCoeffs(int channel, QList<float> coeffs, QString name);
    void syncFirCoeffs(int channel, QList<float> coeffs, QString name);
    QList<float> getFirCoeffs(int channel);
    void resetFirFilter(int channel);
    Preset *getChannelPreset(int);
    void setChannelPreset(int, int, Preset);
    int getChannelPresetIndex(int);
    QString getChannelPresetName(int);
    void getPresetOptionsOnChannel(int);
    void setChannelPresetOption(int, int, int);
    QStringList getChannelPresetOptionsString(int);
    void setChannelPresetOptionsString(int, QStringList);

    // -- synchronisation after a state dump --
    void syncClientToLocalParams();
    void syncRemoteToClient();
    void syncDoneReceviedHandler();
    void setSyncMode(int);
    int getSyncMode();
    void setClientDiscovered();
    void setForceSync();

    // -- meters, amplifier status and operation log --
    QString getDspFw();
    QString getFrontFw();
    QString getMainCntrFw();
    QString getPresetFw();
    float getVoltageConvertFactor();
    float getChannelInputMeter(int ch);
    float getChannelInputMeterMean(int ch);
    float getChannelOutputMeter(int ch);
    float getChannelOutputMeterMean(int ch);
    float getChannelCurrent(int ch);
    float getChannelCurrentMean(int ch);
    float getChannelImpedance(int ch);
    float getChannelImpedanceMean(int ch);
    float getChannelLimitMeter(int ch);
    float getChannelClipMeter(int ch);
    int getChannelTemp(int ch);
    int getSmpsTemp(int smps);
    int getFanSpeed(int fC);
    int getMainsVoltage();
    bool getSmpsPower(int smps);
    int getSmpsStatus(int smps);
    void processAmpStatus();
    void processI2cBusError();
    QVector<QString> getStatusMessages();

    // -- file transfer and firmware update --
    void runFirmwareUpdate();
    int uploadFile(QString filePath);
    int uploadData(QString filePath, QByteArray *data);

private slots:
    // connection
    void clientDisconnected();
    int writeData(QByteArray transmitBlock);
    void pingConnection();
    void connectionStateChange(QAbstractSocket::SocketState);
    void sendIdentifyCommand();
    void verifyUnit();
    void resetConnectionTimer();
    void watchdogExpired();
    void renewalTimedOut();

    // cache
    void resetLocalParams();

    // messages
    void dataReceived();

    // commands
    void sendRemoteController();
    void getStdbyPowerStatus();
    void getMuteStatus(int);
    void getPolarityReversedStatus(int);
    void getEqEnableStatus(int);
    void getGainValue(int);
    void setStdbyPower(bool);
    void getFirmwareVersions();
    void initFileUpload(QString fileName);
    void sendDateTime();

    // presets
    void setEmptyPreset(int channel);
    void getPresetOnChannel(int);

    // synchronisation
    void syncClientToRemote();

    // meters and status
    void processDspMeterData();
    void standbyHandler(bool);

    // file transfer
    void dataOutTransfer();

private:
    // Lets the tests feed bytes and read the device values.
    friend class ClientProbe;
    // The system file stores and restores the program values as they stand,
    // without commands, signals or the settings-changed timer.
    friend class systemFileAccess;

    // -- send paths (client_connection.cpp) --
    // Straight to the socket, no check at all (the socket refuses when closed).
    int writeD0(const QByteArray &frame);
    // Straight to the socket while on-line and open, standby or not.
    int writeD1(const QByteArray &frame);
    // Straight to the socket while it is open, on-line or not.
    int writeD2(const QByteArray &frame);
    // A frame every path may write: complete, and its size fits 16 bits.
    static bool sendable(const QByteArray &frame);
    // Writes a frame into the socket's buffer; inside a send batch the
    // socket is flushed when the batch ends.
    int writeFrame(const QByteArray &frame);
    // Runs an announcement now, or at the end of the open send batch.
    template <typename Signal>
    void announce(Signal &&signal)
    {
        if (sendBatchOpen())
            holdAnnouncement(std::forward<Signal>(signal));
        else
            signal();
    }
    static bool sendBatchOpen();
    void holdAnnouncement(std::function<void()> signal);
    bool batchWritten = false; ///< flushed when the open send batch ends
    void connectSocket();
    // Keeps the reconnect timer running while the client is off line and
    // may connect, whatever ended its last attempt.
    void keepTrying();
    bool closedForGood = false; ///< closeConnection() ran
    qint64 lastAttemptMs = -1;  ///< start of the attempt not yet ended in a connection, or -1

    // -- message reader (client_messages.cpp) --
    // Cuts frames out of the bytes and handles every whole one at once.
    void handleBytes(const QByteArray &bytes);
    // What dataReceived() does with the socket's bytes: a pass handles a
    // bounded number of frames and bytes, and what waits beyond them is
    // read in a later pass, so that the event loop turns between passes.
    void readPass();
    void scheduleReadPass();
    // Handles at once every frame the socket has delivered: before its
    // connection is closed or given up for lost.
    void takeWhatArrived();
    int handleFrames(int most); ///< whole frames handled, at most `most`
    bool readPassDue = false;   ///< a later pass is queued
    qint64 bytesTaken = 0;      ///< read off the socket, every connection
    // The watchdog expired with bytes unread: it judges once bytesTaken
    // reaches this, unless a ping reply among them came first (-1: none).
    qint64 watchdogMark = -1;
    // Handles one frame; false when it was dropped (bad layout or index).
    // Sets *differs when a device value differs from its program value.
    bool handleMessage(const wire::Frame &frame, bool *differs);
    bool handleEqMessage(qint32 code, wire::ArgReader &in, bool *differs);
    bool handleChannelMessage(qint32 code, wire::ArgReader &in, bool *differs);
    bool handleDeviceMessage(qint32 code, wire::ArgReader &in, bool *differs);
    bool handleStatusMessage(qint32 code, wire::ArgReader &in);
    void handleStandbyReport(bool standby);
    // A report raises its signals outside a dump (those marked always also
    // during one); in the dump read again after a renewal only when it
    // changed the device value, as the views see the amplifier's own
    // changes on a running connection. What it announces of a gain, mute,
    // delay, polarity or EQ enable becomes the program value too, as an open
    // strip or tile took it, so that every view rewritten from the program,
    // and a stored project, shows what the amplifier holds; the signal
    // carries the program's value, never a report it kept out. A dump only
    // compares.
    bool announces(bool changed, bool always = false) const;
    // A reported number as the program value, within the controls' range;
    // true when the program value changed (the project is then changed).
    template <typename T>
    bool followReport(T *program, T reported, T lowest, T highest);
    // A reported EQ switch as the program's; true when it changed.
    bool takeEqEnable(int ch, bool enabled);
    // A grouped channel's EQ switch follows its group: one the amplifier
    // reports otherwise is set back at once.
    void restoreGroupEqEnable(int ch);
    void handlePresetReport(int ch, int index, QString name, bool *differs);
    void handleFirmwareText(int part, const QString &text);
    void handleFirmwarePartDone(int part);
    // Exempt from the mismatch test: the amplifier reported an unknown preset.
    bool presetUnknown(int ch) const;
    // Device value d counts as equal to program value p (relative to d).
    static bool nearlyEqual(double d, double p);
    // Second word of a firmware text as a number, 0 when there is none.
    static double firmwareNumber(const QString &text);

    // -- commands (client_commands.cpp) --
    void sendLogoBlinkState(bool blink);
    void restartSaveTimer();
    int channelKey(int ch) const { return ::channelKeyInt(ch, matchIndex); }
    static bool validChannel(int ch) { return ch >= 0 && ch < kChannels; }
    static bool validBand(int band) { return band >= 0 && band < kBands; }
    static bool validInput(int input) { return input >= 0 && input < kInputs; }

    // -- members, in the order of the cache description --
    QTimer *disconnectTimer = nullptr;
    QTimer *reconnectTimer = nullptr;
    QTimer *firmwareRetryTimer = nullptr;
    QTimer *saveTimer = nullptr;
    quint16 blockSize = 0; ///< size field of the frame being read, 0 between frames
    QString remoteVarnolithName;
    QString localVarnolithName;
    QStringList presetFileList;
    bool blinkState = false;
    int optionsStreamVersion = 10;
    int matchIndex = 0; ///< device ID: last number of the IPv4 address
    bool connectionAllowed = true;
    QString unitType;
    QString remoteUnitType;
    QString macAddress;
    QString ipAddress;
    QString dataLocation;
    QTcpSocket *socket = nullptr;
    int numOutputs = 0;
    int numInputs = 0;
    int numSmps = 0;
    int numFans = 0;
    QTimer *pingTimer = nullptr;
    int syncMode = 0;
    bool hostLineState = false;
    bool online = false;
    bool offline = false;
    bool synced = false;
    bool mismatch = false;
    bool syncing = false;
    bool forceSync = false;
    bool discovered = false;
    Preset localPresets[kChannels];
    Preset emptyPreset;
    int localPresetIndex[kChannels] = {};
    int remotePresetIndex[kChannels] = {};
    QString remotePresetName[kChannels];
    QStringList remotePresetOptions[kChannels];
    QStringList localPresetOptions[kChannels];
    QMap<int, int> presetOptionChoices[kChannels];
    QString localChannelName[kChannels];
    QString remoteChannelName[kChannels];
    bool remoteStandby = true;
    bool previousStandby = false;
    bool offlineStandby = true;
    int localOutputMode = 0;
    int remoteOutputMode = 0;
    QString outputModeLabel[kChannels];
    bool localMute[kChannels] = {};
    bool remoteMute[kChannels] = {};
    bool solo[kChannels] = {};
    bool localPolarity[kChannels] = {};
    bool remotePolarity[kChannels] = {};
    int localInputSource[kChannels] = {};
    int remoteInputSource[kChannels] = {};
    float inputSampleRate[kChannels] = {}; ///< kHz
    bool bridgeMode[kChannels] = {};
    bool localActiveInputs[kChannels][kInputs] = {};
    bool remoteActiveInputs[kChannels][kInputs] = {};
    float localGain[kChannels] = {};  ///< dB
    float remoteGain[kChannels] = {}; ///< dB
    Biquad localEq[kChannels][kBands];
    Biquad remoteEq[kChannels][kBands];
    QList<float> localFirCoeffs[kChannels];
    QString localFirName[kChannels];
    QList<float> remoteFirCoeffs[kChannels];
    QString remoteFirName[kChannels];
    double localDelay[kChannels] = {};  ///< samples at 96000 Hz
    double remoteDelay[kChannels] = {}; ///< samples at 96000 Hz
    bool localDelayPower[kChannels] = {};
    bool remoteDelayPower[kChannels] = {};
    bool localPreAmpLowNoise = false;
    bool remotePreAmpLowNoise = false;
    int localStartupMode = 0;
    int remoteStartupMode = 0;
    float channelInputMeter[kChannels] = {};
    float channelInputMeterMean[kChannels] = {};
    float channelOutputMeter[kChannels] = {};
    float channelOutputMeterMean[kChannels] = {};
    float channelLimitMeter[kChannels] = {};
    float channelClipMeter[kChannels] = {};
    float channelCurrent[kChannels] = {};
    float channelCurrentMean[kChannels] = {};
    float channelImpedance[kChannels] = {};
    float channelImpedanceMean[kChannels] = {};
    float voltageFactor = 81;
    float currentFactor = 1;
    float meterSmoothing = 0.9f;
    float currentSmoothing = 0.573f;
    float impedanceSmoothing = 0.049f;
    int channelTemperature[kChannels] = {};
    int smpsTemperature[kSmps] = {};
    int fanSpeed[kFans] = {};
    int mainsVoltage = 0;
    bool smpsOn[kSmps] = {};
    QByteArray statusBytes;
    QVector<QString> statusMessages; ///< operation log, oldest line first
    int statusMessageCount = 0;
    int smpsStatus[kSmps] = {};
    bool channelInGroup[kChannels] = {};
    int blinkCount = 0;
    int firmwareUpdateStep = 0;
    QString mainControllerFirmware;
    QString dspFirmware;
    QString frontFirmware;
    QString presetLibraryVersion;
    bool needFrontFwUpdate = false;
    bool needDspFwUpdate = false;
    bool needMainContrFwUpdate = false;
    bool needPresetFwUpdate = false;
    bool uploadBusy = false;
    QBuffer uploadBuffer;
    QByteArray uploadBytes;

    // Cuts the incoming byte stream into frames; blockSize mirrors its
    // pending size field.
    wire::FrameReader frameReader;
    // A model check is scheduled: further identity replies only update the
    // identity, so a chatty amplifier cannot stack checks (and boxes).
    bool verifyPending = false;
    quint32 socketGeneration = 0; ///< counts connections closed (for a renewal, or lost)

    // -- second half: private helpers (owned by the output-mode/preset/sync/meter/file code) --
    static constexpr int kMaxFirCoeffs = 664;        ///< longest FIR filter; the count must be even
    static constexpr int kStatusRecordBytes = 18;    ///< bytes the status decoding reads
    static constexpr int kUploadChunkBytes = 64512;  ///< largest upload chunk (frame size 64524)
    static constexpr int kUploadChunkDelayMs = 80;   ///< pacing of upload chunks
    static constexpr int kFirmwareMaxSteps = 8;      ///< firmware steps before giving up

    // synchronisation (client_sync.cpp)
    //
    // A setting of a channel, as the commands tell them apart (with the
    // band or the input as its second number).
    enum class Setting : quint8 {
        Name, InputSource, Routing, Gain, Polarity, EqEnable, BandMute, BandType,
        BandFreq, BandQ, BandGain, DelayPower, Delay, Mute, Fir,
    };
    // Settings the project gave a channel (the operator, or a recalled
    // file) that the amplifier has not reported back since. A channel whose
    // preset the amplifier keeps to itself is sent these by a push; the rest
    // of its values are taken from the amplifier, which leads it.
    QSet<quint32> unconfirmed;
    static quint32 settingKey(Setting s, int ch, int sub) { return quint32(s) << 16 | quint32(ch) << 8 | quint32(sub); }
    void projectSets(Setting s, int ch, int sub = 0) { unconfirmed.insert(settingKey(s, ch, sub)); }
    bool awaitsConfirmation(Setting s, int ch, int sub = 0) const { return unconfirmed.contains(settingKey(s, ch, sub)); }
    // The amplifier reports a setting as the program holds it.
    void confirmed(Setting s, int ch, int sub = 0) { unconfirmed.remove(settingKey(s, ch, sub)); }
    // Every setting of every channel is the project's (a recalled file).
    void projectSetsEverything();
    // Exempt from the mismatch test: the amplifier leads the channel and the
    // project has nothing of its own there still to send.
    bool leftToAmplifier(Setting s, int ch, int sub = 0) const { return presetUnknown(ch) && !awaitsConfirmation(s, ch, sub); }
    void settleLeftChannel(int ch, int inputs);
    void settleLeftChannelEnd(int ch);
    void settleLeftBand(int ch, int band);
    // A program value taken from the amplifier marks the project changed, as
    // the operator's own change does, once the first reconciliation is over.
    void tookFromAmplifier();
    bool marksProject = false; ///< the save timer reaches saveSettings()
    bool deviceValuesKnown = false; ///< a state dump has been read whole
    bool tookValues = false;   ///< a value was taken since the decision began
    // A reported value as the program's; true when it changed.
    template <typename T>
    bool take(T *program, const T &reported)
    {
        if (*program == reported)
            return false;
        *program = reported;
        tookFromAmplifier();
        return true;
    }
    // Writes refused (off line, standby, a connection that is going): a
    // push or adoption that met one leaves the client out of step.
    quint64 refusedWrites = 0;
    void adoptReportedOutputMode();
    bool askAdoptDeviceValues(); ///< the operator's question: true = device to Varnolith
    void pushChannelEq(int ch);
    void adoptPresetRecord(int ch);
    bool syncDeciding = false; ///< a decision (and maybe its question) is running
    // After a renewal the amplifier's state is asked again and read as its
    // reports on a running connection: no decision follows, nothing is
    // pushed or adopted, and the views are told what changed meanwhile.
    void rereadState();
    bool rereading = false; ///< the running dump is such a reading
    bool rereadDue = false; ///< asked while a decision was due: read once it has run

    // uploads (client_files.cpp)
    void announceUpload(const QString &name); ///< message 63 now, or once the connection made anew is up
    void startUploadChunks(const QString &name);
    void scheduleUploadChunk(int delayMs);
    void finishUpload();
    void abortUpload(); ///< uploadFailed(name, -1) for a running upload
    void uploadConnectionChanged(bool on);
    QString uploadName;           ///< name the running upload was announced with
    bool uploadAnnounced = false; ///< its name has gone out
    quint32 uploadGeneration = 0; ///< bumped when an upload ends; stale chunk timers see it
    qint64 uploadAnswerDueMs = -1; ///< last chunk sent, the amplifier's 27/28 not yet in: wait until then
    bool transferRunning() const;  ///< an upload, its answer or a firmware update: no renewal now
    RenewalWait transferWait() const; ///< what transferRunning() waits for

    // downloads (client_files.cpp)
    bool takeFileChunk(wire::ArgReader &in); ///< message 23: passed on, or dropped
    void takeDirectoryEnd();                 ///< message 25
    bool receiverConnected() const; ///< something listens to fileReceived
    qint64 downloadNowMs() const;
    void sendOrRenew();       ///< the running download's request is due
    void releaseDownload();   ///< sends it, unless its receiver has gone
    void requestDownload();
    void failDownload(const QString &name, const QString &reason);
    void giveUpRunning();     ///< the running download ends as it is; its answer may still come
    void markRenewal(const QString &reason);
    void dropStray(const QString &what, const QString &why); ///< logged; the connection is made anew before the next request
    void downloadConnectionChanged(bool on);
    void downloadConnectionRenewed(); ///< the old connection is closed: nothing of its answers follows
    void downloadReceiverDestroyed(QObject *receiver);
    bool runningAbandoned() const; ///< the running download's receiver has gone
    void startDownload();    ///< the line's running download begins
    void advanceDownloads(); ///< the running download has ended: the next in line starts
    void noteDownloadProgress()
    {
        downloadLine.progress(downloadNowMs());
        renewalWaited = RenewalWait::None;
    }
    template <typename Emit> void deliver(quint64 ticket, Emit emitIt);
    DownloadLine downloadLine;    ///< the running download's receiver and those waiting their turn
    quint64 deliveringTicket = 0; ///< whose signal is being emitted
    DownloadFraming downloads;     ///< what the running download's answer must be
    // The running download's last chunk, or a directory's end mark, held
    // until its answer has settled: the receivers see the same signals, the
    // last one later.
    struct HeldEnd
    {
        bool mark = false;
        QString name;
        QByteArray data;
        int size = 0;
    };
    HeldEnd heldEnd;
    QTimer *settleTimer = nullptr; ///< due when the held end is (on the downloads' clock)
    void holdEnd(const HeldEnd &end); ///< the answer is whole: its end waits for the settle
    void armSettle();
    void settleDownload(); ///< the held end is delivered, or the download fails, once due
    bool downloadListened = false; ///< a receiver was connected when it was asked for
    QString strayLogged;           ///< the last stray chunk's name logged, until a download starts
    QTimer *downloadTimer = nullptr; ///< a request due while an upload runs: tried again
    bool renewBeforeDownload = false; ///< an answer was given up on this connection, or something came unasked
    QString renewReason;
    // The next download request goes out on a connection made anew.
    bool renewalDue() const { return renewBeforeDownload || downloads.spent(); }
    RenewalWait renewalWaitLogged = RenewalWait::None; ///< the running download's wait, as logged
    RenewalWait renewalWaited = RenewalWait::None; ///< the running download's last wait since its last progress
    void logRenewalWait(RenewalWait wait); ///< a line when the wait begins, changes or ends
    qint64 downloadClockOffsetMs = 0; ///< added to the clock downloads are timed by (tests let time pass)
    qint64 downloadClockFrozenAtMs = -1; ///< tests: the clock stands here (plus the offset) rather than running

    // making the connection anew (client_connection.cpp)
    enum class Renewal {
        None,
        Closing,     ///< waiting for what was written before to leave
        Connecting,
        Identifying, ///< connected; until the model check
    };
    bool renewConnection(const QString &reason, bool routine = false); ///< routine: one log line, not two
    bool renewalRoutine = false; ///< the running renewal is one download's own
    void closeForRenewal();
    void resumeAfterRenewal(); ///< the new connection passed the model check
    // From the start of a renewal until its model check, frames are held.
    bool holdsFrames() const { return renewal != Renewal::None; }
    int holdFrame(const QByteArray &frame);
    QList<QByteArray> takeHeldFrames();
    void endRenewal(); ///< the renewal is over or turned into a loss
    qint64 unsentBytes() const;
    Renewal renewal = Renewal::None;
    QTimer *renewalTimer = nullptr; ///< bounds the new connection by renewalConnectMs
    bool redumpAfterRenewal = false; ///< a first connection's dump was cut short by the renewal
    bool onlineShown = false; ///< the views were told this connection is on line
    bool dumpEnded = false;   ///< the running dump's end mark came in
    qint64 renewalStartMs = 0;
    QList<QByteArray> heldFrames; ///< written while the new connection is being made
    qint64 heldBytes = 0;
    bool heldOverflow = false; ///< one was dropped: so is every later one, never a newer before an older
    LostFrames lostFrames;     ///< settings lost with the old connection or dropped, sent again
    static constexpr qint64 kMaxHeldBytes = 1 << 20;
    int renewals = 0;
};
