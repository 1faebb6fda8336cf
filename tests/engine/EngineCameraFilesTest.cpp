/*
 * Runs the engine's single-file captioning over a shared collection of real camera files. Each
 * file is first copied into a fresh EngineFixture folder, so the engine only writes to copies.
 * Each test queues a canned caption reply on the fixture's fake model, calls single() on the copy
 * and reads the result back with exiftool. JPEG captions are read from the embedded IPTC field,
 * and RAW captions from the sidecar at XMPWriter::sidecarPath. The bytes that must stay as they
 * were are compared against a reading taken before the call. All three tests skip rather than fail
 * when the collection or exiftool is absent.
 */
#include "engine/EngineFixture.h"
#include "support/CameraFixtures.h"
#include "support/ExifTool.h"
#include "support/ImageFixtures.h"

#include <QDirIterator>

#include <gtest/gtest.h>

// The single-file road over real camera files (not part of the project: these tests run only
// where the shared collection is present, on copies).

namespace varnel {
namespace {

using test::EngineFixture;
using test::FakeOpenAIServer;

// GTEST_SKIP returns from the enclosing test body, so this must run at the top of a test. It skips
// when either the raw or the jpeg collection is missing, or when exiftool cannot be run.
#define REQUIRE_CAMERA_FILES()                                                                                      \
    if (!test::hasCameraFixtures(QStringLiteral("raw")) || !test::hasCameraFixtures(QStringLiteral("jpeg")))        \
        GTEST_SKIP() << "camera fixtures not found in " << qPrintable(test::cameraFixtures())                        \
                     << " (set VARNEL_CAMERA_FIXTURES)";                                                             \
    if (!test::exiftoolAvailable())                                                                                 \
        GTEST_SKIP() << "exiftool is not installed";

// Puts a copy of source at name inside the fixture's folder and returns its path. The folder is
// created first, because the copy needs it to exist.
QString copyInto(EngineFixture &f, const QString &source, const QString &name)
{
    const QString target = f.path(name);
    QDir().mkpath(f.folder());
    QFile::copy(source, target);
    // The copy's mode is set to exactly owner read and write, so the engine can rewrite it
    // whatever mode the source file had.
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
    return target;
}

// Every JPEG in the collection must gain the caption in IPTC Caption-Abstract. Its image data must
// stay identical, and any sidecar of the same base name must stay byte-for-byte unchanged.
TEST(EngineCameraFiles, EveryJpegIsCaptionedWithoutTouchingItsPicture)
{
    REQUIRE_CAMERA_FILES();
    // Only *.jpg files directly in the jpeg folder are visited; without
    // QDirIterator::Subdirectories the walk is not recursive.
    QDirIterator files(test::cameraFixtures() + QStringLiteral("/jpeg"), {QStringLiteral("*.jpg")}, QDir::Files);
    while (files.hasNext()) {
        const QString source = files.next();
        SCOPED_TRACE(source.toStdString());
        // A new fixture per file keeps replies, request counts and logs from leaking between
        // files.
        EngineFixture f;
        const QString jpeg = copyInto(f, source, QFileInfo(source).fileName());
        // The image data is taken before the call, to be compared with the written file
        // afterwards.
        const QByteArray picture = test::scanDataOf(test::readFile(jpeg));
        // A Lightroom export with its own sidecar: the sidecar is only shown in the log.
        const QString sidecar = f.path(QFileInfo(source).completeBaseName() + QStringLiteral(".xmp"));
        const QString sidecarSource
            = test::cameraFixtures() + QStringLiteral("/xmp/") + QFileInfo(source).completeBaseName() + QStringLiteral(".xmp");
        if (QFileInfo::exists(sidecarSource))
            QFile::copy(sidecarSource, sidecar);
        // When no sidecar was copied, this reading is what the after-call comparison and the log
        // check below are measured against.
        const QByteArray sidecarBefore = test::readFile(sidecar);

        // Exactly one reply is queued, so a second request from the engine would find none; the
        // count check below pins it to one.
        f.model.enqueue(FakeOpenAIServer::captionReply(QStringLiteral("Caption «written» for a real file")));
        EXPECT_TRUE(f.single(jpeg));
        EXPECT_EQ(f.model.requestCount(), 1u);
        const QJsonObject tags = test::exiftoolTags(jpeg, {QStringLiteral("IPTC:Caption-Abstract")});
        EXPECT_EQ(tags[QStringLiteral("IPTC:Caption-Abstract")].toString(), QStringLiteral("Caption «written» for a real file"));
        // Metadata may change, but the image data must match the copy taken before captioning.
        EXPECT_EQ(test::scanDataOf(test::readFile(jpeg)), picture);
        EXPECT_EQ(test::readFile(sidecar), sidecarBefore);
        // The dump line is only expected when a non-empty sidecar was present.
        if (!sidecarBefore.isEmpty()) {
            EXPECT_TRUE(f.logText().contains(QStringLiteral("[Analyzer] XMP dump for ")));
        }
    }
}

// Each row says whether the engine can get a preview out of that RAW file. Decodable files get a
// captioned sidecar. The rest fail before any model request and keep the untouched template
// sidecar. The RAW file's own bytes must never change in either case.
TEST(EngineCameraFiles, RawFilesAreCaptionedOrFailCleanly)
{
    REQUIRE_CAMERA_FILES();
    struct Row {
        QString file;
        bool decodes;
    };
    const std::vector<Row> rows = {
        {QStringLiteral("hsexif_RAW_NIKON_D1.NEF"), true},
        {QStringLiteral("photoprism_canon_eos_6d.dng"), true},
        // A JPEG under a RAW name: its picture is decoded all the same.
        {QStringLiteral("mdx_Issue_247-1.nef"), true},
        {QStringLiteral("exiftool_CanonRaw.cr2"), false},
        {QStringLiteral("exiv2_Canon-R6-pruned.CR3"), false},
        {QStringLiteral("exiftool_FujiFilm.raf"), false},
        {QStringLiteral("filetype_fixture.orf"), false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.file.toStdString());
        EngineFixture f;
        // The copy keeps the fixture file's name, so the sidecar path and the failure log line
        // both refer to it by that name.
        const QString raw = copyInto(f, test::cameraFixtures() + QStringLiteral("/raw/") + row.file, row.file);
        const QByteArray before = test::readFile(raw);
        f.model.enqueue(FakeOpenAIServer::captionReply(QStringLiteral("Caption for a raw file")));
        // single() returns whether the file was captioned; it must equal the row's decodes flag.
        EXPECT_EQ(f.single(raw), row.decodes);
        EXPECT_EQ(test::readFile(raw), before);
        // The sidecar sits beside the copy at the path XMPWriter derives from the RAW file's path.
        const QString sidecar = XMPWriter::sidecarPath(raw);
        if (row.decodes) {
            EXPECT_EQ(test::exiftoolTags(sidecar, {QStringLiteral("XMP-dc:Description")})[QStringLiteral("XMP-dc:Description")]
                          .toString(),
                      QStringLiteral("Caption for a raw file"));
        } else {
            // A file whose preview cannot be extracted never reaches the model and counts as
            // exactly one failure.
            EXPECT_EQ(f.model.requestCount(), 0u);
            EXPECT_EQ(f.status.failed(), 1);
            EXPECT_TRUE(f.logText().contains(QStringLiteral("[Analyzer] Failed to extract preview for ") + row.file));
            // The sidecar made before the preview stays: it is the template, without a caption.
            EXPECT_EQ(test::readFile(sidecar), XMPWriter::sidecarTemplate());
        }
    }
}

// Foreign sidecars beside a DNG must feed their keywords into the prompt. The caption is written
// into the sidecar, while its XMP-dc:Subject values stay exactly as they were.
TEST(EngineCameraFiles, SidecarsOfOtherProgramsGiveContextAndKeepTheirContent)
{
    REQUIRE_CAMERA_FILES();
    if (!test::hasCameraFixtures(QStringLiteral("xmp")))
        GTEST_SKIP() << "no sidecars in " << qPrintable(test::cameraFixtures());
    // A Lightroom sidecar with keywords and a digiKam one with CR LF line ends, each beside a
    // real DNG.
    for (const QString &name : {QStringLiteral("imagemeta_1.xmp"), QStringLiteral("mdx_digikam-example.xmp")}) {
        SCOPED_TRACE(name.toStdString());
        EngineFixture f;
        // Both copies share the base name IMG_7, which is what pairs the DNG with the copied
        // sidecar.
        const QString raw = copyInto(f, test::cameraFixtures() + QStringLiteral("/raw/photoprism_canon_eos_6d.dng"),
                                     QStringLiteral("IMG_7.dng"));
        const QString sidecar = copyInto(f, test::cameraFixtures() + QStringLiteral("/xmp/") + name, QStringLiteral("IMG_7.xmp"));
        // The subject values are read before the call, to be compared with the same tag
        // afterwards.
        const QJsonObject before = test::exiftoolTags(sidecar, {QStringLiteral("XMP-dc:Subject")});
        f.model.enqueue(FakeOpenAIServer::captionReply(QStringLiteral("Caption beside another program's sidecar")));
        EXPECT_TRUE(f.single(raw));
        // ASSERT rather than EXPECT, because requests()[0] below would be out of range without a
        // request.
        ASSERT_EQ(f.model.requestCount(), 1u);
        // The keywords from the sidecar must show up as a "- Keywords: " context line in the
        // prompt.
        EXPECT_TRUE(EngineFixture::promptOf(f.model.requests()[0]).contains(QStringLiteral("- Keywords: ")));
        EXPECT_EQ(test::exiftoolTags(sidecar, {QStringLiteral("XMP-dc:Subject")}), before);
        EXPECT_EQ(test::exiftoolTags(sidecar, {QStringLiteral("XMP-dc:Description")})[QStringLiteral("XMP-dc:Description")]
                      .toString(),
                  QStringLiteral("Caption beside another program's sidecar"));
    }
}

} // namespace
} // namespace varnel
