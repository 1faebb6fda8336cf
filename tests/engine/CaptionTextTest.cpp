/*
 * Table tests of three text helpers with no side effects: taking the first caption line from a
 * model reply, appending a credit to a caption once, and building the log lines of the batch
 * token-usage report.
 */
#include "engine/CaptionText.h"

#include <gtest/gtest.h>

namespace varnel {
namespace {

using Usage = OpenAIClient::ChatResponse::Usage;

TEST(CaptionText, FirstCaptionLine)
{
    // Blank lines are skipped and the line found is trimmed. \r\n and U+2028 both end a line, and
    // whitespace alone gives an empty string.
    const std::vector<std::pair<QString, QString>> rows = {
        {QStringLiteral("A\n\nB"), QStringLiteral("A")},
        {QStringLiteral("   \n  B  \n"), QStringLiteral("B")},
        {QStringLiteral("\r\nA\u2028B"), QStringLiteral("A")},
        {QStringLiteral("   "), QString()},
    };
    for (const auto &[text, expected] : rows)
        EXPECT_EQ(captiontext::firstCaptionLine(text), expected) << text.toStdString();
}

TEST(CaptionText, TheCreditIsAppendedOnce)
{
    struct Row {
        QString caption, credit, expected;
    };
    // The credit is joined to the caption with one space, and an empty credit leaves the caption
    // unchanged.
    const Row rows[] = {
        {QStringLiteral("Cap"), QStringLiteral("Desk"), QStringLiteral("Cap Desk")},
        {QStringLiteral("Cap"), QString(), QStringLiteral("Cap")},
        // The model was asked to end with the rights: no second copy.
        {QStringLiteral("Cap © Jo"), QStringLiteral("© Jo"), QStringLiteral("Cap © Jo")},
        {QStringLiteral("Cap © Jo "), QStringLiteral(" © Jo"), QStringLiteral("Cap © Jo ")},
        {QStringLiteral("© Jo took it"), QStringLiteral("© Jo"), QStringLiteral("© Jo took it © Jo")},
    };
    for (const Row &row : rows)
        EXPECT_EQ(captiontext::appendCredit(row.caption, row.credit), row.expected) << row.caption.toStdString();
}

TEST(CaptionText, TokenUsageComparison)
{
    // Section rules of 60 characters: U+2550 for the heavy ones, U+2500 for the light ones.
    const QString heavy = QStringLiteral("[Analyzer] ") + QString(60, QChar(0x2550));
    const QString light = QStringLiteral("[Analyzer] ") + QString(60, QChar(0x2500));
    // Worked numbers: the old prompt cost is 417 per image × 4 = 1668, and the old total is 1668 +
    // 150 completion tokens = 1818. The savings are 1818 − 1150 = 668 tokens, and 668 / 1818 =
    // 36.7%, so the percentage is taken against the estimated old total.
    EXPECT_EQ(captiontext::tokenUsageComparison(4, Usage{1000, 150, 1150}),
              (QStringList{heavy,
                           QStringLiteral("[Analyzer] TOKEN USAGE COMPARISON - Batch Processing"),
                           heavy,
                           QStringLiteral("[Analyzer] Batch Size: 4 images"),
                           light,
                           QStringLiteral("[Analyzer] NEW BATCH APPROACH:"),
                           QStringLiteral("[Analyzer]   Prompt tokens:  1000 (shared across 4 images)"),
                           QStringLiteral("[Analyzer]   Completion tokens: 150"),
                           QStringLiteral("[Analyzer]   Total tokens:    1150"),
                           light,
                           QStringLiteral("[Analyzer] ESTIMATED OLD APPROACH (individual API calls):"),
                           QStringLiteral("[Analyzer]   Prompt tokens:  ~1668 (~417 per image × 4)"),
                           QStringLiteral("[Analyzer]   Completion tokens: ~150"),
                           QStringLiteral("[Analyzer]   Total tokens:    ~1818"),
                           light,
                           QStringLiteral("[Analyzer] 💰 SAVINGS:"),
                           QStringLiteral("[Analyzer]   Token savings:   668 tokens"),
                           QStringLiteral("[Analyzer]   Savings:        36.7%"),
                           heavy}));

    // More tokens than separate requests would have cost: the savings are negative.
    const QStringList loss = captiontext::tokenUsageComparison(2, Usage{100, 10, 200});
    // The report keeps its 19 lines when there are no savings.
    ASSERT_EQ(loss.size(), 19);
    // Two images at 83 each give 166, plus 10 completion tokens for an old total of 176.
    EXPECT_EQ(loss[11], QStringLiteral("[Analyzer]   Prompt tokens:  ~166 (~83 per image × 2)"));
    EXPECT_EQ(loss[13], QStringLiteral("[Analyzer]   Total tokens:    ~176"));
    // 176 − 200 = −24 tokens, and −24 / 176 = −13.6%, both printed with their minus sign.
    EXPECT_EQ(loss[16], QStringLiteral("[Analyzer]   Token savings:   -24 tokens"));
    EXPECT_EQ(loss[17], QStringLiteral("[Analyzer]   Savings:        -13.6%"));
}

} // namespace
} // namespace varnel
