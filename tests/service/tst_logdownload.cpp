// The monitor's log download against a client that counts as on-line
// without a connection; the chunks are the client's signals, sent by the
// test: the gates, the name the store dialog proposes and what it says of
// the gig log's prefix, the final local name settled before the overwrite
// question, chunked and failed transfers, and that a transfer cut off,
// stalled or beyond the size cap leaves no file behind.

#include "support_monitorrig.h"

#include "link/frame.h"

#include "support/promptrecorder.h"

#include <QtCore/QDate>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QProgressDialog>

#include <climits>

using monrig::contents;

using monrig::fakeOnlineClient;
using M = MonitorProbe;

namespace {

const QString kOldFirmware =
    QStringLiteral("Device front firmware does not support this feature!\n\nFeature is supported as of front firmware 1.31");

void pick(deviceMonitor &m, const QString &item)
{
    QVERIFY(QMetaObject::invokeMethod(&m, "on_fileTypeComboBox_activated", Q_ARG(QString, item)));
}

QStringList filesIn(const QTemporaryDir &dir)
{
    return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// A fixture per case: client, monitor, prompts, store-dialog answers, folder.
struct Rig
{
    std::unique_ptr<client> c = fakeOnlineClient();
    std::unique_ptr<deviceMonitor> m = std::make_unique<deviceMonitor>(nullptr, c.get());
    PromptRecorder prompts;
    FileDialogAnswer dialog;
    QTemporaryDir dir;

    QString path(const QString &name) const { return dir.filePath(name); }
    void chunk(const QByteArray &data, int total) { ClientProbe::deliverChunk(*c, QStringLiteral("x"), data, total); }
};

// Counts the timer events the program gets while it lives.
class TimerEvents : public QObject
{
public:
    TimerEvents() { qApp->installEventFilter(this); }
    ~TimerEvents() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override
    {
        count += event->type() == QEvent::Timer;
        return false;
    }
    int count = 0;
};

} // namespace

class TestLogDownload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void frontFirmwareGate_data();
    void frontFirmwareGate();
    void refusedWhileRunningOrOffline();
    void finalNames_data();
    void finalNames();
    void storeDialogProposesAName_data();
    void storeDialogProposesAName();
    void overwriteQuestionIsAboutTheFinalName();
    void chunksUpToTheTotal();
    void burstOfChunksShowsItsProgressOnce();
    void missingFileOnDevice();
    void cutOffLeavesNoFile();
    void stalledTransferEnds();
    void oversizedLogIsAbandoned_data();
    void oversizedLogIsAbandoned();
    void unwritableTarget();
    void clientFailureIsShown();
    void patienceFollowsTheClient();
    void storeFolderFollowsTheLastFile();
};

void TestLogDownload::frontFirmwareGate_data()
{
    QTest::addColumn<QString>("front");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("v 1.29") << "v 1.29" << false << kOldFirmware;
    QTest::newRow("v 1.30") << "v 1.30" << false << kOldFirmware;
    QTest::newRow("v 1.31") << "v 1.31" << true << QString();
    QTest::newRow("v 1.40") << "v 1.40" << true << QString();
    // Asked right after connecting: no claim about the firmware yet.
    QTest::newRow("not reported") << "v 0.0" << false
                                  << "The device's front firmware version is not known yet.\n\nTry again in a moment.";
    QTest::newRow("empty") << "" << false << kOldFirmware;
    QTest::newRow("no number") << "v abc" << false << kOldFirmware;
}

void TestLogDownload::frontFirmwareGate()
{
    QFETCH(QString, front);
    QFETCH(bool, accepted);
    QFETCH(QString, refusal);
    Rig rig;
    ClientProbe::frontFirmware(*rig.c) = front;
    pick(*rig.m, QStringLiteral("error.log"));
    QCOMPARE(rig.dialog.requests.size(), accepted ? 1 : 0);
    QCOMPARE(rig.prompts.texts(), accepted ? QStringList() : QStringList{refusal});
}

