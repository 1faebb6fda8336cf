/*
 * Tests writeCaptionToImage on generated JPEGs, with exiftool as the outside reference where it is
 * installed. The caption must land in IPTC Caption/Abstract, EXIF UserComment and TIFF
 * ImageDescription, and in XMP dc:description only when the file already has XMP. All other tags,
 * the scan data and the file permissions must stay as they were. Long captions are cut in IPTC
 * only, and re-encoded legacy IPTC must read back as the same text. Failures must leave the
 * original bytes in place with no temporary file. The second half builds JPEG segments and IPTC
 * datasets by hand, to test JpegMarkerWalker and a file crafted to mislead a careless walk.
 */
#include "metadata/JpegLayout.h"
#include "metadata/XMPWriter.h"
#include "support/ExifTool.h"
#include "support/LogCapture.h"
#include "MetadataTestSupport.h"

#include <QJsonObject>

#include <gtest/gtest.h>

using namespace varnel;
using varnel::test::Folder;

namespace {

// The caption mixes XML-special characters, quotes, an en dash and non-ASCII letters, so every
// field's escaping and encoding is exercised at once.
const QString captionText = QStringLiteral("Café São Paulo: Smith & Jones <score> \"3–1\" ½");

// The packet has an x-default description and a German alternative, plus a photoshop:City that
// differs from the IPTC City. The test then checks that the German entry goes away while the XMP
// city is kept.
const std::string xmpPacket =
    "<?xpacket begin=\"\xef\xbb\xbf\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\">"
    "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">Old caption</rdf:li><rdf:li xml:lang=\"de\">Alte</rdf:li></rdf:Alt></dc:description>"
    "<photoshop:City>Curitiba</photoshop:City></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";

// The IPTC part declares UTF-8 and repeats Keywords. The EXIF part adds tags the caption write
// must leave alone, and the XMP packet is attached as well.
test::EmbeddedFields richFields()
{
    return {{{"Iptc.Envelope.CharacterSet", "\x1b%G"},
             {"Iptc.Application2.ObjectName", "Clássico"},
             {"Iptc.Application2.Keywords", "futebol"},
             {"Iptc.Application2.Keywords", "São Paulo"},
             {"Iptc.Application2.City", "Café São Paulo"},
             {"Iptc.Application2.Credit", "Agência Foto"},
             {"Iptc.Application2.Headline", "Derby"},
             {"Iptc.Application2.Caption", "Old caption"},
             {"Exif.Image.Artist", "João Silva"},
             {"Exif.Image.Make", "Varnel"},
             {"Exif.Photo.DateTimeOriginal", "2024:05:06 18:30:00"}},
            xmpPacket};
}

TEST(JpegCaptionWriter, WritesEveryFieldAndChangesNothingElse)
{
    if (!test::exiftoolAvailable())
        GTEST_SKIP() << "exiftool is not installed";
    Folder folder;
    const QString path = folder.path(QStringLiteral("game day.jpg"));
    ASSERT_TRUE(test::writeJpegWithMetadata(path, test::makeJpeg(320, 240), richFields()));
    // Group and other read bits are set so that the permission check after the write shows that
    // they survive the replacement of the file.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    const QByteArray before = test::readFile(path);
    const QJsonObject tagsBefore = test::exiftoolTags(path, {QStringLiteral("all")});

    test::LogCapture log;
    XMPWriter().writeCaptionToImage(path, captionText);
    // The log line names each kind of IPTC field found once, in alphabetical order, so Keywords
    // appears once even though the file holds two.
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("[XMPWriter] Preserving IPTC fields: Caption/Abstract, City, Credit, "
                                                      "Headline, Keywords, ObjectName")});

    const QJsonObject tags = test::exiftoolTags(path, {QStringLiteral("all")});
    for (const char *field : {"IPTC:Caption-Abstract", "ExifIFD:UserComment", "IFD0:ImageDescription", "XMP-dc:Description"})
        EXPECT_EQ(tags.value(QLatin1String(field)).toString(), captionText) << field;
    EXPECT_FALSE(tags.contains(QStringLiteral("XMP-dc:Description-de")));
    // After the write, IPTC declares UTF-8, which the non-ASCII caption requires.
    EXPECT_EQ(tags.value(QStringLiteral("IPTC:CodedCharacterSet")).toString(), QStringLiteral("UTF8"));
    test::expectOnlyCaptionFieldsChanged(tagsBefore, tags);
    EXPECT_EQ(tags.value(QStringLiteral("IPTC:City")).toString(), QStringLiteral("Café São Paulo"));
    EXPECT_EQ(tags.value(QStringLiteral("XMP-photoshop:City")).toString(), QStringLiteral("Curitiba"));

    const QByteArray after = test::readFile(path);
    // This guards against both scan data extractions being empty, which would make the next
    // equality pass without checking anything.
    EXPECT_FALSE(test::scanDataOf(before).isEmpty());
    EXPECT_EQ(test::scanDataOf(after), test::scanDataOf(before));
    // The mask 0xF0FF keeps the owner, group and other bits and drops Qt's bits for the current
    // user, which depend on who runs the test.
    EXPECT_EQ(QFile::permissions(path) & 0xF0FF,
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    EXPECT_EQ(folder.entries(), QStringList{QStringLiteral("game day.jpg")});

    XMPWriter writer;
    EXPECT_EQ(writer.readEmbeddedCaption(path), captionText);
    EXPECT_EQ(writer.extractContextFromImage(path).city, QStringLiteral("Café São Paulo"));
    // The caption in UserComment does not come back as the rights notice.
    EXPECT_EQ(writer.readImageRights(path), std::nullopt);

    // A second write with another caption: same fields, still the same image data.
    writer.writeCaptionToImage(path, QStringLiteral("Second"));
    const QJsonObject again = test::exiftoolTags(path, {QStringLiteral("all")});
    for (const char *field : {"IPTC:Caption-Abstract", "ExifIFD:UserComment", "IFD0:ImageDescription", "XMP-dc:Description"})
        EXPECT_EQ(again.value(QLatin1String(field)).toString(), QStringLiteral("Second")) << field;
    EXPECT_EQ(test::scanDataOf(test::readFile(path)), test::scanDataOf(before));
}

