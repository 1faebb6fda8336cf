/*
 * Builds canned HTTP replies in the chat-completion and transcription JSON shapes, and reads
 * recorded requests back. Reply bodies are JSON objects serialized compactly; batchContent turns
 * numbered captions into an indented JSON array, bare or wrapped. The reading side parses the
 * request body, gathers user text, splits out batch image blocks by their header, and decodes
 * embedded JPEG data URLs. batchAwareHandler joins the two: it inspects each request and answers
 * either with one caption or with a batch array.
 */
#include "support/FakeOpenAIServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>

namespace varnel::test {
namespace {

std::string compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// One choice, always ending with finish_reason "stop". The usage object is added only when given,
// so a reply can lack it entirely.
QJsonObject chatBody(const QJsonValue &content, const std::optional<FakeOpenAIServer::Usage> &usage)
{
    QJsonObject body{
        {QStringLiteral("id"), QStringLiteral("chatcmpl-test")},
        {QStringLiteral("object"), QStringLiteral("chat.completion")},
        {QStringLiteral("model"), QStringLiteral("gpt-4o-mini")},
        {QStringLiteral("choices"),
         QJsonArray{QJsonObject{{QStringLiteral("index"), 0},
                                {QStringLiteral("message"),
                                 QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                             {QStringLiteral("content"), content}}},
                                {QStringLiteral("finish_reason"), QStringLiteral("stop")}}}},
    };
    if (usage) {
        body.insert(QStringLiteral("usage"), QJsonObject{{QStringLiteral("prompt_tokens"), usage->prompt},
                                                         {QStringLiteral("completion_tokens"), usage->completion},
                                                         {QStringLiteral("total_tokens"), usage->total}});
    }
    return body;
}

} // namespace

ScriptedReply FakeOpenAIServer::chatReply(const QJsonValue &content, std::optional<Usage> usage)
{
    return ScriptedReply::json(200, compact(chatBody(content, usage)));
}

ScriptedReply FakeOpenAIServer::captionReply(const QString &caption, std::optional<Usage> usage)
{
    return chatReply(QJsonValue(caption), usage);
}

// QJsonObject sorts its keys, so {(1, "A")} renders as an object with "caption" before "image".
// The indented text ends with a line end, which puts the closing fence on a line of its own.
QString FakeOpenAIServer::batchContent(const std::vector<std::pair<int, QString>> &captions, Fence fence)
{
    QJsonArray array;
    for (const auto &[image, caption] : captions)
        array.append(QJsonObject{{QStringLiteral("image"), image}, {QStringLiteral("caption"), caption}});
    const QString json = QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented));
    switch (fence) {
    case Fence::none:
        return json;
    case Fence::markdownJSON:
        return QStringLiteral("```json\n") + json + QStringLiteral("```");
    case Fence::prose:
        return QStringLiteral("Here are the captions you asked for:\n") + json
               + QStringLiteral("\nLet me know if you need changes.");
    }
    // Reached only for a value outside the enum's three cases.
    return json;
}

ScriptedReply FakeOpenAIServer::transcriptionReply(const QString &text)
{
    return ScriptedReply::json(200, compact(QJsonObject{{QStringLiteral("text"), text}}));
}

ScriptedReply FakeOpenAIServer::apiError(int status, const QString &message, const QString &type)
{
    return ScriptedReply::json(
        status, compact(QJsonObject{{QStringLiteral("error"), QJsonObject{{QStringLiteral("message"), message},
                                                                          {QStringLiteral("type"), type},
                                                                          {QStringLiteral("code"), QJsonValue()}}}}));
}

ScriptedReply FakeOpenAIServer::malformedJSON()
{
    // The JSON breaks off inside the array, so parsing fails.
    return ScriptedReply::json(200, "{\"id\": \"chatcmpl-test\", \"choices\": [");
}

ScriptedReply FakeOpenAIServer::hugeCaptionReply(const QString &caption, std::size_t bytes)
{
    // Usage is fixed at 1200, 30 and 1230. The padding field adds `bytes` 'x' characters, so the
    // body is larger than `bytes`.
    QJsonObject body = chatBody(QJsonValue(caption), Usage{1200, 30, 1230});
    body.insert(QStringLiteral("padding"), QString(qsizetype(bytes), QLatin1Char('x')));
    return ScriptedReply::json(200, compact(body));
}

