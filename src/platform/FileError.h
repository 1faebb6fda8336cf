#pragma once

#include "platform/Error.h"

#include <QString>

namespace varnel {

// What could not be done to a file or folder. `subject` is its path; `detail` the reason (the
// system's own words, or what failed below); `number` the errno behind it.
enum class FileError {
    cannotOpen,
    cannotRead,
    cannotWrite,
    cannotCreate,
    cannotCreateFolder,
    cannotSerialise,
    cannotSetModificationDate,
    readOnly,        // a file the user may not write; its bytes and mode stay as they were
    undecodableName, // a name that is not valid UTF-8, which cannot be named back
};
const ErrorDomain &errorDomain(FileError);

// The error of a failed system call on `path`, with the system's reason for `errorNumber`.
Error fileError(FileError code, const QString &path, int errorNumber);
// The same with the reason given in words (an atomic write's own error text, say).
Error fileError(FileError code, const QString &path, const QString &reason, int errorNumber);

// A file-system error that comes from a missing permission (EACCES, EPERM), read-only files
// included.
bool isPermissionDenied(const Error &error);

} // namespace varnel
