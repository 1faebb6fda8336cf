// The batch road end to end: "Caption All" on a folder and the manual selection, through
// engine-driver against a fake OpenAI API and the real prompt-template service on 127.0.0.1,
// with a fake desktop notification service on the private session bus of the test session.
// The files are read back with exiftool.

#include "EngineScenario.h"

#include "stores/ProcessedFilesManifest.h"
#include "stores/SettingsStore.h"
#include "support/ExifTool.h"
#include "support/FakeNotificationService.h"
#include "support/PrivateSession.h"
#include "support/ImageFixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

// Texts in failure messages as text, not as arrays of characters.
void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

using namespace varnel;
using namespace varnel::test;

namespace {

// One key is shared by the prompt-template service process and every scenario, so the engine
// driver is accepted by the service it talks to.
const QString kPromptServiceKey = QStringLiteral("e2e-batch-prompt-service-key-7730");
const QString kSuccessTitle = QStringLiteral("Varnel Captioning Complete");
const QString kFailureTitle = QStringLiteral("Varnel Captioning Failed");
// The credit used in the tests that turn on credit appending, kept as one value so the expected
// captions can be built from it.
const QString kCredit = QStringLiteral("Photo by Harbor Sports");

using BatchImage = FakeOpenAIServer::BatchImage;

// A small JPEG whose event (IPTC headline) is `event`, and an embedded caption when given.
QByteArray smallJpeg(const QString &event, const QString &caption = {})
{
    // The headline carries the event, which the prompt then names on a "- Event:" line. The
    // character-set field is written alongside the IPTC text fields.
    std::vector<std::pair<std::string, std::string>> fields{{"Iptc.Envelope.CharacterSet", "\x1b%G"},
                                                            {"Iptc.Application2.Headline", event.toStdString()}};
    if (!caption.isEmpty())
        fields.emplace_back("Iptc.Application2.Caption", caption.toStdString());
    // The temporary folder is removed when the function returns, so only the JPEG's bytes leave it
    // and the caller writes them wherever it needs.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fixture.jpg"));
    EXPECT_TRUE(writeJpegWithMetadata(path, makeJpeg(320, 240), EmbeddedFields{std::move(fields), {}}));
    return readFile(path);
}

// The captions the fake model gives: in a batch, by the image's number and header name; alone,
// by the event the prompt names.
QString batchCaption(const BatchImage &image)
{
    // The caption names the header file name and the image's number in its batch, so a test can
    // tell which image each caption was written for.
    return QStringLiteral("Batch caption for %1, image %2.").arg(image.fileName).arg(image.number);
}

QString singleCaption(const QString &prompt)
{
    // Multiline mode lets ^ and $ match the event line anywhere in the prompt. With no such line
    // the captured text is empty and the caption reads "Single caption for .".
    static const QRegularExpression event(QStringLiteral("^- Event: (.*)$"), QRegularExpression::MultilineOption);
    return QStringLiteral("Single caption for %1.").arg(event.match(prompt).captured(1));
}

QString embeddedCaption(const QString &path)
{
    // A missing tag reads back as an empty string.
    return exiftoolTags(path, {QStringLiteral("IPTC:Caption-Abstract")})
        .value(QStringLiteral("IPTC:Caption-Abstract"))
        .toString();
}

int maxTokensOf(const RecordedRequest &request)
{
    // 0 when the body has no max_tokens field.
    return FakeOpenAIServer::jsonBody(request).value(QStringLiteral("max_tokens")).toInt();
}

QStringList headerNames(const RecordedRequest &request)
{
    QStringList names;
    for (const BatchImage &image : FakeOpenAIServer::batchImages(request))
        names.append(image.fileName);
    return names;
}

qsizetype manifestEntries(const EngineScenario &s)
{
    // -1 marks a manifest that is missing or not a JSON array, which is different from an empty
    // array (0).
    const QJsonDocument manifest = QJsonDocument::fromJson(readFile(s.manifestFile()));
    return manifest.isArray() ? manifest.array().size() : -1;
}

QStringList allTrue(const QStringList &names)
{
    QStringList results;
    for (const QString &name : names)
        results.append(name + QStringLiteral(" true"));
    return results;
}

// A line of the engine log (after its time stamp) that starts with `start`.
bool hasLogLineStartingWith(const QString &log, const QString &start)
{
    // The engine log starts each line with a UTC time stamp of the form 2000-01-01T00:00:00Z and a
    // space. start is escaped so that its brackets match literally.
    const QRegularExpression line(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ ")
                                      + QRegularExpression::escape(start),
                                  QRegularExpression::MultilineOption);
    return line.match(log).hasMatch();
}

class EngineBatchEndToEnd : public ::testing::Test
{
protected:
    // One prompt-template service for the whole suite: starting it is the slow part.
    static void SetUpTestSuite() { s_promptService = std::make_unique<PromptServiceProcess>(kPromptServiceKey); }
    static void TearDownTestSuite() { s_promptService.reset(); }

