// The remote firmware update of simulated amplifiers: which devices are
// refused and why, uploads and runs of several devices with the progress,
// failures that end one device only, a device removed mid-update, cancel.

#include "support_firmwarerig.h"

#include "sim/simamp.h"
#include "support/netns.h"

#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QProgressDialog>

#include <memory>

using namespace fwrig;

namespace {

// Upper limit for each polled wait, in milliseconds. The waits return as soon as their condition
// holds, so a passing run doesn't spend this time.
constexpr int kWaitMs = 20000;
const QString kPackage = QStringLiteral("updatePackage.tgz");

// The id becomes the last part of a loopback address, so 21 gives 127.0.0.21. The tests use the
// same number as the key into projectDevices and to find the device's row.
QString address(int id)
{
    return QStringLiteral("127.0.0.%1").arg(id);
}

// Returns null when the simulator can't start, so callers check the pointer before using it. The
// caller owns the amplifier and has to keep it alive for as long as the window should talk to it.
std::unique_ptr<SimAmp> startAmp(int id, const QString &model = QStringLiteral("KRV Torvanel 3"),
                                 const QString &name = QString())
{
    SimAmp::Config config;
    config.address = address(id);
    config.model = model;
    config.name = name.isEmpty() ? QStringLiteral("amp %1").arg(id) : name;
    auto amp = std::make_unique<SimAmp>(config);
    if (!amp->start())
        return nullptr;
    amp->setFirmwareInstallMs(20);
    return amp;
}

// Finds the row by the id stored under Qt::UserRole in column 0, not by its position or text. Rows
// without an item there are skipped, and -1 means that the device has no row.
int serviceRow(const QTableWidget *table, int id)
{
    for (int row = 0; row < table->rowCount(); ++row) {
        if (table->item(row, 0) && table->item(row, 0)->data(Qt::UserRole).toInt() == id)
            return row;
    }
    return -1;
}

void selectDevice(MainWindow &w, int id)
{
    QTableWidget *service = w.ui->serviceTableWidget;
    const int row = serviceRow(service, id);
    QVERIFY(row >= 0);
    // Adds the row's columns 0 to 6 to the current selection without clearing it, which is what
    // lets startUpdate select several devices one after another.
    service->setRangeSelected(QTableWidgetSelectionRange(row, 0, row, 6), true);
}

// Selects the devices and starts the update, its question answered with Yes.
void startUpdate(MainWindow &w, PromptRecorder &prompts, const QList<int> &ids)
{
    for (int id : ids)
        selectDevice(w, id);
    // Emptying the record first makes text 0 the question about the number of devices. The answer
    // has to be queued before the click, because the question comes up while the click is being
    // handled.
    prompts.clear();
    prompts.queueAnswer(QMessageBox::Yes);
    w.ui->serviceStartUpdateButton->click();
}

// Peak value and maximum the firmware progress shows while it counts bytes.
struct ProgressWatch
{
    explicit ProgressWatch(QProgressDialog *dialog)
    {
        auto *bar = dialog->findChild<QProgressBar *>();
        QObject::connect(bar, &QProgressBar::valueChanged, bar, [this, bar](int value) {
            // A maximum of 0 is Qt's busy indicator, which the dialog shows while the devices run
            // the update. Those values aren't byte counts and are left out. The maximum is stored
            // together with the peak, so both come from the same moment.
            if (bar->maximum() > 0 && value > peak) {
                peak = value;
                maximumAtPeak = bar->maximum();
            }
        });
    }
    int peak = 0;
    // Stays -1 if no bytes were ever counted, so a comparison with the package size then fails
    // instead of matching by chance.
    int maximumAtPeak = -1;
};

} // namespace

// Each test starts its own simulated amplifiers, lets a prepare method build a window around them,
// presses the update button and then checks both ends: the prompts and state of the window, and
// the frames and uploads the amplifier received. The window is a member and the amplifiers are
// locals of the test, so the window is still there when they are destroyed.
class TestFirmwareUpdate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void refusedAndAcceptedDevices_data();
    void refusedAndAcceptedDevices();
    void twoDevicesUpdated();
    void oneDeviceFails_data();
    void oneDeviceFails();
    void deviceRemovedMidUpdate_data();
    void deviceRemovedMidUpdate();
    void resultsNameTheDevices_data();
    void resultsNameTheDevices();
    void statusRefreshDuringUpdateKeepsFlags();
    void cancelForgetsTheDevices();
    void startRefusedWhileRunningAndInShowMode();

