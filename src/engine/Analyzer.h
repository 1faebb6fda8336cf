#pragma once

#include "metadata/RAWPreviewExtractor.h"
#include "metadata/XMPContext.h"
#include "metadata/XMPWriter.h"
#include "services/OpenAIClient.h"
#include "stores/SettingsEnums.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace varnel {

class AlertPresenter;
class NotificationManager;
class ProcessedFilesManifest;
class PromptService;
class SettingsStore;
class StatusStore;
class UsageTracker;

// An error of the caption engine itself, in the "Analyzer" domain.
class AnalyzerError : public std::exception
{
public:
    static inline const QString domain = QStringLiteral("Analyzer");
    // No OpenAI API key is set; nothing was sent.
    static constexpr int noAPIKey = -2;
    // A file of a manual selection that was not captioned.
    static constexpr int failedToProcess = -999;

    AnalyzerError(int code, QString description);
    static AnalyzerError missingAPIKey();
    static AnalyzerError processingFailed();

    int code() const { return m_code; }
    QString description() const { return m_description; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    int m_code;
    QString m_description;
    std::string m_what;
};

// Everything the engine knows about one image before it asks for a caption.
struct PreparedImage {
    QString file;
    QByteArray jpegData;
    XMPContext context;
    QString defaultCaption;
    std::optional<QString> rights;
    std::optional<QString> audioTranscription;
};

// The caption engine: reads what an image already carries, asks the language model for a
// caption and writes it back into the sidecar (RAW) or the JPEG itself. Main thread only; its
// coroutines may interleave at their waits, and the slow work of each image (metadata reads,
// preview decoding, writes) runs on worker threads while the main thread goes on.
//
// Log verbs used by the engine: to log a line is to print it and append it to "Analyzer.log";
// to print is standard output only; to record is the engine log only.
class Analyzer : public QObject
{
    Q_OBJECT

public:
    struct Services {
        SettingsStore *settings = nullptr;
        StatusStore *status = nullptr;
        UsageTracker *usage = nullptr;
        PromptService *prompts = nullptr;
        AlertPresenter *alerts = nullptr; // AlertPresenter::current() when null
        ProcessedFilesManifest *manifest = nullptr; // the shared manifest when null
        NotificationManager *notifications = nullptr; // the shared manager when null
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
    // One file of a manual selection: `error` is set exactly when `success` is false.
    struct SelectionResult {
        QString fileName;
        bool success = false;
        std::optional<AnalyzerError> error;
    };
    // How many files a batch request carries at most.
    static constexpr int batchSize = 10;

    explicit Analyzer(Services services, QObject *parent = nullptr);
    ~Analyzer() override;

    // The engine over the shared stores and services, made on first use unless a program
    // installed another one before.
    static Analyzer &shared();
    static void setShared(std::unique_ptr<Analyzer> analyzer);

    // The twelve lower-case image extensions the engine captions.
    static const QSet<QString> &supportedExtensions();
    static bool isSupported(const QString &imagePath);
    // "jpg" and "jpeg" in any letter case; every other supported extension is RAW.
    static bool isJPEG(const QString &imagePath);
    static const QStringList &codeReplacementsFileNames();
    static const QStringList &audioNoteExtensions();

    // The auto-mode road for one new file: true when the file is done (captioned, or left as
    // it was on purpose), false when it must not count as processed. Never throws.
    QCoro::Task<bool> analyzeSingle(QString imagePath);
    // The one-image pipeline: returns when done, throws when the image failed.
    QCoro::Task<> analyzeImage(QString imagePath);

    // The batch road for up to `batchSize` files: one model request for all that could be
    // prepared (or one per image when that request fails). One pair per requested file, in
    // order; the names of files that failed are appended to `failedFileNames`, which must stay
    // alive until the task ends. Never throws.
    QCoro::Task<BatchResult> analyzeBatch(QStringList imagePaths, int startIndex, QStringList *failedFileNames);
    // "Caption All": every supported image of the source's folder (only those the manifest does
    // not hold when `onlyNew`), in batches of `batchSize`. Reports through the status store,
    // alerts and a notification; never throws. A call while a run is under way is refused.
    QCoro::Task<> captionFolder(bool onlyNew);
    bool isFolderRunActive() const { return m_folderRunActive; }
    // One chunk of a manual selection: the batch road, with an error for each file that failed.
    QCoro::Task<QList<SelectionResult>> analyzeSelection(QStringList imagePaths, int startIndex);

    // The instruction text that opens a batch request, and each image's context block in it.
    QString batchSystemPrompt(CaptionStyle style, const std::optional<QString> &codeReplacements,
                              const std::optional<QString> &audioNote, Sport sport) const;
    QString batchImageContext(const XMPContext &context, const QString &existingCaption,
                              const std::optional<QString> &rights, const std::optional<QString> &audioNote,
                              CaptionStyle style, Sport sport) const;
    static QString sportSpecificContext(Sport sport);
    QString audioNoteInstruction(const std::optional<QString> &audioNote) const;
    // The printed comparison of a batch request's tokens with separate requests per image.
    static QStringList tokenUsageComparison(int imageCount, const OpenAIClient::ChatResponse::Usage &usage);

    // Status lines of the batch road and the folder run.
    void showPreparingStatus(int fileCount, int startIndex);
    void showUploadingStatus(int index, const QString &imagePath);
    void showBatchRequestStatus(int imageCount, int startIndex);
    void recordBatchSuccess(const QString &imagePath);
    void recordBatchFailure(const QString &imagePath);
    void recordOneImageSuccess(const QString &imagePath);
    void recordFallbackSuccess(const QString &imagePath);
    // The alerts of the folder run; each ends when the user has answered it.
    QCoro::Task<> showCodeReplacementsRequiredAlert();
    void reportFolderNotFound(const QString &folderPath);
    void reportFolderReadFailed(const QString &folderPath, const QString &error);
    void beginFolderRunStatus(int fileCount);
    QCoro::Task<> showNoNewImagesAlert();
    void finishFolderRun(const QStringList &failedFileNames);

