/*
 * Works out the folder from the environment on each call, without checking that it exists or
 * creating it.
 */
#include "platform/user_folders.h"

#include <cstdlib>
#include <filesystem>

namespace tavo::platform {

std::string config_home() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    return xdg;
  }
  if (const char* home = std::getenv("HOME"); home && *home) return (std::filesystem::path(home) / ".config").string();
  return {};
}

}  // namespace tavo::platform
