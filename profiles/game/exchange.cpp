/*
 * Turns stored game documents into export files and brings such files back into the store. An
 * export loads the record by id, stamps it with the clock's time and hands it to write_document.
 * An import goes through read_document, gives profiles new ids, marks what it stores as imported
 * and writes through one ImportUndo. That object starts out set to roll back, so an import must
 * record there what it makes and call commit once nothing more can fail; an early return before
 * that takes the work back. The codec_describe functions fix the member names for both directions.
 */
#include "profiles/game/exchange.hpp"

#include <chrono>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/atomic_file.hpp"
#include "logging/logging.hpp"
#include "profiles/library.hpp"

namespace profiles::game {

namespace fs = std::filesystem;

namespace {

constexpr const char* kExchangeTarget = "profiles::game";

common::UtcTime now_of(const common::Clock& clock) {
  return common::UtcTime(std::chrono::milliseconds(clock.now_ms()));
}

common::Result<void, ProfileError> exchange_fail(std::string message) {
  return common::unexpected(ProfileError::schema_validation(std::move(message)));
}

// Stops at the first failure, and the error names the path that failed: the parent folder when it
// could not be created, the target when the write failed. A bare file name has no parent, so the
// folder step is skipped.
template <class Document>
common::Result<void, ProfileError> write_document(const fs::path& target, const Document& doc) {
  if (const fs::path parent = target.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return common::unexpected(ProfileError::io(parent, ec));
  }
  if (auto w = common::write_file_atomic(target, game_file_text(doc)); !w) {
    return common::unexpected(ProfileError::io(target, w.error()));
  }
  return {};
}

// The three members every export document begins with.
struct ExportHeader {
  std::uint32_t schema_version = 0;
  ExportType export_type = ExportType::GameBlueprint;
  common::UtcTime exported_at{};
};
// Decoded from the same text as the full document, so these names and the time functions must stay
// equal to those in the three export records below. A member renamed in one place alone would no
// longer be found in the other.
const codec::Record<ExportHeader>& codec_describe(const ExportHeader*) {
  static const auto r = codec::Record<ExportHeader>("ExportHeader")
                            .field("schema_version", &ExportHeader::schema_version)
                            .field("export_type", &ExportHeader::export_type)
                            .field_with("exported_at", &ExportHeader::exported_at, codec::required,
                                        decode_game_time, encode_game_time);
  return r;
}

// Puts the source path before the codec's own message, so the user sees which file was refused.
// The header and the full document are both read through here.
template <class T>
common::Result<T, ProfileError> parse_as(const fs::path& source, std::string_view text) {
  auto parsed = codec::from_json_text<T>(text);
  if (!parsed) {
    return common::unexpected(
        ProfileError::schema_validation(source.string() + ": " + parsed.error().to_string()));
  }
  return std::move(*parsed);
}

// Steps shared by the three imports: read, then the version and the kind, then the document.
// The header goes first so that a document of another kind is named as such rather than
// refused for the members that its kind lacks.
template <class Document>
common::Result<Document, ProfileError> read_document(const fs::path& source, ExportType expected) {
  auto text = read_text_file(source);
  if (!text) return common::unexpected(std::move(text).error());
  auto header = parse_as<ExportHeader>(source, *text);
  if (!header) return common::unexpected(std::move(header).error());
  // The version comes before the kind: a file with another version is refused for that, even when
  // its export_type is wrong too. The match must be exact, so older versions are refused as well
  // as newer ones.
  if (header->schema_version != kGameFileSchemaVersion) {
    return common::unexpected(ProfileError::schema_validation(
        "unsupported export schema_version " + std::to_string(header->schema_version)));
  }
  if (header->export_type != expected) {
    return common::unexpected(ProfileError::schema_validation(
        "expected " + std::string(export_type_message_name(expected)) + " export, found " +
        std::string(export_type_message_name(header->export_type))));
  }
  return parse_as<Document>(source, *text);
}

// What an import has made so far, taken back unless the import completes: each file it wrote
// (restored to its earlier bytes when it replaced one, removed otherwise) and each controller
// profile it added to the library.
class ImportUndo {
 public:
  // The library may be null as long as added_profile is not called, because roll_back uses the
  // pointer only while it goes through profiles_. The object does not own the library, which must
  // outlive it.
  explicit ImportUndo(library::ProfileLibrary* library = nullptr) : library_(library) {}
  ImportUndo(const ImportUndo&) = delete;
  ImportUndo& operator=(const ImportUndo&) = delete;
  ~ImportUndo() {
    if (!done_) roll_back();
  }

