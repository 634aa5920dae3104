// The small pieces of the project devices: channel keys, models and output
// modes, natural sort order, the bar meter, the address dialog and the power
// window. None of them needs the network.

#include "app/mainwindow.h"
#include "link/channelkey.h"
#include "devices/devicemodel.h"
#include "devices/deviceviews.h"
#include "devices/ipaddressinputdialog.h"
#include "channel/meter.h"
#include "devices/nofocusdelegate.h"
#include "devices/tablewidgetitem.h"
#include "devices/torvanelcontrol.h"
#include "devices/treewidgetitem.h"
#include "link/client.h"
#include "support/promptrecorder.h"

#include <QtGui/QImage>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QTreeWidget>

#include <cmath>
#include <limits>

namespace {

// Both stops carry the same colour, so each painted pixel of the bar has exactly that colour
// wherever it lies. With ObjectBoundingMode the coordinates 0 to 1 stretch over the painted shape,
// so one gradient fits a meter of 12 rows as well as one of 200.
QLinearGradient solid(const QColor &colour)
{
    QLinearGradient g(0, 0, 0, 1);
    g.setCoordinateMode(QGradient::ObjectBoundingMode);
    g.setColorAt(0, colour);
    g.setColorAt(1, colour);
    return g;
}

// The paint test compares grabbed pixels with these two for equality, so they must differ from
// each other and from the warning red (255, 0, 0).
const QColor kLit(0, 255, 0);
const QColor kDark(0, 65, 0);

// A meter of the given size with a green bar on dark green.
std::unique_ptr<Meter> makeMeter(int w, int h, float min, float max, bool horizontal = false, bool inverted = false)
{
    // The expected pixel counts in the tests are worked out as (level - min) / (max - min) times
    // the length along the bar, so w, h, min and max are chosen to give round numbers.
    auto m = std::make_unique<Meter>();
    m->setFixedSize(w, h);
    m->setLevelGradient(solid(kLit));
    m->setBackgroundGradient(solid(kDark));
    m->setMinimum(min);
    m->setMaximum(max);
    m->setHorizontal(horizontal);
    m->setInverted(inverted);
    return m;
}

// Renders the widget off screen, so the meter need not be shown. The coordinates count image
// pixels; they match widget coordinates only at a device pixel ratio of 1.
QColor pixel(Meter &m, int x, int y)
{
    return m.grab().toImage().pixelColor(x, y);
}

// Lets the test see the style option that painting really uses. The base class runs first, so the
// recorded state is the one it left behind. The member is mutable because initStyleOption is
// const.
class NoFocusProbe : public NoFocusDelegate
{
public:
    mutable QStyle::State seen;
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        NoFocusDelegate::initStyleOption(option, index);
        seen = option->state;
    }
};

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills a
// table, and the slot of the same name without the ending runs once for each of its rows. The
// class has no fields, so each test builds its own objects and none depends on an earlier one.
class TestDevicesWidgets : public QObject
{
    Q_OBJECT

private slots:
    void channelKeys_data();
    void channelKeys();
    void outputModeNames_data();
    void outputModeNames();
    void outputModeMasks();
    void modelCounts_data();
    void modelCounts();
    void naturalOrder_data();
    void naturalOrder();
    void treeItemsSortByTheSortColumn();
    void rowIndexFollowsRowsThatGo();
    void delegateDropsTheFocusFrame();

    void meterSingleValue();
    void meterLimitsAndInversion();
    void meterPeakHold();
    void meterHoldRestartsFromFreshPeaks();
    void meterStandbyAndWarning();
    void meterNanCountsAsTheMinimum();
    void meterPaintsItsRegions();

    void addressDialogProposals();
    void addressDialogRefusals();
    void addressDialogAcceptsAndCancels();
    void deviceAddresses_data();
    void deviceAddresses();
    void addressesInUseList();

    void powerWindowOfAnOfflineAmplifier();
};

// A key holds the channel in its top four bits and the device id below. Channel 2 with id 23 gives
// 0x20000000 | 0x17 = 0x20000017.
void TestDevicesWidgets::channelKeys_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("id");
    QTest::addColumn<quint32>("key");
    QTest::newRow("ch0") << 0 << 23 << quint32(23);
    QTest::newRow("ch2") << 2 << 23 << quint32((2u << 28) | 23u);
    QTest::newRow("ch7") << 7 << 254 << quint32(0x70000000u | 254u);
    // From channel 8 on, bit 31 is set and the key is negative as a signed int. These rows show
    // that the sign does not leak into the channel when it is shifted back out.
    QTest::newRow("ch8 sets the top bit") << 8 << 1 << quint32(0x80000001u);
    QTest::newRow("ch15") << 15 << 40 << quint32(0xF0000028u);
}

