#pragma once

#include <QtCore/QtGlobal>

// A channel of the project as one number: bits 28..31 the 0-based output
// channel, bits 0..27 the device ID. Channels 8 to 15 set the top bit, so the
// arithmetic is unsigned; the int stored in item data is the same bit pattern.

constexpr quint32 kDeviceIdMask = 0x0FFFFFFFu;

inline quint32 channelKey(int channel, int deviceId)
{
    return ((quint32(channel) & 0xFu) << 28) | (quint32(deviceId) & kDeviceIdMask);
}

// The key as the signed int kept in item data and the group-tree documents.
inline int channelKeyInt(int channel, int deviceId)
{
    return int(channelKey(channel, deviceId));
}

inline int channelOfKey(quint32 key)
{
    return int(key >> 28);
}

inline int deviceIdOfKey(quint32 key)
{
    return int(key & kDeviceIdMask);
}

// The same key with its device ID replaced, the channel bits kept.
inline quint32 rekeyChannelKey(quint32 key, int newDeviceId)
{
    return (key & ~kDeviceIdMask) | (quint32(newDeviceId) & kDeviceIdMask);
}
