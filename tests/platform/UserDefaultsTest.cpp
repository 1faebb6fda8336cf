/*
 * Tests UserDefaults, a key-value store over an INI file kept through QSettings. Typed reads
 * convert the stored text or report nothing. Writes reach the file at once by default, while
 * writes marked Sync::soon wait for a delay, the next immediate write, a removal, sync() or the
 * object's end. A file that cannot be used is logged and reads as empty. Each test works in its
 * own temporary folder and checks the bytes on disk with fileBytes, because a read through the
 * class would already see values that are still waiting.
 */
#include "platform/UserDefaults.h"
#include "support/LogCapture.h"
#include "support/RunCoroutine.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace varnel;

namespace {

// ASSERT_TRUE in a void helper returns only from the helper; the calling test goes on after a
// failed open, with the failure recorded.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// The bytes on disk. Another QSettings of this process would not do: it shares the writes that
// have not reached the file yet.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    // A missing or unopenable file gives empty bytes instead of an error.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// An INI file keeps no types: what a hand-edited or older file holds is read by conversion.
TEST(UserDefaults, TypedReadsAreConversionsThatSucceedOrReportNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.conf"));
    // Booleans are spelled three ways each, as a hand edit may hold them, next to values that
    // convert to no type at all.
    writeFile(path, "[General]\n"
                    "t1=true\nt2=YES\nt3=1\nf1=false\nf2=no\nf3=0\n"
                    "junk=banana\nempty=\nport=2121\nnegative=-5\nfraction=21.5\nlist=a, b\n");
    UserDefaults defaults(path);

    for (const char *key : {"t1", "t2", "t3"})
        EXPECT_EQ(defaults.boolean(QString::fromLatin1(key)), std::optional<bool>(true)) << key;
    for (const char *key : {"f1", "f2", "f3"})
        EXPECT_EQ(defaults.boolean(QString::fromLatin1(key)), std::optional<bool>(false)) << key;
    // A key that is present but cannot be converted reads like an absent one, and boolValue()
    // turns both into false.
    for (const char *key : {"junk", "empty", "list", "absent"}) {
        EXPECT_EQ(defaults.boolean(QString::fromLatin1(key)), std::nullopt) << key;
        EXPECT_FALSE(defaults.boolValue(QString::fromLatin1(key))) << key;
    }

    EXPECT_EQ(defaults.integer(QStringLiteral("port")), std::optional<qint64>(2121));
    EXPECT_EQ(defaults.integer(QStringLiteral("negative")), std::optional<qint64>(-5));
    // An integer read refuses a fraction instead of cutting 21.5 down to 21.
    for (const char *key : {"fraction", "junk", "empty", "list", "absent"})
        EXPECT_EQ(defaults.integer(QString::fromLatin1(key)), std::nullopt) << key;

    EXPECT_EQ(defaults.real(QStringLiteral("fraction")), std::optional<double>(21.5));
    // A real read accepts integer text: 2121 becomes 2121.0.
    EXPECT_EQ(defaults.real(QStringLiteral("port")), std::optional<double>(2121));
    for (const char *key : {"junk", "empty", "list", "absent"})
        EXPECT_EQ(defaults.real(QString::fromLatin1(key)), std::nullopt) << key;

    EXPECT_EQ(defaults.string(QStringLiteral("junk")), std::optional<QString>(QStringLiteral("banana")));
    // An unquoted comma makes QSettings read "a, b" as a list of two strings, so a string read
    // gives nothing for it.
    EXPECT_EQ(defaults.string(QStringLiteral("list")), std::nullopt);
    // contains() sees a key whose value is empty, though every typed read of it gives nothing.
    EXPECT_TRUE(defaults.contains(QStringLiteral("empty")));
    EXPECT_FALSE(defaults.contains(QStringLiteral("absent")));
}

TEST(UserDefaults, WritesReachTheFileAtOnceAndReadBackTheSameInThisRunAndTheNext)
{
    QTemporaryDir dir;
    // The folder does not exist yet, so the first write has to create it.
    const QString path = dir.filePath(QStringLiteral("nested/settings.conf"));
    {
        UserDefaults defaults(path);
        defaults.setBool(QStringLiteral("autoMode"), true);
        defaults.setInteger(QStringLiteral("ftpPort"), 2121);
        // Comma, equals sign and semicolon would split an unquoted INI value; the value must still
        // come back unchanged.
        defaults.setString(QStringLiteral("ftpPath"), QStringLiteral("/a, b=c;d"));
        // 0.1 + 0.2 has no short decimal form, so it must be stored with enough digits to read
        // back as the same double.
        defaults.setDouble(QStringLiteral("cost"), 0.1 + 0.2);
        EXPECT_EQ(defaults.boolean(QStringLiteral("autoMode")), std::optional<bool>(true));
        EXPECT_EQ(defaults.integer(QStringLiteral("ftpPort")), std::optional<qint64>(2121));

        // Another reader sees the values while this one is still open.
        UserDefaults other(path);
        EXPECT_EQ(other.integer(QStringLiteral("ftpPort")), std::optional<qint64>(2121));
        // The removal comes after the other reader has opened, and the reopened object must still
        // miss the key.
        defaults.remove(QStringLiteral("autoMode"));
    }
    // A new object created after both others have gone stands for the next run.
    UserDefaults reopened(path);
    EXPECT_FALSE(reopened.contains(QStringLiteral("autoMode")));
    EXPECT_EQ(reopened.integer(QStringLiteral("ftpPort")), std::optional<qint64>(2121));
    EXPECT_EQ(reopened.string(QStringLiteral("ftpPath")), std::optional<QString>(QStringLiteral("/a, b=c;d")));
    EXPECT_EQ(reopened.real(QStringLiteral("cost")), std::optional<double>(0.1 + 0.2)); // bit for bit
}

TEST(UserDefaults, AnUnreadableFileIsLoggedAndReadsAsEmpty)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.conf"));
    ASSERT_TRUE(QDir().mkpath(path)); // a folder where the file should be: unreadable even as root
    test::LogCapture log;
    UserDefaults defaults(path);
    EXPECT_FALSE(defaults.contains(QStringLiteral("ftpPort")));
    defaults.setInteger(QStringLiteral("ftpPort"), 21);
    // Exactly two matching lines across the open, the read and the write; on a mismatch the whole
    // captured log is printed.
    EXPECT_EQ(log.matching(QStringLiteral("[UserDefaults] Could not")).size(), 2) << log.lines().join('\n').toStdString();
}

