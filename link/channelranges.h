#pragma once
// The ranges of a channel's gain and delay controls. A value the amplifier
// reports is kept within them too when the program takes it over.

namespace channelranges {

constexpr float kMinGain = -60.0f; ///< dB
constexpr float kMaxGain = 6.0f;   ///< dB
constexpr double kMaxDelay = 32767; ///< samples

} // namespace channelranges
