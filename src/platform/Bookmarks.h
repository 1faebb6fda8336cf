#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace varnel::bookmarks {

// A persistent reference to a file or folder the user chose, kept across restarts. On this
// platform it is the item's absolute path; there is no sandbox to grant access, so a reference
// is never stale and holds no rights of its own.

// The reference data for a local file URL; nullopt with *error set for anything else.
std::optional<QString> create(const QUrl &url, QString *error);

struct Resolved {
    QUrl url;
    bool stale = false;
};

// The file URL the data refers to; nullopt with *error set when the data is no absolute path
// or nothing exists there any more.
std::optional<Resolved> resolve(const QString &data, QString *error);

} // namespace varnel::bookmarks
