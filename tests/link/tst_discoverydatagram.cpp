/*
 * Checks how amplifier datagrams on the network become device entries, and what the program sends
 * out itself. Bytes are first decoded to text, the text is then sorted into a scan reply, an
 * addendum, a boot announcement or something to ignore, and the entry text of the first two is
 * read back by DiscoveredDevice once an address is put before it. The tests follow that path, so
 * parse and fromText have to agree on field positions and on the output mode. The functions keep
 * no state between calls here, and the rows can run in any order.
 */
#include "link/discoverydatagram.h"

#include <QtTest/QtTest>

// Lets Kind be used as a column type in the test data table.
Q_DECLARE_METATYPE(DiscoveryDatagram::Kind)

class TestDiscoveryDatagram : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void decode_data();
    void decode();
    void nameInEitherEncoding_data();
    void nameInEitherEncoding();
    void outgoingRequests();
    void discoveredDevice_data();
    void discoveredDevice();
};

// Ignored and boot rows expect an empty entry text and mode 0, since neither of them makes a
// device entry.
void TestDiscoveryDatagram::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<DiscoveryDatagram::Kind>("kind");
    QTest::addColumn<QString>("entryText");
    QTest::addColumn<int>("outputMode");

    const auto reply = DiscoveryDatagram::ScanReply;
    const auto ignored = DiscoveryDatagram::Ignored;
    const auto addendum = DiscoveryDatagram::Addendum;
    const auto boot = DiscoveryDatagram::BootAnnouncement;

    QTest::newRow("reply 3") << "KRV Torvanel 3,a,2" << reply << "KRV Torvanel 3,a,2" << 2;
    // The mode is always the third field: 9 is read here although more fields follow, and those
    // stay in the entry.
    QTest::newRow("reply 10, extra fields") << "KRV Torvanel 10,stage left,9,x y,z"
                                            << reply << "KRV Torvanel 10,stage left,9,x y,z" << 9;
    // An empty name still holds its place, so 4 remains the third field.
    QTest::newRow("reply, empty name") << "KRV Torvanel 3,,4" << reply << "KRV Torvanel 3,,4" << 4;
    // The third field is "x", so the mode is 0; the 1 after it is not taken instead.
    QTest::newRow("reply keeps empty fields") << "KRV Torvanel 3,,x,1," << reply << "KRV Torvanel 3,,x,1," << 0;
    QTest::newRow("reply keeps spaces") << "KRV Torvanel 3, a ,2" << reply << "KRV Torvanel 3, a ,2" << 2;

    QTest::newRow("model alone") << "KRV Torvanel 3" << ignored << QString() << 0;
    // Enough fields, but nothing in them besides the model, so it is no reply.
    QTest::newRow("model and commas") << "KRV Torvanel 3,,," << ignored << QString() << 0;
    QTest::newRow("short reply, no mode") << "KRV Torvanel 3,a" << ignored << QString() << 0;
    // The trailing comma makes the difference to the row before: it adds a third, empty field,
    // which is enough for a reply and reads as mode 0.
    QTest::newRow("short reply, trailing comma") << "KRV Torvanel 3,a," << reply << "KRV Torvanel 3,a," << 0;
    // From here on the text must begin with a known model, exactly as written; a comma, a space or
    // another letter case in the way makes it foreign.
    QTest::newRow("other model") << "KRV Velmora,a,2" << ignored << QString() << 0;
    QTest::newRow("leading comma") << ",KRV Torvanel 3,a,2" << ignored << QString() << 0;
    QTest::newRow("leading space") << " KRV Torvanel 3,a,2" << ignored << QString() << 0;
    QTest::newRow("letter case") << "KRV torvanel 3,a,2" << ignored << QString() << 0;
    // The program's own requests, as outgoingRequests checks them, must not be listed as devices
    // if they are received.
    QTest::newRow("own scan") << "Varnolith,1.72,127.0.0.1" << ignored << QString() << 0;
    QTest::newRow("identify request") << "Varnolith,identifyOn" << ignored << QString() << 0;
    QTest::newRow("empty") << "" << ignored << QString() << 0;
    QTest::newRow("commas only") << ",,,," << ignored << QString() << 0;
    QTest::newRow("garbage") << "\x01\x02,\x7f" << ignored << QString() << 0;

    QTest::newRow("boot") << "Torvanel,v1" << boot << QString() << 0;
    QTest::newRow("boot alone") << "Torvanel" << ignored << QString() << 0;
    // A boot announcement needs some text after the first comma; empty fields do not count.
    QTest::newRow("boot, empty fields only") << "Torvanel,," << ignored << QString() << 0;

    // Unlike a reply, an addendum loses its empty fields along with its marker. "KRV Torvanel
    // 3,,b,1" becomes "KRV Torvanel 3,b,1", which moves the mode into third place.
    QTest::newRow("addendum") << "addendum,KRV Torvanel 3,,b,1" << addendum << "KRV Torvanel 3,b,1" << 1;
    QTest::newRow("addendum alone") << "addendum" << ignored << QString() << 0;
    QTest::newRow("short addendum") << "addendum,KRV Torvanel 3,b" << ignored << QString() << 0;
    // Four fields follow the marker, but only the model and "b" are left once the empty ones are
    // dropped, one too few.
    QTest::newRow("short addendum, empty fields") << "addendum,KRV Torvanel 3,,b," << ignored << QString() << 0;

    // An output-mode field that is no index 0..9 is taken as mode 0; the
    // text stays as received.
    QTest::newRow("mode 10") << "KRV Torvanel 3,a,10" << reply << "KRV Torvanel 3,a,10" << 0;
    QTest::newRow("mode -1") << "KRV Torvanel 3,a,-1" << reply << "KRV Torvanel 3,a,-1" << 0;
    QTest::newRow("mode word") << "KRV Torvanel 3,a,x" << reply << "KRV Torvanel 3,a,x" << 0;
    // Twenty digits do not fit an int; the failed conversion counts as mode 0, not as a wrapped
    // number.
    QTest::newRow("mode overflow") << "KRV Torvanel 3,a,99999999999999999999"
                                   << reply << "KRV Torvanel 3,a,99999999999999999999" << 0;
    QTest::newRow("mode 9") << "KRV Torvanel 3,a,9" << reply << "KRV Torvanel 3,a,9" << 9;
    QTest::newRow("mode 0") << "KRV Torvanel 10,a,0" << reply << "KRV Torvanel 10,a,0" << 0;
    QTest::newRow("addendum mode 42") << "addendum,KRV Torvanel 10,b,42" << addendum << "KRV Torvanel 10,b,42" << 0;
}

