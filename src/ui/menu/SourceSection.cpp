/*
 * Builds the menu's source controls: a block holding the Local Folder / FTP Server picker, the FTP
 * host or the incomplete-settings warning, and the watch-folder and destination-folder rows. It
 * also builds a separate Code Replacements row, which the owner places on its own. User actions
 * write straight into the settings store. refresh() reads the store back to select the picker
 * segment, show the rows that fit the source type and label each chosen location. Each "Select"
 * button hands a coroutine to startLater; the coroutine opens the file panel and stores the first
 * chosen URL only if the section still exists and something was picked.
 */
#include "ui/menu/SourceSection.h"

#include "platform/MainThread.h"
#include "stores/SettingsStore.h"
#include "ui/menu/MenuContentView.h"
#include "ui/shared/Binding.h"
#include "ui/shared/ElidedLabel.h"
#include "ui/shared/FilePanel.h"
#include "ui/shared/InfoPopover.h"
#include "ui/shared/LinkButton.h"
#include "ui/shared/SegmentedControl.h"
#include "ui/shared/Switch.h"
#include "ui/shared/SymbolIcon.h"
#include "ui/shared/TextStyles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <functional>

namespace varnel::ui {
namespace {

// The tooltip uses this text as is, while the popover adds a full stop to it.
const QString kDestinationInfo = QStringLiteral(
    "Files will be downloaded from the FTP server to this folder for local editing and captioning");

// Zero margins; a negative spacing keeps the style's default.
QHBoxLayout *hbox(QWidget *widget, int spacing = -1)
{
    auto *layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    if (spacing >= 0)
        layout->setSpacing(spacing);
    return layout;
}

QPushButton *button(const QString &text, QWidget *parent)
{
    auto *result = new QPushButton(withLiteralAmpersands(text), parent);
    result->setObjectName(lowerCamelCase(text));
    return result;
}

// A chosen location's label: its path, or "None" in red while nothing is chosen.
void showLocation(ElidedLabel &label, const std::optional<QUrl> &url, const QString &prefix)
{
    // A local file URL shows its local path. Any other URL shows only its path part. No URL at all
    // shows "None".
    const QString path = url ? (url->isLocalFile() ? url->toLocalFile() : url->path()) : QStringLiteral("None");
    label.setFullText(prefix + path);
    // Chosen locations use the secondary colour of the parent's palette; an unset location turns
    // red.
    const QColor color = url ? secondaryColor(label.parentWidget()->palette()) : kErrorRed;
    // The foreground is set only when the colour differs, so a refresh with nothing changed leaves
    // the palette as it is.
    if (label.palette().color(QPalette::WindowText) != color)
        setForeground(label, color);
}

ElidedLabel *locationLabel(const QString &name, QWidget *parent)
{
    auto *label = new ElidedLabel(Qt::ElideRight, parent);
    label->setObjectName(name);
    applyTextStyle(*label, TextStyle::caption);
    return label;
}

// Returns the layout as well as the label, so the destination row can append its info button after
// the label.
struct LocationRow {
    QHBoxLayout *layout;
    ElidedLabel *label;
};

// A row of a "Select …" button, which calls `choose`, and the label of the location chosen.
LocationRow locationRow(QWidget *row, const QString &rowName, const QString &buttonText, const QString &labelName,
                        QObject *context, std::function<void()> choose)
{
    row->setObjectName(rowName);
    QHBoxLayout *layout = hbox(row);
    QPushButton *select = button(buttonText, row);
    // Qt drops this connection when context is destroyed, so the chooser is never called on a dead
    // section.
    QObject::connect(select, &QPushButton::clicked, context, std::move(choose));
    layout->addWidget(select);
    ElidedLabel *label = locationLabel(labelName, row);
    // Stretch 1 gives the label the spare width, and the path is cut at the right end.
    layout->addWidget(label, 1);
    return {layout, label};
}

} // namespace

// Both m_sourceBlock and m_codeReplacementsRow are parented to parent, but no layout receives them
// here; the caller must place them.
SourceSection::SourceSection(SettingsStore &settings, FilePanel &panel, Flag &showDestinationFolderInfo,
                             QWidget *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_panel(panel)
    , m_sourceBlock(new QWidget(parent))
    , m_codeReplacementsRow(new QWidget(parent))
{
    m_sourceBlock->setObjectName(QStringLiteral("sourceBlock"));
    auto *block = new QVBoxLayout(m_sourceBlock);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(8);

    // Source row: the picker and, for the FTP source, the server's host or the warning.
    auto *sourceRow = new QWidget(m_sourceBlock);
    sourceRow->setObjectName(QStringLiteral("sourceRow"));
    QHBoxLayout *sourceLayout = hbox(sourceRow, 8);
    auto *sourceTitle = new QLabel(QStringLiteral("Source:"), sourceRow);
    sourceTitle->setFixedWidth(60);
    sourceLayout->addWidget(sourceTitle);
    m_sourcePicker = new SegmentedControl({QStringLiteral("Local Folder"), QStringLiteral("FTP Server")}, sourceRow);
    m_sourcePicker->setObjectName(QStringLiteral("sourcePicker"));
    sourceLayout->addWidget(m_sourcePicker);
    // Index 1 means FTP and any other index means local. Picking the segment already stored writes
    // nothing.
    connect(m_sourcePicker, &SegmentedControl::activated, this, [this](int index) {
        const SourceType chosen = index == 1 ? SourceType::ftp : SourceType::local;
        if (chosen != m_settings.sourceType())
            m_settings.setSourceType(chosen);
    });

    m_ftpHost = new ElidedLabel(Qt::ElideMiddle, sourceRow);
    m_ftpHost->setObjectName(QStringLiteral("ftpHostLabel"));
    applyTextStyle(*m_ftpHost, TextStyle::caption);
    setForeground(*m_ftpHost, secondaryColor(sourceRow->palette()));
    // Stretch 1 lets the host label take the row's spare width, cut in the middle when too long.
    sourceLayout->addWidget(m_ftpHost, 1);

    m_ftpWarning = new QWidget(sourceRow);
    m_ftpWarning->setObjectName(QStringLiteral("ftpWarningRow"));
    QHBoxLayout *warningLayout = hbox(m_ftpWarning, 4);
    auto *warningIcon = new QLabel(m_ftpWarning);
    warningIcon->setPixmap(symbolIcon(QStringLiteral("exclamationmark.triangle.fill"), kWarningOrange).pixmap(14, 14));
    warningLayout->addWidget(warningIcon);
    auto *warningText = new QLabel(QStringLiteral("Incomplete FTP settings"), m_ftpWarning);
    warningText->setObjectName(QStringLiteral("incompleteFtpSettings"));
    // Never cut, and never wider than the window leaves beside the vertical scroll bar: it
    // wraps, so the column needs no sideways scrolling at the window's width.
    warningText->setWordWrap(true);
    applyTextStyle(*warningText, TextStyle::caption);
    setForeground(*warningText, secondaryColor(m_ftpWarning->palette()));
    warningLayout->addWidget(warningText);
    auto *settingsLink = new LinkButton(QStringLiteral("Settings"), m_ftpWarning);
    settingsLink->setObjectName(QStringLiteral("settings"));
    applyTextStyle(*settingsLink, TextStyle::caption);
    connect(settingsLink, &LinkButton::clicked, this, [] { MenuContentView::openSettings(); });
    warningLayout->addWidget(settingsLink);
    sourceLayout->addWidget(m_ftpWarning);
    sourceLayout->addStretch(0);
    block->addWidget(sourceRow);

    // The folder of the source.
    m_watchFolderRow = new QWidget(m_sourceBlock);
    // Only the label is kept; this row needs nothing else appended.
    m_ingestFolderLabel = locationRow(m_watchFolderRow, QStringLiteral("watchFolderRow"),
                                      QStringLiteral("Select Watch Folder"), QStringLiteral("ingestFolderLabel"), this,
                                      [this] { startLater(this, [this] { return chooseFolder(Folder::ingest); }); })
                              .label;
    block->addWidget(m_watchFolderRow);

    m_destinationFolderRow = new QWidget(m_sourceBlock);
    // The layout is kept here so the info button can follow the label in the same row.
    const LocationRow destination = locationRow(
        m_destinationFolderRow, QStringLiteral("destinationFolderRow"), QStringLiteral("Select Destination Folder"),
        QStringLiteral("destinationFolderLabel"), this,
        [this] { startLater(this, [this] { return chooseFolder(Folder::destination); }); });
    m_destinationFolderLabel = destination.label;
    QHBoxLayout *destinationLayout = destination.layout;
    auto *popover = new InfoPopover(QStringLiteral("FTP Destination Folder"), 280, m_destinationFolderRow);
    popover->setObjectName(QStringLiteral("destinationFolderInfoPopover"));
    popover->addText(kDestinationInfo + QLatin1Char('.'), TextStyle::caption);
    auto *info = new InfoButton(popover, showDestinationFolderInfo, m_destinationFolderRow);
    info->setObjectName(QStringLiteral("destinationFolderInfoButton"));
    info->setToolTip(kDestinationInfo);
    destinationLayout->addWidget(info);
    block->addWidget(m_destinationFolderRow);

    // The Code Replacements file.
    m_codeReplacementsLabel = locationRow(m_codeReplacementsRow, QStringLiteral("codeReplacementsRow"),
                                          QStringLiteral("Select Code Replacements File"),
                                          QStringLiteral("codeReplacementsFileLabel"), this,
                                          [this] { startLater(this, [this] { return chooseCodeReplacementsFile(); }); })
                                  .label;
}

void SourceSection::refresh()
{
    // The picker is set from the store on each refresh, so it always mirrors the stored source
    // type.
    const bool ftp = m_settings.sourceType() == SourceType::ftp;
    m_sourcePicker->setCurrentIndex(ftp ? 1 : 0);
    // With an FTP source, exactly one of host and warning shows. With a local source, both are
    // hidden.
    const bool configured = MenuContentView::isFTPConfigured(m_settings);
    setShown(*m_ftpHost, ftp && configured);
    setShown(*m_ftpWarning, ftp && !configured);
    if (ftp && configured)
        m_ftpHost->setFullText(m_settings.ftpHost()); // as stored, blanks included

    // Only one folder row shows at a time: the watch folder for a local source, the destination
    // for FTP.
    setShown(*m_watchFolderRow, !ftp);
    setShown(*m_destinationFolderRow, ftp);
    // The folder labels get a leading space as prefix; the Code Replacements label gets none.
    showLocation(*m_ingestFolderLabel, m_settings.ingestFolder(), QStringLiteral(" "));
    showLocation(*m_destinationFolderLabel, m_settings.destinationFolder(), QStringLiteral(" "));
    // The Code Replacements label is refreshed whatever the source type.
    showLocation(*m_codeReplacementsLabel, m_settings.codeReplacementsFile(), QString());
}

// Opens a folder chooser on the desktop, which may create folders, and stores the first folder
// chosen in the setting picked by target.
QCoro::Task<> SourceSection::chooseFolder(Folder target)
{
    FilePanelRequest request;
    request.choose = FilePanelRequest::Choose::folders;
    request.canCreateFolders = true;
    request.acceptLabel = QStringLiteral("Choose");
    request.startFolder = desktopFolder();
    // Taken before the await so that, if the section is destroyed while the panel is open, the
    // result is dropped instead of touching freed members.
    QPointer<SourceSection> self(this);
    auto choice = m_panel.choose(request);
    const QList<QUrl> chosen = co_await std::move(choice);
    // No security-scoped access to start on Linux: the setting is all there is to keep.
    if (!self || chosen.isEmpty())
        co_return;
    // Only the first URL is stored, even if the panel returns several.
    if (target == Folder::ingest)
        m_settings.setIngestFolder(chosen.first());
    else
        m_settings.setDestinationFolder(chosen.first());
}

// The same flow as chooseFolder, but it picks files, offers no folder creation and always writes
// the Code Replacements setting.
QCoro::Task<> SourceSection::chooseCodeReplacementsFile()
{
    FilePanelRequest request;
    request.choose = FilePanelRequest::Choose::files;
    request.acceptLabel = QStringLiteral("Choose");
    request.startFolder = desktopFolder();
    QPointer<SourceSection> self(this);
    auto choice = m_panel.choose(request);
    const QList<QUrl> chosen = co_await std::move(choice);
    if (!self || chosen.isEmpty())
        co_return;
    m_settings.setCodeReplacementsFile(chosen.first());
}

} // namespace varnel::ui
