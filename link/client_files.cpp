// Downloads from the amplifier (one request, then the chunks it sends),
// uploads to it (a name, then paced chunks) and the steps of a remote
// firmware update.
//
// A chunk carries no position, so nothing tells one answer of a file from
// another, nor an earlier answer's chunk sent late from the running one's.
// A connection therefore carries one download request: the next goes out on
// a connection made anew (as HTTP/1.0 closes the connection after a body
// with no framing of its own), and a download meets its own answer or
// nothing; DownloadFraming checks that answer's shape. Its last chunk (a
// directory's end mark) is held until the connection has been quiet of it
// for the settle: what comes meanwhile tells a second answer mixed into it.
// The renewal waits until a request is due, so what the amplifier still
// sends on a spent connection while nothing is asked costs nothing but a
// log line.
//
// Downloads asked for while one runs wait in line behind it rather than
// replace it, each with the receiver that asked for it: its chunks, its end
// and its failure are emitted under its ticket only, so that two receivers
// of one connection never take each other's files.

#include "link/client.h"

#include <QtCore/QFile>
#include <QtCore/QMetaMethod>
#include <QtCore/QTimer>
#include <QtNetwork/QTcpSocket>

#include <chrono>
#include <climits>
#include <utility>

namespace {

qint64 monotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QString requestedFileName(const QString &path)
{
    return path.section(QLatin1Char('/'), -1);
}

// A file by its bare name, a directory by its path.
QString shownName(const QString &path)
{
    return path.endsWith(QLatin1Char('/')) ? path : requestedFileName(path);
}

// While an upload runs, a renewal would cut it: the request waits this long
// and looks again.
constexpr int kUploadWaitMs = 200;

// The amplifier answers an upload's last chunk (27 or 28) once it has stored
// the file; a renewal before that answer would lose it. One that never comes
// holds renewals back no longer than this.
constexpr qint64 kUploadAnswerWaitMs = 30000;

} // namespace

bool client::receiverConnected() const
{
    static const QMetaMethod received = QMetaMethod::fromSignal(&client::fileReceived);
    return isSignalConnected(received);
}

qint64 client::downloadNowMs() const
{
    return (downloadClockFrozenAtMs >= 0 ? downloadClockFrozenAtMs : monotonicMs()) + downloadClockOffsetMs;
}

template <typename Emit>
void client::deliver(quint64 ticket, Emit emitIt)
{
    const quint64 outer = deliveringTicket;
    deliveringTicket = ticket;
    emitIt();
    deliveringTicket = outer;
    // What a receiver did meanwhile (given its download up, asked for the
    // next) takes effect once the emission is over.
    advanceDownloads();
}

void client::downLoadFile(QString filePath)
{
    downLoadFileFor(nullptr, filePath);
}

quint64 client::downLoadFileFor(QObject *receiver, const QString &filePath)
{
    const qint64 now = downloadNowMs();
    const quint64 ticket = downloadLine.ask(receiver, filePath, now);
    // A receiver that goes leaves the line at once, not when its turn comes.
    if (receiver)
        connect(receiver, &QObject::destroyed, this, &client::downloadReceiverDestroyed, Qt::UniqueConnection);
    // A new request of the same receiver replaces its earlier one. The
    // receiver asked anew itself: nothing is reported to it.
    if (downloadLine.sameReceiverRuns(ticket)) {
        giveUpRunning();
        downloadLine.endRunning();
    }
    advanceDownloads();
    if (downloadLine.running().ticket != ticket && downloadLine.isRunning()) {
        addStatusMessage(QStringLiteral("download of %1 waits for the download of %2 to end")
                             .arg(filePath, downloadLine.running().path));
    }
    return ticket;
}

void client::startDownload()
{
    renewalWaitLogged = RenewalWait::None;
    renewalWaited = RenewalWait::None;
    downloadListened = downloadLine.running().hasReceiver || receiverConnected();
    downloads.begin(downloadLine.running().path);
    strayLogged.clear();
    sendOrRenew();
}

void client::advanceDownloads()
{
    if (deliveringTicket)
        return;
    if (downloadLine.isRunning() && !downloads.running())
        downloadLine.endRunning();
    while (!downloadLine.isRunning() && downloadLine.startNext())
        startDownload();
}

