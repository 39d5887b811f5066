// Session game profile export and import, and the game storage's files, through the command
// table.
#include <sys/stat.h>

#include <fstream>

#include "app/record_types.hpp"
#include "command_fixture.hpp"

namespace {

using nlohmann::json;
using ojson = nlohmann::ordered_json;
using engine::core::events::GameSessionsChanged;

constexpr const char* kStockGameProfile = "44444444-4444-4444-8444-444444444444";

// The helpers build their state through the same commands the tests check, so each test starts
// from a session it made itself and passes profiles around as export text.
class ExchangeCommands : public app_test::CommandTest {
 protected:
  // The display name comes from the kind alone, so two sessions of one kind share a name and
  // differ by id.
  static std::string new_session(const std::string& kind) {
    return ok("create_game_session", {{"displayName", "Exchange " + kind}, {"kind", kind}})["id"];
  }
  // A profile with one button control on the endpoint "Throttle" and one binding.
  static std::string new_profile(const std::string& session, const std::string& endpoint = "") {
    // The order matters: the section "cab" has to exist before the control names it, and the
    // binding then targets the control by its id "horn". Each request starts as a copy of the same
    // two ids.
    const std::string id =
        ok("create_game_profile", {{"sessionId", session}, {"name", "Carried"}})["id"];
    json ids{{"sessionId", session}, {"profileId", id}};
    json section = ids;
    section["draft"] = {{"id", "cab"}, {"name", "Cab"}};
    ok("add_blueprint_section", section);
    json control = ids;
    control["sectionId"] = "cab";
    control["draft"] = {
        {"id", "horn"}, {"name", "Horn"}, {"control_type", "button"}, {"key", "KeyH"}};
    // The endpoint is left out altogether when none is given, rather than sent as an empty string.
    if (!endpoint.empty()) control["draft"]["endpoint"] = endpoint;
    ok("add_blueprint_control", control);
    json bindings = ids;
    bindings["bindings"] = json::array({{{"target", "horn"}}});
    ok("update_game_profile_bindings", bindings);
    return id;
  }
  // Answers the export as text. The command returns an array of byte values, and null options ask
  // for its defaults.
  static std::string exported(const std::string& session, const std::string& profile,
                              json options = nullptr) {
    auto bytes = ok("export_game_profile",
                    {{"sessionId", session}, {"profileId", profile}, {"options", options}});
    std::string text;
    for (const auto& b : bytes) text.push_back(static_cast<char>(b.get<int>()));
    return text;
  }
  // The inverse of the loop in exported(). Going through unsigned char keeps high bytes positive:
  // 0xff is sent as 255, where a signed char would give -1.
  static json bytes_of(const std::string& text) {
    json out = json::array();
    for (unsigned char c : text) out.push_back(c);
    return out;
  }
  // Hands back the success flag with the raw JSON text, instead of going through ok() or
  // error_of(), so one helper serves both accepted and refused imports. A refusal's text is itself
  // a JSON string and needs one parse to read.
  static std::pair<bool, std::string> import(const std::string& session, const std::string& text,
                                             json options = nullptr,
                                             const char* cmd = "import_game_profile") {
    return call(cmd, json{{"sessionId", session}, {"data", bytes_of(text)}, {"options", options}});
  }
  // Changes the first occurrence only. If the text is not there, the test is marked failed and
  // goes on with the text unchanged, so a changed export format shows up here and not as a
  // puzzling import answer.
  static std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  }
  // A file that cannot be opened reads as an empty string.
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
};

