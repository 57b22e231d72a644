// What a program started by this one inherits of it, and the files this process holds open.
#pragma once

#include <cstdint>

namespace tavo::platform {

// Called before a restart starts the new instance, which must not inherit this one's descriptors
// (the engine's listening sockets, database and storage files). This instance ends right after, so
// nothing here needs them across an exec.
//
// POSIX: every descriptor above stderr is marked close-on-exec. Windows: a child inherits only
// handles made inheritable, and only when its starter asks for that (the restart does not).
void close_descriptors_on_exec();

// Which file an entry is, whatever name reaches it (hard links share it). POSIX: the device and
// inode numbers; Windows: the volume serial number and the file index.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
};

// Whether this process holds the file open. POSIX drops every lock a process holds on a file as
// soon as the process closes any descriptor of that file, so code that opens, replaces or removes
// files a user names must leave alone the ones held open here: the database and its -wal and -shm
// files above all, which SQLite keeps open and locked for as long as a connection lives. Another
// SQLite client that finds those locks gone deletes the -wal the program still writes into and
// resets the -shm it has mapped; a -wal removed or replaced under the program takes every row not
// yet copied into the database with it when the program ends.
//
// POSIX: compares the file with every descriptor listed in /proc/self/fd (false where there is no
// such list). Windows: a lock belongs to the handle that took it and closing another handle of the
// file leaves it in place, and SQLite opens its files without delete sharing, so they can be
// neither removed nor replaced while it holds them: this is always false.
bool held_open_by_this_process(const FileIdentity& file);

// The description of a refusal to touch a file held open here; callers put their own prefix before
// it, as before any other failure's description.
inline constexpr const char* kHeldOpenReason = "file ini sedang dibuka Tavo sendiri";

}  // namespace tavo::platform
