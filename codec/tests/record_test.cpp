/*
 * Checks how records, enumerations and unions decode once their types are described to the codec.
 * The same types are read over three roads: YAML text, JSON text and a parsed nlohmann value. The
 * roads differ in the positions they report, the name they give a null and the fate of repeated
 * keys, so the tables pin exact messages road by road. Unions may hold entries back until a tag is
 * known or an alternative reads, and held YAML follows different rules from YAML read directly.
 * The last test covers lenient reads, which keep defaults and report unreadable members through a
 * callback.
 */
#include <gtest/gtest.h>

#include <string>

#include "codec/codec.hpp"
#include "codec/tests/test_records.hpp"

namespace codec_test {
namespace {

// Reads YAML text directly; its messages can carry a path to the faulty member as well as a line
// and column.
template <class T>
std::string yaml_error(std::string_view text) {
  auto r = codec::from_yaml<T>(text);
  return r ? std::string("<ok>") : r.error().to_string();
}

// Reads JSON text through the codec's own reader, so errors have positions and repeated keys are
// still visible to the record.
template <class T>
std::string json_text_error(std::string_view text) {
  auto r = codec::from_json_text<T>(text);
  return r ? std::string("<ok>") : r.error().to_string();
}

// nlohmann parses first, so the record sees a finished value: there are no positions, and of
// repeated keys only the last is left. Malformed text would throw here instead of giving an error
// string.
template <class T>
std::string json_value_error(std::string_view text) {
  auto r = codec::from_json<T>(nlohmann::json::parse(text));
  return r ? std::string("<ok>") : r.error().to_string();
}

// ---- Map and list forms ------------------------------------------------------------------------

TEST(RecordTest, IntegerWidthsOnAJsonValue) {
  // "Invalid type" means the wrong kind of value, and "invalid value" the right kind out of range.
  // So 31270.0 is a type error for a u16 although it is whole, while 65536 and -1 are value
  // errors. Arrays fill fields by position: [1] fails on host, the first field, and six elements
  // are one more than the record has fields.
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"port": 31270.0})", "invalid type: floating point `31270.0`, expected u16"},
      {R"({"port": 3.127e4})", "invalid type: floating point `31270.0`, expected u16"},
      {R"({"port": 65536})", "invalid value: integer `65536`, expected u16"},
      {R"({"port": -1})", "invalid value: integer `-1`, expected u16"},
      {R"({"port": "31270"})", "invalid type: string \"31270\", expected u16"},
      {R"({"port": null})", "invalid type: null, expected u16"},
      {R"({"host": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"host": null})", "invalid type: null, expected a string"},
      {R"({"auto_reconnect": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"request_timeout_ms": 18446744073709551615})", "<ok>"},
      {R"({"api_key_path_override": null})", "<ok>"},
      {R"(null)", "invalid type: null, expected struct Tsw6Config"},
      {R"([1])", "invalid type: integer `1`, expected a string"},
      {R"(["h", 31271, null, 250, true, 6])", "invalid length 6, expected fewer elements in array"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_value_error<Tsw6Config>(c.json), c.error) << c.json;
}

TEST(RecordTest, DefaultsFillAbsentFieldsAndTheArrayForm) {
  // Key names are compared with their case, so "Port" does not set port, and an unknown key is
  // ignored rather than refused.
  auto obj = codec::from_json<Tsw6Config>(nlohmann::json::parse(R"({"host": "pc", "Port": 1})"));
  ASSERT_TRUE(obj);
  EXPECT_EQ(obj->host, "pc");
  EXPECT_EQ(obj->port, 31270);  // "Port" is an unknown key
  EXPECT_FALSE(obj->api_key_path_override);
  // An array may stop early if the fields left over have defaults: here host and port are given,
  // and the timeout and the reconnect flag keep theirs.
  auto arr = codec::from_json<Tsw6Config>(nlohmann::json::parse(R"(["h", 31271])"));
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->host, "h");
  EXPECT_EQ(arr->port, 31271);
  EXPECT_EQ(arr->request_timeout_ms, 250u);
  EXPECT_TRUE(arr->auto_reconnect);
}

