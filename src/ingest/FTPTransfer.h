#pragma once

#include "platform/Clock.h"
#include "platform/Error.h"

#include <QByteArray>
#include <QMetaObject>
#include <QString>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace varnel {

struct FTPClientLimits;

// The FTP client's transfers over libcurl: the handles a client keeps, one transfer as a worker
// thread runs it, and the judging of how it ended. Only src/ingest includes this header.
namespace detail {

// Idle curl handles of one client. A handle keeps its connection open after a transfer, so the
// next transfer that takes it needs no new login. Any thread.
class CurlHandles
{
public:
    CurlHandles();
    ~CurlHandles();
    CURL *take();
    void give(CURL *handle);

    // Set when the application quits: transfers under way stop at their next progress report,
    // later ones do not start.
    std::atomic<bool> aborted{false};
    // Set once the server has refused to go on from a point (REST) for good, with a 5xx reply: no
    // later download keeps a part for a later attempt. Main thread only.
    bool refusesRestart = false;
    // Of each kept part (by its path, which names the file's version), how many times in a row
    // the server has refused to go on from its end for now (4xx); gone once it has gone on from
    // there. Main thread only.
    std::map<QByteArray, int> restartsRefusedForNow;
    QMetaObject::Connection quitConnection;

private:
    static constexpr size_t kMaxIdle = 4;
    std::mutex m_mutex;
    std::vector<CURL *> m_idle;
};

// One transfer as the worker thread runs it.
struct TransferRequest {
    std::string url;
    std::string username;
    std::string password;
    long connectTimeout = 15;
    long stallTime = 30;
    qint64 timeLimitMs = 60000; // the whole transfer
    // The client's clock, read on the transfer's thread: the time limit and the stall are
    // measured on it from the moment the transfer starts on its thread, not from when it was
    // asked for (it may wait for a free thread).
    Clock clock;
    // Where a download resumes a file kept from an earlier attempt: the server is asked to start
    // there (REST) and only the rest comes. 0: from the start.
    qint64 resumeFrom = 0;
    // The size the caller knows for the file: the transfer takes what the server sends, not the
    // size the server names when it starts, and the sink judges the count against this one.
    bool sizeKnown = false;
    // Asks only for the file's modification time (MDTM): no data is transferred.
    bool headOnly = false;
    // Takes each block as it arrives; false cuts the transfer.
    std::function<bool(const char *data, size_t size)> sink;
    // Called once the login is done and the request is about to go out.
    std::function<void()> onConnected;
};

// How one transfer ended.
struct TransferOutcome {
    CURLcode code = CURLE_OK;
    bool connected = false;
    bool pastTimeLimit = false; // cut at the transfer's time limit
    bool stalled = false; // cut because no data came for the stall time
    bool aborted = false; // stopped because the application quits
    curl_off_t announcedSize = -1; // the size the server gave for a file, when it gave one
    long replyCode = 0; // the server's last reply (550 for a refused file), 0 when none came
    curl_off_t fileTime = -1; // of a request for the modification time: seconds since 1970, -1: none
    QString reason; // curl's words for a failure; never holds the password
};

// A transfer of `url` with the client's login, its connection limits and its clock; the caller
// adds the time limit and what the transfer takes.
TransferRequest requestFor(const QString &url, const QString &username, const QString &password,
                           const FTPClientLimits &limits, const Clock &clock);

// Runs `request` on the calling thread with a handle of `handles`, which gets it back for the
// next transfer.
TransferOutcome perform(CurlHandles &handles, TransferRequest request);

// Whether a failed transfer broke off once data was under way (a read error) rather than never
// got going (no connection, login refused, no such folder or file).
bool brokeOffMidway(const TransferOutcome &outcome, qint64 bytes);

// The error of a transfer that the application's quitting or its time limit stopped, logged.
std::optional<Error> stoppedTransfer(const TransferOutcome &outcome, std::chrono::milliseconds timeLimit, qint64 bytes);

// A download may take as long as its size takes at the floor rate, and never less than the
// minimum; without a known size, the minimum.
std::chrono::milliseconds downloadTimeLimit(const FTPClientLimits &limits, std::optional<qint64> expectedSize);

} // namespace detail

} // namespace varnel
