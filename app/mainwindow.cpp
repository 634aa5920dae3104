#include "app/mainwindow.h"
#include "instance/windowrequests.h"
#include "ui_mainwindow.h"

#include "app/helpbrowser.h"
#include "instance/singleapplication.h"
#include "channel/eqclipboard.h"
#include "devices/dndtablewidget.h"
#include "devices/devicemodel.h"
#include "devices/devicestabarranger.h"
#include "devices/ipaddressinputdialog.h"
#include "devices/nofocusdelegate.h"
#include "files/presetlibrary.h"
#include "groups/dndqtreewidget.h"
#include "groups/dndtreewidgetitem.h"
#include "groups/mdimouseevents.h"
#include "link/client.h"
#include "link/firmwareversion.h"
#include "link/networkmanager.h"
#include "link/tabpageupdates.h"
#include "link/theme.h"

#include <QtCore/QDataStream>
#include <QtCore/QDir>
#include <QtCore/QtMath>
#include <QtCore/QSettings>
#include <QtCore/QSignalMapper>
#include <QtCore/QStandardPaths>
#include <QtCore/QTextStream>
#include <QtCore/QTimer>
#include <QtGui/QMovie>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMdiArea>
#include <QtWidgets/QProgressDialog>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>

namespace {

// Progress windows: a title bar and no window buttons.
constexpr Qt::WindowFlags kProgressFlags = Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint;
constexpr int kColumnWidth = 135;        ///< Grouping channel list, service and firmware tables
constexpr int kMonitorColumnWidth = 130; ///< Monitoring status table

// An item view of the window's tables: no focus frame, click focus, no row numbers, sortable.
void prepareTable(QTableWidget *table, QAbstractItemView::SelectionBehavior behaviour)
{
    table->setItemDelegate(new NoFocusDelegate);
    table->setFocusPolicy(Qt::ClickFocus);
    table->verticalHeader()->setVisible(false);
    table->setSelectionBehavior(behaviour);
    table->setSortingEnabled(true);
}

// One side of a tab's splitter: a centred caption above the view.
QWidget *splitterPane(QWidget *owner, const QString &caption, QWidget *view)
{
    auto *pane = new QWidget(owner);
    auto *layout = new QVBoxLayout(pane);
    auto *label = new QLabel(caption, pane);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    layout->addWidget(view);
    layout->setContentsMargins(0, 0, 0, 0);
    return pane;
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    // No widget of the program draws with GL. Left to itself, every
    // top-level window on X could host GL children and so loads the GL
    // libraries, some 50 MB resident for nothing. Set before the first
    // window is made (the splash comes after this window).
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
    ui->setupUi(this);
    // The program's icon for every window without one of its own. Each
    // group desktop window also makes a hidden parentless title-bar label,
    // which otherwise decodes the style's default icon from files.
    if (QApplication::windowIcon().isNull())
        QApplication::setWindowIcon(windowIcon());
    raiseOnLaterStart();
    setUpOverviewButtons();
    setUpSequencerAndFirmwareProgress();
    hideViewButtons();
    setUpMenus();
    setUpRecentFileMenu();

    helpWindow = new helpBrowser(this);
    deviceCount = 0;
    blinkingDeviceKeys.clear();
    blinkLogo = false;

    const bool startOffline = QSettings().value(QStringLiteral("offlineStartMode"), false).toBool();
    setUpDiscovery();
    setUpNetworkMenu(startOffline);
    setUpProjectLoadProgress();
    setUpScanAnimation();
    // The first discovery broadcast leaves before any window is shown.
    netManager->scanNetwork();

    // A tab change walks only the pages it shows and leaves.
    new TabPageUpdates(ui->tabWidget);
    setUpDevicesTab();
    setUpGroupDesktop();
    setUpItemViews();
    setUpChannelSelectors();
    dataDir = QStandardPaths::writableLocation(QStandardPaths::DataLocation);
    emit addLog(dataDir);
    loadPresetLibrary();
    // Installed update packs; the index download is queued.
    initFirmwareVersions();
    setUpGroupingTab();
    setUpViewContextMenus();
    setUpMonitoringTab();
    setUpProjectState();
    setUpModeAndTimers();

    updateRecentFileActions();
    lastDirectory = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    eqClipboard = new ::eqClipboard;

    // Lands in the state the start-off-line flag asks for, and announces it.
    switchOfflineMode();
    installEventFilter(this);
}

// A later start of the program brings this window forward: back from the
// task bar if minimised, onto the user's workspace, raised and made active.
void MainWindow::raiseOnLaterStart()
{
    auto *app = qobject_cast<SingleApplication *>(QCoreApplication::instance());
    if (!app)
        return;
    connect(app, &SingleApplication::showUp, this, [this] {
        bringWindowForward(this);
        SingleApplication::trace("window brought forward");
    });
}

// The overview takes no selection; the power sequencer buttons wait for one.
void MainWindow::setUpOverviewButtons()
{
    ui->overviewTreeWidget->setSortingEnabled(false);
    ui->overviewTreeWidget->setSelectionMode(QAbstractItemView::NoSelection);
    for (QPushButton *b : {ui->powerSequencerOffButton, ui->powerSequencerOnButton}) {
        b->setCheckable(true);
        b->setChecked(true);
        b->setEnabled(false);
    }
}

QProgressDialog *MainWindow::newProgressDialog(int height)
{
    auto *progress = new QProgressDialog(this, kProgressFlags);
    progress->setModal(true);
    progress->setMinimum(0);
    progress->setValue(100);
    progress->setFixedHeight(height);
    return progress;
}

void MainWindow::placeProgressWindow(QProgressDialog *progress)
{
    progress->move(x() + width() / 2 - progress->width() / 2, y() + height() / 8);
}

void MainWindow::setUpSequencerAndFirmwareProgress()
{
    powerSequencerProgress = newProgressDialog(100);
    connect(powerSequencerProgress, &QProgressDialog::canceled, this, &MainWindow::powerSequencerCanceled);

    powerSequencerTimer = new QTimer;
    powerSequencerTimer->setSingleShot(true);
    connect(powerSequencerTimer, &QTimer::timeout, this, &MainWindow::powerSequencer);

    firmwareProgress = newProgressDialog(100);
    connect(firmwareProgress, &QProgressDialog::canceled, this, &MainWindow::updateDeviceFirmwareCanceled);
}

// The view buttons show only on the Group Controllers tab.
void MainWindow::hideViewButtons()
{
    for (QWidget *w : std::initializer_list<QWidget *>{ui->controlDisplayButtonFrame, ui->uiInputButton,
                                                       ui->uiOutputButton, ui->uiDelayButton, ui->uiEqButton,
                                                       ui->uiImpButton, ui->uiTempButton, ui->uiInfoButton,
                                                       ui->displayLabel})
        w->setVisible(false);
    groupTileLayout = 0;
}

void MainWindow::setUpMenus()
{
    for (QMenu *m : {ui->menuFile, ui->menuHelp, ui->menuNetwork, ui->menuMode})
        m->setAttribute(Qt::WA_TranslucentBackground);
    ui->actionRecall->setShortcut(QKeySequence::Open);
    ui->actionSave->setShortcut(QKeySequence::Save);
    connect(ui->actionSave, &QAction::triggered, this, &MainWindow::actionSaveTriggered);
    connect(ui->actionScan, &QAction::triggered, this, &MainWindow::scanClientsInNetwork);
    connect(ui->actionAbout, &QAction::triggered, this, &MainWindow::aboutVarnolith);
    connect(ui->actionManual, &QAction::triggered, this, &MainWindow::showManual);
    connect(ui->actionShow, &QAction::triggered, this, &MainWindow::showSetupModeSelectionChange);
    connect(ui->actionSetup, &QAction::triggered, this, &MainWindow::showSetupModeSelectionChange);
    connect(ui->actionInfo, &QAction::triggered, this, &MainWindow::openDorvikKrvWebInfo);
}

// Recent files, then "Exit".
void MainWindow::setUpRecentFileMenu()
{
    for (int i = 0; i < kRecentFileCount; ++i) {
        recentFileActions[i] = new QAction(this);
        recentFileActions[i]->setVisible(false);
        connect(recentFileActions[i], &QAction::triggered, this, &MainWindow::openRecentFile);
        ui->menuFile->addAction(recentFileActions[i]);
    }
    recentFilesSeparator = ui->menuFile->addSeparator();
    auto *exitAction = new QAction(tr("Exit"), this);
    connect(exitAction, &QAction::triggered, this, &QWidget::close);
    ui->menuFile->addAction(exitAction);
}

void MainWindow::setUpDiscovery()
{
    netManager = new networkManager;
    connect(ui->actionScan, &QAction::triggered, netManager, &networkManager::scanNetwork);
    connect(netManager, &networkManager::deviceConnected, this, &MainWindow::scanClientsInNetwork);
    connect(netManager, &networkManager::deviceDiscovered, this, &MainWindow::addDiscoveredDevice);
    connect(netManager, &networkManager::removeDevice, this, &MainWindow::removeDiscoveredDevice);
    connect(netManager, &networkManager::hostLineState, this, &MainWindow::setHostLineState);
    connect(netManager, &networkManager::addedHostIpAdd, this, &MainWindow::addHostIpAdd);
    connect(this, &MainWindow::devMovedToProject, netManager, &networkManager::devMovedToProject);
    connect(this, &MainWindow::devRemovedFromProject, netManager, &networkManager::devRemovedFromProject);

    // Scan note.
    ui->scanStartLabel->setStyleSheet(theme::sheet(QStringLiteral("color: @ice; font: 6pt;")));
    if (netManager->isUdpUnavailable())
        ui->scanStartLabel->setText(QStringLiteral("<p align='center'>no UDP"));
    else
        connect(ui->actionScan, &QAction::triggered, this, &MainWindow::showNetworkScanLabel);
}

// Network menu: adapters and the on-line switch. The switch's text is the
// opposite of the wanted state: switchOfflineMode switches by that text.
void MainWindow::setUpNetworkMenu(bool startOffline)
{
    nicMenu = ui->menuNetwork->addMenu(tr("Select network interface"));
    nicMenu->setAttribute(Qt::WA_TranslucentBackground);
    offlineAction = ui->menuNetwork->addAction(QIcon(QStringLiteral(":/images/Network_Connected.png")),
                                               startOffline ? tr("Go offline") : tr("Go online"));
    lineStateIcon.load(QStringLiteral(":/images/Network_Connected.png"));
    ui->offlineLabel->setPixmap(lineStateIcon);
    connect(offlineAction, &QAction::triggered, this, &MainWindow::switchOfflineMode);

    setHostLineState(netManager->isHostLineOnline());
    offlineMode = startOffline;
    const QStringList hostIps = netManager->getHostIpList();
    for (int i = 0; i < hostIps.size(); ++i) {
        QAction *entry = nicMenu->addAction(hostIps.at(i));
        entry->setCheckable(true);
        entry->setChecked(i == 0);
        connect(entry, &QAction::triggered, this, &MainWindow::networkAdapterSelectionChange);
    }

    offlineStartAction = ui->menuNetwork->addAction(tr("Start in offline mode"));
    offlineStartAction->setCheckable(true);
    offlineStartAction->setChecked(startOffline);
    connect(offlineStartAction, &QAction::toggled, this, &MainWindow::offlineStartupModeChanged);
    projectIpMenu = ui->menuNetwork->addMenu(tr("IP addresses in project"));
    projectIpMenu->addAction(tr("none"));
    connect(this, &MainWindow::devMovedToProject, this, &MainWindow::editOnlineDeviceList);
    connect(this, &MainWindow::devRemovedFromProject, this, &MainWindow::editOnlineDeviceList);
}

void MainWindow::setUpProjectLoadProgress()
{
    projectLoading = false;
    projectLoadProgress = newProgressDialog(85);
    projectLoadProgress->setCancelButton(nullptr);
    projectLoadTimer = new QTimer;
    projectLoadTimer->setSingleShot(true);
    connect(projectLoadTimer, &QTimer::timeout, this, &MainWindow::projectLoadDone);
}

// Scan animation, resting on its first frame.
void MainWindow::setUpScanAnimation()
{
    scanMovie = new QMovie(QStringLiteral(":/animation/pulsed_radar.gif"));
    ui->netScanLogoLabel->setAttribute(Qt::WA_NoSystemBackground);
    ui->netScanLogoLabel->setMovie(scanMovie);
    scanMovie->setSpeed(200);
    scanMovie->jumpToFrame(0);
}

void MainWindow::setUpDevicesTab()
{
    ui->connectedUnits->setContextMenuPolicy(Qt::CustomContextMenu);
    // On a laptop's screen the list and the add buttons go below the table.
    new DevicesTabArranger(ui->Devices, ui->DevicesTabLayout,
                           {ui->discoveredDevicesLayout, ui->addDevicesLayout, ui->projectDevicesLayout,
                            ui->deviceControlSpace, ui->listDevicesInProject});
    connect(ui->connectedUnits, &QWidget::customContextMenuRequested, this, &MainWindow::connectedUnitsCustomMenu);
    ui->listDevicesInProject->setAcceptDrops(true);
    connect(ui->listDevicesInProject, &dndTableWidget::deviceToTable, this, &MainWindow::deviceMovedToProject);
    connect(ui->listDevicesInProject, &dndTableWidget::deviceMatchAttempt, this,
            &MainWindow::matchFoundDeviceToProjectDevice);
    connect(this, &MainWindow::systemLineState, ui->listDevicesInProject, &dndTableWidget::setSystemLineState);
    // Prepared by hand: unlike the other tables it keeps its row numbers.
    ui->listDevicesInProject->setItemDelegate(new NoFocusDelegate);
    ui->listDevicesInProject->setFocusPolicy(Qt::ClickFocus);
    ui->listDevicesInProject->setSelectionBehavior(QAbstractItemView::SelectRows);
    ui->listDevicesInProject->setSortingEnabled(true);
    ui->listDevicesInProject->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->listDevicesInProject, &QWidget::customContextMenuRequested, this, &MainWindow::deviceListCustomMenu);
}

