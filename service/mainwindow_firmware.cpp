// MainWindow's firmware service: the HTTPS download queue, the firmware index
// and installed update packs, the version check of the service table, and the
// remote firmware update of selected amplifiers.
//
// Everything a server or an archive hands us is untrusted: only HTTPS is
// fetched, a download lands under its final name only once it is complete,
// and a pack replaces the installed one only after its members were checked.

#include "app/mainwindow.h"
#include "ui_mainwindow.h"

#include "app/modeprompt.h"
#include "link/channelkey.h"
#include "link/client.h"
#include "link/firmwareversion.h"
#include "link/filedialog.h"
#include "service/firmwarepack.h"

#include <JlCompress.h>

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>
#include <QtNetwork/QSslError>
#include <QtWidgets/QProgressDialog>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableWidget>

#include <climits>
#include <cstdio>
#include <memory>

namespace {

const QColor kNeedsUpdate(175, 85, 0);
const QColor kUpToDate(0, 120, 0);
constexpr int kServiceColumns = 7;
constexpr int kRemoteUpdateMinFront = 140; ///< front firmware 1.40
constexpr int kHideAfterLastMs = 1000;
constexpr int kCheckAfterLastMs = 10;
constexpr int kHideWhenNoneMs = 3000;

enum FirmwarePhase { Idle = 0, Uploading = 1, Running = 2 };

constexpr qint64 kDownloadReadBuffer = 256 * 1024; ///< what a reply may hold before we read it

// The file a download is written to. The reply owns it, so a download that
// ends without a commit takes its unfinished file with it.
QSaveFile *downloadTarget(const QNetworkReply *reply)
{
    return reply->findChild<QSaveFile *>(QString(), Qt::FindDirectChildrenOnly);
}

// The most a download may bring: the index has its own, smaller cap.
qint64 downloadCapOf(const MainWindow *w, const QNetworkReply *reply)
{
    return reply->request().url() == w->firmwareIndexRequest ? firmwarepack::indexDownloadCap
                                                              : firmwarepack::downloadCap;
}

// How the index's failure reads to the operator: no network, or a server
// that did not answer, before the queue's own words for it.
QString indexFailureWhy(const QNetworkReply *reply, const QString &failure)
{
    // Ended here (a cap, the deadline) or a certificate refused: the words say it.
    if (!reply->property("failure").toString().isEmpty() || !reply->property("sslErrors").toStringList().isEmpty())
        return failure;
    switch (reply->error()) {
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
        return QStringLiteral("no network: %1").arg(failure);
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError: // the transfer time-out
        return QStringLiteral("the update server did not answer: %1").arg(failure);
    default:
        return failure;
    }
}

// A failed download goes to the log window and to the Service tab's tip,
// which lists the failures since the queue was last started; the index's or
// a pack's failure is kept for the texts that tell why no version is known.
void reportDownloadFailure(MainWindow *w, const QUrl &url, const QString &reason,
                           const QNetworkReply *reply = nullptr)
{
    if (!w->firmwareIndexRequest.isEmpty() && url == w->firmwareIndexRequest) {
        w->firmwareIndexState = MainWindow::FirmwareIndexState::Failed;
        w->firmwareIndexFailure = reply ? indexFailureWhy(reply, reason) : reason;
    } else {
        w->firmwarePackFailure = QStringLiteral("%1: %2").arg(firmwarepack::downloadFileName(url), reason);
    }
    const QString line = QStringLiteral("firmware download failed: %1: %2")
                             .arg(url.toDisplayString(QUrl::RemovePassword), reason);
    std::fprintf(stderr, "%s\n", qPrintable(line));
    emit w->addLog(line);
    QTabWidget *tabs = w->ui->tabWidget;
    const int tab = tabs->indexOf(w->ui->Service);
    const QString shown = tabs->tabToolTip(tab);
    tabs->setTabToolTip(tab, shown.isEmpty() ? line : shown + QLatin1Char('\n') + line);
}

// The longest a download may run: the index has its own, shorter deadline.
int downloadDeadlineOf(const MainWindow *w, const QNetworkReply *reply)
{
    return reply->request().url() == w->firmwareIndexRequest ? firmwarepack::indexDownloadDeadlineMs
                                                              : firmwarepack::downloadDeadlineMs;
}

// Ends the running download as failed; the finish reports the reason and
// discards what was written.
void failDownload(MainWindow *w, QNetworkReply *reply, const QString &reason)
{
    if (w->downloadFailed)
        return;
    w->downloadFailed = true;
    reply->setProperty("failure", reason);
    // Not from inside the reply's own signal: the finish would run within it.
    QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
}

// A download's name lookup runs in the toolkit's threads; it is over once
// the server answered, or once the toolkit ended the request itself. A
// request we cancel may leave it running (no name server answering, say).
constexpr char kLookupRuns[] = "lookupRuns";

void lookupStarted(MainWindow *w, QNetworkReply *reply)
{
    reply->setProperty(kLookupRuns, true);
    ++w->downloadLookupsUnsettled;
}

void lookupOver(MainWindow *w, QNetworkReply *reply)
{
    if (!reply->property(kLookupRuns).toBool())
        return;
    reply->setProperty(kLookupRuns, false);
    --w->downloadLookupsUnsettled;
}

// Refused as soon as the headers announce more than the cap.
void checkDownloadHeaders(MainWindow *w, QNetworkReply *reply)
{
    if (reply != w->currentDownload)
        return;
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    const qint64 cap = downloadCapOf(w, reply);
    if (length.isValid() && length.toLongLong() > cap)
        failDownload(w, reply,
                     QStringLiteral("announced %1 bytes, more than the %2 allowed")
                         .arg(QString::number(length.toLongLong()), QString::number(cap)));
}

// Why a finished download is not usable; empty when it is.
QString downloadFailure(const QNetworkReply *reply, const QSaveFile *output)
{
    const QString set = reply->property("failure").toString();
    if (!set.isEmpty())
        return set;
    if (!output)
        return QStringLiteral("no file to write to");
    const QStringList sslErrors = reply->property("sslErrors").toStringList();
    if (!sslErrors.isEmpty())
        return QStringLiteral("certificate refused: ") + sslErrors.join(QStringLiteral("; "));
    if (reply->error() == QNetworkReply::OperationCanceledError)
        return QStringLiteral("no data for %1 ms").arg(QString::number(MainWindow::downloadTimeoutMs));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() != 200) {
        const QString location = QString::fromLatin1(reply->rawHeader("Location"));
        return location.isEmpty() ? QStringLiteral("HTTP status %1").arg(status.toString())
                                  : QStringLiteral("HTTP status %1, redirected to %2 (not followed)")
                                        .arg(status.toString(), location);
    }
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() != output->pos())
        return QStringLiteral("incomplete: %1 of %2 bytes")
            .arg(QString::number(output->pos()), QString::number(length.toLongLong()));
    if (reply->error() != QNetworkReply::NoError)
        return reply->errorString();
    if (!status.isValid())
        return QStringLiteral("no HTTP status");
    return QString();
}

