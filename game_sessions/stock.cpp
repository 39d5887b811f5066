/*
 * Holds the built-in table of stock sessions with their profiles, and builds GameSession and
 * GameProfile values from its rows. A profile takes two passes over the same control catalog: the
 * first flattens the game's tabs into typed controls, the second renders those tabs as nested
 * blueprint JSON. Both passes choose tabs with tab_belongs_to_game and turn key hints into chords
 * by localizing first and parsing second, so their keys agree. The blueprint is added last, to a
 * profile that is otherwise complete. The first catalog error ends the build and is returned as
 * invalid data.
 */
#include "game_sessions/stock.hpp"

#include <array>
#include <utility>

#include "common/unicode.hpp"
#include "game_sessions/store.hpp"
#include "games/games.hpp"
#include "input_keyboard/action_map.hpp"
#include "input_keyboard/control_catalog.hpp"
#include "profiles/stock_profiles.hpp"

namespace game_sessions {

namespace {

using K = GameSessionKind;
constexpr auto en = KeyHintLanguage::English;
constexpr auto de = KeyHintLanguage::German;

// A stock session takes its game's key of a stock session, its name and the defaults of a new
// session of its game.
StockSessionRecord stock_session(std::string_view id, std::optional<std::string_view> window_title,
                                 GameSessionKind kind, std::vector<StockProfileRecord> profiles) {
  const games::GameRow& game = games::row(kind);
  const std::string_view stock_id = game.stock_session;
  const GameKindDefaults defaults = game_kind_defaults(kind);
  // The values are given by position, so their order must follow the members of
  // StockSessionRecord. The game's stock key fills the first two members alike.
  return {stock_id,
          stock_id,
          id,
          game.name,
          window_title,
          kind,
          defaults.dashboard_provider,
          defaults.output_backend,
          defaults.capabilities,
          std::move(profiles)};
}

// Profile rows give the stock id, UUID, file name, display name, game and hint language. Running
// Train has a single English profile; the other six sessions have an English and a German one. The
// UUIDs are plain text here and are parsed when a row is built, so a mistyped one shows up as an
// error at run time, not when compiling. A session with std::nullopt for its window title gets no
// window rule.
std::vector<StockSessionRecord> make_stock_sessions() {
  // clang-format off
  return {
      stock_session("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa", "Train Sim World", K::Tsw6,
       {{"tsw-en", "11111111-1111-4111-8111-111111111111", "tsw-en.yaml", "TSW - EN", K::Tsw6, en},
        {"tsw-de", "22222222-2222-4222-8222-222222222222", "tsw-de.yaml", "TSW - DE", K::Tsw6, de}}),
      stock_session("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb", std::nullopt,
       K::RunningTrain,
       {{"running-train", "33333333-3333-4333-8333-333333333333", "running-train.yaml",
         "Running Train", K::RunningTrain, en}}),
      stock_session("cccccccc-cccc-4ccc-8ccc-cccccccccccc", "SimRail", K::SimRail,
       {{"simrail", "44444444-4444-4444-8444-444444444444", "simrail.yaml", "SimRail - EN",
         K::SimRail, en},
        {"simrail-de", "f1f1f1f1-f1f1-4f1f-8f1f-f1f1f1f1f1f1", "simrail-de.yaml", "SimRail - DE",
         K::SimRail, de}}),
      stock_session("dddddddd-dddd-4ddd-8ddd-dddddddddddd", "Derail Valley",
       K::DerailValley,
       {{"derail-valley", "55555555-5555-4555-8555-555555555555", "derail-valley.yaml",
         "Derail Valley - EN", K::DerailValley, en},
        {"derail-valley-de", "f2f2f2f2-f2f2-4f2f-8f2f-f2f2f2f2f2f2", "derail-valley-de.yaml",
         "Derail Valley - DE", K::DerailValley, de}}),
      stock_session("eeeeeeee-eeee-4eee-8eee-eeeeeeeeeeee",
       "Train Simulator", K::TrainSimulatorClassic,
       {{"train-simulator-classic", "66666666-6666-4666-8666-666666666666",
         "train-simulator-classic.yaml", "Train Simulator Classic - EN", K::TrainSimulatorClassic,
         en},
        {"train-simulator-classic-de", "f3f3f3f3-f3f3-4f3f-8f3f-f3f3f3f3f3f3",
         "train-simulator-classic-de.yaml", "Train Simulator Classic - DE",
         K::TrainSimulatorClassic, de}}),
      stock_session("99999999-9999-4999-8999-999999999999", std::nullopt, K::Run8,
       {{"run8", "77777777-7777-4777-8777-777777777777", "run8.yaml", "Run 8 - EN", K::Run8, en},
        {"run8-de", "f4f4f4f4-f4f4-4f4f-8f4f-f4f4f4f4f4f4", "run8-de.yaml", "Run 8 - DE", K::Run8,
         de}}),
      stock_session("88888888-8888-4888-8888-888888888888", "Open Rails",
       K::OpenRails,
       {{"open-rails", "10101010-1010-4010-8010-101010101010", "open-rails.yaml",
         "Open Rails - EN", K::OpenRails, en},
        {"open-rails-de", "f5f5f5f5-f5f5-4f5f-8f5f-f5f5f5f5f5f5", "open-rails-de.yaml",
         "Open Rails - DE", K::OpenRails, de}}),
  };
  // clang-format on
}

}  // namespace

const std::vector<StockSessionRecord>& stock_sessions() {
  // Built on the first call and kept until the process ends, so the row pointers handed out by the
  // two find functions stay valid. The language makes this first initialisation thread-safe.
  static const std::vector<StockSessionRecord> table = make_stock_sessions();
  return table;
}

// Returns a pointer into the shared table, or null for an unknown id, so the caller must test it
// before use.
const StockSessionRecord* find_stock_session(std::string_view stock_id) {
  for (const auto& row : stock_sessions()) {
    if (row.stock_id == stock_id) return &row;
  }
  return nullptr;
}

// Searches the profiles of all sessions without asking which session is meant, so a profile's
// stock id has to be unique across the whole table; with a duplicate, the earlier row would win.
const StockProfileRecord* find_stock_profile(std::string_view stock_id) {
  for (const auto& session : stock_sessions()) {
    for (const auto& row : session.profiles) {
      if (row.stock_id == stock_id) return &row;
    }
  }
  return nullptr;
}

// Keeps the parser's message and changes just the error type, so that a bad id in a row travels
// like the other build errors.
common::Result<common::Uuid, Error> parse_uuid(std::string_view text) {
  auto id = common::Uuid::parse(text);
  if (!id) return common::unexpected(Error::invalid_data(id.error()));
  return *id;
}

// The session owns copies of the row's texts. `now` goes into both created_at and modified_at, so
// a fresh session has equal stamps; a caller that must keep an older created_at has to put it back
// afterwards.
common::Result<GameSession, Error> stock_session_from_record(const StockSessionRecord& record,
                                                             common::UtcTime now) {
  auto id = parse_uuid(record.id);
  if (!id) return common::unexpected(std::move(id).error());
  GameSession s;
  s.id = *id;
  s.kind = record.kind;
  s.display_name = std::string(record.display_name);
  // Without a title in the row, window_match keeps the value a new GameSession starts with,
  // instead of becoming a rule with an empty title.
  if (record.window_title) {
    s.window_match = WindowMatchRule{std::string(*record.window_title), std::nullopt};
  }
  s.capabilities = record.capabilities;
  s.dashboard_provider = record.dashboard_provider;
  s.output_backend = record.output_backend;
  s.stock_id = std::string(record.stock_id);
  s.created_at = now;
  s.modified_at = now;
  return s;
}

common::Result<GameSession, Error> stock_session_from_record(const StockSessionRecord& record) {
  return stock_session_from_record(record, common::now_utc());
}

// The library's copy: one parsed catalog in the process.
const nlohmann::json& control_catalog() { return profiles::library::control_catalog(); }

// Gives the German label of the key that a US layout marks with the given character: ";" becomes
// "Ö" and "[" becomes "Ü". Text outside the eight entries comes back trimmed but otherwise
// unchanged.
std::string german_key_label(std::string_view alternative) {
  static constexpr std::array<std::pair<char, std::string_view>, 8> kLabels = {{
      {'\'', "\u00C4"},
      {'-', "\u00DF"},
      {';', "\u00D6"},
      {'=', "\u00B4"},
      {'[', "\u00DC"},
      {'\\', "#"},
      {']', "+"},
      {'`', "^"},
  }};
  const std::string_view t = common::trim_white_space(alternative);
  // The size is in bytes and must be exactly one, so a combination such as "Ctrl+;" is not
  // translated. The labels are strings, not chars, because a letter such as "Ä" takes two bytes in
  // UTF-8.
  if (t.size() == 1) {
    for (const auto& [us, de] : kLabels) {
      // `de` is here the label from the table entry and hides the language constant of the same
      // name.
      if (t.front() == us) return std::string(de);
    }
  }
  return std::string(t);
}

namespace {
// The spaces belong to the separator, so a hint for the slash key itself, "/", stays one
// alternative.
constexpr std::string_view kAlternatives = " / ";
}  // namespace

std::string localize_key_hint(std::string_view hint, bool german_layout) {
  // Without the German layout the hint is returned as it came, not even trimmed.
  if (!german_layout) return std::string(hint);
  std::string out;
  // Translates one alternative per round. For "; / [", `at` is 1: "Ö" and the separator are
  // appended, four characters are cut off, and the next round finds no separator, appends "Ü" and
  // stops with "Ö / Ü".
  for (;;) {
    const std::size_t at = hint.find(kAlternatives);
    out += german_key_label(hint.substr(0, at));
    // Must come before the cut: npos plus the separator's length of 3 wraps round to 2, and the
    // loop would go on with a wrong remainder.
    if (at == std::string_view::npos) break;
    out += kAlternatives;
    hint.remove_prefix(at + kAlternatives.size());
  }
  return out;
}

common::Result<KeyChord, Error> key_chord_from_hint(std::string_view hint) {
  // Only the first alternative becomes the chord: "Ö / Ü" gives "Ö". Without a separator, find
  // returns npos and substr takes the whole hint. The error below quotes this trimmed part, not
  // the full hint.
  const std::string_view first = common::trim_white_space(hint.substr(0, hint.find(kAlternatives)));
  auto chord = input_keyboard::parse_key_hint(first);
  if (!chord) {
    return common::unexpected(Error::invalid_data("invalid keyboard chord '" + std::string(first) +
                                                  "': " + chord.error().message()));
  }
  return KeyChord::from_keyboard(*chord);
}

namespace stock {

namespace {

Error missing(std::string_view member) {
  return Error::invalid_data("control catalog " + std::string(member) + " missing");
}

// The member when it is a text.
const std::string* text_member(const nlohmann::json& record, const char* key) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(key);
  if (it == record.end() || !it->is_string()) return nullptr;
  // Points into `record` without copying, so it must not outlive that value or a change to it.
  return &it->get_ref<const std::string&>();
}

// Null stands for a record that is no object, a member that is absent and a member of another
// type. The callers differ in what they make of it: walk reports an error, while a control without
// split targets is a plain button.
const nlohmann::json* array_member(const nlohmann::json& record, const char* key) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(key);
  if (it == record.end() || !it->is_array()) return nullptr;
  return &*it;
}

common::Result<KeyChord, Error> hint_chord(const nlohmann::json& record, bool german_layout) {
  const std::string* hint = text_member(record, "key_hint");
  if (!hint) return common::unexpected(missing("key_hint"));
  // Localizing comes first because the parser must see the German label; the other way round the
  // chord would name the US key.
  return key_chord_from_hint(localize_key_hint(*hint, german_layout));
}

nlohmann::json keyboard_output(const KeyChord& chord, const std::string& target) {
  return nlohmann::json{{"kind", "keyboard"}, {"key", write_key_chord(chord)}, {"target", target}};
}

common::Result<nlohmann::json, Error> split_output(const nlohmann::json& entry,
                                                   bool german_layout) {
  auto chord = hint_chord(entry, german_layout);
  if (!chord) return common::unexpected(std::move(chord).error());
  // The split target's own id becomes the output's target, not the id of the control it belongs
  // to.
  const std::string* id = text_member(entry, "id");
  if (!id) return common::unexpected(missing("id"));
  return keyboard_output(*chord, *id);
}

// Walks `member` of `record` with `step`, then takes the record's id and name.
template <class Step>
common::Result<nlohmann::json, Error> walk(const nlohmann::json& record, const char* member,
                                           Step step) {
  // Items are walked before id and name are checked, so a fault inside an item is reported ahead
  // of a missing name on the record around it. An empty array is accepted and gives an empty list.
  const nlohmann::json* items = array_member(record, member);
  if (!items) return common::unexpected(missing(member));
  nlohmann::json out = nlohmann::json::array();
  for (const auto& item : *items) {
    auto value = step(item);
    if (!value) return value;
    out.push_back(std::move(*value));
  }
  const std::string* id = text_member(record, "id");
  if (!id) return common::unexpected(missing("id"));
  const std::string* name = text_member(record, "name");
  if (!name) return common::unexpected(missing("name"));
  // The list goes out under the name it was read from, so a tab keeps "groups" and a group keeps
  // "controls".
  return nlohmann::json{{"id", *id}, {"name", *name}, {member, std::move(out)}};
}

}  // namespace

