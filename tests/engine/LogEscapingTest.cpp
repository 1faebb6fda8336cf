// File names and server texts with control characters, through the single and the batch road:
// every log line stays one line and shows the characters escaped.

#include "engine/EngineFixture.h"
#include "platform/Text.h"
#include "support/ImageFixtures.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace varnel {
namespace {

using test::EngineFixture;
using test::FakeOpenAIServer;

// What a hostile text puts after its break: no line of any log may start with it.
const QString marker = QStringLiteral("INJECTED");

struct Hostile {
    const char *name;
    QString text; // part of a file name and of a server's text
    QString shown; // the same as log lines show it
};

const std::vector<Hostile> &hostileTexts()
{
    static const std::vector<Hostile> texts = {
        {"line feed", QStringLiteral("a\nINJECTED"), QStringLiteral("a\\nINJECTED")},
        {"CR LF", QStringLiteral("b\r\nINJECTED"), QStringLiteral("b\\r\\nINJECTED")},
        {"escape sequences and a bell", QStringLiteral("c\x1b]0;INJECTED\a\x1b[2J"),
         QStringLiteral("c\\x1b]0;INJECTED\\x07\\x1b[2J")},
        {"C1 controls", QString::fromUtf16(u"d\u0085INJECTED\u009b31m"), QStringLiteral("d\\x85INJECTED\\x9b31m")},
        {"line separator", QString::fromUtf16(u"e\u2028INJECTED"), QStringLiteral("e\\u{2028}INJECTED")},
        {"a backslash before an n", QStringLiteral("f\\nINJECTED"), QStringLiteral("f\\\\nINJECTED")},
    };
    return texts;
}

// The first character of `text` that a log line must never hold as it is: a control other than
// the line feeds and tabs of the deliberately multi-line entries (the roster preview, the
// prompt), or a line or paragraph separator.
std::optional<char16_t> rawControlIn(const QString &text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\n' && u != u'\t') || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029)
            return u;
    }
    return std::nullopt;
}

// Standard output and the engine's log hold no line that the marker starts, and no raw control.
void expectNoSplitLines(const QString &output, const char *where)
{
    SCOPED_TRACE(where);
    for (const QString &line : graphemes::splitLines(output))
        EXPECT_FALSE(line.startsWith(marker)) << "a line of its own: " << line.toStdString();
    const std::optional<char16_t> control = rawControlIn(output);
    EXPECT_FALSE(control) << "raw control character U+" << std::hex << int(control.value_or(0));
}

QString printed(const test::LogCapture &capture)
{
    return capture.lines().join(QLatin1Char('\n'));
}

QString dng(EngineFixture &f, const QString &name)
{
    const QString path = f.path(name);
    QDir().mkpath(f.folder());
    EXPECT_TRUE(test::writeFile(path, test::makeDng(256, 192, false)));
    return path;
}

TEST(LogEscaping, TheSingleRoadShowsNamesAndServerTextsEscaped)
{
    for (const Hostile &h : hostileTexts()) {
        SCOPED_TRACE(h.name);
        EngineFixture f;
        test::LogCapture capture;
        const QString jpegName = h.text + QStringLiteral(".jpg");
        const QString shownJpeg = h.shown + QStringLiteral(".jpg");
        const QString jpeg = f.jpeg(jpegName, std::nullopt);
        const QString rawName = h.text + QStringLiteral(".NEF");
        const QString shownRaw = h.shown + QStringLiteral(".NEF");
        const QString raw = dng(f, rawName);

        // Captioned: the name in the engine's lines, the reply's text in the caption line.
        const QString caption = QStringLiteral("Sam Ortiz (7) runs ") + h.text;
        f.model.enqueue(FakeOpenAIServer::captionReply(caption));
        EXPECT_TRUE(f.single(jpeg));
        // Failed: the server's words in the error lines.
        f.model.enqueue(test::ScriptedReply::text(500, (QStringLiteral("Server says ") + h.text).toStdString()));
        EXPECT_FALSE(f.single(jpeg));
        // A RAW file: its new sidecar, the sidecar dump and the sidecar writer's lines.
        f.model.enqueue(FakeOpenAIServer::captionReply(QStringLiteral("A caption")));
        EXPECT_TRUE(f.single(raw));

        const QString out = printed(capture);
        const QString log = f.logText();
        expectNoSplitLines(out, "standard output");
        expectNoSplitLines(log, "engine log");

        EXPECT_TRUE(capture.contains(QStringLiteral("[Analyzer] Auto mode: processing ") + shownJpeg));
        EXPECT_TRUE(capture.contains(QStringLiteral("[Analyzer] ⚡️ Progress set: isProcessing=true, fileName=")
                                     + shownJpeg + QStringLiteral(", index=1/1")));
        EXPECT_TRUE(out.contains(QStringLiteral("[Analyzer] Saved preview to: ")))
            << "no preview line: " << out.toStdString();
        EXPECT_FALSE(capture.matching(h.shown + QStringLiteral("_preview.jpg")).isEmpty());
        // The caption's first line is the one written; its control characters are shown.
        const QString firstPart = graphemes::splitLines(h.text).first();
        EXPECT_TRUE(log.contains(QStringLiteral(" bytes) for ") + shownJpeg + QStringLiteral(": \"Sam Ortiz (7) runs ")
                                 + (firstPart == h.text ? h.shown : firstPart) + QLatin1Char('"')))
            << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("[Analyzer] Successfully wrote caption to JPEG embedded metadata for ")
                                 + shownJpeg + QLatin1Char('.')));
        EXPECT_TRUE(out.contains(QStringLiteral("[OpenAIClient] HTTP 500 body:\nServer says ") + h.shown));
        EXPECT_TRUE(log.contains(QStringLiteral("[Analyzer] Auto mode failed ") + shownJpeg
                                 + QStringLiteral(": http(status: 500, body: \"Server says ")));
        EXPECT_TRUE(log.contains(QStringLiteral("[Analyzer] Created XMP sidecar for ") + shownRaw));
        EXPECT_TRUE(log.contains(QStringLiteral("[Analyzer] XMP dump for ") + shownRaw + QStringLiteral(" — size: ")));
        EXPECT_TRUE(log.contains(QStringLiteral("[Analyzer] Wrote caption to XMP and touched mtime for ") + shownRaw
                                 + QLatin1Char('.')));
        EXPECT_TRUE(
            capture.contains(QStringLiteral("[XMPWriter] readRights called for: ") + h.shown + QStringLiteral(".xmp")));
        // The status line is for the window, which shows the name as it is.
        EXPECT_EQ(f.status.lastMessage(), QStringLiteral("Auto: Processed ") + rawName);
    }
}

