// The preset library end to end against simulated amplifiers: the version
// check and its front firmware gate, the delayed download and installation,
// what its message tells the operator to do for presets new to the library,
// downloads that fail, stall or cannot be written keeping the old library,
// chains on "2 way + 2 way" channels, option boxes and command 38, and the
// mark of a preset the amplifier did not take.

#include "devices/support_channelrig.h"

#include "devices/tablecolumns.h"
#include "files/presetlibrary.h"
#include "link/frame.h"
#include "link/support_clientrig.h"
#include "sim/simpresetlibrary.h"
#include "support/netns.h"

#include <QtCore/QElapsedTimer>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>

using namespace rig;
using namespace channelcolumns;

namespace {

// installLocalLibrary() deletes this whole folder, so the standard paths must already point at a
// place private to the tests before a helper here is called. The path is asked for on each call
// rather than kept, so it follows whatever the set-up has arranged.
QString dataDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::DataLocation);
}

// File names are joined to this path with a plain +, as in installLocalLibrary(), so the code
// relies on it ending in a slash.
QString libraryFolder()
{
    return presetlibrary::libraryFolder(dataDir());
}

// The texts keep the order of the box, so comparing them with sortedNames() checks the sorting of
// the selector as well as its contents.
QStringList items(const QComboBox *box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

// Names of plain files, sorted, so that a list taken before a download and one taken after it can
// be compared whatever order the file system returns. Folders are not listed, nor are the contents
// of the files compared.
QStringList libraryEntries()
{
    return QDir(libraryFolder()).entryList(QDir::Files, QDir::Name);
}

// The local library as an earlier download left it.
bool installLocalLibrary(const QString &number, const QList<Preset> &presets)
{
    // Clearing the data folder first keeps the library of the previous test out of this one.
    // Without it, a test that installs just "OLD" would still find the demo presets that init()
    // wrote a moment earlier.
    QDir(dataDir()).removeRecursively();
    if (!QDir().mkpath(libraryFolder()))
        return false;
    // A short write counts as a failure, because write() returns the number of bytes taken. The
    // file closes as the lambda returns, so it is complete before a window reads the library.
    auto write = [](const QString &name, const QByteArray &bytes) {
        QFile f(libraryFolder() + name);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    // The version line reads "library:1.40", while the amplifiers report theirs as "v 1.40". The
    // window turns the number into 140, which is what the tests compare with.
    bool ok = write(QStringLiteral("libraryVersion"), QStringLiteral("library:%1\n").arg(number).toUtf8());
    for (const Preset &p : presets)
        ok = ok && write(p.name + QStringLiteral(".pst"), simpresets::presetFileBytes(p));
    return ok;
}

// QString compares by code unit, so digits sort by character: "SIM-12 fullrange" comes before
// "SIM-2W LF" because '1' is less than '2'. Tests also take a name's position in this list as the
// preset index they expect in command 36, so the order matters beyond comparing lists.
QStringList sortedNames(const QList<Preset> &presets)
{
    QStringList names;
    for (const Preset &p : presets)
        names << p.name;
    std::sort(names.begin(), names.end());
    return names;
}

// Command 36 as (channel, index, name).
struct PresetCommand
{
    qint32 channel;
    qint32 index;
    QString name;
    bool operator==(const PresetCommand &o) const
    {
        return channel == o.channel && index == o.index && name == o.name;
    }
};

// The arguments are read in wire order, two ints and then the string; a changed order would shift
// everything after it. The commands are those received since the last clearReceived(), in the
// order they are listed by the amplifier.
QList<PresetCommand> presetCommands(const SimAmp &amp)
{
    QList<PresetCommand> out;
    for (const SimAmp::Received &r : amp.receivedWithCode(36)) {
        wire::ArgReader in(r.args);
        PresetCommand c;
        c.channel = in.readInt();
        c.index = in.readInt();
        c.name = in.readString();
        out << c;
    }
    return out;
}

// A row is found by the channel key stored in its preset cell, not by position. Rows without such
// a cell are passed over, and -1 means the channel has no row. Tests look the row up again after a
// change instead of keeping the number.
int rowOf(const QTableWidget *table, int id, int channel)
{
    for (int r = 0; r < table->rowCount(); ++r) {
        const QTableWidgetItem *cell = table->item(r, ColPreset);
        if (cell && cell->data(Qt::UserRole).toUInt() == channelKey(channel, id))
            return r;
    }
    return -1;
}

} // namespace

// These declarations must stand at global scope, so they follow the anonymous namespace. QtTest
// needs the one for DirectoryFault to carry a fault through addColumn() and QFETCH().
Q_DECLARE_METATYPE(PresetCommand)
Q_DECLARE_METATYPE(SimAmp::DirectoryFault)

char *toString(const PresetCommand &c)
{
    // The name goes in last: a "%1" inside it would otherwise be replaced by a later arg(). The
    // result is an array made with new[], which whoever asked for it has to delete.
    return QTest::toString(QStringLiteral("(%1, %2, %3)").arg(c.channel).arg(c.index).arg(c.name));
}

// QtTest runs init() before and cleanup() after each test row, so every row gets a fresh local
// library and recorder, while the window is made by the test itself. That lets a test replace the
// library first, which has to happen before the window exists because the window reads it as it is
// made.
class TestPresetsEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void frontFirmwareGate_data();
    void frontFirmwareGate();
    void newerLibraryInstalled();
    void newPresetsAdviceNamesRealControls();
    void faultyDownloadKeepsLibrary_data();
    void faultyDownloadKeepsLibrary();
    void stagingFailureEndsDownloadAtOnce();
    void waitingLibraryIsToldWhatItWaitedFor();
    void chainOnTwoWayPairs();
    void chainRefusedChangesNothing();
    void optionChoiceAndMark();

private:
    // A synced project amplifier; its firmware reports frontFw, its library
    // the demo presets as version libraryFw.
    client *addAmp(int id, int mode = 0, const QString &frontFw = QStringLiteral("v 1.40"),
                   const QString &libraryFw = QStringLiteral("v 1.40"),
                   const QList<Preset> &presets = simpresets::demoPresets());
    void newWindow();
    QTableWidget *table() { return byName<QTableWidget>(*w, "tableWidget"); }
    QComboBox *selector() { return byName<QComboBox>(*w, "presetselectBox"); }
    void choosePreset(const QString &name);

    // Held here so that the amplifiers outlive the function that adds them. Tests with one
    // amplifier reach it as amps.first().
    QList<std::shared_ptr<SimAmp>> amps;
    WindowPtr w;
    std::unique_ptr<PromptRecorder> prompts;
};

