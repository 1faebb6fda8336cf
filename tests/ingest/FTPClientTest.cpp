#include "ingest/FTPClient.h"
#include "ingest/FTPError.h"
#include "ingest/FtpTestSupport.h"
#include "platform/AtomicFile.h"
#include "platform/DiagnosticLog.h"
#include "platform/MemorySecretStore.h"
#include "platform/UsageAnalytics.h"
#include "platform/UserDefaults.h"
#include "stores/StatusStore.h"
#include "support/LogCapture.h"
#include "support/RunCoroutine.h"
#include "support/TempEnvironment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <optional>
#include <unistd.h>
#include <vector>

// The test program is linked with fsync and flock wrapped (see CMakeLists.txt), so that a test can
// make the flush before a download takes its name fail as a full or failing disk would, and have
// a file removed, as a sweep would, between its opening and its locking.
namespace {
std::atomic<bool> g_failFsync{false};
std::mutex g_removeBeforeLockMutex;
QByteArray g_removeBeforeLock; // the path of the file to remove when it is next locked
} // namespace

extern "C" int __real_fsync(int fd);
extern "C" int __wrap_fsync(int fd)
{
    if (g_failFsync) {
        errno = EIO;
        return -1;
    }
    return __real_fsync(fd);
}

extern "C" int __real_flock(int fd, int operation);
extern "C" int __wrap_flock(int fd, int operation)
{
    {
        const std::lock_guard lock(g_removeBeforeLockMutex);
        if (!g_removeBeforeLock.isEmpty()) {
            char path[4096] = {};
            const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
            const ssize_t length = ::readlink(link.constData(), path, sizeof path - 1);
            if (length > 0 && QByteArray(path, length) == g_removeBeforeLock) {
                ::unlink(g_removeBeforeLock.constData());
                g_removeBeforeLock.clear();
            }
        }
    }
    return __real_flock(fd, operation);
}

namespace varnel::test {
namespace {

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

// ---- The listing parser ---------------------------------------------------------------------

struct ListingCase {
    const char *what;
    QByteArray line;
    std::optional<FTPFileInfo> entry; // none: the line yields nothing
};

TEST(FTPListingParser, ReadsEachFormOfLine)
{
    const QList<ListingCase> cases = {
        {"a Unix file, blanks kept in its name", "-rw-r--r-- 1 ftp ftp  2048 Jan 15 10:32 Shot  12.CR3",
         FTPFileInfo{QStringLiteral("Shot  12.CR3"), 2048, false, QStringLiteral("Jan 15 10:32")}},
        {"a Unix folder", "drwxr-xr-x 2 ftp ftp 4096 Jan 15 10:32 2024",
         FTPFileInfo{QStringLiteral("2024"), 4096, true, QStringLiteral("Jan 15 10:32")}},
        {"a link is no folder", "lrwxrwxrwx 1 ftp ftp 11 Jan 15 10:32 latest -> 2024",
         FTPFileInfo{QStringLiteral("latest -> 2024"), 11, false, QStringLiteral("Jan 15 10:32")}},
        {"tabs between the fields", "-rw-r--r--\t1\tftp\tftp\t77\tJan\t15\t10:32\tx.jpg",
         FTPFileInfo{QStringLiteral("x.jpg"), 77, false, QStringLiteral("Jan\t15\t10:32")}},
        {"a negative size", "-rw-r--r-- 1 ftp ftp -5 Jan 15 10:32 neg.jpg",
         FTPFileInfo{QStringLiteral("neg.jpg"), -5, false, QStringLiteral("Jan 15 10:32")}},
        {"a size past 64 bits falls to the looser form",
         "-rw-r--r-- 1 ftp ftp 99999999999999999999 Jan 15 10:32 big.jpg",
         FTPFileInfo{QStringLiteral("ftp ftp 99999999999999999999 Jan 15 10:32 big.jpg"), 1, false,
                     QStringLiteral("-rw-r--r--")}},
        {"no group column falls to the looser form", "-rw-r--r-- 1 ftp 2048 Jan 15 10:32 a.jpg",
         FTPFileInfo{QStringLiteral("ftp 2048 Jan 15 10:32 a.jpg"), 1, false, QStringLiteral("-rw-r--r--")}},
        {"the looser form", "01-15-24 10:32AM 2048 photo.jpg",
         FTPFileInfo{QStringLiteral("photo.jpg"), 2048, false, QStringLiteral("01-15-24 10:32AM")}},
        {"a folder of the looser form has no size", "01-15-24 10:32AM <DIR> folder", std::nullopt},
        {"the current folder", "drwxr-xr-x 2 ftp ftp 4096 Jan 15 10:32 .", std::nullopt},
        {"the parent folder", "drwxr-xr-x 2 ftp ftp 4096 Jan 15 10:32 ..", std::nullopt},
        {"the summary line", "total 48", std::nullopt},
        {"a name that leaves the folder", "-rw-r--r-- 1 ftp ftp 10 Jan 15 10:32 ../evil.jpg", std::nullopt},
        {"a name with a control character",
         "-rw-r--r-- 1 ftp ftp 10 Jan 15 10:32 a\x01"
         "b.jpg",
         std::nullopt},
        {"a line in another encoding", "-rw-r--r-- 1 ftp ftp 10 Jan 15 10:32 caf\xe9.jpg", std::nullopt},
    };
    for (const ListingCase &c : cases) {
        SCOPED_TRACE(c.what);
        const QList<FTPFileInfo> entries = FTPClient::parseDirectoryListing(c.line + "\r\n");
        if (c.entry) {
            ASSERT_EQ(entries.size(), 1);
            EXPECT_EQ(entries[0].name.toStdString(), c.entry->name.toStdString());
            EXPECT_EQ(entries[0].size, c.entry->size);
            EXPECT_EQ(entries[0].isDirectory, c.entry->isDirectory);
            EXPECT_EQ(entries[0].modified.toStdString(), c.entry->modified.toStdString());
        } else {
            EXPECT_TRUE(entries.isEmpty());
        }
    }
}

TEST(FTPListingParser, OneBadLineCostsOnlyThatLineAndIsLogged)
{
    LogCapture log;
    const QByteArray listing = "total 3\r\n"
                               "-rw-r--r-- 1 ftp ftp 10 Jan 15 10:32 first.jpg\r\n"
                               "-rw-r--r-- 1 ftp ftp 20 Jan 15 10:32 caf\xe9.jpg\r\n"
                               "\r\n"
                               "-rw-r--r-- 1 ftp ftp 30 Jan 15 10:32 last.jpg\n";
    const QList<FTPFileInfo> entries = FTPClient::parseDirectoryListing(listing);
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].name, QStringLiteral("first.jpg"));
    EXPECT_EQ(entries[1].name, QStringLiteral("last.jpg"));
    EXPECT_EQ(log.matching(QStringLiteral("[FTPClient] Skipping listing line that is not valid UTF-8: ")).size(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("[FTPClient] Could not parse line: total 3")));
    EXPECT_TRUE(log.contains(QStringLiteral("[FTPClient] Parsed 2 files total")));
}

TEST(FTPListingParser, MasksThePasswordWhereTheListingIsQuoted)
{
    LogCapture log;
    FTPClient::parseDirectoryListing("-rw-r--r-- 1 ftp ftp 10 Jan 15 10:32 hunter2secret.jpg\n",
                                     QStringLiteral("hunter2secret"));
    for (const QString &line : log.lines())
        EXPECT_FALSE(line.contains(QStringLiteral("hunter2secret"))) << line.toStdString();
}

