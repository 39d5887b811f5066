// The two ids that most game commands start with, read in order.
#pragma once

#include <string_view>

#include "common/result.hpp"
#include "common/uuid.hpp"
#include "engine/commands/game/conventions.hpp"

namespace engine::commands::game {

struct ProfileIds {
  common::Uuid session;
  common::Uuid profile;
};

// `sessionId`, then the profile's id; the first that is no UUID is the failure.
inline common::Result<ProfileIds, std::string> parse_profile_ids(std::string_view session,
                                                                 std::string_view profile) {
  auto s = parse_uuid(session);
  if (!s) return common::unexpected(std::move(s.error()));
  auto p = parse_uuid(profile);
  if (!p) return common::unexpected(std::move(p.error()));
  return ProfileIds{*s, *p};
}

}  // namespace engine::commands::game
