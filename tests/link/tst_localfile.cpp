// Which names from an amplifier, a server or a file may become a local file:
// only those that stay in their folder and that the file system writes back
// unchanged, so two names never land on one file.

#include "link/localfile.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

class TestLocalFile : public QObject
{
    Q_OBJECT

private slots:
    void plainFileNames_data();
    void plainFileNames();
};

void TestLocalFile::plainFileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("plain");

    const auto with = [](uint point) { return QString::fromUcs4(&point, 1) + QStringLiteral("x.pst"); };
    const auto unit = [](ushort u) { return QString(QChar(u)) + QStringLiteral("x.pst"); };
    QTest::newRow("preset") << QStringLiteral("SIM-2W LF.pst") << true;
    QTest::newRow("Latin-1 letter") << QStringLiteral("B\u00e4ss.pst") << true;
    QTest::newRow("surrogate pair") << with(0x1F50A) << true;
    QTest::newRow("first high surrogate alone") << unit(0xD800) << false;
    QTest::newRow("last high surrogate alone") << unit(0xDBFF) << false;
    QTest::newRow("low surrogate alone") << unit(0xDC00) << false;
    QTest::newRow("surrogates swapped") << QString(QChar(0xDC00)) + QChar(0xD800) << false;
    QTest::newRow("high surrogate at the end") << QStringLiteral("x.pst") + QChar(0xD83D) << false;
    QTest::newRow("U+FFFE") << unit(0xFFFE) << false;
    QTest::newRow("U+FFFF") << unit(0xFFFF) << false;
    QTest::newRow("U+FDD0") << unit(0xFDD0) << false;
    QTest::newRow("U+FDEF") << unit(0xFDEF) << false;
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
        QTemporaryDir dir;
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{name});
    }
}

QTEST_MAIN(TestLocalFile)
#include "tst_localfile.moc"
