#include "IngestFixture.h"

#include "ingest/LocalFolderScanner.h"
#include "ingest/ProcessingTracker.h"
#include "metadata/XMPWriter.h"
#include "support/FifoTrap.h"
#include "support/ImageFixtures.h"
#include "support/LogCapture.h"

#include <QLoggingCategory>
#include <QSet>

#include <csignal>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnel {
namespace {

using namespace std::chrono_literals;

// The text of a caption `count` characters long as a reader counts them, each an "e" with a
// combining accent (two code points), so that counting code points would give twice as many.
QString accentedText(int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("e\u0301");
    return text;
}

// The names of the files in a folder that are opened while it lives.
class OpenedFiles
{
public:
    explicit OpenedFiles(const QString &folder)
        : m_watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        EXPECT_GE(m_watch, 0);
        EXPECT_GE(::inotify_add_watch(m_watch, QFile::encodeName(folder).constData(), IN_OPEN | IN_ACCESS), 0);
    }
    ~OpenedFiles() { ::close(m_watch); }
    OpenedFiles(const OpenedFiles &) = delete;
    OpenedFiles &operator=(const OpenedFiles &) = delete;

    QStringList names() const
    {
        QStringList opened;
        alignas(inotify_event) char buffer[64 * 1024];
        for (ssize_t length; (length = ::read(m_watch, buffer, sizeof buffer)) > 0;) {
            for (char *at = buffer; at < buffer + length;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                if (event->len > 0)
                    opened.append(QString::fromUtf8(event->name));
                at += sizeof(inotify_event) + event->len;
            }
        }
        return opened;
    }

private:
    int m_watch;
};

class FolderScan : public ::testing::Test
{
protected:
    FolderScan()
        : scanner(fixture.files, {0ms, 3})
    {
    }

    void writeJpeg(const QString &name, const std::optional<QString> &caption = std::nullopt)
    {
        test::EmbeddedFields fields;
        if (caption)
            fields.fields.push_back({"Iptc.Application2.Caption", caption->toStdString()});
        ASSERT_TRUE(test::writeJpegWithMetadata(fixture.path(name), test::makeJpeg(32, 24), fields));
    }
    void writeBytes(const QString &name, const QByteArray &bytes = QByteArrayLiteral("raw"))
    {
        ASSERT_TRUE(test::writeFile(fixture.path(name), bytes));
    }

    // Sets the file's modification time `seconds` away from the test's clock.
    void setModified(const QString &name, qint64 seconds)
    {
        const timespec time{time_t(fixture.clock.now.toSecsSinceEpoch() + seconds), 0};
        const timespec times[2] = {time, time};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(fixture.path(name)).constData(), times, 0), 0);
    }

    void scan()
    {
        test::runCoroutine([this] { return scanner.scanAndProcessFolder(fixture.folder()); });
    }

    // The scan's own lines and the per-file lines, without the tag.
    static QStringList scanLines(const test::LogCapture &log)
    {
        QStringList lines;
        for (const QString &line : log.matching(QStringLiteral("[AppDelegate] ")))
            lines.append(line.mid(QStringLiteral("[AppDelegate] ").size()));
        return lines;
    }

    test::IngestFixture fixture;
    ProcessingTracker &tracker = fixture.tracker;
    LocalFolderScanner scanner;
};