bool tab_belongs_to_game(GameSessionKind kind, std::string_view tab_id) {
  // A game with a tab of its own takes that tab and no other, which leaves the shared tabs to the
  // games whose catalog_tab is empty.
  const std::string_view own = games::row(kind).catalog_tab;
  if (!own.empty()) return own == tab_id;
  // Train Sim World, and any kind without a tab of its own, takes the tabs of no other game.
  for (const games::GameRow& row : games::kGames) {
    if (!row.catalog_tab.empty() && row.catalog_tab == tab_id) return false;
  }
  return true;
}

common::Result<nlohmann::json, Error> blueprint_control_from_catalog(const nlohmann::json& control,
                                                                     bool german_layout) {
  const std::string* id = text_member(control, "id");
  if (!id) return common::unexpected(missing("id"));
  const std::string* name = text_member(control, "name");
  if (!name) return common::unexpected(missing("name"));
  // The control's own hint must read even when its split targets carry the keys.
  auto own = hint_chord(control, german_layout);
  if (!own) return common::unexpected(std::move(own).error());
  const nlohmann::json* split = array_member(control, "split_targets");
  // Fewer than two split targets count as none and give one button; from the third on they are
  // ignored. stock_control uses the same limit of two, and both must move together or the typed
  // control and its blueprint would differ in shape.
  if (!split || split->size() < 2) {
    return nlohmann::json{
        {"id", *id}, {"type", "button"}, {"name", *name}, {"output", keyboard_output(*own, *id)}};
  }
  auto first = split_output((*split)[0], german_layout);
  if (!first) return first;
  auto second = split_output((*split)[1], german_layout);
  if (!second) return second;
  // A pair carries the two split outputs and no output of its own; the chord in `own` was read
  // just as a check.
  return nlohmann::json{{"id", *id},
                        {"type", "button_pair"},
                        {"name", *name},
                        {"first", std::move(*first)},
                        {"second", std::move(*second)}};
}