TEST(LogEscaping, TheBatchRoadShowsNamesAndServerTextsEscaped)
{
    EngineFixture f;
    QStringList paths;
    QStringList shownNames;
    for (const Hostile &h : hostileTexts()) {
        paths.append(f.jpeg(h.text + QStringLiteral(".jpg"), std::nullopt));
        shownNames.append(h.shown + QStringLiteral(".jpg"));
    }
    // A file no reader can open, under a hostile name of its own.
    const QString broken = f.path(QStringLiteral("g\nINJECTED.jpg"));
    EngineFixture::writeText(broken, "this is not an image");

    // One request: every image but the last gets a caption.
    std::vector<std::pair<int, QString>> captions;
    for (int i = 1; i <= int(paths.size()); ++i)
        captions.emplace_back(i, i < paths.size() ? QStringLiteral("Batch caption %1").arg(i) : QString());
    f.model.enqueue(FakeOpenAIServer::chatReply(FakeOpenAIServer::batchContent(captions)));
    test::LogCapture capture;
    QStringList failed;
    f.batch(paths + QStringList{broken}, 0, failed);

    // A failed request, then every image on its own, each failing with the server's words.
    const QString serverText = hostileTexts().front().text + hostileTexts()[2].text + hostileTexts()[3].text
                               + hostileTexts()[4].text;
    f.model.http().setHandler([serverText](const test::RecordedRequest &) {
        return test::ScriptedReply::text(500, (QStringLiteral("Server says ") + serverText).toStdString());
    });
    f.batch(paths.mid(0, 2), 0, failed);

    const QString out = printed(capture);
    const QString log = f.logText();
    expectNoSplitLines(out, "standard output");
    expectNoSplitLines(log, "engine log");

    for (qsizetype i = 0; i + 1 < shownNames.size(); ++i)
        EXPECT_TRUE(out.contains(QStringLiteral("[ProcessedFilesManifest] Marked as processed: ") + shownNames[i]
                                 + QStringLiteral(" (size: ")))
            << shownNames[i].toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("[Analyzer] No caption returned for ") + shownNames.last()
                             + QStringLiteral(" in batch response")));
    EXPECT_TRUE(log.contains(QStringLiteral("[Analyzer] Failed to prepare g\\nINJECTED.jpg: ")));
    const QString shownServerText = hostileTexts().front().shown + hostileTexts()[2].shown + hostileTexts()[3].shown
                                    + hostileTexts()[4].shown;
    EXPECT_TRUE(log.contains(QStringLiteral("[Analyzer] Batch API failed, falling back to individual processing: "
                                            "http(status: 500, body: \"Server says ")
                             + shownServerText + QStringLiteral("\")")))
        << log.toStdString();
    for (qsizetype i = 0; i < 2; ++i)
        EXPECT_TRUE(log.contains(QStringLiteral("[Analyzer] Individual fallback failed for ") + shownNames[i]
                                 + QStringLiteral(": http(status: 500, body: \"Server says ") + shownServerText))
            << shownNames[i].toStdString();
    // The names the caller gets back, for the notification and the window, stay as they are.
    EXPECT_TRUE(failed.contains(QFileInfo(paths.last()).fileName()));
    EXPECT_TRUE(failed.contains(QFileInfo(broken).fileName()));
}

} // namespace
} // namespace varnel
