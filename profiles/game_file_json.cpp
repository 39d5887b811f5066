/*
 * Describes the JSON form of the enumerations and small records that the game files share, and
 * holds a few helpers for file times and the control catalog. Each description is built once, on
 * the first call of its codec_describe overload, and is handed out by reference from then on.
 * Larger records are put together from smaller ones: a mapping section leads to its categories,
 * these to their actions, and these to the keys they send. The catalog helpers check the shape of
 * the parsed JSON before they touch it and report a wrong shape as a schema validation error
 * instead of throwing.
 */
#include "profiles/game_file_json.hpp"

#include <sys/stat.h>

#include <chrono>

namespace profiles::game {

// The pointer parameter has no name and is never read: its type alone selects the overload. The
// function-local static is initialized once, even when several threads call at the same time, and
// lives to the end of the program, so callers may keep the reference. The overloads below work the
// same way.
const codec::Enum<ProfileSource>& codec_describe(const ProfileSource*) {
  static const codec::Enum<ProfileSource> e("ProfileSource",
                                            {{"stock", ProfileSource::Stock},
                                             {"user", ProfileSource::User},
                                             {"imported", ProfileSource::Imported}});
  return e;
}

// The quoted names are the form stored in files, so renaming an enumerator in C++ is harmless,
// while changing a string here changes the file format.
const codec::Enum<DashboardProvider>& codec_describe(const DashboardProvider*) {
  static const codec::Enum<DashboardProvider> e(
      "DashboardProvider", {{"tsw_dmi", DashboardProvider::TswDmi},
                            {"control_monitor", DashboardProvider::ControlMonitor},
                            {"tsc_control_monitor", DashboardProvider::TscControlMonitor},
                            {"run8_monitor", DashboardProvider::Run8Monitor},
                            {"open_rails_dmi", DashboardProvider::OpenRailsDmi}});
  return e;
}

// The table pairs names with enumerators explicitly, so the order of the enumerators in the header
// does not matter to the files.
const codec::Enum<OutputBackend>& codec_describe(const OutputBackend*) {
  static const codec::Enum<OutputBackend> e("OutputBackend",
                                            {{"post_message", OutputBackend::PostMessage},
                                             {"send_input", OutputBackend::SendInput},
                                             {"rail_driver_dll", OutputBackend::RailDriverDll},
                                             {"run8_udp", OutputBackend::Run8Udp},
                                             {"open_rails_http", OutputBackend::OpenRailsHttp}});
  return e;
}

const codec::Enum<ExportType>& codec_describe(const ExportType*) {
  static const codec::Enum<ExportType> e("ExportType",
                                         {{"game_blueprint", ExportType::GameBlueprint},
                                          {"ready_game_profile", ExportType::ReadyGameProfile},
                                          {"mapping_profile", ExportType::MappingProfile}});
  return e;
}

const codec::Enum<TelemetryMode>& codec_describe(const TelemetryMode*) {
  static const codec::Enum<TelemetryMode> e(
      "TelemetryMode", {{"none", TelemetryMode::None}, {"api", TelemetryMode::Api}});
  return e;
}

const codec::Enum<EndpointMapping>& codec_describe(const EndpointMapping*) {
  static const codec::Enum<EndpointMapping> e(
      "EndpointMapping",
      {{"none", EndpointMapping::None}, {"known_catalog", EndpointMapping::KnownCatalog}});
  return e;
}

// The type is described apart from the outputs that go with it: "button" belongs with `output`,
// "button_pair" with `first` and `second`.
const codec::Enum<MappingActionType>& codec_describe(const MappingActionType*) {
  static const codec::Enum<MappingActionType> e(
      "MappingActionType",
      {{"button", MappingActionType::Button}, {"button_pair", MappingActionType::ButtonPair}});
  return e;
}

// A single entry for now; a new enumerator needs its own line here to get a JSON name.
const codec::Enum<MappingOutputKind>& codec_describe(const MappingOutputKind*) {
  static const codec::Enum<MappingOutputKind> e("MappingOutputKind",
                                                {{"keyboard", MappingOutputKind::Keyboard}});
  return e;
}

const codec::Enum<KeyboardPreset>& codec_describe(const KeyboardPreset*) {
  static const codec::Enum<KeyboardPreset> e(
      "KeyboardPreset", {{"tsw6_default_en", KeyboardPreset::Tsw6DefaultEn},
                         {"tsw6_default_de", KeyboardPreset::Tsw6DefaultDe},
                         {"running_train_default", KeyboardPreset::RunningTrainDefault},
                         {"custom", KeyboardPreset::Custom}});
  return e;
}

const codec::Enum<GameActionKind>& codec_describe(const GameActionKind*) {
  static const codec::Enum<GameActionKind> e(
      "GameActionKind", {{"axis", GameActionKind::Axis}, {"button", GameActionKind::Button}});
  return e;
}

// The order of the field() calls is the order in which the members are written, so moving a line
// changes the text of saved files.
const codec::Record<GameFileCapabilities>& codec_describe(const GameFileCapabilities*) {
  static const auto r = codec::Record<GameFileCapabilities>("GameCapabilities")
                            .field("keyboard_output", &GameFileCapabilities::keyboard_output)
                            .field("window_detection", &GameFileCapabilities::window_detection)
                            .field("telemetry", &GameFileCapabilities::telemetry)
                            .field("endpoint_mapping", &GameFileCapabilities::endpoint_mapping)
                            .field("live_weather_sync", &GameFileCapabilities::live_weather_sync)
                            .field("target_tools", &GameFileCapabilities::target_tools);
  return r;
}

// Only the executable name is marked optional, matching its std::optional member; the title text
// is a plain string and may be empty.
const codec::Record<GameFileWindowMatchRule>& codec_describe(const GameFileWindowMatchRule*) {
  static const auto r =
      codec::Record<GameFileWindowMatchRule>("WindowMatchRule")
          .field("title_contains", &GameFileWindowMatchRule::title_contains)
          .field("executable_name", &GameFileWindowMatchRule::executable_name, codec::optional);
  return r;
}

const codec::Record<StockMetadata>& codec_describe(const StockMetadata*) {
  static const auto r = codec::Record<StockMetadata>("StockMetadata")
                            .field("id", &StockMetadata::id)
                            .field("version", &StockMetadata::version);
  return r;
}

const codec::Record<MappingOutput>& codec_describe(const MappingOutput*) {
  static const auto r = codec::Record<MappingOutput>("MappingOutput")
                            .field("kind", &MappingOutput::kind)
                            .field("key", &MappingOutput::key)
                            .field("target", &MappingOutput::target);
  return r;
}

// Each of the three outputs is optional by itself, so this description does not decide which of
// them a given type must have. All three use the MappingOutput description above.
const codec::Record<MappingActionBinding>& codec_describe(const MappingActionBinding*) {
  static const auto r = codec::Record<MappingActionBinding>("MappingActionBinding")
                            .field("id", &MappingActionBinding::id)
                            .field("name", &MappingActionBinding::name)
                            .field("type", &MappingActionBinding::type)
                            .field("output", &MappingActionBinding::output, codec::optional)
                            .field("first", &MappingActionBinding::first, codec::optional)
                            .field("second", &MappingActionBinding::second, codec::optional);
  return r;
}

const codec::Record<MappingCategory>& codec_describe(const MappingCategory*) {
  static const auto r = codec::Record<MappingCategory>("MappingCategory")
                            .field("id", &MappingCategory::id)
                            .field("name", &MappingCategory::name)
                            .field("actions", &MappingCategory::actions);
  return r;
}

// The outermost level of a mapping: its categories are read and written through the
// MappingCategory description, and so on down to the single key.
const codec::Record<MappingSection>& codec_describe(const MappingSection*) {
  static const auto r = codec::Record<MappingSection>("MappingSection")
                            .field("id", &MappingSection::id)
                            .field("name", &MappingSection::name)
                            .field("categories", &MappingSection::categories);
  return r;
}

// The five optional members are independent of one another, so an action may carry a key hint
// without an input identifier, or an increase output without a decrease output.
const codec::Record<GameAction>& codec_describe(const GameAction*) {
  static const auto r =
      codec::Record<GameAction>("GameAction")
          .field("id", &GameAction::id)
          .field("name", &GameAction::name)
          .field("kind", &GameAction::kind)
          .field("category", &GameAction::category, codec::optional)
          .field("key_hint", &GameAction::key_hint, codec::optional)
          .field("input_identifier", &GameAction::input_identifier, codec::optional)
          .field("increase_output", &GameAction::increase_output, codec::optional)
          .field("decrease_output", &GameAction::decrease_output, codec::optional);
  return r;
}

// Gives no error: when stat() fails, for example on a missing file, the current time is returned,
// so two calls on such a path give different times. stat() follows symbolic links, so the time is
// that of the file linked to.
common::UtcTime file_modified_at(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return common::now_utc();
  // Adding seconds to nanoseconds gives a sum in nanoseconds, so no part is rounded away: 1 s and
  // 500000000 ns become 1500000000 ns.
  const auto since_epoch =
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return common::UtcTime(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch));
}

