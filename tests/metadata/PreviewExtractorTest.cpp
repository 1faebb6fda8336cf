#include "metadata/RAWPreviewExtractor.h"
#include "MetadataTestSupport.h"

#include <QDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace varnel;
using varnel::test::Folder;

namespace {

// Patches the frame size in the first start-of-frame segment of a JPEG.
QByteArray withClaimedSize(QByteArray jpeg, int width, int height)
{
    const qsizetype sof = jpeg.indexOf("\xFF\xC0");
    jpeg[sof + 5] = char(height >> 8);
    jpeg[sof + 6] = char(height & 0xFF);
    jpeg[sof + 7] = char(width >> 8);
    jpeg[sof + 8] = char(width & 0xFF);
    return jpeg;
}

ExtractError errorOf(const QString &path)
{
    try {
        RAWPreviewExtractor().extractJPEG(path, 1024, 0.85);
    } catch (const Error &error) {
        if (const std::optional<ExtractError> code = error.codeIn<ExtractError>())
            return *code;
        ADD_FAILURE() << error.userText().toStdString();
    }
    ADD_FAILURE() << "no error for " << qPrintable(path);
    return ExtractError::cannotEncodeJPEG;
}

TEST(PreviewExtractor, JpegIsScaledToTheWholePartOfTheLimit)
{
    Folder folder;
    const QString path = folder.write(QStringLiteral("big.jpg"), test::makeJpeg(3000, 2000));
    const QByteArray preview = RAWPreviewExtractor().extractJPEG(path, 1024.9, 0.6);
    const test::Halves halves = test::brightnessOfHalves(preview);
    EXPECT_EQ(halves.width, 1024);
    EXPECT_EQ(halves.height, 683);
    EXPECT_GT(halves.left, halves.right + 80);
    EXPECT_FALSE(preview.contains("Exif"));

    // Quality is passed to the encoder; smaller images are not enlarged.
    EXPECT_LT(RAWPreviewExtractor().extractJPEG(path, 1024, 0.2).size(), RAWPreviewExtractor().extractJPEG(path, 1024, 0.95).size());
    const QString small = folder.write(QStringLiteral("small.jpg"), test::makeJpeg(300, 200));
    const test::Halves smallHalves = test::brightnessOfHalves(RAWPreviewExtractor().extractJPEG(small, 1024, 0.85));
    EXPECT_EQ(smallHalves.width, 300);
    EXPECT_EQ(smallHalves.height, 200);
    // Portrait images are limited by their height.
    const QString portrait = folder.write(QStringLiteral("portrait.jpg"), test::makeJpeg(1200, 1800));
    const test::Halves portraitHalves = test::brightnessOfHalves(RAWPreviewExtractor().extractJPEG(portrait, 1024, 0.85));
    EXPECT_EQ(portraitHalves.width, 683);
    EXPECT_EQ(portraitHalves.height, 1024);
}

// The buffers JPEG files are read into are kept for the next preview: a file is decoded from its
// own bytes only, never with what an earlier, longer file left behind.
TEST(PreviewExtractor, EachJpegIsDecodedFromItsOwnBytesAlone)
{
    Folder folder;
    const QByteArray whole = test::makeJpeg(2400, 1600);
    const QString wholePath = folder.write(QStringLiteral("whole.jpg"), whole);
    const QString cutPath = folder.write(QStringLiteral("cut.jpg"), whole.left(whole.size() / 2));
    const QString smallPath = folder.write(QStringLiteral("small.jpg"), test::makeJpeg(300, 200));
    struct Step {
        QString path;
        int width; // 0: no preview can be made
    };
    const std::vector<Step> steps{{wholePath, 1024}, {cutPath, 0}, {smallPath, 300}, {wholePath, 1024}, {cutPath, 0}};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        if (steps[i].width == 0) {
            EXPECT_EQ(errorOf(steps[i].path), ExtractError::cannotCreateThumbnail);
            continue;
        }
        EXPECT_EQ(test::brightnessOfHalves(RAWPreviewExtractor().extractJPEG(steps[i].path, 1024, 0.85)).width,
                  steps[i].width);
    }
}

TEST(PreviewExtractor, StoredOrientationIsKept)
{
    Folder folder;
    const QString path = folder.path(QStringLiteral("rotated.jpg"));
    ASSERT_TRUE(test::writeJpegWithMetadata(path, test::makeJpeg(2048, 1024), {{{"Exif.Image.Orientation", "6"}}, {}}));
    const QByteArray preview = RAWPreviewExtractor().extractJPEG(path, 1024, 0.85);
    const test::Halves halves = test::brightnessOfHalves(preview);
    EXPECT_EQ(halves.width, 1024);
    EXPECT_EQ(halves.height, 512);
    EXPECT_GT(halves.left, halves.right + 80);
    EXPECT_FALSE(preview.contains("Exif"));

    const QString raw = folder.write(QStringLiteral("rotated.dng"), test::makeDng(600, 400, false, 6));
    const test::Halves rawHalves = test::brightnessOfHalves(RAWPreviewExtractor().extractJPEG(raw, 1024, 0.85));
    EXPECT_EQ(rawHalves.width, 600);
    EXPECT_EQ(rawHalves.height, 400);
    EXPECT_GT(rawHalves.left, rawHalves.right + 40);
}

