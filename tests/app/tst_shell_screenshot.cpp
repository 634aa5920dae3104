// Screenshots of the shell for a person to look at: the main window in show
// mode, and an open context menu over it. Runs only when
// VARNOLITH_SHELL_SCREENSHOT_DIR names the folder for the pictures and a real
// screen is there (scripts/screenshot-shell.sh runs it under Xvfb); in the
// normal test run it skips.

#include "link/appstyle.h"
#include "link/channelkey.h"
#include "support_shell.h"

#include "groups/dndqtreewidget.h"
#include "groups/dndtreewidgetitem.h"
#include "sim/simamp.h"
#include "support/netns.h"
#include "support/promptrecorder.h"

#include <QtCore/QDir>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtTest/QtTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeWidget>

class TestShellScreenshot : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void showModeAndContextMenu();

private:
    QString shotDir;
};

namespace {

// Counts the paint events a widget receives, so a picture is taken only
// after the screen shows the latest state.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *w) { w->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

bool grabScreen(const QString &path)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    return screen && screen->grabWindow(0).save(path);
}

} // namespace

void TestShellScreenshot::initTestCase()
{
    shotDir = qEnvironmentVariable("VARNOLITH_SHELL_SCREENSHOT_DIR");
    if (shotDir.isEmpty())
        QSKIP("screenshots only on request (scripts/screenshot-shell.sh)");
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("screenshots need a real screen (Xvfb)");
    initShellTestEnvironment();
    applyAppStyle();
    QDir().mkpath(shotDir);
}

void TestShellScreenshot::showModeAndContextMenu()
{
    REQUIRE_PRIVATE_NETNS();
    SimAmp::Config config;
    QList<std::shared_ptr<SimAmp>> amps;
    for (int id : {11, 12, 13}) {
        config.address = QStringLiteral("127.0.0.%1").arg(id);
        config.name = QStringLiteral("Stage %1").arg(id);
        auto amp = std::make_shared<SimAmp>(config);
        QVERIFY(amp->start());
        amps << amp;
    }
    PromptRecorder prompts;
    WindowPtr w = makeMainWindow();
    // No window manager under Xvfb: fill the screen by hand.
    w->setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    auto *discovered = byName<QListWidget>(w.get(), "connectedUnits");
    QTRY_COMPARE_WITH_TIMEOUT(discovered->count(), 3, 5000);

    // A small group tree to open the menu on.
    auto *group = new dndTreeWidgetItem(w->groupTree);
    group->setText(0, QStringLiteral("Front fills"));
    group->setData(0, Qt::UserRole, QStringLiteral("GROUP_ITEM"));
    for (int ch = 0; ch < 2; ++ch) {
        auto *item = new dndTreeWidgetItem(static_cast<QTreeWidgetItem *>(group));
        item->setText(0, QStringLiteral("Stage 11 - output %1").arg(ch + 1));
        item->setData(0, Qt::UserRole, channelKeyInt(ch, 11));
    }
    auto *sub = new dndTreeWidgetItem(static_cast<QTreeWidgetItem *>(group));
    sub->setText(0, QStringLiteral("Subs"));
    sub->setData(0, Qt::UserRole, QStringLiteral("GROUP_ITEM"));
    w->groupTree->expandAll();

    // Show mode on the Group Controllers tab, the EQ view chosen.
    auto *tabs = byName<QTabWidget>(w.get(), "tabWidget");
    tabs->setCurrentIndex(4);
    w->on_tabWidget_tabBarClicked(4);
    byName<QAction>(w.get(), "actionShow")->trigger();
    byName<QPushButton>(w.get(), "uiEqButton")->click();
    PaintCounter windowPaints(byName<QLabel>(w.get(), "showModeLabel"));
    w->repaint();
    QVERIFY(QTest::qWaitFor([&] { return windowPaints.count > 0; }));
    QVERIFY(grabScreen(shotDir + QStringLiteral("/shell-showmode.png")));

    // The group tree's context menu, open over the Grouping tab.
    tabs->setCurrentIndex(3);
    w->on_tabWidget_tabBarClicked(3);
    QVERIFY(QTest::qWaitFor([&] { return w->groupTree->isVisible(); }));
    bool grabbed = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible())
            return;
        poll.stop();
        PaintCounter menuPaints(menu);
        menu->repaint();
        grabbed = QTest::qWaitFor([&] { return menuPaints.count > 0; })
                  && grabScreen(shotDir + QStringLiteral("/shell-contextmenu.png"));
        QTest::keyClick(menu, Qt::Key_Escape);
    });
    poll.start(20);
    requestContextMenu(w->groupTree, w->groupTree->visualItemRect(group).center());
    QVERIFY(grabbed);
}

QTEST_MAIN(TestShellScreenshot)
#include "tst_shell_screenshot.moc"
