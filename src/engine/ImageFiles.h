#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// Which files the engine captions and which files beside them it reads.
namespace varnel::imagefiles {

// The twelve lower-case image extensions the engine captions.
const QSet<QString> &supportedExtensions();
bool isSupported(const QString &imagePath);
// "jpg" and "jpeg" in any letter case; every other supported extension is RAW.
bool isJPEG(const QString &imagePath);

// The audio notes that may lie beside an image (same base name), in the order they are tried.
const QStringList &audioNoteExtensions();
// Those of them that exist now.
QStringList audioNotesBeside(const QString &imagePath);

// The names under which a Code Replacements roster is found without being chosen.
const QStringList &codeReplacementsFileNames();
// The first default-named roster file in the folders, in their order.
std::optional<QString> defaultRosterIn(const QStringList &folders);

} // namespace varnel::imagefiles
