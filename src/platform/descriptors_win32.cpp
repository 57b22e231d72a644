// Windows: handles are not inherited unless created inheritable and started with inheritance, which
// the restart does not ask for.
#include "platform/descriptors.h"

namespace tavo::platform {

void close_descriptors_on_exec() {}

bool held_open_by_this_process(const FileIdentity&) { return false; }

}  // namespace tavo::platform
