// POSIX implementation of the process runner.
//
// The child is not started by the calling process itself but by a small keeper process forked for
// the run. The keeper
//   - keeps no descriptor of the program above 2 but its own three (the two output pipes until the
//     child has them, and its line to the runner), and the child gets only 0, 1 and 2: nothing the
//     program holds open (listening sockets, shared memory, page storage) reaches a started program;
//   - is a child subreaper (Linux), so whatever the child starts stays below the keeper even when
//     it calls setsid or its parent ends (a double fork): no process of the run can slip away to
//     the system's first process;
//   - at a time-out, on the runner's word, ends the child's process group and then every process
//     descended from the keeper (found in /proc, again and again until none is left), then the
//     group once more; only then does it reap the child (an unreaped child keeps its id, and so its
//     group's id, from being given to another process), reports the child's end and exits.
// The child tells the runner its id, with a handle to it (a pidfd), before it starts the program:
// a command that kills the keeper leaves the runner to end the run itself (stop the child, its
// group and what is found below it, then kill them), which the handle makes safe (the child's id
// is used only while the handle shows the child has not ended).
// The subreaper mark belongs to the keeper alone: marking the program itself would make it the
// parent of every orphan of any of its threads (the web engine's helper processes among them), so
// the program would have to reap processes it knows nothing of.
//
// The keeper is a fork of a process with many threads: between the fork and its exit it uses
// system calls only (no allocation, no locks); everything it needs is prepared before the fork.
// It starts the child with vfork, so the program's large address space is copied once per run,
// not twice (the fork of the running program takes a few milliseconds).
#include "platform/process_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/mman.h>
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

extern char** environ;

namespace tavo::platform {
namespace {

using Clock = std::chrono::steady_clock;

// After the child itself has ended, how long a descendant that still holds the pipes may keep us
// reading (never past the time limit); and after a time-out kill, how long to wait for the pipes to
// close (the keeper ends the whole tree, so normally they close at once).
constexpr std::chrono::milliseconds kDrainGrace{1000};
constexpr std::chrono::milliseconds kKillGrace{250};
// How long to wait for the keeper's report of the child's end once listening has stopped.
constexpr std::chrono::milliseconds kReportGrace{1000};
constexpr int kPollSliceMs = 40;
// What one last look at a pipe may still take in once listening has stopped.
constexpr size_t kFinalDrainBytes = 1 << 20;

// ---------------------------------------------------------------------------------------------
// The keeper's line to the runner: fixed-size reports one way, one byte the other.

struct Report {
  int32_t kind;
  int32_t value;
};
enum : int32_t {
  kChild = 4,        // from the child itself, before it starts the program: its id, with a pidfd
  kStarted = 1,      // value: the child's process id
  kStartFailed = 2,  // value: the errno of the failed start
  kEnded = 3,        // value: the child's wait status
};
constexpr char kKillWord = 'K';

// Everything the keeper and the child use, made before the fork.
struct Plan {
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::vector<const char*> candidates;  // the paths to try, in order (PATH search done beforehand)
  const char* cwd = nullptr;
  int outWrite = -1;
  int errWrite = -1;
  int line = -1;  // the keeper's end of the line to the runner
};

// ----- system-call-only helpers for the keeper and the child ---------------------------------

bool write_full(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void report(int line, int32_t kind, int32_t value) {
  const Report r{kind, value};
  write_full(line, &r, sizeof r);
}

// The child's first word on the line: its id, and a handle to itself when the system gives one.
void report_child(int line) {
  const Report r{kChild, static_cast<int32_t>(::getpid())};
  iovec iov{const_cast<Report*>(&r), sizeof r};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  int handle = -1;
#if defined(SYS_pidfd_open)
  handle = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0));
#endif
  if (handle >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &handle, sizeof handle);
  }
  ssize_t n;
  do {
    n = ::sendmsg(line, &msg, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (handle >= 0) ::close(handle);
}

// Closes every descriptor from `first` up, except those in `keep` (sorted, at least `first`).
void close_all_from(int first, const int* keep, int keepCount) {
  int from = first;
  for (int i = 0; i <= keepCount; ++i) {
    const int upTo = i < keepCount ? keep[i] - 1 : -1;  // -1: to the end
    if (i < keepCount && upTo < from) {
      from = std::max(from, keep[i] + 1);
      continue;
    }
#if defined(SYS_close_range)
    const unsigned last = upTo < 0 ? ~0U : static_cast<unsigned>(upTo);
    if (::syscall(SYS_close_range, static_cast<unsigned>(from), last, 0U) != 0) {
#else
    {
#endif
      // An older system: every number up to the descriptor limit.
      rlimit lim{};
      long end = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY
                     ? static_cast<long>(lim.rlim_cur) - 1
                     : 65535;
      if (upTo >= 0) end = std::min<long>(end, upTo);
      for (long fd = from; fd <= end; ++fd) ::close(static_cast<int>(fd));
    }
    if (i < keepCount) from = keep[i] + 1;
  }
}

void sort_small(int* v, int n) {
  for (int i = 1; i < n; ++i) {
    for (int j = i; j > 0 && v[j - 1] > v[j]; --j) std::swap(v[j - 1], v[j]);
  }
}

void default_signals() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    ::sigaction(sig, &dfl, nullptr);
  }
}

void on_child_signal(int) {}

// Puts `fd` at `target` for the program to keep: a descriptor already in place (the program was
// started with that standard descriptor closed, so a pipe took its number) keeps its number and
// loses its close-on-exec mark, which a copy onto itself would leave.
int put_at(int fd, int target) {
  if (fd != target) return ::dup2(fd, target) < 0 ? errno : 0;
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0 || ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) < 0) return errno;
  return 0;
}

