#pragma once

#include "metadata/XMPError.h"
#include "stores/XMPContext.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace varnel {

class SidecarDocument;

// Every read and write of captions and context: in XMP sidecars (RAW images) and in the
// embedded metadata of JPEG files. Stateless; each call works on its own copy of the file and
// runs synchronously on the caller's thread. Files are only ever replaced whole, through a
// temporary file in the same folder that is flushed and renamed over the old one, so a failure
// leaves the old file byte-for-byte as it was.
//
// Errors: an Error of the XMPError domain for the cases callers classify, FileError for the
// file system's failures and XMLError for the parser's own (an expression that fails included).
//
// A user's file that exists is only replaced when the user may write it (userMayWriteFile):
// else FileError::readOnly (isPermissionDenied()), and the file stays as it was. A path
// whose file name is not valid UTF-8, and so reached this code decoded (isUndecodableFileName),
// fails with FileError::undecodableName saying so. Every caption is written without control
// characters (withoutControlCharacters), the same text in every field.
class XMPWriter
{
public:
    // The 498 bytes every new sidecar receives.
    static const QByteArray &sidecarTemplate();

    // The sidecar path of an image by the naming rule: the last extension replaced by "xmp"
    // ("game.day.NEF" → "game.day.xmp"), in the image's folder.
    static QString sidecarPath(const QString &imagePath);
    // The sidecar an image already has, also when other software wrote its extension in other
    // letter case ("IMG_1.XMP"); the rule's path when there is none.
    static QString existingSidecarPath(const QString &imagePath);

    // Writes the template to the path, replacing any file there in one step. Throws
    // a FileError (a read-only file there included); a file already at the path is then
    // untouched.
    void createSidecar(const QString &sidecarPath) const;
    // Writes the template only when no file exists at the path, and never replaces one that
    // appears meanwhile. True when this call created it, false when a file was already there.
    // Throws a FileError when it can be neither created nor found. Pass the path from
    // existingSidecarPath(), so that a sidecar with a capital extension is not doubled.
    bool createSidecarIfAbsent(const QString &sidecarPath) const;

    // The parsed sidecar. Throws XMPError::fileMissing without a file, a FileError when
    // it cannot be read, an XMLError when it is not well-formed XML (or over the size limit),
    // XMPError::noPacket without a root element. No network, external entity or DTD is
    // ever loaded and no entity is expanded into a value.
    std::unique_ptr<SidecarDocument> loadSidecarDocument(const QString &sidecarPath) const;

    // The x-default text of the sidecar's dc:description, exactly as stored (possibly empty);
    // nullopt when there is none. Throws as loading does.
    std::optional<QString> readCaption(const QString &sidecarPath) const;
    // The first non-blank x-default rights text (any namespace), trimmed. Logs its search.
    std::optional<QString> readRights(const QString &sidecarPath) const;
    // The first non-blank first item of a dc:creator sequence, trimmed.
    std::optional<QString> readCreator(const QString &sidecarPath) const;
    // Place, date, event and keywords of the sidecar. Throws as loading does.
    XMPContext readContext(const QString &sidecarPath) const;
    // A date text as "yyyy-MM-dd" in the device's time zone when it is readable, else the text
    // itself (or its first ten characters when they form a day).
    static QString normalizeDate(const QString &text);

    // Makes the caption the x-default and en-US text of the one dc:description of the main
    // description and replaces the sidecar with the result. The sidecar must exist and be
    // writable for the user. On any failure the file on disk is unchanged.
    void writeCaption(const QString &caption, const QString &sidecarPath) const;

    // Readers of a JPEG file's own IPTC, EXIF and TIFF fields. Each throws
    // XMPError::fileMissing when the file cannot be opened, and gives the empty answer for
    // a file whose metadata cannot be read.
    std::optional<QString> readEmbeddedCaption(const QString &imagePath) const;
    XMPContext extractContextFromImage(const QString &imagePath) const;
    std::optional<QString> readImageRights(const QString &imagePath) const;
    std::optional<QString> readImageCreator(const QString &imagePath) const;

    // Sets IPTC Caption/Abstract, EXIF UserComment, TIFF ImageDescription (and the XMP
    // dc:description when the file has an XMP packet) to the caption without touching the
    // image data, and replaces the file in one step keeping its permissions. Throws
    // XMPError: fileMissing without a readable file, parseFailed when the file is no
    // complete JPEG, writeFailed when the new file cannot be written or a field cannot be
    // written in full (the EXIF data would outgrow its 64 KB segment, so that Exiv2 would leave
    // a caption field or another tag out). Throws a FileError for a read-only file. The
    // file is unchanged on failure and no temporary file remains.
    void writeCaptionToImage(const QString &imagePath, const QString &caption) const;
};

} // namespace varnel
