// The channel table, the Grouping channel list, the overview rows and the
// channel strip windows, driven directly with off-line clients: output-role
// labels per output mode, the cells of new rows, natural order, removal of a
// device's channels, the digital sample rate cell, the selectors that follow
// the selection, the overview's cells and their fan-out to following
// channels, and opening and releasing strips.

#include "link/channelkey.h"
#include "support_channelrig.h"

#include "channel/eqdisplay.h"
#include "channel/firdisplay.h"
#include "channel/torvanelchannelstrip.h"
#include "devices/dndtablewidget.h"
#include "channel/meter.h"
#include "devices/treewidgetitem.h"
#include "support/netns.h"

#include <QtCore/QPointer>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QTreeWidget>

using namespace rig;

namespace {

constexpr int kGood[] = {0, 115, 0};
// The dark red that marks trouble: expected behind an off-line device's id cell in the table and
// behind the mute cell of a muted overview row.
constexpr int kBad[] = {115, 0, 0};

// Compares the four components one by one, so a colour that is right but half transparent fails
// with the default alpha. Only the brush's colour is read, not its style; a test that cares
// whether anything is painted at all has to check the style itself. Taking the array by reference
// makes one of another size fail to compile.
bool hasColour(const QBrush &brush, const int (&rgb)[3], int alpha = 255)
{
    const QColor c = brush.color();
    return c.red() == rgb[0] && c.green() == rgb[1] && c.blue() == rgb[2] && c.alpha() == alpha;
}

// Lists the strips still in use. A released strip stays a child of the window until its deferred
// deletion is handled, so counting children alone would be too high; the dynamic property tells
// the two apart. Where the property was not set, it reads as an invalid variant, which converts to
// false, and the strip counts as open. Strips come in the order they were added to the window,
// which the callers' first() and last() rely on.
QList<torvanelChannelStrip *> strips(MainWindow &w)
{
    QList<torvanelChannelStrip *> open;
    for (torvanelChannelStrip *s : w.findChildren<torvanelChannelStrip *>()) {
        if (!s->property("varnolithReleased").toBool())
            open << s;
    }
    return open;
}

} // namespace

// Every test function, and every data row, runs between its own init() and cleanup() with a new
// window. A test registers clients with offlineClient(), has the window build rows, overview items
// or strips from them, then calls the window's methods or emits the signals it listens to and
// reads the result back from the widgets. Rows are found by match index and widgets by object
// name, so renaming a widget breaks the lookups here.
class TestChannelsTable : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void labels_data();
    void labels();
    void newRowCells();
    void devicesInNaturalOrder();
    void removeDeviceChannels();
    void outputModeTakenOverReleasesStripsLater();
    void sampleRateCell();
    void selectorsFollowSelection();
    void presetSelectorReference();
    void overviewRow();
    void overviewFollowingChannels_data();
    void overviewFollowingChannels();
    void overviewDoubleClick();
    void stripWindows();
    void stripTitle();

private:
    // A project client that never connects: off-line first, then its address.
    client *offlineClient(int id, int mode = 0, int outputs = 4, const QString &ip = QString());
    // Its overview item with its channel rows, as the device table makes them.
    QTreeWidgetItem *addOverview(client *c);

    WindowPtr w;
    // Declared after the window and so destroyed before it by default; cleanup() resets both by
    // hand to get the opposite order.
    std::unique_ptr<PromptRecorder> prompts;
};

void TestChannelsTable::initTestCase()
{
    initEnvironment();
}

void TestChannelsTable::init()
{
    REQUIRE_PRIVATE_NETNS();
    // The recorder exists before the window is built and outlives it, so it covers the window's
    // whole life, construction and destruction included.
    prompts.reset(new PromptRecorder);
    w.reset(new MainWindow);
}

void TestChannelsTable::cleanup()
{
    w.reset();
    prompts.reset();
}

// Builds a client with as many inputs as outputs, so a four-output client has inputs 0 to 3. An
// empty ip means the address derived from the id.
client *TestChannelsTable::offlineClient(int id, int mode, int outputs, const QString &ip)
{
    auto *c = new client(w.get());
    c->setNumChannelOutputs(outputs);
    c->setNumChannelInputs(outputs);
    c->setUnitType(QStringLiteral("KRV Torvanel 3"));
    c->setMatchIndex(id);
    c->setOutputModus(mode);
    c->setSystemLineState(true);
    c->setIpAddress(ip.isEmpty() ? address(id) : ip);
    // The window finds its clients through this map. Without the entry, a channel key or a signal
    // sender could not be matched to a project client. The tests keep plain pointers and do not
    // delete the client; it was given the window at construction.
    w->projectDevices.insert(id, c);
    return c;
}

