#include "link/downloadframing.h"

#include <QtCore/QtGlobal>

namespace {

constexpr int kMaxUnproven = 32;
constexpr int kMaxKnown = 8; ///< files whose first and last chunk or pauses are kept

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
    if (!everything.key.isEmpty())
        return false;
    const QString key = keyOf(path);
    for (const Doubt &d : unproven) {
        if (d.key == key || (!isDirectoryPath(path) && d.key == bareName(path)))
            return false;
    }
    return true;
}

bool DownloadFraming::isRepeat(const QByteArray &chunk, const QByteArray &last, const QByteArray &head)
{
    // Where the first and last chunk are alike it could be either.
    return !chunk.isEmpty() && !last.isEmpty() && chunk == last && chunk != head;
}

void DownloadFraming::tick(qint64 nowMs)
{
    clockMs = qMax(clockMs, nowMs);
    dropEnded(nowMs);
    for (int i = int(unproven.size()) - 1; i >= 0; --i) {
        if (clockMs - unproven.at(i).sinceMs >= kUnprovenMs)
            unproven.removeAt(i);
    }
    if (!everything.key.isEmpty() && clockMs - everything.sinceMs >= kUnprovenMs)
        everything = Doubt();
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
    tick(nowMs);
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
        if (d.waitsForOwed && !o.doubtful && o.path == d.path)
            wait = qMax(wait, qMin(quietMs - (nowMs - o.sentMs), kOwedHoldMs - (nowMs - d.beganMs)));
    }
    return wait;
}

