// The user's own data (database, page storage) kept away from other accounts on the machine.
// POSIX: folders 0700 and files 0600 whatever the umask, and ones that exist with wider rights are
// tightened. Windows: the per-user application data folder already admits only its user, so the
// folder is only created. Paths are UTF-8 text.
#pragma once

#include <string>

namespace tavo::platform {

// Creates `dir` (and missing parents) and makes it private to the user. Empty on success, else
// the system's error description.
std::string ensure_private_dir(const std::string& dir);

// Takes group and other rights away from `file` when it exists with them; a missing file is no
// error. Empty on success. Works on the path alone and never opens the file, so it is safe while
// this process has the file open: POSIX drops every lock a process holds on a file as soon as the
// process closes any descriptor of that file, and SQLite's locks on a database and its -wal and
// -shm files are such locks.
std::string make_file_private(const std::string& file);

}  // namespace tavo::platform