common::Result<nlohmann::json, Error> blueprint_group_from_catalog(const nlohmann::json& group,
                                                                   bool german_layout) {
  return walk(group, "controls", [german_layout](const nlohmann::json& control) {
    return blueprint_control_from_catalog(control, german_layout);
  });
}

// The three levels nest by callback: this walks the groups of a tab, the group function walks its
// controls, and an error in a control comes back up through both walks unchanged.
common::Result<nlohmann::json, Error> blueprint_section_from_catalog(const nlohmann::json& tab,
                                                                     bool german_layout) {
  return walk(tab, "groups", [german_layout](const nlohmann::json& group) {
    return blueprint_group_from_catalog(group, german_layout);
  });
}

common::Result<nlohmann::json, Error> blueprint_sections_from_catalog(const nlohmann::json& tabs,
                                                                      GameSessionKind kind,
                                                                      bool german_layout) {
  nlohmann::json sections = nlohmann::json::array();
  if (!tabs.is_array()) return sections;
  for (const auto& tab : tabs) {
    const std::string* id = text_member(tab, "id");
    // A tab without a text id counts as having an empty one. A game with its own tab skips it; for
    // the others it passes as unclaimed and then fails in walk, which requires an id.
    if (!tab_belongs_to_game(kind, id ? std::string_view(*id) : std::string_view())) continue;
    auto section = blueprint_section_from_catalog(tab, german_layout);
    if (!section) return section;
    sections.push_back(std::move(*section));
  }
  return sections;
}

}  // namespace stock

