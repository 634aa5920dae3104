// The main window's network side: on-line and off-line work with simulated
// amplifiers, the show-mode refusal, the start-off-line setting, the rescan,
// the scan indicator, logo blinking from the discovered list, and the
// adapter menu over real (namespace-local) adapters.

#include "support_shell.h"

#include "devices/dndtablewidget.h"
#include "sim/simamp.h"
#include "support/netns.h"
#include "support/promptrecorder.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtGui/QMovie>
#include <QtNetwork/QNetworkInterface>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>

// Tests how the main window goes on-line and off-line, scans, and picks the address it discovers
// from, using simulated amplifiers on loopback addresses and virtual adapters made with the `ip`
// command. A test starts its amplifiers or adapters first, then the PromptRecorder, then the
// window, and acts through menu actions. Effects inside the window are mostly compared at once,
// while those that cross a socket are waited for. cleanup() removes adapters and resets the shared
// reconnect interval between tests. The deprecation warnings are off down to the matching pop
// because the adapter tests name QNetworkConfiguration.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
#include <QtNetwork/QNetworkConfiguration>

class TestShellNetwork : public ShellTestCase
{
    Q_OBJECT

private slots:
    void cleanup();

    void adapterMenuReplacesTheLocalHostPlaceholder();
    void adapterMenuMovesDiscoveryToTheChosenAddress();
    void startsOfflineWhenTheSettingSaysSo();
    void startInOfflineModeSetting();
    void offlineAndOnlineReachEveryClient();
    void rescanMakesEveryClientCheckItsConnection();
    void scanIndicatorEndsTwoSecondsAfterTheFirstScan();
    void discoveredListOffersBlinkingOnlyOffline();
};

namespace {

constexpr int kAbsenceWaitMs = 400; ///< bounded wait when checking that nothing happens

// Runs one `ip` command of the namespace; its messages are not the test's.
bool ip(const QString &args)
{
    // The result is true when the program started, ended within waitForFinished()'s default time
    // and returned 0. A missing `ip` program therefore gives false, just like a refused command.
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    p.setStandardErrorFile(QProcess::nullDevice());
    // The arguments are cut at single spaces, so "link del vp0" becomes three arguments. An
    // argument that itself contains a space cannot be passed this way.
    p.start(QStringLiteral("ip"), args.split(QLatin1Char(' ')));
    return p.waitForFinished() && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A pair of virtual adapters, each end with its own address, both up.
bool addAdapterPair(const QString &a, const QString &aAddress, const QString &b, const QString &bAddress)
{
    // Creating one veth end creates its peer as well. From here on ok stops the chain: after a
    // failed command the rest are not run, and whatever was already made is left for cleanup().
    bool ok = ip(QStringLiteral("link add %1 type veth peer name %2").arg(a, b));
    // An empty address leaves that end without one; the link is still brought up.
    if (!aAddress.isEmpty())
        ok = ok && ip(QStringLiteral("addr add %1/24 dev %2").arg(aAddress, a));
    if (!bAddress.isEmpty())
        ok = ok && ip(QStringLiteral("addr add %1/24 dev %2").arg(bAddress, b));
    // Both ends have to be up, because a veth end has no carrier while its peer is down.
    return ok && ip(QStringLiteral("link set %1 up").arg(a)) && ip(QStringLiteral("link set %1 up").arg(b));
}

// Right after `ip link set up` Qt may still list an adapter as down or
// without its address for a moment; discovery reads Qt's list.
bool listedUp(const QString &name, const QString &address)
{
    const QNetworkInterface iface = QNetworkInterface::interfaceFromName(name);
    if (!iface.isValid() || !(iface.flags() & QNetworkInterface::IsUp))
        return false;
    // Being up is not enough: the address can appear later than the flag, so the entry itself is
    // looked for.
    for (const QNetworkAddressEntry &entry : iface.addressEntries()) {
        if (entry.ip() == QHostAddress(address))
            return true;
    }
    return false;
}

// Keeps the menu's order, so a comparison with the host address list checks the sequence as well
// as the content.
QStringList entryTexts(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *a : menu->actions())
        texts << a->text();
    return texts;
}

// Returns a list and not a single text, so comparing it with a one-element list also proves that
// no second entry is checked.
QStringList checkedEntries(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *a : menu->actions()) {
        if (a->isChecked())
            texts << a->text();
    }
    return texts;
}

