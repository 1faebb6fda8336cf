/*
 * Covers sidecar file handling in XMPWriter: the fixed template, naming a sidecar after its image,
 * creating one with or without replacement, load failures and their error codes, and how entity
 * declarations in a packet are handled on read and write. The PacketShaping fixture drives the
 * sidecar:: helpers directly on small SidecarDocument trees. It checks that each ensure step
 * either finds an existing node or creates exactly one. Most tests write into a temporary Folder
 * and compare its listing to show that no extra files are left behind.
 */
#include "support/ErrorAssertions.h"
#include "metadata/SidecarDocument.h"
#include "metadata/XMPWriter.h"
#include "support/LogCapture.h"
#include "MetadataTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace varnel;
using varnel::test::Folder;

namespace {

// Read once at static initialization and used as the expected bytes wherever a test creates a
// sidecar.
const QByteArray templateBytes = XMPWriter::sidecarTemplate();

TEST(SidecarFiles, TemplateIsTheFixedPacket)
{
    // The template is pinned in byte size and line count, so any edit to it shows up here.
    EXPECT_EQ(templateBytes.size(), 498);
    const QList<QByteArray> lines = templateBytes.split('\n');
    ASSERT_EQ(lines.size(), 14);
    EXPECT_EQ(lines.first(), "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>");
    EXPECT_EQ(lines.first().size(), 50);
    EXPECT_EQ(lines.last(), "<?xpacket end=\"w\"?>");
    // The eighth line is the empty x-default caption item that a later writeCaption fills in.
    EXPECT_EQ(lines.at(7), "               <rdf:li xml:lang=\"x-default\"></rdf:li>");
}

TEST(SidecarFiles, NameReplacesOnlyTheLastExtension)
{
    // Only the text after the last dot is replaced, and always with lower-case xmp whatever the
    // image's case. A name with no dot gets .xmp appended.
    const std::pair<const char *, const char *> cases[] = {
        {"/shoot/game.day.NEF", "/shoot/game.day.xmp"},
        {"/shoot/a.b.CR2", "/shoot/a.b.xmp"},
        {"/shoot/DSC_1.nef", "/shoot/DSC_1.xmp"},
        {"/shoot/IMG_0412.CR3", "/shoot/IMG_0412.xmp"},
        {"relative/x.dng", "relative/x.xmp"},
        {"/shoot/noextension", "/shoot/noextension.xmp"},
    };
    for (const auto &[image, sidecar] : cases)
        EXPECT_EQ(XMPWriter::sidecarPath(QString::fromUtf8(image)), QString::fromUtf8(sidecar)) << image;
}

TEST(SidecarFiles, ExistingSidecarWithCapitalExtensionIsFound)
{
    Folder folder;
    folder.write(QStringLiteral("IMG_1.XMP"), templateBytes);
    // With only IMG_1.XMP present, the capitalized file is returned instead of the lower-case
    // default.
    EXPECT_EQ(XMPWriter::existingSidecarPath(folder.path(QStringLiteral("IMG_1.CR2"))), folder.path(QStringLiteral("IMG_1.XMP")));
    // The lower-case rule wins when both exist, and is the answer when none exists.
    folder.write(QStringLiteral("IMG_1.xmp"), templateBytes);
    EXPECT_EQ(XMPWriter::existingSidecarPath(folder.path(QStringLiteral("IMG_1.CR2"))), folder.path(QStringLiteral("IMG_1.xmp")));
    EXPECT_EQ(XMPWriter::existingSidecarPath(folder.path(QStringLiteral("IMG_2.CR2"))), folder.path(QStringLiteral("IMG_2.xmp")));
}

TEST(SidecarFiles, CreateWritesTheTemplateAndReplacesAnExistingFile)
{
    Folder folder;
    const QString path = folder.path(QStringLiteral("a.xmp"));
    XMPWriter writer;
    writer.createSidecar(path);
    // A fresh sidecar holds exactly the template bytes.
    EXPECT_EQ(test::readFile(path), templateBytes);
    writer.writeCaption(QStringLiteral("A caption"), path);
    // Recreating after a caption write restores the template, so createSidecar replaces the file
    // rather than merging into it. The folder listing shows no leftover temporary file.
    writer.createSidecar(path);
    EXPECT_EQ(test::readFile(path), templateBytes);
    EXPECT_EQ(folder.entries(), QStringList{QStringLiteral("a.xmp")});

    // createSidecar reports a missing parent folder as cannotWrite, while createSidecarIfAbsent
    // below reports cannotCreate for the same kind of path.
    EXPECT_TRUE(test::throwsError(FileError::cannotWrite, [&] { writer.createSidecar(folder.path(QStringLiteral("missing/a.xmp"))); }));
}

TEST(SidecarFiles, CreateIfAbsentNeverReplacesASidecar)
{
    Folder folder;
    XMPWriter writer;
    const QString path = folder.path(QStringLiteral("IMG_1.xmp"));
    // Returns true only when this call created the file.
    EXPECT_TRUE(writer.createSidecarIfAbsent(path));
    EXPECT_EQ(test::readFile(path), templateBytes);

    const QByteArray ingested = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><!-- from the ingest software --></x:xmpmeta>";
    test::writeFile(path, ingested);
    // An existing sidecar of any content yields false and keeps its bytes.
    EXPECT_FALSE(writer.createSidecarIfAbsent(path));
    EXPECT_EQ(test::readFile(path), ingested);
    EXPECT_EQ(folder.entries(), QStringList{QStringLiteral("IMG_1.xmp")});

    // Of several creators racing for the same name exactly one creates it.
    const QString racePath = folder.path(QStringLiteral("IMG_2.xmp"));
    std::atomic<int> created = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] { created += writer.createSidecarIfAbsent(racePath) ? 1 : 0; });
    for (auto &thread : threads)
        thread.join();
    // There is exactly one creator, and the threads that lost did not overwrite its template.
    EXPECT_EQ(created, 1);
    EXPECT_EQ(test::readFile(racePath), templateBytes);
    EXPECT_EQ(folder.entries(), (QStringList{QStringLiteral("IMG_1.xmp"), QStringLiteral("IMG_2.xmp")}));

    // A sidecar saved with a capital extension is found and not doubled by a lower-case one.
    const QString capital = folder.write(QStringLiteral("IMG_3.XMP"), ingested);
    // existingSidecarPath returns the .XMP name here, so the create call sees an existing file and
    // returns false.
    EXPECT_FALSE(writer.createSidecarIfAbsent(XMPWriter::existingSidecarPath(folder.path(QStringLiteral("IMG_3.CR2")))));
    EXPECT_EQ(test::readFile(capital), ingested);
    EXPECT_FALSE(QFile::exists(folder.path(QStringLiteral("IMG_3.xmp"))));

    EXPECT_TRUE(test::throwsError(FileError::cannotCreate,
                                  [&] { writer.createSidecarIfAbsent(folder.path(QStringLiteral("missing/a.xmp"))); }));
}

