// The embedded schema and profile validation: what the schema refuses, that every document the
// program writes passes it, and the order and texts of the validation stages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "profiles/profile_validation.hpp"
#include "profiles/profile_yaml.hpp"
#include "testing/temp_dir.hpp"

namespace profiles {
namespace {

using library::ValidationIssue;
using ::testing::HasSubstr;

namespace bm = binding_mode;
namespace sk = source_kind;
namespace tr = input_rule_trigger;
namespace st = input_rule_sequence_step;
namespace out = input_rule_output;
namespace co = modifier_combo_output;
namespace def = input_rule_definition;

// Malformed JSON makes parse throw, so a typing slip in a case shows up as an exception and cannot
// pass for a refusal by the schema.
std::vector<ValidationIssue> check(std::string_view json_text) {
  return library::validate_profile_schema(nlohmann::json::parse(json_text));
}

// A document with one binding whose members are `binding` (JSON members without braces).
std::string with_binding(std::string_view binding) {
  // The extra members come after the valid ones. The parser keeps the last of two equal keys, so a
  // case that passes "source" replaces the source written here instead of adding a second one.
  return R"({"schema_version": 4, "name": "Cab", "bindings": [{"source": {"device": "rd", "axis": 0},
    "target": "t", "mode": {"type": "direct_absolute"})" +
         std::string(binding.empty() ? "" : ", ") + std::string(binding) + "}]}";
}

// Takes the whole mode object, braces included, so that a case can leave out members the mode
// requires.
std::string with_mode(std::string_view mode) {
  return R"({"schema_version": 4, "name": "Cab", "bindings": [{"source": {"device": "rd", "axis": 0},
    "target": "t", "mode": )" +
         std::string(mode) + "}]}";
}

// Only the source varies. No virtual input "vb" is declared, and a row with a good source still
// passes: the schema does not follow references, which is left to the rule checks.
std::string with_rule(std::string_view source) {
  return R"({"schema_version": 4, "name": "Cab", "input_rules": [{"id": "r", "name": "R",
    "source": )" +
         std::string(source) +
         R"(, "trigger": {"type": "button_pressed"},
    "output": {"type": "hold_virtual_button", "virtual_input_id": "vb"}}]})";
}

// The comma is written only when members follow, so top("") is the smallest valid document and not
// broken JSON.
std::string top(std::string_view members) {
  return R"({"schema_version": 4, "name": "Cab")" + std::string(members.empty() ? "" : ", ") +
         std::string(members) + "}";
}

TEST(ProfileSchema, CompilesAndAcceptsTheSmallestDocument) {
  EXPECT_TRUE(check(top("")).empty());
  // accept() tests the syntax without throwing, so an embedded text that is not JSON is reported
  // as a plain failure here before the next statement parses it.
  EXPECT_TRUE(nlohmann::json::accept(library::embedded_profile_schema()));
  // The identifier's path is the schema's file name at the root.
  const std::string id = nlohmann::json::parse(library::embedded_profile_schema())["$id"];
  // Adding 3 steps past "://", so the next '/' found is the one that ends the host, and the rest
  // of the string is the path.
  const auto host_end = id.find('/', id.find("://") + 3);
  EXPECT_EQ(id.substr(host_end), "/profile.schema.json");
}

