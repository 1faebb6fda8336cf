/*
 * Keeps a temporary folder alive and records each environment variable's value before its first
 * change, so the destructor can put back, or unset, exactly what was there.
 */
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <map>
#include <optional>

namespace varnel::test {

// Points the XDG configuration and data folders at a fresh temporary folder for the life of the
// object, and restores every variable it changed afterwards.
class TempEnvironment
{
public:
    TempEnvironment()
    {
        setVariable("XDG_CONFIG_HOME", m_dir.path() + QStringLiteral("/config"));
        setVariable("XDG_DATA_HOME", m_dir.path() + QStringLiteral("/data"));
    }
    ~TempEnvironment()
    {
        for (const auto &[name, value] : m_saved) {
            if (value)
                qputenv(name.constData(), *value);
            else
                qunsetenv(name.constData());
        }
    }
    TempEnvironment(const TempEnvironment &) = delete;
    TempEnvironment &operator=(const TempEnvironment &) = delete;

    QString path() const { return m_dir.path(); }
    QString configHome() const { return m_dir.path() + QStringLiteral("/config"); }
    QString dataHome() const { return m_dir.path() + QStringLiteral("/data"); }

    void setVariable(const QByteArray &name, const QString &value)
    {
        remember(name);
        qputenv(name.constData(), value.toUtf8());
    }
    void unsetVariable(const QByteArray &name)
    {
        remember(name);
        qunsetenv(name.constData());
    }

private:
    // Only the first call for a name records anything: after setVariable("X", a) then
    // setVariable("X", b), the destructor restores X's value from before a, not a.
    void remember(const QByteArray &name)
    {
        if (m_saved.count(name))
            return;
        // nullopt marks a variable that was unset, so a variable that was set but empty is still
        // restored as set.
        m_saved[name] = qEnvironmentVariableIsSet(name.constData())
                            ? std::optional<QByteArray>(qgetenv(name.constData()))
                            : std::nullopt;
    }

    QTemporaryDir m_dir;
    std::map<QByteArray, std::optional<QByteArray>> m_saved;
};

} // namespace varnel::test
