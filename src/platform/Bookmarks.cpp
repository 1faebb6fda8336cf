/*
 * Turns a chosen local file URL into reference data and back: create() keeps only the cleaned
 * absolute path, and resolve() checks that the stored path is absolute and still names something
 * before returning its URL, which is never marked stale.
 */
#include "Bookmarks.h"

#include <QDir>
#include <QFileInfo>

namespace varnel::bookmarks {

std::optional<QString> create(const QUrl &url, QString *error)
{
    if (!url.isLocalFile()) {
        *error = QStringLiteral("Not a local file URL: %1").arg(url.toDisplayString());
        return std::nullopt;
    }
    const QString path = url.toLocalFile();
    if (!QFileInfo(path).isAbsolute()) {
        *error = QStringLiteral("Not an absolute path: %1").arg(path);
        return std::nullopt;
    }
    // cleanPath drops "." parts and doubled slashes, so "/a/./b//c" is stored as "/a/b/c".
    return QDir::cleanPath(path);
}

std::optional<Resolved> resolve(const QString &data, QString *error)
{
    if (data.isEmpty() || !QFileInfo(data).isAbsolute()) {
        *error = QStringLiteral("The bookmark data is not an absolute path");
        return std::nullopt;
    }
    // A symbolic link whose target is gone no longer resolves either.
    if (!QFileInfo::exists(data)) {
        *error = QStringLiteral("No such file or folder: %1").arg(data);
        return std::nullopt;
    }
    return Resolved{QUrl::fromLocalFile(QDir::cleanPath(data)), false};
}

} // namespace varnel::bookmarks
