/*
 * Tests PromptService, the client that fetches prompt templates for a style, sport, fallback and
 * two flags and caches them. It runs against a real service process, a scripted HTTP server and a
 * closed port. PromptScene gives each service a temporary cache file and a clock the test moves by
 * assigning now, which is how the one-hour lifetime is checked at its exact boundary. Failures
 * must come back as PromptError values with fixed user texts, log escaped server text, never log
 * the key, and leave the cache empty. Cache entries persist to a JSON file that is loaded and
 * swept of expired entries when a service is made.
 */
#include "platform/Text.h"
#include "services/PromptService.h"
#include "services/PromptTexts.h"
#include "services/ServiceTestHelpers.h"
#include "support/HttpTestServer.h"
#include "support/LogCapture.h"
#include "support/PromptServiceProcess.h"
#include "support/TempEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// The raw key the service process is started with; clients receive it Base64-encoded, and no log
// line may contain it.
const QString kServiceKey = QStringLiteral("prompt-service-key-0123456789-abcdefgh");

// Encodes the UTF-8 bytes, the form the configuration's base64Key holds.
QString base64(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}

// A service client on a temporary data folder with a clock the test sets.
class PromptScene
{
public:
    // The clock lambda captures the scene, so assigning now later moves the service's time too.
    // The scene must outlive every service it makes, which holds because each service is declared
    // after its scene.
    std::unique_ptr<PromptService> makeService(const QUrl &endpoint, const QString &base64Key = base64(kServiceKey))
    {
        PromptService::Configuration configuration;
        configuration.endpoint = endpoint;
        configuration.base64Key = base64Key;
        configuration.cacheFilePath = cachePath;
        configuration.network = &network;
        configuration.clock = [this] { return now; };
        configuration.timeout = std::chrono::seconds(5);
        return std::make_unique<PromptService>(configuration);
    }

