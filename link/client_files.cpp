// Downloads from the amplifier (one request, then the chunks it sends),
// uploads to it (a name, then paced chunks) and the steps of a remote
// firmware update.
//
// An amplifier may go on sending chunks nobody waits for any more, as fast as
// the network carries them: such a chunk is dropped by its name and size
// before its bytes are read, and never reaches a receiver.

#include "link/client.h"

#include <QtCore/QFile>
#include <QtCore/QMetaMethod>
#include <QtCore/QTimer>
#include <QtNetwork/QTcpSocket>

#include <climits>

void client::downLoadFile(QString filePath)
{
    // A new request ends the one before: its late chunks are no longer taken.
    endDownload();
    downloadPath = filePath;
    writeD0((wire::FrameBuilder(54) << filePath).frame());
}

bool client::takeFileChunk(wire::ArgReader &in)
{
    const QString name = in.readString();
    const qint64 total = in.readInt64();
    if (!in.ok())
        return false;
    // A total the receivers cannot hold as an int is a failed download,
    // never a wrapped number.
    const int size = (total >= 1 && total <= INT_MAX) ? int(total) : -1;

    // A file's chunks carry its name, bare or as requested, and one total;
    // a directory's carry the names of its files until it is complete.
    if (downloadPath.isEmpty())
        return true;
    const bool directory = downloadPath.endsWith(QLatin1Char('/'));
    if (!directory) {
        if (name != downloadPath && name != downloadPath.section(QLatin1Char('/'), -1))
            return true;
        if (downloadTotal != 0 && size != downloadTotal)
            return true;
    }
    // A receiver that gave the download up has disconnected: the rest of it
    // is dropped as it comes.
    static const QMetaMethod received = QMetaMethod::fromSignal(&client::fileReceived);
    if (!isSignalConnected(received)) {
        endDownload();
        return true;
    }

    const QByteArray data = in.readBytes();
    if (!in.ok())
        return false;
    bool complete = false;
    if (!directory) {
        downloadTotal = size;
        downloadReceived += data.size();
        complete = size < 1 || downloadReceived >= size;
    }
    if (complete)
        endDownload();
    emit fileReceived(name, data, size);
    return true;
}

void client::endDownload()
{
    downloadPath.clear();
    downloadTotal = 0;
    downloadReceived = 0;
}

void client::downloadConnectionChanged(bool on)
{
    // Nothing of a download comes over the next connection.
    if (!on)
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
