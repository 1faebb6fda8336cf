/*
 * Checks the caption prompt fragments from PromptTexts by their exact start and end text, their
 * UTF-8 byte sizes, and which rules each style, sport and flag brings into a style block. The
 * callers join these fragments with no separators, so each block's leading and trailing newlines
 * are pinned as well. The loops go through each case returned by allCases for Sport and
 * CaptionStyle, with the offense/defense flag both off and on.
 */
#include "services/PromptTexts.h"

#include <gtest/gtest.h>

using namespace varnel;
namespace texts = varnel::PromptTexts;

// The texts are glued together without separators, so where each one starts and ends matters.
TEST(PromptTexts, BlocksBeginAndEndWhereTheirCallersExpect)
{
    const QString opening = texts::openingBlock();
    EXPECT_TRUE(opening.startsWith(QStringLiteral("Return exactly one line: the final caption text only. No labels.\n\nCONTENT STRATEGY:\n")));
    EXPECT_TRUE(opening.endsWith(QStringLiteral("without needing player identification.\n\n")));
    // The sizes are counted in UTF-8 bytes rather than QString length, so editing any character,
    // including a multi-byte one, changes the expected number.
    EXPECT_EQ(opening.toUtf8().size(), 587);
    EXPECT_EQ(texts::fallbackBlock(FallbackBehavior::omitCaption).toUtf8().size(), 216);
    EXPECT_EQ(texts::fallbackBlock(FallbackBehavior::attemptCaption).toUtf8().size(), 315);
    EXPECT_EQ(texts::strictDataBlock().toUtf8().size(), 2882);
    EXPECT_TRUE(texts::fallbackBlock(FallbackBehavior::attemptCaption).contains(QStringLiteral("ALWAYS attempt to write a descriptive caption")));
    EXPECT_TRUE(texts::fallbackBlock(FallbackBehavior::omitCaption).contains(QStringLiteral("return an empty string (blank caption)")));
    EXPECT_TRUE(texts::strictDataBlock().startsWith(QStringLiteral("\nSTRICT DATA USAGE:\n")));

    // For every sport, the context text must not end in a newline, and no style block may start or
    // end with one, which leaves the spacing to the code that joins them.
    for (Sport sport : allCases<Sport>()) {
        const QString text = texts::sportSpecificContext(sport);
        EXPECT_TRUE(text.startsWith(QStringLiteral("SPORT-SPECIFIC CONTEXT ("))) << rawValue(sport).toStdString();
        EXPECT_FALSE(text.endsWith(QLatin1Char('\n')));
        for (CaptionStyle style : allCases<CaptionStyle>()) {
            for (bool offenseDefense : {false, true}) {
                const QString block = texts::styleBlock(style, sport, offenseDefense);
                EXPECT_FALSE(block.startsWith(QLatin1Char('\n')) || block.endsWith(QLatin1Char('\n')));
                // Comparing the bool to the flag means a block must end with that style's
                // same-number example when offenseDefense is true, and must not when it is false.
                EXPECT_EQ(block.endsWith(texts::sameNumberExample(style)), offenseDefense);
            }
        }
    }
    EXPECT_TRUE(texts::sportSpecificContext(Sport::football).startsWith(QStringLiteral("SPORT-SPECIFIC CONTEXT (American Football):\n")));
    EXPECT_TRUE(texts::sportSpecificContext(Sport::horseRacing).endsWith(
        QStringLiteral("\n - Example format (DO NOT COPY WORDS, illustrative ONLY): HORSE NAME with JOCKEY NAME wins the RACE NAME (GRADE) at VENUE in CITY, STATE.")));
}

TEST(PromptTexts, StyleBlocksPlaceTheBibRuleAndTheSameNumberRule)
{
    struct Row {
        const char *name;
        CaptionStyle style;
        Sport sport;
        bool offenseDefense;
        // The exact text that must follow the identification line, so the test checks what comes
        // next and not just that both are present.
        QString join; // what joins the identification line to the next rule
    };
    const std::vector<Row> rows = {
        {"agency style, no bib sport: an empty line", CaptionStyle::apSports, Sport::football, false,
         QStringLiteral("\n\n- Action: Clear and factual only.")},
        {"bib sport: the bib rule on the next line", CaptionStyle::gettySports, Sport::trackAndField, false,
         QStringLiteral("\n- ⚠️ TRACK & FIELD / CROSS COUNTRY BIB NUMBER RULE: If NO bib number is clearly visible on the athlete's bib, you MUST write ONLY the athlete's name WITHOUT any number or # symbol.")},
        {"cross country too", CaptionStyle::imagnImages, Sport::crossCountry, true,
         QStringLiteral("\n- ⚠️ TRACK & FIELD / CROSS COUNTRY BIB NUMBER RULE:")},
        {"simple style never has a bib rule", CaptionStyle::simple, Sport::crossCountry, false,
         QStringLiteral("\n- Second sentence: Event name from XMP Event field EXACTLY as written.")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString block = texts::styleBlock(row.style, row.sport, row.offenseDefense);
        // Appending join to the identification line tests that the two pieces sit next to each
        // other in the block.
        EXPECT_TRUE(block.contains(texts::identificationLine(row.style, row.offenseDefense) + row.join));
        // The identification line for the opposite flag value must be absent, so each flag value
        // selects a single variant.
        EXPECT_FALSE(block.contains(texts::identificationLine(row.style, !row.offenseDefense)));
    }
    EXPECT_TRUE(texts::identificationLine(CaptionStyle::apSports, true).contains(QStringLiteral("Dale Vornholt (44)/Ray Quandt (44)")));
    // Only the Getty rules lack the mandatory-date line.
    for (CaptionStyle style : allCases<CaptionStyle>())
        EXPECT_EQ(texts::styleBlock(style, Sport::soccer, false).contains(QStringLiteral("MANDATORY DATE")), style != CaptionStyle::gettySports);
}

TEST(PromptTexts, AudioRuleOnlyWithAnAudioNote)
{
    // An empty note gives empty text even with the prioritize flag set, so no audio heading
    // appears without a note.
    EXPECT_TRUE(texts::audioNoteInstruction(QString(), true).isEmpty());
    const QString prioritized = texts::audioNoteInstruction(QStringLiteral("Renn, number one, catch"), true);
    EXPECT_TRUE(prioritized.startsWith(QStringLiteral("AUDIO NOTE (PRIORITIZE):\n")));
    // The prioritized text has four newlines and the context-only text has three, so prioritizing
    // adds one extra line.
    EXPECT_EQ(prioritized.count(QLatin1Char('\n')), 4);
    const QString contextOnly = texts::audioNoteInstruction(QStringLiteral("note"), false);
    EXPECT_TRUE(contextOnly.startsWith(QStringLiteral("AUDIO NOTE (CONTEXT ONLY):\n")));
    EXPECT_EQ(contextOnly.count(QLatin1Char('\n')), 3);
}