TEST(SidecarFiles, LoadErrors)
{
    Folder folder;
    XMPWriter writer;
    try {
        writer.loadSidecarDocument(folder.path(QStringLiteral("none.xmp")));
        // Reached only if loadSidecarDocument returned without throwing.
        FAIL() << "no error";
    } catch (const Error &error) {
        EXPECT_TRUE(error.is(XMPError::fileMissing));
        EXPECT_EQ(error.userText(), QStringLiteral("XMP sidecar not found."));
    }
    const QString broken = folder.write(QStringLiteral("broken.xmp"), "<x:xmpmeta><rdf:RDF>");
    // An unclosed root, plain text and an empty file are all treated as XML that is not well
    // formed.
    EXPECT_TRUE(test::throwsError(XMLError::notWellFormed, [&] { writer.loadSidecarDocument(broken); }));
    const QString text = folder.write(QStringLiteral("text.xmp"), "just some words");
    EXPECT_TRUE(test::throwsError(XMLError::notWellFormed, [&] { writer.readCaption(text); }));
    const QString empty = folder.write(QStringLiteral("empty.xmp"), "");
    EXPECT_TRUE(test::throwsError(XMLError::notWellFormed, [&] { writer.readCaption(empty); }));
    // A folder where the sidecar should be is a file-system error, not a missing file.
    QDir(folder.path()).mkdir(QStringLiteral("dir.xmp"));
    // Opening a directory fails as cannotRead rather than fileMissing, since the path exists.
    EXPECT_TRUE(test::throwsError(FileError::cannotRead, [&] { writer.readCaption(folder.path(QStringLiteral("dir.xmp"))); }));
    // A 33 MiB element body trips the size check, which is reported as tooLarge rather than as a
    // parse failure.
    const QString huge = folder.write(QStringLiteral("huge.xmp"), "<a>" + QByteArray(33 * 1024 * 1024, 'x') + "</a>");
    EXPECT_TRUE(test::throwsError(XMLError::tooLarge, [&] { writer.readCaption(huge); }));
}

