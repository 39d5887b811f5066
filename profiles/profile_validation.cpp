/*
 * Decides whether a profile may be stored or loaded, through a chain of checks that ends at the
 * first stage with a finding. An imported text goes from YAML to JSON to the schema, and only then
 * through the typed reader. A profile in memory goes the other way: it is turned into JSON for the
 * same schema. Both chains share check_finite_numbers and find_control_problem, and the in-memory
 * chain ends with the rule checks. Loading a file takes the shorter road of
 * check_profile_controls.
 */
#include "profiles/profile_validation.hpp"

#include <cmath>
#include <unordered_set>

#include "codec/read.hpp"
#include "common/atomic_file.hpp"
#include "profiles/profile_yaml.hpp"
#include "profiles/rule_checks.hpp"

namespace profiles::library {

namespace {

std::string no_output_message(const ProfileControl& c) {
  return "control '" + c.id + "': must have at least one of endpoint, keys, or key defined";
}

// Messages "a" and "b" give "a; b". Issues of another severity are left out, as in has_error, so
// the text holds just what caused the refusal.
std::string join(const std::vector<ValidationIssue>& issues) {
  std::string out;
  for (const ValidationIssue& i : issues) {
    if (i.severity != "error") continue;
    if (!out.empty()) out += "; ";
    out += i.message;
  }
  return out;
}

bool has_error(const std::vector<ValidationIssue>& issues) {
  for (const ValidationIssue& i : issues) {
    if (i.severity == "error") return true;
  }
  return false;
}

}  // namespace

std::optional<ControlProblem> find_control_problem(const std::vector<ProfileControl>& controls) {
  // Holds views into the ids of controls, which stay valid because the vector is not changed
  // during the loop.
  std::unordered_set<std::string_view> ids;
  ids.reserve(controls.size());
  for (std::size_t i = 0; i < controls.size(); ++i) {
    const ProfileControl& c = controls[i];
    // The output is tested before the id, so a control with both problems reports the missing
    // output. With ids a, b, a that all have outputs, the third insert fails and the index is 2.
    if (!c.has_output()) return ControlProblem{i, no_output_message(c)};
    if (!ids.insert(c.id).second) return ControlProblem{i, "duplicate control id '" + c.id + "'"};
  }
  return std::nullopt;
}

// The unnamed pointer only selects this overload by its type. The record is built once, on the
// first call, and later calls return the same object.
const codec::Record<ValidationIssue>& codec_describe(const ValidationIssue*) {
  static const auto r = codec::Record<ValidationIssue>("ValidationIssue")
                            .field("severity", &ValidationIssue::severity)
                            .field("code", &ValidationIssue::code)
                            .field("message", &ValidationIssue::message)
                            .field("path", &ValidationIssue::path, codec::defaulted);
  return r;
}

std::vector<ValidationIssue> parse_profile_for_validation(std::string_view text) {
  auto tree = codec::parse_yaml(text);
  if (!tree) {
    return {ValidationIssue{"error", "yaml_parse_error", tree.error().to_string(), std::nullopt}};
  }
  // The schema stage takes nlohmann JSON, so the codec's tree is converted first; a failed
  // conversion is reported under the same code as unreadable YAML.
  auto document = codec::to_nlohmann_json(*tree);
  if (!document) {
    return {
        ValidationIssue{"error", "yaml_parse_error", document.error().to_string(), std::nullopt}};
  }
  auto issues = validate_profile_schema(*document);
  // Ending here means the typed read below only meets documents that fit the schema.
  if (!issues.empty()) return issues;
  // What the library would refuse on reading the text (a repeated key, a value the schema lets
  // through but the reader does not, a number no save could write back) is an issue here too.
  auto profile = parse_profile_yaml(text);
  if (!profile) {
    issues.push_back(
        ValidationIssue{"error", "yaml_parse_error", profile.error().to_string(), std::nullopt});
    return issues;
  }
  if (auto finite = check_finite_numbers(*profile); !finite) {
    issues.push_back(
        ValidationIssue{"error", "schema_violation", finite.error().text(), std::nullopt});
    return issues;
  }
  if (auto problem = find_control_problem(profile->controls)) {
    // The index counts from zero, as JSON Pointer does: a problem in the second control gives
    // "/controls/1".
    issues.push_back(ValidationIssue{"error", "schema_violation", problem->message,
                                     "/controls/" + std::to_string(problem->index)});
  }
  return issues;
}

common::Result<void, ProfileError> check_finite_numbers(const Profile& profile) {
  for (const Binding& b : profile.bindings) {
    if (auto m = check_finite(b)) return common::unexpected(ProfileError::schema_validation(*m));
  }
  for (const InputRule& r : profile.input_rules) {
    if (auto m = check_finite(r)) return common::unexpected(ProfileError::schema_validation(*m));
  }
  return {};
}

common::Result<void, ProfileError> validate_profile(const Profile& profile) {
  // Checked first: as null in the JSON forms such a number would only meet a vague type error,
  // and an export of the profile could not be read back.
  if (auto finite = check_finite_numbers(profile); !finite) return finite;
  const auto issues = validate_profile_schema(profile_to_json_value(profile));
  // Only issues of severity "error" refuse the profile here, whereas the import above stops at an
  // issue of any severity.
  if (has_error(issues)) return common::unexpected(ProfileError::schema_validation(join(issues)));
  if (auto problem = find_control_problem(profile.controls)) {
    return common::unexpected(ProfileError::schema_validation(problem->message));
  }
  return validate_profile_rules(profile.virtual_inputs, profile.input_rules);
}

// Runs neither the schema nor the rule checks. It tests has_output directly because
// find_control_problem would also refuse duplicate ids, which this check lets through.
common::Result<Profile, ProfileError> check_profile_controls(const std::filesystem::path& path) {
  auto text = common::read_file(path, kProfileFileMaxBytes);
  if (!text) return common::unexpected(ProfileError::io(path, text.error()));
  auto profile = parse_profile_yaml(*text);
  if (!profile) return common::unexpected(ProfileError::yaml_parse(path, profile.error()));
  for (const ProfileControl& c : profile->controls) {
    if (!c.has_output()) {
      return common::unexpected(ProfileError::schema_validation(no_output_message(c)));
    }
  }
  // The parsed result carries codec::Error as its error type, so the profile is moved out into a
  // result that carries ProfileError.
  return std::move(*profile);
}

}  // namespace profiles::library
