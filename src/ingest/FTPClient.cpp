#include "ingest/FTPClient.h"

#include "ingest/FTPClientLog.h"
#include "ingest/FTPError.h"
#include "ingest/FTPPartFile.h"
#include "ingest/FTPTransfer.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "platform/WorkerThread.h"
#include "stores/SettingsStore.h"
#include "stores/StatusStore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <curl/curl.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <utility>

namespace varnel {

Pause systemPause()
{
    return [](std::chrono::nanoseconds duration) { return QCoro::sleepFor(duration); };
}

namespace {

using detail::brokeOffMidway;
using detail::downloadTimeLimit;
using detail::escapedForLog;
using detail::kLoggedListingLines;
using detail::log;
using detail::logToBoth;
using detail::PartFile;
using detail::perform;
using detail::requestFor;
using detail::stoppedTransfer;
using detail::TransferOutcome;
using detail::TransferRequest;

// Refusals for now (4xx) of a kept part's restart point in a row after which the part is given up
// and its file downloaded whole.
constexpr int kRestartRefusalsForNow = 2;

// Builds the "/"-separated path of an address, every byte outside the unreserved set encoded.
QString encodedPath(const QString &path)
{
    QStringList segments = path.split(QLatin1Char('/'));
    for (QString &segment : segments)
        segment = QString::fromLatin1(QUrl::toPercentEncoding(segment));
    return segments.join(QLatin1Char('/'));
}

// The log line of a transfer that could not open its stream: no connection, the login refused,
// or the server refused the folder or the file.
QString openFailureText(const QString &reason)
{
    return QStringLiteral("Failed to open stream, status: 7 (") + reason + QLatin1Char(')');
}

// Hands download progress to the main thread; reports that arrive after the download has ended
// are dropped.
struct ProgressRelay {
    std::atomic<bool> open{true};
    FileTransferClient::Progress progress;
};

// What one transfer of a download has received.
struct DownloadReceived {
    qint64 from = 0; // where in the file the server was asked to start
    // The bytes the part holds from `from` on, which the first ones to arrive must match: they
    // prove that the part is the start of the file the server has now.
    QByteArray overlap;
    qint64 total = 0; // bytes received by this transfer, the overlap's included
    int writeError = 0;
    bool tooLong = false; // more bytes came than the expected size
    bool differs = false; // the bytes that came differ from those kept
};

// Empties the part for a transfer from the start of the file; a part that cannot be emptied
// fails the download.
void startPartOver(PartFile &part, const QString &localPath)
{
    if (!part.startOver()) {
        const int error = errno;
        throw Error(FTPError::cannotCreateFile, QString::fromLocal8Bit(std::strerror(error)), error, localPath);
    }
}

// The part a download to `local` (`localPath` as the caller gave it) writes to: the one `version`
// names, with what an earlier attempt kept there, else a new one.
std::shared_ptr<PartFile> takePart(const QFileInfo &local, const QString &localPath, std::optional<qint64> expectedSize,
                                   const std::optional<QByteArray> &version)
{
    const QString folder = local.absolutePath();
    auto part = std::make_shared<PartFile>();
    int createError = 0;
    if (!part->open(folder, local.fileName(), version, &createError)) {
        log(QStringLiteral("Failed to create file at: ") + localPath);
        log(QStringLiteral("Directory exists: ") + boolText(QFileInfo(folder).isDir()));
        log(QStringLiteral("Directory writable: ")
            + boolText(::access(QFile::encodeName(folder).constData(), W_OK) == 0));
        throw Error(FTPError::cannotCreateFile, QString::fromLocal8Bit(std::strerror(createError)), createError,
                    localPath);
    }
    // A part as long as the file is checked and finished all the same: the server's answer ends
    // with the bytes kept (a transfer cut after its last byte, before the server's final word). A
    // longer one is of no use.
    if (expectedSize && part->resumeFrom > *expectedSize)
        startPartOver(*part, localPath);
    return part;
}

// Where the next transfer into `part` starts: up to `overlap` bytes before the end of what the
// part keeps, which the server is asked for again. None when the part cannot read those bytes
// back.
std::shared_ptr<DownloadReceived> overlapToProve(const PartFile &part, qint64 overlap)
{
    auto received = std::make_shared<DownloadReceived>();
    const qint64 kept = part.resumeFrom;
    received->from = kept - std::clamp<qint64>(overlap, 0, kept);
    received->overlap = part.read(received->from, kept - received->from);
    if (received->overlap.size() != kept - received->from)
        return nullptr;
    return received;
}

// The sink of one transfer into `part`, which keeps `kept` bytes from an earlier attempt: blocks
// before the kept end are compared with the overlap, the rest is written; more than
// `expectedSize` bytes cut the transfer. Progress goes to `relay` and to the log.
std::function<bool(const char *, size_t)> downloadSink(std::shared_ptr<PartFile> part,
                                                       std::shared_ptr<DownloadReceived> received,
                                                       std::shared_ptr<ProgressRelay> relay, Clock clock,
                                                       std::optional<qint64> expectedSize, qint64 kept)
{
    // When progress was last reported, from the first block on; reports come at most once a
    // second.
    auto lastReport = std::make_shared<std::optional<QDateTime>>();
    auto blocks = std::make_shared<qint64>(0);
    return [part, received, relay, clock, lastReport, blocks, expectedSize, kept](const char *data, size_t size) {
        const qint64 position = received->from + received->total;
        if (expectedSize && position + qint64(size) > *expectedSize) {
            received->tooLong = true;
            return false;
        }
        // What comes before the kept end is compared, not written.
        if (position < kept) {
            const qint64 checked = std::min(qint64(size), kept - position);
            if (std::memcmp(data, received->overlap.constData() + (position - received->from), size_t(checked)) != 0) {
                received->differs = true;
                return false;
            }
            received->total += checked;
            data += checked;
            size -= size_t(checked);
        }
        if (size > 0 && !part->writeAll(data, size, &received->writeError))
            return false;
        received->total += qint64(size);
        const qint64 block = (*blocks)++;
        const QDateTime now = clock();
        if (!*lastReport)
            *lastReport = now;
        if ((*lastReport)->msecsTo(now) >= 1000) {
            *lastReport = now;
            const qint64 total = std::max(kept, received->from + received->total);
            if (relay->progress) {
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [relay, total] {
                        if (relay->open)
                            relay->progress(total);
                    },
                    Qt::QueuedConnection);
            }
            logToBoth(QStringLiteral("Progress update: %1 bytes downloaded").arg(total));
            if (block % 100 == 0)
                logToBoth(QStringLiteral("Downloaded %1 bytes so far...").arg(total));
        }
        return true;
    };
}

} // namespace

