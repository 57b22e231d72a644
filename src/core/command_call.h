// A command call as the shell hands it to a handler: the name, the argument object as JSON text
// (parsed with exact number types), the calling window's label (known to the shell, never taken from
// the page) and a one-shot answer channel. `answer` may be called from any thread, exactly once.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>

namespace tavo {

class AppHandle;

// The answer's value keeps object members in the order they were added, so a record reaches the
// page with its members in the order its body wrote them (a plain nlohmann::json converts to it).
struct CommandAnswer {
  bool ok = true;
  nlohmann::ordered_json value;  // the result on success; a JSON string with the error text on failure
  std::string json;              // instead of `value`: a success result already written as JSON text

  static CommandAnswer success(nlohmann::ordered_json v) { return {true, std::move(v), {}}; }
  // A large result written straight to JSON text (SQL rows), passed on without a value tree.
  static CommandAnswer successJson(std::string text) { return {true, nullptr, std::move(text)}; }
  static CommandAnswer failure(std::string text) { return {false, nlohmann::ordered_json(std::move(text)), {}}; }

  // The JSON text the page receives (moved out of a text answer).
  std::string takeText() {
    if (!json.empty()) return std::move(json);
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
};

struct CommandCall {
  std::string name;
  std::string argsJson;       // the page's argument object as JSON text ("{}" for none)
  bool bytesPayload = false;  // the call carried raw bytes instead of JSON (never done by our pages)
  std::string windowLabel;
  AppHandle* app = nullptr;
  std::function<void(CommandAnswer)> answer;
};

// The failure answered for a name no handler takes, of either family: "Command {name} not found",
// the name as the page sent it.
inline std::string command_not_found_text(const std::string& name) { return "Command " + name + " not found"; }

}  // namespace tavo
