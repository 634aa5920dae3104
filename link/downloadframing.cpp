#include "link/downloadframing.h"

#include <QtCore/QtGlobal>

namespace {

QString bareName(const QString &path)
{
    return path.section(QLatin1Char('/'), -1);
}

} // namespace

void DownloadFraming::begin(const QString &path)
{
    Q_ASSERT(!running());
    download = Download();
    download.path = path;
    download.directory = path.endsWith(QLatin1Char('/'));
    download.file = download.directory ? QString() : bareName(path);
}

bool DownloadFraming::holdsBack(const Answer &answer) const
{
    return !download.directory && answer.file == download.file && answer.total <= kLargestFile;
}

qint64 DownloadFraming::holdBackMs(qint64 nowMs, qint64 quietMs) const
{
    if (!running() || download.requested)
        return 0;
    qint64 wait = 0;
    for (const Answer &a : answers) {
        if (holdsBack(a))
            wait = qMax(wait, quietMs - (nowMs - a.heardMs));
    }
    return wait;
}

int DownloadFraming::requested(qint64 nowMs, qint64 quietMs)
{
    int forgotten = 0;
    for (int i = int(answers.size()) - 1; i >= 0; --i) {
        if (holdsBack(answers.at(i)) && nowMs - answers.at(i).heardMs >= quietMs) {
            answers.removeAt(i);
            ++forgotten;
        }
    }
    download.requested = true;
    return forgotten;
}

DownloadFraming::Verdict DownloadFraming::chunk(const QString &name, qint64 total, qint64 bytes, qint64 nowMs)
{
    const QString file = bareName(name);
    Download &d = download;
    const bool ofDownload = running() && !d.directory && file == d.file;

    if (ofDownload && d.owns && total == d.total) {
        d.heardMs = nowMs;
        if (d.received + bytes > d.total) {
            end();
            return Verdict::Overrun;
        }
        d.received += bytes;
        if (d.received < d.total)
            return Verdict::Taken;
        end();
        return Verdict::Complete;
    }

    for (int i = 0; i < answers.size(); ++i) {
        Answer &a = answers[i];
        if (a.file != file || a.total != total)
            continue;
        // A chunk passing the total ends the answer as well: it cannot go on.
        if (a.received + bytes < a.total) {
            a.received += bytes;
            a.heardMs = nowMs;
        } else {
            answers.removeAt(i);
        }
        return ofDownload && d.owns ? Verdict::OtherTotal : Verdict::CountedOff;
    }

    // A new answer. A directory's files all go to its download.
    if (running() && d.directory && d.requested)
        return Verdict::Taken;
    if (ofDownload && d.requested && !d.owns) {
        if (total < 1) {
            end();
            return Verdict::Complete;
        }
        d.owns = true;
        d.total = total;
        d.received = bytes;
        d.heardMs = nowMs;
        if (bytes < total)
            return Verdict::Taken;
        end();
        return bytes > total ? Verdict::Overrun : Verdict::Complete;
    }
    if (total >= 1 && bytes < total)
        track({file, total, bytes, nowMs});
    return ofDownload && d.owns ? Verdict::OtherTotal : Verdict::CountedOff;
}

void DownloadFraming::giveUp()
{
    const Download d = download;
    end();
    if (d.owns)
        track({d.file, d.total, d.received, d.heardMs});
}

void DownloadFraming::end()
{
    download = Download();
}

void DownloadFraming::reset()
{
    end();
    answers.clear();
}

void DownloadFraming::track(const Answer &answer)
{
    if (answers.size() >= kMaxAnswers) {
        int oldest = 0;
        for (int i = 1; i < answers.size(); ++i) {
            if (answers.at(i).heardMs < answers.at(oldest).heardMs)
                oldest = i;
        }
        answers.removeAt(oldest);
    }
    answers.append(answer);
}