TEST(RecordTest, RequiredFieldsReportedAfterTheLastEntryInFieldOrder) {
  // Both id and name are absent here, and the error names id because it comes first among the
  // fields. The order of keys in the input plays no part.
  EXPECT_EQ(json_value_error<VirtualInput>(R"({"type": "axis"})"), "missing field `id`");
  EXPECT_EQ(json_value_error<VirtualInput>(R"({"id": "a", "name": "b"})"), "missing field `type`");
  // None of these three fields has a default, so a short array is refused as a whole, with the
  // count found and the count needed, instead of naming the first absent field.
  EXPECT_EQ(json_value_error<VirtualInput>(R"(["vb1", "Horn"])"),
            "invalid length 2, expected struct VirtualInput with 3 elements");
  EXPECT_EQ(json_value_error<VirtualInput>(R"(["a", "b", "axis", 4])"),
            "invalid length 4, expected fewer elements in array");
  EXPECT_EQ(json_value_error<VirtualInput>(R"("x")"),
            "invalid type: string \"x\", expected struct VirtualInput");
  auto arr = codec::from_json<VirtualInput>(nlohmann::json::parse(R"(["vb1", "Horn", "button"])"));
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->id, "vb1");
}

TEST(RecordTest, RepeatedKeyRefusedInYamlAndJsonTextButLastWinsInAJsonValue) {
  EXPECT_EQ(yaml_error<VirtualInput>("id: a\nname: x\nname: x\ntype: button\n"),
            "duplicate field `name` at line 1 column 1");
  EXPECT_EQ(json_text_error<VirtualInput>(R"({"id":"a","id":"b","name":"n","type":"axis"})"),
            "duplicate field `id` at line 1 column 14");
  // nlohmann has already replaced the first id with the second, so the record finds no repeat to
  // refuse.
  auto v = codec::from_json<VirtualInput>(
      nlohmann::json::parse(R"({"id":"a","id":"b","name":"n","type":"axis"})"));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->id, "b");
}

TEST(RecordTest, JsonTextPositionsAndTrailingElements) {
  // A JSON text position is the end of the offending value: "x" covers columns 10 to 12, and 12 is
  // reported.
  EXPECT_EQ(json_text_error<Tsw6Config>(R"({"port": "x"})"),
            "invalid type: string \"x\", expected u16 at line 1 column 12");
  EXPECT_EQ(json_text_error<Tsw6Config>(R"({"port": 31270.0})"),
            "invalid type: floating point `31270.0`, expected u16 at line 1 column 16");
  EXPECT_EQ(json_text_error<VirtualInput>("{}"), "missing field `id` at line 1 column 2");
  // The value road can count the elements and says "invalid length 4". The text reader stops after
  // the third field, so a fourth element counts as trailing characters at its own place.
  EXPECT_EQ(json_text_error<VirtualInput>(R"(["a", "b", "axis", 4])"),
            "trailing characters at line 1 column 20");
  EXPECT_EQ(json_text_error<Tsw6Config>("null"),
            "invalid type: null, expected struct Tsw6Config at line 1 column 4");
}

// ---- YAML direct reading -----------------------------------------------------------------------

TEST(RecordTest, YamlTextFieldsTakeAnyScalarAsWritten) {
  // A text field takes the scalar's written form before any typing, so 42 and ~ arrive as the
  // strings "42" and "~", not as an integer and a null.
  auto v = codec::from_yaml<VirtualInput>("id: 42\nname: ~\ntype: button\n");
  ASSERT_TRUE(v) << v.error().to_string();
  EXPECT_EQ(v->id, "42");
  EXPECT_EQ(v->name, "~");
  auto empty = codec::from_yaml<VirtualInput>("id:\nname: true\ntype: \"axis\"\n");
  ASSERT_TRUE(empty);
  // An absent value also counts as text here, the empty string, and does not leave the field
  // missing.
  EXPECT_EQ(empty->id, "");
  EXPECT_EQ(empty->name, "true");
  EXPECT_EQ(empty->type, VirtualInputType::Axis);
  EXPECT_EQ(yaml_error<VirtualInput>("id: [1]\nname: n\ntype: axis\n"),
            "id: invalid type: sequence, expected a string at line 1 column 5");
  // The array form that JSON accepts for this record is refused in YAML.
  EXPECT_EQ(yaml_error<VirtualInput>("[a, b, button]"),
            "invalid type: sequence, expected struct VirtualInput at line 1 column 1");
  EXPECT_EQ(yaml_error<VirtualInput>("~"),
            "invalid type: unit value, expected struct VirtualInput at line 1 column 1");
  // An empty document reads as a record without entries, so its fields are reported missing. A
  // written ~ is a null value and fails by type instead.
  EXPECT_EQ(yaml_error<VirtualInput>("---\n"), "missing field `id` at line 2 column 1");
}