  // Writes through `write`, keeping what the file held so that it can be put back.
  template <class Write>
  common::Result<void, ProfileError> write(const fs::path& path, Write write) {
    // Stays without a value when the path does not exist yet, which tells roll_back to remove the
    // file rather than restore it. An existing file of zero bytes gives an empty string instead,
    // which counts as a value and is restored.
    std::optional<std::string> previous;
    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose target is gone counts as existing;
    // the read then fails and the link is left as it is.
    if (fs::exists(fs::symlink_status(path, ec))) {
      auto bytes = common::read_file(path);
      // A file that cannot be kept is not replaced.
      if (!bytes) return common::unexpected(ProfileError::io(path, bytes.error()));
      previous = std::move(*bytes);
    }
    // A failed write is not recorded, so roll_back covers just the writes that reported success.
    if (auto w = write(); !w) return w;
    if (previous) LOG_INFO(kExchangeTarget, "import replaced game file", {{"file", path.string()}});
    files_.push_back(Written{path, std::move(previous)});
    return {};
  }

  void added_profile(const common::Uuid& id) { profiles_.push_back(id); }
  void commit() { done_ = true; }

 private:
  struct Written {
    fs::path path;
    std::optional<std::string> previous;
  };

  // Takes back as much as it can: a step that fails is logged and the next one still runs. It is
  // called from the destructor and cannot return an error, so the caller gets the one that made
  // the import fail.
  void roll_back() {
    // Newest first: if one path had been written twice, the earliest saved bytes would go back
    // last and win.
    for (auto it = files_.rbegin(); it != files_.rend(); ++it) {
      if (it->previous) {
        if (auto w = common::write_file_atomic(it->path, *it->previous); !w) {
          LOG_WARN(kExchangeTarget, "could not restore game file after a failed import",
                   {{"file", it->path.string()}, {"error", w.error().message}});
        }
        continue;
      }
      std::error_code ec;
      fs::remove(it->path, ec);
      if (ec) {
        LOG_WARN(kExchangeTarget, "could not remove game file after a failed import",
                 {{"file", it->path.string()}, {"error", ec.message()}});
      }
    }
    // Library entries go after the files, so a game profile file that names a controller profile
    // is dealt with before the controller profile itself.
    for (const common::Uuid& id : profiles_) {
      if (auto removed = library_->delete_profile(id); !removed) {
        LOG_WARN(kExchangeTarget, "could not remove controller profile after a failed import",
                 {{"id", id.to_string()}, {"error", removed.error().to_string()}});
      }
    }
  }

