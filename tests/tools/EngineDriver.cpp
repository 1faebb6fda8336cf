// engine-driver: runs the caption engine's roads on files named on the command line, as the
// application would, against the services the environment configures, and prints what came
// out, one line per fact, for the end-to-end tests to read:
//
//   engine-driver single [--openai-timeout-ms N] FILE…
//   engine-driver folder [--openai-timeout-ms N] [--only-new] DIR
//   engine-driver select [--openai-timeout-ms N] FILE…
//
// `single` runs the auto-mode road on each file in turn. `folder` makes DIR the watch folder
// (the source type stays as the settings file says) and runs "Caption All" on it; afterwards
// it prints one RESULT line per supported image directly in DIR, sorted by name, true when the
// processed-files manifest holds the file. `select` runs the manual-selection road as the menu
// window does: the status set up for n files, then one call per chunk of 10, in order, with
// one RESULT line per file the engine returned.
//
// The settings come from the normal settings file, the installation configuration from the
// environment (VARNEL_OPENAI_BASE_URL, VARNEL_PROMPT_URL, VARNEL_PROMPT_KEY) and the API key
// from the environment variable OPENAI_API_KEY, kept in an in-memory secret store so the
// user's real one is never touched. Alerts are printed and answered with their cancel button.
//
// Output lines besides the engine's own log:
//   ALERT <title>                   an alert was shown
//   STATUS <text>                   the status line changed to this text
//   RESULT <file name> true|false   the outcome of one file, in order
//   LAST_MESSAGE <text>             the status line at the end (empty when none)
//   ERROR <text>                    an exception ended the run early (exit status 1)
// Their texts show control characters escaped (escapedControlCharacters: "\n", "\x1b", "\\"…),
// so a file name or a server's text can never split one of these lines.
// Exit status: 0 after a run, 2 on a usage error.
//
// Before it exits the driver waits (up to 10 s) for the notifications the run started, so that
// they reach the notification service.

#include "app/ApplicationContext.h"
#include "app/RunCoordinator.h"
#include "engine/Analyzer.h"
#include "engine/Chunked.h"
#include "engine/Configuration.h"
#include "engine/ImageFiles.h"
#include "platform/MainThread.h"
#include "platform/MemorySecretStore.h"
#include "platform/ModalAlert.h"
#include "platform/Text.h"
#include "services/NotificationManager.h"
#include "stores/KeychainHelper.h"
#include "stores/ProcessedFilesManifest.h"
#include "stores/SettingsStore.h"
#include "stores/StatusStore.h"
#include "support/ScriptedAlerts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

using namespace varnel;

