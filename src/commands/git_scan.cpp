// Repository scan for git evidence. (Body comes with the git evidence work.)
#include "lib/command_bodies.h"

namespace tavo {
CommandAnswer scan_git_repo(const std::string&, uint32_t) {
  return CommandAnswer::failure("Perintah ini belum tersedia di versi ini.");
}
}  // namespace tavo
