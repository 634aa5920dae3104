#include "app/mainwindow.h"
#include "ui_mainwindow.h"

#include "app/helpbrowser.h"
#include "app/singleapplication.h"
#include "channel/eqclipboard.h"
#include "devices/dndtablewidget.h"
#include "devices/ipaddressinputdialog.h"
#include "devices/nofocusdelegate.h"
#include "files/presetlibrary.h"
#include "groups/dndqtreewidget.h"
#include "groups/dndtreewidgetitem.h"
#include "groups/mdimouseevents.h"
#include "link/client.h"
#include "link/networkmanager.h"
#include "link/textfit.h"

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
    // 2. The form.
    ui->setupUi(this);

    // 3. A later start of the program raises this window.
    if (auto *app = qobject_cast<SingleApplication *>(QCoreApplication::instance()))
        connect(app, &SingleApplication::showUp, this, &QWidget::raise);

    // 4. Overview and power sequencer buttons.
    ui->overviewTreeWidget->setSortingEnabled(false);
    ui->overviewTreeWidget->setSelectionMode(QAbstractItemView::NoSelection);
    for (QPushButton *b : {ui->powerSequencerOffButton, ui->powerSequencerOnButton}) {
        b->setCheckable(true);
        b->setChecked(true);
        b->setEnabled(false);
    }

    // 5.-7. Power sequencer progress and timer, firmware progress.
    powerSequencerProgress = new QProgressDialog(this, kProgressFlags);
    powerSequencerProgress->setModal(true);
    powerSequencerProgress->setMinimum(0);
    powerSequencerProgress->setValue(100);
    powerSequencerProgress->setFixedHeight(100);
    connect(powerSequencerProgress, &QProgressDialog::canceled, this, &MainWindow::powerSequencerCanceled);

    powerSequencerTimer = new QTimer;
    powerSequencerTimer->setSingleShot(true);
    connect(powerSequencerTimer, &QTimer::timeout, this, &MainWindow::powerSequencer);

    firmwareProgress = new QProgressDialog(this, kProgressFlags);
    firmwareProgress->setModal(true);
    firmwareProgress->setMinimum(0);
    firmwareProgress->setValue(100);
    firmwareProgress->setFixedHeight(100);
    connect(firmwareProgress, &QProgressDialog::canceled, this, &MainWindow::updateDeviceFirmwareCanceled);

    // 8. The view buttons show only on the Group Controllers tab.
    for (QWidget *w : std::initializer_list<QWidget *>{ui->controlDisplayButtonFrame, ui->uiInputButton,
                                                       ui->uiOutputButton, ui->uiDelayButton, ui->uiEqButton,
                                                       ui->uiImpButton, ui->uiTempButton, ui->uiInfoButton,
                                                       ui->displayLabel})
        w->setVisible(false);
    groupTileLayout = 0;

    // 9.-11. Menus and their actions.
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

    // 12. Recent files, then "Exit".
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

    // 13.-14.
    helpWindow = new helpBrowser(this);
    deviceCount = 0;
    blinkingDeviceKeys.clear();
    blinkLogo = false;

    // 15. The start-off-line flag.
    const bool startOffline = QSettings().value(QStringLiteral("offlineStartMode"), false).toBool();

    // 16. Discovery.
    netManager = new networkManager;
    connect(ui->actionScan, &QAction::triggered, netManager, &networkManager::scanNetwork);
    connect(netManager, &networkManager::deviceConnected, this, &MainWindow::scanClientsInNetwork);
    connect(netManager, &networkManager::deviceDiscovered, this, &MainWindow::addDiscoveredDevice);
    connect(netManager, &networkManager::removeDevice, this, &MainWindow::removeDiscoveredDevice);
    connect(netManager, &networkManager::hostLineState, this, &MainWindow::setHostLineState);
    connect(netManager, &networkManager::addedHostIpAdd, this, &MainWindow::addHostIpAdd);
    connect(this, &MainWindow::devMovedToProject, netManager, &networkManager::devMovedToProject);
    connect(this, &MainWindow::devRemovedFromProject, netManager, &networkManager::devRemovedFromProject);

    // 17. Scan note.
    ui->scanStartLabel->setStyleSheet(QStringLiteral("color: rgb(188,217,233); font: 6pt;"));
    if (netManager->isUdpUnavailable())
        ui->scanStartLabel->setText(QStringLiteral("<p align='center'>no UDP"));
    else
        connect(ui->actionScan, &QAction::triggered, this, &MainWindow::showNetworkScanLabel);

    // 18.-19. Network menu: adapters and the on-line switch. The switch's text is
    // the opposite of the wanted state: step 50 switches by that text.
    nicMenu = ui->menuNetwork->addMenu(tr("Select network interface"));
    nicMenu->setAttribute(Qt::WA_TranslucentBackground);
    offlineAction = ui->menuNetwork->addAction(QIcon(QStringLiteral(":/images/Network_Connected.png")),
                                               startOffline ? tr("Go offline") : tr("Go online"));
    lineStateIcon.load(QStringLiteral(":/images/Network_Connected.png"));
    ui->offlineLabel->setPixmap(lineStateIcon);
    connect(offlineAction, &QAction::triggered, this, &MainWindow::switchOfflineMode);

    // 20.-21.
    setHostLineState(netManager->isHostLineOnline());
    offlineMode = startOffline;
    const QStringList hostIps = netManager->getHostIpList();
    for (int i = 0; i < hostIps.size(); ++i) {
        QAction *entry = nicMenu->addAction(hostIps.at(i));
        entry->setCheckable(true);
        entry->setChecked(i == 0);
        connect(entry, &QAction::triggered, this, &MainWindow::networkAdapterSelectionChange);
    }

    // 22.-23.
    offlineStartAction = ui->menuNetwork->addAction(tr("Start in offline mode"));
    offlineStartAction->setCheckable(true);
    offlineStartAction->setChecked(startOffline);
    connect(offlineStartAction, &QAction::toggled, this, &MainWindow::offlineStartupModeChanged);
    projectIpMenu = ui->menuNetwork->addMenu(tr("IP addresses in project"));
    projectIpMenu->addAction(tr("none"));
    connect(this, &MainWindow::devMovedToProject, this, &MainWindow::editOnlineDeviceList);
    connect(this, &MainWindow::devRemovedFromProject, this, &MainWindow::editOnlineDeviceList);

    // 24. Project load progress.
    projectLoading = false;
    projectLoadProgress = new QProgressDialog(this, kProgressFlags);
    projectLoadProgress->setModal(true);
    projectLoadProgress->setMinimum(0);
    projectLoadProgress->setValue(100);
    projectLoadProgress->setFixedHeight(85);
    projectLoadProgress->setCancelButton(nullptr);
    projectLoadTimer = new QTimer;
    projectLoadTimer->setSingleShot(true);
    connect(projectLoadTimer, &QTimer::timeout, this, &MainWindow::projectLoadDone);

    // 25. Scan animation, resting on its first frame.
    scanMovie = new QMovie(QStringLiteral(":/animation/pulsed_radar.gif"));
    ui->netScanLogoLabel->setAttribute(Qt::WA_NoSystemBackground);
    ui->netScanLogoLabel->setMovie(scanMovie);
    scanMovie->setSpeed(200);
    scanMovie->jumpToFrame(0);

    // 26. The first discovery broadcast leaves before any window is shown.
    netManager->scanNetwork();

    // 27. Devices tab.
    ui->connectedUnits->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->connectedUnits, &QWidget::customContextMenuRequested, this, &MainWindow::connectedUnitsCustomMenu);
    ui->listDevicesInProject->setAcceptDrops(true);
    connect(ui->listDevicesInProject, &dndTableWidget::deviceToTable, this, &MainWindow::deviceMovedToProject);
    connect(ui->listDevicesInProject, &dndTableWidget::deviceMatchAttempt, this,
            &MainWindow::matchFoundDeviceToProjectDevice);
    connect(this, &MainWindow::systemLineState, ui->listDevicesInProject, &dndTableWidget::setSystemLineState);
    ui->listDevicesInProject->setItemDelegate(new NoFocusDelegate);
    ui->listDevicesInProject->setFocusPolicy(Qt::ClickFocus);
    ui->listDevicesInProject->setSelectionBehavior(QAbstractItemView::SelectRows);
    ui->listDevicesInProject->setSortingEnabled(true);
    ui->listDevicesInProject->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->listDevicesInProject, &QWidget::customContextMenuRequested, this, &MainWindow::deviceListCustomMenu);

    // 28. Group controller desktop.
    ui->groupControlMdiArea->setBackground(QBrush(QPixmap(QStringLiteral(":/images/dorvik-background.png"))));
    ui->groupControlMdiArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ui->groupControlMdiArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    // 29. Item views.
    prepareTable(ui->tableWidget, QAbstractItemView::SelectRows);
    prepareTable(ui->serviceTableWidget, QAbstractItemView::SelectRows);
    for (int c = 0; c < ui->serviceTableWidget->columnCount(); ++c)
        ui->serviceTableWidget->setColumnWidth(c, kColumnWidth);
    textfit::keepColumnsInView(ui->serviceTableWidget, kColumnWidth);
    prepareTable(ui->serviceFirmwareTableWidget, ui->serviceFirmwareTableWidget->selectionBehavior());
    ui->serviceFirmwareTableWidget->setSelectionMode(QAbstractItemView::NoSelection);
    for (int c = 0; c < ui->serviceFirmwareTableWidget->columnCount(); ++c)
        ui->serviceFirmwareTableWidget->setColumnWidth(c, kColumnWidth);
    textfit::keepColumnsInView(ui->serviceFirmwareTableWidget, kColumnWidth);

    // 30.-31.
    ui->sourceSelectBox->addItem(tr("analog"));
    ui->sourceSelectBox->addItem(tr("digital"));
    ui->inputSelectBox->addItem(QStringLiteral("1"));
    dataDir = QStandardPaths::writableLocation(QStandardPaths::DataLocation);
    emit addLog(dataDir);

    // 32. The local preset library, by name without ".pst".
    presetFileList = new QStringList(presetlibrary::presetList(presetlibrary::libraryFolder(dataDir)));
    ui->presetselectBox->addItems(*presetFileList);

    // 33.
    presetOptionMapper = new QSignalMapper;
    connect(presetOptionMapper, SIGNAL(mapped(int)), this, SLOT(setPresetOption(int)));

    // 34. The empty preset; a bad file leaves the default record.
    QFile emptyFile(dataDir + QStringLiteral("/presets/") + QStringLiteral("EMPTY.epst"));
    if (emptyFile.open(QIODevice::ReadOnly)) {
        QDataStream in(&emptyFile);
        in.device()->seek(0);
        in >> emptyPreset;
        emptyFile.close();
    }

    // 35. The local library's version.
    presetLibrarySource = nullptr;
    presetLibraryVersion = 0;
    presetDownloadActive = false;
    QFile versionFile(dataDir + QStringLiteral("/presets/") + QStringLiteral("libraryVersion"));
    if (versionFile.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QTextStream text(&versionFile);
        presetLibraryVersion = parseLibraryVersion(text.readLine());
    }

    // 36.
    presetLibraryTimer = new QTimer(this);
    presetLibraryTimer->setInterval(kPresetLibraryDelayMs);
    presetLibraryTimer->setSingleShot(true);
    connect(presetLibraryTimer, &QTimer::timeout, this, &MainWindow::managePresetLibraryVersions);

    // 37. Installed update packs; the index download is queued.
    initFirmwareVersions();

    // 38. Grouping tab: channel list on the left, group tree on the right.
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

    // 39.
    ui->overviewTreeWidget->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->overviewTreeWidget, &QWidget::customContextMenuRequested, this, &MainWindow::overviewTreeCustomMenu);
    ui->groupControlMdiArea->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->groupControlMdiArea, &QWidget::customContextMenuRequested, this,
            &MainWindow::groupControllerCustomMenu);

    // 40. Monitoring tab: status table on the left, monitor desktop on the right.
    auto *monitorSplitter = new QSplitter(Qt::Horizontal);
    monitorDeviceTable = new QTableWidget(this);
    QWidget *statusPane = splitterPane(this, tr("device status - click for details"), monitorDeviceTable);
    monitorDeviceTable->setItemDelegate(new NoFocusDelegate);
    monitorDeviceTable->setFocusPolicy(Qt::ClickFocus);
    monitorDeviceTable->verticalHeader()->setVisible(false);
    monitorDeviceTable->setSelectionMode(QAbstractItemView::NoSelection);
    monitorDeviceTable->setSortingEnabled(true);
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

    // 41.-43.
    ipDialog = new ipAddressInputDialog(this);
    ipDialog->setHostAddress(netManager->getHostIp());
    ui->devPropOuputSelectBox->addItem(tr("select devices"));
    projectFileName = QStringLiteral("untitled");
    currentProjectSaved();

    // 44.-46. Setup mode; the error blink and the refresh timer.
    modeIcon.load(QStringLiteral(":/images/gear_small.png"));
    showMode = false;
    ampErrorTimer = new QTimer;
    ampErrorTimer->setInterval(kAmpErrorBlinkMs);
    connect(ampErrorTimer, &QTimer::timeout, this, &MainWindow::signalAmpError);
    uiRefreshTimer = new QTimer;
    uiRefreshTimer->start(kUiRefreshMs);

    // 47.-49.
    updateRecentFileActions();
    lastDirectory = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    eqClipboard = new ::eqClipboard;

    // 50. Lands in the state the start-off-line flag asks for, and announces it.
    switchOfflineMode();

    // 51.
    installEventFilter(this);
}

MainWindow::~MainWindow()
{
    // Tiles send what they still hold to their amplifiers as they go: let
    // them go before the views those sends reach.
    releaseGroupTree();
    // No client may report back to a window half gone.
    for (client *c : qAsConst(projectDevices)) {
        if (c)
            c->disconnect(this);
    }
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
    bool ok = false;
    const double number = parts.at(1).toDouble(&ok);
    // A number no int can hold is no version either.
    if (!ok || !qIsFinite(number) || qAbs(number) > 1e7)
        return 0;
    return int(number * 100 + 0.5);
}
