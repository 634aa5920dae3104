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

#include "devices/deviceviews.h"
#include "devices/dndtablewidget.h"
#include "devices/ipaddressinputdialog.h"
#include "devices/tablerows.h"
#include "files/grouptreedocument.h"
#include "files/projecttree.h"
#include "files/systemfile.h"
#include "files/systemfileaccess.h"
#include "groups/dndqtreewidget.h"
#include "groups/dndtreewidgetitem.h"
#include "groups/groupchannel.h"
#include "groups/grouptiles.h"
#include "link/client.h"
#include "link/filedialog.h"
#include "link/localfile.h"
#include "link/networkmanager.h"
#include "link/prompt.h"

#include <QtCore/QDataStream>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QSaveFile>
#include <QtCore/QSettings>
#include <QtCore/QTimer>
#include <QtGui/QFontMetrics>
#include <QtGui/QKeyEvent>
#include <QtGui/QScreen>
#include <QtWidgets/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QProgressDialog>
#include <QtWidgets/QTreeWidget>

#include <algorithm>
#include <memory>

namespace {

constexpr int kGroupingTab = 3;
constexpr int kProjectLoadMs = 5000;
constexpr int kDeviceSliceMs = 60;
constexpr int kSliceMs = 4;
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

// projectLoading is set while a recall checks its file; kept() hands it
// to the build, which clears it when done.
class LoadingFlag
{
public:
    explicit LoadingFlag(bool &flag)
        : loading(flag)
    {
        loading = true;
    }
    ~LoadingFlag()
    {
        if (!kept)
            loading = false;
    }
    void keep() { kept = true; }

private:
    bool &loading;
    bool kept = false;
};

// Keeps the modal progress window up while the project is built: the
// window's input waits behind it, so nothing the operator does can reach a
// half-built project.
class ProgressHold : public QObject
{
public:
    explicit ProgressHold(QWidget *progress)
        : window(progress)
    {
        window->installEventFilter(this);
    }
    ~ProgressHold() override
    {
        if (window)
            window->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Close) {
            event->ignore();
            return true;
        }
        if (event->type() == QEvent::KeyPress)
            return static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape;
        return false;
    }

private:
    QPointer<QWidget> window;
};

// The busy cursor from the moment the project is replaced to the end of
// its build.
class BusyCursor
{
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
};

// A shown group desktop is hidden while the project is built behind the
// progress window, and shown again at the end: hidden, its tiles get windows
// only for what will be seen and nothing is painted or clipped while
// thousands of tiles come and go.
class DesktopHeld
{
public:
    explicit DesktopHeld(QWidget *desktop)
        : area(desktop->isVisible() ? desktop : nullptr)
    {
        if (area)
            area->hide();
    }
    ~DesktopHeld()
    {
        if (area)
            area->show();
    }
    DesktopHeld(const DesktopHeld &) = delete;
    DesktopHeld &operator=(const DesktopHeld &) = delete;

private:
    QPointer<QWidget> area;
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

// "loading project: " and the path, the path shortened in its middle where
// the window would otherwise grow past the screen: the progress window takes
// the width of its text.
void showLoadingText(QWidget *w, QProgressDialog *progress, const QString &path)
{
    const QString prefix = QStringLiteral("loading project: ");
    auto *label = progress->findChild<QLabel *>();
    const QScreen *screen = w->screen();
    if (!label || !screen) {
        progress->setLabelText(prefix + path);
        return;
    }
    progress->ensurePolished();
    label->ensurePolished();
    // Window frames: the main window's stand for a progress window not yet shown.
    const int frame =
        qMax(w->frameGeometry().width() - w->width(), progress->frameGeometry().width() - progress->width());
    const int room = screen->availableGeometry().width() - frame;
    const QFontMetrics metrics(label->font());
    label->setText(prefix + path);
    int pathWidth = metrics.horizontalAdvance(path);
    for (int over = progress->sizeHint().width() - room; over > 0 && pathWidth > 0;
         over = progress->sizeHint().width() - room) {
        pathWidth = qMax(0, pathWidth - over);
        label->setText(prefix + metrics.elidedText(path, Qt::ElideMiddle, pathWidth));
    }
    // Grown for a longer text before, or on a larger screen.
    progress->setLabelText(label->text());
    if (progress->width() > room)
        progress->resize(qMin(progress->sizeHint().width(), room), progress->height());
}

} // namespace