    // Every check runs before the scenario is made, so a test never starts against a missing
    // service, exiftool or notification endpoint.
    void SetUp() override
    {
        REQUIRE_PRIVATE_SESSION();
        ASSERT_TRUE(s_promptService->isListening()) << s_promptService->output().toStdString();
        ASSERT_TRUE(exiftoolAvailable()) << "exiftool is needed to read the files back";
        // A new notification service for each test, so received() only holds this test's
        // notifications.
        notifications = std::make_unique<FakeNotificationService>();
        ASSERT_TRUE(notifications->start()) << notifications->errorString().toStdString();
        scenario = makeScenario();
    }

    void TearDown() override
    {
        // SetUp can stop at an ASSERT before notifications is created.
        if (notifications)
            notifications->stop();
    }

    static std::unique_ptr<EngineScenario> makeScenario()
    {
        return std::make_unique<EngineScenario>(*s_promptService, kPromptServiceKey);
    }

    static DriverRun runFolder(const EngineScenario &s, const QString &folder, const QStringList &options = {})
    {
        // Extra options go between the "folder" command and the folder path.
        return s.run(QStringList{QStringLiteral("folder")} + options + QStringList{folder});
    }

    static DriverRun runFolderWith(const EngineScenario &s, const QString &folder,
                                   const EngineScenario::RunOptions &options)
    {
        // Here the folder follows the command directly, and the options are passed to the
        // scenario's run.
        return s.run(QStringList{QStringLiteral("folder"), folder}, options);
    }

    static DriverRun runSelect(const EngineScenario &s, const QStringList &paths)
    {
        return s.run(QStringList{QStringLiteral("select")} + paths);
    }

    // Summary and body of every notification received, "summary: body".
    QStringList received() const
    {
        QStringList texts;
        for (const FakeNotificationService::Received &n : notifications->received())
            texts.append(n.summary + QStringLiteral(": ") + n.body);
        return texts;
    }

