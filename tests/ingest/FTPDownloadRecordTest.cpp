#include "ingest/FTPDownloadRecord.h"
#include "support/ImageFixtures.h"
#include "support/ManualClock.h"
#include "support/RunCoroutine.h"
#include "support/TempEnvironment.h"

#include <QFile>

#include <gtest/gtest.h>

#include <optional>

namespace varnel {
namespace {

TEST(FTPDownloadRecord, TellsUnchangedDownloadsAcrossRestartsAndKeepsTheNewest)
{
    test::TempEnvironment env;
    const QString path = env.path() + QStringLiteral("/data/ftp_downloads.json");
    const auto file = [&env](int i) { return env.path() + QStringLiteral("/shot%1.jpg").arg(i); };
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(test::writeFile(file(i), "downloaded"));
    {
        test::ManualClock clock;
        FTPDownloadRecord record(path, 2, clock.clock());
        for (int i = 1; i <= 3; ++i) {
            record.remember(file(i), 10 + i);
            clock.advanceSeconds(1); // each a later download than the one before
        }
        test::runCoroutine([&]() -> QCoro::Task<> { co_await record.save(); });
    }
    // The same size, written again: only the time tells the edit.
    ASSERT_TRUE(test::writeFile(file(3), "edited her"));

    FTPDownloadRecord reloaded(path, 2);
    EXPECT_FALSE(reloaded.find(file(1))) << "the oldest goes past the bound";
    EXPECT_EQ(reloaded.find(file(2)).value_or(FTPDownloadRecord::Entry{}).serverSize, 12);
    EXPECT_TRUE(reloaded.isUnchangedDownload(file(2)));
    EXPECT_FALSE(reloaded.isUnchangedDownload(file(3)));
    EXPECT_FALSE(reloaded.find(file(2)).value_or(FTPDownloadRecord::Entry{}).madeHere);

    // A sidecar made here is known as such across restarts.
    const QString sidecar = env.path() + QStringLiteral("/shot2.xmp");
    ASSERT_TRUE(test::writeFile(sidecar, "template"));
    reloaded.rememberMadeHere(sidecar);
    test::runCoroutine([&]() -> QCoro::Task<> { co_await reloaded.save(); });
    const std::optional<FTPDownloadRecord::Entry> made = FTPDownloadRecord(path, 2).find(sidecar);
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->madeHere);
    EXPECT_TRUE(FTPDownloadRecord(path, 2).isUnchangedDownload(sidecar));

    // A record that cannot be read starts afresh and is written anew.
    QFile::resize(path, 5);
    FTPDownloadRecord damaged(path);
    EXPECT_FALSE(damaged.find(file(2)));
    damaged.remember(file(2), 7);
    test::runCoroutine([&]() -> QCoro::Task<> { co_await damaged.save(); });
    EXPECT_EQ(FTPDownloadRecord(path).find(file(2)).value_or(FTPDownloadRecord::Entry{}).serverSize, 7);
}

// A sidecar made here after the last save is not lost when the application quits: the record
// writes what it holds when it goes. Found under the camera's spelling of its name too, and
// forgotten once it is gone.
TEST(FTPDownloadRecord, WritesWhatItHoldsWhenItGoesAndFindsSidecarsInOtherCase)
{
    test::TempEnvironment env;
    const QString path = env.path() + QStringLiteral("/data/ftp_downloads.json");
    const QString sidecar = env.path() + QStringLiteral("/IMG_5.xmp");
    const QString download = env.path() + QStringLiteral("/IMG_7.xmp");
    ASSERT_TRUE(test::writeFile(sidecar, "template"));
    ASSERT_TRUE(test::writeFile(download, "camera"));
    {
        FTPDownloadRecord record(path);
        record.remember(download, 6);
        test::runCoroutine([&]() -> QCoro::Task<> { co_await record.save(); });
        record.rememberMadeHere(sidecar);
    }
    FTPDownloadRecord reloaded(path);
    ASSERT_TRUE(reloaded.find(sidecar));
    EXPECT_TRUE(reloaded.find(sidecar)->madeHere);
    EXPECT_TRUE(reloaded.isUnchangedDownload(sidecar));

    EXPECT_EQ(reloaded.madeHereInOtherCase(env.path() + QStringLiteral("/IMG_5.XMP")), sidecar);
    EXPECT_EQ(reloaded.madeHereInOtherCase(sidecar), std::nullopt) << "its own name is not another case";
    EXPECT_EQ(reloaded.madeHereInOtherCase(env.path() + QStringLiteral("/IMG_7.XMP")), std::nullopt)
        << "a download is not made here";
    reloaded.forget(sidecar);
    EXPECT_FALSE(reloaded.find(sidecar));
    EXPECT_EQ(reloaded.madeHereInOtherCase(env.path() + QStringLiteral("/IMG_5.XMP")), std::nullopt);
}

// A save still writing when the record goes (auto mode stopped just before quitting) ends
// without touching it: the record's own last write holds both what the save was writing and what
// came after.
TEST(FTPDownloadRecord, ASaveUnderWayWhenTheRecordGoesLeavesItAlone)
{
    test::TempEnvironment env;
    const QString path = env.path() + QStringLiteral("/data/ftp_downloads.json");
    const QString download = env.path() + QStringLiteral("/IMG_7.NEF");
    const QString sidecar = env.path() + QStringLiteral("/IMG_7.xmp");
    ASSERT_TRUE(test::writeFile(download, "camera"));
    ASSERT_TRUE(test::writeFile(sidecar, "template"));
    std::optional<QCoro::Task<>> saving;
    {
        FTPDownloadRecord record(path);
        record.remember(download, 6);
        saving.emplace(record.save()); // waits for its write on a worker thread
        record.rememberMadeHere(sidecar);
    }
    test::runCoroutine([&]() -> QCoro::Task<> { co_await std::move(*saving); });
    FTPDownloadRecord reloaded(path);
    EXPECT_TRUE(reloaded.find(download));
    EXPECT_TRUE(reloaded.find(sidecar));
}

} // namespace
} // namespace varnel
