// The one waiting mechanism behind every asynchronous wait of the runtime (joins, locks,
// channels): a list of suspended coroutines, guarded by the owner's std::mutex, that the owner
// wakes when its state changes. Aborting a waiting task takes its entry off the list, so an
// aborted waiter never consumes a wake-up that was meant to hand it something.
#pragma once

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/recycling_allocator.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>

namespace runtime::detail {

using ErrorCode = boost::system::error_code;

class WaitList;

// One suspended waiter. Owned by the list while queued, then by its pending completion.
class WaitNode {
 public:
  virtual ~WaitNode() = default;
  // Schedules the waiter's resumption on its own executor; never resumes it inline. Called with
  // the owner's lock held, after the node has left the list.
  virtual void wake(ErrorCode ec) = 0;

  // Free for the owner's use (the reader-writer lock marks writers).
  int tag = 0;

 private:
  friend class WaitList;
  WaitNode* prev_ = nullptr;
  WaitNode* next_ = nullptr;
  bool queued_ = false;
};

// Intrusive FIFO of waiters. Every member is called with the owner's lock held.
class WaitList {
 public:
  WaitList() = default;
  WaitList(const WaitList&) = delete;
  WaitList& operator=(const WaitList&) = delete;

  bool empty() const noexcept { return head_ == nullptr; }
  std::size_t size() const noexcept { return size_; }
  WaitNode* front() const noexcept { return head_; }
  static bool queued(const WaitNode* n) noexcept { return n->queued_; }

  void push_back(WaitNode* n) noexcept {
    n->prev_ = tail_;
    n->next_ = nullptr;
    if (tail_) {
      tail_->next_ = n;
    } else {
      head_ = n;
    }
    tail_ = n;
    n->queued_ = true;
    ++size_;
  }

  void remove(WaitNode* n) noexcept {
    if (!n->queued_) return;
    if (n->prev_) {
      n->prev_->next_ = n->next_;
    } else {
      head_ = n->next_;
    }
    if (n->next_) {
      n->next_->prev_ = n->prev_;
    } else {
      tail_ = n->prev_;
    }
    n->prev_ = n->next_ = nullptr;
    n->queued_ = false;
    --size_;
  }

  // Takes the first waiter off the list and wakes it; false when nobody waits.
  bool wake_one(ErrorCode ec = {}) {
    WaitNode* n = head_;
    if (!n) return false;
    remove(n);
    n->wake(ec);
    return true;
  }

  void wake_all(ErrorCode ec = {}) {
    while (wake_one(ec)) {
    }
  }

 private:
  WaitNode* head_ = nullptr;
  WaitNode* tail_ = nullptr;
  std::size_t size_ = 0;
};

// Its memory comes from the thread's recycling cache, as asio's own operations do, so that a
// steady stream of waits (a bridge task taking one value at a time) allocates nothing.
template <class Handler>
class WaitOp final : public WaitNode {
 public:
  static WaitOp* create(Handler handler, std::mutex& owner_mu, WaitList& list) {
    Allocator alloc;
    WaitOp* memory = alloc.allocate(1);
    try {
      return ::new (static_cast<void*>(memory)) WaitOp(std::move(handler), owner_mu, list);
    } catch (...) {
      alloc.deallocate(memory, 1);
      throw;
    }
  }

 private:
  using Allocator = boost::asio::recycling_allocator<WaitOp>;
  struct Destroy {
    void operator()(WaitOp* op) const noexcept {
      op->~WaitOp();
      Allocator().deallocate(op, 1);
    }
  };

  WaitOp(Handler handler, std::mutex& owner_mu, WaitList& list)
      : handler_(std::move(handler)),
        work_(boost::asio::prefer(boost::asio::get_associated_executor(handler_),
                                  boost::asio::execution::outstanding_work.tracked)),
        owner_mu_(owner_mu),
        list_(list) {}

 public:
  void wake(ErrorCode ec) override {
    auto ex = boost::asio::get_associated_executor(handler_);
    boost::asio::post(ex, Completion{std::unique_ptr<WaitOp, Destroy>(this), ec});
  }

  // Installs the cancellation handler. Runs in the waiter's own context, like every
  // cancellation of it.
  void watch_cancellation() {
    auto slot = boost::asio::get_associated_cancellation_slot(handler_);
    if (slot.is_connected()) slot.template emplace<OnCancel>(this);
  }

 private:
  struct OnCancel {
    explicit OnCancel(WaitOp* o) noexcept : op(o) {}
    WaitOp* op;
    void operator()(boost::asio::cancellation_type_t type) const {
      if (type == boost::asio::cancellation_type::none) return;
      std::lock_guard lock(op->owner_mu_);
      // Already woken: the resumption is on its way and carries what was handed over.
      if (!WaitList::queued(op)) return;
      op->list_.remove(op);
      op->wake(boost::asio::error::operation_aborted);
    }
  };

  struct Completion {
    std::unique_ptr<WaitOp, Destroy> op;
    ErrorCode ec;
    void operator()() {
      auto slot = boost::asio::get_associated_cancellation_slot(op->handler_);
      if (slot.is_connected()) slot.clear();
      Handler handler = std::move(op->handler_);
      op.reset();
      std::move(handler)(ec);
    }
  };

  Handler handler_;
  decltype(boost::asio::prefer(std::declval<boost::asio::associated_executor_t<Handler>>(),
                               boost::asio::execution::outstanding_work.tracked)) work_;
  std::mutex& owner_mu_;
  WaitList& list_;
};

// Suspends the calling coroutine until `ready()` holds or an owner wakes it. `ready` runs under
// `mu` and may take what it finds (the mutex takes the lock there). A wake-up does not promise
// that the awaited state holds: callers check again. Throws operation_aborted when the task is
// aborted while it waits.
template <class Ready>
boost::asio::awaitable<void> wait_on(std::mutex& mu, WaitList& list, Ready ready, int tag = 0) {
  auto initiate = [mu = &mu, list = &list, tag, ready = std::move(ready)](auto handler) mutable {
    using Handler = decltype(handler);
    std::unique_lock lock(*mu);
    if (ready()) {
      lock.unlock();
      auto ex = boost::asio::get_associated_executor(handler);
      boost::asio::post(ex, [h = std::move(handler)]() mutable { std::move(h)(ErrorCode{}); });
      return;
    }
    auto* op = WaitOp<Handler>::create(std::move(handler), *mu, *list);
    op->tag = tag;
    list->push_back(op);
    op->watch_cancellation();
  };
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(ErrorCode)>(
      std::move(initiate), boost::asio::use_awaitable);
}

}  // namespace runtime::detail
