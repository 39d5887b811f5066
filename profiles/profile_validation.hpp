// Whether a profile document may enter the library: before a changed, added or imported
// profile is stored (validate_profile, parse_profile_for_validation) and when the library loads
// its files (check_profile_controls). Nothing here writes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.hpp"
#include "common/result.hpp"
#include "profiles/profile.hpp"
#include "profiles/profile_error.hpp"
#include "profiles/profile_schema.hpp"

namespace profiles::library {

// The JSON form of a finding: "severity", "code", "message", "path" in this order, an absent
// path as null. codec::to_json_text(issues) gives the array the commands answer with.
const codec::Record<ValidationIssue>& codec_describe(const ValidationIssue*);

// An imported YAML text tested as written (not migrated): a text that cannot be read gives one
// "yaml_parse_error" issue; otherwise the schema's issues. When there are none, the text is read
// as the library reads a profile: a failure of that read is one "yaml_parse_error" issue, a
// non-finite number or a control check below one "schema_violation" issue. Read with the
// codec's depth and alias-expansion limits.
std::vector<ValidationIssue> parse_profile_for_validation(std::string_view text);

// A profile held in memory, in this order: numbers that JSON cannot carry (NaN, infinities),
// the schema (its messages joined with "; "), the control checks, the rule checks. Every
// failure is SchemaValidation with the text that says why.
common::Result<void, ProfileError> validate_profile(const Profile& profile);
// SchemaValidation naming the first binding or rule field that holds a non-finite number.
common::Result<void, ProfileError> check_finite_numbers(const Profile& profile);

// Reads and parses a profile file and refuses it when a control has none of endpoint, keys
// and key: "control '<id>': must have at least one of endpoint, keys, or key defined".
common::Result<Profile, ProfileError> check_profile_controls(const std::filesystem::path& path);

// The first control that the library could not use: one without endpoint, keys and key, or
// one whose id an earlier control already has ("duplicate control id '<id>'").
struct ControlProblem {
  std::size_t index = 0;
  std::string message;
};
std::optional<ControlProblem> find_control_problem(const std::vector<ProfileControl>& controls);

}  // namespace profiles::library
