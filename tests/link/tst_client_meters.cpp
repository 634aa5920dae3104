// Live values: meter smoothing and load impedance, clearing on standby and
// connection changes, and the status record decoded into the operation log.

#include "support/netns.h"
#include "support_clientwait.h"

#include <QtTest/QtTest>

namespace {

// Feeds hand-built report frames into a client and checks what it stores, logs and signals.
// prepare() sets the channel, supply and fan counts first, because smoothing and clearing depend
// on them. Expected runs beside the client as a second model of the smoothing and must take one
// step per meter frame. The log checks note the log's length, feed a record and compare the lines
// added since. The last test gets its record from the simulated amplifier instead of feeding it
// directly.
struct MeterReport
{
    float in = 0, out = 0, limit = 0, clip = 0, current = 0;
};

// Message 200 for channels 0 to n-1, every channel with the same values
// unless `perChannel` gives its own.
QByteArray meterFrame(int n, const MeterReport &all, const QMap<int, MeterReport> &perChannel = {})
{
    wire::FrameBuilder f(200);
    f << qint32(n);
    // Values are grouped by field, not by channel: with n = 4 the count is followed by four input
    // levels, then four output levels, and so on, 20 floats in all. Swapping the loops would keep
    // the length but misplace the values.
    for (int field = 0; field < 5; ++field) {
        for (int ch = 0; ch < n; ++ch) {
            const MeterReport r = perChannel.value(ch, all);
            const float values[5] = {r.in, r.out, r.limit, r.clip, r.current};
            f << values[field];
        }
    }
    return f.frame();
}

QByteArray statusFrame(const QByteArray &bytes)
{
    wire::FrameBuilder f(202);
    f << qint32(bytes.size());
    for (char b : bytes)
        f << qint8(b);
    return f.frame();
}

// A record with no fault: 18 bytes, both fans turning.
QByteArray cleanStatus()
{
    QByteArray b(18, '\0');
    b[10] = 1;
    b[11] = 1;
    return b;
}

// Log lines added since `before` lines, without their time stamps checked.
QStringList newLines(client &c, int before)
{
    QStringList out;
    const QVector<QString> log = c.getStatusMessages();
    for (int i = before; i < log.size(); ++i)
        out << log.at(i);
    return out;
}

// Both the number of lines and their order must match, so an unexpected extra line fails just as a
// missing one does.
bool linesEndWith(const QStringList &lines, const QStringList &texts)
{
    if (lines.size() != texts.size())
        return false;
    for (int i = 0; i < lines.size(); ++i) {
        if (!lines.at(i).endsWith(QStringLiteral(": ") + texts.at(i)))
            return false;
    }
    return true;
}

void prepare(client &c)
{
    c.setNumChannelOutputs(4);
    c.setNumChannelInputs(4);
    c.setNumSmps(2);
    c.setNumFanControllers(1);
}

bool feedMeters(client &c, const QByteArray &frame)
{
    QSignalSpy update(&c, &client::dspDataUpdate);
    ClientProbe::feed(c, frame);
    // wait() counts only signals that arrive after it starts, so the update has to come out of the
    // event loop. A signal emitted inside feed() would not count, and this would return false
    // after 2 s.
    return update.wait(2000);
}

// The smoothing as the amplifier's reports should drive it, in double
// precision with float storage.
struct Expected
{
    // The impedance mean starts at 100, the others at 0. One step with out 0.5 and current 0.25
    // gives an output mean of 0.45, a current mean of 0.14325, an impedance of 0.45 / 0.14325 /
    // 0.6 = 5.236 and an impedance mean of 95.1 + 0.257 = 95.36.
    float outMean = 0, curMean = 0, imp = 0, impMean = 100;
    void step(const MeterReport &r)
    {
        outMean = float(double(outMean) * (1.0 - double(0.9f)) + double(r.out) * double(0.9f));
        curMean = float(double(curMean) * (1.0 - double(0.573f)) + double(r.current) * double(0.573f));
        // The thresholds apply to the means, not to the reported values. An output of 0.0009 can
        // never lift its mean to 0.001, so the impedance stays at 40; a current of 0 takes the
        // same branch, which also avoids dividing by zero.
        imp = (outMean >= 0.001f && curMean >= 0.0005f) ? float(double(outMean) / double(curMean) / 0.6) : 40.0f;
        impMean = float(double(float(1.0 - double(0.049f))) * double(impMean) + double(imp) * double(0.049f));
    }
};

} // namespace

