// The refusals of a start that cannot go on: each says what frees it, and
// its box keeps every path and command whole, so that a command can be read
// and typed as it stands.

#include "instance/startrefusal.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QScopeGuard>
#include <QtCore/QTextBoundaryFinder>
#include <QtTest/QtTest>

#include <csignal>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

class TestStartRefusal : public QObject
{
    Q_OBJECT
private slots:
    void boxKeepsPiecesWhole_data();
    void boxKeepsPiecesWhole();
    void commandsReadAsTheShellTakesThem_data();
    void commandsReadAsTheShellTakesThem();
    void stoppedHolderNamedWithItsRemedy();
};

void TestStartRefusal::boxKeepsPiecesWhole_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("whole");
    QTest::addColumn<QStringList>("commands"); ///< what the line must hold for the user to do
    const QString lock = QStringLiteral("/tmp/a b-c/qipc_systemsem_DorvikAudioVarnolith4f1a0c2b9e");
    const QString segment = QStringLiteral("/tmp/a b-c/qipc_sharedmemory_DorvikAudioVarnolith4f1a0c2b9e");
    const QString runtime = QStringLiteral("/run/user/1000/Dorvik AudioVarnolith-1000-0123456789ab");
    const QString abstract = QStringLiteral("@Dorvik AudioVarnolith-1000-0123456789ab");
    const QString folder = QStringLiteral("/tmp/runtime-some-user");

    const auto row = [](const char *name, const StartRefusal::Text &text, const QStringList &commands) {
        QTest::newRow(name) << text.line << text.whole << commands;
    };
    StartRefusal::HeldObject semaphore{lock, true, key_t(0x51012345), QStringLiteral("user bob (1001)")};
    StartRefusal::HeldObject segmentHeld{segment, false, key_t(0x51012346), QStringLiteral("user bob (1001)")};
    row("one lock held", StartRefusal::heldByOthers({semaphore}), {"ipcrm -S 0x51012345"});
    row("both held", StartRefusal::heldByOthers({semaphore, segmentHeld}), {"ipcrm -S 0x51012345 -M 0x51012346"});
    row("closed runtime folder",
        StartRefusal::closedRuntimeFolder(folder + QStringLiteral("/Dorvik AudioVarnolith-1000-0123456789ab"),
                                          QStringLiteral("Permission denied"), {abstract}, true),
        {"chmod 700 /tmp/runtime-some-user"});
    row("missing temp folder", StartRefusal::missingTempFolder(QStringLiteral("/home/a b/tmp")),
        {"mkdir -p '/home/a b/tmp'", "unset TMPDIR"});
    row("temp folder a file", StartRefusal::tempNotAFolder(QStringLiteral("/home/a/tmp")), {"unset TMPDIR"});
    row("temp folder closed",
        StartRefusal::cannotMakeLock(lock, QStringLiteral("/tmp/a b-c"), QStringLiteral("Permission denied"), true),
        {"TMPDIR"});
    row("another user's link", StartRefusal::foreignKeyFile(lock, QStringLiteral("a link"), QString()),
        {"rm '" + lock + "'"});
    row("lock stays locked", StartRefusal::lockStaysLocked(lock, key_t(0x51012345)), {"ipcrm -S 0x51012345"});
    // No key file, no key: no ipcrm that names nothing.
    row("lock stays locked, no key file", StartRefusal::lockStaysLocked(lock, key_t(-1)),
        {"cannot be seen here", "end the start of the program that holds it"});
    row("a stopped holder that does not listen",
        StartRefusal::stoppedStart(segment, 4242, QStringLiteral("varnolith")),
        {"process 4242 (varnolith)", "kill -CONT 4242", "kill -9 4242"});
    row("a stopped holder not called as the program", StartRefusal::stoppedStart(segment, -1, QString()),
        {"is held by a stopped process", "let that process go on or end it"});
    row("a busy instance after the long wait", StartRefusal::busyInstance(runtime, 4242, 60, true),
        {"within 60 s", "it runs", "kill 4242"});
    row("an instance whose state cannot be seen", StartRefusal::busyInstance(runtime, 4242, 60, false),
        {"within 60 s", "cannot be seen here", "kill -CONT 4242", "kill 4242"});
    row("no answer, holder not seen", StartRefusal::notAnsweringUnseen(segment, {runtime, abstract}, 60),
        {"within 60 s", "cannot be seen here"});
    row("this user's temp folder open to all", StartRefusal::openOwnTempFolder(QStringLiteral("/home/a b/tmp"), 0777),
        {"chmod 700 '/home/a b/tmp'", "unset TMPDIR"});
    // A stopped start takes a plain kill only once it goes on; another
    // user's process is not this user's to end.
    row("lock stays locked by a stopped start",
        StartRefusal::lockStaysLockedBy(lock, 4242, QStringLiteral("varnolith"), QString(), true),
        {"kill -CONT 4242", "kill -9 4242"});
    row("lock stays locked by another user's process",
        StartRefusal::lockStaysLockedBy(lock, 4242, QStringLiteral("python3"), QStringLiteral("user bob (1001)"),
                                        false),
        {"user bob (1001)", "export TMPDIR=~/tmp"});
    row("another user's temp folder",
        StartRefusal::foreignTempFolder(QStringLiteral("/home/a b/tmp"), QStringLiteral("user bob (1001)"), 01777),
        {"user bob (1001)", "export TMPDIR=~/tmp", "unset TMPDIR"});
    row("no answer", StartRefusal::notAnswering({runtime, abstract}), {"close it and start again"});
    row("another user's listener", StartRefusal::foreignListener({abstract}, QStringLiteral("user bob (1001)")),
        {"user bob (1001)", "XDG_RUNTIME_DIR naming a folder of this user's own with mode 0700"});
    row("no runtime folder",
        StartRefusal::noRuntimeFolder(QStringLiteral("/home/a b/run"), QStringLiteral("it has mode 0755"), folder,
                                      QStringLiteral("it belongs to user bob (1001)")),
        {"/home/a b/run", "set XDG_RUNTIME_DIR to a folder of this user's own with mode 0700"});
    row("unknown user", StartRefusal::unknownUser(QStringLiteral("user id 7 stands for no user")),
        {"scripts/netns.sh"});
}

