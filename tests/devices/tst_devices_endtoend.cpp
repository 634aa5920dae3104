// The project devices end to end with simulated amplifiers on 127.0.0.21 and
// up: discovered, taken into the project, connected and synchronised; taken
// IDs refused; an off-line match pushing the project's settings; an off-line
// address change; the power window; the device table following the reports.

#include "support_devicerig.h"

#include "link/channelkey.h"
#include "devices/dndtablewidget.h"
#include "devices/torvanelcontrol.h"
#include "groups/dndqtreewidget.h"
#include "groups/dndtreewidgetitem.h"
#include "support/netns.h"
#include "ui_mainwindow.h"

#include <QtTest/QSignalSpy>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QTreeWidget>

using namespace devrig;
namespace Cmd = simproto::Cmd;

namespace {

// Runs a whole MainWindow against SimAmp instances on loopback, where the last number of an
// address is also the device ID that keys projectDevices and the table rows. A test starts its
// amplifiers, sets up Prompts, then makes the window, so that any question is recorded from the
// start. Actions go in through widgets, signals or slots; results are read back from the tables,
// the client objects and what the amplifiers received. Whatever arrives over the network is polled
// for with the QTRY macros, while effects of a direct call are compared at once.
const QColor kGood(0, 115, 0);
const QColor kBad(115, 0, 0);
// At the 200 ms scan interval set in initTestCase this spans about seven scans, enough for a
// wrongly relisted unit to turn up. A passing check takes the full time.
constexpr int kAbsenceWaitMs = 1500; ///< bounded wait when checking that nothing happens
constexpr int kLongWaitMs = 10000;

QListWidgetItem *listed(MainWindow &w, const QString &address)
{
    for (int i = 0; i < w.ui->connectedUnits->count(); ++i) {
        if (w.ui->connectedUnits->item(i)->text().section(QLatin1Char(','), 0, 0) == address)
            return w.ui->connectedUnits->item(i);
    }
    return nullptr;
}

// Returns -1 for a device without a top-level item, which keeps it apart from one that has an item
// but no children.
int overviewChildren(MainWindow &w, int id)
{
    QTreeWidget *tree = w.ui->overviewTreeWidget;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        if (tree->topLevelItem(i)->data(0, Qt::UserRole).toInt() == id)
            return tree->topLevelItem(i)->childCount();
    }
    return -1;
}

int rowsOfDevice(const QTableWidget *table, int id)
{
    int n = 0;
    for (int r = 0; r < table->rowCount(); ++r) {
        const QTableWidgetItem *cell = table->item(r, 0);
        // The key is cut to 32 bits before decoding, so a key stored as a negative int gives the
        // same ID as its unsigned form. A row without a first cell adds 0.
        n += cell && deviceIdOfKey(quint32(cell->data(Qt::UserRole).toLongLong())) == id;
    }
    return n;
}

// A missing row or cell gives an empty string, so QTRY_COMPARE can go on polling while the table
// is still being filled.
QString cell(MainWindow &w, int id, int column)
{
    QTableWidget *devices = w.ui->listDevicesInProject;
    const int row = rowOf(devices, id);
    return row < 0 || !devices->item(row, column) ? QString() : devices->item(row, column)->text();
}

// Returns null if the amplifier can't start, for the caller to check with QVERIFY.
std::unique_ptr<SimAmp> startSilentAmp(int id)
{
    SimAmp::Config config;
    config.address = address(id);
    config.name = QStringLiteral("amp %1").arg(id);
    config.udp = false; // never listed
    auto amp = std::make_unique<SimAmp>(config);
    return amp->start() ? std::move(amp) : nullptr;
}

} // namespace

class TestDevicesEndToEnd : public DeviceTestCase
{
    Q_OBJECT

private slots:
    // In place of the base's: discovery scans often here.
    void initTestCase()
    {
        // This slot hides the base's, so the shared set-up has to be called from here.
        initEnvironment();
        networkManager::setScanInterval(200);
    }

