#pragma once

#include <QTimer>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace varnel {
class SettingsStore;
}

namespace varnel::ui {

class LinkButton;
class SegmentedControl;
class SettingsView;
class Switch;

// The settings window's pages. Each has one refresh() that sets its widgets from the stores
// quietly, and writes the stores only from the user's own signals (Binding.h).

// Tab 0: the OpenAI API key (status, field, save and clear, where keys are made) and the
// Photo Mechanic auto-launch switch.
class SettingsAPIKeyTab : public QWidget
{
    Q_OBJECT

public:
    static inline const QString apiKeysPage = QStringLiteral(
        "https://platform.openai.com/settings/organization/api-keys");

    explicit SettingsAPIKeyTab(SettingsView &view, QWidget *parent = nullptr);

    QString keyText() const;
    void setKeyText(const QString &text);
    // Puts the keyboard in the key field (when the window is next active, if it is not now).
    void focusKeyField();
    void refresh();

private:
    void launchWithPhotoMechanicToggled(bool checked);

    SettingsView &m_view;
    QLabel *m_note;
    QLabel *m_status;
    QLineEdit *m_keyField;
    QPushButton *m_save;
    QPushButton *m_clear;
    LinkButton *m_getKey;
    Switch *m_photoMechanic;
};

// Tab 1: the FTP server's settings, the connection test and its result.
class SettingsFTPTab : public QWidget
{
    Q_OBJECT

public:
    // How long the password field waits after a keystroke before it stores the password.
    static constexpr int passwordDelayMs = 500;

    explicit SettingsFTPTab(SettingsView &view, QWidget *parent = nullptr);

    void refresh();
    // Stores a password typed and not yet stored; nothing when there is none.
    void commitPassword();

private:
    void portEdited(const QString &text);

    SettingsView &m_view;
    // The store outlives the window; the field's last signals can come while the view is being
    // destroyed, so they reach the store directly.
    SettingsStore &m_settings;
    QLineEdit *m_host;
    QLineEdit *m_port;
    QLineEdit *m_username;
    QLineEdit *m_password;
    QLineEdit *m_path;
    QPushButton *m_test;
    QPushButton *m_clear;
    QWidget *m_result;
    QLabel *m_resultIcon;
    QLabel *m_resultText;
    // Typed password text waits to be stored; the timer stores it.
    bool m_passwordPending = false;
    QTimer m_passwordDelay;
};

// Tab 2: caption style, fallback behaviour, appended credit and the default credit.
class SettingsCaptioningTab : public QWidget
{
    Q_OBJECT

public:
    static constexpr int fallbackMenuWidth = 280;
    static constexpr int rightsFieldMinimumWidth = 400;

    explicit SettingsCaptioningTab(SettingsView &view, QWidget *parent = nullptr);

    void refresh();

private:
    SettingsView &m_view;
    SegmentedControl *m_style;
    QComboBox *m_fallback;
    Switch *m_appendCredit;
    QLineEdit *m_rights;
    QLabel *m_rightsCheck;
};

// Tab 3: the statistics, the estimated costs and the prompt cache.
class SettingsStatisticsTab : public QWidget
{
    Q_OBJECT

public:
    explicit SettingsStatisticsTab(SettingsView &view, QWidget *parent = nullptr);

    // The figures the stores publish.
    void refresh();
    // Also the figures nothing publishes: the average time and the prompt cache counts.
    void refreshAll();

private:
    SettingsView &m_view;
    QLabel *m_lifetime;
    QLabel *m_rate;
    QLabel *m_rateCounts;
    QLabel *m_average;
    QLabel *m_todaysCost;
    QLabel *m_totalCost;
    QLabel *m_cachedPrompts;
    QLabel *m_expiredPrompts;
};

} // namespace varnel::ui
