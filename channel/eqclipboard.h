#pragma once
// The EQ copy-and-paste buffer shared by every channel strip and group
// controller: the main window makes the one holder and hands it out. An
// in-process buffer, separate from the desktop clipboard.
//
// Payload (QDataStream version 7, big-endian, floats in single precision):
// int32 count, then per band int32 band index, float frequency, float Q,
// float gain, int32 type. 4 + 20 * count bytes.

#include <QtCore/QByteArray>
#include <QtCore/QList>

class eqClipboard
{
public:
    struct Entry
    {
        int band = 0;
        float freq = 0;
        float q = 0;
        float gain = 0;
        int type = 0;
    };

    eqClipboard();

    // Replaces the held payload with a copy of the bytes.
    void setData(const QByteArray &payload);
    // A copy of the payload; empty before the first copy.
    QByteArray data() const;

    static QByteArray encode(const QList<Entry> &entries);
    // The complete entries of a payload, in order; reading stops at an entry
    // the data ends in the middle of, and at the count the payload gives.
    static QList<Entry> decode(const QByteArray &payload);

private:
    int reserved = 0;
    QByteArray payload;
};
