#pragma once

#include "stores/SettingsEnums.h"

#include <QString>

// The fixed rule texts the model is instructed with: the batch request carries them directly,
// and the prompt-template service assembles its templates from the same texts, so every wording
// lives here once. Lines are joined by line feeds; where a text begins or ends with a line feed
// is part of its contract, because the callers glue the pieces together without separators.
namespace varnel::PromptTexts {

// "Return exactly one line ..." and the content strategy; ends with two line feeds.
QString openingBlock();

// What to do when the subject cannot be identified; no line feed at either end.
QString fallbackBlock(FallbackBehavior behavior);

// The rules on using the metadata; begins with a line feed, none at its end.
QString strictDataBlock();

// "SPORT-SPECIFIC CONTEXT (...)" and the sport's terms; no line feed at either end.
QString sportSpecificContext(Sport sport);

// How to weigh an audio note, prioritised over the image or as context only; no line feed at
// either end.
QString audioRule(bool prioritizeAudioFiles);
// The audio rule when there is an audio note, else the empty text.
QString audioNoteInstruction(const QString &audioNote, bool prioritizeAudioFiles);

// The caption style's rules: head, identification line (with the rule for players sharing one
// number when `includeOffenseDefense` is on), the bib-number rule for track and field and cross
// country (not for the simple style), the remaining rules with examples, and the same-number
// example when `includeOffenseDefense` is on. No line feed at either end.
QString styleBlock(CaptionStyle style, Sport sport, bool includeOffenseDefense);

// The style's identification line, with or without the rule for players sharing one number.
QString identificationLine(CaptionStyle style, bool withSameNumberRule);
// The style's example caption of two players sharing one number.
QString sameNumberExample(CaptionStyle style);

} // namespace varnel::PromptTexts
