/*
 * Sends captioning and transcription requests to a chat-completions style HTTP API and turns the
 * replies into results or thrown Error values. Each public method hands a copy of the client's
 * Options to a namespace-local coroutine, so the running task does not refer back to the client. A
 * coroutine checks its steps in a fixed order: the API key, then the local input, then the
 * destination URL, then the HTTP status, then the decoded body. Strict JSON readers throw
 * DecodingFailure, and the senders turn it into Error(OpenAIError::decoding). Error bodies go to
 * the log only after keys are masked and the text is cut to an excerpt. The batch form puts
 * several images in one message and matches the captions back by their 1-based image number.
 */
#include "OpenAIClient.h"

#include "platform/InstallationConfig.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "platform/HttpExchange.h"
#include "platform/TransportError.h"
#include "platform/WorkerThread.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUuid>

#include <cmath>
#include <limits>
#include <set>

namespace varnel {
namespace {

// The tag on every log line written here, and the component name passed to the destination check.
const QString kComponent = QStringLiteral("OpenAIClient");
// Appended to the configured base URL by endpoint(), so a base URL that carries a path prefix
// keeps it.
const QString kChatPath = QStringLiteral("/v1/chat/completions");
const QString kTranscriptionPath = QStringLiteral("/v1/audio/transcriptions");

// ---------------------------------------------------------------------------------------------
// Errors

QString describeUsage(const OpenAIClient::ChatResponse::Usage &usage)
{
    // For example, usage {120, 30, 150} reads "120 prompt + 30 completion = 150 total tokens".
    return QStringLiteral("%1 prompt + %2 completion = %3 total tokens")
        .arg(usage.prompt_tokens)
        .arg(usage.completion_tokens)
        .arg(usage.total_tokens);
}

// ---------------------------------------------------------------------------------------------
// JSON reading with the tolerances of the reply records

[[noreturn]] void fail(const QString &message)
{
    // Every JSON reader below reports through this throw. sendChat, transcriptionRequest and
    // batchRequest catch it and rethrow it as an Error of kind decoding that keeps the message.
    throw OpenAIClient::DecodingFailure{message};
}

QString at(const QString &path, const QString &key)
{
    // Builds the dotted location used in messages: at("choices[0]", "message") gives
    // "choices[0].message", and an empty path gives the bare key.
    return path.isEmpty() ? key : path + QLatin1Char('.') + key;
}

bool isAbsent(const QJsonValue &value)
{
    // A missing key and an explicit JSON null are treated alike, so an optional field may be sent
    // as null.
    return value.isUndefined() || value.isNull();
}

QJsonObject parseObject(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // The parser's own error text and byte offset go into the message, which ends up in the Error
    // shown to the caller.
    if (error.error != QJsonParseError::NoError)
        fail(QStringLiteral("the data is not valid JSON (%1 at offset %2)").arg(error.errorString(), QString::number(error.offset)));
    if (!document.isObject())
        fail(QStringLiteral("the data is not a JSON object"));
    return document.object();
}

std::optional<qint64> integerValue(const QJsonValue &value)
{
    // JSON numbers arrive as doubles. 3.0 is accepted as 3, while 3.5, the string "3" and values
    // beyond about ±9.2e18 are rejected, and that bound keeps the cast inside the qint64 range.
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (std::trunc(number) != number || number < -9.2e18 || number > 9.2e18)
        return std::nullopt;
    return qint64(number);
}

QString requiredString(const QJsonObject &object, const QString &key, const QString &path)
{
    const QJsonValue value = object.value(key);
    // Required fields fail with "not found" when missing or null, and with a type message when
    // present with the wrong type.
    if (isAbsent(value))
        fail(QStringLiteral("key \"%1\" not found").arg(at(path, key)));
    if (!value.isString())
        fail(QStringLiteral("\"%1\" is not a string").arg(at(path, key)));
    return value.toString();
}

std::optional<QString> optionalString(const QJsonObject &object, const QString &key, const QString &path)
{
    const QJsonValue value = object.value(key);
    // Absent or null gives nullopt, but a value of the wrong type still fails the whole decode.
    if (isAbsent(value))
        return std::nullopt;
    if (!value.isString())
        fail(QStringLiteral("\"%1\" is not a string").arg(at(path, key)));
    return value.toString();
}

qint64 requiredInteger(const QJsonObject &object, const QString &key, const QString &path)
{
    const QJsonValue value = object.value(key);
    if (isAbsent(value))
        fail(QStringLiteral("key \"%1\" not found").arg(at(path, key)));
    const std::optional<qint64> number = integerValue(value);
    if (!number)
        fail(QStringLiteral("\"%1\" is not an integer").arg(at(path, key)));
    return *number;
}

QJsonObject requiredObject(const QJsonObject &object, const QString &key, const QString &path)
{
    const QJsonValue value = object.value(key);
    if (isAbsent(value))
        fail(QStringLiteral("key \"%1\" not found").arg(at(path, key)));
    if (!value.isObject())
        fail(QStringLiteral("\"%1\" is not an object").arg(at(path, key)));
    return value.toObject();
}

// The "content" of a reply message never fails: an array of blocks, else a string, else none.
void readContent(const QJsonValue &content, OpenAIClient::ChatResponse::Choice::Message &message)
{
    // Lenient by design. If any array element is not an object, or its type or text is not a
    // string, the method returns before contentArray is set. The message then carries neither
    // form, so messageText yields "" and the caption request reports noChoices.
    if (content.isArray()) {
        std::vector<OpenAIClient::ChatResponse::Choice::Message::ContentBlock> blocks;
        for (const QJsonValue &element : content.toArray()) {
            if (!element.isObject())
                return;
            const QJsonObject object = element.toObject();
            OpenAIClient::ChatResponse::Choice::Message::ContentBlock block;
            const QJsonValue type = object.value(QStringLiteral("type"));
            const QJsonValue text = object.value(QStringLiteral("text"));
            if ((!isAbsent(type) && !type.isString()) || (!isAbsent(text) && !text.isString()))
                return;
            // A block may lack type or text; those members then stay unset, and messageText skips
            // blocks without text.
            if (type.isString())
                block.type = type.toString();
            if (text.isString())
                block.text = text.toString();
            blocks.push_back(std::move(block));
        }
        message.contentArray = std::move(blocks);
    } else if (content.isString()) {
        message.contentString = content.toString();
    }
}

// A JSON string literal of `text` in UTF-8: quote, backslash and control characters escaped,
// everything else (non-ASCII included) as it is.
void appendJSONString(QByteArray &out, const QByteArray &utf8)
{
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    const char *run = utf8.constData();
    const char *const end = run + utf8.size();
    // `run` marks the start of bytes not yet copied. Ordinary bytes, including every byte of a
    // multi-byte UTF-8 sequence (all ≥ 0x80), are copied in one span when an escapable byte or the
    // end is reached, so the output stays valid UTF-8.
    for (const char *p = run; p != end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(run, p - run);
        run = p + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xf];
        }
    }
    // Copies the tail after the last escaped byte, which for Base64 data is the whole string.
    out.append(run, end - run);
    out += '"';
}