TEST(JpegCaptionWriter, BareJpegGetsTheThreeFieldsAndNoXmp)
{
    if (!test::exiftoolAvailable())
        GTEST_SKIP() << "exiftool is not installed";
    Folder folder;
    const QByteArray jpeg = test::makeJpeg(160, 120);
    const QString path = folder.write(QStringLiteral("bare.jpg"), jpeg);
    test::LogCapture log;
    XMPWriter().writeCaptionToImage(path, captionText);
    // The bare file has no IPTC fields to preserve, so not even the preserving line is logged.
    EXPECT_TRUE(log.lines().isEmpty());
    const QJsonObject tags = test::exiftoolTags(path, {QStringLiteral("all")});
    EXPECT_EQ(tags.value(QStringLiteral("IPTC:Caption-Abstract")).toString(), captionText);
    EXPECT_EQ(tags.value(QStringLiteral("ExifIFD:UserComment")).toString(), captionText);
    EXPECT_EQ(tags.value(QStringLiteral("IFD0:ImageDescription")).toString(), captionText);
    // No XMP existed, so none is created for the description.
    EXPECT_FALSE(tags.contains(QStringLiteral("XMP-dc:Description")));
    EXPECT_EQ(test::scanDataOf(test::readFile(path)), test::scanDataOf(jpeg));
    EXPECT_EQ(XMPWriter().readEmbeddedCaption(path), captionText);
}

