#include "files/grouptreedocument.h"

#include "link/controlleritem.h"

#include <QtCore/QXmlStreamReader>
#include <QtCore/QXmlStreamWriter>

namespace grouptree {

namespace {

const QString kGroup = QStringLiteral("GROUP_ITEM");
const QString kChannel = QStringLiteral("CH_ITEM");

// Groups nest no deeper than this; a deeper document is damaged, and reading
// it recursively could exhaust the stack.
constexpr int kMaxDepth = 64;

// Names come from the operator and from the amplifiers; a character XML 1.0
// cannot hold would make the whole file unreadable, so it is left out.
QString real(float value)
{
    return QString::number(double(value), 'g', 6);
}

QString flag(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

// Gates of the fields that older format versions do not carry.
bool hasSlaveBands(int version) { return version > 14; }
bool hasEqEnable(int version) { return version > 13; }
bool hasDelayAbsRel(int version) { return version > 10; }
bool hasPolarity(int version) { return version > 14; }
bool hasFaderVisible(int version) { return version > 12; }

// Walks the child elements of one element. A field that is not where it is
// expected is kept for the next field or the children; after the element's
// end nothing more is read.
class Fields
{
public:
    explicit Fields(QXmlStreamReader &reader)
        : xml(reader)
    {
    }

    bool next()
    {
        if (pending) {
            pending = false;
            return true;
        }
        if (ended)
            return false;
        if (!xml.readNextStartElement()) {
            ended = true;
            return false;
        }
        return true;
    }

    bool text(const QString &name, QString *out)
    {
        if (!next())
            return false;
        if (xml.name() != name) {
            pending = true;
            return false;
        }
        *out = xml.readElementText(QXmlStreamReader::SkipChildElements);
        return true;
    }

    // Each reader stores the field and returns true when the element is in
    // its place; otherwise it leaves *out as it is and returns false.
    bool real(const QString &name, float *out)
    {
        QString t;
        if (!text(name, &t))
            return false;
        *out = t.toFloat();
        return true;
    }

    bool integer(const QString &name, int *out)
    {
        QString t;
        if (!text(name, &t))
            return false;
        *out = t.toInt();
        return true;
    }

    bool flag(const QString &name, bool *out)
    {
        QString t;
        if (!text(name, &t))
            return false;
        *out = t.toInt() != 0;
        return true;
    }

    QXmlStreamReader &xml;

private:
    bool pending = false;
    bool ended = false;
};

bool readItems(QXmlStreamReader &xml, Fields &fields, int version, int depth, QList<Item> *items);

bool readGroup(QXmlStreamReader &xml, int version, int depth, Item *item)
{
    if (depth > kMaxDepth) {
        xml.raiseError(QStringLiteral("group tree nested too deeply"));
        return false;
    }
    Fields f(xml);
    item->isGroup = true;
    ItemFieldsRead &read = item->read;
    // Fields with a default take it when absent (or gated off by the
    // version); the others stay unread and are not applied.
    read.groupName = f.text(QStringLiteral("groupName"), &item->groupName);
    read.gain = f.real(QStringLiteral("gain"), &item->gain);
    read.mute = f.flag(QStringLiteral("mute"), &item->mute);
    for (Band &band : item->bands) {
        band.read.freq = f.real(QStringLiteral("eqFreq"), &band.freq);
        band.read.q = f.real(QStringLiteral("eqQ"), &band.q);
        band.read.gain = f.real(QStringLiteral("eqGain"), &band.gain);
        band.read.mute = f.flag(QStringLiteral("eqMute"), &band.mute);
        band.read.type = f.integer(QStringLiteral("eqType"), &band.type);
        band.slave = false;
        band.read.slave = hasSlaveBands(version) && f.flag(QStringLiteral("slaveEqBand"), &band.slave);
    }
    item->eqEnable = true;
    read.eqEnable = hasEqEnable(version) && f.flag(QStringLiteral("eqEnable"), &item->eqEnable);
    item->delayAbsRel = false;
    read.delayAbsRel = hasDelayAbsRel(version) && f.flag(QStringLiteral("delayAbsRel"), &item->delayAbsRel);
    read.delayValue = f.real(QStringLiteral("delayValue"), &item->delayValue);
    read.delayPower = f.flag(QStringLiteral("delayPower"), &item->delayPower);
    item->polarity = false;
    read.polarity = hasPolarity(version) && f.flag(QStringLiteral("polarity"), &item->polarity);
    read.x = f.integer(QStringLiteral("windowXpos"), &item->x);
    read.y = f.integer(QStringLiteral("windowYpos"), &item->y);
    item->faderVisible = true;
    read.faderVisible = hasFaderVisible(version) && f.flag(QStringLiteral("faderVisible"), &item->faderVisible);
    return readItems(xml, f, version, depth, &item->children);
}

bool readChannel(QXmlStreamReader &xml, Item *item)
{
    Fields f(xml);
    item->isGroup = false;
    item->read.groupName = f.text(QStringLiteral("groupName"), &item->groupName);
    item->read.channelName = f.text(QStringLiteral("channelName"), &item->channelName);
    item->read.matchIndex = f.text(QStringLiteral("matchIndex"), &item->matchIndex);
    item->read.x = f.integer(QStringLiteral("windowXpos"), &item->x);
    item->read.y = f.integer(QStringLiteral("windowYpos"), &item->y);
    while (f.next())
        xml.skipCurrentElement();
    return !xml.hasError();
}

// The group and channel elements below the current element, up to its end;
// other elements are skipped with their content.
bool readItems(QXmlStreamReader &xml, Fields &fields, int version, int depth, QList<Item> *items)
{
    while (fields.next()) {
        Item item;
        if (xml.name() == kGroup) {
            if (!readGroup(xml, version, depth + 1, &item))
                return false;
        } else if (xml.name() == kChannel) {
            if (!readChannel(xml, &item))
                return false;
        } else {
            xml.skipCurrentElement();
            continue;
        }
        items->append(item);
    }
    return !xml.hasError();
}

} // namespace

void writeItem(QXmlStreamWriter *w, const Item &item)
{
    if (!item.isGroup) {
        w->writeStartElement(kChannel);
        w->writeTextElement(QStringLiteral("groupName"), controlleritem::xmlText(item.groupName));
        w->writeTextElement(QStringLiteral("channelName"), controlleritem::xmlText(item.channelName));
        w->writeTextElement(QStringLiteral("matchIndex"), controlleritem::xmlText(item.matchIndex));
        w->writeTextElement(QStringLiteral("windowXpos"), QString::number(item.x));
        w->writeTextElement(QStringLiteral("windowYpos"), QString::number(item.y));
        w->writeEndElement();
        return;
    }
    w->writeStartElement(kGroup);
    w->writeTextElement(QStringLiteral("groupName"), controlleritem::xmlText(item.groupName));
    w->writeTextElement(QStringLiteral("gain"), real(item.gain));
    w->writeTextElement(QStringLiteral("mute"), flag(item.mute));
    for (const Band &band : item.bands) {
        w->writeTextElement(QStringLiteral("eqFreq"), real(band.freq));
        w->writeTextElement(QStringLiteral("eqQ"), real(band.q));
        w->writeTextElement(QStringLiteral("eqGain"), real(band.gain));
        w->writeTextElement(QStringLiteral("eqMute"), flag(band.mute));
        w->writeTextElement(QStringLiteral("eqType"), QString::number(band.type));
        w->writeTextElement(QStringLiteral("slaveEqBand"), flag(band.slave));
    }
    w->writeTextElement(QStringLiteral("eqEnable"), flag(item.eqEnable));
    w->writeTextElement(QStringLiteral("delayAbsRel"), flag(item.delayAbsRel));
    w->writeTextElement(QStringLiteral("delayValue"), real(item.delayValue));
    w->writeTextElement(QStringLiteral("delayPower"), flag(item.delayPower));
    w->writeTextElement(QStringLiteral("polarity"), flag(item.polarity));
    w->writeTextElement(QStringLiteral("windowXpos"), QString::number(item.x));
    w->writeTextElement(QStringLiteral("windowYpos"), QString::number(item.y));
    w->writeTextElement(QStringLiteral("faderVisible"), flag(item.faderVisible));
    for (const Item &child : item.children)
        writeItem(w, child);
    w->writeEndElement();
}

QByteArray write(const QList<Item> &items)
{
    QByteArray bytes;
    QXmlStreamWriter w(&bytes);
    w.setAutoFormatting(false);
    w.writeStartDocument();
    w.writeDTD(QStringLiteral("<!DOCTYPE krvsys>"));
    w.writeStartElement(QStringLiteral("virazi"));
    w.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    for (const Item &item : items)
        writeItem(&w, item);
    w.writeEndDocument();
    return bytes;
}

bool read(const QByteArray &bytes, int version, Document *document)
{
    Document doc;
    QXmlStreamReader xml(bytes);
    if (!xml.readNextStartElement()) {
        // Nothing at all is an empty tree; anything else without a root is damage.
        if (!bytes.trimmed().isEmpty())
            return false;
        doc.accepted = true;
        *document = doc;
        return true;
    }
    if (xml.name() != QLatin1String("virazi")
        && xml.attributes().value(QLatin1String("version")) != QLatin1String("1.0")) {
        *document = doc; // refused root: no item is read
        return true;
    }
    doc.accepted = true;
    Fields root(xml);
    if (!readItems(xml, root, version, 0, &doc.items))
        return false;
    *document = doc;
    return true;
}

} // namespace grouptree
