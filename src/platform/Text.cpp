/*
 * Provides text helpers: grapheme-aware counting and cutting, line splitting, strict UTF-8
 * decoding, control-character stripping and escaping, log excerpts and detection of undecodable
 * file names. prefix, suffix and logExcerpt all find cut points through positionAfter, which walks
 * cluster boundaries with QTextBoundaryFinder. isUndecodableFileName reads the folder's raw byte
 * names and relies on strictUtf8 to pick out the invalid ones.
 */
#include "platform/Text.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <dirent.h>

namespace varnel {
namespace graphemes {
namespace {

// The code-unit position after the first `n` clusters, or the text's size.
qsizetype positionAfter(const QString &text, qsizetype n)
{
    if (n <= 0)
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    qsizetype position = 0;
    // The finder starts at 0, so the first boundary it returns is the end of the first cluster;
    // for "e" plus a combining accent, then "x", the position after 1 cluster is 2.
    while ((position = finder.toNextBoundary()) != -1) {
        if (++seen == n)
            return position;
    }
    // Reached when the text has fewer than n clusters.
    return text.size();
}

} // namespace

qsizetype count(const QString &text)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype clusters = 0;
    while (finder.toNextBoundary() != -1)
        ++clusters;
    return clusters;
}

QString prefix(const QString &text, qsizetype n)
{
    return text.left(positionAfter(text, n));
}

QString suffix(const QString &text, qsizetype n)
{
    // Skips the first total - n clusters: with 5 clusters and n = 2, the cut falls after cluster
    // 3.
    const qsizetype total = count(text);
    if (n >= total)
        return text;
    return text.mid(positionAfter(text, total - n));
}

QStringList splitLines(const QString &text, Qt::SplitBehavior behavior)
{
    // CR LF is tried before the single characters, so the pair makes one break and not two with an
    // empty part between them.
    static const QRegularExpression lineBreak(QStringLiteral("\\r\\n|[\\n\\x{000B}\\f\\r\\x{0085}\\x{2028}\\x{2029}]"));
    return text.split(lineBreak, behavior);
}

} // namespace graphemes

std::optional<QString> strictUtf8(const QByteArray &bytes)
{
    // Stateless decoding reports an error for any invalid or incomplete sequence instead of
    // carrying it over.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString withoutControlCharacters(const QString &text)
{
    const auto isControl = [](QChar c) {
        const char16_t u = c.unicode();
        return (u < 0x20 && u != u'\n' && u != u'\t') || (u >= 0x7F && u <= 0x9F);
    };
    // When nothing would be removed, the text is returned as it is, without a copy.
    if (std::none_of(text.begin(), text.end(), isControl))
        return text;
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : text) {
        if (!isControl(c))
            kept.append(c);
    }
    return kept;
}

QString escapedControlCharacters(const QString &text)
{
    const auto needsEscape = [](QChar c) {
        const char16_t u = c.unicode();
        return u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029 || u == u'\\';
    };
    if (std::none_of(text.begin(), text.end(), needsEscape))
        return text;
    QString shown;
    shown.reserve(text.size() + 8);
    for (const QChar c : text) {
        if (!needsEscape(c)) {
            shown.append(c);
            continue;
        }
        switch (c.unicode()) {
        case u'\\':
            shown.append(QLatin1String("\\\\"));
            break;
        case u'\n':
            shown.append(QLatin1String("\\n"));
            break;
        case u'\r':
            shown.append(QLatin1String("\\r"));
            break;
        case u'\t':
            shown.append(QLatin1String("\\t"));
            break;
        case 0x2028:
        case 0x2029:
            shown.append(QStringLiteral("\\u{%1}").arg(int(c.unicode()), 0, 16));
            break;
        default:
            // Padded to two lower-case hex digits: ESC, 0x1b, gives "\x1b".
            shown.append(QStringLiteral("\\x%1").arg(int(c.unicode()), 2, 16, QLatin1Char('0')));
        }
    }
    return shown;
}

QString logExcerpt(const QString &text, qsizetype maxCharacters)
{
    if (text.size() <= maxCharacters)
        return text; // never more characters than UTF-16 code units
    const QString start = graphemes::prefix(text, maxCharacters);
    // A text with more code units than maxCharacters can still have fewer clusters and needs no
    // cut.
    if (start.size() == text.size())
        return text;
    return start + QStringLiteral("… [cut after %1 characters]").arg(maxCharacters);
}

QString fileNameOf(const QString &path)
{
    return QFileInfo(path).fileName();
}

bool isUndecodableFileName(const QString &path, bool sameStem)
{
    // Only a name that went through replacement can hold U+FFFD, so other paths are answered
    // without reading the folder.
    if (!path.contains(QChar::ReplacementCharacter))
        return false;
    const QFileInfo info(path);
    const auto stemOf = [](const QString &name) {
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        // The condition dot > 0 keeps a name that starts with its only dot, such as ".xmp", whole.
        return dot > 0 ? name.left(dot) : name;
    };
    const QString wanted = sameStem ? stemOf(info.fileName()) : info.fileName();
    DIR *directory = ::opendir(QFile::encodeName(info.absolutePath()).constData());
    // A folder that cannot be opened counts as no match.
    if (!directory)
        return false;
    bool found = false;
    while (const dirent *entry = ::readdir(directory)) {
        const QByteArray name(entry->d_name);
        // A name that is valid UTF-8 decodes without replacement, so it is skipped.
        if (strictUtf8(name))
            continue;
        const QString decoded = QFile::decodeName(name);
        if ((sameStem ? stemOf(decoded) : decoded) == wanted) {
            found = true;
            break;
        }
    }
    ::closedir(directory);
    return found;
}

QString imageCountText(qsizetype count)
{
    // Only a count of exactly 1 takes the singular.
    return QString::number(count) + (count == 1 ? QStringLiteral(" image") : QStringLiteral(" images"));
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace varnel