    void discoveredAmplifiersJoinTheProject();
    void takenIdIsRefusedByName();
    void offlineMatchPushesTheProject();
    void offlineAddressChangeMovesTheConnection();
    void powerWindowSwitchesStandby();
    void modelMismatchIsMarked();
};

void TestDevicesEndToEnd::discoveredAmplifiersJoinTheProject()
{
    auto a21 = startAmp(21);
    // The last argument is the mode: it returns as the final field of the list entry and as "2 way
    // + 2 way" in the device table.
    auto a22 = startAmp(22, QStringLiteral("KRV Torvanel 10"), false, 1);
    auto a23 = startAmp(23);
    QVERIFY(a21 && a22 && a23);
    Prompts prompts;
    WindowPtr w = makeWindow();
    QListWidget *list = w->ui->connectedUnits;
    QTRY_COMPARE_WITH_TIMEOUT(list->count(), 3, kLongWaitMs);
    QCOMPARE(listed(*w, address(22))->text(), QStringLiteral("127.0.0.22,KRV Torvanel 10,amp 22,1"));

    listed(*w, address(21))->setSelected(true);
    listed(*w, address(22))->setSelected(true);
    w->ui->addDeviceToProjectButton->click();

    // Rows in the device, channel and overview views; the entries leave the list.
    QTableWidget *devices = w->ui->listDevicesInProject;
    QCOMPARE(devices->rowCount(), 2);
    QCOMPARE(cell(*w, 21, 2), address(21));
    QCOMPARE(cell(*w, 22, 0), QStringLiteral("KRV Torvanel 10"));
    QCOMPARE(rowsOfDevice(w->ui->tableWidget, 21), 4);
    QCOMPARE(rowsOfDevice(w->ui->tableWidget, 22), 2); // "2 way + 2 way": two lead channels
    QCOMPARE(overviewChildren(*w, 21), 4);
    // The overview shows all four channels even in this mode, unlike the channel table with its
    // two rows.
    QCOMPARE(overviewChildren(*w, 22), 4);
    QCOMPARE(list->count(), 1);
    QVERIFY(listed(*w, address(23)));

    // The full connection sequence, then the amplifier's values are taken
    // over without a question and the client pushes from then on.
    for (SimAmp *amp : {a21.get(), a22.get()}) {
        // This wait must come first, as the opening codes are compared below in one go, without a
        // retry.
        QTRY_COMPARE_WITH_TIMEOUT(amp->countReceived(Cmd::StatusUpdatesOn), 1, kLongWaitMs);
        QCOMPARE(amp->receivedCodes().mid(0, 7), (QList<qint32>{0, 1, 3, 51, 68, 2, 41}));
        client *c = w->projectDevices.value(amp->deviceId());
        QVERIFY(c);
        // Sync mode 0 is the direction in which the client pushes; the table words it as
        // "Varnolith to device".
        QTRY_VERIFY_WITH_TIMEOUT(c->isOnline() && c->getSyncMode() == 0, kLongWaitMs);
        QTRY_COMPARE(cell(*w, amp->deviceId(), 3), QStringLiteral("online"));
        QCOMPARE(background(devices, rowOf(devices, amp->deviceId()), 3), kGood);
        QCOMPARE(cell(*w, amp->deviceId(), 1), QStringLiteral("on"));
        QCOMPARE(cell(*w, amp->deviceId(), 6), QStringLiteral("Varnolith to device"));
        QTRY_COMPARE(cell(*w, amp->deviceId(), 4), QStringLiteral("amp %1").arg(amp->deviceId()));
    }
    QCOMPARE(cell(*w, 22, 5), QStringLiteral("2 way + 2 way"));
    QCOMPARE(prompts.requests.size(), 0);

    // Project units are not listed again.
    QVERIFY(!QTest::qWaitFor([&] { return list->count() != 1; }, kAbsenceWaitMs));
}