// Counters change with every image: their writes wait and reach the file together, while reads
// see them at once.
TEST(UserDefaults, DeferredWritesReachTheFileTogetherLaterAndNeverGetLost)
{
    using Defaults = std::unique_ptr<UserDefaults>;
    struct Case {
        const char *name;
        // What brings the waiting writes to the file.
        std::function<void(Defaults &, const QString &path)> release;
    };
    // Each way the waiting writes can be released; every case starts from a fresh folder and
    // object.
    const std::vector<Case> cases{
        {"the delay ends",
         [](Defaults &, const QString &path) {
             // Waits on the file itself, because here only the 200 ms delay given to the
             // constructor releases the writes.
             test::waitUntil([&] { return fileBytes(path).contains("stats_totalProcessed"); });
         }},
        {"a setting is written at once",
         [](Defaults &d, const QString &) { d->setBool(QStringLiteral("autoMode"), true); }},
        {"a key is removed", [](Defaults &d, const QString &) { d->remove(QStringLiteral("absent")); }},
        {"sync() is called", [](Defaults &d, const QString &) { d->sync(); }},
        {"the defaults go", [](Defaults &d, const QString &) { d.reset(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.conf"));
        Defaults defaults = std::make_unique<UserDefaults>(path, std::chrono::milliseconds(200));
        // An immediate write first, so that the file exists and holds a known baseline to compare
        // against.
        defaults->setString(QStringLiteral("ftpHost"), QStringLiteral("ftp.example.com"));
        const QByteArray before = fileBytes(path);
        ASSERT_TRUE(before.contains("ftpHost=ftp.example.com"));

        defaults->setInteger(QStringLiteral("stats_totalProcessed"), 41, UserDefaults::Sync::soon);
        // Two deferred writes to one key: only the last one, 42, may reach the file.
        defaults->setInteger(QStringLiteral("stats_totalProcessed"), 42, UserDefaults::Sync::soon);
        defaults->setDouble(QStringLiteral("UsageTracker_TodaysCost"), 0.25, UserDefaults::Sync::soon);
        EXPECT_EQ(defaults->integer(QStringLiteral("stats_totalProcessed")), std::optional<qint64>(42));
        // Not even the next turn of the event loop writes them.
        test::processQueuedEvents();
        // Unchanged bytes show the deferred values are still only in memory.
        EXPECT_EQ(fileBytes(path), before);

        c.release(defaults, path);
        const QByteArray after = fileBytes(path);
        EXPECT_TRUE(after.contains("stats_totalProcessed=42")) << after.toStdString();
        EXPECT_TRUE(after.contains("UsageTracker_TodaysCost=0.25")) << after.toStdString();
        EXPECT_TRUE(after.contains("ftpHost=ftp.example.com")) << after.toStdString();
    }
}
