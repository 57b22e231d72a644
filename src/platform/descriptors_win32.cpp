// Windows: handles are not inherited unless created inheritable and started with inheritance, which
// the restart does not ask for.
#include "platform/descriptors.h"

namespace tavo::platform {

void close_descriptors_on_exec() {}

}  // namespace tavo::platform