TEST(RecordTest, YamlEnumerationByNameOrTag) {
  // A variant can be named by plain text or by a local tag. Behind a tag the content must be null
  // or absent, so !axis axis is refused even though the two names agree. The core tag !!str names
  // no variant and leaves the text to do so.
  struct Case {
    const char* type;
    const char* error;
  } cases[] = {
      {"button", "<ok>"},
      {"!button", "<ok>"},
      {"!axis ~", "<ok>"},
      {"!!str axis", "<ok>"},
      {"Button", "type: unknown variant `Button`, expected `button` or `axis` at line 3 column 7"},
      {"", "type: unknown variant ``, expected `button` or `axis` at line 3 column 6"},
      {"!lever", "type: unknown variant `lever`, expected `button` or `axis` at line 3 column 7"},
      {"!axis axis", "type: invalid value: string \"axis\", expected null at line 3 column 7"},
      {"[button]",
       "type: invalid type: sequence, expected a YAML tag starting with '!' at line 3 column 7"},
      {"{button: ~}",
       "type: invalid type: map, expected a YAML tag starting with '!' at line 3 column 7"},
  };
  for (const auto& c : cases) {
    std::string doc = std::string("id: a\nname: b\ntype: ") + c.type + "\n";
    EXPECT_EQ(yaml_error<VirtualInput>(doc), c.error) << c.type;
  }
}

// The notation is free but the kind is not: 0x7A27 is 31271 and is accepted, while the same number
// in quotes is a string. Note that -1 is an invalid type here, whereas the JSON value road calls
// it an invalid value.
TEST(RecordTest, YamlIntegersMustBePlainAndUnsigned) {
  struct Case {
    const char* port;
    const char* error;
  } cases[] = {
      {"31271", "<ok>"},
      {"0x7A27", "<ok>"},
      {"+31271", "<ok>"},
      {"'31271'", "port: invalid type: string \"31271\", expected u16 at line 1 column 7"},
      {"-1", "port: invalid type: integer `-1`, expected u16 at line 1 column 7"},
      {"65536", "port: invalid value: integer `65536`, expected u16 at line 1 column 7"},
      {"500.0", "port: invalid type: floating point `500.0`, expected u16 at line 1 column 7"},
      {"~", "port: invalid type: unit value, expected u16 at line 1 column 7"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(yaml_error<Tsw6Config>(std::string("port: ") + c.port), c.error) << c.port;
  }
}

TEST(RecordTest, YamlPathsAndPositionsOfNestedFaults) {
  const char* doc =
      "schema_version: 4\n"
      "name: Cab\n"
      "virtual_inputs:\n"
      "- id: a\n"
      "  name: A\n"
      "  type: button\n"
      "- id: b\n"
      "  name: B\n"
      "  type: Button\n";
  // The path counts list items from 0, so [1] is the second input. The position is that of the
  // scalar Button itself, not of the record around it.
  EXPECT_EQ(yaml_error<Profile>(doc),
            "virtual_inputs[1].type: unknown variant `Button`, expected `button` or `axis` at "
            "line 9 column 9");
  // A bare dash is an item without content. It is read as a record with no entries, so the fault
  // is the missing id and not a null.
  EXPECT_EQ(yaml_error<Profile>("schema_version: 4\nname: x\nvirtual_inputs:\n-\n"),
            "virtual_inputs[0]: missing field `id` at line 4 column 2");
  EXPECT_EQ(yaml_error<Profile>("name: x\n"), "missing field `schema_version` at line 1 column 1");
  // A written ~ is refused for a list, while leaving the value out, as in the read below, gives an
  // empty list.
  EXPECT_EQ(yaml_error<Profile>("schema_version: 4\nname: x\nvirtual_inputs: ~\n"),
            "virtual_inputs: invalid type: unit value, expected a sequence at line 3 column 17");
  auto empty_list = codec::from_yaml<Profile>("schema_version: 4\nname: x\nvirtual_inputs:\n");
  ASSERT_TRUE(empty_list);
  EXPECT_TRUE(empty_list->virtual_inputs.empty());
}

// ---- Tagged unions
// -------------------------------------------------------------------------------

TEST(RecordTest, TaggedUnionFormsOnAJsonValue) {
  // The tag may come after other keys, so fields met earlier have to wait until it is known. In
  // the array form the tag comes first and is not counted: ["axis_in_range", -0.2] has length 1.
  // That variant lists four elements yet reads with two, so the others may be left out. A variant
  // without fields ignores extra keys in a map but refuses extra elements in an array.
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"type": "button_held", "min_ms": 0})", "<ok>"},
      {R"({"min_ms": 7, "type": "button_held"})", "<ok>"},
      {R"({"type": "button_pressed", "note": "x", "5": 1})", "<ok>"},
      {R"({"type": "button_held"})", "missing field `min_ms`"},
      {R"({"type": "button_held", "min_ms": 500.0})",
       "invalid type: floating point `500.0`, expected u32"},
      {R"({"type": "button_held", "min_ms": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"type": "Button_Pressed"})",
       "unknown variant `Button_Pressed`, expected one of `button_pressed`, `button_held`, "
       "`axis_crosses_above`, `axis_in_range`"},
      {R"({"type": 1, "min_ms": 200})", "invalid type: integer `1`, expected variant identifier"},
      {R"({})", "missing field `type`"},
      {R"([])", "missing field `type`"},
      {R"("axis_in_range")",
       "invalid type: string \"axis_in_range\", expected internally tagged enum InputRuleTrigger"},
      {R"(["button_held", 250])", "<ok>"},
      {R"(["axis_in_range", -0.2, 0.2])", "<ok>"},
      {R"(["axis_in_range", -0.2])",
       "invalid length 1, expected struct variant InputRuleTrigger::AxisInRange with 4 elements"},
      {R"(["button_pressed", 1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["button_held", 250, 1])", "invalid length 2, expected 1 element in sequence"},
      {R"({"type": "axis_in_range", "min": 0.2})", "missing field `max`"},
      {R"({"type": "axis_in_range"})", "missing field `min`"},
      {R"({"type": "axis_crosses_above", "threshold": null})", "invalid type: null, expected f32"},
      {R"({"type": "axis_crosses_above", "threshold": 1, "release_point": null})", "<ok>"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_value_error<Trigger>(c.json), c.error) << c.json;
}

