#include "platform/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

// The test program is linked with unlinkat and flock wrapped (see CMakeLists.txt), so that a test
// can see whether the file a sweep removes is held locked at that moment, and can have flock behave
// as it does on a network file system.
namespace {
std::atomic<bool> g_watchRemovals{false};
QStringList g_removedWhileHeld;
QStringList g_removedUnheld;
// On NFS, flock is carried by byte-range locks: an exclusive one needs the file open for writing.
std::atomic<bool> g_networkLocks{false};
} // namespace

extern "C" int __real_flock(int fd, int operation);
extern "C" int __wrap_flock(int fd, int operation)
{
    if (g_networkLocks && (operation & LOCK_EX) && (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
        errno = EBADF;
        return -1;
    }
    return __real_flock(fd, operation);
}

extern "C" int __real_unlinkat(int dirfd, const char *name, int flags);
extern "C" int __wrap_unlinkat(int dirfd, const char *name, int flags)
{
    if (g_watchRemovals) {
        const int fd = ::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            const bool held = __real_flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
            ::close(fd);
            (held ? g_removedWhileHeld : g_removedUnheld).append(QFile::decodeName(name));
        }
    }
    return __real_unlinkat(dirfd, name, flags);
}

namespace {

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(AtomicFile, CreatesAndReplacesKeepingPermissionsAndLeavingNoTemporaryFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("state.json"));

    ASSERT_EQ(varnel::writeFileAtomically(path, "first"), std::nullopt);
    EXPECT_EQ(contents(path), "first");

    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    ASSERT_EQ(varnel::writeFileAtomically(path, "second"), std::nullopt);
    EXPECT_EQ(contents(path), "second");
    EXPECT_EQ(QFile::permissions(path) & 0xF0FF /* owner, group, other */,
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("state.json")});
}

TEST(AtomicFile, FailureLeavesTheOldFileAsItWas)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("state.json"));
    ASSERT_EQ(varnel::writeFileAtomically(path, "old"), std::nullopt);

    EXPECT_TRUE(varnel::writeFileAtomically(dir.filePath(QStringLiteral("missing/x.json")), "x"));

    // A file-size limit makes the write fail half-way, even for root.
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit limit {}, saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    limit = saved;
    limit.rlim_cur = 8;
    setrlimit(RLIMIT_FSIZE, &limit);
    const auto error = varnel::writeFileAtomically(path, QByteArray(4096, 'n'));
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);

    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(error->isEmpty());
    EXPECT_EQ(contents(path), "old");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("state.json")});
}

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// Replaces `path` in a child process that the file-size limit kills part-way, as a crash or a
// kill -9 would cut off a write; the name of the temporary file it leaves, empty if none.
QString interruptedWrite(const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    const QStringList before = entries(folder);
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_DFL);
        rlimit limit {};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 4096;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        varnel::writeFileAtomically(path, QByteArray(1 << 20, 'p'));
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the write was not cut off";
    QStringList left = entries(folder);
    for (const QString& name : before)
        left.removeOne(name);
    return left.size() == 1 ? left.front() : QString();
}