void TestDevicesWidgets::channelKeys()
{
    QFETCH(int, channel);
    QFETCH(int, id);
    QFETCH(quint32, key);
    QCOMPARE(channelKey(channel, id), key);
    QCOMPARE(channelOfKey(key), channel);
    QCOMPARE(deviceIdOfKey(key), id);
    // Kept as a signed int in item data and documents: the same bits come back.
    const int stored = channelKeyInt(channel, id);
    // The cast to quint32 comes before decoding: the stored int -2147483647 becomes 0x80000001
    // again, which is channel 8, id 1.
    QCOMPARE(channelOfKey(quint32(stored)), channel);
    QCOMPARE(deviceIdOfKey(quint32(stored)), id);
    // Only the id part is replaced. Channel 7 with id 254 becomes 0x70000063, still channel 7 but
    // now id 99.
    const quint32 moved = rekeyChannelKey(key, 99);
    QCOMPARE(channelOfKey(moved), channel);
    QCOMPARE(deviceIdOfKey(moved), 99);
}

void TestDevicesWidgets::outputModeNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("index");
    QTest::newRow("4 way") << "4 way" << 9;
    QTest::newRow("bridge + bridge") << "bridge + bridge" << 6;
    QTest::newRow("2 way + single channels") << "2 way + single channels" << 2;
    // Index 0 is both the mode "single channels" and the answer for a text outside the list, so a
    // name that cannot be matched ends in the mode where each channel stands alone.
    QTest::newRow("capital S") << "Single channels" << 0;
    QTest::newRow("trailing blank") << "single channels " << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("unknown") << "3 way" << 0;
}

void TestDevicesWidgets::outputModeNames()
{
    QFETCH(QString, name);
    QFETCH(int, index);
    QCOMPARE(MainWindow::outputModeFromString(name), index);
}

void TestDevicesWidgets::outputModeMasks()
{
    // The position in this list is the mode's index, and the masks below follow the same order. A
    // new mode needs an entry in both and a higher loop limit.
    const QStringList names{"single channels", "2 way + 2 way", "2 way + single channels", "single channels + 2 way",
                            "2 way + bridge", "bridge + 2 way", "bridge + bridge", "single channels + bridge",
                            "bridge + single channels", "4 way"};
    // Bit n is set when channel n leads an output. "2 way + single channels" is 0xD, binary 1101:
    // channels 0, 2 and 3 lead and channel 1 belongs to 0. A bridge joins a pair just as 2 way
    // does, so both give the same bits.
    const int masks[] = {0xF, 0x5, 0xD, 0x7, 0x5, 0x5, 0x5, 0x7, 0xD, 0x1};
    for (int i = 0; i < 10; ++i) {
        QCOMPARE(MainWindow::outputModeToString(i), names.at(i));
        QCOMPARE(MainWindow::outputModeFromString(names.at(i)), i);
        QCOMPARE(MainWindow::outputModeChannelMask(i), masks[i]);
    }
    // An index outside 0 to 9, negative ones included, falls back to the name and mask of mode 0.
    for (int outside : {10, -1, 1000}) {
        QCOMPARE(MainWindow::outputModeToString(outside), QStringLiteral("single channels"));
        QCOMPARE(MainWindow::outputModeChannelMask(outside), 0xF);
    }
    // The lead each channel shows: 2 way + single channels, 4 way, 2 way + 2 way;
    // channels from 5 on follow the last lead.
    const int leads[] = {0, 0, 2, 3, 3, 3, 3, 3};
    // The lead is the nearest set bit at or below the channel. Under 0xD, channel 1 finds bit 0,
    // and channels 4 to 7 find bit 3.
    for (int ch = 0; ch < 8; ++ch)
        QCOMPARE(MainWindow::leadChannelOf(0xD, ch), leads[ch]);
    for (int ch = 0; ch < 6; ++ch)
        QCOMPARE(MainWindow::leadChannelOf(0x1, ch), 0);
    QCOMPARE(MainWindow::leadChannelOf(0x5, 3), 2);
    QCOMPARE(MainWindow::leadChannelOf(0x5, 1), 0);
}

void TestDevicesWidgets::modelCounts_data()
{
    QTest::addColumn<QString>("model");
    // The counts stand in the order outputs, inputs, smps, fanControllers, as the comparison in
    // modelCounts() lists them.
    QTest::addColumn<QList<int>>("counts");
    QTest::newRow("Torvanel 3") << "KRV Torvanel 3" << QList<int>{4, 4, 2, 1};
    QTest::newRow("Torvanel 10") << "KRV Torvanel 10" << QList<int>{4, 4, 2, 1};
    QTest::newRow("Velmora") << "KRV Velmora" << QList<int>{8, 8, 4, 4};
    // This text begins with a known model name, so it shows that the whole name has to match. An
    // unknown model gives zeros instead of a guess.
    QTest::newRow("misspelt") << "KRV Torvanel 30" << QList<int>{0, 0, 0, 0};
    QTest::newRow("case") << "krv torvanel 3" << QList<int>{0, 0, 0, 0};
}

