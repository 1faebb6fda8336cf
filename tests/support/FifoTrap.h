#pragma once

#include <QFile>
#include <QString>

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnel::test {

// A named pipe at `path` that counts the readers who open it. Opening a pipe for reading waits
// for a writer: a helper thread keeps trying to open it for writing without waiting, which
// succeeds only while a reader has it open or waits for it, and closes it again at once. A reader
// stuck in open() is so set free (it reads an end of file) and a test of code that opens the
// pipe fails on the count instead of hanging.
class FifoTrap
{
public:
    explicit FifoTrap(const QString &path)
        : m_path(QFile::encodeName(path))
    {
        m_made = ::mkfifo(m_path.constData(), 0644) == 0;
        if (m_made)
            m_thread = std::thread([this] { watch(); });
    }
    ~FifoTrap()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    FifoTrap(const FifoTrap &) = delete;
    FifoTrap &operator=(const FifoTrap &) = delete;

    bool made() const { return m_made; }
    // How many times a reader had the pipe open.
    int readersSeen() const { return m_readers; }

private:
    void watch()
    {
        while (!m_stop) {
            const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                ++m_readers;
                ::close(fd);
                // The reader sees the end of the file and closes; give it time to do so
                // before the next attempt counts it again.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    QByteArray m_path;
    bool m_made = false;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_readers{0};
    std::thread m_thread;
};

} // namespace varnel::test
