// Program entry.
#include "lib/app.h"

#include <cstdlib>

namespace tavo {
// std::exit runs static destructors and atexit handlers, and never returns.
[[noreturn]] void host_main(int argc, char** argv) { std::exit(run_app(argc, argv)); }
}  // namespace tavo

int main(int argc, char** argv) { tavo::host_main(argc, argv); }
