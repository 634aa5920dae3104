#include "link/downloadframing.h"

#include <cstring>

namespace {

QString bareName(const QString &path)
{
    return path.section(QLatin1Char('/'), -1);
}

bool nameOf(const QString &name, const QString &path)
{
    // The amplifier names a file as asked or by its bare name; a file of
    // another folder with the same name is another file.
    return name == path || name == bareName(path);
}

constexpr quint64 kMul = 0xc6a4a7935bd1e995ULL;

quint64 mix(quint64 h)
{
    h ^= h >> 47;
    h *= kMul;
    h ^= h >> 47;
    return h;
}

// MurmurHash64A: a chunk's fingerprint costs one pass over its bytes.
quint64 hashBytes(const char *data, qint64 size, quint64 seed)
{
    quint64 h = seed ^ (quint64(size) * kMul);
    const qint64 words = size / 8;
    for (qint64 i = 0; i < words; ++i) {
        quint64 k;
        std::memcpy(&k, data + i * 8, 8);
        k *= kMul;
        k ^= k >> 47;
        k *= kMul;
        h ^= k;
        h *= kMul;
    }
    const int rest = int(size & 7);
    if (rest) {
        quint64 k = 0;
        std::memcpy(&k, data + words * 8, size_t(rest));
        h ^= k;
        h *= kMul;
    }
    return mix(h);
}

quint64 fingerprint(const QString &name, qint64 total, const QByteArray &data, bool directory)
{
    // A directory's chunks are told apart by their file too; a file's
    // chunks all carry the same name, as asked or bare.
    quint64 seed = mix(quint64(total) * kMul + 0x9e3779b97f4a7c15ULL);
    if (directory)
        seed ^= hashBytes(reinterpret_cast<const char *>(name.constData()), name.size() * 2, 0x5bd1e995);
    return hashBytes(data.constData(), data.size(), seed);
}

// Not the fingerprint of any chunk but by a chance of 2^-64.
constexpr quint64 kEndMark = 0x656e64206d61726bULL;

quint64 chain(quint64 sequence, quint64 item)
{
    return mix((sequence + item) * kMul + 1);
}

// Fingerprints kept per answer: an eighth of its bytes, but never less.
constexpr qint64 kKeptFloorBytes = 1024;

} // namespace

void DownloadFraming::begin(const QString &path)
{
    Q_ASSERT(!running());
    download = Download();
    download.path = path;
    download.directory = path.endsWith(QLatin1Char('/'));
    failure.clear();
}

void DownloadFraming::requested()
{
    if (!running())
        return;
    download.requested = true;
    requestSent = true;
}

void DownloadFraming::end()
{
    download = Download();
}

void DownloadFraming::reset()
{
    end();
    newConnection();
}

void DownloadFraming::newConnection()
{
    Q_ASSERT(!download.requested);
    requestSent = false;
}

DownloadFraming::Verdict DownloadFraming::fail(const QString &why)
{
    failure = why;
    end();
    return Verdict::Failed;
}

QString DownloadFraming::shownName() const
{
    return download.directory ? download.path : bareName(download.path);
}

qint64 DownloadFraming::settleMs() const
{
    return qBound<qint64>(settleMinMs, kSettlePaces * download.answer.longestGapMs, qMax(settleMinMs, settleMaxMs));
}

qint64 DownloadFraming::settleDueMs() const
{
    if (!download.settling)
        return -1;
    const After &p = download.after;
    const qint64 due = p.quietSinceMs + settleMs();
    // Repeats restart the quiet, but however many come they hold the end
    // back no longer than the settle and its upper bound after the total. A
    // copy comes in as many items as the answer has.
    if (p.items > 0 && !p.copy)
        return qMin(due, download.wholeAtMs + settleMs() + qMax(settleMinMs, settleMaxMs));
    return due;
}

void DownloadFraming::note(quint64 fp, qint64 bytes, bool mark, qint64 nowMs)
{
    Answer &a = download.answer;
    if (a.lastMs >= 0)
        a.longestGapMs = qMax(a.longestGapMs, nowMs - a.lastMs);
    a.lastMs = nowMs;
    if (a.items == 0)
        a.first = fp;
    ++a.items;
    a.bytes += bytes;
    a.sequence = chain(a.sequence, fp);
    if (mark)
        return;
    a.last = fp;
    a.lastBytes = bytes;
    if (!a.eachKept)
        return;
    if (qint64(a.each.size() + 1) * qint64(sizeof(quint64)) > qMax(kKeptFloorBytes, a.bytes / 8)) {
        // Chunks this small: what is kept stays small beside the answer.
        std::vector<quint64>().swap(a.each);
        a.eachKept = false;
        return;
    }
    a.each.push_back(fp);
}

