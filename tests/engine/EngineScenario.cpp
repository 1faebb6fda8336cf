/*
 * Runs the engine-driver executable as a child process over a private configuration and data home,
 * and gathers what it printed into a DriverRun. Settings are written beforehand through a
 * SettingsStore over the same settings file the driver reads, so writeSettings must come before
 * run. run blocks in a nested event loop until the driver ends, the test's killWhen check fires,
 * or the timeout passes. It then sorts tagged stdout lines into results, alerts, status lines and
 * the last message. Free helpers pull the prompt and image out of requests recorded by the fake
 * model, and build XMP sidecars.
 */
#include "EngineScenario.h"

#include "platform/MemorySecretStore.h"
#include "platform/UserDefaults.h"
#include "stores/KeychainHelper.h"
#include "stores/SettingsStore.h"
#include "support/ChildProcesses.h"
#include "support/ImageFixtures.h"
#include "support/RunCoroutine.h"

#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace varnel::test {
namespace {

// When this passes, the loop quits with the driver still running, so the run counts as not
// finished and the driver is killed afterwards.
constexpr int kDriverTimeoutMs = 90'000;

QString readText(const QString &path)
{
    return QString::fromUtf8(readFile(path));
}

} // namespace

// The first entry exactly equal to "<fileName> true" or "<fileName> false" decides. For example,
// "a.jpg true" gives true for "a.jpg", while "a.jpg" with no entry gives nullopt.
std::optional<bool> DriverRun::result(const QString &fileName) const
{
    for (const QString &entry : results) {
        if (entry == fileName + QStringLiteral(" true"))
            return true;
        if (entry == fileName + QStringLiteral(" false"))
            return false;
    }
    return std::nullopt;
}

// Creates the photo folder and the roster's parent folder, then writes the roster file, so the
// driver finds both on its first run.
EngineScenario::EngineScenario(const PromptServiceProcess &promptService, QString promptKey)
    : m_promptService(promptService)
    , m_promptKey(std::move(promptKey))
{
    QDir().mkpath(photoFolder());
    QDir().mkpath(QFileInfo(rosterFile()).absolutePath());
    writeFile(rosterFile(), roster.toUtf8());
}

QString EngineScenario::settingsFile() const
{
    return m_environment.configHome() + QStringLiteral("/com.quorvex.VarnelCaptions/settings.conf");
}

QString EngineScenario::engineLogFile() const
{
    return m_environment.dataHome() + QStringLiteral("/com.quorvex.VarnelCaptions/Analyzer.log");
}

QString EngineScenario::manifestFile() const
{
    return m_environment.dataHome() + QStringLiteral("/Varnel Captions/processed_files.json");
}

QString EngineScenario::previewFolder() const
{
    return m_environment.dataHome() + QStringLiteral("/com.quorvex.VarnelCaptions/OpenAI_Previews");
}

// The store keeps its secrets in a fresh in-memory store, so no key saved here reaches the driver,
// which gets its key from the environment instead. The base settings are applied first, so
// `change` can override any of them.
void EngineScenario::writeSettings(const std::function<void(SettingsStore &)> &change) const
{
    UserDefaults defaults(settingsFile());
    KeychainHelper keychain(std::make_shared<MemorySecretStore>());
    SettingsStore store(defaults, keychain);
    store.setCodeReplacementsFile(QUrl::fromLocalFile(rosterFile()));
    store.setIngestFolder(QUrl::fromLocalFile(photoFolder()));
    store.setSourceType(SourceType::local);
    store.setAlwaysOverwriteCaptions(true);
    store.setCaptionStyle(CaptionStyle::apSports);
    store.setSport(Sport::football);
    store.setAutoMode(true);
    if (change)
        change(store);
    processQueuedEvents(); // the bookmark saves are scheduled
}

// Reads the INI file directly rather than through the store; a missing key gives an empty string.
QString EngineScenario::storedSetting(const QString &key) const
{
    return QSettings(settingsFile(), QSettings::IniFormat).value(key).toString();
}

DriverRun EngineScenario::runSingle(const QStringList &photoNames, const RunOptions &options) const
{
    // The sub-command comes first, followed by the full paths of the named photos in the photo
    // folder.
    QStringList arguments{QStringLiteral("single")};
    for (const QString &name : photoNames)
        arguments.append(photo(name));
    return run(arguments, options);
}

