/*
 * Builds the settings window's content and runs the actions its tabs trigger. The constructor
 * fills in a default alert presenter and FTP client factory when the caller leaves them null, lays
 * out the header, four scrolled tab pages and footer, and wires the stores' change signals to the
 * tabs' refresh methods. Actions that ask or report go through present(), which counts open
 * alerts, and keep a QPointer because the view may be destroyed while an alert waits. Connection
 * tests are numbered by m_ftpGeneration, so only the latest test writes its outcome to the
 * settings.
 */
#include "ui/windows/SettingsView.h"

#include "ingest/FTPClient.h"
#include "platform/Error.h"
#include "platform/MainThread.h"
#include "platform/ModalAlert.h"
#include "platform/NotificationCenter.h"
#include "platform/gui/MessageBoxAlertPresenter.h"
#include "services/PromptService.h"
#include "stores/AnalyticsStore.h"
#include "stores/SettingsStore.h"
#include "stores/StatusStore.h"
#include "stores/UsageTracker.h"
#include "ui/shared/SymbolIcon.h"
#include "ui/windows/SettingsPage.h"
#include "ui/windows/SettingsTabs.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>

namespace varnel::ui {
namespace {

// A warning that asks before a destructive action: "Cancel" first, and both Return and Escape
// answer with it.
ModalAlert cancelFirstConfirmation(const QString &title, const QString &text, const QString &confirm)
{
    // The two zeros give button 0, "Cancel", to both Return and Escape, so the confirm button
    // answers 1, which is what the callers test for.
    return ModalAlert::choice(ModalAlert::Style::warning, title, text, {QStringLiteral("Cancel"), confirm}, 0, 0);
}

QScrollArea *scrolling(QWidget *page, const QString &name)
{
    // The area gets no parent here; addTab reparents it. widgetResizable lets the page follow the
    // area's size, so a scroll bar appears only when the page no longer fits.
    auto *area = new QScrollArea();
    area->setObjectName(name);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setWidget(page);
    return area;
}

} // namespace

SettingsView::SettingsView(Services services, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
{
    Q_ASSERT(m_services.settings && m_services.status && m_services.usage && m_services.prompts);
    setObjectName(QStringLiteral("settingsView"));
    // With no presenter given, the view owns one through m_ownAlerts and points m_services.alerts
    // at it, so alerts() can dereference it without a check.
    if (!m_services.alerts) {
        m_ownAlerts = std::make_unique<MessageBoxAlertPresenter>(this);
        m_services.alerts = m_ownAlerts.get();
    }
    if (!m_services.ftpClients) {
        // The default factory builds the real FTP client from the store's values at the moment of
        // the call.
        m_services.ftpClients = [](SettingsStore &settings,
                                   StatusStore *status) -> std::unique_ptr<FileTransferClient> {
            return FTPClient::fromSettings(settings, status);
        };
    }

    auto *layout = new QVBoxLayout(this);
    // Zero margins and spacing let the dividers run the full width of the window.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QHBoxLayout();
    header->setContentsMargins(20, 20, 20, 30);
    header->addWidget(
        settings_page::label(QStringLiteral("Settings"), TextStyle::title, this, QStringLiteral("settingsTitle")));
    header->addStretch(1);
    layout->addLayout(header);
    layout->addWidget(divider(this));

    // The tabs are made without a parent and get the view by reference so they can call its
    // actions; scrolling() and addTab give them their place in the widget tree.
    m_apiKeyTab = new SettingsAPIKeyTab(*this);
    m_ftpTab = new SettingsFTPTab(*this);
    m_captioningTab = new SettingsCaptioningTab(*this);
    m_statisticsTab = new SettingsStatisticsTab(*this);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("settingsTabs"));
    m_tabs->setDocumentMode(true);
    // The order of these addTab calls must match the Tab enum (0 API key, 1 FTP, 2 captioning, 3
    // statistics): selectedTab, focusKeyFieldOnItsTab and the currentChanged handler compare
    // indices against it.
    m_tabs->addTab(scrolling(m_apiKeyTab, QStringLiteral("apiKeyPage")), symbolIcon(QStringLiteral("key.fill")),
                   QStringLiteral("API Key"));
    m_tabs->addTab(scrolling(m_ftpTab, QStringLiteral("ftpPage")), symbolIcon(QStringLiteral("server.rack")),
                   QStringLiteral("FTP"));
    m_tabs->addTab(scrolling(m_captioningTab, QStringLiteral("captioningPage")),
                   symbolIcon(QStringLiteral("text.bubble.fill")), QStringLiteral("Captioning"));
    m_tabs->addTab(scrolling(m_statisticsTab, QStringLiteral("statisticsPage")),
                   symbolIcon(QStringLiteral("chart.bar.fill")), QStringLiteral("Statistics"));
    layout->addWidget(m_tabs, 1);
    layout->addWidget(divider(this));

    auto *footer = new QHBoxLayout();
    footer->setContentsMargins(20, 10, 20, 10);
    auto *onboarding = new QPushButton(QStringLiteral("Show Onboarding Again"), this);
    onboarding->setObjectName(QStringLiteral("showOnboardingAgain"));
    applyTextStyle(*onboarding, TextStyle::subheadline);
    // showOnboardingAgain is static, so the lambda needs no capture.
    connect(onboarding, &QPushButton::clicked, this, [] { showOnboardingAgain(); });
    footer->addWidget(onboarding);
    footer->addStretch(1);
    const QString version = QCoreApplication::applicationVersion();
    // When no application version is set, the footer has no version line at all.
    if (!version.isEmpty()) {
        footer->addWidget(settings_page::label(QStringLiteral("Version ") + version, TextStyle::caption, this,
                                               QStringLiteral("versionLine"), true));
    }
    layout->addLayout(footer);

    // Tab 0 also shows `hasAPIKey`; every tab follows the settings.
    connect(m_services.settings, &SettingsStore::changed, this, [this] {
        m_apiKeyTab->refresh();
        m_ftpTab->refresh();
        m_captioningTab->refresh();
        m_statisticsTab->refresh();
    });
    // These two use the statistics tab as context, so the connections end when the tab is
    // destroyed.
    connect(m_services.status, &StatusStore::changed, m_statisticsTab, &SettingsStatisticsTab::refresh);
    connect(m_services.usage, &UsageTracker::changed, m_statisticsTab, &SettingsStatisticsTab::refresh);
    // The average time and the cache counts publish nothing: they are read when the page comes
    // into view.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int tab) {
        // Only switching to the statistics tab reads the unpublished figures; switching elsewhere
        // does nothing.
        if (tab == statisticsTab)
            m_statisticsTab->refreshAll();
    });
    // The window is asked for again while it is open (the banner, the menu, an alert's "Open
    // Settings"): it is brought forward without coming on screen anew.
    connect(&NotificationCenter::defaultCenter(), &NotificationCenter::posted, this, [this](const QString &name) {
        // Posts with any other name are ignored here.
        if (name == notifications::showSettingsWindow)
            focusKeyFieldOnItsTab();
    });

    m_apiKeyTab->refresh();
    m_ftpTab->refresh();
    m_captioningTab->refresh();
    // The statistics tab gets refreshAll for its first fill, since its unpublished figures have no
    // other first read.
    m_statisticsTab->refreshAll();
}

