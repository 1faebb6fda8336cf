/*
 * Checks that XMPWriter's caption writers strip control characters from every field of a JPEG and
 * of a sidecar, refuse read-only files and leave them byte for byte as they were, and refuse file
 * names that are not valid UTF-8 with EILSEQ. Names that are not UTF-8 are made and read through
 * POSIX calls on raw bytes in folderBytes and writeBytesNamed. The control-character test is
 * skipped without exiftool.
 */
#include "metadata/XMPWriter.h"
#include "support/ExifTool.h"
#include "MetadataTestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace varnel;
using varnel::test::Folder;

namespace {

const std::string xmpPacket =
    "<?xpacket begin=\"\xef\xbb\xbf\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
    "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">Old caption</rdf:li></rdf:Alt></dc:description>"
    "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";

// Every entry of a folder by the bytes of its name, with its content: names that are not valid
// UTF-8 are invisible to QDir.
std::map<QByteArray, QByteArray> folderBytes(const QString &folder)
{
    std::map<QByteArray, QByteArray> entries;
    DIR *directory = ::opendir(QFile::encodeName(folder).constData());
    // When opendir fails, the condition yields null at once, so a missing folder gives an empty
    // map.
    while (const dirent *entry = directory ? ::readdir(directory) : nullptr) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        QFile file;
        // Opening relative to the directory's descriptor uses the entry's raw name bytes, with no
        // decoding round trip; an entry that cannot be opened is recorded with empty content.
        const int fd = ::openat(::dirfd(directory), entry->d_name, O_RDONLY);
        QByteArray content;
        // AutoCloseHandle gives the descriptor to QFile, which closes it when the file goes out of
        // scope at the end of each iteration.
        if (fd >= 0 && file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
            content = file.readAll();
        entries[name] = content;
    }
    if (directory)
        ::closedir(directory);
    return entries;
}

void writeBytesNamed(const QString &folder, const QByteArray &name, const QByteArray &bytes)
{
    // The raw name bytes are appended after the encoded folder path, so they reach the file system
    // undecoded.
    const QByteArray path = QFile::encodeName(folder) + '/' + name;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // An ASSERT in a void helper only returns from the helper; the calling test goes on.
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
    ::close(fd);
}

} // namespace

TEST(CaptionWriters, ControlCharactersAreRemovedFromEveryField)
{
    if (!test::exiftoolAvailable())
        GTEST_SKIP() << "exiftool is not installed";
    // Terminal escape sequences, a bell, a NUL (where EXIF texts end), CR, DEL and C1 controls
    // (CSI, NEL); line feed and tab stay.
    const QString caption = QStringLiteral("Renn \x1b[31mscores\x1b[0m\x07 in") + QChar(0) + QStringLiteral(" the\r\n\tfinal")
                            + QChar(0x7F) + QChar(0x9B) + QStringLiteral("2J") + QChar(0x85) + QStringLiteral(" 3–1");
    // ESC, BEL, NUL, CR, DEL, U+009B and U+0085 go, but the printable rest of each escape ("[31m",
    // "2J") stays, and "\r\n\t" becomes "\n\t".
    const QString clean = QStringLiteral("Renn [31mscores[0m in the\n\tfinal2J 3–1");

    Folder folder;
    const QString jpeg = folder.path(QStringLiteral("a.jpg"));
    ASSERT_TRUE(test::writeJpegWithMetadata(jpeg, test::makeJpeg(64, 64), {{}, xmpPacket}));
    const QString sidecar = folder.write(QStringLiteral("b.xmp"), XMPWriter::sidecarTemplate());

    XMPWriter writer;
    writer.writeCaptionToImage(jpeg, caption);
    writer.writeCaption(caption, sidecar);

    const QJsonObject image = test::exiftoolTags(jpeg, {QStringLiteral("all")});
    // Each of the four embedded fields must hold the same cleaned text, not only the XMP one.
    for (const char *field : {"IPTC:Caption-Abstract", "ExifIFD:UserComment", "IFD0:ImageDescription", "XMP-dc:Description"})
        EXPECT_EQ(image.value(QLatin1String(field)).toString(), clean) << field;
    const QJsonObject side = test::exiftoolTags(sidecar, {QStringLiteral("XMP-dc:all")});
    for (const char *field : {"XMP-dc:Description", "XMP-dc:Description-en-US"})
        EXPECT_EQ(side.value(QLatin1String(field)).toString(), clean) << field;
    EXPECT_EQ(writer.readEmbeddedCaption(jpeg), clean);
    EXPECT_EQ(writer.readCaption(sidecar), clean);

    // Nothing but control characters leaves the fields empty, as an empty caption does.
    EXPECT_NO_THROW(writer.writeCaptionToImage(jpeg, QStringLiteral("\a\x1b")));
    EXPECT_EQ(writer.readEmbeddedCaption(jpeg), std::nullopt);
    EXPECT_NO_THROW(writer.writeCaption(QStringLiteral("\a\x1b"), sidecar));
    EXPECT_EQ(writer.readCaption(sidecar), QString());
}

