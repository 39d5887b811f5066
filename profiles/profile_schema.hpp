// The embedded JSON Schema (draft-07) of a controller profile document, and the schema stage of
// validation. The schema constrains shapes and ranges only; cross-references are the rule
// checks' and the control checks' (profile_validation.hpp, rule_checks.hpp).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace profiles::library {

// One finding of the schema stage.
struct ValidationIssue {
  std::string severity;  // "error" for every issue produced here
  // "schema_compile_error", "schema_violation" or "yaml_parse_error"
  std::string code;
  std::string message;
  // JSON Pointer of the offending value ("/bindings/2/mode", "" for the document itself);
  // unset for compile and YAML issues.
  std::optional<std::string> path;
  friend bool operator==(const ValidationIssue&, const ValidationIssue&) = default;
};

// The schema text, one constant of the program.
std::string_view embedded_profile_schema();

// Every violation of the document, in the validator's order; empty when it is valid. The
// schema is compiled on first use and then only read, so calls may run on any threads.
std::vector<ValidationIssue> validate_profile_schema(const nlohmann::json& document);

}  // namespace profiles::library
