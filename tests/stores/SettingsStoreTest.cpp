/*
 * Tests SettingsStore through SettingsStoreFixture: each test launches a store over a temporary
 * settings file and an in-memory secret store, calls setters, then checks the getters. It also
 * checks the file, through a separate QSettings reader, and the secret store. A second launch()
 * rebuilds UserDefaults and the store over the same file, acting as the next run. Bookmark saves
 * are queued, so tests run test::processQueuedEvents before looking at the file.
 */
#include "SettingsStoreFixture.h"

#include "platform/MemorySecretStore.h"
#include "support/LogCapture.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace varnel;

namespace {

// memory is declared before f because f is built from it, and members initialise in declaration
// order. Tests keep the typed pointer to switch the secret store's availability.
class SettingsStoreTest : public ::testing::Test
{
protected:
    std::shared_ptr<MemorySecretStore> memory = std::make_shared<MemorySecretStore>();
    test::SettingsStoreFixture f{memory};
};

// Creates a real folder, because the stored bookmarks refer to existing paths; a vanished path is
// cleared at the next launch.
QUrl makeFolder(const test::TempEnvironment &env, const QString &name)
{
    const QString path = env.path() + QLatin1Char('/') + name;
    QDir().mkpath(path);
    return QUrl::fromLocalFile(path);
}

} // namespace

// With no settings file, every getter gives its default, yet only three keys reach the file: the
// two true booleans, written as "true", and ftpPort as "21". storedKeys sorts the keys, so the
// expected list is alphabetical.
TEST_F(SettingsStoreTest, FirstLaunchHasEveryDefaultAndWritesOnlyThreeKeys)
{
    SettingsStore &s = f.launch();
    EXPECT_TRUE(s.isInitialized());
    EXPECT_EQ(s.ingestFolder(), std::nullopt);
    EXPECT_EQ(s.codeReplacementsFile(), std::nullopt);
    EXPECT_EQ(s.destinationFolder(), std::nullopt);
    EXPECT_FALSE(s.hasAPIKey());
    EXPECT_EQ(s.captionStyle(), CaptionStyle::apSports);
    EXPECT_EQ(s.fallbackBehavior(), FallbackBehavior::attemptCaption);
    EXPECT_EQ(s.sport(), Sport::football);
    EXPECT_FALSE(s.autoMode());
    EXPECT_FALSE(s.useTeamIdentification());
    EXPECT_EQ(s.team1Name(), QString());
    EXPECT_EQ(s.team1Color(), QStringLiteral("Blue"));
    EXPECT_EQ(s.team2Name(), QString());
    EXPECT_EQ(s.team2Color(), QStringLiteral("White"));
    EXPECT_FALSE(s.includeOffenseDefense());
    EXPECT_FALSE(s.prioritizeAudioFiles());
    EXPECT_TRUE(s.alwaysOverwriteCaptions());
    EXPECT_TRUE(s.appendCreditToCaption());
    EXPECT_FALSE(s.launchWithPhotoMechanic());
    EXPECT_EQ(s.defaultRightsFallback(), QString());
    EXPECT_EQ(s.sourceType(), SourceType::local);
    EXPECT_EQ(s.transferProtocol(), TransferProtocol::ftp);
    EXPECT_EQ(s.ftpHost(), QString());
    EXPECT_EQ(s.ftpUsername(), QString());
    EXPECT_EQ(s.ftpPassword(), QString());
    EXPECT_EQ(s.ftpPath(), QStringLiteral("/"));
    EXPECT_EQ(s.ftpPort(), 21);
    EXPECT_EQ(s.ftpConnectionStatus(), std::nullopt);
    EXPECT_EQ(s.openAIAPIKey(), QString());

    EXPECT_EQ(f.storedKeys(), (QStringList{"alwaysOverwriteCaptions", "appendCreditToCaption", "ftpPort"}));
    EXPECT_EQ(f.stored(QStringLiteral("alwaysOverwriteCaptions")).toString(), QStringLiteral("true"));
    EXPECT_EQ(f.stored(QStringLiteral("ftpPort")).toString(), QStringLiteral("21"));
}

