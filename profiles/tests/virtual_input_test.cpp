#include "profiles/virtual_input.hpp"

#include <gtest/gtest.h>

#include "profiles/names.hpp"
#include "profiles/tests/support.hpp"

namespace profiles {
namespace {

using profiles_test::json_value;
using profiles_test::message_of;
using profiles_test::yaml;

struct Case {
  std::string name;
  std::string text;
  std::string expected;
};
std::string case_name(const testing::TestParamInfo<Case>& info) { return info.param.name; }

class VirtualInputYaml : public testing::TestWithParam<Case> {};
TEST_P(VirtualInputYaml, Message) {
  EXPECT_EQ(message_of(yaml<std::vector<VirtualInput>>(GetParam().text)), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, VirtualInputYaml,
    testing::Values(
        Case{"plain", "- {id: a, name: A, type: button}\n- {id: b, name: B, type: \"axis\"}", "ok"},
        Case{"capitalised", "- {id: a, name: A, type: Button}",
             "unknown variant `Button`, expected `button` or `axis`"},
        Case{"empty_type", "- id: a\n  name: A\n  type:\n",
             "unknown variant ``, expected `button` or `axis`"},
        Case{"null_text_type", "- {id: a, name: A, type: ~}",
             "unknown variant `~`, expected `button` or `axis`"},
        Case{"tag", "- {id: a, name: A, type: !button }", "ok"},
        Case{"tag_with_null", "- {id: a, name: A, type: !axis ~}", "ok"},
        Case{"tag_with_text", "- {id: a, name: A, type: !axis axis}",
             "invalid value: string \"axis\", expected null"},
        Case{"unknown_tag", "- {id: a, name: A, type: !lever }",
             "unknown variant `lever`, expected `button` or `axis`"},
        Case{"list_type", "- {id: a, name: A, type: [button]}",
             "invalid type: sequence, expected a YAML tag starting with '!'"},
        Case{"map_type", "- {id: a, name: A, type: {button: ~}}",
             "invalid type: map, expected a YAML tag starting with '!'"},
        Case{"name_twice", "- {id: a, name: A, name: A, type: button}", "duplicate field `name`"},
        Case{"only_name", "- {name: A}", "missing field `id`"},
        Case{"no_type", "- {id: a, name: A}", "missing field `type`"},
        Case{"empty_item", "-\n", "missing field `id`"},
        Case{"null_item", "- ~\n", "invalid type: unit value, expected struct VirtualInput"},
        Case{"list_item", "- [a, A, button]\n",
             "invalid type: sequence, expected struct VirtualInput"},
        Case{"list_id", "- {id: [a], name: A, type: button}",
             "invalid type: sequence, expected a string"},
        Case{"extra_keys", "- {id: a, comment: {x: [1]}, name: A, type: axis}", "ok"}),
    case_name);

class VirtualInputJson : public testing::TestWithParam<Case> {};
TEST_P(VirtualInputJson, Message) {
  EXPECT_EQ(message_of(json_value<std::vector<VirtualInput>>(GetParam().text)),
            GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, VirtualInputJson,
    testing::Values(
        Case{"single_key_type", R"([{"id":"a","name":"A","type":{"button":null}}])", "ok"},
        Case{"empty_map_type", R"([{"id":"a","name":"A","type":{}}])",
             "invalid value: map, expected map with a single key"},
        Case{"number_type", R"([{"id":"a","name":"A","type":0}])",
             "invalid type: integer `0`, expected string or map"},
        Case{"number_id", R"([{"id":42,"name":"A","type":"axis"}])",
             "invalid type: integer `42`, expected a string"},
        Case{"array", R"([["vb1","Horn","button"]])", "ok"},
        Case{"array_short", R"([["vb1","Horn"]])",
             "invalid length 2, expected struct VirtualInput with 3 elements"},
        Case{"array_long", R"([["vb1","Horn","button","x"]])",
             "invalid length 4, expected fewer elements in array"},
        Case{"text", R"(["vb1"])", "invalid type: string \"vb1\", expected struct VirtualInput"},
        Case{"not_a_list", R"({"id":"a"})", "invalid type: map, expected a sequence"}),
    case_name);

TEST(VirtualInput, YamlTextsAndWrittenForm) {
  auto v = yaml<std::vector<VirtualInput>>(
      "- {id: 42, name: true, type: !axis }\n- {id: vb1, name: Horn, type: button}\n");
  ASSERT_TRUE(v) << v.error().to_string();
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
