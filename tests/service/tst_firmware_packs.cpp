// Installing update packs (from a file the operator picks, or a download):
// name checks and their codes, archives that must not replace the installed
// pack, the info file's rows, and which index lines are fetched.

#include "support_firmwarerig.h"

#include "service/firmwarepack.h"

#include <QtCore/QDirIterator>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

using namespace fwrig;

namespace {

QString dataLocation()
{
    return QStandardPaths::writableLocation(QStandardPaths::DataLocation);
}

// One folder for each family, holding its pack and the updateInfo.txt that belongs to it.
QString familyFolder(const QString &family)
{
    return dataLocation() + QStringLiteral("/updates/") + family;
}

// Creates the missing folders above the file, so writing into a family folder also makes that
// folder. A short write counts as a failure.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Empty both for a missing and for an empty file, so tests that compare before and after first
// check that the earlier bytes are not empty.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The name as the firmware table shows it. In an info file it is split over two fields,
// "model,KRV,Torvanel 3", which are joined with a blank.
const QString kModel = QStringLiteral("KRV Torvanel 3");

// Everything in a folder, hidden entries too.
QStringList entriesOf(const QString &folder)
{
    // Staging folders start with a dot and would be missed without the Hidden flag. Sorting by
    // name makes the result comparable with a fixed list.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

// The tests call the window's install, parse and index functions directly, or through the file
// button, so no server is needed. Most of them install a good pack first, offer another, and
// compare the family folder, the firmware table and the remembered pack path with what they were.
// A refused pack must leave all three alone.
class TestFirmwarePacks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { initEnvironment(); }
    void init();
    void localPackCodes_data();
    void localPackCodes();
    void badArchivesKeepTheInstalledPack_data();
    void badArchivesKeepTheInstalledPack();
    void failedSwapKeepsTheInstalledPack_data();
    void failedSwapKeepsTheInstalledPack();
    void newerPackReplacesOlderOnly();
    void infoFileRows();
    void startupReadsFoldersWithOnePack();
    void indexLinesToFetch();
    void wholeArchiveExtractionRefusesEscapes();

private:
    // Source archives are built here, apart from the data folder, so the checks can tell a file
    // that was offered from one that was installed.
    QTemporaryDir work;
};

void TestFirmwarePacks::init()
{
    QDir(dataLocation()).removeRecursively();
    // Several tests write archives of the same name. Removing the folder's contents also removes
    // the folder, so it is made again at once.
    QDir(work.path()).removeRecursively();
    QDir().mkpath(work.path());
}

void TestFirmwarePacks::localPackCodes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("withInfo");
    QTest::addColumn<int>("code");

    // The codes follow the order of the checks: -1 for the number of fields, -2 for the family, -3
    // for the version, -4 for the content. "pack.zip" names no known family either, yet gives -1,
    // because the fields are counted first.
    QTest::newRow("no fields") << "pack.zip" << true << -1;
    // Splits at the underscores into three fields where four are needed, although family and
    // version are both fine.
    QTest::newRow("three fields") << "torvanel_update_3.zip" << true << -1;
    QTest::newRow("unknown family") << "other_update_3_complete.zip" << true << -2;
    QTest::newRow("family in capitals") << "Torvanel_update_3_complete.zip" << true << -2;
    QTest::newRow("version not a number") << "torvanel_update_x_complete.zip" << true << -3;
    QTest::newRow("version 0") << "torvanel_update_0_complete.zip" << true << -3;
    // Number parsing commonly accepts a leading plus, so this row fails if the version is merely
    // converted and not checked for digits.
    QTest::newRow("version with sign") << "torvanel_update_+3_complete.zip" << true << -3;
    QTest::newRow("no updateInfo.txt") << "torvanel_update_3_complete.zip" << false << -4;
    QTest::newRow("valid") << "torvanel_update_3_complete.zip" << true << 0;
    QTest::newRow("valid marshane") << "marshane_update_7_complete.zip" << true << 0;
}

