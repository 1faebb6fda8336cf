/*
 * Exercises the settings window through its widgets: the API key tab over a counting in-memory
 * secret store, keyboard focus, the launch switch's notification, captioning choices, FTP
 * connection tests with fake clients or a local FTP server, statistics, and the prompt cache
 * against a manual clock. The fixture builds one ApplicationContext from these fakes and creates
 * the view lazily on the first view() call, so a test can fill settings, stored keys, the clock or
 * the FTP client factory before the view reads them. Confirmations go through ScriptedAlerts,
 * whose answer label a test sets before the coroutine to choose each outcome.
 */
#include "UiTestContext.h"

#include "ingest/FTPClient.h"
#include "ingest/FileTransferClient.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "services/PromptService.h"
#include "services/PromptTemplates.h"
#include "stores/SettingsStore.h"
#include "stores/StatusStore.h"
#include "stores/UsageTracker.h"
#include "support/FtpTestServer.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/RunCoroutine.h"
#include "support/ScriptedAlerts.h"
#include "support/TempEnvironment.h"
#include "ui/shared/NamedColors.h"
#include "ui/shared/SegmentedControl.h"
#include "ui/shared/Switch.h"
#include "ui/shared/TextStyles.h"
#include "ui/shared/UrlOpener.h"
#include "ui/windows/SettingsTabs.h"
#include "ui/windows/SettingsView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

namespace varnel {
namespace {

// Counts the writes that reach the secret store.
class CountingSecretStore : public MemorySecretStore
{
public:
    // Counts every write attempt, including ones the base store then refuses, so a test can tell
    // exactly how many keystrokes reached the store.
    SecretResult store(const QString &service, const QString &account, const QByteArray &secret) override
    {
        ++stores;
        return MemorySecretStore::store(service, account, secret);
    }
    int stores = 0;
};

// A connection test whose answer the test gives when it likes.
class ControlledClient : public QObject, public FileTransferClient
{
    Q_OBJECT

public:
    // Only testConnection matters here; every other call finishes at once with an empty or zero
    // result.
    QCoro::Task<QList<FTPFileInfo>> listFiles() override { co_return {}; }
    QCoro::Task<> downloadFile(QString, QString, bool, std::optional<qint64>, Progress, QString) override
    {
        co_return;
    }
    QCoro::Task<qint64> getFileSize(QString) override { co_return 0; }
    QCoro::Task<FileStability> waitForFileToStabilize(QString, double, double) override { co_return {}; }
    QCoro::Task<BatchStability> waitForBatchToStabilize(QStringList, double, double) override { co_return {}; }
    // Subscribes to answered before setting asked, so an answer given as soon as a test sees asked
    // cannot be missed; it then returns whatever the latest answer() passed.
    QCoro::Task<bool> testConnection() override
    {
        auto answered = qCoro(this, &ControlledClient::answered);
        asked = true;
        co_await answered;
        co_return m_answer;
    }
    // Stores the value before emitting, so the waiting test coroutine reads the value from this
    // call.
    void answer(bool value)
    {
        m_answer = value;
        Q_EMIT answered();
    }
    // The view has asked for the test and waits for its answer.
    bool asked = false;

Q_SIGNALS:
    void answered();

private:
    bool m_answer = false;
};

class SettingsViewTest : public ::testing::Test
{
protected:
    // Members are built in declaration order, so makeContext already sees the clock and the secret
    // store; a derived test can pass its own store.
    explicit SettingsViewTest(std::shared_ptr<MemorySecretStore> secretStore = std::make_shared<CountingSecretStore>())
        : secrets(std::move(secretStore))
        , context(makeContext())
        , settings(context->settings())
    {
    }

    std::unique_ptr<ApplicationContext> makeContext()
    {
        ApplicationContext::Options options;
        options.installation = InstallationConfig();
        options.secrets = secrets;
        options.notifications = DesktopNotifications(QDBusConnection(QStringLiteral("varnel-tests-no-bus")));
        // The manual clock lets a test age prompt cache entries second by second.
        options.clock = clock.clock();
        return std::make_unique<ApplicationContext>(std::move(options));
    }

    // The view, shown at the window's size; `factory` replaces the FTP client.
    ui::SettingsView &view(ui::SettingsView::FTPClientFactory factory = {})
    {
        // The view is made only once: a factory passed on a later call is ignored, so a test
        // needing fakes must pass them on its first call; m_view.reset() forces a fresh view.
        if (!m_view) {
            m_view = std::make_unique<ui::SettingsView>(
                ui::SettingsView::Services{&settings, &context->status(), &context->usage(), &context->prompts(),
                                           nullptr, &alerts, std::move(factory)});
            m_view->resize(550, 575);
            m_view->show();
            // Lets queued updates from showing run before the test reads any widget.
            QCoreApplication::processEvents();
        }
        return *m_view;
    }

    template <typename T = QWidget>
    T *find(const QString &name)
    {
        // A missing widget records a failure naming it but still returns nullptr.
        T *widget = view().findChild<T *>(name);
        EXPECT_NE(widget, nullptr) << name.toStdString();
        return widget;
    }