    // Returns empty bytes when the file is missing or cannot be opened.
    QByteArray cacheFile() const
    {
        QFile file(cachePath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Creates the parent folder first so a file can be seeded before any service exists; a short
    // write fails the test.
    void writeCacheFile(const QByteArray &bytes) const
    {
        QDir().mkpath(QFileInfo(cachePath).absolutePath());
        QFile file(cachePath);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            ADD_FAILURE() << "cannot write the cache file";
    }

    TempEnvironment env;
    // Not const: one test points it into a folder that cannot be created.
    QString cachePath = env.dataHome() + QStringLiteral("/VarnelCaptions/prompt-cache.json");
    // The start time of every test; cached fetchedAt values and entry ages are measured against
    // it.
    QDateTime now = QDateTime(QDate(2025, 10, 26), QTime(18, 0, 0), Qt::UTC);
    QNetworkAccessManager network;
};

// The defaults form the key v1-apSports-football-attemptCaption-false-false that the cache tests
// look for in the logs.
struct Combination {
    CaptionStyle style = CaptionStyle::apSports;
    Sport sport = Sport::football;
    FallbackBehavior fallback = FallbackBehavior::attemptCaption;
    bool offenseDefense = false;
    bool audioPriority = false;
};

// Runs one getPrompt to completion and returns its outcome, which holds either value or
// promptError; the combination is copied into the lambda.
auto prompt(PromptService &service, Combination c = {}, bool forceRefresh = false)
{
    return outcomeOf([&service, c, forceRefresh] {
        return service.getPrompt(c.style, c.sport, c.fallback, c.offenseDefense, c.audioPriority, QStringLiteral("v1"),
                                 forceRefresh);
    });
}

// Every case of the three enums times both values of each flag; the test below expects 320.
std::vector<Combination> allCombinations()
{
    std::vector<Combination> combinations;
    for (CaptionStyle style : allCases<CaptionStyle>())
        for (Sport sport : allCases<Sport>())
            for (FallbackBehavior fallback : allCases<FallbackBehavior>())
                for (bool offenseDefense : {false, true})
                    for (bool audioPriority : {false, true})
                        combinations.push_back({style, sport, fallback, offenseDefense, audioPriority});
    return combinations;
}

// Fetches the combinations one after another. A result counts as complete only when all six
// templates are non-empty and the four that depend on the request equal the shared texts for it. A
// thrown Error counts as failed. A result that arrives but does not match counts as neither, so
// the two totals together reveal mismatches.
QCoro::Task<> fetchAll(PromptService *service, std::vector<Combination> combinations, int *complete, int *failed)
{
    for (const Combination &c : combinations) {
        try {
            const PromptTemplates t = co_await service->getPrompt(c.style, c.sport, c.fallback, c.offenseDefense,
                                                                  c.audioPriority, QStringLiteral("v1"), false);
            const bool allSet = !t.commonRules.isEmpty() && !t.sportInstructions.isEmpty() && !t.styleRules.isEmpty()
                                && !t.fallbackInstructions.isEmpty() && !t.audioInstructions.isEmpty()
                                && !t.offenseDefenseInstructions.isEmpty();
            const bool fromSharedTexts = t.sportInstructions == PromptTexts::sportSpecificContext(c.sport)
                                         && t.styleRules == PromptTexts::styleBlock(c.style, c.sport, c.offenseDefense)
                                         && t.fallbackInstructions == PromptTexts::fallbackBlock(c.fallback)
                                         && t.audioInstructions == PromptTexts::audioRule(c.audioPriority);
            if (allSet && fromSharedTexts)
                ++*complete;
        } catch (const Error &) {
            ++*failed;
        }
    }
}

} // namespace

TEST(PromptService, GetsEveryCombinationFromTheRealServiceAndThenFromItsCache)
{
    PromptServiceProcess process(kServiceKey);
    ASSERT_TRUE(process.isListening()) << process.output().toStdString();
    PromptScene scene;
    const auto service = scene.makeService(process.endpoint());
    const std::vector<Combination> combinations = allCombinations();
    ASSERT_EQ(combinations.size(), 320u);

    LogCapture logs;
    int complete = 0;
    int failed = 0;
    // Each fetch writes the cache file through to the disk: on a busy machine, and in the
    // sanitized build, the 320 of them take a minute or more.
    constexpr std::chrono::seconds kRoundLimit(180);
    runCoroutine([&] { return fetchAll(service.get(), combinations, &complete, &failed); }, kRoundLimit);
    EXPECT_EQ(complete, 320);
    EXPECT_EQ(failed, 0);
    // The second number is the count of expired entries: all 320 are fresh at the unchanged clock.
    EXPECT_EQ(service->cacheStats(), (PromptService::CacheStats{320, 0}));
    // One file entry per combination, so no two combinations share a key.
    EXPECT_EQ(QJsonDocument::fromJson(scene.cacheFile()).object().size(), 320);

    // The service logs each request once, and never its key.
    scene.network.clearConnectionCache();
    process.stop();
    const QString serviceLog = process.output();
    // One log line per request: the first round made exactly 320 requests.
    EXPECT_EQ(serviceLog.count(QStringLiteral("[PromptServer] GET /api/prompt?")), 320);
    EXPECT_FALSE(serviceLog.contains(kServiceKey));
    EXPECT_TRUE(logs.matching(kServiceKey).isEmpty());
    // The client logs only the key's length.
    EXPECT_TRUE(logs.contains(QStringLiteral("[PromptService] 🔑 API Key: (length: %1)").arg(kServiceKey.size())));

    // With the service gone, the whole second round is answered from the cache.
    complete = failed = 0;
    LogCapture secondRound;
    // Same clock, so every entry is still within its hour; with the process stopped, any request
    // would fail and count as failed.
    runCoroutine([&] { return fetchAll(service.get(), combinations, &complete, &failed); }, kRoundLimit);
    EXPECT_EQ(complete, 320);
    EXPECT_EQ(secondRound.matching(QStringLiteral("[PromptService] ✅ Using cached prompt for key: v1-")).size(), 320);
    EXPECT_TRUE(secondRound.matching(QStringLiteral("Fetching fresh prompt")).isEmpty());
}

TEST(PromptService, UsesAnEntryForExactlyAnHourAndRefreshesOnRequest)
{
    PromptServiceProcess process(kServiceKey);
    ASSERT_TRUE(process.isListening()) << process.output().toStdString();
    PromptScene scene;
    const auto service = scene.makeService(process.endpoint());
    const QDateTime start = scene.now;
    const QString fetching = QStringLiteral("[PromptService] 🌐 Fetching fresh prompt from server...");

    struct Step {
        const char *name;
        double secondsAfterStart;
        bool forceRefresh;
        bool fetches;
    };
    // Ages are in seconds from the first fetch. An entry exactly 3600 s old is still used and one
    // 3601 s old is not. The forced refresh at 3700 fetches although the entry stored at 3601 is
    // fresh, and it re-stamps the entry, so at 3700 + 3600 it is again exactly one hour old and
    // used.
    const std::vector<Step> steps = {
        {"first call", 0, false, true},
        {"same hour", 1800, false, false},
        {"3600 s old: still valid", 3600, false, false},
        {"3601 s old: expired", 3601, false, true},
        {"forced refresh within the hour", 3700, true, true},
        {"the forced fetch replaced the entry", 3700 + 3600, false, false},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        // Seconds are converted to milliseconds so fractional ages are possible.
        scene.now = start.addMSecs(qint64(step.secondsAfterStart * 1000));
        LogCapture logs;
        const auto outcome = prompt(*service, {}, step.forceRefresh);
        processQueuedEvents(); // the store runs on the next turn of the event loop, as in the application
        ASSERT_TRUE(outcome.value);
        // In each step exactly one of the fetch line and the cache-hit line appears.
        EXPECT_EQ(logs.contains(fetching), step.fetches);
        EXPECT_EQ(logs.contains(QStringLiteral("[PromptService] ✅ Using cached prompt for key: v1-apSports-football-attemptCaption-false-false")),
                  !step.fetches);
        EXPECT_EQ(logs.contains(QStringLiteral("[PromptService] ℹ️ Force refresh requested, skipping cache")), step.forceRefresh);
    }

    // The statistics use the same boundary: the entry was stored at 3700 s.
    scene.now = start.addSecs(3700 + 3600);
    // Exactly 3600 s old, the entry counts as valid; half a second later it counts as expired, so
    // the second number becomes 1.
    EXPECT_EQ(service->cacheStats(), (PromptService::CacheStats{1, 0}));
    scene.now = start.addMSecs((3700 + 3600) * 1000 + 500);
    EXPECT_EQ(service->cacheStats(), (PromptService::CacheStats{1, 1}));
}

TEST(PromptService, SendsTheRequestTheServiceExpects)
{
    HttpTestServer server;
    PromptScene scene;
    // Every request fails with 500; only the request the client sent is examined.
    server.setHandler([](const varnel::test::RecordedRequest &) { return ScriptedReply::text(500, "down"); });
    const auto service = scene.makeService(server.url(QStringLiteral("/api/prompt")));
    LogCapture logs;
    prompt(*service, {CaptionStyle::gettySports, Sport::trackAndField, FallbackBehavior::omitCaption, true, false});

    // The failure is not retried: exactly one request arrives.
    ASSERT_EQ(server.requestCount(), 1u);
    const auto request = server.requests().front();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/api/prompt");
    // The header carries the decoded key, not the Base64 text from the configuration.
    EXPECT_EQ(request.header("X-API-Key"), kServiceKey.toStdString());
    EXPECT_EQ(request.header("Accept"), "application/json");
    // Query parameters are logged after the endpoint URL, in a fixed order.
    EXPECT_TRUE(logs.contains(QStringLiteral("[PromptService] 🌐 Request URL: %1?style=gettySports&sport=trackAndField"
                                             "&fallbackBehavior=omitCaption&includeOffenseDefense=true"
                                             "&prioritizeAudioFiles=false&version=v1")
                                  .arg(server.url(QStringLiteral("/api/prompt")).toString())));
    // The banner is 39 U+2550 characters behind the prefix, framing the seven request lines.
    const QString separator = QStringLiteral("[PromptService] ") + QString(39, QChar(0x2550));
    const QStringList lines = logs.lines();
    ASSERT_GE(lines.size(), 9);
    EXPECT_EQ(lines.mid(0, 9), (QStringList{separator, QStringLiteral("[PromptService] Fetching prompts for:"),
                                            QStringLiteral("[PromptService]   Style: gettySports"),
                                            QStringLiteral("[PromptService]   Sport: trackAndField"),
                                            QStringLiteral("[PromptService]   Fallback: omitCaption"),
                                            QStringLiteral("[PromptService]   OffenseDefense: true"),
                                            QStringLiteral("[PromptService]   AudioPriority: false"),
                                            QStringLiteral("[PromptService]   Version: v1"), separator}));
}

TEST(PromptService, ReportsEveryFailureAndCachesNothing)
{
    PromptServiceProcess process(kServiceKey);
    ASSERT_TRUE(process.isListening()) << process.output().toStdString();
    HttpTestServer scripted;
    // Listening and closing at once leaves a local port with nobody on it, so a connection there
    // is refused.
    QTcpServer closed; // a port that was free a moment ago and has nobody listening
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 closedPort = closed.serverPort();
    closed.close();

    // Valid apart from the missing styleRules template.
    const QByteArray withoutStyleRules = R"({"version":"v1","style":"apSports","sport":"football","templates":{"commonRules":"a","sportInstructions":"b","fallbackInstructions":"d","audioInstructions":"e","offenseDefenseInstructions":"f"},"metadata":{"fetchedAt":"x","cacheKey":"y"}})";
    // Valid apart from the missing metadata object.
    const QByteArray withoutMetadata = R"({"version":"v1","style":"apSports","sport":"football","templates":{"commonRules":"a","sportInstructions":"b","styleRules":"c","fallbackInstructions":"d","audioInstructions":"e","offenseDefenseInstructions":"f"}})";
    struct Row {
        const char *name;
        QUrl endpoint;
        QString base64Key;
        std::optional<ScriptedReply> reply;
        PromptError error;
        QString description;
        // An empty logLine, like an empty description, means the row does not check it.
        QString logLine = {};
    };
    const QUrl scriptedURL = scripted.url(QStringLiteral("/api/prompt"));
    // The key rows use the real process, the reply rows use the scripted server, and the last
    // three reach no server at all. A key that is not Base64 is reported as unauthorized, and a
    // 204 counts as a server error. An error keeps the server's control characters while its log
    // lines escape them.
    const std::vector<Row> rows = {
        {"wrong key",
         process.endpoint(),
         base64(QStringLiteral("not-the-service-key")),
         {},
         PromptError::unauthorized,
         QStringLiteral("Unauthorized - API key invalid"),
         QStringLiteral("[PromptService] ❌ Unauthorized - API key rejected")},
        {"key that is not Base64",
         process.endpoint(),
         QStringLiteral("%%%not base64%%%"),
         {},
         PromptError::unauthorized,
         QStringLiteral("Unauthorized - API key invalid")},
        {"204", scriptedURL, base64(kServiceKey), ScriptedReply::text(204, ""), PromptError::serverError,
         QStringLiteral("Server error: HTTP 204: "), QStringLiteral("[PromptService] ❌ Server error HTTP 204: ")},
        {"500", scriptedURL, base64(kServiceKey), ScriptedReply::text(500, "Internal trouble"),
         PromptError::serverError, QStringLiteral("Server error: HTTP 500: Internal trouble")},
        // An error page of megabytes is cut: no log line or error holds it whole.
        {"500 with a long body", scriptedURL, base64(kServiceKey), ScriptedReply::text(500, std::string(3000, 'x')),
         PromptError::serverError,
         QStringLiteral("Server error: HTTP 500: ") + QString(1000, QLatin1Char('x')) + QStringLiteral("… [cut after 1000 characters]")},
        {"502 not UTF-8", scriptedURL, base64(kServiceKey), ScriptedReply::text(502, "\xff\xfe"),
         PromptError::serverError, QStringLiteral("Server error: HTTP 502: Unknown error")},
        // The error keeps the server's words; the log lines show their control characters escaped.
        {"500 with control characters", scriptedURL, base64(kServiceKey),
         ScriptedReply::text(500, "Bad\nINJECTED\x1b[2J"), PromptError::serverError,
         QStringLiteral("Server error: HTTP 500: Bad\nINJECTED\x1b[2J"),
         QStringLiteral("[PromptService] ❌ Server error HTTP 500: Bad\\nINJECTED\\x1b[2J")},
        {"undecodable with control characters",
         scriptedURL,
         base64(kServiceKey),
         ScriptedReply::json(200, "not JSON\r\nINJECTED\a"),
         PromptError::decodingError,
         {},
         QStringLiteral("[PromptService] Response body: not JSON\\r\\nINJECTED\\x07")},
        {"a template missing", scriptedURL, base64(kServiceKey),
         ScriptedReply::json(200, withoutStyleRules.toStdString()), PromptError::decodingError,
         QStringLiteral("Failed to decode response: templates: key \"styleRules\" not found"),
         QStringLiteral("[PromptService] Response body: {\"version\"")},
        {"metadata missing", scriptedURL, base64(kServiceKey), ScriptedReply::json(200, withoutMetadata.toStdString()),
         PromptError::decodingError, QStringLiteral("Failed to decode response: key \"metadata\" not found")},
        {"nobody listening",
         QUrl(QStringLiteral("http://127.0.0.1:%1/api/prompt").arg(closedPort)),
         base64(kServiceKey),
         {},
         PromptError::networkError,
         {},
         QStringLiteral("[PromptService]   Error type: ConnectionRefusedError")},
        {"plain http off loopback",
         QUrl(QStringLiteral("http://192.0.2.10/api/prompt")),
         base64(kServiceKey),
         {},
         PromptError::invalidURL,
         QStringLiteral("Invalid prompt API URL")},
        {"no endpoint configured",
         QUrl(),
         base64(kServiceKey),
         {},
         PromptError::invalidURL,
         QStringLiteral("Invalid prompt API URL"),
         QStringLiteral("[PromptService] ❌ Failed to build URL from base: ")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh scene per row gives each service its own empty cache file and clock.
        PromptScene scene;
        if (row.reply)
            scripted.enqueue(*row.reply);
        const auto service = scene.makeService(row.endpoint, row.base64Key);
        LogCapture logs;
        const auto outcome = prompt(*service);
        ASSERT_TRUE(outcome.promptError);
        EXPECT_TRUE(outcome.promptError->is(row.error));
        if (!row.description.isEmpty()) {
            EXPECT_EQ(outcome.promptError->userText(), row.description);
        }
        if (!row.logLine.isEmpty()) {
            EXPECT_FALSE(logs.matching(row.logLine).isEmpty()) << logs.lines().join(QLatin1Char('\n')).toStdString();
        }
        // Every failure logs its description with control characters escaped, the same text the
        // error holds.
        EXPECT_TRUE(logs.contains(QStringLiteral("[PromptService]   Error description: ")
                                  + escapedControlCharacters(outcome.promptError->userText())));
        // Rejoining and splitting on line feeds catches a newline inside one captured line:
        // INJECTED must never begin a line.
        for (const QString &line : logs.lines().join(QLatin1Char('\n')).split(QLatin1Char('\n')))
            EXPECT_FALSE(line.startsWith(QLatin1String("INJECTED"))) << line.toStdString();
        EXPECT_TRUE(logs.matching(kServiceKey).isEmpty());
        // A failed fetch stores nothing, so both counts stay zero.
        EXPECT_EQ(service->cacheStats(), (PromptService::CacheStats{0, 0}));
        // Closes pooled connections before the next row's scene and reply.
        scene.network.clearConnectionCache();
    }
}

TEST(PromptService, TheBodyOfAnUndecodableReplyIsLoggedToFiveHundredCharacters)
{
    HttpTestServer scripted;
    // Each thumb with its skin tone is one character of four UTF-16 code units.
    const QString thumb = QStringLiteral("\U0001F44D\U0001F3FD");
    // The body is a brace followed by 600 thumbs, 601 characters or 2401 UTF-16 code units, and it
    // cannot be decoded.
    scripted.enqueue(ScriptedReply::text(200, (QLatin1Char('{') + thumb.repeated(600)).toStdString()));
    PromptScene scene;
    const auto service = scene.makeService(scripted.url(QStringLiteral("/api/prompt")), base64(kServiceKey));
    LogCapture logs;
    const auto outcome = prompt(*service);
    ASSERT_TRUE(outcome.promptError);
    EXPECT_TRUE(outcome.promptError->is(PromptError::decodingError));
    // The logged body is cut at 500 characters counted as graphemes, giving the brace and 499
    // thumbs with no thumb split.
    EXPECT_EQ(logs.matching(QStringLiteral("Response body: ")),
              QStringList{QStringLiteral("[PromptService] Response body: {") + thumb.repeated(499)});
}

TEST(PromptService, KeepsItsCacheFileAcrossRestarts)
{
    PromptServiceProcess process(kServiceKey);
    ASSERT_TRUE(process.isListening()) << process.output().toStdString();
    PromptScene scene;
    {
        // In its own scope, so the first service is gone before the file is read.
        LogCapture logs;
        const auto service = scene.makeService(process.endpoint());
        EXPECT_EQ(service->cacheStats(), (PromptService::CacheStats{0, 0}));
        EXPECT_TRUE(logs.contains(QStringLiteral("[PromptService] No cache file found on disk")));
        ASSERT_TRUE(prompt(*service).value);
        EXPECT_EQ(service->cacheStats().total, 1); // runs the queued store
    }
    // QJsonObject returns its keys sorted, which is why the expected lists below are alphabetical.
    const QJsonObject file = QJsonDocument::fromJson(scene.cacheFile()).object();
    ASSERT_EQ(file.keys(), QStringList{QStringLiteral("v1-apSports-football-attemptCaption-false-false")});
    const QJsonObject entry = file.begin()->toObject();
    EXPECT_EQ(entry.keys(), (QStringList{QStringLiteral("cacheKey"), QStringLiteral("fetchedAt"), QStringLiteral("templates")}));
    // fetchedAt is the scene clock in UTC with whole seconds and a Z.
    EXPECT_EQ(entry.value(QStringLiteral("fetchedAt")).toString(), QStringLiteral("2025-10-26T18:00:00Z"));
    EXPECT_EQ(entry.value(QStringLiteral("cacheKey")).toString(), file.keys().front());
    EXPECT_EQ(entry.value(QStringLiteral("templates")).toObject().keys(),
              (QStringList{QStringLiteral("audioInstructions"), QStringLiteral("commonRules"),
                           QStringLiteral("fallbackInstructions"), QStringLiteral("offenseDefenseInstructions"),
                           QStringLiteral("sportInstructions"), QStringLiteral("styleRules")}));

    // A restart within the hour needs no request: the service is not even reachable now.
    scene.network.clearConnectionCache();
    process.stop();
    // Twenty minutes later, well within the hour; with the process stopped, the answer must come
    // from the loaded file.
    scene.now = scene.now.addSecs(1200);
    LogCapture logs;
    const auto restarted = scene.makeService(process.endpoint());
    const auto outcome = prompt(*restarted);
    ASSERT_TRUE(outcome.value);
    EXPECT_FALSE(outcome.value->styleRules.isEmpty());
    EXPECT_TRUE(logs.contains(QStringLiteral("[PromptService] Cache loaded from disk: 1 entries")));
}

TEST(PromptService, SweepsExpiredEntriesAtLoadAndDropsAnUnreadableFile)
{
    // Builds one file entry with six one-letter templates, in the shape the service writes.
    const auto entry = [](const QString &key, const QString &fetchedAt) {
        return QJsonObject{{QStringLiteral("templates"),
                            PromptTemplates{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                                            QStringLiteral("d"), QStringLiteral("e"), QStringLiteral("f")}
                                .toJson()},
                           {QStringLiteral("fetchedAt"), fetchedAt},
                           {QStringLiteral("cacheKey"), key}};
    };
    const QString fresh = QStringLiteral("v1-simple-soccer-omitCaption-false-true");
    {
        PromptScene scene;
        // Against the scene's clock, k1 is half an hour old and k2 two hours old and expired. The
        // third entry's +02:00 time is fifteen minutes old once converted to UTC.
        scene.writeCacheFile(QJsonDocument(QJsonObject{
                                               {QStringLiteral("k1"), entry(QStringLiteral("k1"), QStringLiteral("2025-10-26T17:30:00Z"))},
                                               {QStringLiteral("k2"), entry(QStringLiteral("k2"), QStringLiteral("2025-10-26T16:00:00Z"))},
                                               {fresh, entry(fresh, QStringLiteral("2025-10-26T19:45:00+02:00"))},
                                           })
                                 .toJson());
        LogCapture logs;
        // The answer below comes from the loaded entry, as its one-letter commonRules shows.
        const auto service = scene.makeService(QUrl(QStringLiteral("http://127.0.0.1:1/api/prompt")));
        EXPECT_EQ(service->cacheStats(), (PromptService::CacheStats{2, 0}));
        // Loading logs all three entries, then the sweep saves the file and reports one entry
        // cleared, in that order.
        EXPECT_EQ(logs.lines().filter(QRegularExpression(QStringLiteral("Cache loaded|Cleared|Cache saved"))),
                  (QStringList{QStringLiteral("[PromptService] Cache loaded from disk: 3 entries"),
                               QStringLiteral("[PromptService] Cache saved to disk"),
                               QStringLiteral("[PromptService] Cleared 1 expired cache entries")}));
        // The expired k2 is gone from the file too.
        EXPECT_EQ(QJsonDocument::fromJson(scene.cacheFile()).object().keys(), (QStringList{QStringLiteral("k1"), fresh}));
        const auto outcome = prompt(*service, {CaptionStyle::simple, Sport::soccer, FallbackBehavior::omitCaption, false, true});
        ASSERT_TRUE(outcome.value);
        EXPECT_EQ(outcome.value->commonRules, QStringLiteral("a"));
    }
    {
        // Fractional seconds are not the file's date form: the whole file is unreadable.
        PromptScene scene;
        const QByteArray damaged = QJsonDocument(QJsonObject{{QStringLiteral("k1"), entry(QStringLiteral("k1"), QStringLiteral("2025-10-26T17:30:00.250Z"))}}).toJson();
        scene.writeCacheFile(damaged);
        LogCapture logs;
        const auto service = scene.makeService(QUrl(QStringLiteral("http://127.0.0.1:1/api/prompt")));
        // One bad timestamp makes the whole load fail, so no entry is kept.
        EXPECT_EQ(service->cacheStats(), (PromptService::CacheStats{0, 0}));
        EXPECT_EQ(logs.matching(QStringLiteral("[PromptService] Failed to load cache from disk: ")).size(), 1);
        EXPECT_EQ(scene.cacheFile(), damaged); // left until the next save replaces it
        // Clearing saves an empty object over the damaged file.
        service->clearCache();
        EXPECT_EQ(service->cacheStats(), (PromptService::CacheStats{0, 0}));
        EXPECT_EQ(scene.cacheFile(), QByteArray("{}"));
        EXPECT_TRUE(logs.contains(QStringLiteral("[PromptService] Cache cleared")));
    }
}

TEST(PromptService, GoesOnAnsweringFromMemoryWhenTheFileCannotBeWritten)
{
    PromptServiceProcess process(kServiceKey);
    ASSERT_TRUE(process.isListening()) << process.output().toStdString();
    PromptScene scene;
    // The cache folder's place is taken by a file: neither the folder nor the file can be made.
    const QString blocker = scene.env.dataHome() + QStringLiteral("/blocked");
    QDir().mkpath(scene.env.dataHome());
    QFile(blocker).open(QIODevice::WriteOnly);
    scene.cachePath = blocker + QStringLiteral("/prompt-cache.json");
    const auto service = scene.makeService(process.endpoint());
    LogCapture logs;
    ASSERT_TRUE(prompt(*service).value);
    // The fetched entry is still held in memory although saving failed, and the failure is logged
    // once.
    EXPECT_EQ(service->cacheStats(), (PromptService::CacheStats{1, 0}));
    EXPECT_EQ(logs.matching(QStringLiteral("[PromptService] Failed to save cache to disk: ")).size(), 1);
    // The second request is served from memory.
    const auto again = prompt(*service);
    ASSERT_TRUE(again.value);
    EXPECT_EQ(logs.matching(QStringLiteral("Using cached prompt")).size(), 1);
}
