// A fixture that points HOME and the XDG variables at a temporary folder for each test and
// restores the process's own values afterwards, so that no test touches the real home.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/temp_dir.hpp"

namespace engine_test {

class SavedEnv {
 public:
  explicit SavedEnv(std::vector<const char*> names) {
    for (const char* n : names) {
      const char* old = std::getenv(n);
      saved_.emplace_back(n, old ? std::optional<std::string>(old) : std::nullopt);
    }
  }
  ~SavedEnv() {
    for (auto& [name, value] : saved_) {
      if (value)
        ::setenv(name, value->c_str(), 1);
      else
        ::unsetenv(name);
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

class HomeTest : public testing_support::TempDirTest {
 protected:
  void SetUp() override {
    for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) ::unsetenv(v);
    ::setenv("HOME", dir_.path().c_str(), 1);
  }
  std::filesystem::path config() const { return dir_ / ".config/Kestrelink/config"; }
  std::filesystem::path local() const { return dir_ / ".local/share/Kestrelink"; }
  std::filesystem::path documents() const { return dir_ / "Documents"; }

  // settings.json aiming the simulator link at 127.0.0.1:port, with the key in a file of its own
  // and the request time-out given, if any.
  void write_tsw_settings(std::uint16_t port, const std::string& api_key,
                          std::optional<std::uint32_t> request_timeout_ms = std::nullopt) {
    std::filesystem::create_directories(config());
    const auto key_file = dir_.path() / "key.txt";
    std::ofstream(key_file) << api_key;
    std::ofstream(config() / "settings.json")
        << R"({"tsw6": {"host": "127.0.0.1", "port": )" << port
        << (request_timeout_ms ? ", \"request_timeout_ms\": " + std::to_string(*request_timeout_ms)
                               : std::string())
        << R"(, "api_key_path_override": ")" << key_file.string() << R"("}})";
  }

  SavedEnv env_{{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "KESTRELINK_LOG",
                 "KESTRELINK_3_0_EXPLICIT_SESSIONS", "KESTRELINK_3_0_SLIM_DASHBOARD_SNAPSHOTS",
                 "KESTRELINK_3_0_CONTROLLER_DESIGNER_RULES"}};
};

}  // namespace engine_test
