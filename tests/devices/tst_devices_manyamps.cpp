// Many amplifiers at once: added in a shuffled order, some on line with a
// simulated amplifier and some not, reporting in whatever order their
// connections bring, one removed and one added again, one going off line
// while the device table is sorted by connection state. Every view must then
// hold exactly one correct, sorted set of rows per project device. Also the
// mains cell with reports at the int limits.

#include "support_devicerig.h"

#include "devices/tablewidgetitem.h"
#include "link/channelkey.h"
#include "support/netns.h"
#include "ui_mainwindow.h"

#include <QtCore/QRandomGenerator>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QTreeWidget>

#include <algorithm>
#include <climits>
#include <map>

using namespace devrig;

namespace {

constexpr int kFirstId = 30;
constexpr int kDevices = 16;    ///< IDs 30 to 45
constexpr int kWithAmp = 10;    ///< the first ten IDs answer, the rest stay off line
constexpr int kLongWaitMs = 20000;

std::unique_ptr<SimAmp> startQuietAmp(int id, int outputMode)
{
    SimAmp::Config config;
    config.address = address(id);
    config.name = QStringLiteral("amp %1").arg(id);
    config.outputMode = outputMode;
    config.standby = id % 3 == 0;
    config.udp = false;
    config.meterIntervalMs = 3600000; // no meters: the views are the subject
    config.statusIntervalMs = 200;    // mains reports keep coming
    auto amp = std::make_unique<SimAmp>(config);
    return amp->start() ? std::move(amp) : nullptr;
}

QString text(const QTableWidget *table, int row, int column)
{
    const QTableWidgetItem *cell = table->item(row, column);
    return cell ? cell->text() : QStringLiteral("<none>");
}

// Rows by device ID (the key's low bits), each row's channel in key order.
std::map<int, QList<int>> rowsById(const QTableWidget *table)
{
    std::map<int, QList<int>> rows;
    for (int r = 0; r < table->rowCount(); ++r) {
        const quint32 key = quint32(table->item(r, 0)->data(Qt::UserRole).toLongLong());
        rows[deviceIdOfKey(key)] << r;
    }
    return rows;
}

// Sorted by its sort column in natural order, ties in any order.
void verifySorted(const QTableWidget *table)
{
    const int column = table->horizontalHeader()->sortIndicatorSection();
    QVERIFY2(table->isSortingEnabled(), qPrintable(table->objectName()));
    for (int r = 1; r < table->rowCount(); ++r)
        QVERIFY2(!naturalLess(text(table, r, column), text(table, r - 1, column)),
                 qPrintable(QStringLiteral("%1 row %2: %3 after %4")
                                .arg(table->objectName())
                                .arg(r)
                                .arg(text(table, r, column), text(table, r - 1, column))));
}

QString mainsText(client *c)
{
    return c->isInStandby() ? QStringLiteral("n/a") : QStringLiteral("%1 Volt").arg(2 * qint64(c->getMainsVoltage()));
}

// Every device's reports have reached the views: mains in the monitor,
// state, connection and name in the device table.
bool viewsCaughtUp(MainWindow &w)
{
    const auto deviceRows = rowsById(w.ui->listDevicesInProject);
    const auto monitorRows = rowsById(w.monitorDeviceTable);
    for (client *c : qAsConst(w.projectDevices)) {
        const int id = c->getMatchIndex();
        if (!deviceRows.count(id) || !monitorRows.count(id))
            return false;
        if (text(w.monitorDeviceTable, monitorRows.at(id).first(), 4) != mainsText(c))
            return false;
        const int d = deviceRows.at(id).first();
        if (text(w.ui->listDevicesInProject, d, 1) != (c->isInStandby() ? QLatin1String("off") : QLatin1String("on"))
            || text(w.ui->listDevicesInProject, d, 3)
                != (c->isOnline() ? QLatin1String("online") : QLatin1String("offline"))
            || text(w.ui->listDevicesInProject, d, 4) != c->getVarnolithName())
            return false;
    }
    return true;
}

void verifyViews(MainWindow &w)
{
    QTableWidget *devices = w.ui->listDevicesInProject;
    QTableWidget *channels = w.ui->tableWidget;
    QTableWidget *monitor = w.monitorDeviceTable;
    QTableWidget *service = w.ui->serviceTableWidget;
    QTreeWidget *overview = w.ui->overviewTreeWidget;
    for (QTableWidget *table : {devices, channels, monitor, service, static_cast<QTableWidget *>(w.groupingChannelList)})
        verifySorted(table);
    if (QTest::currentTestFailed())
        return;

    const auto deviceRows = rowsById(devices);
    const auto channelRows = rowsById(channels);
    const auto listRows = rowsById(w.groupingChannelList);
    const auto monitorRows = rowsById(monitor);
    const auto serviceRows = rowsById(service);
    for (const auto *rows : {&deviceRows, &channelRows, &listRows, &monitorRows, &serviceRows})
        QCOMPARE(int(rows->size()), w.projectDevices.size());
    QCOMPARE(overview->topLevelItemCount(), w.projectDevices.size());

    for (client *c : w.projectDevices) {
        const int id = c->getMatchIndex();
        const QString idText = QString::number(id);
        const QString name = c->getVarnolithName();
        const QString online = c->isOnline() ? QStringLiteral("online") : QStringLiteral("offline");
        for (const auto *rows : {&deviceRows, &channelRows, &listRows, &monitorRows, &serviceRows})
            QVERIFY2(rows->count(id), qPrintable(QStringLiteral("no rows of %1").arg(id)));

        QCOMPARE(deviceRows.at(id).size(), 1);
        const int d = deviceRows.at(id).first();
        QCOMPARE(text(devices, d, 1), c->isInStandby() ? QStringLiteral("off") : QStringLiteral("on"));
        QCOMPARE(text(devices, d, 2), address(id));
        QCOMPARE(text(devices, d, 3), online);
        QCOMPARE(text(devices, d, 4), name);
        QCOMPARE(text(devices, d, 5), MainWindow::outputModeToString(c->getOutputModus()));

        // One row per lead channel, in channel order.
        QList<int> leads;
        const int mask = MainWindow::outputModeChannelMask(c->getOutputModus());
        for (int ch = 0; ch < c->getNumChannelOutputs(); ++ch) {
            if (ch >= 4 || (mask >> ch) & 1)
                leads << ch;
        }
        for (const auto *rows : {&channelRows, &listRows}) {
            const QTableWidget *table = rows == &channelRows ? channels : w.groupingChannelList;
            const QList<int> &r = rows->at(id);
            QCOMPARE(r.size(), leads.size());
            for (int k = 0; k < r.size(); ++k) {
                const quint32 key = quint32(table->item(r.at(k), 0)->data(Qt::UserRole).toLongLong());
                QCOMPARE(channelOfKey(key), leads.at(k));
                QCOMPARE(text(table, r.at(k), 0), idText);
                QCOMPARE(text(table, r.at(k), 1), name);
                QCOMPARE(table->item(r.at(k), 0)->background().color(),
                         c->isOnline() ? QColor(0, 115, 0) : QColor(115, 0, 0));
            }
        }

        QCOMPARE(monitorRows.at(id).size(), 1);
        const int m = monitorRows.at(id).first();
        QCOMPARE(text(monitor, m, 1), idText);
        QCOMPARE(text(monitor, m, 2), name);
        QCOMPARE(text(monitor, m, 4), mainsText(c));

        QCOMPARE(serviceRows.at(id).size(), 1);
        const int s = serviceRows.at(id).first();
        QCOMPARE(text(service, s, 2), name);
        QCOMPARE(text(service, s, 4), c->getDspFw());
    }

    // The overview in ascending natural order of its device texts.
    for (int i = 0; i < overview->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = overview->topLevelItem(i);
        client *c = w.projectDevices.value(item->data(0, Qt::UserRole).toInt());
        QVERIFY(c);
        QCOMPARE(item->text(0), QStringLiteral("%1 %2").arg(c->getMatchIndex()).arg(c->getVarnolithName()));
        QCOMPARE(item->childCount(), c->getNumChannelOutputs());
        if (i > 0)
            QVERIFY(!naturalLess(item->text(0), overview->topLevelItem(i - 1)->text(0)));
    }
}

} // namespace