// Defined here, not in the header, so that the types held through unique_ptr are complete where
// they are destroyed.
SettingsView::~SettingsView() = default;

int SettingsView::selectedTab() const
{
    return m_tabs->currentIndex();
}

void SettingsView::setSelectedTab(int tab)
{
    m_tabs->setCurrentIndex(tab);
}

void SettingsView::showOnboardingAgain()
{
    NotificationCenter::defaultCenter().post(notifications::showOnboardingWindow);
}

void SettingsView::showEvent(QShowEvent *event)
{
    // The base handler runs first, then the view fills in its own state.
    QWidget::showEvent(event);
    // As stored, blanks included.
    const QString key = settings().cachedOpenAIAPIKey();
    // An empty stored key leaves the field alone, so text typed and not saved survives closing and
    // reopening the window.
    if (!key.isEmpty())
        m_apiKeyTab->setKeyText(key);
    // Each time the window shows, the average time and cache counts are read again, whichever tab
    // is selected.
    m_statisticsTab->refreshAll();
    focusKeyFieldOnItsTab();
}

void SettingsView::focusKeyFieldOnItsTab()
{
    // On any other tab the keyboard is left where it is.
    if (selectedTab() == apiKeyTab)
        m_apiKeyTab->focusKeyField();
}

void SettingsView::hideEvent(QHideEvent *event)
{
    // A password typed within the field's delay is stored before the window hides, so closing the
    // window right after typing does not lose it.
    m_ftpTab->commitPassword();
    QWidget::hideEvent(event);
}

AlertPresenter &SettingsView::alerts() const
{
    return *m_services.alerts;
}

