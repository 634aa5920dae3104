// The FIR page: coefficient files with their messages, the response and
// impulse plots, and the plot dialog's axes; the small FIR curve.

#include "channel/fircontroller.h"
#include "channel/firdisplay.h"
#include "channel/plotterdialog.h"
#include "support/filedialoganswer.h"
#include "support/promptrecorder.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QPushButton>

#include <qcustomplot.h>

#include <cmath>

namespace {

// Kept in one place because the rows compare the whole prompt text, so each refused format must
// show exactly this string.
const QString kFormat = QStringLiteral("Wrong file format! (accepts IEEE 754 32bit floating point)");

// Builds one number per line, so the count of lines is the count of taps: numbers(3) gives 0,
// 0.001 and 0.002, each followed by a line feed.
QByteArray numbers(int count)
{
    QByteArray text;
    for (int i = 0; i < count; ++i)
        text += QByteArray::number(double(i) / 1000.0) + '\n';
    return text;
}

// The FIR page with its layout installed as the strip does, and the file
// dialog answered with `path`.
struct PageRig
{
    // The order of the members matters: the page is constructed with the frame as its parent, so
    // the frame must exist first. Destruction runs in reverse, so the page leaves its parent
    // before the frame would delete its children.
    QFrame frame;
    firController page;
    FileDialogAnswer dialog;
    PageRig()
        : page(&frame)
    {
        // Installing the layout makes the page's buttons children of the frame, which is why
        // load() can find them there.
        frame.setLayout(page.getLayout());
    }
    // Presses the real button, so a test goes through the same path as the operator. The click is
    // handled before load() returns, and callers check the outcome straight away. An empty path
    // plays the part of a cancelled dialog.
    void load(const QString &path)
    {
        dialog.path = path;
        for (QPushButton *b : frame.findChildren<QPushButton *>()) {
            if (b->text() == QLatin1String("load FIR filter"))
                b->click();
        }
    }
    // Graph 0 holds the level and graph 1 the phase.
    QCPGraph *graph(int i) const { return page.responsePlot()->plot()->graph(i); }
};

// Copies the plotted points out, so a list stays valid when a later filter replaces the graph's
// data. The container is sorted by key, so index 0 is the lowest frequency.
QList<QPointF> points(const QCPGraph *g)
{
    QList<QPointF> out;
    for (auto it = g->data()->constBegin(); it != g->data()->constEnd(); ++it)
        out << QPointF(it->key, it->value);
    return out;
}

} // namespace

// The temporary folder is the only state the test functions share; pages, dialogs and prompts are
// made anew in each.
class TestFirController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void coefficientFiles_data();
    void coefficientFiles();
    void fileThatCannotBeOpened();
    void cancelChangesNothing();
    void responseOfTaps();
    void zeroBinsStayOut();
    void impulseWindow();
    void plotAxes();
    void smallCurve();
    void pageDeletedBeforeEditor();

private:
    QTemporaryDir tempDir;
};

void TestFirController::initTestCase()
{
    // A failure here makes Qt Test skip the other functions, so they may rely on the folder.
    QVERIFY(tempDir.isValid());
}

void TestFirController::coefficientFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QList<float>>("taps");
    // An empty message marks a row whose file must load without a prompt.
    const QString none;
    // Exactly at the limit and even, so it loads. The empty taps column here means "not compared",
    // see coefficientFiles().
    QTest::newRow("664 taps") << numbers(664) << none << QList<float>();
    QTest::newRow("665 taps") << numbers(665) << QStringLiteral("Max 664 taps can be loaded, taps:665") << QList<float>();
    // 667 is both too many and odd; the expected text shows that the limit is tested before
    // evenness.
    QTest::newRow("667 taps, limit first") << numbers(667) << QStringLiteral("Max 664 taps can be loaded, taps:667")
                                           << QList<float>();
    QTest::newRow("663 taps") << numbers(663) << QStringLiteral("Only even numbered coeff sets can be loaded")
                              << QList<float>();
    QTest::newRow("comma") << QByteArray("1\n0,5\n") << kFormat << QList<float>();
    // If the line of blanks were skipped, three numbers would remain and the complaint would be
    // about an odd count. The format message shows that blanks count as a bad line, unlike an
    // empty line.
    QTest::newRow("blanks only") << QByteArray("1\n   \n2\n3\n") << kFormat << QList<float>();
    QTest::newRow("two numbers") << QByteArray("1 2\n3\n") << kFormat << QList<float>();
    QTest::newRow("nan") << QByteArray("1\nnan\n") << kFormat << QList<float>();
    QTest::newRow("inf") << QByteArray("inf\n1\n") << kFormat << QList<float>();
    QTest::newRow("-inf") << QByteArray("-inf\n1\n") << kFormat << QList<float>();
    // 1e39 is a valid double but above the largest float, about 3.4e38, so parsing as double alone
    // would not refuse it.
    QTest::newRow("beyond float") << QByteArray("1e39\n1\n") << kFormat << QList<float>();
    QTest::newRow("hex") << QByteArray("0x10\n1\n") << kFormat << QList<float>();
    // Empty lines are skipped, blanks around a number and a leading plus are accepted, and the
    // last line needs no line end: four taps come out.
    QTest::newRow("crlf, blank lines, no final line end")
        << QByteArray("1e-3\r\n\r\n -0.25 \r\n\n+2\r\n0.5") << none << QList<float>({1e-3f, -0.25f, 2.0f, 0.5f});
    QTest::newRow("empty file") << QByteArray() << none << QList<float>();
    QTest::newRow("line breaks only") << QByteArray("\n\r\n\n") << none << QList<float>();
    // Nine significant digits are enough to identify a float, and the second value is the lowest
    // finite one, just inside the range that 1e39 leaves.
    QTest::newRow("exact floats") << QByteArray("0.123456791\n-3.40282347e+38\n")
                                  << none << QList<float>({0.123456791f, -3.40282347e+38f});
}

