#pragma once

#include "platform/SharedInstance.h"
#include "platform/Clock.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace varnel {

// One captioned file as the manifest remembers it: its name (without folder), size and
// content modification time. Names compare as Unicode text, so the composed and decomposed
// spellings of "Café.jpg" are the same name.
struct ProcessedFileEntry {
    QString filename;
    qint64 fileSize = 0;
    // Seconds since 2001-01-01 00:00:00 UTC, as stored in the manifest file; compared exactly.
    double modificationDate = 0;

    // The entry of the file at `path`; none when its attributes cannot be read.
    static std::optional<ProcessedFileEntry> fromFile(const QString &path);

    QString normalizedName() const { return filename.normalized(QString::NormalizationForm_C); }
    friend bool operator==(const ProcessedFileEntry &a, const ProcessedFileEntry &b)
    {
        return a.fileSize == b.fileSize && a.modificationDate == b.modificationDate
               && a.normalizedName() == b.normalizedName();
    }
};

// Which image files have been captioned, across restarts, so that no file is captioned twice.
// The whole set is mirrored into processed_files.json after every change. Lookups are hashed and
// run on the caller's (main) thread; the file is written on a background thread, one save at a
// time. A save asked for while one is being written is folded into the next, which then takes
// every change made meanwhile: the file on disk is always a complete earlier or current state,
// and a run that marks files faster than the file can be written does not queue up saves of a
// large manifest. Changes not yet written when the manifest goes are written then.
class ProcessedFilesManifest : public QObject
{
    Q_OBJECT

public:
    // How long a save that nobody waits for gathers further changes before it starts.
    static constexpr std::chrono::milliseconds defaultSaveDelay = std::chrono::seconds(1);

    // Loads the manifest file at `manifestPath`, creating its folder when needed.
    explicit ProcessedFilesManifest(const QString &manifestPath, Clock clock = systemClock(),
                                    QObject *parent = nullptr);
    ~ProcessedFilesManifest() override;

    // The instance the running program installed (its composition root made it).
    static ProcessedFilesManifest &shared() { return SharedInstance<ProcessedFilesManifest>::get("ProcessedFilesManifest"); }
    static void setShared(ProcessedFilesManifest *instance) { SharedInstance<ProcessedFilesManifest>::set(instance); }
    // "processed_files.json" in "Varnel Captions" in the user's data folder.
    static QString defaultPath();

    QString manifestPath() const { return m_manifestPath; }
    qsizetype count() const { return m_entries.size(); }

    // True when the file, unchanged, was captioned before; when its attributes cannot be read,
    // true when any file of that name was.
    bool isProcessed(const QString &filePath) const;
    // True when any file of this name (no folder) was captioned, whatever its size and date.
    bool isFilenameProcessed(const QString &fileName) const;

    // How markProcessed() waits for the manifest file.
    enum class Save {
        awaited, // it returns once the file holds the entry (or the attempt to write it failed)
        soon,    // it returns at once; the file follows within saveDelay(), with every change
                 // made meanwhile
    };
    // Records the file and saves the manifest; logs "Marked as processed" and posts
    // "ManifestUpdated" for it. The record is there for isProcessed() when this returns.
    QCoro::Task<> markProcessed(QString filePath, Save save = Save::awaited);
    // Writes the whole set to the manifest file, replacing it in one step; returns once the file
    // holds every change made before the call (or the attempt failed, which is logged).
    QCoro::Task<> save();

    std::chrono::milliseconds saveDelay() const { return m_saveDelay; }
    void setSaveDelay(std::chrono::milliseconds delay) { m_saveDelay = delay; }

    // The manifest file's content for `entries`.
    static QByteArray encode(const QList<ProcessedFileEntry> &entries);

Q_SIGNALS:
    // A save has ended, written or not.
    void saveEnded();

private:
    struct Key {
        QString name; // normalized
        qint64 size;
        double date;
        friend bool operator==(const Key &, const Key &) = default;
    };
    friend size_t qHash(const Key &key, size_t seed) noexcept
    {
        return qHashMulti(seed, key.name, key.size, key.date);
    }
    static Key keyOf(const ProcessedFileEntry &entry);
    static void appendEncoded(QByteArray &out, const ProcessedFileEntry &entry);

    void load();
    bool insert(const ProcessedFileEntry &entry);
    void moveAside(const QString &reason);
    // Asks for a save of every change made so far: at once when `now`, else after the delay.
    void requestSave(bool now);
    void startSave();
    void saveFinished(quint64 version, const std::optional<QString> &error);

    QString m_manifestPath;
    Clock m_clock;
    QHash<Key, ProcessedFileEntry> m_entries;
    QSet<QString> m_names; // normalized
    QByteArray m_encodedEntries; // the file's entries, comma-separated, in insertion order
    // Changes are counted; a save writes the state of one count.
    quint64 m_version = 0;
    quint64 m_startedVersion = 0; // the state the last save started writes
    quint64 m_writtenVersion = 0; // the state the file holds
    quint64 m_savesStarted = 0;
    quint64 m_savesEnded = 0;
    bool m_writing = false;
    bool m_nextSaveAwaited = false; // someone waits for the save that follows the one under way
    std::chrono::milliseconds m_saveDelay = defaultSaveDelay;
    QTimer m_saveTimer;
    QThreadPool m_writer;
};

} // namespace varnel
