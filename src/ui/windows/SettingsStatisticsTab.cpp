/*
 * Shows usage statistics and prompt-cache counts, drawn from the view's StatusStore, UsageTracker
 * and PromptService, with buttons that start clearing either through the view. refresh() updates
 * the lifetime count, the success rate with its coloured counts, and the two costs. refreshAll()
 * runs refresh() and then also fills in the average processing time and the cache counts, which
 * refresh() leaves untouched. All numbers use locale-independent formats.
 */
#include "services/PromptService.h"
#include "stores/StatusStore.h"
#include "stores/UsageTracker.h"
#include "ui/shared/NamedColors.h"
#include "ui/windows/SettingsPage.h"
#include "ui/windows/SettingsTabs.h"
#include "ui/windows/SettingsView.h"

#include "platform/MainThread.h"
#include <QHBoxLayout>

#include <QPushButton>

#include <numeric>

namespace varnel::ui {
namespace {

// A row of a block: the label, a flexible space, the value at the trailing edge.
QLabel *valueRow(QVBoxLayout *block, const QString &text, const QString &name, TextStyle style, bool bold,
                 QWidget *parent)
{
    // Returns the value label so the caller can keep it and fill it in later; the value is named
    // for lookup, while the row's own label is not.
    auto *row = new QHBoxLayout();
    row->addWidget(settings_page::label(text, style, parent));
    row->addStretch(1);
    QLabel *value = settings_page::label(QString(), style, parent, name);
    if (bold)
        applyTextStyle(*value, style, true);
    row->addWidget(value);
    block->addLayout(row);
    return value;
}

// 90 and above is green, 70 up to below 90 is orange, and anything lower is red: 85.0 is orange
// and 69.99 is red.
QColor rateColor(double rate)
{
    if (rate >= 90.0)
        return kGreen;
    if (rate >= 70.0)
        return kWarningOrange;
    return kErrorRed;
}

// A run of text in `color`, or in the shade of it that reads on the palette's window.
QString html(const QString &text, const QColor &color, const QPalette &palette)
{
    // The text is HTML-escaped before it goes into the span, so counts and punctuation can never
    // be read as markup.
    return QStringLiteral("<span style=\"color:%1\">%2</span>")
        .arg(textColor(color, palette).name(), text.toHtmlEscaped());
}

} // namespace

SettingsStatisticsTab::SettingsStatisticsTab(SettingsView &view, QWidget *parent)
    : QWidget(parent)
    , m_view(view)
{
    using namespace settings_page;
    setObjectName(QStringLiteral("statisticsTab"));
    QVBoxLayout *page = column(this, 12);
    page->addWidget(label(QStringLiteral("Usage Statistics"), TextStyle::headline, this));

    auto *statistics = new QVBoxLayout();
    statistics->setSpacing(8);
    m_lifetime = valueRow(statistics, QStringLiteral("Lifetime Images Processed:"), QStringLiteral("lifetimeImages"),
                          TextStyle::subheadline, true, this);
    {
        auto *row = new QHBoxLayout();
        row->addWidget(label(QStringLiteral("Success Rate:"), TextStyle::subheadline, this));
        row->addStretch(1);
        // The rate is a separate plain-text label from the counts beside it, because the counts
        // are rich text in several colours.
        m_rate = label(QString(), TextStyle::subheadline, this, QStringLiteral("successRate"));
        applyTextStyle(*m_rate, TextStyle::subheadline, true);
        row->addWidget(m_rate);
        m_rateCounts = new QLabel(this);
        m_rateCounts->setObjectName(QStringLiteral("successRateCounts"));
        // Rich text is needed because refresh() fills this label with coloured spans built by
        // html().
        m_rateCounts->setTextFormat(Qt::RichText);
        applyTextStyle(*m_rateCounts, TextStyle::caption);
        row->addWidget(m_rateCounts);
        statistics->addLayout(row);
    }
    m_average = valueRow(statistics, QStringLiteral("Average Time Per Image:"), QStringLiteral("averageTime"),
                         TextStyle::subheadline, true, this);
    page->addLayout(statistics);
    page->addWidget(divider(this));

    auto *costs = new QVBoxLayout();
    costs->setSpacing(8);
    QLabel *costHeading = label(QStringLiteral("Estimated API Costs"), TextStyle::subheadline, this);
    applyTextStyle(*costHeading, TextStyle::subheadline, true);
    costs->addWidget(costHeading);
    m_todaysCost = valueRow(costs, QStringLiteral("Today's Cost:"), QStringLiteral("todaysCost"), TextStyle::caption,
                            false, this);
    m_totalCost = valueRow(costs, QStringLiteral("All-Time Total:"), QStringLiteral("allTimeCost"), TextStyle::caption,
                           true, this);
    page->addLayout(costs);

    auto *clearStatistics = new QPushButton(QStringLiteral("Clear All Statistics"), this);
    clearStatistics->setObjectName(QStringLiteral("clearAllStatistics"));
    setForeground(*clearStatistics, kErrorRed);
    page->addWidget(clearStatistics, 0, Qt::AlignLeft);

    page->addSpacing(8);
    page->addWidget(divider(this));
    page->addSpacing(8);

    auto *cache = new QVBoxLayout();
    cache->setSpacing(8);
    QLabel *cacheHeading = label(QStringLiteral("Prompt Cache"), TextStyle::subheadline, this);
    applyTextStyle(*cacheHeading, TextStyle::subheadline, true);
    cache->addWidget(cacheHeading);
    {
        auto *row = new QHBoxLayout();
        row->addWidget(label(QStringLiteral("Cached Prompts:"), TextStyle::caption, this));
        row->addStretch(1);
        m_cachedPrompts = label(QString(), TextStyle::caption, this, QStringLiteral("cachedPrompts"));
        row->addWidget(m_cachedPrompts);
        m_expiredPrompts = label(QString(), TextStyle::caption, this, QStringLiteral("expiredPrompts"));
        // The expired count is orange, and refreshAll() hides it whenever there are none.
        setForeground(*m_expiredPrompts, kWarningOrange);
        row->addWidget(m_expiredPrompts);
        cache->addLayout(row);
    }
    auto *clearCache = new QPushButton(QStringLiteral("Clear Prompt Cache"), this);
    clearCache->setObjectName(QStringLiteral("clearPromptCache"));
    setForeground(*clearCache, kWarningOrange);
    cache->addWidget(clearCache, 0, Qt::AlignLeft);
    page->addLayout(cache);
    page->addStretch(1);

    // Both clears are started through startLater on the view; this tab does not refresh itself
    // here.
    connect(clearStatistics, &QPushButton::clicked, this,
            [this] { startLater(this, [this] { return m_view.clearStatistics(); }); });
    connect(clearCache, &QPushButton::clicked, this,
            [this] { startLater(this, [this] { return m_view.clearPromptCache(); }); });
}

void SettingsStatisticsTab::refresh()
{
    // Fills in the parts that come from the status store and the usage tracker.
    const StatusStore &status = m_view.status();
    const UsageTracker &usage = m_view.usage();
    // The formats take no locale: a decimal point and no grouping, whatever the user's language.
    setTextIfChanged(*m_lifetime, QString::number(status.lifetimeImagesProcessed()));
    const double rate = status.successRate();
    // One decimal with a percent sign: a rate of 87.34 shows as "87.3%".
    setTextIfChanged(*m_rate, QString::asprintf("%.1f%%", rate));
    // The colour follows the unrounded rate: 89.96 shows as "90.0%" in orange.
    setForeground(*m_rate, rateColor(rate));
    // The secondary shade comes from the tab's palette, while the colours are adjusted against the
    // counts label's own palette, the one they are drawn on.
    const QColor secondary = secondaryColor(palette());
    const QPalette &shown = m_rateCounts->palette();
    setTextIfChanged(*m_rateCounts, html(QStringLiteral(" ("), secondary, shown)
                                        + html(QString::number(status.totalProcessedAllTime()), kGreen, shown)
                                        + html(QStringLiteral(" processed, "), secondary, shown)
                                        + html(QString::number(status.totalFailedAllTime()), kErrorRed, shown)
                                        + html(QStringLiteral(" failed)"), secondary, shown));
    // Today's cost is shown to four decimals and the total to two: 0.0123 shows as "$0.0123" and
    // 12.3 as "$12.30".
    setTextIfChanged(*m_todaysCost, QString::asprintf("$%.4f", usage.todaysCost()));
    setTextIfChanged(*m_totalCost, QString::asprintf("$%.2f", usage.totalCostAllTime()));
}

void SettingsStatisticsTab::refreshAll()
{
    refresh();
    const QList<double> times = m_view.status().processingTimes();
    // An empty list averages to 0 rather than dividing by zero. Times of 2.0, 3.5 and 4.0 sum to
    // 9.5, giving 3.17 and showing "3.2s".
    const double average = times.isEmpty() ? 0 : std::accumulate(times.begin(), times.end(), 0.0) / times.size();
    setTextIfChanged(*m_average, QString::asprintf("%.1fs", average));
    const PromptService::CacheStats stats = m_view.prompts().cacheStats();
    setTextIfChanged(*m_cachedPrompts, QString::number(stats.total));
    // The expired count is kept in parentheses after the total, and is hidden when no prompt has
    // expired.
    setTextIfChanged(*m_expiredPrompts, QStringLiteral("(%1 expired)").arg(stats.expired));
    setShown(*m_expiredPrompts, stats.expired > 0);
}

} // namespace varnel::ui
