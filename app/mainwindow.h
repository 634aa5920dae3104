#pragma once
// The one main window and the hub of the program: it owns the discovery
// object, the project's amplifier clients, the dialogs, timers, desktops and
// tables, the preset library state and the firmware download state.
//
// One class, many source files: the constructor and the members live in
// app/mainwindow.cpp, the window's own actions in app/, and each subsystem
// adds its slots from its own folder (devices/mainwindow_devices.cpp,
// groups/mainwindow_groups.cpp, files/mainwindow_files.cpp,
// service/mainwindow_service.cpp, ...). Other parts connect to these slots by
// name, so names and parameter lists stay as they are.

#include "groups/grouptiles.h"
#include "link/preset.h"

#include <QtCore/QByteArray>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QPoint>
#include <QtCore/QQueue>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtGui/QPixmap>
#include <QtNetwork/QNetworkAccessManager>
#include <QtWidgets/QMainWindow>

class QAction;
class QCloseEvent;
class QComboBox;
class QDataStream;
class QEvent;
class QListWidgetItem;
class QMdiArea;
class QMenu;
class QMoveEvent;
class QMovie;
class QNetworkReply;
class QProgressDialog;
class QResizeEvent;
class QSignalMapper;
class QTableWidget;
class QTableWidgetItem;
class QTimer;
class QTreeWidgetItem;
class QXmlStreamWriter;

class client;
class deviceMonitor;
class DeviceViews;
class dndQTreeWidget;
class dndTableWidget;
class dndTreeWidgetItem;
class DiscoveredUnits;
class eqClipboard;
class helpBrowser;
class ipAddressInputDialog;
class networkManager;
class PresetLibraryStaging;

namespace Ui {
class MainWindow;
}

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    static constexpr int kRecentFileCount = 10;       ///< entries of the System menu's recent-file list
    static constexpr int kPresetChainLength = 4;      ///< records of a preset chain
    static constexpr int kPresetLibraryDelayMs = 10000; ///< newer library reported -> fetch it
    static constexpr int kAmpErrorBlinkMs = 1000;     ///< amplifier error mark renewal
    static constexpr int kUiRefreshMs = 100;          ///< channel tiles and overview meters

    // The firmware index address: the setting "firmwareIndexUrl", or this
    // default. The environment variable VARNOLITH_FIRMWARE_INDEX_URL, when set,
    // takes precedence (tests point it at a local server, or at nothing with an
    // empty value, in which case nothing is queued).
    static const char *const kDefaultFirmwareIndexUrl;
    static QString firmwareIndexUrl();

    // Version of the local preset library times 100 from the first line of a
    // "libraryVersion" file ("<word>:<number>"); 0 for anything else.
    static int parseLibraryVersion(const QString &firstLine);

    // Four-bit mask of the lead channels of an output mode (bit i = channel i + 1 leads).
    static int outputModeChannelMask(int mode);
    // The lead channel whose values channel shows under that mask: the
    // channel itself or the lead below it (channels from 5 on follow the last).
    static int leadChannelOf(int mask, int channel);
    // Output-mode index of a mode name (0 when none matches), and the name of an index.
    static int outputModeFromString(QString name);
    static QString outputModeToString(int index);

    // Appends a group-tree item and, recursively, every item below it.
    static void collectChildItems(QTreeWidgetItem *item, QList<QTreeWidgetItem *> &items);

signals:
    void ipAddChanged(QString);
    void optionsStreamFileVersion(int);
    void inShowMode(bool);
    void systemLineState(bool state);
    void uiSetGrContLayout(int);
    void addLog(QString);
    void devMovedToProject(QString);
    void devRemovedFromProject(QString);

