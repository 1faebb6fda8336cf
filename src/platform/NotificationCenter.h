#pragma once

#include <QObject>
#include <QString>

namespace varnel {

// The application's default notification centre: any code posts a named notification without
// knowing who listens, and observers connect to `posted`. Observers run synchronously on the
// posting thread (always the main thread here) before post() returns.
class NotificationCenter : public QObject
{
    Q_OBJECT

public:
    static NotificationCenter &defaultCenter();

    void post(const QString &name);

Q_SIGNALS:
    void posted(const QString &name);
};

namespace notifications {
// The processed-files manifest recorded a newly captioned file.
inline const QString manifestUpdated = QStringLiteral("ManifestUpdated");

// Requests between windows and other parts of the program: whoever posts one does not need to
// hold the window or the action it opens.
inline const QString showAboutWindow = QStringLiteral("ShowAboutWindow");
inline const QString showSettingsWindow = QStringLiteral("ShowSettingsWindow");
inline const QString showHelpWindow = QStringLiteral("ShowHelpWindow");
inline const QString showMainWindow = QStringLiteral("ShowMainWindow");
inline const QString showOnboardingWindow = QStringLiteral("ShowOnboardingWindow");
inline const QString showAnalyticsWindow = QStringLiteral("ShowAnalyticsWindow");
inline const QString photoMechanicSettingChanged = QStringLiteral("PhotoMechanicSettingChanged");
inline const QString triggerManualFTPDownload = QStringLiteral("TriggerManualFTPDownload");
} // namespace notifications

} // namespace varnel
