// How the group controls look: fonts and fixed sizes read from the shown
// widgets, the channel table's column widths, the open lists' colours, and a
// group name too long for its label.

#include "support_tiles.h"

#include "groups/groupchannel.h"
#include "groups/groupcontroller.h"
#include "groups/groupeqdelayeditor.h"

#include <QtCore/QHash>
#include <QtGui/QImage>
#include <QtTest/QtTest>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyleFactory>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableWidget>

#include <memory>

namespace {

// Builds group widgets without a network, shows them and compares their fonts, size limits, column
// widths, popup colours and label texts with expected values. Most tests take their widgets from a
// fresh Owners, pick one by object name with widgetIn() or findChild(), and measure only after the
// window is exposed, because style sheets and layouts settle then. The colour helpers turn grabbed
// pixels into contrast ratios. The constant is Qt's own upper limit for a widget's size, which a
// maximum reports for a direction left unrestricted.
constexpr int kMax = QWIDGETSIZE_MAX;

// The owners of the widgets, shown as the operator sees them.
struct Owners
{
    // Declared before the tile, which holds a pointer to it: members are destroyed in reverse
    // order, so the client outlives the tile.
    std::unique_ptr<client> device = tiles::offlineClient(5);
    groupController controller{nullptr, QStringLiteral("Mains")};
    groupChannel tile{device.get(), 0};