TEST_F(SettingsStoreTest, EveryWrittenSettingIsRestoredByTheNextLaunch)
{
    // A non-ASCII folder name checks that the bookmark round trip keeps the path intact.
    const QUrl ingest = makeFolder(f.env, QStringLiteral("Ingest Café"));
    const QUrl destination = makeFolder(f.env, QStringLiteral("Downloads"));
    QFile codesFile(f.env.path() + QStringLiteral("/code_replacements.txt"));
    ASSERT_TRUE(codesFile.open(QIODevice::WriteOnly));
    codesFile.write("23\tLeBron James\n");
    codesFile.close();
    const QUrl codes = QUrl::fromLocalFile(codesFile.fileName());
    {
        SettingsStore &s = f.launch();
        s.setIngestFolder(ingest);
        s.setCodeReplacementsFile(codes);
        s.setDestinationFolder(destination);
        s.setCaptionStyle(CaptionStyle::gettySports);
        s.setFallbackBehavior(FallbackBehavior::omitCaption);
        s.setIncludeOffenseDefense(true);
        s.setSport(Sport::horseRacing);
        s.setAutoMode(true);
        s.setUseTeamIdentification(true);
        // The leading and trailing spaces and the comma must survive the file unchanged.
        s.setTeam1Name(QStringLiteral(" Lakers, LA "));
        s.setTeam1Color(QStringLiteral("Purple"));
        s.setTeam2Name(QStringLiteral("Celtics"));
        s.setTeam2Color(QStringLiteral("Green"));
        s.setPrioritizeAudioFiles(true);
        s.setAlwaysOverwriteCaptions(false);
        s.setAppendCreditToCaption(false);
        s.setLaunchWithPhotoMechanic(true);
        s.setDefaultRightsFallback(QStringLiteral("© Jane Doe / Agency"));
        s.setSourceType(SourceType::ftp);
        s.setFtpHost(QStringLiteral("ftp.example.com"));
        s.setFtpUsername(QStringLiteral("jane"));
        s.setFtpPassword(QStringLiteral("ftp-secret-99"));
        s.setFtpPath(QStringLiteral("/uploads/game 1"));
        s.setFtpPort(2121);
        // Lets the queued bookmark saves run now. The next launch() resets this store first, and a
        // store gone before its save runs saves nothing.
        test::processQueuedEvents();
    }
    SettingsStore &s = f.launch();
    EXPECT_EQ(s.ingestFolder(), ingest);
    EXPECT_EQ(s.codeReplacementsFile(), codes);
    EXPECT_EQ(s.destinationFolder(), destination);
    EXPECT_EQ(s.captionStyle(), CaptionStyle::gettySports);
    EXPECT_EQ(s.fallbackBehavior(), FallbackBehavior::omitCaption);
    EXPECT_EQ(s.sport(), Sport::horseRacing);
    // False although it was set true, because setSport(horseRacing) came later, and leaving
    // football switches it off.
    EXPECT_FALSE(s.includeOffenseDefense());
    EXPECT_TRUE(s.autoMode());
    EXPECT_TRUE(s.useTeamIdentification());
    EXPECT_EQ(s.team1Name(), QStringLiteral(" Lakers, LA "));
    EXPECT_EQ(s.team1Color(), QStringLiteral("Purple"));
    EXPECT_EQ(s.team2Name(), QStringLiteral("Celtics"));
    EXPECT_EQ(s.team2Color(), QStringLiteral("Green"));
    EXPECT_TRUE(s.prioritizeAudioFiles());
    EXPECT_FALSE(s.alwaysOverwriteCaptions());
    EXPECT_FALSE(s.appendCreditToCaption());
    EXPECT_TRUE(s.launchWithPhotoMechanic());
    EXPECT_EQ(s.defaultRightsFallback(), QStringLiteral("© Jane Doe / Agency"));
    EXPECT_EQ(s.sourceType(), SourceType::ftp);
    EXPECT_EQ(s.ftpHost(), QStringLiteral("ftp.example.com"));
    EXPECT_EQ(s.ftpUsername(), QStringLiteral("jane"));
    EXPECT_EQ(s.ftpPassword(), QStringLiteral("ftp-secret-99"));
    EXPECT_EQ(s.ftpPath(), QStringLiteral("/uploads/game 1"));
    EXPECT_EQ(s.ftpPort(), 2121);

    EXPECT_EQ(f.stored(QStringLiteral("captionStyle")).toString(), QStringLiteral("gettySports"));
    // The FTP password is restored from the secret store and never written to the settings file.
    EXPECT_FALSE(f.settingsText().contains("ftp-secret-99"));
}

