// The gig log viewer: opening a file, the segments it offers and the points it
// draws, the series and channel buttons, the axis controls, the marker, the
// colour schemes, and the main window's button that opens a viewer.

#include "support_giglog.h"

#include "app/mainwindow.h"
#include "support/mainwindowrig.h"
#include "support/netns.h"
#include "support/promptrecorder.h"

#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>
#include <QtWidgets/QCheckBox>
#include <QtCore/QBuffer>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QToolTip>

#include <cmath>

using Points = QList<QPair<double, double>>;

// Drives the gig log viewer through its real widgets and compares what the plot holds with known
// values. init() builds a new viewer for a test; GigLogProbe opens a written file in it, chooses a
// segment and reads graphs by index, where six series take 16 graphs each from 0, the supplies
// start at 96, mains is 112 and the cross-hair takes 128 and 129. A graph gets only points
// strictly between the segment's edges. Tests that change the shared limits restore them through
// LimitsScope, and the last ones open viewers from a main window.
class TestGigLogViewer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void plotsTheChosenSegment();
    void buttonsChooseWhatIsShown();
    void smallerModelAfterLargerFillsOnlyItsChannels();
    void cancelAndFailuresKeepTheViewerSound();
    void fileWithoutEntriesSaysSo_data();
    void fileWithoutEntriesSaysSo();
    void longPathIsElidedInTheMiddle();
    void cancellingAReadLeavesTheViewerUsable();
    void tooManySegmentsAreRefusedWithAMessage();
    void segmentsDrawWhatTheWholeFileReaderStored();
    void longSegmentIsDrawnFromItsEnvelope();
    void axisSteps_data();
    void axisSteps();
    void stepRepeatsWhileHeld();
    void mouseMovesOnlyTheCheckedAxesAndResetRestores();
    void markerReadsOutAndDrawsCrossHair();
    void colourSchemes();
    void mainWindowOpensANewViewerEachTime();
    void pathToolTipLooksLikeTheMainWindows();

private:
    // Shared by the test functions, so a name used twice overwrites the earlier file; the folder
    // goes when the test object does.
    QTemporaryDir tempDir;
    // Replaced by init() before a test function and before each of its data rows.
    std::unique_ptr<logFileInspector> inspector;
};

namespace {

// Plot keys are doubles; whole seconds of this size fit in them exactly, so equality can be tested
// without a tolerance.
Points at(std::initializer_list<QPair<quint64, double>> list)
{
    Points out;
    for (const auto &p : list)
        out.append(qMakePair(double(p.first), p.second));
    return out;
}

void click(logFileInspector &v, const char *button)
{
    QTest::mouseClick(GigLogProbe::widget<QAbstractButton>(v, button), Qt::LeftButton);
}

QPair<double, double> rangeOf(const QCPAxis *axis)
{
    return qMakePair(axis->range().lower, axis->range().upper);
}

// Eight outputs and four supplies at t0, t0+10 and t0+20: only the middle line is drawn.
QByteArray marshaneLog()
{
    // Whether four or eight of these outputs are drawn depends on the name of the file the log is
    // written to, not on its content.
    QByteArray log;
    for (int s = 0; s <= 20; s += 10) {
        const QByteArray time = "01/03/2020 10:00:" + QByteArray::number(s).rightJustified(2, '0');
        log += time + " Output: -1 x -2 x -3 x -4 x -5 x -6 x -7 x -8 x\n";
        log += time + " SMPS temp: 61 62 63 64 235\n";
    }
    return log;
}

// Lowers the viewer's limits (or holds its reads) for one test.
struct LimitsScope
{
    // Copies the two numbers at construction, so the scope has to be declared before a test lowers
    // them. The hold pointer is not saved but goes back to null.
    giglog::Limits saved = {giglog::limits().maxSegments, giglog::limits().maxSamples, nullptr};
    // A failing QCOMPARE returns from the test early; the destructor still runs and keeps the
    // lowered limits out of the next test.
    ~LimitsScope()
    {
        giglog::limits().maxSegments = saved.maxSegments;
        giglog::limits().maxSamples = saved.maxSamples;
        giglog::limits().hold = nullptr;
    }
};

QByteArray lineAt(quint64 t, const QByteArray &rest)
{
    const QByteArray stamp = giglog::timeText(t).toLatin1();
    return stamp + ' ' + rest + '\n';
}

// Three segments of a gigMarshane log with every kind of line: a start-up
// line, a gap, a time running back, the same time twice, short and foreign
// lines, and a segment of one line.
QByteArray mixedLog()
{
    // The named time, 10:00:00, is kT0 and starts segment 1; the line's own stamp of 09:00:00 does
    // not count.
    QByteArray log = "01/03/2020 09:00:00 startup x 01/03/2020 10:00:00\n";
    quint64 t = kT0;
    // The steps of 1, 2 and 3 s stay below the 61 s that would split the segment; the 40 rounds
    // end at kT0 + 79.
    for (int i = 0; i < 40; ++i, t += 1 + i % 3) {
        const QByteArray n = QByteArray::number(-i);
        log += lineAt(t, "Input: " + n + " x -1 x -2 x -3 x -4 x -5 x -6 x -7 x");
        log += lineAt(t, "Output: " + n + ".5 x -1 x -2 x -3 x -4 x -5 x -6 x -7 x");
        log += lineAt(t, "Current: 1 A 2 A 3 A 4 A 5 A 6 A 7 A " + QByteArray::number(i) + " A");
        log += lineAt(t, "Limit: 0 x 0 x 1 x 0 x 0 x 0 x 0 x " + QByteArray::number(i % 2) + " x");
        log += lineAt(t, "Clip: 0 x 1 x 0 x 0 x 0 x 0 x 0 x 0 x");
        log += lineAt(t, "Amp temp: " + QByteArray::number(40 + i) + ",5C 41 42 43 44 45 46 47");
        log += lineAt(t, "SMPS temp: 50 51 52 " + QByteArray::number(53 + i) + " 230." + QByteArray::number(i % 10));
        // Some of these fall on a second already in use: at i = 17 t is kT0 + 33, and kT0 + 31 has
        // the Output line of i = 16.
        if (i % 7 == 3)
            log += lineAt(t - 2, "Output: -60 x -60 x -60 x -60 x -60 x -60 x -60 x -60 x"); // runs back
        // One call makes several lines: an unknown kind, a blank, a short one with a carriage
        // return and another blank.
        if (i % 11 == 5)
            log += lineAt(t, "Fan: 3000 rpm\n\nshort\r\n");
    }
    t += 3600; // a gap: segment 2
    // Steps of 30 s keep this one segment, and it holds SMPS lines alone, so the level series have
    // nothing but edges here.
    for (int i = 0; i < 20; ++i, t += 30)
        log += lineAt(t, "SMPS temp: 60 61 62 63 " + QByteArray::number(220 + i));
    log += "01/03/2020 12:00:00 startup x 01/03/2020 13:00:00\n"; // segment 3, then 4 of one line
    // This line comes 1 s after the named start 13:00:00. The one at kT0 + 5 h is past the gap
    // limit and makes a segment that starts and ends in the same second.
    log += lineAt(kT0 + 3 * 3600 + 1, "Output: -1 x -1 x -1 x -1 x -1 x -1 x -1 x -1 x");
    log += lineAt(kT0 + 3 * 3600 + 20, "Output: -2 x -2 x -2 x -2 x -2 x -2 x -2 x -2 x");
    log += lineAt(kT0 + 5 * 3600, "Output: -3 x -3 x -3 x -3 x -3 x -3 x -3 x -3 x");
    return log;
}

// What a segment's graph drew from the whole-file reader's store.
Points expectedPoints(const QMap<quint64, float> &series, quint64 start, quint64 end)
{
    Points out;
    // The start edge is the way in: a series without it, such as a channel the model lacks, gives
    // no points.
    auto it = series.constFind(start);
    if (it == series.constEnd())
        return out;
    // Begins after the start edge and stops before the end edge: mains of the hand-made log
    // between kT0 and kT0 + 120 gives just the reading at kT0 + 90. With start equal to end
    // nothing is left.
    for (++it; it != series.constEnd() && it.key() < end; ++it)
        out.append(qMakePair(double(it.key()), double(it.value())));
    return out;
}

const QMap<quint64, float> *seriesOfGraph(const GigLogSeries &s, int graph)
{
    // The order has to follow the plot's blocks of 16 graphs: graph 65 is 4 * 16 + 1, the clip
    // level of channel 2.
    const QMap<quint64, float> *channelSeries[] = {s.inputLevels, s.outputLevels, s.currentLevels,
                                                   s.limitLevels, s.clipLevels,   s.ampTemperatures};
    if (graph < 96)
        return &channelSeries[graph / 16][graph % 16];
    if (graph < 112)
        return &s.smpsTemperatures[graph - 96];
    return &s.mainsVoltage;
}

} // namespace

