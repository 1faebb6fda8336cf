#include "stores/ProcessedFilesManifest.h"

#include "platform/AtomicFile.h"
#include "platform/DataFolders.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorosignal.h>

#include <charconv>
#include <cmath>

namespace varnel {

namespace {

const QString kComponent = QStringLiteral("ProcessedFilesManifest");
// 2001-01-01 00:00:00 UTC in seconds since 1970: the epoch of the stored dates.
constexpr qint64 kReferenceEpoch = 978307200;

QString lastPathComponent(const QString &path)
{
    return QFileInfo(path).fileName();
}

QString dateText(double referenceSeconds)
{
    const auto msecs = qint64(std::floor((referenceSeconds + double(kReferenceEpoch)) * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000"));
}

// The manifest file for its entries, comma-separated: written in parts, never joined in one
// more copy of a large manifest.
std::optional<QString> writeManifest(const QString &path, const QByteArray &entries)
{
    return writeFileAtomically(path, QList<QByteArrayView>{QByteArrayView("["), QByteArrayView(entries),
                                                           QByteArrayView("]")});
}

double referenceSeconds(const QDateTime &moment)
{
    return double(moment.toMSecsSinceEpoch()) / 1000.0 - double(kReferenceEpoch);
}

void appendJsonString(QByteArray &out, const QString &text)
{
    out.append('"');
    for (const char c : text.toUtf8()) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.append('\\').append(c);
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out.append(escaped);
        } else {
            out.append(c);
        }
    }
    out.append('"');
}

// The shortest text that reads back as exactly the same double.
void appendDouble(QByteArray &out, double value)
{
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr - buffer);
}

std::optional<ProcessedFileEntry> decodeEntry(const QJsonValue &value)
{
    const QJsonObject object = value.toObject();
    const QJsonValue name = object.value(QStringLiteral("filename"));
    const QJsonValue size = object.value(QStringLiteral("fileSize"));
    const QJsonValue date = object.value(QStringLiteral("modificationDate"));
    if (!value.isObject() || !name.isString() || !size.isDouble() || !date.isDouble())
        return std::nullopt;
    // A size must be a whole number, as it was written.
    if (double(size.toInteger()) != size.toDouble())
        return std::nullopt;
    return ProcessedFileEntry{name.toString(), size.toInteger(), date.toDouble()};
}

} // namespace

std::optional<ProcessedFileEntry> ProcessedFileEntry::fromFile(const QString &path)
{
    const std::optional<FileStatus> status = fileStatus(path);
    if (!status)
        return std::nullopt;
    const double seconds
        = double(status->modifiedSeconds - kReferenceEpoch) + double(status->modifiedNanoseconds) / 1e9;
    return ProcessedFileEntry{lastPathComponent(path), status->size, seconds};
}

ProcessedFilesManifest::ProcessedFilesManifest(const QString &manifestPath, Clock clock, QObject *parent)
    : QObject(parent)
    , m_manifestPath(manifestPath)
    , m_clock(std::move(clock))
{
    // One writer thread, one save at a time: the last one written holds every earlier change.
    m_writer.setMaxThreadCount(1);
    m_saveTimer.setSingleShot(true);
    m_saveTimer.callOnTimeout(this, [this] {
        if (!m_writing)
            startSave();
    });
    QDir().mkpath(QFileInfo(m_manifestPath).absolutePath());
    load();
    m_startedVersion = m_writtenVersion = m_version;
}

ProcessedFilesManifest::~ProcessedFilesManifest()
{
    SharedInstance<ProcessedFilesManifest>::release(this);
    m_saveTimer.stop();
    m_writer.waitForDone();
    // What the file may not hold yet is written now, so that a clean quit loses nothing.
    if (m_version != m_writtenVersion) {
        if (const std::optional<QString> error = writeManifest(m_manifestPath, m_encodedEntries))
            logLine(kComponent, QStringLiteral("Error saving manifest: ") + *error);
    }
}

