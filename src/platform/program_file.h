// The running program's own file, for the updater: where it lies, a new file written beside it,
// and that file put in place of the running one. The new file must lie in the same folder as the
// target, so the swap is a rename on the same file system and a crash leaves either the old
// program or the new one, never a half-written file. Paths are UTF-8 text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tavo::platform {

// The path of the running program file, as it was at start (also after the file was replaced);
// empty when it cannot be read.
std::string running_executable_path();

// This process's id, and whether a process with a given id still runs.
uint64_t current_process_id();
bool process_is_running(uint64_t pid);

// A file made afresh for writing (POSIX: readable and writable by its owner only; Windows: with the
// access its folder passes on). Errors are the system's descriptions.
class NewFile {
 public:
  // Whatever stands under the name (a leftover, or a link planted in a folder others can write
  // to) is removed first, and a link is never followed. Nothing, with `error` set, on failure.
  static std::unique_ptr<NewFile> create(const std::string& path, std::string& error);
  ~NewFile();  // closes the file if finish did not
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // Writes all of the bytes.
  bool write(const char* data, size_t size, std::string& error);
  // Makes the written bytes durable, then closes the file (also when that failed).
  bool finish(std::string& error);
  // Closes the file without waiting for the disk.
  void close();

 private:
  explicit NewFile(intptr_t handle) : handle_(handle) {}
  intptr_t handle_;  // the descriptor or HANDLE; -1 once closed
};

// Makes `staged` durable, gives it the target's permissions and renames it over `target` (the
// running program's path). Empty string on success, otherwise the system's error description.
std::string replace_executable(const std::string& staged, const std::string& target);

}  // namespace tavo::platform