QString packageName()
{
    return QString::fromLatin1(firmwarepack::kPackageFile);
}

QString devicesWord(int count)
{
    return count <= 1 ? QStringLiteral("device") : QStringLiteral("devices");
}

void firmwareNotice(MainWindow *w, const QString &text)
{
    modeprompt::ask(w, w->modeIcon, text);
}

void placeFirmwareProgress(MainWindow *w)
{
    QProgressDialog *p = w->firmwareProgress;
    p->move(w->x() + w->width() / 2 - p->width() / 2, w->y() + w->height() / 8);
}

void setFirmwareButtonsEnabled(MainWindow *w, bool enabled)
{
    w->ui->serviceOpenFilesButton->setEnabled(enabled);
    w->ui->serviceStartUpdateButton->setEnabled(enabled);
}

// The available-firmware row of a model (its first cell simplified equals
// it, case included); -1 when the table has none.
int availableRowOf(const QTableWidget *available, const QString &model)
{
    for (int row = 0; row < available->rowCount(); ++row) {
        const QTableWidgetItem *name = available->item(row, 0);
        if (name && name->text().simplified() == model)
            return row;
    }
    return -1;
}

// A new cell of the available-firmware table, not editable.
QTableWidgetItem *readOnlyCell(const QString &text)
{
    auto *cell = new QTableWidgetItem(text);
    cell->setFlags(cell->flags() & ~Qt::ItemIsEditable);
    return cell;
}

// Front firmware as the remote update reads it: second word, times 100, rounded.
int frontVersionForUpdate(const QString &text)
{
    return firmwareversion::textHundredths(text, firmwareversion::kRemoteUpdate);
}

int rowDeviceId(const QTableWidgetItem *first)
{
    return deviceIdOfKey(quint32(first->data(Qt::UserRole).toLongLong()));
}

void deselectRow(QTableWidget *table, int row)
{
    table->setRangeSelected(QTableWidgetSelectionRange(row, 0, row, table->columnCount() - 1), false);
}

// The connections a device of the update gets, and loses when it ends.
void connectFirmwareClient(MainWindow *w, client *c)
{
    const auto unique = Qt::UniqueConnection;
    QObject::connect(c, &client::uploadCompleted, w, &MainWindow::firmwareUploadConfirmed, unique);
    QObject::connect(c, &client::uploadFailed, w, &MainWindow::firmwareUploadFailed, unique);
    QObject::connect(c, &client::firmwareUpdateComplete, w, &MainWindow::firmwareUpdateComplete, unique);
    QObject::connect(c, &client::onlineStatusChange, w, &MainWindow::fwUpdateOfflineHandler, unique);
    QObject::connect(c, &client::downloadProgress, w, &MainWindow::firmwareDownloadProgress, unique);
    // Received by the progress dialog: it goes before the clients when the
    // window is destroyed, so a client going then calls into nothing.
    QObject::disconnect(c, &QObject::destroyed, w->firmwareProgress, nullptr);
    QObject::connect(c, &QObject::destroyed, w->firmwareProgress,
                     [w](QObject *object) { w->firmwareClientDestroyed(object); });
}

