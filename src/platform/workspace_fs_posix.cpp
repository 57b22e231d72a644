// POSIX implementation of the workspace file operations: a walk down from the root folder with
// openat(O_NOFOLLOW | O_DIRECTORY), the last step relative to the folder that holds it.
#include "platform/workspace_fs.h"

#include "platform/descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace tavo::platform {
namespace {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

FsError error_of(FsStage stage, int err) { return FsError{stage, std::strerror(err), err == ENOENT}; }

// The one check before an entry is opened, replaced or removed: a file this process holds open is
// left alone (platform/descriptors.h). `st` describes the entry itself, never a link's target: a
// link is no open file, and removing it leaves its target as it is. Folders are not checked (the
// walks here hold the folders they pass open), and nothing here removes a folder that holds files.
std::optional<FsError> refuse_held_open(const struct stat& st, FsStage stage) {
  if (S_ISDIR(st.st_mode)) return std::nullopt;
  const FileIdentity file{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  if (!held_open_by_this_process(file)) return std::nullopt;
  return FsError{stage, kHeldOpenReason, false};
}

// Opens the root and then the first `count` parts, each a real folder reached without a link.
std::optional<FsError> open_folder(const PathBelow& p, size_t count, FsStage stage, Fd& out) {
  Fd fd(::open(p.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return error_of(stage, errno);
  for (size_t i = 0; i < count; ++i) {
    Fd next(::openat(fd.get(), p.parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return error_of(stage, errno);
    fd = std::move(next);
  }
  out = std::move(fd);
  return std::nullopt;
}

// Opens the last part of `file` for reading: no link is followed on the way or at the end, a FIFO
// never holds the open, and only a regular file is kept (its attributes in `st`).
std::optional<FsError> open_regular_file(const PathBelow& file, Fd& out, struct stat& st) {
  if (file.parts.empty()) return FsError{FsStage::Kind, "a folder", false};
  Fd dir;
  if (auto e = open_folder(file, file.parts.size() - 1, FsStage::Open, dir)) return e;
  if (::fstatat(dir.get(), file.parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (auto e = refuse_held_open(st, FsStage::Open)) return e;
  }
  Fd fd(::openat(dir.get(), file.parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    if (errno == ELOOP) return FsError{FsStage::Kind, std::strerror(errno), false};
    return error_of(FsStage::Open, errno);
  }
  if (::fstat(fd.get(), &st) != 0) return error_of(FsStage::Read, errno);
  if (!S_ISREG(st.st_mode)) return FsError{FsStage::Kind, "not a regular file", false};
  out = std::move(fd);
  return std::nullopt;
}

// At most `limit` bytes from the descriptor's start.
std::optional<FsError> read_up_to(int fd, uint64_t limit, std::string& bytes) {
  bytes.clear();
  bytes.reserve(static_cast<size_t>(std::min<uint64_t>(limit, 65'536)));
  char block[65'536];
  while (bytes.size() < limit) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof block, limit - bytes.size()));
    const ssize_t n = ::read(fd, block, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return error_of(FsStage::Read, errno);
    }
    if (n == 0) break;
    bytes.append(block, static_cast<size_t>(n));
  }
  return std::nullopt;
}

std::optional<FsError> write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return error_of(FsStage::Write, errno);
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  return std::nullopt;
}

// Replaces the file `name` in the folder `dir` by way of a new file renamed over it.
std::optional<FsError> replace_file(int dir, const std::string& name, std::string_view content,
                                    std::optional<mode_t> keepMode) {
  std::string tmp;
  Fd out;
  for (int attempt = 0; attempt < 8 && !out; ++attempt) {
    tmp = replacement_name(name);
    out = Fd(::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out && errno != EEXIST) return error_of(FsStage::Write, errno);
  }
  if (!out) return error_of(FsStage::Write, EEXIST);
  auto fail = [&](int err) {
    out.reset();
    ::unlinkat(dir, tmp.c_str(), 0);
    return error_of(FsStage::Write, err);
  };
  if (keepMode && ::fchmod(out.get(), *keepMode) != 0) return fail(errno);
  if (auto e = write_all(out.get(), content)) {
    out.reset();
    ::unlinkat(dir, tmp.c_str(), 0);
    return e;
  }
  if (::fsync(out.get()) != 0) return fail(errno);
  if (::close(out.release()) != 0) return fail(errno);
  if (::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) return fail(errno);
  return std::nullopt;
}

}  // namespace

std::optional<FsError> list_folder(const PathBelow& folder, std::vector<FsListEntry>& entries) {
  Fd fd;
  if (auto e = open_folder(folder, folder.parts.size(), FsStage::Open, fd)) return e;
  DIR* dir = ::fdopendir(fd.get());
  if (!dir) return error_of(FsStage::Open, errno);
  fd.release();  // the listing owns it now
  std::optional<FsError> failed;
  for (;;) {
    errno = 0;
    const dirent* d = ::readdir(dir);
    if (!d) {
      if (errno != 0) failed = error_of(FsStage::Entry, errno);
      break;
    }
    const std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // Removed since the listing named it: it is no longer part of the folder.
      if (errno == ENOENT) continue;
      failed = error_of(FsStage::Entry, errno);
      break;
    }
    entries.push_back({name, S_ISDIR(st.st_mode), static_cast<uint64_t>(st.st_size)});
  }
  ::closedir(dir);
  return failed;
}

std::optional<FsError> read_regular_file(const PathBelow& file, uint64_t limit, std::string& bytes) {
  Fd fd;
  struct stat st {};
  if (auto e = open_regular_file(file, fd, st)) return e;
  return read_up_to(fd.get(), limit, bytes);
}

std::optional<FsError> read_whole_regular_file(const PathBelow& file, uint64_t maxSize, std::string& bytes) {
  bytes.clear();
  Fd fd;
  struct stat st {};
  if (auto e = open_regular_file(file, fd, st)) return e;
  if (static_cast<uint64_t>(st.st_size) > maxSize) return FsError{FsStage::TooLarge, "larger than the limit", false};
  // One byte past the limit tells a file that grew since it was opened.
  if (auto e = read_up_to(fd.get(), maxSize == UINT64_MAX ? maxSize : maxSize + 1, bytes)) return e;
  if (bytes.size() > maxSize) {
    bytes.clear();
    return FsError{FsStage::TooLarge, "larger than the limit", false};
  }
  return std::nullopt;
}

std::optional<FsError> make_folders(const PathBelow& folder) {
  Fd fd(::open(folder.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return error_of(FsStage::Create, errno);
  for (const std::string& part : folder.parts) {
    Fd next(::openat(fd.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next && errno == ENOENT) {
      if (::mkdirat(fd.get(), part.c_str(), 0777) != 0 && errno != EEXIST) return error_of(FsStage::Create, errno);
      next = Fd(::openat(fd.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!next) return error_of(FsStage::Create, errno);
    fd = std::move(next);
  }
  return std::nullopt;
}

std::optional<FsError> write_regular_file(const PathBelow& file, std::string_view content, bool append) {
  if (file.parts.empty()) return FsError{FsStage::Kind, "a folder", false};
  Fd dir;
  if (auto e = open_folder(file, file.parts.size() - 1, FsStage::Open, dir)) return e;
  const std::string& name = file.parts.back();

  struct stat st {};
  std::optional<mode_t> existingMode;
  if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(st.st_mode)) return FsError{FsStage::Kind, "not a regular file", false};
    // Neither appended to (opening and closing it would drop this process's locks on it) nor
    // replaced (the program would go on writing into a file that no longer has a name).
    if (auto e = refuse_held_open(st, FsStage::Open)) return e;
    existingMode = st.st_mode & 07777;
  } else if (errno != ENOENT && errno != ENAMETOOLONG) {
    return error_of(FsStage::Attributes, errno);
  }
  // A name too long for the system names no existing file: making it fails below, as a write.

  if (!append) {
    // A file that may not be written (read-only) is not replaced either.
    if (existingMode) {
      Fd probe(::openat(dir.get(), name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
      if (!probe) return error_of(FsStage::Write, errno);
    }
    return replace_file(dir.get(), name, content, existingMode);
  }

  Fd fd(::openat(dir.get(), name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                 0666));
  if (!fd) {
    if (errno == ELOOP) return FsError{FsStage::Kind, std::strerror(errno), false};
    return error_of(FsStage::Open, errno);
  }
  if (::fstat(fd.get(), &st) != 0) return error_of(FsStage::Attributes, errno);
  if (!S_ISREG(st.st_mode)) return FsError{FsStage::Kind, "not a regular file", false};
  return write_all(fd.get(), content);
}

std::optional<FsError> remove_entry(const PathBelow& path) {
  if (path.parts.empty()) return FsError{FsStage::Kind, "the root folder", false};
  Fd dir;
  if (auto e = open_folder(path, path.parts.size() - 1, FsStage::Attributes, dir)) return e;
  const std::string& name = path.parts.back();
  struct stat st {};
  if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return error_of(FsStage::Attributes, errno);
  if (auto e = refuse_held_open(st, FsStage::RemoveFile)) return e;
  if (S_ISDIR(st.st_mode)) {
    if (::unlinkat(dir.get(), name.c_str(), AT_REMOVEDIR) != 0) return error_of(FsStage::RemoveFolder, errno);
    return std::nullopt;
  }
  if (::unlinkat(dir.get(), name.c_str(), 0) != 0) return error_of(FsStage::RemoveFile, errno);
  return std::nullopt;
}

}  // namespace tavo::platform
