/*
 * Holds the file form and the rules of the three game documents: definition, game profile and
 * mapping profile. A document goes from JSON text through its codec record to a struct, and the
 * validate functions check separately for such things as blank names and actions without outputs.
 * Each of them returns at the first broken rule, so a caller sees one message at a time. The
 * helpers at the end turn user text into file name parts and ids.
 */
#include "profiles/game/game_files.hpp"

#include <set>
#include <utility>

#include "common/unicode.hpp"

namespace profiles::game {

const codec::Record<GameDefinition>& codec_describe(const GameDefinition*) {
  static const auto r = codec::Record<GameDefinition>("GameDefinition")
                            .field("schema_version", &GameDefinition::schema_version)
                            .field("id", &GameDefinition::id)
                            .field("name", &GameDefinition::name)
                            .field("description", &GameDefinition::description, codec::optional)
                            .field("default_window_match", &GameDefinition::default_window_match)
                            .field("capabilities", &GameDefinition::capabilities)
                            .field("dashboard_provider", &GameDefinition::dashboard_provider)
                            .field("output_backend", &GameDefinition::output_backend)
                            .field("action_catalog", &GameDefinition::action_catalog)
                            .field("source", &GameDefinition::source, codec::defaulted)
                            .field("stock", &GameDefinition::stock, codec::optional);
  return r;
}

// game_definition_id is free text, so validate_game_profile has to check it for blanks; the
// controller and mapping profile ids are uuids and are not checked there.
const codec::Record<GameFileProfile>& codec_describe(const GameFileProfile*) {
  static const auto r = codec::Record<GameFileProfile>("GameProfile")
                            .field("schema_version", &GameFileProfile::schema_version)
                            .field("id", &GameFileProfile::id)
                            .field("name", &GameFileProfile::name)
                            .field("description", &GameFileProfile::description, codec::optional)
                            .field("game_definition_id", &GameFileProfile::game_definition_id)
                            .field("controller_profile_id", &GameFileProfile::controller_profile_id)
                            .field("mapping_profile_id", &GameFileProfile::mapping_profile_id)
                            .field("window_match", &GameFileProfile::window_match)
                            .field("capabilities", &GameFileProfile::capabilities)
                            .field("dashboard_provider", &GameFileProfile::dashboard_provider)
                            .field("output_backend", &GameFileProfile::output_backend)
                            .field("source", &GameFileProfile::source, codec::defaulted)
                            .field("stock", &GameFileProfile::stock, codec::optional);
  return r;
}

const codec::Record<MappingProfile>& codec_describe(const MappingProfile*) {
  static const auto r = codec::Record<MappingProfile>("MappingProfile")
                            .field("schema_version", &MappingProfile::schema_version)
                            .field("id", &MappingProfile::id)
                            .field("name", &MappingProfile::name)
                            .field("game_definition_id", &MappingProfile::game_definition_id)
                            .field("keyboard_preset", &MappingProfile::keyboard_preset)
                            .field("sections", &MappingProfile::sections)
                            .field("source", &MappingProfile::source, codec::defaulted)
                            .field("stock", &MappingProfile::stock, codec::optional);
  return r;
}

codec::Status decode_game_time(const codec::Value& v, codec::Ctx& ctx, common::UtcTime& out) {
  return codec::decode(v, ctx, out);
}
void encode_game_time(codec::Sink& s, const common::UtcTime& t) {
  s.text(common::format_rfc3339(t));
}

// Decodes only: validation is a separate call, and the error is the codec's own, which is given no
// path here. The file variants below return ProfileError instead.
common::Result<GameDefinition, codec::Error> read_game_definition(std::string_view text) {
  return codec::from_json_text<GameDefinition>(text);
}
common::Result<GameFileProfile, codec::Error> read_game_profile(std::string_view text) {
  return codec::from_json_text<GameFileProfile>(text);
}
common::Result<MappingProfile, codec::Error> read_mapping_profile(std::string_view text) {
  return codec::from_json_text<MappingProfile>(text);
}

common::Result<GameDefinition, ProfileError> read_game_definition_file(
    const std::filesystem::path& path) {
  return read_game_file<GameDefinition>(path);
}
common::Result<GameFileProfile, ProfileError> read_game_profile_file(
    const std::filesystem::path& path) {
  return read_game_file<GameFileProfile>(path);
}
common::Result<MappingProfile, ProfileError> read_mapping_profile_file(
    const std::filesystem::path& path) {
  return read_game_file<MappingProfile>(path);
}

namespace {

// White space alone counts as blank, so "  " is refused where a name is needed. The text itself is
// left untrimmed: " Race " passes and keeps its spaces.
bool blank(std::string_view text) { return common::trim_white_space(text).empty(); }

common::Result<void, ProfileError> fail(std::string message) {
  return common::unexpected(ProfileError::schema_validation(std::move(message)));
}

common::Result<void, ProfileError> not_empty(std::string_view text, std::string_view what) {
  if (blank(text)) return fail(std::string(what) + " must not be empty");
  return {};
}

}  // namespace

// The version is checked first, so a document of another version is refused for that and not for a
// rule that may not fit it.
common::Result<void, ProfileError> validate_game_definition(const GameDefinition& d) {
  if (d.schema_version != kGameFileSchemaVersion) {
    return fail("unsupported game definition schema_version " + std::to_string(d.schema_version));
  }
  if (auto r = not_empty(d.id, "game definition id"); !r) return r;
  if (auto r = not_empty(d.name, "game definition name"); !r) return r;
  if (auto r = not_empty(d.default_window_match.title_contains, "window_match.title_contains");
      !r) {
    return r;
  }
  if (d.action_catalog.empty()) {
    return fail("game definition '" + d.id + "' must include at least one action");
  }
  return {};
}

// Looks at the document alone. Whether its ids lead to existing documents is a matter for
// check_game_profile_references, which is given the folders and the library.
common::Result<void, ProfileError> validate_game_profile(const GameFileProfile& p) {
  if (p.schema_version != kGameFileSchemaVersion) {
    return fail("unsupported game profile schema_version " + std::to_string(p.schema_version));
  }
  if (auto r = not_empty(p.name, "game profile name"); !r) return r;
  if (auto r = not_empty(p.game_definition_id, "game_definition_id"); !r) return r;
  return not_empty(p.window_match.title_contains, "window_match.title_contains");
}

common::Result<void, ProfileError> validate_mapping_profile(const MappingProfile& p) {
  if (p.schema_version != kGameFileSchemaVersion) {
    return fail("unsupported mapping profile schema_version " + std::to_string(p.schema_version));
  }
  if (auto r = not_empty(p.name, "mapping profile name"); !r) return r;
  if (auto r = not_empty(p.game_definition_id, "mapping profile game_definition_id"); !r) return r;
  if (p.sections.empty()) {
    return fail("mapping profile '" + p.name + "' must include at least one section");
  }
  // One set for the whole profile, so an action id may not be repeated even in another section or
  // category. The views point into p, which outlives the set and is not changed here. Section and
  // category ids are not compared.
  std::set<std::string_view> seen;
  for (const MappingSection& section : p.sections) {
    if (auto r = not_empty(section.id, "mapping section id"); !r) return r;
    for (const MappingCategory& category : section.categories) {
      if (auto r = not_empty(category.id, "mapping category id"); !r) return r;
      for (const MappingActionBinding& action : category.actions) {
        if (auto r = not_empty(action.id, "mapping action id"); !r) return r;
        if (!seen.insert(action.id).second) {
          return fail("duplicate mapping action id '" + action.id + "'");
        }
        // A pair needs both outputs, so one with first set and second missing is refused. Types
        // other than ButtonPair and Button have no output rule here.
        if (action.type == MappingActionType::ButtonPair && (!action.first || !action.second)) {
          return fail("mapping action '" + action.id + "' is missing button-pair outputs");
        }
        if (action.type == MappingActionType::Button && !action.output) {
          return fail("mapping action '" + action.id + "' is missing output");
        }
      }
    }
  }
  return {};
}

// Keeps a-z, 0-9 and '-', lowers A-Z, and turns each run of other bytes into one '_'. "Rock &
// Roll!" gives "rock_roll": the two spaces and the '&' are one run, and the '!' at the end is
// dropped. Different texts can share a slug, so a caller that needs separate files must add
// something, as file_name does with the id.
std::string slugify(std::string_view text) {
  std::string slug;
  bool separator = false;
  for (char c : text) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    const bool upper = c >= 'A' && c <= 'Z';
    if (!kept && !upper) {
      separator = true;
      continue;
    }
    // The '_' is written only once a kept character follows, which is why trailing separators
    // vanish; the test for an empty slug does the same for leading ones.
    if (separator && !slug.empty()) slug.push_back('_');
    separator = false;
    slug.push_back(upper ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return slug.empty() ? "profile" : slug;
}

// Gives the same kind of error as the validate functions, so a caller can treat a bad id like
// another broken rule.
common::Result<common::Uuid, ProfileError> parse_uuid(std::string_view text) {
  auto id = common::Uuid::parse(text);
  if (!id) return common::unexpected(ProfileError::schema_validation(std::move(id).error()));
  return *id;
}

}  // namespace profiles::game
