// Process start-up: the crash report folder and panic hook first, then logging, the shell with
// its plug-ins, setup hook and command table, the configuration (built on its own thread with
// an 8 MiB stack) and last the window's event loop, which the process ends in.
#pragma once

#include <filesystem>

#include "app/start_flags.hpp"

namespace app {

// The crash report folder: the data folders' one, else "Kestrelink/crashes" in the temporary
// folder.
std::filesystem::path crash_folder_for_startup();

// Does not return normally: the process ends in the event loop, or with 101 on a panic. The
// flags only ever add the test hooks they name.
[[noreturn]] void main(const StartFlags& flags = {});

}  // namespace app
