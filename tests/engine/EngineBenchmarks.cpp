// The caption engine's own time per image, next to the work it cannot avoid measured alone:
// the 1024-pixel preview and the caption write-back. The language model is a fake on
// 127.0.0.1 that answers at once (a different caption each time, so no image is left as it
// was), the prompt templates come from the real prompt-template service and, after the first
// image, from its cache.

#include "engine/Analyzer.h"
#include "metadata/RAWPreviewExtractor.h"
#include "metadata/XMPWriter.h"
#include "platform/MemorySecretStore.h"
#include "platform/ModalAlert.h"
#include "services/OpenAIClient.h"
#include "services/PromptService.h"
#include "stores/KeychainHelper.h"
#include "stores/SettingsStore.h"
#include "stores/StatusStore.h"
#include "stores/UsageTracker.h"
#include "support/FakeOpenAIServer.h"
#include "support/ImageFixtures.h"
#include "support/PromptServiceProcess.h"
#include "support/RunCoroutine.h"
#include "support/TempEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QUrl>

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>

using namespace varnel;

namespace {

const QString kPromptServiceKey = QStringLiteral("benchmark-prompt-service-key");

class CancellingAlerts : public AlertPresenter
{
public:
    int runModal(const ModalAlert &alert) override { return int(alert.buttons.size()) - 1; }
};

// Everything the engine runs against, made once for all benchmarks.
struct Bench {
    test::TempEnvironment environment;
    QString photos = environment.path() + QStringLiteral("/photos");
    QString jpeg24 = photos + QStringLiteral("/DSC_0001.jpg"); // 6000 × 4000, about 13 MB
    QString dng24 = photos + QStringLiteral("/DSC_0002.dng");  // 6000 × 4000 with an embedded preview
    QString roster = environment.path() + QStringLiteral("/roster.txt");
    test::FakeOpenAIServer openAI;
    std::atomic<int> replies{0};
    std::unique_ptr<test::PromptServiceProcess> promptService;
    std::unique_ptr<PromptService> prompts;
    CancellingAlerts alerts;
    std::unique_ptr<Analyzer> analyzer;

