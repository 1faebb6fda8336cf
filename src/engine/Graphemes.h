#pragma once

#include <QString>
#include <QStringList>

namespace varnel::graphemes {

// Lengths as a reader sees them: extended grapheme clusters, so that an accented letter
// written as two code points, an emoji with modifiers or a CR LF pair each count as one.
qsizetype count(const QString &text);
// The first `n` clusters of the text (the whole text when it has fewer).
QString prefix(const QString &text, qsizetype n);
// The last `n` clusters of the text.
QString suffix(const QString &text, qsizetype n);

// The text split at every kind of line break: LF, CR, CR LF, VT, FF, NEL, LS and PS.
QStringList splitLines(const QString &text, Qt::SplitBehavior behavior = Qt::KeepEmptyParts);

} // namespace varnel::graphemes
