/*
 * Gives each of the two error enums a domain object that turns a numeric code into a case name and
 * a user-facing sentence. Each domain is a single function-local static, so every call to
 * errorDomain for the same enum returns the same object.
 */
#include "metadata/XMPError.h"

namespace varnel {
namespace {

class XMPErrorDomain : public ErrorDomain
{
public:
    XMPErrorDomain()
        : ErrorDomain(QLatin1StringView("XMPError"))
    {
    }
    // A code outside the enum's cases falls out of the switch to its number, so code 7 reads "7".
    QString codeName(int code) const override
    {
        switch (XMPError(code)) {
        case XMPError::fileMissing:
            return QStringLiteral("fileMissing");
        case XMPError::parseFailed:
            return QStringLiteral("parseFailed");
        case XMPError::noPacket:
            return QStringLiteral("noPacket");
        case XMPError::writeFailed:
            return QStringLiteral("writeFailed");
        }
        return QString::number(code);
    }
    QString userText(const Error &error) const override
    {
        switch (XMPError(error.code())) {
        case XMPError::fileMissing:
            return QStringLiteral("XMP sidecar not found.");
        case XMPError::parseFailed:
            return QStringLiteral("Failed to parse XMP XML.");
        case XMPError::noPacket:
            return QStringLiteral("XMP packet missing root.");
        case XMPError::writeFailed:
            return QStringLiteral("Failed to write XMP file.");
        }
        // An unknown code has no user sentence.
        return {};
    }
    // Log lines show the case name rather than the user sentence.
    QString logText(const Error &error) const override { return codeName(error.code()); }
};

class XMLErrorDomain : public ErrorDomain
{
public:
    XMLErrorDomain()
        : ErrorDomain(QLatin1StringView("XMLError"))
    {
    }
    QString codeName(int code) const override
    {
        switch (XMLError(code)) {
        case XMLError::notWellFormed:
            return QStringLiteral("notWellFormed");
        case XMLError::tooLarge:
            return QStringLiteral("tooLarge");
        case XMLError::noParser:
            return QStringLiteral("noParser");
        case XMLError::xpathFailed:
            return QStringLiteral("xpathFailed");
        }
        return QString::number(code);
    }
    QString userText(const Error &error) const override
    {
        switch (XMLError(error.code())) {
        case XMLError::notWellFormed:
            return QStringLiteral("XML parse error at line %1: %2").arg(QString::number(error.number()), error.detail());
        case XMLError::tooLarge:
            return QStringLiteral("The sidecar is larger than %1 bytes.").arg(error.number());
        case XMLError::noParser:
            return QStringLiteral("The XML parser could not be created.");
        case XMLError::xpathFailed:
            // For this case detail() holds the expression that failed.
            return QStringLiteral("XPath evaluation failed: ") + error.detail();
        }
        return {};
    }
};

} // namespace

const ErrorDomain &errorDomain(XMPError)
{
    // Built on first use; C++ guarantees this initialisation runs once even when threads race.
    static const XMPErrorDomain domain;
    return domain;
}

const ErrorDomain &errorDomain(XMLError)
{
    static const XMLErrorDomain domain;
    return domain;
}

} // namespace varnel
