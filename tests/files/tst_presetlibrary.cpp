// The local preset library: version numbers, the preset list's order, the
// file names taken from an amplifier, the staging of a download, which
// installs only a complete library and otherwise keeps the installed one,
// and what the window's download says when its patience runs out behind a
// transfer.

#include "app/mainwindow.h"
#include "files/presetlibrary.h"
#include "link/localfile.h"
#include "link/preset.h"
#include "link/support_transferhold.h"
#include "sim/simpresetlibrary.h"
#include "support/mainwindowrig.h"
#include "support/netns.h"
#include "support/promptrecorder.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <functional>

namespace {

using Chunk = std::function<void(PresetLibraryStaging &)>;

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

int renames = 0;

bool failSecond(const QString &from, const QString &to)
{
    return ++renames != 2 && QDir().rename(from, to);
}

} // namespace

Q_DECLARE_METATYPE(Chunk)

class TestPresetLibrary : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        windowrig::initEnvironment();
        initSyncedClientTests();
    }
    void libraryVersionLine_data();
    void libraryVersionLine();
    void firmwareVersionText_data();
    void firmwareVersionText();
    void plainFileNames_data();
    void plainFileNames();
    void presetListOrder();
    void presetFileRoundTrip();

    void init();
    void cleanup();
    void installsCompleteLibrary();
    void faultyDownloadKeepsLibrary_data();
    void faultyDownloadKeepsLibrary();
    void failedSwapRestoresLibrary();
    void firstInstallWithoutLibrary();
    void patienceSpentBehindATransferIsNamed_data();
    void patienceSpentBehindATransferIsNamed();

private:
    QString library() const { return presetlibrary::libraryFolder(dataDir->path()); }
    QString staging() const { return presetlibrary::stagingFolder(dataDir->path()); }
    void installOldLibrary();

    std::unique_ptr<QTemporaryDir> dataDir;
    int nextId = 40;
};

void TestPresetLibrary::libraryVersionLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("version");
    QTest::newRow("label and number") << QStringLiteral("label:1.05") << 105;
    QTest::newRow("number alone") << QStringLiteral("1.05") << 0;
    QTest::newRow("three pieces") << QStringLiteral("a:b:1.05") << 0;
    QTest::newRow("1.1") << QStringLiteral("v:1.1") << 110;
    QTest::newRow("1.10") << QStringLiteral("v:1.10") << 110;
    QTest::newRow("empty pieces dropped") << QStringLiteral("::v::2.5:") << 250;
    QTest::newRow("no number") << QStringLiteral("v:new") << 0;
    QTest::newRow("empty") << QStringLiteral("") << 0;
}

void TestPresetLibrary::libraryVersionLine()
{
    QFETCH(QString, line);
    QFETCH(int, version);
    QCOMPARE(MainWindow::parseLibraryVersion(line), version);
}

void TestPresetLibrary::firmwareVersionText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("number");
    QTest::newRow("1.32") << QStringLiteral("v 1.32") << 132;
    QTest::newRow("1.33") << QStringLiteral("v 1.33") << 133;
    QTest::newRow("1.1 equals 1.10") << QStringLiteral("v 1.1") << 110;
    QTest::newRow("not reported yet") << QStringLiteral("v 0.0") << 0;
    QTest::newRow("double space") << QStringLiteral("v  1.40") << 0;
    QTest::newRow("one word") << QStringLiteral("1.40") << 0;
    QTest::newRow("no number") << QStringLiteral("v beta") << 0;
    QTest::newRow("negative") << QStringLiteral("v -3") << 0;
    QTest::newRow("beyond int") << QStringLiteral("v 1e30") << 0;
}

void TestPresetLibrary::firmwareVersionText()
{
    QFETCH(QString, text);
    QFETCH(int, number);
    QCOMPARE(presetlibrary::versionNumber(text), number);
}

void TestPresetLibrary::plainFileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("plain");
    QTest::newRow("preset") << QStringLiteral("SIM-2W LF.pst") << true;
    QTest::newRow("hidden") << QStringLiteral(".profile") << true;
    QTest::newRow("dots inside") << QStringLiteral("a..b.pst") << true;
    QTest::newRow("empty") << QStringLiteral("") << false;
    QTest::newRow("current folder") << QStringLiteral(".") << false;
    QTest::newRow("parent folder") << QStringLiteral("..") << false;
    QTest::newRow("folder part") << QStringLiteral("../presets/x.pst") << false;
    QTest::newRow("absolute") << QStringLiteral("/etc/passwd") << false;
    QTest::newRow("backslash") << QStringLiteral("..\\x.pst") << false;
    QTest::newRow("newline") << QStringLiteral("x\n.pst") << false;
    QTest::newRow("nul") << QString::fromLatin1("x\0y", 3) << false;
    QTest::newRow("drive") << QStringLiteral("c:x.pst") << false;
}

