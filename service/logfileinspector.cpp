/*
 * Lets the operator pick a gig log and plots one of its recording segments at a time. Opening a
 * file starts an index read on a worker thread; its result fills the start point list, and
 * choosing an entry starts a second read that loads that segment's values. Both reads are a
 * ReadJob started by startRead, ended by cancelRead and handed over in readFinished, so at most
 * one runs at a time. Loaded values are swapped into the inherited series maps and copied into
 * plot graphs with fixed index numbers, which the buttons show or hide.
 */
#include "service/logfileinspector.h"
#include "link/textfit.h"

#include "link/filedialog.h"
#include "link/localfile.h"
#include "link/prompt.h"
#include "ui_logfileinspector.h"
#include "link/theme.h"

#include <qcustomplot.h>

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLocale>
#include <QtCore/QSignalMapper>
#include <QtCore/QStandardPaths>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressDialog>

#include <cmath>

namespace {

// Graph indexes: series k of channel i is 16k + i, supply i is 96 + i.
constexpr int kSeriesGraphs = 16;
// The number of the last per-channel series, not a count: series run from 0 to 5, and loops over
// them use <=. Its first graph is 16 * 5 = 80, the value of kRightAxisGraphs.
constexpr int kAmpSeries = 5;
// Follows the six channel series directly: 16 * 6 = 96. The supplies take 96 to 111 and the mains
// graph comes next.
constexpr int kSmpsGraph = 96;
constexpr int kMainsGraph = 112;
// The marker graphs start at this number, so a loop that stops below it leaves the markers alone.
// The constructor relies on it too, as graphs are numbered in the order they are added.
constexpr int kDataGraphs = 128;
constexpr int kMarkerVertical = 128;
constexpr int kMarkerHorizontal = 129;
constexpr int kRightAxisGraphs = 80; ///< graphs from here on use the top and right axes

// Distance an axis end moves per button step, in the axis's own unit. The scale and the zoom
// buttons share it.
constexpr double kLeftStep = 3;
constexpr double kRightStep = 10;
constexpr double kLeftLower = -128, kLeftUpper = 3;
constexpr double kRightLower = 90, kRightUpper = 270;
constexpr int kRepeatDelayMs = 250;
// Far beyond any axis range: the marker lines cross the whole plot.
const double kFar = std::ldexp(1.0, 64);

const QColor kWidgetBackground = theme::color(theme::kDeep);
const QColor kLabelColour(170, 217, 223);

const QString kUnitsText = QStringLiteral(" Volt / \u00B0C");

// The listed cases fix the colours of the first four inputs, the first output, the first amplifier
// temperature, the first supply and the mains. The others are computed: graph 5 gives 5 * 0.618 =
// 3.09, so hue 0.09, with saturation 0.65 (odd) and value 0.9 (not a multiple of 3).
QColor graphColour(int graph)
{
    switch (graph) {
    case 0: return QColor(155, 196, 229);
    case 1: return QColor(0, 229, 0);
    case 2: return QColor(0, 0, 229);
    case 3: return QColor(229, 0, 0);
    case 16: return QColor(213, 255, 0);
    case 80: return QColor(223, 166, 25);
    case 96: return QColor(161, 155, 106);
    case 112: return QColor(203, 75, 217);
    default: break;
    }
    // Golden-ratio steps around the hue circle keep neighbours apart.
    const double hue = std::fmod(graph * 0.6180339887, 1.0);
    const double saturation = graph % 2 ? 0.65 : 0.95;
    const double value = graph % 3 ? 0.9 : 0.75;
    return QColor::fromHsvF(hue, saturation, value);
}

QPen linePen(const QColor &colour)
{
    return QPen(QBrush(colour), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

// Moves an axis's ends; false (and nothing changed) when the lower end would
// not stay below the upper one.
bool moveAxisEnds(QCPAxis *axis, double lowerBy, double upperBy)
{
    const QCPRange r = axis->range();
    const double lower = r.lower + lowerBy;
    const double upper = r.upper + upperBy;
    // Written as a negated comparison so that a NaN end is refused as well. Narrowing the left
    // axis from -128..3 by 3 at each end works 21 times, down to a width of 5; the next step would
    // give -1 and is refused.
    if (!(lower < upper))
        return false;
    axis->setRange(lower, upper);
    return true;
}

// The progress dialog counts in int while file sizes are 64 bit, so progress is shown in
// thousandths rather than bytes.
constexpr int kProgressSteps = 1000;
constexpr int kProgressShowMs = 250;
constexpr int kProgressTickMs = 100;

QString markerText(quint64 time, const QString &values)
{
    return QStringLiteral("marker: ") + giglog::timeText(time) + values;
}

} // namespace

// Shows a file's path in a label of the room the layout gives it, elided in
// the middle (so both the folder's start and the file name stay), with the
// whole path as tool tip; elided again whenever the label changes size. A
// long path must not widen the window.
class logFileInspector::PathLabel : public QObject
{
public:
    // The label is also the parent, so this helper is destroyed with it and needs no other owner.
    explicit PathLabel(QLabel *label)
        : QObject(label)
        , shown(label)
    {
        // With the Ignored policy the layout disregards the width the text asks for. Without it a
        // long path would set the label's width, and eliding to that width would shorten nothing.
        label->setSizePolicy(QSizePolicy::Ignored, label->sizePolicy().verticalPolicy());
        label->installEventFilter(this);
    }

    void setPath(const QString &path)
    {
        fullPath = path;
        shown->setToolTip(path);
        elide();
    }

protected:
    // Show matters as well as Resize, because elide leaves the full text in place while the label
    // is hidden. The event is passed on, so the label still handles it itself.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == shown && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
            elide();
        return QObject::eventFilter(watched, event);
    }

private:
    void elide()
    {
        // Before the label is laid out it has no room of its own yet.
        const int room = shown->contentsRect().width() - 2 * shown->margin();
        // Measuring now would elide to a meaningless width. The full text stays until the Show or
        // Resize event calls elide again.
        if (!shown->isVisible() || room <= 0) {
            shown->setText(fullPath);
            return;
        }
        shown->setText(shown->fontMetrics().elidedText(fullPath, Qt::ElideMiddle, room));
    }

    QLabel *shown;
    QString fullPath;
};

// One read with its input and its result, shared by the window and the worker thread. While the
// thread runs, the two sides may both touch only the atomics in progress. The results are read
// after cancelRead has waited for the thread, so they need no lock.
struct logFileInspector::ReadJob
{
    enum Kind { Index, Segment } kind = Index;
    QString path;
    qint64 size = 0; ///< of the file, for the progress bar
    giglog::Segment segment;
    giglog::Model model;
    giglog::Progress progress;
    bool opened = false;
    bool done = false; ///< read to its end, not cancelled
    giglog::Index index;
    std::unique_ptr<GigLogSeries> series;

