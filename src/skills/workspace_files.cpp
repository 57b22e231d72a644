// The bodies of `fs_list`, `fs_read`, `fs_write` and `fs_delete`: file work inside the workspace
// folder only. A path is refused before the file system is asked when it is absolute or climbs
// out ("..", a root, a drive); every existing path is then resolved with its links followed and
// must still lie inside the resolved workspace; and the operation itself walks down from the
// workspace without following a link (platform/workspace_fs.h), so nothing swapped in after the
// check leads outside. The same walk leaves alone the files the program itself holds open (its
// database among them, when the workspace takes in the configuration folder): such a file fails
// as the step that would have touched it, with the reason kHeldOpenReason.
#include "commands/command_bodies.h"
#include "core/path_containment.h"
#include "core/utf8_text.h"
#include "platform/workspace_fs.h"

#include <QString>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace tavo {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kReadDefaultBytes = 2'097'152;
constexpr uint64_t kReadMaxBytes = 5'242'880;
constexpr size_t kWriteMaxBytes = 2'097'152;

// A value or the error text for the user.
template <class T>
struct Checked {
  std::optional<T> value;
  std::string error;

  static Checked ok(T v) { return {std::move(v), {}}; }
  static Checked fail(std::string text) { return {std::nullopt, std::move(text)}; }
  explicit operator bool() const { return value.has_value(); }
};

const std::string kOutside = "Di luar folder workspace — ditolak.";

Checked<fs::path> resolve_workspace(const std::string& base) {
  if (trim_ascii(base).empty()) return Checked<fs::path>::fail("Folder workspace belum diset (Settings → Skill & Izin).");
  const std::optional<fs::path> resolved = resolve_links(utf8_path(base));
  if (!resolved) return Checked<fs::path>::fail("Folder workspace nggak ketemu.");
  std::error_code ec;
  if (!fs::is_directory(*resolved, ec)) return Checked<fs::path>::fail("Workspace bukan folder.");
  return Checked<fs::path>::ok(*resolved);
}

bool is_separator(char c) { return c == '/' || c == '\\'; }
bool is_drive_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The plain names of `rel`, or the refusal. Both "/" and "\" separate names.
Checked<std::vector<std::string>> relative_names(const std::string& rel) {
  using Result = Checked<std::vector<std::string>>;
  const bool drive = rel.size() >= 2 && is_drive_letter(rel[0]) && rel[1] == ':';
  const bool driveWithRoot = drive && rel.size() >= 3 && is_separator(rel[2]);
  const bool share = rel.size() >= 2 && is_separator(rel[0]) && is_separator(rel[1]);
  if (driveWithRoot || share) return Result::fail("Path harus relatif ke folder workspace.");
  const std::string climbs = "Path nggak boleh keluar dari workspace (pakai '..').";
  if (drive || (!rel.empty() && is_separator(rel[0]))) return Result::fail(climbs);

  std::vector<std::string> names;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = start;
    while (end < rel.size() && !is_separator(rel[end])) ++end;
    const std::string part = rel.substr(start, end - start);
    if (part == "..") return Result::fail(climbs);
    if (!part.empty() && part != ".") names.push_back(part);
    start = end + 1;
  }
  return Result::ok(std::move(names));
}

fs::path join(const fs::path& root, const std::vector<std::string>& names) {
  fs::path p = root;
  for (const auto& n : names) p /= utf8_path(n);
  return p;
}

// The names of a resolved path that lies within the resolved `root`, below it.
std::vector<std::string> names_below(const fs::path& root, const fs::path& inside) {
  std::vector<std::string> names;
  for (const fs::path& part : inside.lexically_relative(root)) {
    if (!part.empty() && part != ".") names.push_back(utf8_text(part));
  }
  return names;
}

// Where a link that leads nowhere would lead: its target, resolved as far as it exists, following
// further links that lead nowhere (up to a limit). Nothing when it cannot be read.
std::optional<fs::path> dangling_link_target(fs::path link) {
  std::error_code ec;
  for (int hops = 0; hops < 40; ++hops) {
    const fs::path target = fs::read_symlink(link, ec);
    if (ec) return std::nullopt;
    fs::path next = fs::weakly_canonical(target.is_absolute() ? target : link.parent_path() / target, ec);
    if (ec) return std::nullopt;
    if (!fs::is_symlink(fs::symlink_status(next, ec))) return next;
    link = next;
  }
  return std::nullopt;
}

