#pragma once

#include "stores/AnalyticsStore.h"

#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace varnel::ui::analytics {

// What the dashboard computes from the stores each time it is drawn.

using DayCount = AnalyticsStore::DayCount;

// The choices of the time-range menu, in days.
inline constexpr int rangeChoices[] = {7, 30, 90, 999};
inline constexpr int initialRange = 30;

// The day of a "yyyy-MM-dd" text; none for any other text.
std::optional<QDate> parseDay(const QString &text);

// The records whose day, at its midnight in `zone`, is not before `now` minus `days` × 86,400
// seconds, in the given order; a record whose date does not parse is left out.
QList<DayCount> filteredData(const QList<DayCount> &records, int days, const QDateTime &now, const QTimeZone &zone);
// The seven newest records (fewer when there are fewer), newest first by their date text.
QList<DayCount> recentActivity(QList<DayCount> records);

// The chart: 800 points of bars 4 points apart, never narrower than 6; bars of 180 points for
// the largest count of the range.
inline constexpr double chartBarArea = 800;
inline constexpr double chartGap = 4;
inline constexpr double chartBarMinimum = 6;
inline constexpr double chartBarHeight = 180;
double barWidth(int count);
int maxCount(const QList<DayCount> &data);
double barHeight(int count, int maxCount);
// Whether the bar at `position` of `count` bars carries its date.
bool showsDateLabel(int position, int count);

// "Today", "Yesterday" (in `zone`, at `now`), else "MMM d" in the locale; an unparsed text as
// it is.
QString formatDate(const QString &text, const QDateTime &now, const QTimeZone &zone, const QLocale &locale = QLocale());
// "MM/dd"; an unparsed text as it is.
QString formatChartDate(const QString &text);

// The figures of the tiles.
double averageProcessingTime(const QList<double> &times);
double imagesPerDay(int totalImages, qint64 daysSinceInstall);
// "%.1f" with a point in every locale.
QString oneDecimal(double value);

// The exported document and its file name ("Varnel_Captions_Analytics_yyyy-MM-dd.json", the
// day of `now` in `zone`).
QJsonObject exportDocument(const AnalyticsStore &store, const QList<double> &processingTimes);
QString exportFileName(const QDateTime &now, const QTimeZone &zone);

} // namespace varnel::ui::analytics
