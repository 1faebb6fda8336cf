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
} // namespace notifications

} // namespace varnel