class TestClientMeters : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void metersSmoothAndGiveImpedance();
    void standbyAndOnlineChangesClearLiveValues();
    void statusRecordDecoding_data();
    void statusRecordDecoding();
    void powerSupplyComesBackOnce();
    void i2cLockUp();
    void fanErrorFromAmplifier();
};

void TestClientMeters::initTestCase()
{
    initSyncedClientTests();
}

void TestClientMeters::metersSmoothAndGiveImpedance()
{
    client c(nullptr);
    prepare(c);
    const MeterReport loud {0.5f, 0.5f, 0.7f, 0.1f, 0.25f};
    const MeterReport quiet {0.2f, 0.0009f, 0.0f, 0.0f, 0.3f}; // output below the threshold
    const MeterReport noCurrent {0.2f, 0.6f, 0.0f, 0.0f, 0.0f};
    const QMap<int, MeterReport> per {{1, quiet}, {2, noCurrent}};

    Expected e[4];
    for (int round = 0; round < 3; ++round) {
        QVERIFY(feedMeters(c, meterFrame(4, loud, per)));
        for (int ch = 0; ch < 4; ++ch) {
            e[ch].step(per.value(ch, loud));
            QCOMPARE(c.getChannelOutputMeterMean(ch), e[ch].outMean);
            QCOMPARE(c.getChannelCurrentMean(ch), e[ch].curMean);
            QCOMPARE(c.getChannelImpedance(ch), e[ch].imp);
            QCOMPARE(c.getChannelImpedanceMean(ch), e[ch].impMean);
        }
    }
    // Three rounds of input 0.5 at weight 0.9: each adds 0.45, and what was there before shrinks
    // to a tenth, giving 0.0045 + 0.045 + 0.45 = 0.4995.
    QCOMPARE(c.getChannelInputMeterMean(0), float(0.45 * 0.1 * 0.1 + 0.45 * 0.1 + 0.45));
    QCOMPARE(c.getChannelImpedance(1), 40.0f);
    QCOMPARE(c.getChannelImpedance(2), 40.0f);
    // The impedance of a steady load: output mean / current mean / 0.6.
    QVERIFY(qAbs(c.getChannelImpedance(0)
                 - c.getChannelOutputMeterMean(0) / c.getChannelCurrentMean(0) / 0.6f) < 1e-4f);
    QCOMPARE(c.getChannelLimitMeter(0), 0.7f);
    QCOMPARE(c.getChannelClipMeter(0), 0.1f);
}

