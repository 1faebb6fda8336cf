/*
 * Feeds malformed image and sidecar bytes to every reader and writer and checks that each one
 * reports the expected error, or no error, and leaves the file byte for byte as it was, with no
 * extra file in the folder. The outcome helper turns any call into a string, so one comparison
 * checks both whether the call threw and which domain and code it threw. Readers of corrupt images
 * must give empty answers, while the image writer and the preview extractor must fail. A file that
 * does not exist gives fileMissing or cannotOpen instead.
 */
#include "metadata/RAWPreviewExtractor.h"
#include "metadata/XMPWriter.h"
#include "MetadataTestSupport.h"

#include <gtest/gtest.h>

using namespace varnel;
using varnel::test::Folder;

namespace {

// Runs `operation` and names what it threw as "Domain::code", "" when it returned.
template <typename Operation>
std::string outcome(Operation operation)
{
    // An empty string means the call returned. An Error gives its domain name and code name, for
    // example "XMPError::parseFailed". Any other std::exception gives "unexpected: " followed by
    // its message, so the comparison fails with readable text. Exceptions of other types are not
    // caught.
    try {
        operation();
        return "";
    } catch (const Error &error) {
        return std::string(error.domain().name().data()) + "::" + error.codeName().toStdString();
    } catch (const std::exception &error) {
        return std::string("unexpected: ") + error.what();
    }
}

} // namespace

TEST(CorruptInputs, ImagesGiveTheirErrorsAndStayUnchanged)
{
    const QByteArray jpeg = test::makeJpeg(640, 480);
    struct Case {
        const char *file;
        QByteArray bytes;
    };
    // The cases cover an empty file, a JPEG cut in half, only its first 30 bytes, plain text with
    // a raw suffix, a DNG cut to 64 bytes under a NEF name, and 4096 copies of one byte under a
    // CR2 name.
    const Case cases[] = {
        {"empty.jpg", QByteArray()},
        {"cut.jpg", jpeg.left(jpeg.size() / 2)},
        {"headers-only.jpg", jpeg.left(30)},
        {"notes.CR3", "These are my notes, not a picture.\n"},
        {"broken.NEF", test::makeDng(256, 192, false).left(64)},
        {"random.CR2", QByteArray(4096, '\x5a')},
    };
    Folder folder;
    XMPWriter writer;
    RAWPreviewExtractor extractor;
    for (const Case &c : cases) {
        const QString path = folder.write(QString::fromLatin1(c.file), c.bytes);
        SCOPED_TRACE(c.file);
        // Readers: no readable metadata means empty answers, not errors.
        EXPECT_EQ(outcome([&] { EXPECT_EQ(writer.readEmbeddedCaption(path), std::nullopt); }), "");
        EXPECT_EQ(outcome([&] { EXPECT_FALSE(writer.extractContextFromImage(path).hasContent()); }), "");
        EXPECT_EQ(outcome([&] { EXPECT_EQ(writer.readImageRights(path), std::nullopt); }), "");
        EXPECT_EQ(outcome([&] { EXPECT_EQ(writer.readImageCreator(path), std::nullopt); }), "");
        // Unlike the readers, the writer must reject every case with parseFailed before anything
        // is written.
        EXPECT_EQ(outcome([&] { writer.writeCaptionToImage(path, QStringLiteral("A caption")); }), "XMPError::parseFailed");
        EXPECT_EQ(outcome([&] { extractor.extractJPEG(path, 1024, 0.85); }), "ExtractError::cannotCreateThumbnail");
        EXPECT_EQ(test::readFile(path), c.bytes);
    }
    // One entry per case means the failed writes left no temporary file behind.
    EXPECT_EQ(folder.entries().size(), std::size(cases));

    // A file that does not exist is treated unlike a corrupt one: each reader throws fileMissing
    // here instead of returning an empty answer.
    const QString missing = folder.path(QStringLiteral("missing.jpg"));
    EXPECT_EQ(outcome([&] { writer.readEmbeddedCaption(missing); }), "XMPError::fileMissing");
    EXPECT_EQ(outcome([&] { writer.extractContextFromImage(missing); }), "XMPError::fileMissing");
    EXPECT_EQ(outcome([&] { writer.readImageRights(missing); }), "XMPError::fileMissing");
    EXPECT_EQ(outcome([&] { writer.readImageCreator(missing); }), "XMPError::fileMissing");
    EXPECT_EQ(outcome([&] { writer.writeCaptionToImage(missing, QStringLiteral("x")); }), "XMPError::fileMissing");
    // The extractor reports the absent file in its own domain, with cannotOpen.
    EXPECT_EQ(outcome([&] { extractor.extractJPEG(missing, 1024, 0.85); }), "ExtractError::cannotOpen");
    EXPECT_EQ(folder.entries().size(), std::size(cases));
}

TEST(CorruptInputs, SidecarsGiveTheParsersErrorAndStayUnchanged)
{
    // The cases are an empty file, text that is not XML, unclosed elements, bytes that start with
    // the UTF-16 little-endian byte order mark, and the sidecar template cut to 200 bytes.
    const QByteArray cases[] = {
        QByteArray(),
        "not XML at all",
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF>",
        "\xff\xfe\x00\x01garbage",
        XMPWriter::sidecarTemplate().left(200),
    };
    Folder folder;
    XMPWriter writer;
    for (const QByteArray &bytes : cases) {
        // Every case reuses the name IMG_1.xmp, so the folder must keep holding exactly that one
        // entry.
        const QString path = folder.write(QStringLiteral("IMG_1.xmp"), bytes);
        SCOPED_TRACE(bytes.left(30).toStdString());
        EXPECT_EQ(outcome([&] { writer.readCaption(path); }), "XMLError::notWellFormed");
        EXPECT_EQ(outcome([&] { writer.readRights(path); }), "XMLError::notWellFormed");
        EXPECT_EQ(outcome([&] { writer.readCreator(path); }), "XMLError::notWellFormed");
        EXPECT_EQ(outcome([&] { writer.readContext(path); }), "XMLError::notWellFormed");
        // writeCaption fails with the same parser error as the readers, so it parses the sidecar
        // before changing anything, and the file bytes are checked right after.
        EXPECT_EQ(outcome([&] { writer.writeCaption(QStringLiteral("x"), path); }), "XMLError::notWellFormed");
        EXPECT_EQ(test::readFile(path), bytes);
        EXPECT_EQ(folder.entries(), QStringList{QStringLiteral("IMG_1.xmp")});
    }
}