void TestFirmwarePacks::localPackCodes()
{
    QFETCH(QString, name);
    QFETCH(bool, withInfo);
    QFETCH(int, code);

    const QString path = work.filePath(name);
    // The archive is complete apart from the info file, so each row with the info can fail only
    // because of its name.
    QList<ZipEntry> entries{{QStringLiteral("updatePackage.tgz"), packageBytes(100)}};
    if (withInfo)
        entries << ZipEntry{QStringLiteral("updateInfo.txt"), infoFor(kModel, QStringLiteral("1.40"))};
    QVERIFY(writeZip(path, entries));

    PromptRecorder prompts;
    WindowPtr w = makeWindow();
    // Must exist before the click: it supplies the path in place of the operator and records how
    // the dialog was opened.
    FileDialogAnswer choice(path);
    w->ui->serviceOpenFilesButton->click();
    QCOMPARE(choice.requests.size(), 1);
    QCOMPARE(choice.requests.first().caption, QStringLiteral("select update archive"));
    QCOMPARE(choice.requests.first().filter, QStringLiteral("(*.zip);;All Files (*)"));
    QCOMPARE(choice.requests.first().directory, w->lastDirectory);

    // The chosen file itself stays where it is.
    QVERIFY(QFile::exists(path));
    // The part before the first underscore is the family. A name without one, such as "pack.zip",
    // is returned whole, and the check below then looks for a folder of that name.
    const QString family = name.section(QLatin1Char('_'), 0, 0);
    if (code == 0) {
        QVERIFY(prompts.texts().isEmpty());
        QCOMPARE(zipsOf(familyFolder(family)), QStringList{name});
        QVERIFY(modelRow(w->ui->serviceFirmwareTableWidget, kModel) >= 0);
    } else {
        QCOMPARE(prompts.texts(), QStringList{QStringLiteral("Error loading update! File not valid (errno: %1)").arg(code)});
        // Holds for -4 too: the content is judged before the family folder is created, so a
        // refused first pack leaves no empty folder.
        QVERIFY(!QFileInfo::exists(familyFolder(family)));
        QCOMPARE(w->ui->serviceFirmwareTableWidget->rowCount(), 0);
    }
}

void TestFirmwarePacks::badArchivesKeepTheInstalledPack_data()
{
    // A row fills one of the two columns. When rawBytes is not empty it is written as the file
    // itself, otherwise the entries are packed into a real zip.
    QTest::addColumn<QList<ZipEntry>>("entries");
    QTest::addColumn<QByteArray>("rawBytes");

    // The version 9.99 differs from the installed 1.50, so it would be noticed if the info of a
    // refused pack reached the table.
    const ZipEntry info{QStringLiteral("updateInfo.txt"), infoFor(kModel, QStringLiteral("9.99"))};
    const ZipEntry package{QStringLiteral("updatePackage.tgz"), packageBytes(500)};
    // Begins with the signature of a zip entry, so a look at the first bytes is not enough to
    // refuse it.
    QTest::newRow("corrupted zip") << QList<ZipEntry>() << QByteArray("PK\x03\x04 this is not a zip archive at all");
    // This row and the next two carry a good info file and a good package, so the entry that
    // leaves the folder is the only ground for refusal.
    QTest::newRow("entry climbing out")
        << QList<ZipEntry>{info, package, {QStringLiteral("../evil.txt"), "evil"}} << QByteArray();
    // Goes down one folder and up three, ending two levels above the target. Checking only for a
    // leading ".." would miss it.
    QTest::newRow("entry deep climbing out")
        << QList<ZipEntry>{info, package, {QStringLiteral("docs/../../../evil.txt"), "evil"}} << QByteArray();
    // The absolute path points into the work folder, which the test searches afterwards, so a file
    // written there would be found.
    QTest::newRow("absolute entry")
        << QList<ZipEntry>{info, package, {work.filePath(QStringLiteral("evil.txt")), "evil"}} << QByteArray();
    QTest::newRow("no package") << QList<ZipEntry>{info} << QByteArray();
    QTest::newRow("empty package") << QList<ZipEntry>{info, {QStringLiteral("updatePackage.tgz"), ""}} << QByteArray();
    QTest::newRow("package not gzip")
        << QList<ZipEntry>{info, {QStringLiteral("updatePackage.tgz"), "#!/bin/sh\n"}} << QByteArray();
    // The third field makes the entry a symbolic link, with the bytes as its target. The name is
    // the expected one, so the kind of entry must be checked too.
    QTest::newRow("package is a link")
        << QList<ZipEntry>{info, {QStringLiteral("updatePackage.tgz"), "/etc/passwd", true}} << QByteArray();
    QTest::newRow("info is a link")
        << QList<ZipEntry>{{QStringLiteral("updateInfo.txt"), "/etc/passwd", true}, package} << QByteArray();
}

