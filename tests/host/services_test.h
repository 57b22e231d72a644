// Calls a registered shell service as the page channel does (argument JSON, caller's label, answer
// callback; a handler's exception becomes a failure) and waits for its one answer.
#pragma once

#include "qt_test_app.h"
#include "core/shell_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace tavo::test {

struct PendingAnswer {
  std::mutex mutex;
  std::optional<CommandAnswer> answer;
  std::thread::id thread;  // the thread that answered
  int count = 0;
  bool ready() {
    std::lock_guard lock(mutex);
    return answer.has_value();
  }
};

inline std::shared_ptr<PendingAnswer> start_service(const std::string& name, const nlohmann::json& args,
                                                    const std::string& label = "main") {
  auto pending = std::make_shared<PendingAnswer>();
  CommandCall call;
  call.name = name;
  call.argsJson = args.dump();
  call.windowLabel = label;
  call.answer = [pending](CommandAnswer a) {
    // A result sent as JSON text reaches the page as that text: read it the same way.
    if (!a.json.empty()) a.value = nlohmann::ordered_json::parse(a.json);
    std::lock_guard lock(pending->mutex);
    ++pending->count;
    if (!pending->answer) {
      pending->answer = std::move(a);
      pending->thread = std::this_thread::get_id();
    }
  };
  auto handler = ShellCommandRegistry::instance().find(name);
  if (!handler) {
    call.answer(CommandAnswer::failure("no handler for " + name));
    return pending;
  }
  try {
    handler(call, args);
  } catch (const std::exception& e) {
    call.answer(CommandAnswer::failure(e.what()));
  }
  return pending;
}

inline CommandAnswer wait_answer(const std::shared_ptr<PendingAnswer>& p, int timeoutMs = 10000) {
  pump_until([&] { return p->ready(); }, timeoutMs);
  std::lock_guard lock(p->mutex);
  if (!p->answer) return CommandAnswer::failure("<no answer in time>");
  return *p->answer;
}

inline CommandAnswer call_service(const std::string& name, const nlohmann::json& args, const std::string& label = "main") {
  return wait_answer(start_service(name, args, label));
}

}  // namespace tavo::test
