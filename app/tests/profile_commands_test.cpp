// The controller profile commands and the active profile commands through the command table.
#include <sys/stat.h>

#include <fstream>
#include <set>

#include "app/record_types.hpp"
#include "command_fixture.hpp"
#include "profiles/library.hpp"

namespace {

using nlohmann::json;
using ojson = nlohmann::ordered_json;

// The tests drive the command table by name with JSON arguments: ok hands back a command's answer
// and error_of the text of its refusal. The helpers here read the library back through the same
// commands or build the documents and messages to compare with.
class ProfileCommands : public app_test::CommandTest {
 protected:
  // An entry's file_path is relative to this folder, so a test joins the two to reach the stored
  // file.
  static std::filesystem::path library_folder() { return engine().profile_library->root(); }
  // Lists the profiles anew on each call, so it shows the entry as it stands after the last
  // command. An id without an entry gives null, and a field read from that null is null too; a
  // check that a field is null therefore needs another one that the entry exists.
  static ojson entry_of(const std::string& id) {
    for (const auto& e : ok("list_profiles"))
      if (e["id"] == id) return e;
    return ojson();
  }
  // The whole refusal is compared with this text, so a change in its wording has to be made here
  // as well.
  static std::string not_found(const std::string& id) {
    return "Profile " + id + " not found in library";
  }
  // Builds a document whose bindings are buttons 0 to bindings - 1, all on "horn" and without ids.
  // Tests pick a different count for each update, so the mapper's binding count tells which
  // document it runs. With 0 the list is still an array, where a default json value would be null.
  static json layout_document(const std::string& name, int bindings) {
    json list = json::array();
    for (int i = 0; i < bindings; ++i) {
      list.push_back({{"source", {{"device", "sdl:layout"}, {"button", i}}},
                      {"target", "horn"},
                      {"mode", {{"type", "momentary"}}}});
    }
    return {{"schema_version", 4}, {"name", name}, {"bindings", list}};
  }
};

TEST_F(ProfileCommands, CreateRenameDuplicateAndDelete) {
  auto a = ok("create_profile", {{"name", "Desk A"}});
  const std::string id = a["id"];
  EXPECT_EQ(a["source"], "user");
  EXPECT_EQ(a["version"], "1.0.0");
  EXPECT_TRUE(a["based_on"].is_null());
  // The file name is the slug of the name and the first eight characters of the id: "Desk A" gives
  // desk_a_, then those eight, then .yaml.
  EXPECT_EQ(a["file_path"], "user/desk_a_" + id.substr(0, 8) + ".yaml");
  // The answer is an ordered JSON value, which iterates in the order its keys were written, so
  // this comparison fixes the order of the fields as well as their names.
  auto keys = std::vector<std::string>();
  for (auto it = a.begin(); it != a.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "group", "description", "author",
                                            "version", "source", "file_path", "created_at",
                                            "modified_at", "based_on", "tags"}));

  auto doc = ok("get_profile", {{"id", id}});
  EXPECT_EQ(doc["schema_version"], 4);
  EXPECT_EQ(doc["name"], "Desk A");
  EXPECT_FALSE(doc.contains("description"));

  EXPECT_TRUE(ok("rename_profile", {{"id", id}, {"name", "Desk B"}}).is_null());
  EXPECT_EQ(entry_of(id)["name"], "Desk B");
  EXPECT_EQ(entry_of(id)["file_path"], a["file_path"]) << "the file keeps its name";

  // The copy is made after the rename, so its description and based_on must carry the name of that
  // moment, "Desk B", although the source's file is still called desk_a_.
  auto copy = ok("duplicate_profile", {{"source", id}, {"name", "Copy"}});
  EXPECT_EQ(copy["description"], "Copy of Desk B");
  EXPECT_EQ(copy["based_on"], "Desk B");

  // Names whose slug is empty, and a name given twice, still get files of their own.
  std::set<std::string> files;
  // The set refuses a path it already holds, which makes the insert below fail for a shared file.
  // The two profiles called "Twice" have the same slug, so only the id part keeps their files
  // apart. A null base is accepted and means no base.
  for (const char* name : {"", "!!!", "Twice", "Twice"}) {
    auto e = ok("create_profile", {{"name", name}, {"base", nullptr}});
    EXPECT_TRUE(files.insert(e["file_path"]).second) << name;
    if (std::string(name).empty() || name[0] == '!') {
      EXPECT_EQ(e["file_path"],
                "user/profile_" + e["id"].get<std::string>().substr(0, 8) + ".yaml");
    }
  }

  EXPECT_TRUE(ok("delete_profile", {{"id", id}}).is_null());
  EXPECT_TRUE(ok("get_profile", {{"id", id}}).is_null()) << "an id without an entry is no error";
  // Unlike get_profile, these four refuse an id without an entry, whether it names the profile
  // itself, the base or the source.
  EXPECT_EQ(error_of("delete_profile", json{{"id", id}}), not_found(id));
  EXPECT_EQ(error_of("rename_profile", json{{"id", id}, {"name", "x"}}), not_found(id));
  EXPECT_EQ(error_of("create_profile", json{{"name", "x"}, {"base", id}}), not_found(id));
  EXPECT_EQ(error_of("duplicate_profile", json{{"source", id}, {"name", "x"}}), not_found(id));

  // A profile whose file is already gone is deleted all the same.
  const std::string gone = copy["id"];
  std::filesystem::remove(library_folder() / copy["file_path"].get<std::string>());
  EXPECT_TRUE(ok("delete_profile", {{"id", gone}}).is_null());
  EXPECT_TRUE(entry_of(gone).is_null());
}

