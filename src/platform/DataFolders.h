#pragma once

#include <QString>

namespace varnel::folders {

// The XDG base folders, read from the environment at each call so a test can point them at a
// temporary folder. A value that is unset, empty or not absolute falls back to the XDG default.
QString configHome(); // $XDG_CONFIG_HOME, else ~/.config
QString dataHome();   // $XDG_DATA_HOME, else ~/.local/share

// The folder of the application's own configuration files (settings.conf, installation.conf).
QString applicationConfig();

// The folders of the user's private application data, under dataHome(). Three names are in use,
// each by its own part of the program; they are named here only. None is created here.
QString manifestFolder();    // "Varnel Captions": the processed-files manifest
QString promptCacheFolder(); // "VarnelCaptions": the prompt-template cache
QString diagnosticsFolder(); // the application's identifier: the engine log and the preview copies

// The folder for the application's sockets: $XDG_RUNTIME_DIR when it is a folder of this user's
// that nobody else may enter, else diagnosticsFolder() (which its users create private). Not
// created here.
QString runtimeFolder();

} // namespace varnel::folders
