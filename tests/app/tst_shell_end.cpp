// Once its end is asked, the program ends at once. At start-up it looks up
// the firmware server's name in the toolkit's threads; with no name server
// answering, that lookup runs on for minutes, and neither the window nor the
// process may wait for it. The real program on a virtual screen, with a name
// server of the test's own (in a resolv.conf only the program's mount
// namespace sees) that swallows every query or answers at once.

#include "instance/support_instance.h"
#include "instance/support_program.h"

#include "support/netns.h"
#include "support/xconnection.h"

#include <QtCore/QHash>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkDatagram>
#include <QtNetwork/QUdpSocket>
#include <QtTest/QtTest>

#include <csignal>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <memory>


using programsupport::Program;

namespace {

constexpr int kWaitBoundMs = programsupport::kWaitMs;
// The most attempts glibc's resolver makes (each waiting up to its longest,
// 30 s): a query never answered fails only after the last one.
constexpr int kResolverAttempts = 5;
const char kNameServer[] = "127.0.0.53";
const QByteArray kMainTitle = "Varnolith by Dorvik Audio";
const QByteArray kBoxTitle = "Varnolith";

// The keys typed, by their symbols.
constexpr xcb_keysym_t kAlt = 0xffe9;
constexpr xcb_keysym_t kDown = 0xff54;
constexpr xcb_keysym_t kUp = 0xff52;
constexpr xcb_keysym_t kReturn = 0xff0d;
constexpr xcb_keysym_t kLetterY = 0x79;

// A name server at port 53 that swallows every query, or answers each at
// once that no such name exists.
class NameServer
{
public:
    // Empty when it listens; else why not.
    QString listen()
    {
        if (!socket.bind(QHostAddress(QString::fromLatin1(kNameServer)), 53))
            return socket.errorString();
        QObject::connect(&socket, &QUdpSocket::readyRead, [this] { take(); });
        return QString();
    }
    bool answering = false; ///< "no such name" to every query, else none
    int queries() const { return received; }
    // How often the query sent most often came: the resolver sends the same
    // query again at each attempt.
    int mostAttempts() const
    {
        int most = 0;
        for (int times : seen)
            most = qMax(most, times);
        return most;
    }

private:
    void take()
    {
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram query = socket.receiveDatagram();
            ++received;
            ++seen[query.data()];
            if (!answering || query.data().size() < 12)
                continue;
            // The query itself, made a response: "no such name".
            QByteArray response = query.data();
            response[2] = char((response[2] | 0x80) & ~0x02);
            response[3] = char(0x80 | 3);
            socket.writeDatagram(response, query.senderAddress(), quint16(query.senderPort()));
        }
    }

    QUdpSocket socket;
    int received = 0;
    QHash<QByteArray, int> seen;
};

// The virtual screen as the test reads it and types on it. With no window
// manager, the program's windows are the root window's children.
class Screen : public XConnection
{
public:
    // The shown windows of a process whose title starts so, or is so.
    QVector<xcb_window_t> windowsOf(qint64 pid, const QByteArray &title, bool whole = false) const
    {
        QVector<xcb_window_t> found;
        xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
        if (!tree)
            return found;
        const xcb_window_t *children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            xcb_get_window_attributes_reply_t *attributes =
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
            const bool shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(attributes);
            if (!shown || pidOf(children[i]) != pid)
                continue;
            const QByteArray named = titleOf(children[i]);
            if (whole ? named == title : named.startsWith(title))
                found << children[i];
        }
        std::free(tree);
        return found;
    }

    // Each key pressed and let go, in this order, as the user types them.
    void type(xcb_window_t window, std::initializer_list<xcb_keysym_t> keys) const
    {
        for (const xcb_keysym_t key : keys) {
            for (const uint8_t kind : {uint8_t(XCB_KEY_PRESS), uint8_t(XCB_KEY_RELEASE)}) {
                xcb_key_press_event_t event = {};
                event.response_type = kind;
                event.detail = keycode(key);
                event.root = root;
                event.event = window;
                event.same_screen = 1;
                xcb_send_event(c, 0, window,
                               kind == XCB_KEY_PRESS ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_KEY_RELEASE,
                               reinterpret_cast<const char *>(&event));
            }
        }
        xcb_flush(c);
    }

