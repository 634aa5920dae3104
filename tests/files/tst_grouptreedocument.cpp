// The group-tree document: its exact text, a nested tree read back as it was
// written, the defaults of older format versions, which roots are taken, and
// documents that are skipped, refused or damaged.

#include "files/grouptreedocument.h"

#include <QtCore/QRegularExpression>
#include <QtTest/QtTest>

namespace {

// The group argument becomes the item's own groupName and isn't tied to the place in the tree, so
// the caller passes the name of the group that will hold the channel. compareItems checks that
// field for channels too.
grouptree::Item channel(const QString &group, const QString &name, int key, int x, int y)
{
    grouptree::Item c;
    c.isGroup = false;
    c.groupName = group;
    c.channelName = name;
    // The key is a signed int turned into decimal text, so a key with its top bit set becomes a
    // negative number: 0x90000015 gives "-1879048171".
    c.matchIndex = QString::number(key);
    c.x = x;
    c.y = y;
    return c;
}

// The switches are set against the defaults the reader falls back on: eqEnable and faderVisible
// off, delayAbsRel and polarity on. A field lost on the way then comes back with the other value
// and shows up in a comparison.
grouptree::Item group(const QString &name)
{
    grouptree::Item g;
    g.groupName = name;
    g.gain = -12.5f;
    g.mute = true;
    for (int band = 0; band < grouptree::kBands; ++band) {
        // Band 0 gets 100 and band 5 gets 600. The expected texts in groupText and in the
        // slaveEqBand row use these numbers to tell where one band ends and the next begins.
        g.bands[band].freq = 100.0f * (band + 1);
        // Two thirds has no finite decimal form, so the written text has to round it, to 0.666667.
        g.bands[band].q = 2.0f / 3.0f;
        // The minus is applied to an int, so band 0 gets plain 0 and not a negative zero;
        // groupText expects the text "0" there.
        g.bands[band].gain = -band;
        // Mute is set on one band alone, as slave is on band 4, so a value that lands in a
        // neighbouring band is noticed.
        g.bands[band].mute = band == 1;
        g.bands[band].type = band;
        g.bands[band].slave = band == 4;
    }
    g.eqEnable = false;
    g.delayAbsRel = true;
    g.delayValue = 96.5f;
    g.delayPower = true;
    g.polarity = true;
    g.faderVisible = false;
    g.x = 30;
    g.y = 40;
    return g;
}

// Front holding the sub-group Left, which holds two channels.
QList<grouptree::Item> frontAndLeft()
{
    grouptree::Item left = group(QStringLiteral("Left"));
    // Only x is changed from what group() gives; y stays 40, the same as Front's.
    left.x = 300;
    // Both channels carry the name of the group they sit in. The second key exceeds the signed
    // range and wraps to a negative one, which tests that the sign survives the file.
    left.children << channel(QStringLiteral("Left"), QStringLiteral("top"), 21, 500, 10)
                  << channel(QStringLiteral("Left"), QStringLiteral("sub"), int(0x90000015u), 520, 10);
    grouptree::Item front = group(QStringLiteral("Front"));
    front.children << left;
    return {front};
}

// Compares two items and, for groups, everything below them. A failing QCOMPARE marks the test as
// failed but returns from this call only, so the caller goes on, and in a recursion the remaining
// siblings are still compared. The read flags are not compared.
void compareItems(const grouptree::Item &a, const grouptree::Item &b)
{
    QCOMPARE(a.isGroup, b.isGroup);
    QCOMPARE(a.groupName, b.groupName);
    QCOMPARE(a.x, b.x);
    QCOMPARE(a.y, b.y);
    // A channel ends here: its group values are neither set by channel() nor written in a CH_ITEM.
    if (!a.isGroup) {
        QCOMPARE(a.channelName, b.channelName);
        QCOMPARE(a.matchIndex, b.matchIndex);
        return;
    }
    QCOMPARE(a.gain, b.gain);
    QCOMPARE(a.mute, b.mute);
    for (int band = 0; band < grouptree::kBands; ++band) {
        QCOMPARE(a.bands[band].freq, b.bands[band].freq);
        // The text keeps six digits of q, so the value read back may differ slightly from the
        // original. Scaled and rounded, 2/3 and 0.666667 both give 66667.
        QCOMPARE(qRound(a.bands[band].q * 1e5f), qRound(b.bands[band].q * 1e5f));
        QCOMPARE(a.bands[band].gain, b.bands[band].gain);
        QCOMPARE(a.bands[band].mute, b.bands[band].mute);
        QCOMPARE(a.bands[band].type, b.bands[band].type);
        QCOMPARE(a.bands[band].slave, b.bands[band].slave);
    }
    QCOMPARE(a.eqEnable, b.eqEnable);
    QCOMPARE(a.delayAbsRel, b.delayAbsRel);
    QCOMPARE(a.delayValue, b.delayValue);
    QCOMPARE(a.delayPower, b.delayPower);
    QCOMPARE(a.polarity, b.polarity);
    QCOMPARE(a.faderVisible, b.faderVisible);
    // Must come before the loop: on unequal counts QCOMPARE returns here, which keeps the index
    // below valid for b as well.
    QCOMPARE(a.children.size(), b.children.size());
    for (int i = 0; i < a.children.size(); ++i)
        compareItems(a.children.at(i), b.children.at(i));
}

// Puts a fragment into a complete document. The root is passed as its whole opening tag, angle
// brackets included, because the closing tag is derived from it.
QByteArray wrap(const QByteArray &inside, const QByteArray &root = "<virazi version=\"1.0\">")
{
    // The closing name is the text between "<" and the first space. In the default root the space
    // is at index 7, so 6 characters from index 1 give "virazi". A root without attributes loses
    // just its two brackets.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE krvsys>" + root + inside + "</"
           + root.mid(1, root.indexOf(' ') > 0 ? root.indexOf(' ') - 1 : root.size() - 2) + ">";
}

} // namespace