void disconnectFirmwareClient(MainWindow *w, client *c)
{
    QObject::disconnect(c, &client::uploadCompleted, w, &MainWindow::firmwareUploadConfirmed);
    QObject::disconnect(c, &client::uploadFailed, w, &MainWindow::firmwareUploadFailed);
    QObject::disconnect(c, &client::firmwareUpdateComplete, w, &MainWindow::firmwareUpdateComplete);
    QObject::disconnect(c, &client::onlineStatusChange, w, &MainWindow::fwUpdateOfflineHandler);
    QObject::disconnect(c, &client::downloadProgress, w, &MainWindow::firmwareDownloadProgress);
    QObject::disconnect(c, &QObject::destroyed, w->firmwareProgress, nullptr);
}

// The last device has ended: back to idle, then the dialog goes, the results
// are shown and the versions are checked again.
void finishFirmwareUpdate(MainWindow *w)
{
    w->firmwareUpdatePhase = Idle;
    w->firmwareUploadedClients.clear();
    setFirmwareButtonsEnabled(w, true);
    const QStringList results = w->firmwareUpdateResults;
    QTimer::singleShot(kHideAfterLastMs, w, [w, results] {
        w->firmwareProgress->hide();
        if (!results.isEmpty())
            firmwareNotice(w, QStringLiteral("Firmware update finished: \n") + results.join(QLatin1Char('\n')));
    });
    QTimer::singleShot(kCheckAfterLastMs, w, &MainWindow::checkDeviceFirmwareVersions);
}

// Once every device still in the update has its package, each runs its update.
void runWhenAllUploaded(MainWindow *w)
{
    if (w->firmwareUpdatePhase != Uploading || w->firmwareUpdateClients.isEmpty())
        return;
    for (client *c : qAsConst(w->firmwareUpdateClients)) {
        if (!w->firmwareUploadedClients.contains(c))
            return;
    }
    w->firmwareUpdatePhase = Running;
    const int count = w->firmwareUpdateClients.size();
    w->firmwareProgress->setMaximum(0);
    w->firmwareProgress->setLabelText(
        QStringLiteral("%1 %2 running firmware update, do not disconnect!").arg(QString::number(count), devicesWord(count)));
    placeFirmwareProgress(w);
    for (client *c : qAsConst(w->firmwareUpdateClients))
        QTimer::singleShot(0, c, &client::runFirmwareUpdate);
}

// A device leaves the update without touching it (it is gone or going).
void forgetFirmwareClient(MainWindow *w, client *c, const QString &result)
{
    if (!w->firmwareUpdateClients.contains(c))
        return;
    w->firmwareUpdateClients.removeAll(c);
    w->firmwareUploadedClients.removeAll(c);
    w->firmwareUpdateResults << result;
    if (w->firmwareUpdateClients.isEmpty())
        finishFirmwareUpdate(w);
    else
        runWhenAllUploaded(w);
}

// Devices taken out of the project while their update runs are dropped.
void dropRemovedFirmwareClients(MainWindow *w)
{
    const QList<client *> listed = w->firmwareUpdateClients;
    for (client *c : listed) {
        if (w->projectDevices.value(c->getMatchIndex(), nullptr) == c)
            continue;
        disconnectFirmwareClient(w, c);
        forgetFirmwareClient(w, c,
                             QStringLiteral("\"%1\" (id %2) removed from the project ")
                                 .arg(c->getVarnolithName(), QString::number(c->getMatchIndex())));
    }
}

// The firmware package of a family's installed pack, taken out next to the
// pack and checked; empty with the notice already given when there is none.
QByteArray readFirmwarePackage(MainWindow *w, const QString &packPath)
{
    const QString target = packPath.left(packPath.lastIndexOf(QLatin1Char('/')) + 1) + packageName();
    if (packPath.isEmpty()
        || firmwarepack::extractMember(packPath, packageName(), target, firmwarepack::kMaxPackageBytes).isEmpty()) {
        firmwareNotice(w, QStringLiteral("Update package file not available! "));
        return QByteArray();
    }
    QFile file(target);
    if (!file.open(QIODevice::ReadOnly)) {
        firmwareNotice(w, QStringLiteral("Can not read update file! "));
        return QByteArray();
    }
    const QByteArray data = file.read(firmwarepack::kMaxPackageBytes + 1);
    if (!firmwarepack::isFirmwarePackage(data)) {
        firmwareNotice(w, QStringLiteral("Update package file not valid! "));
        return QByteArray();
    }
    return data;
}

} // namespace

// ---------------------------------------------------------------------------
// Download queue
// ---------------------------------------------------------------------------

void MainWindow::appendDownloadUrl(QStringList urls)
{
    for (const QString &url : urls)
        appendDownloadUrl(QUrl::fromEncoded(url.toLocal8Bit(), QUrl::TolerantMode));
}

void MainWindow::appendDownloadUrl(QUrl url)
{
    if (!firmwarepack::isFetchable(url)) {
        reportDownloadFailure(this, url, QStringLiteral("refused: only https addresses are fetched"));
        return;
    }
    // The download starts from the event loop.
    if (downloadQueue.isEmpty())
        QTimer::singleShot(0, this, &MainWindow::startNextHttpDownload);
    downloadQueue.enqueue(url);
}

