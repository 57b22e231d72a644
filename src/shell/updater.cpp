/*
 * Moves an update through three steps that share state under one mutex: check reads the feed and
 * remembers a newer version, download fetches that version into a staged file beside the program
 * and verifies it, and install swaps the staged file in. Each step relies on what the one before
 * it left, so install refuses until a download has verified. The slow network work runs without
 * the lock, with a busy flag keeping a second download or an install out meanwhile. Text results
 * are empty on success and otherwise hold the message for the user.
 */
#include "shell/updater.h"

#include "core/utf8_text.h"
#include "platform/program_file.h"
#include "shell/minisign.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#ifndef TAVO_VERSION
#define TAVO_VERSION "0.0.0"
#endif
#ifndef TAVO_UPDATE_ENDPOINT
#define TAVO_UPDATE_ENDPOINT ""
#endif
#ifndef TAVO_UPDATE_PUBKEY
#define TAVO_UPDATE_PUBKEY ""
#endif

namespace tavo::updater {
namespace {

#ifdef TAVO_TEST_BUILD
// Test builds let the tests point the updater at a fake feed through the environment.
std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  // A variable set to an empty text counts as unset, so it cannot blank out a build setting.
  return v && *v ? std::string(v) : fallback;
}
#endif

TransferOptions transfer_options(const Settings& s) { return TransferOptions{s.caFile, s.currentVersion}; }

// Best effort: the error code is dropped, and a file that is already gone is fine.
void remove_file(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(utf8_path(path), ec);
}

// Judges the package by its first bytes. A script needs just the two bytes "#!", while an ELF file
// needs all four, so a three-byte file holding 0x7f, E, L is refused.
bool package_looks_runnable(const std::string& path, const std::string& platform) {
  std::ifstream in(utf8_path(path), std::ios::binary);
  if (!in) return false;
  unsigned char head[4] = {0, 0, 0, 0};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  const std::streamsize n = in.gcount();
  if (n < 2) return false;
  if (platform.rfind("windows", 0) == 0) return head[0] == 'M' && head[1] == 'Z';
  if (head[0] == '#' && head[1] == '!') return true;
  return n == 4 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
}

}  // namespace

std::string current_version() {
#ifdef TAVO_TEST_BUILD
  return env_or("TAVO_TEST_APP_VERSION", TAVO_VERSION);
#else
  return TAVO_VERSION;
#endif
}

Settings settings_from_build() {
  Settings s;
  s.endpoint = TAVO_UPDATE_ENDPOINT;
  s.pubkey = TAVO_UPDATE_PUBKEY;
#ifdef TAVO_TEST_BUILD
  s.endpoint = env_or("TAVO_TEST_UPDATE_ENDPOINT", s.endpoint);
  s.pubkey = env_or("TAVO_TEST_UPDATE_PUBKEY", s.pubkey);
  s.caFile = env_or("TAVO_TEST_UPDATE_CA", "");
#endif
  s.currentVersion = current_version();
  s.installPath = platform::running_executable_path();
  return s;
}

Updater::Updater(Settings settings) : settings_(std::move(settings)) {}

Updater::~Updater() { dropStaged(); }

// The name carries the process id, so two running instances never share a staged file:
// /opt/app/tavo in process 4321 gives /opt/app/.tavo.update-4321. remove_stale_downloads parses
// this same form, so change both together.
std::string Updater::stagedPath() const {
  const std::filesystem::path target = utf8_path(settings_.installPath);
  std::string name = ".";  // appended, not `"." + text`: see replacement_name in workspace_fs.h
  name += utf8_text(target.filename());
  name += ".update-";
  name += std::to_string(platform::current_process_id());
  return utf8_text(target.parent_path() / utf8_path(name));
}

void Updater::dropStaged() {
  if (!settings_.installPath.empty()) remove_file(stagedPath());
}

