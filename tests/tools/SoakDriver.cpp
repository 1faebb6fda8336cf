// soak-driver: runs the real application for a stretch of time as a photographer leaves it
// running through a day, and prints what it costs as it goes: resident memory, threads, open
// descriptors, processor time and the bytes it has written on standard output, every 30 s, and
// their growth at the end. A tool, not a test; scripts/soak.sh builds it and runs it inside a
// private test session.
//
//   soak-driver [--minutes N] [--upload-minutes N] [--upload-every-seconds N] [--raw-every N]
//               [--megapixels N] [--local-files N] [--local-minutes N] [--application PATH]
//               [--server-files N] [--output FOLDER]
//
// FTP phase: FTP auto mode against a pyftpdlib server on 127.0.0.1, a fake OpenAI API that
// answers every image at once and the real prompt-template service. For --upload-minutes (25)
// a camera uploads a JPEG every --upload-every-seconds (20); every --raw-every (6)th upload is
// a DNG with its sidecar instead. Nothing more is uploaded until --minutes (30) have passed.
// With --server-files N the server holds N small JPEGs from the start, captioned at home before
// (the end of a day's shoot).
// With --local-files N (0: none) a second phase follows: local auto mode left idle for
// --local-minutes (10) over N small JPEGs that carry a caption but are not in the record of
// processed files (a camera's caption preset). With --output, what the application printed in
// each phase is kept in FOLDER (ftp.log, local.log).
//
// Exit status: 0 when the run went through, 1 when the application could not be run or ended
// early, or when an upload was not captioned exactly once.

#include "metadata/XMPWriter.h"
#include "stores/ProcessedFilesManifest.h"
#include "stores/SettingsStore.h"
#include "support/ApplicationProcess.h"
#include "support/FakeOpenAIServer.h"
#include "support/FtpTestServer.h"
#include "support/ImageFixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <unistd.h>
#include <vector>

using namespace varnel;

