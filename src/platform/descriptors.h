// What a program started by this one inherits of it, and the files this process holds open.
#pragma once

#include <filesystem>

namespace tavo::platform {

// Called before a restart starts the new instance, which must not inherit this one's descriptors
// (the engine's listening sockets, database and storage files). This instance ends right after, so
// nothing here needs them across an exec.
//
// POSIX: every descriptor above stderr is marked close-on-exec. Windows: a child inherits only
// handles made inheritable, and only when its starter asks for that (the restart does not).
void close_descriptors_on_exec();

// Whether this process holds a descriptor of the regular file `file` names (links followed). POSIX drops
// every lock a process holds on a file as soon as the process closes any descriptor of that file,
// so code that opens files a user names must leave alone the ones held open here: the database and
// its -wal and -shm files above all, which SQLite keeps open and locked for as long as a
// connection lives. Another SQLite client that finds those locks gone deletes the -wal the program
// still writes into and resets the -shm it has mapped.
//
// POSIX: compares the file with every descriptor listed in /proc/self/fd (false where there is no
// such list). Windows: a lock belongs to the handle that took it and closing another handle of the
// file leaves it in place, so this is always false.
bool held_open_by_this_process(const std::filesystem::path& file);

}  // namespace tavo::platform