TEST_F(ExchangeCommands, ExportOptions) {
  const std::string session = new_session("tsw6");
  const std::string profile = new_profile(session, "Throttle");
  // Null, an empty object and an empty array all mean the defaults, which put both parts in a
  // bundle.
  for (const json& options : {json(nullptr), json::object(), json::array()}) {
    const auto text = exported(session, profile, options);
    // A search from the end that may match only at position 0 is a prefix test, so the order of
    // these three header lines is checked too.
    EXPECT_EQ(text.rfind("schema_version: 1\nexport_kind: bundle\ngame_session_kind: tsw6\n", 0),
              0u)
        << text;
    EXPECT_NE(text.find("control_profile:"), std::string::npos);
    EXPECT_NE(text.find("mapping_profile:"), std::string::npos);
  }
  const auto mapping_only = exported(session, profile, {{"include_control_profile", false}});
  EXPECT_NE(mapping_only.find("export_kind: mapping_profile"), std::string::npos);
  EXPECT_EQ(mapping_only.find("control_profile:"), std::string::npos);
  // Options may also come as an array, read by position: false is the control profile and true the
  // mapping profile. With the header order seen above, 60 characters cover the schema version (18
  // with its line end) and the export kind (29), which is where the two forms would differ.
  EXPECT_EQ(exported(session, profile, json::array({false, true})).substr(0, 60),
            mapping_only.substr(0, 60));
  // There are two options, so a third element is refused as a bad argument.
  EXPECT_NE(error_of("export_game_profile", json{{"sessionId", session},
                                                 {"profileId", profile},
                                                 {"options", json::array({true, true, true})}})
                .find("invalid args `options` for command `export_game_profile`"),
            std::string::npos);
  // The session does not exist, yet the first answer is about the missing parts: that check comes
  // before the lookup. With default options the same ids get as far as the session and fail there.
  const std::string absent = common::Uuid::new_v4().to_string();
  EXPECT_EQ(
      error_of("export_game_profile",
               json{{"sessionId", absent},
                    {"profileId", absent},
                    {"options",
                     {{"include_control_profile", false}, {"include_mapping_profile", false}}}}),
      "invalid data: export must include at least one profile part");
  EXPECT_EQ(error_of("export_game_profile", json{{"sessionId", absent}, {"profileId", absent}}),
            "game session not found: " + absent);
}

