// The Devices tab's actions end to end against simulated amplifiers: the
// property selectors following the selection, output-mode change with its
// question, sync, pre-amp and power-up mode, logo blinking, the power
// sequencer, renaming and removing devices, the overview meters started
// and stopped by tab clicks, and the overview's cells following what the
// amplifier reports.

#include "support_channelrig.h"

#include "channel/torvanelchannelstrip.h"
#include "devices/dndtablewidget.h"
#include "channel/meter.h"
#include "devices/tablerows.h"
#include "link/frame.h"
#include "support/netns.h"
#include "link/support_clientprobe.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QPointer>
#include <QtWidgets/QAction>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QProgressDialog>
#include <QtWidgets/QTreeWidget>

using namespace rig;

namespace {

const QString kDiffers = QStringLiteral("QComboBox::down-arrow {image: url(:/images/not-equal-to.png);}");

QStringList items(const QComboBox *box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

// Standby commands (33) an amplifier received, with their times.
QList<SimAmp::Received> standbyCommands(const SimAmp &amp, bool standby)
{
    QList<SimAmp::Received> out;
    for (const SimAmp::Received &r : amp.receivedWithCode(33)) {
        wire::ArgReader in(r.args);
        if (in.readBool() == standby)
            out << r;
    }
    return out;
}

// What the link sends by itself whatever the operator does: pings, the
// status-update request and the firmware-version request (and its retries).
bool isHousekeeping(qint32 code)
{
    return code == 1 || code == 41 || code == 51;
}

QList<torvanelChannelStrip *> openStrips(MainWindow &w)
{
    QList<torvanelChannelStrip *> open;
    for (torvanelChannelStrip *s : w.findChildren<torvanelChannelStrip *>()) {
        if (!s->property("varnolithReleased").toBool())
            open << s;
    }
    return open;
}

// Lit pixels along the middle row of a horizontal meter, as it paints itself.
int litPixels(Meter *meter)
{
    const QImage image = meter->grab().toImage();
    int lit = 0;
    for (int x = 0; x < image.width(); ++x) {
        if (QColor(image.pixel(x, image.height() / 2)).green() > 200)
            ++lit;
    }
    return lit;
}

} // namespace

class TestChannelsDevices : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void selectorsFollowSelection();
    void logoBlinkingFollowsSelection();
    void outputModeChange();
    void propertiesWrittenAndRefused_data();
    void propertiesWrittenAndRefused();
    void powerSequencerInTableOrder();
    void powerSequencerCancel();
    void switchAtOnce();
    void renameDevicesWithNext();
    void removeDevices();
    void overviewMetersFollowTabClicks();
    void overviewCellsFollowTheAmplifier_data();
    void overviewCellsFollowTheAmplifier();

private:
    // Simulated amplifiers on the IDs and their project clients, synchronised.
    QList<client *> addSynced(const QList<int> &ids, int ampMode = 0);
    QTableWidget *devices() { return byName<QTableWidget>(*w, "listDevicesInProject"); }
    QList<int> deviceRows(const QList<int> &ids);

    QList<std::shared_ptr<SimAmp>> amps;
    WindowPtr w;
    std::unique_ptr<PromptRecorder> prompts;
};

void TestChannelsDevices::initTestCase()
{
    initEnvironment();
    QVERIFY(writeEmptyPreset());
    // Only the scans the program sends on purpose.
    networkManager::setScanInterval(3600 * 1000);
}

void TestChannelsDevices::init()
{
    REQUIRE_PRIVATE_NETNS();
    prompts.reset(new PromptRecorder);
    w.reset(new MainWindow);
}

void TestChannelsDevices::cleanup()
{
    w.reset();
    amps.clear();
    prompts.reset();
}

QList<client *> TestChannelsDevices::addSynced(const QList<int> &ids, int ampMode)
{
    QList<client *> clients;
    for (int id : ids) {
        auto amp = startAmp(id, ampMode);
        if (!amp)
            return {};
        amps << amp;
        clients << addDevice(*w, id);
    }
    for (client *c : clients) {
        if (!c || !waitSynced(c))
            return {};
    }
    for (const auto &amp : amps)
        amp->clearReceived();
    return clients;
}

QList<int> TestChannelsDevices::deviceRows(const QList<int> &ids)
{
    QList<int> rows;
    for (int id : ids)
        rows << rowsOfDevice(devices(), id);
    return rows;
}

