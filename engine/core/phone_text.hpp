// What a paired phone reads of a text: every path of the user's that the program knows (the
// home folder, the program's config and data folders, the folders its finders found, every key
// file read and its folder) put as a short mark, and the account's name wherever it stands as a
// whole part of a path. The companion applies it to everything it sends a phone, and the log
// store to the phone's form of each row as the row is kept.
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
inline constexpr std::string_view kDocumentsMark = "<documents>";
inline constexpr std::string_view kSteamLibraryMark = "<steam library>";
inline constexpr std::string_view kPlugInMark = "<plug-in>";
inline constexpr std::string_view kAccountMark = "<account>";

// A path and the mark a phone reads in its place.
struct PathMark {
  std::string path;
  std::string_view mark;
};

// Who puts which paths in force: start-up and the finders the folders, the key reader the key
// files it reads.
enum class MarkedPaths : std::uint8_t { Folders, KeyFile };
// The owner's paths in place of what it put before.
void mark_paths(MarkedPaths owner, std::vector<PathMark> paths);
// The owner's paths with these too, each kept for the process: a path that was the user's stays
// so, and a text made with an earlier key file (an answer still under way) reads as marked.
// Bounded: past kMaxMarkedFolders the folders take no more (the first, the home folder among
// them, stay); of the key files the latest kMaxMarkedKeyPaths stay.
void add_marked_paths(MarkedPaths owner, std::vector<PathMark> paths);
inline constexpr std::size_t kMaxMarkedFolders = 512;
inline constexpr std::size_t kMaxMarkedKeyPaths = 256;

// The account's names (the login name, the home folder's last part) in place of those before,
// or with them; each reads as kAccountMark wherever it stands whole between slashes (/mnt/ann/x,
// /home/ann), not inside a longer name (/home/anna). Names shorter than two bytes, "." and ".."
// are left out; past kMaxAccountNames no more are taken.
void mark_account_names(std::vector<std::string> names);
void add_account_names(std::vector<std::string> names);
inline constexpr std::size_t kMaxAccountNames = 16;

// `text` with each marked path, and each of `more`, put as its mark where it stands whole: not
// where it starts a longer name (/home/ann in /home/anna) or ends one. A longer path goes
// before one that it starts with. Each path is looked for in every spelling of it: as given,
// lexically normal (no doubled slash, "." or ".."), and, for a marked path, where its links
// lead. A path shorter than two bytes or without a slash is never marked, nor is a trailing
// slash part of one. The "…" that shortening a text appends ends a path.
std::string for_phone(std::string text, std::span<const PathMark> more = {});
// Every text of the value, keys too.
void for_phone(nlohmann::json& value);
// A JSON text as a phone reads it: as it is when no marked path or account name occurs in it
// (escaped as JSON writes it, or not), else read, marked and written again compactly.
std::string json_text_for_phone(std::string text);

}  // namespace engine::core