bool client::runningAbandoned() const
{
    return downloadLine.running().hasReceiver ? downloadLine.receiverGone() : !receiverConnected();
}

void client::dropDownload(quint64 ticket)
{
    if (downloadLine.drop(ticket))
        giveUpRunning();
    advanceDownloads();
}

void client::downloadReceiverDestroyed(QObject *receiver)
{
    // Told from QObject's destructor, while the receiver's own connections
    // still stand and its derived parts are gone: what emits signals (the
    // status line, the next download) waits until it has gone. The running
    // download is given up only if it is still the one it had.
    const quint64 running = downloadLine.running().ticket;
    const bool itsOwn = downloadLine.dropReceiver(receiver);
    QTimer::singleShot(0, this, [this, running, itsOwn] {
        if (itsOwn && downloadLine.running().ticket == running)
            giveUpRunning();
        advanceDownloads();
    });
}

qint64 client::downloadSilenceMs(quint64 ticket) const
{
    // The connection being made anew for it is no progress of its own: a
    // renewal counts against the patience of the download it was made for.
    return downloadLine.silenceMs(ticket, downloadNowMs());
}

QString client::downloadHeldBackBy(quint64 ticket) const
{
    if (ticket && downloadLine.waits(ticket) && downloadLine.isRunning())
        return shownName(downloadLine.running().path);
    return QString();
}

client::RenewalWait client::downloadWaitsForRenewal(quint64 ticket) const
{
    // As sendOrRenew() decides: the running download, not asked yet, whose
    // connection is made anew once the transfer has been answered.
    if (!ticket || downloadLine.running().ticket != ticket || !downloads.running() || downloads.isRequested()
        || renewal != Renewal::None || !renewalDue() || !online || !downloadListened)
        return RenewalWait::None;
    return transferWait();
}

client::RenewalWait client::downloadWaitedForRenewal(quint64 ticket) const
{
    if (!ticket || downloadLine.running().ticket != ticket || !downloads.running())
        return RenewalWait::None;
    return renewalWaited;
}

void client::logRenewalWait(RenewalWait wait)
{
    if (wait != RenewalWait::None)
        renewalWaited = wait;
    if (wait == renewalWaitLogged)
        return;
    const QString name = shownName(downloads.path());
    if (wait == RenewalWait::None) {
        addStatusMessage(renewalWaitLogged == RenewalWait::Upload
                             ? QStringLiteral("download of %1 goes on: the upload has ended").arg(name)
                             : QStringLiteral("download of %1 goes on: the firmware update has ended").arg(name));
    } else {
        addStatusMessage(
            wait == RenewalWait::Upload
                ? QStringLiteral("download of %1 waits for the connection to be made anew after an upload").arg(name)
                : QStringLiteral("download of %1 waits for the connection to be made anew after a firmware update")
                      .arg(name));
    }
    renewalWaitLogged = wait;
}

void client::giveUpRunning()
{
    if (!downloads.running())
        return;
    heldEnd = HeldEnd();
    // Asked for, its answer may still be on its way, whole or in part.
    if (downloads.isRequested())
        markRenewal(QStringLiteral("the answer of %1 was given up").arg(shownName(downloads.path())));
    downloads.end();
}

void client::markRenewal(const QString &reason)
{
    if (renewBeforeDownload)
        return;
    renewBeforeDownload = true;
    renewReason = reason;
    addStatusMessage(QStringLiteral("%1: the connection is made anew before the next download").arg(reason));
}

void client::sendOrRenew()
{
    if (!downloads.running() || downloads.isRequested())
        return;
    // Being made anew: the request goes out once the new connection is up.
    if (renewal != Renewal::None)
        return;
    // Only a download somebody takes can meet what is left of an earlier
    // answer: one with nobody listening goes out as asked, and the
    // connection is made anew before the next one that is taken.
    if (renewalDue() && online && downloadListened) {
        logRenewalWait(transferWait());
        if (transferRunning()) {
            if (!downloadTimer) {
                downloadTimer = new QTimer(this);
                downloadTimer->setSingleShot(true);
                connect(downloadTimer, &QTimer::timeout, this, &client::sendOrRenew);
            }
            downloadTimer->start(kUploadWaitMs);
            return;
        }
        // A connection spent by one download alone is made anew with one
        // line in the log, not three.
        const bool routine = !renewBeforeDownload;
        const QString reason = routine ? QStringLiteral("the download of %1 goes out on a connection of its own")
                                             .arg(shownName(downloads.path()))
                                       : renewReason;
        renewBeforeDownload = false;
        renewReason.clear();
        if (renewConnection(reason, routine))
            return;
    }
    releaseDownload();
}

