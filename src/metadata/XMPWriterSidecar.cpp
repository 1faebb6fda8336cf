/*
 * Reads and rewrites the XMP sidecar files that sit beside images. It works out a sidecar's path
 * from an image path, creates a sidecar from a fixed template, and loads a sidecar into a
 * SidecarDocument. From that document, XPath queries read the caption, rights, creator and a
 * context of date, place, event and keywords. Every reader goes through loadSidecarDocument, which
 * turns a missing file or a document without a root into an XMPError. writeCaption edits the tree
 * so that one dc:description holds the caption, serializes it, parses the bytes back to check the
 * caption survived, and only then replaces the file atomically.
 */
#include "metadata/XMPWriter.h"

#include "platform/Clock.h"

#include "metadata/SidecarDocument.h"
#include "platform/AtomicFile.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/Text.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimeZone>

namespace varnel {

using namespace sidecar;

namespace {

// The tag given to every log line that readRights writes.
const QString component = QStringLiteral("XMPWriter");

// Matches the first Description directly under the first RDF element whose about attribute is
// empty, using local names so any prefix matches. readContext reads date attributes from it, and
// writeCaption puts the caption under it.
const QString mainDescriptionExpression = QStringLiteral(
    "(//*[local-name()='RDF'])[1]/*[local-name()='Description'][@*[local-name()='about']=''][1]");

// Matches elements anywhere by local name and exact namespace URI, so a prefix other than the
// usual one still matches; byNamespace("City", xmpns::photoshop) finds a City element in that
// namespace whatever its prefix.
QString byNamespace(const char *localName, const char *uri)
{
    return QStringLiteral("//*[local-name()='%1' and namespace-uri()='%2']")
        .arg(QLatin1String(localName), QLatin1String(uri));
}

QByteArray readWholeFile(const QString &path)
{
    // Far beyond any sidecar; the parser refuses it.
    FileContents read = readFileContents(path, 64 * 1024 * 1024);
    // The reader's own failure is thrown, so the caller sees the file system's error and not a
    // generic one.
    if (read.failure)
        throw std::move(*read.failure);
    return std::move(read.bytes);
}

Error readOnlyFile(const QString &path)
{
    // Thrown by createSidecar and writeCaption before any write, when userMayWriteFile answers no.
    return fileError(FileError::readOnly, path, EACCES);
}

Error undecodableName(const QString &path)
{
    return fileError(FileError::undecodableName, path, EILSEQ);
}

// A sidecar whose image (or which itself) has a name that is not valid UTF-8 cannot be named:
// one made under the decoded name would belong to no image.
void refuseUndecodableName(const QString &sidecarPath)
{
    if (isUndecodableFileName(sidecarPath, true))
        throw undecodableName(sidecarPath);
}

QString internetDateTimeInUtc(const QDateTime &instant)
{
    // The time is shifted to UTC and the Z is appended by hand, with any fraction of a second
    // dropped: 14:30:05.5+02:00 becomes 12:30:05Z.
    return instant.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")) + QLatin1Char('Z');
}

std::optional<QString> captionIn(const SidecarDocument &document)
{
    // Each dc:description is tried in turn: first its rdf:Alt child by prefixed name, then any
    // descendant Alt. The first x-default value found wins, and a description without an Alt or
    // without an x-default is skipped.
    for (xmlNodePtr description : document.select(byNamespace("description", xmpns::dc))) {
        if (!isElement(description))
            continue;
        xmlNodePtr alt = childByPrefixedName(description, "rdf", "Alt");
        if (!alt)
            alt = findDescendantElement(QStringLiteral("Alt"), description);
        if (!alt)
            continue;
        if (auto text = findAltLangValue(alt, QStringLiteral("x-default")))
            return text;
    }
    // When no dc:description gives a value, the first rdf:Alt that select returns is used,
    // whatever property holds it.
    const auto alts = document.select(byNamespace("Alt", xmpns::rdf));
    if (!alts.empty() && isElement(alts.front()))
        return findAltLangValue(alts.front(), QStringLiteral("x-default"));
    return std::nullopt;
}

// Whether these bytes, read as the next reader will read them, give back exactly this caption.
bool carriesCaption(const QByteArray &bytes, const QString &caption)
{
    // Empty bytes mean the serialization produced nothing. A parse that throws, or one that yields
    // no root, also counts as not carrying the caption.
    if (bytes.isEmpty())
        return false;
    try {
        const SidecarDocument written = SidecarDocument::parse(bytes);
        return written.root() && captionIn(written) == caption;
    } catch (const Error &) {
        return false;
    }
}

} // namespace

// Built once and shared. It has a main Description with an rdf:Alt holding an empty x-default
// item, so a new sidecar already has the shape that captionIn and writeCaption look for.
const QByteArray &XMPWriter::sidecarTemplate()
{
    static const QByteArray bytes = QByteArrayLiteral(
        "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"XMP Core 6.0.0\">\n"
        "   <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
        "      <rdf:Description rdf:about=\"\"\n"
        "            xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
        "         <dc:description>\n"
        "            <rdf:Alt>\n"
        "               <rdf:li xml:lang=\"x-default\"></rdf:li>\n"
        "            </rdf:Alt>\n"
        "         </dc:description>\n"
        "      </rdf:Description>\n"
        "   </rdf:RDF>\n"
        "</x:xmpmeta>\n"
        "<?xpacket end=\"w\"?>");
    return bytes;
}

QString XMPWriter::sidecarPath(const QString &imagePath)
{
    const QFileInfo info(imagePath);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot at index 0 marks a hidden name, not an extension: ".hidden" gives ".hidden.xmp",
    // "photo.tar.jpg" gives "photo.tar.xmp" and "IMG_1" gives "IMG_1.xmp".
    const QString base = dot > 0 ? name.left(dot) : name;
    // The folder is cut from the path exactly as the caller spelled it, so "a/b/photo.jpg" keeps
    // "a/b/" rather than becoming an absolute path.
    const QString folder = imagePath.left(imagePath.size() - name.size());
    return folder + base + QStringLiteral(".xmp");
}

QString XMPWriter::existingSidecarPath(const QString &imagePath)
{
    const QString rule = sidecarPath(imagePath);
    if (entryExists(rule))
        return rule;
    // Other software may have written the extension in capitals; on a case-sensitive file
    // system that file is still the image's sidecar.
    const QString stem = rule.left(rule.size() - 3);
    static const char *const variants[] = {"XMP", "Xmp", "XMp", "XmP", "xMP", "xMp", "xmP"};
    for (const char *variant : variants) {
        const QString candidate = stem + QLatin1String(variant);
        if (entryExists(candidate))
            return candidate;
    }
    // When no spelling exists, the lowercase path is returned, so a caller can create the sidecar
    // there.
    return rule;
}

// Overwrites any existing file with the template, after refusing an undecodable name or a file the
// user may not write.
void XMPWriter::createSidecar(const QString &sidecarPath) const
{
    refuseUndecodableName(sidecarPath);
    if (!userMayWriteFile(sidecarPath))
        throw readOnlyFile(sidecarPath);
    if (const auto error = writeFileAtomically(sidecarPath, sidecarTemplate()))
        throw fileError(FileError::cannotWrite, sidecarPath, *error, EIO);
}

// Returns true only when this call made the file. It returns false when the entry already existed,
// either before the check or because another writer created it between the check and
// createFileExclusively, which reports existed and never replaces.
bool XMPWriter::createSidecarIfAbsent(const QString &sidecarPath) const
{
    if (entryExists(sidecarPath))
        return false;
    refuseUndecodableName(sidecarPath);
    const ExclusiveCreation creation = createFileExclusively(sidecarPath, sidecarTemplate());
    if (creation.outcome == ExclusiveCreation::failed)
        throw fileError(FileError::cannotCreate, sidecarPath, *creation.error,
                              creation.errorNumber);
    return creation.outcome == ExclusiveCreation::created;
}

std::unique_ptr<SidecarDocument> XMPWriter::loadSidecarDocument(const QString &sidecarPath) const
{
    // When the entry is absent, an undecodable name is reported in preference to fileMissing,
    // since such a name cannot reach the file at all.
    if (!entryExists(sidecarPath)) {
        if (isUndecodableFileName(sidecarPath))
            throw undecodableName(sidecarPath);
        throw Error(XMPError::fileMissing);
    }
    const QByteArray bytes = readWholeFile(sidecarPath);
    // Whatever parse throws passes through to the caller unchanged.
    auto document = std::make_unique<SidecarDocument>(SidecarDocument::parse(bytes));
    if (!document->root())
        throw Error(XMPError::noPacket);
    return document;
}

std::optional<QString> XMPWriter::readCaption(const QString &sidecarPath) const
{
    return captionIn(*loadSidecarDocument(sidecarPath));
}

std::optional<QString> XMPWriter::readRights(const QString &sidecarPath) const
{
    logLine(component,
            QStringLiteral("readRights called for: ") + escapedControlCharacters(QFileInfo(sidecarPath).fileName()));
    std::unique_ptr<SidecarDocument> document;
    try {
        document = loadSidecarDocument(sidecarPath);
    } catch (const Error &error) {
        if (error.is(XMPError::fileMissing))
            logLine(component, QStringLiteral("readRights: file does not exist"));
        else if (error.is(XMPError::noPacket))
            logLine(component, QStringLiteral("readRights: no root element"));
        throw;
    }
    const auto nodes = document->select("//*[local-name()='rights']");
    logLine(component, QStringLiteral("readRights: found %1 rights nodes (any namespace)").arg(nodes.size()));
    // This loop only logs the namespace of each match, showing "nil" for an element with no
    // namespace; the search below does not filter on namespace.
    for (size_t i = 0; i < nodes.size(); ++i) {
        const QString uri = nodes[i]->ns ? namespaceUri(nodes[i]) : QStringLiteral("nil");
        logLine(component, QStringLiteral("readRights: node %1 namespace-uri: %2")
                               .arg(QString::number(i), escapedControlCharacters(uri)));
    }
    for (size_t i = 0; i < nodes.size(); ++i) {
        logLine(component, QStringLiteral("readRights: processing node %1").arg(i));
        // Only direct Alt children count here, unlike captionIn, which also searches descendants.
        const auto alts = document->select("./*[local-name()='Alt']", nodes[i]);
        logLine(component, QStringLiteral("readRights: found %1 Alt elements").arg(alts.size()));
        if (alts.empty()) {
            logLine(component, QStringLiteral("readRights: no Alt element found"));
            continue;
        }
        logLine(component, QStringLiteral("readRights: calling findAltLangValue"));
        const auto value = findAltLangValue(alts.front(), QStringLiteral("x-default"));
        // A blank x-default value moves on to the next rights element, and the value that is
        // returned is trimmed.
        if (value && !trimmed(*value).isEmpty()) {
            const QString text = trimmed(*value);
            logLine(component, QStringLiteral("readRights: found value: \"%1\"").arg(escapedControlCharacters(text)));
            return text;
        }
        logLine(component, QStringLiteral("readRights: findAltLangValue returned nil or empty"));
    }
    logLine(component, QStringLiteral("readRights: returning nil - no rights found"));
    return std::nullopt;
}

std::optional<QString> XMPWriter::readCreator(const QString &sidecarPath) const
{
    const auto document = loadSidecarDocument(sidecarPath);
    // Only the first li of the first rdf:Seq of each dc:creator is read. With several creators
    // only the first is returned, and a creator whose first li is blank is skipped even if a later
    // li has text.
    for (xmlNodePtr creator : document->select(byNamespace("creator", xmpns::dc))) {
        const auto seqs = document->select(
            "./*[local-name()='Seq' and namespace-uri()='http://www.w3.org/1999/02/22-rdf-syntax-ns#']", creator);
        if (seqs.empty())
            continue;
        const auto items = document->select(
            "./*[local-name()='li' and namespace-uri()='http://www.w3.org/1999/02/22-rdf-syntax-ns#']", seqs.front());
        if (items.empty())
            continue;
        const QString text = trimmed(textContent(items.front()));
        if (!text.isEmpty())
            return text;
    }
    return std::nullopt;
}

XMPContext XMPWriter::readContext(const QString &sidecarPath) const
{
    const auto document = loadSidecarDocument(sidecarPath);
    XMPContext context;

    const auto descriptions = document->select(mainDescriptionExpression);
    xmlNodePtr description = !descriptions.empty() && isElement(descriptions.front()) ? descriptions.front() : nullptr;
    if (description) {
        const auto attributeText = [&](xmlAttrPtr attribute) -> std::optional<QString> {
            if (!attribute)
                return std::nullopt;
            const QString text = trimmed(attributeValue(attribute));
            return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
        };
        const auto anyNamespace = [&](const QString &expression) -> std::optional<QString> {
            const auto nodes = document->selectOrNothing(expression, description);
            // The first node must be an attribute before the cast to xmlAttrPtr is made.
            if (nodes.empty() || nodes.front()->type != XML_ATTRIBUTE_NODE)
                return std::nullopt;
            return attributeText(reinterpret_cast<xmlAttrPtr>(nodes.front()));
        };
        // Attribute dates are tried in this order: photoshop:DateCreated by prefix, any
        // DateCreated, xmp:CreateDate by prefix, then any CreateDate. The first one that is
        // non-empty after trimming is used.
        std::optional<QString> raw = attributeText(attributeByPrefixedName(description, "photoshop", "DateCreated"));
        if (!raw)
            raw = anyNamespace(QStringLiteral("./@*[local-name()='DateCreated']"));
        if (!raw)
            raw = attributeText(attributeByPrefixedName(description, "xmp", "CreateDate"));
        if (!raw)
            raw = anyNamespace(QStringLiteral("./@*[local-name()='CreateDate']"));
        if (raw) {
            auto instant = parseInternetDateTime(*raw);
            if (!instant) {
                // A decimal comma is retried as a point: "2021-06-01T14:30:05,25+02:00" is parsed
                // as "…05.25+02:00".
                QString withDecimalPoint = *raw;
                instant = parseInternetDateTime(withDecimalPoint.replace(QLatin1Char(','), QLatin1Char('.')));
            }
            // A parsed attribute date is stored as a full UTC timestamp; one that cannot be parsed
            // is kept as written.
            context.dateISO8601 = instant ? internetDateTimeInUtc(*instant) : *raw;
        }
    }

    const SidecarDocument &doc = *document;
    // Place and event elements are searched in the whole document, not only in the main
    // Description.
    context.city = firstNodeText(doc, nullptr, byNamespace("City", xmpns::photoshop));
    context.state = firstNodeText(doc, nullptr, byNamespace("State", xmpns::photoshop));
    context.country = firstNodeText(doc, nullptr, byNamespace("Country", xmpns::photoshop));
    context.location = firstNodeText(doc, nullptr, byNamespace("Location", xmpns::iptcCore));
    context.event = firstNodeText(doc, nullptr, byNamespace("Event", xmpns::iptcCore));
    // An IPTC Event takes priority; photoshop:Headline fills in only when Event is absent.
    if (!context.event)
        context.event = firstNodeText(doc, nullptr, byNamespace("Headline", xmpns::photoshop));
    // Element dates are used only when no attribute gave a date, and then they pass through
    // normalizeDate, so the result is a day rather than a timestamp.
    if (!context.dateISO8601) {
        auto text = firstNodeText(doc, nullptr, byNamespace("DateTimeOriginal", xmpns::exif));
        if (!text)
            text = firstNodeText(doc, nullptr, byNamespace("CreateDate", xmpns::xmp));
        if (text)
            context.dateISO8601 = normalizeDate(*text);
    }
    // Keywords come from the first rdf:Bag of every dc:subject, in the order select returns them.
    // Blank items are skipped and duplicates are kept.
    for (xmlNodePtr subject : doc.select(byNamespace("subject", xmpns::dc))) {
        const auto bags = doc.select(
            "./*[local-name()='Bag' and namespace-uri()='http://www.w3.org/1999/02/22-rdf-syntax-ns#']", subject);
        if (bags.empty())
            continue;
        for (xmlNodePtr item : doc.select(
                 "./*[local-name()='li' and namespace-uri()='http://www.w3.org/1999/02/22-rdf-syntax-ns#']",
                 bags.front())) {
            const QString keyword = trimmed(textContent(item));
            if (!keyword.isEmpty())
                context.keywords.append(keyword);
        }
    }
    return context;
}

QString XMPWriter::normalizeDate(const QString &text)
{
    const auto dayInLocalTime = [](const QDateTime &instant) {
        return instant.toLocalTime().toString(QStringLiteral("yyyy-MM-dd"));
    };
    static const QRegularExpression withZone(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(Z|[+-]\d{2}:\d{2}(?::\d{2})?)$)"));
    static const QRegularExpression exifForm(QStringLiteral(R"(^(\d{4}):(\d{2}):(\d{2}) (\d{2}):(\d{2}):(\d{2})$)"));
    static const QRegularExpression spaced(QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})$)"));
    static const QRegularExpression dayOnly(QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})$)"));

    const auto dateTime = [](const QRegularExpressionMatch &m) -> std::optional<std::pair<QDate, QTime>> {
        const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
        const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
        // An impossible date or time, such as month 13 or hour 25, gives nullopt, and the text
        // falls through to the later forms.
        if (!date.isValid() || !time.isValid())
            return std::nullopt;
        return std::pair{date, time};
    };

    // An explicit zone pins the instant, and it is then shown as a local day, so the day can
    // shift. "2021-06-01T23:30:00-05:00" is 04:30 UTC on 2 June, which is 2 June in any zone at
    // UTC or east of it.
    if (auto m = withZone.match(text); m.hasMatch()) {
        if (const auto parts = dateTime(m)) {
            const QString zone = m.captured(7);
            int offset = 0;
            if (zone != QLatin1String("Z")) {
                const QStringList pieces = zone.mid(1).split(QLatin1Char(':'));
                // "+05:30" gives 5·3600 + 30·60 = 19800 seconds, and "-05:00" gives -18000. A
                // missing seconds piece reads as 0.
                offset = pieces.value(0).toInt() * 3600 + pieces.value(1).toInt() * 60 + pieces.value(2).toInt();
                if (zone.startsWith(QLatin1Char('-')))
                    offset = -offset;
            }
            return dayInLocalTime(QDateTime(parts->first, parts->second, QTimeZone(offset)));
        }
    }
    // The EXIF form "2021:06:01 14:30:05" and the spaced form carry no zone. They are taken as
    // local time, so the day is the one written.
    for (const QRegularExpression *form : {&exifForm, &spaced}) {
        if (auto m = form->match(text); m.hasMatch()) {
            if (const auto parts = dateTime(m))
                return dayInLocalTime(QDateTime(parts->first, parts->second, Qt::LocalTime));
        }
    }
    if (auto m = dayOnly.match(text); m.hasMatch()) {
        const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
        if (date.isValid())
            return date.toString(QStringLiteral("yyyy-MM-dd"));
    }
    // Text shorter than a full day, such as "2021", is returned unchanged.
    if (text.size() < 10)
        return text;
    static const QRegularExpression dayPrefix(QStringLiteral(R"(^\d{4}-\d{2}-\d{2}$)"));
    const QString head = text.left(10);
    // Any other text that begins with a yyyy-MM-dd shape keeps only those ten characters, so
    // "2021-06-01T14:30" gives "2021-06-01". Text such as "June 2021" is returned whole.
    return dayPrefix.match(head).hasMatch() ? head : text;
}