// One folder with a file for every rule: what is logged about each, in listing order, the
// counters, who is captioned, and what the next scan makes of the outcome.
TEST_F(FolderScan, DecidesEachFileByItsRules)
{
    writeBytes(QStringLiteral("A_raw.DNG")); // no sidecar yet
    writeJpeg(QStringLiteral("B_short.jpg"), QStringLiteral("  ") + accentedText(50) + QStringLiteral("\n"));
    writeJpeg(QStringLiteral("C_long.JPEG"), QStringLiteral(" ") + accentedText(51) + QStringLiteral(" \n"));
    writeJpeg(QStringLiteral(".hidden.jpg"));
    writeBytes(QStringLiteral("D.xmp"), XMPWriter::sidecarTemplate());
    writeBytes(QStringLiteral("notes.txt"));
    writeBytes(QStringLiteral("scan.tif"));
    writeJpeg(QStringLiteral("E_busy.jpg"));
    writeJpeg(QStringLiteral("F_failed.jpg"));
    writeJpeg(QStringLiteral("G_old_failure.jpg"));
    writeJpeg(QStringLiteral("H_done.jpg"));
    writeBytes(QStringLiteral("I_blank.NEF"));
    XMPWriter().createSidecar(fixture.path(QStringLiteral("I_blank.xmp")));
    XMPWriter().writeCaption(QStringLiteral("  \n "), fixture.path(QStringLiteral("I_blank.xmp")));

    test::runCoroutine([this] { return fixture.manifest.markProcessed(fixture.path(QStringLiteral("H_done.jpg"))); });
    tracker.startProcessing(QStringLiteral("E_busy.jpg"));
    tracker.finishProcessing(QStringLiteral("G_old_failure.jpg"), false);
    fixture.clock.advanceSeconds(30);
    tracker.finishProcessing(QStringLiteral("F_failed.jpg"), false);
    fixture.clock.advanceSeconds(30); // G failed 60 s ago, F 30 s ago
    fixture.engine.result = [](const QString &path) { return !path.endsWith(QLatin1String("B_short.jpg")); };

    test::LogCapture log;
    scan();

    const QStringList lines = scanLines(log);
    const QStringList walk{
        "Scanning directory: photos",
        "Found 8 image files total (2 RAW, 6 JPEG)",
        "  A_raw.DNG: Created XMP sidecar",
        "  A_raw.DNG: No caption or caption was cleared, needs processing",
        "  ✓ Queuing A_raw.DNG for processing",
        "  → Task started for A_raw.DNG",
        "  B_short.jpg: Caption too short (50 chars), needs processing",
        "  ✓ Queuing B_short.jpg for processing",
        "  → Task started for B_short.jpg",
        "  C_long.JPEG: Already has caption (51 chars)",
        "  E_busy.jpg: Already processing",
        "  F_failed.jpg: Recently failed, skipping",
        "  G_old_failure.jpg: No caption or caption was cleared, needs processing",
        "  ✓ Queuing G_old_failure.jpg for processing",
        "  → Task started for G_old_failure.jpg",
        "  I_blank.NEF: No caption or caption was cleared, needs processing",
        "  ✓ Queuing I_blank.NEF for processing",
        "  → Task started for I_blank.NEF",
        "Scan complete: 4 to process, 1 processing, 1 previously processed, 1 have captions, 0 no XMP",
    };
    ASSERT_GE(lines.size(), walk.size());
    EXPECT_EQ(lines.mid(0, walk.size()), walk);

    // The tasks' lines interleave; each file has its three, and the run's summary comes last.
    const QStringList tasks = lines.mid(walk.size());
    for (const QString name : {"A_raw.DNG", "B_short.jpg", "G_old_failure.jpg", "I_blank.NEF"}) {
        const bool success = name != QLatin1String("B_short.jpg");
        EXPECT_TRUE(tasks.contains("  → Calling analyzeSingle for " + name)) << name.toStdString();
        EXPECT_TRUE(tasks.contains(
            QStringLiteral("  → analyzeSingle returned %1 for %2").arg(success ? "true" : "false", name)));
        EXPECT_TRUE(tasks.contains("  ✓ Completed " + name + (success ? " - SUCCESS" : " - FAILED")));
    }
    EXPECT_EQ(tasks.size(), 13);
    EXPECT_EQ(tasks.value(tasks.size() - 1), "Auto-processing batch complete: 3 processed, 1 failed");
    EXPECT_EQ(QSet<QString>(fixture.engine.calls.begin(), fixture.engine.calls.end()),
              (QSet<QString>{"A_raw.DNG", "B_short.jpg", "G_old_failure.jpg", "I_blank.NEF"}));

    EXPECT_EQ(test::readFile(fixture.path(QStringLiteral("A_raw.xmp"))), XMPWriter::sidecarTemplate());
    EXPECT_FALSE(tracker.isProcessing(QStringLiteral("A_raw.DNG")));
    EXPECT_TRUE(fixture.manifest.isProcessed(fixture.path(QStringLiteral("A_raw.DNG"))));
    EXPECT_FALSE(fixture.manifest.isProcessed(fixture.path(QStringLiteral("B_short.jpg"))));
    EXPECT_EQ(tracker.timeSinceFailure(QStringLiteral("B_short.jpg")), 0.0);

    // The next scan: the captioned files through the manifest alone, the failure held, the caption
    // found before standing without a line while its file is unchanged.
    test::LogCapture again;
    scan();
    EXPECT_EQ(scanLines(again),
              (QStringList{
                  "Scanning directory: photos",
                  "Found 8 image files total (2 RAW, 6 JPEG)",
                  "  B_short.jpg: Recently failed, skipping",
                  "  E_busy.jpg: Already processing",
                  "  F_failed.jpg: Recently failed, skipping",
                  "Scan complete: 0 to process, 1 processing, 4 previously processed, 1 have captions, 0 no XMP",
              }));
}

