// Drag and drop of the device views: the "deviceItem" payload of the
// discovered list, and the project device table / grouping channel list
// reading "deviceItem" and "controllerItem" drops and writing channel drags.
// Payloads come from other programs too: counts and lengths are not trusted.

#include "link/channelkey.h"
#include "devices/dndlistwidget.h"
#include "devices/dndtablewidget.h"

#include <QtCore/QDataStream>
#include <QtCore/QMimeData>
#include <QtCore/QXmlStreamReader>
#include <QtGui/QDropEvent>
#include <QtGui/QFontMetrics>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>

namespace {

// Writes the count as a big-endian 32-bit number and then each string with its own byte length.
// The count is a separate argument, so a test can announce more or fewer entries than follow.
QByteArray deviceItems(const QStringList &entries, qint32 count)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << count;
    for (const QString &e : entries)
        out << e;
    return bytes;
}

// Puts a 32-bit length before the document. The default -1 stands for the document's real size;
// other values go out as given, so a wrong length can be sent, except -1 itself.
QByteArray controllerItem(const QByteArray &document, qint32 length = -1)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << (length < -1 ? length : (length == -1 ? qint32(document.size()) : length));
    // Raw, because streaming a QByteArray would add a second length in front of the text.
    out.writeRawData(document.constData(), document.size());
    return bytes;
}

QByteArray doc(const QString &body, const QString &root = QStringLiteral("treeData"),
               const QString &version = QStringLiteral("1.0"))
{
    // The three values are filled in by a single arg() call, so a percent sign inside the body is
    // not taken for another placeholder.
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE krvsys><%1 version=\"%2\">%3</%1>")
                .arg(root, version, body))
        .toUtf8();
}

// The key is passed as text, so a test can also send one that is no number. The optional reference
// is what the grouped CH_ITEM entries carry here.
QString channel(const QString &tag, const QString &name, const QString &key, bool withRef = false)
{
    return QStringLiteral("<%1><channelName>%2</channelName><matchIndex>%3</matchIndex>%4</%1>")
        .arg(tag, name, key, withRef ? QStringLiteral("<chCntrRef>7</chCntrRef>") : QString());
}

// A table of n rows of five cells, shown so that positions map to cells.
std::unique_ptr<dndTableWidget> makeTable(int rows)
{
    auto table = std::make_unique<dndTableWidget>();
    table->setColumnCount(5);
    table->setRowCount(rows);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < 5; ++c) {
            auto *item = new QTableWidgetItem(QStringLiteral("r%1c%2").arg(r).arg(c));
            // Channel and device both depend on the row, so no two rows share a key: row 2 gets
            // channel 8 of device 42, which the drag document test looks for.
            item->setData(Qt::UserRole, channelKeyInt(r + 6, 40 + r));
            table->setItem(r, c, item);
        }
    }
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setAcceptDrops(true);
    // High enough to leave free space under the few rows used here; belowRows() needs a point that
    // hits no cell.
    table->resize(600, 400);
    table->show();
    return table;
}

// Gives viewport coordinates, which is what the drag events sent to the viewport expect.
QPoint cellPos(QTableWidget *t, int row)
{
    return t->visualItemRect(t->item(row, 1)).center();
}

QPoint belowRows(QTableWidget *t)
{
    return QPoint(20, t->viewport()->height() - 5);
}

// Drag events go where the toolkit sends them: to the drop target that
// accepted the drag's enter event. Each helper ends the drag with a leave
// event, so no destroyed table stays the target.
struct Drag
{
    QTableWidget *table;
    // Owned by the drag because the events hold just a pointer to it; it has to live through
    // enter, move and drop.
    QMimeData mime;

