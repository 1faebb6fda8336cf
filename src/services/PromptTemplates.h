#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace varnel {

// The six instruction texts the caption engine joins into a prompt, for one combination of
// caption style, sport and options.
struct PromptTemplates {
    QString commonRules;
    QString sportInstructions;
    QString styleRules;
    QString fallbackInstructions;
    QString audioInstructions;          // used only when the image has an audio note
    QString offenseDefenseInstructions; // used only for football with the option on

    bool operator==(const PromptTemplates &) const = default;

    // An object with one string member per field, named like the field.
    QJsonObject toJson() const;
    // All six members must be strings; nullopt otherwise, with `error` naming the fault.
    static std::optional<PromptTemplates> fromJson(const QJsonObject &object, QString *error = nullptr);
};

} // namespace varnel