// The child, in a process group of its own: it tells the runner who it is, then takes standard
// input from the null device, the two pipes as standard output and error, no other descriptor;
// then the program. A failure to start is written to `failFd` (closed on a successful start).
[[noreturn]] void become_child(const Plan& plan, int failFd, std::array<int, 2> keeperOnly) {
  report_child(plan.line);
  for (int fd : keeperOnly) ::close(fd);
  sigset_t none;
  sigemptyset(&none);
  default_signals();
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::setpgid(0, 0);

  int err = 0;
  const int devNull = ::open("/dev/null", O_RDONLY);
  if (devNull < 0) err = errno;
  if (!err) err = put_at(devNull, STDIN_FILENO);
  if (!err) err = put_at(plan.outWrite, STDOUT_FILENO);
  if (!err) err = put_at(plan.errWrite, STDERR_FILENO);
  if (!err && failFd != 3) {
    if (::dup2(failFd, 3) < 0) err = errno;
    failFd = 3;
  }
  if (err) {
    write_full(failFd, &err, sizeof err);
    ::_exit(127);
  }
  ::fcntl(failFd, F_SETFD, FD_CLOEXEC);
  const int keep[] = {3};
  close_all_from(3, keep, 1);

  if (plan.cwd && ::chdir(plan.cwd) != 0) {
    err = errno;
    write_full(failFd, &err, sizeof err);
    ::_exit(127);
  }
  // Like a PATH search: a candidate that is missing or may not be entered gives way to the next;
  // any other failure ends the search. Permission denied wins over not found.
  bool denied = false;
  err = ENOENT;
  for (const char* path : plan.candidates) {
    ::execve(path, plan.argv.data(), plan.envp.data());
    err = errno;
    if (err == EACCES) {
      denied = true;
      continue;
    }
    if (err == ENOENT || err == ENOTDIR || err == ESTALE || err == ENODEV || err == ETIMEDOUT) continue;
    break;
  }
  if (denied && (err == ENOENT || err == ENOTDIR || err == ESTALE || err == ENODEV || err == ETIMEDOUT)) err = EACCES;
  write_full(failFd, &err, sizeof err);
  ::_exit(127);
}

#if defined(__linux__)
// The process table, read from /proc into memory of its own (no allocation: the keeper uses it).
struct ProcTable {
  static constexpr int kMax = 1 << 16;
  int32_t* pid = nullptr;
  int32_t* ppid = nullptr;
  int32_t* found = nullptr;  // this process and the descendants found so far
  unsigned char* below = nullptr;
  char* dents = nullptr;
  static constexpr size_t kDentsSize = 32768;
  bool ready = false;

  static constexpr size_t kBytes = kMax * (3 * sizeof(int32_t) + 1) + kDentsSize;

