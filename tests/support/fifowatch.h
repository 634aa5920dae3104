#pragma once
// A named pipe where a test offers a file, and a watch on it from a thread of
// its own: it notes when anything opens the pipe for reading. Opened the
// usual (blocking) way, that open would wait for a writer for ever; the
// watch comes as that writer at once, so such a fault fails the test rather
// than hanging it.

#include <QtCore/QFile>
#include <QtCore/QString>

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class FifoWatch
{
public:
    explicit FifoWatch(const QString &path)
        : name(QFile::encodeName(path))
        , made(::mkfifo(name.constData(), 0600) == 0)
    {
        if (made)
            watcher = std::thread([this] { watch(); });
    }
    ~FifoWatch()
    {
        stop = true;
        if (watcher.joinable())
            watcher.join();
    }
    FifoWatch(const FifoWatch &) = delete;
    FifoWatch &operator=(const FifoWatch &) = delete;

    bool isMade() const { return made; }
    // True once anything had the pipe open for reading.
    bool openedForReading() const { return opened; }

private:
    void watch()
    {
        while (!stop) {
            // A non-blocking open for writing succeeds only while a reader
            // has the pipe open or waits in its open.
            const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                opened = true;
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    const QByteArray name;
    const bool made;
    std::atomic<bool> stop {false};
    std::atomic<bool> opened {false};
    std::thread watcher;
};
