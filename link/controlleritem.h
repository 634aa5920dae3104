#pragma once
// The "controllerItem" drag payload of the group tree and the Grouping
// channel list, as pure data: a signed 32-bit big-endian length, then that
// many bytes of an XML document (declaration, "<!DOCTYPE krvsys>", root
// "treeData" version "1.0") holding groups and channels.
//
// Any program can drop such a payload, so the reader trusts nothing: the
// length must fit the bytes, fields are taken by name, numbers must parse,
// and nesting is bounded. References (grpNodeRef, chCntrRef) are only
// numbers here; whoever reads them compares them with what it dragged.

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

namespace controlleritem {

inline const QString kMimeType = QStringLiteral("controllerItem");

// Groups nested deeper than this are skipped with their content.
constexpr int kMaxDepth = 32;
// Larger payloads are not read at all (a drag of every channel of a big
// project is a few hundred kilobytes).
constexpr int kMaxPayloadSize = 8 * 1024 * 1024;

enum class Kind {
    Group,      ///< "GROUP_ITEM": a dragged group with its sub-tree
    Channel,    ///< "CH_ITEM": a channel moving with its group
    NewChannel, ///< "NEW_CH_ITEM": a channel joining the group it is dropped on
};

struct Element
{
    Kind kind = Kind::NewChannel;
    QString name;            ///< groupName or channelName
    bool rootNode = false;   ///< group: was a top-level group
    quint64 ref = 0;         ///< grpNodeRef or chCntrRef; 0 = none
    bool hasKey = false;     ///< channel: matchIndex was a decimal int
    int key = 0;             ///< channel: the channel key
    QList<Element> children; ///< group: sub-groups and channels, in order

    static Element group(const QString &name, bool rootNode, quint64 ref);
    static Element channel(const QString &name, int key, quint64 ref);
    static Element newChannel(const QString &name, int key);
};

enum class Status {
    Ok,        ///< read to the end
    BadLength, ///< the length prefix is negative, missing, too large or past the data
    NotOurs,   ///< the first element is neither "treeData" nor of version "1.0"
    Broken,    ///< an XML error: items holds what was read before it
};

struct Document
{
    Status status = Status::Ok;
    QList<Element> items; ///< top-level items in document order
};

// The payload bytes of these top-level items.
QByteArray write(const QList<Element> &items);

// Reads a payload. Elements of other names are skipped with their content;
// a channel without a parsable matchIndex keeps hasKey false.
Document read(const QByteArray &payload);

// The text without the characters XML cannot hold (control characters, lone
// surrogates, U+FFFE/U+FFFF): names an amplifier reported may carry them, and
// the writer would otherwise produce a document no reader takes back.
QString xmlText(const QString &text);

// True when an element of this kind occurs anywhere in the items.
bool contains(const QList<Element> &items, Kind kind);

} // namespace controlleritem
