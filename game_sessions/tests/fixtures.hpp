// Small records shared by the tests of the session formats.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "game_sessions/records.hpp"

namespace game_sessions::testing {

inline common::UtcTime at(int y, unsigned mo, unsigned d, int h, int mi, int s,
                          std::int64_t ns = 0) {
  using namespace std::chrono;
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} +
         nanoseconds{ns};
}

inline common::Uuid uuid(std::string_view text) { return common::Uuid::parse(text).value(); }

// A Run 8 session without rule, calibration, preferred profile or stock id.
inline GameSession bare_session() {
  GameSession s;
  s.id = uuid("5d3c2a6e-8f41-4b7a-9c0d-1e2f3a4b5c6d");
  s.kind = GameSessionKind::Run8;
  s.display_name = "Run 8";
  s.capabilities = {true, false, EndpointCatalogKind::Run8Udp, DashboardProvider::Run8Monitor};
  s.dashboard_provider = DashboardProvider::Run8Monitor;
  s.output_backend = OutputBackend::Run8Udp;
  s.created_at = at(2025, 3, 1, 7, 5, 9);
  s.modified_at = at(2025, 3, 1, 7, 5, 9, 250'000'000);
  return s;
}

// A control with only its three required fields.
inline GameProfileControl plain_control(std::string id, std::string name,
                                        GameProfileControlType type) {
  GameProfileControl c;
  c.id = std::move(id);
  c.name = std::move(name);
  c.control_type = type;
  return c;
}

inline GameProfile bare_profile() {
  GameProfile p;
  p.id = uuid("0f1e2d3c-4b5a-4678-9abc-def012345678");
  p.session_id = uuid("5d3c2a6e-8f41-4b7a-9c0d-1e2f3a4b5c6d");
  p.name = "Default";
  p.bindings = nlohmann::json::object();
  p.created_at = at(2025, 3, 1, 7, 5, 9);
  p.modified_at = at(2025, 3, 1, 7, 5, 9);
  return p;
}

// A text and the part of the failure it must give; an empty error: the text reads.
struct ReadCase {
  std::string text;
  std::string error;
};

template <class Parse>
void expect_read_cases(Parse parse, const std::vector<ReadCase>& cases) {
  for (const auto& c : cases) {
    auto r = parse(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.text << "\n" << r.error().to_string();
    } else if (r) {
      ADD_FAILURE() << "read: " << c.text;
    } else {
      EXPECT_NE(r.error().to_string().find(c.error), std::string::npos) << c.text << "\n"
                                                                        << r.error().to_string();
    }
  }
}

}  // namespace game_sessions::testing