void XMPWriter::writeCaption(const QString &text, const QString &sidecarPath) const
{
    // Loading comes first, so a missing or rootless sidecar is reported before any permission
    // question.
    const auto document = loadSidecarDocument(sidecarPath);
    if (!userMayWriteFile(sidecarPath))
        throw readOnlyFile(sidecarPath);
    // The same text as every other caption field gets, free of control characters.
    const QString caption = withoutControlCharacters(text);
    SidecarDocument &doc = *document;

    xmlNodePtr description = ensureDescription(doc, mainDescriptionExpression, doc.root(), xmpns::rdf);
    // The dc and rdf prefixes are declared on the Description when they are not already in scope
    // there, so elements made with those prefixes resolve to the right namespaces.
    if (!xmlSearchNs(doc.doc(), description, reinterpret_cast<const xmlChar *>("dc")))
        xmlNewNs(description, reinterpret_cast<const xmlChar *>(xmpns::dc), reinterpret_cast<const xmlChar *>("dc"));
    if (!xmlSearchNs(doc.doc(), description, reinterpret_cast<const xmlChar *>("rdf")))
        xmlNewNs(description, reinterpret_cast<const xmlChar *>(xmpns::rdf), reinterpret_cast<const xmlChar *>("rdf"));

    const QString dcDescriptions =
        QStringLiteral("./*[local-name()='description' and namespace-uri()='") + QLatin1String(xmpns::dc) + QLatin1String("']");
    // The first direct dc:description child of the main Description is kept, if there is one;
    // ensureDcDescription supplies one otherwise.
    const auto firstFound = doc.select(dcDescriptions + QStringLiteral("[1]"), description);
    xmlNodePtr kept = ensureDcDescription(doc, firstFound.empty() ? nullptr : firstFound.front(), description, xmpns::dc);

    // Exactly one dc:description may remain in the whole document: the one just chosen.
    for (xmlNodePtr node : doc.select(dcDescriptions, description)) {
        if (node != kept)
            doc.detach(node);
    }
    for (xmlNodePtr node : doc.select(byNamespace("description", xmpns::dc))) {
        if (node != kept)
            doc.detach(node);
    }

    const auto alts = doc.select(
        "./*[local-name()='Alt' and namespace-uri()='http://www.w3.org/1999/02/22-rdf-syntax-ns#']", kept);
    xmlNodePtr alt = ensureAlt(doc, alts, xmpns::rdf, kept);
    // Both the x-default and en-US items receive the same caption. Items in other languages are
    // left as they are.
    for (const QString &language : {QStringLiteral("x-default"), QStringLiteral("en-US")})
        setText(ensureLangItem(doc, language, alt, xmpns::rdf), caption);

    // Only the first RDF element survives; any later ones are detached with everything under them.
    if (!doc.select("(//*[local-name()='RDF'])[1]").empty()) {
        for (xmlNodePtr extra : doc.select("//*[local-name()='RDF'][position()>1]"))
            doc.detach(extra);
    }

    // A malformed packet (an RDF element nested inside the very caption being replaced, say) can
    // leave the new caption outside the document; then the file stays as it was rather than being
    // written without a caption and reported as captioned.
    const auto remaining = doc.select(byNamespace("description", xmpns::dc));
    if (remaining.size() != 1 || remaining.front() != kept)
        throw Error(XMPError::writeFailed);

    // The file keeps the encoding it declares unless that encoding cannot carry the document
    // back: UTF-7 escapes the markup itself, and a legacy code page cannot hold a name outside
    // it. Then it is written in UTF-8, which every XMP reader takes. Either way the bytes are read
    // back first, so a sidecar is never replaced by one that has lost its caption.
    QByteArray bytes = doc.serialize();
    // The first serialization keeps the declared encoding. Only when those bytes fail to read back
    // with the caption is UTF-8 tried.
    if (!carriesCaption(bytes, caption)) {
        bytes = doc.serialize(SidecarDocument::Encoding::utf8);
        // Empty UTF-8 output is a serialization failure, reported against the sidecar path.
        if (bytes.isEmpty())
            throw fileError(FileError::cannotSerialise, sidecarPath, QString(), EIO);
        if (!carriesCaption(bytes, caption))
            throw Error(XMPError::writeFailed);
    }
    // Reached only after the bytes have been read back with the caption intact, so the existing
    // file is replaced atomically or not at all.
    if (const auto error = writeFileAtomically(sidecarPath, bytes))
        throw fileError(FileError::cannotWrite, sidecarPath, *error, EIO);
}

} // namespace varnel