void TestGigLogViewer::initTestCase()
{
    windowrig::initEnvironment();
    QVERIFY(tempDir.isValid());
}

void TestGigLogViewer::init()
{
    // Without a parent the viewer belongs to the unique_ptr alone, which deletes the one before.
    inspector.reset(new logFileInspector(nullptr));
}

void TestGigLogViewer::plotsTheChosenSegment()
{
    logFileInspector &v = *inspector;
    const QString path = writeGigLog(tempDir.filePath(QStringLiteral("gig_20200301.log")), kHandMadeLog);
    GigLogProbe::open(v, path);

    auto *starts = GigLogProbe::widget<QComboBox>(v, "logStartPointComboBox");
    QCOMPARE(starts->count(), 2);
    QCOMPARE(starts->itemText(0), QStringLiteral("01/03/2020 10:00:00"));
    QCOMPARE(starts->itemText(1), QStringLiteral("01/03/2020 10:03:01"));
    QCOMPARE(starts->currentIndex(), 0);
    QCOMPARE(GigLogProbe::widget<QLabel>(v, "currentGigFileLabel")->text(), path);
    QCOMPARE(GigLogProbe::widget<QLabel>(v, "logEndsLabel")->text(), QStringLiteral("01/03/2020 10:02:00"));
    // Until the plot is clicked the label shows the segment's start and fixed readings of 0.0 dB
    // and 230 Volt.
    QCOMPARE(GigLogProbe::widget<QLabel>(v, "selectedDatelabel")->text(),
             QStringLiteral("marker: 01/03/2020 10:00:00  DSP: 0.0 dB   AMP: 230 Volt / \u00B0C"));

    // Segment 1: only what lies strictly between its edges t0 and t0+120.
    QCOMPARE(GigLogProbe::points(v, 16), at({{kT0 + 30, -9.5}}));   // output, channel 1
    // A text that is no number is drawn as 0, not left out.
    QCOMPARE(GigLogProbe::points(v, 18), at({{kT0 + 30, 0}}));      // output, channel 3 ("abc")
    // The input values of the first line sit on the start edge kT0 and so are not drawn.
    QCOMPARE(GigLogProbe::points(v, 0), Points());                  // the first line's input values
    QCOMPARE(GigLogProbe::points(v, 32), Points());                 // no current in segment 1
    QCOMPARE(GigLogProbe::points(v, 80), at({{kT0 + 30, 45}}));     // amplifier temperature, channel 1
    QCOMPARE(GigLogProbe::points(v, 82), at({{kT0 + 30, 0}}));      // "47.5" has no integer part
    QCOMPARE(GigLogProbe::points(v, 96), at({{kT0 + 90, 50}}));
    QCOMPARE(GigLogProbe::points(v, 97), at({{kT0 + 90, 51}}));
    QCOMPARE(GigLogProbe::points(v, 112), at({{kT0 + 90, 231.5}})); // mains
    QCustomPlot *plot = GigLogProbe::plot(v);
    // The axis reaches to the edges themselves, although no point is drawn there.
    QCOMPARE(rangeOf(plot->xAxis), qMakePair(double(kT0), double(kT0 + 120)));
    QCOMPARE(rangeOf(plot->xAxis2), rangeOf(plot->xAxis));

    // Segment 2: t0+181 to t0+240; the line at t0+190 came after the one at t0+200.
    GigLogProbe::choose(v, 1);
    QCOMPARE(GigLogProbe::segmentStart(v), kT0 + 181);
    QCOMPARE(GigLogProbe::segmentEnd(v), kT0 + 240);
    QCOMPARE(GigLogProbe::points(v, 16), at({{kT0 + 190, -3}}));
    QCOMPARE(GigLogProbe::points(v, 33), at({{kT0 + 200, 1.25}}));
    QCOMPARE(GigLogProbe::points(v, 35), at({{kT0 + 200, 2}}));
    // The only mains reading lies in segment 1 and must not linger after the change.
    QCOMPARE(GigLogProbe::points(v, 112), Points());
    QCOMPARE(rangeOf(plot->xAxis), qMakePair(double(kT0 + 181), double(kT0 + 240)));
    QCOMPARE(rangeOf(plot->xAxis2), rangeOf(plot->xAxis));
    QCOMPARE(GigLogProbe::widget<QLabel>(v, "logEndsLabel")->text(), QStringLiteral("01/03/2020 10:04:00"));
}