void TestFirController::coefficientFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    QFETCH(QList<float>, taps);
    const QString path = tempDir.filePath(QStringLiteral("lp.txt"));
    QFile file(path);
    // Each row writes the same path again, so the previous content has to go.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    // Closing flushes the content to disk before the page opens the file itself.
    file.close();

    PageRig rig;
    // Starts from a loaded filter, so that the refused rows can show that it is cleared and not
    // merely absent.
    rig.page.setCoeffs({1.0f, 0.0f}, QStringLiteral("old"));
    PromptRecorder prompts;
    QSignalSpy loaded(&rig.page, &firController::coeffsLoaded);
    rig.load(path);
    // The folder is remembered whether the content is accepted or refused.
    QCOMPARE(rig.page.lastFolder(), tempDir.path());
    if (message.isEmpty()) {
        QCOMPARE(prompts.count(), 0);
        QCOMPARE(loaded.size(), 1);
        const auto got = loaded.first().at(0).value<QList<float>>();
        // Empty taps are compared only when the file is empty too; the 664-tap row leaves them
        // empty to avoid listing all its values.
        if (!taps.isEmpty() || content.isEmpty())
            QCOMPARE(got, taps);
        QCOMPARE(got, rig.page.getCoeffs());
        QCOMPARE(loaded.first().at(1).toString(), QStringLiteral("lp.txt"));
        QCOMPARE(rig.page.name(), QStringLiteral("lp.txt"));
    } else {
        QCOMPARE(prompts.texts(), QStringList(message));
        QCOMPARE(prompts.requests().first().title, QStringLiteral("FIR loader"));
        QCOMPARE(loaded.size(), 0);
        // A file that was read but refused leaves no filter behind: taps, name and curve all go.
        QVERIFY(rig.page.getCoeffs().isEmpty());
        QVERIFY(rig.page.name().isEmpty());
        QVERIFY(rig.graph(0)->data()->isEmpty());
    }
}

void TestFirController::fileThatCannotBeOpened()
{
    PageRig rig;
    rig.page.setCoeffs({0.5f, 0.5f}, QStringLiteral("kept"));
    PromptRecorder prompts;
    // The subfolder is never created, so opening fails. Here the earlier filter stays, in contrast
    // to a file with bad content.
    rig.load(tempDir.filePath(QStringLiteral("missing/none.txt")));
    QCOMPARE(prompts.count(), 1);
    QCOMPARE(prompts.requests().first().title, QStringLiteral("FIR loader: Unable to open file"));
    QVERIFY(!prompts.requests().first().text.isEmpty());
    QCOMPARE(rig.page.name(), QStringLiteral("kept"));
    QCOMPARE(rig.page.getCoeffs().size(), 2);
}

void TestFirController::cancelChangesNothing()
{
    PageRig rig;
    const QString before = rig.page.lastFolder();
    QSignalSpy loaded(&rig.page, &firController::coeffsLoaded);
    rig.load(QString());
    // Proves that the dialog was really asked, otherwise the unchanged state below would mean
    // nothing.
    QCOMPARE(rig.dialog.requests.size(), 1);
    QCOMPARE(rig.dialog.requests.at(0).caption, QStringLiteral("Open FIR coefficients file"));
    QCOMPARE(rig.dialog.requests.at(0).directory, before);
    QCOMPARE(rig.dialog.requests.at(0).filter, QStringLiteral("(*.txt);;(*.dat);;(*.bin);;All Files (*)"));
    QCOMPARE(rig.page.lastFolder(), before);
    QVERIFY(loaded.isEmpty());
}

