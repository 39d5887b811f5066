// The controller profile operations over the profile library, with the active profile and the
// resolution preview that read it.
#include "engine/commands/game/profiles.hpp"

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <set>

#include "engine/commands/bindings/active_profile.hpp"
#include "game_fixture.hpp"
#include "profiles/library.hpp"
#include "profiles/profile.hpp"

namespace {

namespace game = engine::commands::game;
namespace bindings = engine::commands::bindings;
using common::Uuid;
using nlohmann::json;
using ojson = nlohmann::ordered_json;

// Checks the controller profile operations from three sides: the answers they give, the files in
// the library folder and the bindings held by the running mapper. The helpers turn string ids into
// Uuid values and wrap the operations; those that may be refused return a task, so that the test
// can choose between ok and error_of. Documents are built by layout_document, changed as the test
// needs and sent through update, which parses them first. The active profile and the active
// hardware layout are separate settings, and only the layout decides whether an update reaches the
// mapper.
class ProfileCommands : public game_test::GameCommandTest {
 protected:
  std::filesystem::path library_folder() { return profile_library().root(); }
  ojson list() { return ok(game::list_profiles(engine())); }
  // Reads the list again on each call, so it shows the current index. An id that is not listed
  // gives a null value, which the tests use to confirm a deletion.
  ojson entry_of(const std::string& id) {
    for (const auto& e : list())
      if (e.at("id") == id) return e;
    return ojson();
  }
  // With a base the new profile copies that profile; without one it starts on its own, and its
  // based_on is null.
  ojson create(const std::string& name, std::optional<Uuid> base = std::nullopt) {
    return ok(game::create_profile(engine(), name, base));
  }
  ojson get(const std::string& id) { return ok(game::get_profile(engine(), uuid(id))); }
  runtime::Task<engine::commands::Answer> update(const std::string& id, const json& document) {
    auto profile = profiles::profile_from_json(document);
    EXPECT_TRUE(profile) << document.dump();
    // A document that does not parse is recorded as a failure above, and a default profile is sent
    // so that the function still has a task to return. An ASSERT cannot be used here because the
    // function returns a value.
    return game::update_profile(engine(), uuid(id), profile ? *profile : profiles::Profile{});
  }
  runtime::Task<engine::commands::Answer> set_active(std::optional<Uuid> id) {
    return bindings::set_active_profile(engine(), id);
  }
  ojson active_id() { return ok(bindings::get_active_profile_id(engine())); }
  static Uuid uuid(const std::string& id) { return Uuid::parse(id).value(); }
  static std::string not_found(const std::string& id) {
    return "Profile " + id + " not found in library";
  }
  // The bindings differ only in their button, numbered from 0, so a count of 2 gives buttons 0 and
  // 1, both on "horn". The count is what the mapper tests compare later. Optional fields such as
  // version and description are left out for the tests to add.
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
  auto a = create("Desk A");
  const std::string id = a["id"];
  EXPECT_EQ(a["source"], "user");
  EXPECT_EQ(a["version"], "1.0.0");
  EXPECT_TRUE(a["based_on"].is_null());
  // The file name is the name in lower case with the space as an underscore, followed by the first
  // 8 characters of the id. "Desk A" with an id starting 1234abcd would give
  // user/desk_a_1234abcd.yaml.
  EXPECT_EQ(a["file_path"], "user/desk_a_" + id.substr(0, 8) + ".yaml");
  auto keys = std::vector<std::string>();
  for (auto it = a.begin(); it != a.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "group", "description", "author",
                                            "version", "source", "file_path", "created_at",
                                            "modified_at", "based_on", "tags"}));

  auto doc = get(id);
  EXPECT_EQ(doc["schema_version"], 4);
  EXPECT_EQ(doc["name"], "Desk A");
  // The list entry has a description field even when there is none to show, while the document
  // leaves the field out.
  EXPECT_FALSE(doc.contains("description"));

  EXPECT_TRUE(ok(game::rename_profile(engine(), uuid(id), "Desk B")).is_null());
  EXPECT_EQ(entry_of(id)["name"], "Desk B");
  EXPECT_EQ(entry_of(id)["file_path"], a["file_path"]) << "the file keeps its name";

  auto copy = ok(game::duplicate_profile(engine(), uuid(id), "Copy"));
  // The description uses the source's current name, so it shows the rename made just above.
  // based_on also holds that name here, not an id.
  EXPECT_EQ(copy["description"], "Copy of Desk B");
  EXPECT_EQ(copy["based_on"], "Desk B");

  // Names whose slug is empty, and a name given twice, still get files of their own.
  std::set<std::string> files;
  for (const char* name : {"", "!!!", "Twice", "Twice"}) {
    auto e = create(name);
    // insert reports false for a path already in the set. The two profiles called "Twice" share
    // their slug, so only the id part keeps their files apart.
    EXPECT_TRUE(files.insert(e["file_path"]).second) << name;
    // The empty name and "!!!" leave no characters for a slug, and "profile" takes its place.
    if (std::string(name).empty() || name[0] == '!') {
      EXPECT_EQ(e["file_path"],
                "user/profile_" + e["id"].get<std::string>().substr(0, 8) + ".yaml");
    }
  }

  EXPECT_TRUE(ok(game::delete_profile(engine(), uuid(id))).is_null());
  EXPECT_TRUE(get(id).is_null()) << "an id without an entry is no error";
  // Reading a deleted id gives null, but deleting, renaming, copying or basing a new profile on it
  // is refused, with the same message each time.
  EXPECT_EQ(error_of(game::delete_profile(engine(), uuid(id))), not_found(id));
  EXPECT_EQ(error_of(game::rename_profile(engine(), uuid(id), "x")), not_found(id));
  EXPECT_EQ(error_of(game::create_profile(engine(), "x", uuid(id))), not_found(id));
  EXPECT_EQ(error_of(game::duplicate_profile(engine(), uuid(id), "x")), not_found(id));

  // A profile whose file is already gone is deleted all the same.
  const std::string gone = copy["id"];
  std::filesystem::remove(library_folder() / copy["file_path"].get<std::string>());
  EXPECT_TRUE(ok(game::delete_profile(engine(), uuid(gone))).is_null());
  EXPECT_TRUE(entry_of(gone).is_null());
}

