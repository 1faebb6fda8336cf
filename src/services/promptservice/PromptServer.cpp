/*
 * Turns one prompt-template request into a status and a JSON body. answer checks the key first,
 * then parses and validates every query parameter. Only then does it build the templates through
 * templatesFor and wrap them with the version, the raw style and sport, a fetch time and a cache
 * key. templatesFor is static and reads nothing from the server, so its texts depend only on its
 * five arguments. The server's only state is the key it was built with.
 */
#include "PromptServer.h"

#include "platform/Text.h"
#include "services/PromptTexts.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>

namespace varnel {
namespace {

// QJsonDocument escapes the message, so a query value echoed into it, such as an unknown style,
// stays inside the JSON string. The compact form gives one line, e.g. {"error":"Unauthorized"}.
QByteArray errorBody(const QString &message)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("error"), message}}).toJson(QJsonDocument::Compact);
}

// Compares digests so that the time taken tells nothing about how much of a guess was right.
bool sameKey(const QString &given, const QString &expected)
{
    const QByteArray a = QCryptographicHash::hash(given.toUtf8(), QCryptographicHash::Sha256);
    const QByteArray b = QCryptographicHash::hash(expected.toUtf8(), QCryptographicHash::Sha256);
    unsigned char difference = 0;
    // Both SHA-256 digests are 32 bytes whatever the lengths of the inputs, so the loop always
    // runs the same 32 steps and b[i] is always in range. OR-ing every byte difference leaves zero
    // only when all bytes match.
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// Only the exact lowercase texts count: "True", "1" or an absent parameter give nullopt, which
// answer turns into a 400.
std::optional<bool> booleanValue(const std::optional<QString> &text)
{
    if (text == QStringLiteral("true"))
        return true;
    if (text == QStringLiteral("false"))
        return false;
    return std::nullopt;
}

} // namespace

PromptServer::PromptServer(QString key)
    : m_key(std::move(key))
{
}

PromptTemplates PromptServer::templatesFor(CaptionStyle style, Sport sport, FallbackBehavior fallback,
                                           bool includeOffenseDefense, bool prioritizeAudioFiles)
{
    using namespace PromptTexts;
    PromptTemplates templates;
    // The opening block ends with an empty line, so the metadata rules follow after one.
    templates.commonRules = openingBlock() + strictDataBlock().mid(1);
    templates.sportInstructions = sportSpecificContext(sport);
    templates.styleRules = styleBlock(style, sport, includeOffenseDefense);
    templates.fallbackInstructions = fallbackBlock(fallback);
    templates.audioInstructions = audioRule(prioritizeAudioFiles);
    // The caller adds this text only when the option is on; it is the same either way.
    templates.offenseDefenseInstructions = QStringLiteral("OFFENSE/DEFENSE IDENTIFICATION:\n")
                                           + identificationLine(style, true) + QLatin1Char('\n')
                                           + sameNumberExample(style);
    return templates;
}

PromptServer::Reply PromptServer::answer(const std::optional<QString> &apiKey, const QueryLookup &query,
                                         const QDateTime &now) const
{
    // An empty configured key rejects every request, so even an empty header cannot match. The key
    // is checked before any parameter is read, so an unauthorised caller learns nothing about
    // which values are valid.
    if (!apiKey || m_key.isEmpty() || !sameKey(*apiKey, m_key))
        return {401, errorBody(QStringLiteral("Unauthorized"))};

    const std::optional<QString> styleText = query(QStringLiteral("style"));
    const std::optional<QString> sportText = query(QStringLiteral("sport"));
    const std::optional<QString> fallbackText = query(QStringLiteral("fallbackBehavior"));
    const std::optional<QString> versionText = query(QStringLiteral("version"));
    // An absent parameter is parsed as the empty text, and if rejected it is echoed as nothing
    // after the colon.
    const auto style = fromRawValue<CaptionStyle>(styleText.value_or(QString()));
    const auto sport = fromRawValue<Sport>(sportText.value_or(QString()));
    const auto fallback = fromRawValue<FallbackBehavior>(fallbackText.value_or(QString()));
    const auto offenseDefense = booleanValue(query(QStringLiteral("includeOffenseDefense")));
    const auto audioPriority = booleanValue(query(QStringLiteral("prioritizeAudioFiles")));
    // The checks run in this order, so only the first failing parameter is reported, even when
    // several are wrong.
    if (!style)
        return {400, errorBody(QStringLiteral("Unknown style: ") + styleText.value_or(QString()))};
    if (!sport)
        return {400, errorBody(QStringLiteral("Unknown sport: ") + sportText.value_or(QString()))};
    if (!fallback)
        return {400, errorBody(QStringLiteral("Unknown fallbackBehavior: ") + fallbackText.value_or(QString()))};
    if (!offenseDefense)
        return {400, errorBody(QStringLiteral("includeOffenseDefense must be true or false"))};
    if (!audioPriority)
        return {400, errorBody(QStringLiteral("prioritizeAudioFiles must be true or false"))};
    // An absent version is nullopt, which never equals "v1", so it is rejected like a wrong one.
    if (versionText != version)
        return {400, errorBody(QStringLiteral("Unknown version: ") + versionText.value_or(QString()))};

    const PromptTemplates templates = templatesFor(*style, *sport, *fallback, *offenseDefense, *audioPriority);
    // The key repeats the version and all five parsed settings, joined with hyphens in this fixed
    // order.
    const QString cacheKey = QStringList{version, rawValue(*style), rawValue(*sport), rawValue(*fallback),
                                         boolText(*offenseDefense), boolText(*audioPriority)}
                                 .join(QLatin1Char('-'));
    // fetchedAt is the given time in UTC to the second, with a literal Z. The two flags appear
    // only in the cache key and in the texts of the templates.
    const QJsonObject body{
        {QStringLiteral("version"), version},
        {QStringLiteral("style"), rawValue(*style)},
        {QStringLiteral("sport"), rawValue(*sport)},
        {QStringLiteral("templates"), templates.toJson()},
        {QStringLiteral("metadata"),
         QJsonObject{{QStringLiteral("fetchedAt"), now.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"))},
                     {QStringLiteral("cacheKey"), cacheKey}}},
    };
    return {200, QJsonDocument(body).toJson(QJsonDocument::Compact)};
}

} // namespace varnel
