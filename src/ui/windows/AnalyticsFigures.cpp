/*
 * Stateless helpers behind the analytics dashboard: parsing "yyyy-MM-dd" day strings, filtering
 * and ordering records, chart geometry, date and number formatting, and the JSON export. Functions
 * that depend on the time take now, the zone and the locale as arguments, so the same inputs
 * always give the same result. Records whose date does not parse are dropped by filteredData and
 * shown unchanged by the formatters.
 */
#include "ui/windows/AnalyticsFigures.h"

#include <QJsonArray>

#include <algorithm>
#include <numeric>

namespace varnel::ui::analytics {

std::optional<QDate> parseDay(const QString &text)
{
    // Anything not exactly ten characters long is rejected, such as a date followed by extra text.
    if (text.size() != 10)
        return std::nullopt;
    const QDate day = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    if (!day.isValid())
        return std::nullopt;
    return day;
}

QList<DayCount> filteredData(const QList<DayCount> &records, int days, const QDateTime &now, const QTimeZone &zone)
{
    // The cutoff lies exactly days × 24 hours before now. With 7 days and now in mid-afternoon,
    // today and the six days before it are kept. The seventh day back started before the cutoff
    // and is dropped. Unparseable records are dropped as well.
    const QDateTime cutoff = now.addSecs(-qint64(days) * 86400);
    QList<DayCount> kept;
    for (const DayCount &record : records) {
        const std::optional<QDate> day = parseDay(record.date);
        if (!day)
            continue;
        // The start of the day: midnight, or the first moment of a day whose midnight a clock
        // change skips.
        if (day->startOfDay(zone) >= cutoff)
            kept.append(record);
    }
    return kept;
}

QList<DayCount> recentActivity(QList<DayCount> records)
{
    // The fixed-width "yyyy-MM-dd" format sorts as text in date order, newest first here. The
    // stable sort keeps equal dates in their incoming order, and mid returns fewer than 7 when
    // there are fewer.
    std::stable_sort(records.begin(), records.end(),
                     [](const DayCount &a, const DayCount &b) { return a.date > b.date; });
    return records.mid(0, 7);
}

double barWidth(int count)
{
    const double n = count;
    // Width is (area − gap × (n − 1)) ÷ n, but never below the minimum; at the minimum the columns
    // exceed the area. A count of 0 or less is treated as one column with no gaps.
    return std::max((chartBarArea - chartGap * std::max(n - 1, 0.0)) / std::max(n, 1.0), chartBarMinimum);
}

int maxCount(const QList<DayCount> &data)
{
    // Empty data gives 1, so callers always divide by at least 1.
    if (data.isEmpty())
        return 1;
    return std::max_element(data.begin(), data.end(),
                            [](const DayCount &a, const DayCount &b) { return a.count < b.count; })
        ->count;
}

double barHeight(int count, int maxCount)
{
    if (maxCount < 1)
        return 0;
    // A count of 3 against a maximum of 6 gives 90 of the 180 points; a maximum below 1 gives no
    // bar.
    return double(count) / double(maxCount) * chartBarHeight;
}

bool showsDateLabel(int position, int count)
{
    // Twelve columns are labelled at 0, 5, 10 and 11.
    return position % 5 == 0 || position == count - 1;
}

QString formatDate(const QString &text, const QDateTime &now, const QTimeZone &zone, const QLocale &locale)
{
    const std::optional<QDate> day = parseDay(text);
    if (!day)
        return text;
    // "Today" and "Yesterday" are judged in the given zone; other days use the locale's short
    // month name and the day.
    const QDate today = now.toTimeZone(zone).date();
    if (*day == today)
        return QStringLiteral("Today");
    if (*day == today.addDays(-1))
        return QStringLiteral("Yesterday");
    return locale.toString(*day, QStringLiteral("MMM d"));
}

QString formatChartDate(const QString &text)
{
    const std::optional<QDate> day = parseDay(text);
    return day ? day->toString(QStringLiteral("MM/dd")) : text;
}

double averageProcessingTime(const QList<double> &times)
{
    // No times gives 0 rather than a division by zero.
    if (times.isEmpty())
        return 0;
    return std::accumulate(times.begin(), times.end(), 0.0) / double(times.size());
}

double imagesPerDay(int totalImages, qint64 daysSinceInstall)
{
    // Less than one day since install gives 0.
    if (daysSinceInstall < 1)
        return 0;
    return double(totalImages) / double(daysSinceInstall);
}

QString oneDecimal(double value)
{
    return QString::number(value, 'f', 1);
}

QJsonObject exportDocument(const AnalyticsStore &store, const QList<double> &processingTimes)
{
    QJsonArray days;
    for (const DayCount &record : store.imagesProcessedByDay())
        days.append(QJsonObject{{QStringLiteral("date"), record.date}, {QStringLiteral("count"), record.count}});
    QJsonObject document;
    document.insert(QStringLiteral("total_launches"), store.totalLaunches());
    document.insert(QStringLiteral("total_images_processed"), store.totalImagesProcessed());
    document.insert(QStringLiteral("average_processing_time"), averageProcessingTime(processingTimes));
    if (const std::optional<QDateTime> installed = store.installDate())
        document.insert(QStringLiteral("install_date"), double(installed->toMSecsSinceEpoch()) / 1000.0);
    else
        document.insert(QStringLiteral("install_date"), 0);
    document.insert(QStringLiteral("days_active"), store.daysSinceInstall());
    document.insert(QStringLiteral("images_per_day"),
                    imagesPerDay(store.totalImagesProcessed(), store.daysSinceInstall()));
    document.insert(QStringLiteral("images_by_day"), days);
    return document;
}

QString exportFileName(const QDateTime &now, const QTimeZone &zone)
{
    return QStringLiteral("Varnel_Captions_Analytics_")
           + now.toTimeZone(zone).date().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".json");
}

} // namespace varnel::ui::analytics
