// The main window's form as it is laid down, read from the widgets: the
// sizes of its small captions, the fixed sizes, size policies and places of
// the device property column and the status column, and the widths of its
// tables' columns. A table keeps its columns' widths whatever the window's
// size (a narrow window scrolls it sideways); only the overview's polarity,
// gain, mute and limit columns follow their contents.

#include "support_devicerig.h"

#include "link/appstyle.h"
#include "devices/devicemodel.h"
#include "devices/tablecolumns.h"
#include "link/textfit.h"
#include "ui_mainwindow.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QTreeWidget>

using namespace devrig;

class TestDevicesForm : public DeviceTestCase
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        initEnvironment();
        applyAppStyle();
    }
    void captionFonts_data();
    void captionFonts();
    void sizesAndPolicies_data();
    void sizesAndPolicies();
    void outputModeBoxHoldsItsTexts();
    void placesInTheGrids();
    void viewButtonsFitALaptopScreen();
    void tableColumnWidths_data();
    void tableColumnWidths();
    void overviewFitsItsValueColumns();
};

namespace {

constexpr int kOpen = QWIDGETSIZE_MAX;

// A shown window of the given size with three amplifiers in the project.
WindowPtr windowWithDevices(const QSize &size)
{
    WindowPtr w = makeWindow();
    for (int id : {21, 22, 23}) {
        if (!w->addDeviceToProject(address(id), 1, QStringLiteral("KRV Torvanel 3"), 0))
            return nullptr;
    }
    w->resize(size);
    w->show();
    if (!QTest::qWaitForWindowExposed(w.get()))
        return nullptr;
    return w;
}

void showTab(MainWindow &w, int index)
{
    w.ui->tabWidget->setCurrentIndex(index);
    w.on_tabWidget_tabBarClicked(index);
}

// Two refresh ticks: whatever a tick fits has been fitted.
bool ticksPassed(MainWindow &w)
{
    QSignalSpy tick(w.uiRefreshTimer, &QTimer::timeout);
    return tick.wait(2000) && tick.wait(2000);
}

QTableWidget *tableNamed(MainWindow &w, const QString &name)
{
    if (name == QLatin1String("groupingChannelList"))
        return w.groupingChannelList;
    if (name == QLatin1String("monitorDeviceTable"))
        return w.monitorDeviceTable;
    return w.findChild<QTableWidget *>(name);
}

QString widths(const QHeaderView *header)
{
    QStringList sizes;
    for (int c = 0; c < header->count(); ++c)
        sizes << QString::number(header->sectionSize(c));
    return sizes.join(QLatin1Char(' '));
}

} // namespace

void TestDevicesForm::captionFonts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qreal>("points");
    QTest::newRow("scanning note") << "scanStartLabel" << 6.0;
    QTest::newRow("view buttons' heading") << "displayLabel" << 7.0;
    QTest::newRow("overview pre fad. box") << "overviewPreFader" << 7.0;
}

void TestDevicesForm::captionFonts()
{
    QFETCH(QString, name);
    QFETCH(qreal, points);
    WindowPtr w = windowWithDevices(QSize(1366, 768));
    QVERIFY(w);
    // The overview's rows get their cells once it shows.
    showTab(*w, 2);
    QWidget *caption = nullptr;
    QTRY_VERIFY((caption = w->findChild<QWidget *>(name)));
    caption->ensurePolished();
    QCOMPARE(caption->font().pointSizeF(), points);
}