namespace {

using stock_json = nlohmann::json;

// Same wording as the helper in the stock namespace, so both passes report a gap in the catalog
// alike.
Error catalog_missing(std::string_view member) {
  return Error::invalid_data("control catalog " + std::string(member) + " missing");
}

common::Result<std::string, Error> catalog_text(const stock_json& record, const char* key) {
  if (record.is_object()) {
    auto it = record.find(key);
    if (it != record.end() && it->is_string()) return it->get<std::string>();
  }
  return common::unexpected(catalog_missing(key));
}

// Unlike a missing text, a missing number is no error: an absent step_size, or one written as the
// text "0.2", gives the fallback.
float catalog_number(const stock_json& record, const char* key, float otherwise) {
  auto it = record.find(key);
  return it != record.end() && it->is_number() ? it->get<float>() : otherwise;
}

common::Result<KeyChord, Error> catalog_chord(const stock_json& record, bool german) {
  auto hint = catalog_text(record, "key_hint");
  if (!hint) return common::unexpected(std::move(hint).error());
  return key_chord_from_hint(localize_key_hint(*hint, german));
}

// Requires id, name and kind, and treats input_identifier as optional. The key hint of a control
// without split targets may be absent here, but the blueprint pass requires it, so a catalog can
// pass this step and still fail in add_stock_blueprint.
common::Result<GameProfileControl, Error> stock_control(
    const stock_json& entry, bool german,
    const input_keyboard::action_map::KeyboardActionMap& map) {
  GameProfileControl control;
  auto id = catalog_text(entry, "id");
  if (!id) return common::unexpected(std::move(id).error());
  control.id = std::move(*id);
  auto name = catalog_text(entry, "name");
  if (!name) return common::unexpected(std::move(name).error());
  control.name = std::move(*name);
  if (auto endpoint = entry.find("input_identifier");
      endpoint != entry.end() && endpoint->is_string()) {
    control.endpoint = endpoint->get<std::string>();
  }
  auto kind = catalog_text(entry, "kind");
  if (!kind) return common::unexpected(std::move(kind).error());
  // A kind other than "axis" becomes a button; an unknown word is not rejected.
  control.control_type =
      *kind == "axis" ? GameProfileControlType::Axis : GameProfileControlType::Button;
  auto split = entry.find("split_targets");
  // The order of the targets carries meaning: the first raises the axis, the second lowers it.
  // This branch fills `keys` and leaves `key` unset, and the control's own hint is not read.
  if (split != entry.end() && split->is_array() && split->size() >= 2) {
    const stock_json& first = (*split)[0];
    const stock_json& second = (*split)[1];
    AxisKeys keys;
    auto increase = catalog_chord(first, german);
    if (!increase) return common::unexpected(std::move(increase).error());
    keys.increase = std::move(*increase);
    auto decrease = catalog_chord(second, german);
    if (!decrease) return common::unexpected(std::move(decrease).error());
    keys.decrease = std::move(*decrease);
    auto increase_target = catalog_text(first, "id");
    if (!increase_target) return common::unexpected(std::move(increase_target).error());
    keys.increase_target = std::move(*increase_target);
    auto decrease_target = catalog_text(second, "id");
    if (!decrease_target) return common::unexpected(std::move(decrease_target).error());
    keys.decrease_target = std::move(*decrease_target);
    keys.step_size = catalog_number(entry, "step_size", 0.1f);
    keys.deadzone = catalog_number(entry, "deadzone", 0.01f);
    // With neither split targets nor a hint the control simply has no key. A hint that is present
    // but does not parse still ends the build.
    control.keys = std::move(keys);
  } else if (auto hint = entry.find("key_hint"); hint != entry.end() && hint->is_string()) {
    auto key = key_chord_from_hint(localize_key_hint(hint->get_ref<const std::string&>(), german));
    if (!key) return common::unexpected(std::move(key).error());
    control.key = std::move(*key);
  }
  // Looks the control up by the id set above. When the map has no entry for it, `behavior` keeps
  // its default.
  if (const auto* action = input_keyboard::action_map::find_catalog_control(map, control.id)) {
    control.behavior = action->behavior;
  }
  return control;
}

// Returns a pointer into the catalog shared by the process, so the tabs are not copied for a
// build.
common::Result<const stock_json*, Error> catalog_tabs() {
  const stock_json& catalog = control_catalog();
  auto tabs = catalog.find("tabs");
  if (tabs == catalog.end() || !tabs->is_array()) {
    return common::unexpected(catalog_missing("tabs"));
  }
  return &*tabs;
}

}  // namespace

