#pragma once

#include <QString>

namespace varnel::folders {

// The XDG base folders, read from the environment at each call so a test can point them at a
// temporary folder. A value that is unset, empty or not absolute falls back to the XDG default.
QString configHome(); // $XDG_CONFIG_HOME, else ~/.config
QString dataHome();   // $XDG_DATA_HOME, else ~/.local/share

// The folder of the application's own configuration files (settings.conf, installation.conf).
QString applicationConfig();

// A folder of the user's private application data, named as the caller gives it (several names
// are in use, e.g. "Varnel Captions" and "VarnelCaptions"). The folder is not created here.
QString applicationSupport(const QString &folderName);

} // namespace varnel::folders
