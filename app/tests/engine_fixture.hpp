// An engine started in a temporary home with the fake platform and no input threads, for
// tests of the command table and the window; and a recorder of one call's answer.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands.hpp"
#include "engine/startup/start.hpp"
#include "platform/fake/fake_keyboard.hpp"
#include "platform/fake/fake_windows.hpp"
#include "testing/temp_dir.hpp"

namespace app_test {

inline engine::startup::EngineEnvironment fake_environment() {
  engine::startup::EngineEnvironment env;
  env.key_injector = std::make_shared<platform::fake::FakeKeyInjector>();
  env.windows = std::make_shared<platform::fake::FakeWindowSystem>();
  env.input_backends = {
      engine::sdl_input_backend([] {
        return common::Result<input_events::InputService, engine::core::Error>(
            common::unexpected(engine::core::Error::input_spawn_failed("no input in tests")));
      }),
      engine::raildriver_input_backend([] {
        return common::Result<input_events::InputService, engine::core::Error>(
            common::unexpected(engine::core::Error::raildriver_spawn_failed("no input in tests")));
      })};
  return env;
}

// Points HOME and the XDG folders at a temporary folder for its lifetime; with an account
// name, at a folder of that name inside it, as a user's home is named after the user, and HOME
// spells it with a doubled slash before the name, as a hand-set HOME may.
class TempHome {
 public:
  explicit TempHome(std::string_view account = {})
      : home_(account.empty() ? dir_.path() : dir_.path() / account) {
    std::filesystem::create_directories(home_);
    for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
      const char* old = std::getenv(v);
      saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
      ::unsetenv(v);
    }
    const std::string spelled =
        account.empty() ? home_.string() : dir_.path().string() + "//" + std::string(account);
    ::setenv("HOME", spelled.c_str(), 1);
  }
  ~TempHome() {
    for (auto& [name, value] : saved_) {
      if (value)
        ::setenv(name, value->c_str(), 1);
      else
        ::unsetenv(name);
    }
  }
  const std::filesystem::path& path() const { return home_; }
  // Removes the home now, for a process that ends without its destructors.
  void remove() { dir_.remove(); }

 private:
  testing_support::TempDir dir_;
  std::filesystem::path home_;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

inline std::shared_ptr<engine::Engine> start_engine(runtime::Runtime& rt) {
  auto store = std::make_shared<engine::core::log_store::LogStore>();
  auto slot = std::make_shared<logging::FilterSlot>(logging::Filter::at(logging::Level::Info));
  auto result = rt.spawn(engine::startup::engine_start(rt, store, slot, fake_environment()))
                    .wait_for(std::chrono::seconds(30));
  if (!result || !*result) return nullptr;
  return std::move(*result).value();
}

// Collects the one answer of a call.
class Answer {
 public:
  std::shared_ptr<app::shell::Reply> reply() {
    return std::make_shared<app::shell::Reply>([this](bool ok, std::string text) {
      std::lock_guard lock(mutex_);
      ok_ = ok;
      text_ = std::move(text);
      cv_.notify_all();
    });
  }
  // (ok, JSON text), or none when no answer came within a minute: a bound for a hang only,
  // since a loaded machine can take seconds over one synced file write.
  std::optional<std::pair<bool, std::string>> wait() {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::seconds(60), [&] { return ok_.has_value(); }))
      return std::nullopt;
    return std::make_pair(*ok_, text_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<bool> ok_;
  std::string text_;
};

}  // namespace app_test
