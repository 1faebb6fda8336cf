/*
 * Checks the POSIX file helpers used for listing, classifying, reading, creating and time-stamping
 * files. Failures come back as an Error, or as a reason text built from the C library's error
 * string, with the errno kept in number(); the tests compare those texts literally. Special files
 * are built for real: a named pipe through test::FifoTrap, a bound Unix socket, links to a file, a
 * pipe and nothing, and /dev/null. These show that entries are classified without opening anything
 * that could block.
 */
#include "platform/FileSystem.h"
#include "support/FifoTrap.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace varnel {
namespace {

void touch(const QString &path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

unsigned permissions(const QString &path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    // Keeps only the rwx bits. A failed stat leaves info zeroed, so the result is then 0.
    return info.st_mode & 0777;
}

TEST(FileSystem, ListingSkipsHiddenEntriesAndSortsByName)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    // Mixed case and digits pin down a plain code-unit sort: capitals come before lower case, and
    // IMG 10 before IMG 9.
    for (const char *name : {"b.jpg", "A.jpg", "a.jpg", ".hidden.jpg", "IMG 10.NEF", "IMG 9.NEF"})
        touch(root + QLatin1Char('/') + QLatin1String(name));
    QDir(root).mkdir(QStringLiteral("sub"));
    QDir(root).mkdir(QStringLiteral(".git"));
    // A link to a folder is listed and flagged as a directory, so isDirectory follows links. The
    // hidden .git folder is skipped like hidden files.
    QFile::link(root + QStringLiteral("/sub"), root + QStringLiteral("/linked"));

    const FolderListing listing = listFolder(root);
    EXPECT_EQ(listing.error, std::nullopt);
    QStringList names;
    QStringList folders;
    for (const FolderEntry &entry : listing.entries) {
        EXPECT_TRUE(entry.path.startsWith(root + QLatin1Char('/'))) << entry.path.toStdString();
        names << QFileInfo(entry.path).fileName();
        if (entry.isDirectory)
            folders << QFileInfo(entry.path).fileName();
    }
    // By name as stored, capitals first; no natural number order.
    EXPECT_EQ(names, (QStringList{QStringLiteral("A.jpg"), QStringLiteral("IMG 10.NEF"), QStringLiteral("IMG 9.NEF"),
                                  QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("linked"),
                                  QStringLiteral("sub")}));
    EXPECT_EQ(folders, (QStringList{QStringLiteral("linked"), QStringLiteral("sub")}));
}

TEST(FileSystem, ListingAFolderThatCannotBeReadGivesTheReason)
{
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/plain.txt");
    touch(file);
    struct Row {
        QString path;
        QString reason;
    };
    // The expected reasons are the C library's texts for ENOENT and ENOTDIR, matched exactly.
    const std::vector<Row> rows = {
        {dir.path() + QStringLiteral("/missing"), QStringLiteral("No such file or directory")},
        {file, QStringLiteral("Not a directory")},
    };
    for (const Row &row : rows) {
        const FolderListing listing = listFolder(row.path);
        EXPECT_EQ(listing.error, row.reason) << row.path.toStdString();
        // A failed listing never carries partial entries.
        EXPECT_TRUE(listing.entries.isEmpty());
    }
}

TEST(FileSystem, PrivateFolderIsMadeOnlyWhenMissing)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/a/b/private");
    // The missing parents a and b are created along the way. An empty optional means success.
    EXPECT_EQ(ensurePrivateFolder(folder).has_value(), false);
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(permissions(folder), 0700u);

    // An existing folder keeps its permissions.
    const QString shared = dir.path() + QStringLiteral("/shared");
    QDir().mkpath(shared);
    ::chmod(QFile::encodeName(shared).constData(), 0755);
    // Only a missing folder gets 0700. An existing one is accepted as it is, with no chmod.
    EXPECT_EQ(ensurePrivateFolder(shared).has_value(), false);
    EXPECT_EQ(permissions(shared), 0755u);

    // Below a file nothing can be made.
    const QString file = dir.path() + QStringLiteral("/plain.txt");
    touch(file);
    const std::optional<Error> failure = ensurePrivateFolder(file + QStringLiteral("/x/y"));
    ASSERT_TRUE(failure.has_value());
    // The check is only a prefix, so the message may name either the full requested path or the
    // file that blocks it.
    EXPECT_TRUE(failure->userText().startsWith(QStringLiteral("Cannot create the folder ") + file))
        << failure->userText().toStdString();
    // number() holds the errno of the failing call, so a nonzero value marks a system error.
    EXPECT_NE(failure->number(), 0);
}

