/*
 * Checks the binary form of Preset as its stream operators write and read it: exact bytes, record
 * sizes, the versions that carry extra data, the stream settings left behind and the refusal of
 * broken input. The tests typically fill a preset, often with sample(), turn it into bytes with
 * write(), and hand those bytes, whole, cut or altered, to read(), which reports the stream
 * status. The size constants are shared: they serve to reach a field by its offset and to build
 * damaged records, so a change of the record layout has to be carried into them as well.
 */
#include "link/preset.h"

#include <QtCore/QBuffer>
#include <QtCore/QDataStream>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

namespace {

constexpr int kSystemFileVersion = QDataStream::Qt_5_2; // 15
constexpr int kBand = 49;                                // band record, single precision
// Three floats, a band and an integer: 12 + 49 + 4 = 65 bytes.
constexpr int kStage = 65;
// Version 4, name "empty" 4 + 10, value1 4 and the null next name 4 make 26. Then 17 bands of 49
// (833), 3 stages of 65 (195), value2 4 and the option count 4: 1062 in all.
constexpr int kDefaultSize = 1062;                       // default record, version 0
constexpr int kExtraSize = 4 + 360 * 4 + 4 + 4;          // null text, values, two empty maps

// The version is set here because the writer keeps the one it finds on the stream. The precision
// needs no setting, as the writer switches it itself.
QByteArray write(const Preset &p, int version = kSystemFileVersion)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(version);
    out << p;
    return bytes;
}

// No version is set, since the reader chooses its own. Bytes left over after the record do not
// show in the status, so a caller that cares has to check atEnd() itself.
QDataStream::Status read(const QByteArray &bytes, Preset &p)
{
    QDataStream in(bytes);
    in >> p;
    return in.status();
}

QByteArray hex(const char *h)
{
    return QByteArray::fromHex(h);
}

// A record that uses every part: options with and without choices, choices
// with bands and stages, and the extra data of versions 2 to 20.
Preset sample()
{
    Preset p;
    p.version = 2;
    p.name = QStringLiteral("Sub 18 Cardio");
    p.value1 = -5;
    p.nextPresetName = QStringLiteral("Top 12");
    // The last of the 17 bands, so that a wrong band count or stride shows up in fieldOrder().
    p.bands[16].setType(Biquad::HighPass);
    p.bands[16].setFreq(35);
    p.stages[2].values[1] = 0.25f;
    p.stages[2].band.setGain(-3);
    p.stages[2].value = 9;
    p.value2 = 42;

    PresetOptionChoice flat;
    flat.name = QStringLiteral("flat");
    PresetOptionChoice boost;
    boost.name = QStringLiteral("boost");
    Biquad b;
    b.setGain(4);
    b.index = 3;
    boost.bands << b << Biquad();
    boost.stages << PresetChoiceStage();
    boost.value1 = 1;
    boost.value2 = 2;
    PresetOption eq;
    eq.name = QStringLiteral("Low end");
    eq.choices << flat << boost;
    eq.value = 1;
    PresetOption empty;
    empty.name = QStringLiteral("Spare");
    p.options << eq << empty;

    p.extraText = QStringLiteral("notes");
    // First and last value are set, which lets fieldOrder() check both ends of the 360 floats.
    p.extraValues[0] = 1.5f;
    p.extraValues[359] = -2;
    p.extraTexts.insert(QStringLiteral("a"), QStringLiteral("x"));
    // A null string, not an empty one: it is written as the length FFFFFFFF with no characters,
    // and has to come back null.
    p.extraTexts.insert(QStringLiteral("b"), QString());
    p.extraLists.insert(QStringLiteral("gains"), {0.5f, -1.f});
    p.extraLists.insert(QStringLiteral("none"), {});
    return p;
}

} // namespace

class TestPreset : public QObject
{
    Q_OBJECT
private slots:
    void defaults();
    void extraDataByVersion_data();
    void extraDataByVersion();
    void fieldOrder();
    void optionRecordBytes();
    void roundTrip();
    void streamStateSideEffects();
    void hostileInput_data();
    void hostileInput();
    void everyTruncationFails();
    void readsPresetFile();
};

void TestPreset::defaults()
{
    const Preset p;
    QCOMPARE(p.name, QStringLiteral("empty"));
    QVERIFY(p.nextPresetName.isNull());
    QVERIFY(p.options.isEmpty());
    QCOMPARE(p.version, 0);
    QCOMPARE(p.bands[16].getType(), int(Biquad::Parametric));
    QCOMPARE(p.stages[0].band.getFreq(), 300.f);
    // The length depends on the default name: each character more or less in "empty" would shift
    // it by 2 bytes.
    QCOMPARE(write(p).size(), kDefaultSize);
}

