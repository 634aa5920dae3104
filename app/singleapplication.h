#pragma once
// The application object: a QApplication that lets only one instance of the
// program run. The first instance holds a one-byte shared-memory segment and
// a local server, both named from the organisation and application names; a
// later start connects to that server, sends nothing and ends with status 0,
// and the first instance answers with showUp(). Desktop file-open events go
// to the main window.

#include <QtWidgets/QApplication>

class MainWindow;
struct SingleApplicationPrivate;

class SingleApplication : public QApplication
{
    Q_OBJECT

public:
    // In a second instance this ends the process and does not return. With
    // refuseOptions (the program, not a test harness with options of its
    // own), an option the toolkit did not take ends the process with status
    // 2 and a line on standard error, before the instance lock is touched.
    SingleApplication(int &argc, char **argv, bool refuseOptions = false);
    ~SingleApplication() override;

    // The key of the segment and the server: organisation name followed by
    // application name, stripped of everything but word characters, "-", "."
    // and blanks.
    static QString instanceKey();

    // Command line. An argument that starts with "-" is an option, never a
    // project file. --help (-h) and --version (-v) are answered from the raw
    // arguments, before any application object exists: they need no window
    // system and leave the instance lock alone. Returns the exit code when
    // one of them was given and answered, else -1.
    static int answerInformationOptions(int argc, char **argv);
    // The first argument after the program name that starts with "-", among
    // those the toolkit left (its own, like -platform or -style, are gone by
    // then); empty when there is none.
    static QString unknownOption(const QStringList &arguments);

    // How long a later start waits for the first instance to accept.
    static constexpr int kConnectTimeoutMs = 100;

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