void TestPresetsEndToEnd::initTestCase()
{
    initEnvironment();
    // The setting is static, so it holds for every download in this program. At 1.5 s the stalled
    // download fails well inside the 10 s the test waits, and
    // waitingLibraryIsToldWhatItWaitedFor() works out its number of rounds from the same value.
    PresetLibraryStaging::idleTimeoutMs = 1500;
}

void TestPresetsEndToEnd::init()
{
    REQUIRE_PRIVATE_NETNS();
    prompts.reset(new PromptRecorder);
    // The local library equals what the amplifiers report, unless a test says otherwise.
    QVERIFY(installLocalLibrary(QStringLiteral("1.40"), simpresets::demoPresets()));
}

void TestPresetsEndToEnd::newWindow()
{
    // The new window is constructed before reset() lets go of an old one. A test that plays a
    // restart therefore clears w itself first, so that two windows do not share the library
    // folder.
    w.reset(new MainWindow);
    // Long enough that a test sees the countdown; a test that wants the
    // download shortens it.
    w->presetLibraryTimer->setInterval(60000);
}

void TestPresetsEndToEnd::cleanup()
{
    // The window goes first, while the amplifiers its clients talk to still exist. The recorder
    // goes last, so a prompt raised on the way down still meets it instead of a real box that
    // would wait for a click.
    w.reset();
    amps.clear();
    prompts.reset();
}