void TestGigLogViewer::buttonsChooseWhatIsShown()
{
    logFileInspector &v = *inspector;
    GigLogProbe::open(v, writeGigLog(tempDir.filePath(QStringLiteral("gig_buttons.log")), kHandMadeLog));
    QCustomPlot *plot = GigLogProbe::plot(v);
    auto visible = [plot](int graph) { return plot->graph(graph)->visible(); };

    // The model's four channels and two supplies get their buttons.
    auto *grid = v.findChild<QGridLayout *>(QStringLiteral("logControlUIgridLayout"));
    QVERIFY(grid);
    // Gives row, column and column span in the control grid. A button that is not in the layout
    // has index -1 and keeps the row -1, which is how unplaced ones are recognised below.
    auto placedAt = [grid](QWidget *w) {
        int row = -1, column = -1, rows = 0, columns = 0;
        const int index = grid->indexOf(w);
        if (index >= 0)
            grid->getItemPosition(index, &row, &column, &rows, &columns);
        return QList<int>{row, column, columns};
    };
    for (int i = 0; i < 4; ++i)
        QCOMPARE(placedAt(GigLogProbe::channelButton(v, i)), (QList<int>{5 + i, 0, 3}));
    for (int i = 0; i < 2; ++i)
        QCOMPARE(placedAt(GigLogProbe::smpsButton(v, i)), (QList<int>{5 + i, 8, 1}));
    QCOMPARE(placedAt(GigLogProbe::channelButton(v, 4)).at(0), -1);
    QCOMPARE(placedAt(GigLogProbe::smpsButton(v, 2)).at(0), -1);
    QCOMPARE(GigLogProbe::channelButton(v, 1)->text(), QStringLiteral("channel 2"));
    QCOMPARE(GigLogProbe::smpsButton(v, 1)->text(), QStringLiteral("smps 2 tmp"));
    for (int g : {0, 16, 65, 80, 96, 112})
        QVERIFY2(!visible(g), "a fresh plot shows nothing");

    // A channel button alone shows nothing: a level graph needs its channel and its series
    // switched on. With clip on as well, 4 * 16 + 1 = 65 appears and its neighbours stay hidden.
    QTest::mouseClick(GigLogProbe::channelButton(v, 1), Qt::LeftButton);
    QVERIFY(!visible(65));
    click(v, "clipPushButton");
    QVERIFY(visible(65));
    QVERIFY(!visible(64) && !visible(66) && !visible(17));

    // Another segment keeps what the buttons show.
    GigLogProbe::choose(v, 1);
    QVERIFY(visible(65));
    QTest::mouseClick(GigLogProbe::channelButton(v, 1), Qt::LeftButton);
    QVERIFY(!visible(65));

    // Supplies and mains each have one button and need no second switch.
    QTest::mouseClick(GigLogProbe::smpsButton(v, 1), Qt::LeftButton);
    QVERIFY(visible(97) && !visible(96));
    click(v, "mainsPushButton");
    QVERIFY(visible(112));
    click(v, "tempPushButton");
    // Channel 4 now shows both series that are on, temperature 80 + 3 and clip 64 + 3, but not
    // input 3, output 19 or supply 99.
    QTest::mouseClick(GigLogProbe::channelButton(v, 3), Qt::LeftButton);
    QVERIFY(visible(83) && visible(67)); // clip is still on
    QVERIFY(!visible(3) && !visible(19) && !visible(99));
}

void TestGigLogViewer::smallerModelAfterLargerFillsOnlyItsChannels()
{
    logFileInspector &v = *inspector;
    GigLogProbe::open(v, writeGigLog(tempDir.filePath(QStringLiteral("gigMarshane_show.log")), marshaneLog()));
    for (int i = 0; i < 8; ++i)
        QCOMPARE(GigLogProbe::points(v, 16 + i), at({{kT0 + 10, -1.0 - i}}));
    for (int i = 0; i < 4; ++i)
        QCOMPARE(GigLogProbe::points(v, 96 + i), at({{kT0 + 10, 61.0 + i}}));
    QCOMPARE(GigLogProbe::series(v).numSmps, 4);

    // The same lines under a name of the smaller model: outputs 5 to 8 in the file are ignored.
    GigLogProbe::open(v, writeGigLog(tempDir.filePath(QStringLiteral("gig_show.log")), marshaneLog()));
    QCOMPARE(GigLogProbe::series(v).numOutputs, 4);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(GigLogProbe::points(v, 16 + i), at({{kT0 + 10, -1.0 - i}}));
    // These graphs held points of the file before and would still show them if only the model's
    // own graphs were refilled.
    for (int i = 4; i < 8; ++i)
        QCOMPARE(GigLogProbe::points(v, 16 + i), Points());
    QCOMPARE(GigLogProbe::points(v, 96), at({{kT0 + 10, 61}}));
    QCOMPARE(GigLogProbe::points(v, 97), at({{kT0 + 10, 62}}));
    QCOMPARE(GigLogProbe::points(v, 98), Points());
    QCOMPARE(GigLogProbe::points(v, 99), Points());
}