TEST(RecordTest, TaggedUnionHeldInYamlTakesIndexesAndIntegerKeys) {
  // Inside a rule's definition the output is held: the tag may be an index and integer keys
  // name fields by position.
  const char* rule =
      "id: r\nname: R\nsource: {device: d, button: 1}\ntrigger: {type: button_pressed}\n"
      "output: {type: 0, 0: horn, 1: 300, 2: ignored}\n";
  auto r = codec::from_yaml<InputRule>(rule);
  ASSERT_TRUE(r) << r.error().to_string();
  // std::get throws if another alternative was chosen, so this line also checks that the standard
  // definition was read.
  const auto& def = std::get<Standard>(r->definition);
  // Tag 0 selects the tap output. Key 0 then fills virtual_input_id and key 1 fills hold_ms, while
  // key 2 is passed over.
  const auto& tap = std::get<TapVirtualButton>(def.output);
  EXPECT_EQ(tap.virtual_input_id, "horn");
  EXPECT_EQ(tap.hold_ms, 300u);
  EXPECT_EQ(std::get<ButtonKind>(def.source.kind).button, 1);
}

TEST(RecordTest, TaggedUnionReadDirectlyFromYaml) {
  // A binding mode is a direct field of a binding: its tag is the scalar's text, and faults
  // found after the tag are placed at the binding.
  const char* prefix = "schema_version: 4\nname: x\nbindings:\n- target: t\n  mode:\n";
  struct Case {
    const char* mode;
    const char* error;
  } cases[] = {
      {"    type: toggle\n    step: 3\n", "<ok>"},
      {"    step: 3\n    type: rate_control\n    max_rate: 2\n", "<ok>"},
      {"    step: 3\n", "bindings[0].mode: missing field `type` at line 6 column 5"},
      {"    type: Toggle\n",
       "bindings[0].mode.type: unknown variant `Toggle`, expected `toggle` or `rate_control` at "
       "line 6 column 11"},
      {"    type: 1\n",
       "bindings[0].mode.type: unknown variant `1`, expected `toggle` or `rate_control` at line 6 "
       "column 11"},
      {"    type: rate_control\n", "bindings[0]: missing field `max_rate` at line 4 column 3"},
      {"    type: toggle\n    type: toggle\n",
       "bindings[0].mode: duplicate field `type` at line 6 column 5"},
      {"    type: toggle\n    extra: !tag 1\n",
       "bindings[0].mode.extra: untagged and internally tagged enums do not support enum input "
       "at line 7 column 12"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(yaml_error<Profile>(std::string(prefix) + c.mode), c.error) << c.mode;
  }
}

// ---- Untagged unions
// -----------------------------------------------------------------------------

TEST(RecordTest, UntaggedUnionTakesTheFirstAlternativeThatReads) {
  // Expo is tried first and needs no more than k. Neither the "type" key nor the samples count, so
  // the order of the alternatives decides, not what the input says about itself.
  auto expo = codec::from_json<Curve>(
      nlohmann::json::parse(R"({"type": "lut", "k": 1.5, "samples": [0, 1]})"));
  ASSERT_TRUE(expo);
  ASSERT_TRUE(std::holds_alternative<Expo>(*expo));
  EXPECT_EQ(std::get<Expo>(*expo).k, 1.5f);

  // Samples alone do not make a Lut: with two-number points the input reads as a Bezier, and the
  // extra key is ignored.
  auto bezier = codec::from_json<Curve>(
      nlohmann::json::parse(R"({"p1": [0.15, 0.35], "p2": [0.55, 1.0], "samples": []})"));
  ASSERT_TRUE(bezier);
  EXPECT_TRUE(std::holds_alternative<Bezier>(*bezier));

  // p1 has three numbers, so Bezier does not read and the samples lead on to Lut.
  auto lut = codec::from_json<Curve>(
      nlohmann::json::parse(R"({"p1": [0.1, 0.2, 0.3], "p2": [0, 1], "samples": [0.7]})"));
  ASSERT_TRUE(lut);
  ASSERT_TRUE(std::holds_alternative<Lut>(*lut));
  EXPECT_EQ(std::get<Lut>(*lut).samples.size(), 1u);

  // The separate reasons why alternatives failed are dropped, so inputs as different as null and a
  // k in quotes end in one general message.
  for (const char* bad :
       {R"({"k": "2"})", "null", "1.5", "true", "[0.5, 1]", "{}", R"({"p1": [0.1, 0.2]})"}) {
    EXPECT_EQ(json_value_error<Curve>(bad),
              "data did not match any variant of untagged enum CurveDef")
        << bad;
  }
}

TEST(RecordTest, UntaggedUnionInYamlSeesCoreSchemaTypes) {
  // Quoted, the 5 is text and matches the string alternative. The plain 5 below is an integer and
  // matches none, unlike a direct text field, which would take it as written.
  auto named = codec::from_yaml<Curve>("'5'");
  ASSERT_TRUE(named);
  EXPECT_EQ(std::get<std::string>(*named), "5");
  EXPECT_EQ(yaml_error<Curve>("5"), "data did not match any variant of untagged enum CurveDef");
  // A fault in a binding's curve is placed at the binding.
  EXPECT_EQ(yaml_error<Profile>("schema_version: 4\nname: x\nbindings:\n- mode: {type: toggle}\n"
                                "  curve: 1.5\n"),
            "bindings[0]: data did not match any variant of untagged enum CurveDef at line 4 "
            "column 3");
}

// ---- Records with a rest (the rule's definition, the source's kind) -----------------------------

TEST(RecordTest, RuleHeaderIsSettledBeforeTheDefinition) {
  // The header fields are id, name, enabled and cooldown_ms. The second row shows the order: its
  // source is plainly wrong, yet the missing name is reported, because alternatives are tried only
  // after the header reads. From there a combination without a target or a hat without a direction
  // ends in the general message, with no hint at the absent key.
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"id": "r", "name": "n", "source": {"device": "d", "axis": 2},
          "trigger": {"type": "axis_crosses_above", "threshold": 0.5},
          "output": {"type": "hold_virtual_button", "virtual_input_id": "v"}})",
       "<ok>"},
      {R"({"id": "r", "source": 5})", "missing field `name`"},
      {R"({"name": "n"})", "missing field `id`"},
      {R"({"id": "r", "name": "n"})",
       "data did not match any variant of untagged enum InputRuleDefinition"},
      {R"({"id": "r", "name": "n", "enabled": null})", "invalid type: null, expected a boolean"},
      {R"({"id": "r", "name": "n", "cooldown_ms": 250.0})",
       "invalid type: floating point `250.0`, expected u32"},
      {R"({"id": "r", "name": "n", "cooldown_ms": 4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"id": "r", "name": "n", "kind": "modifier_combo",
          "modifier": {"device": "d", "button": 1}, "output": {"type": "hold_virtual_button",
          "virtual_input_id": "v"}})",
       "data did not match any variant of untagged enum InputRuleDefinition"},
      {R"({"id": "r", "name": "n", "source": {"device": "d", "hat": 1},
          "trigger": {"type": "button_pressed"},
          "output": {"type": "hold_virtual_button", "virtual_input_id": "v"}})",
       "data did not match any variant of untagged enum InputRuleDefinition"},
      {R"([1, 2])", "invalid type: sequence, expected struct InputRule"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_value_error<InputRule>(c.json), c.error) << c.json;
}

