#include "ingest/FTPTransfer.h"

#include "ingest/FTPClient.h"
#include "ingest/FTPClientLog.h"
#include "ingest/FTPError.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>

#include <algorithm>

namespace varnel {
namespace detail {

CurlHandles::CurlHandles()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlHandles::~CurlHandles()
{
    QObject::disconnect(quitConnection);
    for (CURL *handle : m_idle)
        curl_easy_cleanup(handle);
}

CURL *CurlHandles::take()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_idle.empty()) {
            CURL *handle = m_idle.back();
            m_idle.pop_back();
            // Clears the options; the open connection stays with the handle.
            curl_easy_reset(handle);
            return handle;
        }
    }
    return curl_easy_init();
}

void CurlHandles::give(CURL *handle)
{
    std::lock_guard lock(m_mutex);
    if (m_idle.size() < kMaxIdle)
        m_idle.push_back(handle);
    else
        curl_easy_cleanup(handle);
}

namespace {

size_t onData(char *data, size_t size, size_t count, void *context)
{
    auto *request = static_cast<TransferRequest *>(context);
    const size_t bytes = size * count;
    return request->sink(data, bytes) ? bytes : 0;
}

struct ConnectedFlag {
    TransferRequest *request;
    bool connected = false;
};

// What a transfer is judged by while it runs, on its thread.
struct TransferWatch {
    CurlHandles *handles = nullptr;
    const TransferRequest *request = nullptr;
    QDateTime deadline;
    curl_off_t lastCount = 0; // bytes received at the last look
    QDateTime lastMove; // when that count last changed, or the transfer was asked for
    bool pastDeadline = false;
    bool stalled = false;
};

// curl calls it many times a second while data flows and about once a second while none does:
// a transfer stops there when the application quits, at its time limit, and when no byte has
// come for the stall time.
int onProgress(void *context, curl_off_t, curl_off_t received, curl_off_t, curl_off_t)
{
    auto *watch = static_cast<TransferWatch *>(context);
    if (watch->handles->aborted)
        return 1;
    const QDateTime now = watch->request->clock();
    if (now >= watch->deadline) {
        watch->pastDeadline = true;
        return 1;
    }
    if (received != watch->lastCount) {
        watch->lastCount = received;
        watch->lastMove = now;
    } else if (watch->lastMove.msecsTo(now) >= qint64(watch->request->stallTime) * 1000) {
        watch->stalled = true;
        return 1;
    }
    return 0;
}

int onPrerequest(void *context, char *, char *, int, int)
{
    auto *flag = static_cast<ConnectedFlag *>(context);
    if (!flag->connected) {
        flag->connected = true;
        if (flag->request->onConnected)
            flag->request->onConnected();
    }
    return CURL_PREREQFUNC_OK;
}

} // namespace

TransferRequest requestFor(const QString &url, const QString &username, const QString &password,
                           const FTPClientLimits &limits, const Clock &clock)
{
    TransferRequest request;
    request.url = url.toStdString();
    request.username = username.toStdString();
    request.password = password.toStdString();
    request.connectTimeout = limits.connectTimeout.count();
    request.stallTime = limits.stallTime.count();
    request.clock = clock;
    return request;
}