class TestDevicesManyAmps : public DeviceTestCase
{
    Q_OBJECT

private slots:
    void viewsAfterReportsInAnyOrder();
    void mainsAtTheIntLimits_data();
    void mainsAtTheIntLimits();
};

void TestDevicesManyAmps::viewsAfterReportsInAnyOrder()
{
    Prompts prompts;
    std::map<int, std::unique_ptr<SimAmp>> amps;
    for (int i = 0; i < kWithAmp; ++i) {
        const int id = kFirstId + i;
        amps[id] = startQuietAmp(id, i % 4 == 1 ? 1 : 0); // some "2 way + 2 way"
        QVERIFY(amps[id]);
    }
    WindowPtr w = makeWindow();

    QList<int> order;
    for (int i = 0; i < kDevices; ++i)
        order << kFirstId + i;
    std::shuffle(order.begin(), order.end(), *QRandomGenerator::global());
    for (int id : qAsConst(order)) {
        client *c = w->addDeviceToProject(address(id), 1, QStringLiteral("KRV Torvanel 3"), 0);
        QVERIFY(c);
        w->updateDeviceStatus(c); // as a device added by hand
    }
    auto allReported = [&] {
        for (int i = 0; i < kWithAmp; ++i) {
            client *c = w->projectDevices.value(kFirstId + i);
            // An amplifier in standby sends no dump, so no name.
            if (!c || !c->isOnline()
                || (!c->isInStandby() && c->getVarnolithName() != QStringLiteral("amp %1").arg(kFirstId + i)))
                return false;
        }
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(allReported(), kLongWaitMs);
    // The mains reports and refreshes of every device land in between.
    QTRY_VERIFY_WITH_TIMEOUT(viewsCaughtUp(*w), kLongWaitMs);
    verifyViews(*w);
    if (QTest::currentTestFailed())
        return;

    // One device leaves from the middle of the views, one comes back with an amplifier.
    client *leaving = w->projectDevices.value(kFirstId + 3);
    w->removeDeviceChannels(leaving);
    w->removeDeviceFromProject(leaving);
    const int returning = kFirstId + kDevices - 2; // 44: not in standby
    client *extra = w->projectDevices.value(returning);
    w->removeDeviceChannels(extra);
    w->removeDeviceFromProject(extra);
    amps[returning] = startQuietAmp(returning, 0);
    QVERIFY(amps[returning]);
    client *back = w->addDeviceToProject(address(returning), 1, QStringLiteral("KRV Torvanel 3"), 0);
    QVERIFY(back);
    w->updateDeviceStatus(back);
    QTRY_VERIFY_WITH_TIMEOUT(w->projectDevices.value(returning)->getVarnolithName()
                                 == QStringLiteral("amp %1").arg(returning),
                             kLongWaitMs);

    // The operator sorts the device table by connection state; an amplifier goes away.
    w->ui->listDevicesInProject->sortItems(3, Qt::AscendingOrder);
    amps.at(kFirstId + 5)->stop();
    QTRY_VERIFY_WITH_TIMEOUT(!w->projectDevices.value(kFirstId + 5)->isOnline(), kLongWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(viewsCaughtUp(*w), kLongWaitMs);
    verifyViews(*w);
}

void TestDevicesManyAmps::mainsAtTheIntLimits_data()
{
    QTest::addColumn<int>("reported");
    QTest::addColumn<QString>("shown");
    QTest::newRow("usual") << 115 << QStringLiteral("230 Volt");
    QTest::newRow("int max") << INT_MAX << QStringLiteral("4294967294 Volt");
    QTest::newRow("int min") << INT_MIN << QStringLiteral("-4294967296 Volt");
}

void TestDevicesManyAmps::mainsAtTheIntLimits()
{
    // A hostile amplifier's mains value: twice it, computed without wrapping.
    QFETCH(int, reported);
    QFETCH(QString, shown);
    Prompts prompts;
    auto amp = startQuietAmp(52, 0);
    QVERIFY(amp);
    WindowPtr w = makeWindow();
    client *c = w->addDeviceToProject(address(52), 1, QStringLiteral("KRV Torvanel 3"), 0);
    QVERIFY(c);
    QTRY_VERIFY_WITH_TIMEOUT(c->isOnline() && !c->isInStandby(), kLongWaitMs);

    amp->state().mainsVoltage = reported;
    QTableWidget *monitor = w->monitorDeviceTable;
    QTRY_COMPARE_WITH_TIMEOUT(text(monitor, rowOf(monitor, 52), 4), shown, kLongWaitMs);
    // The full refresh writes the same text.
    w->updateDeviceStatus(c);
    QCOMPARE(text(monitor, rowOf(monitor, 52), 4), shown);
}

QTEST_MAIN(TestDevicesManyAmps)
#include "tst_devices_manyamps.moc"