    // Border colour and pages are in place before a test looks up a widget, so the measurements
    // include them.
    Owners()
    {
        controller.setBorderColor(200, 0, 0);
        tile.setBorderColor(200, 0, 0);
        tile.buildPages();
    }
    // Any name other than the first two gives the editor, so a misspelt owner in a data row is not
    // reported here; the lookup of the object would then fail. The editor is reached through the
    // controller and shares its lifetime here.
    QWidget *owner(const QString &name)
    {
        if (name == QLatin1String("controller"))
            return &controller;
        if (name == QLatin1String("tile"))
            return &tile;
        return controller.getEditor();
    }
};

QWidget *widgetIn(QWidget *owner, const QString &name)
{
    // findChild() searches descendants only, so the owner is compared first; the rows for
    // "groupController" and "groupChannel" mean the owner itself. The result is null when nothing
    // has the name.
    return owner->objectName() == name ? owner : owner->findChild<QWidget *>(name);
}

// Relative luminance as WCAG defines it: each sRGB component is made linear, then weighted. The
// weights add up to 1, so black gives 0 and white gives 1.
double luminance(QRgb c)
{
    auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

// Putting the lighter colour on top makes the order of the arguments irrelevant. The result runs
// from 1 for equal colours to 1.05 / 0.05 = 21 for black on white.
double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

QString rgbText(QRgb c)
{
    return QStringLiteral("rgb(%1,%2,%3)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c));
}

} // namespace

// Qt Test pairs each slot with the one of the same name ending in _data and runs it once per row,
// so widgets created in a test body are new for every row.
class tst_groupsLooks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fontsAndSizes_data();
    void fontsAndSizes();
    void channelTableKeepsItsWidthsAndScrolls();
    void openListsShowEveryItem_data();
    void openListsShowEveryItem();
    void longNameElidedAtTheEnd_data();
    void longNameElidedAtTheEnd();
    void namesKeepTheirDescenders_data();
    void namesKeepTheirDescenders();
};

// The program's style and font, as it sets them at its start.
void tst_groupsLooks::initTestCase()
{
    // Done once before the first test creates a widget. Only the family of the font is replaced;
    // its size stays the platform's, which is why the rows state a point size only where one is
    // expected.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("fusion")));
    QFont font = QApplication::font();
    font.setFamily(QStringLiteral("Liberation Sans"));
    QApplication::setFont(font);
}

// Values are streamed in the order of the addColumn() calls. Despite their names, least and most
// are not bounds for the actual size: they are compared for equality with the widget's
// minimumSize() and maximumSize().
void tst_groupsLooks::fontsAndSizes_data()
{
    QTest::addColumn<QString>("owner");
    QTest::addColumn<QString>("object");
    QTest::addColumn<qreal>("points"); // 0: not stated
    QTest::addColumn<bool>("bold");
    QTest::addColumn<QSize>("least"); // invalid: not stated
    QTest::addColumn<QSize>("most");

    // A default QSize is (-1, -1) and so invalid, which skips the check. QSize(0, 11) is valid: it
    // demands a minimum height of 11 and no minimum width.
    const QSize none;
    // The controller's sheet sets 7 pt text; its two labels carry 7 pt of their own.
    QTest::newRow("controller frame") << "controller" << "groupController" << 7.0 << false << QSize(94, 251)
                                      << QSize(94, 251);
    QTest::newRow("controller name") << "controller" << "groupNamelabel" << 7.0 << false << none
                                     << QSize(kMax, 11);
    QTest::newRow("controller gain") << "controller" << "gainLabel" << 7.0 << false << QSize(40, 17)
                                     << QSize(40, 17);
    // The differing limits let the layout make the button 40 to 42 pixels wide, while the height
    // is fixed at 21.
    QTest::newRow("controller edit") << "controller" << "editButton" << 7.0 << false << QSize(40, 21)
                                     << QSize(42, 21);
    QTest::newRow("controller mute") << "controller" << "muteButton" << 7.0 << false << QSize(40, 21)
                                     << QSize(42, 21);
    // With 0.0 points both font checks are skipped, so the bold column has no effect in such a
    // row.
    QTest::newRow("controller up") << "controller" << "gainUpButton" << 0.0 << false << none << QSize(20, 17);
    QTest::newRow("controller fader") << "controller" << "gainSlider" << 0.0 << false << QSize(80, 176)
                                      << QSize(80, 176);

    // Tile labels 7 pt.
    QTest::newRow("tile") << "tile" << "groupChannel" << 0.0 << false << QSize(94, 72) << QSize(94, 72);
    // Together the two sizes pin the height to 11 and leave the width to the layout; this is the
    // label whose long names get elided.
    QTest::newRow("tile group name") << "tile" << "groupNameLabel" << 7.0 << false << QSize(0, 11)
                                     << QSize(kMax, 11);
    QTest::newRow("tile channel name") << "tile" << "channelNameLabel" << 7.0 << false << QSize(0, 11)
                                       << QSize(kMax, 11);
    QTest::newRow("tile input") << "tile" << "inputLabel0" << 7.0 << false << QSize(0, 10) << QSize(kMax, 10);
    QTest::newRow("tile impedance") << "tile" << "impedanceLabel0" << 7.0 << false << none << none;
    QTest::newRow("tile channels") << "tile" << "channelsLabel" << 7.0 << false << none << none;
    QTest::newRow("tile device") << "tile" << "deviceNameLabel" << 7.0 << false << none << none;
    QTest::newRow("tile ip") << "tile" << "ipLabel" << 7.0 << false << none << none;
    QTest::newRow("tile polarity") << "tile" << "polarityButton" << 12.0 << true << QSize(56, 21)
                                   << QSize(56, 21);
    QTest::newRow("tile mute") << "tile" << "muteButton" << 0.0 << false << QSize(56, 21) << QSize(56, 21);
    QTest::newRow("tile gain") << "tile" << "gainBox" << 0.0 << false << QSize(56, 21) << QSize(56, 21);
    QTest::newRow("tile delay") << "tile" << "delayBox" << 0.0 << false << QSize(80, 21) << QSize(80, 21);

    // The editor's sheet sets 9 pt text; the polarity button 12 pt bold.
    QTest::newRow("editor title") << "editor" << "groupLabel" << 9.0 << false << none << none;
    QTest::newRow("editor delay") << "editor" << "delayLabel" << 9.0 << false << none << none;
    QTest::newRow("editor units") << "editor" << "unitsComboBox" << 9.0 << false << QSize(140, 23)
                                  << QSize(140, 23);
    QTest::newRow("editor step") << "editor" << "stepModeComboBox" << 9.0 << false << QSize(140, 23)
                                 << QSize(140, 23);
    QTest::newRow("editor delay box") << "editor" << "delayBox" << 9.0 << false << QSize(140, 23)
                                      << QSize(140, 23);
    // Only the minimum is stated, so the button may grow with its column.
    QTest::newRow("editor blink") << "editor" << "logoBlinkButton" << 9.0 << false << QSize(140, 23) << none;
    QTest::newRow("editor power") << "editor" << "delayPowerButton" << 9.0 << false << QSize(140, 23) << none;
    QTest::newRow("editor reset") << "editor" << "eqResetButton" << 9.0 << false << QSize(82, 23) << none;
    QTest::newRow("editor bypass") << "editor" << "eqBypassButton" << 9.0 << false << QSize(82, 23) << none;
    QTest::newRow("editor polarity") << "editor" << "polarityPushButton" << 12.0 << true << QSize(65, 23)
                                     << QSize(65, 23);
    QTest::newRow("editor mute option") << "editor" << "muteToGroupcheckBox" << 9.0 << false << none << none;
    QTest::newRow("editor table") << "editor" << "chTableWidget" << 9.0 << false << none << none;
    // The EQ type boxes have room for every type at the editor's 9 pt.
    QTest::newRow("editor EQ type") << "editor" << "QComboBox,2" << 9.0 << false << QSize(0, 20)
                                    << QSize(120, 20);
}

void tst_groupsLooks::fontsAndSizes()
{
    QFETCH(QString, owner);
    QFETCH(QString, object);
    QFETCH(qreal, points);
    QFETCH(bool, bold);
    QFETCH(QSize, least);
    QFETCH(QSize, most);

    Owners owners;
    QWidget *top = owners.owner(owner);
    // The whole owner is shown, not just the widget under test, as fonts and sizes can come from a
    // parent's style sheet and layout.
    top->show();
    QVERIFY(QTest::qWaitForWindowExposed(top));
    QWidget *w = widgetIn(top, object);
    QVERIFY2(w, qPrintable(object));
    // A widget on a page that is not open has not been shown, so it may not have its style sheet
    // font yet; this applies it before the font is read.
    w->ensurePolished();
    if (points > 0) {
        // pointSizeF() is -1 for a font given in pixels, so a switch to pixel sizes fails here
        // too.
        QCOMPARE(w->font().pointSizeF(), points);
        QCOMPARE(w->font().bold(), bold);
    }
    if (least.isValid())
        QCOMPARE(w->minimumSize(), least);
    if (most.isValid())
        QCOMPARE(w->maximumSize(), most);
}

// Every column keeps its 135 pixels; the table scrolls sideways when they
// are wider than its view, also after a row comes.
void tst_groupsLooks::channelTableKeepsItsWidthsAndScrolls()
{
    // Created before the controller and therefore destroyed after it, as the controller is given a
    // bare pointer to it.
    auto device = tiles::offlineClient(7);
    groupController g;
    groupEqDelayEditor *e = g.getEditor();
    // The table has to be on the open page, or its viewport would not get its real width.
    e->findChild<QTabWidget *>(QStringLiteral("eqTab"))->setCurrentIndex(1);
    e->resize(951, 465);
    e->show();
    QVERIFY(QTest::qWaitForWindowExposed(e));
    auto *table = e->findChild<QTableWidget *>(QStringLiteral("chTableWidget"));
    // The row is added after the window is shown, so a resize of the columns triggered by new
    // content would be noticed.
    g.chAdded(device->getMatchIndex(), device.get());
    QCOMPARE(table->rowCount(), 1);
    // Lets layout work posted by the new row finish before the widths are read.
    QCoreApplication::processEvents();
    // Checks the test's own premise: six columns need 6 * 135 = 810 pixels, and in a wider view
    // there would be nothing to scroll.
    QVERIFY2(table->viewport()->width() < 6 * 135, "the view is to be narrower than its columns");
    for (int c = 0; c < table->columnCount(); ++c)
        QCOMPARE(table->columnWidth(c), 135);
    // The maximum stays 0 while the columns fit; it is polled because the scroll range may be
    // updated late.
    QTRY_VERIFY(table->horizontalScrollBar()->maximum() > 0);
}

void tst_groupsLooks::openListsShowEveryItem_data()
{
    QTest::addColumn<QString>("box");
    QTest::newRow("units") << "unitsComboBox";
    QTest::newRow("step mode") << "stepModeComboBox";
    // Object names count bands from 0 and the row titles from 1, so "EQ type 1" opens
    // "QComboBox,0". newRow() copies the title, so the temporary string may go.
    for (int band = 0; band < 6; ++band)
        QTest::newRow(qPrintable(QStringLiteral("EQ type %1").arg(band + 1))) << QStringLiteral("QComboBox,%1").arg(band);
}

// Each item of an open list is drawn on the light ground the channel strip's
// lists have, its text in a colour that stands out from it.
void tst_groupsLooks::openListsShowEveryItem()
{
    QFETCH(QString, box);
    const QRgb ground = qRgb(188, 217, 233);

    groupController g;
    groupEqDelayEditor *e = g.getEditor();
    e->show();
    QVERIFY(QTest::qWaitForWindowExposed(e));
    auto *combo = e->findChild<QComboBox *>(box);
    QVERIFY(combo);
    combo->showPopup();
    QAbstractItemView *view = combo->view();
    // The popup is a window of its own and may appear with a delay, so both its view and its
    // window are waited for before the grab.
    QTRY_VERIFY(view->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(view->window()));
    // RGB32 makes every pixel opaque, so it compares equal to a qRgb() value such as ground.
    const QImage shot = view->window()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // visualRect() speaks in viewport coordinates, while the picture covers the whole popup window
    // with its frame; this offset joins the two.
    const QPoint origin = view->viewport()->mapTo(view->window(), QPoint());
    const qreal ratio = shot.devicePixelRatio();

    int checked = 0;
    for (int row = 0; row < combo->count(); ++row) {
        // The intersection cuts off what is scrolled out of view. A row left with under 4 pixels
        // shows too little text to judge and is skipped.
        const QRect item = view->visualRect(combo->model()->index(row, 0)) & view->viewport()->rect();
        if (item.height() < 4)
            continue;
        // Logical to device pixels: at a ratio of 2, an item at (0, 20) with origin (1, 1) starts
        // at (2, 42) in the picture.
        const QRect area((item.topLeft() + origin) * ratio, item.size() * ratio);
        QHash<QRgb, int> counts;
        // Leaves out a one-pixel border, where a frame or a neighbouring row could mix in. QRect's
        // bottom() is the last row inside, so a 16-pixel item at 0 is read from 1 to 14.
        for (int y = area.top() + 1; y < area.bottom(); ++y) {
            for (int x = area.left() + 1; x < area.right(); ++x)
                ++counts[shot.pixel(x, y)];
        }
        // Text covers fewer pixels than the ground behind it, so the most frequent colour is taken
        // as the background. Starting at -1 lets the first entry win.
        QRgb background = 0;
        int most = -1;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            if (it.value() > most) {
                most = it.value();
                background = it.key();
            }
        }
        // Smoothed glyph edges lie between the text and ground colours, so the strongest contrast
        // found stands for the text itself. It starts at 1, the contrast of a colour with itself.
        double best = 1;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            best = qMax(best, contrast(it.key(), background));
        const QString what = QStringLiteral("\"%1\" on %2, contrast %3")
                                 .arg(combo->itemText(row), rgbText(background))
                                 .arg(best, 0, 'f', 2);
        // The current item is drawn highlighted, so its ground may differ; it still has to be
        // readable.
        if (row != combo->currentIndex())
            QVERIFY2(background == ground, qPrintable(what));
        // 4.5 is the WCAG AA minimum for text of normal size.
        QVERIFY2(best >= 4.5, qPrintable(what));
        ++checked;
    }
    // At most one row is the current one, so two checked rows mean at least one was held against
    // the expected ground. It also keeps an empty list from passing.
    QVERIFY(checked >= 2);
    combo->hidePopup();
}