// Where the file comes from and goes to, the part it is written to and, of the last transfer,
// what it brought.
struct FTPClient::Download {
    QString url;
    QString password;
    QString remoteFilename;
    QString localPath;
    std::optional<qint64> expectedSize;
    std::shared_ptr<PartFile> part;
    std::shared_ptr<ProgressRelay> relay;
    // Of the last transfer: what it received, its time limit and how it ended.
    std::shared_ptr<DownloadReceived> received;
    std::chrono::milliseconds timeLimit{};
    TransferOutcome outcome;
};

FTPClient::FTPClient(QString host, QString username, std::function<QString()> passwordProvider, QString path, int port,
                     StatusStore *status, Limits limits, Clock clock, Pause pause)
    : m_host(std::move(host))
    , m_username(std::move(username))
    , m_passwordProvider(std::move(passwordProvider))
    , m_path(std::move(path))
    , m_port(port)
    , m_status(status)
    , m_limits(limits)
    , m_clock(std::move(clock))
    , m_pause(std::move(pause))
    , m_handles(std::make_shared<detail::CurlHandles>())
{
    if (QCoreApplication *application = QCoreApplication::instance()) {
        m_handles->quitConnection = QObject::connect(application, &QCoreApplication::aboutToQuit,
                                                     [handles = std::weak_ptr(m_handles)] {
                                                         if (const auto held = handles.lock())
                                                             held->aborted = true;
                                                     });
    }
}

FTPClient::~FTPClient() = default;

void FTPClient::abortTransfers()
{
    m_handles->aborted = true;
}

std::unique_ptr<FTPClient> FTPClient::fromSettings(SettingsStore &settings, StatusStore *status, Limits limits)
{
    const QString password = settings.ftpPassword();
    const QString path = settings.ftpPath().isEmpty() ? QStringLiteral("/") : settings.ftpPath();
    return std::make_unique<FTPClient>(
        settings.ftpHost(), settings.ftpUsername(), [password] { return password; }, path, settings.ftpPort(), status,
        limits);
}

QString FTPClient::folderPath() const
{
    return m_path.endsWith(QLatin1Char('/')) ? m_path : m_path + QLatin1Char('/');
}