TEST(RecordTest, DefinitionAlternativesAreTriedInOrder) {
  // Complete standard keys win even beside combination keys.
  auto both = codec::from_json<InputRule>(nlohmann::json::parse(R"({
      "id": "r", "name": "n", "kind": "modifier_combo",
      "modifier": {"device": "d", "button": 1}, "target": {"device": "d", "axis": 0},
      "source": {"device": "d", "button": 2}, "trigger": {"type": "button_pressed"},
      "output": {"type": "tap_virtual_button", "virtual_input_id": "v"}})"));
  ASSERT_TRUE(both);
  EXPECT_TRUE(std::holds_alternative<Standard>(both->definition));

  // A unit variant may also be written as a map from its name to null, as kind is here. Without
  // source and trigger the standard form fails, and the combination is next.
  auto combo = codec::from_json<InputRule>(nlohmann::json::parse(R"({
      "id": "r", "name": "n", "kind": {"modifier_combo": null},
      "modifier": {"device": "d", "button": 1}, "target": {"device": "d", "axis": 0},
      "output": {"type": "hold_virtual_button", "virtual_input_id": "v"}})"));
  ASSERT_TRUE(combo);
  EXPECT_TRUE(std::holds_alternative<ModifierCombo>(combo->definition));
}

TEST(RecordTest, SourceKindsTriedInOrderOnTheEntriesSetAside) {
  auto read = [](const char* json) {
    return codec::from_json<Source>(nlohmann::json::parse(json));
  };
  // Axis comes before button, so the button is ignored when both would read.
  auto axis = read(R"({"device": "d", "axis": 2, "button": 5})");
  ASSERT_TRUE(axis);
  EXPECT_EQ(std::get<AxisKind>(axis->kind).axis, 2);
  // 70000 does not fit the axis number, which rules that alternative out without failing the whole
  // read, and the button is taken instead.
  auto button = read(R"({"device": "d", "axis": 70000, "button": 5})");
  ASSERT_TRUE(button);
  EXPECT_EQ(std::get<ButtonKind>(button->kind).button, 5);
  auto hat = read(R"({"device": "d", "hat": 0, "direction": {"S": null}})");
  ASSERT_TRUE(hat);
  EXPECT_EQ(std::get<HatKind>(hat->kind).direction, HatDirection::S);
  EXPECT_EQ(json_value_error<Source>(R"({"device": "d"})"),
            "data did not match any variant of untagged enum InputRuleSourceKind");
  // The device belongs to the record itself, so its absence has its own message instead of the
  // union's general one.
  EXPECT_EQ(json_value_error<Source>(R"({"axis": 1})"), "missing field `device`");
  EXPECT_EQ(json_value_error<Source>(R"(["d", 1])"),
            "invalid type: sequence, expected struct InputRuleSource");
}

