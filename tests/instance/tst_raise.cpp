// A later start brings the running window to the front at once: on a virtual
// screen, with another window over the program's, the stacking order is read
// right after the running instance has handled the hand-over. A raise that
// waits in the program's X connection until its next X traffic comes seconds
// later on an idle screen. Under a real window manager the window comes back
// covered, minimised, or from another workspace, and ends active on the one
// the user is on.

#include "support_instance.h"
#include "support_program.h"
#include "support/netns.h"
#include "support/windowmanager.h"

#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QSocketNotifier>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <sys/prctl.h>
#include <xcb/xcb.h>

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

// How long the window manager may take to carry out what it was asked: the
// fault is that it never does, so this bounds only a regression.
constexpr int kWindowManagerBoundMs = 20000;
// A window's desktop when it shows on all of them.
constexpr quint32 kAllDesktops = 0xFFFFFFFF;

// The screen as a pager sees it: what the window manager says of the
// desktops and windows, and the requests a pager or the user makes.
class Desktop : public ManagedDesktop
{
public:
    quint32 value(xcb_window_t window, const char *property, xcb_atom_t type) const
    {
        return values(window, property, type).value(0, kAllDesktops - 1);
    }
    int desktops() const { return int(value(root, "_NET_NUMBER_OF_DESKTOPS", XCB_ATOM_CARDINAL)); }
    quint32 current() const { return value(root, "_NET_CURRENT_DESKTOP", XCB_ATOM_CARDINAL); }
    quint32 desktopOf(xcb_window_t window) const { return value(window, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL); }
    bool onCurrentDesktop(xcb_window_t window) const
    {
        return desktopOf(window) == current() || desktopOf(window) == kAllDesktops;
    }
    bool onTop(xcb_window_t window) const { return !stacking().isEmpty() && stacking().last() == window; }
    bool hasState(xcb_window_t window, const char *state) const
    {
        return values(window, "_NET_WM_STATE", XCB_ATOM_ATOM).contains(atom(state));
    }
    // The managed window whose name starts so; none when there is none.
    xcb_window_t find(const QByteArray &title) const
    {
        for (quint32 window : values(root, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW)) {
            if (name(window).startsWith(title))
                return window;
        }
        return XCB_WINDOW_NONE;
    }

    void switchTo(quint32 desktop) { send(root, "_NET_CURRENT_DESKTOP", {desktop, XCB_CURRENT_TIME}); }
    void move(xcb_window_t window, quint32 desktop) { send(window, "_NET_WM_DESKTOP", {desktop, 2}); }
    // As the window's own minimise button does.
    void minimise(xcb_window_t window) { send(window, "WM_CHANGE_STATE", {kIconicState}); }

private:
    static constexpr quint32 kIconicState = 3;

    void send(xcb_window_t window, const char *type, std::initializer_list<quint32> data)
    {
        xcb_client_message_event_t event;
        std::memset(&event, 0, sizeof event);
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom(type);
        int i = 0;
        for (quint32 value : data)
            event.data.data32[i++] = value;
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&event));
        xcb_flush(c);
    }

};

// A window manager that does what a program asks, except to make a window
// active, as one whose focus-stealing prevention refuses: it maps and places
// windows, lists them and keeps their states.
class RefusingWindowManager : XConnection
{
public:
    // Empty when it manages the screen; else why not.
    QString start(const QString &display)
    {
        if (!connect(display))
            return QStringLiteral("cannot connect to ") + display;
        const quint32 mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        if (xcb_generic_error_t *error =
                xcb_request_check(c, xcb_change_window_attributes_checked(c, root, XCB_CW_EVENT_MASK, &mask))) {
            std::free(error);
            return QStringLiteral("another window manager runs on ") + display;
        }
        stateAtom = atom("_NET_WM_STATE");
        activeAtom = atom("_NET_ACTIVE_WINDOW");
        const xcb_window_t check = xcb_generate_id(c);
        xcb_create_window(c, 0, check, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0,
                          nullptr);
        // The keyboard stays with a window of its own, as with one the user
        // works in.
        const xcb_window_t focus = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, focus, root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(c, focus);
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, focus, XCB_CURRENT_TIME);
        const char name[] = "refusing";
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, check, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                            sizeof name - 1, name);
        for (xcb_window_t window : {root, check})
            setWindows(window, "_NET_SUPPORTING_WM_CHECK", {check});
        const QVector<quint32> supported = {atom("_NET_SUPPORTED"), atom("_NET_CLIENT_LIST"), stateAtom,
                                            atom("_NET_WM_STATE_DEMANDS_ATTENTION"), activeAtom};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, atom("_NET_SUPPORTED"), XCB_ATOM_ATOM, 32,
                            supported.size(), supported.constData());
        xcb_flush(c);
        // Requests are handled as they come, whatever the test waits for.
        notifier.reset(new QSocketNotifier(xcb_get_file_descriptor(c), QSocketNotifier::Read));
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [this] { handleRequests(); });
        return QString();
    }
    int activationsRefused() const { return refused; }