Updater::CheckResult Updater::check() {
  CheckResult out;
  // Key and address are tested before any network traffic. A failed check returns before touching
  // found_, so an earlier find stays usable.
  auto key = minisign::parse_public_key(settings_.pubkey);
  if (!key.value) {
    out.error = "Update ditolak: " + key.error + ".";
    return out;
  }
  if (settings_.endpoint.empty()) {
    out.error = "Alamat feed update tidak diatur di build ini.";
    return out;
  }
  if (!starts_with_https(settings_.endpoint)) {
    out.error = "Alamat feed update harus https.";
    return out;
  }
  std::string body, error;
  if (!fetch_feed(settings_.endpoint, transfer_options(settings_), body, error)) {
    out.error = "Gagal membaca feed update: " + error;
    return out;
  }
  auto feed = evaluate_feed(body, settings_.currentVersion, settings_.platform);
  if (!feed.error.empty()) {
    out.error = "Feed update tidak sah: " + feed.error;
    return out;
  }
  std::lock_guard lock(mutex_);
  out.ok = true;
  if (!feed.update) {
    out.value = nullptr;
    found_.reset();
    return out;
  }
  out.value = {{"version", feed.update->version},
               {"currentVersion", settings_.currentVersion},
               {"date", feed.update->pubDate},
               {"body", feed.update->notes}};
  // Finding the same version again keeps its verified download installable; a different version
  // needs a new download.
  if (verifiedVersion_ && *verifiedVersion_ != feed.update->version) verifiedVersion_.reset();
  found_ = std::move(feed.update);
  return out;
}

std::string Updater::download(const ProgressSink& progress) {
  FeedUpdate update;
  {
    std::lock_guard lock(mutex_);
    if (busy_) return "Update sedang diproses.";
    if (!found_) return "Belum ada update yang ditemukan. Cek update dulu.";
    update = *found_;
    busy_ = true;
    // Every download of this process uses the same staged path, so an earlier verification no
    // longer vouches for the file there.
    verifiedVersion_.reset();
  }
  // Every return from here on must go through finish: a busy_ left true would block all later
  // downloads and installs.
  auto finish = [this](std::string error, std::optional<std::string> verified = std::nullopt) {
    std::lock_guard lock(mutex_);
    busy_ = false;
    if (!error.empty()) dropStaged();
    verifiedVersion_ = std::move(verified);
    return error;
  };

  auto key = minisign::parse_public_key(settings_.pubkey);
  if (!key.value) return finish("Update ditolak: " + key.error + ".");
  auto sig = minisign::parse_signature(update.signature);
  if (!sig.value) return finish("Update ditolak: " + sig.error + ".");
  if (settings_.installPath.empty()) return finish("Letak program ini tidak diketahui.");

  // A fresh file of our own, beside the program file.
  const std::string staged = stagedPath();
  std::string error;
  std::unique_ptr<platform::NewFile> file = platform::NewFile::create(staged, error);
  if (!file) return finish("Gagal menyimpan paket update: " + error);
  error = download_package(update.url, transfer_options(settings_), *file, progress);
  if (!error.empty()) return finish("Gagal mengunduh update: " + error);

  if (auto bad = minisign::verify_file(*key.value, *sig.value, staged); !bad.empty()) {
    return finish("Update ditolak: " + bad + ".");
  }
  // A valid signature does not show that the package suits this platform, so its header is tested
  // too.
  if (!package_looks_runnable(staged, settings_.platform)) {
    return finish("Update ditolak: paket bukan program untuk " + settings_.platform + ".");
  }
  // The version comes from the local copy, since a check running meanwhile may have replaced
  // found_.
  return finish({}, update.version);
}

// Holds the lock during the swap, so no download can start on the staged file. A failure discards
// the file but keeps found_, so the user can download again without a new check.
std::string Updater::install() {
  std::lock_guard lock(mutex_);
  if (busy_) return "Update sedang diproses.";
  if (!verifiedVersion_) return "Belum ada update terverifikasi untuk dipasang.";
  const std::string staged = stagedPath();
  if (auto err = platform::replace_executable(staged, settings_.installPath); !err.empty()) {
    remove_file(staged);
    verifiedVersion_.reset();
    return "Gagal memasang update: " + err;
  }
  verifiedVersion_.reset();
  found_.reset();
  return {};
}

Updater& instance() {
  // Never destroyed: a download thread may still be using it while the program exits.
  static Updater* u = new Updater(settings_from_build());
  return *u;
}

void remove_stale_downloads(const std::string& installPath) {
  namespace fs = std::filesystem;
  if (installPath.empty()) return;
  const fs::path target(installPath);
  std::string prefix = ".";  // appended, not `"." + text`: see replacement_name in workspace_fs.h
  prefix += target.filename().string();
  prefix += ".update-";
  std::error_code ec;
  // If the directory cannot be opened, the loop simply has no entries.
  for (const auto& entry : fs::directory_iterator(target.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    const std::string pid = name.substr(prefix.size());
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    // A download of a program that still runs is left alone.
    if (pid.size() < 10 && platform::process_is_running(std::stoull(pid))) continue;
    fs::remove(entry.path(), ec);
  }
}

}  // namespace tavo::updater
