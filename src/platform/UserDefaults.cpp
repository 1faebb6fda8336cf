#include "UserDefaults.h"

#include "DataFolders.h"
#include "Log.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QLocale>
#include <QTimer>

namespace varnel {
namespace {

const QString kComponent = QStringLiteral("UserDefaults");

QString statusText(QSettings::Status status)
{
    switch (status) {
    case QSettings::NoError:
        return QStringLiteral("no error");
    case QSettings::AccessError:
        return QStringLiteral("access error");
    case QSettings::FormatError:
        return QStringLiteral("format error");
    }
    return QStringLiteral("unknown error");
}

} // namespace

// The writes that wait for the file, and the timer that writes them. QSettings would write
// them itself at the next turn of the event loop; that is held back here, so that the file is
// written only when this object says so.
class UserDefaults::Deferral : public QObject
{
public:
    Deferral(UserDefaults &owner, std::chrono::milliseconds delay)
        : m_owner(owner)
    {
        m_timer.setSingleShot(true);
        m_timer.setInterval(delay);
        m_timer.callOnTimeout([this] { m_owner.sync(); });
    }

    bool pending = false;

    void start()
    {
        if (!m_timer.isActive())
            m_timer.start();
    }
    void stop() { m_timer.stop(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::UpdateRequest)
            return true;
        return QObject::eventFilter(watched, event);
    }

private:
    UserDefaults &m_owner;
    QTimer m_timer;
};

UserDefaults::UserDefaults(const QString &filePath, std::chrono::milliseconds deferredSyncDelay)
    : m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat))
    , m_deferral(std::make_unique<Deferral>(*this, deferredSyncDelay))
{
    m_settings->installEventFilter(m_deferral.get());
    QDir().mkpath(QFileInfo(filePath).absolutePath());
    if (m_settings->status() != QSettings::NoError) {
        logLine(kComponent, QStringLiteral("Could not read %1 (%2); settings start from their defaults")
                                .arg(filePath, statusText(m_settings->status())));
    }
}

// Nothing written is lost when the program quits.
UserDefaults::~UserDefaults()
{
    sync();
    m_settings->removeEventFilter(m_deferral.get());
}

QString UserDefaults::standardPath()
{
    return folders::applicationConfig() + QStringLiteral("/settings.conf");
}

QString UserDefaults::filePath() const
{
    return m_settings->fileName();
}

bool UserDefaults::contains(const QString &key) const
{
    return m_settings->contains(key);
}

std::optional<QString> UserDefaults::string(const QString &key) const
{
    // Values read from the file are texts; values written in this run keep their type in
    // QSettings' cache until the file is read again, so both forms are turned into text.
    const QVariant value = m_settings->value(key);
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toString();
    default:
        // Absent, or a hand-written INI value with an unquoted comma (read back as a list).
        return std::nullopt;
    }
}

std::optional<bool> UserDefaults::boolean(const QString &key) const
{
    const std::optional<QString> text = string(key);
    if (!text)
        return std::nullopt;
    const QString word = text->trimmed().toLower();
    if (word == QLatin1String("true") || word == QLatin1String("yes"))
        return true;
    if (word == QLatin1String("false") || word == QLatin1String("no"))
        return false;
    bool isNumber = false;
    const qint64 number = word.toLongLong(&isNumber);
    if (isNumber)
        return number != 0;
    return std::nullopt;
}

std::optional<qint64> UserDefaults::integer(const QString &key) const
{
    const std::optional<QString> text = string(key);
    if (!text)
        return std::nullopt;
    bool isNumber = false;
    const qint64 number = text->trimmed().toLongLong(&isNumber);
    if (!isNumber)
        return std::nullopt;
    return number;
}

std::optional<double> UserDefaults::real(const QString &key) const
{
    const std::optional<QString> text = string(key);
    if (!text)
        return std::nullopt;
    bool isNumber = false;
    const double number = text->trimmed().toDouble(&isNumber);
    if (!isNumber)
        return std::nullopt;
    return number;
}

void UserDefaults::setString(const QString &key, const QString &value, Sync sync)
{
    write(key, value, sync);
}

void UserDefaults::setBool(const QString &key, bool value, Sync sync)
{
    write(key, value, sync);
}

void UserDefaults::setInteger(const QString &key, qint64 value, Sync sync)
{
    write(key, value, sync);
}

void UserDefaults::setDouble(const QString &key, double value, Sync sync)
{
    write(key, QString::number(value, 'g', QLocale::FloatingPointShortest), sync);
}

void UserDefaults::remove(const QString &key)
{
    m_settings->remove(key);
    flush();
}

bool UserDefaults::sync()
{
    if (m_deferral->pending)
        return flush();
    return m_settings->status() == QSettings::NoError;
}

void UserDefaults::write(const QString &key, const QVariant &value, Sync sync)
{
    m_settings->setValue(key, value);
    if (sync == Sync::now) {
        flush();
        return;
    }
    m_deferral->pending = true;
    m_deferral->start();
}

// Writes the file with everything set so far, deferred writes included.
bool UserDefaults::flush()
{
    m_deferral->pending = false;
    m_deferral->stop();
    m_settings->sync();
    if (m_settings->status() != QSettings::NoError && !m_writeFailureLogged) {
        m_writeFailureLogged = true;
        logLine(kComponent, QStringLiteral("Could not write %1 (%2); changes last only for this run")
                                .arg(m_settings->fileName(), statusText(m_settings->status())));
    }
    return m_settings->status() == QSettings::NoError;
}

} // namespace varnel