  library::ProfileLibrary* library_;
  std::vector<Written> files_;
  std::vector<common::Uuid> profiles_;
  bool done_ = false;
};

// The slug keeps the name readable and the first eight characters of the id keep equal names
// apart: "Night Race" with an id starting 1a2b3c4d gives night_race_1a2b3c4d.json. A name with no
// usable character still gives a file, as slugify then returns "profile".
std::string file_name(std::string_view name, const common::Uuid& id) {
  return slugify(name) + "_" + id.to_string().substr(0, 8) + ".json";
}

// The new id means that importing one file twice gives two separate profiles instead of replacing
// the first. Since file_name uses the id, this must run before the file path is made.
void make_imported(MappingProfile& profile) {
  profile.id = common::Uuid::new_v4();
  profile.source = ProfileSource::Imported;
  profile.stock.reset();
}

// Checks the references of a new mapping profile and writes it to the mapping profile folder.
common::Result<fs::path, ProfileError> store_mapping_profile(const GameFolders& folders,
                                                             const MappingProfile& profile,
                                                             ImportUndo& undo) {
  // Checked before the write, so a profile with bad references leaves no file to take back. The
  // caller must have set id and game_definition_id by now.
  if (auto checked = check_mapping_profile_references(folders, profile); !checked) {
    return common::unexpected(std::move(checked).error());
  }
  const fs::path file = folders.mapping_profiles / file_name(profile.name, profile.id);
  if (auto w = undo.write(file, [&] { return write_mapping_profile_file(file, profile); }); !w) {
    return common::unexpected(std::move(w).error());
  }
  return file;
}

}  // namespace

std::string_view export_type_message_name(ExportType type) {
  switch (type) {
    case ExportType::GameBlueprint:
      return "GameBlueprint";
    case ExportType::ReadyGameProfile:
      return "ReadyGameProfile";
    case ExportType::MappingProfile:
      return "MappingProfile";
  }
  return "";
}

// The pointer parameter is unnamed and serves only to pick the overload for the type. The record
// is a function-local static, built once on the first call, and the returned reference stays valid
// until the program ends.
const codec::Record<GameBlueprintExport>& codec_describe(const GameBlueprintExport*) {
  static const auto r =
      codec::Record<GameBlueprintExport>("GameBlueprintExport")
          .field("schema_version", &GameBlueprintExport::schema_version)
          .field("export_type", &GameBlueprintExport::export_type)
          .field_with("exported_at", &GameBlueprintExport::exported_at, codec::required,
                      decode_game_time, encode_game_time)
          .field("game_definition", &GameBlueprintExport::game_definition)
          .field("mapping_profile", &GameBlueprintExport::mapping_profile, codec::optional);
  return r;
}

const codec::Record<MappingProfileExport>& codec_describe(const MappingProfileExport*) {
  static const auto r = codec::Record<MappingProfileExport>("MappingProfileExport")
                            .field("schema_version", &MappingProfileExport::schema_version)
                            .field("export_type", &MappingProfileExport::export_type)
                            .field_with("exported_at", &MappingProfileExport::exported_at,
                                        codec::required, decode_game_time, encode_game_time)
                            .field("mapping_profile", &MappingProfileExport::mapping_profile);
  return r;
}

const codec::Record<ReadyGameProfileExport>& codec_describe(const ReadyGameProfileExport*) {
  static const auto r = codec::Record<ReadyGameProfileExport>("ReadyGameProfileExport")
                            .field("schema_version", &ReadyGameProfileExport::schema_version)
                            .field("export_type", &ReadyGameProfileExport::export_type)
                            .field_with("exported_at", &ReadyGameProfileExport::exported_at,
                                        codec::required, decode_game_time, encode_game_time)
                            .field("game_profile", &ReadyGameProfileExport::game_profile)
                            .field("mapping_profile", &ReadyGameProfileExport::mapping_profile)
                            .field("controller_profile",
                                   &ReadyGameProfileExport::controller_profile, codec::optional);
  return r;
}

const codec::Record<ReadyGameProfileImportOptions>& codec_describe(
    const ReadyGameProfileImportOptions*) {
  static const auto r =
      codec::Record<ReadyGameProfileImportOptions>("ReadyGameProfileImportOptions")
          .field("controller_profile_id", &ReadyGameProfileImportOptions::controller_profile_id,
                 codec::optional)
          .field("use_embedded_controller_profile",
                 &ReadyGameProfileImportOptions::use_embedded_controller_profile, codec::defaulted);
  return r;
}

const codec::Record<BlueprintImportResult>& codec_describe(const BlueprintImportResult*) {
  static const auto r = codec::Record<BlueprintImportResult>("BlueprintImportResult")
                            .field("game_definition_id", &BlueprintImportResult::game_definition_id)
                            .field("mapping_profile_id", &BlueprintImportResult::mapping_profile_id,
                                   codec::defaulted);
  return r;
}

common::Result<void, ProfileError> export_game_blueprint(const GameFolders& folders,
                                                         std::string_view game_definition_id,
                                                         const fs::path& target,
                                                         const common::Clock& clock) {
  auto definition = get_game_definition(folders, game_definition_id);
  if (!definition) return common::unexpected(std::move(definition).error());
  // Two kinds of nothing are told apart: a lookup that fails passes its own error on, while one
  // that succeeds without finding the id gets the message made here.
  if (!*definition) {
    return exchange_fail("game definition '" + std::string(game_definition_id) + "' not found");
  }
  auto summaries = list_mapping_profiles(folders);
  if (!summaries) return common::unexpected(std::move(summaries).error());

  GameBlueprintExport doc;
  for (const MappingProfileSummary& summary : *summaries) {
    // The id is read through *definition here, so the definition must not be moved into doc until
    // the loop is over.
    if (summary.game_definition_id != (*definition)->id) continue;
    // Only the first profile of the definition is tried; when it does not load, none goes.
    if (auto mapping = get_mapping_profile(folders, summary.id); mapping && *mapping) {
      doc.mapping_profile = std::move(**mapping);
    }
    break;
  }
  doc.exported_at = now_of(clock);
  doc.game_definition = std::move(**definition);
  return write_document(target, doc);
}

common::Result<void, ProfileError> export_mapping_profile(const GameFolders& folders,
                                                          const common::Uuid& id,
                                                          const fs::path& target,
                                                          const common::Clock& clock) {
  auto mapping = get_mapping_profile(folders, id);
  if (!mapping) return common::unexpected(std::move(mapping).error());
  if (!*mapping) return common::unexpected(ProfileError::not_found(id));
  // schema_version and export_type come from the struct's default member values, so just the time
  // and the content are filled in.
  MappingProfileExport doc;
  doc.exported_at = now_of(clock);
  doc.mapping_profile = std::move(**mapping);
  return write_document(target, doc);
}

common::Result<void, ProfileError> export_ready_game_profile(
    const GameFolders& folders, const common::Uuid& id, const library::ProfileLibrary& library,
    const fs::path& target, bool include_controller_profile, const common::Clock& clock) {
  auto profile = find_game_profile(folders, id);
  if (!profile) return common::unexpected(std::move(profile).error());
  if (!*profile) return common::unexpected(ProfileError::not_found(id));
  auto mapping = get_mapping_profile(folders, (*profile)->mapping_profile_id);
  if (!mapping) return common::unexpected(std::move(mapping).error());
  // The mapping profile is required, unlike the controller profile below: the export stops, and
  // the error carries the id of the mapping profile rather than the id that was asked for.
  if (!*mapping) return common::unexpected(ProfileError::not_found((*profile)->mapping_profile_id));

  ReadyGameProfileExport doc;
  if (include_controller_profile) {
    if (auto controller = library.load_profile((*profile)->controller_profile_id)) {
      doc.controller_profile = std::move(*controller);
    }
  }
  doc.exported_at = now_of(clock);
  doc.game_profile = std::move(**profile);
  doc.mapping_profile = std::move(**mapping);
  return write_document(target, doc);
}

// Keeps the definition's id from the file, unlike the profiles, which get new ones; that is why
// importing again can replace an earlier file. Nothing is written until the definition has passed
// validation and the stock check.
common::Result<BlueprintImportResult, ProfileError> import_game_blueprint(
    const GameFolders& folders, const fs::path& source) {
  auto doc = read_document<GameBlueprintExport>(source, ExportType::GameBlueprint);
  if (!doc) return common::unexpected(std::move(doc).error());
  GameDefinition& definition = doc->game_definition;
  definition.source = ProfileSource::Imported;
  definition.stock.reset();
  if (auto valid = validate_game_definition(definition); !valid) {
    return common::unexpected(std::move(valid).error());
  }
  // A user definition with a stock definition's id would never be found by id.
  auto stock = get_stock_game_definition(folders, definition.id);
  if (!stock) return common::unexpected(std::move(stock).error());
  if (*stock) {
    return common::unexpected(ProfileError::schema_validation(
        "game definition '" + definition.id +
        "' is a stock game definition and cannot be replaced by an import"));
  }

  ImportUndo undo;
  const fs::path file = folders.game_definitions_user / (slugify(definition.id) + ".json");
  if (auto w = undo.write(file, [&] { return write_game_definition_file(file, definition); }); !w) {
    return common::unexpected(std::move(w).error());
  }
  BlueprintImportResult result{definition.id, std::nullopt};
  if (doc->mapping_profile) {
    MappingProfile& mapping = *doc->mapping_profile;
    make_imported(mapping);
    // The link is set from the definition just imported, whatever id the file's mapping profile
    // names, so the two belong together in the store.
    mapping.game_definition_id = definition.id;
    if (auto stored = store_mapping_profile(folders, mapping, undo); !stored) {
      // This return destroys undo uncommitted, so the definition file written above is removed or
      // gets its earlier bytes back.
      return common::unexpected(std::move(stored).error());
    }
    result.mapping_profile_id = mapping.id;
  }
  undo.commit();
  return result;
}

// The game definition is not part of this document: game_definition_id stays as the file has it
// and goes through the reference check in store_mapping_profile.
common::Result<MappingProfileSummary, ProfileError> import_mapping_profile(
    const GameFolders& folders, const fs::path& source) {
  auto doc = read_document<MappingProfileExport>(source, ExportType::MappingProfile);
  if (!doc) return common::unexpected(std::move(doc).error());
  MappingProfile& mapping = doc->mapping_profile;
  make_imported(mapping);

  ImportUndo undo;
  auto file = store_mapping_profile(folders, mapping, undo);
  if (!file) return common::unexpected(std::move(file).error());
  // Reads the summary back from the file just written. This comes before commit, so a file that
  // does not load as a summary is taken back.
  auto summary = load_mapping_profile_summary(folders.root, *file);
  if (!summary) return common::unexpected(std::move(summary).error());
  if (!*summary) {
    return common::unexpected(
        ProfileError::schema_validation("imported mapping profile not found"));
  }
  undo.commit();
  return std::move(**summary);
}

common::Result<GameProfileSummary, ProfileError> import_ready_game_profile(
    const GameFolders& folders, const fs::path& source, library::ProfileLibrary& library,
    const ReadyGameProfileImportOptions& options) {
  auto doc = read_document<ReadyGameProfileExport>(source, ExportType::ReadyGameProfile);
  if (!doc) return common::unexpected(std::move(doc).error());
  GameFileProfile& profile = doc->game_profile;
  ImportUndo undo(&library);

  common::Uuid controller_id;
  // Tried in order: the chosen id, a library profile with the id that the file names, then the
  // embedded profile. A chosen id that is missing fails at once instead of falling through, and
  // the embedded profile is ignored when the library already has the named id, even with the
  // option on.
  if (options.controller_profile_id) {
    if (!library.find_profile_entry(*options.controller_profile_id)) {
      return common::unexpected(ProfileError::not_found(*options.controller_profile_id));
    }
    controller_id = *options.controller_profile_id;
  } else if (library.find_profile_entry(profile.controller_profile_id)) {
    controller_id = profile.controller_profile_id;
  } else if (options.use_embedded_controller_profile) {
    if (!doc->controller_profile) {
      return common::unexpected(ProfileError::schema_validation(
          "ready game profile export does not include a controller profile"));
    }
    auto entry = library.import_profile_document(std::move(*doc->controller_profile));
    if (!entry) return common::unexpected(std::move(entry).error());
    undo.added_profile(entry->id);
    // The id comes from the library's entry, so the game profile points to the controller profile
    // as it is stored, even if that id differs from the one in the file.
    controller_id = entry->id;
  } else {
    return common::unexpected(ProfileError::schema_validation(
        "choose a local controller profile or enable embedded controller import"));
  }

  MappingProfile& mapping = doc->mapping_profile;
  make_imported(mapping);
  if (auto stored = store_mapping_profile(folders, mapping, undo); !stored) {
    return common::unexpected(std::move(stored).error());
  }

  profile.id = common::Uuid::new_v4();
  // The file's references are replaced by the local ids settled above; the mapping profile has a
  // new id, so the old one would not lead to it. This must come before the reference check and the
  // write.
  profile.controller_profile_id = controller_id;
  profile.mapping_profile_id = mapping.id;
  profile.source = ProfileSource::Imported;
  profile.stock.reset();
  if (auto checked = check_game_profile_references(folders, library, profile); !checked) {
    return common::unexpected(std::move(checked).error());
  }
  const fs::path file = folders.game_profiles / file_name(profile.name, profile.id);
  if (auto w = undo.write(file, [&] { return write_game_profile_file(file, profile); }); !w) {
    return common::unexpected(std::move(w).error());
  }
  auto summary = load_game_profile_summary(folders.root, file);
  if (!summary) return common::unexpected(std::move(summary).error());
  if (!*summary) {
    return common::unexpected(ProfileError::schema_validation("imported game profile not found"));
  }
  // From here the added controller profile, the mapping profile file and the game profile file
  // stay.
  undo.commit();
  return std::move(**summary);
}

}  // namespace profiles::game