// Qt Test runs the private slots as tests; a slot ending in _data fills the table for the test of
// the same name, which then runs once for each row. The tests share no state. Several build their
// input with grouptree::write, so groupText, which pins the written bytes, is the one to look at
// first when many fail together.
class TestGroupTreeDocument : public QObject
{
    Q_OBJECT

private slots:
    void groupText();
    void nestedTreeReadsBack();
    void namesXmlCannotHold();
    void olderVersionsTakeDefaults();
    void roots_data();
    void roots();
    void otherElementsSkipped();
    void fieldOutOfPlaceKeepsTheRest();
    void absentFieldsAreMarkedUnread_data();
    void absentFieldsAreMarkedUnread();
    void damagedDocuments_data();
    void damagedDocuments();
};

void TestGroupTreeDocument::groupText()
{
    grouptree::Item g = group(QStringLiteral("Front"));
    // A large frequency must be written as plain digits, without an exponent.
    g.bands[0].freq = 12000;
    const QByteArray doc = grouptree::write({g});
    // The expected start runs through all of band 0 and into band 1's eqFreq of 200, which shows
    // that the fields are written band by band and not kind by kind.
    QVERIFY(doc.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE krvsys><virazi version=\"1.0\">"
                           "<GROUP_ITEM><groupName>Front</groupName><gain>-12.5</gain><mute>1</mute>"
                           "<eqFreq>12000</eqFreq><eqQ>0.666667</eqQ><eqGain>0</eqGain><eqMute>0</eqMute>"
                           "<eqType>0</eqType><slaveEqBand>0</slaveEqBand><eqFreq>200</eqFreq>"));
    // The end pins the order of the fields after the bands and the line break that closes the
    // document.
    QVERIFY(doc.endsWith("<eqEnable>0</eqEnable><delayAbsRel>1</delayAbsRel><delayValue>96.5</delayValue>"
                         "<delayPower>1</delayPower><polarity>1</polarity><windowXpos>30</windowXpos>"
                         "<windowYpos>40</windowYpos><faderVisible>0</faderVisible></GROUP_ITEM></virazi>\n"));
}