// The id becomes the last part of the loopback address: 12 gives 127.0.0.12. Returns null when the
// amplifier cannot start, so callers have to check the pointer before using it.
std::unique_ptr<SimAmp> startAmp(int id, bool udp)
{
    SimAmp::Config config;
    config.address = QStringLiteral("127.0.0.%1").arg(id);
    config.udp = udp;
    // 3600000 ms is one hour, far longer than a test runs, so no periodic meter or status message
    // falls due meanwhile.
    config.meterIntervalMs = 3600000; // no meter stream needed here
    config.statusIntervalMs = 3600000;
    auto amp = std::make_unique<SimAmp>(config);
    QString error;
    if (!amp->start(&error)) {
        qWarning("simulated amplifier did not start: %s", qPrintable(error));
        return nullptr;
    }
    return amp;
}

// Asks both ends, because one side can notice a connection or its loss before the other does. The
// client pointer must not be null.
bool connectedTo(const SimAmp &amp, client *c)
{
    return amp.hasClient() && c->isOnline();
}

QPixmap labelPixmap(const MainWindow *w, const char *name)
{
    return byName<QLabel>(w, name)->pixmap(Qt::ReturnByValue);
}

// Two simulated amplifiers (127.0.0.12 and .13), a prompt recorder, and a
// window with a project client of each; the window goes first, the
// amplifiers last.
struct TwoAmpWindow
{
    std::unique_ptr<SimAmp> ampA = startAmp(12, false);
    std::unique_ptr<SimAmp> ampB = startAmp(13, false);
    PromptRecorder prompts;
    // Members are destroyed in reverse order of declaration. The window has to stay below the
    // recorder and the amplifiers, or it would outlive what it still talks to.
    WindowPtr w;
    // Both pointers are null until start() has succeeded, and this struct does not delete them.
    client *a = nullptr;
    client *b = nullptr;

    // Makes the window and its clients once both amplifiers run.
    bool start()
    {
        // The amplifiers are started by the member initialisers, which cannot report a failure
        // except as a null pointer. It is caught here, before their addresses are read.
        if (!ampA || !ampB)
            return false;
        w = makeMainWindow();
        a = addProjectClient(*w, ampA->address());
        b = addProjectClient(*w, ampB->address());
        return true;
    }

    // Dereferences the amplifiers and the clients unchecked, so it may be called only after
    // start() returned true.
    bool connected() const { return connectedTo(*ampA, a) && connectedTo(*ampB, b); }
};

} // namespace

// Qt Test calls this after each test function. Most tests make no adapters, so the result of the
// delete commands is ignored.
void TestShellNetwork::cleanup()
{
    // Adapters made by a test do not outlive it (they would change the next
    // window's host address list).
    for (const char *name : {"vp0", "vs0"})
        ip(QStringLiteral("link del %1").arg(QLatin1String(name)));
    // Deleting one end of a pair removes its peer, which is why two delete commands cover four
    // names. Qt's list can lag behind, so the wait lasts until all four are gone from it.
    for (const char *name : {"vp0", "vp1", "vs0", "vs1"})
        QTRY_VERIFY(!QNetworkInterface::interfaceFromName(QLatin1String(name)).isValid());
    // The interval is static and shared by all clients. The rescan test sets it to an hour, which
    // would otherwise carry over into the tests after it.
    client::reconnectIntervalMs = 5000;
}

