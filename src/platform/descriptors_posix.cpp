/*
 * Both functions walk /proc/self/fd, reading each entry name as a descriptor number and skipping
 * the one opendir itself holds.
 */
#include "platform/descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>

namespace tavo::platform {

// Linux lists the open descriptors in /proc/self/fd.
void close_descriptors_on_exec() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  const int own = dirfd(dir);
  while (const dirent* e = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    // The whole name must be a number: "12" passes, "." and ".." do not. Descriptors 0 to 2 stay
    // inheritable.
    if (end == e->d_name || *end != '\0' || fd <= 2 || fd == own) continue;
    const int flags = fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  closedir(dir);
}

bool held_open_by_this_process(const FileIdentity& file) {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return false;
  const int own = dirfd(dir);
  bool held = false;
  while (const dirent* e = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    // Unlike above, 0 to 2 are compared too, since a standard stream can be redirected to the
    // file.
    if (end == e->d_name || *end != '\0' || fd == own) continue;
    struct stat st {};
    if (::fstat(static_cast<int>(fd), &st) == 0 && static_cast<uint64_t>(st.st_dev) == file.volume &&
        static_cast<uint64_t>(st.st_ino) == file.index) {
      held = true;
      break;
    }
  }
  closedir(dir);
  return held;
}

}  // namespace tavo::platform