QString MainWindow::saveFileName(QUrl url)
{
    return firmwarepack::downloadFileName(url);
}

void MainWindow::startNextHttpDownload()
{
    while (!downloadQueue.isEmpty() && !currentDownload) {
        const QUrl url = downloadQueue.dequeue();
        // The index keeps its own name whatever the address ends in.
        const QString name =
            url == firmwareIndexRequest ? QString::fromLatin1(firmwarepack::kIndexFile) : saveFileName(url);
        // Lands under its final name only once it is complete.
        auto output = std::make_unique<QSaveFile>(dataDir + QLatin1Char('/') + name);
        if (!output->open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "Problem opening save file '%s' for download '%s': %s\n", qPrintable(name),
                         url.toEncoded().constData(), qPrintable(output->errorString()));
            reportDownloadFailure(this, url,
                                  QStringLiteral("cannot write %1: %2").arg(name, output->errorString()));
            continue;
        }
        downloadFailed = false;
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setTransferTimeout(downloadTimeoutMs);
        QNetworkReply *reply = downloadManager.get(request);
        currentDownload = reply;
        lookupStarted(this, reply);
        // What the server sends waits in the socket, not in our memory.
        reply->setReadBufferSize(kDownloadReadBuffer);
        output.release()->setParent(reply);
        downloadTime.start();
        // However steadily the bytes trickle in, the download ends at its
        // deadline and the queue goes on. The timer goes with the reply.
        const int deadline = downloadDeadlineOf(this, reply);
        auto *deadlineTimer = new QTimer(reply);
        deadlineTimer->setSingleShot(true);
        connect(deadlineTimer, &QTimer::timeout, this, [this, reply, deadline] {
            if (reply != currentDownload)
                return;
            const QSaveFile *written = downloadTarget(reply);
            failDownload(this, reply,
                         QStringLiteral("not complete within %1 s (%2 bytes received)")
                             .arg(QString::number(deadline / 1000.0),
                                  QString::number(written ? written->pos() + reply->bytesAvailable() : 0)));
        });
        deadlineTimer->start(deadline);
        connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
            lookupOver(this, reply);
            checkDownloadHeaders(this, reply);
        });
        connect(reply, &QNetworkReply::finished, this, [this, reply] {
            if (reply->error() != QNetworkReply::OperationCanceledError)
                lookupOver(this, reply);
        });
        connect(reply, &QNetworkReply::sslErrors, this, [reply](const QList<QSslError> &errors) {
            QStringList texts;
            for (const QSslError &e : errors)
                texts << e.errorString();
            reply->setProperty("sslErrors", texts);
        });
        connect(currentDownload, &QNetworkReply::finished, this, &MainWindow::httpDownloadFinished);
        connect(currentDownload, &QNetworkReply::readyRead, this, &MainWindow::httpDownloadReadyRead);
        connect(currentDownload, &QNetworkReply::downloadProgress, this, &MainWindow::downloadProgress);
    }
}

void MainWindow::httpDownloadReadyRead()
{
    if (!currentDownload || !currentDownload->isOpen())
        return;
    const QByteArray bytes = currentDownload->readAll();
    QSaveFile *output = downloadTarget(currentDownload);
    if (downloadFailed || !output)
        return;
    // Counted as it streams: a body without an announced length stops here.
    const qint64 cap = downloadCapOf(this, currentDownload);
    if (output->pos() + bytes.size() > cap)
        failDownload(this, currentDownload, QStringLiteral("larger than %1 bytes").arg(QString::number(cap)));
    else if (output->write(bytes) != bytes.size())
        failDownload(this, currentDownload, QStringLiteral("cannot write %1: %2")
                                                .arg(QFileInfo(output->fileName()).fileName(), output->errorString()));
}

bool MainWindow::isHttpRedirect()
{
    if (!currentDownload)
        return false;
    const int status = currentDownload->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status == 301 || status == 302 || status == 303 || status == 305 || status == 307 || status == 308;
}

void MainWindow::httpDownloadFinished()
{
    QNetworkReply *reply = currentDownload;
    if (!reply || sender() != reply)
        return;
    httpDownloadReadyRead();
    // Taken from the reply: dropped without a commit, it removes what it wrote.
    const std::unique_ptr<QSaveFile> output(downloadTarget(reply));
    QString failure = downloadFailure(reply, output.get());
    const QUrl url = reply->request().url();
    const bool isIndex = url == firmwareIndexRequest;
    currentDownload = nullptr;
    reply->deleteLater();

    if (failure.isEmpty() && !output->commit())
        failure = QStringLiteral("cannot store %1: %2").arg(QFileInfo(output->fileName()).fileName(),
                                                           output->errorString());
    if (!failure.isEmpty()) {
        reportDownloadFailure(this, url, failure, reply);
        startNextHttpDownload();
        return;
    }
    const QString path = output->fileName();
    const QString name = QFileInfo(path).fileName();

    if (isIndex) {
        firmwareIndexState = FirmwareIndexState::Read;
        appendDownloadUrl(newFirmwareAvailableOnline());
    } else if (firmwarepack::isPackName(name)) {
        const int code = manageUpdatePackContent(path);
        if (code != 0)
            reportDownloadFailure(this, url,
                                  QStringLiteral("update pack not installed (error %1)").arg(QString::number(code)));
        QFile::remove(path);
        if (downloadQueue.isEmpty())
            checkDeviceFirmwareVersions();
    }
    startNextHttpDownload();
}