// Returns the client once it is synced and has read the library version, or null if a step fails.
// The version is waited for because the window decides about a download from it, and the tests
// look at that decision right after this call.
client *TestPresetsEndToEnd::addAmp(int id, int mode, const QString &frontFw, const QString &libraryFw,
                                    const QList<Preset> &presets)
{
    SimAmp::Config config;
    config.address = address(id);
    config.outputMode = mode;
    config.frontFirmware = frontFw;
    auto amp = std::make_shared<SimAmp>(config);
    // The library is put in place before the amplifier starts, so the first version query already
    // gets libraryFw.
    simpresets::serveLibrary(amp->state(), libraryFw, presets);
    if (!amp->start())
        return nullptr;
    amps << amp;
    client *c = addDevice(*w, id, QStringLiteral("KRV Torvanel 3"), mode);
    if (!c || !waitSynced(c) || !QTest::qWaitFor([c, libraryFw] { return c->getPresetFw() == libraryFw; }, 5000))
        return nullptr;
    // Forgets the traffic of connecting and syncing, so that a test counts just the commands it
    // causes itself.
    amp->clearReceived();
    return c;
}

void TestPresetsEndToEnd::choosePreset(const QString &name)
{
    // findText() gives -1 for a name the selector lacks. QVERIFY2 then leaves this helper but not
    // the calling test, which runs on to its next check.
    const int index = selector()->findText(name);
    QVERIFY2(index >= 0, qPrintable(name));
    selector()->setCurrentIndex(index);
    // QComboBox emits activated() for a user's choice and not for setCurrentIndex(), so the slot
    // is called by hand.
    w->on_presetselectBox_activated(index);
}

void TestPresetsEndToEnd::frontFirmwareGate_data()
{
    QTest::addColumn<QString>("frontFw");
    QTest::addColumn<QString>("libraryFw");
    QTest::addColumn<bool>("scheduled");
    // The first two rows offer a library newer than the local 1.40 and differ in the front
    // firmware alone: 1.32 is refused, 1.33 is the first accepted. The other three keep a good
    // front firmware and offer 140, 140 again and 139, none of them above the local 140.
    QTest::newRow("front 1.32") << QStringLiteral("v 1.32") << QStringLiteral("v 1.50") << false;
    QTest::newRow("front 1.33") << QStringLiteral("v 1.33") << QStringLiteral("v 1.50") << true;
    QTest::newRow("same library") << QStringLiteral("v 1.40") << QStringLiteral("v 1.40") << false;
    QTest::newRow("1.4 is 1.40") << QStringLiteral("v 1.40") << QStringLiteral("v 1.4") << false;
    QTest::newRow("older library") << QStringLiteral("v 1.40") << QStringLiteral("v 1.39") << false;
}

void TestPresetsEndToEnd::frontFirmwareGate()
{
    QFETCH(QString, frontFw);
    QFETCH(QString, libraryFw);
    QFETCH(bool, scheduled);
    newWindow();
    QCOMPARE(w->presetLibraryVersion, 140);
    client *c = addAmp(51, 0, frontFw, libraryFw);
    QVERIFY(c);
    QCOMPARE(w->presetLibraryTimer->isActive(), scheduled);
    QCOMPARE(w->presetLibrarySource, scheduled ? c : nullptr);
    // The version already stands at 150 while the download is merely scheduled: the 60 s countdown
    // from newWindow() is still running here.
    QCOMPARE(w->presetLibraryVersion, scheduled ? 150 : 140);
}

