/*
 * Builds the menu column and wires its sections to the settings store, the status store and the
 * run coordinator. The constructor supplies its own file panel and alert presenter when none are
 * given. It then lays out the column's rows top to bottom and hands the reserved rows to the
 * image-processing, actions and progress sections. Each button press passes the readiness guard
 * and then starts its work on a later turn as a coroutine through startLater. The view's own
 * alerts go through present(), which counts them in m_alertsUp so presses made while one is up are
 * dropped. refresh() re-reads every section after any change of either store, on show, and when
 * the window becomes active.
 */
#include "ui/menu/MenuContentView.h"

#include "app/RunCoordinator.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/ModalAlert.h"
#include "platform/NotificationCenter.h"
#include "platform/Text.h"
#include "platform/gui/MessageBoxAlertPresenter.h"
#include "stores/SettingsStore.h"
#include "stores/StatusStore.h"
#include "ui/menu/APIKeyBanner.h"
#include "ui/menu/ActionsSection.h"
#include "ui/menu/ImageProcessingSection.h"
#include "ui/menu/ProgressSection.h"
#include "ui/menu/SourceSection.h"
#include "ui/menu/TeamSection.h"
#include "ui/shared/FilePanel.h"
#include "ui/shared/Switch.h"
#include "ui/shared/TextStyles.h"
#include "ui/windows/AboutView.h"

#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <QSet>

#include <algorithm>

namespace varnel::ui {
namespace {

// What the image panel offers, and which of it are images and which RAW images.
const QStringList kPickerTypes = {"cr3", "cr2", "nef", "orf", "arw", "dng", "jpg", "jpeg", "xmp"};
// These are compared with lower-cased suffixes, so .CR3 and .cr3 both match. kRawExtensions lists
// the images that cannot be captioned without a picked sidecar.
const QStringList kImageExtensions = {"cr3", "cr2", "nef", "orf", "arw", "dng", "jpg", "jpeg"};
const QStringList kRawExtensions = {"cr3", "cr2", "nef", "orf", "arw", "dng"};
const QString kSidecarExtension = QStringLiteral("xmp");

// Only the last suffix is taken: IMG_1.CR3.xmp gives xmp, which marks the file as a sidecar.
QString extensionOf(const QString &path)
{
    return QFileInfo(path).suffix().toLower();
}

// The name without its last extension, in lower case: IMG_1.CR3.xmp gives img_1.cr3.
QString baseNameOf(const QString &path)
{
    // An image's base name drops its extension: IMG_1.CR3 gives img_1, which IMG_1.xmp gives too,
    // so those two pair.
    return QFileInfo(path).completeBaseName().toLower();
}

// The blue of the feedback link.
const QColor kLinkBlue = QColor(0, 122, 255);

// Every refusal and the configuration alert are shown in this warning style.
ModalAlert warningAlert(const readiness::AlertText &text)
{
    return ModalAlert::notice(ModalAlert::Style::warning, text.title, text.message);
}

// "Cancel" first, as the cancel button, then the confirming one, which Return chooses.
ModalAlert confirmation(const QString &title, const QString &message, const QString &confirm)
{
    // confirmCaptionAll and confirmDownloadAll act only on an answer of 1, the place of the
    // confirming button in this list.
    return ModalAlert::choice(ModalAlert::Style::informational, title, message, {QStringLiteral("Cancel"), confirm}, 1, 0);
}

// The actions box: a rounded panel tinted with the accent colour.
class ActionsBox : public QWidget
{
public:
    // The margins and spacing apply to whatever ActionsSection puts in the box.
    explicit ActionsBox(QWidget *parent)
        : QWidget(parent)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(12, 12, 12, 12);
        layout->setSpacing(12);
    }

protected:
    // Only the rounded rectangle is filled, with the accent colour at 10% opacity and a radius of
    // 8. There is no border, and the children paint on top.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor tint = accentColor(palette());
        tint.setAlphaF(0.10f);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(path, tint);
    }
};

// The column: as wide as the area allows up to its maximum, and never narrower than its minimum
// or than its widest row needs (the area scrolls sideways then).
class MenuColumn : public QWidget
{
public:
    using QWidget::QWidget;

