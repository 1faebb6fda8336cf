#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace varnel {

// How far a replacement has gone when it returns.
enum class Durability {
    // The new content and the rename are flushed to disk: after a power cut the file is the old
    // one or the new one.
    onDisk,
    // Replaced in one step, the writing out left to the system: a program that is killed leaves
    // the old file or the new one, but a power cut may leave the new one empty. Only for copies
    // kept to be looked at, never for the user's files or for state the program relies on.
    inCache,
};

// Replaces (or creates) the file at `path` with `data` through a hidden temporary file in the same
// folder that is flushed to disk and renamed over the target in one step, so a reader sees the
// old file or the new one and never a torn one. An existing file keeps its permissions. On
// failure the old file is untouched and the error text is returned.
std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& data);
// The same with the new content given in parts, written one after the other (no joined copy).
std::optional<QString> writeFileAtomically(const QString& path, const QList<QByteArrayView>& parts);
// The same, but a file that does not exist yet is created with exactly these permission bits
// (e.g. 0600 for private files) instead of those the umask allows.
std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& data, unsigned newFileMode,
                                           Durability durability = Durability::onDisk);

// Every hidden temporary file this program leaves beside a file it writes carries this mark in its
// name, after the name of the file it stands for, and nothing else in the user's folders may be
// taken for one of them: a folder holds the photographer's own hidden files too (".roster.backup",
// another program's ".IMG_1.jpg.0123abcd.part"), which look much alike.
inline constexpr char temporaryFileMark[] = "varnel-captions-";

// The start of the name of a hidden temporary file beside the file `name` of `folder` (both as
// the file system spells them), up to and with the mark, to which the caller adds `suffixLength`
// bytes of its own: "." + name + "." + mark, or, where that would pass the file system's limit on
// a name, the name cut between UTF-8 characters followed by 8 hex digits of the SHA-256 digest of
// the whole name, so that names sharing a long start still get temporaries of their own:
// "." + cut name + "." + digest + "." + mark.
QByteArray temporaryStem(const QByteArray &folder, const QByteArray &name, int suffixLength);

// Whether the process's user may write the file at `path`, judged before replacing a user's
// file: a rename would replace even a read-only file, since only the folder's permissions
// count for it. Ordinary users get the system's own answer (mode, owner, group, access control
// lists). Root, who may write anything, is held to the mode bits of the class it falls in
// (owner, group or others), so a file marked read-only stays so for it too. True when no file
// is there or its status cannot be read (the write then fails or succeeds on its own).
bool userMayWriteFile(const QString& path);

// Appends `data` at the end of the existing file at `path` (never creating it); the error text
// on failure. A failed write may leave part of the data appended.
std::optional<QString> appendToExistingFile(const QString& path, const QByteArray& data);

// The outcome of createFileExclusively().
struct ExclusiveCreation {
    enum Outcome { created, existed, failed };
    Outcome outcome;
    std::optional<QString> error; // when failed
    int errorNumber = 0;          // errno of the failure
};

// Creates the file at `path` with `data` only when no file of that name exists, and never
// replaces one that appears while it is being written (another program may write the same
// name at the same moment). The content is written to a hidden temporary file first and linked
// into place, so the file appears complete.
// With newFileMode, the file gets exactly these permission bits.
ExclusiveCreation createFileExclusively(const QString& path, const QByteArray& data,
                                        std::optional<unsigned> newFileMode = std::nullopt);

// What a sweep of temporary files did in one folder.
struct TemporarySweep {
    QStringList removed; // the names of the files removed
    QStringList failed; // "<name> (<reason>)" of those that could not be removed

    bool isEmpty() const { return removed.isEmpty() && failed.isEmpty(); }
    // One log line, names escaped: "Removed 2 stale temporary files from <folder>: <name>, <name>",
    // followed by "; could not remove <name> (<reason>), ..." when some could not be.
    QString summary(const QString &folder) const;
};

// An FTP download writes to a hidden part beside its target and holds it locked (flock) while it
// runs; the part takes the target's name once every byte has arrived. A part that goes when its
// download ends is "." + name + "." + mark + 8 lower-case hex digits (random) + ".part". One named
// after the version of the remote file has 16 hex digits instead: when its transfer is cut short it
// keeps what arrived, and a later download of that version goes on from there. Such a part is a
// download's progress, not litter.
inline constexpr int kDownloadPartDigits = 8;
inline constexpr int kResumablePartDigits = 16;
// The start of the names of the parts of the file `name` of `folder` (both as the file system
// spells them), up to and with the mark: temporaryStem() with room for the longer form.
QByteArray downloadPartStem(const QByteArray &folder, const QByteArray &name);
// Whether `name` is a part, of either form, of the target whose stem is `stem`.
bool isDownloadPartOf(QByteArrayView name, QByteArrayView stem);
// Whether `name` is a part named after a version.
bool isResumablePartName(QByteArrayView name);

// A temporary file of this program's, open for reading and writing and locked, so that no sweep
// and no other transfer takes it while it is held. Closing the descriptor lets it go.
struct HeldTemporary {
    int fd = -1;
    qint64 size = 0; // its length when it was taken
};
// Opens the temporary file `path` (creating it; with `createOnly`, only creating it) and locks it.
// Only a regular file of this user's with one link, whose name still points at it once it is
// locked, is taken: a file someone else planted there, or a link, never is. None when another
// transfer holds it (EWOULDBLOCK), the file there is not such a file (EPERM), or it cannot be
// opened (its errno); `errorNumber` says which.
std::optional<HeldTemporary> holdTemporaryFile(const QByteArray &path, bool createOnly, int *errorNumber);

// Removes from `folder` the temporary files of this program's (isTemporaryFileName()) that `picks`
// chooses, given the name and how many seconds ago the file last changed, and that no transfer
// holds. Each is locked first and removed while held, and only while its name still points at the
// file locked, so that a download that takes it at the same moment either holds it (and it stays)
// or finds it gone. Only regular files of this user's (a symbolic link is not followed); no
// subfolder is entered; a file that cannot be removed is only reported.
TemporarySweep removeUnheldTemporaries(const QByteArray &folder,
                                       const std::function<bool(QByteArrayView name, qint64 ageSeconds)> &picks);

// Removes from `folder` the temporary files that this program's writes leave behind when they
// are cut off (killed, crashed, power cut), known by the mark in their names:
// - those of a replacement or creation above (the JPEG and sidecar writers' too):
//   "." + name + "." + mark + 6 letters or digits + ".tmp";
// - those of an FTP download (both forms above);
// a name too long for the file system is cut and followed by "." and 8 hex digits of its digest.
// A file goes once it has not been modified for a minute; a part named after a version, which a
// later download goes on with (after a restart too), once it has not been for a day. A write
// still under way keeps its file, and so does a download that holds its part. A name that merely
// looks alike is never touched (other programs' temporaries, the user's hidden files, and the
// unmarked temporaries of earlier versions of this program). A folder that cannot be read gives
// an empty sweep.
TemporarySweep removeStaleTemporaryFiles(const QString &folder);
// Whether `name` (as the file system spells it) has one of the forms above.
bool isTemporaryFileName(QByteArrayView name);

} // namespace varnel