// Given the listing before, the lines that quote it leave out what is as it was: a listing the
// same as the last one quotes nothing, one with a new line quotes that line alone. Every entry is
// still read, and the counts of lines left out stay.
TEST(FTPListingParser, LinesOfAListingAsItWasLastTimeAreNotQuotedAgain)
{
    QByteArray before = "total 3\r\n";
    for (int i = 0; i < 150; ++i)
        before += QStringLiteral("-rw-r--r-- 1 ftp ftp %1 Jan 15 10:32 IMG_%2.jpg\r\n").arg(100 + i).arg(i).toUtf8();
    const QByteArray added = before + "-rw-r--r-- 1 ftp ftp 7 Jan 15 10:40 NEW_1.jpg\r\n";
    struct Case {
        const char *what;
        QByteArray listing;
        std::optional<QByteArray> previous;
        QStringList quoted; // the names the lines quote
        QString unchanged;  // the closing count, if any
    };
    const auto first = [](int count) {
        QStringList names;
        for (int i = 0; i < count; ++i)
            names.append(QStringLiteral("IMG_%1.jpg").arg(i));
        return names;
    };
    const Case cases[] = {
        {"no listing before", before, std::nullopt, first(100), {}},
        {"the same listing", before, before, {}, "151 of the listing's 151 lines"},
        {"a new line at the end", added, before, {"NEW_1.jpg"}, "151 of the listing's 152 lines"},
        {"a listing that lost its last line", before, added, {}, "151 of the listing's 151 lines"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        const QList<FTPFileInfo> entries = FTPClient::parseDirectoryListing(c.listing, {}, c.previous);
        EXPECT_EQ(entries.size(), c.listing.count("IMG_") + c.listing.count("NEW_"));
        QStringList quoted;
        for (const QString &line : log.matching(QStringLiteral("[FTPClient] Found file: ")))
            quoted.append(line.section(QLatin1Char(' '), 3, 3).chopped(1));
        EXPECT_EQ(quoted, c.quoted);
        EXPECT_EQ(log.matching(QStringLiteral("[FTPClient] Parsing line: ")).size(), c.quoted.size());
        EXPECT_EQ(log.matching(QStringLiteral("[FTPClient] Raw directory listing:")).size(),
                  c.previous && *c.previous == c.listing ? 0 : 1);
        EXPECT_EQ(log.matching(QStringLiteral("[FTPClient] … and 50 more files found")).size(),
                  c.previous ? 0 : 1);
        const QStringList counts = log.matching(QStringLiteral(" lines are as in the last listing"));
        if (c.unchanged.isEmpty())
            EXPECT_TRUE(counts.isEmpty());
        else
            EXPECT_EQ(counts, QStringList{QStringLiteral("[FTPClient] ") + c.unchanged
                                          + QStringLiteral(" are as in the last listing and are not quoted again")});
        EXPECT_EQ(log.lines().last(), QStringLiteral("[FTPClient] Parsed %1 files total").arg(entries.size()));
    }
}

// ---- Addresses --------------------------------------------------------------------------------

TEST(FTPClientAddress, NamesTheServersAbsolutePathWithoutCredentials)
{
    const FTPClient client(
        QStringLiteral("ftp.example.org"), QStringLiteral("cam"), [] { return QStringLiteral("p@ss:w"); },
        QStringLiteral("/shoot"), 21);
    struct Case {
        QString path;
        std::optional<QString> url;
    };
    const QList<Case> cases = {
        {QStringLiteral("/"), QStringLiteral("ftp://ftp.example.org:21/%2F/")},
        {QStringLiteral("/shoot/"), QStringLiteral("ftp://ftp.example.org:21/%2Fshoot/")},
        {QStringLiteral("/shoot/a b#1.jpg"), QStringLiteral("ftp://ftp.example.org:21/%2Fshoot/a%20b%231.jpg")},
        {QStringLiteral("photos/"), std::nullopt},
        {QStringLiteral(" "), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(client.makeURL(c.path), c.url);
    }
    EXPECT_EQ(client.displayURL(QStringLiteral("/shoot/")), QStringLiteral("ftp://cam:***@ftp.example.org:21/shoot/"));

    const FTPClient badPort(
        QStringLiteral("h"), QStringLiteral("u"), [] { return QString(); }, QStringLiteral("/"), -1);
    EXPECT_EQ(badPort.makeURL(QStringLiteral("/")), std::nullopt);
}

// ---- Against a real server --------------------------------------------------------------------

class FTPClientServerTest : public ::testing::Test
{
protected:
    FTPClientServerTest()
        : server(optionsWith([](FtpTestServer::Options &o) { o.loginFolder = QStringLiteral("/camera"); }))
        , defaults(env.configHome() + QStringLiteral("/settings.conf"))
        , status(defaults, nullptr, usageAnalytics)
    {
    }
    void SetUp() override { ASSERT_TRUE(server.isListening()) << server.output().toStdString(); }

    QString local(const QString &name) const { return downloads.filePath(name); }

    TempEnvironment env;
    FtpTestServer server;
    QTemporaryDir downloads;
    UserDefaults defaults;
    UsageAnalytics usageAnalytics;
    StatusStore status;
};

TEST_F(FTPClientServerTest, ListsTheAbsolutePathWhereverTheLoginLands)
{
    server.put(QStringLiteral("shoot/a.jpg"), "12345");
    server.put(QStringLiteral("camera/shoot/decoy.jpg"), "x");
    server.put(QStringLiteral("with space/b.nef"), "123");
    server.put(QStringLiteral("top.jpg"), "1");
    struct Case {
        QString path;
        QStringList names;
    };
    const QList<Case> cases = {
        {QStringLiteral("/shoot"), {QStringLiteral("a.jpg")}},
        {QStringLiteral("/shoot/"), {QStringLiteral("a.jpg")}},
        {QStringLiteral("/with space"), {QStringLiteral("b.nef")}},
        {QStringLiteral("/"),
         {QStringLiteral("camera"), QStringLiteral("shoot"), QStringLiteral("top.jpg"), QStringLiteral("with space")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        auto client = clientOf(server, c.path, &status);
        runCoroutine([&]() -> QCoro::Task<> {
            const QList<FTPFileInfo> entries = co_await client->listFiles();
            QStringList names;
            for (const FTPFileInfo &entry : entries)
                names.append(entry.name);
            names.sort();
            EXPECT_EQ(names, c.names);
        });
    }
}

TEST_F(FTPClientServerTest, AnEmptyFolderIsAnEmptyListAndSaysSo)
{
    QDir().mkpath(server.pathOf(QStringLiteral("empty/x")));
    QDir(server.pathOf(QStringLiteral("empty"))).removeRecursively();
    QDir().mkpath(server.root() + QStringLiteral("/empty"));
    auto client = clientOf(server, QStringLiteral("/empty"), &status);
    runCoroutine([&]() -> QCoro::Task<> {
        const QList<FTPFileInfo> entries = co_await client->listFiles();
        EXPECT_TRUE(entries.isEmpty());
    });
    EXPECT_EQ(status.ftpStatusMessage(), QStringLiteral("Directory is empty"));
}

TEST_F(FTPClientServerTest, LoginAndFolderFailuresCannotOpenTheStreamAndNeverShowThePassword)
{
    LogCapture log;
    const QString wrong = QStringLiteral("wrong-Pa55word!");
    struct Case {
        const char *what;
        std::unique_ptr<FTPClient> client;
        FTPError expected;
    };
    Case cases[] = {
        {"a wrong password", clientOf(server, QStringLiteral("/"), nullptr, wrong), FTPError::cannotOpenStream},
        {"a folder that is not there", clientOf(server, QStringLiteral("/nowhere")), FTPError::cannotOpenStream},
        {"a relative path", clientOf(server, QStringLiteral("photos")), FTPError::invalidURL},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        runCoroutine([&]() -> QCoro::Task<> {
            QCoro::Task<std::optional<Error>> test = failureOf(c.client->testConnection());
            const std::optional<Error> error = co_await std::move(test);
            EXPECT_TRUE(error && error->is(c.expected));
            if (error) {
                EXPECT_FALSE(error->detail().contains(wrong));
                EXPECT_FALSE(error->detail().contains(server.options().password));
            }
        });
    }
    EXPECT_TRUE(log.contains(QStringLiteral("[FTPClient] Connection test failed: cannotOpenStream")));
    EXPECT_EQ(Error(FTPError::cannotOpenStream).userText(), QStringLiteral("Cannot open FTP stream"));
    EXPECT_FALSE(log.matching(QStringLiteral("Constructed URL: ftp://camera:***@127.0.0.1:")).isEmpty());
    for (const QString &line : log.lines()) {
        EXPECT_FALSE(line.contains(wrong)) << line.toStdString();
        EXPECT_FALSE(line.contains(server.options().password)) << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("s3cret"))) << line.toStdString();
    }
}

TEST_F(FTPClientServerTest, SizeComesFromTheFirstFileOfThatExactName)
{
    QDir().mkpath(server.root() + QStringLiteral("/s/a.cr3"));
    QDir().mkpath(server.root() + QStringLiteral("/d/a.cr3"));
    server.put(QStringLiteral("s/b.cr3"), "1234567");
    server.put(QStringLiteral("s/A.CR3"), "12");
    auto client = clientOf(server, QStringLiteral("/s"));
    auto onlyFolder = clientOf(server, QStringLiteral("/d"));
    runCoroutine([&]() -> QCoro::Task<> {
        const qint64 size = co_await client->getFileSize(QStringLiteral("b.cr3"));
        EXPECT_EQ(size, 7);
        const QString name = QStringLiteral("a.cr3");
        QCoro::Task<std::optional<Error>> first = failureOf(client->getFileSize(name));
        std::optional<Error> error = co_await std::move(first);
        EXPECT_TRUE(error && error->is(FTPError::fileNotFound));
        QCoro::Task<std::optional<Error>> second = failureOf(onlyFolder->getFileSize(name));
        error = co_await std::move(second);
        EXPECT_TRUE(error && error->is(FTPError::fileNotFound));
    });
}

TEST_F(FTPClientServerTest, DownloadsALargeFileByteForByteAndReportsProgress)
{
    const QByteArray data = patternBytes(100 * 1024 * 1024);
    server.put(QStringLiteral("big/huge.nef"), data);
    auto client = clientOf(server, QStringLiteral("/big"));
    QList<qint64> reports;
    runCoroutine(
        [&]() -> QCoro::Task<> {
            QCoro::Task<> download = client->downloadFile(QStringLiteral("huge.nef"), local(QStringLiteral("huge.nef")),
                                                          false, data.size(),
                                                          [&reports](qint64 bytes) { reports.append(bytes); });
            co_await std::move(download);
        },
        std::chrono::seconds(60));
    EXPECT_TRUE(readAll(local(QStringLiteral("huge.nef"))) == data);
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.last(), data.size());
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_EQ(entriesOf(downloads.path()), QStringList{QStringLiteral("huge.nef")});
}

TEST_F(FTPClientServerTest, ThrottledDownloadReportsAboutOnceASecond)
{
    FtpTestServer slow(optionsWith([](FtpTestServer::Options &o) { o.throttleBytesPerSecond = 100 * 1024; }));
    ASSERT_TRUE(slow.isListening());
    const QByteArray data = patternBytes(300 * 1024);
    slow.put(QStringLiteral("slow.jpg"), data);
    auto client = clientOf(slow, QStringLiteral("/"));
    QList<qint64> reports;
    runCoroutine(
        [&]() -> QCoro::Task<> {
            QCoro::Task<> download = client->downloadFile(QStringLiteral("slow.jpg"), local(QStringLiteral("slow.jpg")),
                                                          false, data.size(),
                                                          [&reports](qint64 bytes) { reports.append(bytes); });
            co_await std::move(download);
        },
        std::chrono::seconds(20));
    EXPECT_TRUE(readAll(local(QStringLiteral("slow.jpg"))) == data);
    // About three seconds of transfer: a report after each second and the total at the end.
    EXPECT_GE(reports.size(), 2);
    EXPECT_LE(reports.size(), 5);
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.last(), data.size());
}

