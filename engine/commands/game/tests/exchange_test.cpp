// Session game profile export and import, and the game storage's files.
#include "engine/commands/game/exchange.hpp"

#include <sys/stat.h>

#include <fstream>

#include "engine/commands/diagnostics/diagnostics.hpp"
#include "engine/commands/game/blueprints.hpp"
#include "engine/commands/game/session_profiles.hpp"
#include "engine/commands/game/sessions.hpp"
#include "game_fixture.hpp"
#include "profiles/game/result_forms.hpp"

namespace {

namespace game = engine::commands::game;
using game::GameProfileExportArgument;
using game_test::decoded;
using nlohmann::json;
using ojson = nlohmann::ordered_json;
using engine::core::events::GameSessionsChanged;
using ImportOptions = std::optional<profiles::game::GameProfileImportArgument>;
using profiles::game::ReadyGameProfileImportOptions;

// Runs the export and import operations of the game module against a test engine and checks the
// text, JSON and files they give. The fixture creates a session, builds a profile in it and
// exports that profile to text; the import tests feed the text back, sometimes with one header
// line swapped, so they depend on the exact header layout checked in ExportOptions. Expected
// successes go through ok and expected refusals through error_of, while import hands back the raw
// answer so that a test can look at either side. Files are written under home(), and relative
// paths appear only where a refusal is expected.
constexpr const char* kStockGameProfile = "44444444-4444-4444-8444-444444444444";

class ExchangeCommands : public game_test::GameCommandTest {
 protected:
  // The kind is part of the name, so "tsw6" gives "Exchange tsw6". Two calls with one kind give
  // two sessions of the same name, which only the returned id tells apart.
  std::string new_session(const std::string& kind) {
    return ok(game::create_game_session(engine(), "Exchange " + kind, kind, std::nullopt))["id"];
  }
  // A profile with one button control on the endpoint "Throttle" and one binding.
  std::string new_profile(const std::string& session, const std::string& endpoint = "") {
    const std::string id = ok(game::create_game_profile(engine(), session, "Carried"))["id"];
    // The section has to exist before the control, because the control is added to "cab" by that
    // id.
    ok(game::add_blueprint_section(
        engine(), session, id,
        decoded<game_sessions::BlueprintSectionDraft>({{"id", "cab"}, {"name", "Cab"}})));
    json control = {{"id", "horn"}, {"name", "Horn"}, {"control_type", "button"}, {"key", "KeyH"}};
    // Without an endpoint the key is left out altogether instead of being sent as an empty string.
    if (!endpoint.empty()) control["endpoint"] = endpoint;
    ok(game::add_blueprint_control(engine(), session, id, "cab", std::nullopt,
                                   decoded<game_sessions::BlueprintControlDraft>(control)));
    // The binding carries a target and nothing else. ImportIntoASession compares the imported
    // bindings with exactly [{"target":"horn"}], so a field added here has to be added there too.
    ok(game::update_game_profile_bindings(engine(), session, id,
                                          json::array({{{"target", "horn"}}})));
    return id;
  }
  std::string exported(const std::string& session, const std::string& profile,
                       std::optional<GameProfileExportArgument> options = std::nullopt) {
    auto bytes = ok(game::export_game_profile(engine(), session, profile, options));
    std::string text;
    // The answer lists the file as JSON numbers, one for each byte, so 115 becomes the leading "s"
    // of schema_version.
    for (const auto& b : bytes) text.push_back(static_cast<char>(b.get<int>()));
    return text;
  }
  static GameProfileExportArgument export_options(const json& options) {
    return decoded<GameProfileExportArgument>(options);
  }
  static ImportOptions import_options(const json& options) {
    // JSON null stands for no options at all, which is not the same argument as an empty object.
    if (options.is_null()) return std::nullopt;
    return decoded<profiles::game::GameProfileImportArgument>(options);
  }
  // Returns the answer unopened, unlike the helpers that go through ok. The text is copied byte by
  // byte, so it may hold bytes that are not valid UTF-8.
  engine::commands::Answer import(const std::string& session, const std::string& text,
                                  const json& options = nullptr) {
    return call(game::import_game_profile(engine(), session,
                                          std::vector<std::uint8_t>(text.begin(), text.end()),
                                          import_options(options)));
  }
  static std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    // A pattern that is not found is recorded as a failure and the text comes back unchanged;
    // calling replace with npos would throw instead. Only the first occurrence is replaced.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  }
  static std::string read(const std::filesystem::path& path) {
    // A file that cannot be opened reads as an empty string, not as an error.
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  static common::Uuid uuid(const ojson& text) {
    return common::Uuid::parse(text.get<std::string>()).value();
  }
};

TEST_F(ExchangeCommands, ExportOptions) {
  const std::string session = new_session("tsw6");
  const std::string profile = new_profile(session, "Throttle");
  // Absent options, an empty object and an empty array must all mean the same: both parts are
  // exported as a bundle.
  for (const auto& options :
       {std::optional<GameProfileExportArgument>(), std::optional(export_options(json::object())),
        std::optional(export_options(json::array()))}) {
    const auto text = exported(session, profile, options);
    // rfind with position 0 can match only at the very start, so it returns 0 for the right prefix
    // and npos otherwise.
    EXPECT_EQ(text.rfind("schema_version: 1\nexport_kind: bundle\ngame_session_kind: tsw6\n", 0),
              0u)
        << text;
    EXPECT_NE(text.find("control_profile:"), std::string::npos);
    EXPECT_NE(text.find("mapping_profile:"), std::string::npos);
  }
  const auto mapping_only =
      exported(session, profile, export_options({{"include_control_profile", false}}));
  EXPECT_NE(mapping_only.find("export_kind: mapping_profile"), std::string::npos);
  EXPECT_EQ(mapping_only.find("control_profile:"), std::string::npos);
  // Options may also come as an array read by position: false is include_control_profile and true
  // is include_mapping_profile. With the header laid out as in the bundle, its first two lines
  // take 18 + 29 = 47 characters, so the 60 compared here reach past the export kind.
  EXPECT_EQ(exported(session, profile, export_options(json::array({false, true}))).substr(0, 60),
            mapping_only.substr(0, 60));
  const std::string absent = common::Uuid::new_v4().to_string();
  // The session does not exist either, yet the answer is about the missing parts, so the options
  // are checked before the session is looked up. The next call, with no options, gets as far as
  // the lookup and reports the session.
  EXPECT_EQ(
      error_of(game::export_game_profile(engine(), absent, absent,
                                         export_options({{"include_control_profile", false},
                                                         {"include_mapping_profile", false}}))),
      "invalid data: export must include at least one profile part");
  EXPECT_EQ(error_of(game::export_game_profile(engine(), absent, absent, std::nullopt)),
            "game session not found: " + absent);
}

TEST_F(ExchangeCommands, SavedExport) {
  const std::string session = new_session("tsw6");
  const std::string profile = new_profile(session);
  const auto target = home() / "saved.kestrelink-profile.yaml";
  // Far longer than the export, so that anything left of the old content would show up after the
  // save.
  std::ofstream(target) << std::string(20000, 'x');
  const auto save = [&](const std::filesystem::path& path) {
    return game::save_game_profile_export(engine(), session, profile, path.string(), std::nullopt);
  };
  ASSERT_TRUE(ok(save(target)).is_null());
  EXPECT_EQ(read(target).rfind("schema_version: 1\n", 0), 0u);
  // The pattern is 1 + 100 = 101 x characters in a row, which could only come from the old
  // content.
  EXPECT_EQ(read(target).find('x' + std::string(100, 'x')), std::string::npos) << "cut to length";

  // A missing parent folder is reported and not created, unlike the blueprint export in GameFiles,
  // which makes its folder.
  EXPECT_EQ(error_of(save(home() / "no-such-folder" / "p.yaml")), "No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(home() / "no-such-folder"));
  EXPECT_EQ(error_of(save("p.yaml")), "file path must be absolute");
  const auto fifo = home() / "export.fifo";
  // Opening a FIFO for writing normally blocks until a reader opens it, so the operation must
  // refuse it by file type instead of waiting.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(error_of(save(fifo)), "not a regular file");
}

TEST_F(ExchangeCommands, ImportIntoASession) {
  const std::string session = new_session("tsw6");
  const std::string profile = new_profile(session, "Throttle");
  const auto text = exported(session, profile);
  // Taken once the session and the profile exist; the two events expected below match the two
  // imports.
  auto log = bus();
  auto first = import(session, text);
  auto second = import(session, text);
  // error() is read only for an import that failed, hence the conditionals in the message.
  ASSERT_TRUE(first && second) << (first ? "" : first.error()) << (second ? "" : second.error());
  const auto a = ojson::parse(*first);
  const auto b = ojson::parse(*second);
  EXPECT_EQ(a.at("name"), "Carried");
  // The same text imported twice gives two profiles: the name is kept, but each has an id and a
  // file of its own.
  EXPECT_NE(a.at("id"), b.at("id"));
  EXPECT_NE(a.at("file_path"), b.at("file_path"));
  EXPECT_EQ(a.at("controls").at(0).at("endpoint"), "Throttle");
  // Waits for the events, which need not be in the log when the answers arrive. The count must be
  // exactly 2, so this has to finish before the next profile is created.
  EXPECT_TRUE(
      game_test::eventually([&] { return log.published<GameSessionsChanged>().size() == 2; }));

  // Into an existing profile: it keeps its identity and takes only the chosen part.
  const std::string target = ok(game::create_game_profile(engine(), session, "Target"))["id"];
  // Only the control part is switched off, so the mapping part is taken by default. The new target
  // had no controls and still has none, while its bindings become those of the file.
  auto into =
      import(session, text, {{"target_profile_id", target}, {"import_control_profile", false}});
  ASSERT_TRUE(into) << into.error();
  const auto t = ojson::parse(*into);
  EXPECT_EQ(t.at("id"), target);
  EXPECT_EQ(t.at("name"), "Target");
  EXPECT_TRUE(t.at("controls").empty());
  EXPECT_EQ(t.at("bindings").dump(), R"([{"target":"horn"}])");
}

TEST_F(ExchangeCommands, ImportIssuesAreAnsweredAsJson) {
  const std::string tsw = new_session("tsw6");
  const std::string run8 = new_session("run8");
  const std::string custom = new_session("custom");
  const std::string run8_profile = new_profile(run8);
  const auto run8_text = exported(run8, run8_profile);
  const auto tsw_text = exported(tsw, new_profile(tsw, "Throttle"));
  // Only the kind in the header changes, so the file passes the kind check for the custom session
  // and gets as far as the check of its endpoints, where "Throttle" is refused.
  const auto custom_text =
      replaced(tsw_text, "game_session_kind: tsw6", "game_session_kind: custom");
  // Each row holds the complete expected error. Issues with the file are answered as a JSON
  // object, a bad choice of options as plain text. The last row imports into a custom session
  // without profiles and still gets the kind mismatch, so the kind is checked before the need for
  // a template profile.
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
       exported(tsw, ok(game::list_game_profiles(engine(), tsw))[0]["id"],
                export_options({{"include_mapping_profile", false}})),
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
    auto answer = import(c.session, c.text, c.options);
    ASSERT_FALSE(answer) << *answer;
    EXPECT_EQ(answer.error(), c.error);
  }
  // 0xff and 0xfe never occur in valid UTF-8. Only the start of the answer is compared, which
  // leaves the wording of the message open.
  auto bad = import(tsw, std::string("\xff\xfe", 2));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind(R"({"kind":"invalid","message":)", 0), 0u);

