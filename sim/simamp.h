#pragma once
// One simulated amplifier: serves the TCP control protocol on
// <address>:49152, answers discovery scans on UDP 35454 and identify
// datagrams on <address>:35455. Tests start several in-process, each on its
// own 127.0.0.N (device ID N); the varnolith-ampsim program wraps it for
// demos. It keeps the amplifier's whole state, records every frame it
// receives, and has switchable faults for testing the client's error paths.

#include "link/frame.h"
#include "sim/protocol.h"
#include "sim/simfileshape.h"
#include "sim/simgiglog.h"
#include "sim/simstate.h"

#include <QtCore/QByteArray>
#include <QtCore/QElapsedTimer>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtNetwork/QTcpSocket>

class QTcpServer;
class QTimer;
class QUdpSocket;

// Start-up settings of one simulated amplifier (SimAmp::Config).
struct SimAmpConfig
{
    QString address = QStringLiteral("127.0.0.11"); ///< also the device ID's source
    QString model = QStringLiteral("KRV Torvanel 3");
    QString name = QStringLiteral("sim amp");
    QString mac = QStringLiteral("00:11:22:33:44:55");
    int outputs = 4, inputs = 4, outputMode = 0;
    QString mainFirmware = QStringLiteral("v 1.40"), frontFirmware = QStringLiteral("v 1.40"),
            dspFirmware = QStringLiteral("v 1.40"), presetLibrary = QStringLiteral("v 1.40");
    QList<int> firmwareReplyOrder {0, 1, 2, 3}; ///< message numbering: 0 main, 1 front, 2 DSP, 3 library
    bool standby = false;
    int meterIntervalMs = 100; ///< message 200; 201/202 every statusIntervalMs
    int statusIntervalMs = 1000;
    bool udp = true; ///< listen for scans and identify datagrams
    quint16 tcpPort = 49152;
};

class SimAmp : public QObject
{
    Q_OBJECT
public:
    using Config = SimAmpConfig;
    struct Received
    {
        qint64 msecs; ///< monotonic, shared by every SimAmp of the process
        qint32 code;
        QByteArray args;
    };
    enum class DropKind {
        Abort, ///< reset the connection once the bytes already written are out
        Close, ///< orderly close after the pending bytes
    };

    explicit SimAmp(const Config &config = Config(), QObject *parent = nullptr);
    ~SimAmp() override;

    bool start(QString *error = nullptr); ///< binds TCP, UDP
    void stop();
    bool isListening() const;

    const Config &config() const { return settings; }
    QString address() const { return settings.address; }
    int deviceId() const; ///< last number of the address

    // --- Probes ---
    QList<Received> received() const; ///< every frame received, in order
    QList<qint32> receivedCodes() const;
    int countReceived(qint32 code) const;
    QList<Received> receivedWithCode(qint32 code) const;
    void clearReceived();
    bool hasClient() const;
    int connectionCount() const { return connectionsAccepted; } ///< connections accepted since start
    /// Connections taken while the controller still held the one before
    /// (logged "new connection replaces the old one"); since construction.
    int replacedOpenCount() const { return openConnectionsReplaced; }
    int scanCount() const { return scansReceived; }
    int malformedCount() const { return malformedSeen; } ///< frames and arguments it could not read
    SimState &state() { return ampState; }
    QByteArray gigLog(); ///< "/logs/gig.log" unless the file table has one
    const SimState &state() const { return ampState; }
    static qint64 nowMs(); ///< the clock of Received::msecs

    // --- Messages as the dump sends them (whole frames) ---
    QByteArray messageFor(qint32 msgCode, int channel = 0, int band = 0) const;
    QList<QByteArray> dumpFrames() const; ///< the full state dump, ending with message 22
    QString scanReplyText() const;        ///< "<model>,<name>,<output mode>"

    // --- Changes made on the amplifier (each sends its message when connected) ---
    void setStandby(bool standby);                     ///< enter or leave standby; sends 16
    void setGainOnAmp(int ch, float dB);               ///< sends 9
    void setMuteOnAmp(int ch, bool muted);             ///< sends 15
    void setDelayOnAmp(int ch, double samples);        ///< sends 11
    void setPolarityOnAmp(int ch, bool reversed);      ///< sends 26
    void setChannelNameOnAmp(int ch, const QString &); ///< sends 8
    void setPresetOnAmp(int ch, int index, const QString &name); ///< sends 17
    void setOutputModeOnAmp(int mode);                 ///< sends 19
    void setFirmwareText(int part, const QString &text); ///< stores only (message numbering)
    void report(qint32 msgCode, int channel = 0, int band = 0); ///< sends the state's message
    void sendI2cError();                               ///< sends 203
    void setMeterIntervals(int meterMs, int statusMs); ///< streaming rates after command 41

