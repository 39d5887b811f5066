// The hardware layout analysis of a loaded profile: shared physical sources and the
// recommended controls, and the JSON form of its findings.
#include "profiles/layout_analysis.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace profiles::library {
namespace {

// Default device for on(), so two bindings in a test share a source as soon as their kind and
// index agree; a test that needs another device passes it as the third argument.
constexpr const char* kDevice = "sdl:0300aabb";

Binding on(std::string target, BindingSourceKind kind, std::string device = kDevice) {
  Binding b;
  b.source = BindingSource{std::move(device), std::move(kind)};
  b.target = std::move(target);
  return b;
}

// The kind is part of a source's identity, so axis(1) and button(1) on one device are two sources
// despite the equal number.
BindingSourceKind axis(std::uint16_t i) { return source_kind::Axis{i}; }
BindingSourceKind button(std::uint16_t i) { return source_kind::Button{i}; }

// Keeps the findings' order, so comparing the result with a list checks order and count as well as
// wording.
std::vector<std::string> messages(const std::vector<ValidationIssue>& issues) {
  std::vector<std::string> out;
  for (const ValidationIssue& i : issues) out.push_back(i.message);
  return out;
}

// 'master_controller' stands in both this text and kBrake because one combined lever can meet both
// groups, and its absence leaves both open.
const std::string kPower =
    "Recommended control 'power' or 'master_controller' has no binding or alias";
const std::string kBrake =
    "Recommended control 'train_brake' or 'master_controller' has no binding or alias";
const std::string kReverser = "Recommended control 'reverser' has no binding or alias";
const std::string kSplitReverser =
    "Recommended control 'reverser_forward' or 'reverser_reverse' has no binding or alias";

// Each case builds a fresh profile from bindings, exposed names and alias keys, then compares the
// complete list of messages. An empty expected list therefore means that no finding of any kind
// may appear.
TEST(LayoutAnalysis, RecommendedControlGroups) {
  struct Case {
    const char* name;
    std::vector<Binding> bindings;
    std::vector<std::string> exposed;
    std::vector<std::string> aliases;
    std::vector<std::string> expected;
  };
  // Exposed names narrow a group to those of its candidates that are exposed; a group with none
  // exposed keeps them all. With only 'power' exposed, a bound 'master_controller' no longer meets
  // the power group but still meets the brake group, so one warning results. The reverser group
  // switches to the split pair when a half is exposed or aliased, not when a half is merely bound.
  // Either half then meets it, while a plain 'reverser' does not.
  const std::vector<Case> cases = {
      {"all three bound",
       {on("power", axis(0)), on("train_brake", axis(1)), on("reverser", axis(2))},
       {},
       {},
       {}},
      {"master controller serves power and brake",
       {on("master_controller", axis(0)), on("reverser", button(0))},
       {},
       {},
       {}},
      {"exposed power is then the only candidate",
       {on("master_controller", axis(0)), on("reverser", axis(1))},
       {"power"},
       {},
       {"Recommended control 'power' has no binding or alias"}},
      {"nothing bound", {}, {}, {}, {kPower, kBrake, kReverser}},
      {"exposed split reverser is not met by the reverser",
       {on("power", axis(0)), on("train_brake", axis(1)), on("reverser", axis(2))},
       {"reverser_forward"},
       {},
       {kSplitReverser}},
      {"one half of a split reverser is enough",
       {on("power", axis(0)), on("train_brake", axis(1)), on("reverser_reverse", button(3))},
       {"reverser_forward", "reverser_reverse"},
       {},
       {}},
      {"an alias of a split half chooses and meets the pair",
       {on("power", axis(0)), on("train_brake", axis(1))},
       {},
       {"reverser_forward"},
       {}},
      {"a bound split half alone does not choose the pair",
       {on("power", axis(0)), on("train_brake", axis(1)), on("reverser_forward", button(1))},
       {},
       {},
       {kReverser}},
      {"aliases meet the groups without bindings",
       {},
       {},
       {"train_brake", "power", "reverser"},
       {}},
      {"an alias of the brake alone", {}, {}, {"train_brake"}, {kPower, kReverser}},
      {"both lever names exposed, both named",
       {on("reverser", axis(0))},
       {"master_controller", "power", "train_brake"},
       {},
       {kPower, kBrake}},
  };
  for (const Case& c : cases) {
    Profile p = Profile::create("Layout");
    p.bindings = c.bindings;
    p.exposed_controls = c.exposed;
    // The endpoint is the same for every alias because the expectations depend on the alias names
    // alone.
    for (const std::string& a : c.aliases) p.aliases[a] = AliasValue{std::string("Some/Endpoint")};
    const auto issues = analyze_layout_profile(p);
    EXPECT_EQ(messages(issues), c.expected) << c.name;
    for (const ValidationIssue& i : issues) {
      EXPECT_EQ(i.severity, "warning");
      EXPECT_EQ(i.code, "missing_recommended_control");
      // A missing control belongs to no particular binding, so there is no path to report.
      EXPECT_FALSE(i.path);
    }
  }
}

// A profile that meets every recommendation, so only shared sources are reported.
Profile with_levers(std::vector<Binding> more) {
  Profile p = Profile::create("Layout");
  // The recommendations are met through aliases rather than bindings, so positions in the reported
  // messages are exactly the positions in the caller's list.
  p.aliases["power"] = AliasValue{std::string("Throttle")};
  p.aliases["train_brake"] = AliasValue{std::string("Brake")};
  p.aliases["reverser"] = AliasValue{std::string("Reverser")};
  p.bindings = std::move(more);
  return p;
}

// A repeat is reported against the first binding with that source, not the nearest one: axis 0 at
// 1, 4 and 7 gives the pairs 1-4 and 1-7, never 4-7. Findings follow the later position, here 4,
// 6, 7, 10. A different device, hat direction or kind makes a different source, which is why 2, 3,
// 5, 8 and 11 stay unreported.
TEST(LayoutAnalysis, SharedSourcesNameTheFirstAndTheLaterPosition) {
  const auto issues = analyze_layout_profile(with_levers({
      on("a", button(9)),
      on("b", axis(0)),
      on("c", axis(0), "sdl:other"),
      on("d", source_kind::Hat{0, HatDirection::N}),
      on("e", axis(0)),  // 4: same as 1
      on("f", source_kind::Hat{0, HatDirection::S}),
      on("g", button(9)),  // 6: same as 0
      on("h", axis(0)),    // 7: same as 1 again
      on("i", source_kind::Encoder{0}),
      on("j", source_kind::VirtualButton{"vb"}),
      on("k", source_kind::VirtualButton{"vb"}),  // 10: virtual sources count too
      on("l", source_kind::VirtualAxis{"vb"}),
  }));
  // Must be an ASSERT, since the indexing below would run past the end of a shorter list.
  ASSERT_EQ(issues.size(), 4u);
  // The path points to the later binding of the pair, the one that repeats a source already in
  // use.
  EXPECT_EQ(issues[0], (ValidationIssue{"warning", "duplicate_source",
                                        "Bindings [1] and [4] share the same physical source",
                                        "/bindings/4"}));
  EXPECT_EQ(issues[1].message, "Bindings [0] and [6] share the same physical source");
  EXPECT_EQ(issues[1].path, "/bindings/6");
  EXPECT_EQ(issues[2].message, "Bindings [1] and [7] share the same physical source");
  EXPECT_EQ(issues[3].message, "Bindings [9] and [10] share the same physical source");
}

TEST(LayoutAnalysis, SharedSourcesComeBeforeMissingControls) {
  Profile p = Profile::create("Layout");
  // Neither target is a recommended control, so this one shared button yields one duplicate
  // finding plus all three missing groups, four in total.
  p.bindings = {on("horn", button(1)), on("bell", button(1))};
  const auto issues = analyze_layout_profile(p);
  ASSERT_EQ(issues.size(), 4u);
  EXPECT_EQ(issues[0].code, "duplicate_source");
  EXPECT_EQ(messages({issues[1], issues[2], issues[3]}),
            (std::vector<std::string>{kPower, kBrake, kReverser}));
}

// The first two bindings move the same delimiter-like characters between device text and button
// name; the last two differ in kind alone.
TEST(LayoutAnalysis, DevicesDifferingOnlyInTheirTextAreDifferentSources) {
  // A device text must not run into the source kind's fields.
  const auto issues = analyze_layout_profile(with_levers({
      on("a", source_kind::VirtualButton{"1"}, "dev|5|"),
      on("b", source_kind::VirtualButton{"5|1"}, "dev"),
      on("c", axis(1), "dev"),
      on("d", button(1), "dev"),
  }));
  // The streamed text is evaluated only when the expectation fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(issues.empty()) << messages(issues).front();
}

TEST(LayoutAnalysis, LibraryFindingsAndJsonForm) {
  const auto id = *common::Uuid::parse_hyphenated("67e55044-10b1-426f-9247-bb680e5fe0c8");
  EXPECT_EQ(
      layout_not_found_issue(id),
      (ValidationIssue{"error", "not_found",
                       "Profile 67e55044-10b1-426f-9247-bb680e5fe0c8 not found", std::nullopt}));
  // The system's wording for this error varies by platform, so the checks below compare with
  // to_string() and a fixed prefix instead of a full literal.
  const ProfileError io = ProfileError::io(
      "/lib/user/gone.yaml", std::make_error_code(std::errc::no_such_file_or_directory));
  const ValidationIssue load = layout_load_error_issue(io);
  EXPECT_EQ(load.severity, "error");
  EXPECT_EQ(load.code, "load_error");
  EXPECT_EQ(load.message, io.to_string());
  EXPECT_TRUE(load.message.starts_with("IO error at ")) << load.message;
  EXPECT_FALSE(load.path);

  // One issue without a path and one with it, to show that an absent path is written as null
  // rather than left out.
  const std::vector<ValidationIssue> issues{
      load, ValidationIssue{"warning", "duplicate_source", "m", "/bindings/4"}};
  // The message is quoted by the JSON library because the system text or path may hold characters
  // that need escaping. The rest pins compact output and the member order severity, code, message,
  // path.
  EXPECT_EQ(codec::to_json_text(issues),
            R"([{"severity":"error","code":"load_error","message":)" +
                nlohmann::json(load.message).dump() +
                R"(,"path":null},{"severity":"warning","code":"duplicate_source",)"
                R"("message":"m","path":"/bindings/4"}])");
}

}  // namespace
}  // namespace profiles::library
