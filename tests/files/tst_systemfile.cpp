// The stream part of the system file: exact bytes of the header and of the
// floating-point widths on both sides of the first preset record, version
// numbers and their refusals, older formats, and a reader that refuses every
// truncated or damaged file instead of reading zeros.

#include "files/grouptreedocument.h"
#include "files/systemfile.h"

#include <QtCore/QBuffer>
#include <QtCore/QDataStream>
#include <QtTest/QtTest>

// Builds projects in memory, turns them into bytes with toBytes, and either compares those bytes
// with layouts worked out by hand or passes them, cut or patched, through readBytes. The device
// helper supplies the records, and the lengths of its texts go into the byte offsets several tests
// use, so changing a text there moves those offsets. oldFormatFile goes round the writer and
// streams its fields directly, in the order the reader expects. The tests share no state and can
// run in any order. The metatype declaration lets Status be a column of the version table.
Q_DECLARE_METATYPE(systemfile::Status)

namespace {

systemfile::Status readBytes(const QByteArray &bytes, systemfile::Project *project, int *version = nullptr)
{
    // The data must be set before the buffer is opened, because QBuffer ignores setData while it
    // is open.
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return systemfile::read(&buffer, project, version);
}

// Makes a record whose channels differ from the default only in inputs and gain. The 14-character
// model and 10-character address take 4+28 and 4+20 bytes in the stream, which the offset sums in
// the tests count on.
systemfile::DeviceRecord device(const QString &address, int channels, float gain)
{
    systemfile::DeviceRecord d;
    d.model = QStringLiteral("KRV Torvanel 3");
    d.address = address;
    d.inputs = 4;
    d.channels.resize(channels);
    for (systemfile::ChannelRecord &ch : d.channels) {
        // One flag for each of the four inputs set above; the offset sum for the first gain counts
        // them as four bytes.
        ch.activeInputs = {true, false, false, true};
        ch.gain = gain;
    }
    return d;
}

// A project that uses every field with values other than the defaults.
systemfile::Project richProject()
{
    systemfile::Project p;
    p.devices << device(QStringLiteral("127.0.0.21"), 4, -12.5f) << device(QStringLiteral("127.0.0.22"), 2, 3.0f);
    // This reference points into p.devices, so both devices have to be in the list before it is
    // taken; appending another while it is in use could move the records.
    systemfile::ChannelRecord &ch = p.devices[0].channels[1];
    ch.name = QStringLiteral("sub left");
    ch.inputSource = 1;
    ch.mute = false;
    ch.delayOn = true;
    // A binary fraction, like the FIR coefficients below, so it comes back exactly even where the
    // stream has gone over to 32-bit floats.
    ch.delay = 480.25;
    ch.bands[2].setFreq(2500);
    ch.bands[2].setType(Biquad::HighShelf);
    ch.polarity = true;
    ch.firCoeffs = {0.5f, -0.25f, 0.125f, 1.0f};
    ch.firName = QStringLiteral("horn.txt");
    ch.preset.version = 2;
    ch.preset.name = QStringLiteral("KRV-12");
    ch.preset.extraTexts.insert(QStringLiteral("k"), QStringLiteral("v"));
    PresetOption option;
    option.name = QStringLiteral("mount");
    option.choices.resize(2);
    option.choices[1].name = QStringLiteral("flown");
    ch.preset.options << option;
    ch.presetIndex = 7;
    // Key 2 is left out on purpose of the sequence 0, 1, 3, so the map has a gap and cannot be
    // stored as a plain list without loss.
    ch.optionChoices = {{0, 2}, {1, 0}, {3, 1}};
    ch.optionTexts = QStringList{QStringLiteral("flown")};
    p.devices[0].name = QStringLiteral("stage left");
    p.devices[0].preAmpLowNoise = true;
    p.devices[0].startupMode = 2;
    p.devices[1].outputMode = 9;
    p.treeDocument = grouptree::write({});
    return p;
}

// Stream parts of a version "1.0" file written by hand: no delay, polarity,
// FIR and device mode fields.
QByteArray oldFormatFile()
{
    // The order of the writes below is the format itself: a field added, dropped or moved shifts
    // everything the reader takes after it.
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(systemfile::kStreamVersion);
    out.writeBytes("Varnolith stm", 13);
    out.writeBytes("1.0", 3);
    // The device count comes first, then model and address, then three integers of which the last
    // two are the output and input counts. One output and one input mean one channel record with a
    // single input flag.
    out << qint32(1) << QStringLiteral("KRV Torvanel 3") << QStringLiteral("127.0.0.23") << qint32(0) << qint32(1)
        << qint32(1);
    // Name, source, the one input flag, gain and mute. The gain goes out as a 64-bit double
    // although it is a float, since no preset record has been written yet.
    out << QStringLiteral("old") << qint32(0) << true << float(-6) << false;
    for (int band = 0; band < 6; ++band)
        out << Biquad();
    // The preset is followed by the preset index, an empty option map (count 0) and an empty text
    // list.
    out << Preset() << qint32(-1) << quint32(0) << QStringList();
    out << QStringLiteral("old amp");
    // A document length of 0, so the file ends here and the tree document reads back empty.
    out << qint32(0);
    return bytes;
}

} // namespace

