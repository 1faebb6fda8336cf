/*
 * Times preview extraction and caption writing in this library beside vipsthumbnail and exiftool,
 * each tool started as a process per iteration, and records peak memory and file sizes as
 * benchmark counters. The test files are made once, on first use, in a temporary folder. To
 * measure memory the program starts itself again: main handles the "--peak-of" and
 * "--preview-once" modes before any benchmark setup, so those runs never build the fixtures. run()
 * starts a command with its output discarded and reads its exit status and resource usage.
 */
#include "metadata/RAWPreviewExtractor.h"
#include "metadata/XMPWriter.h"
#include "support/ImageFixtures.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Preview and caption-write speed beside the command-line tools that do the same job, and the
// peak memory of one preview (measured in a separate process, so the fixtures do not count).

extern char **environ;

namespace {

using namespace varnel;

// The files live inside `dir` and are deleted with it when the static instance is destroyed at
// exit.
struct Fixtures {
    QTemporaryDir dir;
    QString jpeg24;   // 6000 × 4000 camera-like JPEG of about 13 MB
    QString dng24;    // 6000 × 4000 DNG with an embedded preview
    QString sidecar;  // a sidecar as ingest software writes it
    Fixtures()
    {
        jpeg24 = dir.filePath(QStringLiteral("DSC_0001.jpg"));
        // The IPTC and Exif fields carry accented text, so the caption writes below must keep
        // non-ASCII metadata they do not touch.
        test::writeJpegWithMetadata(jpeg24, test::makeJpeg(6000, 4000, 97),
                                    {{{"Iptc.Envelope.CharacterSet", "\x1b%G"},
                                      {"Iptc.Application2.City", "São Paulo"},
                                      {"Iptc.Application2.Headline", "Clássico"},
                                      {"Iptc.Application2.Credit", "Agência"},
                                      {"Exif.Image.Artist", "João Silva"}},
                                     {}});
        dng24 = dir.filePath(QStringLiteral("DSC_0002.dng"));
        test::writeFile(dng24, test::makeDng(6000, 4000, true));
        sidecar = dir.filePath(QStringLiteral("DSC_0003.xmp"));
        // Inserts 200 keywords and a City element after the description, so a caption write has to
        // carry unrelated content through. If the template has no closing description tag, replace
        // leaves it unchanged.
        QByteArray xml = XMPWriter::sidecarTemplate();
        QByteArray extra;
        for (int i = 0; i < 200; ++i)
            extra += "<rdf:li>keyword " + QByteArray::number(i) + "</rdf:li>";
        xml.replace("</dc:description>",
                    "</dc:description><dc:subject><rdf:Bag>" + extra
                        + "</rdf:Bag></dc:subject><photoshop:City xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\">"
                          "Austin</photoshop:City>");
        test::writeFile(sidecar, xml);
    }
};

Fixtures &fixtures()
{
    // A function-local static, built by the first benchmark that asks for it.
    static Fixtures instance;
    return instance;
}

// Runs a command to its end; its peak resident memory in KB through `peakKb` (see peakMB).
bool run(const std::vector<std::string> &command, long *peakKb = nullptr)
{
    // The pointers point into `command`'s strings, which outlive the spawn.
    std::vector<char *> argv;
    for (const std::string &part : command)
        argv.push_back(const_cast<char *>(part.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output and error go to /dev/null, keeping the tools' output out of the benchmark
    // report.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // posix_spawnp searches PATH; a nonzero result means the tool could not be started, which
    // callers report as not installed.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    rusage usage {};
    // wait4 returns the child's resource usage along with its status; on Linux ru_maxrss is in
    // kilobytes.
    wait4(pid, &status, 0, &usage);
    if (peakKb)
        *peakKb = usage.ru_maxrss;
    // A nonzero exit code, or death by a signal, counts as failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Set in main before any benchmark runs.
std::string self;

// Peak resident memory (MB) of a command. The command is started from a fresh, small copy of
// this program: a child's peak as the kernel reports it includes the memory of the process it
// was started from, which here holds the fixtures.
double peakMB(const std::vector<std::string> &command)
{
    QStringList arguments{QStringLiteral("--peak-of")};
    for (const std::string &part : command)
        arguments.append(QString::fromStdString(part));
    QProcess process;
    process.start(QString::fromStdString(self), arguments);
    process.waitForFinished(120000);
    return process.readAllStandardOutput().trimmed().toDouble() / 1024.0;
}

// What one preview adds to the peak of a process that only starts.
double previewPeakMB(const QString &path, const char *quality)
{
    // The empty path makes "--preview-once" skip extraction, so the second run measures startup
    // alone; for example, 180 MB minus 30 MB leaves 150 MB for the preview.
    return peakMB({self, "--preview-once", path.toStdString(), quality}) - peakMB({self, "--preview-once", "", quality});
}

void BM_PreviewJpeg24MP(benchmark::State &state)
{
    const QString path = fixtures().jpeg24;
    RAWPreviewExtractor extractor;
    // DoNotOptimize keeps the returned bytes from being discarded as unused.
    for (auto _ : state)
        benchmark::DoNotOptimize(extractor.extractJPEG(path, 1024, 0.6));
    // Measured after the timing loop, so the two extra processes are not timed.
    state.counters["peak_MB"] = previewPeakMB(path, "0.6");
    state.counters["file_MB"] = double(QFile(path).size()) / 1e6;
}
// Real time is used so that time spent in child processes counts in the process benchmarks, and
// every benchmark is measured the same way for comparison.
BENCHMARK(BM_PreviewJpeg24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_VipsthumbnailProcess24MP(benchmark::State &state)
{
    const std::string input = fixtures().jpeg24.toStdString();
    const std::string output = fixtures().dir.filePath(QStringLiteral("vips-out.jpg")).toStdString();
    for (auto _ : state) {
        // Each iteration pays the tool's full process startup.
        if (!run({"vipsthumbnail", "-s", "1024", input, "-o", output})) {
            // After SkipWithError the loop must not go on, hence the return.
            state.SkipWithError("vipsthumbnail failed or is not installed");
            return;
        }
    }
    // No baseline is subtracted: the tool runs in its own process.
    state.counters["peak_MB"] = peakMB({"vipsthumbnail", "-s", "1024", input, "-o", output});
}
BENCHMARK(BM_VipsthumbnailProcess24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_PreviewDng24MP(benchmark::State &state)
{
    const QString path = fixtures().dng24;
    RAWPreviewExtractor extractor;
    for (auto _ : state)
        benchmark::DoNotOptimize(extractor.extractJPEG(path, 1024, 0.85));
    state.counters["peak_MB"] = previewPeakMB(path, "0.85");
}
BENCHMARK(BM_PreviewDng24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

const QString caption = QStringLiteral(
    "São Paulo FC forward João Silva (9) celebrates his goal against Palmeiras in the second half at Morumbi "
    "on May 6, 2024 in São Paulo, Brazil.");

void BM_WriteCaptionJpeg13MB(benchmark::State &state)
{
    // A copy is written, so the shared fixture stays unchanged; the remove comes first because
    // QFile::copy does not overwrite an existing file.
    const QString path = fixtures().dir.filePath(QStringLiteral("ours.jpg"));
    QFile::remove(path);
    QFile::copy(fixtures().jpeg24, path);
    XMPWriter writer;
    for (auto _ : state)
        writer.writeCaptionToImage(path, caption);
    state.counters["file_MB"] = double(QFile(path).size()) / 1e6;
}
BENCHMARK(BM_WriteCaptionJpeg13MB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_ExiftoolCaptionWriteProcess13MB(benchmark::State &state)
{
    const QString path = fixtures().dir.filePath(QStringLiteral("exiftool.jpg"));
    QFile::remove(path);
    QFile::copy(fixtures().jpeg24, path);
    // Passed as one argv element, so the spaces in the caption need no quoting.
    const std::string assignment = "-IPTC:Caption-Abstract=" + caption.toStdString();
    for (auto _ : state) {
        // -overwrite_original makes exiftool replace the file without leaving a backup copy beside
        // it.
        if (!run({"exiftool", "-overwrite_original", assignment, path.toStdString()})) {
            state.SkipWithError("exiftool failed or is not installed");
            return;
        }
    }
}
BENCHMARK(BM_ExiftoolCaptionWriteProcess13MB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_WriteCaptionSidecar(benchmark::State &state)
{
    const QString path = fixtures().dir.filePath(QStringLiteral("ours.xmp"));
    QFile::remove(path);
    QFile::copy(fixtures().sidecar, path);
    XMPWriter writer;
    for (auto _ : state)
        writer.writeCaption(caption, path);
    state.counters["file_KB"] = double(QFile(path).size()) / 1e3;
}
BENCHMARK(BM_WriteCaptionSidecar)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void BM_ExiftoolCaptionWriteProcessSidecar(benchmark::State &state)
{
    const QString path = fixtures().dir.filePath(QStringLiteral("exiftool.xmp"));
    QFile::remove(path);
    QFile::copy(fixtures().sidecar, path);
    const std::string assignment = "-XMP-dc:Description=" + caption.toStdString();
    for (auto _ : state) {
        if (!run({"exiftool", "-overwrite_original", assignment, path.toStdString()})) {
            state.SkipWithError("exiftool failed or is not installed");
            return;
        }
    }
}
BENCHMARK(BM_ExiftoolCaptionWriteProcessSidecar)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

} // namespace

int main(int argc, char **argv)
{
    // This process stays small because the fixtures are never built here, so the peak it reports
    // is the command's own.
    if (argc > 2 && std::string(argv[1]) == "--peak-of") {
        std::vector<std::string> command(argv + 2, argv + argc);
        long kb = 0;
        run(command, &kb);
        std::printf("%ld\n", kb);
        return 0;
    }
    // Exactly four arguments: an empty path gives the baseline that previewPeakMB subtracts.
    if (argc == 4 && std::string(argv[1]) == "--preview-once") {
        if (argv[2][0] != '\0')
            varnel::RAWPreviewExtractor().extractJPEG(QString::fromLocal8Bit(argv[2]), 1024, std::atof(argv[3]));
        return 0;
    }
    // If readlink fails, the /proc link path itself is used. readlink does not add a terminating
    // null, hence the explicit length and the one byte kept free.
    self = "/proc/self/exe";
    {
        char buffer[4096];
        const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        if (n > 0)
            self.assign(buffer, size_t(n));
    }
    QCoreApplication app(argc, argv);
    // Initialize removes the benchmark library's own flags from argc and argv.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