void makeOld(const QString &path, time_t seconds = 120)
{
    const timespec then{::time(nullptr) - seconds, 0};
    const timespec times[2] = {then, then};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(AtomicFile, AWriteRemovesOnlyTheStaleTemporaryFilesOfItsTarget)
{
    QTemporaryDir dir;
    const QString state = dir.filePath(QStringLiteral("state.json"));
    // Two names of the longest length that differ only at their end.
    const QString longA = dir.filePath(QString(240, QLatin1Char('n')) + QString(15, QLatin1Char('A')));
    const QString longB = dir.filePath(QString(240, QLatin1Char('n')) + QString(15, QLatin1Char('B')));

    const QString staleState = interruptedWrite(state);
    const QString freshState = interruptedWrite(state);
    const QString staleA = interruptedWrite(longA);
    const QString staleB = interruptedWrite(longB);
    for (const QString& left : {staleState, freshState, staleA, staleB}) {
        ASSERT_FALSE(left.isEmpty());
        EXPECT_TRUE(left.startsWith(QLatin1Char('.')));
        EXPECT_LE(QFile::encodeName(left).size(), 255);
    }
    for (const QString& left : {staleState, freshState}) {
        EXPECT_TRUE(left.startsWith(QStringLiteral(".state.json.varnel-captions-"))) << left.toStdString();
        EXPECT_TRUE(left.endsWith(QStringLiteral(".tmp"))) << left.toStdString();
    }
    // Old entries that only look like temporary files of state.json: the user's own hidden files
    // (a backup has six letters too), another program's, and unmarked ones of earlier versions.
    const QStringList lookalikes = {
        QStringLiteral(".state.json.backup"),
        QStringLiteral(".state.json.AbCdEf"),
        QStringLiteral(".state.json.varnel-captions-AbCdE.tmp"),
        QStringLiteral(".state.json.varnel-captions-AbCdEfG.tmp"),
        QStringLiteral(".state.json.varnel-captions-AbCdEf"),
        QStringLiteral(".state.json.varnel-captions-AbCdEf.tmp.x"),
        QStringLiteral("state.json.varnel-captions-AbCdEf.tmp"),
        QStringLiteral(".state.json.varnel-captions-Ab-dEf.tmp"),
        QStringLiteral(".state.jso.varnel-captions-AbCdEf.tmp"),
        QStringLiteral(".state.json.json.varnel-captions-AbCdEf.tmp"),
        QStringLiteral(".other.json.varnel-captions-AbCdEf.tmp"),
    };
    for (const QString& name : lookalikes) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
    }
    const QString folder = QStringLiteral(".state.json.varnel-captions-Folder.tmp");
    const QString link = QStringLiteral(".state.json.varnel-captions-Linked.tmp");
    ASSERT_TRUE(QDir(dir.path()).mkdir(folder));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("state.json")), dir.filePath(link)));
    for (const QString& name : lookalikes + QStringList{folder, link, staleState, staleA, staleB})
        makeOld(dir.filePath(name));

    QStringList expected = entries(dir.path());
    expected.removeOne(staleState);
    expected.append(QStringLiteral("state.json"));
    expected.sort();
    ASSERT_EQ(varnel::writeFileAtomically(state, "new"), std::nullopt);
    EXPECT_EQ(entries(dir.path()).join(QLatin1Char('\n')).toStdString(),
              expected.join(QLatin1Char('\n')).toStdString());

    // A long name is cut in its temporary files' names; the other long name's are not its own.
    ASSERT_EQ(varnel::writeFileAtomically(longA, "new"), std::nullopt);
    EXPECT_FALSE(entries(dir.path()).contains(staleA));
    EXPECT_TRUE(entries(dir.path()).contains(staleB));
    EXPECT_EQ(varnel::createFileExclusively(longB, "new").outcome, varnel::ExclusiveCreation::created);
    EXPECT_FALSE(entries(dir.path()).contains(staleB));
    EXPECT_TRUE(entries(dir.path()).contains(freshState));
}

