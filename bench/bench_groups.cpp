// bench_groups: the group subsystem at a large show, as the operator meets
// it. N simulated amplifiers run in a separate varnolith-ampsim process
// whose frame log is read, with the time of each line, by a thread of this
// process; the real main window takes them into the project (its memory
// then is the main window's alone), makes one top group with G groups below
// it and drops the channel rows into those groups through the group tree's
// own drop (64 rows a drop, a pause between drops as the next drag takes),
// shows the Group Controllers tab with every tile live, steps the top group
// and one group by a press of their gain-up button, stores the project and
// opens it twice again into the running window with the Group Controllers
// tab shown. Each action is timed until the event loop is idle again (see
// LoopWatch). Prints the measures in detail, then the operator's table
// (measure | goal | value) that scripts/bench.sh joins over several sizes.
//
// Run on a real X server (xvfb-run, no window manager) as well as
// offscreen, inside the private network namespace: scripts/bench.sh does.
// The number of amplifiers comes from --amps or GROUP_AMPS (default 16).

#include "app/mainwindow.h"
#include "bench/benchsupport.h"
#include "bench/windowbench.h"
#include "devices/dndtablewidget.h"
#include "groups/dndqtreewidget.h"
#include "groups/dndtreewidgetitem.h"
#include "groups/groupcontroller.h"
#include "link/channelkey.h"
#include "link/client.h"
#include "link/controlleritem.h"
#include "link/prompt.h"
#include "tests/support/mainwindowrig.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QMimeData>
#include <QtCore/QTemporaryDir>
#include <QtGui/QDragEnterEvent>
#include <QtWidgets/QAbstractButton>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QProgressDialog>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMdiArea>
#include <QtWidgets/QMdiSubWindow>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <map>
#include <set>
#include <string>
#include <thread>

extern char **environ;

using namespace bench;

namespace {

constexpr int kCheckMs = 20;
constexpr int kRowsPerDrop = 64;
constexpr int kGroupControllersTab = 4;
// Commands the amplifier gets for a gain step.
constexpr int kCmdGain = 18;
constexpr int kCmdGainUp = 58;
constexpr int kCmdGainDown = 59;
// The last command of the push that gives an amplifier the project's values.
constexpr int kCmdStartupMode = 67;

// Goals at 254 amplifiers.
constexpr double kGoalDropMs = 150; ///< a drop, and each loop turn in the second after it
constexpr double kGoalTilesCore = 0.3;
constexpr double kGoalLateP99Ms = 20;
constexpr double kGoalTilesRssMb = 350;
constexpr double kGoalTopStepMs = 150;
constexpr double kGoalGroupStepMs = 60;
constexpr double kGoalStoreMs = 250;
constexpr double kGoalShowTabMs = 200;
constexpr double kGoalCanWorkS = 3;
constexpr double kGoalPushDoneS = 5;
constexpr double kGoalWindowRssMb = 200;
// Quiet time that shows the loop idle after an action.
constexpr double kQuietMs = 500;

double nowMs()
{
    using namespace std::chrono;
    return double(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count()) / 1000.0;
}

std::string loadAverage()
{
    QFile load(QStringLiteral("/proc/loadavg"));
    return load.open(QIODevice::ReadOnly) ? load.readAll().split(' ').mid(0, 3).join(' ').toStdString() : "?";
}

double maxOf(const std::vector<double> &values)
{
    return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}

bool isGainCode(int code)
{
    return code == kCmdGain || code == kCmdGainUp || code == kCmdGainDown;
}

// One gain or push-end frame an amplifier logged, with the time this process read it.
struct Frame
{
    double atMs;
    int amp; ///< last address number
    int code;
    int channel; ///< a push-end frame's mode
};

// The simulated amplifiers with their frame log: a thread reads the log
// line by line as the simulator writes it (it flushes every line), so the
// times do not wait for this process's busy event loop.
class LoggedSim
{
public:
    ~LoggedSim() { stop(); }

    bool start(const QString &path, int n)
    {
        // --verbose: the frame log this reads is the simulator's command log.
        QList<QByteArray> args {path.toLocal8Bit(), "--verbose", "--meter-ms", "100", "--status-ms", "1000"};
        for (int i = 0; i < n; ++i)
            args << "--address" << ampAddress(i).toLatin1();
        std::vector<char *> argv;
        for (QByteArray &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            pid = 0;
            return false;
        }
        fd = fds[0];
        readerThread = std::thread([this] { readLoop(); });
        if (waitFor(20000, [&] { return listening.load() >= n; }))
            return true;
        std::fprintf(stderr, "bench_groups: the simulated amplifiers did not start (%d of %d listening)\n",
                     listening.load(), n);
        stop();
        return false;
    }

    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = 0;
        }
        if (readerThread.joinable())
            readerThread.join();
        if (fd >= 0)
            close(fd);
        fd = -1;
    }

    // Frames of the code (or gain frames, for 0) logged at or after the time.
    std::vector<Frame> framesSince(double fromMs, int code = 0)
    {
        std::lock_guard<std::mutex> lock(framesMutex);
        std::vector<Frame> out;
        for (const Frame &f : frames) {
            if (f.atMs >= fromMs && (code ? f.code == code : isGainCode(f.code)))
                out.push_back(f);
        }
        return out;
    }

