/*
 * Checks the wire format from both ends: frames from FrameBuilder and emptyFrame are compared with
 * fixed bytes, and FrameReader cuts frames out of a byte stream for ArgReader to decode. A frame
 * is a 16-bit size, a 32-bit code and the arguments, all big-endian, and the size counts only what
 * follows it. Two of the tests run once per row of a data table, the others build their own input.
 * The tests share no state.
 */
#include "link/frame.h"

#include <QtTest/QtTest>

using namespace wire;

class TestFrame : public QObject
{
    Q_OBJECT
private slots:
    void builtBytes_data();
    void builtBytes();
    void refusesOversizedFrame();
    void cutsSplitAndMergedStream();
    void dropsFramesTooShortForCode();
    void argReaderBoundsCounts_data();
    void argReaderBoundsCounts();
    void argReaderReadsStreamTypes();
};

void TestFrame::builtBytes_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("identify") << emptyFrame(0) << QByteArray::fromHex("000400000000");
    QTest::newRow("ping") << emptyFrame(1) << QByteArray::fromHex("000400000001");
    // Size 0x000C is code 4 + qint32 4 + float 4. A float written in QDataStream's default double
    // precision would take 8 bytes and make it 0x0010.
    QTest::newRow("gain ch2 -10.5") << (FrameBuilder(18) << qint32(2) << -10.5f).frame()
                                    << QByteArray::fromHex("000C0000001200000002C1280000");
    // A string is led by its length in bytes, not characters: "ab" is two UTF-16 units, so 4, and
    // the size is 4 + 4 + 4 + 4 = 16.
    QTest::newRow("bool and string")
        << (FrameBuilder(8) << qint32(1) << QString("ab")).frame()
        << QByteArray::fromHex("0010" "00000008" "00000001" "00000004" "00610062");
    QTest::newRow("double delay") << (FrameBuilder(11) << qint32(0) << 96.0).frame()
                                  << QByteArray::fromHex("0010" "0000000B" "00000000" "4058000000000000");
}

void TestFrame::builtBytes()
{
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, expected);
    QCOMPARE(frame.toHex(), expected.toHex());
}

void TestFrame::refusesOversizedFrame()
{
    // 65535 bytes after the size field is the most 16 bits can state.
    FrameBuilder fits(64);
    // The code already uses 4 of the counted bytes, and writeRawData adds no length of its own, so
    // this fills the frame to the limit exactly.
    fits.stream().writeRawData(QByteArray(kMaxFrameSize - 4, 'x').constData(), kMaxFrameSize - 4);
    QVERIFY(fits.fits());
    QCOMPARE(fits.frame().size(), kMaxFrameSize + 2);
    QCOMPARE(quint8(fits.frame().at(0)), quint8(0xFF));

    FrameBuilder tooBig(64);
    // One byte more makes 65536, which 16 bits would wrap to 0, so frame() has to return nothing
    // rather than a wrong size.
    tooBig.stream().writeRawData(QByteArray(kMaxFrameSize - 3, 'x').constData(), kMaxFrameSize - 3);
    QVERIFY(!tooBig.fits());
    QVERIFY(tooBig.frame().isEmpty());
}

void TestFrame::cutsSplitAndMergedStream()
{
    const QByteArray a = emptyFrame(1);
    const QByteArray b = (FrameBuilder(9) << qint32(3) << 1.5f).frame();
    const QByteArray c = (FrameBuilder(8) << qint32(0) << QString("long name")).frame();
    const QByteArray all = a + b + c;

    // Every way of cutting the stream in two, and byte by byte.
    for (int cut = 0; cut <= all.size(); ++cut) {
        // The frames take 6 + 14 + 32 = 52 bytes, so 53 cuts are tried, those with an empty half
        // included. A new reader for each cut keeps leftovers out of the next.
        FrameReader r;
        QList<qint32> codes;
        Frame f;
        r.append(all.left(cut));
        while (r.next(&f) == FrameReader::GotFrame)
            codes << f.code;
        r.append(all.mid(cut));
        while (r.next(&f) == FrameReader::GotFrame)
            codes << f.code;
        QCOMPARE(codes, (QList<qint32>{1, 9, 8}));
        QCOMPARE(r.buffered(), 0);
    }
    FrameReader r;
    Frame f;
    QList<QByteArray> args;
    for (char ch : all) {
        r.append(QByteArray(1, ch));
        while (r.next(&f) == FrameReader::GotFrame)
            args << f.args;
    }
    QCOMPARE(args.size(), 3);
    // Skips the 2 size bytes and 4 code bytes, leaving the 8 argument bytes.
    QCOMPARE(args.at(1), b.mid(6));
}

