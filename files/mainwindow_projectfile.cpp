// MainWindow's system file: storing the project, recalling one, the file
// commands of the System menu, the recent files and the start-up opening.
//
// A store writes beside the target and swaps the file in only when every byte
// is out, so a full disk or a crash never leaves half a project. A recall
// reads and checks the whole file before it touches the open project, so a
// damaged file never replaces it and never reaches an amplifier.

#include "app/mainwindow.h"
#include "app/modeprompt.h"
#include "ui_mainwindow.h"

#include "devices/ipaddressinputdialog.h"
#include "files/grouptreedocument.h"
#include "files/projecttree.h"
#include "files/systemfile.h"
#include "files/systemfileaccess.h"
#include "groups/dndqtreewidget.h"
#include "groups/dndtreewidgetitem.h"
#include "link/client.h"
#include "link/filedialog.h"
#include "link/networkmanager.h"
#include "link/prompt.h"

#include <QtCore/QDataStream>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtCore/QSettings>
#include <QtCore/QTimer>
#include <QtWidgets/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QProgressDialog>
#include <QtWidgets/QTreeWidget>

#include <functional>

namespace {

constexpr int kGroupingTab = 3;
constexpr int kProjectLoadMs = 5000;
// Slices of the build: longer while the amplifiers are made, so that every
// one gets its client, and its connection, early among the events of those
// already connecting; shorter for the group tree.
constexpr int kDeviceSliceMs = 120;
constexpr int kSliceMs = 40;
const QString kFileFilter = QStringLiteral("Varnolith system file (*.stm);;All Files (*)");
const QString kWrongFormat = QStringLiteral("Unable to open file, wrong format!");

void warn(MainWindow *w, const QString &text)
{
    prompt::Request request;
    request.parent = w;
    request.icon = QMessageBox::Warning;
    request.title = QStringLiteral("Varnolith");
    request.text = text;
    request.buttons = QMessageBox::Ok;
    prompt::ask(request);
}

// projectLoading is set for the whole recall and cleared on every way out.
class LoadingFlag
{
public:
    explicit LoadingFlag(bool &flag)
        : loading(flag)
    {
        loading = true;
    }
    ~LoadingFlag() { loading = false; }

private:
    bool &loading;
};

// The busy cursor from the moment the project is replaced to the end.
class BusyCursor
{
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
};

// The project's clients in the row order of the device table.
QList<client *> clientsInRowOrder(MainWindow *w)
{
    QList<client *> clients;
    QTableWidget *table = w->ui->listDevicesInProject;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *cell = table->item(row, 0);
        if (client *c = cell ? w->projectDevices.value(cell->data(Qt::UserRole).toInt(), nullptr) : nullptr)
            clients.append(c);
    }
    return clients;
}

// One overview row per output channel of the client.
void matchOverviewRows(MainWindow *w, client *c)
{
    QTreeWidget *overview = w->ui->overviewTreeWidget;
    for (int i = 0; i < overview->topLevelItemCount(); ++i) {
        QTreeWidgetItem *device = overview->topLevelItem(i);
        if (device->data(0, Qt::UserRole).toInt() != c->getMatchIndex())
            continue;
        while (device->childCount() > c->getNumChannelOutputs())
            delete device->takeChild(device->childCount() - 1);
        for (int ch = device->childCount(); ch < c->getNumChannelOutputs(); ++ch)
            w->addDeviceToOverview(ch, device);
        return;
    }
}

// Runs step until it returns false, from an event loop of its own in slices
// of about sliceMs() each: sockets are read and timers run between slices, so the
// amplifiers connect, answer their watchdogs and get their values while a
// large project is built. User input waits until the build is done.
void buildInSlices(const std::function<bool()> &step, const std::function<int()> &sliceMs,
                   const std::function<void()> &afterSlice)
{
    QEventLoop loop;
    QTimer slicer;
    slicer.setInterval(0);
    bool done = false;
    QObject::connect(&slicer, &QTimer::timeout, &loop, [&] {
        QElapsedTimer clock;
        clock.start();
        const int ms = sliceMs();
        do
            done = !step();
        while (!done && clock.elapsed() < ms);
        afterSlice();
        if (done) {
            slicer.stop();
            loop.quit();
        }
    });
    slicer.start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // A quitting application ends every event loop: the rest is built here.
    while (!done)
        done = !step();
}

} // namespace