void TestDevicesWidgets::modelCounts()
{
    QFETCH(QString, model);
    QFETCH(QList<int>, counts);
    const DeviceModel m = DeviceModel::forName(model);
    // The extra parentheses keep the preprocessor from taking the commas inside the braces as
    // separators of the macro's arguments.
    QCOMPARE((QList<int>{m.outputs, m.inputs, m.smps, m.fanControllers}), counts);
}

void TestDevicesWidgets::naturalOrder_data()
{
    // Runs of digits compare by their value. Plain text order would put "ch10" before "ch2",
    // because '1' sorts before '2'.
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::newRow("ch2 < ch10") << "ch2" << "ch10";
    QTest::newRow("address .9 < .10") << "192.168.1.9" << "192.168.1.10";
    QTest::newRow("9 < 10") << "9" << "10";
    QTest::newRow("23 no_name < 100 a") << "23 no_name" << "100 a";
}

void TestDevicesWidgets::naturalOrder()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    TableWidgetItem a(first), b(second);
    QVERIFY(a < b);
    // Sorting needs a strict order, so the comparison must hold in one direction only.
    QVERIFY(!(b < a));

    QTableWidget table(0, 1);
    // The rows go in the wrong way round, so the sort has to swap them through the item's own
    // comparison. The row must exist before setItem, which then hands the item to the table.
    for (const QString &text : {second, first}) {
        table.insertRow(table.rowCount());
        table.setItem(table.rowCount() - 1, 0, new TableWidgetItem(text));
    }
    table.sortItems(0, Qt::AscendingOrder);
    QCOMPARE(table.item(0, 0)->text(), first);
}

// The row index of a table drops the rows that go, one device after
// another, and still finds the others' rows after a sort.
void TestDevicesWidgets::rowIndexFollowsRowsThatGo()
{
    QTableWidget table(0, 2);
    TableRowIndex index(&table, nullptr);
    // Three devices with two channels each make six rows. Both rows of a device carry the same id
    // in their key, so cells(id) has to return two cells.
    for (int id : {23, 24, 25}) {
        for (int ch = 0; ch < 2; ++ch) {
            const int row = table.rowCount();
            table.insertRow(row);
            auto *cell = new QTableWidgetItem(QStringLiteral("%1/%2").arg(id).arg(ch));
            cell->setData(Qt::UserRole, channelKeyInt(ch, id));
            table.setItem(row, 0, cell);
        }
    }
    // This row comes in at the top, so the table now has seven rows and each device row has moved
    // down by one. The index must cope with a position that has no item.
    table.insertRow(0); // a row without a first cell
    const auto texts = [&](int id) {
        QStringList found;
        for (QTableWidgetItem *cell : index.cells(id))
            found << cell->text();
        // Sorted because the test asks which cells are found, not in what order the index returns
        // them.
        found.sort();
        return found;
    };
    QCOMPARE(texts(24), QStringList({"24/0", "24/1"}));
    index.removeRows(index.cells(24));
    // Seven rows less the two of device 24.
    QCOMPARE(table.rowCount(), 5);
    QVERIFY(index.cells(24).isEmpty());
    // This row goes without the index being told, and the sort then reorders the other four.
    // Device 23 moves from rows 0 and 1 to rows 2 and 3, so row numbers remembered from before
    // would now point at device 25.
    table.removeRow(0);
    table.sortItems(0, Qt::DescendingOrder);
    QCOMPARE(texts(23), QStringList({"23/0", "23/1"}));
    index.removeRows(index.cells(25));
    QVERIFY(index.cells(25).isEmpty());
    QCOMPARE(texts(23), QStringList({"23/0", "23/1"}));
    QCOMPARE(table.rowCount(), 2);
}

void TestDevicesWidgets::treeItemsSortByTheSortColumn()
{
    QTreeWidget tree;
    tree.setColumnCount(2);
    auto *a = new TreeWidgetItem(&tree);
    a->setText(0, QStringLiteral("10 b"));
    a->setText(1, QStringLiteral("ch2"));
    auto *b = new TreeWidgetItem(&tree);
    b->setText(0, QStringLiteral("9 a"));
    b->setText(1, QStringLiteral("ch10"));
    // The two columns order the items in opposite ways: 9 before 10 puts b first in column 0, ch2
    // before ch10 puts a first in column 1. A comparison tied to one fixed column would fail one
    // of the checks.
    tree.sortItems(0, Qt::AscendingOrder);
    QCOMPARE(tree.topLevelItem(0), b);
    tree.sortItems(1, Qt::AscendingOrder);
    QCOMPARE(tree.topLevelItem(0), a);
}

