// The Devices tab's parts: the discovered list and the add buttons beside the
// project table while its first columns show whole there (the rest scroll
// sideways), below it when they do not, and back beside it when there is
// room again -- after the window changed size or a column its width.

#include "support_devicerig.h"

#include "link/appstyle.h"
#include "devices/tablecolumns.h"
#include "support/messagewatch.h"
#include "ui_mainwindow.h"

#include <QtTest/QtTest>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTableWidget>

using namespace devrig;

namespace {
enum class Parts { Beside, Below };
}
Q_DECLARE_METATYPE(Parts)

class TestDevicesTab : public DeviceTestCase
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        initEnvironment();
        applyAppStyle();
    }
    void partsOnScreens_data();
    void partsOnScreens();
    void partsFollowTheRoom();
};

namespace {

// Where the discovered list is against the table; beside it, the table
// shows its first five columns whole in its frame.
bool partsAre(MainWindow &w, Parts expected)
{
    QTableWidget *table = w.ui->listDevicesInProject;
    const QRect list = w.ui->connectedUnits->geometry();
    const QRect devices = table->geometry();
    const bool below = list.top() > devices.bottom() && list.left() < devices.right();
    const bool beside = list.right() < devices.left() && list.bottom() > devices.top();
    const QHeaderView *columns = table->horizontalHeader();
    const bool firstInFrame = columns->sectionPosition(5) <= table->viewport()->width();
    return expected == Parts::Below ? below : beside && firstInFrame;
}

} // namespace

void TestDevicesTab::partsOnScreens_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<Parts>("parts");
    QTest::newRow("first start 1169x710") << QSize(1169, 710) << Parts::Below;
    QTest::newRow("laptop 1366x768") << QSize(1366, 768) << Parts::Below;
    QTest::newRow("1600x900") << QSize(1600, 900) << Parts::Beside;
    QTest::newRow("1920x1080") << QSize(1920, 1080) << Parts::Beside;
}

// The window as large as the screen, as a maximised one on it.
void TestDevicesTab::partsOnScreens()
{
    QFETCH(QSize, screen);
    QFETCH(Parts, parts);
    WindowPtr w = makeWindow();
    for (int id : {21, 22, 23})
        QVERIFY(w->addDeviceToProject(address(id), 1, QStringLiteral("KRV Torvanel 3"), 0));
    w->resize(screen);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QTRY_VERIFY(partsAre(*w, parts));
    // Whichever way, the columns that do not fit are a scroll away.
    QTableWidget *table = w->ui->listDevicesInProject;
    QTRY_COMPARE(table->horizontalScrollBar()->maximum() > 0,
                 table->horizontalHeader()->length() > table->viewport()->width());
}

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

    // One of the first columns widened needs the room of the parts beside;
    // narrowed again it gives it back.
    QHeaderView *columns = w->ui->listDevicesInProject->horizontalHeader();
    const int width = columns->sectionSize(devicecolumns::ColDeviceName);
    columns->resizeSection(devicecolumns::ColDeviceName, w->width());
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
