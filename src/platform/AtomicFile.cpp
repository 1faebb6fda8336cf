#include "platform/AtomicFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

} // namespace

// QSaveFile is not used here: in Qt 6.4 it commits a truncated file when the disk fills up
// part-way through a write (a short write is not reported as an error).
std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& data)
{
    return writeFileAtomically(path, QList<QByteArrayView>{QByteArrayView(data)});
}

std::optional<QString> writeFileAtomically(const QString& path, const QList<QByteArrayView>& parts)
{
    const QFileInfo info(path);
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    // A hidden name, so that folder scans never pick up a half-written file.
    QByteArray temporary = QFile::encodeName(info.absolutePath() + QLatin1String("/.")
                                             + info.fileName() + QLatin1String(".XXXXXX"));

    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return systemError("cannot create a temporary file");

    std::optional<QString> error;
    struct stat existing {};
    if (::stat(target.constData(), &existing) == 0) {
        if (::fchmod(fd, existing.st_mode & 07777) != 0)
            error = systemError("cannot copy the file's permissions");
    } else {
        // A new file gets the permissions the user's umask allows, as with an ordinary create.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
    }
    for (const QByteArrayView& part : parts) {
        if (!error && !writeAll(fd, part.data(), part.size()))
            error = systemError("cannot write");
    }
    if (!error && ::fsync(fd) != 0)
        error = systemError("cannot flush to disk");
    if (::close(fd) != 0 && !error)
        error = systemError("cannot close");
    if (!error && ::rename(temporary.constData(), target.constData()) != 0)
        error = systemError("cannot replace the file");
    if (error) {
        ::unlink(temporary.constData());
        return error;
    }

    // Make the rename itself durable.
    const int folder = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return std::nullopt;
}

} // namespace varnel