void TestPreset::extraDataByVersion_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("carries");
    // Both ends of the range 2 to 20 are tried with their outer neighbours 1 and 21; -1 makes sure
    // that a negative version is not taken for a large one.
    QTest::newRow("0") << 0 << false;
    QTest::newRow("1") << 1 << false;
    QTest::newRow("2") << 2 << true;
    QTest::newRow("20") << 20 << true;
    QTest::newRow("21") << 21 << false;
    QTest::newRow("-1") << -1 << false;
}

void TestPreset::extraDataByVersion()
{
    QFETCH(int, version);
    QFETCH(bool, carries);

    Preset source;
    source.version = version;
    source.extraText = QStringLiteral("from file");
    const QByteArray bytes = write(source);
    // "from file" has 9 characters of 2 bytes. The 4 bytes of its length are already in
    // kExtraSize, so a carrying record takes 1062 + 1452 + 18 = 2532 bytes.
    QCOMPARE(bytes.size(), kDefaultSize + (carries ? kExtraSize + 2 * 9 : 0));

    // Fields the record does not carry keep what the target held.
    Preset target;
    target.extraText = QStringLiteral("held");
    target.extraValues[5] = 7;
    target.extraTexts.insert(QStringLiteral("k"), QStringLiteral("v"));
    QCOMPARE(read(bytes, target), QDataStream::Ok);
    QCOMPARE(target.version, version);
    QCOMPARE(target.extraText, carries ? QStringLiteral("from file") : QStringLiteral("held"));
    QCOMPARE(target.extraValues[5], carries ? 0.f : 7.f);
    // A carried map replaces the held one instead of being merged into it: the empty map from the
    // record removes "k".
    QCOMPARE(target.extraTexts.size(), carries ? 0 : 1);
}

void TestPreset::fieldOrder()
{
    Preset p = sample();
    // Only the option without choices stays, which keeps the expected bytes short enough to write
    // by hand. The added key "c" gives the text map three entries, enough to show their order.
    p.options.removeFirst();
    p.extraTexts.insert(QStringLiteral("c"), QStringLiteral("y"));
    const QByteArray bytes = write(p);

    QByteArray bandBytes;
    {
        QDataStream out(&bandBytes, QIODevice::WriteOnly);
        // A new stream starts in double precision, where each float would take 8 bytes and the
        // band would not match the one inside the record.
        out.setFloatingPointPrecision(QDataStream::SinglePrecision);
        out << p.bands[16];
    }
    QCOMPARE(bandBytes.size(), kBand);

    const QByteArray head = hex("00000002"                 // version
                                "0000001A" "005300750062002000310038002000430061007200640069006F" // name
                                "FFFFFFFB"                 // value1
                                "0000000C" "0054006F0070002000310032"); // next preset
    QCOMPARE(bytes.left(head.size()).toHex(), head.toHex());
    int pos = head.size();
    QCOMPARE(bytes.mid(pos + 16 * kBand, kBand).toHex(), bandBytes.toHex());
    pos += 17 * kBand;
    // Stage 2: three floats, the band, the integer.
    QCOMPARE(bytes.mid(pos + 2 * kStage, 12).toHex(), hex("000000003E80000000000000").toHex());
    // The integer is the last 4 bytes of stage 2, hence the step back from the end of the third
    // stage.
    QCOMPARE(bytes.mid(pos + 3 * kStage - 4, 4).toHex(), hex("00000009").toHex());
    pos += 3 * kStage;

    const QByteArray tail = hex("0000002A"                 // value2
                                "00000001"                 // one option
                                "0000000A" "00530070006100720065" "00000000" "00000000"
                                "0000000A" "006E006F007400650073"); // extra text
    QCOMPARE(bytes.mid(pos, tail.size()).toHex(), tail.toHex());
    pos += tail.size();
    QCOMPARE(bytes.mid(pos, 4).toHex(), hex("3FC00000").toHex());
    QCOMPARE(bytes.mid(pos + 359 * 4, 4).toHex(), hex("C0000000").toHex());
    pos += 360 * 4;
    // Maps in Qt's order: count, then from the largest key down.
    const QByteArray maps = hex("00000003"
                                "00000002" "0063" "00000002" "0079"
                                "00000002" "0062" "FFFFFFFF"
                                "00000002" "0061" "00000002" "0078"
                                "00000002"
                                "00000008" "006E006F006E0065" "00000000"
                                "0000000A" "006700610069006E0073" "00000002" "3F000000" "BF800000");
    // No length is given to mid(), so this also proves that nothing follows the two maps.
    QCOMPARE(bytes.mid(pos).toHex(), maps.toHex());
}