TEST(PreviewExtractor, RawIsDevelopedFromTheSensorDataWhateverItsExtension)
{
    Folder folder;
    // Large enough for a half-size decode, and small enough for a full one.
    for (const auto &[width, height] : {std::pair{2400, 1600}, std::pair{1200, 800}}) {
        const QByteArray dng = test::makeDng(width, height, true);
        for (const char *name : {"IMG_1.dng", "IMG_1.NEF", "IMG_1.CR2"}) {
            const QString path = folder.write(QString::fromLatin1(name), dng);
            const test::Halves halves = test::brightnessOfHalves(RAWPreviewExtractor().extractJPEG(path, 1024, 0.85));
            EXPECT_EQ(halves.width, 1024) << name << " " << width;
            EXPECT_EQ(halves.height, 683) << name << " " << width;
            // The embedded preview is dark on the left: the result must come from the sensor data.
            EXPECT_GT(halves.left, halves.right + 40) << name << " " << width;
        }
    }
}

// Auto mode makes previews on whichever pool thread is free, and the pool's threads live on while
// polls keep them busy: developing RAW files must not leave threads behind on each thread that
// asked, or the process would grow by a team of threads for every pool thread that ever made a
// preview. Two waves of threads, each kept alive as pool threads are, develop side by side: the
// second adds itself and nothing more.
TEST(PreviewExtractor, DevelopingRawFilesOnManyThreadsLeavesNoThreadsBehind)
{
    const auto threadCount = [] {
        return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
    };
    Folder folder;
    // Small enough to be demosaiced in full, where the development runs its parallel parts.
    const QString path = folder.write(QStringLiteral("IMG_1.dng"), test::makeDng(1200, 800, false));
    constexpr int kWave = 4;
    std::mutex mutex;
    std::condition_variable changed;
    int developed = 0;
    bool release = false;
    std::vector<std::thread> developers;
    const auto wave = [&] {
        for (int i = 0; i < kWave; ++i) {
            developers.emplace_back([&] {
                const QByteArray preview = RAWPreviewExtractor().extractJPEG(path, 1024, 0.85);
                std::unique_lock lock(mutex);
                EXPECT_FALSE(preview.isEmpty());
                ++developed;
                changed.notify_all();
                // Each developer stays alive, as a pool thread does, while the threads are counted.
                changed.wait(lock, [&] { return release; });
            });
        }
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return developed == int(developers.size()); });
    };

    const qsizetype before = threadCount();
    wave();
    const qsizetype afterOne = threadCount();
    // The developers and one development thread with its team, made once.
    EXPECT_LE(afterOne, before + kWave + 1 + std::max(1, QThread::idealThreadCount()));
    wave();
    EXPECT_EQ(threadCount(), afterOne + kWave);
    {
        const std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    for (std::thread &developer : developers)
        developer.join();
}

TEST(PreviewExtractor, ClaimsOfHugeImagesAreRefused)
{
    Folder folder;
    const QByteArray jpeg = test::makeJpeg(640, 480);
    QByteArray hugeDng = test::makeDng(256, 192, false);
    // Claim 60000 × 60000 pixels in the DNG's width and length entries.
    const QByteArray widthEntry = QByteArray::fromHex("000104000100000000010000");
    const QByteArray lengthEntry = QByteArray::fromHex("0101040001000000c0000000");
    ASSERT_NE(hugeDng.indexOf(widthEntry), -1);
    ASSERT_NE(hugeDng.indexOf(lengthEntry), -1);
    hugeDng.replace(widthEntry, QByteArray::fromHex("000104000100000060ea0000"));
    hugeDng.replace(lengthEntry, QByteArray::fromHex("010104000100000060ea0000"));

    struct Case {
        const char *name;
        const char *file;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"JPEG claiming 60000 x 60000", "huge.jpg", withClaimedSize(jpeg, 60000, 60000)},
        {"DNG claiming 60000 x 60000", "huge.dng", hugeDng},
    };
    for (const Case &c : cases) {
        const QString path = folder.write(QString::fromLatin1(c.file), c.bytes);
        EXPECT_EQ(errorOf(path), ExtractError::cannotCreateThumbnail) << c.name;
        EXPECT_EQ(test::readFile(path), c.bytes) << c.name;
    }
    EXPECT_EQ(errorOf(folder.path()), ExtractError::cannotOpen);
}

} // namespace