    Bench()
    {
        // Nothing configured by the caller's environment is contacted.
        for (const char *name : {"VARNEL_OPENAI_BASE_URL", "VARNEL_PROMPT_URL", "VARNEL_PROMPT_KEY",
                                 "VARNEL_ANALYTICS_URL", "VARNEL_ANALYTICS_TOKEN"})
            environment.unsetVariable(name);
        QDir().mkpath(photos);
        test::writeJpegWithMetadata(jpeg24, test::makeJpeg(6000, 4000, 97),
                                    {{{"Iptc.Envelope.CharacterSet", "\x1b%G"},
                                      {"Iptc.Application2.City", "Austin"},
                                      {"Iptc.Application2.ProvinceState", "TX"},
                                      {"Iptc.Application2.Headline", "Lone Star Classic"}},
                                     {}});
        test::writeFile(dng24, test::makeDng(6000, 4000, true));
        QByteArray players;
        for (int number = 0; number < 99; ++number)
            players += QByteArray::number(number) + "\tPlayer Number" + QByteArray::number(number) + " (WR)\n";
        test::writeFile(roster, players);

        openAI.http().setHandler([this](const test::RecordedRequest &) {
            return test::FakeOpenAIServer::captionReply(
                QStringLiteral("Player Number12 (12) runs with the ball, play %1.").arg(++replies));
        });
        promptService = std::make_unique<test::PromptServiceProcess>(kPromptServiceKey);
        PromptService::Configuration configuration;
        configuration.endpoint = promptService->endpoint();
        configuration.base64Key = QString::fromLatin1(kPromptServiceKey.toUtf8().toBase64());
        configuration.cacheFilePath = environment.dataHome() + QStringLiteral("/prompt-cache.json");
        prompts = std::make_unique<PromptService>(configuration);

        // The stores over the temporary configuration folder, the key in memory only.
        KeychainHelper::setShared(std::make_unique<KeychainHelper>(std::make_shared<MemorySecretStore>()));
        KeychainHelper::shared().savePassword(QStringLiteral("sk-benchmark-0123456789abcdef"),
                                              QStringLiteral("OPENAI_API_KEY"));
        SettingsStore &settings = SettingsStore::shared();
        settings.setCodeReplacementsFile(QUrl::fromLocalFile(roster));
        settings.setIngestFolder(QUrl::fromLocalFile(photos));
        settings.setAlwaysOverwriteCaptions(true);
        test::processQueuedEvents();

        analyzer = std::make_unique<Analyzer>(Analyzer::Services{
            .settings = &settings,
            .status = &StatusStore::shared(),
            .usage = &UsageTracker::shared(),
            .prompts = prompts.get(),
            .alerts = &alerts,
            .openAI = OpenAIClient(OpenAIClient::Options{openAI.baseURL(), nullptr, {}, std::chrono::seconds(60)}),
            .previewer = RAWPreviewExtractor(),
            .xmp = XMPWriter(),
        });
    }
};

// Made on first use; released before the application object goes.
std::unique_ptr<Bench> g_bench;

Bench &bench()
{
    if (!g_bench)
        g_bench = std::make_unique<Bench>();
    return *g_bench;
}

QCoro::Task<> analyze(Analyzer *analyzer, QString path, bool *failed)
{
    // Tasks are made outside co_await expressions: g++ 12 may destroy temporaries built inside
    // one twice.
    QCoro::Task<> analyzing = analyzer->analyzeImage(path);
    try {
        co_await std::move(analyzing);
    } catch (...) {
        *failed = true;
    }
}

// One image through the whole one-image pipeline; the caption written each time is new.
void analyzeEach(benchmark::State &state, const QString &path)
{
    Bench &b = bench();
    // The first image of a run fetches the templates; every later one finds them cached.
    bool failed = false;
    test::runCoroutine([&] { return analyze(b.analyzer.get(), path, &failed); }, std::chrono::seconds(120));
    if (failed) {
        state.SkipWithError("the engine failed on the image");
        return;
    }
    const int repliesBefore = b.replies;
    for (auto _ : state) {
        test::runCoroutine([&] { return analyze(b.analyzer.get(), path, &failed); }, std::chrono::seconds(120));
        if (failed) {
            state.SkipWithError("the engine failed on the image");
            return;
        }
    }
    state.counters["model_requests_per_image"] = double(b.replies - repliesBefore) / double(state.iterations());
}

void BM_EngineJpeg24MP(benchmark::State &state)
{
    analyzeEach(state, bench().jpeg24);
}
BENCHMARK(BM_EngineJpeg24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_EngineDng24MP(benchmark::State &state)
{
    analyzeEach(state, bench().dng24);
}
BENCHMARK(BM_EngineDng24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_PreviewAloneJpeg24MP(benchmark::State &state)
{
    RAWPreviewExtractor extractor;
    for (auto _ : state)
        benchmark::DoNotOptimize(extractor.extractJPEG(bench().jpeg24, 1024, 0.6));
}
BENCHMARK(BM_PreviewAloneJpeg24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_PreviewAloneDng24MP(benchmark::State &state)
{
    RAWPreviewExtractor extractor;
    for (auto _ : state)
        benchmark::DoNotOptimize(extractor.extractJPEG(bench().dng24, 1024, 0.85));
}
BENCHMARK(BM_PreviewAloneDng24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

QCoro::Task<> askModel(const OpenAIClient *client, QByteArray preview, QString prompt, bool *failed)
{
    QCoro::Task<OpenAIClient::CaptionResult> asking
        = client->generateCaption(preview, prompt, QStringLiteral("gpt-4o-mini"), 180, 0.2);
    try {
        benchmark::DoNotOptimize(co_await std::move(asking));
    } catch (...) {
        *failed = true;
    }
}

// The caption request alone, with the JPEG's preview and a prompt of the engine's size: what
// the engine spends on the fake model's round trip.
void BM_ModelRequestAlone(benchmark::State &state)
{
    Bench &b = bench();
    const QByteArray preview = RAWPreviewExtractor().extractJPEG(b.jpeg24, 1024, 0.6);
    const QString prompt(7500, QLatin1Char('p'));
    const OpenAIClient client(OpenAIClient::Options{b.openAI.baseURL(), nullptr, {}, std::chrono::seconds(60)});
    bool failed = false;
    for (auto _ : state) {
        test::runCoroutine([&] { return askModel(&client, preview, prompt, &failed); }, std::chrono::seconds(60));
        if (failed) {
            state.SkipWithError("the request failed");
            return;
        }
    }
    state.counters["preview_KB"] = double(preview.size()) / 1e3;
}
BENCHMARK(BM_ModelRequestAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// One read of a JPEG's embedded caption: the engine reads it before and after its write to
// verify the caption.
void BM_ReadCaptionAloneJpeg24MP(benchmark::State &state)
{
    XMPWriter reader;
    for (auto _ : state)
        benchmark::DoNotOptimize(reader.readEmbeddedCaption(bench().jpeg24));
}
BENCHMARK(BM_ReadCaptionAloneJpeg24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void BM_WriteBackAloneJpeg24MP(benchmark::State &state)
{
    const QString path = bench().environment.path() + QStringLiteral("/write-back.jpg");
    QFile::remove(path);
    QFile::copy(bench().jpeg24, path);
    XMPWriter writer;
    int n = 0;
    for (auto _ : state)
        writer.writeCaptionToImage(path, QStringLiteral("Player Number12 (12) runs with the ball, play %1.").arg(++n));
}
BENCHMARK(BM_WriteBackAloneJpeg24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_WriteBackAloneSidecar(benchmark::State &state)
{
    const QString path = bench().environment.path() + QStringLiteral("/write-back.xmp");
    test::writeFile(path, XMPWriter::sidecarTemplate());
    XMPWriter writer;
    int n = 0;
    for (auto _ : state)
        writer.writeCaption(QStringLiteral("Player Number12 (12) runs with the ball, play %1.").arg(++n), path);
}
BENCHMARK(BM_WriteBackAloneSidecar)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // The engine logs every step on standard output; the figures go to the original one alone.
    std::fflush(stdout);
    const int figures = dup(STDOUT_FILENO);
    std::FILE *quiet = std::fopen("/dev/null", "w");
    if (figures < 0 || !quiet || dup2(fileno(quiet), STDOUT_FILENO) < 0)
        return 1;
    std::ofstream out("/proc/self/fd/" + std::to_string(figures));
    benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
    reporter.SetOutputStream(&out);
    reporter.SetErrorStream(&out);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    g_bench.reset();
    return 0;
}