void TestDevicesWidgets::delegateDropsTheFocusFrame()
{
    QTableWidget table(1, 1);
    table.setItem(0, 0, new QTableWidgetItem(QStringLiteral("x")));
    NoFocusProbe delegate;
    QStyleOptionViewItem option;
    // The option starts with the focus flag and two others, so the test can tell dropping the
    // focus alone from clearing the whole state.
    option.state = QStyle::State_HasFocus | QStyle::State_Selected | QStyle::State_Enabled;
    option.rect = QRect(0, 0, 40, 20);
    QImage image(40, 20, QImage::Format_ARGB32);
    QPainter p(&image);
    // paint() takes the option as const and works on a copy, so the result has to be read from the
    // probe and not from the local option.
    delegate.paint(&p, option, table.model()->index(0, 0));
    QVERIFY(!(delegate.seen & QStyle::State_HasFocus));
    QVERIFY(delegate.seen & QStyle::State_Selected);
}

void TestDevicesWidgets::meterSingleValue()
{
    // 1/55 of 12 rows truncates to 0, raised to 1.
    auto m = makeMeter(12, 12, 0, 55);
    m->setLevel(0);
    QCOMPARE(m->levelPixels(), 1);
    // 27.5 is half of 55, and half of 12 rows is 6.
    m->setLevel(27.5f);
    QCOMPARE(m->levelPixels(), 6);

    // Horizontal meters measure along their width.
    auto h = makeMeter(80, 12, 0, 55, true);
    h->setLevel(27.5f);
    // Half of the width 80. Measuring along the height would give 6.
    QCOMPARE(h->levelPixels(), 40);

    // The scale ends take effect at the next feed only.
    m->setMaximum(110);
    QCOMPARE(m->levelPixels(), 6);
    m->setLevel(27.5f);
    QCOMPARE(m->levelPixels(), 3);
}

void TestDevicesWidgets::meterLimitsAndInversion()
{
    // Not inverted: never the whole length (maximum - 1).
    auto m = makeMeter(10, 110, 0, 110);
    // With 110 rows for a span of 110 each unit is one row, so the limit can be read straight from
    // the count: 500 is cut to 109.
    m->setLevel(500);
    QCOMPARE(m->levelPixels(), 109);

    // Inverted: the maximum itself; painted as H - L + 1 rows at the top.
    auto inv = makeMeter(10, 110, 0, 110, false, true);
    inv->setLevel(500);
    QCOMPARE(inv->levelPixels(), 110);

    // setLevels limits both ends alike, inverted or not.
    auto hold = makeMeter(10, 110, 0, 110, false, true);
    hold->setLevels(500, 500);
    QCOMPARE(hold->levelPixels(), 109);
    // The lower end is cut in the same way, to one unit above the minimum: -5 counts as 1, which
    // is one row here.
    hold->setLevels(-5, -5);
    QCOMPARE(hold->levelPixels(), 1);
}

void TestDevicesWidgets::meterPeakHold()
{
    // Level 0 and peak 0 light nothing: no raise to 1 in this mode.
    auto small = makeMeter(12, 12, 0, 55);
    small->setLevels(0, 0);
    // One unit above the minimum is 1/55 of 12 rows, about 0.2, and that truncates to 0.
    // setLevel() would lift it to 1; setLevels() leaves it.
    QCOMPARE(small->levelPixels(), 0);
    QCOMPARE(small->holdPixels(), 0);

    auto m = makeMeter(20, 100, 0, 100);
    QCOMPARE(m->markerPixels(), 5);
    // This call is the first of the ten. The nine calls in the loop fill the window, and the one
    // after the loop pushes the 80 out of it.
    m->setLevels(10, 80);
    QCOMPARE(m->levelPixels(), 10);
    QCOMPARE(m->holdPixels(), 80);
    // The highest peak of the last ten calls stays on the marker...
    for (int i = 0; i < 9; ++i) {
        m->setLevels(10, 20);
        QCOMPARE(m->holdPixels(), 80);
    }
    // ...and is gone after ten lower ones.
    m->setLevels(10, 20);
    QCOMPARE(m->holdPixels(), 20);

    // Inverted: the smallest of 0 and the newest ten.
    auto inv = makeMeter(20, 100, 0, 100, false, true);
    inv->setLevels(50, 50);
    // One call leaves nine places of the history unfilled. They count as 0, and as the smallest
    // value wins on an inverted meter, the 50 just fed does not show.
    QCOMPARE(inv->holdPixels(), 0);
}

