/*
 * Tests the captioning engine against a fake OpenAI server held by EngineFixture, on three roads:
 * the batch road, the folder run and the manual selection. Helpers make test files (unreadable
 * JPEGs, DNGs with or without a sidecar), read back recorded requests (image count, max_tokens,
 * user text) and script replies. StatusHistory records each distinct status line and file index as
 * the StatusStore emits changed. Batch tests call f.batch with paths, a start index and a shared
 * failed list, then compare per-file result pairs. Folder tests go through
 * RunCoordinator::captionEverything, as the main window does; selection tests call
 * analyzeSelection. Each test then checks the captions written, manifest entries, status counters
 * and log lines.
 */
#include "app/RunCoordinator.h"
#include "engine/CaptionText.h"
#include "engine/Chunked.h"
#include "engine/Configuration.h"
#include "engine/EngineFixture.h"
#include "support/FifoTrap.h"
#include "support/ImageFixtures.h"
#include "support/LogCapture.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QTimer>

#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

namespace varnel {
namespace {

using test::EngineFixture;
using test::FakeOpenAIServer;
using Usage = OpenAIClient::ChatResponse::Usage;

// A JPEG with an embedded caption (when given) in `subfolder` of the test's image folder.
// A file named like a JPEG that no reader can open.
QString corrupt(EngineFixture &f, const QString &name)
{
    // Plain text under a .jpg name: the file exists and looks like a JPEG by name, but its
    // preparation fails. This gives a "Failed to prepare" line and an entry in the failed list.
    const QString path = f.path(name);
    EngineFixture::writeText(path, "this is not an image");
    return path;
}

QString sidecarOf(const QString &path)
{
    // Replaces the last extension with .xmp in the same folder, so "IMG_1.NEF" gives "IMG_1.xmp".
    // completeBaseName keeps inner dots, so "a.b.dng" gives "a.b.xmp".
    const QFileInfo info(path);
    return info.dir().filePath(info.completeBaseName() + QStringLiteral(".xmp"));
}

// A RAW (DNG) file, with a fresh empty sidecar when asked.
QString raw(EngineFixture &f, const QString &name, bool withSidecar)
{
    // The DNG bytes are written under whatever name is given (.NEF, .dng, .DNG). The folder is
    // made first because writeFile is called directly, not through the fixture.
    const QString path = f.path(name);
    QDir().mkpath(f.folder());
    EXPECT_TRUE(test::writeFile(path, test::makeDng(256, 192, false)));
    if (withSidecar)
        XMPWriter().createSidecar(sidecarOf(path));
    return path;
}

QString nameOf(const QString &path)
{
    return QFileInfo(path).fileName();
}

// Builds the expected BatchResult: each file's name (not its path) with its outcome, in path
// order. For example, pairs({"/x/a.jpg"}, {true}) gives {{"a.jpg", true}}. outcomes must be at
// least as long as paths.
Analyzer::BatchResult pairs(const QStringList &paths, const QList<bool> &outcomes)
{
    Analyzer::BatchResult result;
    for (qsizetype i = 0; i < paths.size(); ++i)
        result.append({nameOf(paths[i]), outcomes[i]});
    return result;
}

QJsonObject bodyOf(const test::RecordedRequest &request)
{
    return FakeOpenAIServer::jsonBody(request);
}

int imageCount(const test::RecordedRequest &request)
{
    return int(FakeOpenAIServer::images(bodyOf(request)).size());
}

// Batch requests carry 2000 here and one-image requests 180. Tests tell the two kinds of request
// apart by this value.
int maxTokens(const test::RecordedRequest &request)
{
    return bodyOf(request)[QStringLiteral("max_tokens")].toInt();
}

// Every text block of a request's user message, joined.
QString userText(const test::RecordedRequest &request)
{
    QString text;
    // The user message sits at index 1 of messages. Blocks without a text field, such as images,
    // add an empty string.
    const QJsonArray content = bodyOf(request)[QStringLiteral("messages")][1][QStringLiteral("content")].toArray();
    for (const QJsonValue &block : content)
        text += block[QStringLiteral("text")].toString();
    return text;
}

// numbered(3, "C ") gives (1, "C 1"), (2, "C 2"), (3, "C 3"). The numbers start at 1, as the batch
// reply numbers its images.
std::vector<std::pair<int, QString>> numbered(int count, const QString &prefix)
{
    std::vector<std::pair<int, QString>> captions;
    for (int i = 1; i <= count; ++i)
        captions.emplace_back(i, prefix + QString::number(i));
    return captions;
}

// Answers every batch request with one caption per image ("Batch caption i") and every
// one-image request with "Single caption".
void answerEverything(EngineFixture &f, Usage usage = Usage{1000, 150, 1150})
{
    // Any request whose max_tokens is not 2000 is treated as a one-image request. A batch reply
    // holds one caption per image of that request, so batches of any size get a full answer. The
    // usage figures are copied into each batch reply.
    f.model.http().setHandler([usage](const test::RecordedRequest &request) {
        if (maxTokens(request) != 2000)
            return FakeOpenAIServer::captionReply(QStringLiteral("Single caption"));
        return FakeOpenAIServer::chatReply(
            FakeOpenAIServer::batchContent(numbered(imageCount(request), QStringLiteral("Batch caption "))),
            FakeOpenAIServer::Usage{usage.prompt_tokens, usage.completion_tokens, usage.total_tokens});
    });
}

// The successive values of the status line and of the current file index.
struct StatusHistory {
    // indices starts with the index current at construction, so the first change shows up as a
    // step away from it. Only values that differ from the last recorded one are appended, so a
    // value can come back later (25, 21, 22, 23, 21, 22).
    explicit StatusHistory(StatusStore &store)
        : indices{store.currentFileIndex()}
    {
        // The member QObject is the receiver, so the connection ends when StatusHistory is
        // destroyed. context is declared last and so destroyed first, before the lists the lambda
        // writes to.
        QObject::connect(&store, &StatusStore::changed, &context, [this, &store] {
            const QString message = store.lastMessage().value_or(QString());
            if (messages.isEmpty() || messages.last() != message)
                messages.append(message);
            if (indices.isEmpty() || indices.last() != store.currentFileIndex())
                indices.append(store.currentFileIndex());
        });
    }
    QList<int> indices;
    QStringList messages;
    QObject context;
};

// Uses the fixture's configured Code Replacements file and allows 30 seconds. If the run does not
// finish, results stays empty.
QList<Analyzer::SelectionResult> select(EngineFixture &f, const QStringList &paths, int startIndex)
{
    QList<Analyzer::SelectionResult> results;
    test::runCoroutine(
        [&]() -> QCoro::Task<> {
            QCoro::Task<QList<Analyzer::SelectionResult>> running
                = f.analyzer->analyzeSelection(paths, startIndex, configuration::codeReplacementsFile(f.settings));
            results = co_await std::move(running);
        },
        std::chrono::seconds(30));
    return results;
}

// "Caption All" as the main window starts it: the engine's road under the run coordinator,
// which reports the run's end.
void captionFolder(EngineFixture &f, bool onlyNew)
{
    // captionEverything gives nullopt when it refuses to start; that is recorded as a failure.
    // Otherwise the whole run is awaited, including the end report the coordinator makes.
    test::runCoroutine(
        [&]() -> QCoro::Task<> {
            std::optional<QCoro::Task<>> running = f.context.runs().captionEverything(onlyNew);
            EXPECT_TRUE(running.has_value());
            if (running)
                co_await std::move(*running);
        },
        std::chrono::seconds(60));
}

void markProcessed(EngineFixture &f, const QString &path)
{
    // Awaited to its end, so the entry is in the manifest before any run lists the folder.
    test::runCoroutine([&]() -> QCoro::Task<> {
        QCoro::Task<> marking = f.manifest.markProcessed(path);
        co_await std::move(marking);
    });
}

// Joins every captured line, for failure messages and substring checks.
QString printed(const test::LogCapture &capture)
{
    return capture.lines().join(QLatin1Char('\n'));
}

TEST(Chunked, SlicesOfTen)
{
    struct Row {
        int length;
        QList<int> sizes;
    };
    // Slices of at most ten, in order, with only the last one shorter: 25 gives 10, 10, 5, and 0
    // gives no slice at all. Joining the slices must give back the input.
    const std::vector<Row> rows = {{0, {}}, {1, {1}}, {10, {10}}, {25, {10, 10, 5}}};
    for (const Row &row : rows) {
        QList<int> list;
        for (int i = 0; i < row.length; ++i)
            list.append(i);
        const QList<QList<int>> chunks = chunked(list, 10);
        QList<int> sizes;
        QList<int> joined;
        for (const QList<int> &chunk : chunks) {
            sizes.append(int(chunk.size()));
            joined += chunk;
        }
        EXPECT_EQ(sizes, row.sizes) << row.length;
        EXPECT_EQ(joined, list) << row.length;
    }
}

// Preparation and routing --------------------------------------------------------------------

TEST(AnalyzerBatchRoad, AFileThatCannotBePreparedLeavesTheOthersInOneRequest)
{
    // b.jpg cannot be prepared, so the reply holds two numbered captions. Number 1 goes to a.jpg
    // and number 2 to c.jpg, the prepared images in order.
    EngineFixture f;
    const QStringList paths = {f.jpeg(QStringLiteral("a.jpg")), corrupt(f, QStringLiteral("b.jpg")),
                               f.jpeg(QStringLiteral("c.jpg"))};
    f.model.enqueue(FakeOpenAIServer::chatReply(FakeOpenAIServer::batchContent(numbered(2, QStringLiteral("Caption ")))));
    // Starting at index 25 with startIndex 20 makes it visible in the history which steps move the
    // index.
    f.status.setCurrentFileIndex(25);
    f.status.setTotalFiles(3);
    StatusHistory history(f.status);
    test::LogCapture capture;
    // The failed list is appended to, not replaced: the earlier entry stays ahead of b.jpg.
    QStringList failed{QStringLiteral("earlier.jpg")};

    EXPECT_EQ(f.batch(paths, 20, failed), pairs(paths, {true, false, true}));
    ASSERT_EQ(f.model.requestCount(), 1u);
    const test::RecordedRequest request = f.model.requests()[0];
    // Two prepared images still go as one batch request (max_tokens 2000). Compare with the test
    // below, where a single prepared image goes as a one-image request.
    EXPECT_EQ(maxTokens(request), 2000);
    EXPECT_EQ(imageCount(request), 2);
    EXPECT_TRUE(userText(request).contains(QStringLiteral("\n\n--- IMAGE 1: a.jpg ---\n")));
    EXPECT_TRUE(userText(request).contains(QStringLiteral("\n\n--- IMAGE 2: c.jpg ---\n")));
    EXPECT_EQ(failed, (QStringList{QStringLiteral("earlier.jpg"), QStringLiteral("b.jpg")}));
    EXPECT_EQ(f.status.failed(), 1);
    EXPECT_EQ(f.status.processed(), 2);
    EXPECT_EQ(f.status.totalFailedAllTime(), 1);
    EXPECT_EQ(capture.matching(QStringLiteral("[Analyzer] Failed to prepare b.jpg: ")).size(), 1);
    // The preparation failure goes both to the printed output and to the engine's own log.
    EXPECT_TRUE(f.logText().contains(QStringLiteral("[Analyzer] Failed to prepare b.jpg: ")));
    EXPECT_EQ(XMPWriter().readEmbeddedCaption(paths[0]), QStringLiteral("Caption 1"));
    EXPECT_EQ(XMPWriter().readEmbeddedCaption(paths[2]), QStringLiteral("Caption 2"));
    // The preparing status keeps the larger index; uploads count from startIndex, write-back
    // from startIndex over the prepared images.
    EXPECT_EQ(history.indices, (QList<int>{25, 21, 22, 23, 21, 22}));
    EXPECT_TRUE(history.messages.contains(QStringLiteral("Preparing 3 images for batch processing...")));
    EXPECT_TRUE(history.messages.contains(QStringLiteral("Uploading: b.jpg")));
    EXPECT_TRUE(history.messages.contains(QStringLiteral("Failed: b.jpg")));
    EXPECT_TRUE(history.messages.contains(QStringLiteral("Uploaded 2 images. Generating captions...")));
    // The last line names the final file with its place in the whole list (3/3), although b.jpg in
    // between failed.
    EXPECT_EQ(f.status.lastMessage(), QStringLiteral("✓ c.jpg (3/3)"));
}

// The files of a batch are prepared side by side, the first (the largest) finishing last; what
// each gave still comes out in request order, as if they had been prepared one after another.
TEST(AnalyzerBatchRoad, FilesPreparedSideBySideAreReportedInRequestOrder)
{
    EngineFixture f;
    const QString big = f.path(QStringLiteral("big.jpg"));
    ASSERT_TRUE(test::writeJpegWithMetadata(big, test::makeJpeg(4000, 3000),
                                            test::EmbeddedFields{{{"Iptc.Application2.City", "Lincoln"}}, {}}));
    // The bad files sit between the good ones. Their failure lines must appear at their own place
    // in the list, not when their preparation happened to finish.
    const QStringList paths = {big, corrupt(f, QStringLiteral("bad1.jpg")), f.jpeg(QStringLiteral("c.jpg")),
                               corrupt(f, QStringLiteral("bad2.jpg"))};
    f.model.enqueue(FakeOpenAIServer::chatReply(FakeOpenAIServer::batchContent(numbered(2, QStringLiteral("Caption ")))));
    f.status.setTotalFiles(4);
    StatusHistory history(f.status);
    test::LogCapture capture;
    QStringList failed;

    EXPECT_EQ(f.batch(paths, 0, failed), pairs(paths, {true, false, true, false}));
    const QStringList prepared = history.messages.mid(0, history.messages.indexOf(
                                                             QStringLiteral("Uploaded 2 images. Generating captions...")));
    EXPECT_EQ(prepared, (QStringList{QStringLiteral("Preparing 4 images for batch processing..."),
                                     QStringLiteral("Uploading: big.jpg"), QStringLiteral("Uploading: bad1.jpg"),
                                     QStringLiteral("Failed: bad1.jpg"), QStringLiteral("Uploading: c.jpg"),
                                     QStringLiteral("Uploading: bad2.jpg"), QStringLiteral("Failed: bad2.jpg")}));
    EXPECT_EQ(failed, (QStringList{QStringLiteral("bad1.jpg"), QStringLiteral("bad2.jpg")}));
    // The engine's lines and the readers' lines of each file, in the files' order.
    QStringList order;
    // Only two kinds of line are kept: failure lines cut at the colon, and the readers' "JPEG
    // context extracted" lines. The expected order (context, bad1, context, bad2) shows that each
    // file's lines stay together in path order, although big.jpg finished last.
    for (const QString &line : capture.lines()) {
        if (line.startsWith(QStringLiteral("[Analyzer] Failed to prepare ")))
            order.append(line.section(QLatin1Char(':'), 0, 0));
        else if (line.startsWith(QStringLiteral("[XMPWriter] JPEG context extracted: ")))
            order.append(QStringLiteral("context"));
    }
    EXPECT_EQ(order, (QStringList{QStringLiteral("context"), QStringLiteral("[Analyzer] Failed to prepare bad1.jpg"),
                                  QStringLiteral("context"), QStringLiteral("[Analyzer] Failed to prepare bad2.jpg")}));
    ASSERT_EQ(f.model.requestCount(), 1u);
    const QString text = userText(f.model.requests()[0]);
    EXPECT_TRUE(text.contains(QStringLiteral("--- IMAGE 1: big.jpg ---")));
    EXPECT_TRUE(text.contains(QStringLiteral("--- IMAGE 2: c.jpg ---")));
    EXPECT_EQ(XMPWriter().readEmbeddedCaption(big), QStringLiteral("Caption 1"));
}

TEST(AnalyzerBatchRoad, FilesThatAlreadyCarryACaptionAreSkippedWithoutCountingAsFailures)
{
    EngineFixture f;
    f.settings.setAlwaysOverwriteCaptions(false);
    // Fifty-one of these count as 51 characters but take 102 code units. The skip rule counts
    // characters, which the second half of the test pins down.
    const QString accent = QStringLiteral("x\u0301"); // one character, two code units, no composed form
    const QStringList paths = {f.jpeg(QStringLiteral("a.jpg"), accent.repeated(51)),
                               f.jpeg(QStringLiteral("b.jpg"), QStringLiteral("x").repeated(80))};
    const QByteArray before = test::readFile(paths[0]);
    test::LogCapture capture;
    QStringList failed;
    // Skipped files make no request and change no counter: not failed, not processed, not pending.
    // The first file's bytes stay exactly as they were.
    EXPECT_EQ(f.batch(paths, 0, failed), pairs(paths, {false, false}));
    EXPECT_EQ(f.model.requestCount(), 0u);
    EXPECT_TRUE(failed.isEmpty());
    EXPECT_EQ(f.status.failed(), 0);
    EXPECT_EQ(f.status.processed(), 0);
    EXPECT_EQ(f.status.pending(), 0);
    EXPECT_EQ(f.status.totalFailedAllTime(), 0);
    EXPECT_EQ(test::readFile(paths[0]), before);
    EXPECT_TRUE(capture.contains(QStringLiteral("[Analyzer] a.jpg already has caption, skipping (overwrite disabled)")));
    // The skip is printed but not written to the engine's log.
    EXPECT_FALSE(f.logText().contains(QStringLiteral("already has caption")));

    // Fifty characters (a hundred code units) are not enough to skip a file.
    const QStringList more = {paths[0], f.jpeg(QStringLiteral("c.jpg"), accent.repeated(50))};
    // Only c.jpg is prepared, so it goes alone as a one-image request; hence a caption reply, not
    // a batch reply.
    f.model.enqueue(FakeOpenAIServer::captionReply(QStringLiteral("New caption")));
    EXPECT_EQ(f.batch(more, 0, failed), pairs(more, {false, true}));
    EXPECT_EQ(f.model.requestCount(), 1u);
    EXPECT_EQ(XMPWriter().readEmbeddedCaption(more[1]), QStringLiteral("New caption"));
}

TEST(AnalyzerBatchRoad, RawWithoutSidecarFailsAndGetsNoSidecar)
{
    EngineFixture f;
    // With no sidecar, both RAW files fail before any request is sent, and no sidecar is created
    // for them.
    const QStringList paths = {raw(f, QStringLiteral("IMG_1.NEF"), false), raw(f, QStringLiteral("IMG_2.NEF"), false)};
    QStringList failed;
    EXPECT_EQ(f.batch(paths, 0, failed), pairs(paths, {false, false}));
    EXPECT_EQ(f.model.requestCount(), 0u);
    EXPECT_EQ(failed, (QStringList{QStringLiteral("IMG_1.NEF"), QStringLiteral("IMG_2.NEF")}));
    EXPECT_EQ(f.status.failed(), 2);
    EXPECT_FALSE(QFileInfo::exists(f.path(QStringLiteral("IMG_1.xmp"))));
    EXPECT_FALSE(QFileInfo::exists(f.path(QStringLiteral("IMG_2.xmp"))));
}

TEST(AnalyzerBatchRoad, OnePreparedImageOfTenGoesAsASingleRequest)
{
    EngineFixture f;
    QStringList paths;
    // Only the file at index 4 can be prepared. One prepared image of ten goes as a one-image
    // request (max_tokens 180), while the result still lists all ten files in order.
    for (int i = 0; i < 10; ++i)
        paths << (i == 4 ? f.jpeg(QStringLiteral("good.jpg")) : corrupt(f, QStringLiteral("bad%1.jpg").arg(i)));
    f.model.enqueue(FakeOpenAIServer::captionReply(QStringLiteral("Only caption")));
    QStringList failed;
    const Analyzer::BatchResult result = f.batch(paths, 0, failed);
    QList<bool> expected(10, false);
    expected[4] = true;
    EXPECT_EQ(result, pairs(paths, expected));
    ASSERT_EQ(f.model.requestCount(), 1u);
    EXPECT_EQ(maxTokens(f.model.requests()[0]), 180);
    EXPECT_EQ(failed.size(), 9);
    EXPECT_FALSE(failed.contains(QStringLiteral("good.jpg")));
    EXPECT_EQ(f.status.failed(), 9);
    EXPECT_EQ(f.status.processed(), 1);
    // The one-image road reports "Processed: name", unlike the batch road's "✓ name (i/n)".
    EXPECT_EQ(f.status.lastMessage(), QStringLiteral("Processed: good.jpg"));
    EXPECT_EQ(XMPWriter().readEmbeddedCaption(paths[4]), QStringLiteral("Only caption"));
    EXPECT_TRUE(f.manifest.isProcessed(paths[4]));
}

// Batch request and write-back ---------------------------------------------------------------

TEST(AnalyzerBatchRoad, EachImageGetsTheCaptionOfItsNumber)
{
    EngineFixture f;
    f.settings.setAppendCreditToCaption(true);
    f.settings.setDefaultRightsFallback(QStringLiteral("Photo Desk"));
    QStringList paths;
    for (int i = 1; i <= 4; ++i)
        paths << f.jpeg(QStringLiteral("w%1.jpg").arg(i));
    // The captions come out of order and inside a Markdown JSON fence. Each is matched to its
    // image by its number, not by its position in the reply.
    f.model.enqueue(FakeOpenAIServer::chatReply(
        FakeOpenAIServer::batchContent({{3, QStringLiteral("Caption three")},
                                        {1, QStringLiteral("Caption one")},
                                        {4, QStringLiteral("Caption four")},
                                        {2, QStringLiteral("Caption two")}},
                                       FakeOpenAIServer::Fence::markdownJSON),
        FakeOpenAIServer::Usage{1000, 150, 1150}));
    f.status.setTotalFiles(4);
    f.status.setPending(4);
    test::LogCapture capture;
    QStringList failed;

    EXPECT_EQ(f.batch(paths, 0, failed), pairs(paths, {true, true, true, true}));
    const QStringList expected = {QStringLiteral("Caption one"), QStringLiteral("Caption two"),
                                  QStringLiteral("Caption three"), QStringLiteral("Caption four")};
    for (int i = 0; i < 4; ++i) {
        // Written as the reply gives it: no credit on this road.
        EXPECT_EQ(XMPWriter().readEmbeddedCaption(paths[i]), expected[i]) << i;
        EXPECT_TRUE(f.manifest.isProcessed(paths[i])) << i;
    }
    // Four entries exactly: each image is marked once in the manifest.
    EXPECT_EQ(f.manifest.count(), 4);
    EXPECT_TRUE(failed.isEmpty());
    EXPECT_EQ(f.status.processed(), 4);
    EXPECT_EQ(f.status.pending(), 0);
    EXPECT_EQ(f.status.lastMessage(), QStringLiteral("✓ w4.jpg (4/4)"));
    EXPECT_FALSE(f.status.isWaitingForAPI());
    EXPECT_EQ(f.status.totalProcessedAllTime(), 4);
    // Usage recorded once, and the comparison printed (not logged to the engine log).
    EXPECT_EQ(f.usage.todaysTokens(), 1150);
    const QString out = printed(capture);
    // tokenUsageComparison(4, usage) gives the lines that compare this batch with four separate
    // requests. Every one of them must appear in the printed output.
    for (const QString &line : captiontext::tokenUsageComparison(4, Usage{1000, 150, 1150}))
        EXPECT_TRUE(out.contains(line)) << line.toStdString();
    EXPECT_FALSE(f.logText().contains(QStringLiteral("TOKEN USAGE COMPARISON")));
}

TEST(AnalyzerBatchRoad, TheCreditFollowsTheSettings)
{
    struct Row {
        const char *name;
        bool append;
        QString fallback;
        std::optional<QString> rights;
        QString written;
    };
    const Row rows[] = {
        {"the fallback when the image has no rights", true, QStringLiteral("Desk"), std::nullopt, QStringLiteral("Cap Desk")},
        {"the image's rights first", true, QStringLiteral("Desk"), QStringLiteral("© Jo"), QStringLiteral("Cap © Jo")},
        {"no credit at all", true, QString(), std::nullopt, QStringLiteral("Cap")},
        {"switched off", false, QStringLiteral("Desk"), QStringLiteral("© Jo"), QStringLiteral("Cap")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh fixture for each row, so no caption or setting carries over.
        EngineFixture f;
        f.settings.setAppendCreditToCaption(row.append);
        f.settings.setDefaultRightsFallback(row.fallback);
        QDir().mkpath(f.folder());
        const QString path = f.path(QStringLiteral("credit.jpg"));
        test::EmbeddedFields fields;
        if (row.rights)
            fields.fields.push_back({"Iptc.Application2.Copyright", row.rights->toStdString()});
        ASSERT_TRUE(test::writeJpegWithMetadata(path, test::makeJpeg(320, 240), fields));
        f.model.enqueue(FakeOpenAIServer::captionReply(QStringLiteral("Cap")));
        QStringList failed;
        EXPECT_EQ(f.batch({path}, 0, failed), pairs({path}, {true}));
        EXPECT_EQ(XMPWriter().readEmbeddedCaption(path), row.written);
    }
}

TEST(AnalyzerBatchRoad, SameNamedFilesFromTwoFoldersKeepTheirOwnCaptions)
{
    EngineFixture f;
    // The third argument puts each x.jpg in its own subfolder. The two files share a name, so
    // captions must be matched by position in the request.
    const QStringList paths = {f.jpeg(QStringLiteral("x.jpg"), std::nullopt, QStringLiteral("one")),
                               f.jpeg(QStringLiteral("x.jpg"), std::nullopt, QStringLiteral("two"))};
    f.model.enqueue(FakeOpenAIServer::chatReply(FakeOpenAIServer::batchContent(
        {{1, QStringLiteral("Caption of the first")}, {2, QStringLiteral("Caption of the second")}})));
    QStringList failed;
    EXPECT_EQ(f.batch(paths, 0, failed), pairs(paths, {true, true}));
    EXPECT_EQ(XMPWriter().readEmbeddedCaption(paths[0]), QStringLiteral("Caption of the first"));
    EXPECT_EQ(XMPWriter().readEmbeddedCaption(paths[1]), QStringLiteral("Caption of the second"));

    // The second one fails its write: only it is reported as failed.
    f.model.http().setHandler([&](const test::RecordedRequest &) {
        QFile::remove(paths[1]);
        return FakeOpenAIServer::chatReply(FakeOpenAIServer::batchContent(
            {{1, QStringLiteral("Again the first")}, {2, QStringLiteral("Again the second")}}));
    });
    EXPECT_EQ(f.batch(paths, 0, failed), pairs(paths, {true, false}));
    EXPECT_EQ(failed, QStringList{QStringLiteral("x.jpg")});
    EXPECT_EQ(XMPWriter().readEmbeddedCaption(paths[0]), QStringLiteral("Again the first"));

    // The first cannot be prepared, the second is captioned alone.
    EngineFixture::writeText(paths[0], "no longer an image");
    f.jpeg(QStringLiteral("x.jpg"), std::nullopt, QStringLiteral("two"));
    f.model.http().setHandler([](const test::RecordedRequest &) {
        return FakeOpenAIServer::captionReply(QStringLiteral("Alone"));
    });
    EXPECT_EQ(f.batch(paths, 0, failed), pairs(paths, {false, true}));
    EXPECT_EQ(XMPWriter().readEmbeddedCaption(paths[1]), QStringLiteral("Alone"));
}

TEST(AnalyzerBatchRoad, PreparationGathersTheAudioNoteAndTheDefaultCaption)
{
    EngineFixture f;
    // a.jpg's caption is only blanks, so the prompt shows "No caption" for it; b.jpg keeps "Short
    // one".
    const QStringList paths = {f.jpeg(QStringLiteral("a.jpg"), QStringLiteral("   ")),
                               f.jpeg(QStringLiteral("b.jpg"), QStringLiteral("Short one"))};
    EngineFixture::writeText(f.path(QStringLiteral("a.wav")), "RIFF wav audio");
    EngineFixture::writeText(f.path(QStringLiteral("a.m4a")), "m4a audio");
    // Both audio files are sent for transcription. The .wav gets an error and the .m4a gives the
    // note, so three requests are expected, the batch last.
    f.model.http().setHandler([](const test::RecordedRequest &request) {
        if (request.path == "/v1/audio/transcriptions") {
            for (const test::RecordedPart &part : request.parts) {
                if (part.name == "file" && QString::fromStdString(part.filename).endsWith(QStringLiteral(".wav")))
                    return FakeOpenAIServer::apiError(500, QStringLiteral("cannot decode"));
            }
            return FakeOpenAIServer::transcriptionReply(QStringLiteral("Renn with the catch"));
        }
        return FakeOpenAIServer::chatReply(FakeOpenAIServer::batchContent(numbered(2, QStringLiteral("Caption "))));
    });
    test::LogCapture capture;
    QStringList failed;
    EXPECT_EQ(f.batch(paths, 0, failed), pairs(paths, {true, true}));
    const std::vector<test::RecordedRequest> requests = f.model.requests();
    ASSERT_EQ(requests.size(), 3u);
    const QString text = userText(requests[2]);
    EXPECT_TRUE(text.contains(QStringLiteral("- Audio Note: Renn with the catch\n\nExisting caption (may be minimal): No caption\n")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\n\nExisting caption (may be minimal): Short one\n")));
    // The batch instructions carry no audio rule; the engine drops the failed transcription
    // without a word (the client reports its own request).
    EXPECT_FALSE(text.contains(QStringLiteral("AUDIO NOTE (")));
    EXPECT_TRUE(capture.matching(QStringLiteral("[Analyzer]")).filter(QStringLiteral("a.wav")).isEmpty())
        << printed(capture).toStdString();
    EXPECT_FALSE(f.logText().contains(QStringLiteral("a.wav")));
}

TEST(AnalyzerBatchRoad, AnEmptyCaptionNeverReplacesTheExistingOne)
{
    struct Row {
        const char *name;
        FallbackBehavior fallback;
        bool countedFailed;
    };
    // A blank caption for b.jpg never replaces "Old" and never enters the manifest. Only under
    // attemptCaption does it count as failed and join the failed list.
    for (const Row &row : {Row{"attempt: a failure", FallbackBehavior::attemptCaption, true},
                           Row{"omit: the model's choice", FallbackBehavior::omitCaption, false}}) {
        SCOPED_TRACE(row.name);
        EngineFixture f;
        f.settings.setFallbackBehavior(row.fallback);
        const QStringList paths = {f.jpeg(QStringLiteral("a.jpg")), f.jpeg(QStringLiteral("b.jpg"), QStringLiteral("Old"))};
        const QByteArray before = test::readFile(paths[1]);
        f.model.enqueue(FakeOpenAIServer::chatReply(
            FakeOpenAIServer::batchContent({{1, QStringLiteral("Caption one")}, {2, QStringLiteral("   ")}})));
        f.status.setTotalFiles(2);
        QStringList failed;
        EXPECT_EQ(f.batch(paths, 0, failed), pairs(paths, {true, false}));
        EXPECT_EQ(test::readFile(paths[1]), before);
        EXPECT_FALSE(f.manifest.isProcessed(paths[1]));
        EXPECT_EQ(f.status.processed(), 1);
        EXPECT_EQ(f.status.failed(), row.countedFailed ? 1 : 0);
        EXPECT_EQ(failed, row.countedFailed ? QStringList{QStringLiteral("b.jpg")} : QStringList());
        if (row.countedFailed) {
            EXPECT_EQ(f.status.lastMessage(), QStringLiteral("✗ Failed: b.jpg (2/2)"));
        }
        EXPECT_EQ(XMPWriter().readEmbeddedCaption(paths[0]), QStringLiteral("Caption one"));
    }
}

TEST(AnalyzerBatchRoad, AWriteFailureIsCountedAndTheNextImageIsStillWritten)
{
    EngineFixture f;
    const QStringList paths = {raw(f, QStringLiteral("r1.dng"), true), raw(f, QStringLiteral("r2.dng"), true),
                               raw(f, QStringLiteral("r3.dng"), true)};
    // While the request is out, the second sidecar turns into a folder: its write must fail.
    f.model.http().setHandler([&](const test::RecordedRequest &) {
        // Removing the sidecar and making a folder of the same name makes the write to r2.dng
        // fail, while r1 and r3 keep their sidecars.
        QFile::remove(sidecarOf(paths[1]));
        QDir().mkpath(sidecarOf(paths[1]));
        // nullopt: the reply carries no usage figures.
        return FakeOpenAIServer::chatReply(FakeOpenAIServer::batchContent(numbered(3, QStringLiteral("Caption "))),
                                           std::nullopt);
    });
    f.status.setTotalFiles(3);
    test::LogCapture capture;
    QStringList failed;
    // The failed write of the second image does not stop the third from being written.
    EXPECT_EQ(f.batch(paths, 0, failed), pairs(paths, {true, false, true}));
    EXPECT_EQ(XMPWriter().readCaption(sidecarOf(paths[0])), QStringLiteral("Caption 1"));
    EXPECT_EQ(XMPWriter().readCaption(sidecarOf(paths[2])), QStringLiteral("Caption 3"));
    EXPECT_TRUE(QFileInfo(sidecarOf(paths[1])).isDir());
    EXPECT_EQ(capture.matching(QStringLiteral("[Analyzer] Failed to write caption for r2.dng: ")).size(), 1);
    EXPECT_TRUE(f.logText().contains(QStringLiteral("[Analyzer] Failed to write caption for r2.dng: ")));
    EXPECT_EQ(failed, QStringList{QStringLiteral("r2.dng")});
    EXPECT_EQ(f.status.failed(), 1);
    EXPECT_EQ(f.status.processed(), 2);
    EXPECT_FALSE(f.manifest.isProcessed(paths[1]));
    EXPECT_EQ(f.status.lastMessage(), QStringLiteral("✓ r3.dng (3/3)"));
    // A reply without usage figures: nothing recorded, nothing compared.
    EXPECT_EQ(f.usage.todaysTokens(), 0);
    EXPECT_TRUE(capture.matching(QStringLiteral("TOKEN USAGE COMPARISON")).isEmpty());
}

TEST(AnalyzerBatchRoad, EachWrittenImageIsFollowedByThePause)
{
    // The fixture is made with a 150ms pause after each written image.
    EngineFixture f(std::chrono::milliseconds(150));

    const QStringList paths = {f.jpeg(QStringLiteral("a.jpg")), f.jpeg(QStringLiteral("b.jpg")),
                               f.jpeg(QStringLiteral("c.jpg"))};
    f.model.enqueue(FakeOpenAIServer::chatReply(FakeOpenAIServer::batchContent(numbered(3, QStringLiteral("C ")))));
    QStringList failed;
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(f.batch(paths, 0, failed), pairs(paths, {true, true, true}));
    // Three written images must take at least 427ms: 3 × 150 × 95 / 100 in integer arithmetic. The
    // 5% margin allows for timer granularity.
    EXPECT_GE(timer.elapsed(), 3 * 150 * 95 / 100);
}

// Per-image fallback -------------------------------------------------------------------------

TEST(AnalyzerBatchRoad, AFailedBatchRequestFallsBackToOneRequestPerImage)
{
    EngineFixture f;
    f.settings.setAppendCreditToCaption(true);
    f.settings.setDefaultRightsFallback(QStringLiteral("Photo Desk"));
    const QStringList paths = {f.jpeg(QStringLiteral("a.jpg")), f.jpeg(QStringLiteral("b.jpg")),
                               f.jpeg(QStringLiteral("c.jpg"))};
    const QByteArray before = test::readFile(paths[1]);
    // The batch request fails with 429. Each image then gets its own request, answered in turn by
    // the next three queued replies: a succeeds, b fails with 500, c succeeds.
    f.model.enqueue(FakeOpenAIServer::apiError(429, QStringLiteral("Rate limit reached")));
    f.model.enqueue(FakeOpenAIServer::captionReply(QStringLiteral("Caption one")));
    f.model.enqueue(FakeOpenAIServer::apiError(500, QStringLiteral("boom")));
    // The model already ended with the credit: it is not added a second time.
    f.model.enqueue(FakeOpenAIServer::captionReply(QStringLiteral("Caption three Photo Desk")));
    f.status.setTotalFiles(3);
    f.status.setPending(3);
    StatusHistory history(f.status);
    test::LogCapture capture;
    QStringList failed;

    EXPECT_EQ(f.batch(paths, 0, failed), pairs(paths, {true, false, true}));
    const std::vector<test::RecordedRequest> requests = f.model.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(maxTokens(requests[0]), 2000);
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(maxTokens(requests[i]), 180);
        EXPECT_EQ(imageCount(requests[i]), 1);
    }
    // The fallback road adds the credit, unlike the batch road. c.jpg's caption already ends with
    // it, so it stays as given.
    EXPECT_EQ(XMPWriter().readEmbeddedCaption(paths[0]), QStringLiteral("Caption one Photo Desk"));
    EXPECT_EQ(test::readFile(paths[1]), before);
    EXPECT_EQ(XMPWriter().readEmbeddedCaption(paths[2]), QStringLiteral("Caption three Photo Desk"));
    EXPECT_EQ(failed, QStringList{QStringLiteral("b.jpg")});
    EXPECT_EQ(f.status.processed(), 2);
    EXPECT_EQ(f.status.failed(), 1);
    EXPECT_EQ(f.status.pending(), 0);
    EXPECT_EQ(f.manifest.count(), 2);
    // The expected total counts two successful one-image replies at 1230 tokens each. The failed
    // batch and the failed b.jpg add nothing.
    EXPECT_EQ(f.usage.todaysTokens(), 2 * 1230);
    EXPECT_TRUE(history.messages.contains(QStringLiteral("✓ a.jpg (1/3)")));
    EXPECT_TRUE(history.messages.contains(QStringLiteral("Failed: b.jpg")));
    EXPECT_EQ(f.status.lastMessage(), QStringLiteral("✓ c.jpg (3/3)"));
    // The printed line and the engine log line differ in wording. Each is checked in its own
    // place.
    EXPECT_EQ(capture.matching(QStringLiteral("[Analyzer] Batch API failed (error: ")).size(), 1);
    EXPECT_TRUE(f.logText().contains(QStringLiteral("[Analyzer] Batch API failed, falling back to individual processing: ")));
    EXPECT_EQ(capture.matching(QStringLiteral("[Analyzer] Individual fallback failed for b.jpg: ")).size(), 1);
}

// Folder run ---------------------------------------------------------------------------------

TEST(AnalyzerFolderRun, EarlyExits)
{
    struct Row {
        const char *name;
        std::function<void(EngineFixture &)> setUp;
        bool onlyNew;
        QString message;
        QStringList alerts;
        QString logLine;
        int failed;
    };
    // Points the watch folder at the fixture's image folder.
    const auto local = [](EngineFixture &f) { f.settings.setIngestFolder(QUrl::fromLocalFile(f.folder())); };
    // Each row leaves out one thing a run needs. Rows pairing two faults fix the order of the
    // checks: the FTP destination before the watch folder, the roster before the folder's
    // existence.
    const std::vector<Row> rows = {
        {"ftp without a destination, even with a watch folder",
         [&](EngineFixture &f) {
             local(f);
             f.settings.setSourceType(SourceType::ftp);
         },
         false, QStringLiteral("No FTP destination folder selected. Choose a folder first."), {},
         QStringLiteral("[Analyzer] ERROR: No FTP destination folder selected for recaption operation."), 0},
        {"no watch folder", [](EngineFixture &) {}, false, QStringLiteral("No folder selected. Choose a folder first."), {},
         QStringLiteral("[Analyzer] ERROR: No ingest folder selected for recaption operation."), 0},
        {"no roster, missing folder: the roster comes first",
         [](EngineFixture &f) {
             f.settings.setCodeReplacementsFile(std::nullopt);
             f.settings.setIngestFolder(QUrl::fromLocalFile(f.path(QStringLiteral("gone"))));
         },
         false, QStringLiteral("Code replacement file required."), {QStringLiteral("Code Replacement File Required")},
         QStringLiteral("[Analyzer] No code replacement file selected or auto-discovered."), 0},
        {"missing folder",
         [](EngineFixture &f) { f.settings.setIngestFolder(QUrl::fromLocalFile(f.path(QStringLiteral("gone")))); },
         false, QStringLiteral("Folder not found: gone. Please check your folder settings."), {},
         QStringLiteral("[Analyzer] ERROR: Folder does not exist or is not accessible: "), 1},
        {"empty folder", local, false, QStringLiteral("No new files to process."), {QStringLiteral("No New Images Found")},
         QStringLiteral("[Analyzer] Force Re-analyze All: Processing all 0 files, ignoring manifest"), 0},
        {"only new, all of them in the manifest",
         [&](EngineFixture &f) {
             local(f);
             for (int i = 0; i < 3; ++i) {
                 const QString path = f.path(QStringLiteral("m%1.jpg").arg(i));
                 EngineFixture::writeText(path, test::makeJpeg(320, 240));
                 markProcessed(f, path);
             }
         },
         true, QStringLiteral("No new files to process."), {QStringLiteral("No New Images Found")},
         QStringLiteral("[Analyzer] Analyze New Only: Found 3 total files, 3 already in manifest, 0 to process"), 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EngineFixture f;
        // Counters are set away from zero so the test can see the run reset them. processed always
        // ends at 0, and failed ends at 0 except in the missing-folder row, where it ends at 1.
        f.status.setProcessed(4);
        f.status.setFailed(2);
        row.setUp(f);
        test::LogCapture capture;
        captionFolder(f, row.onlyNew);
        EXPECT_EQ(f.status.lastMessage(), row.message);
        QStringList titles;
        for (const ModalAlert &alert : f.alerts.shown)
            titles << alert.title;
        EXPECT_EQ(titles, row.alerts);
        EXPECT_EQ(capture.matching(row.logLine).size(), 1) << printed(capture).toStdString();
        EXPECT_EQ(f.status.failed(), row.failed);
        EXPECT_EQ(f.status.processed(), 0);
        EXPECT_FALSE(f.status.isProcessing());
        EXPECT_EQ(f.model.requestCount(), 0u);
        EXPECT_FALSE(f.context.runs().isRunUnderWay());
        // No early exit records a processing time.
        EXPECT_TRUE(f.status.processingTimes().isEmpty());
    }
}

TEST(AnalyzerFolderRun, ListsOnlyVisibleSupportedImages)
{
    EngineFixture f;
    f.settings.setIngestFolder(QUrl::fromLocalFile(f.folder()));
    const QByteArray image = test::makeJpeg(320, 240);
    EngineFixture::writeText(f.path(QStringLiteral("A.JPG")), image);
    EngineFixture::writeText(f.path(QStringLiteral("b.Jpeg")), image);
    EngineFixture::writeText(f.path(QStringLiteral(".hidden.jpg")), image);
    EngineFixture::writeText(f.path(QStringLiteral("notes.txt")), "notes");
    // A folder named like an image must not be listed as one.
    QDir().mkpath(f.path(QStringLiteral("folder.jpg")));
    // Besides C.DNG this also writes C.xmp, one of the six visible items.
    raw(f, QStringLiteral("C.DNG"), true); // and its C.xmp
    answerEverything(f);
    StatusHistory history(f.status);
    test::LogCapture capture;

    captionFolder(f, false);
    ASSERT_EQ(f.model.requestCount(), 1u);
    const QString text = userText(f.model.requests()[0]);
    EXPECT_EQ(imageCount(f.model.requests()[0]), 3);
    for (const QString &name : {QStringLiteral("A.JPG"), QStringLiteral("b.Jpeg"), QStringLiteral("C.DNG")})
        EXPECT_TRUE(text.contains(QStringLiteral(": ") + name + QStringLiteral(" ---\n"))) << name.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("hidden")));
    // The count of six covers every visible entry (A.JPG, b.Jpeg, notes.txt, folder.jpg, C.DNG,
    // C.xmp) before filtering; the hidden file is not among them. Only three of them are sent.
    EXPECT_EQ(capture.matching(QStringLiteral("[Analyzer] RECAPTION: Found 6 items in folder: ") + f.folder()).size(), 1)
        << printed(capture).toStdString();
    EXPECT_EQ(capture.matching(QStringLiteral("[Analyzer] RECAPTION: Using local watch folder: ") + f.folder()).size(), 1);
    EXPECT_TRUE(history.messages.contains(QStringLiteral("Found 3 file(s) to process. Starting analysis...")));
    EXPECT_TRUE(history.messages.contains(QStringLiteral("Processing batch 1 of 1 (3 images)...")));
    EXPECT_EQ(f.status.lastMessage(), QStringLiteral("Done. Processed: 3, Failed 0."));
    EXPECT_EQ(f.manifest.count(), 3);
}

// Named pipes where the engine reads a user's file: an image, a RAW file's sidecar, an audio note
// and the chosen roster. Opening one would wait for a writer for ever; none is opened, and the
// folder run and the selection caption what they can.
TEST(AnalyzerFolderRun, NoNamedPipeIsOpened)
{
    EngineFixture f;
    f.settings.setIngestFolder(QUrl::fromLocalFile(f.folder()));
    const QString jpeg = f.jpeg(QStringLiteral("a.jpg"));
    const QString rawFile = raw(f, QStringLiteral("b.DNG"), false);
    std::vector<std::unique_ptr<test::FifoTrap>> pipes;
    // The pipes stand where the engine would read: an image in the folder, b.DNG's sidecar,
    // a.jpg's audio note and the chosen roster.
    for (const QString &path : {f.path(QStringLiteral("mmm.jpg")), f.path(QStringLiteral("b.xmp")),
                                f.path(QStringLiteral("a.wav")), f.path(QStringLiteral("pipe-roster.txt"))}) {
        pipes.push_back(std::make_unique<test::FifoTrap>(path));
        ASSERT_TRUE(pipes.back()->made());
    }
    f.settings.setCodeReplacementsFile(QUrl::fromLocalFile(f.path(QStringLiteral("pipe-roster.txt"))));
    answerEverything(f);
    test::LogCapture capture;

    captionFolder(f, false);
    EXPECT_EQ(capture
                  .matching(QStringLiteral("[Analyzer] RECAPTION: Skipping mmm.jpg: not a regular file (named pipe)"))
                  .size(),
              1)
        << printed(capture).toStdString();
    EXPECT_TRUE(f.manifest.isProcessed(jpeg));
    EXPECT_FALSE(f.manifest.isProcessed(rawFile));
    // a.jpg is captioned. b.DNG fails because its sidecar is a pipe, and mmm.jpg is skipped at
    // listing, so it counts as neither processed nor failed.
    EXPECT_EQ(f.status.lastMessage(), QStringLiteral("Done. Processed: 1, Failed 1."));

    // Named directly in a selection, the pipe comes back as a failure, while a.jpg still succeeds.
    const QList<Analyzer::SelectionResult> results = select(f, {f.path(QStringLiteral("mmm.jpg")), jpeg}, 0);
    ASSERT_EQ(results.size(), 2);
    EXPECT_FALSE(results[0].success);
    EXPECT_TRUE(results[1].success);
    for (const auto &pipe : pipes)
        EXPECT_EQ(pipe->readersSeen(), 0);
}

// A run first removes the temporary files that killed writes left in its folder once they have
// not changed for a minute; fresh ones and look-alikes stay.
TEST(AnalyzerFolderRun, RemovesTheStaleTemporaryFilesOfItsFolder)
{
    EngineFixture f;
    f.settings.setIngestFolder(QUrl::fromLocalFile(f.folder()));
    const QString jpeg = f.jpeg(QStringLiteral("a.jpg"));
    // Two stale temporaries of this program, the user's own hidden file of a like shape, and a
    // fresh temporary.
    const QStringList names = {QStringLiteral(".a.jpg.varnel-captions-AbCdEf.tmp"),
                               QStringLiteral(".a.jpg.varnel-captions-0123abcd.part"), QStringLiteral(".a.jpg.backup"),
                               QStringLiteral(".b.jpg.varnel-captions-AbCdEf.tmp")};
    for (const QString &name : names)
        EngineFixture::writeText(f.path(name), "partial");
    // Two minutes before now, whole seconds. It is given as both the access and the modification
    // time, and a zero flag means symbolic links are followed.
    const timespec twoMinutesAgo{::time(nullptr) - 120, 0};
    const timespec times[2] = {twoMinutesAgo, twoMinutesAgo};
    // Only the first three names are aged; the fourth stays fresh and must survive.
    for (const QString &name : names.mid(0, 3))
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(f.path(name)).constData(), times, 0), 0);
    answerEverything(f);
    test::LogCapture capture;

