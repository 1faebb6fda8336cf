#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <optional>

namespace varnel {

// The file a download of the FTP client writes to. Only src/ingest includes this header.
namespace detail {

// The hidden file a download is written to before it takes the real name (downloadPartStem() and
// the two forms beside it). It is held locked while the download runs, so that no sweep and no
// other download takes it, and removed unless it was moved into place or kept for a later attempt.
//
// A download of a known version of a remote file writes to the part that version names: when a
// transfer is cut short (a slow link past its time limit, a stall, a broken connection, the
// application quitting) the bytes that arrived are kept there, and the next download of the same
// version goes on from where it stopped instead of starting over, once the server's bytes just
// before that point have proved to be the ones kept. Every other part of the same target that no
// download holds is of another version, or of an attempt that could not be resumed: it goes.
struct PartFile {
    int fd = -1;
    QByteArray path; // as the file system spells it
    bool committed = false;
    bool kept = false;
    bool resumable = false; // named after a version: may be kept for a later attempt
    qint64 resumeFrom = 0; // bytes already there from an earlier attempt
    qint64 written = 0; // bytes written by this attempt
    qint64 flushedUpTo = 0;

    ~PartFile();

    // Opens the part of `name` in `folder`: the one of `version` (resuming what it holds), else a
    // new one of a random name.
    bool open(const QString &folder, const QString &name, const std::optional<QByteArray> &version, int *errorNumber);

    // The `length` bytes the part holds from `offset` on; fewer when it cannot read them.
    QByteArray read(qint64 offset, qint64 length) const;

    // Keeps what arrived for the next attempt, on the disk: a power cut must not leave a part
    // whose length runs ahead of its data.
    void keepForLater();

    // Starts the part over, empty: what it held is of no use.
    bool startOver();

    // Puts the data on the disk and closes the file, whatever fails first; the errno of the
    // first failure, 0 when none.
    int flushAndClose();

    // Appends `size` bytes at the part's end; false, with the errno in `errorNumber`, when a write
    // fails.
    bool writeAll(const char *data, size_t size, int *errorNumber);

private:
    qint64 lengthTaken = 0;

    // Takes the part at `candidate` (only a new one with `createOnly`), positioned at its end.
    bool take(const QByteArray &candidate, bool createOnly, int *errorNumber);
};

} // namespace detail

} // namespace varnel