private:
    void readLoop()
    {
        QByteArray pending;
        char buf[65536];
        for (;;) {
            const ssize_t got = read(fd, buf, sizeof buf);
            if (got <= 0)
                return;
            const double at = nowMs();
            pending.append(buf, int(got));
            int start = 0;
            for (int nl = pending.indexOf('\n'); nl >= 0; nl = pending.indexOf('\n', start)) {
                line(pending.mid(start, nl - start), at);
                start = nl + 1;
            }
            pending.remove(0, start);
        }
    }

    // "[127.0.0.5] <- 18 Gain (2, -3)"
    void line(const QByteArray &text, double at)
    {
        if (text.contains("listening")) {
            ++listening;
            return;
        }
        const int arrow = text.indexOf("] <- ");
        if (arrow < 0)
            return;
        const QList<QByteArray> words = text.mid(arrow + 5).split(' ');
        const int code = words.value(0).toInt();
        if (!isGainCode(code) && code != kCmdStartupMode)
            return;
        const int open = text.indexOf('(', arrow);
        const int comma = text.indexOf(',', open);
        const int close = text.indexOf(')', open);
        const int end = comma > 0 ? comma : close;
        if (open < 0 || end < 0)
            return;
        const int channel = text.mid(open + 1, end - open - 1).trimmed().toInt();
        const int amp = text.mid(1, arrow - 1).split('.').value(3).toInt();
        std::lock_guard<std::mutex> lock(framesMutex);
        frames.push_back({at, amp, code, channel});
    }

    pid_t pid = 0;
    int fd = -1;
    std::thread readerThread;
    std::atomic<int> listening {0};
    std::mutex framesMutex;
    std::vector<Frame> frames;
};

// Enter, move and drop of the payload on the tree over the target, as a
// drag from the channel list ends; true when the drop was taken.
bool dropOnto(dndQTreeWidget *tree, QTreeWidgetItem *target, const QByteArray &payload)
{
    QMimeData mime;
    mime.setData(controlleritem::kMimeType, payload);
    tree->scrollToItem(target);
    const QPoint pos = tree->visualItemRect(target).center();
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    QDragEnterEvent enter(pos, actions, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree->viewport(), &enter);
    if (!enter.isAccepted())
        return false;
    QDragMoveEvent move(pos, actions, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree->viewport(), &move);
    if (!move.isAccepted())
        return false;
    QDropEvent drop(pos, actions, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree->viewport(), &drop);
    return drop.isAccepted();
}

// A group made as the add-group button makes it, under parent.
dndTreeWidgetItem *addGroup(MainWindow &w, const QString &name, dndTreeWidgetItem *parent)
{
    w.groupTree->clearSelection();
    w.groupTree->setCurrentItem(parent);
    if (parent)
        parent->setSelected(true);
    w.groupTree->addGroup(name);
    if (parent)
        return static_cast<dndTreeWidgetItem *>(parent->child(parent->childCount() - 1));
    return static_cast<dndTreeWidgetItem *>(w.groupTree->topLevelItem(w.groupTree->topLevelItemCount() - 1));
}

void collectKeys(QTreeWidgetItem *item, std::set<std::pair<int, int>> *members)
{
    auto *d = static_cast<dndTreeWidgetItem *>(item);
    if (!d->isGroup())
        members->insert({int(deviceIdOfKey(quint32(d->channelKey()))), int(channelOfKey(quint32(d->channelKey())))});
    for (int i = 0; i < item->childCount(); ++i)
        collectKeys(item->child(i), members);
}

struct StepResult
{
    double callMs = 0;
    double cpuAfter = 0; ///< main-thread CPU seconds in the 3 s after
    int members = 0;
    int reached = 0;
    int extraFrames = 0; ///< frames beyond one per member
    int strayFrames = 0; ///< frames at non-members
    double p50Ms = 0, lastMs = 0;
};

// A press of the group's gain-up button; frames observed for 3 s.
StepResult step(LoggedSim &sim, dndTreeWidgetItem *group)
{
    StepResult r;
    std::set<std::pair<int, int>> members;
    collectKeys(group, &members);
    r.members = int(members.size());
    auto *up = group->getGroupController()->findChild<QAbstractButton *>(QStringLiteral("gainUpButton"));
    runFor(500);
    // Only the step is counted under valgrind --tool=callgrind --instr-atstart=no.
    CALLGRIND_START_INSTRUMENTATION;
    const double cpu = threadCpuSeconds();
    const double pressed = nowMs();
    if (up) {
        emit up->pressed();
        emit up->released();
    }
    r.callMs = nowMs() - pressed;
    runFor(3000);
    r.cpuAfter = threadCpuSeconds() - cpu;
    CALLGRIND_STOP_INSTRUMENTATION;
    std::map<std::pair<int, int>, int> count;
    std::vector<double> firsts;
    for (const Frame &f : sim.framesSince(pressed)) {
        const std::pair<int, int> key {f.amp, f.channel};
        if (!members.count(key)) {
            ++r.strayFrames;
            continue;
        }
        if (count[key]++ == 0)
            firsts.push_back(f.atMs - pressed);
        else
            ++r.extraFrames;
    }
    r.reached = int(firsts.size());
    r.p50Ms = percentile(firsts, 0.5);
    r.lastMs = firsts.empty() ? 0 : *std::max_element(firsts.begin(), firsts.end());
    return r;
}