    captionFolder(f, false);
    // The removed names are listed in name order. '0' sorts before 'A', so the .part file comes
    // first. The aged .a.jpg.backup does not match the temporary-file pattern and stays.
    const QString line = QStringLiteral("[Analyzer] RECAPTION: Removed 2 stale temporary files from ") + f.folder()
                         + QStringLiteral(": .a.jpg.varnel-captions-0123abcd.part, .a.jpg.varnel-captions-AbCdEf.tmp");
    EXPECT_TRUE(capture.contains(line)) << printed(capture).toStdString();
    EXPECT_TRUE(f.logText().contains(line));
    EXPECT_EQ(QDir(f.folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{QStringLiteral(".a.jpg.backup"), QStringLiteral(".b.jpg.varnel-captions-AbCdEf.tmp"),
                           QStringLiteral("a.jpg")}));
    EXPECT_TRUE(f.manifest.isProcessed(jpeg));
}

TEST(AnalyzerFolderRun, OnlyNewLeavesOutWhatTheManifestHolds)
{
    EngineFixture f;
    f.settings.setIngestFolder(QUrl::fromLocalFile(f.folder()));
    const QString done = f.jpeg(QStringLiteral("done.jpg"));
    f.jpeg(QStringLiteral("new.jpg"));
    markProcessed(f, done);
    answerEverything(f);
    StatusHistory history(f.status);
    test::LogCapture capture;

    // Only new.jpg is left, so it goes as a one-image request (max_tokens 180). The batch line
    // uses the singular "(1 image)".
    captionFolder(f, true);
    ASSERT_EQ(f.model.requestCount(), 1u);
    EXPECT_EQ(maxTokens(f.model.requests()[0]), 180);
    EXPECT_EQ(capture.matching(QStringLiteral("[Analyzer] Analyze New Only: Found 2 total files, 1 already in manifest, 1 to process")).size(), 1);
    EXPECT_TRUE(history.messages.contains(QStringLiteral("Processing batch 1 of 1 (1 image)...")));
    EXPECT_EQ(f.status.lastMessage(), QStringLiteral("Done. Processed: 1, Failed 0."));
    EXPECT_EQ(XMPWriter().readEmbeddedCaption(f.path(QStringLiteral("new.jpg"))), QStringLiteral("Single caption"));
}

TEST(AnalyzerFolderRun, TwentyFiveImagesInThreeBatches)
{
    EngineFixture f;
    f.settings.setIngestFolder(QUrl::fromLocalFile(f.folder()));
    const QByteArray image = test::makeJpeg(320, 240);
    for (int i = 0; i < 25; ++i)
        EngineFixture::writeText(f.path(QStringLiteral("img%1.jpg").arg(i, 2, 10, QLatin1Char('0'))), image);
    answerEverything(f);
    StatusHistory history(f.status);
    test::LogCapture capture;

    captionFolder(f, false);
    const std::vector<test::RecordedRequest> requests = f.model.requests();
    ASSERT_EQ(requests.size(), 3u);
    QList<int> sizes;
    for (const test::RecordedRequest &request : requests) {
        sizes << imageCount(request);
        EXPECT_EQ(maxTokens(request), 2000);
    }
    // Sorted, so the check does not depend on the order in which the requests reached the server.
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (QList<int>{5, 10, 10}));
    for (const QString &line : {QStringLiteral("Found 25 file(s) to process. Starting analysis..."),
                                QStringLiteral("Processing batch 1 of 3 (10 images)..."),
                                QStringLiteral("Processing batch 2 of 3 (10 images)..."),
                                QStringLiteral("Processing batch 3 of 3 (5 images)...")})
        EXPECT_TRUE(history.messages.contains(line)) << line.toStdString();
    EXPECT_EQ(f.status.lastMessage(), QStringLiteral("Done. Processed: 25, Failed 0."));
    EXPECT_EQ(capture.matching(QStringLiteral("[Analyzer] Processing 25 files in 3 batch(es) of up to 10 images each")).size(), 1);
    EXPECT_EQ(capture.matching(QStringLiteral("[Analyzer] Completed. Processed 25, Failed 0")).size(), 1);
    EXPECT_EQ(f.manifest.count(), 25);
    EXPECT_FALSE(f.status.isProcessing());
    EXPECT_FALSE(f.status.isWaitingForAPI());
    // After the run, totalFiles, the index and the batch counters are back at zero, while one
    // processing time is kept for the run.
    EXPECT_EQ(f.status.totalFiles(), 0);
    EXPECT_EQ(f.status.currentFileIndex(), 0);
    EXPECT_EQ(f.status.totalBatchCount(), 0);
    // The run's time per image is kept, and the outcome is posted (here: to no notification service).
    EXPECT_EQ(f.status.processingTimes().size(), 1);
    EXPECT_EQ(f.status.batchImageCount(), 0);
    // Waits for the notification manager's line without asserting on it.
    test::waitUntil([&] { return !capture.matching(QStringLiteral("[NotificationManager] ")).isEmpty(); });
}