void TestShellNetwork::adapterMenuReplacesTheLocalHostPlaceholder()
{
    PromptRecorder prompts;
    WindowPtr w = makeMainWindow();
    // No adapter but the loopback: discovery lists the placeholder.
    QCOMPARE(w->netManager->getHostIpList(), QStringList{QStringLiteral("127.0.0.1")});
    QCOMPARE(entryTexts(w->nicMenu), QStringList{QStringLiteral("127.0.0.1")});
    QCOMPARE(checkedEntries(w->nicMenu), QStringList{QStringLiteral("127.0.0.1")});

    // With a single address a choice only moves the check mark.
    w->nicMenu->actions().first()->trigger();
    QCOMPARE(checkedEntries(w->nicMenu), QStringList{QStringLiteral("127.0.0.1")});
    QCOMPARE(w->netManager->getHostIp(), QStringLiteral("127.0.0.1"));

    // An adapter comes up: its address replaces the placeholder, checked,
    // and discovery broadcasts from it.
    QVERIFY(addAdapterPair(QStringLiteral("vp0"), QStringLiteral("203.0.113.1"), QStringLiteral("vp1"),
                           QStringLiteral("198.18.0.1")));
    // Both ends are awaited before the first one is applied, so neither applyAdapterConfig() call
    // below meets a half-configured adapter.
    QTRY_VERIFY(listedUp(QStringLiteral("vp0"), QStringLiteral("203.0.113.1"))
                && listedUp(QStringLiteral("vp1"), QStringLiteral("198.18.0.1")));
    w->netManager->applyAdapterConfig(QStringLiteral("vp0"), QNetworkConfiguration::Active,
                                      QNetworkConfiguration::BearerEthernet);
    // One entry and not two: the loopback placeholder has to disappear once a real address is
    // there.
    QCOMPARE(entryTexts(w->nicMenu), QStringList{QStringLiteral("203.0.113.1")});
    QCOMPARE(checkedEntries(w->nicMenu), QStringList{QStringLiteral("203.0.113.1")});
    QCOMPARE(w->netManager->getHostIp(), QStringLiteral("203.0.113.1"));

    // A second one gets its own unchecked entry and moves nothing.
    w->netManager->applyAdapterConfig(QStringLiteral("vp1"), QNetworkConfiguration::Active,
                                      QNetworkConfiguration::BearerEthernet);
    // The new address goes to the end of the menu, behind the one in use, so existing entries keep
    // their place.
    QCOMPARE(entryTexts(w->nicMenu), QStringList({QStringLiteral("203.0.113.1"), QStringLiteral("198.18.0.1")}));
    QCOMPARE(checkedEntries(w->nicMenu), QStringList{QStringLiteral("203.0.113.1")});
    QCOMPARE(w->netManager->getHostIp(), QStringLiteral("203.0.113.1"));
    QCOMPARE(prompts.count(), 0);
}

void TestShellNetwork::adapterMenuMovesDiscoveryToTheChosenAddress()
{
    // Unlike in the previous test, the adapters exist before the window does, so both addresses
    // must be found when the window starts, without applyAdapterConfig().
    QVERIFY(addAdapterPair(QStringLiteral("vs0"), QStringLiteral("192.0.2.1"), QStringLiteral("vs1"),
                           QStringLiteral("198.51.100.1")));
    QTRY_VERIFY(listedUp(QStringLiteral("vs0"), QStringLiteral("192.0.2.1"))
                && listedUp(QStringLiteral("vs1"), QStringLiteral("198.51.100.1")));
    std::unique_ptr<SimAmp> amp = startAmp(14, true);
    QVERIFY(amp);
    PromptRecorder prompts;
    WindowPtr w = makeMainWindow();

    // The order of the two addresses is not assumed. The test takes the list as it comes, expects
    // the first to be the active one, and switches to the last.
    const QStringList hosts = w->netManager->getHostIpList();
    QCOMPARE(hosts.size(), 2);
    QVERIFY(hosts.contains(QStringLiteral("192.0.2.1")));
    QVERIFY(hosts.contains(QStringLiteral("198.51.100.1")));
    QCOMPARE(entryTexts(w->nicMenu), hosts);
    QCOMPARE(checkedEntries(w->nicMenu), QStringList{hosts.first()});
    QCOMPARE(w->netManager->getHostIp(), hosts.first());

    // The other adapter: check mark, discovery address and the scans follow.
    const QString other = hosts.last();
    // The spy is in place before the switch, so a scan sent right away is not missed.
    QSignalSpy scans(amp.get(), &SimAmp::scanReceived);
    w->nicMenu->actions().last()->trigger();
    QCOMPARE(checkedEntries(w->nicMenu), QStringList{other});
    QCOMPARE(w->netManager->getHostIp(), other);
    QTRY_VERIFY_WITH_TIMEOUT(!scans.isEmpty() && scans.last().at(0).toString().endsWith(QLatin1Char(',') + other),
                             3000);
}

