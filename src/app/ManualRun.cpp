/*
 * Runs captioning over a list of selected image paths. run() splits them into chunks of chunkSize
 * and awaits the engine for each chunk in turn. handleChunk() counts each outcome into m_tally,
 * marks successes in the manifest and raises the API-key and permission alerts. classifyFailure()
 * sorts failures into rate-limit, permission or other, judging their texts with file and subject
 * names taken out. At the end report() logs a summary and posts notifications, and finishStatus()
 * resets the status store with a final message; after an exception only finishStatus() runs before
 * the exception goes on.
 */
#include "app/ManualRun.h"

#include "app/RunCoordinator.h"

#include "engine/Analyzer.h"
#include "engine/Chunked.h"
#include "platform/Error.h"
#include "platform/Log.h"
#include "platform/ModalAlert.h"
#include "platform/Text.h"
#include "services/NotificationManager.h"
#include "services/OpenAIClient.h"
#include "services/OpenAIError.h"
#include "stores/ProcessedFilesManifest.h"
#include "stores/StatusStore.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace varnel {
namespace {

QString plural(int count)
{
    // Empty for exactly one and "s" for anything else, so 0 gives "0 images".
    return count == 1 ? QString() : QStringLiteral("s");
}

// The text with every name taken out, so that a name's letters and digits count for nothing.
QString withoutNames(QString text, const QStringList &names)
{
    // Each occurrence becomes a space rather than nothing, so the text on both sides is not joined
    // into a new word. Example: "429.jpg failed" with the name "429.jpg" becomes "  failed", which
    // no longer matches "429". Names apply in list order, so callers pass the longer names first.
    for (const QString &name : names) {
        if (!name.isEmpty())
            text.replace(name, QStringLiteral(" "));
    }
    return text;
}

// The texts a failure is judged by: its description and its other texts, without names.
struct JudgedTexts {
    QString description;
    QStringList userInfo;
};

bool isRateLimitFailure(const SelectionFailure &failure, const JudgedTexts &texts)
{
    // A 429 status decides alone. Otherwise the description is matched after lowering it, while
    // userInfo values are matched as they are.
    if (failure.httpStatus == 429)
        return true;
    const QString lower = texts.description.toLower();
    if (lower.contains(QLatin1String("rate limit")) || lower.contains(QLatin1String("429")))
        return true;
    // The capital R is on purpose: only the services' own wording counts here.
    const auto anyValue = [&](QLatin1String text) {
        return std::any_of(texts.userInfo.begin(), texts.userInfo.end(),
                           [&](const QString &value) { return value.contains(text); });
    };
    return anyValue(QLatin1String("Rate limit")) || anyValue(QLatin1String("429"));
}

bool isPermissionFailure(const SelectionFailure &failure, const JudgedTexts &texts)
{
    const QString lower = texts.description.toLower();
    // Any of these phrases in the lowered description makes a permission failure, and so does the
    // XMPWriter domain whatever its text. This is tested after the rate-limit test, so a text
    // matching both counts as rate limit.
    return lower.contains(QLatin1String("writefailed")) || lower.contains(QLatin1String("operation not permitted"))
           || lower.contains(QLatin1String("permission")) || lower.contains(QLatin1String("cannot create"))
           || failure.domain == QLatin1String("XMPWriter");
}

} // namespace

SelectionFailure SelectionFailure::from(const Error &error)
{
    SelectionFailure failure;
    failure.domain = QString(error.domain().name());
    failure.code = error.code();
    failure.description = error.userText();
    // The detail, when not empty, becomes the single userInfo entry.
    if (!error.detail().isEmpty())
        failure.userInfo.append(error.detail());
    // The subject is a file or folder: its full form and its last component, as texts quote it.
    if (const QString subject = error.subject(); !subject.isEmpty()) {
        failure.names.append(subject);
        const QString last = QFileInfo(subject).fileName();
        // For "/a/b/photo.jpg" the names are "/a/b/photo.jpg" and "photo.jpg". A subject with no
        // folder part, or one ending in "/", is added only once.
        if (!last.isEmpty() && last != subject)
            failure.names.append(last);
    }
    // The user text of an HTTP failure carries the reply's body, which stays out of the log.
    QString logged = failure.description;
    // httpStatus is set only for OpenAIError::http errors; for other errors it keeps its
    // constructed value.
    if (error.is(OpenAIError::http)) {
        failure.httpStatus = error.number();
        logged = QStringLiteral("HTTP %1").arg(error.number());
    }
    // Example: domain "X", code 3 and text "disk full" give "X 3: disk full". The whole line then
    // passes through redactAPIKeys before it is kept.
    failure.logText = redactAPIKeys(QStringLiteral("%1 %2: %3").arg(failure.domain).arg(failure.code).arg(logged));
    return failure;
}

