// The mapper refresh for the active hardware layout: the target index, the conversion of stored
// bindings, the refresh over a real library, and the start-up layout pick.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <variant>

#include "dispatcher/dispatcher.hpp"
#include "engine/bridge_tasks/mapper_refresh.hpp"
#include "input_keyboard/action_map.hpp"
#include "profiles/library.hpp"
#include "profiles/profile_yaml.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace engine::bridge_tasks {
namespace {

namespace fs = std::filesystem;
namespace compiled = mapper::mode::compiled;
using ::testing::ElementsAre;
using ::testing::Pair;

// Tests the way from a stored hardware layout to the bindings in the mapper, first step by step
// and then as a whole. The single steps work on profiles parsed from short YAML pieces: an index
// from names to actions, the train entry and the profile's aliases laid over it, and the
// conversion of stored bindings and their modes. The refresh tests run all of this as a task over
// a real library, mapper and dispatcher, wait for its end, and then read the mapper, the keyboard
// map and the captured log. The last group checks which profile is picked at start-up from file
// times and contents.
profiles::Profile profile_of(const std::string& yaml) {
  auto parsed = profiles::library::parse_profile_yaml("schema_version: 4\nname: Cab\n" + yaml);
  EXPECT_TRUE(parsed) << parsed.error().to_string();
  return parsed ? *parsed : profiles::Profile{};
}

// Loaded once and shared by the tests. It is also the yardstick for the map that a refresh
// installs in the dispatcher.
const KeyboardActionMap& actions() {
  static const KeyboardActionMap map = input_keyboard::action_map::ensure_loaded();
  return map;
}

// Keeps a missing name (nullopt) apart from a name whose entry is an empty string, which an alias
// can produce.
std::optional<std::string> resolved(const TargetIndex& index, const std::string& name) {
  auto it = index.find(name);
  if (it == index.end()) return std::nullopt;
  return it->second;
}

TEST(CatalogTargetIndex, NamesEveryCatalogActionBySelf) {
  const TargetIndex index = catalog_target_index();
  for (const char* name : {"power", "power_increase", "power_decrease", "tap_changer", "horn"}) {
    EXPECT_EQ(resolved(index, name), name) << name;
  }
  // Every entry names an action of the map, and by itself.
  for (const auto& [name, action] : index) {
    EXPECT_EQ(name, action);
    EXPECT_TRUE(actions().contains(name)) << name;
  }
}

// The match is a case-sensitive search for the class name anywhere in the text: a prefix or suffix
// does no harm, while the lower-case form and the 1016 leave power alone. No class and an empty
// class behave alike.
TEST(LocoSpecificTargets, OnlyTheObbClassDrivesTheTapChanger) {
  struct Case {
    std::optional<std::string> object_class;
    const char* power;
  } cases[] = {
      {std::nullopt, "power"},
      {"RVM_MITT_OBB_1020", "tap_changer"},
      {"RVM_MITT_OBB_1020_C_BP", "tap_changer"},
      {"X_RVM_MITT_OBB_1020", "tap_changer"},
      {"rvm_mitt_obb_1020_c", "power"},
      {"RVM_MITT_OBB_1016", "power"},
      {"", "power"},
  };
  for (const auto& c : cases) {
    // A fresh index for each case, because the call below changes it in place. A tap_changer left
    // over from one case would fail the next one that expects power.
    TargetIndex index = catalog_target_index(actions());
    const auto before = index.size();
    add_loco_specific_targets(index, c.object_class);
    EXPECT_EQ(resolved(index, "power"), c.power) << c.object_class.value_or("<none>");
    // The train entry replaces the value under power and adds no name of its own.
    EXPECT_EQ(index.size(), before);
  }
}

TEST(ProfileAliasMap, EachKindOfValue) {
  const auto profile = profile_of(R"(aliases:
  plain: power
  empty: ''
  path_unknown: Some/Endpoint.InputValue
  horn: Horn/InputValue
  with_action: {action: bell, fallback: whistle}
  only_fallback: {fallback: whistle}
  fallback_path: {fallback: A/B}
  only_endpoint: {endpoint: X/Y}
  power: {endpoint: Throttle/InputValue}
  optional_action: {endpoint: X/Y, action: sander, is_optional: true}
)");
  // Seven of the ten aliases remain. A plain action name is taken as it is, and an action goes
  // before a fallback. Where the value gives only a path, the alias counts if its own name is an
  // action, as with horn and power, and then stands for itself; path_unknown, fallback_path and
  // only_endpoint have no such name and drop out.
  const AliasMap map = profile_alias_map(profile, actions());
  // ElementsAre also checks the order, so the map has to iterate sorted by name.
  EXPECT_THAT(map,
              ElementsAre(Pair("empty", ""), Pair("horn", "horn"), Pair("only_fallback", "whistle"),
                          Pair("optional_action", "sander"), Pair("plain", "power"),
                          Pair("power", "power"), Pair("with_action", "bell")));
}

TEST(ProfileAliasMap, AliasReplacesTheCatalogAndTrainEntry) {
  // The index as the refresh builds it: catalog, train entry, then aliases on top.
  const auto profile = profile_of("aliases:\n  power: {action: dynamic_brake}\n");
  TargetIndex index = catalog_target_index(actions());
  add_loco_specific_targets(index, "RVM_MITT_OBB_1020_C");
  // The assignment has to overwrite. A plain insert would keep tap_changer, which the train entry
  // has just put under power.
  for (auto& [name, action] : profile_alias_map(profile, actions()))
    index.insert_or_assign(name, action);
  EXPECT_EQ(resolved(index, "power"), "dynamic_brake");
}

TEST(ConvertProfileBindings, SettlesNameEndpointIdAndDefaults) {
  const auto profile = profile_of(R"(controls:
- {id: power, name: Throttle, type: axis, endpoint: Old.InputValue}
- {id: horn, name: Horn, type: button}
- {id: power, name: Throttle, type: axis, endpoint: Throttle.InputValue}
- {id: bell, name: Bell, type: button, endpoint: Bell.InputValue}
bindings:
- source: {device: d, axis: 0}
  target: throttle
  control: power
  mode: {type: direct_absolute}
- id: 7
  source: {device: d, button: 3}
  target: bell
  control: horn
  mode: {type: toggle}
  sensitivity: 2.5
  accumulation_rate: 0.25
  priority: emergency
  output_mode: direct
  modified: {modifier: {device: d, button: 9}, target: {device: d, button: 3}}
- source: {device: d, button: 4}
  target: Bell/InputValue
  mode: {type: momentary}
)");
  // Conversion gives one definition for each binding, even for a target that no index knows.
  // Unresolved bindings are dropped later, when the definitions are compiled against the index.
  const auto defs = convert_profile_bindings(profile, actions());
  ASSERT_EQ(defs.size(), 3u);

  // The name comes from the control, power, and not from the target, throttle.
  EXPECT_EQ(defs[0].canonical, "power");
  EXPECT_EQ(defs[0].endpoint, "Throttle.InputValue");  // the later control of that id
  EXPECT_EQ(defs[0].id, 1u);
  EXPECT_EQ(defs[0].sensitivity, 1.0f);
  EXPECT_EQ(defs[0].accumulation_rate, 0.5f);
  EXPECT_EQ(defs[0].priority, profiles::DispatchPriorityYaml::Interactive);
  EXPECT_EQ(defs[0].output_mode, profiles::BindingOutputMode::Keyboard);
  // The fields that the second binding sets are absent from the first, so the values just above
  // are the defaults. Source and modifier are carried over as stored.
  EXPECT_EQ(defs[0].source, profile.bindings[0].source);
  EXPECT_FALSE(defs[0].modified);
  EXPECT_TRUE(std::holds_alternative<compiled::DirectAbsolute>(defs[0].mode));

  // `control` wins over `target`, also for the endpoint: horn has none, bell's is not taken.
  EXPECT_EQ(defs[1].canonical, "horn");
  EXPECT_EQ(defs[1].endpoint, std::nullopt);
  EXPECT_EQ(defs[1].id, 7u);
  EXPECT_EQ(defs[1].sensitivity, 2.5f);
  EXPECT_EQ(defs[1].accumulation_rate, 0.25f);
  EXPECT_EQ(defs[1].priority, profiles::DispatchPriorityYaml::Emergency);
  EXPECT_EQ(defs[1].output_mode, profiles::BindingOutputMode::Direct);
  EXPECT_EQ(defs[1].modified, profile.bindings[1].modified);

  // A path as target stays the name as written. It is not matched with the bell control, although
  // that control has a similar endpoint, so no endpoint is filled in.
  EXPECT_EQ(defs[2].canonical, "Bell/InputValue");
  EXPECT_EQ(defs[2].endpoint, std::nullopt);
  // The default id is the place in the list and not a running count: the third binding gets 3
  // although the one before it carries 7.
  EXPECT_EQ(defs[2].id, 3u);
}

// An axis entry in the action map supplies a separate key for each direction. Without one, for a
// key entry or an unknown name, the target itself serves as both keys and the conversion still
// yields a mode.
TEST(ConvertBindingMode, SpringKeysComeFromTheTargetsAxisEntry) {
  struct Case {
    const char* target;
    const char* increase;
    const char* decrease;
  } cases[] = {
      {"power", "power_increase", "power_decrease"},
      {"reverser", "reverser_forward", "reverser_reverse"},
      {"horn", "horn", "horn"},  // a key entry has no pair
      {"no_such_action", "no_such_action", "no_such_action"},
  };
  for (const auto& c : cases) {
    const auto profile =
        profile_of(std::string("bindings:\n- source: {device: d, axis: 1}\n  target: ") + c.target +
                   "\n  mode: {type: spring_mode, activation_threshold: 0.5}\n");
    ASSERT_EQ(profile.bindings.size(), 1u);
    const auto mode = convert_binding_mode(profile.bindings[0], actions());
    const auto* spring = std::get_if<compiled::SpringMode>(&mode);
    ASSERT_NE(spring, nullptr) << c.target;
    EXPECT_EQ(spring->increase_key, c.increase) << c.target;
    EXPECT_EQ(spring->decrease_key, c.decrease) << c.target;
    // The profile asks for 0.5 and the compiled mode has 0.2, with the release at 0.1, so a
    // threshold passed through unchanged would fail here.
    EXPECT_FLOAT_EQ(spring->activation_threshold, 0.2f);
    EXPECT_FLOAT_EQ(spring->release_threshold, 0.1f);
  }
}

// The reverser may run down to -1 and the throttle stops at 0. In the third case the control is
// reverser but the target is throttle, and the limit stays 0, although the binding's name would
// come from the control.
TEST(ConvertBindingMode, RateControlLowerLimitFollowsTheTargetNotTheControl) {
  struct Case {
    const char* target;
    const char* control;
    float clamp_min;
  } cases[] = {
      {"reverser", nullptr, -1.0f}, {"throttle", nullptr, 0.0f}, {"throttle", "reverser", 0.0f}};
  for (const auto& c : cases) {
    std::string yaml = std::string("bindings:\n- source: {device: d, axis: 1}\n  target: ") +
                       c.target + "\n  mode: {type: rate_control, max_rate: 1}\n";
    // The two leading spaces keep the line inside the same binding; the order of keys in a YAML
    // mapping does not matter, so it may follow the mode.
    if (c.control) yaml += std::string("  control: ") + c.control + "\n";
    const auto profile = profile_of(yaml);
    ASSERT_EQ(profile.bindings.size(), 1u);
    const auto mode = convert_binding_mode(profile.bindings[0], actions());
    ASSERT_TRUE(std::holds_alternative<compiled::RateControl>(mode));
    EXPECT_EQ(std::get<compiled::RateControl>(mode).clamp_min, c.clamp_min) << c.target;
  }
}

// The refresh over a library in a temporary folder, with a real mapper and dispatcher.
class RefreshForActiveLayout : public testing_support::TempDirTest {
 protected:
  void SetUp() override {
    runtime_ = runtime::Runtime::create(2).value();
    dispatcher_ = dispatcher::Dispatcher::create(*runtime_);
    // Something other than the catalog map, so that an install shows.
    dispatcher_->set_keyboard_output_map(std::make_shared<const KeyboardActionMap>());
    mapper_ = engine::core::make_async_mutex<mapper::Mapper>(mapper::profile::CompiledBindingSet{},
                                                             nullptr);
  }

