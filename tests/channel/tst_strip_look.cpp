// The channel strip as the program shows it, inside the main window's style
// sheet and with the program's font: the sizes its fonts, window, EQ form and
// EQ boxes are given; the scale and EQ graph labels painted where they
// belong, whole and apart; and every EQ entry and value whole in its box.

#include "support/mainwindowrig.h"

#include "link/appstyle.h"
#include "channel/eqwindow.h"
#include "channel/meterscale.h"
#include "channel/torvanelchannelstrip.h"
#include "link/client.h"

#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtTest/QtTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionComboBox>

#include <qcustomplot.h>

#include <memory>

namespace {

// Where a text drawn into box with flags leaves ink, found by painting it
// alone (the room around the widget catches ink past its edges).
QRect inkOf(const QFont &font, const QString &text, const QRect &box, int flags, const QSize &widget)
{
    const int margin = 20;
    QImage image(widget + QSize(2 * margin, 2 * margin), QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter p(&image);
    p.translate(margin, margin);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(box, flags, text);
    p.end();
    QRect ink;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) > 20)
                ink |= QRect(x - margin, y - margin, 1, 1);
        }
    }
    return ink;
}

// The first and last column of a box's picture within [left, right] that
// hold text ink (the boxes draw dark text on a light face).
QPair<int, int> darkColumns(const QImage &image, int left, int right)
{
    int first = -1;
    int last = -1;
    for (int x = qMax(0, left); x <= qMin(right, image.width() - 1); ++x) {
        for (int y = 2; y < image.height() - 2; ++y) {
            if (qGray(image.pixel(x, y)) < 180) {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
        }
    }
    return {first, last};
}

// How wide the text's ink is when painted alone, unclipped.
int inkWidth(const QFont &font, const QString &text)
{
    return inkOf(font, text, QRect(0, 0, 400, 40), Qt::AlignLeft | Qt::AlignVCenter, QSize(400, 40)).width();
}

} // namespace

class TestStripLook : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void fonts_data();
    void fonts();
    void fixedSizes();
    void eqBoxesKeepTheirWidth();
    void eqTypesWhole();
    void eqValuesWhole_data();
    void eqValuesWhole();

    void eqLevelLabelPlaces_data();
    void eqLevelLabelPlaces();
    void eqLabelsPaintedWholeAndApart();
    void meterScaleLabelPlaces();
    void meterScaleLabelsWhole();

private:
    QFont fontOf(const QString &what) const;

    windowrig::WindowPtr<windowrig::DeferredDeletes::Flush> window;
    std::unique_ptr<client> device;
    QPointer<torvanelChannelStrip> strip;
};

void TestStripLook::initTestCase()
{
    windowrig::initEnvironment();
    applyAppStyle();
    window.reset(new MainWindow);
    window->show();
    device = std::make_unique<client>();
    device->setNumChannelOutputs(4);
    device->setNumChannelInputs(4);
    // A child of the main window, as the program opens it: its sheet styles the strip.
    strip = new torvanelChannelStrip(window.get(), device.get(), nullptr);
    strip->setChannel(0);
    strip->show();
    QVERIFY(QTest::qWaitForWindowExposed(strip));
}

void TestStripLook::cleanupTestCase()
{
    delete strip;
    window.reset();
}

QFont TestStripLook::fontOf(const QString &what) const
{
    if (what == QLatin1String("EQ graph labels"))
        return strip->findChild<eqWindow *>()->labelFont();
    if (what == QLatin1String("meter scale labels")) {
        auto *scale = strip->findChild<meterScale *>(QStringLiteral("meterScale"));
        return meterScale::labelFont(scale->getFontSize());
    }
    if (what == QLatin1String("plot legend"))
        return strip->findChild<QCustomPlot *>()->legend->font();
    auto *w = strip->findChild<QWidget *>(what);
    return w ? w->font() : QFont();
}

void TestStripLook::fonts_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<qreal>("points"); // 0: sized in pixels
    QTest::addColumn<int>("pixels");   // 0: sized in points

    QTest::newRow("pre-fader check box") << "preFaderCheckBox" << 7.0 << 0;
    QTest::newRow("IN caption") << "inCaption" << 7.0 << 0;
    QTest::newRow("OUT caption") << "outCaption" << 7.0 << 0;
    QTest::newRow("meter scale labels") << "meter scale labels" << 7.0 << 0;
    QTest::newRow("plot legend") << "plot legend" << 6.0 << 0;
    QTest::newRow("EQ graph labels") << "EQ graph labels" << 0.0 << 8;
    QTest::newRow("EQ type box") << "QComboBox,2" << 7.5 << 0;
}

