#pragma once

#include "services/PromptTemplates.h"
#include "stores/SettingsEnums.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>

namespace varnel {

// What the prompt-template service answers to `GET /api/prompt`: 401 without the right
// "X-API-Key", 400 for a missing or unknown parameter, else 200 with the templates of the asked
// combination as JSON. No network code: the executable feeds it the requests it receives.
class PromptServer
{
public:
    struct Reply {
        int status = 200;
        QByteArray body; // JSON
    };

    // `query(name)` gives a query parameter's value, or nullopt when absent.
    using QueryLookup = std::function<std::optional<QString>(const QString &name)>;

    explicit PromptServer(QString key);

    // `apiKey` is the request's "X-API-Key" header, nullopt when absent.
    Reply answer(const std::optional<QString> &apiKey, const QueryLookup &query, const QDateTime &now) const;

    // The six templates of one combination, built from the shared rule texts.
    static PromptTemplates templatesFor(CaptionStyle style, Sport sport, FallbackBehavior fallback,
                                        bool includeOffenseDefense, bool prioritizeAudioFiles);

    static inline const QString version = QStringLiteral("v1");

private:
    QString m_key;
};

} // namespace varnel
