// The one error value of the mapper component: a kind, with a fixed text per kind, and the
// detail that some kinds carry (a reader's or validator's message, an I/O failure, the alias or
// reason of a binding that cannot be set up).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace mapper {

enum class MapperErrorKind : std::uint8_t {
  InvalidVirtualInput,  // "invalid virtual input definition: <reader message>"
  InvalidInputRule,     // "invalid input rule: <reader message>"
  RuleValidation,       // "Schema validation failed: <validation message>"
  PresetNotFound,       // "preset not found"
  BuiltInPreset,        // "cannot delete a built-in preset"
  NonFiniteCurve,       // "curve definition holds a number that is not finite"
  Io,                   // "failed to write curve presets: <reason>"
  UnresolvedAlias,      // "Binding <id>: alias '<alias>' could not be resolved to an endpoint"
  InvalidParameter,     // "Binding <id>: invalid parameter — <reason>"
};

struct MapperError {
  MapperError() = default;
  MapperError(MapperErrorKind k, std::string d, std::uint32_t id = 0)
      : kind(k), detail(std::move(d)), binding_id(id) {}

  MapperErrorKind kind = MapperErrorKind::Io;
  std::string detail;
  // UnresolvedAlias and InvalidParameter: the binding concerned.
  std::uint32_t binding_id = 0;

  static MapperError unresolved_alias(std::uint32_t id, std::string alias) {
    return {MapperErrorKind::UnresolvedAlias, std::move(alias), id};
  }
  static MapperError invalid_parameter(std::uint32_t id, std::string reason) {
    return {MapperErrorKind::InvalidParameter, std::move(reason), id};
  }

  // The text the user sees.
  std::string message() const {
    switch (kind) {
      case MapperErrorKind::InvalidVirtualInput:
        return "invalid virtual input definition: " + detail;
      case MapperErrorKind::InvalidInputRule:
        return "invalid input rule: " + detail;
      case MapperErrorKind::RuleValidation:
        return "Schema validation failed: " + detail;
      case MapperErrorKind::PresetNotFound:
        return "preset not found";
      case MapperErrorKind::BuiltInPreset:
        return "cannot delete a built-in preset";
      case MapperErrorKind::NonFiniteCurve:
        return "curve definition holds a number that is not finite";
      case MapperErrorKind::Io:
        return "failed to write curve presets: " + detail;
      case MapperErrorKind::UnresolvedAlias:
        return "Binding " + std::to_string(binding_id) + ": alias '" + detail +
               "' could not be resolved to an endpoint";
      case MapperErrorKind::InvalidParameter:
        return "Binding " + std::to_string(binding_id) + ": invalid parameter \u2014 " + detail;
    }
    return detail;
  }

  // The binding kinds' debug form: `UnresolvedAlias { id: 3, alias: "x" }`; the others show
  // their kind and message the same way.
  std::string debug() const {
    auto quoted = [](const std::string& s) {
      std::string out = "\"";
      for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
      }
      return out + "\"";
    };
    switch (kind) {
      case MapperErrorKind::UnresolvedAlias:
        return "UnresolvedAlias { id: " + std::to_string(binding_id) +
               ", alias: " + quoted(detail) + " }";
      case MapperErrorKind::InvalidParameter:
        return "InvalidParameter { id: " + std::to_string(binding_id) +
               ", reason: " + quoted(detail) + " }";
      default:
        return "MapperError(" + quoted(message()) + ")";
    }
  }

  friend bool operator==(const MapperError&, const MapperError&) = default;
};

// The mapper's error type under the name the engine uses for it.
using Error = MapperError;

}  // namespace mapper
