/*
 * Checks how mapper bindings become compiled ones: the canonical name is resolved to an action
 * through the target index, and bindings that can't be resolved are dropped with a warning.
 * compile_binding handles one binding and returns nothing for a drop, while compile_bindings runs
 * a list, keeps the survivors in order and carries the brake flag along. Further tests check that
 * a compiled binding shares no data with its input, and pin the exact text of two mapper errors.
 */
#include "mapper/profile.hpp"

#include <gtest/gtest.h>

#include "mapper/mapper_error.hpp"
#include "testing/log_capture.hpp"

namespace {

using namespace mapper;
using namespace mapper::profile;
namespace sk = profiles::source_kind;

// Gives a minimal binding that differs between tests by id, name and device; the fixed button
// source and momentary mode play no part in name resolution.
MapperBinding binding(std::uint32_t id, std::string canonical, std::string device = "rd") {
  MapperBinding b;
  b.id = id;
  b.canonical = std::move(canonical);
  b.source = {std::move(device), sk::Button{3}};
  b.mode = mode::compiled::Momentary{};
  return b;
}

// The pointer refers into the record, so it is valid as long as that record lives; an unknown name
// gives null.
const logging::FieldValue* field(const testing_support::CapturedRecord& r, std::string_view n) {
  for (const auto& f : r.fields) {
    if (f.name == n) return &f.value;
  }
  return nullptr;
}

TEST(CompileBindings, ResolvesNamesAndDropsUnresolvedPaths) {
  struct Case {
    const char* name;
    TargetIndex targets;
    std::string canonical;
    std::optional<std::string> action;  // nothing: dropped
  };
  // An index entry wins, whatever its name looks like. Without one, a plain name serves as its own
  // action, while a name containing a slash is a path that nothing can stand in for, so it is
  // dropped. The empty name has no slash and therefore survives with an empty action.
  const Case cases[] = {
      {"plain name, empty index", {}, "horn", "horn"},
      {"path, empty index", {}, "CurrentDrivableActor/Simulation", std::nullopt},
      {"indexed name", {{"power", "tap_changer"}}, "power", "tap_changer"},
      {"name missing from a filled index", {{"power", "tap_changer"}}, "horn", "horn"},
      {"path held by the index", {{"A/B", "horn_action"}}, "A/B", "horn_action"},
      {"path missing from a filled index", {{"power", "x"}}, "A/B", std::nullopt},
      {"lookup is case-sensitive", {{"Power", "x"}}, "power", "power"},
      {"empty name", {}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = compile_binding(binding(7, c.canonical), c.targets);
    // Both sides must agree on being dropped before the action is dereferenced.
    ASSERT_EQ(got.has_value(), c.action.has_value());
    if (got) {
      EXPECT_EQ(got->action, *c.action);
      // The canonical name stays as written even when the index supplies another action.
      EXPECT_EQ(got->canonical, c.canonical);
    }
  }
}

TEST(CompileBindings, OneWarningPerDroppedBindingWithItsFields) {
  // Must exist before compile_bindings runs, so that the warnings fall within its lifetime.
  testing_support::LogCapture log;
  // Drops alternate with survivors, which shows that a drop neither ends the loop nor disturbs the
  // order: ids 1 and 3 remain.
  std::vector<MapperBinding> in = {binding(1, "horn"), binding(2, "Sim/Throttle", "sdl:pad"),
                                   binding(3, "bell"), binding(4, "Sim/Brake")};
  auto set = compile_bindings(in, {}, true);
  ASSERT_EQ(set.bindings.size(), 2u);
  EXPECT_EQ(set.bindings[0].id, 1u);
  EXPECT_EQ(set.bindings[1].id, 3u);
  EXPECT_TRUE(set.single_release_brake);
  EXPECT_EQ(in.size() - set.bindings.size(), 2u);

  std::vector<testing_support::CapturedRecord> warnings;
  // Other code may log during the capture, so just the records of this target are counted.
  for (auto& r : log.records()) {
    if (r.target == "mapper::profile") warnings.push_back(r);
  }
  ASSERT_EQ(warnings.size(), 2u);
  const auto& w = warnings[0];
  EXPECT_EQ(w.level, logging::Level::Warn);
  EXPECT_EQ(w.message, "dropping binding: canonical control has no resolved action");
  ASSERT_EQ(w.fields.size(), 3u);
  EXPECT_EQ(w.fields[0].name, "binding_id");
  // std::get throws if the field holds another type, so this also checks that the 32-bit id is
  // logged as an unsigned 64-bit number.
  EXPECT_EQ(std::get<std::uint64_t>(*field(w, "binding_id")), 2u);
  EXPECT_EQ(std::get<std::string>(*field(w, "source_device")), "sdl:pad");
  EXPECT_EQ(std::get<std::string>(*field(w, "canonical")), "Sim/Throttle");
  EXPECT_EQ(std::get<std::string>(*field(warnings[1], "canonical")), "Sim/Brake");
}

TEST(CompileBindings, EmptyListKeepsTheFlagAndDuplicatesAreKept) {
  EXPECT_TRUE(compile_bindings({}, {}, false).bindings.empty());
  EXPECT_TRUE(compile_bindings({}, {}, true).single_release_brake);
  // Equal ids aren't merged: two identical bindings give two compiled ones.
  auto set = compile_bindings({binding(5, "a"), binding(5, "a")}, {}, false);
  EXPECT_EQ(set.bindings.size(), 2u);
}

// The values are chosen to be distinctive, so that a field left out of the copy shows up as a
// mismatch.
TEST(CompileBindings, CopiesEveryFieldAndOwnsItsTables) {
  MapperBinding in = binding(9, "throttle");
  in.source = {"sdl:pad", sk::Axis{2}};
  in.modified = profiles::ModifiedBinding{{"sdl:pad", sk::Button{1}}, {"sdl:pad", sk::Axis{2}}};
  in.endpoint = "CurrentDrivableActor/Throttle.InputValue";
  auto table = std::make_shared<const CurveTable>(make_curve_table(profiles::curve_def::Expo{2}));
  in.mode = mode::compiled::DirectAbsolute{table, 0.1f, true};
  in.sensitivity = 0.25f;
  in.accumulation_rate = 0.75f;
  in.priority = profiles::DispatchPriorityYaml::Emergency;
  in.output_mode = profiles::BindingOutputMode::Direct;

  auto out = compile_binding(in, {{"throttle", "throttle_action"}});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->source, in.source);
  EXPECT_EQ(out->modified, in.modified);
  EXPECT_EQ(out->endpoint, in.endpoint);
  EXPECT_EQ(out->id, 9u);
  EXPECT_EQ(out->sensitivity, 0.25f);
  EXPECT_EQ(out->accumulation_rate, 0.75f);
  EXPECT_EQ(out->priority, profiles::DispatchPriorityYaml::Emergency);
  EXPECT_EQ(out->output_mode, profiles::BindingOutputMode::Direct);
  // std::get also checks that the mode kept its kind.
  const auto& mode = std::get<mode::compiled::DirectAbsolute>(out->mode);
  ASSERT_TRUE(mode.table);
  EXPECT_NE(mode.table.get(), table.get());  // its own table, equal contents
  EXPECT_EQ(*mode.table, *table);
  EXPECT_EQ(mode.deadzone, 0.1f);
  EXPECT_TRUE(mode.invert);

  // Changing the input afterwards leaves the compiled binding as it was.
  in.modified->modifier.device = "other";
  // Resetting the optional here must not empty the compiled copy, whose endpoint is checked below.
  in.endpoint.reset();
  EXPECT_EQ(out->modified->modifier.device, "sdl:pad");
  EXPECT_TRUE(out->endpoint);

  // An absent modifier stays absent. The index is empty here, but "throttle" has no slash, so the
  // binding isn't dropped and the result can be dereferenced.
  in.modified.reset();
  EXPECT_FALSE(compile_binding(in, {})->modified);
}

// message() is the sentence for people, with the binding's id in front; debug() names the kind and
// its fields and puts quotes around strings. Both are compared in full, so any change of wording
// breaks this test.
TEST(MapperErrorText, BindingKindsDisplayAndDebug) {
  const auto alias = Error::unresolved_alias(3, "horn");
  EXPECT_EQ(alias.message(), "Binding 3: alias 'horn' could not be resolved to an endpoint");
  EXPECT_EQ(alias.debug(), "UnresolvedAlias { id: 3, alias: \"horn\" }");
  const auto param = Error::invalid_parameter(12, "max_rate must be positive");
  EXPECT_EQ(param.message(), "Binding 12: invalid parameter \u2014 max_rate must be positive");
  EXPECT_EQ(param.debug(), "InvalidParameter { id: 12, reason: \"max_rate must be positive\" }");
}

}  // namespace
