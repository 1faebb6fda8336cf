/*
 * Defines the "FileError" domain, which builds the name and user text of each code from the
 * error's subject (the path) and detail (the reason), and the factories that make such errors from
 * an errno value or a reason in words. The domain is a single function-local object, so its
 * address is what Error::is and codeIn compare to recognise a file error.
 */
#include "platform/FileError.h"

#include <cerrno>
#include <cstring>

namespace varnel {
namespace {

class FileErrorDomain : public ErrorDomain
{
public:
    FileErrorDomain()
        : ErrorDomain(QLatin1StringView("FileError"))
    {
    }

    QString codeName(int code) const override
    {
        // A code outside the enumeration matches no case and falls through to its number, e.g. 42
        // gives "42".
        switch (FileError(code)) {
        case FileError::cannotOpen:
            return QStringLiteral("cannotOpen");
        case FileError::cannotRead:
            return QStringLiteral("cannotRead");
        case FileError::cannotWrite:
            return QStringLiteral("cannotWrite");
        case FileError::cannotCreate:
            return QStringLiteral("cannotCreate");
        case FileError::cannotCreateFolder:
            return QStringLiteral("cannotCreateFolder");
        case FileError::cannotSerialise:
            return QStringLiteral("cannotSerialise");
        case FileError::cannotSetModificationDate:
            return QStringLiteral("cannotSetModificationDate");
        case FileError::readOnly:
            return QStringLiteral("readOnly");
        case FileError::undecodableName:
            return QStringLiteral("undecodableName");
        }
        return QString::number(code);
    }

    QString userText(const Error &error) const override
    {
        const QString path = error.subject();
        // Appends ": " and the detail, e.g. cannotOpen on "/a/b" with detail "Permission denied"
        // gives "Cannot open /a/b: Permission denied".
        const auto because = [&error](const QString &what) { return what + QStringLiteral(": ") + error.detail(); };
        switch (FileError(error.code())) {
        case FileError::cannotOpen:
            return because(QStringLiteral("Cannot open ") + path);
        case FileError::cannotRead:
            return because(QStringLiteral("Cannot read ") + path);
        case FileError::cannotWrite:
            return because(QStringLiteral("Cannot write ") + path);
        case FileError::cannotCreate:
            return because(QStringLiteral("Cannot create ") + path);
        case FileError::cannotCreateFolder:
            return because(QStringLiteral("Cannot create the folder ") + path);
        case FileError::cannotSerialise:
            // cannotSerialise and undecodableName leave the detail out of their text.
            return QStringLiteral("Cannot serialise ") + path;
        case FileError::cannotSetModificationDate:
            return because(QStringLiteral("Cannot set the modification date of ") + path);
        case FileError::readOnly:
            // The note follows the reason, e.g. "Cannot write /x: Permission denied (the file is
            // read-only)".
            return because(QStringLiteral("Cannot write ") + path) + QStringLiteral(" (the file is read-only)");
        case FileError::undecodableName:
            return QStringLiteral("Cannot open ") + path + QStringLiteral(": the file name is not valid UTF-8");
        }
        // A code outside the enumeration gives an empty user text, and so an empty what().
        return {};
    }
};

} // namespace

const ErrorDomain &errorDomain(FileError)
{
    // Built once, on first use, with thread-safe initialisation; every call returns the same
    // address.
    static const FileErrorDomain domain;
    return domain;
}

Error fileError(FileError code, const QString &path, int errorNumber)
{
    // strerror's text comes in the C library's locale encoding, hence fromLocal8Bit; with the
    // default C locale, ENOENT reads "No such file or directory".
    return fileError(code, path, QString::fromLocal8Bit(std::strerror(errorNumber)), errorNumber);
}

Error fileError(FileError code, const QString &path, const QString &reason, int errorNumber)
{
    // The reason becomes the error's detail and the path its subject, matching Error's parameter
    // order.
    return Error(code, reason, errorNumber, path);
}

bool isPermissionDenied(const Error &error)
{
    // The domain is tested first because `number` means something else in other domains, such as
    // an HTTP status.
    return error.codeIn<FileError>() && (error.number() == EACCES || error.number() == EPERM);
}

} // namespace varnel
