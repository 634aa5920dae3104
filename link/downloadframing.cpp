#include "link/downloadframing.h"

#include <QtCore/QtGlobal>

namespace {

constexpr int kMaxUnproven = 32;

QString bareName(const QString &path)
{
    return path.section(QLatin1Char('/'), -1);
}

bool isDirectoryPath(const QString &path)
{
    return path.endsWith(QLatin1Char('/'));
}

} // namespace

QString DownloadFraming::keyOf(const QString &pathOrName)
{
    // One directory is asked for; its files carry bare names.
    return isDirectoryPath(pathOrName) ? QStringLiteral("/") : pathOrName;
}

bool DownloadFraming::isProven(const QString &path) const
{
    // A file's chunks carry the path asked for or its bare name.
    return !everythingUnproven && !unproven.contains(keyOf(path))
           && (isDirectoryPath(path) || !unproven.contains(bareName(path)));
}

bool DownloadFraming::nameOf(const QString &name, const QString &path)
{
    // The amplifier names a file as asked or by its bare name; a file of
    // another folder with the same name is another file.
    return name == path || name == bareName(path);
}

void DownloadFraming::begin(const QString &path, qint64 nowMs, bool waitForOwed)
{
    Q_ASSERT(!running());
    download = Download();
    download.path = path;
    download.directory = isDirectoryPath(path);
    download.waitsForOwed = waitForOwed;
    download.beganMs = nowMs;
}

qint64 DownloadFraming::holdBackMs(qint64 nowMs, qint64 quietMs) const
{
    const Download &d = download;
    if (!running() || d.requested)
        return 0;
    qint64 wait = 0;
    if (d.directory) {
        if (directoryAnswer) {
            const qint64 silence = directoryEndsAfterMs >= 0 ? directoryEndsAfterMs : quietMs;
            wait = qMax(wait, silence - (nowMs - directoryHeardMs));
        }
    } else {
        for (const Answer &a : answers) {
            if (!nameOf(a.name, d.path))
                continue;
            if (a.received < 0)
                wait = qMax(wait, a.endsAfterMs - (nowMs - a.heardMs));
            else if (a.total <= kLargestFile)
                wait = qMax(wait, quietMs - (nowMs - a.heardMs));
        }
    }
    for (const Owed &o : owed) {
        if (d.waitsForOwed && o.path == d.path)
            wait = qMax(wait, qMin(quietMs - (nowMs - o.sentMs), kOwedHoldMs - (nowMs - d.beganMs)));
    }
    return wait;
}

int DownloadFraming::requested(qint64 nowMs, qint64 quietMs)
{
    dropEnded(nowMs);
    Download &d = download;
    int forgotten = 0;
    if (d.directory) {
        if (directoryAnswer && directoryEndsAfterMs < 0 && nowMs - directoryHeardMs >= quietMs) {
            directoryAnswer = false;
            ++forgotten;
            markUnproven(d.path);
        }
    } else {
        for (int i = int(answers.size()) - 1; i >= 0; --i) {
            const Answer &a = answers.at(i);
            if (nameOf(a.name, d.path) && a.received >= 0 && a.total <= kLargestFile && nowMs - a.heardMs >= quietMs) {
                answers.removeAt(i);
                ++forgotten;
                markUnproven(d.path);
            }
        }
    }
    // An earlier request still unanswered may be answered after this one
    // has gone out: whatever comes first is not surely this one's.
    for (int i = int(owed.size()) - 1; i >= 0; --i) {
        if (owed.at(i).path != d.path)
            continue;
        markUnproven(d.path);
        if (nowMs - owed.at(i).sentMs >= quietMs) {
            owed.removeAt(i);
            ++forgotten;
        }
    }
    if (owed.size() >= kMaxAnswers) {
        markUnproven(owed.first().path);
        owed.removeFirst();
    }
    owed.append({d.path, nowMs});
    d.requested = true;
    return forgotten;
}

