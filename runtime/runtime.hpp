// The asynchronous task runtime: one io_context served by a pool of worker threads, and the
// tasks that run on it. Every task is a coroutine started with Runtime::spawn, which hands back a
// JoinHandle: it can abort the task, await or block on its result, and tell whether it is done.
// Dropping the handle leaves the task running.
//
// Each task runs on its own strand, so one task never runs on two threads at once and an abort
// reaches it in its own context: the task stops at its next suspension point (the next co_await
// of an asynchronous operation), unwinding its frames so that RAII guards and locks it holds
// are released.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "runtime/detail/wait_list.hpp"
#include "runtime/error.hpp"
#include "runtime/panic.hpp"

namespace runtime {

template <class T = void>
using Task = boost::asio::awaitable<T>;

namespace detail {

class TaskRegistry;

// The shared state of one task, held by its coroutine and by its JoinHandle.
class TaskBase : public std::enable_shared_from_this<TaskBase> {
 public:
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

  TaskBase(Strand strand, TaskRegistry& registry)
      : registry_(&registry), strand_(std::move(strand)) {}
  virtual ~TaskBase() = default;

  void abort();
  bool is_finished() const noexcept { return finished_.load(std::memory_order_acquire); }
  bool abort_requested() const noexcept { return abort_requested_.load(); }
  // Empty once the task has finished.
  std::optional<Strand> strand();
  boost::asio::cancellation_slot cancellation_slot() { return signal_.slot(); }

  // Blocks until the task has finished; false when the time-out ran out first.
  bool wait_finished(std::optional<std::chrono::steady_clock::duration> timeout);
  // Suspends until the task has finished.
  boost::asio::awaitable<void> await_finished();

 protected:
  // Marks the task finished, with its result already stored by `store` under the lock.
  template <class Store>
  void finish(Store&& store) {
    // A handle may outlive the runtime, and a strand must not outlive its io_context.
    std::optional<Strand> released;
    {
      std::lock_guard lock(mu_);
      if (finished_.load()) return;
      store();
      finished_.store(true, std::memory_order_release);
      released = std::move(strand_);
      strand_.reset();
      joiners_.wake_all();
    }
    cv_.notify_all();
    leave_registry();
  }

  std::mutex mu_;

 private:
  void leave_registry();

  TaskRegistry* registry_;
  std::optional<Strand> strand_;
  // Emitted on the strand only.
  boost::asio::cancellation_signal signal_;
  std::atomic<bool> abort_requested_{false};
  std::atomic<bool> finished_{false};
  std::condition_variable cv_;
  WaitList joiners_;
};

template <class T>
class TaskState final : public TaskBase {
 public:
  using TaskBase::TaskBase;

  template <class... V>
  void finish_value(V&&... v) {
    finish([&] { result_.emplace(std::forward<V>(v)...); });
  }

  void finish_error(Error e) {
    finish([&] { result_.emplace(common::unexpected(std::move(e))); });
  }

  // The result, once; AlreadyJoined after that.
  common::Result<T, Error> take_result() {
    std::lock_guard lock(mu_);
    if (!result_) return common::unexpected(Error{ErrorKind::AlreadyJoined});
    common::Result<T, Error> r = std::move(*result_);
    result_.reset();
    return r;
  }

 private:
  std::optional<common::Result<T, Error>> result_;
};

// Knows every unfinished task of a runtime, so that shutting down can abort them all.
class TaskRegistry {
 public:
  // False once shutdown has begun: the task is then aborted before it starts.
  bool add(const std::shared_ptr<TaskBase>& task);
  void remove(TaskBase* task);
  // Aborts every task and waits, at most `grace`, for all of them to finish.
  void shutdown(std::chrono::steady_clock::duration grace);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::unordered_map<TaskBase*, std::weak_ptr<TaskBase>> tasks_;
  bool shutting_down_ = false;
};

std::string describe_exception(const std::exception_ptr& e);

// Marks the task aborted if its frame is destroyed before it finished (the runtime going away).
template <class T>
struct FinishGuard {
  std::shared_ptr<TaskState<T>> task;
  ~FinishGuard() {
    if (!task->is_finished()) task->finish_error(Error{ErrorKind::Aborted});
  }
};

// The completion of a task's coroutine. The coroutine machinery keeps using the task's
// cancellation signal until the handler that completes it has returned, so the task state is
// released only in a later handler.
// It carries the task's cancellation slot but no executor of its own, so that co_spawn's
// cancellation proxy, which lives in the task's signal, holds no strand (a strand must not
// outlive its io_context, and a handle may outlive the runtime).
struct KeepTaskAlive {
  using cancellation_slot_type = boost::asio::cancellation_slot;
  cancellation_slot_type get_cancellation_slot() const noexcept { return slot; }