void appendJSONString(QByteArray &out, const QString &text)
{
    appendJSONString(out, text.toUtf8());
}

// ---------------------------------------------------------------------------------------------
// Requests

QUrl endpoint(const QUrl &baseURL, const QString &path)
{
    return QUrl(baseURL.toString(QUrl::StripTrailingSlash) + path);
}

QString readAPIKey(const OpenAIClient::Options &options)
{
    // The key is fetched through the callable on every request, so a changed key takes effect on
    // the next call. With no callable the key is empty, and callers turn that into missingAPIKey.
    return options.apiKey ? options.apiKey() : QString();
}

// The key is checked before anything else, then the destination: neither sends anything.
void checkDestination(const QUrl &url)
{
    // Raised before any connection is made, so the Authorization header never leaves for a refused
    // address.
    if (!checkCredentialDestination(url, kComponent))
        throw transportError(TransportError::credentialsRefused, QNetworkReply::ProtocolUnknownError,
                             QStringLiteral("The OpenAI API address must use https (or plain http on a loopback address)."));
}

QNetworkRequest authorizedRequest(const QUrl &url, const QString &key, const QByteArray &contentType)
{
    QNetworkRequest request(url);
    // The key goes out only in this header, never in the URL or the body.
    request.setRawHeader("Authorization", "Bearer " + key.toUtf8());
    request.setRawHeader("Content-Type", contentType);
    return request;
}

// An error body as it may be logged and shown: its start only, no key of the user's, nothing
// that looks like one. Keys are removed from the whole text first, so a cut never leaves part
// of one.
QString safeBodyText(const QString &text, const QString &key)
{
    QString safe = text;
    // The exact key is replaced first, even when it does not look like "sk-…", and then the
    // pattern catches any other key-shaped text before logExcerpt shortens the result.
    if (!key.isEmpty())
        safe.replace(key, QStringLiteral("***"));
    return logExcerpt(redactAPIKeys(safe));
}

// Whether a caption is longer than the model's captions may be. Only the first
// maxCaptionCharacters + 1 characters are ever counted.
bool isOverlongCaption(const QString &caption)
{
    // The size test is a cheap first filter: a caption whose UTF-16 length is within the limit
    // cannot hold more characters than that. Only longer captions go to the grapheme prefix
    // comparison.
    return caption.size() > OpenAIClient::maxCaptionCharacters
           && graphemes::prefix(caption, OpenAIClient::maxCaptionCharacters).size() < caption.size();
}

