// The control connection of one amplifier: connecting and reconnecting,
// identification, the model check, the ping and its watchdog, and the send
// paths every command goes through.

#include "link/client.h"
#include "link/prompt.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtCore/QtEndian>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpSocket>

#ifdef Q_OS_WIN
#include <winsock2.h>
using NativeSocket = SOCKET;
#else
#include <sys/socket.h>
using NativeSocket = int;
#endif
#ifndef Q_OS_WIN
#include <sys/ioctl.h>
#endif
#ifdef Q_OS_LINUX
#include <linux/sockios.h>
#endif

namespace {

// Bytes the system has received on the socket that the program has not
// read yet.
qint64 systemBytes(qintptr descriptor)
{
    if (descriptor < 0)
        return 0;
#ifdef Q_OS_WIN
    u_long waiting = 0;
    return ::ioctlsocket(static_cast<NativeSocket>(descriptor), FIONREAD, &waiting) == 0 ? qint64(waiting) : 0;
#else
    int waiting = 0;
    return ::ioctl(static_cast<NativeSocket>(descriptor), FIONREAD, &waiting) == 0 ? qint64(waiting) : 0;
#endif
}

// The socket buffers at most this much unread: beyond it the system's
// buffer fills and TCP holds the amplifier back, however fast it sends.
constexpr qint64 kReadBufferBytes = 256 * 1024;

qint64 monotonicMs()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

} // namespace

void client::setOptionsStreamVersion(int ver)
{
    optionsStreamVersion = ver;
}

void client::setHostLineState(bool state)
{
    hostLineState = state;
}

QString client::getIpAdd()
{
    return ipAddress;
}

bool client::isOnline()
{
    return online;
}

void client::connectSocket()
{
    // A client that left the project never connects again: a new client of
    // the amplifier holds its one connection.
    if (closedForGood)
        return;
    lastAttemptMs = monotonicMs();
    // The reconnect period counts from the latest attempt, whoever made it.
    if (reconnectTimer->isActive())
        reconnectTimer->start(reconnectIntervalMs);
    // The watchdog's judgement was of the connection before.
    watchdogMark = -1;
    socket->setReadBufferSize(kReadBufferBytes);
    socket->connectToHost(QHostAddress(ipAddress), wire::kControlPort, QIODevice::ReadWrite);
}

void client::setIpAddress(QString ip)
{
    ipAddress = ip;
    synced = false;
    endRenewal();
    if (socket->isOpen()) {
        socket->flush();
        socket->abort();
    }
    blockSize = 0;
    frameReader.clear();
    if (offline)
        return;
    // A new address lifts a model refusal: the next model check decides.
    connectSocket();
}

void client::checkConnection()
{
    if (online)
        return;
    const auto state = socket->state();
    if (state == QAbstractSocket::ConnectedState || state == QAbstractSocket::HostLookupState
        || state == QAbstractSocket::ConnectingState)
        return;
    blockSize = 0;
    frameReader.clear();
    if (offline || !connectionAllowed)
        return;
    // Rescans and boot announcements may ask at any rate: an amplifier that
    // is away is tried once a reconnect period. A tenth of it is left for the
    // reconnect timer, which may fire that much early.
    if (lastAttemptMs >= 0 && monotonicMs() - lastAttemptMs < qint64(reconnectIntervalMs) * 9 / 10)
        return;
    connectSocket();
}

void client::connectionStateChange(QAbstractSocket::SocketState state)
{
    if (state != QAbstractSocket::UnconnectedState)
        return;
    // The connection made anew did not come up, or ended at once: a loss
    // like any other.
    if (renewal == Renewal::Connecting || renewal == Renewal::Identifying) {
        clientDisconnected();
        return;
    }
    // A time-out is tried again soon.
    if (socket->error() == QAbstractSocket::SocketTimeoutError)
        QTimer::singleShot(connectRetryDelayMs, this, &client::checkConnection);
    // Whatever ended the attempt (refused, reset, host not found), the
    // reconnect period tries again: an amplifier away while its client made
    // its first attempt (a recall's build) would otherwise never come back.
    keepTrying();
}

void client::keepTrying()
{
    if (online || offline || !connectionAllowed || closedForGood)
        return;
    if (!reconnectTimer->isActive())
        reconnectTimer->start(reconnectIntervalMs);
}

void client::closeConnection()
{
    closedForGood = true;
    endRenewal();
    // No view of the loss, no attempt of its own: the socket's and the
    // timers' signals go first.
    socket->disconnect(this);
    pingTimer->stop();
    disconnectTimer->stop();
    reconnectTimer->stop();
    // What was written last (a blink stopped on removal) still leaves.
    if (socket->isOpen())
        socket->flush();
    socket->abort();
    online = false;
    onlineShown = false;
    synced = false;
    syncing = false;
    blockSize = 0;
    frameReader.clear();
}

