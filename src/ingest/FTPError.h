#pragma once

#include "platform/Error.h"

namespace varnel {

// Failures of the FTP client. The user reads the texts in the FTP status ("Error: <text>");
// log lines name the case ("cannotOpenStream"). `detail` may carry the transport's own reason
// for a log line; it never holds a credential.
enum class FTPError {
    invalidURL, // "Invalid FTP URL": no address can be made for the path or name
    cannotCreateStream, // "Cannot create FTP stream": no transfer could be set up
    cannotOpenStream, // "Cannot open FTP stream": no connection, login refused, no such folder
    readError, // "Error reading from FTP server": the transfer broke off or came short
    invalidListing, // "Invalid directory listing format"
    fileNotFound, // "File not found on FTP server"
    cannotCreateFile, // "Cannot create local file"
};
const ErrorDomain &errorDomain(FTPError);

// Whether a failed transfer never reached the server: no connection, or the login was refused.
// Every other file would fail the same way. A download the server refused once logged in
// (`cannotOpenStream` with its reply code as the number) or one that broke off concerns that
// file alone.
bool neverReachedServer(const Error &error);

} // namespace varnel
