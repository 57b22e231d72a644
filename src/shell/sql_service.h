// The SQL bridge's service side: the database files by URL, opened on a worker thread of their own,
// so statements run in the order the pages sent them and never on the GUI thread.
#pragma once

#include "core/command_call.h"
#include "shell/serial_worker.h"
#include "shell/sql_bridge.h"

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavo {

class SqlService {
 public:
  explicit SqlService(std::string configDir) : configDir_(std::move(configDir)) {}

  void preload(const std::vector<std::string>& urls);
  void load(const CommandCall& call, const nlohmann::json& args);
  void run(const CommandCall& call, const nlohmann::json& args, bool select);
  void close(const CommandCall& call, const nlohmann::json& args);
  void stop();

 private:
  static void check_url(const std::string& url);
  // Worker thread only (the map is also cleared by stop after the worker ended).
  std::shared_ptr<SqlDatabase> open(const std::string& url);

  std::string configDir_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<SqlDatabase>> open_;
  SerialWorker worker_;  // last: its thread ends before the members above go
};

}  // namespace tavo
