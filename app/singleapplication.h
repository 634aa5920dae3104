#pragma once
// The application object: a QApplication that lets only one instance of the
// program run per user. The first instance holds a one-byte shared-memory
// segment and a local server, both named from the organisation and
// application names and the user; a later start connects to that server,
// sends nothing and ends with status 0, and the first instance answers with
// showUp(). Desktop file-open events go to the main window.

#include <QtWidgets/QApplication>

class MainWindow;
struct SingleApplicationPrivate;

class SingleApplication : public QApplication
{
    Q_OBJECT

public:
    // In a second instance this ends the process and does not return: with
    // status 0 once the first instance took the knock, with status 1 and a
    // line on standard error when the first instance does not answer, or
    // when the segment cannot be had (another user's, or no key file), or
    // the user cannot be told. On a screen, with no terminal to show that
    // line, a message box shows it as well, which closes itself after a
    // minute: a screen nobody watches must not keep the start running.
    // The first instance removes at its clean end the semaphore that
    // guards the segment and its key file, also those it took over from a
    // killed instance.
    SingleApplication(int &argc, char **argv);
    ~SingleApplication() override;

    // Organisation name followed by application name, stripped of everything
    // but word characters, "-", "." and blanks.
    static QString instanceKey();
    // The segment's key: the instance key, "-" and the user id. Its key file
    // lives in the temp folder, which users of one machine share (/tmp), and
    // one user's segment must not stop another's start.
    static QString segmentKey();

    // Where the first instance listens for later starts, in the order it
    // tries them. A socket path holds at most 107 bytes, and the temp folder
    // can be longer than that, so: a path in the runtime folder when it is
    // short enough (XDG_RUNTIME_DIR when set and absolute, else the
    // toolkit's own <temp folder>/runtime-<user name>, which scripts/run.sh
    // also gives the demo); then, on Linux, a name in the abstract
    // socket namespace, written with a leading "@" (else a path in the temp
    // folder, or in /tmp when that is too long). The runtime folder may still
    // be unusable (read only, not a folder, another user's after su): then
    // the next place serves. The name holds the instance key, the user id and
    // a digest of the temp folder, which also places the segment, so two
    // instances with different temp folders never share a server.
    static QStringList serverAddresses();
    // The first of them.
    static QString serverAddress();
    // Where a later start looks for the running first instance: the
    // runtime-folder path when a socket of this user's sits there (the first
    // instance's, or a killed one's), else the last place, where the first
    // instance goes when the folder cannot take its socket.
    static QString instanceAddress();
    // What a knock at the running instance found.
    struct Knock
    {
        bool answered = false;
        QStringList places;  ///< the places knocked at, in order
        QString closedPath;  ///< the runtime-folder path when its folder cannot be entered
        QString closedWhy;   ///< and why
    };
    // Knocks there. A socket of ours at the path that does not answer is a
    // killed instance's; the abstract name is tried after it only when the
    // folder cannot take a new socket, since a first instance that found
    // the folder usable would listen in it. A folder that cannot be entered
    // hides whether a socket is there: the abstract name is tried, and the
    // knock says which folder was closed. A socket of this user's with the
    // same name in another runtime folder (the toolkit's, a login's
    // /run/user/<id>) is knocked at too: an instance started with another
    // environment, as the demo in its own network namespace, listens there.
    static Knock knockAtInstance(int timeoutMs);
    // Connects to a server at such an address; true when it took the
    // connection within the time and (on Linux, by the peer's credentials)
    // runs as this user: another user's listener is reported and counts as
    // none. The connection is closed again at once.
    static bool knock(const QString &address, int timeoutMs);

    // The text of a refusal's message box: the line as a sentence, with
    // the paths in it kept on one line each (the box breaks a path only
    // where it is wider than the box can be).
    static QString refusalBoxText(const QString &line, const QStringList &paths);

    // Command line. An argument that starts with "-" is an option, never a
    // project file. --help (-h) and --version (-v) are answered from the raw
    // arguments, before any application object exists: they need no window
    // system and leave the instance lock alone. Returns the exit code when
    // one of them was given and answered, else -1.
    static int answerInformationOptions(int argc, char **argv);
    // Decided before the application object exists too (the toolkit ends the
    // process when it finds no display): an option that is neither ours nor
    // one of the toolkit's ends the program with status 2 and one line on
    // standard error, as does a toolkit option without its value. Returns 2
    // then, else -1.
    static int refuseUnknownOptions(int argc, char **argv);
    // The first argument after the program name that starts with "-" and is
    // no toolkit option (-platform, -style, -display, ..., also written with
    // two dashes) nor the value of one; empty when there is none. When it is
    // a toolkit option missing its value, *missingValue is set.
    static QString unknownOption(const QStringList &arguments, bool *missingValue = nullptr);

    // True when the first instance's server is listening (it reports on
    // standard error when it can listen nowhere).
    bool listensForLaterStarts() const;
    // Where it listens; empty when it does not.
    QString listeningAddress() const;

    // How long a later start waits for the first instance to accept.
    static constexpr int kConnectTimeoutMs = 100;
    // How long a later start goes on knocking when the segment is held by a
    // live instance that does not answer (it may be starting just now).
    static constexpr int kAnswerWaitMs = 1000;

    MainWindow *mainWindow = nullptr; ///< receives file-open events; set by the entry point

signals:
    void showUp();

protected:
    bool event(QEvent *e) override;

private slots:
    void slotConnectionEstablished();

private:
    bool becomeFirstInstance();

    SingleApplicationPrivate *d; ///< lives as long as the application object
};
