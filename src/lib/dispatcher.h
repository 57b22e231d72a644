// The handler of the program's own commands (the plain-named ones a page invokes): the command
// table, the decoding of each command's named arguments from the call's JSON text, and the run of
// the command's body with exactly one answer per call. Program start gives dispatch_command to the
// shell as its handler of plain-named calls (shell/shell_hooks.h).
//
// Immediate commands run inside dispatch_command, on the calling (event-loop) thread, and answer
// before it returns. The task commands are handed, undecoded, to the task runtime; they
// decode, run and answer there, after dispatch_command has returned.
#pragma once

#include "core/command_args.h"
#include "core/command_call.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavo {

enum class CommandMode { Immediate, Task };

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
  // All rows: the pages' 18 commands, then run_git for the git skills.
  static std::span<const CommandRow> rows();
  // Exact, case-sensitive lookup; nullptr when the name is not a command.
  static const CommandRow* find(std::string_view name);
};

// Takes the call when its name is a command of the table and answers it exactly once (at once for
// an immediate command, from the task runtime for a task). Returns false without touching the call
// when the name is unknown: the caller then answers with command_not_found_text (core/command_call.h).
bool dispatch_command(CommandCall call);

// Decodes a call's arguments for one command, in table order (see core/command_args.h).
DecodeResult decode_command_args(const CommandRow& row, const std::string& argsJson, bool bytesPayload);

}  // namespace tavo
