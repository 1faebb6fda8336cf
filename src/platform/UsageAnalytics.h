#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

namespace varnel {

// The usage-analytics reporting the stores talk to: named events with parameters and user
// properties. There is no analytics service behind it on this platform; each call is written to
// the application's log as one line and nothing is kept or sent anywhere.
class UsageAnalytics
{
public:
    // Called once by the application at start-up, before the first event.
    void configure();
    // Parameters are integers, doubles or strings.
    void logEvent(const QString &name, const QVariantMap &parameters = {});
    // No value removes a property set before.
    void setUserProperty(const std::optional<QString> &value, const QString &name);

private:
    bool m_configured = false;
};

} // namespace varnel