void TestFirController::responseOfTaps()
{
    PageRig rig;
    // Four taps at 96000 Hz give two bins, 24000 Hz apart. At 0 Hz the sum is 1, so 0 dB; at 24000
    // Hz it is 0.5 - 0.5j, with magnitude 0.7071, so -3.0103 dB and -45 degrees.
    rig.page.setCoeffs({0.5f, 0.5f, 0.0f, 0.0f}, QStringLiteral("half"));
    const QList<QPointF> mag = points(rig.graph(0));
    const QList<QPointF> phase = points(rig.graph(1));
    QCOMPARE(mag.size(), 2);
    QCOMPARE(mag.at(0).x(), 0.0);
    QVERIFY(std::fabs(mag.at(0).y()) < 1e-5);
    QCOMPARE(mag.at(1).x(), 24000.0);
    QVERIFY(std::fabs(mag.at(1).y() + 3.0103) < 1e-3);
    QVERIFY(std::fabs(phase.at(1).y() + 45.0) < 1e-3);
    // The level axis keeps 0 dB with 10 dB of margin.
    const QCPRange y = rig.page.responsePlot()->plot()->yAxis->range();
    // The lowest level -3.0103 less 10, and the highest 0 plus 10.
    QVERIFY(std::fabs(y.lower + 13.0103) < 1e-3 && std::fabs(y.upper - 10.0) < 1e-6);

    // 664 taps give 332 bins at multiples of 96000/664 Hz.
    QList<float> many;
    for (int i = 0; i < 664; ++i)
        many << (i == 0 ? 1.0f : 0.0f);
    rig.page.setCoeffs(many, QStringLiteral("impulse"));
    QCOMPARE(rig.graph(0)->data()->size(), 332);
    // The last bin is number 331, at about 47855 Hz; half the sample rate itself is not plotted.
    QVERIFY(std::fabs((rig.graph(0)->data()->constEnd() - 1)->key - 331 * 96000.0 / 664) < 0.01);

    // An empty set: the name, no curves and the axis of -10 to 10.
    rig.page.setCoeffs({}, QStringLiteral("impulse_empty"));
    QCOMPARE(rig.page.name(), QStringLiteral("impulse_empty"));
    QVERIFY(rig.graph(0)->data()->isEmpty());
    QCOMPARE(rig.page.responsePlot()->plot()->yAxis->range(), QCPRange(-10, 10));
}

void TestFirController::zeroBinsStayOut()
{
    // [1, -1] has nothing at 0 Hz: no -inf point, and a range that follows
    // the other bins.
    PageRig rig;
    rig.page.setCoeffs({1.0f, -1.0f, 1.0f, -1.0f}, QStringLiteral("zero"));
    for (const QPointF &p : points(rig.graph(0)) + points(rig.graph(1)))
        QVERIFY(std::isfinite(p.y()));
    // Of the two bins, the one at 0 Hz sums to exactly 0 and must be left out. The other cancels
    // as well, 1 + j - 1 - j, but rounding may leave a remainder, hence "fewer than two" and not a
    // fixed count.
    QVERIFY(points(rig.graph(0)).size() < 2);
    const QCPRange y = rig.page.responsePlot()->plot()->yAxis->range();
    QVERIFY(std::isfinite(y.lower) && std::isfinite(y.upper));
}

void TestFirController::impulseWindow()
{
    PageRig rig;
    PromptRecorder prompts;
    QPushButton *show = nullptr;
    for (QPushButton *b : rig.frame.findChildren<QPushButton *>()) {
        if (b->text() == QLatin1String("show impuls"))
            show = b;
    }
    QVERIFY(show);
    show->click();
    // Without taps the button only prompts and the window stays hidden.
    QCOMPARE(prompts.texts(), QStringList(QStringLiteral("No coefficients loaded!")));
    QCOMPARE(prompts.requests().first().title, QStringLiteral("Varnolith"));
    QVERIFY(!rig.page.impulseWindow()->isVisible());

    rig.page.setCoeffs({0.5f, -1.0f, 0.25f, 0.0f}, QStringLiteral("x"));
    show->click();
    QCPAxis *x = rig.page.impulseWindow()->plot()->xAxis;
    QCPAxis *y = rig.page.impulseWindow()->plot()->yAxis;
    QVERIFY(rig.page.impulseWindow()->isVisible());
    QCOMPARE(x->range(), QCPRange(0, 4));
    QCOMPARE(x->label(), QStringLiteral("taps"));
    // Each end is stretched by a tenth of its own value: -1 becomes -1.1 and 0.5 becomes 0.55.
    QVERIFY(std::fabs(y->range().lower + 1.1) < 1e-6 && std::fabs(y->range().upper - 0.55) < 1e-6);
    // While it is open a reported filter redraws it.
    rig.page.setCoeffs({1, 2, 3, 4, 5, 6}, QStringLiteral("y"));
    QCOMPARE(x->range(), QCPRange(0, 6));
    QCOMPARE(rig.page.impulseWindow()->plot()->graph(0)->data()->size(), 6);
    rig.page.impulseWindow()->close();
}