  // An empty text opens the library without making any layout active. The results go to members
  // because ASSERT_TRUE can only be used in a function that returns void.
  void open(const std::string& layout_yaml) {
    if (!layout_yaml.empty()) dir_.write("user/layout.yaml", layout_yaml);
    auto opened = profiles::library::open_library(dir_.path());
    ASSERT_TRUE(opened) << opened.error().to_string();
    library_ = *opened;
    if (layout_yaml.empty()) return;
    // The library also lists its stock profiles, so the layout is found by its path relative to
    // the library folder.
    for (const auto& entry : library_->list_profiles()) {
      if (entry.file_path == fs::path("user/layout.yaml")) layout_id_ = entry.id;
    }
    ASSERT_TRUE(layout_id_);
    ASSERT_TRUE(library_->set_active_hardware_layout(*layout_id_));
  }

  // Blocks until the task has ended, so the tests may read the mapper and the log right afterwards
  // without taking the lock. The snapshot carries nothing but the object class, and without a
  // class there is no snapshot at all.
  common::Result<void, engine::core::Error> refresh(
      std::optional<std::string> object_class = std::nullopt,
      std::optional<std::string> snapshot_class = std::nullopt) {
    std::optional<tsw_discovery::service::DiscoveryResult> snapshot;
    if (snapshot_class) {
      snapshot.emplace();
      snapshot->object_class = *snapshot_class;
    }
    auto done =
        runtime_
            ->spawn(refresh_mapper_for_active_layout(std::move(object_class), std::move(snapshot),
                                                     library_, mapper_, dispatcher_))
            .wait_for(std::chrono::seconds(10));
    EXPECT_TRUE(done);
    // A time-out becomes an error result, so a caller's check of the result fails instead of
    // reading a missing value.
    if (!done) return common::unexpected(engine::core::Error::bootstrap("refresh did not finish"));
    return *std::move(done);
  }