TEST(RecordTest, YamlDefinitionTypesAndTagsInsideARule) {
  const char* head = "id: r\nname: R\n";
  const char* tail =
      "trigger: {type: button_pressed}\noutput: {type: hold_virtual_button, virtual_input_id: v}\n";
  // A numeric device is an integer once held, so the definition does not read; quoted it does.
  EXPECT_EQ(
      yaml_error<InputRule>(std::string(head) + "source: {device: 12345, button: 1}\n" + tail),
      "data did not match any variant of untagged enum InputRuleDefinition at line 1 column 1");
  EXPECT_EQ(
      yaml_error<InputRule>(std::string(head) + "source: {device: '12345', button: 1}\n" + tail),
      "<ok>");
  // A tag inside held entries is refused while they are being set aside, before an alternative is
  // tried. That is why this error has a path and an exact position in place of the general
  // message.
  EXPECT_EQ(yaml_error<InputRule>(
                std::string(head) + "source: {device: d, button: 1}\n" +
                "trigger: {type: button_pressed}\noutput: !tap {virtual_input_id: v}\n"),
            "output: untagged and internally tagged enums do not support enum input at line 5 "
            "column 9");
  // Unknown keys are set aside too, since the definition might want them, so a tag deep inside a
  // meaningless note still fails the rule.
  EXPECT_EQ(yaml_error<InputRule>(std::string(head) + "note: [1, !x 2]\n"),
            "note[1]: untagged and internally tagged enums do not support enum input at line 3 "
            "column 11");
  // Header fields read as direct YAML: -1 is the wrong type for an unsigned field.
  EXPECT_EQ(yaml_error<InputRule>(std::string(head) + "cooldown_ms: -1\n"),
            "cooldown_ms: invalid type: integer `-1`, expected u32 at line 3 column 14");
  EXPECT_EQ(yaml_error<InputRule>(std::string(head) + "enabled: ~\n"),
            "enabled: invalid type: unit value, expected a boolean at line 3 column 10");
  // In the core schema yes is plain text and not a boolean.
  EXPECT_EQ(yaml_error<InputRule>(std::string(head) + "enabled: yes\n"),
            "enabled: invalid type: string \"yes\", expected a boolean at line 3 column 10");
}