TEST_F(ProfileCommands, CopiesLoseBindingIds) {
  auto base = ok("create_profile", {{"name", "With ids"}});
  const std::string id = base["id"];
  auto doc = layout_document("With ids", 2);
  // The helper leaves ids out, so they are set here; without them the check on the copies would
  // hold for any copy.
  doc["bindings"][0]["id"] = 7;
  doc["bindings"][1]["id"] = 8;
  ASSERT_TRUE(ok("update_profile", {{"id", id}, {"profile", doc}}).is_null());
  for (const char* cmd : {"create_profile", "duplicate_profile"}) {
    // Both commands copy a profile but name the argument for it differently: base for
    // create_profile, source for duplicate_profile.
    json args = std::string(cmd) == "create_profile" ? json{{"name", "C"}, {"base", id}}
                                                     : json{{"name", "C"}, {"source", id}};
    auto copy = ok(cmd, args);
    auto bindings = ok("get_profile", {{"id", copy["id"]}})["bindings"];
    // Stops the test if the bindings were lost in copying, since the loop below would pass on an
    // empty list.
    ASSERT_EQ(bindings.size(), 2u) << cmd;
    for (const auto& b : bindings) EXPECT_FALSE(b.contains("id")) << cmd;
  }
}

TEST_F(ProfileCommands, ExportReplacesAndImportKeepsTheBytes) {
  const std::string id = ok("create_profile", {{"name", "Carried"}})["id"];
  const auto target = home() / "carried.yaml";
  // The old content is the longer one, so an export that wrote over it without truncating would
  // leave a tail and fail the byte comparison. The unnamed stream closes at the end of the
  // statement, before the command runs.
  std::ofstream(target) << "old content that is longer than the profile file will ever be";
  EXPECT_TRUE(ok("export_profile", {{"id", id}, {"filePath", target.string()}}).is_null());
  std::ifstream exported(target);
  const std::string bytes((std::istreambuf_iterator<char>(exported)), {});
  const auto stored = library_folder() / entry_of(id)["file_path"].get<std::string>();
  std::ifstream original(stored);
  EXPECT_EQ(bytes, std::string((std::istreambuf_iterator<char>(original)), {}));

  auto imported = ok("import_profile", {{"filePath", target.string()}});
  EXPECT_EQ(imported["source"], "imported");
  EXPECT_TRUE(imported["based_on"].is_null());
  std::ifstream copy(library_folder() / imported["file_path"].get<std::string>());
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(copy)), {}), bytes);

  // A file that breaks the schema is refused and nothing is copied.
  const auto bad = home() / "bad.yaml";
  std::ofstream(bad) << "name: 5\n";
  const auto before = ok("list_profiles").size();
  // rfind with position 0 finds the prefix only at the very start, so 0 means the message begins
  // with it; the validator's own words after it are left open.
  EXPECT_EQ(error_of("import_profile", json{{"filePath", bad.string()}})
                .rfind("Schema validation failed: ", 0),
            0u);
  EXPECT_EQ(ok("list_profiles").size(), before);
}