// The sweep at the start of a run removes the files that killed writes of this program left in a
// folder: those of a replacement (the JPEG and sidecar writers') and those of an FTP download,
// each with a short and a cut long name, once they have not changed for a minute. Fresh ones,
// look-alikes, folders, links and the contents of subfolders stay.
TEST(AtomicFile, AFolderSweepRemovesOnlyStaleTemporaryFilesOfThisProgram)
{
    QTemporaryDir dir;
    const auto path = [&dir](const QString &name) { return dir.filePath(name); };
    const auto make = [&path](const QString &name) {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
        file.write("partial");
    };
    const QString longName = QString(250, QLatin1Char('n')) + QStringLiteral(".jpg");
    ASSERT_EQ(varnel::writeFileAtomically(path(QStringLiteral("IMG_1.jpg")), "jpeg"), std::nullopt);
    ASSERT_EQ(varnel::writeFileAtomically(path(QStringLiteral("IMG_1.xmp")), "xmp"), std::nullopt);
    const QString staleJpeg = interruptedWrite(path(QStringLiteral("IMG_1.jpg")));
    const QString staleLong = interruptedWrite(path(longName));
    const QString freshSidecar = interruptedWrite(path(QStringLiteral("IMG_1.xmp")));
    const QString stalePart = QStringLiteral(".big.jpg.varnel-captions-0123abcd.part");
    // A name too long for the file system: cut, with 8 hex digits of its digest.
    const QString staleLongPart = QLatin1Char('.') + QString(200, QLatin1Char('n'))
                                  + QStringLiteral(".9f86d081.varnel-captions-89abcdef.part");
    const QString freshPart = QStringLiteral(".big.jpg.varnel-captions-fedcba98.part");
    // A download under way holds its part locked, however long it has been quiet.
    const QString heldPart = QStringLiteral(".slow.jpg.varnel-captions-00c0ffee.part");
    // A part kept for the next attempt at its download (named after the file's version) is that
    // download's progress: it stays for a day, across restarts.
    const QString keptPart = QStringLiteral(".slow.jpg.varnel-captions-0123456789abcdef.part");
    const QString forgottenPart = QStringLiteral(".old.jpg.varnel-captions-fedcba9876543210.part");
    // A file of another user's under a name of this program's is not one it made.
    const QString othersPart = QStringLiteral(".x.jpg.varnel-captions-0badf00d.part");
    // A name the log line must show escaped.
    const QString staleOddName = QStringLiteral(".a") + QChar(u'\n')
                                 + QStringLiteral("b.jpg.varnel-captions-AbCdEf.tmp");
    const QStringList lookalikes = {
        // The photographer's own hidden files.
        QStringLiteral(".roster.backup"),
        QStringLiteral(".IMG_0001.jpg.backup"),
        QStringLiteral(".IMG_0001.JPG.orig01"),
        QStringLiteral(".settings.json.config"),
        QStringLiteral(".DS_Store"),
        // Other programs' temporaries and downloads, and the unmarked ones of earlier versions.
        QStringLiteral(".IMG_1.jpg.AbCdEf"),
        QStringLiteral(".IMG_1.xmp.X7rT2q"),
        QStringLiteral(".big.jpg.0123abcd.part"),
        QStringLiteral(".IMG_2.CR3.part"),
        QStringLiteral(".IMG_2.CR3.1a2b3c4d.tmp"),
        QStringLiteral("IMG_3.jpg.crdownload"),
        // Names that only come close to the mark.
        QStringLiteral(".big.jpg.varnel-captions-0123ABCD.part"),
        QStringLiteral(".big.jpg.varnel-captions-0123abc.part"),
        QStringLiteral(".big.jpg.varnel-captions-0123abcde.part"),
        QStringLiteral(".varnel-captions-0123abcd.part"),
        QStringLiteral("big.jpg.varnel-captions-0123abcd.part"),
        QStringLiteral(".big.jpg.varnel-captions-0123abcd.part.x"),
        QStringLiteral(".big.jpg.varnel-captions-0123abcd.Part"),
        QStringLiteral(".big.jpg-varnel-captions-0123abcd.part"),
        QStringLiteral(".big.jpg.varnel-caption-0123abcd.part"),
        QStringLiteral(".IMG_1.jpg.varnel-captions-AbCdE.tmp"),
        QStringLiteral(".IMG_1.jpg.varnel-captions-AbCdEfG.tmp"),
        QStringLiteral(".IMG_1.jpg.varnel-captions-AbCdEf"),
        QStringLiteral(".IMG_1.jpg.varnel-captions-AbCdEf.TMP"),
        QStringLiteral("IMG_1.jpg.varnel-captions-AbCdEf.tmp"),
        QStringLiteral(".IMG_1.jpg.varnel-captions-Ab-dEf.tmp"),
        QStringLiteral("..varnel-captions-AbCdEf.tmp"),
        QStringLiteral(".varnel-captions-AbCdEf.tmp"),
    };
    for (const QString &name : lookalikes
                                   + QStringList{stalePart, staleLongPart, staleOddName, freshPart, heldPart, keptPart,
                                                 forgottenPart, othersPart})
        make(name);
    const QString folder = QStringLiteral(".IMG_1.jpg.varnel-captions-Folder.tmp");
    const QString link = QStringLiteral(".IMG_1.jpg.varnel-captions-Linked.tmp");
    const QString nested = QStringLiteral("sub/.IMG_2.jpg.varnel-captions-AbCdEf.tmp");
    ASSERT_TRUE(QDir(dir.path()).mkdir(folder));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    make(nested);
    ASSERT_TRUE(QFile::link(path(QStringLiteral("IMG_1.jpg")), path(link)));
    const QStringList old = lookalikes
                            + QStringList{staleJpeg,
                                          staleLong,
                                          stalePart,
                                          staleLongPart,
                                          staleOddName,
                                          heldPart,
                                          folder,
                                          nested,
                                          link,
                                          QStringLiteral("IMG_1.jpg"),
                                          QStringLiteral("IMG_1.xmp")};
    for (const QString &name : old + QStringList{keptPart, othersPart})
        makeOld(path(name));
    makeOld(path(forgottenPart), 25 * 60 * 60);
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        ASSERT_EQ(::lchown(QFile::encodeName(path(othersPart)).constData(), 65534, 65534), 0);
    }
    const int held = ::open(QFile::encodeName(path(heldPart)).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    QStringList expected = entries(dir.path());
    QStringList stale = {staleJpeg, staleLong, stalePart, staleLongPart, staleOddName, forgottenPart};
    if (!asRoot)
        stale.append(othersPart); // no file of another user's can be made
    for (const QString &name : stale) {
        ASSERT_FALSE(name.isEmpty());
        ASSERT_TRUE(expected.removeOne(name)) << name.toStdString();
    }
    const varnel::TemporarySweep sweep = varnel::removeStaleTemporaryFiles(dir.path());
    QStringList removed = sweep.removed;
    removed.sort();
    QStringList staleSorted = stale;
    staleSorted.sort();
    EXPECT_EQ(removed, staleSorted);
    EXPECT_TRUE(sweep.failed.isEmpty());
    EXPECT_EQ(entries(dir.path()), expected);
    EXPECT_TRUE(expected.contains(freshSidecar) && expected.contains(freshPart) && expected.contains(heldPart)
                && expected.contains(keptPart));
    EXPECT_TRUE(QFileInfo::exists(path(nested)));
    EXPECT_EQ(contents(path(QStringLiteral("IMG_1.jpg"))), "jpeg");
    const QString line = sweep.summary(dir.path());
    EXPECT_TRUE(line.startsWith(QStringLiteral("Removed %1 stale temporary files from ").arg(stale.size()) + dir.path()
                                + QStringLiteral(": ")))
        << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral(".a\\nb.jpg.varnel-captions-AbCdEf.tmp, "))) << line.toStdString();

    // Nothing stale: an empty sweep; a folder that cannot be read: the same. Once its download
    // has let it go, the old part is stale too.
    EXPECT_TRUE(varnel::removeStaleTemporaryFiles(dir.path()).isEmpty());
    ::close(held);
    EXPECT_EQ(varnel::removeStaleTemporaryFiles(dir.path()).removed, QStringList{heldPart});
    EXPECT_TRUE(varnel::removeStaleTemporaryFiles(path(QStringLiteral("missing"))).isEmpty());
}

