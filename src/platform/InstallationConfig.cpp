/*
 * Builds an InstallationConfig from installation.conf in the application configuration folder,
 * then lets environment variables of the same names replace the file's values, and registers the
 * credential values with log masking. The accessors read the merged table. A URL accessor turns an
 * absent value into an empty QUrl, except the API base, which falls back to a fixed address.
 * mayCarryCredentials decides where credentials may be sent; checkCredentialDestination applies
 * that decision and logs each refusal.
 */
#include "InstallationConfig.h"

#include "DataFolders.h"
#include "Log.h"

#include <QFile>
#include <QHostAddress>

namespace varnel {
namespace {

const QString kDefaultOpenAIBaseURL = QStringLiteral("https://api.openai.com");

const QStringList &allNames()
{
    // Only these names are kept from the file and looked up in the environment; any other line is
    // dropped without notice.
    static const QStringList names = {
        InstallationConfig::openAIBaseURLName,  InstallationConfig::promptURLName,
        InstallationConfig::promptKeyName,      InstallationConfig::analyticsURLName,
        InstallationConfig::analyticsTokenName, InstallationConfig::updateFeedURLName,
        InstallationConfig::productPageURLName, InstallationConfig::feedbackPageURLName,
    };
    return names;
}

// "NAME=value" lines; blank lines and lines starting with '#' are skipped. Values are taken
// as written (trimmed), with no quoting or escapes, so a key holding '=' or '#' survives.
QHash<QString, QString> readFile(const QString &path)
{
    QHash<QString, QString> values;
    QFile file(path);
    // A missing or unreadable file gives an empty table, so values then come only from the
    // environment.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return values;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // The first '=' splits the line, so "VARNEL_PROMPT_KEY=ab=cd" gives the value "ab=cd". A
        // result of 0 (empty name) or -1 (no '=') skips the line.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0)
            continue;
        const QString name = line.left(equals).trimmed();
        if (allNames().contains(name))
            values.insert(name, line.mid(equals + 1).trimmed());
    }
    return values;
}

} // namespace

InstallationConfig::InstallationConfig(QHash<QString, QString> values)
    : m_values(std::move(values))
{
}

InstallationConfig InstallationConfig::load()
{
    QHash<QString, QString> values = readFile(folders::applicationConfig() + QStringLiteral("/installation.conf"));
    for (const QString &name : allNames()) {
        // The environment wins over the file. A variable set to empty text still replaces the
        // file's value with empty text.
        if (qEnvironmentVariableIsSet(name.toLatin1().constData()))
            values.insert(name, qEnvironmentVariable(name.toLatin1().constData()).trimmed());
    }
    InstallationConfig config(std::move(values));
    registerLogSecret(config.promptKey());
    // The key is masked both as written and Base64-decoded, since either form could reach a line;
    // registerLogSecret ignores decoded text under eight characters.
    registerLogSecret(QString::fromUtf8(QByteArray::fromBase64(config.promptKey().toLatin1())));
    registerLogSecret(config.analyticsToken());
    return config;
}

QString InstallationConfig::value(const QString &name) const
{
    return m_values.value(name);
}

QUrl InstallationConfig::openAIBaseURL() const
{
    const QString configured = value(openAIBaseURLName);
    return QUrl(configured.isEmpty() ? kDefaultOpenAIBaseURL : configured);
}

QUrl InstallationConfig::promptURL() const
{
    return QUrl(value(promptURLName));
}

QString InstallationConfig::promptKey() const
{
    return value(promptKeyName);
}

QUrl InstallationConfig::analyticsURL() const
{
    return QUrl(value(analyticsURLName));
}

QString InstallationConfig::analyticsToken() const
{
    return value(analyticsTokenName);
}

QUrl InstallationConfig::updateFeedURL() const
{
    return QUrl(value(updateFeedURLName));
}

QUrl InstallationConfig::productPageURL() const
{
    return QUrl(value(productPageURLName));
}

QUrl InstallationConfig::feedbackPageURL() const
{
    return QUrl(value(feedbackPageURLName));
}

bool mayCarryCredentials(const QUrl &url)
{
    // A URL without a host, such as a bare path, is never allowed.
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost"))
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool checkCredentialDestination(const QUrl &url, QStringView component)
{
    if (mayCarryCredentials(url))
        return true;
    const QString shown =
        url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toDisplayString();
    logLine(component, QStringLiteral("Refusing to send credentials to %1: only https or a loopback address is allowed")
                           .arg(shown.isEmpty() ? QStringLiteral("an empty address") : shown));
    return false;
}

} // namespace varnel