TEST_F(ProfileCommands, CopiesLoseBindingIds) {
  const std::string id = create("With ids")["id"];
  auto doc = layout_document("With ids", 2);
  doc["bindings"][0]["id"] = 7;
  doc["bindings"][1]["id"] = 8;
  // The ids 7 and 8 must be stored before the copies are made, otherwise there would be nothing
  // for the copies to lose.
  ASSERT_TRUE(ok(update(id, doc)).is_null());
  // Both ways of copying are covered: a new profile with a base, and a duplicate.
  const ojson copies[] = {create("C", uuid(id)),
                          ok(game::duplicate_profile(engine(), uuid(id), "C"))};
  for (const auto& copy : copies) {
    auto bindings = get(copy.at("id"))["bindings"];
    // Checked first because the loop below would pass without looking at anything if the copy had
    // lost its bindings.
    ASSERT_EQ(bindings.size(), 2u) << copy.at("description");
    for (const auto& b : bindings) EXPECT_FALSE(b.contains("id")) << copy.at("description");
  }
}

TEST_F(ProfileCommands, ExportReplacesAndImportKeepsTheBytes) {
  const std::string id = create("Carried")["id"];
  const auto target = home() / "carried.yaml";
  // The temporary stream closes at the end of this statement, so the old content is on disk before
  // the export runs.
  std::ofstream(target) << "old content that is longer than the profile file will ever be";
  EXPECT_TRUE(ok(game::export_profile(engine(), uuid(id), target.string())).is_null());
  std::ifstream exported(target);
  const std::string bytes((std::istreambuf_iterator<char>(exported)), {});
  // file_path in an entry is relative to the library folder. The export must match the stored file
  // byte for byte, so it cannot be a fresh rendering of the parsed profile.
  const auto stored = library_folder() / entry_of(id)["file_path"].get<std::string>();
  std::ifstream original(stored);
  EXPECT_EQ(bytes, std::string((std::istreambuf_iterator<char>(original)), {}));

  // The original is still in the library, so the same file comes in as a separate entry, marked as
  // imported and based on nothing.
  auto imported = ok(game::import_profile(engine(), target.string()));
  EXPECT_EQ(imported["source"], "imported");
  EXPECT_TRUE(imported["based_on"].is_null());
  std::ifstream copy(library_folder() / imported["file_path"].get<std::string>());
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(copy)), {}), bytes);

  // A file that breaks the schema is refused and nothing is copied.
  const auto bad = home() / "bad.yaml";
  // This is valid YAML, but the name is a number, so the refusal comes from the schema and not
  // from the parser.
  std::ofstream(bad) << "name: 5\n";
  const auto before = list().size();
  EXPECT_EQ(
      error_of(game::import_profile(engine(), bad.string())).rfind("Schema validation failed: ", 0),
      0u);
  EXPECT_EQ(list().size(), before);
}

