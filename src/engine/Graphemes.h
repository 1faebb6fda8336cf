#pragma once

#include <QString>

namespace varnel::graphemes {

// Lengths as a reader sees them: extended grapheme clusters, so that an accented letter
// written as two code points, an emoji with modifiers or a CR LF pair each count as one.
qsizetype count(const QString &text);
// The first `n` clusters of the text (the whole text when it has fewer).
QString prefix(const QString &text, qsizetype n);
// The last `n` clusters of the text.
QString suffix(const QString &text, qsizetype n);

} // namespace varnel::graphemes
