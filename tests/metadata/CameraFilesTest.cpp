/*
 * Tests caption writing, sidecar writing and RAW preview extraction against real camera files from
 * a shared collection, and skips when the collection or exiftool is absent. Each fixture is copied
 * into its own temporary Folder before anything writes to it. exiftool's tag dump, taken before
 * and after a write, is the reference: the caption fields must hold the new text, every other tag
 * must stay the same, and the JPEG scan data must not change. RAW files fall into two lists, those
 * that must give a preview of a known size and those that must fail with cannotCreateThumbnail.
 */
#include "metadata/RAWPreviewExtractor.h"
#include "metadata/XMPWriter.h"
#include "support/ExifTool.h"
#include "MetadataTestSupport.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

#include "support/CameraFixtures.h"

#include <gtest/gtest.h>

// Real camera files and sidecars written by other programs. They are not part of the project:
// the tests run only where the shared collection (or VARNEL_CAMERA_FIXTURES) is present, and
// work on copies.

using namespace varnel;
using varnel::test::Folder;

namespace {

// Both checks use GTEST_SKIP, which returns from the test body, so nothing after the macro runs
// when either check fails. The argument is pasted next to "/" as adjacent literals, so it must be
// a string literal.
#define REQUIRE_FIXTURES(sub)                                                                                     \
    if (!QDir(test::cameraFixtures() + QStringLiteral("/" sub)).exists())                                                     \
        GTEST_SKIP() << "camera fixtures not found in " << qPrintable(test::cameraFixtures()) << " (set VARNEL_CAMERA_FIXTURES)"; \
    if (!test::exiftoolAvailable())                                                                               \
        GTEST_SKIP() << "exiftool is not installed";

// Copies the fixture under its own file name into the temporary folder and returns the copy's
// path, so the shared collection itself is never written to.
QString copyInto(const Folder &folder, const QString &source)
{
    const QString target = folder.path(QFileInfo(source).fileName());
    QFile::copy(source, target);
    // Owner read and write are set on the copy so that the writer under test can replace it,
    // whatever permissions the source file carried.
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
    return target;
}

TEST(CameraFiles, JpegCaptionWritesAgreeWithExiftool)
{
    REQUIRE_FIXTURES("jpeg");
    const QString caption = QStringLiteral("Test caption: Café São Paulo & friends");
    const QDir source(test::cameraFixtures() + QStringLiteral("/jpeg"));
    // A fresh Folder per file lets the check on its entries at the end of the loop show that the
    // write left no temporary or extra file next to the image.
    for (const QString &name : source.entryList({QStringLiteral("*.jpg")}, QDir::Files)) {
        SCOPED_TRACE(name.toStdString());
        Folder folder;
        const QString path = copyInto(folder, source.filePath(name));
        const QByteArray original = test::readFile(path);
        const QJsonObject before = test::exiftoolTags(path, {QStringLiteral("all")});

        XMPWriter().writeCaptionToImage(path, caption);

        const QJsonObject after = test::exiftoolTags(path, {QStringLiteral("all")});
        for (const char *field : {"IPTC:Caption-Abstract", "ExifIFD:UserComment", "IFD0:ImageDescription"})
            EXPECT_EQ(after.value(QLatin1String(field)).toString(), caption) << field;
        const QStringList keys = before.keys();
        // dc:description is required only when the original file already had some XMP group,
        // because a JPEG without XMP gets no XMP packet added.
        if (std::any_of(keys.begin(), keys.end(), [](const QString &key) { return key.startsWith(QLatin1String("XMP-")); })) {
            EXPECT_EQ(after.value(QStringLiteral("XMP-dc:Description")).toString(), caption);
        }
        test::expectOnlyCaptionFieldsChanged(before, after);
        // Only the scan data is compared, since the metadata segments are expected to differ.
        // Equal scan data shows that the image pixels were carried over byte for byte.
        EXPECT_EQ(test::scanDataOf(test::readFile(path)), test::scanDataOf(original));
        EXPECT_EQ(XMPWriter().readEmbeddedCaption(path), caption);
        EXPECT_EQ(folder.entries(), QStringList{name});
    }
}

TEST(CameraFiles, SidecarsFromOtherProgramsTakeTheCaption)
{
    REQUIRE_FIXTURES("xmp");
    const QString caption = QStringLiteral("Test caption: Café São Paulo & friends");
    const QDir source(test::cameraFixtures() + QStringLiteral("/xmp"));
    for (const QString &name : source.entryList({QStringLiteral("*.xmp")}, QDir::Files)) {
        SCOPED_TRACE(name.toStdString());
        Folder folder;
        const QString path = copyInto(folder, source.filePath(name));
        const QJsonObject before = test::exiftoolTags(path, {QStringLiteral("XMP:all")});
        // The context is read before the write so that the check after the write can show that
        // writing a caption keeps every other context field.
        const XMPContext context = XMPWriter().readContext(path);

        XMPWriter().writeCaption(caption, path);

        EXPECT_EQ(XMPWriter().readCaption(path), caption);
        EXPECT_EQ(XMPWriter().readContext(path), context);
        if (!QJsonDocument(before).toJson().contains("\"XMP-"))
            continue; // exiftool cannot read this one (UTF-16): nothing to compare with
        const QJsonObject after = test::exiftoolTags(path, {QStringLiteral("XMP:all")});
        EXPECT_EQ(after.value(QStringLiteral("XMP-dc:Description")).toString(), caption);
        // Besides the default entry, the en-US language alternative must also hold the new
        // caption.
        EXPECT_EQ(after.value(QStringLiteral("XMP-dc:Description-en-US")).toString(), caption);
        test::expectOnlyCaptionFieldsChanged(before, after);
    }
}

TEST(CameraFiles, RawPreviews)
{
    REQUIRE_FIXTURES("raw");
    const QDir source(test::cameraFixtures() + QStringLiteral("/raw"));
    struct Expected {
        const char *name;
        int width;
        int height;
    };
    // Files LibRaw develops, and files it cannot (pixels stripped, cut off, formats it lacks).
    const Expected decodable[] = {
        {"hsexif_RAW_NIKON_D1.NEF", 1024, 674},
        {"photoprism_canon_eos_6d.dng", 1024, 683},
        {"mdx_Issue_247-1.nef", 681, 1024}, // a JPEG named .nef
    };
    // Each preview is requested at a long side of 1024 and quality 0.85. The expected sizes follow
    // from that, for example 681 by 1024 for the portrait file.
    for (const Expected &e : decodable) {
        const QByteArray preview = RAWPreviewExtractor().extractJPEG(source.filePath(QLatin1String(e.name)), 1024, 0.85);
        const test::Halves halves = test::brightnessOfHalves(preview);
        EXPECT_EQ(halves.width, e.width) << e.name;
        EXPECT_EQ(halves.height, e.height) << e.name;
        // The two halves' brightness must add up to more than 20, so that a preview that decodes
        // but is all black still fails.
        EXPECT_GT(halves.left + halves.right, 20) << e.name; // real pixels, not black
    }
    // Each of these files must throw an Error with cannotCreateThumbnail. If a call returns
    // instead, ADD_FAILURE records a failure naming the file.
    for (const char *name : {"exiftool_CanonRaw.cr2", "exiv2_Canon-R6-pruned.CR3", "nomexif_canon-r6.cr3",
                             "exiftool_FujiFilm.raf", "filetype_fixture.orf", "filetype_fixture-sony-zv-e10.arw",
                             "exifpy_nikon_z_9_high_efficiency_compressed_dx_cropped_max_overexposed.dng"}) {
        try {
            RAWPreviewExtractor().extractJPEG(source.filePath(QLatin1String(name)), 1024, 0.85);
            ADD_FAILURE() << name << " gave a preview";
        } catch (const Error &error) {
            EXPECT_TRUE(error.is(ExtractError::cannotCreateThumbnail)) << name;
        }
    }
}

} // namespace