// The result points into the caller's catalog and copies nothing. The catalog must therefore
// outlive the vector and stay unchanged while it is in use; a temporary must not be passed. A
// catalog without a matching tab gives an empty vector, not an error.
common::Result<std::vector<const nlohmann::json*>, ProfileError> ControlCatalog::select_tabs(
    const nlohmann::json& catalog, bool running_train_only) {
  // The order of the tests matters: on a const JSON value, operator[] must not be used with a
  // missing key, so contains() has to come first.
  if (!catalog.is_object() || !catalog.contains("tabs") || !catalog["tabs"].is_array()) {
    return common::unexpected(ProfileError::schema_validation("control catalog tabs missing"));
  }
  std::vector<const nlohmann::json*> tabs;
  for (const nlohmann::json& tab : catalog["tabs"]) {
    // is_string() guards the next line, where get_ref would throw on a value of another type.
    if (!tab.is_object() || !tab.contains("id") || !tab["id"].is_string()) continue;
    const bool running_train = tab["id"].get_ref<const std::string&>() == "running_train";
    // Comparing the two flags covers both uses. With running_train_only false, a tab "tsw6" gives
    // false == false and is kept, while "running_train" gives true == false and is dropped; with
    // true it is the other way round.
    if (running_train == running_train_only) tabs.push_back(&tab);
  }
  return tabs;
}

// The key hint is checked first, so a control that lacks both members is reported for its key
// hint. The returned pair holds copies and does not depend on the control afterwards.
common::Result<std::pair<std::string, std::string>, ProfileError> CatalogControl::key_hint_and_id(
    const nlohmann::json& control) {
  // Folds three cases into one null result: the control is no object, the member is absent, or it
  // is not a string. An empty string is still a string and passes. The pointer leads into the
  // control, which outlives it here.
  auto text_of = [&](const char* member) -> const std::string* {
    if (!control.is_object()) return nullptr;
    auto it = control.find(member);
    if (it == control.end() || !it->is_string()) return nullptr;
    return &it->get_ref<const std::string&>();
  };
  const std::string* key_hint = text_of("key_hint");
  if (key_hint == nullptr) {
    return common::unexpected(ProfileError::schema_validation("control catalog key_hint missing"));
  }
  const std::string* id = text_of("id");
  if (id == nullptr) {
    return common::unexpected(ProfileError::schema_validation("control catalog id missing"));
  }
  return std::make_pair(*key_hint, *id);
}

}  // namespace profiles::game
