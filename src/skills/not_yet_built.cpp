// Commands whose bodies this version does not have yet: the workspace file commands. They answer
// a clear error instead of doing nothing.

namespace tavo {
namespace {
CommandAnswer unavailable() { return CommandAnswer::failure("Perintah ini belum tersedia di versi ini."); }
}  // namespace

CommandAnswer fs_list(const std::string&, const std::optional<std::string>&) { return unavailable(); }
CommandAnswer fs_read(const std::string&, const std::string&, std::optional<uint64_t>) { return unavailable(); }
CommandAnswer fs_write(const std::string&, const std::string&, const std::string&, std::optional<bool>) {
  return unavailable();
}
CommandAnswer fs_delete(const std::string&, const std::string&) { return unavailable(); }

}  // namespace tavo