// A meter fed again after a gap (out of view, not fed) holds none of the
// peaks it had before: the hold marker follows the fresh peaks only, also
// on a scale below zero and on an inverted meter.
void TestDevicesWidgets::meterHoldRestartsFromFreshPeaks()
{
    auto m = makeMeter(20, 100, 0, 100);
    m->setLevels(10, 80);
    m->setLevels(10, 70);
    QCOMPARE(m->holdPixels(), 80);
    m->restartHold();
    QCOMPARE(m->holdPixels(), 80); // nothing changes until the next feed
    m->setLevels(10, 20);
    // Without the restart the 80 would still be among the ten newest peaks and would stay on the
    // marker.
    QCOMPARE(m->holdPixels(), 20);
    // From then on the ten newest peaks decide, as before.
    m->setLevels(10, 30);
    QCOMPARE(m->holdPixels(), 30);
    // The window now holds the 30 and nine tens; the tenth 10 after the loop drops the 30.
    for (int i = 0; i < 9; ++i) {
        m->setLevels(10, 10);
        QCOMPARE(m->holdPixels(), 30);
    }
    m->setLevels(10, 10);
    QCOMPARE(m->holdPixels(), 10);

    // Below zero: not the zeros of an empty history either.
    auto low = makeMeter(20, 60, -60, 0);
    low->setLevels(-50, -5);
    low->restartHold();
    low->setLevels(-50, -40);
    // -40 lies 20 units above -60, at one row per unit. The old peak of -5 would give 55 rows, and
    // an empty place counted as 0 would put the marker near the top.
    QCOMPARE(low->holdPixels(), 20);

    auto inv = makeMeter(20, 100, -100, 0, false, true);
    // On an inverted meter the smallest peak wins, so a kept -90 would hold the marker at 10 rows.
    // Without it, -30 lies 70 units above -100.
    inv->setLevels(-50, -90);
    inv->restartHold();
    inv->setLevels(-50, -30);
    QCOMPARE(inv->holdPixels(), 70);
}

void TestDevicesWidgets::meterStandbyAndWarning()
{
    auto m = makeMeter(20, 100, 0, 100);
    // Feeding through setLevels() puts the meter into hold mode, and the reset on standby goes the
    // same way. Level and marker therefore both end at one row, one unit above the minimum.
    m->setLevels(50, 90);
    m->setStandby(true);
    QVERIFY(!m->isActive());
    // Reset to the minimum through setLevels (hold mode), peaks cleared.
    QCOMPARE(m->levelPixels(), 1);
    QCOMPARE(m->holdPixels(), 1);

    // Feeds still count pixels while frozen; warnings are lost.
    m->setLevels(70, 70);
    QCOMPARE(m->levelPixels(), 70);
    m->setWarning(true);
    // A warning set during standby is not kept for later: it is still off after standby ends and
    // has to be set again.
    QVERIFY(!m->isWarning());
    m->setStandby(false);
    QVERIFY(m->isActive());
    QVERIFY(!m->isWarning());
    m->setWarning(true);
    QVERIFY(m->isWarning());

    // Inverted meters reset to their maximum.
    auto inv = makeMeter(20, 100, 0, 100, false, true);
    // Fed through setLevel(), so the reset uses that path too, where an inverted meter may reach
    // its full 100 rows. setLevels() would stop at 99.
    inv->setLevel(10);
    inv->setStandby(true);
    QCOMPARE(inv->levelPixels(), 100);

    QVERIFY(!m->getPostFader());
    m->setPostFader(true);
    QVERIFY(m->getPostFader());
}

void TestDevicesWidgets::meterNanCountsAsTheMinimum()
{
    // Comparisons with NaN are false, so a plain limit check would let it through, and converting
    // it to an integer has no defined result. The logarithm of a negative number, used at the end
    // of this test, gives NaN as well.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto m = makeMeter(20, 100, 0, 100);
    // Fed first so that a meter that just ignored the NaN would still show 50 rows and fail.
    m->setLevel(50);
    m->setLevel(nan);
    QCOMPARE(m->levelPixels(), 1);
    m->setLevels(nan, nan);
    QCOMPARE(m->levelPixels(), 1);
    QCOMPARE(m->holdPixels(), 1);
    // A negative amplifier value, as the views compute it.
    m->setLevel(20.0f * std::log10(-0.5f) + 60);
    QCOMPARE(m->levelPixels(), 1);
}