// Makes the device's top-level item, then one child per output, so child(n) is channel n. Unlike
// the channel table, the followers of a ganged pair get rows here too.
QTreeWidgetItem *TestChannelsTable::addOverview(client *c)
{
    auto *item = new TreeWidgetItem(byName<QTreeWidget>(*w, "overviewTreeWidget"));
    item->setText(0, c->getVarnolithName());
    // The match index ties the item to its client, as the channel keys do for the table rows.
    item->setData(0, Qt::UserRole, c->getMatchIndex());
    for (int ch = 0; ch < c->getNumChannelOutputs(); ++ch)
        w->addDeviceToOverview(ch, item);
    return item;
}

// Each expected list has one entry per row, in order. A group of ganged outputs shares the row of
// its lead channel: mode 2 joins 1 and 2 and leaves 3 and 4 alone, which makes three rows out of
// four outputs.
void TestChannelsTable::labels_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("outputs");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("single channels") << 0 << 4 << QStringList{"1", "2", "3", "4"};
    QTest::newRow("2 way + 2 way") << 1 << 4 << QStringList{"1 active 2", "3 active 4"};
    QTest::newRow("2 way + single channels") << 2 << 4 << QStringList{"1 active 2", "3", "4"};
    QTest::newRow("single channels + 2 way") << 3 << 4 << QStringList{"1", "2", "3 active 4"};
    QTest::newRow("2 way + bridge") << 4 << 4 << QStringList{"1 active 2", "3 bridged 4"};
    QTest::newRow("bridge + 2 way") << 5 << 4 << QStringList{"1 bridged 2", "3 active 4"};
    QTest::newRow("bridge + bridge") << 6 << 4 << QStringList{"1 bridged 2", "3 bridged 4"};
    QTest::newRow("single channels + bridge") << 7 << 4 << QStringList{"1", "2", "3 bridged 4"};
    QTest::newRow("bridge + single channels") << 8 << 4 << QStringList{"1 bridged 2", "3", "4"};
    QTest::newRow("4 way") << 9 << 4 << QStringList{"1 active 234"};
    // Outputs 5 to 8 get no rows of their own; they are added to the label of the fourth row,
    // which thus reads "45678".
    QTest::newRow("eight outputs follow channel 4") << 0 << 8 << QStringList{"1", "2", "3", "45678"};
    QTest::newRow("no outputs, no rows") << 0 << 0 << QStringList{};
}

void TestChannelsTable::labels()
{
    QFETCH(int, mode);
    QFETCH(int, outputs);
    QFETCH(QStringList, expected);
    client *c = offlineClient(31, mode, outputs);
    w->addDeviceChannelsToTable(c);

    QTableWidget *table = byName<QTableWidget>(*w, "tableWidget");
    // Both views must show the same labels, so one expected list serves them both.
    QCOMPARE(column(table, 2, rowsOfDevice(table, 31)), expected);
    QCOMPARE(column(w->groupingChannelList, 2, rowsOfDevice(w->groupingChannelList, 31)), expected);
    // The client keeps each lead channel's label.
    const int mask = MainWindow::outputModeChannelMask(mode);
    QStringList stored;
    // The mode mask is tested for the first four channels only, hence the cap for eight outputs;
    // with no outputs the loop does not run and the list stays empty. In mode 1 the leads are
    // channels 0 and 2, so bits 0 and 2 must be set and bits 1 and 3 clear to collect "1 active 2"
    // and "3 active 4".
    for (int ch = 0; ch < qMin(outputs, 4); ++ch) {
        if ((mask >> ch) & 1)
            stored << c->getOutputModeAtChString(ch);
    }
    QCOMPARE(stored, expected);
}