public slots:
    // -- tile layouts, show mode and bulk actions --
    void showManual();
    void showSetupModeSelectionChange();
    void on_tabWidget_tabBarClicked(int index);
    void on_uiInputButton_clicked(bool checked);
    void on_uiOutputButton_clicked(bool checked);
    void on_uiPolarityButton_clicked(bool checked);
    void on_uiEqButton_clicked(bool checked);
    void on_uiFirButton_clicked(bool checked);
    void on_uiDelayButton_clicked(bool checked);
    void on_uiImpButton_clicked(bool checked);
    void on_uiTempButton_clicked(bool checked);
    void on_uiInfoButton_clicked(bool checked);
    void setGainUp();
    void setGainDown();
    void setPolNorm();
    void setPolRev();
    void setDelayUp();
    void setDelayDown();

    // -- context menus, confirmations, closing and about box --
    void aboutVarnolith();
    void groupTreeCustomMenu(QPoint);
    void overviewTreeCustomMenu(QPoint);
    void groupControllerCustomMenu(QPoint);
    void connectedUnitsCustomMenu(QPoint);
    void deviceListCustomMenu(QPoint);
    void setMuteOn();
    void setMuteOff();
    void adjustGain();
    void adjustDelay();

    // -- network menu, rescan and off-line mode --
    void netWorkScanProgress(bool);
    void scanClientsInNetwork();
    void networkAdapterSelectionChange();
    void showNetworkScanLabel();
    void hideNetworkScanLabel();
    void setHostLineState(bool);
    void offlineStartupModeChanged(bool);
    void switchOfflineMode();
    void addHostIpAdd(QString);

    // -- project devices and channels --
    void addDiscoveredDevice(QString);
    void removeDiscoveredDevice(QString);
    void syncUnitStatus();
    void unitMatchClientStatusHandler(bool, int);
    void updateDeviceStatus(client *c);
    void editOnlineDeviceList();
    void changeOutputMode();
    void changeSyncModeDirection();
    void setMonMainsVoltage();
    void on_connectedUnits_itemClicked(QListWidgetItem *item);
    void initDeviceIpAddressChange(client *);
    void changeDeviceIpAddress(client *, QString);
    void onChannelTableItemDoubleClicked(QTableWidgetItem *item);
    void on_addDevice_clicked();
    void on_removeDevice_clicked();
    int onChannelstripClosed(int);
    int torvanelControlClosed(int);
    void on_sourceSelectBox_activated(QString arg1);
    void on_inputSelectBox_activated(int);
    void on_addDeviceToProjectButton_clicked();
    void deviceMovedToProject(QString);
    void matchFoundDeviceToProjectDevice(QString, int);
    client *addDeviceToProject(QString ipAdd, int syncAction, QString deviceType, int outputMode);
    void removeDeviceFromProject(client *);
    void on_channelNameEditButton_clicked();
    void on_varnolithNameEditButton_clicked();
    void on_listDevicesInProject_itemDoubleClicked(QTableWidgetItem *item);
    void on_listDevicesInProject_itemSelectionChanged();
    void on_blinkLogoButton_clicked(bool checked);
    void on_devPropOuputSelectBox_activated(QString arg1);
    void on_editSyncModeComboBox_activated(int index);
    void channelDigitalInputSampleRateChanged(client *c, int channel);
    void on_tableWidget_itemSelectionChanged();
    void setOverviewSignal();
    void setOverviewTemp();
    void setOverviewMute(bool, int);
    void setOverviewPolarityReversed(bool, int);
    void setOverviewGain(float, int);
    void setOverviewDelay(double, int);
    void setOverviewEq(int, int);
    void setOverviewFir(int);
    void on_overviewTreeWidget_itemDoubleClicked(QTreeWidgetItem *item, int column);
    void on_powerSequencerOnButton_clicked();
    void powerSequencer();
    void powerSequencerCanceled();
    void on_powerSequencerOffButton_clicked();
    void handleNextItemChName(QString);
    void handleNextItemDevName(QString);
    void on_preAmpComboBox_activated(int index);
    void on_startupModeComboBox_activated(int index);

    // -- channel groups --
    void groupAdded(dndTreeWidgetItem *);
    void channelItemMovedInTree(dndTreeWidgetItem *);
    void groupItemMovedInTree(dndTreeWidgetItem *, bool syncToNewParent, bool isRootNode);
    void on_addGroup_clicked();
    void channelMovedToGroup(int, dndTreeWidgetItem *newChild);
    void channelMovedToList(int, QString);
    void channelRemovedFromGroup(int, QString);
    void on_syncToGroupCheckBox_clicked(bool checked);
    void removeGroup();
    void on_removeCh_clicked();
    void on_moveCh_clicked();

    // -- system file and preset library --
    void setMacOpenedFileName(QString name);
    void openedByFile();
    void openDorvikKrvWebInfo();
    void projectLoadDone();
    void on_presetselectBox_activated(int);
    void verifyPreset(int, bool);
    void createPresetOptionBoxes(QString);
    void setPresetOption(int);
    void on_actionStore_triggered();
    void on_actionRecall_triggered();
    void readOptionsStreamFileVersion(QDataStream *optionsStream);
    void projectLoadProgressKickTimer(int interval);
    void actionSaveTriggered();
    void currentProjectChanged();
    void checkClientPresetLibVersion();
    void managePresetLibraryVersions();
    void processReceivedPresetFile(QString, QByteArray, int);
    void processFailedPresetFile(QString, QString reason);
    void presetLibraryDownloadDone();
    void presetLibraryDownloadDoneMessage();
    void disconnectPresetDownLoad();
    void openRecentFile();

    // -- service: firmware, monitoring and logs --
    void firmwareDownloadProgress(int bytesSend);
    void monitorDeviceTableWidget_itemClicked(QTableWidgetItem *item);
    void hideMonitorMdiWindow(int);
    void setAmpErrorState();
    void resetAmpErrorState();
    void signalAmpError();
    void on_serviceOpenFilesButton_clicked();
    void on_serviceStartUpdateButton_clicked();
    void on_gigInspectButton_clicked();
    void appendDownloadUrl(QStringList urls);
    void appendDownloadUrl(QUrl url);
    void startNextHttpDownload();
    QStringList newFirmwareAvailableOnline();
    void checkDeviceFirmwareVersions();
    int manageUpdatePackContent(QString);
    void parseUpdateInfoFile(QString updateFilePath);
    void initFirmwareVersions();
    void httpDownloadFinished();
    void httpDownloadReadyRead();
    void downloadProgress(qlonglong, qlonglong);
    bool isHttpRedirect();
    QString saveFileName(QUrl url);
    void decompressZipToDir(QString zipFile, QString destDirectory);
    void startFirmwareUpdate();
    void firmwareUpdateComplete(client *, int error);
    void fwUpdateOfflineHandler(bool);
    void updateDeviceFirmwareCanceled();
    void firmwareUploadConfirmed(QString fileName, int value);
    void firmwareUploadFailed(QString fileName, int value);
    void firmwareClientDestroyed(QObject *object);