private:
    // A window with the torvanel pack installed (versions 9.99) and one
    // project device per amplifier, on-line, its versions checked.
    MainWindow *prepare(const QList<int> &ids, const QString &model = QStringLiteral("KRV Torvanel 3"));
    // Amplifiers 21 and 22 started and prepared so; null if either fails.
    MainWindow *prepareTwo(std::unique_ptr<SimAmp> &a21, std::unique_ptr<SimAmp> &a22);
    // Amplifier 21, which never answers a firmware update, started and prepared so.
    MainWindow *prepareUnanswered(std::unique_ptr<SimAmp> &a21);

    QTemporaryDir work;
    // Filled once in initTestCase with 150000 bytes, packed by prepare, and compared with what
    // each amplifier received.
    QByteArray package;
    // Owns the window. The prepare methods hand out a plain pointer to it, valid until the next
    // reset in init or prepare.
    std::unique_ptr<MainWindow, windowrig::WindowDeleter<windowrig::DeferredDeletes::Flush>> mainWindow;
};

void TestFirmwareUpdate::initTestCase()
{
    REQUIRE_PRIVATE_NETNS();
    initEnvironment();
    package = packageBytes(150000, 'f');
}

// Runs before every test. The previous window goes first, so none is alive while the application's
// data directory is deleted, and nothing stored there reaches the next test.
void TestFirmwareUpdate::init()
{
    mainWindow.reset();
    QDir(QStandardPaths::writableLocation(QStandardPaths::DataLocation)).removeRecursively();
}

// The amplifiers for all ids must already be running. Returns null if the pack is not accepted or
// a device doesn't come on-line in time, so each test verifies the result before going on.
MainWindow *TestFirmwareUpdate::prepare(const QList<int> &ids, const QString &model)
{
    mainWindow.reset(new MainWindow);
    MainWindow *w = mainWindow.get();
    const QString pack = writePack(work.path(), QStringLiteral("torvanel"), 5,
                                   infoFor(model, QStringLiteral("9.99"), QStringLiteral("9.99"),
                                           QStringLiteral("9.99"), QStringLiteral("9.99")),
                                   package);
    if (w->manageUpdatePackContent(pack) != 0)
        return nullptr;
    for (int id : ids) {
        client *c = w->addDeviceToProject(address(id), 1, model, 0);
        // Being on-line is not enough: the front version reads "v 0.0" until the real text has
        // arrived, and the version check below needs the real one.
        if (!QTest::qWaitFor([&] { return c->isOnline() && c->getFrontFw() != QLatin1String("v 0.0"); }, kWaitMs))
            return nullptr;
    }
    // Comes after the loop, when the versions of all devices are known. With 9.99 in the pack, the
    // check marks the parts of these devices as needing an update.
    w->checkDeviceFirmwareVersions();
    return w;
}

// The amplifiers are handed back through the references, because they must outlive this call. If
// either is null, no window is built.
MainWindow *TestFirmwareUpdate::prepareTwo(std::unique_ptr<SimAmp> &a21, std::unique_ptr<SimAmp> &a22)
{
    a21 = startAmp(21);
    a22 = startAmp(22);
    return a21 && a22 ? prepare({21, 22}) : nullptr;
}

MainWindow *TestFirmwareUpdate::prepareUnanswered(std::unique_ptr<SimAmp> &a21)
{
    a21 = startAmp(21);
    if (!a21)
        return nullptr;
    // Keeps the update from finishing by itself, so a test can look at a running update for as
    // long as it needs.
    a21->setAnswerFirmwareUpdates(false);
    return prepare({21});
}

