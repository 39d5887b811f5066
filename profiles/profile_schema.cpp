/*
 * Checks a profile, given as a JSON value, against a JSON Schema embedded as text and reports
 * violations with their place in the document. The first validation parses and compiles the schema
 * into a function-local static; later ones reuse the result, be it a schema or the reason
 * compiling failed. Each call then runs its own validator over the document and turns valijson's
 * errors into issues, with their context rewritten as a JSON Pointer. Problems in the document or
 * in compiling come back as issues, whereas schema text that is not JSON ends the process.
 */
#include "profiles/profile_schema.hpp"

// Compile failures become an issue instead of an abort.
#define VALIJSON_USE_EXCEPTIONS 1
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>

namespace profiles::library {

namespace {

// The document as the program itself writes it must pass: notch_keyboard has a branch, curve
// objects are told apart by their own keys (the writers carry no `type`), a lookup table may
// have any length the reader takes, and single-precision values arrive as their shortest
// decimal (profile_to_json_value), so 0.01 meets a minimum of 0.01.
constexpr std::string_view kSchema = R"schema({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "$id": "https://kestrelink.app/profile.schema.json",
  "title": "Kestrelink Profile",
  "description": "schema_version 1-4. See docs/03_profiles.md for full documentation.",
  "type": "object",
  "required": ["schema_version", "name"],
  "properties": {
    "schema_version": { "type": "integer", "enum": [2, 3, 4] },
    "name": { "type": "string", "minLength": 1, "maxLength": 80 },
    "description": { "type": "string", "maxLength": 500 },
    "author": { "type": "string", "maxLength": 80 },
    "version": { "type": "string", "pattern": "^\\d+\\.\\d+\\.\\d+$" },
    "kind": { "enum": ["custom"] },
    "group": { "type": "string" },
    "exposed_controls": { "type": "array", "items": { "type": "string" } },
    "controls": { "type": "array", "items": { "$ref": "#/definitions/profile_control" } },
    "inherits": { "type": "string" },
    "match": {
      "type": "object",
      "properties": {
        "object_class_exact": { "type": "array", "items": { "type": "string" } },
        "object_class_contains": { "type": "array", "items": { "type": "string" } },
        "object_class_regex": { "type": "array", "items": { "type": "string" } }
      }
    },
    "aliases": {
      "type": "object",
      "additionalProperties": {
        "oneOf": [
          { "type": "string" },
          {
            "type": "object",
            "properties": {
              "endpoint": { "type": "string" },
              "action": { "type": "string" },
              "is_optional": { "type": "boolean", "default": false },
              "fallback": { "type": "string" }
            }
          }
        ]
      }
    },
    "bindings": { "type": "array", "items": { "$ref": "#/definitions/binding" } },
    "mapping_blueprint": { "type": "object" },
    "virtual_inputs": { "type": "array", "items": { "$ref": "#/definitions/virtual_input" } },
    "input_rules": { "type": "array", "items": { "$ref": "#/definitions/input_rule" } },
    "feature_flags": {
      "type": "object",
      "properties": { "single_release_brake": { "type": "boolean" } }
    }
  },
  "definitions": {
    "profile_control": {
      "type": "object",
      "required": ["id", "name", "type"],
      "properties": {
        "id": { "type": "string" },
        "name": { "type": "string" },
        "type": { "enum": ["axis", "button"] },
        "endpoint": { "type": "string" },
        "keys": {
          "type": "object",
          "required": ["increase", "decrease"],
          "properties": {
            "increase": { "type": "string" },
            "decrease": { "type": "string" }
          }
        },
        "key": { "type": "string" }
      }
    },
    "virtual_input": {
      "type": "object",
      "required": ["id", "name", "type"],
      "properties": {
        "id": { "type": "string", "minLength": 1 },
        "name": { "type": "string", "minLength": 1 },
        "type": { "enum": ["button", "axis"] }
      }
    },
    "input_rule": {
      "type": "object",
      "required": ["id", "name"],
      "properties": {
        "id": { "type": "string", "minLength": 1 },
        "name": { "type": "string", "minLength": 1 },
        "enabled": { "type": "boolean", "default": true },
        "cooldown_ms": { "type": "integer", "minimum": 0 }
      },
      "oneOf": [
        {
          "required": ["source", "trigger", "output"],
          "properties": {
            "source": { "$ref": "#/definitions/input_rule_source" },
            "trigger": { "$ref": "#/definitions/input_rule_trigger" },
            "output": { "$ref": "#/definitions/input_rule_output" }
          }
        },
        {
          "required": ["kind", "modifier", "target", "output"],
          "properties": {
            "kind": { "const": "modifier_combo" },
            "modifier": { "$ref": "#/definitions/input_rule_source" },
            "target": { "$ref": "#/definitions/input_rule_source" },
            "output": { "$ref": "#/definitions/modifier_combo_output" }
          }
        }
      ]
    },
    "input_rule_source": {
      "type": "object",
      "required": ["device"],
      "properties": { "device": { "type": "string", "minLength": 1 } },
      "oneOf": [
        { "required": ["axis"], "properties": { "axis": { "type": "integer", "minimum": 0 } } },
        { "required": ["button"], "properties": { "button": { "type": "integer", "minimum": 0 } } },
        {
          "required": ["hat"],
          "properties": {
            "hat": { "type": "integer", "minimum": 0 },
            "direction": { "enum": ["N", "NE", "E", "SE", "S", "SW", "W", "NW", "Center"] }
          }
        }
      ]
    },
    "input_rule_trigger": {
      "oneOf": [
        {
          "type": "object",
          "required": ["type"],
          "properties": { "type": { "const": "button_pressed" } }
        },
        {
          "type": "object",
          "required": ["type"],
          "properties": { "type": { "const": "button_released" } }
        },
        {
          "type": "object",
          "required": ["type"],
          "properties": { "type": { "const": "button_changed" } }
        },
        {
          "type": "object",
          "required": ["type", "min_ms"],
          "properties": {
            "type": { "const": "button_held" },
            "min_ms": { "type": "integer", "minimum": 0 }
          }
        },
        {
          "type": "object",
          "required": ["type", "threshold"],
          "properties": {
            "type": { "const": "axis_crosses_above" },
            "threshold": { "type": "number", "minimum": -1, "maximum": 1 },
            "release_point": { "type": "number", "minimum": -1, "maximum": 1 }
          }
        },
        {
          "type": "object",
          "required": ["type", "threshold"],
          "properties": {
            "type": { "const": "axis_crosses_below" },
            "threshold": { "type": "number", "minimum": -1, "maximum": 1 },
            "release_point": { "type": "number", "minimum": -1, "maximum": 1 }
          }
        },
        {
          "type": "object",
          "required": ["type", "min", "max"],
          "properties": {
            "type": { "const": "axis_in_range" },
            "min": { "type": "number", "minimum": -1, "maximum": 1 },
            "max": { "type": "number", "minimum": -1, "maximum": 1 },
            "release_min": { "type": "number", "minimum": -1, "maximum": 1 },
            "release_max": { "type": "number", "minimum": -1, "maximum": 1 }
          }
        },
        {
          "type": "object",
          "required": ["type", "steps"],
          "properties": {
            "type": { "const": "sequence" },
            "steps": { "type": "array", "items": { "$ref": "#/definitions/input_rule_sequence_step" } },
            "timeout_ms": { "type": "integer", "minimum": 0 }
          }
        }
      ]
    },
    "input_rule_sequence_step": {
      "oneOf": [
        {
          "type": "object",
          "required": ["type", "button"],
          "properties": {
            "type": { "const": "button_pressed" },
            "button": { "type": "integer", "minimum": 0 }
          }
        },
        {
          "type": "object",
          "required": ["type", "button"],
          "properties": {
            "type": { "const": "button_released" },
            "button": { "type": "integer", "minimum": 0 }
          }
        },
        {
          "type": "object",
          "required": ["type", "axis", "threshold"],
          "properties": {
            "type": { "const": "axis_above" },
            "axis": { "type": "integer", "minimum": 0 },
            "threshold": { "type": "number", "minimum": -1, "maximum": 1 },
            "min_ms": { "type": "integer", "minimum": 0 }
          }
        },
        {
          "type": "object",
          "required": ["type", "axis", "threshold"],
          "properties": {
            "type": { "const": "axis_below" },
            "axis": { "type": "integer", "minimum": 0 },
            "threshold": { "type": "number", "minimum": -1, "maximum": 1 },
            "min_ms": { "type": "integer", "minimum": 0 }
          }
        }
      ]
    },
    "input_rule_output": {
      "oneOf": [
        {
          "type": "object",
          "required": ["type", "virtual_input_id"],
          "properties": {
            "type": { "const": "tap_virtual_button" },
            "virtual_input_id": { "type": "string", "minLength": 1 },
            "hold_ms": { "type": "integer", "minimum": 0 }
          }
        },
        {
          "type": "object",
          "required": ["type", "virtual_input_id"],
          "properties": {
            "type": { "const": "hold_virtual_button" },
            "virtual_input_id": { "type": "string", "minLength": 1 }
          }
        },
        {
          "type": "object",
          "required": ["type", "virtual_input_id"],
          "properties": {
            "type": { "const": "release_virtual_button" },
            "virtual_input_id": { "type": "string", "minLength": 1 }
          }
        },
        {
          "type": "object",
          "required": ["type", "virtual_input_id"],
          "properties": {
            "type": { "const": "toggle_virtual_button" },
            "virtual_input_id": { "type": "string", "minLength": 1 }
          }
        }
      ]
    },
    "modifier_combo_output": {
      "oneOf": [
        {
          "type": "object",
          "required": ["type", "virtual_input_id"],
          "properties": {
            "type": { "const": "virtual_button" },
            "virtual_input_id": { "type": "string", "minLength": 1 },
            "mode": { "enum": ["tap", "hold", "toggle"] },
            "hold_ms": { "type": "integer", "minimum": 0 }
          }
        },
        {
          "type": "object",
          "required": ["type", "virtual_input_id"],
          "properties": {
            "type": { "const": "virtual_axis" },
            "virtual_input_id": { "type": "string", "minLength": 1 },
            "rest_value": { "type": "number", "minimum": -1, "maximum": 1 }
          }
        }
      ]
    },
    "binding": {
      "type": "object",
      "required": ["source", "target", "mode"],
      "properties": {
        "id": { "type": "integer" },
        "comment": { "type": "string" },
        "source": { "$ref": "#/definitions/binding_source" },
        "target": { "type": "string" },
        "mode": { "$ref": "#/definitions/mode" },
        "deadzone_center": { "type": "number", "minimum": 0.01, "maximum": 0.5 },
        "curve": { "$ref": "#/definitions/curve" },
        "invert": { "type": "boolean", "default": false },
        "priority": { "enum": ["bulk", "interactive", "emergency"] }
      }
    },
    "binding_source": {
      "type": "object",
      "required": ["device"],
      "properties": { "device": { "type": "string" } },
      "oneOf": [
        { "required": ["axis"], "properties": { "axis": { "type": "integer", "minimum": 0 } } },
        { "required": ["button"], "properties": { "button": { "type": "integer", "minimum": 0 } } },
        {
          "required": ["hat"],
          "properties": {
            "hat": { "type": "integer", "minimum": 0 },
            "direction": { "enum": ["N", "NE", "E", "SE", "S", "SW", "W", "NW", "Center"] }
          }
        },
        { "required": ["encoder"], "properties": { "encoder": { "type": "integer", "minimum": 0 } } },
        {
          "required": ["virtual_button"],
          "properties": { "virtual_button": { "type": "string", "minLength": 1 } }
        },
        {
          "required": ["virtual_axis"],
          "properties": { "virtual_axis": { "type": "string", "minLength": 1 } }
        }
      ]
    },
    "mode": {
      "oneOf": [
        {
          "type": "object",
          "required": ["type"],
          "properties": { "type": { "const": "direct_absolute" } }
        },
        {
          "type": "object",
          "required": ["type"],
          "properties": { "type": { "const": "direct_bipolar" } }
        },
        {
          "type": "object",
          "required": ["type"],
          "properties": {
            "type": { "const": "unipolar_from_bipolar" },
            "fold": { "enum": ["clamp_positive", "absolute_value"] }
          }
        },
        {
          "type": "object",
          "required": ["type"],
          "properties": {
            "type": { "const": "rate_control" },
            "max_rate": { "type": "number", "exclusiveMinimum": 0 },
            "deadzone_center": { "type": "number", "minimum": 0.01, "maximum": 0.5 },
            "curve": { "enum": ["linear", "expo"] },
            "clamp_min": { "type": "number" },
            "clamp_max": { "type": "number" },
            "zero_snap_threshold": { "type": "number", "minimum": 0 }
          }
        },
        {
          "type": "object",
          "required": ["type"],
          "properties": {
            "type": { "const": "spring_detent" },
            "activation_threshold": { "type": "number", "minimum": 0, "maximum": 1 },
            "hold_ms": { "type": "integer", "minimum": 0 },
            "min_repeat_hz": { "type": "number", "minimum": 0.1, "maximum": 20 },
            "max_repeat_hz": { "type": "number", "minimum": 0.1, "maximum": 20 },
            "step_on_commit": { "type": "number" },
            "hold_threshold": { "type": "number", "minimum": 0, "maximum": 1 },
            "direction": { "enum": ["symmetric", "positive_only", "negative_only"] }
          }
        },
        {
          "type": "object",
          "required": ["type"],
          "properties": {
            "type": { "const": "spring_mode" },
            "behavior": { "enum": ["hold_relative"] },
            "activation_threshold": { "type": "number", "minimum": 0.01, "maximum": 0.2 },
            "release_threshold": { "type": "number", "minimum": 0.01, "maximum": 0.2 },
            "direction": { "enum": ["symmetric", "positive_only", "negative_only"] }
          }
        },
        {
          "type": "object",
          "required": ["type"],
          "properties": {
            "type": { "const": "incremental" },
            "step": { "type": "number", "exclusiveMinimum": 0 },
            "direction": { "enum": ["increase", "decrease"] },
            "repeat_delay_ms": { "type": "integer", "minimum": 0 },
            "repeat_rate_hz": { "type": "integer", "minimum": 0, "maximum": 100 }
          }
        },
        {
          "type": "object",
          "required": ["type"],
          "properties": {
            "type": { "const": "relative" },
            "step": { "type": "number" },
            "clamp_min": { "type": "number" },
            "clamp_max": { "type": "number" }
          }
        },
        {
          "type": "object",
          "required": ["type", "positions"],
          "properties": {
            "type": { "const": "snap_positions" },
            "positions": { "type": "array", "items": { "type": "number" } }
          }
        },
        {
          "type": "object",
          "required": ["type", "notches", "up_key", "down_key", "hold_ms"],
          "properties": {
            "type": { "const": "notch_keyboard" },
            "notches": {
              "type": "array",
              "items": {
                "oneOf": [
                  { "type": "number" },
                  {
                    "type": "object",
                    "required": ["pos"],
                    "properties": {
                      "pos": { "type": "number" },
                      "hold_ms": { "type": "integer", "minimum": 0 }
                    }
                  }
                ]
              }
            },
            "up_key": { "type": "string" },
            "down_key": { "type": "string" },
            "hold_ms": { "type": "integer", "minimum": 0 }
          }
        },
        {
          "type": "object",
          "required": ["type"],
          "properties": { "type": { "const": "momentary" } }
        },
        {
          "type": "object",
          "required": ["type"],
          "properties": { "type": { "const": "toggle" } }
        },
        {
          "type": "object",
          "required": ["type", "name"],
          "properties": { "type": { "const": "macro" }, "name": { "type": "string" } }
        }
      ]
    },
    "curve": {
      "oneOf": [
        { "type": "string", "enum": ["linear"] },
        {
          "type": "object",
          "required": ["k"],
          "properties": { "type": { "const": "expo" }, "k": { "type": "number", "exclusiveMinimum": 0 } }
        },
        {
          "type": "object",
          "required": ["p1", "p2"],
          "properties": {
            "type": { "const": "bezier" },
            "p1": { "type": "array", "items": { "type": "number" }, "minItems": 2, "maxItems": 2 },
            "p2": { "type": "array", "items": { "type": "number" }, "minItems": 2, "maxItems": 2 }
          }
        },
        {
          "type": "object",
          "required": ["samples"],
          "properties": {
            "type": { "const": "lut" },
            "samples": { "type": "array", "items": { "type": "number" } }
          }
        }
      ]
    }
  }
})schema";