void MainWindow::downloadProgress(qlonglong, qlonglong) {}

// ---------------------------------------------------------------------------
// Index, update packs and available versions
// ---------------------------------------------------------------------------

void MainWindow::initFirmwareVersions()
{
    updatesDir = dataDir + QStringLiteral("/updates/");
    QDir().mkpath(updatesDir);
    const QStringList families =
        QDir(updatesDir).entryList(QStringList() << QStringLiteral("[a-z]*"), QDir::AllEntries | QDir::NoDotAndDotDot,
                                   QDir::Name);
    for (const QString &family : families)
        parseUpdateInfoFile(updatesDir + family);

    // An empty address (a test's choice) queues nothing.
    const QString index = firmwareIndexUrl();
    ui->tabWidget->setTabToolTip(ui->tabWidget->indexOf(ui->Service), QString());
    firmwareIndexState = FirmwareIndexState::NotAsked;
    if (!index.isEmpty()) {
        firmwareIndexRequest = QUrl(index, QUrl::TolerantMode);
        firmwareIndexState = FirmwareIndexState::Fetching;
        appendDownloadUrl(firmwareIndexRequest);
    }
}

QString MainWindow::firmwareUnknownReason() const
{
    switch (firmwareIndexState) {
    case FirmwareIndexState::NotAsked:
        return QStringLiteral("no firmware index was read (the update server is not asked: no address is set)");
    case FirmwareIndexState::Fetching:
        return QStringLiteral("the firmware index is still being fetched");
    case FirmwareIndexState::Failed:
        return QStringLiteral("no firmware index was read (%1)").arg(firmwareIndexFailure);
    case FirmwareIndexState::Read:
        break;
    }
    if (currentDownload || !downloadQueue.isEmpty())
        return QStringLiteral("the update packs the firmware index names are still being fetched");
    if (!firmwarePackFailure.isEmpty())
        return QStringLiteral("an update pack the firmware index names was not installed (%1)").arg(firmwarePackFailure);
    return QStringLiteral("no installed update pack lists its model");
}

void MainWindow::parseUpdateInfoFile(QString updateFilePath)
{
    QFile info(updateFilePath + QLatin1Char('/') + QLatin1String(firmwarepack::kInfoFile));
    if (!info.open(QIODevice::ReadOnly) || info.size() > firmwarepack::kMaxInfoBytes)
        return;
    const QStringList packs = QDir(updateFilePath).entryList(QStringList() << QStringLiteral("*.zip"), QDir::Files);
    if (packs.size() != 1)
        return;
    const QString folder = updateFilePath.section(QLatin1Char('/'), -1);
    const QString packPath = updateFilePath + QLatin1Char('/') + packs.first();
    if (folder == QLatin1String("torvanel"))
        torvanelUpdatePack = packPath;
    else if (folder == QLatin1String("marshane"))
        marshaneUpdatePack = packPath;

    QTableWidget *table = ui->serviceFirmwareTableWidget;
    table->setSortingEnabled(false);
    QString model;
    while (!info.atEnd()) {
        QByteArray raw = info.readLine();
        const int zero = raw.indexOf('\0');
        if (zero >= 0)
            raw.truncate(zero);
        const QStringList fields = QString::fromLocal8Bit(raw).split(QLatin1Char(','));
        if (fields.size() < 3)
            continue;
        if (fields.at(0) == QLatin1String("model")) {
            model = (fields.at(1) + QLatin1Char(' ') + fields.at(2)).simplified();
            for (int row = table->rowCount() - 1; row >= 0; --row) {
                if (table->item(row, 0) && table->item(row, 0)->text() == model)
                    table->removeRow(row);
            }
            const int row = table->rowCount();
            table->insertRow(row);
            table->setItem(row, 0, readOnlyCell(model));
        } else if (fields.at(0) == QLatin1String("firmware")) {
            const QString component = fields.at(1);
            const QString version = fields.at(2).simplified();
            int column = -1;
            if (component == QLatin1String("front"))
                column = 1;
            else if (component == QLatin1String("DSP"))
                column = 2;
            else if (component == QLatin1String("presets"))
                column = 3;
            else if (component == QLatin1String("main controller"))
                column = 4;
            if (column < 0)
                continue;
            for (int row = 0; row < table->rowCount(); ++row) {
                if (!table->item(row, 0) || table->item(row, 0)->text() != model)
                    continue;
                QString text = version;
                // Several DSP lines gather in one cell, the last one first.
                if (column == 2) {
                    const QTableWidgetItem *old = table->item(row, 2);
                    text += QLatin1Char(' ') + (old ? old->text().simplified() : QString());
                }
                table->setItem(row, column, readOnlyCell(text));
            }
        }
    }
    info.close();
    table->setSortingEnabled(true);
}