bool MainWindow::storeProject(QString path)
{
    systemfile::Project project;
    for (client *c : clientsInRowOrder(this))
        project.devices.append(systemFileAccess::take(c));

    // Window places are read where they stand, whatever tab is shown:
    // hiding the desktop moves no window, and showing it again would make
    // the desktop lay out every one of its windows.
    project.treeDocument = grouptree::write(projecttree::records(groupTree));

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        prompt::inform(this, QStringLiteral("Unable to open file"), file.errorString());
        return false;
    }
    QDataStream out(&file);
    out.setVersion(systemfile::kStreamVersion);
    systemfile::write(out, project);
    if (out.status() != QDataStream::Ok || !file.commit()) {
        // The old file, if any, is still there as it was.
        prompt::inform(this, QStringLiteral("Unable to save file"),
                       tr("%1 was not saved:\n%2").arg(path, file.errorString()));
        return false;
    }
    projectFileName = path;
    currentProjectSaved();
    return true;
}

void MainWindow::readOptionsStreamFileVersion(QDataStream *optionsStream)
{
    QByteArray text;
    if (optionsStream && systemfile::readVersionText(*optionsStream, &text))
        optionsStreamVersion = systemfile::versionNumber(text);
    else
        optionsStreamVersion = 0;
    emit optionsStreamFileVersion(optionsStreamVersion);
}

int MainWindow::recallProject(QString path)
{
    // The build below lets the event loop run: a second recall meanwhile
    // (another instance handing over a file) would pull the project from
    // under the first.
    if (projectLoading) {
        qWarning("a project is still being opened: %s not opened", qPrintable(path));
        return 0;
    }
    LoadingFlag loading(projectLoading);

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        prompt::inform(this, QStringLiteral("Unable to open file"), file.errorString());
        return 0;
    }
    lastDirectory = QFileInfo(path).absolutePath();

    QDataStream in(&file);
    in.setVersion(systemfile::kStreamVersion);
    if (!systemfile::readMagic(in)) {
        warn(this, kWrongFormat);
        return 0;
    }
    netManager->scanNetwork();

    readOptionsStreamFileVersion(&in);
    if (in.status() != QDataStream::Ok) {
        warn(this, kWrongFormat); // the file ends inside its version
        return 0;
    }
    addToRecentFiles(path);
    const int version = optionsStreamVersion;
    switch (systemfile::checkVersion(version)) {
    case systemfile::Status::TooNew:
        warn(this, QStringLiteral("File not compatible, please update Varnolith!"));
        return 0;
    case systemfile::Status::NotCompatible:
        warn(this, QStringLiteral("File not compatible!"));
        return 0;
    default:
        break;
    }

    // The whole file is read and checked before the project is touched.
    systemfile::Project project;
    grouptree::Document tree;
    if (!systemfile::readBody(in, version, &project) || !grouptree::read(project.treeDocument, version, &tree)) {
        warn(this, kWrongFormat);
        return 0;
    }
    file.close();

    projectFileName = path;
    projectLoadProgress->setMaximum(0);
    projectLoadProgress->setLabelText(QStringLiteral("loading project: ") + path);
    placeProgressWindow(projectLoadProgress);
    projectLoadTimer->stop(); // a timer of an earlier recall would close it
    projectLoadProgress->show();
    BusyCursor busy;

    // Remove the open project: devices from the last row up, then the groups.
    QList<client *> old = clientsInRowOrder(this);
    while (!old.isEmpty()) {
        client *c = old.takeLast();
        removeDeviceChannels(c);
        removeDeviceFromProject(c);
    }
    for (int i = groupTree->topLevelItemCount() - 1; i >= 0; --i) {
        auto *item = static_cast<dndTreeWidgetItem *>(groupTree->topLevelItem(i));
        removeTreeItem(item);
        if (groupTree->indexOfTopLevelItem(item) >= 0)
            delete item;
    }

    // Devices, then the tree, one item at a time.
    int nextDevice = 0;
    const auto addDevice = [&]() {
        const systemfile::DeviceRecord &record = project.devices.at(nextDevice++);
        client *c = addDeviceToProject(record.address, 0, record.model, record.outputMode);
        if (!c) {
            warn(this, tr("Device ID %1 (last IP address number) is in this file more than once: "
                          "the device %2 was not loaded.")
                           .arg(record.address.section(QLatin1Char('.'), 3, 3), record.address));
            return;
        }
        c->setOptionsStreamVersion(version);
        const int rowsMade = c->getNumChannelOutputs();
        // Filled before the event loop runs again: the client pushes these
        // values once its amplifier has connected.
        systemFileAccess::fill(c, record, version);
        if (c->getNumChannelOutputs() != rowsMade) {
            // The file's channel count differs from the model's: rows anew.
            removeDeviceChannels(c);
            addDeviceChannelsToTable(c);
            matchOverviewRows(this, c);
        }
        ipDialog->addAddressInUse(record.address);
        updateDeviceStatus(c);
    };

    projecttree::Host host;
    host.tree = groupTree;
    host.channelList = groupingChannelList;
    host.acceptsChannel = [this](quint32 key) { return acceptsGroupChannel(int(key), true); };
    host.setSyncToGroup = [this](bool sync) { syncChannelToGroup = sync; };
    host.syncToGroup = ui->syncToGroupCheckBox->isChecked();
    projecttree::Rebuild rebuild(host, tree.accepted ? tree.items : QList<grouptree::Item>());

    // The dialog's own setValue would pump events itself (it is modal):
    // the bar is set directly, between slices.
    QProgressBar *bar = projectLoadProgress->findChild<QProgressBar *>();
    if (bar)
        bar->setRange(0, project.devices.size() + rebuild.count());
    buildInSlices(
        [&]() {
            if (nextDevice >= project.devices.size())
                return rebuild.step();
            addDevice();
            return true;
        },
        [&]() { return nextDevice < project.devices.size() ? kDeviceSliceMs : kSliceMs; },
        [&]() {
            if (bar)
                bar->setValue(nextDevice + rebuild.done());
        });

    projectLoadProgress->setMaximum(0);
    // Counted from the end of the build, so that the window shows the whole
    // build, and after it the amplifiers connecting.
    if (projectLoadProgress->isVisible())
        projectLoadTimer->start(kProjectLoadMs);
    currentProjectSaved();
    return rebuild.result();
}