TEST(CaptionWriters, ReadOnlyFilesAreRefusedAndKeptAsTheyAre)
{
    // Tests run as root too, who may write anything: the file's mode decides for it as well.
    Folder folder;
    const QString jpeg = folder.write(QStringLiteral("locked.jpg"), test::makeJpeg(64, 64));
    const QString sidecar = folder.write(QStringLiteral("locked.xmp"), XMPWriter::sidecarTemplate());
    // 0444: no write bit in any class, so even root is refused, as the mode decides.
    const QFileDevice::Permissions readOnly = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
    struct Row {
        const char *name;
        QString path;
        std::function<void(const XMPWriter &)> write;
    };
    const std::vector<Row> rows = {
        {"caption into a JPEG", jpeg, [&](const XMPWriter &w) { w.writeCaptionToImage(jpeg, QStringLiteral("New")); }},
        {"caption into a sidecar", sidecar, [&](const XMPWriter &w) { w.writeCaption(QStringLiteral("New"), sidecar); }},
        {"new sidecar over an old one", sidecar, [&](const XMPWriter &w) { w.createSidecar(sidecar); }},
    };
    XMPWriter writer;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The sidecar is used by two rows; its mode is set again before each one.
        ASSERT_TRUE(QFile::setPermissions(row.path, readOnly));
        const QByteArray before = test::readFile(row.path);
        try {
            row.write(writer);
            ADD_FAILURE() << "no error";
        } catch (const Error &error) {
            EXPECT_TRUE(isPermissionDenied(error));
            EXPECT_TRUE(error.userText().contains(QStringLiteral("Permission denied"))) << error.what();
        }
        EXPECT_EQ(test::readFile(row.path), before);
        // Mask 0xF0FF keeps Qt's owner, group and other bits and drops the User bits, which depend
        // on who runs the test.
        EXPECT_EQ(QFile::permissions(row.path) & 0xF0FF, readOnly);
        // No temporary or new file may be left beside the two originals.
        EXPECT_EQ(folder.entries(), (QStringList{QStringLiteral("locked.jpg"), QStringLiteral("locked.xmp")}));
    }
    // Writable again, the same calls succeed.
    QFile::setPermissions(jpeg, readOnly | QFile::WriteOwner);
    QFile::setPermissions(sidecar, readOnly | QFile::WriteOwner);
    // After owner write is restored the same calls pass, so the earlier refusals came from the
    // mode alone.
    for (const Row &row : rows)
        EXPECT_NO_THROW(row.write(writer)) << row.name;
}

// A name that is not valid UTF-8 reaches the program only decoded, with U+FFFD in place of the
// bytes it could not read, and the decoded name leads nowhere: such names are refused as what
// they are, and nothing is made under the decoded name.
TEST(CaptionWriters, NamesThatAreNotUtf8AreRefusedAsSuch)
{
    Folder folder;
    const QByteArray jpeg = test::makeJpeg(64, 64);
    writeBytesNamed(folder.path(), "IMG_\xff\xfe.jpg", jpeg);
    writeBytesNamed(folder.path(), "RAW_\xff.dng", test::makeDng(64, 48, false));
    writeBytesNamed(folder.path(), "OLD_\xe9.xmp", XMPWriter::sidecarTemplate());
    // A byte-level snapshot, since QDir would not list these names at all.
    const auto before = folderBytes(folder.path());
    // Builds the path as the program would receive it, with U+FFFD in place of each byte that
    // could not be decoded.
    const auto decoded = [&](const QByteArray &name) { return folder.path() + QLatin1Char('/') + QFile::decodeName(name); };
    // Guards the premise: if decoding left no U+FFFD, the rows would test nothing.
    ASSERT_TRUE(decoded("IMG_\xff\xfe.jpg").contains(QChar::ReplacementCharacter));

    XMPWriter writer;
    struct Row {
        const char *name;
        std::function<void()> call;
    };
    const std::vector<Row> rows = {
        {"caption into the JPEG", [&] { writer.writeCaptionToImage(decoded("IMG_\xff\xfe.jpg"), QStringLiteral("x")); }},
        {"the JPEG's caption", [&] { writer.readEmbeddedCaption(decoded("IMG_\xff\xfe.jpg")); }},
        {"the RAW file's new sidecar",
         [&] { writer.createSidecarIfAbsent(XMPWriter::existingSidecarPath(decoded("RAW_\xff.dng"))); }},
        {"caption into the sidecar", [&] { writer.writeCaption(QStringLiteral("x"), decoded("OLD_\xe9.xmp")); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        try {
            row.call();
            ADD_FAILURE() << "no error";
        } catch (const Error &error) {
            EXPECT_EQ(error.number(), EILSEQ);
            EXPECT_TRUE(error.userText().endsWith(QStringLiteral(": the file name is not valid UTF-8"))) << error.what();
        } catch (const std::exception &error) {
            ADD_FAILURE() << "other error: " << error.what();
        }
        // The folder must be unchanged byte for byte after each row; no file may appear under the
        // decoded name.
        EXPECT_EQ(folderBytes(folder.path()), before);
    }

    // A name that holds U+FFFD itself is valid UTF-8 and is written as any other.
    const QString genuine = folder.write(QStringLiteral("REAL_\uFFFD.jpg"), jpeg);
    // A real U+FFFD in the name is valid UTF-8, so it alone must not trigger the refusal.
    writer.writeCaptionToImage(genuine, QStringLiteral("Caption"));
    EXPECT_EQ(writer.readEmbeddedCaption(genuine), QStringLiteral("Caption"));
    // A plain missing file is still only missing.
    try {
        // No such file exists on disk; the expected error is fileMissing, not EILSEQ.
        writer.writeCaptionToImage(decoded("GONE_\xff.jpg"), QStringLiteral("x"));
        ADD_FAILURE() << "no error";
    } catch (const Error &error) {
        EXPECT_TRUE(error.is(XMPError::fileMissing));
    }
}