QStringList MainWindow::newFirmwareAvailableOnline()
{
    QStringList result;
    QFile index(dataDir + QLatin1Char('/') + QLatin1String(firmwarepack::kIndexFile));
    if (!index.exists() || !index.open(QIODevice::ReadOnly))
        return result;
    if (index.size() > firmwarepack::indexDownloadCap) {
        reportDownloadFailure(this, firmwareIndexRequest,
                              QStringLiteral("index larger than %1 bytes")
                                  .arg(QString::number(firmwarepack::indexDownloadCap)));
        return result;
    }

    const QStringList families =
        QDir(updatesDir).entryList(QStringList() << QStringLiteral("[a-z]*"), QDir::AllEntries | QDir::NoDotAndDotDot,
                                   QDir::Name);
    while (!index.atEnd()) {
        QByteArray raw = index.readLine();
        const int zero = raw.indexOf('\0');
        if (zero >= 0)
            raw.truncate(zero);
        // Index files come with any line ends.
        const QString line = QString::fromLocal8Bit(raw).trimmed();
        if (line.isEmpty())
            continue;
        const QUrl url = QUrl::fromEncoded(line.toLocal8Bit(), QUrl::TolerantMode);
        const QString name = firmwarepack::downloadFileName(url);
        if (!firmwarepack::isFetchable(url) || !firmwarepack::isPackName(name)) {
            reportDownloadFailure(this, url,
                                  QStringLiteral("refused: the index names no https address of an update pack"));
            continue;
        }
        const QString family = name.section(QLatin1Char('_'), 0, 0);
        const int version = firmwarepack::packVersion(name);
        bool newer = true;
        for (const QString &folder : families) {
            if (folder != family)
                continue;
            const QStringList local =
                QDir(updatesDir + folder).entryList(QStringList() << QStringLiteral("*.zip"), QDir::Files);
            for (const QString &pack : local) {
                if (version <= firmwarepack::packVersion(pack))
                    newer = false;
            }
        }
        if (newer)
            result << line;
    }
    return result;
}

int MainWindow::manageUpdatePackContent(QString packPath)
{
    const QString fileName = packPath.section(QLatin1Char('/'), -1);
    QString family;
    int version = 0;
    const int nameCode = firmwarepack::checkPackName(fileName, &family, &version);
    if (nameCode != 0)
        return nameCode;

    const QString familyDir = updatesDir + family;
    int highest = 0;
    for (const QString &pack : QDir(familyDir).entryList(QStringList() << QStringLiteral("*.zip"), QDir::Files))
        highest = qMax(highest, firmwarepack::packVersion(pack));
    // A pack of the same version is not installed again.
    if (version <= highest)
        return 0;

    // The family's new folder is staged and checked before anything
    // installed is touched, then swapped in whole.
    QTemporaryDir staging(updatesDir + QStringLiteral(".staging-XXXXXX"));
    if (!staging.isValid() || !firmwarepack::isSafeArchive(packPath))
        return -4;
    const QString stagedInfo = staging.filePath(QLatin1String(firmwarepack::kInfoFile));
    const QString stagedPackage = staging.filePath(packageName());
    const QString stagedPack = staging.filePath(fileName);
    if (firmwarepack::extractMember(packPath, QLatin1String(firmwarepack::kInfoFile), stagedInfo,
                                    firmwarepack::kMaxInfoBytes)
            .isEmpty()
        || firmwarepack::extractMember(packPath, packageName(), stagedPackage, firmwarepack::kMaxPackageBytes)
               .isEmpty())
        return -4;
    QFile package(stagedPackage);
    if (!package.open(QIODevice::ReadOnly) || !firmwarepack::isFirmwarePackage(package.read(2 + package.size())))
        return -4;
    package.close();
    // The folder holds the pack and its info; the package is taken out when used.
    if (!QFile::remove(stagedPackage) || !QFile::copy(packPath, stagedPack)
        || !firmwarepack::replaceFolder(staging.path(), familyDir))
        return -4;
    staging.setAutoRemove(false);
    parseUpdateInfoFile(familyDir);
    return 0;
}

void MainWindow::on_serviceOpenFilesButton_clicked()
{
    filedialog::Request request;
    request.parent = this;
    request.caption = QStringLiteral("select update archive");
    request.directory = lastDirectory;
    request.filter = QStringLiteral("(*.zip);;All Files (*)");
    const QString file = filedialog::openFileName(request);
    if (file.isEmpty())
        return;
    const int code = manageUpdatePackContent(file);
    if (code == 0) {
        checkDeviceFirmwareVersions();
        return;
    }
    prompt::Request box;
    box.parent = this;
    box.iconPixmap = QPixmap(QStringLiteral(":/images/gear_small.png"));
    box.text = QStringLiteral("Error loading update! File not valid (errno: %1)").arg(code);
    prompt::ask(box);
}

void MainWindow::decompressZipToDir(QString zipFile, QString destDirectory)
{
    // Only an archive whose every member stays inside the folder.
    if (firmwarepack::isSafeArchive(zipFile))
        JlCompress::extractDir(zipFile, destDirectory);
}

// ---------------------------------------------------------------------------
// Version check
// ---------------------------------------------------------------------------