// Many rows come in pairs on either side of a limit: deadzone_center 0.5 passes and 0.501 does
// not, repeat_rate_hz 100 passes and 101 does not. Unknown members are accepted at the top level
// and in a control, so a document with additions still passes.
TEST(ProfileSchema, AcceptsAndRefusesThePartsCases) {
  const std::string n80(80, 'n');
  // Eighty characters but 160 bytes, as each takes two bytes in UTF-8. The row with this name must
  // pass, which shows that the limit of 80 counts characters and not bytes.
  std::string e80;
  for (int i = 0; i < 80; ++i) e80 += "\xc3\xa9";
  struct Case {
    std::string doc;
    bool valid;
  } cases[] = {
      {R"({"name": "Cab"})", false},
      {R"({"schema_version": 4})", false},
      {R"({"schema_version": 1, "name": "Cab"})", false},
      {R"({"schema_version": 5, "name": "Cab"})", false},
      {R"({"schema_version": 2, "name": "Cab"})", true},
      {R"({"schema_version": 4, "name": ")" + n80 + "\"}", true},
      {R"({"schema_version": 4, "name": ")" + n80 + "n\"}", false},
      {R"({"schema_version": 4, "name": ")" + e80 + "\"}", true},
      {R"({"schema_version": 4, "name": ""})", false},
      {top(R"("version": "1.0.0")"), true},
      {top(R"("version": "01.002.3")"), true},
      {top(R"("version": "1.2")"), false},
      {top(R"("version": "1.2.3-beta")"), false},
      {top(R"("kind": "custom")"), true},
      {top(R"("kind": "stock")"), false},
      {top(R"("controls": [{"id": "c", "name": "C", "type": "axis"}])"), true},
      {top(R"("controls": [{"id": "c", "name": "C", "type": "axis", "keys": {"increase": "A"}}])"),
       false},
      {top(R"("controls": [{"id": "c", "name": "C", "type": "lever"}])"), false},
      {top(R"("anything": [1], "controls": [{"id": "c", "name": "C", "type": "axis", "x": 1}])"),
       true},
      {top(R"("mapping_blueprint": [1])"), false},
      {top(R"("mapping_blueprint": {"a": [1]})"), true},
      {top(R"("aliases": {"a": 1})"), false},
      {top(R"("aliases": {"a": "X/Y", "b": {"endpoint": "E", "is_optional": true}})"), true},
      {with_binding(R"("curve": "linear")"), true},
      {with_binding(R"("curve": "expo")"), false},
      {with_binding(R"("curve": {"k": 2.0})"), true},
      {with_binding(R"("curve": {"k": 0})"), false},
      {with_binding(R"("curve": {"p1": [0.1, 0.2], "p2": [0.3, 0.4]})"), true},
      {with_binding(R"("curve": {"type": "bezier", "p1": [0.1, 0.2, 0.3], "p2": [0.3, 0.4]})"),
       false},
      {with_binding(R"("curve": {"samples": []})"), true},
      {with_binding(R"("curve": {"type": "lut", "samples": [0.5, 1.0]})"), true},
      {with_binding(R"("curve": {"samples": ["x"]})"), false},
      {with_binding(R"("curve": {})"), false},
      {with_binding(R"("deadzone_center": 0.5)"), true},
      {with_binding(R"("deadzone_center": 0.01)"), true},
      {with_binding(R"("deadzone_center": 0.501)"), false},
      {with_binding(R"("deadzone_center": null)"), false},
      {with_binding(R"("priority": "urgent")"), false},
      {with_binding(R"("output_mode": 7, "sensitivity": null)"), true},
      {with_binding(R"("source": {"device": "rd", "axis": 0, "button": 1})"), false},
      {with_binding(R"("source": {"device": "rd"})"), false},
      {with_binding(R"("source": {"device": "", "encoder": 2})"), true},
      {with_binding(R"("source": {"device": "rd", "virtual_button": ""})"), false},
      {with_mode(R"({"type": "incremental", "step": 0.1, "repeat_rate_hz": 100})"), true},
      {with_mode(R"({"type": "incremental", "step": 0.1, "repeat_rate_hz": 101})"), false},
      {with_mode(R"({"type": "incremental", "step": 0.1, "repeat_rate_hz": 2.5})"), false},
      {with_mode(R"({"type": "incremental", "step": 0})"), false},
      {with_mode(R"({"type": "rate_control", "max_rate": 0})"), false},
      {with_mode(R"({"type": "spring_mode", "activation_threshold": 0.2})"), true},
      {with_mode(R"({"type": "spring_mode", "activation_threshold": 0.21})"), false},
      {with_mode(R"({"type": "snap_positions"})"), false},
      {with_mode(R"({"type": "macro", "name": "m"})"), true},
      {with_mode(R"({"type": "teleport"})"), false},
      {with_mode(R"({"type": "notch_keyboard", "notches": [0, {"pos": 0.5, "hold_ms": 200}],
                     "up_key": "A", "down_key": "Z", "hold_ms": 50})"),
       true},
      {with_mode(R"({"type": "notch_keyboard", "notches": ["x"], "up_key": "A", "down_key": "Z",
                     "hold_ms": 50})"),
       false},
      {with_mode(R"({"type": "notch_keyboard", "notches": []})"), false},
      {with_rule(R"({"device": "rd", "button": 1})"), true},
      {with_rule(R"({"device": "", "button": 1})"), false},
      {with_rule(R"({"device": "rd", "hat": 0, "direction": "Up"})"), false},
      {top(R"("input_rules": [{"id": "r", "name": "R", "source": {"device": "rd", "axis": 0},
            "trigger": {"type": "sequence", "steps": []},
            "output": {"type": "tap_virtual_button", "virtual_input_id": "vb"}}])"),
       true},
      {top(R"("input_rules": [{"id": "r", "name": "R"}])"), false},
  };
  // The document is printed with a failure because the rows carry no name. The first message is
  // added only if there is one, since front() on an empty vector is undefined.
  for (const auto& c : cases) {
    const auto issues = check(c.doc);
    EXPECT_EQ(issues.empty(), c.valid) << c.doc << "\n"
                                       << (issues.empty() ? "" : issues.front().message);
  }
}