void TestPresetsEndToEnd::newerLibraryInstalled()
{
    QVERIFY(installLocalLibrary(QStringLiteral("1.40"), {simpresets::makePreset(QStringLiteral("OLD"))}));
    newWindow();
    QCOMPARE(items(selector()), QStringList {"OLD"});
    constexpr int kDelayMs = 400;
    w->presetLibraryTimer->setInterval(kDelayMs);

    QElapsedTimer sinceReport;
    SimAmp::Config config;
    config.address = address(52);
    auto amp = std::make_shared<SimAmp>(config);
    simpresets::serveLibrary(amp->state(), QStringLiteral("v 1.50"), simpresets::demoPresets());
    QVERIFY(amp->start());
    amps << amp;
    // Stays at -1 if the folder is never asked for, which then fails the delay check below as
    // well.
    qint64 requestedAfter = -1;
    // This amplifier is set up by hand instead of through addAmp(), so that the request can be
    // watched from the start. The clock starts when the client reads the version and is read when
    // frame 54 asks for "/presets/", which gives the delay the window really kept.
    connect(amp.get(), &SimAmp::frameReceived, this, [&](qint32 code, const QByteArray &args) {
        if (code == 54) {
            requestedAfter = sinceReport.elapsed();
            QCOMPARE(wire::ArgReader(args).readString(), QStringLiteral("/presets/"));
        }
    });
    client *c = addDevice(*w, 52);
    QVERIFY(c);
    connect(c, &client::presetVersionRead, this, [&] { sinceReport.start(); });

    QTRY_COMPARE_WITH_TIMEOUT(items(selector()), sortedNames(simpresets::demoPresets()), 10000);
    // Coarse timers may fire a little early, never late enough to matter here.
    QVERIFY2(requestedAfter >= kDelayMs * 9 / 10, qPrintable(QString::number(requestedAfter)));
    QCOMPARE(*w->presetFileList, sortedNames(simpresets::demoPresets()));
    // The message is waited for separately, since the selector may show the new list before the
    // prompt appears.
    QTRY_COMPARE(prompts->count(), 1);
    QVERIFY(prompts->texts().first().startsWith(QLatin1String("New preset library downloaded\n\n")));
    QCOMPARE(prompts->requests().first().title, QStringLiteral("Varnolith"));

    // The new library replaces the old one as a whole; a merge would have left OLD.pst behind.
    QVERIFY(!libraryEntries().contains(QStringLiteral("OLD.pst")));
    QVERIFY(libraryEntries().contains(QStringLiteral("EMPTY.epst")));
    QVERIFY(!QFileInfo::exists(presetlibrary::stagingFolder(dataDir())));
    QVERIFY(!w->presetDownloadActive);
    QVERIFY(!w->presetLibrarySource);
    // The empty preset is the library's own, named as the channel table expects.
    QCOMPARE(w->emptyPreset.name, QStringLiteral("EMPTY"));

    // The next start reads the installed library and its version.
    w.reset();
    amps.clear();
    newWindow();
    QCOMPARE(w->presetLibraryVersion, 150);
    QCOMPARE(w->emptyPreset.name, QStringLiteral("EMPTY"));
    QCOMPARE(items(selector()), sortedNames(simpresets::demoPresets()));
}

