/*
 * Works out the XDG base folders, and the application's folders below them, from the environment
 * at each call, falling back to defaults below the home folder, and picks a runtime folder for
 * sockets only when it is private to this user.
 */
#include "DataFolders.h"

#include "AppIdentity.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

namespace varnel::folders {
namespace {

QString xdgFolder(const char *variable, const QString &fallbackBelowHome)
{
    const QString value = qEnvironmentVariable(variable);
    // A relative value such as "cfg" is ignored, as the XDG rules require, and the default below
    // the home folder is used instead.
    if (!value.isEmpty() && QFileInfo(value).isAbsolute())
        return QDir::cleanPath(value);
    return QDir::homePath() + QLatin1Char('/') + fallbackBelowHome;
}

QString applicationData(QLatin1StringView folderName)
{
    return dataHome() + QLatin1Char('/') + folderName;
}

} // namespace

QString configHome()
{
    return xdgFolder("XDG_CONFIG_HOME", QStringLiteral(".config"));
}

QString dataHome()
{
    return xdgFolder("XDG_DATA_HOME", QStringLiteral(".local/share"));
}

QString applicationConfig()
{
    return configHome() + QLatin1Char('/') + kBundleIdentifier;
}

QString manifestFolder()
{
    return applicationData(kApplicationName);
}

QString promptCacheFolder()
{
    return applicationData(QLatin1StringView("VarnelCaptions"));
}

QString diagnosticsFolder()
{
    return applicationData(kBundleIdentifier);
}

QString runtimeFolder()
{
    const QString value = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QFileInfo info(value);
    constexpr QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                          | QFile::WriteOther | QFile::ExeOther;
    // Accepted only when it is a real folder, not a symbolic link, owned by the real user ID and
    // with no group or other permission bits set: a mode of 0700 passes, while 0750 does not.
    if (!value.isEmpty() && info.isAbsolute() && info.isDir() && !info.isSymLink() && info.ownerId() == ::getuid()
        && (info.permissions() & others) == 0)
        return QDir::cleanPath(value);
    return diagnosticsFolder();
}

} // namespace varnel::folders
