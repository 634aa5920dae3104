#include "link/downloadframing.h"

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
    if (!download.directory)
        filesAsked.insert(bareName(download.path));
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
    lastName.clear();
    lastTotal = 0;
    lastHead.clear();
    lastChunk.clear();
    lastWasDirectory = false;
}

DownloadFraming::Verdict DownloadFraming::fail(const QString &why)
{
    failure = why;
    end();
    return Verdict::Failed;
}

bool DownloadFraming::isRepeatOfLast(const QString &name, qint64 total, const QByteArray &data) const
{
    // Where the first and last chunk are alike it could be either.
    return !lastChunk.isEmpty() && name == lastName && total == lastTotal && data == lastChunk && data != lastHead;
}

DownloadFraming::Verdict DownloadFraming::chunk(const QString &name, qint64 total, const QByteArray &data)
{
    Download &d = download;
    const bool repeat = isRepeatOfLast(name, total, data);
    if (!running() || !d.requested)
        return repeat ? Verdict::Repeat : Verdict::Stray;
    // Before the running download's answer has begun, the last chunk of the
    // answer before once more is no part of it.
    if (!d.begun && repeat)
        return Verdict::Repeat;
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
        if (verdict == Verdict::Complete && total >= 1)
            remember(d.file, data, false);
        if (verdict != Verdict::Taken)
            end();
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
    if (verdict == Verdict::Complete) {
        d.lastChunk = data;
        return Verdict::Taken;
    }
    return verdict;
}

void DownloadFraming::remember(const File &file, const QByteArray &last, bool directory)
{
    lastName = file.name;
    lastTotal = file.total;
    lastHead = file.head;
    lastChunk = last;
    lastWasDirectory = directory;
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
    // The end mark of a directory's answer once more.
    const bool repeat = lastWasDirectory;
    if (!running() || !d.requested)
        return repeat ? Verdict::Repeat : Verdict::Stray;
    if (!d.begun && repeat)
        return Verdict::Repeat;
    if (!d.directory)
        return fail(QStringLiteral("an end mark came in the answer of %1; nothing stored").arg(bareName(d.path)));
    const File &file = d.file;
    if (!file.name.isEmpty() && file.total >= 1 && file.received < file.total)
        return fail(QStringLiteral("%1 ended after %2 of its %3 bytes")
                        .arg(file.name)
                        .arg(file.received)
                        .arg(file.total));
    remember(file, d.lastChunk, true);
    end();
    return Verdict::Complete;
}
