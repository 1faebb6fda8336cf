/*
 * Builds the status widgets inside the FTP block and the processing block that the caller passes
 * in, then refreshes their text, bar values and visibility from the status store. The constructor
 * creates every widget once and appends it to the layout of one of the two blocks. refresh() only
 * reads the store. The FTP block gets two alternative forms, a processing form and a watcher form,
 * and refreshFTP() shows exactly one of them. Both blocks must already carry a QBoxLayout, because
 * boxOf() casts the layout without checking it.
 */
#include "ui/menu/ProgressSection.h"

#include "stores/StatusStore.h"
#include "ui/shared/Binding.h"
#include "ui/shared/ElidedLabel.h"
#include "ui/shared/ProgressIndicators.h"
#include "ui/shared/TextStyles.h"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace varnel::ui {
namespace {

// Every text of the blocks: the caption style in the secondary colour. Counts and positions
// keep their width as they change, DejaVu Sans drawing every digit equally wide.
template <typename Label>
Label *blockText(const QString &name, QWidget *parent, Label *label)
{
    // Works for both QLabel and ElidedLabel and returns the label it was given, so each factory
    // call fits in one expression. The colour comes from the parent's palette, not the label's.
    label->setObjectName(name);
    // Plain text makes file names and status messages show literally, even if they contain
    // characters that Qt would otherwise read as rich text.
    label->setTextFormat(Qt::PlainText);
    applyTextStyle(*label, TextStyle::caption);
    setForeground(*label, secondaryColor(parent->palette()));
    return label;
}

QLabel *plainText(const QString &name, QWidget *parent)
{
    return blockText(name, parent, new QLabel(parent));
}

ElidedLabel *elidedText(const QString &name, Qt::TextElideMode mode, QWidget *parent)
{
    return blockText(name, parent, new ElidedLabel(mode, parent));
}

// Creates a child widget with a box layout in the given direction and no margins. A negative
// spacing, as in row(..., -1, ...), keeps the style's default spacing.
QWidget *row(const QString &name, QWidget *parent, int spacing, QBoxLayout::Direction direction)
{
    auto *widget = new QWidget(parent);
    widget->setObjectName(name);
    auto *layout = new QBoxLayout(direction, widget);
    layout->setContentsMargins(0, 0, 0, 0);
    if (spacing >= 0)
        layout->setSpacing(spacing);
    return widget;
}

QBoxLayout *boxOf(QWidget *widget)
{
    // Unchecked cast: use it only on widgets whose layout is a QBoxLayout, meaning those made by
    // row() and the two blocks the caller hands in.
    return static_cast<QBoxLayout *>(widget->layout());
}

} // namespace

ProgressSection::ProgressSection(StatusStore &status, QWidget *ftpBlock, QWidget *processingBlock, QObject *parent)
    : QObject(parent)
    , m_status(status)
{
    // FTP block while a file is captioned: name and position over the run's bar.
    m_ftpProcessing = row(QStringLiteral("ftpProcessingForm"), ftpBlock, 4, QBoxLayout::TopToBottom);
    // The top margin of 4 separates the processing form from whatever sits above it in the FTP
    // block.
    boxOf(m_ftpProcessing)->setContentsMargins(0, 4, 0, 0);
    QWidget *fileRow = row(QStringLiteral("ftpFileRow"), m_ftpProcessing, -1, QBoxLayout::LeftToRight);
    m_ftpFile = elidedText(QStringLiteral("ftpCurrentFile"), Qt::ElideMiddle, fileRow);
    // Stretch 1 gives the file name all spare width, so the position keeps its natural size and
    // long names are cut in the middle.
    boxOf(fileRow)->addWidget(m_ftpFile, 1);
    m_ftpPosition = plainText(QStringLiteral("ftpFilePosition"), fileRow);
    boxOf(fileRow)->addWidget(m_ftpPosition);
    boxOf(m_ftpProcessing)->addWidget(fileRow);
    m_ftpOverall = new ProgressBar(m_ftpProcessing);
    m_ftpOverall->setObjectName(QStringLiteral("ftpOverallProgress"));
    boxOf(m_ftpProcessing)->addWidget(m_ftpOverall);
    // Both forms go into ftpBlock side by side in the layout; refreshFTP() hides whichever one
    // does not apply.
    boxOf(ftpBlock)->addWidget(m_ftpProcessing);

    // FTP block otherwise: what the watcher does, and the download's bar.
    m_ftpWatcher = row(QStringLiteral("ftpWatcherForm"), ftpBlock, 4, QBoxLayout::TopToBottom);
    m_ftpStateRow = row(QStringLiteral("ftpStateRow"), m_ftpWatcher, 4, QBoxLayout::LeftToRight);
    m_ftpSpinner = new Spinner(8, m_ftpStateRow);
    m_ftpSpinner->setObjectName(QStringLiteral("ftpSpinner"));
    boxOf(m_ftpStateRow)->addWidget(m_ftpSpinner, 0, Qt::AlignVCenter);
    m_ftpMessage = elidedText(QStringLiteral("ftpStatusMessage"), Qt::ElideRight, m_ftpStateRow);
    boxOf(m_ftpStateRow)->addWidget(m_ftpMessage, 1);
    boxOf(m_ftpWatcher)->addWidget(m_ftpStateRow);
    m_ftpDownload = new ProgressBar(m_ftpWatcher);
    m_ftpDownload->setObjectName(QStringLiteral("ftpDownloadProgress"));
    boxOf(m_ftpWatcher)->addWidget(m_ftpDownload);
    boxOf(ftpBlock)->addWidget(m_ftpWatcher);

    // Processing block, row 1: spinner while the model is asked, file or status, image count.
    QWidget *first = row(QStringLiteral("processingFileRow"), processingBlock, -1, QBoxLayout::LeftToRight);
    m_waitSpinner = new Spinner(12, first);
    m_waitSpinner->setObjectName(QStringLiteral("waitingSpinner"));
    boxOf(first)->addWidget(m_waitSpinner, 0, Qt::AlignVCenter);
    m_current = elidedText(QStringLiteral("processingCurrent"), Qt::ElideMiddle, first);
    // Stretch 1 lets the file or status text absorb the row's spare width, with the count pinned
    // at the right.
    boxOf(first)->addWidget(m_current, 1);
    m_count = plainText(QStringLiteral("processingCount"), first);
    boxOf(first)->addWidget(m_count);
    boxOf(processingBlock)->addWidget(first);

    // Row 2: the batch under way and its bar.
    QWidget *second = row(QStringLiteral("processingBatchRow"), processingBlock, 6, QBoxLayout::LeftToRight);
    m_batch = plainText(QStringLiteral("processingBatch"), second);
    boxOf(second)->addWidget(m_batch);
    m_batchBar = new ProgressBar(second);
    m_batchBar->setObjectName(QStringLiteral("currentBatchProgress"));
    boxOf(second)->addWidget(m_batchBar, 1, Qt::AlignVCenter);
    boxOf(processingBlock)->addWidget(second);

    // Row 3: the batch count with the thin bar of the whole run.
    m_batchesRow = row(QStringLiteral("processingBatchesRow"), processingBlock, 6, QBoxLayout::LeftToRight);
    m_batches = plainText(QStringLiteral("processingBatches"), m_batchesRow);
    boxOf(m_batchesRow)->addWidget(m_batches);
    m_overallBar = new ProgressBar(m_batchesRow, 2);
    m_overallBar->setObjectName(QStringLiteral("batchAwareProgress"));
    boxOf(m_batchesRow)->addWidget(m_overallBar, 1, Qt::AlignVCenter);
    boxOf(processingBlock)->addWidget(m_batchesRow);
}

