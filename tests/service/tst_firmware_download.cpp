// The download queue against a local HTTPS server: the index brings only the
// newer pack, which is installed; failed downloads leave no file behind and
// are shown with their address and reason; an untrusted certificate is
// refused; oversized downloads stop at the cap; local names stay inside the
// data folder; a device whose model has no versions is never called
// up-to-date, and the notice says what the queue knows of why.

#include "support_firmwarerig.h"
#include "support_https.h"

#include "link/support_clientprobe.h"
#include "service/firmwarepack.h"
#include "support/netns.h"

#include <QtCore/QDirIterator>
#include <QtCore/QScopeGuard>
#include <QtCore/QStandardPaths>
#include <QtNetwork/QNetworkReply>
#include <QtWidgets/QTabWidget>

// The data tables below hold whole server replies. QTest::addColumn() and QFETCH pass them through
// QVariant, which needs the type declared as a metatype before its first use in a table.
Q_DECLARE_METATYPE(fwrig::HttpsServer::Reply)

using namespace fwrig;

namespace {

// Serves both as a route of the test server and as the end of the address put in the environment,
// so the recorded requests can be compared with it directly.
const QByteArray kIndexPath = "/firmware/torvanel/firmwareUpdateIndex.txt";
// Upper bound for each wait, not a delay: a wait returns as soon as its condition holds. It must
// stay well above the 1500 ms transfer time-out set in initTestCase(), or a stalled download could
// not fail before the wait does.
constexpr int kWaitMs = 20000;

// init() removes this folder with everything in it, so it must resolve to a place that belongs to
// the test alone.
QString dataLocation()
{
    return QStandardPaths::writableLocation(QStandardPaths::DataLocation);
}

// Both halves are needed: the download under way is in currentDownload and no longer in
// downloadQueue. The result is also true before anything has been queued or started, which is why
// the waits below pair it with a check of what the server was asked or of the index state.
bool queueIdle(const MainWindow &w)
{
    return !w.currentDownload && w.downloadQueue.isEmpty();
}

// Every file below the data folder, relative to it.
QStringList filesBelow(const QString &root)
{
    QStringList files;
    // Hidden files are listed too, so a partial file with a leading dot would show up in the exact
    // comparisons.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    // The iterator promises no order; sorting lets callers compare with a fixed list.
    files.sort();
    return files;
}

// Looks the tab up by its page widget, so the check does not depend on the tab's position.
QString serviceTip(const MainWindow &w)
{
    return w.ui->tabWidget->tabToolTip(w.ui->tabWidget->indexOf(w.ui->Service));
}

// A file that cannot be opened and an empty file both give an empty array. Callers compare with
// known contents or test for emptiness.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A project device of the model in the service table, outside the device
// views: its row's version cells read v 1.40.
void addServiceRow(MainWindow &w, client *c, int id, const QString &model)
{
    // The id ties the two sides together: it is the key in projectDevices and the user data of
    // each cell in the row, so a row can be traced back to its client.
    w.projectDevices.insert(id, c);
    QTableWidget *service = w.ui->serviceTableWidget;
    // With sorting on, setting a cell could move the new row at once, and the cells after it would
    // land in row 0 of another device.
    service->setSortingEnabled(false);
    service->insertRow(0);
    for (int col = 0; col < 7; ++col) {
        auto *cell = new QTableWidgetItem(col == 0 ? model : QStringLiteral("v 1.40"));
        cell->setData(Qt::UserRole, id);
        service->setItem(0, col, cell);
    }
}

} // namespace

// The two servers live as long as the class, while each test makes its own window. Settings
// changed by a test are process-wide, so init() and cleanup() run around each data row to keep one
// row from shaping the next. Most tests let a download fail and then look in three places: the
// files in the data folder, the requests the server recorded, and the line shown to the operator.
class TestFirmwareDownload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void indexBringsOnlyTheNewerPack();
    void failedDownloadsLeaveNoFile_data();
    void failedDownloadsLeaveNoFile();
    void oversizedDownloadsStopAtTheCap_data();
    void oversizedDownloadsStopAtTheCap();
    void tricklingDownloadEndsAtItsDeadline_data();
    void tricklingDownloadEndsAtItsDeadline();
    void localNames_data();
    void localNames();
    void unknownVersionsAreNotUpToDate_data();
    void unknownVersionsAreNotUpToDate();

