/*
 * Routes every log line through one mutex-guarded state: registered secrets are masked, then the
 * line goes to standard output and to each sink. A HeldLogLines diverts the current thread's lines
 * into a list instead, to be written later in a chosen order. BoundedLogLines caps how many lines
 * of one kind reach its writer.
 */
#include "Log.h"

#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>

#include <cstdio>
#include <map>
#include <set>
#include <utility>

namespace varnel {
namespace {

// Its debug level is off unless QT_LOGGING_RULES (or a rules file) turns it on.
Q_LOGGING_CATEGORY(unchangedFiles, "varnel.unchanged", QtInfoMsg)

struct LogState {
    QMutex mutex;
    std::set<QString> secrets;
    // Ids only grow, so iterating the map calls sinks in the order they were added, and a removed
    // id is never reused.
    std::map<int, LogSink> sinks;
    int nextSinkId = 1;
};

LogState &state()
{
    static LogState s;
    return s;
}

constexpr qsizetype kMinimumSecretLength = 8;

// The lines this thread holds back, when a HeldLogLines lives on it.
thread_local QStringList *t_held = nullptr;

} // namespace

HeldLogLines::HeldLogLines()
{
    Q_ASSERT(!t_held);
    t_held = &m_lines;
}

// Cleared first, so the lines printed here are written rather than held again.
HeldLogLines::~HeldLogLines()
{
    t_held = nullptr;
    printLines(m_lines);
}

QStringList HeldLogLines::take()
{
    // Lines taken here are no longer written by the destructor.
    return std::exchange(m_lines, {});
}

void printLines(const QStringList &lines)
{
    for (const QString &line : lines)
        printLine(line);
}

void logLine(QStringView component, const QString &message)
{
    printLine(QLatin1Char('[') + component.toString() + QLatin1String("] ") + message);
}

QString maskSecrets(QString text)
{
    auto &s = state();
    QMutexLocker lock(&s.mutex);
    for (const auto &secret : s.secrets)
        text.replace(secret, QStringLiteral("***"));
    return text;
}

void printLine(const QString &text)
{
    // Held lines are masked only when they are finally printed.
    if (t_held) {
        t_held->append(text);
        return;
    }
    auto &s = state();
    QMutexLocker lock(&s.mutex);
    QString line = text;
    for (const auto &secret : s.secrets)
        line.replace(secret, QStringLiteral("***"));
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
    // Sinks run with the mutex held. QMutex is not recursive, so a sink must not log, mask, or add
    // or remove sinks.
    for (const auto &[id, sink] : s.sinks)
        sink(line);
}

BoundedLogLines::BoundedLogLines(Writer write, QString kind, qsizetype limit)
    : m_write(std::move(write))
    , m_kind(std::move(kind))
    , m_limit(limit)
{
}

BoundedLogLines::~BoundedLogLines()
{
    finish();
}

void BoundedLogLines::finish()
{
    // With a limit of 100 and 250 lines added, 100 are written and this writes "… and 150 more
    // <kind>". The reset keeps the destructor from writing it again.
    if (m_leftOut > 0)
        m_write(QStringLiteral("… and %1 more %2").arg(m_leftOut).arg(m_kind));
    m_leftOut = 0;
}

void BoundedLogLines::add(const QString &message)
{
    if (!hasRoom()) {
        ++m_leftOut;
        return;
    }
    ++m_written;
    m_write(message);
}

void registerLogSecret(const QString &secret)
{
    if (secret.size() < kMinimumSecretLength)
        return;
    auto &s = state();
    QMutexLocker lock(&s.mutex);
    s.secrets.insert(secret);
}

bool unchangedFileLinesWanted()
{
    return unchangedFiles().isDebugEnabled();
}

int addLogSink(LogSink sink)
{
    auto &s = state();
    QMutexLocker lock(&s.mutex);
    const int id = s.nextSinkId++;
    s.sinks.emplace(id, std::move(sink));
    return id;
}

void removeLogSink(int id)
{
    auto &s = state();
    QMutexLocker lock(&s.mutex);
    s.sinks.erase(id);
}

} // namespace varnel
