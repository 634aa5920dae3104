/*
 * Keeps one running record, current, and a list behind it. ask() appends to the list, startNext()
 * moves the first entry still wanted into current, and endRunning() empties current so that
 * startNext() can move another. drop() and dropReceiver() remove waiting entries but only report a
 * match with current, leaving its end to the caller.
 */
#include "link/downloadline.h"

quint64 DownloadLine::ask(QObject *receiver, const QString &path, qint64 nowMs)
{
    Asked asked;
    // Counting up before use makes the first ticket 1, so 0 stays free to mean none.
    asked.ticket = ++lastTicket;
    asked.path = path;
    asked.receiver = receiver;
    asked.receiverKey = receiver;
    asked.hasReceiver = receiver != nullptr;
    asked.progressMs = nowMs;
    // Runs backwards so that removeAt() does not shift entries still to be checked. Requests
    // without a receiver match one another, so at most one of them waits.
    for (int i = line.size() - 1; i >= 0; --i) {
        const Asked &d = line.at(i);
        if (d.hasReceiver == asked.hasReceiver && d.receiverKey == receiver)
            line.removeAt(i);
    }
    line.append(asked);
    return asked.ticket;
}

bool DownloadLine::sameReceiverRuns(quint64 ticket) const
{
    if (!current.ticket)
        return false;
    // Only waiting tickets are looked up, so the running download's own ticket gives false.
    for (const Asked &d : line) {
        if (d.ticket == ticket)
            return d.hasReceiver == current.hasReceiver && d.receiverKey == current.receiverKey;
    }
    return false;
}

void DownloadLine::endRunning()
{
    current = Asked();
}

bool DownloadLine::startNext()
{
    while (!current.ticket && !line.isEmpty()) {
        const Asked next = line.takeFirst();
        // Its receiver has gone meanwhile: nobody waits for it.
        if (next.hasReceiver && !next.receiver)
            continue;
        // progressMs comes along unchanged: asked at 1000 and started at 5000, a download without
        // a chunk has been silent for 5000 ms at 6000.
        current = next;
    }
    return current.ticket != 0;
}

void DownloadLine::progress(qint64 nowMs)
{
    if (current.ticket)
        current.progressMs = nowMs;
}

bool DownloadLine::drop(quint64 ticket)
{
    if (!ticket)
        return false;
    for (int i = line.size() - 1; i >= 0; --i) {
        if (line.at(i).ticket == ticket)
            line.removeAt(i);
    }
    return current.ticket == ticket;
}

bool DownloadLine::dropReceiver(const QObject *receiver)
{
    if (!receiver)
        return false;
    for (int i = line.size() - 1; i >= 0; --i) {
        if (line.at(i).hasReceiver && line.at(i).receiverKey == receiver)
            line.removeAt(i);
    }
    return current.ticket && current.hasReceiver && current.receiverKey == receiver;
}

QList<DownloadLine::Asked> DownloadLine::takeAll()
{
    QList<Asked> all = line;
    if (current.ticket)
        all.prepend(current);
    current = Asked();
    line.clear();
    return all;
}

bool DownloadLine::waits(quint64 ticket) const
{
    for (const Asked &d : line) {
        if (d.ticket == ticket)
            return true;
    }
    return false;
}

qint64 DownloadLine::silenceMs(quint64 ticket, qint64 nowMs) const
{
    if (!ticket)
        return -1;
    if (current.ticket == ticket)
        return qMax<qint64>(0, nowMs - current.progressMs);
    for (const Asked &d : line) {
        if (d.ticket == ticket)
            return qMax<qint64>(0, nowMs - d.progressMs);
    }
    return -1;
}
