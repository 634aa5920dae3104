/*
 * Turns a tree of groups and channels into a drag payload and back. Going out, the tree is written
 * recursively as XML into a buffer, which then gets its byte length in front. Coming in, the
 * length is checked first, then a recursive reader rebuilds the elements, with one pull parser
 * passed down through the levels. Both directions share the tag constants, so a renamed tag
 * changes the format for writer and reader together. Parse errors stay in the shared reader, and
 * each level checks it before keeping what it has just read.
 */
#include "link/controlleritem.h"

#include <QtCore/QDataStream>
#include <QtCore/QXmlStreamReader>
#include <QtCore/QXmlStreamWriter>

namespace controlleritem {

namespace {

const QString kRoot = QStringLiteral("treeData");
const QString kVersion = QStringLiteral("1.0");
const QString kGroupTag = QStringLiteral("GROUP_ITEM");
const QString kChannelTag = QStringLiteral("CH_ITEM");
const QString kNewChannelTag = QStringLiteral("NEW_CH_ITEM");

// Each case opens its element and leaves it open, so the single end call after the switch closes
// the right one. A group's children are written before that call, which nests them inside it.
void writeElement(QXmlStreamWriter &xml, const Element &e)
{
    switch (e.kind) {
    case Kind::Group:
        xml.writeStartElement(kGroupTag);
        xml.writeTextElement(QStringLiteral("groupName"), xmlText(e.name));
        xml.writeTextElement(QStringLiteral("rootNode"), e.rootNode ? QStringLiteral("1") : QStringLiteral("0"));
        xml.writeTextElement(QStringLiteral("grpNodeRef"), QString::number(e.ref));
        for (const Element &child : e.children)
            writeElement(xml, child);
        break;
    case Kind::Channel:
        xml.writeStartElement(kChannelTag);
        xml.writeTextElement(QStringLiteral("channelName"), xmlText(e.name));
        xml.writeTextElement(QStringLiteral("matchIndex"), QString::number(e.key));
        xml.writeTextElement(QStringLiteral("chCntrRef"), QString::number(e.ref));
        break;
    case Kind::NewChannel:
        xml.writeStartElement(kNewChannelTag);
        xml.writeTextElement(QStringLiteral("channelName"), xmlText(e.name));
        xml.writeTextElement(QStringLiteral("matchIndex"), QString::number(e.key));
        break;
    }
    xml.writeEndElement();
}

// On false, *kind is left unset, so callers may read it only after a true result.
bool kindOfTag(QStringRef tag, Kind *kind)
{
    if (tag == kGroupTag)
        *kind = Kind::Group;
    else if (tag == kChannelTag)
        *kind = Kind::Channel;
    else if (tag == kNewChannelTag)
        *kind = Kind::NewChannel;
    else
        return false;
    return true;
}

QString fieldText(QXmlStreamReader &xml)
{
    // Child elements inside a field are skipped, where the default behaviour would raise an error
    // and end the whole read.
    return xml.readElementText(QXmlStreamReader::SkipChildElements);
}

// Reads the element the reader stands on (its start tag just read) up to its
// end tag. Sub-groups beyond the depth bound are skipped.
Element readElement(QXmlStreamReader &xml, Kind kind, int depth)
{
    Element e;
    e.kind = kind;
    // Each branch must consume its child up to the child's end tag; otherwise the next call would
    // mistake the child's content or end for this element's own.
    while (xml.readNextStartElement()) {
        // Refers to the reader's own storage, so it is compared before a branch reads on.
        const QStringRef tag = xml.name();
        Kind childKind;
        if (kind == Kind::Group && kindOfTag(tag, &childKind)) {
            // Top-level items have depth 0, so groups at depths 0 to 31 are kept and one at depth
            // 32 is skipped. Channels inside a group at depth 31 are still read.
            if (childKind == Kind::Group && depth + 1 >= kMaxDepth) {
                xml.skipCurrentElement();
                continue;
            }
            Element child = readElement(xml, childKind, depth + 1);
            if (!xml.hasError())
                e.children << child;
        } else if (tag == QLatin1String(kind == Kind::Group ? "groupName" : "channelName")) {
            e.name = fieldText(xml);
        } else if (kind == Kind::Group && tag == QLatin1String("rootNode")) {
            // Text that is not a number gives 0 and so false; "2" counts as true.
            e.rootNode = fieldText(xml).toInt() != 0;
        } else if (kind != Kind::NewChannel && tag == QLatin1String(kind == Kind::Group ? "grpNodeRef" : "chCntrRef")) {
            bool ok = false;
            const quint64 ref = fieldText(xml).toULongLong(&ok);
            e.ref = ok ? ref : 0;
        } else if (kind != Kind::Group && tag == QLatin1String("matchIndex")) {
            // "12" gives key 12 with hasKey true; "12a" gives key 0 with hasKey false, which tells
            // it apart from a real key 0.
            e.key = fieldText(xml).toInt(&e.hasKey);
            if (!e.hasKey)
                e.key = 0;
        } else {
            xml.skipCurrentElement();
        }
    }
    return e;
}

// The XML bytes of a payload; false when the length prefix does not fit.
bool documentBytes(const QByteArray &payload, QByteArray *document)
{
    if (payload.size() > kMaxPayloadSize)
        return false;
    QDataStream in(payload);
    qint32 n = -1;
    in >> n;
    // With 14 bytes of payload, n may be at most 10. Bytes after the announced length are ignored.
    if (in.status() != QDataStream::Ok || n < 0 || n > payload.size() - int(sizeof(qint32)))
        return false;
    *document = payload.mid(int(sizeof(qint32)), n);
    return true;
}

} // namespace

Element Element::group(const QString &name, bool rootNode, quint64 ref)
{
    Element e;
    e.kind = Kind::Group;
    e.name = name;
    e.rootNode = rootNode;
    e.ref = ref;
    return e;
}

Element Element::channel(const QString &name, int key, quint64 ref)
{
    Element e;
    e.kind = Kind::Channel;
    e.name = name;
    e.hasKey = true;
    e.key = key;
    e.ref = ref;
    return e;
}

// ref stays 0: this kind is written without a reference, and the reader takes none for it.
Element Element::newChannel(const QString &name, int key)
{
    Element e;
    e.kind = Kind::NewChannel;
    e.name = name;
    e.hasKey = true;
    e.key = key;
    return e;
}

QByteArray write(const QList<Element> &items)
{
    QByteArray document;
    QXmlStreamWriter xml(&document);
    xml.writeStartDocument();
    xml.writeDTD(QStringLiteral("<!DOCTYPE krvsys>"));
    xml.writeStartElement(kRoot);
    xml.writeAttribute(QStringLiteral("version"), kVersion);
    for (const Element &e : items)
        writeElement(xml, e);
    xml.writeEndDocument();

    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    // Counts encoded bytes, not characters, and is taken only after the document has been ended.
    out << qint32(document.size());
    out.writeRawData(document.constData(), document.size());
    return payload;
}

Document read(const QByteArray &payload)
{
    Document doc;
    QByteArray document;
    if (!documentBytes(payload, &document)) {
        doc.status = Status::BadLength;
        return doc;
    }
    QXmlStreamReader xml(document);
    if (!xml.readNextStartElement()) {
        // A length of 0 gives an empty document, which ends prematurely and is reported as Ok with
        // no items.
        if (xml.hasError() && xml.error() != QXmlStreamReader::PrematureEndOfDocumentError)
            doc.status = Status::Broken;
        return doc; // no element: nothing in it
    }
    if (xml.name() != kRoot && xml.attributes().value(QStringLiteral("version")) != kVersion) {
        doc.status = Status::NotOurs;
        return doc;
    }
    while (xml.readNextStartElement()) {
        Kind kind;
        if (!kindOfTag(xml.name(), &kind)) {
            xml.skipCurrentElement();
            continue;
        }
        Element e = readElement(xml, kind, 0);
        // An element cut short by an error is dropped whole, including children already read;
        // earlier top-level items stay.
        if (xml.hasError())
            break;
        doc.items << e;
    }
    if (xml.hasError())
        doc.status = Status::Broken;
    return doc;
}

QString xmlText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A valid pair is copied as a unit, and the extra increment keeps its low half from being
        // tested alone and dropped.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += c;
            out += text.at(++i);
            continue;
        }
        const ushort u = c.unicode();
        const bool allowed = (u >= 0x20 || u == 0x9 || u == 0xA || u == 0xD) && !c.isSurrogate() && u != 0xFFFE
                             && u != 0xFFFF;
        if (allowed)
            out += c;
    }
    return out;
}

bool contains(const QList<Element> &items, Kind kind)
{
    for (const Element &e : items) {
        if (e.kind == kind || contains(e.children, kind))
            return true;
    }
    return false;
}

} // namespace controlleritem