void TestChannelsDevices::selectorsFollowSelection()
{
    // Amplifiers that are not there: their rows are enough here.
    client *a = w->addDeviceToProject(address(41), 1, QStringLiteral("KRV Torvanel 3"), 0);
    client *b = w->addDeviceToProject(address(42), 1, QStringLiteral("KRV Torvanel 3"), 9);
    client *c = w->addDeviceToProject(address(43), 1, QStringLiteral("KRV Torvanel 10"), 0);
    for (client *x : {a, b, c})
        w->updateDeviceStatus(x);
    QComboBox *mode = byName<QComboBox>(*w, "devPropOuputSelectBox");
    QComboBox *sync = byName<QComboBox>(*w, "editSyncModeComboBox");
    auto *on = byName<QPushButton>(*w, "powerSequencerOnButton");
    auto *off = byName<QPushButton>(*w, "powerSequencerOffButton");

    selectRows(devices(), deviceRows({41, 42}));
    QCOMPARE(mode->count(), 10);
    QCOMPARE(mode->currentText(), QStringLiteral("single channels"));
    QCOMPARE(mode->styleSheet(), kDiffers);
    QVERIFY(sync->styleSheet() != kDiffers);
    QVERIFY(on->isEnabled() && off->isEnabled() && !on->isCheckable());

    selectRows(devices(), deviceRows({42}));
    QCOMPARE(mode->currentText(), QStringLiteral("4 way"));
    QVERIFY(mode->styleSheet() != kDiffers);

    // Mixed models: nothing to choose, and choosing it does nothing.
    selectRows(devices(), deviceRows({41, 43}));
    QCOMPARE(items(mode), QStringList{"cannot change different device types!"});
    w->on_devPropOuputSelectBox_activated(mode->currentText());
    QCOMPARE(prompts->count(), 0);

    // A "KRV Torvanel 10" row whose text is not in its list shows the first item.
    devices()->item(deviceRows({43}).first(), 5)->setText(QStringLiteral("bridge + bridge"));
    selectRows(devices(), deviceRows({43}));
    QCOMPARE(items(mode), (QStringList{"single channels", "single channels + 2 way", "2 way + 2 way",
                                       "2 way + single channels", "4 way"}));
    QCOMPARE(mode->currentText(), QStringLiteral("single channels"));

    devices()->clearSelection();
    QCOMPARE(items(mode), QStringList{"select devices"});
    QVERIFY(!on->isEnabled() && !off->isEnabled());
    QVERIFY(on->isChecked() && off->isChecked());
}

void TestChannelsDevices::logoBlinkingFollowsSelection()
{
    const QList<client *> clients = addSynced({31, 32});
    QVERIFY(!clients.isEmpty());
    w->blinkLogo = true;
    selectRows(devices(), deviceRows({31}));
    QCOMPARE(w->blinkingDeviceKeys, QList<int>{31});
    QTRY_VERIFY(amps.at(0)->state().logoBlinking);

    selectRows(devices(), deviceRows({32}));
    QCOMPARE(w->blinkingDeviceKeys, QList<int>{32});
    QTRY_VERIFY(!amps.at(0)->state().logoBlinking);
    QTRY_VERIFY(amps.at(1)->state().logoBlinking);

    w->blinkLogo = false;
    w->on_listDevicesInProject_itemSelectionChanged();
    QVERIFY(w->blinkingDeviceKeys.isEmpty());
    QTRY_VERIFY(!amps.at(1)->state().logoBlinking);
}