// Checks the nesting in the text first, then the way back through the reader, so a failure tells
// which side broke.
void TestGroupTreeDocument::nestedTreeReadsBack()
{
    const QList<grouptree::Item> tree = frontAndLeft();
    const QByteArray doc = grouptree::write(tree);
    // Left is Front's last child element; its last two are the channels.
    QVERIFY(doc.contains("<faderVisible>0</faderVisible><GROUP_ITEM><groupName>Left</groupName>"));
    QVERIFY(doc.contains("<CH_ITEM><groupName>Left</groupName><channelName>top</channelName><matchIndex>21"
                         "</matchIndex><windowXpos>500</windowXpos><windowYpos>10</windowYpos></CH_ITEM><CH_ITEM>"));
    // Two groups close right after the last channel, so Left lies inside Front and not beside it.
    QVERIFY(doc.endsWith("</CH_ITEM></GROUP_ITEM></GROUP_ITEM></virazi>\n"));

    grouptree::Document read;
    QVERIFY(grouptree::read(doc, 16, &read));
    QVERIFY(read.accepted);
    QCOMPARE(read.items.size(), 1);
    compareItems(read.items.at(0), tree.at(0));
    QCOMPARE(read.items.at(0).children.at(0).children.at(1).matchIndex, QString::number(int(0x90000015u)));
    // Writing what was read must give the same bytes. This is stricter than compareItems, which
    // allows for rounding in q.
    QCOMPARE(grouptree::write(read.items), doc);
}

void TestGroupTreeDocument::namesXmlCannotHold()
{
    // An amplifier may report a channel name with control characters; the
    // file must stay readable.
    grouptree::Item g = group(QString::fromUtf8("Fr\x01ont \xF0\x9F\x8E\xB8 & <L>"));
    // Two control characters side by side: XML 1.0 forbids 0x1F but allows the tab.
    g.children << channel(g.groupName, QStringLiteral("a\x1F\tb"), 21, 0, 0);
    grouptree::Document read;
    QVERIFY(grouptree::read(grouptree::write({g}), 16, &read));
    // Only the 0x01 is gone. The character beyond the 16-bit range takes two QString units, a
    // surrogate pair, and must survive whole; & and < must come back from their escaped form.
    QCOMPARE(read.items.at(0).groupName, QString::fromUtf8("Front \xF0\x9F\x8E\xB8 & <L>"));
    QCOMPARE(read.items.at(0).children.at(0).channelName, QStringLiteral("a\tb"));
}

void TestGroupTreeDocument::olderVersionsTakeDefaults()
{
    // A version-10 document has none of the later fields.
    const QByteArray doc = wrap("<GROUP_ITEM><groupName>Old</groupName><gain>-3</gain><mute>0</mute>"
                                + QByteArray("<eqFreq>100</eqFreq><eqQ>1</eqQ><eqGain>0</eqGain><eqMute>0</eqMute>"
                                             "<eqType>2</eqType>")
                                      .repeated(6)
                                + "<delayValue>10</delayValue><delayPower>1</delayPower>"
                                  "<windowXpos>5</windowXpos><windowYpos>6</windowYpos></GROUP_ITEM>");
    grouptree::Document read;
    // The second argument is the format version the document is read as; the version attribute on
    // the root stays 1.0 here.
    QVERIFY(grouptree::read(doc, 10, &read));
    QCOMPARE(read.items.size(), 1);
    const grouptree::Item &g = read.items.at(0);
    QCOMPARE(g.gain, -3.0f);
    QCOMPARE(g.delayValue, 10.0f);
    QVERIFY(g.delayPower);
    // From here on come the defaults of fields the document lacks: relative delay flag and
    // polarity off, equalizer and fader on.
    QVERIFY(!g.delayAbsRel);
    QVERIFY(g.eqEnable);
    QVERIFY(g.faderVisible);
    QVERIFY(!g.polarity);
    // Slave is absent from each band block and must be off, while type 2 was in each block and
    // must have reached each band.
    for (const grouptree::Band &b : g.bands) {
        QVERIFY(!b.slave);
        QCOMPARE(b.type, 2);
    }
    QCOMPARE(g.x, 5);
    QCOMPARE(g.y, 6);

    // The same document read as a newer version stays readable: missing
    // fields take their defaults and nothing after them is lost.
    QVERIFY(grouptree::read(doc, 16, &read));
    // The window place stands after the missing fields, so a 5 here shows that the reader did not
    // lose its position at the gaps.
    QCOMPARE(read.items.at(0).x, 5);
    QVERIFY(read.items.at(0).eqEnable);
}

