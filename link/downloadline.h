#pragma once
// The downloads asked of one connection: the running one and those waiting
// their turn behind it, in the order asked. Each belongs to the receiver
// that asked for it (as a network reply belongs to its request) and has a
// ticket, under which everything of its download is emitted; a receiver
// that has gone leaves the line. A receiver's patience is measured against
// how long its download has gone without progress of its own: since it was
// asked, or since its last chunk. Its time in line counts on once it runs,
// and so does the time its request takes to go out: a download ahead that
// ends just in time must not give the one behind it a second patience.
//
// Pure bookkeeping: no connection, the caller's monotonic clock.

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

class DownloadLine
{
public:
    struct Asked
    {
        quint64 ticket = 0; ///< 0: none
        QString path;
        QPointer<QObject> receiver;
        const QObject *receiverKey = nullptr; ///< still comparable while it is being destroyed
        bool hasReceiver = false; ///< else whoever listens
        qint64 progressMs = 0; ///< asked, or its last chunk taken
    };

    // A request of path on receiver's behalf (nullptr: whoever listens)
    // joins the line; a request of the same receiver waiting in it leaves
    // it. Its ticket, above 0.
    quint64 ask(QObject *receiver, const QString &path, qint64 nowMs);
    // The running download was asked by the same receiver as ticket.
    bool sameReceiverRuns(quint64 ticket) const;
    // The running download has ended (or never began).
    void endRunning();
    // The next in line whose receiver is still there runs now; false when
    // none is left.
    bool startNext();
    // Its receiver gives it up: it leaves the line. True when it is the
    // running one, which stays until endRunning().
    bool drop(quint64 ticket);
    // receiver is being destroyed: its waiting downloads leave the line.
    // True when the running one is its.
    bool dropReceiver(const QObject *receiver);
    // The connection ended: every download, the running one first, leaves.
    QList<Asked> takeAll();

    // A chunk (or the end mark) of the running download was taken.
    void progress(qint64 nowMs);
    // Since its last progress of its own, or since it was asked; -1 when the
    // ticket neither runs nor waits.
    qint64 silenceMs(quint64 ticket, qint64 nowMs) const;

    bool isRunning() const { return current.ticket != 0; }
    const Asked &running() const { return current; }
    bool waits(quint64 ticket) const;
    int waiting() const { return int(line.size()); }
    bool receiverGone() const { return current.hasReceiver && current.receiver.isNull(); }

private:
    Asked current;
    QList<Asked> line; ///< oldest first
    quint64 lastTicket = 0;
};
