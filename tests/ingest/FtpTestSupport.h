#pragma once

#include "ingest/FTPClient.h"
#include "platform/Error.h"
#include "support/FtpTestServer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <qcoro/qcorotask.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <sys/stat.h>

namespace varnel::test {

// Server options with the changes `change` makes.
template <typename Change>
FtpTestServer::Options optionsWith(Change change)
{
    FtpTestServer::Options options;
    change(options);
    return options;
}

// The error a task ends with, or none when it succeeds.
template <typename T>
QCoro::Task<std::optional<Error>> failureOf(QCoro::Task<T> task)
{
    try {
        co_await std::move(task);
    } catch (const Error &error) {
        co_return error;
    }
    co_return std::nullopt;
}

// A client's clock that moves only when the client pauses on it, by the pause's length and at
// once, or when the test moves it: a wait makes as many readings as its time limit and check
// interval give, however fast or slow the server answers, and spends no time in its pauses; a
// transfer's time limit and stall time pass only when the test says. Transfers read it on their
// own threads.
class SteppingClock
{
public:
    Clock clock()
    {
        return [this] { return QDateTime::fromMSecsSinceEpoch(m_msecs.load(), Qt::UTC); };
    }
    Pause pause()
    {
        return [this](std::chrono::nanoseconds duration) { return step(this, duration); };
    }
    void advance(std::chrono::milliseconds by) { m_msecs += by.count(); }
    // Runs at every pause once the clock has moved: an upload that grows between two readings.
    void onEveryPause(std::function<void()> action) { m_onPause = std::move(action); }

private:
    static QCoro::Task<> step(SteppingClock *self, std::chrono::nanoseconds duration)
    {
        self->m_msecs += std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
        if (self->m_onPause)
            self->m_onPause();
        co_return;
    }

    std::atomic<qint64> m_msecs{QDateTime(QDate(2026, 3, 14), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch()};
    std::function<void()> m_onPause;
};

// A client of the test server for the remote folder `path`, on `clock` when given.
inline std::unique_ptr<FTPClient> clientOf(const FtpTestServer &server, const QString &path,
                                           StatusStore *status = nullptr, std::optional<QString> password = {},
                                           SteppingClock *clock = nullptr)
{
    const QString secret = password.value_or(server.options().password);
    return std::make_unique<FTPClient>(
        QStringLiteral("127.0.0.1"), server.options().user, [secret] { return secret; }, path, server.port(), status,
        FTPClient::Limits{}, clock ? clock->clock() : steadyClock(), clock ? clock->pause() : systemPause());
}

// A client of the lying server's folder.
inline std::unique_ptr<FTPClient> clientOf(const LyingFtpServer &server, StatusStore *status = nullptr,
                                           FTPClient::Limits limits = {}, SteppingClock *clock = nullptr)
{
    const QString secret = server.password();
    return std::make_unique<FTPClient>(
        QStringLiteral("127.0.0.1"), server.user(), [secret] { return secret; }, QStringLiteral("/"), server.port(),
        status, limits, clock ? clock->clock() : steadyClock(), clock ? clock->pause() : systemPause());
}

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Bytes that differ from position to position, so a shifted or repeated block shows.
inline QByteArray patternBytes(qsizetype size, quint32 seed = 1)
{
    QByteArray data(size, Qt::Uninitialized);
    quint32 state = seed;
    for (qsizetype i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        data[i] = char(state >> 24);
    }
    return data;
}

// Sets the modification time of the file at `path`, the time a server gives for it to the second.
inline bool setModified(const QString &path, time_t seconds)
{
    const timespec time{seconds, 0};
    const timespec times[2] = {time, time};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

inline QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace varnel::test
