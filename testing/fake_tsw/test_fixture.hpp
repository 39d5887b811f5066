// The fixture of the suites that run a client against the fake game: a runtime, a fake game, a
// client of it and a fake clock per test, with bounded ways to run a task and to wait for a
// condition.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "common/clock.hpp"
#include "runtime/runtime.hpp"
#include "testing/fake_tsw/fake_tsw.hpp"
#include "tsw_client/client.hpp"

namespace fake_tsw {

inline constexpr auto kTaskLimit = std::chrono::seconds(10);

class FakeGameTest : public ::testing::Test {
 protected:
  std::shared_ptr<const tsw_client::TswClient> make_client(std::uint32_t timeout_ms = 1000) {
    tsw_client::TswConfig config;
    config.host = server.host();
    config.port = server.port();
    config.timeout_ms = timeout_ms;
    config.api_key = server.api_key();
    return tsw_client::TswClient::create(rt->executor(), config).value();
  }

  // Runs the task to its end; fails the test (and aborts the task) after kTaskLimit.
  template <class T>
  common::Result<T, runtime::Error> run(runtime::Task<T> task) {
    auto handle = rt->spawn(std::move(task));
    auto result = handle.wait_for(kTaskLimit);
    if (!result && result.error().kind == runtime::ErrorKind::Timeout) {
      handle.abort();
      ADD_FAILURE() << "task did not finish in time";
    }
    return result;
  }

  // Polls the condition every 2 ms; false when it still fails after `limit`.
  template <class F>
  static bool eventually(F&& condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  std::size_t count_requests(std::string_view method, std::string_view path_prefix) const {
    std::size_t n = 0;
    for (const auto& r : server.requests())
      if (r.method == method && r.path.rfind(path_prefix, 0) == 0) ++n;
    return n;
  }

  std::unique_ptr<runtime::Runtime> rt = runtime::Runtime::create(2).value();
  fake_tsw::Server server;
  std::shared_ptr<common::FakeClock> clock = std::make_shared<common::FakeClock>();
  std::shared_ptr<const tsw_client::TswClient> client = make_client();
};

}  // namespace fake_tsw
