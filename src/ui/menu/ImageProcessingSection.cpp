/*
 * Fills three rows that the caller made: a header with the title and, in auto mode, a status text;
 * the auto mode switch with a label that names the source; and the overwrite-captions option with
 * its info popover. User changes leave by two paths: the switch's toggled signal is forwarded as
 * autoModeClicked, while the overwrite toggle writes straight to the settings store. refresh reads
 * the settings and status stores and pushes their values back in with quiet or change-only
 * setters. It can therefore run on every status change without echoing values back to the stores
 * or re-emitting signals.
 */
#include "ui/menu/ImageProcessingSection.h"

#include "stores/SettingsStore.h"
#include "stores/StatusStore.h"
#include "ui/shared/Binding.h"
#include "ui/shared/InfoPopover.h"
#include "ui/shared/Switch.h"
#include "ui/shared/TextStyles.h"

#include <QHBoxLayout>
#include <QLabel>

namespace varnel::ui {
namespace {

// Both labels serve as the visible text beside the switch and as the switch's accessible name;
// refresh picks one by the source.
const QString kLocalLabel = QStringLiteral("Automatically Caption New Images");
const QString kFTPLabel = QStringLiteral("Automatically Download/Caption New Images Added to FTP Server");

} // namespace

ImageProcessingSection::ImageProcessingSection(SettingsStore &settings, StatusStore &status, Rows rows,
                                               Flag &showOverwriteInfo, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_status(status)
{
    // Header: the title, a flexible space and, while auto mode is on, its state.
    auto *header = static_cast<QHBoxLayout *>(rows.header->layout());
    auto *title = new QLabel(QStringLiteral("Image Processing"), rows.header);
    title->setObjectName(QStringLiteral("imageProcessingTitle"));
    applyTextStyle(*title, TextStyle::headline);
    header->addWidget(title, 0, Qt::AlignVCenter);
    header->addStretch(1);
    m_statusBox = new QWidget(rows.header);
    auto *statusLayout = new QHBoxLayout(m_statusBox);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(6);
    m_statusText = new QLabel(m_statusBox);
    m_statusText->setObjectName(QStringLiteral("autoProcessingStatus"));
    m_statusText->setTextFormat(Qt::PlainText);
    // The digits of the countdown keep their places: DejaVu Sans draws every digit equally wide.
    applyTextStyle(*m_statusText, TextStyle::footnote);
    // The secondary colour is taken once from the header's palette as it is at construction.
    setForeground(*m_statusText, secondaryColor(rows.header->palette()));
    statusLayout->addWidget(m_statusText);
    header->addWidget(m_statusBox, 0, Qt::AlignVCenter);

    // Auto mode: a switch whose label follows the source; no info button.
    auto *autoLayout = static_cast<QHBoxLayout *>(rows.autoProcessing->layout());
    m_autoSwitch = new Switch(kLocalLabel, rows.autoProcessing);
    m_autoSwitch->setObjectName(QStringLiteral("autoModeSwitch"));
    autoLayout->addWidget(m_autoSwitch, 0, Qt::AlignVCenter);
    m_autoLabel = new QLabel(kLocalLabel, rows.autoProcessing);
    m_autoLabel->setObjectName(QStringLiteral("autoModeLabel"));
    m_autoLabel->setTextFormat(Qt::PlainText);
    // Word wrap and a stretch of 1 let the long FTP label take the remaining width and wrap,
    // rather than widening the menu.
    m_autoLabel->setWordWrap(true);
    autoLayout->addWidget(m_autoLabel, 1, Qt::AlignVCenter);
    // `toggled`, not `clicked`: a screen reader's toggle action changes the switch without a
    // click. refresh() sets the switch quietly, so only the user's change is reported.
    connect(m_autoSwitch, &QAbstractButton::toggled, this, &ImageProcessingSection::autoModeClicked);

    // Overwrite existing captions, with its explanation.
    m_overwriteRow = new OptionRow(QStringLiteral("Always Overwrite Existing Captions"), rows.overwrite);
    // rows.overwrite must already have a layout, since the row is added to it without a check.
    rows.overwrite->layout()->addWidget(m_overwriteRow);
    auto *popover = new InfoPopover(QStringLiteral("Always Overwrite Existing Captions"), 340, m_overwriteRow);
    popover->setObjectName(QStringLiteral("overwriteCaptionsInfoPopover"));
    // This helper adds a paragraph and then restyles the same label in bold; paragraphs appear in
    // the order the calls are made.
    const auto bold = [popover](const QString &text) {
        QLabel *label = popover->addText(text, TextStyle::subheadline);
        applyTextStyle(*label, TextStyle::subheadline, true);
    };
    popover->addText(QStringLiteral("Controls whether to regenerate captions for images that already have them."));
    popover->addDivider();
    bold(QStringLiteral("When ENABLED (default):"));
    popover->addText(QStringLiteral("\u2022 All captions are regenerated, even if they already exist"));
    popover->addText(QStringLiteral("\u2022 Ensures captions are always fresh and up-to-date"));
    popover->addText(QStringLiteral("\u2022 Best for manual processing and re-captioning"));
    popover->addDivider();
    bold(QStringLiteral("When DISABLED:"));
    popover->addText(QStringLiteral("\u2022 Images with substantial captions (>50 characters) are skipped"));
    popover->addText(QStringLiteral("\u2022 Only processes images with no caption or very short captions"));
    popover->addText(QStringLiteral("\u2022 Saves API costs by avoiding duplicate processing"));
    popover->addDivider();
    bold(QStringLiteral("Applies to:"));
    popover->addText(QStringLiteral("\u2713 Manual image selection"));
    popover->addText(QStringLiteral("\u2713 Process New Images button"));
    popover->addText(QStringLiteral("\u2713 Re-Caption ALL Images button"));
    popover->addText(QStringLiteral("\u2713 Automatic folder watching"));
    auto *info = new InfoButton(popover, showOverwriteInfo, m_overwriteRow);
    info->setObjectName(QStringLiteral("overwriteCaptionsInfoButton"));
    m_overwriteRow->addTrailing(info);
    // refresh sets this toggle quietly, so the store hears only the user's changes, not its own
    // value written back.
    connect(&m_overwriteRow->toggle(), &QAbstractButton::toggled, this,
            [this](bool checked) { m_settings.setAlwaysOverwriteCaptions(checked); });
}

void ImageProcessingSection::refresh()
{
    const bool autoMode = m_settings.autoMode();
    // Outside auto mode the box is hidden and its text is left as it was; the text is rewritten as
    // soon as auto mode returns.
    setShown(*m_statusBox, autoMode);
    if (autoMode) {
        const std::optional<int> countdown = m_status.nextScanCountdown();
        // A countdown of 42 gives "Auto Processing: On (next scan: 42s)"; with no countdown, the
        // bracketed part is dropped.
        setTextIfChanged(*m_statusText, countdown
                                            ? QStringLiteral("Auto Processing: On (next scan: %1s)").arg(*countdown)
                                            : QStringLiteral("Auto Processing: On"));
    }
    setCheckedQuietly(*m_autoSwitch, autoMode);
    // Any source other than ftp gets the local label.
    const QString label = m_settings.sourceType() == SourceType::ftp ? kFTPLabel : kLocalLabel;
    setTextIfChanged(*m_autoLabel, label);
    // Like the label's text, the accessible name is set only when it changes.
    if (m_autoSwitch->accessibleName() != label)
        m_autoSwitch->setAccessibleName(label);
    setCheckedQuietly(m_overwriteRow->toggle(), m_settings.alwaysOverwriteCaptions());
}

} // namespace varnel::ui