QCoro::Task<QList<SelectionOutcome>> AnalyzerSelectionEngine::analyzeSelection(QStringList imagePaths, int startIndex,
                                                                              std::optional<QString> rosterFile)
{
    QCoro::Task<QList<Analyzer::SelectionResult>> running
        = m_analyzer.analyzeSelection(imagePaths, startIndex, std::move(rosterFile));
    const QList<Analyzer::SelectionResult> results = co_await std::move(running);
    QList<SelectionOutcome> outcomes;
    outcomes.reserve(results.size());
    // One outcome per result, in the same order, because handleChunk() pairs outcome i with path
    // i.
    for (const Analyzer::SelectionResult &result : results) {
        SelectionOutcome outcome{result.fileName, result.success, std::nullopt};
        outcome.alreadyCaptioned = result.alreadyCaptioned;
        outcome.leftAsIs = result.leftAsIs;
        // The failure is filled only when the result carries an error, so an unsuccessful result
        // without one gives an outcome with no failure.
        if (result.error)
            outcome.failure = SelectionFailure::from(*result.error);
        outcomes.append(std::move(outcome));
    }
    co_return outcomes;
}

FailureKind classifyFailure(const SelectionFailure &failure, const QString &fileName)
{
    // Longest first, so that a path goes whole before its last component.
    QStringList names = failure.names;
    // The outcome's file name joins the error's own names, so it is taken out even when the error
    // had no subject.
    names.append(fileName);
    // Longest first. Given "/a/photo.jpg" and "photo.jpg", removing the short one first would
    // leave "/a/ " behind and the full path would no longer match.
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    JudgedTexts texts{withoutNames(failure.description, names), {}};
    for (const QString &value : failure.userInfo)
        texts.userInfo.append(withoutNames(value, names));
    // Rate limit is tested before permission; anything that matches neither is other.
    if (isRateLimitFailure(failure, texts))
        return FailureKind::rateLimit;
    if (isPermissionFailure(failure, texts))
        return FailureKind::permission;
    return FailureKind::other;
}

QString ManualRun::startMessage(int imageCount)
{
    // For example, 1 gives "Processing 1 selected image..." and 3 gives "Processing 3 selected
    // images...".
    return QStringLiteral("Processing %1 selected image%2...").arg(imageCount).arg(plural(imageCount));
}

QString ManualRun::finalMessage(int successCount, int failureCount, int skippedCount, int leftOutCount)
{
    // Cases in order: only left-out images (with or without skips), then only skips, then any
    // success or failure. Example: no successes or failures, 2 skipped and 1 left out give "No
    // caption written: the model left out 1 image, skipped 2 already captioned". With every count
    // at 0 the last branch yields "Successfully captioned 0 images".
    if (leftOutCount > 0 && successCount == 0 && failureCount == 0) {
        QString message = leftOutCount == 1
                              ? QStringLiteral("No caption written: the model left out 1 image")
                              : QStringLiteral("No captions written: the model left out %1 images").arg(leftOutCount);
        if (skippedCount > 0)
            message += QStringLiteral(", skipped %1 already captioned").arg(skippedCount);
        return message;
    }
    if (skippedCount > 0 && successCount == 0 && failureCount == 0) {
        return skippedCount == 1 ? QStringLiteral("Skipped 1 image that already has a caption")
                                 : QStringLiteral("Skipped %1 images that already have captions").arg(skippedCount);
    }
    QString message;
    if (failureCount == 0)
        message = QStringLiteral("Successfully captioned %1 image%2").arg(successCount).arg(plural(successCount));
    else if (successCount > 0)
        message = QStringLiteral("Captioned %1 image%2, failed %3")
                      .arg(successCount)
                      .arg(plural(successCount))
                      .arg(failureCount);
    else
        message = QStringLiteral("Failed to caption %1 image%2").arg(failureCount).arg(plural(failureCount));
    if (skippedCount > 0)
        message += QStringLiteral(", skipped %1 already captioned").arg(skippedCount);
    return message;
}