void TestGigLogViewer::cancelAndFailuresKeepTheViewerSound()
{
    logFileInspector &v = *inspector;
    // Takes the message boxes in place of a user; its count runs on through the test, hence 2 at
    // the end.
    PromptRecorder prompts;
    const QString first = writeGigLog(tempDir.filePath(QStringLiteral("gig_first.log")), kHandMadeLog);
    GigLogProbe::open(v, first);
    auto *starts = GigLogProbe::widget<QComboBox>(v, "logStartPointComboBox");
    auto *fileLabel = GigLogProbe::widget<QLabel>(v, "currentGigFileLabel");

    // Cancelling the dialog changes nothing.
    GigLogProbe::open(v, QString());
    QCOMPARE(fileLabel->text(), first);
    QCOMPARE(GigLogProbe::points(v, 16), at({{kT0 + 30, -9.5}}));

    // A file that cannot be opened is reported; the old segments stay on offer,
    // the plot shows nothing of the old file.
    const QString missing = tempDir.filePath(QStringLiteral("gig_missing.log"));
    GigLogProbe::open(v, missing);
    QCOMPARE(prompts.count(), 1);
    QCOMPARE(prompts.requests().at(0).title, QStringLiteral("Unable to open gig log file"));
    QVERIFY(!prompts.requests().at(0).text.isEmpty());
    QCOMPARE(prompts.requests().at(0).buttons, QMessageBox::Ok);
    // The label names the file that was tried, though the segments on offer are still those of the
    // first.
    QCOMPARE(fileLabel->text(), missing);
    QCOMPARE(starts->count(), 2);
    // Covers the 128 data graphs, with those beyond the chosen model; 128 and 129 are the
    // cross-hair.
    for (int g = 0; g < 128; ++g)
        QVERIFY(GigLogProbe::plot(v)->graph(g)->data()->isEmpty());

    // A log without a line to take offers nothing and draws nothing (and says so).
    GigLogProbe::open(v, first);
    QCOMPARE(GigLogProbe::points(v, 16), at({{kT0 + 30, -9.5}}));
    GigLogProbe::open(v, writeGigLog(tempDir.filePath(QStringLiteral("gig_empty.log")), "\n\nshort\n"));
    // Unlike a file that cannot be opened, one that was read without result takes the old segments
    // off the list.
    QCOMPARE(starts->count(), 0);
    QCOMPARE(GigLogProbe::points(v, 16), Points());
    QVERIFY(GigLogProbe::widget<QLabel>(v, "logEndsLabel")->text().isEmpty());
    QCOMPARE(prompts.count(), 2);
    QCOMPARE(prompts.requests().at(1).title, QStringLiteral("No gig log entries"));
}

void TestGigLogViewer::fileWithoutEntriesSaysSo_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<qint64>("size"); // beyond the content: a hole of NUL bytes, no line end

    QTest::newRow("empty") << QByteArray() << qint64(0);
    QTest::newRow("blank, short and overlong lines")
        << ("\n\r\n01/03/2020 10:00:00 Output:\nnote\n" + QByteArray(100000, 'x') + '\n') << qint64(0);
    QTest::newRow("one line of 1 GiB") << QByteArray("not a log ") << (qint64(1) << 30);
}

void TestGigLogViewer::fileWithoutEntriesSaysSo()
{
    QFETCH(QByteArray, content);
    QFETCH(qint64, size);

    logFileInspector &v = *inspector;
    PromptRecorder prompts;
    // A good log comes first, so that its segments and points have to disappear.
    GigLogProbe::open(v, writeGigLog(tempDir.filePath(QStringLiteral("gig_first.log")), kHandMadeLog));
    QCOMPARE(prompts.count(), 0);

    // The long line is a sparse file: read bounded, it costs no memory and no disk.
    const QString path = writeGigLog(tempDir.filePath(QStringLiteral("gig_nothing.log")), content);
    if (size > 0) {
        QFile grow(path);
        QVERIFY(grow.open(QIODevice::ReadWrite) && grow.resize(size));
    }
    GigLogProbe::open(v, path);
    if (size > 0)
        QFile::remove(path);

    QCOMPARE(prompts.count(), 1);
    QCOMPARE(prompts.requests().at(0).title, QStringLiteral("No gig log entries"));
    // The message has the bare file name; the full path is in the label's tooltip.
    QCOMPARE(prompts.requests().at(0).text, QStringLiteral("The file gig_nothing.log holds no gig log entries."));
    QCOMPARE(prompts.requests().at(0).buttons, QMessageBox::Ok);
    QCOMPARE(GigLogProbe::widget<QComboBox>(v, "logStartPointComboBox")->count(), 0);
    for (int g = 0; g < 128; ++g)
        QVERIFY(GigLogProbe::plot(v)->graph(g)->data()->isEmpty());
    QCOMPARE(GigLogProbe::widget<QLabel>(v, "currentGigFileLabel")->toolTip(), path);
}

void TestGigLogViewer::longPathIsElidedInTheMiddle()
{
    logFileInspector &v = *inspector;
    v.resize(1200, 671);
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    const int width = v.width();

    // Two long folder names: far wider than the window.
    const QString folder = tempDir.filePath(QString(120, QLatin1Char('f')) + QLatin1Char('/') + QString(120, QLatin1Char('g')));
    QVERIFY(QDir().mkpath(folder));
    const QString path = writeGigLog(folder + QStringLiteral("/gig_long.log"), kHandMadeLog);
    GigLogProbe::open(v, path);
    QCOMPARE(GigLogProbe::widget<QComboBox>(v, "logStartPointComboBox")->count(), 2);

    auto *label = GigLogProbe::widget<QLabel>(v, "currentGigFileLabel");
    // The text fits the label, the label the window, and the window kept its width.
    auto checkElided = [&](const char *when) {
        // QVERIFY2 and QCOMPARE in a lambda return only from the lambda; the failure is recorded
        // but the test goes on.
        const QString text = label->text();
        QVERIFY2(text.contains(QChar(0x2026)), when);
        // The first three characters and the file name survive, so the cut is in the middle.
        QVERIFY2(text.startsWith(path.left(3)) && text.endsWith(QStringLiteral("/gig_long.log")), qPrintable(text));
        QVERIFY2(label->fontMetrics().horizontalAdvance(text) <= label->contentsRect().width(), when);
        QVERIFY2(label->geometry().right() < v.width(), when);
        QCOMPARE(label->toolTip(), path);
    };
    // Waits for the layout: a label that asked for the whole path's width would have stretched the
    // window.
    QTRY_COMPARE(v.width(), width);
    checkElided("in a window of 1200 pixels");
    const QString narrow = label->text();

    // Elided again to the room it gets: more of the path in a wider window,
    // all of it when it fits, and elided again when the window narrows.
    v.resize(1800, 671);
    QTRY_VERIFY(label->text().size() > narrow.size());
    checkElided("in a window of 1800 pixels");
    const int needed = label->fontMetrics().horizontalAdvance(path);
    v.resize(1200 + 3 * needed, 671); // the label spans a part of the columns
    QTRY_VERIFY(label->contentsRect().width() >= needed);
    QTRY_COMPARE(label->text(), path);
    v.resize(1200, 671);
    // The same width gives the same text again, so the elision starts from the whole path and not
    // from what was shown before.
    QTRY_COMPARE(label->text(), narrow);
}