void TestClientMeters::standbyAndOnlineChangesClearLiveValues()
{
    client c(nullptr);
    prepare(c);
    QVERIFY(feedMeters(c, meterFrame(6, MeterReport {0.5f, 0.5f, 0.7f, 0.1f, 0.25f})));
    {
        QSignalSpy data(&c, &client::ampDataUpdate);
        wire::FrameBuilder f(201);
        f << qint32(4) << qint32(40) << qint32(41) << qint32(42) << qint32(43) << qint32(2) << qint32(50)
          << qint32(51) << qint32(2) << qint32(1200) << qint32(1300) << qint32(229);
        ClientProbe::feed(c, f.frame());
        QVERIFY(data.wait(2000));
        QCOMPARE(c.getChannelTemp(3), 43);
        QCOMPARE(c.getMainsVoltage(), 229);
    }

    // One smoothing step from 100 towards 40: 95.1 + 1.96 = 97.06. The mean had already moved to
    // about 95.36, so this value shows that clearing restarts it at 100 before the step.
    const float afterClear = float(double(float(1.0 - double(0.049f))) * 100.0 + 40.0 * double(0.049f));
    // A failing QCOMPARE returns from the lambda only: the test is marked as failed, but the lines
    // after the call still run.
    auto checkCleared = [&] {
        for (int ch = 0; ch < 4; ++ch) {
            QCOMPARE(c.getChannelOutputMeterMean(ch), 0.0f);
            QCOMPARE(c.getChannelCurrent(ch), 0.0f);
            QCOMPARE(c.getChannelClipMeter(ch), 0.0f);
            QCOMPARE(c.getChannelImpedance(ch), 40.0f);
            QCOMPARE(c.getChannelImpedanceMean(ch), afterClear);
            QCOMPARE(c.getChannelTemp(ch), 0);
        }
        QCOMPARE(c.getChannelImpedanceMean(5), 100.0f); // beyond the outputs: not smoothed
        QCOMPARE(c.getChannelLimitMeter(0), 0.7f);       // the limit meters keep theirs
        QCOMPARE(c.getSmpsTemp(1), 0);
        QCOMPARE(c.getFanSpeed(0), 0);
        // prepare() sets one fan controller, so clearing covers fan 0 and leaves the reported
        // speed of fan 1.
        QCOMPARE(c.getFanSpeed(1), 1300);
        QCOMPARE(c.getMainsVoltage(), 0);
    };

    QSignalSpy dsp(&c, &client::dspDataUpdate);
    QSignalSpy data(&c, &client::ampDataUpdate);
    ClientProbe::feed(c, wireFrame(16, true)); // standby report
    // No event loop runs between feeding the standby report and this check, so both signals must
    // be emitted within feed() itself.
    QCOMPARE(dsp.size(), 1);
    QCOMPARE(data.size(), 1);
    QVERIFY(qAbs(afterClear - 97.06f) < 0.01f);
    checkCleared();

    // Fills the meters again, so that the offline signal has something to clear and the impedance
    // mean has to restart from 100 a second time.
    QVERIFY(feedMeters(c, meterFrame(6, MeterReport {0.5f, 0.5f, 0.7f, 0.1f, 0.25f})));
    emit c.onlineStatusChange(false);
    checkCleared();
}

void TestClientMeters::statusRecordDecoding_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("error");

    // A new client logs the state of both supplies with its first decoded record, even when
    // nothing is wrong, so these lines also belong to the clean row.
    const QStringList smpsOk {"SMPS1: OK", "SMPS2: OK"};
    QByteArray b;

    QTest::newRow("all zero: fans") << QByteArray(18, '\0') << smpsOk + QStringList {"Fan 1 error", "Fan 2 error"}
                                    << true;
    QTest::newRow("clean") << cleanStatus() << smpsOk << false;
    b = cleanStatus();
    // Byte 0 belongs to channel 1 and byte 3 to channel 2. Each set bit gives its own line: two
    // for 0x81, one for 0x20.
    b[0] = char(0x81);
    b[3] = 0x20;
    QTest::newRow("amp channels")
        << b
        << QStringList {"Error on amp channel 1: DC Error", "Error on amp channel 1: Amp Fail",
                        "Error on amp channel 2: Short circuit"} + smpsOk
        << true;
    b = cleanStatus();
    b[8] = 3;
    QTest::newRow("smps1 fault") << b << QStringList {"SMPS1 error: Disabled (fault detected)", "SMPS2: OK"} << true;
    b = cleanStatus();
    b[12] = 0x11;
    QTest::newRow("mains") << b
                           << smpsOk + QStringList {"Mains error: Voltage out of window", "Mains error: Restart attempt"}
                           << true;
    b = cleanStatus();
    // 0x0A has bits 1 and 3 set, and bit n stands for amp n + 1, hence amps 2 and 4.
    b[15] = 0x0A;
    QTest::newRow("i2c") << b
                         << smpsOk + QStringList {"I2C error communicating with amp 2", "I2C error communicating with amp 4"}
                         << true;
    b = cleanStatus();
    b[16] = 1;
    QTest::newRow("temperature") << b << smpsOk + QStringList {"Temperature error, power supplies shut down"} << true;
    b = cleanStatus();
    b[17] = 1;
    QTest::newRow("ac reset") << b << smpsOk + QStringList {"AC reset occurred"} << true;
    // Missing bytes would read as faults (a zero fan byte): not decoded.
    QTest::newRow("17 bytes") << QByteArray(17, '\0') << QStringList() << false;
    QTest::newRow("empty") << QByteArray() << QStringList() << false;
}