TEST_F(ProfileCommands, PathsMustBeAbsoluteAndWritable) {
  const std::string id = create("Paths")["id"];
  // The message repeats the path as it was given, not one resolved against the working directory.
  EXPECT_EQ(error_of(game::import_profile(engine(), "desk.yaml")),
            "IO error at desk.yaml: file path must be absolute");
  EXPECT_EQ(error_of(game::export_profile(engine(), uuid(id), "out/desk.yaml")),
            "IO error at out/desk.yaml: file path must be absolute");
  // A FIFO would hold the operation until something read it.
  const auto fifo = home() / "profile.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(error_of(game::export_profile(engine(), uuid(id), fifo.string())),
            "IO error at " + fifo.string() + ": not a regular file");
}

TEST_F(ProfileCommands, UpdateStoresTheDocumentAndRefreshesOnlyTheActiveLayout) {
  const std::string id = create("Layout")["id"];
  auto doc = layout_document("Layout", 2);
  doc["version"] = "2.0.0";
  doc["description"] = "Two buttons";
  // A key that the profile does not know must not make the update fail.
  doc["unexpected"] = true;
  ASSERT_TRUE(ok(update(id, doc)).is_null());
  EXPECT_EQ(entry_of(id)["version"], "2.0.0");
  EXPECT_EQ(entry_of(id)["description"], "Two buttons");

  // Without version the entry keeps its version; without description it loses it.
  auto plain = layout_document("Layout renamed", 1);
  // An explicit null counts as absent: the stored document has no mapping_blueprint key
  // afterwards.
  plain["mapping_blueprint"] = nullptr;
  ASSERT_TRUE(ok(update(id, plain)).is_null());
  EXPECT_EQ(entry_of(id)["version"], "2.0.0");
  EXPECT_TRUE(entry_of(id)["description"].is_null());
  EXPECT_EQ(entry_of(id)["name"], "Layout renamed");
  EXPECT_FALSE(get(id).contains("mapping_blueprint"));

  // Not the active hardware layout, though the active profile: the mapper stays.
  ASSERT_TRUE(ok(set_active(uuid(id))).is_null());
  // Read after the active profile is set, so anything that call does to the mapper is already in
  // the count. The update below sends 3 bindings, and the count must not move.
  const auto before = mapper_bindings();
  ASSERT_TRUE(ok(update(id, layout_document("L", 3))).is_null());
  EXPECT_EQ(mapper_bindings(), before);

  // The active hardware layout: the mapper runs its new bindings once the operation answers.
  ASSERT_TRUE(profile_library().set_active_hardware_layout(uuid(id)));
  ASSERT_TRUE(ok(update(id, layout_document("L", 4))).is_null());
  // Read without waiting, because the refresh has to be complete when the update answers. The 4
  // bindings are one more than the previous update sent, so its layout cannot be mistaken for this
  // one.
  EXPECT_EQ(mapper_bindings(), 4u);

  // Deleting it clears the layout and leaves the mapper with no bindings.
  ASSERT_TRUE(ok(game::delete_profile(engine(), uuid(id))).is_null());
  EXPECT_TRUE(ok(bindings::get_active_hardware_layout_id(engine())).is_null());
  // The profile was the active profile as well as the active layout, so one deletion has to clear
  // both settings.
  EXPECT_TRUE(active_id().is_null());
  EXPECT_EQ(mapper_bindings(), 0u);
}