// A channel holds a preset that only the new library has: it shows up as
// empty. The message names the controls that take it again, each of them
// there under that name, and doing what it says loads the preset.
void TestPresetsEndToEnd::newPresetsAdviceNamesRealControls()
{
    newWindow();
    w->presetLibraryTimer->setInterval(200);
    const QString fresh = QStringLiteral("SIM-new top");
    QList<Preset> library = simpresets::demoPresets();
    library << simpresets::makePreset(fresh);
    SimAmp::Config config;
    config.address = address(57);
    auto amp = std::make_shared<SimAmp>(config);
    simpresets::serveLibrary(amp->state(), QStringLiteral("v 1.50"), library);
    // Set before the amplifier starts, so the very first sync meets a name that the local library
    // cannot resolve. The index is the position the name has in the new library.
    amp->state().channels[0].presetName = fresh;
    amp->state().channels[0].presetIndex = sortedNames(library).indexOf(fresh);
    QVERIFY(amp->start());
    amps << amp;
    client *c = addDevice(*w, 57);
    QVERIFY(c && waitSynced(c));
    QVERIFY(c->getChannelPresetName(0) != fresh);

    QTRY_COMPARE_WITH_TIMEOUT(prompts->count(), 1, 10000);
    QCOMPARE(prompts->texts().first(),
             QStringLiteral("New preset library downloaded\n\nNew presets may show up as empty; if so\n"
                            "select their channels on the Channels tab and choose\n"
                            "the preset again in the preset selector, or remove the\n"
                            "device (remove device) and add it again from the\n"
                            "discovered devices\n"));
    auto *tabs = byName<QTabWidget>(*w, "tabWidget");
    QStringList tabTexts;
    for (int i = 0; i < tabs->count(); ++i)
        tabTexts << tabs->tabText(i);
    QVERIFY(tabTexts.contains(QStringLiteral("Channels")));
    QCOMPARE(byName<QLabel>(*w, "speakerSelectLabel")->text(), QStringLiteral("preset selector"));
    QCOMPARE(byName<QPushButton>(*w, "removeDevice")->text(), QStringLiteral("remove device"));
    QCOMPARE(byName<QLabel>(*w, "label_2")->text(), QStringLiteral("discovered devices"));

    amp->clearReceived();
    selectRows(table(), {rowOf(table(), 57, 0)});
    choosePreset(fresh);
    QCOMPARE(c->getChannelPresetName(0), fresh);
    QCOMPARE(table()->item(rowOf(table(), 57, 0), ColPreset)->text(), fresh);
    // The expected index counts in the downloaded library with the extra preset included, so a
    // window still numbering by the old list would fail here.
    QTRY_COMPARE(presetCommands(*amp), (QList<PresetCommand>{{0, sortedNames(library).indexOf(fresh), fresh}}));
}

void TestPresetsEndToEnd::faultyDownloadKeepsLibrary_data()
{
    QTest::addColumn<SimAmp::DirectoryFault>("fault");
    QTest::addColumn<QString>("extraPreset");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("connectionLost"); ///< once the first file has come
    QTest::newRow("cut off half-way") << SimAmp::DirectoryFault::FailHalfway << QString()
                                      << QStringLiteral("reported a failed transfer") << false;
    QTest::newRow("stalled") << SimAmp::DirectoryFault::StallHalfway << QString()
                             << QStringLiteral("sent nothing for") << false;
    // No file system takes a name this long.
    QTest::newRow("cannot be written") << SimAmp::DirectoryFault::None << QString(300, QLatin1Char('L'))
                                       << QStringLiteral("cannot be written") << false;
    // The client fails the download it held: the library is told why.
    QTest::newRow("connection lost half-way") << SimAmp::DirectoryFault::StallHalfway << QString()
                                              << QStringLiteral("the connection to the amplifier was lost") << true;
}

