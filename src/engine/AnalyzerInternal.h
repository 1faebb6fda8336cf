#pragma once

// Helpers shared by the engine's roads; not part of its interface.

#include "platform/DiagnosticLog.h"
#include "platform/Log.h"
#include "platform/Text.h"

#include <QString>

#include <exception>

namespace varnel::engine {

inline const QString captionModel = QStringLiteral("gpt-4o-mini");
constexpr int singleMaxTokens = 180;
constexpr int batchMaxTokens = 2000;
constexpr double captionTemperature = 0.2;
constexpr double previewSize = 1024;
// A caption of this many characters or more counts as written by someone already.
constexpr qsizetype captionLimit = 51;

// The engine's log verbs: log (print and record) and appendToLog (record only).
using diagnostics::appendToLog;
using diagnostics::log;

// An error as the engine writes it in its lines, with any API key an outside body echoed
// masked and every control character shown escaped (escapedControlCharacters): an error text
// can hold a file name or a server's words.
QString errorText(const std::exception_ptr &error);

// The model's deliberate empty answer: no caption at all came back.
bool isNoCaption(const std::exception_ptr &error);
// The engine's own "no API key" error. Only this one switches auto mode off; another library's
// error of the same number must not.
bool isMissingAPIKey(const std::exception_ptr &error);

} // namespace varnel::engine
