// Profile operations: load, create, duplicate, rename, update and delete; the file names of new
// profiles.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <system_error>

#include "common/atomic_file.hpp"
#include "common/file_names.hpp"
#include "common/timestamp.hpp"
#include "logging/logging.hpp"
#include "profiles/layout_analysis.hpp"
#include "profiles/library.hpp"
#include "profiles/library_entries.hpp"
#include "profiles/migration.hpp"
#include "profiles/profile_validation.hpp"
#include "profiles/profile_yaml.hpp"
#include "profiles/stock_profiles.hpp"

namespace profiles::library {

namespace {

constexpr const char* kOperationsTarget = "profiles::library";

// A letter counts by its Alphabetic property, so accented and non-Latin letters stay. Numbers
// count by category, which takes in forms such as "²" and "Ⅳ" beside the decimal digits. Spaces,
// punctuation and the underscore itself give false.
bool kept_in_slug(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  switch (u_charType(c)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

// Stands in for a system error where entry_file gives no file and so no call has failed with a
// code of its own.
std::error_code no_such_file() {
  return std::make_error_code(std::errc::no_such_file_or_directory);
}

}  // namespace

// Works in two passes: the first maps each code point to itself, a lowercase letter or '_', the
// second joins the non-empty pieces between underscores. "My  Loco (v2)!" becomes "my__loco__v2__"
// and then "my_loco_v2". Only A to Z are lowercased; "É" stays as it is.
std::string profile_file_slug(std::string_view name) {
  std::string mapped;
  const auto* s = reinterpret_cast<const std::uint8_t*>(name.data());
  const auto length = static_cast<std::int32_t>(name.size());
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c = 0;
    // Moves i past one code point and sets c negative for ill-formed UTF-8, which is why c is
    // tested for >= 0 below. Such bytes end up as '_'.
    U8_NEXT(s, i, length, c);
    if (c >= 'A' && c <= 'Z') {
      mapped.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (c == '-' || (c >= 0 && kept_in_slug(c))) {
      // The original bytes from start up to i are copied, so a character of several bytes keeps
      // its encoding.
      mapped.append(
          name.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    } else {
      mapped.push_back('_');
    }
  }
  std::string slug;
  std::size_t at = 0;
  // With `<=` an empty text still gets one pass, which adds nothing. The loop ends because the
  // last piece sets at to size + 1.
  while (at <= mapped.size()) {
    std::size_t end = mapped.find('_', at);
    if (end == std::string::npos) end = mapped.size();
    // Leading, trailing and doubled underscores give empty pieces; skipping them leaves single
    // separators between pieces and none at the ends.
    if (end > at) {
      if (!slug.empty()) slug.push_back('_');
      slug.append(mapped, at, end - at);
    }
    at = end + 1;
  }
  // A name with nothing to keep, such as "!!!" or an empty one, still needs a usable file name.
  return slug.empty() ? "profile" : slug;
}

namespace detail {

// Gives a path relative to the library's root. "My Loco" with an id starting 1b4e28ba gives
// user/my_loco_1b4e28ba.yaml if it needs no fitting. Only eight characters of the id go in, so two
// different ids can lead to the same name.
std::filesystem::path new_profile_file(std::string_view name, const common::Uuid& id) {
  return std::filesystem::path("user") /
         common::fitted_file_name(profile_file_slug(name),
                                  "_" + id.to_string().substr(0, 8) + ".yaml",
                                  common::kUniqueTempSuffixSize);
}

// Tries the caller's id first and draws a new one after each name clash. The id returned may
// therefore differ from the one passed in, and callers must take both id and path from the result.
common::Result<NewProfileFile, ProfileError> write_new_profile_file(
    const std::filesystem::path& root, std::string_view name, std::string_view text,
    const common::Uuid& id, const std::function<common::Uuid()>& new_id) {
  for (int attempt = 1;; ++attempt) {
    NewProfileFile file{attempt == 1 ? id : new_id(), {}};
    // The name has to be built anew on each attempt, since it contains part of the id.
    file.relative = new_profile_file(name, file.id);
    const std::filesystem::path path = root / file.relative;
    auto written = common::write_new_file_atomic(path, text);
    if (written) return file;
    // Only a clash of names is worth another attempt. Any other error ends the loop at once, and
    // so does a clash on the last permitted attempt.
    if (written.error().code != std::errc::file_exists || attempt == common::kNewNameAttempts) {
      return common::unexpected(ProfileError::io(path, written.error()));
    }
  }
}

// The text is made once, from the document alone, so a retry under another id writes the same
// text. If that step fails nothing has been written, and the error names the file the first
// attempt would have used.
common::Result<NewProfileFile, ProfileError> write_new_profile_document(
    const std::filesystem::path& root, const Profile& document, const common::Uuid& id,
    const std::function<common::Uuid()>& new_id) {
  auto text = profile_yaml_text(document);
  if (!text) {
    return common::unexpected(ProfileError::yaml_parse(root / new_profile_file(document.name, id),
                                                       std::move(text).error()));
  }
  return write_new_profile_file(root, document.name, *text, id, new_id);
}

// Builds the index entry from the document's own header fields. Both times get the same `now`, and
// a document without a version is listed as "1.0.0". based_on is left for the caller to set.
ProfileEntry entry_for(const Profile& document, const common::Uuid& id,
                       std::filesystem::path file_path, common::UtcTime now,
                       ProfileEntrySource source) {
  ProfileEntry e;
  e.id = id;
  e.name = document.name;
  e.group = document.group;
  e.description = document.description;
  e.author = document.author;
  e.version = document.version.value_or("1.0.0");
  e.source = source;
  e.file_path = std::move(file_path);
  e.created_at = now;
  e.modified_at = now;
  return e;
}

}  // namespace detail

// Goes from the index entry to the file, its text, the parsed tree and the finished profile,
// stopping at the first failure. Although const, it can change the disk: a file of an older schema
// is upgraded in place, and the notice of that is published from here.
common::Result<Profile, ProfileError> ProfileLibrary::load_profile(const common::Uuid& id) const {
  auto entry = find_profile_entry(id);
  if (!entry) return common::unexpected(ProfileError::not_found(id));
  auto file = entry_file(*entry);
  if (!file) return common::unexpected(ProfileError::io(root_ / entry->file_path, no_such_file()));
  auto text = read_text_file(*file);
  if (!text) return common::unexpected(std::move(text).error());
  // One parse serves the migration's look at the version and the reading of a current file.
  auto parsed = codec::parse_yaml(*text);
  if (!parsed)
    return common::unexpected(ProfileError::yaml_parse(*file, std::move(parsed).error()));
  auto upgraded = migrate::migrate_parsed_profile(
      *text, *parsed, *file, [this](LibraryEvent e) { publish(std::move(e)); });
  if (!upgraded) return common::unexpected(std::move(upgraded).error());
  // An upgrade returns new text, which is parsed afresh; without one the tree already parsed is
  // read directly. The outer Result holds failure, the inner optional whether there was an
  // upgrade.
  auto document = *upgraded ? parse_profile_yaml(**upgraded) : parse_profile_yaml_root(*parsed);
  if (!document) return common::unexpected(ProfileError::yaml_parse(*file, document.error()));
  if (auto finite = check_finite_numbers(*document); !finite)
    return common::unexpected(finite.error());
  // Stock profiles are recognised by the path in the index, in its forward-slash form. Their
  // controls go into the loaded document only; nothing is written back here.
  if (const StockProfileRow* row = stock_controls_for(entry->file_path.generic_string())) {
    apply_stock_controls(*document, row->game);
  }
  return std::move(*document);
}

// Writes the profile file first and adds the index entry last, so a failure to read the base or
// write the file leaves the index as it was.
common::Result<ProfileEntry, ProfileError> ProfileLibrary::create_profile(
    std::string name, std::optional<common::Uuid> base,
    const std::function<common::Uuid()>& new_id) {
  const common::Uuid id = new_id();
  const common::UtcTime now = common::now_utc();

  Profile document;
  if (!base) {
    document = Profile::create(name);
  } else {
    auto base_entry = find_profile_entry(*base);
    if (!base_entry) return common::unexpected(ProfileError::not_found(*base));
    auto loaded = load_profile(*base);
    if (!loaded) return common::unexpected(std::move(loaded).error());
    document = std::move(*loaded);
    document.description = "Copy of " + base_entry->name;
    // Without this the copy's bindings would carry the same ids as those of the base.
    for (Binding& b : document.bindings) b.id.reset();
  }
  // Must come before the write, because the file name is made from document.name, which for a copy
  // is still the base's.
  document.name = name;
  auto file = detail::write_new_profile_document(root_, document, id, new_id);
  if (!file) return common::unexpected(std::move(file).error());

  // Uses file->id, not id: after a name clash the file belongs to a newly drawn id.
  ProfileEntry entry =
      detail::entry_for(document, file->id, file->relative, now, ProfileEntrySource::User);
  if (base) {
    // The base is looked up again so that based_on gets its present name. If it has left the index
    // meanwhile, based_on stays unset.
    if (auto again = find_profile_entry(*base)) entry.based_on = again->name;
  }
  return add_entry(std::move(entry));
}

common::Result<ProfileEntry, ProfileError> ProfileLibrary::duplicate_profile(const common::Uuid& id,
                                                                             std::string name) {
  if (!find_profile_entry(id)) return common::unexpected(ProfileError::not_found(id));
  return create_profile(std::move(name), id);
}

// Changes the name in the document and then in the index. The file itself keeps its path, so its
// name on disk still shows the slug of the earlier name.
common::Result<void, ProfileError> ProfileLibrary::rename_profile(const common::Uuid& id,
                                                                  std::string name) {
  auto entry = find_profile_entry(id);
  if (!entry) return common::unexpected(ProfileError::not_found(id));
  auto file = entry_file(*entry);
  if (!file) return common::unexpected(ProfileError::io(root_ / entry->file_path, no_such_file()));
  auto document = check_profile_controls(*file);
  if (!document) return common::unexpected(std::move(document).error());
  document->name = name;
  if (auto w = write_profile_yaml(*file, *document); !w) return w;

  auto changed =
      change_index([&](LibraryIndex& index) -> common::Result<ProfileEntry, ProfileError> {
        for (ProfileEntry& e : index.profiles) {
          if (e.id != id) continue;
          e.name = name;
          e.modified_at = common::now_utc();
          return e;
        }
        // Reached when the entry has left the index since the lookup at the top.
        return common::unexpected(ProfileError::not_found(id));
      });
  if (!changed) return common::unexpected(std::move(changed).error());
  // Published only once the index change has succeeded, with the entry as it now stands in the
  // index.
  publish(library_event::ProfileModified{std::move(*changed)});
  return {};
}

// Replaces the whole document, then copies its header fields to the index entry. Validation comes
// before the first write, so a rejected profile changes neither file nor index.
common::Result<void, ProfileError> ProfileLibrary::update_profile(const common::Uuid& id,
                                                                  Profile profile) {
  auto entry = find_profile_entry(id);
  if (!entry) return common::unexpected(ProfileError::not_found(id));
  if (auto valid = validate_profile(profile); !valid) return valid;
  auto file = entry_file(*entry);
  if (!file) return common::unexpected(ProfileError::io(root_ / entry->file_path, no_such_file()));
  if (auto w = write_profile_yaml(*file, profile); !w) return w;

  auto changed =
      change_index([&](LibraryIndex& index) -> common::Result<ProfileEntry, ProfileError> {
        for (ProfileEntry& e : index.profiles) {
          if (e.id != id) continue;
          e.modified_at = common::now_utc();
          e.name = profile.name;
          e.group = profile.group;
          e.description = profile.description;
          e.author = profile.author;
          // A profile without a version leaves the listed one alone: an entry at "1.2.0" stays
          // there.
          if (profile.version) e.version = *profile.version;
          return e;
        }
        return common::unexpected(ProfileError::not_found(id));
      });
  if (!changed) return common::unexpected(std::move(changed).error());
  publish(library_event::ProfileModified{std::move(*changed)});
  return {};
}

common::Result<void, ProfileError> ProfileLibrary::delete_profile(const common::Uuid& id) {
  auto entry = find_profile_entry(id);
  if (!entry) return common::unexpected(ProfileError::not_found(id));
  // The file is moved aside until the index no longer names it, so that a failed save can put
  // it back. An entry whose path leads outside the folder is treated as one whose file is gone.
  const std::optional<std::filesystem::path> file = entry_file(*entry);
  std::optional<std::filesystem::path> aside;
  if (file) {
    std::error_code ec;
    // symlink_status looks at a link itself, so even a dangling link is moved aside. A file that
    // does not exist is no error, and its entry is still removed.
    if (std::filesystem::exists(std::filesystem::symlink_status(*file, ec))) {
      aside = *file;
      *aside += ".deleting";
      std::filesystem::rename(*file, *aside, ec);
      if (ec) return common::unexpected(ProfileError::io(*file, ec));
    }
  }

  auto changed = change_index([&](LibraryIndex& index) -> common::Result<void, ProfileError> {
    std::erase_if(index.profiles, [&](const ProfileEntry& e) { return e.id == id; });
    // These ids and the overrides below may refer to the profile; left in place they would name
    // one that the index no longer holds.
    for (auto* field :
         {&index.active_profile_id, &index.default_profile_id, &index.active_hardware_layout_id}) {
      if (*field == id) field->reset();
    }
    std::erase_if(index.object_class_overrides, [&](const auto& kv) { return kv.second == id; });
    return {};
  });
  if (aside) {
    std::error_code ec;
    // The index decides: once it has let go of the profile the moved file is removed, otherwise it
    // goes back to its old name.
    if (changed) {
      std::filesystem::remove(*aside, ec);
    } else {
      std::filesystem::rename(*aside, *file, ec);
    }
    // A failure here is only logged; the result still follows the index change.
    if (ec) {
      LOG_WARN(kOperationsTarget,
               changed ? "could not remove a deleted profile's file"
                       : "could not put back the file of a profile that was not deleted",
               {{"file", aside->string()}, {"error", ec.message()}});
    }
  }
  if (!changed) return changed;
  publish(library_event::ProfileRemoved{id});
  return {};
}

// Failures come back as a single issue in the list instead of as an error, so callers handle one
// kind of answer. Loading goes through load_profile and can therefore upgrade the file.
std::vector<ValidationIssue> ProfileLibrary::analyze_hardware_layout(const common::Uuid& id) const {
  if (!find_profile_entry(id)) return {layout_not_found_issue(id)};
  auto document = load_profile(id);
  if (!document) return {layout_load_error_issue(document.error())};
  return analyze_layout_profile(*document);
}

}  // namespace profiles::library
