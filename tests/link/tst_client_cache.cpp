// The client's parameter cache without a connection: construction defaults,
// the empty preset from the data folder, the operation log and the unit
// accessors.

#include "support_clientprobe.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

#include <memory>

// Reads a client that has no connection through its public getters and, where those do not reach,
// through ClientProbe. Each test builds its own client on the stack, so what could pass from one
// test to the next is the preset file on disk, which cleanup() removes after each of them. The two
// preset tests write that file before they construct the client, because they check the preset
// right after construction.
class TestClientCache : public QObject
{
    Q_OBJECT

private:
    static QString emptyPresetPath()
    {
        return QStandardPaths::writableLocation(QStandardPaths::DataLocation)
            + QStringLiteral("/presets/EMPTY.epst");
    }

    static void writeEmptyPresetFile(const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(emptyPresetPath()).absolutePath());
        // The destructor closes the file on return, so the bytes are written out before the caller
        // constructs its client.
        QFile file(emptyPresetPath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // A file left by an aborted run would replace the defaults that the first test expects.
        // Test mode is switched on before this, since emptyPresetPath() asks for the folder anew
        // on each call.
        QFile::remove(emptyPresetPath());
    }

    void cleanup()
    {
        QFile::remove(emptyPresetPath());
    }

    void newClientHoldsTheDefaults()
    {
        client c;
        for (int ch = 0; ch < client::kChannels; ++ch) {
            QCOMPARE(c.getGain(ch), -60.0f);
            QVERIFY(c.getMuteState(ch));
            QVERIFY(!c.getPolarityReversedState(ch));
            QCOMPARE(c.getDelayValue(ch), 0.0);
            QVERIFY(!c.getDelayPowerState(ch));
            QCOMPARE(c.getChannelPresetIndex(ch), -1);
            QCOMPARE(c.getChannelPreset(ch)->name, Preset().name);
            QCOMPARE(c.getChannelName(ch), QStringLiteral("ch_name"));
            QCOMPARE(c.getFirCoeffsName(ch), QStringLiteral("impulse_empty"));
            QCOMPARE(c.getInputSource(ch), 0);
            QVERIFY(c.getEqEnable(ch));
            QCOMPARE(c.getChannelImpedanceMean(ch), 100.0f);
            for (int in = 0; in < client::kInputs; ++in)
                QVERIFY(!c.getActiveInputs(ch, in));
            // The bands differ in frequency alone: band 3 starts at 1250 and band 5 at 10000, both
            // with type 2, Q 1 and gain 0.
            const float freqs[client::kBands] = {120, 300, 440, 1250, 3400, 10000};
            for (int band = 0; band < client::kBands; ++band) {
                const Biquad *b = c.getUserEq(ch, band);
                QCOMPARE(b->getType(), 2);
                QCOMPARE(b->getFreq(), freqs[band]);
                QCOMPARE(b->getQ(), 1.0f);
                QCOMPARE(b->getGain(), 0.0f);
                QVERIFY(!b->isMuted());
            }
        }
        QCOMPARE(c.getVarnolithName(), QStringLiteral("no_name"));
        QVERIFY(!c.getPreAmpInLowNoise());
        QCOMPARE(c.getDeviceStartupMode(), 0);
        QVERIFY(c.isInStandby());
        QVERIFY(!c.isOnline());
        for (const QString &fw : {c.getMainCntrFw(), c.getDspFw(), c.getFrontFw(), c.getPresetFw()})
            QCOMPARE(fw, QStringLiteral("v 0.0"));
        QCOMPARE(c.getVoltageConvertFactor(), 81.0f);
        QVERIFY(c.isHidden());

        // The log holds exactly its first line.
        QCOMPARE(c.getStatusMessages().size(), 1);
        QVERIFY(c.getStatusMessages().first().endsWith(QStringLiteral(": system start")));
        QCOMPARE(ClientProbe::statusMessageCount(c), 1);
    }

    void emptyPresetComesFromTheDataFolder()
    {
        Preset file;
        file.version = 1;
        file.name = QStringLiteral("EMPTY");
        file.nextPresetName = QStringLiteral("none");
        QByteArray bytes;
        {
            // The stream version decides how values are encoded, so it is set before the first
            // write. The inner scope ends the stream before the bytes are used.
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out.setVersion(12);
            out << file;
        }
        writeEmptyPresetFile(bytes);

        client c;
        QCOMPARE(ClientProbe::emptyPreset(c).name, QStringLiteral("EMPTY"));
        for (int ch = 0; ch < client::kChannels; ++ch) {
            QCOMPARE(c.getChannelPresetName(ch), QStringLiteral("EMPTY"));
            QCOMPARE(c.getChannelPreset(ch)->nextPresetName, QStringLiteral("none"));
        }
    }

