// Where the user's per-program folders live.
#pragma once

#include <string>

namespace tavo::platform {

// The folder that holds the programs' configuration folders, as UTF-8 text; empty when the
// environment names none. POSIX: $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config.
// Windows: the roaming application data folder, %APPDATA%.
std::string config_home();

}  // namespace tavo::platform
