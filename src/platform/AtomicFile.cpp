#include "platform/AtomicFile.h"

#include "platform/FileSystem.h"
#include "platform/Text.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace varnel {

namespace {

QString systemError(const char* what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

bool writeAll(int fd, const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

// The hidden temporary files of a target are named "." + name + "." + mark + six letters or
// digits (mkstemps's) + ".tmp". Where that would exceed the file system's limit on a name, the
// target's name is cut (between characters) and a digest of the whole name added, so that
// targets sharing a long prefix still get names of their own (temporaryStem).
constexpr int temporaryRandomLength = 6;
constexpr char temporaryEnding[] = ".tmp";
constexpr int temporaryEndingLength = sizeof(temporaryEnding) - 1;
constexpr int temporarySuffixLength = temporaryRandomLength + temporaryEndingLength;
constexpr qsizetype markLength = sizeof(temporaryFileMark) - 1;

} // namespace

QByteArray temporaryStem(const QByteArray &folder, const QByteArray &name, int suffixLength)
{
    long limit = ::pathconf(folder.constData(), _PC_NAME_MAX);
    if (limit <= 0)
        limit = NAME_MAX;
    const QByteArray mark(temporaryFileMark);
    const QByteArray plain = '.' + name + '.' + mark;
    if (plain.size() + suffixLength <= limit)
        return plain;
    const QByteArray digest = QCryptographicHash::hash(name, QCryptographicHash::Sha256).toHex().left(8);
    qsizetype keep = qMax<qsizetype>(0, limit - suffixLength - mark.size() - digest.size() - 3);
    // Never cut inside a UTF-8 sequence: back up over its continuation bytes.
    while (keep > 0 && keep < name.size() && (uchar(name[keep]) & 0xC0) == 0x80)
        --keep;
    return '.' + name.left(keep) + '.' + digest + '.' + mark;
}

namespace {

bool isLetterOrDigit(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool isLowerHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Whether `name` ends with `length` characters that `allowed` accepts followed by `ending`, and
// begins with `start` before them.
bool hasSuffixForm(const QByteArrayView name, const QByteArrayView start, qsizetype length, bool (*allowed)(char),
                   const QByteArrayView ending)
{
    if (name.size() != start.size() + length + ending.size() || !name.startsWith(start) || !name.endsWith(ending))
        return false;
    const QByteArrayView suffix = name.sliced(start.size(), length);
    return std::all_of(suffix.begin(), suffix.end(), allowed);
}

// A temporary file of a write to the target whose stem is `stem`.
bool isTemporaryName(const QByteArrayView entry, const QByteArray &stem)
{
    return hasSuffixForm(entry, stem, temporaryRandomLength, isLetterOrDigit,
                         QByteArrayView(temporaryEnding, temporaryEndingLength));
}

constexpr qint64 staleAfterSeconds = 60;
// A part kept for a later attempt at its download outlives a restart of the program: only one left
// alone for a day goes.
constexpr qint64 resumablePartKeptSeconds = 24 * 60 * 60;

// Whether `name` is "." + something + "." + mark + a suffix of `length` characters that `allowed`
// accepts + `ending`.
bool hasTemporaryForm(const QByteArrayView name, qsizetype length, bool (*allowed)(char), const QByteArrayView ending)
{
    // The leading dot, at least one character of the target's name, the dot before the mark.
    const qsizetype tail = markLength + length + ending.size();
    if (name.size() < 3 + tail || name[0] != '.' || name[name.size() - tail - 1] != '.')
        return false;
    return hasSuffixForm(name.sliced(name.size() - tail), QByteArrayView(temporaryFileMark, markLength), length,
                         allowed, ending);
}

} // namespace

bool isTemporaryFileName(const QByteArrayView name)
{
    // writeTemporary() below: mkstemps's six letters or digits.
    if (hasTemporaryForm(name, temporaryRandomLength, isLetterOrDigit,
                         QByteArrayView(temporaryEnding, temporaryEndingLength)))
        return true;
    // A download from the FTP server, which takes its real name once every byte has arrived.
    return hasTemporaryForm(name, kDownloadPartDigits, isLowerHexDigit, ".part") || isResumablePartName(name);
}

bool isResumablePartName(const QByteArrayView name)
{
    return hasTemporaryForm(name, kResumablePartDigits, isLowerHexDigit, ".part");
}

QByteArray downloadPartStem(const QByteArray &folder, const QByteArray &name)
{
    return temporaryStem(folder, name, kResumablePartDigits + 5);
}

bool isDownloadPartOf(const QByteArrayView name, const QByteArrayView stem)
{
    for (const int digits : {kDownloadPartDigits, kResumablePartDigits}) {
        if (hasSuffixForm(name, stem, digits, isLowerHexDigit, ".part"))
            return true;
    }
    return false;
}

namespace {

// A write killed part-way leaves its temporary file behind. Those of the same target that have
// not changed for a minute belong to no write still running: they are removed. Nothing else in
// the folder is touched, and a failure here never stops the write.
void removeStaleTemporaries(const QByteArray& folder, const QByteArray& stem)
{
    removeUnheldTemporaries(folder, [&stem](const QByteArrayView name, const qint64 ageSeconds) {
        return ageSeconds > staleAfterSeconds && isTemporaryName(name, stem);
    });
}

// A hidden temporary file beside `info`, holding `parts`, flushed to disk and closed.
struct Temporary {
    QByteArray path;
    std::optional<QString> error;
    int errorNumber = 0;
};

Temporary writeTemporary(const QFileInfo& info, const QList<QByteArrayView>& parts, std::optional<mode_t> mode,
                         Durability durability = Durability::onDisk)
{
    // A hidden name, so that folder scans never pick up a half-written file.
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    const QByteArray stem = temporaryStem(folder, QFile::encodeName(info.fileName()), temporarySuffixLength);
    removeStaleTemporaries(folder, stem);
    Temporary temporary{folder + '/' + stem + QByteArray(temporaryRandomLength, 'X') + temporaryEnding, std::nullopt,
                        0};
    const auto fail = [&](const char* what) {
        temporary.errorNumber = errno;
        temporary.error = systemError(what);
    };
    const int fd = ::mkstemps(temporary.path.data(), temporaryEndingLength);
    if (fd < 0) {
        fail("cannot create a temporary file");
        return temporary;
    }
    if (mode) {
        if (::fchmod(fd, *mode) != 0)
            fail("cannot copy the file's permissions");
    } else {
        // A new file gets the permissions the user's umask allows, as with an ordinary create.
        // The mask can only be read by setting it, which briefly affects every thread, so it is
        // read once.
        static const mode_t mask = [] {
            const mode_t current = ::umask(0);
            ::umask(current);
            return current;
        }();
        ::fchmod(fd, 0666 & ~mask);
    }
    for (const QByteArrayView& part : parts) {
        if (!temporary.error && !writeAll(fd, part.data(), part.size()))
            fail("cannot write");
    }
    if (!temporary.error && durability == Durability::onDisk && ::fsync(fd) != 0)
        fail("cannot flush to disk");
    if (::close(fd) != 0 && !temporary.error)
        fail("cannot close");
    if (temporary.error)
        ::unlink(temporary.path.constData());
    return temporary;
}

// Makes a rename or link in `folder` durable.
void syncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

// QSaveFile is not used here: in Qt 6.4 it commits a truncated file when the disk fills up
// part-way through a write (a short write is not reported as an error).
std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& data)
{
    return writeFileAtomically(path, QList<QByteArrayView>{QByteArrayView(data)});
}

namespace {

std::optional<QString> replaceFile(const QString& path, const QList<QByteArrayView>& parts,
                                   std::optional<mode_t> newFileMode, Durability durability = Durability::onDisk)
{
    const QFileInfo info(path);
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    struct stat existing {};
    std::optional<mode_t> mode = newFileMode;
    if (::stat(target.constData(), &existing) == 0)
        mode = existing.st_mode & 07777;

    const Temporary temporary = writeTemporary(info, parts, mode, durability);
    if (temporary.error)
        return temporary.error;
    if (::rename(temporary.path.constData(), target.constData()) != 0) {
        const QString error = systemError("cannot replace the file");
        ::unlink(temporary.path.constData());
        return error;
    }
    if (durability == Durability::onDisk)
        syncFolder(info.absolutePath());
    return std::nullopt;
}

} // namespace

std::optional<QString> writeFileAtomically(const QString& path, const QList<QByteArrayView>& parts)
{
    return replaceFile(path, parts, std::nullopt);
}

std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& data, unsigned newFileMode,
                                           Durability durability)
{
    return replaceFile(path, {QByteArrayView(data)}, newFileMode, durability);
}

QString TemporarySweep::summary(const QString &folder) const
{
    const auto escaped = [](const QStringList &names) {
        QStringList shown;
        for (const QString &name : names)
            shown.append(escapedControlCharacters(name));
        return shown.join(QStringLiteral(", "));
    };
    QString text = QStringLiteral("Removed %1 stale temporary file%2 from %3")
                       .arg(QString::number(removed.size()), removed.size() == 1 ? QString() : QStringLiteral("s"),
                            escapedControlCharacters(folder));
    if (!removed.isEmpty())
        text += QStringLiteral(": ") + escaped(removed);
    if (!failed.isEmpty())
        text += QStringLiteral("; could not remove ") + escaped(failed);
    return text;
}

namespace {

// Whether `info` is of a regular file of this user's, as every temporary file this program makes is.
bool isOwnRegularFile(const struct stat &info)
{
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
}

} // namespace

std::optional<HeldTemporary> holdTemporaryFile(const QByteArray &path, bool createOnly, int *errorNumber)
{
    // No symbolic link is followed and a FIFO planted under the name does not block the open.
    const int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (createOnly ? O_EXCL : 0);
    const int fd = ::open(path.constData(), flags, 0666);
    if (fd < 0) {
        *errorNumber = errno;
        return std::nullopt;
    }
    const auto refuse = [fd, errorNumber](int error) -> std::optional<HeldTemporary> {
        ::close(fd);
        *errorNumber = error;
        return std::nullopt;
    };
    struct stat held = {};
    if (::fstat(fd, &held) != 0)
        return refuse(errno);
    // A file of another user, or a second name of another file, is not one this program made.
    if (!isOwnRegularFile(held) || held.st_nlink != 1)
        return refuse(EPERM);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return refuse(errno);
    // A sweep may have removed the file between the open and the lock: what is held then is no
    // longer under the name.
    struct stat named = {};
    if (::lstat(path.constData(), &named) != 0 || !isSameFile(held, named))
        return refuse(ENOENT);
    // Locked, the file no longer changes under the holder: its length is what it holds.
    if (::fstat(fd, &held) != 0)
        return refuse(errno);
    return HeldTemporary{fd, qint64(held.st_size)};
}

TemporarySweep removeUnheldTemporaries(const QByteArray &folder,
                                       const std::function<bool(QByteArrayView name, qint64 ageSeconds)> &picks)
{
    TemporarySweep sweep;
    DIR *directory = ::opendir(folder.constData());
    if (!directory)
        return sweep;
    const int dirFd = ::dirfd(directory);
    const time_t now = ::time(nullptr);
    // Chosen first by what the folder shows, so that no file is locked, even for a moment, that
    // will not go: a download that wants its part then would find it held.
    std::vector<QByteArray> candidates;
    while (const dirent *entry = ::readdir(directory)) {
        const QByteArrayView name(entry->d_name);
        struct stat info = {};
        if (isTemporaryFileName(name) && ::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0
            && isOwnRegularFile(info) && picks(name, qint64(now - info.st_mtime)))
            candidates.emplace_back(entry->d_name);
    }
    std::sort(candidates.begin(), candidates.end());
    for (const QByteArray &name : candidates) {
        // Open for writing (never truncated): where flock is carried by byte-range locks, as on
        // NFS, an exclusive lock needs it. A file the user may only read (the temporary of a
        // read-only target) is still locked where locks do not need it.
        constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
        int fd = ::openat(dirFd, name.constData(), O_WRONLY | kFlags);
        if (fd < 0 && errno == EACCES)
            fd = ::openat(dirFd, name.constData(), O_RDONLY | kFlags);
        if (fd < 0)
            continue;
        // Judged once locked: a download that let the file go a moment ago has just written to it.
        struct stat held = {}, named = {};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && isOwnRegularFile(held)
            && picks(name, qint64(now - held.st_mtime))
            && ::fstatat(dirFd, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && isSameFile(held, named)) {
            // Removed while held: no download can take it in between.
            if (::unlinkat(dirFd, name.constData(), 0) == 0)
                sweep.removed.append(QFile::decodeName(name));
            else if (errno != ENOENT)
                sweep.failed.append(QFile::decodeName(name) + QStringLiteral(" (")
                                    + QString::fromLocal8Bit(std::strerror(errno)) + QLatin1Char(')'));
        }
        ::close(fd);
    }
    ::closedir(directory);
    return sweep;
}

TemporarySweep removeStaleTemporaryFiles(const QString &folder)
{
    return removeUnheldTemporaries(QFile::encodeName(folder), [](const QByteArrayView name, const qint64 ageSeconds) {
        return ageSeconds > (isResumablePartName(name) ? resumablePartKeptSeconds : staleAfterSeconds);
    });
}

bool userMayWriteFile(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::stat(name.constData(), &info) != 0)
        return true;
    if (::geteuid() != 0) {
        if (::faccessat(AT_FDCWD, name.constData(), W_OK, AT_EACCESS) == 0)
            return true;
        return errno != EACCES && errno != EPERM;
    }
    if (info.st_uid == 0)
        return info.st_mode & S_IWUSR;
    bool inGroup = info.st_gid == ::getegid();
    if (!inGroup) {
        const int count = ::getgroups(0, nullptr);
        std::vector<gid_t> groups(size_t(qMax(count, 0)));
        if (count > 0 && ::getgroups(count, groups.data()) == count)
            inGroup = std::find(groups.begin(), groups.end(), info.st_gid) != groups.end();
    }
    return info.st_mode & (inGroup ? S_IWGRP : S_IWOTH);
}

std::optional<QString> appendToExistingFile(const QString& path, const QByteArray& data)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return systemError("cannot open the file");
    std::optional<QString> error;
    if (!writeAll(fd, data.constData(), data.size()))
        error = systemError("cannot write");
    ::close(fd);
    return error;
}