// Each row changes as little as possible against the accepted "front 1.40" row. The two front rows
// sit on either side of the limit: 1.39 is refused, 1.40 is accepted.
void TestFirmwareUpdate::refusedAndAcceptedDevices_data()
{
    QTest::addColumn<QString>("front");
    QTest::addColumn<QString>("dsp");
    QTest::addColumn<bool>("standby");
    QTest::addColumn<bool>("upToDate");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("notice"); // %1 the device's name; empty: accepted

    const QString t3 = QStringLiteral("KRV Torvanel 3");
    QTest::newRow("front 1.39") << "v 1.39" << "v 1.40" << false << false << t3
                                << "\"%1\" front firmware does not support remote update! \nPlease update locally ";
    QTest::newRow("front 1.40") << "v 1.40" << "v 1.40" << false << false << t3 << QString();
    QTest::newRow("DSP unavailable") << "v 1.40" << "unavailable" << false << false << t3
                                     << "\"%1\" cannot determine DSP type! \nPlease update locally ";
    // The comparison is case-sensitive: "unavailable" is refused above, while this spelling is
    // accepted.
    QTest::newRow("DSP Unavailable") << "v 1.40" << "Unavailable" << false << false << t3 << QString();
    QTest::newRow("up to date") << "v 1.40" << "v 1.40" << false << true << t3 << "Device \"%1\" is up-to-date! ";
    // Two reasons to refuse apply here, and the row fixes which one is reported: the notice about
    // being switched off, not the one about being up-to-date.
    QTest::newRow("standby and up to date")
        << "v 1.40" << "v 1.40" << true << true << t3 << "\"%1\" is offline, or switched off! ";
    QTest::newRow("Torvanel 10") << "v 1.40" << "v 1.40" << false << false << "KRV Torvanel 10" << QString();
    QTest::newRow("model without update path") << "v 1.40" << "v 1.40" << false << false << "KRV Velmora"
                                               << "\"%1\" has no remote update! \nPlease update locally ";
}

