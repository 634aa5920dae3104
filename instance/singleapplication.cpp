#include "instance/singleapplication.h"

#include "instance/instancelock.h"
#include "instance/instanceprocess.h"
#include "instance/instanceuser.h"
#include "instance/startoptions.h"
#include "instance/startrefusal.h"
#include "link/terminationsignals.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegExp>
#include <QtCore/QThread>
#include <QtGui/QFileOpenEvent>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>
#include <QtWidgets/QMainWindow>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <sys/ipc.h>
#include <sys/stat.h>
#include <unistd.h>

struct SingleApplicationPrivate
{
    InstanceLock *lock = nullptr; ///< the one-byte segment and its semaphore
    SingleApplication *application = nullptr;
    QLocalServer *localServer = nullptr;
    QString address;    ///< where the server listens
    bool first = false; ///< this is the first instance
    bool ending = false; ///< the end began: knocks are no hand-over any more
};

namespace {

// Tests watch the instance hand-over on standard error when this is set.
bool traceEnabled()
{
    static const bool on = qEnvironmentVariableIsSet("VARNOLITH_TRACE_INSTANCE");
    return on;
}

// Tests hold a start at a step of the lock, before its first knock or
// listening, or an instance at its quit, after it stopped listening and
// before its end lets go of anything (VARNOLITH_HOLD_INSTANCE_LOCK names
// it; any other value holds nowhere):
// each step is said, and at that one the start stops itself until it is
// continued.
void holdAt(const char *name)
{
    if (!qEnvironmentVariableIsSet("VARNOLITH_HOLD_INSTANCE_LOCK"))
        return;
    static const QByteArray hold = qgetenv("VARNOLITH_HOLD_INSTANCE_LOCK");
    StartRefusal::say(QStringLiteral("instance lock at %1").arg(QLatin1String(name)));
    if (hold == name)
        ::raise(SIGSTOP);
}

void holdAtStep(const InstanceLock &, InstanceLock::Step step)
{
    holdAt(InstanceLock::stepName(step));
}

// Only asked whether an instance runs (StartOptions::kFindInstance).
bool &findingOnly()
{
    static bool only = false;
    return only;
}

// The message handler before the toolkit started for a start only asked
// whether an instance runs (noDisplayHandler).
QtMessageHandler &handlerBeforeToolkit()
{
    static QtMessageHandler handler = nullptr;
    return handler;
}

// While the toolkit starts for such a start: the toolkit aborts the process
// when it can open no display; the start says why in its own line and
// status instead. Its other messages are said as ever.
void noDisplayHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtFatalMsg) {
        StartRefusal::say(StartOptions::noDisplay());
        ::_exit(StartOptions::kNoDisplay);
    }
    if (handlerBeforeToolkit()) {
        handlerBeforeToolkit()(type, context, message);
        return;
    }
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    std::fflush(stderr);
}

// A refusal decided before the toolkit existed, for its box.
StartRefusal::Text &earlyRefusal()
{
    static StartRefusal::Text text;
    return text;
}

// What the lock's refusal says.
StartRefusal::Text lockRefusal(const InstanceLock &lock)
{
    switch (lock.failure()) {
    case InstanceLock::Failure::ForeignKeyFile:
        return StartRefusal::foreignKeyFile(lock.failedFile(), lock.fileKind(),
                                            InstanceUser::describe(uint(lock.fileOwner())));
    case InstanceLock::Failure::HeldByOthers: {
        QList<StartRefusal::HeldObject> held;
        for (const InstanceLock::Object &object : lock.heldObjects())
            held << StartRefusal::HeldObject{object.file, object.semaphore, object.key,
                                             object.owner >= 0 ? InstanceUser::describe(uint(object.owner))
                                                               : QString()};
        return StartRefusal::heldByOthers(held);
    }
    case InstanceLock::Failure::StaysLocked:
        if (lock.lockerPid() > 0)
            return StartRefusal::lockStaysLockedBy(lock.failedFile(), lock.lockerPid(), lock.lockerName());
        return StartRefusal::lockStaysLocked(lock.failedFile(),
                                             ::ftok(QFile::encodeName(lock.semaphoreKeyFile()).constData(), 'Q'));
    case InstanceLock::Failure::CannotMake:
    case InstanceLock::Failure::None:
        break;
    }
    return StartRefusal::cannotMakeLock(lock.failedFile(), QFileInfo(lock.failedFile()).path(), lock.failedReason(),
                                        lock.folderClosed());
}

} // namespace

