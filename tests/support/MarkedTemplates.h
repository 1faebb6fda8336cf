/*
 * Builds the JSON body of a prompt-template reply, nesting the marker templates under "templates"
 * beside version, style, sport and metadata fields, and hands it back as a scripted reply for
 * HttpTestServer.
 */
#pragma once

#include "support/HttpTestServer.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace varnel::test {

// A prompt-template service reply whose six templates are markers ("<common>", "<sport>", …), so
// a test sees where each one lands in a prompt.
inline ScriptedReply markedTemplatesReply()
{
    const QJsonObject object{{QStringLiteral("commonRules"), QStringLiteral("<common>")},
                             {QStringLiteral("sportInstructions"), QStringLiteral("<sport>")},
                             {QStringLiteral("styleRules"), QStringLiteral("<style>")},
                             {QStringLiteral("fallbackInstructions"), QStringLiteral("<fallback>")},
                             {QStringLiteral("audioInstructions"), QStringLiteral("<audio>")},
                             {QStringLiteral("offenseDefenseInstructions"), QStringLiteral("<offense>")}};
    // The fixed fetchedAt and cacheKey keep the body identical on every call, so comparisons never
    // depend on the time.
    const QJsonObject reply{{QStringLiteral("version"), QStringLiteral("v1")},
                            {QStringLiteral("style"), QStringLiteral("any")},
                            {QStringLiteral("sport"), QStringLiteral("any")},
                            {QStringLiteral("templates"), object},
                            {QStringLiteral("metadata"),
                             QJsonObject{{QStringLiteral("fetchedAt"), QStringLiteral("2026-01-01T00:00:00Z")},
                                         {QStringLiteral("cacheKey"), QStringLiteral("key")}}}};
    // Compact serialization gives one line of JSON with no indentation, sent with status 200.
    return ScriptedReply::json(200, QJsonDocument(reply).toJson(QJsonDocument::Compact).toStdString());
}

} // namespace varnel::test