    QString text(const QString &name)
    {
        // Labels are tried before line edits; a name matching neither records a failure and gives
        // an empty string.
        if (auto *label = view().findChild<QLabel *>(name))
            return label->text();
        if (auto *field = view().findChild<QLineEdit *>(name))
            return field->text();
        ADD_FAILURE() << "no text widget " << name.toStdString();
        return {};
    }

    QColor colorOf(const QString &name) { return find<QWidget>(name)->palette().color(QPalette::WindowText); }
    // Visible relative to the view, so the answer does not depend on whether the window has
    // reached the screen.
    bool shown(const QString &name) { return find<QWidget>(name)->isVisibleTo(&view()); }

    void type(QLineEdit *field, const QString &text)
    {
        // Typing key by key, unlike setText, fires each keystroke's edit handling as a user's
        // typing would.
        field->setFocus();
        QTest::keyClicks(field, text);
    }

    void press(const QString &name)
    {
        // Lets queued reactions to the click land before the caller checks.
        QTest::mouseClick(find<QAbstractButton>(name), Qt::LeftButton);
        QCoreApplication::processEvents();
    }

    QStringList alertTitles() const
    {
        QStringList titles;
        for (const ModalAlert &alert : alerts.shown)
            titles.append(alert.title);
        return titles;
    }

    test::TempEnvironment env;
    test::ManualClock clock;
    std::shared_ptr<MemorySecretStore> secrets;
    std::unique_ptr<ApplicationContext> context;
    SettingsStore &settings;
    test::ScriptedAlerts alerts;
    std::unique_ptr<ui::SettingsView> m_view;
};

// --- frame ----------------------------------------------------------------------------------

TEST_F(SettingsViewTest, FourTabsInOrderEachScrollingAndTheVersionOnlyWhenThereIsOne)
{
    const QString before = QCoreApplication::applicationVersion();
    // The view is rebuilt for each version, since the version line is read when it is made; the
    // old version is restored afterwards.
    for (const QString &version : {QStringLiteral("2.3.1"), QString()}) {
        SCOPED_TRACE(version.toStdString());
        QCoreApplication::setApplicationVersion(version);
        m_view.reset();
        auto *tabs = find<QTabWidget>(QStringLiteral("settingsTabs"));
        ASSERT_NE(tabs, nullptr);
        QStringList labels;
        for (int i = 0; i < tabs->count(); ++i) {
            labels.append(tabs->tabText(i));
            EXPECT_FALSE(tabs->tabIcon(i).isNull()) << i;
            EXPECT_TRUE(tabs->widget(i)->inherits("QScrollArea")) << i;
        }
        // Every tab has an icon and a scroll area, and the API Key tab is selected first.
        EXPECT_EQ(labels, (QStringList{"API Key", "FTP", "Captioning", "Statistics"}));
        EXPECT_EQ(view().selectedTab(), 0);
        auto *line = view().findChild<QLabel *>(QStringLiteral("versionLine"));
        if (version.isEmpty()) {
            EXPECT_EQ(line, nullptr);
        } else {
            ASSERT_NE(line, nullptr);
            EXPECT_EQ(line->text(), "Version 2.3.1");
        }
    }
    QCoreApplication::setApplicationVersion(before);
}

TEST_F(SettingsViewTest, ComingOnScreenLoadsTheStoredKeyUntrimmedAndKeepsTheTab)
{
    // Nothing stored: the field keeps what it had.
    ui::SettingsView &settingsView = view();
    auto *field = find<QLineEdit>(QStringLiteral("apiKeyField"));
    field->setText(QStringLiteral("typed"));
    // A hide and show must keep the chosen tab; the field is only replaced on show when a key is
    // stored.
    settingsView.setSelectedTab(ui::SettingsView::captioningTab);
    settingsView.hide();
    settingsView.show();
    EXPECT_EQ(field->text(), "typed");
    EXPECT_EQ(settingsView.selectedTab(), ui::SettingsView::captioningTab);

    // The stored key comes back with its spaces, showing the load does not trim.
    ASSERT_TRUE(settings.saveOpenAIAPIKey(QStringLiteral("  sk-blank ")));
    settingsView.hide();
    settingsView.show();
    EXPECT_EQ(field->text(), "  sk-blank ");
    EXPECT_EQ(settingsView.selectedTab(), ui::SettingsView::captioningTab);
}

// --- API key ----------------------------------------------------------------------------------

TEST_F(SettingsViewTest, OpeningOnTheKeyTabPutsTheKeyboardInTheKeyField)
{
    auto *field = find<QLineEdit>(QStringLiteral("apiKeyField"));
    // Focus is only real once the window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view()));
    EXPECT_TRUE(field->hasFocus()) << "on screen";

    // Asked for again while it is open, the keyboard elsewhere in the window.
    find<QWidget>(QStringLiteral("autoLaunchWithPhotoMechanic"))->setFocus();
    // Asking for the window again while the key tab is current returns the keyboard to the key
    // field.
    NotificationCenter::defaultCenter().post(notifications::showSettingsWindow);
    EXPECT_TRUE(field->hasFocus()) << "asked for again";

    // Another tab keeps its own keyboard place.
    view().setSelectedTab(ui::SettingsView::ftpTab);
    auto *host = find<QLineEdit>(QStringLiteral("ftpHost"));
    host->setFocus();
    NotificationCenter::defaultCenter().post(notifications::showSettingsWindow);
    EXPECT_TRUE(host->hasFocus());
    view().hide();
    view().show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view()));
    EXPECT_FALSE(field->hasFocus());
}