DownloadFraming::Verdict DownloadFraming::chunk(const QString &name, qint64 total, qint64 bytes, qint64 nowMs)
{
    dropEnded(nowMs);
    Download &d = download;
    const bool ofFile = running() && !d.directory && nameOf(name, d.path);
    const Verdict notTaken = ofFile && d.owns ? Verdict::OtherTotal : Verdict::CountedOff;

    if (ofFile && d.owns && total == d.total) {
        if (d.confirming)
            return disprove(name, total, nowMs);
        d.largestGapMs = qMax(d.largestGapMs, nowMs - d.heardMs);
        d.heardMs = nowMs;
        if (d.received + bytes > d.total) {
            const qint64 silence = confirmTimeMs();
            end();
            lose(name, total, nowMs, silence);
            return Verdict::Overrun;
        }
        d.received += bytes;
        return d.received < d.total ? Verdict::Taken : reachedEnd(nowMs);
    }

    for (int i = 0; i < answers.size(); ++i) {
        Answer &a = answers[i];
        if (a.name != name || a.total != total)
            continue;
        const qint64 gap = nowMs - a.heardMs;
        a.heardMs = nowMs;
        if (a.received < 0)
            return notTaken;
        if (a.received + bytes < a.total) {
            a.received += bytes;
        } else if (a.received + bytes == a.total) {
            answers.removeAt(i);
        } else {
            // Longer than its total: where it ends is no longer known.
            a.received = -1;
            a.endsAfterMs = qBound(kMinConfirmMs, 2 * gap, kMaxConfirmMs);
            markUnproven(name);
        }
        return notTaken;
    }

    // The chunk begins an answer.
    const int fileOwed = oldestOwed(name, false);
    if (ofFile && !d.owns && (d.requested || fileOwed >= 0)) {
        // Its own request's answer or, held back, an earlier one's.
        if (fileOwed >= 0)
            owed.removeAt(fileOwed);
        d.requested = true;
        d.owns = true;
        d.answerName = name;
        d.total = total;
        d.received = bytes;
        d.heardMs = nowMs;
        if (total < 1) {
            end();
            return Verdict::Complete;
        }
        if (bytes > total) {
            end();
            lose(name, total, nowMs, kMinConfirmMs);
            return Verdict::Overrun;
        }
        return bytes < total ? Verdict::Taken : reachedEnd(nowMs);
    }
    if (fileOwed < 0) {
        if (directoryAnswer) {
            directoryHeardMs = nowMs;
            return Verdict::CountedOff;
        }
        const int directoryOwed = oldestOwed(name, true);
        if (running() && d.directory) {
            if (d.confirming)
                return disprove(name, total, nowMs);
            if (d.requested || directoryOwed >= 0) {
                if (!d.owns) {
                    if (directoryOwed >= 0)
                        owed.removeAt(directoryOwed);
                    d.requested = true;
                    d.owns = true;
                } else {
                    d.largestGapMs = qMax(d.largestGapMs, nowMs - d.heardMs);
                }
                d.heardMs = nowMs;
                return Verdict::Taken;
            }
        }
        if (directoryOwed >= 0) {
            owed.removeAt(directoryOwed);
            directoryAnswer = true;
            directoryHeardMs = nowMs;
            directoryEndsAfterMs = -1;
            return Verdict::CountedOff;
        }
    }

    if (fileOwed >= 0)
        owed.removeAt(fileOwed);
    else if (total >= 1 && total <= kLargestFile)
        markUnproven(name); // an answer nobody asked for
    if (total >= 1 && bytes < total)
        track({name, total, bytes, nowMs, 0});
    else if (total >= 1 && bytes > total)
        lose(name, total, nowMs, kMinConfirmMs);
    return notTaken;
}

DownloadFraming::Verdict DownloadFraming::endMark(qint64 nowMs)
{
    dropEnded(nowMs);
    Download &d = download;
    const int directoryOwed = oldestOwed(QString(), true);
    if (running() && d.directory) {
        if (d.confirming) {
            // A second end mark: the one before ended another answer.
            markUnproven(d.path);
            end();
            return Verdict::Disproved;
        }
        if (d.requested || (!directoryAnswer && directoryOwed >= 0)) {
            if (!d.owns && directoryOwed >= 0)
                owed.removeAt(directoryOwed);
            d.requested = true;
            return reachedEnd(nowMs);
        }
    }
    if (directoryAnswer)
        directoryAnswer = false;
    else if (directoryOwed >= 0)
        owed.removeAt(directoryOwed);
    else
        markUnproven(QStringLiteral("/"));
    return Verdict::CountedOff;
}

