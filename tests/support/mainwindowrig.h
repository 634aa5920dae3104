#pragma once
// Helpers of the tests that drive a whole main window (the shell and the
// device and channel tests): the test locations, a window that takes its
// discovery object with it, form widgets by name, and an answerer for modal
// dialogs. Header only: the testsupport library does not link the window.

#include "app/mainwindow.h"
#include "link/client.h"
#include "link/networkmanager.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

#include <functional>
#include <memory>

namespace windowrig {

// Settings and data in the test locations, no firmware index download, and
// closing a window never ends the test program.
inline void initEnvironment()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("Dorvik Audio"));
    QCoreApplication::setApplicationName(QStringLiteral("Varnolith"));
    qputenv("VARNOLITH_FIRMWARE_INDEX_URL", QByteArray());
    QApplication::setQuitOnLastWindowClosed(false);
    QSettings().clear();
}

// Short client intervals for windows that talk to simulated amplifiers.
inline void useShortClientDelays()
{
    client::verifyDelayMs = 20;
    client::syncDoneDelayMs = 50;
    client::settingsDelayMs = 30;
    client::standbyLeaveDelayMs = 50;
}

enum class DeferredDeletes { Leave, Flush };

// The discovery object has no parent (it lives as long as the program); a
// test deletes it with its window so that windows do not pile up sockets.
// With Flush, what the window's parts left to deleteLater goes at once too.
template <DeferredDeletes deferred>
struct WindowDeleter
{
    void operator()(MainWindow *w) const
    {
        networkManager *discovery = w->netManager;
        delete w;
        delete discovery;
        if (deferred == DeferredDeletes::Flush)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

template <DeferredDeletes deferred>
using WindowPtr = std::unique_ptr<MainWindow, WindowDeleter<deferred>>;

// A widget or action of the window's form, by its object name.
template <typename T>
T *byName(const QObject *root, const char *name)
{
    T *found = root->findChild<T *>(QLatin1String(name));
    if (!found)
        qFatal("no %s named %s", T::staticMetaObject.className(), name);
    return found;
}

template <typename T>
T *byName(const QObject &root, const char *name)
{
    return byName<T>(&root, name);
}

// Handles the next modal dialog of type T that opens (polls for it, and runs
// `handle` from inside the dialog's own event loop; it must close it).
template <typename T>
class ModalAnswer : public QObject
{
public:
    explicit ModalAnswer(std::function<void(T *)> handle)
        : handler(std::move(handle))
    {
        connect(&pollTimer, &QTimer::timeout, this, [this] {
            auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible() || dialog == lastDialog)
                return;
            lastDialog = dialog;
            ++handled;
            handler(dialog);
        });
        pollTimer.start(10);
    }

    int handled = 0;

private:
    std::function<void(T *)> handler;
    QTimer pollTimer;
    T *lastDialog = nullptr;
};

} // namespace windowrig
