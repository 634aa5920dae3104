#include "link/downloadframing.h"

#include <QtCore/QCryptographicHash>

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

constexpr int kKeyBytes = 16;

// A chunk by its name, total and bytes.
QByteArray keyOf(const QString &name, qint64 total, const QByteArray &data)
{
    static_assert(kKeyBytes >= int(sizeof(quint64)), "a key holds its short form");
    QCryptographicHash hash(QCryptographicHash::Md5);
    const QByteArray named = name.toUtf8();
    const qint64 sizes[] = {named.size(), total, data.size()};
    hash.addData(reinterpret_cast<const char *>(sizes), sizeof sizes);
    hash.addData(named);
    hash.addData(data);
    return hash.result();
}

quint64 shortKey(const QByteArray &key)
{
    quint64 k = 0;
    std::memcpy(&k, key.constData(), sizeof k);
    return k;
}

} // namespace

int DownloadFraming::Chunks::count() const
{
    return keys.size() / kKeyBytes;
}

QByteArray DownloadFraming::Chunks::at(int i) const
{
    return keys.mid(i * kKeyBytes, kKeyBytes);
}

void DownloadFraming::Chunks::add(const QByteArray &key)
{
    // Past its bound an answer is known no further: followsEarlier() finds
    // no chunk there.
    if (count() >= kChunksKnown)
        return;
    keys += key;
    known.insert(shortKey(key));
}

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
    if (!download.directory)
        filesAsked.insert(bareName(download.path));
    for (int i = answers.size() - 1; i >= 0 && download.earlier < 0; --i) {
        if (answers.at(i).path == download.path)
            download.earlier = i;
    }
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
    filesAsked.clear();
    answers.clear();
}

DownloadFraming::Verdict DownloadFraming::fail(const QString &why)
{
    failure = why;
    end();
    return Verdict::Failed;
}

bool DownloadFraming::knownEarlier(const QByteArray &key) const
{
    // Taken as known on its short form alone, a chunk is at worst dropped:
    // only followsEarlier() takes one, on its whole key.
    const quint64 k = shortKey(key);
    for (const Answer &a : answers) {
        if (a.chunks.known.contains(k))
            return true;
    }
    return false;
}

bool DownloadFraming::lastOfEarlier(const QByteArray &key) const
{
    for (const Answer &a : answers) {
        if (a.last == key)
            return true;
    }
    return false;
}

bool DownloadFraming::earlierDirectory() const
{
    for (const Answer &a : answers) {
        if (a.chunks.lastIsEndMark)
            return true;
    }
    return false;
}

bool DownloadFraming::followsEarlier(const QByteArray &key) const
{
    // The download keeps the earlier answer only while every chunk it took
    // was that answer's next.
    const Download &d = download;
    if (d.earlier < 0)
        return false;
    const Chunks &earlier = answers.at(d.earlier).chunks;
    const int at = d.chunks.count();
    return at < earlier.count() && earlier.at(at) == key;
}

DownloadFraming::Verdict DownloadFraming::chunk(const QString &name, qint64 total, const QByteArray &data)
{
    Download &d = download;
    const QByteArray key = keyOf(name, total, data);
    const bool known = knownEarlier(key);
    const Verdict again = lastOfEarlier(key) ? Verdict::Repeat : Verdict::Foreign;
    if (!running() || !d.requested)
        return again == Verdict::Repeat ? Verdict::Repeat : Verdict::Stray;

    const bool follows = followsEarlier(key);
    // A chunk of an earlier answer once more is no part of this one, unless
    // this one has been that answer so far and the chunk is its next.
    if (known && !follows)
        return again;
    // Having taken a chunk an earlier answer had too, this one must stay
    // that answer: else that chunk may have been a copy, its own coming
    // after it.
    if (d.tookCopy && !follows)
        return fail(QStringLiteral("%1 parted from the answer before after a chunk that may have been that answer's "
                                   "sent once more; nothing stored")
                        .arg(name));
    const Verdict verdict = takeChunk(name, total, data);
    if (verdict == Verdict::Taken || verdict == Verdict::Complete) {
        d.chunks.add(key);
        d.tookCopy = d.tookCopy || known;
        if (!follows)
            d.earlier = -1;
    }
    if (verdict == Verdict::Complete) {
        remember();
        end();
    }
    return verdict;
}

