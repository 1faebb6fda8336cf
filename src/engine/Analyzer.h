#pragma once

#include "engine/CaptionStatus.h"
#include "engine/ImageFacts.h"
#include "metadata/RAWPreviewExtractor.h"
#include "platform/Error.h"
#include "platform/SharedInstance.h"
#include "metadata/XMPWriter.h"
#include "services/OpenAIClient.h"
#include "services/PromptBuilder.h"
#include "stores/SettingsEnums.h"
#include "stores/XMPContext.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace varnel {

class AlertPresenter;
struct ModalAlert;
class ProcessedFilesManifest;
class PromptService;
class SettingsStore;
class StatusStore;
class UsageTracker;

// The errors of the caption engine itself: the domain "Analyzer", with the codes its callers
// know it by.
enum class AnalyzerError {
    noAPIKey = -2,         // no OpenAI API key is set; nothing was sent
    failedToProcess = -999, // a file of a manual selection that was not captioned
};
const ErrorDomain &errorDomain(AnalyzerError);

// Asks for the missing API key: "Open Settings" (the default) or "Cancel".
ModalAlert apiKeyRequiredAlert();

// The caption engine: reads what an image already carries, asks the language model for a
// caption and writes it back into the sidecar (RAW) or the JPEG itself. Main thread only; its
// coroutines may interleave at their waits, and the slow work of each image (metadata reads,
// preview decoding, writes) runs on worker threads while the main thread goes on.
//
// Its roads: `analyzeSingle` (auto mode, one new file), `analyzeImage` (the one-image pipeline
// under it), `analyzeBatch` (up to ten files in one model request), `captionFolder` ("Caption
// All") and `analyzeSelection` (a chunk of the user's own selection).
//
// Log verbs used by the engine: to log a line is to print it and append it to "Analyzer.log";
// to print is standard output only; to record is the engine log only.
class Analyzer : public QObject
{
    Q_OBJECT

public:
    // What the engine works with. Every pointer (and `askForAPIKey`) is required and must outlive
    // the engine.
    struct Services {
        SettingsStore *settings = nullptr;
        StatusStore *status = nullptr;
        UsageTracker *usage = nullptr;
        PromptService *prompts = nullptr;
        AlertPresenter *alerts = nullptr;
        ProcessedFilesManifest *manifest = nullptr;
        // Asked when the single road finds no API key; ends when the user has been told (the
        // run coordinator's question, which also switches auto mode off).
        std::function<QCoro::Task<>()> askForAPIKey;
        OpenAIClient openAI;
        RAWPreviewExtractor previewer;
        XMPWriter xmp;
        // The pause after a finished single file before its progress is cleared.
        std::chrono::milliseconds settleDelay = std::chrono::seconds(2);
        // The pause after each file a batch run has written (or failed to write).
        std::chrono::milliseconds batchPacing = std::chrono::milliseconds(20);
    };

    // The outcome of one requested file of a batch: its name and whether a caption was written.
    using BatchResult = QList<std::pair<QString, bool>>;
    // One file of a manual selection: `error` is set exactly when the file failed, that is when
    // it was neither captioned nor left as it was on purpose.
    struct SelectionResult {
        QString fileName;
        bool success = false;
        std::optional<Error> error;
        // Left as it was on purpose: it already carries a caption and overwriting is off.
        bool alreadyCaptioned = false;
        // Left as it was on purpose: the model, told to leave out captions it cannot give with
        // confidence ("omit caption"), gave none.
        bool leftAsIs = false;
    };
    // What a folder run captioned, for its owner to report: the counters of the status and the
    // names of the files that failed.
    struct FolderRun {
        int processed = 0;
        int failed = 0;
        QStringList failedFileNames;
    };
    // How many files a batch request carries at most.
    static constexpr int batchSize = 10;

    explicit Analyzer(Services services, QObject *parent = nullptr);
    ~Analyzer() override;

    // The instance the running program installed (its composition root made it).
    static Analyzer &shared() { return SharedInstance<Analyzer>::get("Analyzer"); }
    static void setShared(Analyzer *instance) { SharedInstance<Analyzer>::set(instance); }

    // The auto-mode road for one new file: true when the file is done (captioned, or left as
    // it was on purpose), false when it must not count as processed. Never throws.
    QCoro::Task<bool> analyzeSingle(QString imagePath);
    // The one-image pipeline: returns when done, throws when the image failed.
    QCoro::Task<> analyzeImage(QString imagePath);

