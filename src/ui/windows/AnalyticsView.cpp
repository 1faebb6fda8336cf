/*
 * Builds the analytics dashboard as one scrolling column. The column holds a header with the range
 * menu and the upload and export buttons, two rows of stat tiles, the chart or its empty
 * placeholder, and the recent-activity box. The constructor connects the analytics and status
 * stores' changed signals to refresh, which rereads every figure from the stores, the clock and
 * the selected range, so the view keeps no data beyond what its widgets show. Export builds the
 * JSON document, writes it to the Desktop, copies it to the clipboard and then awaits an alert.
 */
#include "ui/windows/AnalyticsView.h"

#include "platform/AtomicFile.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/ModalAlert.h"
#include "platform/gui/MessageBoxAlertPresenter.h"
#include "stores/StatusStore.h"
#include "ui/shared/Binding.h"
#include "ui/shared/ImageResources.h"
#include "ui/shared/NamedColors.h"
#include "ui/shared/Switch.h"
#include "ui/shared/SymbolIcon.h"
#include "ui/shared/TextStyles.h"
#include "ui/windows/AnalyticsChartView.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>

#include <filesystem>
#include <system_error>

namespace varnel::ui {
namespace {

// Most marks a recent-activity row draws; a larger count shows 20 marks and the rest as "+N", so
// 27 images give 20 marks and "+7".
constexpr int kSmallBarLimit = 20;

// Plain text format keeps titles and record dates from being read as rich text; the style and
// weight come from the shared text styles.
QLabel *styledLabel(const QString &text, TextStyle style, bool bold, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    applyTextStyle(*label, style, bold);
    return label;
}

// Fills the widget's whole rect with its palette's Base colour as an antialiased rounded
// rectangle; the tiles and the recent box call it from their paintEvent.
void paintRoundedGround(QWidget &widget, qreal radius)
{
    QPainter painter(&widget);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(widget.rect()), radius, radius);
    painter.fillPath(path, widget.palette().color(QPalette::Base));
}

// Up to 20 blue marks 4 × 16 points, 4 apart.
class SmallBars : public QWidget
{
public:
    SmallBars(int count, QWidget *parent)
        : QWidget(parent)
        , m_count(count)
    {
        // Each mark takes 8 points (4 wide plus a 4-point gap) except the last, which has no gap
        // after it: 20 marks make 20 × 8 − 4 = 156 points, and zero marks make a zero-width
        // widget.
        setFixedSize(m_count > 0 ? m_count * 8 - 4 : 0, 16);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        for (int i = 0; i < m_count; ++i)
            painter.fillRect(QRect(i * 8, 0, 4, 16), kBlue);
    }

private:
    int m_count;
};

// The folder and its parents, made when missing; the reason when that fails.
std::optional<QString> makeFolder(const QString &path)
{
    std::error_code error;
    const std::filesystem::path folder(path.toStdString());
    // An existing folder needs nothing; the error-code overloads report problems through `error`
    // instead of throwing.
    if (std::filesystem::is_directory(folder, error))
        return std::nullopt;
    std::filesystem::create_directories(folder, error);
    // A call that reports no error yet leaves no folder at the path is still turned into a
    // failure.
    if (!error && !std::filesystem::is_directory(folder, error))
        error = std::make_error_code(std::errc::not_a_directory);
    // The returned text is the system's message for the error, which the export then logs and
    // shows in its alert.
    if (error)
        return QString::fromStdString(error.message());
    return std::nullopt;
}

} // namespace

StatCard::StatCard(const QString &title, const QString &icon, QWidget *parent)
    : QWidget(parent)
{
    // The object names come from the title, and the value label adds "Value" to it, so each tile
    // and its value can be found by name.
    setObjectName(lowerCamelCase(title));
    setFixedSize(180, 100);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    auto *symbol = new QLabel(this);
    // The symbol is square and as tall as one line of the title2 style, the style of the value
    // text beneath it.
    const int side = QFontMetrics(fontFor(TextStyle::title2)).height();
    symbol->setPixmap(symbolPicture(icon, QSize(side, side), kBlue, devicePixelRatioF()));
    symbol->setAccessibleName(icon);
    layout->addWidget(symbol, 0, Qt::AlignLeft);
    QLabel *name = styledLabel(title, TextStyle::caption, false, this);
    setForeground(*name, secondaryColor(palette()));
    layout->addWidget(name);
    m_value = styledLabel(QString(), TextStyle::title2, true, this);
    m_value->setObjectName(objectName() + QStringLiteral("Value"));
    layout->addWidget(m_value);
    layout->addStretch(1);
}

