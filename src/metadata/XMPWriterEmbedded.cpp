#include "metadata/XMPWriter.h"

#include "metadata/Exiv2Adapter_p.h"
#include "metadata/ImageProperties.h"
#include "metadata/JpegLayout.h"
#include "platform/AtomicFile.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/Text.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace varnel {

namespace {

const QString component = QStringLiteral("XMPWriter");

// IPTC-IIM limits Caption/Abstract to 2000 bytes.
constexpr qsizetype captionAbstractLimit = 2000;

const std::string utf8CharacterSet = "\x1b%G";

// The caption writer's failures past the point where a new file has been made.
[[noreturn]] void failWrite(const QString &imagePath, const QString &error)
{
    const QFileInfo info(imagePath);
    const QString shownError = escapedControlCharacters(error);
    logLine(component, QStringLiteral("ERROR: Failed to copy temp file to final location: ") + shownError);
    logLine(component,
            QStringLiteral("ERROR: Write operation failed for ") + escapedControlCharacters(info.fileName()));
    logLine(component, QStringLiteral("Parent directory: ") + escapedControlCharacters(info.absolutePath()));
    logLine(component, QStringLiteral("Error: ") + shownError);
    throw Error(XMPError::writeFailed);
}

// Recodes every IPTC text to UTF-8 and marks the data as UTF-8, so that old texts in a legacy
// encoding stay readable next to the new caption.
void convertIptcToUtf8(Exiv2::IptcData &iptc)
{
    const QByteArray characterSet = imageprops::iptcCharacterSet(iptc);
    if (characterSet != QByteArray::fromStdString(utf8CharacterSet)) {
        for (auto &datum : iptc) {
            if (datum.typeId() != Exiv2::string || datum.key() == "Iptc.Envelope.CharacterSet")
                continue;
            std::string raw(size_t(datum.size()), '\0');
            datum.value().copy(reinterpret_cast<Exiv2::byte *>(raw.data()), Exiv2::invalidByteOrder);
            const QString text = imageprops::decodeIptcText(QByteArray::fromStdString(raw), characterSet);
            datum.setValue(text.toUtf8().toStdString());
        }
    }
    iptc["Iptc.Envelope.CharacterSet"] = utf8CharacterSet;
}

// The raw bytes of every IPTC dataset in the JPEG's Photoshop segments before the first scan,
// keyed by record and dataset number, in file order. Only bytes inside a segment, as the marker
// walk bounds it, are ever read: a length field found elsewhere is never trusted.
std::map<std::pair<int, int>, std::vector<std::string>> rawIptcDatasets(QByteArrayView jpeg)
{
    std::map<std::pair<int, int>, std::vector<std::string>> datasets;
    static const QByteArray photoshop("Photoshop 3.0\0", 14);
    JpegMarkerWalker walker(jpeg.data(), jpeg.size(), 2);
    while (const std::optional<JpegSegment> segment = walker.next()) {
        if (segment->marker == 0xDA)
            break;
        const QByteArrayView body = jpeg.sliced(segment->payload, segment->payloadSize);
        if (segment->marker != 0xED || body.size() <= photoshop.size() || !body.startsWith(photoshop))
            continue;
        const auto *data = reinterpret_cast<const Exiv2::byte *>(body.data() + photoshop.size());
        const long size = long(body.size() - photoshop.size());
        const Exiv2::byte *record = nullptr;
        uint32_t header = 0;
        uint32_t iptcSize = 0;
        if (Exiv2::Photoshop::locateIptcIrb(data, size, &record, &header, &iptcSize) != 0)
            continue;
        const Exiv2::byte *end = data + size;
        const Exiv2::byte *p = record + header;
        if (p > end)
            continue;
        end = iptcSize < size_t(end - p) ? p + iptcSize : end;
        while (end - p >= 5 && p[0] == 0x1C) {
            const size_t length = (size_t(p[3]) << 8) | p[4];
            if (length & 0x8000 || length > size_t(end - p - 5))
                break; // extended datasets are left to Exiv2
            datasets[{p[1], p[2]}].emplace_back(reinterpret_cast<const char *>(p + 5), length);
            p += 5 + length;
        }
    }
    return datasets;
}

// Exiv2 writes dates and times back from what it parsed, which turns a time without a zone into
// one with "+00:00". Putting the original bytes back keeps such fields exactly as they were.
void keepRawDatesAndTimes(Exiv2::IptcData &iptc, QByteArrayView jpeg)
{
    const auto raw = rawIptcDatasets(jpeg);
    std::map<std::pair<int, int>, size_t> seen;
    for (auto &datum : iptc) {
        const std::pair<int, int> key{int(datum.record()), int(datum.tag())};
        const size_t index = seen[key]++;
        if (datum.typeId() != Exiv2::date && datum.typeId() != Exiv2::time)
            continue;
        const auto found = raw.find(key);
        if (found == raw.end() || index >= found->second.size())
            continue;
        const Exiv2::StringValue original(found->second[index]);
        datum.setValue(&original);
    }
}

using FieldValues = std::map<std::string, std::string>;

// The caption fields as they are about to be written, each as Exiv2 shows its value.
FieldValues captionFieldValues(const Exiv2::Image &image)
{
    FieldValues values;
    const auto take = [&](const auto &data, const auto &key) {
        const auto found = data.findKey(key);
        if (found != data.end())
            values[found->key()] = found->value().toString();
    };
    take(image.iptcData(), Exiv2::IptcKey("Iptc.Application2.Caption"));
    take(image.exifData(), Exiv2::ExifKey("Exif.Photo.UserComment"));
    take(image.exifData(), Exiv2::ExifKey("Exif.Image.ImageDescription"));
    take(image.xmpData(), Exiv2::XmpKey("Xmp.dc.description"));
    return values;
}

// The keys EXIF data keeps through Exiv2's encoding of it for a JPEG, which leaves out a few
// tags that have no place there (strip offsets and the like).
std::set<std::string> keysAfterEncoding(const Exiv2::ExifData &exif, Exiv2::ByteOrder byteOrder)
{
    std::set<std::string> keys;
    if (exif.empty())
        return keys;
    try {
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, byteOrder == Exiv2::invalidByteOrder ? Exiv2::littleEndian : byteOrder, exif);
        Exiv2::ExifData decoded;
        if (!blob.empty())
            Exiv2::ExifParser::decode(decoded, blob.data(), uint32_t(blob.size()));
        for (const auto &datum : decoded)
            keys.insert(datum.key());
    } catch (const std::exception &) {
        keys.clear(); // data Exiv2 cannot encode fails the write itself
    }
    return keys;
}