TEST_F(SettingsStoreTest, StoredGarbageFallsBackToDefaultsWithoutWritingBack)
{
    // Each value is unusable in a different way: wrong case, stray quotes, an unknown name, a
    // non-integer port, an invalid boolean, a comma list, and an unreadable bookmark.
    f.writeSettings("captionStyle=\" apSports\"\n"
                    "fallbackBehavior=Omit\n"
                    "sport=Football\n"
                    "sourceType=FTP\n"
                    "transferProtocol=scp\n"
                    "ftpPort=twenty-one\n"
                    "autoMode=banana\n"
                    "team1Color=Red, Blue\n"
                    "alwaysOverwriteCaptions=false\n"
                    "ingestFolder=@ByteArray(\\0\\x1)\n");
    test::LogCapture log;
    SettingsStore &s = f.launch();
    EXPECT_EQ(s.captionStyle(), CaptionStyle::apSports);
    EXPECT_EQ(s.fallbackBehavior(), FallbackBehavior::attemptCaption);
    EXPECT_EQ(s.sport(), Sport::football);
    EXPECT_EQ(s.sourceType(), SourceType::local);
    EXPECT_EQ(s.transferProtocol(), TransferProtocol::ftp);
    EXPECT_EQ(s.ftpPort(), 21);
    EXPECT_FALSE(s.autoMode());
    // The unquoted comma makes the INI reader return a list rather than one string, so the default
    // Blue is used.
    EXPECT_EQ(s.team1Color(), QStringLiteral("Blue"));
    EXPECT_FALSE(s.alwaysOverwriteCaptions()); // a stored false is kept
    EXPECT_EQ(s.ingestFolder(), std::nullopt);

    // Only the port (no integer) is written back, and the unusable bookmark is removed.
    EXPECT_EQ(f.stored(QStringLiteral("ftpPort")).toString(), QStringLiteral("21"));
    // Unusable values are ignored, not rewritten: the file keeps "Football".
    EXPECT_EQ(f.stored(QStringLiteral("sport")).toString(), QStringLiteral("Football"));
    EXPECT_FALSE(f.storedKeys().contains(QStringLiteral("ingestFolder")));
    EXPECT_EQ(log.matching(QStringLiteral("[SettingsStore] Failed to load bookmark for ingestFolder: ")).size(), 1);
}

TEST_F(SettingsStoreTest, AnUnreadableSettingsFileStartsWithDefaults)
{
    // A directory at the file's path makes it unreadable. The store still starts on defaults, logs
    // the read failure, and keeps later writes in memory.
    ASSERT_TRUE(QDir().mkpath(f.settingsPath())); // a folder where the file should be
    test::LogCapture log;
    SettingsStore &s = f.launch();
    EXPECT_EQ(s.sport(), Sport::football);
    EXPECT_TRUE(s.alwaysOverwriteCaptions());
    s.setSport(Sport::soccer);
    EXPECT_EQ(s.sport(), Sport::soccer);
    EXPECT_FALSE(log.matching(QStringLiteral("[UserDefaults] Could not read")).isEmpty());
}

// Start-up rules for the FTP port and protocol, then later protocol changes.
TEST_F(SettingsStoreTest, PortFollowsTheProtocolOnlyFromTheOtherStandardPort)
{
    struct Case {
        const char *ini;
        TransferProtocol protocol;
        int port;
    };
    // An ftp source with a stored sftp protocol starts as ftp. A local source with sftp and no
    // port moves from 21 to 22. A custom port such as 2121 is kept. Port 22 with ftp stays 22 at
    // start-up. The resulting protocol and port are written back to the file.
    const Case startups[] = {
        {"sourceType=ftp\ntransferProtocol=sftp\n", TransferProtocol::ftp, 21},
        {"sourceType=local\ntransferProtocol=sftp\n", TransferProtocol::sftp, 22},
        {"sourceType=ftp\ntransferProtocol=sftp\nftpPort=2121\n", TransferProtocol::ftp, 2121},
        {"sourceType=local\ntransferProtocol=ftp\nftpPort=22\n", TransferProtocol::ftp, 22},
    };
    // writeSettings opens the file write-only, which truncates it, so no key from the previous
    // case leaks into the next.
    for (const Case &c : startups) {
        f.writeSettings(c.ini);
        SettingsStore &s = f.launch();
        EXPECT_EQ(s.transferProtocol(), c.protocol) << c.ini;
        EXPECT_EQ(s.ftpPort(), c.port) << c.ini;
        EXPECT_EQ(f.stored(QStringLiteral("ftpPort")).toInt(), c.port) << c.ini;
        EXPECT_EQ(f.stored(QStringLiteral("transferProtocol")).toString(), rawValue(c.protocol)) << c.ini;
    }

    f.writeSettings("");
    SettingsStore &s = f.launch();
    // After start-up, switching the protocol moves the port between 21 and 22. A custom 2121 stays
    // put, while the new protocol is still saved.
    s.setTransferProtocol(TransferProtocol::sftp);
    EXPECT_EQ(s.ftpPort(), 22);
    s.setTransferProtocol(TransferProtocol::ftp);
    EXPECT_EQ(s.ftpPort(), 21);
    s.setFtpPort(2121);
    s.setTransferProtocol(TransferProtocol::sftp);
    EXPECT_EQ(s.ftpPort(), 2121);
    EXPECT_EQ(f.stored(QStringLiteral("transferProtocol")).toString(), QStringLiteral("sftp"));
}

