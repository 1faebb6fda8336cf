#pragma once

#include "stores/XMPContext.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace varnel {

// The embedded metadata of an image as property groups: "{IPTC}", "{Exif}" and "{TIFF}", each
// a QVariantMap from field name to a text (QString) or, for a repeated field, a list of texts
// (QStringList; "Keywords" is always a list). IPTC fields carry their IPTC-IIM names
// ("Caption/Abstract", "By-line", "Province/State", "Country/PrimaryLocationName",
// "Sub-location", "CopyrightNotice" …); EXIF and TIFF fields their tag names. All texts are
// decoded to Unicode: IPTC by its coded character set (1:90), or, without one, as UTF-8 when
// valid and Windows-1252 otherwise.
namespace imageprops {

inline const QString iptcGroup = QStringLiteral("{IPTC}");
inline const QString exifGroup = QStringLiteral("{Exif}");
inline const QString tiffGroup = QStringLiteral("{TIFF}");

// The property groups of the file's first image. Throws XMPError::fileMissing when the file
// cannot be opened for reading, a FileError when its name is not valid UTF-8 (see
// isUndecodableFileName); nullopt when its metadata cannot be read (no image, corrupt).
std::optional<QVariantMap> read(const QString &path);

// IPTC text bytes decoded by the coded character set (the raw 1:90 value, empty when absent).
QString decodeIptcText(const QByteArray &bytes, const QByteArray &characterSet);
// UTF-8 when the bytes are valid UTF-8, Windows-1252 otherwise.
QString decodeLegacyText(const QByteArray &bytes);
// The longest prefix of the text whose UTF-8 form fits in maxBytes, cut between characters as
// the user sees them (grapheme clusters).
QByteArray utf8Prefix(const QString &text, qsizetype maxBytes);

// The readers' rules over a property map; each logs as the embedded readers do.
std::optional<QString> caption(const QVariantMap &properties);
XMPContext context(const QVariantMap &properties);
std::optional<QString> rights(const QVariantMap &properties);
std::optional<QString> creator(const QVariantMap &properties);

} // namespace imageprops

} // namespace varnel
