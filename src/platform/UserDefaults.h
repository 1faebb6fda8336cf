#pragma once

#include <QSettings>
#include <QString>

#include <memory>
#include <optional>

namespace varnel {

// The user's plain settings and counters: an INI file (settings.conf in the application's
// configuration folder) under fixed keys. An INI file keeps no types, so the typed reads below
// are conversions that either succeed or report nothing. Every write reaches the file at once.
// Never store a secret here.
class UserDefaults
{
public:
    explicit UserDefaults(const QString &filePath);
    ~UserDefaults();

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

    void setString(const QString &key, const QString &value);
    void setBool(const QString &key, bool value);
    void setInteger(const QString &key, qint64 value);
    // Written in the shortest form that reads back as exactly the same double.
    void setDouble(const QString &key, double value);
    void remove(const QString &key);

private:
    void write(const QString &key, const QVariant &value);
    void flush();

    std::unique_ptr<QSettings> m_settings;
    bool m_writeFailureLogged = false;
};

} // namespace varnel
