/*
 * Checks how PromptBuilder assembles caption prompts from settings, image metadata, a roster, an
 * audio note and the templates PromptService fetches. BuilderFixture wires a real SettingsStore
 * and PromptService to a local HTTP server whose templates are short markers. That lets expected
 * prompts spell out every separator and the order of blocks. Single-image prompts come from the
 * awaited buildPrompt, which build() drives to completion; the batch helpers and contextBlock are
 * called directly. Settings change between calls on one fixture, so each expectation depends on
 * the setters called above it.
 */
#include "services/PromptBuilder.h"

#include "platform/DiagnosticLog.h"
#include "platform/MemorySecretStore.h"
#include "platform/Text.h"
#include "platform/UserDefaults.h"
#include "services/PromptError.h"
#include "services/PromptService.h"
#include "stores/KeychainHelper.h"
#include "stores/SettingsStore.h"
#include "support/MarkedTemplates.h"
#include "support/HttpTestServer.h"
#include "support/LogCapture.h"
#include "support/RunCoroutine.h"
#include "support/TempEnvironment.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include <memory>

namespace varnel {
namespace {

// A prompt builder over a settings store in a temporary folder and a template service on
// 127.0.0.1 that answers every request with marked texts ("<common>", "<sport>", ...).
class BuilderFixture
{
public:
    BuilderFixture()
    {
        // The handler is installed before any request can be sent, and every request gets the same
        // marked reply whatever its query, so the markers in a prompt show which template slot
        // each text came from.
        templates.setHandler([](const test::RecordedRequest &) { return test::markedTemplatesReply(); });
        // Runs the events queued so far, so the test body starts with nothing pending from
        // construction.
        test::processQueuedEvents();
    }