// Only regular files (links to them included) are images. A named pipe named like one is never
// opened, since the open would hold the main thread until something writes the pipe; it and a
// folder are left out with one line each, and the images beside them are captioned.
TEST_F(FolderScan, LeavesOutWhatIsNotARegularFileWithoutOpeningIt)
{
    writeJpeg(QStringLiteral("A.jpg"));
    writeJpeg(QStringLiteral("C.jpg"));
    ASSERT_TRUE(QDir(fixture.folder()).mkdir(QStringLiteral("dir.jpg")));
    ASSERT_TRUE(QFile::link(fixture.path(QStringLiteral("C.jpg")), fixture.path(QStringLiteral("link.jpg"))));
    test::FifoTrap pipe(fixture.path(QStringLiteral("mmm.jpg")));
    ASSERT_TRUE(pipe.made());

    test::LogCapture log;
    scan();
    const QStringList lines = scanLines(log);
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines.mid(0, 4), (QStringList{
                                   "Scanning directory: photos",
                                   "  dir.jpg: Not a regular file (folder), skipping",
                                   "  mmm.jpg: Not a regular file (named pipe), skipping",
                                   "Found 3 image files total (0 RAW, 3 JPEG)",
                               }));
    EXPECT_EQ(lines.filter(QStringLiteral("dir.jpg")).size(), 1);
    EXPECT_EQ(lines.filter(QStringLiteral("mmm.jpg")).size(), 1);
    EXPECT_EQ(fixture.engine.calls, (QStringList{"A.jpg", "C.jpg", "link.jpg"}));
    EXPECT_EQ(pipe.readersSeen(), 0);
}

// A file still being copied in waits: one modified in the last 2 seconds, or whose size or time
// changed since the previous scan. Its wait is logged once. A time far ahead of the clock (a
// copy that kept a camera's time) holds nothing.
TEST_F(FolderScan, AFileStillBeingWrittenWaitsUntilItSettles)
{
    const QByteArray jpeg = test::makeJpeg(64, 48);
    writeJpeg(QStringLiteral("steady.jpg"));
    setModified(QStringLiteral("steady.jpg"), -60);
    writeJpeg(QStringLiteral("ahead.jpg"));
    setModified(QStringLiteral("ahead.jpg"), 24 * 3600);
    writeJpeg(QStringLiteral("justnow.jpg"));
    setModified(QStringLiteral("justnow.jpg"), 1);
    writeBytes(QStringLiteral("growing.jpg"), jpeg.left(jpeg.size() / 2));
    setModified(QStringLiteral("growing.jpg"), -1);

    const QString waiting = QStringLiteral("Still being written, waiting for the next scan");
    test::LogCapture first;
    scan();
    EXPECT_EQ(fixture.engine.calls, (QStringList{"ahead.jpg", "steady.jpg"}));
    EXPECT_EQ(scanLines(first).filter(waiting),
              (QStringList{"  growing.jpg: " + waiting, "  justnow.jpg: " + waiting}));

    // The copy goes on; its time now lies well back (a copier that keeps the original's).
    fixture.clock.advanceSeconds(10);
    writeBytes(QStringLiteral("growing.jpg"), jpeg.left(jpeg.size() - 10));
    setModified(QStringLiteral("growing.jpg"), -30);
    test::LogCapture second;
    scan();
    EXPECT_EQ(fixture.engine.calls, (QStringList{"ahead.jpg", "steady.jpg", "justnow.jpg"}));
    EXPECT_TRUE(scanLines(second).filter(waiting).isEmpty()) << "logged once";

    fixture.clock.advanceSeconds(10);
    scan();
    EXPECT_EQ(fixture.engine.calls, (QStringList{"ahead.jpg", "steady.jpg", "justnow.jpg", "growing.jpg"}));
}

TEST_F(FolderScan, ReportsAnEmptyFolderAndOneThatCannotBeListed)
{
    writeBytes(QStringLiteral("notes.txt"));
    test::LogCapture empty;
    scan();
    EXPECT_EQ(scanLines(empty),
              (QStringList{
                  "Scanning directory: photos",
                  "Found 0 image files total (0 RAW, 0 JPEG)",
                  "Scan complete: 0 to process, 0 processing, 0 previously processed, 0 have captions, 0 no XMP",
              }));

    test::LogCapture missing;
    test::runCoroutine([this] { return scanner.scanAndProcessFolder(fixture.folder() + QStringLiteral("/gone")); });
    EXPECT_EQ(scanLines(missing), QStringList{"Error scanning directory: No such file or directory"});
    EXPECT_TRUE(fixture.engine.calls.isEmpty());
}

