#include "platform/NotificationCenter.h"
#include "stores/ProcessedFilesManifest.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/RunCoroutine.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace varnel;

namespace {

class ManifestTest : public ::testing::Test
{
protected:
    QString imagePath(const QString &name) const { return images.filePath(name); }

    QString makeImage(const QString &name, const QByteArray &content = "raw image data")
    {
        QFile file(imagePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        // A modification time with nanoseconds, as real file systems keep them.
        const timespec times[2] = {{1'700'000'000, 123'456'789}, {1'700'000'000, 123'456'789}};
        utimensat(AT_FDCWD, QFile::encodeName(file.fileName()).constData(), times, 0);
        return file.fileName();
    }

    std::unique_ptr<ProcessedFilesManifest> open()
    {
        return std::make_unique<ProcessedFilesManifest>(manifestPath(), clock.clock());
    }

    QString manifestPath() const { return data.filePath(QStringLiteral("Varnel Captions/processed_files.json")); }

    void writeManifest(const QByteArray &content)
    {
        QDir().mkpath(QFileInfo(manifestPath()).absolutePath());
        QFile file(manifestPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    void mark(ProcessedFilesManifest &manifest, const QString &path,
              ProcessedFilesManifest::Save save = ProcessedFilesManifest::Save::awaited)
    {
        test::runCoroutine([&]() -> QCoro::Task<> { co_await manifest.markProcessed(path, save); });
    }

    // The names the manifest file holds, as a fresh reader finds them.
    QStringList namesOnDisk() const
    {
        QFile file(manifestPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList names;
        for (const QJsonValue &entry : QJsonDocument::fromJson(file.readAll()).array())
            names.append(entry[QStringLiteral("filename")].toString());
        names.sort();
        return names;
    }

    QTemporaryDir images;
    QTemporaryDir data;
    test::ManualClock clock;
};

} // namespace

TEST_F(ManifestTest, AMarkedFileIsKnownAfterARestartUntilItChanges)
{
    const QString photo = makeImage(QStringLiteral("game_001.NEF"));
    {
        auto manifest = open();
        EXPECT_FALSE(manifest->isProcessed(photo));
        mark(*manifest, photo);
        mark(*manifest, photo); // the same unchanged file is not recorded twice
        EXPECT_EQ(manifest->count(), 1);
    }

    test::LogCapture log;
    auto manifest = open();
    EXPECT_TRUE(log.contains(QStringLiteral("[ProcessedFilesManifest] Loaded 1 previously processed files")));
    EXPECT_TRUE(manifest->isProcessed(photo)); // the date read back is exactly the one written
    EXPECT_TRUE(manifest->isFilenameProcessed(QStringLiteral("game_001.NEF")));
    EXPECT_FALSE(manifest->isFilenameProcessed(QStringLiteral("GAME_001.NEF")));

    // Same name, other size: captioned again, though the name is known.
    makeImage(QStringLiteral("game_001.NEF"), "a longer, re-edited image");
    EXPECT_FALSE(manifest->isProcessed(photo));
    EXPECT_TRUE(manifest->isFilenameProcessed(QStringLiteral("game_001.NEF")));

    // Deleted: only the name can answer.
    QFile::remove(photo);
    EXPECT_TRUE(manifest->isProcessed(photo));
    EXPECT_FALSE(manifest->isProcessed(imagePath(QStringLiteral("game_002.NEF"))));
}

TEST_F(ManifestTest, NamesWithPercentSignsAreLoggedAsWritten)
{
    auto manifest = open();
    const QStringList names = {QStringLiteral("IMG%1_0001.jpg"), QStringLiteral("a%2%3.NEF"), QStringLiteral("100%%.jpg")};
    for (qsizetype i = 0; i < names.size(); ++i) {
        test::LogCapture log;
        mark(*manifest, makeImage(names[i]));
        const QStringList lines = log.matching(QStringLiteral("Marked as processed"));
        ASSERT_EQ(lines.size(), 1) << names[i].toStdString();
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("[ProcessedFilesManifest] Marked as processed: ") + names[i]
                                        + QStringLiteral(" (size: 14, date: ")))
            << lines[0].toStdString();
        EXPECT_TRUE(lines[0].endsWith(QStringLiteral(") (total: %1)").arg(i + 1))) << lines[0].toStdString();
    }
}

TEST_F(ManifestTest, TheFileHoldsExactlyTheDocumentedFields)
{
    const QString photo = makeImage(QStringLiteral("quote\"back\\slash.jpg"));
    auto manifest = open();
    test::LogCapture log;
    mark(*manifest, photo);

    QFile file(manifestPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonArray array = QJsonDocument::fromJson(file.readAll()).array();
    ASSERT_EQ(array.size(), 1);
    const QJsonObject entry = array.first().toObject();
    EXPECT_EQ(entry.keys(), (QStringList{QStringLiteral("fileSize"), QStringLiteral("filename"),
                                         QStringLiteral("modificationDate")}));
    EXPECT_EQ(entry.value(QStringLiteral("filename")).toString(), QStringLiteral("quote\"back\\slash.jpg"));
    EXPECT_EQ(entry.value(QStringLiteral("fileSize")).toInteger(), 14);
    // 2023-11-14 22:13:20.123456789 UTC, in seconds since 2001.
    EXPECT_DOUBLE_EQ(entry.value(QStringLiteral("modificationDate")).toDouble(), 721692800.123456789);
    // The log line shows the backslash doubled, as it shows every escape.
    EXPECT_TRUE(log.contains(QStringLiteral("[ProcessedFilesManifest] Marked as processed: quote\"back\\\\slash.jpg "
                                            "(size: 14, date: 2023-11-14 22:13:20 +0000) (total: 1)")));
    EXPECT_EQ(QDir(data.filePath(QStringLiteral("Varnel Captions"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("processed_files.json")});
}

TEST_F(ManifestTest, ComposedAndDecomposedNamesAreTheSameName)
{
    const QString composed = QStringLiteral("Caf\u00e9_S\u00e3o_Paulo.jpg");
    const QString decomposed = composed.normalized(QString::NormalizationForm_D);
    ASSERT_NE(composed, decomposed);

    const QString photo = makeImage(decomposed);
    auto manifest = open();
    mark(*manifest, photo);
    EXPECT_TRUE(manifest->isFilenameProcessed(composed));
    EXPECT_TRUE(manifest->isFilenameProcessed(decomposed));

    // The same file reached under its other spelling (as an FTP listing may give it) matches
    // by name once its attributes cannot be read there.
    EXPECT_TRUE(manifest->isProcessed(imagePath(composed)));
}

TEST_F(ManifestTest, MarkingAnUnreadableFileRecordsItsNameOnly)
{
    auto manifest = open();
    QSignalSpy posted(&NotificationCenter::defaultCenter(), &NotificationCenter::posted);
    test::LogCapture log;
    mark(*manifest, imagePath(QStringLiteral("gone.CR2")));
    test::processQueuedEvents();
    EXPECT_TRUE(log.contains(QStringLiteral(
        "[ProcessedFilesManifest] Warning: Could not read file attributes for gone.CR2, using filename only")));
    EXPECT_TRUE(log.matching(QStringLiteral("Marked as processed")).isEmpty());
    EXPECT_EQ(posted.count(), 0);

    // Once the file exists, the name-only entry does not match it fully.
    const QString photo = makeImage(QStringLiteral("gone.CR2"));
    EXPECT_FALSE(manifest->isProcessed(photo));
    EXPECT_TRUE(manifest->isFilenameProcessed(QStringLiteral("gone.CR2")));

    mark(*manifest, photo);
    EXPECT_EQ(posted.count(), 0); // posted later, on the main thread
    test::processQueuedEvents();
    ASSERT_EQ(posted.count(), 1);
    EXPECT_EQ(posted.first().first().toString(), QStringLiteral("ManifestUpdated"));

    auto reopened = open();
    EXPECT_EQ(reopened->count(), 2);
    EXPECT_TRUE(reopened->isProcessed(photo));
}

TEST_F(ManifestTest, AnUnreadableManifestIsMovedAsideAndTheStoreStartsEmpty)
{
    const std::pair<const char *, QByteArray> cases[] = {
        {"not JSON", "{{{ torn"},
        {"empty file", ""},
        {"an object, not a list", "{\"filename\":\"a.jpg\"}"},
        {"an entry without fileSize", "[{\"filename\":\"a.jpg\",\"modificationDate\":1.5}]"},
        {"a fractional size", "[{\"filename\":\"a.jpg\",\"fileSize\":1.5,\"modificationDate\":1.5}]"},
    };
    for (const auto &[name, content] : cases) {
        writeManifest(content);
        test::LogCapture log;
        auto manifest = open();
        EXPECT_EQ(manifest->count(), 0) << name;
        EXPECT_TRUE(log.contains(QStringLiteral("[ProcessedFilesManifest] Starting with empty manifest"))) << name;
        EXPECT_EQ(log.matching(QStringLiteral("moved it aside to processed_files.json.unreadable-20260314-")).size(), 1)
            << name;

        const QDir folder(QFileInfo(manifestPath()).absolutePath());
        const QStringList aside = folder.entryList({QStringLiteral("processed_files.json.unreadable-*")});
        ASSERT_EQ(aside.size(), 1) << name;
        QFile kept(folder.filePath(aside.first()));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), content) << name;
        EXPECT_FALSE(QFile::exists(manifestPath())) << name;
        kept.remove();
    }

    // Unknown keys are ignored; a missing file is simply an empty start.
    writeManifest("[{\"filename\":\"a.jpg\",\"fileSize\":3,\"modificationDate\":1.5,\"extra\":true}]");
    EXPECT_TRUE(open()->isFilenameProcessed(QStringLiteral("a.jpg")));
    QFile::remove(manifestPath());
    test::LogCapture log;
    EXPECT_EQ(open()->count(), 0);
    EXPECT_TRUE(log.matching(QStringLiteral("aside")).isEmpty());
}

TEST_F(ManifestTest, AFailedSaveIsLoggedAndKeepsTheChangeInMemory)
{
    auto manifest = open();
    // A folder where the file should be: the save cannot replace it.
    QFile::remove(manifestPath());
    QDir().mkpath(manifestPath());
    test::LogCapture log;
    const QString photo = makeImage(QStringLiteral("a.jpg"));
    mark(*manifest, photo);
    EXPECT_EQ(log.matching(QStringLiteral("[ProcessedFilesManifest] Error saving manifest: ")).size(), 1);
    EXPECT_TRUE(manifest->isProcessed(photo));
}

// A run marks files faster than a large manifest can be written: marks that do not wait are
// recorded, logged and announced at once, and written together by one later save.
TEST_F(ManifestTest, MarksThatDoNotWaitAreWrittenTogetherByOneSaveAndKeptOnQuit)
{
    auto manifest = open();
    manifest->setSaveDelay(std::chrono::milliseconds(100));
    QSignalSpy saves(manifest.get(), &ProcessedFilesManifest::saveEnded);
    QSignalSpy posted(&NotificationCenter::defaultCenter(), &NotificationCenter::posted);
    test::LogCapture log;
    QStringList names;
    for (int i = 1; i <= 5; ++i) {
        names.append(QStringLiteral("frame_%1.NEF").arg(i));
        const QString photo = makeImage(names.last());
        mark(*manifest, photo, ProcessedFilesManifest::Save::soon);
        EXPECT_TRUE(manifest->isProcessed(photo)) << i;
        const QStringList lines = log.matching(QStringLiteral("Marked as processed: ") + names.last());
        ASSERT_EQ(lines.size(), 1) << i;
        EXPECT_TRUE(lines[0].endsWith(QStringLiteral("(total: %1)").arg(i))) << lines[0].toStdString();
    }
    EXPECT_FALSE(QFile::exists(manifestPath()));
    test::processQueuedEvents();
    EXPECT_EQ(posted.count(), 5);

    ASSERT_TRUE(test::waitUntil([&] { return saves.count() == 1; }));
    EXPECT_EQ(namesOnDisk(), names);
    test::processQueuedEvents();
    EXPECT_EQ(saves.count(), 1);

    // Marked just before the program quits: written as the manifest goes.
    names.append(QStringLiteral("frame_6.NEF"));
    mark(*manifest, makeImage(names.last()), ProcessedFilesManifest::Save::soon);
    manifest.reset();
    EXPECT_EQ(namesOnDisk(), names);
    EXPECT_TRUE(log.matching(QStringLiteral("Error saving")).isEmpty());
}

// Marks that wait for the file while a save is being written share the one save that follows:
// two saves for six marks, each mark returning once the file holds its entry, its line in
// order with the count it left.
TEST_F(ManifestTest, SavesAskedForWhileOneIsWrittenAreFoldedIntoTheNext)
{
    auto manifest = open();
    QSignalSpy saves(manifest.get(), &ProcessedFilesManifest::saveEnded);
    test::LogCapture log;
    QStringList names;
    QStringList photos;
    for (int i = 1; i <= 6; ++i) {
        names.append(QStringLiteral("frame_%1.NEF").arg(i));
        photos.append(makeImage(names.last()));
    }
    QList<bool> onDiskWhenDone;
    test::runCoroutine([&]() -> QCoro::Task<> {
        std::vector<QCoro::Task<>> marking;
        for (const QString &photo : std::as_const(photos))
            marking.push_back(manifest->markProcessed(photo)); // each starts at once
        for (std::size_t i = 0; i < marking.size(); ++i) {
            co_await std::move(marking[i]);
            onDiskWhenDone.append(namesOnDisk().contains(names[qsizetype(i)]));
        }
    });

    EXPECT_EQ(saves.count(), 2);
    EXPECT_EQ(namesOnDisk(), names);
    EXPECT_EQ(onDiskWhenDone, QList<bool>(6, true));
    const QStringList lines = log.matching(QStringLiteral("Marked as processed"));
    ASSERT_EQ(lines.size(), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(lines[i].contains(names[i])) << lines[i].toStdString();
        EXPECT_TRUE(lines[i].endsWith(QStringLiteral("(total: %1)").arg(i + 1))) << lines[i].toStdString();
    }
}
