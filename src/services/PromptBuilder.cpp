/*
 * Assembles the text sent to the model for captioning: a bulleted context block built from an
 * image's metadata and the current settings, a roster section built from the code replacements,
 * and the style, sport, audio and fallback instructions. The single-image path, buildPrompt,
 * awaits PromptService's templates and appends them after the context and the roster. The batch
 * path splits the same material into one shared system prompt (batchSystemPrompt) and a context
 * per image (batchImageContext). Settings are read from SettingsStore on each call, never cached,
 * so every prompt reflects the values current when it is built.
 */
#include "services/PromptBuilder.h"

#include "platform/Clock.h"
#include "platform/DiagnosticLog.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "services/PromptService.h"
#include "services/PromptTexts.h"
#include "stores/SettingsStore.h"

#include <QDateTime>
#include <QLocale>

namespace varnel {
namespace {

// Measured in grapheme clusters through graphemes::count, not in UTF-16 code units.
constexpr qsizetype rosterLimit = 20000;

const QString &rosterHeader()
{
    static const QString text = QStringLiteral(
        "CRITICAL: Use the following Photo Mechanic Code Replacements (tab-delimited \"key<TAB>value\") to identify "
        "players by jersey number. The Code Replacements contain OFFICIAL ROSTER DATA.\n"
        "- Player NAMES must match the Code Replacements exactly (by jersey number). There may be multiple players "
        "with the same number.\n"
        "- Team names from Code Replacements take precedence.\n"
        "- Only include players whose jersey numbers are CLEARLY VISIBLE in the image.");
    return text;
}

const QString &truncationNote()
{
    static const QString text = QStringLiteral(
        "\n⚠️ NOTE: This Code Replacements list has been truncated due to size. If you don't find a jersey number, "
        "it may be in the portion that was cut off.\n");
    return text;
}

// Added to the roster section only when the offense/defense setting is on.
const QString &sameNumberRule()
{
    static const QString text = QStringLiteral(
        "\n⚠️ MANDATORY RULE - MULTIPLE PLAYERS WITH SAME NUMBER:\n"
        "When you see a jersey number in the image, you MUST search the Code Replacements for ALL players with that "
        "number.\n"
        "If Code Replacements contains multiple entries with the same jersey number, you MUST include ALL of them "
        "separated by a forward slash.\n"
        "\n"
        "CRITICAL: DO NOT try to determine which player it is based on the image. If Code Replacements has multiple "
        "entries for a number, include ALL of them. The photographer needs ALL possible players to choose from.\n"
        "\n"
        "⚠️ CRITICAL SEARCH INSTRUCTIONS:\n"
        "1. Scan through the ENTIRE Code Replacements list below\n"
        "2. Look for EVERY occurrence of the jersey number you see in the image\n"
        "3. If you find multiple entries with the same number (e.g., both offense and defense), you MUST include ALL "
        "of them\n"
        "4. DO NOT CHOOSE - include ALL players from Code Replacements\n"
        "\n"
        "Format: \"FirstName LastName/FirstName LastName (Number)\"\n"
        "Example: If jersey #44 appears and Code Replacements show:\n"
        "  44\tDale Vornholt (RB)\n"
        "  44\tRay Quandt (LB)\n"
        "Then write: \"Dale Vornholt/Ray Quandt (44)\" - ALWAYS include both.\n"
        "\n"
        "Another example: If #3 appears and Code Replacements show:\n"
        "  3\tLyle Dorsano (RB)\n"
        "  3\tBen Acosto (WR)\n"
        "Then write: \"Lyle Dorsano/Ben Acosto (3)\" - include BOTH players regardless of what you see in the image.\n"
        "\n"
        "This applies to ALL jersey numbers in the caption. Check EVERY number for duplicates by scanning the ENTIRE "
        "Code Replacements list. ALWAYS include all players when duplicates exist.");
    return text;
}

// An absent text and an empty text are treated alike; a text of only spaces still counts as
// non-empty.
bool nonEmpty(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

// The last line feed that stands alone (a CR LF pair is one character and no line feed).
qsizetype lastLoneLineFeed(const QString &text)
{
    // Scans from the end. Trace on a, LF, b, CR, LF: index 4 is skipped because a CR precedes it,
    // and index 1 is returned. Without any lone line feed the result is -1.
    for (qsizetype i = text.size() - 1; i >= 0; --i) {
        if (text.at(i) == QLatin1Char('\n') && (i == 0 || text.at(i - 1) != QLatin1Char('\r')))
            return i;
    }
    return -1;
}

} // namespace

PromptBuilder::PromptBuilder(SettingsStore &settings, PromptService &prompts)
    : m_settings(settings)
    , m_prompts(prompts)
{
}

std::optional<QString> PromptBuilder::dateText(CaptionStyle style, const QString &dateISO8601)
{
    static const QStringList apMonths = {
        QStringLiteral("Jan."),  QStringLiteral("Feb."), QStringLiteral("March"), QStringLiteral("April"),
        QStringLiteral("May"),   QStringLiteral("June"), QStringLiteral("July"),  QStringLiteral("Aug."),
        QStringLiteral("Sept."), QStringLiteral("Oct."), QStringLiteral("Nov."),  QStringLiteral("Dec.")};
    static const QStringList shortMonths = {
        QStringLiteral("Jan"),  QStringLiteral("Feb"), QStringLiteral("March"), QStringLiteral("April"),
        QStringLiteral("May"),  QStringLiteral("June"), QStringLiteral("July"), QStringLiteral("Aug"),
        QStringLiteral("Sept"), QStringLiteral("Oct"), QStringLiteral("Nov"),   QStringLiteral("Dec")};
    static const QStringList weekdays = {QStringLiteral("Sunday"),   QStringLiteral("Monday"),
                                         QStringLiteral("Tuesday"),  QStringLiteral("Wednesday"),
                                         QStringLiteral("Thursday"), QStringLiteral("Friday"),
                                         QStringLiteral("Saturday")};

    // The simple style carries no DateText line, so the date is not parsed at all.
    if (style == CaptionStyle::simple)
        return std::nullopt;
    // An unparseable date gives no text; contextBlock then still writes the raw Date line.
    const std::optional<QDateTime> instant = parseInternetDateTime(dateISO8601);
    if (!instant)
        return std::nullopt;
    // The calendar day where the photographer's computer is.
    const QDate day = instant->toLocalTime().date();
    const QString dayNumber = QString::number(day.day());
    const QString year = QString::number(day.year());
    switch (style) {
    case CaptionStyle::apSports:
        // QDate::dayOfWeek runs 1 (Monday) to 7 (Sunday); taking it modulo 7 turns Sunday into 0
        // to match this list, which starts with Sunday. month() runs 1 to 12, hence the -1.
        return weekdays.at(day.dayOfWeek() % 7) + QStringLiteral(", ") + apMonths.at(day.month() - 1)
               + QLatin1Char(' ') + dayNumber + QStringLiteral(", ") + year;
    case CaptionStyle::gettySports:
        // A fixed US English locale keeps full English month names whatever the system's locale.
        return QLocale(QLocale::English, QLocale::UnitedStates).toString(day, QStringLiteral("MMMM d, yyyy"));
    case CaptionStyle::imagnImages:
        return shortMonths.at(day.month() - 1) + QLatin1Char(' ') + dayNumber + QStringLiteral(", ") + year;
    case CaptionStyle::simple:
        break;
    }
    return std::nullopt;
}

QString PromptBuilder::contextBlock(CaptionStyle style, const XMPContext &context, const std::optional<QString> &rights,
                                    const std::optional<QString> &audioNote, Sport sport) const
{
    // Callers without the flag get the logging variant, so the event check is written to
    // diagnostics.
    return contextBlock(style, context, rights, audioNote, sport, true);
}

// Lines are added in a fixed order: event, venue, place, date, rights, sport, teams, audio note,
// date text, keywords. Each line appears only when its value is present, except Sport, which is
// always written.
QString PromptBuilder::contextBlock(CaptionStyle style, const XMPContext &context, const std::optional<QString> &rights,
                                    const std::optional<QString> &audioNote, Sport sport, bool logEvent) const
{
    SettingsStore &store = m_settings;
    QStringList lines;
    if (nonEmpty(context.event)) {
        lines << QStringLiteral("Event: ") + *context.event;
        // Logging is optional so that the batch path, which passes false, writes no event check
        // for each image.
        if (logEvent)
            diagnostics::appendToLog(QStringLiteral("[Analyzer] ✓ Event found in context: '")
                                     + escapedControlCharacters(*context.event) + QLatin1Char('\''));
    } else if (logEvent) {
        diagnostics::appendToLog(QStringLiteral("[Analyzer] ✗ WARNING: No event found in context"));
    }
    if (nonEmpty(context.location))
        lines << QStringLiteral("Venue: ") + *context.location;
    QStringList place;
    // Empty or absent parts are skipped, and the rest keep the order city, state, country; a city
    // and a country alone give "Place: city, country".
    for (const auto *part : {&context.city, &context.state, &context.country}) {
        if (nonEmpty(*part))
            place << **part;
    }
    if (!place.isEmpty())
        lines << QStringLiteral("Place: ") + place.join(QStringLiteral(", "));
    if (nonEmpty(context.dateISO8601))
        lines << QStringLiteral("Date: ") + *context.dateISO8601;
    // An absent or empty rights value falls back to the store's default. A whitespace-only default
    // is skipped, but a default with text is written untrimmed.
    if (nonEmpty(rights))
        lines << QStringLiteral("Rights: ") + *rights;
    else if (const QString fallback = store.defaultRightsFallback(); !fallback.trimmed().isEmpty())
        lines << QStringLiteral("Rights: ") + fallback;
    lines << QStringLiteral("Sport: ") + displayName(sport);
    // Team lines are written only when team identification is on. A team with an empty name is
    // left out, and its color is lower-cased; two named teams are joined with " vs. ".
    if (store.useTeamIdentification()) {
        QStringList teams;
        if (!store.team1Name().isEmpty())
            teams << store.team1Name() + QStringLiteral(" (wearing ") + store.team1Color().toLower()
                         + QStringLiteral(" jerseys)");
        if (!store.team2Name().isEmpty())
            teams << store.team2Name() + QStringLiteral(" (wearing ") + store.team2Color().toLower()
                         + QStringLiteral(" jerseys)");
        if (!teams.isEmpty())
            lines << QStringLiteral("Teams: ") + teams.join(QStringLiteral(" vs. "));
    }
    if (nonEmpty(audioNote))
        lines << QStringLiteral("Audio Note: ") + *audioNote;
    // DateText is added only when dateText produces text, so neither the simple style nor an
    // unparseable date adds this line.
    if (nonEmpty(context.dateISO8601)) {
        if (const std::optional<QString> text = dateText(style, *context.dateISO8601))
            lines << QStringLiteral("DateText: ") + *text;
    }
    if (!context.keywords.isEmpty())
        lines << QStringLiteral("Keywords: ") + context.keywords.mid(0, 10).join(QStringLiteral(", "));

    if (lines.isEmpty())
        return {};
    QString block = QStringLiteral("Context:\n");
    // Each line becomes "- line" followed by a line feed, under a "Context:" heading.
    for (const QString &line : lines)
        block += QStringLiteral("- ") + line + QLatin1Char('\n');
    return block;
}

QCoro::Task<QString> PromptBuilder::buildPrompt(CaptionStyle style, QString existingCaption, XMPContext context,
                                                std::optional<QString> codeReplacements, std::optional<QString> rights,
                                                std::optional<QString> audioNote, Sport sport)
{
    // The settings passed here are read before the await; the ones read below may differ if they
    // changed while the templates were being fetched.
    const PromptTemplates templates
        = co_await m_prompts.getPrompt(style, sport, m_settings.fallbackBehavior(), m_settings.includeOffenseDefense(),
                                       m_settings.prioritizeAudioFiles(), QStringLiteral("v1"), false);

    // Settings are read again now: a change made during the request applies to this prompt.
    QString prompt = contextBlock(style, context, rights, audioNote, sport);
    // The order is: context, roster, common rules, then each template after a blank line. Audio
    // instructions come only with a non-empty audio note, and offense/defense instructions only
    // for football with that setting on.
    prompt += codeReplacementsSection(codeReplacements);
    prompt += templates.commonRules;
    prompt += QStringLiteral("\n\n") + templates.sportInstructions;
    if (nonEmpty(audioNote))
        prompt += QStringLiteral("\n\n") + templates.audioInstructions;
    prompt += QStringLiteral("\n\n") + templates.fallbackInstructions;
    prompt += QStringLiteral("\n\n") + templates.styleRules;
    if (m_settings.includeOffenseDefense() && rawValue(sport) == QLatin1String("football"))
        prompt += QStringLiteral("\n\n") + templates.offenseDefenseInstructions;
    // The existing caption always comes last, even when it is empty.
    prompt += QStringLiteral("\n\nExisting caption (may be minimal): ") + existingCaption;
    co_return prompt;
}

QString PromptBuilder::codeReplacementsSection(const std::optional<QString> &roster) const
{
    return codeReplacementsSection(roster, false);
}

QString PromptBuilder::batchCodeReplacementsSection(const std::optional<QString> &roster) const
{
    return codeReplacementsSection(roster, true);
}

QString PromptBuilder::codeReplacementsSection(const std::optional<QString> &roster, bool batchVariant) const
{
    if (!nonEmpty(roster))
        return {};
    // A roster within the limit is kept whole, with no note and no log lines.
    QString kept = *roster;
    QString section = rosterHeader();
    const qsizetype fullCount = graphemes::count(*roster);
    if (fullCount > rosterLimit) {
        // The prefix is cut back to the last lone line feed, removing that line feed and the
        // partial line after it. A prefix without one, such as a roster whose lines end only in CR
        // LF, is kept as it is and may end mid-line.
        kept = graphemes::prefix(*roster, rosterLimit);
        const qsizetype cut = lastLoneLineFeed(kept);
        if (cut >= 0)
            kept.truncate(cut);
        const qsizetype keptCount = graphemes::count(kept);
        // The console line is printed for both variants, while the diagnostics log gets an entry
        // only for the single-image variant.
        printLine(QStringLiteral("[Analyzer] WARNING: Code Replacements file is very large (%1 chars). Truncated to "
                                 "%2 chars to prevent token limit issues.")
                      .arg(fullCount)
                      .arg(keptCount));
        if (!batchVariant)
            diagnostics::appendToLog(QStringLiteral("[Analyzer] Code Replacements truncated from %1 to %2 characters")
                                         .arg(fullCount)
                                         .arg(keptCount));
        section += truncationNote();
    }
    if (m_settings.includeOffenseDefense()) {
        // The batch variant puts sixteen spaces before the rule; otherwise the two variants build
        // the same text.
        if (batchVariant)
            section += QString(16, QLatin1Char(' '));
        section += sameNumberRule();
    }
    // The kept roster comes after the header, the optional note and the optional rule, and ends
    // with a line feed.
    section += QStringLiteral("\nCode Replacements:\n") + kept + QLatin1Char('\n');
    return section;
}

QStringList PromptBuilder::rosterLines(const QString &roster)
{
    // Blank lines are dropped, so a roster of only blank lines gives an empty list.
    return graphemes::splitLines(roster, Qt::SkipEmptyParts);
}

// The key is the text before a line's first tab, trimmed. Lines without a tab, and lines whose key
// is empty or already in `into`, are skipped, so count grows only for new keys and stays correct
// across several calls on the same `into`.
void PromptBuilder::collectCodeReplacementKeys(const QStringList &lines, CodeReplacementKeys &into)
{
    for (const QString &line : lines) {
        const qsizetype tab = line.indexOf(QLatin1Char('\t'));
        if (tab < 0)
            continue;
        const QString key = line.left(tab).trimmed();
        if (key.isEmpty() || into.keys.contains(key))
            continue;
        into.keys.insert(key);
        ++into.count;
        // The check comes before the append, so sample sizes 0 through 5 each add one key, and up
        // to six samples are collected.
        if (into.samples.size() <= 5)
            into.samples << key;
    }
}

QString PromptBuilder::batchSystemPrompt(CaptionStyle style, const std::optional<QString> &codeReplacements,
                                         const std::optional<QString> &audioNote, Sport sport) const
{
    const SettingsStore &store = m_settings;
    // The roster section comes first, then the opening, sport, audio, fallback, strict-data and
    // style blocks; no image-specific context goes into this shared prompt.
    return batchCodeReplacementsSection(codeReplacements) + PromptTexts::openingBlock()
           + PromptTexts::sportSpecificContext(sport) + QStringLiteral("\n\n") + audioNoteInstruction(audioNote)
           + QLatin1Char('\n') + PromptTexts::fallbackBlock(store.fallbackBehavior()) + PromptTexts::strictDataBlock()
           + QLatin1Char('\n') + PromptTexts::styleBlock(style, sport, store.includeOffenseDefense());
}

QString PromptBuilder::batchImageContext(const XMPContext &context, const QString &existingCaption,
                                         const std::optional<QString> &rights, const std::optional<QString> &audioNote,
                                         CaptionStyle style, Sport sport) const
{
    // contextBlock's last line feed plus this one leaves a blank line before the existing caption.
    return contextBlock(style, context, rights, audioNote, sport, false) + QLatin1Char('\n')
           + QStringLiteral("Existing caption (may be minimal): ") + existingCaption;
}

QString PromptBuilder::sportSpecificContext(Sport sport)
{
    return PromptTexts::sportSpecificContext(sport);
}

QString PromptBuilder::audioNoteInstruction(const std::optional<QString> &audioNote) const
{
    // An absent audio note is passed on as the empty text, together with the current
    // prioritize-audio setting.
    return PromptTexts::audioNoteInstruction(audioNote.value_or(QString()), m_settings.prioritizeAudioFiles());
}

} // namespace varnel