TEST_F(ExchangeCommands, SavedExport) {
  const std::string session = new_session("tsw6");
  const std::string profile = new_profile(session);
  const auto target = home() / "saved.kestrelink-profile.yaml";
  // The old content is made much longer than the export. The temporary stream closes at the end of
  // the statement, so the file is complete before the command writes to it.
  std::ofstream(target) << std::string(20000, 'x');
  json args{{"sessionId", session}, {"profileId", profile}, {"filePath", target.string()}};
  ASSERT_TRUE(ok("save_game_profile_export", args).is_null());
  EXPECT_EQ(read(target).rfind("schema_version: 1\n", 0), 0u);
  // A write that did not shorten the file would leave a long tail of x after the new text; a run
  // of 101 of them is looked for.
  EXPECT_EQ(read(target).find('x' + std::string(100, 'x')), std::string::npos) << "cut to length";

  // This command does not create a missing parent folder, unlike the blueprint export in
  // GameFiles.
  args["filePath"] = (home() / "no-such-folder" / "p.yaml").string();
  EXPECT_EQ(error_of("save_game_profile_export", args), "No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(home() / "no-such-folder"));
  args["filePath"] = "p.yaml";
  EXPECT_EQ(error_of("save_game_profile_export", args), "file path must be absolute");
  // Opening a FIFO for writing normally waits for a reader, and there is none here, so the command
  // has to refuse it instead of hanging.
  const auto fifo = home() / "export.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  args["filePath"] = fifo.string();
  EXPECT_EQ(error_of("save_game_profile_export", args), "not a regular file");
}

TEST_F(ExchangeCommands, ImportIntoASession) {
  const std::string session = new_session("tsw6");
  const std::string profile = new_profile(session, "Throttle");
  const auto text = exported(session, profile);
  // The log is taken before the imports, so that neither event can be missed.
  auto log = bus();
  // The same text goes in twice: each import has to make a profile of its own, with its own id and
  // file, even though the name is the same.
  auto [first_ok, first] = import(session, text);
  auto [second_ok, second] = import(session, text);
  ASSERT_TRUE(first_ok && second_ok) << first << second;
  const auto a = ojson::parse(first);
  const auto b = ojson::parse(second);
  EXPECT_EQ(a["name"], "Carried");
  EXPECT_NE(a["id"], b["id"]);
  EXPECT_NE(a["file_path"], b["file_path"]);
  EXPECT_EQ(a["controls"][0]["endpoint"], "Throttle");
  // Events may arrive after the answers, so the count is waited for. It stands before the import
  // into the target, which is not part of the two.
  EXPECT_TRUE(
      app_test::eventually([&] { return log.published<GameSessionsChanged>().size() == 2; }));

  // Into an existing profile: it keeps its identity and takes only the chosen part.
  const std::string target =
      ok("create_game_profile", {{"sessionId", session}, {"name", "Target"}})["id"];
  // The target was created without controls and the control part is switched off, so its controls
  // stay empty while the binding to "horn" arrives, although the target has no such control.
  auto [into_ok, into] =
      import(session, text, {{"target_profile_id", target}, {"import_control_profile", false}});
  ASSERT_TRUE(into_ok) << into;
  const auto t = ojson::parse(into);
  EXPECT_EQ(t["id"], target);
  EXPECT_EQ(t["name"], "Target");
  EXPECT_TRUE(t["controls"].empty());
  EXPECT_EQ(t["bindings"].dump(), R"([{"target":"horn"}])");
}

TEST_F(ExchangeCommands, ImportIssuesAreAnsweredAsJson) {
  const std::string tsw = new_session("tsw6");
  const std::string run8 = new_session("run8");
  const std::string custom = new_session("custom");
  const std::string run8_profile = new_profile(run8);
  const auto run8_text = exported(run8, run8_profile);
  const auto tsw_text = exported(tsw, new_profile(tsw, "Throttle"));
  // Only the kind in the header is changed. The file then passes as one for a custom session, and
  // the import gets as far as the endpoint "Throttle", which that session cannot serve.
  const auto custom_text =
      replaced(tsw_text, "game_session_kind: tsw6", "game_session_kind: custom");
  // Each case differs from an acceptable import in one respect. The last one leaves the control
  // profile out and is still refused for its kind, so the kind matters for a mapping-only import
  // as well.
  struct Case {
    std::string session;
    std::string text;
    json options;
    std::string error;
  } cases[] = {
      {tsw, run8_text, nullptr,
       R"({"kind":"game_kind_mismatch","file_kind":"run8","session_kind":"tsw6"})"},
      {custom, custom_text, nullptr, R"({"kind":"unsupported_endpoints","controls":["horn"]})"},
      {tsw, replaced(tsw_text, "schema_version: 1", "schema_version: 2"), nullptr,
       R"({"kind":"invalid","message":"unsupported game profile export"})"},
      {tsw,
       exported(tsw, ok("list_game_profiles", {{"sessionId", tsw}})[0]["id"],
                {{"include_mapping_profile", false}}),
       nullptr, R"({"kind":"invalid","message":"export has no mapping profile"})"},
      {tsw,
       tsw_text,
       {{"import_control_profile", false}, {"import_mapping_profile", false}},
       "invalid data: import must include at least one profile part"},
      {new_session("custom"),
       tsw_text,
       {{"import_control_profile", false}},
       R"({"kind":"game_kind_mismatch","file_kind":"tsw6","session_kind":"custom"})"},
  };
  for (const auto& c : cases) {
    auto [success, text] = import(c.session, c.text, c.options);
    ASSERT_FALSE(success) << text;
    // The parse takes off the outer JSON string. What is left is either plain text or, for the
    // structured refusals, the text of a JSON object.
    EXPECT_EQ(json::parse(text).get<std::string>(), c.error);
    // Only the structured refusals have a declared record; "invalid data: ..." is plain text and
    // would not parse. The check ties the expected texts to the shape declared under that name.
    if (c.error.starts_with("{")) {
      EXPECT_EQ(codec::shape_mismatch(app::record_types::declared("GameProfileImportRefusal"),
                                      json::parse(c.error)),
                std::nullopt);
    }
  }
  // These two bytes are not valid UTF-8 and travel as 255 and 254. Only the start of the answer is
  // compared, since the rest is the wording of the message.
  auto [bad_ok, bad] = import(tsw, std::string("\xff\xfe", 2));
  ASSERT_FALSE(bad_ok);
  EXPECT_EQ(json::parse(bad).get<std::string>().rfind(R"({"kind":"invalid","message":)", 0), 0u);

  // Clearing the endpoints the session cannot serve: the control keeps its key.
  for (const json& options : {json(nullptr), json{{"clear_unsupported_endpoints", false}}}) {
    // The command itself decides: the endpoint is cleared even when the options say false.
    auto [cleared_ok, cleared] =
        import(custom, custom_text, options, "import_game_profile_clear_endpoints");
    ASSERT_TRUE(cleared_ok) << cleared;
    const auto p = ojson::parse(cleared);
    EXPECT_FALSE(p["controls"][0].contains("endpoint"));
    EXPECT_EQ(p["controls"][0]["key"].dump(), R"({"code":"KeyH"})");
  }
  // A mapping-only import copies the session's first profile.
  const std::string empty = new_session("run8");
  // The kind matches here, so the refusal comes from the session having no profile to copy. The
  // next import sends the same text to the session that has one.
  auto [none_ok, none] = import(empty, run8_text, {{"import_control_profile", false}});
  ASSERT_FALSE(none_ok);
  EXPECT_EQ(json::parse(none).get<std::string>(),
            "invalid data: mapping-only import needs an existing profile template");
  auto [copy_ok, copy] = import(run8, run8_text, {{"import_control_profile", false}});
  ASSERT_TRUE(copy_ok) << copy;
  EXPECT_EQ(ojson::parse(copy)["based_on"], run8_profile);
}

TEST_F(ExchangeCommands, GameFiles) {
  auto definitions = ok("list_game_definitions");
  ASSERT_FALSE(definitions.empty());
  std::vector<std::string> keys;
  for (auto it = definitions[0].begin(); it != definitions[0].end(); ++it) keys.push_back(it.key());
  // The order of the keys is compared along with their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "source", "stock_id",
                                            "file_path", "modified_at"}));
  // An unknown id is answered with null and is not an error; the mapping profile lookup below does
  // the same.
  EXPECT_TRUE(ok("get_game_definition", {{"id", "no-such-game"}}).is_null());
  EXPECT_EQ(ok("get_game_definition", {{"id", "tsw6"}})["id"], "tsw6");
  EXPECT_TRUE(ok("get_mapping_profile", {{"id", common::Uuid::new_v4().to_string()}}).is_null());

  // A blueprint round trip: the export makes its folder, the import installs a user copy.
  const auto blueprint = home() / "exports" / "tsw6.blueprint.json";
  // The folder "exports" does not exist yet, so this export has to create it.
  ASSERT_TRUE(
      ok("export_game_blueprint", {{"gameDefinitionId", "tsw6"}, {"filePath", blueprint.string()}})
          .is_null());
  auto document = json::parse(read(blueprint));
  EXPECT_EQ(document["export_type"], "game_blueprint");
  document["game_definition"]["id"] = "my_tsw6";  // the store keeps stock definitions its own
  std::ofstream(blueprint) << document.dump(2);
  auto imported = ok("import_game_blueprint", {{"filePath", blueprint.string()}});
  EXPECT_EQ(imported["game_definition_id"], "my_tsw6");
  ASSERT_TRUE(imported["mapping_profile_id"].is_string());
  auto mapping = ok("get_mapping_profile", {{"id", imported["mapping_profile_id"]}});
  EXPECT_EQ(mapping["source"], "imported");

  const auto mapping_file = home() / "exports" / "mapping.json";
  ASSERT_TRUE(ok("export_mapping_profile",
                 {{"id", imported["mapping_profile_id"]}, {"filePath", mapping_file.string()}})
                  .is_null());
  // A well-formed export of the wrong type is refused by its type, and the message names both.
  EXPECT_EQ(error_of("import_game_blueprint", json{{"filePath", mapping_file.string()}}),
            "Schema validation failed: expected GameBlueprint export, found MappingProfile");
  // The mapping is already installed under the id it was exported from, so the import has to give
  // the copy a new one.
  auto summary = ok("import_mapping_profile", {{"filePath", mapping_file.string()}});
  EXPECT_EQ(summary["source"], "imported");
  EXPECT_NE(summary["id"], imported["mapping_profile_id"]);
  EXPECT_EQ(error_of("export_game_blueprint",
                     json{{"gameDefinitionId", "nope"}, {"filePath", blueprint.string()}}),
            "Schema validation failed: game definition 'nope' not found");
}

