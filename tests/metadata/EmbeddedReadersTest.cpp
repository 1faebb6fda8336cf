/*
 * Tests the rules in imageprops that choose a caption, a context, a rights notice and a creator
 * from a map of metadata groups, and the exact log lines those rules emit while choosing.
 * LogCapture collects the lines logged while it exists, so each case gets its own capture. The
 * groups helper builds the input maps, and it tells an IPTC group that is present but empty apart
 * from one that is absent, because the rules treat the two differently. The text decoders and the
 * UTF-8 prefix cutter are checked on bytes directly. XMPWriter's readers are then run on JPEGs
 * that carry real IPTC and EXIF data.
 */
#include "metadata/ImageProperties.h"
#include "metadata/XMPWriter.h"
#include "support/LogCapture.h"
#include "MetadataTestSupport.h"

#include <gtest/gtest.h>

using namespace varnel;
using varnel::test::Folder;
namespace props = varnel::imageprops;

namespace {

// The IPTC group is inserted even when its map is empty, unless withIptc is false. The EXIF and
// TIFF groups are added only when they are non-empty. For example, groups({}, {}, tiff, false) has
// no IPTC key, so the fallback fields are used.
QVariantMap groups(const QVariantMap &iptc, const QVariantMap &exif = {}, const QVariantMap &tiff = {}, bool withIptc = true)
{
    QVariantMap map;
    if (withIptc)
        map.insert(props::iptcGroup, iptc);
    if (!exif.isEmpty())
        map.insert(props::exifGroup, exif);
    if (!tiff.isEmpty())
        map.insert(props::tiffGroup, tiff);
    return map;
}

TEST(EmbeddedRules, Caption)
{
    struct Case {
        const char *name;
        QVariantMap properties;
        std::optional<QString> caption;
        QStringList log;
    };
    const QVariantMap tiffText{{"ImageDescription", "From TIFF"}};
    const Case cases[] = {
        {"blank IPTC caption beats TIFF",
         groups({{"Caption/Abstract", "   "}}, {}, tiffText),
         QString(),
         {"[XMPWriter] IPTC Caption Abstract found: \"   \" (raw length: 3, trimmed length: 0, isEmpty: true)"}},
        {"IPTC without caption counts as cleared",
         groups({{"City", "Rome"}}, {}, tiffText),
         QString(),
         {"[XMPWriter] IPTC dictionary exists but no Caption Abstract field - treating as cleared/empty"}},
        {"IPTC caption trimmed",
         groups({{"Caption/Abstract", " Goal! "}}),
         QStringLiteral("Goal!"),
         {"[XMPWriter] IPTC Caption Abstract found: \" Goal! \" (raw length: 7, trimmed length: 5, isEmpty: false)"}},
        {"blank TIFF, EXIF comment",
         groups({}, {{"UserComment", " note "}}, {{"ImageDescription", " "}}, false),
         QStringLiteral("note"),
         {"[XMPWriter] No IPTC dictionary in metadata - checking fallback fields",
          "[XMPWriter] TIFF Image Description found: \" \" (raw length: 1, trimmed length: 0)",
          "[XMPWriter] EXIF User Comment found: \" note \" (raw length: 6, trimmed length: 4)"}},
        {"both fallbacks blank",
         groups({}, {{"UserComment", ""}}, {{"ImageDescription", " "}}, false),
         std::nullopt,
         {"[XMPWriter] No IPTC dictionary in metadata - checking fallback fields",
          "[XMPWriter] TIFF Image Description found: \" \" (raw length: 1, trimmed length: 0)",
          "[XMPWriter] EXIF User Comment found: \"\" (raw length: 0, trimmed length: 0)",
          "[XMPWriter] Found fallback metadata fields but all were empty after trimming: TIFF Image Description: \" \" (raw: 1 chars); "
          "EXIF User Comment: \"\" (raw: 0 chars)"}},
        {"nothing",
         QVariantMap{},
         std::nullopt,
         {"[XMPWriter] No IPTC dictionary in metadata - checking fallback fields",
          "[XMPWriter] No TIFF dictionary in metadata", "[XMPWriter] No EXIF dictionary in metadata",
          "[XMPWriter] No caption metadata fields found in JPEG"}},
        {"IPTC that is no map counts as absent",
         QVariantMap{{props::iptcGroup, "text"}, {props::tiffGroup, tiffText}},
         QStringLiteral("From TIFF"),
         {"[XMPWriter] No IPTC dictionary in metadata - checking fallback fields",
          "[XMPWriter] TIFF Image Description found: \"From TIFF\" (raw length: 9, trimmed length: 9)"}},
        // Percent signs are the user's text, never placeholders of the line's own format.
        {"percent signs in IPTC",
         groups({{"Caption/Abstract", "Shot 40%2 from three %1 %%"}}),
         QStringLiteral("Shot 40%2 from three %1 %%"),
         {"[XMPWriter] IPTC Caption Abstract found: \"Shot 40%2 from three %1 %%\" (raw length: 26, trimmed length: 26, "
          "isEmpty: false)"}},
        {"percent signs in a fallback",
         groups({}, {}, {{"ImageDescription", "%1%2 "}}, false),
         QStringLiteral("%1%2"),
         {"[XMPWriter] No IPTC dictionary in metadata - checking fallback fields",
          "[XMPWriter] TIFF Image Description found: \"%1%2 \" (raw length: 5, trimmed length: 4)"}},
        {"characters, not code units",
         groups({{"Caption/Abstract", QStringLiteral("e\u0301 \U0001F3C8")}}),
         QStringLiteral("e\u0301 \U0001F3C8"),
         {QStringLiteral(
             "[XMPWriter] IPTC Caption Abstract found: \"e\u0301 \U0001F3C8\" (raw length: 3, trimmed length: 3, isEmpty: false)")}},
        // The file's text is returned as it is; the log line shows its control characters escaped.
        {"control characters in IPTC",
         groups({{"Caption/Abstract", "Goal\nINJECTED\x1b[2J"}}),
         QStringLiteral("Goal\nINJECTED\x1b[2J"),
         {"[XMPWriter] IPTC Caption Abstract found: \"Goal\\nINJECTED\\x1b[2J\" (raw length: 17, trimmed length: 17, "
          "isEmpty: false)"}},
        {"control characters in a fallback",
         groups({}, {}, {{"ImageDescription", "a\r\nb\a"}}, false),
         QStringLiteral("a\r\nb\a"),
         {"[XMPWriter] No IPTC dictionary in metadata - checking fallback fields",
          "[XMPWriter] TIFF Image Description found: \"a\\r\\nb\\x07\" (raw length: 4, trimmed length: 4)"}},
    };
    // A fresh LogCapture per case keeps each case's expected lines apart from those of the cases
    // before it.
    for (const Case &c : cases) {
        test::LogCapture log;
        EXPECT_EQ(props::caption(c.properties), c.caption) << c.name;
        EXPECT_EQ(log.lines(), c.log) << c.name;
    }
}

TEST(EmbeddedRules, Context)
{
    {
        test::LogCapture log;
        // City is trimmed to "Lyon". Headline is blank, so the event comes from ObjectName.
        // Sub-location is blank, so location stays empty even though "{IPTC}Sub-location" holds
        // "Stade". The blank DateCreated lets the EXIF date supply the date.
        const QVariantMap properties = groups({{"City", " Lyon "}, {"Headline", " "}, {"ObjectName", "Final"},
                                               {"Sub-location", " "}, {"{IPTC}Sub-location", "Stade"},
                                               {"Keywords", QStringList{" ", "soccer", " final "}}, {"DateCreated", " "}},
                                              {{"DateTimeOriginal", "2024:05:06 18:30:00"}});
        const XMPContext context = props::context(properties);
        EXPECT_EQ(context.city, QStringLiteral("Lyon"));
        EXPECT_EQ(context.event, QStringLiteral("Final"));
        EXPECT_EQ(context.location, std::nullopt);
        // Blank keywords are dropped, but the kept ones are not trimmed, so " final " keeps its
        // spaces.
        EXPECT_EQ(context.keywords, (QStringList{"soccer", " final "}));
        // "2024:05:06 18:30:00" becomes "2024-05-06": the time is dropped and the colons of the
        // date become hyphens.
        EXPECT_EQ(context.dateISO8601, QStringLiteral("2024-05-06"));
        // The keys are listed in QVariantMap's sorted order, which puts "{IPTC}Sub-location" last.
        // The summary joins City, Date, Event and Keywords with " • ", and joins the keywords with
        // ",", which gives "soccer,  final ".
        EXPECT_EQ(log.lines(), (QStringList{
                                   "[XMPWriter] IPTC dictionary keys found: City, DateCreated, Headline, Keywords, ObjectName, "
                                   "Sub-location, {IPTC}Sub-location",
                                   "[XMPWriter] IPTC City found: Lyon",
                                   "[XMPWriter] IPTC ObjectName found: Final",
                                   "[XMPWriter] IPTC Keywords found: 2 keywords",
                                   "[XMPWriter] EXIF DateTimeOriginal found: 2024:05:06 18:30:00 -> 2024-05-06",
                                   QStringLiteral("[XMPWriter] JPEG context extracted: City: Lyon \u2022 Date: 2024-05-06 \u2022 "
                                                  "Event: Final \u2022 Keywords: soccer,  final "),
                               }));
    }
    {
        // The file's texts as they are; the log lines show their control characters escaped.
        test::LogCapture log;
        // The returned city keeps its real newline, while the log lines show it as the two
        // characters \n.
        const XMPContext context = props::context(groups({{"City", "Ly\nINJECTED"}}));
        EXPECT_EQ(context.city, QStringLiteral("Ly\nINJECTED"));
        EXPECT_EQ(log.lines(), (QStringList{"[XMPWriter] IPTC dictionary keys found: City",
                                            "[XMPWriter] IPTC City found: Ly\\nINJECTED",
                                            "[XMPWriter] JPEG context extracted: City: Ly\\nINJECTED"}));
    }
    {
        // A blank "Event" ends the search; an IPTC date is not replaced by the EXIF one.
        const XMPContext context = props::context(groups({{"Event", " "}, {"{IPTC}Event", "Cup"}, {"DateCreated", "2023-07-08"}},
                                                         {{"DateTimeOriginal", "2024:05:06 18:30:00"}}));
        EXPECT_EQ(context.event, std::nullopt);
        EXPECT_EQ(context.dateISO8601, QStringLiteral("2023-07-08"));
    }
    {
        // An empty EXIF date stays an empty text and is no content.
        test::LogCapture log;
        // An empty EXIF date gives an empty text rather than std::nullopt, yet hasContent still
        // reports nothing, and the last log line says that no context was found.
        const XMPContext context = props::context(groups({}, {{"DateTimeOriginal", ""}}, {}, false));
        EXPECT_EQ(context.dateISO8601, QString());
        EXPECT_FALSE(context.hasContent());
        EXPECT_EQ(log.lines().last(), QStringLiteral("[XMPWriter] No context found in JPEG embedded metadata"));
    }
}

TEST(EmbeddedRules, RightsAndCreator)
{
    EXPECT_EQ(props::rights(groups({{"CopyrightNotice", " © Agency "}}, {{"UserComment", "x"}})), QStringLiteral("© Agency"));
    EXPECT_EQ(props::rights(groups({}, {{"UserComment", "A note"}}, {{"Copyright", "T"}}, false)), QStringLiteral("A note"));
    EXPECT_EQ(props::rights(groups({}, {}, {{"Copyright", " T "}}, false)), QStringLiteral("T"));
    // A UserComment that only repeats the caption is no rights notice.
    EXPECT_EQ(props::rights(groups({{"Caption/Abstract", "Goal"}}, {{"UserComment", "Goal"}}, {{"Copyright", "T"}})),
              QStringLiteral("T"));
    EXPECT_EQ(props::rights(groups({}, {{"UserComment", "Goal"}}, {{"ImageDescription", "Goal"}}, false)), std::nullopt);

    // A By-line held as a single string is trimmed and returned.
    EXPECT_EQ(props::creator(groups({{"By-line", " Jane "}})), QStringLiteral("Jane"));
    // A By-line held as a list is not taken. In CreatorContactInfo, "Name" holds a number, and the
    // text under "name" is returned.
    EXPECT_EQ(props::creator(groups({{"By-line", QStringList{"A", "B"}}, {"CreatorContactInfo", QVariantMap{{"Name", 5}, {"name", "Lo"}}}})),
              QStringLiteral("Lo"));
    // Even a one-element By-line list is passed over, so TIFF Artist supplies the creator.
    EXPECT_EQ(props::creator(groups({{"By-line", QStringList{"A"}}}, {}, {{"Artist", "Art"}})), QStringLiteral("Art"));
    EXPECT_EQ(props::creator(QVariantMap{}), std::nullopt);
}

TEST(EmbeddedRules, TextDecoding)
{
    // These bytes are not valid UTF-8, so they are read as Windows-1252: 0xE9 gives é, 0x80 gives
    // € and 0x93 and 0x94 give curly quotes.
    const QByteArray cp1252 = "Caf\xe9 \x80 \x93quoted\x94";
    EXPECT_EQ(props::decodeLegacyText(cp1252), QStringLiteral("Café € “quoted”"));
    // Bytes that are valid UTF-8 are decoded as UTF-8.
    EXPECT_EQ(props::decodeLegacyText("S\xc3\xa3o Paulo"), QStringLiteral("São Paulo"));
    // With the character set escape the writer also uses for UTF-8, as in richFields, the bytes
    // decode as UTF-8.
    EXPECT_EQ(props::decodeIptcText("S\xc3\xa3o", "\x1b%G"), QStringLiteral("São"));
    // With the escape for ISO 8859-1, each byte is one character, so the two UTF-8 bytes of ã turn
    // into "Ã£".
    EXPECT_EQ(props::decodeIptcText("S\xc3\xa3o", "\x1b.A"), QStringLiteral("SÃ£o"));
    // An empty character set falls back to the same rule as decodeLegacyText.
    EXPECT_EQ(props::decodeIptcText(cp1252, ""), QStringLiteral("Café € “quoted”"));

    // The result is the longest UTF-8 prefix within the byte limit, and the whole text when it
    // fits.
    EXPECT_EQ(props::utf8Prefix(QStringLiteral("ab"), 5), QByteArray("ab"));
    // "a" takes 1 byte and é takes 2. 1 + 2 = 3 is over the limit of 2, so é is dropped whole
    // rather than split.
    EXPECT_EQ(props::utf8Prefix(QStringLiteral("aé"), 2), QByteArray("a"));
    // The football is 4 bytes, so it needs a limit of 5 with the "a". At 4 only "a" remains.
    EXPECT_EQ(props::utf8Prefix(QStringLiteral("a\U0001F3C8"), 4), QByteArray("a"));
    EXPECT_EQ(props::utf8Prefix(QStringLiteral("a\U0001F3C8"), 5), QStringLiteral("a\U0001F3C8").toUtf8());
    // a, e and the combining accent take 1 + 1 + 2 = 4 bytes. Keeping "ae" would fit in 3 but
    // would separate e from its accent, so the cut falls before the e.
    EXPECT_EQ(props::utf8Prefix(QStringLiteral("ae\u0301"), 3), QByteArray("a")); // the accent stays with its e
}

TEST(EmbeddedReaders, ReadTheFieldsOfRealFiles)
{
    Folder folder;
    const QByteArray jpeg = test::makeJpeg(64, 48);
    const QString utf8 = folder.path(QStringLiteral("utf8.jpg"));
    // The two Keywords entries share one key, so the field list must keep repeated keys. The empty
    // second member of the pair means the file gets no XMP packet.
    ASSERT_TRUE(test::writeJpegWithMetadata(
        utf8, jpeg,
        {{{"Iptc.Envelope.CharacterSet", "\x1b%G"},
          {"Iptc.Application2.City", "Café São Paulo"},
          {"Iptc.Application2.ProvinceState", "SP"},
          {"Iptc.Application2.CountryName", "Brasil"},
          {"Iptc.Application2.SubLocation", "Morumbi"},
          {"Iptc.Application2.Headline", "Clássico"},
          {"Iptc.Application2.Keywords", "futebol"},
          {"Iptc.Application2.Keywords", "São Paulo FC"},
          {"Iptc.Application2.DateCreated", "2024-05-06"},
          {"Iptc.Application2.Credit", "Agência"},
          {"Iptc.Application2.Copyright", "© 2024 Agência"},
          {"Iptc.Application2.Byline", "João Silva"},
          {"Iptc.Application2.Caption", "Legenda"},
          {"Exif.Photo.UserComment", "charset=Unicode Comentário"}},
         {}}));
    XMPWriter writer;
    XMPContext expected;
    expected.city = QStringLiteral("Café São Paulo");
    expected.state = QStringLiteral("SP");
    expected.country = QStringLiteral("Brasil");
    expected.location = QStringLiteral("Morumbi");
    expected.event = QStringLiteral("Clássico");
    expected.dateISO8601 = QStringLiteral("2024-05-06");
    expected.keywords = QStringList{QStringLiteral("futebol"), QStringLiteral("São Paulo FC")};
    // IPTC Headline supplies the event and SubLocation the location here. Credit and Caption do
    // not appear in the context.
    EXPECT_EQ(writer.extractContextFromImage(utf8), expected);
    EXPECT_EQ(writer.readEmbeddedCaption(utf8), QStringLiteral("Legenda"));
    EXPECT_EQ(writer.readImageRights(utf8), QStringLiteral("© 2024 Agência"));
    EXPECT_EQ(writer.readImageCreator(utf8), QStringLiteral("João Silva"));

    // Legacy IPTC: Windows-1252 without a coded character set, and ISO 8859-1 declared.
    const QString legacy = folder.path(QStringLiteral("legacy.jpg"));
    // No CharacterSet is given, so 0xFC and 0x80 must be read as Windows-1252 and give "Zürich €".
    ASSERT_TRUE(test::writeJpegWithMetadata(legacy, jpeg, {{{"Iptc.Application2.City", "Z\xfcrich \x80"}}, {}}));
    EXPECT_EQ(writer.extractContextFromImage(legacy).city, QStringLiteral("Zürich €"));
    const QString latin1 = folder.path(QStringLiteral("latin1.jpg"));
    ASSERT_TRUE(test::writeJpegWithMetadata(
        latin1, jpeg, {{{"Iptc.Envelope.CharacterSet", "\x1b.A"}, {"Iptc.Application2.City", "Z\xfcrich"}}, {}}));
    EXPECT_EQ(writer.extractContextFromImage(latin1).city, QStringLiteral("Zürich"));

    // A JPEG without metadata: empty answers.
    const QString bare = folder.write(QStringLiteral("bare.jpg"), jpeg);
    // A JPEG that carries no metadata at all gives empty answers from every reader, not errors.
    EXPECT_EQ(writer.readEmbeddedCaption(bare), std::nullopt);
    EXPECT_FALSE(writer.extractContextFromImage(bare).hasContent());
    EXPECT_EQ(writer.readImageRights(bare), std::nullopt);
    EXPECT_EQ(writer.readImageCreator(bare), std::nullopt);
}

} // namespace