void TestFirmwarePacks::badArchivesKeepTheInstalledPack()
{
    QFETCH(QList<ZipEntry>, entries);
    QFETCH(QByteArray, rawBytes);

    PromptRecorder prompts;
    WindowPtr w = makeWindow();
    const QString installed = writePack(work.path(), QStringLiteral("torvanel"), 5, infoFor(kModel, "1.50"));
    QCOMPARE(w->manageUpdatePackContent(installed), 0);
    const QString folder = familyFolder(QStringLiteral("torvanel"));
    const QByteArray info = fileBytes(folder + QStringLiteral("/updateInfo.txt"));
    QVERIFY(!info.isEmpty());

    // The name is valid and 6 is newer than 5, so the archive gets past the name and version
    // checks and -4 can come only from its content.
    const QString bad = work.filePath(QStringLiteral("torvanel_update_6_complete.zip"));
    if (rawBytes.isEmpty())
        QVERIFY(writeZip(bad, entries));
    else
        QVERIFY(writeFile(bad, rawBytes));
    QCOMPARE(w->manageUpdatePackContent(bad), -4);

    QCOMPARE(zipsOf(folder), QStringList{QStringLiteral("torvanel_update_5_complete.zip")});
    QCOMPARE(fileBytes(folder + QStringLiteral("/updateInfo.txt")), info);
    // The remembered path must still name pack 5, as its file is the one that is still installed.
    QCOMPARE(w->torvanelUpdatePack, folder + QStringLiteral("/torvanel_update_5_complete.zip"));
    const int row = modelRow(w->ui->serviceFirmwareTableWidget, kModel);
    QVERIFY(row >= 0);
    QCOMPARE(cellText(w->ui->serviceFirmwareTableWidget, row, 1), QStringLiteral("1.50"));
    // Nothing of the archive landed anywhere.
    for (const QString &root : {dataLocation(), work.path()}) {
        // The search covers the data folder and the work folder at any depth, including hidden
        // entries. The offered archive itself is still in the work folder, so only the names of an
        // escaped file or a staging folder count as a failure.
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            QVERIFY2(!file.endsWith(QStringLiteral("evil.txt")) && !file.contains(QStringLiteral(".staging")),
                     qPrintable(file));
        }
    }
}

void TestFirmwarePacks::failedSwapKeepsTheInstalledPack_data()
{
    QTest::addColumn<QString>("failingFrom");

    // A swap takes two renames: the installed folder is moved aside, then the staged one takes its
    // place. This row fails the first, so the installed folder never moves. The other row fails
    // the second, when the installed folder has already been moved and has to be put back.
    QTest::newRow("installed folder cannot move aside") << QStringLiteral("/updates/torvanel");
    QTest::newRow("new folder cannot move in") << QStringLiteral("/updates/.staging-");
}