public:
    // The project is recorded as saved under projectFileName (title without "*").
    void currentProjectSaved();
    // 0 unchanged, 1 No, 2 Cancel (also a cancelled or failed save), 3 saved.
    int maybeSaveProject(bool withCancel);
    // Fills the System menu's recent-file entries from the setting "recentFileList".
    void updateRecentFileActions();
    // -- system file: storing and recalling (files/) --
    // Writes the project to path; false (after a box) when it was not written.
    bool storeProject(QString path);
    // Replaces the project by the file's; non-zero when it holds a group.
    // The file is read and checked in the call; the project is built after
    // it returns, from the event loop, while projectLoading is set.
    int recallProject(QString path);
    // Builds the rest of a recalled project now (before a store or a close);
    // false when it cannot, asked from inside one of the build's own steps.
    bool finishProjectBuild();
    // Stops a build without finishing it (the window is going).
    void dropProjectBuild();
    void addToRecentFiles(QString path);
    static QString strippedName(QString path);
    // The start-up opening with these program arguments (see openedByFile).
    void openStartupFile(const QStringList &arguments);
    void writeTreeItemXml(QXmlStreamWriter *writer, dndTreeWidgetItem *item);

    // -- project devices: the device ID text id is taken by a project address --
    bool deviceIdTaken(QString id);
    // True when a listed discovered unit has this address.
    bool isListedDiscovered(const QString &address) const;
    // -- service: the client's error is cleared in the monitor table and the error list --
    void clearAmpError(client *c);

    // -- project devices and channels: channel rows, overview rows, strip windows --
    void addDeviceChannelsToTable(client *c);
    void removeDeviceChannels(client *c);
    void addDeviceToOverview(int channel, QTreeWidgetItem *deviceItem);
    void openChannelStrip(client *c, int channel);
    // Every channel item of one device in the group tree, depth first, from a
    // walk kept until the tree changes.
    QList<dndTreeWidgetItem *> deviceChannelItems(int deviceId);
    // Rows of the group tree about to go: their items leave the index of
    // deviceChannelItems, which a removal of many devices would otherwise
    // walk the whole tree again for, once a device.
    void forgetChannelItems(const QModelIndex &parent, int first, int last);
    // -- what a project client reports, with the client named by its connection (the slots
    //    of the same names ask QObject::sender(), whose walk grows with the project) --
    void syncUnitStatusOf(client *c);
    void verifyPresetOf(client *c, int ch, bool failed);
    void changeOutputModeOf(client *c);
    void changeSyncModeDirectionOf(client *c);
    void checkClientPresetLibVersionOf(client *c);
    void setOverviewMuteOf(client *c, bool muted, int channel);
    void setOverviewPolarityReversedOf(client *c, bool reversed, int channel);
    void setOverviewGainOf(client *c, float gain, int channel);
    void setOverviewDelayOf(client *c, double delay, int channel);
    void setOverviewEqOf(client *c, int channel, int band);
    void setOverviewFirOf(client *c, int channel);
    // -- preset library: reads a library preset's chain into presetChain; members, or -1 --
    int loadPresetChain(QString presetName);
    // Logs why a library download was not installed and tells the operator.
    void presetLibraryDownloadFailed(const QString &reason);
    // -- channel groups: removes what a tree item stands for (not the item), recursively --
    void removeTreeItem(dndTreeWidgetItem *item);
    // Deletes every tile and controller of the tree while the window is whole (closing down).
    void releaseGroupTree();
    // True when a dropped channel key may join a group (a free or moving lead channel of a project device).
    bool acceptsGroupChannel(int key, bool movedInTree);
    // The channel's tile made on this window's group desktop and following the window's mode and page.
    grouptiles::Joined joinTileToGroup(groupController *g, client *c, int key, const QString &groupName,
                                       dndTreeWidgetItem *item = nullptr);

    // Moves a progress window to the middle of the window, an eighth down.
    void placeProgressWindow(QProgressDialog *progress);