// Watches the project's clients: drops and synchronisations.
struct ClientWatch
{
    void watch(const QList<client *> &list)
    {
        for (client *c : list)
            watchOne(c);
    }
    void watchOne(client *c)
    {
        if (!c || clients.contains(c))
            return;
        clients << c;
        {
            QObject::connect(c, &client::onlineStatusChange, c, [this, c](bool on) {
                if (!on && wasOnline.value(c))
                    ++drops;
                if (on)
                    wasOnline[c] = true;
            });
            QObject::connect(c, &client::syncFromAmpDone, c, [this, c] { synced.insert(c); });
        }
    }
    bool allReady() const
    {
        if (synced.size() < clients.size())
            return false;
        for (client *c : clients) {
            if (!c->isOnline())
                return false;
        }
        return true;
    }
    int online() const
    {
        int n = 0;
        for (client *c : clients)
            n += c->isOnline() ? 1 : 0;
        return n;
    }
    QList<client *> clients;
    QHash<client *, bool> wasOnline;
    QSet<client *> synced;
    int drops = 0;
};

void printStepRow(const char *what, const StepResult &s, double goal)
{
    std::printf("| step of %s (%d members) | call %.1f ms, main thread %.2f s CPU in 3 s; %d of %d members "
                "reached, first frames p50 %.0f ms, last %.0f ms after the press; %d extra frames, %d at "
                "non-members | all within %.0f ms, one each, none elsewhere |\n",
                what, s.members, s.callMs, s.cpuAfter, s.reached, s.members, s.p50Ms, s.lastMs, s.extraFrames,
                s.strayFrames, goal);
}

// How long the event loop's turns take right after a press of the group's
// gain-up button: a frame due after the debounce waits for the turn it falls in.
void stepTurns(dndTreeWidgetItem *group)
{
    auto *up = group->getGroupController()->findChild<QAbstractButton *>(QStringLiteral("gainUpButton"));
    runFor(500);
    if (up)
        emit up->pressed();
    const double start = nowMs();
    QString longTurns;
    while (nowMs() - start < 300) {
        const double t = nowMs();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (nowMs() - t >= 10)
            longTurns += QStringLiteral(" %1 ms at %2;").arg(nowMs() - t, 0, 'f', 0).arg(t - start, 0, 'f', 0);
    }
    std::printf("| turns of 10 ms or more in the 300 ms after a press of %s |%s |  |\n", qPrintable(group->text(0)),
                qPrintable(longTurns));
    runFor(2000);
}

// --steps-only: more steps of each, no store or recall (iterating on the steps).
void stepsOnly(LoggedSim &sim, dndTreeWidgetItem *top, dndTreeWidgetItem *group, int amps, int members)
{
    std::printf("amps %d, %d members; steps only; load average %s\n", amps, members, loadAverage().c_str());
    // What the main thread spends in 3 s without a step (the tiles live).
    runFor(500);
    const double idleCpu = threadCpuSeconds();
    runFor(3000);
    std::printf("| no step | main thread %.2f s CPU in 3 s |  |\n", threadCpuSeconds() - idleCpu);
    for (int i = 0; i < 3; ++i)
        printStepRow("the top group", step(sim, top), kGoalTopStepMs);
    for (int i = 0; i < 3; ++i)
        printStepRow("one group", step(sim, group), kGoalGroupStepMs);
    stepTurns(top);
    stepTurns(group);
    std::fflush(stdout);
}

const char *mark(bool met)
{
    return met ? "met" : "NOT met";
}

// Seconds, or "never" for a time that did not come.
std::string secondsText(double s)
{
    char text[32];
    if (s < 0)
        return "never";
    std::snprintf(text, sizeof text, "%.1f s", s);
    return text;
}

// The window as the operator has it: at the screen's corner (there is no
// window manager to place it), of the given size, shown.
windowrig::WindowPtr<windowrig::DeferredDeletes::Leave> openWindow(const QSize &size)
{
    windowrig::WindowPtr<windowrig::DeferredDeletes::Leave> w(new MainWindow);
    w->setGeometry(QRect(QPoint(0, 0), size));
    w->show();
    return w;
}

// A click on a tab: how long the click took with one pass of events, and
// how long until the loop was idle after it.
struct Shown
{
    double switchMs = 0;
    double idleMs = -1;
};

Shown showTab(QTabWidget *tabs, int index)
{
    LoopWatch loop;
    const double at = loop.nowMs();
    clickTab(tabs, index);
    QCoreApplication::processEvents();
    Shown s;
    s.switchMs = loop.nowMs() - at;
    s.idleMs = loop.waitIdle(at, kQuietMs, 60000);
    return s;
}

