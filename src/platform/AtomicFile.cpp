#include "platform/AtomicFile.h"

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
bool isTemporaryName(const char* entry, const QByteArray& stem)
{
    return hasSuffixForm(QByteArrayView(entry), stem, temporaryRandomLength, isLetterOrDigit,
                         QByteArrayView(temporaryEnding, temporaryEndingLength));
}

constexpr time_t staleAfterSeconds = 60;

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
    return hasTemporaryForm(name, 8, isLowerHexDigit, ".part");
}

namespace {

// Whether a transfer under way holds the file `name` of the folder open `directory` locked (a
// download keeps its hidden file so from its start to its end).
bool isLockedByATransfer(DIR *directory, const char *name)
{
    const int fd = ::openat(::dirfd(directory), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

// A write killed part-way leaves its temporary file behind. Those of the same target that have
// not changed for a minute belong to no write still running: they are removed. Nothing else in
// the folder is touched, and a failure here never stops the write.
void removeStaleTemporaries(const QByteArray& folder, const QByteArray& stem)
{
    DIR* directory = ::opendir(folder.constData());
    if (!directory)
        return;
    std::vector<QByteArray> stale;
    const time_t now = ::time(nullptr);
    while (const dirent* entry = ::readdir(directory)) {
        if (!isTemporaryName(entry->d_name, stem))
            continue;
        struct stat info {};
        if (::fstatat(::dirfd(directory), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)
            && now - info.st_mtime > staleAfterSeconds)
            stale.emplace_back(entry->d_name);
    }
    for (const QByteArray& name : stale)
        ::unlinkat(::dirfd(directory), name.constData(), 0);
    ::closedir(directory);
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

TemporarySweep removeStaleTemporaryFiles(const QString &folder)
{
    TemporarySweep sweep;
    DIR *directory = ::opendir(QFile::encodeName(folder).constData());
    if (!directory)
        return sweep;
    std::vector<QByteArray> stale;
    const time_t now = ::time(nullptr);
    while (const dirent *entry = ::readdir(directory)) {
        if (!isTemporaryFileName(QByteArrayView(entry->d_name)))
            continue;
        struct stat info = {};
        if (::fstatat(::dirfd(directory), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)
            && now - info.st_mtime > staleAfterSeconds && !isLockedByATransfer(directory, entry->d_name))
            stale.emplace_back(entry->d_name);
    }
    std::sort(stale.begin(), stale.end());
    for (const QByteArray &name : stale) {
        if (::unlinkat(::dirfd(directory), name.constData(), 0) == 0)
            sweep.removed.append(QFile::decodeName(name));
        else if (errno != ENOENT)
            sweep.failed.append(QFile::decodeName(name) + QStringLiteral(" (")
                                + QString::fromLocal8Bit(std::strerror(errno)) + QLatin1Char(')'));
    }
    ::closedir(directory);
    return sweep;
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

ExclusiveCreation createFileExclusively(const QString& path, const QByteArray& data, std::optional<unsigned> newFileMode)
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
