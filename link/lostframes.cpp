#include "link/lostframes.h"

#include <QtCore/QSet>
#include <QtCore/QtEndian>

#include <algorithm>

namespace {

// Settings by command number, with how many leading int arguments name
// which one (channel; then band, input or option). Everything else (the
// identification, ping, the dump and other requests, status updates,
// downloads, uploads, firmware steps, gain up and down) is not followed.
int keyArguments(qint32 code)
{
    switch (code) {
    case 6: case 8: case 10: case 12: case 14: // band mute, type, frequency, Q, gain
    case 24: // input routing
    case 38: // preset option
        return 2;
    case 4:  // EQ enable
    case 16: // channel name
    case 18: // gain
    case 20: // delay on/off
    case 22: // delay
    case 26: // input source
    case 29: // bridge
    case 30: // mute
    case 36: // preset
    case 53: // solo
    case 56: // FIR filter
    case 60: // polarity
        return 1;
    case 31: // panic mute
    case 33: // standby
    case 43: // device name
    case 44: // logo blinking
    case 50: // pre-amp mode
    case 52: // amplifier error reset
    case 67: // power-up mode
        return 0;
    default:
        return -1;
    }
}

} // namespace

bool LostFrames::settingOf(const QByteArray &frame, quint64 *key)
{
    constexpr int kHead = 6; // size field and code
    if (frame.size() < kHead)
        return false;
    const qint32 code = qFromBigEndian<qint32>(frame.constData() + 2);
    const int n = keyArguments(code);
    if (n < 0 || frame.size() < kHead + 4 * n)
        return false;
    quint64 k = quint64(quint16(code)) << 48;
    if (n >= 1)
        k |= quint64(quint16(qFromBigEndian<qint32>(frame.constData() + kHead))) << 32;
    if (n >= 2)
        k |= quint64(quint32(qFromBigEndian<qint32>(frame.constData() + kHead + 4)));
    *key = k;
    return true;
}

void LostFrames::written(const QByteArray &frame)
{
    bytesWritten += frame.size();
    quint64 key = 0;
    if (settingOf(frame, &key))
        sent.insert(key, Entry {++counter, bytesWritten, frame});
}

void LostFrames::closed(qint64 unacknowledged)
{
    // The unacknowledged bytes are the last ones written: a setting whose
    // last frame ends among them may not have arrived.
    if (unacknowledged > 0) {
        const qint64 arrived = bytesWritten - unacknowledged;
        for (auto it = sent.cbegin(); it != sent.cend(); ++it) {
            if (it.value().end > arrived)
                lostAtClose.insert(it.key(), it.value());
        }
    }
    sent.clear();
    bytesWritten = 0;
}

void LostFrames::dropped(const QByteArray &frame)
{
    quint64 key = 0;
    if (settingOf(frame, &key))
        droppedSettings.insert(key, Entry {++counter, 0, frame});
}

int LostFrames::lostSettings() const
{
    int n = droppedSettings.size();
    for (auto it = lostAtClose.cbegin(); it != lostAtClose.cend(); ++it)
        n += droppedSettings.contains(it.key()) ? 0 : 1;
    return n;
}

QList<QByteArray> LostFrames::inOrder(const QHash<quint64, Entry> &entries)
{
    QList<Entry> list = entries.values();
    std::sort(list.begin(), list.end(), [](const Entry &a, const Entry &b) { return a.order < b.order; });
    QList<QByteArray> out;
    for (const Entry &e : qAsConst(list))
        out << e.frame;
    return out;
}

QList<QByteArray> LostFrames::resend(const QList<QByteArray> &held)
{
    // A setting held or dropped later carries a newer value than the one
    // lost at the close.
    QSet<quint64> later;
    for (const QByteArray &f : held) {
        quint64 key = 0;
        if (settingOf(f, &key))
            later.insert(key);
    }
    for (auto it = droppedSettings.cbegin(); it != droppedSettings.cend(); ++it)
        later.insert(it.key());
    QHash<quint64, Entry> before;
    for (auto it = lostAtClose.cbegin(); it != lostAtClose.cend(); ++it) {
        if (!later.contains(it.key()))
            before.insert(it.key(), it.value());
    }
    QList<QByteArray> out = inOrder(before);
    out += held;
    out += inOrder(droppedSettings);
    lostAtClose.clear();
    droppedSettings.clear();
    return out;
}

void LostFrames::clear()
{
    sent.clear();
    lostAtClose.clear();
    droppedSettings.clear();
    bytesWritten = 0;
}
