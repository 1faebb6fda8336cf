// The application end to end: varnel-captions itself, started offscreen on a private home whose
// settings have auto mode on, with its API key in the private Secret Service of the test
// session, a fake OpenAI API and the real prompt-template service on 127.0.0.1. Images dropped
// into the watch folder, or uploaded to an FTP server as a camera does, are captioned without
// any action, read back with exiftool.

#include "metadata/XMPWriter.h"
#include "platform/LibsecretSecretStore.h"
#include "platform/UserDefaults.h"
#include "stores/KeychainHelper.h"
#include "stores/SettingsStore.h"
#include "support/ExifTool.h"
#include "support/FakeOpenAIServer.h"
#include "support/FtpTestServer.h"
#include "support/ImageFixtures.h"
#include "support/PrivateSession.h"
#include "support/PromptServiceProcess.h"
#include "support/RunCoroutine.h"
#include "support/TempEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>

namespace varnel {
namespace {

using namespace std::chrono_literals;
using test::FakeOpenAIServer;

const QString kPromptKey = QStringLiteral("app-e2e-prompt-service-key-7731");
const QString kAPIKey = QStringLiteral("sk-test-app-e2e-0123456789abcdef");
const QString kCaption = QStringLiteral(
    "Quarterback Dale Vornholt (12) throws a pass against the Harbor Hawks during the first half of the Harbor "
    "Bowl at Harbor Field in Boston, Mass., on Sept. 5, 2024.");

// The application's standard output, line by line, as it comes.
class RunningApplication
{
public:
    explicit RunningApplication(const QProcessEnvironment &environment)
    {
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            m_pending += QString::fromUtf8(m_process.readAllStandardOutput());
            const qsizetype end = m_pending.lastIndexOf(QLatin1Char('\n'));
            if (end < 0)
                return;
            m_lines.append(m_pending.left(end).split(QLatin1Char('\n')));
            m_pending.remove(0, end + 1);
        });
        m_process.start(QStringLiteral(VARNEL_APPLICATION_PATH), {});
    }
    ~RunningApplication()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    const QStringList &lines() const { return m_lines; }
    // Waits until `line` has been printed `count` times in all.
    bool waitForLine(const QString &line, int count = 1, std::chrono::milliseconds timeout = 60s)
    {
        const bool seen = test::waitUntil([&] { return m_lines.count(line) >= count; }, timeout);
        if (!seen)
            ADD_FAILURE() << "not printed: " << line.toStdString() << "\n" << dump();
        return seen;
    }
    // Asks the application to end, as the desktop does at logout, and waits for it.
    bool terminate()
    {
        ::kill(pid_t(m_process.processId()), SIGTERM);
        return test::waitUntil([&] { return m_process.state() == QProcess::NotRunning; }, 20s);
    }
    QProcess &process() { return m_process; }
    std::string dump() const { return m_lines.join(QLatin1Char('\n')).toStdString(); }

private:
    QProcess m_process;
    QString m_pending;
    QStringList m_lines;
};

