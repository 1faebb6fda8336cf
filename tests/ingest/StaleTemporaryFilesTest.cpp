#include "IngestFixture.h"

#include "support/FtpTestServer.h"
#include "support/ImageFixtures.h"
#include "support/LogCapture.h"
#include "support/PrivateSession.h"

#include <QDir>
#include <QFile>

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

namespace varnel {
namespace {

using namespace std::chrono_literals;

// Writes killed part-way (a JPEG or sidecar replacement, an FTP download) leave hidden temporary
// files beside their targets, marked as this program's. Every start that works on a folder removes
// those that have not changed for a minute, and only those: local auto mode on its watch folder,
// FTP auto mode and the manual download on their download folder. The photographer's hidden files
// of the same shape stay, and so does the part a slow download keeps for its next attempt.
TEST(StaleTemporaryFiles, EveryStartRemovesThoseOfItsFolderThatNoWriteStillUses)
{
    REQUIRE_PRIVATE_SESSION();
    test::FtpTestServer server;
    ASSERT_TRUE(server.isListening()) << server.output().toStdString();

    struct Row {
        const char *name;
        std::function<void(test::IngestFixture &)> configure;
        std::function<void(test::AutoModeParts &)> start;
        // The line or status that shows the start's first run has ended.
        std::function<bool(const test::IngestFixture &, const test::LogCapture &)> ended;
    };
    const auto ftp = [&server](test::IngestFixture &f) {
        f.settings.setFtpHost(QStringLiteral("127.0.0.1"));
        f.settings.setFtpPort(server.port());
        f.settings.setFtpUsername(server.options().user);
        f.settings.setFtpPassword(server.options().password);
        f.settings.setDestinationFolder(QUrl::fromLocalFile(f.folder()));
        f.settings.setSourceType(SourceType::ftp);
    };
    const std::vector<Row> rows = {
        {"local auto mode",
         [](test::IngestFixture &f) {
             f.settings.setIngestFolder(QUrl::fromLocalFile(f.folder()));
             f.settings.setAutoMode(true);
         },
         [](test::AutoModeParts &autoMode) { autoMode.driver.setupAutoModeObservers(); },
         [](const test::IngestFixture &, const test::LogCapture &log) {
             return !log.matching(QStringLiteral("[AppDelegate] Scan complete: ")).isEmpty();
         }},
        {"FTP auto mode",
         [&ftp](test::IngestFixture &f) {
             ftp(f);
             f.settings.setAutoMode(true);
         },
         [](test::AutoModeParts &autoMode) { autoMode.driver.setupAutoModeObservers(); },
         [](const test::IngestFixture &, const test::LogCapture &log) {
             return log.contains(QStringLiteral("[FTPWatcher] Found 0 new files from FTP"));
         }},
        {"manual download", ftp,
         [](test::AutoModeParts &autoMode) { autoMode.download.start([](const ManualFTPDownload::Result &) {}); },
         [](const test::IngestFixture &f, const test::LogCapture &) {
             return f.status.ftpStatusMessage() == QStringLiteral("No new files") && !f.status.ftpIsChecking();
         }},
    };
    const QStringList stale = {QStringLiteral(".IMG_1.jpg.varnel-captions-AbCdEf.tmp"),
                               QStringLiteral(".big.jpg.varnel-captions-0123abcd.part")};
    const QStringList fresh = {QStringLiteral(".IMG_2.jpg.varnel-captions-AbCdEf.tmp"),
                               QStringLiteral(".big.jpg.varnel-captions-fedcba98.part")};
    // The photographer's own files, hidden ones of the same shape included, and other programs'.
    const QStringList oldOthers = {QStringLiteral(".roster.backup"),        QStringLiteral(".IMG_0001.jpg.backup"),
                                   QStringLiteral(".IMG_1.jpg.AbCdEf"),     QStringLiteral(".big.jpg.0123abcd.part"),
                                   QStringLiteral(".settings.json.config"), QStringLiteral("notes.txt")};
    // What a download cut short kept, named after the version of its file.
    const QStringList progress = {QStringLiteral(".big.jpg.varnel-captions-0123456789abcdef.part")};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        test::IngestFixture f;
        f.settings.saveOpenAIAPIKey(QStringLiteral("sk-test-stale-temporaries-0123456789"));
        f.settings.setCodeReplacementsFile(QUrl::fromLocalFile(f.rosterPath()));
        row.configure(f);
        for (const QString &name : stale + fresh + oldOthers + progress)
            ASSERT_TRUE(test::writeFile(f.path(name), "partial"));
        const timespec twoMinutesAgo{::time(nullptr) - 120, 0};
        const timespec times[2] = {twoMinutesAgo, twoMinutesAgo};
        for (const QString &name : stale + oldOthers + progress)
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(f.path(name)).constData(), times, 0), 0);

        AutoModeTiming timing{50ms, 10s, 10s, {0ms, 3}};
        timing.ftpPollInterval = 10.0;
        test::AutoModeParts autoMode(f, timing);
        test::LogCapture log;
        row.start(autoMode);
        const QString line = QStringLiteral("[AppDelegate] Removed 2 stale temporary files from ") + f.folder()
                             + QStringLiteral(": .IMG_1.jpg.varnel-captions-AbCdEf.tmp, "
                                              ".big.jpg.varnel-captions-0123abcd.part");
        EXPECT_TRUE(test::waitUntil([&] { return log.contains(line); }, 10s)) << log.lines().join('\n').toStdString();
        QStringList left = QDir(f.folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        QStringList expected = fresh + oldOthers + progress;
        expected.sort();
        EXPECT_EQ(left, expected);
        // What the start began ends before its stores go.
        EXPECT_TRUE(test::waitUntil([&] { return row.ended(f, log); }, 10s));
        test::processQueuedEvents();
    }
}

} // namespace
} // namespace varnel
