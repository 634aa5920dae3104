// Downloads from the amplifier (one request, then the chunks it sends),
// uploads to it (a name, then paced chunks) and the steps of a remote
// firmware update.
//
// Which chunks a download takes is DownloadFraming's: the first answer of its
// file that begins after its request went out (or one owed to an earlier
// request while it is held back), to its end. A request waits while an
// earlier answer of its file is in progress, until that answer ends or has
// been silent for downloadQuietMs, and briefly while an earlier request of it
// is unanswered. Where the framing rests on such an assumption, the last
// chunk is held back until no more of its answer has come for a while: more
// fails the download, and nothing is stored. A request held back is dropped
// once the receiver it was asked for has given it up.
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
    // A new request of the same receiver replaces its earlier one; what that
    // one still gets is counted off rather than taken. The receiver asked
    // anew itself: nothing is reported to it.
    if (downloadLine.sameReceiverRuns(ticket)) {
        retireDownload();
        downloadLine.endRunning(now);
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
    const QString path = downloadLine.running().path;
    downloadListened = downloadLine.running().hasReceiver || receiverConnected();
    // One asked for with nobody listening goes out as asked.
    downloads.begin(path, downloadNowMs(), downloadListened);
    if (downloads.holdBackMs(downloadNowMs(), downloadQuietMs) > 0) {
        addStatusMessage(QStringLiteral("download of %1 waits for an earlier transfer of it to end").arg(path));
        reviewDownload();
        return;
    }
    requestDownload();
}

void client::advanceDownloads()
{
    if (deliveringTicket)
        return;
    const qint64 now = downloadNowMs();
    if (downloadLine.isRunning() && !downloads.running())
        downloadLine.endRunning(now);
    while (!downloadLine.isRunning() && downloadLine.startNext(now))
        startDownload();
}

bool client::runningAbandoned() const
{
    return downloadLine.running().hasReceiver ? downloadLine.receiverGone() : !receiverConnected();
}

void client::dropDownload(quint64 ticket)
{
    if (!downloadLine.drop(ticket))
        return;
    if (downloads.running()) {
        // A request still held back is dropped with it: sent now, it would
        // only be counted off, and the next request held behind it.
        if (downloads.isRequested())
            downloads.giveUp();
        else
            downloads.end();
        clearDownloadFlags();
    }
    advanceDownloads();
}

qint64 client::downloadSilenceMs(quint64 ticket) const
{
    const qint64 silence = downloadLine.silenceMs(ticket, downloadNowMs());
    // A last chunk being confirmed is on its way, however long that takes.
    if (silence > 0 && downloads.isConfirming())
        return 0;
    return silence;
}

void client::requestDownload()
{
    if (downloadTimer)
        downloadTimer->stop();
    const int forgotten = downloads.requested(downloadNowMs(), downloadQuietMs);
    if (forgotten > 0) {
        addStatusMessage(QStringLiteral("download of %1: an earlier transfer of it, silent for %2 s, is taken as abandoned")
                             .arg(downloads.path(), QString::number(downloadQuietMs / 1000.0)));
    }
    noteDownloadProgress();
    writeD0((wire::FrameBuilder(54) << downloads.path()).frame());
}

void client::releaseDownload()
{
    // Sent after its receiver gave up, it would only start one more answer
    // for the next request to wait behind. One asked for with nobody
    // listening goes out as asked.
    if (downloadListened && runningAbandoned()) {
        addStatusMessage(QStringLiteral("download of %1 given up before it was requested").arg(downloads.path()));
        downloads.end();
        clearDownloadFlags();
        advanceDownloads();
        return;
    }
    requestDownload();
}

namespace {

// A file by its bare name, a directory by its path.
QString shownName(const QString &path)
{
    return path.endsWith(QLatin1Char('/')) ? path : requestedFileName(path);
}

} // namespace

QString client::downloadHeldBackBy() const
{
    if (!downloads.running() || downloads.isRequested() || downloads.holdBackMs(downloadNowMs(), downloadQuietMs) <= 0)
        return QString();
    return requestedFileName(downloads.path());
}

QString client::downloadHeldBackBy(quint64 ticket) const
{
    if (!ticket)
        return QString();
    if (downloadLine.running().ticket == ticket)
        return downloadHeldBackBy();
    if (downloadLine.waits(ticket) && downloadLine.isRunning())
        return shownName(downloadLine.running().path);
    return QString();
}

void client::reviewDownload()
{
    const qint64 now = downloadNowMs();
    qint64 wait = -1;
    if (downloads.isConfirming()) {
        wait = downloads.confirmDueMs(now);
        if (wait == 0) {
            finishConfirmation();
            return;
        }
    } else if (downloads.running() && !downloads.isRequested()) {
        wait = downloads.holdBackMs(now, downloadQuietMs);
        if (wait <= 0) {
            releaseDownload();
            return;
        }
    }
    if (wait < 0) {
        if (downloadTimer)
            downloadTimer->stop();
        return;
    }
    if (!downloadTimer) {
        downloadTimer = new QTimer(this);
        downloadTimer->setSingleShot(true);
        // A coarse timer may fire early: the review then waits again.
        downloadTimer->setTimerType(Qt::PreciseTimer);
        connect(downloadTimer, &QTimer::timeout, this, &client::reviewDownload);
    }
    downloadTimer->start(int(qBound<qint64>(1, wait, INT_MAX)));
}