TEST(ApplicationEndToEnd, CaptionsWhatLandsInTheWatchFolder)
{
    REQUIRE_PRIVATE_SECRET_SERVICE();
    if (!test::exiftoolAvailable())
        GTEST_SKIP() << "exiftool is not installed";

    test::TempEnvironment home;
    const QString photos = home.path() + QStringLiteral("/photos");
    const QString roster = home.path() + QStringLiteral("/roster/players.txt");
    const QString runtime = home.path() + QStringLiteral("/runtime");
    for (const QString &folder : {photos, QFileInfo(roster).absolutePath(), runtime})
        QDir().mkpath(folder);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_TRUE(test::writeFile(roster, "12\tDale Vornholt (QB)\n7\tLyle Dorsano (WR)\n"));

    {
        // As the user left it: onboarding done, auto mode on for the watch folder, the key in the
        // desktop's Secret Service.
        UserDefaults defaults(UserDefaults::standardPath());
        KeychainHelper keychain(std::make_shared<LibsecretSecretStore>());
        SettingsStore settings(defaults, keychain);
        ASSERT_TRUE(settings.saveOpenAIAPIKey(kAPIKey));
        settings.setCodeReplacementsFile(QUrl::fromLocalFile(roster));
        settings.setIngestFolder(QUrl::fromLocalFile(photos));
        settings.setAutoMode(true);
        defaults.setBool(QStringLiteral("hasCompletedOnboarding"), true);
        test::processQueuedEvents();
    }

    test::PromptServiceProcess promptService(kPromptKey);
    ASSERT_TRUE(promptService.isListening());
    FakeOpenAIServer openAI;
    openAI.http().setHandler([](const test::RecordedRequest &) { return FakeOpenAIServer::captionReply(kCaption); });

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &name : environment.keys()) {
        if (name.startsWith(QLatin1String("VARNEL_")) && name != QLatin1String("VARNEL_TEST_PRIVATE_SESSION")
            && name != QLatin1String("VARNEL_TEST_SECRET_SERVICE"))
            environment.remove(name);
    }
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    // The start removes the Photo Mechanic service (the setting is off) through systemctl: the
    // tests' stand-in, never the user's own service manager.
    environment.insert(QStringLiteral("PATH"),
                       QStringLiteral(VARNEL_FAKE_SYSTEMCTL_DIR ":") + environment.value(QStringLiteral("PATH")));
    environment.insert(QStringLiteral("FAKE_SYSTEMCTL_LOG"), home.path() + QStringLiteral("/systemctl.log"));
    environment.insert(QStringLiteral("VARNEL_OPENAI_BASE_URL"), openAI.baseURL().toString());
    environment.insert(QStringLiteral("VARNEL_PROMPT_URL"), promptService.endpoint().toString());
    environment.insert(QStringLiteral("VARNEL_PROMPT_KEY"), QString::fromLatin1(kPromptKey.toUtf8().toBase64()));

    RunningApplication app(environment);
    const QString emptyScan = QStringLiteral(
        "[AppDelegate] Scan complete: 0 to process, 0 processing, 0 previously processed, 0 have captions, 0 no XMP");
    ASSERT_TRUE(app.waitForLine(QStringLiteral("[AppDelegate] Auto mode on - polling %1 every 10 seconds").arg(photos),
                                1, 20s));
    ASSERT_TRUE(app.waitForLine(emptyScan, 1, 20s));

    // Dropped in whole, as a card reader's copy ends: written beside the folder, then moved in.
    const QString staging = home.path() + QStringLiteral("/staging");
    QDir().mkpath(staging);
    ASSERT_TRUE(test::writeFile(staging + QStringLiteral("/pass.jpg"), test::makeJpeg(640, 480)));
    ASSERT_TRUE(test::writeFile(staging + QStringLiteral("/tackle.dng"), test::makeDng(640, 480, false)));
    for (const QString name : {"pass.jpg", "tackle.dng"})
        ASSERT_TRUE(QFile::rename(staging + QLatin1Char('/') + name, photos + QLatin1Char('/') + name));

    ASSERT_TRUE(app.waitForLine(QStringLiteral("[AppDelegate]   ✓ Completed pass.jpg - SUCCESS")));
    ASSERT_TRUE(app.waitForLine(QStringLiteral("[AppDelegate]   ✓ Completed tackle.dng - SUCCESS")));
    EXPECT_TRUE(app.lines().contains(QStringLiteral("[AppDelegate]   tackle.dng: Created XMP sidecar")));
    EXPECT_TRUE(app.waitForLine(QStringLiteral("[AppDelegate] Auto-processing batch complete: 2 processed, 0 failed")));

    const QJsonObject jpeg = test::exiftoolTags(photos + QStringLiteral("/pass.jpg"),
                                                {QStringLiteral("IPTC:Caption-Abstract")});
    EXPECT_EQ(jpeg.value(QStringLiteral("IPTC:Caption-Abstract")).toString(), kCaption);
    const QJsonObject sidecar = test::exiftoolTags(photos + QStringLiteral("/tackle.xmp"),
                                                   {QStringLiteral("XMP-dc:Description")});
    EXPECT_EQ(sidecar.value(QStringLiteral("XMP-dc:Description")).toString(), kCaption);
    const QByteArray manifest = test::readFile(home.dataHome()
                                               + QStringLiteral("/Varnel Captions/processed_files.json"));
    EXPECT_TRUE(manifest.contains("\"pass.jpg\"")) << manifest.toStdString();
    EXPECT_TRUE(manifest.contains("\"tackle.dng\"")) << manifest.toStdString();

    // The next poll finds both in the manifest and asks the model nothing.
    const std::size_t requests = openAI.requestCount();
    EXPECT_EQ(requests, 2u);
    ASSERT_TRUE(app.waitForLine(
        QStringLiteral(
            "[AppDelegate] Scan complete: 0 to process, 0 processing, 2 previously processed, 0 have captions, 0 no XMP"),
        1, 30s));
    EXPECT_EQ(openAI.requestCount(), requests);

    // Quit: the request to end the process goes through the Quit command.
    ASSERT_TRUE(app.terminate());
    EXPECT_EQ(app.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.process().exitCode(), 0) << app.process().readAllStandardError().toStdString();
    EXPECT_FALSE(app.dump().find(kAPIKey.toStdString()) != std::string::npos) << "the key never reaches the log";
}

