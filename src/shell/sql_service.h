// The SQL bridge's service side. Every window has a connection of its own on a thread of its own:
// a window's statements run in the order it sent them, never inside another window's transaction
// and never on the GUI thread, and a slow statement holds up only its own window. A window's
// connection opens on its first call and stays open until the program ends.
#pragma once

#include "core/command_call.h"
#include "shell/serial_worker.h"
#include "shell/sql_bridge.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavo {

class SqlService {
 public:
  explicit SqlService(std::string configDir) : configDir_(std::move(configDir)) {}
  ~SqlService() { stop(); }

  void preload(const std::vector<std::string>& urls);
  void load(const CommandCall& call, const nlohmann::json& args);
  void run(const CommandCall& call, const nlohmann::json& args, bool select);
  void close(const CommandCall& call, const nlohmann::json& args);
  // Stops every running statement at once, fails the queued calls, then closes the connections.
  void stop();

 private:
  struct Session {
    std::mutex mutex;  // guards db and stopping
    std::shared_ptr<SqlDatabase> db;
    bool stopping = false;
    SerialWorker worker;  // last: its thread ends before the members above go
  };

  static void check_url(const std::string& url);
  // Runs `job` on the window's thread; its error, or the service's end, is the call's answer.
  static void post(Session& s, const std::function<void(CommandAnswer)>& answer, std::function<void()> job);
  std::shared_ptr<Session> session(const std::string& label);
  std::shared_ptr<SqlDatabase> open_database();
  // The window's connection (its own thread only).
  std::shared_ptr<SqlDatabase> connection(Session& s);

  std::string configDir_;
  std::mutex mutex_;  // guards sessions_ and stopping_
  std::map<std::string, std::shared_ptr<Session>> sessions_;
  bool stopping_ = false;
  SerialWorker preloader_;
};

}  // namespace tavo
