#include "shell/services.h"

#include "shell/app_handle.h"
#include "shell/fetch_bridge.h"
#include "shell/notifier.h"
#include "shell/secrets.h"
#include "shell/shell_commands.h"
#include "shell/sql_bridge.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QProcess>
#include <QStringList>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#if defined(__linux__)
#include <dirent.h>
#include <fcntl.h>
#endif

namespace tavo {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// A path from UTF-8 text, and back (std::string paths are not UTF-8 on Windows).
std::filesystem::path utf8_path(const std::string& s) {
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}
std::string utf8_text(const std::filesystem::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}


std::invalid_argument bad_arg(const std::string& command, const std::string& key, const std::string& reason) {
  return std::invalid_argument("invalid args `" + key + "` for command `" + command + "`: " + reason);
}

std::string string_arg(const CommandCall& call, const json& args, const char* key) {
  if (!args.is_object() || !args.contains(key)) throw bad_arg(call.name, key, "missing required key " + std::string(key));
  const auto& v = args[key];
  if (!v.is_string()) throw bad_arg(call.name, key, std::string("expected a string, found ") + v.type_name());
  return v.get<std::string>();
}

std::string optional_string_arg(const CommandCall& call, const json& args, const char* key, std::string fallback) {
  if (!args.is_object() || !args.contains(key) || args[key].is_null()) return fallback;
  return string_arg(call, args, key);
}

// Runs jobs one after another on its own thread, in the order they were posted.
class SerialWorker {
 public:
  SerialWorker() : thread_([this] { loop(); }) {}
  ~SerialWorker() { stop(); }
  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
  }
  // Finishes the queued jobs, then ends the thread.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
    }
    cv_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

// The SQL bridge's service side: the database files by URL, opened on the worker thread.
class SqlService {
 public:
  explicit SqlService(std::string configDir) : configDir_(std::move(configDir)) {}

  void preload(const std::vector<std::string>& urls) {
    for (const auto& url : urls) {
      if (url != kDatabaseUrl) continue;
      worker_.post([this, url] {
        try {
          open(url);
        } catch (const std::exception&) {
          // A failed preload is reported to the first page that loads the database.
        }
      });
    }
  }

  void load(const CommandCall& call, const json& args) {
    const std::string url = string_arg(call, args, "db");
    check_url(url);
    auto answer = call.answer;
    worker_.post([this, url, answer] {
      try {
        open(url);
        answer(CommandAnswer::success(url));
      } catch (const std::exception& e) {
        answer(CommandAnswer::failure(e.what()));
      }
    });
  }

  void run(const CommandCall& call, const json& args, bool select) {
    const std::string url = string_arg(call, args, "db");
    check_url(url);
    std::string query = string_arg(call, args, "query");
    json values = args.contains("values") ? args["values"] : json::array();
    if (!values.is_null() && !values.is_array()) throw bad_arg(call.name, "values", "expected a list");
    auto answer = call.answer;
    worker_.post([this, url, query = std::move(query), values = std::move(values), answer, select] {
      try {
        auto db = open(url);
        if (select) {
          answer(CommandAnswer::success(db->select(query, values)));
        } else {
          auto r = db->execute(query, values);
          answer(CommandAnswer::success(ordered_json{{"rowsAffected", r.rowsAffected}, {"lastInsertId", r.lastInsertId}}));
        }
      } catch (const std::exception& e) {
        answer(CommandAnswer::failure(e.what()));
      }
    });
  }

  void close(const CommandCall& call, const json& args) {
    const std::string url = optional_string_arg(call, args, "db", kDatabaseUrl);
    check_url(url);
    // Every page shares the connection, so one page closing it would break the others: it stays
    // open until the program ends. The answer goes through the worker to keep the page's order.
    auto answer = call.answer;
    worker_.post([answer] { answer(CommandAnswer::success(true)); });
  }

  void stop() {
    worker_.stop();
    std::lock_guard lock(mutex_);
    open_.clear();
  }

 private:
  static void check_url(const std::string& url) {
    if (url != kDatabaseUrl) throw std::invalid_argument("database not allowed: " + url + " (only " + kDatabaseUrl + ")");
  }

  // Worker thread only (the map is also cleared by stop after the worker ended).
  std::shared_ptr<SqlDatabase> open(const std::string& url) {
    std::lock_guard lock(mutex_);
    auto it = open_.find(url);
    if (it != open_.end()) return it->second;
    std::error_code ec;
    std::filesystem::create_directories(utf8_path(configDir_), ec);
    if (ec) throw SqlError("cannot create the configuration folder: " + ec.message());
    auto db = std::make_shared<SqlDatabase>(utf8_text(utf8_path(configDir_) / kDatabaseFile));
    open_[url] = db;
    return db;
  }

  std::string configDir_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<SqlDatabase>> open_;
  SerialWorker worker_;  // last: its thread ends before the members above go
};