namespace {

constexpr int kUsageError = 2;

// Written on the same stream as the engine's log lines, so the order of the output is the
// order of events.
void printLine(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void printUsage()
{
    std::fputs("usage: engine-driver single [--openai-timeout-ms N] FILE...\n"
               "       engine-driver folder [--openai-timeout-ms N] [--only-new] DIR\n"
               "       engine-driver select [--openai-timeout-ms N] FILE...\n",
               stderr);
}

struct Options {
    std::chrono::milliseconds openAITimeout = std::chrono::seconds(60);
    bool onlyNew = false;
    QStringList files;
};

// Options common to the sub-commands, then the files; nullopt on a usage error.
std::optional<Options> parseOptions(QStringList arguments)
{
    Options options;
    while (!arguments.isEmpty() && arguments.first().startsWith(QLatin1String("--"))) {
        const QString option = arguments.takeFirst();
        if (option == QLatin1String("--openai-timeout-ms") && !arguments.isEmpty()) {
            bool ok = false;
            const qint64 ms = arguments.takeFirst().toLongLong(&ok);
            if (!ok || ms <= 0)
                return std::nullopt;
            options.openAITimeout = std::chrono::milliseconds(ms);
        } else if (option == QLatin1String("--only-new")) {
            options.onlyNew = true;
        } else {
            return std::nullopt;
        }
    }
    if (arguments.isEmpty())
        return std::nullopt;
    options.files = std::move(arguments);
    return options;
}

// The secret store of this process, with the key of the environment in it before the settings
// store first reads it.
std::shared_ptr<SecretStore> secretsWithKey()
{
    auto secrets = std::make_shared<MemorySecretStore>();
    const QString apiKey = qEnvironmentVariable("OPENAI_API_KEY");
    if (!apiKey.isEmpty())
        KeychainHelper(secrets).savePassword(apiKey, QStringLiteral("OPENAI_API_KEY"));
    return secrets;
}

// Prints every new text of the status line, as the menu window would show it.
void followStatusLine(StatusStore &status)
{
    QObject::connect(&status, &StatusStore::changed, &status, [&status, shown = std::optional<QString>()]() mutable {
        const std::optional<QString> text = status.lastMessage();
        if (text && text != shown)
            printLine(QStringLiteral("STATUS ") + escapedControlCharacters(*text));
        shown = text;
    });
}

void printLastMessage(const StatusStore &status)
{
    printLine(QStringLiteral("LAST_MESSAGE ") + escapedControlCharacters(status.lastMessage().value_or(QString())));
}

void printResult(const QString &fileName, bool success)
{
    printLine(QStringLiteral("RESULT %1 %2").arg(escapedControlCharacters(fileName), success ? "true" : "false"));
}

// `single`: the auto-mode road, one file after another.
QCoro::Task<> runSingle(ApplicationContext &context, Options options)
{
    for (const QString &file : options.files) {
        // The task is made outside the co_await expression: g++ 12 may destroy temporaries
        // built inside one twice.
        QCoro::Task<bool> analyzing = context.analyzer().analyzeSingle(file);
        const bool done = co_await std::move(analyzing);
        printResult(QFileInfo(file).fileName(), done);
    }
    printLastMessage(context.status());
}

// `folder`: "Caption All" on one folder, then what the manifest holds of its images.
QCoro::Task<> runFolder(ApplicationContext &context, Options options)
{
    const QString folder = QFileInfo(options.files.first()).absoluteFilePath();
    context.settings().setIngestFolder(QUrl::fromLocalFile(folder));
    // As the main window starts it: through the owner of runs, which reports its end.
    std::optional<QCoro::Task<>> running = context.runs().captionEverything(options.onlyNew);
    if (running)
        co_await std::move(*running);

    QStringList images;
    for (const QFileInfo &entry : QDir(folder).entryInfoList(QDir::Files, QDir::Name)) {
        if (imagefiles::isSupported(entry.filePath()))
            images.append(entry.filePath());
    }
    for (const QString &image : images)
        printResult(QFileInfo(image).fileName(), context.manifest().isProcessed(image));
    printLastMessage(context.status());
}

// `select`: a manual selection, set up and cut into chunks as the menu window does.
QCoro::Task<> runSelect(ApplicationContext &context, Options options)
{
    StatusStore &status = context.status();
    const int count = int(options.files.size());
    status.setTotalFiles(count);
    status.setPending(count);
    status.setProcessed(0);
    status.setFailed(0);
    status.setIsProcessing(true);
    const QList<QStringList> chunks = chunked(options.files, Analyzer::batchSize);
    const std::optional<QString> roster = configuration::codeReplacementsFile(context.settings());
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        QCoro::Task<QList<Analyzer::SelectionResult>> analyzing
            = context.analyzer().analyzeSelection(chunks.at(i), int(i) * Analyzer::batchSize, roster);
        const QList<Analyzer::SelectionResult> results = co_await std::move(analyzing);
        for (const Analyzer::SelectionResult &result : results)
            printResult(result.fileName, result.success);
    }
    status.setIsProcessing(false);
    printLastMessage(status);
}

using Command = std::function<QCoro::Task<>(ApplicationContext &, Options)>;

const std::map<QString, Command> &commands()
{
    static const std::map<QString, Command> table{
        {QStringLiteral("single"), runSingle},
        {QStringLiteral("folder"), runFolder},
        {QStringLiteral("select"), runSelect},
    };
    return table;
}

// Gives the notifications a run started time to reach the notification service.
QCoro::Task<> awaitNotifications(const NotificationManager &notifications)
{
    using namespace std::chrono_literals;
    for (auto waited = 0ms; notifications.postsInFlight() > 0 && waited < 10s; waited += 10ms)
        co_await QCoro::sleepFor(10ms);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty()) {
        printUsage();
        return kUsageError;
    }
    const auto command = commands().find(arguments.takeFirst());
    std::optional<Options> options = parseOptions(std::move(arguments));
    const bool isFolder = command != commands().end() && command->first == QLatin1String("folder");
    if (command == commands().end() || !options || (isFolder && options->files.size() != 1)
        || (!isFolder && options->onlyNew)) {
        printUsage();
        return kUsageError;
    }

    // Shows nothing: names each alert and answers it as a user who declines would.
    test::ScriptedAlerts alerts;
    QObject::connect(&alerts, &test::ScriptedAlerts::presented, [](const ModalAlert &alert) {
        printLine(QStringLiteral("ALERT ") + escapedControlCharacters(alert.title));
    });
    ApplicationContext context({.secrets = secretsWithKey(), .alerts = &alerts, .openAITimeout = options->openAITimeout});
    followStatusLine(context.status());
    startLater([&context, run = command->second, options = std::move(*options)]() -> QCoro::Task<> {
        // The engine's roads do not throw; should one ever do, the run still ends.
        int status = 0;
        QCoro::Task<> running = run(context, options);
        try {
            co_await std::move(running);
        } catch (const std::exception &e) {
            printLine(QStringLiteral("ERROR ") + escapedControlCharacters(QString::fromUtf8(e.what())));
            status = 1;
        }
        QCoro::Task<> notifying = awaitNotifications(context.notifications());
        co_await std::move(notifying);
        QCoreApplication::exit(status);
    });
    return app.exec();
}