void client::sendIdentifyCommand()
{
    const QByteArray frame = wire::emptyFrame(0);
    if (!socket->isOpen()) {
        addStatusMessage(QStringLiteral("connection refused by peer") + socket->errorString());
        return;
    }
    online = true;
    lastAttemptMs = -1; // a lost connection is tried again at once
    reconnectTimer->stop();
    connect(socket, &QTcpSocket::disconnected, this, &client::clientDisconnected,
            Qt::UniqueConnection);
    if (renewal == Renewal::Connecting) {
        // Only the identification goes out: what else was written waits
        // until the amplifier has answered and passed the model check.
        renewal = Renewal::Identifying;
        const qint64 written = sendable(frame) ? socket->write(frame) : -1;
        if (written > 0)
            lostFrames.wroteOther(written);
        return;
    }
    writeD2(frame);
}

void client::verifyUnit()
{
    verifyPending = false;
    const bool renewing = renewal == Renewal::Identifying;
    if (renewing) {
        renewalTimer->stop();
        if (remoteUnitType == unitType && onlineShown) {
            resumeAfterRenewal();
            return;
        }
        // Not shown on line yet (made anew before its first check), or
        // another model answers: judged below as a first connection, and
        // nothing held goes to another model.
        const QList<QByteArray> held = takeHeldFrames();
        endRenewal();
        if (remoteUnitType == unitType) {
            for (const QByteArray &f : held)
                writeD2(f);
        }
    }
    if (remoteUnitType == unitType) {
        connectionAllowed = true;
        pingConnection();
        sendRemoteController();
        getFirmwareVersions();
        sendDateTime();
        syncClientToRemote();
        setStatusUpdatesOn();
        if (remoteUnitType == QLatin1String("KRV Torvanel 10")) {
            voltageFactor = 230;
            currentFactor = 2.65f;
        } else {
            voltageFactor = 81;
            currentFactor = 1;
        }
    } else {
        connectionAllowed = false;
        prompt::inform(this, tr("Varnolith"),
                       tr("cannot connect an %1 client to an actual %2!").arg(unitType, remoteUnitType));
        // Closing reports the loss through clientDisconnected(); its attempts
        // stay idle while the connection is not allowed.
        socket->flush();
        socket->close();
    }
    addStatusMessage(online ? QStringLiteral("client connected") : QStringLiteral("client not connected"));
    onlineShown = online;
    emit onlineStatusChange(online);
    emit unitMatchStatus(connectionAllowed, matchIndex);
}

void client::pingConnection()
{
    pingTimer->start(pingIntervalMs);
    writeD2(wire::emptyFrame(1));
}

void client::resetConnectionTimer()
{
    disconnectTimer->start(watchdogIntervalMs);
    watchdogMark = -1;
    if (online)
        return;
    pingTimer->start(1);
    online = true;
    reconnectTimer->stop();
    addStatusMessage(QStringLiteral("reset connection timer: client connected"));
    onlineShown = true;
    emit onlineStatusChange(true);
    if (!synced)
        syncClientToRemote();
}

void client::watchdogExpired()
{
    // A program slow to read is no silent amplifier: what had arrived when
    // the watchdog expired (in the socket and in the system) is read in
    // passes as always, and a ping reply among it starts the watchdog
    // again; without one the connection ends once all of it has been read
    // (readPass). Meanwhile the watchdog looks again each period.
    if (socket->state() == QAbstractSocket::ConnectedState) {
        const qint64 unread = socket->bytesAvailable() + systemBytes(socket->socketDescriptor());
        if (unread > 0 || readPassDue) {
            if (watchdogMark < 0)
                watchdogMark = bytesTaken + unread;
            disconnectTimer->start(watchdogIntervalMs);
            scheduleReadPass();
            return;
        }
    }
    clientDisconnected();
}

void client::clientDisconnected()
{
    // The amplifier ended the connection: what it sent before is its word
    // on it, handled first, as if read before the end (the reader takes it
    // in passes and may not have come to it yet). If that made the
    // connection anew, the new one goes on and this loss is moot.
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        const quint32 generation = socketGeneration;
        takeWhatArrived();
        if (socketGeneration != generation)
            return;
    }
    watchdogMark = -1;
    // The model check scheduled for this connection never runs: run while
    // off line it would start a reading whose request cannot go out, and
    // the next connection's would wait for it for good.
    ++socketGeneration;
    verifyPending = false;
    // Whatever was held for a connection made anew is pushed by the next
    // synchronisation, as after any loss (synced is false from here on).
    endRenewal();
    disconnect(socket, &QTcpSocket::disconnected, this, &client::clientDisconnected);
    pingTimer->stop();
    disconnectTimer->stop();
    online = false;
    onlineShown = false;
    synced = false;
    socket->abort();
    firmwareUpdateStep = 0;
    uploadAnswerDueMs = -1;
    syncing = false;
    addStatusMessage(QStringLiteral("client disconnected"));
    emit onlineStatusChange(false);
    reconnectTimer->start(reconnectIntervalMs);
}

