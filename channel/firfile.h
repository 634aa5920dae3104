#pragma once
// Coefficient files of FIR filters, as the strip's FIR page and the group
// editor load them: plain text, one number per line in C notation (sign,
// digits with a full stop, exponent), white space around it ignored, lines
// of nothing but a line break skipped; at most 664 taps, an even count.

#include <QtCore/QList>
#include <QtCore/QString>

class QIODevice;

namespace firfile {

constexpr int kMaxTaps = 664;

enum class Result { Ok, WrongFormat, TooMany, OddCount };

// Reads the taps of an open file. `count` gets the number of taps read (all
// of them, also past the limit, which are not kept); `taps` is filled only
// for an accepted file.
Result read(QIODevice &file, QList<float> *taps, int *count);

// The operator's message for a refused file; empty for Ok.
QString errorText(Result result, int count);

} // namespace firfile