std::optional<QString> FTPClient::makeURL(const QString &remotePath) const
{
    if (!remotePath.isEmpty() && !remotePath.startsWith(QLatin1Char('/')))
        return std::nullopt;
    if (m_port < 0 || m_port > 65535)
        return std::nullopt;
    QUrl url;
    url.setScheme(QStringLiteral("ftp"));
    url.setHost(m_host, QUrl::StrictMode);
    url.setPort(m_port);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    // curl reads the address's path relative to the folder the login lands in; a first segment
    // of "%2F" makes it the server's absolute path.
    QString path = remotePath.isEmpty() ? QStringLiteral("/") : remotePath;
    QString encoded = QStringLiteral("/%2F") + encodedPath(path.mid(1));
    if (path.endsWith(QLatin1Char('/')) && !encoded.endsWith(QLatin1Char('/')))
        encoded += QLatin1Char('/');
    return url.toString(QUrl::FullyEncoded) + encoded;
}

QString FTPClient::displayURL(const QString &remotePath) const
{
    return QStringLiteral("ftp://") + QString::fromLatin1(QUrl::toPercentEncoding(m_username)) + QStringLiteral(":***@")
           + m_host + QLatin1Char(':') + QString::number(m_port) + encodedPath(remotePath);
}

QString FTPClient::masked(QString text) const
{
    const QString password = m_passwordProvider ? m_passwordProvider() : QString();
    if (password.isEmpty())
        return text;
    text.replace(password, QStringLiteral("***"));
    text.replace(QString::fromLatin1(QUrl::toPercentEncoding(password)), QStringLiteral("***"));
    return text;
}

bool FTPClient::isSafeFileName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

QCoro::Task<QList<FTPFileInfo>> FTPClient::listFiles()
{
    const QString folder = folderPath();
    const std::optional<QString> url = makeURL(folder);
    if (!url)
        throw Error(FTPError::invalidURL);
    logToBoth(QStringLiteral("Listing files from path: ") + folder);
    logToBoth(QStringLiteral("Constructed URL: ") + masked(displayURL(folder)));
    logToBoth(QStringLiteral("Using CFNetwork FTP stream for directory listing"));

    const QString password = m_passwordProvider ? m_passwordProvider() : QString();
    TransferRequest request = requestFor(*url, m_username, password, m_limits, m_clock);
    request.timeLimitMs = m_limits.listingTimeLimit.count();
    struct Received {
        QByteArray bytes;
        int reads = 0;
        bool tooLarge = false;
        // While what came so far is the start of the last listing, its read lines wait here: a
        // listing that turns out the same as the last one does not repeat them.
        bool sameSoFar = false;
        QStringList heldReads;
    };
    auto received = std::make_shared<Received>();
    received->sameSoFar = m_lastListing.has_value();
    request.sink = [received, limit = m_limits.maxListingBytes,
                    previous = m_lastListing.value_or(QByteArray())](const char *data, size_t size) {
        if (received->bytes.size() + qsizetype(size) > limit) {
            received->tooLarge = true;
            return false;
        }
        const qsizetype from = received->bytes.size();
        received->bytes.append(data, qsizetype(size));
        if (received->sameSoFar
            && (received->bytes.size() > previous.size()
                || QByteArrayView(previous).sliced(from, qsizetype(size)) != QByteArrayView(data, qsizetype(size)))) {
            received->sameSoFar = false;
            for (const QString &line : std::exchange(received->heldReads, {}))
                logToBoth(line);
        }
        if (++received->reads <= kLoggedListingLines) {
            QString line = QStringLiteral("Read %1 bytes (total: %2)").arg(size).arg(received->bytes.size());
            if (received->sameSoFar)
                received->heldReads.append(std::move(line));
            else
                logToBoth(line);
        }
        return true;
    };
    request.onConnected = [] { logToBoth(QStringLiteral("Connection established, reading data...")); };
    logToBoth(QStringLiteral("Stream created, opening connection..."));

    ++m_counts.listings;
    QCoro::Task<TransferOutcome> transfer = onWorkerThread(
        [handles = m_handles, request = std::move(request)] { return perform(*handles, request); });
    const TransferOutcome outcome = co_await std::move(transfer);
    const QByteArray *listing = &received->bytes;
    const bool unchanged = outcome.code == CURLE_OK && received->sameSoFar && m_lastListing
                           && listing->size() == m_lastListing->size();
    if (!unchanged || unchangedFileLinesWanted()) {
        for (const QString &line : std::as_const(received->heldReads))
            logToBoth(line);
        if (received->reads > kLoggedListingLines)
            logToBoth(QStringLiteral("… and %1 more reads").arg(received->reads - kLoggedListingLines));
    }

    if (received->tooLarge) {
        logToBoth(QStringLiteral("Read error: listing too large (more than %1 bytes); it is not used")
                      .arg(m_limits.maxListingBytes));
        throw Error(FTPError::readError, QStringLiteral("listing too large"));
    }
    if (outcome.code != CURLE_OK) {
        if (const std::optional<Error> stopped = stoppedTransfer(outcome, m_limits.listingTimeLimit, listing->size()))
            throw *stopped;
        if (brokeOffMidway(outcome, listing->size())) {
            // A listing cut short is never taken for the whole folder.
            log(QStringLiteral("Read error: -1 (") + outcome.reason + QLatin1Char(')'));
            throw Error(FTPError::readError, outcome.reason);
        }
        logToBoth(openFailureText(outcome.reason));
        throw Error(FTPError::cannotOpenStream, outcome.reason);
    }
    log(QStringLiteral("Stream reached end"));
    logToBoth(QStringLiteral("Finished reading, total data size: %1 bytes").arg(listing->size()));
    const std::optional<QByteArray> previous = std::exchange(m_lastListing, *listing);
    if (listing->isEmpty()) {
        logToBoth(QStringLiteral("Directory listing is empty - directory contains no files"));
        if (m_status)
            m_status->setFtpStatusMessage(QStringLiteral("Directory is empty"));
        co_return QList<FTPFileInfo>();
    }
    co_return parseDirectoryListing(*listing, password, previous);
}