TEST(ProfileSchema, IssuesCarryTheValidatorsMessageAndAJsonPointer) {
  // 0.9 is above the limit of 0.5, and everything else in the document is valid.
  const auto issues = check(with_binding(R"("deadzone_center": 0.9)"));
  ASSERT_FALSE(issues.empty());
  EXPECT_EQ(issues.front().severity, "error");
  EXPECT_EQ(issues.front().code, "schema_violation");
  // One bad value may give more than one issue, so the path is looked for in all of them instead
  // of being expected at a fixed position.
  bool at_member = false;
  for (const auto& i : issues) at_member = at_member || i.path == "/bindings/0/deadzone_center";
  EXPECT_TRUE(at_member);
  // In a JSON Pointer '~' is written as ~0 and '/' as ~1, so the key a/b~c must appear as a~1b~0c.
  // Unescaped, the slash would read as one more level.
  const auto escaped = check(top(R"("aliases": {"a/b~c": 1})"));
  ASSERT_FALSE(escaped.empty());
  EXPECT_EQ(escaped.front().path, "/aliases/a~1b~0c");
}

// ---- Every document the program writes passes ---------------------------------------------

class Generator {
 public:
  // All random choices come from this one engine, so the seed shown in a failure's trace rebuilds
  // the same profile in the same build. Adding or removing a draw changes everything generated
  // after it.
  explicit Generator(unsigned seed) : rng_(seed) {}

  // Builds a profile that must pass the schema and the rule checks alike, so each part is drawn
  // within the limits they set. Widening a range here beyond those limits makes the property test
  // fail.
  Profile profile(std::size_t bindings) {
    Profile p;
    // Gives 2, 3 or 4; the schema table has 1 and 5 refused.
    p.schema_version = 2 + pick(3);
    p.name = text(1, 80);
    if (coin()) p.description = text(0, 200);
    if (coin()) p.author = text(0, 80);
    // Three numbers joined by dots, as the schema demands; "1.2" alone would be refused.
    if (coin())
      p.version = std::to_string(pick(10)) + "." + std::to_string(pick(100)) + "." +
                  std::to_string(pick(1000));
    if (coin()) p.group = text(0, 20);
    if (coin()) p.inherits = text(1, 20);
    // `n` is drawn once in the loop's initialiser. Calling pick() in the condition would draw a
    // new limit on every pass.
    for (std::size_t i = 0, n = pick(4); i < n; ++i) p.exposed_controls.push_back(text(0, 10));
    for (std::size_t i = 0, n = pick(5); i < n; ++i) p.controls.push_back(control(i));
    // Two random keys may turn out equal, and the later alias then replaces the earlier one, so
    // there can be fewer aliases than draws.
    for (std::size_t i = 0, n = pick(4); i < n; ++i) p.aliases[text(1, 12)] = alias();
    for (std::size_t i = 0, n = pick(3); i < n; ++i)
      p.match.object_class_regex.push_back(text(1, 8));
    // The blueprint itself has to be an object, but its values are free, so an array of mixed
    // types, null included, goes through both formats.
    if (coin()) {
      p.mapping_blueprint = nlohmann::json::object();
      (*p.mapping_blueprint)[text(1, 5)] = nlohmann::json::array({1, -2, 0.5, "x", true, nullptr});
    }
    for (std::size_t i = 0; i < bindings; ++i) p.bindings.push_back(binding(i));
    // Declares vb0 to vb2 and va0 to va2, the ids that source() and rule() pick from. Were one
    // missing, the rule checks would refuse any rule that uses it.
    for (int i = 0; i < 3; ++i) {
      p.virtual_inputs.push_back({"vb" + std::to_string(i), text(1, 10), VirtualInputType::Button});
      p.virtual_inputs.push_back({"va" + std::to_string(i), text(1, 10), VirtualInputType::Axis});
    }
    // rule() goes through eight shapes by index, so 16 rules hold each shape twice.
    for (std::size_t i = 0; i < 16; ++i) p.input_rules.push_back(rule(i));
    p.feature_flags.single_release_brake = coin();
    return p;
  }