void TestDevicesEndToEnd::takenIdIsRefusedByName()
{
    auto a21 = startAmp(21);
    auto a22 = startAmp(22);
    QVERIFY(a21 && a22);
    Prompts prompts;
    WindowPtr w = makeWindow();
    QVERIFY(w->addDeviceToProject(QStringLiteral("10.0.0.22"), 1, QStringLiteral("KRV Torvanel 3"), 0));
    QTRY_VERIFY_WITH_TIMEOUT(listed(*w, address(21)) && listed(*w, address(22)), kLongWaitMs);
    listed(*w, address(22))->setSelected(true);
    w->ui->addDeviceToProjectButton->click();
    QCOMPARE(prompts.requests.size(), 1);
    QVERIFY(prompts.texts().first().contains(QStringLiteral("ID 22 (last IP address number) alread taken!")));
    // A refusal leaves everything as it was: the entry stays listed, ID 22 keeps its address and
    // the amplifier sees no connection.
    QVERIFY(listed(*w, address(22)));
    QCOMPARE(w->projectDevices.value(22)->getIpAdd(), QStringLiteral("10.0.0.22"));
    QCOMPARE(a22->connectionCount(), 0);
}

void TestDevicesEndToEnd::offlineMatchPushesTheProject()
{
    auto a21 = startAmp(21);
    auto a23 = startAmp(23, QStringLiteral("KRV Torvanel 10"));
    QVERIFY(a21 && a23);
    Prompts prompts;
    WindowPtr w = makeWindow();
    QTRY_VERIFY_WITH_TIMEOUT(listed(*w, address(21)) && listed(*w, address(23)), kLongWaitMs);
    // The action is a toggle: this trigger goes off line, the one further down comes back. Both
    // entries are awaited before it because the matches below are made from their texts.
    w->offlineAction->trigger();
    QVERIFY(w->offlineMode);

    // A device planned off-line, with settings of its own.
    client *c = w->addDeviceToProject(QStringLiteral("127.0.0.40"), 1, QStringLiteral("KRV Torvanel 3"), 0);
    c->setGainValue(0, -12.5f);
    c->setVarnolithName(QStringLiteral("FOH left"));
    QTableWidget *devices = w->ui->listDevicesInProject;

    // Another model is refused.
    w->matchFoundDeviceToProjectDevice(listed(*w, address(23))->text(), rowOf(devices, 40));
    QCOMPARE(prompts.texts(), QStringList{"Can not match different device types!\n"});
    // The refused match must not have touched the index, which still is the device's own ID.
    QCOMPARE(c->getMatchIndex(), 40);

    // Cleared so that the count below covers the second match alone. Ticking the box is what turns
    // askBeforeMatch off.
    prompts.requests.clear();
    prompts.tick = true;
    w->matchFoundDeviceToProjectDevice(listed(*w, address(21))->text(), rowOf(devices, 40));
    QCOMPARE(prompts.requests.size(), 1);
    QCOMPARE(prompts.requests.first().checkBoxText, QStringLiteral("Ok I understand!"));
    QVERIFY(!w->askBeforeMatch);
    // The match moves the same client object from key 40 to key 21, so c stays valid and keeps its
    // settings.
    QCOMPARE(w->projectDevices.value(21), c);
    QCOMPARE(c->getSyncMode(), 0);
    QVERIFY(!listed(*w, address(21)));
    QCOMPARE(a21->connectionCount(), 0);

    // On-line: the amplifier gets the project's settings.
    w->offlineAction->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(a21->state().channels.at(0).gain, -12.5f, kLongWaitMs);
    QTRY_COMPARE(a21->state().name, QStringLiteral("FOH left"));
    QTRY_COMPARE(cell(*w, 21, 3), QStringLiteral("online"));
    // Still the one question from the match: connecting and pushing asked nothing more.
    QCOMPARE(prompts.requests.size(), 1);
}

