/*
 * Wraps POSIX calls (stat, lstat, opendir and readdir, open, mkdir, utimensat) on paths converted
 * with QFile::encodeName, and turns errno into the system's reason text or a FileError. The first
 * openRegularFile is the gate that isReadableFile, readFileContents and the QFile overload all
 * pass through. It checks the entry's type before and after a non-blocking open, so none of them
 * waits on a named pipe or reads a device. A listing takes each entry's kind from readdir's type
 * and falls back to a stat only where that type tells nothing.
 */
#include "FileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnel {
namespace {

QString reason(int number)
{
    return QString::fromLocal8Bit(std::strerror(number));
}

EntryKind kindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return EntryKind::regularFile;
    if (S_ISDIR(mode))
        return EntryKind::folder;
    if (S_ISFIFO(mode))
        return EntryKind::namedPipe;
    if (S_ISSOCK(mode))
        return EntryKind::socket;
    // Whatever passes none of the four tests, character and block devices among them, is reported
    // as a device.
    return EntryKind::device;
}

// The kind a listing's type tells without a look at the entry; symbolic links and file
// systems that tell no type are looked at.
std::optional<EntryKind> kindOfListed(unsigned char type)
{
    // DT_LNK and DT_UNKNOWN reach the default, so the caller stats the path, which follows the
    // link.
    switch (type) {
    case DT_REG:
        return EntryKind::regularFile;
    case DT_DIR:
        return EntryKind::folder;
    case DT_FIFO:
        return EntryKind::namedPipe;
    case DT_SOCK:
        return EntryKind::socket;
    case DT_CHR:
    case DT_BLK:
        return EntryKind::device;
    default:
        return std::nullopt;
    }
}

// Used for EINVAL refusals, since strerror(EINVAL) itself would only say "Invalid argument".
const QString notRegularReason = QStringLiteral("Not a regular file");

} // namespace

EntryKind entryKind(const QString &path)
{
    struct stat info {
    };
    // Any stat failure (no entry, a dangling link, a parent folder that cannot be searched) is
    // reported as missing.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return EntryKind::missing;
    return kindOf(info.st_mode);
}

QString entryKindText(EntryKind kind)
{
    switch (kind) {
    case EntryKind::regularFile:
        return QStringLiteral("regular file");
    case EntryKind::folder:
        return QStringLiteral("folder");
    case EntryKind::namedPipe:
        return QStringLiteral("named pipe");
    case EntryKind::socket:
        return QStringLiteral("socket");
    case EntryKind::device:
        return QStringLiteral("device");
    case EntryKind::missing:
        return QStringLiteral("missing");
    }
    return {};
}

FolderListing listFolder(const QString &folder)
{
    FolderListing listing;
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) {
        listing.error = reason(errno);
        return listing;
    }
    // readdir returns null both at the end and on an error, so errno is cleared before each call;
    // a non-zero errno after the loop therefore means the read failed. It is cleared again inside
    // the loop because the fallback stat may set it.
    errno = 0;
    while (const dirent *entry = ::readdir(dir)) {
        // Skips ".", ".." and every hidden name alike.
        if (entry->d_name[0] == '.')
            continue;
        FolderEntry listed;
        listed.path = folder + QLatin1Char('/') + QFile::decodeName(entry->d_name);
        const std::optional<EntryKind> listedKind = kindOfListed(entry->d_type);
        listed.kind = listedKind ? *listedKind : entryKind(listed.path);
        listed.isDirectory = listed.kind == EntryKind::folder;
        listing.entries.append(std::move(listed));
        errno = 0;
    }
    const int readError = errno;
    ::closedir(dir);
    // Entries read before the error are dropped, so a caller sees either the whole folder or none
    // of it.
    if (readError != 0) {
        listing.entries.clear();
        listing.error = reason(readError);
        return listing;
    }
    // QString's operator< compares UTF-16 code units, so the order is case-sensitive: "B" sorts
    // before "a".
    std::sort(listing.entries.begin(), listing.entries.end(),
              [](const FolderEntry &a, const FolderEntry &b) { return a.path < b.path; });
    return listing;
}

std::optional<Error> ensurePrivateFolder(const QString &path)
{
    // QFileInfo::exists follows links, and any existing entry counts, a file of that name
    // included.
    if (QFileInfo::exists(path))
        return std::nullopt;
    const QString parent = QFileInfo(path).absolutePath();
    // Only the last folder gets 0700; parents take the umask. mkpath may leave errno at 0, in
    // which case EACCES is reported.
    if (!QDir().mkpath(parent))
        return fileError(FileError::cannotCreateFolder, parent, errno ? errno : EACCES);
    // EEXIST is accepted because another writer may create the folder between the exists test and
    // this call.
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST)
        return fileError(FileError::cannotCreateFolder, path, errno);
    return std::nullopt;
}

