// The single-file road end to end: engine-driver, a separate process configured like the
// application, captions generated image files against a fake OpenAI API and the real
// prompt-template service, both on 127.0.0.1; the files are then read back with exiftool.

#include "EngineScenario.h"

#include "metadata/XMPWriter.h"
#include "stores/SettingsStore.h"
#include "stores/UsageTracker.h"
#include "support/ExifTool.h"
#include "support/ImageFixtures.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBoundaryFinder>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <memory>

using namespace varnel;
using namespace varnel::test;

namespace {

// The suite's prompt-template service is started with this key, and every scenario uses it by
// default. The refusal test overrides it through RunOptions::promptKey to make the service reject
// the call.
const QString kPromptServiceKey = QStringLiteral("e2e-prompt-service-key-5521");

// Expected verbatim in every captioned prompt, right after the context lines. Tests compare prompt
// prefixes against it, so any change to the engine's roster wording must be mirrored here.
const QString kRosterHeader = QStringLiteral(
    "CRITICAL: Use the following Photo Mechanic Code Replacements (tab-delimited \"key<TAB>value\") to identify "
    "players by jersey number. The Code Replacements contain OFFICIAL ROSTER DATA.\n"
    "- Player NAMES must match the Code Replacements exactly (by jersey number). There may be multiple players "
    "with the same number.\n"
    "- Team names from Code Replacements take precedence.\n"
    "- Only include players whose jersey numbers are CLEARLY VISIBLE in the image.");

// The header, a "Code Replacements:" label line, the scenario's roster text and a closing newline,
// in the order the prompt is expected to carry them.
QString rosterSection()
{
    return kRosterHeader + QStringLiteral("\nCode Replacements:\n") + EngineScenario::roster + QLatin1Char('\n');
}

int graphemeCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

// `text` followed by as many `filler` characters as make `count` user-perceived characters.
QString padToGraphemes(QString text, int count, QChar filler)
{
    // Recounts the whole string on every pass. The fillers used here are base characters, so each
    // append adds exactly one grapheme. Text already at or above count comes back unchanged.
    while (graphemeCount(text) < count)
        text.append(filler);
    return text;
}

// Builds a JPEG of the given size with the fields embedded and returns its bytes. The file is read
// before the QTemporaryDir leaves scope and deletes it. A failed write is recorded as a test
// failure, but the function still returns whatever readFile yields.
QByteArray jpegWith(const EmbeddedFields &fields, int width = 640, int height = 480)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fixture.jpg"));
    EXPECT_TRUE(writeJpegWithMetadata(path, makeJpeg(width, height), fields));
    return readFile(path);
}

EmbeddedFields iptc(std::vector<std::pair<std::string, std::string>> fields)
{
    // The character-set entry is placed ahead of the caller's fields, so it comes first in the
    // list handed on; the second member of EmbeddedFields is left empty.
    fields.insert(fields.begin(), {"Iptc.Envelope.CharacterSet", "\x1b%G"});
    return EmbeddedFields{std::move(fields), {}};
}

// A line of the engine log, with its UTC time stamp.
bool hasLogLine(const QString &log, const QString &message)
{
    // Matches a whole line: a time stamp of the form YYYY-MM-DDTHH:MM:SSZ, one space, then the
    // escaped message so brackets and dots match literally. MultilineOption makes ^ and $ work per
    // line, so a line with extra text after the message does not match.
    const QRegularExpression line(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ ")
                                      + QRegularExpression::escape(message) + QLatin1Char('$'),
                                  QRegularExpression::MultilineOption);
    return line.match(log).hasMatch();
}

bool hasLogLineStartingWith(const QString &log, const QString &start)
{
    // Same time-stamp prefix but no end anchor, so any line that begins with start matches,
    // whatever follows it.
    const QRegularExpression line(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ ")
                                      + QRegularExpression::escape(start),
                                  QRegularExpression::MultilineOption);
    return line.match(log).hasMatch();
}