TEST(SidecarFiles, ErrorTexts)
{
    // The user reads the sentence; a log line names the case.
    const std::pair<XMPError, const char *> rows[] = {
        {XMPError::fileMissing, "XMP sidecar not found."},
        {XMPError::parseFailed, "Failed to parse XMP XML."},
        {XMPError::noPacket, "XMP packet missing root."},
        {XMPError::writeFailed, "Failed to write XMP file."},
    };
    for (const auto &[code, text] : rows) {
        EXPECT_EQ(Error(code).userText(), QString::fromUtf8(text));
        // The log text of each code is its code name, not the user sentence.
        EXPECT_EQ(Error(code).logText(), Error(code).codeName());
    }
    EXPECT_EQ(Error(XMPError::fileMissing).logText(), QStringLiteral("fileMissing"));
}

TEST(SidecarFiles, EntitiesAreNeitherLoadedNorExpanded)
{
    Folder folder;
    // This file's content must never show up in what the reader returns or the writer saves.
    const QString secret = folder.write(QStringLiteral("secret.txt"), "TOP-SECRET-CONTENT");
    const QByteArray xxe = "<?xml version=\"1.0\"?>\n"
                           "<!DOCTYPE x:xmpmeta [<!ENTITY xxe SYSTEM \"file://" + secret.toUtf8() + "\">"
                           "<!ENTITY local \"EXPANDED\">]>\n"
                           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                           "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                           "xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\">"
                           "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">A&xxe;B&local;</rdf:li></rdf:Alt></dc:description>"
                           "<photoshop:City>&xxe;</photoshop:City>"
                           "</rdf:Description></rdf:RDF></x:xmpmeta>";
    const QString path = folder.write(QStringLiteral("xxe.xmp"), xxe);
    XMPWriter writer;
    // Both entity references drop out of the caption, leaving A and B: the external file is not
    // loaded and the internal entity is not expanded.
    EXPECT_EQ(writer.readCaption(path), QStringLiteral("AB"));
    // A City that holds only an unexpanded reference reads as absent.
    EXPECT_EQ(writer.readContext(path).city, std::nullopt);

    // Rewriting replaces the caption but keeps the unexpanded City reference verbatim in the saved
    // bytes.
    writer.writeCaption(QStringLiteral("New caption"), path);
    const QByteArray written = test::readFile(path);
    EXPECT_FALSE(written.contains("TOP-SECRET-CONTENT"));
    EXPECT_FALSE(written.contains("EXPANDED</photoshop"));
    EXPECT_TRUE(written.contains("<photoshop:City>&xxe;</photoshop:City>"));
    EXPECT_EQ(writer.readCaption(path), QStringLiteral("New caption"));

    // A billion-laughs document fails to parse instead of exhausting memory.
    QByteArray laughs = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY l0 \"ha\">";
    // Eleven levels of ten references each make l11 stand for 10^11 copies of ha, about 200 GB if
    // expanded.
    for (int i = 1; i < 12; ++i)
        laughs += QStringLiteral("<!ENTITY l%1 \"&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;\">").arg(i).arg(i - 1).toUtf8();
    laughs += "]><r>&l11;</r>";
    const QString bomb = folder.write(QStringLiteral("bomb.xmp"), laughs);
    // Either outcome passes: no caption, or an error from the XML family.
    try {
        const auto caption = writer.readCaption(bomb);
        EXPECT_FALSE(caption.has_value());
    } catch (const Error &error) {
        EXPECT_TRUE(error.codeIn<XMLError>()) << error.userText().toStdString();
    }
}

// The packet-shaping steps on small documents.
class PacketShaping : public ::testing::Test
{
protected:
    // Parses a literal into a SidecarDocument for the shaping helpers.
    SidecarDocument parse(const char *xml) { return SidecarDocument::parse(QByteArray(xml)); }
    // Serializes the document back to text so tests can look for substrings.
    static QString serialized(const SidecarDocument &document) { return QString::fromUtf8(document.serialize()); }
};

