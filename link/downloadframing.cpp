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

DownloadFraming::Verdict DownloadFraming::chunk(const QString &name, qint64 total, const QByteArray &data)
{
    Download &d = download;
    if (!running() || !d.requested)
        return Verdict::Stray;
    const QString shown = d.directory ? d.path : bareName(d.path);

    if (!d.directory) {
        if (!nameOf(name, d.path)) {
            // Nothing of another file mixes into a file's answer; before it
            // has begun, the download waits on for its own.
            if (!d.begun)
                return Verdict::Foreign;
            return fail(QStringLiteral("a chunk of %1 came in the answer of %2; nothing stored").arg(name, shown));
        }
        d.begun = true;
        const Verdict verdict = fileChunk(d.file, name, total, data);
        if (verdict == Verdict::Complete)
            end();
        return verdict;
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
    if (!running() || !d.requested)
        return Verdict::Stray;
    if (!d.directory)
        return fail(QStringLiteral("an end mark came in the answer of %1; nothing stored").arg(bareName(d.path)));
    const File &file = d.file;
    if (!file.name.isEmpty() && file.total >= 1 && file.received < file.total)
        return fail(QStringLiteral("%1 ended after %2 of its %3 bytes")
                        .arg(file.name)
                        .arg(file.received)
                        .arg(file.total));
    end();
    return Verdict::Complete;
}
