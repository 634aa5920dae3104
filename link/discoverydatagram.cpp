#include "link/discoverydatagram.h"

#include <QtCore/QTextCodec>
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

} // namespace

QString DiscoveryDatagram::decode(const QByteArray &bytes, bool *ok)
{
    if (ok)
        *ok = false;
    if (bytes.size() > discovery::kMaxDatagramSize)
        return QString();
    const int zero = bytes.indexOf('\0');
    const int length = zero < 0 ? bytes.size() : zero;

    QTextCodec *codec = QTextCodec::codecForName("UTF-8");
    QTextCodec::ConverterState state;
    const QString text = codec->toUnicode(bytes.constData(), length, &state);
    if (state.invalidChars > 0 || state.remainingChars > 0)
        return QString();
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