TEST_F(SettingsViewTest, SavingStoresTheTrimmedKeyAndABlankFieldChangesNothing)
{
    // An empty stored value means the save must store nothing; expected keeps the last real key,
    // so after the blank row it is still "sk-test".
    const struct {
        QString typed;
        QString stored; // empty: nothing stored, no alert
    } rows[] = {
        {QStringLiteral(" sk-test\n"), QStringLiteral("sk-test")},
        {QStringLiteral("   "), QString()},
        {QStringLiteral("sk-second"), QStringLiteral("sk-second")},
    };
    auto *field = find<QLineEdit>(QStringLiteral("apiKeyField"));
    QString expected;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.typed.toStdString());
        alerts.shown.clear();
        field->setText(row.typed);
        // A blank-only field still enables Save; only an empty field disables it.
        EXPECT_TRUE(find<QPushButton>(QStringLiteral("save"))->isEnabled()) << "blanks enable Save";
        EXPECT_TRUE(test::runCoroutine([&] { return view().saveAPIKey(); }));
        if (!row.stored.isEmpty())
            expected = row.stored;
        EXPECT_EQ(settings.openAIAPIKey(), expected);
        EXPECT_EQ(field->text(), row.typed) << "the field keeps what was typed";
        EXPECT_EQ(alertTitles(), row.stored.isEmpty() ? QStringList{} : QStringList{"API Key Saved"});
        // The status text and colour, the clear button, and the get-a-key link and note all follow
        // whether any key is stored, not what this row typed.
        const bool stored = !expected.isEmpty();
        EXPECT_EQ(text(QStringLiteral("apiKeyStatus")), stored ? "Using Personal API Key" : "No API Key Set");
        EXPECT_EQ(colorOf(QStringLiteral("apiKeyStatus")), ui::textColor(stored ? ui::kGreen : ui::kWarningOrange));
        EXPECT_EQ(shown(QStringLiteral("clearApiKey")), stored);
        EXPECT_EQ(shown(QStringLiteral("getAnApiKey")), !stored);
        EXPECT_EQ(shown(QStringLiteral("apiKeyNote")), !stored);
    }
    field->clear();
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("save"))->isEnabled());
}

TEST_F(SettingsViewTest, ClearingAsksFirstWithCancelAsDefaultAndCancelChangesNothing)
{
    ASSERT_TRUE(settings.saveOpenAIAPIKey(QStringLiteral("sk-kept")));
    settings.setHasAPIKey(true);
    auto *field = find<QLineEdit>(QStringLiteral("apiKeyField"));
    EXPECT_EQ(field->text(), "sk-kept");

    // The cancel answer picks index 1, which must change neither the store nor the field.
    alerts.answer = QStringLiteral("Cancel");
    EXPECT_TRUE(test::runCoroutine([&] { return view().clearAPIKey(); }));
    ASSERT_EQ(alerts.shown.size(), 1);
    const ModalAlert &ask = alerts.shown.first();
    EXPECT_EQ(ask.title, "Clear API Key?");
    EXPECT_EQ(ask.buttons, (QStringList{"Clear", "Cancel"}));
    // Return keeps the key: a key shown once by the provider may not be had again.
    EXPECT_EQ(ask.defaultButton, 1);
    EXPECT_EQ(ask.cancelButton, 1);
    EXPECT_EQ(settings.openAIAPIKey(), "sk-kept");
    EXPECT_EQ(field->text(), "sk-kept");

    alerts.answer = QStringLiteral("Clear");
    EXPECT_TRUE(test::runCoroutine([&] { return view().clearAPIKey(); }));
    EXPECT_EQ(settings.openAIAPIKey(), "");
    EXPECT_FALSE(settings.hasAPIKey());
    EXPECT_EQ(field->text(), "");
    EXPECT_EQ(text(QStringLiteral("apiKeyStatus")), "No API Key Set");
    EXPECT_FALSE(shown(QStringLiteral("clearApiKey")));
    EXPECT_TRUE(shown(QStringLiteral("getAnApiKey")));
}