// One matching half is enough: the name virazi with another version, or another name with version
// 1.0. A root with neither is refused.
void TestGroupTreeDocument::roots_data()
{
    QTest::addColumn<QByteArray>("root");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("virazi 2.0") << QByteArray("<virazi version=\"2.0\">") << true;
    QTest::newRow("other 1.0") << QByteArray("<other version=\"1.0\">") << true;
    QTest::newRow("other 2.0") << QByteArray("<other version=\"2.0\">") << false;
}

void TestGroupTreeDocument::roots()
{
    QFETCH(QByteArray, root);
    QFETCH(bool, accepted);
    grouptree::Document read;
    QVERIFY(grouptree::read(wrap("<GROUP_ITEM><groupName>G</groupName></GROUP_ITEM>", root), 16, &read));
    // A refused root is no read error: read() still returns true, and accepted alone tells the
    // difference, with no items delivered. A caller has to look at both.
    QCOMPARE(read.accepted, accepted);
    QCOMPARE(read.items.size(), accepted ? 1 : 0);
}

void TestGroupTreeDocument::otherElementsSkipped()
{
    grouptree::Item g = group(QStringLiteral("G"));
    g.children << channel(QStringLiteral("G"), QStringLiteral("c"), 21, 1, 2);
    QByteArray doc = grouptree::write({g});
    // The unknown element hides a complete channel with key 99. A reader that looked inside would
    // find two children, the first of them with the wrong key.
    doc.replace("<CH_ITEM>", "<note><CH_ITEM><matchIndex>99</matchIndex></CH_ITEM></note><CH_ITEM>");
    // The same at the top level: a group inside an unknown element must not count as a root item.
    doc.replace("<virazi version=\"1.0\">", "<virazi version=\"1.0\"><extra><GROUP_ITEM/></extra>");
    grouptree::Document read;
    QVERIFY(grouptree::read(doc, 16, &read));
    QCOMPARE(read.items.size(), 1);
    QCOMPARE(read.items.at(0).children.size(), 1);
    QCOMPARE(read.items.at(0).children.at(0).matchIndex, QStringLiteral("21"));

    // Empty: accepted, no items.
    QVERIFY(grouptree::read(QByteArray(), 16, &read));
    // The Document still held one item from the read above, so this also shows that read() clears
    // old results.
    QVERIFY(read.accepted);
    QVERIFY(read.items.isEmpty());
}

void TestGroupTreeDocument::fieldOutOfPlaceKeepsTheRest()
{
    // No groupName and no window place: empty name, place 0, and the
    // children still read.
    const QByteArray doc = wrap("<GROUP_ITEM><gain>2</gain><CH_ITEM><matchIndex>21</matchIndex></CH_ITEM>"
                                "</GROUP_ITEM>");
    grouptree::Document read;
    QVERIFY(grouptree::read(doc, 16, &read));
    QCOMPARE(read.items.size(), 1);
    // QString treats null and empty as equal, so this holds for either kind of empty name.
    QCOMPARE(read.items.at(0).groupName, QString());
    // Gain is read although groupName, which is written before it, is absent.
    QCOMPARE(read.items.at(0).gain, 2.0f);
    QCOMPARE(read.items.at(0).x, 0);
    QCOMPARE(read.items.at(0).children.size(), 1);
    QCOMPARE(read.items.at(0).children.at(0).matchIndex, QStringLiteral("21"));
}

