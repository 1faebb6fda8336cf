#pragma once

#include "platform/SharedInstance.h"
#include "stores/SettingsEnums.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace varnel {

class KeychainHelper;
class UserDefaults;

// The user's settings, one observable model for the whole application (main thread only).
// Every setting is loaded with its default when the store is made and saves itself whenever it
// is written: plain values in UserDefaults under fixed keys, chosen files and folders as
// bookmarks, the FTP password in the secret store.
//
// Each setter stores the value, tells observers through the property's signal and the general
// `changed()` signal, then runs the property's change handler (which saves it). Observers are
// told of every write, a write of the value already held included.
class SettingsStore : public QObject
{
    Q_OBJECT

public:
    SettingsStore(UserDefaults &defaults, KeychainHelper &keychain, QObject *parent = nullptr);
    ~SettingsStore() override;

    // The instance the running program installed (its composition root made it).
    static SettingsStore &shared() { return SharedInstance<SettingsStore>::get("SettingsStore"); }
    static void setShared(SettingsStore *instance) { SharedInstance<SettingsStore>::set(instance); }

    bool isInitialized() const { return m_isInitialized; }

    std::optional<QUrl> ingestFolder() const { return m_ingestFolder; }
    void setIngestFolder(const std::optional<QUrl> &url);
    std::optional<QUrl> codeReplacementsFile() const { return m_codeReplacementsFile; }
    void setCodeReplacementsFile(const std::optional<QUrl> &url);
    bool hasAPIKey() const { return m_hasAPIKey; }
    void setHasAPIKey(bool value);
    CaptionStyle captionStyle() const { return m_captionStyle; }
    void setCaptionStyle(CaptionStyle value);
    FallbackBehavior fallbackBehavior() const { return m_fallbackBehavior; }
    void setFallbackBehavior(FallbackBehavior value);
    Sport sport() const { return m_sport; }
    void setSport(Sport value);
    bool autoMode() const { return m_autoMode; }
    void setAutoMode(bool value);
    bool useTeamIdentification() const { return m_useTeamIdentification; }
    void setUseTeamIdentification(bool value);
    QString team1Name() const { return m_team1Name; }
    void setTeam1Name(const QString &value);
    QString team1Color() const { return m_team1Color; }
    void setTeam1Color(const QString &value);
    QString team2Name() const { return m_team2Name; }
    void setTeam2Name(const QString &value);
    QString team2Color() const { return m_team2Color; }
    void setTeam2Color(const QString &value);
    bool includeOffenseDefense() const { return m_includeOffenseDefense; }
    void setIncludeOffenseDefense(bool value);
    bool prioritizeAudioFiles() const { return m_prioritizeAudioFiles; }
    void setPrioritizeAudioFiles(bool value);
    bool alwaysOverwriteCaptions() const { return m_alwaysOverwriteCaptions; }
    void setAlwaysOverwriteCaptions(bool value);
    bool appendCreditToCaption() const { return m_appendCreditToCaption; }
    void setAppendCreditToCaption(bool value);
    bool launchWithPhotoMechanic() const { return m_launchWithPhotoMechanic; }
    void setLaunchWithPhotoMechanic(bool value);
    QString defaultRightsFallback() const { return m_defaultRightsFallback; }
    void setDefaultRightsFallback(const QString &value);
    SourceType sourceType() const { return m_sourceType; }
    void setSourceType(SourceType value);
    TransferProtocol transferProtocol() const { return m_transferProtocol; }
    void setTransferProtocol(TransferProtocol value);
    QString ftpHost() const { return m_ftpHost; }
    void setFtpHost(const QString &value);
    QString ftpUsername() const { return m_ftpUsername; }
    void setFtpUsername(const QString &value);
    // Kept in the secret store (account "FTPPassword"); an empty password deletes the item.
    // When the store refuses the password, it stays in the property for this run.
    QString ftpPassword() const { return m_ftpPassword; }
    void setFtpPassword(const QString &value);
    QString ftpPath() const { return m_ftpPath; }
    void setFtpPath(const QString &value);
    int ftpPort() const { return m_ftpPort; }
    void setFtpPort(int value);
    std::optional<QUrl> destinationFolder() const { return m_destinationFolder; }
    void setDestinationFolder(const std::optional<QUrl> &url);
    // The result text of the FTP connection test; not stored.
    std::optional<QString> ftpConnectionStatus() const { return m_ftpConnectionStatus; }
    void setFtpConnectionStatus(const std::optional<QString> &value);