private:
    // Serves path with reply (as the firmware index when index), queues its
    // download and a small file after it, and waits until the queue is idle
    // with the small file stored: a failed download lets the queue go on.
    // The window and its log come back for the test's own checks.
    // With deadlineMs, the failing download alone runs with that deadline,
    // counted from when the server has its request (the small file keeps the
    // default one, and comes slower than deadlineMs, so that a deadline
    // reaching it would fail it).
    WindowPtr failThenGoOn(const QByteArray &path, const HttpsServer::Reply &reply, bool index, QStringList *log,
                           int deadlineMs = 0);

    // Holds the keys and certificates both servers are built from, so make() has to succeed before
    // they are created.
    TestPki pki;
    std::unique_ptr<HttpsServer> trustedServer;
    std::unique_ptr<HttpsServer> untrustedServer;
    // Packs to be served are built here and not in the data folder, where they would appear in the
    // exact file lists.
    QTemporaryDir packDir;
};

void TestFirmwareDownload::initTestCase()
{
    REQUIRE_PRIVATE_NETNS();
    initEnvironment();
    QVERIFY(QSslSocket::supportsSsl());
    QVERIFY(pki.make());
    // The trusted server's certificate is accepted through this authority. The other server
    // presents a self-signed one, so its refusal does not depend on what the machine itself
    // trusts.
    trustOnly(pki.ca);
    trustedServer = std::make_unique<HttpsServer>(pki.server, pki.serverKey);
    untrustedServer = std::make_unique<HttpsServer>(pki.selfSigned, pki.selfKey);
    QVERIFY(trustedServer->start());
    QVERIFY(untrustedServer->start());
    // The expected reasons quote this value ("no data for 1500 ms"), so the tables must change
    // with it. Tests that need a longer time-out put the saved value back through a scope guard.
    MainWindow::downloadTimeoutMs = 1500;
}

void TestFirmwareDownload::init()
{
    // A pack or index left by an earlier row would change which versions count as newer and would
    // break the exact file lists.
    QDir(dataLocation()).removeRecursively();
    trustedServer->routes.clear();
    // The waits look for a path among the recorded requests; an entry from the row before would
    // end them too early.
    trustedServer->requests.clear();
    // localNames() turns the answer for unknown paths into a 200, so the 404 is set again here.
    trustedServer->notFound = HttpsServer::Reply{404, "not found", {}, false, -1};
}

void TestFirmwareDownload::cleanup()
{
    // Runs after failed rows too, which a reset at the end of a test would not, since a failing
    // check returns early. With the address empty, the next window does not ask for an index
    // unless its test sets one.
    qputenv("VARNOLITH_FIRMWARE_INDEX_URL", QByteArray());
    firmwarepack::downloadCap = firmwarepack::kMaxDownloadBytes;
    firmwarepack::indexDownloadCap = firmwarepack::kMaxIndexBytes;
    firmwarepack::downloadDeadlineMs = firmwarepack::kDownloadDeadlineMs;
    firmwarepack::indexDownloadDeadlineMs = firmwarepack::kIndexDeadlineMs;
}

