// Reading the named arguments of a service command.
#pragma once

#include "core/command_call.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace tavo {

// Reads string arguments of a command out of its JSON by key and throws std::invalid_argument with
// the command, key and reason. optional_string_arg settles the absent cases itself and leaves the
// type check to string_arg.
inline std::invalid_argument bad_arg(const std::string& command, const std::string& key, const std::string& reason) {
  return std::invalid_argument("invalid args `" + key + "` for command `" + command + "`: " + reason);
}

inline std::string string_arg(const CommandCall& call, const nlohmann::json& args, const char* key) {
  if (!args.is_object() || !args.contains(key)) throw bad_arg(call.name, key, "missing required key " + std::string(key));
  const auto& v = args[key];
  if (!v.is_string()) throw bad_arg(call.name, key, std::string("expected a string, found ") + v.type_name());
  return v.get<std::string>();
}

inline std::string optional_string_arg(const CommandCall& call, const nlohmann::json& args, const char* key,
                                       std::string fallback) {
  // An explicit null counts as absent here, whereas string_arg alone rejects it as a wrong type; a
  // number or object still throws.
  if (!args.is_object() || !args.contains(key) || args[key].is_null()) return fallback;
  return string_arg(call, args, key);
}

}  // namespace tavo