void TestPresetsEndToEnd::faultyDownloadKeepsLibrary()
{
    QFETCH(SimAmp::DirectoryFault, fault);
    QFETCH(QString, extraPreset);
    QFETCH(QString, reason);
    QFETCH(bool, connectionLost);
    QVERIFY(installLocalLibrary(QStringLiteral("1.40"), {simpresets::makePreset(QStringLiteral("OLD"))}));
    const QStringList before = libraryEntries();
    newWindow();
    QList<Preset> presets = simpresets::demoPresets();
    if (!extraPreset.isEmpty())
        presets << simpresets::makePreset(extraPreset);
    client *c = addAmp(53, 0, QStringLiteral("v 1.40"), QStringLiteral("v 1.50"), presets);
    QVERIFY(c);
    // The fault is set after addAmp() has finished syncing, so it strikes the library download
    // started below and not the connecting.
    amps.first()->setDirectoryDownloadFault(fault);
    // Small chunks spread the answer over many frames, which gives the half-way faults a middle to
    // strike in.
    amps.first()->setDownloadChunkSize(64);
    w->presetLibraryTimer->start(10);
    if (connectionLost) {
        // One file must have been staged before the connection drops, so that there is something
        // to clean up. The stall keeps the rest from arriving first, and the expected reason tells
        // the lost connection from the idle timeout.
        QTRY_VERIFY(w->presetStaging && w->presetStaging->fileCount() > 0);
        amps.first()->dropConnection();
    }

    QTRY_COMPARE_WITH_TIMEOUT(prompts->count(), 1, 10000);
    const QString text = prompts->texts().first();
    QVERIFY2(text.startsWith(QLatin1String("Preset library download failed: ")), qPrintable(text));
    QVERIFY2(text.contains(reason), qPrintable(text));
    QVERIFY(text.contains(QLatin1String("The installed preset library is kept.")));
    QCOMPARE(libraryEntries(), before);
    QCOMPARE(items(selector()), QStringList {"OLD"});
    QVERIFY(!QFileInfo::exists(presetlibrary::stagingFolder(dataDir())));
    QVERIFY(!w->presetDownloadActive);
}

// The staging refuses a file: the download ends there, with the rest of
// the answer not waited for, and the connection is made anew before the
// next request (the rest may still come).
void TestPresetsEndToEnd::stagingFailureEndsDownloadAtOnce()
{
    QVERIFY(installLocalLibrary(QStringLiteral("1.40"), {simpresets::makePreset(QStringLiteral("OLD"))}));
    const QStringList before = libraryEntries();
    newWindow();
    // First of the folder, and no file system takes a name this long.
    QList<Preset> presets = simpresets::demoPresets();
    presets << simpresets::makePreset(QString(300, QLatin1Char('A')));
    client *c = addAmp(54, 0, QStringLiteral("v 1.40"), QStringLiteral("v 1.50"), presets);
    QVERIFY(c);
    SimAmp &amp = *amps.first();
    amp.setSteppedDownloads(true);
    amp.setSerialDownloads(true);
    w->presetLibraryTimer->start(10);
    QTRY_VERIFY(amp.heldDownloads() > 2);
    // A chunk at a time, each taken by the window before the next goes out,
    // until the staging has refused one.
    QSignalSpy received(c, &client::fileReceived);
    // Three steps at most: the over-long name sorts first, so the refusal is due early. Waiting
    // for one more fileReceived per step proves the window took the chunk before the next is let
    // go.
    for (int step = 0; step < 3 && w->presetDownloadActive; ++step) {
        amp.stepDownloads();
        QTRY_COMPARE(received.count(), step + 1);
    }
    QTRY_COMPARE(prompts->count(), 1);
    // Chunks are still held at the amplifier although the failure is already reported, so the
    // window did not wait for the whole answer.
    QVERIFY(amp.heldDownloads() > 1);
    const QString text = prompts->texts().first();
    QVERIFY2(text.contains(QLatin1String("cannot be written")), qPrintable(text));
    QVERIFY(!w->presetDownloadActive);
    QVERIFY(ClientProbe::renewalPending(*c));
    QCOMPARE(libraryEntries(), before);
}

