#include "stores/ProcessedFilesManifest.h"
#include "support/RunCoroutine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace varnel;

namespace {

constexpr int kEntries = 100'000;

// A manifest file of `count` entries as a large watch folder leaves behind.
void writeLargeManifest(const QString &path, int count)
{
    QList<ProcessedFileEntry> entries;
    entries.reserve(count);
    for (int i = 0; i < count; ++i)
        entries.append({QStringLiteral("DSC_%1.NEF").arg(i, 6, 10, QLatin1Char('0')), 25'000'000 + i,
                        721692800.123456789 + i});
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(ProcessedFilesManifest::encode(entries));
}

struct LargeManifest {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("processed_files.json"));
    QString image = dir.filePath(QStringLiteral("DSC_050000.NEF"));
    LargeManifest()
    {
        writeLargeManifest(path, kEntries);
        QFile file(image);
        file.open(QIODevice::WriteOnly);
        file.write("not in the manifest");
    }
};

void BM_ManifestLoad(benchmark::State &state)
{
    LargeManifest fixture;
    for (auto _ : state) {
        ProcessedFilesManifest manifest(fixture.path);
        benchmark::DoNotOptimize(manifest.count());
    }
}
BENCHMARK(BM_ManifestLoad)->Unit(benchmark::kMillisecond);

// One lookup per file of a folder scan: stat the file, then a hashed lookup.
void BM_ManifestIsProcessed(benchmark::State &state)
{
    LargeManifest fixture;
    ProcessedFilesManifest manifest(fixture.path);
    for (auto _ : state)
        benchmark::DoNotOptimize(manifest.isProcessed(fixture.image));
    state.counters["entries"] = double(manifest.count());
}
BENCHMARK(BM_ManifestIsProcessed)->Unit(benchmark::kMicrosecond);

void BM_ManifestIsFilenameProcessed(benchmark::State &state)
{
    LargeManifest fixture;
    ProcessedFilesManifest manifest(fixture.path);
    const QString name = QStringLiteral("DSC_099999.NEF");
    for (auto _ : state)
        benchmark::DoNotOptimize(manifest.isFilenameProcessed(name));
}
BENCHMARK(BM_ManifestIsFilenameProcessed)->Unit(benchmark::kMicrosecond);

// Marking saves the whole manifest (100,000 entries) through a temporary file and fsync.
void BM_ManifestMarkProcessed(benchmark::State &state)
{
    LargeManifest fixture;
    ProcessedFilesManifest manifest(fixture.path);
    int i = 0;
    for (auto _ : state) {
        const QString image = fixture.dir.filePath(QStringLiteral("new_%1.NEF").arg(i++));
        state.PauseTiming();
        QFile file(image);
        file.open(QIODevice::WriteOnly);
        file.write("fresh image");
        file.close();
        state.ResumeTiming();
        test::runCoroutine([&]() -> QCoro::Task<> { co_await manifest.markProcessed(image); });
    }
    state.counters["entries"] = double(manifest.count());
}
BENCHMARK(BM_ManifestMarkProcessed)->Unit(benchmark::kMillisecond);

// Marking as the batch road does, without waiting for the file: what a mark costs the main
// thread, and how many saves of the whole manifest the marks led to.
void BM_ManifestMarkProcessedSoon(benchmark::State &state)
{
    LargeManifest fixture;
    ProcessedFilesManifest manifest(fixture.path);
    int saves = 0;
    QObject::connect(&manifest, &ProcessedFilesManifest::saveEnded, [&saves] { ++saves; });
    int i = 0;
    for (auto _ : state) {
        const QString image = fixture.dir.filePath(QStringLiteral("soon_%1.NEF").arg(i++));
        state.PauseTiming();
        QFile file(image);
        file.open(QIODevice::WriteOnly);
        file.write("fresh image");
        file.close();
        state.ResumeTiming();
        test::runCoroutine([&]() -> QCoro::Task<> {
            co_await manifest.markProcessed(image, ProcessedFilesManifest::Save::soon);
        });
        test::processQueuedEvents();
    }
    state.counters["entries"] = double(manifest.count());
    state.counters["saves"] = double(saves);
}
BENCHMARK(BM_ManifestMarkProcessedSoon)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