QCoro::Task<int> SettingsView::present(ModalAlert alert)
{
    // After the await the view may be gone; the guard keeps the counter from being touched through
    // a dangling pointer.
    QPointer<SettingsView> self(this);
    // Counted before presenting, so alertsUp already includes this alert while it waits for an
    // answer.
    ++m_alertsUp;
    QCoro::Task<int> shown = alerts().present(std::move(alert));
    const int answer = co_await std::move(shown);
    if (self)
        --m_alertsUp;
    co_return answer;
}

// --- API key ----------------------------------------------------------------------------------

QCoro::Task<> SettingsView::saveAPIKey()
{
    // Surrounding blanks are dropped; a field that is empty or only blanks returns without storing
    // or showing anything.
    const QString key = m_apiKeyTab->keyText().trimmed();
    if (key.isEmpty())
        co_return;
    QPointer<SettingsView> self(this);
    if (!settings().saveOpenAIAPIKey(key)) {
        // Whatever the secret store holds now decides the status.
        settings().setHasAPIKey(!settings().openAIAPIKey().isEmpty());
        QCoro::Task<int> warning = present(
            ModalAlert::notice(ModalAlert::Style::warning, QStringLiteral("API Key Not Saved"),
                   QStringLiteral("Your OpenAI API key could not be stored in the system keyring. Make sure a keyring "
                                  "(Secret Service) is running and unlocked, then try again.")));
        // The task ends only once the warning is answered.
        co_await std::move(warning);
        co_return;
    }
    settings().setHasAPIKey(true);
    // Analytics is optional, so a run without it still saves the key.
    if (m_services.analytics)
        m_services.analytics->updateUserProperties();
    QCoro::Task<int> saved = present(ModalAlert::notice(ModalAlert::Style::informational, QStringLiteral("API Key Saved"),
                                            QStringLiteral("Your OpenAI API key has been saved successfully.")));
    co_await std::move(saved);
}

QCoro::Task<> SettingsView::clearAPIKey()
{
    // Unlike the other confirmations, "Clear" is button 0 and "Cancel" button 1, so only an answer
    // of 0 goes on to remove the key.
    ModalAlert ask;
    ask.style = ModalAlert::Style::warning;
    ask.title = QStringLiteral("Clear API Key?");
    ask.text = QStringLiteral("This will remove your personal API key. You will need to add your own OpenAI API key to "
                              "continue using Varnel Captions. You can add your key back anytime.");
    ask.buttons = {QStringLiteral("Clear"), QStringLiteral("Cancel")};
    // Return keeps the key: the provider shows a new key only once, so a key removed by a
    // stray Return may be lost for good. "Clear" stays one click away.
    ask.defaultButton = 1;
    ask.cancelButton = 1;
    QPointer<SettingsView> self(this);
    QCoro::Task<int> asking = present(ask);
    const int answer = co_await std::move(asking);
    // Stops if the view was destroyed while asking, or on any answer but "Clear", including Return
    // and Escape, which both give 1.
    if (!self || answer != 0)
        co_return;
    if (!settings().removeOpenAIAPIKey()) {
        // As in saveAPIKey, the keyring's current content decides the status after a failed
        // removal.
        settings().setHasAPIKey(!settings().openAIAPIKey().isEmpty());
        QCoro::Task<int> warning = present(
            ModalAlert::notice(ModalAlert::Style::warning, QStringLiteral("API Key Not Removed"),
                   QStringLiteral("Your OpenAI API key could not be removed from the system keyring. Make sure a "
                                  "keyring (Secret Service) is running and unlocked, then try again.")));
        co_await std::move(warning);
        co_return;
    }
    settings().setHasAPIKey(false);
    // The field is emptied only after a successful removal; on failure the typed text stays.
    m_apiKeyTab->setKeyText(QString());
    if (m_services.analytics)
        m_services.analytics->updateUserProperties();
}

// --- FTP --------------------------------------------------------------------------------------

void SettingsView::testConnection()
{
    // A pending password is stored first, so both the required-field check and the new client see
    // it.
    m_ftpTab->commitPassword();
    // The number is taken before any check, so even a test that stops at the field check
    // supersedes one still running: with test 1 under way, a second press with an empty host
    // stores the hint, and test 1's outcome is dropped when it ends.
    const quint64 generation = ++m_ftpGeneration;
    // The previous result is cleared before anything else is written.
    settings().setFtpConnectionStatus(std::nullopt);
    // Only host, username and password are required; port and path are not checked.
    if (settings().ftpHost().isEmpty() || settings().ftpUsername().isEmpty() || settings().ftpPassword().isEmpty()) {
        settings().setFtpConnectionStatus(QStringLiteral("Please fill in all required fields"));
        return;
    }
    // Made now, from the values as they stand: later edits do not reach this test.
    std::shared_ptr<FileTransferClient> client = m_services.ftpClients(settings(), &status());
    // The lambda holds the shared client, and runConnectionTest takes it by value, so the client
    // lives until the coroutine finishes.
    startLater(this, [this, client, generation] { return runConnectionTest(client, generation); });
}