    void damagedEmptyPresetKeepsTheDefaults()
    {
        // Eleven bytes are too few for a preset like the one in the previous test. The client has
        // to fall back to a default-constructed Preset and must not keep a half-read one.
        writeEmptyPresetFile(QByteArray::fromHex("0000000100000010004500"));
        client c;
        QCOMPARE(ClientProbe::emptyPreset(c).name, Preset().name);
        QCOMPARE(c.getChannelPresetName(0), Preset().name);
    }

    void logKeepsItsFirstLineAndAtMostAHundred()
    {
        client c;
        const QString first = c.getStatusMessages().first();
        // Created after the client, so the signal count covers the added lines and not the first
        // line from construction.
        QSignalSpy changed(&c, &client::updateOplog);

        // 99 lines plus the first one make 100, the largest size the log reaches.
        for (int i = 1; i <= 99; ++i)
            ClientProbe::addStatusMessage(c, QStringLiteral("line %1").arg(i));
        QCOMPARE(changed.count(), 99);
        QVector<QString> log = c.getStatusMessages();
        QCOMPARE(log.size(), 100);
        QCOMPARE(log.first(), first);
        QVERIFY(log.at(1).endsWith(QStringLiteral(": line 1")));
        QVERIFY(log.last().endsWith(QStringLiteral(": line 99")));

        // A full log starts over behind its first line.
        ClientProbe::addStatusMessage(c, QStringLiteral("line 100"));
        log = c.getStatusMessages();
        QCOMPARE(log.size(), 2);
        QCOMPARE(log.first(), first);
        QVERIFY(log.last().endsWith(QStringLiteral(": line 100")));
        QCOMPARE(ClientProbe::statusMessageCount(c), 2);
    }

    void logLineCarriesTheLocaleTimeStamp()
    {
        client c;
        ClientProbe::addStatusMessage(c, QStringLiteral("device on"));
        const QString line = c.getStatusMessages().last();
        const QString stamp = line.left(line.lastIndexOf(QStringLiteral(": device on")));
        const QDateTime when = QDateTime::fromString(stamp, QLocale().dateTimeFormat(QLocale::LongFormat));
        QVERIFY2(when.isValid(), qPrintable(line));
        QVERIFY(qAbs(when.secsTo(QDateTime::currentDateTime())) < 60);
    }

    void unitAccessors()
    {
        client c;
        // Counts are cut at the top: 20 outputs become 16 and 9 fan controllers become 8. A value
        // below zero passes, so -1 inputs stay -1.
        c.setNumChannelOutputs(20);
        QCOMPARE(c.getNumChannelOutputs(), 16);
        c.setNumChannelInputs(-1);
        QCOMPARE(c.getNumChannelInputs(), -1);
        c.setNumSmps(40);
        QCOMPARE(c.getNumSmps(), 16);
        c.setNumFanControllers(9);
        QCOMPARE(c.getNumFanControllers(), 8);
        c.setNumFanControllers(1);
        QCOMPARE(c.getNumFanControllers(), 1);

        c.setUnitType(QStringLiteral("KRV Torvanel 3"));
        QCOMPARE(c.getUnitType(), QStringLiteral("KRV Torvanel 3"));
        // The lambda is called on the spot to build a frame with code 0 and three strings. The
        // second string has to replace the unit type set by hand above.
        ClientProbe::feed(c, [] {
            wire::FrameBuilder b(0);
            b << QStringLiteral("amp") << QStringLiteral("KRV Torvanel 10") << QStringLiteral("mac");
            return b.frame();
        }());
        QCOMPARE(c.getUnitType(), QStringLiteral("KRV Torvanel 10"));

        c.setMatchIndex(12);
        QCOMPARE(c.getMatchIndex(), 12);
        c.setNeedDspFwUpdate(true);
        QVERIFY(c.needsDspFwUpdate() && !c.needsFrontFwUpdate());
    }

    void outOfRangeArgumentsAreIgnored()
    {
        // Callers keep to the ranges; a slip must not write past the cache.
        client c;
        // One snapshot covers the five calls, each with one index out of range: channels 16, -1
        // and 99, band 6 after bands 0 to 5, and input 16.
        const QByteArray before = ClientProbe::programValues(c);
        c.setGainValue(16, 0);
        c.setMuteState(-1, false);
        c.setEqBandGain(0, 6, 3);
        c.setActiveInputs(0, 16, true);
        c.syncDelayValue(99, 5);
        QCOMPARE(ClientProbe::programValues(c), before);
        // The getters answer a bad index too: a null pointer for a band, which a caller has to
        // check, and the default -60 for a gain.
        QCOMPARE(c.getUserEq(0, 6), nullptr);
        QCOMPARE(c.getGain(16), -60.0f);
    }
};

QTEST_MAIN(TestClientCache)
#include "tst_client_cache.moc"