void TestLogDownload::refusedWhileRunningOrOffline()
{
    Rig rig;
    rig.dialog.answers << rig.path(QStringLiteral("a"));
    // The operator's pick (here "gig.log" by the arrow key) reaches the request through the form.
    auto *combo = rig.m->findChild<QComboBox *>(QStringLiteral("fileTypeComboBox"));
    QTest::keyClick(combo, Qt::Key_Down);
    QVERIFY(M::downloadRunning(*rig.m));
    QVERIFY(!rig.m->findChild<QPushButton *>(QStringLiteral("closeButton"))->isEnabled());

    pick(*rig.m, QStringLiteral("error.log"));
    QCOMPARE(rig.prompts.texts(), QStringList{QStringLiteral("download in progress..")});
    QCOMPARE(rig.dialog.requests.size(), 1);
    // The running transfer goes on untouched.
    rig.chunk("abc", 3);
    QTRY_COMPARE(rig.prompts.count(), 2);
    QCOMPARE(contents(rig.path(QStringLiteral("gig_a.log"))), QByteArray("abc"));

    ClientProbe::online(*rig.c) = false;
    pick(*rig.m, QStringLiteral("error.log"));
    QCOMPARE(rig.prompts.texts().last(), QStringLiteral("unit is offline.."));
}

void TestLogDownload::finalNames_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("filter");
    QTest::newRow("no extension") << "error.log" << "mylog" << "mylog.log" << "error.log (*.log);;All Files (*)";
    QTest::newRow("other extension") << "error.log" << "mylog.txt" << "mylog.txt.log" << "error.log (*.log);;All Files (*)";
    QTest::newRow("case differs") << "error.log" << "x.LOG" << "x.LOG.log" << "error.log (*.log);;All Files (*)";
    QTest::newRow("already .log") << "error.log" << "mylog.log" << "mylog.log" << "error.log (*.log);;All Files (*)";
    QTest::newRow("archive") << "log archive" << "all" << "all.tar" << "log archive (*.tar);;All Files (*)";
    QTest::newRow("gig log") << "gig.log" << "show.log" << "gig_show.log" << "gig.log (*.log);;All Files (*)";
    QTest::newRow("gig log, dots") << "gig.log" << "show.2021.log" << "gig_show.2021.log" << "gig.log (*.log);;All Files (*)";
}

void TestLogDownload::finalNames()
{
    QFETCH(QString, item);
    QFETCH(QString, chosen);
    QFETCH(QString, stored);
    QFETCH(QString, filter);
    Rig rig;
    rig.dialog.answers << rig.path(chosen);
    pick(*rig.m, item);
    QCOMPARE(rig.dialog.requests.size(), 1);
    const filedialog::Request &request = rig.dialog.requests.first();
    QCOMPARE(request.caption, QStringLiteral("store file"));
    QCOMPARE(request.filter, filter);
    QVERIFY(request.mode == filedialog::Mode::Save);
    // The monitor asks itself about the final name, so the dialog must not.
    QVERIFY(!request.confirmOverwrite);
    rig.chunk("log", 3);
    QTRY_COMPARE(rig.prompts.texts(), QStringList{QStringLiteral("File download complete")});
    QCOMPARE(filesIn(rig.dir), QStringList{stored});
}

void TestLogDownload::storeDialogProposesAName_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("deviceName"); // as the amplifier reported it
    QTest::addColumn<QString>("proposed");   // "<day>" for the day of the download
    QTest::addColumn<QString>("stored");     // when the proposal is taken
    QTest::newRow("error log") << "error.log" << "stage left" << "stage_left_error_<day>.log"
                               << "stage_left_error_<day>.log";
    QTest::newRow("gig log") << "gig.log" << "stage left" << "stage_left_<day>.log" << "gig_stage_left_<day>.log";
    QTest::newRow("log archive") << "log archive" << "stage left" << "stage_left_logs_<day>.tar"
                                 << "stage_left_logs_<day>.tar";
    // No folder, no dot that would end the gig prefix for the viewer.
    QTest::newRow("name with separators") << "gig.log" << "../FOH/left.amp" << "FOH_left_amp_<day>.log"
                                          << "gig_FOH_left_amp_<day>.log";
    QTest::newRow("nothing usable in the name") << "error.log" << "/./" << "amplifier_error_<day>.log"
                                                << "amplifier_error_<day>.log";
}