void TestStartRefusal::boxKeepsPiecesWhole()
{
    // The box says what the line says, as a sentence; its lines may break
    // between words but never inside a path or a command.
    QFETCH(QString, line);
    QFETCH(QStringList, whole);
    QFETCH(QStringList, commands);
    for (const QString &command : commands)
        QVERIFY2(line.contains(command), qPrintable(line));
    const QString text = StartRefusal::boxText(line, whole);
    QString read;
    QVector<int> at; ///< where each character read is in the text
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i) == QChar(0x2060)) // word joiner
            continue;
        read += text.at(i) == QChar(QChar::Nbsp) ? QChar(QLatin1Char(' ')) : text.at(i);
        at << i;
    }
    QCOMPARE(read, line.left(1).toUpper() + line.mid(1) + QLatin1Char('.'));
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
    for (const QString &piece : whole) {
        const int from = read.indexOf(piece);
        QVERIFY2(from >= 0, qPrintable(piece));
        breaks.setPosition(at.at(from));
        const int next = breaks.toNextBoundary();
        QVERIFY2(next > at.at(from + piece.size() - 1),
                 qPrintable(QStringLiteral("breaks at %1 in %2").arg(next - at.at(from)).arg(piece)));
    }
    int outside = 0;
    for (breaks.toStart(); breaks.toNextBoundary() >= 0;)
        ++outside;
    QVERIFY(outside > 10);
}

void TestStartRefusal::commandsReadAsTheShellTakesThem_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("typed");
    QTest::newRow("plain") << "/tmp/runtime-bob" << "/tmp/runtime-bob";
    QTest::newRow("blank") << "/home/a b/tmp" << "'/home/a b/tmp'";
    QTest::newRow("quote") << "/tmp/it's" << "'/tmp/it'\\''s'";
    QTest::newRow("dollar") << "/tmp/$HOME" << "'/tmp/$HOME'";
}

void TestStartRefusal::commandsReadAsTheShellTakesThem()
{
    QFETCH(QString, word);
    QFETCH(QString, typed);
    QCOMPARE(StartRefusal::shellWord(word), typed);
}

void TestStartRefusal::stoppedHolderNamedWithItsRemedy()
{
    // A plain kill does not end a stopped process until it goes on: the
    // refusal looks at the holder's state and says what does.
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::raise(SIGSTOP);
        ::_exit(0);
    }
    const auto reap = qScopeGuard([child] {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    });
    int status = 0;
    QCOMPARE(::waitpid(child, &status, WUNTRACED), child);
    QVERIFY(WIFSTOPPED(status));
    const QString file = QStringLiteral("/tmp/qipc_sharedmemory_x");
    const QString stopped = StartRefusal::lockStaysLockedBy(file, child, QStringLiteral("varnolith")).line;
    QVERIFY2(stopped.contains(QStringLiteral("let it go on (kill -CONT %1) or end it (kill -9 %1)").arg(child)),
             qPrintable(stopped));
    QCOMPARE(::kill(child, SIGCONT), 0);
    QTRY_VERIFY(!StartRefusal::lockStaysLockedBy(file, child, QString()).line.contains(QLatin1String("-CONT")));
    QVERIFY(StartRefusal::lockStaysLockedBy(file, child, QString()).line.contains(QStringLiteral("(kill %1)").arg(child)));
}

QTEST_GUILESS_MAIN(TestStartRefusal)
#include "tst_startrefusal.moc"