DriverRun EngineScenario::run(const QStringList &driverArguments, const RunOptions &options) const
{
    // Inherited VARNEL_ variables and any OPENAI_API_KEY are dropped, so only the values set below
    // reach the driver.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &name : environment.keys()) {
        if (name.startsWith(QLatin1String("VARNEL_")) || name == QLatin1String("OPENAI_API_KEY"))
            environment.remove(name);
    }
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_environment.configHome());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_environment.dataHome());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The date texts of the prompt are written in the computer's time zone.
    environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    // Without withAPIKey the driver sees no key in its environment at all.
    if (options.withAPIKey)
        environment.insert(QStringLiteral("OPENAI_API_KEY"), apiKey);
    environment.insert(QStringLiteral("VARNEL_OPENAI_BASE_URL"), openAI.baseURL().toString());
    environment.insert(QStringLiteral("VARNEL_PROMPT_URL"), m_promptService.endpoint().toString());
    // The driver receives the Base64 of the UTF-8 bytes of the override key, or of the scenario's
    // key when no override is given.
    environment.insert(QStringLiteral("VARNEL_PROMPT_KEY"),
                       QString::fromLatin1(options.promptKey.value_or(m_promptKey).toUtf8().toBase64()));

    // The options go right after the sub-command, before its operands.
    QStringList arguments = driverArguments;
    // Inserting at 1+i keeps the extra arguments in their own order. For example, ["single",
    // "/p/a.jpg"] with extras ["-a", "-b"] becomes ["single", "-a", "-b", "/p/a.jpg"]. The min
    // keeps the position in range when there are few driver arguments.
    for (qsizetype i = 0; i < options.extraArguments.size(); ++i)
        arguments.insert(std::min<qsizetype>(1 + i, arguments.size()), options.extraArguments.at(i));

    QProcess process;
    process.setProcessEnvironment(environment);
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    // Only FailedToStart quits here, because in that case `finished` is never emitted; a crash
    // still emits `finished`.
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&loop](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            loop.quit();
    });
    QByteArray streamed;
    bool killed = false;
    if (options.killWhen) {
        // Output read here is consumed from the process, so it is kept in `streamed` and joined
        // with the rest at the end. The check sees everything printed so far, so a match split
        // across chunks is still caught, and the kill happens once.
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &loop, [&] {
            streamed += process.readAllStandardOutput();
            if (!killed && options.killWhen(QString::fromUtf8(streamed))) {
                killed = true;
                process.kill();
            }
        });
    }
    QTimer::singleShot(kDriverTimeoutMs, &loop, &QEventLoop::quit);
    process.start(QStringLiteral(VARNEL_ENGINE_DRIVER_PATH), arguments);
    loop.exec();
    DriverRun run;
    run.killed = killed;
    // This is decided before the forced kill below, so a run that hit the timeout stays
    // unfinished.
    run.finished = process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::NormalExit;
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
    run.exitCode = process.exitCode();
    run.output = QString::fromUtf8(streamed + process.readAllStandardOutput());
    run.errors = QString::fromUtf8(process.readAllStandardError());
    // Each mid offset equals the length of its prefix, so only the text after the tag is kept.
    for (const QString &line : run.output.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("RESULT ")))
            run.results.append(line.mid(7));
        else if (line.startsWith(QLatin1String("LAST_MESSAGE ")))
            run.lastMessage = line.mid(13);
        else if (line.startsWith(QLatin1String("ALERT ")))
            run.alerts.append(line.mid(6));
        else if (line.startsWith(QLatin1String("STATUS ")))
            run.statusLines.append(line.mid(7));
    }
    // A run the test killed is judged by what it printed before.
    EXPECT_FALSE(holdsSanitizerReport(run.errors)) << "engine-driver printed a sanitizer's report:\n"
                                                   << run.errors.toStdString();
    // A killed run skips the checks on normal ending and exit code.
    if (killed)
        return run;
    EXPECT_TRUE(run.finished) << "engine-driver did not end normally; its output:\n" << run.output.toStdString()
                              << run.errors.toStdString();
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    return run;
}

QString EngineScenario::engineLog() const
{
    return readText(engineLogFile());
}

// Maps bare file names to their contents, hidden files included. Subfolders are not walked,
// because the Subdirectories flag is not given.
QMap<QString, QByteArray> EngineScenario::photoFolderSnapshot() const
{
    QMap<QString, QByteArray> files;
    QDirIterator it(photoFolder(), QDir::Files | QDir::Hidden);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QFileInfo(path).fileName(), readFile(path));
    }
    return files;
}

// Returns the text of the first text block in the first user message, or an empty string when
// there is none.
QString promptOf(const RecordedRequest &request)
{
    const QJsonObject body = FakeOpenAIServer::jsonBody(request);
    for (const QJsonValue &message : body.value(QStringLiteral("messages")).toArray()) {
        if (message.toObject().value(QStringLiteral("role")).toString() != QLatin1String("user"))
            continue;
        for (const QJsonValue &block : message.toObject().value(QStringLiteral("content")).toArray()) {
            if (block.toObject().value(QStringLiteral("type")).toString() == QLatin1String("text"))
                return block.toObject().value(QStringLiteral("text")).toString();
        }
    }
    return {};
}

// Returns the first image in the request body, or empty bytes when it carries no image.
QByteArray imageOf(const RecordedRequest &request)
{
    const QList<QByteArray> images = FakeOpenAIServer::images(FakeOpenAIServer::jsonBody(request));
    return images.isEmpty() ? QByteArray() : images.first();
}

// Builds an XMP packet with a fixed date and location, inserting the event and caption
// HTML-escaped. For example, "A & B" is written as "A &amp; B", so the XML stays well formed.
QByteArray sidecarWithContext(const QString &event, const QString &caption)
{
    return QByteArrayLiteral(
               "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
               "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
               " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
               "  <rdf:Description rdf:about=\"\"\n"
               "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
               "    xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"\n"
               "    xmlns:Iptc4xmpCore=\"http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/\"\n"
               "    photoshop:DateCreated=\"2024-09-05T12:00:00Z\">\n"
               "   <photoshop:City>Boston</photoshop:City>\n"
               "   <photoshop:State>MA</photoshop:State>\n"
               "   <photoshop:Country>USA</photoshop:Country>\n"
               "   <Iptc4xmpCore:Location>Harbor Field</Iptc4xmpCore:Location>\n"
               "   <Iptc4xmpCore:Event>")
           + event.toHtmlEscaped().toUtf8()
           + QByteArrayLiteral("</Iptc4xmpCore:Event>\n"
                               "   <dc:description>\n"
                               "    <rdf:Alt>\n"
                               "     <rdf:li xml:lang=\"x-default\">")
           + caption.toHtmlEscaped().toUtf8()
           + QByteArrayLiteral("</rdf:li>\n"
                               "    </rdf:Alt>\n"
                               "   </dc:description>\n"
                               "  </rdf:Description>\n"
                               " </rdf:RDF>\n"
                               "</x:xmpmeta>\n"
                               "<?xpacket end=\"w\"?>");
}

} // namespace varnel::test
