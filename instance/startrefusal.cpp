/*
 * Words the refusals of a start that cannot go on, shows them and ends the process. The builder
 * methods turn what the caller found (paths, process ids, owners, modes) into a Text: one line,
 * and the paths and commands in it that must not be broken across lines. refuse() prints the line
 * and passes the Text to refuseSaid(), which shows it in a message box where that makes sense and
 * then exits with status 1. boxText() finds the pieces by searching the line, so a builder must
 * list them spelled exactly as the line has them. The shared flag lineOnly turns the box off.
 */
#include "instance/startrefusal.h"

#include "link/appstyle.h"
#include "instance/instanceguard.h"
#include "instance/instanceprocess.h"
#include "instance/instanceuser.h"
#include "instance/windowrequests.h"
#include "link/prompt.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QTextBoundaryFinder>
#include <QtCore/QTimer>
#include <QtGui/QFontInfo>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace {

void trace(const QString &what)
{
    // The variable only has to be set; its value, even an empty one, does not matter.
    if (qEnvironmentVariableIsSet("VARNOLITH_TRACE_INSTANCE"))
        StartRefusal::say(what);
}

// Where nobody looks at a screen the box would only wait, and a terminal
// shows the line already; a start from a desktop menu shows nothing else.
bool showsBox()
{
    // The name is there only once a GUI application exists, which is why refuseSaid() tests for
    // the application object before it calls this. The prefix test below also covers platforms
    // such as "minimalegl".
    const QString platform = QGuiApplication::platformName();
    return !StartRefusal::lineOnly && !platform.startsWith(QLatin1String("offscreen")) && !platform.startsWith(QLatin1String("minimal"))
        && !::isatty(STDERR_FILENO);
}

// How long a refusal box waits for the operator before it closes itself:
// a start whose screen nobody watches (a virtual one, its output in a pipe)
// must still end. VARNOLITH_REFUSAL_BOX_MS shortens it for tests.
int boxMs()
{
    bool given = false;
    // The flag is false for an unset variable and for text that is no number. So "1500" gives 1500
    // ms, while "abc", "0" and "-5" give the full minute.
    const int ms = qEnvironmentVariableIntValue("VARNOLITH_REFUSAL_BOX_MS", &given);
    return given && ms > 0 ? ms : 60000;
}

// refuseSaid() holds no pointer to the box it asks for, so its timers look for it here among the
// top-level widgets. The first visible message box is taken; the result is null while none is
// shown, and callers must test for that.
QMessageBox *openBox()
{
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        auto *box = qobject_cast<QMessageBox *>(window);
        if (box && box->isVisible())
            return box;
    }
    return nullptr;
}

// What this user can do while another user's file, object or process sits
// in the temp folder: a temp folder of its own, where no other user can.
// chmod as well: mkdir leaves a folder that is there already as it is.
const QString kOwnTempFolder = QStringLiteral("mkdir -p ~/tmp && chmod 700 ~/tmp && export TMPDIR=~/tmp");

// Starts with "; " because callers append it to a finished line that has no full stop. A caller
// that does so must also put kOwnTempFolder among its pieces, or the box may break the command.
QString ownTempFolderRemedy()
{
    return QStringLiteral("; until then, start it with TMPDIR naming a folder of this user's own (%1)")
        .arg(kOwnTempFolder);
}

// Turns an empty owner into a phrase, so the result is never empty. lockStaysLockedBy() and
// foreignTempFolder() depend on that, as they read an empty owner as "no foreign owner".
QString ownerOrSomeone(const QString &owner)
{
    return owner.isEmpty() ? QStringLiteral("another user, one this user namespace cannot name") : owner;
}

} // namespace

void StartRefusal::say(const QString &line)
{
    // The line is an argument and not the format, so a "%" in a path is printed as it is.
    std::fprintf(stderr, "varnolith: %s\n", qPrintable(line));
    std::fflush(stderr);
}

// Makes a word fit to paste into a shell command. Plain words stay bare; others go into single
// quotes, where an inner quote is written as '\'' (close, escaped quote, open again). "/tmp/a b"
// becomes '/tmp/a b', and "it's" becomes 'it'\''s'. An empty word does not match the pattern,
// which asks for at least one character, and comes back as ''.
QString StartRefusal::shellWord(const QString &word)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./,:=+@%^-]+$"));
    if (plain.match(word).hasMatch())
        return word;
    return QLatin1Char('\'') + QString(word).replace(QLatin1String("'"), QLatin1String("'\\''")) + QLatin1Char('\'');
}