void tst_groupsLooks::longNameElidedAtTheEnd_data()
{
    QTest::addColumn<QString>("owner");
    QTest::addColumn<QString>("label");
    // The two labels' names differ in the case of one letter, and findChild() is case-sensitive.
    QTest::newRow("controller caption") << "controller" << "groupNamelabel";
    QTest::newRow("tile header") << "tile" << "groupNameLabel";
}

// A long name ends in "…" inside its label, as the label is at the time
// (named before the owner is laid out, renamed, resized); the tool tip and
// the name read back hold it whole; a short name is shown whole, tip-less.
void tst_groupsLooks::longNameElidedAtTheEnd()
{
    QFETCH(QString, owner);
    QFETCH(QString, label);
    const QString longName = QStringLiteral("Mains left with delay towers");
    const QString shortName = QStringLiteral("Subs");

    Owners owners;
    auto setName = [&](const QString &name) {
        if (owner == QLatin1String("tile"))
            owners.tile.setGroupName(name);
        else
            owners.controller.setGroupName(name);
    };
    auto nameBack = [&] {
        return owner == QLatin1String("tile") ? owners.tile.getGroupName() : owners.controller.getGroupName();
    };
    QWidget *top = owners.owner(owner);
    auto *shown = top->findChild<QLabel *>(label);
    QVERIFY(shown);
    // A failing QVERIFY2 or QCOMPARE returns from this lambda only, not from the test. Callers
    // with further steps therefore ask currentTestFailed() and stop themselves.
    auto elidedInside = [&](const QString &why) {
        const QString text = shown->text();
        // contentsRect() leaves out frame and margins, so this is the width the text can really
        // use.
        const int room = shown->contentsRect().width();
        const QString what = QStringLiteral("%1: \"%2\" in %3 px").arg(why, text).arg(room);
        QVERIFY2(text.endsWith(QChar(0x2026)), qPrintable(what));
        // Dropping the ellipsis must leave a beginning of the full name: "Mains left…" gives
        // "Mains left".
        QVERIFY2(longName.startsWith(text.chopped(1)), qPrintable(what));
        QVERIFY2(shown->fontMetrics().horizontalAdvance(text) <= room, qPrintable(what));
        QCOMPARE(shown->toolTip(), longName);
        QCOMPARE(nameBack(), longName);
    };

    // Named while still hidden, so the text has to be fitted again once the layout gives the label
    // its final width.
    setName(longName);
    top->show();
    QVERIFY(QTest::qWaitForWindowExposed(top));
    // Qt creates a child widget 100 pixels wide, and both owners are fixed at 94, so a smaller
    // width shows that the layout has run.
    QTRY_VERIFY(shown->width() < 94); // laid out
    elidedInside(QStringLiteral("shown"));
    if (QTest::currentTestFailed())
        return;

    // Going from long to short also proves that the old tool tip is removed and not left behind.
    setName(shortName);
    QCOMPARE(shown->text(), shortName);
    QVERIFY(shown->toolTip().isEmpty());
    QCOMPARE(nameBack(), shortName);

    setName(longName);
    elidedInside(QStringLiteral("renamed"));
    if (QTest::currentTestFailed())
        return;
    const QString wide = shown->text();
    // Bypasses the layout. The label is visible, so its resize event is handled inside resize()
    // and the new text can be read right away.
    shown->resize(shown->width() / 2, shown->height());
    // The text must really have become shorter; otherwise the label kept its old elision.
    QVERIFY(shown->text().size() < wide.size());
    elidedInside(QStringLiteral("narrower"));
}

