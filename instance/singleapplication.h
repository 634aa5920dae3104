#pragma once
// The application object: a QApplication that lets only one instance of the
// program run per user and temp folder. The first instance holds a one-byte
// shared-memory segment and a local server, both named from the organisation
// and application names and the user. Every start first knocks at that
// server; when the instance answers ("display <name>") the start ends with
// status 0, and the instance brings its window forward (showUp()) for a
// start of its own user. Desktop file-open events go to the
// main window.

#include "instance/instanceaddresses.h"

#include <QtWidgets/QApplication>

class QMainWindow;
struct SingleApplicationPrivate;

class SingleApplication : public QApplication
{
    Q_OBJECT

public:
    // In a second instance this ends the process and does not return: with
    // status 0 once the first instance of this user answered the knock
    // (a knock closed without that answer is none: the start goes on as if
    // nobody listened), with status 1 and a line on standard error when the
    // first instance does not answer, or takes the knock and neither
    // answers nor closes it (stopped, or busy past the long wait), or when
    // the segment cannot be had (another user's, or no key file), or the
    // user cannot be told. On a screen, with no terminal to show that
    // line, a message box shows it as well, which closes itself after a
    // minute: a screen nobody watches must not keep the start running.
    // The first instance removes at its clean end the semaphore that
    // guards the segment and its key file, also those it took over from a
    // killed instance.
    SingleApplication(int &argc, char **argv);
    ~SingleApplication() override;

    // Organisation name followed by application name, stripped of everything
    // but word characters, "-", "." and blanks.
    // A line on standard error for tests that watch the hand-over
    // (VARNOLITH_TRACE_INSTANCE set); nothing otherwise.
    static void trace(const char *what);
    static QString instanceKey();
    // The segment's key: the instance key, "-" and the user id. Its key file
    // lives in the temp folder, which users of one machine share (/tmp), and
    // one user's segment must not stop another's start.
    static QString segmentKey();

    // Where the first instance listens for later starts, in the order it
    // tries them, and where a later start looks for it (InstanceAddresses).
    static QStringList serverAddresses();
    // The first of them.
    static QString serverAddress();
    static QString instanceAddress();
    using Knock = InstanceAddresses::Knock;
    static Knock knockAtInstance(int timeoutMs);
    static bool knock(const QString &address, int timeoutMs);

    // The text of a refusal's message box (StartRefusal::boxText): the line
    // as a sentence, with the paths and commands in it kept whole.
    static QString refusalBoxText(const QString &line, const QStringList &paths);

    // The command line (StartOptions), decided before the application
    // object exists.
    static int answerInformationOptions(int argc, char **argv);
    static int refuseUnknownOptions(int argc, char **argv);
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

    // Receives file-open events (its slot setMacOpenedFileName); set by the
    // entry point. The main window is the program's, above this library.
    QMainWindow *mainWindow = nullptr;

signals:
    void showUp();

protected:
    bool event(QEvent *e) override;

private slots:
    void slotConnectionEstablished();
    // The instance's end begins: a knock from now on is answered "ending"
    // and raises nothing.
    void beginEnd();
    // Later starts find nobody listening and go on as if none ran.
    void stopListening();

private:
    // Decided before the toolkit starts, which looks for a runtime folder
    // under the temp folder: a TMPDIR that names no folder is refused, and
    // the runtime folder is the machine user's (InstanceAddresses).
    static int &beforeToolkit(int &argc, char **argv);
    bool becomeFirstInstance();
    bool becomeFirstInstanceUnlessAnswered();
    // Ends this start when the knock found the instance: with status 0 when
    // it answered, with status 1 when it took the knock and stays silent.
    void handOverIfAnswered(const Knock &knocked);
    // Ends this start when a listener that may be an instance of an earlier
    // build (the program, or a process whose name cannot be seen) closed
    // its knock without the answer and still listens: no second instance
    // beside it.
    void refuseBesideClosingInstance(const Knock &knocked);

    SingleApplicationPrivate *d; ///< lives as long as the application object
};
