// Asynchronous locks for state that tasks share and must keep locked across a co_await: a
// mutex and a reader-writer lock. Waiting suspends the task instead of blocking a worker.
// Waiters are served first come, first served (a reader queues behind a waiting writer); a lock
// that is free with nobody queued is taken without suspending.
// Guards unlock when destroyed, also when the task holding them is aborted; a task aborted
// while it waits leaves the queue without taking the lock, also when the lock was handed to it
// just before it would have resumed.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/detail/wait_list.hpp"

namespace runtime {

class Mutex;
class RwLock;

class [[nodiscard]] MutexGuard {
 public:
  MutexGuard(MutexGuard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
  MutexGuard& operator=(MutexGuard&& other) noexcept;
  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;
  ~MutexGuard();

 private:
  friend class Mutex;
  explicit MutexGuard(Mutex* m) noexcept : mutex_(m) {}
  Mutex* mutex_;
};

class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  boost::asio::awaitable<MutexGuard> lock();
  std::optional<MutexGuard> try_lock();
  // How many tasks are queued for the lock; lets tests wait until a waiter is in line.
  std::size_t queued();

 private:
  friend class MutexGuard;
  // Under mu_.
  bool take() noexcept;
  void hand_on();
  void unlock();

  std::mutex mu_;
  bool locked_ = false;
  detail::WaitList waiters_;
};

class [[nodiscard]] ReadGuard {
 public:
  ReadGuard(ReadGuard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
  ReadGuard& operator=(ReadGuard&& other) noexcept;
  ReadGuard(const ReadGuard&) = delete;
  ReadGuard& operator=(const ReadGuard&) = delete;
  ~ReadGuard();

 private:
  friend class RwLock;
  explicit ReadGuard(RwLock* l) noexcept : lock_(l) {}
  RwLock* lock_;
};

class [[nodiscard]] WriteGuard {
 public:
  WriteGuard(WriteGuard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
  WriteGuard& operator=(WriteGuard&& other) noexcept;
  WriteGuard(const WriteGuard&) = delete;
  WriteGuard& operator=(const WriteGuard&) = delete;
  ~WriteGuard();

 private:
  friend class RwLock;
  explicit WriteGuard(RwLock* l) noexcept : lock_(l) {}
  RwLock* lock_;
};

// Any number of readers, or one writer.
class RwLock {
 public:
  RwLock() = default;
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  boost::asio::awaitable<ReadGuard> read();
  boost::asio::awaitable<WriteGuard> write();
  std::optional<ReadGuard> try_read();
  std::optional<WriteGuard> try_write();
  // How many tasks are queued for the lock; lets tests wait until a waiter is in line.
  std::size_t queued();

 private:
  friend class ReadGuard;
  friend class WriteGuard;
  static constexpr int kReader = 0;
  static constexpr int kWriter = 1;

  bool take_read() noexcept;
  bool take_write() noexcept;
  void release_read();
  void release_write();
  // Under mu_.
  void drop_read();
  void drop_write();
  // Hands the lock to the waiters at the front of the queue that can have it now.
  void grant_waiters();
  template <class Take, class GiveBack>
  boost::asio::awaitable<void> wait_or_step_aside(Take take, int kind, GiveBack give_back);

  std::mutex mu_;
  std::size_t readers_ = 0;
  bool writer_ = false;
  detail::WaitList waiters_;
};

}  // namespace runtime