// valijson's context ("<root>", "[bindings]", "[2]") as a JSON Pointer ("/bindings/2").
std::string pointer_of(const std::vector<std::string>& context) {
  // Takes the steps in order, outermost first, and appends one segment for each bracketed step.
  // For the context "<root>", "[bindings]", "[2]", "[deadzone_center]" the text grows from "" to
  // "/bindings", "/bindings/2" and "/bindings/2/deadzone_center". Array indexes and member names
  // are treated alike, since JSON Pointer writes both as plain segments.
  std::string out;
  for (const std::string& step : context) {
    // Steps without brackets, such as "<root>", name no member and are skipped. The length test
    // must come first: front and back are undefined on an empty string, and the substr below
    // computes size minus 2. The shortest step let through is "[]", with length 2, which stands
    // for a member whose name is empty and adds a lone slash.
    if (step.size() < 2 || step.front() != '[' || step.back() != ']') continue;
    out.push_back('/');
    // Drops the first and last character, the brackets: "[bindings]" has length 10, so 8
    // characters from position 1 remain. The view refers to `step` itself, so no copy is made, and
    // brackets inside the name survive because only the outer pair is cut.
    for (char c : std::string_view(step).substr(1, step.size() - 2)) {
      // JSON Pointer reserves the slash as separator and the tilde as escape sign, so both are
      // escaped inside a name. Alias names are free text, so either can occur: an alias "a/b~c"
      // gives "/aliases/a~1b~0c". Working character by character keeps the tilde of an inserted
      // "~1" from being escaped again, as a second replacing pass could do.
      if (c == '~') {
        out += "~0";
      } else if (c == '/') {
        out += "~1";
      } else {
        out.push_back(c);
      }
    }
  }
  // Stays empty when there was no bracketed step, which is the pointer to the document itself, for
  // instance when the required `name` is missing from the root.
  return out;
}

