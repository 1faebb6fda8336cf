#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>

namespace varnel {

// Writes one event as "[component] message" on standard output, flushed at once.
// Safe from any thread. Any text registered with registerLogSecret() is replaced by "***"
// before the line leaves the process: callers still never pass a secret, this only keeps a
// slip from reaching a terminal or a log file.
void logLine(QStringView component, const QString &message);

// Writes the text as it stands (it may span several lines), masked and flushed like logLine().
void printLine(const QString &text);

// The text with every registered secret replaced by "***", for lines that go to other places
// than standard output (log files of the application's own).
QString maskSecrets(QString text);

// Registers a secret (API key, password, token) that must never appear in a log line.
// Texts shorter than 8 characters are ignored: masking them would garble ordinary words.
void registerLogSecret(const QString &secret);

// While it lives, the lines this thread writes with logLine() and printLine() are held instead
// of written; take() hands them over, to be written later with printLines(). For work done on
// several threads side by side whose lines must still come out in a set order (each file's in
// its turn). Lines not taken are written when it goes. One at a time per thread.
class HeldLogLines
{
public:
    HeldLogLines();
    ~HeldLogLines();
    HeldLogLines(const HeldLogLines &) = delete;
    HeldLogLines &operator=(const HeldLogLines &) = delete;

    QStringList take();

private:
    QStringList m_lines;
};

// Writes each line as printLine() does, in order.
void printLines(const QStringList &lines);

// Writes at most `limit` lines of one kind (the entries of a long listing, say) through `write`,
// and, when it goes, one line with the count of those left out: "… and 199900 more <kind>".
class BoundedLogLines
{
public:
    using Writer = std::function<void(const QString &message)>;
    BoundedLogLines(Writer write, QString kind, qsizetype limit = 100);
    ~BoundedLogLines();
    BoundedLogLines(const BoundedLogLines &) = delete;
    BoundedLogLines &operator=(const BoundedLogLines &) = delete;

    // Whether the next line would still be written: a caller may skip building it otherwise.
    bool hasRoom() const { return m_written < m_limit; }
    // Writes `message` while there is room; counts it otherwise.
    void add(const QString &message);
    // Counts a line left out without building it.
    void skip() { ++m_leftOut; }
    // Writes the count of the lines left out so far, if any, now rather than when it goes.
    void finish();

private:
    Writer m_write;
    QString m_kind;
    qsizetype m_limit;
    qsizetype m_written = 0;
    qsizetype m_leftOut = 0;
};

// Whether to write the lines a poll or scan would repeat, each time, about every file that has
// not changed since the last one looked at it (a server listing's entries, "Already has caption",
// "already exists locally"). They are off by default, so that a poll of a large folder in which
// nothing is new writes a few lines rather than one per file, hour after hour, into the user's
// journal. They belong to the logging category "varnel.unchanged":
// QT_LOGGING_RULES="varnel.unchanged.debug=true" turns them on.
bool unchangedFileLinesWanted();

// Every line written is also handed, without its newline, to each sink (tests read them).
using LogSink = std::function<void(const QString &line)>;
int addLogSink(LogSink sink);
void removeLogSink(int id);

} // namespace varnel
