// The "controllerItem" drag payload: writing and reading back, the document
// layout other widgets rely on, and payloads from other programs that must
// change nothing.
#include "link/controlleritem.h"

#include <QtCore/QDataStream>
#include <QtCore/QXmlStreamReader>
#include <QtTest/QtTest>

using namespace controlleritem;

// Lets Status be used as a column type in the test data table below.
Q_DECLARE_METATYPE(controlleritem::Status)

namespace {

// Puts a length before the document that need not match its size, which is how the refused
// payloads are made. The raw write matters: streaming the QByteArray itself would add a second
// length of its own.
QByteArray prefixed(const QByteArray &document, qint32 length)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << length;
    out.writeRawData(document.constData(), document.size());
    return bytes;
}

// The well-formed case, where the stated length is the true one, so a test sees only the effect of
// the document's content.
QByteArray prefixed(const QByteArray &document)
{
    return prefixed(document, qint32(document.size()));
}

// Wraps a body in the header and root element that the reader accepts. Its closing tag is 11 bytes
// long, which the broken document test relies on.
QByteArray treeData(const QByteArray &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE krvsys><treeData version=\"1.0\">" + body
        + "</treeData>";
}

// The values are picked to show losses: quotes and an ampersand need escaping in XML, the first
// group's ref does not fit in 32 bits, one channel has a ref of 0, and the last key is negative
// (0x90000021 read as a signed 32-bit number).
QList<Element> twoLevelTree()
{
    Element top = Element::group(QStringLiteral("Mains \"L&R\""), true, 0x7f12345678ull);
    top.children << Element::channel(QStringLiteral("31 \"amp 31\" ch1 \"Left\" preset: EMPTY"), 31, 0x55aa01ull);
    Element sub = Element::group(QStringLiteral("Subs"), false, 77);
    sub.children << Element::channel(QStringLiteral("32 \"amp 32\" ch3 active 4"), int(0x20000020), 0);
    top.children << sub;
    return {top, Element::newChannel(QStringLiteral("33 ch1"), -1879048159)};
}

} // namespace

class TestControllerItem : public QObject
{
    Q_OBJECT

private slots:
    void twoLevelTreeRoundTripsByteForByte()
    {
        const QByteArray once = write(twoLevelTree());
        const Document doc = read(once);
        QCOMPARE(doc.status, Status::Ok);
        // Comparing bytes after a second write covers fields not checked one by one below. It
        // would miss a value lost already in the first write, which is why the fields are also
        // compared with the source values.
        QCOMPARE(write(doc.items), once);

        QCOMPARE(doc.items.size(), 2);
        const Element &top = doc.items.at(0);
        QCOMPARE(top.kind, Kind::Group);
        QCOMPARE(top.name, QStringLiteral("Mains \"L&R\""));
        QVERIFY(top.rootNode);
        QCOMPARE(top.ref, 0x7f12345678ull);
        QCOMPARE(top.children.size(), 2);
        QCOMPARE(top.children.at(0).key, 31);
        QCOMPARE(top.children.at(0).ref, 0x55aa01ull);
        QCOMPARE(top.children.at(1).children.at(0).key, int(0x20000020));
        QCOMPARE(doc.items.at(1).kind, Kind::NewChannel);
        QCOMPARE(doc.items.at(1).key, -1879048159);
    }