// Files can be kept from growing past 0 bytes even for root, which no folder permission does.
class NoFileCanGrow
{
public:
    NoFileCanGrow()
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit none{0, m_saved.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &none);
    }
    ~NoFileCanGrow()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }

private:
    rlimit m_saved{};
    void (*m_handler)(int) = nullptr;
};

TEST_F(FolderScan, SkipsARawFileWhoseSidecarCannotBeMadeUntilItCanBe)
{
    writeBytes(QStringLiteral("IMG_1.CR2"));
    test::LogCapture log;
    {
        NoFileCanGrow limit;
        // The walk runs to its summary before the scan first waits.
        QCoro::Task<> scanning = scanner.scanAndProcessFolder(fixture.folder());
        test::runCoroutine([&]() -> QCoro::Task<> { co_await std::move(scanning); });
    }
    const QStringList lines = scanLines(log);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines.at(2).startsWith("  IMG_1.CR2: Failed to create XMP sidecar: ")) << lines.at(2).toStdString();
    EXPECT_EQ(lines.at(3),
              "Scan complete: 0 to process, 0 processing, 0 previously processed, 0 have captions, 1 no XMP");
    EXPECT_FALSE(QFileInfo::exists(fixture.path(QStringLiteral("IMG_1.xmp"))));
    EXPECT_EQ(tracker.timeSinceFailure(QStringLiteral("IMG_1.CR2")), std::nullopt) << "no hold";

    test::LogCapture next;
    scan();
    EXPECT_TRUE(next.contains("[AppDelegate]   IMG_1.CR2: Created XMP sidecar"));
    EXPECT_EQ(fixture.engine.calls, QStringList{"IMG_1.CR2"});
}

// A card of images arrives at once: three call the engine at a time, the others wait their turn
// in order and count as in progress for every scan meanwhile.
TEST_F(FolderScan, CaptionsAtMostThreeAtOnceInQueueOrder)
{
    QStringList names;
    for (int i = 1; i <= 8; ++i) {
        names.append(QStringLiteral("IMG_%1.jpg").arg(i));
        writeJpeg(names.last());
    }
    fixture.engine.duration = 100ms;

    QCoro::Task<> first = scanner.scanAndProcessFolder(fixture.folder());
    ASSERT_TRUE(test::waitUntil([&] { return fixture.engine.inFlight == 3; }));
    EXPECT_EQ(scanner.captionsInFlight(), 3);
    EXPECT_EQ(scanner.captionsWaiting(), 5);

    test::LogCapture during;
    QCoro::Task<> second = scanner.scanAndProcessFolder(fixture.folder());
    EXPECT_TRUE(during.contains(
        "[AppDelegate] Scan complete: 0 to process, 8 processing, 0 previously processed, 0 have captions, 0 no XMP"));

    test::LogCapture rest;
    test::runCoroutine([&]() -> QCoro::Task<> {
        co_await first;
        co_await second;
    });
    EXPECT_EQ(fixture.engine.maxInFlight, 3);
    EXPECT_EQ(fixture.engine.calls, names);
    EXPECT_TRUE(rest.contains("[AppDelegate] Auto-processing batch complete: 8 processed, 0 failed"));
    EXPECT_EQ(scanner.captionsInFlight(), 0);
    for (const QString &name : names)
        EXPECT_FALSE(tracker.isProcessing(name));
}

// Each poll lists the folder and asks the manifest; a file the manifest answers for is never
// opened, so an idle watch folder costs no reads of image data.
TEST_F(FolderScan, NeverOpensAFileTheManifestAnswersFor)
{
    for (int i = 0; i < 40; ++i) {
        const QString name = QStringLiteral("DONE_%1.%2").arg(i).arg(i % 2 ? "jpg" : "NEF");
        writeBytes(name);
        test::runCoroutine([&] { return fixture.manifest.markProcessed(fixture.path(name)); });
    }

    const OpenedFiles opened(fixture.folder());
    test::LogCapture log;
    scan();
    EXPECT_TRUE(opened.names().isEmpty()) << opened.names().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(log.contains(
        "[AppDelegate] Scan complete: 0 to process, 0 processing, 40 previously processed, 0 have captions, 0 no XMP"));
    EXPECT_TRUE(fixture.engine.calls.isEmpty());
}

