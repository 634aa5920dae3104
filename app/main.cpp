// The program's entry point: one instance, the splash screen, the maximised
// main window, and the system file named at start-up.

#include "app/appfont.h"
#include "app/mainwindow.h"
#include "app/singleapplication.h"

#include <QtCore/QSocketNotifier>
#include <QtCore/QTimer>
#include <QtGui/QPixmap>
#include <QtWidgets/QSplashScreen>
#include <QtWidgets/QStyleFactory>
#include <QtWidgets/QTabWidget>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// Event-processing passes while the splash screen is up, after the first one.
// VARNOLITH_SPLASH_PASSES overrides it, so tests need not wait.
constexpr int kSplashEventPasses = 400000;

int splashEventPasses()
{
    bool ok = false;
    const int passes = qEnvironmentVariableIntValue("VARNOLITH_SPLASH_PASSES", &ok);
    return ok && passes >= 0 ? passes : kSplashEventPasses;
}

// VARNOLITH_SCREENSHOT=<file.png>: once the window is up, it grabs itself into
// that file and the program ends (used by scripts/screenshot.sh and tests).
// VARNOLITH_SCREENSHOT_TAB=<index> clicks that tab first.
void scheduleScreenshot(MainWindow *window)
{
    const QString path = qEnvironmentVariable("VARNOLITH_SCREENSHOT");
    if (path.isEmpty())
        return;
    bool tabGiven = false;
    const int tab = qEnvironmentVariableIntValue("VARNOLITH_SCREENSHOT_TAB", &tabGiven);
    if (tabGiven) {
        if (auto *tabs = window->findChild<QTabWidget *>(QStringLiteral("tabWidget")))
            tabs->setCurrentIndex(tab);
        QMetaObject::invokeMethod(window, "on_tabWidget_tabBarClicked", Q_ARG(int, tab));
    }
    QTimer::singleShot(1500, window, [window, path] {
        const bool saved = window->grab().save(path, "PNG");
        std::fprintf(stderr, "varnolith: screenshot %s\n", saved ? "saved" : "failed");
        QCoreApplication::exit(saved ? 0 : 1);
    });
}

// Ctrl+C or a TERM (the demo script's, a service manager's) ends the program
// through its event loop, so it exits 0 like any other quit. The handler only
// writes a byte; the notifier does the rest in the GUI thread.
int signalPipe[2] = {-1, -1};
bool terminationSignalled = false; ///< also before the event loop runs

void onTerminationSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

void quitOnTerminationSignals(QCoreApplication *app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [notifier] {
        char bytes[16];
        while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        notifier->setEnabled(false);
        terminationSignalled = true;
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("Varnolith"));
    QCoreApplication::setOrganizationName(QStringLiteral("Dorvik Audio"));

    const int answered = SingleApplication::answerInformationOptions(argc, argv);
    if (answered >= 0)
        return answered;

    SingleApplication app(argc, argv, true);
    quitOnTerminationSignals(&app);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("fusion")));
    applyAppFont();

    auto *mainWindow = new MainWindow(nullptr);
    app.mainWindow = mainWindow;

    QPixmap pixmap(QStringLiteral(":/images/splash.png"));
    QSplashScreen splash(pixmap);
    splash.show();

    // The splash stays up for a fixed number of passes; discovery replies and
    // timers are handled meanwhile.
    QCoreApplication::processEvents();
    const int passes = splashEventPasses();
    for (int i = 0; i < passes; ++i)
        QCoreApplication::processEvents();

    mainWindow->showMaximized();
    splash.finish(mainWindow);
    QTimer::singleShot(10, mainWindow, SLOT(openedByFile()));
    mainWindow->show();
    if (qEnvironmentVariableIsSet("VARNOLITH_TRACE_INSTANCE")) {
        std::fprintf(stderr, "varnolith: window shown\n");
        std::fflush(stderr);
    }
    scheduleScreenshot(mainWindow);

    return terminationSignalled ? 0 : app.exec();
}