int SingleApplication::answerInformationOptions(int argc, char **argv)
{
    return StartOptions::answerInformationOptions(argc, argv);
}

int SingleApplication::refuseUnknownOptions(int argc, char **argv)
{
    return StartOptions::refuseUnknownOptions(argc, argv);
}

QString SingleApplication::unknownOption(const QStringList &arguments, bool *missingValue)
{
    return StartOptions::unknownOption(arguments, missingValue);
}

QString SingleApplication::instanceKey()
{
    QString key = QCoreApplication::organizationName() + QCoreApplication::applicationName();
    key.remove(QRegExp(QStringLiteral("[^\\w\\-. ]")));
    return key;
}

QString SingleApplication::segmentKey()
{
    return QStringLiteral("%1-%2").arg(instanceKey()).arg(InstanceUser::userId());
}

QStringList SingleApplication::serverAddresses()
{
    return InstanceAddresses::serverAddresses();
}

QString SingleApplication::serverAddress()
{
    return serverAddresses().constFirst();
}

QString SingleApplication::instanceAddress()
{
    return InstanceAddresses::instanceAddress();
}

SingleApplication::Knock SingleApplication::knockAtInstance(int timeoutMs)
{
    return InstanceAddresses::knockAtInstance(timeoutMs);
}

bool SingleApplication::knock(const QString &address, int timeoutMs)
{
    return InstanceAddresses::knock(address, timeoutMs);
}

QString SingleApplication::refusalBoxText(const QString &line, const QStringList &paths)
{
    return StartRefusal::boxText(line, paths);
}

int &SingleApplication::beforeToolkit(int &argc, char **argv)
{
    // The script that asks says what it is told itself.
    findingOnly() = StartOptions::findInstanceOnly(argc, argv);
    StartRefusal::lineOnly = findingOnly();
    // The toolkit takes a temp folder that does not exist for none at all,
    // and makes its runtime folder at the file system's root.
    const QByteArray set = qgetenv("TMPDIR");
    if (!set.isEmpty()) {
        const QString folder = QDir::cleanPath(QFile::decodeName(set));
        struct stat info;
        const bool found = ::stat(QFile::encodeName(folder).constData(), &info) == 0;
        const int error = errno;
        StartRefusal::Text refused;
        if (found && !S_ISDIR(info.st_mode))
            refused = StartRefusal::tempNotAFolder(folder);
        else if (!found && (error == ENOENT || error == ENOTDIR))
            refused = StartRefusal::missingTempFolder(folder);
        else if (found)
            refused = StartRefusal::untrustedTempFolder(folder, info.st_uid, info.st_mode);
        if (!refused.line.isEmpty()) {
            StartRefusal::say(refused.line);
            if (!StartRefusal::boxLikelyBeforeToolkit())
                std::exit(1);
            // The box needs the toolkit: it gets the system's temp folder.
            qunsetenv("TMPDIR");
            earlyRefusal() = refused;
            return argc;
        }
    }
    const StartRefusal::Text unsettled = InstanceAddresses::settleRuntimeFolder();
    if (!unsettled.line.isEmpty()) {
        // Without a box: the toolkit would make the very folder refused.
        StartRefusal::say(unsettled.line);
        std::exit(1);
    }
    if (findingOnly())
        handlerBeforeToolkit() = qInstallMessageHandler(noDisplayHandler);
    return argc;
}

