#include "link/terminationsignals.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

namespace terminationsignals {

namespace {

int signalPipe[2] = {-1, -1};
bool arrived = false;
// Set in the handler, read on the event loop's thread, whichever thread the
// signal interrupted: a lock-free atomic is safe in both.
std::atomic<bool> marked{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the handler may only set a lock-free flag");

void onTerminationSignal(int)
{
    marked.store(true);
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

void markTermination()
{
    if (signalPipe[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0)
        return;
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

void quitOnTermination(QCoreApplication *app)
{
    markTermination();
    if (signalPipe[0] < 0)
        return;
    // A byte written before the notifier was made waits in the pair.
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [notifier] {
        char bytes[16];
        while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        notifier->setEnabled(false);
        arrived = true;
        QCoreApplication::quit();
    });
}

bool signalled()
{
    return arrived;
}

bool endAsked()
{
    return marked.load();
}

} // namespace terminationsignals