    // Runs on the worker thread and must not touch widgets. Failure to open leaves both opened and
    // done false, which the receiving side treats like a cancelled read.
    void run()
    {
        // Opened again here: the file may have been replaced since.
        QFile file;
        opened = localfile::openRegularFile(file, path);
        if (!opened)
            return;
        if (kind == Index) {
            index = giglog::indexLog(file, &progress);
            done = !index.cancelled;
        } else {
            // The values go into a separate object, so the window can keep using its own maps
            // during the read. The model counts must be set first, as loadSegment expects them.
            series.reset(new GigLogSeries);
            series->numInputs = model.inputs;
            series->numOutputs = model.outputs;
            series->numSmps = model.supplies;
            done = series->loadSegment(file, segment, &progress);
        }
    }
};

// Creates every graph and channel button once, for the largest model; opening a file later only
// fills and shows them. The order matters: data graphs, then marker graphs, then the colour
// scheme, which sets the marker pens by graph number.
logFileInspector::logFileInspector(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui_logFileInspector)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Window);
    logPathLabel = new PathLabel(ui->currentGigFileLabel);
    lastLogDir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);

    QCustomPlot *plot = ui->plotterWindow;
    for (int g = 0; g < kDataGraphs; ++g) {
        QCPGraph *graph = g < kRightAxisGraphs ? plot->addGraph(plot->xAxis, plot->yAxis)
                                               : plot->addGraph(plot->xAxis2, plot->yAxis2);
        graph->setPen(QPen(graphColour(g)));
        graph->setVisible(false); // as its buttons, which start unchecked
    }
    // Must come straight after the data graphs, since addGraph gives out numbers in sequence and
    // these two have to become 128 and 129. They stay visible throughout; a hidden marker is
    // simply a graph without data.
    for (int g = kMarkerVertical; g <= kMarkerHorizontal; ++g) {
        QCPGraph *graph = plot->addGraph(plot->xAxis, plot->yAxis);
        graph->setPen(QPen(kLabelColour));
        graph->setAntialiased(false);
    }

    // Each axis pair moves together; the mouse moves nothing until a check box asks.
    QCPAxisRect *rect = plot->axisRect();
    rect->setRangeDragAxes({plot->xAxis, plot->xAxis2}, {plot->yAxis, plot->yAxis2});
    rect->setRangeZoomAxes({plot->xAxis, plot->xAxis2}, {plot->yAxis, plot->yAxis2});
    rect->setRangeDrag(Qt::Horizontal);
    rect->setRangeZoom(Qt::Horizontal);

    plot->setBackground(QBrush(kWidgetBackground));
    for (QCPAxis *axis : {plot->xAxis, plot->yAxis, plot->xAxis2, plot->yAxis2}) {
        axis->setTickLabelColor(kLabelColour);
        axis->setLabelColor(kLabelColour);
    }
    for (QCPAxis *axis : {plot->xAxis, plot->yAxis}) {
        axis->grid()->setSubGridVisible(true);
        axis->grid()->setZeroLinePen(Qt::NoPen);
    }
    applyColourScheme(false);

    // This ticker reads axis coordinates as seconds since the epoch and prints local time, which
    // matches the map keys made by giglog::toTime.
    QSharedPointer<QCPAxisTickerDateTime> ticker(new QCPAxisTickerDateTime);
    ticker->setDateTimeFormat(QStringLiteral("dd/MM/yyyy hh:mm:ss"));
    plot->xAxis->setTicker(ticker);
    plot->yAxis->setLabel(QStringLiteral("DSP measurements - dB"));
    plot->yAxis2->setLabel(QStringLiteral("AMP measurements - Volt / \u00B0C"));
    plot->yAxis2->setVisible(true);

    connect(plot, &QCustomPlot::mousePress, this, &logFileInspector::onGraphClicked);
    const struct
    {
        QPushButton *button;
        void (logFileInspector::*slot)();
    } steps[] = {
        {ui->yAxis1ScaleIncrease, &logFileInspector::yAxis1ScaleIncreaseClicked},
        {ui->yAxis1ScaleDecrease, &logFileInspector::yAxis1ScaleDecreaseClicked},
        {ui->yAxis2ScaleIncrease, &logFileInspector::yAxis2ScaleIncreaseClicked},
        {ui->yAxis2ScaleDecrease, &logFileInspector::yAxis2ScaleDecreaseClicked},
        {ui->yAxis1ZoomIncrease, &logFileInspector::yAxis1ZoomIncreaseClicked},
        {ui->yAxis1ZoomDecrease, &logFileInspector::yAxis1ZoomDecreaseClicked},
        {ui->yAxis2ZoomIncrease, &logFileInspector::yAxis2ZoomIncreaseClicked},
        {ui->yAxis2ZoomDecrease, &logFileInspector::yAxis2ZoomDecreaseClicked},
    };
    for (const auto &step : steps) {
        // Holding a button down repeats its clicked signal, so an axis keeps moving until release
        // or until moveAxisEnds refuses the step.
        step.button->setAutoRepeat(true);
        step.button->setAutoRepeatDelay(kRepeatDelayMs);
        connect(step.button, &QPushButton::clicked, this, step.slot);
    }
    connect(ui->xZoomCheckBox, &QCheckBox::clicked, this, &logFileInspector::xyZoomCheckBox_clicked);
    connect(ui->yZoomCheckBox, &QCheckBox::clicked, this, &logFileInspector::xyZoomCheckBox_clicked);
    connect(ui->showMarkersCb, &QCheckBox::clicked, this, &logFileInspector::showMarkers);

    channelMapper = new QSignalMapper(this);
    smpsMapper = new QSignalMapper(this);
    // Builds one button per possible channel or supply. The label counts from 1 while the mapped
    // number counts from 0 and is used directly as an array and graph offset.
    auto makeButtons = [this](QPushButton **buttons, QSignalMapper *mapper, const QString &text) {
        for (int i = 0; i < giglog::kMaxChannels; ++i) {
            QPushButton *b = new QPushButton(text.arg(i + 1), this);
            b->setFixedSize(82, 23);
            textfit::fitButtonFont(b);
            b->setCheckable(true);
            b->setDefault(false);
            // Push buttons in a dialog are auto-default unless told otherwise, and pressing Enter
            // could then toggle a channel.
            b->setAutoDefault(false);
            b->hide(); // shown once a model with this channel is opened
            connect(b, &QPushButton::clicked, mapper, static_cast<void (QSignalMapper::*)()>(&QSignalMapper::map));
            mapper->setMapping(b, i);
            buttons[i] = b;
        }
    };
    makeButtons(channelButtons, channelMapper, QStringLiteral("channel %1"));
    makeButtons(smpsButtons, smpsMapper, QStringLiteral("smps %1 tmp"));
    connect(channelMapper, &QSignalMapper::mappedInt, this, &logFileInspector::onChannelSelectButtonPressed);
    connect(smpsMapper, &QSignalMapper::mappedInt, this, &logFileInspector::onSmpsSelectButtonPressed);
    connect(ui->logStartPointComboBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &logFileInspector::setNewLogFileStartPoint);

    // Until a file is opened the time axis shows the last 24 hours.
    const quint64 now = quint64(qMax<qint64>(0, QDateTime::currentSecsSinceEpoch()));
    // The times are unsigned, so a clock set within a day of the epoch must not go below zero: now
    // = 1000 gives 0, not a huge number.
    segmentStart = now > 86400 ? now - 86400 : 0;
    segmentEnd = now;
    setTimeRange(plot->xAxis);
    setTimeRange(plot->xAxis2);
    plot->yAxis->setRange(kLeftLower, kLeftUpper);
    plot->yAxis2->setRange(kRightLower, kRightUpper);
}