void TestGigLogViewer::cancellingAReadLeavesTheViewerUsable()
{
    logFileInspector &v = *inspector;
    LimitsScope scope;
    std::atomic<bool> hold{true};
    // While the flag is true a read stays pending, which gives the test time to press cancel.
    giglog::limits().hold = &hold;
    const QString path = writeGigLog(tempDir.filePath(QStringLiteral("gig_cancel.log")), kHandMadeLog);
    auto *starts = GigLogProbe::widget<QComboBox>(v, "logStartPointComboBox");

    // Cancel while the file is read: no log on show, nothing drawn.
    GigLogProbe::open(v, path, false);
    // With false as third argument open() comes back while the read is still running.
    QVERIFY(!GigLogProbe::idle(v));
    // The progress window may appear later than the read begins, so its pointer is tested before
    // its visibility.
    QTRY_VERIFY(GigLogProbe::progress(v) && GigLogProbe::progress(v)->isVisible());
    QTest::mouseClick(GigLogProbe::progress(v)->findChild<QPushButton *>(), Qt::LeftButton);
    QTRY_VERIFY(GigLogProbe::idle(v));
    QCOMPARE(starts->count(), 0);
    // The path label is empty too, so the cancelled file is not taken for an open one.
    QVERIFY(GigLogProbe::widget<QLabel>(v, "currentGigFileLabel")->text().isEmpty());
    for (int g = 0; g < 128; ++g)
        QVERIFY(GigLogProbe::plot(v)->graph(g)->data()->isEmpty());

    // The viewer reads the next file as usual.
    hold = false;
    GigLogProbe::open(v, path);
    QCOMPARE(starts->count(), 2);
    QCOMPARE(GigLogProbe::points(v, 16), at({{kT0 + 30, -9.5}}));

    // Cancel while a segment is read: the plot stays empty until another is chosen.
    hold = true;
    // Set on the combo box itself, so that the test goes on while the segment is still being read.
    starts->setCurrentIndex(1);
    QTRY_VERIFY(GigLogProbe::progress(v) && GigLogProbe::progress(v)->isVisible());
    QTest::mouseClick(GigLogProbe::progress(v)->findChild<QPushButton *>(), Qt::LeftButton);
    QTRY_VERIFY(GigLogProbe::idle(v));
    // Points of the segment shown before were dropped when the other was chosen.
    QCOMPARE(GigLogProbe::points(v, 16), Points());
    hold = false;
    GigLogProbe::choose(v, 0);
    QCOMPARE(GigLogProbe::points(v, 16), at({{kT0 + 30, -9.5}}));
    QCOMPARE(GigLogProbe::segmentEnd(v), kT0 + 120);
}

void TestGigLogViewer::tooManySegmentsAreRefusedWithAMessage()
{
    logFileInspector &v = *inspector;
    LimitsScope scope;
    giglog::limits().maxSegments = 3;
    PromptRecorder prompts;
    // Every line starts a segment.
    QByteArray log;
    // 100 s between lines is more than the 60 s a segment bridges, so 50 lines make 50 segments of
    // one line.
    for (int i = 0; i < 50; ++i)
        log += lineAt(kT0 + 100 * i, "Output: " + QByteArray::number(-i) + " x -1 x -2 x -3 x");
    GigLogProbe::open(v, writeGigLog(tempDir.filePath(QStringLiteral("gig_many.log")), log));

    QCOMPARE(prompts.count(), 1);
    QCOMPARE(prompts.requests().at(0).title, QStringLiteral("Gig log too large"));
    QCOMPARE(prompts.requests().at(0).text,
             QStringLiteral("This gig log has more than 3 log segments. Only the first 3 are offered."));
    auto *starts = GigLogProbe::widget<QComboBox>(v, "logStartPointComboBox");
    QCOMPARE(starts->count(), 3);
    // The first three are kept, and with one line each they end where they start.
    QCOMPARE(GigLogProbe::series(v).segmentEnds, (QList<quint64>{kT0, kT0 + 100, kT0 + 200}));
    QCOMPARE(starts->itemText(2), giglog::timeText(kT0 + 200));
    GigLogProbe::choose(v, 2);
    QCOMPARE(GigLogProbe::segmentStart(v), kT0 + 200);

    // Within the limit there is no message.
    giglog::limits().maxSegments = 50;
    GigLogProbe::open(v, writeGigLog(tempDir.filePath(QStringLiteral("gig_many.log")), log));
    // Still the one message from before: exactly 50 segments at a limit of 50 are allowed.
    QCOMPARE(prompts.count(), 1);
    QCOMPARE(starts->count(), 50);
}

void TestGigLogViewer::segmentsDrawWhatTheWholeFileReaderStored()
{
    logFileInspector &v = *inspector;
    const QByteArray log = mixedLog();
    const QString path = writeGigLog(tempDir.filePath(QStringLiteral("gigMarshane_mixed.log")), log);
    // The reference: GigLogSeries holds the whole log at once, while the viewer reads a segment
    // when it is chosen.
    GigLogSeries whole;
    whole.prepareFor(path);
    QByteArray bytes = log;
    QBuffer in(&bytes);
    QVERIFY(in.open(QIODevice::ReadOnly));
    const QStringList startPoints = whole.readLog(in);
    QCOMPARE(startPoints.size(), 4);

    GigLogProbe::open(v, path);
    auto *starts = GigLogProbe::widget<QComboBox>(v, "logStartPointComboBox");
    QCOMPARE(starts->count(), startPoints.size());
    QCOMPARE(GigLogProbe::series(v).segmentEnds, whole.segmentEnds);
    int drawn = 0;
    for (int i = 0; i < startPoints.size(); ++i) {
        GigLogProbe::choose(v, i);
        QCOMPARE(starts->itemText(i), startPoints.at(i));
        // readLog() gives the starts as texts, so the number is taken from the viewer, whose text
        // for the same segment was compared just above.
        const quint64 start = GigLogProbe::segmentStart(v);
        const quint64 end = whole.segmentEnds.at(i);
        for (int g = 0; g <= 112; ++g) {
            // The larger model has 8 channels and 4 supplies: 72, the clip level of a ninth
            // channel, and 100, a fifth supply, are skipped.
            if ((g % 16 >= 8 && g < 96) || (g >= 100 && g < 112))
                continue; // beyond the model
            const Points expected = expectedPoints(*seriesOfGraph(whole, g), start, end);
            QCOMPARE(GigLogProbe::points(v, g), expected);
            drawn += expected.size();
        }
    }
    // Guards against an empty pass: if neither side had points, the comparisons above would all
    // succeed.
    QVERIFY(drawn > 1000);
}

