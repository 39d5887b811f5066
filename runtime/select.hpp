// Waiting on several sources at once: `co_await select(order, a, b, ...)` completes with the
// result of the first source that is ready, as a std::variant whose index is the position of
// that source among the arguments.
//
// How it behaves:
// - Every source is first checked without waiting. When several are ready, the order of the
//   checks decides: SelectOrder::Biased checks in argument order (the first argument wins),
//   SelectOrder::Random in a fresh random order each time (no source can starve the others).
//   Exactly one source is taken from; the others are left as they were.
// - When none is ready, the task waits until one of them may be ready, then checks again.
//   Waiting never takes anything, so a source that loses keeps its value for the next receive:
//   nothing is lost, and the waits of the losers are cancelled.
// - Aborting the task ends the wait like any other suspension point.
//
// Sources, passed by reference (lvalues) or by value (temporaries), and what they yield:
// - mpsc::Receiver<T>: std::optional<T>, nullopt when the channel is closed;
// - broadcast::Receiver<T>: Result<T, Error>, Lagged or Closed;
// - oneshot::Receiver<T>: Result<T, Error>, Closed when the sender was dropped;
// - Interval: the scheduled instant of the tick (the tick is taken);
// - Deadline: std::monostate once the instant has passed (a time-out branch).
#pragma once

#include <algorithm>
#include <array>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <numeric>
#include <optional>
#include <random>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/result.hpp"
#include "runtime/broadcast.hpp"
#include "runtime/error.hpp"
#include "runtime/mpsc.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/timer.hpp"

namespace runtime {

enum class SelectOrder { Biased, Random };

// A point in time as a source for select.
class Deadline {
 public:
  explicit Deadline(MonoInstant at) : at_(at) {}
  static Deadline after(Duration d) { return Deadline(std::chrono::steady_clock::now() + d); }
  MonoInstant at() const noexcept { return at_; }
  bool passed() const { return std::chrono::steady_clock::now() >= at_; }
  boost::asio::awaitable<void> ready() const { return sleep_until(at_); }

 private:
  MonoInstant at_;
};

namespace detail {

// poll_source: the source's result if it is ready now, taking it; nullopt otherwise.
template <class T>
std::optional<std::optional<T>> poll_source(mpsc::Receiver<T>& rx) {
  std::optional<std::optional<T>> out;
  auto r = rx.try_recv();
  if (r) {
    out.emplace(std::move(*r));
  } else if (r.error().kind == ErrorKind::Closed) {
    out.emplace(std::nullopt);
  }
  return out;
}

template <class T>
std::optional<common::Result<T, Error>> poll_source(broadcast::Receiver<T>& rx) {
  auto r = rx.try_recv();
  if (!r && r.error().kind == ErrorKind::Empty) return std::nullopt;
  return r;
}

template <class T>
std::optional<common::Result<T, Error>> poll_source(oneshot::Receiver<T>& rx) {
  auto r = rx.try_recv();
  if (!r && r.error().kind == ErrorKind::Empty) return std::nullopt;
  return r;
}

inline std::optional<MonoInstant> poll_source(Interval& interval) { return interval.try_tick(); }

inline std::optional<std::monostate> poll_source(const Deadline& deadline) {
  if (!deadline.passed()) return std::nullopt;
  return std::monostate{};
}

template <class H>
struct Unwrapped {
  using type = H;
};
template <class S>
struct Unwrapped<std::reference_wrapper<S>> {
  using type = S;
};

template <class H>
decltype(auto) unwrap(H& held) {
  if constexpr (std::is_same_v<typename Unwrapped<H>::type, H>) {
    return (held);
  } else {
    return held.get();
  }
}

// Lvalue sources are kept by reference, temporaries by value.
template <class S>
using Held =
    std::conditional_t<std::is_lvalue_reference_v<S>,
                       std::reference_wrapper<std::remove_reference_t<S>>, std::remove_cvref_t<S>>;

template <class H>
using PollResult =
    typename decltype(poll_source(std::declval<typename Unwrapped<H>::type&>()))::value_type;

inline std::minstd_rand& select_rng() {
  thread_local std::minstd_rand rng(std::random_device{}());
  return rng;
}

template <std::size_t I, class Out, class S>
bool poll_into(S& source, std::optional<Out>& out) {
  auto r = poll_source(source);
  if (!r) return false;
  out.emplace(std::in_place_index<I>, std::move(*r));
  return true;
}

template <class Out, class Sources, std::size_t... I>
bool poll_at(Sources& sources, std::size_t i, std::optional<Out>& out, std::index_sequence<I...>) {
  return ((i == I && poll_into<I>(std::get<I>(sources), out)) || ...);
}

template <class Sources, std::size_t... I>
boost::asio::awaitable<void> wait_any(Sources& sources, std::index_sequence<I...>) {
  auto ex = co_await boost::asio::this_coro::executor;
  // Each wait runs as a child on this task's executor; the first to finish cancels the rest.
  // Their outcomes do not matter: the sources are checked again.
  co_await boost::asio::experimental::make_parallel_group(
      boost::asio::co_spawn(ex, std::get<I>(sources).ready(), boost::asio::deferred)...)
      .async_wait(boost::asio::experimental::wait_for_one(), boost::asio::use_awaitable);
}

template <class... H>
boost::asio::awaitable<std::variant<PollResult<H>...>> select_impl(SelectOrder order, H... held) {
  using Out = std::variant<PollResult<H>...>;
  constexpr std::size_t kCount = sizeof...(H);
  auto sources = std::tie(unwrap(held)...);
  std::array<std::size_t, kCount> checks{};
  std::iota(checks.begin(), checks.end(), std::size_t{0});
  for (;;) {
    if (order == SelectOrder::Random) std::shuffle(checks.begin(), checks.end(), select_rng());
    std::optional<Out> out;
    for (std::size_t i : checks) {
      if (poll_at(sources, i, out, std::make_index_sequence<kCount>{})) break;
    }
    if (out) co_return std::move(*out);
    co_await wait_any(sources, std::make_index_sequence<kCount>{});
  }
}

}  // namespace detail

template <class... S>
auto select(SelectOrder order, S&&... sources) {
  static_assert(sizeof...(S) > 0, "select needs at least one source");
  return detail::select_impl(order, detail::Held<S&&>(std::forward<S>(sources))...);
}

}  // namespace runtime