// The worker has to be stopped and waited for first, because destroying a QThread that is still
// running aborts the program.
logFileInspector::~logFileInspector()
{
    cancelRead();
    delete ui;
}

// Sets the model counts and empties the maps through prepareFor before anything else, because the
// button loops and the later segment read use those counts.
void logFileInspector::on_openGigLogFilePushButton_clicked()
{
    filedialog::Request request;
    request.parent = this;
    request.caption = QStringLiteral("Open a gig log file");
    request.directory = lastLogDir;
    request.filter = QStringLiteral("(gig*.log);;All Files (*)");
    const QString path = filedialog::openFileName(request);
    if (path.isEmpty())
        return;

    prepareFor(path);
    lastLogDir = QFileInfo(path).absolutePath();
    logPathLabel->setPath(path);
    auto place = [this](QPushButton *button, int row, int column, int columnSpan) {
        // A button stays in the grid once placed, so opening another log must not add it a second
        // time.
        if (ui->logControlUIgridLayout->indexOf(button) < 0)
            ui->logControlUIgridLayout->addWidget(button, row, column, 1, columnSpan);
        button->show();
    };
    for (int i = 0; i < numInputs; ++i)
        place(channelButtons[i], 5 + i, 0, 3);
    for (int i = 0; i < numSmps; ++i)
        place(smpsButtons[i], 5 + i, 8, 1);

    // The file is opened inside parseLogFile, which needs it for the check and the size. The
    // worker opens the path for itself, so closing it here does not disturb the read.
    QFile gigLog(path);
    parseLogFile(&gigLog);
    gigLog.close();
    // After a successful start the list is empty and this returns at once; indexRead calls it
    // again when the segments are known. After a failed open the previous list is still there, and
    // the call clears the graphs of the previous log.
    setNewLogFileStartPoint();
}