TEST_F(ProfileCommands, PathsMustBeAbsoluteAndWritable) {
  const std::string id = ok("create_profile", {{"name", "Paths"}})["id"];
  EXPECT_EQ(error_of("import_profile", json{{"filePath", "desk.yaml"}}),
            "IO error at desk.yaml: file path must be absolute");
  EXPECT_EQ(error_of("export_profile", json{{"id", id}, {"filePath", "out/desk.yaml"}}),
            "IO error at out/desk.yaml: file path must be absolute");
  // A FIFO would hold the command until something read it.
  const auto fifo = home() / "profile.fifo";
  // The path is absolute, so it gets past the check above and is refused for the kind of file it
  // names.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(error_of("export_profile", json{{"id", id}, {"filePath", fifo.string()}}),
            "IO error at " + fifo.string() + ": not a regular file");
}

TEST_F(ProfileCommands, UpdateStoresTheDocumentAndRefreshesOnlyTheActiveLayout) {
  auto entry = ok("create_profile", {{"name", "Layout"}});
  const std::string id = entry["id"];
  auto doc = layout_document("Layout", 2);
  doc["version"] = "2.0.0";
  doc["description"] = "Two buttons";
  // An unknown key at the top level does not make the update fail.
  doc["unexpected"] = true;
  ASSERT_TRUE(ok("update_profile", {{"id", id}, {"profile", doc}}).is_null());
  EXPECT_EQ(entry_of(id)["version"], "2.0.0");
  EXPECT_EQ(entry_of(id)["description"], "Two buttons");

  // Without version the entry keeps its version; without description it loses it.
  auto plain = layout_document("Layout renamed", 1);
  // A null blueprint counts as none: the stored document must come back without the key.
  plain["mapping_blueprint"] = nullptr;
  ASSERT_TRUE(ok("update_profile", {{"id", id}, {"profile", plain}}).is_null());
  EXPECT_EQ(entry_of(id)["version"], "2.0.0");
  EXPECT_TRUE(entry_of(id)["description"].is_null());
  EXPECT_EQ(entry_of(id)["name"], "Layout renamed");
  EXPECT_FALSE(ok("get_profile", {{"id", id}}).contains("mapping_blueprint"));

  // Not the active hardware layout, though the active profile: the mapper stays.
  ASSERT_TRUE(ok("set_active_profile", {{"id", id}}).is_null());
  // Taken once the profile is active, so that only the update can change it; a refresh would give
  // the mapper the three bindings of the new document.
  const auto before = mapper_bindings();
  ASSERT_TRUE(ok("update_profile", {{"id", id}, {"profile", layout_document("L", 3)}}).is_null());
  EXPECT_EQ(mapper_bindings(), before);

  // The active hardware layout: the mapper runs its new bindings once the command answers.
  ASSERT_TRUE(
      engine().profile_library->set_active_hardware_layout(common::Uuid::parse(id).value()));
  ASSERT_TRUE(ok("update_profile", {{"id", id}, {"profile", layout_document("L", 4)}}).is_null());
  EXPECT_EQ(mapper_bindings(), 4u);

  // Deleting it clears the layout and leaves the mapper with no bindings.
  ASSERT_TRUE(ok("delete_profile", {{"id", id}}).is_null());
  // The profile was both the active hardware layout and the active profile, so deleting it has to
  // clear both ids.
  EXPECT_TRUE(ok("get_active_hardware_layout_id").is_null());
  EXPECT_TRUE(ok("get_active_profile_id").is_null());
  EXPECT_EQ(mapper_bindings(), 0u);
}

