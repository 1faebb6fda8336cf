#pragma once

#include "platform/SharedInstance.h"
#include "platform/DesktopNotifications.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace varnel {

// The single poster of the program's desktop notifications: the outcome of a captioning run, an
// exhausted rate limit, captions not written for lack of folder access, and a setting that auto
// mode needs. Every posting checks afresh that a notification service is present; without one
// nothing is posted and a log line says so. Results and failures are only logged: no operation
// throws or tells its caller what happened. An operation under way when the manager goes ends at
// its next resumption. Main thread only; postings started by different callers may be in flight
// at once and do not wait for each other.
class NotificationManager : public QObject
{
    Q_OBJECT

public:
    // Over the session bus.
    explicit NotificationManager(QObject *parent = nullptr);
    // Over the given notification service (tests pass one on their own bus).
    explicit NotificationManager(DesktopNotifications notifications, QObject *parent = nullptr);
    ~NotificationManager() override;

    // The instance the running program installed (its composition root made it).
    static NotificationManager &shared() { return SharedInstance<NotificationManager>::get("NotificationManager"); }
    static void setShared(NotificationManager *instance) { SharedInstance<NotificationManager>::set(instance); }

    // Starts `operation` on this manager on a later turn of the event loop and returns at once:
    // callers never wait for a notification. Operations run one at a time in the order posted,
    // so notifications reach the desktop in that order. Example:
    //   manager.post([=](NotificationManager &m) { return m.notifyRateLimit(names, n); });
    using Operation = std::function<QCoro::Task<>(NotificationManager &)>;
    void post(Operation operation);
    // How many operations started by post() have not ended yet; a program about to quit waits
    // for 0 so that its last notification is not lost.
    int postsInFlight() const { return *m_postsInFlight; }

    // The launch-time request. There is no consent step on the desktop: true when a notification
    // service is present now. Logs the answer, or why the bus could not be asked (then false).
    QCoro::Task<bool> requestPermission();
    // True only when a notification service is present now.
    QCoro::Task<bool> checkPermission();

    // A success notification when `successCount` >= 1, then (after that one is done, whatever
    // became of it) a critical failure notification when `failureCount` >= 1. Non-empty
    // `details` are appended to the failure body. `skippedCount` images were left alone because
    // they already carry a caption: the success notification says so, and is posted for them
    // alone too.
    QCoro::Task<> notifyProcessingResult(int successCount, int failureCount, QStringList failedFileNames,
                                         std::optional<QString> details = std::nullopt, int skippedCount = 0);
    // `details`, when given, are appended even when empty.
    QCoro::Task<> notifyRateLimit(QStringList failedFileNames, int failedCount,
                                  std::optional<QString> details = std::nullopt);
    // `errorText`, when given, is appended even when empty.
    QCoro::Task<> notifyPermissionError(QStringList failedFileNames, int failedCount,
                                        std::optional<QString> errorText = std::nullopt);
    // `item` names the missing setting, e.g. "OpenAI API Key" or "Code Replacements File".
    QCoro::Task<> notifyConfigurationMissing(QString item);

private:
    // Posts `content` and logs `postedLine`, or `failedPrefix` followed by the error.
    QCoro::Task<> deliver(NotificationContent content, QString postedLine, QString failedPrefix);

    DesktopNotifications m_notifications;
    // Shared with the posted operations, which may end after the manager.
    std::shared_ptr<int> m_postsInFlight = std::make_shared<int>(0);
    // The operations posted and not ended yet; the first one is running.
    std::shared_ptr<std::deque<Operation>> m_posted = std::make_shared<std::deque<Operation>>();
};

} // namespace varnel