// Checks that the file opens, drops the previous log's segments and starts the index read. It
// returns before the read is finished, so the caller must not expect any segments yet.
void logFileInspector::parseLogFile(QFile *gigLog)
{
    cancelRead();
    // Its name is taken first: a file opened from a checked descriptor has none.
    const QString path = gigLog->fileName();
    QString error;
    if (!localfile::openRegularFile(*gigLog, path, &error)) {
        prompt::inform(this, QStringLiteral("Unable to open gig log file"), error);
        logPath.clear(); // the offered segments no longer have values to show
        return;
    }
    logPath = path;
    segments.clear();
    segmentEnds.clear();
    {
        // Clearing the list changes its current index, which would otherwise call
        // setNewLogFileStartPoint in the middle of the change.
        const QSignalBlocker quiet(ui->logStartPointComboBox);
        ui->logStartPointComboBox->clear();
    }
    auto job = std::make_shared<ReadJob>();
    job->kind = ReadJob::Index;
    job->path = logPath;
    job->size = gigLog->size();
    startRead(job);
}

// Replaces any read in progress with this job. The job is held by readJob and by the lambdas
// below, so it outlives whichever of them goes first.
void logFileInspector::startRead(const std::shared_ptr<ReadJob> &job)
{
    cancelRead();
    readJob = job;
    readThread = QThread::create([job] { job->run(); });
    // The signal comes from the worker thread, and giving this as the context makes the lambda run
    // in the window's thread, where widgets may be used.
    connect(readThread, &QThread::finished, this, [this, job] { readFinished(job); });

    progressDialog = new QProgressDialog(job->kind == ReadJob::Index ? QStringLiteral("Reading gig log...")
                                                                 : QStringLiteral("Loading log segment..."),
                                     QStringLiteral("Cancel"), 0, kProgressSteps, this);
    progressDialog->setWindowModality(Qt::WindowModal);
    // Automatic closing and resetting are off because cancelRead alone takes the dialog down,
    // whatever value the bar has reached.
    progressDialog->setAutoClose(false);
    progressDialog->setAutoReset(false);
    progressDialog->setMinimumDuration(kProgressShowMs);
    // Only raises the flag. The read notices it and ends, and the normal finished path then does
    // the cleaning up.
    connect(progressDialog, &QProgressDialog::canceled, this, [job] { job->progress.cancel = true; });
    // The timer is created on the first read and kept, as cancelRead merely stops it.
    if (!progressTimer) {
        progressTimer = new QTimer(this);
        progressTimer->setInterval(kProgressTickMs);
        connect(progressTimer, &QTimer::timeout, this, &logFileInspector::showReadProgress);
    }
    progressTimer->start();
    readThread->start();
}

