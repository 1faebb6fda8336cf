#include "metadata/XMPError.h"

#include <cerrno>

namespace varnel {

QString userText(XMPError error)
{
    switch (error) {
    case XMPError::fileMissing:
        return QStringLiteral("XMP sidecar not found.");
    case XMPError::parseFailed:
        return QStringLiteral("Failed to parse XMP XML.");
    case XMPError::noPacket:
        return QStringLiteral("XMP packet missing root.");
    case XMPError::writeFailed:
        return QStringLiteral("Failed to write XMP file.");
    }
    return {};
}

MetadataError::MetadataError(const QString &description)
    : std::runtime_error(description.toStdString())
{
}

XMPException::XMPException(XMPError code)
    : MetadataError(userText(code))
    , m_code(code)
{
}

FileSystemError::FileSystemError(const QString &description, int errorNumber)
    : MetadataError(description)
    , m_errorNumber(errorNumber)
{
}

bool FileSystemError::isPermissionDenied() const
{
    return m_errorNumber == EACCES || m_errorNumber == EPERM;
}

XMLParseError::XMLParseError(const QString &description, int line)
    : MetadataError(description)
    , m_line(line)
{
}

XPathError::XPathError(const QString &expression)
    : MetadataError(QStringLiteral("XPath evaluation failed: ") + expression)
{
}

} // namespace varnel