void TestChannelsTable::newRowCells()
{
    client *c = offlineClient(31);
    w->addDeviceChannelsToTable(c);
    QTableWidget *table = byName<QTableWidget>(*w, "tableWidget");
    QCOMPARE(table->rowCount(), 4);

    // Row 2 is the third channel, so its label is "3" while its key holds the zero-based 2.
    // Picking a middle row also catches a builder that fills just the first or last one.
    const QStringList row2 = column(table, 0, {2}) + column(table, 1, {2}) + column(table, 2, {2})
        + column(table, 3, {2}) + column(table, 4, {2}) + column(table, 5, {2}) + column(table, 6, {2})
        + column(table, 7, {2}) + column(table, 8, {2});
    // The preset name is asked of the client, so the test does not depend on what an unset preset
    // is called.
    QCOMPARE(row2, (QStringList{"31", "no_name", "3", "ch_name", "", c->getChannelPresetName(2), "", "analog",
                                "no input"}));
    QVERIFY(hasColour(table->item(2, 0)->background(), kBad)); // off-line
    // Each of the nine cells carries the channel key, so a handler can identify the channel from
    // whichever cell was clicked.
    for (int col = 0; col < 9; ++col) {
        QCOMPARE(table->item(2, col)->data(Qt::UserRole).toInt(), channelKeyInt(2, 31));
        QVERIFY(!(table->item(2, col)->flags() & Qt::ItemIsEditable));
    }

    dndTableWidget *list = w->groupingChannelList;
    QCOMPARE(list->rowCount(), 4);
    QStringList listRow;
    for (int col = 0; col < 5; ++col) {
        listRow << list->item(3, col)->text();
        QCOMPARE(list->item(3, col)->data(Qt::UserRole).toInt(), channelKeyInt(3, 31));
    }
    QCOMPARE(listRow, (QStringList{"31", "no_name", "4", "ch_name", c->getChannelPresetName(3)}));
    // The Grouping list leaves the id cell unpainted, although the same device is marked as
    // off-line in the main table.
    QVERIFY(list->item(3, 0)->background().style() == Qt::NoBrush);
}

// Device 10 is added first and 9 second, so insertion order gives the wrong result, and so does
// sorting as text, where "10" comes before "9". Device 9 runs in mode 9 and takes one row, which
// puts device 10 in rows 1 to 4.
void TestChannelsTable::devicesInNaturalOrder()
{
    w->addDeviceChannelsToTable(offlineClient(10));
    w->addDeviceChannelsToTable(offlineClient(9, 9));
    QTableWidget *table = byName<QTableWidget>(*w, "tableWidget");
    QCOMPARE(column(table, 0, {0, 1, 2, 3, 4}), (QStringList{"9", "10", "10", "10", "10"}));
    // Rows of one device keep their channel order.
    QCOMPARE(column(table, 2, {1, 2, 3, 4}), (QStringList{"1", "2", "3", "4"}));
    QCOMPARE(column(w->groupingChannelList, 0, {0, 1}), (QStringList{"9", "10"}));
}

void TestChannelsTable::removeDeviceChannels()
{
    client *a = offlineClient(31);
    // Mode 1 gives the second device two rows, so the counts after the removal cannot be mixed up
    // with the four rows of the first.
    client *b = offlineClient(32, 1);
    for (client *c : {a, b}) {
        w->addDeviceChannelsToTable(c);
        addOverview(c);
    }
    QTreeWidgetItem *overviewA = byName<QTreeWidget>(*w, "overviewTreeWidget")->topLevelItem(0);
    // A group name and colour are written by hand, so there is something to clear when the
    // device's channels go.
    overviewA->child(1)->setText(3, QStringLiteral("Front"));
    overviewA->child(1)->setBackground(3, QColor(200, 0, 0));
    w->openChannelStrip(a, 0);
    w->openChannelStrip(a, 2);
    w->openChannelStrip(b, 0);
    // The guarded pointer turns null when the strip is destroyed, which lets the test tell a
    // hidden strip from a deleted one. The first strip is the one opened for device 31, channel 0.
    QPointer<torvanelChannelStrip> stripA = strips(*w).first();
    QCOMPARE(strips(*w).size(), 3);

    w->removeDeviceChannels(a);

    QTableWidget *table = byName<QTableWidget>(*w, "tableWidget");
    QVERIFY(rowsOfDevice(table, 31).isEmpty());
    QVERIFY(rowsOfDevice(w->groupingChannelList, 31).isEmpty());
    QCOMPARE(rowsOfDevice(table, 32).size(), 2);
    QCOMPARE(rowsOfDevice(w->groupingChannelList, 32).size(), 2);
    QCOMPARE(overviewA->child(1)->text(3), QString());
    // The overview row itself stays; just its group cell is emptied and made transparent.
    QCOMPARE(overviewA->child(1)->background(3).color().alpha(), 0);
    // Only the other amplifier's strip is left; the released ones go later.
    QCOMPARE(strips(*w).size(), 1);
    QCOMPARE(strips(*w).first()->getClient(), b);
    QVERIFY(stripA && !stripA->isVisible());
    // No event loop runs between these steps, so a pending deletion would stay pending. Sending
    // the deferred deletes explicitly makes the strip go at a known moment.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!stripA);
}

