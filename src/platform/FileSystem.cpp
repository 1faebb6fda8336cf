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


} // namespace

FolderListing listFolder(const QString &folder)
{
    FolderListing listing;
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) {
        listing.error = reason(errno);
        return listing;
    }
    errno = 0;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        FolderEntry listed;
        listed.path = folder + QLatin1Char('/') + QFile::decodeName(entry->d_name);
        if (entry->d_type == DT_DIR)
            listed.isDirectory = true;
        else if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK)
            listed.isDirectory = QFileInfo(listed.path).isDir();
        listing.entries.append(std::move(listed));
        errno = 0;
    }
    const int readError = errno;
    ::closedir(dir);
    if (readError != 0) {
        listing.entries.clear();
        listing.error = reason(readError);
        return listing;
    }
    std::sort(listing.entries.begin(), listing.entries.end(),
              [](const FolderEntry &a, const FolderEntry &b) { return a.path < b.path; });
    return listing;
}

std::optional<Error> ensurePrivateFolder(const QString &path)
{
    if (QFileInfo::exists(path))
        return std::nullopt;
    const QString parent = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(parent))
        return fileError(FileError::cannotCreateFolder, parent, errno ? errno : EACCES);
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST)
        return fileError(FileError::cannotCreateFolder, path, errno);
    return std::nullopt;
}

bool entryExists(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

bool isReadableFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    const bool isFolder = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
    ::close(fd);
    return !isFolder;
}

FileContents readFileContents(const QString &path, qsizetype limit)
{
    FileContents contents;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        contents.failure = fileError(FileError::cannotOpen, path, errno);
        return contents;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        const int number = S_ISDIR(info.st_mode) ? EISDIR : errno;
        ::close(fd);
        contents.failure = fileError(FileError::cannotRead, path, number);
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
            contents.bytes.clear();
            contents.failure = fileError(FileError::cannotRead, path, number);
            return contents;
        }
        if (n == 0)
            break;
        contents.bytes.append(chunk, n);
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

std::optional<Error> touchModificationTime(const QString &path)
{
    if (::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), nullptr, 0) != 0)
        return fileError(FileError::cannotSetModificationDate, path, errno);
    return std::nullopt;
}

} // namespace varnel
