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

// The text without control characters: C0 (U+0000–U+001F), DEL and C1 (U+0080–U+009F), line
// feed and tab aside. What the characters of an escape sequence leave behind ("[31m") is
// ordinary text and stays.
QString withoutControlCharacters(const QString &text);

// The text as a log line may show it: every control character visible as an escape, so that a
// file name or a server's text can neither split a line nor send a terminal a command. Line
// feed, carriage return and tab read "\n", "\r" and "\t"; the other C0 controls, DEL and the C1
// controls "\x" and two lower-case hex digits ("\x1b" for ESC, "\x85" for NEL); the line and
// paragraph separators "\u{2028}" and "\u{2029}". A backslash reads "\\", so every escape can
// be told from the same characters in the text. Everything else is left as it is.
QString escapedControlCharacters(const QString &text);

// The start of a text from outside (a reply's body, say) as a log line or an error may show it:
// at most `maxCharacters` user-visible characters, with a note of the cut when there was one.
// Error bodies of the services are a few hundred characters; a reply can be megabytes, which no
// log should hold.
QString logExcerpt(const QString &text, qsizetype maxCharacters = 1000);

// The last component of a path ("IMG_1.CR3" of "/a/b/IMG_1.CR3").
QString fileNameOf(const QString &path);

// A file name that is not valid UTF-8 cannot be held in a QString: decoding it replaces the
// invalid bytes by U+FFFD, and the decoded path leads nowhere (or to another file). True when
// `path` is such a decoded form: it holds U+FFFD, and its folder holds an entry whose name is
// not valid UTF-8 and decodes to the path's file name or, with `sameStem`, to a name that is
// the same up to its last dot (an image beside the sidecar `path` names).
bool isUndecodableFileName(const QString &path, bool sameStem = false);

// "1 image", "0 images", "2 images".
QString imageCountText(qsizetype count);

// "true" or "false", as log lines print a flag.
QString boolText(bool value);

} // namespace varnel