void TestDevicesForm::sizesAndPolicies_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("minimum"); ///< invalid: fitted to its texts, not checked
    QTest::addColumn<QSize>("maximum");
    QTest::addColumn<int>("horizontal");
    QTest::addColumn<int>("vertical");
    QTest::newRow("power-up mode box") << "startupModeComboBox" << QSize(140, 23) << QSize(140, 23)
                                       << int(QSizePolicy::Preferred) << int(QSizePolicy::Fixed);
    QTest::newRow("sync mode box") << "editSyncModeComboBox" << QSize(140, 23) << QSize(kOpen, kOpen)
                                   << int(QSizePolicy::Fixed) << int(QSizePolicy::Fixed);
    QTest::newRow("pre-amp box") << "preAmpComboBox" << QSize(140, 23) << QSize(kOpen, kOpen)
                                 << int(QSizePolicy::Preferred) << int(QSizePolicy::Fixed);
    // As wide as "cannot change different device types!" needs.
    QTest::newRow("output mode box") << "devPropOuputSelectBox" << QSize(243, 23) << QSize(243, 300)
                                     << int(QSizePolicy::Fixed) << int(QSizePolicy::Fixed);
    QTest::newRow("name button") << "varnolithNameEditButton" << QSize(140, 23) << QSize(kOpen, kOpen)
                                 << int(QSizePolicy::Fixed) << int(QSizePolicy::Fixed);
    QTest::newRow("discovered list") << "connectedUnits" << QSize(0, 0) << QSize(kOpen, kOpen)
                                     << int(QSizePolicy::Expanding) << int(QSizePolicy::Expanding);
    QTest::newRow("scanning note") << "scanStartLabel" << QSize(54, 15) << QSize(52, 15) << int(QSizePolicy::Fixed)
                                   << int(QSizePolicy::Fixed);
    QTest::newRow("view buttons' frame") << "controlDisplayButtonFrame" << QSize(54, 261) << QSize(kOpen, kOpen)
                                         << int(QSizePolicy::Fixed) << int(QSizePolicy::Fixed);
}

// Read from a window on a laptop's screen and one on a large screen, the
// Devices tab shown: its arrangement for a narrow window changes no size.
void TestDevicesForm::sizesAndPolicies()
{
    QFETCH(QString, name);
    QFETCH(QSize, minimum);
    QFETCH(QSize, maximum);
    QFETCH(int, horizontal);
    QFETCH(int, vertical);
    for (const QSize screen : {QSize(1366, 768), QSize(1920, 1080)}) {
        WindowPtr w = windowWithDevices(screen);
        QVERIFY(w);
        QVERIFY(ticksPassed(*w));
        auto *widget = w->findChild<QWidget *>(name);
        QVERIFY(widget);
        if (minimum.isValid()) {
            QCOMPARE(widget->minimumSize(), minimum);
            QCOMPARE(widget->maximumSize(), maximum);
        }
        QCOMPARE(int(widget->sizePolicy().horizontalPolicy()), horizontal);
        QCOMPARE(int(widget->sizePolicy().verticalPolicy()), vertical);
    }
}

// Every text the box shows closed is whole in it, and the box is not a
// pixel wider than the widest needs.
void TestDevicesForm::outputModeBoxHoldsItsTexts()
{
    WindowPtr w = windowWithDevices(QSize(1600, 900));
    QVERIFY(w);
    QComboBox *box = w->ui->devPropOuputSelectBox;
    QStringList texts = outputmodes::names();
    texts << QStringLiteral("select devices") << QStringLiteral("cannot change different device types!");
    const QFontMetrics metrics(box->font());
    int widest = 0;
    for (const QString &text : qAsConst(texts))
        widest = qMax(widest, metrics.horizontalAdvance(text));
    QCOMPARE(textfit::comboTextRoom(box), widest);
}

void TestDevicesForm::placesInTheGrids()
{
    WindowPtr w = makeWindow();
    // The view buttons' frame on rows 11 and 12 of the status column.
    QGridLayout *central = w->ui->gridLayout_2;
    int row = -1, column = -1, rows = 0, columns = 0;
    central->getItemPosition(central->indexOf(w->ui->controlDisplayButtonFrame), &row, &column, &rows, &columns);
    QCOMPARE(QList<int>({row, column, rows, columns}), QList<int>({11, 1, 2, 1}));

    // The property column's first column: one fixed-width spacer in row 1.
    QLayoutItem *spacer = w->ui->deviceControlSpace->itemAtPosition(1, 0);
    QVERIFY(spacer && spacer->spacerItem());
    QCOMPARE(spacer->sizeHint(), QSize(10, 21));
    QCOMPARE(spacer->spacerItem()->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);

    // The name button fills its cell as the other property controls do.
    QGridLayout *properties = w->ui->deviceControlSpace;
    QCOMPARE(int(properties->itemAt(properties->indexOf(w->ui->varnolithNameEditButton))->alignment()), 0);

    // The Service page's grid shares its width without stretch factors.
    QGridLayout *service = w->ui->gridLayout_12;
    for (int c = 0; c < service->columnCount(); ++c)
        QCOMPARE(service->columnStretch(c), 0);
}