// Each slot with a _data partner runs once per row of that table; the others run once.
class TestSystemFile : public QObject
{
    Q_OBJECT

private slots:
    void emptyProjectBytes();
    void precisionSwitchesAtFirstPreset();
    void precisionSwitchesAtLaterDevice();
    void roundTrip();
    void optionChoicesFromHighestKey();
    void versionNumbers_data();
    void versionNumbers();
    void oldFormatReadsWithoutGatedFields();
    void everyTruncationRefused();
    void damagedFilesRefused_data();
    void damagedFilesRefused();
};

void TestSystemFile::emptyProjectBytes()
{
    systemfile::Project p;
    p.treeDocument = grouptree::write({});
    const QByteArray bytes = systemfile::toBytes(p);
    // 4+13 bytes of magic, 4+3 of version, 4 of device count and 4 of document length make 32; the
    // 79 bytes of the document (0x4F) bring it to 111.
    QCOMPARE(bytes.size(), 111);
    const QByteArray doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE krvsys><virazi version=\"1.0\"/>\n";
    QCOMPARE(bytes, QByteArray::fromHex("0000000D") + "Varnolith stm" + QByteArray::fromHex("00000003") + "1.6"
                        + QByteArray::fromHex("00000000") + QByteArray::fromHex("0000004F") + doc);

    systemfile::Project read;
    int version = 0;
    QCOMPARE(readBytes(bytes, &read, &version), systemfile::Status::Ok);
    QCOMPARE(version, 16);
    QVERIFY(read.devices.isEmpty());
    QCOMPARE(read.treeDocument, doc);

    // Also without the final line end.
    QByteArray shorter = bytes.left(bytes.size() - 1);
    // The length is big-endian in bytes 28 to 31, so going from 79 to 78 changes only the last of
    // them. Without this the length would ask for one byte more than the file has, and the read
    // would be refused.
    shorter[31] = char(0x4E); // the document's length
    QCOMPARE(readBytes(shorter, &read), systemfile::Status::Ok);
    QCOMPARE(read.treeDocument, doc.chopped(1));
}

// Each channel's gain comes before its preset record, so of the eight equal gains only the first
// is written ahead of the switch: one 64-bit value and seven 32-bit ones.
void TestSystemFile::precisionSwitchesAtFirstPreset()
{
    systemfile::Project p;
    p.devices << device(QStringLiteral("127.0.0.21"), 4, -12.5f) << device(QStringLiteral("127.0.0.22"), 4, -12.5f);
    const QByteArray bytes = systemfile::toBytes(p);

    // Header 28, model 4+28, address 4+20, three ints 12, name 4+14, source 4, four inputs 4.
    const int firstGain = 28 + 32 + 24 + 12 + 18 + 4 + 4;
    // -12.5 is C029000000000000 as a double and C1480000 as a float. The sum above puts the first
    // gain at byte 122.
    QCOMPARE(bytes.mid(firstGain, 8).toHex(), QByteArray("c029000000000000"));
    QCOMPARE(bytes.count(QByteArray::fromHex("C029000000000000")), 1);
    QCOMPARE(bytes.count(QByteArray::fromHex("C1480000")), 7);

    systemfile::Project read;
    QCOMPARE(readBytes(bytes, &read), systemfile::Status::Ok);
    // The reader has to change width at the same place as the writer; otherwise the gains and
    // everything behind them would come out shifted.
    for (const systemfile::DeviceRecord &d : read.devices) {
        for (const systemfile::ChannelRecord &ch : d.channels)
            QCOMPARE(ch.gain, -12.5f);
    }
}