void TestFirmwareUpdate::refusedAndAcceptedDevices()
{
    QFETCH(QString, front);
    QFETCH(QString, dsp);
    QFETCH(bool, standby);
    QFETCH(bool, upToDate);
    QFETCH(QString, model);
    QFETCH(QString, notice);

    auto amp = startAmp(21, model);
    QVERIFY(amp);
    // Set before prepare, since the window reads the version texts when the device comes on-line.
    amp->setFirmwareText(1, front);
    amp->setFirmwareText(2, dsp);
    PromptRecorder prompts;
    MainWindow *w = prepare({21}, model);
    QVERIFY(w);
    client *c = w->projectDevices.value(21);
    if (standby) {
        amp->setStandby(true);
        QTRY_VERIFY_WITH_TIMEOUT(c->isInStandby(), kWaitMs);
    }
    // The pack's 9.99 makes prepare mark the parts as outdated, so the up-to-date case is made by
    // clearing all four flags by hand.
    if (upToDate) {
        c->setNeedFrontFwUpdate(false);
        c->setNeedDspFwUpdate(false);
        c->setNeedPresetFwUpdate(false);
        c->setNeedMainContrFwUpdate(false);
    }
    startUpdate(*w, prompts, {21});

    // The question comes before the devices are checked, so it counts the selected ones and
    // appears even when the device is then refused.
    QCOMPARE(prompts.texts().value(0), QStringLiteral("About to update 1 device, do you want to continue? "));
    QCOMPARE(prompts.requests().value(0).buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(prompts.requests().value(0).title, QStringLiteral("Varnolith"));
    QVERIFY(w->ui->serviceTableWidget->selectedItems().isEmpty());
    if (notice.isEmpty()) {
        QCOMPARE(prompts.count(), 1);
        QCOMPARE(w->firmwareUpdateClients, QList<client *>{c});
        QCOMPARE(w->firmwareProgress->labelText(), QStringLiteral("Downloading firmware to selected devices.."));
        QCOMPARE(w->firmwareProgress->maximum(), package.size());
        QVERIFY(!w->ui->serviceStartUpdateButton->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(amp->state().uploads.value(kPackage) == package, kWaitMs);
    } else {
        // Everything after the question must be exactly this one notice, so a second reason
        // reported for the same device would fail here.
        QCOMPARE(prompts.texts().mid(1), QStringList{notice.arg(c->getVarnolithName())});
        QVERIFY(w->firmwareUpdateClients.isEmpty());
        QVERIFY(w->ui->serviceStartUpdateButton->isEnabled());
        // That nothing is sent can only be shown over a period: the test waits 300 ms and expects
        // no frame with code 63.
        QVERIFY(!QTest::qWaitFor([&] { return amp->countReceived(63) > 0; }, 300));
    }
}

void TestFirmwareUpdate::twoDevicesUpdated()
{
    std::unique_ptr<SimAmp> a21, a22;
    PromptRecorder prompts;
    MainWindow *w = prepareTwo(a21, a22);
    QVERIFY(w);
    // Has to exist before the update starts, or it could miss progress values.
    ProgressWatch progress(w->firmwareProgress);
    startUpdate(*w, prompts, {21, 22});
    QCOMPARE(prompts.texts().value(0), QStringLiteral("About to update 2 devices, do you want to continue? "));
    QCOMPARE(w->firmwareUpdateCount, 2);

    QTRY_VERIFY_WITH_TIMEOUT(w->firmwareUpdatePhase == 0 && !w->firmwareProgress->isVisible(), kWaitMs);
    // The progress counts the bytes of all devices together: 2 * 150000 = 300000. The next line
    // checks that it really got to that end.
    QCOMPARE(progress.maximumAtPeak, 2 * package.size());
    QCOMPARE(progress.peak, progress.maximumAtPeak);
    for (SimAmp *amp : {a21.get(), a22.get()}) {
        QCOMPARE(amp->state().uploads.value(kPackage), package);
        // Every part, in the order DSP, preset library, front, main controller.
        QList<int> parts;
        for (const SimAmp::Received &r : amp->receivedWithCode(65))
            parts << int(quint8(r.args.at(3)));
        // Compared as an ordered list, so a missing, repeated or misplaced part fails.
        QCOMPARE(parts, (QList<int>{2, 0, 3, 1}));
    }
    QVERIFY(w->ui->serviceStartUpdateButton->isEnabled());
    QVERIFY(w->ui->serviceOpenFilesButton->isEnabled());
    QVERIFY(w->firmwareUpdateClients.isEmpty());
    const QString result = prompts.texts().last();
    QVERIFY2(result.startsWith(QStringLiteral("Firmware update finished: ")), qPrintable(result));
    QVERIFY(result.contains(
        QStringLiteral("\"%1\" (id 21) updated").arg(w->projectDevices.value(21)->getVarnolithName())));
    QCOMPARE(result.count(QStringLiteral(" updated")), 2);
    // The versions were checked again: the texts are still the old ones.
    QVERIFY(w->projectDevices.value(22)->needsFrontFwUpdate());
}

void TestFirmwareUpdate::oneDeviceFails_data()
{
    QTest::addColumn<int>("fault");
    QTest::newRow("upload refused by the amplifier") << 0;
    QTest::newRow("part never confirmed") << 1;
    QTest::newRow("connection lost during the upload") << 2;
}

void TestFirmwareUpdate::oneDeviceFails()
{
    QFETCH(int, fault);
    std::unique_ptr<SimAmp> a21, a22;
    PromptRecorder prompts;
    MainWindow *w = prepareTwo(a21, a22);
    QVERIFY(w);
    // The faults hit the second amplifier only. In case 1 it answers for part 7, which is none of
    // the parts 0 to 3 that an update sends, so the part being waited for is never confirmed.
    switch (fault) {
    case 0: a22->setFailUploads(true); break;
    case 1: a22->setFirmwareAnswerPart(7); break;
    default: a22->setDropAfterUploadChunks(1); break;
    }
    startUpdate(*w, prompts, {21, 22});

    // Phase 0 alone doesn't show that the result has been recorded, so the wait also asks for its
    // text. Until then the last text can still be the opening question.
    QTRY_VERIFY_WITH_TIMEOUT(w->firmwareUpdatePhase == 0 && prompts.texts().last().startsWith("Firmware update"),
                             kWaitMs);
    // Four frames with code 65 are one for each part: the healthy amplifier went through its whole
    // update despite the other's failure.
    QCOMPARE(a21->receivedWithCode(65).size(), 4);
    const QString result = prompts.texts().last();
    QVERIFY2(result.contains(QStringLiteral("(id 21) updated")), qPrintable(result));
    QVERIFY2(result.contains(QStringLiteral("(id 22) failed (error -1)")), qPrintable(result));
    QVERIFY(w->ui->serviceStartUpdateButton->isEnabled());
}

void TestFirmwareUpdate::deviceRemovedMidUpdate_data()
{
    QTest::addColumn<bool>("duringRun");
    QTest::newRow("during the upload") << false;
    QTest::newRow("during the run") << true;
}

void TestFirmwareUpdate::deviceRemovedMidUpdate()
{
    QFETCH(bool, duringRun);
    std::unique_ptr<SimAmp> a21, a22;
    PromptRecorder prompts;
    MainWindow *w = prepareTwo(a21, a22);
    QVERIFY(w);
    client *c22 = w->projectDevices.value(22);
    // Both signals can come more than once, but the device may be removed only the first time, as
    // c22 must not be used after that.
    bool removed = false;
    auto remove = [&] {
        if (!removed) {
            removed = true;
            w->removeDeviceFromProject(c22);
        }
    };
    // The upload case is queued because the signal comes from the very client being removed. The
    // removal then runs from the event loop, after the emitting code has returned.
    if (duringRun)
        connect(a22.get(), &SimAmp::firmwarePartInstalled, this, remove);
    else
        connect(c22, &client::downloadProgress, this, remove, Qt::QueuedConnection);
    startUpdate(*w, prompts, {21, 22});

    // The removal is part of the condition, so the test can't pass with an update that ended
    // before the device was taken out.
    QTRY_VERIFY_WITH_TIMEOUT(removed && w->firmwareUpdatePhase == 0
                                 && prompts.texts().last().startsWith("Firmware update"),
                             kWaitMs);
    QCOMPARE(a21->receivedWithCode(65).size(), 4);
    QVERIFY(!w->projectDevices.contains(22));
    QVERIFY(w->firmwareUpdateClients.isEmpty());
    QCOMPARE(prompts.texts().last().count(QStringLiteral(" updated")), 1);
}

// The names contain the place markers of QString::arg. If a message were built with chained arg
// calls, a name like "Amp %2" put in first would have its own marker replaced by the next value,
// for example giving "Amp 21".
void TestFirmwareUpdate::resultsNameTheDevices_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("%1") << QStringLiteral("Amp %1");
    QTest::newRow("%2") << QStringLiteral("Amp %2");
    QTest::newRow("%3") << QStringLiteral("Amp %3");
}

void TestFirmwareUpdate::resultsNameTheDevices()
{
    QFETCH(QString, name);
    // Both amplifiers get the same name, so only the id tells their two results apart.
    auto a21 = startAmp(21, QStringLiteral("KRV Torvanel 3"), name);
    auto a22 = startAmp(22, QStringLiteral("KRV Torvanel 3"), name);
    QVERIFY(a21 && a22);
    a22->setFailUploads(true);
    PromptRecorder prompts;
    MainWindow *w = prepare({21, 22});
    QVERIFY(w);
    // prepare waits for the connection and the front version, not for the name, which may arrive
    // later.
    QTRY_COMPARE_WITH_TIMEOUT(w->projectDevices.value(22)->getVarnolithName(), name, kWaitMs);
    startUpdate(*w, prompts, {21, 22});

    QTRY_VERIFY_WITH_TIMEOUT(w->firmwareUpdatePhase == 0 && prompts.texts().last().startsWith("Firmware update"),
                             kWaitMs);
    // A name is shown as it stands, whatever it holds.
    const QString result = prompts.texts().last();
    // Joined with + rather than arg, which would replace the marker inside the expected name as
    // well.
    QVERIFY2(result.contains(QLatin1Char('"') + name + QStringLiteral("\" (id 21) updated ")), qPrintable(result));
    QVERIFY2(result.contains(QLatin1Char('"') + name + QStringLiteral("\" (id 22) failed (error -1) ")),
             qPrintable(result));
}

void TestFirmwareUpdate::statusRefreshDuringUpdateKeepsFlags()
{
    std::unique_ptr<SimAmp> a21;
    a21 = startAmp(21);
    QVERIFY(a21);
    PromptRecorder prompts;
    MainWindow *w = prepare({21});
    QVERIFY(w);
    client *c = w->projectDevices.value(21);
    // The amplifier keeps reporting its old texts; every part it is told to
    // install comes with a status refresh of its device.
    connect(a21.get(), &SimAmp::frameReceived, this, [w, c](qint32 code) {
        if (code == 65)
            w->updateDeviceStatus(c);
    });
    startUpdate(*w, prompts, {21});

    QTRY_VERIFY_WITH_TIMEOUT(w->firmwareUpdatePhase == 0 && prompts.texts().last().startsWith("Firmware update"),
                             kWaitMs);
    QList<int> parts;
    for (const SimAmp::Received &r : a21->receivedWithCode(65))
        parts << int(quint8(r.args.at(3)));
    // If a refresh in mid-update marked finished parts as outdated again, some would be sent twice
    // and the list would be longer than these four.
    QCOMPARE(parts, (QList<int>{2, 0, 3, 1}));
    QVERIFY2(prompts.texts().last().contains(QStringLiteral("(id 21) updated")), qPrintable(prompts.texts().last()));
    // Once the update has ended, a refresh marks the parts from the texts again.
    w->updateDeviceStatus(c);
    QVERIFY(c->needsDspFwUpdate() && c->needsFrontFwUpdate() && c->needsPresetFwUpdate()
            && c->needsMainContrFwUpdate());
}

void TestFirmwareUpdate::cancelForgetsTheDevices()
{
    std::unique_ptr<SimAmp> a21;
    PromptRecorder prompts;
    MainWindow *w = prepareUnanswered(a21);
    QVERIFY(w);
    client *c = w->projectDevices.value(21);
    startUpdate(*w, prompts, {21});
    // The phase is 0 when idle, 1 once the start is accepted and the upload begins, and 2 while
    // the devices install. This amplifier never answers, so the phase stays at 2.
    QTRY_COMPARE_WITH_TIMEOUT(w->firmwareUpdatePhase, 2, kWaitMs);
    QCOMPARE(w->firmwareProgress->labelText(), QStringLiteral("1 device running firmware update, do not disconnect!"));
    QCOMPARE(w->firmwareProgress->maximum(), 0);

    prompts.clear();
    // Emitting the dialog's signal stands in for the user's Cancel. Its effect is checked at once,
    // without waiting for the event loop.
    emit w->firmwareProgress->canceled();
    QCOMPARE(w->firmwareUpdatePhase, 0);
    QVERIFY(w->firmwareUpdateClients.isEmpty());
    QVERIFY(w->ui->serviceStartUpdateButton->isEnabled());
    // The flags come from the version texts again.
    QVERIFY(c->needsFrontFwUpdate());
    // A late end of that device changes nothing here.
    emit c->firmwareUpdateComplete(c, 0);
    // Any prompt within 1.5 s fails, so neither the cancelled run nor the late completion may
    // still report a result.
    QVERIFY(!QTest::qWaitFor([&] { return prompts.count() > 0; }, 1500));
}

// Goes through the ways a start ends without an update, in sequence on one window: nothing
// selected, the question answered with No, an update already running, and show mode.
void TestFirmwareUpdate::startRefusedWhileRunningAndInShowMode()
{
    std::unique_ptr<SimAmp> a21;
    PromptRecorder prompts;
    MainWindow *w = prepareUnanswered(a21);
    QVERIFY(w);

    prompts.clear();
    w->ui->serviceStartUpdateButton->click();
    QCOMPARE(prompts.texts(), QStringList{QStringLiteral("Please select devices to update ")});

    selectDevice(*w, 21);
    prompts.clear();
    prompts.queueAnswer(QMessageBox::No);
    w->ui->serviceStartUpdateButton->click();
    QCOMPARE(prompts.count(), 1);
    QCOMPARE(w->firmwareUpdatePhase, 0);
    QCOMPARE(a21->countReceived(63), 0);

    // Answering No leaves the row selected, so this click needs no new selection.
    prompts.queueAnswer(QMessageBox::Yes);
    w->ui->serviceStartUpdateButton->click();
    QCOMPARE(w->firmwareUpdatePhase, 1);
    // An accepted start clears the selection, so the row is selected again. Otherwise the refusal
    // could be about the empty selection.
    selectDevice(*w, 21);
    prompts.clear();
    // Called directly because the button is disabled during an update and click() does nothing on
    // a disabled button.
    w->on_serviceStartUpdateButton_clicked();
    QCOMPARE(prompts.texts(), QStringList{QStringLiteral("A firmware update is already running! ")});
    // Ends the running update, so the next refusal can only come from show mode.
    emit w->firmwareProgress->canceled();

    w->showMode = true;
    w->modeIcon.load(QStringLiteral(":/images/spotlights.png"));
    prompts.clear();
    w->on_serviceStartUpdateButton_clicked();
    QCOMPARE(prompts.texts(), QStringList{QStringLiteral("Cannot update devices in showmode! ")});
    // Copies of a QPixmap share their cache key, so equal keys show that the prompt carries this
    // very icon and not another picture.
    QCOMPARE(prompts.requests().first().iconPixmap.cacheKey(), w->modeIcon.cacheKey());
}

QTEST_MAIN(TestFirmwareUpdate)
#include "tst_firmware_update.moc"