void client::setSystemLineState(bool state)
{
    offline = state;
    if (state) {
        clientDisconnected();
    } else {
        lastAttemptMs = -1; // going on line connects at once
        checkConnection();
    }
}

bool client::sendable(const QByteArray &frame)
{
    // At least size and code, and a size field that states the whole rest:
    // a frame longer than 16 bits can state would be misread by the amplifier.
    if (frame.size() < 2 + wire::kMinFrameSize || frame.size() - 2 > wire::kMaxFrameSize)
        return false;
    return qFromBigEndian<quint16>(frame.constData()) == quint16(frame.size() - 2);
}

int client::writeData(QByteArray transmitBlock)
{
    // Only what goes into a live connection (or is held for the one being
    // made anew) counts as sent: a frame written into a connection that is
    // going would be lost unseen.
    const bool held = holdsFrames();
    const bool live = held || socket->state() == QAbstractSocket::ConnectedState;
    if (!online || remoteStandby || !live || !sendable(transmitBlock)) {
        synced = false;
        ++refusedWrites;
        return -1;
    }
    const int written = writeFrame(transmitBlock);
    // A frame the connection made anew could not hold is sent again once it
    // is up; one the socket refused is lost.
    if (!held && written != transmitBlock.size()) {
        synced = false;
        ++refusedWrites;
    }
    return written;
}

int client::writeD0(const QByteArray &frame)
{
    // No test of the connection state: a socket that is not open refuses.
    if (!sendable(frame) || !(socket->isOpen() || holdsFrames()))
        return -1;
    return writeFrame(frame);
}

int client::writeD1(const QByteArray &frame)
{
    if (!online || !(socket->isOpen() || holdsFrames()) || !sendable(frame))
        return -1;
    return writeFrame(frame);
}

int client::writeD2(const QByteArray &frame)
{
    if (!(socket->isOpen() || holdsFrames()) || !sendable(frame))
        return -1;
    return writeFrame(frame);
}

// ---- send batches ----

namespace {

struct OpenBatch
{
    int depth = 0;
    QVector<QPointer<client>> written;
    QVector<QPair<QPointer<client>, std::function<void()>>> held;
};

OpenBatch &openBatch()
{
    static OpenBatch batch;
    return batch;
}

} // namespace

client::SendBatch::SendBatch()
{
    ++openBatch().depth;
}

client::SendBatch::~SendBatch()
{
    OpenBatch &batch = openBatch();
    if (--batch.depth > 0)
        return;
    // Taken first: an announcement may write again, and open a batch of its own.
    const QVector<QPointer<client>> written = std::move(batch.written);
    const auto held = std::move(batch.held);
    batch.written.clear();
    batch.held.clear();
    // Never blocks: a slow or gone amplifier keeps its bytes buffered (or
    // refuses them) and the next one is written at once.
    for (const QPointer<client> &c : written) {
        if (!c)
            continue;
        c->batchWritten = false;
        if (c->socket->isOpen())
            c->socket->flush();
    }
    for (const auto &h : held) {
        if (h.first)
            h.second();
    }
}

int client::writeFrame(const QByteArray &frame)
{
    if (holdsFrames())
        return holdFrame(frame);
    const int written = int(socket->write(frame));
    if (written == frame.size())
        lostFrames.written(frame);
    OpenBatch &batch = openBatch();
    if (batch.depth > 0 && !batchWritten) {
        batchWritten = true;
        batch.written << this;
    }
    return written;
}

bool client::sendBatchOpen()
{
    return openBatch().depth > 0;
}

void client::holdAnnouncement(std::function<void()> signal)
{
    openBatch().held.append({QPointer<client>(this), std::move(signal)});
}

// ---- making the connection anew ----
//
// Before a download request on a connection that has carried one (or that
// met something sent unasked) the connection is closed and made anew, but
// for everyone above the client it is the same connection: online stays
// true and nothing is emitted for it. What was written leaves before
// the close (the socket's buffer and the system's, until the amplifier has
// acknowledged it, within renewalFlushMs); what is written from the start of
// the renewal is held and sent once the new connection has answered its
// identification and passed the model check, never to a socket that has not
// answered. What could not be kept (settings not acknowledged at the close,
// frames dropped past kMaxHeldBytes) is sent again, each setting once with
// its last value, and nothing else is pushed. The amplifier's state is then
// asked again and read as its reports on a running connection: what it
// changed while its reports could not arrive reaches the views, with no
// question, push or adoption. A new connection not checked within
// renewalConnectMs is an ordinary loss.