    // The layout's own minimum is raised to at least minimumColumnWidth, so the column never
    // shrinks below 360. A row that needs more keeps its larger minimum.
    QSize minimumSizeHint() const override
    {
        QSize size = QWidget::minimumSizeHint();
        size.setWidth(std::max(size.width(), MenuContentView::minimumColumnWidth));
        return size;
    }
};

} // namespace

MenuContentView::MenuContentView(Services services, QWidget *parent)
    : QScrollArea(parent)
    , m_services(services)
{
    // These three are dereferenced without further checks everywhere below.
    Q_ASSERT(m_services.settings && m_services.status && m_services.runs);
    // The panel made here lives as long as the view, because m_ownFilePanel owns it.
    if (!m_services.filePanel) {
        m_ownFilePanel = std::make_unique<DialogFilePanel>();
        m_services.filePanel = m_ownFilePanel.get();
    }
    // The presenter made here is given the view and is owned by m_ownAlerts.
    if (!m_services.alerts) {
        m_ownAlerts = std::make_unique<MessageBoxAlertPresenter>(this);
        m_services.alerts = m_ownAlerts.get();
    }
    setObjectName(QStringLiteral("menuContentView"));
    setFrameShape(QFrame::NoFrame);
    // A resizable widget follows the viewport's width, which lets the stretches around the column
    // centre it.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    // The column, centred in the area, at least its minimum wide (the area scrolls sideways
    // below that) and at most its maximum; its height is its content's.
    auto *content = new QWidget(this);
    content->setObjectName(QStringLiteral("menuContent"));
    auto *outer = new QVBoxLayout(content);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *centring = new QHBoxLayout();
    centring->setContentsMargins(0, 0, 0, 0);
    m_column = new MenuColumn(content);
    m_column->setObjectName(QStringLiteral("menuColumn"));
    m_column->setMaximumWidth(maximumColumnWidth);
    // The column's width grows up to maximumColumnWidth, and its height stays at its size hint.
    m_column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    centring->addStretch(1);
    // With stretch factors 1, 1000 and 1, the column takes nearly all spare width until it reaches
    // its maximum. After that, the two stretches share what is left equally, which centres the
    // column.
    centring->addWidget(m_column, 1000);
    centring->addStretch(1);
    outer->addLayout(centring);
    // This stretch keeps the column at the top when the area is taller than its content.
    outer->addStretch(1);
    auto *column = new QVBoxLayout(m_column);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);
    setWidget(content);

    // The sections are built before their rows go into the layout, so their order in the column is
    // set only by the addWidget calls below.
    SettingsStore &settings = *m_services.settings;
    m_source = std::make_unique<SourceSection>(settings, *m_services.filePanel, showDestinationFolderInfo, m_column);
    m_banner = std::make_unique<APIKeyBanner>(settings, m_column);
    m_team = std::make_unique<TeamSection>(settings,
                                           TeamSection::Flags{&showSportInfo, &showAudioFilesInfo, &showJerseyColorInfo,
                                                              &showOffenseDefenseInfo},
                                           m_column);

    // The children of the column, top to bottom.
    addTitle(QStringLiteral("configurationTitle"), QStringLiteral("Configuration"));
    column->addWidget(m_source->sourceBlock());
    column->addWidget(m_source->codeReplacementsRow());
    column->addWidget(m_banner->row());
    addDivider(QStringLiteral("configurationDivider"));
    addTitle(QStringLiteral("teamTitle"), QStringLiteral("Team and Player Identification"));
    for (QWidget *row : m_team->rows())
        column->addWidget(row);
    addDivider(QStringLiteral("teamDivider"));
    // Image processing, the actions and the progress of a run: their content comes with the
    // next part of the window; the places and when they show are set here.
    ImageProcessingSection::Rows processingRows;
    // A spacing of -1 keeps the layout's default spacing. These three empty horizontal rows are
    // filled by ImageProcessingSection further down.
    processingRows.header = addRow(QStringLiteral("imageProcessingHeaderRow"), false, -1);
    processingRows.autoProcessing = addRow(QStringLiteral("autoProcessingRow"), false, -1);
    processingRows.overwrite = addRow(QStringLiteral("overwriteRow"), false, -1);
    addDivider(QStringLiteral("imageProcessingDivider"));
    auto *actions = new ActionsBox(m_column);
    actions->setObjectName(QStringLiteral("actionsBox"));
    column->addWidget(actions);
    // These vertical blocks are added empty, and refresh() decides when each one is shown.
    m_ftpProgressBlock = addRow(QStringLiteral("ftpProgressBlock"), true, 8);
    m_ftpProgressBlock->layout()->setContentsMargins(0, 4, 0, 0);
    m_processingProgressBlock = addRow(QStringLiteral("processingProgressBlock"), true, 4);
    m_processingProgressBlock->layout()->setContentsMargins(0, 4, 0, 0);
    addDivider(QStringLiteral("footerDivider"));
    QWidget *footer = addRow(QStringLiteral("footerRow"), false, -1);

    // The section is made only after every row exists, and it has no Qt parent: the unique_ptr
    // owns it.
    m_imageProcessing = std::make_unique<ImageProcessingSection>(*m_services.settings, *m_services.status,
                                                                 processingRows, showOverwriteCaptionsInfo, nullptr);
    // A click while an alert is up writes nothing. refresh() then sets the switch back to what the
    // store holds. Otherwise the validated setter runs on a later turn.
    connect(m_imageProcessing.get(), &ImageProcessingSection::autoModeClicked, this, [this](bool requested) {
        if (m_alertsUp > 0) {
            m_imageProcessing->refresh();
            return;
        }
        startLater(this, [this, requested] { return setAutoMode(requested); });
    });
    m_actions = std::make_unique<ActionsSection>(actions, nullptr);
    // The panel opens only after the guard and a check that no run is under way. The signal is
    // emitted before the panel is started.
    connect(m_actions.get(), &ActionsSection::selectImagesPressed, this, [this] {
        if (!passesReadinessGuard())
            return;
        if (m_services.runs->isRunUnderWay()) {
            startLater(this, [this] { return showAlreadyRunningAlert(); });
            return;
        }
        Q_EMIT selectImagesToCaption();
        startLater(this, [this] { return chooseImagesToCaption(); });
    });
    connect(m_actions.get(), &ActionsSection::captionAllPressed, this, [this] {
        if (!passesReadinessGuard())
            return;
        // Refused before asking to confirm; asked again once confirmed.
        if (m_services.runs->isRunUnderWay())
            startLater(this, [this] { return showAlreadyRunningAlert(); });
        else
            showForceCaptionAllConfirmation.setValue(true);
    });
    // Unlike the two other actions, this one does not check for a run under way before it asks to
    // confirm.
    connect(m_actions.get(), &ActionsSection::downloadAllPressed, this, [this] {
        if (passesReadinessGuard())
            showManualDownloadConfirmation.setValue(true);
    });
    // A confirmation is up exactly while its flag is set; the alert clears it.
    connect(&showForceCaptionAllConfirmation, &Flag::changed, this, [this](bool shown) {
        // Only a change to true starts the alert. The alert later clears the flag, and that change
        // to false starts nothing.
        if (shown)
            startLater(this, [this] { return confirmCaptionAll(); });
    });
    connect(&showManualDownloadConfirmation, &Flag::changed, this, [this](bool shown) {
        if (shown)
            startLater(this, [this] { return confirmDownloadAll(); });
    });
    // The progress section fills the two blocks added above.
    m_progress = std::make_unique<ProgressSection>(*m_services.status, m_ftpProgressBlock, m_processingProgressBlock,
                                                   nullptr);

    auto *feedback = new QPushButton(QStringLiteral("Send Feedback"), footer);
    feedback->setObjectName(QStringLiteral("sendFeedback"));
    feedback->setFlat(true);
    feedback->setCursor(Qt::PointingHandCursor);
    setForeground(*feedback, kLinkBlue);
    // The button is flat and blue so that it reads as a link.
    connect(feedback, &QPushButton::clicked, this, [] { AboutView::openFeedbackPage(); });
    footer->layout()->addWidget(feedback);
    // addRow with vertical false gave the footer a QHBoxLayout, so the cast holds. The stretch
    // pushes "IPTC Help" to the right edge.
    static_cast<QHBoxLayout *>(footer->layout())->addStretch(1);
    auto *help = new QPushButton(QStringLiteral("IPTC Help"), footer);
    help->setObjectName(QStringLiteral("iptcHelp"));
    connect(help, &QPushButton::clicked, this, [] { openHelp(); });
    footer->layout()->addWidget(help);

    // Any change of either store refreshes every section, not only the section the change
    // concerns.
    connect(m_services.settings, &SettingsStore::changed, this, &MenuContentView::refresh);
    connect(m_services.status, &StatusStore::changed, this, &MenuContentView::refresh);
    // This first refresh sets which rows are shown and the state of each section before the view
    // appears.
    refresh();
}