void TestDevicesWidgets::meterPaintsItsRegions()
{
    auto v = makeMeter(20, 100, 0, 100);
    v->setLevel(50);
    // Level 50 lights the lower half, rows 50 to 99, as y counts from the top. Row 75 is lit and
    // row 25 is dark.
    QCOMPARE(pixel(*v, 10, 75), kLit);
    QCOMPARE(pixel(*v, 10, 25), kDark);
    v->setWarning(true);
    // The warning recolours the unlit part only; the bar itself keeps its colour.
    QCOMPARE(pixel(*v, 10, 25), QColor(255, 0, 0));
    QCOMPARE(pixel(*v, 10, 75), kLit);

    // The hold marker: T rows at H - P, only on upright vertical meters.
    v->setWarning(false);
    // The bar takes rows 90 to 99. The marker starts at 100 - 80 = 20 and is five rows thick, so
    // it covers rows 20 to 24. Row 22 is inside it and row 40 lies in the gap.
    v->setLevels(10, 80);
    QCOMPARE(pixel(*v, 10, 22), kLit);
    QCOMPARE(pixel(*v, 10, 40), kDark);
    QCOMPARE(pixel(*v, 10, 95), kLit);

    auto inv = makeMeter(20, 100, 0, 100, false, true);
    // 100 - 30 + 1 = 71 rows from the top are lit, so row 50 is inside and row 85 is outside.
    inv->setLevel(30);
    QCOMPARE(pixel(*inv, 10, 50), kLit);
    QCOMPARE(pixel(*inv, 10, 85), kDark);

    auto h = makeMeter(100, 20, 0, 100, true);
    // The bar grows from the left: 40 columns are lit, which includes x = 20 but not x = 60.
    h->setLevel(40);
    QCOMPARE(pixel(*h, 20, 10), kLit);
    QCOMPARE(pixel(*h, 60, 10), kDark);

    auto hinv = makeMeter(100, 20, 0, 100, true, true);
    // Here the bar shrinks as the level rises. At 40 it still covers x = 30 from the left but no
    // longer x = 80. A vertical inverted meter keeps one row at its maximum, while this one keeps
    // nothing.
    hinv->setLevel(40);
    QCOMPARE(pixel(*hinv, 30, 10), kLit);
    QCOMPARE(pixel(*hinv, 80, 10), kDark);
    hinv->setLevel(100); // the maximum lights nothing here
    QCOMPARE(pixel(*hinv, 30, 10), kDark);

    // A resize keeps the old pixmaps: the new part shows nothing of them.
    auto r = makeMeter(20, 100, 0, 100);
    // 99 lights nearly all of the old 100 rows, so a stretched or repeated pixmap would show as
    // lit at row 150.
    r->setLevel(99);
    r->setFixedSize(20, 200);
    QVERIFY(pixel(*r, 10, 150) != kLit);
}

void TestDevicesWidgets::addressDialogProposals()
{
    ipAddressInputDialog dialog;
    // The test reaches the boxes by object name, so renaming one in the dialog breaks these
    // lookups.
    auto *b0 = dialog.findChild<QSpinBox *>(QStringLiteral("ipByte0spinBox"));
    auto *b1 = dialog.findChild<QSpinBox *>(QStringLiteral("ipByte1spinBox"));
    auto *b2 = dialog.findChild<QSpinBox *>(QStringLiteral("ipByte2spinBox"));
    auto *b3 = dialog.findChild<QSpinBox *>(QStringLiteral("ipByte3spinBox"));
    // findChild() gives null for an unknown name. QVERIFY leaves the test here, before the
    // pointers are used.
    QVERIFY(b0 && b1 && b2 && b3);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Varnolith"));
    QCOMPARE(dialog.size(), QSize(278, 120));
    // 0 and 255 cannot be entered as the last number, the same limits that isDeviceAddress()
    // applies.
    QCOMPARE(b3->minimum(), 1);
    QCOMPARE(b3->maximum(), 254);

    dialog.setHostAddress(QStringLiteral("192.168.1.10"));
    // prepare() keeps the first three numbers of the host and proposes a last number, so the host
    // address has to be set before it. The proposal is 1, since the host itself ends in 10.
    dialog.prepare();
    QCOMPARE((QList<int>{b0->value(), b1->value(), b2->value(), b3->value()}), (QList<int>{192, 168, 1, 1}));
    // The proposed number is selected, so typing replaces it.
    QCOMPARE(b3->findChild<QLineEdit *>()->selectedText(), QStringLiteral("1"));

    ipAddressInputDialog second;
    second.setHostAddress(QStringLiteral("192.168.1.1"));
    second.prepare();
    // The host itself holds 1, so the proposal moves on to 2.
    QCOMPARE(second.findChild<QSpinBox *>(QStringLiteral("ipByte3spinBox"))->value(), 2);

    PromptRecorder prompts;
    b3->setValue(30);
    dialog.findChild<QPushButton *>(QStringLiteral("okButton"))->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.getAddress(), QStringLiteral("192.168.1.30"));
    // After an accepted address the next proposal is one higher: 30 leads to 31.
    dialog.prepare();
    QCOMPARE(b3->value(), 31);

    b3->setValue(254);
    dialog.findChild<QPushButton *>(QStringLiteral("okButton"))->click();
    QCOMPARE(dialog.getAddress(), QStringLiteral("192.168.1.254"));
    // 254 is the top of the box, so the proposal stays there instead of going on to 255.
    dialog.prepare();
    QCOMPARE(b3->value(), 254);
    QCOMPARE(prompts.count(), 0);
}