  // Clearing the endpoints the session cannot serve: the control keeps its key.
  for (const json& options : {json(nullptr), json{{"clear_unsupported_endpoints", false}}}) {
    // This is the text that a plain import into the same session refused as unsupported_endpoints.
    // The operation clears the endpoint even when the options say clear_unsupported_endpoints is
    // false.
    auto cleared = ok(game::import_game_profile_clear_endpoints(
        engine(), custom, std::vector<std::uint8_t>(custom_text.begin(), custom_text.end()),
        import_options(options)));
    EXPECT_FALSE(cleared["controls"][0].contains("endpoint"));
    // The key was given as the string "KeyH" when the control was created and is read back as an
    // object with a code.
    EXPECT_EQ(cleared["controls"][0]["key"].dump(), R"({"code":"KeyH"})");
  }
  // A mapping-only import copies the session's first profile.
  const std::string empty = new_session("run8");
  // A new session has no profile to copy controls from, so the same text and options fail here and
  // succeed in run8, which has one.
  auto none = import(empty, run8_text, {{"import_control_profile", false}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "invalid data: mapping-only import needs an existing profile template");
  auto copy = import(run8, run8_text, {{"import_control_profile", false}});
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_EQ(ojson::parse(*copy)["based_on"], run8_profile);
}

TEST_F(ExchangeCommands, GameFiles) {
  auto definitions = ok(game::list_game_definitions(engine()));
  ASSERT_FALSE(definitions.empty());
  std::vector<std::string> keys;
  // The answer keeps its fields in the order they were written, so this comparison fixes the order
  // as well as the names.
  for (auto it = definitions[0].begin(); it != definitions[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "source", "stock_id",
                                            "file_path", "modified_at"}));
  // An unknown id is answered with null, not with an error; the mapping profile lookup below does
  // the same.
  EXPECT_TRUE(ok(game::get_game_definition(engine(), "no-such-game")).is_null());
  EXPECT_EQ(ok(game::get_game_definition(engine(), "tsw6"))["id"], "tsw6");
  EXPECT_TRUE(ok(game::get_mapping_profile(engine(), common::Uuid::new_v4())).is_null());