TEST_F(ExchangeCommands, ReadyGameProfiles) {
  const auto file = home() / "ready" / "tsw6.ready.json";
  ASSERT_TRUE(ok("export_ready_game_profile", {{"id", kStockGameProfile},
                                               {"filePath", file.string()},
                                               {"includeControllerProfile", false}})
                  .is_null());
  // The key itself must be absent from the text; a null value would fail this check.
  EXPECT_EQ(read(file).find("\"controller_profile\""), std::string::npos);
  auto installed =
      ok("import_ready_game_profile", {{"filePath", file.string()}, {"options", json::object()}});
  // Importing a stock profile's export gives a separate user copy: a new id, no link to the stock
  // entry and so nothing to reset to, and free to be deleted.
  EXPECT_NE(installed["id"], kStockGameProfile);
  EXPECT_EQ(installed["source"], "imported");
  EXPECT_TRUE(installed["stock_id"].is_null());
  EXPECT_FALSE(installed["can_reset"].get<bool>());
  EXPECT_TRUE(installed["can_delete"].get<bool>());

  const std::string absent = common::Uuid::new_v4().to_string();
  EXPECT_EQ(error_of("export_ready_game_profile", json{{"id", absent},
                                                       {"filePath", (home() / "x.json").string()},
                                                       {"includeControllerProfile", true}}),
            "Profile " + absent + " not found in library");
  // The failed lookup must not leave an empty or partial file behind.
  EXPECT_FALSE(std::filesystem::exists(home() / "x.json"));
  // Null is refused here although an empty object was accepted above. The session import differs,
  // as it takes null for its defaults.
  EXPECT_NE(
      error_of("import_ready_game_profile", json{{"filePath", file.string()}, {"options", nullptr}})
          .find("invalid args `options`"),
      std::string::npos);
}

