#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Response;
}

namespace varnel::test {

// One part of a multipart/form-data request, as the server parsed it.
struct RecordedPart {
    std::string name;
    std::string filename;
    std::string contentType;
    std::string content;
};

// Everything a test may want to check about a request the server received.
struct RecordedRequest {
    std::string method;
    std::string path;                                // without the query
    std::map<std::string, std::string> query;        // decoded query parameters
    std::multimap<std::string, std::string> headers; // names in lower case
    std::string body;                                // empty for multipart requests
    std::vector<RecordedPart> parts;                 // multipart/form-data only

    // The first value of a header, or "" when it is absent; `name` is case-insensitive.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
};

struct ScriptedReply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::multimap<std::string, std::string> headers;
    // Wait this long before answering; `neverReply()` waits until the server stops.
    std::chrono::milliseconds delay{0};

    // A body sent piece by piece instead of `body`, never held in memory as a whole: `piece`
    // written `pieces` times (0: without end, until the client goes away or the server stops),
    // with `pause` after each. With a count, the total length is declared unless `chunked`;
    // without one the body is always chunked. streamed() replies are of a type the server
    // never compresses; with "application/json" it compresses them for a client that accepts
    // gzip (as Qt's does), and sends nothing until the compressor has enough.
    struct Stream {
        std::string piece;
        std::size_t pieces = 0;
        std::chrono::milliseconds pause{0};
        bool chunked = false;
    };
    std::optional<Stream> stream;

    static ScriptedReply json(int status, std::string body);
    static ScriptedReply text(int status, std::string body);
    static ScriptedReply neverReply();
    static ScriptedReply streamed(int status, Stream stream);
};

// A real HTTP server on 127.0.0.1 on a free port, serving from its own thread, for tests and
// benchmarks that need a peer on the network. Replies come from the handler if one is set,
// else from the queue of scripted replies, else 404. Every request is recorded.
class HttpTestServer {
public:
    using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

    HttpTestServer();
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    int port() const { return m_port; }
    // "http://127.0.0.1:<port>" followed by `path`.
    QUrl url(const QString& path = {}) const;
    QString baseUrl() const;

    void setHandler(Handler handler);
    void enqueue(ScriptedReply reply);

    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount() const;
    void clearRequests();
    // Blocks the calling thread (not an event loop) until `count` requests have arrived.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    ScriptedReply replyFor(const RecordedRequest& request);
    void stream(httplib::Response& response, const ScriptedReply& reply);
    bool waitOrStop(std::chrono::milliseconds delay);

    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_stopping = false;
    Handler m_handler;
    std::deque<ScriptedReply> m_queue;
    std::vector<RecordedRequest> m_requests;
};

} // namespace varnel::test
