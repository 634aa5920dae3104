// Which names from an amplifier, a server or a file may become a local file:
// only those that stay in their folder and that the file system writes back
// unchanged, so two names never land on one file. Which paths are opened for
// reading: only regular files, never waiting on a named pipe.

#include "link/localfile.h"
#include "link/preset.h"
#include "support/fifowatch.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

// Both tests are driven by tables. The name test also writes each accepted name to disk, and the
// opening test tries several kinds of path against mayOpen, openRegularFile and readPresetFile.
class TestLocalFile : public QObject
{
    Q_OBJECT

private slots:
    void plainFileNames_data();
    void plainFileNames();
    void onlyRegularFilesOpen_data();
    void onlyRegularFilesOpen();
};

void TestLocalFile::plainFileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("plain");

    // Takes a whole code point, so one above U+FFFF becomes a proper surrogate pair: 0x1F50A turns
    // into D83D DD0A.
    const auto with = [](uint point) { return QString::fromUcs4(&point, 1) + QStringLiteral("x.pst"); };
    // Puts in one raw UTF-16 unit, which allows a surrogate without its partner.
    const auto unit = [](ushort u) { return QString(QChar(u)) + QStringLiteral("x.pst"); };
    QTest::newRow("preset") << QStringLiteral("SIM-2W LF.pst") << true;
    QTest::newRow("Latin-1 letter") << QStringLiteral("B\u00e4ss.pst") << true;
    QTest::newRow("surrogate pair") << with(0x1F50A) << true;
    QTest::newRow("first high surrogate alone") << unit(0xD800) << false;
    QTest::newRow("last high surrogate alone") << unit(0xDBFF) << false;
    QTest::newRow("low surrogate alone") << unit(0xDC00) << false;
    QTest::newRow("surrogates swapped") << QString(QChar(0xDC00)) + QChar(0xD800) << false;
    // Nothing follows the high surrogate, so the check must not count on a next unit.
    QTest::newRow("high surrogate at the end") << QStringLiteral("x.pst") + QChar(0xD83D) << false;
    QTest::newRow("U+FFFE") << unit(0xFFFE) << false;
    QTest::newRow("U+FFFF") << unit(0xFFFF) << false;
    // U+FDD0 and U+FDEF are the two ends of a block of noncharacters.
    QTest::newRow("U+FDD0") << unit(0xFDD0) << false;
    QTest::newRow("U+FDEF") << unit(0xFDEF) << false;
    // A well-formed pair, yet a noncharacter: it is found only by joining both halves to a code
    // point.
    QTest::newRow("U+1FFFE") << with(0x1FFFE) << false;
    QTest::newRow("U+10FFFF") << with(0x10FFFF) << false;
}

void TestLocalFile::plainFileNames()
{
    QFETCH(QString, name);
    QFETCH(bool, plain);
    QCOMPARE(localfile::isPlainFileName(name), plain);
    // Whatever is taken is written and listed back under the same name.
    if (plain) {
        // A new folder for each name, so the listing must hold exactly this one entry, spelled as
        // it was written.
        QTemporaryDir dir;
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{name});
    }
}

void TestLocalFile::onlyRegularFilesOpen_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<bool>("mayOpen");
    QTest::newRow("regular file") << "file" << true << true;
    QTest::newRow("link to a regular file") << "link" << true << true;
    // The one row where the columns differ: a missing path is not ruled out by its kind, but
    // opening it still fails.
    QTest::newRow("missing") << "missing" << false << true;
    QTest::newRow("named pipe") << "pipe" << false << false;
    QTest::newRow("link to a named pipe") << "link to pipe" << false << false;
    QTest::newRow("folder") << "folder" << false << false;
    QTest::newRow("device") << "device" << false << false;
}

void TestLocalFile::onlyRegularFilesOpen()
{
    QFETCH(QString, kind);
    QFETCH(bool, opens);
    QFETCH(bool, mayOpen);
    QTemporaryDir dir;
    // Declared after dir and therefore destroyed before the temporary folder is removed.
    std::unique_ptr<FifoWatch> pipe;
    const QByteArray content = "preset bytes";
    const QString path = pathOfKind(dir.path(), QStringLiteral("EMPTY.epst"), kind, content, pipe);
    QVERIFY(!path.isEmpty());

    QCOMPARE(localfile::mayOpen(path), mayOpen);
    QFile file;
    // A marker text, to show that a successful open leaves the error alone.
    QString error = QStringLiteral("unchanged");
    QCOMPARE(localfile::openRegularFile(file, path, &error), opens);
    if (opens) {
        QCOMPARE(error, QStringLiteral("unchanged"));
        QCOMPARE(file.size(), qint64(content.size()));
        QCOMPARE(file.readAll(), content);
        file.close();
    } else if (!mayOpen) {
        // A refusal by kind names the file without its folder, whereas a missing file gets the
        // system's own error text.
        QCOMPARE(error, QFileInfo(path).fileName() + QStringLiteral(" is not a regular file and cannot be opened."));
    } else {
        QCOMPARE(error, QStringLiteral("No such file or directory"));
    }
    QVERIFY(!file.isOpen() || opens);

    // The preset reader takes the same way: nothing but a regular file.
    Preset preset;
    preset.name = QStringLiteral("kept");
    // Expected to fail for the regular file too, as the 12 bytes of "preset bytes" are no preset.
    // A failed read must leave the caller's preset as it was.
    QVERIFY(!localfile::readPresetFile(path, &preset));
    QCOMPARE(preset.name, QStringLiteral("kept"));
    // Comes last so that it covers all three calls above. Opening a pipe for reading normally
    // blocks until a writer appears.
    if (pipe)
        QVERIFY2(!pipe->openedForReading(), "the pipe was opened");
}

QTEST_MAIN(TestLocalFile)
#include "tst_localfile.moc"