TEST_F(ProfileCommands, UpdateRefusals) {
  const std::string id = ok("create_profile", {{"name", "Strict"}})["id"];
  // A well-formed id that no entry has: it passes the decoding of the arguments and is refused by
  // the lookup, while "abc" further down already fails in decoding.
  const std::string absent = common::Uuid::new_v4().to_string();
  EXPECT_EQ(error_of("update_profile", json{{"id", absent}, {"profile", layout_document("x", 0)}}),
            not_found(absent));
  auto bad = layout_document("Strict", 0);
  bad["controls"] = json::array({{{"id", "c"}, {"name", "C"}, {"type", "button"}}});
  EXPECT_EQ(error_of("update_profile", json{{"id", id}, {"profile", bad}})
                .rfind("Schema validation failed: ", 0),
            0u);
  EXPECT_EQ(entry_of(id)["name"], "Strict");
  // Decoding: a document without a name never reaches the library.
  EXPECT_EQ(error_of("update_profile", json{{"id", id}, {"profile", {{"schema_version", 4}}}}),
            "invalid args `profile` for command `update_profile`: missing field `name`");
  EXPECT_EQ(error_of("get_profile", json{{"id", "abc"}}).rfind("invalid args `id` for command", 0),
            0u);
}

TEST_F(ProfileCommands, ActiveProfileIsSetClearedAndAnnouncedTwice) {
  const std::string id = ok("create_profile", {{"name", "Active"}})["id"];
  // Taken before the command, so that both announcements fall into the log.
  auto log = bus();
  ASSERT_TRUE(ok("set_active_profile", {{"id", id}}).is_null());
  EXPECT_EQ(ok("get_active_profile_id"), id);
  ASSERT_TRUE(app_test::eventually(
      [&] { return log.published<engine::core::events::ActiveProfileChanged>().size() == 2; }));
  for (const auto& e : log.published<engine::core::events::ActiveProfileChanged>())
    EXPECT_EQ(e.id, common::Uuid::parse(id).value());

  // An explicit null and a missing id are both accepted and leave no profile active.
  for (const json& args : {json{{"id", nullptr}}, json::object()}) {
    ASSERT_TRUE(ok("set_active_profile", args).is_null());
    EXPECT_TRUE(ok("get_active_profile_id").is_null());
  }
  const std::string absent = common::Uuid::new_v4().to_string();
  EXPECT_EQ(error_of("set_active_profile", json{{"id", absent}}), not_found(absent));
}

// When library.json cannot be rewritten, the library keeps its index as it was.
TEST_F(ProfileCommands, AFailedIndexWriteChangesNothingInMemory) {
  // Created while the index can still be written, and then made inactive, so the failed commands
  // below have a known state to leave untouched.
  const std::string id = ok("create_profile", {{"name", "Kept"}})["id"];
  ASSERT_TRUE(ok("set_active_profile", {{"id", nullptr}}).is_null());
  const auto index = library_folder() / "library.json";
  const auto saved = library_folder() / "library.json.saved";
  std::filesystem::rename(index, saved);
  std::filesystem::create_directory(index);  // a rename over a folder fails
  // The index is a folder by now, so this list comes from what the library holds in memory.
  const auto count = ok("list_profiles").size();

  // Each refused command is followed by a look at what it would have changed: the active id, the
  // number of entries, the entry's name.
  EXPECT_NE(error_of("set_active_profile", json{{"id", id}}).find("IO error at "),
            std::string::npos);
  EXPECT_TRUE(ok("get_active_profile_id").is_null());
  EXPECT_NE(error_of("create_profile", json{{"name", "Lost"}}).find("IO error at "),
            std::string::npos);
  EXPECT_EQ(ok("list_profiles").size(), count);
  auto doc = layout_document("Changed", 1);
  EXPECT_NE(error_of("update_profile", json{{"id", id}, {"profile", doc}}).find("IO error at "),
            std::string::npos);
  EXPECT_EQ(entry_of(id)["name"], "Kept");

  // The folder has to go first, because a file cannot be renamed over a folder. Afterwards the
  // library can write its index again.
  std::filesystem::remove(index);
  std::filesystem::rename(saved, index);
}

