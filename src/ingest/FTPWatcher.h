#pragma once

#include "ingest/FTPDownloadRecord.h"
#include "ingest/FileTransferClient.h"
#include "platform/FileSystem.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace varnel {

class ProcessedFilesManifest;
class RunGuard;
class StatusStore;

// Keeps one transfer run at a time per local folder, across watchers: a poll and a manual
// download into the same folder would otherwise write the same files at once. Main thread only.
class TransferFolderLock
{
public:
    // Holds the folder until destroyed; none when another run holds it.
    static std::optional<TransferFolderLock> tryLock(const QString &folder);
    TransferFolderLock(TransferFolderLock &&other) noexcept;
    TransferFolderLock &operator=(TransferFolderLock &&) = delete;
    ~TransferFolderLock();

private:
    explicit TransferFolderLock(QString folder);
    QString m_folder;
};

// The stability waits of a poll, in seconds.
struct FTPWatcherTiming {
    double batchCheckInterval = 2.0;
    double batchTimeout = 60.0;
    double fileCheckInterval = 2.0;
    double fileTimeout = 30.0;
};

// Polls the FTP server a camera uploads to and brings new images, and the XMP sidecars beside
// them, into the download folder: the destination folder the user chose, else
// "VarnelCaptions/FTPDownloads" in the user's data folder. Each poll lists the server, decides
// what is new, waits until the upload batch has stopped growing, downloads the new sidecars and
// then the new images, keeps the FTP part of the status up to date and hands the downloaded
// images (never sidecars) to the callback. It never captions, never writes the manifest and
// never deletes anything on the server; it reads the manifest only to leave alone local copies
// of captioned images and their sidecars, which hold the photographer's edits.
//
// A poll is skipped while captioning is under way (the run guard: a run of the user's, a batch of
// downloads, the manual download), and while another transfer run writes into the same folder.
// Main thread only; its lines carry "[FTPWatcher]".
class FTPWatcher : public QObject, public std::enable_shared_from_this<FTPWatcher>
{
    Q_OBJECT

public:
    using OnNewFiles = std::function<void(const QList<QUrl> &downloadedImages)>;

    struct Services {
        StatusStore *status = nullptr;
        ProcessedFilesManifest *manifest = nullptr;
        // What was downloaded, across restarts; without it the watcher keeps its own, in memory.
        FTPDownloadRecord *downloads = nullptr;
        // A poll is skipped while it has captioning under way; without it none is.
        const RunGuard *runs = nullptr;
        // The object that made the watcher for itself (auto mode, the manual download), which the
        // services above need only outlive: once it has gone, a run under way ends at its next
        // resumption without touching them, and no new poll starts. Without it they outlive every
        // run.
        QObject *owner = nullptr;
    };
    using Timing = FTPWatcherTiming;

    // The twelve image extensions, lower case.
    static const QSet<QString> &imageExtensions();
    // The folder downloads go to when no destination folder is chosen.
    static QString defaultDownloadFolder();

    // Creates the download folder when it is missing (a failure shows at the first download).
    // Make it with std::make_shared: a poll holds the watcher until it ends, so dropping the
    // watcher while a poll runs is no fault. What the poll reaches through the services is not
    // its own: their owner's going ends it (Services::owner).
    FTPWatcher(std::unique_ptr<FileTransferClient> client, std::optional<QUrl> destinationFolder, Services services,
               Timing timing = {});
    ~FTPWatcher() override;

    // Polls at once and then every `intervalSeconds`; a second call while polling does nothing.
    void startPolling(double intervalSeconds, OnNewFiles onNewFiles);
    // No new poll starts; one that runs goes on to its end, callback included.
    void stopPolling();
    bool isPolling() const { return m_isPolling; }

    // One poll. Never throws.
    QCoro::Task<> checkForNewFiles(OnNewFiles onNewFiles);

    // Brings everything on the server that is not at home yet into the download folder, without
    // waiting for the upload batch: the sidecars first, then each image once it has stopped
    // growing. A local copy with the listed size is left alone, and so are a captioned image and
    // the sidecar of a captioned image, whatever their sizes. `completion` receives the images
    // downloaded (never sidecars) when there is at least one and nothing failed. Refused, with a
    // status line, while another transfer writes into the same folder. Never throws.
    QCoro::Task<> downloadAllFiles(OnNewFiles completion);