void TestPresetLibrary::plainFileNames()
{
    QFETCH(QString, name);
    QFETCH(bool, plain);
    QCOMPARE(localfile::isPlainFileName(name), plain);
}

void TestPresetLibrary::presetListOrder()
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/");
    for (const char *name : {"b.pst", "B.pst", "a.PST", ".hidden.pst", "EMPTY.epst", "libraryVersion", "Z.pst"})
        QVERIFY(writeFile(folder + QLatin1String(name), "x"));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("folder.pst")));
    // Capitals first; a capital extension is listed as it stands.
    QCOMPARE(presetlibrary::presetList(folder), (QStringList {"B", "Z", "a.PST", "b"}));
    QCOMPARE(presetlibrary::presetList(folder + QStringLiteral("missing/")), QStringList());
}

void TestPresetLibrary::presetFileRoundTrip()
{
    QTemporaryDir dir;
    const Preset made = simpresets::makePreset(QStringLiteral("SIM-12"), QStringLiteral("next.pst"),
                                               {{QStringLiteral("mounting"), {QStringLiteral("flown"), QStringLiteral("ground")}}});
    const QByteArray bytes = simpresets::presetFileBytes(made);
    QVERIFY(writeFile(dir.filePath(QStringLiteral("p.pst")), bytes));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("cut.pst")), bytes.left(bytes.size() - 3)));

    Preset read;
    QVERIFY(localfile::readPresetFile(dir.filePath(QStringLiteral("p.pst")), &read));
    QCOMPARE(read.name, QStringLiteral("SIM-12"));
    QCOMPARE(read.nextPresetName, QStringLiteral("next.pst"));
    QCOMPARE(read.options.size(), 1);
    QCOMPARE(read.options.at(0).choices.at(1).name, QStringLiteral("ground"));

    // A cut record or a missing file leaves the target alone.
    Preset untouched;
    untouched.name = QStringLiteral("kept");
    QVERIFY(!localfile::readPresetFile(dir.filePath(QStringLiteral("cut.pst")), &untouched));
    QVERIFY(!localfile::readPresetFile(dir.filePath(QStringLiteral("none.pst")), &untouched));
    QCOMPARE(untouched.name, QStringLiteral("kept"));
}

void TestPresetLibrary::init()
{
    dataDir.reset(new QTemporaryDir);
    QVERIFY(dataDir->isValid());
    renames = 0;
}

void TestPresetLibrary::cleanup()
{
    PresetLibraryStaging::renameFolder = [](const QString &from, const QString &to) { return QDir().rename(from, to); };
    dataDir.reset();
}

void TestPresetLibrary::installOldLibrary()
{
    QVERIFY(QDir().mkpath(library()));
    QVERIFY(writeFile(library() + QStringLiteral("OLD.pst"), "old preset"));
    QVERIFY(writeFile(library() + QStringLiteral("libraryVersion"), "library:1.00\n"));
}

void TestPresetLibrary::installsCompleteLibrary()
{
    installOldLibrary();
    PresetLibraryStaging s(dataDir->path());
    QVERIFY(s.begin());
    s.addChunk(QStringLiteral("A.pst"), "abc", 6);
    s.addChunk(QStringLiteral("A.pst"), "def", 6);
    s.addChunk(QStringLiteral("empty.pst"), QByteArray(), 0);
    s.addChunk(QStringLiteral("libraryVersion"), "library:1.50\n", 13);
    QVERIFY2(s.install(), qPrintable(s.error()));

    QCOMPARE(entries(library()), (QStringList {"A.pst", "empty.pst", "libraryVersion"}));
    QCOMPARE(readFile(library() + QStringLiteral("A.pst")), QByteArray("abcdef"));
    QVERIFY(!QFileInfo::exists(staging()));
    QVERIFY(!QFileInfo::exists(presetlibrary::backupFolder(dataDir->path())));
}

