#pragma once

#include <QObject>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace varnel {

// What the update feed says: the newest version and the page that offers it. The feed is a
// small JSON object, {"version": "1.4.0", "page": "https://…"}.
struct UpdateFeed {
    QString version;
    QUrl page;
};

// The feed read from a reply body; none when it is not such an object, when the version is not
// numbers separated by dots, or when the page is not an http or https address.
std::optional<UpdateFeed> parseUpdateFeed(const QByteArray &body);

// Compares two versions made of numbers separated by dots ("1.10" is newer than "1.9"; "1.2"
// equals "1.2.0"): negative, zero or positive as `a` is older, the same or newer; none when
// either is not such a version.
std::optional<int> compareVersions(QStringView a, QStringView b);

// Looks for a newer version of the application in the update feed. It never downloads or runs
// anything: the distribution's package manager installs updates, and the user is only told. A
// check can start while a usable feed is configured (https, or plain http on a loopback
// address) and no other check runs. Main thread.
class UpdateChecker : public QObject
{
    Q_OBJECT

public:
    struct Result {
        enum class Outcome { newer, current, failed };
        Outcome outcome = Outcome::failed;
        // The feed's version and page (for newer and current).
        QString latestVersion;
        QUrl page;
    };

    // `feed` may be empty (no feed configured: no check can start).
    UpdateChecker(QUrl feed, QString currentVersion, QNetworkAccessManager &network,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30), QObject *parent = nullptr);

    bool canCheckForUpdates() const;
    // Whether a usable feed is configured, a check running or not.
    bool hasUsableFeed() const { return m_feedUsable; }
    QString currentVersion() const { return m_currentVersion; }

    // Reads the feed and compares; every failure (no reply, an HTTP error, a malformed feed or
    // version) is logged and ends as `failed`. Never throws. A check asked for while one runs,
    // or without a usable feed, fails at once.
    QCoro::Task<Result> check();

Q_SIGNALS:
    void canCheckForUpdatesChanged(bool canCheck);

private:
    void setChecking(bool checking);

    QUrl m_feed;
    bool m_feedUsable = false;
    QString m_currentVersion;
    QNetworkAccessManager &m_network;
    std::chrono::milliseconds m_timeout;
    bool m_checking = false;
};

} // namespace varnel
