/*
 * Builds text from the model's replies: it picks the caption line, adds the credit once, and
 * prints a token comparison for batch requests. All three are free functions with no shared state.
 */
#include "engine/CaptionText.h"

#include "platform/Text.h"

#include <algorithm>

namespace varnel::captiontext {

QString firstCaptionLine(const QString &text)
{
    // Lines are split by graphemes::splitLines. The first line that is not blank after trimming
    // wins.
    for (const QString &piece : graphemes::splitLines(text)) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    return text.trimmed();
}

// A credit made only of blanks trims to an empty string, which every caption ends with, so the
// caption comes back unchanged.
QString appendCredit(const QString &caption, const QString &credit)
{
    // The prompt asks the model to end with the rights already; a second copy helps no one.
    if (credit.isEmpty() || caption.trimmed().endsWith(credit.trimmed()))
        return caption;
    return caption + QLatin1Char(' ') + credit;
}

QStringList tokenUsageComparison(int imageCount, const OpenAIClient::ChatResponse::Usage &usage)
{
    // The image count is clamped to at least 1, so a count of 0 cannot divide by zero.
    const qint64 n = std::max(imageCount, 1);
    // The prompt tokens are divided by n before being multiplied by 1.67. With 1000 prompt tokens
    // and 3 images that gives 333, then 556.
    const qint64 perImage = qint64(double(usage.prompt_tokens / n) * 1.67);
    const qint64 estimated = perImage * n;
    const qint64 oldTotal = estimated + usage.completion_tokens;
    // Continuing the example with 300 completion tokens and a total of 1300: the estimate is 1668,
    // oldTotal is 1968, and savings are 668, which is 33.9%.
    const qint64 savings = oldTotal - usage.total_tokens;
    // When oldTotal is 0, the percentage is 0 instead of a division by zero.
    const double percentage = oldTotal != 0 ? double(savings) / double(oldTotal) * 100.0 : 0.0;

    const QString prefix = QStringLiteral("[Analyzer] ");
    // Each rule is 60 repeats of one box-drawing character after the prefix.
    const QString heavy = prefix + QString(60, QChar(0x2550));
    const QString light = prefix + QString(60, QChar(0x2500));
    return {
        heavy,
        prefix + QStringLiteral("TOKEN USAGE COMPARISON - Batch Processing"),
        heavy,
        prefix + QStringLiteral("Batch Size: %1 images").arg(imageCount),
        light,
        prefix + QStringLiteral("NEW BATCH APPROACH:"),
        prefix + QStringLiteral("  Prompt tokens:  %1 (shared across %2 images)").arg(usage.prompt_tokens).arg(imageCount),
        prefix + QStringLiteral("  Completion tokens: %1").arg(usage.completion_tokens),
        prefix + QStringLiteral("  Total tokens:    %1").arg(usage.total_tokens),
        light,
        prefix + QStringLiteral("ESTIMATED OLD APPROACH (individual API calls):"),
        prefix + QStringLiteral("  Prompt tokens:  ~%1 (~%2 per image × %3)").arg(estimated).arg(perImage).arg(imageCount),
        prefix + QStringLiteral("  Completion tokens: ~%1").arg(usage.completion_tokens),
        prefix + QStringLiteral("  Total tokens:    ~%1").arg(oldTotal),
        light,
        prefix + QStringLiteral("💰 SAVINGS:"),
        prefix + QStringLiteral("  Token savings:   %1 tokens").arg(savings),
        prefix + QStringLiteral("  Savings:        ") + QString::asprintf("%.1f", percentage) + QLatin1Char('%'),
        heavy,
    };
}

} // namespace varnel::captiontext