void TestChannelsTable::outputModeTakenOverReleasesStripsLater()
{
    client *c = offlineClient(31);
    w->addDeviceChannelsToTable(c);
    // Connected before the lambda below. Slots run in connection order, so by the time the lambda
    // looks at the strip the window has already handled the new mode. With the two swapped, the
    // check would pass even if the window deleted the strip at once.
    connect(c, &client::outputModeChanged, w.get(), &MainWindow::changeOutputMode);
    w->openChannelStrip(c, 0);
    QPointer<torvanelChannelStrip> strip = strips(*w).first();

    // The amplifier's own mode arrives while the client's signal is running:
    // the strip is cut off at once and deleted only afterwards.
    bool aliveInside = false;
    connect(c, &client::outputModeChanged, this, [&] { aliveInside = !strip.isNull(); });
    c->setOutputModus(9);
    emit c->outputModeChanged();
    QVERIFY(aliveInside);
    QVERIFY(strip && !strip->isVisible());
    QVERIFY(strips(*w).isEmpty());
    // The four rows of mode 0 have been replaced by the single row of a 4 way device.
    QCOMPARE(column(byName<QTableWidget>(*w, "tableWidget"), 2, {0}), QStringList{"1 active 234"});
    QCOMPARE(byName<QTableWidget>(*w, "tableWidget")->rowCount(), 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!strip);

    // A sender that is no project client changes nothing.
    w->changeOutputMode();
    // The slot was called directly, not through a signal, so it had no sender to look up. The one
    // row from mode 9 must still stand.
    QCOMPARE(byName<QTableWidget>(*w, "tableWidget")->rowCount(), 1);
}

void TestChannelsTable::sampleRateCell()
{
    client *c = offlineClient(31);
    // Makes channel 1 digital and feeds it from input 2. Row 1 is therefore the one that may
    // react, and only to a rate change on input 2; channel 2 stays analog.
    c->setInputSource(1, 1);
    c->setActiveInputs(1, 2, true);
    w->addDeviceChannelsToTable(c);
    QTableWidget *table = byName<QTableWidget>(*w, "tableWidget");
    // A marker text that the window would not write itself, so a rewrite of the cell shows even if
    // it gave the value from before.
    table->item(1, 7)->setText(QStringLiteral("unchanged"));
    table->item(2, 7)->setText(QStringLiteral("unchanged"));

    // Input numbers outside the amplifier's inputs come from a bad report.
    for (int input : {-1, 4, 15, 99})
        w->channelDigitalInputSampleRateChanged(c, input);
    // An input that does not feed the channel changes nothing.
    w->channelDigitalInputSampleRateChanged(c, 0);
    QCOMPARE(table->item(1, 7)->text(), QStringLiteral("unchanged"));

    // No rate known yet: just "digital"; an analog row is left alone.
    w->channelDigitalInputSampleRateChanged(c, 2);
    QCOMPARE(table->item(1, 7)->text(), QStringLiteral("digital"));
    QCOMPARE(table->item(2, 7)->text(), QStringLiteral("unchanged"));
}

