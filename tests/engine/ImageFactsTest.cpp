/*
 * Checks gatherImageFacts on a table of files: JPEGs whose caption is long, blank or absent, a DNG
 * with an empty sidecar, and a path that does not exist. Each row builds an ImageFactsRequest and
 * compares five things with what the row expects: the caption error, the skip decision, whether a
 * preview was taken, the absence of a preview error, and the default caption. Rights are checked
 * only for JPEGs that got a preview.
 */
#include "engine/ImageFacts.h"
#include "support/ImageFixtures.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace varnel {
namespace {

// The gathering stops as early as it can: a file that will be skipped or cannot be read never
// costs a preview.
TEST(ImageFacts, WhatIsGatheredAndWhereTheGatheringStops)
{
    QTemporaryDir folder;
    // This caption has 51 characters. With overwrite off, it counts as already there, so the file
    // is skipped and no preview is made. With overwrite on, the same caption is still reported as
    // the default.
    const QString long51 = QString(51, QLatin1Char('x'));
    const auto jpegWith = [&](const QString &name, const std::optional<QString> &caption) {
        test::EmbeddedFields fields;
        if (caption)
            fields.fields.push_back({"Iptc.Application2.Caption", caption->toStdString()});
        fields.fields.push_back({"Iptc.Application2.Copyright", "© Jo"});
        const QString path = folder.filePath(name);
        EXPECT_TRUE(test::writeJpegWithMetadata(path, test::makeJpeg(320, 240), fields));
        return path;
    };
    const QString raw = folder.filePath(QStringLiteral("IMG_1.DNG"));
    ASSERT_TRUE(test::writeFile(raw, test::makeDng(256, 192, false)));
    // The DNG's sidecar is created empty, so its row expects an empty default caption rather than
    // the "No caption" given for a blank JPEG.
    XMPWriter().createSidecar(folder.filePath(QStringLiteral("IMG_1.xmp")));

    struct Row {
        const char *name;
        QString path;
        bool overwrite;
        bool captionFails, skipped, preview;
        QString defaultCaption;
    };
    const Row rows[] = {
        {"a long caption, not overwritten", jpegWith(QStringLiteral("long.jpg"), long51), false, false, true, false, long51},
        {"a long caption, overwritten", jpegWith(QStringLiteral("long2.jpg"), long51), true, false, false, true, long51},
        {"a blank JPEG caption is none", jpegWith(QStringLiteral("blank.jpg"), QStringLiteral("  ")), false, false, false,
         true, QStringLiteral("No caption")},
        {"a sidecar's empty caption stays empty", raw, false, false, false, true, QString()},
        {"a missing file", folder.filePath(QStringLiteral("gone.jpg")), false, true, false, false, QString()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ImageFactsRequest request;
        request.imagePath = row.path;
        // Only the DNG row is treated as RAW. Every other path, the missing file included, takes
        // the JPEG branch.
        request.jpeg = !row.path.endsWith(QLatin1String(".DNG"));
        request.sidecarPath = XMPWriter::existingSidecarPath(row.path);
        request.overwrite = row.overwrite;
        const ImageFacts facts = gatherImageFacts(request, XMPWriter(), RAWPreviewExtractor());
        EXPECT_EQ(bool(facts.captionError), row.captionFails);
        EXPECT_EQ(facts.alreadyCaptioned, row.skipped);
        EXPECT_EQ(!facts.preview.isEmpty(), row.preview);
        EXPECT_FALSE(facts.previewError);
        EXPECT_EQ(facts.defaultCaption, row.defaultCaption);
        if (row.preview && request.jpeg) {
            EXPECT_EQ(facts.rights, QStringLiteral("© Jo"));
        }
    }
}

} // namespace
} // namespace varnel