[[noreturn]] void refuseOverlongCaption(const QString &which)
{
    const QString message = QStringLiteral("%1 is longer than %2 characters")
                                .arg(which)
                                .arg(OpenAIClient::maxCaptionCharacters);
    // Logged here because the thrown Error goes to the caller without the body.
    logLine(kComponent, QStringLiteral("Refused the reply: ") + message);
    // Reported as a decoding error, the same kind as a malformed reply, so the whole reply is
    // refused and no caption is kept.
    throw Error(OpenAIError::decoding, message);
}

QNetworkAccessManager &networkOf(const OpenAIClient::Options &options)
{
    // With no network manager in the Options, the program-wide default is used.
    return options.network ? *options.network : defaultNetworkAccessManager();
}

QString trimmed(const QString &text)
{
    return text.trimmed();
}

// Sends a chat request and returns the decoded reply. `prefix` marks the log lines of the batch
// form ("Batch " before "HTTP" and "decode failed").
QCoro::Task<OpenAIClient::ChatResponse> sendChat(OpenAIClient::Options options, QUrl url, QString key, QByteArray body,
                                                 QString prefix)
{
    // A refused destination throws here, before exchange() is reached, so nothing is sent.
    checkDestination(url);
    const HttpReply reply = co_await exchange(networkOf(options), authorizedRequest(url, key, "application/json"),
                                              "POST", body, options.timeout);
    // A reply that is not HTTP, for example a transport failure, is reported as invalidResponse
    // and carries no status.
    if (!reply.isHTTP)
        throw Error(OpenAIError::invalidResponse);
    if (reply.status < 200 || reply.status > 299) {
        // A body that is not valid UTF-8 is shown as empty. The text is masked and cut, then both
        // logged and carried in the Error with the status code.
        const QString text = safeBodyText(strictUtf8(reply.body).value_or(QString()), key);
        logLine(kComponent, QStringLiteral("%1HTTP %2 body:\n%3")
                                .arg(prefix, QString::number(reply.status), escapedControlCharacters(text)));
        throw Error(OpenAIError::http, text, reply.status);
    }
    try {
        // On a decode failure the body is logged with control characters escaped. With prefix
        // "Batch " the lines read "Batch HTTP 500 body:" and "Batch decode failed", and without a
        // prefix "HTTP 500 body:" and "Decode failed".
        co_return OpenAIClient::decodeChatResponse(reply.body);
    } catch (const OpenAIClient::DecodingFailure &failure) {
        const QString text = safeBodyText(strictUtf8(reply.body).value_or(QStringLiteral("<non-utf8 body>")), key);
        const QString decodePrefix = prefix.isEmpty() ? QStringLiteral("Decode failed") : prefix + QStringLiteral("decode failed");
        logLine(kComponent, QStringLiteral("%1. Body follows:\n%2").arg(decodePrefix, escapedControlCharacters(text)));
        throw Error(OpenAIError::decoding, failure.message);
    }
}

QCoro::Task<OpenAIClient::CaptionResult> captionRequest(OpenAIClient::Options options, QByteArray imageJPEG,
                                                        QString prompt, QString model, int maxTokens,
                                                        double temperature)
{
    using ContentBlock = OpenAIClient::ChatRequest::ContentBlock;
    // Checked first, so an empty key costs neither Base64 encoding nor a request.
    const QString key = readAPIKey(options);
    if (key.isEmpty())
        throw Error(OpenAIError::missingAPIKey);

    const QByteArray base64 = imageJPEG.toBase64();
    // The size in MB uses 1048576 bytes per MB, so 524288 bytes logs as "0.50 MB".
    logLine(kComponent, QStringLiteral("JPEG bytes: %1 (%2 MB)")
                            .arg(imageJPEG.size())
                            .arg(QString::asprintf("%.2f", double(imageJPEG.size()) / 1048576.0)));
    logLine(kComponent, QStringLiteral("base64 length: %1 characters").arg(base64.size()));

    OpenAIClient::ChatRequest request;
    request.model = model;
    // Two messages: a fixed system instruction, then the user's prompt followed by the image at
    // "low" detail.
    request.messages.push_back({QStringLiteral("system"), {ContentBlock::text(QStringLiteral("Return one factual sports caption."))}});
    request.messages.push_back({QStringLiteral("user"),
                                {ContentBlock::text(prompt), ContentBlock::imageURL(imageJPEG, QStringLiteral("low"))}});
    request.temperature = temperature;
    request.max_tokens = maxTokens;
    // encode() throws Error(encoding) for a non-finite temperature, before any network step.
    const QByteArray body = OpenAIClient::encode(request);
    logLine(kComponent, QStringLiteral("JSON body size: %1 bytes").arg(body.size()));

    const OpenAIClient::ChatResponse response =
        co_await sendChat(options, endpoint(options.baseURL, kChatPath), key, body, QString());
    // Only the first choice is read. No choices and a caption that is blank after trimming are
    // both reported as noChoices.
    if (response.choices.empty())
        throw Error(OpenAIError::noChoices);
    const QString caption = trimmed(OpenAIClient::messageText(response.choices.front().message));
    if (caption.isEmpty())
        throw Error(OpenAIError::noChoices);
    if (isOverlongCaption(caption))
        refuseOverlongCaption(QStringLiteral("The caption"));
    // Usage is optional in the reply. When it is present it is logged and returned with the
    // caption.
    if (response.usage)
        logLine(kComponent, QStringLiteral("Usage: ") + describeUsage(*response.usage));
    co_return OpenAIClient::CaptionResult{caption, response.usage};
}

