/*
 * Works out which file to load as the plug-in library. choose_library tries the override, then
 * probes the candidates in order; these are built from steam_roots and from the folders named in
 * each root's libraryfolders.vdf. List order is preference order, since the first existing file
 * wins. Disk access goes through the probe and reader passed in, for which connect supplies
 * is_regular_file and read_utf8_file.
 */
#include "tsc_client/search.hpp"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "common/atomic_file.hpp"
#include "common/unicode.hpp"
#include "logging/logging.hpp"
#include "platform/found_paths.hpp"

namespace tsc_client {

namespace {

// Copied at once, because a later change to the environment may invalidate the pointer from
// getenv.
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !common::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// Judged by the text and not by the platform: "D:/Games" counts because of its colon, "/home/u"
// does not.
bool windows_path(std::string_view folder) {
  return folder.find('\\') != std::string_view::npos || (folder.size() >= 2 && folder[1] == ':');
}

// The double-quoted tokens of one line; a backslash takes the next character literally.
std::vector<std::string> quoted_tokens(std::string_view line) {
  std::vector<std::string> tokens;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] != '"') {
      ++i;
      continue;
    }
    std::string token;
    for (++i; i < line.size() && line[i] != '"'; ++i) {
      // Steps onto the escaped character, which is then added even if it is a quote. A backslash
      // that ends the line adds nothing.
      if (line[i] == '\\' && ++i == line.size()) break;
      token.push_back(line[i]);
    }
    ++i;  // the closing quote, when there is one
    // A token whose closing quote is missing is kept, with the text up to the end of the line.
    tokens.push_back(std::move(token));
  }
  return tokens;
}

// The whole text must be a number that fits 32 bits: "4294967295" passes, "4294967296" and "1a" do
// not. One leading plus is removed first, as from_chars does not accept it.
bool is_u32_text(std::string_view key) {
  if (!key.empty() && key.front() == '+') key.remove_prefix(1);
  if (key.empty()) return false;
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), n);
  return ec == std::errc() && end == key.data() + key.size();
}

bool looks_like_path(std::string_view value) {
  return value.find(":\\") != std::string_view::npos ||
         value.find("\\\\") != std::string_view::npos || value.find('/') != std::string_view::npos;
}

// Folds pairs that remain after quoted_tokens has undone one level of escaping. Each pair becomes
// one, so a run of four becomes two, and so does a run of three.
std::string collapse_backslashes(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    out.push_back(value[i]);
    if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '\\') ++i;
  }
  return out;
}

}  // namespace

SearchEnvironment read_search_environment() {
  // The order must match the fields of SearchEnvironment; windows_paths keeps its platform
  // default.
  return {variable("KESTRELINK_TSC_RAILDRIVER_DLL"), variable("ProgramFiles(x86)"),
          variable("ProgramFiles"), variable("HOME")};
}

