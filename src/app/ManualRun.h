#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <optional>

namespace varnel {

class Analyzer;
class AlertPresenter;
class Error;
class NotificationManager;
class ProcessedFilesManifest;
class RunCoordinator;
class StatusStore;

// What the run judges of a failed file: the error's domain name, code and user text, the other
// texts it carries (its detail), the HTTP status when it is an OpenAI `http` error, the names of
// the file or folder it concerns, and how it reads in a log line (credentials removed, never a
// response body).
struct SelectionFailure {
    QString domain;
    int code = 0;
    QString description;
    QStringList userInfo;
    std::optional<int> httpStatus;
    QString logText;
    // Never read for the kind of failure: a name may hold anything ("IMG_4290.NEF" is no HTTP
    // status 429).
    QStringList names;

    static SelectionFailure from(const Error &error);
};

// One file of a chunk: its name, whether its caption was written and, for a failure, why (when
// the engine says). A file left alone on purpose is neither a success nor a failure: because it
// already carries a caption (overwriting is off), or because the model, told to leave out
// captions it cannot give with confidence, gave none (as the folder run counts it).
struct SelectionOutcome {
    QString fileName;
    bool success = false;
    std::optional<SelectionFailure> failure;
    bool alreadyCaptioned = false;
    bool leftAsIs = false;
};

// The engine's road for one chunk of the user's own selection: one outcome per file of the
// chunk, in the chunk's order; never throws. `startIndex` is the chunk's place in the selection,
// for the progress display; `rosterFile` the selection's Code Replacements file, the same for
// every chunk (none: no roster).
class SelectionEngine
{
public:
    virtual ~SelectionEngine() = default;
    virtual QCoro::Task<QList<SelectionOutcome>> analyzeSelection(QStringList imagePaths, int startIndex,
                                                                  std::optional<QString> rosterFile)
        = 0;
};

// The caption engine's selection road.
class AnalyzerSelectionEngine : public SelectionEngine
{
public:
    explicit AnalyzerSelectionEngine(Analyzer &analyzer)
        : m_analyzer(analyzer)
    {
    }
    QCoro::Task<QList<SelectionOutcome>> analyzeSelection(QStringList imagePaths, int startIndex,
                                                          std::optional<QString> rosterFile) override;

private:
    Analyzer &m_analyzer;
};

// How a failed file is sorted. A failure that looks like both is a rate-limit failure. The texts
// are read without the names of the failure and without `fileName`.
enum class FailureKind { rateLimit, permission, other };
FailureKind classifyFailure(const SelectionFailure &failure, const QString &fileName = {});

// What a run counted, handed to the reporting at its end.
struct ManualRunTally {
    int successCount = 0;
    // Every failed file, the missing API key's included.
    int failureCount = 0;
    // Rate-limit and permission failures together; as many as `errorMessages`.
    int criticalFailureCount = 0;
    QStringList failedFileNames;
    QStringList errorMessages;
    QStringList rateLimitedFileNames;
    QStringList permissionErrorFileNames;
    // Files left alone because they already carry a caption.
    int skippedCount = 0;
    // Files whose caption the model left out (told to leave out what it cannot give with
    // confidence).
    int leftOutCount = 0;
};

// The captioning of the images the user picked, as the run coordinator runs it: chunks of ten
// through the selection road, each waited for; successes recorded in the processed-files
// manifest, failures sorted and counted, files that already carry a caption counted as skipped,
// the coordinator's question for a missing API key (once a run) and an alert for a first failure
// that is a permission problem, then one summary line, the notifications and the final status
// line. Main thread only. An exception of the engine or the manifest ends the run's status
// before it goes on to the caller.
class ManualRun
{
public:
    struct Services {
        StatusStore *status = nullptr;
        SelectionEngine *engine = nullptr;
        ProcessedFilesManifest *manifest = nullptr;
        // The window's: its alerts are shown there.
        AlertPresenter *alerts = nullptr;
        NotificationManager *notifications = nullptr;
        // Asks for the key and for the windows and folders the alerts' buttons name.
        RunCoordinator *runs = nullptr;
    };

    static constexpr int chunkSize = 10;

    explicit ManualRun(Services services)
        : m_services(services)
    {
    }

    // Runs the selection to its end and returns its tally. `imagePaths` are local files;
    // `rosterFile` is the Code Replacements file of every chunk, taken when the run started.
    QCoro::Task<ManualRunTally> run(QStringList imagePaths, std::optional<QString> rosterFile);

    // "Processing 12 selected images..." and friends.
    static QString startMessage(int imageCount);
    // With nothing captioned and nothing failed, the skips and the captions left out say that no
    // caption was written.
    static QString finalMessage(int successCount, int failureCount, int skippedCount = 0, int leftOutCount = 0);
    // The first three critical messages joined with "; ", then "... and K more" when there were
    // more.
    static QString criticalDetails(const QStringList &errorMessages);

private:
    void setStartStatus(int imageCount);
    QCoro::Task<> handleChunk(const QStringList &chunk, const QList<SelectionOutcome> &outcomes);
    QCoro::Task<> showPermissionErrorAlert(QString filePath);
    void report();
    void finishStatus();

    Services m_services;
    ManualRunTally m_tally;
    bool m_apiKeyAlertShown = false;
};

} // namespace varnel