TransferOutcome perform(CurlHandles &handles, TransferRequest request)
{
    const QDateTime started = request.clock();
    TransferOutcome outcome;
    if (handles.aborted) {
        outcome.code = CURLE_ABORTED_BY_CALLBACK;
        outcome.aborted = true;
        return outcome;
    }
    CURL *curl = handles.take();
    if (!curl) {
        outcome.code = CURLE_FAILED_INIT;
        return outcome;
    }
    char errorText[CURL_ERROR_SIZE] = {};
    ConnectedFlag flag{&request};
    TransferWatch watch;
    watch.handles = &handles;
    watch.request = &request;
    watch.deadline = started.addMSecs(request.timeLimitMs);
    watch.lastMove = started;
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(curl, CURLOPT_USERNAME, request.username.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, request.password.c_str());
    // One CWD to the whole folder: the address names the server's absolute path.
    curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, request.connectTimeout);
    curl_easy_setopt(curl, CURLOPT_FTP_RESPONSE_TIMEOUT, request.stallTime);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, request.stallTime);
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(request.timeLimitMs));
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &watch);
    // Larger blocks: fewer calls into the sink and fewer writes for a large file.
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &onData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &request);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &onPrerequest);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &flag);
    // curl would stop reading at the size the server names (SIZE, or "(N bytes)" when the
    // transfer starts) and call a larger file complete at that size.
    if (request.sizeKnown)
        curl_easy_setopt(curl, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    if (request.headOnly) {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(curl, CURLOPT_FILETIME, 1L);
    }
    // curl's own resume asks the server for the size and skips that step when the content length
    // is ignored, so the restart point goes as a command of its own right before the RETR. A
    // server that refuses it fails the transfer (CURLE_QUOTE_ERROR) rather than sending the
    // whole file again.
    curl_slist *restart = nullptr;
    if (request.resumeFrom > 0) {
        const QByteArray command = "REST " + QByteArray::number(request.resumeFrom);
        restart = curl_slist_append(nullptr, command.constData());
        curl_easy_setopt(curl, CURLOPT_PREQUOTE, restart);
    }

    outcome.code = curl_easy_perform(curl);
    outcome.connected = flag.connected;
    outcome.stalled = watch.stalled;
    outcome.aborted = outcome.code == CURLE_ABORTED_BY_CALLBACK && !watch.pastDeadline && !watch.stalled;
    // curl's own limits stay as a backstop for the steps in which it does not call back. curl
    // measures on a clock of its own, which runs some per cent apart from the client's while the
    // system slews its time: a timeout within a tenth of the limit of the deadline is the limit's
    // (curl's other timeouts, of the connection and of a silent server, end well before it).
    const qint64 clockSlack = request.timeLimitMs / 10;
    outcome.pastTimeLimit = watch.pastDeadline
                            || (outcome.code == CURLE_OPERATION_TIMEDOUT
                                && request.clock() >= watch.deadline.addMSecs(-clockSlack));
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &outcome.announcedSize);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &outcome.replyCode);
    if (request.headOnly)
        curl_easy_getinfo(curl, CURLINFO_FILETIME_T, &outcome.fileTime);
    if (watch.stalled) {
        outcome.reason = QStringLiteral("no data for %1 seconds").arg(request.stallTime);
    } else if (outcome.code != CURLE_OK) {
        outcome.reason = QString::fromUtf8(errorText[0] ? errorText : curl_easy_strerror(outcome.code)).trimmed();
        // The password never travels in the address, but a server may echo what it was sent.
        if (!request.password.empty())
            outcome.reason.replace(QString::fromStdString(request.password), QStringLiteral("***"));
    }
    // The handle (and its connection) goes back for the next transfer; curl drops a connection
    // that a failure left unusable by itself.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_PREQUOTE, nullptr);
    curl_slist_free_all(restart);
    handles.give(curl);
    return outcome;
}

bool brokeOffMidway(const TransferOutcome &outcome, qint64 bytes)
{
    if (bytes > 0)
        return true;
    if (!outcome.connected)
        return false;
    if (outcome.stalled)
        return true;
    switch (outcome.code) {
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_WRITE_ERROR:
        return true;
    default:
        return false;
    }
}

std::optional<Error> stoppedTransfer(const TransferOutcome &outcome, std::chrono::milliseconds timeLimit, qint64 bytes)
{
    if (outcome.aborted) {
        log(QStringLiteral("Transfer stopped: the application is quitting"));
        return Error(FTPError::cannotOpenStream, QStringLiteral("the application is quitting"));
    }
    if (!outcome.pastTimeLimit)
        return std::nullopt;
    const QString seconds = QString::number(double(timeLimit.count()) / 1000.0);
    logToBoth(QStringLiteral("Transfer cut at its time limit of %1 s, after %2 bytes").arg(seconds).arg(bytes));
    const QString reason = QStringLiteral("took longer than its time limit of %1 s").arg(seconds);
    return outcome.connected ? Error(FTPError::readError, reason) : Error(FTPError::cannotOpenStream, reason);
}

std::chrono::milliseconds downloadTimeLimit(const FTPClientLimits &limits, std::optional<qint64> expectedSize)
{
    if (!expectedSize || limits.floorBytesPerSecond <= 0)
        return limits.minimumDownloadTimeLimit;
    const auto bySize = std::chrono::milliseconds(*expectedSize * 1000 / limits.floorBytesPerSecond);
    return std::max(limits.minimumDownloadTimeLimit, bySize);
}

} // namespace detail
} // namespace varnel