bool client::renewConnection(const QString &reason, bool routine)
{
    if (closedForGood || offline || !online || renewal != Renewal::None)
        return false;
    ++renewals;
    renewalRoutine = routine;
    addStatusMessage(QStringLiteral("connection made anew: %1").arg(reason));
    renewal = Renewal::Closing;
    renewalStartMs = monotonicMs();
    pingTimer->stop();
    disconnectTimer->stop();
    if (socket->isOpen())
        socket->flush();
    closeForRenewal();
    return true;
}

qint64 client::unsentBytes() const
{
    qint64 unsent = socket->bytesToWrite();
#ifdef Q_OS_LINUX
    // Sent but not yet acknowledged: a close with unread bytes resets the
    // connection, and the system then drops what it still holds.
    int queued = 0;
    const qintptr descriptor = socket->socketDescriptor();
    if (descriptor >= 0 && ::ioctl(int(descriptor), SIOCOUTQ, &queued) == 0)
        unsent += queued;
#endif
    return unsent;
}

void client::closeForRenewal()
{
    if (renewal != Renewal::Closing)
        return;
    if (socket->state() == QAbstractSocket::ConnectedState && unsentBytes() > 0
        && monotonicMs() - renewalStartMs < renewalFlushMs) {
        QTimer::singleShot(2, this, &client::closeForRenewal);
        return;
    }
    // What could not leave in time is sent again once the new connection is up.
    lostFrames.closed(unsentBytes());
    // What the amplifier sent before the close and is already here (in the
    // socket's bounded buffer, or taken and not yet handled: the rest of a
    // pass whose chunk began the renewal, too) is its word on a running
    // connection: handled before the socket goes.
    takeWhatArrived();
    disconnect(socket, &QTcpSocket::disconnected, this, &client::clientDisconnected);
    socket->abort();
    blockSize = 0;
    frameReader.clear();
    // The new connection's identity reply schedules its own model check.
    ++socketGeneration;
    verifyPending = false;
    // A first connection's dump cut short is asked for anew; one that has
    // ended is reconciled by its handler, already scheduled.
    redumpAfterRenewal = syncing && !dumpEnded;
    if (redumpAfterRenewal)
        syncing = false;
    // A reading cut short is asked again on the new connection.
    rereading = false;
    downloadConnectionRenewed();
    renewal = Renewal::Connecting;
    renewalTimer->start(renewalConnectMs);
    connectSocket();
}

void client::renewalTimedOut()
{
    if (renewal != Renewal::Connecting && renewal != Renewal::Identifying)
        return;
    addStatusMessage(QStringLiteral("the connection made anew was not checked within %1 s")
                         .arg(QString::number(renewalConnectMs / 1000.0)));
    clientDisconnected();
}

void client::resumeAfterRenewal()
{
    renewal = Renewal::None;
    // The operator's changes first, in the order written, with the settings
    // the old connection lost or that were dropped.
    for (const QByteArray &f : lostFrames.resend(takeHeldFrames()))
        writeD2(f);
    pingConnection();
    disconnectTimer->start(watchdogIntervalMs);
    sendRemoteController();
    setStatusUpdatesOn();
    // A renewal that only gives a download a connection of its own is
    // routine: its one line is its start (a failure has lines of its own).
    if (!renewalRoutine)
        addStatusMessage(QStringLiteral("connection made anew: identified and checked"));
    if (redumpAfterRenewal) {
        redumpAfterRenewal = false;
        syncClientToRemote();
    } else {
        rereadState();
    }
    downloadConnectionChanged(true);
}

int client::holdFrame(const QByteArray &frame)
{
    if (heldOverflow || heldBytes + frame.size() > kMaxHeldBytes) {
        // Too much to keep: the settings dropped are sent again with their
        // last value once the new connection is up. Every later frame is
        // dropped too, so none held overtakes one dropped.
        heldOverflow = true;
        lostFrames.dropped(frame);
        return -1;
    }
    heldFrames.append(frame);
    heldBytes += frame.size();
    return frame.size();
}

QList<QByteArray> client::takeHeldFrames()
{
    QList<QByteArray> held = std::move(heldFrames);
    heldFrames.clear();
    heldBytes = 0;
    heldOverflow = false;
    return held;
}

void client::endRenewal()
{
    renewal = Renewal::None;
    redumpAfterRenewal = false;
    if (renewalTimer)
        renewalTimer->stop();
    heldFrames.clear();
    heldBytes = 0;
    heldOverflow = false;
    // Whatever follows is reconciled as a first connection: nothing is sent
    // again, and no reading of the state is due or runs (its end mark would
    // be taken for the next dump's).
    lostFrames.clear();
    rereading = false;
    rereadDue = false;
}
