#include "sim/simamp.h"

#include <QtCore/QTimer>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QNetworkDatagram>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtNetwork/QUdpSocket>

using namespace simproto;

namespace {

QElapsedTimer &processClock()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock;
}

// Datagram text as the program reads it: up to the first zero byte, UTF-8.
QString datagramText(const QByteArray &bytes)
{
    const int zero = bytes.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? bytes : bytes.left(zero));
}

} // namespace

SimAmp::SimAmp(const Config &config, QObject *parent)
    : QObject(parent)
    , m_config(config)
{
    processClock();
    m_state.model = config.model;
    m_state.name = config.name;
    m_state.mac = config.mac;
    m_state.outputMode = config.outputMode;
    m_state.standby = config.standby;
    m_state.firmware[FwPart::Main] = config.mainFirmware;
    m_state.firmware[FwPart::Front] = config.frontFirmware;
    m_state.firmware[FwPart::Dsp] = config.dspFirmware;
    m_state.firmware[FwPart::PresetLibrary] = config.presetLibrary;
    m_state.firmwareReplyOrder = config.firmwareReplyOrder;
    m_state.setCounts(config.outputs, config.inputs);
    for (int pair = 0; pair < 2; ++pair) {
        if (m_state.validChannel(pair * 2))
            m_state.channels[pair * 2].bridged = modeBridged(m_state.outputMode, pair);
    }
    // 18 status bytes: no fault bit set, both fans turning. (The program logs
    // every set bit of the channel bytes, "Amp Ready" included, as an error.)
    m_state.statusBytes = QByteArray(18, '\0');
    m_state.statusBytes[10] = 1;
    m_state.statusBytes[11] = 1;

    m_meterTimer = new QTimer(this);
    connect(m_meterTimer, &QTimer::timeout, this, &SimAmp::sendMeters);
    m_statusTimer = new QTimer(this);
    connect(m_statusTimer, &QTimer::timeout, this, &SimAmp::sendStatus);
    m_mergeTimer = new QTimer(this);
    m_mergeTimer->setSingleShot(true);
    connect(m_mergeTimer, &QTimer::timeout, this, &SimAmp::flushMerged);
    m_splitTimer = new QTimer(this);
    m_splitTimer->setSingleShot(true);
    connect(m_splitTimer, &QTimer::timeout, this, &SimAmp::writeNextPiece);
    m_gigLogTimer = new QTimer(this);
    connect(m_gigLogTimer, &QTimer::timeout, this, &SimAmp::writeGigLogReport);
}

SimAmp::~SimAmp()
{
    stop();
}

qint64 SimAmp::nowMs()
{
    return processClock().elapsed();
}

int SimAmp::deviceId() const
{
    return m_config.address.section(QLatin1Char('.'), -1).toInt();
}

bool SimAmp::start(QString *error)
{
    stop();
    const QHostAddress host(m_config.address);
    auto fail = [&](const QString &text) {
        if (error)
            *error = text;
        log(text);
        stop();
        return false;
    };
    if (host.protocol() != QAbstractSocket::IPv4Protocol)
        return fail(QStringLiteral("not an IPv4 address: %1").arg(m_config.address));

    m_server = new QTcpServer(this);
    connect(m_server, &QTcpServer::newConnection, this, &SimAmp::onNewConnection);
    if (!m_server->listen(host, m_config.tcpPort))
        return fail(QStringLiteral("cannot listen on %1:%2: %3")
                        .arg(m_config.address, QString::number(m_config.tcpPort), m_server->errorString()));

    if (m_config.udp) {
        // Several simulated amplifiers and the program's own 0.0.0.0 socket
        // all have to receive the same broadcast scan.
        const auto shared = QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint;
        m_scanSocket = new QUdpSocket(this);
        connect(m_scanSocket, &QUdpSocket::readyRead, this, &SimAmp::onScanDatagram);
        if (!m_scanSocket->bind(QHostAddress::Broadcast, kScanPort, shared))
            return fail(QStringLiteral("cannot bind the scan listener: %1").arg(m_scanSocket->errorString()));
        m_identifySocket = new QUdpSocket(this);
        connect(m_identifySocket, &QUdpSocket::readyRead, this, &SimAmp::onIdentifyDatagram);
        if (!m_identifySocket->bind(host, kIdentifyPort, shared))
            return fail(QStringLiteral("cannot bind the identify listener: %1").arg(m_identifySocket->errorString()));
    }
    m_gigLog.start(QDateTime::currentDateTime());
    m_gigLogTimer->start(SimGigLog::kReportSeconds * 1000);
    log(QStringLiteral("listening: %1 \"%2\" (%3 outputs, output mode %4)")
            .arg(m_state.model, m_state.name, QString::number(m_state.outputs()),
                 QString::number(m_state.outputMode)));
    return true;
}

