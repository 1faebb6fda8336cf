/*
 * Exercises bookmarks::create and bookmarks::resolve as a pair. create turns an absolute local
 * folder URL into a serialized string, and resolve turns that string back into a URL and a stale
 * flag. Both report failure through an empty optional and the error out-parameter, whose text the
 * tests print or check.
 */
#include "platform/Bookmarks.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace varnel;

TEST(Bookmarks, RoundTripAnExistingFolderAndFailOnceItIsGone)
{
    QTemporaryDir dir;
    // A name with accented letters and spaces checks that the path comes back from the round trip
    // unchanged.
    const QString folder = dir.filePath(QStringLiteral("Café São Paulo"));
    ASSERT_TRUE(QDir().mkpath(folder));

    QString error;
    const std::optional<QString> data = bookmarks::create(QUrl::fromLocalFile(folder), &error);
    ASSERT_TRUE(data) << error.toStdString();
    const auto resolved = bookmarks::resolve(*data, &error);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->url.toLocalFile(), folder);
    EXPECT_FALSE(resolved->stale);

    ASSERT_TRUE(QDir(folder).removeRecursively());
    // Once the folder is gone, resolve fails outright instead of returning a stale bookmark, and
    // it fills the error text.
    EXPECT_FALSE(bookmarks::resolve(*data, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(Bookmarks, RefuseWhatIsNoAbsoluteLocalPath)
{
    QString error;
    EXPECT_FALSE(bookmarks::create(QUrl(QStringLiteral("https://example.com/folder")), &error));
    EXPECT_FALSE(bookmarks::create(QUrl(QStringLiteral("file:relative/path")), &error));
    // An empty string, a plain relative path and malformed serialized bytes are each refused by
    // resolve.
    for (const QString &data : {QString(), QStringLiteral("relative/path"), QStringLiteral("@ByteArray(\\x01)")})
        EXPECT_FALSE(bookmarks::resolve(data, &error)) << data.toStdString();
}
