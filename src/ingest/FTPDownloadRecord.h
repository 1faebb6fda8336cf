#pragma once

#include "platform/Clock.h"

#include <QHash>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace varnel {

// What the FTP road brought into the download folders: for each local file, the size the server
// had when it was downloaded and the local file's size and modification time right after. A
// local file that still has both is an unchanged download of ours, which a new upload of that
// name may replace; anything else at that name holds the photographer's work or another file and
// is kept. The sidecars the FTP road makes from the template for RAW files that came without one
// are recorded too, as made here: unchanged, such a sidecar holds nothing of anyone's, and the
// camera's own replaces it when it arrives. Kept across restarts in "ftp_downloads.json" beside
// the processed-files manifest, for the most recent 20,000 downloads, written in one step like the
// manifest; what is not written yet is written when the record goes (at quit). Main thread only.
class FTPDownloadRecord
{
public:
    struct Entry {
        qint64 serverSize = 0;
        qint64 localSize = 0;
        qint64 modifiedNs = 0; // the local file's modification time, nanoseconds since 1970
        qint64 recordedMs = 0; // when the download was recorded, milliseconds since 1970
        // Made here from the sidecar template, not downloaded: `serverSize` means nothing.
        bool madeHere = false;
    };
    static constexpr qsizetype kMaxEntries = 20000;

    // Loads the record at `path`; an empty path keeps it in memory only. A record that cannot be
    // read is started afresh (its downloads then count as another program's files: kept).
    // Downloads are recorded at the time `clock` gives; the oldest goes first past the bound.
    explicit FTPDownloadRecord(QString path = {}, qsizetype maxEntries = kMaxEntries, Clock clock = systemClock());
    ~FTPDownloadRecord();
    FTPDownloadRecord(const FTPDownloadRecord &) = delete;
    FTPDownloadRecord &operator=(const FTPDownloadRecord &) = delete;

    // "ftp_downloads.json" in the folder of the processed-files manifest.
    static QString defaultPath();

    std::optional<Entry> find(const QString &localPath) const;
    // Whether the file at `localPath` is a recorded download or a sidecar made here, unchanged
    // since.
    bool isUnchangedDownload(const QString &localPath) const;
    // Records that `localPath` was just downloaded from a server file of `serverSize` bytes.
    void remember(const QString &localPath, qint64 serverSize);
    // Records that the sidecar `localPath` was just made here from the template.
    void rememberMadeHere(const QString &localPath);
    // A sidecar made here whose path differs from `localPath` only in letter case ("IMG_5.xmp"
    // for the camera's "IMG_5.XMP"); none when there is none.
    std::optional<QString> madeHereInOtherCase(const QString &localPath) const;
    // Forgets the file at `localPath`, which is gone.
    void forget(const QString &localPath);
    // Writes what changed since the last save. A save asked for while one is written is folded
    // into it. Failures are logged; the record in memory stays as it is.
    QCoro::Task<> save();

private:
    void record(const QString &localPath, qint64 serverSize, bool madeHere);
    // Keeps the index of the sidecars made here up to date for the entry at `path`.
    void index(const QString &path, bool madeHere);
    void load();
    QByteArray encode() const;
    // The writes of the file, shared with the threads that write it: each carries the number of
    // the save it belongs to, and one never replaces the state of a later save.
    struct Writes;
    static std::optional<QString> write(Writes &writes, quint64 save, const QString &path, const QByteArray &data);

    QString m_path;
    qsizetype m_maxEntries;
    Clock m_clock;
    QHash<QString, Entry> m_entries;
    // The paths of the sidecars made here, by their case-folded spelling.
    QHash<QString, QString> m_madeHere;
    std::shared_ptr<Writes> m_writes;
    quint64 m_saves = 0;
    bool m_dirty = false;
    bool m_saving = false;
    bool m_saveAgain = false;
};

} // namespace varnel