// The log line that starts with `start`, without its time stamp; empty when there is none.
QString logLineStartingWith(const QString &log, const QString &start)
{
    // Group 1 captures start plus the rest of its line, because '.' stops at a newline. Only the
    // first matching line is returned. captured() on a failed match gives an empty string.
    const QRegularExpression line(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ (")
                                      + QRegularExpression::escape(start) + QStringLiteral(".*)$"),
                                  QRegularExpression::MultilineOption);
    return line.match(log).captured(1);
}

unsigned permissionsOf(const QString &path)
{
    struct stat info {};
    // Keeps the permission bits plus setuid, setgid and sticky (mask 07777). 0xFFFF lies outside
    // that mask, so a failed stat never equals 0600 or 0700.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0xFFFFu;
}

int longerSide(const QByteArray &jpeg)
{
    // Both sides come from the decode inside brightnessOfHalves; the larger one is what the
    // 1024-pixel limit is checked against.
    const Halves halves = brightnessOfHalves(jpeg);
    return std::max(halves.width, halves.height);
}

QString imageDetail(const RecordedRequest &request)
{
    // Walks every message's content array and returns the detail of the first image_url block.
    // Content that is not an array converts to an empty array and is skipped. With no image block
    // at all, the result is an empty string.
    for (const QJsonValue &message : FakeOpenAIServer::jsonBody(request).value(QStringLiteral("messages")).toArray()) {
        for (const QJsonValue &block : message.toObject().value(QStringLiteral("content")).toArray()) {
            const QJsonObject object = block.toObject();
            if (object.value(QStringLiteral("type")).toString() == QLatin1String("image_url"))
                return object.value(QStringLiteral("image_url")).toObject().value(QStringLiteral("detail")).toString();
        }
    }
    return {};
}

// Each test gets a fresh EngineScenario built against the one prompt-template service the whole
// suite shares. SetUp aborts the test before any scenario exists if that service is not listening
// or exiftool is missing.
class EngineEndToEnd : public ::testing::Test
{
protected:
    // One prompt-template service for the whole suite: starting it is the slow part.
    static void SetUpTestSuite() { s_promptService = std::make_unique<PromptServiceProcess>(kPromptServiceKey); }
    static void TearDownTestSuite() { s_promptService.reset(); }

    void SetUp() override
    {
        // The service's output is attached, so a start-up failure shows its cause.
        ASSERT_TRUE(s_promptService->isListening()) << s_promptService->output().toStdString();
        ASSERT_TRUE(exiftoolAvailable()) << "exiftool is needed to read the files back";
        scenario = makeScenario();
    }

    // Static, so a test can build a second scenario on the same service, as the roster test does.
    static std::unique_ptr<EngineScenario> makeScenario()
    {
        return std::make_unique<EngineScenario>(*s_promptService, kPromptServiceKey);
    }

    // Created in SetUpTestSuite and reset in TearDownTestSuite. SetUp dereferences it, so it is
    // only valid inside the suite.
    static inline std::unique_ptr<PromptServiceProcess> s_promptService;
    std::unique_ptr<EngineScenario> scenario;
};

TEST_F(EngineEndToEnd, RawFilesGetTheFirstLineOfTheReplyInTheirSidecars)
{
    EngineScenario &s = *scenario;
    s.writeSettings();
    writeFile(s.photo(QStringLiteral("fresh.dng")), makeDng(2400, 1600, false));
    writeFile(s.photo(QStringLiteral("context.dng")), makeDng(640, 480, false));
    writeFile(s.photo(QStringLiteral("context.xmp")), sidecarWithContext());
    const QString freshCaption = QStringLiteral("Dale Vornholt (12) throws a pass.");
    const QString contextCaption = QStringLiteral("Lyle Dorsano (7) catches the ball at Harbor Field.");
    // Replies are served in queue order and files are run in the listed order. fresh.dng therefore
    // gets the two-paragraph reply and context.dng the one-line reply; only the first line may
    // reach the sidecar.
    s.openAI.enqueue(FakeOpenAIServer::captionReply(freshCaption + QStringLiteral("\n\nA second paragraph nobody asked for.")));
    s.openAI.enqueue(FakeOpenAIServer::captionReply(contextCaption));

    const DriverRun run = s.runSingle({QStringLiteral("fresh.dng"), QStringLiteral("context.dng")});

    EXPECT_EQ(run.results, (QStringList{QStringLiteral("fresh.dng true"), QStringLiteral("context.dng true")}));
    EXPECT_EQ(run.lastMessage, QStringLiteral("Auto: Processed context.dng"));
    EXPECT_TRUE(run.alerts.isEmpty());
    ASSERT_EQ(s.openAI.requestCount(), 2u) << run.output.toStdString();
    const std::vector<RecordedRequest> requests = s.openAI.requests();

    // Every request must carry the scenario's key and the fixed model settings. It must also send
    // a low-detail image whose longer side is between 1 and 1024 pixels.
    for (const RecordedRequest &request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path, "/v1/chat/completions");
        EXPECT_EQ(request.header("authorization"), "Bearer " + EngineScenario::apiKey.toStdString());
        const QJsonObject body = FakeOpenAIServer::jsonBody(request);
        EXPECT_EQ(body.value(QStringLiteral("model")).toString(), QStringLiteral("gpt-4o-mini"));
        EXPECT_EQ(body.value(QStringLiteral("max_tokens")).toInt(), 180);
        EXPECT_DOUBLE_EQ(body.value(QStringLiteral("temperature")).toDouble(), 0.2);
        EXPECT_EQ(imageDetail(request), QStringLiteral("low"));
        EXPECT_GT(longerSide(imageOf(request)), 0);
        EXPECT_LE(longerSide(imageOf(request)), 1024);
    }
    // The 2400-pixel DNG is scaled down to the limit, not below it.
    EXPECT_EQ(longerSide(imageOf(requests[0])), 1024);

    // The prompt: the context lines of the sidecar (or the sport alone), the roster section
    // right after them, and the existing caption at the end.
    const QString freshPrompt = promptOf(requests[0]);
    // fresh.dng has no sidecar before the run, so its context is only the configured sport, and
    // the roster section must follow immediately.
    EXPECT_TRUE(freshPrompt.startsWith(QStringLiteral("Context:\n- Sport: Football\n") + rosterSection()))
        << freshPrompt.left(1500).toStdString();
    // A template sidecar holds an empty caption, not "No caption".
    EXPECT_TRUE(freshPrompt.endsWith(QStringLiteral("\n\nExisting caption (may be minimal): ")))
        << freshPrompt.right(200).toStdString();
    const QString contextPrompt = promptOf(requests[1]);
    // The sidecar's fields appear in a fixed order, each on its own "- " line: event, venue,
    // place, date, sport, then date text.
    EXPECT_TRUE(contextPrompt.startsWith(QStringLiteral("Context:\n"
                                                        "- Event: Harbor Bowl\n"
                                                        "- Venue: Harbor Field\n"
                                                        "- Place: Boston, MA, USA\n"
                                                        "- Date: 2024-09-05T12:00:00Z\n"
                                                        "- Sport: Football\n"
                                                        "- DateText: Thursday, Sept. 5, 2024\n")
                                         + rosterSection()))
        << contextPrompt.left(1500).toStdString();

    // The new sidecar is the 498-byte template with only the caption written into it.
    ASSERT_EQ(XMPWriter::sidecarTemplate().size(), 498);
    // Builds the expected sidecar independently, by running the same template through
    // XMPWriter::writeCaption in a throwaway folder. The engine's file must match it byte for
    // byte.
    QTemporaryDir expectedDir;
    const QString expectedSidecar = expectedDir.filePath(QStringLiteral("expected.xmp"));
    writeFile(expectedSidecar, XMPWriter::sidecarTemplate());
    XMPWriter().writeCaption(freshCaption, expectedSidecar);
    EXPECT_EQ(readFile(s.photo(QStringLiteral("fresh.xmp"))), readFile(expectedSidecar));

    // An independent reader sees the first line of each reply in x-default and en-US.
    const QJsonObject fresh = exiftoolTags(s.photo(QStringLiteral("fresh.xmp")));
    EXPECT_EQ(fresh.value(QStringLiteral("XMP-dc:Description")).toString(), freshCaption);
    EXPECT_EQ(fresh.value(QStringLiteral("XMP-dc:Description-en-US")).toString(), freshCaption);
    const QJsonObject context = exiftoolTags(s.photo(QStringLiteral("context.xmp")));
    EXPECT_EQ(context.value(QStringLiteral("XMP-dc:Description")).toString(), contextCaption);
    EXPECT_EQ(context.value(QStringLiteral("XMP-dc:Description-en-US")).toString(), contextCaption);
    // Writing the caption must keep the location fields that context.xmp already held.
    EXPECT_EQ(context.value(QStringLiteral("XMP-photoshop:City")).toString(), QStringLiteral("Boston"));
    EXPECT_EQ(context.value(QStringLiteral("XMP-iptcCore:Location")).toString(), QStringLiteral("Harbor Field"));

    // The engine log and the preview copies: private files, each line time-stamped in UTC.
    const QString log = s.engineLog();
    // hasLogLine needs the message to fill the whole line after its time stamp, so extra trailing
    // text on any of these lines fails the check.
    EXPECT_TRUE(hasLogLine(log, QStringLiteral("[Analyzer] Created XMP sidecar for fresh.dng"))) << log.toStdString();
    EXPECT_TRUE(hasLogLine(log, QStringLiteral("[Analyzer] Auto mode: processing fresh.dng")));
    // fresh.dng carries no event, so the warning is expected for it; context.dng's "Harbor Bowl"
    // produces the found line.
    EXPECT_TRUE(hasLogLine(log, QStringLiteral("[Analyzer] \u2717 WARNING: No event found in context")));
    EXPECT_TRUE(hasLogLine(log, QStringLiteral("[Analyzer] \u2713 Event found in context: 'Harbor Bowl'")));
    EXPECT_TRUE(hasLogLine(log, QStringLiteral("[Analyzer] Using manually selected code replacements file: ")
                                    + s.rosterFile()));
    EXPECT_TRUE(hasLogLine(log, QStringLiteral("[Analyzer] Wrote caption to XMP and touched mtime for fresh.dng.")));
    EXPECT_TRUE(hasLogLine(log, QStringLiteral("[Analyzer] Wrote caption to XMP and touched mtime for context.dng.")));
    // The API key must appear neither in the engine log nor, checked at the end, in the driver's
    // output.
    EXPECT_FALSE(log.contains(EngineScenario::apiKey));
    // permissionsOf returns 0xFFFF for a missing path, so these checks also prove that the log,
    // its folder, the preview folder and the preview exist.
    EXPECT_EQ(permissionsOf(QFileInfo(s.engineLogFile()).absolutePath()), 0700u);
    EXPECT_EQ(permissionsOf(s.engineLogFile()), 0600u);
    EXPECT_EQ(permissionsOf(s.previewFolder()), 0700u);
    const QString preview = s.previewFolder() + QStringLiteral("/fresh_preview.jpg");
    EXPECT_EQ(permissionsOf(preview), 0600u);
    // The preview kept on disk must be byte-identical to the image sent in that file's request.
    EXPECT_EQ(readFile(preview), imageOf(requests[0]));
    EXPECT_EQ(readFile(s.previewFolder() + QStringLiteral("/context_preview.jpg")), imageOf(requests[1]));

    // Both replies carried usage figures (1,230 tokens each).
    EXPECT_EQ(s.storedSetting(UsageTracker::tokensKey), QStringLiteral("2460"));
    EXPECT_FALSE(run.output.contains(EngineScenario::apiKey));
}

