// The shared band response and the two EQ pictures: the response view's
// axes, handles and mouse handling, and the small curve of the overview
// (with the FIR picture beside it: their grids are shared by size); and that
// the pictures caching a background paint nothing while a layout gives them
// no room.

#include "channel/eqdisplay.h"
#include "channel/eqresponse.h"
#include "channel/eqwindow.h"
#include "channel/firdisplay.h"
#include "support/messagewatch.h"
#include "support/promptrecorder.h"

#include <QtGui/QPixmapCache>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

#include <cmath>
#include <functional>
#include <memory>
#include <limits>
#include <memory>

namespace {

Biquad band(int type, float freq, float q, float gain)
{
    Biquad b;
    b.setType(type);
    b.setFreq(freq);
    b.setQ(q);
    b.setGain(gain);
    b.calcCoefficients();
    return b;
}

void press(QWidget *w, Qt::MouseButton button, QPoint pos)
{
    QMouseEvent e(QEvent::MouseButtonPress, pos, button, button, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

void move(QWidget *w, Qt::MouseButton button, QPoint pos)
{
    QMouseEvent e(QEvent::MouseMove, pos, Qt::NoButton, button, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

void release(QWidget *w, Qt::MouseButton button, QPoint pos)
{
    QMouseEvent e(QEvent::MouseButtonRelease, pos, button, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

void doubleClick(QWidget *w, QPoint pos)
{
    QMouseEvent e(QEvent::MouseButtonDblClick, pos, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// A view of the given size with all six bands Off but `b`, painted once so
// that the handles have their places.
struct ViewRig
{
    eqWindow view;
    explicit ViewRig(QSize size) { view.resize(size); }
    void set(int index, const Biquad &record) { view.setBand(index, &record); }
    void allOff()
    {
        for (int i = 0; i < eqWindow::kBands; ++i)
            set(i, band(Biquad::Off, 300, 1, 0));
    }
    void paint()
    {
        view.drawGrid();
        view.grab();
    }
    QPoint handleCentre(int index) const
    {
        const QRectF r = view.handleRect(index);
        return QPoint(int(r.x()) + 8, int(r.y()) + 8);
    }
};

} // namespace

class TestEqViews : public QObject
{
    Q_OBJECT

private slots:
    void bandMagnitude_data();
    void bandMagnitude();
    void viewAxes();
    void handlePlaces();
    void leftDragThinsAndReports();
    void rightDragDirections();
    void handlesThatCannotBeTaken();
    void doubleClickAsksBeforeReset();
    void badValuesPaintFinite();
    void noSizeNoPainting();
    void smallCurve();
    void gridsSharedBySize();
    void noRoomPaintsNothing_data();
    void noRoomPaintsNothing();
};

void TestEqViews::bandMagnitude_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<float>("freq");
    QTest::addColumn<float>("q");
    QTest::addColumn<float>("gain");
    QTest::addColumn<float>("at");
    QTest::addColumn<float>("dB");
    QTest::newRow("parametric centre") << 2 << 1000.f << 1.f << 6.f << 1000.f << 6.000f;
    QTest::newRow("parametric octave below") << 2 << 1000.f << 1.f << 6.f << 500.f << 2.826f;
    QTest::newRow("low pass corner") << 0 << 1000.f << 0.7071f << 0.f << 1000.f << -3.010f;
    QTest::newRow("low shelf corner") << 3 << 100.f << 1.f << 6.f << 100.f << 3.000f;
    QTest::newRow("high pass octave below") << 1 << 100.f << 1.f << 0.f << 50.f << -11.139f;
    QTest::newRow("off is flat") << 5 << 100.f << 1.f << 6.f << 50.f << 0.0f;
}

void TestEqViews::bandMagnitude()
{
    QFETCH(int, type);
    QFETCH(float, freq);
    QFETCH(float, q);
    QFETCH(float, gain);
    QFETCH(float, at);
    QFETCH(float, dB);
    const Biquad b = band(type, freq, q, gain);
    const float level = eqresponse::levelDb(eqresponse::magnitude(b, at));
    QVERIFY2(std::fabs(level - dB) < 0.002f, qPrintable(QString::number(level, 'f', 4)));

    // The small curve evaluates the same response.
    eqDisplay display;
    display.setBand(3, &b);
    QCOMPARE(display.bandResponse(3, at), eqresponse::magnitude(b, at));
}

void TestEqViews::viewAxes()
{
    // Curve columns of a view 300 pixels wide.
    QCOMPARE(eqresponse::columnFrequency(0, 300), 20.0f);
    QVERIFY(std::fabs(eqresponse::columnFrequency(100, 300) - 200.0f) < 0.01f);
    QVERIFY(std::fabs(eqresponse::columnFrequency(150, 300) - 632.5f) < 0.1f);
    QVERIFY(std::fabs(eqresponse::columnFrequency(200, 300) - 2000.0f) < 0.1f);
    QVERIFY(std::fabs(eqresponse::columnFrequency(299, 300) - 19545.0f) < 1.0f);
    // Decade grid lines.
    QCOMPARE(eqresponse::gridX(100, 300), 69);
    QCOMPARE(eqresponse::gridX(1000, 300), 169);
    QCOMPARE(eqresponse::gridX(10000, 300), 269);
    QCOMPARE(eqresponse::gridFrequencies().size(), 27);
    // Levels beyond the scale stay a few pixels outside the picture.
    QCOMPARE(eqresponse::levelY(0, 300), 150.0);
    QCOMPARE(eqresponse::levelY(15, 300), 0.0);
    QVERIFY(eqresponse::levelY(-200, 300) <= 305.0);
    QVERIFY(eqresponse::levelY(200, 300) >= -5.0);
}

void TestEqViews::handlePlaces()
{
    ViewRig rig(QSize(600, 300));
    rig.allOff();
    rig.set(0, band(Biquad::Parametric, 1000, 1, 0));
    rig.set(1, band(Biquad::LowShelf, 100, 1, 6));
    rig.paint();
    QCOMPARE(rig.view.handleRect(0), QRectF(332, 142, 18, 18));
    // A shelf's handle sits at its full gain (+6 dB), not at its +3 dB corner.
    QCOMPARE(int(rig.view.handleRect(1).y()) + 8, int(eqresponse::levelY(6.0f, 300)));
    // Off bands have no handle.
    QVERIFY(rig.view.handleRect(2).isNull());

    // Six flat bands total 0 dB in every column.
    ViewRig flat(QSize(200, 100));
    flat.paint();
    for (float t : flat.view.totalResponse())
        QVERIFY(std::fabs(t - 1.0f) < 1e-5f);
}

void TestEqViews::leftDragThinsAndReports()
{
    ViewRig rig(QSize(600, 300));
    rig.allOff();
    rig.set(0, band(Biquad::Parametric, 1000, 1, 0));
    rig.paint();
    QSignalSpy moves(&rig.view, &eqWindow::bandCursorMove);
    QSignalSpy confirm(&rig.view, &eqWindow::bandCursorConfirm);
    const QPoint at = rig.handleCentre(0);
    press(&rig.view, Qt::LeftButton, at);
    QCOMPARE(rig.view.pressedBand(), 0);
    for (int i = 1; i <= 7; ++i)
        move(&rig.view, Qt::LeftButton, QPoint(340, 75));
    QCOMPARE(moves.size(), 1); // three dropped before each reported move
    QCOMPARE(moves.first().at(0).toFloat(), 1000.0f);
    QCOMPARE(moves.first().at(1).toFloat(), 7.5f);
    QCOMPARE(moves.first().at(2).toInt(), 0);
    move(&rig.view, Qt::LeftButton, QPoint(340, 75));
    QCOMPARE(moves.size(), 2);
    // Moves far from the handle do not count.
    for (int i = 0; i < 8; ++i)
        move(&rig.view, Qt::LeftButton, QPoint(5, 5));
    QCOMPARE(moves.size(), 2);
    release(&rig.view, Qt::LeftButton, at);
    QCOMPARE(confirm.size(), 1);
    QCOMPARE(rig.view.pressedBand(), -1);

    // A press and release without a move only confirms.
    moves.clear();
    press(&rig.view, Qt::LeftButton, at);
    release(&rig.view, Qt::LeftButton, at);
    QCOMPARE(moves.size(), 0);
    QCOMPARE(confirm.size(), 2);
}

void TestEqViews::rightDragDirections()
{
    ViewRig rig(QSize(600, 300));
    rig.allOff();
    rig.set(0, band(Biquad::Parametric, 1000, 1, 0));
    rig.paint();
    QSignalSpy q(&rig.view, &eqWindow::bandCursorQChange);
    const QPoint at = rig.handleCentre(0);
    press(&rig.view, Qt::RightButton, at);
    QVERIFY(rig.view.isRightMouseButtonPressed());
    move(&rig.view, Qt::RightButton, QPoint(at.x(), at.y()));      // from 0: far right
    move(&rig.view, Qt::RightButton, QPoint(at.x() + 2, at.y()));  // within 2 px
    move(&rig.view, Qt::RightButton, QPoint(at.x() - 5, at.y()));  // left
    QCOMPARE(q.size(), 3);
    QCOMPARE(q.at(0).at(1).toInt(), 1);
    QCOMPARE(q.at(1).at(1).toInt(), 0);
    QCOMPARE(q.at(2).at(1).toInt(), -1);
    release(&rig.view, Qt::RightButton, at);
    QVERIFY(!rig.view.isRightMouseButtonPressed());
}

void TestEqViews::handlesThatCannotBeTaken()
{
    ViewRig rig(QSize(600, 300));
    rig.allOff();
    rig.set(0, band(Biquad::Parametric, 1000, 1, 0));
    rig.paint();
    const QPoint at = rig.handleCentre(0);
    rig.view.setEqBandPassive(0, true);
    QSignalSpy moves(&rig.view, &eqWindow::bandCursorMove);
    QSignalSpy confirm(&rig.view, &eqWindow::bandCursorConfirm);
    press(&rig.view, Qt::LeftButton, at);
    QCOMPARE(rig.view.pressedBand(), -1);
    for (int i = 0; i < 8; ++i)
        move(&rig.view, Qt::LeftButton, at);
    release(&rig.view, Qt::LeftButton, at);
    QVERIFY(moves.isEmpty() && confirm.isEmpty());

    // An Off band cannot be taken where its handle would be.
    rig.view.setEqBandPassive(0, false);
    rig.set(0, band(Biquad::Off, 1000, 1, 0));
    rig.paint();
    press(&rig.view, Qt::LeftButton, at);
    QCOMPARE(rig.view.pressedBand(), -1);
}

void TestEqViews::doubleClickAsksBeforeReset()
{
    ViewRig rig(QSize(600, 300));
    rig.allOff();
    // Two handles on top of each other: one question per band.
    rig.set(1, band(Biquad::Parametric, 1000, 1, 0));
    rig.set(4, band(Biquad::Parametric, 1000, 2, 0));
    rig.paint();
    PromptRecorder prompts;
    prompts.queueAnswer(QMessageBox::Cancel);
    prompts.queueAnswer(QMessageBox::Ok);
    QSignalSpy reset(&rig.view, &eqWindow::resetEqBand);
    doubleClick(&rig.view, rig.handleCentre(1));
    QCOMPARE(prompts.texts(), QStringList({QStringLiteral("Are you sure you want to reset EQ band 2 ?"),
                                           QStringLiteral("Are you sure you want to reset EQ band 5 ?")}));
    QCOMPARE(prompts.requests().first().buttons, QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(prompts.requests().first().defaultButton, QMessageBox::Cancel);
    QCOMPARE(reset.size(), 1);
    QCOMPARE(reset.first().at(0).toInt(), 4);

    // Passive bands are not reset.
    prompts.clear();
    rig.view.setEqBandPassive(1, true);
    rig.view.setEqBandPassive(4, true);
    doubleClick(&rig.view, rig.handleCentre(1));
    QCOMPARE(prompts.count(), 0);
}

namespace {
QStringList warnings;
void collectWarning(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg)
        warnings << message;
}
} // namespace

// A view laid out to no width draws its grid and bands on nothing, quietly.
void TestEqViews::noSizeNoPainting()
{
    eqWindow view;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectWarning);
    view.resize(0, 120);
    QResizeEvent resize(view.size(), QSize(640, 480));
    QCoreApplication::sendEvent(&view, &resize);
    view.drawGrid();
    view.drawOtherBands(2);
    qInstallMessageHandler(previous);
    QCOMPARE(warnings, QStringList());
    QCOMPARE(view.activeBand(), 2);
}

void TestEqViews::badValuesPaintFinite()
{
    // Values an amplifier or a file may hand over: a zero response, Q 0, a
    // frequency that is not positive. The views draw without NaN and put no
    // handle where there is no frequency.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    ViewRig rig(QSize(300, 150));
    rig.allOff();
    rig.set(0, band(Biquad::GainPolarity, 300, 1, 0));
    rig.set(1, band(Biquad::Parametric, 1000, 0, 6));
    rig.set(2, band(Biquad::Parametric, 0, 1, 6));
    rig.set(3, band(Biquad::LowPass, -5, 1, 0));
    rig.set(4, band(Biquad::Parametric, nan, 1, 3));
    rig.set(5, band(Biquad::AllPass, 1000, 0, 0));
    rig.paint();
    QVERIFY(rig.view.handleRect(2).isNull());
    QVERIFY(rig.view.handleRect(3).isNull());
    QVERIFY(rig.view.handleRect(4).isNull());
    for (int b = 0; b < 6; ++b) {
        const QRectF r = rig.view.handleRect(b);
        QVERIFY(std::isfinite(r.x()) && std::isfinite(r.y()));
    }
    // Q 0 gives no response at all: no handle, and its points are left out.
    QVERIFY(rig.view.handleRect(1).isNull());
    QCOMPARE(eqresponse::levelDb(0.0f), -120.0f);
    QVERIFY(std::isnan(eqresponse::levelY(eqresponse::levelDb(nan), 150)));
    QCOMPARE(eqresponse::levelY(std::numeric_limits<float>::infinity(), 150), -4.0);

    eqDisplay display;
    display.resize(100, 21);
    for (int b = 0; b < 6; ++b)
        display.setBand(b, &rig.view.band(b));
    display.updateCurve(0);
    display.grab();
    QCOMPARE(display.totalResponse().size(), 100);
}

void TestEqViews::smallCurve()
{
    eqDisplay display;
    display.resize(100, 21);
    const Biquad boost = band(Biquad::Parametric, 1000, 1, 6);
    display.setBand(2, &boost);
    display.updateCurve(2);
    QImage on = display.grab().toImage();
    // The total at the column nearest 1 kHz is the band's +6 dB.
    int column = 0;
    while (eqresponse::columnFrequency(column + 1, 100) <= 1000.0f)
        ++column;
    const float centre = display.totalResponse().at(column);
    QVERIFY(std::fabs(eqresponse::levelDb(centre) - 6.0f) < 0.2f);
    // The curve is orange while the channel's EQ is on.
    auto hasColour = [](const QImage &img, QRgb rgb) {
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (img.pixel(x, y) == rgb)
                    return true;
        return false;
    };
    QVERIFY(hasColour(on, qRgb(255, 153, 50)));

    // Muted, the band counts as flat; unmuted at the next update it is back.
    Biquad muted = boost;
    muted.setMuted(true);
    display.setBand(2, &muted);
    display.updateCurve(2);
    display.grab();
    QVERIFY(std::fabs(display.totalResponse().at(column) - 1.0f) < 1e-5f);
    display.setBand(2, &boost);
    display.updateCurve(2);
    display.grab();
    QCOMPARE(display.totalResponse().at(column), centre);

    // EQ bypassed (band 1's enabled flag): same shape, red.
    Biquad first;
    first.setEnabled(false);
    display.setBand(0, &first);
    display.updateCurve(0);
    const QImage off = display.grab().toImage();
    QVERIFY(hasColour(off, qRgb(255, 20, 20)));
    QVERIFY(!hasColour(off, qRgb(255, 153, 50)));
    QCOMPARE(display.totalResponse().at(column), centre);

    // A push reports band after band: painted once at the end, the picture
    // equals one painted after every band.
    eqDisplay each, once;
    for (eqDisplay *d : {&each, &once})
        d->resize(100, 21);
    const Biquad bands[] = {band(Biquad::LowShelf, 120, 1, 4), band(Biquad::Parametric, 1000, 2, -6),
                            band(Biquad::HighShelf, 8000, 1, 3)};
    for (int b = 0; b < 3; ++b) {
        for (eqDisplay *d : {&each, &once}) {
            d->setBand(b * 2, &bands[b]);
            d->updateCurve(b * 2);
        }
        each.grab();
    }
    once.grab();
    QCOMPARE(once.totalResponse(), each.totalResponse());
    QVERIFY(std::fabs(eqresponse::levelDb(once.totalResponse().at(column)) + 6.0f) < 0.5f);
}

void TestEqViews::gridsSharedBySize()
{
    const QList<float> taps = {0.5f, 0.25f, 0.125f, 0.0625f, 0.f, 0.f, 0.f, 0.f};
    const Biquad boost = band(Biquad::Parametric, 1000, 1, 6);
    struct Pictures
    {
        eqDisplay eq;
        firDisplay fir;
    };
    auto make = [&](QSize size) {
        auto *p = new Pictures;
        for (QWidget *w : {static_cast<QWidget *>(&p->eq), static_cast<QWidget *>(&p->fir)})
            w->resize(size);
        p->eq.setBand(2, &boost);
        p->eq.updateCurve(2);
        p->fir.setFirCoeffs(taps);
        return std::unique_ptr<Pictures>(p);
    };
    auto looks = [](Pictures &p) { return qMakePair(p.eq.grab().toImage(), p.fir.grab().toImage()); };
    const QSize wide(100, 21), tall(60, 30);

    // Each size drawn alone, nothing cached: how they must look.
    QPixmapCache::clear();
    const auto wideLooks = looks(*make(wide));
    QPixmapCache::clear();
    const auto tallLooks = looks(*make(tall));

    QPixmapCache::clear();
    auto a = make(wide), b = make(wide), c = make(tall);
    QCOMPARE(looks(*a), wideLooks);
    QCOMPARE(looks(*b), wideLooks);
    QCOMPARE(looks(*c), tallLooks);
    QCOMPARE(b->eq.grid().cacheKey(), a->eq.grid().cacheKey());
    QCOMPARE(b->fir.grid().cacheKey(), a->fir.grid().cacheKey());
    QVERIFY(c->eq.grid().cacheKey() != a->eq.grid().cacheKey());
    QCOMPARE(c->eq.grid().size(), tall);
    QCOMPARE(c->fir.grid().size(), tall);

    // A grid the cache let go stays with the pictures holding it.
    QPixmapCache::clear();
    auto d = make(wide);
    QCOMPARE(looks(*a), wideLooks);
    QCOMPARE(looks(*d), wideLooks);
}

void TestEqViews::noRoomPaintsNothing_data()
{
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QSize>("size");
    for (const char *picture : {"response view", "small EQ curve", "small FIR curve"}) {
        for (const QSize size : {QSize(0, 0), QSize(300, 0), QSize(0, 120)})
            QTest::addRow("%s, %dx%d", picture, size.width(), size.height()) << QString::fromLatin1(picture) << size;
    }
}

// A layout that has no room for a picture yet gives it an empty size; its
// cached background was then a null pixmap, painted on with some forty
// "QPainter::begin: Paint device returned engine == 0" warnings.
void TestEqViews::noRoomPaintsNothing()
{
    QFETCH(QString, picture);
    QFETCH(QSize, size);
    MessageWatch warnings(QStringLiteral("^QPainter"));
    const Biquad boost = band(Biquad::Parametric, 1000, 1, 6);
    std::unique_ptr<QWidget> widget;
    std::function<void()> redraw;
    if (picture == QLatin1String("response view")) {
        auto *view = new eqWindow;
        view->setBand(2, &boost);
        redraw = [view] { view->drawGrid(); };
        widget.reset(view);
    } else if (picture == QLatin1String("small EQ curve")) {
        auto *display = new eqDisplay;
        display->setBand(2, &boost);
        redraw = [display] { display->drawBackground(); };
        widget.reset(display);
    } else {
        auto *display = new firDisplay;
        redraw = [display] { display->setFirCoeffs({1.0f, 0.5f, 0.25f, 0.0f}); };
        widget.reset(display);
    }
    widget->resize(size);
    widget->grab(); // delivers the pending resize
    redraw();
    widget->grab();
    const QStringList seen = warnings.seen();
    QVERIFY2(seen.isEmpty(), qPrintable(QStringLiteral("%1 warnings, the first: %2").arg(seen.size()).arg(seen.value(0))));

    // Given room, it paints again.
    widget->resize(300, 120);
    redraw();
    const QImage image = widget->grab().toImage();
    QVERIFY(warnings.seen().isEmpty());
    QCOMPARE(image.size(), QSize(300, 120));
    QVERIFY(image.pixel(150, 60) != image.pixel(0, 0) || image.pixel(299, 119) != image.pixel(0, 0));
}

QTEST_MAIN(TestEqViews)
#include "tst_eqviews.moc"