void TestFrame::dropsFramesTooShortForCode()
{
    FrameReader r;
    // Sizes 0 and 2 cannot hold the 4-byte code. Each is reported once and skipped by its stated
    // size, so the reader stays in step for the good frame behind them.
    r.append(QByteArray::fromHex("0000" "0002ABCD" "000400000001"));
    Frame f;
    QCOMPARE(r.next(&f), FrameReader::Malformed); // size 0
    QCOMPARE(r.next(&f), FrameReader::Malformed); // size 2, its bytes consumed
    QCOMPARE(r.next(&f), FrameReader::GotFrame);
    QCOMPARE(f.code, 1);
    QCOMPARE(r.next(&f), FrameReader::NeedMore);
}

void TestFrame::argReaderBoundsCounts_data()
{
    QTest::addColumn<QByteArray>("args");
    QTest::addColumn<int>("kind"); // 0 float list, 1 string list, 2 string, 3 bytes
    // A 14-byte frame claiming 0x08000000 floats must fail, not allocate.
    QTest::newRow("huge float count") << QByteArray::fromHex("0800000000000000") << 0;
    // Claims two floats but holds one: the result must be empty, not a partial list.
    QTest::newRow("float count one short") << QByteArray::fromHex("0000000200000000") << 0;
    QTest::newRow("huge string count") << QByteArray::fromHex("7FFFFFFF") << 1;
    QTest::newRow("string longer than frame") << QByteArray::fromHex("0000001000410042") << 2;
    // Four bytes follow, enough for a length of 3, so only the odd length can be the reason to
    // refuse it.
    QTest::newRow("odd string length") << QByteArray::fromHex("0000000300410042") << 2;
    QTest::newRow("bytes longer than frame") << QByteArray::fromHex("FFFFFFF0AB") << 3;
    QTest::newRow("truncated length") << QByteArray::fromHex("0000") << 2;
}

void TestFrame::argReaderBoundsCounts()
{
    QFETCH(QByteArray, args);
    QFETCH(int, kind);
    ArgReader r(args);
    switch (kind) {
    case 0: QVERIFY(r.readFloatList().isEmpty()); break;
    case 1: QVERIFY(r.readStringList().isEmpty()); break;
    case 2: QVERIFY(r.readString().isEmpty()); break;
    case 3: QVERIFY(r.readBytes().isEmpty()); break;
    }
    QVERIFY(!r.ok());
    QCOMPARE(r.readInt(), 0); // a failed reader stays failed
    QVERIFY(!r.ok());
}

void TestFrame::argReaderReadsStreamTypes()
{
    FrameBuilder b(24);
    b << qint32(5) << QString("fir") << QList<float>{0.5f, -1.0f} << true << qint64(1) << 2.25
      << QStringList{"a", QString()} << QByteArray("xy") << qint8(-3);
    const QByteArray frame = b.frame();
    // Arguments start after size and code, and carry no type marks, so the reads below must keep
    // the order of the writes.
    ArgReader r(frame.mid(6));
    QCOMPARE(r.readInt(), 5);
    QCOMPARE(r.readString(), QString("fir"));
    QCOMPARE(r.readFloatList(), (QList<float>{0.5f, -1.0f}));
    QCOMPARE(r.readBool(), true);
    QCOMPARE(r.readInt64(), qint64(1));
    QCOMPARE(r.readDouble(), 2.25);
    const QStringList sl = r.readStringList();
    QCOMPARE(sl.size(), 2);
    // A null string is written with a length of its own, 0xFFFFFFFF, and so comes back null rather
    // than merely empty.
    QVERIFY(sl.at(1).isNull());
    QCOMPARE(r.readBytes(), QByteArray("xy"));
    QCOMPARE(r.readInt8(), qint8(-3));
    QVERIFY(r.ok());
    QVERIFY(r.atEnd());
}

QTEST_GUILESS_MAIN(TestFrame)
#include "tst_frame.moc"
