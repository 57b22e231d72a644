// The handler of the program's own commands (the plain-named ones a page invokes): the command
// table, the decoding of each command's named arguments from the call's JSON text, and the run of
// the command's body with exactly one answer per call.
//
// Immediate commands run inside dispatch_command, on the calling (event-loop) thread, and answer
// before it returns. The three task commands are handed, undecoded, to the task runtime; they
// decode, run and answer there, after dispatch_command has returned.
#pragma once

#include "core/command_call.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavo {

// The argument types a command may declare.
enum class ArgType {
  Text,     // a string
  OptText,  // a string; absent or null = not given
  Bool,     // true or false
  OptBool,  // true or false; absent or null = not given
  U32,      // an integer as written, 0..4294967295
  OptU64,   // an integer as written, 0..18446744073709551615; absent or null = not given
  I64,      // an integer as written, -9223372036854775808..9223372036854775807
  F64,      // any number
};

struct ArgSpec {
  std::string_view key;
  ArgType type;
};

enum class CommandMode { Immediate, Task };

// One decoded argument. Not given optional arguments are monostate; U32 and OptU64 are uint64_t,
// I64 is int64_t, F64 is double.
using ArgValue = std::variant<std::monostate, std::string, bool, uint64_t, int64_t, double>;

// Runs a command's body with its decoded arguments (in table order). `app` is the application
// handle the shell supplied with the call (may be null in tests of commands that do not use it).
using CommandBody = CommandAnswer (*)(AppHandle* app, const std::vector<ArgValue>& args);

struct CommandRow {
  std::string_view name;
  std::span<const ArgSpec> args;  // in the order they are read
  CommandMode mode;
  CommandBody body;
};

class CommandTable {
 public:
  // All 18 rows.
  static std::span<const CommandRow> rows();
  // Exact, case-sensitive lookup; nullptr when the name is not a command.
  static const CommandRow* find(std::string_view name);
};

// Takes the call when its name is a command of the table and answers it exactly once (at once for
// an immediate command, from the task runtime for a task). Returns false without touching the call
// when the name is unknown: the caller then answers with command_not_found_text.
bool dispatch_command(CommandCall call);

// "Command {name} not found", the name as the page sent it.
std::string command_not_found_text(const std::string& name);

// Decodes a call's arguments for one command, in table order. On the first failing argument the
// result is the full failure text ("invalid args `{key}` for command `{command}`: {reason}").
// Exposed for the tests and for anyone who needs the same decoding.
struct DecodeResult {
  std::vector<ArgValue> values;
  std::optional<std::string> error;
};
DecodeResult decode_command_args(const CommandRow& row, const std::string& argsJson, bool bytesPayload);

// How a JSON value is named in an argument error ("null", "boolean `true`", "integer `5`",
// "floating point `24.5`", "string \"a\\n\"", "sequence", "map").
std::string describe_json_value(const nlohmann::json& value);

// Shortest round-trip text of a finite double: positional for magnitudes from 1e-5 up to 1e16
// (with ".0" on whole values), otherwise digits with an exponent ("1e300", "1.5e-7").
std::string shortest_float_text(double value);

}  // namespace tavo