void client::releaseDownload()
{
    // Sent after its receiver gave up, it would only start an answer nobody
    // takes. One asked for with nobody listening goes out as asked.
    if (downloadListened && runningAbandoned()) {
        addStatusMessage(QStringLiteral("download of %1 given up before it was requested").arg(downloads.path()));
        downloads.end();
        advanceDownloads();
        return;
    }
    requestDownload();
}

void client::requestDownload()
{
    downloads.requested();
    writeD0((wire::FrameBuilder(54) << downloads.path()).frame());
}

void client::failDownload(const QString &name, const QString &reason)
{
    heldEnd = HeldEnd();
    addStatusMessage(QStringLiteral("download of %1 failed: %2").arg(name, reason));
    // What is left of its answer may still come.
    markRenewal(QStringLiteral("download of %1 failed").arg(shownName(name)));
    deliver(downloadLine.running().ticket, [&] { emit fileDownloadFailed(name, reason); });
}

void client::dropStray(const QString &what, const QString &why)
{
    // One line for a run of them: an amplifier that goes on with an answer
    // nobody takes does not flood the log.
    const QString line = QStringLiteral("%1 dropped: %2").arg(what, why);
    if (strayLogged != line) {
        strayLogged = line;
        addStatusMessage(line);
    }
    // What else the amplifier sends unasked cannot be told from a later
    // answer: the next download goes out on a new connection (a spent one
    // is made anew anyway). What the old connection still delivers while it
    // closes says nothing of the new one.
    if (renewal != Renewal::Closing && !downloads.spent())
        markRenewal(QStringLiteral("%1 came unasked").arg(what));
}

bool client::takeFileChunk(wire::ArgReader &in)
{
    const QString name = in.readString();
    const qint64 total = in.readInt64();
    const QByteArray data = in.readBytes();
    if (!in.ok())
        return false;

    // A receiver that gave the running download up has gone: the rest of
    // its answer reaches nobody.
    if (downloads.running() && downloads.isRequested() && runningAbandoned())
        giveUpRunning();

    const QString path = downloads.path();
    const quint64 ticket = downloadLine.running().ticket;
    // The receivers count in int: a larger total is a failed download
    // (a total below 1), never a wrapped number, and the rest of its
    // answer reaches nobody.
    const int size = (total >= 1 && total <= INT_MAX) ? int(total) : -1;
    switch (downloads.chunk(name, total, data, downloadNowMs())) {
    case DownloadFraming::Verdict::Stray:
        dropStray(QStringLiteral("a chunk of %1").arg(name), QStringLiteral("no download asked for it"));
        break;
    case DownloadFraming::Verdict::Foreign:
        dropStray(QStringLiteral("a chunk of %1").arg(name),
                  QStringLiteral("not of the answer of %1").arg(shownName(path)));
        break;
    case DownloadFraming::Verdict::Failed:
        failDownload(path, downloads.reason());
        break;
    case DownloadFraming::Verdict::Held:
        holdEnd({false, name, data, size});
        break;
    case DownloadFraming::Verdict::Again:
        noteDownloadProgress();
        armSettle();
        break;
    case DownloadFraming::Verdict::Taken:
    case DownloadFraming::Verdict::Complete: {
        noteDownloadProgress();
        if (total > INT_MAX)
            giveUpRunning();
        // The receiver sees a total below 1 and fails the file.
        deliver(ticket, [&] { emit fileReceived(name, data, size); });
        break;
    }
    }
    advanceDownloads();
    return true;
}

