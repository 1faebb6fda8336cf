/*
 * Tests diagnostics::appendToLog and diagnostics::savePreviewCopy, which write into the private
 * diagnostics folder under the XDG data home. appendToLog prefixes each message with a UTC
 * timestamp, makes the folder 0700 and the file 0600, and on failure logs one line instead of
 * touching the file. savePreviewCopy names copies by the image's base name and returns an error
 * text when its folder cannot be made. The helpers contents() and permissions() read the results
 * straight from disk.
 */
#include "platform/DataFolders.h"
#include "platform/DiagnosticLog.h"
#include "support/LogCapture.h"
#include "support/TempEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace varnel {
namespace {

QByteArray contents(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file gives empty bytes, so a failed write shows up as a mismatch
    // rather than a crash.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

unsigned permissions(const QString &path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    // Keeps only the nine rwx bits to compare against 0700 or 0600. If stat fails, info stays
    // zeroed and the result is 0.
    return info.st_mode & 0777;
}

TEST(DiagnosticLog, LinesAreAppendedWithUtcStampsInPrivateFiles)
{
    test::TempEnvironment env;
    const QString folder = env.dataHome() + QStringLiteral("/com.quorvex.VarnelCaptions");
    const QString log = folder + QStringLiteral("/Analyzer.log");
    EXPECT_EQ(diagnostics::logFilePath(), log);

    diagnostics::appendToLog(QStringLiteral("[Analyzer] first"));
    // The whole file must be exactly one line: a second-precision stamp ending in Z, one space,
    // the message and a newline.
    const QRegularExpression first(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ \\[Analyzer\\] first\n$"));
    EXPECT_TRUE(first.match(QString::fromUtf8(contents(log))).hasMatch()) << contents(log).toStdString();
    EXPECT_EQ(permissions(folder), 0700u);
    EXPECT_EQ(permissions(log), 0600u);

    // Embedded newlines are not escaped and only a message's first line gets a stamp, so three
    // messages give four lines plus the empty piece after the final newline: five in all.
    diagnostics::appendToLog(QStringLiteral("two\nlines"));
    diagnostics::appendToLog(QStringLiteral("third"));
    const QStringList lines = QString::fromUtf8(contents(log)).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 5);
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("Z two")));
    EXPECT_EQ(lines[2], QStringLiteral("lines"));
    EXPECT_TRUE(lines[3].endsWith(QStringLiteral("Z third")));
    EXPECT_EQ(lines[4], QString());
}

TEST(DiagnosticLog, UnwritableLogIsLeftAloneAndReported)
{
    test::TempEnvironment env;
    diagnostics::appendToLog(QStringLiteral("kept"));
    const QString log = diagnostics::logFilePath();
    const QByteArray before = contents(log);
    ::chmod(QFile::encodeName(log).constData(), 0400);
    // Permissions do not bind the superuser; a folder in the log's place cannot be written by anyone.
    const QString blocked = ::geteuid() == 0 ? log + QStringLiteral(".d") : log;
    // The original log is moved to a -kept name so that its bytes can still be compared after a
    // folder blocks its path.
    if (blocked != log) {
        QFile::rename(log, blocked + QStringLiteral("-kept"));
        QDir().mkpath(log);
    }

    test::LogCapture capture;
    diagnostics::appendToLog(QStringLiteral("lost"));
    // Exactly one failure line is expected, so appendToLog reports a failed write once and does
    // not retry.
    EXPECT_EQ(capture.matching(QStringLiteral("[Analyzer] Failed to write error log: ")).size(), 1);
    EXPECT_EQ(contents(blocked == log ? log : blocked + QStringLiteral("-kept")), before);
}

TEST(DiagnosticLog, PreviewCopiesByBaseName)
{
    test::TempEnvironment env;
    test::LogCapture capture;
    // Both IMG_1 files share a base name, so the second call overwrites the first copy and the JPG
    // bytes win.
    diagnostics::savePreviewCopy("raw preview", QStringLiteral("IMG_1.CR3"));
    diagnostics::savePreviewCopy("jpeg preview", QStringLiteral("IMG_1.JPG"));
    // A name without an extension still gets the _preview.jpg suffix.
    diagnostics::savePreviewCopy("plain", QStringLiteral("IMG_2"));
    const QString folder = folders::diagnosticsFolder() + QStringLiteral("/OpenAI_Previews");
    EXPECT_EQ(contents(folder + QStringLiteral("/IMG_1_preview.jpg")), QByteArray("jpeg preview"));
    EXPECT_EQ(contents(folder + QStringLiteral("/IMG_2_preview.jpg")), QByteArray("plain"));
    EXPECT_EQ(permissions(folder), 0700u);
    EXPECT_EQ(permissions(folder + QStringLiteral("/IMG_1_preview.jpg")), 0600u);
    EXPECT_TRUE(capture.contains(QStringLiteral("[Analyzer] Saved preview to: ") + folder
                                 + QStringLiteral("/IMG_2_preview.jpg")));
}

TEST(DiagnosticLog, APreviewCopyThatCannotBeSavedSaysWhy)
{
    test::TempEnvironment env;
    QDir().mkpath(env.dataHome());
    // A file where the private folder belongs: nothing can be made below it.
    QFile blocker(folders::diagnosticsFolder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    test::LogCapture capture;
    // The error text starts with the folder path, and a failed save must log no success line.
    const std::optional<QString> error = diagnostics::savePreviewCopy("jpeg", QStringLiteral("IMG_1.JPG"));
    EXPECT_TRUE(error.has_value()
                && error->startsWith(QStringLiteral("Cannot create the folder ") + folders::diagnosticsFolder()))
        << error.value_or(QString()).toStdString();
    EXPECT_TRUE(capture.matching(QStringLiteral("Saved preview")).isEmpty());
}

} // namespace
} // namespace varnel