QString ManualRun::criticalDetails(const QStringList &errorMessages)
{
    // At most three messages are joined. Five messages give the first three joined with "; " and
    // then "... and 2 more"; an empty list gives an empty string.
    QString details = errorMessages.mid(0, 3).join(QStringLiteral("; "));
    if (errorMessages.size() > 3)
        details += QStringLiteral("... and %1 more").arg(errorMessages.size() - 3);
    return details;
}

QCoro::Task<ManualRunTally> ManualRun::run(QStringList imagePaths, std::optional<QString> rosterFile)
{
    // Per-run state is reset first, so the same object can run again and the API-key alert can
    // show once in each run.
    m_tally = {};
    m_apiKeyAlertShown = false;
    const int imageCount = int(imagePaths.size());
    setStartStatus(imageCount);
    m_services.status->startBatchTiming(imageCount);

    // Chunks are awaited one after another, never in parallel. The first image of chunk i has
    // index i * chunkSize in the full list; for example, with a chunk size of 10 the third chunk
    // starts at 20.
    const QList<QStringList> chunks = chunked(imagePaths, chunkSize);
    printLine(QStringLiteral("[MenuContentView] Processing %1 files in %2 batch(es) of up to %3 images each")
                  .arg(imageCount)
                  .arg(chunks.size())
                  .arg(chunkSize));
    // An exception from the engine, the manifest or an alert ends the run. The status is reset and
    // given a "Captioning stopped" message, report() is skipped so no notification is posted, and
    // the exception goes on to the caller.
    try {
        for (qsizetype i = 0; i < chunks.size(); ++i) {
            QCoro::Task<QList<SelectionOutcome>> request
                = m_services.engine->analyzeSelection(chunks[i], int(i) * chunkSize, rosterFile);
            const QList<SelectionOutcome> outcomes = co_await std::move(request);
            QCoro::Task<> handling = handleChunk(chunks[i], outcomes);
            co_await std::move(handling);
        }
    } catch (...) {
        // The run is over whatever broke: the progress display, auto mode's FTP polls (which
        // wait while a run is under way) and the next run must not wait for it.
        finishStatus();
        m_services.status->setLastMessage(QStringLiteral("Captioning stopped: ")
                                          + errorUserText(std::current_exception()));
        throw;
    }
    report();
    finishStatus();
    co_return m_tally;
}

void ManualRun::setStartStatus(int imageCount)
{
    StatusStore &status = *m_services.status;
    StatusStore::Update update(status);
    status.setIsProcessing(true);
    status.setTotalFiles(imageCount);
    status.setCurrentFileIndex(0);
    status.setProcessed(0);
    status.setFailed(0);
    // A failed request of an earlier run may have left the wait flag and the batch place set.
    status.setIsWaitingForAPI(false);
    status.setCurrentBatchStartIndex(0);
    status.setCurrentBatchSize(0);
    status.setCurrentBatchNumber(0);
    status.setTotalBatchCount(0);
    status.setLastMessage(startMessage(imageCount));
}