// Compiled once: the schema is a constant, and a compiled valijson schema is only read while
// validating, so calls on any threads share it safely.
struct CompiledSchema {
  std::unique_ptr<valijson::Schema> schema;
  std::string error;  // why compiling failed
};

// Every call returns the same object, and nothing here writes to it after its initialisation. A
// failed compile is kept as well: it is not tried again, and each later validation reports the
// same reason.
const CompiledSchema& compiled_schema() {
  // The lambda runs on the first call only. C++ makes other threads that arrive meanwhile wait
  // until the static is initialised, so none sees a half-built schema and no lock is needed here.
  // An exception leaving the lambda would leave the static uninitialised, and the next call would
  // run it again.
  static const CompiledSchema compiled = [] {
    CompiledSchema c;
    // The arguments mean no parser callback and no exceptions. Bad text then yields a discarded
    // value instead of a throw, which is why the next test is needed before the value is used.
    nlohmann::json schema_json = nlohmann::json::parse(kSchema, nullptr, false);
    if (schema_json.is_discarded()) {
      // The message names the expectation that was not met. The text is a constant of the program,
      // so a failure here would recur on every run; it ends the process, unlike a compile failure,
      // which is kept in `error`.
      std::cerr << "embedded profile schema is valid JSON" << std::endl;
      std::abort();
    }
    try {
      // Filled as a local first and handed to `c` only when complete. If populateSchema throws,
      // unwinding frees the partly filled schema and `c.schema` stays null, which is what the
      // caller tests.
      auto schema = std::make_unique<valijson::Schema>();
      // The draft decides how keywords are read, and the parser takes it from this argument. The
      // schema text relies on draft 7: it uses `const`, and it gives `exclusiveMinimum` as a
      // number, 0 for `max_rate`, where draft 4 expects a boolean beside `minimum`. Changing the
      // draft in the text means changing it here too.
      valijson::SchemaParser parser(valijson::SchemaParser::kDraft7);
      // The adapter reads `schema_json` in place, so that value has to stay alive and unchanged
      // until populateSchema returns. Compiled constraints keep their own copies of the `enum` and
      // `const` values, so it may go when the lambda ends.
      valijson::adapters::NlohmannJsonAdapter adapter(schema_json);
      // No callback for fetching other documents is passed, so each `$ref` must resolve within
      // this text, as the "#/definitions/..." ones do. A reference leading out of it would make
      // compiling fail.
      parser.populateSchema(adapter, *schema);
      c.schema = std::move(schema);
    } catch (const std::exception& e) {
      // valijson reports schema errors as exceptions only because VALIJSON_USE_EXCEPTIONS is
      // defined above its includes; the macro takes effect while the headers are read, so it has
      // to stay there. The text is copied since the exception is gone once the handler ends.
      c.error = e.what();
    }
    return c;
  }();
  return compiled;
}

}  // namespace