// Starts with pack 12 installed and an index that names packs 12 to 15. Only 13 is both newer and
// at an acceptable address, so the server must see two requests in all: the index, then that pack.
void TestFirmwareDownload::indexBringsOnlyTheNewerPack()
{
    // Installed: torvanel pack 12.
    const QString torvanel = dataLocation() + QStringLiteral("/updates/torvanel");
    QVERIFY(QDir().mkpath(torvanel));
    QVERIFY(!writePack(torvanel, QStringLiteral("torvanel"), 12, infoFor(QStringLiteral("KRV Torvanel 3"), "1.33"))
                 .isEmpty());
    // An installed family folder holds the pack and its info file side by side; the file list at
    // the end of the test shows the same layout for pack 13.
    QFile info(torvanel + QStringLiteral("/updateInfo.txt"));
    QVERIFY(info.open(QIODevice::WriteOnly));
    info.write(infoFor(QStringLiteral("KRV Torvanel 3"), QStringLiteral("1.33")));
    info.close();

    const QString pack13 = writePack(packDir.path(), QStringLiteral("torvanel"), 13,
                                     infoFor(QStringLiteral("KRV Torvanel 3"), QStringLiteral("1.50")));
    QVERIFY(!pack13.isEmpty());
    trustedServer->routes.insert("/packs/torvanel_update_13_complete.zip", {200, fileBytes(pack13), {}, false, -1});
    // The old pack is really there to be served, so a wrong request for it would succeed and show
    // in the recorded requests.
    trustedServer->routes.insert("/packs/torvanel_update_12_complete.zip", {200, "old", {}, false, -1});
    const QString base = trustedServer->url(QStringLiteral("/packs/"));
    // Line by line: 12 equals the installed version, 13 is newer, the empty line is skipped, 14 is
    // newer but plain http, and 15 is newer but its path ends in "/..". The lines end in CRLF,
    // which must not become part of the address.
    const QByteArray index = (base + QStringLiteral("torvanel_update_12_complete.zip\r\n") + base
                              + QStringLiteral("torvanel_update_13_complete.zip\r\n\r\n")
                              + QStringLiteral("http://127.0.0.1:%1/packs/torvanel_update_14_complete.zip\r\n")
                                    .arg(trustedServer->serverPort())
                              + base + QStringLiteral("torvanel_update_15_complete.zip/..\r\n"))
                                 .toLatin1();
    trustedServer->routes.insert(kIndexPath, {200, index, {}, false, -1});
    // Set before the window is made, because nothing later in the test asks for the index: the
    // window fetches it by itself.
    qputenv("VARNOLITH_FIRMWARE_INDEX_URL", trustedServer->url(QString::fromLatin1(kIndexPath)).toLatin1());

    PromptRecorder prompts;
    WindowPtr w = makeWindow();

    // A device of the model in the service table, outside the device views,
    // counts the version checks that colour its front cell.
    auto *probe = new client(w.get());
    // Added before the event loop runs again, so the device is already in the table when the
    // downloaded pack is installed and the versions are compared.
    addServiceRow(*w, probe, 77, QStringLiteral("KRV Torvanel 3"));
    QTableWidget *service = w->ui->serviceTableWidget;
    QTableWidgetItem *front = service->item(0, 3);
    int checks = 0;
    // Setting a background emits dataChanged. When the check paints the front cell in the update
    // colour, the handler counts it and paints the cell blue, so that a second check would again
    // be a change and be counted. The blue emits the signal once more from inside the handler, but
    // fails the colour test, so the recursion ends there.
    connect(service->model(), &QAbstractItemModel::dataChanged, this, [&](const QModelIndex &index) {
        if (service->item(index.row(), index.column()) == front && front->background().color() == QColor(175, 85, 0)) {
            ++checks;
            front->setBackground(Qt::blue);
        }
    });

    // An idle queue alone proves nothing, as it is also idle before the index is asked for. Two
    // requests together with an idle queue mean that the index and the pack have both been dealt
    // with.
    QTRY_VERIFY_WITH_TIMEOUT(trustedServer->requests.size() >= 2 && queueIdle(*w), kWaitMs);
    QCOMPARE(trustedServer->requests,
             (QList<QByteArray>{kIndexPath, QByteArray("/packs/torvanel_update_13_complete.zip")}));
    QCOMPARE(zipsOf(torvanel), QStringList{QStringLiteral("torvanel_update_13_complete.zip")});
    QCOMPARE(w->torvanelUpdatePack, torvanel + QStringLiteral("/torvanel_update_13_complete.zip"));
    const int row = modelRow(w->ui->serviceFirmwareTableWidget, QStringLiteral("KRV Torvanel 3"));
    QVERIFY(row >= 0);
    QCOMPARE(cellText(w->ui->serviceFirmwareTableWidget, row, 1), QStringLiteral("1.50"));
    // Installing the pack compares the versions once. The cell reads v 1.40 and the pack brings
    // 1.50, so the device is then marked as needing a front update.
    QCOMPARE(checks, 1);
    QVERIFY(probe->needsFrontFwUpdate());
    // The index stays; the downloaded pack and any partial file do not.
    QCOMPARE(filesBelow(dataLocation()),
             (QStringList{QStringLiteral("firmwareUpdateIndex.txt"), QStringLiteral("updates/torvanel/"
                                                                                    "torvanel_update_13_complete.zip"),
                          QStringLiteral("updates/torvanel/updateInfo.txt")}));
    QVERIFY(prompts.texts().isEmpty());
}

