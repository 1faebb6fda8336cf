/*
 * Parses XMP sidecar bytes into a libxml2 tree with every external load refused and a size bound,
 * answers XPath queries and namespace-aware name lookups over it, and writes it back out. A
 * SidecarDocument owns the parsed xmlDoc and every node unlinked through detach, and frees both
 * when destroyed; a moved-from document frees nothing. The sidecar functions read names,
 * namespaces and text, while the ensure functions each return an existing RDF, Description,
 * description, Alt or li element, or create it under the element they are given, so that setText
 * has a node to fill. Serialisation writes an XML declaration only when the parsed bytes began
 * with one.
 */
#include "metadata/SidecarDocument.h"

#include "metadata/XMPError.h"

#include <libxml/parser.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <mutex>

namespace varnel {

namespace {

// Sidecars come from cards, other programs and FTP servers; a real one is a few hundred KB.
constexpr qsizetype maximumSidecarBytes = 32 * 1024 * 1024;

// Only reinterprets the pointer; nothing is copied, so the text must outlive every use of the
// result.
const xmlChar *x(const char *text)
{
    return reinterpret_cast<const xmlChar *>(text);
}

// A null libxml string gives a null QString, not an empty one.
QString fromXml(const xmlChar *text)
{
    return text ? QString::fromUtf8(reinterpret_cast<const char *>(text)) : QString();
}

// No sidecar may make the parser open a file or a URL: refuse every external load, whatever
// the options of a parse say.
xmlParserInputPtr refuseExternalEntity(const char *, const char *, xmlParserCtxtPtr)
{
    // Returning no input makes the external load fail, so no DTD, entity or XInclude target is
    // ever fetched.
    return nullptr;
}

void ignoreStructuredError(void *, xmlErrorPtr) {}

// Parser setup and the process-wide loader are installed once, even when several threads parse at
// the same time; parse calls this first on every call.
void initialiseOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlSetExternalEntityLoader(refuseExternalEntity);
    });
}

// Only the first 16 bytes are looked at, after a UTF-8 byte-order mark if there is one. For UTF-16
// with a mark, every other byte is taken: little-endian "FF FE 3C 00 3F 00…" starts at index 2,
// giving "<?…", and big-endian "FE FF 00 3C…" starts at index 3. A whitespace character must
// follow "<?xml", so "<?xml-stylesheet" does not count.
bool startsWithDeclaration(const QByteArray &bytes)
{
    QByteArray head = bytes.left(16);
    if (head.startsWith("\xEF\xBB\xBF"))
        head.remove(0, 3);
    if (head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF")) {
        // UTF-16: look at every other byte.
        QByteArray narrow;
        for (qsizetype i = head.startsWith("\xFF\xFE") ? 2 : 3; i < head.size(); i += 2)
            narrow.append(head.at(i));
        head = narrow;
    }
    return head.startsWith("<?xml ") || head.startsWith("<?xml\t") || head.startsWith("<?xml\n")
        || head.startsWith("<?xml\r");
}

// Text and CDATA of all descendants are joined in document order. Entity references are kept
// unexpanded by parse, so their text is left out.
void appendText(const xmlNode *node, QByteArray &out)
{
    for (const xmlNode *child = node->children; child; child = child->next) {
        switch (child->type) {
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
            if (child->content)
                out.append(reinterpret_cast<const char *>(child->content));
            break;
        case XML_ELEMENT_NODE:
            appendText(child, out);
            break;
        default: // entity references, comments, processing instructions
            break;
        }
    }
}

} // namespace

// The size is checked before any parsing, and a refusal carries the bound as its number.
SidecarDocument SidecarDocument::parse(const QByteArray &bytes)
{
    initialiseOnce();
    if (bytes.size() > maximumSidecarBytes)
        throw Error(XMLError::tooLarge, QString(), int(maximumSidecarBytes));

    xmlParserCtxtPtr context = xmlNewParserCtxt();
    if (!context)
        throw Error(XMLError::noParser);
    // Without XML_PARSE_NOENT and XML_PARSE_DTDLOAD entity references stay references and no
    // external subset or entity is read; NONET forbids the network on top.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    xmlDocPtr doc = xmlCtxtReadMemory(context, bytes.constData(), int(bytes.size()), nullptr, nullptr, options);
    // A document is also refused when the parser returned a tree but did not report it
    // well-formed; the partial tree is freed before the throw.
    if (!doc || !context->wellFormed) {
        const xmlError *error = xmlCtxtGetLastError(context);
        QString message = error && error->message ? fromXml(x(error->message)).trimmed()
                                                   : QStringLiteral("The document is not well-formed XML.");
        const int line = error ? error->line : 0;
        if (doc)
            xmlFreeDoc(doc);
        xmlFreeParserCtxt(context);
        throw Error(XMLError::notWellFormed, message, line);
    }
    // From here on the tree belongs to the new SidecarDocument, which frees it.
    xmlFreeParserCtxt(context);
    return SidecarDocument(doc, startsWithDeclaration(bytes));
}