 private:
  // Returns 0 to n - 1. `n` must be at least 1: for 0 the unsigned subtraction would wrap round to
  // the largest value.
  std::uint32_t pick(std::uint32_t n) {
    return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng_);
  }
  bool coin() { return pick(2) == 0; }
  // Bounds themselves come up often: they are where a widened number would fail.
  float in(float lo, float hi) {
    // Each bound is returned in one draw out of six, and the other four draws fall within the
    // range.
    switch (pick(6)) {
      case 0:
        return lo;
      case 1:
        return hi;
      default:
        return std::uniform_real_distribution<float>(lo, hi)(rng_);
    }
  }
  std::optional<float> maybe(float lo, float hi) {
    return coin() ? std::optional<float>(in(lo, hi)) : std::nullopt;
  }
  std::string text(std::size_t min, std::size_t max) {
    // Holds characters that mean something in YAML, such as '~', ':', '#' and the quotes, next to
    // blanks and multi-byte characters, so the writer has to quote and escape properly for the
    // text to read back unchanged.
    static const char* const kPieces[] = {
        "a", "Z",  " ", "0",        "1.5",          "true", "~",  ":",   "#",
        "'", "\"", "-", "\xc3\xa9", "\xe2\x82\xac", "\n",   "\t", "null"};
    std::string s;
    // The + 1 makes `max` itself reachable: text(1, 80) draws 1 to 80 pieces.
    const std::size_t n = min + pick(static_cast<std::uint32_t>(max - min + 1));
    // Counted in pieces of at most one character each, so the length bound holds in characters.
    for (std::size_t i = 0; i < n; ++i) {
      const char* piece = kPieces[pick(std::size(kPieces))];
      // An ASCII piece longer than one byte, such as "true", is replaced by "x", as it would add
      // several characters. A piece whose first byte is 0x80 or above is a single multi-byte
      // character and is added whole.
      s += std::string_view(piece).size() > 1 && static_cast<unsigned char>(piece[0]) < 0x80
               ? "x"
               : piece;
    }
    // Text with a minimum length is used for names among others, and the rule checks refuse a
    // blank name. Overwriting the first byte cannot split a character, since a blank string here
    // holds only one-byte ones, and min > 0 ensures that there is a first byte.
    if (min > 0 && common_blank(s)) s.front() = 'n';
    return s;
  }
  // These three are the blank characters among the pieces above. A new kind of blank added there
  // would have to be added here too.
  static bool common_blank(const std::string& s) {
    return s.find_first_not_of(" \t\n") == std::string::npos;
  }

  // The index makes the id unique, and exactly one of endpoint, keys and key is set, because a
  // control with none of them is refused. The text set may be empty; it is being set that counts.
  ProfileControl control(std::size_t i) {
    ProfileControl c{"c" + std::to_string(i),
                     text(0, 10),
                     coin() ? ProfileControlType::Axis : ProfileControlType::Button,
                     {},
                     {},
                     {}};
    switch (pick(3)) {
      case 0:
        c.endpoint = text(0, 20);
        break;
      case 1:
        c.keys = AxisKeys{text(0, 3), text(0, 3)};
        break;
      default:
        c.key = text(0, 3);
    }
    return c;
  }

  // Covers both forms the schema accepts: a plain text, or an object in which endpoint, action and
  // fallback may each be absent.
  AliasValue alias() {
    if (coin()) return text(0, 10);
    alias_value::Full f;
    if (coin()) f.endpoint = text(0, 10);
    if (coin()) f.action = text(0, 10);
    f.is_optional = coin();
    if (coin()) f.fallback = text(0, 10);
    return f;
  }

  BindingSource source() {
    const std::string device = text(0, 8);
    // 65536 makes the whole 16-bit range possible, 65535 included, so the cast loses nothing.
    const auto index = static_cast<std::uint16_t>(pick(65536));
    switch (pick(6)) {
      case 0:
        return {device, sk::Axis{index}};
      case 1:
        return {device, sk::Button{index}};
      case 2:
        // pick(9) yields 0 to 8, so the cast relies on HatDirection having nine values numbered
        // from 0. The other enum casts in this class depend on their pick() in the same way.
        return {device, sk::Hat{index, static_cast<HatDirection>(pick(9))}};
      case 3:
        return {device, sk::Encoder{index}};
      case 4:
        return {device, sk::VirtualButton{"vb" + std::to_string(pick(3))}};
      default:
        return {device, sk::VirtualAxis{"va" + std::to_string(pick(3))}};
    }
  }

  // The remainder selects one of 13 modes, so 13 successive indexes give each of them once. A new
  // mode needs a case here and a new divisor here and in binding(), and the property test then
  // needs more bindings to cover all pairs.
  BindingMode mode(std::size_t which) {
    // Drawn on each call, even for modes that do not use it.
    const auto sym = static_cast<AxisRangeSymmetry>(pick(3));
    switch (which % 13) {
      case 0:
        return bm::DirectAbsolute{};
      case 1:
        return bm::DirectBipolar{};
      case 2:
        return bm::UnipolarFromBipolar{static_cast<UnipolarFold>(pick(2))};
      case 3:
        // The ranges stop at 0.001 where zero is not allowed: the schema table refuses a max_rate
        // of 0.
        return bm::RateControl{in(0.001f, 10.0f),
                               coin() ? 0.0f : in(0.01f, 0.5f),
                               coin() ? "linear" : "expo",
                               maybe(-1, 0),
                               maybe(0, 1),
                               in(0.0f, 0.2f)};
      case 4:
        return bm::SpringDetent{
            in(0, 1), pick(1000), in(0.1f, 20.0f), maybe(0.1f, 20.0f), in(-1, 1), maybe(0, 1), sym};
      case 5:
        return bm::SpringMode{SpringBehavior::HoldRelative, pick(2) ? 0.01 : 0.2,
                              coin() ? std::optional<double>(0.05) : std::nullopt, sym};
      case 6:
        // pick(101) gives 0 to 100, so the highest repeat rate the schema takes can come up. The
        // step starts at 0.001 because a step of 0 is refused.
        return bm::Incremental{in(0.001f, 1.0f), static_cast<AxisDirection>(pick(2)), pick(1000),
                               pick(101)};
      case 7:
        return bm::Relative{in(-1, 1), maybe(-1, 0), maybe(0, 1)};
      case 8: {
        // The list may be empty, which is different from leaving `positions` out: the latter is
        // refused by the schema.
        bm::SnapPositions s;
        for (std::size_t i = 0, n = pick(6); i < n; ++i) s.positions.push_back(in(-1, 1));
        return s;
      }
      case 9: {
        bm::NotchKeyboard k;
        for (std::size_t i = 0, n = pick(6); i < n; ++i) {
          // A notch is either a bare number or an object with an optional hold time, and one list
          // can mix the two.
          if (coin()) {
            k.notches.emplace_back(in(0, 1));
          } else {
            k.notches.emplace_back(notch_entry::Extended{
                in(0, 1), coin() ? std::optional<std::uint32_t>(pick(500)) : std::nullopt});
          }
        }
        k.up_key = text(0, 3);
        k.down_key = text(0, 3);
        k.hold_ms = pick(500);
        return k;
      }
      case 10:
        return bm::Momentary{};
      case 11:
        return bm::Toggle{};
      default:
        return bm::Macro{text(0, 10)};
    }
  }

  CurveDef curve(std::size_t which) {
    switch (which % 4) {
      case 0:
        // Names the variant's first alternative outright, so the choice does not depend on how a
        // string literal converts.
        return CurveDef(std::in_place_index<0>, "linear");
      case 1:
        // Starts just above zero, because a `k` of 0 is refused.
        return curve_def::Expo{in(0.001f, 5.0f)};
      case 2:
        return curve_def::Bezier{{in(0, 1), in(0, 1)}, {in(0, 1), in(0, 1)}};
      default: {
        curve_def::Lut l;
        // One full-size table per profile; the rest short (the runtime copes with any length).
        const std::size_t n = long_table_done_ ? pick(40) : 1024;
        // The flag belongs to the generator, so only the first table it makes is long. With 52
        // bindings, tables fall on bindings 39 to 51, and binding 39 gets the 1024 samples.
        long_table_done_ = true;
        for (std::size_t i = 0; i < n; ++i) l.samples.push_back(in(0, 1));
        return l;
      }
    }
  }

  Binding binding(std::size_t i) {
    Binding b;
    if (coin()) b.id = pick(100000);
    if (coin()) b.comment = text(0, 20);
    b.source = source();
    if (coin()) b.modified = ModifiedBinding{source(), source()};
    b.target = text(0, 12);
    // Picks c0 to c4, while profile() makes at most c0 to c3. A binding may therefore name a
    // control that the profile lacks, and the document must pass all the same.
    if (coin()) b.control = "c" + std::to_string(pick(5));
    b.output_mode = static_cast<BindingOutputMode>(pick(3));
    b.sensitivity = coin() ? 1.0f : in(0.1f, 4.0f);
    b.accumulation_rate = coin() ? 0.5f : in(0.0f, 2.0f);
    b.mode = mode(i);
    // Either 0 or from 0.01 up to 0.5. Values in between are not drawn, since validation refuses
    // one such as 0.009.
    b.deadzone_center = coin() ? 0.0f : in(0.01f, 0.5f);
    // The mode changes with each binding and the curve after every 13, so the two run through all
    // pairs. Binding 17, for example, has mode 4 (17 % 13) and curve 1 (17 / 13).
    b.curve = curve(i / 13);
    b.invert = coin();
    b.priority = static_cast<DispatchPriorityYaml>(pick(3));
    return b;
  }

  // `kind` is 0 for an axis, 1 for a button and anything else for a hat. The caller chooses it to
  // suit the trigger.
  InputRuleSource rule_source(int kind) {
    // The prefix keeps the device id from being empty or blank. A binding's source may have an
    // empty device, but a rule's source may not.
    const std::string device = "dev" + text(0, 4);
    const auto index = static_cast<std::uint16_t>(pick(64));
    switch (kind) {
      case 0:
        return {device, sk::Axis{index}};
      case 1:
        return {device, sk::Button{index}};
      default:
        return {device, input_rule_source_kind::Hat{index, static_cast<HatDirection>(pick(9))}};
    }
  }

  InputRuleSequenceStep step() {
    const auto index = static_cast<std::uint16_t>(pick(64));
    switch (pick(4)) {
      case 0:
        return st::ButtonPressed{index};
      case 1:
        return st::ButtonReleased{index};
      case 2:
        return st::AxisAbove{index, in(-1, 1), pick(500)};
      default:
        return st::AxisBelow{index, in(-1, 1), pick(500)};
    }
  }

  // Shapes 0 to 5 are standard rules, one for each group of triggers. Shape 6 is a combo with a
  // button target, and shape 7 one with an axis target.
  InputRule rule(std::size_t i) {
    InputRule r;
    r.id = "rule" + std::to_string(i);
    r.name = text(1, 10);
    r.enabled = coin();
    if (coin()) r.cooldown_ms = pick(5000);
    // All four outputs below act on a virtual button, so the id has to be one of the vb inputs; a
    // va id would be refused.
    const std::string vb = "vb" + std::to_string(pick(3));
    if (i % 8 < 6) {
      InputRuleOutput output;
      switch (pick(4)) {
        case 0:
          output = out::TapVirtualButton{
              vb, coin() ? std::optional<std::uint32_t>(pick(300)) : std::nullopt};
          break;
        case 1:
          output = out::HoldVirtualButton{vb};
          break;
        case 2:
          output = out::ReleaseVirtualButton{vb};
          break;
        default:
          output = out::ToggleVirtualButton{vb};
      }
      InputRuleTrigger trigger;
      // Starts as a button, which suits the first three triggers. The axis triggers set it to 0,
      // because a source that does not match its trigger is refused.
      int kind = 1;
      switch (i % 8) {
        case 0:
          trigger = tr::ButtonPressed{};
          break;
        case 1:
          // One branch is wrapped in InputRuleTrigger because the two trigger types are unrelated,
          // and ?: needs a type that both can convert to.
          trigger = pick(2) ? InputRuleTrigger(tr::ButtonReleased{}) : tr::ButtonChanged{};
          break;
        case 2:
          trigger = tr::ButtonHeld{pick(2000)};
          break;
        case 3:
          kind = 0;
          trigger = pick(2) ? InputRuleTrigger(tr::AxisCrossesAbove{in(-1, 1), maybe(-1, 1)})
                            : tr::AxisCrossesBelow{in(-1, 1), maybe(-1, 1)};
          break;
        case 4:
          kind = 0;
          // The lower end is at most 0 and the upper at least 0, so the range is never upside
          // down.
          trigger = tr::AxisInRange{in(-1, 0), in(0, 1), maybe(-1, 0), maybe(0, 1)};
          break;
        default: {
          // A sequence trigger is accepted with any source, and it is the only trigger here that
          // may be paired with a hat.
          kind = static_cast<int>(pick(3));
          tr::Sequence s;
          for (std::size_t k = 0, n = pick(4); k < n; ++k) s.steps.push_back(step());
          if (coin()) s.timeout_ms = pick(3000);
          trigger = s;
        }
      }
      r.definition = def::Standard{rule_source(kind), trigger, output};
    } else if (i % 8 == 6) {
      // Modifier and target are both buttons, which calls for a virtual button as the output.
      r.definition = def::ModifierCombo{
          ModifierComboKind::ModifierCombo, rule_source(1), rule_source(1),
          co::VirtualButton{vb, static_cast<ModifierComboMode>(pick(3)),
                            coin() ? std::optional<std::uint32_t>(pick(300)) : std::nullopt}};
    } else {
      // An axis target calls for a virtual axis, so the id comes from the va inputs.
      r.definition = def::ModifierCombo{
          ModifierComboKind::ModifierCombo, rule_source(1), rule_source(0),
          co::VirtualAxis{"va" + std::to_string(pick(3)), coin() ? 0.0f : in(-1, 1)}};
    }
    return r;
  }

  std::mt19937 rng_;
  bool long_table_done_ = false;
};