  ProcTable() = default;
  ProcTable(const ProcTable&) = delete;
  ProcTable& operator=(const ProcTable&) = delete;
  ~ProcTable() {
    if (ready) ::munmap(pid, kBytes);
  }

  bool make() {
    void* m = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return false;
    pid = static_cast<int32_t*>(m);
    ppid = pid + kMax;
    found = ppid + kMax;
    below = reinterpret_cast<unsigned char*>(found + kMax);
    dents = reinterpret_cast<char*>(below + kMax);
    ready = true;
    return true;
  }
};

// Reads "pid (comm) state ppid ..." of one process; false when it is gone or a zombie.
bool parent_of(int32_t p, int32_t& parent) {
  char path[32] = "/proc/";
  int at = 6;
  char digits[12];
  int nd = 0;
  for (int32_t v = p; v > 0 && nd < 11; v /= 10) digits[nd++] = static_cast<char>('0' + v % 10);
  while (nd > 0) path[at++] = digits[--nd];
  const char tail[] = "/stat";
  for (const char* t = tail; *t; ++t) path[at++] = *t;
  path[at] = '\0';
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[512];
  ssize_t n;
  do {
    n = ::read(fd, buf, sizeof buf - 1);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  int close = -1;
  for (int i = 0; i < n; ++i) {
    if (buf[i] == ')') close = i;
  }
  if (close < 0 || close + 4 >= n) return false;
  const char state = buf[close + 2];
  if (state == 'Z' || state == 'X' || state == 'x') return false;
  int32_t v = 0;
  int i = close + 4;
  if (buf[i] < '0' || buf[i] > '9') return false;
  for (; i < n && buf[i] >= '0' && buf[i] <= '9'; ++i) v = v * 10 + (buf[i] - '0');
  parent = v;
  return true;
}

// Sends `sig` to every living process descended from `root` (zombies aside); gives how many it
// found.
int signal_descendants(ProcTable& t, int32_t root, int sig) {
  const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  int count = 0;
  for (;;) {
    const long n = ::syscall(SYS_getdents64, dir, t.dents, ProcTable::kDentsSize);
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      // struct linux_dirent64: d_ino (8), d_off (8), d_reclen (2), d_type (1), d_name
      unsigned short reclen;
      std::memcpy(&reclen, t.dents + off + 16, sizeof reclen);
      const char* name = t.dents + off + 19;
      off += reclen;
      int32_t p = 0;
      bool digits = *name != '\0';
      for (const char* c = name; *c; ++c) {
        if (*c < '0' || *c > '9') {
          digits = false;
          break;
        }
        p = p * 10 + (*c - '0');
      }
      if (!digits || count >= ProcTable::kMax) continue;
      int32_t parent = 0;
      if (!parent_of(p, parent)) continue;
      t.pid[count] = p;
      t.ppid[count] = parent;
      t.below[count] = 0;
      ++count;
    }
  }
  ::close(dir);

  // Descendants of the root, level by level.
  t.found[0] = root;
  int foundCount = 1;
  for (bool grew = true; grew;) {
    grew = false;
    for (int i = 0; i < count; ++i) {
      if (t.below[i]) continue;
      bool under = false;
      for (int j = 0; !under && j < foundCount; ++j) under = t.found[j] == t.ppid[i];
      if (!under) continue;
      t.below[i] = 1;
      t.found[foundCount++] = t.pid[i];
      grew = true;
      ::kill(t.pid[i], sig);
    }
  }
  return foundCount - 1;
}
#endif

// Reaps every ended process below the keeper; notes the child's status when it is among them.
void reap(pid_t child, bool& childEnded, int& childStatus) {
  for (;;) {
    int status = 0;
    const pid_t w = ::waitpid(-1, &status, WNOHANG);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    if (w == child) {
      childEnded = true;
      childStatus = status;
    }
  }
}

// The whole tree of the run: the child's group, every descendant of the keeper (again until none
// is found: a process may be forking while it is looked for), then the group once more. Nothing is
// reaped meanwhile: the child, even ended, keeps its id, so the group's id cannot pass to another
// process's group before the last kill. (The descendants that end are reaped afterwards; the
// table skips them meanwhile.)
void end_tree(pid_t child) {
  ::kill(-child, SIGKILL);
#if defined(__linux__)
  ProcTable table;
  if (table.make()) {
    for (int round = 0; round < 200; ++round) {
      if (signal_descendants(table, static_cast<int32_t>(::getpid()), SIGKILL) == 0) break;
      const timespec pause{0, 2'000'000};
      ::nanosleep(&pause, nullptr);
    }
  }
#endif
  ::kill(-child, SIGKILL);
}