    FileTransferClient &client() { return *m_client; }
    const QString &localDownloadFolder() const { return m_localDownloadFolder; }
    // The local file of a name from the server; none when the name cannot be a file of the
    // download folder (one that could leave it, or is longer than its file system allows).
    std::optional<QString> localFileFor(const QString &remoteName) const;

private:
    using LogWriter = std::function<void(const QString &message)>;
    // The local copy of a server file, as a run decides about it: the file of its name; for a
    // sidecar the record has no entry of, one made here from the template whose name differs only
    // in letter case (the "IMG_5.xmp" made before the camera's "IMG_5.XMP" came), which the
    // server's replaces as it would one of its own name. `status` is none when there is no regular
    // file, and the one reading of it serves both the decision and what a poll remembers.
    struct LocalCopy {
        QString path;
        std::optional<FileStatus> status;
        bool otherCase = false;
        std::optional<qint64> size() const { return status ? std::optional(status->size) : std::nullopt; }
    };
    LocalCopy localCopyOf(const FTPFileInfo &entry, bool isSidecar) const;
    // Once the server's sidecar is at `downloaded`, removes the one made here in other letter case
    // that it replaces, while that still holds nothing but the template; on a case-sensitive file
    // system the two would stay side by side and the template would be read.
    void removeReplacedSidecar(const LocalCopy &copy, const QString &downloaded);
    void startPoll(const OnNewFiles &onNewFiles);
    // The services' owner has gone: a run checks it after every resumption, before it reaches
    // them again.
    bool ownerGone() const { return m_hasOwner && !m_owner; }
    bool isSidecarProtected(const QString &sidecarName, const LogWriter &write) const;
    // A local copy that holds the user's captions or edits: a captioned image, a sidecar of its
    // own record or of a captioned image. Writes why it is kept through `write`.
    // `localSize` is the local copy's size, if there is one.
    bool keepsLocalEdits(const FTPFileInfo &entry, bool isSidecar, std::optional<qint64> localSize,
                         const LogWriter &write) const;
    // Whether a local file of another size than the server's must be kept: only an unchanged
    // download of ours may be replaced. One that was edited here since its download is kept
    // with a line through `write`; any other (another program's file, or ours while the server
    // has a new upload of that name) with a warning.
    bool keepsDifferentLocalFile(const FTPFileInfo &entry, const QString &local, qint64 localSize,
                                 const LogWriter &write);
    // A captioned local copy is kept whatever the server holds: warns when the server's file is
    // not the one that was downloaded.
    void warnOfNewUpload(const FTPFileInfo &entry, const QString &local);
    // Logs `message` and keeps the name for the run's closing status, once per name and server
    // size for the watcher's life.
    void warnOnce(const FTPFileInfo &entry, const QString &message);
    struct ListedFiles {
        QList<FTPFileInfo> sidecars;
        QList<FTPFileInfo> images;
    };
    // The sidecars and images of the server's listing. Folders, names that cannot be a file of
    // the download folder and files of other kinds are left out; the log says which, but for those
    // `unchanged` tells.
    ListedFiles sortListing(const QList<FTPFileInfo> &entries,
                            const std::function<bool(const FTPFileInfo &)> &unchanged) const;
    // What a poll saw of one file: the listed size and time, and the status of the local copy.
    struct Seen {
        qint64 size = 0;
        QString modified;
        std::optional<FileStatus> local;
    };
    // What tells a poll from a download of everything in the steps they share.
    struct Road;
    // What a run has downloaded so far. Its caller keeps it, so that a run that ends in a failure
    // still hands over the images that arrived before it.
    struct Fetched;
    // The server's files and those of them to download, the listing logged with the road's
    // headings.
    struct RunFiles;
    QCoro::Task<RunFiles> listForRun(Road road);
    // The listed files to download, in listing order, with their listed bytes added to
    // `totalBytes`: those not at home with the server's size and not kept for the user's
    // captions or edits. With `seen`, what it sees of each file goes there, and a file the last
    // poll saw as it is gets no line.
    ListedFiles notAtHome(const ListedFiles &listed, const Road &road, qint64 *totalBytes,
                          QHash<QString, Seen> *seen = nullptr);
    // Downloads the sidecars, then the images, one after another, with each file's status and
    // progress; a sidecar at the size its batch settled at (`settledSizes`), else at its listed
    // one. An image captioned since the local check is left alone, and so is one whose sidecar
    // failed. Throws, with `fetched` holding what arrived before, when the server is out of reach.
    QCoro::Task<> downloadInTurn(ListedFiles toDownload, qint64 totalBytes, QHash<QString, qint64> settledSizes,
                                 Road road, Fetched *fetched);
    // Saves the record of downloads, then logs the run's failure, if any, after `errorLead` and
    // shows it in the status.
    QCoro::Task<> closeRun(std::exception_ptr failure, QString errorLead);
    // Takes out of the lists (and their bytes out of `totalBytes`) the uploads that stayed the
    // same through a whole earlier batch wait and still have that size, logging them in one line:
    // an upload the camera never finished would otherwise hold every later one up for the whole
    // wait. Forgets those that went or changed, which are waited on again.
    void setAsideLeftovers(QList<FTPFileInfo> &sidecars, QList<FTPFileInfo> &images, qint64 &totalBytes);
    // Downloads `sidecar` (`expectedSize` bytes) over the local copy, if any; true when done.
    QCoro::Task<bool> downloadSidecar(FTPFileInfo sidecar, qint64 expectedSize, FileTransferClient::Progress progress);
    // What `download` gives; false when it failed for that file alone, which is logged, added to
    // `failed` and left for a later poll or request. A failure that says the server cannot be
    // reached is thrown on: the files after it would meet it too.
    static QCoro::Task<bool> unlessItFails(QCoro::Task<bool> download, QString name, QStringList *failed);
    // Downloads `image` to `local` once its size has settled on the server, unless the local
    // copy already has the server's size (`localSize` is the local copy's, if any). True when
    // the image was downloaded.
    QCoro::Task<bool> downloadSettledImage(FTPFileInfo image, QString local, std::optional<qint64> localSize,
                                           FileTransferClient::Progress progress);