qint64 DownloadFraming::confirmDueMs(qint64 nowMs) const
{
    if (!download.confirming)
        return -1;
    return qMax<qint64>(0, download.confirmedAtMs - nowMs);
}

bool DownloadFraming::confirm(qint64 nowMs)
{
    if (!download.confirming || nowMs < download.confirmedAtMs)
        return false;
    end();
    return true;
}

void DownloadFraming::giveUp()
{
    const Download d = download;
    end();
    // A confirming download's answer has ended; one not begun stays owed.
    if (!d.owns || d.confirming)
        return;
    if (d.directory) {
        directoryAnswer = true;
        directoryHeardMs = d.heardMs;
        directoryEndsAfterMs = -1;
        return;
    }
    track({d.answerName, d.total, d.received, d.heardMs, 0});
}

void DownloadFraming::end()
{
    download = Download();
}

void DownloadFraming::reset()
{
    end();
    answers.clear();
    owed.clear();
    directoryAnswer = false;
    unproven.clear();
    everythingUnproven = false;
}

qint64 DownloadFraming::confirmTimeMs() const
{
    return qBound(kMinConfirmMs, 2 * download.largestGapMs, kMaxConfirmMs);
}

DownloadFraming::Verdict DownloadFraming::reachedEnd(qint64 nowMs)
{
    if (isProven(download.path)) {
        end();
        return Verdict::Complete;
    }
    download.confirming = true;
    download.confirmedAtMs = nowMs + confirmTimeMs();
    return Verdict::Confirming;
}

DownloadFraming::Verdict DownloadFraming::disprove(const QString &name, qint64 total, qint64 nowMs)
{
    const qint64 silence = confirmTimeMs();
    const bool directory = download.directory;
    const QString path = download.path;
    end();
    if (directory) {
        directoryAnswer = true;
        directoryHeardMs = nowMs;
        directoryEndsAfterMs = silence;
        markUnproven(path);
    } else {
        lose(name, total, nowMs, silence);
    }
    return Verdict::Disproved;
}

void DownloadFraming::lose(const QString &name, qint64 total, qint64 nowMs, qint64 silenceMs)
{
    markUnproven(name);
    if (total >= 1)
        track({name, total, -1, nowMs, silenceMs});
}

int DownloadFraming::oldestOwed(const QString &name, bool directory) const
{
    for (int i = 0; i < owed.size(); ++i) {
        const QString &path = owed.at(i).path;
        if (directory ? isDirectoryPath(path) : (!isDirectoryPath(path) && nameOf(name, path)))
            return i;
    }
    return -1;
}

void DownloadFraming::dropEnded(qint64 nowMs)
{
    for (int i = int(answers.size()) - 1; i >= 0; --i) {
        const Answer &a = answers.at(i);
        if (a.received < 0 && nowMs - a.heardMs >= a.endsAfterMs)
            answers.removeAt(i);
    }
    if (directoryAnswer && directoryEndsAfterMs >= 0 && nowMs - directoryHeardMs >= directoryEndsAfterMs)
        directoryAnswer = false;
}

void DownloadFraming::track(const Answer &answer)
{
    if (answers.size() >= kMaxAnswers) {
        int oldest = 0;
        for (int i = 1; i < answers.size(); ++i) {
            if (answers.at(i).heardMs < answers.at(oldest).heardMs)
                oldest = i;
        }
        // Forgotten while it may go on: whatever comes of it is unexplained.
        markUnproven(answers.at(oldest).name);
        answers.removeAt(oldest);
    }
    answers.append(answer);
}

void DownloadFraming::markUnproven(const QString &pathOrName)
{
    const QString key = keyOf(pathOrName);
    if (unproven.contains(key))
        return;
    // Names come from the network: past the bound every download confirms.
    if (unproven.size() >= kMaxUnproven) {
        everythingUnproven = true;
        return;
    }
    unproven.append(key);
}
