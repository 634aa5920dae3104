// Every received discovery datagram goes through this parse; whatever the
// bytes, it must not crash, and what it accepts must read back as a
// well-formed discovered entry with an output mode 0 to 9. The decoding drops
// no datagram that fits: valid UTF-8 reads as UTF-8, anything else byte for
// byte where it is not.
#include "link/discoverydatagram.h"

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
    return 0;
}