private:
    QByteArray titleOf(xcb_window_t window) const
    {
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
        QByteArray title;
        if (reply && reply->format == 8)
            title = QByteArray(static_cast<const char *>(xcb_get_property_value(reply)),
                               xcb_get_property_value_length(reply));
        std::free(reply);
        return title;
    }
    qint64 pidOf(xcb_window_t window) const
    {
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1), nullptr);
        qint64 pid = -1;
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply) == 4)
            pid = *static_cast<const quint32 *>(xcb_get_property_value(reply));
        std::free(reply);
        return pid;
    }
    xcb_keycode_t keycode(xcb_keysym_t key) const
    {
        const xcb_setup_t *setup = xcb_get_setup(c);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t *map = xcb_get_keyboard_mapping_reply(
            c, xcb_get_keyboard_mapping(c, setup->min_keycode, uint8_t(count)), nullptr);
        xcb_keycode_t found = 0;
        if (map) {
            const xcb_keysym_t *symbols = xcb_get_keyboard_mapping_keysyms(map);
            for (int i = 0; i < count * map->keysyms_per_keycode && !found; ++i) {
                if (symbols[i] == key)
                    found = xcb_keycode_t(setup->min_keycode + i / map->keysyms_per_keycode);
            }
        }
        std::free(map);
        return found;
    }
};

enum class End {
    Terminate, ///< a TERM, as the desktop or the demo script sends
    Interrupt, ///< Ctrl+C in its terminal
    SystemExit, ///< System > Exit, and Yes to "Are you sure you want to leave?"
};

} // namespace

Q_DECLARE_METATYPE(End)

class TestShellEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Each test's own name server and sandbox.
    void init();
    void cleanup();
    void endsAtOnce_data();
    void endsAtOnce();
    void endDuringSplash();

private:
    std::unique_ptr<Program> start() const;
    // Empty once the program's lookup asked the name server; else why the
    // test cannot go on.
    QString lookupUnasked(const Program &program) const;

    QTemporaryDir files;
    QStringList launcher;
    instancesupport::VirtualScreen virtualScreen;
    Screen screen;
    std::unique_ptr<NameServer> nameServer;
    std::unique_ptr<QTemporaryDir> sandbox;
    QProcessEnvironment env;
};