void TestClientMeters::statusRecordDecoding()
{
    QFETCH(QByteArray, record);
    QFETCH(QStringList, lines);
    QFETCH(bool, error);

    client c(nullptr);
    prepare(c);
    ClientProbe::frontFirmware(c) = QStringLiteral("v 1.40");
    const int before = c.getStatusMessages().size();
    QSignalSpy errors(&c, &client::ampError);
    ClientProbe::feed(c, statusFrame(record));

    const QStringList added = newLines(c, before);
    QVERIFY2(linesEndWith(added, lines), qPrintable(added.join(QLatin1Char('|'))));
    // The signal comes once per faulty record, not once per fault: the row with three amp channel
    // lines still expects one.
    QCOMPARE(errors.size(), error ? 1 : 0);
}

void TestClientMeters::powerSupplyComesBackOnce()
{
    client c(nullptr);
    prepare(c);
    QByteArray fault = cleanStatus();
    fault[8] = 3;
    ClientProbe::feed(c, statusFrame(fault));
    QCOMPARE(c.getSmpsStatus(0), 3);
    QVERIFY(!c.getSmpsPower(0));
    QVERIFY(c.getSmpsPower(1));

    int before = c.getStatusMessages().size();
    ClientProbe::feed(c, statusFrame(cleanStatus()));
    // Only the supply whose state changed is logged. SMPS2 was already reported as OK with the
    // faulty record, so it adds no line here.
    QVERIFY(linesEndWith(newLines(c, before), {"SMPS1: OK"}));
    QCOMPARE(c.getSmpsStatus(0), 0);
    QVERIFY(c.getSmpsPower(0));

    before = c.getStatusMessages().size();
    ClientProbe::feed(c, statusFrame(cleanStatus()));
    QCOMPARE(newLines(c, before), QStringList());
}

void TestClientMeters::i2cLockUp()
{
    client c(nullptr);
    prepare(c);
    const int before = c.getStatusMessages().size();
    QSignalSpy errors(&c, &client::ampError);
    ClientProbe::feed(c, wire::emptyFrame(203));
    QVERIFY(linesEndWith(newLines(c, before), {"I2C bus locked up: clk low. Reset amp with PowerCon"}));
    QCOMPARE(errors.size(), 1);
}

void TestClientMeters::fanErrorFromAmplifier()
{
    REQUIRE_PRIVATE_NETNS();
    ClientRig rig;
    QVERIFY(startSynced(rig, 80));
    client &c = *rig.cl;
    QByteArray record = cleanStatus();
    record[11] = 0;
    rig.amp->state().statusBytes = record;

    // Counted after synchronising, so that lines logged while connecting are left out.
    const int before = c.getStatusMessages().size();
    QSignalSpy errors(&c, &client::ampError);
    rig.amp->report(202);
    QVERIFY(errors.wait(2000));
    const QStringList added = newLines(c, before);
    QVERIFY2(added.last().endsWith(QStringLiteral(": Fan 2 error")), qPrintable(added.join(QLatin1Char('|'))));
    QVERIFY(!added.join(QLatin1Char('|')).contains(QStringLiteral("Fan 1")));
}

QTEST_MAIN(TestClientMeters)
#include "tst_client_meters.moc"
