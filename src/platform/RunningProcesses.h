#pragma once

#include <QList>
#include <QSet>
#include <QString>

namespace varnel {

// A process of the system as /proc shows it.
struct RunningProcess {
    qint64 pid = 0;
    // The program's name: the kernel's (at most 15 characters), or the file name of its first
    // argument when the kernel's name is that name cut short.
    QString name;
    // Its arguments joined by blanks; empty for kernel threads and processes that have exited.
    QString commandLine;
    // The file name of its first argument, the program it was started as: what follows the last
    // slash or backslash (a program run under Wine is started as a Windows path).
    QString executableName;
};

// Reads one process; a process that has gone by then has an empty name and command line.
RunningProcess readRunningProcess(const QString &procRoot, qint64 pid);

// Tells which processes started since it last looked. The first look (or a reset) takes the
// processes running then as known, so only later ones are new. A process is known by its ID:
// an ID used again within one interval between looks is not seen as new.
class ProcessStarts
{
public:
    explicit ProcessStarts(QString procRoot = QStringLiteral("/proc"));

    // Takes the processes running now as known.
    void reset();
    // The processes that appeared since the last look, read now.
    QList<RunningProcess> poll();

private:
    QSet<qint64> currentIds() const;

    QString m_procRoot;
    QSet<qint64> m_known;
    bool m_primed = false;
};

} // namespace varnel
