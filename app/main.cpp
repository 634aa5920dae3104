// The program's entry point: one instance, the splash screen, the maximised
// main window, and the system file named at start-up.

#include "app/mainwindow.h"
#include "instance/singleapplication.h"
#include "link/appstyle.h"
#include "link/terminationsignals.h"

#include <QtCore/QTimer>
#include <QtGui/QPixmap>
#include <QtWidgets/QSplashScreen>
#include <QtWidgets/QTabWidget>

#include <cstdio>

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

// Tests: VARNOLITH_SLOW_END keeps the splash's passes going once the end is
// asked, as an instance slow in its end would, still answering "ending".
bool splashStopsAtEnd()
{
    return !qEnvironmentVariableIsSet("VARNOLITH_SLOW_END");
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

// The toolkit's end waits for every name lookup its threads still run: with
// no name server answering, as long as the resolver tries, the window still
// on screen and the lock already let go. Connected before that wait (made
// at the first lookup), this ends the process once the application object
// has let go of everything, when a download's lookup may still run: nobody
// needs its answer any more.
void endWithoutWaitingForLookups(QCoreApplication *app, const MainWindow *window, const int *status)
{
    QObject::connect(app, &QObject::destroyed, [window, status] {
        if (!window->downloadLookupMayRun())
            return;
        SingleApplication::trace("ended without waiting for a name lookup");
        std::fflush(nullptr);
        ::_exit(*status);
    });
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("Varnolith"));
    QCoreApplication::setOrganizationName(QStringLiteral("Dorvik Audio"));

    // Both before the application object: without a display the toolkit
    // would end the process before a mistyped option could be named.
    const int answered = SingleApplication::answerInformationOptions(argc, argv);
    if (answered >= 0)
        return answered;
    const int refused = SingleApplication::refuseUnknownOptions(argc, argv);
    if (refused >= 0)
        return refused;

    // Before the application object: read while it is destroyed.
    int status = 0;
    SingleApplication app(argc, argv);
    terminationsignals::quitOnTermination(&app);
    applyAppStyle();

    auto *mainWindow = new MainWindow(nullptr);
    app.mainWindow = mainWindow;
    endWithoutWaitingForLookups(&app, mainWindow, &status);

    QPixmap pixmap(QStringLiteral(":/images/splash.png"));
    QSplashScreen splash(pixmap);
    splash.show();

    // The splash stays up for a fixed number of passes; discovery replies and
    // timers are handled meanwhile. A TERM or INT among them ends the start
    // there: an ending instance shows no window.
    QCoreApplication::processEvents();
    const int passes = splashEventPasses();
    const bool stopAtEnd = splashStopsAtEnd();
    for (int i = 0; i < passes && !(stopAtEnd && terminationsignals::endAsked()); ++i)
        QCoreApplication::processEvents();
    if (terminationsignals::endAsked())
        return status;

    mainWindow->showMaximized();
    splash.finish(mainWindow);
    QTimer::singleShot(10, mainWindow, SLOT(openedByFile()));
    mainWindow->show();
    if (qEnvironmentVariableIsSet("VARNOLITH_TRACE_INSTANCE")) {
        std::fprintf(stderr, "varnolith: window shown\n");
        std::fflush(stderr);
    }
    scheduleScreenshot(mainWindow);

    status = terminationsignals::signalled() ? 0 : app.exec();
    return status;
}
