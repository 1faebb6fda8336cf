#pragma once

#include "platform/Error.h"
#include "platform/FileError.h"

#include <QString>

namespace varnel {

// The failures of the sidecar and embedded-metadata operations that callers classify, each with
// its user-facing sentence. The declaration order is each case's position; never reorder. In
// log lines an error of this domain reads as its case name.
enum class XMPError { fileMissing, parseFailed, noPacket, writeFailed };
const ErrorDomain &errorDomain(XMPError);

// The XML parser's own failures. `detail` carries the parser's message, `number` the line (or
// the size limit of `tooLarge`).
enum class XMLError {
    notWellFormed,
    tooLarge,
    noParser,
    xpathFailed, // an XPath expression that could not be evaluated; `detail` is the expression
};
const ErrorDomain &errorDomain(XMLError);

} // namespace varnel
