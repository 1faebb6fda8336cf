#pragma once

#include <QString>

namespace varnel {

// The log lines of the FTP client, which is made of several files (FTPClient, FTPTransfer,
// FTPPartFile, FTPListingParser): all of them write with the one tag. Only src/ingest includes
// this header.
namespace detail {

// Writes a line tagged "[FTPClient]".
void log(const QString &message);

// Lines an administrator may want in the system log as well.
void logToBoth(const QString &message);

// A name or line for a log line, with control characters written as \xNN.
QString escapedForLog(const QString &text);

// How much of a listing the log shows: lines of each kind, and reads of the transfer that
// brings it.
inline constexpr int kLoggedListingLines = 100;

} // namespace detail

} // namespace varnel
