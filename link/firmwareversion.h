#pragma once
// Version texts as numbers. An amplifier reports each firmware part as a word,
// a blank and a decimal number ("v 1.29"); update packs, the firmware index and
// the preset library name plain numbers. The program compares them as
// hundredths (1.29 -> 129). Each use has kept its own reading of the number
// since it was written, and stored thresholds and tests rely on the results, so
// the readings are named here rather than merged.

#include <QtCore/QString>

namespace firmwareversion {

enum class Precision {
    Single,       ///< read as float (and scaled in float when half is added)
    SingleDouble, ///< read as float, scaled as double
    Double,       ///< read and scaled as double
};

enum class Rounding {
    AddHalf,  ///< times 100 plus 0.5, fraction dropped
    Nearest,  ///< times 100 to the nearest integer, halves upward
    Away,     ///< times 100 to the nearest integer, halves away from zero
    Truncate, ///< times 100, fraction dropped: a float 1.29 gives 128
};

enum class Beyond {
    Zero,  ///< a number beyond the limit, or not finite, gives 0
    Clamp, ///< beyond the limit or infinite gives the limit with its sign (a
           ///< float too large reads as infinite); not a number gives 0
};

struct Rule {
    Precision precision;
    Rounding rounding;
    double limit;           ///< bound of the magnitude taken as it stands
    bool negativeGivesZero; ///< a negative number gives 0
    Beyond beyond;          ///< what a number beyond the limit gives
};

// The local preset library's "libraryVersion" file.
constexpr Rule kLibraryFile{Precision::Double, Rounding::AddHalf, 1e7, false, Beyond::Zero};
// The service table's colours in the device status refresh: device texts and
// the available versions alike.
constexpr Rule kStatusRefresh{Precision::Double, Rounding::Nearest, 1e6, false, Beyond::Zero};
// The amplifier's front firmware and preset library before a library download.
constexpr Rule kLibraryDownload{Precision::Single, Rounding::AddHalf, 1e6, true, Beyond::Zero};
// The front firmware a remote update requires.
constexpr Rule kRemoteUpdate{Precision::Single, Rounding::AddHalf, 1e7, false, Beyond::Zero};
// The firmware version check: both sides truncated, so they compare alike.
constexpr Rule kFirmwareCheck{Precision::Single, Rounding::Truncate, 1e7, false, Beyond::Zero};
// The front firmware a device monitor checks before a log download.
constexpr Rule kDeviceMonitor{Precision::Double, Rounding::Away, 1e6, false, Beyond::Zero};
// The front firmware that decides whether the client sends the solo command:
// a huge or infinite number counts as a high version.
constexpr Rule kSoloCommand{Precision::SingleDouble, Rounding::AddHalf, 1e7, false, Beyond::Clamp};

// A plain decimal number; 0 when it is none or not finite.
double number(const QString &text, Precision precision);
// The second piece of a version text split at every single blank (empty
// pieces kept) as a number; 0 without one.
double textNumber(const QString &text, Precision precision);

// A plain decimal number as hundredths by the rule; 0 when it is none.
int hundredths(const QString &number, const Rule &rule);
// A version text ("v 1.29") as hundredths by the rule; 0 without a number.
int textHundredths(const QString &text, const Rule &rule);

} // namespace firmwareversion
