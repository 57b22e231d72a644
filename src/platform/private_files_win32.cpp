// Windows: the roaming application data folder carries an access list that admits only its user
// (and the system and administrators), and what is made inside inherits it: nothing to tighten, so
// a folder is only created.
#include "platform/private_files.h"

#include <filesystem>
#include <string>
#include <system_error>

namespace tavo::platform {

std::string ensure_private_dir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(std::u8string(dir.begin(), dir.end())), ec);
  return ec ? dir + ": " + ec.message() : std::string();
}

std::string make_file_private(const std::string&) { return {}; }

}  // namespace tavo::platform