MenuContentView::~MenuContentView() = default;

void MenuContentView::openHelp()
{
    NotificationCenter::defaultCenter().post(notifications::showHelpWindow);
}

void MenuContentView::triggerManualFTPDownload()
{
    // Any refusal, such as incomplete FTP settings, is left to the coordinator.
    m_services.runs->downloadEverythingFromFTP();
}

bool MenuContentView::isReadyToProcess() const
{
    return m_services.runs->isReadyToProcess();
}

QStringList MenuContentView::missingConfiguration() const
{
    return m_services.runs->missingConfiguration();
}

// Turning auto mode off is written at once without any check. Turning it on is written only when
// the coordinator gives no refusal.
QCoro::Task<> MenuContentView::setAutoMode(bool requested)
{
    SettingsStore &settings = *m_services.settings;
    if (!requested) {
        settings.setAutoMode(false);
        co_return;
    }
    const std::optional<readiness::AlertText> refusal = m_services.runs->autoModeRefusal();
    if (!refusal) {
        settings.setAutoMode(true);
        co_return;
    }
    // Nothing is written, so the store tells no one: the switch is set back from it here.
    m_imageProcessing->refresh();
    // The refusal goes through present(), so switch clicks are ignored while it is up.
    QCoro::Task<int> alert = present(warningAlert(*refusal));
    co_await std::move(alert);
}

