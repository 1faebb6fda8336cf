// Speed and memory of the AI service clients' in-memory work: building the request bodies the
// API receives (all previews of a batch in Base64 inside one JSON body), reading a reply, and
// the prompt-template service's answer.

#include "services/OpenAIClient.h"
#include "services/promptservice/PromptServer.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>

using namespace varnel;

namespace {

// About the size of a 1024-pixel JPEG preview.
QByteArray preview(int seed)
{
    // 150 KiB filled with a fixed pattern that depends on the index and the seed, so each preview
    // differs; for example, seed 1 puts 7 in byte 0.
    QByteArray bytes(150 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 131 + seed * 7) & 0xff);
    return bytes;
}

void BM_EncodeBatchRequestOfTenPreviews(benchmark::State &state)
{
    using Block = OpenAIClient::ChatRequest::ContentBlock;
    // The previews are built once, outside the timed loop, so only assembling and encoding the
    // request is measured.
    std::vector<QByteArray> previews;
    for (int i = 0; i < 10; ++i)
        previews.push_back(preview(i));
    const QString prompt(6000, QLatin1Char('p'));
    qsizetype bodySize = 0;
    for (auto _ : state) {
        // The request and its content are rebuilt on every iteration because the content vector is
        // moved into messages.
        OpenAIClient::ChatRequest request;
        request.model = QStringLiteral("gpt-4o-mini");
        std::vector<Block> content{Block::text(prompt)};
        for (int i = 0; i < 10; ++i) {
            // Both %1 placeholders take i + 1, so the third image gets "IMAGE 3: IMG_3.CR3".
            content.push_back(Block::text(QStringLiteral("\n\n--- IMAGE %1: IMG_%1.CR3 ---\nContext").arg(i + 1)));
            content.push_back(Block::imageURL(previews[std::size_t(i)], QStringLiteral("low")));
        }
        content.push_back(Block::text(OpenAIClient::batchFormatInstruction));
        request.messages.push_back({QStringLiteral("user"), std::move(content)});
        request.temperature = 0.2;
        request.max_tokens = 2000;
        const QByteArray body = OpenAIClient::encode(request);
        // Only the last iteration's size survives, and it is reported as the body_bytes counter.
        bodySize = body.size();
        benchmark::DoNotOptimize(body.constData());
    }
    state.counters["body_bytes"] = double(bodySize);
    // Bytes processed counts the raw preview bytes, 10 × 153600 per iteration, not the larger
    // encoded body.
    state.SetBytesProcessed(state.iterations() * 10 * previews.front().size());
}
BENCHMARK(BM_EncodeBatchRequestOfTenPreviews)->Unit(benchmark::kMillisecond);


void BM_DecodeBatchReply(benchmark::State &state)
{
    QJsonArray captions;
    for (int i = 1; i <= 10; ++i)
        captions.append(QJsonObject{{QStringLiteral("image"), i},
                                    {QStringLiteral("caption"), QString(220, QLatin1Char('c'))}});
    // The reply content wraps the JSON array in a json code fence, so decoding has to find the
    // array inside surrounding text.
    const QString content = QStringLiteral("```json\n") + QString::fromUtf8(QJsonDocument(captions).toJson()) + QStringLiteral("```");
    const QByteArray body = QJsonDocument(QJsonObject{
        {QStringLiteral("id"), QStringLiteral("chatcmpl-1")},
        {QStringLiteral("choices"), QJsonArray{QJsonObject{{QStringLiteral("index"), 0},
                                                           {QStringLiteral("message"), QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                                                                                   {QStringLiteral("content"), content}}}}}},
        {QStringLiteral("usage"), QJsonObject{{QStringLiteral("prompt_tokens"), 9000}, {QStringLiteral("completion_tokens"), 700}, {QStringLiteral("total_tokens"), 9700}}},
    }).toJson(QJsonDocument::Compact);
    for (auto _ : state) {
        const auto response = OpenAIClient::decodeChatResponse(body);
        const QString text = OpenAIClient::messageText(response.choices.front().message).trimmed();
        // Takes everything from the first '[' through the last ']': mid starts at the first
        // bracket, and left keeps last − first + 1 characters, which drops the closing fence.
        const auto items = OpenAIClient::decodeBatchItems(text.mid(text.indexOf(QLatin1Char('['))).left(text.lastIndexOf(QLatin1Char(']')) - text.indexOf(QLatin1Char('[')) + 1).toUtf8());
        benchmark::DoNotOptimize(items.data());
    }
    state.counters["body_bytes"] = double(body.size());
}
BENCHMARK(BM_DecodeBatchReply)->Unit(benchmark::kMicrosecond);

void BM_TranscriptionBodyOfFiveMegabytes(benchmark::State &state)
{
    // A 5 MiB buffer of one repeated byte, since only the speed of building the multipart body is
    // measured.
    const QByteArray audio(5 * 1024 * 1024, 'a');
    for (auto _ : state) {
        const QByteArray body = OpenAIClient::transcriptionBody(
            QStringLiteral("Boundary-6F1C2A9E-0B7D-4C3E-9A51-2D8E7F6A5B4C"), QStringLiteral("IMG_0001.WAV"),
            QStringLiteral("WAV"), audio);
        benchmark::DoNotOptimize(body.constData());
    }
    // Throughput is the audio size per iteration, because the audio dominates the body.
    state.SetBytesProcessed(state.iterations() * audio.size());
}
BENCHMARK(BM_TranscriptionBodyOfFiveMegabytes)->Unit(benchmark::kMillisecond);

void BM_PromptServiceAnswer(benchmark::State &state)
{
    const PromptServer server(QStringLiteral("benchmark-key"));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Answers the request's query parameters by name; any name not listed gets "true", which turns
    // every remaining boolean option on.
    const auto query = [](const QString &name) -> std::optional<QString> {
        if (name == QLatin1String("style"))
            return QStringLiteral("gettySports");
        if (name == QLatin1String("sport"))
            return QStringLiteral("trackAndField");
        if (name == QLatin1String("fallbackBehavior"))
            return QStringLiteral("attemptCaption");
        if (name == QLatin1String("version"))
            return QStringLiteral("v1");
        return QStringLiteral("true");
    };
    qsizetype size = 0;
    for (auto _ : state) {
        // The same key the server was built with is passed, and the time is fixed before the loop,
        // so every iteration produces the same reply.
        const PromptServer::Reply reply = server.answer(QStringLiteral("benchmark-key"), query, now);
        size = reply.body.size();
        benchmark::DoNotOptimize(reply.body.constData());
    }
    state.counters["body_bytes"] = double(size);
}
BENCHMARK(BM_PromptServiceAnswer)->Unit(benchmark::kMicrosecond);

} // namespace

// Supplies main(), which runs every benchmark registered above.
BENCHMARK_MAIN();
