#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The engine's diagnostic log and the copies of the previews sent to the model, kept in the
// application's private folder (folders::diagnosticsFolder()) for finding out later why a
// caption reads as it does. Both hold rosters and pictures: the folders are made 0700 and the
// files 0600. The prompt builder writes to the same log as the engine.
//
// The verbs: to log a line is to print it (standard output) and record it; to record a line
// (appendToLog) is to write it to the log file only. Safe from any thread.
namespace varnel::diagnostics {

// "Analyzer.log" in the private folder; neither is created here.
QString logFilePath();

// Appends the message, after a UTC time stamp and a space, as one line (a message of several
// lines keeps its line breaks), with every registered secret masked. The file is created 0600
// when missing, never over one that another writer created meanwhile. A failure is printed as
// "[Analyzer] Failed to write error log: <reason>" and the file is left as it was.
void appendToLog(const QString &message);

// Prints the line and appends it to the log.
void log(const QString &line);

// Saves a copy of the preview as "OpenAI_Previews/<image base name>_preview.jpg" in the private
// folder, replacing an older copy, and prints where; the error text when it could not be saved.
std::optional<QString> savePreviewCopy(const QByteArray &jpeg, const QString &imageFileName);

} // namespace varnel::diagnostics