void TestSystemFile::precisionSwitchesAtLaterDevice()
{
    // A first device without channels has no preset record: the switch comes
    // with the second device's first channel.
    systemfile::Project p;
    p.devices << device(QStringLiteral("127.0.0.21"), 0, 0) << device(QStringLiteral("127.0.0.22"), 2, -12.5f);
    const QByteArray bytes = systemfile::toBytes(p);
    QCOMPARE(bytes.count(QByteArray::fromHex("C029000000000000")), 1);
    QCOMPARE(bytes.count(QByteArray::fromHex("C1480000")), 1);
    systemfile::Project read;
    QCOMPARE(readBytes(bytes, &read), systemfile::Status::Ok);
    QCOMPARE(read.devices.at(0).channels.size(), 0);
    QCOMPARE(read.devices.at(1).channels.at(1).gain, -12.5f);
}

void TestSystemFile::roundTrip()
{
    const systemfile::Project p = richProject();
    const QByteArray bytes = systemfile::toBytes(p);
    systemfile::Project read;
    QCOMPARE(readBytes(bytes, &read), systemfile::Status::Ok);
    // Writing the read project again catches any written field the reader loses or alters,
    // including those not compared one by one below. The single checks catch what this cannot: a
    // field the writer leaves out altogether.
    QCOMPARE(systemfile::toBytes(read), bytes);

    const systemfile::ChannelRecord &ch = read.devices.at(0).channels.at(1);
    QCOMPARE(ch.name, QStringLiteral("sub left"));
    QCOMPARE(ch.inputSource, 1);
    QCOMPARE(ch.activeInputs, QVector<bool>({true, false, false, true}));
    QVERIFY(ch.delayOn);
    QCOMPARE(ch.delay, 480.25);
    QCOMPARE(ch.bands[2].getFreq(), 2500.0f);
    QCOMPARE(ch.bands[2].getType(), int(Biquad::HighShelf));
    QVERIFY(ch.polarity);
    QCOMPARE(ch.firCoeffs, QList<float>({0.5f, -0.25f, 0.125f, 1.0f}));
    QCOMPARE(ch.firName, QStringLiteral("horn.txt"));
    QCOMPARE(ch.preset.name, QStringLiteral("KRV-12"));
    QCOMPARE(ch.preset.options.at(0).choices.at(1).name, QStringLiteral("flown"));
    QCOMPARE(ch.presetIndex, 7);
    QCOMPARE(ch.optionTexts, QStringList{QStringLiteral("flown")});
    QCOMPARE(read.devices.at(0).name, QStringLiteral("stage left"));
    QVERIFY(read.devices.at(0).preAmpLowNoise);
    QCOMPARE(read.devices.at(0).startupMode, 2);
    QCOMPARE(read.devices.at(1).outputMode, 9);
    QCOMPARE(read.devices.at(1).channels.at(0).gain, 3.0f);
}

// Pins the order of the option map in the stream, highest key first, and that the texts follow it
// directly. The same entries in rising order would fail.
void TestSystemFile::optionChoicesFromHighestKey()
{
    systemfile::Project p;
    p.devices << device(QStringLiteral("127.0.0.21"), 1, 0);
    p.devices[0].channels[0].optionChoices = {{0, 2}, {1, 0}, {3, 1}};
    p.devices[0].channels[0].optionTexts = QStringList{QStringLiteral("a")};
    const QByteArray bytes = systemfile::toBytes(p);
    // Count 3, then (3, 1), (1, 0), (0, 2), then the one option text.
    const QByteArray map = QByteArray::fromHex("00000003" "00000003" "00000001" "00000001" "00000000"
                                               "00000000" "00000002" "00000001" "00000002" "0061");
    // The tail is text count 1, a string length of 2 bytes and 0061, the letter a in UTF-16.
    QVERIFY(bytes.contains(map));
}