    // --- Faults (QGC MockLink style; each stays until switched back unless noted) ---
    void setAnswerPings(bool on);           ///< false: pings are recorded but never answered
    void setAnswerScans(bool on);           ///< false: discovery scans go unanswered
    void setAnswerCommands(bool on);        ///< false: every command but ping is recorded and ignored
    /// true: a connection accepted from now on records what it receives and
    /// answers nothing, not even the identification or pings.
    void setSilentNewConnections(bool on) { silentNew = on; }
    /// A slow reader (from now on, this connection included): the socket
    /// holds at most bufferBytes in the system and as many unread, and each
    /// arrival is read pauseMs later, so that what the client writes in a
    /// burst waits unacknowledged on its side. 0 bytes: off.
    void setSlowReader(int bufferBytes, int pauseMs);
    void flushNow(); ///< what was sent leaves at once, not in the next event-loop pass
    void setSendDumpEnd(bool on);           ///< false: the dump never ends with message 22
    void setClaimedModel(const QString &model); ///< message 0 reports this model; empty = the real one
    void setReplyDelayMs(int ms);           ///< every outgoing frame leaves this much later
    void setSplitWrites(int chunkBytes, int gapMs = 1); ///< write frames in pieces of chunkBytes, gapMs apart (0 = off)
    void setMergeWrites(bool on);           ///< gather the frames of one event-loop pass into one write
    void setDropKind(DropKind kind);        ///< how the drop faults end the connection
    void setDropAfterDumpMessages(int n);   ///< once: end the connection after n dump messages (-1 = off)
    void setDropAfterUploadChunks(int n);   ///< once: end the connection after n upload chunks (-1 = off)
    void setFailUploads(bool on);           ///< answer uploads with 28 instead of 27
    void setHoldUploadAnswers(bool on);     ///< keep an upload's 27/28 until releaseUploadAnswer()
    bool releaseUploadAnswer();             ///< sends the kept answer on its own connection; false if that has gone
    void setFirmwareAnswerPart(int part);   ///< message 29 reports this part instead of the right one (-1 = off)
    void setAnswerFirmwareUpdates(bool on); ///< false: command 65 gets no message 29
    void setFirmwareInstallMs(int ms);      ///< time from command 65 to message 29
    void setDownloadChunkSize(int bytes);   ///< bytes per message 23 (1 .. 60000)
    /// true: a file download sends nothing until stepDownloads(), each request
    /// streaming on its own, so that a request made while an older transfer
    /// still streams interleaves the two, one chunk of each per step.
    void setSteppedDownloads(bool on);
    /// true (with stepped downloads): the held transfers are answered one at
    /// a time, in the order asked, as by an amplifier with one file service:
    /// a step sends the next chunk of the first only. A directory is held
    /// too, file by file, its end mark a step of its own.
    void setSerialDownloads(bool on) { serialDownloads = on; }
    /// true (with stepped downloads answered side by side): a directory's
    /// answer is held too, each on its own, for a pacer that steps answer
    /// by answer (stepAnswer).
    void setSteppedDirectories(bool on) { steppedDirectories = on; }
    /// What a held transfer has still to send (for tests that pace the answers).
    struct HeldTransfer
    {
        quint64 answer; ///< one per request; a directory's files and end mark share it
        QString name;   ///< empty: a directory's end mark
        int sent;       ///< bytes sent so far
        int size;
        QByteArray next; ///< the chunk the next step sends
    };
    QList<HeldTransfer> heldTransfers() const;
    void dropFirstHeldAnswer(); ///< abandons the first request's answer, every file of it
    void stepDownloads();                   ///< one chunk of every held transfer, oldest first
    int heldDownloads() const; ///< transfers of this connection with chunks still to send
    void dropHeldDownloads() { held.clear(); } ///< the amplifier abandons its running transfers
    void dropFirstHeldDownload() { if (!held.isEmpty()) held.removeFirst(); } ///< abandons the first
    void setDownloadExtraBytes(int bytes);  ///< a file's last chunk carries this many bytes past its total
    /// A file's first chunk carries this many bytes, the later ones the full
    /// chunk size (0 = every chunk full).
    void setFirstChunkSize(int bytes) { firstChunk = qMax(0, bytes); }
    /// A file's chunks cycle through these sizes from its start, each 1 ..
    /// 60000 (empty: as above).
    void setDownloadChunkSizes(const QList<int> &sizes);
    /// Every request of path from now on is answered with the shape's next
    /// version of the file, cut as the shape says (SimFileShape); the file
    /// table holds the version last answered.
    void setFileShape(const QString &path, const SimFileShape &shape);
    // Answer by answer, for a pacer that gives each its own time and faults
    // (SimAnswerPacer). Only the current connection's answers are seen: what
    // was held on a connection that ended is never sent on a later one.
    bool stepAnswer(quint64 answer);   ///< its next chunk, or its end mark; false when none is held
    void dropHeldAnswer(quint64 answer); ///< abandons every file of that answer
    /// Holds that answer once more, right after it, as a new answer (the
    /// amplifier answers one request twice); returns the new answer, 0 if none.
    /// otherBytes: a copy of other bytes, the file lower-cased (a file
    /// without capitals has its every byte changed).
    quint64 copyHeldAnswer(quint64 answer, bool otherBytes = false);
    /// The file that answer is sending starts again from its first chunk;
    /// false when nothing of it is held.
    bool restartHeldAnswer(quint64 answer);
    /// The answer never ends: after its last file come more, each a copy of
    /// it under a new name ("<name>-2", "-3", ...), and no end mark.
    void setHeldAnswerEndless(quint64 answer);
    /// That file of the answer is sent twice in a row (the rest follows).
    void repeatHeldFile(quint64 answer, const QString &name);
    /// One chunk held as an answer of its own (a chunk sent once more).
    quint64 holdChunk(const QString &name, qint64 total, const QByteArray &bytes);
    quint64 connectionNumber() const { return connectionGeneration; } ///< changes with every connection
    enum class DirectoryFault {
        None,
        FailHalfway,  ///< half the bytes, then a chunk with total -1; no message 25
        StallHalfway, ///< half the bytes, then nothing more
    };
    void setDirectoryDownloadFault(DirectoryFault fault) { directoryFault = fault; }
    void dropConnection();                  ///< abort the client connection now
    void closeConnection();                 ///< close the client connection in order now
    // Live-value faults; each reports messages 201 and 202 at once while streaming.
    void setOverheating(bool on);           ///< channels over 90 C, supplies 95 C, "Over Temp" bits
    void setFanFailure(bool on);            ///< fans at 0 rpm, fan bytes 0
    void setMainsFault(bool on);            ///< mains 174 V, "Voltage out of window"
    void setClippingChannel(int ch);        ///< this channel clips hard from the next meter message (-1 = off)