// Every command that takes a file path refuses a relative one before touching anything.
TEST_F(ExchangeCommands, FilePathsMustBeAbsolute) {
  // This id belongs to nothing, so an answer about the path shows that the path is checked before
  // the mapping profile is looked up.
  const std::string id = common::Uuid::new_v4().to_string();
  struct Case {
    const char* cmd;
    json args;
  } cases[] = {
      {"export_game_blueprint", {{"gameDefinitionId", "tsw6"}, {"filePath", "rel.json"}}},
      {"import_game_blueprint", {{"filePath", "rel.json"}}},
      {"export_mapping_profile", {{"id", id}, {"filePath", "rel.json"}}},
      {"import_mapping_profile", {{"filePath", "rel.json"}}},
      {"export_ready_game_profile",
       {{"id", kStockGameProfile}, {"filePath", "rel.json"}, {"includeControllerProfile", false}}},
      {"import_ready_game_profile", {{"filePath", "rel.json"}, {"options", json::object()}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(c.cmd, c.args), "IO error at rel.json: file path must be absolute") << c.cmd;
  }
  // The log export is held only to the common part of the message, not to the full text the loop
  // compares.
  EXPECT_EQ(error_of("export_logs", json{{"filePath", "rel.json"}}).find("must be absolute") !=
                std::string::npos,
            true);
}

}  // namespace