QCoro::Task<> MenuContentView::showConfigurationAlert(QStringList missing)
{
    // readiness::configurationAlert turns the list of missing items into the alert's text.
    QCoro::Task<int> alert = present(warningAlert(readiness::configurationAlert(missing)));
    co_await std::move(alert);
}

QCoro::Task<> MenuContentView::showAlreadyRunningAlert(int droppedImages)
{
    QString text;
    // The count chooses the wording: 0 names no images, 1 uses the singular, and 3 gives "the 3
    // images you picked".
    if (droppedImages == 0)
        text = QStringLiteral("Captioning is already running. Try again when it has finished.");
    else if (droppedImages == 1)
        text = QStringLiteral("Captioning is already running, so the image you picked was not captioned. Pick it again "
                              "when the run has finished.");
    else
        text = QStringLiteral("Captioning is already running, so the %1 images you picked were not captioned. Pick "
                              "them again when the run has finished.")
                   .arg(droppedImages);
    QCoro::Task<int> alert = present(
        ModalAlert::notice(ModalAlert::Style::warning, QStringLiteral("Captioning Already Running"), text));
    co_await std::move(alert);
}

// A false return is read as a run already under way, and the alert is then started on a later
// turn.
void MenuContentView::captionAllLocalImages()
{
    // The run reports through the status store itself; nothing here waits for it.
    if (!m_services.runs->captionEverything())
        startLater(this, [this] { return showAlreadyRunningAlert(); });
}

QCoro::Task<> MenuContentView::chooseImagesToCaption()
{
    // The view may be destroyed while the panel is open. After the await, only self tells whether
    // this is still alive.
    QPointer<MenuContentView> self(this);
    FilePanelRequest request;
    request.choose = FilePanelRequest::Choose::files;
    request.multiple = true;
    request.suffixes = kPickerTypes;
    // Qt's dialog has no message line: the hint about sidecars is its title.
    request.title = QStringLiteral("Select images to caption (select XMP files too for RAW images)");
    const SettingsStore &settings = *m_services.settings;
    // With an FTP source the panel starts in the destination folder, and with any other source it
    // starts in the ingest folder.
    const bool ftp = settings.sourceType() == SourceType::ftp;
    const std::optional<QUrl> start = ftp ? settings.destinationFolder() : settings.ingestFolder();
    if (start) {
        // A folder that went away since it was chosen: the panel's own place, without a word.
        const QString path = start->toLocalFile();
        const QFileInfo folder(path);
        if (folder.exists() && folder.isDir()) {
            request.startFolder = path;
            // Control characters in the path are escaped, so they cannot break the log line.
            printLine((ftp ? QStringLiteral("[MenuContentView] Opening file picker in FTP destination folder: ")
                           : QStringLiteral("[MenuContentView] Opening file picker in watch folder: "))
                      + escapedControlCharacters(path));
        }
    }
    QCoro::Task<QList<QUrl>> choosing = m_services.filePanel->choose(std::move(request));
    const QList<QUrl> urls = co_await std::move(choosing);
    // If the view is gone, the choice is dropped.
    if (!self)
        co_return;
    QCoro::Task<> handling = handleSelectedImages(urls);
    co_await std::move(handling);
}

