#include "link/firmwareversion.h"

#include <QtTest/QtTest>

using namespace firmwareversion;

// Each row gives the hundredths every named rule makes of one number: the
// rules differ in rounding, precision and bounds, and each use relies on its own.
class TestFirmwareVersion : public QObject
{
    Q_OBJECT

private slots:
    void rules_data();
    void rules();
    void texts_data();
    void texts();
};

void TestFirmwareVersion::rules_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<int>("libraryFile");
    QTest::addColumn<int>("statusRefresh");
    QTest::addColumn<int>("libraryDownload");
    QTest::addColumn<int>("remoteUpdate");
    QTest::addColumn<int>("firmwareCheck");
    QTest::addColumn<int>("deviceMonitor");
    QTest::addColumn<int>("soloCommand");

    // The check truncates the float: 1.29 gives 128 on both of its sides.
    QTest::newRow("1.29") << "1.29" << 129 << 129 << 129 << 129 << 128 << 129 << 129;
    QTest::newRow("1.40") << "1.40" << 140 << 140 << 140 << 140 << 139 << 140 << 140;
    QTest::newRow("1.33") << "1.33" << 133 << 133 << 133 << 133 << 133 << 133 << 133;
    QTest::newRow("zero") << "0" << 0 << 0 << 0 << 0 << 0 << 0 << 0;
    QTest::newRow("leading blank") << " 1.29" << 129 << 129 << 129 << 129 << 128 << 129 << 129;
    // Half in float or in double.
    QTest::newRow("1.005") << "1.005" << 100 << 100 << 101 << 101 << 100 << 100 << 100;
    // Negative: half added and cut toward zero, nearest rounds halves up,
    // the library download takes none.
    QTest::newRow("-1.5") << "-1.5" << -149 << -150 << 0 << -149 << -150 << -150 << -149;
    QTest::newRow("-1.234") << "-1.234" << -122 << -123 << 0 << -122 << -123 << -123 << -122;
    QTest::newRow("not a number") << "abc" << 0 << 0 << 0 << 0 << 0 << 0 << 0;
    QTest::newRow("empty") << "" << 0 << 0 << 0 << 0 << 0 << 0 << 0;
    QTest::newRow("inf") << "inf" << 0 << 0 << 0 << 0 << 0 << 0 << 1000000000;
    QTest::newRow("nan") << "nan" << 0 << 0 << 0 << 0 << 0 << 0 << 0;
    // Bounds: 1e6 for the refresh, the library download and the monitor, 1e7
    // for the rest, compared in the precision read. The solo rule clamps a
    // huge or infinite number instead of taking it as 0.
    QTest::newRow("1e6") << "1e6" << 100000000 << 100000000 << 100000000 << 100000000 << 100000000 << 100000000 << 100000000;
    QTest::newRow("just above 1e6") << "1000000.01" << 100000001 << 0 << 100000000 << 100000000 << 100000000 << 0 << 100000000;
    QTest::newRow("1e7") << "1e7" << 1000000000 << 0 << 0 << 1000000000 << 1000000000 << 0 << 1000000000;
    QTest::newRow("just above 1e7") << "10000000.5" << 0 << 0 << 0 << 1000000000 << 1000000000 << 0 << 1000000000;
    QTest::newRow("2e7") << "2e7" << 0 << 0 << 0 << 0 << 0 << 0 << 1000000000;
    QTest::newRow("float steps") << "123456.789" << 12345679 << 12345679 << 12345680 << 12345680 << 12345678 << 12345679 << 12345679;
    QTest::newRow("99999.995") << "99999.995" << 10000000 << 10000000 << 10000000 << 10000000 << 9999999 << 10000000 << 9999999;
    QTest::newRow("1.72") << "1.72" << 172 << 172 << 172 << 172 << 172 << 172 << 172;
    QTest::newRow("1.725") << "1.725" << 173 << 173 << 173 << 173 << 172 << 173 << 173;
    // The monitor rounds halves away from zero.
    QTest::newRow("-1.725") << "-1.725" << -172 << -172 << 0 << -172 << -172 << -173 << -172;
    QTest::newRow("-0.005") << "-0.005" << 0 << 0 << 0 << 0 << 0 << -1 << 0;
    // The solo command needs 129: the float just below 1.285 stays under it.
    QTest::newRow("1.285") << "1.285" << 129 << 129 << 129 << 129 << 128 << 129 << 128;
    QTest::newRow("1.2851") << "1.2851" << 129 << 129 << 129 << 129 << 128 << 129 << 129;
    // Beyond the float range the solo rule reads an infinity and clamps it.
    QTest::newRow("-inf") << "-inf" << 0 << 0 << 0 << 0 << 0 << 0 << -999999999;
    QTest::newRow("1e39") << "1e39" << 0 << 0 << 0 << 0 << 0 << 0 << 1000000000;
    QTest::newRow("-1e39") << "-1e39" << 0 << 0 << 0 << 0 << 0 << 0 << -999999999;
}

