// Test helpers about processes the tests started.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace tavo::testing {

// Gone, or a zombie nobody has reaped yet (a container's first process may not reap).
inline bool process_gone(long pid) {
  if (::kill(static_cast<pid_t>(pid), 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close == std::string::npos || (close + 2 < line.size() && line[close + 2] == 'Z');
}

// Whether the process is gone within two seconds.
inline bool gone_soon(long pid) {
  for (int i = 0; i < 100; ++i) {
    if (process_gone(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A file of /proc, read whole; what was read when the process ends meanwhile (reading a file of a
// process that is gone fails with ESRCH).
inline std::string read_proc_file(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// The processes, other than this one, whose command line holds `marker` and that have not ended.
inline std::vector<long> processes_with(const std::string& marker) {
  std::vector<long> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const long pid = std::stol(name);
    if (pid == static_cast<long>(::getpid())) continue;
    const std::string line = read_proc_file((e.path() / "cmdline").string());
    if (line.find(marker) != std::string::npos && !process_gone(pid)) found.push_back(pid);
  }
  return found;
}

// The processes whose command line holds `marker` that are still there two seconds on (none when
// they all end before); kills those it gives.
inline std::vector<long> left_running(const std::string& marker) {
  std::vector<long> left;
  for (int i = 0; i < 100; ++i) {
    left = processes_with(marker);
    if (left.empty()) return left;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (long pid : left) ::kill(static_cast<pid_t>(pid), SIGKILL);
  return left;
}

}  // namespace tavo::testing