// The store dialog proposes a name, and for a gig log says that the name is
// stored with "gig_" in front; the real dialog shows both.
void TestLogDownload::storeDialogProposesAName()
{
    QFETCH(QString, item);
    QFETCH(QString, deviceName);
    QFETCH(QString, proposed);
    QFETCH(QString, stored);
    Rig rig;
    rig.c->setVarnolithName(deviceName);
    const bool gigLog = item == QLatin1String("gig.log");
    const QDate before = QDate::currentDate();
    pick(*rig.m, item); // cancelled
    const QDate after = QDate::currentDate();
    QCOMPARE(rig.dialog.requests.size(), 1);
    const filedialog::Request request = rig.dialog.requests.first();
    auto onDay = [](QString text, const QDate &day) {
        return text.replace(QLatin1String("<day>"), day.toString(QStringLiteral("yyyy-MM-dd")));
    };
    // Past midnight between the two, either day.
    QVERIFY2(request.proposedName == onDay(proposed, before) || request.proposedName == onDay(proposed, after),
             qPrintable(request.proposedName));
    QCOMPARE(request.nameLabel.contains(QLatin1String("gig_")), gigLog);

    std::unique_ptr<QFileDialog> dialog = filedialog::makeDialog(request);
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    auto *label = dialog->findChild<QLabel *>(QStringLiteral("fileNameLabel"));
    QVERIFY(name && label);
    QCOMPARE(name->text(), request.proposedName);
    if (gigLog)
        QCOMPARE(label->text(), QStringLiteral("File name (stored with gig_ in front):"));

    // Taken as proposed, the stored name is the one the label announced.
    const QString day = request.proposedName.mid(request.proposedName.lastIndexOf(QLatin1Char('_')) + 1, 10);
    rig.dialog.answers << rig.path(request.proposedName);
    pick(*rig.m, item);
    rig.chunk("log", 3);
    QTRY_COMPARE(rig.prompts.texts(), QStringList{QStringLiteral("File download complete")});
    QCOMPARE(filesIn(rig.dir), QStringList{stored.replace(QLatin1String("<day>"), day)});
}

void TestLogDownload::overwriteQuestionIsAboutTheFinalName()
{
    Rig rig;
    // The chosen name exists, the final one does not: no question, nothing touched.
    QFile chosen(rig.path(QStringLiteral("show.log")));
    QVERIFY(chosen.open(QIODevice::WriteOnly) && chosen.write("keep") == 4);
    chosen.close();
    rig.dialog.answers << chosen.fileName();
    pick(*rig.m, QStringLiteral("gig.log"));
    QVERIFY(M::downloadRunning(*rig.m));
    rig.chunk("new", 3);
    QTRY_COMPARE(rig.prompts.texts(), QStringList{QStringLiteral("File download complete")});
    QCOMPARE(contents(chosen.fileName()), QByteArray("keep"));
    QCOMPARE(contents(rig.path(QStringLiteral("gig_show.log"))), QByteArray("new"));

    // Now the final name exists: the question names it; No leaves it as it is.
    rig.prompts.clear();
    rig.prompts.queueAnswer(QMessageBox::No);
    rig.dialog.answers << chosen.fileName();
    pick(*rig.m, QStringLiteral("gig.log"));
    QCOMPARE(rig.prompts.count(), 1);
    QVERIFY(rig.prompts.texts().first().contains(QStringLiteral("gig_show.log already exists")));
    QVERIFY(!M::downloadRunning(*rig.m));
    QCOMPARE(contents(rig.path(QStringLiteral("gig_show.log"))), QByteArray("new"));

    // Yes replaces it once the new file is complete.
    rig.prompts.clear();
    rig.prompts.queueAnswer(QMessageBox::Yes);
    rig.dialog.answers << chosen.fileName();
    pick(*rig.m, QStringLiteral("gig.log"));
    QVERIFY(M::downloadRunning(*rig.m));
    rig.chunk("newer", 5);
    QTRY_COMPARE(rig.prompts.texts().last(), QStringLiteral("File download complete"));
    QCOMPARE(contents(rig.path(QStringLiteral("gig_show.log"))), QByteArray("newer"));
}