  void operator()(std::exception_ptr) {
    boost::asio::post(strand, [t = std::move(task)] {});
  }

  std::shared_ptr<TaskBase> task;
  TaskBase::Strand strand;
  cancellation_slot_type slot;
};

template <class T>
boost::asio::awaitable<void> run_task(std::shared_ptr<TaskState<T>> task,
                                      boost::asio::awaitable<T> body) {
  FinishGuard<T> guard{task};
  if (task->abort_requested()) {
    task->finish_error(Error{ErrorKind::Aborted});
    co_return;
  }
  std::exception_ptr failure;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(body);
      task->finish_value();
    } else {
      task->finish_value(co_await std::move(body));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // An abort surfaces as an exception from the awaited operation; anything else is the
    // task's own failure.
    if (task->abort_requested()) {
      task->finish_error(Error{ErrorKind::Aborted});
    } else {
      report_panic(failure, "a task");
      task->finish_error(Error{ErrorKind::Panicked, 0, describe_exception(failure)});
    }
  }
}

}  // namespace detail

// The handle of a spawned task. Move-only; dropping it detaches the task.
template <class T>
class JoinHandle {
 public:
  explicit JoinHandle(std::shared_ptr<detail::TaskState<T>> task) : task_(std::move(task)) {}

  // Asks the task to stop at its next suspension point. No effect once it has finished.
  void abort() const { task_->abort(); }
  bool is_finished() const noexcept { return task_->is_finished(); }

  // The task's value, or Aborted, or Panicked (it threw). The result is handed out once.
  boost::asio::awaitable<common::Result<T, Error>> join() {
    auto task = task_;
    co_await task->await_finished();
    co_return task->take_result();
  }

  // The same, blocking the calling plain thread. Never call it on a worker of the runtime that
  // runs the task: that worker would be unable to run it.
  common::Result<T, Error> wait() {
    task_->wait_finished(std::nullopt);
    return task_->take_result();
  }

  // Timeout when the task has not finished within `timeout`; the result then stays available.
  common::Result<T, Error> wait_for(std::chrono::steady_clock::duration timeout) {
    if (!task_->wait_finished(timeout)) return common::unexpected(Error{ErrorKind::Timeout});
    return task_->take_result();
  }

 private:
  std::shared_ptr<detail::TaskState<T>> task_;
};

// Waits for `wait` until `deadline` at most; a wait still under way then is cancelled.
boost::asio::awaitable<void> wait_until(boost::asio::awaitable<void> wait,
                                        std::chrono::steady_clock::time_point deadline);

// True when the task has ended by `deadline`, waiting for it until then at most.
boost::asio::awaitable<bool> ended_by(JoinHandle<void>& handle,
                                      std::chrono::steady_clock::time_point deadline);

class Runtime {
 public:
  using executor_type = boost::asio::io_context::executor_type;

  // Starts the worker threads: `worker_threads`, or when 0 `default_worker_count` (of the
  // hardware's thread count). Fails with SpawnFailed when a worker cannot be started.
  static common::Result<std::unique_ptr<Runtime>, Error> create(std::size_t worker_threads = 0);

  // Aborts every unfinished task, gives them a moment to unwind, then stops and joins the
  // workers. Must not run on one of the workers.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  executor_type executor() noexcept { return io_.get_executor(); }
  std::size_t worker_count() const noexcept { return workers_.size(); }

  template <class T>
  JoinHandle<T> spawn(boost::asio::awaitable<T> body) {
    auto strand = boost::asio::make_strand(io_);
    auto task = std::make_shared<detail::TaskState<T>>(strand, registry_);
    if (!registry_.add(task)) task->abort();
    // Started from the task's own strand, so that an abort can never race with the
    // installation of the task's cancellation handler.
    boost::asio::post(strand, [task, strand, body = std::move(body)]() mutable {
      auto slot = task->cancellation_slot();
      auto coroutine = detail::run_task<T>(task, std::move(body));
      boost::asio::co_spawn(strand, std::move(coroutine),
                            detail::KeepTaskAlive{std::move(task), strand, slot});
    });
    return JoinHandle<T>(std::move(task));
  }

 private:
  explicit Runtime(std::size_t concurrency_hint);

  // Declared first: tasks still leave it while the io_context below is torn down.
  detail::TaskRegistry registry_;
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<executor_type>> work_;
  std::vector<std::thread> workers_;
};

// Runs every one of `tasks` as a task of its own, all at once, and waits for them until
// `deadline` at most: those still running then are aborted, as they are should the caller be
// aborted meanwhile. Gives the positions in `tasks` of those it aborted, in order.
boost::asio::awaitable<std::vector<std::size_t>> run_all_until(
    Runtime& rt, std::vector<Task<void>> tasks, std::chrono::steady_clock::time_point deadline);

}  // namespace runtime