TEST(RecordTest, NullDescriptionIsAPropertyOfTheRoad) {
  auto value = nlohmann::json::parse(R"({"id": "r", "name": "n", "enabled": null})");
  EXPECT_EQ(codec::from_json<InputRule>(value).error().to_string(),
            "invalid type: null, expected a boolean");
  // The word for a null comes from the options passed in. The value and the record are the same as
  // above, and just the message changes.
  auto unit =
      codec::from_json<InputRule>(value, codec::Options{codec::Road::JsonValue, "unit value"});
  EXPECT_EQ(unit.error().to_string(), "invalid type: unit value, expected a boolean");
}

// ---- Unit enumerations on each road
// ---------------------------------------------------------------

TEST(RecordTest, UnitEnumerationShapesPerRoad) {
  // A unit variant is either its name or a map with that name as the single key and null as the
  // value. Zero keys and two keys give the same error, and a value other than null is a type
  // error.
  auto value = [](const char* json) {
    auto r = codec::from_json<HatDirection>(nlohmann::json::parse(json));
    return r ? std::string("<ok>") : r.error().to_string();
  };
  EXPECT_EQ(value(R"("Center")"), "<ok>");
  EXPECT_EQ(value(R"({"NE": null})"), "<ok>");
  EXPECT_EQ(value(R"("center")"),
            "unknown variant `center`, expected one of `N`, `NE`, `E`, `SE`, `S`, `SW`, `W`, `NW`, "
            "`Center`");
  EXPECT_EQ(value("{}"), "invalid value: map, expected map with a single key");
  EXPECT_EQ(value(R"({"N": null, "S": null})"),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(value(R"({"N": 1})"), "invalid type: integer `1`, expected unit");
  EXPECT_EQ(value("0"), "invalid type: integer `0`, expected string or map");

  // Held (inside a source of a rule read from YAML): an index as the key is accepted.
  auto held = [](const char* direction) {
    std::string doc = std::string("device: d\nhat: 0\ndirection: ") + direction + "\n";
    return yaml_error<Source>(doc);
  };
  // Indexes count from 0 over the nine directions, so 8 is Center, the last, and 9 names nothing.
  // The failure then shows as the source union's general message, because the direction is read
  // while its kinds are being tried.
  EXPECT_EQ(held("{8: ~}"), "<ok>");
  EXPECT_EQ(held("{9: ~}"),
            "data did not match any variant of untagged enum InputRuleSourceKind "
            "at line 1 column 1");

  EXPECT_EQ(json_text_error<HatDirection>(R"({"N": null})"), "<ok>");
  // JSON text reports a wrong shape as an expected value at a position, where the value road
  // describes the type it found.
  EXPECT_EQ(json_text_error<HatDirection>("1"), "expected value at line 1 column 1");
  EXPECT_EQ(json_text_error<HatDirection>("{}"), "expected value at line 1 column 2");
  EXPECT_EQ(json_text_error<HatDirection>(R"({"N": 1})"),
            "invalid type: integer `1`, expected unit at line 1 column 7");
}

// ---- Lenient reads -------------------------------------------------------------------------

struct Narrow {
  // Narrow and Wide share one key and both give it a default, so only the type of the value can
  // tell them apart. A lenient read inside the union would let Narrow succeed on any map by
  // falling back to 1, and Wide would never be reached.
  std::uint16_t a = 1;
};
struct Wide {
  std::string a = "x";
};
using NarrowOrWide = std::variant<Narrow, Wide>;
// The pointer argument is never used; its type alone selects the description. The static local is
// built on the first call and lives on, so the returned reference stays valid.
const codec::Record<Narrow>& codec_describe(const Narrow*) {
  static const auto r = codec::Record<Narrow>("Narrow").field("a", &Narrow::a, codec::defaulted);
  return r;
}
const codec::Record<Wide>& codec_describe(const Wide*) {
  static const auto r = codec::Record<Wide>("Wide").field("a", &Wide::a, codec::defaulted);
  return r;
}
const codec::Untagged<NarrowOrWide>& codec_describe(const NarrowOrWide*) {
  // The order of these calls is the order of the attempts, so Narrow goes first.
  static const auto u =
      codec::Untagged<NarrowOrWide>("NarrowOrWide").alternative<Narrow>().alternative<Wide>();
  return u;
}

template <class T>
common::Result<T, codec::Error> read_leniently(std::string_view text,
                                               std::vector<codec::UnreadMember>& unread) {
  codec::Options options{codec::Road::JsonValue, {}};
  // The callback appends through a reference to the caller's vector and never clears it, so a test
  // that reuses the vector has to empty it between reads.
  options.on_unread_member = [&](codec::UnreadMember m) { unread.push_back(std::move(m)); };
  return codec::from_json<T>(nlohmann::json::parse(text), std::move(options));
}

TEST(RecordTest, ALenientReadKeepsTheDefaultOfEachMemberItCannotReadAndGoesOn) {
  std::vector<codec::UnreadMember> unread;
  // The host has the wrong type and the port is one above the u16 limit. Both keep their defaults,
  // and the timeout after them is still read, which shows that the read goes on past a fault.
  auto one =
      read_leniently<Tsw6Config>(R"({"host": 5, "port": 65536, "request_timeout_ms": 9})", unread);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->host, "127.0.0.1");
  EXPECT_EQ(one->port, 31270);
  EXPECT_EQ(one->request_timeout_ms, 9u);
  ASSERT_EQ(unread.size(), 2u);
  EXPECT_EQ(unread[0].path, "host");
  EXPECT_EQ(unread[0].error.to_string(), "invalid type: integer `5`, expected a string");
  // The report carries the default that was kept, so a caller can tell what now stands in place of
  // the unreadable value.
  EXPECT_EQ(unread[0].fallback, "127.0.0.1");
  EXPECT_EQ(unread[1].path, "port");
  EXPECT_EQ(unread[1].fallback, 31270);

  // By position too, named by key; and a member inside maps and lists, named by its path.
  unread.clear();
  // The second and third elements fail by position, yet the reports name them port and
  // api_key_path_override, as if they had been given by key.
  auto listed = read_leniently<Tsw6Config>(R"(["h", "x", []])", unread);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->host, "h");
  ASSERT_EQ(unread.size(), 2u);
  EXPECT_EQ(unread[0].path, "port");
  EXPECT_EQ(unread[1].path, "api_key_path_override");
  // The default of this optional field is no value, which is reported as a JSON null.
  EXPECT_EQ(unread[1].fallback, nullptr);
  unread.clear();
  // The path starts from the outermost map and counts list items from 0. The empty record before
  // it takes its defaults without a report, because an absent member is not an unreadable one.
  auto nested = read_leniently<std::map<std::string, std::vector<Tsw6Config>>>(
      R"({"a": [{}, {"auto_reconnect": 0}]})", unread);
  ASSERT_TRUE(nested);
  ASSERT_EQ(unread.size(), 1u);
  EXPECT_EQ(unread[0].path, "a[1].auto_reconnect");
  EXPECT_EQ(unread[0].fallback, true);

  // What is not a member of a record still fails: the record itself, a required member, and a
  // member read while the forms of an untagged union are tried.
  unread.clear();
  EXPECT_FALSE(read_leniently<Tsw6Config>("5", unread));
  EXPECT_EQ(read_leniently<VirtualInput>(R"({"id": 5, "name": "b", "type": "axis"})", unread)
                .error()
                .to_string(),
            "invalid type: integer `5`, expected a string");
  // Leniency covers members and not the shape of the record: each element here suits its field,
  // but the sixth has no field, so the read fails.
  EXPECT_FALSE(read_leniently<Tsw6Config>(R"(["h", 1, null, 2, true, 6])", unread));
  // Narrow must fail on the text for Wide to be tried, and that failed attempt must leave no
  // report behind.
  auto tried = read_leniently<NarrowOrWide>(R"({"a": "text"})", unread);
  ASSERT_TRUE(tried);
  ASSERT_TRUE(std::holds_alternative<Wide>(*tried));
  EXPECT_EQ(std::get<Wide>(*tried).a, "text");
  // Nothing has been cleared since the first of these four reads, so this covers them all: a fault
  // that fails the read, or one met while trying an alternative, is not also reported.
  EXPECT_TRUE(unread.empty());
}

}  // namespace
}  // namespace codec_test