bool is_regular_file(const std::string& path) {
  // With an error code the query does not throw; a path that cannot be examined counts as no file.
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

std::optional<std::string> read_utf8_file(const std::string& path) {
  auto text = common::read_file(path, kVdfReadLimit);
  if (!text || !common::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

bool is_absolute_path(std::string_view path, bool windows_paths) {
  if (!windows_paths) return !path.empty() && path.front() == '/';
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  // The separator after the colon is required: "C:plugins" is relative to the current folder of
  // drive C.
  if (path.size() >= 3 && letter(path[0]) && path[1] == ':' && (path[2] == '\\' || path[2] == '/'))
    return true;
  return path.starts_with("\\\\");
}

std::string join_path(std::string_view folder, std::initializer_list<std::string_view> parts) {
  const char separator = windows_path(folder) ? '\\' : '/';
  std::string out(folder);
  for (std::string_view part : parts) {
    // No second separator is added where the folder already ends in one: "C:\" and "Steam" give
    // "C:\Steam". An empty folder gives a path that starts with the separator.
    if (out.empty() || out.back() != separator) out.push_back(separator);
    out.append(part);
  }
  return out;
}

std::vector<std::string> steam_roots(const SearchEnvironment& env) {
  std::vector<std::string> roots;
  // The base is tested before joining, because an empty one would become "/Steam", which passes
  // for absolute on Linux.
  const auto usable = [&env](const std::optional<std::string>& base) {
    return base && is_absolute_path(*base, env.windows_paths);
  };
  if (usable(env.program_files_x86)) roots.push_back(join_path(*env.program_files_x86, {"Steam"}));
  if (usable(env.program_files)) roots.push_back(join_path(*env.program_files, {"Steam"}));
  // Without Windows paths the condition fails at once, and no drive-letter root is added.
  for (char drive = 'A'; env.windows_paths && drive <= 'Z'; ++drive) {
    roots.push_back(std::string(1, drive) + ":\\Program Files\\Steam");
    roots.push_back(std::string(1, drive) + ":\\Program Files (x86)\\Steam");
  }
  if (usable(env.home)) {
    roots.push_back(join_path(*env.home, {".steam", "steam"}));
    roots.push_back(join_path(*env.home, {".local", "share", "Steam"}));
  }
  return roots;
}

std::vector<std::string> plugin_dll_candidates(std::string_view folder) {
  std::vector<std::string> out;
  // The 64-bit name comes first and so wins when several are present. The last two differ only in
  // case, which matters on a case-sensitive file system.
  for (std::string_view name : {"RailDriver64.dll", "RailDriver.dll", "raildriver.dll"}) {
    out.push_back(join_path(folder, {"steamapps", "common", "RailWorks", "plugins", name}));
  }
  return out;
}

std::vector<std::string> library_folder_paths(std::string_view text) {
  std::vector<std::string> folders;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Each turn takes one line off the text; a last line without a newline leaves it empty and
    // ends the loop.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::vector<std::string> tokens = quoted_tokens(line);
    // Braces and section names standing alone on a line have fewer than two quoted tokens and are
    // skipped.
    if (tokens.size() < 2) continue;
    const std::string& key = tokens[0];
    const std::string& value = tokens[1];
    // Folders appear either under the key "path" or directly under a number, as in "1"
    // "D:\\Games". A number can also be the key of a plain figure, such as "228980" "12345", so
    // there the value must look like a path.
    const bool accepted = key == "path" || (is_u32_text(key) && looks_like_path(value));
    if (accepted) folders.push_back(collapse_backslashes(value));
  }
  return folders;
}

std::vector<SteamRoot> steam_library_folders(const SearchEnvironment& env, const TextReader& read) {
  std::vector<SteamRoot> roots;
  for (std::string& root : steam_roots(env)) {
    SteamRoot found{std::move(root), {}};
    // A root whose file cannot be read is still kept, with no library folders, so that its own
    // plug-in folder is searched.
    if (const auto vdf = read(join_path(found.root, {"steamapps", "libraryfolders.vdf"}))) {
      platform::found_path(platform::FoundPath::SteamLibrary, found.root);
      for (std::string& folder : library_folder_paths(*vdf)) {
        if (!is_absolute_path(folder, env.windows_paths)) continue;
        platform::found_path(platform::FoundPath::SteamLibrary, folder);
        found.libraries.push_back(std::move(folder));
      }
    }
    roots.push_back(std::move(found));
  }
  return roots;
}

// A folder that is both a root and listed in a file appears twice, which costs only repeated
// probes.
std::vector<std::string> library_candidates(const SearchEnvironment& env, const TextReader& read) {
  std::vector<std::string> candidates;
  for (const SteamRoot& root : steam_library_folders(env, read)) {
    for (std::string& c : plugin_dll_candidates(root.root)) candidates.push_back(std::move(c));
    for (const std::string& folder : root.libraries)
      for (std::string& c : plugin_dll_candidates(folder)) candidates.push_back(std::move(c));
  }
  return candidates;
}

std::optional<std::string> choose_library(const SearchEnvironment& env, const ExistsProbe& exists,
                                          const TextReader& read) {
  // An absolute override with no regular file there falls through to the search as well, but
  // without a log line.
  if (env.override_path) {
    const std::string& path = *env.override_path;
    if (!is_absolute_path(path, env.windows_paths)) {
      LOG_WARN("tsc_client",
               "KESTRELINK_TSC_RAILDRIVER_DLL is not an absolute path; searching the Steam "
               "folders instead",
               {{"path", path}});
    } else if (exists(path)) {
      platform::found_path(platform::FoundPath::PlugIn, path);
      return env.override_path;
    }
  }
  // The whole list first, every library folder file read; then the probes in order.
  for (const std::string& candidate : library_candidates(env, read)) {
    // Probing stops at the first file found, so later candidates are not touched.
    if (!exists(candidate)) continue;
    platform::found_path(platform::FoundPath::PlugIn, candidate);
    return candidate;
  }
  return std::nullopt;
}

}  // namespace tsc_client