void TestDevicesWidgets::addressDialogRefusals()
{
    PromptRecorder prompts;
    ipAddressInputDialog dialog;
    // The host address counts as an entry in use, next to the two added below. That makes the
    // three entries checked at the end.
    dialog.setHostAddress(QStringLiteral("192.168.1.10"));
    dialog.addAddressInUse(QStringLiteral("172.16.0.23"));
    dialog.addAddressInUse(QStringLiteral("10.9.9.23"));
    auto set = [&dialog](int a, int b, int c, int d) {
        dialog.findChild<QSpinBox *>(QStringLiteral("ipByte0spinBox"))->setValue(a);
        dialog.findChild<QSpinBox *>(QStringLiteral("ipByte1spinBox"))->setValue(b);
        dialog.findChild<QSpinBox *>(QStringLiteral("ipByte2spinBox"))->setValue(c);
        dialog.findChild<QSpinBox *>(QStringLiteral("ipByte3spinBox"))->setValue(d);
        // The result is cleared before each click, so a value other than 0 afterwards can only
        // come from that click.
        dialog.setResult(0);
        dialog.findChild<QPushButton *>(QStringLiteral("okButton"))->click();
    };
    // Every refusal is an information box with one Ok.
    auto informs = [&prompts] {
        for (const prompt::Request &r : prompts.requests()) {
            if (r.icon != QMessageBox::Information || r.buttons != QMessageBox::Ok)
                return false;
        }
        // Without any box the loop has nothing to object to, so the count is checked too.
        return prompts.count() > 0;
    };

    set(192, 168, 1, 10);
    QVERIFY(informs());
    QCOMPARE(prompts.texts(), QStringList{"Address in use by host, please select another!"});
    QCOMPARE(prompts.requests().first().title, QStringLiteral("Varnolith"));
    QCOMPARE(dialog.result(), 0);

    // The last number alone decides: the host's 10 is in use everywhere.
    prompts.clear();
    set(10, 0, 0, 10);
    QCOMPARE(prompts.texts(), QStringList{"Address in use, please select another!"});
    QVERIFY(informs());

    // One box per entry with that last number.
    prompts.clear();
    set(192, 168, 1, 23);
    // 23 is the last number of both added entries, although neither shares the first three numbers
    // with the address entered.
    QCOMPARE(prompts.texts(), (QStringList{"Address in use, please select another!", "Address in use, please select another!"}));
    QCOMPARE(dialog.result(), 0);

    // Network-wide and multicast addresses name no amplifier.
    for (int first : {0, 224, 255}) {
        prompts.clear();
        set(first, 1, 2, 3);
        // The last number 3 is free, so the one box comes from the first number alone.
        QCOMPARE(prompts.count(), 1);
        QVERIFY(prompts.texts().first().contains(QStringLiteral("not valid")));
        QVERIFY(informs());
        QCOMPARE(dialog.result(), 0);
    }
    // The host and the two added entries; none of the refused addresses was put on the list.
    QCOMPARE(dialog.getAddressesInUse().size(), 3);

}

void TestDevicesWidgets::addressDialogAcceptsAndCancels()
{
    PromptRecorder prompts;
    ipAddressInputDialog dialog;
    dialog.setHostAddress(QStringLiteral("127.0.0.1"));
    dialog.prepare();
    dialog.findChild<QSpinBox *>(QStringLiteral("ipByte3spinBox"))->setValue(21);
    // Loopback stays allowed: simulated amplifiers live there.
    dialog.findChild<QPushButton *>(QStringLiteral("okButton"))->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.getAddress(), QStringLiteral("127.0.0.21"));
    // Accepting puts the address on the list by itself; the test never adds it.
    QVERIFY(dialog.getAddressesInUse().contains(QStringLiteral("127.0.0.21")));

    // Taken before the cancelled round, to show that cancelling adds nothing. The next proposal is
    // then still counted from the accepted 21 and comes out as 22.
    const QStringList before = dialog.getAddressesInUse();
    dialog.prepare();
    dialog.findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(dialog.getAddressesInUse(), before);
    dialog.prepare();
    QCOMPARE(dialog.findChild<QSpinBox *>(QStringLiteral("ipByte3spinBox"))->value(), 22);
    QCOMPARE(prompts.count(), 0);
}

