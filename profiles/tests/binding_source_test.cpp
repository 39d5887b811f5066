/*
 * Checks how a binding's input source is read from YAML and JSON and how it is written back. The
 * device is read as a field of its own, while the other keys are tried against the source kinds in
 * a fixed order, and the first kind whose keys fit supplies the value. The cases cover that order,
 * the error texts for input that fits no kind, the extra hat direction forms taken from an
 * argument, and the flat mapping that is written out.
 */
#include "profiles/binding_source.hpp"

#include <gtest/gtest.h>

#include "profiles/tests/support.hpp"

namespace profiles {
namespace {

using profiles_test::json_value;
using profiles_test::message_of;
using profiles_test::yaml;
namespace sk = source_kind;

// The kinds are tried in turn, so the failure names no key: a bad number and a missing direction
// both end in this text.
constexpr const char* kNoKind = "data did not match any variant of untagged enum BindingSourceKind";

struct Kind {
  const char* name;
  const char* yaml;
  BindingSourceKind expected;
};

class SourceKinds : public testing::TestWithParam<Kind> {};

TEST_P(SourceKinds, TriedInOrder) {
  auto s = yaml<BindingSource>(GetParam().yaml);
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(s->device, "d");
  EXPECT_EQ(s->kind, GetParam().expected);
}

// A kind that fails is passed over without an error. Axis 70000 is above the largest index, 65535,
// so the reader goes on and takes button 5; a hat without its direction gives way to encoder 0 in
// the same way.
INSTANTIATE_TEST_SUITE_P(
    Cases, SourceKinds,
    testing::Values(Kind{"axis_before_button", "{device: d, axis: 2, button: 5}", sk::Axis{2}},
                    Kind{"axis_out_of_range_gives_button", "{device: d, axis: 70000, button: 5}",
                         sk::Button{5}},
                    Kind{"hat", "{device: d, hat: 1, direction: NE}", sk::Hat{1, HatDirection::NE}},
                    Kind{"hat_without_direction_then_encoder", "{device: d, hat: 1, encoder: 0}",
                         sk::Encoder{0}},
                    Kind{"virtual_button_first",
                         "{device: d, virtual_axis: throttle, virtual_button: horn}",
                         sk::VirtualButton{"horn"}},
                    Kind{"device_last", "{button: 3, label: x, device: d}", sk::Button{3}},
                    Kind{"largest_index", "{device: d, axis: 65535}", sk::Axis{65535}},
                    Kind{"hat_direction_single_key_map",
                         "{device: d, hat: 0, direction: {Center: ~}}",
                         sk::Hat{0, HatDirection::Center}}),
    [](const testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

TEST(BindingSource, Refusals) {
  // Direction names are matched by case, so `ne` fits nothing, and a quoted '2' is text rather
  // than an index.
  for (const char* bad :
       {"{device: d, hat: 1}", "{device: d, hat: 1, direction: ne}", "{device: d, direction: N}",
        "{device: d, axis: -1}", "{device: d, axis: 1.5}", "{device: d, axis: '2'}",
        "{device: d, virtual_button: 5}", "{device: d}", "{device: d, hat: 0, direction: 1}"}) {
    EXPECT_EQ(message_of(yaml<BindingSource>(bad)), kNoKind) << bad;
  }
  // Faults in `device` or in the outer shape keep their own messages, because they lie outside the
  // choice between kinds.
  EXPECT_EQ(message_of(yaml<BindingSource>("{virtual_button: horn}")), "missing field `device`");
  EXPECT_EQ(message_of(yaml<BindingSource>("{device: a, device: b, axis: 1}")),
            "duplicate field `device`");
  EXPECT_EQ(message_of(yaml<BindingSource>("x")),
            "invalid type: string \"x\", expected struct BindingSource");
  // A source has no list form, although the Binding that holds it does.
  EXPECT_EQ(message_of(json_value<BindingSource>(R"([ "d", 1 ])")),
            "invalid type: sequence, expected struct BindingSource");
  EXPECT_EQ(message_of(json_value<BindingSource>(R"({"device": 5, "axis": 1})")),
            "invalid type: integer `5`, expected a string");
}

// A command's argument may give a hat direction by its number or as a one-key map; a stored
// document only by its name.
TEST(BindingSource, AnArgumentTakesTheHatDirectionByNumber) {
  const codec::Options argument{codec::Road::JsonValue, {}, true};
  const std::pair<const char*, std::optional<HatDirection>> cases[] = {
      {"2", HatDirection::E},
      {"0", HatDirection::N},
      {"8", HatDirection::Center},
      {R"("SW")", HatDirection::SW},
      {R"({"NW":null})", HatDirection::NW},
      {"9", std::nullopt},
      {R"("centre")", std::nullopt},
      {R"("n")", std::nullopt},
      {"2.0", std::nullopt},
  };
  for (const auto& [direction, expected] : cases) {
    // The direction is pasted in as raw JSON, so the text cases bring their own quotes, and 2.0
    // arrives as a float, which is refused although 2 is accepted.
    const auto doc = nlohmann::json::parse(
        std::string(R"({"device":"sdl:x","hat":1,"direction":)") + direction + "}");
    const auto got = codec::from_json<BindingSource>(doc, argument);
    if (expected) {
      ASSERT_TRUE(got) << direction << ": " << got.error().to_string();
      EXPECT_EQ(got->kind, BindingSourceKind(sk::Hat{1, *expected})) << direction;
    } else {
      EXPECT_EQ(message_of(got), kNoKind) << direction;
    }
    // A stored document names the direction.
    if (doc.at("direction").is_number()) {
      // Without the argument options the numbers are refused, even 2, which is read as E above.
      EXPECT_EQ(message_of(codec::from_json<BindingSource>(doc)), kNoKind) << direction;
    }
  }
}

TEST(BindingSource, VirtualAxisWithEmptyId) {
  // An empty id still counts as present, so the kind is taken and the empty text kept.
  auto s = json_value<BindingSource>(R"({"device":"virtual","virtual_axis":""})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->kind, BindingSourceKind(sk::VirtualAxis{""}));
}

TEST(BindingSource, WrittenAsOneFlatMapping) {
  BindingSource hat{"sdl:03000000a1b20000c3d4000000000000", sk::Hat{3, HatDirection::SW}};
  EXPECT_EQ(codec::to_json_text(hat),
            R"({"device":"sdl:03000000a1b20000c3d4000000000000","hat":3,"direction":"SW"})");
  // Keys of kinds not taken are not kept.
  auto s = yaml<BindingSource>("{device: d, axis: 2, button: 5, label: x}");
  ASSERT_TRUE(s);
  EXPECT_EQ(codec::to_json_text(*s), R"({"device":"d","axis":2})");
}

}  // namespace
}  // namespace profiles
