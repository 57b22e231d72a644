#include "shell/updater.h"

#include "platform/program_file.h"
#include "core/app_handle.h"
#include "shell/minisign.h"
#include "core/shell_commands.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <signal.h>
#include <thread>
#include <unistd.h>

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

using Clock = std::chrono::steady_clock;

constexpr uint64_t kMaxFeedBytes = 1ull << 20;           // 1 MiB of JSON is plenty
constexpr uint64_t kMaxPackageBytes = 512ull << 20;      // no program of ours comes near this
constexpr uint64_t kProgressBytes = 256ull << 10;        // progress events are merged up to this size
constexpr auto kProgressInterval = std::chrono::milliseconds(100);  // ... or this long

bool parseNumber(std::string_view s, uint64_t& out) {
  if (s.empty() || s.size() > 18) return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

bool isNumeric(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isIdentifierChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool startsWithHttps(std::string_view url) {
  if (url.size() < 9) return false;
  std::string head(url.substr(0, 8));
  std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
  return head == "https://";
}

std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

// --- http ---------------------------------------------------------------------------------------

void ensureCurl() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)ok;
}

struct CurlHandle {
  CURL* h = curl_easy_init();
  ~CurlHandle() {
    if (h) curl_easy_cleanup(h);
  }
};

void commonOptions(CURL* h, const std::string& url, const Settings& s, char* errbuf) {
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 20L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!s.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, s.caFile.c_str());
  const std::string agent = "tavo-doroz/" + s.currentVersion;
  curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());  // copied by curl
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  errbuf[0] = '\0';
}

std::string curlError(CURLcode rc, const char* errbuf) {
  return errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
}

struct FeedFetch {
  std::string body;
  bool tooLarge = false;
};

size_t feedWrite(char* data, size_t size, size_t n, void* user) {
  auto* f = static_cast<FeedFetch*>(user);
  size_t len = size * n;
  if (f->body.size() + len > kMaxFeedBytes) {
    f->tooLarge = true;
    return 0;
  }
  f->body.append(data, len);
  return len;
}