void TestChannelsTable::selectorsFollowSelection()
{
    w->addDeviceChannelsToTable(offlineClient(31));
    w->addDeviceChannelsToTable(offlineClient(32, 0, 8));
    QTableWidget *table = byName<QTableWidget>(*w, "tableWidget");
    QComboBox *inputs = byName<QComboBox>(*w, "inputSelectBox");
    QComboBox *sources = byName<QComboBox>(*w, "sourceSelectBox");
    auto items = [](QComboBox *box) {
        QStringList texts;
        for (int i = 0; i < box->count(); ++i)
            texts << box->itemText(i);
        return texts;
    };
    // The selectors show disagreement by a style sheet alone, so the comparison needs this exact
    // string.
    const QString differs = QStringLiteral("QComboBox::down-arrow {image: url(:/images/not-equal-to.png);}");

    table->item(0, 7)->setText(QStringLiteral("digital 48.0kHz"));
    table->item(1, 7)->setText(QStringLiteral("digital"));
    table->item(0, 8)->setText(QStringLiteral("1 + 2"));
    table->item(1, 8)->setText(QStringLiteral("1 + 2"));
    selectRows(table, {0, 1});
    // Four outputs give four single inputs, each neighbouring pair as a sum, and "no input": 4 + 2
    // + 1 = 7 entries.
    QCOMPARE(items(inputs), (QStringList{"1", "2", "1 + 2", "3", "4", "3 + 4", "no input"}));
    QCOMPARE(inputs->currentText(), QStringLiteral("1 + 2"));
    QCOMPARE(sources->currentText(), QStringLiteral("digital")); // the rate does not count
    QVERIFY(sources->styleSheet() != differs);
    QVERIFY(inputs->styleSheet() != differs);

    // Rows that disagree mark the selectors.
    selectRows(table, {1, 2});
    // Row 1 has "1 + 2" and row 2 "no input". The box keeps the value of the first selected row
    // and shows the difference only by its mark.
    QCOMPARE(inputs->currentText(), QStringLiteral("1 + 2"));
    QCOMPARE(sources->styleSheet(), differs);
    QCOMPARE(inputs->styleSheet(), differs);

    // The eight-output amplifier's row fills the inputs for eight.
    const int eight = rowsOfDevice(table, 32).first();
    selectRows(table, {eight});
    // Eight single inputs, four pairs and "no input" make 13, so the list has been rebuilt for
    // this device and not kept from the four-output one.
    QCOMPARE(inputs->count(), 8 + 4 + 1);
    QCOMPARE(inputs->currentText(), QStringLiteral("no input"));

    // No whole row: marks cleared, entries kept.
    table->clearSelection();
    QVERIFY(inputs->styleSheet() != differs);
    QCOMPARE(inputs->count(), 13);
}

void TestChannelsTable::presetSelectorReference()
{
    w->addDeviceChannelsToTable(offlineClient(31));
    QTableWidget *table = byName<QTableWidget>(*w, "tableWidget");
    QComboBox *presets = byName<QComboBox>(*w, "presetselectBox");
    presets->clear();
    presets->addItems({QStringLiteral("Lib A"), QStringLiteral("Lib B"), QStringLiteral("Lib C")});
    // "Lib C" is used by none of the rows, so any change made by the selection shows.
    presets->setCurrentIndex(2);
    const QStringList names{"EMPTY", "Lib A", "Lib B", "Lib A"};
    for (int r = 0; r < 4; ++r)
        table->item(r, 5)->setText(names.at(r));

    // All "EMPTY": the preset selector is left as it was.
    selectRows(table, {0});
    QCOMPARE(presets->currentText(), QStringLiteral("Lib C"));
    // Rows that are all "EMPTY" count as equal.
    QVERIFY(presets->property("isEqual").toBool());

    // The first selected row with a preset is the reference.
    selectRows(table, {0, 1});
    QCOMPARE(presets->currentText(), QStringLiteral("Lib A"));
    // "EMPTY" is passed over as reference but still takes part in the comparison, so a row without
    // a preset next to one with "Lib A" is a difference.
    QVERIFY(!presets->property("isEqual").toBool());

    selectRows(table, {1, 3});
    QVERIFY(presets->property("isEqual").toBool());

    selectRows(table, {2, 3});
    // Row 2 comes first, so "Lib B" is chosen although row 3 has "Lib A".
    QCOMPARE(presets->currentText(), QStringLiteral("Lib B"));
    QVERIFY(!presets->property("isEqual").toBool());
}

