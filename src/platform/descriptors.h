// What a program started by this one inherits of it.
#pragma once

namespace tavo::platform {

// Called before a restart starts the new instance, which must not inherit this one's descriptors
// (the engine's listening sockets, database and storage files). This instance ends right after, so
// nothing here needs them across an exec.
//
// POSIX: every descriptor above stderr is marked close-on-exec. Windows: a child inherits only
// handles made inheritable, and only when its starter asks for that (the restart does not).
void close_descriptors_on_exec();

}  // namespace tavo::platform