TEST(JpegCaptionWriter, LegacyIptcIsRecodedAndLongCaptionsAreCut)
{
    if (!test::exiftoolAvailable())
        GTEST_SKIP() << "exiftool is not installed";
    Folder folder;
    const QString path = folder.path(QStringLiteral("legacy.jpg"));
    // City and Credit are legacy bytes with no character set declared. After the write they must
    // read as "Zürich" and "€ Foto", so the writer re-encodes them instead of copying them as they
    // were.
    ASSERT_TRUE(test::writeJpegWithMetadata(path, test::makeJpeg(64, 64),
                                            {{{"Iptc.Application2.City", "Z\xfcrich"}, {"Iptc.Application2.Credit", "\x80 Foto"}}, {}}));
    // 1999 ASCII bytes and a two-byte character that does not fit any more.
    const QString longCaption = QString(1999, QLatin1Char('a')) + QStringLiteral("é and more");
    test::LogCapture log;
    XMPWriter().writeCaptionToImage(path, longCaption);
    // 1999 bytes of 'a', plus 2 for é and 9 for " and more", make 2010 bytes. The cut lands at
    // 1999, before the two-byte é, so no character is split.
    EXPECT_TRUE(log.contains(QStringLiteral("[XMPWriter] IPTC Caption/Abstract cut to 1999 of 2010 bytes for legacy.jpg")));

    const QJsonObject tags = test::exiftoolTags(path, {QStringLiteral("all")});
    EXPECT_EQ(tags.value(QStringLiteral("IPTC:City")).toString(), QStringLiteral("Zürich"));
    EXPECT_EQ(tags.value(QStringLiteral("IPTC:Credit")).toString(), QStringLiteral("€ Foto"));
    // Only IPTC is cut. The EXIF and TIFF fields below keep the full caption.
    EXPECT_EQ(tags.value(QStringLiteral("IPTC:Caption-Abstract")).toString(), QString(1999, QLatin1Char('a')));
    EXPECT_EQ(tags.value(QStringLiteral("ExifIFD:UserComment")).toString(), longCaption);
    EXPECT_EQ(tags.value(QStringLiteral("IFD0:ImageDescription")).toString(), longCaption);
}

TEST(JpegCaptionWriter, FailuresLeaveTheFileAsItWas)
{
    Folder folder;
    const QByteArray jpeg = test::makeJpeg(320, 240);
    struct Case {
        const char *name;
        QByteArray bytes;
        XMPError error;
    };
    // The file is written with metadata first, then a third of the image's length is chopped off
    // its end, so the metadata stays whole and the scan data is cut off. The full file is removed
    // so that the folder holds only the test file.
    QByteArray withMetadataCut;
    {
        const QString full = folder.path(QStringLiteral("full.jpg"));
        test::writeJpegWithMetadata(full, jpeg, {{{"Iptc.Application2.Caption", "Old"}}, {}});
        withMetadataCut = test::readFile(full);
        withMetadataCut.chop(jpeg.size() / 3);
        QFile::remove(full);
    }
    Case cases[] = {
        {"a JPEG whose image data is cut off after its metadata", QByteArray(), XMPError::parseFailed},
        {"a DNG named .jpg", test::makeDng(64, 48, false), XMPError::parseFailed},
    };
    cases[0].bytes = withMetadataCut;
    XMPWriter writer;
    for (const Case &c : cases) {
        // Each case overwrites bad.jpg. A failed write must leave exactly these bytes and no other
        // entry in the folder.
        const QString path = folder.write(QStringLiteral("bad.jpg"), c.bytes);
        try {
            writer.writeCaptionToImage(path, QStringLiteral("caption"));
            ADD_FAILURE() << c.name << ": no error";
        } catch (const Error &error) {
            EXPECT_TRUE(error.is(c.error)) << c.name;
        }
        EXPECT_EQ(test::readFile(path), c.bytes) << c.name;
        EXPECT_EQ(folder.entries(), QStringList{QStringLiteral("bad.jpg")}) << c.name;
    }

    // The new file cannot be written in full: the old one stays, no temporary file remains.
    const QString path = folder.write(QStringLiteral("bad.jpg"), jpeg);
    test::LogCapture log;
    {
        // The size limit is half the JPEG's size, which is too small for the new file. It lasts
        // only for this block, so the reads that follow work normally.
        test::FileSizeLimit limit(jpeg.size() / 2);
        try {
            writer.writeCaptionToImage(path, QStringLiteral("caption"));
            ADD_FAILURE() << "no error";
        } catch (const Error &error) {
            EXPECT_TRUE(error.is(XMPError::writeFailed));
        }
    }
    EXPECT_EQ(test::readFile(path), jpeg);
    EXPECT_EQ(folder.entries(), QStringList{QStringLiteral("bad.jpg")});
    const QStringList lines = log.lines();
    // The four lines come in a fixed order: the failed copy, the failed operation with the file
    // name, the parent directory, and the error text.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("[XMPWriter] ERROR: Failed to copy temp file to final location: ")));
    EXPECT_EQ(lines[1], QStringLiteral("[XMPWriter] ERROR: Write operation failed for bad.jpg"));
    EXPECT_EQ(lines[2], QStringLiteral("[XMPWriter] Parent directory: ") + folder.path());
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("[XMPWriter] Error: ")));
}

} // namespace