void TestShellEnd::initTestCase()
{
    REQUIRE_PRIVATE_NETNS();
    QVERIFY2(QFileInfo(programsupport::programPath()).isExecutable(), qPrintable(programsupport::programPath()));
    QVERIFY(files.isValid());

    // The resolver of the program's own mount namespace asks the test's
    // name server only, and waits for it as long as it ever does.
    QFile resolv(files.filePath(QStringLiteral("resolv.conf")));
    QVERIFY(resolv.open(QIODevice::WriteOnly));
    resolv.write(QByteArray("nameserver ") + kNameServer + "\noptions timeout:30 attempts:"
                 + QByteArray::number(kResolverAttempts) + "\n");
    resolv.close();
    // Host names from the hosts file and that name server alone (no cache
    // or resolver service of the machine's); the rest as the machine has it.
    QFile machine(QStringLiteral("/etc/nsswitch.conf"));
    if (!machine.open(QIODevice::ReadOnly))
        QSKIP("no /etc/nsswitch.conf to mount a test's own over");
    QByteArray nsswitch;
    for (const QByteArray &line : machine.readAll().split('\n')) {
        if (!line.trimmed().startsWith("hosts:"))
            nsswitch += line + '\n';
    }
    nsswitch += "hosts: files dns\n";
    QFile own(files.filePath(QStringLiteral("nsswitch.conf")));
    QVERIFY(own.open(QIODevice::WriteOnly));
    own.write(nsswitch);
    own.close();
    launcher = QStringList{"unshare",
                           "--mount",
                           "--propagation",
                           "private",
                           "sh",
                           "-c",
                           "mount --bind \"$0\" /etc/resolv.conf && mount --bind \"$1\" /etc/nsswitch.conf && shift "
                           "&& exec \"$@\"",
                           resolv.fileName(),
                           own.fileName()};
    QProcess probe;
    probe.setProcessChannelMode(QProcess::MergedChannels);
    probe.start(launcher.constFirst(), launcher.mid(1) << QStringLiteral("true"));
    if (!probe.waitForFinished(kWaitBoundMs) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        QSKIP(qPrintable(QStringLiteral("cannot give the program a resolv.conf of its own: %1")
                             .arg(QString::fromLocal8Bit(probe.readAll()).trimmed())));

    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        QSKIP("needs Xvfb (scripts/install-deps.sh installs it)");
    const QString noScreen = virtualScreen.start(kWaitBoundMs);
    QVERIFY2(noScreen.isEmpty(), qPrintable(noScreen));
    QVERIFY(screen.connect(virtualScreen.name()));
}

void TestShellEnd::init()
{
    nameServer = std::make_unique<NameServer>();
    const QString notListening = nameServer->listen();
    if (!notListening.isEmpty())
        QSKIP(qPrintable(QStringLiteral("cannot listen at %1 port 53: %2").arg(kNameServer, notListening)));
    sandbox = std::make_unique<QTemporaryDir>();
    QVERIFY(sandbox->isValid());
    QCOMPARE(programsupport::sandboxEnvironment(sandbox->path(), &env), QString());
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", virtualScreen.name());
    // The firmware index from the maker's server, as on a first start, with
    // nothing between the program and the name server.
    env.remove("VARNOLITH_FIRMWARE_INDEX_URL");
    for (const char *name : {"RES_OPTIONS", "LOCALDOMAIN", "HOSTALIASES", "http_proxy", "https_proxy", "all_proxy",
                             "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
        env.remove(QString::fromLatin1(name));
}

void TestShellEnd::cleanup()
{
    sandbox.reset();
    nameServer.reset();
}

std::unique_ptr<Program> TestShellEnd::start() const
{
    programsupport::Start how;
    how.launcher = launcher;
    return std::make_unique<Program>(env, QStringList(), how);
}

QString TestShellEnd::lookupUnasked(const Program &program) const
{
    if (nameServer->queries() > 0)
        return QString();
    return QStringLiteral("the program's lookup did not reach the name server of its resolv.conf: %1")
        .arg(QString::fromLocal8Bit(program.errors));
}

void TestShellEnd::endsAtOnce_data()
{
    QTest::addColumn<End>("end");
    QTest::addColumn<bool>("answered"); ///< the name server answers the lookup at once

    QTest::newRow("TERM") << End::Terminate << false;
    QTest::newRow("INT (Ctrl+C)") << End::Interrupt << false;
    QTest::newRow("System > Exit") << End::SystemExit << false;
    QTest::newRow("TERM, lookup answered") << End::Terminate << true;
}

void TestShellEnd::endsAtOnce()
{
    QFETCH(End, end);
    QFETCH(bool, answered);

    nameServer->answering = answered;

    const std::unique_ptr<Program> first = start();
    QVERIFY2(first->waitFor("varnolith: window shown"), first->errors.constData());
    const qint64 pid = first->process.processId();
    const auto downloadFailed = [](const Program &program) {
        return !program.lines().filter(QRegularExpression(QStringLiteral("^firmware download failed: "))).isEmpty();
    };
    // The lookup has asked (and, when answered, ended).
    QVERIFY(QTest::qWaitFor(
        [&] { return (nameServer->queries() > 0 && (!answered || downloadFailed(*first))) || first->ended(); },
        kWaitBoundMs));
    const QString unasked = lookupUnasked(*first);
    if (!unasked.isEmpty())
        QSKIP(qPrintable(unasked));
    QVERIFY2(!first->ended(), first->errors.constData());
    QVERIFY(QTest::qWaitFor([&] { return !screen.windowsOf(pid, kMainTitle).isEmpty(); }, kWaitBoundMs));

    switch (end) {
    case End::Terminate:
        QCOMPARE(::kill(pid_t(pid), SIGTERM), 0);
        break;
    case End::Interrupt:
        QCOMPARE(::kill(pid_t(pid), SIGINT), 0);
        break;
    case End::SystemExit: {
        // Alt alone puts the menu bar under the keyboard: down opens System,
        // up from its top comes round to Exit.
        screen.type(screen.windowsOf(pid, kMainTitle).constFirst(), {kAlt, kDown, kUp, kReturn});
        QVector<xcb_window_t> box;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         box = screen.windowsOf(pid, kBoxTitle, true);
                         return !box.isEmpty() || first->ended();
                     },
                     kWaitBoundMs),
                 "no question before leaving");
        QVERIFY2(!first->ended(), first->errors.constData());
        screen.type(box.constFirst(), {kLetterY});
        // Its end begun: a knock before it would bring its window forward.
        QVERIFY2(first->waitFor("varnolith: ending"), first->errors.constData());
        break;
    }
    }
    // A start right after the end was asked waits for the ending instance
    // and becomes the instance once that let go of its lock. When its window
    // is up, the ended instance's is gone.
    const std::unique_ptr<Program> later = start();
    QVERIFY2(later->waitFor("varnolith: window shown"), later->errors.constData());
    QVERIFY2(later->saw("varnolith: first instance"), later->errors.constData());
    const qint64 laterPid = later->process.processId();
    QVERIFY(QTest::qWaitFor([&] { return !screen.windowsOf(laterPid, kMainTitle).isEmpty(); }, kWaitBoundMs));
    QVERIFY2(screen.windowsOf(pid, QByteArray()).isEmpty(), "the ended instance's window is still on screen");

    QVERIFY2(first->waitUntilEnded(), first->errors.constData());
    QCOMPARE(first->process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(first->process.exitCode(), 0);
    // It did not wait for the lookup: the resolver had not even made its
    // last attempt when the process was gone.
    if (!answered)
        QVERIFY2(nameServer->mostAttempts() < kResolverAttempts, qPrintable(QString::number(nameServer->mostAttempts())));
    // Only a lookup that may still run ends the process before the toolkit's
    // own end.
    QVERIFY2(first->saw("varnolith: ended without waiting for a name lookup") == !answered, first->errors.constData());
    QVERIFY2(later->endCleanly(), later->errors.constData());
}

void TestShellEnd::endDuringSplash()
{
    // A TERM while the splash is up ends the start there: the main window
    // never comes, and the lookup the splash's passes began is not waited for.
    env.insert("VARNOLITH_SPLASH_PASSES", QString::number(std::numeric_limits<int>::max()));
    const std::unique_ptr<Program> program = start();
    const qint64 pid = program->process.processId();
    QVERIFY(QTest::qWaitFor([&] { return !screen.windowsOf(pid, QByteArray()).isEmpty() || program->ended(); },
                            kWaitBoundMs));
    QVERIFY(QTest::qWaitFor([&] { return nameServer->queries() > 0 || program->ended(); }, kWaitBoundMs));
    const QString unasked = lookupUnasked(*program);
    if (!unasked.isEmpty())
        QSKIP(qPrintable(unasked));
    QVERIFY2(!program->ended(), program->errors.constData());
    QCOMPARE(::kill(pid_t(pid), SIGTERM), 0);
    QVERIFY2(program->waitUntilEnded(), program->errors.constData());
    QCOMPARE(program->process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->process.exitCode(), 0);
    QVERIFY2(!program->saw("varnolith: window shown"), program->errors.constData());
    QVERIFY2(nameServer->mostAttempts() < kResolverAttempts, qPrintable(QString::number(nameServer->mostAttempts())));
}

QTEST_GUILESS_MAIN(TestShellEnd)
#include "tst_shell_end.moc"
