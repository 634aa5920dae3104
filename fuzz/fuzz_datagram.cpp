// Every received discovery datagram goes through this parse; whatever the
// bytes, it must not crash, and what it accepts must read back as a
// well-formed discovered entry with an output mode 0 to 9. The decoding drops
// no datagram that fits: valid UTF-8 reads as UTF-8, anything else byte for
// byte where it is not. The same bytes, read as a run of senders, drive the
// roster of watched addresses, which must stay within its bounds and never
// give a place heard from twice away to a newcomer.
#include "link/discoverydatagram.h"
#include "link/discoveryroster.h"

#include <QtCore/QSet>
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
    // time passing beyond the memory, bits 0-5 one of 64 senders.
    constexpr int kCapacity = 8;
    constexpr qint64 kMemoryMs = 100;
    DiscoveryRoster roster(kCapacity, 16);
    QSet<QString> confirmed;
    qint64 now = 0;
    QString out;
    for (const char byte : bytes) {
        const auto b = static_cast<unsigned char>(byte);
        const QString address = QStringLiteral("10.0.0.%1").arg(b & 63);
        now += (b & 64) ? kMemoryMs + 1 : 1;
        if (b & 128) {
            roster.remove(address);
            confirmed.remove(address);
            if (roster.contains(address))
                std::abort();
            continue;
        }
        const DiscoveryRoster::Outcome outcome = roster.hear(address, now, kMemoryMs, &out);
        if (outcome == DiscoveryRoster::Refused && (roster.contains(address) || roster.size() != kCapacity))
            std::abort();
        if (outcome != DiscoveryRoster::Refused && !roster.contains(address))
            std::abort();
        if (!out.isEmpty() && (confirmed.contains(out) || roster.contains(out)))
            std::abort();
        if (roster.isConfirmed(address))
            confirmed.insert(address);
        if (roster.size() > kCapacity)
            std::abort();
    }
    for (const QString &address : qAsConst(confirmed)) {
        if (!roster.isConfirmed(address))
            std::abort();
    }
    return 0;
}