// A recalled project being built from the event loop in slices: sockets are
// read and timers run between slices, so the amplifiers connect, answer
// their watchdogs and get their values while a large project is built.
struct MainWindow::ProjectBuild
{
    ProjectBuild(MainWindow *window, systemfile::Project records, int fileVersion, const projecttree::Host &treeHost,
                 const QList<grouptree::Item> &treeItems)
        : w(window)
        , project(std::move(records))
        , version(fileVersion)
        , host(treeHost)
        , items(treeItems)
        , desktopHeld(window->ui->groupControlMdiArea)
        , overviewSorted(deviceViews(window).overview())
        , hold(window->projectLoadProgress)
        , bar(window->projectLoadProgress->findChild<QProgressBar *>())
    {
        for (client *c : clientsInRowOrder(w))
            old << c;
        // The window's child: a slice that ends the build deletes this
        // inside the timer's signal, and the timer goes later.
        slicer = new QTimer(w);
        slicer->setInterval(0);
        QObject::connect(slicer, &QTimer::timeout, w, [this] { slice(); });
    }
    ~ProjectBuild()
    {
        slicer->stop();
        slicer->disconnect();
        slicer->deleteLater();
    }
    ProjectBuild(const ProjectBuild &) = delete;
    ProjectBuild &operator=(const ProjectBuild &) = delete;

    // One step. The open project's overview rows go first, all at once;
    // then its devices one a step, from the last row up, each with its
    // channels in the tree and their tiles (none of them goes back into the
    // Grouping list); then the file's devices are made, while the open
    // project's groups are still there; then those groups go, the last leaf
    // first, and the file's tree is made, one item a step. The devices, and
    // their pushes, come before the open tree's groups and the new tree.
    // False when all are done.
    bool step()
    {
        if (!rebuild) {
            if (!old.isEmpty() && !overviewCleared) {
                // Every device goes: their overview rows go at once. One
                // device's removal from a full overview walks the widgets of
                // every row.
                w->ui->overviewTreeWidget->clear();
                overviewCleared = true;
                return true;
            }
            if (!old.isEmpty()) {
                removeOld(old.takeLast());
                return true;
            }
            if (nextDevice < project.devices.size()) {
                addDevice(project.devices.at(nextDevice++));
                return true;
            }
            if (const int top = w->groupTree->topLevelItemCount()) {
                QTreeWidgetItem *leaf = w->groupTree->topLevelItem(top - 1);
                while (leaf->childCount() > 0)
                    leaf = leaf->child(leaf->childCount() - 1);
                QTreeWidgetItem *parent = leaf->parent();
                // A channel left here goes back into the Grouping list:
                // sorted once when the tree is empty.
                if (!listHeld)
                    listHeld = std::make_unique<tablerows::SortingHeld>(w->groupingChannelList);
                w->removeTreeItem(static_cast<dndTreeWidgetItem *>(leaf));
                if (parent ? parent->indexOfChild(leaf) >= 0 : w->groupTree->indexOfTopLevelItem(leaf) >= 0)
                    delete leaf;
                return true;
            }
            listHeld.reset();
            // The open project is gone: the rebuild starts from its tree.
            rebuild = std::make_unique<projecttree::Rebuild>(host, items);
            // The dialog's own setValue would pump events itself (it is
            // modal): the bar is set directly, between slices.
            if (bar)
                bar->setRange(0, project.devices.size() + rebuild->count());
        }
        return rebuild->step();
    }

    // A device of the open project goes with its channels in the tree and
    // their tiles; its connection closes now, not when the client goes: the
    // new client of the amplifier may connect in this same slice.
    void removeOld(client *c)
    {
        if (!c || w->projectDevices.value(c->getMatchIndex()) != c)
            return;
        for (dndTreeWidgetItem *item : w->deviceChannelItems(c->getMatchIndex())) {
            if (groupChannel *tile = item->getChannelController())
                grouptiles::releaseDesktopWindows(w->ui->groupControlMdiArea, tile);
        }
        w->removeDeviceChannels(c);
        w->removeDeviceFromProject(c);
        c->closeConnection();
    }

    void showProgress()
    {
        if (bar && rebuild)
            bar->setValue(nextDevice + rebuild->done());
    }

