// Shows a folder in the desktop's file manager.
#pragma once

#include <string>

#include "common/result.hpp"

namespace engine::commands::telemetry {

// Starts `program` (found on PATH) with the folder as its one argument, through no shell, and
// returns at once; the child is reaped in the background. The system's text when it cannot
// start.
common::Result<void, std::string> open_folder(const std::string& folder,
                                              const std::string& program = "xdg-open");

}  // namespace engine::commands::telemetry