TEST(FileSystem, ReadingAFileGivesItsBytesOrWhyNot)
{
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/IMG_1.xmp");
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("<x:xmpmeta/>");
    }
    const QString folder = dir.path() + QStringLiteral("/IMG_2.xmp");
    QDir().mkpath(folder);
    const QString missing = dir.path() + QStringLiteral("/IMG_3.xmp");

    // The 1024 is a size cap, far above the 12 bytes written.
    const FileContents read = readFileContents(file, 1024);
    EXPECT_EQ(read.bytes, QByteArray("<x:xmpmeta/>"));
    EXPECT_FALSE(read.failure.has_value());

    struct Row {
        QString path;
        QString description;
        int errorNumber;
    };
    // The verb in each message tells which step failed: open for the missing file, read for the
    // folder.
    const std::vector<Row> rows = {
        {missing, QStringLiteral("Cannot open ") + missing + QStringLiteral(": No such file or directory"), ENOENT},
        {folder, QStringLiteral("Cannot read ") + folder + QStringLiteral(": Is a directory"), EISDIR},
    };
    for (const Row &row : rows) {
        const FileContents failed = readFileContents(row.path, 1024);
        ASSERT_TRUE(failed.failure.has_value()) << row.path.toStdString();
        EXPECT_EQ(failed.failure->userText(), row.description);
        EXPECT_EQ(failed.failure->number(), row.errorNumber);
        // Bytes are always empty whenever failure is set.
        EXPECT_TRUE(failed.bytes.isEmpty());
    }

    // Over the limit the reading stops: the caller sees more than it accepts, not the whole file.
    const QString large = dir.path() + QStringLiteral("/large.xmp");
    {
        QFile out(large);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray(1024 * 1024, 'x'));
    }
    // Only bounds are checked, so any chunked read that stops above 1000 and below 1048576 bytes
    // passes.
    const FileContents cut = readFileContents(large, 1000);
    EXPECT_FALSE(cut.failure.has_value());
    EXPECT_GT(cut.bytes.size(), 1000);
    EXPECT_LT(cut.bytes.size(), 1024 * 1024);

    // isReadableFile is true only for an existing regular file, not for a folder or a missing
    // path.
    EXPECT_TRUE(isReadableFile(file));
    EXPECT_FALSE(isReadableFile(folder));
    EXPECT_FALSE(isReadableFile(missing));
}