void TestChannelsDevices::outputModeChange()
{
    const QList<client *> clients = addSynced({31, 32});
    QVERIFY(!clients.isEmpty());
    client *c = clients.first();
    SimAmp &amp = *amps.first();
    w->openChannelStrip(c, 0);
    w->openChannelStrip(c, 1);
    w->openChannelStrip(clients.at(1), 0);
    // Opening moves the faders off -60 dB, so their gains go out once more.
    QTRY_COMPARE(amp.countReceived(18), 2);
    QTRY_COMPARE(amps.at(1)->countReceived(18), 1);
    amp.clearReceived();
    amps.at(1)->clearReceived();
    auto *channels = byName<QTableWidget>(*w, "tableWidget");
    selectRows(devices(), deviceRows({31}));

    // Cancel: nothing changes, nothing is sent.
    prompts->queueAnswer(QMessageBox::Cancel);
    w->on_devPropOuputSelectBox_activated(QStringLiteral("2 way + 2 way"));
    QCOMPARE(prompts->texts(), QStringList{"Are you sure you want to change output mode?"});
    QTest::qWait(300);
    for (qint32 code : amp.receivedCodes())
        QVERIFY2(isHousekeeping(code), qPrintable(QString::number(code)));
    QCOMPARE(c->getOutputModus(), 0);
    QCOMPARE(openStrips(*w).size(), 3);

    // Show mode refuses before asking.
    byName<QAction>(*w, "actionShow")->trigger();
    prompts->clear();
    w->on_devPropOuputSelectBox_activated(QStringLiteral("2 way + 2 way"));
    QCOMPARE(prompts->texts(), QStringList{"Cannot change output mode in showmode"});
    QCOMPARE(c->getOutputModus(), 0);
    byName<QAction>(*w, "actionSetup")->trigger();

    // Ok: new rows with empty presets, the amplifier's strips closed, a push.
    prompts->clear();
    w->on_devPropOuputSelectBox_activated(QStringLiteral("2 way + 2 way"));
    QCOMPARE(c->getOutputModus(), 1);
    QCOMPARE(column(channels, 2, rowsOfDevice(channels, 31)), (QStringList{"1 active 2", "3 active 4"}));
    QCOMPARE(column(channels, 5, rowsOfDevice(channels, 31)), (QStringList{"EMPTY", "EMPTY"}));
    QCOMPARE(column(devices(), 5, deviceRows({31})), QStringList{"2 way + 2 way"});
    QCOMPARE(openStrips(*w).size(), 1);
    QCOMPARE(openStrips(*w).first()->getClient(), clients.at(1));
    QTRY_VERIFY(amp.countReceived(43) > 0); // the push ends with the device name
    QVERIFY(amp.countReceived(18) >= 2);
    // The other amplifier was not selected: nothing sent to it.
    for (qint32 code : amps.at(1)->receivedCodes())
        QVERIFY2(isHousekeeping(code), qPrintable(QString::number(code)));
}

void TestChannelsDevices::propertiesWrittenAndRefused_data()
{
    QTest::addColumn<QString>("selector");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint32>("command");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("sync mode") << "editSyncModeComboBox" << 1 << 6 << "device to Varnolith" << -1
                               << "Cannot change sync mode in showmode";
    QTest::newRow("pre-amp") << "preAmpComboBox" << 1 << 7 << "low noise" << 50
                             << "Cannot change pre-amp mode in showmode";
    QTest::newRow("power-up previous") << "startupModeComboBox" << 2 << 8 << "previous" << 67
                                       << "Cannot change startup mode in showmode";
}

void TestChannelsDevices::propertiesWrittenAndRefused()
{
    QFETCH(QString, selector);
    QFETCH(int, index);
    QFETCH(int, column);
    QFETCH(QString, text);
    QFETCH(qint32, command);
    QFETCH(QString, refusal);
    const QList<client *> clients = addSynced({31, 32, 33});
    QVERIFY(!clients.isEmpty());
    auto activate = [&](int i) {
        QMetaObject::invokeMethod(w.get(), qPrintable(QStringLiteral("on_%1_activated").arg(selector)),
                                  Q_ARG(int, i));
    };

    // Show mode: refused, nothing changes.
    byName<QAction>(*w, "actionShow")->trigger();
    selectRows(devices(), deviceRows({31, 33}));
    const QString before = devices()->item(deviceRows({31}).first(), column)->text();
    activate(index);
    QCOMPARE(prompts->texts(), QStringList{refusal});
    QCOMPARE(devices()->item(deviceRows({31}).first(), column)->text(), before);
    byName<QAction>(*w, "actionSetup")->trigger();

    w->currentProjectSaved();
    selectRows(devices(), deviceRows({31, 33}));
    activate(index);
    QCOMPARE(rig::column(devices(), column, deviceRows({31, 32, 33})).at(0), text);
    QCOMPARE(rig::column(devices(), column, deviceRows({31, 32, 33})).at(2), text);
    QVERIFY(rig::column(devices(), column, deviceRows({32})).first() != text);
    if (command >= 0) {
        QTRY_COMPARE(amps.at(0)->countReceived(command), 1);
        QTRY_COMPARE(amps.at(2)->countReceived(command), 1);
        QCOMPARE(amps.at(1)->countReceived(command), 0);
    } else {
        QCOMPARE(clients.at(0)->getSyncMode(), 1);
        QCOMPARE(clients.at(1)->getSyncMode(), 0);
    }
    // None of the three marks the project.
    QTest::qWait(2 * client::settingsDelayMs + 50);
    QVERIFY(!w->windowTitle().contains(QLatin1Char('*')));
    QVERIFY(byName<QComboBox>(*w, qPrintable(selector))->styleSheet() != kDiffers);
}

