/*
 * Remembers, per cleaned local path, the size and nanosecond modification time a file had right
 * after it was downloaded or made from the sidecar template, so a later check can tell whether it
 * is still untouched. The constructor reads the JSON file once, record and forget change the hash
 * in memory and set m_dirty, and save encodes on the main thread and writes on a worker thread.
 * Each write carries a rising save number kept in a shared Writes block, so an older write never
 * replaces a newer one.
 */
#include "ingest/FTPDownloadRecord.h"

#include "platform/AtomicFile.h"
#include "platform/DataFolders.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/WorkerThread.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <mutex>

namespace varnel {
namespace {

void log(const QString &message)
{
    logLine(u"FTPWatcher", message);
}

// Joins seconds and nanoseconds: 1700000000 s and 123456789 ns give 1700000000123456789 ns.
constexpr qint64 kNanoseconds = 1000000000;

// A file's size and modification time in nanoseconds.
std::optional<std::pair<qint64, qint64>> sizeAndTime(const QString &path)
{
    // A file whose status cannot be read gives no pair, so it is neither recorded nor counted as
    // unchanged.
    const std::optional<FileStatus> status = fileStatus(path);
    if (!status)
        return std::nullopt;
    return std::pair{status->size, status->modifiedSeconds * kNanoseconds + status->modifiedNanoseconds};
}

} // namespace

// Outlives the record while a worker write holds a share of it; its mutex puts the destructor's
// write and the worker writes one after another.
struct FTPDownloadRecord::Writes {
    std::mutex mutex;
    quint64 written = 0; // the save whose state the file holds
    // Set when the record goes, which a save waiting for its write then learns: the record's
    // members are gone with it. Main thread only.
    bool recordGone = false;
};

FTPDownloadRecord::FTPDownloadRecord(QString path, qsizetype maxEntries, Clock clock)
    : m_path(std::move(path))
    , m_maxEntries(maxEntries)
    , m_clock(std::move(clock))
    , m_writes(std::make_shared<Writes>())
{
    load();
}

FTPDownloadRecord::~FTPDownloadRecord()
{
    // Set first, so a save coroutine that resumes after its write returns without touching the
    // members of a record that is gone.
    m_writes->recordGone = true;
    // What the file may not hold yet (a sidecar made here since the last transfer run, a save
    // still being written) is written now, so that quitting loses nothing.
    if (m_path.isEmpty() || (!m_dirty && !m_saving))
        return;
    // ++m_saves gives the highest number yet, so a worker write of an earlier save that takes the
    // lock after this one leaves the file alone.
    if (const std::optional<QString> error = write(*m_writes, ++m_saves, m_path, encode()))
        log(QStringLiteral("Error saving the record of FTP downloads: ") + *error);
}

std::optional<QString> FTPDownloadRecord::write(Writes &writes, quint64 save, const QString &path,
                                                const QByteArray &data)
{
    const std::lock_guard lock(writes.mutex);
    // An older write ends without error and writes nothing: with save 3 on disk, save 2 arriving
    // later is dropped.
    if (writes.written > save)
        return std::nullopt;
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return QStringLiteral("cannot create its folder");
    if (std::optional<QString> error = writeFileAtomically(path, data, 0600))
        return error;
    writes.written = save;
    return std::nullopt;
}

QString FTPDownloadRecord::defaultPath()
{
    return folders::manifestFolder() + QStringLiteral("/ftp_downloads.json");
}

std::optional<FTPDownloadRecord::Entry> FTPDownloadRecord::find(const QString &localPath) const
{
    const auto found = m_entries.constFind(QDir::cleanPath(localPath));
    if (found == m_entries.cend())
        return std::nullopt;
    return *found;
}

bool FTPDownloadRecord::isUnchangedDownload(const QString &localPath) const
{
    const std::optional<Entry> entry = find(localPath);
    const auto now = sizeAndTime(localPath);
    // An unrecorded path or an unreadable file counts as changed; size and nanosecond time must
    // both match exactly.
    return entry && now && now->first == entry->localSize && now->second == entry->modifiedNs;
}

void FTPDownloadRecord::remember(const QString &localPath, qint64 serverSize)
{
    record(localPath, serverSize, false);
}

void FTPDownloadRecord::rememberMadeHere(const QString &localPath)
{
    record(localPath, 0, true);
}

std::optional<QString> FTPDownloadRecord::madeHereInOtherCase(const QString &localPath) const
{
    const QString path = QDir::cleanPath(localPath);
    const auto found = m_madeHere.constFind(path.toCaseFolded());
    // With "/d/IMG_5.xmp" made here, "/d/IMG_5.XMP" folds to the same key and gets "/d/IMG_5.xmp"
    // back; the same spelling gets none.
    if (found == m_madeHere.cend() || *found == path)
        return std::nullopt;
    return *found;
}

void FTPDownloadRecord::forget(const QString &localPath)
{
    const QString path = QDir::cleanPath(localPath);
    // Only a real removal marks the record dirty; the index is updated either way.
    if (m_entries.remove(path) > 0)
        m_dirty = true;
    index(path, false);
}

void FTPDownloadRecord::index(const QString &path, bool madeHere)
{
    const QString folded = path.toCaseFolded();
    // Removing only when the stored spelling is this very path spares the entry of a made-here
    // sidecar that differs from it only in letter case.
    if (madeHere)
        m_madeHere.insert(folded, path);
    else if (m_madeHere.value(folded) == path)
        m_madeHere.remove(folded);
}

void FTPDownloadRecord::record(const QString &localPath, qint64 serverSize, bool madeHere)
{
    const auto now = sizeAndTime(localPath);
    if (!now)
        return;
    const QString path = QDir::cleanPath(localPath);
    m_entries.insert(path, Entry{serverSize, now->first, now->second, m_clock().toMSecsSinceEpoch(), madeHere});
    index(path, madeHere);
    m_dirty = true;
    // Each call adds at most one entry, so dropping the single oldest restores the bound: with a
    // bound of 2 and entries recorded at 10 and 20 ms, one recorded at 30 ms pushes out the one at
    // 10 ms.
    if (m_entries.size() <= m_maxEntries)
        return;
    // The oldest download goes first.
    const auto oldest = std::min_element(m_entries.cbegin(), m_entries.cend(),
                                         [](const Entry &a, const Entry &b) { return a.recordedMs < b.recordedMs; });
    index(oldest.key(), false);
    m_entries.erase(oldest);
}

QCoro::Task<> FTPDownloadRecord::save()
{
    if (m_path.isEmpty() || !m_dirty)
        co_return;
    // A save asked for while another runs returns at once; the running save's next round writes
    // its change.
    if (m_saving) {
        // The save under way writes again once it is done, this change included.
        m_saveAgain = true;
        co_return;
    }
    m_saving = true;
    // The record may go while its state is being written (at quit, say): after each write only
    // what this save holds a share of tells whether `this` is still there. The record's destructor
    // has then written what it held.
    const std::shared_ptr<Writes> writes = m_writes;
    do {
        m_saveAgain = false;
        // Cleared before encoding, so a change made while the write runs sets m_dirty again for a
        // later save.
        m_dirty = false;
        QCoro::Task<std::optional<QString>> writing = onWorkerThread(
            [writes, save = ++m_saves, path = m_path, data = encode()] { return write(*writes, save, path, data); });
        if (const std::optional<QString> error = co_await std::move(writing))
            log(QStringLiteral("Error saving the record of FTP downloads: ") + *error);
        if (writes->recordGone)
            co_return;
    } while (m_saveAgain);
    m_saving = false;
}

void FTPDownloadRecord::load()
{
    if (m_path.isEmpty())
        return;
    QFile file(m_path);
    if (!file.exists())
        return;
    QJsonParseError error{};
    const QJsonDocument document
        = QJsonDocument::fromJson(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray(), &error);
    const QJsonArray downloads = document.object().value(QStringLiteral("downloads")).toArray();
    if (!document.isObject()) {
        log(QStringLiteral("The record of FTP downloads cannot be read; starting a new one"));
        return;
    }
    for (const QJsonValue &value : downloads) {
        const QJsonObject object = value.toObject();
        const QString path = object.value(QStringLiteral("path")).toString();
        if (path.isEmpty())
            continue;
        // Paths are stored as read, missing fields become 0 or false, and a repeated path keeps
        // its last entry. Loading neither sets m_dirty nor trims to the bound, which waits for the
        // next record.
        m_entries.insert(path, Entry{object.value(QStringLiteral("serverSize")).toInteger(),
                                     object.value(QStringLiteral("localSize")).toInteger(),
                                     object.value(QStringLiteral("modifiedSeconds")).toInteger() * kNanoseconds
                                         + object.value(QStringLiteral("modifiedNanoseconds")).toInteger(),
                                     object.value(QStringLiteral("recordedMs")).toInteger(),
                                     object.value(QStringLiteral("madeHere")).toBool()});
        index(path, object.value(QStringLiteral("madeHere")).toBool());
    }
}

QByteArray FTPDownloadRecord::encode() const
{
    QJsonArray downloads;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        // modifiedNs 1700000000123456789 is stored as modifiedSeconds 1700000000 and
        // modifiedNanoseconds 123456789; entries follow hash order.
        QJsonObject entry{
            {QStringLiteral("path"), it.key()},
            {QStringLiteral("serverSize"), it->serverSize},
            {QStringLiteral("localSize"), it->localSize},
            // JSON numbers are doubles: nanoseconds since 1970 would lose their last digits.
            {QStringLiteral("modifiedSeconds"), it->modifiedNs / kNanoseconds},
            {QStringLiteral("modifiedNanoseconds"), it->modifiedNs % kNanoseconds},
            {QStringLiteral("recordedMs"), it->recordedMs},
        };
        // Written only when true; load reads a missing key as false.
        if (it->madeHere)
            entry.insert(QStringLiteral("madeHere"), true);
        downloads.append(entry);
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("version"), 1}, {QStringLiteral("downloads"), downloads}})
        .toJson(QJsonDocument::Compact);
}

} // namespace varnel