namespace {

// The length field counts its own two bytes plus the payload, high byte first. For "abc" the
// result is FF E1 00 05 followed by "abc".
QByteArray segment(uchar marker, const QByteArray &payload)
{
    const qsizetype length = payload.size() + 2;
    return QByteArray("\xFF", 1) + char(marker) + char(length >> 8) + char(length & 0xFF) + payload;
}

// An IPTC-IIM dataset: tag 0x1C, record, number, two length bytes, the data.
QByteArray dataset(int record, int number, const QByteArray &data)
{
    // The data size is written as two bytes, high byte first, so data must stay within 65535
    // bytes.
    return QByteArray(1, '\x1C') + char(record) + char(number) + char(data.size() >> 8) + char(data.size() & 0xFF) + data;
}

// The payload of a Photoshop APP13 segment holding `iptc` as its IPTC resource (0x0404).
// `declaredSize` may claim more IPTC data than follows.
QByteArray photoshopPayload(const QByteArray &iptc, quint32 declaredSize)
{
    // The 14-byte "Photoshop 3.0" header, "8BIM", the resource id 0x0404, an empty two-byte name
    // and the four-byte size add up to 26 bytes, so the IPTC data starts at offset 26.
    QByteArray payload = QByteArray("Photoshop 3.0\0", 14) + "8BIM" + QByteArray("\x04\x04\x00\x00", 4);
    for (int shift : {24, 16, 8, 0})
        payload += char((declaredSize >> shift) & 0xFF);
    payload += iptc;
    // A zero byte pads the resource data to an even length.
    if (payload.size() % 2)
        payload += '\0';
    return payload;
}

} // namespace

