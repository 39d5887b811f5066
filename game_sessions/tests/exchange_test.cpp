/*
 * Tests export and import as steps on values, without a store. A profile is written to text, read
 * back for a session's game kind, and its parts are then taken into a target profile under the
 * chosen options. Each step has its own refusals: no part selected, unreadable text or another
 * kind on reading, and absent parts or unsupported endpoints on taking. A refused take must leave
 * the target as it was. The last test covers the making of a new profile to receive the parts.
 */
#include "game_sessions/exchange.hpp"

#include <gtest/gtest.h>

#include "game_sessions/json_forms.hpp"
#include "game_sessions/tests/fixtures.hpp"

namespace game_sessions {
namespace {

using testing::at;
using testing::bare_profile;
using testing::plain_control;

// Builds a button control whose endpoint may be absent; the id is also part of the name, so
// controls in one list differ.
GameProfileControl with_endpoint(std::string id, std::optional<std::string> endpoint) {
  auto c = plain_control(id, "Control " + id, GameProfileControlType::Button);
  c.endpoint = std::move(endpoint);
  return c;
}

// A Run 8 profile with a supported, an unsupported and an unbound control.
GameProfile run8_profile() {
  GameProfile p = bare_profile();
  // The padding shows where trimming happens: the export keeps it, and it is removed when a new
  // profile is named.
  p.name = "  Freight  ";
  p.controls = {with_endpoint("horn", "1"), with_endpoint("bell", "bell"),
                with_endpoint("sand", std::nullopt)};
  p.bindings = nlohmann::json::array({{{"control", "horn"}}});
  p.mapping_blueprint = nlohmann::json{{"sections", nlohmann::json::array()}};
  return p;
}

// Exports at a fixed time, so equal input doesn't vary with the clock. A failed export is reported
// here and yields an empty string, which the caller's read then refuses.
std::string export_of(const GameProfile& p, GameSessionKind kind, bool control, bool mapping) {
  auto text = export_text(p, kind, {control, mapping}, at(2025, 3, 1, 7, 5, 9));
  EXPECT_TRUE(text) << text.error().to_string();
  return text.value_or("");
}

GameProfileImportIssue issue_of(const Error& e) {
  EXPECT_EQ(e.kind, Error::Kind::Import) << e.to_string();
  return e.issue.value_or(import_issue::Invalid{"no issue"});
}

TEST(ExchangeTest, ExportNeedsAPartAndReadsBackForTheSameKind) {
  auto none = export_text(run8_profile(), GameSessionKind::Run8, {}, at(2025, 3, 1, 7, 5, 9));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(),
            "invalid data: export must include at least one profile part");
  // Import options have the same rule as export options and can be checked without a document.
  EXPECT_EQ(check_import_options({}).error().to_string(),
            "invalid data: import must include at least one profile part");

  auto doc = read_import(export_of(run8_profile(), GameSessionKind::Run8, true, true),
                         GameSessionKind::Run8);
  ASSERT_TRUE(doc) << doc.error().to_string();
  EXPECT_EQ(doc->export_kind, ExportKind::Bundle);
  EXPECT_EQ(doc->profile_name, "  Freight  ");
}

TEST(ExchangeTest, UnreadableDocumentsAreInvalidImports) {
  const std::string good = export_of(run8_profile(), GameSessionKind::Run8, true, false);
  std::string v2 = good;
  // 17 is the length of `schema_version: 1`. The rest stays valid, so the version alone causes the
  // refusal.
  v2.replace(v2.find("schema_version: 1"), 17, "schema_version: 2");
  // Covers empty text, two documents in one text, another schema version and broken UTF-8. Indexes
  // in the messages count bytes: in the last case `a: ` takes up 0 to 2, and the character
  // starting at 3 is cut off after two of its three bytes.
  struct Case {
    std::string bytes;
    std::string message;  // a part of the text
  } cases[] = {
      {"", "invalid import: EOF while parsing a value"},
      {good + "---\n" + good, "invalid import: "},
      {v2, "invalid import: unsupported game profile export"},
      {good + "\xFF", "invalid import: invalid utf-8 sequence of 1 bytes from index " +
                          std::to_string(good.size())},
      {"a: \xE2\x82", "invalid import: incomplete utf-8 byte sequence from index 3"},
  };
  for (const auto& c : cases) {
    auto doc = read_import(c.bytes, GameSessionKind::Run8);
    ASSERT_FALSE(doc) << c.bytes;
    EXPECT_TRUE(std::holds_alternative<import_issue::Invalid>(issue_of(doc.error())));
    // Only a part of the text is compared, since the case with two documents gives just the
    // prefix.
    EXPECT_NE(doc.error().to_string().find(c.message), std::string::npos)
        << doc.error().to_string();
  }
}

TEST(ExchangeTest, AnotherGameKindIsAMismatchNamingBoth) {
  auto doc = read_import(export_of(run8_profile(), GameSessionKind::Tsw6, true, true),
                         GameSessionKind::Run8);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().to_string(), "game kind mismatch");
  EXPECT_EQ(doc.error().command_text(),
            R"({"game_kind_mismatch":{"file_kind":"tsw6","session_kind":"run8"}})");
}