SidecarDocument::SidecarDocument(xmlDocPtr doc, bool hadDeclaration)
    : m_doc(doc)
    , m_hadDeclaration(hadDeclaration)
{
}

// The source loses its tree and its detached nodes, so its destructor frees nothing twice.
SidecarDocument::SidecarDocument(SidecarDocument &&other) noexcept
    : m_doc(other.m_doc)
    , m_hadDeclaration(other.m_hadDeclaration)
    , m_detached(std::move(other.m_detached))
{
    other.m_doc = nullptr;
    other.m_detached.clear();
}

SidecarDocument::~SidecarDocument()
{
    // Detached nodes are no longer linked into the tree, so xmlFreeDoc would not reach them; each
    // one is freed here.
    for (xmlNodePtr node : m_detached)
        xmlFreeNode(node);
    if (m_doc)
        xmlFreeDoc(m_doc);
}

xmlNodePtr SidecarDocument::root() const
{
    return xmlDocGetRootElement(m_doc);
}

// Evaluation is relative to context, or to the document node when context is null. The returned
// pointers point into the tree and stay valid as long as the document does. A result that is not a
// node set, such as a number or a string, gives an empty vector. Errors are silenced, and only a
// failed context or evaluation throws xpathFailed with the expression.
std::vector<xmlNodePtr> SidecarDocument::select(const char *expression, xmlNodePtr context) const
{
    xmlXPathContextPtr xpath = xmlXPathNewContext(m_doc);
    if (!xpath)
        throw Error(XMLError::xpathFailed, QString::fromUtf8(expression));
    xpath->error = ignoreStructuredError;
    xpath->node = context ? context : reinterpret_cast<xmlNodePtr>(m_doc);
    xmlXPathObjectPtr result = xmlXPathEvalExpression(x(expression), xpath);
    xmlXPathFreeContext(xpath);
    if (!result)
        throw Error(XMLError::xpathFailed, QString::fromUtf8(expression));
    std::vector<xmlNodePtr> nodes;
    if (result->type == XPATH_NODESET && result->nodesetval) {
        const xmlNodeSetPtr set = result->nodesetval;
        nodes.reserve(size_t(set->nodeNr));
        for (int i = 0; i < set->nodeNr; ++i)
            nodes.push_back(set->nodeTab[i]);
    }
    xmlXPathFreeObject(result);
    return nodes;
}

std::vector<xmlNodePtr> SidecarDocument::select(const QString &expression, xmlNodePtr context) const
{
    return select(expression.toUtf8().constData(), context);
}

// Only xpathFailed becomes an empty result; every other error is rethrown.
std::vector<xmlNodePtr> SidecarDocument::selectOrNothing(const QString &expression, xmlNodePtr context) const
{
    try {
        return select(expression, context);
    } catch (const Error &error) {
        if (!error.is(XMLError::xpathFailed))
            throw;
        return {};
    }
}

// The node is kept until the document is destroyed, so pointers to it taken earlier stay valid
// until then.
void SidecarDocument::detach(xmlNodePtr node)
{
    xmlUnlinkNode(node);
    m_detached.push_back(node);
}

// Returns an empty array when the save context cannot be made, or when saving or closing reports
// an error. asDeclared uses the encoding read from the parsed document when it had one, and UTF-8
// otherwise.
QByteArray SidecarDocument::serialize(Encoding which) const
{
    xmlBufferPtr buffer = xmlBufferCreate();
    const char *encoding = which == Encoding::asDeclared && m_doc->encoding
                               ? reinterpret_cast<const char *>(m_doc->encoding)
                               : "UTF-8";
    int options = XML_SAVE_AS_XML;
    if (!m_hadDeclaration)
        options |= XML_SAVE_NO_DECL;
    xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer, encoding, options);
    QByteArray bytes;
    if (save) {
        const bool saved = xmlSaveDoc(save, m_doc) >= 0;
        if (xmlSaveClose(save) >= 0 && saved)
            bytes = QByteArray(reinterpret_cast<const char *>(xmlBufferContent(buffer)), xmlBufferLength(buffer));
    }
    xmlBufferFree(buffer);
    return bytes;
}

