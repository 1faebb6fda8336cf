/*
 * Turns SIGTERM and SIGINT into a Qt signal through a socket pair. The handler writes the signal
 * number as one byte to the write end. A QSocketNotifier on the read end wakes the main thread,
 * and readPending emits `requested` once per byte.
 */
#include "platform/TerminationRequests.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace varnel {
namespace {

// The write end, for the handler; -1 while no object handles the signals.
std::atomic<int> g_writeFd{-1};

void onSignal(int signalNumber)
{
    // Only async-signal-safe calls here: one byte to the main thread's notifier.
    const int saved = errno;
    const int fd = g_writeFd.load();
    if (fd >= 0) {
        // Both signal numbers are small, so one byte holds them.
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    // Restores errno, which write may change, for the code the signal interrupted.
    errno = saved;
}

void setHandler(int signalNumber, void (*handler)(int))
{
    struct sigaction action {
    };
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets interrupted system calls resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(signalNumber, &action, nullptr);
}

} // namespace

TerminationRequests::TerminationRequests(QObject *parent)
    : QObject(parent)
{
    // If the pair cannot be made, no handler is installed and m_fds stays -1, so the destructor
    // does nothing.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, m_fds) != 0)
        return;
    g_writeFd.store(m_fds[0]);
    m_notifier = new QSocketNotifier(m_fds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationRequests::readPending);
    setHandler(SIGTERM, onSignal);
    setHandler(SIGINT, onSignal);
}

TerminationRequests::~TerminationRequests()
{
    if (m_fds[0] < 0)
        return;
    // Handlers go back to default and the write end is withdrawn before the descriptors close, so
    // the handler never writes to a closed or reused descriptor.
    setHandler(SIGTERM, SIG_DFL);
    setHandler(SIGINT, SIG_DFL);
    g_writeFd.store(-1);
    ::close(m_fds[0]);
    ::close(m_fds[1]);
}

void TerminationRequests::readPending()
{
    unsigned char byte = 0;
    // The read end is non-blocking, so the loop drains every pending byte and stops when none is
    // left.
    while (::read(m_fds[1], &byte, 1) == 1)
        Q_EMIT requested(int(byte));
}

} // namespace varnel