namespace {

// The fields of a group the reader did not find, band fields numbered.
QStringList unread(const grouptree::Item &g)
{
    QStringList names;
    // Looks at this item's own flags only; children are not visited.
    const grouptree::ItemFieldsRead &r = g.read;
    // The flags are paired with the element names of the file, so x appears as windowXpos. The
    // test below uses the same names to find the element to cut.
    const QList<QPair<const char *, bool>> fields{
        {"groupName", r.groupName},   {"gain", r.gain},         {"mute", r.mute},
        {"eqEnable", r.eqEnable},     {"delayAbsRel", r.delayAbsRel}, {"delayValue", r.delayValue},
        {"delayPower", r.delayPower}, {"polarity", r.polarity}, {"windowXpos", r.x},
        {"windowYpos", r.y},          {"faderVisible", r.faderVisible}};
    for (const auto &f : fields) {
        if (!f.second)
            names << QLatin1String(f.first);
    }
    // The band number is appended to the name: a missing eqQ in band 5 is reported as "eqQ5".
    for (int band = 0; band < grouptree::kBands; ++band) {
        const grouptree::BandFieldsRead &b = g.bands[band].read;
        const QList<QPair<const char *, bool>> bandFields{{"eqFreq", b.freq}, {"eqQ", b.q},       {"eqGain", b.gain},
                                                          {"eqMute", b.mute}, {"eqType", b.type}, {"slaveEqBand", b.slave}};
        for (const auto &f : bandFields) {
            if (!f.second)
                names << QStringLiteral("%1%2").arg(QLatin1String(f.first)).arg(band);
        }
    }
    return names;
}

} // namespace

// Each row names one element to cut. The rows for band fields use different bands, the first and
// last included. Where a default exists, it differs from what group() sets, so finding it in the
// text proves that the default was applied.
void TestGroupTreeDocument::absentFieldsAreMarkedUnread_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("band");         // -1: not a band field
    QTest::addColumn<QByteArray>("value"); // the text written back; empty: no default
    QTest::newRow("groupName") << "groupName" << -1 << QByteArray("<groupName></groupName>");
    QTest::newRow("gain") << "gain" << -1 << QByteArray();
    QTest::newRow("mute") << "mute" << -1 << QByteArray();
    QTest::newRow("eqFreq") << "eqFreq" << 0 << QByteArray();
    QTest::newRow("eqQ") << "eqQ" << 5 << QByteArray();
    QTest::newRow("eqGain") << "eqGain" << 2 << QByteArray();
    QTest::newRow("eqMute") << "eqMute" << 1 << QByteArray();
    QTest::newRow("eqType") << "eqType" << 3 << QByteArray();
    // Other bands have slave 0 anyway, so the text goes on to band 5's frequency of 600 to pin the
    // zero to band 4.
    QTest::newRow("slaveEqBand") << "slaveEqBand" << 4 << QByteArray("<slaveEqBand>0</slaveEqBand><eqFreq>600");
    QTest::newRow("eqEnable") << "eqEnable" << -1 << QByteArray("<eqEnable>1</eqEnable>");
    QTest::newRow("delayAbsRel") << "delayAbsRel" << -1 << QByteArray("<delayAbsRel>0</delayAbsRel>");
    QTest::newRow("delayValue") << "delayValue" << -1 << QByteArray();
    QTest::newRow("delayPower") << "delayPower" << -1 << QByteArray();
    QTest::newRow("polarity") << "polarity" << -1 << QByteArray("<polarity>0</polarity>");
    // The following windowYpos of 40 is included to show that the next field did not slip into the
    // gap.
    QTest::newRow("windowXpos") << "windowXpos" << -1 << QByteArray("<windowXpos>0</windowXpos><windowYpos>40");
    QTest::newRow("windowYpos") << "windowYpos" << -1 << QByteArray("<windowXpos>30</windowXpos><windowYpos>0<");
    QTest::newRow("faderVisible") << "faderVisible" << -1 << QByteArray("<faderVisible>1</faderVisible>");
}

