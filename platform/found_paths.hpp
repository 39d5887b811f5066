// Folders and files of the user's that the program's finders come upon: the Documents folder,
// the Steam libraries and the Proton prefixes in them, the Classic plug-in library. Each finder
// tells of what it found where its findings come out, whoever asked; the program hears of it
// through the one listener it sets at start, which keeps them from what a paired phone reads.
#pragma once

#include <cstdint>
#include <filesystem>

namespace platform {

enum class FoundPath : std::uint8_t { Documents, SteamLibrary, PlugIn };

using FoundPathListener = void (*)(FoundPath kind, const std::filesystem::path& path);

// The listener in place of the one before; null for none.
void set_found_path_listener(FoundPathListener listener);
// Tells the listener, when there is one, of a path a finder found.
void found_path(FoundPath kind, const std::filesystem::path& path);

}  // namespace platform
