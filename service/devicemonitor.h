#pragma once
// The live status window of one amplifier, a frameless sub-window of the
// monitor desktop: per output channel voltage, current, power and load
// impedance (each with a live plot), channel and power-supply temperatures,
// the supplies' lamps, fan speed and mains; the operation log with the log
// download; the firmware versions. It reads everything from the client and
// sends nothing but the error reset that looking at the log triggers.

#include <QtCore/QDate>
#include <QtCore/QMetaObject>
#include <QtCore/QPoint>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QVector>
#include <QtWidgets/QFrame>

#include <memory>

namespace Ui {
class deviceMonitor;
}
class client;
class Meter;
class plotter;
class QDialog;
class QHBoxLayout;
class QLabel;
class QProgressDialog;
class QSaveFile;
class QSignalMapper;
class QTimer;

class deviceMonitor : public QFrame
{
    Q_OBJECT

public:
    static constexpr int kMaxSections = 16;    ///< channel and power-supply slots
    static constexpr int kRefreshMs = 1000;    ///< live values while out of standby
    static constexpr int kPlotSampleMs = 500;  ///< live plot sampling
    static constexpr int kLogDownloadFirmware = 131; ///< front firmware 1.31, times 100
    static constexpr int kProgressMs = 100;    ///< a download's progress is shown at most this often

    // A download that receives nothing for this long is abandoned.
    static inline int downloadIdleTimeoutMs = 15000;
    // A show's gig log is a few MB; a log announced or sent beyond the cap
    // (client::kMaxDownloadBytes) is abandoned rather than written on without end.
    static qint64 logDownloadCap() { return maxLogDownloadBytes; }
    static void setLogDownloadCap(qint64 bytes) { maxLogDownloadBytes = bytes; } ///< test seam

    // The local name of a downloaded log: the expected extension added unless
    // the chosen name already ends in it, and "gig_" before a gig log's name.
    static QString logFileTarget(const QString &chosen, const QString &extension, bool gigLog);
    // The name the store dialog proposes for a log of the amplifier called
    // deviceName (the combo item names the log), as chosen before
    // logFileTarget: the amplifier, the log and the day.
    static QString proposedLogName(const QString &item, const QString &deviceName, const QDate &day);
    // Front firmware text "v 1.31" -> 131; 0 without a usable number.
    static int frontFirmwareVersion(const QString &text);
    // How a download waited for is named in the texts.
    static QString aheadText(const QString &ahead);

    deviceMonitor(QWidget *parent, client *device);
    ~deviceMonitor() override;

    // Rewrites the header and the channel titles from the client.
    void updateDeviceInfo();

signals:
    void hideMdiWindow(int);
    void clearAmpError();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private slots:
    void updateAmpData();
    void updateOplog();
    void setupPlotter(int);
    void setData();
    void standbyHandler(bool);
    void onlineStatusChanged(bool);
    void closeMonitor();
    void tabBarClicked(int);
    void setFirmwareInfo();
    void updateUi();
    void on_fileTypeComboBox_activated(QString arg1);
    void processReceivedFile(QString, QByteArray, int);
    void processFailedFile(QString, QString reason); ///< the client failed the transfer: nothing is stored
    void downloadSuccessful();
    void downloadFailed();
    void setDownloadProgress();
    void on_inspectLogButton_clicked();

private:
    struct ChannelSection
    {
        QLabel *title = nullptr;
        QLabel *voltage = nullptr;
        QLabel *current = nullptr;
        QLabel *power = nullptr;
        QLabel *impedance = nullptr;
        Meter *temperature = nullptr;
    };
    struct SupplySection
    {
        Meter *temperature = nullptr;
        QLabel *powerLamp = nullptr;
        QLabel *failureLamp = nullptr;
    };

    void addChannelSection(int ch);
    void addSupplySection(int smps);
    Meter *makeTemperatureMeter();
    QLabel *makeLabel(const QString &text);
    void writeHeader(bool online);
    void showStandbyTexts(const ChannelSection &section);
    void message(const QString &text, bool warning = false);
    // Ends a running transfer: no partial file is left, the operator is told why.
    void abandonDownload(const QString &reason);
    void endTransfer();
    // Its patience: judged by how long the client saw no progress of the
    // download, or, while it waits in line behind another, how long since it
    // was asked (then the text names what it waited for); not by this timer
    // alone.
    void checkDownloadPatience();
    bool isOwnDownload() const; ///< the client's signal being handled belongs to this monitor's download

    Ui::deviceMonitor *form;
    QPointer<client> device; ///< not owned; may go before the monitor
    QHBoxLayout *channelRow = nullptr;
    QHBoxLayout *supplyRow = nullptr;
    QVector<ChannelSection> channels;
    QVector<SupplySection> supplies;
    QLabel *fanLabel = nullptr;
    QLabel *mainsLabel = nullptr;
    QDialog *logViewer = nullptr;
    float channelPower[kMaxSections] = {};
    int plotChannel = 0;
    int plotType = 0;
    plotter *plotWindow = nullptr;
    QSignalMapper *plotMapper = nullptr;
    QTimer *updateTimer = nullptr;
    QTimer *plotTimer = nullptr;
    int numChannels = 0;
    float voltageScale = 0;
    QMetaObject::Connection ampDataConnection;

    static qint64 maxLogDownloadBytes;

    // Log download.
    qint64 bytesReceived = 0;
    bool downloadRunning = false;
    std::unique_ptr<QSaveFile> downloadFile; ///< written beside the target, renamed when complete
    QProgressDialog *progressDialog = nullptr;
    QTimer *downloadIdleTimer = nullptr;
    QTimer *progressTimer = nullptr; ///< the progress value, shown once it runs out
    quint64 downloadTicket = 0; ///< the client's ticket of the running download
    QString downloadTarget;     ///< the local file it is written to
    bool downloadWaiting = false; ///< the progress box says what it waits for
    QString lastFolder;

    QPoint pressPos;

    friend class MonitorProbe; // tests read the labels, meters and timers
};
