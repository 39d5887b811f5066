// The slot of the engine handle that keeps the last companion UI state the desktop published,
// which every companion event stream sends when it opens.
#pragma once

#include <optional>

#include "engine/events.hpp"

namespace engine::companion_display {

struct CompanionUiState {
  std::optional<CompanionUiStatePayload> payload;  // empty until the first publication
};

}  // namespace engine::companion_display