namespace sidecar {

bool isElement(const xmlNode *node)
{
    return node && node->type == XML_ELEMENT_NODE;
}

QString localName(const xmlNode *node)
{
    return fromXml(node->name);
}

QString qualifiedName(const xmlNode *node)
{
    if (node->ns && node->ns->prefix)
        return fromXml(node->ns->prefix) + QLatin1Char(':') + fromXml(node->name);
    return fromXml(node->name);
}

QString namespaceUri(const xmlNode *node)
{
    return node->ns ? fromXml(node->ns->href) : QString();
}

QString textContent(const xmlNode *node)
{
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE)
        return fromXml(node->content);
    QByteArray out;
    appendText(node, out);
    return QString::fromUtf8(out);
}

QString trimmed(const QString &text)
{
    return text.trimmed();
}

// The prefix is resolved in the scope of element, and children are then matched by namespace URI.
// A child written with another prefix bound to the same URI therefore matches. The result is null
// when the prefix is not declared there.
xmlNodePtr childByPrefixedName(xmlNodePtr element, const char *prefix, const char *name)
{
    const xmlNs *ns = xmlSearchNs(element->doc, element, x(prefix));
    if (!ns)
        return nullptr;
    for (xmlNodePtr child = element->children; child; child = child->next) {
        if (isElement(child) && xmlStrEqual(child->name, x(name)) && child->ns
            && xmlStrEqual(child->ns->href, ns->href))
            return child;
    }
    return nullptr;
}

// Matched the same way as childByPrefixedName: by the namespace URI that the prefix is bound to at
// element.
xmlAttrPtr attributeByPrefixedName(xmlNodePtr element, const char *prefix, const char *name)
{
    const xmlNs *ns = xmlSearchNs(element->doc, element, x(prefix));
    if (!ns)
        return nullptr;
    return xmlHasNsProp(element, x(name), ns->href);
}

QString attributeValue(const xmlAttr *attribute)
{
    // An attribute's value is held as child text nodes, so textContent gathers it.
    return textContent(reinterpret_cast<const xmlNode *>(attribute));
}

// Depth-first and in document order, matching the local name in any namespace. The element itself
// is never a candidate.
xmlNodePtr findDescendantElement(const QString &name, xmlNodePtr element)
{
    for (xmlNodePtr child = element->children; child; child = child->next) {
        if (!isElement(child))
            continue;
        if (localName(child) == name)
            return child;
        if (xmlNodePtr found = findDescendantElement(name, child))
            return found;
    }
    return nullptr;
}

std::optional<QString> findAltLangValue(xmlNodePtr alt, const QString &language)
{
    for (xmlNodePtr child = alt->children; child; child = child->next) {
        if (!isElement(child))
            continue;
        // An item counts when its local name is "li" in any letter case, or when its qualified
        // name contains ":li". xml:lang must equal language exactly, and the first matching item
        // wins.
        if (localName(child).toLower() != QLatin1String("li") && !qualifiedName(child).contains(QLatin1String(":li")))
            continue;
        xmlChar *lang = xmlGetNsProp(child, x("lang"), XML_XML_NAMESPACE);
        if (!lang)
            continue;
        const bool matches = fromXml(lang) == language;
        xmlFree(lang);
        if (matches)
            return textContent(child);
    }
    return std::nullopt;
}

