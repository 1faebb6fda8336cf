/*
 * Supplies the clocks the program reads and the calendar helpers built on them: local day keys,
 * whole-day differences that follow wall-clock time across daylight-saving changes, and a strict
 * parser for internet date-times with an explicit offset.
 */
#include "platform/Clock.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace varnel {

Clock systemClock()
{
    return [] { return QDateTime::currentDateTime(); };
}

Clock steadyClock()
{
    return [] {
        // The steady clock's epoch is unspecified, so the QDateTime made from it is only good for
        // subtracting two readings, never for showing a date.
        const auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
        return QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(sinceStart).count(),
                                              Qt::UTC);
    };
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

std::optional<QDateTime> parseInternetDateTime(const QString &text)
{
    static const QRegularExpression form(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(Z|[+-]\d{2}:?\d{2})$)"));
    const auto match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const QString zone = match.captured(7);
    int offset = 0;
    if (zone != QLatin1String("Z")) {
        QString digits = zone.mid(1);
        digits.remove(QLatin1Char(':'));
        const int hours = digits.left(2).toInt();
        const int minutes = digits.mid(2).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        // "+05:30" and "+0530" both leave the digits "0530", giving 5 hours 30 minutes, or 19800
        // seconds; "-03:00" gives -10800.
        offset = (hours * 3600 + minutes * 60) * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
    }
    return QDateTime(date, time, QTimeZone(offset));
}

} // namespace varnel
