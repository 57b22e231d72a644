// A small pool of worker threads for the commands that must not run on the event-loop thread.
// A task never waits behind another long task: when every worker is busy a new worker starts
// (up to a cap), and workers that stay idle for a while end.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace tavo {

class TaskRuntime {
 public:
  // The program's runtime. It is never destroyed: workers may still be in a blocking call when
  // the program exits.
  static TaskRuntime& instance();

  explicit TaskRuntime(std::size_t maxWorkers = 64);
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;
  // Waits for queued and running tasks to finish, then for the workers to end.
  ~TaskRuntime();

  // Queues the task; it runs on a worker thread, never on the caller's thread. Throws (and keeps
  // nothing) only when no worker exists and none can be started.
  void spawn(std::function<void()> task);

  std::size_t workerCount() const;

 private:
  void workerLoop();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable ended_;
  std::deque<std::function<void()>> queue_;
  std::size_t maxWorkers_;
  std::size_t workers_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace tavo
