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
    Single, ///< read as float (and scaled in float when half is added)
    Double, ///< read and scaled as double
};

enum class Rounding {
    AddHalf,  ///< times 100 plus 0.5, fraction dropped
    Nearest,  ///< times 100 to the nearest integer, halves upward
    Truncate, ///< times 100, fraction dropped: a float 1.29 gives 128
};

struct Rule {
    Precision precision;
    Rounding rounding;
    double limit;           ///< a number of greater magnitude gives 0
    bool negativeGivesZero; ///< a negative number gives 0
};

// The local preset library's "libraryVersion" file.
constexpr Rule kLibraryFile{Precision::Double, Rounding::AddHalf, 1e7, false};
// The service table's colours in the device status refresh: device texts and
// the available versions alike.
constexpr Rule kStatusRefresh{Precision::Double, Rounding::Nearest, 1e6, false};
// The amplifier's front firmware and preset library before a library download.
constexpr Rule kLibraryDownload{Precision::Single, Rounding::AddHalf, 1e6, true};
// The front firmware a remote update requires.
constexpr Rule kRemoteUpdate{Precision::Single, Rounding::AddHalf, 1e7, false};
// The firmware version check: both sides truncated, so they compare alike.
constexpr Rule kFirmwareCheck{Precision::Single, Rounding::Truncate, 1e7, false};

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
