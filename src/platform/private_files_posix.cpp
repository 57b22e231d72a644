// POSIX: rights are set on the path itself after creating it, so the umask plays no part. Files are
// tightened by path, never through a descriptor of their own (see make_file_private).
#include "platform/private_files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace tavo::platform {
namespace {

std::string sys_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// Takes group and other rights away from an open file or folder.
std::string tighten(int fd, const std::string& path, mode_t keep) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return sys_error(path);
  if ((st.st_mode & 077) == 0) return {};
  if (::fchmod(fd, st.st_mode & keep) != 0) return sys_error(path);
  return {};
}

}  // namespace

std::string ensure_private_dir(const std::string& dir) {
  const std::filesystem::path p(dir);
  std::error_code ec;
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return sys_error(dir);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return sys_error(dir);
  std::string error = tighten(fd, dir, 0700);
  ::close(fd);
  return error;
}

std::string make_file_private(const std::string& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return errno == ENOENT ? std::string() : sys_error(file);
  if ((st.st_mode & 077) == 0) return {};
  if (::chmod(file.c_str(), st.st_mode & 0600) != 0 && errno != ENOENT) return sys_error(file);
  return {};
}

}  // namespace tavo::platform
