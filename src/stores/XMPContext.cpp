/*
 * Decides whether image metadata has anything to offer and renders it as one log line, treating a
 * present but empty field like an absent one.
 */
#include "stores/XMPContext.h"

namespace varnel {

namespace {

bool filled(const std::optional<QString> &field)
{
    return field && !field->isEmpty();
}

} // namespace

bool XMPContext::hasContent() const
{
    return filled(city) || filled(state) || filled(country) || filled(location) || filled(dateISO8601)
        || filled(event) || !keywords.isEmpty();
}

QString XMPContext::summary() const
{
    QStringList parts;
    const auto add = [&parts](const char *label, const std::optional<QString> &field) {
        if (filled(field))
            parts.append(QLatin1String(label) + *field);
    };
    add("City: ", city);
    add("State/Province: ", state);
    add("Country: ", country);
    add("Venue/Location: ", location);
    add("Date: ", dateISO8601);
    add("Event: ", event);
    if (!keywords.isEmpty())
        parts.append(QStringLiteral("Keywords: ") + keywords.mid(0, 10).join(QStringLiteral(", ")));
    return parts.join(QStringLiteral(" \u2022 "));
}

} // namespace varnel