TEST_F(SettingsViewTest, ARefusingKeyringShowsWhyAndTheStatusFollowsWhatIsStored)
{
    ASSERT_TRUE(settings.saveOpenAIAPIKey(QStringLiteral("sk-old")));
    settings.setHasAPIKey(true);
    // From here every store and read fails, so the save is refused and the later clear can neither
    // remove nor read a key.
    secrets->setAvailable(false);

    find<QLineEdit>(QStringLiteral("apiKeyField"))->setText(QStringLiteral("sk-new"));
    EXPECT_TRUE(test::runCoroutine([&] { return view().saveAPIKey(); }));
    alerts.answer = QStringLiteral("Clear");
    EXPECT_TRUE(test::runCoroutine([&] { return view().clearAPIKey(); }));

    // Each refusal is its own alert: the failed save, the clear's question, then the failed
    // removal.
    EXPECT_EQ(alertTitles(), (QStringList{"API Key Not Saved", "Clear API Key?", "API Key Not Removed"}));
    EXPECT_EQ(alerts.shown[0].style, ModalAlert::Style::warning);
    EXPECT_EQ(alerts.shown[0].text,
              "Your OpenAI API key could not be stored in the system keyring. Make sure a keyring (Secret Service) is "
              "running and unlocked, then try again.");
    // The keyring cannot be read either: no key counts as stored.
    EXPECT_FALSE(settings.hasAPIKey());
    EXPECT_EQ(text(QStringLiteral("apiKeyStatus")), "No API Key Set");
    EXPECT_EQ(text(QStringLiteral("apiKeyField")), "sk-new") << "a failed clear leaves the field";
}

TEST_F(SettingsViewTest, GetAnAPIKeyOpensTheKeysPage)
{
    // Records opened URLs instead of launching a browser; it is uninstalled right after the press
    // because it lives on this test's stack.
    struct Recorder : ui::UrlOpener {
        bool open(const QUrl &url) override
        {
            opened.append(url);
            return true;
        }
        QList<QUrl> opened;
    } recorder;
    ui::UrlOpener::setCurrent(&recorder);
    press(QStringLiteral("getAnApiKey"));
    ui::UrlOpener::setCurrent(nullptr);
    EXPECT_EQ(recorder.opened, QList<QUrl>{QUrl("https://platform.openai.com/settings/organization/api-keys")});
}

// --- Photo Mechanic ---------------------------------------------------------------------------

TEST_F(SettingsViewTest, OnlyTheUsersFlipOfTheSwitchLogsAndPosts)
{
    // Collects every posted name for the check that only the switch click posts.
    QStringList posted;
    const auto connection = QObject::connect(&NotificationCenter::defaultCenter(), &NotificationCenter::posted,
                                             [&](const QString &name) { posted.append(name); });
    test::LogCapture log;
    ui::SettingsView &settingsView = view();
    // Opening, tab changes, refreshes and a change made elsewhere post nothing.
    settingsView.setSelectedTab(ui::SettingsView::statisticsTab);
    settingsView.setSelectedTab(ui::SettingsView::apiKeyTab);
    settings.setLaunchWithPhotoMechanic(true);
    settings.setLaunchWithPhotoMechanic(false);
    EXPECT_TRUE(posted.isEmpty());

    auto *toggle = find<ui::Switch>(QStringLiteral("autoLaunchWithPhotoMechanic"));
    // The user's click flips the setting, posts once, and logs the old and new values in that
    // order.
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(settings.launchWithPhotoMechanic());
    EXPECT_EQ(posted, QStringList{"PhotoMechanicSettingChanged"});
    EXPECT_EQ(log.matching(QStringLiteral("[SettingsView]")),
              (QStringList{"[SettingsView] Toggle changed from false to true",
                           "[SettingsView] Posted PhotoMechanicSettingChanged notification"}));
    QObject::disconnect(connection);
}

// --- captioning -------------------------------------------------------------------------------

