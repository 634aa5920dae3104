// Every received discovery datagram goes through this parse; whatever the
// bytes, it must not crash, and what it accepts must read back as a
// well-formed discovered entry with an output mode 0 to 9. The decoding drops
// no datagram that fits: valid UTF-8 reads as UTF-8, anything else byte for
// byte where it is not. The same bytes, read as a run of senders, drive the
// roster of watched addresses, which must stay within its bounds and give a
// place only to a newcomer of higher standing than the one it replaces.
#include "link/discoverydatagram.h"
#include "link/discoveryroster.h"

#include <QtCore/QHash>
#include <QtCore/QTextCodec>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    bool ok = false;
    const QString text = DiscoveryDatagram::decode(bytes, &ok);
    if (ok != (bytes.size() <= discovery::kMaxDatagramSize))
        std::abort();
    if (ok) {
        const int zero = bytes.indexOf('\0');
        const QByteArray head = zero < 0 ? bytes : bytes.left(zero);
        QTextCodec::ConverterState state;
        const QString utf8 = QTextCodec::codecForName("UTF-8")->toUnicode(head.constData(), head.size(), &state);
        if (state.invalidChars == 0 && state.remainingChars == 0 && text != utf8)
            std::abort();
        if (text.size() > head.size())
            std::abort();
    }
    const DiscoveryDatagram d = DiscoveryDatagram::parse(bytes);

    if (d.kind == DiscoveryDatagram::ScanReply || d.kind == DiscoveryDatagram::Addendum) {
        const DiscoveredDevice device = DiscoveredDevice::fromText(QStringLiteral("10.0.0.5,") + d.entryText);
        if (!device.valid)
            std::abort();
        if (d.kind == DiscoveryDatagram::ScanReply && !DiscoveryDatagram::isSupportedModel(device.model))
            std::abort();
        if (device.outputMode != d.outputMode || d.outputMode < 0 || d.outputMode >= discovery::kOutputModeCount)
            std::abort();
    } else if (!d.entryText.isEmpty()) {
        std::abort();
    }

    // Each byte: bit 7 the sender going silent (its watchdog expired), bit 6
    // a scan sent before it is heard, bits 0-5 one of 64 senders.
    constexpr int kCapacity = 8;
    DiscoveryRoster roster(kCapacity, 16);
    qint64 now = 0;
    QString out;
    for (const char byte : bytes) {
        const auto b = static_cast<unsigned char>(byte);
        const QString address = QStringLiteral("10.0.0.%1").arg(b & 63);
        if (b & 128) {
            roster.remove(address);
            if (roster.contains(address))
                std::abort();
            continue;
        }
        if (b & 64) {
            now += DiscoveryRoster::kMinRoundMs;
            roster.scanSent(now);
        }
        // The standings of the watched, before: a place goes only to a higher one.
        QHash<QString, int> before;
        for (int i = 0; i < 64; ++i) {
            const QString other = QStringLiteral("10.0.0.%1").arg(i);
            if (roster.contains(other))
                before.insert(other, roster.standing(other));
        }
        const DiscoveryRoster::Outcome outcome = roster.hear(address, &out);
        const int own = roster.standing(address);
        if (own < 1 || roster.streak(address) < 1)
            std::abort();
        if (outcome == DiscoveryRoster::Refused && (roster.contains(address) || roster.size() != kCapacity))
            std::abort();
        if (outcome != DiscoveryRoster::Refused && !roster.contains(address))
            std::abort();
        if (!out.isEmpty() && (roster.contains(out) || !before.contains(out) || before.value(out) >= own))
            std::abort();
        if (roster.size() > kCapacity || roster.remembered() > 16)
            std::abort();
    }
    return 0;
}