void client::takeDirectoryEnd()
{
    if (downloads.running() && downloads.isRequested() && runningAbandoned())
        giveUpRunning();
    const QString path = downloads.path();
    switch (downloads.endMark(downloadNowMs())) {
    case DownloadFraming::Verdict::Held:
        holdEnd({true, QString(), QByteArray(), 0});
        break;
    case DownloadFraming::Verdict::Again:
        noteDownloadProgress();
        armSettle();
        break;
    case DownloadFraming::Verdict::Failed:
        failDownload(path, downloads.reason());
        break;
    default:
        // Another answer's end, not the running download's completion:
        // nobody asked for it.
        dropStray(QStringLiteral("an end mark"), QStringLiteral("no download asked for it"));
        break;
    }
    advanceDownloads();
}

void client::holdEnd(const HeldEnd &end)
{
    noteDownloadProgress();
    heldEnd = end;
    armSettle();
}

void client::armSettle()
{
    const qint64 due = downloads.settleDueMs();
    if (due < 0)
        return;
    if (!settleTimer) {
        settleTimer = new QTimer(this);
        settleTimer->setSingleShot(true);
        // Its time is what a download costs over the transfer itself.
        settleTimer->setTimerType(Qt::PreciseTimer);
        connect(settleTimer, &QTimer::timeout, this, &client::settleDownload);
    }
    // Looked at again when it fires: the downloads' clock may stand (tests).
    settleTimer->start(int(qBound<qint64>(0, due - downloadNowMs(), INT_MAX)));
}

void client::settleDownload()
{
    if (!downloads.settling())
        return;
    if (runningAbandoned()) {
        giveUpRunning();
        advanceDownloads();
        return;
    }
    const QString path = downloads.path();
    const quint64 ticket = downloadLine.running().ticket;
    switch (downloads.settle(downloadNowMs())) {
    case DownloadFraming::Verdict::Complete: {
        const HeldEnd end = std::exchange(heldEnd, HeldEnd());
        if (end.mark)
            deliver(ticket, [&] { emit directoryDownloadCompleted(); });
        else
            deliver(ticket, [&] { emit fileReceived(end.name, end.data, end.size); });
        break;
    }
    case DownloadFraming::Verdict::Failed:
        failDownload(path, downloads.reason());
        break;
    default:
        armSettle();
        return;
    }
    advanceDownloads();
}

void client::downloadConnectionRenewed()
{
    downloads.newConnection();
    strayLogged.clear();
}

void client::downloadConnectionChanged(bool on)
{
    if (on) {
        // The model check of a new connection passed: a request that waited
        // for it goes out.
        sendOrRenew();
        return;
    }
    // Nothing of an answer comes over the next connection: one that waited
    // to settle cannot be told whole either.
    if (downloadTimer)
        downloadTimer->stop();
    downloads.reset();
    heldEnd = HeldEnd();
    renewBeforeDownload = false;
    renewReason.clear();
    renewalWaitLogged = RenewalWait::None;
    renewalWaited = RenewalWait::None;
    downloadListened = false;
    const QList<DownloadLine::Asked> lost = downloadLine.takeAll();
    if (lost.isEmpty())
        return;
    // Told once the connection's other receivers have seen it go, so that
    // one watching the connection itself says so first.
    QTimer::singleShot(0, this, [this, lost] {
        for (const DownloadLine::Asked &d : lost) {
            if (d.hasReceiver && !d.receiver)
                continue;
            const QString reason = QStringLiteral("the connection to the amplifier was lost");
            addStatusMessage(QStringLiteral("download of %1 failed: %2").arg(d.path, reason));
            deliver(d.ticket, [&] { emit fileDownloadFailed(d.path, reason); });
        }
    });
}

int client::uploadFile(QString filePath)
{
    if (uploadBusy)
        return -1;
    uploadBusy = true;
    uploadBytes.clear();
    // The amplifier stores the upload under its bare file name.
    const QString name = filePath.split(QLatin1Char('/')).last();
    announceUpload(name);

    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        uploadBusy = false;
        return -1;
    }
    uploadBytes = file.readAll();
    file.close();
    startUploadChunks(name);
    return 0;
}

int client::uploadData(QString filePath, QByteArray *data)
{
    if (uploadBusy || !data)
        return -1;
    uploadBusy = true;
    announceUpload(filePath);
    // Our own (implicitly shared) copy: the caller may change or free its
    // array while the chunks still go out.
    uploadBytes = *data;
    startUploadChunks(filePath);
    return 0;
}

