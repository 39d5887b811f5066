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
#include <type_traits>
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

// What a waiter that was woken but aborted before it resumed does with what it was handed:
// by default it passes the wake-up on to the next waiter, whom it may have been meant for.
struct PassTheWakeOn {
  WaitList* list;
  void operator()() const { list->wake_one(); }
};

// Its memory comes from the thread's recycling cache, as asio's own operations do, so that a
// steady stream of waits (a bridge task taking one value at a time) allocates nothing.
template <class Handler, class GiveBack>
class WaitOp final : public WaitNode {
 public:
  static WaitOp* create(Handler handler, std::mutex& owner_mu, WaitList& list, GiveBack give_back) {
    Allocator alloc;
    WaitOp* memory = alloc.allocate(1);
    try {
      return ::new (static_cast<void*>(memory))
          WaitOp(std::move(handler), owner_mu, list, std::move(give_back));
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

  WaitOp(Handler handler, std::mutex& owner_mu, WaitList& list, GiveBack give_back)
      : handler_(std::move(handler)),
        work_(boost::asio::prefer(boost::asio::get_associated_executor(handler_),
                                  boost::asio::execution::outstanding_work.tracked)),
        owner_mu_(owner_mu),
        list_(list),
        give_back_(std::move(give_back)) {}

 public:
  void wake(ErrorCode ec) override {
    handed_ = !ec;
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
      if (WaitList::queued(op)) {
        op->list_.remove(op);
        op->wake(boost::asio::error::operation_aborted);
        return;
      }
      // Woken, with the resumption still on its way: it gives back what it was handed instead
      // of carrying it into a task that is to stop.
      if (op->handed_) op->aborted_after_wake_ = true;
    }
  };

  struct Completion {
    std::unique_ptr<WaitOp, Destroy> op;
    ErrorCode ec;
    void operator()() {
      auto slot = boost::asio::get_associated_cancellation_slot(op->handler_);
      if (slot.is_connected()) slot.clear();
      // Set by the cancellation handler, which runs in this same context.
      if (op->aborted_after_wake_) {
        std::lock_guard lock(op->owner_mu_);
        op->give_back_();
        ec = boost::asio::error::operation_aborted;
      }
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
  GiveBack give_back_;
  bool handed_ = false;
  bool aborted_after_wake_ = false;
};

// Suspends the calling coroutine until `ready()` holds or an owner wakes it. `ready` runs under
// `mu` and may take what it finds (the mutex takes the lock there). A wake-up does not promise
// that the awaited state holds: callers check again. Throws operation_aborted when the task is
// aborted while it waits, also when the abort lands after the owner woke it and before it
// resumed: `give_back` then runs under `mu` and returns what was taken or handed over (the
// lock, the notification).
template <class Ready, class GiveBack = PassTheWakeOn>
boost::asio::awaitable<void> wait_on(std::mutex& mu, WaitList& list, Ready ready, int tag = 0,
                                     GiveBack give_back = PassTheWakeOn{nullptr}) {
  if constexpr (std::is_same_v<GiveBack, PassTheWakeOn>) give_back.list = &list;
  auto initiate = [mu = &mu, list = &list, tag, ready = std::move(ready),
                   give_back = std::move(give_back)](auto handler) mutable {
    using Handler = decltype(handler);
    std::unique_lock lock(*mu);
    auto* op =
        WaitOp<Handler, GiveBack>::create(std::move(handler), *mu, *list, std::move(give_back));
    op->tag = tag;
    if (ready()) {
      // Through the operation too, so that an abort before the resumption gives it back.
      op->watch_cancellation();
      op->wake(ErrorCode{});
      return;
    }
    list->push_back(op);
    op->watch_cancellation();
  };
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(ErrorCode)>(
      std::move(initiate), boost::asio::use_awaitable);
}

}  // namespace runtime::detail