// The drops, one a pace apart as the operator's next drag takes: each
// drop's own call, the longest loop turn in the second after it, and when
// the loop was idle after it.
struct Drops
{
    std::vector<double> callMs;
    std::vector<double> turnAfterMs;
    std::vector<double> idleAfterMs;
    int notIdle = 0; ///< drops the loop was not idle after before the next one
    double seconds = 0;
    double cpuSeconds = 0;
    double idleAfterLastMs = -1;
};

Drops dropAll(MainWindow &w, const QList<dndTreeWidgetItem *> &groups, int paceMs)
{
    Drops d;
    dndTableWidget *list = w.groupingChannelList;
    LoopWatch loop;
    const double cpu = threadCpuSeconds();
    const double start = loop.nowMs();
    double lastAt = start;
    for (dndTreeWidgetItem *g : groups) {
        QList<int> pick;
        for (int r = 0; r < std::min(kRowsPerDrop, list->rowCount()); ++r)
            pick << r;
        const QByteArray payload = list->channelDragPayload(pick);
        lastAt = loop.nowMs();
        if (!dropOnto(w.groupTree, g, payload))
            std::fprintf(stderr, "bench_groups: a drop onto %s was refused\n", qPrintable(g->text(0)));
        const double returned = loop.nowMs();
        d.callMs.push_back(returned - lastAt);
        if (paceMs <= 0) {
            QCoreApplication::processEvents();
            continue;
        }
        runFor(qint64(std::max(0.0, lastAt + paceMs - loop.nowMs())));
        d.turnAfterMs.push_back(loop.longestTurn(returned, returned + 1000));
        const double idle = loop.idleAfter(lastAt, std::min(kQuietMs, paceMs / 2.0));
        if (idle >= 0)
            d.idleAfterMs.push_back(idle);
        else
            ++d.notIdle;
    }
    d.seconds = (loop.nowMs() - start) / 1000.0;
    d.cpuSeconds = threadCpuSeconds() - cpu;
    // The tab is shown once the drops' work is done.
    d.idleAfterLastMs = loop.waitIdle(lastAt, 2 * kQuietMs, 60000);
    return d;
}

// One recall of path into the window, from Open until the operator can
// work again (the project built, the progress window gone and the loop idle
// after it), and at the amplifiers the end of each one's push.
struct Recalled
{
    int result = 0;
    double callMs = 0;
    double firstMadeS = -1;
    double lastMadeS = -1;
    double builtS = -1;
    double progressGoneS = -1;
    double canWorkS = -1;
    double readyS = -1; ///< built, the desktop back, the loop idle: held only by the load timer after
    double syncedS = -1; ///< every client on line and synchronised
    double lastPushS = -1; ///< the last amplifier's push end, at the amplifier
    double longestTurnMs = 0;
    int pushed = 0; ///< amplifiers whose push ended
    int pushedAgain = 0; ///< of them, those that got it more than once
    int drops = 0;
    int members = 0;
    double rssMb = 0; ///< a second after the operator can work
    std::string row;
};

Recalled recallInto(MainWindow *v, LoggedSim &sim, const QString &path, int n, const char *into)
{
    Recalled r;
    LoopWatch loop;
    ClientWatch watch;
    const QMetaObject::Connection made =
        QObject::connect(v, &MainWindow::devMovedToProject, v, [&](const QString &address) {
            watch.watchOne(v->projectDevices.value(address.section(QLatin1Char('.'), 3, 3).toInt()));
            r.lastMadeS = loop.nowMs() / 1000.0;
            if (r.firstMadeS < 0)
                r.firstMadeS = r.lastMadeS;
        });
    const double openWall = nowMs();
    r.result = v->recallProject(path);
    r.callMs = loop.nowMs();
    waitFor(120000, [&] {
        const double at = loop.nowMs() / 1000.0;
        if (r.builtS < 0 && !v->projectLoading)
            r.builtS = at;
        if (r.progressGoneS < 0 && r.builtS >= 0 && !v->projectLoadProgress->isVisible())
            r.progressGoneS = at;
        if (r.syncedS < 0 && int(watch.clients.size()) == n && watch.allReady())
            r.syncedS = at;
        std::set<int> pushed;
        for (const Frame &f : sim.framesSince(openWall, kCmdStartupMode))
            pushed.insert(f.amp);
        return r.progressGoneS >= 0 && r.syncedS >= 0 && int(pushed.size()) >= n;
    }, kCheckMs);
    QObject::disconnect(made);
    if (r.builtS >= 0) {
        const double idle = loop.waitIdle(r.builtS * 1000.0, kQuietMs, 60000);
        if (idle >= 0)
            r.readyS = r.builtS + idle / 1000.0;
    }
    if (r.progressGoneS >= 0) {
        const double idle = loop.waitIdle(r.progressGoneS * 1000.0, kQuietMs, 60000);
        if (idle >= 0)
            r.canWorkS = r.progressGoneS + idle / 1000.0;
    }
    r.longestTurnMs = std::max(r.callMs, loop.longestTurn(0, loop.nowMs()));
    std::map<int, int> pushes;
    double lastPush = 0;
    for (const Frame &f : sim.framesSince(openWall, kCmdStartupMode)) {
        if (pushes[f.amp]++ == 0)
            lastPush = std::max(lastPush, f.atMs - openWall);
    }
    r.pushed = int(pushes.size());
    for (const auto &p : pushes)
        r.pushedAgain += p.second > 1 ? 1 : 0;
    r.lastPushS = r.pushed == n ? lastPush / 1000.0 : -1;
    r.drops = watch.drops;
    std::set<std::pair<int, int>> keys;
    for (int i = 0; i < v->groupTree->topLevelItemCount(); ++i)
        collectKeys(v->groupTree->topLevelItem(i), &keys);
    r.members = int(keys.size());
    runFor(1000);
    r.rssMb = residentMb();
    char text[1024];
    std::snprintf(text, sizeof text,
                  "| recall into %s | call %.0f ms (result %d); devices made from %s to %s, built %s, ready %s, progress "
                  "window gone %s, the operator can work %s after Open; all on line and synchronised %s; %d of %d "
                  "pushes ended (%d more than once), the last %s after Open; longest turn %.0f ms; %d dropped; %d "
                  "members in the tree; resident %.0f MB | work < %.0f s, last push < %.0f s, 0 drops |\n",
                  into, r.callMs, r.result, secondsText(r.firstMadeS).c_str(), secondsText(r.lastMadeS).c_str(),
                  secondsText(r.builtS).c_str(), secondsText(r.readyS).c_str(), secondsText(r.progressGoneS).c_str(), secondsText(r.canWorkS).c_str(),
                  secondsText(r.syncedS).c_str(), r.pushed, n, r.pushedAgain, secondsText(r.lastPushS).c_str(),
                  r.longestTurnMs, r.drops, r.members, r.rssMb, kGoalCanWorkS, kGoalPushDoneS);
    r.row = text;
    return r;
}

