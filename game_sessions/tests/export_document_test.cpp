/*
 * Checks the YAML form of a profile export in both directions. A profile goes through build_export
 * and serialize_export_yaml to text, and deserialize_export_yaml turns text into a document that
 * control_part and mapping_part are asked about; the first test closes that loop with its own
 * output. The reading tests append a body to one shared header, so a case differs only in the part
 * under test. Nothing is kept between the tests.
 */
#include <gtest/gtest.h>

#include "game_sessions/files.hpp"
#include "game_sessions/tests/fixtures.hpp"

namespace game_sessions {
namespace {

using testing::at;
using testing::bare_profile;

// The top-level fields a document needs, and no part after them. Each line ends in a newline
// because the cases append more YAML to it or cut the first line off at its newline.
const char* const kHeader =
    "schema_version: 1\n"
    "export_kind: game_profile\n"
    "game_session_kind: tsw6\n"
    "profile_name: Default\n"
    "exported_at: 2025-03-01T07:05:09.250Z\n";

TEST(ExportDocumentTest, ExportsTheChosenPartsInOrder) {
  GameProfile p = bare_profile();
  p.controls = {testing::plain_control("horn", "Horn", GameProfileControlType::Button)};
  // Null instead of the fixture's empty object, so that the bundle below shows a null being
  // written out and read back.
  p.bindings = nullptr;
  const auto when = at(2025, 3, 1, 7, 5, 9, 250'000'000);

  // The two flags ask for the control part and the mapping part, and the export kind follows from
  // them: control alone gives `control_profile`, both give `bundle`, mapping alone gives
  // MappingProfile.
  auto control = serialize_export_yaml(build_export(p, GameSessionKind::Tsw6, true, false, when));
  ASSERT_TRUE(control);
  EXPECT_EQ(*control,
            "schema_version: 1\n"
            "export_kind: control_profile\n"
            "game_session_kind: tsw6\n"
            "profile_name: Default\n"
            "exported_at: 2025-03-01T07:05:09.250Z\n"
            "control_profile:\n"
            "  controls:\n"
            "  - id: horn\n"
            "    name: Horn\n"
            "    control_type: button\n"
            "  mapping_blueprint: {}\n");

  // The flag decides whether the part is written, not its content: without controls it still
  // appears, as `controls: []`.
  p.controls.clear();
  auto bundle = serialize_export_yaml(build_export(p, GameSessionKind::Tsw6, true, true, when));
  ASSERT_TRUE(bundle);
  EXPECT_EQ(*bundle,
            "schema_version: 1\n"
            "export_kind: bundle\n"
            "game_session_kind: tsw6\n"
            "profile_name: Default\n"
            "exported_at: 2025-03-01T07:05:09.250Z\n"
            "control_profile:\n"
            "  controls: []\n"
            "  mapping_blueprint: {}\n"
            "mapping_profile:\n"
            "  bindings: null\n");
  auto back = deserialize_export_yaml(*bundle);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_TRUE(control_part(*back));
  ASSERT_TRUE(mapping_part(*back));
  // Inside a mapping_profile block null is a value, so the part is present and holds null. A
  // top-level `bindings: ~` counts as no part in the next test.
  EXPECT_TRUE(mapping_part(*back)->bindings.is_null());

  auto mapping = build_export(p, GameSessionKind::Run8, false, true, when);
  EXPECT_EQ(mapping.export_kind, ExportKind::MappingProfile);
  EXPECT_FALSE(mapping.control_profile);
}

TEST(ExportDocumentTest, PartsFallBackToTheTopLevelFields) {
  // Without a control_profile or mapping_profile block the parts come from the top-level fields,
  // where empty values do not count: `controls: []` gives no control part even beside a filled
  // blueprint, and null, `[]` and `{}` give no mapping part, while a text or a number does. A null
  // control_profile falls back in the same way, but a block that is given counts even with empty
  // controls and a null blueprint.
  struct Case {
    std::string body;
    bool control;
    bool mapping;
  };
  const std::vector<Case> cases = {
      {"", false, false},
      {"controls:\n- {id: a, name: A, control_type: button}\nmapping_blueprint: {x: 1}\n"
       "bindings: [1]\n",
       true, true},
      {"controls: []\nmapping_blueprint: {x: 1}\n", false, false},
      {"bindings: ~\n", false, false},
      {"bindings: []\n", false, false},
      {"bindings: {}\n", false, false},
      {"bindings: text\n", false, true},
      {"bindings: 5\n", false, true},
      {"control_profile: ~\ncontrols:\n- {id: a, name: A, control_type: button}\n", true, false},
      {"control_profile:\n  controls: []\n  mapping_blueprint: ~\n", true, false},
  };
  for (const auto& c : cases) {
    auto doc = deserialize_export_yaml(std::string(kHeader) + c.body);
    ASSERT_TRUE(doc) << c.body << doc.error().to_string();
    EXPECT_EQ(control_part(*doc).has_value(), c.control) << c.body;
    EXPECT_EQ(mapping_part(*doc).has_value(), c.mapping) << c.body;
  }
  auto empty = deserialize_export_yaml(kHeader);
  ASSERT_TRUE(empty);
  // Fields left out get defaults of different shapes: the blueprint becomes an empty object, the
  // bindings an empty array.
  EXPECT_TRUE(empty->controls.empty());
  EXPECT_EQ(empty->mapping_blueprint, nlohmann::json::object());
  EXPECT_EQ(empty->bindings, nlohmann::json::array());
  // JSON is read as flow-style YAML, so a JSON export must give a document equal to the block
  // form.
  auto flow = deserialize_export_yaml(
      R"({"schema_version": 1, "export_kind": "game_profile", "game_session_kind": "tsw6", )"
      R"("profile_name": "Default", "exported_at": "2025-03-01T07:05:09.250Z"})");
  ASSERT_TRUE(flow) << flow.error().to_string();
  EXPECT_EQ(*flow, *empty);
}

TEST(ExportDocumentTest, ReadFailures) {
  // A string, so that cases can take what follows the first newline and put another first line in
  // place of schema_version.
  const std::string header = kHeader;
  // An empty error means the text must read: version 2 passes the reader, and unknown fields are
  // skipped even when nested or repeated, while a repeated known field fails. The version has to
  // fit an unsigned 32-bit number, so -1 and 4294967296, one past the largest, both fail.
  testing::expect_read_cases(
      deserialize_export_yaml,
      {
          {"", "EOF while parsing a value"},
          {"---\n", "missing field `schema_version`"},
          {"null\n", "expected struct GameProfileExport"},
          {"Schema_version: 1\n" + header.substr(header.find('\n') + 1),
           "missing field `schema_version`"},
          {"schema_version: 2\n" + header.substr(header.find('\n') + 1), ""},
          {"schema_version: -1\n" + header.substr(header.find('\n') + 1), "u32"},
          {"schema_version: 4294967296\n" + header.substr(header.find('\n') + 1), "u32"},
          {header + "profile_name: again\n", "duplicate field `profile_name`"},
          {header + "other: {deep: [1, {x: 2}]}\nother: 1\n", ""},
          {header + "control_profile:\n  controls: []\n", "missing field `mapping_blueprint`"},
          {header + "control_profile:\n  mapping_blueprint: {}\n", "missing field `controls`"},
          {header + "control_profile: [1]\n", "expected struct GameControlProfileExport"},
          {header + "mapping_profile: {other: 1}\n", "missing field `bindings`"},
          {header + "mapping_profile: 5\n", "expected struct GameMappingProfileExport"},
          {header + "mapping_profile: {bindings: 1, bindings: 2}\n", "duplicate field `bindings`"},
          {std::string(header).replace(header.find("game_profile"), 12, "profile"),
           "unknown variant `profile`, expected one of `game_profile`, `control_profile`, "
           "`mapping_profile`, `bundle`"},
          {std::string(kHeader) + "---\nx: 1\n", "more than one document"},
      });
}

TEST(ExportDocumentTest, BlueprintMapsAreWrittenInKeyOrder) {
  // The blueprint is free-form, so the repeated `a` does not fail as a known field would; the last
  // value wins and `a: 2` is written. Keys are sorted in the nested maps too, the one inside the
  // list included, but list items keep their order, so `c` stays first.
  auto doc = deserialize_export_yaml(std::string(kHeader) +
                                     "control_profile:\n  controls: []\n  mapping_blueprint:\n"
                                     "    z: {b: 1, a: 1, a: 2}\n    m: [c, {y: 1, x: 2}]\n");
  ASSERT_TRUE(doc) << doc.error().to_string();
  auto text = serialize_export_yaml(*doc);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("  mapping_blueprint:\n    m:\n    - c\n    - x: 2\n      y: 1\n"
                       "    z:\n      a: 2\n      b: 1\n"),
            std::string::npos)
      << *text;
}

}  // namespace
}  // namespace game_sessions