TEST_F(EngineEndToEnd, JpegCaptionLandsInEveryEmbeddedFieldAndTheImageDataStays)
{
    EngineScenario &s = *scenario;
    s.writeSettings();
    // Each IPTC field feeds one context line. Headline becomes the event and SubLocation the
    // venue. City, ProvinceState and CountryName are joined with ", " into the place, "Denver, CO,
    // USA".
    const QByteArray original = jpegWith(iptc({{"Iptc.Application2.Headline", "Summit Classic"},
                                               {"Iptc.Application2.SubLocation", "Mile High Field"},
                                               {"Iptc.Application2.City", "Denver"},
                                               {"Iptc.Application2.ProvinceState", "CO"},
                                               {"Iptc.Application2.CountryName", "USA"}}),
                                         1600, 1200);
    writeFile(s.photo(QStringLiteral("game.jpg")), original);
    const QString caption = QStringLiteral("Ray Quandt (44) tackles a runner at Mile High Field in Denver.");
    s.openAI.enqueue(FakeOpenAIServer::captionReply(caption));

    const DriverRun run = s.runSingle({QStringLiteral("game.jpg")});

    EXPECT_EQ(run.results, QStringList{QStringLiteral("game.jpg true")});
    EXPECT_EQ(run.lastMessage, QStringLiteral("Auto: Processed game.jpg"));
    ASSERT_EQ(s.openAI.requestCount(), 1u) << run.output.toStdString();
    const RecordedRequest request = s.openAI.requests().front();
    // The 1600-pixel side of the JPEG is brought down to exactly 1024.
    EXPECT_EQ(longerSide(imageOf(request)), 1024);
    const QString prompt = promptOf(request);
    EXPECT_TRUE(prompt.startsWith(QStringLiteral("Context:\n"
                                                 "- Event: Summit Classic\n"
                                                 "- Venue: Mile High Field\n"
                                                 "- Place: Denver, CO, USA\n"
                                                 "- Sport: Football\n")
                                  + rosterSection()))
        << prompt.left(1500).toStdString();
    // A JPEG without an embedded caption shows "No caption" here, unlike a template sidecar, whose
    // caption is empty.
    EXPECT_TRUE(prompt.endsWith(QStringLiteral("\n\nExisting caption (may be minimal): No caption")));

    const QJsonObject tags = exiftoolTags(s.photo(QStringLiteral("game.jpg")));
    // The caption must land in the IPTC, EXIF user-comment and image-description fields alike. The
    // existing City field stays as written.
    EXPECT_EQ(tags.value(QStringLiteral("IPTC:Caption-Abstract")).toString(), caption);
    EXPECT_EQ(tags.value(QStringLiteral("ExifIFD:UserComment")).toString(), caption);
    EXPECT_EQ(tags.value(QStringLiteral("IFD0:ImageDescription")).toString(), caption);
    EXPECT_EQ(tags.value(QStringLiteral("IPTC:City")).toString(), QStringLiteral("Denver"));
    const QByteArray written = readFile(s.photo(QStringLiteral("game.jpg")));
    // Guards the comparison below, since two empty scan-data results would also compare equal.
    EXPECT_FALSE(scanDataOf(original).isEmpty());
    EXPECT_EQ(scanDataOf(written), scanDataOf(original));
    // A JPEG never gets a sidecar.
    EXPECT_EQ(s.photoFolderSnapshot().keys(), QStringList{QStringLiteral("game.jpg")});

    const QString log = s.engineLog();
    EXPECT_TRUE(hasLogLine(log, QStringLiteral("[Analyzer] JPEG file game.jpg has no XMP sidecar (will use embedded metadata)")))
        << log.toStdString();
    EXPECT_TRUE(hasLogLine(log, QStringLiteral("[Analyzer] Successfully wrote caption to JPEG embedded metadata for game.jpg.")));
}