void logFileInspector::showReadProgress()
{
    if (!readJob || !progressDialog)
        return;
    // The position counts from the start of the file, so for a segment its offset is taken off:
    // with lines in 4000 to 6000 and position 5000, 1000 * 1000 / 2000 shows 500 steps.
    const qint64 size = readJob->kind == ReadJob::Index ? readJob->size : readJob->segment.to - readJob->segment.from;
    // Relaxed order is enough, since the number is only displayed and no other data is read on the
    // strength of it.
    const qint64 done = readJob->progress.done.load(std::memory_order_relaxed)
                        - (readJob->kind == ReadJob::Index ? 0 : readJob->segment.from);
    // The bounds hold a segment read at 0 until its first position is reported, and keep the bar
    // one step short of full. In a modal dialog setValue processes events, so cancelRead may run
    // inside this call; nothing may use progressDialog after it.
    if (size > 0)
        progressDialog->setValue(int(qBound<qint64>(0, done * kProgressSteps / size, kProgressSteps - 1)));
}

// Ends the current read, if there is one, and releases its dialog, thread and job. Calling it with
// nothing running does no harm. It blocks until the worker returns, so reads have to look at the
// cancel flag often.
void logFileInspector::cancelRead()
{
    if (progressTimer)
        progressTimer->stop();
    if (progressDialog) {
        progressDialog->hide();
        progressDialog->deleteLater(); // it may be the caller, from its own event processing
        progressDialog = nullptr;
    }
    if (readThread) {
        // The flag comes before the wait; in the other order the window would stand still until
        // the whole file was read.
        readJob->progress.cancel = true;
        readThread->wait();
        delete readThread;
        readThread = nullptr;
    }
    readJob.reset();
}

// A finished signal may already be queued when its read is replaced or cancelled. Comparing with
// readJob, which is null or a newer job by then, drops such a late call.
void logFileInspector::readFinished(const std::shared_ptr<ReadJob> &job)
{
    if (job != readJob)
        return; // a read cancelled for another one
    // Here it only cleans up, as the thread has done its work. Raising the cancel flag now changes
    // nothing, because job.done is already settled.
    cancelRead();
    if (job->kind == ReadJob::Index)
        indexRead(*job);
    else
        segmentRead(*job);
}

// Publishes the index. Entry n of the start point list, of segments and of segmentEnds must
// describe the same segment, as one list index is used for all three. segmentEnds is appended to
// and relies on parseLogFile having emptied it.
void logFileInspector::indexRead(ReadJob &job)
{
    if (job.done) {
        segments = job.index.segments;
        for (const giglog::Segment &segment : qAsConst(segments))
            segmentEnds.append(segment.end);
    } else {
        // Cancelled (or the file went away): no log on show.
        logPath.clear();
        logPathLabel->setPath(QString());
    }
    QStringList startPoints;
    for (const giglog::Segment &segment : qAsConst(segments))
        startPoints.append(segment.startPoint);
    {
        // The first segment is shown below, once.
        const QSignalBlocker quiet(ui->logStartPointComboBox);
        ui->logStartPointComboBox->clear();
        ui->logStartPointComboBox->addItems(startPoints);
    }
    if (startPoints.isEmpty()) {
        // Nothing of the previous file may stay on show under this file's name.
        ui->logEndsLabel->clear();
        clearAllGraphs();
        // Empty plots alone would leave the operator guessing why.
        if (job.done)
            prompt::inform(this, QStringLiteral("No gig log entries"),
                           QStringLiteral("The file %1 holds no gig log entries.")
                               .arg(QFileInfo(job.path).fileName()));
    }
    if (job.index.truncated)
        prompt::inform(this, QStringLiteral("Gig log too large"),
                       QStringLiteral("This gig log has more than %1 log segments. Only the first %1 are offered.")
                           .arg(giglog::limits().maxSegments));
    // Loads the first segment. With an empty list it returns without doing anything.
    setNewLogFileStartPoint();
}

// Takes over the values by swapping, so no map is copied and the former contents go away with the
// job. All channel slots are swapped, not just the model's, so nothing of the previous segment is
// left in any of them.
void logFileInspector::segmentRead(ReadJob &job)
{
    if (!job.done || !job.series)
        return; // cancelled: the plot stays empty until another segment is chosen
    GigLogSeries &mine = *this;
    GigLogSeries &read = *job.series;
    for (int i = 0; i < giglog::kMaxChannels; ++i) {
        mine.inputLevels[i].swap(read.inputLevels[i]);
        mine.outputLevels[i].swap(read.outputLevels[i]);
        mine.currentLevels[i].swap(read.currentLevels[i]);
        mine.limitLevels[i].swap(read.limitLevels[i]);
        mine.clipLevels[i].swap(read.clipLevels[i]);
        mine.ampTemperatures[i].swap(read.ampTemperatures[i]);
        mine.smpsTemperatures[i].swap(read.smpsTemperatures[i]);
    }
    mine.mainsVoltage.swap(read.mainsVoltage);
    updateAllGraphData();
}