  const std::vector<mapper::profile::CompiledBinding>& installed() const {
    return mapper_->value.bindings();
  }
  // Compares contents, not pointers: any map equal to the catalog counts, and none at all gives
  // false.
  bool catalog_map_installed() const {
    auto map = dispatcher_->keyboard_output_map();
    return map && *map == actions();
  }
  std::vector<testing_support::CapturedRecord> records(const char* message) const {
    std::vector<testing_support::CapturedRecord> out;
    for (auto& r : logs_.records()) {
      if (r.target == kLogTarget && r.message == message) out.push_back(r);
    }
    return out;
  }

  testing_support::LogCapture logs_;
  // Declared before the dispatcher and therefore destroyed after it, since the dispatcher is
  // created on this runtime.
  std::unique_ptr<runtime::Runtime> runtime_;
  std::shared_ptr<dispatcher::Dispatcher> dispatcher_;
  engine::core::AsyncMutex<mapper::Mapper> mapper_;
  std::shared_ptr<profiles::library::ProfileLibrary> library_;
  std::optional<common::Uuid> layout_id_;
};

// The field's value when it is of type T.
template <class T>
std::optional<T> field(const testing_support::CapturedRecord& r, std::string_view name) {
  // A field of the right name but another type is passed over and ends in nullopt, so a check
  // through text or count also pins the type that was logged.
  for (const auto& f : r.fields) {
    if (f.name != name) continue;
    if (const auto* v = std::get_if<T>(&f.value)) return *v;
  }
  return std::nullopt;
}
std::optional<std::string> text(const testing_support::CapturedRecord& r, std::string_view name) {
  return field<std::string>(r, name);
}
std::optional<std::uint64_t> count(const testing_support::CapturedRecord& r,
                                   std::string_view name) {
  return field<std::uint64_t>(r, name);
}

// Four bindings with different outcomes: the first takes name and endpoint from its control, horn
// is a catalog action, the unknown path is dropped, and mystery_action is kept although no catalog
// knows it. The first one goes by power, so its installed action shows which entry of the index
// won.
constexpr const char* kLayout = R"(schema_version: 4
name: Desk Stand
controls:
- {id: power, name: Throttle, type: axis, endpoint: Throttle.InputValue}
feature_flags: {single_release_brake: true}
bindings:
- source: {device: d, axis: 0}
  target: throttle
  control: power
  mode: {type: direct_absolute}
- source: {device: d, button: 1}
  target: horn
  mode: {type: momentary}
- source: {device: d, button: 2}
  target: Unknown/InputValue
  mode: {type: momentary}
- source: {device: d, button: 3}
  target: mystery_action
  mode: {type: momentary}
)";