// A name with a line break and an escape sequence: the driver's lines and the engine's log show
// it escaped, each on one line; the file itself is captioned as any other.
TEST_F(EngineEndToEnd, ANameWithControlCharactersStaysOnItsLines)
{
    EngineScenario &s = *scenario;
    s.writeSettings();
    // The name holds a real newline plus raw escape (0x1b) and bell (0x07) characters. shown is
    // how every output and log line must render it, with each control character written as a
    // backslash escape.
    const QString name = QStringLiteral("late\nINJECTED \x1b]0;title\a.jpg");
    const QString shown = QStringLiteral("late\\nINJECTED \\x1b]0;title\\x07.jpg");
    writeFile(s.photo(name), jpegWith(iptc({{"Iptc.Application2.Headline", "Harbor Bowl"}})));
    const QString caption = QStringLiteral("Ray Quandt (44) tackles a runner.");
    s.openAI.enqueue(FakeOpenAIServer::captionReply(caption));

    const DriverRun run = s.runSingle({name});

    EXPECT_EQ(run.results, QStringList{shown + QStringLiteral(" true")}) << run.output.toStdString();
    EXPECT_EQ(run.lastMessage, QStringLiteral("Auto: Processed ") + shown);
    EXPECT_TRUE(run.statusLines.contains(QStringLiteral("Auto: Processed ") + shown));
    const QString log = s.engineLog();
    EXPECT_TRUE(hasLogLine(log, QStringLiteral("[Analyzer] Auto mode: processing ") + shown)) << log.toStdString();
    // An unescaped newline would put "INJECTED" at the start of a line of its own. Any raw escape
    // or bell character anywhere in the output or log fails too.
    for (const QString &text : {run.output, log}) {
        for (const QString &line : text.split(QLatin1Char('\n')))
            EXPECT_FALSE(line.startsWith(QLatin1String("INJECTED"))) << line.toStdString();
        EXPECT_FALSE(text.contains(QChar(0x1b)));
        EXPECT_FALSE(text.contains(QChar(0x07)));
    }
    // The control characters in the name must not stop the file itself from being captioned.
    EXPECT_EQ(exiftoolTags(s.photo(name)).value(QStringLiteral("IPTC:Caption-Abstract")).toString(), caption);
}

