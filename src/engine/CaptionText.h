#pragma once

#include "services/OpenAIClient.h"

#include <QString>
#include <QStringList>

#include <optional>

// Texts the engine makes of the model's answers.
namespace varnel::captiontext {

// The first line of the reply that is not blank, trimmed (the whole reply trimmed when none).
QString firstCaptionLine(const QString &text);

// The caption with `credit` after it, unless the caption already ends with that credit or the
// credit is empty.
QString appendCredit(const QString &caption, const QString &credit);

// The printed comparison of a batch request's tokens with separate requests per image.
QStringList tokenUsageComparison(int imageCount, const OpenAIClient::ChatResponse::Usage &usage);

} // namespace varnel::captiontext