TEST_F(RefreshForActiveLayout, NoActiveLayoutInstallsEmptySetAndCatalogMap) {
  open("");
  // Starts from a filled mapper with the brake flag set, so that the empty set and the cleared
  // flag below can only come from the refresh. Having no active layout counts as success and
  // leaves no old bindings behind.
  mapper_->value.hot_swap(mapper::profile::compile_bindings(
      convert_profile_bindings(*profiles::library::parse_profile_yaml(kLayout)),
      catalog_target_index(), true));
  ASSERT_FALSE(installed().empty());

  ASSERT_TRUE(refresh("RVM_MITT_OBB_1020"));
  EXPECT_TRUE(installed().empty());
  EXPECT_FALSE(mapper_->value.single_release_brake());
  EXPECT_TRUE(catalog_map_installed());
  EXPECT_TRUE(records("refreshed mapper for active layout").empty());
}

TEST_F(RefreshForActiveLayout, ActiveLayoutIsSwappedInAndLogged) {
  open(kLayout);
  ASSERT_TRUE(refresh());

  ASSERT_EQ(installed().size(), 3u);
  EXPECT_EQ(installed()[0].action, "power");
  EXPECT_EQ(installed()[0].endpoint, "Throttle.InputValue");
  EXPECT_EQ(installed()[1].action, "horn");
  // Dropping keeps the order of the rest: the third stored binding is gone, so the fourth now
  // stands at index 2.
  EXPECT_EQ(installed()[2].action, "mystery_action");  // a plain name resolves to itself
  EXPECT_TRUE(mapper_->value.single_release_brake());
  EXPECT_TRUE(catalog_map_installed());

  const auto info = records("refreshed mapper for active layout");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].level, logging::Level::Info);
  EXPECT_EQ(text(info[0], "layout_id"), layout_id_->to_string());
  EXPECT_EQ(text(info[0], "layout_name"), "Desk Stand");
  EXPECT_EQ(text(info[0], "object_class"), "");
  // This layout has no aliases and no train class applies, so the count equals the size of the
  // bare catalog index.
  EXPECT_EQ(count(info[0], "alias_count"), catalog_target_index().size());
  EXPECT_EQ(count(info[0], "layout_binding_count"), 4u);
  EXPECT_EQ(count(info[0], "resolved_binding_count"), 3u);
  // 4 stored less 3 resolved gives 1, and the warning below must carry the same number.
  EXPECT_EQ(count(info[0], "dropped_binding_count"), 1u);
  EXPECT_EQ(field<bool>(info[0], "single_release_brake"), true);

  const auto warn = records("some bindings were not resolved for the active layout");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0].level, logging::Level::Warn);
  EXPECT_EQ(text(warn[0], "layout_id"), layout_id_->to_string());
  EXPECT_EQ(count(warn[0], "dropped_binding_count"), 1u);
}