void MainWindow::projectLoadProgressKickTimer(int interval)
{
    // While a recall builds, the window stays; its end starts the timer.
    if (projectLoadProgress && projectLoadProgress->isVisible() && !projectLoading)
        projectLoadTimer->start(interval);
}

void MainWindow::actionSaveTriggered()
{
    if (projectFileName.isEmpty() || projectFileName == QLatin1String("untitled"))
        on_actionStore_triggered();
    else
        storeProject(projectFileName);
}

void MainWindow::on_actionStore_triggered()
{
    filedialog::Request request;
    request.parent = this;
    request.caption = tr("store current Varnolith system settings");
    request.directory = lastDirectory;
    request.filter = kFileFilter;
    // The dialog does not ask about replacing: ".stm" may still be added,
    // and the question must be about the file really written.
    request.confirmOverwrite = false;
    QString name = filedialog::saveFileName(request);
    if (name.isEmpty())
        return;
    if (name.split(QLatin1Char('.')).last() != QLatin1String("stm"))
        name += QStringLiteral(".stm");
    if (!filedialog::confirmReplace(this, name))
        return;
    lastDirectory = QFileInfo(name).absolutePath();
    // The title (set by the store) and the recent list follow only a
    // completed store.
    if (storeProject(name))
        addToRecentFiles(name);
}

void MainWindow::on_actionRecall_triggered()
{
    if (showMode) {
        modeprompt::ask(this, modeIcon, tr("Cannot open project in showmode"));
        return;
    }
    // A save the operator asked for that did not complete keeps the project.
    if (maybeSaveProject(false) == 2)
        return;
    filedialog::Request request;
    request.parent = this;
    request.caption = tr("recall Varnolith system settings");
    request.directory = lastDirectory;
    request.filter = kFileFilter;
    const QString name = filedialog::openFileName(request);
    if (!name.isEmpty())
        recallProject(name);
}

void MainWindow::openRecentFile()
{
    if (showMode) {
        modeprompt::ask(this, modeIcon, tr("Cannot open project in showmode"));
        return;
    }
    auto *action = qobject_cast<QAction *>(sender());
    if (!action)
        return;
    const QString path = action->data().toString();
    if (maybeSaveProject(false) == 2)
        return;
    recallProject(path);
}

void MainWindow::addToRecentFiles(QString path)
{
    QSettings settings;
    const QStringList before = settings.value(QStringLiteral("recentFileList")).toStringList();
    QStringList files = before;
    files.removeAll(path);
    files.prepend(path);
    while (files.size() > kRecentFileCount)
        files.removeLast();
    // Opening the newest file again changes nothing; rewriting the settings
    // would only cost a synced write per recall.
    if (files != before)
        settings.setValue(QStringLiteral("recentFileList"), files);
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<MainWindow *>(widget))
            window->updateRecentFileActions();
    }
}

QString MainWindow::strippedName(QString path)
{
    return QFileInfo(path).fileName();
}

void MainWindow::openedByFile()
{
    openStartupFile(QCoreApplication::arguments());
}

void MainWindow::openStartupFile(const QStringList &arguments)
{
    if (arguments.size() == 2) {
        // Made absolute here, against the folder the program was started in.
        if (recallProject(QFileInfo(arguments.at(1)).absoluteFilePath())) {
            ui->tabWidget->setCurrentIndex(kGroupingTab);
            return;
        }
    }
    if (!macOpenedFileName.isEmpty() && recallProject(macOpenedFileName))
        ui->tabWidget->setCurrentIndex(kGroupingTab);
}