// The name as it can stand inside the quoted filename parameter: line breaks would end the
// header and a bare quote would end the parameter.
QString quotedParameterText(const QString &text)
{
    // For example, a file named 'a"b.m4a' is written as 'a\"b.m4a', and any CR or LF characters
    // are dropped.
    QString safe;
    safe.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            continue;
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            safe += QLatin1Char('\\');
        safe += c;
    }
    return safe;
}

QString withoutLineBreaks(QString text)
{
    // The extension goes into the part's Content-Type line, where a line break would start a new
    // header.
    text.remove(QLatin1Char('\r'));
    text.remove(QLatin1Char('\n'));
    return text;
}

QCoro::Task<QString> transcriptionRequest(OpenAIClient::Options options, QUrl fileURL)
{
    const QString key = readAPIKey(options);
    if (key.isEmpty())
        throw Error(OpenAIError::missingAPIKey);

    // toLocalFile() gives an empty path for a non-local URL. The file name is taken before the
    // check so the missing error can still name it.
    const QString path = fileURL.toLocalFile();
    const QString fileName = QFileInfo(path).fileName();
    if (!fileURL.isLocalFile())
        throw Error(AudioFileError::missing, QString(), 0, fileName);
    // A random, uppercased UUID makes it unlikely that the delimiter occurs inside the audio
    // bytes, which are copied into the body unencoded.
    const QString boundary =
        QStringLiteral("Boundary-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // Reading up to 25 MB and building the form happen on a worker thread, not the main one.
    auto readForm = [path, fileName, boundary] {
        const QFileInfo info(path);
        if (!info.isFile())
            throw Error(AudioFileError::missing, QString(), 0, fileName);
        // Checked before reading, so an oversized note costs neither memory nor an upload.
        if (info.size() > OpenAIClient::maxAudioFileSize)
            throw Error(AudioFileError::tooLarge, QString::asprintf("%.1f", double(info.size()) / 1048576.0), 0, fileName);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw Error(AudioFileError::unreadable, file.errorString(), 0, fileName);
        // readAll() can return partial data on a read failure, so the device error is checked
        // after it.
        const QByteArray audio = file.readAll();
        if (file.error() != QFileDevice::NoError)
            throw Error(AudioFileError::unreadable, file.errorString(), 0, fileName);
        file.close();
        logLine(kComponent, QStringLiteral("Audio file: %1, size: %2 bytes")
                                .arg(escapedControlCharacters(fileName), QString::number(audio.size())));
        // dot > 0 means a name like ".m4a" gets no extension, "memo.m4a" gets "m4a", and "memo"
        // gets an empty one.
        const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
        const QString extension = dot > 0 ? fileName.mid(dot + 1) : QString();
        return OpenAIClient::transcriptionBody(boundary, fileName, extension, audio);
    };
    // Built before it is awaited: g++ 12 mishandles temporaries inside a co_await expression.
    QCoro::Task<QByteArray> reading = onWorkerThread(std::move(readForm));
    const QByteArray body = co_await std::move(reading);

    // For transcription the file is read before the destination is checked, so a missing or
    // oversized file is reported even when the address would be refused.
    const QUrl url = endpoint(options.baseURL, kTranscriptionPath);
    checkDestination(url);
    // The Content-Type names the same boundary that the body's delimiters use, which is why both
    // come from the one value.
    const HttpReply reply = co_await exchange(
        networkOf(options), authorizedRequest(url, key, "multipart/form-data; boundary=" + boundary.toUtf8()), "POST",
        body, options.timeout);
    if (!reply.isHTTP)
        throw Error(OpenAIError::invalidResponse);
    if (reply.status < 200 || reply.status > 299) {
        const QString text = safeBodyText(strictUtf8(reply.body).value_or(QString()), key);
        logLine(kComponent, QStringLiteral("Transcription HTTP %1 body:\n%2")
                                .arg(QString::number(reply.status), escapedControlCharacters(text)));
        throw Error(OpenAIError::http, text, reply.status);
    }
    QString text;
    try {
        // Only the "text" field is kept; any other keys in the reply are ignored.
        text = OpenAIClient::decodeTranscriptionResponse(reply.body).text;
    } catch (const OpenAIClient::DecodingFailure &failure) {
        const QString shown = safeBodyText(strictUtf8(reply.body).value_or(QStringLiteral("<non-utf8 body>")), key);
        logLine(kComponent,
                QStringLiteral("Transcription decode failed. Body follows:\n") + escapedControlCharacters(shown));
        throw Error(OpenAIError::decoding, failure.message);
    }
    // Only an excerpt of the transcript is logged; the full text goes back to the caller.
    logLine(kComponent, QStringLiteral("Transcription: ") + escapedControlCharacters(logExcerpt(text)));
    co_return text;
}

// A file name as it may appear in a header line of the request: without line breaks or other
// control characters, which would let a name start a line of its own in the instructions.
QString headerName(const QString &fileName)
{
    // Control characters (tabs included) and line and paragraph separators are dropped, so
    // "a\nb.jpg" becomes "ab.jpg". Other characters are kept.
    QString name;
    name.reserve(fileName.size());
    for (const QChar c : fileName) {
        const QChar::Category category = c.category();
        if (category != QChar::Other_Control && category != QChar::Separator_Line
            && category != QChar::Separator_Paragraph)
            name.append(c);
    }
    return name;
}

QCoro::Task<OpenAIClient::BatchResult> batchRequest(OpenAIClient::Options options, QList<BatchImageItem> items,
                                                    QString prompt, QString model, int maxTokens, double temperature)
{
    using ContentBlock = OpenAIClient::ChatRequest::ContentBlock;
    // Checked before the item list, so an empty key is reported even for an empty list.
    const QString key = readAPIKey(options);
    if (key.isEmpty())
        throw Error(OpenAIError::missingAPIKey);
    const qsizetype n = items.size();
    // An empty list is reported as noChoices without sending anything.
    if (n == 0)
        throw Error(OpenAIError::noChoices);
    // One image goes through the single-caption path with its context after a blank line. Its
    // result has index 0 and its log lines carry no "Batch" prefix.
    if (n == 1) {
        const BatchImageItem &item = items.front();
        const OpenAIClient::CaptionResult single = co_await captionRequest(
            options, item.imageJPEGData, prompt + QStringLiteral("\n\n") + item.context, model, maxTokens, temperature);
        co_return OpenAIClient::BatchResult{{BatchCaptionResult{item.filename, single.caption, 0}}, single.usage};
    }

    // The user content runs: prompt, then for each image a header block "--- IMAGE i: name ---"
    // with its context followed by the image, then the format instruction. The 1-based i is the
    // number the reply must echo.
    std::vector<ContentBlock> content;
    content.push_back(ContentBlock::text(prompt));
    qint64 totalImageBytes = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const BatchImageItem &item = items.at(i);
        content.push_back(ContentBlock::text(
            QStringLiteral("\n\n--- IMAGE %1: %2 ---\n%3").arg(QString::number(i + 1), headerName(item.filename), item.context)));
        content.push_back(ContentBlock::imageURL(item.imageJPEGData, QStringLiteral("low")));
        // Raw JPEG bytes, counted only for the log line below; the Base64 form in the body is
        // larger.
        totalImageBytes += item.imageJPEGData.size();
    }
    content.push_back(ContentBlock::text(OpenAIClient::batchFormatInstruction));

    OpenAIClient::ChatRequest request;
    request.model = model;
    request.messages.push_back(
        {QStringLiteral("system"),
         {ContentBlock::text(QStringLiteral("You are a sports caption writer. Return captions in the requested JSON format."))}});
    request.messages.push_back({QStringLiteral("user"), std::move(content)});
    request.temperature = temperature;
    request.max_tokens = maxTokens;
    const QByteArray body = OpenAIClient::encode(request);
    logLine(kComponent, QStringLiteral("Batch captioning %1 images: JSON body size: %2 bytes, total image size: %3 bytes")
                            .arg(n)
                            .arg(body.size())
                            .arg(totalImageBytes));

    const OpenAIClient::ChatResponse response =
        co_await sendChat(options, endpoint(options.baseURL, kChatPath), key, body, QStringLiteral("Batch "));
    if (response.choices.empty())
        throw Error(OpenAIError::noChoices);
    const QString text = trimmed(OpenAIClient::messageText(response.choices.front().message));
    if (response.usage) {
        const auto &usage = *response.usage;
        logLine(kComponent, QStringLiteral("Batch usage: ") + describeUsage(usage));
        // Integer division. 1203 total tokens over 4 images logs 300.
        logLine(kComponent, QStringLiteral("Average tokens per image: %1 (vs ~%2 prompt tokens per image if sent individually)")
                                .arg(usage.total_tokens / n)
                                .arg(usage.prompt_tokens / n));
    }

    // Models wrap the array in a code fence or prose: try the part from the first "[" to the
    // last "]" before the whole text.
    const qsizetype open = text.indexOf(QLatin1Char('['));
    // For "```json\n[{...}]\n```" the cut is "[{...}]". Without a "[" before a "]", the cut is the
    // whole text, so the fallback below parses the same text again.
    const qsizetype close = text.lastIndexOf(QLatin1Char(']'));
    const QString cut = (open >= 0 && close > open) ? text.mid(open, close - open + 1) : text;
    std::vector<OpenAIClient::BatchResponseItem> elements;
    try {
        elements = OpenAIClient::decodeBatchItems(cut.toUtf8());
    } catch (const OpenAIClient::DecodingFailure &) {
        try {
            // The whole text is tried second, and only its failure message reaches the caller.
            elements = OpenAIClient::decodeBatchItems(text.toUtf8());
        } catch (const OpenAIClient::DecodingFailure &failure) {
            logLine(kComponent, QStringLiteral("Failed to parse JSON. Response text: ")
                                    + escapedControlCharacters(safeBodyText(text, key)));
            throw Error(OpenAIError::decoding,
                                  QStringLiteral("Failed to parse batch response as JSON: ") + failure.message);
        }
    }

    OpenAIClient::BatchResult result;
    result.usage = response.usage;
    // Image numbers already seen. `repeated` keeps the first number seen twice.
    std::set<qint64> numbers;
    qint64 repeated = 0;
    for (const auto &element : elements) {
        // Reply numbers are 1-based and k is 0-based. With n = 3, image 4 gives k = 3 and is
        // skipped without counting toward the total.
        const qint64 k = element.image - 1;
        if (k < 0 || k >= n)
            continue; // a number outside 1...n names no image of this request
        if (!numbers.insert(element.image).second && repeated == 0)
            repeated = element.image;
        const QString caption = trimmed(element.caption);
        // One overlong caption refuses the whole batch, not just that image.
        if (isOverlongCaption(caption))
            refuseOverlongCaption(QStringLiteral("The caption of image %1").arg(element.image));
        // The file name comes from the request item at k, not from the reply, and k records which
        // input image the caption belongs to.
        result.results.append(BatchCaptionResult{items.at(k).filename, caption, k});
    }
    // With n = 3, replies for images 1 and 2 only give "Expected 3 captions, got 2". Replies for
    // 1, 2 and 2 pass this count and are caught by the repeat check below.
    if (result.results.size() != n)
        throw Error(OpenAIError::decoding,
                              QStringLiteral("Expected %1 captions, got %2").arg(n).arg(result.results.size()));
    // With the right count, a number given twice means another image got none: taking the reply
    // would give that image a caption written for a different picture.
    if (repeated != 0)
        throw Error(OpenAIError::decoding,
                              QStringLiteral("Image %1 has more than one caption and another image has none").arg(repeated));
    co_return result;
}

} // namespace