TEST_F(RefreshForActiveLayout, AllResolvedMeansNoWarning) {
  open(
      "schema_version: 4\nname: Two\nbindings:\n"
      "- {source: {device: d, button: 1}, target: horn, mode: {type: momentary}}\n"
      "- {source: {device: d, button: 2}, target: bell, mode: {type: toggle}}\n");
  ASSERT_TRUE(refresh());
  EXPECT_EQ(installed().size(), 2u);
  EXPECT_EQ(records("refreshed mapper for active layout").size(), 1u);
  EXPECT_TRUE(records("some bindings were not resolved for the active layout").empty());
}

TEST_F(RefreshForActiveLayout, ObjectClassChoosesTheTrainEntry) {
  struct Case {
    std::optional<std::string> explicit_class;
    std::optional<std::string> snapshot_class;
    const char* power_action;
    const char* logged_class;
  } cases[] = {
      {std::nullopt, std::nullopt, "power", ""},
      {std::nullopt, "RVM_MITT_OBB_1020_C", "tap_changer", "RVM_MITT_OBB_1020_C"},
      {"BR101", "RVM_MITT_OBB_1020_C", "power", "BR101"},  // the explicit class wins
      {"RVM_MITT_OBB_1020_C", "BR101", "tap_changer", "RVM_MITT_OBB_1020_C"},
  };
  open(kLayout);
  for (const auto& c : cases) {
    // Each case has its own capture; otherwise the record of an earlier case could set the flag
    // below.
    testing_support::LogCapture logs;
    // All cases refresh the same mapper in turn. The third expects power right after the second
    // gave tap_changer, so the train entry must not outlive the refresh that added it.
    ASSERT_TRUE(refresh(c.explicit_class, c.snapshot_class));
    ASSERT_FALSE(installed().empty());
    EXPECT_EQ(installed()[0].action, c.power_action) << c.logged_class;
    bool logged = false;
    for (const auto& r : logs.records()) {
      if (r.message != "refreshed mapper for active layout") continue;
      logged = true;
      EXPECT_EQ(text(r, "object_class"), c.logged_class);
    }
    EXPECT_TRUE(logged);
  }
}

