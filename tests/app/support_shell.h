#pragma once
// Helpers of the main-window shell tests: a clean settings and data
// location, a main window that cleans up its discovery object, a driver that
// reads and answers context menus, an answerer for modal dialogs, and the
// fixture the shell test classes share.

#include "app/mainwindow.h"
#include "link/client.h"
#include "link/networkmanager.h"
#include "support/mainwindowrig.h"
#include "support/netns.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtTest/QtTest>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>

#include <memory>

// Settings and data in the test locations, no firmware index download, and
// closing a window never ends the test program.
inline void initShellTestEnvironment()
{
    windowrig::initEnvironment();
}

// Base of the shell test classes: the test locations once, and before each
// test the private namespace (the window's discovery broadcasts) and empty
// settings.
class ShellTestCase : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { initShellTestEnvironment(); }
    void init()
    {
        REQUIRE_PRIVATE_NETNS();
        QSettings().clear();
    }
};

// For a test program's main(): home, XDG folders and temp files in `sandbox`,
// a folder of this run only, and the program's names and test locations.
inline void useSandboxHome(const QTemporaryDir &sandbox)
{
    qputenv("TMPDIR", sandbox.path().toLocal8Bit());
    qputenv("HOME", sandbox.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (sandbox.path() + "/config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (sandbox.path() + "/data").toLocal8Bit());
    QCoreApplication::setApplicationName(QStringLiteral("Varnolith"));
    QCoreApplication::setOrganizationName(QStringLiteral("Dorvik Audio"));
    QStandardPaths::setTestModeEnabled(true);
}

// The discovery object goes with its window; deferred deletions are left to
// the event loop.
using WindowPtr = windowrig::WindowPtr<windowrig::DeferredDeletes::Leave>;
using windowrig::byName;
using windowrig::ModalAnswer;

inline WindowPtr makeMainWindow()
{
    return WindowPtr(new MainWindow);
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
        : menuPath(std::move(path))
    {
        connect(&pollTimer, &QTimer::timeout, this, &MenuDriver::poll);
        pollTimer.start(10);
    }

    QList<Seen> menus; ///< every menu level seen, outermost first

private:
    void poll()
    {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu || menu == lastMenu || !menu->isVisible())
            return;
        lastMenu = menu;
        Seen seen;
        for (QAction *a : menu->actions())
            seen.texts << a->text();
        seen.pos = menu->pos();
        seen.translucent = menu->testAttribute(Qt::WA_TranslucentBackground);
        menus << seen;

        const int level = menus.size() - 1;
        if (level >= menuPath.size()) {
            QTest::keyClick(menu, Qt::Key_Escape);
            return;
        }
        for (QAction *a : menu->actions()) {
            if (a->text() != menuPath.at(level))
                continue;
            menu->setActiveAction(a);
            QTest::keyClick(menu, a->menu() ? Qt::Key_Right : Qt::Key_Return);
            return;
        }
        QTest::keyClick(menu, Qt::Key_Escape); // no such entry: the test sees it in menus
    }

    QStringList menuPath;
    QTimer pollTimer;
    QMenu *lastMenu = nullptr;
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