// Only a regular file is read. A named pipe is never opened (opening it would wait for a writer,
// for ever), nor a socket or a device; a symbolic link counts as what it leads to.
TEST(FileSystem, OnlyRegularFilesAreOpenedAndNothingElseIsWaitedFor)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    const QString file = root + QStringLiteral("/IMG_1.jpg");
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("jpeg");
    }
    // FifoTrap makes the named pipe. Its readersSeen() must still be 0 at the end, so nothing may
    // open the pipe for reading.
    test::FifoTrap pipe(root + QStringLiteral("/pipe.jpg"));
    ASSERT_TRUE(pipe.made());
    QDir(root).mkdir(QStringLiteral("folder.jpg"));
    const QString socketPath = root + QStringLiteral("/socket.jpg");
    const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying one byte less than the buffer keeps the path null-terminated, since address was
    // zero-initialized.
    std::strncpy(address.sun_path, QFile::encodeName(socketPath).constData(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    for (const char *name : {"pipe.jpg", "IMG_1.jpg"})
        QFile::link(root + QLatin1Char('/') + QLatin1String(name),
                    root + QStringLiteral("/link-") + QLatin1String(name));
    // A link to a name that never existed is dangling and must be classified as missing.
    QFile::link(root + QStringLiteral("/gone.jpg"), root + QStringLiteral("/link-gone.jpg"));

    struct Row {
        const char *name;
        EntryKind kind;
        QString failure; // readFileContents' text after the path; empty when it reads
    };
    const std::vector<Row> rows = {
        {"IMG_1.jpg", EntryKind::regularFile, {}},
        {"link-IMG_1.jpg", EntryKind::regularFile, {}},
        {"/dev/null", EntryKind::device, QStringLiteral(": Not a regular file")},
        {"pipe.jpg", EntryKind::namedPipe, QStringLiteral(": Not a regular file")},
        {"link-pipe.jpg", EntryKind::namedPipe, QStringLiteral(": Not a regular file")},
        {"socket.jpg", EntryKind::socket, QStringLiteral(": Not a regular file")},
        {"folder.jpg", EntryKind::folder, QStringLiteral(": Is a directory")},
        {"link-gone.jpg", EntryKind::missing, QStringLiteral(": No such file or directory")},
    };
    QHash<QString, EntryKind> listed;
    // The kinds from the listing are keyed by file name, so each row can compare them with
    // entryKind for the same path.
    for (const FolderEntry &entry : listFolder(root).entries)
        listed.insert(QFileInfo(entry.path).fileName(), entry.kind);
    for (const Row &row : rows) {
        const QString name = QString::fromLatin1(row.name);
        const QString path = name.startsWith(QLatin1Char('/')) ? name : root + QLatin1Char('/') + name;
        SCOPED_TRACE(row.name);
        EXPECT_EQ(entryKind(path), row.kind);
        // Absolute rows such as /dev/null lie outside root and are absent from the listing, so
        // only entryKind is checked for them.
        if (!name.startsWith(QLatin1Char('/'))) {
            // value() defaults to missing, so the dangling link passes whether or not the listing
            // includes it.
            EXPECT_EQ(listed.value(name, EntryKind::missing), row.kind);
        }
        const bool regular = row.kind == EntryKind::regularFile;
        EXPECT_EQ(isReadableFile(path), regular);
        const FileContents read = readFileContents(path, 1024);
        if (regular) {
            EXPECT_EQ(read.bytes, QByteArray("jpeg"));
            EXPECT_FALSE(read.failure.has_value());
        } else {
            ASSERT_TRUE(read.failure.has_value());
            EXPECT_TRUE(read.failure->userText().endsWith(row.failure)) << read.failure->userText().toStdString();
        }
        QFile qfile(path);
        QString reason;
        // openRegularFile opens the QFile only for a regular file; otherwise it returns false and
        // fills reason.
        EXPECT_EQ(openRegularFile(qfile, QIODevice::ReadOnly, &reason), regular);
        // For failures, mid(2) drops the leading colon and space, so the reason is the bare error
        // text.
        if (regular)
            EXPECT_EQ(qfile.readAll(), QByteArray("jpeg"));
        else
            EXPECT_EQ(reason, row.failure.mid(2));
    }
    ::close(listening);
    // Classifying the pipe, reading it and refusing to open it together never opened it for
    // reading.
    EXPECT_EQ(pipe.readersSeen(), 0);
}

TEST(FileSystem, AnEntryExistsEvenAsALinkToNothing)
{
    QTemporaryDir dir;
    const QString link = dir.path() + QStringLiteral("/IMG_1.xmp");
    ASSERT_TRUE(QFile::link(dir.path() + QStringLiteral("/gone.xmp"), link));
    // entryExists does not follow the link, unlike QFileInfo::exists, which follows it to the
    // missing target.
    EXPECT_TRUE(entryExists(link));
    EXPECT_FALSE(QFileInfo::exists(link));
    EXPECT_FALSE(entryExists(dir.path() + QStringLiteral("/gone.xmp")));
}

TEST(FileSystem, StatusGivesSizeAndModificationTimeToTheNanosecond)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/IMG_1.jpg");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("12345");
    }
    // UTIME_OMIT leaves the access time untouched. The modification time gets a nonzero nanosecond
    // part, so truncation to whole seconds would fail the check.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);

    const std::optional<FileStatus> status = fileStatus(path);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->size, 5);
    EXPECT_EQ(status->modifiedSeconds, 1700000000);
    EXPECT_EQ(status->modifiedNanoseconds, 123456789);
    // A missing path gives an empty optional rather than an Error.
    EXPECT_FALSE(fileStatus(dir.path() + QStringLiteral("/missing.jpg")).has_value());
}

TEST(FileSystem, TouchingSetsTheModificationTimeToNow)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/IMG_1.xmp");
    touch(path);
    // The file is first set three days back, so the touch must visibly move its time forward.
    const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-3);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(old, QFileDevice::FileModificationTime));
    }
    // One second of slack lets a stored time rounded down to whole seconds still pass.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    EXPECT_EQ(touchModificationTime(path).has_value(), false);
    EXPECT_GE(QFileInfo(path).lastModified().toUTC(), before);

    const QString missing = dir.path() + QStringLiteral("/missing.xmp");
    const std::optional<Error> failure = touchModificationTime(missing);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->userText(), QStringLiteral("Cannot set the modification date of ") + missing
                                        + QStringLiteral(": No such file or directory"));
    EXPECT_EQ(failure->number(), ENOENT);
    // Touching never creates a file: a missing path fails with ENOENT and stays missing.
    EXPECT_FALSE(QFileInfo::exists(missing));
}

} // namespace
} // namespace varnel
