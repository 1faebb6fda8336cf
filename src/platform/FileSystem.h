#pragma once

#include "platform/FileError.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <optional>
#include <sys/stat.h>

// The file-system calls the program makes below Qt: listing a folder, making a private folder,
// reading a file and its status, touching a file. Safe from any thread.
namespace varnel {

// What is at a path, symbolic links followed.
enum class EntryKind {
    regularFile,
    folder,
    // A named pipe, a socket or a device: never read as a file. Opening a named pipe waits for
    // a writer, for ever if none comes; opening a device may act on it.
    namedPipe,
    socket,
    device,
    missing, // nothing, or a symbolic link that leads nowhere (or that cannot be followed)
};

// The kind of the entry at `path`, symbolic links followed; nothing is opened.
EntryKind entryKind(const QString &path);
// "regular file", "folder", "named pipe", "socket", "device", "missing", as log lines name it.
QString entryKindText(EntryKind kind);

// One entry of a folder listing.
struct FolderEntry {
    QString path; // the folder's path, a slash and the entry's name
    bool isDirectory = false; // a symbolic link counts as what it points to
    EntryKind kind = EntryKind::regularFile; // likewise
};

// The entries of a folder, or the system's reason ("No such file or directory") why they could
// not be read; no entries then.
struct FolderListing {
    QList<FolderEntry> entries;
    std::optional<QString> error;
};

// The folder's direct entries without hidden ones (names beginning with a dot), sorted by name:
// the directory's own order on Linux file systems is a hash order that means nothing to a user.
FolderListing listFolder(const QString &folder);

// Creates the folder readable by the user only (0700), with any missing parent folders made as
// the umask allows. An existing folder is left as it is. On failure: "Cannot create the folder
// <path>: <reason>".
std::optional<Error> ensurePrivateFolder(const QString &path);

// True when there is an entry of this name, a symbolic link that points nowhere included.
bool entryExists(const QString &path);

// A descriptor open for reading on the regular file at `path` (symbolic links followed), or why
// there is none. Anything else is refused without being opened: a folder with EISDIR ("Is a
// directory"), a named pipe, socket or device with EINVAL ("Not a regular file"). The open
// itself never waits, so a file swapped for a named pipe after the test is refused too.
struct OpenedFile {
    int fd = -1; // close-on-exec; the caller closes it
    int errorNumber = 0;
    QString reason; // the failure in words
};
OpenedFile openRegularFile(const QString &path);
// The same into `file`, which then owns the descriptor; `mode` must be for reading. False when
// there is none, with the reason in `reason` when given.
bool openRegularFile(QFile &file, QIODevice::OpenMode mode, QString *reason = nullptr);

// True when the path is a regular file (symbolic links followed) that opens for reading.
bool isReadableFile(const QString &path);

// The bytes of a file, or why they could not be read; no bytes then.
struct FileContents {
    QByteArray bytes;
    std::optional<Error> failure;
};

// The file's bytes, read to its end or until more than `limit` bytes were read (a caller that
// refuses large files sees that it is over its limit). On failure: "Cannot open <path>: <reason>"
// or "Cannot read <path>: <reason>" (a folder: "Is a directory"; a named pipe, socket or device:
// "Not a regular file", and it is not opened).
FileContents readFileContents(const QString &path, qsizetype limit);

// What the file system records of a file.
struct FileStatus {
    qint64 size = 0;
    qint64 modifiedSeconds = 0;     // the modification time: seconds since 1970 (UTC) ...
    qint64 modifiedNanoseconds = 0; // ... and nanoseconds within that second

    friend bool operator==(const FileStatus &, const FileStatus &) = default;
};

// The status of the file at `path`, symbolic links followed; nullopt when there is none.
std::optional<FileStatus> fileStatus(const QString &path);
// The same, of a regular file only: nullopt also when `path` names a folder, a pipe or a device.
std::optional<FileStatus> regularFileStatus(const QString &path);

// Whether two status readings are of one file: the same device and inode.
bool isSameFile(const struct stat &a, const struct stat &b);
// Whether the two paths name one file, symbolic links followed (on a file system that ignores
// letter case, two spellings of one name do); false when either names nothing.
bool isSameFile(const QString &a, const QString &b);

// Sets the file's modification (and access) time to now, for software that watches modification
// dates. On failure: "Cannot set the modification date of <path>: <reason>".
std::optional<Error> touchModificationTime(const QString &path);

} // namespace varnel