void TestGigLogViewer::longSegmentIsDrawnFromItsEnvelope()
{
    logFileInspector &v = *inspector;
    LimitsScope scope;
    // Ten points allow five slices of a lowest and a highest value each; 199 / 5 rounds up to 40
    // s.
    giglog::limits().maxSamples = 10;
    // One segment of 200 s: 199 inner seconds go into 5 slices of 40 s.
    QByteArray log;
    // The saw-tooth from 0 to -9 has two peaks of one second, 9 and -99, which are easily lost if
    // a slice is thinned by position instead of by value.
    for (int i = 0; i <= 200; ++i)
        log += lineAt(kT0 + i, "Output: " + QByteArray::number(i == 77 ? 9 : i == 150 ? -99 : -(i % 10)) + " x 0 x 0 x 0 x");
    GigLogProbe::open(v, writeGigLog(tempDir.filePath(QStringLiteral("gig_long.log")), log));

    const Points drawn = GigLogProbe::points(v, 16);
    QVERIFY(drawn.size() <= 10);
    QVERIFY(drawn.contains(qMakePair(double(kT0 + 77), 9.0)));
    QVERIFY(drawn.contains(qMakePair(double(kT0 + 150), -99.0)));
    for (const auto &p : drawn) {
        QVERIFY(p.first > kT0 && p.first < kT0 + 200);
        const int i = int(p.first - kT0);
        // This also fails on averages or moved times: what is drawn has to be a line of the log at
        // its own second.
        QCOMPARE(p.second, double(i == 77 ? 9 : i == 150 ? -99 : -(i % 10))); // a real sample
    }
    QCOMPARE(GigLogProbe::points(v, 17).size(), 5); // a flat series: one point per slice
}

void TestGigLogViewer::axisSteps_data()
{
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<bool>("left");
    QTest::addColumn<double>("lower");
    QTest::addColumn<double>("upper");
    QTest::addColumn<double>("newLower");
    QTest::addColumn<double>("newUpper");

    // A step is 3 on the left axis and 10 on the right. Shifting moves both ends the same way by
    // it, zooming moves them in opposite directions.
    QTest::newRow("left up") << QByteArray("yAxis1ScaleIncrease") << true << -128. << 3. << -125. << 6.;
    QTest::newRow("left down") << QByteArray("yAxis1ScaleDecrease") << true << -128. << 3. << -131. << 0.;
    QTest::newRow("right up") << QByteArray("yAxis2ScaleIncrease") << false << 90. << 270. << 100. << 280.;
    QTest::newRow("right down") << QByteArray("yAxis2ScaleDecrease") << false << 90. << 270. << 80. << 260.;
    QTest::newRow("left + narrows") << QByteArray("yAxis1ZoomIncrease") << true << -3. << 4. << 0. << 1.;
    // Narrowing -2 to 3 would give 1 to 0, an upside-down range, so nothing changes.
    QTest::newRow("left + stops short") << QByteArray("yAxis1ZoomIncrease") << true << -2. << 3. << -2. << 3.;
    QTest::newRow("left - widens") << QByteArray("yAxis1ZoomDecrease") << true << -128. << 3. << -131. << 6.;
    QTest::newRow("right + narrows") << QByteArray("yAxis2ZoomIncrease") << false << 90. << 270. << 100. << 260.;
    // 0 to 20 would shrink to 10 to 10; a range without width is refused as well.
    QTest::newRow("right + stops short") << QByteArray("yAxis2ZoomIncrease") << false << 0. << 20. << 0. << 20.;
    QTest::newRow("right - widens") << QByteArray("yAxis2ZoomDecrease") << false << 90. << 270. << 80. << 280.;
}

void TestGigLogViewer::axisSteps()
{
    QFETCH(QByteArray, button);
    QFETCH(bool, left);
    QFETCH(double, lower);
    QFETCH(double, upper);
    QFETCH(double, newLower);
    QFETCH(double, newUpper);

    QCustomPlot *plot = GigLogProbe::plot(*inspector);
    QCPAxis *axis = left ? plot->yAxis : plot->yAxis2;
    QCPAxis *other = left ? plot->yAxis2 : plot->yAxis;
    const auto otherRange = rangeOf(other);
    axis->setRange(lower, upper);
    click(*inspector, button.constData());
    QCOMPARE(rangeOf(axis), qMakePair(newLower, newUpper));
    QCOMPARE(rangeOf(other), otherRange);
}

void TestGigLogViewer::stepRepeatsWhileHeld()
{
    auto *up = GigLogProbe::widget<QPushButton>(*inspector, "yAxis1ScaleIncrease");
    QCPAxis *axis = GigLogProbe::plot(*inspector)->yAxis;
    QTest::mousePress(up, Qt::LeftButton);
    // The release comes later, so two steps of 3 from -128 can only come from the button's repeat.
    QTRY_VERIFY(axis->range().lower >= -128 + 2 * 3);
    QTest::mouseRelease(up, Qt::LeftButton);
}

