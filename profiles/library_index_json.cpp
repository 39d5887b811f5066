/*
 * Turns the library index into the text of library.json and back. The codec_describe tables tie
 * each JSON key to a struct member, and both directions go through them; the small read and write
 * helpers serve the members that need their own handling. Reading parses the text to a JSON value
 * and decodes that over a fresh index. Writing checks the paths, renders the whole text and only
 * then replaces the file.
 */
#include "profiles/library_index_json.hpp"

#include <algorithm>

#include "common/atomic_file.hpp"
#include "common/unicode.hpp"

namespace profiles::library {

namespace {

codec::Status read_path(const codec::Value& v, codec::Ctx& ctx, std::filesystem::path& out) {
  std::string s;
  if (auto st = codec::decode_text(v, ctx, s); !st) return st;
  // Opening the library compares these paths with "user/<name>" and drops entries that match no
  // file. A stored "user\a.yaml" therefore has to become "user/a.yaml" to keep its entry.
  std::replace(s.begin(), s.end(), '\\', '/');
  out = std::filesystem::path(std::move(s));
  return {};
}
// Stored indexes hold "stock" and other words here; only "imported" is kept apart.
codec::Status read_source(const codec::Value& v, codec::Ctx& ctx, ProfileEntrySource& out) {
  // Null has to be caught before decode_text, which is asked for a text.
  if (codec::reads_as_none(v, ctx)) {
    out = ProfileEntrySource::User;
    return {};
  }
  std::string s;
  if (auto st = codec::decode_text(v, ctx, s); !st) return st;
  out = s == "imported" ? ProfileEntrySource::Imported : ProfileEntrySource::User;
  return {};
}
// Goes through the enum table, which knows two words only, so an entry read as "stock" is written
// back as "user".
void write_source(codec::Sink& sink, const ProfileEntrySource& s) { codec::encode(sink, s); }

void write_path(codec::Sink& sink, const std::filesystem::path& p) { sink.text(p.string()); }

codec::Status read_time(const codec::Value& v, codec::Ctx& ctx, common::UtcTime& out) {
  return codec::decode_timestamp(v, ctx, out);
}
void write_time(codec::Sink& sink, const common::UtcTime& t) {
  sink.text(common::format_rfc3339(t));
}

}  // namespace

// The pointer is never read; its type alone selects the overload. The table is built on the first
// call and lives until the program ends, so the returned reference stays valid.
const codec::Enum<ProfileEntrySource>& codec_describe(const ProfileEntrySource*) {
  static const codec::Enum<ProfileEntrySource> e(
      "ProfileEntrySource",
      {{"user", ProfileEntrySource::User}, {"imported", ProfileEntrySource::Imported}});
  return e;
}

// The quoted keys are the stored format: renaming a member is harmless, but changing a key cuts
// off the value in existing index files.
const codec::Record<ProfileEntry>& codec_describe(const ProfileEntry*) {
  static const auto r =
      codec::Record<ProfileEntry>("ProfileEntry")
          .field("id", &ProfileEntry::id)
          .field("name", &ProfileEntry::name)
          .field("group", &ProfileEntry::group, codec::defaulted)
          .field("description", &ProfileEntry::description, codec::defaulted)
          .field("author", &ProfileEntry::author, codec::defaulted)
          .field("version", &ProfileEntry::version)
          .field_with("source", &ProfileEntry::source, codec::defaulted, read_source, write_source)
          .field_with("file_path", &ProfileEntry::file_path, codec::required, read_path, write_path)
          .written_as<std::string>()
          .field_with("created_at", &ProfileEntry::created_at, codec::required, read_time,
                      write_time)
          .field_with("modified_at", &ProfileEntry::modified_at, codec::required, read_time,
                      write_time)
          .field("based_on", &ProfileEntry::based_on, codec::defaulted)
          .field("tags", &ProfileEntry::tags);
  return r;
}

const codec::Record<LibraryIndex>& codec_describe(const LibraryIndex*) {
  static const auto r =
      codec::Record<LibraryIndex>("LibraryIndex")
          .field("schema_version", &LibraryIndex::schema_version)
          .field("default_profile_id", &LibraryIndex::default_profile_id, codec::defaulted)
          .field("active_profile_id", &LibraryIndex::active_profile_id, codec::defaulted)
          .field("active_hardware_layout_id", &LibraryIndex::active_hardware_layout_id,
                 codec::defaulted)
          .field("auto_select_by_loco", &LibraryIndex::auto_select_by_loco, codec::defaulted)
          .field("object_class_overrides", &LibraryIndex::object_class_overrides, codec::defaulted)
          .field("profiles", &LibraryIndex::profiles, codec::defaulted);
  return r;
}

// The struct's own default for auto_select_by_loco is false, so a plain LibraryIndex would not do
// as the starting point. An index text without that key ends up true, one that says false ends up
// false.
LibraryIndex new_library_index() {
  LibraryIndex index;
  index.auto_select_by_loco = true;
  return index;
}

common::Result<std::string, ProfileError> library_index_json_text(const LibraryIndex& index) {
  for (const ProfileEntry& e : index.profiles) {
    // One bad path fails the text of the whole index, not just its entry, so callers keep such
    // entries out beforehand, as the reconciliation on opening does.
    if (!common::is_valid_utf8(e.file_path.string())) {
      return common::unexpected(
          ProfileError::index_corrupted("path contains invalid UTF-8 characters"));
    }
  }
  return codec::to_json_text(index, codec::JsonLayout::Indented);
}

common::Result<LibraryIndex, ProfileError> parse_library_index(std::string_view text) {
  // Shared by both stages, so malformed JSON and well-formed JSON of the wrong shape are reported
  // with the same prefix.
  auto corrupted = [](const codec::Error& e) {
    return common::unexpected(
        ProfileError::index_corrupted("library.json parse error: " + e.to_string()));
  };
  auto value = codec::parse_json_text(text);
  if (!value) return corrupted(value.error());
  // Decoded over a new library's index, so that a missing auto_select_by_loco stays true.
  LibraryIndex index = new_library_index();
  codec::Ctx ctx(codec::Options{codec::Road::JsonText, {}});
  // Decoding fills a local index, so one left half filled by an error is discarded and never
  // reaches the caller.
  if (auto s = codec::decode(*value, ctx, index); !s) return corrupted(s.error());
  return index;
}

common::Result<void, ProfileError> write_library_index(const std::filesystem::path& file,
                                                       const LibraryIndex& index) {
  // The text is complete before the file is touched, so an entry with an unusable path leaves the
  // stored index as it was.
  auto text = library_index_json_text(index);
  if (!text) return common::unexpected(std::move(text).error());
  if (auto w = common::write_file_atomic(file, *text); !w) {
    return common::unexpected(ProfileError::io(file, w.error()));
  }
  return {};
}

}  // namespace profiles::library