TEST(ProfileSchemaProperty, EveryWrittenDocumentPassesAndReadsBack) {
  // Fixed seeds make each run test the same ten profiles, so a failure can be repeated.
  for (unsigned seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const Profile p = Generator(seed).profile(52);  // each mode with each curve shape

    // Text streamed into a gtest check is evaluated only if the check fails, so error() is not
    // called on a good result. The same holds for front() on the issues below.
    auto valid = library::validate_profile(p);
    EXPECT_TRUE(valid) << valid.error().to_string();

    auto yaml = library::profile_yaml_text(p);
    // ASSERT and not EXPECT, because the lines that follow dereference the result.
    ASSERT_TRUE(yaml) << yaml.error().to_string();
    const auto issues = library::parse_profile_for_validation(*yaml);
    EXPECT_TRUE(issues.empty()) << issues.front().message << " at "
                                << issues.front().path.value_or("");
    auto from_yaml = library::parse_profile_yaml(*yaml);
    ASSERT_TRUE(from_yaml) << from_yaml.error().to_string() << "\n" << *yaml;
    // Compares the whole profile, so the numbers too must come back from the text exactly as they
    // were.
    EXPECT_TRUE(*from_yaml == p);

    // The indented layout goes through the schema and the text reader, the default layout through
    // the reader that takes a parsed value. Both layouts and both ways of reading are thus
    // covered.
    const std::string pretty = profile_to_json_text(p, codec::JsonLayout::Indented);
    EXPECT_TRUE(library::validate_profile_schema(nlohmann::json::parse(pretty)).empty());
    auto from_json = profile_from_json_text(pretty);
    ASSERT_TRUE(from_json) << from_json.error().to_string();
    EXPECT_TRUE(*from_json == p);
    auto from_value = profile_from_json(nlohmann::json::parse(profile_to_json_text(p)));
    ASSERT_TRUE(from_value) << from_value.error().to_string();
    EXPECT_TRUE(*from_value == p);
  }
}

