#include "IngestFixture.h"

#include "support/ImageFixtures.h"
#include "support/LogCapture.h"
#include "support/PrivateSession.h"

#include <QElapsedTimer>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <optional>
#include <thread>

namespace varnel {
namespace {

using namespace std::chrono_literals;

const QString kAPIKey = QStringLiteral("sk-test-auto-mode-0123456789");

// Records every text of the status line and every value of the countdown, as the main window
// would show them.
struct StatusRecorder {
    explicit StatusRecorder(StatusStore &status)
    {
        QObject::connect(&status, &StatusStore::changed, &context, [this, &status] {
            if (status.lastMessage() != lastMessage) {
                lastMessage = status.lastMessage();
                messages.append(lastMessage.value_or(QStringLiteral("<none>")));
            }
            countdowns.append(status.nextScanCountdown().value_or(-1));
        });
    }
    QObject context;
    std::optional<QString> lastMessage;
    QStringList messages;
    QList<int> countdowns; // -1: hidden
};

class AutoMode : public ::testing::Test
{
protected:
    void SetUp() override { REQUIRE_PRIVATE_SESSION(); }

    // Auto mode with short times, unless the test gives its own; its settings follower.
    AutoModeDriver &driver(AutoModeTiming timing = {50ms, 10s, 10s, {0ms, 3}})
    {
        m_parts = std::make_unique<test::AutoModeParts>(fixture, timing);
        return m_parts->driver;
    }
    void chooseRoster() { fixture.settings.setCodeReplacementsFile(QUrl::fromLocalFile(fixture.rosterPath())); }
    void watchFolder() { fixture.settings.setIngestFolder(QUrl::fromLocalFile(fixture.folder())); }
    // "autoMode" as a later start would read it from the settings file.
    QVariant storedAutoMode() const
    {
        return QSettings(fixture.defaults.filePath(), QSettings::IniFormat).value(QStringLiteral("autoMode"));
    }
    static int count(const test::LogCapture &log, const QString &line) { return int(log.lines().count(line)); }