void MainWindow::setUpGroupDesktop()
{
    ui->groupControlMdiArea->setBackground(QBrush(QPixmap(QStringLiteral(":/images/dorvik-background.png"))));
    ui->groupControlMdiArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ui->groupControlMdiArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

void MainWindow::setUpItemViews()
{
    prepareTable(ui->tableWidget, QAbstractItemView::SelectRows);
    prepareTable(ui->serviceTableWidget, QAbstractItemView::SelectRows);
    for (int c = 0; c < ui->serviceTableWidget->columnCount(); ++c)
        ui->serviceTableWidget->setColumnWidth(c, kColumnWidth);
    prepareTable(ui->serviceFirmwareTableWidget, ui->serviceFirmwareTableWidget->selectionBehavior());
    ui->serviceFirmwareTableWidget->setSelectionMode(QAbstractItemView::NoSelection);
    for (int c = 0; c < ui->serviceFirmwareTableWidget->columnCount(); ++c)
        ui->serviceFirmwareTableWidget->setColumnWidth(c, kColumnWidth);
}

void MainWindow::setUpChannelSelectors()
{
    ui->sourceSelectBox->addItem(tr("analog"));
    ui->sourceSelectBox->addItem(tr("digital"));
    ui->inputSelectBox->addItem(QStringLiteral("1"));
}

// The local preset library: its presets by name without ".pst", the option
// boxes' mapper, the empty preset, the library's version and the timer that
// fetches a newer library from an amplifier.
void MainWindow::loadPresetLibrary()
{
    presetFileList = new QStringList(presetlibrary::presetList(presetlibrary::libraryFolder(dataDir)));
    ui->presetselectBox->addItems(*presetFileList);

    presetOptionMapper = new QSignalMapper;
    connect(presetOptionMapper, SIGNAL(mapped(int)), this, SLOT(setPresetOption(int)));

    // A bad empty-preset file leaves the default record.
    QFile emptyFile(dataDir + QStringLiteral("/presets/") + QStringLiteral("EMPTY.epst"));
    if (emptyFile.open(QIODevice::ReadOnly)) {
        QDataStream in(&emptyFile);
        in.device()->seek(0);
        in >> emptyPreset;
        emptyFile.close();
    }

    presetLibrarySource = nullptr;
    presetLibraryVersion = 0;
    presetDownloadActive = false;
    QFile versionFile(dataDir + QStringLiteral("/presets/") + QStringLiteral("libraryVersion"));
    if (versionFile.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QTextStream text(&versionFile);
        presetLibraryVersion = parseLibraryVersion(text.readLine());
    }

    presetLibraryTimer = new QTimer(this);
    presetLibraryTimer->setInterval(kPresetLibraryDelayMs);
    presetLibraryTimer->setSingleShot(true);
    connect(presetLibraryTimer, &QTimer::timeout, this, &MainWindow::managePresetLibraryVersions);
}

// Grouping tab: channel list on the left, group tree on the right.
void MainWindow::setUpGroupingTab()
{
    auto *groupSplitter = new QSplitter(Qt::Horizontal);
    syncChannelToGroup = ui->syncToGroupCheckBox->isChecked();
    groupCounter = 0;
    groupTree = new dndQTreeWidget(this);
    QWidget *treePane = splitterPane(this, tr("channel grouping"), groupTree);
    groupTree->setContextMenuPolicy(Qt::CustomContextMenu);
    groupTree->setFocusPolicy(Qt::ClickFocus);
    groupTree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    connect(groupTree, &QWidget::customContextMenuRequested, this, &MainWindow::groupTreeCustomMenu);
    connect(ui->removeGroup, &QPushButton::clicked, this, &MainWindow::removeGroup);
    connect(groupTree, &dndQTreeWidget::channelAdded, this, &MainWindow::channelMovedToGroup);
    connect(groupTree, &dndQTreeWidget::groupAdded, this, &MainWindow::groupAdded);
    connect(groupTree, &dndQTreeWidget::channelMoved, this, &MainWindow::channelItemMovedInTree);
    connect(groupTree, &dndQTreeWidget::groupMoved, this, &MainWindow::groupItemMovedInTree);
    connect(this, &MainWindow::inShowMode, groupTree, &dndQTreeWidget::setShowMode);
    connect(ui->syncToGroupCheckBox, &QCheckBox::clicked, groupTree, &dndQTreeWidget::setShowMoveMessage);
    groupTree->setChannelFilter([this](int key, bool movedInTree) { return acceptsGroupChannel(key, movedInTree); });
    // Items added, removed, moved or given another channel: walked again.
    const auto treeChanged = [this] { channelItemsIndexed = false; };
    QAbstractItemModel *treeModel = groupTree->model();
    connect(treeModel, &QAbstractItemModel::rowsInserted, this, treeChanged);
    connect(treeModel, &QAbstractItemModel::rowsAboutToBeRemoved, this, &MainWindow::forgetChannelItems);
    connect(treeModel, &QAbstractItemModel::rowsMoved, this, treeChanged);
    connect(treeModel, &QAbstractItemModel::layoutChanged, this, treeChanged);
    connect(treeModel, &QAbstractItemModel::modelReset, this, treeChanged);
    connect(treeModel, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &, const QModelIndex &, const QVector<int> &roles) {
                if (roles.isEmpty() || roles.contains(Qt::UserRole))
                    channelItemsIndexed = false;
            });

    groupingChannelList = new dndTableWidget(this);
    QWidget *listPane = splitterPane(this, tr("channel list"), groupingChannelList);
    groupingChannelList->setDragEnabled(true);
    groupingChannelList->setAcceptDrops(true);
    connect(groupingChannelList, &dndTableWidget::channelToTable, this, &MainWindow::channelMovedToList);
    prepareTable(groupingChannelList, QAbstractItemView::SelectRows);
    const QStringList channelHeads{tr("device id"), tr("Varnolith name"), tr("output channel"), tr("channel name"),
                                   tr("preset")};
    groupingChannelList->setColumnCount(channelHeads.size());
    groupingChannelList->setHorizontalHeaderLabels(channelHeads);
    for (int c = 0; c < channelHeads.size(); ++c)
        groupingChannelList->setColumnWidth(c, kColumnWidth);
    connect(groupingChannelList, &QTableWidget::itemDoubleClicked, this, &MainWindow::onChannelTableItemDoubleClicked);
    groupSplitter->addWidget(listPane);
    groupSplitter->addWidget(treePane);
    ui->channelGroupLayout->setContentsMargins(0, 0, 0, 0);
    ui->channelGroupLayout->addWidget(groupSplitter, 0, 0);
}

