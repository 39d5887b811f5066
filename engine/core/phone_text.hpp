// What a paired phone reads of a text: every path of the user's that the program knows now (the
// home folder, the program's config and data folders, the key file in force and its folder) put
// as a short mark. The companion applies it to everything it sends a phone, and the log store to
// the phone's form of each row as the row is kept.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace engine::core {

inline constexpr std::string_view kHomeMark = "<home>";
inline constexpr std::string_view kConfigMark = "<config>";
inline constexpr std::string_view kDataMark = "<data>";
inline constexpr std::string_view kKeyFileMark = "<key file>";
inline constexpr std::string_view kKeyFolderMark = "<key folder>";

// A path and the mark a phone reads in its place.
struct PathMark {
  std::string path;
  std::string_view mark;
};

// Who puts which paths in force: start-up the folders, the key reader the key file.
enum class MarkedPaths : std::uint8_t { Folders, KeyFile };
// The owner's paths in place of what it put before.
void mark_paths(MarkedPaths owner, std::vector<PathMark> paths);
// The owner's paths with these too: a folder that was the user's stays so for the process.
void add_marked_paths(MarkedPaths owner, std::vector<PathMark> paths);

// `text` with each marked path, and each of `more`, put as its mark where it stands whole: not
// where it starts a longer name (/home/ann in /home/anna) or ends one. A longer path goes
// before one that it starts with. A path shorter than two bytes or without a slash is never
// marked, nor is a trailing slash part of one.
std::string for_phone(std::string text, std::span<const PathMark> more = {});
// Every text of the value, keys too.
void for_phone(nlohmann::json& value);
// A JSON text as a phone reads it: as it is when no marked path occurs in it (escaped as JSON
// writes it, or not), else read, marked and written again compactly.
std::string json_text_for_phone(std::string text);

}  // namespace engine::core