int DownloadFraming::requested(qint64 nowMs, qint64 quietMs)
{
    tick(nowMs);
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
                // Dropped or stalled: whether what follows is its rest tells.
                if (abandoned.size() >= kMaxKnown)
                    abandoned.removeFirst();
                abandoned.append(a);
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

DownloadFraming::Verdict DownloadFraming::chunk(const QString &name, qint64 total, qint64 bytes, qint64 nowMs,
                                                const QByteArray &content)
{
    tick(nowMs);
    Download &d = download;
    const bool ofFile = running() && !d.directory && nameOf(name, d.path);
    const Verdict notTaken = ofFile && d.owns ? Verdict::OtherTotal : Verdict::CountedOff;
    const QByteArray bytesOf = bytes > 0 && content.size() == bytes ? content : QByteArray();

    if (ofFile && d.owns && total == d.total) {
        if (d.confirming) {
            // Its last chunk once more is not more of the answer.
            if (isRepeat(bytesOf, d.last, d.head)) {
                markUnproven(name);
                return Verdict::CountedOff;
            }
            return disprove(name, total, nowMs);
        }
        const qint64 gap = nowMs - d.heardMs;
        d.largestGapMs = qMax(d.largestGapMs, gap);
        notePause(name, gap);
        d.heardMs = nowMs;
        // One answer holds its first chunk once (unless every chunk so far
        // is alike), holds the file's first chunk only first, and its chunks
        // are as long as its first but a shorter last one. Otherwise two
        // answers meet in it.
        const bool other = bytesOf.isEmpty() || bytesOf != d.head;
        const int k = knownOf(name, total);
        const bool fileHead = k >= 0 && !bytesOf.isEmpty() && other && bytesOf == known.at(k).head;
        const bool secondHead = fileHead || (other ? d.headAgain && !d.sawOther : d.sawOther);
        if (secondHead || d.sawShort || bytes > d.chunkBytes) {
            // Two answers that begin alike: that is the file's first chunk.
            if (secondHead && !other)
                learn(name, total, d.head, QByteArray());
            // An odd file looks the same: its failure renews no doubt, so
            // that it is only confirmed once the framing is proven again.
            if (!isProven(d.path))
                return disprove(name, total, nowMs, false);
            d.doubtful = true;
        }
        d.sawShort = d.sawShort || bytes < d.chunkBytes;
        d.sawOther = d.sawOther || other;
        d.headAgain = d.headAgain || !other;
        if (d.received + bytes > d.total) {
            const qint64 silence = lostSilenceMs();
            end();
            lose(name, total, nowMs, silence);
            return Verdict::Overrun;
        }
        d.received += bytes;
        if (d.received < d.total)
            return Verdict::Taken;
        d.last = bytesOf;
        return reachedEnd(nowMs);
    }

    for (int i = 0; i < answers.size(); ++i) {
        Answer &a = answers[i];
        if (a.name != name || a.total != total)
            continue;
        const qint64 gap = nowMs - a.heardMs;
        a.heardMs = nowMs;
        if (a.received < 0)
            return notTaken;
        notePause(name, gap);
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

    // The chunk begins an answer, unless it is the last chunk of the answer
    // before once more. (Another first chunk than the file's last one is no
    // sign: a log may be rewritten at the same size between requests.)
    const bool inDirectory = (running() && d.directory) || directoryAnswer;
    bool otherHead = false;
    bool afterAbandoned = false;
    if (!inDirectory && total >= 1 && total <= kLargestFile) {
        const int k = knownOf(name, total);
        if (k >= 0 && isRepeat(bytesOf, known.at(k).last, known.at(k).head)) {
            markUnproven(name);
            return notTaken;
        }
        otherHead = k >= 0 && !bytesOf.isEmpty() && bytesOf != known.at(k).head;
        // After an answer of the file taken as abandoned, another chunk than
        // the file's first may be its rest: the silence before it is then a
        // pause inside an answer, which later confirmations outlast.
        for (int i = 0; i < abandoned.size(); ++i) {
            const Answer &a = abandoned.at(i);
            if (a.name != name || a.total != total)
                continue;
            if (otherHead || bytesOf.isEmpty())
                notePause(name, nowMs - a.heardMs);
            afterAbandoned = true;
            abandoned.removeAt(i);
            break;
        }
    }
    const int fileOwed = oldestOwed(name, false);
    if (ofFile && !d.owns && (d.requested || fileOwed >= 0)) {
        // Its own request's answer or, held back, an earlier one's. Taken
        // after its own request with nothing else owed or forgotten, its
        // first chunk is the file's.
        int ofThisFile = 0;
        for (const Owed &o : qAsConst(owed))
            ofThisFile += !isDirectoryPath(o.path) && nameOf(name, o.path);
        const bool surelyFirst = d.requested && ofThisFile == 1 && isProven(d.path) && !otherHead && !afterAbandoned;
        answerBegan(name, false, d.requested);
        d.requested = true;
        d.owns = true;
        d.answerName = name;
        d.total = total;
        d.received = bytes;
        d.heardMs = nowMs;
        d.head = bytesOf;
        d.chunkBytes = bytes;
        if (surelyFirst && total >= 1 && bytes < total && !bytesOf.isEmpty())
            learn(name, total, bytesOf, QByteArray());
        if (total < 1) {
            end();
            return Verdict::Complete;
        }
        if (bytes > total) {
            end();
            lose(name, total, nowMs, kMinConfirmMs);
            return Verdict::Overrun;
        }
        if (bytes < total)
            return Verdict::Taken;
        d.last = bytesOf;
        return reachedEnd(nowMs);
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
                    answerBegan(QString(), true, d.requested);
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
            answerBegan(QString(), true, false);
            directoryAnswer = true;
            directoryHeardMs = nowMs;
            directoryEndsAfterMs = -1;
            return Verdict::CountedOff;
        }
    }

    if (fileOwed >= 0)
        answerBegan(name, false, false);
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
    tick(nowMs);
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
            if (!d.owns)
                answerBegan(QString(), true, d.requested);
            d.requested = true;
            return reachedEnd(nowMs);
        }
    }
    if (directoryAnswer)
        directoryAnswer = false;
    else if (directoryOwed >= 0)
        answerBegan(QString(), true, false);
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
    tick(nowMs);
    const Download &d = download;
    if (!d.directory)
        learn(d.answerName, d.total, d.head, d.last);
    proveOnce(d.path);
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
    known.clear();
    pauses.clear();
    abandoned.clear();
    directoryAnswer = false;
    unproven.clear();
    everything = Doubt();
}

qint64 DownloadFraming::confirmTimeMs() const
{
    // Longer than the pauses its answer and earlier answers of the file
    // have shown: an amplifier slow at one place of a file is slow there
    // every time.
    qint64 gap = download.largestGapMs;
    const QString name = bareName(download.directory ? download.path : download.answerName);
    for (const Pause &p : pauses) {
        if (p.name == name)
            gap = qMax(gap, p.ms);
    }
    return qBound(kMinConfirmMs, 2 * gap, kMaxConfirmMs);
}

