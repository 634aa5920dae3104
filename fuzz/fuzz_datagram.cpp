// Every received discovery datagram goes through this parse; whatever the
// bytes, it must not crash, and what it accepts must read back as a
// well-formed discovered entry with an output mode 0 to 9.
#include "link/discoverydatagram.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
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
