// The game rows of the command table: how they read their arguments, the texts of a refused
// argument, and answers in the forms the page declares.
#include "app/record_types.hpp"
#include "command_fixture.hpp"

namespace {

using nlohmann::json;

// The id of a profile in the stock session kStockTsw, which the export below reads without
// creating anything first.
constexpr const char* kStockTswEn = "11111111-1111-4111-8111-111111111111";

class GameRows : public app_test::CommandTest {
 protected:
  // Creates a session through the command itself and returns the id from its answer, so each test
  // works on a session of its own.
  static std::string new_session(const std::string& kind) {
    return ok("create_game_session", {{"displayName", "Rows " + kind}, {"kind", kind}})["id"];
  }
};

// A refused argument is the answer, in the reader's words; the operation does not run.
TEST_F(GameRows, RefusedArgumentsAnswerTheReadersText) {
  const std::string session = new_session("custom");
  const std::string profile =
      ok("create_game_profile", {{"sessionId", session}, {"name", "Rows"}})["id"];
  // A controller profile, which belongs to no session, unlike the game profile above. Its name is
  // read again at the end to show that the refused update changed nothing.
  const std::string controller = ok("create_profile", {{"name", "Strict"}})["id"];
  const json ids{{"sessionId", session}, {"profileId", profile}};
  // Adds a case's own arguments to a copy of the two ids; a key given in both takes the case's
  // value.
  const auto with = [&](json more) {
    json args = ids;
    for (auto it = more.begin(); it != more.end(); ++it) args[it.key()] = it.value();
    return args;
  };
  // How much of the text is fixed: all of it, its start, or a part anywhere in it, for cases where
  // only the telling words are checked.
  enum class Match { Exact, Prefix, Contains };
  // Each case spoils one argument and leaves the others as the command needs them, so that the
  // refusal can only be about that one. The forms differ: a list where a record is due, a missing
  // field, an unknown variant, a wrong type. A null `options` is refused by
  // `import_ready_game_profile`, while `export_game_profile` accepts it in the next test: whether
  // null may stand for "not given" depends on the command's argument.
  struct Case {
    const char* cmd;
    json args;
    Match match;
    std::string text;
  } cases[] = {
      {"export_game_profile", with({{"options", json::array({true, true, true})}}), Match::Contains,
       "invalid args `options` for command `export_game_profile`"},
      {"import_ready_game_profile",
       {{"filePath", (home() / "ready.json").string()}, {"options", nullptr}},
       Match::Contains,
       "invalid args `options`"},
      {"update_profile",
       {{"id", controller}, {"profile", {{"schema_version", 4}}}},
       Match::Exact,
       "invalid args `profile` for command `update_profile`: missing field `name`"},
      {"get_profile", {{"id", "abc"}}, Match::Prefix, "invalid args `id` for command"},
      {"update_game_session",
       {{"id", session}, {"patch", {{"kind", "simrail"}}}},
       Match::Contains,
       "invalid args `patch` for command `update_game_session`"},
      {"update_game_profile", with({{"profile", {{"name", "x"}}}}), Match::Contains,
       "missing field `id`"},
      {"add_blueprint_control",
       with({{"sectionId", "cab"}, {"draft", {{"name", "x"}, {"control_type", "lever"}}}}),
       Match::Contains,
       "invalid args `draft` for command `add_blueprint_control`: unknown variant `lever`"},
      {"set_blueprint_control_key_assignment", with({{"controlId", "horn"}, {"key", 5}}),
       Match::Contains, "data did not match any variant of untagged enum RawChord"},
  };
  for (const auto& c : cases) {
    // Names the command in a failure, since all cases share the same expectations.
    SCOPED_TRACE(c.cmd);
    const auto text = error_of(c.cmd, c.args);
    switch (c.match) {
      case Match::Exact:
        EXPECT_EQ(text, c.text);
        break;
      case Match::Prefix:
        // Searching backwards from position 0 can match only at the start, so 0 means that the
        // answer begins with the text.
        EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
        break;
      case Match::Contains:
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
        break;
    }
  }
  // The update sent a document without a name; the old name still being there shows that nothing
  // was stored before the refusal.
  EXPECT_EQ(ok("get_profile", {{"id", controller}})["name"], "Strict");
}

// An optional argument that is null is not given, as when it is absent.
TEST_F(GameRows, NullOptionalArgumentsAreNotGiven) {
  // The key must be missing from the answer altogether; a `window_match` holding null would fail
  // here.
  EXPECT_FALSE(ok("create_game_session",
                  {{"displayName", "Null rule"}, {"kind", "custom"}, {"windowMatch", nullptr}})
                   .contains("window_match"));
  auto bytes =
      ok("export_game_profile",
         {{"sessionId", app_test::kStockTsw}, {"profileId", kStockTswEn}, {"options", nullptr}});
  std::string text;
  // The export answers with a JSON list of byte values, put together here into text so that its
  // first lines can be compared.
  for (const auto& b : bytes) text.push_back(static_cast<char>(b.get<int>()));
  EXPECT_EQ(text.rfind("schema_version: 1\nexport_kind: bundle\n", 0), 0u) << text;

  const std::string id = ok("create_profile", {{"name", "Active"}})["id"];
  // Both spellings of "no id" must clear the active profile. The profile is made active again in
  // each round; otherwise the second would find it already cleared and prove nothing.
  for (const json& args : {json{{"id", nullptr}}, json::object()}) {
    ASSERT_TRUE(ok("set_active_profile", {{"id", id}}).is_null());
    ASSERT_TRUE(ok("set_active_profile", args).is_null()) << args.dump();
    EXPECT_TRUE(ok("get_active_profile_id").is_null()) << args.dump();
  }
}

// The answers that the page reads by a declared record have that record's form.
TEST_F(GameRows, AnswersHaveTheDeclaredForms) {
  // One sample for each of three refusal kinds, as each brings different fields with it.
  for (const char* refusal :
       {R"({"kind":"game_kind_mismatch","file_kind":"run8","session_kind":"tsw6"})",
        R"({"kind":"unsupported_endpoints","controls":["horn"]})",
        R"({"kind":"invalid","message":"unsupported game profile export"})"}) {
    // No value means that the sample fits the declared record; otherwise the mismatch found is
    // shown in the failure.
    EXPECT_EQ(codec::shape_mismatch(app::record_types::declared("GameProfileImportRefusal"),
                                    json::parse(refusal)),
              std::nullopt)
        << refusal;
  }
  // A layout with used, aliased and left-out controls, so that every note form is there.
  const std::string id = ok("create_profile", {{"name", "Preview"}})["id"];
  // The horn is bound and so used, the sander has an alias, and the controls named in neither
  // place are the left-out ones.
  json doc = {{"schema_version", 4},
              {"name", "Preview"},
              {"bindings", json::array({{{"source", {{"device", "d"}, {"button", 0}}},
                                         {"target", "horn"},
                                         {"mode", {{"type", "momentary"}}}}})},
              {"aliases", {{"sander", "Sander"}}}};
  ASSERT_TRUE(ok("update_profile", {{"id", id}, {"profile", doc}}).is_null());
  auto preview = ok("preview_control_resolution", {{"layoutId", id}});
  // Writing the answer out and parsing it again gives the check a plain `nlohmann::json` made from
  // the answer's text.
  EXPECT_EQ(codec::shape_mismatch(app::record_types::declared("ControlResolution"),
                                  nlohmann::json::parse(preview.dump())),
            std::nullopt);
}

}  // namespace
