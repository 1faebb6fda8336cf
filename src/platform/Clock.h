#pragma once

#include <QDateTime>

#include <chrono>
#include <functional>
#include <optional>

namespace varnel {

// The current time, as a function so that tests can set the time of day, the day and the
// time zone that counters and throttles see.
using Clock = std::function<QDateTime()>;

Clock systemClock();

// A clock for measuring how long something takes: it goes on steadily when the system's time of
// day is set or corrected, so its readings tell spans of time, not the date.
Clock steadyClock();

// The local calendar day of `moment` as "yyyy-MM-dd", the form day-keyed counters are stored in.
QString localDayString(const QDateTime &moment);

// Whole days from `from` to `to` on the local calendar: the largest n for which `from` plus n
// days (same wall-clock time) has not passed `to`; negative when `to` lies before `from`.
qint64 wholeDaysBetween(const QDateTime &from, const QDateTime &to);

// An instant written in the ISO 8601 internet date-time form: full date, "T", time to the
// second, and "Z" or a signed hours-and-minutes offset. Fractional seconds are not accepted.
std::optional<QDateTime> parseInternetDateTime(const QString &text);

} // namespace varnel
