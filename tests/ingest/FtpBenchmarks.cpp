// The FTP road's speed on loopback, against the same pyftpdlib server the tests use: a 100 MB
// download by the client next to the curl command line fetching the same file, and one idle poll
// of a server folder of 2,000 images that are all captioned and at home already, with the logins
// and listings it costs; against the tests' lying server, the log and the peak memory of a poll
// of a 200,000-line listing; and a large image on a link slower than the floor rate of a
// transfer's time limit. Run with standard output sent elsewhere: the road logs as it goes.

#include "IngestFixture.h"
#include "ingest/AutoModeDriver.h"
#include "ingest/FTPClient.h"
#include "ingest/FTPWatcher.h"
#include "ingest/FtpTestSupport.h"
#include "platform/Log.h"
#include "platform/UsageAnalytics.h"
#include "platform/UserDefaults.h"
#include "stores/ProcessedFilesManifest.h"
#include "stores/StatusStore.h"
#include "support/RunCoroutine.h"
#include "support/TempEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>

using namespace varnel;
using namespace std::chrono_literals;

namespace {

constexpr qsizetype kBigFile = 100 * 1024 * 1024;

test::FtpTestServer &bigFileServer()
{
    static test::FtpTestServer server;
    static const bool filled = [] {
        server.put(QStringLiteral("big.nef"), test::patternBytes(kBigFile));
        return true;
    }();
    Q_UNUSED(filled);
    return server;
}

void BM_ClientDownload100MB(benchmark::State &state)
{
    test::FtpTestServer &server = bigFileServer();
    QTemporaryDir folder;
    auto client = test::clientOf(server, QStringLiteral("/"));
    for (auto _ : state) {
        const QString target = folder.filePath(QStringLiteral("big.nef"));
        test::runCoroutine(
            [&]() -> QCoro::Task<> {
                QCoro::Task<> download = client->downloadFile(QStringLiteral("big.nef"), target, false, kBigFile, {});
                co_await std::move(download);
            },
            120s);
        if (QFileInfo(target).size() != kBigFile)
            state.SkipWithError("download incomplete");
    }
    state.SetBytesProcessed(state.iterations() * kBigFile);
}
BENCHMARK(BM_ClientDownload100MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_CurlCommandDownload100MB(benchmark::State &state)
{
    test::FtpTestServer &server = bigFileServer();
    QTemporaryDir folder;
    const QString target = folder.filePath(QStringLiteral("big.nef"));
    const QString url = QStringLiteral("ftp://127.0.0.1:%1/big.nef").arg(server.port());
    const QString user = server.options().user + QLatin1Char(':') + server.options().password;
    for (auto _ : state) {
        QProcess curl;
        curl.start(QStringLiteral("curl"),
                   {QStringLiteral("-s"), QStringLiteral("-u"), user, QStringLiteral("-o"), target, url});
        curl.waitForFinished(120000);
        if (curl.exitCode() != 0 || QFileInfo(target).size() != kBigFile)
            state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(state.iterations() * kBigFile);
}
BENCHMARK(BM_CurlCommandDownload100MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_IdlePollOf2000CaptionedFiles(benchmark::State &state)
{
    test::TempEnvironment env;
    test::FtpTestServer server;
    const QString local = env.path() + QStringLiteral("/photos");
    QDir().mkpath(local);
    QList<ProcessedFileEntry> entries;
    for (int i = 0; i < 2000; ++i) {
        const QString name = QStringLiteral("IMG_%1.CR3").arg(i, 4, 10, QLatin1Char('0'));
        const QByteArray data = test::patternBytes(2048, quint32(i));
        server.put(name, data);
        QFile file(local + QLatin1Char('/') + name);
        if (file.open(QIODevice::WriteOnly))
            file.write(data);
        file.close();
        entries.append(*ProcessedFileEntry::fromFile(file.fileName()));
    }
    const QString manifestPath = env.dataHome() + QStringLiteral("/Varnel Captions/processed_files.json");
    QDir().mkpath(QFileInfo(manifestPath).absolutePath());
    QFile manifestFile(manifestPath);
    if (manifestFile.open(QIODevice::WriteOnly))
        manifestFile.write(ProcessedFilesManifest::encode(entries));
    manifestFile.close();

    UserDefaults defaults(env.configHome() + QStringLiteral("/settings.conf"));
    UsageAnalytics usageAnalytics;
    StatusStore status(defaults, nullptr, usageAnalytics);
    ProcessedFilesManifest manifest(manifestPath);
    auto client = test::clientOf(server, QStringLiteral("/"), &status);
    FTPClient *ftp = client.get();
    auto watcher = std::make_shared<FTPWatcher>(std::move(client), QUrl::fromLocalFile(local),
                                                FTPWatcher::Services{&status, &manifest});

    const int loginsBefore = server.logins();
    const int listingsBefore = ftp->counts().listings;
    int handedOver = 0;
    for (auto _ : state) {
        test::runCoroutine(
            [&]() -> QCoro::Task<> {
                co_await watcher->checkForNewFiles([&](const QList<QUrl> &files) { handedOver += int(files.size()); });
            },
            60s);
    }
    const double polls = double(state.iterations());
    state.counters["logins_per_poll"] = double(server.logins() - loginsBefore) / polls;
    state.counters["listings_per_poll"] = double(ftp->counts().listings - listingsBefore) / polls;
    state.counters["files_handed_over"] = handedOver;
    state.counters["files_found"] = status.ftpFilesFound();
}
BENCHMARK(BM_IdlePollOf2000CaptionedFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// A figure of /proc/self/status in kilobytes ("VmHWM"); -1 when it cannot be read.
long statusKB(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Starts the peak resident size afresh from the present one.
void resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// One poll of a server folder of 200,000 entries (none of them images), with the bytes of log
// it writes and the process's peak memory during it.
void BM_PollOfA200000LineListing(benchmark::State &state)
{
    test::TempEnvironment env;
    test::LyingFtpServer::Quirks quirks;
    quirks.synthetic = 200000;
    quirks.syntheticExtension = QStringLiteral("txt");
    test::LyingFtpServer server(quirks);
    const QString local = env.path() + QStringLiteral("/photos");
    QDir().mkpath(local);
    UserDefaults defaults(env.configHome() + QStringLiteral("/settings.conf"));
    UsageAnalytics usageAnalytics;
    StatusStore status(defaults, nullptr, usageAnalytics);
    ProcessedFilesManifest manifest(env.dataHome() + QStringLiteral("/Varnel Captions/processed_files.json"));
    auto watcher = std::make_shared<FTPWatcher>(test::clientOf(server, &status), QUrl::fromLocalFile(local),
                                                FTPWatcher::Services{&status, &manifest});
    qint64 logBytes = 0;
    const int sink = addLogSink([&logBytes](const QString &line) { logBytes += line.toUtf8().size() + 1; });
    long peakKB = 0;
    for (auto _ : state) {
        resetPeakMemory();
        const long before = statusKB("VmRSS");
        test::runCoroutine([&]() -> QCoro::Task<> { co_await watcher->checkForNewFiles({}); }, 300s);
        peakKB = std::max(peakKB, statusKB("VmHWM") - before);
    }
    removeLogSink(sink);
    state.counters["log_MB_per_poll"] = double(logBytes) / double(state.iterations()) / 1e6;
    state.counters["peak_MB_above_start"] = double(peakKB) / 1024.0;
    state.counters["files_found"] = status.ftpFilesFound();
}
BENCHMARK(BM_PollOfA200000LineListing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The settings of FTP auto mode on `server`, switched on, downloading into the fixture's folder.
void switchOnFtpAutoMode(test::IngestFixture &fixture, test::FtpTestServer &server)
{
    fixture.settings.saveOpenAIAPIKey(QStringLiteral("sk-benchmark-0123456789"));
    fixture.settings.setFtpHost(QStringLiteral("127.0.0.1"));
    fixture.settings.setFtpPort(server.port());
    fixture.settings.setFtpUsername(server.options().user);
    fixture.settings.setFtpPassword(server.options().password);
    fixture.settings.setCodeReplacementsFile(QUrl::fromLocalFile(fixture.rosterPath()));
    fixture.settings.setDestinationFolder(QUrl::fromLocalFile(fixture.folder()));
    fixture.settings.setSourceType(SourceType::ftp);
    fixture.settings.setAutoMode(true);
}

// FTP auto mode with its real times (a poll every 10 s, the batch wait of 2 s readings up to a
// minute, the 1-second pause before captioning) while a 0-byte upload the camera never finished
// stays on the server: the time from a camera's new upload to the call of the caption engine.
// The first poll waits its whole minute on the stuck upload before the measured uploads begin.
void BM_NewUploadToCaptionBesideAStuckUpload(benchmark::State &state)
{
    test::IngestFixture fixture;
    test::FtpTestServer server;
    server.put(QStringLiteral("stuck.jpg"), QByteArray());
    switchOnFtpAutoMode(fixture, server);
    test::AutoModeParts autoMode(fixture, AutoModeTiming{});
    autoMode.driver.setupAutoModeObservers();
    // The first poll's wait on the stuck upload, which every later poll used to repeat.
    test::waitUntil(
        [&] { return fixture.status.ftpStatusMessage() == QStringLiteral("Batch upload incomplete, will retry"); },
        120s);

    int shot = 0;
    QList<double> seconds;
    for (auto _ : state) {
        const QString name = QStringLiteral("new_%1.jpg").arg(++shot);
        QElapsedTimer clock;
        clock.start();
        if (!server.upload(name, test::patternBytes(200000, quint32(shot))))
            state.SkipWithError("upload failed");
        if (!test::waitUntil([&] { return fixture.engine.calls.contains(name); }, 150s))
            state.SkipWithError("never captioned");
        seconds.append(double(clock.elapsed()) / 1000.0);
        state.SetIterationTime(double(clock.elapsed()) / 1000.0);
    }
    state.counters["slowest_s"] = seconds.isEmpty() ? 0.0 : *std::max_element(seconds.begin(), seconds.end());
}
BENCHMARK(BM_NewUploadToCaptionBesideAStuckUpload)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(4);

// FTP auto mode with its real times and the client's real limits (a download may take its size
// at 64 KB/s, at least a minute) on a link of 32 KB/s: a 3 MB image that no single transfer can
// bring. The time from its upload to the call of the caption engine, the transfers it took and
// the bytes the server sent for it, against the file's size.
void BM_ThreeMegabyteImageOnA32KBpsLink(benchmark::State &state)
{
    constexpr qsizetype kImage = 3 * 1024 * 1024;
    test::IngestFixture fixture;
    test::FtpTestServer server(
        test::optionsWith([](test::FtpTestServer::Options &o) { o.throttleBytesPerSecond = 32 * 1024; }));
    switchOnFtpAutoMode(fixture, server);
    test::AutoModeParts autoMode(fixture, AutoModeTiming{});
    autoMode.driver.setupAutoModeObservers();

    int shot = 0;
    qint64 sent = 0;
    for (auto _ : state) {
        const QString name = QStringLiteral("large_%1.jpg").arg(++shot);
        const qint64 before = server.bytesSent(name);
        QElapsedTimer clock;
        clock.start();
        if (!server.upload(name, test::patternBytes(kImage, quint32(shot))))
            state.SkipWithError("upload failed");
        if (!test::waitUntil([&] { return fixture.engine.calls.contains(name); }, 600s))
            state.SkipWithError("never captioned");
        state.SetIterationTime(double(clock.elapsed()) / 1000.0);
        sent += server.bytesSent(name) - before;
    }
    state.counters["transfers_per_file"]
        = double(server.output().count(QStringLiteral(" bytes of large_"))) / double(std::max(shot, 1));
    state.counters["sent_per_file_size"] = double(sent) / double(kImage) / double(shot);
}
BENCHMARK(BM_ThreeMegabyteImageOnA32KBpsLink)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(2);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
