/*
 * Decides by file extension which images the engine captions and which are JPEG, and finds the
 * audio notes and Code Replacements roster files that may lie beside them. The extension lists are
 * built once on first use and returned by reference. The lookups check the disk at the moment they
 * are called.
 */
#include "engine/ImageFiles.h"

#include <QDir>
#include <QFileInfo>

namespace varnel::imagefiles {

const QSet<QString> &supportedExtensions()
{
    static const QSet<QString> extensions = {
        QStringLiteral("cr2"), QStringLiteral("cr3"), QStringLiteral("nef"), QStringLiteral("arw"),
        QStringLiteral("raf"), QStringLiteral("orf"), QStringLiteral("rw2"), QStringLiteral("dng"),
        QStringLiteral("srw"), QStringLiteral("pef"), QStringLiteral("jpg"), QStringLiteral("jpeg")};
    return extensions;
}

bool isSupported(const QString &imagePath)
{
    // The suffix after the last dot is lower-cased before lookup: "IMG_01.CR3" gives "cr3" and is
    // supported. "archive.tar.JPG" gives "jpg". A name with no dot gives "" and is not supported.
    return supportedExtensions().contains(QFileInfo(imagePath).suffix().toLower());
}

bool isJPEG(const QString &imagePath)
{
    const QString extension = QFileInfo(imagePath).suffix().toLower();
    // Only these two extensions are JPEG; callers treat every other supported extension as RAW.
    return extension == QLatin1String("jpg") || extension == QLatin1String("jpeg");
}

const QStringList &audioNoteExtensions()
{
    static const QStringList extensions = {QStringLiteral("wav"), QStringLiteral("mp3"),  QStringLiteral("m4a"),
                                           QStringLiteral("aac"), QStringLiteral("aiff"), QStringLiteral("flac")};
    return extensions;
}

QStringList audioNotesBeside(const QString &imagePath)
{
    const QFileInfo info(imagePath);
    QStringList notes;
    for (const QString &extension : audioNoteExtensions()) {
        // completeBaseName() drops only the last extension, so for "trip.day1.nef" the candidates
        // are "trip.day1.wav", "trip.day1.mp3" and so on, in the same folder.
        const QString candidate = info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QLatin1Char('.')
                                  + extension;
        // Every existing note is returned, in list order, so an image with both a .wav and a .m4a
        // note yields both, the .wav first.
        if (QFileInfo::exists(candidate))
            notes.append(candidate);
    }
    return notes;
}

const QStringList &codeReplacementsFileNames()
{
    static const QStringList names = {QStringLiteral("code-replacements.txt"), QStringLiteral("code_replacements.txt"),
                                      QStringLiteral("codereplacements.txt")};
    return names;
}

std::optional<QString> defaultRosterIn(const QStringList &folders)
{
    // Folders form the outer loop, so any default-named file in an earlier folder wins over one in
    // a later folder, whatever name order says. An empty folder list gives nullopt.
    for (const QString &folder : folders) {
        const QDir dir(folder);
        for (const QString &name : codeReplacementsFileNames()) {
            const QString candidate = dir.filePath(name);
            // isFile() skips a directory that happens to carry one of these names.
            if (QFileInfo(candidate).isFile())
                return candidate;
        }
    }
    return std::nullopt;
}

} // namespace varnel::imagefiles