TEST_F(SettingsViewTest, CaptioningShowsTheDefaultsAndWritesEachChoice)
{
    view().setSelectedTab(ui::SettingsView::captioningTab);
    auto *style = find<ui::SegmentedControl>(QStringLiteral("captionStyle"));
    auto *fallback = find<QComboBox>(QStringLiteral("fallbackBehavior"));
    auto *rights = find<QLineEdit>(QStringLiteral("defaultRightsFallback"));
    // Defaults: the first style segment, "Attempt to Write a Caption" in a 280-wide box, credit
    // on, and no check mark for the empty rights field.
    EXPECT_EQ(style->currentIndex(), 0);
    ASSERT_EQ(fallback->count(), 2);
    EXPECT_EQ(fallback->itemText(0), "Leave Caption Field Blank");
    EXPECT_EQ(fallback->itemText(1), "Attempt to Write a Caption");
    EXPECT_EQ(fallback->currentIndex(), 1);
    EXPECT_EQ(fallback->width(), 280);
    EXPECT_TRUE(find<ui::Switch>(QStringLiteral("appendCreditToCaption"))->isChecked());
    EXPECT_EQ(rights->placeholderText(), "e.g., AP Photo/Jane Doe");
    EXPECT_GE(rights->minimumWidth(), 400);
    EXPECT_FALSE(shown(QStringLiteral("rightsFallbackCheck")));

    // The fourth segment maps to the simple style, and the segments act as one choice.
    QTest::mouseClick(style->button(3), Qt::LeftButton);
    EXPECT_EQ(settings.captionStyle(), CaptionStyle::simple);
    EXPECT_FALSE(style->button(0)->isChecked()) << "one segment at a time";
    // Emitting activated directly stands for a user's pick of the first item, which maps to
    // omitCaption.
    fallback->activated(0);
    EXPECT_EQ(settings.fallbackBehavior(), FallbackBehavior::omitCaption);
    QTest::mouseClick(find<ui::Switch>(QStringLiteral("appendCreditToCaption")), Qt::LeftButton);
    EXPECT_FALSE(settings.appendCreditToCaption());

    // The check mark follows the trimmed text; the store keeps every keystroke untrimmed.
    const struct {
        QString typed;
        bool check;
    } rows[] = {{"  ", false}, {"  A", true}, {"", false}, {" . ", true}, {"Jane Doe ", true}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.typed.toStdString());
        rights->clear();
        settings.setDefaultRightsFallback(QString());
        type(rights, row.typed);
        EXPECT_EQ(settings.defaultRightsFallback(), row.typed);
        EXPECT_EQ(shown(QStringLiteral("rightsFallbackCheck")), row.check);
    }

    // A change made elsewhere shows.
    settings.setCaptionStyle(CaptionStyle::gettySports);
    settings.setFallbackBehavior(FallbackBehavior::attemptCaption);
    EXPECT_EQ(style->currentIndex(), 1);
    EXPECT_EQ(fallback->currentIndex(), 1);
}

// --- FTP --------------------------------------------------------------------------------------

class SettingsFTPTest : public SettingsViewTest
{
protected:
    // Writes straight into the store, normally before the view exists, so the view starts from
    // these values.
    void fillIn(const QString &host, int port, const QString &user, const QString &password, const QString &path)
    {
        settings.setFtpHost(host);
        settings.setFtpPort(port);
        settings.setFtpUsername(user);
        settings.setFtpPassword(password);
        settings.setFtpPath(path);
    }

    // Fake clients, one per test, answered by the test.
    ui::SettingsView::FTPClientFactory fakes()
    {
        // Each connection test asks the factory for a new client; the pointer is kept so the test
        // can answer that client later.
        return [this](SettingsStore &, StatusStore *) -> std::unique_ptr<FileTransferClient> {
            auto client = std::make_unique<ControlledClient>();
            clients.append(client.get());
            return client;
        };
    }

    // Waits until `count` clients have been made and the view has asked the last one for its test
    // (the tests start in order, so each one before it too). A client goes with its test.
    bool asked(qsizetype count)
    {
        // Counting clients first means the latest test has its own client; asked then shows the
        // view is awaiting it.
        return test::waitUntil([&] { return clients.size() == count && clients.back()->asked; });
    }

    // Time for a late answer to land where it must not.
    void settle() { QTest::qWait(20); }

    QList<ControlledClient *> clients;
};

TEST_F(SettingsFTPTest, TheResultRowShowsEachOutcomeAndOnlyTheLatestTestWrites)
{
    fillIn("ftp.test", 21, "camera", "pw", "/");
    ui::SettingsView &settingsView = view(fakes());
    settingsView.setSelectedTab(ui::SettingsView::ftpTab);

    // A client that answers false.
    settingsView.testConnection();
    ASSERT_TRUE(asked(1));
    // While a test runs the store holds no result, so the result row stays hidden.
    EXPECT_FALSE(settings.ftpConnectionStatus().has_value()) << "no row while the test runs";
    clients[0]->answer(false);
    ASSERT_TRUE(test::waitUntil([&] { return settings.ftpConnectionStatus().has_value(); }));
    EXPECT_EQ(settings.ftpConnectionStatus(), "Connection failed");
    EXPECT_TRUE(shown(QStringLiteral("connectionResult")));
    EXPECT_EQ(text(QStringLiteral("connectionResultText")), "Connection failed");
    EXPECT_EQ(colorOf(QStringLiteral("connectionResultText")), ui::textColor(ui::kErrorRed));

    // The first of two tests ends last: the second's result stays.
    settingsView.testConnection();
    settingsView.testConnection();
    ASSERT_TRUE(asked(3));
    clients[2]->answer(true);
    ASSERT_TRUE(test::waitUntil([&] { return settings.ftpConnectionStatus() == "success"; }));
    clients[1]->answer(false);
    settle();
    EXPECT_EQ(settings.ftpConnectionStatus(), "success");
    EXPECT_EQ(text(QStringLiteral("connectionResultText")), "Connection successful");
    EXPECT_EQ(colorOf(QStringLiteral("connectionResultText")), ui::textColor(ui::kGreen));

    // A clear during a test leaves no row.
    settingsView.testConnection();
    ASSERT_TRUE(asked(4));
    // Clearing during a test resets the fields to their defaults (path "/", port 21) and the late
    // success writes nothing.
    press(QStringLiteral("clearFtpSettings"));
    clients[3]->answer(true);
    settle();
    EXPECT_FALSE(settings.ftpConnectionStatus().has_value());
    EXPECT_FALSE(shown(QStringLiteral("connectionResult")));
    EXPECT_EQ(text(QStringLiteral("ftpHost")), "");
    EXPECT_EQ(text(QStringLiteral("ftpPassword")), "");
    EXPECT_EQ(text(QStringLiteral("ftpPath")), "/");
    EXPECT_EQ(text(QStringLiteral("ftpPort")), "21");
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("testConnection"))->isEnabled());

    // An empty required field: no client is made.
    settingsView.testConnection();
    EXPECT_EQ(settings.ftpConnectionStatus(), "Please fill in all required fields");
    EXPECT_EQ(clients.size(), 4);
}