void TestDevicesEndToEnd::offlineAddressChangeMovesTheConnection()
{
    auto oldAmp = startSilentAmp(24);
    auto newAmp = startSilentAmp(25);
    QVERIFY(oldAmp && newAmp);
    Prompts prompts;
    WindowPtr w = makeWindow();
    w->offlineAction->trigger();
    client *c = w->addDeviceToProject(address(24), 1, QStringLiteral("KRV Torvanel 3"), 0);
    // Done by hand, since amplifiers that answer no scan are never discovered.
    c->setClientDiscovered();
    auto *group = new dndTreeWidgetItem(w->groupTree);
    group->setData(0, Qt::UserRole, QStringLiteral("GROUP_ITEM"));
    auto *member = new dndTreeWidgetItem(group);
    // The group refers to the channel by a key with the device ID in it, so the address change has
    // to rewrite this item too.
    member->setData(0, Qt::UserRole, channelKeyInt(1, 24));

    QTableWidget *devices = w->ui->listDevicesInProject;
    w->on_listDevicesInProject_itemDoubleClicked(devices->item(0, 3));
    torvanelControl *window = w->findChild<torvanelControl *>();
    QVERIFY(window);
    {
        // The host's address and an ID in use are refused first.
        AddressEntry entry({w->ipDialog->getHostAddress(), QStringLiteral("10.0.0.24"), address(25)});
        window->findChild<QPushButton *>(QStringLiteral("ipEditButton"))->click();
    }
    QCOMPARE(prompts.texts(), (QStringList{"Address in use by host, please select another!",
                                           "Address in use, please select another!"}));
    QCOMPARE(w->projectDevices.value(25), c);
    QVERIFY(!w->projectDevices.contains(24));
    // The casts give the braced list a single element type, without which it would not compile.
    for (QTableWidget *table : {static_cast<QTableWidget *>(devices), w->ui->tableWidget, w->monitorDeviceTable,
                                w->ui->serviceTableWidget, static_cast<QTableWidget *>(w->groupingChannelList)}) {
        QCOMPARE(rowsOfDevice(table, 24), 0);
        QVERIFY(rowsOfDevice(table, 25) > 0);
    }
    // The loop above only asks for some rows; the exact counts show that none were lost or
    // doubled.
    QCOMPARE(rowsOfDevice(w->ui->tableWidget, 25), 4);
    QCOMPARE(overviewChildren(*w, 25), 4);
    QCOMPARE(member->data(0, Qt::UserRole).toInt(), channelKeyInt(1, 25));
    QCOMPARE(cell(*w, 25, 2), address(25));
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("ipAddLabel"))->text(), QStringLiteral("IP address: ") + address(25));

    // On-line it connects to the new address only.
    w->offlineAction->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(c->isOnline(), kLongWaitMs);
    QCOMPARE(newAmp->connectionCount(), 1);
    QVERIFY(!QTest::qWaitFor([&] { return oldAmp->connectionCount() > 0; }, kAbsenceWaitMs));
    QVERIFY(oldAmp->received().isEmpty());
}

