// A runtime per test and a bounded way to run a task to its end.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "runtime/runtime.hpp"

namespace runtime_test {

inline constexpr auto kTestTimeout = std::chrono::seconds(10);

class RuntimeTest : public ::testing::Test {
 protected:
  // Runs `task` to its end, failing the test (and aborting the task) after kTestTimeout.
  template <class T>
  common::Result<T, runtime::Error> run(runtime::Task<T> task) {
    auto handle = rt->spawn(std::move(task));
    auto result = handle.wait_for(kTestTimeout);
    if (!result && result.error().kind == runtime::ErrorKind::Timeout) {
      handle.abort();
      ADD_FAILURE() << "task did not finish in time";
    }
    return result;
  }

  std::unique_ptr<runtime::Runtime> rt = runtime::Runtime::create(4).value();
};

}  // namespace runtime_test
