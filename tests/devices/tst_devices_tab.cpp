// The Devices tab's parts: the discovered list and the add buttons beside the
// project table while its columns fit there, below it when they do not, and
// back beside it when there is room again -- after the window changed size
// or a column its width.

#include "support_devicerig.h"

#include "app/appstyle.h"
#include "devices/tablecolumns.h"
#include "support/messagewatch.h"
#include "ui_mainwindow.h"

#include <QtTest/QtTest>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QTableWidget>

using namespace devrig;

class TestDevicesTab : public DeviceTestCase
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        initEnvironment();
        applyAppStyle();
    }
    void partsFollowTheRoom();
};

namespace {

enum class Parts { Beside, Below };

// Where the discovered list is against the table; beside it, the table
// shows every column in its frame.
bool partsAre(MainWindow &w, Parts expected)
{
    QTableWidget *table = w.ui->listDevicesInProject;
    const QRect list = w.ui->connectedUnits->geometry();
    const QRect devices = table->geometry();
    const bool below = list.top() > devices.bottom() && list.left() < devices.right();
    const bool beside = list.right() < devices.left() && list.bottom() > devices.top();
    const bool columnsInFrame = table->horizontalHeader()->length() <= table->viewport()->width();
    return expected == Parts::Below ? below : beside && columnsInFrame;
}

} // namespace

void TestDevicesTab::partsFollowTheRoom()
{
    Prompts prompts;
    MessageWatch layoutWarnings(QStringLiteral("^QLayout|QGridLayout"));
    WindowPtr w = makeWindow();
    for (int id : {21, 22, 23})
        QVERIFY(w->addDeviceToProject(address(id), 1, QStringLiteral("KRV Torvanel 3"), 0));
    w->resize(2560, 1440);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QTRY_VERIFY(partsAre(*w, Parts::Beside));

    // A laptop's screen, and back.
    w->resize(1366, 768);
    QTRY_VERIFY(partsAre(*w, Parts::Below));
    w->resize(2560, 1440);
    QTRY_VERIFY(partsAre(*w, Parts::Beside));

    // A column widened needs the room of the parts beside; narrowed again it gives it back.
    QHeaderView *columns = w->ui->listDevicesInProject->horizontalHeader();
    const int width = columns->sectionSize(devicecolumns::ColDeviceName);
    columns->resizeSection(devicecolumns::ColDeviceName, width + 1000);
    QTRY_VERIFY(partsAre(*w, Parts::Below));
    columns->resizeSection(devicecolumns::ColDeviceName, width);
    QTRY_VERIFY(partsAre(*w, Parts::Beside));

    // A tab not shown is arranged when it is shown.
    w->ui->tabWidget->setCurrentIndex(1);
    w->resize(1366, 768);
    QTRY_COMPARE(w->width(), 1366);
    w->ui->tabWidget->setCurrentIndex(0);
    QTRY_VERIFY(partsAre(*w, Parts::Below));
    QCOMPARE(layoutWarnings.seen(), QStringList());
}

QTEST_MAIN(TestDevicesTab)
#include "tst_devices_tab.moc"
