// Windows implementation of the workspace file operations. Each folder on the way down from the
// root is opened without following a reparse point (a link or junction is refused) and held open
// without delete sharing while the operation runs, so it cannot be renamed, removed or replaced by
// a link in the meantime; the last step opens the entry itself, again without following it. A name
// that Windows would read as more than the one entry it names (a stream, a device, a name with
// trailing dots) is refused before anything is opened.
#include "platform/workspace_fs.h"

#include "platform/wide_text_win32.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <cwctype>
#include <iterator>
#include <memory>

namespace tavo::platform {
namespace {

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = o.h_;
      o.h_ = nullptr;
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  void reset() {
    if (h_) CloseHandle(h_);
    h_ = nullptr;
  }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HANDLE h_ = nullptr;
};

bool is_missing(DWORD e) { return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND; }

FsError error_of(FsStage stage, DWORD e) { return FsError{stage, win32::error_text(e), is_missing(e)}; }

FsError last_error(FsStage stage) { return error_of(stage, GetLastError()); }

bool is_device_name(std::wstring base) {
  for (auto& c : base) c = static_cast<wchar_t>(std::towupper(c));
  static const wchar_t* const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
  if (std::any_of(std::begin(kDevices), std::end(kDevices), [&](const wchar_t* d) { return base == d; })) return true;
  // COM0 to COM9 and LPT0 to LPT9, also with the superscript digits 1, 2 and 3.
  if (base.size() != 4 || (base.compare(0, 3, L"COM") != 0 && base.compare(0, 3, L"LPT") != 0)) return false;
  const wchar_t d = base[3];
  return (d >= L'0' && d <= L'9') || d == L'\u00B9' || d == L'\u00B2' || d == L'\u00B3';
}

// A name that Windows takes as exactly the one entry it names. Windows reads more into some: a
// separator or ".." leads elsewhere, a colon names a drive or a stream of a file ("a.txt:hidden"),
// a device name (CON, NUL, COM1.txt) opens the device in every folder, trailing dots and spaces
// are dropped ("a.txt." is "a.txt"), and wildcards and control characters are not allowed at all.
bool is_plain_name(const std::wstring& name) {
  if (name.empty() || name == L"." || name == L"..") return false;
  for (const wchar_t c : name) {
    if (c < 32 || std::wcschr(L"\\/:*?\"<>|", c)) return false;
  }
  if (name.back() == L'.' || name.back() == L' ') return false;
  // The device names count with any extension, and with spaces before it.
  std::wstring base = name.substr(0, name.find(L'.'));
  while (!base.empty() && base.back() == L' ') base.pop_back();
  return !is_device_name(base);
}

// Every part of `p` a plain name, or the refusal for the operation's stage.
std::optional<FsError> check_names(const PathBelow& p, FsStage stage) {
  for (const std::string& part : p.parts) {
    if (!is_plain_name(win32::widen(part))) return error_of(stage, ERROR_INVALID_NAME);
  }
  return std::nullopt;
}

constexpr DWORD kShareNoDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;

// The held folders of a walk; the path of the deepest one.
struct Walk {
  std::vector<Handle> held;
  std::wstring path;
};

Handle open_no_follow(const std::wstring& path, DWORD access, DWORD share, DWORD disposition, DWORD flags = 0) {
  return Handle(CreateFileW(path.c_str(), access, share, nullptr, disposition,
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr));
}

// A real folder: a directory that is no reparse point.
bool is_plain_folder(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return false;
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Opens and holds the root and the first `count` parts, each a real folder.
std::optional<FsError> walk(const PathBelow& p, size_t count, FsStage stage, Walk& out) {
  out.path = p.root.wstring();
  Handle root(CreateFileW(out.path.c_str(), FILE_READ_ATTRIBUTES, kShareNoDelete, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!root) return last_error(stage);
  out.held.push_back(std::move(root));
  for (size_t i = 0; i < count; ++i) {
    if (out.path.back() != L'\\') out.path += L'\\';
    out.path += win32::widen(p.parts[i]);
    Handle next = open_no_follow(out.path, FILE_READ_ATTRIBUTES, kShareNoDelete, OPEN_EXISTING);
    if (!next) return last_error(stage);
    if (!is_plain_folder(next.get())) return error_of(stage, ERROR_DIRECTORY);
    out.held.push_back(std::move(next));
  }
  return std::nullopt;
}

std::wstring child(const std::wstring& folder, const std::string& name) {
  std::wstring p = folder;
  if (p.back() != L'\\') p += L'\\';
  return p + win32::widen(name);
}

// A regular file on disk: no folder, no reparse point, no device or pipe.
bool is_regular_file(HANDLE h) {
  if (GetFileType(h) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return false;
  return !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

// Opens the last part of `file` for reading, the folders on the way held in `w`: no reparse point
// is followed, and only a regular file on disk is kept.
std::optional<FsError> open_regular_file(const PathBelow& file, Walk& w, Handle& out) {
  if (auto e = check_names(file, FsStage::Open)) return e;
  if (file.parts.empty()) return FsError{FsStage::Kind, "a folder", false};
  if (auto e = walk(file, file.parts.size() - 1, FsStage::Open, w)) return e;
  Handle h = open_no_follow(child(w.path, file.parts.back()), GENERIC_READ, kShareNoDelete, OPEN_EXISTING);
  if (!h) return last_error(FsStage::Open);
  if (!is_regular_file(h.get())) return FsError{FsStage::Kind, "not a regular file", false};
  out = std::move(h);
  return std::nullopt;
}

// At most `limit` bytes from the handle's start.
std::optional<FsError> read_up_to(HANDLE h, uint64_t limit, std::string& bytes) {
  bytes.clear();
  bytes.reserve(static_cast<size_t>(std::min<uint64_t>(limit, 65'536)));
  std::unique_ptr<char[]> block(new char[65'536]);
  while (bytes.size() < limit) {
    const DWORD want = static_cast<DWORD>(std::min<uint64_t>(65'536, limit - bytes.size()));
    DWORD got = 0;
    if (!ReadFile(h, block.get(), want, &got, nullptr)) return last_error(FsStage::Read);
    if (got == 0) break;
    bytes.append(block.get(), got);
  }
  return std::nullopt;
}

std::optional<FsError> write_all(HANDLE h, std::string_view content) {
  while (!content.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size(), 1u << 20));
    DWORD written = 0;
    if (!WriteFile(h, content.data(), chunk, &written, nullptr)) return last_error(FsStage::Write);
    content.remove_prefix(written);
  }
  return std::nullopt;
}

}  // namespace

std::optional<FsError> list_folder(const PathBelow& folder, std::vector<FsListEntry>& entries) {
  if (auto e = check_names(folder, FsStage::Open)) return e;
  Walk w;
  if (auto e = walk(folder, folder.parts.size(), FsStage::Open, w)) return e;
  std::wstring pattern = w.path;
  if (pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return last_error(FsStage::Open);
  std::optional<FsError> failed;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    const bool link = data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
    const bool dir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !link;
    const uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    entries.push_back({win32::narrow(name), dir, size});
  } while (FindNextFileW(find, &data));
  const DWORD end = GetLastError();
  if (end != ERROR_NO_MORE_FILES) failed = error_of(FsStage::Entry, end);
  FindClose(find);
  return failed;
}

std::optional<FsError> read_regular_file(const PathBelow& file, uint64_t limit, std::string& bytes) {
  Walk w;
  Handle h;
  if (auto e = open_regular_file(file, w, h)) return e;
  return read_up_to(h.get(), limit, bytes);
}

std::optional<FsError> read_whole_regular_file(const PathBelow& file, uint64_t maxSize, std::string& bytes) {
  bytes.clear();
  Walk w;
  Handle h;
  if (auto e = open_regular_file(file, w, h)) return e;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h.get(), &size)) return last_error(FsStage::Read);
  if (static_cast<uint64_t>(size.QuadPart) > maxSize) return FsError{FsStage::TooLarge, "larger than the limit", false};
  // One byte past the limit tells a file that grew since it was opened.
  if (auto e = read_up_to(h.get(), maxSize == UINT64_MAX ? maxSize : maxSize + 1, bytes)) return e;
  if (bytes.size() > maxSize) {
    bytes.clear();
    return FsError{FsStage::TooLarge, "larger than the limit", false};
  }
  return std::nullopt;
}

std::optional<FsError> make_folders(const PathBelow& folder) {
  if (auto e = check_names(folder, FsStage::Create)) return e;
  Walk w;
  if (auto e = walk(folder, 0, FsStage::Create, w)) return e;
  for (const std::string& part : folder.parts) {
    w.path = child(w.path, part);
    if (!CreateDirectoryW(w.path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      return last_error(FsStage::Create);
    }
    Handle next = open_no_follow(w.path, FILE_READ_ATTRIBUTES, kShareNoDelete, OPEN_EXISTING);
    if (!next) return last_error(FsStage::Create);
    if (!is_plain_folder(next.get())) return error_of(FsStage::Create, ERROR_DIRECTORY);
    w.held.push_back(std::move(next));
  }
  return std::nullopt;
}

std::optional<FsError> write_regular_file(const PathBelow& file, std::string_view content, bool append) {
  if (auto e = check_names(file, FsStage::Open)) return e;
  if (file.parts.empty()) return FsError{FsStage::Kind, "a folder", false};
  Walk w;
  if (auto e = walk(file, file.parts.size() - 1, FsStage::Open, w)) return e;
  const std::wstring target = child(w.path, file.parts.back());

  const DWORD attrs = GetFileAttributesW(target.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    Handle existing = open_no_follow(target, FILE_READ_ATTRIBUTES, kShareNoDelete | FILE_SHARE_DELETE, OPEN_EXISTING);
    if (!existing) return last_error(FsStage::Attributes);
    if (!is_regular_file(existing.get())) return FsError{FsStage::Kind, "not a regular file", false};
  } else {
    // A name the system cannot take names no existing file: making it fails below, as a write.
    const DWORD probe = GetLastError();
    if (!is_missing(probe) && probe != ERROR_FILENAME_EXCED_RANGE && probe != ERROR_INVALID_NAME) {
      return error_of(FsStage::Attributes, probe);
    }
  }

  if (append) {
    Handle h = open_no_follow(target, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, kShareNoDelete, OPEN_ALWAYS);
    if (!h) return last_error(FsStage::Open);
    if (!is_regular_file(h.get())) return FsError{FsStage::Kind, "not a regular file", false};
    return write_all(h.get(), content);
  }

  std::wstring tmp;
  Handle out;
  for (int attempt = 0; attempt < 8 && !out; ++attempt) {
    tmp = child(w.path, replacement_name(file.parts.back()));
    out = Handle(CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out && GetLastError() != ERROR_FILE_EXISTS) return last_error(FsStage::Write);
  }
  if (!out) return error_of(FsStage::Write, ERROR_FILE_EXISTS);
  auto fail = [&](FsError e) {
    out.reset();
    DeleteFileW(tmp.c_str());
    return e;
  };
  if (auto e = write_all(out.get(), content)) return fail(*e);
  if (!FlushFileBuffers(out.get())) return fail(last_error(FsStage::Write));
  out.reset();
  if (!MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fail(last_error(FsStage::Write));
  }
  return std::nullopt;
}

std::optional<FsError> remove_entry(const PathBelow& path) {
  if (auto e = check_names(path, FsStage::Attributes)) return e;
  if (path.parts.empty()) return FsError{FsStage::Kind, "the root folder", false};
  Walk w;
  if (auto e = walk(path, path.parts.size() - 1, FsStage::Attributes, w)) return e;
  const std::wstring target = child(w.path, path.parts.back());
  const DWORD attrs = GetFileAttributesW(target.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return last_error(FsStage::Attributes);
  const bool link = attrs & FILE_ATTRIBUTE_REPARSE_POINT;
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
    // A link to a folder is removed as the link itself; RemoveDirectoryW never follows it.
    if (!RemoveDirectoryW(target.c_str())) return last_error(link ? FsStage::RemoveFile : FsStage::RemoveFolder);
    return std::nullopt;
  }
  if (!DeleteFileW(target.c_str())) return last_error(FsStage::RemoveFile);
  return std::nullopt;
}

}  // namespace tavo::platform