TEST(ExchangeTest, UnsupportedEndpointsRefuseOrAreCleared) {
  auto doc = read_import(export_of(run8_profile(), GameSessionKind::Run8, true, true),
                         GameSessionKind::Run8);
  ASSERT_TRUE(doc);
  // An untouched copy to compare with, because target is handed to several calls.
  const GameProfile before = bare_profile();

  GameProfile target = before;
  // `1` is in this catalog and `bell` is not, so only the bell control is named. The refusal comes
  // before anything is written to target.
  auto refused = take_import_parts(*doc, {true, true, std::nullopt, false},
                                   EndpointCatalogKind::Run8Udp, target);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().command_text(), R"({"unsupported_endpoints":{"controls":["bell"]}})");
  EXPECT_EQ(target, before);

  // No catalog: every bound control is reported, unbound ones never.
  refused = take_import_parts(*doc, {true, false, std::nullopt, false}, EndpointCatalogKind::None,
                              target);
  ASSERT_FALSE(refused);
  EXPECT_EQ(std::get<import_issue::UnsupportedEndpoints>(issue_of(refused.error())).controls,
            (std::vector<std::string>{"horn", "bell"}));

  // With clearing on, the control itself stays and loses just its endpoint: all three remain, and
  // the horn keeps `1`.
  ASSERT_TRUE(take_import_parts(*doc, {true, false, std::nullopt, true},
                                EndpointCatalogKind::Run8Udp, target));
  ASSERT_EQ(target.controls.size(), 3u);
  EXPECT_EQ(target.controls[0].endpoint, "1");
  EXPECT_FALSE(target.controls[1].endpoint);
  EXPECT_EQ(target.mapping_blueprint, run8_profile().mapping_blueprint);
  EXPECT_EQ(target.bindings, before.bindings);  // control part only
}

TEST(ExchangeTest, PartsTakenFollowTheOptions) {
  GameProfile supported = run8_profile();
  // Removes the bell control, so no endpoint refusal can hide the outcome of the part checks.
  supported.controls.erase(supported.controls.begin() + 1);
  const GameProfile before = bare_profile();
  // In the fourth row both parts are wanted but only the mapping is there; the whole import is
  // refused instead of taking what is available.
  struct Case {
    bool control, mapping;  // exported parts
    bool take_control, take_mapping;
    std::string refusal;  // empty: taken
  } cases[] = {
      {true, true, true, true, ""},
      {true, false, false, true, "invalid import: export has no mapping profile"},
      {false, true, true, false, "invalid import: export has no control profile"},
      {false, true, true, true, "invalid import: export has no control profile"},
      {true, true, false, true, ""},
  };
  for (const auto& c : cases) {
    auto doc = read_import(export_of(supported, GameSessionKind::Run8, c.control, c.mapping),
                           GameSessionKind::Run8);
    ASSERT_TRUE(doc);
    GameProfile target = before;
    auto taken = take_import_parts(*doc, {c.take_control, c.take_mapping, std::nullopt, false},
                                   EndpointCatalogKind::Run8Udp, target);
    if (!c.refusal.empty()) {
      ASSERT_FALSE(taken);
      EXPECT_EQ(taken.error().to_string(), c.refusal);
      EXPECT_EQ(target, before);
      continue;
    }
    ASSERT_TRUE(taken) << taken.error().to_string();
    EXPECT_EQ(target.controls, c.take_control ? supported.controls : before.controls);
    // The blueprint travels with the control part, so it depends on take_control; only the
    // bindings depend on take_mapping.
    EXPECT_EQ(target.mapping_blueprint,
              c.take_control ? supported.mapping_blueprint : before.mapping_blueprint);
    EXPECT_EQ(target.bindings, c.take_mapping ? supported.bindings : before.bindings);
  }
}