    void setProgress(const QString &imagePath);
    void recordAutoSuccess(const QString &imagePath);
    void recordAutoFailure(const QString &imagePath);
    void clearProgress();
    void clearProgressAfterError();
    // The "OpenAI API Key Required" alert, with auto mode switched off first; ends when the user
    // has answered it. While one is shown, further calls return at once.
    QCoro::Task<> showAPIKeyRequiredAlert();

    void resetCounters();
    bool hasCodeReplacements(const QString &folderPath) const;
    // A default-named roster in `runFolder` when given, else in the watch folder.
    std::optional<QString> discoverCodeReplacementsFile(const std::optional<QString> &runFolder = std::nullopt) const;
    void recordImageFailure(const QString &imagePath);
    // The result pair of the requested file at `position`, from the outcomes by position.
    static std::pair<QString, bool> batchResultEntry(int position, const QString &imagePath,
                                                     const QSet<int> &failedPositions,
                                                     const QHash<int, bool> &successByPosition);

    // The user prompt of a single-image caption request.
    QCoro::Task<QString> buildPrompt(CaptionStyle style, QString existingCaption, XMPContext context,
                                     std::optional<QString> codeReplacements, std::optional<QString> rights,
                                     std::optional<QString> audioNote, Sport sport);
    // The "Context:" block of the prompt (settings read now).
    QString contextBlock(CaptionStyle style, const XMPContext &context, const std::optional<QString> &rights,
                         const std::optional<QString> &audioNote, Sport sport) const;
    // The date written out for the caption style; none for `simple` or an unreadable date.
    static std::optional<QString> dateText(CaptionStyle style, const QString &dateISO8601);

    // The roster block of the single-image prompt and of the batch prompt.
    QString codeReplacementsSection(const std::optional<QString> &roster) const;
    QString batchCodeReplacementsSection(const std::optional<QString> &roster) const;
    struct CodeReplacementKeys {
        QSet<QString> keys;
        int count = 0;
        QStringList samples; // the first six distinct keys in file order
    };
    static void collectCodeReplacementKeys(const QStringList &lines, CodeReplacementKeys &into);
    // The roster's non-empty lines, split at every kind of line break.
    static QStringList rosterLines(const QString &roster);

    static QString firstCaptionLine(const QString &text);
    // The caption with the credit after it when the setting asks for one, unless the caption
    // already ends with that credit.
    QString appendCredit(const QString &caption, const std::optional<QString> &rights) const;

    // The engine log and the copies of the previews sent to the model, in the application's
    // private folder.
    static void appendToLog(const QString &message);
    static QString logFileURL(); // throws FileSystemError
    static void savePreviewCopy(const QByteArray &jpeg, const QString &imageFileName); // throws
    static QString applicationFolder();

    // An error as the engine writes it in its lines.
    static QString errorText(const std::exception_ptr &error);

private:
    struct Preparation;
    struct BatchRun;
    enum class FileOutcome { captioned, failed, leftAsIs };

    // The batch road with the outcome of every requested file.
    QCoro::Task<QList<FileOutcome>> runBatch(QStringList imagePaths, int startIndex, QStringList *failedFileNames,
                                             std::optional<QString> runFolder);
    QCoro::Task<std::optional<PreparedImage>> prepareForBatch(QString imagePath, int position, BatchRun *run);
    QCoro::Task<> captionOneImage(BatchRun *run);
    QCoro::Task<> captionInOneRequest(BatchRun *run);
    QCoro::Task<> captionEachImage(BatchRun *run, std::exception_ptr batchError);
    // One request for one prepared image of a batch, with its write and manifest record; what
    // came of it, or throws.
    struct PerImageOutcome;
    QCoro::Task<PerImageOutcome> requestAndWrite(BatchRun *run, int preparedIndex,
                                                 std::optional<QString> codeReplacements);
    // The roster text of a batch: the chosen file, else a default-named one; none when it
    // cannot be read or decoded (a read error is logged when `logReadError`).
    QCoro::Task<std::optional<QString>> batchRoster(std::optional<QString> runFolder, bool logReadError);
    QCoro::Task<> runFolder(bool onlyNew);
    // The model's caption for one preview; nullopt when the model, told to leave out captions
    // it is unsure of, gave none (that is logged). Throws for every other failure.
    QCoro::Task<std::optional<OpenAIClient::CaptionResult>> requestCaption(QByteArray jpeg, QString prompt,
                                                                           QString fileName);
    static void logOmittedCaption(const QString &fileName);
    void recordTokenUsage(const OpenAIClient::ChatResponse::Usage &usage);
    ProcessedFilesManifest &manifest() const;
    NotificationManager *notifications() const;

    void resetProgress();
    SettingsStore &settings() const;
    StatusStore &status() const;
    AlertPresenter &alerts() const;

    // Steps 1-11 of the pipeline; nullopt when the image must be left as it is.
    QCoro::Task<std::optional<PreparedImage>> prepareImage(QString imagePath, Preparation *extra);
    QCoro::Task<> captionPreparedImage(PreparedImage image, Preparation *extra);
    QString codeReplacementsSection(const std::optional<QString> &roster, bool batchVariant) const;
    QString contextBlock(CaptionStyle style, const XMPContext &context, const std::optional<QString> &rights,
                         const std::optional<QString> &audioNote, Sport sport, bool logEvent) const;

    Services m_services;
    bool m_apiKeyAlertShown = false;
    bool m_folderRunActive = false;
};

} // namespace varnel