void TestStripLook::fonts()
{
    QFETCH(QString, what);
    QFETCH(qreal, points);
    QFETCH(int, pixels);
    const QFont font = fontOf(what);
    QVERIFY2(font != QFont(), qPrintable(QStringLiteral("no ") + what));
    if (pixels) {
        QCOMPARE(font.pixelSize(), pixels);
        QCOMPARE(font.family(), QApplication::font().family());
    } else {
        QCOMPARE(font.pointSizeF(), points);
    }
}

void TestStripLook::fixedSizes()
{
    QCOMPARE(strip->size(), QSize(760, 375));
    QCOMPARE(strip->minimumSize(), QSize(760, 375));
    QCOMPARE(strip->maximumSize(), QSize(760, 375));
    for (const char *frame : {"eqFrame", "delayFrame", "firFrame"})
        QCOMPARE(strip->findChild<QFrame *>(QLatin1String(frame))->size(), QSize(540, 281));
    // Seen again after the window came back: nothing grows on a later show.
    strip->hide();
    strip->show();
    QVERIFY(QTest::qWaitForWindowExposed(strip));
    QCOMPARE(strip->size(), QSize(760, 375));
    QCOMPARE(strip->findChild<QFrame *>(QStringLiteral("eqFrame"))->width(), 540);
}

void TestStripLook::eqBoxesKeepTheirWidth()
{
    int boxes = 0;
    for (QWidget *box : strip->findChildren<QWidget *>()) {
        const QString name = box->objectName();
        if (!name.startsWith(QLatin1String("QComboBox,")) && !name.startsWith(QLatin1String("QDoubleSpinBox,")))
            continue;
        ++boxes;
        QVERIFY2(box->maximumWidth() <= 120, qPrintable(name));
        QVERIFY2(box->width() <= 120, qPrintable(name));
    }
    QCOMPARE(boxes, 6 * 4);
}

void TestStripLook::eqTypesWhole()
{
    // Every entry in the box as the strip lays it out, closed: its ink whole
    // left of the drop-down button.
    auto *box = strip->findChild<QComboBox *>(QStringLiteral("QComboBox,2"));
    QVERIFY(box);
    QStyleOptionComboBox option;
    option.initFrom(box);
    option.subControls = QStyle::SC_All;
    const QRect arrow = box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, box);
    QVERIFY(arrow.isValid());
    const int before = box->currentIndex();
    for (int i = 0; i < box->count(); ++i) {
        box->setCurrentIndex(i);
        const QImage picture = box->grab().toImage();
        const QPair<int, int> ink = darkColumns(picture, 1, arrow.left() - 2);
        const int need = inkWidth(box->font(), box->itemText(i));
        QVERIFY2(ink.first >= 0 && ink.second - ink.first + 1 >= need - 2,
                 qPrintable(QStringLiteral("\"%1\": %2 of %3 pixels in a box %4 wide")
                                .arg(box->itemText(i)).arg(ink.second - ink.first + 1).arg(need).arg(box->width())));
    }
    // Open, the sheets give the box another padding: the widest entry still whole.
    box->setCurrentIndex(box->findText(QStringLiteral("parametric EQ")));
    box->showPopup();
    QTRY_VERIFY(box->view()->isVisible());
    const QImage open = box->grab().toImage();
    box->hidePopup();
    const QPair<int, int> ink = darkColumns(open, 1, arrow.left() - 2);
    const int need = inkWidth(box->font(), box->currentText());
    QVERIFY2(ink.first >= 0 && ink.second - ink.first + 1 >= need - 2,
             qPrintable(QStringLiteral("open: %1 of %2 pixels").arg(ink.second - ink.first + 1).arg(need)));
    box->setCurrentIndex(before);
}

void TestStripLook::eqValuesWhole_data()
{
    QTest::addColumn<int>("which"); // 0 frequency, 1 Q, 2 gain
    QTest::addColumn<double>("value");
    QTest::newRow("20000Hz") << 0 << 20000.0;
    QTest::newRow("10000Hz") << 0 << 10000.0;
    QTest::newRow("10.0q") << 1 << 10.0;
    QTest::newRow("-15.0dB") << 2 << -15.0;
    QTest::newRow("-12.5dB") << 2 << -12.5;
}

void TestStripLook::eqValuesWhole()
{
    QFETCH(int, which);
    QFETCH(double, value);
    const QList<QDoubleSpinBox *> boxes = strip->findChildren<QDoubleSpinBox *>(QStringLiteral("QDoubleSpinBox,5"));
    QCOMPARE(boxes.size(), 3);
    QDoubleSpinBox *box = boxes.at(which);
    const double before = box->value();
    box->setValue(value);
    QLineEdit *edit = box->findChild<QLineEdit *>();
    const QString text = edit->text();
    const QImage picture = box->grab().toImage();
    const QRect field = edit->geometry();
    const QPair<int, int> ink = darkColumns(picture, field.left(), field.right());
    const int need = inkWidth(edit->font(), text);
    box->setValue(before);
    QVERIFY2(ink.first >= 0 && ink.second - ink.first + 1 >= need - 2,
             qPrintable(QStringLiteral("\"%1\": %2 of %3 pixels in a field %4 wide")
                            .arg(text).arg(ink.second - ink.first + 1).arg(need).arg(field.width())));
}