// A caption found once is not read again while its file, and a RAW file's sidecar, keep their
// size and time: an idle scan of captioned images that the manifest does not hold (a camera's
// caption preset) opens none of them and writes its own three lines only. A file that changed is
// read again, and a new one gets its lines as before.
TEST_F(FolderScan, ReadsACaptionAgainOnlyWhenItsFileChanged)
{
    const QString caption = accentedText(60);
    const auto writeRaw = [&](const QString &name, const QString &sidecarCaption) {
        writeBytes(name);
        const QString sidecar = fixture.path(QFileInfo(name).completeBaseName() + QStringLiteral(".xmp"));
        XMPWriter().createSidecar(sidecar);
        XMPWriter().writeCaption(sidecarCaption, sidecar);
    };
    writeJpeg(QStringLiteral("A.jpg"), caption);
    writeRaw(QStringLiteral("B.NEF"), caption);
    writeJpeg(QStringLiteral("C.jpg"), caption);
    writeRaw(QStringLiteral("D.CR2"), caption);
    const auto hasCaption = [](const char *name, int length) {
        return QStringLiteral("  %1: Already has caption (%2 chars)").arg(QLatin1String(name)).arg(length);
    };

    test::LogCapture first;
    scan();
    EXPECT_EQ(scanLines(first).filter(QStringLiteral("Already has caption")),
              (QStringList{hasCaption("A.jpg", 60), hasCaption("B.NEF", 60), hasCaption("C.jpg", 60),
                           hasCaption("D.CR2", 60)}));

    const QStringList idle{
        "Scanning directory: photos",
        "Found 4 image files total (2 RAW, 2 JPEG)",
        "Scan complete: 0 to process, 0 processing, 0 previously processed, 4 have captions, 0 no XMP",
    };
    {
        const OpenedFiles opened(fixture.folder());
        test::LogCapture log;
        scan();
        EXPECT_TRUE(opened.names().isEmpty()) << opened.names().join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(scanLines(log), idle);
        EXPECT_EQ(log.lines().size(), idle.size()) << "no line of any other part";
    }

    // A JPEG with a new caption, a sidecar whose caption was cleared, a JPEG touched and nothing
    // else, a RAW file whose sidecar went, and a new image.
    writeJpeg(QStringLiteral("A.jpg"), accentedText(70));
    XMPWriter().writeCaption(QStringLiteral(" "), fixture.path(QStringLiteral("B.xmp")));
    setModified(QStringLiteral("C.jpg"), -3600);
    ASSERT_TRUE(QFile::remove(fixture.path(QStringLiteral("D.xmp"))));
    writeJpeg(QStringLiteral("E.jpg"), caption);
    test::LogCapture changed;
    scan();
    const QString waiting = QStringLiteral("Still being written, waiting for the next scan");
    QStringList walk = scanLines(changed);
    walk.removeIf([](const QString &line) { return line.contains(QStringLiteral("→")); }); // the tasks' own
    EXPECT_EQ(walk.mid(2, 9), (QStringList{
                                                 "  A.jpg: " + waiting,
                                                 "  B.NEF: No caption or caption was cleared, needs processing",
                                                 "  ✓ Queuing B.NEF for processing",
                                                 "  C.jpg: " + waiting,
                                                 "  D.CR2: Created XMP sidecar",
                                                 "  D.CR2: No caption or caption was cleared, needs processing",
                                                 "  ✓ Queuing D.CR2 for processing",
                                                 hasCaption("E.jpg", 60),
                                                 "Scan complete: 2 to process, 0 processing, 0 previously processed, "
                                                 "1 have captions, 0 no XMP",
                                             }))
        << walk.join(QLatin1Char('\n')).toStdString();

    // Once they have settled, the two JPEGs are read again; the new one is known by now.
    test::LogCapture settled;
    scan();
    EXPECT_EQ(scanLines(settled).filter(QStringLiteral("Already has caption")),
              (QStringList{hasCaption("A.jpg", 70), hasCaption("C.jpg", 60)}));
    EXPECT_TRUE(settled.contains(
        "[AppDelegate] Scan complete: 0 to process, 0 processing, 2 previously processed, 3 have captions, 0 no XMP"));

    // The lines of unchanged files are there for whoever turns their logging category on.
    QLoggingCategory::setFilterRules(QStringLiteral("varnel.unchanged.debug=true"));
    test::LogCapture verbose;
    scan();
    QLoggingCategory::setFilterRules(QString());
    EXPECT_EQ(scanLines(verbose).filter(QStringLiteral("Already has caption")),
              (QStringList{hasCaption("A.jpg", 70), hasCaption("C.jpg", 60), hasCaption("E.jpg", 60)}));
    EXPECT_TRUE(verbose.matching(QStringLiteral("[XMPWriter] ")).isEmpty()) << "still not read";
}

} // namespace
} // namespace varnel