TEST_F(ProfileCommands, UpdateRefusals) {
  const std::string id = create("Strict")["id"];
  const std::string absent = Uuid::new_v4().to_string();
  EXPECT_EQ(error_of(update(absent, layout_document("x", 0))), not_found(absent));
  auto bad = layout_document("Strict", 0);
  bad["controls"] = json::array({{{"id", "c"}, {"name", "C"}, {"type", "button"}}});
  // The document passes profile_from_json, or the helper would have recorded a failure, so this
  // refusal comes from the update itself. Only the start of the message is compared.
  EXPECT_EQ(error_of(update(id, bad)).rfind("Schema validation failed: ", 0), 0u);
  EXPECT_EQ(entry_of(id)["name"], "Strict");
}

TEST_F(ProfileCommands, ActiveProfileIsSetClearedAndAnnouncedTwice) {
  const std::string id = create("Active")["id"];
  auto log = bus();
  ASSERT_TRUE(ok(set_active(uuid(id))).is_null());
  EXPECT_EQ(active_id(), id);
  // One call publishes the event twice, both times with the new id. The wait is needed because the
  // events may reach the log after the answer.
  ASSERT_TRUE(game_test::eventually(
      [&] { return log.published<engine::core::events::ActiveProfileChanged>().size() == 2; }));
  for (const auto& e : log.published<engine::core::events::ActiveProfileChanged>())
    EXPECT_EQ(e.id, uuid(id));

  ASSERT_TRUE(ok(set_active(std::nullopt)).is_null());
  EXPECT_TRUE(active_id().is_null());
  const std::string absent = Uuid::new_v4().to_string();
  EXPECT_EQ(error_of(set_active(uuid(absent))), not_found(absent));
}

// When library.json cannot be rewritten, the library keeps its index as it was.
TEST_F(ProfileCommands, AFailedIndexWriteChangesNothingInMemory) {
  const std::string id = create("Kept")["id"];
  // Starts with no active profile, so that a null id after the failed call shows that the new id
  // was not kept in memory.
  ASSERT_TRUE(ok(set_active(std::nullopt)).is_null());
  const auto index = library_folder() / "library.json";
  const auto saved = library_folder() / "library.json.saved";
  std::filesystem::rename(index, saved);
  std::filesystem::create_directory(index);  // a rename over a folder fails
  // Counted with the index file already moved away, so the list has to come from memory.
  const auto count = list().size();

  // Only the fixed part of the message is looked for, since the rest depends on the path and the
  // system's error text.
  EXPECT_NE(error_of(set_active(uuid(id))).find("IO error at "), std::string::npos);
  EXPECT_TRUE(active_id().is_null());
  EXPECT_NE(error_of(game::create_profile(engine(), "Lost", std::nullopt)).find("IO error at "),
            std::string::npos);
  // The profile "Lost" must not be listed, although its creation got as far as writing the index.
  EXPECT_EQ(list().size(), count);
  EXPECT_NE(error_of(update(id, layout_document("Changed", 1))).find("IO error at "),
            std::string::npos);
  // The update carried the name "Changed"; the entry must still show the old one.
  EXPECT_EQ(entry_of(id)["name"], "Kept");

  // The folder has to go first, because the saved index cannot be renamed over it. remove deletes
  // a folder only when it is empty.
  std::filesystem::remove(index);
  std::filesystem::rename(saved, index);
}

