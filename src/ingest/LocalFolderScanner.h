#pragma once

#include "platform/FileSystem.h"
#include "platform/TaskSlots.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

namespace varnel {

class FileCaptioning;

// The scan of the watch folder in local auto mode: lists the folder, decides for every image in
// it whether it still needs a caption, starts one captioning task per image that does and waits
// until all of them have ended. It reports through log lines only ("[AppDelegate] ..."): the
// caption engine keeps the status line and the counters of each file. Main thread only.
//
// A file is left alone when the manifest records it as processed (asked first, so the poll never
// opens a file the manifest answers for), when the tracker has it in progress, when it failed
// less than a minute ago, or when it already carries a caption of 51 characters or more (the
// JPEG's own, or the RAW file's sidecar, which is created from the template when missing). A
// caption found once is not read again while the file (and a RAW file's sidecar) keeps its size
// and modification time: the earlier finding stands, and the scan writes no line about the file
// (see unchangedFileLinesWanted()). Findings last until forgetFindings(), which every start of
// auto mode calls.
// A file that is still being written waits for a later scan: one whose size or modification
// time changed since the previous scan, or that was modified in the last 2 seconds. Captioning
// it now would read a cut-off image, and replacing a file that a copier still writes would lose
// the rest of the copy.
//
// Scans may overlap: the poll starts one every 10 seconds whether or not the last has ended, and
// the tracker keeps a file from being queued by two of them. The captioning tasks of all scans
// share one limit on how many call the engine at once; the others wait in the order they were
// queued, still in progress for the tracker. The checks and the captioning of each file are
// those every road of auto mode shares (FileCaptioning).
class LocalFolderScanner
{
public:
    struct Timing {
        // How long each task waits before it captions its file, so that a file still being
        // copied in has time to be complete.
        std::chrono::milliseconds startDelay = std::chrono::seconds(2);
        // How many tasks call the engine at once. Each call decodes a full-size image and sends
        // a model request; a card of hundreds of images must not start them all together.
        int maxCaptionsInFlight = 3;
    };

    // `files` must outlive the scanner. A task of a file that is under way when the scanner goes
    // ends at its next resumption, without touching `files` again.
    LocalFolderScanner(FileCaptioning &files, Timing timing);
    ~LocalFolderScanner();
    LocalFolderScanner(const LocalFolderScanner &) = delete;
    LocalFolderScanner &operator=(const LocalFolderScanner &) = delete;

    // Never throws; ends when every task it started has ended.
    QCoro::Task<> scanAndProcessFolder(QString folder);

    // Forgets the captions found so far: the next scan reads every file again.
    void forgetFindings() { m_knownCaptions.clear(); }

    // How many tasks call the engine now, and how many wait for their turn.
    int captionsInFlight() const { return m_shared->slots.inUse(); }
    qsizetype captionsWaiting() const { return m_shared->slots.waiting(); }

private:
    struct Results {
        int processed = 0;
        int failed = 0;
    };
    enum class CaptionCheck { needsCaption, hasCaption, noSidecar };
    // A caption of the threshold's length or more that a scan found, with the status of the files
    // it was read from as they were looked at before the read.
    struct KnownCaption {
        FileStatus image;
        QString sidecarPath; // empty for a JPEG
        std::optional<FileStatus> sidecar;
        qsizetype length = 0;
    };
    // What the tasks of the files share with the scanner, which may go while they wait: the slots
    // they take turns in, and whether the scanner has gone, which each task checks after every
    // suspension. Main thread only.
    struct Shared {
        explicit Shared(int limit)
            : slots(limit)
        {
        }
        TaskSlots slots;
        bool scannerGone = false;
    };

    // Whether the image still needs a caption; logs what it found. `found` receives the sidecar
    // and its status as they were before the read, and the length of a caption long enough.
    CaptionCheck checkCaption(const QString &name, const QString &path, KnownCaption *found) const;
    // The caption found earlier, while neither the image nor its sidecar has changed since.
    std::optional<KnownCaption> unchangedKnownCaption(const QString &path, const FileStatus &status) const;
    QCoro::Task<> captionScannedFile(QString name, QString path, std::shared_ptr<Results> results);

    FileCaptioning &m_files;
    Timing m_timing;
    std::shared_ptr<Shared> m_shared;
    // The status of each file the last scan looked at, and the files it found still being
    // written (their wait is logged once, when it begins).
    QHash<QString, FileStatus> m_lastSeen;
    QSet<QString> m_stillBeingWritten;
    // The captions found in the files of the folder, by path, as the last scan left them.
    QHash<QString, KnownCaption> m_knownCaptions;
};

} // namespace varnel
