#pragma once

#include "ui/shared/Binding.h"

#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QLabel;
class QTabWidget;

namespace varnel {
class AlertPresenter;
class AnalyticsStore;
class FileTransferClient;
class PromptService;
class SettingsStore;
class StatusStore;
class UsageTracker;
struct ModalAlert;
} // namespace varnel

namespace varnel::ui {

class SettingsAPIKeyTab;
class SettingsCaptioningTab;
class SettingsFTPTab;
class SettingsStatisticsTab;

// The settings window's content: a header, the four tabs (API key and integrations, FTP,
// captioning, statistics), each page in its own vertical scroll area, and a footer with
// "Show Onboarding Again" and the version. It holds no setting of its own: every tab shows the
// stores and writes them from the user's actions (Binding.h). What it keeps is the selected tab,
// the text of the key field, the flags of its popovers and the number of the latest connection
// test; the application keeps the view for the whole run, so all of that survives closing and
// reopening the window.
class SettingsView : public QWidget
{
    Q_OBJECT

public:
    // Makes the client of one connection test from the FTP settings as they stand.
    using FTPClientFactory = std::function<std::unique_ptr<FileTransferClient>(SettingsStore &, StatusStore *)>;

    struct Services {
        SettingsStore *settings = nullptr;
        StatusStore *status = nullptr;
        UsageTracker *usage = nullptr;
        PromptService *prompts = nullptr;
        // Told after the key is stored or removed; none in tests that leave analytics out.
        AnalyticsStore *analytics = nullptr;
        // Null: message boxes modal to the view's window.
        AlertPresenter *alerts = nullptr;
        // Null: the real FTP client.
        FTPClientFactory ftpClients;
    };

    enum Tab { apiKeyTab = 0, ftpTab = 1, captioningTab = 2, statisticsTab = 3 };

    explicit SettingsView(Services services, QWidget *parent = nullptr);
    ~SettingsView() override;

    int selectedTab() const;
    void setSelectedTab(int tab);

    // "Show Onboarding Again": posts "ShowOnboardingWindow".
    static void showOnboardingAgain();

    // Store the key field's text, trimmed; a blank field changes nothing. Ends when the alert
    // that follows is answered.
    QCoro::Task<> saveAPIKey();
    // Asks, then removes the stored key and empties the field.
    QCoro::Task<> clearAPIKey();
    // Starts one connection test and returns; its outcome lands in the store when it ends,
    // unless a later test or a clear has begun meanwhile.
    void testConnection();
    // Resets the FTP settings to their defaults and drops the result of any test under way.
    void clearFTPSettings();
    // Asks, then resets the statistics and the cost figures.
    QCoro::Task<> clearStatistics();
    // Asks, then empties the prompt cache and its file.
    QCoro::Task<> clearPromptCache();

    // The view's presentation state.
    Flag showingAPIKeyInfo;
    Flag showFallbackInfo;
    Flag showAppendCreditInfo;
    Flag showRightsFallbackInfo;

    SettingsStore &settings() const { return *m_services.settings; }
    StatusStore &status() const { return *m_services.status; }
    UsageTracker &usage() const { return *m_services.usage; }
    PromptService &prompts() const { return *m_services.prompts; }

    // Alerts shown by the view and not yet answered.
    int alertsUp() const { return m_alertsUp; }

protected:
    // Coming on screen, and every request to open the window, puts the keyboard in the key
    // field while the API key tab is the one shown, so a typed or pasted key is not lost.
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QCoro::Task<int> present(ModalAlert alert);
    AlertPresenter &alerts() const;
    QCoro::Task<> runConnectionTest(std::shared_ptr<FileTransferClient> client, quint64 generation);
    void focusKeyFieldOnItsTab();

    Services m_services;
    std::unique_ptr<AlertPresenter> m_ownAlerts;
    QTabWidget *m_tabs = nullptr;
    SettingsAPIKeyTab *m_apiKeyTab = nullptr;
    SettingsFTPTab *m_ftpTab = nullptr;
    SettingsCaptioningTab *m_captioningTab = nullptr;
    SettingsStatisticsTab *m_statisticsTab = nullptr;
    // Numbers the connection tests; only the latest may write its outcome.
    quint64 m_ftpGeneration = 0;
    int m_alertsUp = 0;
};

} // namespace varnel::ui