    // Inline static, so the suite-wide service needs no definition outside the class.
    static inline std::unique_ptr<PromptServiceProcess> s_promptService;
    std::unique_ptr<FakeNotificationService> notifications;
    std::unique_ptr<EngineScenario> scenario;
};

TEST_F(EngineBatchEndToEnd, TwentyFiveImagesGoInThreeBatchRequestsAndAreAllCaptioned)
{
    EngineScenario &s = *scenario;
    // Captions of a batch reply are written as they come, without the credit.
    s.writeSettings([](SettingsStore &settings) {
        settings.setAppendCreditToCaption(true);
        settings.setDefaultRightsFallback(kCredit);
    });
    QStringList names;
    for (int i = 1; i <= 25; ++i) {
        const QString name = QStringLiteral("photo%1.jpg").arg(i, 2, 10, QLatin1Char('0'));
        names.append(name);
        writeFile(s.photo(name), smallJpeg(QStringLiteral("Game %1").arg(i)));
    }
    // Batch requests are answered per numbered image with batchCaption, and single requests from
    // the event in their prompt.
    s.openAI.http().setHandler(FakeOpenAIServer::batchAwareHandler(batchCaption, singleCaption));

    const DriverRun run = runFolder(s, s.photoFolder());

    // Every file succeeded, and the results come back in the files' order.
    EXPECT_EQ(run.results, allTrue(names));
    EXPECT_EQ(run.lastMessage, QStringLiteral("Done. Processed: 25, Failed 0."));
    EXPECT_TRUE(run.alerts.isEmpty());
    for (const QString &line : {QStringLiteral("Found 25 file(s) to process. Starting analysis..."),
                                QStringLiteral("Processing batch 1 of 3 (10 images)..."),
                                QStringLiteral("Processing batch 2 of 3 (10 images)..."),
                                QStringLiteral("Processing batch 3 of 3 (5 images)...")})
        EXPECT_TRUE(run.statusLines.contains(line)) << line.toStdString() << "\n" << run.statusLines.join('\n').toStdString();
    // 25 files at up to 10 per batch gives three batches: 10, 10 and 5.
    EXPECT_TRUE(run.output.contains(QStringLiteral("\n[Analyzer] Processing 25 files in 3 batch(es) of up to 10 images each\n")))
        << run.output.toStdString();

    // One request per batch, 10, 10 and 5 images, each under its numbered header.
    const std::vector<RecordedRequest> requests = s.openAI.requests();
    ASSERT_EQ(requests.size(), 3u) << run.output.toStdString();
    const std::vector<int> sizes{10, 10, 5};
    QSet<QString> sent;
    for (std::size_t r = 0; r < requests.size(); ++r) {
        SCOPED_TRACE(r);
        // Every batch request asks for 2000 tokens.
        EXPECT_EQ(maxTokensOf(requests[r]), 2000);
        const QList<BatchImage> images = FakeOpenAIServer::batchImages(requests[r]);
        // The numbered headers and the attached images must agree in count for each request.
        ASSERT_EQ(images.size(), sizes[r]);
        EXPECT_EQ(FakeOpenAIServer::images(FakeOpenAIServer::jsonBody(requests[r])).size(), sizes[r]);
        for (int i = 0; i < images.size(); ++i) {
            // Numbering starts again at 1 in each request.
            EXPECT_EQ(images[i].number, i + 1);
            sent.insert(images[i].fileName);
        }
    }
    // The per-request sizes add up to 25 and the set covers all 25 names, so each file was sent
    // exactly once.
    EXPECT_EQ(sent, QSet<QString>(names.begin(), names.end()));

    // Each file carries the caption given for its own number.
    for (const QString &name : names) {
        // The number is left open because the order within a batch is not fixed. The end anchor
        // also proves no credit was appended to a batch caption.
        const QRegularExpression own(QStringLiteral("^Batch caption for ") + QRegularExpression::escape(name)
                                     + QStringLiteral(", image \\d+\\.$"));
        const QString caption = embeddedCaption(s.photo(name));
        EXPECT_TRUE(own.match(caption).hasMatch()) << name.toStdString() << ": " << caption.toStdString();
    }
    // One manifest entry for each captioned file.
    EXPECT_EQ(manifestEntries(s), 25);
    EXPECT_EQ(received(), QStringList{kSuccessTitle + QStringLiteral(": Successfully captioned 25 images.")});

    // Asked again for new images only, the run finds none and sends nothing.
    notifications->clear();
    // --only-new checks the manifest and finds all 25 files already processed.
    const DriverRun again = runFolder(s, s.photoFolder(), {QStringLiteral("--only-new")});
    EXPECT_EQ(again.alerts, QStringList{QStringLiteral("No New Images Found")});
    EXPECT_EQ(again.lastMessage, QStringLiteral("No new files to process."));
    EXPECT_TRUE(again.output.contains(
        QStringLiteral("[Analyzer] Analyze New Only: Found 25 total files, 25 already in manifest, 0 to process")))
        << again.output.toStdString();
    // The count is cumulative for the scenario, so 3 means the second run sent nothing.
    EXPECT_EQ(s.openAI.requestCount(), 3u);
    EXPECT_TRUE(received().isEmpty());
}

TEST_F(EngineBatchEndToEnd, ARefusedBatchRequestFallsBackToOneRequestPerImage)
{
    EngineScenario &s = *scenario;
    // Captions of single requests get the credit, once.
    s.writeSettings([](SettingsStore &settings) {
        settings.setAppendCreditToCaption(true);
        settings.setDefaultRightsFallback(kCredit);
    });
    const QStringList names{QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.jpg")};
    for (const QString &name : names)
        writeFile(s.photo(name), smallJpeg(QStringLiteral("Game ") + name.left(1)));
    s.openAI.http().setHandler([](const RecordedRequest &request) {
        // Only batch requests carry numbered images, and every one of them is refused with a 429.
        if (!FakeOpenAIServer::batchImages(request).isEmpty()) {
            // The API echoes the key in its message; it must go no further.
            return FakeOpenAIServer::apiError(429, QStringLiteral("Rate limit reached for key ") + EngineScenario::apiKey,
                                              QStringLiteral("requests"));
        }
        // The model followed the prompt and ended one caption with the credit itself.
        const QString caption = singleCaption(FakeOpenAIServer::userText(request));
        // Only the caption for "Game a" ends with the credit, so the check below can tell whether
        // a credit already present is appended a second time.
        return FakeOpenAIServer::captionReply(caption.contains(QLatin1String("Game a")) ? caption + QLatin1Char(' ') + kCredit
                                                                                         : caption);
    });

    const DriverRun run = runFolder(s, s.photoFolder());

    EXPECT_EQ(run.results, allTrue(names));
    EXPECT_EQ(run.lastMessage, QStringLiteral("Done. Processed: 3, Failed 0."));
    const std::vector<RecordedRequest> requests = s.openAI.requests();
    // The refused batch, then one request for each of the three images.
    ASSERT_EQ(requests.size(), 4u) << run.output.toStdString();
    EXPECT_EQ(maxTokensOf(requests[0]), 2000);
    EXPECT_EQ(headerNames(requests[0]).size(), 3);
    for (std::size_t r = 1; r < requests.size(); ++r) {
        SCOPED_TRACE(r);
        // A single-image fallback request asks for 180 tokens rather than the batch's 2000.
        EXPECT_EQ(maxTokensOf(requests[r]), 180);
        EXPECT_TRUE(FakeOpenAIServer::batchImages(requests[r]).isEmpty());
        EXPECT_EQ(FakeOpenAIServer::images(FakeOpenAIServer::jsonBody(requests[r])).size(), 1);
    }
    for (const QString &name : names) {
        // All three captions end with the credit exactly once: added by the engine for b and c,
        // and already present for a.
        EXPECT_EQ(embeddedCaption(s.photo(name)),
                  QStringLiteral("Single caption for Game %1. ").arg(name.left(1)) + kCredit);
    }

    // The printed line carries the error and its 429 status, while the engine log's line has the
    // reason after a colon, so the two are checked separately.
    const QRegularExpression printed(QStringLiteral("^\\[Analyzer\\] Batch API failed \\(error: .*429.*\\), falling back to "
                                                    "individual processing$"),
                                     QRegularExpression::MultilineOption);
    EXPECT_TRUE(printed.match(run.output).hasMatch()) << run.output.toStdString();
    const QString log = s.engineLog();
    EXPECT_TRUE(hasLogLineStartingWith(log, QStringLiteral("[Analyzer] Batch API failed, falling back to individual processing: ")))
        << log.toStdString();
    EXPECT_EQ(received(), QStringList{kSuccessTitle + QStringLiteral(": Successfully captioned 3 images.")});

    // The API key in the error message must not reach the printed output, the error output or the
    // log.
    EXPECT_FALSE(run.output.contains(EngineScenario::apiKey));
    EXPECT_FALSE(run.errors.contains(EngineScenario::apiKey));
    EXPECT_FALSE(log.contains(EngineScenario::apiKey));
}

// What the model makes of the array: a reply the client cannot map to the images one to one
// fails the batch, which then falls back to one request per image; an array the client can cut
// out of fences or prose is written as it is.
TEST_F(EngineBatchEndToEnd, BatchRepliesThatDoNotMapOneToOneFallBackAndWrappedOnesAreWritten)
{
    using Content = std::function<QString(const QList<BatchImage> &)>;
    // Builds (number, caption) pairs for the given 1-based numbers, each caption written for the
    // image with that number.
    const auto captionsOf = [](const QList<BatchImage> &images, const QList<int> &numbers) {
        std::vector<std::pair<int, QString>> captions;
        for (int number : numbers)
            captions.emplace_back(number, batchCaption(images.at(number - 1)));
        return captions;
    };
    struct Case {
        const char *name;
        Content content;
        bool fallsBack;
    };
    // A missing number and a repeated number both fall back. A fenced array and an array placed in
    // prose, given in reverse order, are both written from the single batch reply.
    const std::vector<Case> cases{
        {"two captions for three images",
         [&](const QList<BatchImage> &images) { return FakeOpenAIServer::batchContent(captionsOf(images, {1, 2})); },
         true},
        {"a number given twice",
         [&](const QList<BatchImage> &images) { return FakeOpenAIServer::batchContent(captionsOf(images, {1, 2, 2})); },
         true},
        {"in a code fence",
         [&](const QList<BatchImage> &images) {
             return FakeOpenAIServer::batchContent(captionsOf(images, {1, 2, 3}), FakeOpenAIServer::Fence::markdownJSON);
         },
         false},
        {"between sentences of prose, last image first",
         [&](const QList<BatchImage> &images) {
             return FakeOpenAIServer::batchContent(captionsOf(images, {3, 2, 1}), FakeOpenAIServer::Fence::prose);
         },
         false},
    };
    const QStringList names{QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.jpg")};

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh scenario for each case, so request counts and the manifest start empty.
        std::unique_ptr<EngineScenario> s = makeScenario();
        s->writeSettings();
        QStringList paths;
        for (const QString &name : names) {
            paths.append(s->photo(name));
            writeFile(paths.last(), smallJpeg(QStringLiteral("Game ") + name.left(1)));
        }
        const Content content = c.content;
        // Single requests, those with no numbered images, get an ordinary caption so that a
        // fallback can succeed.
        s->openAI.http().setHandler([content](const RecordedRequest &request) {
            const QList<BatchImage> images = FakeOpenAIServer::batchImages(request);
            if (images.isEmpty())
                return FakeOpenAIServer::captionReply(singleCaption(FakeOpenAIServer::userText(request)));
            return FakeOpenAIServer::chatReply(QJsonValue(content(images)));
        });

        const DriverRun run = runSelect(*s, paths);

        EXPECT_EQ(run.results, allTrue(names));
        // With fallback there are 1 batch request and 3 single ones; without it, only the batch.
        EXPECT_EQ(s->openAI.requestCount(), c.fallsBack ? 4u : 1u) << run.output.toStdString();
        // The first request is always the batch, its headers in selection order.
        EXPECT_EQ(headerNames(s->openAI.requests().front()), names);
        EXPECT_EQ(run.output.contains(QStringLiteral("falling back to individual processing")), c.fallsBack);
        for (int i = 0; i < names.size(); ++i) {
            // Matching by number puts each batch caption on its own file, even when the reply
            // lists the images last first.
            const QString expected = c.fallsBack
                                         ? QStringLiteral("Single caption for Game %1.").arg(names[i].left(1))
                                         : QStringLiteral("Batch caption for %1, image %2.").arg(names[i]).arg(i + 1);
            EXPECT_EQ(embeddedCaption(paths[i]), expected) << names[i].toStdString();
        }
        EXPECT_EQ(manifestEntries(*s), 3);
        // The selection ends with the last file's status line on both paths.
        EXPECT_EQ(run.lastMessage, QStringLiteral("\u2713 c.jpg (3/3)"));
    }
}

// An empty caption in a batch reply never replaces the caption a file has, and never counts as
// captioned; whether it is a failure depends on the fallback setting.
TEST_F(EngineBatchEndToEnd, AnEmptyBatchCaptionLeavesTheFileAsItWas)
{
    struct Case {
        FallbackBehavior fallback;
        QString lastMessage;
        QStringList notified;
    };
    const std::vector<Case> cases{
        {FallbackBehavior::omitCaption, QStringLiteral("Done. Processed: 2, Failed 0."),
         {kSuccessTitle + QStringLiteral(": Successfully captioned 2 images.")}},
        {FallbackBehavior::attemptCaption, QStringLiteral("Done. Processed: 2, Failed 1."),
         {kSuccessTitle + QStringLiteral(": Successfully captioned 2 images."),
          kFailureTitle + QStringLiteral(": Failed to caption 1 image. Files: b.jpg.")}},
    };
    for (const Case &c : cases) {
        // rawValue gives the setting's name to label the trace.
        SCOPED_TRACE(rawValue(c.fallback).toStdString());
        notifications->clear();
        std::unique_ptr<EngineScenario> s = makeScenario();
        s->writeSettings([&](SettingsStore &settings) { settings.setFallbackBehavior(c.fallback); });
        writeFile(s->photo(QStringLiteral("a.jpg")), smallJpeg(QStringLiteral("Game a")));
        writeFile(s->photo(QStringLiteral("b.jpg")), smallJpeg(QStringLiteral("Game b"), QStringLiteral("Old caption.")));
        writeFile(s->photo(QStringLiteral("c.jpg")), smallJpeg(QStringLiteral("Game c")));
        const QByteArray before = readFile(s->photo(QStringLiteral("b.jpg")));
        s->openAI.http().setHandler(FakeOpenAIServer::batchAwareHandler(
            [](const BatchImage &image) { return image.fileName == QLatin1String("b.jpg") ? QString() : batchCaption(image); },
            singleCaption));

        const DriverRun run = runFolder(*s, s->photoFolder());

        // b.jpg is reported false under both settings, even where it is not counted as failed.
        EXPECT_EQ(run.results, (QStringList{QStringLiteral("a.jpg true"), QStringLiteral("b.jpg false"),
                                            QStringLiteral("c.jpg true")}));
        EXPECT_EQ(run.lastMessage, c.lastMessage);
        // An empty batch caption does not cause a single-image retry: one request in all.
        EXPECT_EQ(s->openAI.requestCount(), 1u) << run.output.toStdString();
        // b.jpg's bytes are unchanged, so its old caption survives.
        EXPECT_EQ(readFile(s->photo(QStringLiteral("b.jpg"))), before);
        EXPECT_EQ(embeddedCaption(s->photo(QStringLiteral("b.jpg"))), QStringLiteral("Old caption."));
        EXPECT_TRUE(embeddedCaption(s->photo(QStringLiteral("a.jpg"))).startsWith(QStringLiteral("Batch caption for a.jpg")));
        // b.jpg is not marked in the manifest, so a later --only-new run would pick it up again.
        EXPECT_EQ(manifestEntries(*s), 2);
        // Under omit only the success notification is sent. Under attempt a failure notification
        // names b.jpg.
        EXPECT_EQ(received(), c.notified);
    }
}

// A file that cannot be read fails alone; a file skipped because it already has a caption is
// neither captioned nor reported as failed.
TEST_F(EngineBatchEndToEnd, ACorruptFileFailsAloneAndAnAlreadyCaptionedFileIsSkippedQuietly)
{
    EngineScenario &s = *scenario;
    // With overwriting off, d.jpg's existing caption makes it a file to skip.
    s.writeSettings([](SettingsStore &settings) { settings.setAlwaysOverwriteCaptions(false); });
    const QString longCaption = QStringLiteral("Lyle Dorsano (7) catches a pass in the end zone at Harbor Field.");
    // The threshold needs a caption of at least 51 characters for the skip to apply.
    ASSERT_GE(longCaption.size(), 51);
    writeFile(s.photo(QStringLiteral("a.jpg")), smallJpeg(QStringLiteral("Game a")));
    // A .jpg name on bytes that are not a JPEG: preparing it fails.
    writeFile(s.photo(QStringLiteral("b.jpg")), QByteArrayLiteral("this is not a JPEG, only its name says so\n"));
    writeFile(s.photo(QStringLiteral("c.jpg")), smallJpeg(QStringLiteral("Game c")));
    writeFile(s.photo(QStringLiteral("d.jpg")), smallJpeg(QStringLiteral("Game d"), longCaption));
    // A snapshot of the folder before the run, so b.jpg and d.jpg can be compared afterwards.
    const auto before = s.photoFolderSnapshot();
    s.openAI.http().setHandler(FakeOpenAIServer::batchAwareHandler(batchCaption, singleCaption));

    const DriverRun run = runFolder(s, s.photoFolder());

    // Both b.jpg and d.jpg are reported false, but the totals below count only b.jpg as failed.
    EXPECT_EQ(run.results, (QStringList{QStringLiteral("a.jpg true"), QStringLiteral("b.jpg false"),
                                        QStringLiteral("c.jpg true"), QStringLiteral("d.jpg false")}));
    EXPECT_EQ(run.lastMessage, QStringLiteral("Done. Processed: 2, Failed 1."));
    ASSERT_EQ(s.openAI.requestCount(), 1u) << run.output.toStdString();
    // Sorted because the order of images within a batch is not fixed.
    QStringList sent = headerNames(s.openAI.requests().front());
    sent.sort();
    // Neither the unreadable file nor the skipped one is sent.
    EXPECT_EQ(sent, (QStringList{QStringLiteral("a.jpg"), QStringLiteral("c.jpg")}));

    const auto after = s.photoFolderSnapshot();
    EXPECT_EQ(after.value(QStringLiteral("b.jpg")), before.value(QStringLiteral("b.jpg")));
    EXPECT_EQ(after.value(QStringLiteral("d.jpg")), before.value(QStringLiteral("d.jpg")));
    EXPECT_TRUE(embeddedCaption(s.photo(QStringLiteral("a.jpg"))).startsWith(QStringLiteral("Batch caption for a.jpg")));
    EXPECT_TRUE(embeddedCaption(s.photo(QStringLiteral("c.jpg"))).startsWith(QStringLiteral("Batch caption for c.jpg")));
    // The skip is logged as a skip and adds nothing to the failure notification.
    EXPECT_TRUE(run.output.contains(QStringLiteral("\n[Analyzer] d.jpg already has caption, skipping (overwrite disabled)\n")))
        << run.output.toStdString();
    EXPECT_TRUE(hasLogLineStartingWith(s.engineLog(), QStringLiteral("[Analyzer] Failed to prepare b.jpg: ")))
        << s.engineLog().toStdString();
    EXPECT_EQ(manifestEntries(s), 2);
    EXPECT_EQ(received(), (QStringList{kSuccessTitle + QStringLiteral(": Successfully captioned 2 images."),
                                       kFailureTitle + QStringLiteral(": Failed to caption 1 image. Files: b.jpg.")}));
}

// Captions are matched to the images by their number: two files of the same name from two
// folders each get their own, and a control character never reaches an image header.
TEST_F(EngineBatchEndToEnd, SameNamedFilesOfOneSelectionEachGetTheirOwnCaption)
{
    EngineScenario &s = *scenario;
    s.writeSettings();
    // Two files named frame.jpg in different folders, and a third whose name holds a BEL
    // character.
    const QStringList paths{s.photo(QStringLiteral("one/frame.jpg")), s.photo(QStringLiteral("two/frame.jpg")),
                            s.photo(QStringLiteral("one/late\agame.jpg"))};
    for (const QString &path : paths) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        writeFile(path, smallJpeg(QStringLiteral("Harbor Bowl")));
    }
    // The reply lists captions in reverse order, so only matching by number, not by position or by
    // name, gives each frame.jpg its own caption.
    s.openAI.http().setHandler(FakeOpenAIServer::batchAwareHandler(batchCaption, singleCaption, {.reversed = true}));

    const DriverRun run = runSelect(s, paths);

    // The driver shows the bell of the third name escaped.
    EXPECT_EQ(run.results, (QStringList{QStringLiteral("frame.jpg true"), QStringLiteral("frame.jpg true"),
                                        QStringLiteral("late\\x07game.jpg true")}));
    ASSERT_EQ(s.openAI.requestCount(), 1u) << run.output.toStdString();
    // The header leaves the BEL out of the third name.
    EXPECT_EQ(headerNames(s.openAI.requests().front()),
              (QStringList{QStringLiteral("frame.jpg"), QStringLiteral("frame.jpg"), QStringLiteral("lategame.jpg")}));
    EXPECT_EQ(embeddedCaption(paths[0]), QStringLiteral("Batch caption for frame.jpg, image 1."));
    EXPECT_EQ(embeddedCaption(paths[1]), QStringLiteral("Batch caption for frame.jpg, image 2."));
    EXPECT_EQ(embeddedCaption(paths[2]), QStringLiteral("Batch caption for lategame.jpg, image 3."));
}

// A selection of more than ten files goes in chunks of ten, one after the other, in the
// user's order.
TEST_F(EngineBatchEndToEnd, ALargerSelectionGoesInChunksOfTenInOrder)
{
    EngineScenario &s = *scenario;
    s.writeSettings();
    QStringList names;
    QStringList paths;
    // Files are named and selected from pick12 down to pick01, so the user's order is the reverse
    // of the names' sort order.
    for (int i = 12; i >= 1; --i) {
        names.append(QStringLiteral("pick%1.jpg").arg(i, 2, 10, QLatin1Char('0')));
        paths.append(s.photo(names.last()));
        writeFile(paths.last(), smallJpeg(QStringLiteral("Game %1").arg(i)));
    }
    s.openAI.http().setHandler(FakeOpenAIServer::batchAwareHandler(batchCaption, singleCaption));

    const DriverRun run = runSelect(s, paths);

    EXPECT_EQ(run.results, allTrue(names));
    const std::vector<RecordedRequest> requests = s.openAI.requests();
    ASSERT_EQ(requests.size(), 2u) << run.output.toStdString();
    // The first request has the first ten in selection order, and the second has the remaining
    // two.
    EXPECT_EQ(headerNames(requests[0]), names.mid(0, 10));
    EXPECT_EQ(headerNames(requests[1]), names.mid(10));
    // paths[11] is pick01, the second image of the second batch.
    EXPECT_EQ(embeddedCaption(paths[11]), QStringLiteral("Batch caption for pick01.jpg, image 2."));
    EXPECT_EQ(run.lastMessage, QStringLiteral("\u2713 pick01.jpg (12/12)"));
    EXPECT_EQ(manifestEntries(s), 12);
    // The manual road leaves the notifications to the menu window.
    EXPECT_TRUE(received().isEmpty());
}

// The program killed in the middle of a batch (kill -9, as a crash or a power-off ends it) leaves
// a manifest that still reads in full, with every entry it had and, besides, only files that
// were marked, and images that are each as they were or completely captioned.
TEST_F(EngineBatchEndToEnd, ARunKilledMidBatchLeavesAValidManifestAndWholeImages)
{
    // A large manifest from earlier runs: each save of it takes a while.
    constexpr int earlierCount = 30'000;
    QList<ProcessedFileEntry> earlier;
    QSet<QString> earlierNames;
    for (int i = 0; i < earlierCount; ++i) {
        // Each earlier entry has a name, a size and a modification time, and none of the names
        // match this test's photos.
        earlier.append({QStringLiteral("EARLIER_%1.NEF").arg(i, 6, 10, QLatin1Char('0')), 20'000'000 + i, 7.5e8 + i});
        earlierNames.insert(earlier.last().filename);
    }
    // Killed while the first batch is written (before any save), and while the second is (the
    // first batch's save made meanwhile, or being made).
    for (const int marksBeforeKill : {4, 15}) {
        SCOPED_TRACE(marksBeforeKill);
        std::unique_ptr<EngineScenario> s = makeScenario();
        s->writeSettings();
        QDir().mkpath(QFileInfo(s->manifestFile()).absolutePath());
        writeFile(s->manifestFile(), ProcessedFilesManifest::encode(earlier));
        QStringList names;
        for (int i = 1; i <= 30; ++i) {
            names.append(QStringLiteral("photo%1.jpg").arg(i, 2, 10, QLatin1Char('0')));
            writeFile(s->photo(names.last()), smallJpeg(QStringLiteral("Game %1").arg(i)));
        }
        const auto before = s->photoFolderSnapshot();
        // The model takes a moment for each batch, long enough for a save of the batch before.
        const HttpTestServer::Handler answer = FakeOpenAIServer::batchAwareHandler(batchCaption, singleCaption);
        s->openAI.http().setHandler([answer](const RecordedRequest &request) {
            // Each reply waits 700 ms, so the save of the batch before it can be running when the
            // kill comes.
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            return answer(request);
        });

        EngineScenario::RunOptions options;
        // The driver is killed as soon as its output shows this many "Marked as processed" lines.
        options.killWhen = [marksBeforeKill](const QString &output) {
            return output.count(QStringLiteral("[ProcessedFilesManifest] Marked as processed: ")) >= marksBeforeKill;
        };
        const DriverRun run = runFolderWith(*s, s->photoFolder(), options);
        ASSERT_TRUE(run.killed) << run.output.toStdString();
        // Marks printed before the kill, which may be more than marksBeforeKill if several lines
        // arrived in one read.
        const qsizetype marked = run.output.count(QStringLiteral("[ProcessedFilesManifest] Marked as processed: "));

        QJsonParseError error{};
        // The manifest must parse as a JSON array after the kill.
        const QJsonDocument manifest = QJsonDocument::fromJson(readFile(s->manifestFile()), &error);
        ASSERT_TRUE(manifest.isArray()) << error.errorString().toStdString();
        QSet<QString> onDisk;
        for (const QJsonValue &value : manifest.array()) {
            const QJsonObject entry = value.toObject();
            // Every entry keeps its three fields with their JSON types.
            EXPECT_TRUE(entry.value(QStringLiteral("filename")).isString());
            EXPECT_TRUE(entry.value(QStringLiteral("fileSize")).isDouble());
            EXPECT_TRUE(entry.value(QStringLiteral("modificationDate")).isDouble());
            onDisk.insert(entry.value(QStringLiteral("filename")).toString());
        }
        // No earlier entry is lost.
        EXPECT_TRUE(onDisk.contains(earlierNames));
        const QSet<QString> added = onDisk - earlierNames;
        // Entries added are limited to files the output shows as marked, and all of them are this
        // run's photos.
        EXPECT_LE(added.size(), marked);
        EXPECT_TRUE(QSet<QString>(names.begin(), names.end()).contains(added));

        const auto after = s->photoFolderSnapshot();
        for (const QString &name : names) {
            // Unchanged images are allowed. A changed image must already carry its own full batch
            // caption.
            if (after.value(name) == before.value(name))
                continue;
            EXPECT_TRUE(embeddedCaption(s->photo(name)).startsWith(QStringLiteral("Batch caption for ") + name))
                << name.toStdString();
        }
        // Besides the images, at most the hidden temporary file of a write the kill cut short.
        for (const QString &file : after.keys())
            EXPECT_TRUE(names.contains(file) || file.startsWith(QLatin1Char('.'))) << file.toStdString();
    }
}

// Runs that end before any image is sent: the alert, the status line and the log line say why.
TEST_F(EngineBatchEndToEnd, RunsThatCannotStartSayWhyAndSendNothing)
{
    struct Case {
        const char *name;
        bool chosenRoster;
        bool withImage;
        // A path below the scenario's home. An empty value means the photo folder.
        QString folder; // under the scenario's home; the photo folder when empty
        QStringList alerts;
        QString lastMessage;
        QString logLine;
    };
    const std::vector<Case> cases{
        {"no roster chosen or in the folder", false, true, {}, {QStringLiteral("Code Replacement File Required")},
         QStringLiteral("Code replacement file required."),
         QStringLiteral("[Analyzer] No code replacement file selected or auto-discovered.")},
        {"no image in the folder", true, false, {}, {QStringLiteral("No New Images Found")},
         QStringLiteral("No new files to process."),
         QStringLiteral("[Analyzer] Force Re-analyze All: Processing all 0 files, ignoring manifest")},
        {"no such folder", true, false, QStringLiteral("gone"), {},
         QStringLiteral("Folder not found: gone. Please check your folder settings."),
         QStringLiteral("[Analyzer] ERROR: Folder does not exist or is not accessible: ")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        notifications->clear();
        std::unique_ptr<EngineScenario> s = makeScenario();
        s->writeSettings([&](SettingsStore &settings) {
            // Only the first case removes the chosen roster.
            if (!c.chosenRoster)
                settings.setCodeReplacementsFile(std::nullopt);
        });
        if (c.withImage)
            writeFile(s->photo(QStringLiteral("a.jpg")), smallJpeg(QStringLiteral("Game a")));
        const auto before = s->photoFolderSnapshot();
        s->openAI.http().setHandler(FakeOpenAIServer::batchAwareHandler(batchCaption, singleCaption));
        const QString folder = c.folder.isEmpty() ? s->photoFolder() : s->photo(c.folder);

        const DriverRun run = runFolder(*s, folder);

        EXPECT_EQ(run.alerts, c.alerts);
        EXPECT_EQ(run.lastMessage, c.lastMessage);
        EXPECT_TRUE(hasLogLineStartingWith(s->engineLog(), c.logLine)) << s->engineLog().toStdString();
        // No request goes out, the folder is unchanged and no notification is sent, whatever the
        // reason for stopping.
        EXPECT_EQ(s->openAI.requestCount(), 0u);
        EXPECT_EQ(s->photoFolderSnapshot(), before);
        EXPECT_TRUE(received().isEmpty());
    }
}

} // namespace
