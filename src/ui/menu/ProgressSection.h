#pragma once

#include <QObject>

class QLabel;
class QWidget;

namespace varnel {
class StatusStore;
}

namespace varnel::ui {

class ElidedLabel;
class ProgressBar;
class Spinner;

// What the background work is doing, read from the status store: the FTP block (the file being
// captioned with the run's bar, or the watcher's state with its spinner and download bar) and
// the processing block of a local run (current file or status line, image count, the batch
// with its bar and, for two batches or more, the batch count with a thin overall bar). It fills
// the two blocks the view placed; the view shows or hides the blocks themselves.
class ProgressSection : public QObject
{
    Q_OBJECT

public:
    ProgressSection(StatusStore &status, QWidget *ftpBlock, QWidget *processingBlock, QObject *parent);

    void refresh();

private:
    void refreshFTP();
    void refreshProcessing();

    StatusStore &m_status;
    // FTP block, processing form.
    QWidget *m_ftpProcessing = nullptr;
    ElidedLabel *m_ftpFile = nullptr;
    QLabel *m_ftpPosition = nullptr;
    ProgressBar *m_ftpOverall = nullptr;
    // FTP block, watcher form.
    QWidget *m_ftpWatcher = nullptr;
    QWidget *m_ftpStateRow = nullptr;
    Spinner *m_ftpSpinner = nullptr;
    ElidedLabel *m_ftpMessage = nullptr;
    ProgressBar *m_ftpDownload = nullptr;
    // Processing block.
    Spinner *m_waitSpinner = nullptr;
    ElidedLabel *m_current = nullptr;
    QLabel *m_count = nullptr;
    QLabel *m_batch = nullptr;
    ProgressBar *m_batchBar = nullptr;
    QWidget *m_batchesRow = nullptr;
    QLabel *m_batches = nullptr;
    ProgressBar *m_overallBar = nullptr;
};

} // namespace varnel::ui