common::Result<GameProfile, Error> build_stock_profile_without_blueprint(
    const StockProfileRecord& record, const common::Uuid& session_id, common::UtcTime now) {
  auto id = parse_uuid(record.id);
  if (!id) return common::unexpected(std::move(id).error());
  const bool german = record.language == KeyHintLanguage::German;
  auto tabs = catalog_tabs();
  if (!tabs) return common::unexpected(std::move(tabs).error());

  const auto& map = *input_keyboard::action_map::shared_catalog_action_map();
  std::vector<GameProfileControl> controls;
  for (const auto& tab : **tabs) {
    auto tab_id = tab.is_object() ? tab.find("id") : tab.end();
    const bool named = tab.is_object() && tab_id != tab.end() && tab_id->is_string();
    // Tested before the groups are looked at, so a malformed tab of another game does not stop
    // this profile. A missing id is passed as an empty text, as in the blueprint pass, so both
    // passes take the same tabs.
    if (!stock::tab_belongs_to_game(
            record.game, named ? std::string_view(tab_id->get_ref<const std::string&>()) : "")) {
      continue;
    }
    auto groups = tab.find("groups");
    if (groups == tab.end() || !groups->is_array()) {
      return common::unexpected(catalog_missing("groups"));
    }
    // Tabs and groups leave no trace in the result: the controls of all chosen tabs go into one
    // flat list in catalog order.
    for (const auto& group : *groups) {
      auto entries = group.is_object() ? group.find("controls") : group.end();
      if (!group.is_object() || entries == group.end() || !entries->is_array()) {
        return common::unexpected(catalog_missing("controls"));
      }
      for (const auto& entry : *entries) {
        auto control = stock_control(entry, german, map);
        if (!control) return common::unexpected(std::move(control).error());
        controls.push_back(std::move(*control));
      }
    }
  }

  GameProfile profile;
  profile.id = *id;
  profile.session_id = session_id;
  profile.name = std::string(record.display_name);
  profile.controls = std::move(controls);
  // A default JSON value is null, so the empty object has to be set for a profile without bindings
  // to hold an object.
  profile.bindings = stock_json::object();
  profile.stock_id = std::string(record.stock_id);
  profile.created_at = now;
  profile.modified_at = now;
  return profile;
}

