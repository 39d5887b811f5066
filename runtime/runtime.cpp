/*
 * Runs tasks from start to shutdown: worker threads share one io_context, and a task's end sets
 * its flag under its mutex, wakes blocked threads and awaiting joiners, then takes it off the
 * registry. Aborts go through the task's own strand. The destructor depends on this chain: it
 * aborts what the registry still lists and gives the list a limited time to empty before the
 * workers stop. The coroutines at the bottom add deadlines to joining.
 */
#include "runtime/runtime.hpp"

#include <algorithm>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <stdexcept>
#include <string>

#include "runtime/thread.hpp"
#include "runtime/timer.hpp"
#include "runtime/worker_count.hpp"

namespace runtime {
namespace detail {

std::optional<TaskBase::Strand> TaskBase::strand() {
  std::lock_guard lock(mu_);
  return strand_;
}

void TaskBase::abort() {
  std::optional<Strand> strand;
  {
    std::lock_guard lock(mu_);
    // finish() clears strand_ under this same mutex, so past the check the optional holds a strand
    // to post to.
    if (is_finished()) return;
    // Set before the signal goes out: run_task reads it to skip a body not yet begun and to tell
    // an abort from a panic.
    abort_requested_.store(true);
    strand = strand_;
  }
  boost::asio::post(*strand, [self = shared_from_this()] {
    // The task's last handler may already have run; its cancellation handler is gone then.
    if (!self->is_finished()) self->signal_.emit(boost::asio::cancellation_type::terminal);
  });
}

bool TaskBase::wait_finished(std::optional<std::chrono::steady_clock::duration> timeout) {
  std::unique_lock lock(mu_);
  auto done = [this] { return is_finished(); };
  if (!timeout) {
    cv_.wait(lock, done);
    return true;
  }
  return cv_.wait_for(lock, *timeout, done);
}

boost::asio::awaitable<void> TaskBase::await_finished() {
  return wait_on(mu_, joiners_, [this] { return is_finished(); });
}

void TaskBase::leave_registry() { registry_->remove(this); }

bool TaskRegistry::add(const std::shared_ptr<TaskBase>& task) {
  std::lock_guard lock(mu_);
  // Entered even when shutting down, so that a task the caller then aborts still counts in the
  // wait for an empty map.
  tasks_.emplace(task.get(), task);
  return !shutting_down_;
}

void TaskRegistry::remove(TaskBase* task) {
  {
    std::lock_guard lock(mu_);
    tasks_.erase(task);
  }
  cv_.notify_all();
}

void TaskRegistry::shutdown(std::chrono::steady_clock::duration grace) {
  std::vector<std::shared_ptr<TaskBase>> live;
  {
    std::lock_guard lock(mu_);
    shutting_down_ = true;
    for (auto& [ptr, weak] : tasks_) {
      if (auto task = weak.lock()) live.push_back(std::move(task));
    }
  }
  for (auto& task : live) task->abort();
  live.clear();
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, grace, [this] { return tasks_.empty(); });
}

std::string describe_exception(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace detail

namespace {
// Long enough for aborted tasks to unwind, short enough that a stuck one cannot hold up exit.
constexpr auto kShutdownGrace = std::chrono::seconds(2);
// Tasks wait without holding a worker, so a few workers serve the program with room to spare;
// each one more costs a stack and the allocator's cache of its own.
constexpr std::size_t kMostDefaultWorkers = 4;
}  // namespace

std::size_t default_worker_count(std::size_t hardware_threads) {
  // Given 0, the answer when the hardware count is unknown, this yields 2; 3 stays 3 and 16
  // becomes 4.
  return std::clamp<std::size_t>(hardware_threads, 2, kMostDefaultWorkers);
}

Runtime::Runtime(std::size_t concurrency_hint)
    : io_(static_cast<int>(concurrency_hint)), work_(std::in_place, io_.get_executor()) {}

common::Result<std::unique_ptr<Runtime>, Error> Runtime::create(std::size_t worker_threads) {
  std::size_t count = worker_threads;
  if (count == 0) count = default_worker_count(std::thread::hardware_concurrency());
  std::unique_ptr<Runtime> rt(new Runtime(count));
  rt->workers_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto worker = spawn_thread("rt-worker-" + std::to_string(i), [io = &rt->io_] {
      for (;;) {
        try {
          // The work guard keeps run() from returning for lack of handlers, so a return means the
          // destructor is under way.
          io->run();
          return;
        } catch (...) {
          // A handler that throws must not take the worker with it; the remaining work still
          // needs serving.
          report_panic(std::current_exception(), "a handler on a worker of the runtime");
        }
      }
    });
    // Returning destroys rt, whose destructor stops and joins the workers already started.
    if (!worker) return common::unexpected(std::move(worker).error());
    rt->workers_.push_back(std::move(*worker));
  }
  return rt;
}

Runtime::~Runtime() {
  // Needs the workers still running, since they deliver the aborts and unwind the tasks; with the
  // context stopped first, live tasks would use up the whole grace period.
  registry_.shutdown(kShutdownGrace);
  work_.reset();
  io_.stop();
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

// Both outcomes are dropped, exceptions included, so a caller must check for itself whether the
// wait or the deadline came first.
boost::asio::awaitable<void> wait_until(boost::asio::awaitable<void> wait,
                                        std::chrono::steady_clock::time_point deadline) {
  auto ex = co_await boost::asio::this_coro::executor;
  (void)co_await boost::asio::experimental::make_parallel_group(
      boost::asio::co_spawn(ex, std::move(wait), boost::asio::deferred),
      boost::asio::co_spawn(ex, sleep_until(deadline), boost::asio::deferred))
      .async_wait(boost::asio::experimental::wait_for_one(), boost::asio::use_awaitable);
}

boost::asio::awaitable<bool> ended_by(JoinHandle<void>& handle,
                                      std::chrono::steady_clock::time_point deadline) {
  if (handle.is_finished()) co_return true;
  // join() takes the result, so joining this handle again afterwards gives AlreadyJoined.
  co_await wait_until(
      [](JoinHandle<void>& h) -> boost::asio::awaitable<void> { (void)co_await h.join(); }(handle),
      deadline);
  co_return handle.is_finished();
}

boost::asio::awaitable<std::vector<std::size_t>> run_all_until(
    Runtime& rt, std::vector<Task<void>> tasks, std::chrono::steady_clock::time_point deadline) {
  struct AbortOnExit {
    std::vector<JoinHandle<void>> handles;
    // No effect on a task that has finished.
    ~AbortOnExit() {
      for (const auto& handle : handles) handle.abort();
    }
  } running;
  running.handles.reserve(tasks.size());
  for (auto& task : tasks) running.handles.push_back(rt.spawn(std::move(task)));
  std::vector<std::size_t> late;
  for (std::size_t i = 0; i < running.handles.size(); ++i) {
    // One deadline covers all: if only task 1 of three hangs, its turn lasts until the deadline,
    // task 2 then counts as finished at once, and late is {1}.
    if (!co_await ended_by(running.handles[i], deadline)) late.push_back(i);
  }
  co_return late;
}

}  // namespace runtime