// When the EXIF data outgrows its 64 KB segment, Exiv2 leaves out its largest tags (the
// caption's among them) and still reports success. The new metadata is read back: every
// caption field must hold what was set (an empty caption may leave a field out, as Exiv2 does
// with empty values), and every EXIF tag the file had must still be there. The names of the
// fields that are not, joined; empty when all are.
QString lostFields(const QByteArray &written, const FieldValues &captionFields, bool emptyCaption,
                   const std::set<std::string> &exifKeys)
{
    // The library's own pointer type is a deprecated one; ownership moves into a unique_ptr.
    std::unique_ptr<Exiv2::Image> image;
    try {
        image.reset(Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(written.constData()),
                                              long(written.size()))
                        .release());
        if (image)
            image->readMetadata();
    } catch (const std::exception &) {
        image.reset();
    }
    if (!image)
        return QStringLiteral("all of them (the new metadata cannot be read)");
    QStringList lost;
    const FieldValues now = captionFieldValues(*image);
    for (const auto &[key, value] : captionFields) {
        const auto found = now.find(key);
        if (found == now.end() ? !emptyCaption : found->second != value)
            lost.append(QString::fromStdString(key));
    }
    std::set<std::string> present;
    for (const auto &datum : image->exifData())
        present.insert(datum.key());
    for (const std::string &key : exifKeys) {
        if (!present.count(key) && !captionFields.count(key))
            lost.append(QString::fromStdString(key));
    }
    return lost.join(QStringLiteral(", "));
}

Error readOnlyFile(const QString &path)
{
    return fileError(FileError::readOnly, path, EACCES);
}

Error undecodableName(const QString &path)
{
    return fileError(FileError::undecodableName, path, EILSEQ);
}

} // namespace

std::optional<QString> XMPWriter::readEmbeddedCaption(const QString &imagePath) const
{
    const auto properties = imageprops::read(imagePath);
    return properties ? imageprops::caption(*properties) : std::nullopt;
}

XMPContext XMPWriter::extractContextFromImage(const QString &imagePath) const
{
    const auto properties = imageprops::read(imagePath);
    return properties ? imageprops::context(*properties) : XMPContext{};
}

std::optional<QString> XMPWriter::readImageRights(const QString &imagePath) const
{
    const auto properties = imageprops::read(imagePath);
    return properties ? imageprops::rights(*properties) : std::nullopt;
}

std::optional<QString> XMPWriter::readImageCreator(const QString &imagePath) const
{
    const auto properties = imageprops::read(imagePath);
    return properties ? imageprops::creator(*properties) : std::nullopt;
}

