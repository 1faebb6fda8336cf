#pragma once

// The libxml2 side of sidecar handling: the document holder and the structural helpers the
// readers and the caption writer share. Only metadata sources and their tests include this.

#include <QByteArray>
#include <QString>

#include <libxml/tree.h>

#include <optional>
#include <vector>

namespace varnel {

namespace xmpns {
inline constexpr char rdf[] = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
inline constexpr char dc[] = "http://purl.org/dc/elements/1.1/";
inline constexpr char photoshop[] = "http://ns.adobe.com/photoshop/1.0/";
inline constexpr char iptcCore[] = "http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/";
inline constexpr char exif[] = "http://ns.adobe.com/exif/1.0/";
inline constexpr char xmp[] = "http://ns.adobe.com/xap/1.0/";
} // namespace xmpns

// Owns a parsed sidecar. Nodes detached from the tree stay owned here until destruction, so
// pointers collected before a detach remain valid.
class SidecarDocument
{
public:
    // Parses without network, external entities, DTD loading or entity substitution, and with
    // whitespace, comments, processing instructions and CDATA kept. Throws XMLError.
    static SidecarDocument parse(const QByteArray &bytes);

    SidecarDocument(SidecarDocument &&other) noexcept;
    SidecarDocument &operator=(SidecarDocument &&) = delete;
    ~SidecarDocument();

    xmlDocPtr doc() const { return m_doc; }
    xmlNodePtr root() const;

    // Evaluates an XPath 1.0 expression relative to `context` (the document when null) and
    // gives the selected nodes in document order. Throws XMLError::xpathFailed.
    std::vector<xmlNodePtr> select(const char *expression, xmlNodePtr context = nullptr) const;
    std::vector<xmlNodePtr> select(const QString &expression, xmlNodePtr context = nullptr) const;
    // The same, with a failure counted as selecting nothing.
    std::vector<xmlNodePtr> selectOrNothing(const QString &expression, xmlNodePtr context = nullptr) const;

    // Takes the node out of the tree (it is freed with the document).
    void detach(xmlNodePtr node);

    enum class Encoding { asDeclared, utf8 };
    // The document as bytes, in the form it was read (no XML declaration added when it had
    // none), in the encoding it declared (UTF-8 when none) or in UTF-8 with the declaration
    // saying so. Empty when the document cannot be written in that encoding.
    QByteArray serialize(Encoding encoding = Encoding::asDeclared) const;

private:
    SidecarDocument(xmlDocPtr doc, bool hadDeclaration);

    xmlDocPtr m_doc;
    bool m_hadDeclaration;
    std::vector<xmlNodePtr> m_detached;
};

namespace sidecar {

bool isElement(const xmlNode *node);
QString localName(const xmlNode *node);
QString qualifiedName(const xmlNode *node);
// Empty when the node has no namespace.
QString namespaceUri(const xmlNode *node);
// All text and CDATA below the node as written; entity references contribute nothing.
QString textContent(const xmlNode *node);
QString trimmed(const QString &text);

// The first child element with the prefixed name, the prefix resolved at `element`.
xmlNodePtr childByPrefixedName(xmlNodePtr element, const char *prefix, const char *localName);
// The attribute with the prefixed name (prefix resolved at `element`), if present.
xmlAttrPtr attributeByPrefixedName(xmlNodePtr element, const char *prefix, const char *localName);
QString attributeValue(const xmlAttr *attribute);

// Depth-first, document-order search below `element` for an element with that local name.
xmlNodePtr findDescendantElement(const QString &localName, xmlNodePtr element);
// The text of the first item of an rdf:Alt whose xml:lang equals `language` exactly.
std::optional<QString> findAltLangValue(xmlNodePtr alt, const QString &language);
// The trimmed text of the first node the expression selects; nullopt when none or blank.
std::optional<QString> firstNodeText(const SidecarDocument &document, xmlNodePtr node, const QString &expression);

// The find-or-create steps that shape a packet before a caption goes in. None throws.
xmlNodePtr ensureRDF(SidecarDocument &document, xmlNodePtr root, const char *rdfUri);
xmlNodePtr ensureDescription(SidecarDocument &document, const QString &descriptionExpression, xmlNodePtr root,
                             const char *rdfUri);
xmlNodePtr ensureDcDescription(SidecarDocument &document, xmlNodePtr found, xmlNodePtr description, const char *dcUri);
xmlNodePtr ensureAlt(SidecarDocument &document, const std::vector<xmlNodePtr> &alts, const char *rdfUri,
                     xmlNodePtr parent);
xmlNodePtr ensureLangItem(SidecarDocument &document, const QString &language, xmlNodePtr alt, const char *rdfUri);

// Replaces the element's content with one text node holding `text`, with the characters XML
// cannot carry removed.
void setText(xmlNodePtr element, const QString &text);
// The text without the characters XML 1.0 forbids.
QString xmlSafeText(const QString &text);

} // namespace sidecar

} // namespace varnel