TEST(ApplicationEndToEnd, CaptionsWhatACameraUploadsToTheFtpServer)
{
    REQUIRE_PRIVATE_SECRET_SERVICE();
    if (!test::exiftoolAvailable())
        GTEST_SKIP() << "exiftool is not installed";
    if (!test::VsftpdServer::isInstalled())
        GTEST_SKIP() << "vsftpd is not installed";

    test::VsftpdServer server;
    ASSERT_TRUE(server.isListening()) << server.output().toStdString();
    const QString ftpPassword = QStringLiteral("camera-e2e-Pa55@example.org");

    test::TempEnvironment home;
    const QString photos = home.path() + QStringLiteral("/photos");
    const QString roster = home.path() + QStringLiteral("/roster/players.txt");
    const QString runtime = home.path() + QStringLiteral("/runtime");
    for (const QString &folder : {photos, QFileInfo(roster).absolutePath(), runtime})
        QDir().mkpath(folder);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_TRUE(test::writeFile(roster, "12\tDale Vornholt (QB)\n7\tLyle Dorsano (WR)\n"));

    {
        // FTP auto mode as the user left it: the server's folder named by its absolute path, which
        // is not where the login lands; the password and the key in the Secret Service.
        UserDefaults defaults(UserDefaults::standardPath());
        KeychainHelper keychain(std::make_shared<LibsecretSecretStore>());
        SettingsStore settings(defaults, keychain);
        ASSERT_TRUE(settings.saveOpenAIAPIKey(kAPIKey));
        settings.setCodeReplacementsFile(QUrl::fromLocalFile(roster));
        settings.setDestinationFolder(QUrl::fromLocalFile(photos));
        settings.setFtpHost(QStringLiteral("127.0.0.1"));
        settings.setFtpPort(server.port());
        settings.setFtpUsername(QStringLiteral("anonymous"));
        settings.setFtpPassword(ftpPassword);
        settings.setFtpPath(server.loginFolder() + QStringLiteral("/card"));
        settings.setSourceType(SourceType::ftp);
        settings.setAutoMode(true);
        defaults.setBool(QStringLiteral("hasCompletedOnboarding"), true);
        test::processQueuedEvents();
    }
    QDir().mkpath(server.loginFolder() + QStringLiteral("/card"));

    test::PromptServiceProcess promptService(kPromptKey);
    ASSERT_TRUE(promptService.isListening());
    FakeOpenAIServer openAI;
    openAI.http().setHandler([](const test::RecordedRequest &) { return FakeOpenAIServer::captionReply(kCaption); });

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &name : environment.keys()) {
        if (name.startsWith(QLatin1String("VARNEL_")) && name != QLatin1String("VARNEL_TEST_PRIVATE_SESSION")
            && name != QLatin1String("VARNEL_TEST_SECRET_SERVICE"))
            environment.remove(name);
    }
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    environment.insert(QStringLiteral("VARNEL_OPENAI_BASE_URL"), openAI.baseURL().toString());
    environment.insert(QStringLiteral("VARNEL_PROMPT_URL"), promptService.endpoint().toString());
    environment.insert(QStringLiteral("VARNEL_PROMPT_KEY"), QString::fromLatin1(kPromptKey.toUtf8().toBase64()));

    RunningApplication app(environment);
    const QString emptyPoll = QStringLiteral("[FTPWatcher] Found 0 new files from FTP");
    ASSERT_TRUE(app.waitForLine(QStringLiteral("[AppDelegate] Auto mode on - watching FTP server 127.0.0.1"), 1, 20s));
    ASSERT_TRUE(app.waitForLine(emptyPoll, 1, 30s));

    // The camera uploads through the server into its folder, relative to where it logs in.
    const auto upload = [&](const QString &name, const QByteArray &data) {
        return test::ftpUpload(server.port(), QStringLiteral("anonymous"), ftpPassword, QStringLiteral("card/") + name,
                               data);
    };
    ASSERT_TRUE(upload(QStringLiteral("pass.jpg"), test::makeJpeg(640, 480)));
    ASSERT_TRUE(upload(QStringLiteral("tackle.xmp"), XMPWriter::sidecarTemplate()));
    ASSERT_TRUE(upload(QStringLiteral("tackle.dng"), test::makeDng(640, 480, false)));

    ASSERT_TRUE(app.waitForLine(QStringLiteral("[AppDelegate] ✓ Successfully processed pass.jpg"), 1, 90s));
    ASSERT_TRUE(app.waitForLine(QStringLiteral("[AppDelegate] ✓ Successfully processed tackle.dng"), 1, 60s));
    EXPECT_TRUE(app.lines().contains(QStringLiteral("[FTPWatcher] Downloading metadata file: tackle.xmp")));
    EXPECT_LT(app.lines().indexOf(QStringLiteral("[FTPWatcher] Downloading metadata file: tackle.xmp")),
              app.lines().indexOf(QStringLiteral("[FTPWatcher] Downloading file: tackle.dng")));

    const QJsonObject jpeg = test::exiftoolTags(photos + QStringLiteral("/pass.jpg"),
                                                {QStringLiteral("IPTC:Caption-Abstract")});
    EXPECT_EQ(jpeg.value(QStringLiteral("IPTC:Caption-Abstract")).toString(), kCaption);
    const QJsonObject sidecar = test::exiftoolTags(photos + QStringLiteral("/tackle.xmp"),
                                                   {QStringLiteral("XMP-dc:Description")});
    EXPECT_EQ(sidecar.value(QStringLiteral("XMP-dc:Description")).toString(), kCaption);
    const QByteArray manifest = test::readFile(home.dataHome()
                                               + QStringLiteral("/Varnel Captions/processed_files.json"));
    EXPECT_TRUE(manifest.contains("\"pass.jpg\"")) << manifest.toStdString();
    EXPECT_TRUE(manifest.contains("\"tackle.dng\"")) << manifest.toStdString();
    EXPECT_FALSE(QFileInfo::exists(photos + QStringLiteral("/pass.xmp")));

    // The next poll downloads nothing and asks the model nothing.
    const std::size_t requests = openAI.requestCount();
    EXPECT_EQ(requests, 2u);
    const int polls = int(app.lines().count(emptyPoll));
    ASSERT_TRUE(app.waitForLine(emptyPoll, polls + 1, 30s));
    EXPECT_EQ(openAI.requestCount(), requests);
    EXPECT_EQ(app.lines().filter(QStringLiteral("[FTPWatcher] Downloading file: ")).size(), 2);

    ASSERT_TRUE(app.terminate());
    EXPECT_EQ(app.process().exitCode(), 0) << app.process().readAllStandardError().toStdString();
    EXPECT_FALSE(app.dump().find(ftpPassword.toStdString()) != std::string::npos)
        << "the password never reaches the log";
    EXPECT_FALSE(app.dump().find(kAPIKey.toStdString()) != std::string::npos) << "the key never reaches the log";
}

