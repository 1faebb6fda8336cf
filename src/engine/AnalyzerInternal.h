#pragma once

// Helpers shared by the engine's roads; not part of its interface.

#include "platform/Log.h"
#include "platform/Text.h"

#include <QByteArray>
#include <QFileInfo>
#include <QString>

#include <optional>

namespace varnel::engine {

inline const QString captionModel = QStringLiteral("gpt-4o-mini");
constexpr int singleMaxTokens = 180;
constexpr int batchMaxTokens = 2000;
constexpr double captionTemperature = 0.2;
constexpr double previewSize = 1024;
// A caption of this many characters or more counts as written by someone already.
constexpr qsizetype captionLimit = 51;

// Prints the line and appends it to the engine log.
void log(const QString &line);

// The whole file, or nullopt with the reason in `error`.
std::optional<QByteArray> readWholeFile(const QString &path, QString *error);

// The model's deliberate empty answer: no caption at all came back.
bool isNoCaption(const std::exception_ptr &error);

} // namespace varnel::engine
