// Commands of the shell and its services (SQL bridge, HTTP fetch bridge, notifications, secrets,
// events, windows, app version, restart, updater). Their names carry a dot ("sql.execute",
// "http.fetch", "event.emit"), so they never meet the program's own plain-named commands.
// The page channel checks the caller against the window capabilities before a handler runs;
// a handler answers through call.answer exactly once, from any thread.
#pragma once

#include "core/command_call.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace tavo {

using ShellCommandHandler = std::function<void(const CommandCall& call, const nlohmann::json& args)>;

class ShellCommandRegistry {
 public:
  static ShellCommandRegistry& instance() {
    static ShellCommandRegistry r;
    return r;
  }
  void add(const std::string& name, ShellCommandHandler handler) {
    std::lock_guard lock(mutex_);
    handlers_[name] = std::move(handler);
  }
  // A copy, so a handler may be run without holding the lock.
  ShellCommandHandler find(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = handlers_.find(name);
    return it == handlers_.end() ? ShellCommandHandler{} : it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, ShellCommandHandler> handlers_;
};

}  // namespace tavo