    // The batch road for up to `batchSize` files: one model request for all that could be
    // prepared (or one per image when that request fails), with the Code Replacements file the
    // settings name at the call. One pair per requested file, in order; the names of files that
    // failed are appended to `failedFileNames`, which must stay alive until the task ends. Never
    // throws.
    QCoro::Task<BatchResult> analyzeBatch(QStringList imagePaths, int startIndex, QStringList *failedFileNames);
    // The road of "Caption All": every supported image of the source's folder (only those the
    // manifest does not hold when `onlyNew`), in batches of `batchSize`, with the progress in the
    // status store. The folder and the Code Replacements file are those the settings name at its
    // start: a change of the source or of its folder while it runs reaches the next run. A run
    // that cannot start (no folder, no roster, a folder that cannot be read, nothing to caption)
    // says why in the status line or an alert and gives nothing; the end of one that captioned
    // (final status, timing, notification) is its owner's to report. Never throws. One at a time:
    // its owner (the run coordinator) keeps the rule.
    QCoro::Task<std::optional<FolderRun>> captionFolder(bool onlyNew);
    // One chunk of a manual selection: the batch road with the selection's Code Replacements file
    // (`rosterFile`, taken when the selection started; none: no roster), with an error for each
    // file that failed and the files left alone for their captions marked as such.
    QCoro::Task<QList<SelectionResult>> analyzeSelection(QStringList imagePaths, int startIndex,
                                                         std::optional<QString> rosterFile);

private:
    struct Preparation;
    struct BatchRun;
    struct PerImageOutcome;
    // `alreadyCaptioned`: skipped before any request, for the caption it carries (overwriting is
    // off); `leftAsIs`: the model's answer was to leave it alone.
    enum class FileOutcome { captioned, failed, leftAsIs, alreadyCaptioned };

    // The single road (AnalyzerSingle.cpp): steps 1-11 of the pipeline, nullopt when the image
    // must be left as it is; then the request, the write and its check.
    QCoro::Task<std::optional<PreparedImage>> prepareImage(QString imagePath, Preparation *extra);
    QCoro::Task<> captionPreparedImage(PreparedImage image, Preparation *extra);
    void logPromptContents(const PreparedImage &image, const Preparation &extra, const QString &prompt) const;

    // The batch road (AnalyzerBatch.cpp), with the outcome of every requested file.
    // `rosterFile`: the run's Code Replacements file, taken at its start (none: no roster).
    // `gathering`: the files' gathering when it was started earlier (none: it starts now).
    // `previewsSent`: called once the batch's previews went out in one request and were let go,
    // so that the next batch may be gathered while this one's captions are written.
    QCoro::Task<QList<FileOutcome>> runBatch(QStringList imagePaths, int startIndex, QStringList *failedFileNames,
                                             std::optional<QString> rosterFile,
                                             QList<QFuture<ImageFacts>> gathering = {},
                                             std::function<void()> previewsSent = {});
    // Starts gathering every file of a batch at once on the engine's own threads.
    QList<QFuture<ImageFacts>> startGatheringForBatch(const QStringList &imagePaths);
    // What one file's gathering gave, reported in its turn: the status, the log lines, the
    // failure counters, then its audio note.
    QCoro::Task<std::optional<PreparedImage>> prepareForBatch(QString imagePath, int position,
                                                              QFuture<ImageFacts> gathering, BatchRun *run);
    QCoro::Task<> captionOneImage(BatchRun *run);
    QCoro::Task<> captionInOneRequest(BatchRun *run);
    QCoro::Task<> captionEachImage(BatchRun *run, std::exception_ptr batchError);
    // How an image captioned by a request of its own is reported: alone in its batch, or one of
    // the images of a batch request that failed.
    struct OwnRequestReport {
        QString failureLead; // the failure line up to the file name
        void (CaptionStatus::*recordSuccess)(const QString &imagePath);
        bool paced; // the batch's pause follows a success
    };
    // One prepared image by its own request and write, with its outcome, its failure line, its
    // status record and its token usage. Never throws.
    QCoro::Task<> captionOnItsOwn(BatchRun *run, int preparedIndex, std::optional<QString> codeReplacements,
                                  OwnRequestReport report);
    // One request for one prepared image of a batch, with its write and manifest record; what
    // came of it, or throws.
    QCoro::Task<PerImageOutcome> requestAndWrite(BatchRun *run, int preparedIndex,
                                                 std::optional<QString> codeReplacements);
    // The roster text of a batch, read from its run's file; none when there is none or it cannot
    // be read or decoded (a read error is logged when `logReadError`).
    QCoro::Task<std::optional<QString>> batchRoster(std::optional<QString> rosterFile, bool logReadError);

    // The alerts of the folder run (AnalyzerFolder.cpp); each ends when the user has answered it.
    QCoro::Task<> showCodeReplacementsRequiredAlert();
    QCoro::Task<> showNoNewImagesAlert();

    // Shared by the roads (Analyzer.cpp).
    // The model's caption for one preview; nullopt when the model, told to leave out captions
    // it is unsure of, gave none (that is logged). Throws for every other failure.
    QCoro::Task<std::optional<OpenAIClient::CaptionResult>> requestCaption(QByteArray jpeg, QString prompt,
                                                                           QString fileName);
    static void logOmittedCaption(const QString &fileName);
    void recordTokenUsage(const OpenAIClient::ChatResponse::Usage &usage);
    // The caption with the credit the settings ask for.
    QString withCredit(const QString &caption, const std::optional<QString> &rights) const;

    SettingsStore &settings() const { return *m_services.settings; }
    AlertPresenter &alerts() const { return *m_services.alerts; }
    ProcessedFilesManifest &manifest() const { return *m_services.manifest; }

    Services m_services;
    CaptionStatus m_status;
    // What the model is told; over the engine's settings and template service.
    PromptBuilder m_promptBuilder;
    // The threads that prepare the files of a batch side by side: the engine's own, so that a
    // batch neither waits for nor crowds out the other work of the program's shared pool.
    QThreadPool m_batchPreparation;
};

} // namespace varnel
