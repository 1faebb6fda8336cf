// engine-driver: runs the caption engine's roads on files named on the command line, as the
// application would, against the services the environment configures, and prints what came
// out, one line per fact, for the end-to-end tests to read:
//
//   engine-driver single [--openai-timeout-ms N] FILE…
//
// The settings come from the normal settings file, the installation configuration from the
// environment (VARNEL_OPENAI_BASE_URL, VARNEL_PROMPT_URL, VARNEL_PROMPT_KEY) and the API key
// from the environment variable OPENAI_API_KEY, kept in an in-memory secret store so the
// user's real one is never touched. Alerts are printed and answered "Cancel".
//
// Output lines besides the engine's own log:
//   ALERT <title>                   an alert was shown
//   RESULT <file name> true|false   the outcome of one file, in order
//   LAST_MESSAGE <text>             the status line at the end (empty when none)
//   ERROR <text>                    an exception ended the run early (exit status 1)
// Exit status: 0 after a run, 2 on a usage error.

#include "engine/Analyzer.h"
#include "platform/InstallationConfig.h"
#include "platform/MainThread.h"
#include "platform/MemorySecretStore.h"
#include "platform/ModalAlert.h"
#include "services/OpenAIClient.h"
#include "services/PromptService.h"
#include "stores/KeychainHelper.h"
#include "stores/SettingsStore.h"
#include "stores/StatusStore.h"
#include "stores/UsageTracker.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <qcoro/qcorotask.h>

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
    std::fputs("usage: engine-driver single [--openai-timeout-ms N] FILE...\n", stderr);
}

// Shows nothing: names the alert and answers it as a user who declines would.
class CancellingAlerts : public AlertPresenter
{
public:
    int runModal(const ModalAlert &alert) override
    {
        printLine(QStringLiteral("ALERT ") + alert.title);
        const qsizetype cancel = alert.buttons.indexOf(QStringLiteral("Cancel"));
        return int(cancel >= 0 ? cancel : alert.buttons.size() - 1);
    }
};

struct Options {
    std::chrono::milliseconds openAITimeout = std::chrono::seconds(60);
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
        } else {
            return std::nullopt;
        }
    }
    if (arguments.isEmpty())
        return std::nullopt;
    options.files = std::move(arguments);
    return options;
}

// The secret store, settings and engine of this process, in the order the application makes
// them: the key must be in the secret store before the settings store first reads it.
void installEngine(const Options &options)
{
    KeychainHelper::setShared(std::make_unique<KeychainHelper>(std::make_shared<MemorySecretStore>()));
    const QString apiKey = qEnvironmentVariable("OPENAI_API_KEY");
    if (!apiKey.isEmpty())
        KeychainHelper::shared().savePassword(apiKey, QStringLiteral("OPENAI_API_KEY"));

    static CancellingAlerts alerts;
    AlertPresenter::setCurrent(&alerts);

    Analyzer::Services services{
        .settings = &SettingsStore::shared(),
        .status = &StatusStore::shared(),
        .usage = &UsageTracker::shared(),
        .prompts = &PromptService::shared(),
        .alerts = nullptr, // the presenter installed above
        .openAI = OpenAIClient(OpenAIClient::Options{InstallationConfig::shared().openAIBaseURL(), nullptr, {},
                                                     options.openAITimeout}),
        .previewer = RAWPreviewExtractor(),
        .xmp = XMPWriter(),
    };
    Analyzer::setShared(std::make_unique<Analyzer>(std::move(services)));
}

void printLastMessage()
{
    printLine(QStringLiteral("LAST_MESSAGE ") + StatusStore::shared().lastMessage().value_or(QString()));
}

// `single`: the auto-mode road, one file after another.
QCoro::Task<> runSingle(Options options)
{
    for (const QString &file : options.files) {
        // The task is made outside the co_await expression: g++ 12 may destroy temporaries
        // built inside one twice.
        QCoro::Task<bool> analyzing = Analyzer::shared().analyzeSingle(file);
        const bool done = co_await std::move(analyzing);
        printLine(QStringLiteral("RESULT %1 %2").arg(QFileInfo(file).fileName(), done ? "true" : "false"));
    }
    printLastMessage();
}

using Command = std::function<QCoro::Task<>(Options)>;

const std::map<QString, Command> &commands()
{
    static const std::map<QString, Command> table{
        {QStringLiteral("single"), runSingle},
    };
    return table;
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
    if (command == commands().end() || !options) {
        printUsage();
        return kUsageError;
    }

    installEngine(*options);
    startLater([run = command->second, options = std::move(*options)]() -> QCoro::Task<> {
        // The engine's roads do not throw; should one ever do, the run still ends.
        int status = 0;
        QCoro::Task<> running = run(options);
        try {
            co_await std::move(running);
        } catch (const std::exception &e) {
            printLine(QStringLiteral("ERROR ") + QString::fromUtf8(e.what()));
            status = 1;
        }
        QCoreApplication::exit(status);
    });
    return app.exec();
}
