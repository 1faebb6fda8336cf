#pragma once

#include "ui/shared/Binding.h"

#include <QScrollArea>
#include <QList>
#include <QStringList>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <memory>

namespace varnel {
class AlertPresenter;
class RunCoordinator;
class SettingsStore;
class StatusStore;
struct ModalAlert;
} // namespace varnel

namespace varnel::ui {

class APIKeyBanner;
class ActionsSection;
class FilePanel;
class ImageProcessingSection;
class ProgressSection;
class SourceSection;
class TeamSection;

// The main window's content: one column of everything a photographer sets up for a shoot, in a
// vertical scroll area (the column scrolls rather than being squeezed), centred, between 360
// and 520 wide with its 12-point padding. It holds no setting of its own: every section shows
// the stores and writes them from the user's actions (Binding.h); the view keeps only the flags
// of its popovers and confirmations and how many of its alerts are up.
class MenuContentView : public QScrollArea
{
    Q_OBJECT

public:
    struct Services {
        SettingsStore *settings = nullptr;
        StatusStore *status = nullptr;
        // Null: Qt's file dialog, owned by the view.
        FilePanel *filePanel = nullptr;
        // The view's alerts and confirmations, a run's included. Null: message boxes modal to the
        // view's window.
        AlertPresenter *alerts = nullptr;
        // The readiness of the actions and the runs they start; required.
        RunCoordinator *runs = nullptr;
    };

    static constexpr int minimumColumnWidth = 360;
    static constexpr int maximumColumnWidth = 520;

    // `settings`, `status` and `runs` must outlive the view.
    explicit MenuContentView(Services services, QWidget *parent = nullptr);
    ~MenuContentView() override;

    // Brings up the settings window (posts "ShowSettingsWindow").
    static void openSettings();
    // True when host, user name, password and path hold more than blanks and the port is above
    // 0. Stricter than what the FTP client itself accepts; it only chooses between showing the
    // host and the warning that the FTP settings are incomplete.
    static bool isFTPConfigured(const SettingsStore &settings);
    // Brings up the IPTC preset guide (posts "ShowHelpWindow").
    static void openHelp();

    // The readiness of the manual actions, as of now (settings, stored key, disk).
    bool isReadyToProcess() const;
    QStringList missingConfiguration() const;
    // The auto-mode switch's setter: off always; on only with the key, the source's folder and
    // a Code Replacements file, else one warning alert names the first problem and nothing is
    // written. Ends when that alert is answered.
    QCoro::Task<> setAutoMode(bool requested);
    // The "Configuration Required" alert for the list; ends when it is answered.
    QCoro::Task<> showConfigurationAlert(QStringList missing);
    // Asks the run coordinator to download and caption everything on the FTP server.
    void triggerManualFTPDownload();
    // Starts the folder run over the source's folder and does not wait for it. Refused with an
    // alert while a manual run or a folder run is under way.
    void captionAllLocalImages();
    // Opens a panel for images and their sidecars and, when the choice passes its checks,
    // starts the manual run on a later turn. The panel is modeless: each call opens its own.
    // Ends when the panel is answered (and a refusal's alert, when there is one).
    QCoro::Task<> chooseImagesToCaption();
    // The choice of one panel: refused with an alert without images, or with a RAW file whose
    // sidecar (same base name, any letter case) was not picked too; else the run starts, unless
    // one is under way by then, which an alert says (the choice is not kept).
    QCoro::Task<> handleSelectedImages(QList<QUrl> urls);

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

Q_SIGNALS:
    // "Select Images to Caption" passed the readiness guard and no run is under way: the panel
    // opens.
    void selectImagesToCaption();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    // The guard of the three manual actions: false (with the configuration alert started)
    // when the configuration is incomplete now.
    bool passesReadinessGuard();
    QCoro::Task<> confirmCaptionAll();
    // Tells that a run is under way; `droppedImages` picked in a panel were not captioned.
    QCoro::Task<> showAlreadyRunningAlert(int droppedImages = 0);
    QCoro::Task<> runManualSelection(QStringList imagePaths);
    QCoro::Task<> confirmDownloadAll();
    // Shows the alert, counting it as up while it is.
    QCoro::Task<int> present(ModalAlert alert);
    AlertPresenter &alerts() const { return *m_services.alerts; }
    QWidget *addRow(const QString &name, bool vertical, int spacing);
    void addDivider(const QString &name);
    void addTitle(const QString &name, const QString &text);

    Services m_services;
    std::unique_ptr<FilePanel> m_ownFilePanel;
    std::unique_ptr<AlertPresenter> m_ownAlerts;
    // Alerts of the view now up; while one is, presses of its actions and switch do nothing.
    int m_alertsUp = 0;
    QWidget *m_column = nullptr;
    std::unique_ptr<SourceSection> m_source;
    std::unique_ptr<APIKeyBanner> m_banner;
    std::unique_ptr<TeamSection> m_team;
    std::unique_ptr<ImageProcessingSection> m_imageProcessing;
    std::unique_ptr<ActionsSection> m_actions;
    std::unique_ptr<ProgressSection> m_progress;
    QWidget *m_ftpProgressBlock = nullptr;
    QWidget *m_processingProgressBlock = nullptr;
};

} // namespace varnel::ui