    std::unique_ptr<FileTransferClient> m_client;
    std::optional<QUrl> m_destinationFolder;
    QString m_localDownloadFolder;
    Services m_services;
    bool m_hasOwner;
    QPointer<QObject> m_owner;
    Timing m_timing;
    QTimer m_pollTimer;
    bool m_isPolling = false;
    OnNewFiles m_onNewFiles;
    // The uploads that read the same size through a whole batch wait, with that size.
    QHash<QString, qint64> m_leftovers;
    // The files of the last poll's listing as it saw them (see unchangedFileLinesWanted()).
    QHash<QString, Seen> m_lastPoll;
    std::unique_ptr<FTPDownloadRecord> m_ownDownloads;
    FTPDownloadRecord *m_downloads;
    // The name and server size of each upload kept out with a warning, and the names warned of
    // in the run under way.
    QHash<QString, qint64> m_warned;
    QStringList m_runWarnings;
};

// The FTP status of one poll, as the main window shows it. Each helper is one status change.
namespace ftpstatus {
void resetForPoll(StatusStore &status);
void resetForDownloadAll(StatusStore &status);
// "Found 1 new image file and 2 new metadata files. Downloading 0/3..."
QString foundText(int metadataCount, int imageCount, int position, int total);
void updateFoundFiles(StatusStore &status, int imagesOnServer, qint64 totalBytes, int metadataCount, int imageCount);
void updateDownloading(StatusStore &status, int metadataCount, int imageCount, int position);
enum class Kind { metadata, image };
void recordFileDownloaded(StatusStore &status, int count, qint64 bytesDownloaded, qint64 totalBytes, Kind kind);
void setError(StatusStore &status, const QString &userText);
} // namespace ftpstatus

} // namespace varnel
