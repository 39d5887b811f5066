// Runs one coroutine to its end on a test's io_context, bounded in real time.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>

namespace fake_tsw {

namespace detail {
template <class T>
boost::asio::awaitable<std::optional<T>> optional_of(boost::asio::awaitable<T> task) {
  co_return std::optional<T>(co_await std::move(task));
}
}  // namespace detail

template <class T>
T block_on(boost::asio::io_context& io, boost::asio::awaitable<T> task,
           std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  // Results need not be default-constructible.
  auto future =
      boost::asio::co_spawn(io, detail::optional_of(std::move(task)), boost::asio::use_future);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("block_on: time limit");
    io.restart();
    io.run_for(std::chrono::milliseconds(5));
  }
  return std::move(*future.get());
}

// Runs the io_context until the condition holds; false when the limit passed first.
template <class F>
bool run_until(boost::asio::io_context& io, F&& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    io.restart();
    io.run_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace fake_tsw
