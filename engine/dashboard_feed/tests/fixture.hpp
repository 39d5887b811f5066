// One fixture format for every reader test: values, their observation times, the read time and
// the connection.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>

#include "engine/dashboard_feed/lookup.hpp"

namespace engine::dashboard_feed::testing {

inline constexpr std::uint64_t kNow = 1'700'000'000'000;

struct BuiltRead {
  BuiltRead(std::unordered_map<std::string, nlohmann::json> values,
            std::unordered_map<std::string, std::uint64_t> observed, std::uint64_t now,
            bool connected)
      : map(std::move(values), std::move(observed)), ctx{map, now, connected} {}
  EndpointValueMap map;
  ReadContext ctx;
};

struct Values {
  std::uint64_t now_ms = kNow;
  bool connected = true;
  std::unordered_map<std::string, nlohmann::json> values;
  std::unordered_map<std::string, std::uint64_t> observed;

  // A value observed `age_ms` before the read.
  Values& at(const std::string& key, nlohmann::json value, std::uint64_t age_ms) {
    values[key] = std::move(value);
    observed[key] = now_ms - age_ms;
    return *this;
  }
  Values& fresh(const std::string& key, nlohmann::json value) {
    return at(key, std::move(value), 100);
  }
  Values& stale(const std::string& key, nlohmann::json value) {
    return at(key, std::move(value), 5000);
  }
  // A value without an observation time.
  Values& untimed(const std::string& key, nlohmann::json value) {
    values[key] = std::move(value);
    observed.erase(key);
    return *this;
  }
  Values& disconnected() {
    connected = false;
    return *this;
  }
  std::unique_ptr<BuiltRead> build() const {
    return std::make_unique<BuiltRead>(values, observed, now_ms, connected);
  }
};

}  // namespace engine::dashboard_feed::testing
