#pragma once

#include "support/ImageFixtures.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>

#include <gtest/gtest.h>

namespace varnel::test {

// A fresh folder per test; the names of all files in it, hidden ones included.
class Folder
{
public:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString path() const { return m_dir.path(); }
    QStringList entries() const
    {
        return QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }
    QString write(const QString &name, const QByteArray &bytes) const
    {
        const QString file = path(name);
        writeFile(file, bytes);
        return file;
    }

private:
    QTemporaryDir m_dir;
};

// While it exists no file can grow beyond `bytes`: writes fail part-way, even for root.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &m_previousAction);
        getrlimit(RLIMIT_FSIZE, &m_saved);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        sigaction(SIGXFSZ, &m_previousAction, nullptr);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_saved {};
    struct sigaction m_previousAction {};
};

// Compares exiftool's tags (read with -G1 -a) before and after a caption write: only the caption
// fields and the file's bookkeeping may differ.
inline void expectOnlyCaptionFieldsChanged(const QJsonObject &before, const QJsonObject &after)
{
    static const QStringList changing = {
        "IPTC:Caption-Abstract", "ExifIFD:UserComment", "IFD0:ImageDescription", "XMP-dc:Description",
        "IPTC:CodedCharacterSet", "XMP-x:XMPToolkit", "SourceFile", "IPTC:ApplicationRecordVersion",
        "IPTC:EnvelopeRecordVersion", "ExifIFD:ExifVersion", "IFD0:ExifOffset",
        // Exiv2 drops these TIFF image-structure tags from a JPEG's IFD0: they do not describe
        // the JPEG's pixels.
        "IFD0:PhotometricInterpretation", "IFD0:StripOffsets", "IFD0:RowsPerStrip", "IFD0:StripByteCounts",
    };
    static const QStringList changingGroups = {"System:", "File:", "ExifTool:", "Composite:", "Photoshop:",
                                               "XMP-dc:Description-"};
    const auto mayChange = [](const QString &key) {
        // Where the EXIF thumbnail and preview lie moves with the metadata around them.
        if (key.endsWith(QLatin1String("Offset")) || key.endsWith(QLatin1String("ImageStart")))
            return true;
        return changing.contains(key) || std::any_of(changingGroups.begin(), changingGroups.end(),
                                                     [&](const QString &group) { return key.startsWith(group); });
    };
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (!mayChange(it.key())) {
            EXPECT_EQ(after.value(it.key()), it.value())
                << qPrintable(it.key()) << ": "
                << QJsonDocument(QJsonObject{{"before", it.value()}, {"after", after.value(it.key())}}).toJson(QJsonDocument::Compact).toStdString();
        }
    }
    for (auto it = after.begin(); it != after.end(); ++it) {
        if (!mayChange(it.key())) {
            EXPECT_TRUE(before.contains(it.key())) << "new tag " << qPrintable(it.key());
        }
    }
}

} // namespace varnel::test
