#include "platform/Text.h"

#include <gtest/gtest.h>

using namespace varnel;

namespace {

// Reads a NUL-terminated UTF-16 literal, so cases can spell characters beyond Latin-1 and above
// U+FFFF, such as the surrogate pair in the second case.
QString fromUtf16(const char16_t *text)
{
    return QString::fromUtf16(text);
}

} // namespace

TEST(Text, EscapedControlCharactersShowsEveryControlAndNothingElse)
{
    struct Case {
        const char *name;
        QString text;
        QString shown;
    };
    // No-break space and zero-width space are not controls and pass through unchanged, while
    // U+2028 and U+2029 are Unicode line breaks without being C0 or C1 controls, which is why they
    // have their own escape form.
    const std::vector<Case> cases = {
        {"plain text", QStringLiteral("IMG_0001.CR3"), QStringLiteral("IMG_0001.CR3")},
        {"letters, symbols and spaces beside the controls", fromUtf16(u"Jos\u00e9 \u00a0~ \U0001F3C8 \u200b.jpg"),
         fromUtf16(u"Jos\u00e9 \u00a0~ \U0001F3C8 \u200b.jpg")},
        {"line feed", QStringLiteral("a\nb.jpg"), QStringLiteral("a\\nb.jpg")},
        {"CR LF", QStringLiteral("a\r\nb"), QStringLiteral("a\\r\\nb")},
        {"tab", QStringLiteral("a\tb"), QStringLiteral("a\\tb")},
        {"escape sequences", QStringLiteral("\x1b[31mred\x1b]0;title\a"),
         QStringLiteral("\\x1b[31mred\\x1b]0;title\\x07")},
        {"NUL, VT, FF and the last C0", QString(QChar(0)) + QStringLiteral("\v\f\x1f"),
         QStringLiteral("\\x00\\x0b\\x0c\\x1f")},
        {"DEL", QStringLiteral("a\x7f"), QStringLiteral("a\\x7f")},
        {"C1 controls", fromUtf16(u"\u0080\u0085\u009b31m\u009f\u00a0"), fromUtf16(u"\\x80\\x85\\x9b31m\\x9f\u00a0")},
        {"line and paragraph separators", fromUtf16(u"a\u2028b\u2029c"), QStringLiteral("a\\u{2028}b\\u{2029}c")},
        {"a backslash is doubled", QStringLiteral("C:\\photos\\n.jpg"), QStringLiteral("C:\\\\photos\\\\n.jpg")},
        {"a text that reads like an escape", QStringLiteral("\\x1b"), QStringLiteral("\\\\x1b")},
        {"empty", QString(), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString shown = escapedControlCharacters(c.text);
        EXPECT_EQ(shown, c.shown);
        // Every escaped result, the empty one included, must count as exactly one line.
        EXPECT_EQ(graphemes::splitLines(shown).size(), 1);
    }
    // Different texts stay different: a line feed and a backslash before an "n" are two things.
    EXPECT_NE(escapedControlCharacters(QStringLiteral("\n")), escapedControlCharacters(QStringLiteral("\\n")));
}
