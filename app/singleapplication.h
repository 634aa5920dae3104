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
    // In a second instance this ends the process and does not return.
    SingleApplication(int &argc, char **argv);
    ~SingleApplication() override;

    // The key of the segment and the server: organisation name followed by
    // application name, stripped of everything but word characters, "-", "."
    // and blanks.
    static QString instanceKey();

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

    SingleApplicationPrivate *d; ///< lives as long as the process
};