void TestDiscoveryDatagram::parse()
{
    QFETCH(QString, text);
    QFETCH(DiscoveryDatagram::Kind, kind);
    QFETCH(QString, entryText);
    QFETCH(int, outputMode);

    const DiscoveryDatagram d = DiscoveryDatagram::parse(text);
    QCOMPARE(d.kind, kind);
    QCOMPARE(d.entryText, entryText);
    QCOMPARE(d.outputMode, outputMode);
    // The byte path reads the same, and the entry reads back with that mode.
    QCOMPARE(DiscoveryDatagram::parse(text.toUtf8()).kind, kind);
    if (kind == DiscoveryDatagram::ScanReply || kind == DiscoveryDatagram::Addendum) {
        // An entry that parse accepts must also be valid for fromText, with the same mode, or a
        // device could be received and then not listed.
        const DiscoveredDevice device = DiscoveredDevice::fromText("10.0.0.5," + entryText);
        QVERIFY(device.valid);
        QCOMPARE(device.outputMode, outputMode);
    }
}

void TestDiscoveryDatagram::decode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("text");

    QTest::newRow("plain") << QByteArray("KRV Torvanel 3,a,2") << true << "KRV Torvanel 3,a,2";
    // The size is given because the bytes contain a zero, where a plain string constructor would
    // stop: 18 bytes of reply, the zero and 6 bytes of junk make 25.
    QTest::newRow("cut at zero byte") << QByteArray("KRV Torvanel 3,a,2\0junk,9", 25) << true
                                      << "KRV Torvanel 3,a,2";
    QTest::newRow("invalid after zero byte") << QByteArray("ab\0\xff\xfe", 5) << true << "ab";
    // Nothing comes before the zero, so the text is empty, yet decoding still counts as
    // successful.
    QTest::newRow("leading zero byte") << QByteArray("\0KRV Torvanel 3,a,2", 19) << true << "";
    QTest::newRow("utf-8") << QByteArray("KRV Torvanel 3,B\xc3\xbchne,2") << true
                           << QString::fromUtf8("KRV Torvanel 3,B\xc3\xbchne,2");
    // If the mark stayed, the text would no longer begin with the model and the reply would be
    // ignored.
    QTest::newRow("byte-order mark dropped") << QByteArray("\xef\xbb\xbfKRV Torvanel 3,a,2") << true
                                             << "KRV Torvanel 3,a,2";
    QTest::newRow("empty") << QByteArray() << true << "";
    // Bytes that are not UTF-8 never cost the datagram: each stands for
    // itself, as Latin-1.
    QTest::newRow("Latin-1 name") << QByteArray("KRV Torvanel 3,B\xfchne,2") << true
                                  << QString::fromUtf8("KRV Torvanel 3,B\xc3\xbchne,2");
    QTest::newRow("invalid utf-8") << QByteArray("KRV Torvanel 3,\xff\xfe,2") << true
                                   << QString::fromUtf8("KRV Torvanel 3,\xc3\xbf\xc3\xbe,2");
    QTest::newRow("truncated utf-8") << QByteArray("KRV Torvanel 3,a,\xc3") << true
                                     << QString::fromUtf8("KRV Torvanel 3,a,\xc3\x83");
    // The lead byte has no continuation byte after it. It must not swallow the comma, or two
    // fields would merge.
    QTest::newRow("lead byte before ascii") << QByteArray("\xc3,x") << true << QString::fromUtf8("\xc3\x83,x");
    // The fallback works byte by byte, not for the whole datagram: the lone 0xfc and 0xe9 are
    // taken as Latin-1, while the valid pair 0xc3 0xa9 between them stays one character.
    QTest::newRow("mixed encodings") << QByteArray("B\xfchne \xc3\xa9t\xe9") << true
                                     << QString::fromUtf8("B\xc3\xbchne \xc3\xa9t\xc3\xa9");
    // Longer forms than needed are not valid UTF-8, so these five bytes give five characters and
    // no slash.
    QTest::newRow("overlong") << QByteArray("\xc0\xaf\xe0\x80\xaf") << true
                              << QString::fromUtf8("\xc3\x80\xc2\xaf\xc3\xa0\xc2\x80\xc2\xaf");
    // These bytes would spell U+D800, half of a surrogate pair, which UTF-8 does not allow.
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << true
                               << QString::fromUtf8("\xc3\xad\xc2\xa0\xc2\x80");
    // These would be U+110000, one past the last code point; the next row holds U+10FFFF, which is
    // still valid.
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << true
                                     << QString::fromUtf8("\xc3\xb4\xc2\x90\xc2\x80\xc2\x80");
    QTest::newRow("four-byte utf-8") << QByteArray("\xf0\x9f\x8e\xb5 \xf4\x8f\xbf\xbf") << true
                                     << QString::fromUtf8("\xf0\x9f\x8e\xb5 \xf4\x8f\xbf\xbf");
    // The second character is U+FFFD itself, properly encoded. A decoder that detects errors by
    // looking for that character in its result would take this text for damaged.
    QTest::newRow("three-byte utf-8") << QByteArray("\xe2\x82\xac\xef\xbf\xbd") << true
                                      << QString::fromUtf8("\xe2\x82\xac\xef\xbf\xbd");
    // The limit is inclusive; one byte more, as in the next row, and the datagram is refused with
    // an empty text instead of being cut.
    QTest::newRow("largest") << QByteArray(discovery::kMaxDatagramSize, 'a') << true
                             << QString(discovery::kMaxDatagramSize, 'a');
    QTest::newRow("oversized") << QByteArray(discovery::kMaxDatagramSize + 1, 'a') << false << "";
    QTest::newRow("oversized Latin-1") << QByteArray(discovery::kMaxDatagramSize + 1, '\xfc') << false << "";
}

