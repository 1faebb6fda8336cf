/*
 * Reads an image's embedded IPTC, EXIF and TIFF metadata through Exiv2 into property groups, and
 * applies the caption, context, rights and creator rules over those maps. read checks the file,
 * makes sure Exiv2 is initialised once, and hands the opened image to propertiesOf. propertiesOf
 * decodes each text by its field's encoding and gathers repeated fields into lists with addValue.
 * The rule functions never touch Exiv2: they look fields up through groupOf and textField, which
 * accept only a map and a single text, so a field that became a list counts as absent. Each rule
 * logs what it finds under the writer's component name.
 */
#include "metadata/ImageProperties.h"

#include "metadata/Exiv2Adapter_p.h"
#include "metadata/XMPError.h"
#include "metadata/XMPWriter.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/Text.h"

#include <QFile>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>

namespace varnel::imageprops {

namespace {

// Every rule function below logs under this name.
const QString component = QStringLiteral("XMPWriter");

// Windows-1252 differs from ISO 8859-1 only in 0x80–0x9F; unassigned codes map to themselves.
constexpr char16_t windows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Maps each byte to one UTF-16 unit, so the result has exactly as many units as there are input
// bytes. Bytes below 0x80 and from 0xA0 up keep their own value, as in Latin-1; for example, 0x41
// gives "A" and 0xE9 gives "é". Bytes in 0x80–0x9F take the table entry at u − 0x80.
QString decodeWindows1252(const QByteArray &bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        text.append(QChar(u >= 0x80 && u < 0xA0 ? windows1252High[u - 0x80] : char16_t(u)));
    }
    return text;
}

// Drops every trailing NUL, so a padded "abc\0\0" becomes "abc"; any NULs inside the text stay.
QByteArray withoutTrailingNuls(QByteArray bytes)
{
    while (bytes.endsWith('\0'))
        bytes.chop(1);
    return bytes;
}

// Turns Exiv2's dataset tag names into the IPTC-IIM names the groups use, and a tag missing from
// the map keeps Exiv2's name. The map is built once, on the first call.
QString iptcName(const std::string &tagName)
{
    static const std::map<std::string, QString> names = {
        {"Caption", QStringLiteral("Caption/Abstract")},
        {"City", QStringLiteral("City")},
        {"ProvinceState", QStringLiteral("Province/State")},
        {"CountryName", QStringLiteral("Country/PrimaryLocationName")},
        {"CountryCode", QStringLiteral("Country/PrimaryLocationCode")},
        {"SubLocation", QStringLiteral("Sub-location")},
        {"Headline", QStringLiteral("Headline")},
        {"ObjectName", QStringLiteral("ObjectName")},
        {"DateCreated", QStringLiteral("DateCreated")},
        {"TimeCreated", QStringLiteral("TimeCreated")},
        {"Keywords", QStringLiteral("Keywords")},
        {"Copyright", QStringLiteral("CopyrightNotice")},
        {"Byline", QStringLiteral("By-line")},
        {"BylineTitle", QStringLiteral("By-lineTitle")},
        {"Credit", QStringLiteral("Credit")},
        {"Source", QStringLiteral("Source")},
        {"Writer", QStringLiteral("Writer/Editor")},
        {"SpecialInstructions", QStringLiteral("SpecialInstructions")},
        {"TransmissionReference", QStringLiteral("OriginalTransmissionReference")},
    };
    const auto found = names.find(tagName);
    return found != names.end() ? found->second : QString::fromStdString(tagName);
}

// String, ASCII and undefined values are copied byte for byte, so they can be decoded later by
// their character set; any other type goes through Exiv2's own text form.
QByteArray rawBytes(const Exiv2::Value &value)
{
    if (value.typeId() == Exiv2::string || value.typeId() == Exiv2::asciiString
        || value.typeId() == Exiv2::undefined) {
        std::string bytes(size_t(value.size()), '\0');
        value.copy(reinterpret_cast<Exiv2::byte *>(bytes.data()), Exiv2::invalidByteOrder);
        return QByteArray(bytes.data(), qsizetype(bytes.size()));
    }
    return QByteArray::fromStdString(value.toString());
}

// The first value for a key is stored as a plain text, or as a one-item list when alwaysList is
// set. A second value turns the entry into a list of both, and further values append; for example,
// two By-line datasets "A" and "B" give ["A", "B"].
void addValue(QVariantMap &group, const QString &key, const QString &text, bool alwaysList)
{
    const auto existing = group.constFind(key);
    if (existing == group.constEnd()) {
        group.insert(key, alwaysList ? QVariant(QStringList{text}) : QVariant(text));
        return;
    }
    QStringList list = existing->typeId() == QMetaType::QStringList ? existing->toStringList()
                                                                   : QStringList{existing->toString()};
    list.append(text);
    group.insert(key, list);
}

// Only a plain text counts: a missing key, or an entry that became a list through a repeated
// field, yields nullopt.
std::optional<QString> textField(const QVariantMap &group, const QString &key)
{
    const auto found = group.constFind(key);
    if (found == group.constEnd() || found->typeId() != QMetaType::QString)
        return std::nullopt;
    return found->toString();
}

// nullopt when the group is missing or is not a map; the map is returned by value.
std::optional<QVariantMap> groupOf(const QVariantMap &properties, const QString &name)
{
    const auto found = properties.constFind(name);
    if (found == properties.constEnd() || found->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return found->toMap();
}

// Whitespace-only text becomes nullopt, so callers treat a blank field like a missing one.
std::optional<QString> nonBlankTrimmed(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    const QString trimmed = text->trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

// A field's text as a log line shows it: in quotes, its control characters escaped.
QString quoted(const QString &text)
{
    return QLatin1Char('"') + escapedControlCharacters(text) + QLatin1Char('"');
}

QString sortedKeys(const QVariantMap &group)
{
    return group.keys().join(QStringLiteral(", ")); // a QMap's keys come in ascending order
}

} // namespace

void initialiseExiv2()
{
    // call_once makes any concurrent first callers wait until the set-up has finished, so no
    // thread reaches the parser before it is initialised.
    static std::once_flag once;
    std::call_once(once, [] {
        // Several threads read images at once (the previews of a batch are gathered in
        // parallel). A packet with a namespace the XMP toolkit does not know yet registers it,
        // and that registry is shared: the toolkit changes it only under this lock.
        static std::mutex registry;
        // The mutex is a function-local static, so it lives for the whole process while the
        // toolkit keeps its pointer.
        const auto lockOrUnlock = [](void *data, bool lock) {
            auto *mutex = static_cast<std::mutex *>(data);
            if (lock)
                mutex->lock();
            else
                mutex->unlock();
        };
        Exiv2::XmpParser::initialize(lockOrUnlock, &registry);
        // Muting is process-wide and lasts for the rest of the run.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    });
}

// strictUtf8 decides first, so bytes that happen to be valid UTF-8 are read as UTF-8. For example,
// 0xC3 0xA9 gives the single character "é", while 0xE9 alone is not valid UTF-8 and still becomes
// "é", through Windows-1252.
QString decodeLegacyText(const QByteArray &bytes)
{
    if (std::optional<QString> text = strictUtf8(bytes))
        return *text;
    return decodeWindows1252(bytes);
}

// The 1:90 value selects the decoder: the one sequence tested first decodes as UTF-8, the two
// tested next decode as Latin-1, and any other value, or none, falls back to decodeLegacyText.
QString decodeIptcText(const QByteArray &bytes, const QByteArray &characterSet)
{
    if (characterSet == "\x1b%G")
        return QString::fromUtf8(bytes);
    if (characterSet == "\x1b.A" || characterSet == "\x1b-A")
        return QString::fromLatin1(bytes);
    return decodeLegacyText(bytes);
}

// Text that already fits is returned whole. Otherwise the grapheme boundaries are walked, adding
// each cluster's UTF-8 size, and the prefix ends at the last boundary whose running total is
// within maxBytes. A maxBytes smaller than the first cluster gives an empty result.
QByteArray utf8Prefix(const QString &text, qsizetype maxBytes)
{
    QByteArray bytes = text.toUtf8();
    if (bytes.size() <= maxBytes)
        return bytes;
    // Whole characters as the user sees them: an accent is never cut from its letter.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // fitting is the UTF-16 length up to the last cluster that fits; length is the running UTF-8
    // byte total.
    qsizetype fitting = 0;
    qsizetype length = 0;
    // toNextBoundary returns −1 after the last boundary, which ends the loop. For example, "aé"
    // with é written as e plus a combining accent, and maxBytes 3: "a" makes 1 byte, "é" adds 3 to
    // make 4, which is over 3, so only "a" is kept.
    for (qsizetype start = 0, end = finder.toNextBoundary(); end > 0; start = end, end = finder.toNextBoundary()) {
        length += QStringView(text).sliced(start, end - start).toUtf8().size();
        if (length > maxBytes)
            break;
        fitting = end;
    }
    return QStringView(text).first(fitting).toUtf8();
}

// The raw bytes are kept undecoded because decodeIptcText compares them with fixed sequences.
QByteArray iptcCharacterSet(const Exiv2::IptcData &iptc)
{
    const auto found = iptc.findKey(Exiv2::IptcKey("Iptc.Envelope.CharacterSet"));
    return found != iptc.end() ? rawBytes(found->value()) : QByteArray();
}

QVariantMap propertiesOf(const Exiv2::Image &image)
{
    QVariantMap properties;

    const Exiv2::IptcData &iptc = image.iptcData();
    const QByteArray characterSet = iptcCharacterSet(iptc);
    QVariantMap iptcFields;
    for (const auto &datum : iptc) {
        // Only application-record datasets become fields; envelope datasets such as the character
        // set do not.
        if (datum.record() != Exiv2::IptcDataSets::application2)
            continue;
        const QString name = iptcName(datum.tagName());
        // String datasets are decoded by the file's 1:90 value; any other type uses Exiv2's text
        // form.
        const QString text = datum.typeId() == Exiv2::string ? decodeIptcText(rawBytes(datum.value()), characterSet)
                                                             : QString::fromStdString(datum.value().toString());
        // Keywords is always a list, so a single keyword still reads as a list in context.
        addValue(iptcFields, name, text, name == QLatin1String("Keywords"));
    }
    // The IPTC group is added only when at least one application field was found.
    if (!iptc.empty() && !iptcFields.isEmpty())
        properties.insert(iptcGroup, iptcFields);

    QVariantMap exifFields;
    QVariantMap tiffFields;
    for (const auto &datum : image.exifData()) {
        const std::string group = datum.groupName();
        // "Photo" tags go to the Exif group and "Image" tags to the TIFF group; every other Exiv2
        // group is skipped.
        if (group != "Photo" && group != "Image")
            continue;
        QString text;
        if (datum.key() == "Exif.Photo.UserComment") {
            // A UserComment whose value is not a CommentValue is skipped; otherwise comment()
            // gives its text, which loses trailing NULs and is decoded as legacy text.
            const auto *comment = dynamic_cast<const Exiv2::CommentValue *>(&datum.value());
            if (!comment)
                continue;
            std::string value = comment->comment();
            text = decodeLegacyText(withoutTrailingNuls(QByteArray::fromStdString(value)));
        } else if (datum.typeId() == Exiv2::asciiString) {
            // ASCII tags lose their trailing NULs before decoding.
            text = decodeLegacyText(withoutTrailingNuls(rawBytes(datum.value())));
        } else if (datum.typeId() == Exiv2::undefined) {
            continue; // binary blobs (maker notes, tables) are no text fields
        } else {
            text = QString::fromStdString(datum.value().toString());
        }
        // Repeated EXIF or TIFF tags become lists, but a single value always stays a plain text.
        addValue(group == "Photo" ? exifFields : tiffFields, QString::fromStdString(datum.tagName()), text, false);
    }
    if (!exifFields.isEmpty())
        properties.insert(exifGroup, exifFields);
    if (!tiffFields.isEmpty())
        properties.insert(tiffGroup, tiffFields);
    return properties;
}

// The file is checked before Exiv2 sees it, so a missing or unreadable file throws instead of
// returning nullopt. If such a file's name cannot be decoded, the FileError is thrown instead of
// fileMissing.
std::optional<QVariantMap> read(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    if (!isReadableFile(path)) {
        if (isUndecodableFileName(path))
            throw fileError(FileError::undecodableName, path, EILSEQ);
        throw Error(XMPError::fileMissing);
    }

    initialiseExiv2();
    try {
        // Exiv2 opens the path in QFile's encoded 8-bit form. A null image and any exception from
        // opening or reading become nullopt, so unreadable metadata is never told apart from a
        // file that is not an image.
        auto image = Exiv2::ImageFactory::open(std::string(name.constData()));
        if (!image.get())
            return std::nullopt;
        image->readMetadata();
        return propertiesOf(*image);
    } catch (const Exiv2::AnyError &) {
        return std::nullopt;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// A present IPTC group settles the answer: its Caption/Abstract, trimmed, is returned, and a group
// without one returns an empty string, meaning the caption is cleared. Only without an IPTC group
// are TIFF ImageDescription and then EXIF UserComment tried. The first non-blank one wins, and
// nullopt means no usable caption was found.
std::optional<QString> caption(const QVariantMap &properties)
{
    if (const auto iptc = groupOf(properties, iptcGroup)) {
        const auto value = textField(*iptc, QStringLiteral("Caption/Abstract"));
        // Also reached when Caption/Abstract is a list from a repeated dataset, since textField
        // accepts only a single text.
        if (!value) {
            logLine(component,
                    QStringLiteral("IPTC dictionary exists but no Caption Abstract field - treating as cleared/empty"));
            return QString();
        }
        const QString trimmed = value->trimmed();
        logLine(component, QStringLiteral("IPTC Caption Abstract found: %1 (raw length: %2, trimmed length: %3, isEmpty: %4)")
                               .arg(quoted(*value), QString::number(graphemes::count(*value)),
                                    QString::number(graphemes::count(trimmed)),
                                    trimmed.isEmpty() ? QStringLiteral("true") : QStringLiteral("false")));
        // Empty when the caption was only whitespace; the caller gets an empty string, not
        // nullopt.
        return trimmed;
    }

    logLine(component, QStringLiteral("No IPTC dictionary in metadata - checking fallback fields"));
    QStringList findings;
    struct Fallback {
        // A reference to a namespace-level group name constant, which outlives the array.
        const QString &group;
        const char *field;
        const char *missingGroup;
        const char *missingField;
        const char *found;
        const char *finding;
    };
    const Fallback fallbacks[] = {
        {tiffGroup, "ImageDescription", "No TIFF dictionary in metadata",
         "TIFF dictionary exists but no Image Description field", "TIFF Image Description found: ",
         "TIFF Image Description: "},
        {exifGroup, "UserComment", "No EXIF dictionary in metadata", "EXIF dictionary exists but no User Comment field",
         "EXIF User Comment found: ", "EXIF User Comment: "},
    };
    for (const Fallback &fallback : fallbacks) {
        const auto group = groupOf(properties, fallback.group);
        if (!group) {
            logLine(component, QLatin1String(fallback.missingGroup));
            continue;
        }
        const auto value = textField(*group, QLatin1String(fallback.field));
        if (!value) {
            logLine(component, QLatin1String(fallback.missingField));
            continue;
        }
        const QString trimmed = value->trimmed();
        logLine(component, QStringLiteral("%1%2 (raw length: %3, trimmed length: %4)")
                               .arg(QLatin1String(fallback.found), quoted(*value),
                                    QString::number(graphemes::count(*value)),
                                    QString::number(graphemes::count(trimmed))));
        // Each field that is present is recorded, blank or not, so the final log can say that
        // fields existed but were empty.
        findings.append(QStringLiteral("%1%2 (raw: %3 chars)")
                            .arg(QLatin1String(fallback.finding), quoted(*value),
                                 QString::number(graphemes::count(*value))));
        // A blank TIFF description does not end the search: EXIF UserComment is tried next.
        if (!trimmed.isEmpty())
            return trimmed;
    }
    if (findings.isEmpty())
        logLine(component, QStringLiteral("No caption metadata fields found in JPEG"));
    else
        logLine(component, QStringLiteral("Found fallback metadata fields but all were empty after trimming: ")
                               + findings.join(QStringLiteral("; ")));
    return std::nullopt;
}

// Fills the context from the IPTC group first; the date then falls back to EXIF, then TIFF, while
// it is still missing.
XMPContext context(const QVariantMap &properties)
{
    XMPContext result;
    const auto iptc = groupOf(properties, iptcGroup);
    if (iptc) {
        logLine(component, QStringLiteral("IPTC dictionary keys found: ") + sortedKeys(*iptc));
        // A field that is missing, a list or blank yields nullopt and logs nothing.
        const auto take = [&](const char *key, const char *logText) -> std::optional<QString> {
            auto value = nonBlankTrimmed(textField(*iptc, QLatin1String(key)));
            if (value)
                logLine(component, QLatin1String(logText) + escapedControlCharacters(*value));
            return value;
        };
        // The first of the keys that holds a text decides, even when that text is blank.
        const auto firstOfKeys = [&](std::initializer_list<const char *> keys,
                                     const char *logText) -> std::optional<QString> {
            // The plain name is tried before the brace-prefixed ones. For example, a Sub-location
            // of "  " stops the search and gives nullopt, even when {IPTC}Sub-location holds text.
            for (const char *key : keys) {
                if (const auto text = textField(*iptc, QLatin1String(key))) {
                    auto value = nonBlankTrimmed(text);
                    if (value)
                        logLine(component, QLatin1String(logText) + escapedControlCharacters(*value));
                    return value;
                }
            }
            return std::nullopt;
        };
        result.city = take("City", "IPTC City found: ");
        result.state = take("Province/State", "IPTC State/Province found: ");
        result.country = take("Country/PrimaryLocationName", "IPTC Country found: ");
        result.location = firstOfKeys({"Sub-location", "{IPTC}Sub-location"}, "IPTC Sublocation found: ");
        // The event falls back from Headline to ObjectName to the event keys, each only when the
        // one before gave nothing non-blank.
        result.event = take("Headline", "IPTC Headline found: ");
        if (!result.event)
            result.event = take("ObjectName", "IPTC ObjectName found: ");
        if (!result.event)
            result.event = firstOfKeys({"Event", "{IPTC}Event", "{IPTC}Iptc4xmpCore:Event"},
                                       "IPTC Event (string key) found: ");
        // A blank IPTC date is skipped here so that EXIF or TIFF can still supply one.
        if (const auto date = textField(*iptc, QStringLiteral("DateCreated")); date && !date->trimmed().isEmpty()) {
            // normalizeDate's result is stored as it comes, even when empty; dateMissing treats an
            // empty result as no date.
            result.dateISO8601 = XMPWriter::normalizeDate(*date);
            logLine(component,
                    QStringLiteral("IPTC DateCreated found: %1 -> %2")
                        .arg(escapedControlCharacters(*date), escapedControlCharacters(*result.dateISO8601)));
        }
        const auto keywords = iptc->constFind(QStringLiteral("Keywords"));
        // Keywords are read only as a list, the form propertiesOf always gives them. Blank entries
        // are dropped, and the others keep their own spacing.
        if (keywords != iptc->constEnd() && keywords->typeId() == QMetaType::QStringList) {
            for (const QString &keyword : keywords->toStringList()) {
                if (!keyword.trimmed().isEmpty())
                    result.keywords.append(keyword);
            }
            if (!result.keywords.isEmpty())
                logLine(component, QStringLiteral("IPTC Keywords found: %1 keywords").arg(result.keywords.size()));
        }
    }

    const auto dateMissing = [&] { return !result.dateISO8601 || result.dateISO8601->isEmpty(); };
    // Unlike the IPTC date, a fall-back field is taken even when blank; if it normalises to empty,
    // the next fall-back still runs.
    const auto fallBack = [&](const QString &groupName, const char *field, const char *logText) {
        if (!dateMissing())
            return;
        const auto group = groupOf(properties, groupName);
        if (!group)
            return;
        if (const auto value = textField(*group, QLatin1String(field))) {
            result.dateISO8601 = XMPWriter::normalizeDate(*value);
            logLine(component, QStringLiteral("%1%2 -> %3")
                                   .arg(QLatin1String(logText), escapedControlCharacters(*value),
                                        escapedControlCharacters(*result.dateISO8601)));
        }
    };
    // EXIF DateTimeOriginal is tried before TIFF DateTime; the second runs only when the first
    // left the date missing.
    fallBack(exifGroup, "DateTimeOriginal", "EXIF DateTimeOriginal found: ");
    fallBack(tiffGroup, "DateTime", "TIFF DateTime found: ");

    if (result.hasContent())
        logLine(component, QStringLiteral("JPEG context extracted: ") + escapedControlCharacters(result.summary()));
    else
        logLine(component, QStringLiteral("No context found in JPEG embedded metadata"));
    return result;
}

std::optional<QString> rights(const QVariantMap &properties)
{
    const auto iptc = groupOf(properties, iptcGroup);
    const auto exif = groupOf(properties, exifGroup);
    const auto tiff = groupOf(properties, tiffGroup);
    if (iptc) {
        if (auto notice = nonBlankTrimmed(textField(*iptc, QStringLiteral("CopyrightNotice"))))
            return notice;
    }
    if (exif) {
        // The caption writer fills UserComment with the caption; that is no rights notice.
        if (auto comment = nonBlankTrimmed(textField(*exif, QStringLiteral("UserComment")))) {
            // Compares trimmed texts, so a UserComment "Sunset " matches a Caption/Abstract
            // "Sunset" and is skipped as the caption.
            const auto captionIn = [&](const std::optional<QVariantMap> &group, const char *field) {
                if (!group)
                    return false;
                const auto text = nonBlankTrimmed(textField(*group, QLatin1String(field)));
                return text && *text == *comment;
            };
            if (!captionIn(iptc, "Caption/Abstract") && !captionIn(tiff, "ImageDescription"))
                return comment;
        }
    }
    if (tiff)
        return nonBlankTrimmed(textField(*tiff, QStringLiteral("Copyright")));
    return std::nullopt;
}

// Tries IPTC By-line first, then the Name or name of a CreatorContactInfo map nested in the IPTC
// group, then TIFF Artist.
std::optional<QString> creator(const QVariantMap &properties)
{
    if (const auto iptc = groupOf(properties, iptcGroup)) {
        if (auto byline = nonBlankTrimmed(textField(*iptc, QStringLiteral("By-line"))))
            return byline;
        if (const auto contact = groupOf(*iptc, QStringLiteral("CreatorContactInfo"))) {
            // The key "name" is tried only when "Name" is absent or not a text. A blank "Name" is
            // kept and then fails nonBlankTrimmed, so TIFF Artist decides.
            auto name = textField(*contact, QStringLiteral("Name"));
            if (!name)
                name = textField(*contact, QStringLiteral("name"));
            if (auto value = nonBlankTrimmed(name))
                return value;
        }
    }
    if (const auto tiff = groupOf(properties, tiffGroup))
        return nonBlankTrimmed(textField(*tiff, QStringLiteral("Artist")));
    return std::nullopt;
}

} // namespace varnel::imageprops
