/*
 * Supplies names and texts for each FTPError case through one ErrorDomain object: codeName gives
 * the log name, userText the status text, and logText reuses codeName. neverReachedServer picks
 * out the failures that every other file would share.
 */
#include "ingest/FTPError.h"

namespace varnel {
namespace {

class FTPErrorDomain : public ErrorDomain
{
public:
    FTPErrorDomain()
        : ErrorDomain(QLatin1StringView("FTPError"))
    {
    }

    QString codeName(int code) const override
    {
        // The int is cast back to the enum; a code outside it matches no case and falls through.
        switch (FTPError(code)) {
        case FTPError::invalidURL:
            return QStringLiteral("invalidURL");
        case FTPError::cannotCreateStream:
            return QStringLiteral("cannotCreateStream");
        case FTPError::cannotOpenStream:
            return QStringLiteral("cannotOpenStream");
        case FTPError::readError:
            return QStringLiteral("readError");
        case FTPError::invalidListing:
            return QStringLiteral("invalidListing");
        case FTPError::fileNotFound:
            return QStringLiteral("fileNotFound");
        case FTPError::cannotCreateFile:
            return QStringLiteral("cannotCreateFile");
        }
        // An unknown code such as 42 is logged as "42".
        return QString::number(code);
    }

    QString userText(const Error &error) const override
    {
        switch (FTPError(error.code())) {
        case FTPError::invalidURL:
            return QStringLiteral("Invalid FTP URL");
        case FTPError::cannotCreateStream:
            return QStringLiteral("Cannot create FTP stream");
        case FTPError::cannotOpenStream:
            return QStringLiteral("Cannot open FTP stream");
        case FTPError::readError:
            return QStringLiteral("Error reading from FTP server");
        case FTPError::invalidListing:
            return QStringLiteral("Invalid directory listing format");
        case FTPError::fileNotFound:
            return QStringLiteral("File not found on FTP server");
        case FTPError::cannotCreateFile:
            return QStringLiteral("Cannot create local file");
        }
        // An unknown code has no status text.
        return {};
    }

    // Log lines name the case, as the watcher's "Error polling FTP: cannotOpenStream".
    QString logText(const Error &error) const override { return codeName(error.code()); }
};

} // namespace

const ErrorDomain &errorDomain(FTPError)
{
    // Made on the first call and shared by every later one.
    static const FTPErrorDomain domain;
    return domain;
}

bool neverReachedServer(const Error &error)
{
    // A download refused after login carries the server's reply code as its number, such as 550,
    // so only a zero number means the server was never reached.
    return error.is(FTPError::cannotOpenStream) && error.number() == 0;
}

} // namespace varnel
