#pragma once
// A named pipe where a test offers a file, and a watch on it from a thread of
// its own: it notes when anything opens the pipe for reading. Opened the
// usual (blocking) way, that open would wait for a writer for ever; the
// watch comes as that writer at once, so such a fault fails the test rather
// than hanging it.

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QString>

#include <atomic>
#include <chrono>
#include <memory>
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

// A path named `name` in `dir` of one kind: "file" (a regular file holding
// `content`), "pipe" (watched through `pipe`), "folder", "device" or
// "missing"; "link" and "link to pipe" reach a file or a pipe through a
// symbolic link. Empty where it could not be made.
inline QString pathOfKind(const QString &dir, const QString &name, const QString &kind, const QByteArray &content,
                          std::unique_ptr<FifoWatch> &pipe)
{
    QString path = QDir(dir).filePath(name);
    if (kind == QLatin1String("file") || kind == QLatin1String("link")) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return {};
    } else if (kind.endsWith(QLatin1String("pipe"))) {
        pipe = std::make_unique<FifoWatch>(path);
        if (!pipe->isMade())
            return {};
    } else if (kind == QLatin1String("folder")) {
        if (!QDir().mkdir(path))
            return {};
    } else if (kind == QLatin1String("device")) {
        path = QStringLiteral("/dev/null");
    }
    if (kind.startsWith(QLatin1String("link"))) {
        const QString link = QDir(dir).filePath(QStringLiteral("link-") + name);
        if (!QFile::link(path, link))
            return {};
        path = link;
    }
    return path;
}