TEST_F(SettingsFTPTest, ThePortFieldTakesWhatTheLocaleParsesAndNoRange)
{
    const QLocale before;
    // United States English fixes the group separator, so "1,234" parses and 70000 shows as
    // "70,000".
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    view().setSelectedTab(ui::SettingsView::ftpTab);
    auto *port = find<QLineEdit>(QStringLiteral("ftpPort"));
    const struct {
        QString typed;
        int stored;
        QString shownAfterEditing;
    } rows[] = {
        {"abc", 2121, "2,121"},   {"0", 0, "0"},           {"-5", -5, "-5"}, {"70000", 70000, "70,000"},
        {"1,234", 1234, "1,234"}, {"1234", 1234, "1,234"},
    };
    // Each row starts from 2121, so an unparsable "abc" leaves 2121 stored; 0, -5 and 70000 are
    // kept as no range is checked.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.typed.toStdString());
        settings.setFtpPort(2121);
        port->selectAll();
        type(port, row.typed);
        EXPECT_EQ(settings.ftpPort(), row.stored);
        EXPECT_EQ(port->text(), row.typed) << "nothing rewritten under the cursor";
        // Reformatting waits for the end of editing so nothing changes under the cursor while
        // typing.
        port->editingFinished();
        EXPECT_EQ(port->text(), row.shownAfterEditing);
    }
    QLocale::setDefault(before);
}

TEST_F(SettingsFTPTest, TypedPasswordReachesTheKeyringOnceAfterThePause)
{
    auto &counting = static_cast<CountingSecretStore &>(*secrets);
    fillIn("ftp.test", 21, "camera", "", "/");
    view(fakes()).setSelectedTab(ui::SettingsView::ftpTab);
    auto *password = find<QLineEdit>(QStringLiteral("ftpPassword"));
    const int before = counting.stores;
    // Ten keystrokes make no write at once; after the pause exactly one write holds the whole
    // password.
    type(password, QStringLiteral("0123456789"));
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("testConnection"))->isEnabled()) << "follows the field";
    EXPECT_EQ(counting.stores, before);
    ASSERT_TRUE(test::waitUntil([&] { return counting.stores > before; }));
    EXPECT_EQ(counting.stores, before + 1);
    EXPECT_EQ(settings.ftpPassword(), "0123456789");

    // A test starts with the password typed just now.
    type(password, QStringLiteral("X"));
    view().testConnection();
    EXPECT_EQ(settings.ftpPassword(), "0123456789X");
    EXPECT_EQ(counting.stores, before + 2);
}

TEST_F(SettingsFTPTest, ARealServerAnswersEmptyFolderAndWrongPassword)
{
    test::FtpTestServer server;
    ASSERT_TRUE(server.isListening());
    QDir(server.root()).mkpath(QStringLiteral("empty"));
    const QString wrong = QStringLiteral("wrong-Pa55word!");
    test::LogCapture log;
    ui::SettingsView &settingsView = view();

    const struct {
        QString password;
        QString path;
        QString status;
    } rows[] = {
        {server.options().password, "", "success"}, // an empty path is the root
        {server.options().password, "/empty", "success"},
        {wrong, "/", "Cannot open FTP stream"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.path.toStdString() + " " + row.status.toStdString());
        // Resetting the status message per row means "Directory is empty" can only come from that
        // row's test.
        context->status().setFtpStatusMessage(std::nullopt);
        fillIn("127.0.0.1", server.port(), server.options().user, row.password, row.path);
        settingsView.testConnection();
        // Up to 20 seconds for a real network answer.
        EXPECT_TRUE(QTest::qWaitFor([&] { return settings.ftpConnectionStatus().has_value(); }, 20000));
        EXPECT_EQ(settings.ftpConnectionStatus(), row.status);
        EXPECT_EQ(settings.ftpPath(), row.path) << "the stored path stays";
        if (row.path == "/empty") {
            EXPECT_EQ(context->status().ftpStatusMessage(), "Directory is empty");
        }
    }
    // The last row failed, so the result text ends red; neither password may appear in any log
    // line or in the server's own output.
    EXPECT_EQ(colorOf(QStringLiteral("connectionResultText")), ui::textColor(ui::kErrorRed));
    EXPECT_FALSE(log.matching(QStringLiteral("[FTPClient] Connection test failed: ")).isEmpty());
    for (const QString &line : log.lines()) {
        EXPECT_FALSE(line.contains(wrong)) << line.toStdString();
        EXPECT_FALSE(line.contains(server.options().password)) << line.toStdString();
    }
    EXPECT_FALSE(server.output().contains(wrong));
}