QJsonObject FakeOpenAIServer::jsonBody(const RecordedRequest &request)
{
    // A body that is not a JSON object gives an empty object.
    return QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object();
}

QString FakeOpenAIServer::userText(const RecordedRequest &request)
{
    QString text;
    for (const QJsonValue &message : jsonBody(request).value(QStringLiteral("messages")).toArray()) {
        const QJsonObject object = message.toObject();
        // Only user messages count. Their content may be a string or an array of blocks, and all
        // text is joined without separators.
        if (object.value(QStringLiteral("role")).toString() != QLatin1String("user"))
            continue;
        const QJsonValue content = object.value(QStringLiteral("content"));
        if (content.isString())
            text += content.toString();
        for (const QJsonValue &block : content.toArray()) {
            if (block.toObject().value(QStringLiteral("type")).toString() == QLatin1String("text"))
                text += block.toObject().value(QStringLiteral("text")).toString();
        }
    }
    return text;
}

QList<FakeOpenAIServer::BatchImage> FakeOpenAIServer::batchImages(const RecordedRequest &request)
{
    // \A pins the header to the block's start. For example, "\n\n--- IMAGE 2: b.jpg ---\nrest"
    // gives the number 2, the name "b.jpg" and the text "rest".
    static const QRegularExpression header(QStringLiteral("\\A\n\n--- IMAGE (\\d+): (.*) ---\n"));
    QList<BatchImage> found;
    // Messages of every role are searched.
    for (const QJsonValue &message : jsonBody(request).value(QStringLiteral("messages")).toArray()) {
        for (const QJsonValue &block : message.toObject().value(QStringLiteral("content")).toArray()) {
            const QString text = block.toObject().value(QStringLiteral("text")).toString();
            const QRegularExpressionMatch match = header.match(text);
            if (match.hasMatch())
                found.append(BatchImage{match.captured(1).toInt(), match.captured(2), text.mid(match.capturedEnd())});
        }
    }
    return found;
}

HttpTestServer::Handler FakeOpenAIServer::batchAwareHandler(BatchCaption batch, SingleCaption single,
                                                            BatchReplyStyle style)
{
    // The lambda owns the callbacks and the style, so the handler stays usable after this call
    // returns.
    return [batch = std::move(batch), single = std::move(single), style](const RecordedRequest &request) {
        const QList<BatchImage> images = batchImages(request);
        // A request with no image header is a single-caption call, answered from its user text.
        if (images.isEmpty())
            return captionReply(single(userText(request)));
        std::vector<std::pair<int, QString>> captions;
        for (const BatchImage &image : images)
            captions.emplace_back(image.number, batch(image));
        // Reversing makes the reply list the images in a different order from the request.
        if (style.reversed)
            std::reverse(captions.begin(), captions.end());
        // Batch replies carry no usage object.
        return chatReply(QJsonValue(batchContent(captions, style.fence)));
    };
}

QList<QByteArray> FakeOpenAIServer::images(const QJsonObject &chatRequest)
{
    static const QString prefix = QStringLiteral("data:image/jpeg;base64,");
    QList<QByteArray> found;
    for (const QJsonValue &message : chatRequest.value(QStringLiteral("messages")).toArray()) {
        for (const QJsonValue &block : message.toObject().value(QStringLiteral("content")).toArray()) {
            const QJsonObject object = block.toObject();
            if (object.value(QStringLiteral("type")).toString() != QStringLiteral("image_url"))
                continue;
            const QString url = object.value(QStringLiteral("image_url")).toObject().value(QStringLiteral("url")).toString();
            // The prefix length is cut off before the check; when the URL lacks the prefix, the
            // decoded result is discarded below anyway.
            const auto decoded = QByteArray::fromBase64Encoding(url.mid(prefix.size()).toLatin1(),
                                                                QByteArray::AbortOnBase64DecodingErrors);
            // Each image_url block adds one entry, empty when the URL lacks the prefix or holds
            // invalid base64, so positions follow the blocks' order.
            found.append(url.startsWith(prefix) && decoded ? *decoded : QByteArray());
        }
    }
    return found;
}

} // namespace varnel::test
