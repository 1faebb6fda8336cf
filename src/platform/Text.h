#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// Text as the user sees it. Every count, cut and decode of user-visible text goes through
// here, so that a limit means the same thing in every part of the program.
namespace varnel {

namespace graphemes {

// Lengths as a reader sees them: extended grapheme clusters, so that an accented letter
// written as two code points, an emoji with modifiers or a CR LF pair each count as one.
qsizetype count(const QString &text);
// The first `n` clusters of the text (the whole text when it has fewer).
QString prefix(const QString &text, qsizetype n);
// The last `n` clusters of the text.
QString suffix(const QString &text, qsizetype n);

// The text split at every kind of line break: LF, CR, CR LF, VT, FF, NEL, LS and PS.
QStringList splitLines(const QString &text, Qt::SplitBehavior behavior = Qt::KeepEmptyParts);

} // namespace graphemes

// The bytes as UTF-8, or nullopt when they are not valid UTF-8 (nothing is replaced).
std::optional<QString> strictUtf8(const QByteArray &bytes);

// The last component of a path ("IMG_1.CR3" of "/a/b/IMG_1.CR3").
QString fileNameOf(const QString &path);

// "1 image", "0 images", "2 images".
QString imageCountText(qsizetype count);

} // namespace varnel