void TestFirmwareDownload::failedDownloadsLeaveNoFile_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<HttpsServer::Reply>("reply");
    QTest::addColumn<int>("server"); // 0 trusted, 1 untrusted certificate, 2 the trusted one by plain http
    QTest::addColumn<QString>("reason");

    // The target is a file the server does have. Following the redirect would therefore succeed,
    // log nothing, and fail the row.
    HttpsServer::Reply redirect{302, "moved", {{"Location", "/files/after.txt"}}, false, -1};
    QTest::newRow("302") << QByteArray("/files/moved.txt") << redirect << 0
                         << QStringLiteral("HTTP status 302, redirected to /files/after.txt (not followed)");
    QTest::newRow("404") << QByteArray("/files/missing.txt") << HttpsServer::Reply{404, "gone", {}, false, -1} << 0
                         << QStringLiteral("HTTP status 404");
    QTest::newRow("500") << QByteArray("/files/broken.txt") << HttpsServer::Reply{500, "oops", {}, false, -1} << 0
                         << QStringLiteral("HTTP status 500");
    // The body is followed by silence on an open connection, so only the transfer time-out can end
    // this download.
    QTest::newRow("stall") << QByteArray("/files/stalled.txt")
                           << HttpsServer::Reply{200, QByteArray(4000, 's'), {}, true, -1} << 0
                           << QStringLiteral("no data for 1500 ms");
    // The server announces 1000 bytes, sends 100 and ends. The status is 200, so the shortfall
    // alone must make the download fail.
    QTest::newRow("shorter than Content-Length")
        << QByteArray("/files/short.txt") << HttpsServer::Reply{200, QByteArray(100, 'x'), {}, false, 1000} << 0
        << QStringLiteral("incomplete: 100 of 1000 bytes");
    QTest::newRow("untrusted certificate")
        << QByteArray("/files/untrusted.txt") << HttpsServer::Reply{200, "fine bytes", {}, false, -1} << 1
        << QStringLiteral("certificate refused: ");
    // The row reuses the trusted server's port with the scheme changed. The refusal has to come
    // before anything is sent, which the test checks through the recorded requests.
    QTest::newRow("plain http refused") << QByteArray("/files/plain.txt")
                                        << HttpsServer::Reply{200, "fine bytes", {}, false, -1} << 2
                                        << QStringLiteral("refused: only https addresses are fetched");
    // The transfer itself succeeds and the name is that of a valid pack, but the content is no
    // archive. The install step returns -4, and the downloaded file must go all the same.
    QTest::newRow("pack that does not install")
        << QByteArray("/files/torvanel_update_13_complete.zip") << HttpsServer::Reply{200, "no zip", {}, false, -1}
        << 0 << QStringLiteral("update pack not installed (error -4)");
}

// Queues the failing address and a small good one behind it. The good file arriving shows that the
// queue went on; its being the only file shows that nothing of the failed download stayed.
void TestFirmwareDownload::failedDownloadsLeaveNoFile()
{
    QFETCH(QByteArray, path);
    QFETCH(HttpsServer::Reply, reply);
    QFETCH(int, server);
    QFETCH(QString, reason);

    // Only value 1 picks the untrusted server. The file that follows comes from the trusted one in
    // each row.
    HttpsServer *host = server == 1 ? untrustedServer.get() : trustedServer.get();
    host->routes.insert(path, reply);
    trustedServer->routes.insert("/files/after.txt", {200, "after", {}, false, -1});
    WindowPtr w = makeWindow();
    QSignalSpy log(w.get(), &MainWindow::addLog);
    QUrl url(host->url(QString::fromLatin1(path)));
    if (server == 2)
        url.setScheme(QStringLiteral("http"));
    w->appendDownloadUrl(url);
    w->appendDownloadUrl(QUrl(trustedServer->url(QStringLiteral("/files/after.txt"))));

    // The queue goes on with the next address.
    QTRY_VERIFY_WITH_TIMEOUT(queueIdle(*w) && trustedServer->requests.contains("/files/after.txt"), kWaitMs);
    QCOMPARE(filesBelow(dataLocation()), QStringList{QStringLiteral("after.txt")});
    QCOMPARE(fileBytes(dataLocation() + QStringLiteral("/after.txt")), QByteArray("after"));
    // init() clears the routes of the trusted server only, so a route added to the untrusted one
    // is taken out here.
    host->routes.remove(path);

    // The operator sees the address and the reason, once, in the log window
    // and on the Service tab.
    QCOMPARE(log.size(), 1);
    const QString line = log.at(0).at(0).toString();
    // Only the beginning is compared, because some reasons go on: the certificate row expects a
    // text ending in a colon, with the details after it.
    QVERIFY2(line.startsWith(QStringLiteral("firmware download failed: ") + url.toString() + QStringLiteral(": ")
                             + reason),
             qPrintable(line));
    QCOMPARE(serviceTip(*w), line);
    if (server == 2)
        QVERIFY(!trustedServer->requests.contains(path));
}

