/*
 * Checks the texts of store errors, the membership rules of the endpoint catalogs and the
 * gathering of input identifiers from nested JSON. Errors have two texts, a short one for display
 * and one for commands, which carries the details of a refused import as JSON. The catalog cases
 * compare names exactly as written.
 */
#include <gtest/gtest.h>

#include "game_sessions/endpoints.hpp"
#include "game_sessions/error.hpp"
#include "game_sessions/tests/fixtures.hpp"

namespace game_sessions {
namespace {

TEST(ErrorTest, DisplayAndCommandTexts) {
  const auto id = testing::uuid("0F1E2D3C-4B5A-4678-9ABC-DEF012345678");
  // The display text of a mismatch or of unsupported endpoints leaves out the kinds and control
  // names. Ids are printed in lower case, though this one was given in upper case.
  const std::vector<std::pair<Error, std::string>> texts = {
      {Error::io("/data/s/session.yaml", "Permission denied"),
       "io error at /data/s/session.yaml: Permission denied"},
      {Error::json("/data/library.json", "x"), "json error at /data/library.json: x"},
      {Error::session_not_found(id),
       "game session not found: 0f1e2d3c-4b5a-4678-9abc-def012345678"},
      {Error::profile_not_found(id),
       "game profile not found: 0f1e2d3c-4b5a-4678-9abc-def012345678"},
      {Error::stock_item_required(), "stock item required"},
      {Error::custom_item_required(), "custom item required"},
      {Error::invalid_data("session file has no parent"),
       "invalid data: session file has no parent"},
      {Error::import_refused(
           import_issue::GameKindMismatch{GameSessionKind::Tsw6, GameSessionKind::Run8}),
       "game kind mismatch"},
      {Error::import_refused(import_issue::UnsupportedEndpoints{{"horn", "bell"}}),
       "unsupported endpoints"},
      {Error::import_refused(import_issue::Invalid{"unsupported game profile export"}),
       "invalid import: unsupported game profile export"},
  };
  for (const auto& [error, text] : texts) EXPECT_EQ(error.to_string(), text);
  EXPECT_EQ(
      Error::import_refused(import_issue::UnsupportedEndpoints{{"horn", "bell"}}).command_text(),
      R"({"unsupported_endpoints":{"controls":["horn","bell"]}})");
  // An error without import details has the same plain text in both forms, so a caller can't
  // assume that the command text is JSON.
  EXPECT_EQ(Error::stock_item_required().command_text(), "stock item required");
}

TEST(EndpointCatalogTest, MembershipIsExact) {
  struct Case {
    EndpointCatalogKind kind;
    std::string endpoint;
    bool supported;
  };
  // Names are compared as text, without trimming, case folding or number parsing: `18` is a
  // member, but `018` and ` 18` are not. The last catalog has both `Throttle` and `THROTTLE` as
  // entries, yet still refuses `throttle`.
  const std::vector<Case> cases = {
      {EndpointCatalogKind::None, "", false},
      {EndpointCatalogKind::None, "Throttle", false},
      {EndpointCatalogKind::OpenRailsHttp, "THROTTLE", true},
      {EndpointCatalogKind::OpenRailsHttp, "Throttle", false},
      {EndpointCatalogKind::OpenRailsHttp, "throttle", false},
      {EndpointCatalogKind::Run8Udp, "18", true},
      {EndpointCatalogKind::Run8Udp, "100", true},
      {EndpointCatalogKind::Run8Udp, "17", false},
      {EndpointCatalogKind::Run8Udp, "018", false},
      {EndpointCatalogKind::Run8Udp, " 18", false},
      {EndpointCatalogKind::TscRailDriver, "Doors", true},
      {EndpointCatalogKind::TscRailDriver, "Pantograph", false},
      {EndpointCatalogKind::TswCatalog, "Throttle", true},
      {EndpointCatalogKind::TswCatalog, "THROTTLE", true},
      {EndpointCatalogKind::TswCatalog, "throttle", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(endpoint_supported(c.kind, c.endpoint).value(), c.supported)
        << name_of(c.kind) << " " << c.endpoint;
  }
  // Fixed sizes reveal an entry added or lost by accident.
  EXPECT_EQ(endpoint_names(EndpointCatalogKind::TscRailDriver)->size(), 14u);
  EXPECT_EQ(endpoint_names(EndpointCatalogKind::Run8Udp)->size(), 29u);
  EXPECT_EQ(endpoint_names(EndpointCatalogKind::OpenRailsHttp)->size(), 12u);

  // The search enters arrays and objects at any depth but takes only strings stored under the key.
  // `A` and the nested `B` are found, while the number 5 and the bare array element are passed
  // over.
  std::set<std::string> found;
  collect_input_identifiers(
      nlohmann::json::parse(R"([{"input_identifier":"A","x":{"input_identifier":5,)"
                            R"("y":[{"input_identifier":"B"}]}},"input_identifier"])"),
      found);
  EXPECT_EQ(found, (std::set<std::string>{"A", "B"}));
}

}  // namespace
}  // namespace game_sessions