void TestChannelsTable::overviewRow()
{
    client *c = offlineClient(31);
    // Values other than the defaults are set before the row exists. The displays can show them
    // only if they are filled from the client when they are made, since no change signal is
    // connected here.
    c->getUserEq(2, 1)->setGain(-6.0f);
    c->setFirCoeffs(2, {0.5f, 0.25f, 0.125f, 0.0625f}, QStringLiteral("taps.txt"));
    QTreeWidgetItem *device = addOverview(c);
    QTreeWidget *tree = byName<QTreeWidget>(*w, "overviewTreeWidget");
    QCOMPARE(device->childCount(), 4);
    QTreeWidgetItem *row = device->child(2);
    // Added while the overview is not shown: the cells come a few rows at a
    // time once rows have stopped coming for a while, with the curves of the
    // client.
    QVERIFY(!tree->itemWidget(row, 5));
    // Polls while events are handled and goes on as soon as the widget appears; the 20 seconds are
    // an upper limit. The cells of one row must come together, because the next two checks use
    // those of columns 11 and 12 without waiting.
    QTRY_VERIFY_WITH_TIMEOUT(tree->itemWidget(row, 5), 20000);
    QCOMPARE(tree->itemWidget(row, 11)->findChild<eqDisplay *>()->band(1).getGain(), -6.0f);
    QCOMPARE(tree->itemWidget(row, 12)->findChild<firDisplay *>()->firCoeffs().size(), 4);
    // Those still waiting when the overview shows are made then.
    client *late = offlineClient(32);
    late->getUserEq(0, 3)->setGain(2.5f);
    QTreeWidgetItem *lateDevice = addOverview(late);
    QVERIFY(!tree->itemWidget(lateDevice->child(0), 5));
    QVERIFY(showOverview(*w));
    // Read without waiting: showing the overview has to finish the pending rows before it returns,
    // or itemWidget() would give null here.
    QCOMPARE(tree->itemWidget(lateDevice->child(0), 11)->findChild<eqDisplay *>()->band(3).getGain(), 2.5f);
    // Added while it is shown: at once.
    QTreeWidgetItem *shown = addOverview(offlineClient(33));
    QVERIFY(tree->itemWidget(shown->child(0), 5));
    QCOMPARE(row->text(0), QStringLiteral("ch 3"));
    QCOMPARE(row->text(1), QStringLiteral("no_name"));
    QCOMPARE(row->text(4), QStringLiteral("analog no input"));
    QCOMPARE(row->text(6), QStringLiteral("  normal  "));
    QCOMPARE(row->background(6).color().alpha(), 0);
    QCOMPARE(row->text(7), QStringLiteral("  -60.0 dB  "));
    QCOMPARE(row->text(8), QStringLiteral("  muted  "));
    QVERIFY(hasColour(row->background(8), kBad));
    QCOMPARE(row->text(10), QStringLiteral("0.00 ms"));
    // Column 0 has no alignment set, so it stays at the default 0, while the others are centred.
    QCOMPARE(row->textAlignment(0), 0);
    for (int col = 1; col < 14; ++col)
        QCOMPARE(row->textAlignment(col), int(Qt::AlignHCenter | Qt::AlignVCenter));

    struct Cell { int column; QSize size; };
    // Columns 5, 9 and 13 each hold a meter inside a container widget, which is why it is searched
    // for below the item widget. Sizes are fixed; the middle one is narrower.
    for (const Cell &cell : {Cell{5, {80, 12}}, Cell{9, {18, 12}}, Cell{13, {80, 12}}}) {
        auto *meter = tree->itemWidget(row, cell.column)->findChild<Meter *>();
        QVERIFY(meter);
        QCOMPARE(meter->size(), cell.size);
    }
    auto *eq = tree->itemWidget(row, 11)->findChild<eqDisplay *>();
    auto *fir = tree->itemWidget(row, 12)->findChild<firDisplay *>();
    QVERIFY(eq && fir);
    QCOMPARE(eq->size(), QSize(100, 21));
    QCOMPARE(fir->size(), QSize(100, 21));

    auto *preFader = tree->itemWidget(row, 5)->findChild<QCheckBox *>();
    QVERIFY(preFader);
    QCOMPARE(preFader->text(), QStringLiteral("pre fad."));
    // Smaller than the overview's own text.
    preFader->ensurePolished();
    // A font from a style sheet takes effect when the widget is polished, hence the call before. A
    // font sized in pixels reports a point size of -1 and would fail this check.
    QVERIFY(tree->font().pointSize() > 7);
    QCOMPARE(preFader->font().pointSize(), 7);
    auto *input = tree->itemWidget(row, 5)->findChild<Meter *>();
    QVERIFY(!input->getPostFader());
    preFader->click();
    QVERIFY(input->getPostFader());
}

// A lead channel writes its own row and those of its followers, but a follower writes only its
// own. Channel 7 has no row among the four and must touch none.
void TestChannelsTable::overviewFollowingChannels_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QList<int>>("written");
    QTest::newRow("2 way lead 1") << 1 << 0 << QList<int>{0, 1};
    QTest::newRow("2 way lead 3") << 1 << 2 << QList<int>{2, 3};
    QTest::newRow("2 way follower") << 1 << 1 << QList<int>{1};
    QTest::newRow("4 way") << 9 << 0 << QList<int>{0, 1, 2, 3};
    QTest::newRow("single") << 0 << 3 << QList<int>{3};
    QTest::newRow("no such channel") << 0 << 7 << QList<int>{};
}