void TestFirmwareDownload::oversizedDownloadsStopAtTheCap_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<HttpsServer::Reply>("reply");
    QTest::addColumn<bool>("index");
    QTest::addColumn<QString>("reason");

    // With the caps the test sets, 16 of these chunks fill the 262144 bytes allowed for a file,
    // and 4 fill the 65536 allowed for an index. An endless body therefore passes its cap after
    // little traffic.
    const QByteArray chunk(16 * 1024, 'e');
    // 10 << 30 is 10737418240, which does not fit in 32 bits, so the announced length must be
    // handled as a 64-bit number. The refusal rests on the announcement, as just 8 bytes are sent.
    QTest::newRow("10 GiB announced") << QByteArray("/files/huge.zip")
                                      << HttpsServer::Reply{200, "12345678", {}, true, 10LL << 30} << false
                                      << QStringLiteral("announced 10737418240 bytes, more than the 262144 allowed");
    QTest::newRow("endless body") << QByteArray("/files/endless.zip")
                                  << HttpsServer::Reply{200, chunk, {}, false, -1, true} << false
                                  << QStringLiteral("larger than 262144 bytes");
    // 100000 lies between the two caps: above the 65536 for an index but below the 262144 for
    // other files. The row passes only if the index is held to its own cap.
    QTest::newRow("index announced over its cap")
        << kIndexPath << HttpsServer::Reply{200, "12345678", {}, true, 100000} << true
        << QStringLiteral("announced 100000 bytes, more than the 65536 allowed");
    QTest::newRow("endless index") << kIndexPath << HttpsServer::Reply{200, chunk, {}, false, -1, true} << true
                                   << QStringLiteral("larger than 65536 bytes");
}

void TestFirmwareDownload::oversizedDownloadsStopAtTheCap()
{
    QFETCH(QByteArray, path);
    QFETCH(HttpsServer::Reply, reply);
    QFETCH(bool, index);
    QFETCH(QString, reason);

    // Small caps keep the endless rows short; cleanup() puts the usual ones back.
    firmwarepack::downloadCap = 256 * 1024;
    firmwarepack::indexDownloadCap = 64 * 1024;
    QStringList log;
    const WindowPtr w = failThenGoOn(path, reply, index, &log);
    QVERIFY(w);
    const QString url = trustedServer->url(QString::fromLatin1(path));
    // The whole log is compared, so the failure must be reported exactly once and the good file
    // behind it must log nothing.
    QCOMPARE(log, QStringList{QStringLiteral("firmware download failed: %1: %2").arg(url, reason)});
}

void TestFirmwareDownload::tricklingDownloadEndsAtItsDeadline_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("index");

    // The two rows exist because a pack and the index take their deadlines from different
    // variables; failThenGoOn() changes the one that matches.
    QTest::newRow("update pack") << QByteArray("/files/torvanel_update_13_complete.zip") << false;
    QTest::newRow("firmware index") << kIndexPath << true;
}

void TestFirmwareDownload::tricklingDownloadEndsAtItsDeadline()
{
    QFETCH(QByteArray, path);
    QFETCH(bool, index);

    // A byte every 50 ms: the transfer time-out, which counts only silence,
    // is set far beyond the test, so only the deadline can end the download.
    const auto restore = qScopeGuard([saved = MainWindow::downloadTimeoutMs] { MainWindow::downloadTimeoutMs = saved; });
    MainWindow::downloadTimeoutMs = 3600 * 1000;
    // A million bytes at 50 ms each would take about 50000 s, so the download cannot complete
    // before its deadline.
    HttpsServer::Reply trickle{200, QByteArray(1000000, 't'), {}, false, -1};
    trickle.trickleMs = 50;
    // The queued download goes on once the trickling one has failed; the
    // deadline was the trickling one's alone.
    QStringList log;
    const WindowPtr w = failThenGoOn(path, trickle, index, &log, 300);
    QVERIFY(w);
    const QString url = trustedServer->url(QString::fromLatin1(path));
    QCOMPARE(trustedServer->requests.first(), path);
    QCOMPARE(fileBytes(dataLocation() + QStringLiteral("/after.txt")), QByteArray("after"));
    QCOMPARE(log.size(), 1);
    const QString line = log.first();
    QVERIFY2(line.startsWith(QStringLiteral("firmware download failed: %1: not complete within 0.3 s (").arg(url)),
             qPrintable(line));
    QCOMPARE(serviceTip(*w), line);
}