void TestSystemFile::versionNumbers_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("number");
    QTest::addColumn<systemfile::Status>("status");
    QTest::newRow("1.6") << QByteArray("1.6") << 16 << systemfile::Status::Ok;
    QTest::newRow("1.0") << QByteArray("1.0") << 10 << systemfile::Status::Ok;
    QTest::newRow("1.4") << QByteArray("1.4") << 14 << systemfile::Status::Ok;
    // A second decimal does not raise the number: 1.05 still counts as 10.
    QTest::newRow("1.05") << QByteArray("1.05") << 10 << systemfile::Status::Ok;
    QTest::newRow("1.7") << QByteArray("1.7") << 17 << systemfile::Status::TooNew;
    QTest::newRow("x") << QByteArray("x") << 0 << systemfile::Status::NotCompatible;
    QTest::newRow("0.04") << QByteArray("0.04") << 0 << systemfile::Status::NotCompatible;
    QTest::newRow("empty") << QByteArray() << 0 << systemfile::Status::NotCompatible;
    QTest::newRow("negative") << QByteArray("-5") << -49 << systemfile::Status::NotCompatible;
    // A value too large for an int is held at the largest int, so it is refused as too new instead
    // of wrapping to some other number.
    QTest::newRow("huge") << QByteArray("1e30") << std::numeric_limits<int>::max() << systemfile::Status::TooNew;
    QTest::newRow("nan") << QByteArray("nan") << 0 << systemfile::Status::NotCompatible;
}

void TestSystemFile::versionNumbers()
{
    QFETCH(QByteArray, text);
    QFETCH(int, number);
    QFETCH(systemfile::Status, status);
    QCOMPARE(systemfile::versionNumber(text), number);
    // Takes the number from the row, not the result of versionNumber, so the two functions are
    // checked separately.
    QCOMPARE(systemfile::checkVersion(number), status);
}

void TestSystemFile::oldFormatReadsWithoutGatedFields()
{
    systemfile::Project read;
    int version = 0;
    QCOMPARE(readBytes(oldFormatFile(), &read, &version), systemfile::Status::Ok);
    QCOMPARE(version, 10);
    QCOMPARE(read.devices.size(), 1);
    const systemfile::DeviceRecord &d = read.devices.at(0);
    QCOMPARE(d.address, QStringLiteral("127.0.0.23"));
    QCOMPARE(d.name, QStringLiteral("old amp"));
    QCOMPARE(d.channels.size(), 1);
    QCOMPARE(d.channels.at(0).name, QStringLiteral("old"));
    QCOMPARE(d.channels.at(0).gain, -6.0f);
    QVERIFY(read.treeDocument.isEmpty());
}

// Tries every length from 0 up to one byte short of the whole. Even the last cut, which takes only
// the document's final line end, is refused, because the stored length still counts that byte.
void TestSystemFile::everyTruncationRefused()
{
    const QByteArray bytes = systemfile::toBytes(richProject());
    for (int size = 0; size < bytes.size(); ++size) {
        systemfile::Project read;
        // A marker that must survive: a refused read may not write part of its result into the
        // caller's project.
        read.treeDocument = "untouched";
        if (readBytes(bytes.left(size), &read) != systemfile::Status::WrongFormat)
            QFAIL(qPrintable(QStringLiteral("a file cut to %1 of %2 bytes was taken").arg(size).arg(bytes.size())));
        QCOMPARE(read.treeDocument, QByteArray("untouched"));
    }
}

