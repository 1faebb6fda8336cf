/*
 * Checks XMPWriter::writeCaption end to end. The caption goes into a single dc:description Alt as
 * both x-default and en-US items, and foreign packets are reshaped while their other properties
 * survive. Missing structure is built, failures leave the file untouched, and the tests cover the
 * declared encoding, file permissions and control-character filtering. Results are read back
 * through readCaption, through XPath counts over the loaded SidecarDocument and, when it is
 * installed, through exiftool's view of the same file.
 */
#include "support/ErrorAssertions.h"
#include "metadata/SidecarDocument.h"
#include "metadata/XMPWriter.h"
#include "support/ExifTool.h"
#include "MetadataTestSupport.h"

#include <QJsonObject>

#include <gtest/gtest.h>

using namespace varnel;
using varnel::test::Folder;

namespace {

// Wraps the given Description elements in one xmpmeta and RDF pair.
QByteArray packet(const QByteArray &descriptions)
{
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        + descriptions + "</rdf:RDF></x:xmpmeta>";
}

// Loads the sidecar and counts the nodes the XPath selects; an unreadable file makes the load
// throw rather than give zero.
int count(const QString &path, const char *expression)
{
    const auto document = XMPWriter().loadSidecarDocument(path);
    return int(document->select(expression).size());
}

QString langItem(const QString &path, const char *language)
{
    const auto document = XMPWriter().loadSidecarDocument(path);
    const auto items = document->select(QStringLiteral("//*[local-name()='description']/*[local-name()='Alt']/*[@xml:lang='%1']")
                                            .arg(QLatin1String(language)));
    return items.empty() ? QStringLiteral("<none>") : sidecar::textContent(items.front());
}

TEST(SidecarWriter, TemplateGetsBothLanguagesAndExiftoolAgrees)
{
    if (!test::exiftoolAvailable())
        GTEST_SKIP() << "exiftool is not installed";
    Folder folder;
    const QString path = folder.write(QStringLiteral("IMG_1.xmp"), XMPWriter::sidecarTemplate());
    // The caption mixes non-ASCII letters with &, < and quotes to check escaping on write and
    // decoding on read.
    const QString caption = QStringLiteral("Café São Paulo: Smith & Jones <win> \"5-3\"");
    XMPWriter().writeCaption(caption, path);

    EXPECT_EQ(XMPWriter().readCaption(path), caption);
    // There is one Alt with exactly two items, x-default and en-US, and both hold the caption.
    EXPECT_EQ(count(path, "//*[local-name()='Alt']"), 1);
    EXPECT_EQ(count(path, "//*[local-name()='li']"), 2);
    EXPECT_EQ(langItem(path, "en-US"), caption);
    const QJsonObject tags = test::exiftoolTags(path, {QStringLiteral("XMP-dc:all")});
    EXPECT_EQ(tags.value(QStringLiteral("XMP-dc:Description")).toString(), caption);
    EXPECT_EQ(tags.value(QStringLiteral("XMP-dc:Description-en-US")).toString(), caption);
    // No backup or temporary file is left beside the sidecar.
    EXPECT_EQ(folder.entries(), QStringList{QStringLiteral("IMG_1.xmp")});

    // A second write changes the texts and adds nothing.
    const QByteArray first = test::readFile(path);
    XMPWriter().writeCaption(QStringLiteral("Second"), path);
    // Writing the same caption twice leaves the counts unchanged, so repeated writes add neither
    // items nor descriptions.
    XMPWriter().writeCaption(QStringLiteral("Second"), path);
    EXPECT_EQ(count(path, "//*[local-name()='li']"), 2);
    EXPECT_EQ(count(path, "//*[local-name()='description']"), 1);
    EXPECT_FALSE(test::readFile(path).contains("pm-keep"));
    EXPECT_EQ(test::exiftoolTags(path, {QStringLiteral("XMP-dc:Description")}).value(QStringLiteral("XMP-dc:Description")).toString(),
              QStringLiteral("Second"));
}

TEST(SidecarWriter, ShapesForeignPacketsAndKeepsEverythingElse)
{
    if (!test::exiftoolAvailable())
        GTEST_SKIP() << "exiftool is not installed";
    // Two descriptions each with a dc:description (the first with two Alts and three
    // languages), a second RDF, a comment and other properties that must survive.
    const QByteArray xml = packet(
        "<!-- keep me -->"
        "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\""
        " photoshop:Credit=\"Agency\">"
        "<photoshop:City>Lyon</photoshop:City>"
        "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">old</rdf:li><rdf:li xml:lang=\"en-US\">old</rdf:li>"
        "<rdf:li xml:lang=\"fr-FR\">ancien</rdf:li></rdf:Alt><rdf:Alt><rdf:li xml:lang=\"x-default\">dup</rdf:li></rdf:Alt></dc:description>"
        "<dc:subject><rdf:Bag><rdf:li>kw</rdf:li></rdf:Bag></dc:subject>"
        "</rdf:Description>"
        "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">"
        "<xmp:Rating>3</xmp:Rating><dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">other</rdf:li></rdf:Alt></dc:description>"
        "</rdf:Description>")
        .replace("</x:xmpmeta>", "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\"/></rdf:RDF></x:xmpmeta>");
    Folder folder;
    const QString path = folder.write(QStringLiteral("foreign.xmp"), xml);
    // The two dc:description properties collapse into one holding a single Alt, and the duplicate
    // Alt and the second RDF are removed. The comment, the City, Credit and Subject properties,
    // and the Rating from the second Description all stay.
    XMPWriter().writeCaption(QStringLiteral("New caption"), path);

    EXPECT_EQ(count(path, "//*[local-name()='description']"), 1);
    EXPECT_EQ(count(path, "//*[local-name()='Alt']"), 1);
    EXPECT_EQ(count(path, "//*[local-name()='RDF']"), 1);
    // The French item of the kept Alt is left alone; only x-default and en-US are rewritten.
    EXPECT_EQ(langItem(path, "fr-FR"), QStringLiteral("ancien"));
    const QByteArray written = test::readFile(path);
    EXPECT_TRUE(written.contains("<!-- keep me -->"));
    const QJsonObject tags = test::exiftoolTags(path, {QStringLiteral("XMP:all")});
    EXPECT_EQ(tags.value(QStringLiteral("XMP-dc:Description")).toString(), QStringLiteral("New caption"));
    EXPECT_EQ(tags.value(QStringLiteral("XMP-dc:Description-en-US")).toString(), QStringLiteral("New caption"));
    EXPECT_EQ(tags.value(QStringLiteral("XMP-photoshop:City")).toString(), QStringLiteral("Lyon"));
    EXPECT_EQ(tags.value(QStringLiteral("XMP-photoshop:Credit")).toString(), QStringLiteral("Agency"));
    EXPECT_EQ(tags.value(QStringLiteral("XMP-dc:Subject")).toString(), QStringLiteral("kw"));
    EXPECT_EQ(tags.value(QStringLiteral("XMP-xmp:Rating")).toInt(), 3);
}

TEST(SidecarWriter, MissingStructureIsCreated)
{
    struct Case {
        const char *name;
        QByteArray xml;
    };
    // Each case lacks one level: there is no RDF, only a Description with a non-empty about, or a
    // Description with no dc properties.
    const Case cases[] = {
        {"no RDF", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>"},
        {"description with an about", packet("<rdf:Description rdf:about=\"uuid:faf5bdd5\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"2\"/>")},
        {"description without dc", packet("<rdf:Description rdf:about=\"\">\n</rdf:Description>")},
    };
    for (const Case &c : cases) {
        Folder folder;
        const QString path = folder.write(QStringLiteral("s.xmp"), c.xml);
        XMPWriter().writeCaption(QStringLiteral("Made"), path);
        EXPECT_EQ(XMPWriter().readCaption(path), QStringLiteral("Made")) << c.name;
        // Afterwards there is exactly one Description and its about is empty, so a uuid about is
        // cleared rather than a second Description being added.
        EXPECT_EQ(count(path, "//*[local-name()='Description']"), 1) << c.name;
        EXPECT_EQ(count(path, "//*[local-name()='Description'][@*[local-name()='about']='']"), 1) << c.name;
    }
}

TEST(SidecarWriter, FailuresLeaveTheSidecarAsItWas)
{
    Folder folder;
    XMPWriter writer;
    try {
        // Writing a caption does not create a missing sidecar.
        writer.writeCaption(QStringLiteral("x"), folder.path(QStringLiteral("none.xmp")));
        FAIL();
    } catch (const Error &error) {
        EXPECT_TRUE(error.is(XMPError::fileMissing));
    }
    // The folder stays empty after the failed write.
    EXPECT_TRUE(folder.entries().isEmpty());

    const QByteArray notXml = "this is not XML <";
    const QString broken = folder.write(QStringLiteral("broken.xmp"), notXml);
    EXPECT_TRUE(test::throwsError(XMLError::notWellFormed, [&] { writer.writeCaption(QStringLiteral("x"), broken); }));
    // The broken file keeps its bytes after the failed write.
    EXPECT_EQ(test::readFile(broken), notXml);

    // The only RDF element the writer can find lies inside the caption it replaces.
    const QByteArray nested = "<x:xmpmeta><rdf:RDF><rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
                              "<dc:description><rdf:Alt><x:xmpmeta><rdf:RDF xmlns:rdf=\"h\"></rdf:RDF></x:xmpmeta>"
                              "</rdf:Alt></dc:description></rdf:Description></rdf:RDF></x:xmpmeta>";
    // The write must fail with writeFailed instead of reporting success, and the file must keep
    // its bytes.
    const QString detached = folder.write(QStringLiteral("nested.xmp"), nested);
    try {
        writer.writeCaption(QStringLiteral("x"), detached);
        ADD_FAILURE() << "a caption that would not be in the file was reported as written";
    } catch (const Error &error) {
        EXPECT_TRUE(error.is(XMPError::writeFailed));
    }
    EXPECT_EQ(test::readFile(detached), nested);

    const QString path = folder.write(QStringLiteral("good.xmp"), XMPWriter::sidecarTemplate());
    {
        // Inside this scope the imposed size limit makes writing the rewritten file fail with
        // cannotWrite.
        test::FileSizeLimit limit(100);
        EXPECT_TRUE(test::throwsError(FileError::cannotWrite,
                                      [&] { writer.writeCaption(QString(400, QLatin1Char('c')), path); }));
    }
    // The template is intact and the listing holds only the three sidecars, so a failed write
    // leaves no partial or temporary file.
    EXPECT_EQ(test::readFile(path), XMPWriter::sidecarTemplate());
    EXPECT_EQ(folder.entries(),
              (QStringList{QStringLiteral("broken.xmp"), QStringLiteral("good.xmp"), QStringLiteral("nested.xmp")}));
}

// A sidecar keeps the encoding it declares when that encoding can carry the new caption back to
// its readers; otherwise it is written in UTF-8 and says so, rather than replaced by a file whose
// caption (or whose markup) no reader can get back.
TEST(SidecarWriter, DeclaredEncodingKeptOnlyWhenItCarriesTheCaption)
{
    const QByteArray bom = "\xEF\xBB\xBF";
    // Builds an XML declaration that names the given encoding.
    const auto declared = [](const char *encoding) {
        return QByteArray("<?xml version=\"1.0\" encoding=\"") + encoding + "\"?>\n";
    };
    const QByteArray city = packet("<rdf:Description rdf:about=\"\" xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\">"
                                   "<photoshop:City>CITY</photoshop:City></rdf:Description>");
    struct Case {
        const char *name;
        QByteArray bytes;
        const char *encodingAfter;
    };
    // The Latin-1 file carries a non-ASCII City byte and keeps its declaration. UTF-7 is rewritten
    // as UTF-8, also when the declaration follows a byte-order mark.
    const Case cases[] = {
        {"Latin-1", declared("ISO-8859-1") + QByteArray(city).replace("CITY", "Z\xFCrich"), "ISO-8859-1"},
        {"UTF-7", declared("UTF-7") + QByteArray(city).replace("CITY", "Zurich"), "UTF-8"},
        {"UTF-7 after a byte-order mark", bom + declared("UTF-7") + QByteArray(city).replace("CITY", "Zurich"), "UTF-8"},
    };
    // The caption holds accented Latin letters, Hebrew letters and a character outside the Basic
    // Multilingual Plane.
    const QString caption = QStringLiteral("S\u00e9bastien M\u00fcller \u05E9\u05DC\u05D5\u05DD \U0001F3C6");
    for (const Case &c : cases) {
        Folder folder;
        const QString path = folder.write(QStringLiteral("e.xmp"), c.bytes);
        XMPWriter().writeCaption(caption, path);
        // Whatever the encoding after writing, readCaption returns the caption unchanged,
        // including in the Latin-1 case.
        EXPECT_EQ(XMPWriter().readCaption(path), caption) << c.name;
        const QByteArray written = test::readFile(path);
        // The written declaration names the expected encoding, and the whole file is printed on
        // failure.
        EXPECT_TRUE(written.contains(QByteArray("encoding=\"") + c.encodingAfter + "\"")) << c.name << "\n" << written.constData();
        // exiftool reads XMP as Unicode whatever the declaration says, as the XMP standard asks.
        if (test::exiftoolAvailable() && QByteArray(c.encodingAfter) == "UTF-8") {
            const QJsonObject tags = test::exiftoolTags(path, {QStringLiteral("XMP:all")});
            EXPECT_EQ(tags.value(QStringLiteral("XMP-dc:Description")).toString(), caption) << c.name;
            EXPECT_EQ(tags.value(QStringLiteral("XMP-photoshop:City")).toString(), QStringLiteral("Zurich")) << c.name;
        }
    }
}

TEST(SidecarWriter, KeepsPermissionsAndControlCharactersAreDropped)
{
    Folder folder;
    const QString path = folder.write(QStringLiteral("p.xmp"), XMPWriter::sidecarTemplate());
    // Owner read-write and group read-only, a mode that the rewrite must not reset.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    XMPWriter().writeCaption(QStringLiteral("Line one\nline\ttwo\u0007\u001b end"), path);
    EXPECT_EQ(QFile::permissions(path) & 0xF0FF, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    EXPECT_EQ(XMPWriter().readCaption(path), QStringLiteral("Line one\nline\ttwo end"));
}

} // namespace
