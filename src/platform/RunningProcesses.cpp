/*
 * Lists processes by reading /proc. readRunningProcess builds a RunningProcess from one PID
 * folder's comm and cmdline files. ProcessStarts compares the numeric folder names from one poll
 * to the next. A first poll without a reset() primes the known set and reports nothing. Each later
 * poll reads only the IDs missing from the previous set, then keeps the new set as known.
 */
#include "RunningProcesses.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace varnel {
namespace {

// The kernel keeps 15 characters of a program's name.
constexpr qsizetype kKernelNameLength = 15;

QByteArray readSmallFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // /proc files report no size; a command line longer than this is cut.
    return file.read(64 * 1024);
}

} // namespace

RunningProcess readRunningProcess(const QString &procRoot, qint64 pid)
{
    // A process that has exited leaves both reads empty, and every field but pid stays empty.
    const QString folder = procRoot + QLatin1Char('/') + QString::number(pid) + QLatin1Char('/');
    RunningProcess process;
    process.pid = pid;
    QByteArray name = readSmallFile(folder + QStringLiteral("comm"));
    if (name.endsWith('\n'))
        name.chop(1);
    process.name = QString::fromUtf8(name);
    QByteArray arguments = readSmallFile(folder + QStringLiteral("cmdline"));
    // cmdline ends its last argument with a NUL; dropping it keeps a trailing blank out of the
    // joined line.
    if (arguments.endsWith('\0'))
        arguments.chop(1);
    // The first argument is cut out before the NULs become blanks, because a blank inside it
    // cannot be told apart afterwards.
    const qsizetype end = arguments.indexOf('\0');
    const QByteArray first = end < 0 ? arguments : arguments.left(end);
    arguments.replace('\0', ' ');
    process.commandLine = QString::fromUtf8(arguments);
    const QString program = QString::fromUtf8(first);
    // When there is no slash, both searches give -1, so mid(0) keeps the whole program.
    process.executableName = program.mid(std::max(program.lastIndexOf(u'/'), program.lastIndexOf(u'\\')) + 1);
    // A 15-character name may be cut short, as "captionworker-d" for
    // "/usr/bin/captionworker-daemon"; the longer file name replaces it only when it starts with
    // the kernel's name.
    if (process.name.size() == kKernelNameLength) {
        const QString full = QFileInfo(program).fileName();
        if (full.size() > process.name.size() && full.startsWith(process.name))
            process.name = full;
    }
    return process;
}

ProcessStarts::ProcessStarts(QString procRoot)
    : m_procRoot(std::move(procRoot))
{
}

QSet<qint64> ProcessStarts::currentIds() const
{
    QSet<qint64> ids;
    // Entries that are not numbers, such as "self", are skipped.
    const QStringList entries = QDir(m_procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (number)
            ids.insert(pid);
    }
    return ids;
}

void ProcessStarts::reset()
{
    m_known = currentIds();
    m_primed = true;
}

QList<RunningProcess> ProcessStarts::poll()
{
    if (!m_primed) {
        reset();
        return {};
    }
    const QSet<qint64> ids = currentIds();
    QList<RunningProcess> started;
    for (qint64 pid : ids) {
        if (!m_known.contains(pid))
            started.append(readRunningProcess(m_procRoot, pid));
    }
    // Replacing the set drops exited IDs, so an ID that reappears after a later poll counts as
    // new.
    m_known = ids;
    return started;
}

} // namespace varnel
