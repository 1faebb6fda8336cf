/*
 * Tests the one-file analysis path. Each test builds an EngineFixture, which holds a scratch
 * folder, settings, a fake OpenAI server, a status store, usage counters, scripted alerts and a
 * log. Replies are queued on the fake model before the test calls f.single, which runs the
 * analyzer on one path and returns whether it succeeded. The test then checks how many requests
 * went out, the prompt text, the log lines, the status fields and the caption read back from the
 * file or its sidecar. A fresh fixture starts at zero, so counts such as requestCount are totals
 * for that one test.
 */
#include "app/RunCoordinator.h"
#include "engine/EngineFixture.h"
#include "platform/DataFolders.h"
#include "platform/NotificationCenter.h"
#include "support/ImageFixtures.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>
#include <qcoro/qcorosignal.h>

namespace varnel {
namespace {

using test::EngineFixture;
using test::FakeOpenAIServer;

// Writes a 256×192 DNG fixture under the given name, so a .NEF name holds DNG bytes. It creates
// the fixture folder first, because the file write does not create it, and returns the path even
// if the write failed.
QString dng(EngineFixture &f, const QString &name)
{
    const QString path = f.path(name);
    QDir().mkpath(f.folder());
    EXPECT_TRUE(test::writeFile(path, test::makeDng(256, 192, false)));
    return path;
}

TEST(AnalyzerRoad, GatesBeforeAnyRequest)
{
    EngineFixture f;
    test::LogCapture capture;
    const QString tif = f.path(QStringLiteral("photo.tif"));
    EngineFixture::writeText(tif, "II*\0");
    // A .tif path is refused before any request is made, and the analyzer writes no log line about
    // it.
    EXPECT_FALSE(f.single(tif));
    EXPECT_TRUE(capture.lines().isEmpty());

    // No chosen roster: only a default-named file in a local watch folder will do.
    f.settings.setCodeReplacementsFile(std::nullopt);
    f.settings.setIngestFolder(QUrl::fromLocalFile(f.folder()));
    const QString jpeg = f.jpeg(QStringLiteral("photo.JPG"), std::nullopt);
    // With no roster chosen and no default-named file in the folder yet, the file is refused and
    // the skip reason is logged.
    EXPECT_FALSE(f.single(jpeg));
    EXPECT_TRUE(capture.contains(
        QStringLiteral("[Analyzer] Auto mode: Skipping photo.JPG - no code replacement file set")));
    EngineFixture::writeText(f.path(QStringLiteral("code_replacements.txt")), "7\tSam Ortiz (QB)\n");
    // The default-named roster is now on disk, but with an FTP source it is not auto-discovered,
    // so the file is refused again.
    f.settings.setSourceType(SourceType::ftp);
    EXPECT_FALSE(f.single(jpeg));
    // Neither refusal above sent a request.
    EXPECT_EQ(f.model.requestCount(), 0u);

    f.settings.setSourceType(SourceType::local);
    // Only with a local source and the default-named file present does the analyzer reach the
    // model; this queued reply is what it receives.
    f.model.enqueue(FakeOpenAIServer::captionReply(QStringLiteral("Sam Ortiz (7) runs")));
    EXPECT_TRUE(f.single(jpeg));
    ASSERT_EQ(f.model.requestCount(), 1u);
    // The roster file's line goes into the prompt unchanged, tab included.
    EXPECT_TRUE(EngineFixture::promptOf(f.model.requests()[0]).contains(QStringLiteral("7\tSam Ortiz (QB)")));
    // The log names the full path of the file that was found, so a user can see which roster was
    // used.
    EXPECT_TRUE(f.logText().contains(QStringLiteral("[Analyzer] Using auto-discovered code replacements file: ")
                                     + f.path(QStringLiteral("code_replacements.txt"))));
}

TEST(AnalyzerRoad, RawWithoutSidecarIsCaptionedThroughANewSidecar)
{
    EngineFixture f;
    const QString raw = dng(f, QStringLiteral("IMG_1.NEF"));
    f.model.enqueue(FakeOpenAIServer::captionReply(QStringLiteral("First line\n\nSecond line")));
    // The RAW file has no sidecar yet, so the analyzer must create one before it writes the
    // caption.
    EXPECT_TRUE(f.single(raw));

    XMPWriter xmp;
    // The sidecar takes the RAW file's base name with an .xmp extension. Only the first line of
    // the two-paragraph reply is kept.
    EXPECT_EQ(xmp.readCaption(f.path(QStringLiteral("IMG_1.xmp"))), QStringLiteral("First line"));
    EXPECT_EQ(f.status.processed(), 1);
    EXPECT_EQ(f.status.lastMessage(), QStringLiteral("Auto: Processed IMG_1.NEF"));
    EXPECT_FALSE(f.status.isProcessing());
    // The caller set no progress, so the single-file path leaves the total at 0 and processing
    // off.
    EXPECT_EQ(f.status.totalFiles(), 0);
    // The tokens of this one request are counted in today's usage.
    EXPECT_EQ(f.usage.todaysTokens(), 1230);
    const QString log = f.logText();
    EXPECT_TRUE(log.contains(QStringLiteral("[Analyzer] Created XMP sidecar for IMG_1.NEF")));
    // The caption before the write is empty because the sidecar was only just created.
    EXPECT_TRUE(log.contains(QStringLiteral("[Analyzer] XMP before write (x-default): \n")));
    EXPECT_TRUE(log.contains(QStringLiteral("[Analyzer] Wrote caption to XMP and touched mtime for IMG_1.NEF.")));
    // The image sent to the model is kept as a preview JPEG in the diagnostics folder, named after
    // the file.
    EXPECT_TRUE(QFileInfo::exists(folders::diagnosticsFolder() + QStringLiteral("/OpenAI_Previews/IMG_1_preview.jpg")));
}

TEST(AnalyzerRoad, PercentSignsInNamesAndCaptionsAreLoggedAsWritten)
{
    EngineFixture f;
    test::LogCapture capture;
    // The name holds %1 and %2, and the caption holds %2 and %%. Any log line built with
    // QString::arg or a printf-style format would replace or collapse these, so the expectations
    // below require them verbatim.
    const QString jpeg = f.jpeg(QStringLiteral("IMG%1_%2.jpg"), std::nullopt);
    const QString caption = QStringLiteral("Shot 40%2 from three, 100%% sure");
    f.model.enqueue(FakeOpenAIServer::captionReply(caption));
    EXPECT_TRUE(f.single(jpeg));
    EXPECT_TRUE(capture.contains(
        QStringLiteral("[Analyzer] ⚡️ Progress set: isProcessing=true, fileName=IMG%1_%2.jpg, index=1/1")));
    // The byte count in the log is the caption's UTF-8 size. For this ASCII caption it equals its
    // length.
    EXPECT_TRUE(f.logText().contains(QStringLiteral("[Analyzer] About to write caption (")
                                     + QString::number(caption.toUtf8().size())
                                     + QStringLiteral(" bytes) for IMG%1_%2.jpg: \"") + caption + QLatin1Char('"')));
    // The embedded caption keeps the percent signs exactly as the model gave them.
    EXPECT_EQ(XMPWriter().readEmbeddedCaption(jpeg), caption);
}

// The writers leave out a caption's control characters; the check after the write compares the
// read-back with that text, not with the model's.
TEST(AnalyzerRoad, ACaptionWithControlCharactersReadsBackAsWritten)
{
    // caption is what the model returns, and written is what must be read back from the file once
    // the control characters are left out.
    struct Row {
        const char *name;
        bool raw;
        QString caption;
        QString written;
    };
    // ESC, BEL and U+009B are removed, while the printable "[31m" that follows the first ESC
    // stays, as the written column shows.
    const QString controls = QStringLiteral("Sam Ortiz (7) runs\x1b[31m in\a the \u009bend zone\x1b");
    // Over IPTC's 2000 bytes only while the control characters are in.
    const QString longCaption = QString(1995, QLatin1Char('x'))
                                + QStringLiteral("\x1b\x1b\x1b\x1b\x1b\x1b\x1b\x1b\x1b\x1b");
    // The third row is 2005 characters as sent, over the IPTC limit, and 1995 once the ten ESC
    // characters are gone, so it must be written in full.
    const std::vector<Row> rows = {
        {"JPEG", false, controls, QStringLiteral("Sam Ortiz (7) runs[31m in the end zone")},
        {"RAW with its sidecar", true, controls, QStringLiteral("Sam Ortiz (7) runs[31m in the end zone")},
        {"JPEG, at the IPTC limit only with the controls", false, longCaption, QString(1995, QLatin1Char('x'))},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh fixture for each row, so logs and files from one row cannot satisfy another.
        EngineFixture f;
        const QString image = row.raw ? dng(f, QStringLiteral("c.NEF")) : f.jpeg(QStringLiteral("c.jpg"), std::nullopt);
        f.model.enqueue(FakeOpenAIServer::captionReply(row.caption));
        EXPECT_TRUE(f.single(image));
        const QString log = f.logText();
        // value_or makes a missing caption compare as an empty string and fail the check, rather
        // than throwing.
        const QString written = row.raw ? XMPWriter().readCaption(f.path(QStringLiteral("c.xmp"))).value_or(QString())
                                        : XMPWriter().readEmbeddedCaption(image).value_or(QString());
        EXPECT_EQ(written, row.written);
        // JPEGs and RAW sidecars log different success lines. The whole log is printed when
        // neither is found.
        EXPECT_TRUE(log.contains(row.raw
                                     ? QStringLiteral("[Analyzer] Wrote caption to XMP and touched mtime for c.NEF.")
                                     : QStringLiteral("[Analyzer] Successfully wrote caption to JPEG embedded "
                                                      "metadata for c.jpg.")))
            << log.toStdString();
        // The read-back check compares against the filtered text, so no mismatch may be logged, in
        // any letter case.
        EXPECT_FALSE(log.contains(QStringLiteral("mismatch"), Qt::CaseInsensitive));
    }
}

TEST(AnalyzerRoad, ExistingCaptionLengthCountsWhatTheUserSees)
{
    EngineFixture f;
    // Existing captions are only kept when overwriting is off.
    f.settings.setAlwaysOverwriteCaptions(false);
    // "é" as e + combining accent: two code units, one character.
    const QString accent = QStringLiteral("e\u0301");
    const QString fifty = accent.repeated(50);
    // Trimmed, this is 51 characters made of 102 UTF-16 code units, and the two spaces on each
    // side do not count.
    const QString long51 = QStringLiteral("  ") + accent.repeated(51) + QStringLiteral("  ");
    const QString skipped = f.jpeg(QStringLiteral("a.jpg"), long51);
    const QByteArray before = test::readFile(skipped);
    // Skipping a file that already has a caption still counts as success, although nothing is
    // sent.
    EXPECT_TRUE(f.single(skipped));
    EXPECT_EQ(f.model.requestCount(), 0u);
    // The skipped file is byte for byte as it was.
    EXPECT_EQ(test::readFile(skipped), before);

    // Fifty characters but 100 code units. Measured in code units it would look longer than the
    // 51-character caption and be skipped, so the reply written here shows the length is counted
    // in visible characters, with 51 kept and 50 replaced.
    const QString captioned = f.jpeg(QStringLiteral("b.jpg"), fifty);
    f.model.enqueue(FakeOpenAIServer::captionReply(QStringLiteral("New caption")));
    EXPECT_TRUE(f.single(captioned));
    EXPECT_EQ(f.model.requestCount(), 1u);
    EXPECT_EQ(XMPWriter().readEmbeddedCaption(captioned), QStringLiteral("New caption"));
}

TEST(AnalyzerRoad, OutcomesThatWriteNothing)
{
    struct Row {
        const char *name;
        FallbackBehavior fallback;
        test::ScriptedReply reply;
        bool result;
        QString logLine;
    };
    // A reply equal to the default "No caption" text and a blank reply under the omit setting both
    // succeed without writing. A server error and a blank reply without omit both fail, and the
    // error kind appears in the log.
    const std::vector<Row> rows = {
        {"unchanged default", FallbackBehavior::attemptCaption, FakeOpenAIServer::captionReply(QStringLiteral("No caption")),
         true, QStringLiteral("[Analyzer] Model returned default caption unchanged for x.jpg; leaving XMP as-is.")},
        {"omitted", FallbackBehavior::omitCaption, FakeOpenAIServer::captionReply(QStringLiteral("   ")), true,
         QStringLiteral("[Analyzer] Model omitted the caption for x.jpg")},
        {"server error", FallbackBehavior::attemptCaption, FakeOpenAIServer::apiError(500, QStringLiteral("boom")), false,
         QStringLiteral("[Analyzer] Auto mode failed x.jpg: http(status: 500")},
        {"blank without omit", FallbackBehavior::attemptCaption, FakeOpenAIServer::captionReply(QStringLiteral("  ")), false,
         QStringLiteral("[Analyzer] Auto mode failed x.jpg: noChoices")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh fixture for each row keeps the failed counter and the log separate between rows.
        EngineFixture f;
        f.settings.setFallbackBehavior(row.fallback);
        const QString jpeg = f.jpeg(QStringLiteral("x.jpg"), std::nullopt);
        // The file's bytes before the run; every row must leave them unchanged, whether it
        // succeeds or fails.
        const QByteArray before = test::readFile(jpeg);
        f.model.enqueue(row.reply);
        EXPECT_EQ(f.single(jpeg), row.result);
        EXPECT_EQ(test::readFile(jpeg), before);
        // Only the failing rows count a failure.
        EXPECT_EQ(f.status.failed(), row.result ? 0 : 1);
        EXPECT_EQ(f.status.lastMessage(), (row.result ? QStringLiteral("Auto: Processed x.jpg")
                                                      : QStringLiteral("Auto: Failed x.jpg")));
        EXPECT_TRUE(f.logText().contains(row.logLine)) << f.logText().toStdString();
        EXPECT_FALSE(f.status.isProcessing());
    }
}

TEST(AnalyzerRoad, MissingKeyAsksOnceAndStopsAutoMode)
{
    EngineFixture f;
    f.settings.removeOpenAIAPIKey();
    f.settings.setAutoMode(true);
    // A non-zero starting count shows that a missing key is not counted as a failure.
    f.status.setFailed(3);
    // The run coordinator asks for the Settings window as every window does.
    int settingsRequests = 0;
    // The observer is the connection's context object, so the connection is removed when the
    // observer is destroyed at the end of the test.
    QObject observer;
    QObject::connect(&NotificationCenter::defaultCenter(), &NotificationCenter::posted, &observer,
                     [&settingsRequests](const QString &name) {
                         if (name == notifications::showSettingsWindow)
                             ++settingsRequests;
                     });
    const QString a = f.jpeg(QStringLiteral("a.jpg"), std::nullopt);
    const QString b = f.jpeg(QStringLiteral("b.jpg"), std::nullopt);

    // The first alert is answered "Open Settings", but hold keeps it on screen until release is
    // called.
    f.alerts.answer = QStringLiteral("Open Settings");
    f.alerts.hold = true;
    bool first = true;
    bool second = true;
    // The second file reaches the alert while the first one's is still shown.
    test::runCoroutine([&]() -> QCoro::Task<> {
        // The first run is started but not awaited, so it stops at its key alert.
        QCoro::Task<bool> firstRun = f.analyzer->analyzeSingle(a);
        // presented may have been emitted already. Waiting for it only when no alert is up keeps
        // the coroutine from waiting forever.
        if (f.alerts.up == 0)
            co_await qCoro(&f.alerts, &test::ScriptedAlerts::presented);
        f.alerts.hold = false; // a second alert is answered at once
        // This run reaches the missing key while the first alert is still up. It must fail without
        // showing an alert of its own, as the single entry in shown confirms.
        second = co_await f.analyzer->analyzeSingle(b);
        // Answering the first alert lets the first run finish and post the settings-window
        // request.
        f.alerts.release();
        // The first run fails too, even though the user chose to open Settings.
        first = co_await std::move(firstRun);
    });
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    ASSERT_EQ(f.alerts.shown.size(), 1);
    EXPECT_EQ(f.alerts.shown[0].title, QStringLiteral("OpenAI API Key Required"));
    EXPECT_EQ(f.alerts.shown[0].buttons, (QStringList{QStringLiteral("Open Settings"), QStringLiteral("Cancel")}));
    // The Settings window is requested once, for the one answered alert.
    EXPECT_EQ(settingsRequests, 1);
    EXPECT_FALSE(f.settings.autoMode());
    // Auto mode is switched off in the settings and also written to the stored defaults, so it
    // stays off.
    EXPECT_EQ(f.defaults.boolean(QStringLiteral("autoMode")), std::optional<bool>(false));
    EXPECT_EQ(f.status.failed(), 3);
    // The status line asks for the key, and the failed count kept its preset value of 3.
    EXPECT_EQ(f.status.lastMessage(), QStringLiteral("Please add your API key in Settings."));
    EXPECT_EQ(f.model.requestCount(), 0u);
}

TEST(AnalyzerRoad, ProgressSetByTheCallerIsKept)
{
    EngineFixture f;
    // Progress set by a batch caller: file 2 of 5.
    f.status.setTotalFiles(5);
    f.status.setCurrentFileIndex(2);
    const QString jpeg = f.jpeg(QStringLiteral("c.jpg"), std::nullopt);
    f.model.enqueue(FakeOpenAIServer::captionReply(QStringLiteral("A caption")));
    EXPECT_TRUE(f.single(jpeg));
    // The single-file path adds its own file name but keeps the caller's processing flag, total
    // and index, unlike a run with no caller progress, which ends with processing off and a total
    // of 0.
    EXPECT_TRUE(f.status.isProcessing());
    EXPECT_EQ(f.status.currentFileName(), QStringLiteral("c.jpg"));
    EXPECT_EQ(f.status.totalFiles(), 5);
    EXPECT_EQ(f.status.currentFileIndex(), 2);
}

} // namespace
} // namespace varnel