private:
    void setWindows(xcb_window_t window, const char *property, const QVector<quint32> &windows)
    {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(property), XCB_ATOM_WINDOW, 32, windows.size(),
                            windows.constData());
    }
    void handleRequests()
    {
        while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
            switch (event->response_type & 0x7f) {
            case XCB_MAP_REQUEST: {
                const xcb_window_t window = reinterpret_cast<xcb_map_request_event_t *>(event)->window;
                xcb_map_window(c, window);
                if (!managed.contains(window))
                    managed << window;
                setWindows(root, "_NET_CLIENT_LIST", managed);
                break;
            }
            case XCB_CONFIGURE_REQUEST: {
                const auto *request = reinterpret_cast<xcb_configure_request_event_t *>(event);
                const quint32 all[] = {quint32(request->x),      quint32(request->y),
                                       request->width,           request->height,
                                       request->border_width,    request->sibling,
                                       request->stack_mode};
                QVector<quint32> values;
                for (int bit = 0; bit < 7; ++bit) {
                    if (request->value_mask & (1 << bit))
                        values << all[bit];
                }
                xcb_configure_window(c, request->window, request->value_mask, values.constData());
                break;
            }
            case XCB_CLIENT_MESSAGE: {
                const auto *message = reinterpret_cast<xcb_client_message_event_t *>(event);
                if (message->type == activeAtom) {
                    ++refused;
                } else if (message->type == stateAtom) {
                    // Remove, add or toggle one or two states.
                    QVector<quint32> &states = windowStates[message->window];
                    for (int i : {1, 2}) {
                        const quint32 state = message->data.data32[i];
                        const bool has = states.contains(state);
                        const quint32 action = message->data.data32[0];
                        if (state == XCB_ATOM_NONE)
                            continue;
                        if (has && (action == 0 || action == 2))
                            states.removeAll(state);
                        else if (!has && (action == 1 || action == 2))
                            states << state;
                    }
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, message->window, stateAtom, XCB_ATOM_ATOM, 32,
                                        states.size(), states.constData());
                }
                break;
            }
            default:
                break;
            }
            std::free(event);
        }
        xcb_flush(c);
    }

    xcb_atom_t stateAtom = XCB_ATOM_NONE;
    xcb_atom_t activeAtom = XCB_ATOM_NONE;
    QVector<quint32> managed;
    QHash<xcb_window_t, QVector<quint32>> windowStates;
    int refused = 0;
    std::unique_ptr<QSocketNotifier> notifier;
};

} // namespace

class TestRaise : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void laterStartRaisesAtOnce_data();
    void laterStartRaisesAtOnce();
    void laterStartBringsForwardUnderWindowManager_data();
    void laterStartBringsForwardUnderWindowManager();
    void laterStartAsksForAttentionWhereRefused_data();
    void laterStartAsksForAttentionWhereRefused();

private:
    // The program's environment, its folders made under root, on a display.
    QString environment(const QString &root, const QString &display, bool glib, QProcessEnvironment *env) const;
    // The top-level windows' lines, the top one first.
    QStringList stack() const;
    int position(const QString &marker) const;

    QString xwininfo;
    QString xmessage;
    QString display;
    instancesupport::VirtualScreen screen;
    // A second screen with a window manager, when openbox is installed.
    QString openbox;
    ManagedScreen managedScreen;
    Desktop desktop;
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

    openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (openbox.isEmpty())
        return;
    // Four desktops whatever the machine's own settings say.
    const QString unmanaged = managedScreen.start("<desktops><number>4</number></desktops>\n", kWaitBoundMs);
    QVERIFY2(unmanaged.isEmpty(), qPrintable(unmanaged));
    QVERIFY(desktop.connect(managedScreen.name()));
    QVERIFY(QTest::qWaitFor([&] { return desktop.desktops() == 4; }, kWaitBoundMs));
}