    // --- Injections (sent at once, also mid-stream) ---
    void sendRaw(const QByteArray &bytes);          ///< bytes as they stand, no framing
    void sendFrame(qint32 code, const QByteArray &args); ///< one frame around the given argument bytes
    void injectUnknownCode(qint32 code = 150, int argBytes = 10); ///< a frame with a code no one knows
    void injectTruncatedFrame(qint32 msgCode = simproto::Msg::Gain); ///< a known code with too few argument bytes
    void injectHugeCount(qint32 msgCode = simproto::Msg::Fir); ///< count 0x08000000 in a short frame (18, 24, 200, 201, 202)
    void injectOutOfRangeChannel(qint32 msgCode = simproto::Msg::Gain, int ch = 99); ///< a channel message for a channel that is not there
    void injectZeroSizeFrame();                     ///< a size field of 0, then a valid ping reply
    void injectCutFrameAndDrop();                   ///< half a frame, then the connection ends

    // --- UDP ---
    void sendBootAnnouncement();                      ///< "Torvanel,<name>" broadcast to 35454
    void sendAddendum(const QString &fields);         ///< "addendum,<fields>" broadcast to 35454

signals:
    void frameReceived(qint32 code, const QByteArray &args);
    void clientConnected();
    void clientDisconnected();
    void scanReceived(const QString &datagram);
    void identifyReceived(const QString &datagram);
    void dumpSent();                                  ///< after message 22 went out
    void uploadStored(const QString &name, const QByteArray &data);
    void uploadFailedSent(const QString &name);
    void firmwarePartInstalled(int part);             ///< message numbering
    void logLine(const QString &line);                ///< what varnolith-ampsim prints
    void fileAnswered(const QString &path, const QByteArray &bytes); ///< a file request's answer begins

private slots:
    void onNewConnection();
    void onReadyRead();
    void readFrom(QTcpSocket *s);
    void applySlowReader(QTcpSocket *s);
    void drainSlowReader(QTcpSocket *s);
    void onSocketDisconnected();
    void onScanDatagram();
    void onIdentifyDatagram();
    void sendMeters();
    void sendStatus();
    void writeGigLogReport();
    void flushMerged();
    void writeNextPiece();
    void pumpOutbox();

private:
    void handleFrame(qint32 code, const QByteArray &args);
    bool handleParameterCommand(qint32 code, wire::ArgReader &r);
    void handleDownload(const QString &path);
    void sendDirectoryHalf(const QList<QPair<QString, QByteArray>> &files);
    void handleUploadInit(const QString &name);
    void handleUploadChunk(qint32 total, const QByteArray &chunk);
    void handleFirmwareUpdate(int commandPart);
    void sendDump();
    void sendFirmwareVersions();
    void startStreaming(bool on);
    void send(const QByteArray &frame);
    void sendNow(const QByteArray &frame); ///< past the outbox
    void sendEndMarker(); ///< ends the connection once everything sent before it is out
    void emitBytes(const QByteArray &bytes, bool endHere = false);
    void writeNow(const QByteArray &bytes);
    void endConnection(DropKind kind);
    void log(const QString &line);
    bool connectedClient() const;
    void followBridge(int ch, bool bridged);
    QString describe(qint32 code, const QByteArray &args) const;