// The second listener reads the file when includeOffenseDefenseChanged fires. "soccer off"
// therefore shows that sportChanged came first and that the sport was already saved by then.
TEST_F(SettingsStoreTest, LeavingFootballSwitchesOffenseDefenseOffAfterSavingTheSport)
{
    SettingsStore &s = f.launch();
    s.setIncludeOffenseDefense(true);
    s.setSport(Sport::football);
    EXPECT_TRUE(s.includeOffenseDefense());

    QStringList order;
    QObject::connect(&s, &SettingsStore::sportChanged, [&](Sport sport) { order << rawValue(sport); });
    QObject::connect(&s, &SettingsStore::includeOffenseDefenseChanged, [&](bool on) {
        order << (f.stored(QStringLiteral("sport")).toString() + (on ? " on" : " off"));
    });
    s.setSport(Sport::soccer);
    EXPECT_FALSE(s.includeOffenseDefense());
    EXPECT_EQ(order, (QStringList{"soccer", "soccer off"}));
    EXPECT_EQ(f.stored(QStringLiteral("includeOffenseDefense")).toString(), QStringLiteral("false"));
}

// Choosing ftp keeps the status; only a local source clears it to nullopt.
TEST_F(SettingsStoreTest, OnlyALocalSourceClearsTheConnectionStatus)
{
    SettingsStore &s = f.launch();
    s.setFtpConnectionStatus(QStringLiteral("Connection successful"));
    s.setSourceType(SourceType::ftp);
    EXPECT_EQ(s.ftpConnectionStatus(), QStringLiteral("Connection successful"));
    s.setSourceType(SourceType::local);
    EXPECT_EQ(s.ftpConnectionStatus(), std::nullopt);
}

// Setters announce every call, even when the value stays the same. changed fires once per setter
// call, three here. The default false is still written to the file.
TEST_F(SettingsStoreTest, ObserversHearEveryWriteIncludingUnchangedValues)
{
    SettingsStore &s = f.launch();
    QSignalSpy autoMode(&s, &SettingsStore::autoModeChanged);
    QSignalSpy host(&s, &SettingsStore::ftpHostChanged);
    QSignalSpy any(&s, &SettingsStore::changed);
    s.setAutoMode(false);
    s.setAutoMode(false);
    s.setFtpHost(QString());
    EXPECT_EQ(autoMode.count(), 2);
    EXPECT_EQ(host.count(), 1);
    EXPECT_EQ(any.count(), 3);
    EXPECT_EQ(f.stored(QStringLiteral("autoMode")).toString(), QStringLiteral("false"));
}

// Two setters before the queue runs leave only the second folder stored, because the save reads
// the value current when it runs. Saving nullopt removes the key.
TEST_F(SettingsStoreTest, BookmarkSavesRunLaterWithTheValueCurrentThen)
{
    const QUrl first = makeFolder(f.env, QStringLiteral("first"));
    const QUrl second = makeFolder(f.env, QStringLiteral("second"));
    SettingsStore &s = f.launch();
    s.setIngestFolder(first);
    EXPECT_FALSE(f.storedKeys().contains(QStringLiteral("ingestFolder"))); // not saved yet
    s.setIngestFolder(second);
    test::processQueuedEvents();
    EXPECT_EQ(f.stored(QStringLiteral("ingestFolder")).toString(), second.toLocalFile());

    s.setIngestFolder(std::nullopt);
    test::processQueuedEvents();
    EXPECT_FALSE(f.storedKeys().contains(QStringLiteral("ingestFolder")));

    // A store that is gone before its save runs saves nothing.
    s.setCodeReplacementsFile(first);
    // Destroying the store before the queue runs drops its pending save.
    f.store.reset();
    test::processQueuedEvents();
    EXPECT_FALSE(f.storedKeys().contains(QStringLiteral("codeReplacementsFile")));
}