void TestPresetLibrary::faultyDownloadKeepsLibrary_data()
{
    QTest::addColumn<Chunk>("chunks");
    QTest::addColumn<QString>("error");
    auto one = [](const QString &name) {
        return Chunk([name](PresetLibraryStaging &s) { s.addChunk(name, "x", 1); });
    };
    QTest::newRow("parent folder") << one(QStringLiteral("..")) << QStringLiteral("refused");
    QTest::newRow("folder part") << one(QStringLiteral("../escape.pst")) << QStringLiteral("refused");
    QTest::newRow("empty name") << one(QString()) << QStringLiteral("refused");
    QTest::newRow("control character") << one(QStringLiteral("a\tb.pst")) << QStringLiteral("refused");
    // Two such names would otherwise land on one "?x.pst".
    QTest::newRow("lone surrogate") << Chunk([](PresetLibraryStaging &s) {
        s.addChunk(QString(QChar(0xD800)) + QStringLiteral("x.pst"), "a", 1);
        s.addChunk(QString(QChar(0xDBFF)) + QStringLiteral("x.pst"), "b", 1);
    }) << QStringLiteral("refused");
    QTest::newRow("cannot be written") << one(QString(300, QLatin1Char('L')) + QStringLiteral(".pst"))
                                       << QStringLiteral("cannot be written");
    QTest::newRow("short last file") << Chunk([](PresetLibraryStaging &s) {
        s.addChunk(QStringLiteral("A.pst"), "ab", 2);
        s.addChunk(QStringLiteral("B.pst"), "abc", 10);
    }) << QStringLiteral("incomplete: 3 of 10");
    QTest::newRow("interleaved") << Chunk([](PresetLibraryStaging &s) {
        s.addChunk(QStringLiteral("A.pst"), "ab", 4);
        s.addChunk(QStringLiteral("B.pst"), "cd", 4);
    }) << QStringLiteral("interrupted");
    QTest::newRow("longer than announced") << Chunk([](PresetLibraryStaging &s) {
        s.addChunk(QStringLiteral("A.pst"), "abc", 4);
        s.addChunk(QStringLiteral("A.pst"), "def", 4);
    }) << QStringLiteral("longer");
    QTest::newRow("sent twice") << Chunk([](PresetLibraryStaging &s) {
        s.addChunk(QStringLiteral("A.pst"), "ab", 2);
        s.addChunk(QStringLiteral("A.pst"), "ab", 2);
    }) << QStringLiteral("twice");
    QTest::newRow("too large") << Chunk([](PresetLibraryStaging &s) {
        s.addChunk(QStringLiteral("A.pst"), "ab", PresetLibraryStaging::kMaxFileBytes + 1);
    }) << QStringLiteral("too large");
    // A name holding place markers stays as sent, the numbers where they belong.
    QTest::newRow("too large, marker name") << Chunk([](PresetLibraryStaging &s) {
        s.addChunk(QStringLiteral("%2%1.pst"), "ab", PresetLibraryStaging::kMaxFileBytes + 1);
    }) << QStringLiteral("%2%1.pst is too large (") + QString::number(PresetLibraryStaging::kMaxFileBytes + 1)
              + QStringLiteral(" bytes)");
    QTest::newRow("incomplete, marker name") << Chunk([](PresetLibraryStaging &s) {
        s.addChunk(QStringLiteral("%3%2.pst"), "abc", 10);
    }) << QStringLiteral("%3%2.pst is incomplete: 3 of 10 bytes");
    QTest::newRow("nothing sent") << Chunk([](PresetLibraryStaging &) {}) << QStringLiteral("no files");
}

void TestPresetLibrary::faultyDownloadKeepsLibrary()
{
    QFETCH(Chunk, chunks);
    QFETCH(QString, error);
    installOldLibrary();
    PresetLibraryStaging s(dataDir->path());
    QVERIFY(s.begin());
    chunks(s);
    // Whatever follows a fault is dropped, a good file included.
    if (s.failed())
        s.addChunk(QStringLiteral("Z.pst"), "z", 1);
    QVERIFY(!s.install());
    QVERIFY2(s.error().contains(error), qPrintable(s.error()));

    QCOMPARE(entries(library()), (QStringList {"OLD.pst", "libraryVersion"}));
    QVERIFY(!QFileInfo::exists(staging()));
    QVERIFY(!QFileInfo::exists(dataDir->filePath(QStringLiteral("escape.pst"))));
}