void XMPWriter::writeCaptionToImage(const QString &imagePath, const QString &text) const
{
    QFile file(imagePath);
    if (!openRegularFile(file, QIODevice::ReadOnly)) {
        if (isUndecodableFileName(imagePath))
            throw undecodableName(imagePath);
        throw Error(XMPError::fileMissing);
    }
    if (!userMayWriteFile(imagePath))
        throw readOnlyFile(imagePath);
    // Every field gets the same text, free of control characters.
    const QString caption = withoutControlCharacters(text);
    // Read rather than mapped: another program may shorten the file meanwhile, and a mapping
    // would then crash the process.
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Error(XMPError::fileMissing);
    file.close();
    const QByteArrayView original(bytes);

    // Only a complete JPEG is rewritten: a cut-off file stays as it is.
    const auto layout = locateJpegImageData(original.data(), original.size());
    if (!layout)
        throw Error(XMPError::parseFailed);

    // Exiv2 copies everything from the first scan on unchanged, so it is given only the
    // metadata part followed by the scan header and an end marker; the image data is appended
    // to its result untouched.
    const auto sosBytes = reinterpret_cast<const uchar *>(original.data()) + layout->scanStart;
    const qsizetype sosLength = 2 + ((qsizetype(sosBytes[2]) << 8) | sosBytes[3]);
    const QByteArray head = original.first(layout->scanStart).toByteArray();
    const QByteArray tail = original.sliced(layout->scanStart, sosLength).toByteArray() + QByteArray("\xFF\xD9", 2);
    const QByteArray stub = head + tail;

    imageprops::initialiseExiv2();
    QByteArray rewritten;
    try {
        auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(stub.constData()),
                                               long(stub.size()));
        if (!image.get() || image->imageType() != Exiv2::ImageType::jpeg)
            throw Error(XMPError::parseFailed);
        try {
            image->readMetadata();
        } catch (const Exiv2::AnyError &) {
            throw Error(XMPError::parseFailed);
        }

        const QVariantMap properties = imageprops::propertiesOf(*image);
        const QVariantMap iptcFields = properties.value(imageprops::iptcGroup).toMap();
        // A QMap's keys come in ascending order.
        if (!iptcFields.isEmpty())
            logLine(component, QStringLiteral("Preserving IPTC fields: ") + iptcFields.keys().join(QStringLiteral(", ")));

        Exiv2::IptcData &iptc = image->iptcData();
        keepRawDatesAndTimes(iptc, original);
        convertIptcToUtf8(iptc);
        const QByteArray abstract = imageprops::utf8Prefix(caption, captionAbstractLimit);
        if (abstract.size() < caption.toUtf8().size())
            logLine(component, QStringLiteral("IPTC Caption/Abstract cut to %1 of %2 bytes for %3")
                                   .arg(QString::number(abstract.size()), QString::number(caption.toUtf8().size()),
                                        escapedControlCharacters(QFileInfo(imagePath).fileName())));
        iptc["Iptc.Application2.Caption"] = abstract.toStdString();

        const std::set<std::string> exifKeysBefore = keysAfterEncoding(image->exifData(), image->byteOrder());
        const std::string utf8 = caption.toUtf8().toStdString();
        image->exifData()["Exif.Photo.UserComment"] = "charset=Unicode " + utf8;
        image->exifData()["Exif.Image.ImageDescription"] = utf8;

        if (!image->xmpPacket().empty()) {
            Exiv2::XmpData &xmp = image->xmpData();
            if (xmp.empty()) {
                // A packet Exiv2 cannot parse is kept byte for byte rather than dropped.
                image->writeXmpFromPacket(true);
            } else {
                const Exiv2::XmpKey key("Xmp.dc.description");
                for (auto found = xmp.findKey(key); found != xmp.end(); found = xmp.findKey(key))
                    xmp.erase(found);
                Exiv2::LangAltValue value;
                value.read("lang=x-default " + utf8);
                xmp.add(key, &value);
            }
        }

        const FieldValues captionFields = captionFieldValues(*image);
        try {
            image->writeMetadata();
        } catch (const Exiv2::AnyError &) {
            logLine(component, QStringLiteral("ERROR: Failed to finalize image to temp file"));
            throw Error(XMPError::writeFailed);
        }
        Exiv2::BasicIo &io = image->io();
        if (io.open() != 0) {
            logLine(component, QStringLiteral("ERROR: Failed to finalize image to temp file"));
            throw Error(XMPError::writeFailed);
        }
        const long size = io.size();
        rewritten.resize(size);
        const long read = io.read(reinterpret_cast<Exiv2::byte *>(rewritten.data()), size);
        io.close();
        if (read != size) {
            logLine(component, QStringLiteral("ERROR: Failed to finalize image to temp file"));
            throw Error(XMPError::writeFailed);
        }
        if (const QString lost = lostFields(rewritten, captionFields, caption.isEmpty(), exifKeysBefore); !lost.isEmpty()) {
            logLine(component, QStringLiteral("ERROR: Fields that could not be written to %1: %2")
                                   .arg(escapedControlCharacters(QFileInfo(imagePath).fileName()), lost));
            throw Error(XMPError::writeFailed);
        }
    } catch (const Error &) {
        throw;
    } catch (const std::exception &) {
        // Exiv2 reports damaged metadata with its own errors and, now and then, standard ones.
        throw Error(XMPError::parseFailed);
    }

    if (!rewritten.endsWith(tail) || !locateJpegImageData(rewritten.constData(), rewritten.size())) {
        logLine(component, QStringLiteral("ERROR: Failed to finalize image to temp file"));
        throw Error(XMPError::writeFailed);
    }
    rewritten.chop(tail.size());

    if (const auto error = writeFileAtomically(imagePath, {rewritten, original.sliced(layout->scanStart)}))
        failWrite(imagePath, *error);
}

} // namespace varnel