void TestSystemFile::damagedFilesRefused_data()
{
    QTest::addColumn<QByteArray>("bytes");

    // Applies the change to the record before it is written, so the bytes agree with themselves;
    // rows that need a contradictory file patch the result afterwards.
    const auto withDevice = [](const std::function<void(systemfile::DeviceRecord &)> &change) {
        systemfile::Project p;
        p.devices << device(QStringLiteral("127.0.0.21"), 2, 0);
        change(p.devices[0]);
        return systemfile::toBytes(p);
    };
    // Counts patched after writing, where the writer would not produce them.
    QByteArray outputs = withDevice([](systemfile::DeviceRecord &) {});
    // Header 28, model 32, address 24 and one integer 4 give 88, where the output count starts;
    // the input count follows 4 bytes later.
    const int outputsAt = 28 + 32 + 24 + 4;
    outputs.replace(outputsAt, 4, QByteArray::fromHex("00000011"));
    QTest::newRow("17 outputs") << outputs;
    QByteArray inputs = withDevice([](systemfile::DeviceRecord &) {});
    inputs.replace(outputsAt + 4, 4, QByteArray::fromHex("00000011"));
    QTest::newRow("17 inputs") << inputs;
    QByteArray negative = withDevice([](systemfile::DeviceRecord &) {});
    negative.replace(outputsAt, 4, QByteArray::fromHex("FFFFFFFF"));
    QTest::newRow("negative outputs") << negative;

    QTest::newRow("665 FIR taps") << withDevice([](systemfile::DeviceRecord &d) {
        for (int i = 0; i < 665; ++i)
            d.channels[1].firCoeffs << 0.1f;
    });
    QTest::newRow("odd FIR taps") << withDevice([](systemfile::DeviceRecord &d) {
        d.channels[0].firCoeffs = {0.1f, 0.2f, 0.3f};
    });

    QByteArray devices = withDevice([](systemfile::DeviceRecord &) {});
    // The device count lies behind the magic (17 bytes) and the version (7 bytes), at byte 24.
    devices.replace(24, 4, QByteArray::fromHex("7FFFFFFF"));
    QTest::newRow("device count past the end") << devices;

    QByteArray name = withDevice([](systemfile::DeviceRecord &) {});
    // The model's length. The value is even and is not FFFFFFFF, which QDataStream uses for a null
    // string, so only its size is wrong.
    name.replace(28, 4, QByteArray::fromHex("7FFFFFF0"));
    QTest::newRow("string length past the end") << name;
    QByteArray odd = withDevice([](systemfile::DeviceRecord &) {});
    // 27 in place of 28 bytes; a string is stored in 2-byte units, so an odd length cannot be
    // right.
    odd.replace(28, 4, QByteArray::fromHex("0000001B"));
    QTest::newRow("string of odd length") << odd;

    systemfile::Project empty;
    empty.treeDocument = "<virazi/>";
    QByteArray doc = systemfile::toBytes(empty);
    // With no devices the document length follows the header directly, at byte 28; as a signed
    // number this is -1.
    doc.replace(28, 4, QByteArray::fromHex("FFFFFFFF"));
    QTest::newRow("negative document length") << doc;
    QByteArray longDoc = systemfile::toBytes(empty);
    // The document has 9 bytes and the length now says 10, the smallest possible overrun.
    longDoc.replace(28, 4, QByteArray::fromHex("0000000A"));
    QTest::newRow("document length past the end") << longDoc;

    QByteArray magic = systemfile::toBytes(empty);
    // Bytes 0 to 3 are the length of the magic, so byte 4 is its capital V.
    magic[4] = 'v';
    QTest::newRow("magic in another case") << magic;
}

void TestSystemFile::damagedFilesRefused()
{
    QFETCH(QByteArray, bytes);
    systemfile::Project read;
    QCOMPARE(readBytes(bytes, &read), systemfile::Status::WrongFormat);
    // Most rows hold a device, so this also shows that devices read before the damage was met are
    // not handed over.
    QVERIFY(read.devices.isEmpty());
}

// The tests need no widgets or display, so a plain core application is enough.
QTEST_GUILESS_MAIN(TestSystemFile)
#include "tst_systemfile.moc"
