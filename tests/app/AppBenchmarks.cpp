// The application's start and its idle cost, measured on the real varnel-captions process:
//
//   ColdStartToMainWindow: from starting the process (fork and exec) to the first line it prints
//     after its main window's first show event, on a fresh profile whose settings have
//     "hasCompletedOnboarding" true. That line is the answer to the notification permission
//     request, which the launch starts only once the window is shown and which, without a session
//     bus, comes on the event loop's first turn. Ten runs; read the median.
//   AutoModeIdleMinute: the processor time the process uses in one minute of auto mode over a
//     watch folder of 2,000 images the manifest already holds (six polls, each listing the folder
//     and asking the manifest, and sixty countdown ticks), with the bytes it read and wrote on
//     standard output meanwhile; then the same over 2,000 images that carry a caption but that
//     the manifest does not hold (a camera's caption preset, a lost manifest).
//
// Each run has its own home, runtime folder and no session bus, so nothing of the person running
// it is touched.

#include "metadata/XMPWriter.h"
#include "stores/ProcessedFilesManifest.h"
#include "support/ImageFixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <thread>

using namespace varnel;

namespace {

using Clock = std::chrono::steady_clock;

// A fresh home for one run of the application.
class Profile
{
public:
    Profile()
    {
        QDir().mkpath(runtime());
        QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir().mkpath(configFolder());
        QDir().mkpath(photos());
    }

    QString photos() const { return m_dir.path() + QStringLiteral("/photos"); }
    QString runtime() const { return m_dir.path() + QStringLiteral("/runtime"); }
    QString configFolder() const { return m_dir.path() + QStringLiteral("/config/com.quorvex.VarnelCaptions"); }
    QString dataHome() const { return m_dir.path() + QStringLiteral("/data"); }

    void writeSettings(const QByteArray &lines) const
    {
        test::writeFile(configFolder() + QStringLiteral("/settings.conf"), "[General]\n" + lines);
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString &name : environment.keys()) {
            if (name.startsWith(QLatin1String("VARNEL_")))
                environment.remove(name);
        }
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.path() + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=") + m_dir.path() + QStringLiteral("/no-bus"));
        return environment;
    }

private:
    QTemporaryDir m_dir;
};

// Reads the process's output until a line starts with `prefix`; false when it ends first or
// `timeout` passes.
bool waitForLine(QProcess &process, const QString &prefix, std::chrono::milliseconds timeout, int *count = nullptr)
{
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        while (process.canReadLine()) {
            const QString line = QString::fromUtf8(process.readLine());
            if (line.startsWith(prefix)) {
                if (!count || --*count == 0)
                    return true;
            }
        }
        if (process.state() == QProcess::NotRunning)
            return false;
        process.waitForReadyRead(50);
    }
    return false;
}

void stop(QProcess &process)
{
    // An ended process has no id: a signal to 0 would go to this program's whole process group.
    if (process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(process.processId()), SIGTERM);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

void BM_ColdStartToMainWindow(benchmark::State &state)
{
    for (auto _ : state) {
        Profile profile;
        profile.writeSettings("hasCompletedOnboarding=true\n");
        QProcess process;
        process.setProcessEnvironment(profile.environment());
        process.setStandardErrorFile(QProcess::nullDevice());
        const auto started = Clock::now();
        process.start(QStringLiteral(VARNEL_APPLICATION_PATH), {});
        if (!waitForLine(process, QStringLiteral("[NotificationManager]"), std::chrono::seconds(30))) {
            state.SkipWithError("the application printed no line after its window was shown");
            stop(process);
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
        stop(process);
    }
}
BENCHMARK(BM_ColdStartToMainWindow)
    ->Iterations(1)
    ->Repetitions(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); });

// Nanoseconds the process has run on a processor so far.
double cpuNanoseconds(qint64 pid)
{
    QFile schedstat(QStringLiteral("/proc/%1/schedstat").arg(pid));
    if (!schedstat.open(QIODevice::ReadOnly))
        return -1;
    return schedstat.readAll().split(' ').value(0).toDouble();
}

// Bytes the process has asked to read so far, from files, pipes and sockets alike.
double bytesRead(qint64 pid)
{
    QFile io(QStringLiteral("/proc/%1/io").arg(pid));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toDouble();
    }
    return -1;
}