// ---------------------------------------------------------------------------------------------

QString redactAPIKeys(QString text)
{
    // Matches "sk-" at a word start followed by at least three letters, digits, "_", "*" or "-".
    // "sk-abc123" becomes "sk-***", while "sk-ab" is left alone. Since "*" is in the class, masked
    // text stays the same when redacted again.
    static const QRegularExpression keyLike(QStringLiteral("\\bsk-[A-Za-z0-9_*\\-]{3,}"));
    return text.replace(keyLike, QStringLiteral("sk-***"));
}

// Appended as the last block of a batch request. The "image" and "caption" keys it asks for are
// the ones decodeBatchItems requires.
const QString OpenAIClient::batchFormatInstruction = QStringLiteral(
    "\nReturn a JSON array with one caption per image. Format:\n[\n"
    "  {\"image\": 1, \"caption\": \"first caption here\"},\n"
    "  {\"image\": 2, \"caption\": \"second caption here\"},\n"
    "  ...\n]\n"
    "Each caption should be exactly one line as specified in the instructions above.");

OpenAIClient::ChatRequest::ContentBlock OpenAIClient::ChatRequest::ContentBlock::text(QString text)
{
    return ContentBlock{Text{QStringLiteral("text"), std::move(text)}};
}

// The JPEG is embedded as a Base64 data URL. A null detail leaves the "detail" key out of the
// encoded body.
OpenAIClient::ChatRequest::ContentBlock OpenAIClient::ChatRequest::ContentBlock::imageURL(const QByteArray &jpeg,
                                                                                          std::optional<QString> detail)
{
    ImageURL image;
    image.image_url.url = "data:image/jpeg;base64," + jpeg.toBase64();
    image.image_url.detail = std::move(detail);
    return ContentBlock{std::move(image)};
}