void logFileInspector::onChannelSelectButtonPressed(int channel)
{
    if (channel < 0 || channel >= giglog::kMaxChannels)
        return;
    for (int k = 0; k <= kAmpSeries; ++k)
        setChannelGraphVisible(k, channel);
    replot();
}

// Supplies have no series button, so the supply's own button alone decides.
void logFileInspector::onSmpsSelectButtonPressed(int smps)
{
    if (smps < 0 || smps >= giglog::kMaxChannels)
        return;
    ui->plotterWindow->graph(kSmpsGraph + smps)->setVisible(smpsButtons[smps]->isChecked());
    replot();
}

void logFileInspector::on_mainsPushButton_clicked()
{
    ui->plotterWindow->graph(kMainsGraph)->setVisible(ui->mainsPushButton->isChecked());
    replot();
}

// Makes the selected list entry the current segment: sets its times and labels, empties the graphs
// and starts loading its values. Choosing another entry during a load cancels that load, so the
// last choice is the one drawn.
void logFileInspector::setNewLogFileStartPoint()
{
    const int index = ui->logStartPointComboBox->currentIndex();
    if (index < 0 || index >= segmentEnds.size())
        return;
    const QStringList start = ui->logStartPointComboBox->currentText().split(QLatin1Char(' '));
    // The start is worked out again from the list text. fillGraph later looks it up as an exact
    // map key, so the text must be the segment's start point as written in the log.
    segmentStart = giglog::toTime(start.value(0), start.value(1));
    segmentEnd = segmentEnds.at(index);
    ui->logEndsLabel->setText(giglog::timeText(segmentEnd));
    ui->selectedDatelabel->setText(markerText(segmentStart, QStringLiteral("  DSP: 0.0 dB   AMP: 230") + kUnitsText));
    // Emptied before the read, so the previous segment's curves do not stand under the new
    // segment's times while it loads.
    clearAllGraphs();
    if (logPath.isEmpty() || index >= segments.size()) {
        cancelRead();
        updateAllGraphData(); // the emptied maps: nothing to draw
        return;
    }
    // Only the chosen segment's values are held; they are drawn once read.
    auto job = std::make_shared<ReadJob>();
    job->kind = ReadJob::Segment;
    job->path = logPath;
    job->segment = segments.at(index);
    job->model = {numInputs, numOutputs, numSmps};
    startRead(job);
}

// Copies the maps into the graphs and sets visibility and time axes. It expects empty graphs,
// because fillGraph adds points to what is there.
void logFileInspector::updateAllGraphData()
{
    if (ui->logStartPointComboBox->currentIndex() < 0)
        return;
    QCustomPlot *plot = ui->plotterWindow;
    for (int i = 0; i < numInputs; ++i) {
        fillGraph(i, inputLevels[i]);
        setChannelGraphVisible(0, i);
    }
    // Listed in series order from 1, hence k - 1. The fourth channel's current is k = 2 and i = 3,
    // so graph 16 * 2 + 3 = 35.
    const QMap<quint64, float> *dspSeries[] = {outputLevels, currentLevels, limitLevels, clipLevels};
    for (int k = 1; k <= 4; ++k) {
        for (int i = 0; i < numOutputs; ++i) {
            fillGraph(kSeriesGraphs * k + i, dspSeries[k - 1][i]);
            setChannelGraphVisible(k, i);
        }
    }
    setTimeRange(plot->xAxis);
    for (int i = 0; i < numOutputs; ++i) {
        fillGraph(kSeriesGraphs * kAmpSeries + i, ampTemperatures[i]);
        setChannelGraphVisible(kAmpSeries, i);
    }
    for (int i = 0; i < numSmps; ++i) {
        fillGraph(kSmpsGraph + i, smpsTemperatures[i]);
        plot->graph(kSmpsGraph + i)->setVisible(smpsButtons[i]->isChecked());
    }
    fillGraph(kMainsGraph, mainsVoltage);
    plot->graph(kMainsGraph)->setVisible(ui->mainsPushButton->isChecked());
    setTimeRange(plot->xAxis2);
    replot();
}

// Stops before the marker graphs, so a marker stays in place when the segment changes.
void logFileInspector::clearAllGraphs()
{
    for (int g = 0; g < kDataGraphs; ++g)
        ui->plotterWindow->graph(g)->data()->clear();
    replot();
}