QCoro::Task<> ManualRun::handleChunk(const QStringList &chunk, const QList<SelectionOutcome> &outcomes)
{
    // Outcome i belongs to file i of the chunk: names are not unique across folders.
    if (outcomes.size() != chunk.size())
        printLine(QStringLiteral("[MenuContentView] The engine returned %1 results for %2 files")
                      .arg(outcomes.size())
                      .arg(chunk.size()));
    for (qsizetype i = 0; i < outcomes.size(); ++i) {
        const SelectionOutcome &outcome = outcomes[i];
        // Outcomes beyond the chunk's length get no path: they are still counted, but they are
        // neither marked in the manifest nor given a permission alert.
        const std::optional<QString> path = i < chunk.size() ? std::optional<QString>(chunk[i]) : std::nullopt;
        // Tests run in this order: already captioned, left as is, success, then failure. The two
        // skip flags count only on an unsuccessful outcome.
        if (!outcome.success && outcome.alreadyCaptioned) {
            ++m_tally.skippedCount;
            continue;
        }
        // The engine has logged it; the run counts it as left out, neither written nor failed.
        if (!outcome.success && outcome.leftAsIs) {
            ++m_tally.leftOutCount;
            continue;
        }
        if (outcome.success) {
            ++m_tally.successCount;
            if (path) {
                // Only successes with a known path are marked processed, and the manifest is
                // awaited before the next outcome.
                QCoro::Task<> marking = m_services.manifest->markProcessed(*path);
                co_await std::move(marking);
            }
            continue;
        }
        ++m_tally.failureCount;
        // A failure without details is counted and named but never classified, so it can lead only
        // to the plain failure notification.
        if (!outcome.failure) {
            m_tally.failedFileNames.append(outcome.fileName);
            continue;
        }
        const SelectionFailure &failure = *outcome.failure;
        // Code -2 is counted as a failure but kept out of failedFileNames, errorMessages and the
        // log line. Only the first such failure in a run awaits askForAPIKey().
        if (failure.code == -2) {
            // Once per run; the other files of the run are still handled and counted.
            if (!m_apiKeyAlertShown) {
                m_apiKeyAlertShown = true;
                QCoro::Task<> asking = m_services.runs->askForAPIKey(*m_services.alerts);
                co_await std::move(asking);
            }
            continue;
        }
        const FailureKind kind = classifyFailure(failure, outcome.fileName);
        m_tally.failedFileNames.append(outcome.fileName);
        // Only rate-limit and permission failures raise criticalFailureCount and add an
        // errorMessages entry; an "other" failure shows up only in failedFileNames and the log.
        if (kind == FailureKind::rateLimit) {
            ++m_tally.criticalFailureCount;
            m_tally.rateLimitedFileNames.append(outcome.fileName);
            m_tally.errorMessages.append(outcome.fileName + QStringLiteral(": Rate limit exceeded"));
        } else if (kind == FailureKind::permission) {
            ++m_tally.criticalFailureCount;
            m_tally.permissionErrorFileNames.append(outcome.fileName);
            m_tally.errorMessages.append(outcome.fileName + QStringLiteral(": ") + failure.description);
            // The alert shows only when this file is the run's first critical failure of either
            // kind. For example, after one rate-limit failure, a later permission failure shows no
            // alert.
            if (m_tally.criticalFailureCount == 1 && path) {
                QCoro::Task<> alert = showPermissionErrorAlert(*path);
                co_await std::move(alert);
            }
        }
        // Both texts are escaped so a name or message holding a newline stays on one log line.
        printLine(QStringLiteral("[Manual Selection] Failed to process %1: %2")
                      .arg(escapedControlCharacters(outcome.fileName), escapedControlCharacters(failure.logText)));
    }
}