// The default client takes its base URL from the installation configuration and waits up to 60
// seconds per exchange.
OpenAIClient::OpenAIClient()
    : OpenAIClient(Options{InstallationConfig().openAIBaseURL(), nullptr, {}, std::chrono::seconds(60)})
{
}

OpenAIClient::OpenAIClient(Options options)
    : m_options(std::move(options))
{
}

QCoro::Task<OpenAIClient::CaptionResult> OpenAIClient::generateCaption(QByteArray imageJPEG, QString prompt,
                                                                       QString model, int maxTokens,
                                                                       double temperature) const
{
    // The coroutine receives its own copy of m_options, so the returned task does not depend on
    // this client staying alive.
    return captionRequest(m_options, std::move(imageJPEG), std::move(prompt), std::move(model), maxTokens, temperature);
}

QCoro::Task<QString> OpenAIClient::transcribeAudio(QUrl fileURL) const
{
    return transcriptionRequest(m_options, std::move(fileURL));
}

QCoro::Task<OpenAIClient::BatchResult> OpenAIClient::generateBatchCaptions(QList<BatchImageItem> items, QString prompt,
                                                                           QString model, int maxTokens,
                                                                           double temperature) const
{
    return batchRequest(m_options, std::move(items), std::move(prompt), std::move(model), maxTokens, temperature);
}

