#pragma once

#include <QString>

#include <stdexcept>

namespace varnel {

// The failures of the sidecar and embedded-metadata operations that callers classify. The
// declaration order is each case's position; never reorder.
enum class XMPError { fileMissing, parseFailed, noPacket, writeFailed };

// The user-facing sentence of a case.
QString userText(XMPError error);

// Everything the metadata operations throw derives from this, so a caller can catch one type
// per file and still tell the causes apart with dynamic_cast or the more specific handlers.
class MetadataError : public std::runtime_error
{
public:
    explicit MetadataError(const QString &description);
    QString description() const { return QString::fromUtf8(what()); }
};

// One of the four XMPError cases; what() is its user-facing sentence.
class XMPException : public MetadataError
{
public:
    explicit XMPException(XMPError code);
    XMPError code() const { return m_code; }

private:
    XMPError m_code;
};

// A file-system failure passed on as itself (reading or replacing a file). A missing read
// permission stays recognisable through isPermissionDenied().
class FileSystemError : public MetadataError
{
public:
    FileSystemError(const QString &description, int errorNumber);
    int errorNumber() const { return m_errorNumber; }
    bool isPermissionDenied() const;

private:
    int m_errorNumber;
};

// The XML parser's own failure (not well-formed, too large), with its line when known.
class XMLParseError : public MetadataError
{
public:
    XMLParseError(const QString &description, int line);
    int line() const { return m_line; }

private:
    int m_line;
};

// An XPath expression that could not be evaluated.
class XPathError : public MetadataError
{
public:
    explicit XPathError(const QString &expression);
};

} // namespace varnel