StartRefusal::Text StartRefusal::unknownUser(const QString &why)
{
    return {QStringLiteral("cannot tell which user this is (%1); this start cannot go on: start it as a user of "
                           "this machine, outside a user namespace or in one that maps that user (as "
                           "scripts/netns.sh does)")
                .arg(why),
            {QStringLiteral("scripts/netns.sh")}};
}

StartRefusal::Text StartRefusal::missingTempFolder(const QString &folder)
{
    // The folder is quoted in the command but stands as it is in the sentence, so both spellings
    // are listed as pieces below. The two-argument arg() fills both places in one pass, so a "%2"
    // inside the folder's name is not taken for a placeholder.
    const QString mkdir = QStringLiteral("mkdir -p ") + shellWord(folder);
    return {QStringLiteral("cannot make the instance lock in %1: that folder, named by TMPDIR, does not exist; make "
                           "it (%2) or unset TMPDIR (unset TMPDIR), and start again")
                .arg(folder, mkdir),
            {folder, mkdir, QStringLiteral("unset TMPDIR")}};
}

// Offers no mkdir, unlike missingTempFolder(): the name is taken by a file, and mkdir -p would
// fail on it.
StartRefusal::Text StartRefusal::tempNotAFolder(const QString &path)
{
    return {QStringLiteral("cannot make the instance lock in %1: TMPDIR names a file that is not a folder; set "
                           "TMPDIR to a folder or unset it (unset TMPDIR), and start again")
                .arg(path),
            {path, QStringLiteral("unset TMPDIR")}};
}

StartRefusal::Text StartRefusal::cannotMakeLock(const QString &file, const QString &folder, const QString &why,
                                                bool folderClosed)
{
    // Unless the folder itself is what refuses, there is no remedy to name, only the reason. The
    // folder is listed as a piece although this line does not name it separately; a piece that
    // boxText() does not find changes nothing.
    if (!folderClosed)
        return {QStringLiteral("cannot make the instance lock %1 (%2); this start cannot go on").arg(file, why),
                {file, folder}};
    return {QStringLiteral("cannot make the instance lock %1 (%2: %3); this start cannot go on: let this user "
                           "write in %2 or set TMPDIR to a folder this user can write, and start again")
                .arg(file, folder, why),
            {file, folder}};
}

// The line reads "is <kind> of <owner>", so the kind must come with its article, as in "a folder".
// An empty owner is allowed and becomes a phrase.
StartRefusal::Text StartRefusal::foreignKeyFile(const QString &file, const QString &kind, const QString &owner)
{
    const QString rm = QStringLiteral("rm ") + shellWord(file);
    return {QStringLiteral("the instance lock %1 is %2 of %3, not a file of this user's; this start cannot go on "
                           "until that user or an administrator removes it (%4)")
                    .arg(file, kind, ownerOrSomeone(owner), rm)
                + ownTempFolderRemedy(),
            {file, rm, kOwnTempFolder}};
}

// The list must not be empty, since its first entry is read without a test. The wording for more
// than one names the first and the last file and speaks of one semaphore and one segment, so it
// fits exactly two entries.
StartRefusal::Text StartRefusal::heldByOthers(const QList<HeldObject> &held)
{
    QStringList files;
    QStringList holders;
    QStringList commands;
    for (const HeldObject &object : held) {
        files << object.file;
        holders << ownerOrSomeone(object.owner);
        // ipcrm removes by key with the capital letters: -S for a semaphore, -M for a
        // shared-memory segment. The cast to uint and the padding give eight hex digits, also when
        // the key's top bit is set: key 0x1a2b3 of a semaphore becomes "-S 0x0001a2b3".
        commands << QStringLiteral("-%1 0x%2")
                        .arg(QLatin1Char(object.semaphore ? 'S' : 'M'))
                        .arg(uint(object.key), 8, 16, QLatin1Char('0'));
    }
    // Two objects of one owner name that owner once and say "that user"; two different owners are
    // joined by "and" and become "those users". Two owners that cannot be named share the same
    // phrase and so count as one.
    holders.removeDuplicates();
    const QString remover = holders.size() == 1 ? QStringLiteral("that user") : QStringLiteral("those users");
    const QString ipcrm = QStringLiteral("ipcrm ") + commands.join(QLatin1Char(' '));
    if (held.size() == 1)
        return {QStringLiteral("the instance lock %1 is held by %2; this start cannot go on until %3 or an "
                               "administrator removes that file and its %4 (%5)")
                    .arg(files.constFirst(), holders.constFirst(), remover,
                         held.constFirst().semaphore ? QStringLiteral("semaphore")
                                                     : QStringLiteral("shared-memory segment"),
                         ipcrm)
                    + ownTempFolderRemedy(),
                files + QStringList{ipcrm, kOwnTempFolder}};
    return {QStringLiteral("the instance locks %1 and %2 are held by %3; this start cannot go on until %4 or an "
                           "administrator removes those files, the semaphore and the shared-memory segment (%5)")
                .arg(files.constFirst(), files.constLast(), holders.join(QStringLiteral(" and ")), remover, ipcrm)
                + ownTempFolderRemedy(),
            files + QStringList{ipcrm, kOwnTempFolder}};
}