TEST_F(ProfileCommands, CanonicalControlsAndResolutionPreview) {
  auto controls = ok(bindings::list_canonical_controls(engine()));
  // An ASSERT, because the first and the last control, 0 and 25, are read by position below.
  ASSERT_EQ(controls.size(), 26u);
  EXPECT_EQ(controls[0].dump(),
            R"({"id":"power","display_name":"Throttle / Power","group":"movement",)"
            R"("recommended_mode":"direct_absolute","advanced":false,"tier":1})");
  EXPECT_EQ(controls[25]["id"], "reverser_reverse");

  // No train is identified here: nothing is available; a used control says it was not found,
  // an advanced control that the layout leaves out says to bind it by hand.
  auto doc = layout_document("Preview", 0);
  // Three cases for the preview: "horn" matches a control exactly, "Train_Brake" differs from
  // train_brake in its capitals, and the alias below uses "sander" without any binding.
  doc["bindings"] = json::array({{{"source", {{"device", "d"}, {"button", 0}}},
                                  {"target", "horn"},
                                  {"mode", {{"type", "momentary"}}}},
                                 {{"source", {{"device", "d"}, {"button", 1}}},
                                  {"target", "Train_Brake"},
                                  {"mode", {{"type", "momentary"}}}}});
  doc["aliases"] = {{"sander", "Sander"}};
  const std::string id = create("Preview")["id"];
  ASSERT_TRUE(ok(update(id, doc)).is_null());
  const auto preview_of = [&](std::optional<std::string> object_class) {
    return ok(bindings::preview_control_resolution(engine(), uuid(id), std::move(object_class)));
  };
  auto preview = preview_of(std::nullopt);
  EXPECT_EQ(preview["layout_id"], id);
  EXPECT_TRUE(preview["adapter_id"].is_null());
  // No object class is answered as an empty string, the same as when an empty one is passed in.
  EXPECT_EQ(preview["object_class"], "");
  // The preview lists all 26 controls even though none of them is available.
  ASSERT_EQ(preview["controls"].size(), 26u);
  std::map<std::string, ojson> by_id;
  for (const auto& c : preview["controls"]) {
    EXPECT_FALSE(c.at("available").get<bool>());
    EXPECT_TRUE(c.at("endpoints").empty());
    EXPECT_FALSE(c.at("fallback_used").get<bool>());
    // Kept by id so that the checks below do not depend on the order of the controls.
    by_id[c.at("control_id")] = c;
  }
  const std::string missing =
      " is present in the profile but was not found in the current locomotive";
  EXPECT_EQ(by_id["horn"]["notes"], ojson::array({"'horn'" + missing}));
  // An alias alone counts as use of the control, so it gets the same note as the bound horn.
  EXPECT_EQ(by_id["sander"]["notes"], ojson::array({"'sander'" + missing}));
  EXPECT_EQ(by_id["train_brake"]["notes"], ojson::array()) << "targets compare exactly";
  EXPECT_EQ(by_id["safety_release"]["notes"],
            ojson::array({"Advanced control \u2014 bind manually if needed"}));
  EXPECT_EQ(preview_of("")["object_class"], "");
  EXPECT_EQ(preview_of("X")["object_class"], "X");
  const std::string absent = Uuid::new_v4().to_string();
  EXPECT_EQ(error_of(bindings::preview_control_resolution(engine(), uuid(absent), std::nullopt)),
            not_found(absent));
}

}  // namespace