TEST_F(RefreshForActiveLayout, ProfileAliasNamedPowerBeatsTheTrainEntry) {
  // The layout text ends at the top level with a line break, so the appended aliases become a key
  // of the profile itself. The first binding is then looked up as power, where dynamic_brake has
  // replaced tap_changer.
  open(std::string(kLayout) + "aliases:\n  power: {action: dynamic_brake}\n");
  ASSERT_TRUE(refresh(std::nullopt, "RVM_MITT_OBB_1020_C"));
  ASSERT_FALSE(installed().empty());
  EXPECT_EQ(installed()[0].action, "dynamic_brake");
}

TEST_F(RefreshForActiveLayout, FailedLoadChangesNothing) {
  open(kLayout);
  ASSERT_TRUE(refresh());
  ASSERT_EQ(installed().size(), 3u);
  // A copy, because installed() refers to the mapper's own list, which a swap would replace.
  const auto before = installed()[0].action;
  // An empty map in place of the catalog makes an install visible: had the failed refresh still
  // set the keyboard map, the last check would find it filled.
  dispatcher_->set_keyboard_output_map(std::make_shared<const KeyboardActionMap>());

  // The file is broken only after the library has opened it and made it active, so the failure
  // arises when the refresh loads the layout.
  dir_.write("user/layout.yaml", "schema_version: 4\nname: [unclosed\n");
  auto result = refresh();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), engine::core::ErrorKind::Profile);
  EXPECT_EQ(installed().size(), 3u);
  EXPECT_EQ(installed()[0].action, before);
  EXPECT_TRUE(dispatcher_->keyboard_output_map()->empty());
}