void StatCard::setValue(const QString &value)
{
    setTextIfChanged(*m_value, value);
}

QString StatCard::value() const
{
    return m_value->text();
}

void StatCard::paintEvent(QPaintEvent *)
{
    paintRoundedGround(*this, 12);
}

RecentActivityBox::RecentActivityBox(QWidget *parent)
    : QWidget(parent)
    , m_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("recentActivity"));
    m_layout->setContentsMargins(12, 12, 12, 12);
    m_layout->setSpacing(8);
    QLabel *heading = styledLabel(QStringLiteral("Recent Activity"), TextStyle::subheadline, true, this);
    setForeground(*heading, secondaryColor(palette()));
    // The heading is the first item of the layout and is not removed; rows added by setRecords are
    // appended after it.
    m_layout->addWidget(heading);
}

void RecentActivityBox::setRecords(const QList<analytics::DayCount> &records, const QDateTime &now,
                                   const QTimeZone &zone)
{
    // The previous rows are deleted, which also takes them out of the layout, before the new ones
    // are added, so calling this again replaces the rows instead of adding more.
    qDeleteAll(m_rows);
    m_rows.clear();
    for (const analytics::DayCount &record : records) {
        auto *row = new QWidget(this);
        row->setObjectName(QStringLiteral("row"));
        // The raw date text is kept as a property beside the formatted label, so a row can be
        // matched to its record.
        row->setProperty("date", record.date);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        QLabel *day = styledLabel(analytics::formatDate(record.date, now, zone), TextStyle::caption, false, row);
        day->setObjectName(QStringLiteral("day"));
        day->setFixedWidth(100);
        layout->addWidget(day);
        layout->addStretch(1);
        auto *bars = new QHBoxLayout();
        bars->setSpacing(4);
        // Counts below zero draw no marks and counts above 20 draw 20.
        auto *marks = new SmallBars(std::clamp(record.count, 0, kSmallBarLimit), row);
        marks->setObjectName(QStringLiteral("bars"));
        bars->addWidget(marks, 0, Qt::AlignVCenter);
        if (record.count > kSmallBarLimit) {
            QLabel *more = styledLabel(QStringLiteral("+%1").arg(record.count - kSmallBarLimit), TextStyle::caption,
                                       false, row);
            more->setObjectName(QStringLiteral("more"));
            setForeground(*more, secondaryColor(palette()));
            bars->addWidget(more, 0, Qt::AlignVCenter);
        }
        layout->addLayout(bars);
        // Only a count of exactly one takes the singular: 1 gives "1 image", 0 gives "0 images", 5
        // gives "5 images".
        QLabel *count = styledLabel(QStringLiteral("%1 image%2").arg(record.count).arg(record.count == 1 ? "" : "s"),
                                    TextStyle::caption, false, row);
        count->setObjectName(QStringLiteral("count"));
        count->setFixedWidth(80);
        count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        setForeground(*count, secondaryColor(palette()));
        layout->addWidget(count);
        m_layout->addWidget(row);
        m_rows.append(row);
    }
}

QList<RecentActivityBox::Row> RecentActivityBox::rows() const
{
    QList<Row> rows;
    for (const QWidget *row : m_rows) {
        Row shown;
        shown.day = row->findChild<QLabel *>(QStringLiteral("day"))->text();
        // The bar count is read back from the marks widget's width by inverting the SmallBars
        // sizing: a width of 156 gives (156 + 4) / 8 = 20 marks, and a zero width gives 0.
        shown.bars = row->findChild<QWidget *>(QStringLiteral("bars"))->width() > 0
                         ? (row->findChild<QWidget *>(QStringLiteral("bars"))->width() + 4) / 8
                         : 0;
        // The "+N" label exists only for counts over 20, so `more` stays empty otherwise.
        if (const QLabel *more = row->findChild<QLabel *>(QStringLiteral("more")))
            shown.more = more->text();
        shown.count = row->findChild<QLabel *>(QStringLiteral("count"))->text();
        rows.append(shown);
    }
    return rows;
}

