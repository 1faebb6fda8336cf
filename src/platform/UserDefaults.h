#pragma once

#include <QSettings>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace varnel {

// The user's plain settings and counters: an INI file (settings.conf in the application's
// configuration folder) under fixed keys. An INI file keeps no types, so the typed reads below
// are conversions that either succeed or report nothing. A write reaches the file at once, or,
// when it says so, a little later together with the writes made meanwhile; reads always see
// every write. What waits for the file is written when the object goes. Main thread only.
// Never store a secret here.
class UserDefaults
{
public:
    // When a write reaches the file.
    enum class Sync {
        now,  // before the write returns: a setting the user chose
        soon, // within `deferredSyncDelay`, with every write made meanwhile: figures that change
              // with each image, so that a run writes the file a few times instead of several
              // times per image
    };

    explicit UserDefaults(const QString &filePath,
                          std::chrono::milliseconds deferredSyncDelay = std::chrono::seconds(1));
    ~UserDefaults();
    UserDefaults(const UserDefaults &) = delete;
    UserDefaults &operator=(const UserDefaults &) = delete;

    // The application's settings file: "settings.conf" in its configuration folder.
    static QString standardPath();

    QString filePath() const;

    bool contains(const QString &key) const;
    std::optional<QString> string(const QString &key) const;
    // A value that reads as a Bool ("true"/"false", "yes"/"no" or an integer); nullopt otherwise.
    std::optional<bool> boolean(const QString &key) const;
    // Absent or not a Bool reads as false.
    bool boolValue(const QString &key) const { return boolean(key).value_or(false); }
    std::optional<qint64> integer(const QString &key) const;
    // A value that reads as a floating-point number (an integer counts too).
    std::optional<double> real(const QString &key) const;

    void setString(const QString &key, const QString &value, Sync sync = Sync::now);
    void setBool(const QString &key, bool value, Sync sync = Sync::now);
    void setInteger(const QString &key, qint64 value, Sync sync = Sync::now);
    // Written in the shortest form that reads back as exactly the same double.
    void setDouble(const QString &key, double value, Sync sync = Sync::now);
    void remove(const QString &key);

    // Writes what waits for the file now; nothing when nothing does. True when the file holds
    // every write so far, false when writing it failed (now or at an earlier write of this run).
    bool sync();

private:
    class Deferral;

    void write(const QString &key, const QVariant &value, Sync sync);
    bool flush();

    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<Deferral> m_deferral;
    bool m_writeFailureLogged = false;
};

} // namespace varnel