void TestShellNetwork::startsOfflineWhenTheSettingSaysSo()
{
    // Written before the window is made, because the start mode is expected to be in force as soon
    // as construction is done.
    QSettings().setValue(QStringLiteral("offlineStartMode"), true);
    PromptRecorder prompts;
    WindowPtr w = makeMainWindow();

    QVERIFY(w->offlineMode);
    QCOMPARE(w->offlineAction->text(), QStringLiteral("Go online"));
    QVERIFY(w->offlineStartAction->isChecked());
    QVERIFY(sameImage(labelPixmap(w.get(), "offlineLabel"), QStringLiteral(":/images/Network_Disconnected.png")));
    QVERIFY(sameImage(w->lineStateIcon, QStringLiteral(":/images/Network_Disconnected.png")));
    // Off-line the button is disabled and shown pressed; the off-line test below checks the same
    // pair of states after a switch at run time.
    auto *add = byName<QPushButton>(w.get(), "addDeviceToProjectButton");
    QVERIFY(!add->isEnabled());
    QVERIFY(add->isChecked());
    QVERIFY(byName<dndTableWidget>(w.get(), "listDevicesInProject")->isSystemOffline());
    QCOMPARE(prompts.count(), 0);

    // And the other way round.
    w.reset();
    QSettings().setValue(QStringLiteral("offlineStartMode"), false);
    // The first window is already gone through reset(). Assignment alone would build the new
    // window while the old one still existed, and only then destroy the old one.
    w = makeMainWindow();
    QVERIFY(!w->offlineMode);
    QCOMPARE(w->offlineAction->text(), QStringLiteral("Go offline"));
    QVERIFY(sameImage(labelPixmap(w.get(), "offlineLabel"), QStringLiteral(":/images/Network_Connected.png")));
    QVERIFY(byName<QPushButton>(w.get(), "addDeviceToProjectButton")->isEnabled());
}

