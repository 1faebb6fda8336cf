#pragma once

#include "ingest/FTPClient.h"
#include "platform/Error.h"
#include "support/FtpTestServer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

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

// A clock for a client's stability waits that stands still until the test lets it jump: a wait
// then ends by its readings alone, however slowly the server answers, and one that must run out
// does so after exactly the readings the test asks for.
class JumpingClock
{
public:
    Clock clock()
    {
        return [this] { return m_now; };
    }
    // Jumps a day ahead once `client` has started `count` more listings (each reading of a wait
    // is one): a wait under way runs out at its next look at the time; later waits measure from
    // the new time.
    void jumpAfterListings(const FTPClient &client, int count)
    {
        const int target = client.counts().listings + count;
        QObject::disconnect(&m_watch, nullptr, nullptr, nullptr);
        QObject::connect(&m_watch, &QTimer::timeout, [this, &client, target] {
            if (client.counts().listings < target)
                return;
            m_now = m_now.addDays(1);
            m_watch.stop();
        });
        m_watch.start(5);
    }

private:
    QDateTime m_now = QDateTime(QDate(2026, 3, 14), QTime(12, 0), Qt::UTC);
    QTimer m_watch;
};

// A client of the test server for the remote folder `path`.
inline std::unique_ptr<FTPClient> clientOf(const FtpTestServer &server, const QString &path,
                                           StatusStore *status = nullptr, std::optional<QString> password = {},
                                           Clock clock = systemClock())
{
    const QString secret = password.value_or(server.options().password);
    return std::make_unique<FTPClient>(
        QStringLiteral("127.0.0.1"), server.options().user, [secret] { return secret; }, path, server.port(), status,
        FTPClient::Limits{}, std::move(clock));
}

// A client of the lying server's folder.
inline std::unique_ptr<FTPClient> clientOf(const LyingFtpServer &server, StatusStore *status = nullptr,
                                           FTPClient::Limits limits = {}, Clock clock = systemClock())
{
    const QString secret = server.password();
    return std::make_unique<FTPClient>(
        QStringLiteral("127.0.0.1"), server.user(), [secret] { return secret; }, QStringLiteral("/"), server.port(),
        status, limits, std::move(clock));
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

inline QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace varnel::test
