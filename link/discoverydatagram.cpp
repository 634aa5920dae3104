#include "link/discoverydatagram.h"

#include <QtNetwork/QHostAddress>

namespace {

// The output-mode index is the third field of a reply counted as the
// amplifier writes them (an empty name still holds its place); a reply
// without that field is too short to be taken into a project.
constexpr int kOutputModeField = 2; // zero-based
constexpr int kMinReplyFields = kOutputModeField + 1;

// Output mode of an entry text; 0 when the field is missing, not a decimal
// number or not an index 0..9.
int outputModeOf(const QStringList &rawFields)
{
    if (rawFields.size() <= kOutputModeField)
        return 0;
    bool ok = false;
    const int mode = rawFields.at(kOutputModeField).toInt(&ok, 10);
    return ok && mode >= 0 && mode < discovery::kOutputModeCount ? mode : 0;
}

// Length of the well-formed UTF-8 sequence at data (at most `available`
// bytes), or 0 when none begins there: a stray continuation byte, a lead byte
// without all its continuation bytes, an overlong form, a surrogate or a code
// point beyond U+10FFFF.
int utf8SequenceLength(const unsigned char *data, int available)
{
    const unsigned char lead = data[0];
    if (lead < 0x80)
        return 1;
    int size = 0;
    unsigned char low = 0x80, high = 0xbf; // allowed range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) {
        size = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        size = 3;
        if (lead == 0xe0)
            low = 0xa0; // overlong
        else if (lead == 0xed)
            high = 0x9f; // surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        size = 4;
        if (lead == 0xf0)
            low = 0x90; // overlong
        else if (lead == 0xf4)
            high = 0x8f; // beyond U+10FFFF
    } else {
        return 0;
    }
    if (available < size || data[1] < low || data[1] > high)
        return 0;
    for (int k = 2; k < size; ++k) {
        if ((data[k] & 0xc0) != 0x80)
            return 0;
    }
    return size;
}

} // namespace

QString DiscoveryDatagram::decode(const QByteArray &bytes, bool *ok)
{
    if (ok)
        *ok = false;
    if (bytes.size() > discovery::kMaxDatagramSize)
        return QString();
    const int zero = bytes.indexOf('\0');
    const int length = zero < 0 ? bytes.size() : zero;
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());

    QString text;
    text.reserve(length);
    int i = 0;
    if (length >= 3 && data[0] == 0xef && data[1] == 0xbb && data[2] == 0xbf)
        i = 3; // byte-order mark
    while (i < length) {
        const int size = utf8SequenceLength(data + i, length - i);
        if (size == 0) {
            // Not UTF-8 here: the byte stands for itself (Latin-1).
            text.append(QChar(data[i]));
            ++i;
            continue;
        }
        char32_t code = size == 1 ? data[i] : data[i] & (0x7f >> size);
        for (int k = 1; k < size; ++k)
            code = (code << 6) | (data[i + k] & 0x3f);
        if (QChar::requiresSurrogates(code)) {
            text.append(QChar(QChar::highSurrogate(code)));
            text.append(QChar(QChar::lowSurrogate(code)));
        } else {
            text.append(QChar(char16_t(code)));
        }
        i += size;
    }
    if (ok)
        *ok = true;
    return text;
}

QStringList DiscoveryDatagram::fields(const QString &text)
{
    return text.split(QLatin1Char(','), Qt::SkipEmptyParts);
}

DiscoveryDatagram DiscoveryDatagram::parse(const QString &text)
{
    DiscoveryDatagram d;
    const QStringList f = fields(text);
    if (f.size() < 2)
        return d;

    const QString &first = f.first();
    if (first == QLatin1String(discovery::kProgramName))
        return d;
    if (first == QLatin1String(discovery::kBootKeyword)) {
        d.kind = BootAnnouncement;
        return d;
    }
    if (first == QLatin1String(discovery::kAddendumKeyword)) {
        const QStringList entry = f.mid(1);
        if (entry.size() < kMinReplyFields)
            return d;
        d.kind = Addendum;
        d.entryText = entry.join(QLatin1Char(','));
        d.outputMode = outputModeOf(entry);
        return d;
    }
    if (!isSupportedModel(first))
        return d;
    // The entry is read by position, so the model must be the very first
    // field and the mode field must be there.
    const QStringList raw = text.split(QLatin1Char(','), Qt::KeepEmptyParts);
    if (raw.size() < kMinReplyFields || raw.first() != first)
        return d;
    d.kind = ScanReply;
    d.entryText = text;
    d.outputMode = outputModeOf(raw);
    return d;
}

DiscoveryDatagram DiscoveryDatagram::parse(const QByteArray &bytes)
{
    bool ok = false;
    const QString text = decode(bytes, &ok);
    return ok ? parse(text) : DiscoveryDatagram();
}

QByteArray DiscoveryDatagram::scanRequest(const QString &hostIp)
{
    // Built by concatenation so an odd host text can never act as a format.
    return (QLatin1String(discovery::kProgramName) + QLatin1Char(',')
            + QLatin1String(discovery::kProgramVersion) + QLatin1Char(',') + hostIp)
        .toLatin1();
}

QByteArray DiscoveryDatagram::identifyRequest(bool on)
{
    return QByteArray(discovery::kProgramName) + (on ? ",identifyOn" : ",identifyOff");
}

bool DiscoveryDatagram::isSupportedModel(const QString &field)
{
    return field == QLatin1String(discovery::kModelTorvanel3)
        || field == QLatin1String(discovery::kModelTorvanel10);
}

DiscoveredDevice DiscoveredDevice::fromText(const QString &text)
{
    DiscoveredDevice d;
    const QStringList raw = text.split(QLatin1Char(','), Qt::KeepEmptyParts);
    if (raw.size() < 1 + kMinReplyFields)
        return d;
    if (QHostAddress(raw.first()).protocol() != QAbstractSocket::IPv4Protocol || raw.at(1).isEmpty())
        return d;
    d.valid = true;
    d.address = raw.first();
    d.model = raw.at(1);
    d.outputMode = outputModeOf(raw.mid(1));
    return d;
}