void TestLogDownload::chunksUpToTheTotal()
{
    Rig rig;
    rig.dialog.answers << rig.path(QStringLiteral("mylog"));
    pick(*rig.m, QStringLiteral("error.log"));
    QProgressDialog *progress = M::progress(*rig.m);
    QVERIFY(progress->isVisible());
    QCOMPARE(progress->maximum(), 0);
    QCOMPARE(progress->labelText(), QStringLiteral("downloading to file: %1").arg(rig.path(QStringLiteral("mylog.log"))));

    const QByteArray a(1000, 'a'), b(1000, 'b'), tail(24, 't');
    rig.chunk(a, 2024);
    QCOMPARE(progress->maximum(), 2024);
    rig.chunk(b, 2024);
    QVERIFY(M::downloadRunning(*rig.m));
    QVERIFY(!QFile::exists(rig.path(QStringLiteral("mylog.log")))); // not before it is complete
    rig.chunk(tail, 2024);
    QVERIFY(!M::downloadRunning(*rig.m));
    QVERIFY(rig.m->findChild<QPushButton *>(QStringLiteral("closeButton"))->isEnabled());
    QCOMPARE(contents(rig.path(QStringLiteral("mylog.log"))), a + b + tail);
    QTRY_COMPARE(rig.prompts.texts(), QStringList{QStringLiteral("File download complete")});
    QTRY_VERIFY(!progress->isVisible());

    // A chunk after the end goes nowhere; a new pick starts a new transfer.
    rig.chunk("late", 4);
    QCOMPARE(contents(rig.path(QStringLiteral("mylog.log"))), a + b + tail);
    rig.dialog.answers << rig.path(QStringLiteral("second"));
    pick(*rig.m, QStringLiteral("error.log"));
    QVERIFY(M::downloadRunning(*rig.m));
}

// However small the chunks, the progress box is set at most ten times a
// second and no timer runs for a chunk: a burst read at once shows once, at
// the bytes received, after a handful of timer events, not one a chunk.
void TestLogDownload::burstOfChunksShowsItsProgressOnce()
{
    Rig rig;
    rig.dialog.answers << rig.path(QStringLiteral("mylog"));
    pick(*rig.m, QStringLiteral("error.log"));
    auto *bar = M::progress(*rig.m)->findChild<QProgressBar *>();
    QVERIFY(bar);
    rig.chunk("a", 10000);
    QSignalSpy values(bar, &QProgressBar::valueChanged);
    TimerEvents timers;
    const int burst = 5000;
    for (int i = 1; i < burst; ++i)
        rig.chunk("b", 10000);
    QTRY_COMPARE(bar->value(), burst);
    QCOMPARE(values.count(), 1);
    QVERIFY2(timers.count < burst / 50, qPrintable(QString::number(timers.count)));
    QVERIFY(M::downloadRunning(*rig.m));
}

void TestLogDownload::missingFileOnDevice()
{
    Rig rig;
    rig.dialog.answers << rig.path(QStringLiteral("mylog"));
    pick(*rig.m, QStringLiteral("error.log"));
    rig.chunk(QByteArray(), 0);
    QVERIFY(!M::downloadRunning(*rig.m));
    QTRY_COMPARE(rig.prompts.texts(), QStringList{QStringLiteral("File does not exist on device!")});
    QCOMPARE(rig.prompts.requests().first().icon, QMessageBox::Warning);
    QCOMPARE(filesIn(rig.dir), QStringList());
}

void TestLogDownload::cutOffLeavesNoFile()
{
    Rig rig;
    // An older file of that name survives a failed transfer.
    QFile old(rig.path(QStringLiteral("mylog.log")));
    QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
    old.close();
    rig.prompts.queueAnswer(QMessageBox::Yes);
    rig.dialog.answers << rig.path(QStringLiteral("mylog"));
    pick(*rig.m, QStringLiteral("error.log"));
    rig.chunk(QByteArray(1000, 'a'), 5000);
    emit rig.c->onlineStatusChange(false);
    QVERIFY(!M::downloadRunning(*rig.m));
    QTRY_COMPARE(rig.prompts.texts().last(), QStringLiteral("download interrupted"));
    QCOMPARE(filesIn(rig.dir), QStringList{QStringLiteral("mylog.log")});
    QCOMPARE(contents(old.fileName()), QByteArray("old"));
    QVERIFY(!M::progress(*rig.m)->isVisible());
    QVERIFY(rig.m->findChild<QPushButton *>(QStringLiteral("closeButton"))->isEnabled());
}

