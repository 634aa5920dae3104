// Feeds arbitrary bytes to a client as its socket would hand them over, then
// lets the follow-ups run that the messages schedule (meter smoothing, status
// decoding, standby handling, the model check, the end-of-dump
// reconciliation with the operator's answer), and reads every live value back
// as the views do.
//
// Input: byte 0 sets the client's situation, byte 1 how the rest arrives.
//   byte 0: bit 0 on line, bit 1 a dump is running, bit 2 sync mode 1,
//           bit 3 just discovered, bit 4 the operator adopts the amplifier's
//           values, bit 5 the amplifier was last in standby, bits 6-7 the
//           channel counts (4, 8, 16, 0)
//   byte 1: bit 7 set: the rest is records of [code index][length][args],
//           each sent as one well-formed frame of a code the client knows;
//           else the rest is the raw byte stream. Bits 0-6 seed the sizes of
//           the pieces the stream arrives in.
// Outside a dump the program follows what the amplifier reports of a
// channel's gain, mute, delay, polarity and EQ enable, always within the
// controls' range; nothing else a report does may change the project's
// values in sync mode 0 (bar the name of an unnamed project device), and the
// operation log stays bounded.
#include "link/channelranges.h"
#include "link/client.h"
#include "link/frame.h"
#include "link/prompt.h"
#include "tests/link/support_clientprobe.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QStandardPaths>
#include <QtGui/QFontDatabase>
#include <QtWidgets/QApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Codes the amplifier sends and the client reads.
const qint32 kKnownCodes[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,  12,  13,  15,  16,  17, 18,
                              19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 200, 201, 202, 203};
constexpr int kKnownCodeCount = int(sizeof(kKnownCodes) / sizeof(kKnownCodes[0]));

QMessageBox::StandardButton g_answer = QMessageBox::Ok;

void setUp()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true); // the user's presets stay out of it
    // The client logs every dropped frame; at fuzzing rates that is noise.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    static int argc = 1;
    static char name[] = "fuzz_client";
    static char *argv[] = {name, nullptr};
    new QApplication(argc, argv);
    // Follow-ups run at once, as posted events the loop below delivers.
    client::verifyDelayMs = 0;
    client::syncDoneDelayMs = 0;
    client::standbyLeaveDelayMs = 0;
    client::firmwareStepDelayMs = 0;
    client::settingsDelayMs = 0;
    prompt::setHandler([](const prompt::Request &) { return g_answer; });
}

void runFollowUps()
{
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// The bytes as they stand, in pieces of 1 to 64 bytes or larger ones.
void feedRaw(client &c, const char *bytes, int length, quint32 seed)
{
    for (int pos = 0; pos < length;) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        const int piece = (seed & 3) == 0 ? int(seed >> 8) % 70000 + 1 : int(seed >> 8) % 64 + 1;
        const int n = qMin(piece, length - pos);
        ClientProbe::feed(c, QByteArray(bytes + pos, n));
        pos += n;
    }
}

// Records of [code index][length][args]: every one a complete frame.
void feedFramed(client &c, const char *bytes, int length)
{
    QByteArray stream;
    for (int pos = 0; pos + 2 <= length;) {
        const qint32 code = kKnownCodes[quint8(bytes[pos]) % kKnownCodeCount];
        const int n = qMin(int(quint8(bytes[pos + 1])), length - pos - 2);
        wire::FrameBuilder f(code);
        f.stream().writeRawData(bytes + pos + 2, n);
        stream += f.frame();
        pos += 2 + n;
    }
    ClientProbe::feed(c, stream);
}

void readLiveValues(client &c)
{
    volatile float sink = 0;
    for (int ch = 0; ch < client::kChannels; ++ch) {
        sink = sink + c.getChannelInputMeterMean(ch) + c.getChannelOutputMeterMean(ch)
               + c.getChannelImpedanceMean(ch) + c.getChannelLimitMeter(ch) + c.getChannelClipMeter(ch)
               + float(c.getChannelTemp(ch)) + c.getChannelSrcInputSampleRate(ch);
        (void)c.getChannelName(ch);
        (void)c.getChannelPresetOptionsString(ch);
        (void)c.getOutputModeAtChString(ch);
    }
    for (int i = 0; i < client::kSmps; ++i)
        sink = sink + float(c.getSmpsTemp(i)) + float(c.getSmpsStatus(i)) + float(c.getSmpsPower(i))
               + float(c.getFanSpeed(i));
    sink = sink + float(c.getMainsVoltage());
    (void)sink;
}

// The values the program follows are in range; then they are set back to
// a new client's, so that what else changed shows.
bool followedInRange(client &c)
{
    for (int ch = 0; ch < client::kChannels; ++ch) {
        const float gain = c.getGain(ch);
        const double delay = c.getDelayValue(ch);
        if (!(gain >= channelranges::kMinGain && gain <= channelranges::kMaxGain)
            || !(delay >= 0 && delay <= channelranges::kMaxDelay))
            return false;
        c.syncGainValue(ch, -60.0f);
        c.syncDelayValue(ch, 0.0);
        c.syncMuteState(ch, true);
        c.syncPolarityReversedState(ch, false);
        c.syncEqEnable(ch, true);
    }
    return true;
}

} // namespace

// fontconfig, loaded by the widget platform, keeps its parsed configuration
// until the process ends; that is no finding of ours.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

// Qt's lazily made globals come into being here, not inside the first input
// (where the leak check would count them).
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setUp();
    (void)QFontDatabase().families(); // fontconfig's caches
    {
        client warmUp;
        warmUp.ensurePolished();
        warmUp.setNumChannelOutputs(4);
        ClientProbe::feed(warmUp, wire::emptyFrame(22) + wire::emptyFrame(203));
        runFollowUps();
    }
    runFollowUps();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > (1u << 20))
        return 0;
    setUp();
    const quint8 situation = data[0];
    const quint8 delivery = data[1];
    g_answer = (situation & 0x10) ? prompt::customButton(0) : prompt::customButton(1);

    client c;
    c.setIpAddress(QStringLiteral("127.0.0.21"));
    c.setUnitType(QStringLiteral("KRV Torvanel 3"));
    c.setVarnolithName(QStringLiteral("stage left"));
    static const int kCounts[4] = {4, 8, 16, 0};
    c.setNumChannelOutputs(kCounts[situation >> 6]);
    c.setNumChannelInputs(kCounts[situation >> 6]);
    c.setNumSmps(2);
    c.setNumFanControllers(2);
    ClientProbe::online(c) = situation & 0x01;
    ClientProbe::syncing(c) = situation & 0x02;
    c.setSyncMode((situation & 0x04) ? 1 : 0);
    if (situation & 0x08)
        c.setClientDiscovered();
    ClientProbe::remoteStandby(c) = situation & 0x20;
    const bool adoptsNothing = !(situation & 0x04);
    const QByteArray before = ClientProbe::programValues(c);

    const char *rest = reinterpret_cast<const char *>(data + 2);
    const int length = int(size - 2);
    if (delivery & 0x80)
        feedFramed(c, rest, length);
    else
        feedRaw(c, rest, length, 0x9E3779B9u ^ (delivery & 0x7F));
    runFollowUps();
    readLiveValues(c);

    if (c.getStatusMessages().size() > client::kMaxLogLines)
        std::abort();
    if (!followedInRange(c))
        std::abort();
    if (adoptsNothing && c.getSyncMode() == 0 && ClientProbe::programValues(c) != before)
        std::abort();
    return 0;
}