void TestFirmwarePacks::failedSwapKeepsTheInstalledPack()
{
    QFETCH(QString, failingFrom);

    PromptRecorder prompts;
    WindowPtr w = makeWindow();
    const QString installed = writePack(work.path(), QStringLiteral("torvanel"), 5, infoFor(kModel, "1.50"));
    QCOMPARE(w->manageUpdatePackContent(installed), 0);
    const QString folder = familyFolder(QStringLiteral("torvanel"));
    const QByteArray info = fileBytes(folder + QStringLiteral("/updateInfo.txt"));
    const QByteArray pack = fileBytes(folder + QStringLiteral("/torvanel_update_5_complete.zip"));
    QVERIFY(!info.isEmpty() && !pack.isEmpty());

    // The replacement function captures nothing, so the text it compares with is kept in a static.
    // It is set anew for each row.
    static QString s_failingFrom;
    s_failingFrom = failingFrom;
    const auto realRename = firmwarepack::renameFolder;
    // Refuses only the renames whose source contains the given text and really performs the
    // others, so the step that puts the old folder back can work.
    firmwarepack::renameFolder = [](const QString &from, const QString &to) {
        return !from.contains(s_failingFrom) && QDir().rename(from, to);
    };
    const int code = w->manageUpdatePackContent(
        writePack(work.path(), QStringLiteral("torvanel"), 6, infoFor(kModel, "1.60")));
    // Restored before the first check: a failing QCOMPARE returns at once and would leave the
    // replacement in place for the tests that follow. That is why the code is stored and compared
    // only afterwards.
    firmwarepack::renameFolder = realRename;

    QCOMPARE(code, -4);
    QCOMPARE(zipsOf(folder), QStringList{QStringLiteral("torvanel_update_5_complete.zip")});
    QCOMPARE(fileBytes(folder + QStringLiteral("/torvanel_update_5_complete.zip")), pack);
    QCOMPARE(fileBytes(folder + QStringLiteral("/updateInfo.txt")), info);
    QCOMPARE(cellText(w->ui->serviceFirmwareTableWidget, modelRow(w->ui->serviceFirmwareTableWidget, kModel), 1),
             QStringLiteral("1.50"));
    // Neither the staged nor the set-aside folder is left behind.
    QCOMPARE(entriesOf(dataLocation() + QStringLiteral("/updates")), QStringList{QStringLiteral("torvanel")});

    // The next pack goes in and leaves only itself.
    const QString newer = writePack(work.path(), QStringLiteral("torvanel"), 6, infoFor(kModel, "1.60"));
    // The same version is offered again. It goes in only if the failed attempt left nothing that
    // makes 6 count as installed.
    QCOMPARE(w->manageUpdatePackContent(newer), 0);
    QCOMPARE(zipsOf(folder), QStringList{QStringLiteral("torvanel_update_6_complete.zip")});
    QCOMPARE(entriesOf(folder),
             (QStringList{QStringLiteral("torvanel_update_6_complete.zip"), QStringLiteral("updateInfo.txt")}));
    QCOMPARE(entriesOf(dataLocation() + QStringLiteral("/updates")), QStringList{QStringLiteral("torvanel")});
}

// Installs 7, then offers 5 and 12. A pack that is not newer returns 0 like a success, so the
// folder and the table have to be checked to see that nothing changed.
void TestFirmwarePacks::newerPackReplacesOlderOnly()
{
    PromptRecorder prompts;
    WindowPtr w = makeWindow();
    const QString folder = familyFolder(QStringLiteral("torvanel"));
    QCOMPARE(w->manageUpdatePackContent(
                 writePack(work.path(), QStringLiteral("torvanel"), 7, infoFor(kModel, QStringLiteral("1.70")))),
             0);

    // Older and equal versions change nothing, and are not errors.
    QCOMPARE(w->manageUpdatePackContent(
                 writePack(work.path(), QStringLiteral("torvanel"), 5, infoFor(kModel, QStringLiteral("1.50")))),
             0);
    QCOMPARE(zipsOf(folder), QStringList{QStringLiteral("torvanel_update_7_complete.zip")});
    QTableWidget *table = w->ui->serviceFirmwareTableWidget;
    QCOMPARE(cellText(table, modelRow(table, kModel), 1), QStringLiteral("1.70"));

    // Compared as text, "12" would come before "7" and be refused, so this step holds only if
    // versions are compared as numbers.
    QCOMPARE(w->manageUpdatePackContent(
                 writePack(work.path(), QStringLiteral("torvanel"), 12, infoFor(kModel, QStringLiteral("2.00")))),
             0);
    QCOMPARE(zipsOf(folder), QStringList{QStringLiteral("torvanel_update_12_complete.zip")});
    // The new pack lists the same model, so its row is replaced and not added a second time.
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(cellText(table, 0, 1), QStringLiteral("2.00"));
    QCOMPARE(w->torvanelUpdatePack, folder + QStringLiteral("/torvanel_update_12_complete.zip"));
}