void SimAmp::stop()
{
    if (m_client) {
        QTcpSocket *s = m_client;
        m_client = nullptr;
        s->disconnect(this);
        s->abort();
        s->deleteLater();
    }
    startStreaming(false);
    m_gigLogTimer->stop();
    m_pieces.clear();
    m_mergeBuffer.clear();
    delete m_server;
    m_server = nullptr;
    delete m_scanSocket;
    m_scanSocket = nullptr;
    delete m_identifySocket;
    m_identifySocket = nullptr;
}

QByteArray SimAmp::gigLog()
{
    return m_gigLog.contents(m_state, quint32(deviceId()));
}

void SimAmp::writeGigLogReport()
{
    m_gigLog.report(QDateTime::currentDateTime(), nowMs(), m_state, quint32(deviceId()));
}

bool SimAmp::isListening() const
{
    return m_server && m_server->isListening();
}

// --- Probes ---

QList<SimAmp::Received> SimAmp::received() const
{
    return m_received;
}

QList<qint32> SimAmp::receivedCodes() const
{
    QList<qint32> codes;
    for (const Received &r : m_received)
        codes << r.code;
    return codes;
}

int SimAmp::countReceived(qint32 code) const
{
    int n = 0;
    for (const Received &r : m_received)
        n += (r.code == code);
    return n;
}

QList<SimAmp::Received> SimAmp::receivedWithCode(qint32 code) const
{
    QList<Received> out;
    for (const Received &r : m_received) {
        if (r.code == code)
            out << r;
    }
    return out;
}

void SimAmp::clearReceived()
{
    m_received.clear();
}

bool SimAmp::hasClient() const
{
    return connectedClient();
}

bool SimAmp::connectedClient() const
{
    return m_client && m_client->state() == QAbstractSocket::ConnectedState;
}

// --- Connection ---

void SimAmp::onNewConnection()
{
    while (QTcpSocket *s = m_server->nextPendingConnection()) {
        if (m_client) {
            // One controller at a time: the newest wins, as after a client
            // reconnects before the old connection is noticed as lost.
            log(QStringLiteral("new connection replaces the old one"));
            QTcpSocket *old = m_client;
            m_client = nullptr;
            old->disconnect(this);
            old->abort();
            old->deleteLater();
            startStreaming(false);
            emit clientDisconnected();
        }
        m_client = s;
        ++m_connectionGeneration;
        ++m_connectionCount;
        m_reader.clear();
        m_pieces.clear();
        m_mergeBuffer.clear();
        m_uploadActive = false;
        s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(s, &QTcpSocket::readyRead, this, &SimAmp::onReadyRead);
        connect(s, &QTcpSocket::disconnected, this, &SimAmp::onSocketDisconnected);
        log(QStringLiteral("client connected from %1:%2").arg(s->peerAddress().toString(), QString::number(s->peerPort())));
        emit clientConnected();
    }
}

void SimAmp::onSocketDisconnected()
{
    auto *s = qobject_cast<QTcpSocket *>(sender());
    if (!s)
        return;
    s->deleteLater();
    if (s != m_client)
        return;
    m_client = nullptr;
    ++m_connectionGeneration;
    startStreaming(false);
    m_gigLogTimer->stop();
    m_pieces.clear();
    m_mergeBuffer.clear();
    m_uploadActive = false;
    log(QStringLiteral("client disconnected"));
    emit clientDisconnected();
}

void SimAmp::endConnection(DropKind kind)
{
    if (!m_client)
        return;
    if (kind == DropKind::Abort) {
        log(QStringLiteral("fault: aborting the connection"));
        // What was sent before the fault reaches the peer; then the reset.
        m_client->flush();
        m_client->abort();
    } else {
        log(QStringLiteral("fault: closing the connection"));
        m_client->disconnectFromHost();
    }
    // abort() may not report disconnected() when the socket was not fully up.
    if (m_client && m_client->state() == QAbstractSocket::UnconnectedState) {
        QTcpSocket *s = m_client;
        m_client = nullptr;
        s->disconnect(this);
        s->deleteLater();
        ++m_connectionGeneration;
        startStreaming(false);
        emit clientDisconnected();
    }
}

