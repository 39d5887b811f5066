/*
 * Checks the Binding record along its whole path: YAML or JSON text is read into the struct,
 * missing keys are filled with defaults, and the struct is written back with most default values
 * left out. Reading is tried from YAML, from JSON text and from a parsed JSON value, since these
 * differ in how they treat null and bare scalars. The last test covers check_finite, which has to
 * look at a binding before it becomes JSON, because JSON cannot hold infinities or NaN.
 */
#include "profiles/binding.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "profiles/tests/support.hpp"

namespace profiles {
namespace {

using profiles_test::json_text;
using profiles_test::json_value;
using profiles_test::message_of;
using profiles_test::yaml;
using profiles_test::yaml_of;

// These two lines hold the required keys. Both end in a newline so that further YAML lines can be
// appended directly.
constexpr const char* kSource = "source: {device: d, button: 1}\n";
constexpr const char* kMode = "mode: {type: toggle}\n";

// Builds a minimal valid binding plus the lines under test, so a failure can be put down to the
// added text. As it already contains `mode`, a test of another mode has to build its document
// without it.
std::string with(const std::string& extra) { return std::string(kSource) + kMode + extra; }

TEST(Binding, OnlySourceAndModeReadsDefaultsAndWritesSixKeys) {
  auto b = yaml<Binding>(with(""));
  ASSERT_TRUE(b) << b.error().to_string();
  EXPECT_FALSE(b->id);
  EXPECT_FALSE(b->comment);
  EXPECT_FALSE(b->modified);
  EXPECT_EQ(b->target, "");
  EXPECT_FALSE(b->control);
  EXPECT_EQ(b->output_mode, BindingOutputMode::Keyboard);
  EXPECT_EQ(b->sensitivity, 1.0f);
  EXPECT_EQ(b->accumulation_rate, 0.5f);
  EXPECT_EQ(b->deadzone_center, 0.0f);
  EXPECT_EQ(b->curve, default_curve());
  EXPECT_FALSE(b->invert);
  EXPECT_EQ(b->priority, DispatchPriorityYaml::Interactive);

  // Only six keys are written although more fields were filled in: target, curve, invert and
  // priority appear even at their defaults, whereas sensitivity, accumulation_rate,
  // deadzone_center and output_mode are dropped. Text output keeps the record's field order, so
  // the comparison is exact down to the key order.
  EXPECT_EQ(codec::to_json_text(*b),
            R"({"source":{"device":"d","button":1},"target":"","mode":{"type":"toggle"},)"
            R"("curve":"linear","invert":false,"priority":"interactive"})");
  EXPECT_EQ(yaml_of(*b),
            "source:\n  device: d\n  button: 1\ntarget: ''\nmode:\n  type: toggle\n"
            "curve: linear\ninvert: false\npriority: interactive\n");
}

// `key` is what is searched for in the output and need not be the key in `yaml`: the misspelt case
// supplies `sensitivty` and expects no `sensitivity`.
struct OmitCase {
  const char* name;
  const char* yaml;
  const char* key;
  bool written;
};

class Omission : public testing::TestWithParam<OmitCase> {};

TEST_P(Omission, KeyWrittenOnlyAwayFromDefault) {
  const OmitCase& c = GetParam();
  auto b = yaml<Binding>(with(c.yaml));
  ASSERT_TRUE(b) << b.error().to_string();
  const nlohmann::json tree = codec::to_json_value(*b);
  EXPECT_EQ(tree.contains(c.key), c.written) << tree.dump();
  // The value tree and the text are produced by separate calls, so the omission rule is checked on
  // both. The quotes around the key make the search match a whole name.
  EXPECT_EQ(codec::to_json_text(*b).find(std::string("\"") + c.key + "\"") != std::string::npos,
            c.written);
}

// Sensitivity is compared with a tolerance: 1.0000005 is half a millionth from 1 and is dropped,
// while 1.00001 is ten millionths away and is kept. NaN is not close to anything, so it is written
// and not mistaken for the default. Negative zero equals zero and is dropped. For `id` and
// `modified`, null means absent.
INSTANTIATE_TEST_SUITE_P(
    Cases, Omission,
    testing::Values(
        OmitCase{"sensitivity_within_a_millionth", "sensitivity: 1.0000005", "sensitivity", false},
        OmitCase{"sensitivity_beyond", "sensitivity: 1.00001", "sensitivity", true},
        OmitCase{"sensitivity_nan", "sensitivity: .nan", "sensitivity", true},
        OmitCase{"accumulation_default", "accumulation_rate: 0.5", "accumulation_rate", false},
        OmitCase{"accumulation_other", "accumulation_rate: 0.51", "accumulation_rate", true},
        OmitCase{"deadzone_negative_zero", "deadzone_center: -0.0", "deadzone_center", false},
        OmitCase{"deadzone_set", "deadzone_center: 0.05", "deadzone_center", true},
        OmitCase{"keyboard_explicit", "output_mode: keyboard", "output_mode", false},
        OmitCase{"direct", "output_mode: direct", "output_mode", true},
        OmitCase{"id_null", "id: ~", "id", false}, OmitCase{"id_set", "id: 4294967295", "id", true},
        OmitCase{"modified_null", "modified:", "modified", false},
        OmitCase{"misspelt_key_skipped", "sensitivty: 3", "sensitivity", false}),
    [](const testing::TestParamInfo<OmitCase>& info) { return std::string(info.param.name); });

// Leaving out a nearly default value loses its small difference: the text has no sensitivity key,
// so reading it again fills in exactly 1.
TEST(Binding, SensitivityNearOneReadsBackAsOne) {
  auto b = yaml<Binding>(with("sensitivity: 1.0000005"));
  ASSERT_TRUE(b);
  auto back = json_text<Binding>(codec::to_json_text(*b));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sensitivity, 1.0f);
}

struct ReadCase {
  const char* name;
  // Held as std::string because many cases are joined at run time by with(); a plain pointer would
  // outlive the temporary text.
  std::string yaml;
  std::string expected;
};

class BindingReading : public testing::TestWithParam<ReadCase> {};

TEST_P(BindingReading, Message) {
  // A successful read is reported as "ok", which lets accepted and refused documents share one
  // table.
  EXPECT_EQ(message_of(yaml<Binding>(GetParam().yaml)), GetParam().expected);
}

// The null cases show that the field's type decides what `~` means. Numbers and booleans see a
// unit value and refuse it, text takes it as the character itself, and priority looks it up as a
// variant name and fails. For `id`, 4294967296 is one past the largest u32 and is an invalid
// value, whereas -1 is reported as an invalid type.
INSTANTIATE_TEST_SUITE_P(
    Cases, BindingReading,
    testing::Values(
        ReadCase{"neither_source_nor_mode", "target: x", "missing field `source`"},
        ReadCase{"no_mode", kSource, "missing field `mode`"},
        ReadCase{"mode_before_source", std::string(kMode) + kSource, "ok"},
        ReadCase{"priority_capital", with("priority: Interactive"),
                 "unknown variant `Interactive`, expected one of `bulk`, `interactive`, "
                 "`emergency`"},
        ReadCase{"output_mode_map", with("output_mode: {direct: ~}"),
                 "invalid type: map, expected a YAML tag starting with '!'"},
        ReadCase{"id_too_large", with("id: 4294967296"),
                 "invalid value: integer `4294967296`, expected u32"},
        ReadCase{"id_negative", with("id: -1"), "invalid type: integer `-1`, expected u32"},
        ReadCase{"modified_without_target", with("modified: {modifier: {device: d, button: 2}}"),
                 "missing field `target`"},
        ReadCase{"modified_two_items",
                 with("modified: [{device: d, button: 2}, {device: d, button: 1}]"), "ok"},
        ReadCase{"modified_one_item", with("modified: [{device: d, button: 2}]"),
                 "invalid length 1, expected struct ModifiedBinding with 2 elements"},
        ReadCase{"modified_text", with("modified: shift"),
                 "invalid type: string \"shift\", expected struct ModifiedBinding"},
        ReadCase{"null_curve", with("curve: ~"),
                 "data did not match any variant of untagged enum CurveDef"},
        ReadCase{"null_sensitivity", with("sensitivity: ~"),
                 "invalid type: unit value, expected f32"},
        ReadCase{"text_sensitivity", with("sensitivity: '1.5'"),
                 "invalid type: string \"1.5\", expected f32"},
        ReadCase{"null_invert", with("invert: ~"), "invalid type: unit value, expected a boolean"},
        ReadCase{"null_priority", with("priority: ~"),
                 "unknown variant `~`, expected one of `bulk`, `interactive`, `emergency`"},
        ReadCase{"key_twice", with("invert: true\ninvert: false"), "duplicate field `invert`"},
        ReadCase{"target_null_is_its_text", with("target: ~"), "ok"},
        ReadCase{"sequence_in_place", "[a, b]", "invalid type: sequence, expected struct Binding"}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST(Binding, YamlScalarsAreTexts) {
  // `~` and 42 become text because the fields are text, but a key with nothing after it leaves the
  // optional `control` unset.
  auto b = yaml<Binding>(with("target: ~\ncomment: 42\ncontrol:\n"));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->target, "~");
  EXPECT_EQ(b->comment, "42");
  EXPECT_FALSE(b->control);
}

TEST(Binding, JsonRefusesNullWhereYamlTakesText) {
  // Left open after a comma: the caller adds one more key and the closing brace.
  constexpr const char* kBase = R"({"source":{"device":"d","button":1},"mode":{"type":"toggle"},)";
  for (const char* key : {"target", "curve", "output_mode", "priority", "sensitivity",
                          "accumulation_rate", "deadzone_center", "invert"}) {
    // The messages differ from field to field, so the loop asks only that the read fails; the
    // exact text is checked once below for `target`.
    EXPECT_NE(message_of(json_value<Binding>(std::string(kBase) + "\"" + key + "\":null}")), "ok")
        << key;
  }
  // These four are optional fields, where null is the same as leaving the key out.
  for (const char* key : {"id", "comment", "modified", "control"}) {
    EXPECT_EQ(message_of(json_value<Binding>(std::string(kBase) + "\"" + key + "\":null}")), "ok")
        << key;
  }
  EXPECT_EQ(message_of(json_value<Binding>(std::string(kBase) + R"("target":null})")),
            "invalid type: null, expected a string");
}

TEST(Binding, ModifiedListFormOnEveryRoad) {
  // In list form the position gives the meaning: the first source, button 2, is the modifier and
  // the second, button 1, is the target.
  const BindingSource shift{"d", source_kind::Button{2}};
  const BindingSource horn{"d", source_kind::Button{1}};
  auto y = yaml<Binding>(with("modified: [{device: d, button: 2}, {device: d, button: 1}]"));
  ASSERT_TRUE(y);
  EXPECT_EQ(y->modified, (ModifiedBinding{shift, horn}));
  auto j =
      json_value<Binding>(R"({"source":{"device":"d","button":1},"mode":{"type":"toggle"},)"
                          R"("modified":[{"device":"d","button":2},{"device":"d","button":1}]})");
  ASSERT_TRUE(j);
  EXPECT_EQ(j->modified, (ModifiedBinding{shift, horn}));
  // Written as a mapping, modifier first.
  EXPECT_NE(
      codec::to_json_text(*j).find(
          R"("modified":{"modifier":{"device":"d","button":2},"target":{"device":"d","button":1}})"),
      std::string::npos);
}

TEST(Binding, ArrayForm) {
  // id, comment, source, modified, target, control, output_mode, sensitivity,
  // accumulation_rate, mode
  constexpr const char* kTen =
      R"([7, null, {"device":"d","axis":0}, null, "throttle", null, "direct", 1.5, 0.25,)"
      R"( {"type":"direct_absolute"}])";
  // Ten values are enough for a record of fourteen. The list runs as far as `mode`, the last
  // required field, and the fields after it, such as curve and priority, take their defaults.
  auto b = json_text<std::vector<Binding>>(std::string("[") + kTen + "]");
  ASSERT_TRUE(b) << b.error().to_string();
  ASSERT_EQ(b->size(), 1u);
  EXPECT_EQ((*b)[0].id, 7u);
  EXPECT_EQ((*b)[0].target, "throttle");
  EXPECT_EQ((*b)[0].output_mode, BindingOutputMode::Direct);
  EXPECT_EQ((*b)[0].curve, default_curve());
  EXPECT_EQ((*b)[0].priority, DispatchPriorityYaml::Interactive);

  // Nine values stop just short of `mode`, which has no default, so the length is reported instead
  // of a missing field. With two values the list already ends before `source`.
  EXPECT_EQ(message_of(json_value<Binding>(
                R"([7, null, {"device":"d","axis":0}, null, "t", null, "direct", 1.5, 0.25])")),
            "invalid length 9, expected struct Binding with 14 elements");
  EXPECT_EQ(message_of(json_value<Binding>(R"([7, null])")),
            "invalid length 2, expected struct Binding with 14 elements");
  EXPECT_EQ(message_of(json_text<std::vector<Binding>>("[5]")),
            "invalid type: integer `5`, expected struct Binding");
}

TEST(Binding, ValueTreeSortsKeysAndWidensFloats) {
  auto b = yaml<Binding>(with("sensitivity: 1.2\noutput_mode: direct"));
  ASSERT_TRUE(b);
  // Unlike the text form, the value tree orders its keys by name and stores numbers as doubles.
  // The float nearest to 1.2 becomes 1.2000000476837158 once widened, so comparing this dump with
  // the text output would fail.
  EXPECT_EQ(codec::to_json_value(*b).dump(),
            R"({"curve":"linear","invert":false,"mode":{"type":"toggle"},"output_mode":"direct",)"
            R"("priority":"interactive","sensitivity":1.2000000476837158,)"
            R"("source":{"button":1,"device":"d"},"target":""})");
}

TEST(Binding, ErrorsInAListNameTheirPlace) {
  auto list = yaml<std::vector<Binding>>(
      "- source: {device: d, button: 1}\n  mode: {type: toggle}\n"
      "-\n");
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message, "missing field `source`");
  // The empty item is on the third line, after the two lines of the first binding. It is treated
  // as a mapping without keys, so the first required field is the one reported.
  EXPECT_EQ(list.error().mark.line, 3u);
}

TEST(Binding, NonFiniteNumbersAreFoundBeforeJsonLosesThem) {
  auto b = yaml<Binding>(with("deadzone_center: .inf"));
  ASSERT_TRUE(b) << b.error().to_string();
  EXPECT_TRUE(std::isinf(b->deadzone_center));
  // check_finite returns the message for a bad number and an empty optional when there is none, as
  // the last case shows.
  EXPECT_EQ(check_finite(*b), "binding field `deadzone_center` is not a finite number: .inf");
  // The YAML form keeps it; the JSON forms cannot.
  auto again = yaml<Binding>(yaml_of(*b));
  ASSERT_TRUE(again);
  EXPECT_TRUE(std::isinf(again->deadzone_center));
  // The infinity was written as null, and null is refused for an f32 when the text is read back.
  EXPECT_EQ(message_of(json_text<Binding>(codec::to_json_text(*b))),
            "invalid type: null, expected f32");

  struct Case {
    const char* yaml;
    const char* message;
  };
  // List positions in the path count from zero, so the second sample is `samples[1]` and the first
  // number of p2 is `p2[0]`.
  for (const Case& c : {
           Case{"sensitivity: .nan", "binding field `sensitivity` is not a finite number: .nan"},
           Case{"curve: {samples: [0, -.inf]}",
                "binding field `curve.samples[1]` is not a finite number: -.inf"},
           Case{"curve: {p1: [0, 1], p2: [.nan, 1]}",
                "binding field `curve.p2[0]` is not a finite number: .nan"},
       }) {
    auto x = yaml<Binding>(with(c.yaml));
    ASSERT_TRUE(x) << c.yaml;
    EXPECT_EQ(check_finite(*x), c.message);
  }
  for (const auto& [mode, message] : std::vector<std::pair<std::string, std::string>>{
           {"{type: rate_control, max_rate: .inf}",
            "binding field `mode.max_rate` is not a finite number: .inf"},
           {"{type: spring_mode, activation_threshold: 0.1, release_threshold: .nan}",
            "binding field `mode.release_threshold` is not a finite number: .nan"},
           {"{type: snap_positions, positions: [0, .nan]}",
            "binding field `mode.positions[1]` is not a finite number: .nan"},
           {"{type: notch_keyboard, notches: [0, {pos: .inf}], up_key: a, down_key: z, "
            "hold_ms: 1}",
            "binding field `mode.notches[1].pos` is not a finite number: .inf"},
       }) {
    // with() is not used here, since it adds a toggle mode and a second `mode` key would be a
    // duplicate.
    auto x = yaml<Binding>(std::string(kSource) + "mode: " + mode + "\n");
    ASSERT_TRUE(x) << mode << x.error().to_string();
    EXPECT_EQ(check_finite(*x), message);
  }
  auto fine = yaml<Binding>(with("curve: {k: 2}"));
  ASSERT_TRUE(fine);
  EXPECT_EQ(check_finite(*fine), std::nullopt);
}

}  // namespace
}  // namespace profiles