void client::finishConfirmation()
{
    const bool directory = downloads.isDirectory();
    if (!downloads.confirm(downloadNowMs()))
        return;
    const HeldChunk last = confirmingChunk;
    clearDownloadFlags();
    noteDownloadProgress();
    if (directory)
        deliver(downloadLine.running().ticket, [&] { emit directoryDownloadCompleted(); });
    else
        deliver(downloadLine.running().ticket, [&] { emit fileReceived(last.name, last.data, last.size); });
}

void client::failDownload(const QString &name, const QString &reason)
{
    addStatusMessage(QStringLiteral("download of %1 failed: %2").arg(name, reason));
    clearDownloadFlags();
    deliver(downloadLine.running().ticket, [&] { emit fileDownloadFailed(name, reason); });
}

bool client::takeFileChunk(wire::ArgReader &in)
{
    const QString name = in.readString();
    const qint64 total = in.readInt64();
    const QByteArray data = in.readBytes();
    if (!in.ok())
        return false;

    // A receiver that gave the running download up has gone: the rest of
    // its answer is counted off.
    if (downloads.running() && downloads.isRequested() && runningAbandoned())
        giveUpDownload();

    const QString path = downloads.path();
    const quint64 ticket = downloadLine.running().ticket;
    const qint64 now = downloadNowMs();
    const DownloadFraming::Verdict verdict = downloads.chunk(name, total, data.size(), now, data);
    switch (verdict) {
    case DownloadFraming::Verdict::CountedOff:
        break;
    case DownloadFraming::Verdict::OtherTotal:
        // Not this answer's: another total cannot be the same file's.
        if (!downloadDropLogged) {
            downloadDropLogged = true;
            addStatusMessage(QStringLiteral("download of %1: a chunk for %2 bytes dropped, not of the answer it takes")
                                 .arg(path, QString::number(total)));
        }
        break;
    case DownloadFraming::Verdict::Disproved:
        failDownload(path, QStringLiteral("the amplifier sent more of %1 than one answer; nothing stored")
                               .arg(requestedFileName(path)));
        break;
    case DownloadFraming::Verdict::Overrun:
        addStatusMessage(QStringLiteral("download of %1 failed: more than its %2 bytes").arg(path).arg(total));
        Q_FALLTHROUGH();
    case DownloadFraming::Verdict::Taken:
    case DownloadFraming::Verdict::Confirming:
    case DownloadFraming::Verdict::Complete: {
        noteDownloadProgress();
        // The receivers count in int: a larger total is a failed download
        // (a total below 1), never a wrapped number, and the rest of its
        // answer is counted off rather than passed on.
        const int size = (total >= 1 && total <= INT_MAX) ? int(total) : -1;
        if (total > INT_MAX && downloads.running()) {
            downloads.giveUp();
            clearDownloadFlags();
            deliver(ticket, [&] { emit fileReceived(name, data, size); });
            break;
        }
        if (verdict == DownloadFraming::Verdict::Confirming) {
            confirmingChunk = {name, data, size};
            break;
        }
        if (!downloads.running())
            clearDownloadFlags();
        // The receiver sees a chunk passing the total and fails the file.
        deliver(ticket, [&] { emit fileReceived(name, data, size); });
        break;
    }
    }
    reviewDownload();
    advanceDownloads();
    return true;
}

void client::takeDirectoryEnd()
{
    if (downloads.running() && downloads.isRequested() && runningAbandoned())
        giveUpDownload();
    const QString path = downloads.path();
    switch (downloads.endMark(downloadNowMs())) {
    case DownloadFraming::Verdict::Complete:
        clearDownloadFlags();
        noteDownloadProgress();
        deliver(downloadLine.running().ticket, [&] { emit directoryDownloadCompleted(); });
        break;
    case DownloadFraming::Verdict::Confirming:
        noteDownloadProgress();
        break;
    case DownloadFraming::Verdict::Disproved:
        failDownload(path, QStringLiteral("the amplifier sent more than one answer of %1; nothing stored").arg(path));
        break;
    default:
        // Another answer's end, not the running download's completion:
        // nobody asked for it.
        break;
    }
    reviewDownload();
    advanceDownloads();
}

void client::retireDownload()
{
    if (!downloads.running())
        return;
    // A request still held back is given up with its receiver: sent now, it
    // would only be counted off, and the next request held behind it.
    if (!downloads.isRequested()) {
        if (downloadListened) {
            downloads.end();
            clearDownloadFlags();
            return;
        }
        requestDownload();
    }
    giveUpDownload();
}

void client::giveUpDownload()
{
    downloads.giveUp();
    clearDownloadFlags();
}

void client::clearDownloadFlags()
{
    if (downloadTimer)
        downloadTimer->stop();
    downloadListened = false;
    downloadDropLogged = false;
    confirmingChunk = HeldChunk();
}

void client::downloadConnectionChanged(bool on)
{
    // Nothing of an answer comes over the next connection.
    if (on)
        return;
    downloads.reset();
    clearDownloadFlags();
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
    initFileUpload(name);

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
    initFileUpload(filePath);
    // Our own (implicitly shared) copy: the caller may change or free its
    // array while the chunks still go out.
    uploadBytes = *data;
    startUploadChunks(filePath);
    return 0;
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
    if (!online || socket->state() != QAbstractSocket::ConnectedState) {
        abortUpload();
        return;
    }
    const QByteArray chunk = uploadBuffer.read(kUploadChunkBytes);
    const QByteArray frame = (wire::FrameBuilder(64) << qint32(uploadBuffer.size()) << chunk).frame();
    writeD0(frame);
    // Size field, code, total and the chunk's length field: chunk + 8.
    emit downloadProgress(frame.size() - 6);

    if (uploadBuffer.atEnd()) {
        finishUpload();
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
