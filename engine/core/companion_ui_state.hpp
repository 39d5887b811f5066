// The slot of the engine handle that keeps the last companion UI state the desktop published,
// which every companion event stream sends when it opens. The companion owns the record and
// keeps it here as its rendered object.
#pragma once

#include <optional>
#include <string>

#include "engine/core/events.hpp"

namespace engine::core {

struct CompanionUiState {
  // The payload's rendered object; empty until the first publication.
  std::optional<JsonText> payload;
  // Its language: the page a phone opens speaks it before the phone is paired.
  std::optional<std::string> language;
};

}  // namespace engine::core
