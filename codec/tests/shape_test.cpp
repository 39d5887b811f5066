/*
 * Checks three uses of one set of type descriptions: writing TypeScript declarations, finding
 * where a JSON value departs from its type, and widening 32-bit floats in parsed JSON. The
 * codec_describe overloads describe small local types, and the tests reach them by handing
 * &codec::shape_of<T> to the function under test. A TypeScriptWriter gathers state across calls:
 * expression and alias register names, finish gives the declarations and clashes the names used
 * twice, so tests that must not affect each other use separate writers.
 */
#include "codec/shape.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "codec/record.hpp"
#include "codec/tests/test_records.hpp"

namespace shape_test {

enum class Level { Low, High };
struct Point {
  double x = 0;
  std::optional<std::string> label;   // optional: left out when unset
  std::optional<std::uint32_t> seen;  // defaulted: written as null when unset
  std::uint32_t rest_value = 0;       // left out when zero
};
// Has no codec_describe of its own: as a Trigger alternative it is written as its tag alone, where
// Held adds its fields to the tag.
struct Pressed {};
struct Held {
  std::uint32_t ms = 0;
};
using Trigger = std::variant<Pressed, Held>;
struct Track {
  std::vector<Point> points;
  std::map<std::string, Level> levels;
  Trigger trigger;
};

// The pointer parameter is unnamed and never read; its type alone picks the overload. The static
// local is built on the first call, so the returned reference stays valid afterwards.
const codec::Enum<Level>& codec_describe(const Level*) {
  static const codec::Enum<Level> e("Level", {{"low", Level::Low}, {"high", Level::High}});
  return e;
}
// Shows three ways a key can be absent or empty. An optional label becomes "label?", a defaulted
// seen stays required but may be null, and rest_value becomes optional only because omit_when is
// added to defaulted. The space in "rest value" forces quotes around the key in TypeScript.
const codec::Record<Point>& codec_describe(const Point*) {
  static const auto r = codec::Record<Point>("Point")
                            .field("x", &Point::x)
                            .field("label", &Point::label, codec::optional)
                            .field("seen", &Point::seen, codec::defaulted)
                            .field("rest value", &Point::rest_value, codec::defaulted)
                            .omit_when(&Point::rest_value, [](std::uint32_t v) { return v == 0; });
  return r;
}
const codec::Record<Held>& codec_describe(const Held*) {
  static const auto r = codec::Record<Held>("Held").field("ms", &Held::ms);
  return r;
}
const codec::Tagged<Trigger>& codec_describe(const Trigger*) {
  static const auto t = codec::Tagged<Trigger>("Trigger")
                            .variant<Pressed>("pressed", "Pressed")
                            .variant<Held>("held", "Held");
  return t;
}
const codec::Record<Track>& codec_describe(const Track*) {
  static const auto r = codec::Record<Track>("Track")
                            .field("points", &Track::points)
                            .field("levels", &Track::levels, codec::defaulted)
                            .field("trigger", &Track::trigger);
  return r;
}

TEST(TypeScriptWriter, DeclaresEachDescribedTypeOnceWithItsWrittenForm) {
  codec::TypeScriptWriter w;
  EXPECT_EQ(w.expression(&codec::shape_of<Track>), "Track");
  // The parentheses matter: [] binds tighter than |, so without them only null would be the list's
  // element. Level was already reached through Track and is not declared a second time.
  EXPECT_EQ(w.expression(&codec::shape_of<std::vector<std::optional<Level>>>), "(Level | null)[]");
  w.alias("HeldEvent", "{ type: \"held\" } & " + w.expression(&codec::shape_of<Held>));
  // The raw string opens with a line break, so the expected text starts with a blank line.
  // Declarations come in the order the types are first reached from Track, with the alias last.
  EXPECT_EQ(w.finish(), R"(
export type Track = {
  points: Point[];
  levels: { [key: string]: Level };
  trigger: Trigger;
};

export type Point = {
  x: number;
  label?: string;
  seen: number | null;
  "rest value"?: number;
};

export type Level = "low" | "high";

export type Trigger =
  | { type: "pressed" }
  | ({ type: "held" } & Held);

export type Held = {
  ms: number;
};

export type HeldEvent = { type: "held" } & Held;
)");
}

namespace other {
// A distinct type described under the same written name, "Held", as the outer struct; the C++
// namespace does not appear in that name.
struct Held {
  bool on = false;
};
const codec::Record<Held>& codec_describe(const Held*) {
  static const auto r = codec::Record<Held>("Held").field("on", &Held::on);
  return r;
}
}  // namespace other

template <class T>
struct Box {
  T inside{};
};
template <class T>
const codec::Record<Box<T>>& codec_describe(const Box<T>*) {
  // Each instance of the template gets its own static record, named from its T.
  static const auto r =
      codec::Record<Box<T>>(codec::instance_name<T>("Box")).field("inside", &Box<T>::inside);
  return r;
}

// Two types under one name would make the second's values read as the first's.
TEST(TypeScriptWriter, TwoTypesUnderOneNameAreAClash) {
  codec::TypeScriptWriter w;
  EXPECT_EQ(w.expression(&codec::shape_of<Held>), "Held");
  EXPECT_EQ(w.expression(&codec::shape_of<other::Held>), "Held");
  // Asking again for the first Held must not list the name a second time.
  EXPECT_EQ(w.expression(&codec::shape_of<Held>), "Held");
  w.alias("Event", "{}");
  w.alias("Event", "{ a: 1 }");
  // Here the alias takes the name first and the described type comes second; a clash is found in
  // this order too.
  w.alias("Level", "string");
  EXPECT_EQ(w.expression(&codec::shape_of<Level>), "Level");
  EXPECT_EQ(w.clashes(), (std::vector<std::string>{"Held", "Event", "Level"}));

  codec::TypeScriptWriter fine;
  // Repeating the same type is no clash, since both requests lead to one declaration.
  fine.expression(&codec::shape_of<Track>);
  fine.expression(&codec::shape_of<Track>);
  fine.alias("TrackEvent", "Track");
  EXPECT_TRUE(fine.clashes().empty());
}

// The instances of a template are named after what they hold, the template's word once.
TEST(TypeScriptWriter, TemplateInstancesNameThemselvesAfterWhatTheyHold) {
  struct Row {
    codec::ShapeFn shape;
    const char* name;
  };
  const Row rows[] = {
      {&codec::shape_of<Box<double>>, "BoxNumber"},
      {&codec::shape_of<Box<float>>, "BoxNumber"},
      {&codec::shape_of<Box<bool>>, "BoxFlag"},
      {&codec::shape_of<Box<std::int32_t>>, "BoxWhole"},
      {&codec::shape_of<Box<std::string>>, "BoxText"},
      {&codec::shape_of<Box<Point>>, "BoxPoint"},
      {&codec::shape_of<Box<std::vector<Level>>>, "BoxLevelList"},
  };
  for (const Row& row : rows) {
    // A fresh writer per row is needed because the double and float boxes share a name and would
    // clash in a single one.
    codec::TypeScriptWriter w;
    EXPECT_EQ(w.expression(row.shape), row.name);
    EXPECT_TRUE(w.clashes().empty()) << row.name;
  }
  codec::TypeScriptWriter both;
  // Both boxes hold a TypeScript number, yet they are different C++ types, so sharing the name
  // still counts as a clash.
  both.expression(&codec::shape_of<Box<double>>);
  both.expression(&codec::shape_of<Box<float>>);
  EXPECT_EQ(both.clashes(), (std::vector<std::string>{"BoxNumber"}));
  // The word once: a box of a box of Held and that box of Held would both be "BoxHeld".
  codec::TypeScriptWriter nested;
  // A single request is enough to clash, because the outer box's field brings in the inner box
  // under the same name.
  EXPECT_EQ(nested.expression(&codec::shape_of<Box<Box<Held>>>), "BoxHeld");
  EXPECT_EQ(nested.clashes(), (std::vector<std::string>{"BoxHeld"}));
}

TEST(ShapeMismatch, AcceptsWhatTheWriterWrites) {
  Track t;
  // The two points take opposite branches: the first has label and seen set and leaves out the
  // zero rest value, the second leaves out label, writes seen as null and writes 7.
  t.points = {Point{1.5, "a", 3, 0}, Point{2, std::nullopt, std::nullopt, 7}};
  t.levels = {{"k", Level::High}};
  t.trigger = Held{20};
  EXPECT_EQ(codec::shape_mismatch(&codec::shape_of<Track>, codec::to_json_value(t)), std::nullopt);
  // An empty Track covers the empty list and map, and a trigger holding its first alternative,
  // Pressed.
  EXPECT_EQ(codec::shape_mismatch(&codec::shape_of<Track>, codec::to_json_value(Track{})),
            std::nullopt);
}

TEST(ShapeMismatch, NamesTheFirstDifference) {
  // The base value matches its description, so each case below introduces exactly one difference.
  // Objects print with sorted keys, which is why "seen" precedes "x" in the expected texts.
  const nlohmann::json good = codec::to_json_value(Track{{Point{}}, {}, Held{}});
  struct Case {
    const char* json_pointer;
    nlohmann::json value;  // null: the key removed
    const char* expected;
  };
  // A missing key, an undescribed key or an unknown tag is reported with the whole enclosing
  // object; a value of the wrong kind is reported by itself.
  const Case cases[] = {
      {"/points/0/x", nullptr, "at $.points[0].x: missing, found {\"seen\":null}"},
      {"/points/0/label", 4, "at $.points[0].label: expected a text, found 4"},
      {"/points/0/name", "a",
       "at $.points[0].name: not described, found {\"name\":\"a\",\"seen\""
       ":null,\"x\":0.0}"},
      {"/levels/k", "middle", "at $.levels.k: expected a name of Level, found \"middle\""},
      {"/trigger/type", "released",
       "at $.trigger.type: a tag of Trigger, found {\"ms\":0,"
       "\"type\":\"released\"}"},
      {"/trigger/ms", 1.5, "at $.trigger.ms: expected an integer, found 1.5"},
      {"/points", nlohmann::json::object(), "at $.points: expected a list, found {}"},
  };
  for (const Case& c : cases) {
    nlohmann::json v = good;
    const nlohmann::json::json_pointer p(c.json_pointer);
    if (c.value.is_null()) {
      v[p.parent_pointer()].erase(p.back());
    } else {
      // Indexing by pointer creates a key that is not there yet, which the label, name and levels
      // cases rely on.
      v[p] = c.value;
    }
    auto got = codec::shape_mismatch(&codec::shape_of<Track>, v);
    // Must be an ASSERT: the next line dereferences the result.
    ASSERT_TRUE(got) << c.json_pointer;
    EXPECT_EQ(*got, c.expected) << c.json_pointer;
  }
}

// The desktop's text parsed again carries each 32-bit float in its own shortest digits; widened
// by the description it is the value the value writer makes, at every depth and in every union.
TEST(WidenF32, GivesTheWritersValueFromTheText) {
  namespace ct = codec_test;
  ct::Profile p;
  p.name = "n";
  ct::Binding rate;
  rate.target = "throttle";
  rate.mode = ct::RateControl{0.1f, 0.7f, "linear"};
  rate.curve = ct::Lut{{0.1f, 0.3f}};
  rate.sensitivity = 0.3f;
  ct::Binding expo;
  expo.mode = ct::Toggle{};
  expo.curve = ct::Expo{0.7f};
  p.bindings = {rate, expo};
  ct::InputRule rule;
  rule.id = "r";
  rule.definition =
      ct::Standard{ct::Source{"sdl:x", ct::AxisKind{1}},
                   ct::AxisInRange{0.1f, 0.9f, 0.2f, std::nullopt}, ct::HoldVirtualButton{"v"}};
  p.input_rules = {rule};

  // The text holds 0.1f as 0.1, which parses to the double nearest 0.1, while to_json_value widens
  // the float itself to 0.10000000149011612.
  auto value = nlohmann::json::parse(codec::to_json_text(p));
  const nlohmann::json widened = codec::to_json_value(p);
  // Guards the test's own premise: if the two values were already equal, the comparison after
  // widening would prove nothing.
  ASSERT_NE(value, widened);
  codec::widen_f32(&codec::shape_of<ct::Profile>, value);
  EXPECT_EQ(value, widened);
  EXPECT_EQ(value["bindings"][0]["mode"]["max_rate"].dump(), "0.10000000149011612");

  // Point's x is a double, so the description must keep widen_f32 from rounding it through a
  // float.
  nlohmann::json plain = {{"x", 0.1}};
  codec::widen_f32(&codec::shape_of<Point>, plain);
  EXPECT_EQ(plain["x"].dump(), "0.1") << "a 64-bit float stays as it is";
}

}  // namespace shape_test