// The feed text, or an error text.
bool fetchFeed(const Settings& s, std::string& body, std::string& error) {
  ensureCurl();
  CurlHandle c;
  if (!c.h) {
    error = "libcurl tidak bisa dimulai";
    return false;
  }
  char errbuf[CURL_ERROR_SIZE];
  commonOptions(c.h, s.endpoint, s, errbuf);
  curl_easy_setopt(c.h, CURLOPT_TIMEOUT, 30L);
  struct curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
  curl_easy_setopt(c.h, CURLOPT_HTTPHEADER, headers);
  FeedFetch f;
  curl_easy_setopt(c.h, CURLOPT_WRITEFUNCTION, feedWrite);
  curl_easy_setopt(c.h, CURLOPT_WRITEDATA, &f);
  CURLcode rc = curl_easy_perform(c.h);
  curl_slist_free_all(headers);
  if (f.tooLarge) {
    error = "feed update terlalu besar";
    return false;
  }
  if (rc != CURLE_OK) {
    error = curlError(rc, errbuf);
    return false;
  }
  long status = 0;
  curl_easy_getinfo(c.h, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {
    error = "server menjawab HTTP " + std::to_string(status);
    return false;
  }
  body = std::move(f.body);
  return true;
}

struct Download {
  int fd = -1;
  CURL* h = nullptr;
  const ProgressSink* sink = nullptr;
  bool started = false;
  long status = 0;
  uint64_t total = 0;
  uint64_t pending = 0;
  Clock::time_point lastFlush;
  std::string error;

  void start() {
    if (started) return;
    started = true;
    curl_off_t len = -1;
    curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
    nlohmann::json data = nlohmann::json::object();
    if (len >= 0) data["contentLength"] = static_cast<uint64_t>(len);
    (*sink)({"Started", data});
    lastFlush = Clock::now();
  }
  void flush() {
    if (pending == 0) return;
    (*sink)({"Progress", {{"chunkLength", pending}}});
    pending = 0;
    lastFlush = Clock::now();
  }
};

size_t downloadWrite(char* data, size_t size, size_t n, void* user) {
  auto* d = static_cast<Download*>(user);
  size_t len = size * n;
  if (!d->started) {
    curl_easy_getinfo(d->h, CURLINFO_RESPONSE_CODE, &d->status);
    if (d->status != 200) return 0;  // no error page goes to disk
    curl_off_t expected = -1;
    curl_easy_getinfo(d->h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
    if (expected > 0 && static_cast<uint64_t>(expected) > kMaxPackageBytes) {
      d->error = "paket update terlalu besar";
      return 0;
    }
    d->start();
  }
  if (d->total + len > kMaxPackageBytes) {
    d->error = "paket update terlalu besar";
    return 0;
  }
  size_t done = 0;
  while (done < len) {
    ssize_t w = ::write(d->fd, data + done, len - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      d->error = std::string("gagal menulis paket update: ") + std::strerror(errno);
      return 0;
    }
    done += static_cast<size_t>(w);
  }
  d->total += len;
  d->pending += len;
  if (d->pending >= kProgressBytes || Clock::now() - d->lastFlush >= kProgressInterval) d->flush();
  return len;
}

// --- posting to the page ---------------------------------------------------------------------------

// Runs `fn` on the event-loop thread when there is one, so events and the answer reach the page in
// the order they were made; without an application (unit tests) it runs at once.
void onEventLoop(std::function<void()> fn) {
  auto* app = QCoreApplication::instance();
  if (!app) {
    fn();
    return;
  }
  QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

bool packageLooksRunnable(const std::string& path, const std::string& platform) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char head[4] = {0, 0, 0, 0};
  ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  if (n < 2) return false;
  if (platform.rfind("windows", 0) == 0) return head[0] == 'M' && head[1] == 'Z';
  if (head[0] == '#' && head[1] == '!') return true;
  return n == 4 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
}

}  // namespace

// --- versions --------------------------------------------------------------------------------------

std::optional<Version> parseVersion(std::string_view text) {
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    std::string_view build = text.substr(plus + 1);
    if (build.empty()) return std::nullopt;
    for (char c : build) {
      if (!isIdentifierChar(c) && c != '.') return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  Version v;
  std::string_view core = text;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    std::string_view pre = text.substr(dash + 1);
    if (pre.empty()) return std::nullopt;
    size_t start = 0;
    while (true) {
      size_t dot = pre.find('.', start);
      std::string id(pre.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
      if (id.empty() || !std::all_of(id.begin(), id.end(), isIdentifierChar)) return std::nullopt;
      v.prerelease.push_back(id);
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
  }
  size_t start = 0;
  while (true) {
    size_t dot = core.find('.', start);
    std::string_view part = core.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    uint64_t n = 0;
    if (!parseNumber(part, n)) return std::nullopt;
    v.core.push_back(n);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (v.core.size() > 3) return std::nullopt;
  v.core.resize(3, 0);
  return v;
}

std::optional<int> compareVersions(std::string_view a, std::string_view b) {
  auto va = parseVersion(a);
  auto vb = parseVersion(b);
  if (!va || !vb) return std::nullopt;
  for (size_t i = 0; i < 3; ++i) {
    if (va->core[i] != vb->core[i]) return va->core[i] < vb->core[i] ? -1 : 1;
  }
  // A release is newer than any of its pre-releases.
  if (va->prerelease.empty() || vb->prerelease.empty()) {
    if (va->prerelease.empty() && vb->prerelease.empty()) return 0;
    return va->prerelease.empty() ? 1 : -1;
  }
  size_t n = std::min(va->prerelease.size(), vb->prerelease.size());
  for (size_t i = 0; i < n; ++i) {
    const auto& x = va->prerelease[i];
    const auto& y = vb->prerelease[i];
    bool nx = isNumeric(x), ny = isNumeric(y);
    if (nx && ny) {
      // Compare by length first so long numbers need no conversion.
      std::string_view tx(x), ty(y);
      while (tx.size() > 1 && tx.front() == '0') tx.remove_prefix(1);
      while (ty.size() > 1 && ty.front() == '0') ty.remove_prefix(1);
      if (tx.size() != ty.size()) return tx.size() < ty.size() ? -1 : 1;
      if (tx != ty) return tx < ty ? -1 : 1;
    } else if (nx != ny) {
      return nx ? -1 : 1;  // numeric identifiers sort before alphanumeric ones
    } else if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  if (va->prerelease.size() == vb->prerelease.size()) return 0;
  return va->prerelease.size() < vb->prerelease.size() ? -1 : 1;
}

// --- feed --------------------------------------------------------------------------------------------

const char* platformName() {
#if defined(_WIN32)
  return "windows-x86_64";
#else
  return "linux-x86_64";
#endif
}

FeedResult evaluateFeed(std::string_view body, std::string_view currentVersion, std::string_view platform) {
  FeedResult r;
  nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded()) {
    r.error = "feed update bukan JSON yang sah";
    return r;
  }
  if (!doc.is_object()) {
    r.error = "feed update bukan objek JSON";
    return r;
  }
  auto version = doc.find("version");
  if (version == doc.end() || !version->is_string()) {
    r.error = "feed update tidak punya versi";
    return r;
  }
  const std::string feedVersion = version->get<std::string>();
  auto cmp = compareVersions(feedVersion, currentVersion);
  if (!parseVersion(feedVersion)) {
    r.error = "versi di feed update tidak sah: " + feedVersion;
    return r;
  }
  if (!cmp) {
    r.error = "versi program ini tidak sah: " + std::string(currentVersion);
    return r;
  }
  if (*cmp <= 0) return r;  // nothing newer

  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object()) {
    r.error = "feed update tidak punya daftar platform";
    return r;
  }
  auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end() || !entry->is_object()) {
    r.error = "feed update tidak punya paket untuk " + std::string(platform);
    return r;
  }
  auto url = entry->find("url");
  if (url == entry->end() || !url->is_string() || url->get<std::string>().empty()) {
    r.error = "paket update untuk " + std::string(platform) + " tidak punya url";
    return r;
  }
  if (!startsWithHttps(url->get<std::string>())) {
    r.error = "paket update harus diunduh lewat https";
    return r;
  }
  auto signature = entry->find("signature");
  if (signature == entry->end() || !signature->is_string() || signature->get<std::string>().empty()) {
    r.error = "paket update untuk " + std::string(platform) + " tidak punya tanda tangan";
    return r;
  }
  FeedUpdate u;
  u.version = feedVersion;
  u.url = url->get<std::string>();
  u.signature = signature->get<std::string>();
  if (auto notes = doc.find("notes"); notes != doc.end() && notes->is_string()) u.notes = notes->get<std::string>();
  if (auto date = doc.find("pub_date"); date != doc.end() && date->is_string()) u.pubDate = date->get<std::string>();
  r.update = std::move(u);
  return r;
}

// --- settings -----------------------------------------------------------------------------------------

std::string currentVersion() {
#ifdef TAVO_TEST_BUILD
  return envOr("TAVO_TEST_APP_VERSION", TAVO_VERSION);
#else
  return TAVO_VERSION;
#endif
}

std::string runningExecutablePath() {
  static const std::string path = [] {
#if defined(__linux__)
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string p = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    // Once the file has been replaced the link names the old inode "(deleted)".
    constexpr std::string_view kDeleted = " (deleted)";
    if (p.size() > kDeleted.size() && p.compare(p.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
      p.resize(p.size() - kDeleted.size());
    }
    return p;
#else
    return QCoreApplication::instance() ? QCoreApplication::applicationFilePath().toStdString() : std::string();
#endif
  }();
  return path;
}

Settings settingsFromBuild() {
  Settings s;
  s.endpoint = TAVO_UPDATE_ENDPOINT;
  s.pubkey = TAVO_UPDATE_PUBKEY;
#ifdef TAVO_TEST_BUILD
  s.endpoint = envOr("TAVO_TEST_UPDATE_ENDPOINT", s.endpoint);
  s.pubkey = envOr("TAVO_TEST_UPDATE_PUBKEY", s.pubkey);
  s.caFile = envOr("TAVO_TEST_UPDATE_CA", "");
#endif
  s.currentVersion = currentVersion();
  s.installPath = runningExecutablePath();
  return s;
}

// --- updater ------------------------------------------------------------------------------------------

Updater::Updater(Settings settings) : settings_(std::move(settings)) {}

Updater::~Updater() { dropStaged(); }

std::string Updater::stagedPath() const {
  const std::string& target = settings_.installPath;
  auto slash = target.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : target.substr(0, slash);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  return dir + "/." + name + ".update-" + std::to_string(::getpid());
}

void Updater::dropStaged() {
  if (!settings_.installPath.empty()) ::unlink(stagedPath().c_str());
}

Updater::CheckResult Updater::check() {
  CheckResult out;
  auto key = minisign::parsePublicKey(settings_.pubkey);
  if (!key.value) {
    out.error = "Update ditolak: " + key.error + ".";
    return out;
  }
  if (settings_.endpoint.empty()) {
    out.error = "Alamat feed update tidak diatur di build ini.";
    return out;
  }
  if (!startsWithHttps(settings_.endpoint)) {
    out.error = "Alamat feed update harus https.";
    return out;
  }
  std::string body, error;
  if (!fetchFeed(settings_, body, error)) {
    out.error = "Gagal membaca feed update: " + error;
    return out;
  }
  auto feed = evaluateFeed(body, settings_.currentVersion, settings_.platform);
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
    verifiedVersion_.reset();
  }
  auto finish = [this](std::string error, std::optional<std::string> verified = std::nullopt) {
    std::lock_guard lock(mutex_);
    busy_ = false;
    if (!error.empty()) dropStaged();
    verifiedVersion_ = std::move(verified);
    return error;
  };

  auto key = minisign::parsePublicKey(settings_.pubkey);
  if (!key.value) return finish("Update ditolak: " + key.error + ".");
  auto sig = minisign::parseSignature(update.signature);
  if (!sig.value) return finish("Update ditolak: " + sig.error + ".");
  if (settings_.installPath.empty()) return finish("Letak program ini tidak diketahui.");

  // A fresh file of our own: whatever stands under the name (a leftover, or a link planted in a
  // folder others can write to) is removed first, and the open refuses to follow a link.
  const std::string staged = stagedPath();
  ::unlink(staged.c_str());
  int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return finish(std::string("Gagal menyimpan paket update: ") + std::strerror(errno));

  ensureCurl();
  CurlHandle c;
  if (!c.h) {
    ::close(fd);
    return finish("Gagal mengunduh update: libcurl tidak bisa dimulai");
  }
  char errbuf[CURL_ERROR_SIZE];
  commonOptions(c.h, update.url, settings_, errbuf);
  // A stalled transfer ends; a slow but moving one may take as long as it needs.
  curl_easy_setopt(c.h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c.h, CURLOPT_LOW_SPEED_TIME, 60L);
  Download d;
  d.fd = fd;
  d.h = c.h;
  d.sink = &progress;
  curl_easy_setopt(c.h, CURLOPT_WRITEFUNCTION, downloadWrite);
  curl_easy_setopt(c.h, CURLOPT_WRITEDATA, &d);
  CURLcode rc = curl_easy_perform(c.h);
  if (rc == CURLE_OK && d.status == 0) curl_easy_getinfo(c.h, CURLINFO_RESPONSE_CODE, &d.status);

  std::string error;
  if (!d.error.empty()) {
    error = d.error;
  } else if (d.status != 0 && d.status != 200) {
    error = "server menjawab HTTP " + std::to_string(d.status);
  } else if (rc != CURLE_OK) {
    error = curlError(rc, errbuf);
  }
  if (error.empty() && ::fsync(fd) != 0) error = std::string("gagal menulis paket update: ") + std::strerror(errno);
  if (::close(fd) != 0 && error.empty()) error = std::string("gagal menulis paket update: ") + std::strerror(errno);
  if (!error.empty()) return finish("Gagal mengunduh update: " + error);

  d.start();  // an empty body still has a beginning
  d.flush();
  progress({"Finished", nlohmann::json::object()});

  if (auto bad = minisign::verifyFile(*key.value, *sig.value, staged); !bad.empty()) {
    return finish("Update ditolak: " + bad + ".");
  }
  if (!packageLooksRunnable(staged, settings_.platform)) {
    return finish("Update ditolak: paket bukan program untuk " + settings_.platform + ".");
  }
  return finish({}, update.version);
}

std::string Updater::install() {
  std::lock_guard lock(mutex_);
  if (busy_) return "Update sedang diproses.";
  if (!verifiedVersion_) return "Belum ada update terverifikasi untuk dipasang.";
  const std::string staged = stagedPath();
  if (auto err = platform::replace_executable(staged, settings_.installPath); !err.empty()) {
    ::unlink(staged.c_str());
    verifiedVersion_.reset();
    return "Gagal memasang update: " + err;
  }
  verifiedVersion_.reset();
  found_.reset();
  return {};
}

// --- commands ------------------------------------------------------------------------------------------

Updater& instance() {
  // Never destroyed: a download thread may still be using it while the program exits.
  static Updater* u = new Updater(settingsFromBuild());
  return *u;
}

void removeStaleDownloads(const std::string& installPath) {
  namespace fs = std::filesystem;
  if (installPath.empty()) return;
  const fs::path target(installPath);
  const std::string prefix = "." + target.filename().string() + ".update-";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(target.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    const std::string pid = name.substr(prefix.size());
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    // A download of a program that still runs is left alone.
    if (pid.size() < 10 && ::kill(static_cast<pid_t>(std::stol(pid)), 0) == 0) continue;
    fs::remove(entry.path(), ec);
  }
}

namespace {

void answerLater(const CommandCall& call, CommandAnswer answer) {
  auto fn = call.answer;
  onEventLoop([fn, answer = std::move(answer)]() mutable { fn(std::move(answer)); });
}

// The sink that forwards progress to the calling window, tagged with the page's channel id.
ProgressSink progressTo(const CommandCall& call, const nlohmann::json& args) {
  nlohmann::json id = nullptr;
  if (args.is_object()) {
    if (auto it = args.find("id"); it != args.end() && (it->is_string() || it->is_number_integer())) id = *it;
  }
  AppHandle* app = call.app;
  std::string label = call.windowLabel;
  return [app, label, id](const Progress& p) {
    if (!app) return;
    nlohmann::json payload = {{"id", id}, {"event", p.event}, {"data", p.data}};
    onEventLoop([app, label, payload] { app->emitTo(label, kProgressEvent, payload); });
  };
}

template <typename Fn>
void offThread(const CommandCall& call, const nlohmann::json& args, Fn fn) {
  std::thread([call, args, fn]() mutable { fn(call, args); }).detach();
}

}  // namespace

void registerCommands() {
  // Fix the program path before anything can replace the file, and drop downloads that an ended
  // instance left half-way.
  removeStaleDownloads(runningExecutablePath());
  auto& reg = ShellCommandRegistry::instance();
  reg.add("updater.check", [](const CommandCall& call, const nlohmann::json& args) {
    offThread(call, args, [](const CommandCall& c, const nlohmann::json&) {
      auto r = instance().check();
      answerLater(c, r.ok ? CommandAnswer::success(r.value) : CommandAnswer::failure(r.error));
    });
  });
  reg.add("updater.download", [](const CommandCall& call, const nlohmann::json& args) {
    offThread(call, args, [](const CommandCall& c, const nlohmann::json& a) {
      auto err = instance().download(progressTo(c, a));
      answerLater(c, err.empty() ? CommandAnswer::success(nullptr) : CommandAnswer::failure(err));
    });
  });
  reg.add("updater.install", [](const CommandCall& call, const nlohmann::json& args) {
    offThread(call, args, [](const CommandCall& c, const nlohmann::json&) {
      auto err = instance().install();
      answerLater(c, err.empty() ? CommandAnswer::success(nullptr) : CommandAnswer::failure(err));
    });
  });
  reg.add("updater.download_and_install", [](const CommandCall& call, const nlohmann::json& args) {
    offThread(call, args, [](const CommandCall& c, const nlohmann::json& a) {
      auto err = instance().download(progressTo(c, a));
      if (err.empty()) err = instance().install();
      answerLater(c, err.empty() ? CommandAnswer::success(nullptr) : CommandAnswer::failure(err));
    });
  });
}

}  // namespace tavo::updater