// --recall-only: the stored project of an earlier run (--keep-project)
// recalled into a fresh window, then twice into that window with the Group
// Controllers tab shown, for iterating on the recall alone.
int recallOnly(LoggedSim &sim, const QString &path, int n, const QSize &size)
{
    auto v = openWindow(size);
    auto *tabs = v->findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    if (!tabs)
        return 1;
    runFor(500);
    const Recalled fresh = recallInto(v.get(), sim, path, n, "a fresh window");
    std::printf("%s", fresh.row.c_str());
    std::fflush(stdout);
    showTab(tabs, kGroupControllersTab);
    bool ok = fresh.canWorkS >= 0;
    for (const char *into : {"the running window, Group Controllers tab", "it again"}) {
        const Recalled running = recallInto(v.get(), sim, path, n, into);
        std::printf("%s", running.row.c_str());
        std::fflush(stdout);
        ok = ok && running.canWorkS >= 0;
    }
    return ok ? 0 : 1;
}

// Where the desktop's windows are: their bounding box against the viewport,
// how many lie in the visible part and how many overlap an earlier one.
std::string desktopText(QMdiArea *area)
{
    if (!area)
        return {};
    const QList<QMdiSubWindow *> windows = area->subWindowList(QMdiArea::CreationOrder);
    QRect bounds;
    int visible = 0, overlapping = 0;
    QList<QRect> seen;
    for (QMdiSubWindow *w : windows) {
        const QRect g = w->geometry();
        bounds |= g;
        visible += area->viewport()->rect().intersects(g) ? 1 : 0;
        for (const QRect &r : qAsConst(seen)) {
            if (r.intersects(g)) {
                ++overlapping;
                break;
            }
        }
        if (seen.size() < 2000)
            seen << g;
    }
    char text[256];
    std::snprintf(text, sizeof text,
                  "desktop: %d windows in %dx%d at (%d,%d), viewport %dx%d, %d in view, %d overlap an earlier one\n",
                  int(windows.size()), bounds.width(), bounds.height(), bounds.x(), bounds.y(),
                  area->viewport()->width(), area->viewport()->height(), visible, overlapping);
    return text;
}

void printDropRow(const Drops &d, int groups, int paceMs)
{
    std::printf("| %d drops of up to %d rows, %d ms apart | %.1f s in all, main thread %.2f s CPU; each drop's call "
                "p50 %.0f ms, max %.0f ms; ",
                groups, kRowsPerDrop, paceMs, d.seconds, d.cpuSeconds, percentile(d.callMs, 0.5), maxOf(d.callMs));
    if (paceMs > 0)
        std::printf("longest turn in the second after p50 %.0f ms, max %.0f ms; idle after p50 %.0f ms, max %.0f ms "
                    "(%d drops not idle before the next); ",
                    percentile(d.turnAfterMs, 0.5), maxOf(d.turnAfterMs), percentile(d.idleAfterMs, 0.5),
                    maxOf(d.idleAfterMs), d.notIdle);
    std::printf("idle %.0f ms after the last | call and turns < %.0f ms |\n", d.idleAfterLastMs, kGoalDropMs);
}

