// The context frame of a phone's stream: what its payload carries, and which changes of the
// snapshot give a new context signature and so a new frame.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "companion/dmi_frames.hpp"

namespace companion {
namespace {

using engine::dmi::DmiSnapshot;
using nlohmann::json;

// Each test starts from this snapshot. Its values differ from those the signature cases assign,
// for example sequence 7 against 8 and latitude 51.5 against 52.0, so each case really changes its
// field.
DmiSnapshot snapshot() {
  DmiSnapshot s;
  s.sequence = 7;
  s.generated_at_ms = 1000;
  s.identity.service_name.value = "1A23";
  s.identity.geolocation.latitude.value = 51.5;
  s.identity.geolocation.longitude.value = -0.1;
  s.weather.enabled = true;
  s.weather.state = engine::core::LiveWeatherState::Live;
  s.weather.last_poll_at = common::UtcTime(std::chrono::seconds(100));
  return s;
}

TEST(CompanionDmiContext, ThePayloadCarriesTheSequenceAndThePositionInsideTheIdentity) {
  const json payload = build_dmi_context_payload(snapshot());
  EXPECT_EQ(payload.at("sequence"), 7);
  EXPECT_EQ(payload.at("generated_at_ms"), 1000);
  // The position may appear only under the identity; a second copy at the top level would fail
  // here.
  EXPECT_FALSE(payload.contains("geolocation"));
  EXPECT_EQ(payload.at("identity").at("geolocation").at("latitude").at("value"), 51.5);
  EXPECT_EQ(payload.at("identity").at("service_name").at("value"), "1A23");
  // The fixture sets last_poll_at, so at least that key is missing because the payload drops it
  // and not because it had no value.
  for (const char* key :
       {"last_attempt_at", "next_retry_at", "last_poll_at", "last_lat", "last_lon",
        "transition_started_at", "transition_ends_at", "transition_progress"}) {
    EXPECT_FALSE(payload.at("weather").contains(key)) << key;
  }
  // The fixture leaves message, last_applied and last_error alone, so these keys must be written
  // even when nothing was assigned to them.
  for (const char* key : {"enabled", "state", "message", "last_applied", "last_error"}) {
    EXPECT_TRUE(payload.at("weather").contains(key)) << key;
  }
  EXPECT_EQ(payload.at("weather").at("state"), "live");
}

TEST(CompanionDmiContext, TheSignatureIgnoresExactlyWhatChangesOnEverySnapshot) {
  const std::string base = dmi_context_signature(snapshot());
  // Differs from the fixture's last_poll_at of 100 seconds; with the same instant that case would
  // change nothing and prove nothing.
  const common::UtcTime later(std::chrono::seconds(200));
  using Change = std::function<void(DmiSnapshot&)>;
  // The observation time of service_name is ignored here, while its value is counted further down:
  // the signature follows what a field says, not when it was seen.
  const std::pair<const char*, Change> ignored[] = {
      {"sequence", [](DmiSnapshot& s) { s.sequence = 8; }},
      {"generated_at_ms", [](DmiSnapshot& s) { s.generated_at_ms = 2000; }},
      {"geolocation", [](DmiSnapshot& s) { s.identity.geolocation.latitude.value = 52.0; }},
      {"observation time", [](DmiSnapshot& s) { s.identity.service_name.observed_at_ms = 5; }},
      {"last_attempt_at", [&](DmiSnapshot& s) { s.weather.last_attempt_at = later; }},
      {"next_retry_at", [&](DmiSnapshot& s) { s.weather.next_retry_at = later; }},
      {"last_poll_at", [&](DmiSnapshot& s) { s.weather.last_poll_at = later; }},
      {"last_lat", [](DmiSnapshot& s) { s.weather.last_lat = 52.0; }},
      {"last_lon", [](DmiSnapshot& s) { s.weather.last_lon = 1.0; }},
      {"transition_started_at", [&](DmiSnapshot& s) { s.weather.transition_started_at = later; }},
      {"transition_ends_at", [&](DmiSnapshot& s) { s.weather.transition_ends_at = later; }},
      {"transition_progress", [](DmiSnapshot& s) { s.weather.transition_progress = 0.5f; }},
  };
  for (const auto& [name, change] : ignored) {
    // A fresh snapshot per case keeps changes from adding up, so a failure points at the one named
    // field.
    DmiSnapshot s = snapshot();
    change(s);
    EXPECT_EQ(dmi_context_signature(s), base) << name;
  }
  // The counterpart of the ignored list: a signature that never changed would pass the loop above
  // but fails here.
  const std::pair<const char*, Change> counted[] = {
      {"weather state",
       [](DmiSnapshot& s) { s.weather.state = engine::core::LiveWeatherState::Fetching; }},
      {"weather error", [](DmiSnapshot& s) { s.weather.last_error = "down"; }},
      {"service", [](DmiSnapshot& s) { s.identity.service_name.value = "2B34"; }},
  };
  for (const auto& [name, change] : counted) {
    DmiSnapshot s = snapshot();
    change(s);
    EXPECT_NE(dmi_context_signature(s), base) << name;
  }
}

}  // namespace
}  // namespace companion
