// POSIX implementation of the process runner: posix_spawn into a process group of its own, two
// close-on-exec pipes read with poll(), waitpid without blocking between reads.
#include "platform/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace tavo::platform {
namespace {

using Clock = std::chrono::steady_clock;

// After the child itself has ended, how long a descendant that still holds the pipes may keep us
// reading (never past the time limit); and after a time-out kill, how long to wait for the pipes to
// close (only a descendant that left the process group can still hold them then).
constexpr std::chrono::milliseconds kDrainGrace{1000};
constexpr std::chrono::milliseconds kKillGrace{250};
constexpr int kPollSliceMs = 40;
// What one last look at a pipe may still take in once listening has stopped.
constexpr size_t kFinalDrainBytes = 1 << 20;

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

std::vector<std::string> build_environment(const ProcessOptions& o) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    const auto eq = entry.find('=');
    const std::string_view key = entry.substr(0, eq);
    bool replaced = std::any_of(o.envAdd.begin(), o.envAdd.end(), [&](const auto& kv) { return kv.first == key; });
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [k, v] : o.envAdd) env.push_back(k + "=" + v);
  return env;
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

}  // namespace

ProcessResult run_process(const ProcessOptions& o) {
  ProcessResult r;
  int outPipe[2], errPipe[2];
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

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outWrite.fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errWrite.fd, STDERR_FILENO);
  if (o.cwd) posix_spawn_file_actions_addchdir_np(&actions, o.cwd->c_str());
  // A group of its own, so a time-out can end the child and everything it started; default signal
  // handling and an empty mask, whatever the calling thread has set.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argStore;
  argStore.reserve(o.args.size() + 1);
  argStore.push_back(o.program);
  for (const auto& a : o.args) argStore.push_back(a);
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStore = build_environment(o);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = o.program.find('/') == std::string::npos
                     ? ::posix_spawnp(&pid, o.program.c_str(), &actions, &attr, argv.data(), envp.data())
                     : ::posix_spawn(&pid, o.program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  outWrite.reset();
  errWrite.reset();
  if (rc != 0) {
    r.startError = errno_text(rc);
    return r;
  }

  Stream streams[2];
  streams[0].fd.fd = outRead.fd;
  outRead.fd = -1;
  streams[0].sink = &r.out;
  streams[0].cut = &r.outCut;
  streams[0].cap = o.outputCap;
  streams[1].fd.fd = errRead.fd;
  errRead.fd = -1;
  streams[1].sink = &r.err;
  streams[1].cut = &r.errCut;
  streams[1].cap = o.outputCap;

  const auto start = Clock::now();
  const auto deadline = start + o.timeout;
  bool reaped = false;
  std::optional<Clock::time_point> drainUntil;  // set once the child is gone or killed
  int idleSliceUs = 500;

  auto try_reap = [&](int flags) {
    int status = 0;
    pid_t w;
    do {
      w = ::waitpid(pid, &status, flags);
    } while (w < 0 && errno == EINTR);
    if (w == pid) {
      record_status(r, status);
      reaped = true;
    } else if (w < 0) {
      // ECHILD: the end was taken elsewhere (children reaped by the system); nothing more to learn
      r.fail(ProcessResult::Failure::Wait, errno_text(errno));
      reaped = true;
    }
  };

  for (;;) {
    if (!reaped) try_reap(WNOHANG);
    if (reaped && !drainUntil) drainUntil = std::max(Clock::now(), std::min(Clock::now() + kDrainGrace, deadline));
    const bool anyOpen = streams[0].open() || streams[1].open();
    if (reaped && !anyOpen) break;

    const auto now = Clock::now();
    if (!reaped && !r.timedOut && now >= deadline) {
      ::kill(-pid, SIGKILL);
      r.timedOut = true;
      drainUntil = now + kKillGrace;
      continue;
    }
    if (drainUntil && now >= *drainUntil) {
      // Something still holds the pipes (or the killed child has not gone yet). After a time-out
      // that is the killed group; otherwise a descendant left running, which we stop listening to
      // once what it already wrote is taken in.
      if (r.timedOut) ::kill(-pid, SIGKILL);
      for (Stream& s : streams) drain_buffered(s, r);
      break;
    }

    if (!anyOpen) {
      // Pipes closed but the child lives on (usually for a moment before it exits): wait in
      // growing slices for its end or the deadline.
      ::usleep(static_cast<useconds_t>(idleSliceUs));
      idleSliceUs = std::min(idleSliceUs * 2, kPollSliceMs * 1000);
      continue;
    }
    pollfd fds[2];
    nfds_t count = 0;
    int index[2];
    for (int i = 0; i < 2; ++i) {
      if (streams[i].open()) {
        fds[count] = {streams[i].fd.fd, POLLIN, 0};
        index[count] = i;
        ++count;
      }
    }
    const auto limit = drainUntil ? *drainUntil : deadline;
    auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(limit - now).count();
    // Until the child is reaped, wake up now and then to notice its end even if the pipes stay open.
    waitMs = std::clamp<long long>(waitMs, 0, reaped ? 1000 : kPollSliceMs);
    const int ready = ::poll(fds, count, static_cast<int>(waitMs));
    if (ready < 0) {
      if (errno == EINTR) continue;
      r.fail(ProcessResult::Failure::Read, errno_text(errno));
      break;
    }
    for (nfds_t k = 0; k < count; ++k) {
      if (fds[k].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) pump(streams[index[k]], r);
    }
  }
  if (!reaped) {
    // A killed child that has not gone yet (stuck in the kernel, say): reap it later, off this thread.
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
  return r;
}

ShellInvocation shell_invocation(const std::string& command) { return {"sh", {"-c", command}}; }

}  // namespace tavo::platform