void TestLogDownload::stalledTransferEnds()
{
    const int saved = deviceMonitor::downloadIdleTimeoutMs;
    deviceMonitor::downloadIdleTimeoutMs = 200;
    Rig rig;
    rig.dialog.answers << rig.path(QStringLiteral("mylog"));
    pick(*rig.m, QStringLiteral("error.log"));
    rig.chunk(QByteArray(1000, 'a'), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!M::downloadRunning(*rig.m), 10000);
    QTRY_COMPARE(rig.prompts.texts(), QStringList{QStringLiteral("download interrupted")});
    QCOMPARE(filesIn(rig.dir), QStringList());
    // What arrives later is not written anywhere.
    rig.chunk(QByteArray(4000, 'b'), 5000);
    QCOMPARE(filesIn(rig.dir), QStringList());
    deviceMonitor::downloadIdleTimeoutMs = saved;
}

// The client fails the transfer (its framing proved wrong, the connection
// lost): the operator is told why and nothing is stored. A failure of
// another receiver's download is not this one's.
void TestLogDownload::clientFailureIsShown()
{
    Rig rig;
    rig.dialog.answers << rig.path(QStringLiteral("mylog"));
    pick(*rig.m, QStringLiteral("gig.log"));
    rig.chunk(QByteArray(1000, 'a'), 5000);
    emit rig.c->fileDownloadFailed(QStringLiteral("/presets/"), QStringLiteral("not this one"));
    QVERIFY(M::downloadRunning(*rig.m));
    ClientProbe::deliverForRunning(*rig.c, [&] {
        emit rig.c->fileDownloadFailed(QStringLiteral("/logs/gig.log"),
                                       QStringLiteral("the amplifier sent more of gig.log than one answer; nothing stored"));
    });
    QVERIFY(!M::downloadRunning(*rig.m));
    QTRY_COMPARE(rig.prompts.texts(),
                 QStringList{QStringLiteral("download failed: the amplifier sent more of gig.log than one answer; nothing stored")});
    QCOMPARE(rig.prompts.requests().first().icon, QMessageBox::Warning);
    QCOMPARE(filesIn(rig.dir), QStringList());
    QVERIFY(rig.m->findChild<QPushButton *>(QStringLiteral("closeButton"))->isEnabled());
}

// Waiting in line behind another receiver's download that goes on and on:
// the monitor's patience counts from its asking, not by that download's
// progress, and it says what it waited for, while waiting and when it gives
// up.
void TestLogDownload::patienceFollowsTheClient()
{
    Rig rig;
    ClientProbe::freezeDownloadClock(*rig.c);
    QObject library;
    const quint64 directory = rig.c->downLoadFileFor(&library, QStringLiteral("/presets/"));
    rig.dialog.answers << rig.path(QStringLiteral("mylog"));
    pick(*rig.m, QStringLiteral("gig.log"));
    QCOMPARE(ClientProbe::runningTicket(*rig.c), directory);
    QCOMPARE(ClientProbe::downloadsInLine(*rig.c), 1);
    auto *box = rig.m->findChild<QProgressDialog *>();
    QVERIFY(box);
    QVERIFY2(box->labelText().startsWith(QLatin1String("waits for the preset library download to end")),
             qPrintable(box->labelText()));
    const qint64 patience = deviceMonitor::downloadIdleTimeoutMs;

    // A file of the library a second: progress of the library alone.
    for (qint64 t = 0; t + 1000 < patience; t += 1000) {
        ClientProbe::feed(*rig.c, (wire::FrameBuilder(23) << QStringLiteral("A%1.pst").arg(t) << qint64(10)
                                                          << QByteArray(10, 'p')).frame());
        monrig::passTime(*rig.c, *rig.m, 1000);
        QVERIFY(M::downloadRunning(*rig.m));
    }
    monrig::passTime(*rig.c, *rig.m, 1000);
    QVERIFY(!M::downloadRunning(*rig.m));
    QTRY_COMPARE(rig.prompts.texts(),
                 QStringList{QStringLiteral("download interrupted: it waited for the preset library download to end; "
                                            "gave up after 15 s")});
    QCOMPARE(ClientProbe::downloadsInLine(*rig.c), 0);
    QCOMPARE(ClientProbe::runningTicket(*rig.c), directory);
    QCOMPARE(filesIn(rig.dir), QStringList());
}