void MainWindow::checkDeviceFirmwareVersions()
{
    QTableWidget *service = ui->serviceTableWidget;
    QTableWidget *available = ui->serviceFirmwareTableWidget;
    service->setSortingEnabled(false);
    for (int row = 0; row < service->rowCount(); ++row) {
        const QTableWidgetItem *first = service->item(row, 0);
        if (!first)
            continue;
        client *c = projectDevices.value(rowDeviceId(first), nullptr);
        if (!c)
            continue;
        int offered[4] = {0, 0, 0, 0};
        const int a = availableRowOf(available, first->text());
        if (a >= 0) {
            auto cellText = [available, a](int column) {
                const QTableWidgetItem *cell = available->item(a, column);
                return cell ? cell->text() : QString();
            };
            offered[0] = firmwarepack::versionHundredths(cellText(1));
            offered[1] = firmwarepack::versionHundredths(cellText(2).split(QLatin1Char(' ')).first());
            offered[2] = firmwarepack::versionHundredths(cellText(3));
            offered[3] = firmwarepack::versionHundredths(cellText(4));
        }
        bool needs[4];
        for (int part = 0; part < 4; ++part) {
            QTableWidgetItem *cell = service->item(row, 3 + part);
            const int device = cell ? firmwarepack::deviceVersionHundredths(cell->text()) : 0;
            needs[part] = offered[part] > device;
            if (cell)
                cell->setBackground(QBrush(needs[part] ? kNeedsUpdate : kUpToDate));
        }
        // The flags of a device in a running update are the update's.
        if (firmwareUpdatePhase != Idle && firmwareUpdateClients.contains(c))
            continue;
        c->setNeedFrontFwUpdate(needs[0]);
        c->setNeedDspFwUpdate(needs[1]);
        c->setNeedPresetFwUpdate(needs[2]);
        c->setNeedMainContrFwUpdate(needs[3]);
    }
    service->setSortingEnabled(true);
}

// ---------------------------------------------------------------------------
// Remote firmware update
// ---------------------------------------------------------------------------