StartRefusal::Text StartRefusal::lockStaysLocked(const QString &file, key_t key)
{
    // A key only from a file that is there: ftok() of none names no object.
    if (key == -1)
        return {QStringLiteral("the instance lock %1 stays locked by a process that cannot be seen here; this start "
                               "cannot go on: end the start of the program that holds it, and start again")
                    .arg(file),
                {file}};
    // Names the semaphore alone, because that is what stays locked; the shared-memory segment is
    // not part of this remedy.
    const QString ipcrm = QStringLiteral("ipcrm -S 0x%1").arg(uint(key), 8, 16, QLatin1Char('0'));
    return {QStringLiteral("the instance lock %1 stays locked by a process that cannot be seen here; this start "
                           "cannot go on: end the start of the program that holds it, or, when none runs, remove "
                           "the semaphore (%2), and start again")
                .arg(file, ipcrm),
            {file, ipcrm}};
}

// Looks up the process's owner and state and leaves the wording to the overload below. A negative
// owner id counts as not foreign, so the line then offers commands to this user.
StartRefusal::Text StartRefusal::lockStaysLockedBy(const QString &file, qint64 pid, const QString &command)
{
    const qint64 owner = InstanceProcess::ownerOf(pid);
    const bool foreign = owner >= 0 && owner != qint64(::geteuid());
    return lockStaysLockedBy(file, pid, command, foreign ? ownerOrSomeone(InstanceUser::describe(uint(owner))) : QString(),
                             InstanceProcess::state(pid) == InstanceProcess::State::Stopped);
}

// An empty owner means the process is this user's. The owner is tested before the stopped state,
// because the commands of the later cases are of no use to a user who may not signal the process.
StartRefusal::Text StartRefusal::lockStaysLockedBy(const QString &file, qint64 pid, const QString &command,
                                                   const QString &owner, bool stopped)
{
    // The name is left out when it is not known: "process 4711 (prog)" or just "process 4711".
    const QString process = QStringLiteral("process %1%2")
                                .arg(pid)
                                .arg(command.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(command));
    if (!owner.isEmpty()) {
        // Not this user's to end.
        return {QStringLiteral("the instance lock %1 stays locked by %2 of %3, which this user cannot end; this "
                               "start cannot go on until that user or an administrator ends it")
                        .arg(file, process, owner)
                    + ownTempFolderRemedy(),
                {file, kOwnTempFolder}};
    }
    if (stopped) {
        // A stopped process takes a plain kill only once it goes on.
        const QString resume = QStringLiteral("kill -CONT %1").arg(pid);
        // SIGKILL takes effect on a stopped process without resuming it first, so this command is
        // enough by itself.
        const QString kill = QStringLiteral("kill -9 %1").arg(pid);
        return {QStringLiteral("the instance lock %1 stays locked by %2, which is stopped; this start cannot go "
                               "on: let it go on (%3) or end it (%4), and start again")
                    .arg(file, process, resume, kill),
                {file, resume, kill}};
    }
    const QString kill = QStringLiteral("kill %1").arg(pid);
    return {QStringLiteral("the instance lock %1 stays locked by %2; this start cannot go on: end that process "
                           "(%3) when it is a start of the program that does not go on, and start again")
                .arg(file, process, kill),
            {file, kill}};
}

