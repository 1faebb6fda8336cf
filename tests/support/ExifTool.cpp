/*
 * Finds exiftool on PATH and runs it on one file, returning the first object of its JSON output,
 * or an empty object.
 */
#include "support/ExifTool.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>

namespace varnel::test {

bool exiftoolAvailable()
{
    return !QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty();
}

QJsonObject exiftoolTags(const QString &path, const QStringList &tags)
{
    // -j gives JSON, -G1 puts the family-1 group before each tag name, -a keeps duplicate tags,
    // and -charset UTF8 sets the text encoding.
    QStringList arguments{QStringLiteral("-j"), QStringLiteral("-G1"), QStringLiteral("-a"),
                          QStringLiteral("-charset"), QStringLiteral("UTF8")};
    for (const QString &tag : tags)
        arguments.append(QLatin1Char('-') + tag);
    arguments.append(path);
    QProcess process;
    process.start(QStringLiteral("exiftool"), arguments);
    // A start failure or a run longer than 30 s gives an empty object, and so does output that is
    // not a JSON array.
    if (!process.waitForFinished(30000))
        return {};
    const QJsonArray list = QJsonDocument::fromJson(process.readAllStandardOutput()).array();
    return list.isEmpty() ? QJsonObject() : list.first().toObject();
}

} // namespace varnel::test