// The measures of the operator's table at one size.
struct Operator
{
    int amps = 0;
    int members = 0;
    QString platform;
    QSize size;
    int paceMs = 0;
    std::string loadBefore;
    double rssSynced = 0;
    double rssOverview = 0;
    Drops drops;
    Shown tab;
    Phase tiles;
    double rssTiles = 0;
    Recalled recalls[2];
};

void printOperatorTable(const Operator &o)
{
    const Recalled &a = o.recalls[0];
    const Recalled &b = o.recalls[1];
    const double growth = b.rssMb - a.rssMb;
    std::printf("\noperator's table at %d amplifiers, %d members; %s, window %dx%d, drops %d ms apart; load "
                "average %s before, %s after\n",
                o.amps, o.members, qPrintable(o.platform), o.size.width(), o.size.height(), o.paceMs,
                o.loadBefore.c_str(), loadAverage().c_str());
    std::printf("| measure | goal | value |\n|---|---|---|\n");
    std::printf("| recall into the running window with the Group Controllers tab shown: until the progress window "
                "is gone and the operator can work | < %.0f s | %s and %s; the project ready (built, desktop "
                "shown, loop idle) %s and %s, the load timer holding the window after that (5 s from Open, 3 s "
                "after the last preset check) |\n",
                kGoalCanWorkS, secondsText(a.canWorkS).c_str(), secondsText(b.canWorkS).c_str(),
                secondsText(a.readyS).c_str(), secondsText(b.readyS).c_str());
    std::printf("| same: last amplifier's push (command 67) after Open | < %.0f s | %s and %s (%d and %d of %d "
                "amplifiers, %d more than once; %d connections dropped) |\n",
                kGoalPushDoneS, secondsText(a.lastPushS).c_str(), secondsText(b.lastPushS).c_str(), a.pushed, b.pushed,
                o.amps, a.pushedAgain + b.pushedAgain, a.drops + b.drops);
    std::printf("| showing the Group Controllers tab after the drops, until the loop is idle | < %.0f ms | %.0f ms "
                "(switch %.0f ms) |\n",
                kGoalShowTabMs, o.tab.idleMs, o.tab.switchMs);
    std::printf("| resident memory after each recall into the running window | flat: < %.0f MB after any number "
                "of recalls | %.0f MB with the tiles, %.0f MB after one recall, %.0f MB after two (%+.0f MB a "
                "recall) |\n",
                kGoalTilesRssMb, o.rssTiles, a.rssMb, b.rssMb, growth);
    if (o.paceMs > 0)
        std::printf("| longest event-loop turn in the second after a drop | < %.0f ms | p50 %.0f ms, max %.0f ms; "
                    "the drops themselves p50 %.0f, max %.0f ms |\n",
                    kGoalDropMs, percentile(o.drops.turnAfterMs, 0.5), maxOf(o.drops.turnAfterMs),
                    percentile(o.drops.callMs, 0.5), maxOf(o.drops.callMs));
    else
        std::printf("| longest event-loop turn in the second after a drop | < %.0f ms | not measured: no pace; the "
                    "drops themselves p50 %.0f, max %.0f ms |\n",
                    kGoalDropMs, percentile(o.drops.callMs, 0.5), maxOf(o.drops.callMs));
    std::printf("| the tiles live | < %.1f core, p99 < %.0f ms | %.2f core, p99 %.1f ms (%d tiles) |\n",
                kGoalTilesCore, kGoalLateP99Ms, o.tiles.core, o.tiles.late.p99, o.members);
    std::printf("| main window alone, %dx%d on %s | < %.0f MB | %.0f MB synchronised, %.0f MB after the Overview "
                "was shown |\n\n",
                o.size.width(), o.size.height(), qPrintable(o.platform), kGoalWindowRssMb, o.rssSynced,
                o.rssOverview);
    if (o.amps < 250)
        return;
    const bool turns = o.paceMs > 0 && maxOf(o.drops.turnAfterMs) < kGoalDropMs && maxOf(o.drops.callMs) < kGoalDropMs;
    std::printf("goals at %d amps on %s: operator can work %s (project ready %s), last push %s, tab %s, memory %s, "
                "turns after drops %s, tiles %s, main window %s\n",
                o.amps, qPrintable(o.platform),
                mark(a.canWorkS >= 0 && b.canWorkS >= 0 && std::max(a.canWorkS, b.canWorkS) < kGoalCanWorkS),
                mark(a.readyS >= 0 && b.readyS >= 0 && std::max(a.readyS, b.readyS) < kGoalCanWorkS),
                mark(a.lastPushS >= 0 && b.lastPushS >= 0 && std::max(a.lastPushS, b.lastPushS) < kGoalPushDoneS
                     && a.pushedAgain + b.pushedAgain == 0 && a.drops + b.drops == 0),
                mark(o.tab.idleMs >= 0 && o.tab.idleMs < kGoalShowTabMs),
                mark(std::max({o.rssTiles, a.rssMb, b.rssMb}) < kGoalTilesRssMb && growth < 3),
                mark(turns), mark(o.tiles.core < kGoalTilesCore && o.tiles.late.p99 < kGoalLateP99Ms),
                mark(std::max(o.rssSynced, o.rssOverview) < kGoalWindowRssMb));
}

} // namespace