void client::announceUpload(const QString &name)
{
    // Its name and its chunks go out on one connection: while the
    // connection is being made anew, the name waits with the chunks.
    uploadAnnounced = renewal == Renewal::None;
    if (uploadAnnounced)
        initFileUpload(name);
}

void client::startUploadChunks(const QString &name)
{
    uploadName = name;
    if (uploadBuffer.isOpen())
        uploadBuffer.close();
    uploadBuffer.setBuffer(&uploadBytes);
    uploadBuffer.open(QIODevice::ReadOnly);
    // The rest of an upload must not go onto the next connection.
    connect(this, &client::onlineStatusChange, this, &client::uploadConnectionChanged, Qt::UniqueConnection);
    scheduleUploadChunk(1);
}

void client::scheduleUploadChunk(int delayMs)
{
    // A generation number lets an abort cancel the chunk already scheduled.
    const quint32 generation = uploadGeneration;
    QTimer::singleShot(delayMs, this, [this, generation] {
        if (generation == uploadGeneration)
            dataOutTransfer();
    });
}

void client::dataOutTransfer()
{
    if (!uploadBusy || !uploadBuffer.isOpen())
        return;
    // A connection being made anew is no lost one: the chunk waits for it.
    if (renewal != Renewal::None) {
        scheduleUploadChunk(kUploadChunkDelayMs);
        return;
    }
    if (!online || socket->state() != QAbstractSocket::ConnectedState) {
        abortUpload();
        return;
    }
    if (!uploadAnnounced) {
        uploadAnnounced = true;
        initFileUpload(uploadName);
    }
    const QByteArray chunk = uploadBuffer.read(kUploadChunkBytes);
    const QByteArray frame = (wire::FrameBuilder(64) << qint32(uploadBuffer.size()) << chunk).frame();
    writeD0(frame);
    // Size field, code, total and the chunk's length field: chunk + 8.
    emit downloadProgress(frame.size() - 6);

    if (uploadBuffer.atEnd()) {
        finishUpload();
        uploadAnswerDueMs = monotonicMs() + kUploadAnswerWaitMs;
        return;
    }
    scheduleUploadChunk(kUploadChunkDelayMs);
}

void client::finishUpload()
{
    ++uploadGeneration;
    uploadBuffer.close();
    uploadBuffer.setBuffer(nullptr);
    // A firmware package can be large; do not keep it once it is sent.
    uploadBytes = QByteArray();
    uploadBusy = false;
}

bool client::transferRunning() const
{
    return transferWait() != RenewalWait::None;
}

client::RenewalWait client::transferWait() const
{
    // A firmware update's steps are answered on the connection they were
    // asked on; a connection loss ends the update (firmwareUpdateStep 0).
    if (firmwareUpdateStep != 0)
        return RenewalWait::FirmwareUpdate;
    if (uploadBusy || (uploadAnswerDueMs >= 0 && monotonicMs() < uploadAnswerDueMs))
        return RenewalWait::Upload;
    return RenewalWait::None;
}

void client::abortUpload()
{
    if (!uploadBusy)
        return;
    finishUpload();
    addStatusMessage(QStringLiteral("upload of %1 aborted: connection lost").arg(uploadName));
    emit uploadFailed(uploadName, -1);
}

void client::uploadConnectionChanged(bool on)
{
    if (!on)
        abortUpload();
}

void client::runFirmwareUpdate()
{
    const int step = firmwareUpdateStep++;
    if (step >= kFirmwareMaxSteps) {
        firmwareUpdateStep = 0;
        emit firmwareUpdateComplete(this, -1);
        return;
    }

    // Order DSP, preset library, front, main controller; command 65 numbers
    // the parts differently from the amplifier's reports.
    int part = -1;
    if (needDspFwUpdate)
        part = 2;
    else if (needPresetFwUpdate)
        part = 0;
    else if (needFrontFwUpdate)
        part = 3;
    else if (needMainContrFwUpdate)
        part = 1;

    if (part < 0) {
        // Nothing to install: the update is complete now rather than never.
        firmwareUpdateStep = 0;
        setStatusUpdatesOn();
        emit firmwareUpdateComplete(this, 0);
        return;
    }
    writeD2((wire::FrameBuilder(65) << qint32(part)).frame());
}