    Config settings;
    SimState ampState;

    QTcpServer *server = nullptr;
    QPointer<QTcpSocket> clientSocket;
    quint64 connectionGeneration = 0; ///< delayed frames of an old connection are dropped
    wire::FrameReader reader;
    QUdpSocket *scanSocket = nullptr;
    QUdpSocket *identifySocket = nullptr;
    QTimer *meterTimer = nullptr;
    QTimer *statusTimer = nullptr;
    QTimer *mergeTimer = nullptr;
    QTimer *splitTimer = nullptr;
    QTimer *gigLogTimer = nullptr;
    SimGigLog gigLogger;

    QList<Received> receivedFrames;
    int connectionsAccepted = 0;
    int openConnectionsReplaced = 0;
    int scansReceived = 0;
    int malformedSeen = 0;

    // Upload in progress.
    bool uploadActive = false;
    QString uploadName;
    QByteArray uploadData;
    qint32 uploadTotal = -1;
    int uploadChunks = 0;

    // Faults.
    bool answerPings = true;
    bool answerScans = true;
    bool answerCommands = true;
    bool silentNew = false;
    bool connectionSilent = false; ///< the current connection answers nothing
    int slowBufferBytes = 0;
    int slowPauseMs = 0;
    bool slowReadDue = false;
    bool sendDumpEnd = true;
    QString claimedModel;
    int replyDelayMs = 0;
    int splitBytes = 0;
    int splitGapMs = 1;
    bool mergeWrites = false;
    DropKind dropKind = DropKind::Abort;
    int dropAfterDump = -1;
    int dropAfterUpload = -1;
    bool failUploads = false;
    bool holdUploadAnswers = false;
    QByteArray heldUploadAnswer;
    quint64 heldUploadAnswerConnection = 0;
    int firmwareAnswerPart = -1;
    bool answerFirmware = true;
    int firmwareInstallMs = 50;
    int downloadChunk = 32768;
    bool steppedDownloads = false;
    bool serialDownloads = false;
    bool steppedDirectories = false;
    int downloadExtra = 0;
    struct HeldDownload
    {
        quint64 generation;
        QString name;
        QByteArray data;
        qint64 total;
        int sent;
        quint64 answer = 0;
        bool endMark = false;
        bool endless = false;
        int rounds = 1;       ///< an endless file: copies begun
        QString endlessName {}; ///< an endless file's first name
        bool single = false; ///< one chunk as it stands (holdChunk)
        QList<int> cut {};   ///< this answer's chunk sizes (empty: the amplifier's usual ones)
        int cutAt = 0;       ///< the next of them
    };
    int chunkBytesOf(const HeldDownload &d) const;
    int chunkBytesAt(int sent) const; ///< the chunk that begins sent bytes into a file
    QList<int> chunkSizes;
    QMap<QString, QPair<SimFileShape, int>> shapes; ///< path -> its shape, requests answered since
    void sendHeldChunk(HeldDownload &d); ///< d.sent moves on
    QByteArray chunkFrame(HeldDownload &d); ///< d's next chunk; d.sent moves on
    int firstChunk = 0;
    quint64 lastAnswer = 0;
    QList<HeldDownload> held;
    DirectoryFault directoryFault = DirectoryFault::None;
    QByteArray mergeBuffer;
    QList<QByteArray> pieces;
    // A long answer sent whole goes out a slice each event-loop pass, as the
    // socket takes it, so that the amplifier answers pings and the rest
    // meanwhile; whatever is sent while it goes follows it, in order.
    struct Outgoing
    {
        enum Kind { Frame, Raw, End, File } kind = Frame;
        QByteArray bytes;
        HeldDownload file {};
    };
    QList<Outgoing> outbox;
    QTimer *outboxTimer = nullptr;
};