void TestGigLogViewer::mouseMovesOnlyTheCheckedAxesAndResetRestores()
{
    logFileInspector &v = *inspector;
    GigLogProbe::open(v, writeGigLog(tempDir.filePath(QStringLiteral("gig_zoom.log")), kHandMadeLog));
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    QCustomPlot *plot = GigLogProbe::plot(v);
    const QList<QCPAxis *> axes{plot->xAxis, plot->xAxis2, plot->yAxis, plot->yAxis2};
    auto ranges = [&axes] {
        QList<QPair<double, double>> out;
        for (QCPAxis *a : axes)
            out << rangeOf(a);
        return out;
    };
    const auto initial = ranges();
    // Sends a wheel turn of two notches, 120 each, to the middle of the plot area.
    auto wheel = [plot] {
        const QPointF centre = plot->axisRect()->rect().center();
        QWheelEvent event(centre, plot->mapToGlobal(centre.toPoint()), QPoint(), QPoint(0, 240), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(plot, &event);
    };

    wheel();
    QCOMPARE(ranges(), initial);

    click(v, "yZoomCheckBox");
    wheel();
    const auto zoomed = ranges();
    // The first two entries are the x axes, which stay while both y axes follow the one box.
    QCOMPARE(zoomed.mid(0, 2), initial.mid(0, 2));
    QVERIFY(zoomed.at(2) != initial.at(2) && zoomed.at(3) != initial.at(3));

    click(v, "xZoomCheckBox");
    wheel();
    QVERIFY(ranges().at(0) != initial.at(0) && ranges().at(1) != initial.at(1));

    click(v, "yZoomCheckBox");
    click(v, "xZoomCheckBox");
    // These are the zoomed ranges, not the initial ones: unchecking stops the wheel but restores
    // nothing.
    const auto frozen = ranges();
    wheel();
    QCOMPARE(ranges(), frozen);

    click(v, "yAxisResetButton");
    // Reset works with both boxes unchecked; x returns to the chosen segment, y to the fixed first
    // ranges.
    QCOMPARE(ranges(), (QList<QPair<double, double>>{{double(kT0), double(kT0 + 120)},
                                                     {double(kT0), double(kT0 + 120)},
                                                     {-128., 3.},
                                                     {90., 270.}}));
}

void TestGigLogViewer::markerReadsOutAndDrawsCrossHair()
{
    logFileInspector &v = *inspector;
    auto *show = GigLogProbe::widget<QCheckBox>(v, "showMarkersCb");
    auto *label = GigLogProbe::widget<QLabel>(v, "selectedDatelabel");
    auto lines = [&v] { return qMakePair(GigLogProbe::points(v, 128), GigLogProbe::points(v, 129)); };
    // 2 to the power of 64 is far outside the axis ranges in use here, so the lines cross the
    // whole view without having to follow a zoom.
    const double far = std::ldexp(1.0, 64);

    // Before any click the cross-hair sits at time 0 and 0 dB.
    QTest::mouseClick(show, Qt::LeftButton);
    QCOMPARE(lines(), qMakePair(Points{{0, -far}, {0, far}}, Points{{-far, 0}, {far, 0}}));
    QTest::mouseClick(show, Qt::LeftButton);
    QCOMPARE(lines(), qMakePair(Points(), Points()));

    GigLogProbe::open(v, writeGigLog(tempDir.filePath(QStringLiteral("gig_marker.log")), kHandMadeLog));
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    QCustomPlot *plot = GigLogProbe::plot(v);
    const QPoint pixel = plot->axisRect()->rect().center();
    QTest::mouseClick(plot, Qt::LeftButton, Qt::NoModifier, pixel);

    // A click without the cross-hair only reads out.
    QCOMPARE(lines(), qMakePair(Points(), Points()));
    // The marker keeps whole seconds, the fraction cut off by the conversion.
    const quint64 time = quint64(plot->xAxis->pixelToCoord(pixel.x()));
    QCOMPARE(GigLogProbe::markerTime(v), double(time));
    // The value passes through float, and the rounding is larger than QCOMPARE tolerates between
    // doubles, so the expectation is rounded the same way.
    QCOMPARE(GigLogProbe::markerValue(v), double(float(plot->yAxis->pixelToCoord(pixel.y()))));
    const QRegularExpression readOut(QStringLiteral(
        "^marker: (\\S+ \\S+)  DSP: (\\S+) dB   AMP: (\\S+) Volt / \u00B0C$"));
    const QRegularExpressionMatch m = readOut.match(label->text());
    QVERIFY2(m.hasMatch(), qPrintable(label->text()));
    QCOMPARE(m.captured(1), giglog::timeText(time));
    const QLocale locale;
    QCOMPARE(m.captured(2), locale.toString(GigLogProbe::markerValue(v), 'f', 1));
    const double amp = locale.toDouble(m.captured(3));
    QVERIFY(amp > 90 && amp < 270);
    QCOMPARE(m.captured(3), locale.toString(amp, 'f', 1));

    QTest::mouseClick(show, Qt::LeftButton);
    // The click came before the box was checked: its position was kept and is drawn now.
    const double t = GigLogProbe::markerTime(v), dB = GigLogProbe::markerValue(v);
    QCOMPARE(lines(), qMakePair(Points{{t, -far}, {t, far}}, Points{{-far, dB}, {far, dB}}));
    // Another segment keeps the cross-hair (the plot draws it) and rewrites the label.
    GigLogProbe::choose(v, 1);
    QCOMPARE(lines().first.size(), 2);
    plot->replot(QCustomPlot::rpImmediateRefresh);
    // The new segment starts at kT0 + 181, which the label takes over with the fixed readings,
    // though the cross-hair stays on.
    const QString segmentReadOut = QStringLiteral("marker: 01/03/2020 10:03:01  DSP: 0.0 dB   AMP: 230 Volt / \u00B0C");
    QCOMPARE(label->text(), segmentReadOut);

    QTest::mouseClick(show, Qt::LeftButton);
    QCOMPARE(lines(), qMakePair(Points(), Points()));
    QCOMPARE(label->text(), segmentReadOut);
}

void TestGigLogViewer::colourSchemes()
{
    logFileInspector &v = *inspector;
    QCustomPlot *plot = GigLogProbe::plot(v);
    // Samples background, axis, ticks, both grids and the cross-hair; the grid colours are
    // translucent, so their alpha has to match too.
    auto scheme = [plot] {
        return QList<QColor>{plot->axisRect()->backgroundBrush().color(), plot->xAxis->basePen().color(),
                             plot->yAxis2->tickPen().color(),           plot->yAxis->grid()->pen().color(),
                             plot->xAxis->grid()->subGridPen().color(), plot->graph(128)->pen().color()};
    };
    const QList<QColor> dark{Qt::black, QColor(170, 217, 223), QColor(170, 217, 223), QColor(170, 217, 223, 120),
                             QColor(138, 167, 183, 80), QColor(170, 217, 223)};
    const QList<QColor> light{QColor(250, 250, 250), QColor(85, 38, 32), QColor(85, 38, 32),
                              QColor(85, 38, 32, 100), QColor(42, 19, 17, 60), Qt::black};
    QCOMPARE(scheme(), dark);
    click(v, "invertBackgroundCheckBox");
    QCOMPARE(scheme(), light);
    // A second click must restore the sampled colours, so neither scheme leaves a remnant in the
    // other.
    click(v, "invertBackgroundCheckBox");
    QCOMPARE(scheme(), dark);
}

void TestGigLogViewer::mainWindowOpensANewViewerEachTime()
{
    REQUIRE_PRIVATE_NETNS();
    windowrig::WindowPtr<windowrig::DeferredDeletes::Leave> w(new MainWindow);
    auto *button = windowrig::byName<QPushButton>(w.get(), "gigInspectButton");
    QCOMPARE(button->text(), QStringLiteral("view gig log"));

    // click() returns while the viewer is open; a viewer run with exec() would stop the test here.
    button->click();
    button->click();
    const QList<logFileInspector *> viewers = w->findChildren<logFileInspector *>();
    QCOMPARE(viewers.size(), 2);
    for (logFileInspector *viewer : viewers) {
        QVERIFY(viewer->isVisible());
        QVERIFY(!viewer->isModal());
        QCOMPARE(viewer->windowTitle(), QStringLiteral("Log file viewer"));
    }

    // QPointer turns null when the object is deleted, so this shows that a closed viewer is
    // deleted, if need be after a turn of the event loop, and not merely hidden.
    QPointer<logFileInspector> closed = viewers.at(0);
    closed->reject();
    QTRY_VERIFY(closed.isNull());
    QCOMPARE(w->findChildren<logFileInspector *>().size(), 1);
}

namespace {

// Qt shows tooltips in a private top-level class, QTipLabel, so the search goes by class name.
QWidget *shownToolTip()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->inherits("QTipLabel") && w->isVisible())
            return w;
    }
    return nullptr;
}