qint64 DownloadFraming::lostSilenceMs() const
{
    // What follows a lost framing holds the next request back: by its own
    // gaps only, or the receiver would give up waiting.
    return qBound(kMinConfirmMs, 2 * download.largestGapMs, kMaxConfirmMs);
}

DownloadFraming::Verdict DownloadFraming::reachedEnd(qint64 nowMs)
{
    if (isProven(download.path) && !download.doubtful) {
        if (!download.directory)
            learn(download.answerName, download.total, download.head, download.last);
        end();
        return Verdict::Complete;
    }
    download.confirming = true;
    download.confirmedAtMs = nowMs + confirmTimeMs();
    return Verdict::Confirming;
}

DownloadFraming::Verdict DownloadFraming::disprove(const QString &name, qint64 total, qint64 nowMs, bool renew)
{
    const qint64 silence = lostSilenceMs();
    const bool directory = download.directory;
    const QString path = download.path;
    end();
    if (directory) {
        directoryAnswer = true;
        directoryHeardMs = nowMs;
        directoryEndsAfterMs = silence;
        markUnproven(path);
    } else {
        lose(name, total, nowMs, silence, renew);
    }
    return Verdict::Disproved;
}

void DownloadFraming::lose(const QString &name, qint64 total, qint64 nowMs, qint64 silenceMs, bool renew)
{
    if (renew)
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

void DownloadFraming::answerBegan(const QString &name, bool directory, bool byOwnRequest)
{
    // It answers its own request, the newest; taken by a download held back
    // or by none, the oldest. Either way the other requests of the file may
    // have been answered by it: they are doubtful.
    int taken = -1;
    for (int i = 0; i < owed.size(); ++i) {
        const QString &path = owed.at(i).path;
        if (directory ? !isDirectoryPath(path) : (isDirectoryPath(path) || !nameOf(name, path)))
            continue;
        if (taken < 0 || byOwnRequest)
            taken = i;
    }
    if (taken < 0)
        return;
    owed.removeAt(taken);
    for (Owed &o : owed) {
        if (directory ? isDirectoryPath(o.path) : (!isDirectoryPath(o.path) && nameOf(name, o.path)))
            o.doubtful = true;
    }
}

int DownloadFraming::knownOf(const QString &name, qint64 total) const
{
    for (int i = 0; i < known.size(); ++i) {
        if (known.at(i).name == name && known.at(i).total == total)
            return i;
    }
    return -1;
}

void DownloadFraming::learn(const QString &name, qint64 total, const QByteArray &head, const QByteArray &last)
{
    if (head.isEmpty())
        return;
    const int k = knownOf(name, total);
    if (k >= 0)
        known.removeAt(k);
    else if (known.size() >= kMaxKnown)
        known.removeFirst();
    known.append({name, total, head, last});
}

void DownloadFraming::notePause(const QString &name, qint64 gapMs)
{
    const QString key = bareName(name);
    for (Pause &p : pauses) {
        if (p.name == key) {
            p.ms = qMax(p.ms, gapMs);
            return;
        }
    }
    if (pauses.size() >= kMaxKnown)
        pauses.removeFirst();
    pauses.append({key, gapMs});
}

void DownloadFraming::proveOnce(const QString &path)
{
    const QString key = keyOf(path);
    for (int i = int(unproven.size()) - 1; i >= 0; --i) {
        Doubt &d = unproven[i];
        if ((d.key == key || (!isDirectoryPath(path) && d.key == bareName(path))) && --d.confirmationsLeft <= 0)
            unproven.removeAt(i);
    }
    if (!everything.key.isEmpty() && --everything.confirmationsLeft <= 0)
        everything = Doubt();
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
    const Doubt doubt{key, clockMs, kConfirmationsToProve};
    for (Doubt &d : unproven) {
        if (d.key == key) {
            d = doubt;
            return;
        }
    }
    // Names come from the network: past the bound every download confirms.
    if (unproven.size() >= kMaxUnproven) {
        everything = doubt;
        everything.key = QStringLiteral("*");
        return;
    }
    unproven.append(doubt);
}
