// The one error value of the mapper component: a kind, with a fixed text per kind, and the
// detail that some kinds carry (a reader's or validator's message, an I/O failure).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mapper {

enum class MapperErrorKind : std::uint8_t {
  InvalidVirtualInput,  // "invalid virtual input definition: <reader message>"
  InvalidInputRule,     // "invalid input rule: <reader message>"
  RuleValidation,       // "<validation message>"
  PresetNotFound,       // "preset not found"
  BuiltInPreset,        // "cannot delete a built-in preset"
  NonFiniteCurve,       // "curve definition holds a number that is not finite"
  Io,                   // "failed to write curve presets: <reason>"
};

struct MapperError {
  MapperErrorKind kind = MapperErrorKind::Io;
  std::string detail;

  // The text the user sees.
  std::string message() const {
    switch (kind) {
      case MapperErrorKind::InvalidVirtualInput:
        return "invalid virtual input definition: " + detail;
      case MapperErrorKind::InvalidInputRule:
        return "invalid input rule: " + detail;
      case MapperErrorKind::RuleValidation:
        return detail;
      case MapperErrorKind::PresetNotFound:
        return "preset not found";
      case MapperErrorKind::BuiltInPreset:
        return "cannot delete a built-in preset";
      case MapperErrorKind::NonFiniteCurve:
        return "curve definition holds a number that is not finite";
      case MapperErrorKind::Io:
        return "failed to write curve presets: " + detail;
    }
    return detail;
  }

  friend bool operator==(const MapperError&, const MapperError&) = default;
};

}  // namespace mapper
