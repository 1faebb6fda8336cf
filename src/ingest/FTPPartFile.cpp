/*
 * Manages the temporary part file a download is written into. open either reopens the kept part of
 * an earlier attempt at the same server version and resumes after its bytes, or creates a part
 * under a random name; writeAll appends, flushAndClose makes the data durable, and the destructor
 * deletes the part unless it was committed or kept for a later resume.
 */
#include "ingest/FTPPartFile.h"

#include "ingest/FTPClientLog.h"
#include "platform/AtomicFile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace varnel {
namespace detail {

PartFile::~PartFile()
{
    if (fd >= 0)
        ::close(fd);
    if (!committed && !kept && !path.isEmpty())
        ::unlink(path.constData());
}

bool PartFile::open(const QString &folder, const QString &name, const std::optional<QByteArray> &version,
                    int *errorNumber)
{
    const QByteArray encodedFolder = QFile::encodeName(folder);
    const QByteArray stem = downloadPartStem(encodedFolder, QFile::encodeName(name));
    QByteArray own;
    if (version) {
        // The same version always gives the same name, the stem plus the first
        // kResumablePartDigits hex digits of its SHA-256, so a retry of that server file finds its
        // earlier bytes.
        own = stem + QCryptographicHash::hash(*version, QCryptographicHash::Sha256).toHex().left(kResumablePartDigits)
              + ".part";
    }
    // Every other part file of this stem is offered to the sweep; this version's own part is
    // spared.
    removeUnheldTemporaries(encodedFolder, [&stem, &own](const QByteArrayView entry, qint64) {
        return entry != own && isDownloadPartOf(entry, stem);
    });
    if (version) {
        if (take(encodedFolder + '/' + own, false, errorNumber)) {
            resumable = true;
            resumeFrom = lengthTaken;
            return true;
        }
        // Only these errors are logged; any failure to resume falls back to a fresh random name.
        if (*errorNumber == EPERM || *errorNumber == ELOOP) {
            log(QStringLiteral("The file at the kept part's name %1 is not one this program made; the download "
                               "starts over under another name")
                    .arg(QFile::decodeName(own)));
        }
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QByteArray candidate = encodedFolder + '/' + stem
                                     + QStringLiteral("%1.part")
                                           .arg(QRandomGenerator::global()->generate(), kDownloadPartDigits, 16,
                                                QLatin1Char('0'))
                                           .toLatin1();
        if (take(candidate, true, errorNumber))
            return true;
        // Taken by another download, or removed the moment it was made: another name.
        if (*errorNumber != EEXIST && *errorNumber != ENOENT)
            return false;
    }
    return false;
}

QByteArray PartFile::read(qint64 offset, qint64 length) const
{
    // pread leaves the file position alone, so appends carry on at the end; end of file or an
    // error cuts the result short, say to 6 of 10 bytes.
    QByteArray bytes(length, Qt::Uninitialized);
    qint64 done = 0;
    while (done < length) {
        const ssize_t count = ::pread(fd, bytes.data() + done, size_t(length - done), offset + done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        done += count;
    }
    bytes.truncate(done);
    return bytes;
}

void PartFile::keepForLater()
{
    // Only a resumable part with at least one byte is kept, and only once fdatasync succeeds;
    // otherwise the destructor deletes it.
    if (!resumable || resumeFrom + written <= 0)
        return;
    if (::fdatasync(fd) != 0)
        return;
    kept = true;
}

bool PartFile::startOver()
{
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
        return false;
    resumeFrom = 0;
    written = 0;
    flushedUpTo = 0;
    return true;
}

int PartFile::flushAndClose()
{
    // An fsync error wins over a close error; fd becomes -1 either way, so the destructor does not
    // close it again.
    int error = ::fsync(fd) == 0 ? 0 : errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    fd = -1;
    return error;
}

bool PartFile::writeAll(const char *data, size_t size, int *errorNumber)
{
    while (size > 0) {
        const ssize_t count = ::write(fd, data, size);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            *errorNumber = errno;
            return false;
        }
        data += count;
        size -= size_t(count);
        // written counts this session's bytes, which lie after the resumeFrom bytes already in the
        // file.
        written += count;
    }
    // Hands what has arrived to the disk as the transfer goes on, so the flush that comes
    // before the rename has little left to wait for.
    constexpr qint64 kFlushStep = 8 * 1024 * 1024;
    // With resumeFrom at 100 MiB and 8 MiB newly written, writeback of the range from 100 to 108
    // MiB starts and flushedUpTo becomes 8 MiB.
    if (written - flushedUpTo >= kFlushStep) {
        ::sync_file_range(fd, resumeFrom + flushedUpTo, written - flushedUpTo, SYNC_FILE_RANGE_WRITE);
        flushedUpTo = written;
    }
    return true;
}

bool PartFile::take(const QByteArray &candidate, bool createOnly, int *errorNumber)
{
    // A sweep that removed the file the moment it was opened leaves the name free: once more.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::optional<HeldTemporary> held = holdTemporaryFile(candidate, createOnly, errorNumber);
        if (!held) {
            if (*errorNumber == ENOENT && !createOnly)
                continue;
            return false;
        }
        // Seeks to the end so writes follow any bytes already there.
        if (::lseek(held->fd, held->size, SEEK_SET) != held->size) {
            *errorNumber = errno;
            ::close(held->fd);
            return false;
        }
        fd = held->fd;
        path = candidate;
        lengthTaken = held->size;
        return true;
    }
    return false;
}

} // namespace detail
} // namespace varnel