void SimAmp::dropConnection()
{
    endConnection(DropKind::Abort);
}

void SimAmp::closeConnection()
{
    endConnection(DropKind::Close);
}

void SimAmp::onReadyRead()
{
    auto *s = qobject_cast<QTcpSocket *>(sender());
    if (!s || s != m_client)
        return;
    m_reader.append(s->readAll());
    const quint64 generation = m_connectionGeneration;
    wire::Frame frame;
    // A handler may end the connection (drop faults); stop reading then.
    while (generation == m_connectionGeneration && m_client) {
        const wire::FrameReader::Result r = m_reader.next(&frame);
        if (r == wire::FrameReader::NeedMore)
            break;
        if (r == wire::FrameReader::Malformed) {
            ++m_malformedCount;
            log(QStringLiteral("dropped a frame too short to hold a code"));
            continue;
        }
        handleFrame(frame.code, frame.args);
    }
}

// --- Outgoing path: delay, then split or merge, then the socket ---

void SimAmp::send(const QByteArray &frame)
{
    if (!m_client || frame.isEmpty())
        return;
    if (m_replyDelayMs > 0) {
        const quint64 generation = m_connectionGeneration;
        QTimer::singleShot(m_replyDelayMs, this, [this, frame, generation] {
            if (generation == m_connectionGeneration)
                emitBytes(frame);
        });
        return;
    }
    emitBytes(frame);
}

void SimAmp::emitBytes(const QByteArray &bytes, bool endHere)
{
    if (!m_client)
        return;
    if (m_splitBytes > 0 || !m_pieces.isEmpty()) {
        // An empty piece marks where the connection ends.
        if (endHere) {
            m_pieces << QByteArray();
        } else {
            const int step = m_splitBytes > 0 ? m_splitBytes : bytes.size();
            for (int pos = 0; pos < bytes.size(); pos += step)
                m_pieces << bytes.mid(pos, step);
        }
        if (!m_splitTimer->isActive())
            m_splitTimer->start(0);
        return;
    }
    if (m_merge || !m_mergeBuffer.isEmpty()) {
        if (endHere) {
            flushMerged();
            endConnection(m_dropKind);
            return;
        }
        m_mergeBuffer += bytes;
        if (!m_mergeTimer->isActive())
            m_mergeTimer->start(0);
        return;
    }
    if (endHere)
        endConnection(m_dropKind);
    else
        writeNow(bytes);
}

void SimAmp::writeNow(const QByteArray &bytes)
{
    if (m_client && !bytes.isEmpty())
        m_client->write(bytes);
}

void SimAmp::flushMerged()
{
    m_mergeTimer->stop();
    if (m_mergeBuffer.isEmpty())
        return;
    const QByteArray all = m_mergeBuffer;
    m_mergeBuffer.clear();
    writeNow(all);
    if (m_client)
        m_client->flush();
}

void SimAmp::writeNextPiece()
{
    if (m_pieces.isEmpty() || !m_client)
        return;
    const QByteArray piece = m_pieces.takeFirst();
    if (piece.isEmpty()) {
        m_pieces.clear();
        endConnection(m_dropKind);
        return;
    }
    writeNow(piece);
    m_client->flush(); // each piece its own write, so the peer sees it split
    if (!m_pieces.isEmpty())
        m_splitTimer->start(m_splitGapMs);
}

// --- UDP ---

void SimAmp::onScanDatagram()
{
    while (m_scanSocket && m_scanSocket->hasPendingDatagrams()) {
        const QNetworkDatagram d = m_scanSocket->receiveDatagram(4096);
        const QString text = datagramText(d.data());
        const QStringList fields = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
        // Only the program's scan request is answered; boot announcements
        // and replies of other amplifiers pass by.
        if (fields.size() < 2 || fields.first() != QLatin1String("Varnolith")
            || fields.at(1).startsWith(QLatin1String("identify")))
            continue;
        ++m_scanCount;
        emit scanReceived(text);
        if (!m_answerScans)
            continue;
        QHostAddress to(d.senderAddress().toIPv4Address());
        if (to.isNull() || to == QHostAddress::AnyIPv4)
            continue;
        QUdpSocket reply;
        if (!reply.bind(QHostAddress(m_config.address), 0)) {
            log(QStringLiteral("cannot bind the scan reply socket: %1").arg(reply.errorString()));
            continue;
        }
        reply.writeDatagram(scanReplyText().toLatin1(), to, kScanPort);
    }
}

