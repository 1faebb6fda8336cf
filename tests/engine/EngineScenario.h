#pragma once

#include "support/FakeOpenAIServer.h"
#include "support/PromptServiceProcess.h"
#include "support/TempEnvironment.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace varnel {
class SettingsStore;
}

namespace varnel::test {

// What one run of engine-driver printed.
struct DriverRun {
    bool finished = false;
    int exitCode = -1;
    QString output; // standard output: the engine's log lines and the driver's own
    QString errors; // standard error
    QStringList results; // "<file name> true|false", in order
    std::optional<QString> lastMessage;
    QStringList alerts; // titles
    QStringList statusLines; // every text the status line took, in order
    bool killed = false; // ended by RunOptions::killWhen

    // The outcome printed for a file; nullopt when none was.
    std::optional<bool> result(const QString &fileName) const;
};

// One end-to-end scenario: a private home for the driver (settings file, engine log, prompt
// cache), a photo folder that is also the watch folder, a roster file outside it, a fake OpenAI
// API on 127.0.0.1 and the suite's real prompt-template service.
class EngineScenario
{
public:
    static inline const QString apiKey = QStringLiteral("sk-test-abcdefghijklmnop1234");
    static inline const QString roster = QStringLiteral("12\tDale Vornholt (QB)\n7\tLyle Dorsano (WR)\n44\tRay Quandt (LB)\n");

    // `promptService` serves with the plain key `promptKey`.
    EngineScenario(const PromptServiceProcess &promptService, QString promptKey);

    QString photoFolder() const { return m_environment.path() + QStringLiteral("/photos"); }
    QString photo(const QString &name) const { return photoFolder() + QLatin1Char('/') + name; }
    QString rosterFile() const { return m_environment.path() + QStringLiteral("/roster/players.txt"); }
    QString settingsFile() const;
    QString engineLogFile() const;
    QString previewFolder() const;
    // The processed-files manifest the driver keeps.
    QString manifestFile() const;

    // Writes the settings file as the settings window would: the roster chosen, the photo
    // folder watched, overwriting and auto mode on, football in the AP style; then `change`.
    void writeSettings(const std::function<void(SettingsStore &)> &change = {}) const;
    // The value the settings file holds for a key, read by a separate reader.
    QString storedSetting(const QString &key) const;

    struct RunOptions {
        bool withAPIKey = true;
        std::optional<QString> promptKey; // the service key to configure; the right one when absent
        QStringList extraArguments; // options of the sub-command, placed before its operands
        // Asked with the standard output so far whenever more arrives; when it answers true the
        // driver is killed at once (SIGKILL), as a crash or a power-off would end it.
        std::function<bool(const QString &output)> killWhen;
    };
    // Runs `engine-driver <arguments…>` and waits for it with the event loop turning, so that
    // peers served by this process (a notification service on the bus) answer it meanwhile.
    DriverRun run(const QStringList &arguments, const RunOptions &options) const;
    DriverRun run(const QStringList &arguments) const { return run(arguments, RunOptions{}); }
    // Runs `engine-driver single [extra…] FILE…` on photos of the folder and waits for it.
    DriverRun runSingle(const QStringList &photoNames, const RunOptions &options) const;
    DriverRun runSingle(const QStringList &photoNames) const { return runSingle(photoNames, RunOptions{}); }

    QString engineLog() const;
    // The names and bytes of every file of the photo folder, to tell later whether any changed.
    QMap<QString, QByteArray> photoFolderSnapshot() const;

    FakeOpenAIServer openAI;

private:
    TempEnvironment m_environment;
    const PromptServiceProcess &m_promptService;
    QString m_promptKey;
};

// The text block of a recorded chat request's user message (the prompt) and its image.
QString promptOf(const RecordedRequest &request);
QByteArray imageOf(const RecordedRequest &request);

// A sidecar written the way ingest software writes one: place (Boston, MA, USA), venue (Harbor
// Field), the event, the date 2024-09-05T12:00:00Z and the caption given (empty by default).
QByteArray sidecarWithContext(const QString &event = QStringLiteral("Harbor Bowl"), const QString &caption = {});

} // namespace varnel::test
