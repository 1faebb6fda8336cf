#pragma once

#include "support/HttpTestServer.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace varnel::test {

// A stand-in for the OpenAI API on 127.0.0.1: replies are scripted per request, in order (or
// by a handler), and every request is recorded for the test to check.
class FakeOpenAIServer
{
public:
    struct Usage {
        long long prompt = 0;
        long long completion = 0;
        long long total = 0;
    };
    enum class Fence { none, markdownJSON, prose };

    // The API's base address, to give the client ("http://127.0.0.1:<port>").
    QUrl baseURL() const { return m_http.url(); }
    HttpTestServer &http() { return m_http; }

    void enqueue(ScriptedReply reply) { m_http.enqueue(std::move(reply)); }
    std::vector<RecordedRequest> requests() const { return m_http.requests(); }
    std::size_t requestCount() const { return m_http.requestCount(); }

    // A chat-completions reply whose first choice has `content` (any JSON value: a string, an
    // array of blocks, null...); `usage` is left out when absent.
    static ScriptedReply chatReply(const QJsonValue &content, std::optional<Usage> usage = Usage{1200, 30, 1230});
    static ScriptedReply captionReply(const QString &caption, std::optional<Usage> usage = Usage{1200, 30, 1230});
    // The content a model gives for a batch: a JSON array of {"image", "caption"} objects,
    // optionally inside a Markdown code fence or between sentences of prose.
    static QString batchContent(const std::vector<std::pair<int, QString>> &captions, Fence fence = Fence::none);
    static ScriptedReply transcriptionReply(const QString &text);
    // An error in the API's own form: {"error": {"message": ..., "type": ..., "code": ...}}.
    static ScriptedReply apiError(int status, const QString &message, const QString &type = QStringLiteral("invalid_request_error"));
    // A 200 reply whose body is not JSON.
    static ScriptedReply malformedJSON();
    // A valid caption reply padded with unknown keys to at least `bytes` bytes.
    static ScriptedReply hugeCaptionReply(const QString &caption, std::size_t bytes);

    // One image of a batch request: the number and file name of its "--- IMAGE <i>: <name> ---"
    // header and the context text that follows the header.
    struct BatchImage {
        int number = 0;
        QString fileName;
        QString context;
    };
    // The images of a batch request's user message, in request order; none for a request that
    // carries no image headers (a single-caption request).
    static QList<BatchImage> batchImages(const RecordedRequest &request);
    // The text blocks of a chat request's user message, joined in order.
    static QString userText(const RecordedRequest &request);

    // How a batch-aware handler words its array: in a code fence or prose, in reversed order.
    struct BatchReplyStyle {
        Fence fence = Fence::none;
        bool reversed = false;
    };
    using BatchCaption = std::function<QString(const BatchImage &)>;
    using SingleCaption = std::function<QString(const QString &userText)>;
    // A handler that answers the engine's requests at once: a request with image headers gets
    // a JSON array with `batch(image)` for each of its images, any other chat request gets
    // `single(its user text)` as its caption.
    static HttpTestServer::Handler batchAwareHandler(BatchCaption batch, SingleCaption single,
                                                     BatchReplyStyle style);
    static HttpTestServer::Handler batchAwareHandler(BatchCaption batch, SingleCaption single)
    {
        return batchAwareHandler(std::move(batch), std::move(single), BatchReplyStyle{});
    }

    // The JSON body of a recorded request (empty object when it is not JSON).
    static QJsonObject jsonBody(const RecordedRequest &request);
    // The JPEG bytes of every image block of a chat request, in order, decoded from their
    // data URLs (an entry is empty when its URL is not a Base64 JPEG data URL).
    static QList<QByteArray> images(const QJsonObject &chatRequest);

private:
    HttpTestServer m_http;
};

} // namespace varnel::test