    // The user's OpenAI API key, the one place any code reads it: the secret-store item of
    // account "OPENAI_API_KEY" when it exists and is not empty, else a key that an earlier
    // version kept in the settings file under "OPENAI_API_KEY" (moved into the secret store
    // on this read when possible), else the empty string.
    QString openAIAPIKey();
    // Stores the key in the secret store and removes any copy from the settings file. False
    // when the secret store refused it; the key is then kept nowhere.
    bool saveOpenAIAPIKey(const QString &key);
    // Removes the key from the secret store and the settings file. False when the secret store
    // failed to remove its item.
    bool removeOpenAIAPIKey();
    // The key as the last of the three calls above found or left it, and as the start read it.
    // Windows read this copy: they redraw on every change of the status (each second while auto
    // mode counts down), and a redraw must not ask the secret store. Changing the copy tells no
    // observer; whoever stores or removes the key sets hasAPIKey, which does.
    QString cachedOpenAIAPIKey() const { return m_cachedAPIKey; }

    // The bookmark stored under `key` (a property's name); a bookmark that no longer resolves
    // is logged and removed, and none is returned.
    std::optional<QUrl> loadBookmark(const QString &key);
    // Stores the URL's bookmark under `key`; no URL removes it. A URL that cannot be turned into
    // a bookmark is logged and the stored data stays as it was.
    void saveBookmark(const std::optional<QUrl> &url, const QString &key);
    // Writes a String value under `key`.
    void saveString(const QString &value, const QString &key);

Q_SIGNALS:
    // After any write of any setting.
    void changed();

    void ingestFolderChanged(const std::optional<QUrl> &url);
    void codeReplacementsFileChanged(const std::optional<QUrl> &url);
    void hasAPIKeyChanged(bool value);
    void captionStyleChanged(varnel::CaptionStyle value);
    void fallbackBehaviorChanged(varnel::FallbackBehavior value);
    void sportChanged(varnel::Sport value);
    void autoModeChanged(bool value);
    void useTeamIdentificationChanged(bool value);
    void team1NameChanged(const QString &value);
    void team1ColorChanged(const QString &value);
    void team2NameChanged(const QString &value);
    void team2ColorChanged(const QString &value);
    void includeOffenseDefenseChanged(bool value);
    void prioritizeAudioFilesChanged(bool value);
    void alwaysOverwriteCaptionsChanged(bool value);
    void appendCreditToCaptionChanged(bool value);
    void launchWithPhotoMechanicChanged(bool value);
    void defaultRightsFallbackChanged(const QString &value);
    void sourceTypeChanged(varnel::SourceType value);
    void transferProtocolChanged(varnel::TransferProtocol value);
    void ftpHostChanged(const QString &value);
    void ftpUsernameChanged(const QString &value);
    void ftpPasswordChanged(const QString &value);
    void ftpPathChanged(const QString &value);
    void ftpPortChanged(int value);
    void destinationFolderChanged(const std::optional<QUrl> &url);
    void ftpConnectionStatusChanged(const std::optional<QString> &value);

private:
    void load();
    // Stores the value, then tells the property's observers and the general ones.
    template <typename T, typename Signal>
    void publish(T &member, const T &value, Signal signal);
    void scheduleBookmarkSave(std::optional<QUrl> SettingsStore::*property, const QString &key);
    template <typename E>
    std::optional<E> storedCase(const QString &key) const;
    bool storedBoolOrWriteTrue(const QString &key);
    QString readOpenAIAPIKey();

    UserDefaults &m_defaults;
    KeychainHelper &m_keychain;

    bool m_isInitialized = false;
    std::optional<QUrl> m_ingestFolder;
    std::optional<QUrl> m_codeReplacementsFile;
    bool m_hasAPIKey = false;
    CaptionStyle m_captionStyle = CaptionStyle::apSports;
    FallbackBehavior m_fallbackBehavior = FallbackBehavior::attemptCaption;
    Sport m_sport = Sport::football;
    bool m_autoMode = false;
    bool m_useTeamIdentification = false;
    QString m_team1Name;
    QString m_team1Color = QStringLiteral("Blue");
    QString m_team2Name;
    QString m_team2Color = QStringLiteral("White");
    bool m_includeOffenseDefense = false;
    bool m_prioritizeAudioFiles = false;
    bool m_alwaysOverwriteCaptions = true;
    bool m_appendCreditToCaption = true;
    bool m_launchWithPhotoMechanic = false;
    QString m_defaultRightsFallback;
    SourceType m_sourceType = SourceType::local;
    TransferProtocol m_transferProtocol = TransferProtocol::ftp;
    QString m_ftpHost;
    QString m_ftpUsername;
    QString m_ftpPassword;
    QString m_ftpPath = QStringLiteral("/");
    int m_ftpPort = 21;
    std::optional<QUrl> m_destinationFolder;
    std::optional<QString> m_ftpConnectionStatus;
    QString m_cachedAPIKey;
};

} // namespace varnel