// Relative luminance as WCAG defines it: channels are made linear first, then weighted, giving 0
// for black and 1 for white.
double luminance(const QColor &c)
{
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The ratio runs from 1 for equal colours to 21: white on black gives (1 + 0.05) / (0 + 0.05). The
// order of the arguments does not matter.
double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

// The colours a widget's tooltip is drawn in, read from its picture: the
// background is the commonest colour inside the border, the text the one
// farthest from it.
struct TipColours
{
    // Stays invalid when no tooltip appeared or the last did not go away, which the caller tests.
    QColor background;
    QColor text;
};

TipColours toolTipColours(QWidget *widget)
{
    const QPoint at = widget->rect().center();
    // Sends the event that hovering would lead to, so no mouse move or delay is needed.
    QHelpEvent help(QEvent::ToolTip, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &help);
    QWidget *tip = nullptr;
    if (!QTest::qWaitFor([&tip] { return (tip = shownToolTip()) != nullptr; }))
        return {};
    const QImage picture = tip->grab().toImage();
    QToolTip::hideText();
    if (!QTest::qWaitFor([] { return !shownToolTip(); }))
        return {}; // the next tip would reuse this one

    QHash<QRgb, int> counts;
    // The three outer pixels on each side are left out so that the border is not counted.
    for (int y = 3; y < picture.height() - 3; ++y) {
        for (int x = 3; x < picture.width() - 3; ++x)
            ++counts[picture.pixel(x, y)];
    }
    TipColours colours;
    int most = 0;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
        if (it.value() > most)
            most = it.value(), colours.background = QColor(it.key());
    }
    // Smoothed letter edges mix text and background and have less contrast than the full text
    // colour, so the maximum picks the latter. In a picture of one colour text equals background,
    // a contrast of 1, which the 4.5 asked for by the test rejects.
    double farthest = 0;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
        const double c = contrast(QColor(it.key()), colours.background);
        if (c > farthest)
            farthest = c, colours.text = QColor(it.key());
    }
    return colours;
}

} // namespace

// The viewer's whole-path tooltip is drawn as the main window's tooltips
// are: its label's light text colour must not reach the tooltip.
void TestGigLogViewer::pathToolTipLooksLikeTheMainWindows()
{
    REQUIRE_PRIVATE_NETNS();
    windowrig::WindowPtr<windowrig::DeferredDeletes::Leave> w(new MainWindow);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QWidget *withTip = nullptr;
    // A visible widget with a tooltip will do as the reference; the last one found is used.
    for (QWidget *child : w->findChildren<QWidget *>()) {
        if (!child->toolTip().isEmpty() && child->isVisible())
            withTip = child;
    }
    QVERIFY(withTip);
    const TipColours main = toolTipColours(withTip);
    QVERIFY(main.background.isValid());
    // 4.5 is the WCAG minimum contrast for normal text; reaching it also shows that a real text
    // colour was found.
    QVERIFY2(contrast(main.text, main.background) >= 4.5, qPrintable(main.text.name() + " on " + main.background.name()));

    windowrig::byName<QPushButton>(w.get(), "gigInspectButton")->click();
    const QList<logFileInspector *> viewers = w->findChildren<logFileInspector *>();
    QCOMPARE(viewers.size(), 1);
    logFileInspector &v = *viewers.first();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    const QString path = writeGigLog(tempDir.filePath(QStringLiteral("gig_tip.log")), kHandMadeLog);
    GigLogProbe::open(v, path);
    auto *label = GigLogProbe::widget<QLabel>(v, "currentGigFileLabel");
    QCOMPARE(label->toolTip(), path);

    const TipColours viewer = toolTipColours(label);
    QVERIFY(viewer.background.isValid());
    QVERIFY2(contrast(viewer.text, viewer.background) >= 4.5,
             qPrintable(viewer.text.name() + " on " + viewer.background.name()));
    // A readable tip in other colours would pass the check above, so the background is compared as
    // well.
    QCOMPARE(viewer.background, main.background);
    // The label itself keeps its light text.
    QCOMPARE(label->palette().color(QPalette::WindowText), QColor(188, 217, 233));
}

QTEST_MAIN(TestGigLogViewer)
#include "tst_giglogviewer.moc"