TEST_F(ProfileCommands, CanonicalControlsAndResolutionPreview) {
  auto controls = ok("list_canonical_controls");
  ASSERT_EQ(controls.size(), 26u);
  EXPECT_EQ(controls[0].dump(),
            R"({"id":"power","display_name":"Throttle / Power","group":"movement",)"
            R"("recommended_mode":"direct_absolute","advanced":false,"tier":1})");
  EXPECT_EQ(controls[25]["id"], "reverser_reverse");

  // No train is identified here: nothing is available; a used control says it was not found,
  // an advanced control that the layout leaves out says to bind it by hand.
  auto doc = layout_document("Preview", 0);
  // One target is spelled exactly like a control's id and the other, "Train_Brake", differs from
  // train_brake in case; the alias below makes the sander a used control without any binding.
  doc["bindings"] = json::array({{{"source", {{"device", "d"}, {"button", 0}}},
                                  {"target", "horn"},
                                  {"mode", {{"type", "momentary"}}}},
                                 {{"source", {{"device", "d"}, {"button", 1}}},
                                  {"target", "Train_Brake"},
                                  {"mode", {{"type", "momentary"}}}}});
  doc["aliases"] = {{"sander", "Sander"}};
  const std::string id = ok("create_profile", {{"name", "Preview"}})["id"];
  ASSERT_TRUE(ok("update_profile", {{"id", id}, {"profile", doc}}).is_null());
  auto preview = ok("preview_control_resolution", {{"layoutId", id}});
  // The shape check takes a plain JSON value, so the ordered answer is dumped and parsed again; no
  // value means that no mismatch was found.
  EXPECT_EQ(codec::shape_mismatch(app::record_types::declared("ControlResolution"),
                                  nlohmann::json::parse(preview.dump())),
            std::nullopt);
  EXPECT_EQ(preview["layout_id"], id);
  EXPECT_TRUE(preview["adapter_id"].is_null());
  EXPECT_EQ(preview["object_class"], "");
  ASSERT_EQ(preview["controls"].size(), 26u);
  std::map<std::string, ojson> by_id;
  for (const auto& c : preview["controls"]) {
    EXPECT_FALSE(c["available"].get<bool>());
    EXPECT_TRUE(c["endpoints"].empty());
    EXPECT_FALSE(c["fallback_used"].get<bool>());
    // Keyed by id so the checks below do not depend on the order of the list. An id missing from
    // the answer would read as null, which equals none of the expected arrays.
    by_id[c["control_id"]] = c;
  }
  const std::string missing =
      " is present in the profile but was not found in the current locomotive";
  EXPECT_EQ(by_id["horn"]["notes"], ojson::array({"'horn'" + missing}));
  EXPECT_EQ(by_id["sander"]["notes"], ojson::array({"'sander'" + missing}));
  EXPECT_EQ(by_id["train_brake"]["notes"], ojson::array()) << "targets compare exactly";
  EXPECT_EQ(by_id["safety_release"]["notes"],
            ojson::array({"Advanced control \u2014 bind manually if needed"}));
  // The class in the answer is the one passed in, and leaving it out, as above, reads the same as
  // an empty one.
  EXPECT_EQ(
      ok("preview_control_resolution", {{"layoutId", id}, {"objectClass", ""}})["object_class"],
      "");
  EXPECT_EQ(
      ok("preview_control_resolution", {{"layoutId", id}, {"objectClass", "X"}})["object_class"],
      "X");
  const std::string absent = common::Uuid::new_v4().to_string();
  EXPECT_EQ(error_of("preview_control_resolution", json{{"layoutId", absent}}), not_found(absent));
}

}  // namespace
