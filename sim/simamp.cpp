/*
 * Acts as an amplifier on the network, serving one TCP controller at a time and answering UDP
 * discovery. Received bytes pass from onReadyRead() through the frame reader to handleFrame().
 * Outgoing frames pass through send(), an optional delay, then splitting or merging in
 * emitBytes(), and reach the socket in writeNow(). While the outbox holds anything, new frames
 * queue behind it, which keeps their order. Each new connection raises connectionGeneration, and
 * delayed work compares it so that an answer for an old connection cannot reach a newer one.
 * Nothing is served until start() has succeeded.
 */
#include "sim/simamp.h"

#include <QtCore/QTimer>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QNetworkDatagram>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtNetwork/QUdpSocket>

#include <utility>

#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

using namespace simproto;

namespace {

// True while the peer has not ended the connection as far as the system
// knows: neither its close nor a reset has arrived. The socket's own state
// says connected until its end is read, which may come after a newer
// connection of the same peer is taken.
bool peerStillConnected(const QTcpSocket *s)
{
#ifdef Q_OS_LINUX
    // On Linux the kernel is asked. Once the peer's FIN has arrived its state is CLOSE_WAIT and no
    // longer ESTABLISHED, even if Qt has not noticed yet. If the query fails, and on other
    // systems, Qt's own state decides.
    tcp_info info {};
    socklen_t size = sizeof info;
    if (::getsockopt(int(s->socketDescriptor()), IPPROTO_TCP, TCP_INFO, &info, &size) == 0)
        return info.tcpi_state == TCP_ESTABLISHED;
#endif
    return s->state() == QAbstractSocket::ConnectedState;
}

// One clock for the whole process, started on first use, so that times from several simulated
// amplifiers can be compared.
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
    , settings(config)
{
    // Called for its side effect: the clock runs from the first amplifier's construction at the
    // latest.
    processClock();
    ampState.model = config.model;
    ampState.name = config.name;
    ampState.mac = config.mac;
    ampState.outputMode = config.outputMode;
    ampState.standby = config.standby;
    ampState.firmware[FwPart::Main] = config.mainFirmware;
    ampState.firmware[FwPart::Front] = config.frontFirmware;
    ampState.firmware[FwPart::Dsp] = config.dspFirmware;
    ampState.firmware[FwPart::PresetLibrary] = config.presetLibrary;
    ampState.firmwareReplyOrder = config.firmwareReplyOrder;
    // The counts have to be set before the loop below, which asks validChannel() about channels 0
    // and 2.
    ampState.setCounts(config.outputs, config.inputs);
    for (int pair = 0; pair < 2; ++pair) {
        if (ampState.validChannel(pair * 2))
            ampState.channels[pair * 2].bridged = modeBridged(ampState.outputMode, pair);
    }
    // 18 status bytes: no fault bit set, both fans turning. (The program logs
    // every set bit of the channel bytes, "Amp Ready" included, as an error.)
    ampState.statusBytes = QByteArray(18, '\0');
    ampState.statusBytes[10] = 1;
    ampState.statusBytes[11] = 1;

    meterTimer = new QTimer(this);
    connect(meterTimer, &QTimer::timeout, this, &SimAmp::sendMeters);
    statusTimer = new QTimer(this);
    connect(statusTimer, &QTimer::timeout, this, &SimAmp::sendStatus);
    // The merge, split and outbox timers are single-shot: they are started when something is
    // waiting to go out and rest otherwise. The meter and status timers repeat until they are
    // stopped.
    mergeTimer = new QTimer(this);
    mergeTimer->setSingleShot(true);
    connect(mergeTimer, &QTimer::timeout, this, &SimAmp::flushMerged);
    splitTimer = new QTimer(this);
    splitTimer->setSingleShot(true);
    connect(splitTimer, &QTimer::timeout, this, &SimAmp::writeNextPiece);
    outboxTimer = new QTimer(this);
    outboxTimer->setSingleShot(true);
    connect(outboxTimer, &QTimer::timeout, this, &SimAmp::pumpOutbox);
    gigLogTimer = new QTimer(this);
    connect(gigLogTimer, &QTimer::timeout, this, &SimAmp::writeGigLogReport);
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
    return settings.address.section(QLatin1Char('.'), -1).toInt();
}

bool SimAmp::start(QString *error)
{
    // Makes a second start() a clean restart. A failure further down calls stop() as well, so a
    // half-opened amplifier never keeps a port.
    stop();
    const QHostAddress host(settings.address);
    auto fail = [&](const QString &text) {
        if (error)
            *error = text;
        log(text);
        stop();
        return false;
    };
    // A host name fails here too, because QHostAddress reads addresses and does not look names up.
    if (host.protocol() != QAbstractSocket::IPv4Protocol)
        return fail(QStringLiteral("not an IPv4 address: %1").arg(settings.address));

    server = new QTcpServer(this);
    connect(server, &QTcpServer::newConnection, this, &SimAmp::onNewConnection);
    if (!server->listen(host, settings.tcpPort))
        return fail(QStringLiteral("cannot listen on %1:%2: %3")
                        .arg(settings.address, QString::number(settings.tcpPort), server->errorString()));

    if (settings.udp) {
        // Several simulated amplifiers and the program's own 0.0.0.0 socket
        // all have to receive the same broadcast scan.
        const auto shared = QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint;
        scanSocket = new QUdpSocket(this);
        connect(scanSocket, &QUdpSocket::readyRead, this, &SimAmp::onScanDatagram);
        if (!scanSocket->bind(QHostAddress::Broadcast, kScanPort, shared))
            return fail(QStringLiteral("cannot bind the scan listener: %1").arg(scanSocket->errorString()));
        identifySocket = new QUdpSocket(this);
        connect(identifySocket, &QUdpSocket::readyRead, this, &SimAmp::onIdentifyDatagram);
        // Bound to the amplifier's own address, unlike the scan listener, so that an identify
        // datagram reaches only the amplifier it was sent to.
        if (!identifySocket->bind(host, kIdentifyPort, shared))
            return fail(QStringLiteral("cannot bind the identify listener: %1").arg(identifySocket->errorString()));
    }
    gigLogger.start(QDateTime::currentDateTime());
    gigLogTimer->start(SimGigLog::kReportSeconds * 1000);
    log(QStringLiteral("listening: %1 \"%2\" (%3 outputs, output mode %4)")
            .arg(ampState.model, ampState.name, QString::number(ampState.outputs()),
                 QString::number(ampState.outputMode)));
    return true;
}

void SimAmp::stop()
{
    if (clientSocket) {
        // The member is cleared and the signals are cut before abort(), so onSocketDisconnected()
        // does not run and clientDisconnected() is not emitted for a stop. The socket is deleted
        // later because stop() may be running inside one of its signals.
        QTcpSocket *s = clientSocket;
        clientSocket = nullptr;
        s->disconnect(this);
        s->abort();
        s->deleteLater();
    }
    startStreaming(false);
    gigLogTimer->stop();
    pieces.clear();
    mergeBuffer.clear();
    outbox.clear();
    // Deleting a null pointer does nothing, so stop() also works before the first start() and
    // twice in a row. The amplifier's state and the recorded frames are kept.
    delete server;
    server = nullptr;
    delete scanSocket;
    scanSocket = nullptr;
    delete identifySocket;
    identifySocket = nullptr;
}

QByteArray SimAmp::gigLog()
{
    return gigLogger.contents(ampState, quint32(deviceId()));
}

void SimAmp::writeGigLogReport()
{
    gigLogger.report(QDateTime::currentDateTime(), nowMs(), ampState, quint32(deviceId()));
}

bool SimAmp::isListening() const
{
    return server && server->isListening();
}

// --- Probes ---

QList<SimAmp::Received> SimAmp::received() const
{
    return receivedFrames;
}

QList<qint32> SimAmp::receivedCodes() const
{
    QList<qint32> codes;
    for (const Received &r : receivedFrames)
        codes << r.code;
    return codes;
}

int SimAmp::countReceived(qint32 code) const
{
    int n = 0;
    for (const Received &r : receivedFrames)
        n += (r.code == code);
    return n;
}

QList<SimAmp::Received> SimAmp::receivedWithCode(qint32 code) const
{
    QList<Received> out;
    for (const Received &r : receivedFrames) {
        if (r.code == code)
            out << r;
    }
    return out;
}

void SimAmp::clearReceived()
{
    receivedFrames.clear();
}

bool SimAmp::hasClient() const
{
    return connectedClient();
}

// False as well for a socket that is still closing, although clientSocket is not null then.
bool SimAmp::connectedClient() const
{
    return clientSocket && clientSocket->state() == QAbstractSocket::ConnectedState;
}

// --- Connection ---

void SimAmp::onNewConnection()
{
    while (QTcpSocket *s = server->nextPendingConnection()) {
        // What the controller sent on its old connection before it connected
        // again has reached this amplifier (its system acknowledged it): it
        // is served first (through its readyRead), whichever of the two the
        // event loop reports first. A slow reader drains it all; either may
        // see the old connection end, which then reports itself.
        if (clientSocket && slowBufferBytes > 0)
            drainSlowReader(clientSocket);
        else if (clientSocket)
            clientSocket->waitForReadyRead(0);
        // Tested again because reading the old connection may have ended it: a handler can drop
        // it, and its own disconnected() signal clears the member.
        if (clientSocket) {
            // One controller at a time: the newest wins. Counted only when
            // the controller still held the old connection: one it had ended
            // before it connected again is merely not yet read as ended.
            if (peerStillConnected(clientSocket)) {
                ++openConnectionsReplaced;
                log(QStringLiteral("new connection replaces the old one"));
            } else {
                log(QStringLiteral("client disconnected"));
            }
            QTcpSocket *old = clientSocket;
            clientSocket = nullptr;
            // With its signals cut the old socket cannot reach onSocketDisconnected(), so the
            // clean-up and clientDisconnected() are done here, once.
            old->disconnect(this);
            old->abort();
            old->deleteLater();
            startStreaming(false);
            emit clientDisconnected();
        }
        clientSocket = s;
        // From here on delayed answers for the previous connection are void. What was left of it
        // has to go as well: half a frame still in the reader, for example, would be joined to the
        // first bytes of the new controller and garble them.
        ++connectionGeneration;
        ++connectionsAccepted;
        reader.clear();
        pieces.clear();
        mergeBuffer.clear();
        outbox.clear();
        uploadActive = false;
        connectionSilent = silentNew;
        slowReadDue = false;
        s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        applySlowReader(s);
        connect(s, &QTcpSocket::readyRead, this, &SimAmp::onReadyRead);
        connect(s, &QTcpSocket::disconnected, this, &SimAmp::onSocketDisconnected);
        // pumpOutbox() stops without restarting its timer when the socket holds too much unsent
        // data. This signal is what sets it going again.
        connect(s, &QTcpSocket::bytesWritten, this, [this] {
            if (!outbox.isEmpty() && !outboxTimer->isActive())
                outboxTimer->start(0);
        });
        log(QStringLiteral("client connected from %1:%2").arg(s->peerAddress().toString(), QString::number(s->peerPort())));
        emit clientConnected();
    }
}

void SimAmp::onSocketDisconnected()
{
    // The sender is looked at, not clientSocket, because a socket that is no longer the current
    // one must be deleted without touching the present connection.
    auto *s = qobject_cast<QTcpSocket *>(sender());
    if (!s)
        return;
    s->deleteLater();
    if (s != clientSocket)
        return;
    // Must come before clientSocket is cleared, since readFrom() stops without a client. The
    // handlers it runs may end the connection themselves, hence the second check.
    drainSlowReader(s);
    if (s != clientSocket)
        return;
    clientSocket = nullptr;
    ++connectionGeneration;
    startStreaming(false);
    gigLogTimer->stop();
    pieces.clear();
    mergeBuffer.clear();
    outbox.clear();
    uploadActive = false;
    log(QStringLiteral("client disconnected"));
    emit clientDisconnected();
}

void SimAmp::endConnection(DropKind kind)
{
    if (!clientSocket)
        return;
    if (kind == DropKind::Abort) {
        log(QStringLiteral("fault: aborting the connection"));
        // What was sent before the fault reaches the peer; then the reset.
        clientSocket->flush();
        clientSocket->abort();
    } else {
        log(QStringLiteral("fault: closing the connection"));
        // Unlike abort(), this writes out what is pending first, so the socket may stay the
        // current client until disconnected() arrives.
        clientSocket->disconnectFromHost();
    }
    // abort() may not report disconnected() when the socket was not fully up.
    if (clientSocket && clientSocket->state() == QAbstractSocket::UnconnectedState) {
        QTcpSocket *s = clientSocket;
        clientSocket = nullptr;
        s->disconnect(this);
        s->deleteLater();
        ++connectionGeneration;
        outbox.clear();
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
    if (!s || s != clientSocket)
        return;
    if (slowPauseMs <= 0) {
        readFrom(s);
        return;
    }
    // Several readyRead signals during one pause lead to a single read, which then takes
    // everything that has gathered.
    if (slowReadDue)
        return;
    slowReadDue = true;
    // The socket may be deleted during the pause; the QPointer turns null then. The comparison
    // also rules out a socket that a newer connection has replaced.
    QPointer<QTcpSocket> later(s);
    QTimer::singleShot(slowPauseMs, this, [this, later] {
        slowReadDue = false;
        if (later && later == clientSocket)
            readFrom(later);
    });
}

void SimAmp::applySlowReader(QTcpSocket *s)
{
    if (!s || slowBufferBytes <= 0)
        return;
    // Both the buffer in Qt and the one in the system are limited. With only one of them small the
    // other would go on taking data, and the sender would hardly feel that this side reads slowly.
    s->setReadBufferSize(slowBufferBytes);
    s->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, slowBufferBytes);
}

void SimAmp::setSlowReader(int bufferBytes, int pauseMs)
{
    slowBufferBytes = qMax(0, bufferBytes);
    // Without a buffer limit the pause is forced to 0 as well, so onReadyRead() then reads at
    // once.
    slowPauseMs = slowBufferBytes > 0 ? qMax(0, pauseMs) : 0;
    applySlowReader(clientSocket);
}

void SimAmp::drainSlowReader(QTcpSocket *s)
{
    // A slow reader still handles what it had received before the
    // connection ended or a newer one replaced it.
    if (slowBufferBytes <= 0 || !s)
        return;
    // A size of 0 means no limit, so that all that has arrived can be taken in. The loop ends when
    // nothing more is ready or when a handler has ended or replaced the connection.
    s->setReadBufferSize(0);
    const quint64 generation = connectionGeneration;
    do {
        readFrom(s);
    } while (generation == connectionGeneration && s == clientSocket && s->waitForReadyRead(0));
}

void SimAmp::flushNow()
{
    flushMerged();
    if (clientSocket)
        clientSocket->flush();
}

void SimAmp::readFrom(QTcpSocket *s)
{
    // The reader keeps an incomplete frame between calls. If half a frame arrives, next() answers
    // NeedMore and the other half completes it on a later read. One read may just as well hold
    // several frames, and the loop handles them in turn.
    reader.append(s->readAll());
    const quint64 generation = connectionGeneration;
    wire::Frame frame;
    // A handler may end the connection (drop faults); stop reading then.
    while (generation == connectionGeneration && clientSocket) {
        const wire::FrameReader::Result r = reader.next(&frame);
        if (r == wire::FrameReader::NeedMore)
            break;
        if (r == wire::FrameReader::Malformed) {
            // A malformed frame is only counted and logged; the frames after it are still handled.
            ++malformedSeen;
            log(QStringLiteral("dropped a frame too short to hold a code"));
            continue;
        }
        handleFrame(frame.code, frame.args);
    }
}

// --- Outgoing path: delay, then split or merge, then the socket ---

void SimAmp::send(const QByteArray &frame)
{
    if (!clientSocket || frame.isEmpty())
        return;
    // A frame sent directly while a file is still in the outbox would overtake what was asked for
    // earlier, so it joins the end of the queue.
    if (!outbox.isEmpty()) {
        outbox.append({Outgoing::Frame, frame});
        return;
    }
    sendNow(frame);
}

void SimAmp::sendNow(const QByteArray &frame)
{
    if (replyDelayMs > 0) {
        // The generation is captured with the frame. If the controller has reconnected when the
        // delay is over, the frame is dropped.
        const quint64 generation = connectionGeneration;
        QTimer::singleShot(replyDelayMs, this, [this, frame, generation] {
            if (generation == connectionGeneration)
                emitBytes(frame);
        });
        return;
    }
    emitBytes(frame);
}

// The point where a frame becomes writes on the socket. With splitBytes at 4, a frame of 10 bytes
// is queued as pieces of 4, 4 and 2. With merging, the frames of one event loop pass are gathered
// into a single write. With neither, the bytes are written at once. endHere stands for the end of
// the connection and takes its place behind the bytes queued before it.
void SimAmp::emitBytes(const QByteArray &bytes, bool endHere)
{
    if (!clientSocket)
        return;
    // If splitting was just switched off while pieces are still waiting, new bytes queue behind
    // them, each frame as one piece. Otherwise they would land in the middle of a frame. The merge
    // test below guards its buffer in the same way.
    if (splitBytes > 0 || !pieces.isEmpty()) {
        // An empty piece marks where the connection ends.
        if (endHere) {
            pieces << QByteArray();
        } else {
            const int step = splitBytes > 0 ? splitBytes : bytes.size();
            for (int pos = 0; pos < bytes.size(); pos += step)
                pieces << bytes.mid(pos, step);
        }
        if (!splitTimer->isActive())
            splitTimer->start(0);
        return;
    }
    if (mergeWrites || !mergeBuffer.isEmpty()) {
        if (endHere) {
            flushMerged();
            endConnection(dropKind);
            return;
        }
        mergeBuffer += bytes;
        // A timer of 0 ms fires once the event loop is reached again, so everything sent until
        // then is in the buffer.
        if (!mergeTimer->isActive())
            mergeTimer->start(0);
        return;
    }
    if (endHere)
        endConnection(dropKind);
    else
        writeNow(bytes);
}

void SimAmp::writeNow(const QByteArray &bytes)
{
    if (clientSocket && !bytes.isEmpty())
        clientSocket->write(bytes);
}

void SimAmp::flushMerged()
{
    // flushNow() and emitBytes() also call this directly; the pending timer would then have
    // nothing left to do.
    mergeTimer->stop();
    if (mergeBuffer.isEmpty())
        return;
    const QByteArray all = mergeBuffer;
    mergeBuffer.clear();
    writeNow(all);
    if (clientSocket)
        clientSocket->flush();
}

void SimAmp::writeNextPiece()
{
    if (pieces.isEmpty() || !clientSocket)
        return;
    const QByteArray piece = pieces.takeFirst();
    // Data never puts an empty piece in the queue, since the loop in emitBytes() does not run for
    // empty bytes. An empty one can therefore only be the end mark.
    if (piece.isEmpty()) {
        pieces.clear();
        endConnection(dropKind);
        return;
    }
    writeNow(piece);
    clientSocket->flush(); // each piece its own write, so the peer sees it split
    if (!pieces.isEmpty())
        splitTimer->start(splitGapMs);
}

// --- UDP ---

void SimAmp::onScanDatagram()
{
    // One readyRead may stand for several datagrams, and Qt does not signal again until they have
    // been read, so the loop has to empty the socket.
    while (scanSocket && scanSocket->hasPendingDatagrams()) {
        const QNetworkDatagram d = scanSocket->receiveDatagram(4096);
        const QString text = datagramText(d.data());
        const QStringList fields = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
        // Only the program's scan request is answered; boot announcements
        // and replies of other amplifiers pass by.
        if (fields.size() < 2 || fields.first() != QLatin1String("Varnolith")
            || fields.at(1).startsWith(QLatin1String("identify")))
            continue;
        // Counted and signalled even when answering is switched off, so that a test can see the
        // scan arrive and get no reply.
        ++scansReceived;
        emit scanReceived(text);
        if (!answerScans)
            continue;
        QHostAddress to(d.senderAddress().toIPv4Address());
        if (to.isNull() || to == QHostAddress::AnyIPv4)
            continue;
        QUdpSocket reply;
        // Bound to the amplifier's own address so that the reply carries it as its source; with
        // port 0 the system picks a free port. The reply goes to the fixed scan port, not to the
        // port the request came from.
        if (!reply.bind(QHostAddress(settings.address), 0)) {
            log(QStringLiteral("cannot bind the scan reply socket: %1").arg(reply.errorString()));
            continue;
        }
        reply.writeDatagram(datagramBytes(scanReplyText()), to, kScanPort);
    }
}

void SimAmp::onIdentifyDatagram()
{
    while (identifySocket && identifySocket->hasPendingDatagrams()) {
        const QNetworkDatagram d = identifySocket->receiveDatagram(4096);
        const QString text = datagramText(d.data());
        if (text == QLatin1String("Varnolith,identifyOn"))
            ampState.identifying = true;
        else if (text == QLatin1String("Varnolith,identifyOff"))
            ampState.identifying = false;
        log(QStringLiteral("identify datagram: %1").arg(text.left(80)));
        emit identifyReceived(text);
    }
}

QString SimAmp::scanReplyText() const
{
    return QStringLiteral("%1,%2,%3").arg(ampState.model, ampState.name, QString::number(ampState.outputMode));
}

void SimAmp::sendBootAnnouncement()
{
    QUdpSocket s;
    // This is a broadcast, so simulated amplifiers on the scan port can receive it as well. They
    // skip it because its first field is not the one of a scan request.
    if (s.bind(QHostAddress(settings.address), 0))
        s.writeDatagram(datagramBytes(QStringLiteral("Torvanel,%1").arg(ampState.name)), QHostAddress::Broadcast, kScanPort);
}

void SimAmp::sendAddendum(const QString &fields)
{
    QUdpSocket s;
    if (s.bind(QHostAddress(settings.address), 0))
        s.writeDatagram(datagramBytes(QStringLiteral("addendum,%1").arg(fields)), QHostAddress::Broadcast, kScanPort);
}

// --- Changes on the amplifier ---

void SimAmp::report(qint32 msgCode, int channel, int band)
{
    // Only the code, channel and band are passed on, not the value. The setters below therefore
    // store the new value in ampState before they report it.
    send(messageFor(msgCode, channel, band));
}

void SimAmp::setStandby(bool standby)
{
    ampState.standby = standby;
    log(standby ? QStringLiteral("enters standby") : QStringLiteral("leaves standby"));
    report(Msg::Standby);
}

void SimAmp::setGainOnAmp(int ch, float dB)
{
    if (!ampState.validChannel(ch))
        return;
    ampState.channels[ch].gain = dB;
    report(Msg::Gain, ch);
}

void SimAmp::setMuteOnAmp(int ch, bool muted)
{
    if (!ampState.validChannel(ch))
        return;
    ampState.channels[ch].mute = muted;
    report(Msg::Mute, ch);
}

void SimAmp::setDelayOnAmp(int ch, double samples)
{
    if (!ampState.validChannel(ch))
        return;
    ampState.channels[ch].delay = samples;
    report(Msg::Delay, ch);
}

void SimAmp::setPolarityOnAmp(int ch, bool reversed)
{
    if (!ampState.validChannel(ch))
        return;
    ampState.channels[ch].polarity = reversed;
    report(Msg::Polarity, ch);
}

void SimAmp::setChannelNameOnAmp(int ch, const QString &name)
{
    if (!ampState.validChannel(ch))
        return;
    ampState.channels[ch].name = name;
    report(Msg::ChannelName, ch);
}

void SimAmp::setPresetOnAmp(int ch, int index, const QString &name)
{
    if (!ampState.validChannel(ch))
        return;
    ampState.channels[ch].presetIndex = index;
    ampState.channels[ch].presetName = name;
    report(Msg::Preset, ch);
}

void SimAmp::setOutputModeOnAmp(int mode)
{
    // The bridge flags are derived from the mode again, as in the constructor, before the
    // controller hears of the change. In mode 5, for example, channel 0 becomes bridged and
    // channel 2 does not.
    ampState.outputMode = mode;
    for (int pair = 0; pair < 2; ++pair) {
        if (ampState.validChannel(pair * 2))
            ampState.channels[pair * 2].bridged = modeBridged(mode, pair);
    }
    report(Msg::OutputMode);
}

void SimAmp::setFirmwareText(int part, const QString &text)
{
    // The part uses the message numbering of FwPart, and any other number is ignored. Nothing is
    // sent.
    if (part >= 0 && part < 4)
        ampState.firmware[part] = text;
}

void SimAmp::sendI2cError()
{
    report(Msg::I2cError);
}

void SimAmp::setMeterIntervals(int meterMs, int statusMs)
{
    // At least 1 ms, because a QTimer with interval 0 fires on every pass of the event loop.
    settings.meterIntervalMs = qMax(1, meterMs);
    settings.statusIntervalMs = qMax(1, statusMs);
    // Running timers are started again to take over the new intervals; if streaming is off, it
    // stays off.
    if (meterTimer->isActive())
        startStreaming(true);
}

// --- Faults ---

void SimAmp::setAnswerPings(bool on) { answerPings = on; }
void SimAmp::setAnswerScans(bool on) { answerScans = on; }
void SimAmp::setAnswerCommands(bool on) { answerCommands = on; }
void SimAmp::setSendDumpEnd(bool on) { sendDumpEnd = on; }
void SimAmp::setClaimedModel(const QString &model) { claimedModel = model; }
void SimAmp::setReplyDelayMs(int ms) { replyDelayMs = qMax(0, ms); }
void SimAmp::setMergeWrites(bool on) { mergeWrites = on; }
void SimAmp::setDropKind(DropKind kind) { dropKind = kind; }
void SimAmp::setDropAfterDumpMessages(int n) { dropAfterDump = n; }
void SimAmp::setDropAfterUploadChunks(int n) { dropAfterUpload = n; }
void SimAmp::setFailUploads(bool on) { failUploads = on; }
void SimAmp::setHoldUploadAnswers(bool on) { holdUploadAnswers = on; }

bool SimAmp::releaseUploadAnswer()
{
    // An amplifier answers on the connection the upload came on: an answer
    // whose connection has gone is lost with it.
    const QByteArray frame = std::exchange(heldUploadAnswer, QByteArray());
    if (frame.isEmpty() || heldUploadAnswerConnection != connectionGeneration) {
        log(QStringLiteral("upload answer lost with its connection"));
        return false;
    }
    send(frame);
    return true;
}
void SimAmp::setFirmwareAnswerPart(int part) { firmwareAnswerPart = part; }
void SimAmp::setAnswerFirmwareUpdates(bool on) { answerFirmware = on; }
void SimAmp::setFirmwareInstallMs(int ms) { firmwareInstallMs = qMax(0, ms); }
// Values outside the range are moved to its nearest end: 0 becomes 1, and 70000 becomes 60000.
void SimAmp::setDownloadChunkSize(int bytes) { downloadChunk = qBound(1, bytes, 60000); }
void SimAmp::setSteppedDownloads(bool on) { steppedDownloads = on; }
void SimAmp::setDownloadExtraBytes(int bytes) { downloadExtra = qMax(0, bytes); }

void SimAmp::setFileShape(const QString &path, const SimFileShape &shape)
{
    shapes.insert(path, {shape, 0});
}

void SimAmp::setDownloadChunkSizes(const QList<int> &sizes)
{
    chunkSizes.clear();
    for (int bytes : sizes)
        chunkSizes << qBound(1, bytes, 60000);
}

void SimAmp::setOverheating(bool on)
{
    ampState.overheating = on;
    // With status updates switched on the change is sent at once instead of at the next tick of
    // the status timer. With them off only the state changes. The fan and mains faults below
    // follow the same rule.
    if (ampState.statusUpdates)
        sendStatus();
}

void SimAmp::setFanFailure(bool on)
{
    ampState.fanFailure = on;
    if (ampState.statusUpdates)
        sendStatus();
}

void SimAmp::setMainsFault(bool on)
{
    ampState.mainsFault = on;
    if (ampState.statusUpdates)
        sendStatus();
}

void SimAmp::setClippingChannel(int ch)
{
    ampState.clippingChannel = ch;
}

void SimAmp::setSplitWrites(int chunkBytes, int gapMs)
{
    // 0 bytes switches splitting off; pieces that are already queued are still sent one by one.
    splitBytes = qMax(0, chunkBytes);
    splitGapMs = qMax(0, gapMs);
}

// --- Injections ---

void SimAmp::sendRaw(const QByteArray &bytes)
{
    // Raw bytes keep their place behind a waiting outbox but skip the reply delay that send()
    // applies to frames.
    if (clientSocket && !outbox.isEmpty())
        outbox.append({Outgoing::Raw, bytes});
    else if (clientSocket)
        emitBytes(bytes);
}

void SimAmp::sendFrame(qint32 code, const QByteArray &args)
{
    wire::FrameBuilder b(code);
    // Written raw, so args must already be in wire format; no length is put in front of them.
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
    // Claims 134217728 entries while only a few values follow. The count has to stand where the
    // receiver expects it: after the channel for preset options, after the channel and name for a
    // FIR, and first for the meter and status messages. Codes without a case of their own get two
    // such counts in a row.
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
    // Leaves out the validChannel() test that the setters above make, so a channel outside the
    // amplifier's range gets as far as messageFor().
    send(messageFor(msgCode, ch, 0));
}

void SimAmp::injectZeroSizeFrame()
{
    // Two zero bytes, then an ordinary ping reply: a receiver that stays in step still finds the
    // reply.
    send(QByteArray(2, '\0'));
    send(wire::emptyFrame(Msg::Pong));
}

void SimAmp::injectCutFrameAndDrop()
{
    const QByteArray frame = messageFor(Msg::ChannelName, 0);
    // Both calls go straight to emitBytes(), past the outbox and the reply delay. A frame of 20
    // bytes is cut to 10, and the end mark then follows on the same split or merge path, so it
    // cannot overtake them.
    emitBytes(frame.left(frame.size() / 2));
    emitBytes(QByteArray(), true);
}

void SimAmp::log(const QString &line)
{
    // sim/main.cpp depends on this prefix when it filters out lines containing "] <- ".
    emit logLine(QStringLiteral("[%1] %2").arg(settings.address, line));
}

void SimAmp::sendEndMarker()
{
    if (!clientSocket)
        return;
    // Takes the same stages as send(): the outbox, then the delay, then emitBytes(). This way the
    // end comes after the frames sent before it and not ahead of them.
    if (!outbox.isEmpty()) {
        outbox.append({Outgoing::End, QByteArray()});
        return;
    }
    if (replyDelayMs > 0) {
        const quint64 generation = connectionGeneration;
        QTimer::singleShot(replyDelayMs, this, [this, generation] {
            if (generation == connectionGeneration)
                emitBytes(QByteArray(), true);
        });
        return;
    }
    emitBytes(QByteArray(), true);
}

void SimAmp::pumpOutbox()
{
    // A slice a pass; what the peer has not taken holds the rest back.
    constexpr int kBytesAPass = 256 * 1024;
    // Above 1 MiB of unsent data nothing more is produced, so a large file does not pile up in the
    // socket's buffer. The 256 KiB a pass come to about eight chunks of 32768 bytes, after which
    // the event loop can serve incoming commands.
    constexpr qint64 kUnsentBytes = 1024 * 1024;
    const quint64 generation = connectionGeneration;
    int budget = kBytesAPass;
    while (!outbox.isEmpty() && budget > 0 && clientSocket && generation == connectionGeneration) {
        if (clientSocket->bytesToWrite() > kUnsentBytes)
            return; // bytesWritten goes on
        Outgoing &head = outbox.first();
        if (head.kind == Outgoing::File) {
            const QByteArray frame = chunkFrame(head.file);
            // A file stays at the head of the queue until its last chunk is built, so its chunks
            // are not mixed with later entries. An empty file still gives one frame, because the
            // test comes after the frame is built.
            if (head.file.sent >= head.file.data.size())
                outbox.removeFirst();
            budget -= int(frame.size());
            // Not send(): with the outbox still filled, that would put the frame back at the end
            // of the queue.
            sendNow(frame);
            continue;
        }
        // Taken out before it is sent, because an end mark can end the connection at once, and
        // that clears the outbox. A reference into the list would then be invalid.
        const Outgoing next = outbox.takeFirst();
        // The extra 1 makes entries without bytes use up some of the budget too.
        budget -= int(next.bytes.size()) + 1;
        if (next.kind == Outgoing::Frame)
            sendNow(next.bytes);
        else if (next.kind == Outgoing::Raw)
            emitBytes(next.bytes);
        else
            emitBytes(QByteArray(), true);
    }
    // Goes on in a new pass of the event loop, unless the connection ended or was replaced
    // meanwhile.
    if (!outbox.isEmpty() && clientSocket && generation == connectionGeneration)
        outboxTimer->start(0);
}
