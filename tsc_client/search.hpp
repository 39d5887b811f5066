// Where the RailDriver plug-in library may lie: the KESTRELINK_TSC_RAILDRIVER_DLL override,
// else the plugins folder of RailWorks below every Steam root and every library folder that a
// root's steamapps/libraryfolders.vdf lists. Pure functions over an environment and two file
// probes, so that the search can be checked without the files.
//
// Only absolute paths are taken, so nothing is ever looked for in the working folder: on Linux
// a Windows path such as C:\Program Files\Steam would name a file there.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tsc_client {

#ifdef _WIN32
inline constexpr bool kWindowsPaths = true;
#else
inline constexpr bool kWindowsPaths = false;
#endif

struct SearchEnvironment {
  std::optional<std::string> override_path;      // KESTRELINK_TSC_RAILDRIVER_DLL
  std::optional<std::string> program_files_x86;  // ProgramFiles(x86)
  std::optional<std::string> program_files;      // ProgramFiles
  std::optional<std::string> home;               // HOME, for the Linux Steam folders
  // Windows paths: the drive-letter roots are searched and "C:\" starts an absolute path.
  bool windows_paths = kWindowsPaths;
};

// The process's environment; a variable that is not valid UTF-8 counts as unset.
SearchEnvironment read_search_environment();

// Whether a library may be loaded from the path: a regular file (or a link to one) is there.
using ExistsProbe = std::function<bool(const std::string&)>;
// The file as UTF-8 text, or none when it cannot be read or is not UTF-8.
using TextReader = std::function<std::optional<std::string>(const std::string&)>;

bool is_regular_file(const std::string& path);
// A regular file of at most kVdfReadLimit bytes; anything else is none, at once.
std::optional<std::string> read_utf8_file(const std::string& path);
// A libraryfolders.vdf lists a handful of folders in well under a KiB.
inline constexpr std::size_t kVdfReadLimit = 1u << 20;

// "/..." on Linux; "X:\", "X:/" or "\\server" with Windows paths.
bool is_absolute_path(std::string_view path, bool windows_paths);

// `folder` joined with the parts, by "\" when the folder is a Windows path, else by "/".
std::string join_path(std::string_view folder, std::initializer_list<std::string_view> parts);

// ProgramFiles(x86)\Steam, ProgramFiles\Steam, then (with Windows paths) A:\Program Files\Steam
// and A:\Program Files (x86)\Steam to Z:, then ~/.steam/steam and ~/.local/share/Steam; those
// whose base is not absolute are left out; neither probed nor deduplicated.
std::vector<std::string> steam_roots(const SearchEnvironment& env);

// F/steamapps/common/RailWorks/plugins with RailDriver64.dll, RailDriver.dll, raildriver.dll.
std::vector<std::string> plugin_dll_candidates(std::string_view folder);

// The library folder paths of a libraryfolders.vdf text, read line by line in file order.
std::vector<std::string> library_folder_paths(std::string_view text);

// A Steam root and the absolute library folders that its steamapps/libraryfolders.vdf lists,
// in file order.
struct SteamRoot {
  std::string root;
  std::vector<std::string> libraries;
};
// Every root in root order, with its library folders; neither probed nor deduplicated. Each
// root whose file was read and each folder it lists is a found Steam library
// (platform::found_path).
std::vector<SteamRoot> steam_library_folders(const SearchEnvironment& env, const TextReader& read);

// Every candidate, root by root: the root's own three, then those of its library folders
// (absolute ones only).
std::vector<std::string> library_candidates(const SearchEnvironment& env, const TextReader& read);

// The override when it is absolute and a regular file is there, else the first candidate where
// one is, else none; the path chosen is a found plug-in (platform::found_path). A relative
// override is refused with a log line.
std::optional<std::string> choose_library(const SearchEnvironment& env, const ExistsProbe& exists,
                                          const TextReader& read);

}  // namespace tsc_client