TEST_F(FTPClientServerTest, AFailedDownloadLeavesTheOldFileAndNoPartialFile)
{
    FtpTestServer cutting(optionsWith([](FtpTestServer::Options &o) { o.cutAfter = 64 * 1024; }));
    ASSERT_TRUE(cutting.isListening());
    cutting.put(QStringLiteral("cut.jpg"), patternBytes(1024 * 1024));
    cutting.put(QStringLiteral("empty.jpg"), QByteArray());
    cutting.put(QStringLiteral("small.jpg"), "12345");
    auto client = clientOf(cutting, QStringLiteral("/"));
    const QByteArray old = "the photographer's earlier copy";
    struct Case {
        const char *what;
        QString name;
        std::optional<qint64> expectedSize;
        FTPError expected;
    };
    const QList<Case> cases = {
        {"a connection cut mid-file", QStringLiteral("cut.jpg"), 1024 * 1024, FTPError::readError},
        {"a cut file without a listed size", QStringLiteral("cut.jpg"), std::nullopt, FTPError::readError},
        {"an empty file", QStringLiteral("empty.jpg"), 0, FTPError::readError},
        {"fewer bytes than listed", QStringLiteral("small.jpg"), 9, FTPError::readError},
        {"a file that is not there", QStringLiteral("gone.jpg"), 10, FTPError::cannotOpenStream},
        {"a name that leaves the folder", QStringLiteral("../evil.jpg"), 10, FTPError::invalidURL},
        {"a name with a newline", QStringLiteral("a\nb.jpg"), 10, FTPError::invalidURL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QDir(downloads.path()).removeRecursively();
        QDir().mkpath(downloads.path());
        const QString target = local(QFileInfo(c.name).fileName());
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(old);
        file.close();
        runCoroutine([&]() -> QCoro::Task<> {
            QCoro::Task<std::optional<Error>> download = failureOf(
                client->downloadFile(c.name, target, false, c.expectedSize, {}));
            const std::optional<Error> error = co_await std::move(download);
            EXPECT_TRUE(error && error->is(c.expected)) << (error ? error->codeName().toStdString() : "no error");
        });
        EXPECT_EQ(readAll(target), old);
        EXPECT_EQ(entriesOf(downloads.path()), QStringList{QFileInfo(c.name).fileName()});
    }
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(downloads.path()).absolutePath() + QStringLiteral("/evil.jpg")));
}

// A file the server refuses once logged in concerns that file alone; no connection or no login
// concerns every file.
TEST_F(FTPClientServerTest, ARefusedFileIsToldApartFromAServerOutOfReach)
{
    LyingFtpServer::Quirks quirks;
    quirks.refuse = QStringList{QStringLiteral("refused.jpg")};
    LyingFtpServer liar(quirks);
    ASSERT_TRUE(liar.isListening()) << liar.output().toStdString();
    liar.put(QStringLiteral("refused.jpg"), "1234");
    // The port of a server that has stopped.
    auto gone = std::make_unique<LyingFtpServer>();
    const int closedPort = gone->port();
    gone.reset();
    struct Case {
        const char *what;
        std::unique_ptr<FTPClient> client;
        QString name;
        bool neverReached;
    };
    Case cases[] = {
        {"a refused file", clientOf(liar), QStringLiteral("refused.jpg"), false},
        {"a file that is not there", clientOf(server, QStringLiteral("/")), QStringLiteral("gone.jpg"), false},
        {"a wrong password",
         std::make_unique<FTPClient>(
             QStringLiteral("127.0.0.1"), liar.user(), [] { return QStringLiteral("wrong-Pa55"); }, QStringLiteral("/"),
             liar.port()),
         QStringLiteral("a.jpg"), true},
        {"no server",
         std::make_unique<FTPClient>(
             QStringLiteral("127.0.0.1"), QStringLiteral("u"), [] { return QStringLiteral("p"); }, QStringLiteral("/"),
             closedPort),
         QStringLiteral("a.jpg"), true},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        runCoroutine([&]() -> QCoro::Task<> {
            QCoro::Task<std::optional<Error>> download = failureOf(
                c.client->downloadFile(c.name, local(c.name), false, 4, {}));
            const std::optional<Error> error = co_await std::move(download);
            EXPECT_TRUE(error && error->is(FTPError::cannotOpenStream));
            if (error) {
                EXPECT_EQ(neverReachedServer(*error), c.neverReached) << error->number();
            }
        });
    }
}