TEST_F(EngineEndToEnd, WithoutAnAPIKeyNothingIsSentAndAutoModeStops)
{
    EngineScenario &s = *scenario;
    s.writeSettings();
    writeFile(s.photo(QStringLiteral("nokey.jpg")), jpegWith(iptc({{"Iptc.Application2.Headline", "Harbor Bowl"}})));
    // Auto mode must start out on, so the check below shows that a missing key turns it off.
    ASSERT_EQ(s.storedSetting(QStringLiteral("autoMode")), QStringLiteral("true"));
    const auto before = s.photoFolderSnapshot();

    EngineScenario::RunOptions options;
    options.withAPIKey = false;
    // Without a key the engine must stop before any request; the result is false and the status
    // asks for the key.
    const DriverRun run = s.runSingle({QStringLiteral("nokey.jpg")}, options);

    EXPECT_EQ(run.results, QStringList{QStringLiteral("nokey.jpg false")});
    EXPECT_EQ(s.openAI.requestCount(), 0u);
    EXPECT_EQ(run.alerts, QStringList{QStringLiteral("OpenAI API Key Required")});
    EXPECT_EQ(s.storedSetting(QStringLiteral("autoMode")), QStringLiteral("false"));
    EXPECT_EQ(run.lastMessage, QStringLiteral("Please add your API key in Settings."));
    // An equal snapshot means no photo or sidecar was changed, added or removed.
    EXPECT_EQ(s.photoFolderSnapshot(), before);
}

