#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace varnel::test {

// Reads a file's metadata with exiftool, the independent reader: the tags as a JSON object
// keyed "Group:Tag" (for example "IPTC:Caption-Abstract", "XMP-dc:Description"). Empty when
// exiftool is missing or fails.
QJsonObject exiftoolTags(const QString &path, const QStringList &tags = {});
bool exiftoolAvailable();

} // namespace varnel::test