FetchRequest fetch_request(const CommandCall& call, const json& args) {
  FetchRequest r;
  r.url = string_arg(call, args, "url");
  r.method = optional_string_arg(call, args, "method", "GET");
  if (args.contains("headers") && !args["headers"].is_null()) {
    const auto& h = args["headers"];
    if (h.is_object()) {
      for (const auto& [name, value] : h.items()) {
        if (!value.is_string()) throw bad_arg(call.name, "headers", "header values must be strings");
        r.headers.emplace_back(name, value.get<std::string>());
      }
    } else if (h.is_array()) {
      for (const auto& pair : h) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
          throw bad_arg(call.name, "headers", "expected [name, value] pairs of strings");
        r.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
      }
    } else {
      throw bad_arg(call.name, "headers", "expected an object");
    }
  }
  if (args.contains("body") && !args["body"].is_null()) r.body = string_arg(call, args, "body");
  if (args.contains("timeoutMs") && !args["timeoutMs"].is_null()) {
    const auto& t = args["timeoutMs"];
    const double ms = t.is_number() ? t.get<double>() : -1;
    if (!(ms >= 0)) throw bad_arg(call.name, "timeoutMs", "expected a number of milliseconds");
    // Anything beyond a year is no limit worth keeping (and would overflow the conversion).
    r.timeoutMs = ms > 3.1536e10 ? 0 : static_cast<int64_t>(ms);
  }
  return r;
}

std::string fetch_key(const CommandCall& call, const json& args) {
  if (!args.is_object() || !args.contains("rid") || args["rid"].is_null()) return {};
  const auto& rid = args["rid"];
  if (!rid.is_string() && !rid.is_number_integer() && !rid.is_number_unsigned())
    throw bad_arg(call.name, "rid", "expected an integer or a string");
  return call.windowLabel + "\n" + rid.dump();
}

// The response headers in the order they arrived.
ordered_json headers_json(const std::vector<std::pair<std::string, std::string>>& headers) {
  ordered_json out = ordered_json::object();
  for (const auto& [name, value] : headers) out[name] = value;
  return out;
}

// Runs `fn` on the GUI thread (the thread of the QCoreApplication).
bool post_to_gui(std::function<void()> fn) {
  auto* app = QCoreApplication::instance();
  if (!app) return false;
  QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
  return true;
}

struct Services {
  std::unique_ptr<SqlService> sql;
  std::shared_ptr<Notifier> notifier;
  std::shared_ptr<SecretStore> secrets;
};

std::mutex g_mutex;
std::unique_ptr<Services> g_services;

}  // namespace

std::string default_config_dir(const std::string& identifier) {
  std::filesystem::path base;
#ifdef _WIN32
  if (const wchar_t* appdata = _wgetenv(L"APPDATA"); appdata && *appdata) base = appdata;
#else
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".config";
  }
#endif
  if (base.empty()) base = std::filesystem::temp_directory_path();
  return utf8_text(base / utf8_path(identifier));
}

namespace {

// The restarted instance must not inherit this one's descriptors (the engine's listening sockets,
// database and storage files): every descriptor above stderr is marked close-on-exec before the new
// instance starts. This instance ends right after, so nothing here needs them across an exec.
void close_descriptors_on_exec() {
#if defined(__linux__)
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  const int own = dirfd(dir);
  while (const dirent* e = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || fd <= 2 || fd == own) continue;
    const int flags = fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  closedir(dir);
#endif
}

}  // namespace