// ---- validate_profile ----------------------------------------------------------------------

Profile schema_named(std::string name) {
  // A version and a name are all the schema requires, so with a non-empty name this passes as it
  // stands and a test can add the one fault it is about.
  Profile p;
  p.schema_version = 4;
  p.name = std::move(name);
  return p;
}

// Like result() for the rule checks, but through all stages. Whichever stage refuses the profile,
// the error must be of the SchemaValidation kind.
std::string refusal(const Profile& p) {
  auto r = library::validate_profile(p);
  if (r) return "ok";
  EXPECT_EQ(r.error().kind(), ProfileErrorKind::SchemaValidation);
  return r.error().text();
}

// Everything but the virtual input id is valid, so the id alone decides whether the rule passes.
InputRule rule_to(std::string vi) {
  InputRule r;
  r.id = "r";
  r.name = "R";
  r.definition = def::Standard{
      {"rd", sk::Button{1}}, tr::ButtonPressed{}, out::HoldVirtualButton{std::move(vi)}};
  return r;
}

TEST(ProfileValidation, StagesRunInOrderAndReportTheirOwnTexts) {
  // An empty name and version 9 break the schema in two places. Both must be in the one error,
  // joined by "; ".
  Profile two = schema_named("");
  two.schema_version = 9;
  const std::string both = refusal(two);
  EXPECT_NE(both.find("; "), std::string::npos) << both;

  // Breaks the schema and a rule at once. The rule's text must be absent, since the rule checks do
  // not run once the schema has refused the profile.
  Profile schema_and_rule = schema_named("");
  schema_and_rule.input_rules = {rule_to("missing")};
  EXPECT_EQ(refusal(schema_and_rule).find("references unknown virtual input"), std::string::npos);

  Profile rule_only = schema_named("Cab");
  rule_only.input_rules = {rule_to("missing")};
  EXPECT_EQ(refusal(rule_only), "input rule 'r' references unknown virtual input 'missing'");

  Profile fine = schema_named("Cab");
  fine.virtual_inputs = {{"vb", "V", VirtualInputType::Button}};
  fine.input_rules = {rule_to("vb")};
  EXPECT_EQ(refusal(fine), "ok");
}

