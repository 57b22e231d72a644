// File operations below a folder that has already been checked (the workspace of the file skills).
// Every step from that folder down is taken without following a link, and a folder on the way is
// held open while it is used, so a link or folder swapped in after the check makes the operation
// fail instead of leading somewhere else. Only regular files are read or written: opening never
// waits on a FIFO or a device.
//
// A file this process holds open (its own database and the database's -wal and -shm files above
// all; platform/descriptors.h) is never opened, replaced or removed, also when it is reached by
// another name (a hard link): the operation fails at the stage it would have acted on it (Open
// for reading, appending or replacing, RemoveFile for removing), with kHeldOpenReason as the
// description. Windows needs no such check (see there).
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace tavo::platform {

// A path as a resolved folder (absolute, every link followed) and plain names below it (UTF-8; no
// separators, never "." or "..").
struct PathBelow {
  std::filesystem::path root;
  std::vector<std::string> parts;
};

// Where an operation failed; the caller turns this into its own text.
enum class FsStage {
  Open,        // a folder on the way, the listing or the file could not be opened
  Kind,        // the entry is not what the operation works on (not a regular file)
  Attributes,  // the entry's attributes could not be read
  Entry,       // one entry of a listing could not be read
  Read,        // reading the file failed
  Write,       // writing the file failed
  Create,      // creating a folder failed
  RemoveFolder,
  RemoveFile,
  TooLarge,    // the file is larger than the caller's limit (nothing of it was read)
};

struct FsError {
  FsStage stage;
  std::string text;      // the system's description
  bool missing = false;  // the entry (or a folder on the way) does not exist
};

struct FsListEntry {
  std::string name;  // UTF-8; bytes that do not convert become U+FFFD
  bool isDir = false;  // a folder that is not a link
  uint64_t size = 0;   // as the listing reports it (a link's own size, not its target's)
};

// The entries of a folder ("." and ".." left out), in the order the file system gives them. An entry
// that is removed while the folder is listed is left out.
std::optional<FsError> list_folder(const PathBelow& folder, std::vector<FsListEntry>& entries);

// At most `limit` bytes from the start of a regular file.
std::optional<FsError> read_regular_file(const PathBelow& file, uint64_t limit, std::string& bytes);

// The whole of a regular file of at most `maxSize` bytes. Kind, size and bytes all come from the one
// handle that was opened: a file larger than `maxSize` is refused before anything is read (stage
// TooLarge), and so is one that grows past it while it is read. `bytes` holds nothing after a failure.
std::optional<FsError> read_whole_regular_file(const PathBelow& file, uint64_t maxSize, std::string& bytes);

// Creates every missing folder of `folder`, one below the other.
std::optional<FsError> make_folders(const PathBelow& folder);

// Writes `content` to a regular file, creating it when missing. Appending adds to its end;
// otherwise the content goes to a new file in the same folder that then takes the file's place, so
// a failed write leaves the old content as it was. An existing entry that is not a regular file
// (a folder, a link, a FIFO) is not touched (stage Kind).
std::optional<FsError> write_regular_file(const PathBelow& file, std::string_view content, bool append);

// The name of the new file that takes the place of `name` when it is replaced: hidden, beside it,
// marked as ours, with a random end. Only the first 40 bytes of the name are kept (never half a
// UTF-8 character), so a long name still leaves room within the system's name length limit.
inline std::string replacement_name(const std::string& name) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  size_t keep = std::min<size_t>(name.size(), 40);
  while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  // Built by appending to one string: GCC 12 at -O2 and above warns (-Wrestrict, falsely) about the
  // literal copied into the moved temporary of `"." + std::string`.
  std::string out = ".";
  out.append(name, 0, keep);
  out += ".tavo-";
  for (int i = 0; i < 10; ++i) out += kDigits[rng() % 36];
  return out;
}

// Removes one entry without following it: a folder only when it is empty, anything else (a link to
// a folder included) as the entry itself, never its target.
std::optional<FsError> remove_entry(const PathBelow& path);

}  // namespace tavo::platform
