/*
 * Checks how the SFTP client behaves when no server connection can be made. The first test drives
 * each server operation through failureOf and expects a readError with no log line, no progress
 * callback and no file created. The second test covers the two stability waits, with and without a
 * failing probe, and pins the exact log lines they write.
 */
#include "ingest/FTPError.h"
#include "ingest/FtpTestSupport.h"
#include "ingest/SFTPClient.h"
#include "support/LogCapture.h"
#include "support/RunCoroutine.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace varnel {
namespace {

// Builds the client both tests use from a host, a user, a callable that returns the password, a
// remote folder and a port; the tests expect every operation to fail or time out.
SFTPClient client()
{
    return SFTPClient(
        QStringLiteral("127.0.0.1"), QStringLiteral("camera"), [] { return QStringLiteral("pw"); }, QStringLiteral("/"),
        22);
}

// Without a transport every operation that needs the server fails the same way, before touching
// anything local and without a line.
TEST(SFTPClient, EveryServerOperationFailsWithAReadError)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The target sits in a subfolder that does not exist yet, so the final emptiness check also
    // shows that the failed download created no folder.
    const QString target = folder.filePath(QStringLiteral("sub/a.jpg"));
    SFTPClient sftp = client();
    // Stays at zero only if no byte arrives, since each progress callback would count one.
    int progressCalls = 0;
    struct Row {
        const char *name;
        std::function<QCoro::Task<std::optional<Error>>()> run;
    };
    const QList<Row> rows = {
        {"listFiles", [&] { return test::failureOf(sftp.listFiles()); }},
        {"downloadFile",
         [&] {
             return test::failureOf(
                 sftp.downloadFile(QStringLiteral("a.jpg"), target, true, 10, [&](qint64) { ++progressCalls; }));
         }},
        {"getFileSize", [&] { return test::failureOf(sftp.getFileSize(QStringLiteral("a.jpg"))); }},
        {"testConnection", [&] { return test::failureOf(sftp.testConnection()); }},
        {"waitForFileToStabilize",
         [&] { return test::failureOf(sftp.waitForFileToStabilize(QStringLiteral("a.jpg"), 0.1, 5.0)); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A capture per row, so each operation's silence is checked on its own.
        test::LogCapture log;
        std::optional<Error> failure;
        ASSERT_TRUE(test::runCoroutine([&]() -> QCoro::Task<> {
            QCoro::Task<std::optional<Error>> task = row.run();
            failure = co_await std::move(task);
        }));
        ASSERT_TRUE(failure);
        EXPECT_TRUE(failure->is(FTPError::readError));
        EXPECT_TRUE(log.lines().isEmpty());
    }
    EXPECT_EQ(progressCalls, 0);
    // Hidden entries are included, so a leftover temporary part would also be caught.
    EXPECT_TRUE(QDir(folder.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

TEST(SFTPClient, TheWaitsTellTheirTimeOutOrFailAtTheFirstProbe)
{
    SFTPClient sftp = client();
    test::LogCapture log;
    std::optional<FileStability> file;
    std::optional<BatchStability> empty;
    std::optional<BatchStability> batch;
    std::optional<Error> batchFailure;
    ASSERT_TRUE(test::runCoroutine([&]() -> QCoro::Task<> {
        const QStringList names{QStringLiteral("a.jpg"), QStringLiteral("b.xmp")};
        // A timeout of 0.0 ends the wait before any change is seen; the "%s" appears unchanged in
        // the logged name.
        QCoro::Task<FileStability> fileWait = sftp.waitForFileToStabilize(QStringLiteral("a%s.jpg"), 2.0, 0.0);
        file = co_await std::move(fileWait);
        // An empty list counts as all stable and logs nothing.
        QCoro::Task<BatchStability> emptyWait = sftp.waitForBatchToStabilize(QStringList(), 2.0, 60.0);
        empty = co_await std::move(emptyWait);
        QCoro::Task<BatchStability> batchWait = sftp.waitForBatchToStabilize(names, 2.0, -1.0);
        batch = co_await std::move(batchWait);
        // With time left, the first probe fails, so this wait ends in readError after its waiting
        // line rather than with a timeout.
        QCoro::Task<std::optional<Error>> probing = test::failureOf(sftp.waitForBatchToStabilize(names, 2.0, 60.0));
        batchFailure = co_await std::move(probing);
    }));
    ASSERT_TRUE(file && empty && batch);
    EXPECT_FALSE(file->stable);
    EXPECT_FALSE(file->sawChange);
    EXPECT_TRUE(empty->allStable);
    EXPECT_FALSE(batch->allStable);
    EXPECT_TRUE(batch->ready.isEmpty());
    ASSERT_TRUE(batchFailure);
    EXPECT_TRUE(batchFailure->is(FTPError::readError));
    // The four lines in order: the file timeout, then the waiting and timeout lines of the
    // negative-timeout batch, then the waiting line of the probing batch; the empty batch adds
    // none.
    EXPECT_EQ(log.lines(), (QStringList{QStringLiteral("[SFTPClient] Timeout waiting for file a%s.jpg to stabilize"),
                                        QStringLiteral("[SFTPClient] Waiting for batch of 2 files to stabilize..."),
                                        QStringLiteral("[SFTPClient] Timeout waiting for batch to stabilize"),
                                        QStringLiteral("[SFTPClient] Waiting for batch of 2 files to stabilize...")}));
}

} // namespace
} // namespace varnel
