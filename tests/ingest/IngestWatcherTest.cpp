/*
 * Checks that stopping a watcher that adopted a folder stream logs the two stop lines once and
 * leaves it not running, that stopping an idle one logs nothing, and that destroying a running one
 * logs the same lines.
 */
#include "ingest/IngestWatcher.h"
#include "support/LogCapture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace varnel {
namespace {

const QStringList kStopLines{QStringLiteral("[IngestWatcher] Stopping watcher"),
                             QStringLiteral("[IngestWatcher] Watcher stopped")};

TEST(IngestWatcher, StopEndsARunningSourceOnceAndIsSilentWhenIdle)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    test::LogCapture log;
    {
        IngestWatcher idle;
        idle.stop();
        EXPECT_FALSE(idle.isRunning());
    }
    EXPECT_TRUE(log.lines().isEmpty());

    IngestWatcher watcher;
    auto stream = std::make_unique<QFileSystemWatcher>(QStringList{folder.path()});
    // An empty list means the folder is not watched, so the stream would prove nothing.
    ASSERT_FALSE(stream->directories().isEmpty());
    watcher.adoptStream(std::move(stream));
    EXPECT_TRUE(watcher.isRunning());
    watcher.stop();
    EXPECT_FALSE(watcher.isRunning());
    // A second stop adds no lines, so the log still holds one pair.
    watcher.stop();
    EXPECT_EQ(log.lines(), kStopLines);

    // Dropping a running watcher stops it first.
    test::LogCapture dropping;
    {
        IngestWatcher running;
        running.adoptStream(std::make_unique<QFileSystemWatcher>(QStringList{folder.path()}));
    }
    EXPECT_EQ(dropping.lines(), kStopLines);
}

} // namespace
} // namespace varnel