QCoro::Task<FTPFileInfo> FTPClient::listedFile(QString filename)
{
    const QList<FTPFileInfo> entries = co_await listFiles();
    for (const FTPFileInfo &entry : entries) {
        if (!entry.isDirectory && entry.name == filename)
            co_return entry;
    }
    throw Error(FTPError::fileNotFound, QString(), 0, filename);
}

QCoro::Task<qint64> FTPClient::getFileSize(QString filename)
{
    QCoro::Task<FTPFileInfo> listing = listedFile(filename);
    const FTPFileInfo entry = co_await std::move(listing);
    co_return entry.size;
}

QCoro::Task<> FTPClient::downloadFile(QString remoteFilename, QString localPath, bool useSecurityScope,
                                      std::optional<qint64> expectedSize, Progress progress, QString listedTime)
{
    // Folders the user chose need no access grant on this system; the flag has nothing to do.
    Q_UNUSED(useSecurityScope);
    if (!isSafeFileName(remoteFilename)) {
        log(QStringLiteral("Refusing file name from the server: ") + escapedForLog(remoteFilename));
        throw Error(FTPError::invalidURL);
    }
    const std::optional<QString> url = makeURL(folderPath() + remoteFilename);
    if (!url)
        throw Error(FTPError::invalidURL);

    const QFileInfo local(localPath);
    const QString folder = local.absolutePath();
    if (!QFileInfo::exists(folder)) {
        if (!QDir().mkpath(folder)) {
            log(QStringLiteral("Failed to create destination directory: ")
                + QString::fromLocal8Bit(std::strerror(errno)));
            throw Error(FTPError::cannotCreateFile, QString(), 0, folder);
        }
        log(QStringLiteral("Created destination directory: ") + folder);
    }
    const bool writable = ::access(QFile::encodeName(folder).constData(), W_OK) == 0;
    log(QStringLiteral("Directory writable: ") + boolText(writable));
    if (!writable) {
        log(QStringLiteral("Directory is not writable. This may be a permissions issue."));
        throw Error(FTPError::cannotCreateFile, QString(), 0, folder);
    }
    // The data goes to a hidden file beside the target and takes the target's name only once it
    // is complete: a broken transfer leaves the old file as it was and nothing a scan could take.
    QCoro::Task<std::optional<QByteArray>> asking = downloadVersion(*url, remoteFilename, expectedSize, listedTime);
    const std::optional<QByteArray> version = co_await std::move(asking);
    Download download;
    download.url = *url;
    download.remoteFilename = remoteFilename;
    download.localPath = localPath;
    download.expectedSize = expectedSize;
    download.part = takePart(local, localPath, expectedSize, version);
    download.relay = std::make_shared<ProgressRelay>();
    download.relay->progress = progress;
    download.password = m_passwordProvider ? m_passwordProvider() : QString();
    // A second transfer only when the first found the part of no use: one that differs from the
    // server's file, or a server that refuses to go on from a point.
    for (;;) {
        QCoro::Task<bool> attempt = downloadAttempt(download);
        if (co_await std::move(attempt))
            break;
    }
    download.relay->open = false;
    const std::shared_ptr<PartFile> &part = download.part;
    const std::shared_ptr<DownloadReceived> &received = download.received;
    const TransferOutcome &outcome = download.outcome;
    const std::chrono::milliseconds timeLimit = download.timeLimit;
    const qint64 thisAttempt = received->total;
    const qint64 total = received->from + thisAttempt;

    if (received->writeError != 0) {
        log(QStringLiteral("Failed to write to ") + QFile::decodeName(part->path) + QStringLiteral(": ")
            + QString::fromLocal8Bit(std::strerror(received->writeError)));
        throw Error(FTPError::cannotCreateFile, QString::fromLocal8Bit(std::strerror(received->writeError)),
                    received->writeError, localPath);
    }
    if (received->tooLong) {
        logToBoth(QStringLiteral("ERROR: The server sent more than the %1 bytes it listed; the local file is left as "
                                 "it was")
                      .arg(*expectedSize));
        throw Error(FTPError::readError, QStringLiteral("more data than listed"), 0, remoteFilename);
    }
    if (outcome.code != CURLE_OK) {
        // A transfer cut short keeps what arrived for the next attempt: a slow link gets there
        // in several, and so does one whose restart point the server refused for now. One the
        // server refused (no such file) starts over next time.
        const bool restartRefusedForNow = outcome.code == CURLE_QUOTE_ERROR && received->from > 0;
        if (outcome.aborted || outcome.pastTimeLimit || !outcome.connected || restartRefusedForNow
            || brokeOffMidway(outcome, thisAttempt)) {
            part->keepForLater();
            if (part->kept)
                logToBoth(QStringLiteral("Kept the %1 bytes of %2 that arrived; the next attempt goes on from there")
                              .arg(part->resumeFrom + part->written)
                              .arg(escapedForLog(remoteFilename)));
        }
        if (std::optional<Error> stopped = stoppedTransfer(outcome, timeLimit, thisAttempt)) {
            throw Error(FTPError(stopped->code()), stopped->detail(), stopped->number(), remoteFilename);
        }
        if (brokeOffMidway(outcome, thisAttempt)) {
            log(QStringLiteral("Read error: -1 (") + outcome.reason
                + QStringLiteral(") after %1 bytes").arg(thisAttempt));
            throw Error(FTPError::readError, outcome.reason, 0, remoteFilename);
        }
        log(openFailureText(outcome.reason));
        // Logged in, the server refused this file: its reply tells the failure from one of the
        // connection or the login, which every other file would meet too.
        throw Error(FTPError::cannotOpenStream, outcome.reason, outcome.connected ? int(outcome.replyCode) : 0,
                    remoteFilename);
    }
    log(QStringLiteral("Stream reached end"));
    if (progress)
        progress(total);
    logToBoth(QStringLiteral("Download complete. Total bytes downloaded: %1").arg(total));

    // Only the whole file is taken: the byte count must match what the listing and the server
    // announced.
    if (expectedSize && total != *expectedSize) {
        logToBoth(QStringLiteral("ERROR: Received %1 bytes of %2, the size the server listed; the local file is "
                                 "left as it was")
                      .arg(total)
                      .arg(*expectedSize));
        throw Error(FTPError::readError, QString(), 0, remoteFilename);
    }
    if (outcome.announcedSize >= 0 && thisAttempt != qint64(outcome.announcedSize)) {
        logToBoth(QStringLiteral("ERROR: Received %1 bytes of the %2 the server announced; the local file is left "
                                 "as it was")
                      .arg(thisAttempt)
                      .arg(qint64(outcome.announcedSize)));
        throw Error(FTPError::readError, QString(), 0, remoteFilename);
    }
    if (total == 0) {
        logToBoth(QStringLiteral("File size on disk: 0 bytes"));
        logToBoth(QStringLiteral("ERROR: File was created but is empty!"));
        throw Error(FTPError::readError, QString(), 0, remoteFilename);
    }
    if (const int error = part->flushAndClose(); error != 0) {
        log(QStringLiteral("Failed to write to ") + QFile::decodeName(part->path) + QStringLiteral(": ")
            + QString::fromLocal8Bit(std::strerror(error)));
        throw Error(FTPError::cannotCreateFile, QString::fromLocal8Bit(std::strerror(error)), error, localPath);
    }
    if (::rename(part->path.constData(), QFile::encodeName(localPath).constData()) != 0) {
        const int error = errno;
        log(QStringLiteral("Failed to move the download into place at ") + localPath + QStringLiteral(": ")
            + QString::fromLocal8Bit(std::strerror(error)));
        throw Error(FTPError::cannotCreateFile, QString::fromLocal8Bit(std::strerror(error)), error, localPath);
    }
    part->committed = true;
    logToBoth(QStringLiteral("File size on disk: %1 bytes").arg(QFileInfo(localPath).size()));
}