    // The diagnostic log as far as written.
    QString logText() const
    {
        // Reads the whole diagnostic log from disk on each call; when the file cannot be opened
        // the result is empty, so a contains() check fails instead of throwing.
        QFile file(diagnostics::logFilePath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Called from the initializer of prompts, so it relies on env, templates and network being
    // declared, and hence constructed, above that member; moving prompts higher would read members
    // that do not exist yet.
    PromptService::Configuration promptConfiguration()
    {
        PromptService::Configuration configuration;
        configuration.endpoint = templates.url(QStringLiteral("/api/prompt"));
        // The handler never looks at the request, so this key's value does not change the reply.
        configuration.base64Key = QStringLiteral("a2V5");
        // The cache file sits inside the fixture's temporary data folder.
        configuration.cacheFilePath = env.dataHome() + QStringLiteral("/prompt-cache.json");
        configuration.network = &network;
        return configuration;
    }

    test::TempEnvironment env;
    test::HttpTestServer templates;
    // After the server: it closes its connections first, so they stop at once.
    QNetworkAccessManager network;
    // Settings are read and written under the temporary config folder, and secrets go to an
    // in-memory store.
    UserDefaults defaults{env.configHome() + QStringLiteral("/settings.conf")};
    KeychainHelper keychain{std::make_shared<MemorySecretStore>()};
    SettingsStore settings{defaults, keychain};
    PromptService prompts{promptConfiguration()};
    // The builder holds both stores and reads the current settings on each call, which is why
    // tests can change a setting between builds on the same fixture.
    PromptBuilder builder{settings, prompts};
};

// Runs one awaited buildPrompt to completion and returns its text; the existing caption passed is
// always the same fixed text, so every full prompt ends with it.
QString build(BuilderFixture &f, CaptionStyle style, const XMPContext &context, const std::optional<QString> &roster,
              const std::optional<QString> &rights, const std::optional<QString> &audio, Sport sport)
{
    QString prompt;
    // The coroutine captures f and the result by reference; runCoroutine must finish it before
    // build returns, or prompt would be returned before it is set.
    test::runCoroutine([&]() -> QCoro::Task<> {
        // Arguments are not built inside the co_await expression: g++ 12 may destroy such
        // temporaries twice.
        QCoro::Task<QString> building
            = f.builder.buildPrompt(style, QStringLiteral("Old caption"), context, roster, rights, audio, sport);
        prompt = co_await std::move(building);
    });
    return prompt;
}

// Joins the console lines captured so far; used only to show them in a failure message.
QString printed(const test::LogCapture &capture)
{
    return capture.lines().join(QLatin1Char('\n'));
}

TEST(PromptBuilder, JoinsContextRosterAndTemplatesInTheirOrder)
{
    BuilderFixture f;
    f.settings.setIncludeOffenseDefense(false);
    XMPContext context;
    context.event = QStringLiteral("State Final");
    const QString plain = build(f, CaptionStyle::simple, context, std::nullopt, std::nullopt, std::nullopt,
                                Sport::soccer);
    // For soccer with nothing optional the order is: context lines, then the common, sport,
    // fallback and style templates joined by blank lines, then the existing caption; no roster
    // section sits between context and templates.
    EXPECT_EQ(plain, QStringLiteral("Context:\n- Event: State Final\n- Sport: Soccer\n<common>\n\n<sport>\n\n<fallback>"
                                    "\n\n<style>\n\nExisting caption (may be minimal): Old caption"));

    // The audio note adds its instructions; offense/defense only for football with the option on.
    f.settings.setIncludeOffenseDefense(true);
    // Football with the option on, a roster and an audio note: the audio note joins the context
    // lines, and the roster section follows the context. The audio template comes right after the
    // sport template, and the offense template after the style template.
    const QString full = build(f, CaptionStyle::simple, XMPContext(), QStringLiteral("12\tA (QB)"), std::nullopt,
                               QStringLiteral("Touchdown by twelve"), Sport::football);
    EXPECT_TRUE(full.startsWith(QStringLiteral("Context:\n- Sport: Football\n- Audio Note: Touchdown by twelve\n"
                                               "CRITICAL: Use the following Photo Mechanic Code Replacements")));
    EXPECT_TRUE(full.contains(QStringLiteral("\nCode Replacements:\n12\tA (QB)\n<common>\n\n<sport>\n\n<audio>\n\n"
                                             "<fallback>\n\n<style>\n\n<offense>\n\nExisting caption (may be minimal): "
                                             "Old caption")));
    // An empty audio string counts as no audio, so neither its context line nor its template
    // appears; soccer gets no offense block even with the option still on.
    const QString soccer = build(f, CaptionStyle::simple, XMPContext(), std::nullopt, std::nullopt, QString(),
                                 Sport::soccer);
    EXPECT_FALSE(soccer.contains(QStringLiteral("<offense>")));
    EXPECT_FALSE(soccer.contains(QStringLiteral("<audio>")));
    EXPECT_FALSE(soccer.contains(QStringLiteral("Audio Note")));
}

TEST(PromptBuilder, TemplateFailureFailsTheBuild)
{
    BuilderFixture f;
    // Every template request is refused with 401, so the fetch inside buildPrompt fails and the
    // build must not produce a prompt.
    f.templates.setHandler([](const test::RecordedRequest &) { return test::ScriptedReply::json(401, "{}"); });
    bool failed = false;
    test::runCoroutine([&]() -> QCoro::Task<> {
        QCoro::Task<QString> building = f.builder.buildPrompt(CaptionStyle::apSports, QString(), XMPContext(),
                                                              std::nullopt, std::nullopt, std::nullopt, Sport::football);
        try {
            co_await std::move(building);
        } catch (const Error &e) {
            // failed stays false both when nothing is thrown and when the error is of another
            // kind, so the check below needs exactly the unauthorized error.
            failed = e.is(PromptError::unauthorized);
        }
    });
    EXPECT_TRUE(failed);
}

TEST(PromptBuilder, ContextLines)
{
    BuilderFixture f;
    test::LogCapture capture;
    XMPContext full;
    // A whitespace-only event is not treated as missing: it is printed as given and logged as
    // found, quotes and all.
    full.event = QStringLiteral("  ");
    full.location = QStringLiteral("Memorial Stadium");
    full.city = QStringLiteral("Lincoln");
    full.country = QStringLiteral("USA");
    full.dateISO8601 = QStringLiteral("2024-09-05");
    // Fourteen keywords, of which the context line keeps the first ten.
    for (int i = 1; i <= 14; ++i)
        full.keywords << QStringLiteral("k%1").arg(i);
    f.settings.setUseTeamIdentification(true);
    f.settings.setTeam1Name(QStringLiteral("Huskers"));
    f.settings.setTeam1Color(QStringLiteral("Blue"));
    // The default rights text is used when no rights are passed, and it is printed with its
    // surrounding spaces.
    f.settings.setDefaultRightsFallback(QStringLiteral(" Photo Desk "));
    // The date without a time is printed as given, and city and country are joined by a comma. The
    // team colour is lowercased inside the team phrase. The lines come in the fixed order event,
    // venue, place, date, rights, sport, teams, keywords.
    EXPECT_EQ(f.builder.contextBlock(CaptionStyle::apSports, full, std::nullopt, std::nullopt, Sport::football),
              QStringLiteral("Context:\n- Event:   \n- Venue: Memorial Stadium\n- Place: Lincoln, USA\n"
                             "- Date: 2024-09-05\n- Rights:  Photo Desk \n- Sport: Football\n"
                             "- Teams: Huskers (wearing blue jerseys)\n"
                             "- Keywords: k1, k2, k3, k4, k5, k6, k7, k8, k9, k10\n"));

    f.settings.setTeam2Name(QStringLiteral("Hawks"));
    f.settings.setTeam2Color(QStringLiteral("GOLD"));
    // A whitespace-only default counts as none, so the next call, with an empty rights string, has
    // no rights line at all.
    f.settings.setDefaultRightsFallback(QStringLiteral("   "));
    // With a second team the two team phrases are joined by " vs. ", and GOLD becomes gold the
    // same way Blue became blue.
    EXPECT_EQ(f.builder.contextBlock(CaptionStyle::apSports, XMPContext(), QString(), std::nullopt, Sport::football),
              QStringLiteral("Context:\n- Sport: Football\n"
                             "- Teams: Huskers (wearing blue jerseys) vs. Hawks (wearing gold jerseys)\n"));
    // Passed rights take the place of the default and appear on exactly one line.
    EXPECT_EQ(f.builder.contextBlock(CaptionStyle::apSports, XMPContext(), QStringLiteral("© Jo"), std::nullopt,
                                     Sport::football)
                  .count(QStringLiteral("- Rights: © Jo\n")),
              1);
    // The calls without an event each write the warning to the diagnostic log; the first call
    // wrote the found line with the event in quotes.
    EXPECT_TRUE(f.logText().contains(QStringLiteral("[Analyzer] ✗ WARNING: No event found in context\n")));
    EXPECT_TRUE(f.logText().contains(QStringLiteral("[Analyzer] ✓ Event found in context: '  '\n")));
}

TEST(PromptBuilder, DateTextByStyle)
{
    test::TempEnvironment env;
    // Pins the local zone so the day shown does not depend on the machine running the test.
    env.setVariable("TZ", QStringLiteral("America/Chicago"));
    struct Row {
        CaptionStyle style;
        QString date;
        std::optional<QString> expected;
    };
    // Each style has its own date form and the plain style has none. Three in the morning UTC is
    // nine the evening before in Chicago, six hours behind, so the previous day is shown. 23:30 at
    // UTC−5 is also 23:30 in Chicago in summer, so that day stays. Date-only text, fractional
    // seconds, a day the month lacks and free text all give no date.
    const std::vector<Row> rows = {
        {CaptionStyle::apSports, QStringLiteral("2024-09-05T17:00:00Z"), QStringLiteral("Thursday, Sept. 5, 2024")},
        {CaptionStyle::gettySports, QStringLiteral("2024-09-05T17:00:00Z"), QStringLiteral("September 5, 2024")},
        {CaptionStyle::imagnImages, QStringLiteral("2024-09-05T17:00:00Z"), QStringLiteral("Sept 5, 2024")},
        {CaptionStyle::simple, QStringLiteral("2024-09-05T17:00:00Z"), std::nullopt},
        // The day where the photographer is, not in UTC.
        {CaptionStyle::apSports, QStringLiteral("2024-03-01T03:00:00Z"), QStringLiteral("Thursday, Feb. 29, 2024")},
        {CaptionStyle::imagnImages, QStringLiteral("2024-07-04T23:30:00-05:00"), QStringLiteral("July 4, 2024")},
        {CaptionStyle::apSports, QStringLiteral("2024-09-05"), std::nullopt},
        {CaptionStyle::apSports, QStringLiteral("2024-09-05T12:00:00.250Z"), std::nullopt},
        {CaptionStyle::apSports, QStringLiteral("2024-02-30T12:00:00Z"), std::nullopt},
        {CaptionStyle::gettySports, QStringLiteral("yesterday"), std::nullopt},
    };
    // The row's input is streamed into the failure message so it names the case.
    for (const Row &row : rows)
        EXPECT_EQ(PromptBuilder::dateText(row.style, row.date), row.expected) << row.date.toStdString();
}

TEST(PromptBuilder, RosterSectionFixedTexts)
{
    BuilderFixture f;
    f.settings.setIncludeOffenseDefense(false);
    const QString roster = QStringLiteral("12\tA");
    // The header is everything before the list heading; its UTF-8 byte count and the checks below
    // pin the fixed wording, so any change to the instructions shows up here.
    const QString section = f.builder.codeReplacementsSection(roster);
    const QString header = section.left(section.indexOf(QStringLiteral("\nCode Replacements:\n")));
    EXPECT_EQ(header.toUtf8().size(), 441);
    EXPECT_FALSE(header.endsWith(QLatin1Char('\n')));
    EXPECT_TRUE(header.contains(QStringLiteral("(tab-delimited \"key<TAB>value\")")));
    EXPECT_EQ(section, header + QStringLiteral("\nCode Replacements:\n12\tA\n"));
    // An empty or absent roster yields no section at all, not a header with an empty list.
    EXPECT_EQ(f.builder.codeReplacementsSection(QString()), QString());
    EXPECT_EQ(f.builder.codeReplacementsSection(std::nullopt), QString());

    f.settings.setIncludeOffenseDefense(true);
    const QString withRule = f.builder.codeReplacementsSection(roster);
    // With the rule on, the header is unchanged and the rule text is inserted right after it, so
    // the rule is the slice from the header's end to the list heading.
    const QString rule = withRule.mid(header.size(), withRule.indexOf(QStringLiteral("\nCode Replacements:\n")) - header.size());
    EXPECT_EQ(rule.toUtf8().size(), 1483);
    EXPECT_TRUE(rule.startsWith(QStringLiteral("\n⚠️ MANDATORY RULE")));
    EXPECT_TRUE(rule.contains(QStringLiteral("  44\tDale Vornholt (RB)\n")));
    // The batch section differs only by sixteen spaces between header and rule; the list part is
    // identical.
    EXPECT_EQ(f.builder.batchCodeReplacementsSection(roster), header + QString(16, QLatin1Char(' ')) + rule
                                                                  + QStringLiteral("\nCode Replacements:\n12\tA\n"));
}

TEST(PromptBuilder, RosterCutAtTheLimit)
{
    BuilderFixture f;
    f.settings.setIncludeOffenseDefense(false);
    test::LogCapture capture;
    const QString line = QStringLiteral("12\tDale Vornholt (RB)\n"); // 22 characters
    QString exact = line.repeated(909);                                 // 19,998
    exact += QStringLiteral("👍🏽x");                                   // an emoji with a modifier counts once
    ASSERT_EQ(graphemes::count(exact), 20000);
    // At exactly 20,000 graphemes nothing is cut, no note is added and no console warning is
    // printed.
    const QString whole = f.builder.codeReplacementsSection(exact);
    EXPECT_TRUE(whole.endsWith(QStringLiteral("\nCode Replacements:\n") + exact + QLatin1Char('\n')));
    EXPECT_FALSE(whole.contains(QStringLiteral("truncated")));
    EXPECT_TRUE(capture.matching(QStringLiteral("very large")).isEmpty());

    // One more character: cut back to the last complete line.
    const QString over = exact + QLatin1Char('y');
    // At 20,001 the list is cut back to the last line break within the limit. That keeps 908 whole
    // lines plus the 909th without its line feed, 908 × 22 + 21 = 19,997 characters, and drops the
    // emoji line entirely.
    const QString cut = f.builder.codeReplacementsSection(over);
    const QString kept = line.repeated(909).chopped(1);
    // The note, a console warning and a diagnostic log line all report the same before and after
    // counts.
    EXPECT_TRUE(cut.contains(QStringLiteral("⚠️ NOTE: This Code Replacements list has been truncated due to size.")));
    EXPECT_TRUE(cut.endsWith(QStringLiteral("\nCode Replacements:\n") + kept + QLatin1Char('\n')));
    EXPECT_TRUE(capture.contains(QStringLiteral("[Analyzer] WARNING: Code Replacements file is very large (20001 "
                                                "chars). Truncated to 19997 chars to prevent token limit issues.")));
    EXPECT_TRUE(f.logText().contains(QStringLiteral("[Analyzer] Code Replacements truncated from 20001 to 19997 characters\n")));
    const QString note = QStringLiteral("\n⚠️ NOTE: This Code Replacements list has been truncated due to size. If "
                                        "you don't find a jersey number, it may be in the portion that was cut off.\n");
    // Pins the note's length in UTF-8 bytes so its wording cannot change unnoticed.
    EXPECT_EQ(note.toUtf8().size(), 152);

    // CR LF line ends are one character each and no line feed: exactly 20,000 are kept.
    const QString crlf = QStringLiteral("1\tA\r\n").repeated(5001);
    // Each line is four graphemes, so 5001 lines make 20,004 and 5000 lines fill the limit
    // exactly, ending with their CR LF.
    const QString crlfSection = f.builder.codeReplacementsSection(crlf);
    EXPECT_TRUE(crlfSection.endsWith(QStringLiteral("\nCode Replacements:\n") + QStringLiteral("1\tA\r\n").repeated(5000)
                                     + QLatin1Char('\n')));

    // The batch variant reports only on the console.
    const QString before = f.logText();
    // The result is ignored; only the log file is compared with its text before the call.
    f.builder.batchCodeReplacementsSection(over);
    EXPECT_EQ(f.logText(), before);
}

TEST(PromptBuilder, RosterKeyStatistics)
{
    PromptBuilder::CodeReplacementKeys keys;
    // The CR LF, LF and U+2028 breaks split the lines. The empty line, the line without a tab and
    // the tab-first line give no key. The duplicate 12 is counted once, and " 7 " is trimmed to 7.
    PromptBuilder::collectCodeReplacementKeys(
        PromptBuilder::rosterLines(QStringLiteral("12\tA\r\n12\tB\n\nx y\u2028\tC\n 7 \tD")), keys);
    EXPECT_EQ(keys.count, 2);
    EXPECT_EQ(keys.samples, (QStringList{QStringLiteral("12"), QStringLiteral("7")}));

    PromptBuilder::CodeReplacementKeys ten;
    QStringList lines;
    for (int i = 1; i <= 10; ++i)
        lines << QStringLiteral("%1\tPlayer").arg(i);
    // All ten distinct keys are counted, but only the first six are kept as samples, in input
    // order.
    PromptBuilder::collectCodeReplacementKeys(lines, ten);
    EXPECT_EQ(ten.count, 10);
    EXPECT_EQ(ten.samples.join(QLatin1Char(',')), QStringLiteral("1,2,3,4,5,6"));
    // CR LF counts as one break, and vertical tab, form feed, U+0085 and U+2029 each end a line
    // too, giving six lines.
    EXPECT_EQ(PromptBuilder::rosterLines(QStringLiteral("a\r\nb\x0b" "c\x0c" "d\u0085e\u2029f")).size(), 6);
}

TEST(PromptBuilderBatch, JoinsItsBlocksInOrder)
{
    BuilderFixture f;
    f.settings.setIncludeOffenseDefense(false);
    // Attempt mode, so the plain prompt carries the attempt-caption fallback text.
    f.settings.setFallbackBehavior(FallbackBehavior::attemptCaption);
    const QString football = PromptBuilder::sportSpecificContext(Sport::football);
    EXPECT_TRUE(football.startsWith(QStringLiteral("SPORT-SPECIFIC CONTEXT (American Football):\n")));

    // No roster and no audio: the prompt opens with the one-line output rule and the content
    // strategy.
    const QString plain = f.builder.batchSystemPrompt(CaptionStyle::apSports, std::nullopt, std::nullopt, Sport::football);
    EXPECT_TRUE(plain.startsWith(QStringLiteral(
        "Return exactly one line: the final caption text only. No labels.\n\nCONTENT STRATEGY:\n"
        "- ALWAYS create a caption describing what you see in the image, combined with XMP metadata.\n")));
    // Opening block, sport text, then two empty lines before the fallback rule.
    EXPECT_TRUE(plain.contains(QStringLiteral("without needing player identification.\n\n") + football
                               + QStringLiteral("\n\n\nFALLBACK BEHAVIOR:\n")));
    // The fallback text is followed by the strict rules on the very next line, with no blank line
    // between.
    EXPECT_TRUE(plain.contains(QStringLiteral("- Describe what you see even without player identification.\n"
                                              "STRICT DATA USAGE:\n")));
    // Without an audio note there is no audio block.
    EXPECT_FALSE(plain.contains(QStringLiteral("AUDIO NOTE")));
    // The strict rules end, then the style rules follow on the next line and close the text.
    EXPECT_TRUE(plain.contains(QStringLiteral("NO \"Photo by\" or similar attribution should ever be generated or invented.\n"
                                              "AP STYLE — enforce strictly:\n- Present tense. One sentence. 20–35 words.\n")));
    // The style block is last, so the text ends with that style's final example line.
    EXPECT_TRUE(plain.endsWith(QStringLiteral("- Track & Field (NO bib): Grant Holvik competes in the hurdles during the "
                                              "2025 Midland Conference Outdoor Meet on Saturday, May 16, 2025, in Brackwell, Norv.")));

    f.settings.setFallbackBehavior(FallbackBehavior::omitCaption);
    f.settings.setIncludeOffenseDefense(true);
    // Omit mode swaps in the blank-caption fallback, and the attempt text must be gone entirely.
    const QString omit = f.builder.batchSystemPrompt(CaptionStyle::gettySports, std::nullopt, std::nullopt, Sport::football);
    EXPECT_TRUE(omit.contains(QStringLiteral(
        "\n\n\nFALLBACK BEHAVIOR:\n"
        "- If you cannot confidently identify the subject or action in the image, return an empty string (blank caption).\n"
        "- Only provide a caption if you can clearly describe what is happening in the image.\nSTRICT DATA USAGE:\n")));
    EXPECT_FALSE(omit.contains(QStringLiteral("ALWAYS attempt to write a descriptive caption")));
    EXPECT_TRUE(omit.contains(QStringLiteral("generated or invented.\nGETTY STYLE — enforce strictly:\n")));
    EXPECT_TRUE(omit.endsWith(QStringLiteral(
        "\n- Multiple players same number: BRACKWELL, NORVANE - OCTOBER 26: Dale Vornholt #44/Ray Quandt #44 of the "
        "Norvane Falcons runs the ball at Marlow Stadium on October 26, 2025 in Brackwell, Norvane.")));

    // A roster comes first; an audio note puts its rule between the sport text and the fallback.
    const QString roster = QStringLiteral("12\tDale Vornholt (RB)");
    f.settings.setPrioritizeAudioFiles(true);
    // With an audio note and prioritizing on, the audio rule follows the sport text after one
    // blank line. The fallback then follows on the next line, not after two empty lines.
    const QString full = f.builder.batchSystemPrompt(CaptionStyle::simple, roster, QStringLiteral("Touchdown"),
                                                     Sport::soccer);
    // The batch roster section is prepended unchanged, before the output rule.
    EXPECT_TRUE(full.startsWith(f.builder.batchCodeReplacementsSection(roster)
                                + QStringLiteral("Return exactly one line: the final caption text only. No labels.\n")));
    EXPECT_TRUE(full.contains(PromptBuilder::sportSpecificContext(Sport::soccer) + QStringLiteral("\n\nAUDIO NOTE (PRIORITIZE):\n")));
    EXPECT_TRUE(full.contains(QStringLiteral("(jersey numbers, positioning, etc.).\nFALLBACK BEHAVIOR:\n")));
}

TEST(PromptBuilderBatch, ImageContextEndsWithTheExistingCaption)
{
    BuilderFixture f;
    test::LogCapture capture;
    XMPContext context;
    context.event = QStringLiteral("State Final");
    // Context block, one blank line, then the existing caption; no templates are added.
    EXPECT_EQ(f.builder.batchImageContext(context, QStringLiteral("Old caption"), std::nullopt, std::nullopt,
                                          CaptionStyle::simple, Sport::soccer),
              QStringLiteral("Context:\n- Event: State Final\n- Sport: Soccer\n\nExisting caption (may be minimal): Old caption"));
    // Rights and the audio note are ordinary context lines, with rights before the sport and the
    // audio note after it.
    EXPECT_EQ(f.builder.batchImageContext(XMPContext(), QStringLiteral("No caption"), QStringLiteral("© Jo"),
                                          QStringLiteral("Touchdown by twelve"), CaptionStyle::simple, Sport::soccer),
              QStringLiteral("Context:\n- Rights: © Jo\n- Sport: Soccer\n- Audio Note: Touchdown by twelve\n\n"
                             "Existing caption (may be minimal): No caption"));
    // Unlike the single-image prompt, no line about the event is written.
    EXPECT_TRUE(capture.lines().isEmpty()) << printed(capture).toStdString();
    EXPECT_FALSE(f.logText().contains(QStringLiteral("event found in context"), Qt::CaseInsensitive));
}

} // namespace
} // namespace varnel
