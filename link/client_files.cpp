// Downloads from the amplifier (one request, then the chunks it sends),
// uploads to it (a name, then paced chunks) and the steps of a remote
// firmware update.
//
// A chunk carries its file's name and total size but no offset, so chunks of
// two transfers of one file can only be told apart by their order. A transfer
// given up before its end (by a new request, or by a receiver that stopped
// listening) is counted off as stale until its total has come, and a new
// request of that file goes out only then, or once the old transfer has been
// silent for downloadQuietMs, when it is taken as ended and forgotten (also
// one that never sent anything); a transfer announcing more than any
// receiver takes is not waited for, and its chunks keep no wait going. A
// request held back is dropped once the receiver it was asked for has given
// it up. A download takes the chunks of its name
// and of its first chunk's total while they add up to no more than that
// total; a chunk that would pass it ends the download as failed.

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

bool isDirectoryRequest(const QString &path)
{
    return path.endsWith(QLatin1Char('/'));
}

QString requestedFileName(const QString &path)
{
    return path.section(QLatin1Char('/'), -1);
}

// An earlier transfer that a new request of path waits for. Chunks may carry
// the bare name only: that is what must differ. A total no receiver takes
// cannot be mistaken for the file asked for: whatever comes with it is
// refused anyway.
bool holdsBack(const QString &stalePath, qint64 staleTotal, const QString &path)
{
    return staleTotal <= client::kMaxDownloadBytes && requestedFileName(stalePath) == requestedFileName(path);
}

// A file's chunks carry its name, bare or as requested.
bool isChunkOf(const QString &path, const QString &name)
{
    return name == path || name == requestedFileName(path);
}

} // namespace

void client::downLoadFile(QString filePath)
{
    // A new request ends the one before; what that one still sends is
    // counted off rather than taken.
    retireDownload();
    downloadPath = filePath;
    downloadListened = isSignalConnected(QMetaMethod::fromSignal(&client::fileReceived));
    if (!isDirectoryRequest(filePath)) {
        forgetEndedStale(filePath);
        if (staleDownloadOf(filePath)) {
            addStatusMessage(QStringLiteral("download of %1 waits for an earlier transfer of it to end").arg(filePath));
            waitForStaleDownload();
            return;
        }
    }
    requestDownload();
}

void client::requestDownload()
{
    if (downloadWaitTimer)
        downloadWaitTimer->stop();
    downloadRequested = true;
    downloadHeardMs = monotonicMs();
    writeD0((wire::FrameBuilder(54) << downloadPath).frame());
}

void client::releaseDownload()
{
    // Sent after its receiver gave up, it would only start one more stale
    // transfer for the next request to wait behind. One asked for with
    // nobody listening goes out as asked.
    static const QMetaMethod received = QMetaMethod::fromSignal(&client::fileReceived);
    if (downloadListened && !isSignalConnected(received)) {
        addStatusMessage(QStringLiteral("download of %1 given up before it was requested").arg(downloadPath));
        endDownload();
        return;
    }
    requestDownload();
}

QString client::downloadHeldBackBy() const
{
    if (downloadPath.isEmpty() || downloadRequested || !staleDownloadOf(downloadPath))
        return QString();
    return requestedFileName(downloadPath);
}

void client::waitForStaleDownload()
{
    if (!downloadWaitTimer) {
        downloadWaitTimer = new QTimer(this);
        downloadWaitTimer->setSingleShot(true);
        // A coarse timer may fire early and find the transfer not yet quiet.
        downloadWaitTimer->setTimerType(Qt::PreciseTimer);
        connect(downloadWaitTimer, &QTimer::timeout, this, [this] {
            if (downloadPath.isEmpty() || downloadRequested)
                return;
            forgetEndedStale(downloadPath);
            if (staleDownloadOf(downloadPath)) {
                waitForStaleDownload(); // heard from meanwhile
                return;
            }
            // The amplifier may have dropped the old transfer, or never
            // answered its request.
            addStatusMessage(QStringLiteral("download of %1: the earlier transfer stopped, requested anyway").arg(downloadPath));
            releaseDownload();
        });
    }
    downloadWaitTimer->start(int(qBound<qint64>(0, downloadQuietMs - staleQuietForMs(downloadPath), downloadQuietMs)));
}

bool client::staleDownloadOf(const QString &path) const
{
    for (const StaleDownload &stale : staleDownloads) {
        if (holdsBack(stale.path, stale.total, path))
            return true;
    }
    return false;
}

qint64 client::staleQuietForMs(const QString &path) const
{
    // The file's earlier transfers as one: the amplifier answers requests
    // in order, so a later one is silent while an earlier one streams.
    qint64 heard = -1;
    for (const StaleDownload &stale : staleDownloads) {
        if (holdsBack(stale.path, stale.total, path))
            heard = qMax(heard, stale.heardMs);
    }
    return heard < 0 ? -1 : monotonicMs() - heard;
}