void TestPreset::optionRecordBytes()
{
    PresetOption option;
    option.name = QStringLiteral("A");
    option.value = 7;
    PresetOptionChoice choice;
    choice.value1 = 1;
    choice.value2 = -1;

    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // Option and choice are written back to back, so a reader that takes a byte too many or too
    // few from the option spoils the choice as well.
    out << option << choice;
    QCOMPARE(bytes.toHex(), hex("00000002" "0041" "00000000" "00000007"
                                "FFFFFFFF" "00000000" "00000000" "00000001" "FFFFFFFF").toHex());

    PresetOption readOption;
    PresetOptionChoice readChoice;
    QDataStream in(bytes);
    in >> readOption >> readChoice;
    QCOMPARE(in.status(), QDataStream::Ok);
    QCOMPARE(readOption.name, QStringLiteral("A"));
    QCOMPARE(readOption.value, 7);
    QVERIFY(readChoice.name.isNull());
    QCOMPARE(readChoice.value2, -1);
}

void TestPreset::roundTrip()
{
    const Preset source = sample();
    const QByteArray bytes = write(source);

    Preset target;
    QDataStream in(bytes);
    in >> target;
    QCOMPARE(in.status(), QDataStream::Ok);
    QVERIFY(in.atEnd());
    // Equal bytes alone would not reveal a value that the writer drops, because both records would
    // lack it. The field checks below compare with the source to catch that.
    QCOMPARE(write(target).toHex(), bytes.toHex());

    QCOMPARE(target.name, source.name);
    QCOMPARE(target.nextPresetName, QStringLiteral("Top 12"));
    QCOMPARE(target.options.size(), 2);
    QCOMPARE(target.options[0].choices.size(), 2);
    QCOMPARE(target.options[0].choices[1].name, QStringLiteral("boost"));
    QCOMPARE(target.options[0].choices[1].bands.size(), 2);
    QCOMPARE(target.options[0].choices[1].bands[0].getGain(), 4.f);
    QCOMPARE(target.options[1].choices.size(), 0);
    QCOMPARE(target.bands[16].getType(), int(Biquad::HighPass));
    QCOMPARE(target.extraTexts, source.extraTexts);
    // QString compares null and empty as equal, so the map comparison above cannot tell them
    // apart.
    QVERIFY(target.extraTexts.value(QStringLiteral("b")).isNull());
    QCOMPARE(target.extraLists, source.extraLists);
    QCOMPARE(target.extraValues[359], -2.f);
}

void TestPreset::streamStateSideEffects()
{
    // The writer switches to single precision and keeps the version, so a
    // double written after the record takes 4 bytes.
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(kSystemFileVersion);
    out.setFloatingPointPrecision(QDataStream::DoublePrecision);
    out << Preset() << 1.5;
    QCOMPARE(out.version(), kSystemFileVersion);
    QCOMPARE(out.floatingPointPrecision(), QDataStream::SinglePrecision);
    QCOMPARE(bytes.size(), kDefaultSize + 4);

    // The reader sets version 12 and single precision, and leaves them.
    QDataStream in(bytes);
    in.setVersion(kSystemFileVersion);
    in.setFloatingPointPrecision(QDataStream::DoublePrecision);
    Preset p;
    double after = 0;
    in >> p >> after;
    QCOMPARE(in.status(), QDataStream::Ok);
    QCOMPARE(in.version(), 12);
    QCOMPARE(in.floatingPointPrecision(), QDataStream::SinglePrecision);
    // Only 4 bytes follow the record. Had the reader put double precision back, this read would
    // need 8 and fail. 1.5 is exact in single precision, so plain equality holds.
    QCOMPARE(after, 1.5);
}