TEST_F(FTPClientServerTest, AFailedFlushLeavesTheOldFileAndNoOpenDescriptor)
{
    server.put(QStringLiteral("f/shot.jpg"), patternBytes(5000));
    auto client = clientOf(server, QStringLiteral("/f"));
    const QString target = local(QStringLiteral("shot.jpg"));
    const auto download = [&] {
        std::optional<Error> failure;
        runCoroutine([&]() -> QCoro::Task<> {
            QCoro::Task<std::optional<Error>> task = failureOf(
                client->downloadFile(QStringLiteral("shot.jpg"), target, false, 5000, {}));
            failure = co_await std::move(task);
        });
        return failure;
    };
    // The first download leaves the client's connection open for the next one.
    ASSERT_FALSE(download());
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("earlier copy");
    file.close();
    const int before = openDescriptors();

    g_failFsync = true;
    const std::optional<Error> error = download();
    g_failFsync = false;
    EXPECT_TRUE(error && error->is(FTPError::cannotCreateFile));
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(readAll(target), "earlier copy");
    EXPECT_EQ(entriesOf(downloads.path()), QStringList{QStringLiteral("shot.jpg")});
}

// A download is written to ".<name>.<8 hex digits>.part" beside its target, a name too long for
// that cut between characters and marked with 8 hex digits of its SHA-256 digest; the sweep of
// stale temporaries relies on that form.
TEST_F(FTPClientServerTest, LongNamesDownloadThroughATemporaryWithinTheNameLimit)
{
    LyingFtpServer::Quirks stalling;
    stalling.retrStall = 0.25;
    LyingFtpServer liar(stalling);
    ASSERT_TRUE(liar.isListening()) << liar.output().toStdString();
    auto client = clientOf(liar);
    const QString longest = QString(250, QLatin1Char('L')) + QStringLiteral(".jpg");
    struct Case {
        QString name;
        bool cut;
    };
    const QList<Case> cases = {
        {QStringLiteral("short.jpg"), false},
        {longest.right(255), true},
        {QString(124, QChar(0x00E9)) + QStringLiteral(".jpg"), true}, // 252 bytes, two per letter
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        QDir(downloads.path()).removeRecursively();
        QDir().mkpath(downloads.path());
        const QByteArray data = patternBytes(3000);
        liar.put(c.name, data);
        const QString target = local(c.name);
        QByteArray temporary;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            const QStringList hidden = entriesOf(downloads.path()).filter(QRegularExpression(QStringLiteral("^\\.")));
            if (!hidden.isEmpty())
                temporary = QFile::encodeName(hidden.first());
        });
        look.start(20);
        runCoroutine([&]() -> QCoro::Task<> {
            QCoro::Task<std::optional<Error>> download = failureOf(
                client->downloadFile(c.name, target, false, data.size(), {}));
            const std::optional<Error> error = co_await std::move(download);
            EXPECT_FALSE(error) << error->codeName().toStdString();
        });
        EXPECT_EQ(readAll(target), data);
        ASSERT_FALSE(temporary.isEmpty());
        EXPECT_LE(temporary.size(), 255);
        const QByteArray name = QFile::encodeName(c.name);
        const QRegularExpression form(QStringLiteral("^\\.(.*)\\.varnel-captions-[0-9a-f]{8}\\.part$"),
                                      QRegularExpression::DotMatchesEverythingOption);
        const QRegularExpressionMatch match = form.match(QString::fromUtf8(temporary));
        ASSERT_TRUE(match.hasMatch()) << temporary.toStdString();
        const QByteArray stem = match.captured(1).toUtf8();
        if (c.cut) {
            const QByteArray digest = QCryptographicHash::hash(name, QCryptographicHash::Sha256).toHex().left(8);
            EXPECT_TRUE(stem.endsWith('.' + digest)) << stem.toStdString();
            const QByteArray cutName = stem.chopped(9);
            EXPECT_TRUE(name.startsWith(cutName));
            EXPECT_GT(cutName.size(), 200);
            EXPECT_TRUE(QString::fromUtf8(cutName).toUtf8() == cutName) << "cut between characters";
        } else {
            EXPECT_EQ(stem, name);
        }
        EXPECT_TRUE(entriesOf(downloads.path()) == QStringList{c.name}) << "no temporary is left";
    }
}

TEST_F(FTPClientServerTest, AFileLargerThanListedIsCutAndNotKept)
{
    LyingFtpServer liar;
    ASSERT_TRUE(liar.isListening()) << liar.output().toStdString();
    liar.put(QStringLiteral("half.jpg"), patternBytes(201233));
    auto client = clientOf(liar);
    const QString target = local(QStringLiteral("half.jpg"));
    // Whether the server also names the smaller size when it starts sending.
    for (const bool announce : {false, true}) {
        SCOPED_TRACE(announce ? "size announced" : "size only listed");
        LyingFtpServer::Quirks quirks;
        quirks.listed.insert(QStringLiteral("half.jpg"), {100616});
        quirks.announce = announce;
        liar.setQuirks(quirks);
        QFile::remove(target);
        runCoroutine([&]() -> QCoro::Task<> {
            QCoro::Task<std::optional<Error>> download = failureOf(
                client->downloadFile(QStringLiteral("half.jpg"), target, false, 100616, {}));
            const std::optional<Error> error = co_await std::move(download);
            EXPECT_TRUE(error && error->is(FTPError::readError)) << (error ? error->codeName().toStdString() : "none");
        });
        EXPECT_TRUE(entriesOf(downloads.path()).isEmpty());
    }
}

TEST_F(FTPClientServerTest, AStalledDownloadIsCutByTime)
{
    FtpTestServer stalling(optionsWith([](FtpTestServer::Options &o) {
        o.stallAfter = 256 * 1024;
        o.stallSeconds = 15;
    }));
    ASSERT_TRUE(stalling.isListening());
    stalling.put(QStringLiteral("stall.jpg"), patternBytes(2 * 1024 * 1024));
    FTPClient::Limits limits;
    limits.stallTime = std::chrono::seconds(1);
    const QString password = stalling.options().password;
    FTPClient client(QStringLiteral("127.0.0.1"), stalling.options().user, [password] { return password; },
                     QStringLiteral("/"), stalling.port(), nullptr, limits);
    const QString target = local(QStringLiteral("stall.jpg"));
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("earlier copy");
    file.close();
    QElapsedTimer clock;
    clock.start();
    runCoroutine(
        [&]() -> QCoro::Task<> {
            QCoro::Task<std::optional<Error>> download
                = failureOf(client.downloadFile(QStringLiteral("stall.jpg"), target, false, 2 * 1024 * 1024, {}));
            const std::optional<Error> error = co_await std::move(download);
            EXPECT_TRUE(error && error->is(FTPError::readError));
        },
        std::chrono::seconds(20));
    // The stall shows at curl's next progress call after the limit, about a second later, long
    // before the server would resume.
    EXPECT_LT(clock.elapsed(), 12000) << "cut by the stall limit, not by the server's resuming";
    EXPECT_EQ(readAll(target), "earlier copy");
    EXPECT_EQ(entriesOf(downloads.path()), QStringList{QStringLiteral("stall.jpg")});
}

// The hidden part files of `folder`, which carry the program's mark.
QStringList partsIn(const QString &folder)
{
    QStringList parts;
    for (const QString &name : entriesOf(folder)) {
        if (name.startsWith(QLatin1Char('.')) && name.contains(QLatin1String(temporaryFileMark)))
            parts.append(name);
    }
    return parts;
}