TEST(ProfileValidation, RefusesControlsTheLibraryCouldNotUse) {
  Profile p = schema_named("Cab");
  // "bell" and "wiper" both lack an endpoint, keys and a key. The error names only the first of
  // them in list order.
  p.controls = {{"horn", "Horn", ProfileControlType::Button, {}, {}, "H"},
                {"bell", "Bell", ProfileControlType::Button, {}, {}, {}},
                {"wiper", "Wiper", ProfileControlType::Button, {}, {}, {}}};
  EXPECT_EQ(refusal(p), "control 'bell': must have at least one of endpoint, keys, or key defined");
  // Both controls can be used now, one through its key and one through its endpoint, which leaves
  // the repeated id as the only fault.
  p.controls = {{"horn", "Horn", ProfileControlType::Button, {}, {}, "H"},
                {"horn", "Horn 2", ProfileControlType::Button, "E", {}, {}}};
  EXPECT_EQ(refusal(p), "duplicate control id 'horn'");
}

TEST(ProfileValidation, NumbersJsonCannotCarryAreNamed) {
  Profile p = schema_named("Cab");
  Binding b;
  b.source = {"rd", sk::Axis{0}};
  b.target = "t";
  // JSON has no way to write NaN, so the field has to be named before the value is lost on the way
  // to the schema. The text spells the value as YAML does.
  b.sensitivity = std::nanf("");
  p.bindings = {b};
  EXPECT_EQ(refusal(p), "binding field `sensitivity` is not a finite number: .nan");
}

TEST(ProfileValidation, SinglePrecisionValuesAtABoundPass) {
  Profile p = schema_named("Cab");
  Binding b;
  b.source = {"rd", sk::Axis{0}};
  b.target = "t";
  // As a float 0.01 is about 0.00999999978, so widened directly to double it would fall below the
  // schema's 0.01 and be refused. It has to count as the bound itself.
  b.deadzone_center = 0.01f;
  b.mode = bm::RateControl{0.5f, 0.5f, "linear", {}, {}, 0.0f};
  p.bindings = {b};
  EXPECT_EQ(refusal(p), "ok");
  // Really below the bound, so the tolerance for single precision must not let it through.
  p.bindings[0].deadzone_center = 0.009f;
  EXPECT_NE(refusal(p), "ok");
}