void TestPreset::hostileInput_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");

    const QByteArray plain = write(Preset());
    const QByteArray head = plain.left(kDefaultSize - 4); // all but the option count
    // Swaps the version 0 in the first 4 bytes for 2; the fields up to the option count are laid
    // out alike in both.
    const QByteArray v2Head = hex("00000002") + head.mid(4);
    // No options, a null extra text and 360 zero floats, so whatever a row appends starts at the
    // count of the text map.
    const QByteArray extraHead = v2Head + hex("00000000" "FFFFFFFF") + QByteArray(360 * 4, '\0');
    const QByteArray pad(256, '\0'); // lets the outer counts pass their checks
    const int past = QDataStream::ReadPastEnd;
    const int corrupt = QDataStream::ReadCorruptData;

    QTest::newRow("empty") << QByteArray() << past;
    // mid(8) skips the version and the name length, which the row supplies itself. FFFFFFF0 is
    // even and not the null mark, so it counts as a real length far beyond the data.
    QTest::newRow("huge name") << hex("00000000" "FFFFFFF0") + plain.mid(8) << past;
    // Characters take 2 bytes each, so a length of 3 can never be right, however many bytes
    // follow.
    QTest::newRow("odd name length") << hex("00000000" "00000003") + plain.mid(8) << corrupt;
    QTest::newRow("huge option count") << head + hex("08000000") << past;
    // 0x401 is 1025, and the smallest option takes 12 bytes: name length, choice count and value.
    // The bytes suffice for all of them, which leaves the limit as the reason for refusal.
    QTest::newRow("option count over the limit")
        << head + hex("00000401") + QByteArray(1025 * 12, '\0') << corrupt;
    QTest::newRow("one option missing") << head + hex("00000002" "FFFFFFFF00000000" "00000000") << past;
    QTest::newRow("huge choice count") << head + hex("00000001" "FFFFFFFF" "08000000") + pad << past;
    QTest::newRow("huge choice band count")
        << head + hex("00000001" "FFFFFFFF" "00000001" "FFFFFFFF" "08000000") + pad << past;
    // 0x1001 is 4097 bands, again with all their bytes present.
    QTest::newRow("choice bands over the limit")
        << head + hex("00000001" "FFFFFFFF" "00000001" "FFFFFFFF" "00001001")
               + QByteArray(4097 * kBand, '\0') << corrupt;
    QTest::newRow("huge choice stage count")
        << head + hex("00000001" "FFFFFFFF" "00000001" "FFFFFFFF" "00000000" "FFFFFFFF") + pad << past;
    QTest::newRow("huge text map") << extraHead + hex("7FFFFFFF") << past;
    QTest::newRow("huge list map value")
        << extraHead + hex("00000000" "00000001" "00000000" "10000000") << past;
    // 0x100001 is 1048577 floats, and the 4 bytes of each are there.
    QTest::newRow("list over the limit")
        << extraHead + hex("00000000" "00000001" "00000000" "00100001") + QByteArray(0x100001 * 4, '\0')
        << corrupt;
    QTest::newRow("ends in extra values") << v2Head + hex("00000000" "FFFFFFFF") + QByteArray(100, '\0') << past;
}

void TestPreset::hostileInput()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);

    Preset target;
    target.name = QStringLiteral("kept");
    QCOMPARE(int(read(bytes, target)), status);
    // Rows built on the default record hold the valid name "empty" ahead of the damage, so this
    // fails if the reader stores fields before the whole record has been read.
    QCOMPARE(target.name, QStringLiteral("kept"));
    QVERIFY(target.options.isEmpty());
}

void TestPreset::everyTruncationFails()
{
    const QByteArray bytes = write(sample());
    Preset held;
    held.name = QStringLiteral("held");
    const QByteArray heldBytes = write(held);
    // The full length is left out, as that record is valid. Each turn starts from a new copy of
    // held, so one cut cannot influence the next.
    for (int len = 0; len < bytes.size(); ++len) {
        Preset target = held;
        QCOMPARE(read(bytes.left(len), target), QDataStream::ReadPastEnd);
        if (write(target) != heldBytes)
            QFAIL(qPrintable(QStringLiteral("target changed by a record cut at %1").arg(len)));
    }
}

void TestPreset::readsPresetFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Sub 18 Cardio.pst"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(write(sample(), Preset::kFileStreamVersion));
        file.write("trailing bytes are not looked at");
    }

    // The way the program reads a preset file.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QDataStream in(&file);
    in.setVersion(Preset::kFileStreamVersion);
    in.device()->seek(0);
    Preset p;
    in >> p;
    QCOMPARE(in.status(), QDataStream::Ok);
    QCOMPARE(p.name, QStringLiteral("Sub 18 Cardio"));
    QCOMPARE(p.options.size(), 2);
}

QTEST_GUILESS_MAIN(TestPreset)
#include "tst_preset.moc"