DownloadFraming::Verdict DownloadFraming::takeChunk(const QString &name, qint64 total, const QByteArray &data)
{
    Download &d = download;
    const QString shown = d.directory ? d.path : bareName(d.path);

    if (!d.directory) {
        if (!nameOf(name, d.path)) {
            // An in-order amplifier sends what is left of another answer
            // before this one: nothing of it mixes in yet.
            if (!d.begun)
                return Verdict::Foreign;
            return fail(QStringLiteral("a chunk of %1 came in the answer of %2; nothing stored").arg(name, shown));
        }
        d.begun = true;
        const Verdict verdict = fileChunk(d.file, name, total, data);
        // A failed transfer's answer is no whole file to know again.
        d.failedTransfer = total < 1;
        return verdict;
    }

    // A file asked for as a file on this connection is no file of the
    // directory.
    if (filesAsked.contains(bareName(name))) {
        if (!d.begun)
            return Verdict::Foreign;
        return fail(QStringLiteral("a chunk of %1, asked for as a file, came in the answer of %2; nothing stored")
                        .arg(name, shown));
    }
    d.begun = true;
    File &file = d.file;
    if (!file.name.isEmpty() && file.received < file.total && name != file.name)
        return fail(QStringLiteral("%1 was interrupted by %2").arg(file.name, name));
    if (file.name.isEmpty() || file.received >= file.total)
        file = File();
    // A failed transfer is the receiver's to tell.
    if (total < 1)
        return Verdict::Taken;
    const Verdict verdict = fileChunk(file, name, total, data);
    return verdict == Verdict::Complete ? Verdict::Taken : verdict;
}

void DownloadFraming::remember()
{
    Download &d = download;
    if (d.failedTransfer)
        return;
    Answer answer;
    answer.path = d.path;
    answer.chunks = d.chunks;
    answer.chunks.lastIsEndMark = d.directory;
    if (d.chunks.count() > 0)
        answer.last = d.chunks.at(d.chunks.count() - 1);
    answers.append(answer);
    while (answers.size() > kAnswersKnown)
        answers.removeFirst();
}

DownloadFraming::Verdict DownloadFraming::fileChunk(File &file, const QString &name, qint64 total,
                                                    const QByteArray &data)
{
    const qint64 bytes = data.size();
    if (file.name.isEmpty()) {
        file.name = name;
        file.total = total;
        file.head = data;
        file.heads = 1;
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
    } else {
        // Only chunks as long as the first can be copies of it.
        if (bytes == file.head.size()) {
            if (data == file.head)
                ++file.heads;
            else
                file.sawOther = true;
        }
        if (file.heads > 1 && file.sawOther)
            return fail(QStringLiteral("the first chunk of %1 came again inside its answer; nothing stored").arg(name));
    }
    if (file.received + bytes > file.total)
        return fail(QStringLiteral("more of %1 came than its %2 bytes; nothing stored").arg(name).arg(file.total));
    file.received += bytes;
    return file.received < file.total ? Verdict::Taken : Verdict::Complete;
}

DownloadFraming::Verdict DownloadFraming::endMark()
{
    Download &d = download;
    // The end mark of an earlier directory's answer may come once more.
    const bool again = earlierDirectory();
    if (!running() || !d.requested)
        return again ? Verdict::Repeat : Verdict::Stray;
    if (!d.directory) {
        if (again)
            return Verdict::Repeat;
        return fail(QStringLiteral("an end mark came in the answer of %1; nothing stored").arg(bareName(d.path)));
    }
    const File &file = d.file;
    const bool midFile = !file.name.isEmpty() && file.total >= 1 && file.received < file.total;
    // Exactly the earlier answer, whole: its own end mark or that one's
    // once more, the library stored is that answer either way. (The client
    // makes the connection anew before a directory's request that could
    // meet an earlier one's end mark, so this is what is left.)
    const bool whole = d.earlier >= 0 && answers.at(d.earlier).chunks.keys == d.chunks.keys;
    if (again && !whole) {
        if (!d.begun || midFile)
            return Verdict::Repeat;
        return fail(QStringLiteral("an end mark came after %1 that cannot be told from the one of the answer before "
                                   "sent once more; nothing stored")
                        .arg(file.name.isEmpty() ? d.path : file.name));
    }
    if (midFile)
        return fail(QStringLiteral("%1 ended after %2 of its %3 bytes")
                        .arg(file.name)
                        .arg(file.received)
                        .arg(file.total));
    remember();
    end();
    return Verdict::Complete;
}