// The owner picks the reason. With one, the folder is somebody else's and the mode is not printed;
// with an empty one, the mode is the reason, shown as at least four octal digits, so 0775 reads
// "0775".
StartRefusal::Text StartRefusal::foreignTempFolder(const QString &folder, const QString &owner, uint mode)
{
    const QString unset = QStringLiteral("unset TMPDIR");
    const QString why = owner.isEmpty()
        ? QStringLiteral("other users may write in it and it is not sticky (mode %1)").arg(mode, 4, 8, QLatin1Char('0'))
        : QStringLiteral("it is %1's, not this user's").arg(owner);
    return {QStringLiteral("the temp folder %1, named by TMPDIR, cannot hold the instance lock: %2, so another user "
                           "could remove or take its files; this start cannot go on: set TMPDIR to a folder of this "
                           "user's own (%3) or unset it (%4), and start again")
                .arg(folder, why, kOwnTempFolder, unset),
            {folder, kOwnTempFolder, unset}};
}

StartRefusal::Text StartRefusal::openOwnTempFolder(const QString &folder, uint mode)
{
    // The folder is this user's, so closing it to others is a remedy here; foreignTempFolder()
    // cannot offer that and sends the user to another folder instead.
    const QString chmod = QStringLiteral("chmod 700 ") + shellWord(folder);
    const QString unset = QStringLiteral("unset TMPDIR");
    return {QStringLiteral("the temp folder %1, named by TMPDIR, cannot hold the instance lock: other users may "
                           "write in it and it is not sticky (mode %2), so another user could remove or take its "
                           "files; this start cannot go on: close it to other users (%3) or unset TMPDIR (%4), and "
                           "start again")
                .arg(folder)
                .arg(mode, 4, 8, QLatin1Char('0'))
                .arg(chmod, unset),
            {folder, chmod, unset}};
}

// The places follow "does not answer at", so two of them read "at A nor at B". They are also the
// pieces to keep whole.
StartRefusal::Text StartRefusal::notAnswering(const QStringList &places)
{
    return {QStringLiteral("another instance is running but does not answer at %1; its window was not raised: "
                           "bring it forward from the desktop, or close it and start again")
                .arg(places.join(QStringLiteral(" nor at "))),
            places};
}

// A process id of 0 or less means it is not known: the line then speaks of "its process" and the
// remedy has no command. The remedy ends with "; " because the line goes on with "else start
// again" right after it.
StartRefusal::Text StartRefusal::silentInstance(const QString &place, qint64 pid, int seconds)
{
    const QString who = pid > 0 ? QStringLiteral("process %1").arg(pid) : QStringLiteral("its process");
    const QString remedy = pid > 0 ? QStringLiteral("if it is stopped, continue it (kill -CONT %1); ").arg(pid)
                                   : QStringLiteral("if it is stopped, continue it; ");
    return {QStringLiteral("the instance does not answer (stopped or ending): %1 took the knock at %2 but neither "
                           "answered nor closed it within %3 s; its window was not raised: %4else start again "
                           "once it has ended")
                .arg(who, place)
                .arg(seconds)
                .arg(remedy),
            pid > 0 ? QStringList{place, QStringLiteral("kill -CONT %1").arg(pid)} : QStringList{place}};
}

// What the line advises depends on whether the process's state could be seen. If so, it is known
// to run, and ending it is the only command offered; if not, it may be stopped, and continuing it
// comes first.
StartRefusal::Text StartRefusal::busyInstance(const QString &place, qint64 pid, int seconds, bool seen)
{
    const QString who = pid > 0 ? QStringLiteral("process %1").arg(pid) : QStringLiteral("its process");
    const QString state = seen ? QStringLiteral("it runs")
                               : QStringLiteral("whether it runs or is stopped cannot be seen here");
    // Without a process id no command can be built, so this case is worded apart and asks only to
    // wait.
    if (pid <= 0)
        return {QStringLiteral("the instance does not answer: %1 took the knock at %2 but neither answered nor closed "
                               "it within %3 s, and %4; its window was not raised: start again once it answers or "
                               "has ended")
                    .arg(who, place)
                    .arg(seconds)
                    .arg(state),
                {place}};
    const QString resume = QStringLiteral("kill -CONT %1").arg(pid);
    const QString end = QStringLiteral("kill %1").arg(pid);
    const QString remedy = seen
        ? QStringLiteral("start again once it is less busy, or end it (%1) and start again").arg(end)
        : QStringLiteral("if it is stopped, continue it (%1); else start again once it answers, or end it (%2) and "
                         "start again")
              .arg(resume, end);
    return {QStringLiteral("the instance does not answer: %1 took the knock at %2 but neither answered nor closed it "
                           "within %3 s, and %4; its window was not raised: %5")
                .arg(who, place)
                .arg(seconds)
                .arg(state, remedy),
            seen ? QStringList{place, end} : QStringList{place, resume, end}};
}