    void addDevice(const systemfile::DeviceRecord &record)
    {
        client *c = w->addDeviceToProject(record.address, 0, record.model, record.outputMode);
        if (!c) {
            warn(w, MainWindow::tr("Device ID %1 (last IP address number) is in this file more than once: "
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
            w->removeDeviceChannels(c);
            w->addDeviceChannelsToTable(c);
            matchOverviewRows(w, c);
        }
        w->ipDialog->addAddressInUse(record.address);
        w->updateDeviceStatus(c);
    }

    // Longer slices while the amplifiers are made, so that every one gets
    // its client, and its connection, early among the events of those
    // already connecting. Short ones for the group tree: the amplifiers'
    // pushes wait on their replies, and go ahead of the tree.
    int sliceMs() const { return nextDevice < project.devices.size() ? kDeviceSliceMs : kSliceMs; }

    void slice()
    {
        // A box shown by a step (a device twice in the file) runs an event
        // loop of its own: no step starts inside another.
        if (stepping)
            return;
        stepping = true;
        QElapsedTimer clock;
        clock.start();
        const int ms = sliceMs();
        bool more = true;
        do
            more = step();
        while (more && clock.elapsed() < ms);
        stepping = false;
        showProgress();
        if (!more)
            w->finishProjectBuild(); // deletes this
    }

    MainWindow *w;
    const systemfile::Project project;
    const int version;
    const projecttree::Host host;
    const QList<grouptree::Item> items;
    QList<QPointer<client>> old; ///< the open project's devices, in row order
    bool overviewCleared = false;
    int nextDevice = 0;
    std::unique_ptr<tablerows::SortingHeld> listHeld;
    std::unique_ptr<projecttree::Rebuild> rebuild; ///< once the open project is gone
    DesktopHeld desktopHeld;
    OverviewSortHeld overviewSorted; ///< once, when the build ends
    ProgressHold hold;
    BusyCursor busy;
    QProgressBar *bar;
    QTimer *slicer;
    bool stepping = false;
};

bool MainWindow::finishProjectBuild()
{
    ProjectBuild *build = projectBuild;
    if (!build)
        return true;
    // Asked from inside a step (a box it shows): the build goes on after it.
    if (build->stepping)
        return false;
    build->slicer->stop();
    while (build->step()) {
    }
    projectBuild = nullptr;
    delete build;
    projectLoading = false;
    editOnlineDeviceList();

    projectLoadProgress->setMaximum(0);
    // The window goes with the later of the build's end and the load timer,
    // which runs from Open: the operator can work as soon as both are done.
    if (projectLoadProgress->isVisible() && !projectLoadTimer->isActive())
        projectLoadDone();
    currentProjectSaved();
    return true;
}

void MainWindow::dropProjectBuild()
{
    delete projectBuild;
    projectBuild = nullptr;
    projectLoading = false;
}

bool MainWindow::storeProject(QString path)
{
    // What is stored is the whole recalled project, never part of it.
    if (!finishProjectBuild()) {
        prompt::inform(this, QStringLiteral("Unable to save file"),
                       tr("%1 was not saved: a project is still being opened.").arg(path));
        return false;
    }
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

    QFile file;
    QString openError;
    if (!localfile::openRegularFile(file, path, &openError)) {
        prompt::inform(this, QStringLiteral("Unable to open file"), openError);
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
    showLoadingText(this, projectLoadProgress, path);
    placeProgressWindow(projectLoadProgress);
    projectLoadProgress->show();
    // From Open on, as the amplifiers connect while the project is built.
    projectLoadTimer->start(kProjectLoadMs);

    // The open project goes, then devices and tree are built, one item at a
    // time, after this call returns.
    projecttree::Host host;
    host.tree = groupTree;
    host.channelList = groupingChannelList;
    host.acceptsChannel = [this](quint32 key) { return acceptsGroupChannel(int(key), true); };
    host.setSyncToGroup = [this](bool sync) { syncChannelToGroup = sync; };
    host.syncToGroup = ui->syncToGroupCheckBox->isChecked();
    const QList<grouptree::Item> items = tree.accepted ? tree.items : QList<grouptree::Item>();
    // A group at the top is always made.
    const bool groups = std::any_of(items.begin(), items.end(), [](const grouptree::Item &i) { return i.isGroup; });
    projectBuild = new ProjectBuild(this, std::move(project), version, host, items);
    loading.keep();
    projectBuild->slicer->start();
    return groups ? 1 : 0;
}

void MainWindow::projectLoadProgressKickTimer(int interval)
{
    if (projectLoadProgress && projectLoadProgress->isVisible())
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
    // A project still being built is completed before the save question.
    finishProjectBuild();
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
    finishProjectBuild();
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
    if (macOpenedFileName.isEmpty())
        return;
    // The file the desktop handed over replaces the one from the arguments:
    // that one is completed first.
    finishProjectBuild();
    if (recallProject(macOpenedFileName))
        ui->tabWidget->setCurrentIndex(kGroupingTab);
}
