// What the simulated amplifier holds of its own, end to end in real time,
// whatever its chunk size: the monitor stores the show log it answered byte
// for byte (its time-stamped lines repeat a small first chunk all through),
// and the main window installs its preset library whole. Ordinary files
// whose own chunks repeat (a first chunk again at the end, zeros around the
// data, a zero-filled head, a periodic idle log) are stored as sent.

#include "devices/support_devicerig.h"
#include "support_downloadfiles.h"
#include "support_monitorrig.h"

#include "sim/simfileshape.h"
#include "sim/simpresetlibrary.h"
#include "support/netns.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

using dlfiles::folderFiles;
using dlfiles::libraryFolder;
using monrig::contents;
using namespace devrig;

Q_DECLARE_METATYPE(SimFileShape::Kind)

namespace {

const QString kLog = QStringLiteral("/logs/gig.log");
const QString kComplete = QStringLiteral("File download complete");
const QString kLibraryDone = QStringLiteral("New preset library downloaded");
constexpr int kPatienceMs = 180000; ///< a byte a chunk on a loaded sanitizer build

// One amplifier in the project of a main window, a monitor on its client.
struct Rig
{
    std::unique_ptr<SimAmp> amp;
    Prompts prompts;
    WindowPtr window;
    client *c = nullptr;
    std::unique_ptr<deviceMonitor> monitor;
    QList<QByteArray> answered; ///< the log as each answer began
    QMap<QString, QByteArray> servedLibrary;

    // With library, none is installed: the amplifier's is newer.
    bool start(int id, int chunkBytes, bool library = false)
    {
        if (library)
            QDir(libraryFolder()).removeRecursively();
        SimAmp::Config config;
        config.address = address(id);
        config.udp = false;
        amp = std::make_unique<SimAmp>(config);
        simpresets::serveLibrary(amp->state(), QStringLiteral("v 1.50"), simpresets::demoPresets());
        for (auto it = amp->state().files.constBegin(); it != amp->state().files.constEnd(); ++it) {
            if (it.key().startsWith(QLatin1String("/presets/")))
                servedLibrary.insert(it.key().mid(9), it.value());
        }
        if (!amp->start())
            return false;
        amp->setDownloadChunkSize(chunkBytes);
        QObject::connect(amp.get(), &SimAmp::fileAnswered, amp.get(), [this](const QString &path, const QByteArray &b) {
            if (path == kLog)
                answered << b;
        });
        prompts.defaultAnswer = prompt::customButton(0); // "device to Varnolith"
        window = makeWindow();
        // The library download is asked by the test.
        window->presetLibraryTimer->setInterval(24 * 3600 * 1000);
        c = window->addDeviceToProject(address(id), 1, config.model, 0);
        QSignalSpy synced(c, &client::syncFromAmpDone);
        if (!QTest::qWaitFor(
                [&] { return !synced.isEmpty() && c->isOnline() && (!library || window->presetLibrarySource == c); },
                10000))
            return false;
        window->presetLibraryTimer->stop();
        prompts.requests.clear();
        prompts.defaultAnswer = QMessageBox::Ok;
        monitor = std::make_unique<deviceMonitor>(nullptr, c);
        return true;
    }

    // The operator stores the log at path; the box that ends it, empty when
    // none came.
    QString downloadLog(const QString &path)
    {
        FileDialogAnswer dialog(path);
        const int boxes = int(prompts.requests.size());
        QMetaObject::invokeMethod(monitor.get(), "on_fileTypeComboBox_activated", Q_ARG(QString, QStringLiteral("gig.log")));
        // Not QTest::qWaitFor: it sleeps 10 ms after each pass, and the log
        // is read a slice a pass.
        if (!waitUntil([&] { return prompts.requests.size() > boxes; }, kPatienceMs))
            return QString();
        return prompts.texts().value(boxes);
    }
};

} // namespace

class TestDownloadsOwnFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { initEnvironment(); }
    void init() { REQUIRE_PRIVATE_NETNS(); }
    void ownLogAndLibrary_data();
    void ownLogAndLibrary();
    void chunksThatRepeat_data();
    void chunksThatRepeat();