void MainWindow::setUpViewContextMenus()
{
    ui->overviewTreeWidget->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->overviewTreeWidget, &QWidget::customContextMenuRequested, this, &MainWindow::overviewTreeCustomMenu);
    ui->groupControlMdiArea->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->groupControlMdiArea, &QWidget::customContextMenuRequested, this,
            &MainWindow::groupControllerCustomMenu);
}

// Monitoring tab: status table on the left, monitor desktop on the right.
void MainWindow::setUpMonitoringTab()
{
    auto *monitorSplitter = new QSplitter(Qt::Horizontal);
    monitorDeviceTable = new QTableWidget(this);
    QWidget *statusPane = splitterPane(this, tr("device status - click for details"), monitorDeviceTable);
    prepareTable(monitorDeviceTable, monitorDeviceTable->selectionBehavior());
    monitorDeviceTable->setSelectionMode(QAbstractItemView::NoSelection);
    const QStringList monitorHeads{tr("model"), tr("device id"), tr("Varnolith name"), tr("status"),
                                   tr("mains Voltage")};
    monitorDeviceTable->setColumnCount(monitorHeads.size());
    connect(monitorDeviceTable, &QTableWidget::itemClicked, this, &MainWindow::monitorDeviceTableWidget_itemClicked);
    for (int c = 0; c < monitorHeads.size(); ++c)
        monitorDeviceTable->setColumnWidth(c, kMonitorColumnWidth);
    monitorDeviceTable->setHorizontalHeaderLabels(monitorHeads);

    auto *desktopPane = new QWidget(this);
    auto *desktopLayout = new QVBoxLayout(desktopPane);
    monitorMdiArea = new QMdiArea(this);
    monitorMdiArea->setBackground(QBrush(QPixmap(QStringLiteral(":/images/dorvik-background.png"))));
    monitorMdiArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    monitorMdiArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    desktopLayout->addWidget(monitorMdiArea);
    desktopLayout->setContentsMargins(0, 0, 0, 0);
    monitorSplitter->addWidget(statusPane);
    monitorSplitter->addWidget(desktopPane);
    monitorSplitter->setStretchFactor(0, 3);
    monitorSplitter->setStretchFactor(1, 1);
    ui->monitoringGridLayout->setContentsMargins(0, 0, 0, 0);
    ui->monitoringGridLayout->addWidget(monitorSplitter, 0, 0);
}

