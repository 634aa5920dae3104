// The client's message reader: device values, the mismatch of a state dump,
// the signals outside a dump, the special messages, and hostile input. Most
// cases feed bytes straight to the reader; the last ones go through a
// simulated amplifier.

#include "support/netns.h"
#include "support_clientrig.h"

#include <QtCore/QScopeGuard>
#include <QtCore/QtEndian>
#include <QtCore/QStandardPaths>

#include <cmath>
#include <limits>

using namespace simproto;

namespace {
// The number comes back in expected values: the match status is checked as {true, 31}, and the FIR
// signal carries it in its low bits beside the channel.
constexpr int kId = 31;
// A bound for a whole dump in small pieces; only a hang should reach it.
constexpr int kSlowDumpMs = 120000;
// Program frequencies of a new client, one per EQ band. The default dump reports them unchanged,
// so a changed default in the client must be followed here or the equal dump turns into a
// mismatch.
const float kBandFreqs[6] = {120, 300, 440, 1250, 3400, 10000};

// Builds a client with no connection, so a test can hand bytes to its reader directly. The caller
// owns it through the returned pointer.
std::unique_ptr<client> newClient()
{
    // The counts set the model that later checks rely on: with two supplies, for instance, the
    // standby test expects supplies 0 and 1 to report power and supply 2 not to.
    std::unique_ptr<client> c(new client(nullptr));
    c->setNumChannelOutputs(4);
    c->setNumChannelInputs(4);
    c->setNumSmps(2);
    c->setNumFanControllers(1);
    // Must equal the type in the identity frames of identityAndDumpEndRunLater, which expects the
    // model check to succeed.
    c->setUnitType(QStringLiteral("KRV Torvanel 3"));
    c->setMatchIndex(kId);
    return c;
}

// A state dump that reports exactly the program values of a new client.
QByteArray defaultDump()
{
    // The frames go out without the end mark (code 22), so a test that set the syncing flag is
    // still inside the dump when it looks at the mismatch flag.
    QByteArray out;
    // Each argument's C++ type decides its width on the wire. The qint32 casts and the float or
    // double suffixes are therefore part of the format: a gain goes out as -60.0f, a delay as 0.0.
    out += wireFrame(16, false) + wireFrame(19, qint32(0)) + wireFrame(20, false)
        + wireFrame(30, qint32(0));
    // Four channels, matching the output and input counts set in newClient.
    for (qint32 ch = 0; ch < 4; ++ch) {
        out += wireFrame(8, ch, QStringLiteral("ch_name")) + wireFrame(17, ch, qint32(-1), QStringLiteral("EMPTY"))
            + wireFrame(18, ch, QStringList()) + wireFrame(15, ch, true) + wireFrame(26, ch, false)
            + wireFrame(9, ch, -60.0f) + wireFrame(10, ch, false) + wireFrame(11, ch, 0.0)
            + wireFrame(13, ch, qint32(0)) + wireFrame(12, ch, false, false, false, false)
            + wireFrame(2, ch, true);
        // All six bands carry type 2, Q 1, gain 0 and no mute; only the frequency differs from
        // band to band.
        for (qint32 band = 0; band < 6; ++band)
            out += wireFrame(4, ch, band, qint32(2)) + wireFrame(5, ch, band, kBandFreqs[band])
                + wireFrame(6, ch, band, 1.0f) + wireFrame(7, ch, band, 0.0f) + wireFrame(3, ch, band, false);
        // The sample rate is sent too, although it takes no part in the comparison;
        // dumpEqualToTheProgramLeavesNoMismatch reads it back to see that it was stored.
        out += wireFrame(24, ch, QStringLiteral("impulse_empty"), QList<float>()) + wireFrame(31, ch, 48.0f);
    }
    return out;
}
} // namespace