int main(int argc, char *argv[])
{
    prepareWindowBench();
    QApplication app(argc, argv);
    windowrig::initEnvironment();

    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Group benchmark: N simulated amplifiers' channels in groups."));
    p.addHelpOption();
    const QString defaultAmps = qEnvironmentVariableIsEmpty("GROUP_AMPS") ? QStringLiteral("16")
                                                                          : QString::fromLatin1(qgetenv("GROUP_AMPS"));
    const QCommandLineOption amps(QStringLiteral("amps"), QStringLiteral("Number of amplifiers, 1 to 254 (GROUP_AMPS)."), QStringLiteral("N"), defaultAmps);
    const QCommandLineOption seconds(QStringLiteral("seconds"), QStringLiteral("Length of the tiles' measurement."), QStringLiteral("S"), QStringLiteral("10"));
    const QCommandLineOption ampsim(QStringLiteral("ampsim"), QStringLiteral("Path of varnolith-ampsim."), QStringLiteral("PATH"));
    const QCommandLineOption pace(QStringLiteral("pace-ms"), QStringLiteral("Pause from one drop to the next, as an operator's next drag takes (0: back to back)."),
                                  QStringLiteral("MS"), QStringLiteral("1000"));
    const QCommandLineOption size(QStringLiteral("size"), QStringLiteral("Window size, as a maximised window on that screen."),
                                  QStringLiteral("WxH"), QStringLiteral("1920x1080"));
    const QCommandLineOption onlySteps(QStringLiteral("steps-only"),
                                       QStringLiteral("Three steps of each group after the tiles; no store or recall."));
    const QCommandLineOption keepProject(QStringLiteral("keep-project"), QStringLiteral("Copy the stored project to PATH."), QStringLiteral("PATH"));
    const QCommandLineOption recallOnlyFrom(QStringLiteral("recall-only"), QStringLiteral("Only recall the project at PATH (from --keep-project with as many amplifiers)."), QStringLiteral("PATH"));
    const QCommandLineOption tilesOnly(QStringLiteral("tiles-only"), QStringLiteral("Stop after the tiles' phases."));
    p.addOptions({amps, seconds, ampsim, pace, size, onlySteps, keepProject, recallOnlyFrom, tilesOnly});
    p.process(app);
    Operator o;
    o.amps = p.value(amps).toInt();
    o.platform = QGuiApplication::platformName();
    o.size = sizeFromText(p.value(size));
    o.paceMs = p.value(pace).toInt();
    o.loadBefore = loadAverage();
    const int n = o.amps;
    const int measureSeconds = p.value(seconds).toInt();
    if (o.size.isEmpty() || o.paceMs < 0) {
        std::fprintf(stderr, "bench_groups: --size wants WxH, as 1920x1080, --pace-ms 0 or more\n");
        return 2;
    }
    const QString simPath = simulatorForRun("bench_groups", n, measureSeconds, p.value(ampsim));
    if (simPath.isEmpty())
        return 2;
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;

    prompt::setHandler([](const prompt::Request &) { return QMessageBox::Yes; });

    LoggedSim sim;
    if (!sim.start(simPath, n))
        return 1;

    if (p.isSet(recallOnlyFrom))
        return recallOnly(sim, p.value(recallOnlyFrom), n, o.size);

    auto w = openWindow(o.size);
    auto *tabs = w->findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    auto *found = w->findChild<QListWidget *>(QStringLiteral("connectedUnits"));
    auto *moveButton = w->findChild<QPushButton *>(QStringLiteral("addDeviceToProjectButton"));
    if (!tabs || !found || !moveButton || !w->groupTree || !w->groupingChannelList) {
        std::fprintf(stderr, "bench_groups: the form lacks its tabs, lists or button\n");
        return 1;
    }
    clickTab(tabs, 0);
    if (!waitFor(30000, [&] { return found->count() >= n; }, kCheckMs)) {
        std::fprintf(stderr, "bench_groups: only %d of %d amplifiers discovered\n", found->count(), n);
        return 1;
    }
    found->selectAll();
    moveButton->click();
    ClientWatch first;
    first.watch(w->projectDevices.values());
    if (first.clients.size() != n || !waitFor(120000, [&] { return first.allReady(); }, kCheckMs)) {
        std::fprintf(stderr, "bench_groups: only %d of %d on line\n", first.online(), n);
        return 1;
    }
    runFor(2000);
    // The main window alone: synchronised, then once the Overview was seen.
    o.rssSynced = residentMb();
    showTab(tabs, 2);
    runFor(1000);
    o.rssOverview = residentMb();

    // One top group, G groups of up to 64 channels below it.
    clickTab(tabs, 3);
    QCoreApplication::processEvents();
    dndTableWidget *list = w->groupingChannelList;
    const int rows = list->rowCount();
    const int groups = std::max(1, (rows + kRowsPerDrop - 1) / kRowsPerDrop);
    dndTreeWidgetItem *top = addGroup(*w, QStringLiteral("All"), nullptr);
    QList<dndTreeWidgetItem *> items;
    for (int g = 0; g < groups; ++g)
        items << addGroup(*w, QStringLiteral("G%1").arg(g + 1), top);
    w->groupTree->expandAll();
    QCoreApplication::processEvents();

    o.drops = dropAll(*w, items, o.paceMs);
    for (dndTreeWidgetItem *g : qAsConst(items))
        o.members += g->childCount();

    // The Group Controllers tab with every tile live.
    o.tab = showTab(tabs, kGroupControllersTab);
    runFor(1000);
    o.tiles = measure(measureSeconds);
    o.rssTiles = residentMb();
    // The desktop as the drops left it.
    const std::string desktop = desktopText(w->findChild<QMdiArea *>(QStringLiteral("groupControlMdiArea")));
    if (p.isSet(tilesOnly)) {
        std::printf("amps %d, %d members (tiles only); %s, window %dx%d\n", n, o.members, qPrintable(o.platform),
                    o.size.width(), o.size.height());
        printDropRow(o.drops, groups, o.paceMs);
        std::printf("| tiles live | main thread %.3f core; timer late p50 %.1f p99 %.1f max %.1f ms; dropped %d |\n",
                    o.tiles.core, o.tiles.late.p50, o.tiles.late.p99, o.tiles.late.max, first.drops);
        std::printf("| resident memory | with the tiles %.0f MB; synchronised %.0f MB |\n", o.rssTiles, o.rssSynced);
        std::printf("| showing the tab | switch %.0f ms, idle after %.0f ms |\n", o.tab.switchMs, o.tab.idleMs);
        std::printf("%s", desktop.c_str());
        std::fflush(stdout);
        w.reset();
        sim.stop();
        return 0;
    }

    if (p.isSet(onlySteps)) {
        stepsOnly(sim, top, items.first(), n, o.members);
        w.reset();
        sim.stop();
        return 0;
    }
    const StepResult topStep = step(sim, top);
    const StepResult groupStep = step(sim, items.first());

    // Store, then open it again twice into the running window, the Group
    // Controllers tab on screen.
    const QString path = dir.filePath(QStringLiteral("groups.vpr"));
    LoopWatch storeLoop;
    const bool stored = w->storeProject(path);
    const double storeMs = storeLoop.nowMs();
    const double storeIdleMs = storeLoop.waitIdle(0, kQuietMs, 30000);
    const int firstDrops = first.drops;
    const qint64 fileBytes = QFileInfo(path).size();
    if (p.isSet(keepProject)) {
        QFile::remove(p.value(keepProject));
        QFile::copy(path, p.value(keepProject));
    }
    if (stored) {
        o.recalls[0] = recallInto(w.get(), sim, path, n, "the running window, Group Controllers tab");
        o.recalls[1] = recallInto(w.get(), sim, path, n, "it again");
    }

    std::printf("amps %d, %d channel rows, %d groups of up to %d under one top group, %d members; %s, window "
                "%dx%d\n",
                n, rows, groups, kRowsPerDrop, o.members, qPrintable(o.platform), o.size.width(), o.size.height());
    std::printf("| measure | measured | goal |\n|---|---|---|\n");
    printDropRow(o.drops, groups, o.paceMs);
    std::printf("| Group Controllers tab, %d tiles live | main thread %.3f core; timer late p50 %.1f p99 %.1f max "
                "%.1f ms; dropped %d | < %.1f core, p99 < %.0f ms, 0 drops |\n",
                o.members, o.tiles.core, o.tiles.late.p50, o.tiles.late.p99, o.tiles.late.max, firstDrops,
                kGoalTilesCore, kGoalLateP99Ms);
    printStepRow("the top group", topStep, kGoalTopStepMs);
    printStepRow("one group", groupStep, kGoalGroupStepMs);
    std::printf("| store (%.2f MB) | %.0f ms, idle %.0f ms after the call began | < %.0f ms |\n",
                double(fileBytes) / 1e6, storeMs, storeIdleMs, kGoalStoreMs);
    std::printf("%s%s", o.recalls[0].row.c_str(), o.recalls[1].row.c_str());
    if (n >= 250) {
        std::printf("goals at %d amps: drops %s, tiles %s, top step %s, group step %s, store %s\n", n,
                    mark(maxOf(o.drops.callMs) < kGoalDropMs),
                    mark(o.tiles.core < kGoalTilesCore && o.tiles.late.p99 < kGoalLateP99Ms && firstDrops == 0),
                    mark(topStep.reached == topStep.members && topStep.lastMs < kGoalTopStepMs
                         && topStep.extraFrames == 0 && topStep.strayFrames == 0),
                    mark(groupStep.reached == groupStep.members && groupStep.lastMs < kGoalGroupStepMs
                         && groupStep.extraFrames == 0 && groupStep.strayFrames == 0),
                    mark(storeMs < kGoalStoreMs));
    }
    std::printf("%s", desktop.c_str());
    printOperatorTable(o);
    std::fflush(stdout);

    w.reset();
    sim.stop();
    return stored && o.recalls[0].canWorkS >= 0 && o.recalls[1].canWorkS >= 0 ? 0 : 1;
}
