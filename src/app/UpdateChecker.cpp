/*
 * Fetches a small JSON update feed over HTTP and tells whether it names a newer version than the
 * program's own. `versionParts` checks and splits a dotted-number version, and both
 * `compareVersions` and `parseUpdateFeed` rely on it, so any version the parser accepts can also
 * be compared. The constructor decides once whether the feed address is usable.
 * `canCheckForUpdates` combines that with the running flag, and `setChecking` emits the change
 * signal only when that combined value flips. `check` raises the flag before its first wait, sorts
 * the reply into newer, current or failed, and lowers the flag only if the object still exists.
 */
#include "app/UpdateChecker.h"

#include "platform/Error.h"
#include "platform/HttpExchange.h"
#include "platform/InstallationConfig.h"
#include "platform/Log.h"
#include "platform/Text.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>

#include <exception>

namespace varnel {
namespace {

void log(const QString &message)
{
    logLine(u"UpdateChecker", message);
}

// The address as a log line may show it: without user info, query or fragment.
QString shown(const QUrl &url)
{
    return url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

std::optional<QList<qulonglong>> versionParts(QStringView version)
{
    // Each part has 1 to 9 digits and there are at most six parts, so every part stays below 10^9
    // and `toULongLong` cannot overflow; "1.2.3" matches, while "1..2", "v1" and "" do not.
    static const QRegularExpression form(QStringLiteral("^[0-9]{1,9}(\\.[0-9]{1,9}){0,5}$"));
    if (!form.match(version).hasMatch())
        return std::nullopt;
    QList<qulonglong> parts;
    // After the match, every piece of the split is a plain run of digits: "1.10" gives [1, 10].
    for (QStringView part : version.split(u'.'))
        parts.append(part.toULongLong());
    return parts;
}

} // namespace

std::optional<int> compareVersions(QStringView a, QStringView b)
{
    const auto left = versionParts(a);
    const auto right = versionParts(b);
    if (!left || !right)
        return std::nullopt;
    // Missing parts count as 0. "1.2" against "1.2.0" reaches i = 2 with x = y = 0 and gives 0;
    // "1.10" against "1.9" stops at i = 1 with 10 > 9 and gives 1.
    for (qsizetype i = 0; i < std::max(left->size(), right->size()); ++i) {
        const qulonglong x = i < left->size() ? left->at(i) : 0;
        const qulonglong y = i < right->size() ? right->at(i) : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

std::optional<UpdateFeed> parseUpdateFeed(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // A parse error and a top-level array or scalar both give none.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue version = object.value(QLatin1String("version"));
    const QJsonValue page = object.value(QLatin1String("page"));
    // The version must follow the same grammar that `compareVersions` accepts, so the feed's side
    // of a later comparison cannot be malformed.
    if (!version.isString() || !page.isString() || !versionParts(version.toString()))
        return std::nullopt;
    // Only a web page is offered to the user: no file, program or other scheme.
    const QUrl url(page.toString(), QUrl::StrictMode);
    const QString scheme = url.scheme();
    // An empty host rejects an address such as "https:page" that has a scheme but nowhere to go.
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return std::nullopt;
    return UpdateFeed{version.toString(), url};
}

UpdateChecker::UpdateChecker(QUrl feed, QString currentVersion, QNetworkAccessManager &network,
                             std::chrono::milliseconds timeout, QObject *parent)
    : QObject(parent)
    , m_feed(std::move(feed))
    , m_currentVersion(std::move(currentVersion))
    , m_network(network)
    , m_timeout(timeout)
{
    // With no feed, `m_feedUsable` stays false and nothing is logged; only a configured feed that
    // is refused gets a log line.
    if (m_feed.isEmpty())
        return;
    // Fetched only over https or loopback http, like every address the program reads from.
    m_feedUsable = m_feed.isValid() && mayCarryCredentials(m_feed);
    if (!m_feedUsable)
        log(QStringLiteral("Update feed refused (https or loopback http only): ") + shown(m_feed));
}

bool UpdateChecker::canCheckForUpdates() const
{
    return m_feedUsable && !m_checking;
}

void UpdateChecker::setChecking(bool checking)
{
    // The value is compared before and after the change so the signal fires only on a real change;
    // without a usable feed it is false both times and is never emitted.
    const bool before = canCheckForUpdates();
    m_checking = checking;
    if (canCheckForUpdates() != before)
        Q_EMIT canCheckForUpdatesChanged(canCheckForUpdates());
}

QCoro::Task<UpdateChecker::Result> UpdateChecker::check()
{
    // Gives a default `Result`, whose outcome is `failed`, with no log line.
    if (!canCheckForUpdates())
        co_return Result{};
    // The flag is raised before the first `co_await`, so a second call made while this one waits
    // sees `canCheckForUpdates` false and returns at once.
    setChecking(true);
    // The checker may go while the server answers (with the application object, at quit or at a
    // test's end): the check then ends as failed, touching nothing of it.
    const QPointer<UpdateChecker> self(this);
    Result result;
    try {
        QNetworkRequest request(m_feed);
        request.setRawHeader("Accept", "application/json");
        QCoro::Task<HttpReply> exchanging = exchange(m_network, std::move(request), "GET", {}, m_timeout);
        const HttpReply reply = co_await std::move(exchanging);
        // After the wait, a destroyed checker means `m_feed` and the log text built from it must
        // not be read.
        if (!self)
            co_return Result{};
        // A reply that is not HTTP is logged through the same line, with whatever status it
        // carries.
        if (!reply.isHTTP || reply.status != 200) {
            log(QStringLiteral("Update check failed: HTTP status %1 from %2").arg(reply.status).arg(shown(m_feed)));
        } else if (const auto feed = parseUpdateFeed(reply.body); !feed) {
            // The body goes into the log at most 200 characters long with control characters
            // escaped, so a malformed feed still gives one readable line.
            log(QStringLiteral("Update feed malformed, ignored: ")
                + escapedControlCharacters(logExcerpt(QString::fromUtf8(reply.body), 200)));
        } else if (const auto order = compareVersions(feed->version, m_currentVersion); !order) {
            log(QStringLiteral("Own version malformed, cannot compare: ") + m_currentVersion);
        } else {
            result.latestVersion = feed->version;
            result.page = feed->page;
            // Equal and older feed versions both count as current: feed "1.3" against own "1.4"
            // gives -1, so the outcome is `current`.
            result.outcome = *order > 0 ? Result::Outcome::newer : Result::Outcome::current;
            log(QStringLiteral("Newest version %1, this is %2").arg(feed->version, m_currentVersion));
        }
    } catch (...) {
        // Every exception ends here, so the task never throws, and it goes on to lower the running
        // flag below.
        log(QStringLiteral("Update check failed: ") + errorLogText(std::current_exception()));
    }
    // Checked again because the exception path reaches here without passing the check after the
    // wait.
    if (!self)
        co_return Result{};
    // Lowering the flag makes a new check possible and emits `canCheckForUpdatesChanged(true)`.
    setChecking(false);
    co_return result;
}

} // namespace varnel