bool entryExists(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

OpenedFile openRegularFile(const QString &path)
{
    OpenedFile opened;
    // Records the failure in `opened` and returns a copy of it, fd still -1.
    const auto fail = [&opened](int number, const QString &why) {
        opened.errorNumber = number;
        opened.reason = why;
        return opened;
    };
    const auto refuse = [&fail](mode_t mode) {
        return S_ISDIR(mode) ? fail(EISDIR, reason(EISDIR)) : fail(EINVAL, notRegularReason);
    };
    const QByteArray name = QFile::encodeName(path);
    struct stat info {
    };
    if (::stat(name.constData(), &info) != 0)
        return fail(errno, reason(errno));
    if (!S_ISREG(info.st_mode))
        return refuse(info.st_mode);
    // The entry may have been swapped since: the open does not wait, and what it opened is
    // looked at again.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return fail(errno, reason(errno));
    // fstat tells what the descriptor actually refers to, whatever happened to the path since the
    // stat.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        // When fstat itself failed, info still holds the first stat's regular mode, so the errno
        // branch is taken; otherwise refuse uses the new mode. errno is saved before close can
        // change it.
        const int number = errno;
        ::close(fd);
        return S_ISREG(info.st_mode) ? fail(number, reason(number)) : refuse(info.st_mode);
    }
    // Reads of a regular file never wait on the flag; it is cleared for those who test it.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    opened.fd = fd;
    return opened;
}

bool openRegularFile(QFile &file, QIODevice::OpenMode mode, QString *reason)
{
    const OpenedFile opened = openRegularFile(file.fileName());
    if (opened.fd < 0) {
        if (reason)
            *reason = opened.reason;
        return false;
    }
    // Only a mode that writes can fail here (Qt's seek for appending); whether Qt then closed
    // the descriptor is not told, so it is not closed again.
    if (!file.open(opened.fd, mode, QFileDevice::AutoCloseHandle)) {
        if (reason)
            *reason = file.errorString();
        return false;
    }
    return true;
}

bool isReadableFile(const QString &path)
{
    const OpenedFile opened = openRegularFile(path);
    if (opened.fd < 0)
        return false;
    ::close(opened.fd);
    return true;
}

FileContents readFileContents(const QString &path, qsizetype limit)
{
    FileContents contents;
    const OpenedFile opened = openRegularFile(path);
    const int fd = opened.fd;
    if (fd < 0) {
        // What is there but is no file cannot be read; what cannot be reached cannot be opened.
        const bool notAFile = opened.errorNumber == EISDIR || opened.errorNumber == EINVAL;
        contents.failure = fileError(notAFile ? FileError::cannotRead : FileError::cannotOpen, path, opened.reason,
                                     opened.errorNumber);
        return contents;
    }
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int number = errno;
            ::close(fd);
            // Bytes read before the failure are dropped, so a failure never comes with partial
            // contents.
            contents.bytes.clear();
            contents.failure = fileError(FileError::cannotRead, path, number);
            return contents;
        }
        if (n == 0)
            break;
        contents.bytes.append(chunk, n);
        // Reading stops in the chunk that passes the limit, so bytes can exceed it by up to a
        // chunk: with a limit of 100, a 65536-byte file returns all 65536 bytes, and size() >
        // limit tells the caller.
        if (contents.bytes.size() > limit)
            break;
    }
    ::close(fd);
    return contents;
}

std::optional<FileStatus> fileStatus(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return FileStatus{info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

std::optional<FileStatus> regularFileStatus(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return FileStatus{info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

bool isSameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool isSameFile(const QString &a, const QString &b)
{
    struct stat first {}, second {};
    // The second stat is made only when the first succeeded.
    return ::stat(QFile::encodeName(a).constData(), &first) == 0
           && ::stat(QFile::encodeName(b).constData(), &second) == 0 && isSameFile(first, second);
}

std::optional<Error> touchModificationTime(const QString &path)
{
    // Null times set both access and modification to the current time; flags 0 follows symbolic
    // links.
    if (::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), nullptr, 0) != 0)
        return fileError(FileError::cannotSetModificationDate, path, errno);
    return std::nullopt;
}

} // namespace varnel