void SimAmp::onIdentifyDatagram()
{
    while (m_identifySocket && m_identifySocket->hasPendingDatagrams()) {
        const QNetworkDatagram d = m_identifySocket->receiveDatagram(4096);
        const QString text = datagramText(d.data());
        if (text == QLatin1String("Varnolith,identifyOn"))
            m_state.identifying = true;
        else if (text == QLatin1String("Varnolith,identifyOff"))
            m_state.identifying = false;
        log(QStringLiteral("identify datagram: %1").arg(text.left(80)));
        emit identifyReceived(text);
    }
}

QString SimAmp::scanReplyText() const
{
    return QStringLiteral("%1,%2,%3").arg(m_state.model, m_state.name, QString::number(m_state.outputMode));
}

void SimAmp::sendBootAnnouncement()
{
    QUdpSocket s;
    if (s.bind(QHostAddress(m_config.address), 0))
        s.writeDatagram(QStringLiteral("Torvanel,%1").arg(m_state.name).toLatin1(), QHostAddress::Broadcast, kScanPort);
}

void SimAmp::sendAddendum(const QString &fields)
{
    QUdpSocket s;
    if (s.bind(QHostAddress(m_config.address), 0))
        s.writeDatagram(QStringLiteral("addendum,%1").arg(fields).toLatin1(), QHostAddress::Broadcast, kScanPort);
}

// --- Changes on the amplifier ---

void SimAmp::report(qint32 msgCode, int channel, int band)
{
    send(messageFor(msgCode, channel, band));
}

void SimAmp::setStandby(bool standby)
{
    m_state.standby = standby;
    log(standby ? QStringLiteral("enters standby") : QStringLiteral("leaves standby"));
    report(Msg::Standby);
}

void SimAmp::setGainOnAmp(int ch, float dB)
{
    if (!m_state.validChannel(ch))
        return;
    m_state.channels[ch].gain = dB;
    report(Msg::Gain, ch);
}

void SimAmp::setMuteOnAmp(int ch, bool muted)
{
    if (!m_state.validChannel(ch))
        return;
    m_state.channels[ch].mute = muted;
    report(Msg::Mute, ch);
}

void SimAmp::setChannelNameOnAmp(int ch, const QString &name)
{
    if (!m_state.validChannel(ch))
        return;
    m_state.channels[ch].name = name;
    report(Msg::ChannelName, ch);
}

void SimAmp::setPresetOnAmp(int ch, int index, const QString &name)
{
    if (!m_state.validChannel(ch))
        return;
    m_state.channels[ch].presetIndex = index;
    m_state.channels[ch].presetName = name;
    report(Msg::Preset, ch);
}

void SimAmp::setOutputModeOnAmp(int mode)
{
    m_state.outputMode = mode;
    for (int pair = 0; pair < 2; ++pair) {
        if (m_state.validChannel(pair * 2))
            m_state.channels[pair * 2].bridged = modeBridged(mode, pair);
    }
    report(Msg::OutputMode);
}

void SimAmp::setFirmwareText(int part, const QString &text)
{
    if (part >= 0 && part < 4)
        m_state.firmware[part] = text;
}

void SimAmp::sendI2cError()
{
    report(Msg::I2cError);
}

void SimAmp::setMeterIntervals(int meterMs, int statusMs)
{
    m_config.meterIntervalMs = qMax(1, meterMs);
    m_config.statusIntervalMs = qMax(1, statusMs);
    if (m_meterTimer->isActive())
        startStreaming(true);
}

// --- Faults ---