// Writes the info files by hand and parses them directly. The window is made before the files
// exist, so the rows can come only from these calls. The packs hold just the bytes "zip", since
// parsing needs the pack's name and not its content.
void TestFirmwarePacks::infoFileRows()
{
    PromptRecorder prompts;
    WindowPtr w = makeWindow();
    QTableWidget *table = w->ui->serviceFirmwareTableWidget;
    const QString folder = familyFolder(QStringLiteral("torvanel"));
    QVERIFY(writeFile(folder + QStringLiteral("/torvanel_update_3_complete.zip"), "zip"));
    QVERIFY(writeFile(folder + QStringLiteral("/updateInfo.txt"),
                      "firmware,front,9.99\n"            // before any model: no row takes it
                      "model,KRV,Torvanel 3\r\n"
                      "firmware,front,1.40\r\n"
                      "firmware,DSP,1.20\n"
                      "firmware,DSP, 1.21 \n"
                      "firmware,presets,1.10\n"
                      "firmware,main controller,1.05\n"
                      "firmware,fan,3.00\n"               // unknown part
                      "firmware,front\n"                   // too few fields
                      "model,  KRV ,  Torvanel   10 \n"
                      "firmware,front,2.00\n"
                      "notes,anything,at all\n"));
    w->parseUpdateInfoFile(folder);
    QCOMPARE(table->rowCount(), 2);
    const int t3 = modelRow(table, kModel);
    QVERIFY(t3 >= 0);
    QCOMPARE(cellText(table, t3, 1), QStringLiteral("1.40"));
    // Two DSP lines share one cell, with the later one in front: 1.20 is read first, then 1.21 is
    // trimmed and put before it.
    QCOMPARE(cellText(table, t3, 2), QStringLiteral("1.21 1.20"));
    QCOMPARE(cellText(table, t3, 3), QStringLiteral("1.10"));
    QCOMPARE(cellText(table, t3, 4), QStringLiteral("1.05"));
    QVERIFY(!(table->item(t3, 1)->flags() & Qt::ItemIsEditable));
    // The file has extra blanks around and inside this name; they are reduced to single ones, so
    // the row is found under the plain name.
    const int t10 = modelRow(table, QStringLiteral("KRV Torvanel 10"));
    QVERIFY(t10 >= 0);
    QCOMPARE(cellText(table, t10, 1), QStringLiteral("2.00"));

    // A second "model" line for a model replaces that model's row only.
    const QString other = familyFolder(QStringLiteral("marshane"));
    QVERIFY(writeFile(other + QStringLiteral("/marshane_update_1_complete.zip"), "zip"));
    QVERIFY(writeFile(other + QStringLiteral("/updateInfo.txt"), "model,KRV,Torvanel 3\nfirmware,front,1.60\n"));
    w->parseUpdateInfoFile(other);
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(cellText(table, modelRow(table, kModel), 1), QStringLiteral("1.60"));
    // The marshane file gives no DSP version for this model. The empty cell shows that the row was
    // started afresh and not merged with the old values.
    QCOMPARE(cellText(table, modelRow(table, kModel), 2), QString());
    QCOMPARE(cellText(table, modelRow(table, QStringLiteral("KRV Torvanel 10")), 1), QStringLiteral("2.00"));
    // Parsing a folder also records its pack as the current one of that family.
    QCOMPARE(w->marshaneUpdatePack, other + QStringLiteral("/marshane_update_1_complete.zip"));
}

// The files are in place before the window is made, as its start is what reads them. The torvanel
// folder holds packs 3 and 4, so it is not clear which one the info file describes, and the folder
// is passed over: no path is recorded and its model gets no row. The marshane folder has one pack
// and is read.
void TestFirmwarePacks::startupReadsFoldersWithOnePack()
{
    const QString torvanel = familyFolder(QStringLiteral("torvanel"));
    QVERIFY(writeFile(torvanel + QStringLiteral("/torvanel_update_3_complete.zip"), "zip"));
    QVERIFY(writeFile(torvanel + QStringLiteral("/torvanel_update_4_complete.zip"), "zip"));
    QVERIFY(writeFile(torvanel + QStringLiteral("/updateInfo.txt"), infoFor(kModel, QStringLiteral("1.40"))));
    const QString marshane = familyFolder(QStringLiteral("marshane"));
    QVERIFY(writeFile(marshane + QStringLiteral("/marshane_update_2_complete.zip"), "zip"));
    QVERIFY(writeFile(marshane + QStringLiteral("/updateInfo.txt"), "model,Marshane,\nfirmware,front,1.20\n"));

    PromptRecorder prompts;
    WindowPtr w = makeWindow();
    QVERIFY(w->torvanelUpdatePack.isEmpty());
    QCOMPARE(w->marshaneUpdatePack, marshane + QStringLiteral("/marshane_update_2_complete.zip"));
    QTableWidget *table = w->ui->serviceFirmwareTableWidget;
    QCOMPARE(table->rowCount(), 1);
    // The last field of the model line is empty, and the name must come out as "Marshane" without
    // a trailing blank.
    QCOMPARE(cellText(table, 0, 0), QStringLiteral("Marshane"));
    QCOMPARE(cellText(table, 0, 1), QStringLiteral("1.20"));
}