void RecentActivityBox::paintEvent(QPaintEvent *)
{
    paintRoundedGround(*this, 8);
}

AnalyticsView::AnalyticsView(Services services, QWidget *parent)
    : QScrollArea(parent)
    , m_services(std::move(services))
{
    // Both stores are required; the alert presenter is optional and falls back to message boxes
    // held in m_ownAlerts, which lives as long as the view.
    Q_ASSERT(m_services.analytics && m_services.status);
    if (!m_services.alerts) {
        m_ownAlerts = std::make_unique<MessageBoxAlertPresenter>();
        m_services.alerts = m_ownAlerts.get();
    }
    setObjectName(QStringLiteral("analyticsView"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    // The column has no parent until setWidget at the end hands it to the scroll area.
    m_column = new QWidget();
    m_column->setObjectName(QStringLiteral("column"));
    auto *column = new QVBoxLayout(m_column);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(24);

    // Header.
    m_header = new QWidget(m_column);
    m_header->setObjectName(QStringLiteral("header"));
    auto *header = new QHBoxLayout(m_header);
    header->setContentsMargins(0, 0, 0, 0);
    auto *titles = new QVBoxLayout();
    titles->setSpacing(4);
    titles->addWidget(styledLabel(QStringLiteral("Analytics Dashboard"), TextStyle::title, true, m_column));
    // The shortcut that opens the dashboard on this desktop.
    QLabel *hint = styledLabel(QStringLiteral("Hidden developer view - Ctrl+Shift+D to access"), TextStyle::caption,
                               false, m_column);
    hint->setObjectName(QStringLiteral("subtitle"));
    setForeground(*hint, secondaryColor(palette()));
    titles->addWidget(hint);
    header->addLayout(titles);
    header->addStretch(1);

    auto *range = new QToolButton(m_column);
    range->setObjectName(QStringLiteral("timeRange"));
    range->setText(QStringLiteral("Time Range"));
    range->setIcon(symbolIcon(QStringLiteral("chevron.down")));
    range->setIconSize(QSize(10, 10));
    range->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The chevron after the text, and no arrow of the style's own.
    range->setLayoutDirection(Qt::RightToLeft);
    range->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    range->setPopupMode(QToolButton::InstantPopup);
    applyTextStyle(*range, TextStyle::caption);
    auto *menu = new QMenu(range);
    menu->setObjectName(QStringLiteral("timeRangeMenu"));
    // These days match rangeChoices; 999 is the "All Time" choice, passed to filteredData as a day
    // count like the others.
    const std::pair<QString, int> choices[] = {{QStringLiteral("Last 7 Days"), 7},
                                               {QStringLiteral("Last 30 Days"), 30},
                                               {QStringLiteral("Last 90 Days"), 90},
                                               {QStringLiteral("All Time"), 999}};
    for (const auto &[text, days] : choices) {
        QAction *action = menu->addAction(text);
        // The day count is copied into each lambda, so every action keeps its own value after the
        // loop ends.
        connect(action, &QAction::triggered, this, [this, days = days] { setSelectedDays(days); });
    }
    range->setMenu(menu);
    header->addWidget(range, 0, Qt::AlignVCenter);

    auto *send = new QPushButton(symbolIcon(QStringLiteral("icloud.and.arrow.up")), QStringLiteral("Send to Server"),
                                 m_column);
    send->setObjectName(QStringLiteral("sendToServer"));
    send->setAutoDefault(false);
    // Uploading is left to the store; the view neither waits for nor reports the result.
    connect(send, &QPushButton::clicked, this, [this] { m_services.analytics->forceSendAnalytics(); });
    header->addWidget(send, 0, Qt::AlignVCenter);
    auto *exportButton = new QPushButton(symbolIcon(QStringLiteral("square.and.arrow.up")),
                                         QStringLiteral("Export Data"), m_column);
    exportButton->setObjectName(QStringLiteral("exportData"));
    exportButton->setAutoDefault(false);
    // The click only starts the export coroutine through startLater; writing the file and showing
    // the alert happen inside exportAnalytics.
    connect(exportButton, &QPushButton::clicked, this,
            [this] { startLater(this, [this] { return exportAnalytics(); }); });
    header->addWidget(exportButton, 0, Qt::AlignVCenter);
    column->addWidget(m_header);
    column->addWidget(divider(m_column));

    // Tiles.
    auto tileRow = [](QWidget *owner) {
        // Each tile row has no margins and 40 points between tiles, and a trailing stretch keeps
        // the tiles packed to the left.
        auto *row = new QHBoxLayout(owner);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(40);
        return row;
    };
    auto *firstRow = new QWidget(m_column);
    QHBoxLayout *first = tileRow(firstRow);
    m_launches = new StatCard(QStringLiteral("Total Launches"), QStringLiteral("arrow.triangle.branch"), firstRow);
    m_images = new StatCard(QStringLiteral("Images Processed"), QStringLiteral("photo.stack"), firstRow);
    m_average = new StatCard(QStringLiteral("Avg Process Time"), QStringLiteral("clock"), firstRow);
    for (StatCard *card : {m_launches, m_images, m_average})
        first->addWidget(card);
    first->addStretch(1);
    column->addWidget(firstRow);

    m_secondRow = new QWidget(m_column);
    m_secondRow->setObjectName(QStringLiteral("secondTileRow"));
    QHBoxLayout *second = tileRow(m_secondRow);
    m_daysActive = new StatCard(QStringLiteral("Days Active"), QStringLiteral("calendar"), m_secondRow);
    m_perDay = new StatCard(QStringLiteral("Images per Day"), QStringLiteral("chart.line.uptrend.xyaxis"), m_secondRow);
    m_downloads = new StatCard(QStringLiteral("Total Downloads"), QStringLiteral("square.and.arrow.down"), m_secondRow);
    // The value is set once here; refresh does not change this tile.
    m_downloads->setValue(QStringLiteral("1"));
    for (StatCard *card : {m_daysActive, m_perDay, m_downloads})
        second->addWidget(card);
    second->addStretch(1);
    column->addWidget(m_secondRow);
    column->addWidget(divider(m_column));

    // Chart section.
    auto *chartSection = new QVBoxLayout();
    chartSection->setSpacing(12);
    chartSection->addWidget(
        styledLabel(QStringLiteral("Images Processed Over Time"), TextStyle::headline, false, m_column));
    // The chart and the empty-state widget sit in the same section, and refresh shows exactly one
    // of them.
    m_chart = new AnalyticsChartView(m_column);
    chartSection->addWidget(m_chart, 0, Qt::AlignLeft);
    m_emptyChart = new QWidget(m_column);
    m_emptyChart->setObjectName(QStringLiteral("emptyChart"));
    m_emptyChart->setMinimumHeight(200);
    auto *empty = new QVBoxLayout(m_emptyChart);
    empty->setSpacing(12);
    empty->addStretch(1);
    auto *emptySymbol = new QLabel(m_emptyChart);
    emptySymbol->setPixmap(symbolPicture(QStringLiteral("chart.bar.fill"), QSize(48, 48), kGray, devicePixelRatioF()));
    emptySymbol->setAccessibleName(QStringLiteral("chart.bar.fill"));
    empty->addWidget(emptySymbol, 0, Qt::AlignHCenter);
    QLabel *emptyText = styledLabel(QStringLiteral("No processing data yet"), TextStyle::subheadline, false,
                                    m_emptyChart);
    emptyText->setObjectName(QStringLiteral("noDataYet"));
    setForeground(*emptyText, secondaryColor(palette()));
    empty->addWidget(emptyText, 0, Qt::AlignHCenter);
    empty->addStretch(1);
    chartSection->addWidget(m_emptyChart);
    m_recent = new RecentActivityBox(m_column);
    chartSection->addWidget(m_recent);
    column->addLayout(chartSection);
    column->addStretch(1);

    setWidget(m_column);

    // Any change to either store redraws the whole dashboard, and the refresh right away fills the
    // tiles before the view is first shown.
    connect(m_services.analytics, &AnalyticsStore::changed, this, &AnalyticsView::refresh);
    connect(m_services.status, &StatusStore::changed, this, &AnalyticsView::refresh);
    refresh();
}

AnalyticsView::~AnalyticsView() = default;

void AnalyticsView::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    // The content is as wide as the chart; the header and the recent days stay within the first
    // view, so their buttons and counts show without scrolling sideways.
    const int firstView = viewport()->width() - 48;
    // 48 is the column's 24-point margin on both sides: a 760-point viewport lets the header and
    // the recent box grow to 712 points, but never below their minimum size hint.
    m_header->setMaximumWidth(std::max(firstView, m_header->minimumSizeHint().width()));
    m_recent->setMaximumWidth(std::max(firstView, m_recent->minimumSizeHint().width()));
}

void AnalyticsView::setSelectedDays(int days)
{
    // Any value is accepted; the menu only sends 7, 30, 90 or 999.
    m_selectedDays = days;
    refresh();
}

void AnalyticsView::refresh()
{
    const AnalyticsStore &store = *m_services.analytics;
    // The clock is read once, so the chart's cutoff and the recent rows' Today and Yesterday
    // labels agree on the same moment.
    const QDateTime now = m_services.clock();
    const QList<analytics::DayCount> records = store.imagesProcessedByDay();

    m_launches->setValue(QString::number(store.totalLaunches()));
    m_images->setValue(QString::number(store.totalImagesProcessed()));
    // The average gets one decimal and a seconds suffix: 2.36 becomes "2.4s".
    m_average->setValue(analytics::oneDecimal(analytics::averageProcessingTime(m_services.status->processingTimes()))
                        + 's');
    // The second tile row appears only when the store has an install date; its values are still
    // set while it is hidden.
    setShown(*m_secondRow, store.installDate().has_value());
    m_daysActive->setValue(QString::number(store.daysSinceInstall()));
    m_perDay->setValue(
        analytics::oneDecimal(analytics::imagesPerDay(store.totalImagesProcessed(), store.daysSinceInstall())));

    // The chart is shown whenever any record exists, even when the selected range filters all of
    // them out, in which case it is shown with no data; only an empty record list brings up the
    // placeholder.
    setShown(*m_chart, !records.isEmpty());
    setShown(*m_emptyChart, records.isEmpty());
    m_chart->setData(analytics::filteredData(records, m_selectedDays, now, m_services.zone));
    // Recent activity ignores the range and is built from all records, keeping the seven newest.
    m_recent->setRecords(analytics::recentActivity(records), now, m_services.zone);
}

QCoro::Task<> AnalyticsView::exportAnalytics()
{
    const QDateTime now = m_services.clock();
    const QJsonObject document = analytics::exportDocument(*m_services.analytics, m_services.status->processingTimes());
    // The same indented JSON bytes go to the file and, on success, to the clipboard.
    const QByteArray json = QJsonDocument(document).toJson(QJsonDocument::Indented);
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    const QString path = desktop + QLatin1Char('/') + analytics::exportFileName(now, m_services.zone);

    // The Desktop folder is created first if it is missing, and the file is written only when that
    // worked, so `failure` holds the first reason met.
    std::optional<QString> failure = makeFolder(desktop);
    if (!failure)
        failure = writeFileAtomically(path, json);
    ModalAlert alert;
    alert.buttons = {QStringLiteral("OK")};
    // A failure gives a warning alert naming the path and the reason; a success gives a plain
    // alert.
    if (failure) {
        printLine(QStringLiteral("Failed to export analytics: ") + *failure);
        alert.style = ModalAlert::Style::warning;
        alert.title = QStringLiteral("Export Failed");
        alert.text = QStringLiteral("Analytics data could not be exported to %1: %2").arg(path, *failure);
    } else {
        printLine(QStringLiteral("Analytics exported to: ") + path);
        QClipboard *clipboard = QApplication::clipboard();
        clipboard->clear();
        clipboard->setText(QString::fromUtf8(json));
        alert.title = QStringLiteral("Data Exported");
        alert.text = QStringLiteral("Analytics data has been exported to your Desktop.");
    }
    // The view may be gone when the alert is answered; nothing follows the answer.
    auto answer = m_services.alerts->present(std::move(alert));
    co_await std::move(answer);
}

} // namespace varnel::ui
