#pragma once

class QLabel;
class QPushButton;
class QWidget;

namespace varnel {
class SettingsStore;
}

namespace varnel::ui {

// The warning that no OpenAI API key is stored, with a button to the settings window; empty
// while a key is stored (blanks count as a key). It reads the store's copy of the key, never
// the secret store: the view redraws on every status change, each second during a countdown.
class APIKeyBanner
{
public:
    APIKeyBanner(SettingsStore &settings, QWidget *parent);

    QWidget *row() const { return m_row; }
    void refresh();

private:
    SettingsStore &m_settings;
    QWidget *m_row;
    QLabel *m_warning;
    QPushButton *m_settingsButton;
};

} // namespace varnel::ui