void register_shell_services(const ServicesConfig& config) {
  shutdown_shell_services();
  auto services = std::make_unique<Services>();
  const std::string configDir = config.configDir.empty() ? default_config_dir(config.identifier) : config.configDir;
  services->sql = std::make_unique<SqlService>(configDir);
  services->sql->preload(config.sqlPreload);
  services->notifier = std::shared_ptr<Notifier>(make_platform_notifier(config.productName, config.notificationService));
  services->secrets = std::make_shared<SecretStore>(config.keyringService);

  auto& reg = ShellCommandRegistry::instance();
  SqlService* sql = services->sql.get();
  reg.add("sql.load", [sql](const CommandCall& c, const json& a) { sql->load(c, a); });
  reg.add("sql.execute", [sql](const CommandCall& c, const json& a) { sql->run(c, a, false); });
  reg.add("sql.select", [sql](const CommandCall& c, const json& a) { sql->run(c, a, true); });
  reg.add("sql.close", [sql](const CommandCall& c, const json& a) { sql->close(c, a); });

  reg.add("http.fetch", [](const CommandCall& c, const json& a) {
    FetchRequest request = fetch_request(c, a);
    const std::string key = fetch_key(c, a);
    auto answer = c.answer;
    const bool started = FetchBridge::instance().start(key, std::move(request), [answer](bool ok, FetchResponse r, std::string error) {
      if (!ok) {
        answer(CommandAnswer::failure(std::move(error)));
        return;
      }
      answer(CommandAnswer::success(
          ordered_json{{"status", r.status}, {"url", r.url}, {"headers", headers_json(r.headers)}, {"body", std::move(r.body)}}));
    });
    if (!started) answer(CommandAnswer::failure("request id already in use"));
  });
  reg.add("http.fetch_cancel", [](const CommandCall& c, const json& a) {
    const std::string key = fetch_key(c, a);
    if (key.empty()) throw bad_arg(c.name, "rid", "missing required key rid");
    FetchBridge::instance().cancel(key);  // a request that already ended has nothing to cancel
    c.answer(CommandAnswer::success(nullptr));
  });

  std::shared_ptr<Notifier> notifier = services->notifier;
  reg.add("notification.is_permission_granted", [notifier](const CommandCall& c, const json&) {
    c.answer(CommandAnswer::success(notifier->permissionState() == "granted"));
  });
  reg.add("notification.permission_state", [notifier](const CommandCall& c, const json&) {
    c.answer(CommandAnswer::success(notifier->permissionState()));
  });
  reg.add("notification.request_permission", [notifier](const CommandCall& c, const json&) {
    c.answer(CommandAnswer::success(notifier->requestPermission()));
  });
  reg.add("notification.show", [notifier](const CommandCall& c, const json& a) {
    const std::string title = string_arg(c, a, "title");
    const std::string body = optional_string_arg(c, a, "body", "");
    auto answer = c.answer;
    notifier->show(title, body, [answer](std::string error) {
      answer(error.empty() ? CommandAnswer::success(nullptr) : CommandAnswer::failure(std::move(error)));
    });
  });

  std::shared_ptr<SecretStore> secrets = services->secrets;
  auto secretDone = [](std::function<void(CommandAnswer)> answer) {
    return [answer](bool ok, std::string v) {
      answer(ok ? CommandAnswer::success(std::move(v)) : CommandAnswer::failure(std::move(v)));
    };
  };
  reg.add("secrets.protect", [secrets, secretDone](const CommandCall& c, const json& a) {
    const std::string key = string_arg(c, a, "key");
    const std::string value = string_arg(c, a, "value");
    secrets->protect(key, value, secretDone(c.answer));
  });
  reg.add("secrets.unprotect", [secrets, secretDone](const CommandCall& c, const json& a) {
    const std::string key = string_arg(c, a, "key");
    const std::string stored = string_arg(c, a, "stored");
    secrets->unprotect(key, stored, secretDone(c.answer));
  });

  const std::string name = config.productName, version = config.version, identifier = config.identifier;
  reg.add("app.version", [version](const CommandCall& c, const json&) { c.answer(CommandAnswer::success(version)); });
  reg.add("app.name", [name](const CommandCall& c, const json&) { c.answer(CommandAnswer::success(name)); });
  reg.add("app.identifier",
          [identifier](const CommandCall& c, const json&) { c.answer(CommandAnswer::success(identifier)); });

  const std::vector<std::string> restartCommand = config.restartCommand;
  reg.add("process.restart", [restartCommand](const CommandCall& c, const json&) {
    auto answer = c.answer;
    AppHandle* app = c.app;
    const bool posted = post_to_gui([answer, app, restartCommand] {
      QString program = QCoreApplication::applicationFilePath();
      QStringList arguments = QCoreApplication::arguments().mid(1);
      if (!restartCommand.empty()) {
        program = QString::fromStdString(restartCommand.front());
        arguments.clear();
        for (size_t i = 1; i < restartCommand.size(); ++i) arguments << QString::fromStdString(restartCommand[i]);
      }
      close_descriptors_on_exec();
      if (!QProcess::startDetached(program, arguments)) {
        answer(CommandAnswer::failure("Gagal memulai ulang aplikasi: program baru tidak bisa dijalankan."));
        return;
      }
      answer(CommandAnswer::success(nullptr));
      if (app) {
        app->requestExit(0);
      } else {
        QCoreApplication::exit(0);
      }
    });
    if (!posted) answer(CommandAnswer::failure("Gagal memulai ulang aplikasi: tidak ada event loop."));
  });

  std::lock_guard lock(g_mutex);
  g_services = std::move(services);
}

void shutdown_shell_services() {
  std::unique_ptr<Services> old;
  {
    std::lock_guard lock(g_mutex);
    old = std::move(g_services);
  }
  if (!old) return;
  FetchBridge::instance().shutdown();
  old->sql->stop();
  // The registry's handlers still point at the old SQL service: take them out with it.
  auto& reg = ShellCommandRegistry::instance();
  for (const char* name : {"sql.load", "sql.execute", "sql.select", "sql.close"}) {
    reg.add(name, [](const CommandCall& c, const json&) {
      c.answer(CommandAnswer::failure("the database service has ended"));
    });
  }
}

}  // namespace tavo
