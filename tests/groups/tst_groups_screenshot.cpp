// Screenshots of the Grouping tab (channel list and group tree) and of the
// group-controller desktop with two simulated amplifiers, for a person to
// look at. Runs only when VARNOLITH_GROUPS_SCREENSHOT_DIR names the folder
// for the pictures and a real screen is there (run it under xvfb-run with
// QT_QPA_PLATFORM=xcb inside scripts/netns.sh); in the normal test run it
// skips.

#include "support_grouprig.h"

#include "groups/groupchannel.h"
#include "groups/groupcontroller.h"
#include "groups/groupeqdelayeditor.h"
#include "support/netns.h"
#include "support/promptrecorder.h"

#include <QtCore/QDir>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>

using namespace grouprig;

class TestGroupsScreenshot : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        dir = qEnvironmentVariable("VARNOLITH_GROUPS_SCREENSHOT_DIR");
        if (dir.isEmpty())
            QSKIP("screenshots only on request (VARNOLITH_GROUPS_SCREENSHOT_DIR)");
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("screenshots need a real screen (Xvfb)");
        initEnvironment();
        QDir().mkpath(dir);
    }

    void groupingTabAndDesktop()
    {
        REQUIRE_PRIVATE_NETNS();
        PromptRecorder prompts;
        prompts.setDefaultAnswer(QMessageBox::No);
        auto ampA = startAmp(31, 1, -10.0f);
        auto ampB = startAmp(32, 0, -10.0f);
        QVERIFY(ampA && ampB);
        WindowPtr w = makeWindow(true);
        w->showMaximized();
        w->resize(1600, 900); // Xvfb has no window manager to maximise it
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        client *a = addDevice(*w, 31, 1);
        client *b = addDevice(*w, 32);
        QVERIFY(waitSynced(a));
        QVERIFY(waitSynced(b));

        dndTreeWidgetItem *mains = addGroup(*w, QStringLiteral("Mains"));
        dndTreeWidgetItem *subs = addGroup(*w, QStringLiteral("Subs"), mains);
        dndTreeWidgetItem *fills = addGroup(*w, QStringLiteral("Front fills"));
        join(*w, mains, 0, 31);
        join(*w, mains, 0, 32);
        join(*w, subs, 2, 31);
        join(*w, subs, 1, 32);
        join(*w, fills, 3, 32);
        w->groupTree->expandAll();

        // Controllers in a row, each group's tiles below it.
        auto *desktop = byName<mdiMouseEvents>(w.get(), "groupControlMdiArea");
        int x = 0;
        for (dndTreeWidgetItem *group : {mains, subs, fills}) {
            int y = 0;
            int width = 0;
            QList<QWidget *> widgets{group->getGroupController()};
            for (int i = 0; i < group->childCount(); ++i) {
                auto *child = static_cast<dndTreeWidgetItem *>(group->child(i));
                if (child->getChannelController())
                    widgets << child->getChannelController();
            }
            for (QWidget *widget : widgets) {
                mdiMouseEvents::moveTo(widget, QPoint(x, y));
                y += widget->height() + 4;
                width = qMax(width, widget->width());
            }
            x += width + 8;
        }

        auto *tabs = byName<QTabWidget>(w.get(), "tabWidget");
        tabs->setCurrentIndex(3);
        w->on_tabWidget_tabBarClicked(3);
        QTest::qWait(300);
        QVERIFY(w->grab().save(dir + QStringLiteral("/grouping.png")));

        tabs->setCurrentIndex(4);
        w->on_tabWidget_tabBarClicked(4);
        QTest::qWait(600);
        QVERIFY(w->grab().save(dir + QStringLiteral("/group-desktop.png")));

        // The group's editor window, EQ page first.
        groupController *controller = mains->getGroupController();
        byName<QPushButton>(controller, "editButton")->click();
        groupEqDelayEditor *editor = controller->getEditor();
        QVERIFY(editor && editor->isVisible());
        QTest::qWait(300);
        QVERIFY(editor->grab().save(dir + QStringLiteral("/group-editor.png")));
    }

private:
    QString dir;
};

QTEST_MAIN(TestGroupsScreenshot)
#include "tst_groups_screenshot.moc"