ExclusiveCreation createFileExclusively(const QString& path, const QByteArray& data,
                                        std::optional<unsigned> newFileMode)
{
    const QFileInfo info(path);
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    std::optional<mode_t> mode;
    if (newFileMode)
        mode = *newFileMode;
    const Temporary temporary = writeTemporary(info, {QByteArrayView(data)}, mode);
    if (temporary.error)
        return {ExclusiveCreation::failed, temporary.error, temporary.errorNumber};

    // link() and rename without replace both fail when the name exists, so a file another
    // program wrote meanwhile is kept.
    int result = ::link(temporary.path.constData(), target.constData());
    int number = errno;
    if (result != 0 && number != EEXIST) {
        result = ::renameat2(AT_FDCWD, temporary.path.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE);
        number = errno;
    }
    ::unlink(temporary.path.constData());
    if (result == 0) {
        syncFolder(info.absolutePath());
        return {ExclusiveCreation::created, std::nullopt, 0};
    }
    if (number == EEXIST)
        return {ExclusiveCreation::existed, std::nullopt, 0};
    if (number != EINVAL && number != ENOSYS && number != EPERM && number != EOPNOTSUPP) {
        errno = number;
        return {ExclusiveCreation::failed, systemError("cannot create"), number};
    }

    // A file system without hard links or exclusive rename (some card formats): an exclusive
    // create still never replaces a file, though a reader may see it before it is complete.
    const int fd = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST)
            return {ExclusiveCreation::existed, std::nullopt, 0};
        return {ExclusiveCreation::failed, systemError("cannot create"), errno};
    }
    bool ok = writeAll(fd, data.constData(), data.size()) && ::fsync(fd) == 0;
    number = errno;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(target.constData());
        errno = number;
        return {ExclusiveCreation::failed, systemError("cannot write"), number};
    }
    return {ExclusiveCreation::created, std::nullopt, 0};
}

} // namespace varnel