// A document without one field: that field alone is unread, a field with a
// default holds it, and every field after it is still read.
void TestGroupTreeDocument::absentFieldsAreMarkedUnread()
{
    QFETCH(QString, name);
    QFETCH(int, band);
    QFETCH(QByteArray, value);
    const QByteArray full = grouptree::write({group(QStringLiteral("Front"))});
    grouptree::Document read;
    QVERIFY(grouptree::read(full, 16, &read));
    // The uncut document must leave nothing unread; otherwise the single name expected later would
    // prove nothing.
    QCOMPARE(unread(read.items.at(0)), QStringList());

    // Both %1 places take the name. The content may not hold "<", so a match stays within one
    // element and cannot run on to a later closing tag.
    const QRegularExpression element(QStringLiteral("<%1>[^<]*</%1>").arg(name));
    QString doc = QString::fromUtf8(full);
    auto it = element.globalMatch(doc);
    // Skips the same element in earlier bands: for band 4 four matches are passed over and the
    // fifth is cut. With band -1 nothing is skipped and the first match is taken.
    for (int i = 0; i < qMax(band, 0); ++i)
        it.next();
    const QRegularExpressionMatch m = it.next();
    // Without this check a misspelt name in the table would cut nothing.
    QVERIFY(m.hasMatch());
    doc.remove(m.capturedStart(), m.capturedLength());

    QVERIFY(grouptree::read(doc.toUtf8(), 16, &read));
    QCOMPARE(read.items.size(), 1);
    const grouptree::Item &g = read.items.at(0);
    // Exactly one name is expected, so a gap that made a neighbouring field unread fails here too.
    QCOMPARE(unread(g), QStringList{band < 0 ? name : name + QString::number(band)});
    if (!value.isEmpty())
        QVERIFY2(grouptree::write({g}).contains(value), value.constData());
    // group() sets 30; 0 is right only when the x element itself was cut.
    QCOMPARE(g.x, name == QLatin1String("windowXpos") ? 0 : 30);
    // Each band's type equals its number, so a 5 in band 5 shows that the bands did not shift. The
    // eqType row cuts band 3 and does not touch this.
    QCOMPARE(g.bands[5].type, 5);
    // The last field of the group must still be read as off. When it is the one cut, it defaults
    // to on, which the written text above has checked.
    QVERIFY(!g.faderVisible || name == QLatin1String("faderVisible"));
}

void TestGroupTreeDocument::damagedDocuments_data()
{
    QTest::addColumn<QByteArray>("doc");
    const QByteArray good = grouptree::write(frontAndLeft());
    // The root closes at the very end, so half of the bytes leave elements open.
    QTest::newRow("cut short") << good.left(good.size() / 2);
    // The length is given by hand and must match the literal: two control bytes and seven letters.
    QTest::newRow("not XML") << QByteArray("\x01\x02garbage", 9);
    QTest::newRow("mismatched tags") << wrap("<GROUP_ITEM><groupName>G</gain></GROUP_ITEM>");
    // This one is well formed, with each of the 200 groups closed, so it can be refused only for
    // its depth.
    QTest::newRow("nested too deep") << wrap(QByteArray("<GROUP_ITEM>").repeated(200)
                                             + QByteArray("</GROUP_ITEM>").repeated(200));
}

void TestGroupTreeDocument::damagedDocuments()
{
    QFETCH(QByteArray, doc);
    grouptree::Document read;
    // Damage is reported by the return value, unlike a refused root. What the Document holds after
    // a failed read is not tested.
    QVERIFY(!grouptree::read(doc, 16, &read));
}

// Runs with a QCoreApplication only, so the test needs no display; code that needs a GUI
// application cannot be tested here.
QTEST_GUILESS_MAIN(TestGroupTreeDocument)
#include "tst_grouptreedocument.moc"