QCoro::Task<std::optional<QByteArray>>
FTPClient::downloadVersion(QString url, QString remoteFilename, std::optional<qint64> expectedSize, QString listedTime)
{
    // A file whose size and time the listing gave can be resumed by a later download of the same
    // version, so the part is named after them and after the time the server gives to the second
    // (a listing's is to the minute at best). A server that refuses to resume gets no such part.
    if (!expectedSize || *expectedSize <= 0 || listedTime.isEmpty() || m_handles->refusesRestart)
        co_return std::nullopt;
    QCoro::Task<std::optional<qint64>> asking = modificationTime(url, remoteFilename);
    const std::optional<qint64> modified = co_await std::move(asking);
    const QByteArray version = QByteArray::number(*expectedSize) + '\n' + listedTime.toUtf8() + '\n'
                               + (modified ? QByteArray::number(*modified) : QByteArray()) + '\n'
                               + remoteFilename.toUtf8();
    co_return version;
}

QCoro::Task<bool> FTPClient::downloadAttempt(Download &download)
{
    const std::shared_ptr<PartFile> &part = download.part;
    const qint64 kept = part->resumeFrom;
    download.received = overlapToProve(*part, m_limits.resumeOverlap);
    if (!download.received) {
        startPartOver(*part, download.localPath);
        co_return false;
    }
    const std::shared_ptr<DownloadReceived> received = download.received;
    const QString &remoteFilename = download.remoteFilename;
    const std::optional<qint64> &expectedSize = download.expectedSize;
    if (kept > 0) {
        logToBoth(QStringLiteral("Resuming %1 at byte %2 of %3, where an earlier attempt stopped, once the %4 "
                                 "bytes before it match")
                      .arg(escapedForLog(remoteFilename))
                      .arg(kept)
                      .arg(*expectedSize)
                      .arg(kept - received->from));
    }

    TransferRequest request = requestFor(download.url, m_username, download.password, m_limits, m_clock);
    // The limit is that of the bytes still to come.
    const std::optional<qint64> toCome = expectedSize ? std::optional(*expectedSize - received->from) : std::nullopt;
    download.timeLimit = downloadTimeLimit(m_limits, toCome);
    request.timeLimitMs = download.timeLimit.count();
    request.resumeFrom = received->from;
    request.onConnected = [] { logToBoth(QStringLiteral("Connection established for download, starting read...")); };
    request.sizeKnown = expectedSize.has_value();
    request.sink = downloadSink(part, received, download.relay, m_clock, expectedSize, kept);
    logToBoth(QStringLiteral("Starting to read file data..."));

    ++m_counts.downloads;
    QCoro::Task<TransferOutcome> transfer = onWorkerThread(
        [handles = m_handles, request = std::move(request)] { return perform(*handles, request); });
    download.outcome = co_await std::move(transfer);
    // Data came: the server went on from the point asked for.
    if (received->from > 0 && received->total > 0)
        m_handles->restartsRefusedForNow.erase(part->path);
    if (received->differs) {
        logToBoth(QStringLiteral("The %1 bytes kept of %2 are not the start of the server's file any more (the "
                                 "bytes before byte %1 differ); starting over")
                      .arg(kept)
                      .arg(escapedForLog(remoteFilename)));
        startPartOver(*part, download.localPath);
        co_return false;
    }
    if (download.outcome.code == CURLE_QUOTE_ERROR && received->from > 0) {
        // The restart point is the one command sent before the transfer. Only a permanent refusal
        // (a 5xx reply) means that the server cannot go on from a point; one for now (4xx: busy,
        // out of resources) fails this attempt, which keeps the part for the next. Refused for now
        // again, the part is given up and the file comes whole in this attempt: a server that
        // always answers so would otherwise hold the file back until the part is swept a day later.
        if (download.outcome.replyCode < 500) {
            const int refusals = ++m_handles->restartsRefusedForNow[part->path];
            if (refusals < kRestartRefusalsForNow) {
                logToBoth(QStringLiteral("The server cannot go on from a point just now (%1); the next attempt at %2 "
                                         "asks again")
                              .arg(download.outcome.reason, escapedForLog(remoteFilename)));
                co_return true;
            }
            logToBoth(QStringLiteral("The server has refused to go on from a point for now %1 times in a row (%2); "
                                     "dropping the %3 bytes kept of %4 and downloading it whole")
                          .arg(refusals)
                          .arg(download.outcome.reason)
                          .arg(kept)
                          .arg(escapedForLog(remoteFilename)));
            // The part starts over: a later one under its name counts its own refusals.
            m_handles->restartsRefusedForNow.erase(part->path);
            startPartOver(*part, download.localPath);
            co_return false;
        }
        m_handles->refusesRestart = true;
        logToBoth(QStringLiteral("The server refuses to go on from a point (REST); downloading %1 whole, and "
                                 "keeping no part of a download cut short from now on")
                      .arg(escapedForLog(remoteFilename)));
        part->resumable = false;
        startPartOver(*part, download.localPath);
        co_return false;
    }
    co_return true;
}