QString ProcessedFilesManifest::defaultPath()
{
    return folders::manifestFolder() + QStringLiteral("/processed_files.json");
}

ProcessedFilesManifest::Key ProcessedFilesManifest::keyOf(const ProcessedFileEntry &entry)
{
    return Key{entry.normalizedName(), entry.fileSize, entry.modificationDate};
}

bool ProcessedFilesManifest::insert(const ProcessedFileEntry &entry)
{
    const Key key = keyOf(entry);
    if (m_entries.contains(key))
        return false;
    m_names.insert(key.name);
    m_entries.insert(key, entry);
    ++m_version;
    // Entries are only ever added, so the file's text grows by appending: a save then costs
    // one copy instead of encoding 100,000 entries again on the main thread.
    if (!m_encodedEntries.isEmpty())
        m_encodedEntries.append(',');
    appendEncoded(m_encodedEntries, entry);
    return true;
}

void ProcessedFilesManifest::load()
{
    QFile file(m_manifestPath);
    if (!file.exists()) {
        logLine(kComponent, QStringLiteral("Starting with empty manifest"));
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        moveAside(file.errorString());
        return;
    }
    QJsonParseError error{};
    const QByteArray content = file.readAll();
    const QJsonDocument document = QJsonDocument::fromJson(content, &error);
    file.close();
    if (!document.isArray()) {
        moveAside(error.error != QJsonParseError::NoError ? error.errorString()
                                                          : QStringLiteral("not a list of files"));
        return;
    }
    QList<ProcessedFileEntry> entries;
    const QJsonArray array = document.array();
    entries.reserve(array.size());
    for (const QJsonValue &value : array) {
        std::optional<ProcessedFileEntry> entry = decodeEntry(value);
        if (!entry) {
            moveAside(QStringLiteral("an entry lacks its name, size or date"));
            return;
        }
        entries.append(*entry);
    }
    m_entries.reserve(entries.size());
    m_encodedEntries.reserve(content.size());
    for (const ProcessedFileEntry &entry : std::as_const(entries))
        insert(entry);
    logLine(kComponent, QStringLiteral("Loaded %1 previously processed files").arg(m_entries.size()));
}

// An unreadable manifest is kept under another name rather than overwritten by the next save:
// it may still be repaired, and losing it would caption (and download) every file again.
void ProcessedFilesManifest::moveAside(const QString &reason)
{
    const QString aside = m_manifestPath + QStringLiteral(".unreadable-")
                          + m_clock().toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    if (QFile::rename(m_manifestPath, aside)) {
        logLine(kComponent, QStringLiteral("Could not read %1 (%2); moved it aside to %3")
                                .arg(QFileInfo(m_manifestPath).fileName(), reason, QFileInfo(aside).fileName()));
    } else {
        logLine(kComponent, QStringLiteral("Could not read %1 (%2) and could not move it aside")
                                .arg(QFileInfo(m_manifestPath).fileName(), reason));
    }
    logLine(kComponent, QStringLiteral("Starting with empty manifest"));
}

bool ProcessedFilesManifest::isProcessed(const QString &filePath) const
{
    if (const std::optional<ProcessedFileEntry> entry = ProcessedFileEntry::fromFile(filePath))
        return m_entries.contains(keyOf(*entry));
    return isFilenameProcessed(lastPathComponent(filePath));
}

bool ProcessedFilesManifest::isFilenameProcessed(const QString &fileName) const
{
    return m_names.contains(fileName.normalized(QString::NormalizationForm_C));
}

void ProcessedFilesManifest::appendEncoded(QByteArray &out, const ProcessedFileEntry &entry)
{
    out.append("{\"filename\":");
    appendJsonString(out, entry.filename);
    out.append(",\"fileSize\":").append(QByteArray::number(entry.fileSize));
    out.append(",\"modificationDate\":");
    appendDouble(out, entry.modificationDate);
    out.append('}');
}

