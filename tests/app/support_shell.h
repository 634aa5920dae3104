#pragma once
// Helpers of the main-window shell tests: a clean settings and data
// location, a main window that cleans up its discovery object, a driver that
// reads and answers context menus, and an answerer for modal dialogs.

#include "app/mainwindow.h"
#include "link/client.h"
#include "link/networkmanager.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtTest/QtTest>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>

#include <functional>
#include <memory>

// Settings and data in the test locations, no firmware index download, and
// closing a window never ends the test program.
inline void initShellTestEnvironment()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("Dorvik Audio"));
    QCoreApplication::setApplicationName(QStringLiteral("Varnolith"));
    qputenv("VARNOLITH_FIRMWARE_INDEX_URL", QByteArray());
    QApplication::setQuitOnLastWindowClosed(false);
    QSettings().clear();
}

// The discovery object has no parent (it lives as long as the program); a
// test deletes it with its window so that windows do not pile up sockets.
struct WindowDeleter
{
    void operator()(MainWindow *w) const
    {
        networkManager *discovery = w->netManager;
        delete w;
        delete discovery;
    }
};
using WindowPtr = std::unique_ptr<MainWindow, WindowDeleter>;

inline WindowPtr makeMainWindow()
{
    return WindowPtr(new MainWindow);
}

// A widget or action of the window's form, by its object name.
template <typename T>
T *byName(const QObject *root, const char *name)
{
    T *found = root->findChild<T *>(QLatin1String(name));
    if (!found)
        qFatal("no %s named %s", T::staticMetaObject.className(), name);
    return found;
}

inline bool sameImage(const QPixmap &a, const QString &resource)
{
    return !a.isNull() && a.toImage() == QPixmap(resource).toImage();
}

// A right click as the toolkit delivers it: a context menu event on the view's
// viewport, which the view turns into customContextMenuRequested.
inline void requestContextMenu(QAbstractScrollArea *view, const QPoint &viewportPos)
{
    QWidget *viewport = view->viewport();
    QContextMenuEvent event(QContextMenuEvent::Mouse, viewportPos, viewport->mapToGlobal(viewportPos));
    QApplication::sendEvent(viewport, &event);
}

// Watches for the context menus a slot opens, records them, and chooses the
// entries of `path` one menu level after the other (an empty path closes the
// menu without a choice), by keyboard as an operator would.
class MenuDriver : public QObject
{
public:
    struct Seen
    {
        QStringList texts;
        QPoint pos;
        bool translucent = false;
    };

    explicit MenuDriver(QStringList path = QStringList())
        : m_path(std::move(path))
    {
        connect(&m_timer, &QTimer::timeout, this, &MenuDriver::poll);
        m_timer.start(10);
    }

    QList<Seen> menus; ///< every menu level seen, outermost first

private:
    void poll()
    {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu || menu == m_last || !menu->isVisible())
            return;
        m_last = menu;
        Seen seen;
        for (QAction *a : menu->actions())
            seen.texts << a->text();
        seen.pos = menu->pos();
        seen.translucent = menu->testAttribute(Qt::WA_TranslucentBackground);
        menus << seen;

        const int level = menus.size() - 1;
        if (level >= m_path.size()) {
            QTest::keyClick(menu, Qt::Key_Escape);
            return;
        }
        for (QAction *a : menu->actions()) {
            if (a->text() != m_path.at(level))
                continue;
            menu->setActiveAction(a);
            QTest::keyClick(menu, a->menu() ? Qt::Key_Right : Qt::Key_Return);
            return;
        }
        QTest::keyClick(menu, Qt::Key_Escape); // no such entry: the test sees it in menus
    }

    QStringList m_path;
    QTimer m_timer;
    QMenu *m_last = nullptr;
};

// Handles the next modal dialog of type T that opens (polls for it).
template <typename T>
class ModalAnswer : public QObject
{
public:
    explicit ModalAnswer(std::function<void(T *)> handle)
        : m_handle(std::move(handle))
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible() || dialog == m_last)
                return;
            m_last = dialog;
            ++handled;
            m_handle(dialog);
        });
        m_timer.start(10);
    }

    int handled = 0;

private:
    std::function<void(T *)> m_handle;
    QTimer m_timer;
    T *m_last = nullptr;
};

// Makes the project client of an amplifier at `address` the way the main
// window does when an amplifier is taken from the discovered list: through
// addDeviceToProject once that exists, else by hand with the same steps.
inline client *addProjectClient(MainWindow &w, const QString &address,
                                const QString &model = QStringLiteral("KRV Torvanel 3"))
{
    // Registers the address as in use, as discovery does.
    w.addDiscoveredDevice(address + QLatin1Char(',') + model + QStringLiteral(",sim amp,0"));
    if (client *made = w.addDeviceToProject(address, 1, model, 0)) {
        made->setClientDiscovered();
        return made;
    }
    const int id = address.section(QLatin1Char('.'), 3, 3).toInt();
    auto *c = new client(&w);
    c->setNumChannelOutputs(4);
    c->setNumChannelInputs(4);
    c->setNumSmps(2);
    c->setNumFanControllers(1);
    c->setUnitType(model);
    c->setMatchIndex(id);
    c->setSyncMode(1);
    c->setOutputModus(0);
    c->setClientDiscovered();
    QObject::connect(w.netManager, &networkManager::hostLineState, c, &client::setHostLineState);
    QObject::connect(&w, &MainWindow::systemLineState, c, &client::setSystemLineState);
    QObject::connect(&w, &MainWindow::optionsStreamFileVersion, c, &client::setOptionsStreamVersion);
    c->setHostLineState(w.netManager->isHostLineOnline());
    w.projectDevices.insert(id, c);
    if (w.offlineMode)
        c->setSystemLineState(true);
    c->setIpAddress(address);
    emit w.devMovedToProject(address);
    return c;
}
