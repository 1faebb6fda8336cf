#include "platform/Clock.h"

namespace varnel {

Clock systemClock()
{
    return [] { return QDateTime::currentDateTime(); };
}

QString localDayString(const QDateTime &moment)
{
    return moment.toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd"));
}

qint64 wholeDaysBetween(const QDateTime &from, const QDateTime &to)
{
    const QDateTime start = from.toLocalTime();
    const QDateTime end = to.toLocalTime();
    qint64 days = start.date().daysTo(end.date());
    // Adding days keeps the wall-clock time, so a day across a daylight-saving change counts as
    // one day, as on a calendar.
    if (days > 0 && start.addDays(days) > end)
        --days;
    else if (days < 0 && start.addDays(days) < end)
        ++days;
    return days;
}

} // namespace varnel
