/*
 * Checks sessions and profiles and returns the first fault as an InvalidData error, or an empty
 * result. The validate functions look at one record alone, while check_profile_names also compares
 * with the stored profile, through the index that controls_by_id builds, and leaves out what has
 * not changed. apply_german_key_codes stands apart: it rewrites a JSON value in place and cannot
 * refuse.
 */
#include "game_sessions/validation.hpp"

#include <array>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "common/unicode.hpp"
#include "game_sessions/session_rules.hpp"
#include "profiles/rule_checks.hpp"

namespace game_sessions {

namespace {

bool blank(std::string_view text) { return common::trim_white_space(text).empty(); }

common::Result<void, Error> refuse(std::string message) {
  return common::unexpected(Error::invalid_data(std::move(message)));
}

}  // namespace

common::Result<void, Error> check_name_length(std::string_view what, std::string_view text) {
  // A text never has more characters than bytes, so up to 256 bytes need no counting. 150 times
  // "Ä" is 300 bytes, gets counted, and passes with 150.
  if (text.size() <= kMaxNameCharacters || common::count_characters(text) <= kMaxNameCharacters) {
    return {};
  }
  return refuse(std::string(what) + " must not be longer than " +
                std::to_string(kMaxNameCharacters) + " characters");
}

// The keys are views of the control ids and the values point into the profile's vector, so the map
// must not outlive the profile or a change to its controls.
std::unordered_map<std::string_view, const GameProfileControl*> controls_by_id(
    const GameProfile* profile) {
  std::unordered_map<std::string_view, const GameProfileControl*> out;
  if (!profile) return out;
  out.reserve(profile->controls.size());
  // emplace does not replace an entry, so a repeated id keeps its first control.
  for (const auto& control : profile->controls) out.emplace(control.id, &control);
  return out;
}

common::Result<void, Error> check_profile_names(const GameProfile& profile,
                                                const GameProfile* stored) {
  if (!stored || profile.name != stored->name) {
    if (auto ok = check_name_length("GameProfile name", profile.name); !ok) return ok;
  }
  const auto stored_controls = controls_by_id(stored);
  for (const auto& control : profile.controls) {
    const auto found = stored_controls.find(control.id);
    // Controls are matched by id alone. One whose id was edited finds no match and counts as new,
    // so its id and its name are both checked.
    const GameProfileControl* kept = found == stored_controls.end() ? nullptr : found->second;
    if (!kept) {
      if (auto ok = check_name_length("GameProfileControl id", control.id); !ok) return ok;
    }
    if (!kept || control.name != kept->name) {
      if (auto ok = check_name_length("GameProfileControl name", control.name); !ok) return ok;
    }
  }
  return {};
}

common::Result<void, Error> validate_session(const GameSession& session) {
  if (blank(session.display_name)) return refuse("GameSession display_name must not be empty");
  if (session.capabilities.dashboard_provider != session.dashboard_provider) {
    return refuse("capabilities.dashboard_provider must match dashboard_provider");
  }
  auto inputs = read_virtual_inputs(session.virtual_inputs);
  if (!inputs) return refuse("invalid virtual input definition: " + inputs.error());
  auto rules = read_input_rules(session.input_rules);
  if (!rules) return refuse("invalid input rule: " + rules.error());
  // Runs last because it needs both parsed lists; the returns above make sure that they hold
  // values here.
  if (auto checked = profiles::library::validate_profile_rules(*inputs, *rules); !checked) {
    return refuse(checked.error().to_string());
  }
  return {};
}

common::Result<void, Error> validate_profile(const GameProfile& profile) {
  if (blank(profile.name)) return refuse("GameProfile name must not be empty");
  // Holds views of the ids in the profile, which does not change during the loop, so no id is
  // copied.
  std::set<std::string_view> seen;
  for (const auto& control : profile.controls) {
    if (blank(control.id)) return refuse("GameProfileControl id must not be empty");
    if (blank(control.name)) return refuse("GameProfileControl name must not be empty");
    if (!seen.insert(control.id).second) {
      return refuse("duplicate GameProfileControl id '" + control.id + "'");
    }
  }
  return {};
}

void apply_german_key_codes(nlohmann::json& value) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kCodes = {{
      {"Quote", "\u00C4"},
      {"Semicolon", "\u00D6"},
      {"BracketLeft", "\u00DC"},
      {"BracketRight", "+"},
  }};
  if (value.is_array()) {
    for (auto& item : value) apply_german_key_codes(item);
  } else if (value.is_object()) {
    auto code = value.find("code");
    // The type is tested first because get_ref throws for a value that is not a string.
    if (code != value.end() && code->is_string()) {
      for (const auto& [us, de] : kCodes) {
        if (code->get_ref<const std::string&>() == us) {
          *code = std::string(de);
          break;
        }
      }
    }
    // Visits "code" again as well, but a string is neither array nor object, so that call does
    // nothing. No replacement is itself in the table, so a second run changes nothing.
    for (auto& [key, member] : value.items()) apply_german_key_codes(member);
  }
}

}  // namespace game_sessions