// Changes the profile in a single assignment after all sections are built, so on an error it is
// left as it was passed in.
common::Result<void, Error> add_stock_blueprint(const StockProfileRecord& record,
                                                GameProfile& profile) {
  auto tabs = catalog_tabs();
  if (!tabs) return common::unexpected(std::move(tabs).error());
  const bool german = record.language == KeyHintLanguage::German;
  auto sections = stock::blueprint_sections_from_catalog(**tabs, record.game, german);
  if (!sections) return common::unexpected(std::move(sections).error());
  const std::string stock_id(record.stock_id);
  // Both ids come from the row: for the first profile of the table, "basedOn" is "stock:tsw-en",
  // "stockId" is "tsw-en" and "id" is the same UUID text that the profile's own id was parsed
  // from.
  profile.mapping_blueprint = stock_json{{"basedOn", "stock:" + stock_id},
                                         {"id", std::string(record.id)},
                                         {"kind", "user"},
                                         {"name", std::string(record.display_name)},
                                         {"readonly", false},
                                         {"schemaVersion", 1},
                                         {"stockId", stock_id},
                                         {"stockVersion", kStockBlueprintVersion},
                                         {"tabs", std::move(*sections)}};
  return {};
}

common::Result<GameProfile, Error> build_stock_profile(const StockProfileRecord& record,
                                                       const common::Uuid& session_id,
                                                       common::UtcTime now) {
  auto profile = build_stock_profile_without_blueprint(record, session_id, now);
  if (!profile) return profile;
  // An error here discards the profile already built, so the caller gets a profile with its
  // blueprint or none at all.
  if (auto added = add_stock_blueprint(record, *profile); !added) {
    return common::unexpected(std::move(added).error());
  }
  return profile;
}

common::Result<GameProfile, Error> build_stock_profile(const StockProfileRecord& record,
                                                       const common::Uuid& session_id) {
  // The clock is read once and the value passed down, so created_at and modified_at cannot differ.
  return build_stock_profile(record, session_id, common::now_utc());
}

}  // namespace game_sessions