void TestFirmwarePacks::indexLinesToFetch()
{
    // The installed version is taken from the name of the pack in the family folder; no info file
    // is needed for that.
    QVERIFY(writeFile(familyFolder(QStringLiteral("torvanel")) + QStringLiteral("/torvanel_update_12_complete.zip"),
                      "zip"));
    const QString base = QStringLiteral("https://updates.example/packs/");
    // Packs 14 to 17 would all be newer than 12, so these lines are dropped for their address
    // alone: a scheme other than https, or a last path part that is "..", written plainly or
    // encoded.
    const QStringList lines{
        base + QStringLiteral("torvanel_update_12_complete.zip\r\n"), // same as installed
        base + QStringLiteral("torvanel_update_13_complete.zip\r\n"), // newer
        QStringLiteral("\r\n"),
        QStringLiteral("   \n"),
        base + QStringLiteral("torvanel_update_x_complete.zip\n"),     // no number: not newer
        QStringLiteral("http://updates.example/packs/torvanel_update_14_complete.zip\n"),
        QStringLiteral("file:///tmp/torvanel_update_15_complete.zip\n"),
        base + QStringLiteral("torvanel_update_16_complete.zip/..\n"),
        base + QStringLiteral("torvanel_update_17_complete.zip/%2e%2e\n"),
        base + QStringLiteral("firmwareUpdateIndex.txt\n"),
        base + QStringLiteral("notes.txt\n"),
        base + QStringLiteral("marshane_update_2_complete.zip"), // no folder yet, no line end
    };
    // Joined with nothing between them, because the lines carry their own ends: CRLF, LF, or none
    // on the last.
    QVERIFY(writeFile(dataLocation() + QStringLiteral("/firmwareUpdateIndex.txt"), lines.join(QString()).toLatin1()));

    PromptRecorder prompts;
    WindowPtr w = makeWindow();
    // The addresses come back without line ends and in the order of the index. The marshane pack
    // is included because a family with nothing installed accepts any valid version.
    QCOMPARE(w->newFirmwareAvailableOnline(),
             (QStringList{base + QStringLiteral("torvanel_update_13_complete.zip"),
                          base + QStringLiteral("marshane_update_2_complete.zip")}));

    // Without an index file the result is an empty list, not an error.
    QVERIFY(QFile::remove(dataLocation() + QStringLiteral("/firmwareUpdateIndex.txt")));
    QVERIFY(w->newFirmwareAvailableOnline().isEmpty());
}

void TestFirmwarePacks::wholeArchiveExtractionRefusesEscapes()
{
    PromptRecorder prompts;
    WindowPtr w = makeWindow();
    // Two levels below the work folder, so "../escape.txt" would end up in "out", still inside the
    // folder that init() clears.
    const QString target = work.filePath(QStringLiteral("out/inner"));
    const QString unsafe = work.filePath(QStringLiteral("unsafe.zip"));
    QVERIFY(writeZip(unsafe, {{QStringLiteral("a.txt"), "a"}, {QStringLiteral("../escape.txt"), "e"}}));
    w->decompressZipToDir(unsafe, target);
    QVERIFY(!QFileInfo::exists(work.filePath(QStringLiteral("out/escape.txt"))));
    // The harmless entry is listed before the escaping one, yet it must not be there either: one
    // bad name refuses the whole archive.
    QVERIFY(!QFileInfo::exists(target + QStringLiteral("/a.txt")));

    const QString safe = work.filePath(QStringLiteral("safe.zip"));
    QVERIFY(writeZip(safe, {{QStringLiteral("a.txt"), "a"}, {QStringLiteral("sub/b.txt"), "b"}}));
    // Uses the same target as the refused archive, so the refusal must not block later use. The
    // folder for "sub/b.txt" is created on the way.
    w->decompressZipToDir(safe, target);
    QCOMPARE(fileBytes(target + QStringLiteral("/sub/b.txt")), QByteArray("b"));
}

QTEST_MAIN(TestFirmwarePacks)
#include "tst_firmware_packs.moc"