SingleApplication::SingleApplication(int &argc, char **argv)
    : QApplication(beforeToolkit(argc, argv), argv)
    , d(new SingleApplicationPrivate)
{
    d->application = this;
    if (findingOnly())
        qInstallMessageHandler(handlerBeforeToolkit());
    if (!earlyRefusal().line.isEmpty())
        StartRefusal::refuseSaid(earlyRefusal());
    // The segment and the server are named for the user: one that cannot
    // be told could take another user's instance for its own.
    QString unknownUser;
    if (InstanceUser::userId(&unknownUser) < 0)
        StartRefusal::refuse(StartRefusal::unknownUser(unknownUser));

    if (qEnvironmentVariableIsSet("VARNOLITH_HOLD_INSTANCE_LOCK"))
        InstanceLock::stepHook = holdAtStep;

    // Ask first: an instance of this user that answers where it listens gets
    // the hand-over, whatever lies in the temp folder (its key files may
    // have been removed, another user's file may sit at their names).
    holdAt("BeforeKnock");
    handOverIfAnswered(InstanceAddresses::knockAtInstance(kConnectTimeoutMs, true));

    d->lock = new InstanceLock(segmentKey());
    const auto takeLock = [this](bool clearStale) {
        switch (d->lock->take(clearStale)) {
        case InstanceLock::Outcome::Taken:
            return true;
        case InstanceLock::Outcome::TakenStale:
            trace("stale instance segment cleared");
            return true;
        case InstanceLock::Outcome::TakenAnew:
            trace("instance lock keyed anew");
            return true;
        case InstanceLock::Outcome::Refused:
            StartRefusal::refuse(lockRefusal(*d->lock));
        case InstanceLock::Outcome::Held:
        case InstanceLock::Outcome::Stale:
            break;
        }
        return false;
    };
    // A killed instance's segment is cleared only once nobody answers where
    // it listened.
    if (takeLock(false)) {
        becomeFirstInstanceUnlessAnswered();
        return;
    }

    // A live process holds it: knock where it listens and leave. The place
    // is looked up at each knock: a start holding it just now may not have
    // made its socket yet, and an instance that could not listen never
    // will, which this start says rather than pretend its window was raised.
    // A holder whose state cannot be seen is waited for as a running one;
    // one still stopped at the end of the wait is named with its process.
    // An instance that said it is ending, or that closed the knock and
    // listens no more (it stops listening first), is waited for as long as
    // a busy one: its lock goes once its end is done.
    Knock knocked; ///< the last knock
    QElapsedTimer waited;
    waited.start();
    qint64 holder = -1;
    InstanceProcess::State state = InstanceProcess::State::Running;
    bool ending = false;
    for (;;) {
        knocked = knockAtInstance(kConnectTimeoutMs);
        handOverIfAnswered(knocked);
        // It ended meanwhile: this start is the first now.
        if (!d->lock->heldByLiveInstance() && takeLock(true)) {
            becomeFirstInstanceUnlessAnswered();
            return;
        }
        holder = d->lock->holderPid();
        state = InstanceProcess::state(holder);
        ending = ending || knocked.ending;
        for (const Knock::Closed &closed : knocked.closed) {
            if (closed.pid > 0 && closed.pid == holder && !InstanceAddresses::listenedByOwnUser(closed.place))
                ending = true;
        }
        if (waited.elapsed() >= (state == InstanceProcess::State::Unseen || ending
                                     ? InstanceAddresses::kBusyAnswerMs
                                     : kAnswerWaitMs))
            break;
        QThread::msleep(20);
    }
    // Named, with the commands that end it, only when called as the program.
    const qint64 named = holder > 0 && InstanceProcess::calledAsThisProgram(holder) ? holder : -1;
    if (state == InstanceProcess::State::Stopped)
        StartRefusal::refuse(
            StartRefusal::stoppedStart(d->lock->segmentFile(), named, InstanceProcess::commandOf(named)));
    if (ending)
        StartRefusal::refuse(StartRefusal::endingInstance(d->lock->segmentFile(), named,
                                                          InstanceAddresses::kBusyAnswerMs / 1000));
    refuseBesideClosingInstance(knocked);
    // A process that is not the program took the knock at a place: it is
    // not where the instance does not answer.
    for (const Knock::Closed &closed : knocked.closed) {
        if (knocked.places.size() > 1)
            knocked.places.removeAll(closed.place);
    }
    const bool unseen = state == InstanceProcess::State::Unseen;
    if (!knocked.foreignOwner.isEmpty())
        StartRefusal::refuse(StartRefusal::foreignListener(knocked.places, knocked.foreignOwner));
    if (knocked.closedPath.isEmpty() && unseen)
        StartRefusal::refuse(StartRefusal::notAnsweringUnseen(d->lock->segmentFile(), knocked.places,
                                                              InstanceAddresses::kBusyAnswerMs / 1000));
    if (knocked.closedPath.isEmpty())
        StartRefusal::refuse(StartRefusal::notAnswering(knocked.places));
    // The runtime folder must be its user's alone, mode 0700.
    const QFileInfo folder(QFileInfo(knocked.closedPath).path());
    StartRefusal::refuse(StartRefusal::closedRuntimeFolder(knocked.closedPath, knocked.closedWhy, knocked.places,
                                                           folder.ownerId() == ::geteuid()));
}