DownloadFraming::Verdict DownloadFraming::hold(qint64 nowMs)
{
    download.settling = true;
    download.wholeAtMs = nowMs;
    download.after = After();
    download.after.quietSinceMs = nowMs;
    return Verdict::Held;
}

bool DownloadFraming::onceMore(quint64 fp, bool mark) const
{
    const Answer &a = download.answer;
    if (mark)
        return download.directory;
    if (fp == a.last)
        return true;
    // A middle chunk, not the first: the rest of an answer cut after its
    // first chunk may begin the next copy, and what came was then that
    // rest and the copy's first chunks.
    const size_t chunks = a.each.size();
    for (size_t i = 1; i + 1 < chunks; ++i) {
        if (a.each[i] == fp)
            return true;
    }
    return false;
}

QString DownloadFraming::pushedPast() const
{
    const Answer &a = download.answer;
    const After &p = download.after;
    // After a directory's end mark nothing is of its answer; of chunks too
    // small to keep only the last, once, is taken, as it always was.
    if (download.directory || !a.eachKept)
        return QString();
    // Stray chunks push out as many bytes of the file's end: a chunk longer
    // than the answer's last would leave a shorter one inside the file.
    if (p.itemBytes > a.lastBytes)
        return QString();
    qint64 lastSeen = 0, itemSeen = 0;
    for (quint64 fp : a.each) {
        lastSeen += fp == a.last;
        itemSeen += fp == p.item;
    }
    if (lastSeen > 1)
        return QStringLiteral("its last chunk is in it more than once");
    if (itemSeen > 1)
        return QStringLiteral("that chunk is in it more than once");
    const qint64 again = beganAgainAfter(p.items);
    if (again > 0)
        return QStringLiteral("it may have begun again after %1 chunks").arg(again);
    return QString();
}

qint64 DownloadFraming::beganAgainAfter(qint64 chunks) const
{
    // The answer began again after m chunks, m at least as many as came
    // again (the rest of that copy, cut or not), where its first m chunks
    // come again right after them. Compared by a hash of each stretch, one
    // pass: a false match only fails the download.
    const std::vector<quint64> &f = download.answer.each;
    constexpr quint64 kBase = 0x9e3779b97f4a7c15ULL;
    quint64 head = 0, twice = 0, power = 1;
    for (size_t m = 1; 2 * m <= f.size(); ++m) {
        head = head * kBase + f[m - 1];
        twice = (twice * kBase + f[2 * m - 2]) * kBase + f[2 * m - 1];
        power *= kBase;
        if (qint64(m) >= chunks && twice - head * power == head)
            return qint64(m);
    }
    return 0;
}

DownloadFraming::Verdict DownloadFraming::afterAnswer(quint64 fp, qint64 bytes, bool mark, qint64 nowMs)
{
    const Answer &a = download.answer;
    After &p = download.after;
    if (p.whole)
        return fail(QStringLiteral("more of %1 came after its answer than a copy of it; nothing stored").arg(shownName()));
    const qint64 at = p.items++;
    p.bytes += bytes;
    p.sequence = chain(p.sequence, fp);
    if (p.copy) {
        bool same = at < a.items && p.bytes <= a.bytes;
        if (same && at == 0)
            same = fp == a.first;
        else if (same && a.eachKept && at < qint64(a.each.size()))
            same = a.each[size_t(at)] == fp;
        p.copy = same;
        if (same && p.items == a.items) {
            p.whole = p.sequence == a.sequence;
            p.copy = p.whole;
        }
    }
    if (at == 0) {
        p.same = onceMore(fp, mark);
        p.item = fp;
        p.itemBytes = bytes;
    } else {
        p.same = p.same && fp == p.item && (download.directory || a.eachKept);
    }
    if (!p.copy && !p.same)
        return fail(QStringLiteral("more of %1 came after its answer than a chunk of it once more or a copy of it; "
                                   "nothing stored")
                        .arg(shownName()));
    p.quietSinceMs = nowMs;
    return Verdict::Again;
}