void TestDevicesWidgets::deviceAddresses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("valid");
    QTest::newRow("plain") << "192.168.1.23" << true;
    QTest::newRow("loopback") << "127.0.0.21" << true;
    // The highest first number allowed, as multicast begins at 224.
    QTest::newRow("223 first") << "223.1.1.1" << true;
    QTest::newRow("0 first") << "0.1.2.3" << false;
    QTest::newRow("multicast") << "224.0.0.1" << false;
    QTest::newRow("last 0") << "10.0.0.0" << false;
    QTest::newRow("last 255") << "10.0.0.255" << false;
    QTest::newRow("256") << "10.256.0.1" << false;
    QTest::newRow("three fields") << "10.0.1" << false;
    QTest::newRow("five fields") << "10.0.0.1.2" << false;
    // Refused although the value 23 would be in range: some address parsers read a leading zero as
    // octal, where 023 means 19.
    QTest::newRow("leading zero") << "10.0.0.023" << false;
    // Qt's toInt() accepts a plus sign and surrounding blanks, so this row and the next need a
    // check of the characters and not just of the number.
    QTest::newRow("sign") << "+10.0.0.1" << false;
    QTest::newRow("blank") << "10.0.0.1 " << false;
    QTest::newRow("letters") << "a.b.c.d" << false;
    QTest::newRow("empty field") << "10..0.1" << false;
}

void TestDevicesWidgets::deviceAddresses()
{
    QFETCH(QString, address);
    QFETCH(bool, valid);
    QCOMPARE(ipAddressInputDialog::isDeviceAddress(address), valid);
}

void TestDevicesWidgets::addressesInUseList()
{
    ipAddressInputDialog dialog;
    QCOMPARE(dialog.getHostAddress(), QStringLiteral("0.0.0.0"));
    dialog.addAddressInUse(QStringLiteral("10.0.0.5"));
    // Adding an address twice keeps one entry, so a single removal is enough to free it.
    dialog.addAddressInUse(QStringLiteral("10.0.0.5"));
    QCOMPARE(dialog.getAddressesInUse(), QStringList{"10.0.0.5"});
    // Removing an address that is not on the list changes nothing.
    dialog.removeAddressInUse(QStringLiteral("10.0.0.6"));
    QCOMPARE(dialog.getAddressesInUse().size(), 1);
    dialog.removeAddressInUse(QStringLiteral("10.0.0.5"));
    QVERIFY(dialog.getAddressesInUse().isEmpty());
}

void TestDevicesWidgets::powerWindowOfAnOfflineAmplifier()
{
    // The window works with a pointer to this device. Locals are destroyed in reverse order, so
    // the device declared first outlives the window.
    client device;
    device.setUnitType(QStringLiteral("KRV Torvanel 3"));
    torvanelControl window(&device);
    QCOMPARE(window.objectName(), QStringLiteral("torvanelControl"));
    QCOMPARE(window.size(), QSize(340, 85));
    QCOMPARE(window.windowTitle(), QStringLiteral("Dialog"));
    QCOMPARE(window.getDevice(), &device);
    auto *power = window.findChild<QPushButton *>(QStringLiteral("powerButton"));
    auto *led = window.findChild<QLabel *>(QStringLiteral("powerStatus"));
    auto *label = window.findChild<QLabel *>(QStringLiteral("ipAddLabel"));
    QVERIFY(power && led && label);
    QCOMPARE(power->toolTip(), QStringLiteral("Switch power state"));
    // The button keeps no pressed state of its own; its text and the led tell the state.
    QVERIFY(!power->isCheckable());

    // Not on-line counts as standby; a click does nothing.
    QCOMPARE(power->text(), QStringLiteral("power on"));
    // The pixmaps are compared as images, because QPixmap has no comparison by content.
    QCOMPARE(led->pixmap(Qt::ReturnByValue).toImage(), QPixmap(QStringLiteral(":/images/green-led-off_medium.png")).toImage());
    power->click();
    QCOMPARE(power->text(), QStringLiteral("power on"));
    QVERIFY(power->isEnabled());

    // The argument tells whether the amplifier is in standby. With false the led is lit and the
    // button offers the opposite action, "power off".
    window.setPowerButton(false);
    QCOMPARE(power->text(), QStringLiteral("power off"));
    QCOMPARE(led->pixmap(Qt::ReturnByValue).toImage(), QPixmap(QStringLiteral(":/images/green-led-on_medium.png")).toImage());

    QCOMPARE(label->text(), QStringLiteral("IP address:"));
    window.setIpAddress(QStringLiteral("192.168.1.23"));
    QCOMPARE(label->text(), QStringLiteral("IP address: 192.168.1.23"));

    // The spy has to be connected before the click, as it records only signals sent after it was
    // made.
    QSignalSpy pressed(&window, &torvanelControl::ipAddButtonPressed);
    auto *edit = window.findChild<QPushButton *>(QStringLiteral("ipEditButton"));
    QCOMPARE(edit->text(), QStringLiteral("edit "));
    edit->click();
    QCOMPARE(pressed.count(), 1);
    // The signal carries the window's device, so a receiver can tell which amplifier's address is
    // to be edited.
    QCOMPARE(pressed.first().at(0).value<client *>(), &device);
}

// Creates the main function with a QApplication, which the widgets here need. The moc output is
// included below it because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(TestDevicesWidgets)
#include "tst_devices_widgets.moc"
