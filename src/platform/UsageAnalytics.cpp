/*
 * Stands in for usage analytics by writing each configuration, event and user property as one line
 * in the application's log, under the "UsageAnalytics" component.
 */
#include "platform/UsageAnalytics.h"

#include "platform/Log.h"

#include <QLocale>
#include <QStringList>

namespace varnel {

namespace {

const QString kComponent = QStringLiteral("UsageAnalytics");

QString parameterText(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
        // Shortest form that reads back as the same number, so 0.1 prints as "0.1".
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::QString:
        // Quoted, so that the text "3" stays apart from the number 3 in the log.
        return QLatin1Char('"') + value.toString() + QLatin1Char('"');
    default:
        return value.toString();
    }
}

} // namespace

void UsageAnalytics::configure()
{
    // A second call logs nothing.
    if (m_configured)
        return;
    m_configured = true;
    logLine(kComponent, QStringLiteral("Configured (events are logged only)"));
}

void UsageAnalytics::logEvent(const QString &name, const QVariantMap &parameters)
{
    QStringList parts;
    // A `QVariantMap` keeps its keys sorted, so parameters appear in key order.
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        parts.append(it.key() + QLatin1Char('=') + parameterText(it.value()));
    // Without parameters the braces are left out: "Event launch" rather than "Event launch {}".
    logLine(kComponent, parts.isEmpty()
                            ? QStringLiteral("Event %1").arg(name)
                            : QStringLiteral("Event %1 {%2}").arg(name, parts.join(QStringLiteral(", "))));
}

void UsageAnalytics::setUserProperty(const std::optional<QString> &value, const QString &name)
{
    logLine(kComponent, value ? QStringLiteral("User property %1 = \"%2\"").arg(name, *value)
                              : QStringLiteral("User property %1 cleared").arg(name));
}

} // namespace varnel