// --- statistics -------------------------------------------------------------------------------

TEST_F(SettingsViewTest, StatisticsFormatsAndRateColours)
{
    view().setSelectedTab(ui::SettingsView::statisticsTab);
    StatusStore &status = context->status();
    // Rate is processed over processed plus failed; green needs 90% or more, orange 70% or more,
    // and below that or with no images it is red.
    const struct {
        int processed, failed;
        QString rate;
        QColor color;
    } rows[] = {
        {0, 0, "0.0%", ui::kErrorRed},
        {9, 1, "90.0%", ui::kGreen},
        {7, 3, "70.0%", ui::kWarningOrange},
        {69, 31, "69.0%", ui::kErrorRed},
        {2249, 251, "90.0%", ui::kWarningOrange}, // 89.96: the colour follows the unrounded rate
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.rate.toStdString());
        status.setTotalProcessedAllTime(row.processed);
        status.setTotalFailedAllTime(row.failed);
        EXPECT_EQ(text(QStringLiteral("successRate")), row.rate);
        EXPECT_EQ(colorOf(QStringLiteral("successRate")), ui::textColor(row.color));
        const QString counts = find<QLabel>(QStringLiteral("successRateCounts"))->text();
        // The counts label is rich text, so each number is looked for between tag brackets.
        EXPECT_TRUE(counts.contains(QStringLiteral(">%1<").arg(row.processed))) << counts.toStdString();
        EXPECT_TRUE(counts.contains(QStringLiteral(">%1<").arg(row.failed))) << counts.toStdString();
    }

    // Today's cost and the average time.
    context->usage().recordUsage(800, 0); // 800 × 0.15 / 1M = $0.00012
    // 0.00012 shows as "$0.0001" at four places, and the all-time cost at two places rounds to
    // "$0.00".
    EXPECT_EQ(text(QStringLiteral("todaysCost")), "$0.0001");
    EXPECT_EQ(text(QStringLiteral("allTimeCost")), "$0.00");
    // The mean of 4.0 and 4.4 is 4.2, but the view reads the times only when the tab is shown.
    status.setProcessingTimes({4.0, 4.4});
    EXPECT_EQ(text(QStringLiteral("averageTime")), "0.0s") << "publishes nothing";
    view().setSelectedTab(ui::SettingsView::apiKeyTab);
    view().setSelectedTab(ui::SettingsView::statisticsTab);
    EXPECT_EQ(text(QStringLiteral("averageTime")), "4.2s") << "read again on a tab change";
}

TEST_F(SettingsViewTest, ClearingStatisticsKeepsTheLifetimeCountAndTokensAndReportsAFailedWrite)
{
    StatusStore &status = context->status();
    UsageTracker &usage = context->usage();
    status.recordImageProcessed();
    status.recordImageProcessed();
    status.setTotalFailedAllTime(3);
    usage.recordUsage(1000, 500);
    const qint64 tokens = usage.todaysTokens();

    // Cancelling, the first button and the default, leaves the failed count at 3.
    alerts.answer = QStringLiteral("Cancel");
    EXPECT_TRUE(test::runCoroutine([&] { return view().clearStatistics(); }));
    ASSERT_EQ(alerts.shown.size(), 1);
    const ModalAlert ask = alerts.shown.first();
    EXPECT_EQ(ask.title, "Clear All Statistics?");
    EXPECT_EQ(ask.buttons, (QStringList{"Cancel", "Clear Statistics"}));
    EXPECT_EQ(ask.defaultButton, 0) << "Return cancels";
    EXPECT_EQ(ask.cancelButton, 0);
    EXPECT_TRUE(ask.text.endsWith("\n\nLifetime Images Processed is not reset."));
    EXPECT_EQ(status.totalFailedAllTime(), 3);

    alerts.answer = QStringLiteral("Clear Statistics");
    EXPECT_TRUE(test::runCoroutine([&] { return view().clearStatistics(); }));
    EXPECT_EQ(alertTitles().last(), "Statistics Cleared");
    // Reads the file itself to prove the clear was written: counts and costs reset, processing
    // times removed, lifetime count and today's tokens kept.
    QSettings file(context->defaults().filePath(), QSettings::IniFormat);
    EXPECT_EQ(file.value("stats_totalProcessed").toInt(), 0);
    EXPECT_EQ(file.value("stats_totalFailed").toInt(), 0);
    EXPECT_FALSE(file.contains("stats_processingTimes"));
    EXPECT_EQ(file.value("UsageTracker_TodaysCost").toDouble(), 0.0);
    EXPECT_EQ(file.value("UsageTracker_TotalCostAllTime").toDouble(), 0.0);
    EXPECT_EQ(file.value("lifetime_imagesProcessed").toInt(), 2);
    EXPECT_EQ(file.value("UsageTracker_TodaysTokens").toLongLong(), tokens);
    EXPECT_EQ(text(QStringLiteral("successRate")), "0.0%");
    EXPECT_EQ(text(QStringLiteral("todaysCost")), "$0.0000");
    EXPECT_EQ(text(QStringLiteral("lifetimeImages")), "2");

    // A folder where the settings file should be: the clear is not reported as done.
    const QString path = context->defaults().filePath();
    // Replacing the settings file with a folder makes the write fail, which must be reported
    // instead of "Statistics Cleared".
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkpath(path));
    alerts.shown.clear();
    EXPECT_TRUE(test::runCoroutine([&] { return view().clearStatistics(); }));
    EXPECT_EQ(alertTitles(), (QStringList{"Clear All Statistics?", "Statistics Not Cleared"}));
    EXPECT_EQ(alerts.shown.last().text, "The statistics could not be written to the settings file. Check that it can "
                                        "be written, then try again.");
    QDir(path).removeRecursively();
}

