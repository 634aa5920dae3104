// bench_groups: the group subsystem at a large show. N simulated amplifiers
// run in a separate varnolith-ampsim process whose frame log is read, with
// the time of each line, by a thread of this process; the real main window
// takes them into the project, makes one top group with G groups below it
// and drops the channel rows into those groups through the group tree's own
// drop (64 rows a drop), shows the Group Controllers tab with every tile
// live, steps the top group and one group by a press of their gain-up
// button, stores the project and recalls it into a fresh window. Prints the
// issue's table: drops, the tab, memory, steps (time from the press to each
// member's frame at its amplifier, frames at non-members), store and recall.
//
// The number of amplifiers comes from --amps or GROUP_AMPS (default 16).
// Run inside the private network namespace (scripts/bench.sh does).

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
#include <QtWidgets/QApplication>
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

// Goals at 254 amplifiers.
constexpr double kGoalDropMs = 150;
constexpr double kGoalTilesCore = 0.3;
constexpr double kGoalLateP99Ms = 20;
constexpr double kGoalTilesRssMb = 350;
constexpr double kGoalTopStepMs = 150;
constexpr double kGoalGroupStepMs = 60;
constexpr double kGoalStoreMs = 250;
constexpr double kGoalShowTabMs = 200;
constexpr double kGoalRecallMs = 1000;
constexpr double kGoalPushDoneS = 5;

double nowMs()
{
    using namespace std::chrono;
    return double(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count()) / 1000.0;
}

// One gain frame an amplifier logged, with the time this process read it.
struct Frame
{
    double atMs;
    int amp; ///< last address number
    int code;
    int channel;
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

    // Gain frames logged at or after the time.
    std::vector<Frame> framesSince(double fromMs)
    {
        std::lock_guard<std::mutex> lock(framesMutex);
        std::vector<Frame> out;
        for (const Frame &f : frames) {
            if (f.atMs >= fromMs)
                out.push_back(f);
        }
        return out;
    }