void TestPresetLibrary::failedSwapRestoresLibrary()
{
    installOldLibrary();
    PresetLibraryStaging::renameFolder = failSecond;
    PresetLibraryStaging s(dataDir->path());
    QVERIFY(s.begin());
    s.addChunk(QStringLiteral("NEW.pst"), "new", 3);
    QVERIFY(!s.install());
    QVERIFY(s.error().contains(QLatin1String("cannot be moved")));
    QCOMPARE(renames, 3); // aside, in (failed), back
    QCOMPARE(entries(library()), (QStringList {"OLD.pst", "libraryVersion"}));
    QVERIFY(!QFileInfo::exists(presetlibrary::backupFolder(dataDir->path())));
    QVERIFY(!QFileInfo::exists(staging()));
}

void TestPresetLibrary::firstInstallWithoutLibrary()
{
    // A stale staging folder from an earlier run goes first.
    QVERIFY(QDir().mkpath(staging()));
    QVERIFY(writeFile(staging() + QStringLiteral("STALE.pst"), "stale"));
    PresetLibraryStaging s(dataDir->path());
    QVERIFY(s.begin());
    QCOMPARE(entries(staging()), QStringList());
    s.addChunk(QStringLiteral("NEW.pst"), "new", 3);
    QVERIFY2(s.install(), qPrintable(s.error()));
    QCOMPARE(entries(library()), QStringList {"NEW.pst"});
}

void TestPresetLibrary::patienceSpentBehindATransferIsNamed_data()
{
    QTest::addColumn<bool>("firmware"); ///< else an upload whose answer is awaited
    QTest::addColumn<int>("endsAtMs");  ///< the wait ends then, the request goes out and gets no answer; -1: it lasts
    QTest::addColumn<QString>("after");
    const int lastSecond = PresetLibraryStaging::idleTimeoutMs - 1000;
    QTest::newRow("an upload's answer held past the patience") << false << -1 << "an upload";
    QTest::newRow("an upload's answer 1 s before, then nothing") << false << lastSecond << "an upload";
    QTest::newRow("a firmware step 1 s before, then nothing") << true << lastSecond << "a firmware update";
}

// The library download spent its patience waiting for the connection to be
// made anew behind a transfer; the wait may have ended a moment before it
// gave up, the request gone out and not answered yet. It says what it
// waited for, as the monitor does, not that the amplifier sent nothing.
void TestPresetLibrary::patienceSpentBehindATransferIsNamed()
{
    REQUIRE_PRIVATE_NETNS();
    QFETCH(bool, firmware);
    QFETCH(int, endsAtMs);
    QFETCH(QString, after);
    ClientRig rig;
    QVERIFY(startSynced(rig, nextId++));
    client &c = *rig.cl;
    SimAmp &amp = *rig.amp;
    holdTransferBeforeRenewal(rig, firmware);
    if (QTest::currentTestFailed())
        return;
    windowrig::WindowPtr<windowrig::DeferredDeletes::Flush> w(new MainWindow);
    PromptRecorder prompts;
    ClientProbe::freezeDownloadClock(c);
    // The library's answer, once asked on the new connection, is held.
    amp.setSteppedDownloads(true);
    amp.setSerialDownloads(true);

    w->presetLibrarySource = &c;
    QVERIFY(QMetaObject::invokeMethod(w.get(), "managePresetLibraryVersions"));
    QVERIFY(w->presetDownloadActive);
    const quint64 ticket = w->presetDownloadTicket;
    QCOMPARE(c.downloadWaitsForRenewal(ticket),
             firmware ? client::RenewalWait::FirmwareUpdate : client::RenewalWait::Upload);
    qint64 left = PresetLibraryStaging::idleTimeoutMs;
    if (endsAtMs >= 0) {
        ClientProbe::passDownloadTime(c, endsAtMs);
        left -= endsAtMs;
        emit w->presetStaging->stalled();
        QVERIFY(w->presetDownloadActive);
        endHeldTransfer(amp, firmware);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(amp.heldDownloads() > 0, 10000);
        QCOMPARE(amp.connectionCount(), 2);
        QCOMPARE(c.downloadWaitsForRenewal(ticket), client::RenewalWait::None);
    }
    ClientProbe::passDownloadTime(c, left);
    emit w->presetStaging->stalled();
    QVERIFY(!w->presetDownloadActive);
    QTRY_COMPARE(prompts.count(), 1);
    const QString text = prompts.texts().first();
    QVERIFY2(text.startsWith(QStringLiteral("Preset library download failed: it waited for the connection to be "
                                            "made anew after %1; gave up after %2 s")
                                 .arg(after)
                                 .arg(PresetLibraryStaging::idleTimeoutMs / 1000.0)),
             qPrintable(text));
}

QTEST_MAIN(TestPresetLibrary)
#include "tst_presetlibrary.moc"