void SimAmp::setAnswerPings(bool on) { m_answerPings = on; }
void SimAmp::setAnswerScans(bool on) { m_answerScans = on; }
void SimAmp::setAnswerCommands(bool on) { m_answerCommands = on; }
void SimAmp::setSendDumpEnd(bool on) { m_sendDumpEnd = on; }
void SimAmp::setClaimedModel(const QString &model) { m_claimedModel = model; }
void SimAmp::setReplyDelayMs(int ms) { m_replyDelayMs = qMax(0, ms); }
void SimAmp::setMergeWrites(bool on) { m_merge = on; }
void SimAmp::setDropKind(DropKind kind) { m_dropKind = kind; }
void SimAmp::setDropAfterDumpMessages(int n) { m_dropAfterDump = n; }
void SimAmp::setDropAfterUploadChunks(int n) { m_dropAfterUpload = n; }
void SimAmp::setFailUploads(bool on) { m_failUploads = on; }
void SimAmp::setFirmwareAnswerPart(int part) { m_firmwareAnswerPart = part; }
void SimAmp::setAnswerFirmwareUpdates(bool on) { m_answerFirmware = on; }
void SimAmp::setFirmwareInstallMs(int ms) { m_firmwareInstallMs = qMax(0, ms); }
void SimAmp::setDownloadChunkSize(int bytes) { m_downloadChunk = qBound(1, bytes, 60000); }

void SimAmp::setOverheating(bool on)
{
    m_state.overheating = on;
    if (m_state.statusUpdates)
        sendStatus();
}

void SimAmp::setFanFailure(bool on)
{
    m_state.fanFailure = on;
    if (m_state.statusUpdates)
        sendStatus();
}

void SimAmp::setMainsFault(bool on)
{
    m_state.mainsFault = on;
    if (m_state.statusUpdates)
        sendStatus();
}

void SimAmp::setClippingChannel(int ch)
{
    m_state.clippingChannel = ch;
}

void SimAmp::setSplitWrites(int chunkBytes, int gapMs)
{
    m_splitBytes = qMax(0, chunkBytes);
    m_splitGapMs = qMax(0, gapMs);
}

// --- Injections ---

void SimAmp::sendRaw(const QByteArray &bytes)
{
    if (m_client)
        emitBytes(bytes);
}

void SimAmp::sendFrame(qint32 code, const QByteArray &args)
{
    wire::FrameBuilder b(code);
    b.stream().writeRawData(args.constData(), args.size());
    send(b.frame());
}

void SimAmp::injectUnknownCode(qint32 code, int argBytes)
{
    sendFrame(code, QByteArray(qBound(0, argBytes, 60000), '\x5a'));
}

void SimAmp::injectTruncatedFrame(qint32 msgCode)
{
    // The channel arrives, the value does not: two bytes where four or more belong.
    wire::FrameBuilder b(msgCode);
    b << qint32(0);
    b.stream().writeRawData("\x01\x02", 2);
    send(b.frame());
}

void SimAmp::injectHugeCount(qint32 msgCode)
{
    const quint32 huge = 0x08000000u;
    wire::FrameBuilder b(msgCode);
    switch (msgCode) {
    case Msg::PresetOptions:
        b << qint32(0) << huge;
        break;
    case Msg::Fir:
        b << qint32(0) << QStringLiteral("huge") << huge << 0.5f << 0.25f;
        break;
    case Msg::Meters:
    case Msg::AmpData:
    case Msg::AmpStatus:
        b << huge << qint32(1) << qint32(2);
        break;
    case Msg::ActiveInputs:
    default:
        b << huge << huge;
        break;
    }
    send(b.frame());
}

void SimAmp::injectOutOfRangeChannel(qint32 msgCode, int ch)
{
    send(messageFor(msgCode, ch, 0));
}

void SimAmp::injectZeroSizeFrame()
{
    send(QByteArray(2, '\0'));
    send(wire::emptyFrame(Msg::Pong));
}

void SimAmp::injectCutFrameAndDrop()
{
    const QByteArray frame = messageFor(Msg::ChannelName, 0);
    emitBytes(frame.left(frame.size() / 2));
    emitBytes(QByteArray(), true);
}

void SimAmp::log(const QString &line)
{
    emit logLine(QStringLiteral("[%1] %2").arg(m_config.address, line));
}

void SimAmp::sendEndMarker()
{
    if (!m_client)
        return;
    if (m_replyDelayMs > 0) {
        const quint64 generation = m_connectionGeneration;
        QTimer::singleShot(m_replyDelayMs, this, [this, generation] {
            if (generation == m_connectionGeneration)
                emitBytes(QByteArray(), true);
        });
        return;
    }
    emitBytes(QByteArray(), true);
}