// A slow link gets a file there in several attempts: each one cut at its time limit keeps what
// arrived, and the next download of the same version (listed size and time) asks the server to go
// on from there, so no byte comes twice. The part is of no use for another version of the file:
// that one starts over and the old part goes. Without a version nothing is kept (the tests
// above).
TEST_F(FTPClientServerTest, ADownloadCutShortGoesOnWhereItStopped)
{
    FtpTestServer slow(optionsWith([](FtpTestServer::Options &o) { o.throttleBytesPerSecond = 128 * 1024; }));
    ASSERT_TRUE(slow.isListening());
    const QByteArray data = patternBytes(640 * 1024); // five seconds at that pace
    slow.put(QStringLiteral("slow.jpg"), data);
    FTPClient::Limits limits;
    limits.minimumDownloadTimeLimit = std::chrono::milliseconds(1500);
    limits.floorBytesPerSecond = 1024 * 1024;
    // Scaled down with the time limit: each resumed attempt asks again for this much.
    limits.resumeOverlap = 8 * 1024;
    const QString password = slow.options().password;
    FTPClient client(QStringLiteral("127.0.0.1"), slow.options().user, [password] { return password; },
                     QStringLiteral("/"), slow.port(), nullptr, limits);
    const QString target = local(QStringLiteral("slow.jpg"));
    const QString listed = QStringLiteral("Mar 14 12:00");
    LogCapture log;

    const auto attempt = [&](const QString &time, QList<qint64> *reports = nullptr) {
        std::optional<Error> failure;
        runCoroutine(
            [&]() -> QCoro::Task<> {
                QCoro::Task<std::optional<Error>> download = failureOf(client.downloadFile(
                    QStringLiteral("slow.jpg"), target, false, data.size(),
                    [reports](qint64 bytes) {
                        if (reports)
                            reports->append(bytes);
                    },
                    time));
                failure = co_await std::move(download);
            },
            std::chrono::seconds(20));
        return failure;
    };

    // A first attempt of another version, cut short: its part is kept, under its own name.
    std::optional<Error> failure = attempt(QStringLiteral("Mar 14 11:59"));
    ASSERT_TRUE(failure && failure->is(FTPError::readError));
    ASSERT_EQ(partsIn(downloads.path()).size(), 1);
    const QString otherVersion = partsIn(downloads.path()).front();

    // Attempts of the listed version: the other version's part goes, this one grows.
    int attempts = 0;
    qint64 before = slow.bytesSent(QStringLiteral("slow.jpg"));
    QList<qint64> lastReports;
    do {
        ++attempts;
        lastReports.clear();
        failure = attempt(listed, &lastReports);
        if (!failure)
            break;
        ASSERT_TRUE(failure->is(FTPError::readError)) << failure->codeName().toStdString();
        const QStringList parts = partsIn(downloads.path());
        ASSERT_EQ(parts.size(), 1);
        EXPECT_NE(parts.front(), otherVersion);
        const QByteArray kept = readAll(downloads.filePath(parts.front()));
        EXPECT_TRUE(!kept.isEmpty() && data.startsWith(kept)) << kept.size() << " bytes kept";
        EXPECT_FALSE(QFileInfo::exists(target));
    } while (attempts < 10);
    ASSERT_FALSE(failure.has_value()) << failure->logText().toStdString();
    EXPECT_GE(attempts, 3);
    EXPECT_TRUE(readAll(target) == data);
    EXPECT_TRUE(partsIn(downloads.path()).isEmpty());
    // The progress of the last attempt counts the bytes kept from before.
    ASSERT_FALSE(lastReports.isEmpty());
    EXPECT_GT(lastReports.first(), 0);
    EXPECT_EQ(lastReports.last(), data.size());
    const qint64 sent = slow.bytesSent(QStringLiteral("slow.jpg")) - before;
    EXPECT_LE(sent, data.size() * 12 / 10) << sent << " bytes sent for a file of " << data.size();
    EXPECT_EQ(log.matching(QStringLiteral("[FTPClient] Resuming slow.jpg at byte ")).size(), attempts - 1);
}

// A kept part is continued only when it can be, else the download starts over and the file
// lands whole: one longer than the file is of no use. One as long as the file (cut after its last
// byte, before the server's final word) is finished once the bytes before its end, here all of
// them, prove to be the server's. One that a sweep removes just as the download has opened it is
// not written to under no name: the download takes the name afresh. A file under the part's name
// that this program did not make (another user's; a second name of the photographer's own file)
// is neither continued nor removed: the download writes to a part of another name.
TEST_F(FTPClientServerTest, AKeptPartIsContinuedOnlyWhenItFitsTheFileAndIsThisProgramsAlone)
{
    const QByteArray data = patternBytes(50 * 1024);
    server.put(QStringLiteral("camera/a.jpg"), data);
    auto client = clientOf(server, QStringLiteral("/camera"));
    const QString target = local(QStringLiteral("a.jpg"));
    const QString listed = QStringLiteral("Mar 14 12:00");
    // A failed attempt of this version leaves the part that each row changes.
    FtpTestServer cutting(optionsWith([](FtpTestServer::Options &o) { o.cutAfter = 20 * 1024; }));
    ASSERT_TRUE(cutting.isListening());
    cutting.put(QStringLiteral("a.jpg"), data);
    // The same file on both servers, to the second.
    const time_t modified = ::time(nullptr) - 600;
    ASSERT_TRUE(setModified(cutting.pathOf(QStringLiteral("a.jpg")), modified));
    ASSERT_TRUE(setModified(server.pathOf(QStringLiteral("camera/a.jpg")), modified));
    auto cut = clientOf(cutting, QStringLiteral("/"));
    const QString photographers = local(QStringLiteral("keep.jpg"));
    const auto rewrite = [](const QString &part, const QByteArray &bytes) {
        QFile file(part);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    struct Row {
        const char *what;
        std::function<void(const QString &part)> change;
        bool resumed;
        bool notOurs; // the file under the part's name is left as it is
    };
    std::vector<Row> rows = {
        {"longer than the file", [&](const QString &part) { rewrite(part, patternBytes(60 * 1024, 7)); }, false, false},
        {"as long as the file", [&](const QString &part) { rewrite(part, data); }, true, false},
        {"removed as it is taken",
         [](const QString &part) {
             const std::lock_guard lock(g_removeBeforeLockMutex);
             g_removeBeforeLock = QFile::encodeName(part);
         },
         false, false},
        {"a second name of the photographer's file",
         [&](const QString &part) {
             ASSERT_TRUE(QFile::rename(part, photographers));
             ASSERT_EQ(::link(QFile::encodeName(photographers).constData(), QFile::encodeName(part).constData()), 0);
         },
         false, true},
        {"a symbolic link to the photographer's file",
         [&](const QString &part) {
             ASSERT_TRUE(QFile::rename(part, photographers));
             ASSERT_TRUE(QFile::link(photographers, part));
         },
         false, true},
    };
    // Only root can give a file to another user.
    if (::geteuid() == 0) {
        rows.push_back(
            {"another user's",
             [](const QString &part) { ASSERT_EQ(::chown(QFile::encodeName(part).constData(), 65534, 65534), 0); },
             false, true});
    }
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        QFile::remove(target);
        runCoroutine([&]() -> QCoro::Task<> {
            QCoro::Task<std::optional<Error>> download
                = failureOf(cut->downloadFile(QStringLiteral("a.jpg"), target, false, data.size(), {}, listed));
            const std::optional<Error> error = co_await std::move(download);
            EXPECT_TRUE(error && error->is(FTPError::readError));
        });
        ASSERT_EQ(partsIn(downloads.path()).size(), 1);
        const QString part = downloads.filePath(partsIn(downloads.path()).front());
        EXPECT_TRUE(data.startsWith(readAll(part)));
        row.change(part);
        const QByteArray before = readAll(part);
        LogCapture log;
        const qint64 sentBefore = server.bytesSent(QStringLiteral("a.jpg"));
        std::optional<Error> failure;
        runCoroutine([&]() -> QCoro::Task<> {
            QCoro::Task<std::optional<Error>> download = failureOf(
                client->downloadFile(QStringLiteral("a.jpg"), target, false, data.size(), {}, listed));
            failure = co_await std::move(download);
        });
        ASSERT_FALSE(failure.has_value()) << failure->logText().toStdString();
        {
            const std::lock_guard lock(g_removeBeforeLockMutex);
            EXPECT_TRUE(g_removeBeforeLock.isEmpty()) << "the part was removed as it was locked";
            g_removeBeforeLock.clear();
        }
        EXPECT_TRUE(readAll(target) == data);
        EXPECT_EQ(log.matching(QStringLiteral("[FTPClient] Resuming a.jpg at byte 51200 of 51200")).size(),
                  row.resumed ? 1 : 0);
        EXPECT_TRUE(waitUntil([&] { return server.bytesSent(QStringLiteral("a.jpg")) - sentBefore == data.size(); }));
        EXPECT_EQ(log.matching(QStringLiteral("is not one this program made")).size(), row.notOurs ? 1 : 0);
        if (row.notOurs) {
            EXPECT_EQ(partsIn(downloads.path()), QStringList{QFileInfo(part).fileName()});
            EXPECT_TRUE(readAll(part) == before) << "left as it was";
            QFile::remove(part);
            QFile::remove(photographers);
        }
        EXPECT_TRUE(partsIn(downloads.path()).isEmpty());
    }
}