void SingleApplication::handOverIfAnswered(const Knock &knocked)
{
    if (knocked.answered) {
        // A lock this start took goes as it came: the instance runs on
        // without it (its key files were removed under it), and what this
        // start found there stays the instance's.
        if (d->lock)
            d->lock->abandon();
        delete d->lock;
        d->lock = nullptr;
        trace("second instance");
        const QString elsewhere = InstanceAddresses::elsewhere(knocked);
        if (!elsewhere.isEmpty())
            StartRefusal::say(elsewhere);
        std::exit(0);
    }
    if (knocked.silent) {
        if (d->lock)
            d->lock->abandon();
        delete d->lock;
        d->lock = nullptr;
        // Stopped: silent after the short wait; running or unseen: after the
        // long one, which the text names.
        if (knocked.silentState == InstanceProcess::State::Running
            || knocked.silentState == InstanceProcess::State::Unseen)
            StartRefusal::refuse(StartRefusal::busyInstance(knocked.silentPlace, knocked.silentPid,
                                                            (knocked.silentMs + 500) / 1000,
                                                            knocked.silentState == InstanceProcess::State::Running));
        StartRefusal::refuse(StartRefusal::silentInstance(knocked.silentPlace, knocked.silentPid,
                                                          InstanceAddresses::kAnswerMs / 1000));
    }
}

void SingleApplication::refuseBesideClosingInstance(const Knock &knocked)
{
    // An instance of an earlier build closes the knock without a word and
    // raises its window; a process that is not the program closes it too,
    // and is passed by. One that no longer listens has ended.
    for (const Knock::Closed &closed : knocked.closed) {
        if (!InstanceProcess::calledAsThisProgram(closed.pid))
            continue;
        if (InstanceProcess::state(closed.pid) == InstanceProcess::State::Gone
            || !InstanceAddresses::listenedByOwnUser(closed.place))
            continue;
        if (d->lock)
            d->lock->abandon();
        delete d->lock;
        d->lock = nullptr;
        StartRefusal::refuse(
            StartRefusal::closedKnock(closed.place, closed.pid, InstanceProcess::commandOf(closed.pid)));
    }
}

bool SingleApplication::becomeFirstInstanceUnlessAnswered()
{
    // The lock is no proof that no instance runs: its key files can be
    // removed while it runs (by hand, by another user in a shared temp
    // folder). An instance that answers where this user's listens is the
    // one, and its socket must stay; one of an earlier build that closes
    // the knock gets no second instance beside it.
    const Knock knocked = InstanceAddresses::knockAtInstance(kConnectTimeoutMs, true);
    handOverIfAnswered(knocked);
    refuseBesideClosingInstance(knocked);
    if (findingOnly()) {
        // Only asked whether an instance runs: none does.
        d->lock->release();
        trace("no instance");
        std::exit(StartOptions::kNoInstance);
    }
    return becomeFirstInstance();
}