void TestShellNetwork::startInOfflineModeSetting()
{
    PromptRecorder prompts;
    WindowPtr w = makeMainWindow();
    QSignalSpy lineStates(w.get(), &MainWindow::systemLineState);

    w->offlineStartAction->trigger(); // on
    QCOMPARE(QSettings().value(QStringLiteral("offlineStartMode")).toBool(), true);
    QCOMPARE(prompts.count(), 1);
    // A copy, so the later prompts cannot disturb the record being examined.
    prompt::Request r = prompts.requests().first();
    QCOMPARE(r.text, QStringLiteral("Varnolith now starts in offline mode"));
    QCOMPARE(r.title, QString());
    QCOMPARE(r.parent, static_cast<QWidget *>(w.get()));
    QCOMPARE(r.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(sameImage(r.iconPixmap, QStringLiteral(":/images/gear_small.png")));

    // Leaves the prompt count at 1: switching the setting on is confirmed with a box, switching it
    // off is not.
    w->offlineStartAction->trigger(); // off: no box
    QCOMPARE(QSettings().value(QStringLiteral("offlineStartMode")).toBool(), false);
    QCOMPARE(prompts.count(), 1);

    byName<QAction>(w.get(), "actionShow")->trigger();
    w->offlineStartAction->trigger(); // on, in show mode
    QCOMPARE(prompts.count(), 2);
    // The box carries the picture of the current mode: the gear in setup mode earlier, the
    // spotlights now.
    QVERIFY(sameImage(prompts.requests().last().iconPixmap, QStringLiteral(":/images/spotlights.png")));

    // The setting waits for the next start.
    QVERIFY(!w->offlineMode);
    QCOMPARE(w->offlineAction->text(), QStringLiteral("Go offline"));
    // Three changes of the setting have passed and the line state was never announced, so the
    // running window stayed on-line throughout.
    QCOMPARE(lineStates.count(), 0);
}

void TestShellNetwork::offlineAndOnlineReachEveryClient()
{
    TwoAmpWindow rig;
    QVERIFY(rig.start());
    // Both connections must stand before the spies are attached, so that nothing from the
    // connecting phase is counted as a later change.
    QTRY_VERIFY(rig.connected());

    QSignalSpy lineStates(rig.w.get(), &MainWindow::systemLineState);
    QSignalSpy dropsA(rig.ampA.get(), &SimAmp::clientDisconnected);
    QSignalSpy dropsB(rig.ampB.get(), &SimAmp::clientDisconnected);
    auto *discovered = byName<QListWidget>(rig.w.get(), "connectedUnits");
    auto *devices = byName<dndTableWidget>(rig.w.get(), "listDevicesInProject");
    auto *add = byName<QPushButton>(rig.w.get(), "addDeviceToProjectButton");

    // Show mode: going off-line is refused and nothing moves.
    byName<QAction>(rig.w.get(), "actionShow")->trigger();
    rig.w->offlineAction->trigger();
    QCOMPARE(rig.prompts.count(), 1);
    const prompt::Request refusal = rig.prompts.requests().first();
    QCOMPARE(refusal.text, QStringLiteral("Cannot go offline in showmode"));
    QCOMPARE(refusal.title, QStringLiteral("Varnolith"));
    QCOMPARE(refusal.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(sameImage(refusal.iconPixmap, QStringLiteral(":/images/spotlights.png")));
    QVERIFY(rig.w->showMode);
    QVERIFY(!rig.w->offlineMode);
    QCOMPARE(rig.w->offlineAction->text(), QStringLiteral("Go offline"));
    QCOMPARE(lineStates.count(), 0);
    // wait() returns false when no signal came within 400 ms. It watches the first amplifier; the
    // check after it covers both.
    QVERIFY(!dropsA.wait(kAbsenceWaitMs));
    QVERIFY(rig.connected());

    // Setup mode: off-line closes every connection and keeps it closed.
    byName<QAction>(rig.w.get(), "actionSetup")->trigger();
    // The row is put in by hand and then used as item(0), so it relies on the list being empty
    // until now. It is selected so that the later check can show that the switch clears the
    // selection.
    discovered->addItem(QStringLiteral("127.0.0.40,KRV Torvanel 3,x,0"));
    discovered->item(0)->setSelected(true);
    rig.w->offlineAction->trigger();
    QCOMPARE(lineStates.count(), 1);
    QCOMPARE(lineStates.takeFirst().at(0).toBool(), true);
    QVERIFY(rig.w->offlineMode);
    QCOMPARE(rig.w->offlineAction->text(), QStringLiteral("Go online"));
    QVERIFY(sameImage(labelPixmap(rig.w.get(), "offlineLabel"), QStringLiteral(":/images/Network_Disconnected.png")));
    // The window's own state was compared directly above, but the amplifiers learn of the closed
    // connections through their sockets, so this part has to be awaited.
    QTRY_VERIFY(!dropsA.isEmpty() && !dropsB.isEmpty());
    QVERIFY(!rig.a->isOnline() && !rig.b->isOnline());
    QCOMPARE(discovered->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(devices->selectionMode(), QAbstractItemView::SingleSelection);
    QVERIFY(discovered->selectedItems().isEmpty());
    // Off-line the button becomes checkable and checked, and on-line it is neither, so all three
    // properties are compared in both directions.
    QVERIFY(!add->isEnabled() && add->isCheckable() && add->isChecked());
    QVERIFY(devices->isSystemOffline());

    // A rescan while off-line connects nothing.
    QSignalSpy connectsA(rig.ampA.get(), &SimAmp::clientConnected);
    byName<QAction>(rig.w.get(), "actionScan")->trigger();
    // Without this wait a client that came back shortly after the scan would go unnoticed.
    QVERIFY(!connectsA.wait(kAbsenceWaitMs));

    // On-line is allowed in show mode and reconnects every amplifier.
    byName<QAction>(rig.w.get(), "actionShow")->trigger();
    // Selected once more, because the switch back on-line has to clear the selection too.
    discovered->item(0)->setSelected(true);
    rig.w->offlineAction->trigger();
    QCOMPARE(lineStates.count(), 1);
    QCOMPARE(lineStates.takeFirst().at(0).toBool(), false);
    QVERIFY(!rig.w->offlineMode);
    QVERIFY(rig.w->showMode);
    QCOMPARE(rig.w->offlineAction->text(), QStringLiteral("Go offline"));
    QVERIFY(sameImage(labelPixmap(rig.w.get(), "offlineLabel"), QStringLiteral(":/images/Network_Connected.png")));
    QTRY_VERIFY(rig.connected());
    QCOMPARE(discovered->selectionMode(), QAbstractItemView::ExtendedSelection);
    QCOMPARE(devices->selectionMode(), QAbstractItemView::ExtendedSelection);
    QVERIFY(discovered->selectedItems().isEmpty());
    QVERIFY(add->isEnabled() && !add->isCheckable() && !add->isChecked());
    QVERIFY(!devices->isSystemOffline());
    // The refusal at the start is still the only box: neither switch that went through asked
    // anything.
    QCOMPARE(rig.prompts.count(), 1);
}

void TestShellNetwork::rescanMakesEveryClientCheckItsConnection()
{
    // Only the rescan may bring the clients back within the test.
    client::reconnectIntervalMs = 3600000;
    TwoAmpWindow rig;
    QVERIFY(rig.start());
    QTRY_VERIFY(rig.connected());
    // An address in use without a project client is passed over.
    rig.w->addDiscoveredDevice(QStringLiteral("127.0.0.30,KRV Torvanel 3,x,0"));

    // The amplifiers cut the connection, so the clients have to notice the loss themselves instead
    // of closing on request.
    rig.ampA->dropConnection();
    rig.ampB->dropConnection();
    QTRY_VERIFY(!rig.a->isOnline() && !rig.b->isOnline());
    QSignalSpy connectsA(rig.ampA.get(), &SimAmp::clientConnected);
    QSignalSpy connectsB(rig.ampB.get(), &SimAmp::clientConnected);
    // Shows that the first client does not come back by itself. If it did, the check after the
    // scan could pass without the scan having done anything.
    QVERIFY(!connectsA.wait(kAbsenceWaitMs));

    byName<QAction>(rig.w.get(), "actionScan")->trigger();
    QTRY_VERIFY(!connectsA.isEmpty() && !connectsB.isEmpty());
    QTRY_VERIFY(rig.connected());
    QCOMPARE(rig.w->projectDevices.size(), 2);
}

void TestShellNetwork::scanIndicatorEndsTwoSecondsAfterTheFirstScan()
{
    PromptRecorder prompts;
    WindowPtr w = makeMainWindow();
    // A precondition: the indicator is tested for a scan that can really be sent, so the UDP side
    // must be working.
    QVERIFY(!w->netManager->isUdpUnavailable());
    auto *label = byName<QLabel>(w.get(), "scanStartLabel");
    QAction *scan = byName<QAction>(w.get(), "actionScan");
    QVERIFY(label->text().isEmpty());

    // Started before the scan, so the measured time is never shorter than the time the indicator
    // was on.
    QElapsedTimer clock;
    clock.start();
    scan->trigger();
    QCOMPARE(label->text(), QStringLiteral("<p align='center'>scanning.."));
    QCOMPARE(w->scanMovie->state(), QMovie::Running);

    // A second scan a second later does not stretch the first one's time.
    QTimer::singleShot(1000, scan, &QAction::trigger);
    // The elapsed-time condition keeps the wait going past the first second, the moment the second
    // scan is due, even if the label were empty earlier.
    QTRY_VERIFY_WITH_TIMEOUT(clock.elapsed() > 1000 && label->text().isEmpty(), 5000);
    const qint64 ended = clock.elapsed();
    // The first scan's two seconds end at about 2000 ms. Had the second scan restarted the time,
    // the end would come at about 1000 + 2000 = 3000 ms, beyond the upper limit. The 100 ms below
    // 2000 allow for a timer that fires slightly early.
    QVERIFY2(ended >= 1900 && ended < 2900, qPrintable(QString::number(ended)));
    QCOMPARE(w->scanMovie->state(), QMovie::NotRunning);
    // The movie is also wound back to its first frame, so the next scan starts the animation from
    // the beginning.
    QCOMPARE(w->scanMovie->currentFrameNumber(), 0);
}

void TestShellNetwork::discoveredListOffersBlinkingOnlyOffline()
{
    std::unique_ptr<SimAmp> amp = startAmp(15, true);
    QVERIFY(amp);
    PromptRecorder prompts;
    WindowPtr w = makeMainWindow();
    // The window is really shown and exposed, because the menu position is computed from the
    // list's place on the screen.
    w->setGeometry(5, 5, 790, 540);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    auto *list = byName<QListWidget>(w.get(), "connectedUnits");
    // The amplifier answers discovery, so the row appears without being added by hand and leads to
    // a device that can receive the blink request.
    QTRY_COMPARE_WITH_TIMEOUT(list->count(), 1, 5000); // found by discovery
    QListWidgetItem *item = list->item(0);
    QVERIFY(item->text().startsWith(QStringLiteral("127.0.0.15,")));
    // Computed anew on each call, so the point stays on the row even if the list's layout changes
    // between steps.
    const auto at = [&] { return list->visualItemRect(item).center(); };
    QSignalSpy identifies(amp.get(), &SimAmp::identifyReceived);

    {
        MenuDriver menus({QStringLiteral("Blink logo")});
        requestContextMenu(list, at()); // on-line: no menu
        QCOMPARE(menus.menus.size(), 0);
        QVERIFY(!identifies.wait(kAbsenceWaitMs));
    }

    w->offlineAction->trigger();
    QVERIFY(w->offlineMode);
    struct Step
    {
        QString entry;
        QString request;
        int flag;
    };
    // The steps build on each other: the flag left by one decides the entry offered by the next.
    // After 1 the menu offers "Stop blinking", after 0 it offers "Blink logo" again.
    for (const Step &step : {Step{QStringLiteral("Blink logo"), QStringLiteral("identifyOn"), 1},
                             Step{QStringLiteral("Stop blinking"), QStringLiteral("identifyOff"), 0},
                             Step{QStringLiteral("Blink logo"), QStringLiteral("identifyOn"), 1}}) {
        identifies.clear();
        // The driver is set up before the menu is requested and handles this one menu; a new one
        // is made for each step, so the count of menus starts from zero.
        MenuDriver menus({step.entry});
        requestContextMenu(list, at());
        QCOMPARE(menus.menus.size(), 1);
        QCOMPARE(menus.menus[0].texts, QStringList{step.entry});
        // The menu opens 20 pixels to the right of the click: a click at (100, 8) in the list's
        // viewport gives (120, 8), converted to screen coordinates.
        QCOMPARE(menus.menus[0].pos, list->viewport()->mapToGlobal(at()) + QPoint(20, 0));
        QVERIFY(menus.menus[0].translucent);
        // The request travels over the network, so its arrival is awaited. Clearing the spy at the
        // top of the step makes the expected count 1 every time.
        QTRY_COMPARE(identifies.count(), 1);
        QVERIFY(identifies.first().at(0).toString().endsWith(step.request));
        QCOMPARE(item->data(Qt::UserRole).toInt(), step.flag);
    }

    // Closing the menu without a choice sends nothing and keeps the flag.
    identifies.clear();
    {
        // Made without an entry to choose, so the menu is opened and left again with nothing
        // picked.
        MenuDriver menus;
        requestContextMenu(list, at());
        QCOMPARE(menus.menus.size(), 1);
        // The last step left the flag at 1, hence this entry. The flag is still 1 at the end, so
        // opening the menu alone changes nothing.
        QCOMPARE(menus.menus[0].texts, QStringList{QStringLiteral("Stop blinking")});
    }
    QVERIFY(!identifies.wait(kAbsenceWaitMs));
    QCOMPARE(item->data(Qt::UserRole).toInt(), 1);
}

QT_WARNING_POP

QTEST_MAIN(TestShellNetwork)
#include "tst_shell_network.moc"