QCoro::Task<std::optional<qint64>> FTPClient::modificationTime(QString url, QString remoteFilename)
{
    TransferRequest request = requestFor(url, m_username, m_passwordProvider ? m_passwordProvider() : QString(),
                                         m_limits, m_clock);
    request.timeLimitMs = m_limits.listingTimeLimit.count();
    request.headOnly = true;
    // What curl writes for such a request is of no use here.
    request.sink = [](const char *, size_t) { return true; };
    QCoro::Task<TransferOutcome> asking = onWorkerThread(
        [handles = m_handles, request = std::move(request)] { return perform(*handles, request); });
    const TransferOutcome outcome = co_await std::move(asking);
    // Without an answer about the file the version is not known: the download stops here, before
    // it could take a part kept for it for one of another version.
    if (std::optional<Error> stopped = stoppedTransfer(outcome, m_limits.listingTimeLimit, 0))
        throw Error(FTPError(stopped->code()), stopped->detail(), stopped->number(), remoteFilename);
    if (!outcome.connected || outcome.stalled) {
        log(openFailureText(outcome.reason));
        throw Error(FTPError::cannotOpenStream, outcome.reason, 0, remoteFilename);
    }
    // A server that does not give the time, or not for this file (which the transfer that follows
    // then reports), gives none.
    if (outcome.code != CURLE_OK || outcome.fileTime < 0)
        co_return std::nullopt;
    co_return qint64(outcome.fileTime);
}

