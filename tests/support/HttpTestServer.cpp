#include "support/HttpTestServer.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace varnel::test {

namespace {

std::string lowered(std::string text)
{
    // Header names are kept lowercase so header() and hasHeader() match any case: "Content-Type"
    // is found as "content-type". The cast to unsigned char keeps std::tolower defined for bytes
    // above 127.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

RecordedRequest record(const httplib::Request& request)
{
    RecordedRequest recorded;
    recorded.method = request.method;
    recorded.path = request.path;
    for (const auto& [name, value] : request.params)
        recorded.query.emplace(name, value);
    for (const auto& [name, value] : request.headers)
        recorded.headers.emplace(lowered(name), value);
    recorded.body = request.body;
    for (const auto& [name, file] : request.files)
        recorded.parts.push_back({file.name, file.filename, file.content_type, file.content});
    return recorded;
}

} // namespace

std::string RecordedRequest::header(const std::string& name) const
{
    const auto it = headers.find(lowered(name));
    // An absent header gives an empty string; hasHeader() tells it apart from a header sent empty.
    return it == headers.end() ? std::string() : it->second;
}

bool RecordedRequest::hasHeader(const std::string& name) const
{
    return headers.count(lowered(name)) > 0;
}

ScriptedReply ScriptedReply::json(int status, std::string body)
{
    ScriptedReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

ScriptedReply ScriptedReply::text(int status, std::string body)
{
    ScriptedReply reply = json(status, std::move(body));
    reply.contentType = "text/plain";
    return reply;
}

ScriptedReply ScriptedReply::streamed(int status, Stream stream)
{
    ScriptedReply reply;
    reply.status = status;
    // A type the server does not compress: each piece goes out as it is written.
    reply.contentType = "application/octet-stream";
    reply.stream = std::move(stream);
    return reply;
}

ScriptedReply ScriptedReply::neverReply()
{
    ScriptedReply reply;
    // A day's delay stands for "never": the request waits in waitOrStop, so the destructor still
    // ends it and the client sees the connection close.
    reply.delay = std::chrono::hours(24);
    return reply;
}

HttpTestServer::HttpTestServer()
    : m_server(std::make_unique<httplib::Server>())
{
    const auto serve = [this](const httplib::Request& request, httplib::Response& response) {
        // The request is recorded and announced before its reply is picked or delayed, so
        // waitForRequests counts a request whose reply is still held back.
        const RecordedRequest recorded = record(request);
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(recorded);
        }
        m_changed.notify_all();
        const ScriptedReply reply = replyFor(recorded);
        if (reply.delay.count() > 0 && !waitOrStop(reply.delay))
            return; // the server is stopping; the client sees the connection close
        response.status = reply.status;
        for (const auto& [name, value] : reply.headers)
            response.set_header(name, value);
        if (reply.stream) {
            stream(response, reply);
            return;
        }
        // A 204 with no body gets no content at all; any other reply sends its body, even an empty
        // one, with its content type.
        if (!reply.body.empty() || reply.status != 204)
            response.set_content(reply.body, reply.contentType);
    };
    m_server->Get(".*", serve);
    m_server->Post(".*", serve);
    m_server->Put(".*", serve);
    m_server->Delete(".*", serve);
    m_server->Patch(".*", serve);

    // Replies go out at once instead of waiting on the client's delayed acknowledgement (about
    // 40 ms a request on loopback), so timings that include a round trip show the real work.
    m_server->set_tcp_nodelay(true);
    // The system picks the port; an exception stops a test from running against a port that was
    // never bound.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("the test HTTP server could not bind to 127.0.0.1");
    // The socket already listens, so connections made before the thread runs just wait.
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // stop() only ends a server that has entered its loop: wait for that, or a server stopped
    // at once would keep its thread running forever.
    while (!m_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpTestServer::~HttpTestServer()
{
    {
        std::lock_guard lock(m_mutex);
        // m_stopping is set under the lock so a waitOrStop between its check and its wait cannot
        // miss it; the notify then wakes every delay and pause before the server is stopped and
        // its thread joined.
        m_stopping = true;
    }
    m_changed.notify_all();
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

QUrl HttpTestServer::url(const QString& path) const
{
    return QUrl(baseUrl() + path);
}

QString HttpTestServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void HttpTestServer::setHandler(Handler handler)
{
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

void HttpTestServer::enqueue(ScriptedReply reply)
{
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(reply));
}

std::vector<RecordedRequest> HttpTestServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::size_t HttpTestServer::requestCount() const
{
    std::lock_guard lock(m_mutex);
    return m_requests.size();
}

void HttpTestServer::clearRequests()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

bool HttpTestServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    // Woken by each recorded request; true once at least `count` are recorded, false when the
    // timeout passes first.
    return m_changed.wait_for(lock, timeout, [&] { return m_requests.size() >= count; });
}

ScriptedReply HttpTestServer::replyFor(const RecordedRequest& request)
{
    Handler handler;
    {
        std::lock_guard lock(m_mutex);
        // A set handler takes precedence: while one is set, the queue is never drawn on. Queued
        // replies go out in order, one per request.
        if (!m_handler && !m_queue.empty()) {
            ScriptedReply reply = std::move(m_queue.front());
            m_queue.pop_front();
            return reply;
        }
        // The handler is copied and called outside the lock, so it may take its time or call
        // enqueue() or setHandler() without deadlocking on m_mutex.
        handler = m_handler;
    }
    if (handler)
        return handler(request);
    return ScriptedReply::text(404, "no reply scripted");
}

void HttpTestServer::stream(httplib::Response& response, const ScriptedReply& reply)
{
    // Copied out of the reply so the provider, which runs after this method returns, has its own
    // copy.
    const ScriptedReply::Stream stream = *reply.stream;
    // Called again and again until it returns false or marks the end; a failed write means the
    // client has gone.
    auto provide = [this, stream, sent = std::size_t(0)](std::size_t, httplib::DataSink& sink) mutable {
        // With a count, the call after the last piece ends the body: for 2 pieces, write, write,
        // then done(). A count of 0 never ends by itself.
        if (stream.pieces != 0 && sent == stream.pieces) {
            sink.done();
            return true;
        }
        if (!sink.write(stream.piece.data(), stream.piece.size()))
            return false;
        ++sent;
        // A pause cut short by stopping returns false, which ends the response.
        return stream.pause.count() == 0 || waitOrStop(stream.pause);
    };
    // Endless or chunked streams use chunked encoding; a fixed count is sent with a Content-Length
    // of piece size times count, so 3 pieces of 4 bytes give 12.
    if (stream.pieces == 0 || stream.chunked) {
        response.set_chunked_content_provider(reply.contentType, provide);
    } else {
        response.set_content_provider(
            stream.piece.size() * stream.pieces, reply.contentType,
            [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) mutable { return provide(offset, sink); });
    }
}

bool HttpTestServer::waitOrStop(std::chrono::milliseconds delay)
{
    std::unique_lock lock(m_mutex);
    // True when the whole delay passed, false as soon as the server is stopping.
    return !m_changed.wait_for(lock, delay, [this] { return m_stopping; });
}

} // namespace varnel::test