void MainWindow::on_serviceStartUpdateButton_clicked()
{
    QTableWidget *table = ui->serviceTableWidget;
    firmwareUpdateCount = table->selectedItems().size() / kServiceColumns;
    if (showMode) {
        firmwareNotice(this, QStringLiteral("Cannot update devices in showmode! "));
        return;
    }
    // Every device's upload needs its package until it is sent.
    if (firmwareUpdatePhase != Idle) {
        firmwareNotice(this, QStringLiteral("A firmware update is already running! "));
        return;
    }
    if (firmwareUpdateCount == 0) {
        firmwareNotice(this, QStringLiteral("Please select devices to update "));
        return;
    }
    const QString question = QStringLiteral("About to update %1 %2, do you want to continue? ")
                                 .arg(QString::number(firmwareUpdateCount), devicesWord(firmwareUpdateCount));
    if (modeprompt::ask(this, modeIcon, question, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;

    for (client *c : qAsConst(firmwareUpdateClients))
        disconnectFirmwareClient(this, c);
    firmwareUpdateClients.clear();
    firmwareUploadedClients.clear();
    firmwareUpdateResults.clear();
    updatePackageData.clear();
    firmwareUploadsDone = 0;

    QList<client *> accepted;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *first = table->item(row, 0);
        if (!first || !first->isSelected())
            continue;
        client *c = projectDevices.value(rowDeviceId(first), nullptr);
        if (!c)
            continue;
        const QString name = c->getVarnolithName();
        QString refusal;
        bool versionsUnknown = false;
        if (!c->isOnline() || c->isInStandby()) {
            refusal = QStringLiteral("\"%1\" is offline, or switched off! ");
        } else if (frontVersionForUpdate(c->getFrontFw()) < kRemoteUpdateMinFront) {
            refusal = QStringLiteral("\"%1\" front firmware does not support remote update! \nPlease update locally ");
        } else if (c->getDspFw() == QLatin1String("unavailable")) {
            refusal = QStringLiteral("\"%1\" cannot determine DSP type! \nPlease update locally ");
        } else if (!c->needsDspFwUpdate() && !c->needsFrontFwUpdate() && !c->needsPresetFwUpdate()
                   && !c->needsMainContrFwUpdate()) {
            // Up-to-date only against versions known for its model.
            versionsUnknown = availableRowOf(ui->serviceFirmwareTableWidget, first->text()) < 0;
            refusal = versionsUnknown
                ? QStringLiteral("Device \"%1\" is not updated: no firmware versions are known for its model; %2. ")
                : QStringLiteral("Device \"%1\" is up-to-date! ");
        } else if (firmwarepack::familyOfUnitType(c->getUnitType()).isEmpty()) {
            refusal = QStringLiteral("\"%1\" has no remote update! \nPlease update locally ");
        }
        // One pass: a "%" in the name or the reason stays as it is.
        if (versionsUnknown)
            firmwareNotice(this, refusal.arg(name, firmwareUnknownReason()));
        else if (!refusal.isEmpty())
            firmwareNotice(this, refusal.arg(name));
        else
            accepted << c;
        deselectRow(table, row);
    }

    // Each family's package is taken out and read once, before any upload begins.
    QMap<QString, QByteArray> packages;
    for (client *c : qAsConst(accepted)) {
        const QString family = firmwarepack::familyOfUnitType(c->getUnitType());
        if (packages.contains(family))
            continue;
        const QByteArray data =
            readFirmwarePackage(this, family == QLatin1String("torvanel") ? torvanelUpdatePack : marshaneUpdatePack);
        if (data.isEmpty())
            return;
        packages.insert(family, data);
    }
    updatePackageData = packages.value(QStringLiteral("torvanel"));

    firmwareUpdateCount = accepted.size();
    if (accepted.isEmpty()) {
        QTimer::singleShot(kHideWhenNoneMs, firmwareProgress, &QWidget::hide);
        return;
    }
    qint64 total = 0;
    for (client *c : qAsConst(accepted)) {
        connectFirmwareClient(this, c);
        total += packages.value(firmwarepack::familyOfUnitType(c->getUnitType())).size();
    }
    firmwareUpdateClients = accepted;
    firmwareUpdatePhase = Uploading;
    setFirmwareButtonsEnabled(this, false);
    firmwareProgress->setAutoReset(false);
    firmwareProgress->setAutoClose(false);
    firmwareProgress->setLabelText(QStringLiteral("Downloading firmware to selected devices.."));
    placeFirmwareProgress(this);
    firmwareProgress->setMaximum(int(qMin<qint64>(total, INT_MAX)));
    firmwareProgress->setValue(0);
    firmwareProgress->show();

    // Each client keeps its own copy of the bytes while it sends them.
    for (client *c : qAsConst(accepted)) {
        QByteArray data = packages.value(firmwarepack::familyOfUnitType(c->getUnitType()));
        if (firmwareUpdateClients.contains(c) && c->uploadData(packageName(), &data) != 0)
            firmwareUpdateComplete(c, -1);
    }
}

void MainWindow::firmwareDownloadProgress(int bytesSend)
{
    const int maximum = firmwareProgress->maximum();
    firmwareProgress->setValue(int(qMin<qint64>(qint64(firmwareProgress->value()) + qMax(0, bytesSend), maximum)));
}

void MainWindow::firmwareUploadConfirmed(QString fileName, int)
{
    // Only the update package counts.
    if (fileName == packageName())
        startFirmwareUpdate();
}

void MainWindow::firmwareUploadFailed(QString fileName, int)
{
    auto *c = qobject_cast<client *>(sender());
    if (c && fileName == packageName())
        firmwareUpdateComplete(c, -1);
}

void MainWindow::startFirmwareUpdate()
{
    dropRemovedFirmwareClients(this);
    auto *c = qobject_cast<client *>(sender());
    // Each listed device's confirmation counts once.
    if (!c || firmwareUpdatePhase != Uploading || !firmwareUpdateClients.contains(c)
        || firmwareUploadedClients.contains(c))
        return;
    firmwareUploadedClients << c;
    ++firmwareUploadsDone;
    runWhenAllUploaded(this);
}

void MainWindow::firmwareUpdateComplete(client *c, int error)
{
    if (!c)
        return;
    disconnectFirmwareClient(this, c);
    if (!firmwareUpdateClients.contains(c))
        return;
    QTableWidget *table = ui->serviceTableWidget;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *first = table->item(row, 0);
        if (first && first->isSelected() && rowDeviceId(first) == c->getMatchIndex())
            deselectRow(table, row);
    }
    // The ID too: a device that lost its connection has no name until it is back.
    const QString device =
        QStringLiteral("\"%1\" (id %2)").arg(c->getVarnolithName(), QString::number(c->getMatchIndex()));
    forgetFirmwareClient(this, c,
                         error == 0 ? QStringLiteral("%1 updated ").arg(device)
                                    : QStringLiteral("%1 failed (error %2) ").arg(device, QString::number(error)));
    dropRemovedFirmwareClients(this);
}

void MainWindow::fwUpdateOfflineHandler(bool online)
{
    auto *c = qobject_cast<client *>(sender());
    if (c && !online)
        firmwareUpdateComplete(c, -1);
}

void MainWindow::firmwareClientDestroyed(QObject *object)
{
    // Only the pointer is compared: the client is going away.
    for (client *c : qAsConst(firmwareUpdateClients)) {
        if (static_cast<QObject *>(c) == object) {
            forgetFirmwareClient(this, c, QStringLiteral("a device was removed from the project "));
            return;
        }
    }
}

void MainWindow::updateDeviceFirmwareCanceled()
{
    for (client *c : qAsConst(firmwareUpdateClients)) {
        c->setNeedFrontFwUpdate(false);
        c->setNeedDspFwUpdate(false);
        c->setNeedPresetFwUpdate(false);
        c->setNeedMainContrFwUpdate(false);
        disconnectFirmwareClient(this, c);
    }
    firmwareUpdateClients.clear();
    firmwareUploadedClients.clear();
    firmwareUpdatePhase = Idle;
    checkDeviceFirmwareVersions();
    setFirmwareButtonsEnabled(this, true);
}