void TestChannelsTable::overviewFollowingChannels()
{
    QFETCH(int, mode);
    QFETCH(int, channel);
    QFETCH(QList<int>, written);
    client *c = offlineClient(31, mode);
    QTreeWidgetItem *device = addOverview(c);
    QVERIFY(showOverview(*w));
    // The slots take the client from the signal's sender, so they have to be reached through these
    // connections to have any effect.
    connect(c, &client::localGainChanged, w.get(), &MainWindow::setOverviewGain);
    connect(c, &client::localMuteChanged, w.get(), &MainWindow::setOverviewMute);
    connect(c, &client::localPolarityChanged, w.get(), &MainWindow::setOverviewPolarityReversed);
    connect(c, &client::localDelayChanged, w.get(), &MainWindow::setOverviewDelay);
    connect(c, &client::localUserEqChanged, w.get(), &MainWindow::setOverviewEq);
    connect(c, &client::localFirFilterChanged, w.get(), &MainWindow::setOverviewFir);

    emit c->localGainChanged(-3.5f, channel);
    emit c->localMuteChanged(false, channel);
    emit c->localPolarityChanged(true, channel);
    // A delay of 96.0 must show as "1.00 ms", so the slot divides by 96 on the way to the cell.
    emit c->localDelayChanged(96.0, channel);
    // The EQ and FIR data are read from the client by channel number, so a number beyond its
    // channels must not be used as an index. The signals above merely carry the number along.
    if (channel < client::kChannels) {
        c->getUserEq(channel, 2)->setGain(4.5f);
        // The signal carries only channel and band, so the gain has to be stored in the client
        // first. It is set for the given channel alone; the rows of its followers must still show
        // 4.5.
        emit c->localUserEqChanged(channel, 2);
        // No emit follows, unlike for the EQ: the test relies on setFirCoeffs() to announce the
        // change itself.
        c->setFirCoeffs(channel, {0.5f, 0.25f}, QStringLiteral("taps.txt"));
    }

    QTreeWidget *tree = byName<QTreeWidget>(*w, "overviewTreeWidget");
    for (int row = 0; row < 4; ++row) {
        QTreeWidgetItem *item = device->child(row);
        const bool hit = written.contains(row);
        QCOMPARE(item->text(7), hit ? QStringLiteral("  -3.5 dB  ") : QStringLiteral("  -60.0 dB  "));
        QCOMPARE(item->text(8), hit ? QStringLiteral("unmuted") : QStringLiteral("  muted  "));
        QCOMPARE(item->text(6), hit ? QStringLiteral("reversed") : QStringLiteral("  normal  "));
        QCOMPARE(item->text(10), hit ? QStringLiteral("1.00 ms") : QStringLiteral("0.00 ms"));
        auto *eq = tree->itemWidget(item, 11)->findChild<eqDisplay *>();
        // Rows that were not written must still show the gain of a default band, taken from a new
        // Biquad instead of a literal.
        QCOMPARE(eq->band(2).getGain(), hit ? 4.5f : Biquad().getGain());
        auto *fir = tree->itemWidget(item, 12)->findChild<firDisplay *>();
        QCOMPARE(fir->firCoeffs().size(), hit ? 2 : 0);
    }

    // Without a client as sender nothing changes.
    w->setOverviewGain(-10.0f, channel);
    // The direct call had no sender, so no row may show the new gain, not even the one the channel
    // number names.
    for (int row = 0; row < 4; ++row)
        QVERIFY(device->child(row)->text(7) != QStringLiteral("  -10.0 dB  "));
}