void TestDevicesForm::tableColumnWidths_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<int>("tab");
    QTest::addColumn<int>("width");
    QTest::addColumn<QSize>("screen");
    const struct
    {
        const char *tag;
        const char *table;
        int tab;
        int width;
    } tables[] = {
        {"project devices", "listDevicesInProject", 0, 135},
        {"channels", "tableWidget", 1, 160},
        {"grouping channel list", "groupingChannelList", 3, 135},
        {"monitoring", "monitorDeviceTable", 5, 130},
        {"device firmware", "serviceTableWidget", 6, 135},
        {"available firmware", "serviceFirmwareTableWidget", 6, 135},
    };
    // A first start's window, and a large screen's.
    for (const QSize screen : {QSize(1169, 710), QSize(1920, 1080)}) {
        for (const auto &t : tables) {
            QTest::newRow(qPrintable(QStringLiteral("%1, %2x%3").arg(QLatin1String(t.tag)).arg(screen.width())
                                         .arg(screen.height())))
                << t.table << t.tab << t.width << screen;
        }
    }
}

void TestDevicesForm::tableColumnWidths()
{
    QFETCH(QString, table);
    QFETCH(int, tab);
    QFETCH(int, width);
    QFETCH(QSize, screen);
    WindowPtr w = windowWithDevices(screen);
    QVERIFY(w);
    showTab(*w, tab);
    // Cells rewritten while the table is shown.
    for (client *c : qAsConst(w->projectDevices))
        w->updateDeviceStatus(c);
    QVERIFY(ticksPassed(*w));
    QTableWidget *view = tableNamed(*w, table);
    QVERIFY(view && view->isVisible());
    QHeaderView *header = view->horizontalHeader();
    for (int c = 0; c < header->count(); ++c)
        QVERIFY2(header->sectionSize(c) == width, qPrintable(widths(header)));
}

// Columns 6 to 9 as wide as their contents once a device's values came, at
// the next refresh tick; the others at the form's default width.
void TestDevicesForm::overviewFitsItsValueColumns()
{
    using namespace overviewcolumns;
    WindowPtr w = windowWithDevices(QSize(1366, 768));
    QVERIFY(w);
    showTab(*w, 2);
    QTreeWidget *tree = w->ui->overviewTreeWidget;
    QHeaderView *header = tree->header();
    const auto fitted = [&](int column) {
        const int need = qMax(header->sectionSizeHint(column), static_cast<QAbstractItemView *>(tree)->sizeHintForColumn(column));
        return header->sectionSize(column) == need;
    };
    const auto fitsHold = [&] {
        for (int c = 0; c < header->count(); ++c) {
            const bool fits = c >= OvPolarity && c <= OvLimit;
            if (fits ? !fitted(c) : header->sectionSize(c) != 150)
                return false;
        }
        return true;
    };
    tree->expandAll();
    QTRY_VERIFY2(fitsHold(), qPrintable(widths(header)));

    // A longer gain text widens its column.
    client *c = w->projectDevices.first();
    const int gainWidth = header->sectionSize(OvGain);
    c->setGainValue(0, -59.5f);
    c->setPolarityReversedState(0, true);
    w->updateDeviceStatus(c);
    QTRY_VERIFY2(fitsHold(), qPrintable(widths(header)));
    QVERIFY(header->sectionSize(OvGain) >= gainWidth);
}

// The view buttons' frame on its two rows leaves the window on a laptop's
// screen: the tab widget is laid out after the status column.
void TestDevicesForm::viewButtonsFitALaptopScreen()
{
    WindowPtr w = makeWindow();
    w->resize(1366, 768);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    showTab(*w, 4);
    QVERIFY(w->ui->controlDisplayButtonFrame->isVisible());
    QVERIFY2(w->minimumSizeHint().height() <= 768, qPrintable(QString::number(w->minimumSizeHint().height())));
    QVERIFY(ticksPassed(*w));
    QCOMPARE(w->height(), 768);
}

QTEST_MAIN(TestDevicesForm)
#include "tst_devices_form.moc"