// Resolves an existing path with its links followed; it must lie inside the workspace. A link that
// leads nowhere is refused as outside when its target lies outside, else as not found.
Checked<fs::path> ensure_inside_workspace(const fs::path& workspace, const fs::path& path, const std::string& label) {
  const std::optional<fs::path> resolved = resolve_links(path);
  if (!resolved) {
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(path, ec))) {
      auto target = dangling_link_target(path);
      if (!target || !lies_within(workspace, *target)) return Checked<fs::path>::fail(kOutside);
    }
    return Checked<fs::path>::fail(label + " nggak ketemu.");
  }
  if (!lies_within(workspace, *resolved)) return Checked<fs::path>::fail(kOutside);
  return Checked<fs::path>::ok(*resolved);
}

bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

platform::PathBelow below(const fs::path& workspace, const fs::path& resolvedInside) {
  return {workspace, names_below(workspace, resolvedInside)};
}

CommandAnswer fail(std::string text) { return CommandAnswer::failure(std::move(text)); }

std::string with_reason(const char* prefix, const platform::FsError& e) { return prefix + e.text; }

// Folders first, then by the name lower-cased (Unicode rules), compared as UTF-8 bytes; stable.
void sort_entries(std::vector<platform::FsListEntry>& entries) {
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    keys.emplace_back(QString::fromUtf8(entries[i].name).toLower().toStdString(), i);
  }
  std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    const bool da = entries[a.second].isDir, db = entries[b.second].isDir;
    if (da != db) return da;
    return a.first < b.first;  // std::string compares bytes as unsigned char
  });
  std::vector<platform::FsListEntry> sorted;
  sorted.reserve(entries.size());
  for (const auto& k : keys) sorted.push_back(std::move(entries[k.second]));
  entries = std::move(sorted);
}

}  // namespace

CommandAnswer fs_list(const std::string& base, const std::optional<std::string>& rel) {
  auto workspace = resolve_workspace(base);
  if (!workspace) return fail(workspace.error);
  auto names = relative_names(rel.value_or(""));
  if (!names) return fail(names.error);
  auto folder = ensure_inside_workspace(*workspace.value, join(*workspace.value, *names.value), "Folder");
  if (!folder) return fail(folder.error);

  std::vector<platform::FsListEntry> entries;
  if (auto e = platform::list_folder(below(*workspace.value, *folder.value), entries)) {
    return fail(with_reason(e->stage == platform::FsStage::Entry ? "Gagal baca isi folder: " : "Gagal baca folder: ", *e));
  }
  sort_entries(entries);
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& entry : entries) {
    nlohmann::ordered_json item;
    item["name"] = sanitize_utf8(entry.name);
    item["isDir"] = entry.isDir;
    item["size"] = entry.size;
    list.push_back(std::move(item));
  }
  return CommandAnswer::success(std::move(list));
}

CommandAnswer fs_read(const std::string& base, const std::string& rel, std::optional<uint64_t> maxBytes) {
  auto workspace = resolve_workspace(base);
  if (!workspace) return fail(workspace.error);
  if (trim_ascii(rel).empty()) return fail("Path file kosong.");
  auto names = relative_names(rel);
  if (!names) return fail(names.error);
  auto file = ensure_inside_workspace(*workspace.value, join(*workspace.value, *names.value), "File");
  if (!file) return fail(file.error);

  const uint64_t limit = maxBytes ? std::min(*maxBytes, kReadMaxBytes) : kReadDefaultBytes;
  std::string bytes;
  if (auto e = platform::read_regular_file(below(*workspace.value, *file.value), limit, bytes)) {
    switch (e->stage) {
      case platform::FsStage::Kind: return fail("Itu bukan file.");
      case platform::FsStage::Open: return fail(with_reason("Gagal buka file: ", *e));
      default: return fail(with_reason("Gagal baca file: ", *e));
    }
  }
  return CommandAnswer::success(sanitize_utf8(bytes));
}