void logFileInspector::onGraphClicked(QMouseEvent *event)
{
    QCustomPlot *plot = ui->plotterWindow;
    const QPoint pixel = event->pos();
    const double key = plot->xAxis->pixelToCoord(pixel.x());
    // Left of the epoch (the axis can be dragged there) reads as the epoch.
    const quint64 time = key > 0 ? quint64(qMin(key, double(giglog::kLatestTime))) : 0;
    const double dB = plot->yAxis->pixelToCoord(pixel.y());
    const float amp = float(plot->yAxis2->pixelToCoord(pixel.y()));
    // Remembered even while markers are off, so that showMarkers can draw them at the last click.
    markerTime = double(time);
    markerValue = double(float(dB));
    if (markerShown)
        placeMarker();
    const QLocale locale;
    ui->selectedDatelabel->setText(markerText(time, QStringLiteral("  DSP: ") + locale.toString(markerValue, 'f', 1)
                                                        + QStringLiteral(" dB   AMP: ")
                                                        + locale.toString(double(amp), 'f', 1) + kUnitsText));
    replot();
}

void logFileInspector::on_inputPushButton_clicked()
{
    setSeriesVisible(0, numInputs);
}

void logFileInspector::on_outputPushButton_clicked()
{
    setSeriesVisible(1, numOutputs);
}

void logFileInspector::on_currentPushButton_clicked()
{
    setSeriesVisible(2, numOutputs);
}

void logFileInspector::on_limitPushButton_clicked()
{
    setSeriesVisible(3, numOutputs);
}

void logFileInspector::on_clipPushButton_clicked()
{
    setSeriesVisible(4, numOutputs);
}

void logFileInspector::on_tempPushButton_clicked()
{
    setSeriesVisible(kAmpSeries, numOutputs);
}

void logFileInspector::showMarkers(bool show)
{
    markerShown = show;
    if (show) {
        placeMarker();
    } else {
        ui->plotterWindow->graph(kMarkerVertical)->data()->clear();
        ui->plotterWindow->graph(kMarkerHorizontal)->data()->clear();
    }
    replot();
}

void logFileInspector::yAxis1ScaleIncreaseClicked()
{
    if (moveAxisEnds(ui->plotterWindow->yAxis, kLeftStep, kLeftStep))
        replot();
}

void logFileInspector::yAxis1ScaleDecreaseClicked()
{
    if (moveAxisEnds(ui->plotterWindow->yAxis, -kLeftStep, -kLeftStep))
        replot();
}

void logFileInspector::yAxis2ScaleIncreaseClicked()
{
    if (moveAxisEnds(ui->plotterWindow->yAxis2, kRightStep, kRightStep))
        replot();
}

void logFileInspector::yAxis2ScaleDecreaseClicked()
{
    if (moveAxisEnds(ui->plotterWindow->yAxis2, -kRightStep, -kRightStep))
        replot();
}

// The zoom slots move the ends in opposite directions: here -128..3 becomes -125..0, and the
// decrease slot widens it again.
void logFileInspector::yAxis1ZoomIncreaseClicked()
{
    if (moveAxisEnds(ui->plotterWindow->yAxis, kLeftStep, -kLeftStep))
        replot();
}

void logFileInspector::yAxis1ZoomDecreaseClicked()
{
    if (moveAxisEnds(ui->plotterWindow->yAxis, -kLeftStep, kLeftStep))
        replot();
}

void logFileInspector::yAxis2ZoomIncreaseClicked()
{
    if (moveAxisEnds(ui->plotterWindow->yAxis2, kRightStep, -kRightStep))
        replot();
}

void logFileInspector::yAxis2ZoomDecreaseClicked()
{
    if (moveAxisEnds(ui->plotterWindow->yAxis2, -kRightStep, kRightStep))
        replot();
}

void logFileInspector::xyZoomCheckBox_clicked()
{
    Qt::Orientations orientations;
    if (ui->xZoomCheckBox->isChecked())
        orientations |= Qt::Horizontal;
    if (ui->yZoomCheckBox->isChecked())
        orientations |= Qt::Vertical;
    QCustomPlot *plot = ui->plotterWindow;
    // With neither box checked, dragging and zooming are switched off altogether, and the
    // orientations set earlier can stay as they are.
    plot->setInteraction(QCP::iRangeDrag, orientations != 0);
    plot->setInteraction(QCP::iRangeZoom, orientations != 0);
    if (orientations) {
        plot->axisRect()->setRangeDrag(orientations);
        plot->axisRect()->setRangeZoom(orientations);
    }
    replot();
}

