/*
 * Checks how lists of virtual inputs are read from YAML and JSON, down to the exact error texts,
 * and how they are written back. Two tables of cases run through message_of, which turns a
 * successful read into "ok", so one expected string covers success and failure alike. The single
 * tests after them look at what a table cannot show: the values read, the written JSON, the type
 * names and the place an error reports.
 */
#include "profiles/virtual_input.hpp"

#include <gtest/gtest.h>

#include "profiles/names.hpp"
#include "profiles/tests/support.hpp"

namespace profiles {
namespace {

using profiles_test::json_value;
using profiles_test::message_of;
using profiles_test::yaml;

struct VirtualCase {
  std::string name;
  std::string text;
  std::string expected;
};
// GoogleTest takes this as the suffix of the test's name, so case names must be unique within a
// table, not empty, and made of letters, digits and underscores.
std::string virtual_case_name(const testing::TestParamInfo<VirtualCase>& info) {
  return info.param.name;
}

class VirtualInputYaml : public testing::TestWithParam<VirtualCase> {};
TEST_P(VirtualInputYaml, Message) {
  EXPECT_EQ(message_of(yaml<std::vector<VirtualInput>>(GetParam().text)), GetParam().expected);
}
// In YAML a type may be text or a tag, and a tag allows no value but null. A bare "~" or nothing
// at all is taken as text here, hence the unknown variants `~` and ``. For a whole item the two
// differ: an empty one reads as a record without fields, while "~" is a unit value and is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, VirtualInputYaml,
    testing::Values(
        VirtualCase{"plain", "- {id: a, name: A, type: button}\n- {id: b, name: B, type: \"axis\"}",
                    "ok"},
        VirtualCase{"capitalised", "- {id: a, name: A, type: Button}",
                    "unknown variant `Button`, expected `button` or `axis`"},
        VirtualCase{"empty_type", "- id: a\n  name: A\n  type:\n",
                    "unknown variant ``, expected `button` or `axis`"},
        VirtualCase{"null_text_type", "- {id: a, name: A, type: ~}",
                    "unknown variant `~`, expected `button` or `axis`"},
        VirtualCase{"tag", "- {id: a, name: A, type: !button }", "ok"},
        VirtualCase{"tag_with_null", "- {id: a, name: A, type: !axis ~}", "ok"},
        VirtualCase{"tag_with_text", "- {id: a, name: A, type: !axis axis}",
                    "invalid value: string \"axis\", expected null"},
        VirtualCase{"unknown_tag", "- {id: a, name: A, type: !lever }",
                    "unknown variant `lever`, expected `button` or `axis`"},
        VirtualCase{"list_type", "- {id: a, name: A, type: [button]}",
                    "invalid type: sequence, expected a YAML tag starting with '!'"},
        VirtualCase{"map_type", "- {id: a, name: A, type: {button: ~}}",
                    "invalid type: map, expected a YAML tag starting with '!'"},
        VirtualCase{"name_twice", "- {id: a, name: A, name: A, type: button}",
                    "duplicate field `name`"},
        VirtualCase{"only_name", "- {name: A}", "missing field `id`"},
        VirtualCase{"no_type", "- {id: a, name: A}", "missing field `type`"},
        VirtualCase{"empty_item", "-\n", "missing field `id`"},
        VirtualCase{"null_item", "- ~\n", "invalid type: unit value, expected struct VirtualInput"},
        VirtualCase{"list_item", "- [a, A, button]\n",
                    "invalid type: sequence, expected struct VirtualInput"},
        VirtualCase{"list_id", "- {id: [a], name: A, type: button}",
                    "invalid type: sequence, expected a string"},
        VirtualCase{"extra_keys", "- {id: a, comment: {x: [1]}, name: A, type: axis}", "ok"}),
    virtual_case_name);

class VirtualInputJson : public testing::TestWithParam<VirtualCase> {};
TEST_P(VirtualInputJson, Message) {
  EXPECT_EQ(message_of(json_value<std::vector<VirtualInput>>(GetParam().text)),
            GetParam().expected);
}
// JSON is looser in shape than YAML and stricter in scalars: a record may be an array and a type a
// map with a single key, both refused in YAML, but the number 42 is no string.
INSTANTIATE_TEST_SUITE_P(
    Cases, VirtualInputJson,
    testing::Values(
        VirtualCase{"single_key_type", R"([{"id":"a","name":"A","type":{"button":null}}])", "ok"},
        VirtualCase{"empty_map_type", R"([{"id":"a","name":"A","type":{}}])",
                    "invalid value: map, expected map with a single key"},
        VirtualCase{"number_type", R"([{"id":"a","name":"A","type":0}])",
                    "invalid type: integer `0`, expected string or map"},
        VirtualCase{"number_id", R"([{"id":42,"name":"A","type":"axis"}])",
                    "invalid type: integer `42`, expected a string"},
        VirtualCase{"array", R"([["vb1","Horn","button"]])", "ok"},
        VirtualCase{"array_short", R"([["vb1","Horn"]])",
                    "invalid length 2, expected struct VirtualInput with 3 elements"},
        VirtualCase{"array_long", R"([["vb1","Horn","button","x"]])",
                    "invalid length 4, expected fewer elements in array"},
        VirtualCase{"text", R"(["vb1"])",
                    "invalid type: string \"vb1\", expected struct VirtualInput"},
        VirtualCase{"not_a_list", R"({"id":"a"})", "invalid type: map, expected a sequence"}),
    virtual_case_name);

TEST(VirtualInput, YamlTextsAndWrittenForm) {
  auto v = yaml<std::vector<VirtualInput>>(
      "- {id: 42, name: true, type: !axis }\n- {id: vb1, name: Horn, type: button}\n");
  ASSERT_TRUE(v) << v.error().to_string();
  // Unquoted YAML scalars keep their spelling when the field is a string, so 42 and true arrive as
  // text.
  EXPECT_EQ((*v)[0], (VirtualInput{"42", "true", VirtualInputType::Axis}));
  EXPECT_EQ(
      codec::to_json_text(*v),
      R"([{"id":"42","name":"true","type":"axis"},{"id":"vb1","name":"Horn","type":"button"}])");
  auto arr = json_value<VirtualInput>(R"(["vb1","Horn","button"])");
  ASSERT_TRUE(arr);
  EXPECT_EQ(*arr, (*v)[1]);
}

TEST(VirtualInput, TypeNames) {
  EXPECT_EQ(*enum_from_name<VirtualInputType>("axis"), VirtualInputType::Axis);
  EXPECT_EQ(enum_name(VirtualInputType::Button), "button");
  auto bad = enum_from_name<VirtualInputType>("");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "unknown variant ``, expected `button` or `axis`");
}

TEST(VirtualInput, YamlErrorNamesItsPlace) {
  auto v = yaml<std::vector<VirtualInput>>(
      "- {id: a, name: A, type: button}\n- {id: b, name: B, type: lever}\n");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().path, ".[1].type");
  EXPECT_EQ(v.error().mark.line, 2u);
}

}  // namespace
}  // namespace profiles