private:
    // The constructor's set-up, in the order it runs them.
    void raiseOnLaterStart();
    void setUpOverviewButtons();
    // A modal progress window with a title bar only, at 0 of 100.
    QProgressDialog *newProgressDialog(int height);
    void setUpSequencerAndFirmwareProgress();
    void hideViewButtons();
    void setUpMenus();
    void setUpRecentFileMenu();
    void setUpDiscovery();
    void setUpNetworkMenu(bool startOffline);
    void setUpProjectLoadProgress();
    void setUpScanAnimation();
    void setUpDevicesTab();
    void setUpGroupDesktop();
    void setUpItemViews();
    void setUpChannelSelectors();
    void loadPresetLibrary();
    void setUpGroupingTab();
    void setUpViewContextMenus();
    void setUpMonitoringTab();
    void setUpProjectState();
    // Defined beside the selectors' texts.
    void setUpOutputModeBox();
    void setUpModeAndTimers();

private slots:
    bool eventFilter(QObject *obj, QEvent *event) override;
    void moveEvent(QMoveEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void closeEvent(QCloseEvent *event) override;

public:
    // Members keep the names the rest of the program uses; each subsystem's
    // files reach them directly.
    Ui::MainWindow *ui;
    networkManager *netManager = nullptr;
    ipAddressInputDialog *ipDialog = nullptr;
    DiscoveredUnits *discoveredUnits = nullptr; ///< rows of connectedUnits by address; made with the first row
    QProgressDialog *projectLoadProgress = nullptr;
    QProgressDialog *powerSequencerProgress = nullptr;
    QProgressDialog *firmwareProgress = nullptr;
    QTimer *powerSequencerTimer = nullptr;
    QTimer *projectLoadTimer = nullptr;
    bool projectLoading = false;
    struct ProjectBuild; ///< a recalled project still being built
    ProjectBuild *projectBuild = nullptr;
    bool blinkLogo = false;
    bool showMode = false;
    bool offlineMode = false;
    QPixmap modeIcon;
    QPixmap lineStateIcon;
    int deviceCount = 0;
    QMenu *nicMenu = nullptr;
    QMenu *projectIpMenu = nullptr;
    QAction *offlineStartAction = nullptr;
    QAction *offlineAction = nullptr;
    QTimer *uiRefreshTimer = nullptr;
    QMovie *scanMovie = nullptr;
    QString macOpenedFileName;
    int groupTileLayout = 0;
    helpBrowser *helpWindow = nullptr;
    QNetworkReply *currentDownload = nullptr;
    QNetworkAccessManager downloadManager;
    QElapsedTimer downloadTime;
    QList<int> blinkingDeviceKeys;
    bool askBeforeMatch = true; ///< a match asks first until "Ok I understand!" is ticked
    dndQTreeWidget *groupTree = nullptr;
    dndTableWidget *groupingChannelList = nullptr;
    QTableWidget *monitorDeviceTable = nullptr;
    QMdiArea *monitorMdiArea = nullptr;
    QList<QComboBox *> presetOptionBoxes;
    QSignalMapper *presetOptionMapper = nullptr;
    QList<QStringList> presetOptionLists;
    QStringList *presetFileList = nullptr;
    Preset emptyPreset;
    Preset presetChain[kPresetChainLength];
    QMap<int, deviceMonitor *> monitorWindows;
    QMap<int, client *> projectDevices;
    int groupCounter = 0;
    QHash<int, QList<dndTreeWidgetItem *>> channelItemsByDevice; ///< group tree channel items per device, in tree order
    bool channelItemsIndexed = false;
    bool syncChannelToGroup = false;
    bool projectChanged = false;
    QString projectFileName;
    int optionsStreamVersion = 0; ///< system file format version times ten; the signal optionsStreamFileVersion(int) carries it
    QString lastDirectory;
    QAction *recentFileActions[kRecentFileCount] = {};
    QAction *recentFilesSeparator = nullptr;
    QString dataDir;
    int presetLibraryVersion = 0;
    client *presetLibrarySource = nullptr;
    QTimer *presetLibraryTimer = nullptr;
    bool presetDownloadActive = false;
    PresetLibraryStaging *presetStaging = nullptr; ///< the running library download's staging folder
    quint64 presetDownloadTicket = 0; ///< the source's ticket of the running library download
    QTimer *ampErrorTimer = nullptr;
    QList<client *> ampErrorClients;
    QQueue<QUrl> downloadQueue;
    QString updatesDir;
    QList<client *> firmwareUpdateClients;
    QString torvanelUpdatePack;
    QString marshaneUpdatePack;
    int firmwareUpdateCount = 0;
    int firmwareUploadsDone = 0;
    QByteArray updatePackageData;
    // -- firmware downloads and the remote update, beyond the above --
    static inline int downloadTimeoutMs = 30000; ///< a stalled download ends after this long without data
    QUrl firmwareIndexRequest;                   ///< the request whose file is read as the firmware index
    bool downloadFailed = false;                 ///< the running download could not be stored
    int downloadLookupsUnsettled = 0;            ///< downloads whose name lookup may still run
    // True while a download's name lookup may still run in the toolkit's
    // threads, which the application's end would wait for.
    bool downloadLookupMayRun() const { return downloadLookupsUnsettled > 0; }
    int firmwareUpdatePhase = 0;                 ///< 0 idle, 1 uploading, 2 running
    QList<client *> firmwareUploadedClients;     ///< listed devices that confirmed their upload
    QStringList firmwareUpdateResults;           ///< one line per device that ended
    // What this run knows of the firmware index: a device is called
    // up-to-date only against versions the program knows.
    enum class FirmwareIndexState { NotAsked, Fetching, Read, Failed };
    FirmwareIndexState firmwareIndexState = FirmwareIndexState::NotAsked;
    QString firmwareIndexFailure; ///< why the index was not read
    QString firmwarePackFailure;  ///< the last update pack not fetched or not installed, and why
    // Why no version is known for a model the service table lists (it has
    // no row of available versions): what the download queue knows.
    QString firmwareUnknownReason() const;
    ::eqClipboard *eqClipboard = nullptr; ///< qualified: the member has the class's name
    DeviceViews *deviceViewIndex = nullptr; ///< rows of each device in the views (devices/deviceviews.h)
    QHash<client *, QList<QMetaObject::Connection>> clientRelays; ///< a project client's reports to the window, cut at removal
};

// The main window's indexes (made on the first call).
DeviceViews &deviceViews(MainWindow *w);

// The writers behind setOverviewTemp() and setMonMainsVoltage(), called
// with the reporting client: a relay that knows it spares the slots
// QObject::sender(), which walks every connection made to the window,
// thousands with a large project.
void showOverviewTemp(MainWindow *w, client *c);
void showMainsVoltage(MainWindow *w, client *c);
// The EQ and FIR curves of the overview rows under device, each from its
// lead channel, in the rows whose cells are made.
void writeOverviewCurves(client *c, QTreeWidgetItem *device);
