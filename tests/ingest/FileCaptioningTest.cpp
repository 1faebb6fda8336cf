// The checks and the captioning of one file as the FTP road and the manual download ask them;
// the scan's are in LocalFolderScannerTest.

#include "IngestFixture.h"

#include "support/ImageFixtures.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QFileInfo>

namespace varnel {
namespace {

using namespace std::chrono_literals;

class FileCaptioningTest : public ::testing::Test
{
protected:
    void writeLocal(const QString &name, const QByteArray &data) { test::writeFile(fixture.path(name), data); }
    void record(const QString &path)
    {
        test::runCoroutine([&]() -> QCoro::Task<> { co_await fixture.manifest.markProcessed(path); });
    }

    test::IngestFixture fixture;
};

TEST_F(FileCaptioningTest, EachDownloadedFileByItsOwnChecks)
{
    writeLocal(QStringLiteral("a.jpg"), "jpeg");
    writeLocal(QStringLiteral("B.NEF"), "raw");
    writeLocal(QStringLiteral("empty.jpg"), QByteArray());
    // Captioned before: this very file (name, size and date) is removed from the download folder.
    writeLocal(QStringLiteral("done.jpg"), "done");
    record(fixture.path(QStringLiteral("done.jpg")));
    // Only the name was captioned before (another file elsewhere): this one is kept and captioned.
    QDir().mkpath(fixture.env.path() + QStringLiteral("/elsewhere"));
    test::writeFile(fixture.env.path() + QStringLiteral("/elsewhere/renamed.jpg"), "an older shot");
    record(fixture.env.path() + QStringLiteral("/elsewhere/renamed.jpg"));
    writeLocal(QStringLiteral("renamed.jpg"), "a new upload");
    // Another run has this one in progress.
    writeLocal(QStringLiteral("busy.jpg"), "busy");
    fixture.files.start(QStringLiteral("busy.jpg"));
    const QStringList names{QStringLiteral("a.jpg"),    QStringLiteral("B.NEF"),       QStringLiteral("empty.jpg"),
                            QStringLiteral("done.jpg"), QStringLiteral("renamed.jpg"), QStringLiteral("missing.jpg"),
                            QStringLiteral("busy.jpg")};
    fixture.engine.result = [](const QString &path) { return !path.endsWith(QLatin1String("renamed.jpg")); };
    test::LogCapture log;

    for (const QString &name : names) {
        test::runCoroutine([&]() -> QCoro::Task<> {
            co_await fixture.files.captionDownload(QUrl::fromLocalFile(fixture.path(name)), 0ms);
        });
    }

    EXPECT_EQ(fixture.engine.calls,
              (QStringList{QStringLiteral("a.jpg"), QStringLiteral("B.NEF"), QStringLiteral("renamed.jpg")}));
    EXPECT_TRUE(QFileInfo::exists(fixture.path(QStringLiteral("B.xmp"))));
    EXPECT_FALSE(QFileInfo::exists(fixture.path(QStringLiteral("a.xmp"))));
    EXPECT_FALSE(QFileInfo::exists(fixture.path(QStringLiteral("done.jpg"))));
    EXPECT_EQ(test::readFile(fixture.path(QStringLiteral("renamed.jpg"))), "a new upload");
    EXPECT_TRUE(fixture.manifest.isProcessed(fixture.path(QStringLiteral("a.jpg"))));
    EXPECT_FALSE(fixture.manifest.isProcessed(fixture.path(QStringLiteral("renamed.jpg"))));
    EXPECT_TRUE(fixture.tracker.timeSinceFailure(QStringLiteral("renamed.jpg")).has_value());
    EXPECT_TRUE(fixture.tracker.isProcessing(QStringLiteral("busy.jpg"))) << "still the other run's";
    EXPECT_FALSE(fixture.runs.isCaptioning()) << "the captioning leases are given back";
    for (const char *line :
         {"[AppDelegate] File is empty (0 bytes), skipping: empty.jpg",
          "[AppDelegate] done.jpg already processed, skipping and cleaning up downloaded file",
          "[AppDelegate] B.NEF: Created XMP sidecar",
          "[AppDelegate] Starting analysis for a.jpg (security-scoped access: false)",
          "[AppDelegate] ✓ Successfully processed a.jpg", "[AppDelegate] Finished captioning renamed.jpg - failed",
          "[AppDelegate] Already processing busy.jpg, skipping"}) {
        EXPECT_TRUE(log.contains(QString::fromUtf8(line))) << line;
    }
    EXPECT_TRUE(log.contains(QStringLiteral("[AppDelegate] File does not exist: ")
                             + fixture.path(QStringLiteral("missing.jpg"))));
}

// The manual download counts only what it captioned: a file the manifest records is skipped and
// kept, and one another run is captioning is that run's to count.
TEST_F(FileCaptioningTest, ARequestedDownloadCountsOnlyWhatItCaptioned)
{
    struct Row {
        const char *name;
        bool recorded; // in the manifest before
        bool busy; // captioned by another run at that moment
        bool fails;
        std::optional<bool> counted;
    };
    const QList<Row> rows = {
        {"captioned", false, false, false, true},
        {"failing", false, false, true, false},
        {"recorded before", true, false, false, std::nullopt},
        {"busy elsewhere", false, true, false, std::nullopt},
    };
    fixture.engine.result = [](const QString &path) { return !path.contains(QLatin1String("failing")); };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString name = QString::fromLatin1(row.name).replace(QLatin1Char(' '), QLatin1Char('_')) + ".jpg";
        writeLocal(name, "jpeg");
        if (row.recorded)
            record(fixture.path(name));
        if (row.busy)
            fixture.files.start(name);
        test::LogCapture log;

        std::optional<bool> counted;
        ASSERT_TRUE(test::runCoroutine([&]() -> QCoro::Task<> {
            counted = co_await fixture.files.captionRequestedDownload(QUrl::fromLocalFile(fixture.path(name)), 0ms);
        }));
        EXPECT_EQ(counted, row.counted);
        EXPECT_EQ(log.contains(QStringLiteral("[AppDelegate] %1 already processed, skipping").arg(name)), row.recorded);
        EXPECT_TRUE(QFileInfo::exists(fixture.path(name)));
    }
}

} // namespace
} // namespace varnel