// A kept part is only ever continued with the file it is the start of. By the next attempt the
// server may hold another file of the same name and size (a camera sending again, two bodies'
// fixed-size RAW files) listed at the same minute: the bytes before the kept end are asked for
// again and compared, and a part that differs starts over in the same attempt. A time to the
// second (MDTM) that differs tells the new file before any transfer. A server that refuses
// restart points gets the whole file in the same attempt, and later cuts keep no part for it; one
// that refuses a restart point only for now fails that attempt, which keeps the part for the next.
// Refused for now again, the part is given up and the file comes whole in that next attempt.
TEST_F(FTPClientServerTest, AKeptPartIsContinuedOnlyWithTheFileItIsTheStartOf)
{
    const QByteArray first = patternBytes(768 * 1024, 1); // three seconds at the server's pace
    const QByteArray other = patternBytes(768 * 1024, 2);
    const QString listed = QStringLiteral("Mar 14 12:00");
    // On the minute, so that 20 seconds later is the same minute.
    const time_t minute = ::time(nullptr) / 60 * 60 - 120;
    struct Row {
        const char *what;
        bool refuseRestart;
        int busyRestarts; // restart points the server refuses for now (450) before it takes one
        int refusedAttempts; // the attempts such refusals fail before the one that lands the file
        QByteArray then; // the server's file at the next attempt
        int secondsLater; // its modification time, after the first file's
        bool tried; // the next attempt asks to go on from the part
        bool resumed; // and does
    };
    constexpr int kEvery = 1000; // more restart points than any row asks for
    const Row rows[] = {
        {"the same file", false, 0, 0, first, 0, true, true},
        {"another file of the same size and time", false, 0, 0, other, 0, true, false},
        {"another file of the same size and minute", false, 0, 0, other, 20, false, false},
        {"a server without restart points", true, 0, 0, first, 0, true, false},
        {"a server busy for a moment", false, 1, 1, first, 0, true, true},
        {"a server busy at every restart point", false, kEvery, 1, first, 0, true, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        FtpTestServer slow(optionsWith([&row](FtpTestServer::Options &o) {
            o.throttleBytesPerSecond = 256 * 1024;
            o.refuseRestart = row.refuseRestart;
            o.busyRestarts = row.busyRestarts;
        }));
        ASSERT_TRUE(slow.isListening());
        const auto serve = [&slow, minute](const QByteArray &data, int secondsLater) {
            slow.put(QStringLiteral("a.jpg"), data);
            ASSERT_TRUE(setModified(slow.pathOf(QStringLiteral("a.jpg")), minute + secondsLater));
        };
        const auto clientWith = [&slow](std::chrono::milliseconds timeLimit) {
            FTPClient::Limits limits;
            limits.minimumDownloadTimeLimit = timeLimit;
            limits.floorBytesPerSecond = 1024 * 1024;
            limits.resumeOverlap = 16 * 1024;
            const QString password = slow.options().password;
            return std::make_unique<FTPClient>(
                QStringLiteral("127.0.0.1"), slow.options().user, [password] { return password; }, QStringLiteral("/"),
                slow.port(), nullptr, limits);
        };
        QTemporaryDir folder;
        const QString target = folder.filePath(QStringLiteral("a.jpg"));
        const auto attempt = [&](FTPClient &client, const QString &name) {
            std::optional<Error> failure;
            runCoroutine(
                [&]() -> QCoro::Task<> {
                    QCoro::Task<std::optional<Error>> download = failureOf(
                        client.downloadFile(name, folder.filePath(name), false, first.size(), {}, listed));
                    failure = co_await std::move(download);
                },
                std::chrono::seconds(60));
            return failure;
        };
        // Stops the client's transfers, as quitting does, once a download's part holds `bytes`.
        const auto stopOnceAPartHolds = [&folder](FTPClient &client, qint64 bytes) {
            auto watch = std::make_unique<QTimer>();
            QObject::connect(watch.get(), &QTimer::timeout, [&folder, &client, bytes, timer = watch.get()] {
                for (const QString &name : partsIn(folder.path())) {
                    if (QFileInfo(folder.filePath(name)).size() >= bytes) {
                        timer->stop();
                        client.abortTransfers();
                        return;
                    }
                }
            });
            watch->start(10);
            return watch;
        };

        // A first attempt cut short keeps what arrived.
        serve(first, 0);
        const auto cut = clientWith(std::chrono::seconds(60));
        const auto cutting = stopOnceAPartHolds(*cut, 256 * 1024);
        const std::optional<Error> cutShort = attempt(*cut, QStringLiteral("a.jpg"));
        ASSERT_FALSE(cutting->isActive()) << "the download ended before it was cut";
        ASSERT_TRUE(cutShort.has_value());
        ASSERT_EQ(partsIn(folder.path()).size(), 1);
        const QByteArray kept = readAll(folder.filePath(partsIn(folder.path()).front()));
        ASSERT_TRUE(!kept.isEmpty() && kept.size() < first.size() && first.startsWith(kept)) << kept.size();

        serve(row.then, row.secondsLater);
        const auto client = clientWith(std::chrono::seconds(60));
        // A restart point refused for now fails the attempt as one to try again, and keeps the part
        // as it was for that next attempt.
        for (int busy = 0; busy < row.refusedAttempts; ++busy) {
            LogCapture log;
            const std::optional<Error> refused = attempt(*client, QStringLiteral("a.jpg"));
            ASSERT_TRUE(refused.has_value());
            EXPECT_TRUE(refused->is(FTPError::cannotOpenStream) && refused->number() == 450)
                << refused->logText().toStdString();
            EXPECT_FALSE(neverReachedServer(*refused)) << "the next file is still tried";
            ASSERT_EQ(partsIn(folder.path()).size(), 1);
            EXPECT_TRUE(readAll(folder.filePath(partsIn(folder.path()).front())) == kept);
            EXPECT_FALSE(QFileInfo::exists(target));
            EXPECT_TRUE(log.matching(QStringLiteral("The server refuses to go on from a point (REST)")).isEmpty());
            EXPECT_TRUE(log.matching(QStringLiteral("downloading it whole")).isEmpty());
        }
        // The server still refuses for now: the part is given up.
        const bool givenUp = row.busyRestarts > row.refusedAttempts;
        const qint64 sentBefore = slow.bytesSent(QStringLiteral("a.jpg"));
        LogCapture log;
        const std::optional<Error> failure = attempt(*client, QStringLiteral("a.jpg"));
        ASSERT_FALSE(failure.has_value()) << failure->logText().toStdString();
        EXPECT_TRUE(readAll(target) == row.then);
        EXPECT_TRUE(partsIn(folder.path()).isEmpty());
        EXPECT_EQ(log.matching(QStringLiteral("[FTPClient] Resuming a.jpg at byte ")).size(), row.tried ? 1 : 0);
        const qint64 sent = slow.bytesSent(QStringLiteral("a.jpg")) - sentBefore;
        if (row.resumed) {
            EXPECT_LE(sentBefore + sent, first.size() * 12 / 10) << sentBefore + sent << " bytes sent in all";
        } else {
            EXPECT_GE(sent, first.size()) << "the whole file, from its first byte";
        }
        EXPECT_EQ(log.matching(QStringLiteral("are not the start of the server's file any more")).size(),
                  row.tried && !row.resumed && !row.refuseRestart && !givenUp ? 1 : 0);
        EXPECT_EQ(log.matching(QStringLiteral("The server refuses to go on from a point (REST)")).size(),
                  row.refuseRestart ? 1 : 0);
        EXPECT_EQ(log.matching(QStringLiteral("refused to go on from a point for now 2 times in a row")).size(),
                  givenUp ? 1 : 0);

        // Once the server has refused a restart point, a download cut short keeps nothing.
        if (row.refuseRestart) {
            slow.put(QStringLiteral("b.jpg"), first);
            const auto stopping = stopOnceAPartHolds(*client, 1);
            const std::optional<Error> stopped = attempt(*client, QStringLiteral("b.jpg"));
            EXPECT_FALSE(stopping->isActive()) << "the download ended before data came";
            EXPECT_TRUE(stopped.has_value());
            EXPECT_TRUE(partsIn(folder.path()).isEmpty());
        }
    }
}

// The time limit of a transfer counts from when it starts on its thread: one that waited for a
// thread while others were busy still gets the whole of it.
TEST_F(FTPClientServerTest, ATransferWaitingForAThreadKeepsItsWholeTimeLimit)
{
    const QByteArray data = patternBytes(4096);
    server.put(QStringLiteral("camera/a.jpg"), data);
    FTPClient::Limits limits;
    limits.minimumDownloadTimeLimit = std::chrono::milliseconds(1000);
    const QString password = server.options().password;
    FTPClient client(QStringLiteral("127.0.0.1"), server.options().user, [password] { return password; },
                     QStringLiteral("/camera"), server.port(), nullptr, limits);
    QThreadPool *pool = QThreadPool::globalInstance();
    std::atomic<bool> release = false;
    QList<QFuture<void>> busy;
    for (int i = 0; i < pool->maxThreadCount(); ++i) {
        busy.append(QtConcurrent::run([&release] {
            QElapsedTimer held;
            held.start();
            while (!release && held.elapsed() < 1500)
                QThread::msleep(10);
        }));
    }
    std::optional<Error> failure;
    runCoroutine([&]() -> QCoro::Task<> {
        QCoro::Task<std::optional<Error>> download = failureOf(
            client.downloadFile(QStringLiteral("a.jpg"), local(QStringLiteral("a.jpg")), false, data.size(), {}));
        failure = co_await std::move(download);
    });
    release = true;
    for (QFuture<void> &future : busy)
        future.waitForFinished();
    EXPECT_FALSE(failure.has_value()) << failure->logText().toStdString();
    EXPECT_TRUE(readAll(local(QStringLiteral("a.jpg"))) == data);
}

// A server that keeps sending a trickle passes the stall limit: the whole transfer has a time
// limit, a download one that grows with its size, and quitting stops a transfer at once. A
// transfer that moves nothing is cut at the stall time. The limits go by the client's clock; one
// that curl's own backstop cuts while the client's clock is a little short of the limit is cut
// at its limit all the same.
TEST_F(FTPClientServerTest, TransfersEndAtTheirTimeLimitOrWhenAborted)
{
    LyingFtpServer liar;
    ASSERT_TRUE(liar.isListening()) << liar.output().toStdString();
    liar.put(QStringLiteral("small.jpg"), patternBytes(300));
    liar.put(QStringLiteral("large.jpg"), patternBytes(3000));
    LyingFtpServer::Quirks dripping;
    dripping.drip = 0.3;
    dripping.synthetic = 30; // nine seconds of listing
    LyingFtpServer::Quirks stalling;
    stalling.retrStall = 0.8;
    LyingFtpServer::Quirks silent;
    silent.retrStall = 4;
    // The limits of the rows on the client's own steady clock.
    FTPClient::Limits shortLimits;
    shortLimits.minimumDownloadTimeLimit = std::chrono::milliseconds(300);
    shortLimits.floorBytesPerSecond = 1000; // 0.3 s for the small file, 3 s for the large one
    // A clock that runs a twentieth slower than the steady one curl measures its backstop on (the
    // time limit, given to curl too): when curl stops the transfer at the limit, this clock reads
    // 95 % of it. A limit long enough for the login on a busy machine, and shorter than the wait of
    // the silent server.
    QElapsedTimer sinceStart;
    sinceStart.start();
    const QDateTime origin = QDateTime::currentDateTimeUtc();
    const Clock behind = [sinceStart, origin] { return origin.addMSecs(sinceStart.elapsed() * 19 / 20); };
    FTPClient::Limits behindLimits;
    behindLimits.minimumDownloadTimeLimit = std::chrono::milliseconds(1500);
    using namespace std::chrono_literals;
    struct Case {
        const char *what;
        LyingFtpServer::Quirks quirks;
        QString download; // a listing when empty
        // The limits go by a clock the test holds, with their usual values, and it moves on by
        // `moveBy` once the transfer is under way; else by the client's own, with `shortLimits`.
        bool testClock;
        std::chrono::seconds moveBy;
        bool quit; // the application quits once the transfer is under way
        std::optional<FTPError> expected;
        QString line; // the log line that says why it ended
        bool clockBehind = false; // the client's clock is `behind`, its limits `behindLimits`
    };
    const QList<Case> cases = {
        {"a dripping listing", dripping, QString(), true, 61s, false, FTPError::readError,
         QStringLiteral("[FTPClient] Transfer cut at its time limit of 60 s, after ")},
        {"a download that sends nothing", silent, QStringLiteral("small.jpg"), true, 31s, false, FTPError::readError,
         QStringLiteral("[FTPClient] Read error: -1 (no data for 30 seconds) after 0 bytes")},
        {"a stalled small file", stalling, QStringLiteral("small.jpg"), false, 0s, false, FTPError::readError,
         QStringLiteral("[FTPClient] Transfer cut at its time limit of 0.3 s, after 0 bytes")},
        {"a stalled file large enough for the wait", stalling, QStringLiteral("large.jpg"), false, 0s, false,
         std::nullopt, QStringLiteral("[FTPClient] Download complete. Total bytes downloaded: 3000")},
        {"quitting during a listing", dripping, QString(), true, 0s, true, FTPError::cannotOpenStream,
         QStringLiteral("[FTPClient] Transfer stopped: the application is quitting")},
        {"a download that curl cuts before the client's clock reaches the limit", silent, QStringLiteral("small.jpg"),
         false, 0s, false, FTPError::readError,
         QStringLiteral("[FTPClient] Transfer cut at its time limit of 1.5 s, after 0 bytes"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        liar.setQuirks(c.quirks);
        SteppingClock clock;
        auto client = c.clockBehind ? std::make_unique<FTPClient>(
                          QStringLiteral("127.0.0.1"), liar.user(), [secret = liar.password()] { return secret; },
                          QStringLiteral("/"), liar.port(), nullptr, behindLimits, behind)
                                    : clientOf(liar, nullptr, c.testClock ? FTPClient::Limits{} : shortLimits,
                                               c.testClock ? &clock : nullptr);
        FTPClient *transferring = client.get();
        LogCapture log;
        // Under way: the listing's first data, or a download's connection.
        std::atomic<bool> underWay = false;
        const int watch = addLogSink([&](const QString &line) {
            if (!line.startsWith(QLatin1String("[FTPClient] Read "))
                && line != QLatin1String("[FTPClient] Connection established for download, starting read...")) {
                return;
            }
            if (underWay.exchange(true))
                return;
            clock.advance(c.moveBy);
            if (c.quit) {
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [transferring] { transferring->abortTransfers(); },
                    Qt::QueuedConnection);
            }
        });
        QElapsedTimer elapsed;
        elapsed.start();
        runCoroutine([&]() -> QCoro::Task<> {
            QCoro::Task<std::optional<Error>> transfer
                = c.download.isEmpty() ? failureOf(client->listFiles())
                                       : failureOf(client->downloadFile(c.download, local(c.download), false,
                                                                        QFileInfo(liar.pathOf(c.download)).size(), {}));
            const std::optional<Error> error = co_await std::move(transfer);
            EXPECT_EQ(error.has_value(), c.expected.has_value());
            if (error && c.expected) {
                EXPECT_TRUE(error->is(*c.expected)) << error->codeName().toStdString();
            }
        });
        removeLogSink(watch);
        EXPECT_LT(elapsed.elapsed(), 5000) << "the server would have taken longer";
        EXPECT_EQ(log.lines().filter(c.line).size(), 1) << c.line.toStdString();
        if (c.quit) {
            runCoroutine([&]() -> QCoro::Task<> {
                QCoro::Task<std::optional<Error>> next = failureOf(client->listFiles());
                const std::optional<Error> error = co_await std::move(next);
                EXPECT_TRUE(error.has_value()) << "no transfer starts after quitting";
            });
        }
    }
}

TEST_F(FTPClientServerTest, AListingPastTheSizeLimitSaysItIsTooLarge)
{
    LyingFtpServer::Quirks quirks;
    quirks.synthetic = 1000; // some 58 KB
    LyingFtpServer liar(quirks);
    ASSERT_TRUE(liar.isListening()) << liar.output().toStdString();
    FTPClient::Limits limits;
    limits.maxListingBytes = 20000;
    auto client = clientOf(liar, nullptr, limits);
    LogCapture log;
    runCoroutine([&]() -> QCoro::Task<> {
        QCoro::Task<std::optional<Error>> listing = failureOf(client->listFiles());
        const std::optional<Error> error = co_await std::move(listing);
        EXPECT_TRUE(error && error->is(FTPError::readError));
        if (error) {
            EXPECT_EQ(error->detail(), QStringLiteral("listing too large"));
        }
    });
    EXPECT_TRUE(log.contains(QStringLiteral("[FTPClient] Read error: listing too large (more than 20000 bytes); it is "
                                            "not used")));
    EXPECT_TRUE(log.matching(QStringLiteral("Failure writing output")).isEmpty());
}

TEST_F(FTPClientServerTest, RefusesOddNamesTheServerLists)
{
    LogCapture log;
    FtpTestServer odd(optionsWith([](FtpTestServer::Options &o) {
        o.extraListing = "-rw-r--r-- 1 ftp ftp 10 Jan 15 10:32 ../evil.jpg\n"
                         "-rw-r--r-- 1 ftp ftp 10 Jan 15 10:32 caf\xe9.jpg\n"
                         "-rw-r--r-- 1 ftp ftp 10 Jan 15 10:32 tab\x07name.jpg\n";
    }));
    ASSERT_TRUE(odd.isListening());
    odd.put(QStringLiteral("good.jpg"), "1234");
    auto client = clientOf(odd, QStringLiteral("/"));
    runCoroutine([&]() -> QCoro::Task<> {
        const QList<FTPFileInfo> entries = co_await client->listFiles();
        EXPECT_EQ(entries.size(), 1);
        if (!entries.isEmpty()) {
            EXPECT_EQ(entries[0].name, QStringLiteral("good.jpg"));
            EXPECT_EQ(entries[0].size, 4);
            EXPECT_FALSE(entries[0].isDirectory);
        }
    });
    EXPECT_EQ(log.matching(QStringLiteral("[FTPClient] Refusing file name from the server: ")).size(), 2);
    EXPECT_EQ(log.matching(QStringLiteral("[FTPClient] Skipping listing line that is not valid UTF-8")).size(), 1);
}

// ---- Stability waits ---------------------------------------------------------------------------

TEST_F(FTPClientServerTest, SingleFileWaitFollowsTheReadings)
{
    server.put(QStringLiteral("w/steady.jpg"), "1000");
    server.put(QStringLiteral("w/growing.jpg"), "1");
    server.put(QStringLiteral("w/zero.jpg"), QByteArray());
    // Readings every 2 s: the time limit gives each case its number of readings.
    SteppingClock clock;
    auto client = clientOf(server, QStringLiteral("/w"), nullptr, std::nullopt, &clock);
    // The growing file gains a byte between every two readings; the steady one is touched, an hour
    // back each time, so each listing gives it another time.
    int pauses = 0;
    clock.onEveryPause([&] {
        QFile file(server.pathOf(QStringLiteral("w/growing.jpg")));
        if (file.open(QIODevice::Append))
            file.write("x");
        setModified(server.pathOf(QStringLiteral("w/steady.jpg")), ::time(nullptr) - 3600 * ++pauses);
    });
    struct Case {
        QString name;
        double timeout;
        bool stable;
        bool settled;
        bool sawChange;
    };
    const QList<Case> cases = {
        {QStringLiteral("steady.jpg"), 60.0, true, true, false},
        {QStringLiteral("growing.jpg"), 6.0, true, false, true}, // three readings
        {QStringLiteral("zero.jpg"), 4.0, false, false, false}, // two readings
        {QStringLiteral("missing.jpg"), 4.0, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const int listings = client->counts().listings;
        runCoroutine([&]() -> QCoro::Task<> {
            QCoro::Task<FileStability> wait = client->waitForFileToStabilize(c.name, 2.0, c.timeout);
            const FileStability result = co_await std::move(wait);
            EXPECT_EQ(result.stable, c.stable);
            EXPECT_EQ(result.settled, c.settled);
            EXPECT_EQ(result.sawChange, c.sawChange);
            if (c.name == QLatin1String("steady.jpg")) {
                EXPECT_EQ(result.size, 4);
                // The time of the last reading: the version of the file that a download then gets.
                QCoro::Task<QList<FTPFileInfo>> listing = client->listFiles();
                const QList<FTPFileInfo> entries = co_await std::move(listing);
                const auto steady = std::find_if(entries.cbegin(), entries.cend(),
                                                 [](const FTPFileInfo &e) { return e.name == u"steady.jpg"; });
                EXPECT_TRUE(steady != entries.cend() && !result.modified.isEmpty()
                            && steady->modified == result.modified)
                    << result.modified.toStdString();
            }
        });
        // The steady file is stable at its second reading (and listed once more above).
        EXPECT_EQ(client->counts().listings - listings, c.timeout < 60.0 ? int(c.timeout / 2.0) : 3);
    }
}

TEST_F(FTPClientServerTest, BatchWaitReadsOneListingPerPassOverOneLogin)
{
    server.put(QStringLiteral("b/a.jpg"), "aaaa");
    server.put(QStringLiteral("b/b.xmp"), "bb");
    SteppingClock clock;
    auto client = clientOf(server, QStringLiteral("/b"), nullptr, std::nullopt, &clock);
    const int loginsBefore = server.logins();
    runCoroutine([&]() -> QCoro::Task<> {
        const QStringList names{QStringLiteral("b.xmp"), QStringLiteral("a.jpg")};
        QCoro::Task<BatchStability> wait = client->waitForBatchToStabilize(names, 2.0, 60.0);
        const BatchStability result = co_await std::move(wait);
        EXPECT_TRUE(result.allStable);
        EXPECT_EQ(result.ready, (QStringList{QStringLiteral("b.xmp"), QStringLiteral("a.jpg")}));
        EXPECT_EQ(result.sizes.value(QStringLiteral("a.jpg")), 4);
    });
    // Two passes: the first reading, then the one that agrees with it.
    EXPECT_EQ(client->counts().listings, 2);
    EXPECT_EQ(server.logins() - loginsBefore, 1);
}

TEST_F(FTPClientServerTest, BatchWaitLetsSettledFilesGoAtTheTimeLimit)
{
    server.put(QStringLiteral("t/done.jpg"), "done");
    server.put(QStringLiteral("t/empty.jpg"), QByteArray());
    server.put(QStringLiteral("t/growing.jpg"), "g");
    SteppingClock clock;
    bool growing = true;
    clock.onEveryPause([&] {
        QFile file(server.pathOf(QStringLiteral("t/growing.jpg")));
        if (growing && file.open(QIODevice::Append))
            file.write("x");
    });
    auto client = clientOf(server, QStringLiteral("/t"), nullptr, std::nullopt, &clock);
    runCoroutine([&]() -> QCoro::Task<> {
        const QStringList names{QStringLiteral("empty.jpg"), QStringLiteral("done.jpg"), QStringLiteral("growing.jpg"),
                                QStringLiteral("missing.jpg")};
        // Three passes, one listing each, before the time runs out.
        QCoro::Task<BatchStability> wait = client->waitForBatchToStabilize(names, 2.0, 6.0);
        const BatchStability result = co_await std::move(wait);
        EXPECT_FALSE(result.allStable);
        EXPECT_EQ(result.ready, QStringList{QStringLiteral("done.jpg")});
        EXPECT_EQ(result.sizes.value(QStringLiteral("done.jpg")), 4);
        // Only the upload that read the same all along counts as stuck.
        EXPECT_EQ(result.unchanged, (QHash<QString, qint64>{{QStringLiteral("empty.jpg"), 0}}));
    });
    EXPECT_EQ(client->counts().listings, 3);
    growing = false;
    runCoroutine([&]() -> QCoro::Task<> {
        const QStringList names{QStringLiteral("empty.jpg")};
        QCoro::Task<BatchStability> wait = client->waitForBatchToStabilize(names, 2.0, 2.0);
        const BatchStability result = co_await std::move(wait);
        EXPECT_FALSE(result.allStable);
        EXPECT_TRUE(result.ready.isEmpty());
    });
}

} // namespace
} // namespace varnel::test