// A library download waiting behind another download that never ends is
// told within its own patience, naming what it waited for.
void TestPresetsEndToEnd::waitingLibraryIsToldWhatItWaitedFor()
{
    QVERIFY(installLocalLibrary(QStringLiteral("1.40"), {simpresets::makePreset(QStringLiteral("OLD"))}));
    newWindow();
    client *c = addAmp(55, 0, QStringLiteral("v 1.40"), QStringLiteral("v 1.50"));
    QVERIFY(c);
    amps.first()->setSteppedDownloads(true);
    // With the clock frozen, time passes just through passDownloadTime(), and a slow machine
    // cannot change the outcome.
    ClientProbe::freezeDownloadClock(*c);
    // A log download whose answer keeps coming, a chunk a second.
    QObject monitor;
    c->downLoadFileFor(&monitor, QStringLiteral("/logs/gig.log"));
    w->presetLibraryTimer->start(10);
    QTRY_VERIFY(w->presetDownloadActive);
    QCOMPARE(c->downloadHeldBackBy(w->presetDownloadTicket), QStringLiteral("gig.log"));
    const QByteArray chunk = wireArgs(QStringLiteral("gig.log"), qint64(1) << 30, QByteArray(100, 'g'));
    // With 1500 ms this makes 1500 / 1000 + 1 = 2 rounds, or 2000 ms of made-up time, enough to
    // pass the patience. The log's silence is back at 0 after each chunk, so the library's own
    // wait must be what runs out. The message then says 1.5 s, because it divides by 1000.0.
    for (int second = 0; second < PresetLibraryStaging::idleTimeoutMs / 1000 + 1 && w->presetDownloadActive; ++second) {
        amps.first()->sendFrame(23, chunk);
        QTRY_VERIFY(c->downloadSilenceMs(ClientProbe::runningTicket(*c)) == 0);
        ClientProbe::passDownloadTime(*c, 1000);
        emit w->presetStaging->stalled();
    }
    QTRY_COMPARE(prompts->count(), 1);
    const QString text = prompts->texts().first();
    QVERIFY2(text.contains(QStringLiteral("it waited for the download of gig.log to end; gave up after %1 s")
                               .arg(PresetLibraryStaging::idleTimeoutMs / 1000.0)),
             qPrintable(text));
    QCOMPARE(items(selector()), QStringList {"OLD"});
}

void TestPresetsEndToEnd::chainOnTwoWayPairs()
{
    newWindow();
    client *c = addAmp(54, 1); // "2 way + 2 way"
    QVERIFY(c);
    const int row0 = rowOf(table(), 54, 0);
    const int row2 = rowOf(table(), 54, 2);
    QVERIFY(row0 >= 0 && row2 >= 0);
    selectRows(table(), {row0, row2});
    const QString lf = QStringLiteral("SIM-2W LF");
    const int index = sortedNames(simpresets::demoPresets()).indexOf(lf);
    choosePreset(lf);

    QTRY_COMPARE(presetCommands(*amps.first()).size(), 2);
    // Two commands for four changed channels: the leads 0 and 2 are sent, while 1 and 3 get their
    // "SIM-2W HF" in the program alone, marked with the dead index.
    QCOMPARE(presetCommands(*amps.first()), (QList<PresetCommand> {{0, index, lf}, {2, index, lf}}));
    for (int ch : {1, 3}) {
        QCOMPARE(c->getChannelPresetName(ch), QStringLiteral("SIM-2W HF"));
        QCOMPARE(c->getChannelPresetIndex(ch), int(client::kDeadPreset));
    }
    QCOMPARE(c->getChannelPresetIndex(0), index);
    QCOMPARE(table()->item(rowOf(table(), 54, 2), ColPreset)->text(), lf);
    QCOMPARE(prompts->count(), 0);
    QVERIFY(w->windowTitle().endsWith(QLatin1Char('*')));
}

void TestPresetsEndToEnd::chainRefusedChangesNothing()
{
    newWindow();
    client *c = addAmp(55, 0);
    QVERIFY(c);
    // The amplifier is now held in "2 way + 2 way" while the table still
    // shows channel 1: channel 0 fits the chain, channel 1 does not.
    c->setOutputModus(1);
    selectRows(table(), {rowOf(table(), 55, 0), rowOf(table(), 55, 1)});
    choosePreset(QStringLiteral("SIM-2W LF"));

    QCOMPARE(prompts->texts(),
             QStringList {"This preset can only be loaded in 2-way output mode!\n\n"
                          "Make sure all selected channels are in the same ouput mode."});
    QCOMPARE(prompts->requests().first().title, QStringLiteral("Varnolith"));
    // All four channels are checked: channel 0 would have fitted, yet it must stay as it was when
    // its neighbour is refused.
    for (int ch = 0; ch < 4; ++ch)
        QVERIFY(c->getChannelPresetName(ch) != QLatin1String("SIM-2W LF"));
    // Turns the event loop for a while, so that a command sent by mistake would have arrived
    // before the count of zero is taken.
    QTest::qWait(100);
    QCOMPARE(presetCommands(*amps.first()).size(), 0);
}