QCoro::Task<bool> FTPClient::testConnection()
{
    try {
        QCoro::Task<QList<FTPFileInfo>> listing = listFiles();
        co_await std::move(listing);
    } catch (const Error &error) {
        log(QStringLiteral("Connection test failed: ") + error.logText());
        throw;
    }
    co_return true;
}

namespace {

std::chrono::nanoseconds pauseOf(double seconds)
{
    return std::chrono::nanoseconds(qint64(seconds * 1e9));
}

} // namespace

QCoro::Task<FileStability> FTPClient::waitForFileToStabilize(QString filename, double checkInterval, double timeout)
{
    FileStability result;
    qint64 lastSize = -1;
    int stableCount = 0;
    bool lastTwoAgree = false;
    const QDateTime start = m_clock();
    const auto pause = pauseOf(checkInterval);
    while (double(start.msecsTo(m_clock())) / 1000.0 < timeout) {
        std::optional<qint64> size;
        try {
            QCoro::Task<FTPFileInfo> reading = listedFile(filename);
            const FTPFileInfo entry = co_await std::move(reading);
            size = entry.size;
            result.modified = entry.modified;
        } catch (const Error &error) {
            if (!error.is(FTPError::fileNotFound))
                throw;
        }
        if (size) {
            if (lastSize != -1 && *size != lastSize)
                result.sawChange = true;
            lastTwoAgree = lastSize != -1 && *size == lastSize && *size >= 1;
            if (*size == lastSize && *size >= 1) {
                if (++stableCount >= 2) {
                    log(QStringLiteral("File %1 is stable at size %2").arg(filename, QString::number(*size)));
                    result.stable = true;
                    result.settled = true;
                    result.size = *size;
                    co_return result;
                }
            } else {
                stableCount = (lastSize == -1 && *size >= 1) ? 1 : 0;
                lastSize = *size;
            }
        }
        QCoro::Task<> pausing = m_pause(pause);
        co_await std::move(pausing);
    }
    result.size = lastSize;
    result.settled = lastTwoAgree;
    if (lastSize >= 1) {
        log(QStringLiteral("File %1 appears stable at size %2 (timeout reached)")
                .arg(filename, QString::number(lastSize)));
        result.stable = true;
    } else {
        log(QStringLiteral("Timeout waiting for file %1 to stabilize").arg(filename));
    }
    co_return result;
}