TEST(ExchangeTest, OlderTopLevelPartsAreReadWhenTheyHoldSomething) {
  // This header has no part of its own. The cases add parts at the top level, where the older form
  // keeps them.
  const std::string header =
      "schema_version: 1\nexport_kind: game_profile\ngame_session_kind: run8\n"
      "profile_name: Old\nexported_at: 2025-03-01T07:05:09Z\n";
  auto old = read_import(header +
                             "controls:\n- {id: horn, name: Horn, control_type: button}\n"
                             "mapping_blueprint: {a: 1}\nbindings: {}\n",
                         GameSessionKind::Run8);
  ASSERT_TRUE(old) << old.error().to_string();
  GameProfile target = bare_profile();
  ASSERT_TRUE(take_import_parts(*old, {true, false, std::nullopt, false},
                                EndpointCatalogKind::Run8Udp, target));
  EXPECT_EQ(target.mapping_blueprint, (nlohmann::json{{"a", 1}}));
  // The top-level bindings are an empty object. That counts as holding nothing, so there is no
  // mapping part to take.
  EXPECT_EQ(take_import_parts(*old, {false, true, std::nullopt, false},
                              EndpointCatalogKind::Run8Udp, target)
                .error()
                .to_string(),
            "invalid import: export has no mapping profile");

  // An explicit mapping_profile counts as present even if its bindings are null, whereas an empty
  // top-level controls list doesn't count as a control part.
  auto null_bindings = read_import(header + "controls: []\nmapping_profile: {bindings: null}\n",
                                   GameSessionKind::Run8);
  ASSERT_TRUE(null_bindings);
  ASSERT_TRUE(take_import_parts(*null_bindings, {false, true, std::nullopt, false},
                                EndpointCatalogKind::Run8Udp, target));
  // The null is taken over as a value and replaces the bindings the target had.
  EXPECT_TRUE(target.bindings.is_null());
  EXPECT_FALSE(take_import_parts(*null_bindings, {true, false, std::nullopt, false},
                                 EndpointCatalogKind::Run8Udp, target));
}

TEST(ExchangeTest, NewProfilesAreCustomAndNamedByTheDocument) {
  GameProfileExport doc;
  // The padding includes a no-break space, so trimming has to cover more than ASCII blanks.
  doc.profile_name = "\u00A0 Imported \t";
  const auto now = at(2026, 1, 2, 3, 4, 5);
  const auto session = testing::uuid("11111111-2222-4333-8444-555555555555");

  // Without a base the profile starts with no controls, an empty array of bindings and an empty
  // blueprint object. Both times are the one passed in.
  GameProfile fresh = new_import_profile(doc, session, nullptr, now);
  EXPECT_EQ(fresh.name, "Imported");
  EXPECT_EQ(fresh.id.version(), 4);
  EXPECT_EQ(fresh.session_id, session);
  EXPECT_TRUE(fresh.controls.empty());
  EXPECT_EQ(fresh.bindings, nlohmann::json::array());
  EXPECT_EQ(fresh.mapping_blueprint, nlohmann::json::object());
  EXPECT_FALSE(fresh.stock_id || fresh.based_on);
  EXPECT_EQ(fresh.created_at, now);
  EXPECT_EQ(fresh.modified_at, now);

  GameProfile base = run8_profile();
  // Makes the base a stock profile, to show that its copy doesn't become one too.
  base.stock_id = "run8";
  // With a base, the contents are copied under a new id, and based_on refers back to the base. The
  // stock id is not carried over.
  GameProfile copy = new_import_profile(doc, session, &base, now);
  EXPECT_NE(copy.id, base.id);
  EXPECT_EQ(copy.controls, base.controls);
  EXPECT_EQ(copy.bindings, base.bindings);
  EXPECT_EQ(copy.mapping_blueprint, base.mapping_blueprint);
  EXPECT_FALSE(copy.stock_id);
  EXPECT_EQ(copy.based_on, base.id.to_string());
}

}  // namespace
}  // namespace game_sessions