void TestChannelsDevices::powerSequencerInTableOrder()
{
    QVERIFY(!addSynced({31, 32, 33}).isEmpty());
    auto *delay = byName<QDoubleSpinBox>(*w, "powerSequencerTimerSpinBox");
    delay->setValue(0.1);
    QProgressDialog *progress = w->powerSequencerProgress;
    selectRows(devices(), deviceRows({31, 32, 33}));

    // Measured where the program sends: the progress bar steps right after an
    // amplifier was switched, and the rows still selected tell which one it
    // was. (Where the amplifiers receive, one late read would move a time.)
    struct Step
    {
        int value;
        qint64 ms;
        QList<int> left; ///< device IDs still to switch
    };
    QList<Step> steps;
    QElapsedTimer clock;
    auto *bar = progress->findChild<QProgressBar *>();
    QVERIFY(bar);
    connect(bar, &QProgressBar::valueChanged, this, [&](int value) {
        QList<int> left;
        for (int row : tablerows::selectedRows(devices(), 0))
            left << devices()->item(row, 0)->data(Qt::UserRole).toInt();
        steps << Step {value, clock.elapsed(), left};
    });
    clock.start();
    w->on_powerSequencerOnButton_clicked();
    QVERIFY(progress->isVisible());
    QCOMPARE(progress->maximum(), 3);
    QCOMPARE(progress->labelText(), QStringLiteral("power sequencer progress"));
    QCOMPARE(prompts->count(), 0);

    QTRY_VERIFY(!progress->isVisible());
    for (const auto &amp : amps)
        QTRY_COMPARE(standbyCommands(*amp, false).size(), 1);
    // Progress values 1 to 3 (the resets to 0 aside), one amplifier each, in table order,
    // each at least the set delay after the one before (a coarse timer may
    // fire 5 % early, the clock reads whole ms; load only makes it later).
    QList<Step> switched;
    for (const Step &s : qAsConst(steps)) {
        if (s.value > 0)
            switched << s;
    }
    QCOMPARE(switched.size(), 3);
    const QList<QList<int>> left {{32, 33}, {33}, {}};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(switched.at(i).value, i + 1);
        QCOMPARE(switched.at(i).left, left.at(i));
    }
    for (int i = 1; i < 3; ++i) {
        const qint64 gap = switched.at(i).ms - switched.at(i - 1).ms;
        QVERIFY2(gap >= 90, qPrintable(QString::number(gap)));
    }
    // Done: nothing selected, both buttons off.
    QVERIFY(devices()->selectedItems().isEmpty());
    QVERIFY(!byName<QPushButton>(*w, "powerSequencerOnButton")->isEnabled());
}

void TestChannelsDevices::powerSequencerCancel()
{
    QVERIFY(!addSynced({31, 32, 33}).isEmpty());
    byName<QDoubleSpinBox>(*w, "powerSequencerTimerSpinBox")->setValue(2.0);
    selectRows(devices(), deviceRows({31, 32, 33}));
    w->on_powerSequencerOnButton_clicked();
    QTRY_COMPARE(standbyCommands(*amps.at(0), false).size(), 1);
    w->powerSequencerCanceled();
    QVERIFY(!w->powerSequencerProgress->isVisible());
    QVERIFY(!w->powerSequencerTimer->isActive());
    QTest::qWait(200);
    QVERIFY(standbyCommands(*amps.at(1), false).isEmpty());
    QCOMPARE(tablerows::selectedRows(devices(), 0), deviceRows({32, 33}));
}