DownloadFraming::Verdict DownloadFraming::settle(qint64 nowMs)
{
    if (!download.settling)
        return Verdict::Taken;
    if (nowMs < settleDueMs())
        return Verdict::Held;
    const After &p = download.after;
    if (p.items > 0 && !p.whole) {
        if (!p.same)
            return fail(QStringLiteral("%1 began again after its answer and broke off; nothing stored").arg(shownName()));
        const QString why = pushedPast();
        if (!why.isEmpty())
            return fail(QStringLiteral("what came again after the answer of %1 may be its own end, pushed past its "
                                       "total: %2; nothing stored")
                            .arg(shownName(), why));
    }
    end();
    return Verdict::Complete;
}

DownloadFraming::Verdict DownloadFraming::chunk(const QString &name, qint64 total, const QByteArray &data,
                                                qint64 nowMs)
{
    Download &d = download;
    if (!running() || !d.requested)
        return Verdict::Stray;

    if (!d.directory) {
        if (!nameOf(name, d.path)) {
            // Nothing of another file mixes into a file's answer; before it
            // has begun, the download waits on for its own, and once it is
            // whole another file tells nothing of it.
            if (!d.begun || d.settling)
                return Verdict::Foreign;
            return fail(QStringLiteral("a chunk of %1 came in the answer of %2; nothing stored").arg(name, shownName()));
        }
        const quint64 fp = fingerprint(name, total, data, false);
        if (d.settling)
            return afterAnswer(fp, data.size(), false, nowMs);
        d.begun = true;
        const Verdict verdict = fileChunk(d.file, name, total, data);
        if (verdict == Verdict::Failed)
            return verdict;
        // The receiver tells a failed transfer: nothing of it is stored.
        if (total < 1) {
            end();
            return Verdict::Complete;
        }
        note(fp, data.size(), false, nowMs);
        return verdict == Verdict::Complete ? hold(nowMs) : verdict;
    }

    const quint64 fp = fingerprint(name, total, data, true);
    if (d.settling)
        return afterAnswer(fp, data.size(), false, nowMs);
    d.begun = true;
    File &file = d.file;
    if (!file.name.isEmpty() && file.received < file.total && name != file.name)
        return fail(QStringLiteral("%1 was interrupted by %2").arg(file.name, name));
    if (file.name.isEmpty() || file.received >= file.total)
        file = File();
    // A failed transfer is the receiver's to tell.
    const Verdict verdict = total < 1 ? Verdict::Taken : fileChunk(file, name, total, data);
    if (verdict == Verdict::Failed)
        return verdict;
    note(fp, data.size(), false, nowMs);
    return Verdict::Taken;
}

DownloadFraming::Verdict DownloadFraming::fileChunk(File &file, const QString &name, qint64 total,
                                                    const QByteArray &data)
{
    const qint64 bytes = data.size();
    if (file.name.isEmpty()) {
        file.name = name;
        file.total = total;
        // The receiver tells a failed transfer.
        if (total < 1)
            return Verdict::Complete;
        if (total > kLargestFile && download.directory)
            return fail(QStringLiteral("%1 announces %2 bytes, more than a file can have; nothing stored")
                            .arg(name)
                            .arg(total));
    } else if (total != file.total) {
        return fail(QStringLiteral("%1 came with two sizes, %2 and %3 bytes; nothing stored")
                        .arg(name)
                        .arg(file.total)
                        .arg(total));
    }
    if (file.received + bytes > file.total)
        return fail(QStringLiteral("more of %1 came than its %2 bytes; nothing stored").arg(name).arg(file.total));
    file.received += bytes;
    return file.received < file.total ? Verdict::Taken : Verdict::Complete;
}

DownloadFraming::Verdict DownloadFraming::endMark(qint64 nowMs)
{
    Download &d = download;
    if (!running() || !d.requested)
        return Verdict::Stray;
    if (!d.directory) {
        // After a file's whole answer it is nobody's, as it would be once
        // the file had ended.
        if (d.settling)
            return Verdict::Stray;
        return fail(QStringLiteral("an end mark came in the answer of %1; nothing stored").arg(bareName(d.path)));
    }
    if (d.settling)
        return afterAnswer(kEndMark, 0, true, nowMs);
    const File &file = d.file;
    if (!file.name.isEmpty() && file.total >= 1 && file.received < file.total)
        return fail(QStringLiteral("%1 ended after %2 of its %3 bytes")
                        .arg(file.name)
                        .arg(file.received)
                        .arg(file.total));
    note(kEndMark, 0, true, nowMs);
    return hold(nowMs);
}
