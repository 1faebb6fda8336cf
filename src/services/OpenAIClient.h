#pragma once

#include "services/OpenAIError.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

class QNetworkAccessManager;

namespace varnel {

// One image of a batch request: its JPEG preview, the image file's name and its context text.
struct BatchImageItem {
    QByteArray imageJPEGData;
    QString filename;
    QString context;
};

// One caption of a batch reply: the image it belongs to, by its position in the request (file
// names need not be unique), and that image's file name.
struct BatchCaptionResult {
    QString filename;
    QString caption;
    qsizetype item = 0; // 0-based position of the image among the request's items

    bool operator==(const BatchCaptionResult &) const = default;
};

// The client of the OpenAI API: captions for one image or a batch of images from the chat
// completions endpoint, and transcriptions of audio notes. It keeps no state between calls;
// copies are interchangeable. The API key is read at each call (from the settings store unless
// another source is given) and sent only to https or loopback addresses.
//
// Every operation runs on the main thread and may fail with an Error of the OpenAIError domain,
// a TransportError (no HTTP reply) or, for transcriptions, an AudioFileError.
class OpenAIClient
{
public:
    // The body of a chat-completions request.
    struct ChatRequest {
        struct ContentBlock {
            struct Text {
                QString type = QStringLiteral("text");
                QString text;
            };
            struct ImageURL {
                struct Payload {
                    // A data URL: ASCII, and megabytes of it in a batch, so kept as bytes.
                    QByteArray url;
                    std::optional<QString> detail;
                };
                QString type = QStringLiteral("image_url");
                Payload image_url;
            };
            std::variant<Text, ImageURL> value;

            static ContentBlock text(QString text);
            static ContentBlock imageURL(const QByteArray &jpeg, std::optional<QString> detail);
        };
        struct Message {
            QString role; // "system" or "user"
            std::vector<ContentBlock> content;
        };

        QString model;
        std::vector<Message> messages;
        std::optional<double> temperature;
        std::optional<qint64> max_tokens;
    };

    // The reply of the chat-completions endpoint, as far as the client reads it.
    struct ChatResponse {
        struct Usage {
            qint64 prompt_tokens = 0;
            qint64 completion_tokens = 0;
            qint64 total_tokens = 0;

            bool operator==(const Usage &) const = default;
        };
        struct Choice {
            struct Message {
                struct ContentBlock {
                    std::optional<QString> type;
                    std::optional<QString> text;
                };
                QString role;
                std::optional<std::vector<ContentBlock>> contentArray;
                std::optional<QString> contentString;
            };
            qint64 index = 0;
            Message message;
            std::optional<QString> finish_reason;
        };

        QString id;
        std::vector<Choice> choices;
        std::optional<Usage> usage;
    };

    struct TranscriptionResponse {
        QString text;
    };

    // One element of the JSON array a batch reply carries; `image` is 1-based.
    struct BatchResponseItem {
        qint64 image = 0;
        QString caption;
    };

    struct CaptionResult {
        QString caption; // trimmed, never empty
        std::optional<ChatResponse::Usage> usage;
    };

    struct BatchResult {
        QList<BatchCaptionResult> results; // one per image, in the order of the reply
        std::optional<ChatResponse::Usage> usage;
    };

    // Thrown by the decoders; `message` says what is wrong with the body.
    struct DecodingFailure {
        QString message;
    };

    using APIKeySource = std::function<QString()>;

    struct Options {
        QUrl baseURL;                            // the API's address without a path
        QNetworkAccessManager *network = nullptr; // the main thread's manager when null
        APIKeySource apiKey;                     // no key when empty: every request fails with missingAPIKey
        std::chrono::milliseconds timeout = std::chrono::seconds(60);
    };

    // The public API without a key: a placeholder until the program gives the real client.
    OpenAIClient();
    explicit OpenAIClient(Options options);

    // One caption for one JPEG preview. `prompt` goes into the user message beside the image.
    QCoro::Task<CaptionResult> generateCaption(QByteArray imageJPEG, QString prompt, QString model, int maxTokens,
                                               double temperature) const;

    // The text of an audio note (a local file of at most 25 MB), as the service returned it.
    QCoro::Task<QString> transcribeAudio(QUrl fileURL) const;

    // Captions for several images in one request; all of them or an error. A single item is
    // sent as an ordinary caption request with its context after the prompt.
    QCoro::Task<BatchResult> generateBatchCaptions(QList<BatchImageItem> items, QString prompt, QString model,
                                                   int maxTokens, double temperature) const;

    // The text of a reply message: the texts of its content blocks joined by one space, or its
    // plain content string, or the empty text.
    static QString messageText(const ChatResponse::Choice::Message &message);

    // Compact JSON. Throws OpenAIError::encoding for a value JSON cannot hold.
    static QByteArray encode(const ChatRequest &request);
    // Throw DecodingFailure.
    static ChatResponse decodeChatResponse(const QByteArray &body);
    static TranscriptionResponse decodeTranscriptionResponse(const QByteArray &body);
    static std::vector<BatchResponseItem> decodeBatchItems(const QByteArray &json);

    // The multipart form of a transcription upload: the file part and the model field.
    static QByteArray transcriptionBody(const QString &boundary, const QString &fileName, const QString &extension,
                                        const QByteArray &audio);

    // The instruction that closes a batch request's user message.
    static const QString batchFormatInstruction;
    // The longest caption a reply may carry, in user-visible characters; a longer one fails the
    // reply as a decoding error (OpenAIError::decoding) before anything is written. A caption
    // line is a few hundred characters; one far longer is no caption and would make the
    // metadata it went into unreadable.
    static constexpr qsizetype maxCaptionCharacters = 10000;
    // The largest audio file the transcription endpoint accepts.
    static constexpr qint64 maxAudioFileSize = 25 * 1024 * 1024;

private:
    Options m_options;
};

// The text with everything that looks like an OpenAI API key ("sk-...") replaced by "sk-***".
QString redactAPIKeys(QString text);

} // namespace varnel
