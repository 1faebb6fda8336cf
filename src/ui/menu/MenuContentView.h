#pragma once

#include "ui/shared/Binding.h"

#include <QScrollArea>

#include <memory>

namespace varnel {
class SettingsStore;
class StatusStore;
} // namespace varnel

namespace varnel::ui {

class APIKeyBanner;
class FilePanel;
class SourceSection;
class TeamSection;

// The main window's content: one column of everything a photographer sets up for a shoot, in a
// vertical scroll area (the column scrolls rather than being squeezed), centred, between 360
// and 520 wide with its 12-point padding. It holds no setting of its own: every section shows
// the stores and writes them from the user's actions (Binding.h); the view keeps only the flags
// of its popovers and confirmations.
class MenuContentView : public QScrollArea
{
    Q_OBJECT

public:
    struct Services {
        SettingsStore *settings = nullptr;
        StatusStore *status = nullptr;
        // Null: Qt's file dialog, owned by the view.
        FilePanel *filePanel = nullptr;
    };

    static constexpr int minimumColumnWidth = 360;
    static constexpr int maximumColumnWidth = 520;

    // Over the shared stores.
    explicit MenuContentView(QWidget *parent = nullptr);
    explicit MenuContentView(Services services, QWidget *parent = nullptr);
    ~MenuContentView() override;

    // Brings up the settings window (posts "ShowSettingsWindow").
    static void openSettings();
    // True when host, user name, password and path hold more than blanks and the port is above
    // 0. Stricter than what the FTP client itself accepts; it only chooses between showing the
    // host and the warning that the FTP settings are incomplete.
    static bool isFTPConfigured(const SettingsStore &settings);

    // The column inside the scroll area.
    QWidget &column() const { return *m_column; }

    // Presentation state, false when the view is made and never stored.
    Flag showOffenseDefenseInfo;
    Flag showAudioFilesInfo;
    Flag showJerseyColorInfo;
    Flag showSportInfo;
    Flag showOverwriteCaptionsInfo;
    Flag showManualDownloadConfirmation;
    Flag showForceCaptionAllConfirmation;
    Flag showDestinationFolderInfo;

private:
    void refresh();
    QWidget *addRow(const QString &name, bool vertical, int spacing);
    void addDivider(const QString &name);
    void addTitle(const QString &name, const QString &text);

    Services m_services;
    std::unique_ptr<FilePanel> m_ownFilePanel;
    QWidget *m_column = nullptr;
    std::unique_ptr<SourceSection> m_source;
    std::unique_ptr<APIKeyBanner> m_banner;
    std::unique_ptr<TeamSection> m_team;
    QWidget *m_ftpProgressBlock = nullptr;
    QWidget *m_processingProgressBlock = nullptr;
};

} // namespace varnel::ui
