// MainWindow's slots for firmware, monitoring and logs.
// The download queue works (one download at a time, files kept in the data
// directory); reading update packs, the version check, the remote update and
// the monitors are placeholders until the service work lands.

#include "app/mainwindow.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <cstdio>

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
    if (!index.isEmpty())
        appendDownloadUrl(QUrl(index, QUrl::TolerantMode));
}

void MainWindow::appendDownloadUrl(QStringList urls)
{
    for (const QString &url : urls)
        appendDownloadUrl(QUrl::fromEncoded(url.toLocal8Bit(), QUrl::TolerantMode));
}

void MainWindow::appendDownloadUrl(QUrl url)
{
    // The download starts from the event loop.
    if (downloadQueue.isEmpty())
        QTimer::singleShot(0, this, &MainWindow::startNextHttpDownload);
    downloadQueue.enqueue(url);
}

QString MainWindow::saveFileName(QUrl url)
{
    // Only the last part of the path: a server's name never leaves the data directory.
    const QString name = QFileInfo(url.path()).fileName();
    return name.isEmpty() || name == QLatin1String("..") ? QStringLiteral("download") : name;
}

void MainWindow::startNextHttpDownload()
{
    while (!downloadQueue.isEmpty() && !currentDownload) {
        const QUrl url = downloadQueue.dequeue();
        const QString name = saveFileName(url);
        downloadOutput.setFileName(dataDir + QLatin1Char('/') + name);
        if (!downloadOutput.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            std::fprintf(stderr, "Problem opening save file '%s' for download '%s': %s\n", qPrintable(name),
                         url.toEncoded().constData(), qPrintable(downloadOutput.errorString()));
            continue;
        }
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        currentDownload = downloadManager.get(request);
        downloadTime.start();
        connect(currentDownload, &QNetworkReply::finished, this, &MainWindow::httpDownloadFinished);
        connect(currentDownload, &QNetworkReply::readyRead, this, &MainWindow::httpDownloadReadyRead);
        connect(currentDownload, &QNetworkReply::downloadProgress, this, &MainWindow::downloadProgress);
    }
}

void MainWindow::httpDownloadReadyRead()
{
    if (currentDownload)
        downloadOutput.write(currentDownload->readAll());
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
    if (!currentDownload)
        return;
    downloadOutput.close();
    if (currentDownload->error() != QNetworkReply::NoError || isHttpRedirect())
        downloadOutput.remove();
    // Placeholder: the index and update packs are looked at by the service work.
    currentDownload->deleteLater();
    currentDownload = nullptr;
    startNextHttpDownload();
}

void MainWindow::downloadProgress(qlonglong, qlonglong) {}

// ---- placeholders: the service work fills these in ----

void MainWindow::firmwareDownloadProgress(int) {}
void MainWindow::on_serviceOpenFilesButton_clicked() {}
void MainWindow::on_serviceStartUpdateButton_clicked() {}
QStringList MainWindow::newFirmwareAvailableOnline() { return {}; }
void MainWindow::checkDeviceFirmwareVersions() {}
int MainWindow::manageUpdatePackContent(QString) { return -1; }
void MainWindow::parseUpdateInfoFile(QString) {}
void MainWindow::decompressZipToDir(QString, QString) {}
void MainWindow::startFirmwareUpdate() {}
void MainWindow::firmwareUpdateComplete(client *, int) {}
void MainWindow::fwUpdateOfflineHandler(bool) {}
void MainWindow::updateDeviceFirmwareCanceled() {}