// Starts from YAML text and not from a Profile, so it also covers what a Profile cannot hold, such
// as a null key or broken syntax. The codes separate text that does not parse from a document that
// parses but is refused.
TEST(ProfileImportCheck, TestsTheTextAsWritten) {
  struct Case {
    std::string text;
    std::string code;  // of the first issue; "" for none
    std::string message_part;
  } cases[] = {
      {"schema_version: 4\nname: Cab\n", "", ""},
      {"schema_version: 4\nname: Cab\nextra: [1, 2]\n", "", ""},
      {"schema_version: 4\nname: [Cab\n", "yaml_parse_error", "line 2"},
      {"schema_version: 1\nname: Cab\n", "schema_violation", ""},
      {"name: Cab\n", "schema_violation", ""},
      {"schema_version: 4\nname: Cab\nkind: other\n", "schema_violation", ""},
      {"schema_version: 4\nname: Cab\ncontrols:\n- {id: a, name: A, type: axis}\n",
       "schema_violation", "control 'a': must have at least one of endpoint, keys, or key defined"},
      {"schema_version: 4\nname: Cab\ncontrols:\n- {id: a, name: A, type: axis, key: ~}\n",
       "schema_violation", "type"},  // a null key is not a text
      {"schema_version: 4\nname: Cab\ncontrols:\n- {id: a, name: A, type: axis, key: K}\n"
       "- {id: a, name: B, type: axis, key: L}\n",
       "schema_violation", "duplicate control id 'a'"},
      {"schema_version: 4\nname: Cab\nbindings:\n- source: {device: rd, axis: 0}\n  target: t\n"
       "  mode: {type: direct_absolute}\n  deadzone_center: 0.01\n",
       "", ""},
      // A file the rule checks would refuse passes: imports are tested by the schema alone.
      {"schema_version: 4\nname: Cab\ninput_rules:\n- id: r\n  name: R\n"
       "  source: {device: rd, button: 1}\n  trigger: {type: button_pressed}\n"
       "  output: {type: hold_virtual_button, virtual_input_id: missing}\n",
       "", ""},
  };
  for (const auto& c : cases) {
    const auto issues = library::parse_profile_for_validation(c.text);
    // Rows without a code expect no issue at all. Skipping the rest keeps front() away from the
    // empty list.
    if (c.code.empty()) {
      EXPECT_TRUE(issues.empty()) << c.text << issues.front().message;
      continue;
    }
    // Must stop the test on failure, as the checks after it read the first issue.
    ASSERT_FALSE(issues.empty()) << c.text;
    EXPECT_EQ(issues.front().code, c.code) << c.text;
    EXPECT_THAT(issues.front().message, HasSubstr(c.message_part)) << c.text;
  }
}

TEST(ProfileImportCheck, ReadsWithTheCodecsLimits) {
  // Each later line is a list of ten aliases to the line before, beginning with "b: &b [*a, *a".
  // Expanded, `a` holds 10 items, `b` 100 and `j` 10 to the power of 10, so a few hundred bytes
  // would fill the memory if aliases were expanded without a limit.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'j'; ++c) {
    bomb += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 10; ++i) bomb += std::string(i ? ", *" : "*") + static_cast<char>(c - 1);
    bomb += "]\n";
  }
  const auto bombed = library::parse_profile_for_validation(bomb);
  // Exactly one issue: after a parse error there is no document left to hold against the schema.
  ASSERT_EQ(bombed.size(), 1u);
  EXPECT_EQ(bombed[0].code, "yaml_parse_error");
  EXPECT_THAT(bombed[0].message, HasSubstr("repetition limit exceeded"));

  // Two hundred nested lists, correctly closed, so it is the depth and not the syntax that is
  // refused.
  const auto deep =
      library::parse_profile_for_validation(std::string(200, '[') + std::string(200, ']'));
  ASSERT_EQ(deep.size(), 1u);
  EXPECT_THAT(deep[0].message, HasSubstr("recursion limit exceeded"));
}

class ProfileControlCheck : public testing_support::TempDirTest {};

TEST_F(ProfileControlCheck, NamesTheFirstControlWithoutAWayToTheSimulator) {
  // "horn" has a key and passes. "bell" and "wiper" have none, and the check stops at the first,
  // as it does for a profile in memory.
  dir_.write("a.yaml",
             "schema_version: 4\nname: A\ncontrols:\n- {id: horn, name: H, type: button, key: H}\n"
             "- {id: bell, name: B, type: button}\n- {id: wiper, name: W, type: button}\n");
  auto r = library::check_profile_controls(dir_ / "a.yaml");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "Schema validation failed: control 'bell': must have at least one of endpoint, keys, "
            "or key defined");

  dir_.write(
      "b.yaml",
      "schema_version: 4\nname: B\ncontrols:\n- {id: h, name: H, type: axis, endpoint: E}\n");
  // On success the loaded profile is returned, so a caller need not read the file a second time.
  auto ok = library::check_profile_controls(dir_ / "b.yaml");
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(ok->name, "B");

  // Without a name the file cannot be read as a profile. That gives a YamlParse error carrying the
  // file's path, not the SchemaValidation kind used for the controls.
  dir_.write("c.yaml", "schema_version: 4\n");
  auto broken = library::check_profile_controls(dir_ / "c.yaml");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), ProfileErrorKind::YamlParse);
  EXPECT_EQ(broken.error().path(), dir_ / "c.yaml");

  // No such file was written, and this must be reported as Io so that it can be told apart from
  // bad content.
  auto missing = library::check_profile_controls(dir_ / "none.yaml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ProfileErrorKind::Io);
}

}  // namespace
}  // namespace profiles
