// The command line: which arguments are options of the toolkit's, which
// are unknown, and which toolkit option misses its value.

#include "instance/startoptions.h"

#include <QtCore/QCoreApplication>
#include <QtTest/QtTest>

class TestStartOptions : public QObject
{
    Q_OBJECT
private slots:
    void unknownOption_data();
    void unknownOption();
};

void TestStartOptions::unknownOption_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("unknown");
    QTest::addColumn<bool>("missingValue");

    QTest::newRow("none") << QStringList{"varnolith"} << QString() << false;
    QTest::newRow("file") << QStringList{"varnolith", "show.stm"} << QString() << false;
    QTest::newRow("unknown") << QStringList{"varnolith", "--bogus"} << "--bogus" << false;
    QTest::newRow("lone dash") << QStringList{"varnolith", "-"} << "-" << false;
    QTest::newRow("two dashes") << QStringList{"varnolith", "--"} << "--" << false;
    QTest::newRow("first of two") << QStringList{"varnolith", "-x", "-y"} << "-x" << false;
    QTest::newRow("toolkit options") << QStringList{"varnolith", "-platform", "offscreen", "-style", "fusion",
                                                    "-reverse", "show.stm"}
                                     << QString() << false;
    QTest::newRow("toolkit options, two dashes")
        << QStringList{"varnolith", "--platform", "offscreen", "--display", ":1", "--nograb"} << QString() << false;
    QTest::newRow("X11 options") << QStringList{"varnolith", "-display", ":0", "-geometry", "800x600", "-name", "a",
                                                "-title", "b", "-icon", "c", "-visual", "33", "-dograb"}
                                 << QString() << false;
    QTest::newRow("window options") << QStringList{"varnolith", "-qwindowgeometry", "1x1", "-qwindowtitle", "t",
                                                   "-qwindowicon", "i", "-platformtheme", "gtk3",
                                                   "-platformpluginpath", "/p", "-plugin", "x", "-session", "s"}
                                    << QString() << false;
    QTest::newRow("widget options") << QStringList{"varnolith", "-stylesheet", "a.qss", "-widgetcount", "-testability",
                                                   "-qdevel", "-qdebug", "-qmljsdebugger", "port:1"}
                                    << QString() << false;
    QTest::newRow("with equals") << QStringList{"varnolith", "-style=fusion", "--stylesheet=a.qss", "-qmljsdebugger=p"}
                                 << QString() << false;
    QTest::newRow("value that looks like an option") << QStringList{"varnolith", "-qwindowtitle", "-x"} << QString()
                                                     << false;
    QTest::newRow("value missing") << QStringList{"varnolith", "show.stm", "-style"} << "-style" << true;
    QTest::newRow("equals where the toolkit takes none") << QStringList{"varnolith", "-platform=offscreen"}
                                                         << "-platform=offscreen" << false;
    QTest::newRow("flag with a value") << QStringList{"varnolith", "-reverse=1"} << "-reverse=1" << false;
    QTest::newRow("three dashes") << QStringList{"varnolith", "---platform", "offscreen"} << "---platform" << false;
    QTest::newRow("prefix of an option") << QStringList{"varnolith", "-plat", "offscreen"} << "-plat" << false;
}

void TestStartOptions::unknownOption()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, unknown);
    QFETCH(bool, missingValue);
    bool missing = !missingValue;
    QCOMPARE(StartOptions::unknownOption(arguments, &missing), unknown);
    QCOMPARE(missing, missingValue);
}

QTEST_GUILESS_MAIN(TestStartOptions)
#include "tst_startoptions.moc"
