#pragma once
// The group-tree document at the end of a system file: per group the state of
// its controller and the place of its window on the group-controller desktop,
// per grouped channel its key and the place of its tile. Plain records and
// their XML writer and reader; the main window copies between these records
// and the tree, its controllers and tiles.
//
// <?xml version="1.0" encoding="UTF-8"?><!DOCTYPE krvsys><virazi version="1.0">
//   GROUP_ITEM elements (fields, then sub-groups and CH_ITEM elements)
// </virazi>
// No white space between elements. Reals in 'g' format with six digits.

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

class QXmlStreamWriter;

namespace grouptree {

constexpr int kBands = 6;

// Whether a document held each field of a band. A record made from the tree
// has them all; a field a document lacks is not applied, or takes the
// default its reader names (the slave flag: false).
struct BandFieldsRead
{
    bool freq = true;
    bool q = true;
    bool gain = true;
    bool mute = true;
    bool type = true;
    bool slave = true;
};

struct Band
{
    float freq = 0;  ///< Hz
    float q = 0;
    float gain = 0;  ///< dB
    bool mute = false;
    int type = 0;    ///< band type 0 to 7
    bool slave = false; ///< follows the parent group's band
    BandFieldsRead read;
};

// The same for a group or channel. Gain, mute, delay value and delay power
// have no default: when absent the group keeps the values it was made with.
// The others have one, which the reader puts in the field.
struct ItemFieldsRead
{
    bool groupName = true;
    bool gain = true;
    bool mute = true;
    bool eqEnable = true;
    bool delayAbsRel = true;
    bool delayValue = true;
    bool delayPower = true;
    bool polarity = true;
    bool x = true;
    bool y = true;
    bool faderVisible = true;
    bool channelName = true;
    bool matchIndex = true;
};

struct Item
{
    bool isGroup = true;
    QString groupName;

    // A group's controller.
    float gain = 0;  ///< dB
    bool mute = false;
    Band bands[kBands];
    bool eqEnable = true;
    bool delayAbsRel = false;
    float delayValue = 0; ///< samples at 96000 Hz
    bool delayPower = false;
    bool polarity = false;
    bool faderVisible = true;
    QList<Item> children;  ///< sub-groups and channels, in tree order

    // A channel's tile.
    QString channelName;
    QString matchIndex;    ///< the channel key as decimal text

    // The window of the controller or tile on the desktop.
    int x = 0;
    int y = 0;

    ItemFieldsRead read;
};

struct Document
{
    bool accepted = false; ///< the root was taken (or the document is empty)
    QList<Item> items;     ///< top-level items, in order
};

// The whole document for the given top-level items.
QByteArray write(const QList<Item> &items);
// One item and everything below it.
void writeItem(QXmlStreamWriter *writer, const Item &item);

// Reads a document with the version gates of a system file's format version.
// False for bytes that are not well-formed XML: the file is damaged. An empty
// document reads as accepted with no items; a root that is neither named
// "virazi" nor of version "1.0" as not accepted.
bool read(const QByteArray &bytes, int version, Document *document);

} // namespace grouptree
