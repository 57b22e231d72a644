// POSIX: a running program's file may be renamed over; the running process keeps the old inode.
#include "platform/program_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

namespace tavo::platform {
namespace {

std::string sys_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The folder whose entry changes in the rename: "/opt/x/prog" gives "/opt/x", "/prog" gives "/", a
// bare "prog" gives ".".
std::string parent_dir(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

std::string running_executable_path() {
  static const std::string path = [] {
    char buf[4096];
    // readlink adds no terminating zero, so the returned length bounds the string; a result of 0
    // or -1 gives an empty path.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string p = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    // Once the file has been replaced the link names the old inode "(deleted)".
    constexpr std::string_view kDeleted = " (deleted)";
    if (p.size() > kDeleted.size() && p.compare(p.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
      p.resize(p.size() - kDeleted.size());
    }
    return p;
  }();
  return path;
}

uint64_t current_process_id() { return static_cast<uint64_t>(::getpid()); }

bool process_is_running(uint64_t pid) {
  // A larger id could turn negative as a pid_t, which kill takes as a process group: 4294967295
  // would become -1.
  if (pid > static_cast<uint64_t>(INT32_MAX)) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0;
}

std::unique_ptr<NewFile> NewFile::create(const std::string& path, std::string& error) {
  ::unlink(path.c_str());
  // If the unlink failed or the name was taken again since, O_EXCL makes this fail instead of
  // opening that file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<NewFile>(new NewFile(fd));
}

NewFile::~NewFile() { close(); }

bool NewFile::write(const char* data, size_t size, std::string& error) {
  size_t done = 0;
  while (done < size) {
    // One call may take only part: if 6 of 10 bytes go out, the next starts at data + 6 and asks
    // for 4.
    const ssize_t w = ::write(static_cast<int>(handle_), data + done, size - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      error = std::strerror(errno);
      return false;
    }
    done += static_cast<size_t>(w);
  }
  return true;
}

bool NewFile::finish(std::string& error) {
  bool ok = true;
  if (::fsync(static_cast<int>(handle_)) != 0) {
    error = std::strerror(errno);
    ok = false;
  }
  if (::close(static_cast<int>(handle_)) != 0 && ok) {
    error = std::strerror(errno);
    ok = false;
  }
  // Keeps the destructor from closing this number again, when it may already belong to another
  // file.
  handle_ = -1;
  return ok;
}

void NewFile::close() {
  if (handle_ < 0) return;
  ::close(static_cast<int>(handle_));
  handle_ = -1;
}

std::string replace_executable(const std::string& staged, const std::string& target) {
  mode_t mode = 0755;
  struct stat st {};
  // Keeps the permission bits without the file type: 0100644 gives 0644, and the owner's execute
  // bit below makes it 0744.
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  mode |= S_IXUSR;

  int fd = ::open(staged.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return sys_error("open");
  // Done before the fsync, so the mode is flushed too, and before the rename, so the target never
  // appears with the staged file's 0600.
  if (::fchmod(fd, mode) != 0) {
    // The text is built before close, which may overwrite errno.
    auto e = sys_error("chmod");
    ::close(fd);
    return e;
  }
  if (::fsync(fd) != 0) {
    auto e = sys_error("fsync");
    ::close(fd);
    return e;
  }
  ::close(fd);

  if (::rename(staged.c_str(), target.c_str()) != 0) return sys_error("rename");

  // The rename itself must reach the disk too.
  int dfd = ::open(parent_dir(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The swap has already happened here, so a failure to open or sync the folder does not change
  // the result.
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace tavo::platform