private:
    int nextId = 70;
};

void TestDownloadsOwnFiles::ownLogAndLibrary_data()
{
    QTest::addColumn<int>("chunkBytes");
    for (int bytes : {1, 4, 16})
        QTest::addRow("%d-byte chunks", bytes) << bytes;
}

void TestDownloadsOwnFiles::ownLogAndLibrary()
{
    QFETCH(int, chunkBytes);
    Rig rig;
    QVERIFY2(rig.start(nextId++, chunkBytes, true), "no connection, or no newer library reported");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    // The library first: it is checked whatever becomes of the logs.
    const int boxes = int(rig.prompts.requests.size());
    rig.window->managePresetLibraryVersions();
    QVERIFY(waitUntil([&] { return rig.prompts.requests.size() > boxes; }, kPatienceMs));
    const QString libraryText = rig.prompts.texts().last();
    const bool libraryWhole = folderFiles(libraryFolder()) == rig.servedLibrary;

    for (int i = 0; i < 2; ++i) {
        const QString chosen = dir.filePath(QStringLiteral("show%1").arg(i));
        const QString text = rig.downloadLog(chosen);
        QVERIFY2(text == kComplete, qPrintable(QStringLiteral("log %1: %2; library: %3").arg(i).arg(text, libraryText)));
        QCOMPARE(rig.answered.size(), i + 1);
        QVERIFY2(rig.answered.last().size() > 100000, "three hours of an earlier show");
        QVERIFY2(contents(deviceMonitor::logFileTarget(chosen, QStringLiteral("log"), true)) == rig.answered.last(),
                 "the stored log is not the one answered");
    }
    QVERIFY2(libraryText.startsWith(kLibraryDone), qPrintable(libraryText));
    QVERIFY(libraryWhole);
}

void TestDownloadsOwnFiles::chunksThatRepeat_data()
{
    QTest::addColumn<SimFileShape::Kind>("kind");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("chunkBytes");
    using Kind = SimFileShape::Kind;
    QTest::newRow("a b a") << Kind::Aba << 10000 << 1000;
    QTest::newRow("zeros, data, zeros") << Kind::ZerosDataZeros << 10000 << 1000;
    QTest::newRow("a a b: a zero-filled head") << Kind::Aab << 10000 << 1000;
    QTest::newRow("its first 32 KiB again at its middle") << Kind::FirstAtMiddle << 327680 << 32768;
    QTest::newRow("an idle log, 1.25 MiB in 32 KiB chunks") << Kind::Periodic << 1310720 << 32768;
    for (int bytes : {4, 16})
        QTest::addRow("time-stamped lines in %d-byte chunks", bytes) << Kind::Text << 324000 << bytes;
}

// Each answer sent once is stored as sent, twice in a row.
void TestDownloadsOwnFiles::chunksThatRepeat()
{
    QFETCH(SimFileShape::Kind, kind);
    QFETCH(int, size);
    QFETCH(int, chunkBytes);
    Rig rig;
    QVERIFY2(rig.start(nextId++, chunkBytes), "no connection");
    SimFileShape shape;
    shape.kind = kind;
    shape.size = size;
    shape.chunk = chunkBytes;
    shape.seed = 7; // time-stamped lines whose first 16 bytes come again
    rig.amp->setFileShape(kLog, shape);
    const QList<QByteArray> chunks = [&] {
        QList<QByteArray> out;
        const QByteArray bytes = shape.version(0);
        for (int at = 0; at < bytes.size(); at += chunkBytes)
            out << bytes.mid(at, chunkBytes);
        return out;
    }();
    QVERIFY2(chunks.indexOf(chunks.first(), 1) > 0, "the row's file does not repeat its first chunk");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (int i = 0; i < 2; ++i) {
        const QString chosen = dir.filePath(QStringLiteral("d%1").arg(i));
        QCOMPARE(rig.downloadLog(chosen), kComplete);
        QCOMPARE(contents(deviceMonitor::logFileTarget(chosen, QStringLiteral("log"), true)), shape.version(i));
    }
}

QTEST_MAIN(TestDownloadsOwnFiles)
#include "tst_downloads_ownfiles.moc"