void TestPresetsEndToEnd::optionChoiceAndMark()
{
    newWindow();
    client *c = addAmp(56, 0);
    QVERIFY(c);
    selectRows(table(), {rowOf(table(), 56, 0)});
    choosePreset(QStringLiteral("SIM-12 fullrange"));
    QTRY_COMPARE(presetCommands(*amps.first()).size(), 1);

    QCOMPARE(w->presetOptionBoxes.size(), 2);
    auto *grid = byName<QGridLayout>(*w, "gridLayout_4");
    for (int i = 0; i < 2; ++i) {
        int row = -1, column = -1, rowSpan = 0, columnSpan = 0;
        grid->getItemPosition(grid->indexOf(w->presetOptionBoxes.at(i)), &row, &column, &rowSpan, &columnSpan);
        // The boxes stand one below the other, the first in row 4 and the second in row 5.
        QCOMPARE(row, 4 + i);
        QCOMPARE(column, 2);
        QCOMPARE(w->presetOptionBoxes.at(i)->currentIndex(), 0);
    }
    QCOMPARE(items(w->presetOptionBoxes.at(1)), (QStringList {"flat", "speech", "music"}));
    QCOMPARE(c->getChannelPresetOptionsString(0), (QStringList {"flown", "flat"}));

    QComboBox *voicing = w->presetOptionBoxes.at(1);
    voicing->setCurrentIndex(2);
    // Emitted by hand for the same reason as in choosePreset(). The handler rebuilds the boxes, so
    // this pointer must not be used afterwards; the later checks take the box from
    // presetOptionBoxes again.
    emit voicing->activated(2);

    QTRY_COMPARE(amps.first()->receivedWithCode(38).size(), 1);
    // Three big-endian 32-bit ints, 0, 1 and 2, in line with channel 0, the second box and its
    // third entry, "music".
    QCOMPARE(amps.first()->receivedWithCode(38).first().args, QByteArray::fromHex("000000000000000100000002"));
    QCOMPARE(c->getChannelPresetOptionsString(0), (QStringList {"flown", "music"}));
    QCOMPARE(table()->item(rowOf(table(), 56, 0), ColPresetOptions)->text(), QStringLiteral("flown, music"));
    // The selection handler rebuilt the boxes at the channel's choices.
    QCOMPARE(w->presetOptionBoxes.size(), 2);
    QCOMPARE(w->presetOptionBoxes.at(1)->currentText(), QStringLiteral("music"));

    // The amplifier reports a preset other than the program's.
    QTableWidgetItem *cell = table()->item(rowOf(table(), 56, 0), ColPreset);
    QCOMPARE(cell->toolTip(), QString());
    // Changes the amplifier's side alone. The program keeps its own preset and marks the cell once
    // the differing report comes in.
    amps.first()->setPresetOnAmp(0, 1, QStringLiteral("SIM-15 monitor"));
    QTRY_COMPARE(cell->toolTip(), QStringLiteral("failed to load preset"));
    QCOMPARE(cell->foreground().color(), QColor(255, 0, 0));
    // The same name in other case counts as the program's preset.
    amps.first()->setPresetOnAmp(0, 0, QStringLiteral("sim-12 FULLRANGE"));
    QTRY_COMPARE(cell->toolTip(), QString());
    QCOMPARE(cell->foreground().color(), QColor(170, 217, 223));
}

// The class with Q_OBJECT lives in this source file, so the output of moc has to be included after
// it.
QTEST_MAIN(TestPresetsEndToEnd)
#include "tst_presets_endtoend.moc"