// After the folder is deleted, the next launch logs one failure ending in " - clearing", drops the
// key and reports nullopt. A new choice is then stored and read back by a further launch.
TEST_F(SettingsStoreTest, ABookmarkWhosePathVanishedIsClearedAndAFreshChoiceIsStored)
{
    const QUrl folder = makeFolder(f.env, QStringLiteral("Game Day"));
    f.launch().setIngestFolder(folder);
    test::processQueuedEvents();
    ASSERT_TRUE(QDir(folder.toLocalFile()).removeRecursively());

    test::LogCapture log;
    SettingsStore &s = f.launch();
    EXPECT_EQ(s.ingestFolder(), std::nullopt);
    EXPECT_FALSE(f.storedKeys().contains(QStringLiteral("ingestFolder")));
    const QStringList lines = log.matching(QStringLiteral("[SettingsStore] Failed to load bookmark for ingestFolder: "));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().endsWith(QStringLiteral(" - clearing")));

    const QUrl again = makeFolder(f.env, QStringLiteral("Game Day 2"));
    s.setIngestFolder(again);
    test::processQueuedEvents();
    EXPECT_EQ(f.launch().ingestFolder(), again);
}

// An https URL cannot become a bookmark. The earlier destination stays in the file, and one
// failure line is logged.
TEST_F(SettingsStoreTest, ABookmarkThatCannotBeCreatedLeavesTheStoredOneAlone)
{
    const QUrl folder = makeFolder(f.env, QStringLiteral("kept"));
    SettingsStore &s = f.launch();
    s.setDestinationFolder(folder);
    test::processQueuedEvents();
    test::LogCapture log;
    s.saveBookmark(QUrl(QStringLiteral("https://example.com/folder")), QStringLiteral("destinationFolder"));
    EXPECT_EQ(f.stored(QStringLiteral("destinationFolder")).toString(), folder.toLocalFile());
    EXPECT_EQ(log.matching(QStringLiteral("[SettingsStore] Failed to save bookmark for destinationFolder: ")).size(), 1);
}

// Saving an empty password deletes the secret item instead of storing an empty one; the next
// launch reads an empty string.
TEST_F(SettingsStoreTest, AnEmptyFtpPasswordDeletesTheSecretItem)
{
    SettingsStore &s = f.launch();
    s.setFtpPassword(QStringLiteral("ftp-secret-99"));
    EXPECT_EQ(f.keychain.getPassword(QStringLiteral("FTPPassword")), QStringLiteral("ftp-secret-99"));
    s.setFtpPassword(QString());
    EXPECT_EQ(f.keychain.getPassword(QStringLiteral("FTPPassword")), std::nullopt);
    EXPECT_EQ(f.launch().ftpPassword(), QString());
}

// A key left in the settings file is read, copied to the secret store and removed from the file.
// Other keys stay, and the log announces the move without the key text.
TEST_F(SettingsStoreTest, ALegacyKeyIsReadThenMovedOutOfTheSettingsFile)
{
    f.writeSettings("OPENAI_API_KEY=sk-legacy-0123456789\nsport=soccer\n");
    test::LogCapture log;
    SettingsStore &s = f.launch();
    EXPECT_TRUE(s.hasAPIKey());
    EXPECT_EQ(s.openAIAPIKey(), QStringLiteral("sk-legacy-0123456789"));
    EXPECT_EQ(f.keychain.getPassword(QStringLiteral("OPENAI_API_KEY")), QStringLiteral("sk-legacy-0123456789"));
    EXPECT_FALSE(f.settingsText().contains("sk-legacy"));
    EXPECT_EQ(f.stored(QStringLiteral("sport")).toString(), QStringLiteral("soccer"));
    EXPECT_TRUE(log.contains(QStringLiteral("[SettingsStore] Moved the OpenAI API key from the settings file into the secret store")));
    for (const QString &line : log.lines())
        EXPECT_FALSE(line.contains(QStringLiteral("sk-legacy"))) << line.toStdString();
}