    // What the channel list and the system file expect of the bytes.
    void layoutOfAGroupPayload()
    {
        const QByteArray payload = write({Element::group(QStringLiteral("G"), true, 5)});
        QDataStream in(payload);
        qint32 n = 0;
        in >> n;
        // The length counts the document only, not its own four bytes.
        QCOMPARE(n, payload.size() - 4);
        const QByteArray document = payload.mid(4);
        QVERIFY(document.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE krvsys><treeData "
                                    "version=\"1.0\"><GROUP_ITEM>"));
        QXmlStreamReader xml(document);
        QVERIFY(xml.readNextStartElement());
        // The first call enters treeData, the second its first child.
        QVERIFY(xml.readNextStartElement());
        QCOMPARE(xml.name().toString(), QStringLiteral("GROUP_ITEM"));
        QStringList fields;
        while (xml.readNextStartElement()) {
            fields << xml.name().toString();
            // Moves past the field's text to its end tag; without it the next call would look for
            // children inside the field.
            xml.skipCurrentElement();
        }
        // Names and order are both fixed here, so adding, renaming or reordering a group field
        // fails this test.
        QCOMPARE(fields, QStringList({"groupName", "rootNode", "grpNodeRef"}));
    }

    // Each of these payloads must be refused as a whole, with a status telling a bad length from a
    // foreign document.
    void refusedPayloads_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<Status>("status");
        const QByteArray doc = treeData("<NEW_CH_ITEM><channelName>x</channelName><matchIndex>31</matchIndex>"
                                        "</NEW_CH_ITEM>");
        QTest::newRow("negative length") << prefixed(doc, -1) << Status::BadLength;
        // The smallest overrun: one byte more than is there must already be refused.
        QTest::newRow("length one past the data") << prefixed(doc, doc.size() + 1) << Status::BadLength;
        QTest::newRow("length far past the data") << prefixed(doc, 1 << 30) << Status::BadLength;
        // Three bytes cannot hold the four-byte length.
        QTest::newRow("no full length") << QByteArray("\0\0\1", 3) << Status::BadLength;
        // The length is right here, so the refusal comes from the root element and version alone.
        QTest::newRow("other root and version")
            << prefixed("<?xml version=\"1.0\"?><other version=\"2.0\"><NEW_CH_ITEM/></other>")
            << Status::NotOurs;
    }

    void refusedPayloads()
    {
        QFETCH(QByteArray, payload);
        QFETCH(Status, status);
        const Document doc = read(payload);
        QCOMPARE(doc.status, status);
        // A refused payload yields no items, so a caller that only walks the items changes
        // nothing.
        QVERIFY(doc.items.isEmpty());
    }

    // Unknown elements are skipped with their content, a key that is no
    // number is marked, groups deeper than the bound are left out, and a
    // broken document keeps what came before the break.
    void untrustedContent()
    {
        QByteArray body = "<FOO><NEW_CH_ITEM><matchIndex>1</matchIndex></NEW_CH_ITEM></FOO>"
                          "<NEW_CH_ITEM><matchIndex>12x</matchIndex><channelName>n</channelName></NEW_CH_ITEM>";
        // Opens the groups inside one another, five deeper than the bound; the second loop closes
        // them, so the document stays well formed.
        for (int i = 0; i < kMaxDepth + 5; ++i)
            body += "<GROUP_ITEM><grpNodeRef>" + QByteArray::number(i) + "</grpNodeRef>";
        for (int i = 0; i < kMaxDepth + 5; ++i)
            body += "</GROUP_ITEM>";
        Document doc = read(prefixed(treeData(body)));
        QCOMPARE(doc.status, Status::Ok);
        // The item inside FOO does not count. What remains is the channel with the key "12x" and
        // the outermost group.
        QCOMPARE(doc.items.size(), 2);
        // The bad key costs only the key: the item stays and its name is still read.
        QVERIFY(!doc.items.at(0).hasKey);
        QCOMPARE(doc.items.at(0).name, QStringLiteral("n"));
        int depth = 0;
        for (const Element *e = &doc.items.at(1); e; e = e->children.isEmpty() ? nullptr : &e->children.first())
            ++depth;
        // The outermost group is level 1, so the five innermost are missing, and dropping them
        // leaves the status at Ok.
        QCOMPARE(depth, kMaxDepth);

        QByteArray broken = treeData("<NEW_CH_ITEM><matchIndex>5</matchIndex></NEW_CH_ITEM><NEW_CH_ITEM><match");
        // Removes the closing treeData tag, so the text ends in the middle of the second item's
        // "<match".
        broken.chop(11);
        doc = read(prefixed(broken));
        QCOMPARE(doc.status, Status::Broken);
        QCOMPARE(doc.items.size(), 1);
        QCOMPARE(doc.items.at(0).key, 5);

        // A length of 0 with nothing after it is an empty list, not a broken document.
        doc = read(prefixed(QByteArray()));
        QCOMPARE(doc.status, Status::Ok);
        QVERIFY(doc.items.isEmpty());

        // A name an amplifier reported with characters XML cannot hold still
        // gives a payload that reads back, without those characters.
        const QString hostile = QStringLiteral("Sub") + QChar(0xD800) + QChar(0x1) + QStringLiteral(" L");
        doc = read(write({Element::newChannel(hostile, 7)}));
        QCOMPARE(doc.status, Status::Ok);
        QCOMPARE(doc.items.size(), 1);
        QCOMPARE(doc.items.at(0).name, QStringLiteral("Sub L"));
        QCOMPARE(doc.items.at(0).key, 7);
    }
};

QTEST_GUILESS_MAIN(TestControllerItem)
#include "tst_controlleritem.moc"