// Both blocks are updated on every call, whichever of them the view currently shows.
void ProgressSection::refresh()
{
    refreshFTP();
    refreshProcessing();
}

void ProgressSection::refreshFTP()
{
    const StatusStore &status = m_status;
    const bool processing = status.isProcessing();
    // The two forms are mutually exclusive: while processing runs only the captioning form shows,
    // otherwise only the watcher form.
    setShown(*m_ftpProcessing, processing);
    setShown(*m_ftpWatcher, !processing);
    if (processing) {
        // A missing file name still yields the caption, ending after the colon.
        m_ftpFile->setFullText(QStringLiteral("Processing and Captioning: ")
                               + status.currentFileName().value_or(QString()));
        // For example, file 3 of 10 shows "3/10". setTextIfChanged leaves the label alone when the
        // text is the same.
        setTextIfChanged(*m_ftpPosition,
                         QStringLiteral("%1/%2").arg(status.currentFileIndex()).arg(status.totalFiles()));
        m_ftpOverall->setValue(status.overallProgress());
        // Returning here leaves the hidden watcher widgets with whatever state they had last.
        return;
    }
    const bool busy = status.ftpIsChecking() || status.ftpIsDownloading();
    const std::optional<QString> message = status.ftpStatusMessage();
    // The state row hides when there is neither activity nor a message. While checking with no
    // message, only the spinner shows.
    setShown(*m_ftpStateRow, busy || message.has_value());
    setShown(*m_ftpSpinner, busy);
    setShown(*m_ftpMessage, message.has_value());
    // Without a message the label keeps its old text, but it is hidden by the line above.
    if (message)
        m_ftpMessage->setFullText(*message);
    // A total of 0 bytes hides the bar even while downloading, so a download of unknown size shows
    // no bar.
    const bool downloadBar = status.ftpIsDownloading() && status.ftpTotalBytesToDownload() >= 1;
    setShown(*m_ftpDownload, downloadBar);
    if (downloadBar)
        m_ftpDownload->setValue(status.ftpDownloadProgress());
}

void ProgressSection::refreshProcessing()
{
    const StatusStore &status = m_status;
    setShown(*m_waitSpinner, status.isWaitingForAPI());
    // Fallback order: the current file name, else the last message, else "Processing...".
    m_current->setFullText(
        status.currentFileName().value_or(status.lastMessage().value_or(QStringLiteral("Processing..."))));
    const int batches = status.totalBatchCount();
    // The count has no singular form; the batch text has one.
    setTextIfChanged(*m_count, batches < 2 ? QStringLiteral("%1 images").arg(status.totalFiles())
                                           : QStringLiteral("Processing %1 images total").arg(status.totalFiles()));
    // Shown for one batch or more. A batch of size 1 reads "Batch 2: 1 image"; size 4 reads "Batch
    // 2: 4 images".
    setShown(*m_batch, batches >= 1);
    if (batches >= 1) {
        const int size = status.currentBatchSize();
        setTextIfChanged(*m_batch, QStringLiteral("Batch %1: %2 image%3")
                                       .arg(status.currentBatchNumber())
                                       .arg(size)
                                       .arg(size == 1 ? QString() : QStringLiteral("s")));
    }
    // The batch bar's value is set on every refresh; its visibility is not changed here.
    m_batchBar->setValue(status.currentBatchProgress());
    // The batch count and thin overall bar appear only from two batches on, e.g. "Batch 2/3".
    setShown(*m_batchesRow, batches >= 2);
    if (batches >= 2) {
        setTextIfChanged(*m_batches, QStringLiteral("Batch %1/%2").arg(status.currentBatchNumber()).arg(batches));
        m_overallBar->setValue(status.batchAwareProgress());
    }
}

} // namespace varnel::ui
