/*
 * Converts PromptTemplates to and from a JSON object through one shared table that pairs each JSON
 * member name with a pointer to the matching QString field. toJson writes every field under its
 * name, and fromJson fills a fresh value in table order and stops at the first bad member.
 */
#include "PromptTemplates.h"

#include <QJsonValue>

#include <array>

namespace varnel {
namespace {

using Member = QString PromptTemplates::*;

// Built once on first use as a function-local static. Both directions read only the fields listed
// here, so it must name each of the six fields exactly once.
const std::array<std::pair<const char *, Member>, 6> &members()
{
    static const std::array<std::pair<const char *, Member>, 6> list = {{
        {"commonRules", &PromptTemplates::commonRules},
        {"sportInstructions", &PromptTemplates::sportInstructions},
        {"styleRules", &PromptTemplates::styleRules},
        {"fallbackInstructions", &PromptTemplates::fallbackInstructions},
        {"audioInstructions", &PromptTemplates::audioInstructions},
        {"offenseDefenseInstructions", &PromptTemplates::offenseDefenseInstructions},
    }};
    return list;
}

} // namespace

QJsonObject PromptTemplates::toJson() const
{
    QJsonObject object;
    for (const auto &[name, member] : members())
        object.insert(QLatin1String(name), this->*member);
    return object;
}

std::optional<PromptTemplates> PromptTemplates::fromJson(const QJsonObject &object, QString *error)
{
    PromptTemplates templates;
    for (const auto &[name, member] : members()) {
        const QJsonValue value = object.value(QLatin1String(name));
        // An absent or null member gets the "not found" message; any other non-string, such as a
        // number, array or object, gets the type message.
        if (!value.isString()) {
            if (error)
                *error = value.isUndefined() || value.isNull()
                             ? QStringLiteral("key \"%1\" not found").arg(QLatin1String(name))
                             : QStringLiteral("\"%1\" is not a string").arg(QLatin1String(name));
            return std::nullopt;
        }
        templates.*member = value.toString();
    }
    return templates;
}

} // namespace varnel