// A sweep removes a file only while it holds it locked: a download that wants the part at that
// moment finds it held (and takes another), never a file that is then removed under it. So it does
// where locks need the file open for writing, as on a watch folder on a NAS.
TEST(AtomicFile, ASweepHoldsWhatItRemoves)
{
    for (const bool networkLocks : {false, true}) {
        SCOPED_TRACE(networkLocks ? "locks of a network file system" : "local locks");
        QTemporaryDir dir;
        const QStringList stale = {QStringLiteral(".a.jpg.varnel-captions-0123abcd.part"),
                                   QStringLiteral(".b.jpg.varnel-captions-AbCdEf.tmp")};
        for (const QString &name : stale) {
            QFile file(dir.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.close();
            makeOld(dir.filePath(name));
        }
        g_removedWhileHeld.clear();
        g_removedUnheld.clear();
        g_networkLocks = networkLocks;
        g_watchRemovals = true;
        const varnel::TemporarySweep sweep = varnel::removeStaleTemporaryFiles(dir.path());
        g_watchRemovals = false;
        g_networkLocks = false;
        EXPECT_EQ(sweep.removed, stale);
        EXPECT_EQ(g_removedWhileHeld, stale);
        EXPECT_TRUE(g_removedUnheld.isEmpty()) << g_removedUnheld.join(QLatin1Char(' ')).toStdString();
    }
}

TEST(AtomicFile, NamesOfTheLongestLengthAreWritten)
{
    QTemporaryDir dir;
    const QString ascii = QString(255, QLatin1Char('a'));
    // 255 bytes of two-byte characters and one ASCII letter.
    const QString accented = QString(127, QChar(0xE9)) + QLatin1Char('x');
    ASSERT_EQ(QFile::encodeName(accented).size(), 255);
    for (const QString& name : {ascii, accented}) {
        SCOPED_TRACE(name.toStdString());
        const QString path = dir.filePath(name);
        EXPECT_EQ(varnel::writeFileAtomically(path, "first"), std::nullopt);
        EXPECT_EQ(varnel::writeFileAtomically(path, "second"), std::nullopt);
        EXPECT_EQ(contents(path), "second");
        QFile::remove(path);
        EXPECT_EQ(varnel::createFileExclusively(path, "made").outcome, varnel::ExclusiveCreation::created);
        EXPECT_EQ(contents(path), "made");
        EXPECT_EQ(entries(dir.path()), QStringList{name});
        QFile::remove(path);
    }
}

// Root may write any file, yet a file its owner marked read-only must stay so for it: the mode
// bits of the class root falls in decide. Ordinary users get the system's own answer.
TEST(AtomicFile, WhetherTheUserMayWriteAFileFollowsItsMode)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give files other owners";
    QTemporaryDir dir;
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    constexpr uid_t stranger = 54321;
    constexpr uid_t nobody = 65534;
    struct Row {
        const char* name;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool asRoot;
        bool asNobody;
    };
    const Row rows[] = {
        {"root's, 0644", 0, 0, 0644, true, false},
        {"root's, read-only", 0, 0, 0444, false, false},
        {"root's, writable by its group only", 0, 0, 0464, false, false},
        {"root's, writable by all", 0, 0, 0666, true, true},
        {"another user's, writable by others", stranger, stranger, 0646, true, true},
        {"another user's, writable by its group", stranger, stranger, 0664, false, false},
        {"another user's, read-only", stranger, stranger, 0444, false, false},
        {"nobody's, 0644", nobody, nobody, 0644, false, true},
        {"nobody's, read-only", nobody, nobody, 0444, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = dir.filePath(QStringLiteral("file"));
        ASSERT_EQ(varnel::writeFileAtomically(path, "x"), std::nullopt);
        const QByteArray name = QFile::encodeName(path);
        ASSERT_EQ(::chown(name.constData(), row.owner, row.group), 0);
        ASSERT_EQ(::chmod(name.constData(), row.mode), 0);
        EXPECT_EQ(varnel::userMayWriteFile(path), row.asRoot);
        // The same question asked by an ordinary user, in a child process.
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
                ::_exit(2);
            ::_exit(varnel::userMayWriteFile(path) ? 1 : 0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2);
        EXPECT_EQ(WEXITSTATUS(status) == 1, row.asNobody);
        QFile::remove(path);
    }
    EXPECT_TRUE(varnel::userMayWriteFile(dir.filePath(QStringLiteral("missing"))));
}

} // namespace