// Without a chosen roster only the local source looks for one of a default name, in the watch
// folder: the FTP source's folder holds what the camera sent, and the main window refuses FTP
// captioning without a chosen file too.
TEST(AnalyzerFolderRun, ADefaultNamedRosterCountsForTheLocalSourceOnly)
{
    struct Row {
        const char *name;
        SourceType source;
        QString message;
        QStringList alerts;
        std::optional<QString> roster; // the roster the request carried; none: no request
    };
    const QList<Row> rows = {
        {"local",
         SourceType::local,
         QStringLiteral("Done. Processed: 2, Failed 0."),
         {},
         QStringLiteral("Watch Folder Roster")},
        {"FTP",
         SourceType::ftp,
         QStringLiteral("Code replacement file required."),
         {QStringLiteral("Code Replacement File Required")},
         std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EngineFixture f;
        f.settings.setCodeReplacementsFile(std::nullopt);
        const QString destination = f.env.path() + QStringLiteral("/destination");
        f.settings.setSourceType(row.source);
        f.settings.setDestinationFolder(QUrl::fromLocalFile(destination));
        f.settings.setIngestFolder(QUrl::fromLocalFile(f.folder()));
        // Each folder holds a roster under a default-looking name with its own team name. This
        // shows which folder the request's roster came from.
        EngineFixture::writeText(destination + QStringLiteral("/code_replacements.txt"), "7\tRun Folder Roster (QB)\n");
        EngineFixture::writeText(f.path(QStringLiteral("code-replacements.txt")), "9\tWatch Folder Roster (WR)\n");
        const QByteArray image = test::makeJpeg(320, 240);
        for (const QString &folder : {destination, f.folder()}) {
            EngineFixture::writeText(folder + QStringLiteral("/a.jpg"), image);
            EngineFixture::writeText(folder + QStringLiteral("/b.jpg"), image);
        }
        answerEverything(f);

        captionFolder(f, false);
        EXPECT_EQ(f.status.lastMessage(), row.message);
        QStringList titles;
        for (const ModalAlert &alert : f.alerts.shown)
            titles << alert.title;
        EXPECT_EQ(titles, row.alerts);
        // Local: one batch request carrying the watch folder's roster and not the destination's.
        // FTP: refused with the alert, and no request.
        ASSERT_EQ(f.model.requestCount(), row.roster ? 1u : 0u);
        if (row.roster) {
            const QString text = userText(f.model.requests()[0]);
            EXPECT_TRUE(text.contains(*row.roster));
            EXPECT_FALSE(text.contains(QStringLiteral("Run Folder Roster")));
        }
    }
}

// A run takes its folder and its Code Replacements file at its start: switching the source while
// it runs (here to FTP, which finds no roster of a default name) changes nothing for its later
// batches, whether it is "Caption All" or a selection.
TEST(AnalyzerFolderRun, ARunKeepsTheRosterItStartedWith)
{
    const struct {
        const char *name;
        bool selection;
    } rows[] = {{"Caption All", false}, {"a selection", true}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EngineFixture f;
        f.settings.setCodeReplacementsFile(std::nullopt);
        f.settings.setSourceType(SourceType::local);
        f.settings.setIngestFolder(QUrl::fromLocalFile(f.folder()));
        f.settings.setDestinationFolder(QUrl::fromLocalFile(f.env.path() + QStringLiteral("/destination")));
        EngineFixture::writeText(f.path(QStringLiteral("code-replacements.txt")), "9\tWatch Folder Roster (WR)\n");
        QStringList images;
        // Twelve images make two batches, ten and then two.
        for (int i = 0; i < 12; ++i)
            images.append(f.jpeg(QStringLiteral("shot%1.jpg").arg(i, 2, 10, QLatin1Char('0'))));
        // The user switches the source to FTP while the first batch waits for the model.
        f.model.http().setHandler([&f](const test::RecordedRequest &request) {
            // On the first request a switch to FTP is queued. It runs on the event loop while that
            // request is still out, not inside the handler.
            if (f.model.requestCount() == 1) {
                QMetaObject::invokeMethod(
                    &f.settings, [&f] { f.settings.setSourceType(SourceType::ftp); }, Qt::QueuedConnection);
            }
            return FakeOpenAIServer::chatReply(
                FakeOpenAIServer::batchContent(numbered(imageCount(request), QStringLiteral("Batch caption "))));
        });

        if (row.selection) {
            test::runCoroutine(
                [&]() -> QCoro::Task<> {
                    std::optional<QCoro::Task<ManualRunTally>> running
                        = f.context.runs().captionSelection(images, f.alerts);
                    EXPECT_TRUE(running.has_value());
                    if (running)
                        co_await std::move(*running);
                },
                std::chrono::seconds(60));
        } else {
            captionFolder(f, false);
        }
        // The switch did happen, yet both requests below still carry the roster the run started
        // with.
        EXPECT_EQ(f.settings.sourceType(), SourceType::ftp);
        const std::vector<test::RecordedRequest> requests = f.model.requests();
        ASSERT_EQ(requests.size(), 2u);
        for (const test::RecordedRequest &request : requests) {
            EXPECT_TRUE(QJsonDocument(bodyOf(request)).toJson().contains("Watch Folder Roster"))
                << "request " << &request - requests.data() + 1;
        }
        EXPECT_EQ(f.manifest.count(), 12);
    }
}

TEST(AnalyzerFolderRun, ASkippedFileIsNeitherProcessedNorFailed)
{
    EngineFixture f;
    f.settings.setIngestFolder(QUrl::fromLocalFile(f.folder()));
    f.settings.setAlwaysOverwriteCaptions(false);
    f.jpeg(QStringLiteral("a.jpg"));
    corrupt(f, QStringLiteral("b.jpg"));
    // Sixty characters exceed the skip threshold, so c.jpg is skipped while overwrite is off.
    f.jpeg(QStringLiteral("c.jpg"), QStringLiteral("x").repeated(60));
    f.jpeg(QStringLiteral("d.jpg"));
    answerEverything(f);
    captionFolder(f, false);
    // a.jpg and d.jpg go out in one batch. b.jpg fails to prepare. c.jpg is neither processed nor
    // failed.
    EXPECT_EQ(f.status.lastMessage(), QStringLiteral("Done. Processed: 2, Failed 1."));
    EXPECT_EQ(f.model.requestCount(), 1u);
}

// The next batch is gathered while this one's captions are written, except when one of its
// files shares a sidecar with a file of this batch: that one is read only after the caption
// went in, and is then left as it is, exactly as when the batches run one after the other.
TEST(AnalyzerFolderRun, AFileSharingASidecarWithTheBatchBeforeIsReadAfterItsWrite)
{
    EngineFixture f;
    f.settings.setIngestFolder(QUrl::fromLocalFile(f.folder()));
    f.settings.setAlwaysOverwriteCaptions(false);
    for (int i = 1; i <= 10; ++i)
        raw(f, QStringLiteral("p%1.dng").arg(i, 2, 10, QLatin1Char('0')), true);
    // p10.nef sorts after the ten DNGs, so it lands in the second batch. It shares p10.xmp with
    // p10.dng from the first.
    const QString sharing = raw(f, QStringLiteral("p10.nef"), false); // p10.xmp, written last in batch 1
    // The reply caption runs past fifty characters. Once written to p10.xmp, it makes p10.nef
    // count as already captioned.
    f.model.http().setHandler([](const test::RecordedRequest &request) {
        return FakeOpenAIServer::chatReply(FakeOpenAIServer::batchContent(numbered(
            imageCount(request), QStringLiteral("A caption long enough to count as one already written, number "))));
    });
    test::LogCapture capture;

    captionFolder(f, false);
    EXPECT_EQ(f.model.requestCount(), 1u);
    // Only one request: the second batch's only file is skipped, and it stays out of the manifest.
    EXPECT_EQ(capture.matching(QStringLiteral("[Analyzer] p10.nef already has caption, skipping")).size(), 1)
        << printed(capture).toStdString();
    EXPECT_EQ(f.status.lastMessage(), QStringLiteral("Done. Processed: 10, Failed 0."));
    EXPECT_FALSE(f.manifest.isProcessed(sharing));
}

// Manual selection ---------------------------------------------------------------------------

TEST(AnalyzerSelection, EachFailedFileCarriesTheEngineError)
{
    EngineFixture f;
    const QStringList paths = {f.jpeg(QStringLiteral("a.jpg")), corrupt(f, QStringLiteral("b.jpg")),
                               f.jpeg(QStringLiteral("c.jpg"))};
    f.model.enqueue(FakeOpenAIServer::chatReply(FakeOpenAIServer::batchContent(numbered(2, QStringLiteral("Caption ")))));
    const QList<Analyzer::SelectionResult> results = select(f, paths, 10);
    ASSERT_EQ(results.size(), 3);
    for (int i : {0, 2}) {
        EXPECT_EQ(results[i].fileName, nameOf(paths[i]));
        EXPECT_TRUE(results[i].success);
        EXPECT_FALSE(results[i].error.has_value());
    }
    EXPECT_EQ(results[1].fileName, QStringLiteral("b.jpg"));
    EXPECT_FALSE(results[1].success);
    ASSERT_TRUE(results[1].error.has_value());
    // The expected error is failedToProcess with code -999 and the text "Failed to process image".
    EXPECT_TRUE(results[1].error->is(AnalyzerError::failedToProcess));
    EXPECT_EQ(results[1].error->code(), -999);
    EXPECT_EQ(results[1].error->userText(), QStringLiteral("Failed to process image"));
    // Start index 10 with two prepared images: write-back leaves the index at 12.
    EXPECT_EQ(f.status.currentFileIndex(), 12);

    // An empty selection asks nothing.
    EXPECT_TRUE(select(f, {}, 0).isEmpty());
    EXPECT_EQ(f.model.requestCount(), 1u);
    EXPECT_EQ(f.status.lastMessage(), QStringLiteral("Preparing 0 images for batch processing..."));
}

// Under "omit caption" an empty caption is the answer the model was asked for: the file comes back
// left as it is, as the folder run counts it, not failed.
TEST(AnalyzerSelection, AFileTheModelLeftOutComesBackLeftAsItIsWithoutAnError)
{
    EngineFixture f;
    f.settings.setFallbackBehavior(FallbackBehavior::omitCaption);
    const QStringList paths = {f.jpeg(QStringLiteral("a.jpg")), f.jpeg(QStringLiteral("b.jpg"))};
    // An empty caption for the second image.
    f.model.enqueue(FakeOpenAIServer::chatReply(
        FakeOpenAIServer::batchContent({{1, QStringLiteral("Caption one")}, {2, QString()}})));
    const QList<Analyzer::SelectionResult> results = select(f, paths, 0);
    ASSERT_EQ(results.size(), 2);
    EXPECT_TRUE(results[0].success);
    EXPECT_FALSE(results[0].leftAsIs);
    // Neither a success nor a failure: leftAsIs is set, with no error, and the failed counter
    // stays at 0.
    EXPECT_FALSE(results[1].success);
    EXPECT_TRUE(results[1].leftAsIs);
    EXPECT_FALSE(results[1].alreadyCaptioned);
    EXPECT_FALSE(results[1].error.has_value());
    EXPECT_EQ(f.status.failed(), 0);
}

TEST(AnalyzerSelection, AFileThatAlreadyCarriesACaptionComesBackSkippedWithoutAnError)
{
    EngineFixture f;
    f.settings.setAlwaysOverwriteCaptions(false);
    // Eighty characters with overwrite off: a.jpg is skipped. b.jpg then goes alone as a one-image
    // request.
    const QStringList paths = {f.jpeg(QStringLiteral("a.jpg"), QStringLiteral("x").repeated(80)),
                               f.jpeg(QStringLiteral("b.jpg"))};
    f.model.enqueue(FakeOpenAIServer::captionReply(QStringLiteral("New caption")));
    const QList<Analyzer::SelectionResult> results = select(f, paths, 0);
    ASSERT_EQ(results.size(), 2);
    EXPECT_FALSE(results[0].success);
    // The skip is reported as alreadyCaptioned, not as a failure with an error.
    EXPECT_TRUE(results[0].alreadyCaptioned);
    EXPECT_FALSE(results[0].error.has_value());
    EXPECT_TRUE(results[1].success);
    EXPECT_FALSE(results[1].alreadyCaptioned);
    EXPECT_EQ(f.status.failed(), 0);
}

} // namespace
} // namespace varnel