// The address dialog, the empty mode selector and an untitled, saved project.
void MainWindow::setUpProjectState()
{
    ipDialog = new ipAddressInputDialog(this);
    ipDialog->setHostAddress(netManager->getHostIp());
    setUpOutputModeBox();
    projectFileName = QStringLiteral("untitled");
    currentProjectSaved();
}

// Setup mode; the error blink and the refresh timer.
void MainWindow::setUpModeAndTimers()
{
    modeIcon.load(QStringLiteral(":/images/gear_small.png"));
    showMode = false;
    ampErrorTimer = new QTimer;
    ampErrorTimer->setInterval(kAmpErrorBlinkMs);
    connect(ampErrorTimer, &QTimer::timeout, this, &MainWindow::signalAmpError);
    uiRefreshTimer = new QTimer;
    uiRefreshTimer->start(kUiRefreshMs);
}

MainWindow::~MainWindow()
{
    // A recall's build holds items of the tree released below.
    dropProjectBuild();
    // Tiles send what they still hold to their amplifiers as they go: let
    // them go before the views those sends reach.
    releaseGroupTree();
    // No client may report back to a window half gone, nor the tree's
    // model as the tree goes.
    for (client *c : qAsConst(projectDevices)) {
        if (c)
            c->disconnect(this);
    }
    if (groupTree)
        groupTree->model()->disconnect(this);
    // What the constructor made without a parent goes with the window.
    for (QAbstractItemView *view : findChildren<QAbstractItemView *>()) {
        QAbstractItemDelegate *delegate = view->itemDelegate();
        if (qobject_cast<NoFocusDelegate *>(delegate) && !delegate->parent())
            delete delegate;
    }
    for (QTimer **timer : {&powerSequencerTimer, &projectLoadTimer, &ampErrorTimer, &uiRefreshTimer}) {
        delete *timer;
        *timer = nullptr;
    }
    delete scanMovie;
    scanMovie = nullptr;
    delete presetOptionMapper;
    presetOptionMapper = nullptr;
    delete ui;
    delete presetFileList;
    delete eqClipboard;
}

const char *const MainWindow::kDefaultFirmwareIndexUrl =
    "https://updates.dorvik.example/firmware/torvanel/firmwareUpdateIndex.txt";

QString MainWindow::firmwareIndexUrl()
{
    if (qEnvironmentVariableIsSet("VARNOLITH_FIRMWARE_INDEX_URL"))
        return qEnvironmentVariable("VARNOLITH_FIRMWARE_INDEX_URL");
    return QSettings().value(QStringLiteral("firmwareIndexUrl"), QString::fromLatin1(kDefaultFirmwareIndexUrl))
        .toString();
}

int MainWindow::parseLibraryVersion(const QString &firstLine)
{
    const QStringList parts = firstLine.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (parts.size() != 2)
        return 0;
    // A number no int can hold is no version either.
    return firmwareversion::hundredths(parts.at(1), firmwareversion::kLibraryFile);
}