// Saving writes only to the secret store. Removing must delete both the secret and any copy in the
// file, or the next launch would bring the key back.
TEST_F(SettingsStoreTest, ARemovedKeyDoesNotComeBackFromTheSettingsFile)
{
    SettingsStore &s = f.launch();
    ASSERT_TRUE(s.saveOpenAIAPIKey(QStringLiteral("sk-new-0123456789")));
    EXPECT_EQ(s.openAIAPIKey(), QStringLiteral("sk-new-0123456789"));
    EXPECT_FALSE(f.settingsText().contains("sk-new"));

    f.writeSettings("OPENAI_API_KEY=sk-legacy-0123456789\n"); // as an older version left it
    SettingsStore &relaunched = f.launch();
    ASSERT_TRUE(relaunched.removeOpenAIAPIKey());
    EXPECT_EQ(relaunched.openAIAPIKey(), QString());
    EXPECT_FALSE(f.settingsText().contains("OPENAI_API_KEY"));
    EXPECT_FALSE(f.launch().hasAPIKey());
}

// With no secret service, the key in the file is still read and stays there. Saving fails rather
// than falling back to the file, and the unavailability is logged once.
TEST_F(SettingsStoreTest, WithoutASecretStoreTheLegacyKeyStaysAndSavingReportsFailure)
{
    memory->setAvailable(false);
    f.writeSettings("OPENAI_API_KEY=sk-legacy-0123456789\n");
    test::LogCapture log;
    SettingsStore &s = f.launch();
    EXPECT_EQ(s.openAIAPIKey(), QStringLiteral("sk-legacy-0123456789"));
    EXPECT_TRUE(f.settingsText().contains("OPENAI_API_KEY")); // nowhere else to keep it
    EXPECT_FALSE(s.saveOpenAIAPIKey(QStringLiteral("sk-other-0123456789")));
    EXPECT_FALSE(f.settingsText().contains("sk-other"));
    EXPECT_EQ(log.matching(QStringLiteral("[KeychainHelper] No secret service is available")).size(), 1);
}

namespace {

// Counts the reads that reach the secret store.
class CountingSecretStore : public MemorySecretStore
{
public:
    // Counts each lookup, then answers as the in-memory store would.
    SecretResult find(const QString &service, const QString &account) override
    {
        ++finds;
        return MemorySecretStore::find(service, account);
    }
    int finds = 0;
};

} // namespace

// cachedOpenAIAPIKey is filled at launch and never queries the secret store. openAIAPIKey reads
// the secret store and refreshes the copy, and save and remove update it.
TEST(SettingsStoreKeyCache, FollowsEveryReadSaveAndRemoveWithoutAskingTheSecretStore)
{
    auto secrets = std::make_shared<CountingSecretStore>();
    test::SettingsStoreFixture f{secrets};
    ASSERT_TRUE(f.keychain.savePassword(QStringLiteral("sk-start"), QStringLiteral("OPENAI_API_KEY")));
    SettingsStore &s = f.launch();
    EXPECT_EQ(s.cachedOpenAIAPIKey(), QStringLiteral("sk-start")) << "filled at start";

    // Changed behind the store's back: the copy keeps the old key, and reading it asks nobody.
    ASSERT_TRUE(f.keychain.savePassword(QStringLiteral("sk-elsewhere"), QStringLiteral("OPENAI_API_KEY")));
    // Taken after launch and the direct savePassword, so only the cached reads below are measured.
    const int findsBefore = secrets->finds;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(s.cachedOpenAIAPIKey(), QStringLiteral("sk-start"));
    EXPECT_EQ(secrets->finds, findsBefore);

    EXPECT_EQ(s.openAIAPIKey(), QStringLiteral("sk-elsewhere"));
    EXPECT_EQ(s.cachedOpenAIAPIKey(), QStringLiteral("sk-elsewhere")) << "a read refreshes it";
    ASSERT_TRUE(s.saveOpenAIAPIKey(QStringLiteral("  ")));
    EXPECT_EQ(s.cachedOpenAIAPIKey(), QStringLiteral("  ")) << "kept as given, blanks included";
    ASSERT_TRUE(s.removeOpenAIAPIKey());
    EXPECT_EQ(s.cachedOpenAIAPIKey(), QString());

    ASSERT_TRUE(s.saveOpenAIAPIKey(QStringLiteral("sk-kept")));
    // An unavailable secret store makes the removal fail.
    secrets->setAvailable(false);
    EXPECT_FALSE(s.removeOpenAIAPIKey());
    EXPECT_EQ(s.cachedOpenAIAPIKey(), QStringLiteral("sk-kept")) << "a failed removal leaves the key, and the copy";
}