    Drag(QTableWidget *t, const QString &format, const QByteArray &bytes)
        : table(t)
    {
        mime.setData(format, bytes);
    }
    ~Drag()
    {
        QDragLeaveEvent leave;
        QApplication::sendEvent(table->viewport(), &leave);
    }
    bool enter(const QPoint &pos)
    {
        QDragEnterEvent event(pos, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // Cleared beforehand, so isAccepted() afterwards tells what the table decided and not what
        // the event started with.
        event.setAccepted(false);
        QApplication::sendEvent(table->viewport(), &event);
        return event.isAccepted();
    }
    bool move(const QPoint &pos)
    {
        QDragMoveEvent event(pos, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        event.setAccepted(false);
        QApplication::sendEvent(table->viewport(), &event);
        return event.isAccepted();
    }
    bool drop(const QPoint &pos)
    {
        QDropEvent event(pos, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        event.setAccepted(false);
        QApplication::sendEvent(table->viewport(), &event);
        return event.isAccepted();
    }
};

// A whole drag ending in a drop at pos; true when the drop was accepted.
bool drop(QTableWidget *t, const QPoint &pos, const QString &format, const QByteArray &bytes)
{
    Drag drag(t, format, bytes);
    // The drop is sent only after an accepted enter, as in a real drag. False therefore means
    // refused at either step.
    return drag.enter(pos) && drag.drop(pos);
}

bool dragEnter(QTableWidget *t, const QPoint &pos)
{
    Drag drag(t, QStringLiteral("deviceItem"), deviceItems({"x"}, 1));
    return drag.enter(pos);
}

// Enters over the first row, then moves to pos.
bool dragMove(QTableWidget *t, const QPoint &pos)
{
    Drag drag(t, QStringLiteral("deviceItem"), deviceItems({"x"}, 1));
    // Row 0 is a cell, accepted both on-line and off-line, so the result depends on the move to
    // pos.
    return drag.enter(cellPos(t, 0)) && drag.move(pos);
}

} // namespace

// The tests build payload bytes with the helpers above or take them from the widgets, send them
// through real drag events, and watch the table's signals with spies. Devices come out as
// deviceToTable when the table is on-line and as deviceMatchAttempt when it is off-line; channels
// come out as channelToTable. Acceptance of the drop and the signals are checked separately, as a
// damaged payload may be accepted and yet yield nothing.
class TestDevicesDnd : public QObject
{
    Q_OBJECT

private slots:
    void listPayloadLayout();
    void listDragImage();
    void listPressOnEmptyPartClearsTheCurrentItem();

    void onlineDropsTakeDevices();
    void offlineDropsOnARowAskForMatches();
    void offlineDragsOnlyOverCells();
    void devicePayloadIsNotTrusted_data();
    void devicePayloadIsNotTrusted();

    void controllerDocuments_data();
    void controllerDocuments();
    void foreignRootIsRefused();
    void controllerPayloadLengths();
    void otherFormatsAreRefused();
    void dropsNeedAcceptDrops();

    void channelDragDocument();
};

void TestDevicesDnd::listPayloadLayout()
{
    const QStringList entries{"192.168.1.23,KRV Torvanel 3,x,0", "10.0.0.4,KRV Torvanel 10,y,2"};
    const QByteArray bytes = dndListWidget::deviceItemPayload(entries);
    // Four bytes for the count, then four for each length and two for each character. The entries
    // have 31 and 28 characters, so 4 + 66 + 60 = 130 bytes.
    QCOMPARE(bytes.size(), 4 + (4 + 2 * entries.at(0).size()) + (4 + 2 * entries.at(1).size()));
    QCOMPARE(bytes.left(4), QByteArray("\0\0\0\2", 4));
    const int len1 = 2 * entries.at(0).size();
    // The length counts bytes, not characters: 31 characters are 62 bytes, hex 3e, padded to the
    // eight digits of a 32-bit number.
    QCOMPARE(bytes.mid(4, 4), QByteArray::fromHex(QByteArray::number(len1, 16).rightJustified(8, '0')));
    // UTF-16 big-endian text.
    QCOMPARE(bytes.mid(8, 2), QByteArray("\0" "1", 2));
}

void TestDevicesDnd::listDragImage()
{
    dndListWidget list;
    // The longer entry comes second, so a width taken from the first one would fail.
    const QStringList entries{"short", "a much longer entry text"};
    const QPixmap image = list.deviceDragImage(entries);
    const QFontMetrics fm(list.font());
    QCOMPARE(image.width(), fm.horizontalAdvance(entries.at(1)) + 5);
    QCOMPARE(image.height(), 2 * fm.height());
}

void TestDevicesDnd::listPressOnEmptyPartClearsTheCurrentItem()
{
    dndListWidget list;
    list.resize(300, 300);
    list.addItem(QStringLiteral("127.0.0.21,KRV Torvanel 3,x,0"));
    list.show();
    list.setCurrentRow(0);
    QVERIFY(list.currentItem());
    // The list is 300 high with a single item at the top, so this point lies below it.
    const QPoint empty(20, 250);
    QTest::mousePress(list.viewport(), Qt::LeftButton, Qt::NoModifier, empty);
    QTest::mouseRelease(list.viewport(), Qt::LeftButton, Qt::NoModifier, empty);
    QVERIFY(!list.currentItem());
    // A second press goes to the standard handling.
    QTest::mousePress(list.viewport(), Qt::LeftButton, Qt::NoModifier, empty);
    QTest::mouseRelease(list.viewport(), Qt::LeftButton, Qt::NoModifier, empty);
    QVERIFY(!list.currentItem());
    const QPoint onItem = list.visualItemRect(list.item(0)).center();
    // The press alone must make the item current again, which shows that clearing it did not block
    // later presses.
    QTest::mousePress(list.viewport(), Qt::LeftButton, Qt::NoModifier, onItem);
    QCOMPARE(list.currentItem(), list.item(0));
}

void TestDevicesDnd::onlineDropsTakeDevices()
{
    auto table = makeTable(4);
    QSignalSpy taken(table.get(), &dndTableWidget::deviceToTable);
    QSignalSpy matched(table.get(), &dndTableWidget::deviceMatchAttempt);
    const QStringList entries{"127.0.0.21,KRV Torvanel 3,a,0", "127.0.0.22,KRV Torvanel 10,b,1"};
    QVERIFY(drop(table.get(), cellPos(table.get(), 2), "deviceItem", dndListWidget::deviceItemPayload(entries)));
    QCOMPARE(taken.count(), 2);
    // Just the address, the part before the first comma, is passed on.
    QCOMPARE(taken.at(0).at(0).toString(), QStringLiteral("127.0.0.21"));
    QCOMPARE(taken.at(1).at(0).toString(), QStringLiteral("127.0.0.22"));
    QCOMPARE(matched.count(), 0);
    // On-line, the free space under the rows accepts devices as well, since the target row plays
    // no part.
    QVERIFY(dragEnter(table.get(), belowRows(table.get())));
    QVERIFY(dragMove(table.get(), belowRows(table.get())));
}

void TestDevicesDnd::offlineDropsOnARowAskForMatches()
{
    auto table = makeTable(5);
    // True means off-line, as the next check confirms; makeTable() leaves the table on-line.
    table->setSystemLineState(true);
    QVERIFY(table->isSystemOffline());
    QSignalSpy taken(table.get(), &dndTableWidget::deviceToTable);
    QSignalSpy matched(table.get(), &dndTableWidget::deviceMatchAttempt);
    const QStringList entries{"127.0.0.21,KRV Torvanel 3,a,0", "127.0.0.22,KRV Torvanel 3,b,0"};
    QVERIFY(drop(table.get(), cellPos(table.get(), 3), "deviceItem", dndListWidget::deviceItemPayload(entries)));
    QCOMPARE(taken.count(), 0);
    QCOMPARE(matched.count(), 2);
    // Off-line, the whole entry is passed on together with the row it was dropped on, and both
    // entries get the same row.
    QCOMPARE(matched.at(0), (QVariantList{entries.at(0), 3}));
    QCOMPARE(matched.at(1), (QVariantList{entries.at(1), 3}));
    // The drop leaves its target as the one selected row, so the user sees what is being matched.
    QCOMPARE(table->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(table->selectionModel()->selectedRows().first().row(), 3);
}

void TestDevicesDnd::offlineDragsOnlyOverCells()
{
    auto table = makeTable(5);
    table->setSystemLineState(true);
    // Off-line, a device has to be matched with an existing row, so a place without a cell is
    // refused.
    QVERIFY(!dragEnter(table.get(), belowRows(table.get())));
    QVERIFY(!dragMove(table.get(), belowRows(table.get())));
    QVERIFY(dragEnter(table.get(), cellPos(table.get(), 1)));
    QVERIFY(dragMove(table.get(), cellPos(table.get(), 4)));
    // The selection follows the drag: it entered over row 0 and now marks row 4.
    QCOMPARE(table->selectionModel()->selectedRows().first().row(), 4);
}

void TestDevicesDnd::devicePayloadIsNotTrusted_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QStringList>("addresses");
    const QStringList two{"127.0.0.21,a", "127.0.0.22,b"};
    // Reading has to stop at the end of the data and not at the announced count; the two real
    // entries still arrive.
    QTest::newRow("count above the entries") << deviceItems(two, 1000000) << QStringList{"127.0.0.21", "127.0.0.22"};
    QTest::newRow("negative count") << deviceItems(two, -3) << QStringList();
    // Two bytes cannot hold the four-byte count.
    QTest::newRow("no count") << QByteArray("\0\0", 2) << QStringList();
    QByteArray cut = deviceItems(two, 2);
    // Takes three bytes off the second entry's text, whose stored length then goes past the end.
    // The first entry is whole and must still be delivered.
    cut.chop(3);
    QTest::newRow("second entry cut") << cut << QStringList{"127.0.0.21"};
    QByteArray huge = deviceItems({}, 1);
    // One entry announcing 2147483646 bytes with just two behind it. The length is even, as UTF-16
    // text requires, so it is the missing data that has to stop the reader.
    huge.append(QByteArray::fromHex("7ffffffe0031"));
    QTest::newRow("length beyond the data") << huge << QStringList();
}

void TestDevicesDnd::devicePayloadIsNotTrusted()
{
    QFETCH(QByteArray, payload);
    QFETCH(QStringList, addresses);
    auto table = makeTable(2);
    QSignalSpy taken(table.get(), &dndTableWidget::deviceToTable);
    // The drop itself is accepted for each of these payloads; the damage shows only in how many
    // addresses come out.
    QVERIFY(drop(table.get(), cellPos(table.get(), 0), "deviceItem", payload));
    QStringList got;
    for (const QVariantList &args : taken)
        got << args.at(0).toString();
    QCOMPARE(got, addresses);
}

void TestDevicesDnd::controllerDocuments_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QVariantList>("keys");
    QTest::addColumn<QStringList>("names");
    const QString top = QString::number(channelKeyInt(9, 23)); // negative as an int
    QTest::newRow("two new channels")
        << doc(channel("NEW_CH_ITEM", "a", "23") + channel("NEW_CH_ITEM", "b", top))
        << QVariantList{23, channelKeyInt(9, 23)} << QStringList{"a", "b"};
    QTest::newRow("two grouped channels")
        << doc(channel("CH_ITEM", "c", "5", true) + channel("CH_ITEM", "d", "6", true)) << QVariantList{5, 6}
        << QStringList{"c", "d"};
    // Channels inside a group are not reported; just the one directly below the root is.
    QTest::newRow("group with channels inside")
        << doc("<GROUP_ITEM><groupName>g</groupName>" + channel("CH_ITEM", "in", "9", true) + "</GROUP_ITEM>"
               + channel("NEW_CH_ITEM", "out", "10"))
        << QVariantList{10} << QStringList{"out"};
    // A key that is no number becomes 0, and the channel is still reported.
    QTest::newRow("key no number") << doc(channel("NEW_CH_ITEM", "x", "abc")) << QVariantList{0} << QStringList{"x"};
    // Either the root name or the version is enough for the document to be taken, as this row and
    // the next show. With both foreign it is refused, see foreignRootIsRefused().
    QTest::newRow("other root, our version") << doc(channel("NEW_CH_ITEM", "r", "3"), "other")
                                             << QVariantList{3} << QStringList{"r"};
    QTest::newRow("our root, other version") << doc(channel("NEW_CH_ITEM", "v", "4"), "treeData", "2.0")
                                             << QVariantList{4} << QStringList{"v"};
    QByteArray broken = doc(channel("NEW_CH_ITEM", "ok", "1") + channel("NEW_CH_ITEM", "lost", "2"));
    // The three closing tags at the end take 13 + 14 + 11 = 38 characters, so 40 also removes the
    // key "2" and the bracket before it. The second channel is broken off inside its matchIndex
    // tag and is not reported.
    broken.chop(40);
    QTest::newRow("broken after the first") << broken << QVariantList{1} << QStringList{"ok"};
    // An empty document has a correct length of 0, so its drop is accepted and no channel follows.
    QTest::newRow("empty") << QByteArray() << QVariantList{} << QStringList{};
}

void TestDevicesDnd::controllerDocuments()
{
    QFETCH(QByteArray, document);
    QFETCH(QVariantList, keys);
    QFETCH(QStringList, names);
    auto table = makeTable(1);
    QSignalSpy channels(table.get(), &dndTableWidget::channelToTable);
    // The channel format wins over a device payload in the same drag.
    QSignalSpy taken(table.get(), &dndTableWidget::deviceToTable);
    {
        Drag drag(table.get(), QStringLiteral("controllerItem"), controllerItem(document));
        // Added before the enter event, so the table sees both formats from the start of the drag.
        drag.mime.setData(QStringLiteral("deviceItem"), deviceItems({"127.0.0.9,x"}, 1));
        QVERIFY(drag.enter(cellPos(table.get(), 0)));
        QVERIFY(drag.drop(cellPos(table.get(), 0)));
    }
    QCOMPARE(taken.count(), 0);
    QVariantList gotKeys;
    QStringList gotNames;
    for (const QVariantList &args : channels) {
        gotKeys << args.at(0);
        gotNames << args.at(1).toString();
    }
    QCOMPARE(gotKeys, keys);
    QCOMPARE(gotNames, names);
}

void TestDevicesDnd::foreignRootIsRefused()
{
    auto table = makeTable(1);
    QSignalSpy channels(table.get(), &dndTableWidget::channelToTable);
    QVERIFY(!drop(table.get(), cellPos(table.get(), 0), "controllerItem",
                  controllerItem(doc(channel("NEW_CH_ITEM", "x", "1"), "other", "2.0"))));
    QCOMPARE(channels.count(), 0);
}

void TestDevicesDnd::controllerPayloadLengths()
{
    auto table = makeTable(1);
    QSignalSpy channels(table.get(), &dndTableWidget::channelToTable);
    const QByteArray document = doc(channel("NEW_CH_ITEM", "x", "1"));
    // The correct length goes first, so the refusals that follow can be put down to the length
    // alone.
    QVERIFY(drop(table.get(), cellPos(table.get(), 0), "controllerItem", controllerItem(document)));
    QCOMPARE(channels.count(), 1);
    // A length that does not fit the bytes is refused whole.
    QVERIFY(!drop(table.get(), cellPos(table.get(), 0), "controllerItem", controllerItem(document, 1 << 30)));
    // One byte too many is refused just like a huge length; the reader must not settle for a
    // shorter document.
    QVERIFY(!drop(table.get(), cellPos(table.get(), 0), "controllerItem",
                  controllerItem(document, qint32(document.size()) + 1)));
    QVERIFY(!drop(table.get(), cellPos(table.get(), 0), "controllerItem", controllerItem(document, -7)));
    QVERIFY(!drop(table.get(), cellPos(table.get(), 0), "controllerItem", QByteArray("\1", 1)));
    // Still the single channel from the first drop: no refused payload delivered part of its
    // content.
    QCOMPARE(channels.count(), 1);
}

void TestDevicesDnd::otherFormatsAreRefused()
{
    auto table = makeTable(1);
    QVERIFY(!drop(table.get(), cellPos(table.get(), 0), "text/plain", "hello"));
}

void TestDevicesDnd::dropsNeedAcceptDrops()
{
    auto table = makeTable(1);
    table->setAcceptDrops(false);
    QSignalSpy taken(table.get(), &dndTableWidget::deviceToTable);
    // The result of the drop is left aside; what matters is that no device reaches the table.
    drop(table.get(), cellPos(table.get(), 0), "deviceItem", deviceItems({"127.0.0.9,x"}, 1));
    QCOMPARE(taken.count(), 0);
}

void TestDevicesDnd::channelDragDocument()
{
    auto table = makeTable(4);
    QVERIFY(table->dragRows().isEmpty());
    // Rows are selected in the order 3, 0, 2, so the sorted result shows that dragRows() does not
    // follow the order of selection.
    table->selectRow(3);
    table->setRangeSelected(QTableWidgetSelectionRange(0, 0, 0, 4), true);
    table->setRangeSelected(QTableWidgetSelectionRange(2, 0, 2, 4), true);
    const QList<int> rows = table->dragRows();
    QCOMPARE(rows, (QList<int>{0, 2, 3}));
    // The label is put together from the row's five cells, in column order.
    QCOMPARE(table->channelLabel(2), QStringLiteral("r2c0 \"r2c1\" chr2c2 \"r2c3\" preset: r2c4"));

    const QByteArray payload = table->channelDragPayload(rows);
    QDataStream in(payload);
    qint32 n = 0;
    in >> n;
    // The length in front counts the document only, not its own four bytes.
    QCOMPARE(n, payload.size() - 4);
    const QByteArray document = payload.mid(4);
    QVERIFY(document.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE krvsys><treeData version=\"1.0\">"));
    // Trimmed first, so a line break at the very end is allowed.
    QVERIFY(!document.trimmed().contains('\n')); // nothing between the elements
    QCOMPARE(document.count("<NEW_CH_ITEM>"), 3);
    QVERIFY(document.contains(QString("<matchIndex>%1</matchIndex>").arg(channelKeyInt(8, 42)).toUtf8()));

    // What one table writes, the other reads back.
    auto other = makeTable(1);
    QSignalSpy channels(other.get(), &dndTableWidget::channelToTable);
    QVERIFY(drop(other.get(), cellPos(other.get(), 0), "controllerItem", payload));
    QCOMPARE(channels.count(), 3);
    // The second channel is row 2. Its label contains quotation marks and must come back unchanged
    // from the XML, as must the key.
    QCOMPARE(channels.at(1), (QVariantList{channelKeyInt(8, 42), table->channelLabel(2)}));

    const QStringList labels{table->channelLabel(0), table->channelLabel(2), table->channelLabel(3)};
    const QPixmap image = table->channelDragImage(labels);
    QCOMPARE(image.height(), 3 * QFontMetrics(table->font()).height());
    // The labels differ only in their row digit, so the first one stands for the width; 25 pixels
    // are added, against 5 in the device list.
    QCOMPARE(image.width(), QFontMetrics(table->font()).horizontalAdvance(labels.at(0)) + 25);
}

QTEST_MAIN(TestDevicesDnd)
#include "tst_devices_dnd.moc"
