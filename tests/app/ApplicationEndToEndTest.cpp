// The application end to end: varnel-captions itself, started offscreen on a private home whose
// settings have auto mode on, with its API key in the private Secret Service of the test
// session, a fake OpenAI API and the real prompt-template service on 127.0.0.1. Images dropped
// into the watch folder, or uploaded to an FTP server as a camera does, are captioned without
// any action, read back with exiftool.

#include "metadata/XMPWriter.h"
#include "stores/SettingsStore.h"
#include "support/ApplicationProcess.h"
#include "support/ExifTool.h"
#include "support/FakeOpenAIServer.h"
#include "support/FtpTestServer.h"
#include "support/ImageFixtures.h"
#include "support/PrivateSession.h"
#include "support/RunCoroutine.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>

namespace varnel {
namespace {

using namespace std::chrono_literals;
using test::FakeOpenAIServer;

const QString kAPIKey = QStringLiteral("sk-test-app-e2e-0123456789abcdef");
const QString kCaption = QStringLiteral(
    "Quarterback Dale Vornholt (12) throws a pass against the Harbor Hawks during the first half of the Harbor "
    "Bowl at Harbor Field in Boston, Mass., on Sept. 5, 2024.");

// Auto mode as the user left it: a photos folder and a roster in the application's home, the
// roster chosen, the key in the desktop's Secret Service; `source` stores where images come from
// and go to. Gives the photos folder.
QString autoModeProfile(const test::ApplicationProcess &app,
                        const std::function<void(SettingsStore &, const QString &photos)> &source)
{
    const QString photos = app.home() + QStringLiteral("/photos");
    const QString roster = app.home() + QStringLiteral("/roster/players.txt");
    for (const QString &folder : {photos, QFileInfo(roster).absolutePath()})
        QDir().mkpath(folder);
    EXPECT_TRUE(test::writeFile(roster, "12\tDale Vornholt (QB)\n7\tLyle Dorsano (WR)\n"));
    app.configure([&](SettingsStore &settings) {
        EXPECT_TRUE(settings.saveOpenAIAPIKey(kAPIKey));
        settings.setCodeReplacementsFile(QUrl::fromLocalFile(roster));
        source(settings, photos);
        settings.setAutoMode(true);
    });
    return photos;
}

// The prompt-template service, and a model that answers every image with kCaption.
void captionEveryImage(test::ApplicationProcess &app)
{
    EXPECT_TRUE(app.prompts().isListening());
    app.model().http().setHandler(
        [](const test::RecordedRequest &) { return FakeOpenAIServer::captionReply(kCaption); });
}

TEST(ApplicationEndToEnd, CaptionsWhatLandsInTheWatchFolder)
{
    REQUIRE_PRIVATE_SECRET_SERVICE();
    if (!test::exiftoolAvailable())
        GTEST_SKIP() << "exiftool is not installed";

    test::ApplicationProcess app;
    const QString photos = autoModeProfile(app, [](SettingsStore &settings, const QString &folder) {
        settings.setIngestFolder(QUrl::fromLocalFile(folder));
    });
    captionEveryImage(app);
    FakeOpenAIServer &openAI = app.model();

    app.start();
    const QString emptyScan = QStringLiteral(
        "[AppDelegate] Scan complete: 0 to process, 0 processing, 0 previously processed, 0 have captions, 0 no XMP");
    ASSERT_TRUE(app.waitForLine(QStringLiteral("[AppDelegate] Auto mode on - polling %1 every 10 seconds").arg(photos),
                                1, 20s));
    ASSERT_TRUE(app.waitForLine(emptyScan, 1, 20s));

    // Dropped in whole, as a card reader's copy ends: written beside the folder, then moved in.
    const QString staging = app.home() + QStringLiteral("/staging");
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
    const QByteArray manifest = test::readFile(app.dataHome()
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
    ASSERT_TRUE(app.stop());
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0) << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(kAPIKey)) << "the key never reaches the log";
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

    test::ApplicationProcess app;
    // FTP auto mode: the server's folder named by its absolute path, which is not where the login
    // lands; the password in the Secret Service.
    const QString photos = autoModeProfile(app, [&](SettingsStore &settings, const QString &folder) {
        settings.setDestinationFolder(QUrl::fromLocalFile(folder));
        settings.setFtpHost(QStringLiteral("127.0.0.1"));
        settings.setFtpPort(server.port());
        settings.setFtpUsername(QStringLiteral("anonymous"));
        settings.setFtpPassword(ftpPassword);
        settings.setFtpPath(server.loginFolder() + QStringLiteral("/card"));
        settings.setSourceType(SourceType::ftp);
    });
    QDir().mkpath(server.loginFolder() + QStringLiteral("/card"));
    captionEveryImage(app);
    FakeOpenAIServer &openAI = app.model();

    app.start();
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
    const QByteArray manifest = test::readFile(app.dataHome()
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

    ASSERT_TRUE(app.stop());
    EXPECT_EQ(app.exitCode(), 0) << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(ftpPassword)) << "the password never reaches the log";
    EXPECT_FALSE(app.output().contains(kAPIKey)) << "the key never reaches the log";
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

    test::ApplicationProcess app;
    autoModeProfile(app, [&](SettingsStore &settings, const QString &folder) {
        settings.setDestinationFolder(QUrl::fromLocalFile(folder));
        settings.setFtpHost(QStringLiteral("127.0.0.1"));
        settings.setFtpPort(server.port());
        settings.setFtpUsername(server.user());
        settings.setFtpPassword(server.password());
        settings.setSourceType(SourceType::ftp);
    });

    app.start();
    ASSERT_TRUE(app.waitForLine(QStringLiteral("[AppDelegate] Auto mode on - watching FTP server 127.0.0.1"), 1, 20s));
    ASSERT_TRUE(test::waitUntil([&] { return server.count(QStringLiteral("LIST")) >= 1; }, 20s));
    ASSERT_TRUE(app.waitForLine(QStringLiteral("[FTPClient] Connection established, reading data..."), 1, 20s));
    test::waitUntil([&] { return !app.lines().filter(QStringLiteral("[FTPClient] Read ")).isEmpty(); }, 5s);

    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(app.stop());
    EXPECT_LT(clock.elapsed(), 5000) << "the listing would have taken 500 s";
    EXPECT_EQ(app.exitCode(), 0) << app.output().toStdString();
}

} // namespace
} // namespace varnel