// Returns the window on success, or null after a warning. The checking macros return without a
// value and cannot be used in a function with a result, so callers must test the pointer first;
// log is filled only on success.
WindowPtr TestFirmwareDownload::failThenGoOn(const QByteArray &path, const HttpsServer::Reply &reply, bool index,
                                             QStringList *log, int deadlineMs)
{
    trustedServer->routes.insert(path, reply);
    HttpsServer::Reply after{200, "after", {}, false, -1};
    // For a deadline of 300 ms this gives 100 ms a byte, about 500 ms for "after". Below 3 ms the
    // division gives 0, which would mean no trickle, hence the minimum of 1.
    if (deadlineMs > 0)
        after.trickleMs = qMax(1, deadlineMs / 3); // its five bytes take longer than deadlineMs
    trustedServer->routes.insert("/files/after.txt", after);
    const QString url = trustedServer->url(QString::fromLatin1(path));
    if (index)
        qputenv("VARNOLITH_FIRMWARE_INDEX_URL", url.toLatin1());
    // A download takes its deadline as it starts: the failing one starts
    // here with the short one, and the default is back before the next.
    int &deadline = index ? firmwarepack::indexDownloadDeadlineMs : firmwarepack::downloadDeadlineMs;
    const int usual = deadline;
    if (deadlineMs > 0)
        deadline = deadlineMs;
    WindowPtr w = makeWindow();
    QSignalSpy logged(w.get(), &MainWindow::addLog);
    // The index is not appended here: the window queues it by itself from the address in the
    // environment. In both cases the small file comes second.
    if (!index)
        w->appendDownloadUrl(QUrl(url));
    w->appendDownloadUrl(QUrl(trustedServer->url(QStringLiteral("/files/after.txt"))));
    if (deadlineMs > 0) {
        // Started by hand, so that the first download reads the short deadline before the event
        // loop runs and the variable is reset on the next line.
        w->startNextHttpDownload();
        deadline = usual;
        QNetworkReply *first = w->currentDownload;
        QTimer *deadlineTimer = nullptr;
        // The timer is recognised by its traits: a direct child of the reply, running,
        // single-shot, and set to exactly deadlineMs. The transfer time-out must therefore differ
        // from deadlineMs, or the two could be mixed up. Without a current download the list is
        // empty and no timer is found.
        for (QTimer *t : first ? first->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly) : QList<QTimer *>()) {
            if (t->isActive() && t->isSingleShot() && t->interval() == deadlineMs)
                deadlineTimer = t;
        }
        // A null reply leaves deadlineTimer null, so the first test ends the condition before the
        // reply is used. One entry left in the queue means that only the small file is still
        // waiting.
        if (!deadlineTimer || first->request().url().path() != QString::fromLatin1(path)
            || w->downloadQueue.size() != 1) {
            qWarning() << "the download of" << url << "did not start first with its deadline";
            return nullptr;
        }
        // Its deadline counts from when the server has its request: the
        // connection and handshake before take what the machine gives them.
        deadlineTimer->stop();
        if (!QTest::qWaitFor([&] { return trustedServer->requests.contains(path); }, kWaitMs)) {
            qWarning() << "the request for" << url << "did not come";
            return nullptr;
        }
        // Starts again with the full interval; the time that passed before stop() does not count.
        deadlineTimer->start();
    }
    // The small file being the only one in the data folder covers both claims at once: it was
    // stored, and the failed download left nothing.
    if (!QTest::qWaitFor([&] { return queueIdle(*w) && trustedServer->requests.contains("/files/after.txt"); },
                         kWaitMs)
        || filesBelow(dataLocation()) != QStringList{QStringLiteral("after.txt")}) {
        qWarning() << "the queue did not go on after" << url << "failed:" << filesBelow(dataLocation());
        return nullptr;
    }
    for (const QList<QVariant> &line : qAsConst(logged))
        *log << line.at(0).toString();
    return w;
}

void TestFirmwareDownload::localNames_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QString>("stored");

    // The expected name is the last part of the decoded path. Where that part is empty, is "..",
    // or holds a backslash or a control character, the fixed name "download" takes its place.
    QTest::newRow("path ending in /") << QByteArray("/files/dir/") << QStringLiteral("download");
    QTest::newRow("encoded blank") << QByteArray("/files/a%20b.txt") << QStringLiteral("a b.txt");
    QTest::newRow("encoded ..") << QByteArray("/files/%2e%2e") << QStringLiteral("download");
    // Decodes to x/../../escape. The name is cut after decoding, at the last separator, so the
    // file is stored as "escape" directly in the data folder.
    QTest::newRow("encoded separator") << QByteArray("/files/x%2F..%2F..%2Fescape") << QStringLiteral("escape");
    QTest::newRow("encoded backslash") << QByteArray("/files/..%5Cescape") << QStringLiteral("download");
    QTest::newRow("control character") << QByteArray("/files/a%0Ab") << QStringLiteral("download");
}

