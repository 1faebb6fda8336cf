/*
 * Checks how XMPWriter::readContext pulls location, date, event and keyword fields out of a
 * sidecar, and how XMPContext::summary and hasContent report them. Each test writes a packet built
 * by the local helper into a temporary Folder, reads it back and compares the result with an
 * expected XMPContext. Date results depend on the process time zone, so the date tests pin it with
 * the TimeZone guard for their whole body.
 */
#include "metadata/XMPWriter.h"
#include "MetadataTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace varnel;
using varnel::test::Folder;

namespace {

// Builds one rdf:Description with the dc, photoshop, Iptc4xmpCore, exif and xmp prefixes declared.
// The attributes go on the Description tag and inner becomes its children. The about value
// defaults to empty, which is the form whose attributes the reader accepts.
QByteArray packet(const QByteArray &attributes, const QByteArray &inner, const QByteArray &about = "")
{
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"" + about + "\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
           " xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\" xmlns:Iptc4xmpCore=\"http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/\""
           " xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
        + attributes + ">" + inner + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

// Sets the process time zone for the life of the object.
class TimeZone
{
public:
    // qgetenv returns an empty array both for an unset TZ and for an empty one, so whether it was
    // set is recorded separately in m_had.
    explicit TimeZone(const char *zone)
        : m_saved(qgetenv("TZ"))
        , m_had(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        // tzset makes the C library re-read TZ; without it, local-time conversions would keep
        // using the previous zone.
        tzset();
    }
    ~TimeZone()
    {
        // An unset TZ is unset again rather than set to empty, because POSIX treats an empty TZ
        // differently from an unset one.
        if (m_had)
            qputenv("TZ", m_saved);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray m_saved;
    bool m_had;
};

TEST(SidecarContext, FieldsFromAFullSidecar)
{
    Folder folder;
    const QString path = folder.write(
        QStringLiteral("full.xmp"),
        packet("photoshop:DateCreated=\"2024-05-06T18:30:00-04:00\"",
               "<photoshop:City> Boston </photoshop:City><photoshop:State>MA</photoshop:State>"
               "<photoshop:Country>USA</photoshop:Country><Iptc4xmpCore:Location>Fenway Park</Iptc4xmpCore:Location>"
               "<Iptc4xmpCore:Event>  </Iptc4xmpCore:Event><photoshop:Headline>Red Sox vs Yankees</photoshop:Headline>"
               "<exif:DateTimeOriginal>2020:01:01 10:00:00</exif:DateTimeOriginal>"
               "<dc:subject><rdf:Bag><rdf:li>a</rdf:li><rdf:li>b</rdf:li><rdf:li> </rdf:li></rdf:Bag></dc:subject>"
               "<dc:subject><rdf:Bag><rdf:li>b</rdf:li><rdf:li> c </rdf:li></rdf:Bag></dc:subject>"));
    // The attribute DateCreated wins over the exif:DateTimeOriginal element, and its -04:00 offset
    // is converted: 18:30 plus 4 hours gives 22:30Z. City is trimmed and the blank Event falls
    // back to the Headline. Keywords from both dc:subject bags are concatenated in order, with the
    // blank item dropped, ' c ' trimmed and the repeated b kept.
    const XMPContext context = XMPWriter().readContext(path);
    XMPContext expected;
    expected.city = QStringLiteral("Boston");
    expected.state = QStringLiteral("MA");
    expected.country = QStringLiteral("USA");
    expected.location = QStringLiteral("Fenway Park");
    expected.dateISO8601 = QStringLiteral("2024-05-06T22:30:00Z");
    expected.event = QStringLiteral("Red Sox vs Yankees");
    expected.keywords = QStringList{"a", "b", "b", "c"};
    EXPECT_EQ(context, expected);
    // The summary lists the set fields in a fixed order as 'Label: value' joined by bullets, with
    // the keywords joined by commas.
    EXPECT_EQ(context.summary(),
              QStringLiteral("City: Boston \u2022 State/Province: MA \u2022 Country: USA \u2022 Venue/Location: Fenway Park"
                             " \u2022 Date: 2024-05-06T22:30:00Z \u2022 Event: Red Sox vs Yankees \u2022 Keywords: a, b, b, c"));
}

TEST(SidecarContext, DateSources)
{
    // UTC keeps the expected day-only results of the element dates independent of the machine's
    // zone.
    TimeZone zone("UTC");
    struct Case {
        const char *name;
        QByteArray attributes;
        QByteArray inner;
        QByteArray about;
        std::optional<QString> date;
    };
    // Attribute dates that carry a time come back as UTC timestamps, so 03:04:05+01:00 becomes
    // 02:04:05Z. A bare day stays as written, and element dates come back as a day only.
    const Case cases[] = {
        {"template", "", "", "", std::nullopt},
        {"day only stays text", "photoshop:DateCreated=\"2024-05-06\"", "", "", QStringLiteral("2024-05-06")},
        {"blank DateCreated falls to CreateDate", "photoshop:DateCreated=\"  \" xmp:CreateDate=\"2024-05-06T10:00:00Z\"", "", "",
         QStringLiteral("2024-05-06T10:00:00Z")},
        {"any-namespace DateCreated", "xmlns:o=\"urn:o\" o:DateCreated=\"2023-01-02T03:04:05+01:00\"", "", "",
         QStringLiteral("2023-01-02T02:04:05Z")},
        {"element date, EXIF form", "", "<exif:DateTimeOriginal>2024:05:06 18:30:00</exif:DateTimeOriginal>", "",
         QStringLiteral("2024-05-06")},
        {"element CreateDate", "", "<xmp:CreateDate>2024-05-06T18:30:00.50-04:00</xmp:CreateDate>", "",
         QStringLiteral("2024-05-06")},
        {"attributes of a description with an about are not read", "photoshop:DateCreated=\"2024-05-06T18:30:00Z\"",
         "<photoshop:City>Paris</photoshop:City>", "uuid:1", std::nullopt},
    };
    Folder folder;
    for (const Case &c : cases) {
        // A case whose fields are all empty stands for the stock template rather than an empty
        // packet.
        const QString path = folder.write(QStringLiteral("d.xmp"), c.about.isEmpty() && c.attributes.isEmpty() && c.inner.isEmpty()
                                                                    ? XMPWriter::sidecarTemplate()
                                                                    : packet(c.attributes, c.inner, c.about));
        const XMPContext context = XMPWriter().readContext(path);
        EXPECT_EQ(context.dateISO8601, c.date) << c.name;
        // Only the template case also checks that an empty context reports no content and an empty
        // summary.
        if (QByteArray(c.name) == "template") {
            EXPECT_FALSE(context.hasContent());
            EXPECT_EQ(context.summary(), QString());
        }
    }
}

TEST(SidecarContext, NormalizeDate)
{
    TimeZone zone("EET-2"); // two hours ahead of UTC, no daylight saving
    // Zoned times are converted into the local zone before the day is taken: 23:30-07:00 is
    // 06:30Z, which is 08:30 here, so the day is May 7. Zoneless forms keep their day. With
    // fractional seconds the written day stays: 22:30Z would be 00:30 on May 7 here, yet May 6 is
    // expected. Text that is not a valid date, such as month 13, comes back unchanged.
    const std::pair<const char *, const char *> cases[] = {
        {"2024-05-06T23:30:00-07:00", "2024-05-07"},
        {"2024-05-06T18:30:00Z", "2024-05-06"},
        {"2024-05-06T22:30:00Z", "2024-05-07"}, // past midnight only in the device's zone
        {"2024:05:06 18:30:00", "2024-05-06"},
        {"2024-05-06 18:30:00", "2024-05-06"},
        {"2024-05-06", "2024-05-06"},
        {"2024-05-06T18:30:00.50-04:00", "2024-05-06"},
        {"May 6, 2024", "May 6, 2024"},
        {"2024", "2024"},
        {"2024:13:45 10:00:00", "2024:13:45 10:00:00"},
        {"", ""},
    };
    for (const auto &[input, output] : cases)
        EXPECT_EQ(XMPWriter::normalizeDate(QString::fromUtf8(input)), QString::fromUtf8(output)) << input;
}

TEST(SidecarContext, SummaryKeepsTenKeywords)
{
    XMPContext context;
    context.city = QStringLiteral("Austin");
    // There are twelve keywords, and the summary keeps only the first ten.
    for (int i = 1; i <= 12; ++i)
        context.keywords.append(QStringLiteral("k%1").arg(i));
    EXPECT_EQ(context.summary(), QStringLiteral("City: Austin \u2022 Keywords: k1, k2, k3, k4, k5, k6, k7, k8, k9, k10"));
    XMPContext emptyDate;
    // A date that is set but empty does not count as content.
    emptyDate.dateISO8601 = QString();
    EXPECT_FALSE(emptyDate.hasContent());
}

} // namespace