QString OpenAIClient::messageText(const ChatResponse::Choice::Message &message)
{
    // An array takes precedence over a string. Blocks without text are skipped and the rest are
    // joined with single spaces. With neither form the result is "".
    if (message.contentArray) {
        QStringList texts;
        for (const auto &block : *message.contentArray) {
            if (block.text)
                texts.append(*block.text);
        }
        return texts.join(QLatin1Char(' '));
    }
    return message.contentString.value_or(QString());
}

// Written by hand rather than through QJsonDocument: a batch body carries megabytes of Base64,
// which needs no escaping, and the generic writer took tens of milliseconds of the main thread
// for it.
QByteArray OpenAIClient::encode(const ChatRequest &request)
{
    QByteArray body;
    // Only a capacity estimate: each UTF-16 unit can take up to 3 UTF-8 bytes, plus room for the
    // JSON around it. A body that outgrows the estimate still grows as needed.
    qsizetype expected = 256 + request.model.size();
    for (const auto &message : request.messages) {
        for (const auto &block : message.content) {
            if (const auto *text = std::get_if<ChatRequest::ContentBlock::Text>(&block.value))
                expected += 64 + text->text.size() * 3;
            else
                expected += 96 + std::get<ChatRequest::ContentBlock::ImageURL>(block.value).image_url.url.size();
        }
    }
    body.reserve(expected);

    // Keys are written in the order model, messages, temperature, max_tokens, and unset optional
    // keys are omitted rather than written as null.
    body += "{\"model\":";
    appendJSONString(body, request.model);
    body += ",\"messages\":[";
    for (std::size_t m = 0; m < request.messages.size(); ++m) {
        const auto &message = request.messages[m];
        if (m > 0)
            body += ',';
        body += "{\"role\":";
        appendJSONString(body, message.role);
        body += ",\"content\":[";
        for (std::size_t b = 0; b < message.content.size(); ++b) {
            if (b > 0)
                body += ',';
            // Each block is either Text or ImageURL, and anything that is not Text is read as
            // ImageURL.
            if (const auto *text = std::get_if<ChatRequest::ContentBlock::Text>(&message.content[b].value)) {
                body += "{\"type\":\"text\",\"text\":";
                appendJSONString(body, text->text);
                body += '}';
            } else {
                const auto &image = std::get<ChatRequest::ContentBlock::ImageURL>(message.content[b].value);
                body += "{\"type\":\"image_url\",\"image_url\":{\"url\":";
                appendJSONString(body, image.image_url.url);
                if (image.image_url.detail) {
                    body += ",\"detail\":";
                    appendJSONString(body, *image.image_url.detail);
                }
                body += "}}";
            }
        }
        body += "]}";
    }
    body += ']';
    if (request.temperature) {
        // JSON has no form for NaN or infinity; writing null would send a different request.
        if (!std::isfinite(*request.temperature))
            throw Error(OpenAIError::encoding);
        // Shortest round-trip form, so a temperature of 0.2 is written as "0.2" and not as a long
        // expansion.
        body += ",\"temperature\":" + QByteArray::number(*request.temperature, 'g', QLocale::FloatingPointShortest);
    }
    if (request.max_tokens)
        body += ",\"max_tokens\":" + QByteArray::number(*request.max_tokens);
    body += '}';
    return body;
}