void TestLogDownload::oversizedLogIsAbandoned_data()
{
    QTest::addColumn<qint64>("cap");
    QTest::addColumn<QList<int>>("chunkBytes");
    QTest::addColumn<QList<int>>("totals");
    QTest::addColumn<bool>("stored");
    const qint64 mib = 1024 * 1024;
    // The cap as shipped, without sending it: only the announcements matter.
    QTest::newRow("announced beyond 256 MiB")
        << qint64(256 * mib) << QList<int>{100} << QList<int>{int(256 * mib) + 1} << false;
    QTest::newRow("announced near 2 GiB")
        << qint64(256 * mib) << QList<int>{100, 100} << QList<int>{INT_MAX, INT_MAX} << false;
    // A small cap shows what is sent.
    QTest::newRow("up to the cap") << qint64(4096) << QList<int>{3000, 1096} << QList<int>{4096, 4096} << true;
    QTest::newRow("announcement grows") << qint64(4096) << QList<int>{3000, 3000} << QList<int>{4000, 8000} << false;
    QTest::newRow("chunk beyond its announcement") << qint64(4096) << QList<int>{5000} << QList<int>{100} << false;
}

void TestLogDownload::oversizedLogIsAbandoned()
{
    QFETCH(qint64, cap);
    QFETCH(QList<int>, chunkBytes);
    QFETCH(QList<int>, totals);
    QFETCH(bool, stored);
    const auto restore =
        qScopeGuard([saved = deviceMonitor::logDownloadCap()] { deviceMonitor::setLogDownloadCap(saved); });
    deviceMonitor::setLogDownloadCap(cap);
    Rig rig;
    rig.dialog.answers << rig.path(QStringLiteral("mylog"));
    pick(*rig.m, QStringLiteral("error.log"));
    for (int i = 0; i < chunkBytes.size(); ++i)
        rig.chunk(QByteArray(chunkBytes.at(i), 'a'), totals.at(i));
    QVERIFY(!M::downloadRunning(*rig.m));
    QVERIFY(rig.m->findChild<QPushButton *>(QStringLiteral("closeButton"))->isEnabled());
    if (stored) {
        QTRY_COMPARE(rig.prompts.texts(), QStringList{QStringLiteral("File download complete")});
        QCOMPARE(filesIn(rig.dir), QStringList{QStringLiteral("mylog.log")});
        return;
    }
    QTRY_COMPARE(rig.prompts.texts(), QStringList{QStringLiteral("download interrupted")});
    QVERIFY(!M::progress(*rig.m)->isVisible());
    QCOMPARE(filesIn(rig.dir), QStringList());
    // What comes after is not written anywhere.
    rig.chunk(QByteArray(10, 'b'), 10);
    QCOMPARE(filesIn(rig.dir), QStringList());
}

void TestLogDownload::unwritableTarget()
{
    Rig rig;
    rig.dialog.answers << rig.path(QStringLiteral("missing/folder/mylog"));
    pick(*rig.m, QStringLiteral("error.log"));
    QCOMPARE(rig.prompts.count(), 1);
    QCOMPARE(rig.prompts.requests().first().title, QStringLiteral("Unable to open file"));
    QVERIFY(!rig.prompts.texts().first().isEmpty());
    QVERIFY(!M::downloadRunning(*rig.m));
}

void TestLogDownload::storeFolderFollowsTheLastFile()
{
    Rig rig;
    QVERIFY(QDir(rig.dir.path()).mkdir(QStringLiteral("sub")));
    rig.dialog.answers << rig.path(QStringLiteral("sub/first")) << QString();
    pick(*rig.m, QStringLiteral("error.log"));
    rig.chunk("1", 1);
    QTRY_COMPARE(rig.prompts.count(), 1);
    pick(*rig.m, QStringLiteral("error.log")); // cancelled
    pick(*rig.m, QStringLiteral("error.log"));
    QCOMPARE(rig.dialog.requests.size(), 3);
    QCOMPARE(rig.dialog.requests.at(0).directory, QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    QCOMPARE(rig.dialog.requests.at(1).directory, rig.path(QStringLiteral("sub")));
    QCOMPARE(rig.dialog.requests.at(2).directory, rig.path(QStringLiteral("sub")));
}

QTEST_MAIN(TestLogDownload)
#include "tst_logdownload.moc"