QByteArray ProcessedFilesManifest::encode(const QList<ProcessedFileEntry> &entries)
{
    QByteArray body;
    for (const ProcessedFileEntry &entry : entries) {
        if (!body.isEmpty())
            body.append(',');
        appendEncoded(body, entry);
    }
    return '[' + body + ']';
}

void ProcessedFilesManifest::requestSave(bool now)
{
    if (m_writing) {
        // Folded into the save that follows the one being written.
        m_nextSaveAwaited = m_nextSaveAwaited || now;
        return;
    }
    if (m_writtenVersion == m_version)
        return;
    if (now)
        startSave();
    else if (!m_saveTimer.isActive())
        m_saveTimer.start(m_saveDelay);
}

void ProcessedFilesManifest::startSave()
{
    m_saveTimer.stop();
    m_writing = true;
    m_nextSaveAwaited = false;
    const quint64 version = m_version;
    m_startedVersion = version;
    ++m_savesStarted;
    // A shared copy: an entry added while the file is written copies the text first, and the
    // writer keeps the state it was given.
    auto write = [path = m_manifestPath, entries = m_encodedEntries] { return writeManifest(path, entries); };
    auto *watcher = new QFutureWatcher<std::optional<QString>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, version] {
        watcher->deleteLater();
        saveFinished(version, watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(&m_writer, std::move(write)));
}

void ProcessedFilesManifest::saveFinished(quint64 version, const std::optional<QString> &error)
{
    m_writing = false;
    ++m_savesEnded;
    if (error)
        logLine(kComponent, QStringLiteral("Error saving manifest: ") + *error);
    else
        m_writtenVersion = version;
    // The changes made while this save was written go with the next one.
    if (m_version != version)
        requestSave(std::exchange(m_nextSaveAwaited, false));
    m_nextSaveAwaited = false;
    Q_EMIT saveEnded();
}

QCoro::Task<> ProcessedFilesManifest::save()
{
    const quint64 wanted = m_version;
    if (m_writtenVersion == wanted && !m_writing)
        co_return;
    requestSave(true);
    // The save that takes the present state along: the one being written when it started with
    // it, else the one that follows.
    const quint64 holding = m_startedVersion == wanted ? m_savesStarted : m_savesStarted + 1;
    while (m_savesEnded < holding)
        co_await qCoro(this, &ProcessedFilesManifest::saveEnded);
}

QCoro::Task<> ProcessedFilesManifest::markProcessed(QString filePath, Save saving)
{
    const std::optional<ProcessedFileEntry> entry = ProcessedFileEntry::fromFile(filePath);
    if (!entry) {
        const QString name = lastPathComponent(filePath);
        logLine(kComponent, QStringLiteral("Warning: Could not read file attributes for %1, using filename only")
                                .arg(escapedControlCharacters(name)));
        insert(ProcessedFileEntry{name, 0, referenceSeconds(m_clock())});
        if (saving == Save::awaited) {
            QCoro::Task<> writing = save();
            co_await std::move(writing);
        } else {
            requestSave(false);
        }
        co_return;
    }
    insert(*entry);
    // The count as this mark left it, also when later marks were folded into its save.
    const qsizetype total = m_entries.size();
    if (saving == Save::awaited) {
        QCoro::Task<> writing = save();
        co_await std::move(writing);
    } else {
        requestSave(false);
    }
    logLine(kComponent, QStringLiteral("Marked as processed: %1 (size: %2, date: %3) (total: %4)")
                            .arg(escapedControlCharacters(entry->filename), QString::number(entry->fileSize),
                                 dateText(entry->modificationDate), QString::number(total)));
    QMetaObject::invokeMethod(
        this, [] { NotificationCenter::defaultCenter().post(notifications::manifestUpdated); },
        Qt::QueuedConnection);
}

} // namespace varnel
