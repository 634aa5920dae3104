#pragma once
// Records, while alive, the messages logged that match a pattern, and hands
// every message on to the handler before it (the test log). For faults the
// toolkit only reports as a warning, e.g. painting on a pixmap of no size:
// "QPainter::begin: Paint device returned engine == 0".

#include <QtCore/QMutex>
#include <QtCore/QMutexLocker>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>
#include <QtCore/QtGlobal>

#include <utility>

class MessageWatch
{
public:
    explicit MessageWatch(const QString &pattern)
        : match(pattern)
    {
        QMutexLocker lock(&mutex());
        watch() = this;
        previous = qInstallMessageHandler(&MessageWatch::handle);
    }
    ~MessageWatch()
    {
        QMutexLocker lock(&mutex());
        qInstallMessageHandler(previous);
        watch() = nullptr;
    }
    MessageWatch(const MessageWatch &) = delete;
    MessageWatch &operator=(const MessageWatch &) = delete;

    QStringList seen() const
    {
        QMutexLocker lock(&mutex());
        return matched;
    }
    // The matches so far; the watch goes on from none.
    QStringList take()
    {
        QMutexLocker lock(&mutex());
        return std::exchange(matched, QStringList());
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        QtMessageHandler next = nullptr;
        {
            QMutexLocker lock(&mutex());
            if (MessageWatch *w = watch()) {
                if (w->match.match(text).hasMatch())
                    w->matched << text;
                next = w->previous;
            }
        }
        if (next)
            next(type, context, text);
    }
    static QMutex &mutex()
    {
        static QMutex m;
        return m;
    }
    static MessageWatch *&watch()
    {
        static MessageWatch *w = nullptr;
        return w;
    }

    QRegularExpression match;
    QtMessageHandler previous = nullptr;
    QStringList matched;
};
