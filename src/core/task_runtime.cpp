#include "core/task_runtime.h"

#include <chrono>
#include <exception>
#include <thread>

namespace tavo {

namespace {
// A worker with nothing to do for this long ends; the next task starts a fresh one.
constexpr std::chrono::seconds kIdleLimit{30};
}  // namespace

TaskRuntime& TaskRuntime::instance() {
  static TaskRuntime* runtime = new TaskRuntime();
  return *runtime;
}

TaskRuntime::TaskRuntime(std::size_t maxWorkers) : maxWorkers_(maxWorkers == 0 ? 1 : maxWorkers) {}

TaskRuntime::~TaskRuntime() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  ended_.wait(lock, [this] { return workers_ == 0; });
}

void TaskRuntime::spawn(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  // Every queued task beyond the idle workers gets a worker of its own while the cap allows.
  if (queue_.size() > idle_ && workers_ < maxWorkers_) {
    ++workers_;
    try {
      std::thread([this] { workerLoop(); }).detach();
    } catch (...) {
      --workers_;
      // With no worker at all the task would never run: take it back and let the caller know.
      if (workers_ == 0) {
        queue_.pop_back();
        throw;
      }
      wake_.notify_one();
    }
  } else {
    wake_.notify_one();
  }
}

std::size_t TaskRuntime::workerCount() const {
  std::lock_guard lock(mutex_);
  return workers_;
}

void TaskRuntime::workerLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      const bool woke = wake_.wait_for(lock, kIdleLimit, [this] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woke) break;
      continue;
    }
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      // A task answers its own errors; nothing that escapes it may end the worker.
    }
    task = nullptr;
    lock.lock();
  }
  --workers_;
  ended_.notify_all();
}

}  // namespace tavo