TEST_F(EngineEndToEnd, WithOverwritingOffOnlyCaptionsOf51CharactersOrMoreAreKept)
{
    EngineScenario &s = *scenario;
    // With overwriting off, an existing caption of 51 or more characters makes the engine skip the
    // file without asking the model.
    s.writeSettings([](SettingsStore &settings) { settings.setAlwaysOverwriteCaptions(false); });
    // Characters as a reader sees them: a decomposed "é" and a thumbs-up with a skin tone are
    // one character each, though two and four UTF-16 code units.
    const QString long51 = padToGraphemes(QStringLiteral("Cafe\u0301 Rivals hold the line at Harbor Field "), 51, u'!');
    const QString short50 = padToGraphemes(QStringLiteral("Fans \U0001F44D\U0001F3FD the Cafe\u0301 Rivals "), 50, u'.');
    // long51 sits exactly at the threshold and short50 one grapheme below it. short50.size()
    // exceeds 51 code units, so a count by QString::size() would put it over the threshold; the
    // test expects it to be captioned.
    ASSERT_EQ(graphemeCount(long51), 51);
    ASSERT_EQ(graphemeCount(short50), 50);
    ASSERT_GT(short50.size(), 51);
    writeFile(s.photo(QStringLiteral("long.dng")), makeDng(256, 256, false));
    writeFile(s.photo(QStringLiteral("long.xmp")), sidecarWithContext(QStringLiteral("Harbor Bowl"), long51));
    // Blanks around a caption do not count.
    writeFile(s.photo(QStringLiteral("short.jpg")),
              jpegWith(iptc({{"Iptc.Application2.Caption", ("   " + short50 + "  ").toStdString()}})));
    const auto before = s.photoFolderSnapshot();
    const QString caption = QStringLiteral("Fans cheer as the Cafe Rivals hold the line at Harbor Field.");
    s.openAI.enqueue(FakeOpenAIServer::captionReply(caption));

    const DriverRun run = s.runSingle({QStringLiteral("long.dng"), QStringLiteral("short.jpg")});

    EXPECT_EQ(run.results, (QStringList{QStringLiteral("long.dng true"), QStringLiteral("short.jpg true")}));
    // long.dng is skipped, so the single queued reply is used by short.jpg alone.
    ASSERT_EQ(s.openAI.requestCount(), 1u) << run.output.toStdString();
    EXPECT_TRUE(promptOf(s.openAI.requests().front())
                    .endsWith(QStringLiteral("\n\nExisting caption (may be minimal): ") + short50));
    const auto after = s.photoFolderSnapshot();
    // The skip leaves long.dng and its sidecar byte-for-byte unchanged.
    EXPECT_EQ(after.value(QStringLiteral("long.dng")), before.value(QStringLiteral("long.dng")));
    EXPECT_EQ(after.value(QStringLiteral("long.xmp")), before.value(QStringLiteral("long.xmp")));
    EXPECT_EQ(exiftoolTags(s.photo(QStringLiteral("short.jpg"))).value(QStringLiteral("IPTC:Caption-Abstract")).toString(),
              caption);
    EXPECT_TRUE(hasLogLine(s.engineLog(),
                           QStringLiteral("[Analyzer] Auto mode: long.dng already has caption, skipping (overwrite disabled)")));
}

TEST_F(EngineEndToEnd, AReplyEqualToTheExistingCaptionWritesNothing)
{
    EngineScenario &s = *scenario;
    s.writeSettings();
    const QString existing = QStringLiteral("Fans cheer at Harbor Field.");
    writeFile(s.photo(QStringLiteral("same.jpg")),
              jpegWith(iptc({{"Iptc.Application2.Caption", existing.toStdString()}})));
    const auto before = s.photoFolderSnapshot();
    // The reply equals the caption already embedded, so the file counts as processed while nothing
    // on disk changes.
    s.openAI.enqueue(FakeOpenAIServer::captionReply(existing));

    const DriverRun run = s.runSingle({QStringLiteral("same.jpg")});

    EXPECT_EQ(run.results, QStringList{QStringLiteral("same.jpg true")});
    EXPECT_EQ(run.lastMessage, QStringLiteral("Auto: Processed same.jpg"));
    EXPECT_EQ(s.openAI.requestCount(), 1u);
    EXPECT_EQ(s.photoFolderSnapshot(), before);
    EXPECT_TRUE(hasLogLine(s.engineLog(),
                           QStringLiteral("[Analyzer] Model returned default caption unchanged for same.jpg; leaving XMP as-is.")))
        << s.engineLog().toStdString();
}