// Offers both ways out of a stop, as the line cannot tell whether the process is a start that has
// not listened yet or an instance in its end. With no process id it asks for the same in words,
// without commands.
StartRefusal::Text StartRefusal::stoppedStart(const QString &file, qint64 pid, const QString &command)
{
    if (pid <= 0)
        return {QStringLiteral("the instance lock %1 is held by a stopped process that does not listen for later "
                               "starts and is not called as the program; this start cannot go on: let that process go "
                               "on or end it, and start again")
                    .arg(file),
                {file}};
    const QString process = QStringLiteral("process %1%2")
                                .arg(pid)
                                .arg(command.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(command));
    const QString resume = QStringLiteral("kill -CONT %1").arg(pid);
    const QString kill = QStringLiteral("kill -9 %1").arg(pid);
    return {QStringLiteral("the instance lock %1 is held by %2, which is stopped and does not listen for later "
                           "starts (a start of the program stopped before it listens, or an instance stopped in its "
                           "end); this start cannot go on: let it go on (%3) or end it (%4), and start again")
                .arg(file, process, resume, kill),
            {file, resume, kill}};
}

StartRefusal::Text StartRefusal::endingInstance(const QString &file, qint64 pid, int seconds)
{
    if (pid <= 0)
        return {QStringLiteral("the instance is ending, but the instance lock %1 is still held after %2 s; its "
                               "window was not raised: start again once it has ended")
                    .arg(file)
                    .arg(seconds),
                QStringList{file}};
    // "%1" stands twice in the line, and a single arg() fills both places, so the process and the
    // kill command show the same id.
    return {QStringLiteral("the instance is ending, but its process %1 still holds the instance lock %2 after %3 s; "
                           "its window was not raised: start again once it has ended, or end it (kill %1)")
                .arg(pid)
                .arg(file)
                .arg(seconds),
            QStringList{file, QStringLiteral("kill %1").arg(pid)}};
}

StartRefusal::Text StartRefusal::closedKnock(const QString &place, qint64 pid, const QString &command)
{
    // Three wordings by what is known: no id gives "a process of this user", an id alone "process
    // 4711", both "process 4711 (prog)". The line starts with this phrase, whose small first
    // letter boxText() raises.
    const QString who = pid <= 0 ? QStringLiteral("a process of this user")
        : command.isEmpty()      ? QStringLiteral("process %1").arg(pid)
                                 : QStringLiteral("process %1 (%2)").arg(pid).arg(command);
    const QString remedy = pid > 0 ? QStringLiteral("end it (kill %1)").arg(pid) : QStringLiteral("end it");
    QStringList whole{place};
    // The command is a piece only when the remedy contains it, which takes a known process id.
    if (pid > 0)
        whole << QStringLiteral("kill %1").arg(pid);
    return {QStringLiteral("%1 listens at %2, where the instance listens: it closed the knock without answering; "
                           "its window may have been raised (an instance of an earlier build does so); this start "
                           "makes no second instance beside it: if no window came forward, %3 and start again")
                .arg(who, place, remedy),
            whole};
}

StartRefusal::Text StartRefusal::notAnsweringUnseen(const QString &file, const QStringList &places, int seconds)
{
    // Admits that the holder's state is unknown, so unlike stoppedStart() it offers no signal to
    // send.
    return {QStringLiteral("the instance lock %1 is held, but nothing answers at %2 within %3 s, and whether its "
                           "holder runs or is stopped cannot be seen here; its window was not raised: bring it "
                           "forward from the desktop, or end that start of the program and start again")
                .arg(file, places.join(QStringLiteral(" nor at ")))
                .arg(seconds),
            QStringList{file} + places};
}

