// The fixture of the suites that run a client against the fake game: a runtime, a fake game, a
// client of it and a fake clock per test, with bounded ways to run a task and to wait for a
// condition. Requests time out only when the fake holds them: a client made with `deadlines`
// times out when the test lets the time pass, the others after seconds.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "common/clock.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sleeper.hpp"
#include "testing/eventually.hpp"
#include "testing/fake_tsw/fake_tsw.hpp"
#include "tsw_client/client.hpp"

namespace fake_tsw {

// How long a task may run before the test gives up on it; it only costs time when a task hangs, and
// a walk of thousands of listings in the sanitizer build on a loaded machine takes tens of seconds.
inline constexpr auto kTaskLimit = std::chrono::seconds(120);
// A request time-out in real time that only a request the fake holds reaches.
inline constexpr std::uint32_t kRequestTimeoutMs = 10000;

class FakeGameTest : public ::testing::Test {
 protected:
  std::shared_ptr<const tsw_client::TswClient> make_client(
      std::uint32_t timeout_ms = kRequestTimeoutMs,
      std::shared_ptr<runtime::Sleeper> deadline_clock = nullptr) {
    tsw_client::TswConfig config;
    config.host = server.host();
    config.port = server.port();
    config.timeout_ms = timeout_ms;
    config.api_key = server.api_key();
    return tsw_client::TswClient::create(rt->executor(), config, std::move(deadline_clock)).value();
  }
  // A client whose requests time out after `timeout_ms` on `deadlines`.
  std::shared_ptr<const tsw_client::TswClient> make_held_client(std::uint32_t timeout_ms) {
    return make_client(timeout_ms, deadlines);
  }

  // Runs the task to its end; fails the test (and aborts the task) after kTaskLimit.
  template <class T>
  common::Result<T, runtime::Error> run(runtime::Task<T> task) {
    return finish(rt->spawn(std::move(task)));
  }

  // Runs the task, whose client is a held one, through one more request below the prefix that
  // the fake holds: once the fake has it and its deadline is running, `timeout` passes on
  // `deadlines`, and the task runs on to its end.
  template <class T>
  common::Result<T, runtime::Error> run_through_held(runtime::Task<T> task, std::string_view method,
                                                     std::string_view path_prefix,
                                                     std::chrono::milliseconds timeout) {
    const std::size_t before = count_requests(method, path_prefix);
    auto handle = rt->spawn(std::move(task));
    const bool held = eventually([&] {
      return count_requests(method, path_prefix) > before && deadlines->pending().size() == 1;
    });
    if (!held) ADD_FAILURE() << "the fake never held " << method << " " << path_prefix;
    deadlines->advance(timeout);
    return finish(std::move(handle));
  }

  // The tests' bounded wait, as long as a task may run.
  template <class F>
  static bool eventually(F&& condition, std::chrono::milliseconds limit = kTaskLimit) {
    return testing_support::eventually(std::forward<F>(condition), limit);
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
  // The held clients' deadlines, on a clock of their own so that `clock` stays the tests'.
  std::shared_ptr<runtime::ManualSleeper> deadlines = std::make_shared<runtime::ManualSleeper>();
  std::shared_ptr<const tsw_client::TswClient> client = make_client();

 private:
  template <class T>
  static common::Result<T, runtime::Error> finish(runtime::JoinHandle<T> handle) {
    auto result = handle.wait_for(kTaskLimit);
    if (!result && result.error().kind == runtime::ErrorKind::Timeout) {
      handle.abort();
      ADD_FAILURE() << "task did not finish in time";
    }
    return result;
  }
};

}  // namespace fake_tsw