void TestDiscoveryDatagram::decode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ok);
    QFETCH(QString, text);

    // Starts as the opposite of the expected value, so a decode that never sets the flag fails the
    // test.
    bool decoded = !ok;
    QCOMPARE(DiscoveryDatagram::decode(bytes, &decoded), text);
    QCOMPARE(decoded, ok);
    if (!ok)
        QCOMPARE(DiscoveryDatagram::parse(bytes).kind, DiscoveryDatagram::Ignored);
}

void TestDiscoveryDatagram::nameInEitherEncoding_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QString reply = QString::fromUtf8("KRV Torvanel 10,B\xc3\xbchne,3");
    QTest::newRow("UTF-8") << reply.toUtf8();
    QTest::newRow("Latin-1") << reply.toLatin1();
    QTest::newRow("boot, Latin-1") << QByteArray("Torvanel,B\xfchne");
    QTest::newRow("addendum, Latin-1") << QByteArray("addendum,KRV Torvanel 10,B\xfchne,3");
}

void TestDiscoveryDatagram::nameInEitherEncoding()
{
    // An amplifier named "B\u00fchne" is listed whichever encoding it sends
    // its name in.
    QFETCH(QByteArray, bytes);
    const DiscoveryDatagram d = DiscoveryDatagram::parse(bytes);
    // A boot announcement carries no entry text, so there is no name to compare.
    if (bytes.startsWith("Torvanel")) {
        QCOMPARE(d.kind, DiscoveryDatagram::BootAnnouncement);
        return;
    }
    QVERIFY(d.kind == DiscoveryDatagram::ScanReply || d.kind == DiscoveryDatagram::Addendum);
    // The addendum has no empty fields here, so it gives the same entry as the two replies.
    QCOMPARE(d.entryText, QString::fromUtf8("KRV Torvanel 10,B\xc3\xbchne,3"));
    QCOMPARE(d.outputMode, 3);
    const DiscoveredDevice device = DiscoveredDevice::fromText("10.0.0.5," + d.entryText);
    QVERIFY(device.valid);
    QCOMPARE(device.model, QStringLiteral("KRV Torvanel 10"));
    // Field 1 is the name; it has to come out as the same text whichever encoding was received.
    QCOMPARE(d.entryText.section(QLatin1Char(','), 1, 1), QString::fromUtf8("B\xc3\xbchne"));
}