// Qt Test runs a slot once for each row of the slot named like it with _data appended, and QFETCH
// reads the row's columns by name. The tests build their client anew in each run, so no device or
// program value carries over from one row to the next.
class TestClientMessages : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the other slots, so the settings below hold for each client the tests
    // create.
    void initTestCase()
    {
        // Must come before the first client exists: from here on QStandardPaths answers with test
        // locations, which keeps the tests away from the user's own files.
        QStandardPaths::setTestModeEnabled(true);
        // The waits further down are multiples of the client's delays, such as five times
        // verifyDelayMs, so shorter intervals also shorten the negative checks.
        useShortClientIntervals();
        // QSignalSpy can record an argument only if its type is known to the meta-object system;
        // the FIR signal carries a list of floats and firmwareUpdateComplete a client pointer.
        qRegisterMetaType<QList<float>>();
        qRegisterMetaType<client *>();
    }

    void dumpEqualToTheProgramLeavesNoMismatch()
    {
        auto c = newClient();
        // Set by hand in place of a real request. The reader then treats the frames as part of a
        // dump: it compares them with the program values and holds back the change signals.
        ClientProbe::syncing(*c) = true;
        QSignalSpy gain(c.get(), &client::gainChanged);
        QSignalSpy mute(c.get(), &client::muteChanged);
        QSignalSpy eq(c.get(), &client::syncEqParams);
        ClientProbe::feed(*c, defaultDump());
        // The flag is raised frame by frame while reading, so it can be checked here although no
        // end mark was fed.
        QVERIFY(!ClientProbe::mismatch(*c));
        // A dump only fills the device values.
        QCOMPARE(gain.count(), 0);
        QCOMPARE(mute.count(), 0);
        QCOMPARE(eq.count(), 0);
        // These three show that the dump was really stored. Without them a reader that ignored all
        // the frames would pass the checks above as well.
        QCOMPARE(ClientProbe::remoteGain(*c, 3), -60.0f);
        QCOMPARE(ClientProbe::remoteEq(*c, 2, 4).getFreq(), 3400.0f);
        QCOMPARE(ClientProbe::inputSampleRate(*c, 1), 48.0f);
    }

    // Each row is one frame for channel 1, or for the whole device, fed to a new client. Values
    // that differ from the defaults in defaultDump should raise the flag, unless the channel's
    // state exempts them.
    void oneDifferenceSetsTheMismatch_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>("channelState"); // "", "group" or "unknown preset"
        QTest::addColumn<bool>("mismatch");

        const qint32 ch = 1;
        QTest::newRow("gain equal") << wireFrame(9, ch, -60.0f) << "" << false;
        // The tolerance is relative: 60 times 1e-5 allows 0.0006, so a difference of 0.0004
        // passes, while the 0.01 of the next row does not.
        QTest::newRow("gain within 1e-5") << wireFrame(9, ch, -60.0004f) << "" << false;
        QTest::newRow("gain beyond 1e-5") << wireFrame(9, ch, -60.01f) << "" << true;
        // A channel with an unknown preset is exempt from the gain comparison, but a grouped one
        // is not. The mute rows follow the same pattern.
        QTest::newRow("gain, unknown preset") << wireFrame(9, ch, -10.0f) << "unknown preset" << false;
        QTest::newRow("gain, grouped") << wireFrame(9, ch, -10.0f) << "group" << true;
        QTest::newRow("mute") << wireFrame(15, ch, false) << "" << true;
        QTest::newRow("mute, grouped") << wireFrame(15, ch, false) << "group" << true;
        QTest::newRow("mute, unknown preset") << wireFrame(15, ch, false) << "unknown preset" << false;
        QTest::newRow("polarity") << wireFrame(26, ch, true) << "" << true;
        QTest::newRow("delay zero") << wireFrame(11, ch, 0.0) << "" << false;
        // A relative tolerance shrinks to nothing around zero, so even 1e-9 against a program
        // delay of 0 counts as a difference.
        QTest::newRow("delay tiny against zero") << wireFrame(11, ch, 1e-9) << "" << true;
        QTest::newRow("delay") << wireFrame(11, ch, 480.0) << "" << true;
        QTest::newRow("delay power") << wireFrame(10, ch, true) << "" << true;
        QTest::newRow("routing") << wireFrame(12, ch, false, true, false, false) << "" << true;
        QTest::newRow("input source") << wireFrame(13, ch, qint32(1)) << "" << true;
        QTest::newRow("eq enable") << wireFrame(2, ch, false) << "" << true;
        // EQ values, unlike gain and mute, are exempt in a group as well as under an unknown
        // preset. The band and FIR rows below repeat this.
        QTest::newRow("eq enable, grouped") << wireFrame(2, ch, false) << "group" << false;
        QTest::newRow("eq enable, unknown preset") << wireFrame(2, ch, false) << "unknown preset" << false;
        QTest::newRow("band mute") << wireFrame(3, ch, qint32(2), true) << "" << true;
        QTest::newRow("band type") << wireFrame(4, ch, qint32(2), qint32(3)) << "" << true;
        // The stray type 42 is not ignored: it is stored as another type than the program's 2, and
        // so the flag goes up.
        QTest::newRow("band type out of range is Off") << wireFrame(4, ch, qint32(2), qint32(42)) << "" << true;
        // At 120 the relative tolerance is 0.0012, so 0.0005 stays within it and the full 1.0 of
        // the next row does not.
        QTest::newRow("band freq within") << wireFrame(5, ch, qint32(0), 120.0005f) << "" << false;
        QTest::newRow("band freq beyond") << wireFrame(5, ch, qint32(0), 121.0f) << "" << true;
        QTest::newRow("band freq, grouped") << wireFrame(5, ch, qint32(0), 121.0f) << "group" << false;
        QTest::newRow("band q") << wireFrame(6, ch, qint32(5), 1.5f) << "" << true;
        QTest::newRow("band gain") << wireFrame(7, ch, qint32(5), 3.0f) << "" << true;
        QTest::newRow("band gain, unknown preset") << wireFrame(7, ch, qint32(5), 3.0f) << "unknown preset" << false;
        QTest::newRow("channel name") << wireFrame(8, ch, QStringLiteral("Sub")) << "" << true;
        // The name is compared even under an unknown preset, in contrast to gain, mute, EQ and
        // preset options.
        QTest::newRow("channel name, unknown preset") << wireFrame(8, ch, QStringLiteral("Sub")) << "unknown preset" << true;
        QTest::newRow("preset index") << wireFrame(17, ch, qint32(5), QStringLiteral("Top")) << "" << true;
        // The name is matched without regard to case and the report is turned into index -1,
        // \"EMPTY\" before the comparison, so the index 5 sent here does not matter.
        QTest::newRow("preset named empty") << wireFrame(17, ch, qint32(5), QStringLiteral("eMpTy")) << "" << false;
        QTest::newRow("preset options") << wireFrame(18, ch, QStringList {QStringLiteral("HP 80")}) << "" << true;
        QTest::newRow("preset options, unknown preset") << wireFrame(18, ch, QStringList {QStringLiteral("HP 80")}) << "unknown preset" << false;
        QTest::newRow("fir name") << wireFrame(24, ch, QStringLiteral("x.txt"), QList<float> {1, 0}) << "" << true;
        // FIR filters are compared by name alone. Other coefficients under the same name raise no
        // flag.
        QTest::newRow("fir coefficients only") << wireFrame(24, ch, QStringLiteral("impulse_empty"), QList<float> {1, 0}) << "" << false;
        QTest::newRow("fir name, grouped") << wireFrame(24, ch, QStringLiteral("x.txt"), QList<float> {1, 0}) << "group" << false;
        QTest::newRow("output mode") << wireFrame(19, qint32(3)) << "" << true;
        QTest::newRow("pre-amp") << wireFrame(20, true) << "" << true;
        QTest::newRow("power-up mode") << wireFrame(30, qint32(1)) << "" << true;
        // This value and the firmware version below are stored from a report but have no program
        // value to differ from, so they leave the flag alone.
        QTest::newRow("sample rate is not compared") << wireFrame(31, ch, 44.1f) << "" << false;
        QTest::newRow("firmware is not compared") << wireFrame(21, qint32(2), QStringLiteral("v 2.0")) << "" << false;
    }

    // Puts channel 1 into the wanted state first, then opens a dump and feeds the single frame.
    void oneDifferenceSetsTheMismatch()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QString, channelState);
        QFETCH(bool, mismatch);
        auto c = newClient();
        if (channelState == QLatin1String("group"))
            c->channelAddedToGroup(1);
        // A negative index with a name other than the empty one makes the preset unknown;
        // presetReportRewritesEmptyAndNegative shows what is stored for it.
        if (channelState == QLatin1String("unknown preset"))
            ClientProbe::feed(*c, wireFrame(17, qint32(1), qint32(-3), QStringLiteral("Foreign")));

        // The dump starts only after the set-up, and the flag is cleared, so that nothing but the
        // tested frame can raise it.
        ClientProbe::syncing(*c) = true;
        ClientProbe::mismatch(*c) = false;
        ClientProbe::feed(*c, frame);
        QCOMPARE(ClientProbe::mismatch(*c), mismatch);

        // The same difference outside a dump is not kept.
        auto outside = newClient();
        // A second client is used because the first already has the value and the raised flag.
        ClientProbe::feed(*outside, frame);
        QVERIFY(!ClientProbe::mismatch(*outside));
    }

    // Each row names the frame, the signal expected from it with its arguments, and three
    // properties: whether the signal also comes during a dump, whether the report is kept as a
    // device value, and whether the program value follows it.
    void reportOutsideADumpSignalsOnce_data()
    {
        QTest::addColumn<QByteArray>("frame");
        // Holds the text made by SIGNAL(), which QSignalSpy takes to find the signal at run time;
        // this lets signals with different signatures share one column.
        QTest::addColumn<QByteArray>("signal");
        QTest::addColumn<QVariantList>("arguments");
        QTest::addColumn<bool>("alsoInDump");
        QTest::addColumn<bool>("storesDeviceValue");
        QTest::addColumn<bool>("follows"); ///< becomes the program value outside a dump

        const qint32 ch = 2;
        QTest::newRow("eq enable") << wireFrame(2, ch, false) << QByteArray(SIGNAL(eqEnabledChanged(bool,int)))
                                   << QVariantList {false, 2} << false << true << true;
        // The five band rows share one signal, which carries just channel and band. A receiver has
        // to read the new value from the client.
        QTest::newRow("band mute") << wireFrame(3, ch, qint32(4), true) << QByteArray(SIGNAL(syncEqParams(int,int)))
                                   << QVariantList {2, 4} << false << true << false;
        QTest::newRow("band type") << wireFrame(4, ch, qint32(4), qint32(1)) << QByteArray(SIGNAL(syncEqParams(int,int)))
                                   << QVariantList {2, 4} << false << true << false;
        QTest::newRow("band freq") << wireFrame(5, ch, qint32(4), 999.0f) << QByteArray(SIGNAL(syncEqParams(int,int)))
                                   << QVariantList {2, 4} << false << true << false;
        QTest::newRow("band q") << wireFrame(6, ch, qint32(4), 2.0f) << QByteArray(SIGNAL(syncEqParams(int,int)))
                                << QVariantList {2, 4} << false << true << false;
        QTest::newRow("band gain") << wireFrame(7, ch, qint32(4), -3.0f) << QByteArray(SIGNAL(syncEqParams(int,int)))
                                   << QVariantList {2, 4} << false << true << false;
        QTest::newRow("channel name") << wireFrame(8, ch, QStringLiteral("Fill")) << QByteArray(SIGNAL(channelNameChanged(QString)))
                                      << QVariantList {QStringLiteral("Fill")} << false << true << false;
        // A value with an exact binary form, so the float that went over the wire compares equal
        // to the expected one without a tolerance.
        QTest::newRow("gain") << wireFrame(9, ch, -12.5f) << QByteArray(SIGNAL(gainChanged(float,int)))
                              << QVariantList {-12.5f, 2} << false << true << true;
        QTest::newRow("delay power") << wireFrame(10, ch, true) << QByteArray(SIGNAL(delayPowerChanged(bool,int)))
                                     << QVariantList {true, 2} << false << true << false;
        QTest::newRow("delay") << wireFrame(11, ch, 96.0) << QByteArray(SIGNAL(delayChanged(double,int)))
                               << QVariantList {96.0, 2} << false << true << true;
        // True is already the program's mute value, yet the row expects the device values to
        // change: before its first report the device side does not hold the program's defaults.
        QTest::newRow("mute") << wireFrame(15, ch, true) << QByteArray(SIGNAL(muteChanged(bool,int)))
                              << QVariantList {true, 2} << false << true << true;
        QTest::newRow("polarity") << wireFrame(26, ch, true) << QByteArray(SIGNAL(polarityChanged(bool,int)))
                                  << QVariantList {true, 2} << false << true << true;
        // The last argument packs the channel above bit 28 and the match index below it: (2 << 28)
        // | 31 is 536870943. A receiver must take it apart to get the channel.
        QTest::newRow("fir") << wireFrame(24, ch, QStringLiteral("horn.txt"), QList<float> {0.5f, 0.25f})
                             << QByteArray(SIGNAL(channelFirCoeffsChanged(QList<float>,QString,int)))
                             << QVariantList {QVariant::fromValue(QList<float> {0.5f, 0.25f}), QStringLiteral("horn.txt"), (2 << 28) | kId}
                             << false << true << false;
        // From here on the signals are sent during a dump too, because alsoInDump is true in all
        // the remaining rows.
        QTest::newRow("pre-amp") << wireFrame(20, true) << QByteArray(SIGNAL(preAmpInLowNoise(bool)))
                                 << QVariantList {true} << true << true << false;
        QTest::newRow("power-up mode") << wireFrame(30, qint32(2)) << QByteArray(SIGNAL(startupModeChanged(int)))
                                       << QVariantList {2} << true << true << false;
        // The amplifier's preset is announced and stored as a device value, but the program's own
        // preset stays as it was.
        QTest::newRow("preset") << wireFrame(17, ch, qint32(4), QStringLiteral("Top"))
                                << QByteArray(SIGNAL(presetChange(int,int,QString)))
                                << QVariantList {2, 4, QStringLiteral("Top")} << true << true << false;
        // Upload results and the bus error are events and leave no device value behind. A repeated
        // one therefore cannot be recognised as unchanged, which decides the counts in the test.
        QTest::newRow("upload completed") << wireFrame(27, QStringLiteral("a.tgz"), qint32(7))
                                          << QByteArray(SIGNAL(uploadCompleted(QString,int)))
                                          << QVariantList {QStringLiteral("a.tgz"), 7} << true << false << false;
        QTest::newRow("upload failed") << wireFrame(28, QStringLiteral("a.tgz"), qint32(-2))
                                       << QByteArray(SIGNAL(uploadFailed(QString,int)))
                                       << QVariantList {QStringLiteral("a.tgz"), -2} << true << false << false;
        QTest::newRow("i2c") << wireFrame(203) << QByteArray(SIGNAL(i2cBusError())) << QVariantList {} << true << false << false;
    }

    // Feeds the same frame in four situations: outside a dump, inside one, while the state is read
    // again, and after that reading has ended.
    void reportOutsideADumpSignalsOnce()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QByteArray, signal);
        QFETCH(QVariantList, arguments);
        QFETCH(bool, alsoInDump);
        QFETCH(bool, storesDeviceValue);
        QFETCH(bool, follows);

        auto c = newClient();
        // Snapshots taken before the frame. The program snapshot also serves for the second client
        // below, as two new clients hold the same program values.
        const QByteArray program = ClientProbe::programValues(*c);
        const QByteArray device = ClientProbe::deviceValues(*c);
        QSignalSpy spy(c.get(), signal.constData());
        ClientProbe::feed(*c, frame);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.first().size(), arguments.size());
        for (int i = 0; i < arguments.size(); ++i) {
            // The list is taken out of the QVariant first, so the result does not depend on how
            // QVariant compares a type registered at run time.
            if (arguments.at(i).userType() == qMetaTypeId<QList<float>>())
                QCOMPARE(spy.first().at(i).value<QList<float>>(), arguments.at(i).value<QList<float>>());
            else
                QCOMPARE(spy.first().at(i), arguments.at(i));
        }
        // The report changes the device value (and the program value of
        // what a strip or tile follows: below); nothing is echoed.
        if (!follows)
            QCOMPARE(ClientProbe::programValues(*c), program);
        // Checks both directions: a stored report has to change the device values, and an event
        // has to leave them alone.
        QCOMPARE(ClientProbe::deviceValues(*c) != device, storesDeviceValue);

        // A dump only compares.
        auto inDump = newClient();
        ClientProbe::syncing(*inDump) = true;
        QSignalSpy dumpSpy(inDump.get(), signal.constData());
        ClientProbe::feed(*inDump, frame);
        QCOMPARE(dumpSpy.count(), alsoInDump ? 1 : 0);
        // Holds for the followed values as well: inside a dump even a gain or mute report leaves
        // the program value untouched.
        QCOMPARE(ClientProbe::programValues(*inDump), program);

        // In the state read again after a renewal, a report that changes
        // nothing is not told again; its end mark ends the reading.
        ClientProbe::rereading(*c) = true;
        ClientProbe::feed(*c, frame);
        // A gain report stays at 1 signal because its value is already stored, while an upload
        // result is told again and reaches 2.
        QCOMPARE(spy.count(), storesDeviceValue ? 1 : 2);
        ClientProbe::feed(*c, wireFrame(22));
        QVERIFY(!ClientProbe::rereading(*c));
        // Outside the reading the same frame is announced again although its value has not
        // changed: gain goes from 1 to 2, an upload result from 2 to 3.
        ClientProbe::feed(*c, frame);
        QCOMPARE(spy.count(), storesDeviceValue ? 2 : 3);
    }

    // Outside a dump the program takes what the amplifier reports of the
    // values a channel strip or tile follows, bounded as they bound it.
    void followedReportBecomesProgramValue_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<bool>("grouped");
        // Held as a QVariant so that float, double and bool results fit one column; the type must
        // match the getter used in the test, hence 6.0f for gain but 0.0 for delay.
        QTest::addColumn<QVariant>("program"); ///< of channel 2, after the report
        const qint32 ch = 2;
        QTest::newRow("gain") << wireFrame(9, ch, -3.5f) << false << QVariant(-3.5f);
        // Finite gains are clamped to the range from -60 to 6: 9 becomes 6, and -70 in the next
        // row becomes -60.
        QTest::newRow("gain above the range") << wireFrame(9, ch, 9.0f) << false << QVariant(6.0f);
        QTest::newRow("gain below the range") << wireFrame(9, ch, -70.0f) << false << QVariant(-60.0f);
        QTest::newRow("gain no number") << wireFrame(9, ch, std::numeric_limits<float>::quiet_NaN()) << false
                                        << QVariant(-60.0f);
        // Infinity is not clamped like a large number. It would end at 6 if it were, but the
        // program value is expected at -60, as for NaN.
        QTest::newRow("gain infinite") << wireFrame(9, ch, std::numeric_limits<float>::infinity()) << false
                                       << QVariant(-60.0f);
        QTest::newRow("delay") << wireFrame(11, ch, 192.5) << false << QVariant(192.5);
        QTest::newRow("delay negative") << wireFrame(11, ch, -5.0) << false << QVariant(0.0);
        // The upper bound of the delay is 32767, so 1e9 ends there; a negative delay ends at 0.
        QTest::newRow("delay above the range") << wireFrame(11, ch, 1e9) << false << QVariant(32767.0);
        QTest::newRow("delay no number") << wireFrame(11, ch, std::numeric_limits<double>::quiet_NaN()) << false
                                         << QVariant(0.0);
        // A new client is muted, so false is a real change here.
        QTest::newRow("mute") << wireFrame(15, ch, false) << false << QVariant(false);
        QTest::newRow("polarity") << wireFrame(26, ch, true) << false << QVariant(true);
        QTest::newRow("eq enable") << wireFrame(2, ch, false) << false << QVariant(false);
        // A grouped channel's EQ follows its group.
        QTest::newRow("eq enable, grouped") << wireFrame(2, ch, false) << true << QVariant(true);
        // Grouping holds back the EQ only. The gain of a grouped channel still follows the
        // amplifier's report.
        QTest::newRow("gain, grouped") << wireFrame(9, ch, -3.5f) << true << QVariant(-3.5f);
    }

    void followedReportBecomesProgramValue()
    {
        QFETCH(QByteArray, frame);
        QFETCH(bool, grouped);
        QFETCH(QVariant, program);
        auto c = newClient();
        if (grouped)
            c->channelAddedToGroup(2);
        // Spies on the signals that announce a change made in the program. Both have to stay
        // silent, as the values come from the amplifier.
        QSignalSpy local(c.get(), SIGNAL(localGainChanged(float,int)));
        QSignalSpy localMute(c.get(), SIGNAL(localMuteChanged(bool,int)));
        ClientProbe::feed(*c, frame);
        QVariant now;
        // A frame starts with a two-byte size, followed by the four-byte message code in
        // big-endian order. Reading the code here picks the getter without another column; code 2,
        // EQ enable, falls to the default branch.
        switch (qFromBigEndian<qint32>(frame.constData() + 2)) { // after the size field
        case 9: now = c->getGain(2); break;
        case 11: now = c->getDelayValue(2); break;
        case 15: now = c->getMuteState(2); break;
        case 26: now = c->getPolarityReversedState(2); break;
        default: now = c->getEqEnable(2); break;
        }
        QCOMPARE(now, program);
        // Taken, not set: no local announcement, no project change.
        QCOMPARE(local.count() + localMute.count(), 0);
        QVERIFY(!ClientProbe::saveTimer(*c)->isActive());
    }

    // Checks how a preset report is normalised before it is stored, and when verifyPreset asks for
    // attention through its second argument.
    void presetReportRewritesEmptyAndNegative()
    {
        auto c = newClient();
        QSignalSpy verify(c.get(), &client::verifyPreset);
        ClientProbe::feed(*c, wireFrame(17, qint32(0), qint32(5), QStringLiteral("Empty")));
        // Index 5 is dropped in favour of -1 because the name is the empty preset's in another
        // spelling.
        QCOMPARE(ClientProbe::remotePresetIndex(*c, 0), -1);
        QCOMPARE(ClientProbe::remotePresetName(*c, 0), QStringLiteral("EMPTY"));
        QCOMPARE(verify.last(), (QVariantList {0, false})); // same name as the empty preset

        ClientProbe::feed(*c, wireFrame(17, qint32(1), qint32(-3), QStringLiteral("Foreign")));
        // A negative index other than the empty preset's is replaced by the marker 0xdead, 57005,
        // while the name is kept. Its difference from the program's \"EMPTY\" sets the flag below.
        QCOMPARE(ClientProbe::remotePresetIndex(*c, 1), 0xdead);
        QCOMPARE(ClientProbe::remotePresetName(*c, 1), QStringLiteral("Foreign"));
        QCOMPARE(verify.last(), (QVariantList {1, true}));

        // From here the client is inside a dump: the signal still comes, but its flag stays false
        // even though \"Other\" differs from the program's preset.
        ClientProbe::syncing(*c) = true;
        ClientProbe::feed(*c, wireFrame(17, qint32(2), qint32(3), QStringLiteral("Other")));
        QCOMPARE(verify.last(), (QVariantList {2, false})); // never flagged during a dump
    }

    void standbyReport()
    {
        auto c = newClient();
        // Sync mode 1 is what makes leaving standby ask for a dump, so it has to be set before the
        // reports.
        ClientProbe::syncMode(*c) = 1;
        QSignalSpy standby(c.get(), &client::standbyChanged);
        QSignalSpy log(c.get(), &client::updateOplog);

        ClientProbe::feed(*c, wireFrame(16, true));
        QCOMPARE(standby.count(), 1);
        QCOMPARE(standby.last().at(0).toBool(), true);
        QVERIFY(!c->getSmpsPower(0));
        QVERIFY(c->getStatusMessages().last().endsWith(QStringLiteral(": device off")));
        // Set by hand because there is no connection here; the standby state is asked for after
        // it.
        ClientProbe::online(*c) = true;
        QVERIFY(c->isInStandby());

        // Leaving standby in sync mode 1 asks for a new dump after the delay.
        ClientProbe::feed(*c, wireFrame(16, false));
        QCOMPARE(standby.count(), 2);
        QVERIFY(!c->isInStandby());
        QVERIFY(c->getSmpsPower(0) && c->getSmpsPower(1));
        QVERIFY(!c->getSmpsPower(2)); // only the model's supplies
        QVERIFY(c->getStatusMessages().last().endsWith(QStringLiteral(": device on")));
        QVERIFY(log.count() >= 2);
        // The request is delayed by standbyLeaveDelayMs, so the dump must not have begun yet. The
        // next line waits for it.
        QVERIFY(!ClientProbe::syncing(*c));
        QTRY_VERIFY(ClientProbe::syncing(*c));

        // A second "on" is no change: nothing new is scheduled.
        ClientProbe::syncing(*c) = false;
        ClientProbe::feed(*c, wireFrame(16, false));
        // Five times the delay gives a request scheduled by mistake enough time to show itself
        // before the check.
        QTest::qWait(5 * client::standbyLeaveDelayMs);
        QVERIFY(!ClientProbe::syncing(*c));
    }

    // The number in a code 21 report selects the part: 0 is the main controller, 1 the front, 2
    // the DSP and 3 the preset library.
    void firmwareVersionsAndRetry()
    {
        auto c = newClient();
        QSignalSpy read(c.get(), &client::firmwareVersionsRead);
        QSignalSpy library(c.get(), &client::presetVersionRead);

        ClientProbe::feed(*c, wireFrame(21, qint32(0), QStringLiteral("v 1.50")));
        QCOMPARE(c->getMainCntrFw(), QStringLiteral("v 1.50"));
        QCOMPARE(read.count(), 0); // front still unknown: the request is repeated
        // The first report that leaves the front version unknown starts this timer in place of
        // sending firmwareVersionsRead.
        QVERIFY(ClientProbe::firmwareRetryTimer(*c)->isActive());

        // The version \"v 0.0\" counts as unknown, so the front is still missing. With the retry
        // already running the signal is sent all the same, and receivers may see it with an
        // unknown front version.
        ClientProbe::feed(*c, wireFrame(21, qint32(1), QStringLiteral("v 0.0")));
        QCOMPARE(read.count(), 1); // retry already pending

        // The library version has its own signal and does not add to the count of
        // firmwareVersionsRead checked above.
        ClientProbe::feed(*c, wireFrame(21, qint32(3), QStringLiteral("v 2.10")));
        QCOMPARE(library.count(), 1);
        QCOMPARE(c->getPresetFw(), QStringLiteral("v 2.10"));

        // Three reports in one go. Part 7 does not exist, so its version must not land in any of
        // the others, which the three comparisons below confirm.
        ClientProbe::feed(*c, wireFrame(21, qint32(2), QStringLiteral("v 1.1")) + wireFrame(21, qint32(1), QStringLiteral("v 1.33"))
                                  + wireFrame(21, qint32(7), QStringLiteral("v 9.9")));
        QCOMPARE(c->getDspFw(), QStringLiteral("v 1.1"));
        QCOMPARE(c->getFrontFw(), QStringLiteral("v 1.33"));
        QCOMPARE(c->getMainCntrFw(), QStringLiteral("v 1.50"));
    }

    // Follows the update through its steps: 0 means that none runs, and a finished part moves the
    // update on after firmwareStepDelayMs.
    void firmwarePartDone()
    {
        auto c = newClient();
        QSignalSpy done(c.get(), &client::firmwareUpdateComplete);
        c->setNeedDspFwUpdate(true);
        c->setNeedFrontFwUpdate(true);

        // A report while no update runs clears its part and starts nothing.
        ClientProbe::feed(*c, wireFrame(29, qint32(1)));
        QVERIFY(!c->needsFrontFwUpdate());
        // Waits longer than the step delay, since an update started by mistake would only show
        // after it.
        QTest::qWait(5 * client::firmwareStepDelayMs);
        QCOMPARE(ClientProbe::firmwareUpdateStep(*c), 0);
        QCOMPARE(done.count(), 0);

        c->setNeedFrontFwUpdate(true);
        c->runFirmwareUpdate(); // the update runs
        QCOMPARE(ClientProbe::firmwareUpdateStep(*c), 1);
        // Part 2 is the DSP. Its own flag is cleared, the front's stays set, and so the update is
        // not complete yet.
        ClientProbe::feed(*c, wireFrame(29, qint32(2)));
        QVERIFY(!c->needsDspFwUpdate());
        QVERIFY(c->needsFrontFwUpdate());
        QCOMPARE(done.count(), 0);

        QTRY_COMPARE(ClientProbe::firmwareUpdateStep(*c), 2); // next part 100 ms (shortened) later

        // An unknown part number clears no flag, but the update still moves on to step 3.
        ClientProbe::feed(*c, wireFrame(29, qint32(9))); // clears nothing
        QVERIFY(c->needsFrontFwUpdate());
        QTRY_COMPARE(ClientProbe::firmwareUpdateStep(*c), 3);

        // Clears the last open flag, so completion is announced at once with result 0 and the step
        // returns to 0, ready for another update.
        ClientProbe::feed(*c, wireFrame(29, qint32(1)));
        QCOMPARE(done.count(), 1);
        QCOMPARE(done.first().at(0).value<client *>(), c.get());
        QCOMPARE(done.first().at(1).toInt(), 0);
        QCOMPARE(ClientProbe::firmwareUpdateStep(*c), 0);
    }

    // A status record of 19 bytes also means a bus error if the front firmware is older than 1.32
    // or its version cannot be read. Either a newer version or another length rules this out.
    void statusRecordAndI2cRule_data()
    {
        QTest::addColumn<QString>("front");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<bool>("i2c");
        QTest::newRow("1.31, 19 bytes") << "v 1.31" << 19 << true;
        QTest::newRow("unknown, 19 bytes") << "v 0.0" << 19 << true;
        // The version is taken from the word after the space. Without one it counts as unreadable,
        // and the rule applies although 1.40 is newer than 1.32.
        QTest::newRow("no second word, 19 bytes") << "v1.40" << 19 << true;
        QTest::newRow("1.32, 19 bytes") << "v 1.32" << 19 << false;
        QTest::newRow("1.31, 18 bytes") << "v 1.31" << 18 << false;
    }

    void statusRecordAndI2cRule()
    {
        QFETCH(QString, front);
        QFETCH(int, bytes);
        QFETCH(bool, i2c);
        auto c = newClient();
        // Set directly, since a version report over the wire would bring in the retry and its
        // signals.
        ClientProbe::frontFirmware(*c) = front;
        QSignalSpy status(c.get(), &client::ampStatusUpdate);
        QSignalSpy bus(c.get(), &client::i2cBusError);

        // The record is its byte count followed by the bytes themselves.
        wire::FrameBuilder b(202);
        b << qint32(bytes);
        // Starts at -3 so that the first bytes are negative, which shows that they are stored
        // unchanged as raw bytes.
        for (int i = 0; i < bytes; ++i)
            b << qint8(i - 3);
        ClientProbe::feed(*c, b.frame());
        QCOMPARE(status.count(), 1);
        QCOMPARE(bus.count(), i2c ? 1 : 0);
        QCOMPARE(ClientProbe::statusBytes(*c).size(), bytes);
        QCOMPARE(ClientProbe::statusBytes(*c).at(0), char(-3));
    }

    // Meters and temperatures are stored while the frame is read, but their signals come later
    // from the event loop. A receiver thus sees the complete set.
    void metersAndAmplifierData()
    {
        auto c = newClient();
        QSignalSpy dsp(c.get(), &client::dspDataUpdate);
        QSignalSpy amp(c.get(), &client::ampDataUpdate);
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float inf = std::numeric_limits<float>::infinity();

        // After the channel count come five groups with one float per channel: input, output,
        // limit, clip and current. With two channels, values 0 and 1 are the inputs and values 8
        // and 9 the currents.
        wire::FrameBuilder meters(200);
        meters << qint32(2);
        // NaN and both infinities are each placed in channel 1 of a different group, and each is
        // expected to be stored as 0, so later arithmetic and display get finite numbers.
        for (float v : {-10.0f, nan, -20.0f, -inf, 0.5f, inf, 1.0f, 0.0f, 3.0f, 4.0f})
            meters << v;
        ClientProbe::feed(*c, meters.frame());
        QCOMPARE(dsp.count(), 0); // delivered after the reader returns
        QCOMPARE(ClientProbe::inputMeter(*c, 0), -10.0f);
        QCOMPARE(ClientProbe::inputMeter(*c, 1), 0.0f);  // NaN
        QCOMPARE(c->getChannelOutputMeter(1), 0.0f);     // -inf
        QCOMPARE(ClientProbe::limitMeter(*c, 1), 0.0f);  // +inf
        QCOMPARE(ClientProbe::clipMeter(*c, 0), 1.0f);
        QCOMPARE(c->getChannelCurrent(1), 4.0f);
        QTRY_COMPARE(dsp.count(), 1);

        // Three lists, for channel temperatures, supply temperatures and fan speeds, then the
        // mains voltage. The lists may differ in length.
        ClientProbe::feed(*c, wireFrame(201, QList<qint32> {41, 42, 43, 44}, QList<qint32> {50, 51},
                                        QList<qint32> {1500}, qint32(229)));
        QCOMPARE(c->getChannelTemp(3), 44);
        QCOMPARE(c->getSmpsTemp(1), 51);
        QCOMPARE(c->getFanSpeed(0), 1500);
        QCOMPARE(c->getMainsVoltage(), 229);
        QTRY_COMPARE(amp.count(), 1);
    }

    // The total is 64 bits wide on the wire but an int in the signal. Totals that do not fit, and
    // those that are not positive, are reported as -1.
    void fileChunkTotals_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("reported");
        QTest::newRow("normal") << qint64(1000) << 1000;
        QTest::newRow("largest int") << qint64(INT_MAX) << INT_MAX;
        QTest::newRow("beyond int") << qint64(INT_MAX) + 1 << -1;
        // The low 32 bits of this total are 5, so a plain conversion to int would give a
        // believable but wrong size.
        QTest::newRow("wraps to positive") << (qint64(1) << 32) + 5 << -1;
        QTest::newRow("zero") << qint64(0) << -1;
        QTest::newRow("negative") << qint64(-7) << -1;
    }

    void fileChunkTotals()
    {
        QFETCH(qint64, total);
        QFETCH(int, reported);
        auto c = newClient();
        QSignalSpy file(c.get(), &client::fileReceived);
        // The file is asked for first, and the chunk below carries the same path.
        c->downLoadFile(QStringLiteral("/logs/error.log"));
        ClientProbe::feed(*c, wireFrame(23, QStringLiteral("/logs/error.log"), total, QByteArray("abc")));
        QCOMPARE(file.count(), 1);
        QCOMPARE(file.first(), (QVariantList {QStringLiteral("/logs/error.log"), QByteArray("abc"), reported}));
    }

    // The reader only notes an identity or the end of a dump; the model check and syncFromAmpDone
    // run from the event loop afterwards.
    void identityAndDumpEndRunLater()
    {
        auto c = newClient();
        QSignalSpy match(c.get(), &client::unitMatchStatus);
        QSignalSpy done(c.get(), &client::syncFromAmpDone);
        // Repeated identity replies bring one model check.
        ClientProbe::feed(*c, wireFrame(0, QStringLiteral("x"), QStringLiteral("KRV Torvanel 3"), QStringLiteral("m"))
                                  + wireFrame(0, QStringLiteral("Stage L"), QStringLiteral("KRV Torvanel 3"),
                                              QStringLiteral("aa:bb:cc:dd:ee:ff")));
        // The second reply has replaced the first, whose name was \"x\" and whose address was
        // \"m\".
        QCOMPARE(c->getMacAdd(), QStringLiteral("aa:bb:cc:dd:ee:ff"));
        QCOMPARE(ClientProbe::remoteName(*c), QStringLiteral("Stage L"));
        QCOMPARE(match.count(), 0);
        QTRY_COMPARE(match.count(), 1);
        QCOMPARE(match.first(), (QVariantList {true, kId}));
        // A check scheduled for each of the two replies would bring a second signal within this
        // time.
        QTest::qWait(5 * client::verifyDelayMs);
        QCOMPARE(match.count(), 1);

        ClientProbe::syncing(*c) = true;
        ClientProbe::feed(*c, wireFrame(22));
        // Still zero right after the feed, which shows that the handlers do not run inside the
        // reader.
        QCOMPARE(done.count(), 0);
        QTRY_COMPARE(done.count(), 1);
    }

    // TCP keeps the order of bytes but not the borders of writes, so the reader must give the same
    // result for any cutting. Pieces of 1, 3 and 7 bytes break up size fields, codes and values.
    void splitAndMergedBytesGiveTheSameCache_data()
    {
        QTest::addColumn<int>("piece");
        QTest::newRow("byte by byte") << 1;
        QTest::newRow("3 bytes") << 3;
        QTest::newRow("7 bytes") << 7;
        QTest::newRow("several frames at a time") << 500;
    }

    void splitAndMergedBytesGiveTheSameCache()
    {
        QFETCH(int, piece);
        QByteArray dump = defaultDump();
        // Appended after the defaults so that some values are written twice and the later one has
        // to win, whatever the pieces.
        dump += wireFrame(9, qint32(1), -3.5f) + wireFrame(8, qint32(3), QStringLiteral("Delay tower"))
            + wireFrame(24, qint32(0), QStringLiteral("fir.txt"), QList<float> {1, 2, 3, 4});

        auto whole = newClient();
        ClientProbe::feed(*whole, dump);
        QCOMPARE(ClientProbe::blockSize(*whole), quint16(0));

        auto pieces = newClient();
        // The last piece may be shorter, as mid() stops at the end of the data.
        for (int pos = 0; pos < dump.size(); pos += piece)
            ClientProbe::feed(*pieces, dump.mid(pos, piece));
        QCOMPARE(ClientProbe::deviceValues(*pieces), ClientProbe::deviceValues(*whole));
        QCOMPARE(ClientProbe::remoteGain(*pieces, 1), -3.5f);
        QCOMPARE(ClientProbe::remoteFirCoeffs(*pieces, 0), (QList<float> {1, 2, 3, 4}));
    }

    // The block size is the reader's memory between two arrivals: 0 while it waits for a size
    // field, otherwise the length of the frame it has begun.
    void blockSizeHoldsThePendingFrame()
    {
        auto c = newClient();
        const QByteArray frame = wireFrame(9, qint32(0), -20.0f);
        // One byte is only half of the size field, so nothing can be taken from it yet.
        ClientProbe::feed(*c, frame.left(1));
        QCOMPARE(ClientProbe::blockSize(*c), quint16(0));
        ClientProbe::feed(*c, frame.mid(1, 4));
        // Five bytes have arrived: the two-byte size, now taken, and three bytes of the code. The
        // 12 counts what follows the size: four bytes each for code, channel and float.
        QCOMPARE(ClientProbe::blockSize(*c), quint16(12));
        // The remaining nine of the frame's 14 bytes complete it, and the block size falls back to
        // 0.
        ClientProbe::feed(*c, frame.mid(5));
        QCOMPARE(ClientProbe::blockSize(*c), quint16(0));
        QCOMPARE(ClientProbe::remoteGain(*c, 0), -20.0f);
    }

    // The rows cover indexes out of range, counts larger than the frame, payloads cut short,
    // unknown codes and sizes too small to hold a code.
    void hostileFrameIsDroppedWhole_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const qint32 bad = 99;
        // 134217728 entries. As floats they would take 512 MiB, so the count has to be held
        // against the bytes present before anything is allocated for it.
        const qint32 huge = 0x08000000;
        QTest::newRow("eq enable ch 99") << wireFrame(2, bad, true);
        QTest::newRow("band mute ch -1") << wireFrame(3, qint32(-1), qint32(0), true);
        QTest::newRow("band type band 6") << wireFrame(4, qint32(0), qint32(6), qint32(1));
        QTest::newRow("band freq band -1") << wireFrame(5, qint32(0), qint32(-1), 100.0f);
        QTest::newRow("band q ch 16") << wireFrame(6, qint32(16), qint32(0), 2.0f);
        QTest::newRow("band gain band 99") << wireFrame(7, qint32(0), bad, 2.0f);
        QTest::newRow("name ch 99") << wireFrame(8, bad, QStringLiteral("x"));
        QTest::newRow("gain ch 99") << wireFrame(9, bad, -1.0f);
        QTest::newRow("gain ch min int") << wireFrame(9, qint32(INT_MIN), -1.0f);
        QTest::newRow("delay power ch 99") << wireFrame(10, bad, true);
        QTest::newRow("delay ch 99") << wireFrame(11, bad, 5.0);
        QTest::newRow("routing ch 99") << wireFrame(12, bad, true, true, true, true);
        QTest::newRow("source ch 99") << wireFrame(13, bad, qint32(1));
        QTest::newRow("mute ch 99") << wireFrame(15, bad, false);
        QTest::newRow("preset ch 99") << wireFrame(17, bad, qint32(1), QStringLiteral("x"));
        QTest::newRow("options ch 99") << wireFrame(18, bad, QStringList {QStringLiteral("x")});
        QTest::newRow("fir ch 99") << wireFrame(24, bad, QStringLiteral("x"), QList<float> {1});
        QTest::newRow("polarity ch 99") << wireFrame(26, bad, true);
        QTest::newRow("sample rate ch 99") << wireFrame(31, bad, 48.0f);
        QTest::newRow("options huge count") << wireFrame(18, qint32(0), huge);
        QTest::newRow("fir huge count") << wireFrame(24, qint32(0), QStringLiteral("x"), huge, 1.0f);
        {
            // All 85 floats are there, so the frame is complete and must be refused for its
            // channel count alone.
            wire::FrameBuilder b(200);
            b << qint32(17);
            for (int i = 0; i < 5 * 17; ++i)
                b << 1.0f;
            QTest::newRow("meters 17 channels") << b.frame();
        }
        QTest::newRow("meters huge count") << wireFrame(200, huge, 1.0f);
        // Two channels need ten floats and only two are sent; the first two must not be stored
        // before the shortage is noticed.
        QTest::newRow("meters short") << wireFrame(200, qint32(2), 1.0f, 2.0f);
        const QVector<qint32> seventeen(17, 40);
        QTest::newRow("temperatures 17") << wireFrame(201, seventeen, QVector<qint32> {}, QVector<qint32> {}, qint32(230));
        QTest::newRow("supplies 17") << wireFrame(201, QVector<qint32> {}, seventeen, QVector<qint32> {}, qint32(230));
        QTest::newRow("fans 9") << wireFrame(201, QList<qint32> {}, QList<qint32> {}, QList<qint32> {1, 2, 3, 4, 5, 6, 7, 8, 9}, qint32(230));
        // The three lists are readable and just the final value is missing, yet none of the frame
        // may be kept.
        QTest::newRow("amp data without mains") << wireFrame(201, QList<qint32> {}, QList<qint32> {}, QList<qint32> {});
        QTest::newRow("status huge count") << wireFrame(202, huge);
        QTest::newRow("status negative count") << wireFrame(202, qint32(-1));
        QTest::newRow("gain truncated") << wireFrame(9, qint32(0)) + QByteArray();
        QTest::newRow("string past the end") << wireFrame(8, qint32(0), quint32(1000));
        // Strings travel as UTF-16, two bytes per character, so a length of 3 cannot be valid even
        // though the three bytes are present.
        QTest::newRow("string odd length") << wireFrame(8, qint32(0), quint32(3), qint8(0), qint8(65), qint8(0));
        QTest::newRow("identity truncated") << wireFrame(0, QStringLiteral("name"));
        QTest::newRow("file data past the end") << wireFrame(23, QStringLiteral("f"), qint64(10), quint32(5000));
        // The size is right and only the code is unknown, so the reader has to skip the ten-byte
        // payload to find the next frame.
        QTest::newRow("unknown code 14") << wireFrame(14, QByteArray(10, 'x'));
        QTest::newRow("unknown code 150") << wireFrame(150, qint32(1), qint32(2));
        QTest::newRow("negative code") << wireFrame(-5, qint32(1));
        QTest::newRow("code 204") << wireFrame(204);
        // A size below four cannot hold a message code. Such a frame still has to be consumed, by
        // 0, 2 or 3 bytes after the size, to stay in step.
        QTest::newRow("size 0") << QByteArray(2, '\0');
        QTest::newRow("size 2") << QByteArray::fromHex("00020000");
        QTest::newRow("size 3") << QByteArray::fromHex("0003000000");
    }

    // Feeds the bad bytes and a valid gain frame in one go, then compares with a client that
    // received the valid frame alone.
    void hostileFrameIsDroppedWhole()
    {
        QFETCH(QByteArray, bytes);
        const QByteArray valid = wireFrame(9, qint32(0), -20.0f);

        auto reference = newClient();
        ClientProbe::feed(*reference, valid);
        auto c = newClient();
        ClientProbe::feed(*c, bytes + valid);
        // Everything but the valid frame's gain is as before, and the reader
        // is back in step for the frame after it.
        QCOMPARE(ClientProbe::parameters(*c), ClientProbe::parameters(*reference));
        QCOMPARE(ClientProbe::remoteGain(*c, 0), -20.0f);
        QCOMPARE(ClientProbe::blockSize(*c), quint16(0));
        // Runs over all the channels the client can hold, not just the model's four, because an
        // oversized frame could have written beyond those.
        for (int ch = 0; ch < client::kChannels; ++ch) {
            QCOMPARE(c->getChannelInputMeter(ch), 0.0f);
            QCOMPARE(c->getChannelTemp(ch), 0);
            QCOMPARE(c->getSmpsTemp(ch), 0);
        }
        QCOMPARE(c->getFanSpeed(0), 0);
        QCOMPARE(ClientProbe::statusBytes(*c), QByteArray());
    }

    // Repeats the bad input over a real connection, where a misread frame could also drop the link
    // or trigger a reconnection.
    void hostileInputFromTheAmplifierKeepsTheConnection()
    {
        REQUIRE_PRIVATE_NETNS();
        ClientRig rig;
        QVERIFY(rig.start(kId));
        QSignalSpy done(rig.cl.get(), &client::syncFromAmpDone);
        QVERIFY(rig.connectAndSettle());
        QTRY_COMPARE(done.count(), 1); // dump handled
        QVERIFY(rig.fence());
        // The spies and the snapshot are set up once the first dump is through, so they see just
        // what the injected frames cause.
        QSignalSpy online(rig.cl.get(), &client::onlineStatusChange);
        QSignalSpy gain(rig.cl.get(), &client::gainChanged);
        const QByteArray before = ClientProbe::parameters(*rig.cl);

        // These codes carry a count that the reader must check against the frame.
        for (qint32 code : {Msg::PresetOptions, Msg::Fir, Msg::Meters, Msg::AmpData, Msg::AmpStatus})
            rig.amp->injectHugeCount(code);
        for (qint32 code : {Msg::Gain, Msg::Mute, Msg::EqBandFreq, Msg::Fir, Msg::ActiveInputs, Msg::Preset})
            rig.amp->injectOutOfRangeChannel(code, 99);
        // Cut short inside a frame whose size is consistent, so the following frames can still be
        // found.
        rig.amp->injectTruncatedFrame(Msg::Gain);
        rig.amp->injectTruncatedFrame(Msg::ChannelName);
        rig.amp->injectUnknownCode(150, 10);
        rig.amp->injectUnknownCode(14, 0);
        rig.amp->injectZeroSizeFrame();
        // A real report after them shows the reader is still in step.
        rig.amp->setGainOnAmp(0, rig.amp->state().channels[0].gain);
        // The report arrives after the injected frames on the same connection, so once its signal
        // is here they have all been read. It repeats the gain the amplifier already has, which
        // keeps the snapshot valid.
        QVERIFY(gain.wait(2000));

        // Exactly one signal: neither the gain frame for channel 99 nor the truncated one was
        // announced.
        QCOMPARE(gain.count(), 1);
        QCOMPARE(ClientProbe::parameters(*rig.cl), before);
        QVERIFY(rig.cl->isOnline());
        QCOMPARE(online.count(), 0);
        // A client that had dropped the link and returned would be online as well, but the
        // amplifier would count two connections.
        QCOMPARE(rig.amp->connectionCount(), 1);
    }

    // The two extremes of delivery: a dump cut into many tiny writes, and many frames arriving at
    // once.
    void splitAndMergedWritesFromTheAmplifier_data()
    {
        QTest::addColumn<bool>("split");
        QTest::newRow("split into 3-byte pieces") << true;
        QTest::newRow("merged into one write") << false;
    }

    void splitAndMergedWritesFromTheAmplifier()
    {
        REQUIRE_PRIVATE_NETNS();
        QFETCH(bool, split);
        // The watchdog waits for a ping reply, and the amplifier queues its
        // replies behind the dump: cut into 3-byte pieces, one per pass of the
        // event loop, a slow build takes seconds to deliver it, and the short
        // watchdog would end each attempt before its dump is through.
        const int watchdogMs = client::watchdogIntervalMs;
        // Set before the rig exists, so that its client starts with the long interval.
        client::watchdogIntervalMs = std::numeric_limits<int>::max();
        // The interval is static and shared by later tests. The guard also restores it when a
        // failing QVERIFY returns early.
        const auto restoreWatchdog = qScopeGuard([watchdogMs] { client::watchdogIntervalMs = watchdogMs; });
        ClientRig rig;
        QVERIFY(rig.start(split ? 32 : 33));
        // Each channel gets its own values, such as gains from -5 to -8, so a mix-up between
        // channels shows. They differ from the program's -60, which also accounts for the mismatch
        // expected at the end.
        for (int ch = 0; ch < 4; ++ch) {
            rig.amp->state().channels[ch].gain = -5.0f - ch;
            rig.amp->state().channels[ch].name = QStringLiteral("amp ch %1").arg(ch);
            rig.amp->state().channels[ch].bands[3].freq = 2000.0f + ch;
        }
        if (split)
            rig.amp->setSplitWrites(3, 0);
        else
            rig.amp->setMergeWrites(true);
        // The device values as the dump left them, before any reconciliation.
        QList<float> gains, freqs;
        QStringList names;
        bool mismatch = false;
        // The values are copied inside the signal, since reading them after the wait could find
        // them already changed.
        QObject::connect(rig.cl.get(), &client::syncFromAmpDone, rig.cl.get(), [&] {
            for (int ch = 0; ch < 4; ++ch) {
                gains << ClientProbe::remoteGain(*rig.cl, ch);
                freqs << ClientProbe::remoteEq(*rig.cl, ch, 3).getFreq();
                names << ClientProbe::remoteChannelName(*rig.cl, ch);
            }
            mismatch = ClientProbe::mismatch(*rig.cl);
        });
        QVERIFY(rig.connectAndSettle(kSlowDumpMs));
        // Four entries mean that the handler ran once, for one complete dump.
        QTRY_COMPARE_WITH_TIMEOUT(gains.size(), 4, kSlowDumpMs);

        for (int ch = 0; ch < 4; ++ch) {
            // Small whole numbers have exact float forms, so these comparisons need no tolerance.
            QCOMPARE(gains.at(ch), -5.0f - ch);
            QCOMPARE(names.at(ch), QStringLiteral("amp ch %1").arg(ch));
            QCOMPARE(freqs.at(ch), 2000.0f + ch);
        }
        QVERIFY(mismatch);
        QVERIFY(rig.cl->isOnline());
    }
};

// Supplies main() with an application object, whose event loop the timers and queued signals of
// these tests need.
QTEST_MAIN(TestClientMessages)
#include "tst_client_messages.moc"