// A server that drips its listing, one line every half second, holds nothing past the request to
// end the process: the transfer stops and the application ends at once, not when the listing would.
TEST(ApplicationEndToEnd, QuitsAtOnceWhileTheFtpServerDripsItsListing)
{
    REQUIRE_PRIVATE_SECRET_SERVICE();
    test::LyingFtpServer::Quirks dripping;
    dripping.drip = 0.5;
    dripping.synthetic = 1000;
    test::LyingFtpServer server(dripping);
    ASSERT_TRUE(server.isListening()) << server.output().toStdString();

    test::TempEnvironment home;
    const QString photos = home.path() + QStringLiteral("/photos");
    const QString roster = home.path() + QStringLiteral("/players.txt");
    const QString runtime = home.path() + QStringLiteral("/runtime");
    for (const QString &folder : {photos, runtime})
        QDir().mkpath(folder);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_TRUE(test::writeFile(roster, "12\tDale Vornholt (QB)\n"));
    {
        UserDefaults defaults(UserDefaults::standardPath());
        KeychainHelper keychain(std::make_shared<LibsecretSecretStore>());
        SettingsStore settings(defaults, keychain);
        ASSERT_TRUE(settings.saveOpenAIAPIKey(kAPIKey));
        settings.setCodeReplacementsFile(QUrl::fromLocalFile(roster));
        settings.setDestinationFolder(QUrl::fromLocalFile(photos));
        settings.setFtpHost(QStringLiteral("127.0.0.1"));
        settings.setFtpPort(server.port());
        settings.setFtpUsername(server.user());
        settings.setFtpPassword(server.password());
        settings.setSourceType(SourceType::ftp);
        settings.setAutoMode(true);
        defaults.setBool(QStringLiteral("hasCompletedOnboarding"), true);
        test::processQueuedEvents();
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &name : environment.keys()) {
        if (name.startsWith(QLatin1String("VARNEL_")) && name != QLatin1String("VARNEL_TEST_PRIVATE_SESSION")
            && name != QLatin1String("VARNEL_TEST_SECRET_SERVICE"))
            environment.remove(name);
    }
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("PATH"),
                       QStringLiteral(VARNEL_FAKE_SYSTEMCTL_DIR ":") + environment.value(QStringLiteral("PATH")));
    environment.insert(QStringLiteral("FAKE_SYSTEMCTL_LOG"), home.path() + QStringLiteral("/systemctl.log"));

    RunningApplication app(environment);
    ASSERT_TRUE(app.waitForLine(QStringLiteral("[AppDelegate] Auto mode on - watching FTP server 127.0.0.1"), 1, 20s));
    ASSERT_TRUE(test::waitUntil([&] { return server.count(QStringLiteral("LIST")) >= 1; }, 20s));
    ASSERT_TRUE(app.waitForLine(QStringLiteral("[FTPClient] Connection established, reading data..."), 1, 20s));
    test::waitUntil([&] { return !app.lines().filter(QStringLiteral("[FTPClient] Read ")).isEmpty(); }, 5s);

    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(app.terminate());
    EXPECT_LT(clock.elapsed(), 5000) << "the listing would have taken 500 s";
    EXPECT_EQ(app.process().exitCode(), 0) << app.process().readAllStandardError().toStdString();
}

} // namespace
} // namespace varnel
