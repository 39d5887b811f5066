// The checks a session or a session game profile must pass before it enters the library or
// is written, and the key-code rewrite for the German keyboard layout.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>
#include <unordered_map>

#include "common/result.hpp"
#include "game_sessions/error.hpp"
#include "game_sessions/records.hpp"

namespace game_sessions {

// The first failing check as InvalidData: a blank display name, providers that differ,
// a virtual input or input rule that does not read, then the controller profile's rule checks.
common::Result<void, Error> validate_session(const GameSession& session);

// A blank name; then per control a blank id, a blank name, an id given before (exact).
common::Result<void, Error> validate_profile(const GameProfile& profile);

// The most characters a name or an id that the user gives may have. Checked where one is
// written, not where a file is read, so that no stored file stops loading.
inline constexpr std::size_t kMaxNameCharacters = 256;

// InvalidData "{what} must not be longer than 256 characters" for a longer text.
common::Result<void, Error> check_name_length(std::string_view what, std::string_view text);

// The profile's controls by id, the first of each id (a valid profile has one of each); empty
// without a profile. What a save checks against the stored profile is looked up here, so that
// a save takes time in step with its controls, not with their square.
std::unordered_map<std::string_view, const GameProfileControl*> controls_by_id(
    const GameProfile* profile);

// check_name_length over the profile's name and its controls' ids and names. With the stored
// profile, a name or a control id that it already holds as it is passes: an edit is not refused
// for what the file held before.
common::Result<void, Error> check_profile_names(const GameProfile& profile,
                                                const GameProfile* stored = nullptr);

// Every "code" of Quote, Semicolon, BracketLeft or BracketRight, at any depth, becomes the key
// in that place on a German keyboard: "Ä", "Ö", "Ü", "+".
void apply_german_key_codes(nlohmann::json& value);

}  // namespace game_sessions