// Gives nullopt both when nothing matches and when the first match holds only whitespace.
std::optional<QString> firstNodeText(const SidecarDocument &document, xmlNodePtr node, const QString &expression)
{
    const auto nodes = document.select(expression, node);
    if (nodes.empty())
        return std::nullopt;
    const QString text = trimmed(textContent(nodes.front()));
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

namespace {

// The namespace is declared on the new element itself, so each created element carries its own
// xmlns declaration.
xmlNodePtr newElement(SidecarDocument &document, const char *prefix, const char *name, const char *uri)
{
    xmlNodePtr element = xmlNewDocNode(document.doc(), nullptr, x(name), nullptr);
    xmlNsPtr ns = xmlNewNs(element, x(uri), x(prefix));
    xmlSetNs(element, ns);
    return element;
}

xmlNodePtr firstElement(const std::vector<xmlNodePtr> &nodes)
{
    return !nodes.empty() && isElement(nodes.front()) ? nodes.front() : nullptr;
}

} // namespace

xmlNodePtr ensureRDF(SidecarDocument &document, xmlNodePtr root, const char *rdfUri)
{
    // The first RDF element anywhere in the document is used, whatever its namespace.
    if (xmlNodePtr found = firstElement(document.selectOrNothing(QStringLiteral("(//*[local-name()='RDF'])[1]"))))
        return found;
    for (xmlNodePtr child = root->children; child; child = child->next) {
        if (isElement(child) && localName(child) == QLatin1String("RDF"))
            return child;
    }
    xmlNodePtr rdf = newElement(document, "rdf", "RDF", rdfUri);
    xmlAddChild(root, rdf);
    return rdf;
}

// A Description found under RDF gets rdf:about set to the empty string, replacing any value it
// had. The rdf prefix is declared on it when it is not in scope.
xmlNodePtr ensureDescription(SidecarDocument &document, const QString &descriptionExpression, xmlNodePtr root,
                             const char *rdfUri)
{
    if (xmlNodePtr found = firstElement(document.selectOrNothing(descriptionExpression)))
        return found;
    xmlNodePtr rdf = ensureRDF(document, root, rdfUri);
    if (xmlNodePtr description =
            firstElement(document.selectOrNothing(QStringLiteral("./*[local-name()='Description'][1]"), rdf))) {
        if (xmlAttrPtr about = attributeByPrefixedName(description, "rdf", "about")) {
            xmlSetNsProp(description, about->ns, x("about"), x(""));
        } else {
            xmlNsPtr ns = xmlSearchNs(document.doc(), description, x("rdf"));
            if (!ns)
                ns = xmlNewNs(description, x(rdfUri), x("rdf"));
            xmlSetNsProp(description, ns, x("about"), x(""));
        }
        return description;
    }
    xmlNodePtr description = newElement(document, "rdf", "Description", rdfUri);
    xmlSetNsProp(description, description->ns, x("about"), x(""));
    xmlAddChild(rdf, description);
    return description;
}

xmlNodePtr ensureDcDescription(SidecarDocument &document, xmlNodePtr found, xmlNodePtr description, const char *dcUri)
{
    if (found)
        return found;
    const QString expression = QStringLiteral("./*[local-name()='description' and namespace-uri()='")
        + QString::fromUtf8(dcUri) + QStringLiteral("']");
    if (xmlNodePtr existing = firstElement(document.selectOrNothing(expression, description)))
        return existing;
    xmlNodePtr element = newElement(document, "dc", "description", dcUri);
    // A new dc:description goes in as the first child of the Description element.
    if (description->children)
        xmlAddPrevSibling(description->children, element);
    else
        xmlAddChild(description, element);
    return element;
}

xmlNodePtr ensureAlt(SidecarDocument &document, const std::vector<xmlNodePtr> &alts, const char *rdfUri,
                     xmlNodePtr parent)
{
    if (alts.empty()) {
        xmlNodePtr alt = newElement(document, "rdf", "Alt", rdfUri);
        xmlAddChild(parent, alt);
        return alt;
    }
    // Only the first Alt is kept; the others are detached, so one Alt remains and is the one
    // returned.
    for (size_t i = 1; i < alts.size(); ++i)
        document.detach(alts[i]);
    return alts.front();
}

xmlNodePtr ensureLangItem(SidecarDocument &document, const QString &language, xmlNodePtr alt, const char *rdfUri)
{
    // language is placed inside the XPath string literal and compared with xml:lang exactly. When
    // nothing matches, a new rdf:li carrying that xml:lang is appended.
    const QString expression = QStringLiteral("./*[local-name()='li' and @xml:lang='") + language + QStringLiteral("']");
    if (xmlNodePtr found = firstElement(document.selectOrNothing(expression, alt)))
        return found;
    xmlNodePtr item = newElement(document, "rdf", "li", rdfUri);
    xmlNodeSetLang(item, x(language.toUtf8().constData()));
    xmlAddChild(alt, item);
    return item;
}

// Keeps only characters that XML 1.0 allows. A high surrogate followed by a low one is kept as a
// pair, and lone surrogates are dropped. For example, "a", U+0001, "b" becomes "ab".
QString xmlSafeText(const QString &text)
{
    QString safe;
    safe.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            safe.append(c);
            safe.append(text.at(i + 1));
            ++i;
            continue;
        }
        const char16_t u = c.unicode();
        const bool allowed = u == 0x9 || u == 0xA || u == 0xD || (u >= 0x20 && u <= 0xD7FF)
            || (u >= 0xE000 && u <= 0xFFFD);
        if (allowed)
            safe.append(c);
    }
    return safe;
}

void setText(xmlNodePtr element, const QString &text)
{
    // Clearing the content first removes all existing children, so the element ends up with a
    // single text node.
    xmlNodeSetContent(element, nullptr);
    // xmlNodeAddContent stores the text as it is: "&" and "<" are escaped when serialised.
    xmlNodeAddContent(element, x(xmlSafeText(text).toUtf8().constData()));
}

} // namespace sidecar

} // namespace varnel