// Entries in the cache file, fetched the given number of seconds before the test clock's now.
void writeCacheEntries(const QString &path, const QDateTime &now, const QList<int> &ages)
{
    // Each entry holds default templates, its fetch time in UTC at second precision, and its own
    // key.
    QJsonObject root;
    for (int i = 0; i < ages.size(); ++i) {
        const QString key = QStringLiteral("v1-entry-%1").arg(i);
        root.insert(key, QJsonObject{{"templates", PromptTemplates().toJson()},
                                     {"fetchedAt", now.addSecs(-ages[i]).toUTC().toString("yyyy-MM-dd'T'HH:mm:ss'Z'")},
                                     {"cacheKey", key}});
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A failed open stops only this helper; the caller's later checks then fail.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(root).toJson());
}

TEST_F(SettingsViewTest, PromptCacheCountsAndClears)
{
    const QString path = PromptService::defaultCacheFilePath();
    // Ages 3500, 1000 and 10 seconds: all fresh when the service loads the file.
    writeCacheEntries(path, clock.now, {3500, 1000, 10});
    EXPECT_EQ(context->prompts().cacheStats(), (PromptService::CacheStats{3, 0})) << "loaded while fresh";
    // The oldest entry is now exactly 3600 seconds old and still counts as fresh.
    clock.advanceSeconds(100); // exactly 3600 seconds: still fresh
    view().setSelectedTab(ui::SettingsView::statisticsTab);
    EXPECT_EQ(text(QStringLiteral("cachedPrompts")), "3");
    EXPECT_FALSE(shown(QStringLiteral("expiredPrompts")));
    // At 3700 seconds the oldest expires; the count still includes it, and the tab change makes
    // the view read the stats again.
    clock.advanceSeconds(100);
    view().setSelectedTab(ui::SettingsView::apiKeyTab);
    view().setSelectedTab(ui::SettingsView::statisticsTab);
    EXPECT_EQ(text(QStringLiteral("cachedPrompts")), "3");
    EXPECT_EQ(text(QStringLiteral("expiredPrompts")), "(1 expired)");
    EXPECT_TRUE(shown(QStringLiteral("expiredPrompts")));

    alerts.answer = QStringLiteral("Clear Cache");
    EXPECT_TRUE(test::runCoroutine([&] { return view().clearPromptCache(); }));
    const ModalAlert ask = alerts.shown.first();
    // Cancel is first and both the default and the cancel button, so Return keeps the cache.
    EXPECT_EQ(ask.buttons, (QStringList{"Cancel", "Clear Cache"}));
    EXPECT_EQ(ask.defaultButton, 0);
    EXPECT_EQ(ask.cancelButton, 0);
    EXPECT_EQ(alertTitles().last(), "Cache Cleared");
    EXPECT_EQ(text(QStringLiteral("cachedPrompts")), "0");
    EXPECT_FALSE(shown(QStringLiteral("expiredPrompts")));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // A cleared cache is written as an empty JSON object, not a deleted file.
    EXPECT_EQ(QJsonDocument::fromJson(file.readAll()).object(), QJsonObject());
    file.close();

    // A file where the cache's folder should be.
    const QString folder = QFileInfo(path).absolutePath();
    // A plain file where the cache folder was makes the cache write fail, which must be reported.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    alerts.shown.clear();
    EXPECT_TRUE(test::runCoroutine([&] { return view().clearPromptCache(); }));
    EXPECT_EQ(alertTitles(), (QStringList{"Clear Prompt Cache?", "Cache Not Cleared"}));
    EXPECT_EQ(alerts.shown.last().text,
              "The prompt cache file could not be written. Check that it can be written, then try again.");
}

} // namespace
} // namespace varnel

#include "SettingsViewTest.moc"
