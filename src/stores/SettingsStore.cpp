/*
 * Holds every user setting in memory, loads all of them from UserDefaults, the secret store and
 * stored bookmarks when the store is built, and writes each one back when its setter runs. Every
 * setter goes through publish(), which assigns the member and sends the property's signal and then
 * changed(); the setter then saves the value, and a few setters also run other setters to keep
 * related settings consistent. Folder and file settings are saved as bookmarks on a later turn of
 * the event loop. Reading the API key may move a clear-text copy from the settings file into the
 * secret store. load() sets m_isInitialized before its corrective setter calls, and
 * setTransferProtocol depends on that order.
 */
#include "SettingsStore.h"

#include "platform/Bookmarks.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "platform/UserDefaults.h"
#include "stores/KeychainHelper.h"

#include <QFileInfo>
#include <QMetaObject>

#include <limits>

namespace varnel {
namespace {

// Component name passed with every log line this store writes.
const QString kComponent = QStringLiteral("SettingsStore");

// Secret-store account for the FTP password; load reads it and setFtpPassword writes or deletes
// it.
const QString kFtpPasswordAccount = QStringLiteral("FTPPassword");
// Secret-store account for the API key, shared by readOpenAIAPIKey, saveOpenAIAPIKey and
// removeOpenAIAPIKey.
const QString kAPIKeyAccount = QStringLiteral("OPENAI_API_KEY");
// Where versions before the secret store kept the API key, in clear text.
const QString kLegacyAPIKeyKey = QStringLiteral("OPENAI_API_KEY");

} // namespace

// Loads every setting before returning. Signals sent by load's corrective setter calls go out
// before any caller could have connected to this object.
SettingsStore::SettingsStore(UserDefaults &defaults, KeychainHelper &keychain, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_keychain(keychain)
{
    load();
}

SettingsStore::~SettingsStore()
{
    SharedInstance<SettingsStore>::release(this);
}

// The member is assigned before either signal goes out, so a slot that reads the getter already
// sees the new value. The property's signal is sent first, then changed().
template <typename T, typename Signal>
void SettingsStore::publish(T &member, const T &value, Signal signal)
{
    member = value;
    Q_EMIT(this->*signal)(value);
    Q_EMIT changed();
}

// Returns no value when the key holds no string or when fromRawValue finds no case for the text.
// load then falls back to the default, so stored sport text that names no Sport case gives
// Sport::football.
template <typename E>
std::optional<E> SettingsStore::storedCase(const QString &key) const
{
    const std::optional<QString> text = m_defaults.string(key);
    return text ? fromRawValue<E>(*text) : std::nullopt;
}

// Used for settings whose default is true. A missing key is written as true at once, so the next
// start reads a stored value. An existing key is read as a bool, whatever it holds.
bool SettingsStore::storedBoolOrWriteTrue(const QString &key)
{
    if (m_defaults.contains(key))
        return m_defaults.boolValue(key);
    m_defaults.setBool(key, true);
    return true;
}

// Values loaded here run no change handlers; only the steps that say so write back.
void SettingsStore::load()
{
    // loadBookmark has already removed any bookmark that no longer resolves, so these members
    // start empty in that case.
    m_ingestFolder = loadBookmark(QStringLiteral("ingestFolder"));
    m_codeReplacementsFile = loadBookmark(QStringLiteral("codeReplacementsFile"));

    // Enum settings are stored as raw text; missing or unknown text gives the same default as the
    // member initializer.
    m_captionStyle = storedCase<CaptionStyle>(QStringLiteral("captionStyle")).value_or(CaptionStyle::apSports);
    m_fallbackBehavior =
        storedCase<FallbackBehavior>(QStringLiteral("fallbackBehavior")).value_or(FallbackBehavior::attemptCaption);
    m_sport = storedCase<Sport>(QStringLiteral("sport")).value_or(Sport::football);

    // Going through openAIAPIKey also fills m_cachedAPIKey and may move a clear-text key into the
    // secret store during construction.
    m_hasAPIKey = !openAIAPIKey().isEmpty();

    m_autoMode = m_defaults.boolValue(QStringLiteral("autoMode"));
    m_useTeamIdentification = m_defaults.boolValue(QStringLiteral("useTeamIdentification"));
    m_team1Name = m_defaults.string(QStringLiteral("team1Name")).value_or(QString());
    m_team1Color = m_defaults.string(QStringLiteral("team1Color")).value_or(QStringLiteral("Blue"));
    m_team2Name = m_defaults.string(QStringLiteral("team2Name")).value_or(QString());
    m_team2Color = m_defaults.string(QStringLiteral("team2Color")).value_or(QStringLiteral("White"));
    m_includeOffenseDefense = m_defaults.boolValue(QStringLiteral("includeOffenseDefense"));
    m_prioritizeAudioFiles = m_defaults.boolValue(QStringLiteral("prioritizeAudioFiles"));
    // Only these two settings are written on a first start. The other booleans read false when
    // absent, and nothing is written for them.
    m_alwaysOverwriteCaptions = storedBoolOrWriteTrue(QStringLiteral("alwaysOverwriteCaptions"));
    m_launchWithPhotoMechanic = m_defaults.boolValue(QStringLiteral("launchWithPhotoMechanic"));
    m_appendCreditToCaption = storedBoolOrWriteTrue(QStringLiteral("appendCreditToCaption"));
    m_defaultRightsFallback = m_defaults.string(QStringLiteral("defaultRightsFallback")).value_or(QString());

    m_sourceType = storedCase<SourceType>(QStringLiteral("sourceType")).value_or(SourceType::local);

    m_ftpHost = m_defaults.string(QStringLiteral("ftpHost")).value_or(QString());
    m_ftpUsername = m_defaults.string(QStringLiteral("ftpUsername")).value_or(QString());
    m_ftpPath = m_defaults.string(QStringLiteral("ftpPath")).value_or(QStringLiteral("/"));

    // A port that is missing, or outside int's range (for example 5000000000), counts as not set.
    // The member then holds 21 until the correction after initialization.
    const std::optional<qint64> storedPort = m_defaults.integer(QStringLiteral("ftpPort"));
    const bool portIsInteger = storedPort && *storedPort >= std::numeric_limits<int>::min()
                               && *storedPort <= std::numeric_limits<int>::max();
    m_ftpPort = portIsInteger ? int(*storedPort) : 21;

    m_transferProtocol =
        storedCase<TransferProtocol>(QStringLiteral("transferProtocol")).value_or(TransferProtocol::ftp);

    // A missing secret-store item gives an empty password; nothing is written back here.
    m_ftpPassword = m_keychain.getPassword(kFtpPasswordAccount).value_or(QString());

    m_destinationFolder = loadBookmark(QStringLiteral("destinationFolder"));
    // Written again after every start, so the stored data always has the current form.
    scheduleBookmarkSave(&SettingsStore::m_destinationFolder, QStringLiteral("destinationFolder"));

    // Set before the corrections below, so that setTransferProtocol passes its initialization
    // check and both saves the protocol and adjusts the port.
    m_isInitialized = true;

    // Example: with no stored port and sftp stored, the port becomes 22 and is written; with ftp
    // it becomes 21. If the protocol is then reset to ftp just below, a port of 22 moves back to
    // 21.
    if (!portIsInteger)
        setFtpPort(m_transferProtocol == TransferProtocol::sftp ? 22 : 21);

    // The FTP source always speaks plain FTP, so an sftp choice left over from before is reset.
    if (m_sourceType == SourceType::ftp && m_transferProtocol == TransferProtocol::sftp)
        setTransferProtocol(TransferProtocol::ftp);
}

// The signals go out immediately; the bookmark itself is written on a later loop turn.
void SettingsStore::setIngestFolder(const std::optional<QUrl> &url)
{
    publish(m_ingestFolder, url, &SettingsStore::ingestFolderChanged);
    scheduleBookmarkSave(&SettingsStore::m_ingestFolder, QStringLiteral("ingestFolder"));
}

void SettingsStore::setCodeReplacementsFile(const std::optional<QUrl> &url)
{
    publish(m_codeReplacementsFile, url, &SettingsStore::codeReplacementsFileChanged);
    scheduleBookmarkSave(&SettingsStore::m_codeReplacementsFile, QStringLiteral("codeReplacementsFile"));
}

void SettingsStore::setHasAPIKey(bool value)
{
    publish(m_hasAPIKey, value, &SettingsStore::hasAPIKeyChanged);
}

void SettingsStore::setCaptionStyle(CaptionStyle value)
{
    publish(m_captionStyle, value, &SettingsStore::captionStyleChanged);
    // Saved after the signals, so a slot that reads this key from the defaults still sees the old
    // raw text.
    m_defaults.setString(QStringLiteral("captionStyle"), rawValue(value));
}

void SettingsStore::setFallbackBehavior(FallbackBehavior value)
{
    publish(m_fallbackBehavior, value, &SettingsStore::fallbackBehaviorChanged);
    m_defaults.setString(QStringLiteral("fallbackBehavior"), rawValue(value));
}

// Choosing any other sport turns offense/defense off through its own setter, which saves false and
// sends its signals after sportChanged. Going back to football leaves it off.
void SettingsStore::setSport(Sport value)
{
    publish(m_sport, value, &SettingsStore::sportChanged);
    m_defaults.setString(QStringLiteral("sport"), rawValue(value));
    // Offense/defense instructions exist for football only.
    if (value != Sport::football && m_includeOffenseDefense)
        setIncludeOffenseDefense(false);
}

void SettingsStore::setAutoMode(bool value)
{
    publish(m_autoMode, value, &SettingsStore::autoModeChanged);
    m_defaults.setBool(QStringLiteral("autoMode"), value);
}

void SettingsStore::setUseTeamIdentification(bool value)
{
    publish(m_useTeamIdentification, value, &SettingsStore::useTeamIdentificationChanged);
    m_defaults.setBool(QStringLiteral("useTeamIdentification"), value);
}

void SettingsStore::setTeam1Name(const QString &value)
{
    publish(m_team1Name, value, &SettingsStore::team1NameChanged);
    saveString(m_team1Name, QStringLiteral("team1Name"));
}

void SettingsStore::setTeam1Color(const QString &value)
{
    publish(m_team1Color, value, &SettingsStore::team1ColorChanged);
    saveString(m_team1Color, QStringLiteral("team1Color"));
}

void SettingsStore::setTeam2Name(const QString &value)
{
    publish(m_team2Name, value, &SettingsStore::team2NameChanged);
    saveString(m_team2Name, QStringLiteral("team2Name"));
}

void SettingsStore::setTeam2Color(const QString &value)
{
    publish(m_team2Color, value, &SettingsStore::team2ColorChanged);
    saveString(m_team2Color, QStringLiteral("team2Color"));
}

void SettingsStore::setIncludeOffenseDefense(bool value)
{
    publish(m_includeOffenseDefense, value, &SettingsStore::includeOffenseDefenseChanged);
    m_defaults.setBool(QStringLiteral("includeOffenseDefense"), value);
}

void SettingsStore::setPrioritizeAudioFiles(bool value)
{
    publish(m_prioritizeAudioFiles, value, &SettingsStore::prioritizeAudioFilesChanged);
    m_defaults.setBool(QStringLiteral("prioritizeAudioFiles"), value);
}

void SettingsStore::setAlwaysOverwriteCaptions(bool value)
{
    publish(m_alwaysOverwriteCaptions, value, &SettingsStore::alwaysOverwriteCaptionsChanged);
    m_defaults.setBool(QStringLiteral("alwaysOverwriteCaptions"), value);
}

void SettingsStore::setAppendCreditToCaption(bool value)
{
    publish(m_appendCreditToCaption, value, &SettingsStore::appendCreditToCaptionChanged);
    m_defaults.setBool(QStringLiteral("appendCreditToCaption"), value);
}

void SettingsStore::setLaunchWithPhotoMechanic(bool value)
{
    publish(m_launchWithPhotoMechanic, value, &SettingsStore::launchWithPhotoMechanicChanged);
    m_defaults.setBool(QStringLiteral("launchWithPhotoMechanic"), value);
}

void SettingsStore::setDefaultRightsFallback(const QString &value)
{
    publish(m_defaultRightsFallback, value, &SettingsStore::defaultRightsFallbackChanged);
    saveString(m_defaultRightsFallback, QStringLiteral("defaultRightsFallback"));
}

// Leaving the FTP source clears the test result through its setter, which sends its own signals.
// Choosing FTP again keeps whatever status is held.
void SettingsStore::setSourceType(SourceType value)
{
    publish(m_sourceType, value, &SettingsStore::sourceTypeChanged);
    m_defaults.setString(QStringLiteral("sourceType"), rawValue(value));
    // The connection test's result speaks of the FTP server only.
    if (value != SourceType::ftp)
        setFtpConnectionStatus(std::nullopt);
}

// The value is always published, but the save and the port adjustment are skipped until
// m_isInitialized is true. Example: sftp with port 21 becomes port 22, while sftp with port 2222
// keeps 2222.
void SettingsStore::setTransferProtocol(TransferProtocol value)
{
    publish(m_transferProtocol, value, &SettingsStore::transferProtocolChanged);
    if (!m_isInitialized)
        return;
    m_defaults.setString(QStringLiteral("transferProtocol"), rawValue(value));
    // The port follows the protocol only while it is the other protocol's standard port.
    if (value == TransferProtocol::sftp && m_ftpPort == 21)
        setFtpPort(22);
    else if (value == TransferProtocol::ftp && m_ftpPort == 22)
        setFtpPort(21);
}

void SettingsStore::setFtpHost(const QString &value)
{
    publish(m_ftpHost, value, &SettingsStore::ftpHostChanged);
    saveString(m_ftpHost, QStringLiteral("ftpHost"));
}

void SettingsStore::setFtpUsername(const QString &value)
{
    publish(m_ftpUsername, value, &SettingsStore::ftpUsernameChanged);
    saveString(m_ftpUsername, QStringLiteral("ftpUsername"));
}

// Clearing the field deletes the item instead of storing an empty password, so the next load finds
// no item and gets an empty string.
void SettingsStore::setFtpPassword(const QString &value)
{
    publish(m_ftpPassword, value, &SettingsStore::ftpPasswordChanged);
    if (value.isEmpty())
        m_keychain.deletePassword(kFtpPasswordAccount);
    else
        m_keychain.savePassword(value, kFtpPasswordAccount);
}

void SettingsStore::setFtpPath(const QString &value)
{
    publish(m_ftpPath, value, &SettingsStore::ftpPathChanged);
    saveString(m_ftpPath, QStringLiteral("ftpPath"));
}

// Stored as an integer, the form that load reads back with its int-range check.
void SettingsStore::setFtpPort(int value)
{
    publish(m_ftpPort, value, &SettingsStore::ftpPortChanged);
    m_defaults.setInteger(QStringLiteral("ftpPort"), value);
}

void SettingsStore::setDestinationFolder(const std::optional<QUrl> &url)
{
    publish(m_destinationFolder, url, &SettingsStore::destinationFolderChanged);
    scheduleBookmarkSave(&SettingsStore::m_destinationFolder, QStringLiteral("destinationFolder"));
}

// Only published, never saved; load does not restore it, so each start begins with no status.
void SettingsStore::setFtpConnectionStatus(const std::optional<QString> &value)
{
    publish(m_ftpConnectionStatus, value, &SettingsStore::ftpConnectionStatusChanged);
}

// Asks the secret store on every call and overwrites the cache with the result, including an empty
// string.
QString SettingsStore::openAIAPIKey()
{
    m_cachedAPIKey = readOpenAIAPIKey();
    return m_cachedAPIKey;
}

// An empty secret-store item counts as missing, so the clear-text key is tried next.
QString SettingsStore::readOpenAIAPIKey()
{
    const std::optional<QString> stored = m_keychain.getPassword(kAPIKeyAccount);
    if (stored && !stored->isEmpty())
        return *stored;
    const QString legacy = m_defaults.string(kLegacyAPIKeyKey).value_or(QString());
    if (legacy.isEmpty())
        return {};
    // Passed to registerLogSecret before any log line below is written.
    registerLogSecret(legacy);
    // No key stays in clear text once the secret store can take it. Without a secret store the
    // settings file keeps it: removing it would lose the user's key.
    if (m_keychain.savePassword(legacy, kAPIKeyAccount)) {
        // Removed only after the secret store has accepted the key. If the save fails, this read
        // still returns the legacy key, and the move is tried again on the next read.
        m_defaults.remove(kLegacyAPIKeyKey);
        logLine(kComponent, QStringLiteral("Moved the OpenAI API key from the settings file into the secret store"));
    }
    return legacy;
}

// When the secret store refuses, nothing else changes: the settings-file key and m_cachedAPIKey
// stay as they were. Setting hasAPIKey is left to the caller.
bool SettingsStore::saveOpenAIAPIKey(const QString &key)
{
    if (!m_keychain.savePassword(key, kAPIKeyAccount))
        return false;
    m_defaults.remove(kLegacyAPIKeyKey);
    m_cachedAPIKey = key;
    return true;
}

// The clear-text copy is removed first, whatever the secret store does next. On failure the cache
// keeps the old key, matching the item that is still there.
bool SettingsStore::removeOpenAIAPIKey()
{
    m_defaults.remove(kLegacyAPIKeyKey);
    if (!m_keychain.deletePassword(kAPIKeyAccount))
        return false; // the item, and so the key, is still there
    m_cachedAPIKey.clear();
    return true;
}

// A missing key returns no URL and logs nothing. A key that exists but holds no string is resolved
// from empty text. Every rejection below removes the key, so the next start does not try it again.
std::optional<QUrl> SettingsStore::loadBookmark(const QString &key)
{
    const std::optional<QString> data = m_defaults.string(key);
    if (!data && !m_defaults.contains(key))
        return std::nullopt;
    QString error;
    const std::optional<bookmarks::Resolved> resolved = bookmarks::resolve(data.value_or(QString()), &error);
    if (!resolved) {
        logLine(kComponent, QStringLiteral("Failed to load bookmark for %1: %2 - clearing").arg(key, error));
        m_defaults.remove(key);
        return std::nullopt;
    }
    if (resolved->stale) {
        logLine(kComponent, QStringLiteral("Bookmark for %1 is stale - clearing").arg(key));
        m_defaults.remove(key);
        return std::nullopt;
    }
    // Only local files count: a URL with no local path, such as a remote one, is rejected the same
    // way as a vanished file.
    const QString path = resolved->url.toLocalFile();
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        logLine(kComponent, QStringLiteral("URL for %1 is no longer accessible: %2 - clearing")
                                .arg(key, escapedControlCharacters(path)));
        m_defaults.remove(key);
        return std::nullopt;
    }
    return resolved->url;
}

// When the bookmark cannot be created, the old stored bookmark is kept, so the next start may load
// the previous location.
void SettingsStore::saveBookmark(const std::optional<QUrl> &url, const QString &key)
{
    if (!url) {
        m_defaults.remove(key);
        return;
    }
    QString error;
    const std::optional<QString> data = bookmarks::create(*url, &error);
    if (!data) {
        logLine(kComponent, QStringLiteral("Failed to save bookmark for %1: %2").arg(key, error));
        return;
    }
    m_defaults.setString(key, *data);
}

void SettingsStore::saveString(const QString &value, const QString &key)
{
    m_defaults.setString(key, value);
}

// The save runs on a later turn of the main loop and stores the value current at that moment;
// a store destroyed before then saves nothing.
void SettingsStore::scheduleBookmarkSave(std::optional<QUrl> SettingsStore::*property, const QString &key)
{
    // The lambda reads this->*property when it runs, not when it is queued. Several writes in one
    // turn therefore queue several saves, all of which store the last value.
    QMetaObject::invokeMethod(
        this, [this, property, key]() { saveBookmark(this->*property, key); }, Qt::QueuedConnection);
}

} // namespace varnel