  // A blueprint round trip: the export makes its folder, the import installs a user copy.
  const auto blueprint = home() / "exports" / "tsw6.blueprint.json";
  ASSERT_TRUE(ok(game::export_game_blueprint(engine(), "tsw6", blueprint.string())).is_null());
  auto document = json::parse(read(blueprint));
  EXPECT_EQ(document["export_type"], "game_blueprint");
  document["game_definition"]["id"] = "my_tsw6";  // the store keeps stock definitions its own
  // The document was parsed into a json that sorts its keys, so the rewritten file may order them
  // differently from the export. The import must not depend on that order.
  std::ofstream(blueprint) << document.dump(2);
  auto imported = ok(game::import_game_blueprint(engine(), blueprint.string()));
  EXPECT_EQ(imported["game_definition_id"], "my_tsw6");
  // Checked before the id is parsed below, because uuid() needs a string.
  ASSERT_TRUE(imported["mapping_profile_id"].is_string());
  auto mapping = ok(game::get_mapping_profile(engine(), uuid(imported["mapping_profile_id"])));
  EXPECT_EQ(mapping["source"], "imported");

  const auto mapping_file = home() / "exports" / "mapping.json";
  ASSERT_TRUE(ok(game::export_mapping_profile(engine(), uuid(imported["mapping_profile_id"]),
                                              mapping_file.string()))
                  .is_null());
  // The file is a proper export of another kind, and the refusal names both the expected and the
  // found type.
  EXPECT_EQ(error_of(game::import_game_blueprint(engine(), mapping_file.string())),
            "Schema validation failed: expected GameBlueprint export, found MappingProfile");
  auto summary = ok(game::import_mapping_profile(engine(), mapping_file.string()));
  EXPECT_EQ(summary["source"], "imported");
  // The first mapping profile is still in the store, so the second import must get a new id
  // instead of replacing it.
  EXPECT_NE(summary["id"], imported["mapping_profile_id"]);
  EXPECT_EQ(error_of(game::export_game_blueprint(engine(), "nope", blueprint.string())),
            "Schema validation failed: game definition 'nope' not found");
}

TEST_F(ExchangeCommands, ReadyGameProfiles) {
  const auto stock = common::Uuid::parse(kStockGameProfile).value();
  const auto file = home() / "ready" / "tsw6.ready.json";
  // The "ready" folder does not exist yet, so the export has to create it. The last argument,
  // false, leaves the controller profile out, as the next check shows.
  ASSERT_TRUE(ok(game::export_ready_game_profile(engine(), stock, file.string(), false)).is_null());
  EXPECT_EQ(read(file).find("\"controller_profile\""), std::string::npos);
  auto installed = ok(game::import_ready_game_profile(
      engine(), file.string(), decoded<ReadyGameProfileImportOptions>(json::object())));
  // The stock profile keeps its id. The installed copy is the user's own: it has no stock id,
  // cannot be reset and can be deleted.
  EXPECT_NE(installed["id"], kStockGameProfile);
  EXPECT_EQ(installed["source"], "imported");
  EXPECT_TRUE(installed["stock_id"].is_null());
  EXPECT_FALSE(installed["can_reset"].get<bool>());
  EXPECT_TRUE(installed["can_delete"].get<bool>());

  const auto absent = common::Uuid::new_v4();
  EXPECT_EQ(error_of(game::export_ready_game_profile(engine(), absent, (home() / "x.json").string(),
                                                     true)),
            "Profile " + absent.to_string() + " not found in library");
  // A failed export must not leave an empty file behind.
  EXPECT_FALSE(std::filesystem::exists(home() / "x.json"));
}

// Every operation that takes a file path refuses a relative one before touching anything.
TEST_F(ExchangeCommands, FilePathsMustBeAbsolute) {
  const auto id = common::Uuid::new_v4();
  const auto stock = common::Uuid::parse(kStockGameProfile).value();
  const std::string rel = "rel.json";
  // The random id belongs to no mapping profile, yet the path error is expected for it too, so the
  // path is checked before the lookup.
  runtime::Task<engine::commands::Answer> refused[] = {
      game::export_game_blueprint(engine(), "tsw6", rel),
      game::import_game_blueprint(engine(), rel),
      game::export_mapping_profile(engine(), id, rel),
      game::import_mapping_profile(engine(), rel),
      game::export_ready_game_profile(engine(), stock, rel, false),
      game::import_ready_game_profile(engine(), rel,
                                      decoded<ReadyGameProfileImportOptions>(json::object())),
  };
  for (auto& task : refused) {
    // The task is moved out of the array because error_of takes it over; each one can be run only
    // once.
    EXPECT_EQ(error_of(std::move(task)), "IO error at rel.json: file path must be absolute");
  }
  // The log export is checked for a fragment only, not for the full wording that the game
  // operations share.
  EXPECT_EQ(error_of(engine::commands::diagnostics::export_logs(engine(), rel))
                    .find("must be absolute") != std::string::npos,
            true);
}

}  // namespace