void TestFirmwareDownload::localNames()
{
    QFETCH(QByteArray, path);
    QFETCH(QString, stored);

    // QUrl may write the path in another form: every path gets the body.
    trustedServer->notFound = HttpsServer::Reply{200, "body", {}, false, -1};
    WindowPtr w = makeWindow();
    // Built from the encoded form, so that sequences such as %2F reach saveFileName() as escapes
    // and are not encoded a second time.
    const QUrl url = QUrl::fromEncoded(trustedServer->url(QString::fromLatin1(path)).toLatin1(), QUrl::StrictMode);
    QCOMPARE(w->saveFileName(url), stored);
    w->appendDownloadUrl(url);
    // Here the download succeeds, so the request and the idle queue are enough to wait for; the
    // file list then shows that the name computed above is the one used on disk.
    QTRY_VERIFY_WITH_TIMEOUT(queueIdle(*w) && !trustedServer->requests.isEmpty(), kWaitMs);
    QCOMPARE(filesBelow(dataLocation()), QStringList{stored});
}

void TestFirmwareDownload::unknownVersionsAreNotUpToDate_data()
{
    QTest::addColumn<QString>("index"); // "" none; "refused": a closed port; else a path of the server
    QTest::addColumn<HttpsServer::Reply>("indexReply");
    QTest::addColumn<HttpsServer::Reply>("packReply"); // of the pack the index names
    QTest::addColumn<bool>("settles");                 // the queue ends before the update is started
    QTest::addColumn<QString>("why");

    const HttpsServer::Reply none{404, "gone", {}, false, -1};
    // Two rows share this reply. With settles true the fetch ends at the 1500 ms time-out and
    // counts as no answer; with settles false the update is started while the fetch is still open.
    const HttpsServer::Reply stall{200, QByteArray(4000, 's'), {}, true, -1};
    // "<pack>" here and "<zip>" in the last row are marks the test replaces at run time, since the
    // server's port and the pack's bytes are not known in this table.
    const HttpsServer::Reply naming{200, "<pack>\n", {}, false, -1};
    QTest::newRow("no index address") << QString() << none << none << true
                                      << "no firmware index was read (the update server is not asked: no address is set)";
    QTest::newRow("server not there") << "refused" << none << none << true
                                      << "no firmware index was read (the update server did not answer: ";
    QTest::newRow("no network") << "nohost" << none << none << true
                                      << "no firmware index was read (no network: ";
    QTest::newRow("server silent") << QString::fromLatin1(kIndexPath) << stall << none << true
                                   << "no firmware index was read (the update server did not answer: no data for 1500 ms)";
    QTest::newRow("index not found") << QString::fromLatin1(kIndexPath) << none << none << true
                                     << "no firmware index was read (HTTP status 404)";
    QTest::newRow("index on its way") << QString::fromLatin1(kIndexPath) << stall << none << false
                                      << "the firmware index is still being fetched";
    QTest::newRow("pack not found") << QString::fromLatin1(kIndexPath) << naming << none << true
                                    << "an update pack the firmware index names was not installed "
                                       "(torvanel_update_13_complete.zip: HTTP status 404)";
    QTest::newRow("pack for another model")
        << QString::fromLatin1(kIndexPath) << naming << HttpsServer::Reply{200, "<zip>", {}, false, -1} << true
        << "no installed update pack lists its model";
}