void TestChannelsTable::overviewDoubleClick()
{
    client *c = offlineClient(31);
    QTreeWidgetItem *device = addOverview(c);
    QTreeWidget *tree = byName<QTreeWidget>(*w, "overviewTreeWidget");

    // Columns that open nothing, and the device's own item.
    for (int col : {0, 1, 2, 3, 4, 5, 9, 13})
        emit tree->itemDoubleClicked(device->child(0), col);
    // Column 7 does open a strip on a channel row, so here it is the device item that is turned
    // away, not the column.
    emit tree->itemDoubleClicked(device, 7);
    QVERIFY(strips(*w).isEmpty());

    // A grouped channel is refused with the group's name.
    device->child(2)->setText(3, QStringLiteral("Front fills"));
    emit tree->itemDoubleClicked(device->child(2), 8);
    QVERIFY(strips(*w).isEmpty());
    // One prompt in all also shows that the earlier double clicks were ignored without a message.
    QCOMPARE(prompts->count(), 1);
    QVERIFY(prompts->texts().first().contains(QStringLiteral("Channel in group \"Front fills\" cannot be controlled")));

    // A bridged pair opens its master.
    c->setOutputModus(8); // bridge + single channels: channel 0 bridged
    // Guards the setup: without a bridged channel 0 the next step would not test the redirection
    // to the master.
    QVERIFY(c->getBridgeMode(0));
    // Child 1 is the second half of the bridge, so channel 0 must open in its place.
    emit tree->itemDoubleClicked(device->child(1), 7);
    QCOMPARE(strips(*w).size(), 1);
    QCOMPARE(strips(*w).first()->getChannel(), 0);
    // Channel 3 is single in mode 8, so it opens as itself.
    emit tree->itemDoubleClicked(device->child(3), 12);
    QCOMPARE(strips(*w).size(), 2);
    QCOMPARE(strips(*w).last()->getChannel(), 3);
}

void TestChannelsTable::stripWindows()
{
    client *a = offlineClient(31);
    client *b = offlineClient(32);
    w->addDeviceChannelsToTable(a);

    // A negative channel is refused before any window is made.
    w->openChannelStrip(a, -1);
    QVERIFY(strips(*w).isEmpty());

    w->openChannelStrip(a, 0);
    QCOMPARE(strips(*w).size(), 1);
    torvanelChannelStrip *first = strips(*w).first();
    const QString title = first->windowTitle();
    QVERIFY(first->isVisible());
    QCOMPARE(first->parent(), w.get());
    w->openChannelStrip(a, 0);
    // Opening the same channel twice reuses the strip instead of adding a second one.
    QCOMPARE(strips(*w).size(), 1);
    QCOMPARE(first->windowTitle(), title);
    QVERIFY(first->isVisible());

    w->openChannelStrip(a, 1);
    // This device has no rows in the table; a strip needs only the client.
    w->openChannelStrip(b, 0);
    QCOMPARE(strips(*w).size(), 3);

    // Show mode reaches open strips, and new strips start in it.
    QVERIFY(!first->isShowMode());
    // Both steps are needed: the signal reaches the strips that are already open, while one opened
    // later takes its state from the flag.
    w->showMode = true;
    emit w->inShowMode(true);
    QVERIFY(first->isShowMode());

    // The Grouping list's double click opens the row's channel; an unknown device nothing.
    const int row = rowsOfDevice(w->groupingChannelList, 31).last();
    emit w->groupingChannelList->itemDoubleClicked(w->groupingChannelList->item(row, 3));
    QCOMPARE(strips(*w).size(), 4);
    QCOMPARE(strips(*w).last()->getChannel(), 3);
    // The key names device 77, which is not in the project. The item belongs to no table, so the
    // handler may use nothing but its data.
    QTableWidgetItem stray;
    stray.setData(Qt::UserRole, channelKeyInt(0, 77));
    w->onChannelTableItemDoubleClicked(&stray);
    w->onChannelTableItemDoubleClicked(nullptr);
    QCOMPARE(strips(*w).size(), 4);

    // Closing releases the strip later; opening again builds a new one.
    QPointer<torvanelChannelStrip> closed = first;
    // The strip leaves the open list at once, which brings the count from 4 to 3, but the object
    // lives until the deferred delete below.
    first->done(0);
    QCOMPARE(strips(*w).size(), 3);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!closed);
    w->openChannelStrip(a, 0);
    QCOMPARE(strips(*w).size(), 4);
    QVERIFY(strips(*w).last()->isShowMode());
}

void TestChannelsTable::stripTitle()
{
    client *c = offlineClient(23, 0, 4, QStringLiteral("192.168.1.23"));
    w->addDeviceChannelsToTable(c);
    w->openChannelStrip(c, 0);
    // The title joins match index, device name, channel number counted from 1, channel name,
    // preset and line state. The address given above does not appear in it.
    QCOMPARE(strips(*w).first()->windowTitle(),
             QStringLiteral("23 \"no_name\" ch1 \"ch_name\" preset: %1 offline").arg(c->getChannelPresetName(0)));
}

QTEST_MAIN(TestChannelsTable)
#include "tst_channels_table.moc"