TEST(JpegMarkers, WalkerSkipsFillBytesAndNeverLeavesTheData)
{
    struct Row {
        const char *name;
        QByteArray bytes;
        std::vector<std::pair<uchar, qsizetype>> segments; // marker and payload size, in order
    };
    const QByteArray app = segment(0xE1, "abc");
    // Only the first row yields segments: the FF fill bytes are skipped, and D0 has no length
    // field, so its payload size is 0. Every other row must yield nothing. In each of them the
    // length runs past the end, is below 2, is cut off, or the first byte is not FF, and the
    // walker does not search ahead.
    const std::vector<Row> rows = {
        {"fill bytes before markers", QByteArray("\xFF\xFF\xFF", 3) + app + QByteArray("\xFF\xFF\xD0", 3),
         {{0xE1, 3}, {0xD0, 0}}},
        {"a length reaching one byte past the end", app.left(app.size() - 1), {}},
        {"a length below its own two bytes", QByteArray("\xFF\xE1\x00\x01", 4), {}},
        {"a length field cut off", QByteArray("\xFF\xE1\x00", 3), {}},
        {"no marker at the position", QByteArray("\x00\xFF\xE1", 3), {}},
        {"a stuffed zero is no marker", QByteArray("\xFF\x00", 2), {}},
        {"only fill bytes", QByteArray("\xFF\xFF\xFF", 3), {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        JpegMarkerWalker walker(row.bytes.constData(), row.bytes.size(), 0);
        std::vector<std::pair<uchar, qsizetype>> seen;
        while (const auto found = walker.next()) {
            // However broken the bytes are, no reported segment may end past the buffer.
            EXPECT_LE(found->end(), row.bytes.size());
            seen.emplace_back(found->marker, found->payloadSize);
        }
        EXPECT_EQ(seen, row.segments);
    }
}

// A walker that takes the fill byte after SOI for a marker of its own reads the first two
// bytes of the real marker as a length and lands inside the APP1 segment's payload. There it
// finds a fake Photoshop segment whose IPTC resource claims 28 KB more than the file holds. The
// walk of the standard steps over the whole APP1 segment and reads the real APP13 after it.
TEST(JpegCaptionWriter, CraftedSegmentsCannotLeadTheWriterOutsideTheFile)
{
    if (!test::exiftoolAvailable())
        GTEST_SKIP() << "exiftool is not installed";
    // The APP1 length is 0xF000. Its high byte, 0xF0, becomes the low byte of the misread length,
    // so a misled walk lands at 4 + 0xE1F0 = 57844.
    constexpr qsizetype app1Length = 0xF000;
    // Where a walk that starts at the fill byte lands: 2 + 2 + (0xE1 << 8 | high byte of the length).
    constexpr qsizetype landing = 2 + 2 + ((0xE1 << 8) | (app1Length >> 8));
    // The APP1 payload starts at offset 7: SOI at 0 and 1, the fill byte at 2, the marker at 3 and
    // 4, and the length at 5 and 6.
    constexpr qsizetype app1Payload = 3 + 4; // the fill byte at 2, the APP1 marker at 3
    // The fake IPTC has a date dataset with 8 bytes and an empty time dataset, inside a Photoshop
    // payload that claims 0x7000 bytes.
    const QByteArray fakeIptc = dataset(2, 55, "19990101") + dataset(2, 60, QByteArray());
    QByteArray fake = QByteArray("\xFF\xED\xFF\xFF", 4) + photoshopPayload(fakeIptc, 0x7000);
    // The fake segment has 4 bytes of marker and length, the 14-byte header and 12 resource bytes.
    // After those come 13 bytes of date dataset, and offsets 3 and 4 of the time dataset are its
    // length, set here to 0x6FEE = 28654.
    fake[4 + 14 + 12 + 13 + 3] = char(0x6F); // the time dataset claims 28,654 bytes
    fake[4 + 14 + 12 + 13 + 4] = char(0xEE);
    // The APP1 payload is padded with zeros to 0xF000 - 2 bytes, so that its segment length comes
    // to 0xF000.
    QByteArray app1 = QByteArray("VarnelTest\0", 11).leftJustified(app1Length - 2, '\0');
    // The fake segment is placed so that it starts exactly where the misled walk lands, counted
    // from the start of the APP1 payload.
    app1.replace(landing - app1Payload, fake.size(), fake);

    // Datasets 2:55 and 2:60 are the ones exiftool reports below as DateCreated and TimeCreated,
    // and 2:120 holds the old caption.
    const QByteArray realIptc = dataset(2, 0, QByteArray("\x00\x04", 2)) + dataset(2, 5, "Derby")
                                + dataset(2, 55, "20240506") + dataset(2, 60, "183000") + dataset(2, 120, "Old");
    const QByteArray jpeg = test::makeJpeg(320, 240);
    // The layout is SOI, a fill byte, the large APP1, the real APP13, and then the rest of the
    // generated JPEG.
    const QByteArray crafted = jpeg.left(2) + QByteArray(1, '\xFF') + segment(0xE1, app1)
                               + segment(0xED, photoshopPayload(realIptc, quint32(realIptc.size()))) + jpeg.mid(2);
    // This checks the arithmetic above: the misled walk would really land on the fake APP13
    // marker.
    ASSERT_EQ(crafted.mid(landing, 2), QByteArray("\xFF\xED", 2));

    Folder folder;
    const QString path = folder.write(QStringLiteral("crafted.jpg"), crafted);
    const QJsonObject tagsBefore = test::exiftoolTags(path, {QStringLiteral("all")});
    // exiftool's reading of the date must come from the real APP13 before the write, so that the
    // later comparison refers to the right segment.
    ASSERT_EQ(tagsBefore.value(QStringLiteral("IPTC:DateCreated")).toString(), QStringLiteral("2024:05:06"));

    XMPWriter().writeCaptionToImage(path, captionText);

    const QByteArray after = test::readFile(path);
    const QJsonObject tags = test::exiftoolTags(path, {QStringLiteral("all")});
    EXPECT_EQ(tags.value(QStringLiteral("IPTC:Caption-Abstract")).toString(), captionText);
    EXPECT_EQ(tags.value(QStringLiteral("IPTC:DateCreated")).toString(), QStringLiteral("2024:05:06"));
    // The time must still be the real 18:30:00 after the write, not anything taken from the fake
    // datasets.
    EXPECT_EQ(tags.value(QStringLiteral("IPTC:TimeCreated")).toString(), QStringLiteral("18:30:00"));
    test::expectOnlyCaptionFieldsChanged(tagsBefore, tags);
    // The original bytes of the time, not Exiv2's "183000+0000", and nothing read from elsewhere.
    EXPECT_TRUE(after.contains(dataset(2, 60, "183000")));
    // The APP1 segment, with the fake segment inside it, must survive byte for byte.
    EXPECT_TRUE(after.contains(segment(0xE1, app1)));
    EXPECT_EQ(test::scanDataOf(after), test::scanDataOf(crafted));
    // Growth of under 2048 bytes shows that nothing near the 28 KB claimed by the fake resource
    // was copied into the file.
    EXPECT_LT(after.size(), crafted.size() + 2048);
}

TEST(JpegCaptionWriter, AFieldThatCannotBeWrittenFailsTheWrite)
{
    const QByteArray jpeg = test::makeJpeg(160, 120);
    struct Row {
        const char *name;
        test::EmbeddedFields fields;
        QString caption;
        QString lost; // the fields the log line names
    };
    // EXIF lives in one APP1 segment of at most 64 KB. When the caption makes it larger, Exiv2
    // leaves out tags over 20 KB: the caption's own, or the file's.
    const std::vector<Row> rows = {
        {"the caption fields would be left out",
         {{{"Exif.Image.Software", std::string(15000, 's')},
           {"Exif.Image.Artist", std::string(15000, 'a')},
           {"Exif.Image.Copyright", std::string(15000, 'c')}},
          {}},
         QString(30000, QLatin1Char('w')), QStringLiteral("Exif.Image.ImageDescription, Exif.Photo.UserComment")},
        {"another tag would be left out", {{{"Exif.Image.Copyright", std::string(40000, 'c')}}, {}},
         QString(9000, QLatin1Char('w')), QStringLiteral("Exif.Image.Copyright")},
    };
    XMPWriter writer;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Folder folder;
        const QString path = folder.path(QStringLiteral("big.jpg"));
        // Each row starts from a new folder and a file written with its own large tags.
        ASSERT_TRUE(test::writeJpegWithMetadata(path, jpeg, row.fields));
        const QByteArray before = test::readFile(path);
        test::LogCapture log;
        try {
            writer.writeCaptionToImage(path, row.caption);
            ADD_FAILURE() << "no error";
        } catch (const Error &error) {
            EXPECT_TRUE(error.is(XMPError::writeFailed));
        }
        // Any field that would be lost fails the whole write, and the file stays as it was before.
        EXPECT_EQ(test::readFile(path), before);
        EXPECT_EQ(folder.entries(), QStringList{QStringLiteral("big.jpg")});
        EXPECT_TRUE(log.contains(QStringLiteral("[XMPWriter] ERROR: Fields that could not be written to big.jpg: ") + row.lost))
            << log.lines().join(QLatin1Char('\n')).toStdString();
    }
}
