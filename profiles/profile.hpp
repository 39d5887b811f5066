// The controller profile document: which train controls a set of hardware drives, through
// which bindings, virtual inputs and input rules, with a few descriptive texts. It carries no
// identity of its own (id, file name and timestamps are the library entry's).
//
// Every road goes through the codec record below:
//   profile_from_json_text(text)     the `controller_profile` of an export (object or array)
//   profile_from_json(value)         the `profile` argument of update_profile
//   profile_to_json_text(p, layout)  exports (Indented) and command answers (Compact)
//   profile_to_json_value(p)         the value that validation checks against the schema
// YAML files: profile_yaml.hpp.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.hpp"
#include "profiles/alias.hpp"
#include "profiles/binding.hpp"
#include "profiles/input_rule.hpp"
#include "profiles/loco_match.hpp"
#include "profiles/profile_control.hpp"
#include "profiles/virtual_input.hpp"

namespace profiles {

inline constexpr std::uint32_t kCurrentSchemaVersion = 4;

struct Profile {
  std::uint32_t schema_version = kCurrentSchemaVersion;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> author;
  std::optional<std::string> version;
  std::optional<std::string> group;
  std::vector<std::string> exposed_controls;
  std::vector<ProfileControl> controls;
  // Names a parent profile; kept and written, never resolved.
  std::optional<std::string> inherits;
  Aliases aliases;
  LocoMatch match;
  std::vector<Binding> bindings;
  // Free-form layout data; never a JSON null (null reads as absent).
  std::optional<nlohmann::json> mapping_blueprint;
  std::vector<VirtualInput> virtual_inputs;
  std::vector<InputRule> input_rules;
  FeatureFlags feature_flags;

  // A new document: the current schema version, the name, version "1.0.0", nothing else.
  static Profile create(std::string name);

  friend bool operator==(const Profile&, const Profile&) = default;
};
const codec::Record<Profile>& codec_describe(const Profile*);

common::Result<Profile, codec::Error> profile_from_json_text(std::string_view text);
common::Result<Profile, codec::Error> profile_from_json(const nlohmann::json& value);

std::string profile_to_json_text(const Profile& profile,
                                 codec::JsonLayout layout = codec::JsonLayout::Compact);

// Members sorted by name; single-precision numbers carried as their shortest decimal (0.01f
// as 0.01, not 0.009999999776482582), so that a value entered at a schema bound passes it;
// NaN and infinities are null.
nlohmann::json profile_to_json_value(const Profile& profile);

}  // namespace profiles