void TestChannelsDevices::switchAtOnce()
{
    QVERIFY(!addSynced({31, 32, 33}).isEmpty());
    // Two more that are not there: counted, passed over without a command.
    QVERIFY(w->addDeviceToProject(address(44), 1, QStringLiteral("KRV Torvanel 3"), 0));
    QVERIFY(w->addDeviceToProject(address(45), 1, QStringLiteral("KRV Torvanel 3"), 0));
    byName<QDoubleSpinBox>(*w, "powerSequencerTimerSpinBox")->setValue(0.0);
    const QList<int> five = deviceRows({31, 32, 33, 44, 45});

    // Five without delay: asks; No switches none.
    selectRows(devices(), five);
    prompts->queueAnswer(QMessageBox::No);
    w->on_powerSequencerOnButton_clicked();
    QCOMPARE(prompts->count(), 1);
    QVERIFY(prompts->texts().first().contains(QStringLiteral("more than 4 devices at the same time")));
    QCOMPARE(prompts->requests().first().buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(devices()->selectedItems().size(), 45);
    QTest::qWait(150);
    QVERIFY(standbyCommands(*amps.at(0), false).isEmpty());

    // Yes switches all at once and deselects them.
    prompts->queueAnswer(QMessageBox::Yes);
    w->on_powerSequencerOnButton_clicked();
    QVERIFY(devices()->selectedItems().isEmpty());
    QVERIFY(!w->powerSequencerProgress->isVisible());
    for (const auto &amp : amps)
        QTRY_COMPARE(standbyCommands(*amp, false).size(), 1);

    // Exactly four: no question.
    prompts->clear();
    selectRows(devices(), deviceRows({31, 32, 33, 44}));
    w->on_powerSequencerOnButton_clicked();
    QCOMPARE(prompts->count(), 0);
    for (const auto &amp : amps)
        QTRY_COMPARE(standbyCommands(*amp, false).size(), 2);

    // OFF: all at once, whatever the delay; in show mode it asks first.
    byName<QDoubleSpinBox>(*w, "powerSequencerTimerSpinBox")->setValue(1.5);
    byName<QAction>(*w, "actionShow")->trigger();
    selectRows(devices(), five);
    prompts->queueAnswer(QMessageBox::Cancel);
    w->on_powerSequencerOffButton_clicked();
    QCOMPARE(prompts->texts(), QStringList{"Are you sure you want to switch OFF?"});
    QCOMPARE(devices()->selectedItems().size(), 45);
    prompts->clear();
    w->on_powerSequencerOffButton_clicked();
    QCOMPARE(prompts->texts(), QStringList{"Are you sure you want to switch OFF?"});
    QVERIFY(devices()->selectedItems().isEmpty());
    for (const auto &amp : amps)
        QTRY_COMPARE(standbyCommands(*amp, true).size(), 1);

    // ON in show mode asks too; Cancel switches nothing.
    selectRows(devices(), five);
    prompts->clear();
    prompts->queueAnswer(QMessageBox::Cancel);
    w->on_powerSequencerOnButton_clicked();
    QCOMPARE(prompts->texts(), QStringList{"Are you sure you want to switch ON?"});
    QVERIFY(!w->powerSequencerProgress->isVisible());
}

void TestChannelsDevices::renameDevicesWithNext()
{
    const QList<client *> clients = addSynced({31, 32, 33, 34, 35});
    QVERIFY(!clients.isEmpty());
    selectRows(devices(), deviceRows({32, 34}));

    QStringList offered;
    QList<QList<int>> selections;
    TextDialogDriver driver([&](InputTextDialog *d) {
        offered << dialogLine(d)->text();
        dialogType(d, QStringLiteral("Delay line"));
        dialogClick(d, "nextItemButton");
        selections << tablerows::selectedRows(devices(), 0);
        offered << dialogLine(d)->text();
        dialogType(d, QStringLiteral("Sub"));
        dialogClick(d, "nextItemButton"); // the last row: wraps to the first
        selections << tablerows::selectedRows(devices(), 0);
        dialogType(d, QStringLiteral("Front"));
        dialogClick(d, "okButton");
    });
    w->on_varnolithNameEditButton_clicked();
    QCOMPARE(driver.handled, 1);
    QCOMPARE(offered, (QStringList{"amp 32", "amp 35"}));
    QCOMPARE(selections, (QList<QList<int>>{deviceRows({35}), deviceRows({31})}));
    QCOMPARE(rig::column(devices(), 4, deviceRows({31, 32, 33, 34, 35})),
             (QStringList{"Front", "Delay line", "amp 33", "Delay line", "Sub"}));
    QTRY_COMPARE(amps.at(1)->state().name, QStringLiteral("Delay line"));
    QTRY_COMPARE(amps.at(4)->state().name, QStringLiteral("Sub"));
    QTRY_COMPARE(amps.at(0)->state().name, QStringLiteral("Front"));
    QCOMPARE(amps.at(2)->countReceived(43), 0);
    QVERIFY(w->windowTitle().contains(QLatin1Char('*')));

    // Nothing selected: a note, no dialog.
    devices()->clearSelection();
    prompts->clear();
    w->on_varnolithNameEditButton_clicked();
    QCOMPARE(prompts->texts(), QStringList{"no devices selected"});
    QCOMPARE(driver.handled, 1);
}

void TestChannelsDevices::removeDevices()
{
    const QList<client *> clients = addSynced({31, 32, 33});
    QVERIFY(!clients.isEmpty());
    w->openChannelStrip(clients.at(0), 0);
    w->openChannelStrip(clients.at(2), 1);
    w->openChannelStrip(clients.at(1), 0);
    QPointer<client> gone(clients.at(0));
    QSignalSpy scans(amps.at(1).get(), &SimAmp::scanReceived);

    // Show mode refuses.
    byName<QAction>(*w, "actionShow")->trigger();
    selectRows(devices(), deviceRows({31, 33}));
    w->on_removeDevice_clicked();
    QCOMPARE(prompts->texts(), QStringList{"Cannot remove devices in showmode"});
    byName<QAction>(*w, "actionSetup")->trigger();

    // One row asks about one device; Cancel keeps it.
    prompts->clear();
    selectRows(devices(), deviceRows({31}));
    prompts->queueAnswer(QMessageBox::Cancel);
    w->on_removeDevice_clicked();
    QCOMPARE(prompts->texts(), QStringList{"Are you sure you want to remove selected device?"});
    QCOMPARE(w->projectDevices.size(), 3);

    prompts->clear();
    selectRows(devices(), deviceRows({31, 33}));
    w->on_removeDevice_clicked();
    QCOMPARE(prompts->texts(), QStringList{"Are you sure you want to remove all selected devices?"});
    QCOMPARE(w->projectDevices.keys(), QList<int>{32});
    // The removed client goes later, its connection at once: the amplifier
    // may come into the project again before the client is gone.
    QVERIFY(gone);
    QCOMPARE(ClientProbe::socket(*gone)->state(), QAbstractSocket::UnconnectedState);

    auto *channels = byName<QTableWidget>(*w, "tableWidget");
    auto *tree = byName<QTreeWidget>(*w, "overviewTreeWidget");
    for (QTableWidget *table : {devices(), channels, static_cast<QTableWidget *>(w->groupingChannelList),
                                w->monitorDeviceTable, byName<QTableWidget>(*w, "serviceTableWidget")}) {
        QVERIFY(rowsOfDevice(table, 31).isEmpty());
        QVERIFY(rowsOfDevice(table, 33).isEmpty());
        QVERIFY(!rowsOfDevice(table, 32).isEmpty());
    }
    QCOMPARE(tree->topLevelItemCount(), 1);
    QCOMPARE(openStrips(*w).size(), 1);
    QCOMPARE(openStrips(*w).first()->getClient(), clients.at(1));
    QTRY_VERIFY(!gone);
    QTRY_VERIFY(!amps.at(0)->hasClient());
    QTRY_VERIFY(!amps.at(2)->hasClient());
    QVERIFY(amps.at(1)->hasClient());
    QTRY_COMPARE(scans.size(), 1);
    QVERIFY(w->windowTitle().contains(QLatin1Char('*')));
}

void TestChannelsDevices::overviewMetersFollowTabClicks()
{
    const QList<client *> clients = addSynced({31});
    QVERIFY(!clients.isEmpty());
    SimAmp &amp = *amps.first();
    client *c = clients.first();
    auto *tree = byName<QTreeWidget>(*w, "overviewTreeWidget");
    QTreeWidgetItem *row = tree->topLevelItem(0)->child(0);
    QVERIFY(showOverview(*w));
    Meter *input = tree->itemWidget(row, 5)->findChild<Meter *>();
    QVERIFY(input);
    QCOMPARE(litPixels(input), 0); // one pixel, hidden by the outline
    auto quiet = [&] { return QTest::qWaitFor([&] { return litPixels(input) == 0; }, 1500); };
    auto live = [&] { return QTest::qWaitFor([&] { return litPixels(input) > 40; }, 3000); };
    auto stays = [&](bool high) {
        QTest::qWait(400);
        return high ? litPixels(input) > 40 : litPixels(input) == 0;
    };

    // Channels tab: stopped.
    w->on_tabWidget_tabBarClicked(1);
    QVERIFY(stays(false));
    // Overview: the sim's -28 to -5 dB light 46 to 78 of the 80 pixels; its
    // clip values of 1.0 leave the limit lamp dark (but for a rare brief
    // reduction, so the lamp is dark within a few seconds whatever the show time).
    w->on_tabWidget_tabBarClicked(2);
    QVERIFY(live());
    Meter *lamp = tree->itemWidget(row, 9)->findChild<Meter *>();
    QVERIFY(lamp);
    QTRY_VERIFY_WITH_TIMEOUT(!lamp->isWarning(), 3000);
    QVERIFY(c->getChannelClipMeter(0) > 0.3f);
    // Group Controllers keeps them running: the amplifier's standby empties them.
    w->on_tabWidget_tabBarClicked(4);
    amp.setStandby(true);
    QVERIFY(quiet());
    amp.setStandby(false);
    QVERIFY(live());
    // Any other tab stops them: standby no longer shows.
    w->on_tabWidget_tabBarClicked(0);
    amp.setStandby(true);
    QVERIFY(stays(true));
    w->on_tabWidget_tabBarClicked(4);
    QVERIFY(stays(true));
    w->on_tabWidget_tabBarClicked(2);
    QVERIFY(quiet());
}

void TestChannelsDevices::overviewCellsFollowTheAmplifier_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QList<int>>("rows"); ///< the overview rows showing that channel
    QTest::newRow("single channel") << 0 << 1 << QList<int>{1};
    QTest::newRow("2 way lead") << 1 << 2 << QList<int>{2, 3};
}