QCoro::Task<> SettingsView::runConnectionTest(std::shared_ptr<FileTransferClient> client, quint64 generation)
{
    QPointer<SettingsView> self(this);
    std::optional<QString> outcome;
    try {
        QCoro::Task<bool> testing = client->testConnection();
        const bool connected = co_await std::move(testing);
        outcome = connected ? QStringLiteral("success") : QStringLiteral("Connection failed");
    } catch (const Error &error) {
        outcome = error.userText();
    } catch (const std::exception &error) {
        outcome = QString::fromUtf8(error.what());
    }
    // A later test, or a clear, has taken over the result row.
    if (!self || generation != m_ftpGeneration)
        co_return;
    settings().setFtpConnectionStatus(outcome);
}

void SettingsView::clearFTPSettings()
{
    m_ftpTab->commitPassword();
    // Bumping the number makes any test still running drop its outcome when it ends.
    ++m_ftpGeneration;
    settings().setFtpHost(QString());
    settings().setFtpUsername(QString());
    settings().setFtpPassword(QString());
    // The defaults: empty host, username and password, path "/", port 21, and no result.
    settings().setFtpPath(QStringLiteral("/"));
    settings().setFtpPort(21);
    settings().setFtpConnectionStatus(std::nullopt);
}

// --- statistics and prompt cache ----------------------------------------------------------------

QCoro::Task<> SettingsView::clearStatistics()
{
    QPointer<SettingsView> self(this);
    QCoro::Task<int> asking = present(cancelFirstConfirmation(
        QStringLiteral("Clear All Statistics?"),
        QStringLiteral("This will permanently delete all processing statistics, usage history, and cost tracking. "
                       "This action cannot be undone.\n\nLifetime Images Processed is not reset."),
        QStringLiteral("Clear Statistics")));
    const int answer = co_await std::move(asking);
    // Answer 1 is the confirm button; Cancel, Return and Escape all give 0.
    if (!self || answer != 1)
        co_return;
    // Both run, whatever the first reports.
    const bool statisticsWritten = status().clearStatistics();
    const bool costsWritten = usage().resetCosts();
    // The page is re-read even after a partial failure, so it shows whatever was actually reset.
    m_statisticsTab->refreshAll();
    // Either failure gives the same single warning.
    if (!statisticsWritten || !costsWritten) {
        QCoro::Task<int> warning = present(
            ModalAlert::notice(ModalAlert::Style::warning, QStringLiteral("Statistics Not Cleared"),
                   QStringLiteral("The statistics could not be written to the settings file. Check that it can be "
                                  "written, then try again.")));
        co_await std::move(warning);
        co_return;
    }
    QCoro::Task<int> done = present(ModalAlert::notice(ModalAlert::Style::informational, QStringLiteral("Statistics Cleared"),
                                           QStringLiteral("All statistics have been cleared successfully.")));
    co_await std::move(done);
}

QCoro::Task<> SettingsView::clearPromptCache()
{
    QPointer<SettingsView> self(this);
    QCoro::Task<int> asking = present(cancelFirstConfirmation(
        QStringLiteral("Clear Prompt Cache?"),
        QStringLiteral("This will clear all cached prompt templates. The app will fetch fresh prompts from the server "
                       "on the next caption generation."),
        QStringLiteral("Clear Cache")));
    const int answer = co_await std::move(asking);
    if (!self || answer != 1)
        co_return;
    // The returned flag tells whether the cache file could be written.
    const bool written = prompts().clearCacheNow();
    // The cache counts publish nothing, so refreshAll is needed to show the emptied cache.
    m_statisticsTab->refreshAll();
    if (!written) {
        QCoro::Task<int> warning = present(
            ModalAlert::notice(ModalAlert::Style::warning, QStringLiteral("Cache Not Cleared"),
                   QStringLiteral(
                       "The prompt cache file could not be written. Check that it can be written, then try again.")));
        co_await std::move(warning);
        co_return;
    }
    QCoro::Task<int> done = present(ModalAlert::notice(ModalAlert::Style::informational, QStringLiteral("Cache Cleared"),
                                           QStringLiteral("Prompt cache has been cleared successfully.")));
    co_await std::move(done);
}

} // namespace varnel::ui
