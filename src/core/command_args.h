// Decoding the named arguments of a command call, for both command families: the rows of the plain
// commands' table (lib/dispatcher.h) and the handlers of the dotted shell commands
// (core/shell_commands.h). Both fail with the same texts:
//   "invalid args `{key}` for command `{command}`: {reason}"
// where the reason is one of
//   "command {command} missing required key {key}"   (absent, or the arguments are not an object)
//   "invalid type: {found}, expected {expected}"      (a value of the wrong JSON type)
//   "invalid value: {found}, expected {expected}"     (an integer out of the type's range)
//   "command {command} expected a value for key {key} but the IPC call used a bytes payload"
// or a reason of the command's own for a value it checks further.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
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
  TextList, // an array of strings
};

struct ArgSpec {
  std::string_view key;
  ArgType type;
};

// One decoded argument. Not given optional arguments are monostate; U32 and OptU64 are uint64_t,
// I64 is int64_t, F64 is double, TextList is a vector of strings.
using ArgValue = std::variant<std::monostate, std::string, bool, uint64_t, int64_t, double, std::vector<std::string>>;

// "invalid args `{key}` for command `{command}`: {reason}".
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);

// Decodes a call's arguments, given as JSON text, in the order of `params`. On the first failing
// argument the result is the full failure text and no values.
struct DecodeResult {
  std::vector<ArgValue> values;
  std::optional<std::string> error;
};
DecodeResult decode_args(std::string_view command, std::span<const ArgSpec> params, const std::string& argsJson,
                         bool bytesPayload);

// The failure of one argument, carrying the full text.
class ArgsError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The already parsed arguments of one call, read key by key with the same types and texts. Every
// read throws ArgsError on failure.
class CommandArgs {
 public:
  CommandArgs(std::string_view command, const nlohmann::json& args) : command_(command), args_(args) {}

  std::string text(std::string_view key) const;
  std::optional<std::string> optText(std::string_view key) const;
  bool boolean(std::string_view key) const;
  double number(std::string_view key) const;
  // The value under `key` as sent (null included); nullptr when the key is absent.
  const nlohmann::json* find(std::string_view key) const;
  // Fails `key` as a required key that was not given.
  [[noreturn]] void missing(std::string_view key) const;
  // Fails `key` with a reason of the command's own.
  [[noreturn]] void fail(std::string_view key, std::string_view reason) const;

 private:
  ArgValue read(std::string_view key, ArgType type) const;

  std::string command_;
  const nlohmann::json& args_;
};

// How a JSON value is named in an argument error ("null", "boolean `true`", "integer `5`",
// "floating point `24.5`", "string \"a\\n\"", "sequence", "map").
std::string describe_json_value(const nlohmann::json& value);

// Shortest round-trip text of a finite double: positional for magnitudes from 1e-5 up to 1e16
// (with ".0" on whole values), otherwise digits with an exponent ("1e300", "1.5e-7").
std::string shortest_float_text(double value);

}  // namespace tavo