void TestFirmwareVersion::rules()
{
    QFETCH(QString, number);
    QFETCH(int, libraryFile);
    QFETCH(int, statusRefresh);
    QFETCH(int, libraryDownload);
    QFETCH(int, remoteUpdate);
    QFETCH(int, firmwareCheck);
    QFETCH(int, deviceMonitor);
    QFETCH(int, soloCommand);
    QCOMPARE(hundredths(number, kLibraryFile), libraryFile);
    QCOMPARE(hundredths(number, kStatusRefresh), statusRefresh);
    QCOMPARE(hundredths(number, kLibraryDownload), libraryDownload);
    QCOMPARE(hundredths(number, kRemoteUpdate), remoteUpdate);
    QCOMPARE(hundredths(number, kFirmwareCheck), firmwareCheck);
    QCOMPARE(hundredths(number, kDeviceMonitor), deviceMonitor);
    QCOMPARE(hundredths(number, kSoloCommand), soloCommand);
    // A version text carries the same number as its second piece.
    if (number.startsWith(QLatin1Char(' ')))
        return;
    const QString text = QStringLiteral("v ") + number;
    QCOMPARE(textHundredths(text, kLibraryFile), libraryFile);
    QCOMPARE(textHundredths(text, kFirmwareCheck), firmwareCheck);
    QCOMPARE(textHundredths(text, kDeviceMonitor), deviceMonitor);
    QCOMPARE(textHundredths(text, kSoloCommand), soloCommand);
}

void TestFirmwareVersion::texts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("number");
    QTest::addColumn<int>("statusRefresh");

    QTest::newRow("reported") << "v 1.31" << 1.31 << 131;
    QTest::newRow("default") << "v 0.0" << 0.0 << 0;
    QTest::newRow("extra words") << "v 1.32 beta" << 1.32 << 132;
    QTest::newRow("no blank") << "1.31" << 0.0 << 0;
    QTest::newRow("word only") << "v" << 0.0 << 0;
    QTest::newRow("empty") << "" << 0.0 << 0;
    // Pieces are cut at every single blank: two blanks leave an empty second piece.
    QTest::newRow("two blanks") << "v  1.31" << 0.0 << 0;
    QTest::newRow("not a number") << "v x" << 0.0 << 0;
    QTest::newRow("huge") << "v 1e300" << 1e300 << 0;
}

void TestFirmwareVersion::texts()
{
    QFETCH(QString, text);
    QFETCH(double, number);
    QFETCH(int, statusRefresh);
    QCOMPARE(textNumber(text, Precision::Double), number);
    QCOMPARE(textHundredths(text, kStatusRefresh), statusRefresh);
}

QTEST_GUILESS_MAIN(TestFirmwareVersion)
#include "tst_firmwareversion.moc"