QString TestRaise::environment(const QString &root, const QString &display, bool glib,
                               QProcessEnvironment *env) const
{
    const QString notMade = programsupport::sandboxEnvironment(root, env);
    if (!notMade.isEmpty())
        return notMade;
    env->insert("QT_QPA_PLATFORM", "xcb");
    env->insert("DISPLAY", display);
    if (glib)
        env->remove("QT_NO_GLIB");
    else
        env->insert("QT_NO_GLIB", "1");
    return QString();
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
    QProcessEnvironment env;
    const QString noEnvironment = environment(sandbox.path(), display, glib, &env);
    QVERIFY2(noEnvironment.isEmpty(), qPrintable(noEnvironment));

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

void TestRaise::laterStartBringsForwardUnderWindowManager_data()
{
    if (openbox.isEmpty())
        QSKIP("needs openbox, a real window manager (scripts/install-deps.sh installs it)");
    QTest::addColumn<QString>("place");
    QTest::addColumn<bool>("glib");
    // Where the window is when the later start comes: under another window;
    // minimised; on a desktop the user has left for another; sent to another
    // desktop while the user stays.
    for (const char *place : {"covered", "minimised", "user on another desktop", "moved to another desktop"}) {
        QTest::addRow("%s, glib event loop", place) << QString::fromLatin1(place) << true;
        QTest::addRow("%s, toolkit event loop", place) << QString::fromLatin1(place) << false;
    }
}

void TestRaise::laterStartBringsForwardUnderWindowManager()
{
    QFETCH(QString, place);
    QFETCH(bool, glib);
    QVERIFY(managedScreen.running());
    QTemporaryDir sandbox;
    QVERIFY(sandbox.isValid());
    QProcessEnvironment env;
    const QString noEnvironment = environment(sandbox.path(), managedScreen.name(), glib, &env);
    QVERIFY2(noEnvironment.isEmpty(), qPrintable(noEnvironment));
    desktop.switchTo(0);
    QVERIFY(QTest::qWaitFor([&] { return desktop.current() == 0; }, kWaitBoundMs));

    Program first(env);
    QVERIFY2(first.waitFor("varnolith: window shown"), first.errors.constData());
    xcb_window_t window = XCB_WINDOW_NONE;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     window = desktop.find("Varnolith by Dorvik Audio");
                     return (window != XCB_WINDOW_NONE && desktop.mapped(window)
                             && desktop.hasState(window, "_NET_WM_STATE_MAXIMIZED_VERT"))
                         || first.process.state() == QProcess::NotRunning;
                 },
                 kWaitBoundMs),
             first.errors.constData());
    QCOMPARE(first.process.state(), QProcess::Running);

    if (place == QLatin1String("minimised")) {
        desktop.minimise(window);
        QVERIFY(QTest::qWaitFor(
            [&] { return desktop.hasState(window, "_NET_WM_STATE_HIDDEN") && !desktop.mapped(window); },
            kWaitBoundMs));
    } else if (place == QLatin1String("user on another desktop")) {
        desktop.switchTo(2);
        QVERIFY(QTest::qWaitFor([&] { return desktop.current() == 2 && !desktop.mapped(window); }, kWaitBoundMs));
    } else if (place == QLatin1String("moved to another desktop")) {
        desktop.move(window, 1);
        QVERIFY(QTest::qWaitFor([&] { return desktop.desktopOf(window) == 1 && !desktop.mapped(window); },
                                kWaitBoundMs));
    }
    // Another window on the user's desktop, active and on top, as one the
    // operator opened since.
    const QString coverTitle = QStringLiteral("cover of %1").arg(QLatin1String(QTest::currentDataTag()));
    ChildProcess cover;
    cover.setProcessEnvironment(env);
    cover.start(xmessage, {"-display", managedScreen.name(), "-title", coverTitle, "covering the program"});
    QVERIFY2(cover.waitForStarted(kWaitBoundMs), qPrintable(cover.errorString()));
    xcb_window_t coverWindow = XCB_WINDOW_NONE;
    QVERIFY(QTest::qWaitFor(
        [&] {
            coverWindow = desktop.find(coverTitle.toUtf8());
            return (coverWindow != XCB_WINDOW_NONE && desktop.active() == coverWindow && desktop.onTop(coverWindow))
                || cover.state() == QProcess::NotRunning;
        },
        kWaitBoundMs));
    QCOMPARE(cover.state(), QProcess::Running);
    QVERIFY(desktop.above(coverWindow, window));

    Program later(env);
    QVERIFY2(later.process.waitForFinished(kWaitBoundMs), later.errors.constData());
    QCOMPARE(later.process.exitCode(), 0);
    QVERIFY2(first.waitFor("varnolith: window brought forward"), first.errors.constData());
    // The user stays where they are, or is taken to the window as the
    // desktop's own window list would: either way the window is before them.
    const auto where = [&] {
        return QStringLiteral("window 0x%1 on desktop %2, the user on %3, %4, %5, active 0x%6")
            .arg(window, 0, 16)
            .arg(desktop.desktopOf(window))
            .arg(desktop.current())
            .arg(QLatin1String(desktop.mapped(window) ? "mapped" : "unmapped"))
            .arg(QLatin1String(desktop.onTop(window) ? "on top" : "not on top"))
            .arg(desktop.active(), 0, 16);
    };
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     return desktop.onCurrentDesktop(window) && desktop.mapped(window) && desktop.onTop(window)
                         && desktop.active() == window;
                 },
                 kWindowManagerBoundMs),
             qPrintable(where()));
    QVERIFY(!desktop.hasState(window, "_NET_WM_STATE_HIDDEN"));
    QVERIFY(desktop.hasState(window, "_NET_WM_STATE_MAXIMIZED_VERT"));
    QVERIFY(desktop.hasState(window, "_NET_WM_STATE_MAXIMIZED_HORZ"));
    // It got what it asked for: it does not ask for attention as well.
    QVERIFY(!desktop.hasState(window, "_NET_WM_STATE_DEMANDS_ATTENTION"));
    QCOMPARE(first.process.state(), QProcess::Running);
}

