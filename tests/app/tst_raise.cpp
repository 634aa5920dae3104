// A later start brings the running window to the front at once: on a virtual
// screen, with another window over the program's, the stacking order is read
// right after the running instance has handled the hand-over. A raise that
// waits in the program's X connection until its next X traffic comes seconds
// later on an idle screen.

#include "support_instance.h"
#include "support_program.h"
#include "support/netns.h"

#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <csignal>
#include <memory>

#include <sys/prctl.h>

namespace {

// How long a start, a window or a trace may take under a loaded sanitizer
// build: a regression fails within it instead of hanging until the test's
// own timeout.
constexpr int kWaitBoundMs = 90000;
// How long the window may take to come up once the hand-over is handled: the
// raise then needs no more than a round of X requests, where the fault took
// four seconds and more.
constexpr int kRaiseBoundMs = 2000;
// The program's main window, as xwininfo lists it.
const QString kMainTitle = QStringLiteral("\"Varnolith by Dorvik Audio");

using programsupport::ChildProcess;
using programsupport::Program;
using programsupport::programPath;

} // namespace

class TestRaise : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void laterStartRaisesAtOnce_data();
    void laterStartRaisesAtOnce();

private:
    // The top-level windows' lines, the top one first.
    QStringList stack() const;
    int position(const QString &marker) const;

    QString xwininfo;
    QString xmessage;
    QString display;
    instancesupport::VirtualScreen screen;
};

void TestRaise::initTestCase()
{
    REQUIRE_PRIVATE_NETNS();
    QVERIFY2(QFileInfo(programPath()).isExecutable(), qPrintable(programPath()));
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    xwininfo = QStandardPaths::findExecutable(QStringLiteral("xwininfo"));
    xmessage = QStandardPaths::findExecutable(QStringLiteral("xmessage"));
    if (xvfb.isEmpty() || xwininfo.isEmpty() || xmessage.isEmpty())
        QSKIP("needs Xvfb, xwininfo and xmessage (scripts/install-deps.sh installs them)");
    const QString noScreen = screen.start(kWaitBoundMs);
    QVERIFY2(noScreen.isEmpty(), qPrintable(noScreen));
    display = screen.name();
}

QStringList TestRaise::stack() const
{
    QProcess list;
    list.start(xwininfo, {"-display", display, "-root", "-children"});
    list.waitForFinished(kWaitBoundMs);
    // Children follow the count line, topmost first.
    const QStringList lines = QString::fromLocal8Bit(list.readAllStandardOutput()).split(QLatin1Char('\n'));
    QStringList windows;
    bool children = false;
    for (const QString &line : lines) {
        if (children && !line.trimmed().isEmpty())
            windows << line.trimmed();
        children = children || line.trimmed().endsWith(QLatin1String("children:"))
            || line.trimmed().endsWith(QLatin1String("child:"));
    }
    return windows;
}

// Where the first window whose line holds the marker stands, 0 on top; -1
// when there is none.
int TestRaise::position(const QString &marker) const
{
    const QStringList windows = stack();
    for (int i = 0; i < windows.size(); ++i) {
        if (windows.at(i).contains(marker))
            return i;
    }
    return -1;
}

void TestRaise::laterStartRaisesAtOnce_data()
{
    QTest::addColumn<bool>("glib");
    // The toolkit's default event loop, and its own (QT_NO_GLIB).
    QTest::newRow("glib event loop") << true;
    QTest::newRow("toolkit event loop") << false;
}

void TestRaise::laterStartRaisesAtOnce()
{
    QFETCH(bool, glib);
    QTemporaryDir sandbox;
    QVERIFY(sandbox.isValid());
    const QString root = sandbox.path();
    for (const char *dir : {"tmp", "config", "data", "cache", "run"})
        QVERIFY(QDir(root).mkpath(QLatin1String(dir)));
    QFile::setPermissions(root + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", root);
    env.insert("TMPDIR", root + "/tmp");
    env.insert("XDG_CONFIG_HOME", root + "/config");
    env.insert("XDG_DATA_HOME", root + "/data");
    env.insert("XDG_CACHE_HOME", root + "/cache");
    env.insert("XDG_RUNTIME_DIR", root + "/run");
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", display);
    env.insert("VARNOLITH_TRACE_INSTANCE", "1");
    env.insert("VARNOLITH_SPLASH_PASSES", "1000");
    env.insert("VARNOLITH_FIRMWARE_INDEX_URL", QString()); // no download at all
    if (glib)
        env.remove("QT_NO_GLIB");
    else
        env.insert("QT_NO_GLIB", "1");

    Program first(env);
    QVERIFY2(first.waitFor("varnolith: window shown"), first.errors.constData());
    QVERIFY2(QTest::qWaitFor([&] { return position(kMainTitle) >= 0; }, kWaitBoundMs), first.errors.constData());

    // Another window over it, as a window the operator opened since.
    // Named for this row, so that an earlier row's cover still on its way
    // out is never taken for it.
    const QString coverTitle = QStringLiteral("cover of %1").arg(QLatin1String(QTest::currentDataTag()));
    const QString coverLine = QLatin1Char('"') + coverTitle + QLatin1Char('"');
    ChildProcess cover;
    cover.setProcessEnvironment(env);
    cover.start(xmessage, {"-display", display, "-geometry", "+40+40", "-title", coverTitle, "covering the program"});
    // Its start is reported through the event loop, which the wait below
    // need not run before its window is already listed.
    QVERIFY2(cover.waitForStarted(kWaitBoundMs), qPrintable(cover.errorString()));
    QVERIFY(QTest::qWaitFor(
        [&] {
            const int over = position(coverLine);
            return (over >= 0 && over < position(kMainTitle)) || cover.state() == QProcess::NotRunning;
        },
        kWaitBoundMs));
    QCOMPARE(cover.state(), QProcess::Running);

    Program later(env);
    QVERIFY2(later.process.waitForFinished(kWaitBoundMs), later.errors.constData());
    QCOMPARE(later.process.exitCode(), 0);
    QVERIFY2(first.waitFor("varnolith: showUp"), first.errors.constData());
    // Its requests were sent before it said so: the screen, asked after
    // that, has them whatever the load.
    QVERIFY2(first.waitFor("varnolith: window brought forward"), first.errors.constData());
    QTRY_VERIFY2_WITH_TIMEOUT(position(kMainTitle) < position(coverLine),
                              qPrintable(stack().join(QLatin1Char('\n'))), kRaiseBoundMs);
    QCOMPARE(first.process.state(), QProcess::Running);
}

QTEST_MAIN(TestRaise)
#include "tst_raise.moc"