void TestFirController::plotAxes()
{
    PageRig rig;
    QCustomPlot *plot = rig.page.responsePlot()->plot();
    // The top axis is logarithmic over 20 to 20000 Hz and hidden.
    QVERIFY(!plot->xAxis2->visible());
    QCOMPARE(plot->xAxis2->scaleType(), QCPAxis::stLogarithmic);
    QCOMPARE(plot->xAxis2->range(), QCPRange(20, 20000));
    QVERIFY(plot->xAxis->visible() && plot->yAxis2->visible());
    QCOMPARE(plot->graph(0)->name(), QStringLiteral("mag"));
    QCOMPARE(plot->graph(1)->name(), QStringLiteral("phase"));
    QVERIFY(plot->legend->minimumSize().height() >= 32);

    plotterDialog dialog;
    dialog.setGraph0Name(QStringLiteral("a"));
    dialog.setXAxis(20, 200, true, QStringLiteral("f"));
    // Asks for a linear axis on one already made logarithmic: the new range is taken, the scale
    // type is not.
    dialog.setXAxis(1, 100, false, QStringLiteral("f"));
    QCOMPARE(dialog.plot()->xAxis->scaleType(), QCPAxis::stLogarithmic); // stays logarithmic
    QCOMPARE(dialog.plot()->xAxis->range(), QCPRange(1, 100));
    dialog.setYAxis(-1, 1, false, QStringLiteral("v"));
    dialog.setYAxis(0, 0, false, QStringLiteral("v")); // refused: keeps the old range
    QCOMPARE(dialog.plot()->yAxis->range(), QCPRange(-1, 1));
    QCOMPARE(dialog.objectName(), QStringLiteral("plotterDialog"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("impuls plot"));
}

void TestFirController::smallCurve()
{
    auto colourAt = [](const QImage &img, int x, int y) { return img.pixelColor(x, y); };
    firDisplay display;
    display.resize(100, 21);
    // The background without a curve, the reference for the pictures below.
    const QImage bare = display.grab().toImage();

    // A unit impulse: level and phase both on the middle line, to the edge.
    display.setFirCoeffs({1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
    const QImage flat = display.grab().toImage();
    // Row 10 is the middle of 21 rows; a bright pixel there is the curve, as the bare picture is
    // darker at that place.
    QCOMPARE(colourAt(flat, 60, 10).green() > 200, true);
    QVERIFY(colourAt(bare, 60, 10).green() < 200);

    // Zero bins and absurd taps paint without trouble; two taps draw no segment.
    display.setFirCoeffs({1.0f, -1.0f, 1.0f, -1.0f});
    // Nothing is compared; the grab forces the painting, which must get through bins with no
    // level.
    display.grab();
    display.setFirCoeffs({0.5f, 0.5f});
    // Two taps give a single bin, and one point has nothing to be joined to, so the picture equals
    // the bare one.
    QCOMPARE(display.grab().toImage(), bare);
    display.setFirCoeffs({});
    QCOMPARE(display.grab().toImage(), bare);
}

// The strip's page may be created, and so deleted, before the FIR editor
// whose layout it holds.
void TestFirController::pageDeletedBeforeEditor()
{
    auto *owner = new QWidget;
    // Created before the editor because Qt deletes children in order of creation: the page goes
    // first and takes the layout with it, and the editor's destructor must cope with that.
    auto *page = new QFrame(owner);
    auto *editor = new firController(owner);
    page->setLayout(editor->getLayout());
    // Turns null when the editor is destroyed, which shows that the owner deleted it too.
    QPointer<firController> editorAlive(editor);
    delete owner;
    QVERIFY(editorAlive.isNull());
}

QTEST_MAIN(TestFirController)
#include "tst_fircontroller.moc"