// The last of the places must be the address where the other user listens, since the line names it
// as such; the list must therefore not be empty. The owner goes into the line as given, without
// the phrase for an empty one.
StartRefusal::Text StartRefusal::foreignListener(const QStringList &places, const QString &owner)
{
    // The name stays that user's while the process runs: only another
    // address helps, and a runtime folder is one no other user can take.
    return {QStringLiteral("another instance is running but does not answer at %1; a process of %2 listens at %3, "
                           "so the instance could not; its window was not raised: bring it forward from the "
                           "desktop; for later starts to reach it, close it and start it with XDG_RUNTIME_DIR "
                           "naming a folder of this user's own with mode 0700, where no other user can listen")
                .arg(places.join(QStringLiteral(" nor at ")), owner, places.constLast()),
            places};
}

StartRefusal::Text StartRefusal::noRuntimeFolder(const QString &given, const QString &givenWhy,
                                                 const QString &fallback, const QString &fallbackWhy)
{
    // An empty path stands for a variable that is not set, and its reason is then not used. That
    // empty path still goes into the pieces, where boxText() drops it.
    const QString named = given.isEmpty()
        ? QStringLiteral("XDG_RUNTIME_DIR is not set")
        : QStringLiteral("XDG_RUNTIME_DIR names %1, which is not a folder of this user's with mode 0700 (%2)")
              .arg(given, givenWhy);
    return {QStringLiteral("no runtime folder for this start: %1, and %2 cannot be one (%3); this start cannot go "
                           "on: set XDG_RUNTIME_DIR to a folder of this user's own with mode 0700, and start again")
                .arg(named, fallback, fallbackWhy),
            {given, fallback}};
}

StartRefusal::Text StartRefusal::closedRuntimeFolder(const QString &socket, const QString &why,
                                                     const QStringList &places, bool ownFolder)
{
    // The folder is the socket's path up to its last "/": "/run/user/1000/x" gives
    // "/run/user/1000". The socket must therefore be a path and not a bare name.
    const QString folder = socket.left(socket.lastIndexOf(QLatin1Char('/')));
    const QString chmod = QStringLiteral("chmod 700 ") + shellWord(folder);
    const QString remedy = ownFolder
        ? QStringLiteral("give %1 back mode 0700 (%2) and start again").arg(folder, chmod)
        : QStringLiteral("%1 is not this user's: XDG_RUNTIME_DIR must name a folder of this user's own").arg(folder);
    QStringList whole{socket, folder};
    // The other remedy has no command in it, since this user cannot change the mode of a folder
    // that belongs to someone else.
    if (ownFolder)
        whole << chmod;
    return {QStringLiteral("another instance is running but cannot be reached at %1: its folder cannot be entered "
                           "(%2); nothing answers at %3 either; its window was not raised; %4")
                .arg(socket, why, places.join(QStringLiteral(" nor at ")), remedy),
            whole + places};
}

// Judges a temp folder by its owner first and its mode second. A folder that passes gives a Text
// with an empty line, so the caller must test for that before refusing: refuse() ends the process
// whatever it is given.
StartRefusal::Text StartRefusal::untrustedTempFolder(const QString &folder, uint owner, uint mode)
{
    // Only its owner, root, and (sticky) a file's owner remove a file there.
    // Seen from a user namespace that does not map root, the system's /tmp
    // is the overflow id's: a sticky folder of that id passes.
    const bool sticky = mode & S_ISVTX;
    // The mode is handed on with its file type bits here, which does no harm: the owner phrase is
    // never empty, and foreignTempFolder() then does not print the mode.
    if (!InstanceGuard::trustedOwner(owner) && !(sticky && owner == InstanceUser::overflowId()))
        return foreignTempFolder(folder, ownerOrSomeone(InstanceUser::describe(owner)), mode);
    // For a folder whose owner passed: 0755 lets no one else write and passes, 01777 is sticky and
    // passes, 0775 is refused. The mask 07777 drops the file type bits, so that 040775 is shown as
    // 0775.
    if ((mode & (S_IWGRP | S_IWOTH)) && !sticky)
        return owner == ::geteuid() ? openOwnTempFolder(folder, mode & 07777)
                                    : foreignTempFolder(folder, QString(), mode & 07777);
    return {};
}

