/*
 * Checks PromptServer's answer function on its own, with a fixed clock and query lookups built
 * from text. A wrong, empty or missing key gives 401, any unknown, missing or wrongly cased value
 * gives 400, and every reply body is a JSON object. The valid request's body is then checked field
 * by field against templatesFor.
 */
#include "services/promptservice/PromptServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace varnel;

namespace {

// Wraps a parsed query as a lookup that returns nullopt for an absent item, so a missing parameter
// can be told apart from one present with an empty value.
PromptServer::QueryLookup queryOf(const QString &text)
{
    const QUrlQuery query(text);
    return [query](const QString &name) -> std::optional<QString> {
        if (!query.hasQueryItem(name))
            return std::nullopt;
        return query.queryItemValue(name);
    };
}

// All six parameters the server reads, each valid; the rows below break exactly one of them by
// text replacement.
const QString kValid = QStringLiteral("style=imagnImages&sport=horseRacing&fallbackBehavior=attemptCaption"
                                      "&includeOffenseDefense=false&prioritizeAudioFiles=true&version=v1");

} // namespace

TEST(PromptServer, AnswersOnlyTheRightKeyAndKnownValues)
{
    const PromptServer server(QStringLiteral("the-key-123"));
    const QDateTime now(QDate(2025, 5, 11), QTime(9, 30, 5), Qt::UTC);
    struct Row {
        const char *name;
        std::optional<QString> key;
        QString query;
        int status;
    };
    const std::vector<Row> rows = {
        {"no key", std::nullopt, kValid, 401},
        {"wrong key", QStringLiteral("the-key-124"), kValid, 401},
        {"empty key", QString(), kValid, 401},
        {"unknown style", QStringLiteral("the-key-123"), QString(kValid).replace(QStringLiteral("imagnImages"), QStringLiteral("reuters")), 400},
        {"style in other case", QStringLiteral("the-key-123"), QString(kValid).replace(QStringLiteral("imagnImages"), QStringLiteral("ImagnImages")), 400},
        {"unknown sport", QStringLiteral("the-key-123"), QString(kValid).replace(QStringLiteral("horseRacing"), QStringLiteral("curling")), 400},
        {"unknown fallback", QStringLiteral("the-key-123"), QString(kValid).replace(QStringLiteral("attemptCaption"), QStringLiteral("guess")), 400},
        {"flag not a boolean", QStringLiteral("the-key-123"), QString(kValid).replace(QStringLiteral("=false"), QStringLiteral("=no")), 400},
        {"sport missing", QStringLiteral("the-key-123"), QString(kValid).replace(QStringLiteral("sport=horseRacing&"), QString()), 400},
        {"valid", QStringLiteral("the-key-123"), kValid, 200},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The same clock value serves every row, and error replies must still carry a JSON object
        // body.
        const PromptServer::Reply reply = server.answer(row.key, queryOf(row.query), now);
        EXPECT_EQ(reply.status, row.status);
        EXPECT_TRUE(QJsonDocument::fromJson(reply.body).isObject());
    }

    const QJsonObject body = QJsonDocument::fromJson(server.answer(QStringLiteral("the-key-123"), queryOf(kValid), now).body).object();
    EXPECT_EQ(body.value(QStringLiteral("version")).toString(), QStringLiteral("v1"));
    EXPECT_EQ(body.value(QStringLiteral("style")).toString(), QStringLiteral("imagnImages"));
    EXPECT_EQ(body.value(QStringLiteral("sport")).toString(), QStringLiteral("horseRacing"));
    // fetchedAt is the passed clock in UTC with whole seconds and a Z; cacheKey joins version,
    // style, sport, fallback and the two flags with hyphens in that order.
    EXPECT_EQ(body.value(QStringLiteral("metadata")).toObject(),
              (QJsonObject{{QStringLiteral("fetchedAt"), QStringLiteral("2025-05-11T09:30:05Z")},
                           {QStringLiteral("cacheKey"), QStringLiteral("v1-imagnImages-horseRacing-attemptCaption-false-true")}}));
    EXPECT_EQ(PromptTemplates::fromJson(body.value(QStringLiteral("templates")).toObject()),
              PromptServer::templatesFor(CaptionStyle::imagnImages, Sport::horseRacing, FallbackBehavior::attemptCaption, false, true));
}