void client::forgetEndedStale(const QString &path)
{
    // Silent this long, they have ended as far as anything that follows can
    // tell. Kept, one that never sent anything would take the next answer's
    // total and count that whole answer off as its own.
    if (staleQuietForMs(path) < downloadQuietMs)
        return;
    for (int i = staleDownloads.size() - 1; i >= 0; --i) {
        if (holdsBack(staleDownloads.at(i).path, staleDownloads.at(i).total, path))
            staleDownloads.removeAt(i);
    }
}

bool client::takeStaleChunk(const QString &name, qint64 total, int bytes)
{
    // Oldest first: the amplifier answers requests in order.
    for (int i = 0; i < staleDownloads.size(); ++i) {
        StaleDownload &stale = staleDownloads[i];
        if (!isChunkOf(stale.path, name))
            continue;
        if (stale.total == 0)
            stale.total = total < 1 ? -1 : total;
        else if (total != stale.total || stale.received + bytes > stale.total)
            continue;
        stale.received += bytes;
        // A transfer no receiver takes holds nothing back, so it keeps no
        // wait going either.
        const bool heard = stale.total <= kMaxDownloadBytes;
        if (heard)
            stale.heardMs = monotonicMs();
        const QString path = stale.path;
        if (stale.total < 1 || stale.received >= stale.total)
            staleDownloads.removeAt(i);
        if (!downloadPath.isEmpty() && !downloadRequested && requestedFileName(path) == requestedFileName(downloadPath)) {
            if (!staleDownloadOf(downloadPath))
                releaseDownload();
            else if (heard)
                waitForStaleDownload(); // still streaming: wait on
        }
        return true;
    }
    return false;
}

bool client::takeFileChunk(wire::ArgReader &in)
{
    const QString name = in.readString();
    const qint64 total = in.readInt64();
    const QByteArray data = in.readBytes();
    if (!in.ok())
        return false;

    if (takeStaleChunk(name, total, data.size()) || downloadPath.isEmpty() || !downloadRequested)
        return true;

    // A total the receivers cannot hold as an int is a failed download,
    // never a wrapped number.
    const int size = (total >= 1 && total <= INT_MAX) ? int(total) : -1;
    static const QMetaMethod received = QMetaMethod::fromSignal(&client::fileReceived);
    // A directory's chunks carry the names of its files until it is complete.
    if (isDirectoryRequest(downloadPath)) {
        // A receiver that gave the download up has disconnected.
        if (!isSignalConnected(received)) {
            endDownload();
            return true;
        }
        emit fileReceived(name, data, size);
        return true;
    }

    if (!isChunkOf(downloadPath, name))
        return true;
    if (downloadTotal != 0 && size != downloadTotal) {
        // Not this transfer's: another total cannot be the same file's.
        if (!downloadDropLogged) {
            downloadDropLogged = true;
            addStatusMessage(QStringLiteral("download of %1: a chunk for %2 bytes dropped, the file has %3")
                                 .arg(downloadPath, QString::number(total), QString::number(downloadTotal)));
        }
        return true;
    }
    if (!isSignalConnected(received)) {
        // Given up by its receiver: the rest of it is counted off.
        retireDownload();
        takeStaleChunk(name, total, data.size());
        return true;
    }

    downloadTotal = size;
    if (size >= 1 && downloadReceived + data.size() > size) {
        addStatusMessage(QStringLiteral("download of %1 failed: more than its %2 bytes").arg(downloadPath).arg(size));
        endDownload();
        // The receiver sees the chunk pass the total and fails the file.
        emit fileReceived(name, data, size);
        return true;
    }
    downloadReceived += data.size();
    downloadHeardMs = monotonicMs();
    if (size < 1 || downloadReceived == size)
        endDownload();
    emit fileReceived(name, data, size);
    return true;
}

void client::retireDownload()
{
    if (downloadPath.isEmpty())
        return;
    // A request still held back is given up with its receiver: sent now, it
    // would only be counted off, and the next request held behind it.
    if (!downloadRequested) {
        if (downloadListened) {
            endDownload();
            return;
        }
        requestDownload();
    }
    if (!isDirectoryRequest(downloadPath) && (downloadTotal == 0 || downloadReceived < downloadTotal)) {
        if (staleDownloads.size() >= kMaxStaleDownloads)
            staleDownloads.removeFirst();
        staleDownloads.append({downloadPath, downloadTotal, downloadReceived, downloadHeardMs});
    }
    endDownload();
}

void client::endDownload()
{
    if (downloadWaitTimer)
        downloadWaitTimer->stop();
    downloadPath.clear();
    downloadRequested = false;
    downloadListened = false;
    downloadDropLogged = false;
    downloadTotal = 0;
    downloadReceived = 0;
    downloadHeardMs = 0;
}

void client::downloadConnectionChanged(bool on)
{
    // Nothing of a transfer comes over the next connection.
    if (on)
        return;
    staleDownloads.clear();
    endDownload();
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