QCoro::Task<> MenuContentView::handleSelectedImages(QList<QUrl> urls)
{
    // No URL: the panel was cancelled.
    if (urls.isEmpty())
        co_return;
    QStringList imagePaths;
    QSet<QString> sidecarBaseNames;
    // Files with any other extension are dropped without a word.
    for (const QUrl &url : urls) {
        const QString path = url.toLocalFile();
        const QString extension = extensionOf(path);
        if (kImageExtensions.contains(extension))
            imagePaths.append(path);
        else if (extension == kSidecarExtension)
            sidecarBaseNames.insert(baseNameOf(path));
    }
    if (imagePaths.isEmpty()) {
        ModalAlert alert = warningAlert({QStringLiteral("No Images Selected"),
                                         QStringLiteral("Please select at least one image file to caption.")});
        // Shown once the panel's answer has been handled.
        startLater(this, [this, alert]() -> QCoro::Task<> {
            QCoro::Task<int> shown = present(alert);
            co_await std::move(shown);
        });
        co_return;
    }
    // A RAW image's caption goes into its sidecar, which must have been picked with it.
    const bool sidecarMissing = std::any_of(imagePaths.begin(), imagePaths.end(), [&](const QString &path) {
        return kRawExtensions.contains(extensionOf(path)) && !sidecarBaseNames.contains(baseNameOf(path));
    });
    // Unlike the no-images alert, this refusal is awaited, so the task ends when it is answered.
    if (sidecarMissing) {
        QCoro::Task<int> refusal = present(
            warningAlert({QStringLiteral("RAW files selected without XMP sidecars"),
                          QStringLiteral("Please also select the matching .xmp sidecar files for RAW images to proceed.")}));
        co_await std::move(refusal);
        co_return;
    }
    // The paths are copied into the lambda, and the run starts on a later turn.
    startLater(this, [this, imagePaths] { return runManualSelection(imagePaths); });
}

QCoro::Task<> MenuContentView::runManualSelection(QStringList imagePaths)
{
    // The count is taken before the paths are moved into the coordinator.
    const int imageCount = int(imagePaths.size());
    // The run's own alerts go straight to the presenter, not through present(), so m_alertsUp does
    // not count them.
    std::optional<QCoro::Task<ManualRunTally>> running = m_services.runs->captionSelection(std::move(imagePaths),
                                                                                           *m_services.alerts);
    // Two panels may be answered one after the other: the second choice waits for no run, and
    // the user learns that it was not captioned.
    if (!running) {
        QCoro::Task<> refusal = showAlreadyRunningAlert(imageCount);
        co_await std::move(refusal);
        co_return;
    }
    co_await std::move(*running);
}

bool MenuContentView::passesReadinessGuard()
{
    // While an alert is up, nothing is checked and no second alert is started.
    if (m_alertsUp > 0)
        return false;
    // Read again now: the disk may have changed since the buttons were last drawn.
    const QStringList missing = missingConfiguration();
    if (missing.isEmpty())
        return true;
    // refresh() redraws the buttons with the readiness just read, before the alert comes up.
    refresh();
    startLater(this, [this, missing] { return showConfigurationAlert(missing); });
    return false;
}

QCoro::Task<> MenuContentView::confirmCaptionAll()
{
    // If the view is gone once the answer comes, neither the flag nor the run is touched.
    QPointer<MenuContentView> self(this);
    QCoro::Task<int> asking = present(confirmation(
        QStringLiteral("Caption All Local Images?"),
        QStringLiteral("This will caption ALL images in the configured folder. This may take a while depending on the "
                       "number of files."),
        QStringLiteral("Caption All")));
    const int answer = co_await std::move(asking);
    if (!self)
        co_return;
    // Clearing the flag marks the confirmation as down. Its changed(false) starts nothing.
    showForceCaptionAllConfirmation.setValue(false);
    if (answer == 1)
        captionAllLocalImages();
}