namespace {

const QString kAPIKey = QStringLiteral("sk-soak-0123456789abcdef0123456789");
const QString kCaption = QStringLiteral(
    "Quarterback Dale Vornholt (12) throws a pass against the Harbor Hawks during the first half of the Harbor "
    "Bowl at Harbor Field in Boston, Mass., on Sept. 5, 2024.");

struct Options {
    double minutes = 30;
    double uploadMinutes = 25;
    double uploadEverySeconds = 20;
    int rawEvery = 6;
    double megapixels = 24;
    int localFiles = 0;
    double localMinutes = 10;
    QString application;
    QString output;
    int serverFiles = 0;
};

void print(const QString &text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

std::optional<Options> parse(const QStringList &arguments)
{
    Options options;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &name = arguments[i];
        if (i + 1 >= arguments.size())
            return std::nullopt;
        const QString value = arguments[++i];
        bool ok = true;
        if (name == QLatin1String("--minutes"))
            options.minutes = value.toDouble(&ok);
        else if (name == QLatin1String("--upload-minutes"))
            options.uploadMinutes = value.toDouble(&ok);
        else if (name == QLatin1String("--upload-every-seconds"))
            options.uploadEverySeconds = value.toDouble(&ok);
        else if (name == QLatin1String("--raw-every"))
            options.rawEvery = value.toInt(&ok);
        else if (name == QLatin1String("--megapixels"))
            options.megapixels = value.toDouble(&ok);
        else if (name == QLatin1String("--local-files"))
            options.localFiles = value.toInt(&ok);
        else if (name == QLatin1String("--local-minutes"))
            options.localMinutes = value.toDouble(&ok);
        else if (name == QLatin1String("--application"))
            options.application = value;
        else if (name == QLatin1String("--output"))
            options.output = value;
        else if (name == QLatin1String("--server-files"))
            options.serverFiles = value.toInt(&ok);
        else
            return std::nullopt;
        if (!ok)
            return std::nullopt;
    }
    if (options.uploadEverySeconds <= 0 || options.rawEvery < 1 || options.megapixels <= 0)
        return std::nullopt;
    return options;
}

// One reading of the process.
struct Sample {
    double minutes = 0;
    qint64 rssKB = 0;
    int threads = 0;
    int descriptors = 0;
    double cpuSeconds = 0;
    qint64 outputBytes = 0;
    int polls = 0;
};

qint64 statusField(const QByteArray &status, const char *name)
{
    for (const QByteArray &line : status.split('\n')) {
        if (line.startsWith(name))
            return line.mid(qsizetype(qstrlen(name))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

Sample sample(const test::ApplicationProcess &app, double minutes, int polls)
{
    Sample s;
    s.minutes = minutes;
    const QString proc = QStringLiteral("/proc/") + app.pid();
    QFile status(proc + QStringLiteral("/status"));
    if (status.open(QIODevice::ReadOnly)) {
        const QByteArray text = status.readAll();
        s.rssKB = statusField(text, "VmRSS:");
        s.threads = int(statusField(text, "Threads:"));
    }
    s.descriptors = int(QDir(proc + QStringLiteral("/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot |
                                                                    QDir::System).size());
    QFile stat(proc + QStringLiteral("/stat"));
    if (stat.open(QIODevice::ReadOnly)) {
        // The fields after the command name, which may hold blanks, start after its ")".
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        const double ticks = double(::sysconf(_SC_CLK_TCK));
        if (fields.size() > 12)
            s.cpuSeconds = (fields[11].toLongLong() + fields[12].toLongLong()) / ticks;
    }
    s.outputBytes = app.standardOutputBytes();
    s.polls = polls;
    return s;
}

QString row(const QString &phase, const Sample &s, const Sample *previous)
{
    const qint64 bytes = previous ? s.outputBytes - previous->outputBytes : s.outputBytes;
    const int polls = previous ? s.polls - previous->polls : s.polls;
    return QStringLiteral("%1  %2  %3 MB  %4 threads  %5 fds  %6 s cpu  %7 B out (+%8 B, %9 polls)")
        .arg(s.minutes, 6, 'f', 1)
        .arg(phase, -5)
        .arg(s.rssKB / 1024.0, 7, 'f', 1)
        .arg(s.threads, 3)
        .arg(s.descriptors, 3)
        .arg(s.cpuSeconds, 7, 'f', 2)
        .arg(s.outputBytes, 9)
        .arg(bytes)
        .arg(polls);
}

// Runs the event loop for `milliseconds`, so the fake servers and the application's output go on,
// without spending a processor on the waiting.
void runFor(qint64 milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(std::chrono::milliseconds(milliseconds), &loop, &QEventLoop::quit);
    loop.exec();
}

// The application with a model that captions every image, its key in the session's Secret
// Service, a roster, and `source` for the rest.
void prepare(test::ApplicationProcess &app, const Options &options,
             const std::function<void(SettingsStore &, const QString &photos)> &source, const QString &photos)
{
    if (!options.application.isEmpty())
        app.setProgram(options.application);
    const QString roster = app.home() + QStringLiteral("/roster/players.txt");
    QDir().mkpath(QFileInfo(roster).absolutePath());
    QDir().mkpath(photos);
    test::writeFile(roster, "12\tDale Vornholt (QB)\n7\tLyle Dorsano (WR)\n");
    app.prompts();
    app.model().http().setHandler(
        [](const test::RecordedRequest &) { return test::FakeOpenAIServer::captionReply(kCaption); });
    app.configure([&](SettingsStore &settings) {
        settings.saveOpenAIAPIKey(kAPIKey);
        settings.setCodeReplacementsFile(QUrl::fromLocalFile(roster));
        source(settings, photos);
        settings.setAutoMode(true);
    });
}

struct PhaseResult {
    std::vector<Sample> samples;
    bool ok = true;
};

// Samples the application every 30 s until `minutes` have passed, calling `act` in between with
// the minutes passed; `polls` counts the polls or scans so far.
PhaseResult runPhase(const QString &phase, test::ApplicationProcess &app, double minutes,
                     const std::function<void(double)> &act, const std::function<int()> &polls)
{
    PhaseResult result;
    // The clock starts with the first poll or scan: the start-up before it is not the soak's.
    QElapsedTimer waited;
    waited.start();
    while (polls() == 0 && app.isRunning() && waited.elapsed() < 60000)
        runFor(100);
    QElapsedTimer clock;
    clock.start();
    qint64 nextSample = 0;
    for (;;) {
        const double passed = clock.elapsed() / 60000.0;
        if (!app.isRunning()) {
            print(QStringLiteral("The application ended early:\n") + app.output().right(4000));
            result.ok = false;
            return result;
        }
        if (clock.elapsed() >= nextSample) {
            result.samples.push_back(sample(app, passed, polls()));
            print(row(phase, result.samples.back(),
                      result.samples.size() > 1 ? &result.samples[result.samples.size() - 2] : nullptr));
            nextSample += 30000;
        }
        if (passed >= minutes)
            return result;
        act(passed);
        runFor(200);
    }
}

// Keeps what the application printed in the output folder, when one is given.
void keepOutput(const Options &options, const test::ApplicationProcess &app, const QString &name)
{
    if (options.output.isEmpty())
        return;
    QDir().mkpath(options.output);
    test::writeFile(options.output + QLatin1Char('/') + name, app.output().toUtf8());
}

// The sample nearest `minutes`.
const Sample &at(const std::vector<Sample> &samples, double minutes)
{
    const Sample *best = &samples.front();
    for (const Sample &s : samples) {
        if (std::abs(s.minutes - minutes) < std::abs(best->minutes - minutes))
            best = &s;
    }
    return *best;
}

void summarize(const QString &phase, const std::vector<Sample> &samples, double idleFrom)
{
    if (samples.size() < 2)
        return;
    const Sample &first = samples.front();
    const Sample &fiveMinutes = at(samples, std::min(5.0, samples.back().minutes));
    const Sample &last = samples.back();
    int fewestThreads = INT_MAX;
    int mostThreads = 0;
    for (const Sample &s : samples) {
        if (s.minutes + 1e-9 < fiveMinutes.minutes)
            continue;
        fewestThreads = std::min(fewestThreads, s.threads);
        mostThreads = std::max(mostThreads, s.threads);
    }
    print(QStringLiteral("== %1: from the start to the end").arg(phase));
    print(QStringLiteral("   RSS %1 → %2 MB, threads %3 → %4, fds %5 → %6, cpu %7 s, output %8 B")
              .arg(first.rssKB / 1024.0, 0, 'f', 1)
              .arg(last.rssKB / 1024.0, 0, 'f', 1)
              .arg(first.threads)
              .arg(last.threads)
              .arg(first.descriptors)
              .arg(last.descriptors)
              .arg(last.cpuSeconds - first.cpuSeconds, 0, 'f', 2)
              .arg(last.outputBytes));
    print(QStringLiteral("   after %1 min: RSS ×%2 (%3 → %4 MB), threads %5 to %6 (spread %7), fds %8 → %9")
              .arg(fiveMinutes.minutes, 0, 'f', 1)
              .arg(double(last.rssKB) / double(std::max<qint64>(1, fiveMinutes.rssKB)), 0, 'f', 2)
              .arg(fiveMinutes.rssKB / 1024.0, 0, 'f', 1)
              .arg(last.rssKB / 1024.0, 0, 'f', 1)
              .arg(fewestThreads)
              .arg(mostThreads)
              .arg(mostThreads - fewestThreads)
              .arg(fiveMinutes.descriptors)
              .arg(last.descriptors));
    // The idle stretch: from the first sample at or after `idleFrom` to the end.
    const Sample *idleStart = nullptr;
    for (const Sample &s : samples) {
        if (s.minutes >= idleFrom) {
            idleStart = &s;
            break;
        }
    }
    if (!idleStart || idleStart == &last)
        return;
    const int polls = last.polls - idleStart->polls;
    const qint64 bytes = last.outputBytes - idleStart->outputBytes;
    print(QStringLiteral("   idle from %1 min: %2 polls, %3 B written, %4 B a poll, cpu %5 ms a poll")
              .arg(idleStart->minutes, 0, 'f', 1)
              .arg(polls)
              .arg(bytes)
              .arg(polls > 0 ? bytes / polls : 0)
              .arg(polls > 0 ? (last.cpuSeconds - idleStart->cpuSeconds) * 1000.0 / polls : 0.0, 0, 'f', 1));
}

bool ftpPhase(const Options &options)
{
    test::FtpTestServer server;
    if (!server.isListening()) {
        print(QStringLiteral("The FTP server did not start:\n") + server.output());
        return false;
    }
    test::ApplicationProcess app;
    prepare(
        app, options,
        [&](SettingsStore &settings, const QString &photos) {
            settings.setDestinationFolder(QUrl::fromLocalFile(photos));
            settings.setFtpHost(QStringLiteral("127.0.0.1"));
            settings.setFtpPort(server.port());
            settings.setFtpUsername(server.options().user);
            settings.setFtpPassword(server.options().password);
            settings.setFtpPath(QStringLiteral("/card"));
            settings.setSourceType(SourceType::ftp);
        },
        app.home() + QStringLiteral("/photos"));
    QDir().mkpath(server.pathOf(QStringLiteral("card")));
    if (options.serverFiles > 0) {
        // Downloaded and captioned before: at home with the server's size, in the manifest.
        print(QStringLiteral("Putting %1 captioned JPEGs on the server and at home...").arg(options.serverFiles));
        const QByteArray small = test::makeJpeg(64, 48);
        const QString photos = app.home() + QStringLiteral("/photos");
        QList<ProcessedFileEntry> entries;
        for (int i = 0; i < options.serverFiles; ++i) {
            const QString name = QStringLiteral("DAY_%1.jpg").arg(i, 5, 10, QLatin1Char('0'));
            server.put(QStringLiteral("card/") + name, small);
            test::writeFile(photos + QLatin1Char('/') + name, small);
            entries.append(*ProcessedFileEntry::fromFile(photos + QLatin1Char('/') + name));
        }
        const QString manifest = app.dataHome() + QStringLiteral("/Varnel Captions/processed_files.json");
        QDir().mkpath(QFileInfo(manifest).absolutePath());
        test::writeFile(manifest, ProcessedFilesManifest::encode(entries));
    }

    const double side = std::sqrt(options.megapixels * 1e6 / 6.0);
    const int width = int(std::lround(side * 3)) & ~1;
    const int height = int(std::lround(side * 2)) & ~1;
    print(QStringLiteral("Making a %1 × %2 JPEG and DNG...").arg(width).arg(height));
    const QByteArray jpeg = test::makeJpeg(width, height);
    const QByteArray dng = test::makeDng(width, height, false);
    print(QStringLiteral("JPEG %1 MB, DNG %2 MB; uploads every %3 s for %4 min, a DNG every %5th, then idle to %6 min")
              .arg(jpeg.size() / 1e6, 0, 'f', 1)
              .arg(dng.size() / 1e6, 0, 'f', 1)
              .arg(options.uploadEverySeconds)
              .arg(options.uploadMinutes)
              .arg(options.rawEvery)
              .arg(options.minutes));

    app.start();
    int uploaded = 0;
    double nextUpload = 0;
    QStringList names;
    const auto act = [&](double minutes) {
        if (minutes >= options.uploadMinutes || minutes < nextUpload)
            return;
        nextUpload += options.uploadEverySeconds / 60.0;
        ++uploaded;
        const QString base = QStringLiteral("SOAK_%1").arg(uploaded, 4, 10, QLatin1Char('0'));
        bool ok = true;
        if (uploaded % options.rawEvery == 0) {
            // A camera sends the sidecar before its image.
            ok = server.upload(QStringLiteral("card/") + base + QStringLiteral(".xmp"), XMPWriter::sidecarTemplate())
                 && server.upload(QStringLiteral("card/") + base + QStringLiteral(".dng"), dng);
            names.append(base + QStringLiteral(".dng"));
        } else {
            ok = server.upload(QStringLiteral("card/") + base + QStringLiteral(".jpg"), jpeg);
            names.append(base + QStringLiteral(".jpg"));
        }
        if (!ok)
            print(QStringLiteral("The upload of %1 failed").arg(names.back()));
    };
    const auto polls = [&] {
        return int(app.lines().filter(QStringLiteral("[FTPWatcher] Total files found on server: ")).size());
    };
    print(QStringLiteral("minutes phase  RSS        threads      fds     cpu        output"));
    PhaseResult result = runPhase(QStringLiteral("ftp"), app, options.minutes, act, polls);
    summarize(QStringLiteral("FTP auto mode"), result.samples, options.uploadMinutes + 1.0);

    bool ok = result.ok;
    int notOnce = 0;
    for (const QString &name : std::as_const(names)) {
        const qsizetype captioned
            = app.lines().count(QStringLiteral("[AppDelegate] ✓ Successfully processed ") + name);
        if (captioned != 1 && ++notOnce <= 10)
            print(QStringLiteral("%1 was captioned %2 times").arg(name).arg(captioned));
    }
    print(QStringLiteral("Uploaded %1 images; %2 captioned exactly once; %3 model requests; %4 error lines")
              .arg(names.size())
              .arg(names.size() - notOnce)
              .arg(app.model().requestCount())
              .arg(app.lines().filter(QStringLiteral("rror")).size()));
    ok = ok && notOnce == 0;
    const bool stopped = app.stop();
    keepOutput(options, app, QStringLiteral("ftp.log"));
    if (!stopped || app.exitCode() != 0) {
        print(QStringLiteral("The application did not end cleanly (status %1)").arg(app.exitCode()));
        ok = false;
    }
    return ok;
}

bool localPhase(const Options &options)
{
    test::ApplicationProcess app;
    const QString photos = app.home() + QStringLiteral("/photos");
    prepare(
        app, options,
        [](SettingsStore &settings, const QString &folder) {
            settings.setIngestFolder(QUrl::fromLocalFile(folder));
            settings.setSourceType(SourceType::local);
        },
        photos);
    print(QStringLiteral("Making %1 captioned JPEGs...").arg(options.localFiles));
    const QByteArray jpeg = test::makeJpeg(64, 48);
    test::EmbeddedFields fields;
    fields.fields.push_back({"Iptc.Application2.Caption", kCaption.toStdString()});
    const QString first = photos + QStringLiteral("/CAPTIONED_0000.jpg");
    test::writeJpegWithMetadata(first, jpeg, fields);
    const QByteArray captioned = test::readFile(first);
    for (int i = 1; i < options.localFiles; ++i)
        test::writeFile(photos + QStringLiteral("/CAPTIONED_%1.jpg").arg(i, 4, 10, QLatin1Char('0')), captioned);

    app.start();
    const auto polls = [&] {
        return int(app.lines().filter(QStringLiteral("[AppDelegate] Scanning directory: ")).size());
    };
    print(QStringLiteral("minutes phase  RSS        threads      fds     cpu        output"));
    PhaseResult result = runPhase(QStringLiteral("local"), app, options.localMinutes, [](double) {}, polls);
    // The first scans read every file.
    summarize(QStringLiteral("Local auto mode, idle"), result.samples, 1.0);
    bool ok = result.ok;
    if (app.model().requestCount() != 0) {
        print(QStringLiteral("The model was asked %1 times about captioned files").arg(app.model().requestCount()));
        ok = false;
    }
    const bool stopped = app.stop();
    keepOutput(options, app, QStringLiteral("local.log"));
    if (!stopped || app.exitCode() != 0) {
        print(QStringLiteral("The application did not end cleanly (status %1)").arg(app.exitCode()));
        ok = false;
    }
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const std::optional<Options> options = parse(application.arguments());
    if (!options) {
        print(QStringLiteral("usage: soak-driver [--minutes N] [--upload-minutes N] [--upload-every-seconds N] "
                             "[--raw-every N] [--megapixels N] [--local-files N] [--local-minutes N] "
                             "[--application PATH] [--server-files N] [--output FOLDER]"));
        return 2;
    }
    if (qEnvironmentVariable("VARNEL_TEST_PRIVATE_SESSION") != QLatin1String("1")) {
        print(QStringLiteral("soak-driver runs inside tests/support/with-test-session.sh (scripts/soak.sh does that)"));
        return 2;
    }
    bool ok = true;
    if (options->minutes > 0)
        ok = ftpPhase(*options);
    if (options->localFiles > 0)
        ok = localPhase(*options) && ok;
    return ok ? 0 : 1;
}
