/*
 * Tells the codec how the enumerations and records of game sessions, profiles, patches, exports
 * and import refusals are read and written. Each codec_describe overload is picked by the type of
 * its unnamed pointer parameter, builds one description on its first call and hands out a
 * reference to it from then on. Paths and removable patch members go through their own pairs of
 * read and write functions, because their stored form differs from the member's type. The
 * descriptions fix keys and which fields may be missing; relations between fields are not compared
 * here.
 */
#include "game_sessions/records.hpp"

#include <algorithm>
#include <bit>
#include <utility>

#include "game_sessions/session_rules.hpp"

namespace game_sessions {

const codec::Enum<EndpointCatalogKind>& codec_describe(const EndpointCatalogKind*) {
  // A function-local static is built once, even when several threads make the first call together,
  // and lives until the program ends, so callers may keep the reference.
  static const codec::Enum<EndpointCatalogKind> e(
      "EndpointCatalogKind", {{"none", EndpointCatalogKind::None},
                              {"tsw_catalog", EndpointCatalogKind::TswCatalog},
                              {"tsc_rail_driver", EndpointCatalogKind::TscRailDriver},
                              {"run8_udp", EndpointCatalogKind::Run8Udp},
                              {"open_rails_http", EndpointCatalogKind::OpenRailsHttp}});
  return e;
}

// The strings are the stored form and the enumerators are not: an enumerator can be renamed
// freely, while a changed string changes what files and commands must contain.
const codec::Enum<GameProfileControlType>& codec_describe(const GameProfileControlType*) {
  static const codec::Enum<GameProfileControlType> e(
      "GameProfileControlType",
      {{"button", GameProfileControlType::Button}, {"axis", GameProfileControlType::Axis}});
  return e;
}

const codec::Enum<ExportKind>& codec_describe(const ExportKind*) {
  static const codec::Enum<ExportKind> e("ExportKind",
                                         {{"game_profile", ExportKind::GameProfile},
                                          {"control_profile", ExportKind::ControlProfile},
                                          {"mapping_profile", ExportKind::MappingProfile},
                                          {"bundle", ExportKind::Bundle}});
  return e;
}

// The key and the slugs of each game; the stored name "sim_rail" is neither.
common::Result<GameSessionKind, std::string> parse_game_kind(std::string_view text) {
  // Rows are tried in table order and the first match wins, so a spelling shared by two rows would
  // give the earlier game. The comparison is exact: letter case and surrounding spaces count.
  for (const games::GameRow& row : games::kGames) {
    const bool slug = std::find(row.slugs.begin(), row.slugs.end(), text) != row.slugs.end();
    if (row.key == text || slug) return row.game;
  }
  // The view is copied into a string because the error outlives the caller's text. For a text xyz
  // that no row lists, the message is: unknown GameSessionKind 'xyz'.
  return common::unexpected("unknown GameSessionKind '" + std::string(text) + "'");
}

// Neither text is demanded of the other, so a rule with one of them, or with none, can come out of
// a read, and code that uses a rule has to handle each case.
const codec::Record<WindowMatchRule>& codec_describe(const WindowMatchRule*) {
  static const auto r =
      codec::Record<WindowMatchRule>("WindowMatchRule")
          .field("title_contains", &WindowMatchRule::title_contains, codec::optional)
          .field("executable_name", &WindowMatchRule::executable_name, codec::optional);
  return r;
}

// No field here is marked optional or defaulted, unlike the lists of a session or the two floats
// of AxisKeys.
const codec::Record<GameCapabilities>& codec_describe(const GameCapabilities*) {
  static const auto r = codec::Record<GameCapabilities>("GameCapabilities")
                            .field("keyboard_output", &GameCapabilities::keyboard_output)
                            .field("window_detection", &GameCapabilities::window_detection)
                            .field("endpoint_catalog", &GameCapabilities::endpoint_catalog)
                            .field("dashboard_provider", &GameCapabilities::dashboard_provider);
  return r;
}

namespace {
bool same_bits(float a, float b) {
  // Compares representations rather than values. 0.0f and -0.0f are equal under == but differ here
  // (0x00000000 against 0x80000000), and a NaN equals its own copy here although == says it does
  // not.
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}
}  // namespace

const codec::Record<GameSession>& codec_describe(const GameSession*) {
  // Each written_as belongs to the field declared just before it, so a new field must not be put
  // between the two. virtual_inputs and input_rules hold raw JSON in the member, and written_as
  // names their typed form.
  static const auto r =
      codec::Record<GameSession>("GameSession")
          .field("id", &GameSession::id)
          .field("kind", &GameSession::kind)
          .field("display_name", &GameSession::display_name)
          .field("window_match", &GameSession::window_match, codec::optional)
          .field("capabilities", &GameSession::capabilities)
          .field("dashboard_provider", &GameSession::dashboard_provider)
          .field("output_backend", &GameSession::output_backend)
          .field("device_calibration", &GameSession::device_calibration, codec::defaulted)
          .field("virtual_inputs", &GameSession::virtual_inputs, codec::defaulted)
          .written_as<std::vector<profiles::VirtualInput>>()
          .field("input_rules", &GameSession::input_rules, codec::defaulted)
          .written_as<std::vector<KeptInputRule>>()
          .field("preferred_profile_id", &GameSession::preferred_profile_id, codec::optional)
          .field("stock_id", &GameSession::stock_id, codec::optional)
          .field("created_at", &GameSession::created_at)
          .field("modified_at", &GameSession::modified_at);
  return r;
}

// Written by hand because a defaulted comparison would use == on the floats, and a record holding
// a NaN would then differ from its own copy. The defaulted comparisons of GameProfileControl and
// GameProfile reach this one through keys. A member added to AxisKeys has to be added here too, or
// changes to it go unnoticed.
bool AxisKeys::operator==(const AxisKeys& o) const {
  return increase == o.increase && decrease == o.decrease && increase_target == o.increase_target &&
         decrease_target == o.decrease_target && same_bits(step_size, o.step_size) &&
         same_bits(deadzone, o.deadzone);
}

// Only the two floats are marked defaulted; their starting values are the struct's initialisers,
// 0.1 and 0.01.
const codec::Record<AxisKeys>& codec_describe(const AxisKeys*) {
  static const auto r = codec::Record<AxisKeys>("AxisKeys")
                            .field("increase", &AxisKeys::increase)
                            .field("decrease", &AxisKeys::decrease)
                            .field("increase_target", &AxisKeys::increase_target)
                            .field("decrease_target", &AxisKeys::decrease_target)
                            .field("step_size", &AxisKeys::step_size, codec::defaulted)
                            .field("deadzone", &AxisKeys::deadzone, codec::defaulted);
  return r;
}

// Nothing here ties control_type to the fields that follow: an axis without keys, or a button that
// has them, still fits this description. Such combinations are a matter for validation, not for
// reading.
const codec::Record<GameProfileControl>& codec_describe(const GameProfileControl*) {
  static const auto r = codec::Record<GameProfileControl>("GameProfileControl")
                            .field("id", &GameProfileControl::id)
                            .field("name", &GameProfileControl::name)
                            .field("control_type", &GameProfileControl::control_type)
                            .field("endpoint", &GameProfileControl::endpoint, codec::optional)
                            .field("key", &GameProfileControl::key, codec::optional)
                            .field("behavior", &GameProfileControl::behavior, codec::optional)
                            .field("keys", &GameProfileControl::keys, codec::optional);
  return r;
}

// Seeding compares id, session_id and stock_id with those of the stock profile before it keeps a
// file, so these three decide whether a stock profile file survives a start.
const codec::Record<GameProfile>& codec_describe(const GameProfile*) {
  static const auto r =
      codec::Record<GameProfile>("GameProfile")
          .field("id", &GameProfile::id)
          .field("session_id", &GameProfile::session_id)
          .field("name", &GameProfile::name)
          .field("controls", &GameProfile::controls, codec::defaulted)
          .field("bindings", &GameProfile::bindings, codec::defaulted)
          .field("mapping_blueprint", &GameProfile::mapping_blueprint, codec::optional)
          .field("stock_id", &GameProfile::stock_id, codec::optional)
          .field("based_on", &GameProfile::based_on, codec::optional)
          .field("created_at", &GameProfile::created_at)
          .field("modified_at", &GameProfile::modified_at);
  return r;
}

namespace {
codec::Status read_path(const codec::Value& v, codec::Ctx& ctx, std::filesystem::path& out) {
  std::string text;
  // A failed read returns before out is assigned, so the caller's path keeps its earlier value.
  if (auto s = codec::decode_text(v, ctx, text); !s) return s;
  // Making a path from text does not touch the disk: a relative path stays relative, and nothing
  // is checked for existence.
  out = std::move(text);
  return {};
}
// The platform's separators; the JSON writers refuse a path that is not UTF-8 beforehand.
void write_path(codec::Sink& sink, const std::filesystem::path& path) { sink.text(path.string()); }
}  // namespace

// The session is passed to rest without a key name, so its fields sit beside file_path and the
// others instead of under a key of their own. A key added here must therefore not repeat one that
// GameSession uses.
const codec::Record<GameSessionSummary>& codec_describe(const GameSessionSummary*) {
  static const auto r = codec::Record<GameSessionSummary>("GameSessionSummary")
                            .rest(&GameSessionSummary::session)
                            .field_with("file_path", &GameSessionSummary::file_path,
                                        codec::required, read_path, write_path)
                            .written_as<std::string>()
                            .field("profile_count", &GameSessionSummary::profile_count)
                            .field("can_reset", &GameSessionSummary::can_reset)
                            .field("can_delete", &GameSessionSummary::can_delete);
  return r;
}

// Laid out like the session summary: the profile's fields share one level with the three added
// keys, which must stay distinct from the keys of GameProfile.
const codec::Record<GameProfileSummary>& codec_describe(const GameProfileSummary*) {
  static const auto r = codec::Record<GameProfileSummary>("GameProfileSummary")
                            .rest(&GameProfileSummary::profile)
                            .field_with("file_path", &GameProfileSummary::file_path,
                                        codec::required, read_path, write_path)
                            .written_as<std::string>()
                            .field("can_reset", &GameProfileSummary::can_reset)
                            .field("can_delete", &GameProfileSummary::can_delete);
  return r;
}

// schema_version is carried as a plain number; this description compares it with nothing.
const codec::Record<GameSessionLibrary>& codec_describe(const GameSessionLibrary*) {
  static const auto r = codec::Record<GameSessionLibrary>("GameSessionLibrary")
                            .field("schema_version", &GameSessionLibrary::schema_version)
                            .field("sessions", &GameSessionLibrary::sessions)
                            .field("profiles", &GameSessionLibrary::profiles);
  return r;
}

namespace {
// A patch member whose null means "remove": set to an empty inner value.
template <class M>
codec::Status read_removable(const codec::Value& v, codec::Ctx& ctx,
                             std::optional<std::optional<M>>& out) {
  // Three states have to stay apart: with the key absent the outer optional remains unset, null
  // sets the outer one around an empty inner one, and a value sets both.
  if (codec::reads_as_none(v, ctx)) {
    // emplace without arguments is what makes the outer optional set and the inner one empty.
    // Assigning nullopt or {} would unset the outer one instead, and the request to remove would
    // turn into "leave as it is".
    out.emplace();
    return {};
  }
  // Decoding goes into a local, so a value that fails to decode leaves out untouched.
  M inner{};
  if (auto s = codec::decode(v, ctx, inner); !s) return s;
  out.emplace(std::move(inner));
  return {};
}
template <class M>
void write_removable(codec::Sink& sink, const std::optional<std::optional<M>>& m) {
  // The outer optional must be set, since dereferencing an unset one is undefined. The inner one
  // is encoded whether it is empty or not, which keeps removal distinct from a new value.
  codec::encode(sink, *m);
}
}  // namespace

const codec::Record<GameSessionPatch>& codec_describe(const GameSessionPatch*) {
  using P = GameSessionPatch;
  // Every member is optional, so an empty patch is valid and changes nothing. Only window_match
  // and preferred_profile_id use the removable pair: {"preferred_profile_id": null} clears the
  // preference, while {} keeps it. A list is cleared by giving an empty list. The id, stock_id and
  // both times have no place in a patch.
  static const auto r =
      codec::Record<P>("GameSessionPatch")
          .field("display_name", &P::display_name, codec::optional)
          .field("kind", &P::kind, codec::optional)
          .field_with("window_match", &P::window_match, codec::optional,
                      read_removable<WindowMatchRule>, write_removable<WindowMatchRule>)
          .field("capabilities", &P::capabilities, codec::optional)
          .field("dashboard_provider", &P::dashboard_provider, codec::optional)
          .field("output_backend", &P::output_backend, codec::optional)
          .field("device_calibration", &P::device_calibration, codec::optional)
          .field("virtual_inputs", &P::virtual_inputs, codec::optional)
          .field("input_rules", &P::input_rules, codec::optional)
          .field_with("preferred_profile_id", &P::preferred_profile_id, codec::optional,
                      read_removable<common::Uuid>, write_removable<common::Uuid>);
  return r;
}

// The blueprint is plain JSON here but an optional in GameProfile, so a profile without one has to
// be carried as null.
const codec::Record<GameControlProfileExport>& codec_describe(const GameControlProfileExport*) {
  static const auto r =
      codec::Record<GameControlProfileExport>("GameControlProfileExport")
          .field("controls", &GameControlProfileExport::controls)
          .field("mapping_blueprint", &GameControlProfileExport::mapping_blueprint);
  return r;
}

// Wrapping the single value lets an export tell a missing mapping part (mapping_profile unset)
// from a part whose bindings are null.
const codec::Record<GameMappingProfileExport>& codec_describe(const GameMappingProfileExport*) {
  static const auto r = codec::Record<GameMappingProfileExport>("GameMappingProfileExport")
                            .field("bindings", &GameMappingProfileExport::bindings);
  return r;
}

const codec::Record<GameProfileExport>& codec_describe(const GameProfileExport*) {
  using X = GameProfileExport;
  // The predicate answers "omit?" with true for whatever value it gets, hence a field that is
  // never written. It is generic so that one lambda serves both the control list and the JSON
  // members.
  constexpr auto never = [](const auto&) { return true; };
  // The last three fields are accepted on reading only. Writing a record with one entry in
  // controls and reading it back gives an empty controls list, so such a record does not equal its
  // own round trip; content meant to be written belongs in control_profile and mapping_profile.
  static const auto r = codec::Record<X>("GameProfileExport")
                            .field("schema_version", &X::schema_version)
                            .field("export_kind", &X::export_kind)
                            .field("game_session_kind", &X::game_session_kind)
                            .field("profile_name", &X::profile_name)
                            .field("exported_at", &X::exported_at)
                            .field("control_profile", &X::control_profile, codec::optional)
                            .field("mapping_profile", &X::mapping_profile, codec::optional)
                            .field("controls", &X::controls, codec::defaulted)
                            .omit_if(never)
                            .field("mapping_blueprint", &X::mapping_blueprint, codec::defaulted)
                            .omit_if(never)
                            .field("bindings", &X::bindings, codec::defaulted)
                            .omit_if(never);
  return r;
}

namespace import_issue {
// These overloads stand in the namespace of their types because argument-dependent lookup on a
// pointer searches the namespace of the type it points to. Both fields have the same type, so
// swapping them compiles without complaint and reverses the meaning of the refusal.
const codec::Record<GameKindMismatch>& codec_describe(const GameKindMismatch*) {
  static const auto r = codec::Record<GameKindMismatch>("GameKindMismatch")
                            .field("file_kind", &GameKindMismatch::file_kind)
                            .field("session_kind", &GameKindMismatch::session_kind);
  return r;
}
// A list, so one refusal can name several controls at once.
const codec::Record<UnsupportedEndpoints>& codec_describe(const UnsupportedEndpoints*) {
  static const auto r = codec::Record<UnsupportedEndpoints>("UnsupportedEndpoints")
                            .field("controls", &UnsupportedEndpoints::controls);
  return r;
}
const codec::Record<Invalid>& codec_describe(const Invalid*) {
  static const auto r = codec::Record<Invalid>("Invalid").field("message", &Invalid::message);
  return r;
}
}  // namespace import_issue

}  // namespace game_sessions