// The start-up pick over the library's entries.
class PickStartupLayoutFromLibrary : public testing_support::TempDirTest {
 protected:
  static constexpr const char* kWithBinding =
      "schema_version: 4\nname: {}\nbindings:\n"
      "- {source: {device: d, button: 1}, target: horn, mode: {type: momentary}}\n";

  void write(const std::string& file, bool binding, int day) {
    std::string yaml =
        binding ? std::string(kWithBinding) : std::string("schema_version: 4\nname: {}\n");
    // Replaces the first pair of empty braces, which in both texts is the name. Naming each
    // profile after its file lets id_of find it.
    yaml.replace(yaml.find("{}"), 2, file);
    const auto path = dir_.write("user/" + file + ".yaml", yaml);
    // Set after the write, which would otherwise leave the current time. The base lies 100 days
    // back, so day 5 is 95 days ago and a higher day is a later file.
    fs::last_write_time(path, base_ + std::chrono::hours(24 * day));
  }
  std::shared_ptr<profiles::library::ProfileLibrary> open() {
    auto opened = profiles::library::open_library(dir_.path());
    EXPECT_TRUE(opened) << opened.error().to_string();
    return opened ? *opened : nullptr;
  }
  // One base for every file, so that equal days give equal times.
  const fs::file_time_type base_ = std::chrono::floor<std::chrono::seconds>(
      fs::file_time_type::clock::now() - std::chrono::hours(24 * 100));

  std::optional<common::Uuid> id_of(const profiles::library::ProfileLibrary& library,
                                    const char* name) {
    for (const auto& e : library.list_profiles()) {
      if (e.name == name) return e.id;
    }
    return std::nullopt;
  }
};

TEST_F(PickStartupLayoutFromLibrary, LatestLoadableProfileWithBindings) {
  write("older", true, 1);
  write("newer", true, 5);
  write("newest_without_bindings", false, 9);
  auto library = open();
  ASSERT_TRUE(library);
  // The profile of day 9 is the latest but has no bindings, so the choice falls to day 5 and not
  // to day 1.
  EXPECT_EQ(pick_startup_layout(*library), id_of(*library, "newer"));

  // A profile that no longer loads simply does not qualify.
  dir_.write("user/newer.yaml", "schema_version: 4\nname: [unclosed\n");
  // Rewriting the file also gave it the latest time on disk, and still the pick goes back to day
  // 1.
  EXPECT_EQ(pick_startup_layout(*library), id_of(*library, "older"));
}

TEST_F(PickStartupLayoutFromLibrary, TieGoesToTheLaterEntry) {
  write("first", true, 3);
  write("second", true, 3);
  auto library = open();
  ASSERT_TRUE(library);
  const auto entries = library->list_profiles();
  std::optional<common::Uuid> last;
  for (const auto& e : entries) {
    // Takes whichever of the two the library lists last, so the test does not depend on how the
    // entries are sorted.
    if (e.name == "first" || e.name == "second") last = e.id;
  }
  EXPECT_EQ(pick_startup_layout(*library), last);
}

TEST_F(PickStartupLayoutFromLibrary, NoneWithoutQualifyingProfiles) {
  // A library without entries gives no pick, the same result as one whose entries all fail to
  // qualify.
  EXPECT_EQ(pick_startup_layout(*profiles::library::empty_library(dir_.path())), std::nullopt);
  // Only the stock profiles, which hold no bindings.
  auto library = open();
  ASSERT_TRUE(library);
  EXPECT_FALSE(library->list_profiles().empty());
  EXPECT_EQ(pick_startup_layout(*library), std::nullopt);
}

}  // namespace
}  // namespace engine::bridge_tasks