void logFileInspector::on_yAxisResetButton_clicked()
{
    QCustomPlot *plot = ui->plotterWindow;
    plot->yAxis->setRange(kLeftLower, kLeftUpper);
    setTimeRange(plot->xAxis);
    plot->yAxis2->setRange(kRightLower, kRightUpper);
    setTimeRange(plot->xAxis2);
    replot();
}

void logFileInspector::on_invertBackgroundCheckBox_clicked()
{
    applyColourScheme(ui->invertBackgroundCheckBox->isChecked());
    replot();
}

// A channel graph shows only while both its channel button and its series button are checked. The
// button array must follow the series numbers; series 5 of channel index 2 is graph 82, switched
// by the temperature button.
void logFileInspector::setChannelGraphVisible(int series, int channel)
{
    QPushButton *const seriesButtons[] = {ui->inputPushButton, ui->outputPushButton, ui->currentPushButton,
                                          ui->limitPushButton,  ui->clipPushButton,   ui->tempPushButton};
    ui->plotterWindow->graph(kSeriesGraphs * series + channel)
        ->setVisible(channelButtons[channel]->isChecked() && seriesButtons[series]->isChecked());
}

void logFileInspector::setSeriesVisible(int series, int count)
{
    for (int i = 0; i < count; ++i)
        setChannelGraphVisible(series, i);
    replot();
}

// Draws the entries strictly inside the selected segment: the entries at its
// first and last time are the segment's edges, not measurements.
void logFileInspector::fillGraph(int graph, const QMap<quint64, float> &values)
{
    // Needs an entry exactly at the segment's start, the edge loadSegment stores. A series without
    // one stays undrawn.
    auto it = values.constFind(segmentStart);
    if (it == values.constEnd())
        return;
    QVector<QCPGraphData> points;
    for (++it; it != values.constEnd() && it.key() < segmentEnd; ++it)
        points.append(QCPGraphData(double(it.key()), double(it.value())));
    // The true says the points are already sorted, which holds because a QMap is walked in
    // ascending key order.
    ui->plotterWindow->graph(graph)->data()->add(points, true);
}

// Each marker is a graph of two points joined by a line. The old points are cleared first, or the
// earlier position would remain as well.
void logFileInspector::placeMarker()
{
    QCPGraph *vertical = ui->plotterWindow->graph(kMarkerVertical);
    QCPGraph *horizontal = ui->plotterWindow->graph(kMarkerHorizontal);
    vertical->data()->clear();
    horizontal->data()->clear();
    vertical->addData(markerTime, -kFar);
    vertical->addData(markerTime, kFar);
    horizontal->addData(-kFar, markerValue);
    horizontal->addData(kFar, markerValue);
}

// A segment whose last time is not after its first still gets a minute of
// time axis, so the axis never keeps another segment's range.
void logFileInspector::setTimeRange(QCPAxis *axis)
{
    // Compared rather than subtracted, as the times are unsigned. Start and end both at 1000 give
    // the range 1000 to 1060.
    const quint64 upper = segmentEnd > segmentStart ? segmentEnd : segmentStart + giglog::kSegmentGap;
    axis->setRange(double(segmentStart), double(upper));
}

// Recolours the plotting area, axis lines, grids and markers. Axis texts stand outside that area
// on the fixed widget background, so they keep the colour set in the constructor. The marker
// graphs must exist already.
void logFileInspector::applyColourScheme(bool light)
{
    QCustomPlot *plot = ui->plotterWindow;
    const QColor axisColour = light ? QColor(85, 38, 32) : kLabelColour;
    const QColor gridColour = light ? QColor(85, 38, 32, 100) : QColor(170, 217, 223, 120);
    const QColor subGridColour = light ? QColor(42, 19, 17, 60) : QColor(138, 167, 183, 80);
    plot->axisRect()->setBackground(QBrush(light ? QColor(250, 250, 250) : QColor(Qt::black)));
    for (QCPAxis *axis : {plot->xAxis, plot->yAxis, plot->xAxis2, plot->yAxis2}) {
        axis->setBasePen(linePen(axisColour));
        axis->setTickPen(linePen(axisColour));
        axis->setSubTickPen(linePen(axisColour));
    }
    for (QCPAxis *axis : {plot->xAxis, plot->yAxis}) {
        axis->grid()->setPen(linePen(gridColour));
        axis->grid()->setSubGridPen(linePen(subGridColour));
    }
    const QPen markerPen(light ? QColor(Qt::black) : kLabelColour);
    plot->graph(kMarkerVertical)->setPen(markerPen);
    plot->graph(kMarkerHorizontal)->setPen(markerPen);
}

// The plot does not redraw by itself after its data, ranges or pens change, so methods that alter
// them end here.
void logFileInspector::replot()
{
    ui->plotterWindow->replot(QCustomPlot::rpRefreshHint);
}