    test::IngestFixture fixture;
    std::unique_ptr<test::AutoModeParts> m_parts;
};

// A burst of writes gives one application, half a second after the last of them, with the last
// values.
TEST_F(AutoMode, AppliesABurstOfChangesOnceAfterTheQuietTime)
{
    fixture.settings.saveOpenAIAPIKey(kAPIKey);
    chooseRoster();
    watchFolder();
    AutoModeDriver &autoMode = driver(AutoModeTiming{});
    EXPECT_EQ(AutoModeTiming{}.quietTime, 500ms);
    test::LogCapture log;
    StatusRecorder status(fixture.status);

    autoMode.setupAutoModeObservers();
    // Four rounds of writes a tenth of a second apart. A timer writes them: timers fire in the
    // order they are due, so however late a loaded machine runs the event loop, the next round
    // comes before the quiet time that the last one started ends.
    int rounds = 0;
    const auto writeRound = [&] {
        fixture.settings.setAutoMode(rounds % 2 == 0);
        fixture.settings.setFtpHost(QStringLiteral("ftp.example.org"));
        fixture.settings.setSourceType(SourceType::local);
        ++rounds;
    };
    QTimer nextRound;
    nextRound.setTimerType(Qt::PreciseTimer);
    nextRound.callOnTimeout([&] {
        writeRound();
        if (rounds == 4)
            nextRound.stop();
    });
    writeRound();
    nextRound.start(100ms);
    ASSERT_TRUE(test::waitUntil([&] { return rounds == 4; }));
    QElapsedTimer sinceLastWrite;
    // The application comes after one quiet time, not two. The event loop of a loaded machine
    // may run late by any time, so this goes by its timers rather than by a stopwatch: they fire
    // in the order they are due, however late. A timer of one and a half quiet times, started as
    // the change is published right after the driver's own, queues a look that runs after the
    // application the driver's timer queued; a second wait would put the application after it.
    const QString applied = QStringLiteral("[AppDelegate] Auto mode off - stopped watching");
    std::optional<bool> appliedBeforeTheLook;
    QObject watch;
    QObject::connect(
        &fixture.settings, &SettingsStore::autoModeChanged, &watch,
        [&] {
            QTimer::singleShot(AutoModeTiming{}.quietTime * 3 / 2, Qt::PreciseTimer, &watch, [&] {
                QMetaObject::invokeMethod(
                    &watch, [&] { appliedBeforeTheLook = count(log, applied) == 1; }, Qt::QueuedConnection);
            });
        },
        Qt::SingleShotConnection);
    // The quiet time starts when the change is published, before the settings file is written
    // (which a busy disk can make slow), so the stopwatch starts before the write.
    sinceLastWrite.start();
    fixture.settings.setAutoMode(false);
    ASSERT_TRUE(test::waitUntil([&] { return !status.messages.isEmpty(); }));
    // The event loop's timers may fire a few milliseconds early.
    EXPECT_GE(sinceLastWrite.elapsed(), 490);
    ASSERT_TRUE(test::waitUntil([&] { return appliedBeforeTheLook.has_value(); }));
    EXPECT_TRUE(*appliedBeforeTheLook) << "the quiet time was waited twice";
    // Nothing further follows, however long one waits.
    QTest::qWait(700);
    EXPECT_EQ(status.messages, QStringList{"Auto mode: Off"});
    EXPECT_EQ(count(log, "[AppDelegate] Auto mode off - stopped watching"), 1);
    EXPECT_TRUE(log.matching("Auto mode on").isEmpty());
    EXPECT_EQ(fixture.status.nextScanCountdown(), std::nullopt);
}

// Every start that cannot proceed says why; all but the missing folder switch auto mode off,
// which half a second later reads "Auto mode: Off".
TEST_F(AutoMode, FailedStartsSayWhyAndSwitchAutoModeOff)
{
    struct Row {
        const char *name;
        bool apiKey;
        bool chosenRoster;
        bool rosterInFolder;
        bool folder;
        QStringList messages;
        std::optional<QString> notification; // the missing item
        QStringList logLines;
        bool autoModeAfter;
    };
    const QList<Row> rows{
        {"no API key",
         false,
         true,
         false,
         true,
         {"Auto mode: OpenAI API key required", "Auto mode: Off"},
         QStringLiteral("OpenAI API Key"),
         {"[AppDelegate] Auto mode off - stopped watching"},
         false},
        {"no Code Replacements file",
         true,
         false,
         false,
         true,
         {"Auto mode: Code Replacements File required", "Auto mode: Off"},
         QStringLiteral("Code Replacements File"),
         {"[AppDelegate] Auto mode: No code replacements file found (manual or auto-discovered)",
          "[AppDelegate] Auto mode off - stopped watching"},
         false},
        {"no watch folder",
         true,
         true,
         false,
         false,
         {"Auto mode: No folder selected"},
         std::nullopt,
         {"[AppDelegate] Auto mode on but no folder selected"},
         true},
        {"a default-named roster in the folder",
         true,
         false,
         true,
         true,
         {"Auto mode: Watching photos"},
         std::nullopt,
         {},
         true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        test::IngestFixture rowFixture;
        ASSERT_TRUE(rowFixture.startNotificationService());
        if (row.apiKey)
            rowFixture.settings.saveOpenAIAPIKey(kAPIKey);
        if (row.chosenRoster)
            rowFixture.settings.setCodeReplacementsFile(QUrl::fromLocalFile(rowFixture.rosterPath()));
        if (row.rosterInFolder)
            test::writeFile(rowFixture.path(QStringLiteral("code_replacements.txt")), "12\tDale Vornholt\n");
        if (row.folder)
            rowFixture.settings.setIngestFolder(QUrl::fromLocalFile(rowFixture.folder()));
        rowFixture.settings.setAutoMode(true);
        test::AutoModeParts autoMode(rowFixture, {50ms, 10s, 10s, {0ms, 3}});
        test::LogCapture log;
        StatusRecorder status(rowFixture.status);

        autoMode.driver.setupAutoModeObservers();
        ASSERT_TRUE(test::waitUntil([&] {
            return status.messages.size() >= row.messages.size() && rowFixture.notifications.postsInFlight() == 0;
        }));

        EXPECT_EQ(status.messages, row.messages);
        EXPECT_EQ(rowFixture.settings.autoMode(), row.autoModeAfter);
        EXPECT_EQ(QSettings(rowFixture.defaults.filePath(), QSettings::IniFormat).value("autoMode").toBool(),
                  row.autoModeAfter);
        // A start that goes through logs its own line, and no other.
        QStringList driverLines = log.matching(QStringLiteral("[AppDelegate] Auto mode"));
        const qsizetype started = driverLines.removeAll(
            QStringLiteral("[AppDelegate] Auto mode on - polling %1 every 10 seconds").arg(rowFixture.folder()));
        EXPECT_EQ(started, row.autoModeAfter && row.folder ? 1 : 0);
        EXPECT_EQ(driverLines, row.logLines);
        if (row.notification) {
            ASSERT_EQ(rowFixture.notificationService->received().size(), 1);
            EXPECT_EQ(rowFixture.notificationService->received().first().summary, "Configuration Required");
            EXPECT_TRUE(
                rowFixture.notificationService->received().first().body.startsWith(*row.notification + " is missing"));
        } else {
            EXPECT_TRUE(rowFixture.notificationService->received().isEmpty());
        }
        // The countdown shows while the folder is watched.
        if (row.autoModeAfter && row.folder)
            EXPECT_EQ(rowFixture.status.nextScanCountdown(), 9);
        else
            EXPECT_EQ(rowFixture.status.nextScanCountdown(), std::nullopt);
    }
}

// Local mode scans at once, then at every poll; the countdown starts at 9 at each, falls by one
// per tick and stops at 0.
TEST_F(AutoMode, ScansAtOnceThenAtEveryPollWithACountdown)
{
    fixture.settings.saveOpenAIAPIKey(kAPIKey);
    chooseRoster();
    watchFolder();
    fixture.settings.setAutoMode(true);
    AutoModeDriver &autoMode = driver({20ms, 400ms, 10ms, {0ms, 3}});
    test::LogCapture log;
    StatusRecorder status(fixture.status);

    autoMode.setupAutoModeObservers();
    ASSERT_TRUE(test::waitUntil([&] { return count(log, "[AppDelegate] Polling folder...") >= 2; }));
    fixture.settings.setAutoMode(false);
    ASSERT_TRUE(test::waitUntil([&] { return fixture.status.lastMessage() == QStringLiteral("Auto mode: Off"); }));

    EXPECT_EQ(status.messages.value(0), "Auto mode: Watching photos");
    EXPECT_EQ(log.lines().value(log.lines().indexOf(QStringLiteral("[AppDelegate] Auto mode on - polling ")
                                                    + fixture.folder() + QStringLiteral(" every 10 seconds"))
                                + 1),
              "[AppDelegate] Scanning directory: photos")
        << "the first scan follows the start at once";
    EXPECT_GE(count(log, "[AppDelegate] Scanning directory: photos"), 3);

    const QList<int> values = status.countdowns;
    const qsizetype first = values.indexOf(9);
    ASSERT_GE(first, 0);
    int restarts = 0;
    bool reachedZero = false;
    for (qsizetype i = first + 1; i < values.size() && values.at(i) != -1; ++i) {
        const int previous = values.at(i - 1);
        const int value = values.at(i);
        reachedZero = reachedZero || value == 0;
        if (value == 9 && previous != 9) {
            ++restarts;
            continue;
        }
        EXPECT_TRUE(value == std::max(previous - 1, 0) || value == previous) << previous << " then " << value;
    }
    EXPECT_TRUE(reachedZero);
    EXPECT_GE(restarts, 2);
    EXPECT_EQ(values.last(), -1) << "switched off, the countdown is hidden";
    // Switched off, it polls no more.
    const int polls = count(log, "[AppDelegate] Polling folder...");
    QTest::qWait(1000);
    EXPECT_EQ(count(log, "[AppDelegate] Polling folder..."), polls);
}

// Switched off while a tick of the countdown is on its way to the status line, auto mode leaves
// the countdown hidden.
TEST_F(AutoMode, TheCountdownStaysHiddenOnceAutoModeIsOff)
{
    fixture.settings.saveOpenAIAPIKey(kAPIKey);
    chooseRoster();
    watchFolder();
    // The settings applied at the next turn of the event loop, a tick every millisecond.
    AutoModeDriver &autoMode = driver({0ms, 10s, 1ms, {0ms, 3}});
    autoMode.setupAutoModeObservers();
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        fixture.settings.setAutoMode(true);
        ASSERT_TRUE(test::waitUntil([&] { return fixture.status.nextScanCountdown().value_or(9) < 9; }));
        fixture.settings.setAutoMode(false);
        // The event loop comes back late, as on a busy machine: the switch and a tick are both
        // due at once.
        std::this_thread::sleep_for(3ms);
        ASSERT_TRUE(
            test::waitUntil([&] { return fixture.status.lastMessage() == QStringLiteral("Auto mode: Off"); }));
        test::processQueuedEvents();
        EXPECT_EQ(fixture.status.nextScanCountdown(), std::nullopt);
    }
}

// Writing a setting its own value re-applies auto mode: the timers and the countdown start again
// and a new first scan runs.
TEST_F(AutoMode, AnUnchangedWriteStartsAgain)
{
    fixture.settings.saveOpenAIAPIKey(kAPIKey);
    chooseRoster();
    watchFolder();
    fixture.settings.setFtpHost(QStringLiteral("ftp.example.org"));
    fixture.settings.setAutoMode(true);
    AutoModeDriver &autoMode = driver({20ms, 10s, 100ms, {0ms, 3}});
    test::LogCapture log;
    const QString started
        = QStringLiteral("[AppDelegate] Auto mode on - polling %1 every 10 seconds").arg(fixture.folder());

    autoMode.setupAutoModeObservers();
    ASSERT_TRUE(test::waitUntil([&] { return fixture.status.nextScanCountdown().value_or(9) <= 7; }));
    fixture.settings.setFtpHost(QStringLiteral("ftp.example.org"));
    ASSERT_TRUE(test::waitUntil([&] { return count(log, "[AppDelegate] Scanning directory: photos") == 2; }));
    EXPECT_EQ(count(log, started), 2);
    EXPECT_GE(fixture.status.nextScanCountdown(), 8) << "back to 9, a tick at most later";
    EXPECT_EQ(storedAutoMode().toBool(), true);
}

} // namespace
} // namespace varnel