void TestStripLook::eqLevelLabelPlaces_data()
{
    QTest::addColumn<int>("index"); // among the level labels, from the top
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("y");
    // A view 300 pixels high.
    const QList<QPair<const char *, int>> places = {{"+15", 0},  {"12", 30},  {"9", 60},  {"6", 90},
                                                    {"3", 120},  {"3", 171},  {"6", 201}, {"9", 231},
                                                    {"12", 261}, {"-15", 290}};
    for (int i = 0; i < places.size(); ++i)
        QTest::addRow("%s at %d", places.at(i).first, places.at(i).second)
            << i << QString::fromLatin1(places.at(i).first) << places.at(i).second;
}

void TestStripLook::eqLevelLabelPlaces()
{
    QFETCH(int, index);
    QFETCH(QString, text);
    QFETCH(int, y);
    eqWindow view;
    view.resize(600, 300);
    const QVector<eqWindow::Label> labels = view.gridLabels(600, 300);
    QCOMPARE(labels.size(), 3 + 10); // the decades first
    const eqWindow::Label &label = labels.at(3 + index);
    QCOMPARE(label.text, text);
    QCOMPARE(label.rect, QRect(2, y, 30, 8));
    // And painted there: text-bright pixels inside its box (below the frame's top line).
    const QImage picture = view.grab().toImage();
    bool lit = false;
    for (int py = qMax(y, 1); py < y + 8 && !lit; ++py) {
        for (int px = 2; px < 2 + inkWidth(view.labelFont(), text) + 2 && !lit; ++px)
            lit = qGray(picture.pixel(px, py)) > 100;
    }
    QVERIFY(lit);
}

void TestStripLook::eqLabelsPaintedWholeAndApart()
{
    // In the strip's own graph: every label's ink inside the frame drawn
    // around the grid, and no two labels' ink touching.
    eqWindow *view = strip->findChild<eqWindow *>();
    QVERIFY(view && view->height() > 0);
    const QRect inside(1, 1, view->width() - 3, view->height() - 3);
    const QVector<eqWindow::Label> labels = view->gridLabels(view->width(), view->height());
    QVector<QRect> inks;
    for (const eqWindow::Label &l : labels) {
        const QRect ink = inkOf(view->labelFont(), l.text, l.rect, l.flags, view->size());
        QVERIFY2(inside.contains(ink), qPrintable(l.text));
        inks << ink;
    }
    for (int i = 0; i < inks.size(); ++i) {
        for (int j = i + 1; j < inks.size(); ++j) {
            QVERIFY2(!inks.at(i).adjusted(-1, -1, 1, 1).intersects(inks.at(j)),
                     qPrintable(labels.at(i).text + QStringLiteral(" over ") + labels.at(j).text));
        }
    }
}

void TestStripLook::meterScaleLabelPlaces()
{
    // Tops as the scale's table gives them at 25 x 230 and 7 points.
    const QVector<meterScale::Label> labels = meterScale::paintedLabels(25, 230, 7);
    QVector<int> tops;
    for (const meterScale::Label &l : labels) {
        QCOMPARE(l.rect.left(), 8);
        tops << l.rect.top();
    }
    QCOMPARE(tops, (QVector<int>{221, 185, 147, 109, 71, 33, -2}));
    QCOMPARE(meterScale().getFontSize(), 7);
}

void TestStripLook::meterScaleLabelsWhole()
{
    auto *scale = strip->findChild<meterScale *>(QStringLiteral("meterScale"));
    QCOMPARE(scale->size(), QSize(25, 230));
    const int fs = scale->getFontSize();
    const QVector<meterScale::Label> labels = meterScale::paintedLabels(scale->width(), scale->height(), fs);
    QVector<QRect> inks;
    for (const meterScale::Label &l : labels) {
        const QRect ink = inkOf(meterScale::labelFont(fs), l.text, l.rect, meterScale::kLabelFlags, scale->size());
        QVERIFY2(scale->rect().contains(ink), qPrintable(l.text));
        inks << ink;
    }
    for (int i = 1; i < inks.size(); ++i)
        QVERIFY(!inks.at(i - 1).intersects(inks.at(i)));
}

QTEST_MAIN(TestStripLook)
#include "tst_strip_look.moc"