QCoro::Task<BatchStability> FTPClient::waitForBatchToStabilize(QStringList filenames, double checkInterval,
                                                               double timeout)
{
    BatchStability result;
    if (filenames.isEmpty()) {
        result.allStable = true;
        co_return result;
    }
    log(QStringLiteral("Waiting for batch of %1 files to stabilize...").arg(filenames.size()));
    QHash<QString, qint64> lastSizes;
    QHash<QString, int> stableCounts;
    // Whether the name's last two readings agreed on a non-zero size.
    QHash<QString, bool> settled;
    // The size of each name that has read the same in every reading so far.
    QHash<QString, qint64> unchanged;
    bool firstPass = true;
    const QDateTime start = m_clock();
    const auto pause = pauseOf(checkInterval);
    while (double(start.msecsTo(m_clock())) / 1000.0 < timeout) {
        // One listing answers for every name of the pass.
        QCoro::Task<QList<FTPFileInfo>> listing = listFiles();
        const QList<FTPFileInfo> entries = co_await std::move(listing);
        QHash<QString, qint64> sizes;
        for (const FTPFileInfo &entry : entries) {
            if (!entry.isDirectory && !sizes.contains(entry.name))
                sizes.insert(entry.name, entry.size);
        }
        bool allStable = true;
        for (const QString &name : std::as_const(filenames)) {
            const auto found = sizes.constFind(name);
            if (found == sizes.cend()) {
                allStable = false;
                settled[name] = false;
                unchanged.remove(name);
                continue;
            }
            const qint64 size = *found;
            if (firstPass)
                unchanged.insert(name, size);
            else if (unchanged.value(name, size) != size)
                unchanged.remove(name);
            const auto previous = lastSizes.constFind(name);
            if (previous != lastSizes.cend()) {
                settled[name] = size >= 1 && size == *previous;
                if (size >= 1 && size == *previous) {
                    if (++stableCounts[name] < 2)
                        allStable = false;
                } else {
                    stableCounts[name] = 0;
                    lastSizes[name] = size;
                    allStable = false;
                }
            } else {
                settled[name] = false;
                if (size >= 1) {
                    lastSizes[name] = size;
                    stableCounts[name] = 1;
                }
                allStable = false;
            }
        }
        firstPass = false;
        if (allStable) {
            log(QStringLiteral("All %1 files in batch are stable").arg(filenames.size()));
            result.allStable = true;
            result.ready = filenames;
            for (const QString &name : std::as_const(filenames))
                result.sizes.insert(name, lastSizes.value(name));
            co_return result;
        }
        QCoro::Task<> pausing = m_pause(pause);
        co_await std::move(pausing);
    }
    // Time is up: what has settled goes ahead, what is still empty or growing waits.
    for (const QString &name : std::as_const(filenames)) {
        if (settled.value(name)) {
            result.ready.append(name);
            result.sizes.insert(name, lastSizes.value(name));
        } else if (const auto same = unchanged.constFind(name); same != unchanged.cend()) {
            result.unchanged.insert(name, *same);
        }
    }
    if (result.ready.isEmpty())
        log(QStringLiteral("Timeout waiting for batch to stabilize"));
    else if (result.ready.size() == filenames.size())
        log(QStringLiteral("Batch appears stable (timeout reached, all files have size > 0)"));
    else
        log(QStringLiteral("Batch partly stable at the time limit: %1 of %2 files have settled")
                .arg(result.ready.size())
                .arg(filenames.size()));
    co_return result;
}

} // namespace varnel