void TestDevicesEndToEnd::powerWindowSwitchesStandby()
{
    // The last argument starts the amplifier in standby, hence "off" in the table below.
    auto amp = startAmp(21, QStringLiteral("KRV Torvanel 3"), true);
    QVERIFY(amp);
    Prompts prompts;
    WindowPtr w = makeWindow();
    QTRY_VERIFY_WITH_TIMEOUT(listed(*w, address(21)), kLongWaitMs);
    // Adds the unit through the table's own signal, which carries just the address; the project
    // holds the client as soon as the emit returns.
    emit w->ui->listDevicesInProject->deviceToTable(address(21));
    client *c = w->projectDevices.value(21);
    QVERIFY(c);
    QTRY_VERIFY_WITH_TIMEOUT(c->isOnline(), kLongWaitMs);
    QTableWidget *devices = w->ui->listDevicesInProject;
    QTRY_COMPARE(cell(*w, 21, 3), QStringLiteral("online"));
    QCOMPARE(cell(*w, 21, 1), QStringLiteral("off"));
    QCOMPARE(background(devices, 0, 1), kBad);

    w->on_listDevicesInProject_itemDoubleClicked(devices->item(0, 7));
    torvanelControl *window = w->findChild<torvanelControl *>();
    QVERIFY(window);
    QCOMPARE(window->windowTitle(), QStringLiteral("KRV Torvanel 3 \"%1\"").arg(c->getVarnolithName()));
    auto *power = window->findChild<QPushButton *>(QStringLiteral("powerButton"));
    auto *led = window->findChild<QLabel *>(QStringLiteral("powerStatus"));
    // The caption names what a click will do, not the present state.
    QCOMPARE(power->text(), QStringLiteral("power on"));

    power->click();
    // Read straight after the click, before the event loop runs again; a wait here could let the
    // amplifier's answer replace the interim caption.
    QCOMPARE(power->text(), QStringLiteral("powering on.."));
    QVERIFY(!power->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(power->text(), QStringLiteral("power off"), kLongWaitMs);
    QVERIFY(power->isEnabled());
    QCOMPARE(amp->countReceived(Cmd::Standby), 1);
    QVERIFY(!amp->state().standby);
    // Compared as images because QPixmap has no equality operator.
    QCOMPARE(led->pixmap(Qt::ReturnByValue).toImage(), QPixmap(QStringLiteral(":/images/green-led-on_medium.png")).toImage());
    QTRY_COMPARE(cell(*w, 21, 1), QStringLiteral("on"));
    QCOMPARE(background(devices, 0, 1), kGood);

    // Reports from the amplifier alone move the window and the table too.
    amp->setStandby(true);
    QTRY_COMPARE(power->text(), QStringLiteral("power on"));
    QTRY_COMPARE(cell(*w, 21, 1), QStringLiteral("off"));
    power->click();
    QCOMPARE(power->text(), QStringLiteral("powering on.."));
    QTRY_COMPARE_WITH_TIMEOUT(power->text(), QStringLiteral("power off"), kLongWaitMs);

    // Lost: off-line on bad, and the power button does nothing.
    amp->stop();
    QTRY_COMPARE_WITH_TIMEOUT(cell(*w, 21, 3), QStringLiteral("offline"), kLongWaitMs);
    QCOMPARE(background(devices, 0, 3), kBad);
    // With the connection gone the power cell falls back to "off", although the last report said
    // on.
    QCOMPARE(cell(*w, 21, 1), QStringLiteral("off"));
}

void TestDevicesEndToEnd::modelMismatchIsMarked()
{
    auto amp = startAmp(26);
    QVERIFY(amp);
    // Set before the window exists, so that no scan or connection meets the earlier model.
    amp->setClaimedModel(QStringLiteral("KRV Torvanel 10"));
    Prompts prompts;
    WindowPtr w = makeWindow();
    QTRY_VERIFY_WITH_TIMEOUT(listed(*w, address(26)), kLongWaitMs);
    emit w->ui->listDevicesInProject->deviceToTable(address(26));
    QTableWidget *devices = w->ui->listDevicesInProject;
    // The tool tip is empty until the mismatch is found, which makes it the thing to wait for;
    // colour and state are then read without a retry.
    QTRY_VERIFY_WITH_TIMEOUT(!devices->item(0, 0)->toolTip().isEmpty(), kLongWaitMs);
    QCOMPARE(devices->item(0, 0)->foreground().color(), QColor(255, 0, 0));
    QCOMPARE(cell(*w, 26, 3), QStringLiteral("offline"));
}

// Supplies main() with the application object the widgets need. The moc include after it is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestDevicesEndToEnd)
#include "tst_devices_endtoend.moc"