[[noreturn]] void become_keeper(const Plan& plan) {
  // Signals as a new process has them, except: a broken line to the runner is an error to see,
  // not a signal that ends the keeper; and a child's end wakes the wait below.
  default_signals();
  struct sigaction act {};
  act.sa_handler = SIG_IGN;
  sigemptyset(&act.sa_mask);
  ::sigaction(SIGPIPE, &act, nullptr);
  act.sa_handler = on_child_signal;
  ::sigaction(SIGCHLD, &act, nullptr);
  sigset_t chld, none;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &chld, nullptr);

  int keep[] = {plan.outWrite, plan.errWrite, plan.line};
  sort_small(keep, 3);
  close_all_from(3, keep, 3);

#if defined(__linux__)
  ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
#endif

  int failPipe[2];
  if (::pipe2(failPipe, O_CLOEXEC) != 0) {
    report(plan.line, kStartFailed, errno);
    ::_exit(0);
  }
  // vfork: the keeper waits while the child, in the keeper's memory, sets itself up and starts the
  // program; no copy of the (large) address space is made a second time.
  const pid_t child = ::vfork();
  if (child < 0) {
    report(plan.line, kStartFailed, errno);
    ::_exit(0);
  }
  if (child == 0) become_child(plan, failPipe[1], {failPipe[0], plan.line});
  ::setpgid(child, child);  // as the child does itself: set before a time-out can look for the group
  ::close(failPipe[1]);
  ::close(plan.outWrite);
  ::close(plan.errWrite);

  int startErr = 0;
  ssize_t got;
  do {
    got = ::read(failPipe[0], &startErr, sizeof startErr);
  } while (got < 0 && errno == EINTR);
  ::close(failPipe[0]);
  if (got > 0) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    report(plan.line, kStartFailed, startErr);
    ::_exit(0);
  }
  report(plan.line, kStarted, static_cast<int32_t>(child));

  bool childEnded = false;
  bool treeEnded = false;
  int childStatus = 0;
  for (;;) {
    reap(child, childEnded, childStatus);
    if (childEnded) {
      report(plan.line, kEnded, childStatus);
      ::_exit(0);
    }
    pollfd fd{plan.line, POLLIN, 0};
    const int ready = ::ppoll(&fd, 1, nullptr, &none);  // a child's end interrupts it
    if (ready <= 0) continue;
    char word = 0;
    const ssize_t n = ::read(plan.line, &word, 1);
    if (n < 0 && errno == EINTR) continue;
    // The runner is gone: the run is nobody's any more, and what it started is left as it is.
    if (n <= 0) ::_exit(0);
    if (word == kKillWord && !treeEnded) {
      end_tree(child);
      treeEnded = true;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The runner's side.

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int release() { return std::exchange(fd, -1); }
};

struct Stream {
  Fd fd;
  std::string* sink = nullptr;
  bool* cut = nullptr;
  size_t cap = 0;
  bool open() const { return fd.fd >= 0; }
};

std::string errno_text(int err) { return std::strerror(err); }

// Reads one block of what is available; closes the stream at end of file or on a read error (which
// is noted in `r`). Gives the number of bytes read (0 when nothing was ready).
size_t pump(Stream& s, ProcessResult& r) {
  std::array<char, 8192> block;
  ssize_t n = ::read(s.fd.fd, block.data(), block.size());
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  if (n <= 0) {
    if (n < 0) r.fail(ProcessResult::Failure::Read, errno_text(errno));
    s.fd.reset();
    return 0;
  }
  const size_t room = s.sink->size() < s.cap ? s.cap - s.sink->size() : 0;
  const size_t keep = std::min(room, static_cast<size_t>(n));
  s.sink->append(block.data(), keep);
  if (keep < static_cast<size_t>(n)) *s.cut = true;
  return static_cast<size_t>(n);
}

// Takes in what the pipe already holds, without waiting for more, and closes the stream.
void drain_buffered(Stream& s, ProcessResult& r) {
  if (!s.open()) return;
  const int flags = ::fcntl(s.fd.fd, F_GETFL);
  if (flags >= 0) ::fcntl(s.fd.fd, F_SETFL, flags | O_NONBLOCK);
  size_t taken = 0;
  while (s.open() && taken < kFinalDrainBytes) {
    const size_t n = pump(s, r);
    if (n == 0) break;
    taken += n;
  }
  s.fd.reset();
}

// The environment kept at the program's start (keep_start_environment), when it was kept.
std::optional<std::vector<std::string>> g_startEnvironment;

std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

std::vector<std::string> build_environment(const ProcessOptions& o) {
  std::vector<std::string> base;
  if (g_startEnvironment) {
    base = *g_startEnvironment;
  } else {
    for (char** e = environ; e && *e; ++e) base.emplace_back(*e);
  }
  std::vector<std::string> env;
  for (std::string& entry : base) {
    const std::string_view key = name_of(entry);
    bool replaced = std::any_of(o.envAdd.begin(), o.envAdd.end(), [&](const auto& kv) { return kv.first == key; });
    if (!replaced) env.push_back(std::move(entry));
  }
  for (const auto& [k, v] : o.envAdd) env.push_back(k + "=" + v);
  return env;
}

// Where to look for the program: itself when it names a path, else each folder of this process's
// PATH (an empty entry is the working folder), as a PATH search does.
std::vector<std::string> program_candidates(const std::string& program) {
  if (program.find('/') != std::string::npos) return {program};
  if (program.empty()) return {};
  const char* pathVar = std::getenv("PATH");
  const std::string path = pathVar ? pathVar : "/bin:/usr/bin";
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t colon = path.find(':', start);
    std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    out.push_back(dir.empty() ? program : dir + "/" + program);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return out;
}

void record_status(ProcessResult& r, int status) {
  if (WIFEXITED(status)) {
    r.exitCode = WEXITSTATUS(status);
    r.termSignal = 0;
  } else if (WIFSIGNALED(status)) {
    r.termSignal = WTERMSIG(status);
    r.exitCode = 128 + r.termSignal;
  }
}

// Reads the child's first word (kChild) or whatever the keeper says first, waiting as long as it
// takes; a handle that came with it is kept in `handle`. False at the line's end.
bool read_first_report(int line, Report& out, Fd& handle) {
  size_t have = 0;
  char* p = reinterpret_cast<char*>(&out);
  while (have < sizeof out) {
    iovec iov{p + have, sizeof out - have};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(line, &msg, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
      handle.reset();
      handle.fd = fd;
    }
    have += static_cast<size_t>(n);
  }
  return true;
}

// Reads one whole report from the line, waiting at most `waitMs` (-1: as long as it takes).
// Gives false at the line's end or when nothing came in time.
bool read_report(int line, Report& out, int waitMs) {
  size_t have = 0;
  char* p = reinterpret_cast<char*>(&out);
  const auto until = Clock::now() + std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs);
  while (have < sizeof out) {
    if (waitMs >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      pollfd fd{line, POLLIN, 0};
      const int ready = ::poll(&fd, 1, static_cast<int>(std::max<long long>(left, 0)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
    }
    const ssize_t n = ::read(line, p + have, sizeof out - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    have += static_cast<size_t>(n);
  }
  return true;
}

void tell_keeper_to_end_the_tree(int line) { ::send(line, &kKillWord, 1, MSG_NOSIGNAL); }

#if defined(__linux__)
int signal_process(int handle, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, handle, sig, nullptr, 0)); }

// Whether the process behind the handle has ended (a handle that cannot be asked counts as ended).
bool has_ended(int handle) {
  pollfd p{handle, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready != 0;
}
#endif

// The keeper is gone before the child's end (the command killed it): nobody below the program
// will end the run now, so the program does. First the keeper's end must be complete: until then
// its children are not handed on, and that hand-over, finding the child's group stopped, would wake
// the group again and hang it up (so a shell that stopped would end and hand its own children on).
// Then, only while the child has not ended (its id then still names its group: no other process
// can have it), the child is stopped (so it stays so), then its group and every process found below
// it, again until no new one turns up (a stopped process starts no other); then all of them are
// killed, each one found by its id (one whose parent ended meanwhile is no longer below the child).
// What already left the child's tree (handed to the keeper, gone with it) cannot be found.
void end_run_without_keeper(pid_t keeper, pid_t child, int handle) {
#if defined(__linux__)
  if (const int keeperHandle = static_cast<int>(::syscall(SYS_pidfd_open, keeper, 0)); keeperHandle >= 0) {
    pollfd p{keeperHandle, POLLIN, 0};
    while (::poll(&p, 1, 1000) < 0 && errno == EINTR) {
    }
    ::close(keeperHandle);
  }
  if (handle < 0 || signal_process(handle, SIGSTOP) != 0 || has_ended(handle)) return;
  std::vector<int32_t> found;
  ProcTable table;
  if (table.make()) {
    for (int round = 0; round < 200; ++round) {
      ::kill(-child, SIGSTOP);
      const int count = signal_descendants(table, static_cast<int32_t>(child), SIGSTOP);
      const size_t known = found.size();
      for (int i = 1; i <= count; ++i) {
        if (std::find(found.begin(), found.end(), table.found[i]) == found.end()) found.push_back(table.found[i]);
      }
      if (found.size() == known) break;
    }
  }
  ::kill(-child, SIGKILL);
  signal_process(handle, SIGKILL);
  for (const int32_t p : found) ::kill(p, SIGKILL);
#else
  (void)keeper;
  (void)child;
  (void)handle;
#endif
}

}  // namespace

ProcessResult run_process(const ProcessOptions& o) {
  ProcessResult r;
  int outPipe[2], errPipe[2], lineFds[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) {
    r.startError = errno_text(errno);
    return r;
  }
  Fd outRead(outPipe[0]), outWrite(outPipe[1]);
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    r.startError = errno_text(errno);
    return r;
  }
  Fd errRead(errPipe[0]), errWrite(errPipe[1]);
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, lineFds) != 0) {
    r.startError = errno_text(errno);
    return r;
  }
  Fd line(lineFds[0]), keeperLine(lineFds[1]);

  // Everything the keeper and the child need, made now: after the fork there is no allocation.
  std::vector<std::string> argStore;
  argStore.reserve(o.args.size() + 1);
  argStore.push_back(o.program);
  for (const auto& a : o.args) argStore.push_back(a);
  std::vector<std::string> envStore = build_environment(o);
  const std::vector<std::string> candidateStore = program_candidates(o.program);
  Plan plan;
  for (auto& a : argStore) plan.argv.push_back(a.data());
  plan.argv.push_back(nullptr);
  for (auto& e : envStore) plan.envp.push_back(e.data());
  plan.envp.push_back(nullptr);
  for (const auto& c : candidateStore) plan.candidates.push_back(c.c_str());
  plan.cwd = o.cwd ? o.cwd->c_str() : nullptr;
  plan.outWrite = outWrite.fd;
  plan.errWrite = errWrite.fd;
  plan.line = keeperLine.fd;

  const pid_t keeper = ::fork();
  if (keeper < 0) {
    r.startError = errno_text(errno);
    return r;
  }
  if (keeper == 0) become_keeper(plan);
  outWrite.reset();
  errWrite.reset();
  keeperLine.reset();

  // Waits for the keeper itself, which ends just after its last report (or, when it is not done,
  // later, off this thread). A wait that fails is the run's failure to be followed to its end.
  auto finish_keeper = [&](bool done) {
    if (!done) {
      std::thread([keeper] {
        int status = 0;
        while (::waitpid(keeper, &status, 0) < 0 && errno == EINTR) {
        }
      }).detach();
      return;
    }
    int status = 0;
    pid_t w;
    do {
      w = ::waitpid(keeper, &status, 0);
    } while (w < 0 && errno == EINTR);
    if (w < 0) r.fail(ProcessResult::Failure::Wait, errno_text(errno));
  };

  // The child's own word comes first (unless it failed before it could say it), then the keeper's
  // report of the start. When the keeper goes away in between, the program was started and runs on
  // without it: the run goes on below without a keeper.
  Report first{};
  Fd childHandle;
  pid_t child = -1;
  bool lineOpen = true;  // the keeper may still report
  if (read_first_report(line.fd, first, childHandle) && first.kind == kChild) {
    child = static_cast<pid_t>(first.value);
    if (!read_report(line.fd, first, -1)) lineOpen = false;
  }
  if (lineOpen ? first.kind != kStarted : child <= 0) {
    r.startError = errno_text(lineOpen && first.kind == kStartFailed ? first.value : ECHILD);
    line.reset();
    finish_keeper(true);
    r.failure = ProcessResult::Failure::None;
    return r;
  }

  Stream streams[2];
  streams[0].fd.fd = outRead.release();
  streams[0].sink = &r.out;
  streams[0].cut = &r.outCut;
  streams[0].cap = o.outputCap;
  streams[1].fd.fd = errRead.release();
  streams[1].sink = &r.err;
  streams[1].cut = &r.errCut;
  streams[1].cap = o.outputCap;

  const auto start = Clock::now();
  const auto deadline = start + o.timeout;
  bool ended = false;     // the keeper reported the child's end
  std::optional<Clock::time_point> drainUntil;  // set once the child is gone or killed

  auto take_report = [&] {
    Report rep{};
    if (!read_report(line.fd, rep, 0)) {
      lineOpen = false;
      return;
    }
    if (rep.kind == kEnded) {
      record_status(r, rep.value);
      ended = true;
    }
  };

  for (;;) {
    if (ended && !drainUntil) drainUntil = std::max(Clock::now(), std::min(Clock::now() + kDrainGrace, deadline));
    const bool anyOpen = streams[0].open() || streams[1].open();
    if (ended && !anyOpen) break;
    if (!ended && !lineOpen) {
      // The keeper went away without a report (it was killed): the end cannot be learnt, and the
      // run's processes are ended here.
      end_run_without_keeper(keeper, child, childHandle.fd);
      r.fail(ProcessResult::Failure::Wait, errno_text(ECHILD));
      ended = true;
      continue;
    }

    const auto now = Clock::now();
    if (!ended && !r.timedOut && now >= deadline) {
      tell_keeper_to_end_the_tree(line.fd);
      r.timedOut = true;
      drainUntil = now + kKillGrace;
      continue;
    }
    if (drainUntil && now >= *drainUntil) {
      // Something still holds the pipes (or the tree is not gone yet). After a time-out that is
      // the ended tree's last moment; otherwise a descendant left running, which we stop
      // listening to once what it already wrote is taken in.
      for (Stream& s : streams) drain_buffered(s, r);
      break;
    }

    pollfd fds[3];
    nfds_t count = 0;
    int index[3];
    for (int i = 0; i < 2; ++i) {
      if (streams[i].open()) {
        fds[count] = {streams[i].fd.fd, POLLIN, 0};
        index[count] = i;
        ++count;
      }
    }
    if (!ended && lineOpen) {
      fds[count] = {line.fd, POLLIN, 0};
      index[count] = -1;
      ++count;
    }
    const auto limit = drainUntil ? *drainUntil : deadline;
    auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(limit - now).count();
    waitMs = std::clamp<long long>(waitMs, 0, ended ? 1000 : kPollSliceMs);
    const int ready = ::poll(fds, count, static_cast<int>(waitMs));
    if (ready < 0) {
      if (errno == EINTR) continue;
      r.fail(ProcessResult::Failure::Read, errno_text(errno));
      break;
    }
    for (nfds_t k = 0; k < count; ++k) {
      if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
      if (index[k] < 0) {
        take_report();
      } else {
        pump(streams[index[k]], r);
      }
    }
  }

  if (!ended && lineOpen) {
    // The tree was told to end: its report follows in a moment.
    if (r.timedOut) tell_keeper_to_end_the_tree(line.fd);
    Report rep{};
    if (read_report(line.fd, rep, static_cast<int>(kReportGrace.count())) && rep.kind == kEnded) {
      record_status(r, rep.value);
      ended = true;
    }
  }
  line.reset();
  finish_keeper(ended);
  return r;
}

ShellInvocation shell_invocation(const std::string& command) { return {"sh", {"-c", command}}; }

void keep_start_environment(const std::vector<std::string>& leaveOut) {
  std::vector<std::string> kept;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = name_of(entry);
    const bool dropped =
        std::any_of(leaveOut.begin(), leaveOut.end(), [&](const std::string& prefix) { return name.starts_with(prefix); });
    if (!dropped) kept.emplace_back(entry);
  }
  g_startEnvironment = std::move(kept);
}

void forget_start_environment() { g_startEnvironment.reset(); }

}  // namespace tavo::platform
