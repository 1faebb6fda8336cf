#pragma once

#include <QHash>
#include <QString>
#include <QStringView>
#include <QUrl>

namespace varnel {

// Values supplied when the application is installed rather than written into its code:
// service addresses and the credentials of the application's own services. They are read from
// installation.conf in the application's configuration folder ("NAME=value" lines under the
// names below); an environment variable of the same name overrides the file.
class InstallationConfig
{
public:
    static inline const QString openAIBaseURLName = QStringLiteral("VARNEL_OPENAI_BASE_URL");
    static inline const QString promptURLName = QStringLiteral("VARNEL_PROMPT_URL");
    static inline const QString promptKeyName = QStringLiteral("VARNEL_PROMPT_KEY");
    static inline const QString analyticsURLName = QStringLiteral("VARNEL_ANALYTICS_URL");
    static inline const QString analyticsTokenName = QStringLiteral("VARNEL_ANALYTICS_TOKEN");
    static inline const QString updateFeedURLName = QStringLiteral("VARNEL_UPDATE_FEED_URL");
    static inline const QString productPageURLName = QStringLiteral("VARNEL_PRODUCT_PAGE_URL");
    static inline const QString feedbackPageURLName = QStringLiteral("VARNEL_FEEDBACK_PAGE_URL");

    explicit InstallationConfig(QHash<QString, QString> values = {});

    // Reads the file and the environment now. The credentials found are registered as log
    // secrets, so no log line can show them.
    static InstallationConfig load();

    // The OpenAI API's base address without a path; the public API when not configured.
    QUrl openAIBaseURL() const;
    // The prompt-template endpoint (ending in "/api/prompt") and its service key in Base64.
    QUrl promptURL() const;
    QString promptKey() const;
    QUrl analyticsURL() const;
    QString analyticsToken() const;
    QUrl updateFeedURL() const;
    QUrl productPageURL() const;
    QUrl feedbackPageURL() const;

    // The configured text for a name, empty when neither the environment nor the file has one.
    QString value(const QString &name) const;

private:
    QHash<QString, QString> m_values;
};

// Whether a credential (API key, token, service key) may be sent to this URL: only over https,
// or over plain http to a loopback address. A refused URL is logged under the caller's
// component, without its user info, query or fragment.
bool mayCarryCredentials(const QUrl &url);
bool checkCredentialDestination(const QUrl &url, QStringView component);

} // namespace varnel