TEST_F(EngineEndToEnd, ModelFailuresFailTheFileAndLeaveEveryFileAsItWas)
{
    EngineScenario &s = *scenario;
    s.writeSettings();
    // Each file names its case in its event, which the prompt carries to the fake API.
    writeFile(s.photo(QStringLiteral("unauthorized.jpg")), jpegWith(iptc({{"Iptc.Application2.Headline", "Case 401"}})));
    writeFile(s.photo(QStringLiteral("limited.dng")), makeDng(256, 256, false));
    writeFile(s.photo(QStringLiteral("limited.xmp")), sidecarWithContext(QStringLiteral("Case 429")));
    writeFile(s.photo(QStringLiteral("broken.jpg")), jpegWith(iptc({{"Iptc.Application2.Headline", "Case 500"}})));
    writeFile(s.photo(QStringLiteral("silent.dng")), makeDng(256, 256, false));
    writeFile(s.photo(QStringLiteral("silent.xmp")), sidecarWithContext(QStringLiteral("Case timeout")));
    const auto before = s.photoFolderSnapshot();
    // The handler picks each failure from the event line in the prompt, so every file gets its own
    // error, whatever order the requests arrive in.
    s.openAI.http().setHandler([](const RecordedRequest &request) {
        const QString prompt = promptOf(request);
        if (prompt.contains(QLatin1String("- Event: Case 401\n"))) {
            // The API echoes part of a wrong key; it must go no further.
            return FakeOpenAIServer::apiError(401, QStringLiteral("Incorrect API key provided: ") + EngineScenario::apiKey
                                                       + QStringLiteral(". You can find your API key in your account."));
        }
        if (prompt.contains(QLatin1String("- Event: Case 429\n")))
            return FakeOpenAIServer::apiError(429, QStringLiteral("Rate limit reached for gpt-4o-mini"), QStringLiteral("requests"));
        if (prompt.contains(QLatin1String("- Event: Case 500\n")))
            return FakeOpenAIServer::apiError(500, QStringLiteral("The server had an error."), QStringLiteral("server_error"));
        // The last case gets no reply at all. The 1500 ms timeout passed to the driver makes that
        // request time out, so the run can finish.
        return ScriptedReply::neverReply();
    });
    const QStringList names{QStringLiteral("unauthorized.jpg"), QStringLiteral("limited.dng"),
                            QStringLiteral("broken.jpg"), QStringLiteral("silent.dng")};

    EngineScenario::RunOptions options;
    options.extraArguments = {QStringLiteral("--openai-timeout-ms"), QStringLiteral("1500")};
    const DriverRun run = s.runSingle(names, options);

    EXPECT_EQ(run.results, (QStringList{QStringLiteral("unauthorized.jpg false"), QStringLiteral("limited.dng false"),
                                        QStringLiteral("broken.jpg false"), QStringLiteral("silent.dng false")}));
    // Files run in the listed order, so the last status names silent.dng.
    EXPECT_EQ(run.lastMessage, QStringLiteral("Auto: Failed silent.dng"));
    // All four files reach the API; each failure comes from the reply, unlike the prompt-service
    // refusal test, where no request is made.
    EXPECT_EQ(s.openAI.requestCount(), 4u);
    EXPECT_EQ(s.photoFolderSnapshot(), before);

    const QString log = s.engineLog();
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        // Each file needs both lines: one for the failed model call and one for the failed
        // auto-mode step.
        EXPECT_TRUE(hasLogLineStartingWith(log, QStringLiteral("[Analyzer] OpenAI generateCaption failed for ") + name
                                                    + QStringLiteral(": ")))
            << log.toStdString();
        EXPECT_TRUE(hasLogLineStartingWith(log, QStringLiteral("[Analyzer] Auto mode failed ") + name + QStringLiteral(": ")));
    }
    // The status of each HTTP failure reaches the line.
    EXPECT_TRUE(logLineStartingWith(log, QStringLiteral("[Analyzer] Auto mode failed unauthorized.jpg: ")).contains(QLatin1String("401")));
    EXPECT_TRUE(logLineStartingWith(log, QStringLiteral("[Analyzer] Auto mode failed limited.dng: ")).contains(QLatin1String("429")));
    EXPECT_TRUE(logLineStartingWith(log, QStringLiteral("[Analyzer] Auto mode failed broken.jpg: ")).contains(QLatin1String("500")));
    EXPECT_TRUE(logLineStartingWith(log, QStringLiteral("[Analyzer] Auto mode failed silent.dng: ")).contains(QLatin1String("timed out")));

    // The 401 body echoed the key, yet none of the log, the driver output or the driver errors may
    // contain it.
    EXPECT_FALSE(log.contains(EngineScenario::apiKey));
    EXPECT_FALSE(run.output.contains(EngineScenario::apiKey));
    EXPECT_FALSE(run.errors.contains(EngineScenario::apiKey));
}

TEST_F(EngineEndToEnd, APromptServiceRefusalFailsTheFileBeforeTheModelIsAsked)
{
    EngineScenario &s = *scenario;
    s.writeSettings();
    writeFile(s.photo(QStringLiteral("refused.dng")), makeDng(256, 256, false));
    writeFile(s.photo(QStringLiteral("refused.xmp")), sidecarWithContext());
    const auto before = s.photoFolderSnapshot();
    const QString wrongKey = QStringLiteral("not-the-service-key-9120");

    EngineScenario::RunOptions options;
    // The service rejects this key, so no prompt is built and the model is never asked.
    options.promptKey = wrongKey;
    const DriverRun run = s.runSingle({QStringLiteral("refused.dng")}, options);

    EXPECT_EQ(run.results, QStringList{QStringLiteral("refused.dng false")});
    EXPECT_EQ(run.lastMessage, QStringLiteral("Auto: Failed refused.dng"));
    EXPECT_EQ(s.openAI.requestCount(), 0u);
    EXPECT_EQ(s.photoFolderSnapshot(), before);
    const QString log = s.engineLog();
    EXPECT_TRUE(logLineStartingWith(log, QStringLiteral("[Analyzer] Auto mode failed refused.dng: ")).contains(QLatin1String("unauthorized")))
        << log.toStdString();
    // The rejected key must not be logged or printed either.
    EXPECT_FALSE(log.contains(wrongKey));
    EXPECT_FALSE(run.output.contains(wrongKey));
}