// A device whose model no installed pack lists: its parts are all cleared
// as not older than anything, but it is not up-to-date as far as anyone
// knows. The start of an update says why nothing is known.
void TestFirmwareDownload::unknownVersionsAreNotUpToDate()
{
    QFETCH(QString, index);
    QFETCH(HttpsServer::Reply, indexReply);
    QFETCH(HttpsServer::Reply, packReply);
    QFETCH(bool, settles);
    QFETCH(QString, why);

    const auto restore = qScopeGuard([saved = MainWindow::downloadTimeoutMs] { MainWindow::downloadTimeoutMs = saved; });
    // An hour without data is allowed, so the silent index fetch is still open when the update is
    // started.
    if (!settles)
        MainWindow::downloadTimeoutMs = 3600 * 1000;
    const QString packPath = QStringLiteral("/packs/torvanel_update_13_complete.zip");
    if (packReply.body == "<zip>") {
        // The pack is valid and gets installed, but lists Torvanel 10 while the device is a
        // Torvanel 3. The names share a long beginning, so a model must match as a whole.
        const QString pack = writePack(packDir.path(), QStringLiteral("torvanel"), 13,
                                       infoFor(QStringLiteral("KRV Torvanel 10"), QStringLiteral("1.50")));
        QVERIFY(!pack.isEmpty());
        packReply.body = fileBytes(pack);
    }
    // Changes nothing in the replies without the mark.
    indexReply.body.replace("<pack>", trustedServer->url(packPath).toLatin1());
    trustedServer->routes.insert(kIndexPath, indexReply);
    trustedServer->routes.insert(packPath.toLatin1(), packReply);
    QByteArray address;
    if (index == QLatin1String("refused")) {
        // Listening on port 0 yields a free port. The socket closes at the end of this block, so
        // nothing answers at the address when the window uses it.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        address = QStringLiteral("https://127.0.0.1:%1/i.txt").arg(closed.serverPort()).toLatin1();
    } else if (index == QLatin1String("nohost")) {
        // The .example domain is reserved and has no real hosts, so the lookup of this name cannot
        // succeed.
        address = "https://updates.dorvik.example/firmware/torvanel/firmwareUpdateIndex.txt";
    } else if (!index.isEmpty()) {
        address = trustedServer->url(index).toLatin1();
    }
    qputenv("VARNOLITH_FIRMWARE_INDEX_URL", address);

    PromptRecorder prompts;
    WindowPtr w = makeWindow();
    // The queue can be idle while the index still counts as being fetched, so the state must have
    // left Fetching as well. In the other case the wait ends once the server has the request, with
    // the reply still outstanding.
    if (settles)
        QTRY_VERIFY_WITH_TIMEOUT(queueIdle(*w) && w->firmwareIndexState != MainWindow::FirmwareIndexState::Fetching,
                                 kWaitMs);
    else
        QTRY_VERIFY_WITH_TIMEOUT(trustedServer->requests.contains(kIndexPath), kWaitMs);

    // An on-line device that supports the remote update.
    auto *c = new client(w.get());
    c->setSystemLineState(true); // no connection of its own
    c->setVarnolithName(QStringLiteral("Stage left"));
    ClientProbe::online(*c) = true;
    ClientProbe::remoteStandby(*c) = false;
    ClientProbe::frontFirmware(*c) = QStringLiteral("v 1.40");
    addServiceRow(*w, c, 77, QStringLiteral("KRV Torvanel 3"));
    // Called by hand because the device joins the table after the index and pack were handled, so
    // no earlier check has seen it.
    w->checkDeviceFirmwareVersions();
    // All four flags are false, just as for a device with current firmware. The missing table row
    // below is what tells the two cases apart.
    QVERIFY(!c->needsFrontFwUpdate() && !c->needsDspFwUpdate() && !c->needsPresetFwUpdate()
            && !c->needsMainContrFwUpdate());
    QCOMPARE(modelRow(w->ui->serviceFirmwareTableWidget, QStringLiteral("KRV Torvanel 3")), -1);

    w->ui->serviceTableWidget->setRangeSelected(QTableWidgetSelectionRange(0, 0, 0, 6), true);
    // The answer has to be queued before the click, since the prompts appear while click() is
    // running. The first prompt takes the Yes; the second is the notice checked below.
    prompts.queueAnswer(QMessageBox::Yes);
    w->ui->serviceStartUpdateButton->click();
    QCOMPARE(prompts.count(), 2);
    const QString notice = prompts.texts().at(1);
    const QString lead = QStringLiteral("Device \"Stage left\" is not updated: no firmware versions are known for its "
                                        "model; ");
    // Only the start is compared, as some reasons end in an opening such as "did not answer: "
    // with the details following.
    QVERIFY2(notice.startsWith(lead + why), qPrintable(notice));
    QVERIFY2(notice.endsWith(QLatin1String(". ")), qPrintable(notice));
    // The notice is not enough by itself: the device must also stay out of the list of clients to
    // be updated.
    QVERIFY(w->firmwareUpdateClients.isEmpty());
}

QTEST_MAIN(TestFirmwareDownload)
#include "tst_firmware_download.moc"