void tst_groupsLooks::namesKeepTheirDescenders_data()
{
    QTest::addColumn<QString>("owner");
    QTest::addColumn<QString>("label");
    QTest::newRow("controller caption") << "controller" << "groupNamelabel";
    QTest::newRow("tile group name") << "tile" << "groupNameLabel";
    QTest::newRow("tile channel name") << "tile" << "channelNameLabel";
}

// A name drawn in its label's font and height has all the ink it has with
// room to spare: nothing above the capitals or below the g is cut.
void tst_groupsLooks::namesKeepTheirDescenders()
{
    QFETCH(QString, owner);
    QFETCH(QString, label);

    Owners owners;
    QWidget *top = owners.owner(owner);
    top->show();
    QVERIFY(QTest::qWaitForWindowExposed(top));
    auto *shown = top->findChild<QLabel *>(label);
    QVERIFY(shown);
    // The label's height is read below and is only final after the layout.
    QTRY_VERIFY(shown->width() < 94); // laid out

    // Measures how much text is drawn at a given height: white on black, so the ground adds 0 and
    // each glyph pixel adds its grey value. Font and alignment come from the real label; width and
    // text are the same in both calls, so only the height can change the sum.
    auto ink = [&](int height) {
        QLabel probe(QStringLiteral("Left hang gjpqy"));
        probe.setStyleSheet(QStringLiteral("QLabel { background: black; color: white; }"));
        probe.setFont(shown->font());
        probe.setAlignment(shown->alignment());
        probe.resize(200, height);
        const QImage image = probe.grab().toImage();
        qint64 sum = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                sum += qGray(image.pixel(x, y));
        }
        return sum;
    };
    // For a label 11 pixels high this compares 11 with 21. A descender cut off at the lower edge
    // would make the first sum smaller.
    QCOMPARE(ink(shown->height()), ink(shown->height() + 10));
}

QTEST_MAIN(tst_groupsLooks)
#include "tst_groups_looks.moc"