void TestRaise::laterStartAsksForAttentionWhereRefused_data()
{
    QTest::addColumn<bool>("glib");
    QTest::newRow("glib event loop") << true;
    QTest::newRow("toolkit event loop") << false;
}

void TestRaise::laterStartAsksForAttentionWhereRefused()
{
    QFETCH(bool, glib);
    instancesupport::VirtualScreen refusingScreen;
    const QString noScreen = refusingScreen.start(kWaitBoundMs);
    QVERIFY2(noScreen.isEmpty(), qPrintable(noScreen));
    RefusingWindowManager manager;
    const QString notManaged = manager.start(refusingScreen.name());
    QVERIFY2(notManaged.isEmpty(), qPrintable(notManaged));
    Desktop screenNow;
    QVERIFY(screenNow.connect(refusingScreen.name()));
    QTemporaryDir sandbox;
    QVERIFY(sandbox.isValid());
    QProcessEnvironment env;
    const QString noEnvironment = environment(sandbox.path(), refusingScreen.name(), glib, &env);
    QVERIFY2(noEnvironment.isEmpty(), qPrintable(noEnvironment));

    Program first(env);
    QVERIFY2(first.waitFor("varnolith: window shown"), first.errors.constData());
    xcb_window_t window = XCB_WINDOW_NONE;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     window = screenNow.find("Varnolith by Dorvik Audio");
                     return (window != XCB_WINDOW_NONE && screenNow.mapped(window))
                         || first.process.state() == QProcess::NotRunning;
                 },
                 kWaitBoundMs),
             first.errors.constData());
    QCOMPARE(first.process.state(), QProcess::Running);
    QVERIFY(!screenNow.hasState(window, "_NET_WM_STATE_DEMANDS_ATTENTION"));
    const int refusedBefore = manager.activationsRefused();

    Program later(env);
    QVERIFY2(later.process.waitForFinished(kWaitBoundMs), later.errors.constData());
    QCOMPARE(later.process.exitCode(), 0);
    QVERIFY2(first.waitFor("varnolith: window brought forward"), first.errors.constData());
    QVERIFY(QTest::qWaitFor([&] { return manager.activationsRefused() > refusedBefore; }, kWaitBoundMs));
    QVERIFY2(QTest::qWaitFor([&] { return screenNow.hasState(window, "_NET_WM_STATE_DEMANDS_ATTENTION"); },
                             kWindowManagerBoundMs),
             "the window did not ask for attention");
    QCOMPARE(first.process.state(), QProcess::Running);
}

QTEST_MAIN(TestRaise)
#include "tst_raise.moc"