void TestDiscoveryDatagram::outgoingRequests()
{
    QCOMPARE(DiscoveryDatagram::scanRequest("192.168.1.20"), QByteArray("Varnolith,1.72,192.168.1.20"));
    // A host text is never read as a format.
    QCOMPARE(DiscoveryDatagram::scanRequest("%1"), QByteArray("Varnolith,1.72,%1"));
    QCOMPARE(DiscoveryDatagram::identifyRequest(true), QByteArray("Varnolith,identifyOn"));
    QCOMPARE(DiscoveryDatagram::identifyRequest(false), QByteArray("Varnolith,identifyOff"));
}

void TestDiscoveryDatagram::discoveredDevice_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("model");
    QTest::addColumn<int>("outputMode");

    QTest::newRow("reply") << "10.0.0.5,KRV Torvanel 3,a,2" << true << "KRV Torvanel 3" << 2;
    // The empty name keeps its place, so 7 is still read as the mode, and the extra field does no
    // harm.
    QTest::newRow("empty name") << "10.0.0.5,KRV Torvanel 10,,7,x" << true << "KRV Torvanel 10" << 7;
    QTest::newRow("mode out of range") << "10.0.0.5,KRV Torvanel 3,a,12" << true << "KRV Torvanel 3" << 0;
    QTest::newRow("mode word") << "10.0.0.5,KRV Torvanel 3,a,b" << true << "KRV Torvanel 3" << 0;
    // An empty mode field is accepted as mode 0, while a missing one, as in the next row, makes
    // the entry invalid.
    QTest::newRow("mode empty") << "10.0.0.5,KRV Torvanel 3,a," << true << "KRV Torvanel 3" << 0;
    QTest::newRow("no mode field") << "10.0.0.5,KRV Torvanel 3,a" << false << QString() << 0;
    QTest::newRow("address only") << "10.0.0.5" << false << QString() << 0;
    QTest::newRow("empty model") << "10.0.0.5,,a,2" << false << QString() << 0;
    QTest::newRow("not an address") << "stage,KRV Torvanel 3,a,2" << false << QString() << 0;
    // A valid address of the other family is refused as well: only IPv4 entries count.
    QTest::newRow("IPv6 address") << "::1,KRV Torvanel 3,a,2" << false << QString() << 0;
    QTest::newRow("empty") << "" << false << QString() << 0;
}

void TestDiscoveryDatagram::discoveredDevice()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QString, model);
    QFETCH(int, outputMode);

    const DiscoveredDevice d = DiscoveredDevice::fromText(text);
    QCOMPARE(d.valid, valid);
    // Also compared for invalid texts, which must leave the model empty and the mode at 0 and not
    // half filled.
    QCOMPARE(d.model, model);
    QCOMPARE(d.outputMode, outputMode);
    if (valid)
        QCOMPARE(d.address, QStringLiteral("10.0.0.5"));
}

// No application object is created: these tests only call functions on text and bytes and need no
// event loop.
QTEST_APPLESS_MAIN(TestDiscoveryDatagram)
#include "tst_discoverydatagram.moc"