// Without a chosen roster the single-file road takes one with a default name from the local
// watch folder, and without either it leaves the file alone.
TEST_F(EngineEndToEnd, WithoutAChosenRosterOnlyOneInTheWatchFolderLetsTheFileThrough)
{
    // Clears the chosen roster file, so the stored setting is then empty.
    const auto noChosenRoster = [](SettingsStore &settings) { settings.setCodeReplacementsFile(std::nullopt); };

    EngineScenario &without = *scenario;
    without.writeSettings(noChosenRoster);
    ASSERT_TRUE(without.storedSetting(QStringLiteral("codeReplacementsFile")).isEmpty());
    writeFile(without.photo(QStringLiteral("gate.jpg")), jpegWith(iptc({{"Iptc.Application2.Headline", "Harbor Bowl"}})));
    const auto before = without.photoFolderSnapshot();
    // With no roster anywhere, the file fails with no request, no status message and no change to
    // the folder.
    const DriverRun skipped = without.runSingle({QStringLiteral("gate.jpg")});
    EXPECT_EQ(skipped.results, QStringList{QStringLiteral("gate.jpg false")});
    EXPECT_EQ(without.openAI.requestCount(), 0u);
    EXPECT_EQ(skipped.lastMessage, QString());
    EXPECT_EQ(without.photoFolderSnapshot(), before);

    // A fresh scenario on the same prompt service, with the same setting cleared, but with a
    // roster file placed beside the photo.
    std::unique_ptr<EngineScenario> withLocal = makeScenario();
    withLocal->writeSettings(noChosenRoster);
    // A roster under the default name code-replacements.txt in the photo folder is discovered. The
    // prompt must then carry the same roster section as a chosen file would.
    writeFile(withLocal->photo(QStringLiteral("code-replacements.txt")), EngineScenario::roster.toUtf8());
    writeFile(withLocal->photo(QStringLiteral("gate.jpg")), jpegWith(iptc({{"Iptc.Application2.Headline", "Harbor Bowl"}})));
    const QString caption = QStringLiteral("Dale Vornholt (12) runs onto Harbor Field.");
    withLocal->openAI.enqueue(FakeOpenAIServer::captionReply(caption));
    const DriverRun processed = withLocal->runSingle({QStringLiteral("gate.jpg")});
    EXPECT_EQ(processed.results, QStringList{QStringLiteral("gate.jpg true")});
    ASSERT_EQ(withLocal->openAI.requestCount(), 1u) << processed.output.toStdString();
    EXPECT_TRUE(promptOf(withLocal->openAI.requests().front()).contains(rosterSection()));
    EXPECT_TRUE(hasLogLine(withLocal->engineLog(), QStringLiteral("[Analyzer] Using auto-discovered code replacements file: ")
                                                       + withLocal->photo(QStringLiteral("code-replacements.txt"))))
        << withLocal->engineLog().toStdString();
    EXPECT_EQ(exiftoolTags(withLocal->photo(QStringLiteral("gate.jpg"))).value(QStringLiteral("IPTC:Caption-Abstract")).toString(),
              caption);
}

TEST_F(EngineEndToEnd, WithOmitCaptionABlankReplyLeavesTheFileAndCountsItDone)
{
    EngineScenario &s = *scenario;
    s.writeSettings([](SettingsStore &settings) { settings.setFallbackBehavior(FallbackBehavior::omitCaption); });
    writeFile(s.photo(QStringLiteral("crowd.jpg")), jpegWith(iptc({{"Iptc.Application2.Headline", "Harbor Bowl"}})));
    writeFile(s.photo(QStringLiteral("crowd2.dng")), makeDng(256, 256, false));
    writeFile(s.photo(QStringLiteral("crowd2.xmp")), sidecarWithContext());
    const auto before = s.photoFolderSnapshot();
    // Both replies are whitespace only: spaces in one, newlines around a space in the other. Under
    // omitCaption both files stay untouched yet count as processed.
    s.openAI.enqueue(FakeOpenAIServer::captionReply(QStringLiteral("   ")));
    s.openAI.enqueue(FakeOpenAIServer::captionReply(QStringLiteral("\n \n")));

    const DriverRun run = s.runSingle({QStringLiteral("crowd.jpg"), QStringLiteral("crowd2.dng")});

    EXPECT_EQ(run.results, (QStringList{QStringLiteral("crowd.jpg true"), QStringLiteral("crowd2.dng true")}));
    EXPECT_EQ(run.lastMessage, QStringLiteral("Auto: Processed crowd2.dng"));
    EXPECT_EQ(s.openAI.requestCount(), 2u);
    EXPECT_EQ(s.photoFolderSnapshot(), before);
    const QString log = s.engineLog();
    for (const QString &name : {QStringLiteral("crowd.jpg"), QStringLiteral("crowd2.dng")}) {
        // Matches any time-stamped analyzer line that says "omitted", in any case, and later names
        // the file.
        const QRegularExpression omitted(QStringLiteral("^\\S+Z \\[Analyzer\\] .*omitted.*") + QRegularExpression::escape(name),
                                         QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption);
        EXPECT_TRUE(omitted.match(log).hasMatch()) << name.toStdString() << "\n" << log.toStdString();
    }
    // An omitted caption must not be logged as a failure.
    EXPECT_FALSE(hasLogLineStartingWith(log, QStringLiteral("[Analyzer] Auto mode failed ")));
}

} // namespace
