// What the program above the shell decides for it, handed in by program start: the shell routes
// plain-named calls and close requests through these and never includes the code behind them.
#pragma once

#include "core/app_handle.h"
#include "core/command_call.h"

#include <functional>

namespace tavo {

// Takes a call whose name has no dot and answers it exactly once, returning true; returns false
// without touching the call when the name is none of its commands (the bridge then answers
// command_not_found_text). May throw before answering: the bridge answers with the error's text.
using PlainCommandHandler = std::function<bool(CommandCall)>;

// A window's close request: true when it has been dealt with and the close must not go ahead (the
// window hid itself), false to let the window close.
using CloseRequestHandler = std::function<bool(ShellWindow&)>;

struct ShellHooks {
  PlainCommandHandler plainCommands;  // none: every plain name is answered as not found
  CloseRequestHandler closeRequest;   // none: every window closes
};

}  // namespace tavo
