#include "services/NotificationManager.h"

#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/Text.h"

#include <QPointer>
#include <QVariant>

namespace varnel {
namespace {

using Sound = NotificationContent::Sound;
using Level = NotificationContent::InterruptionLevel;

const QString kProcessingThread = QStringLiteral("varnel-processing");
const QString kRateLimitThread = QStringLiteral("varnel-ratelimit");
const QString kPermissionsThread = QStringLiteral("varnel-permissions");
const QString kConfigurationThread = QStringLiteral("varnel-config");

void log(const QString &message)
{
    logLine(u"NotificationManager", message);
}

// The first three names, then how many more were passed. Built from the names, not from any
// count the caller gave.
QString fileList(const QStringList &names)
{
    QString list = names.mid(0, 3).join(QStringLiteral(", "));
    if (names.size() > 3)
        list += QStringLiteral(" and %1 more").arg(names.size() - 3);
    return list;
}

// The contents are built here and handed to the coroutines as named values: g++ 12 destroys a
// braced-initialised argument of a co_await expression twice.

// With `skipped`, the images left alone because they already carry a caption are named too.
NotificationContent successNotification(int count, int skipped)
{
    QStringList sentences;
    if (count >= 1)
        sentences.append(QStringLiteral("Successfully captioned %1.").arg(imageCountText(count)));
    if (skipped >= 1) {
        sentences.append(skipped == 1 ? QStringLiteral("Skipped 1 image that already has a caption.")
                                      : QStringLiteral("Skipped %1 images that already have captions.").arg(skipped));
    }
    return {QStringLiteral("Varnel Captioning Complete"), sentences.join(QLatin1Char(' ')), Sound::standard,
            kProcessingThread, Level::standard};
}

NotificationContent failureNotification(int count, const QStringList &names, const std::optional<QString> &details)
{
    QString body;
    if (names.isEmpty())
        body = QStringLiteral("Failed to caption %1. Check permissions and try again.").arg(imageCountText(count));
    else
        body = QStringLiteral("Failed to caption %1. Files: %2.").arg(imageCountText(count), fileList(names));
    if (details && !details->isEmpty())
        body += QStringLiteral(" ") + *details;
    return {QStringLiteral("Varnel Captioning Failed"), body, Sound::critical, kProcessingThread, Level::critical};
}

NotificationContent rateLimitNotification(const QStringList &names, int count, const std::optional<QString> &details)
{
    QString body;
    if (names.isEmpty())
        body = QStringLiteral("OpenAI API rate limit reached. %1 failed.").arg(imageCountText(count));
    else
        body = QStringLiteral("OpenAI API rate limit reached. %1 failed: %2.").arg(imageCountText(count), fileList(names));
    body += QStringLiteral(" Processing will resume automatically when the limit resets.");
    // Appended whenever given, even empty.
    if (details)
        body += QStringLiteral(" Details: ") + *details;
    return {QStringLiteral("Rate Limit Exceeded"), body, Sound::critical, kRateLimitThread, Level::critical};
}

NotificationContent permissionNotification(const QStringList &names, int count, const std::optional<QString> &errorText)
{
    QString body;
    if (names.isEmpty())
        body = QStringLiteral("Failed to write captions to %1.").arg(imageCountText(count));
    else
        body = QStringLiteral("Failed to write captions to %1. Files: %2.").arg(imageCountText(count), fileList(names));
    body += QStringLiteral(" Please grant folder access permissions.");
    // Appended whenever given, even empty.
    if (errorText)
        body += QStringLiteral(" Error: ") + *errorText;
    return {QStringLiteral("Permission Error \u2014 Action Required"), body, Sound::critical, kPermissionsThread,
            Level::critical};
}

// A critical sound, but not the critical level: a missing setting is not a failed image.
NotificationContent configurationNotification(const QString &item)
{
    return {QStringLiteral("Configuration Required"),
            item + QStringLiteral(" is missing. Please configure it in Settings to enable auto-processing."),
            Sound::critical, kConfigurationThread, Level::standard};
}

} // namespace

NotificationManager::NotificationManager(QObject *parent)
    : NotificationManager(DesktopNotifications(), parent)
{
}

NotificationManager::NotificationManager(DesktopNotifications notifications, QObject *parent)
    : QObject(parent)
    , m_notifications(std::move(notifications))
{
}

namespace {

// Runs the posted operations one after another until none is left, each counted until it has
// ended. An operation whose manager has gone before its turn came (a program shutting down) is
// dropped; one that fails is logged and the next one still runs.
QCoro::Task<> runPosted(QPointer<NotificationManager> manager,
                        std::shared_ptr<std::deque<NotificationManager::Operation>> posted,
                        std::shared_ptr<int> inFlight)
{
    while (!posted->empty()) {
        if (manager) {
            try {
                QCoro::Task<> running = posted->front()(*manager);
                co_await std::move(running);
            } catch (const std::exception &e) {
                detail::logEscapedError(e.what());
            } catch (...) {
                detail::logEscapedError("unknown exception");
            }
        }
        posted->pop_front();
        --*inFlight;
    }
}

} // namespace

NotificationManager::~NotificationManager()
{
    SharedInstance<NotificationManager>::release(this);
}

void NotificationManager::post(Operation operation)
{
    ++*m_postsInFlight; // counted from now, not from when it starts
    m_posted->push_back(std::move(operation));
    if (m_posted->size() > 1)
        return; // the operations before it are running and take it in its turn
    startLater([manager = QPointer<NotificationManager>(this), posted = m_posted, inFlight = m_postsInFlight]() {
        return runPosted(manager, posted, inFlight);
    });
}

QCoro::Task<bool> NotificationManager::requestPermission()
{
    const NotificationAuthorisation answer = co_await m_notifications.authorisation();
    if (answer.error) {
        log(QStringLiteral("Permission request failed: ") + *answer.error);
        co_return false;
    }
    log(QStringLiteral("Permission granted: ") + QVariant(answer.authorised).toString());
    co_return answer.authorised;
}

QCoro::Task<bool> NotificationManager::checkPermission()
{
    const NotificationAuthorisation answer = co_await m_notifications.authorisation();
    co_return answer.authorised;
}

QCoro::Task<> NotificationManager::deliver(NotificationContent content, QString postedLine, QString failedPrefix)
{
    const PostedNotification posted = co_await m_notifications.post(std::move(content));
    // The lines carry file names and the notification service's words: shown escaped.
    if (posted.isPosted())
        log(escapedControlCharacters(postedLine));
    else
        log(failedPrefix + escapedControlCharacters(*posted.error));
}

QCoro::Task<> NotificationManager::notifyProcessingResult(int successCount, int failureCount,
                                                          QStringList failedFileNames, std::optional<QString> details,
                                                          int skippedCount)
{
    // The manager may go while the bus answers (at quit, at a test's end): nothing of it is
    // touched after a suspension unless `self` says that it is still there.
    const QPointer<NotificationManager> self(this);
    if (!co_await checkPermission()) {
        log(QStringLiteral("No permission to post notification"));
        co_return;
    }
    if (!self)
        co_return;

    if (successCount >= 1 || skippedCount >= 1) {
        const NotificationContent success = successNotification(successCount, skippedCount);
        co_await deliver(success, QStringLiteral("Posted success notification: ") + success.body,
                         QStringLiteral("Failed to post success notification: "));
    }
    if (failureCount >= 1 && self) {
        const NotificationContent failure = failureNotification(failureCount, failedFileNames, details);
        co_await deliver(failure, QStringLiteral("Posted critical failure notification: ") + failure.body,
                         QStringLiteral("Failed to post failure notification: "));
    }
}

QCoro::Task<> NotificationManager::notifyRateLimit(QStringList failedFileNames, int failedCount, std::optional<QString> details)
{
    const QPointer<NotificationManager> self(this);
    if (!co_await checkPermission()) {
        log(QStringLiteral("No permission to post notification"));
        co_return;
    }
    if (!self)
        co_return;

    const NotificationContent content = rateLimitNotification(failedFileNames, failedCount, details);
    co_await deliver(content, QStringLiteral("Posted rate limit failure notification: ") + content.body,
                     QStringLiteral("Failed to post rate limit notification: "));
}

QCoro::Task<> NotificationManager::notifyPermissionError(QStringList failedFileNames, int failedCount,
                                                         std::optional<QString> errorText)
{
    const QPointer<NotificationManager> self(this);
    if (!co_await checkPermission()) {
        log(QStringLiteral("No permission to post notification"));
        co_return;
    }
    if (!self)
        co_return;

    const NotificationContent content = permissionNotification(failedFileNames, failedCount, errorText);
    co_await deliver(content, QStringLiteral("Posted permission failure notification: ") + content.body,
                     QStringLiteral("Failed to post permission notification: "));
}

QCoro::Task<> NotificationManager::notifyConfigurationMissing(QString item)
{
    const QPointer<NotificationManager> self(this);
    if (!co_await checkPermission()) {
        log(QStringLiteral("No permission to post notification"));
        co_return;
    }
    if (!self)
        co_return;

    const NotificationContent content = configurationNotification(item);
    co_await deliver(content, QStringLiteral("Posted configuration missing notification: ") + item,
                     QStringLiteral("Failed to post notification: "));
}

} // namespace varnel