TEST_F(PacketShaping, EnsureDescriptionClearsAboutOfTheOnlyDescription)
{
    auto document = parse("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                          "<rdf:Description rdf:about=\"uuid:1234\"/></rdf:RDF></x:xmpmeta>");
    // Picks the first Description with an empty about under the first RDF, matching by local name
    // so any prefix works.
    const QString expression = QStringLiteral(
        "(//*[local-name()='RDF'])[1]/*[local-name()='Description'][@*[local-name()='about']=''][1]");
    // No Description matches the expression, so the only one is reused with its about cleared to
    // empty instead of a second one being added.
    xmlNodePtr description = sidecar::ensureDescription(document, expression, document.root(), xmpns::rdf);
    EXPECT_EQ(sidecar::localName(description), QStringLiteral("Description"));
    EXPECT_EQ(document.select("//*[local-name()='Description']").size(), 1u);
    EXPECT_TRUE(serialized(document).contains(QStringLiteral("rdf:about=\"\"")));

    auto bare = parse("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>");
    // With no RDF at all, both RDF and Description are created under the root. The Description
    // gets an empty about and its own rdf namespace declaration.
    xmlNodePtr created = sidecar::ensureDescription(bare, expression, bare.root(), xmpns::rdf);
    EXPECT_EQ(sidecar::qualifiedName(created), QStringLiteral("rdf:Description"));
    EXPECT_EQ(serialized(bare).trimmed(),
              QStringLiteral("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                             "<rdf:Description xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" rdf:about=\"\"/>"
                             "</rdf:RDF></x:xmpmeta>"));
}

TEST_F(PacketShaping, DcDescriptionAltAndLangItem)
{
    auto document = parse("<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\">\n   "
                          "</rdf:Description></rdf:RDF>");
    xmlNodePtr description = document.select("//*[local-name()='Description']").front();
    // dc:description is inserted as the first child, ahead of the whitespace text, and a second
    // call returns the same node.
    xmlNodePtr dc = sidecar::ensureDcDescription(document, nullptr, description, xmpns::dc);
    EXPECT_EQ(description->children, dc); // before the whitespace text
    EXPECT_EQ(sidecar::ensureDcDescription(document, nullptr, description, xmpns::dc), dc);

    // Given an empty list of candidates, ensureAlt creates a new Alt on each call, hence three.
    for (int i = 0; i < 3; ++i)
        sidecar::ensureAlt(document, {}, xmpns::rdf, dc);
    auto alts = document.select("//*[local-name()='Alt']");
    ASSERT_EQ(alts.size(), 3u);
    // Given the candidates, ensureAlt keeps and returns the first one and removes the others.
    EXPECT_EQ(sidecar::ensureAlt(document, alts, xmpns::rdf, dc), alts.front());
    EXPECT_EQ(document.select("//*[local-name()='Alt']").size(), 1u);

    xmlNodePtr xDefault = sidecar::ensureLangItem(document, QStringLiteral("x-default"), alts.front(), xmpns::rdf);
    // A missing language item is appended after the existing ones and starts empty.
    xmlNodePtr enUS = sidecar::ensureLangItem(document, QStringLiteral("en-US"), alts.front(), xmpns::rdf);
    EXPECT_NE(xDefault, enUS);
    EXPECT_EQ(xDefault->next, enUS);
    // An existing language item is returned rather than duplicated.
    EXPECT_EQ(sidecar::ensureLangItem(document, QStringLiteral("x-default"), alts.front(), xmpns::rdf), xDefault);
    EXPECT_TRUE(serialized(document).contains(
        QStringLiteral("<rdf:li xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" xml:lang=\"en-US\"/>")));
}

TEST_F(PacketShaping, TextIsStoredAsTextWithForbiddenCharactersRemoved)
{
    auto document = parse("<a><b>old</b></a>");
    xmlNodePtr b = document.select("//b").front();
    // U+0001 and U+0008 are removed and the tab is kept. The rest is stored as text, so & and <
    // are escaped when serialized.
    sidecar::setText(b, QStringLiteral("Tom & Jerry <3 \"quoted\"\u0001\u0008 tab\there"));
    EXPECT_EQ(sidecar::textContent(b), QStringLiteral("Tom & Jerry <3 \"quoted\" tab\there"));
    EXPECT_TRUE(serialized(document).contains(QStringLiteral("Tom &amp; Jerry &lt;3")));
}

} // namespace