QCoro::Task<> ManualRun::showPermissionErrorAlert(QString filePath)
{
    // The alert names the file's folder, not the file itself.
    const QString folder = QFileInfo(filePath).absolutePath();
    ModalAlert alert;
    alert.style = ModalAlert::Style::warning;
    alert.title = QStringLiteral("Permission Error — Cannot Write to Folder");
    alert.text = QStringList{
        QStringLiteral("Varnel Captions cannot write captions to files in this location."),
        QString(),
        QStringLiteral("To fix this:"),
        QStringLiteral("1. Make sure you may write to this folder (check its owner and permissions)"),
        QStringLiteral("2. Or use the Watch Folder feature to process images automatically"),
        QStringLiteral("3. Or copy images to a folder you have write access to (like Desktop)"),
        QString(),
        QStringLiteral("Location: ") + QDir::toNativeSeparators(folder),
    }.join(QLatin1Char('\n'));
    alert.buttons = {QStringLiteral("Open Folder"), QStringLiteral("Use Watch Folder Instead"), QStringLiteral("OK")};
    // Index 2 ("OK") is both the default and the cancel answer, so dismissing the alert does
    // nothing; 0 opens the folder and 1 shows the settings window.
    alert.defaultButton = 2;
    alert.cancelButton = 2;
    QCoro::Task<int> shown = m_services.alerts->present(std::move(alert));
    const int answer = co_await std::move(shown);
    if (answer == 0)
        m_services.runs->openFolder(folder);
    else if (answer == 1)
        m_services.runs->showSettingsWindow();
}

void ManualRun::report()
{
    const ManualRunTally &t = m_tally;
    // Reached only when every chunk was handled, since run() skips report() after an exception.
    m_services.status->recordBatchCompletion();
    QString summary = QStringLiteral("[MenuContentView] Manual selection completed: success=%1, failed=%2, permission "
                                     "errors=%3")
                          .arg(t.successCount)
                          .arg(t.failureCount)
                          .arg(t.criticalFailureCount);
    if (t.skippedCount > 0)
        summary += QStringLiteral(", skipped=%1").arg(t.skippedCount);
    printLine(summary);
    NotificationManager &notifications = *m_services.notifications;
    // The notifications are independent: a run with both successes and failures posts a success
    // notification and a failure one.
    if (t.successCount >= 1 || t.skippedCount >= 1) {
        printLine(QStringLiteral("[MenuContentView] Sending success notification..."));
        const int successes = t.successCount;
        const int skipped = t.skippedCount;
        // The lambda captures copies of the counts, not references to m_tally.
        notifications.post([successes, skipped](NotificationManager &m) {
            return m.notifyProcessingResult(successes, 0, {}, std::nullopt, skipped);
        });
    }
    // Critical failures take precedence over plain ones, so only one failure notification is
    // posted. Rate limit wins when both kinds occurred, and the details then list both kinds'
    // messages in the order they happened.
    if (t.criticalFailureCount >= 1) {
        printLine(QStringLiteral("[MenuContentView] Sending critical failure notification..."));
        const QString details = criticalDetails(t.errorMessages);
        const int count = t.criticalFailureCount;
        // Decided by how the failures were sorted: the messages begin with file names, which
        // may hold anything.
        if (!t.rateLimitedFileNames.isEmpty()) {
            const QStringList names = t.rateLimitedFileNames;
            notifications.post([names, count, details](NotificationManager &m) {
                return m.notifyRateLimit(names, count, details);
            });
        } else {
            const QStringList names = t.permissionErrorFileNames;
            notifications.post([names, count, details](NotificationManager &m) {
                return m.notifyPermissionError(names, count, details);
            });
        }
    } else if (t.failureCount >= 1) {
        printLine(QStringLiteral("[MenuContentView] Sending failure notification..."));
        const int failures = t.failureCount;
        const QStringList names = t.failedFileNames;
        notifications.post(
            [failures, names](NotificationManager &m) { return m.notifyProcessingResult(0, failures, names); });
    }
}

void ManualRun::finishStatus()
{
    StatusStore &status = *m_services.status;
    StatusStore::Update update(status);
    // Resets the fields that setStartStatus() set and also clears the current file name. The final
    // message reads m_tally, which after an exception holds only the outcomes handled so far.
    status.setIsProcessing(false);
    status.setCurrentFileName(std::nullopt);
    status.setCurrentFileIndex(0);
    status.setTotalFiles(0);
    status.setIsWaitingForAPI(false);
    status.setCurrentBatchStartIndex(0);
    status.setCurrentBatchSize(0);
    status.setCurrentBatchNumber(0);
    status.setTotalBatchCount(0);
    status.setLastMessage(
        finalMessage(m_tally.successCount, m_tally.failureCount, m_tally.skippedCount, m_tally.leftOutCount));
}

} // namespace varnel
