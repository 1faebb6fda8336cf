// The caption engine's own time per image, next to the work it cannot avoid measured alone:
// the 1024-pixel preview and the caption write-back. The language model is a fake on
// 127.0.0.1 that answers at once (a different caption each time, so no image is left as it
// was), the prompt templates come from the real prompt-template service and, after the first
// image, from its cache. The folder run ("Caption All") is measured over folders of 20 and 100
// camera-size JPEGs, with its peak memory, which must not grow with the number of files, and
// once more over 100 files with a manifest of 100,000 earlier entries, whose time per image
// must stay that of the run with a small manifest.

#include "app/ApplicationContext.h"
#include "app/RunCoordinator.h"
#include "engine/Analyzer.h"
#include "platform/InstallationConfig.h"
#include "metadata/RAWPreviewExtractor.h"
#include "metadata/XMPWriter.h"
#include "platform/DesktopNotifications.h"
#include "platform/MemorySecretStore.h"
#include "services/NotificationManager.h"
#include "services/OpenAIClient.h"
#include "services/PromptService.h"
#include "stores/KeychainHelper.h"
#include "stores/ProcessedFilesManifest.h"
#include "stores/SettingsStore.h"
#include "stores/StatusStore.h"
#include "stores/UsageTracker.h"
#include "support/FakeOpenAIServer.h"
#include "support/ImageFixtures.h"
#include "support/PromptServiceProcess.h"
#include "support/RunCoroutine.h"
#include "support/ScriptedAlerts.h"
#include "support/TempEnvironment.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QUrl>

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>

using namespace varnel;

namespace {

const QString kPromptServiceKey = QStringLiteral("benchmark-prompt-service-key");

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
    test::ScriptedAlerts alerts; // answers with the cancel button
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    std::unique_ptr<ApplicationContext> context;
    Analyzer *analyzer = nullptr;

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

        openAI.http().setHandler(test::FakeOpenAIServer::batchAwareHandler(
            [this](const test::FakeOpenAIServer::BatchImage &) {
                return QStringLiteral("Player Number12 (12) runs with the ball, play %1.").arg(++replies);
            },
            [this](const QString &) {
                return QStringLiteral("Player Number12 (12) runs with the ball, play %1.").arg(++replies);
            }));
        promptService = std::make_unique<test::PromptServiceProcess>(kPromptServiceKey);
        KeychainHelper(secrets).savePassword(QStringLiteral("sk-benchmark-0123456789abcdef"),
                                             QStringLiteral("OPENAI_API_KEY"));
        build();

