#include "ui/menu/MenuContentView.h"

#include "platform/NotificationCenter.h"
#include "stores/SettingsStore.h"
#include "stores/StatusStore.h"
#include "ui/menu/APIKeyBanner.h"
#include "ui/menu/SourceSection.h"
#include "ui/menu/TeamSection.h"
#include "ui/shared/FilePanel.h"
#include "ui/shared/TextStyles.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace varnel::ui {
namespace {

// The actions box: a rounded panel tinted with the accent colour.
class ActionsBox : public QWidget
{
public:
    explicit ActionsBox(QWidget *parent)
        : QWidget(parent)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(12, 12, 12, 12);
        layout->setSpacing(12);
    }

protected:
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

    QSize minimumSizeHint() const override
    {
        QSize size = QWidget::minimumSizeHint();
        size.setWidth(std::max(size.width(), MenuContentView::minimumColumnWidth));
        return size;
    }
};

} // namespace

MenuContentView::MenuContentView(QWidget *parent)
    : MenuContentView(Services{&SettingsStore::shared(), &StatusStore::shared(), nullptr}, parent)
{
}

MenuContentView::MenuContentView(Services services, QWidget *parent)
    : QScrollArea(parent)
    , m_services(services)
{
    Q_ASSERT(m_services.settings && m_services.status);
    if (!m_services.filePanel) {
        m_ownFilePanel = std::make_unique<DialogFilePanel>();
        m_services.filePanel = m_ownFilePanel.get();
    }
    setObjectName(QStringLiteral("menuContentView"));
    setFrameShape(QFrame::NoFrame);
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
    m_column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    centring->addStretch(1);
    centring->addWidget(m_column, 1000);
    centring->addStretch(1);
    outer->addLayout(centring);
    outer->addStretch(1);
    auto *column = new QVBoxLayout(m_column);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);
    setWidget(content);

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
    addRow(QStringLiteral("imageProcessingHeaderRow"), false, -1);
    addRow(QStringLiteral("autoProcessingRow"), false, -1);
    addRow(QStringLiteral("overwriteRow"), false, -1);
    addDivider(QStringLiteral("imageProcessingDivider"));
    auto *actions = new ActionsBox(m_column);
    actions->setObjectName(QStringLiteral("actionsBox"));
    column->addWidget(actions);
    m_ftpProgressBlock = addRow(QStringLiteral("ftpProgressBlock"), true, 8);
    m_ftpProgressBlock->layout()->setContentsMargins(0, 4, 0, 0);
    m_processingProgressBlock = addRow(QStringLiteral("processingProgressBlock"), true, 4);
    m_processingProgressBlock->layout()->setContentsMargins(0, 4, 0, 0);
    addDivider(QStringLiteral("footerDivider"));
    addRow(QStringLiteral("footerRow"), false, -1);

    connect(m_services.settings, &SettingsStore::changed, this, &MenuContentView::refresh);
    connect(m_services.status, &StatusStore::changed, this, &MenuContentView::refresh);
    refresh();
}

MenuContentView::~MenuContentView() = default;

void MenuContentView::openSettings()
{
    NotificationCenter::defaultCenter().post(notifications::showSettingsWindow);
}

bool MenuContentView::isFTPConfigured(const SettingsStore &settings)
{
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
    setShown(*m_team->teamRows(), settings.useTeamIdentification());
    setShown(*m_ftpProgressBlock, ftp);
    setShown(*m_processingProgressBlock, m_services.status->isProcessing() && !ftp);
}

QWidget *MenuContentView::addRow(const QString &name, bool vertical, int spacing)
{
    auto *row = new QWidget(m_column);
    row->setObjectName(name);
    QBoxLayout *layout = vertical ? static_cast<QBoxLayout *>(new QVBoxLayout(row)) : new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    if (spacing >= 0)
        layout->setSpacing(spacing);
    m_column->layout()->addWidget(row);
    return row;
}

void MenuContentView::addDivider(const QString &name)
{
    auto *line = new QFrame(m_column);
    line->setObjectName(name);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    m_column->layout()->addWidget(line);
}

void MenuContentView::addTitle(const QString &name, const QString &text)
{
    auto *title = new QLabel(text, m_column);
    title->setObjectName(name);
    applyTextStyle(*title, TextStyle::headline);
    m_column->layout()->addWidget(title);
}

} // namespace varnel::ui