OpenAIClient::ChatResponse OpenAIClient::decodeChatResponse(const QByteArray &body)
{
    // Requires "id" and a "choices" array, which may be empty. Each choice needs an integer
    // "index" and a "message" with a string "role". "finish_reason" may be missing or null, and a
    // failing path reads like "choices[0].message.role".
    const QJsonObject root = parseObject(body);
    ChatResponse response;
    response.id = requiredString(root, QStringLiteral("id"), {});

    const QJsonValue choices = root.value(QStringLiteral("choices"));
    if (isAbsent(choices))
        fail(QStringLiteral("key \"choices\" not found"));
    if (!choices.isArray())
        fail(QStringLiteral("\"choices\" is not an array"));
    const QJsonArray choiceArray = choices.toArray();
    for (qsizetype i = 0; i < choiceArray.size(); ++i) {
        const QString path = QStringLiteral("choices[%1]").arg(i);
        if (!choiceArray.at(i).isObject())
            fail(QStringLiteral("\"%1\" is not an object").arg(path));
        const QJsonObject object = choiceArray.at(i).toObject();
        ChatResponse::Choice choice;
        choice.index = requiredInteger(object, QStringLiteral("index"), path);
        const QJsonObject message = requiredObject(object, QStringLiteral("message"), path);
        choice.message.role = requiredString(message, QStringLiteral("role"), at(path, QStringLiteral("message")));
        // Content is read leniently and never fails the decode; see readContent.
        readContent(message.value(QStringLiteral("content")), choice.message);
        choice.finish_reason = optionalString(object, QStringLiteral("finish_reason"), path);
        response.choices.push_back(std::move(choice));
    }

    const QJsonValue usage = root.value(QStringLiteral("usage"));
    // Usage may be missing, but once it is present all three counts must be integers, or the whole
    // reply fails to decode.
    if (!isAbsent(usage)) {
        if (!usage.isObject())
            fail(QStringLiteral("\"usage\" is not an object"));
        const QJsonObject object = usage.toObject();
        const QString path = QStringLiteral("usage");
        response.usage = ChatResponse::Usage{requiredInteger(object, QStringLiteral("prompt_tokens"), path),
                                             requiredInteger(object, QStringLiteral("completion_tokens"), path),
                                             requiredInteger(object, QStringLiteral("total_tokens"), path)};
    }
    return response;
}

OpenAIClient::TranscriptionResponse OpenAIClient::decodeTranscriptionResponse(const QByteArray &body)
{
    // The reply must be an object with a string "text"; any other key is ignored.
    return TranscriptionResponse{requiredString(parseObject(body), QStringLiteral("text"), {})};
}

std::vector<OpenAIClient::BatchResponseItem> OpenAIClient::decodeBatchItems(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        fail(QStringLiteral("the data is not valid JSON (%1 at offset %2)").arg(error.errorString(), QString::number(error.offset)));
    // The top level must be an array. An object that wraps the array fails here, which is why
    // batchRequest tries the bracketed cut first.
    if (!document.isArray())
        fail(QStringLiteral("the data is not a JSON array"));
    std::vector<BatchResponseItem> items;
    const QJsonArray array = document.array();
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QString path = QStringLiteral("[%1]").arg(i);
        if (!array.at(i).isObject())
            fail(QStringLiteral("\"%1\" is not an object").arg(path));
        const QJsonObject object = array.at(i).toObject();
        // "image" must be an integer (1.0 is accepted, "1" is not) and "caption" a string. Extra
        // keys are ignored, and range and duplicate checks are left to batchRequest.
        items.push_back({requiredInteger(object, QStringLiteral("image"), path),
                         requiredString(object, QStringLiteral("caption"), path)});
    }
    return items;
}

QByteArray OpenAIClient::transcriptionBody(const QString &boundary, const QString &fileName, const QString &extension,
                                           const QByteArray &audio)
{
    const QByteArray crlf = "\r\n";
    // The body uses "--" plus the boundary as its delimiter, and the closing delimiter adds a
    // trailing "--".
    const QByteArray delimiter = "--" + boundary.toUtf8();
    QByteArray body;
    // Reserves the audio size plus 512 bytes for the part headers, the model field and the
    // delimiters.
    body.reserve(audio.size() + 512);
    body += delimiter + crlf;
    // A file part is followed by a "model" part whose value is fixed, and every line ends in CRLF
    // as the multipart format requires.
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"" + quotedParameterText(fileName).toUtf8() + "\""
            + crlf;
    // The Content-Type comes from the file's extension, so "m4a" gives "audio/m4a", and a name
    // with no extension gives "audio/".
    body += "Content-Type: audio/" + withoutLineBreaks(extension).toUtf8() + crlf + crlf;
    // The raw audio bytes follow the blank line unencoded, and the CRLF after them belongs to the
    // next delimiter.
    body += audio;
    body += crlf;
    body += delimiter + crlf;
    body += "Content-Disposition: form-data; name=\"model\"" + crlf + crlf;
    body += "whisper-1" + crlf;
    body += delimiter + "--" + crlf;
    return body;
}

} // namespace varnel
