#pragma once
// The gig log viewer: opens a gig log, offers its log segments by their start
// point, and plots the chosen segment's levels (dB, left axis) and
// temperatures and mains voltage (right axis) against date and time. Series
// and channels are switched on with checkable buttons; the axes can be
// stepped, reset, dragged and zoomed, and a click reads out a marker.

#include "service/giglog.h"

#include <QtWidgets/QDialog>

#include <memory>

class QCPAxis;
class QProgressDialog;
class QThread;
class QTimer;
class QFile;
class QMouseEvent;
class QPushButton;
class QSignalMapper;
class Ui_logFileInspector;

class logFileInspector : public QDialog, private GigLogSeries
{
    Q_OBJECT

public:
    explicit logFileInspector(QWidget *parent);
    ~logFileInspector() override;

private slots:
    void on_openGigLogFilePushButton_clicked();
    void parseLogFile(QFile *gigLog);
    void onChannelSelectButtonPressed(int channel);
    void onSmpsSelectButtonPressed(int smps);
    void on_mainsPushButton_clicked();
    void setNewLogFileStartPoint();
    void updateAllGraphData();
    void clearAllGraphs();
    void onGraphClicked(QMouseEvent *event);
    void on_inputPushButton_clicked();
    void on_outputPushButton_clicked();
    void on_currentPushButton_clicked();
    void on_limitPushButton_clicked();
    void on_clipPushButton_clicked();
    void on_tempPushButton_clicked();
    void showMarkers(bool show);
    void yAxis1ScaleIncreaseClicked();
    void yAxis1ScaleDecreaseClicked();
    void yAxis2ScaleIncreaseClicked();
    void yAxis2ScaleDecreaseClicked();
    void yAxis1ZoomIncreaseClicked();
    void yAxis1ZoomDecreaseClicked();
    void yAxis2ZoomIncreaseClicked();
    void yAxis2ZoomDecreaseClicked();
    void xyZoomCheckBox_clicked();
    void on_yAxisResetButton_clicked();
    void on_invertBackgroundCheckBox_clicked();

private:
    struct ReadJob;
    class PathLabel;

    // Logs are read on a worker thread with a progress bar and Cancel; one
    // read at a time, a new one cancels the running one.
    void startRead(const std::shared_ptr<ReadJob> &job);
    void cancelRead();
    void readFinished(const std::shared_ptr<ReadJob> &job);
    void indexRead(ReadJob &job);
    void segmentRead(ReadJob &job);
    void showReadProgress();

    // Lets the tests read the series, the segments and the marker.
    friend class GigLogProbe;

    // Visibility of series k (0 input ... 5 temperature) of channel i by its buttons.
    void setChannelGraphVisible(int series, int channel);
    void setSeriesVisible(int series, int count);
    void fillGraph(int graph, const QMap<quint64, float> &values);
    void placeMarker();
    // The selected segment's time range on the bottom or top axis.
    void setTimeRange(QCPAxis *axis);
    // Light (true) or dark colours of the plot area and the marker.
    void applyColourScheme(bool light);
    void replot();

    Ui_logFileInspector *ui;
    PathLabel *logPathLabel = nullptr; ///< shows the log's path in currentGigFileLabel
    QString lastLogDir;
    QPushButton *channelButtons[giglog::kMaxChannels];
    QPushButton *smpsButtons[giglog::kMaxChannels];
    QSignalMapper *channelMapper;
    QSignalMapper *smpsMapper;
    quint64 segmentStart = 0;
    quint64 segmentEnd = 0;

    QString logPath;                   ///< the indexed log, empty when there is none to read
    QVector<giglog::Segment> segments; ///< where each offered segment lies in it
    std::shared_ptr<ReadJob> readJob;
    QThread *readThread = nullptr;
    QProgressDialog *progressDialog = nullptr;
    QTimer *progressTimer = nullptr;

    bool markerShown = false;
    double markerTime = 0;
    double markerValue = 0;
};
