// The checks a session or a session game profile must pass before it enters the library or
// is written, and the key-code rewrite for the German keyboard layout.
#pragma once

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "game_sessions/error.hpp"
#include "game_sessions/records.hpp"

namespace game_sessions {

// The first failing check as InvalidData: a blank display name, providers that differ, a
// virtual input or input rule that does not read, then the controller profile's rule checks.
common::Result<void, Error> validate_session(const GameSession& session);

// A blank name; then per control a blank id, a blank name, an id given before (exact).
common::Result<void, Error> validate_profile(const GameProfile& profile);

// Every "code" of Quote, Semicolon, BracketLeft or BracketRight, at any depth, becomes the key
// in that place on a German keyboard: "Ä", "Ö", "Ü", "+".
void apply_german_key_codes(nlohmann::json& value);

}  // namespace game_sessions
