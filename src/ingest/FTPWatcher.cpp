#include "ingest/FTPWatcher.h"

#include "engine/ImageFiles.h"
#include "ingest/FTPClient.h"
#include "ingest/FTPError.h"
#include "ingest/RunGuard.h"
#include "platform/DataFolders.h"
#include "platform/Error.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/SystemLog.h"
#include "platform/Text.h"
#include "stores/ProcessedFilesManifest.h"
#include "stores/StatusStore.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <climits>
#include <cmath>
#include <unistd.h>
#include <utility>

namespace varnel {
namespace {

void log(const QString &message)
{
    logLine(u"FTPWatcher", message);
}

void logToBoth(const QString &message)
{
    log(message);
    writeInfoToSystemLog(QStringLiteral("[FTPWatcher] ") + message);
}

QString plural(qsizetype count)
{
    return count == 1 ? QString() : QStringLiteral("s");
}

QSet<QString> &lockedFolders()
{
    static QSet<QString> folders;
    return folders;
}

// Every spelling of `text` in upper and lower case letters ("cr3", "cR3", ... "CR3").
QStringList caseVariants(const QString &text)
{
    QStringList variants{QString()};
    for (const QChar c : text) {
        QStringList next;
        const QChar lower = c.toLower();
        const QChar upper = c.toUpper();
        for (const QString &variant : std::as_const(variants)) {
            next.append(variant + lower);
            if (upper != lower)
                next.append(variant + upper);
        }
        variants = next;
    }
    return variants;
}

std::optional<qint64> localSize(const QString &path)
{
    const std::optional<FileStatus> status = regularFileStatus(path);
    return status ? std::optional(status->size) : std::nullopt;
}

// How many entries of a listing the log names, per kind of line; a count stands for the rest.
constexpr int kLoggedEntries = 100;

// A heading and the first of `items` as lines of one log message, each made by `line`, then a
// line counting the rest.
template <typename Item, typename Line>
QString boundedList(const QString &heading, const QList<Item> &items, Line line)
{
    QStringList lines{heading};
    for (qsizetype i = 0; i < items.size() && i < kLoggedEntries; ++i)
        lines.append(line(items[i]));
    if (items.size() > kLoggedEntries)
        lines.append(QStringLiteral("  … and %1 more").arg(items.size() - kLoggedEntries));
    return lines.join(QLatin1Char('\n'));
}

// Entries of a listing that have no line of their own, since the last poll saw them as they are.
using Unchanged = std::function<bool(const FTPFileInfo &entry)>;

// `entries` without those `unchanged` tells, and a line counting these (none when there are none)
// to end their list with.
std::pair<QList<FTPFileInfo>, QString> withoutUnchanged(const QList<FTPFileInfo> &entries, const Unchanged &unchanged)
{
    QList<FTPFileInfo> changed;
    for (const FTPFileInfo &entry : entries) {
        if (!unchanged(entry))
            changed.append(entry);
    }
    const qsizetype left = entries.size() - changed.size();
    return {changed, left == 0 ? QString() : QStringLiteral("\n  (%1 unchanged since the last poll)").arg(left)};
}

// The server's listing as the log shows it: the heading, then a line per entry.
QString listingText(const QString &heading, const QList<FTPFileInfo> &entries, const Unchanged &unchanged)
{
    const auto [shown, left] = withoutUnchanged(entries, unchanged);
    QString text = boundedList(heading.arg(entries.size()), shown, [](const FTPFileInfo &entry) {
        return QStringLiteral("  - %1 (size: %2, isDir: %3)")
            .arg(entry.name, QString::number(entry.size), boolText(entry.isDirectory));
    });
    // An empty listing ends its message with an empty line.
    if (entries.isEmpty())
        text += QLatin1Char('\n');
    return text + left;
}

QString imageListText(const QString &heading, const QList<FTPFileInfo> &images, const Unchanged &unchanged)
{
    const auto [shown, left] = withoutUnchanged(images, unchanged);
    return boundedList(heading.arg(images.size()), shown,
                       [](const FTPFileInfo &image) { return QStringLiteral("  Image: ") + image.name; })
           + left;
}

// The status line at the end of a run: what it downloaded, and the files it could not download,
// which a later poll or request tries again; `nothingText` when it downloaded no image and
// nothing failed.
QString closingText(qsizetype imageCount, int metadataCount, const QStringList &failed, const QString &nothingText)
{
    QString text;
    if (imageCount > 0) {
        text = QStringLiteral("Downloaded %1 new image file%2").arg(imageCount).arg(plural(imageCount));
        if (metadataCount > 0)
            text += QStringLiteral(" and %1 new metadata file%2").arg(metadataCount).arg(plural(metadataCount));
        text += failed.isEmpty() ? QStringLiteral(". All caught up!") : QStringLiteral(". ");
    }
    if (failed.isEmpty())
        return imageCount > 0 ? text : nothingText;
    constexpr qsizetype kNamed = 3;
    QString names = failed.mid(0, kNamed).join(QStringLiteral(", "));
    if (failed.size() > kNamed)
        names += QStringLiteral(" and %1 more").arg(failed.size() - kNamed);
    return text
           + QStringLiteral("Could not download %1 file%2: %3").arg(failed.size()).arg(plural(failed.size()), names);
}

// The same, and a warning naming the local files kept although the server holds other files of
// their names.
QString closingText(qsizetype imageCount, int metadataCount, const QStringList &failed, const QString &nothingText,
                    const QStringList &kept)
{
    QString text = closingText(imageCount, metadataCount, failed, nothingText);
    if (kept.size() == 1)
        return text
               + QStringLiteral(" ⚠️ Kept the local %1: the server's file of that name differs").arg(kept.first());
    if (kept.size() > 1)
        return text
               + QStringLiteral(" ⚠️ Kept %1 local files that differ from the server's files of those names")
                     .arg(kept.size());
    return text;
}

// Whether the sidecar of `image` ("IMG_1.xmp" or "IMG_1.CR3.xmp" for "IMG_1.CR3") is among the
// files that could not be downloaded.
bool sidecarFailed(const QString &image, const QStringList &failed)
{
    const QString base = QFileInfo(image).completeBaseName();
    for (const QString &name : failed) {
        if (!name.endsWith(QLatin1String(".xmp"), Qt::CaseInsensitive))
            continue;
        const QString sidecarBase = name.chopped(4);
        if (sidecarBase == image || sidecarBase == base)
            return true;
    }
    return false;
}

} // namespace

std::optional<TransferFolderLock> TransferFolderLock::tryLock(const QString &folder)
{
    const QString key = QDir::cleanPath(QDir(folder).absolutePath());
    if (lockedFolders().contains(key))
        return std::nullopt;
    return TransferFolderLock(key);
}

TransferFolderLock::TransferFolderLock(QString folder)
    : m_folder(std::move(folder))
{
    lockedFolders().insert(m_folder);
}

TransferFolderLock::TransferFolderLock(TransferFolderLock &&other) noexcept
    : m_folder(std::exchange(other.m_folder, QString()))
{
}

TransferFolderLock::~TransferFolderLock()
{
    if (!m_folder.isEmpty())
        lockedFolders().remove(m_folder);
}

namespace ftpstatus {

namespace {
void resetWithMessage(StatusStore &status, const QString &message)
{
    StatusStore::Update update(status);
    status.setFtpIsChecking(true);
    status.setFtpStatusMessage(message);
    status.setFtpFilesFound(0);
    status.setFtpFilesDownloaded(0);
    status.setFtpImagesDownloaded(0);
    status.setFtpMetadataDownloaded(0);
    status.setFtpDownloadProgress(0);
    status.setFtpTotalBytesToDownload(0);
    status.setFtpBytesDownloaded(0);
}
} // namespace

void resetForPoll(StatusStore &status)
{
    resetWithMessage(status, QStringLiteral("Checking FTP server..."));
}

void resetForDownloadAll(StatusStore &status)
{
    resetWithMessage(status, QStringLiteral("Downloading all files from FTP server..."));
}

QString foundText(int metadataCount, int imageCount, int position, int total)
{
    const QString downloading = QStringLiteral(". Downloading %1/%2...").arg(position).arg(total);
    const QString images = QStringLiteral("%1 new image file%2").arg(imageCount).arg(plural(imageCount));
    const QString metadata = QStringLiteral("%1 new metadata file%2").arg(metadataCount).arg(plural(metadataCount));
    if (imageCount == 0)
        return QStringLiteral("Found ") + metadata + downloading;
    if (metadataCount == 0)
        return QStringLiteral("Found ") + images + downloading;
    return QStringLiteral("Found ") + images + QStringLiteral(" and ") + metadata + downloading;
}

void updateFoundFiles(StatusStore &status, int imagesOnServer, qint64 totalBytes, int metadataCount, int imageCount)
{
    const int total = metadataCount + imageCount;
    StatusStore::Update update(status);
    status.setFtpFilesFound(imagesOnServer);
    status.setFtpIsDownloading(true);
    status.setFtpTotalBytesToDownload(totalBytes);
    status.setFtpBytesDownloaded(0);
    status.setFtpDownloadProgress(0);
    status.setFtpStatusMessage(total != 0 ? foundText(metadataCount, imageCount, 0, total)
                                          : QStringLiteral("No new files"));
}

void updateDownloading(StatusStore &status, int metadataCount, int imageCount, int position)
{
    status.setFtpStatusMessage(foundText(metadataCount, imageCount, position, metadataCount + imageCount));
}

void recordFileDownloaded(StatusStore &status, int count, qint64 bytesDownloaded, qint64 totalBytes, Kind kind)
{
    StatusStore::Update update(status);
    status.setFtpFilesDownloaded(status.ftpFilesDownloaded() + 1);
    if (kind == Kind::metadata)
        status.setFtpMetadataDownloaded(count);
    else
        status.setFtpImagesDownloaded(count);
    status.setFtpBytesDownloaded(bytesDownloaded);
    if (totalBytes >= 1)
        status.setFtpDownloadProgress(double(bytesDownloaded) / double(totalBytes));
}

void setError(StatusStore &status, const QString &userText)
{
    status.setFtpStatusMessage(QStringLiteral("Error: ") + userText);
}

// The progress of one file's download as the run's bytes so far: those of the files already
// downloaded (`bytesDownloaded`, read at each call) plus the file's own.
FileTransferClient::Progress downloadProgress(StatusStore &status, const qint64 &bytesDownloaded, qint64 totalBytes)
{
    return [&status, &bytesDownloaded, totalBytes](qint64 count) {
        const qint64 running = bytesDownloaded + count;
        StatusStore::Update update(status);
        status.setFtpBytesDownloaded(running);
        if (totalBytes >= 1)
            status.setFtpDownloadProgress(double(running) / double(totalBytes));
    };
}

} // namespace ftpstatus

const QSet<QString> &FTPWatcher::imageExtensions()
{
    return imagefiles::supportedExtensions();
}

QString FTPWatcher::defaultDownloadFolder()
{
    return folders::dataHome() + QStringLiteral("/VarnelCaptions/FTPDownloads");
}

FTPWatcher::FTPWatcher(std::unique_ptr<FileTransferClient> client, std::optional<QUrl> destinationFolder,
                       Services services, Timing timing)
    : m_client(std::move(client))
    , m_destinationFolder(std::move(destinationFolder))
    , m_localDownloadFolder(m_destinationFolder ? QDir::cleanPath(m_destinationFolder->toLocalFile())
                                                : defaultDownloadFolder())
    , m_services(services)
    , m_hasOwner(services.owner != nullptr)
    , m_owner(services.owner)
    , m_timing(timing)
    , m_ownDownloads(services.downloads ? nullptr : std::make_unique<FTPDownloadRecord>())
    , m_downloads(services.downloads ? services.downloads : m_ownDownloads.get())
{
    QDir().mkpath(m_localDownloadFolder);
    connect(&m_pollTimer, &QTimer::timeout, this, [this] {
        // A poll under way holds the watcher, and so its timer, past its owner.
        if (m_isPolling && !ownerGone())
            startPoll(m_onNewFiles);
    });
}

FTPWatcher::~FTPWatcher() = default;

void FTPWatcher::startPolling(double intervalSeconds, OnNewFiles onNewFiles)
{
    if (m_isPolling)
        return;
    m_isPolling = true;
    m_onNewFiles = std::move(onNewFiles);
    log(QStringLiteral("Starting FTP polling every %1 seconds")
            .arg(intervalSeconds == std::floor(intervalSeconds) ? QString::number(intervalSeconds, 'f', 1)
                                                                : QString::number(intervalSeconds)));
    startPoll(m_onNewFiles);
    m_pollTimer.setTimerType(Qt::PreciseTimer);
    m_pollTimer.start(int(intervalSeconds * 1000));
}

void FTPWatcher::stopPolling()
{
    m_isPolling = false;
    m_pollTimer.stop();
    log(QStringLiteral("Stopped FTP polling"));
}

void FTPWatcher::startPoll(const OnNewFiles &onNewFiles)
{
    // The poll holds the watcher until it ends.
    startLater([self = shared_from_this(), onNewFiles] { return self->checkForNewFiles(onNewFiles); });
}

std::optional<QString> FTPWatcher::localFileFor(const QString &remoteName) const
{
    if (!FTPClient::isSafeFileName(remoteName))
        return std::nullopt;
    // A name longer than the file system allows can never be a file here.
    long limit = ::pathconf(QFile::encodeName(m_localDownloadFolder).constData(), _PC_NAME_MAX);
    if (limit <= 0)
        limit = NAME_MAX;
    if (QFile::encodeName(remoteName).size() > limit)
        return std::nullopt;
    return m_localDownloadFolder + QLatin1Char('/') + remoteName;
}

FTPWatcher::LocalCopy FTPWatcher::localCopyOf(const FTPFileInfo &entry, bool isSidecar) const
{
    LocalCopy copy{*localFileFor(entry.name), std::nullopt, false};
    copy.status = regularFileStatus(copy.path);
    if (!isSidecar || m_downloads->find(copy.path))
        return copy;
    const std::optional<QString> madeHere = m_downloads->madeHereInOtherCase(copy.path);
    if (!madeHere)
        return copy;
    const std::optional<FileStatus> status = regularFileStatus(*madeHere);
    // Another file under the server's own spelling is never taken for it.
    if (!status || (copy.status && !isSameFile(copy.path, *madeHere)))
        return copy;
    return LocalCopy{*madeHere, status, true};
}

void FTPWatcher::removeReplacedSidecar(const LocalCopy &copy, const QString &downloaded)
{
    if (!copy.otherCase || isSameFile(copy.path, downloaded))
        return;
    // Only while it still holds nothing but the template: a caption written into it meanwhile
    // keeps it.
    const std::optional<FTPDownloadRecord::Entry> entry = m_downloads->find(copy.path);
    if (!entry || !entry->madeHere || !m_downloads->isUnchangedDownload(copy.path))
        return;
    if (!QFile::remove(copy.path)) {
        log(QStringLiteral("Could not remove %1, made here from the template, beside the camera's %2")
                .arg(QFileInfo(copy.path).fileName(), QFileInfo(downloaded).fileName()));
        return;
    }
    m_downloads->forget(copy.path);
    log(QStringLiteral("Removed %1, made here from the template: the camera's %2 replaces it")
            .arg(QFileInfo(copy.path).fileName(), QFileInfo(downloaded).fileName()));
}

QCoro::Task<bool> FTPWatcher::unlessItFails(QCoro::Task<bool> download, QString name, QStringList *failed)
{
    try {
        co_return co_await std::move(download);
    } catch (const Error &error) {
        // A server out of reach ends the run; anything else costs this file alone.
        if (neverReachedServer(error))
            throw;
        logToBoth(QStringLiteral("Could not download %1 (%2), leaving it for later").arg(name, error.logText()));
        failed->append(name);
    }
    co_return false;
}

bool FTPWatcher::isSidecarProtected(const QString &sidecarName, const LogWriter &write) const
{
    QString base = sidecarName;
    base.remove(QStringLiteral(".xmp"), Qt::CaseInsensitive);
    // Every image type, in any letter case: the sidecar of a captioned image holds the caption and
    // the photographer's edits.
    QStringList extensions = imageExtensions().values();
    std::sort(extensions.begin(), extensions.end());
    for (const QString &extension : std::as_const(extensions)) {
        for (const QString &variant : caseVariants(extension)) {
            const QString image = base + QLatin1Char('.') + variant;
            if (m_services.manifest->isFilenameProcessed(image)) {
                write(QStringLiteral("Found processed image: ") + image + QStringLiteral(" - will preserve XMP edits"));
                return true;
            }
        }
    }
    return false;
}

bool FTPWatcher::keepsLocalEdits(const FTPFileInfo &entry, bool isSidecar, std::optional<qint64> localSize,
                                 const LogWriter &write) const
{
    if (!localSize)
        return false;
    if (m_services.manifest->isFilenameProcessed(entry.name)) {
        write(QStringLiteral("%1 %2 has been processed and exists locally, skipping download (local edits preserved)")
                  .arg(isSidecar ? QStringLiteral("Metadata file") : QStringLiteral("Image file"), entry.name));
        return true;
    }
    if (isSidecar && isSidecarProtected(entry.name, write)) {
        write(QStringLiteral("Metadata file %1 exists locally and corresponding image has been processed, skipping "
                             "download (local edits preserved)")
                  .arg(entry.name));
        return true;
    }
    return false;
}

bool FTPWatcher::keepsDifferentLocalFile(const FTPFileInfo &entry, const QString &local, qint64 localSize,
                                         const LogWriter &write)
{
    // Downloads are whole, so a file of ours never differs from its server's size half done: an
    // unchanged one differs because the server holds a new upload, which replaces it. So does
    // the camera's sidecar a sidecar made here from the template, while nothing was written to it.
    const std::optional<FTPDownloadRecord::Entry> downloaded = m_downloads->find(local);
    if (m_downloads->isUnchangedDownload(local)) {
        if (downloaded && downloaded->madeHere) {
            const QString localName = QFileInfo(local).fileName();
            log(localName == entry.name
                    ? QStringLiteral("%1 here was made from the template; the server's replaces it").arg(entry.name)
                    : QStringLiteral("%1 here was made from the template; the server's %2 replaces it")
                          .arg(localName, entry.name));
        }
        return false;
    }
    if (downloaded && !downloaded->madeHere && downloaded->serverSize == entry.size) {
        write(QStringLiteral("%1 has changed here since it was downloaded, keeping the local copy (local edits "
                             "preserved)")
                  .arg(entry.name));
        return true;
    }
    warnOnce(entry,
             QStringLiteral("⚠️ %1 on the server (%2 bytes) differs from the local file (%3 bytes), which is "
                            "not an unchanged download; the local file is kept and the server's is not "
                            "downloaded")
                 .arg(entry.name, QString::number(entry.size), QString::number(localSize)));
    return true;
}

void FTPWatcher::warnOfNewUpload(const FTPFileInfo &entry, const QString &local)
{
    const std::optional<FTPDownloadRecord::Entry> downloaded = m_downloads->find(local);
    if (!downloaded || downloaded->madeHere || downloaded->serverSize == entry.size)
        return;
    warnOnce(entry, QStringLiteral("⚠️ %1 on the server is a new upload (%2 bytes, %3 when it was downloaded); the "
                                   "captioned local copy is kept and the upload is not downloaded")
                        .arg(entry.name, QString::number(entry.size), QString::number(downloaded->serverSize)));
}

void FTPWatcher::warnOnce(const FTPFileInfo &entry, const QString &message)
{
    const auto warned = m_warned.constFind(entry.name);
    if (warned != m_warned.cend() && *warned == entry.size)
        return;
    m_warned.insert(entry.name, entry.size);
    logToBoth(message);
    m_runWarnings.append(entry.name);
}

FTPWatcher::ListedFiles FTPWatcher::sortListing(const QList<FTPFileInfo> &entries,
                                                const std::function<bool(const FTPFileInfo &)> &unchanged) const
{
    ListedFiles listed;
    QStringList skippedFiles;
    qsizetype skippedCount = 0;
    BoundedLogLines refused(log, QStringLiteral("refused names"), kLoggedEntries);
    for (const FTPFileInfo &entry : entries) {
        if (entry.isDirectory)
            continue;
        if (!localFileFor(entry.name)) {
            if (!unchanged(entry))
                refused.add(QStringLiteral("Refusing file name from the server: ") + entry.name);
            continue;
        }
        const QString extension = QFileInfo(entry.name).suffix().toLower();
        if (extension == QLatin1String("xmp")) {
            listed.sidecars.append(entry);
        } else if (imageExtensions().contains(extension)) {
            listed.images.append(entry);
        } else if (unchanged(entry)) {
            continue;
        } else if (++skippedCount <= kLoggedEntries) {
            skippedFiles.append(QStringLiteral("%1 (ext: %2)").arg(entry.name, extension));
        }
    }
    if (skippedCount > kLoggedEntries)
        skippedFiles.append(QStringLiteral("… and %1 more").arg(skippedCount - kLoggedEntries));
    if (!skippedFiles.isEmpty())
        logToBoth(QStringLiteral("Skipped non-image files:\n") + skippedFiles.join(QLatin1Char('\n')));
    return listed;
}

struct FTPWatcher::Road {
    // The headings of the listing's and the images' log lines, each with a count.
    QString listingHeading;
    QString imagesHeading;
    // How the line of a sidecar already at home with the server's size ends.
    QString sidecarAtHomeEnding;
    // Whether a sidecar kept for the user's edits is warned of when the server's is a new upload.
    bool warnsOfKeptSidecars = false;
    // Where the line of an image captioned since the run looked at it goes.
    LogWriter writeCaptionedSinceCheck;
    // Whether the run leaves out the lines about files the last poll saw as they are (and keeps
    // what it sees for the next): polls do, a download of everything does not.
    bool quietsUnchanged = false;
};

struct FTPWatcher::RunFiles {
    ListedFiles onServer;
    ListedFiles toDownload;
    qint64 totalBytes = 0; // of the files to download, as listed
};

struct FTPWatcher::Fetched {
    QList<QUrl> images;
    int sidecars = 0;
    QStringList failed;
};

QCoro::Task<FTPWatcher::RunFiles> FTPWatcher::listForRun(Road road)
{
    QCoro::Task<QList<FTPFileInfo>> listing = m_client->listFiles();
    const QList<FTPFileInfo> entries = co_await std::move(listing);
    const bool quiet = road.quietsUnchanged && !unchangedFileLinesWanted();
    const Unchanged unchangedOnServer = [&](const FTPFileInfo &entry) {
        if (!quiet)
            return false;
        const auto seen = m_lastPoll.constFind(entry.name);
        return seen != m_lastPoll.cend() && seen->size == entry.size && seen->modified == entry.modified;
    };
    logToBoth(listingText(road.listingHeading, entries, unchangedOnServer));
    RunFiles files;
    // The local copies are checked against the services' records: not once their owner has gone.
    if (ownerGone())
        co_return files;
    files.onServer = sortListing(entries, unchangedOnServer);
    logToBoth(imageListText(road.imagesHeading, files.onServer.images, unchangedOnServer));
    QHash<QString, Seen> seen;
    files.toDownload = notAtHome(files.onServer, road, &files.totalBytes, quiet ? &seen : nullptr);
    if (road.quietsUnchanged) {
        // The files of other kinds, as the lines about them go by the server's entry alone.
        for (const FTPFileInfo &entry : entries)
            seen.insert(entry.name, Seen{entry.size, entry.modified, seen.value(entry.name).local});
        m_lastPoll = std::move(seen);
    }
    co_return files;
}

FTPWatcher::ListedFiles FTPWatcher::notAtHome(const ListedFiles &listed, const Road &road, qint64 *totalBytes,
                                              QHash<QString, Seen> *seen)
{
    ListedFiles toDownload;
    // One line per file at home would flood the log of a large folder.
    BoundedLogLines editsKept(log, QStringLiteral("files whose local edits are kept"), kLoggedEntries);
    BoundedLogLines present(log, QStringLiteral("files already at home"), kLoggedEntries);
    // A file that the last poll saw as it is, here and on the server, gets no line.
    bool quiet = false;
    const LogWriter keep = [&editsKept, &quiet](const QString &message) {
        if (!quiet)
            editsKept.add(message);
    };
    const auto check = [&](const QList<FTPFileInfo> &files, bool isSidecar, QList<FTPFileInfo> &wanted) {
        for (const FTPFileInfo &entry : files) {
            const LocalCopy copy = localCopyOf(entry, isSidecar);
            const std::optional<qint64> size = copy.size();
            if (seen) {
                const Seen now{entry.size, entry.modified, copy.status};
                const auto before = m_lastPoll.constFind(entry.name);
                quiet = before != m_lastPoll.cend() && before->size == now.size && before->modified == now.modified
                        && before->local == now.local;
                seen->insert(entry.name, now);
            }
            if (keepsLocalEdits(entry, isSidecar, size, keep)) {
                // Captioning changes the local copy's size, so the server's size is compared with
                // the one that was downloaded: another size is a new upload under that name.
                if (!isSidecar || road.warnsOfKeptSidecars)
                    warnOfNewUpload(entry, copy.path);
                continue;
            }
            if (size && *size == entry.size && !copy.otherCase) {
                if (!quiet) {
                    present.add(QStringLiteral("%1 %2 already exists locally with matching size (%3 bytes), %4")
                                    .arg(isSidecar ? QStringLiteral("Metadata file") : QStringLiteral("Image file"),
                                         entry.name, QString::number(entry.size),
                                         isSidecar ? road.sidecarAtHomeEnding : QStringLiteral("skipping")));
                }
                continue;
            }
            if (size && keepsDifferentLocalFile(entry, copy.path, *size, keep))
                continue;
            wanted.append(entry);
            *totalBytes += entry.size;
        }
    };
    check(listed.sidecars, true, toDownload.sidecars);
    check(listed.images, false, toDownload.images);
    editsKept.finish();
    present.finish();
    return toDownload;
}

QCoro::Task<> FTPWatcher::downloadInTurn(ListedFiles toDownload, qint64 totalBytes, QHash<QString, qint64> settledSizes,
                                         Road road, Fetched *fetched)
{
    StatusStore &status = *m_services.status;
    const int metadataCount = int(toDownload.sidecars.size());
    const int imageCount = int(toDownload.images.size());
    qint64 bytesDownloaded = 0;
    int position = 0;
    // Reported while a file downloads, so also once the owner has gone.
    const FileTransferClient::Progress toStatus = ftpstatus::downloadProgress(status, bytesDownloaded, totalBytes);
    const FileTransferClient::Progress progress = [this, toStatus](qint64 count) {
        if (!ownerGone())
            toStatus(count);
    };

    for (const FTPFileInfo &sidecar : std::as_const(toDownload.sidecars)) {
        ++position;
        log(QStringLiteral("Downloading metadata file: ") + sidecar.name);
        ftpstatus::updateDownloading(status, metadataCount, imageCount, position);
        QCoro::Task<bool> download
            = unlessItFails(downloadSidecar(sidecar, settledSizes.value(sidecar.name, sidecar.size), progress),
                            sidecar.name, &fetched->failed);
        const bool downloaded = co_await std::move(download);
        if (ownerGone())
            co_return;
        if (!downloaded)
            continue;
        bytesDownloaded += sidecar.size;
        ftpstatus::recordFileDownloaded(status, ++fetched->sidecars, bytesDownloaded, totalBytes,
                                        ftpstatus::Kind::metadata);
    }

    for (const FTPFileInfo &image : std::as_const(toDownload.images)) {
        ++position;
        logToBoth(QStringLiteral("Downloading file: ") + image.name);
        ftpstatus::updateDownloading(status, metadataCount, imageCount, position);
        const QString local = *localFileFor(image.name);
        // Captioning may have finished since the local check.
        const std::optional<qint64> size = localSize(local);
        if (keepsLocalEdits(image, false, size, road.writeCaptionedSinceCheck))
            continue;
        // The camera's sidecar comes before its image: captioned without it, the image would
        // miss what the sidecar holds.
        if (sidecarFailed(image.name, fetched->failed)) {
            log(QStringLiteral("Leaving %1 for later: its sidecar could not be downloaded").arg(image.name));
            continue;
        }
        QCoro::Task<bool> fetch = unlessItFails(downloadSettledImage(image, local, size, progress), image.name,
                                                &fetched->failed);
        const bool downloaded = co_await std::move(fetch);
        if (ownerGone())
            co_return;
        if (!downloaded)
            continue;
        bytesDownloaded += image.size;
        fetched->images.append(QUrl::fromLocalFile(local));
        ftpstatus::recordFileDownloaded(status, int(fetched->images.size()), bytesDownloaded, totalBytes,
                                        ftpstatus::Kind::image);
    }

    if (totalBytes >= 1 && bytesDownloaded >= totalBytes)
        status.setFtpDownloadProgress(1.0);
}

QCoro::Task<> FTPWatcher::checkForNewFiles(OnNewFiles onNewFiles)
{
    // A poll starts on a later turn, and goes on after every pause, only while the owner of what it
    // reaches through the services is there: the poll holds the watcher, never those. Each step
    // that ends here leaves the files whole: a download under way is the client's, which takes a
    // file only once it is complete.
    if (ownerGone())
        co_return;
    StatusStore &status = *m_services.status;
    if (m_services.runs && m_services.runs->isCaptioning()) {
        log(QStringLiteral("Skipping poll - download/processing already in progress"));
        co_return;
    }
    // One transfer run per folder: an earlier poll still listing, or a manual download.
    std::optional<TransferFolderLock> lock = TransferFolderLock::tryLock(m_localDownloadFolder);
    if (!lock) {
        log(QStringLiteral("Skipping poll - another transfer into ") + m_localDownloadFolder
            + QStringLiteral(" is running"));
        co_return;
    }

    ftpstatus::resetForPoll(status);
    m_runWarnings.clear();
    // An image captioned since the local check has its line in the system log too; a kept
    // sidecar is not warned of.
    const Road road{QStringLiteral("Total files found on server: %1"), QStringLiteral("Image files found: %1"),
                    QStringLiteral("skipping download"), false, logToBoth, true};
    Fetched fetched;
    std::exception_ptr failure;
    try {
        QCoro::Task<RunFiles> listing = listForRun(road);
        RunFiles files = co_await std::move(listing);
        if (ownerGone())
            co_return;
        const QList<FTPFileInfo> &imageFiles = files.onServer.images;
        QList<FTPFileInfo> &metadataToDownload = files.toDownload.sidecars;
        QList<FTPFileInfo> &imagesToDownload = files.toDownload.images;
        qint64 &totalBytesToDownload = files.totalBytes;
        setAsideLeftovers(metadataToDownload, imagesToDownload, totalBytesToDownload);
        ftpstatus::updateFoundFiles(status, int(imageFiles.size()), totalBytesToDownload,
                                    int(metadataToDownload.size()), int(imagesToDownload.size()));

        QHash<QString, qint64> settledSizes;
        if (!metadataToDownload.isEmpty() || !imagesToDownload.isEmpty()) {
            status.setFtpStatusMessage(QStringLiteral("Waiting for batch to finish uploading..."));
            QStringList names;
            for (const FTPFileInfo &entry : std::as_const(metadataToDownload))
                names.append(entry.name);
            for (const FTPFileInfo &entry : std::as_const(imagesToDownload))
                names.append(entry.name);
            QCoro::Task<BatchStability> gate = m_client->waitForBatchToStabilize(names, m_timing.batchCheckInterval,
                                                                                 m_timing.batchTimeout);
            const BatchStability batch = co_await std::move(gate);
            if (ownerGone())
                co_return;
            m_leftovers.insert(batch.unchanged);
            if (batch.ready.isEmpty()) {
                log(QStringLiteral("Batch did not stabilize, skipping download"));
                StatusStore::Update update(status);
                status.setFtpStatusMessage(QStringLiteral("Batch upload incomplete, will retry"));
                status.setFtpIsChecking(false);
                status.setFtpIsDownloading(false);
                co_return;
            }
            settledSizes = batch.sizes;
            if (batch.allStable) {
                log(QStringLiteral("Batch is stable, proceeding with downloads"));
            } else {
                // One upload that is still empty or growing holds up only itself.
                BoundedLogLines uploading(log, QStringLiteral("files still uploading"), kLoggedEntries);
                const QSet<QString> ready(batch.ready.cbegin(), batch.ready.cend());
                const auto keepSettled = [&](QList<FTPFileInfo> &list) {
                    QList<FTPFileInfo> kept;
                    for (const FTPFileInfo &entry : std::as_const(list)) {
                        if (ready.contains(entry.name)) {
                            kept.append(entry);
                        } else {
                            uploading.add(QStringLiteral("File %1 is still uploading, leaving it for the next poll")
                                              .arg(entry.name));
                            totalBytesToDownload -= entry.size;
                        }
                    }
                    list = kept;
                };
                keepSettled(metadataToDownload);
                keepSettled(imagesToDownload);
                log(QStringLiteral("Batch partly stable, proceeding with the %1 files that have settled")
                        .arg(metadataToDownload.size() + imagesToDownload.size()));
                ftpstatus::updateFoundFiles(status, int(imageFiles.size()), totalBytesToDownload,
                                            int(metadataToDownload.size()), int(imagesToDownload.size()));
            }
        }

        QCoro::Task<> downloading = downloadInTurn(files.toDownload, totalBytesToDownload, settledSizes, road,
                                                   &fetched);
        co_await std::move(downloading);
        if (ownerGone())
            co_return;
        status.setFtpStatusMessage(
            closingText(fetched.images.size(), fetched.sidecars, fetched.failed,
                        imageFiles.isEmpty() ? QStringLiteral("Directory is empty") : QStringLiteral("No new files"),
                        m_runWarnings));
    } catch (...) {
        failure = std::current_exception();
    }
    if (ownerGone())
        co_return;

    QCoro::Task<> closing = closeRun(failure, QStringLiteral("Error polling FTP: "));
    co_await std::move(closing);
    if (ownerGone())
        co_return;
    // Images that arrived before a failure are complete: they still get their captions.
    if (onNewFiles && (!failure || !fetched.images.isEmpty()))
        onNewFiles(fetched.images);
    StatusStore::Update update(status);
    status.setFtpIsChecking(false);
    status.setFtpIsDownloading(false);
}

void FTPWatcher::setAsideLeftovers(QList<FTPFileInfo> &sidecars, QList<FTPFileInfo> &images, qint64 &totalBytes)
{
    QHash<QString, qint64> stillThere;
    QStringList setAside;
    const auto keepNew = [&](QList<FTPFileInfo> &list) {
        QList<FTPFileInfo> kept;
        for (const FTPFileInfo &entry : std::as_const(list)) {
            const auto known = m_leftovers.constFind(entry.name);
            if (known == m_leftovers.cend() || *known != entry.size) {
                kept.append(entry);
                continue;
            }
            stillThere.insert(entry.name, entry.size);
            totalBytes -= entry.size;
            setAside.append(QStringLiteral("%1 (%2 bytes)").arg(entry.name, QString::number(entry.size)));
        }
        list = kept;
    };
    keepNew(sidecars);
    keepNew(images);
    // One that went, or changed and so is waited on again, is forgotten.
    m_leftovers = stillThere;
    if (setAside.isEmpty())
        return;
    const qsizetype count = setAside.size();
    if (count > kLoggedEntries) {
        setAside.resize(kLoggedEntries);
        setAside.append(QStringLiteral("… and %1 more").arg(count - kLoggedEntries));
    }
    log(QStringLiteral("Not waiting again for %1 upload%2 unchanged since an earlier poll: %3")
            .arg(count)
            .arg(plural(count), setAside.join(QStringLiteral(", "))));
}

QCoro::Task<bool> FTPWatcher::downloadSidecar(FTPFileInfo sidecar, qint64 expectedSize,
                                              FileTransferClient::Progress progress)
{
    const QString local = *localFileFor(sidecar.name);
    // The photographer may have changed the local copy while the batch settled.
    const LocalCopy copy = localCopyOf(sidecar, true);
    if (copy.status && (copy.status->size != sidecar.size || copy.otherCase)
        && keepsDifferentLocalFile(sidecar, copy.path, copy.status->size, [](const QString &message) { log(message); })) {
        co_return false;
    }
    // The old file stays until the new one is complete (the client replaces it then). The listed
    // time names the version only while the size is the listed one.
    QCoro::Task<> download = m_client->downloadFile(sidecar.name, local, false, expectedSize, std::move(progress),
                                                    expectedSize == sidecar.size ? sidecar.modified : QString());
    co_await std::move(download);
    log(QStringLiteral("Downloaded metadata file %1 to %2").arg(sidecar.name, local));
    if (ownerGone())
        co_return false;
    m_downloads->remember(local, expectedSize);
    removeReplacedSidecar(copy, local);
    co_return true;
}

QCoro::Task<bool> FTPWatcher::downloadSettledImage(FTPFileInfo image, QString local, std::optional<qint64> localSize,
                                                   FileTransferClient::Progress progress)
{
    if (localSize) {
        if (*localSize == image.size) {
            logToBoth(QStringLiteral("File %1 already exists locally with matching size (%2 bytes), skipping download")
                          .arg(image.name, QString::number(image.size)));
            co_return false;
        }
        if (keepsDifferentLocalFile(image, local, *localSize, [](const QString &message) { log(message); }))
            co_return false;
        logToBoth(QStringLiteral("File %1 exists locally but size differs (local: %2, FTP: %3) - will re-download")
                      .arg(image.name, QString::number(*localSize), QString::number(image.size)));
    }
    QCoro::Task<FileStability> wait = m_client->waitForFileToStabilize(image.name, m_timing.fileCheckInterval,
                                                                       m_timing.fileTimeout);
    const FileStability stability = co_await std::move(wait);
    if (ownerGone())
        co_return false;
    // A file whose size still changed when the time ran out is not taken half uploaded: the next
    // poll or request meets it again.
    if (!stability.stable || !stability.settled) {
        log(QStringLiteral("File %1 did not stabilize, skipping").arg(image.name));
        co_return false;
    }
    // A transfer cut short (a slow link) is resumed by the next poll while the server's file is
    // the one last listed.
    QCoro::Task<> download = m_client->downloadFile(image.name, local, false, stability.size, std::move(progress),
                                                    stability.modified);
    co_await std::move(download);
    log(QStringLiteral("Downloaded %1 to %2").arg(image.name, local));
    if (ownerGone())
        co_return false;
    // The size that was downloaded: a file that grew before it settled is not the listed one.
    m_downloads->remember(local, stability.size);
    co_return true;
}

QCoro::Task<> FTPWatcher::downloadAllFiles(OnNewFiles completion)
{
    StatusStore &status = *m_services.status;
    // One transfer run per folder: a poll or another download writing the same files.
    std::optional<TransferFolderLock> lock = TransferFolderLock::tryLock(m_localDownloadFolder);
    if (!lock) {
        log(QStringLiteral("Manual download refused - another transfer into ") + m_localDownloadFolder
            + QStringLiteral(" is running"));
        status.setFtpStatusMessage(QStringLiteral("FTP download already in progress, try again when it ends"));
        co_return;
    }

    ftpstatus::resetForDownloadAll(status);
    m_runWarnings.clear();
    // A sidecar kept for the user's edits is warned of when the server holds a new upload of it.
    const Road road{QStringLiteral("Manual download - Total files found on server: %1"),
                    QStringLiteral("Image files to download: %1"), QStringLiteral("skipping"), true, log};
    Fetched fetched;
    std::exception_ptr failure;
    try {
        QCoro::Task<RunFiles> listing = listForRun(road);
        const RunFiles files = co_await std::move(listing);
        if (ownerGone())
            co_return;
        ftpstatus::updateFoundFiles(status, int(files.onServer.images.size()), files.totalBytes,
                                    int(files.toDownload.sidecars.size()), int(files.toDownload.images.size()));

        // No batch wait: each image waits for its own size to settle.
        QCoro::Task<> downloading = downloadInTurn(files.toDownload, files.totalBytes, {}, road, &fetched);
        co_await std::move(downloading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (ownerGone())
        co_return;

    QCoro::Task<> closing = closeRun(failure, QStringLiteral("Error downloading all files: "));
    co_await std::move(closing);
    if (ownerGone())
        co_return;
    if (!failure) {
        status.setFtpStatusMessage(closingText(fetched.images.size(), fetched.sidecars, fetched.failed,
                                               QStringLiteral("No new files"), m_runWarnings));
    }
    {
        StatusStore::Update update(status);
        status.setFtpIsChecking(false);
        status.setFtpIsDownloading(false);
    }
    // The folder is free again before the images are captioned. Images that arrived before a
    // failure are complete and now at home with the server's size, so no later request fetches
    // them again: they get their captions now.
    lock.reset();
    if (!fetched.images.isEmpty() && completion)
        completion(fetched.images);
}

QCoro::Task<> FTPWatcher::closeRun(std::exception_ptr failure, QString errorLead)
{
    QCoro::Task<> recording = m_downloads->save();
    co_await std::move(recording);
    if (failure && !ownerGone()) {
        log(errorLead + errorLogText(failure));
        ftpstatus::setError(*m_services.status, errorUserText(failure));
    }
}

} // namespace varnel
