/*
 * Checks the sidecar readers of XMPWriter: readCaption, readRights with its exact log trail, and
 * readCreator, plus the error each one throws for a missing file. Cases are built as small packets
 * with the packet and alt helpers, written into a temporary Folder and read back with one
 * XMPWriter.
 */
#include "support/ErrorAssertions.h"
#include "metadata/XMPWriter.h"
#include "support/LogCapture.h"
#include "MetadataTestSupport.h"

#include <gtest/gtest.h>

using namespace varnel;
using varnel::test::Folder;

namespace {

// A packet around the given rdf:Description content.
QByteArray packet(const QByteArray &inner, const QByteArray &descriptionAttributes = "rdf:about=\"\"")
{
    // descriptionAttributes goes on the rdf:Description tag, where only the dc prefix is declared;
    // rdf is declared on the RDF element.
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description " + descriptionAttributes + " xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
        + inner + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

// Wraps items in an rdf:Alt under the given property element; for example, alt("dc:title", li)
// gives <dc:title><rdf:Alt>li</rdf:Alt></dc:title>.
QByteArray alt(const QByteArray &property, const QByteArray &items)
{
    return "<" + property + "><rdf:Alt>" + items + "</rdf:Alt></" + property + ">";
}

TEST(SidecarReaders, Caption)
{
    struct Case {
        const char *name;
        QByteArray xml;
        std::optional<QString> caption;
    };
    // The template yields an empty caption rather than none, because it has an x-default item;
    // none comes only when no usable x-default item exists. Items are not trimmed, the first
    // dc:description decides even when it is empty, the language match is case-sensitive and the
    // prefixes do not matter.
    const Case cases[] = {
        {"template", XMPWriter::sidecarTemplate(), QString()},
        {"kept untrimmed", packet(alt("dc:description", "<rdf:li xml:lang=\"x-default\">\n  Caption  \n</rdf:li>")),
         QStringLiteral("\n  Caption  \n")},
        {"first description decides even when empty",
         packet(alt("dc:description", "<rdf:li xml:lang=\"x-default\"></rdf:li>")
                + alt("dc:description", "<rdf:li xml:lang=\"x-default\">Second</rdf:li>")),
         QString()},
        {"only en-US", packet(alt("dc:description", "<rdf:li xml:lang=\"en-US\">English</rdf:li>")), std::nullopt},
        {"capital X-Default is no default", packet(alt("dc:description", "<rdf:li xml:lang=\"X-Default\">Caps</rdf:li>")),
         std::nullopt},
        {"first Alt of the document as fallback",
         packet(alt("dc:title", "<rdf:li xml:lang=\"x-default\">The title</rdf:li>")), QStringLiteral("The title")},
        {"other prefixes",
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><r:RDF xmlns:r=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<r:Description r:about=\"\" xmlns:d=\"http://purl.org/dc/elements/1.1/\"><d:description><r:Alt>"
         "<r:li xml:lang=\"x-default\">Prefixed</r:li></r:Alt></d:description></r:Description></r:RDF></x:xmpmeta>",
         QStringLiteral("Prefixed")},
        {"entities and markup characters", packet(alt("dc:description", "<rdf:li xml:lang=\"x-default\">A &amp; B &lt;C&gt;</rdf:li>")),
         QStringLiteral("A & B <C>")},
        {"no description at all", packet(""), std::nullopt},
    };
    Folder folder;
    XMPWriter writer;
    for (const Case &c : cases) {
        const QString path = folder.write(QStringLiteral("case.xmp"), c.xml);
        EXPECT_EQ(writer.readCaption(path), c.caption) << c.name;
    }
}

TEST(SidecarReaders, RightsAndTheirLog)
{
    Folder folder;
    XMPWriter writer;
    {
        const QString path = folder.write(QStringLiteral("t.xmp"), XMPWriter::sidecarTemplate());
        // Captures the log lines emitted while readRights runs.
        test::LogCapture log;
        EXPECT_EQ(writer.readRights(path), std::nullopt);
        // The log lines name the file without its folder.
        EXPECT_EQ(log.lines(), (QStringList{
                                   QStringLiteral("[XMPWriter] readRights called for: t.xmp"),
                                   QStringLiteral("[XMPWriter] readRights: found 0 rights nodes (any namespace)"),
                                   QStringLiteral("[XMPWriter] readRights: returning nil - no rights found"),
                               }));
    }
    {
        // Three rights elements in document order: a dc one with a blank value, one in another
        // namespace with a padded value, and one with no namespace and no Alt.
        const QString path = folder.write(
            QStringLiteral("r.xmp"),
            packet(alt("dc:rights", "<rdf:li xml:lang=\"x-default\">   </rdf:li>")
                   + "<o:rights xmlns:o=\"urn:other\"><rdf:Alt><rdf:li xml:lang=\"x-default\"> © Jane Doe </rdf:li></rdf:Alt></o:rights>"
                   + "<rights>no alt</rights>"));
        test::LogCapture log;
        // The blank dc value counts as empty, so the search moves on to node 1, whose value is
        // trimmed. Node 2 is never processed, because the first non-empty value ends the search,
        // although all three namespaces were logged up front.
        EXPECT_EQ(writer.readRights(path), QStringLiteral("© Jane Doe"));
        EXPECT_EQ(log.lines(), (QStringList{
                                   QStringLiteral("[XMPWriter] readRights called for: r.xmp"),
                                   QStringLiteral("[XMPWriter] readRights: found 3 rights nodes (any namespace)"),
                                   QStringLiteral("[XMPWriter] readRights: node 0 namespace-uri: http://purl.org/dc/elements/1.1/"),
                                   QStringLiteral("[XMPWriter] readRights: node 1 namespace-uri: urn:other"),
                                   QStringLiteral("[XMPWriter] readRights: node 2 namespace-uri: nil"),
                                   QStringLiteral("[XMPWriter] readRights: processing node 0"),
                                   QStringLiteral("[XMPWriter] readRights: found 1 Alt elements"),
                                   QStringLiteral("[XMPWriter] readRights: calling findAltLangValue"),
                                   QStringLiteral("[XMPWriter] readRights: findAltLangValue returned nil or empty"),
                                   QStringLiteral("[XMPWriter] readRights: processing node 1"),
                                   QStringLiteral("[XMPWriter] readRights: found 1 Alt elements"),
                                   QStringLiteral("[XMPWriter] readRights: calling findAltLangValue"),
                                   QStringLiteral("[XMPWriter] readRights: found value: \"© Jane Doe\""),
                               }));
    }
    {
        test::LogCapture log;
        try {
            writer.readRights(folder.path(QStringLiteral("missing.xmp")));
            FAIL();
        } catch (const Error &error) {
            EXPECT_TRUE(error.is(XMPError::fileMissing));
        }
        // For a missing file, readRights logs the call and the missing file before throwing
        // fileMissing.
        EXPECT_EQ(log.lines(), (QStringList{QStringLiteral("[XMPWriter] readRights called for: missing.xmp"),
                                            QStringLiteral("[XMPWriter] readRights: file does not exist")}));
    }
    {
        // The other readers throw the same error without a log line.
        test::LogCapture log;
        EXPECT_TRUE(test::throwsError(XMPError::fileMissing, [&] { writer.readCaption(folder.path(QStringLiteral("missing.xmp"))); }));
        EXPECT_TRUE(test::throwsError(XMPError::fileMissing, [&] { writer.readCreator(folder.path(QStringLiteral("missing.xmp"))); }));
        EXPECT_TRUE(test::throwsError(XMPError::fileMissing, [&] { writer.readContext(folder.path(QStringLiteral("missing.xmp"))); }));
        EXPECT_TRUE(log.lines().isEmpty());
    }
}

TEST(SidecarReaders, Creator)
{
    // The first Seq item is empty, and the result below shows that the later Second Name item is
    // not used in its place.
    const QByteArray seq = "<dc:creator><rdf:Seq><rdf:li></rdf:li><rdf:li>Second Name</rdf:li></rdf:Seq></dc:creator>";
    Folder folder;
    XMPWriter writer;
    EXPECT_EQ(writer.readCreator(folder.write(QStringLiteral("a.xmp"), XMPWriter::sidecarTemplate())), std::nullopt);
    EXPECT_EQ(writer.readCreator(folder.write(QStringLiteral("b.xmp"), packet(seq))), std::nullopt);
    // Appends a second Description whose creator is used, trimmed, when the first Description's
    // empty item gives nothing.
    const QByteArray two = packet(seq) .replace("</rdf:Description>",
        "</rdf:Description><rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
        "<dc:creator><rdf:Seq><rdf:li>  Jane Doe </rdf:li></rdf:Seq></dc:creator></rdf:Description>");
    EXPECT_EQ(writer.readCreator(folder.write(QStringLiteral("c.xmp"), two)), QStringLiteral("Jane Doe"));
}

} // namespace
