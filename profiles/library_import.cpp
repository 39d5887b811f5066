// Importing profiles from files and from documents, and exporting a profile's file.
#include <algorithm>
#include <system_error>

#include "common/atomic_file.hpp"
#include "common/timestamp.hpp"
#include "profiles/library.hpp"
#include "profiles/library_entries.hpp"
#include "profiles/profile_validation.hpp"
#include "profiles/profile_yaml.hpp"

namespace profiles::library {

// Reads the source once and runs every check on that one text before anything is written below
// root_, so a rejected file leaves nothing behind in the library.
common::Result<ProfileEntry, ProfileError> ProfileLibrary::import_profile(
    const std::filesystem::path& source) {
  auto text = read_text_file(source);
  if (!text) return common::unexpected(std::move(text).error());
  const std::vector<ValidationIssue> issues = parse_profile_for_validation(*text);
  // Only an issue of severity "error" stops the import. Once one does, the message joins all
  // issues, lesser ones included: an error "a" and another issue "b" give "a; b".
  if (std::any_of(issues.begin(), issues.end(),
                  [](const ValidationIssue& i) { return i.severity == "error"; })) {
    std::string joined;
    for (const ValidationIssue& i : issues) {
      if (!joined.empty()) joined += "; ";
      joined += i.message;
    }
    return common::unexpected(ProfileError::schema_validation(std::move(joined)));
  }
  auto document = parse_profile_yaml(*text);
  if (!document) return common::unexpected(ProfileError::yaml_parse(source, document.error()));
  // YAML's .nan and .inf read as numbers but could never be saved or exported.
  if (auto finite = check_finite_numbers(*document); !finite)
    return common::unexpected(finite.error());

  // One time serves as both created_at and modified_at. Reopening the library later replaces
  // modified_at with the file's own write time, while created_at stays.
  const common::UtcTime now = common::now_utc();
  // The user's file as it is: the first load migrates it.
  auto file = detail::write_new_profile_file(root_, document->name, *text, common::Uuid::new_v4(),
                                             &common::Uuid::new_v4);
  if (!file) return common::unexpected(std::move(file).error());
  // The id must come from `file`, not from the one passed in: when the first name was taken, the
  // file was written under a later id, and its name carries that id's first 8 characters.
  return add_entry(
      detail::entry_for(*document, file->id, file->relative, now, ProfileEntrySource::Imported));
}

// There is no source text to keep here, so the file's text is produced from the document itself,
// after validate_profile has accepted it.
common::Result<ProfileEntry, ProfileError> ProfileLibrary::import_profile_document(
    Profile document) {
  if (auto valid = validate_profile(document); !valid) {
    return common::unexpected(std::move(valid).error());
  }
  const common::Uuid id = common::Uuid::new_v4();
  const common::UtcTime now = common::now_utc();
  auto file = detail::write_new_profile_document(root_, document, id, &common::Uuid::new_v4);
  if (!file) return common::unexpected(std::move(file).error());
  return add_entry(
      detail::entry_for(document, file->id, file->relative, now, ProfileEntrySource::Imported));
}

common::Result<void, ProfileError> ProfileLibrary::export_profile(
    const common::Uuid& id, const std::filesystem::path& destination) const {
  // The id is resolved in two steps, to an entry and then to its file. An unknown id is reported
  // as not found, while an entry without a usable file becomes an Io error.
  auto entry = find_profile_entry(id);
  if (!entry) return common::unexpected(ProfileError::not_found(id));
  auto file = entry_file(*entry);
  if (!file) {
    return common::unexpected(
        ProfileError::io(destination, std::make_error_code(std::errc::no_such_file_or_directory)));
  }
  // The stored text is passed on without being parsed, so its layout and YAML comments survive. It
  // is read whole before the destination is touched, so a failed read leaves an existing file
  // there unchanged.
  auto text = common::read_file(*file, kProfileFileMaxBytes);
  if (!text) return common::unexpected(ProfileError::io(destination, text.error()));
  if (auto w = common::write_file_atomic(destination, *text); !w) {
    return common::unexpected(ProfileError::io(destination, w.error()));
  }
  return {};
}

}  // namespace profiles::library
