#pragma once
// The UDP discovery datagrams as pure data: what the program broadcasts and
// how a received datagram is read. Kept free of sockets so that every byte an
// amplifier (or anything else on the network) sends can be checked in
// isolation and fuzzed.

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace discovery {

constexpr char kProgramName[] = "Varnolith";
constexpr char kProgramVersion[] = "1.72";
constexpr char kBootKeyword[] = "Torvanel";
constexpr char kAddendumKeyword[] = "addendum";
constexpr char kModelTorvanel3[] = "KRV Torvanel 3";
constexpr char kModelTorvanel10[] = "KRV Torvanel 10";

// A discovery datagram is a few short text fields; anything larger is not
// one of ours and is dropped unread.
constexpr int kMaxDatagramSize = 4096;

// Output-mode indices run from 0 to kOutputModeCount - 1; a reply's mode
// field that is no such index (or not a number) is taken as mode 0.
constexpr int kOutputModeCount = 10;

} // namespace discovery

// One received datagram, classified.
struct DiscoveryDatagram
{
    enum Kind {
        Ignored,          ///< our own or another host's scan, unknown, short or malformed
        ScanReply,        ///< a supported amplifier answering a scan (model, name, output mode, ...)
        BootAnnouncement, ///< an amplifier has just started
        Addendum,         ///< new fields for the sender's discovered entry
    };

    Kind kind = Ignored;
    /// For ScanReply and Addendum: the part of the discovered-device text that
    /// follows "<address>,". A reply keeps its text exactly as received (empty
    /// fields included); an addendum's non-empty fields are joined with ",".
    QString entryText;
    /// For ScanReply and Addendum: the output mode the entry stands for, 0..9.
    int outputMode = 0;

    // Bytes up to the first zero byte, decoded as UTF-8 (a leading byte-order
    // mark dropped). A byte that does not begin a valid UTF-8 sequence is read
    // as Latin-1, so a name sent in Latin-1 ("B\xfchne") reads as written and
    // no reply is lost to its encoding. *ok is false (and the text empty) only
    // when the datagram is too large.
    static QString decode(const QByteArray &bytes, bool *ok = nullptr);

    // The comma-separated fields, empty fields dropped, not trimmed.
    static QStringList fields(const QString &text);

    static DiscoveryDatagram parse(const QString &text);
    static DiscoveryDatagram parse(const QByteArray &bytes); // decode, then parse

    // "Varnolith,1.72,<hostIp>" as Latin-1.
    static QByteArray scanRequest(const QString &hostIp);
    // "Varnolith,identifyOn" or "Varnolith,identifyOff" as Latin-1.
    static QByteArray identifyRequest(bool on);

    // True when the text names one of the supported models exactly.
    static bool isSupportedModel(const QString &field);
};

// What the program reads from a discovered-device text ("<address>,<fields>")
// when it takes the amplifier into the project: the address, the model (second
// field) and the output mode (fourth field). The text comes from the network,
// so read it only through here: the mode is always a usable index.
struct DiscoveredDevice
{
    bool valid = false;  ///< an IPv4 address, a model and room for the mode field
    QString address;     ///< dotted IPv4 text
    QString model;       ///< second field
    int outputMode = 0;  ///< fourth field; 0 when empty, not a number or not 0..9

    static DiscoveredDevice fromText(const QString &text);
    // The address field alone (the text up to the first ","), unchecked.
    static QString addressOf(const QString &text) { return text.section(QLatin1Char(','), 0, 0); }
};