// The text itself, not the compiled form: calling this compiles nothing and works even if
// compiling failed. The view refers to a constant with static storage, so it stays valid for the
// whole run.
std::string_view embedded_profile_schema() { return kSchema; }

// Returns an empty list for a document that passes. The document should come from
// profile_to_json_value, whose numbers match the schema's decimal bounds. Members the schema does
// not name are accepted, except under `aliases`, where every value must be a string or an object.
// Alternatives use `oneOf`, which demands exactly one match: a binding source with a device and
// `axis` 0 passes, while one that also has `button` 1 fits two branches and is refused.
std::vector<ValidationIssue> validate_profile_schema(const nlohmann::json& document) {
  const CompiledSchema& compiled = compiled_schema();
  if (!compiled.schema) {
    // With no schema nothing can be checked, so the document is not judged and the list holds this
    // one issue. Its place is nullopt because the fault lies in no part of the document; an issue
    // about the document as a whole has the pointer "" instead.
    return {ValidationIssue{"error", "schema_compile_error", compiled.error, std::nullopt}};
  }
  const valijson::Schema& schema = *compiled.schema;

  // Validator and results belong to this call alone, so concurrent calls have only the compiled
  // schema in common and no changing state.
  valijson::Validator validator;
  valijson::ValidationResults results;
  valijson::adapters::NlohmannJsonAdapter target(document);
  std::vector<ValidationIssue> issues;
  // Passing the results makes valijson go on after the first violation and record what it finds;
  // with a null pointer it would stop at the first one. On success `issues` is still empty and is
  // returned as it is.
  if (validator.validate(schema, target, &results)) return issues;
  valijson::ValidationResults::Error error;
  // popError takes the oldest error off the queue and returns false once it is empty, so the
  // issues keep the order in which valijson recorded them. `error` is overwritten in each round.
  while (results.popError(error)) {
    // One bad value can give several issues, since valijson also records that the enclosing
    // objects or arrays failed. A `deadzone_center` of 0.005 in the third binding is below the
    // minimum 0.01 and gets the pointer "/bindings/2/deadzone_center"; further issues may point to
    // "/bindings/2" or "/bindings". The length of the list is therefore not the number of mistakes
    // in the document.
    issues.push_back(
        ValidationIssue{"error", "schema_violation", error.description, pointer_of(error.context)});
  }
  return issues;
}

}  // namespace profiles::library
