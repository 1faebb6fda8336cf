#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

namespace varnel {

// Replaces (or creates) the file at `path` with `data` through a hidden temporary file in the same
// folder that is flushed to disk and renamed over the target in one step, so a reader sees the
// old file or the new one and never a torn one. An existing file keeps its permissions. On
// failure the old file is untouched and the error text is returned.
std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& data);
// The same with the new content given in parts, written one after the other (no joined copy).
std::optional<QString> writeFileAtomically(const QString& path, const QList<QByteArrayView>& parts);

} // namespace varnel