    void clearFrames()
    {
        std::lock_guard<std::mutex> lock(framesMutex);
        frames.clear();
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
        if (code != kCmdGain && code != kCmdGainUp && code != kCmdGainDown)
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
    QFile load(QStringLiteral("/proc/loadavg"));
    const QByteArray loadText = load.open(QIODevice::ReadOnly) ? load.readAll().trimmed() : QByteArray("?");
    std::printf("amps %d, %d members; steps only; load average %s\n", amps, members, loadText.constData());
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

// The event loop during a recall: when it first turned after Open (the
// window painting and reading its amplifiers again), the longest it was
// held, when the window had built the project, and when the last amplifier
// had its values pushed.
struct RecallLoopWatch
{
    explicit RecallLoopWatch(const MainWindow *window)
    {
        clock.start();
        QObject::connect(&probe, &QTimer::timeout, [this, window] {
            const double at = double(clock.nsecsElapsed()) / 1e6;
            if (firstTurnMs < 0)
                firstTurnMs = at;
            longestHeldMs = std::max(longestHeldMs, at - lastTurnMs);
            lastTurnMs = at;
            if (builtMs < 0 && !window->projectLoading)
                builtMs = at;
        });
        probe.start(5);
    }
    // Every client made, all on line and synchronised.
    static bool synced(const ClientWatch &watch, int n)
    {
        return int(watch.clients.size()) == n && watch.allReady();
    }
    bool built() const { return builtMs >= 0; }
    void watchPush(client *c)
    {
        if (!c)
            return;
        const double made = double(clock.nsecsElapsed()) / 1e6;
        if (firstMadeMs < 0)
            firstMadeMs = made;
        lastMadeMs = made;
        QObject::connect(c, &client::syncFromAmpDone, c, [this, made] {
            lastPushMs = double(clock.nsecsElapsed()) / 1e6;
            pushes.push_back(lastPushMs);
            sinceMade.push_back(lastPushMs - made);
        });
    }
    std::string row() const
    {
        char text[512];
        std::snprintf(text, sizeof text,
                      "| recall's event loop | first turn %.0f ms after Open, held at most %.0f ms until all "
                      "synchronised; devices made from %.1f s to %.1f s, project built %.1f s after Open; pushes "
                      "p50 %.1f s, last %.1f s after Open, p50 %.1f s, max %.1f s after their device was made | |\n",
                      firstTurnMs, longestHeldMs, firstMadeMs / 1000.0, lastMadeMs / 1000.0, builtMs / 1000.0,
                      percentile(pushes, 0.5) / 1000.0, lastPushMs / 1000.0, percentile(sinceMade, 0.5) / 1000.0,
                      sinceMade.empty() ? 0.0 : *std::max_element(sinceMade.begin(), sinceMade.end()) / 1000.0);
        return text;
    }
    QElapsedTimer clock;
    QTimer probe;
    double firstTurnMs = -1;
    double lastTurnMs = 0;
    double longestHeldMs = 0;
    double builtMs = -1;
    double lastPushMs = 0;
    double firstMadeMs = -1;
    double lastMadeMs = 0;
    std::vector<double> pushes;
    std::vector<double> sinceMade;
};

const char *mark(bool met)
{
    return met ? "met" : "NOT met";
}

// One recall of path into v, watched from Open until every amplifier is
// on line and synchronised and the project is built.
struct Recalled
{
    int result = 0;
    double callMs = 0;
    double readyS = 0;
    double heldMs = 0;
    bool ready = false;
    bool built = false;
    int drops = 0;
    int members = 0;
    std::string rows;

    bool met() const
    {
        return ready && built && callMs < kGoalRecallMs && heldMs < kGoalRecallMs && readyS < kGoalPushDoneS
            && drops == 0;
    }
};

Recalled recallInto(MainWindow *v, const QString &path, int n, const char *into)
{
    QElapsedTimer clock;
    clock.start();
    // Watched from the moment each client is made.
    ClientWatch watch;
    RecallLoopWatch loop(v);
    const QMetaObject::Connection made =
        QObject::connect(v, &MainWindow::devMovedToProject, v, [&](const QString &address) {
            client *c = v->projectDevices.value(address.section(QLatin1Char('.'), 3, 3).toInt());
            watch.watchOne(c);
            loop.watchPush(c);
        });
    Recalled r;
    r.result = v->recallProject(path);
    r.callMs = double(clock.nsecsElapsed()) / 1e6;
    r.ready = waitFor(120000, [&] { return RecallLoopWatch::synced(watch, n); }, kCheckMs);
    r.readyS = double(clock.nsecsElapsed()) / 1e9;
    r.built = waitFor(120000, [&] { return loop.built(); }, kCheckMs);
    QObject::disconnect(made);
    r.heldMs = loop.longestHeldMs;
    r.drops = watch.drops;
    std::set<std::pair<int, int>> keys;
    for (int i = 0; i < v->groupTree->topLevelItemCount(); ++i)
        collectKeys(v->groupTree->topLevelItem(i), &keys);
    r.members = int(keys.size());
    char text[512];
    std::snprintf(text, sizeof text,
                  "| recall into %s | call %.0f ms (result %d); all on line and synchronised %s%.1f s after Open; "
                  "%d dropped; %d members in the tree | < %.0f ms, < %.0f s, 0 drops |\n",
                  into, r.callMs, r.result, r.ready ? "" : "NOT after ", r.readyS, r.drops, r.members, kGoalRecallMs,
                  kGoalPushDoneS);
    r.rows = text + loop.row();
    return r;
}

// --recall-only: the stored project of an earlier run (--keep-project)
// recalled into a fresh window, then again into that running window, for
// iterating on the recall alone.
int recallOnly(const QString &path, int n)
{
    windowrig::WindowPtr<windowrig::DeferredDeletes::Leave> v(new MainWindow);
    v->resize(1400, 900);
    v->show();
    runFor(500);
    const Recalled fresh = recallInto(v.get(), path, n, "a fresh window");
    std::printf("%s", fresh.rows.c_str());
    std::fflush(stdout);
    if (!fresh.ready || !fresh.built)
        return 1;
    runFor(2000);
    const Recalled running = recallInto(v.get(), path, n, "the running window");
    std::printf("%s", running.rows.c_str());
    std::fflush(stdout);
    return running.ready && running.built ? 0 : 1;
}

// --tiles-only: the rows of the desktop's phases, printed before the steps,
// store and recall are skipped (quicker runs while working on the tiles).
void printTilesOnly(int n, int members, const std::vector<double> &dropMs, double dropsCpuSeconds,
                    const Phase &tiles, int drops, double rssTiles, double rssWithout, double showMs)
{
    std::printf("amps %d, %d members (tiles only)\n", n, members);
    std::printf("| drops | per drop p50 %.0f ms, max %.0f ms; main thread %.2f s CPU |\n", percentile(dropMs, 0.5),
                dropMs.empty() ? 0.0 : *std::max_element(dropMs.begin(), dropMs.end()), dropsCpuSeconds);
    std::printf("| tiles live | main thread %.3f core; timer late p50 %.1f p99 %.1f max %.1f ms; dropped %d |\n",
                tiles.core, tiles.late.p50, tiles.late.p99, tiles.late.max, drops);
    std::printf("| resident memory | with the tiles %.0f MB; before the groups %.0f MB |\n", rssTiles, rssWithout);
    std::printf("| showing the tab | %.0f ms |\n", showMs);
    std::fflush(stdout);
}

// Where the desktop's windows are: their bounding box against the viewport,
// how many lie in the visible part and how many overlap an earlier one.
void printDesktop(QMdiArea *area)
{
    if (!area)
        return;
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
    std::printf("desktop: %d windows in %dx%d at (%d,%d), viewport %dx%d, %d in view, %d overlap an earlier one\n",
                int(windows.size()), bounds.width(), bounds.height(), bounds.x(), bounds.y(),
                area->viewport()->width(), area->viewport()->height(), visible, overlapping);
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
    const QCommandLineOption onlySteps(QStringLiteral("steps-only"),
                                       QStringLiteral("Three steps of each group after the tiles; no store or recall."));
    const QCommandLineOption keepProject(QStringLiteral("keep-project"), QStringLiteral("Copy the stored project to PATH."), QStringLiteral("PATH"));
    const QCommandLineOption recallOnlyFrom(QStringLiteral("recall-only"), QStringLiteral("Only recall the project at PATH (from --keep-project with as many amplifiers)."), QStringLiteral("PATH"));
    const QCommandLineOption tilesOnly(QStringLiteral("tiles-only"), QStringLiteral("Stop after the tiles' phases."));
    p.addOptions({amps, seconds, ampsim, onlySteps, keepProject, recallOnlyFrom, tilesOnly});
    p.process(app);
    const int n = p.value(amps).toInt();
    const int measureSeconds = p.value(seconds).toInt();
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
        return recallOnly(p.value(recallOnlyFrom), n);

    windowrig::WindowPtr<windowrig::DeferredDeletes::Leave> w(new MainWindow);
    w->resize(1400, 900);
    w->show();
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
    const double rssWithout = residentMb();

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

    std::vector<double> dropMs;
    const double dropCpu = threadCpuSeconds();
    QElapsedTimer dropsClock;
    dropsClock.start();
    for (dndTreeWidgetItem *g : qAsConst(items)) {
        QList<int> pick;
        for (int r = 0; r < std::min(kRowsPerDrop, list->rowCount()); ++r)
            pick << r;
        const QByteArray payload = list->channelDragPayload(pick);
        const double t = nowMs();
        if (!dropOnto(w->groupTree, g, payload))
            std::fprintf(stderr, "bench_groups: a drop onto %s was refused\n", qPrintable(g->text(0)));
        QCoreApplication::processEvents();
        dropMs.push_back(nowMs() - t);
    }
    const double dropsSeconds = double(dropsClock.nsecsElapsed()) / 1e9;
    const double dropsCpuSeconds = threadCpuSeconds() - dropCpu;
    int members = 0;
    for (dndTreeWidgetItem *g : qAsConst(items))
        members += g->childCount();
    runFor(2000);

    // The Group Controllers tab with every tile live.
    QElapsedTimer showClock;
    showClock.start();
    clickTab(tabs, kGroupControllersTab);
    QCoreApplication::processEvents();
    const double showMs = double(showClock.nsecsElapsed()) / 1e6;
    runFor(1000);
    const Phase tiles = measure(measureSeconds);
    const double rssTiles = residentMb();
    if (p.isSet(tilesOnly)) {
        printTilesOnly(n, members, dropMs, dropsCpuSeconds, tiles, first.drops, rssTiles, rssWithout, showMs);
        printDesktop(w->findChild<QMdiArea *>(QStringLiteral("groupControlMdiArea")));
        w.reset();
        sim.stop();
        return 0;
    }

    if (p.isSet(onlySteps)) {
        stepsOnly(sim, top, items.first(), n, members);
        w.reset();
        sim.stop();
        return 0;
    }
    const StepResult topStep = step(sim, top);
    const StepResult groupStep = step(sim, items.first());

    // Store, then recall into a fresh window.
    const QString path = dir.filePath(QStringLiteral("groups.vpr"));
    QElapsedTimer storeClock;
    storeClock.start();
    const bool stored = w->storeProject(path);
    const double storeMs = double(storeClock.nsecsElapsed()) / 1e6;
    QElapsedTimer idleClock;
    idleClock.start();
    QCoreApplication::processEvents();
    const double storeIdleMs = double(idleClock.nsecsElapsed()) / 1e6;
    const int firstDrops = first.drops;
    const qint64 fileBytes = QFileInfo(path).size();
    if (p.isSet(keepProject)) {
        QFile::remove(p.value(keepProject));
        QFile::copy(path, p.value(keepProject));
    }
    w.reset();
    runFor(1000);

    windowrig::WindowPtr<windowrig::DeferredDeletes::Leave> v(new MainWindow);
    v->resize(1400, 900);
    v->show();
    runFor(500);
    Recalled fresh;
    Recalled running;
    if (stored) {
        fresh = recallInto(v.get(), path, n, "a fresh window");
        runFor(2000);
        running = recallInto(v.get(), path, n, "the running window");
    }

    std::printf("amps %d, %d channel rows, %d groups of up to %d under one top group, %d members\n", n, rows,
                groups, kRowsPerDrop, members);
    std::printf("| measure | measured | goal |\n|---|---|---|\n");
    std::printf("| %d drops of up to %d rows | %.2f s in all; per drop p50 %.0f ms, max %.0f ms; main thread %.2f s "
                "CPU | per drop < %.0f ms |\n",
                groups, kRowsPerDrop, dropsSeconds, percentile(dropMs, 0.5),
                dropMs.empty() ? 0.0 : *std::max_element(dropMs.begin(), dropMs.end()), dropsCpuSeconds, kGoalDropMs);
    std::printf("| Group Controllers tab, %d tiles live | main thread %.3f core; timer late p50 %.1f p99 %.1f max "
                "%.1f ms; dropped %d | < %.1f core, p99 < %.0f ms, 0 drops |\n",
                members, tiles.core, tiles.late.p50, tiles.late.p99, tiles.late.max, firstDrops, kGoalTilesCore,
                kGoalLateP99Ms);
    std::printf("| resident memory | with the tiles %.0f MB; before the groups %.0f MB | < %.0f MB with the "
                "tiles |\n",
                rssTiles, rssWithout, kGoalTilesRssMb);
    printStepRow("the top group", topStep, kGoalTopStepMs);
    printStepRow("one group", groupStep, kGoalGroupStepMs);
    std::printf("| store (%.2f MB) | %.0f ms, then %.0f ms to idle | < %.0f ms |\n", double(fileBytes) / 1e6,
                storeMs, storeIdleMs, kGoalStoreMs);
    std::printf("%s%s", fresh.rows.c_str(), running.rows.c_str());
    std::printf("| showing the Group Controllers tab | %.0f ms | < %.0f ms |\n", showMs, kGoalShowTabMs);
    if (n >= 250) {
        std::printf("goals at %d amps: drops %s, tiles %s, memory %s, top step %s, group step %s, store %s, recall "
                    "%s, tab %s\n",
                    n, mark(*std::max_element(dropMs.begin(), dropMs.end()) < kGoalDropMs),
                    mark(tiles.core < kGoalTilesCore && tiles.late.p99 < kGoalLateP99Ms && firstDrops == 0),
                    mark(rssTiles < kGoalTilesRssMb),
                    mark(topStep.reached == topStep.members && topStep.lastMs < kGoalTopStepMs
                         && topStep.extraFrames == 0 && topStep.strayFrames == 0),
                    mark(groupStep.reached == groupStep.members && groupStep.lastMs < kGoalGroupStepMs
                         && groupStep.extraFrames == 0 && groupStep.strayFrames == 0),
                    mark(storeMs < kGoalStoreMs),
                    mark(fresh.met() && running.met()),
                    mark(showMs < kGoalShowTabMs));
    }
    std::fflush(stdout);

    v.reset();
    sim.stop();
    return stored && fresh.ready && fresh.built && running.ready && running.built ? 0 : 1;
}