void BM_AutoModeIdleMinute(benchmark::State &state)
{
    const int imageCount = int(state.range(0));
    const bool recorded = state.range(1) == 0;
    Profile profile;
    const QByteArray jpeg = test::makeJpeg(160, 120);
    const std::string caption = "Quarterback Dale Vornholt (12) throws a pass against the Harbor Hawks in Boston.";
    QByteArray captionedJpeg;
    QByteArray captionedSidecar;
    if (!recorded) {
        const QString first = profile.photos() + QStringLiteral("/captioned.jpg");
        test::writeJpegWithMetadata(first, jpeg, {{{"Iptc.Application2.Caption", caption}}, {}});
        captionedJpeg = test::readFile(first);
        QFile::remove(first);
        captionedSidecar = XMPWriter::sidecarTemplate();
        const QString sidecar = profile.photos() + QStringLiteral("/captioned.xmp");
        test::writeFile(sidecar, captionedSidecar);
        XMPWriter().writeCaption(QString::fromStdString(caption), sidecar);
        captionedSidecar = test::readFile(sidecar);
        QFile::remove(sidecar);
    }
    QList<ProcessedFileEntry> entries;
    for (int i = 0; i < imageCount; ++i) {
        const QString base = profile.photos() + QStringLiteral("/IMG_%1").arg(i, 4, 10, QLatin1Char('0'));
        const QString path = base + (i % 4 ? QStringLiteral(".jpg") : QStringLiteral(".NEF"));
        if (recorded) {
            test::writeFile(path, jpeg);
            entries.append(*ProcessedFileEntry::fromFile(path));
        } else if (i % 4) {
            test::writeFile(path, captionedJpeg);
        } else {
            test::writeFile(path, "raw");
            test::writeFile(base + QStringLiteral(".xmp"), captionedSidecar);
        }
    }
    QDir().mkpath(profile.dataHome() + QStringLiteral("/Varnel Captions"));
    test::writeFile(profile.dataHome() + QStringLiteral("/Varnel Captions/processed_files.json"),
                    ProcessedFilesManifest::encode(entries));
    test::writeFile(profile.photos() + QStringLiteral("/code-replacements.txt"), "12\tDale Vornholt\n");
    profile.writeSettings("hasCompletedOnboarding=true\nautoMode=true\ningestFolder=" + profile.photos().toUtf8()
                          + "\nOPENAI_API_KEY=sk-bench-0123456789abcdef\n");
    const QString idleScan = QStringLiteral("[AppDelegate] Scan complete: 0 to process, 0 processing, %1 previously "
                                            "processed, %2 have captions, 0 no XMP")
                                 .arg(recorded ? imageCount : 0)
                                 .arg(recorded ? 0 : imageCount);

    for (auto _ : state) {
        QProcess process;
        process.setProcessEnvironment(profile.environment());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(QStringLiteral(VARNEL_APPLICATION_PATH), {});
        if (!waitForLine(process, idleScan, std::chrono::seconds(30))) {
            state.SkipWithError("auto mode did not scan the folder");
            stop(process);
            return;
        }
        const qint64 pid = process.processId();
        const double cpuBefore = cpuNanoseconds(pid);
        const double readBefore = bytesRead(pid);
        const auto started = Clock::now();
        int polls = 0;
        qint64 written = 0;
        while (Clock::now() - started < std::chrono::seconds(60)) {
            process.waitForReadyRead(200);
            while (process.canReadLine()) {
                const QByteArray line = process.readLine();
                written += line.size();
                if (QString::fromUtf8(line).startsWith(idleScan))
                    ++polls;
            }
        }
        const double minutes = std::chrono::duration<double>(Clock::now() - started).count() / 60.0;
        const double cpu = (cpuNanoseconds(pid) - cpuBefore) / 1e9;
        const double read = bytesRead(pid) - readBefore;
        state.SetIterationTime(cpu / minutes);
        state.counters["cpu_ms_per_minute"] = 1000.0 * cpu / minutes;
        state.counters["cpu_ms_per_poll"] = polls ? 1000.0 * cpu / polls : 0;
        state.counters["polls"] = polls;
        state.counters["bytes_read_per_minute"] = read / minutes;
        state.counters["output_bytes_per_poll"] = polls ? double(written) / polls : 0;
        stop(process);
    }
}
// The second argument: 0 when the manifest holds the images, 1 when they carry captions instead.
BENCHMARK(BM_AutoModeIdleMinute)
    ->Args({2000, 0})
    ->Args({2000, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