        SettingsStore &settings = context->settings();
        settings.setCodeReplacementsFile(QUrl::fromLocalFile(roster));
        settings.setIngestFolder(QUrl::fromLocalFile(photos));
        settings.setAlwaysOverwriteCaptions(true);
        test::processQueuedEvents();
    }

    // The program over the temporary folders, the key in memory only. The folder run's
    // notification goes to a bus connection that does not exist: a benchmark never shows
    // anything on the desktop.
    void build()
    {
        ApplicationContext::Options options;
        options.installation = InstallationConfig(
            {{InstallationConfig::openAIBaseURLName, openAI.baseURL().toString()},
             {InstallationConfig::promptURLName, promptService->endpoint().toString()},
             {InstallationConfig::promptKeyName, QString::fromLatin1(kPromptServiceKey.toUtf8().toBase64())}});
        options.secrets = secrets;
        options.alerts = &alerts;
        options.notifications = DesktopNotifications(QDBusConnection(QStringLiteral("varnel-benchmark-no-bus")));
        context = std::make_unique<ApplicationContext>(std::move(options));
        analyzer = &context->analyzer();
    }

    // The program started again over a manifest file of `count` entries of other files, as a
    // large watch folder leaves behind; the settings stay as they were.
    void restartWithManifestOf(int count)
    {
        context.reset();
        QList<ProcessedFileEntry> entries;
        entries.reserve(count);
        for (int i = 0; i < count; ++i)
            entries.append({QStringLiteral("DSC_%1.NEF").arg(i, 6, 10, QLatin1Char('0')), 25'000'000 + i,
                            721692800.123456789 + i});
        const QString path = ProcessedFilesManifest::defaultPath();
        QDir().mkpath(QFileInfo(path).absolutePath());
        test::writeFile(path, ProcessedFilesManifest::encode(entries));
        build();
        test::processQueuedEvents();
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
    test::runCoroutine([&] { return analyze(b.analyzer, path, &failed); }, std::chrono::seconds(120));
    if (failed) {
        state.SkipWithError("the engine failed on the image");
        return;
    }
    const int repliesBefore = b.replies;
    for (auto _ : state) {
        test::runCoroutine([&] { return analyze(b.analyzer, path, &failed); }, std::chrono::seconds(120));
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
    const QString path = bench().jpeg24; // the fixture is made before the timing starts
    RAWPreviewExtractor extractor;
    for (auto _ : state)
        benchmark::DoNotOptimize(extractor.extractJPEG(path, 1024, 0.6));
}
BENCHMARK(BM_PreviewAloneJpeg24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_PreviewAloneDng24MP(benchmark::State &state)
{
    const QString path = bench().dng24;
    RAWPreviewExtractor extractor;
    for (auto _ : state)
        benchmark::DoNotOptimize(extractor.extractJPEG(path, 1024, 0.85));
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
    const OpenAIClient client(OpenAIClient::Options{b.openAI.baseURL(), nullptr,
                                                    [] { return SettingsStore::shared().openAIAPIKey(); },
                                                    std::chrono::seconds(60)});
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
    const QString path = bench().jpeg24;
    XMPWriter reader;
    for (auto _ : state)
        benchmark::DoNotOptimize(reader.readEmbeddedCaption(path));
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

enum class Kind { jpeg, dng };

// A folder of `count` copies of the camera-size JPEG, or of the DNG with a sidecar each, made on
// first use.
QString folderOf(int count, Kind kind = Kind::jpeg)
{
    Bench &b = bench();
    const QString folder = b.environment.path()
                           + QStringLiteral("/folder-%1%2").arg(count).arg(kind == Kind::dng ? "-dng" : "");
    if (!QDir(folder).exists()) {
        QDir().mkpath(folder);
        for (int i = 1; i <= count; ++i) {
            const QString base = folder + QStringLiteral("/IMG_%1").arg(i, 4, 10, QLatin1Char('0'));
            if (kind == Kind::jpeg) {
                QFile::copy(b.jpeg24, base + QStringLiteral(".jpg"));
                continue;
            }
            QFile::copy(b.dng24, base + QStringLiteral(".dng"));
            test::writeFile(base + QStringLiteral(".xmp"), XMPWriter::sidecarTemplate());
        }
    }
    return folder;
}

// A figure of /proc/self/status in kilobytes ("VmHWM", "VmRSS"); -1 when it cannot be read.
long statusKB(const std::string &field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

// Starts the peak resident size afresh from the present one; false when the system does not
// let the process do that.
bool resetPeakMemory()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

QCoro::Task<> askModelForBatch(const OpenAIClient *client, QList<BatchImageItem> items, QString prompt, bool *failed)
{
    QCoro::Task<OpenAIClient::BatchResult> asking
        = client->generateBatchCaptions(items, prompt, QStringLiteral("gpt-4o-mini"), 2000, 0.2);
    try {
        benchmark::DoNotOptimize(co_await std::move(asking));
    } catch (...) {
        *failed = true;
    }
}

// The milliseconds one batch request of ten camera-size previews takes against the fake model
// (the mean of five): what the folder run spends per batch waiting for the model.
double batchRequestMilliseconds()
{
    static double measured = -1;
    if (measured >= 0)
        return measured;
    Bench &b = bench();
    const QByteArray preview = RAWPreviewExtractor().extractJPEG(b.jpeg24, 1024, 0.6);
    QList<BatchImageItem> items;
    for (int i = 1; i <= Analyzer::batchSize; ++i)
        items.append(BatchImageItem{preview, QStringLiteral("IMG_%1.jpg").arg(i), QString(400, QLatin1Char('c'))});
    const QString prompt(9000, QLatin1Char('p'));
    const OpenAIClient client(OpenAIClient::Options{b.openAI.baseURL(), nullptr,
                                                    [] { return SettingsStore::shared().openAIAPIKey(); },
                                                    std::chrono::seconds(60)});
    bool failed = false;
    constexpr int rounds = 5;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds && !failed; ++i)
        test::runCoroutine([&] { return askModelForBatch(&client, items, prompt, &failed); }, std::chrono::seconds(60));
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    measured = failed ? 0 : elapsed.count() / rounds;
    return measured;
}

// "Caption All" as the main window starts it, its end reported by the run coordinator.
QCoro::Task<> captionFolder(RunCoordinator *runs)
{
    std::optional<QCoro::Task<>> running = runs->captionEverything(false);
    if (running)
        co_await std::move(*running);
}

// The processor time this process has used so far (every thread), in milliseconds.
double processCpuMilliseconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval &t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// "Caption All" over a folder of `count` camera-size JPEGs (or DNGs), every file captioned anew each time
// (overwriting is on). Counters: the wall time per image, the part of it spent on the model's
// round trips (measured alone, per image), the rest, the run's own pacing per image, the
// processor time per image (every thread of the process, the fake model's included), and the
// peak resident memory of the run (its high-water mark, and how far it rose above the memory
// held when the run began).
void folderRun(benchmark::State &state, int count, bool warmUp, Kind kind = Kind::jpeg)
{
    Bench &b = bench();
    const QString folder = folderOf(count, kind);
    SettingsStore::shared().setIngestFolder(QUrl::fromLocalFile(folder));
    test::processQueuedEvents();
    const double modelPerImage = batchRequestMilliseconds() / Analyzer::batchSize;
    // One run before any is measured, so that what the first run of the process sets up once
    // (worker threads, caches, the allocator's pools) counts against no folder size.
    if (warmUp)
        test::runCoroutine([&] { return captionFolder(&b.context->runs()); }, std::chrono::seconds(900));
    const bool peakResets = resetPeakMemory();

    std::chrono::duration<double, std::milli> total{0};
    double cpu = 0;
    long peakKB = 0;
    long riseKB = 0;
    for (auto _ : state) {
        resetPeakMemory();
        const long before = statusKB("VmRSS");
        const double cpuBefore = processCpuMilliseconds();
        const auto start = std::chrono::steady_clock::now();
        test::runCoroutine([&] { return captionFolder(&b.context->runs()); }, std::chrono::seconds(900));
        total += std::chrono::steady_clock::now() - start;
        cpu += processCpuMilliseconds() - cpuBefore;
        const long peak = statusKB("VmHWM");
        peakKB = std::max(peakKB, peak);
        riseKB = std::max(riseKB, peak - before);
        if (StatusStore::shared().processed() != count || StatusStore::shared().failed() != 0) {
            state.SkipWithError("the folder run did not caption every image");
            return;
        }
    }
    const double images = double(state.iterations() * count);
    const double perImage = total.count() / images;
    state.counters["ms_per_image"] = perImage;
    state.counters["model_ms_per_image"] = modelPerImage;
    state.counters["outside_model_ms_per_image"] = perImage - modelPerImage;
    state.counters["pacing_ms_per_image"] = double(Analyzer::Services{}.batchPacing.count());
    state.counters["cpu_ms_per_image"] = cpu / images;
    state.counters["peak_RSS_MB"] = double(peakKB) / 1024.0;
    state.counters["peak_rise_MB"] = peakResets ? double(riseKB) / 1024.0 : -1;
}

void BM_FolderRunJpeg24MP(benchmark::State &state)
{
    static bool warmedUp = false;
    folderRun(state, int(state.range(0)), !std::exchange(warmedUp, true));
}
BENCHMARK(BM_FolderRunJpeg24MP)->Arg(20)->Arg(100)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

// The same over 24-megapixel DNGs, each developed from its sensor data.
void BM_FolderRunDng24MP(benchmark::State &state)
{
    folderRun(state, int(state.range(0)), true, Kind::dng);
}
BENCHMARK(BM_FolderRunDng24MP)->Arg(20)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

// The same over 100 files with a manifest that already holds 100,000 entries of other files.
void BM_FolderRunLargeManifestJpeg24MP(benchmark::State &state)
{
    static bool restarted = false;
    if (!std::exchange(restarted, true))
        bench().restartWithManifestOf(int(state.range(0)));
    folderRun(state, 100, true);
    state.counters["manifest_entries"] = double(ProcessedFilesManifest::shared().count());
}
BENCHMARK(BM_FolderRunLargeManifestJpeg24MP)->Arg(100'000)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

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