// Makes a sentence of the line, which is why the builders start in lower case and end without a
// full stop. The pieces are then looked up in that text and replaced by a form in which no line
// can break.
QString StartRefusal::boxText(const QString &line, const QStringList &whole)
{
    QString text = line.left(1).toUpper() + line.mid(1) + QLatin1Char('.');
    // Longest first: a command holds a path, a path the folders above it.
    QStringList pieces = whole;
    pieces.removeAll(QString());
    pieces.removeDuplicates();
    // If a path went first, the joiners put into it would keep the command that holds it from
    // being found. The other way round, a path inside a finished command no longer matches once
    // joiners stand in it, so it is not treated twice.
    std::sort(pieces.begin(), pieces.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &piece : qAsConst(pieces)) {
        // Where a line could break inside it, a blank becomes a no-break
        // space and a word joiner goes in elsewhere (after "/" or "-").
        QString kept;
        QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, piece);
        int from = 0;
        // A boundary at the piece's end is no break inside it and ends the loop, as does -1 when
        // there are no more. For "kill 4711" the one inner boundary is 5: "kill " gets a no-break
        // space for its blank, and "4711" is left for the line after the loop.
        for (int at = breaks.toNextBoundary(); at > 0 && at < piece.size(); at = breaks.toNextBoundary()) {
            QString part = piece.mid(from, at - from);
            if (part.endsWith(QLatin1Char(' ')))
                part[part.size() - 1] = QChar(QChar::Nbsp);
            else
                part += QChar(0x2060);
            kept += part;
            from = at;
        }
        // Adds what follows the last break, or the whole piece when it has none.
        kept += piece.mid(from);
        text.replace(piece, kept);
    }
    return text;
}

// Once set, both showsBox() and boxLikelyBeforeToolkit() answer no, and a refusal is its line on
// standard error alone.
bool StartRefusal::lineOnly = false;

// Foretells showsBox() from the environment while there is no application object to ask for its
// platform. It also wants a display to be named, as no box could open otherwise. It remains a
// guess: a -platform option on the command line is not looked at.
bool StartRefusal::boxLikelyBeforeToolkit()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (lineOnly || platform.startsWith("offscreen") || platform.startsWith("minimal") || ::isatty(STDERR_FILENO))
        return false;
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// Does not return. The line is printed before the box opens, so it can be read even while the box
// waits for an answer.
void StartRefusal::refuse(const Text &text)
{
    say(text.line);
    refuseSaid(text);
}

// For a caller whose line is already on standard error: it is not printed a second time. It does
// not return either, and as std::exit() does not unwind the stack, the destructors of the callers'
// local objects do not run.
void StartRefusal::refuseSaid(const Text &text)
{
    if (QCoreApplication::instance() && showsBox()) {
        // In the windows' own look, which main() has not applied yet.
        applyAppStyle();
        prompt::Request box;
        box.icon = QMessageBox::Critical;
        box.title = QStringLiteral("Varnolith");
        box.text = boxText(text.line, text.whole);
        // Both run in the box's own event loop, so once it is shown.
        QTimer shown;
        shown.setSingleShot(true);
        QObject::connect(&shown, &QTimer::timeout, [] {
            // Else the box may wait unseen in the connection's buffer.
            sendWindowRequests();
            const QMessageBox *open = openBox();
            // Found by the object name Qt gives the text label inside a message box. If there is
            // no such label, only the trace line is missing; the refusal goes on as before.
            const QLabel *label = open ? open->findChild<QLabel *>(QStringLiteral("qt_msgbox_label")) : nullptr;
            if (label)
                trace(QStringLiteral("refusal box shown in ") + QFontInfo(label->font()).family());
        });
        // Not single-shot: should no box be visible when it fires, it tries again after another
        // full interval. Closing the box lets control go on to the exit below.
        QTimer closer; // again until it finds the box
        QObject::connect(&closer, &QTimer::timeout, [] {
            if (QMessageBox *open = openBox()) {
                trace(QStringLiteral("refusal box closed by itself"));
                open->done(0);
            }
        });
        // Both timers must be started before ask(), which holds control until the box is closed.
        // An interval of 0 fires as soon as the event loop has dealt with the events already
        // waiting.
        shown.start(0);
        closer.start(boxMs());
        prompt::ask(box);
    }
    // The status is 1 with or without a box, however the box was closed.
    std::exit(1);
}