QCoro::Task<> MenuContentView::confirmDownloadAll()
{
    QPointer<MenuContentView> self(this);
    QCoro::Task<int> asking = present(
        confirmation(QStringLiteral("Download and Caption All Files?"),
                     QStringLiteral(
                         "This will download and caption ALL image files from the FTP server. This may take a while "
                         "depending on the number of files."),
                     QStringLiteral("Download All")));
    const int answer = co_await std::move(asking);
    if (!self)
        co_return;
    showManualDownloadConfirmation.setValue(false);
    // The download checks the FTP settings and refuses there; the window asks regardless.
    if (answer == 1)
        triggerManualFTPDownload();
}

QCoro::Task<int> MenuContentView::present(ModalAlert alert)
{
    // The counter goes up before the alert is shown. It goes down only if the view still exists,
    // because the member is gone with the view.
    QPointer<MenuContentView> self(this);
    ++m_alertsUp;
    QCoro::Task<int> shown = alerts().present(std::move(alert));
    const int answer = co_await std::move(shown);
    if (self)
        --m_alertsUp;
    co_return answer;
}

void MenuContentView::showEvent(QShowEvent *event)
{
    QScrollArea::showEvent(event);
    // Readiness depends on the disk, which nothing observes.
    refresh();
}

void MenuContentView::changeEvent(QEvent *event)
{
    QScrollArea::changeEvent(event);
    // Only gaining activation refreshes the view; losing it does not.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        refresh();
}

void MenuContentView::openSettings()
{
    NotificationCenter::defaultCenter().post(notifications::showSettingsWindow);
}

bool MenuContentView::isFTPConfigured(const SettingsStore &settings)
{
    // Text made only of blanks counts as empty.
    const auto filled = [](const QString &text) { return !text.trimmed().isEmpty(); };
    return filled(settings.ftpHost()) && filled(settings.ftpUsername()) && filled(settings.ftpPassword())
           && filled(settings.ftpPath()) && settings.ftpPort() > 0;
}

void MenuContentView::refresh()
{
    const SettingsStore &settings = *m_services.settings;
    const bool ftp = settings.sourceType() == SourceType::ftp;
    m_source->refresh();
    m_banner->refresh();
    m_team->refresh();
    // The team rows are hidden whenever team identification is off.
    setShown(*m_team->teamRows(), settings.useTeamIdentification());
    // The FTP block shows whenever the source is FTP, and the processing block only while
    // processing with some other source.
    setShown(*m_ftpProgressBlock, ftp);
    setShown(*m_processingProgressBlock, m_services.status->isProcessing() && !ftp);
    m_imageProcessing->refresh();
    const StatusStore &status = *m_services.status;
    // The actions get only what they need to enable their buttons: readiness, whether the source
    // is FTP, and whether FTP is checking or downloading.
    m_actions->refresh({.ready = isReadyToProcess(),
                        .ftpSource = ftp,
                        .ftpBusy = status.ftpIsChecking() || status.ftpIsDownloading()});
    m_progress->refresh();
}

// Each row is appended at the end of the column, so the order of the calls is the order on screen.
QWidget *MenuContentView::addRow(const QString &name, bool vertical, int spacing)
{
    auto *row = new QWidget(m_column);
    row->setObjectName(name);
    // The cast gives both branches of the conditional one type.
    QBoxLayout *layout = vertical ? static_cast<QBoxLayout *>(new QVBoxLayout(row)) : new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    if (spacing >= 0)
        layout->setSpacing(spacing);
    m_column->layout()->addWidget(row);
    return row;
}

void MenuContentView::addDivider(const QString &name)
{
    // divider() gives the line the column as its parent; the line is then appended like any row.
    QFrame *line = divider(m_column);
    line->setObjectName(name);
    m_column->layout()->addWidget(line);
}

void MenuContentView::addTitle(const QString &name, const QString &text)
{
    auto *title = new QLabel(text, m_column);
    title->setObjectName(name);
    // Section titles share the headline text style.
    applyTextStyle(*title, TextStyle::headline);
    m_column->layout()->addWidget(title);
}

} // namespace varnel::ui