void TestChannelsDevices::overviewCellsFollowTheAmplifier()
{
    QFETCH(int, mode);
    QFETCH(int, channel);
    QFETCH(QList<int>, rows);
    auto started = startAmp(31, mode);
    QVERIFY(started);
    amps << started;
    SimAmp &amp = *started;
    // What the amplifier holds when the program first reads it.
    const auto held = [&]() -> SimChannel & { return amp.state().channels[channel]; };
    held().delay = 48.0;
    held().polarity = true;
    held().gain = -9.0f;
    held().mute = false;
    client *c = addDevice(*w, 31);
    QVERIFY(c && waitSynced(c));
    QTreeWidgetItem *device = byName<QTreeWidget>(*w, "overviewTreeWidget")->topLevelItem(0);
    QVERIFY(device && device->childCount() == 4);
    // Delay, polarity, gain and mute columns of a row.
    const auto cells = [&](int row) {
        const QTreeWidgetItem *item = device->child(row);
        return QStringList{item->text(10), item->text(6), item->text(7), item->text(8)};
    };
    const QStringList first{"0.50 ms", "reversed", "  -9.0 dB  ", "unmuted"};
    for (int row : rows)
        QTRY_COMPARE(cells(row), first);

    // The amplifier changes them on its own, on the running connection.
    held().delay = 192.0;
    amp.report(simproto::Msg::Delay, channel);
    held().polarity = false;
    amp.report(simproto::Msg::Polarity, channel);
    held().gain = -12.5f;
    amp.report(simproto::Msg::Gain, channel);
    held().mute = true;
    amp.report(simproto::Msg::Mute, channel);
    const QStringList changed{"2.00 ms", "  normal  ", "  -12.5 dB  ", "  muted  "};
    for (int row : rows)
        QTRY_COMPARE(cells(row), changed);
    // The other channels keep the amplifier's first values.
    const QStringList untouched{"0.00 ms", "  normal  ", "  0.0 dB  ", "unmuted"};
    for (int row = 0; row < 4; ++row) {
        if (!rows.contains(row))
            QCOMPARE(cells(row), untouched);
    }
}

QTEST_MAIN(TestChannelsDevices)
#include "tst_channels_devices.moc"