CommandAnswer fs_write(const std::string& base, const std::string& rel, const std::string& content,
                       std::optional<bool> append) {
  auto workspace = resolve_workspace(base);
  if (!workspace) return fail(workspace.error);
  const fs::path& ws = *workspace.value;
  if (trim_ascii(rel).empty()) return fail("Path file kosong.");
  if (content.size() > kWriteMaxBytes) return fail("Konten terlalu besar untuk sekali tulis (maks 2 MB).");
  auto names = relative_names(rel);
  if (!names) return fail(names.error);
  const fs::path target = join(ws, *names.value);

  // The nearest folder above the target that exists (a link counts as existing, even one that
  // leads nowhere) must lie inside; only then are the missing folders made, below it.
  const fs::path folder = target.parent_path();
  if (folder.empty() || folder == target) return fail("Path file nggak valid.");
  fs::path existing = folder;
  std::vector<std::string> missing;
  while (!entry_exists(existing)) {
    const fs::path up = existing.parent_path();
    if (up.empty() || up == existing) return fail("Path file nggak valid.");
    missing.insert(missing.begin(), utf8_text(existing.filename()));
    existing = up;
  }
  auto existingInside = ensure_inside_workspace(ws, existing, "Folder induk");
  if (!existingInside) return fail(existingInside.error);
  if (!missing.empty()) {
    platform::PathBelow toMake = below(ws, *existingInside.value);
    toMake.parts.insert(toMake.parts.end(), missing.begin(), missing.end());
    if (auto e = platform::make_folders(toMake)) return fail(with_reason("Gagal bikin folder: ", *e));
  }
  auto parent = ensure_inside_workspace(ws, folder, "Folder induk");
  if (!parent) return fail(parent.error);

  platform::PathBelow destination;
  if (entry_exists(target)) {
    auto file = ensure_inside_workspace(ws, target, "File");
    if (!file) {
      // A link that leads nowhere inside the workspace is no file to write through.
      return fail(file.error == kOutside ? file.error : "Itu bukan file.");
    }
    destination = below(ws, *file.value);
  } else {
    destination = below(ws, *parent.value);
    destination.parts.push_back(utf8_text(target.filename()));
  }
  const bool adding = append.value_or(false);
  if (auto e = platform::write_regular_file(destination, content, adding)) {
    switch (e->stage) {
      case platform::FsStage::Kind: return fail("Itu bukan file.");
      case platform::FsStage::Attributes: return fail(with_reason("Gagal baca file: ", *e));
      case platform::FsStage::Open: return fail(with_reason(adding ? "Gagal buka file: " : "Gagal nulis file: ", *e));
      default: return fail(with_reason("Gagal nulis file: ", *e));
    }
  }
  return CommandAnswer::success(static_cast<uint64_t>(content.size()));
}

CommandAnswer fs_delete(const std::string& base, const std::string& rel) {
  auto workspace = resolve_workspace(base);
  if (!workspace) return fail(workspace.error);
  const fs::path& ws = *workspace.value;
  if (trim_ascii(rel).empty()) return fail("Path file kosong.");
  auto names = relative_names(rel);
  if (!names) return fail(names.error);
  if (names.value->empty()) return fail("Nggak boleh hapus folder workspace-nya sendiri.");

  // The folder that holds the entry is resolved; the entry itself is not followed, so deleting a
  // link removes the link and never what it points to.
  std::vector<std::string> parentNames = *names.value;
  const std::string name = parentNames.back();
  parentNames.pop_back();
  auto parent = ensure_inside_workspace(ws, join(ws, parentNames), "File");
  if (!parent) return fail(parent.error);
  platform::PathBelow entry = below(ws, *parent.value);
  entry.parts.push_back(name);

  if (auto e = platform::remove_entry(entry)) {
    switch (e->stage) {
      case platform::FsStage::RemoveFolder: return fail(with_reason("Gagal hapus folder (harus kosong): ", *e));
      case platform::FsStage::RemoveFile: return fail(with_reason("Gagal hapus file: ", *e));
      default:
        if (e->missing) return fail("File nggak ketemu.");
        return fail(with_reason("Gagal baca: ", *e));
    }
  }
  return CommandAnswer::success(nullptr);
}

}  // namespace tavo
