// Linux: a running program's file may be renamed over; the running process keeps the old inode.
#include "platform/program_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tavo::platform {
namespace {

std::string sysError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

std::string parentDir(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

std::string replace_executable(const std::string& staged, const std::string& target) {
  mode_t mode = 0755;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  mode |= S_IXUSR;

  int fd = ::open(staged.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return sysError("open");
  if (::fchmod(fd, mode) != 0) {
    auto e = sysError("chmod");
    ::close(fd);
    return e;
  }
  if (::fsync(fd) != 0) {
    auto e = sysError("fsync");
    ::close(fd);
    return e;
  }
  ::close(fd);

  if (::rename(staged.c_str(), target.c_str()) != 0) return sysError("rename");

  // The rename itself must reach the disk too.
  int dfd = ::open(parentDir(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace tavo::platform