bool SingleApplication::becomeFirstInstance()
{
    d->first = true;
    d->localServer = new QLocalServer(this);
    connect(d->localServer, &QLocalServer::newConnection, this, &SingleApplication::slotConnectionEstablished);
    QStringList failures;
    holdAt("BeforeListen");
    // Once it listens it is the instance: a TERM or INT from then on ends it
    // through its end (the socket and the lock let go), even one that comes
    // before the event loop is set up to quit on it.
    terminationsignals::markTermination();
    d->address = InstanceAddresses::listen(d->localServer, &failures);
    trace("first instance");
    if (d->address.isEmpty()) {
        StartRefusal::say(QStringLiteral("cannot listen for later starts at %1; a later start cannot raise this window")
                              .arg(failures.join(QStringLiteral(" nor at "))));
        return false;
    }
    if (traceEnabled())
        StartRefusal::say(QStringLiteral("listening at %1").arg(d->address));
    holdAt("Listening");
    // An instance that is ending stops listening first: a knock taken then
    // would find nobody to bring a window forward. Its end begins before
    // that: at a TERM or INT (marked by the signal's handler), when its last
    // window closed (the quit comes after the events already queued; a
    // logout closes the windows too), or at the quit itself.
    connect(this, &QGuiApplication::lastWindowClosed, this, [this] {
        if (quitOnLastWindowClosed())
            beginEnd();
    });
    connect(this, &QCoreApplication::aboutToQuit, this, &SingleApplication::beginEnd);
    connect(this, &QCoreApplication::aboutToQuit, this, &SingleApplication::stopListening);
    connect(this, &QCoreApplication::aboutToQuit, this, [] { holdAt("AboutToQuit"); });
    const QString standard = InstanceAddresses::instanceWithDefaultTempFolder();
    if (!standard.isEmpty())
        StartRefusal::say(QStringLiteral("an instance of this user runs with the temp folder %1; this start, with "
                                         "TMPDIR=%2, is an instance of its own (unset TMPDIR to bring that one "
                                         "forward instead)")
                              .arg(standard, StartRefusal::shellWord(QDir::tempPath())));
    return true;
}

bool SingleApplication::listensForLaterStarts() const
{
    return d->localServer && d->localServer->isListening();
}

QString SingleApplication::listeningAddress() const
{
    return listensForLaterStarts() ? d->address : QString();
}

void SingleApplication::beginEnd()
{
    if (!d->ending)
        trace("ending");
    d->ending = true;
}

void SingleApplication::stopListening()
{
    if (d->localServer && d->localServer->isListening()) {
        d->localServer->close();
        trace("stopped listening");
    }
}

SingleApplication::~SingleApplication()
{
    // Not listening any more before anything is let go; then the segment,
    // its semaphore and their key files go, and a later start becomes the
    // first instance at once.
    stopListening();
    delete d->lock;
    d->lock = nullptr;
    // The server is the application's child and goes with it.
    delete d;
    d = nullptr;
}

bool SingleApplication::event(QEvent *e)
{
    if (e->type() == QEvent::FileOpen && mainWindow) {
        QMetaObject::invokeMethod(mainWindow, "setMacOpenedFileName", Qt::DirectConnection,
                                  Q_ARG(QString, static_cast<QFileOpenEvent *>(e)->file()));
        return true;
    }
    return QApplication::event(e);
}

void SingleApplication::slotConnectionEstablished()
{
    QLocalSocket *connection = d->localServer->nextPendingConnection();
    if (!connection)
        return;
    // Another user's process may knock at an abstract name: it raises
    // nothing. Once the end began, a knock is told so and raises nothing:
    // the start goes on as if no instance answered.
    const bool ending = d->ending || terminationsignals::endAsked();
    const bool ownUser = InstanceAddresses::answer(connection->socketDescriptor(), ending);
    connection->close();
    delete connection;
    if (!ownUser) {
        trace("knock of another user ignored");
        return;
    }
    if (ending) {
        trace("knock while ending: not raised");
        return;
    }
    trace("showUp");
    emit showUp();
}

void SingleApplication::trace(const char *what)
{
    if (traceEnabled())
        StartRefusal::say(QString::fromLatin1(what));
}
