// The library event bridge: every change of the profile library reaches the engine's event bus
// as the engine event of the same meaning, in the library's order, and a lag costs only the
// events the channel lost.
#include "engine/bridge_tasks/library_bridge.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "codec/write.hpp"
#include "engine/event_json/event_json.hpp"
#include "fixture.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace bridge_test {
namespace {

namespace bt = engine::bridge_tasks;
namespace le = profiles::library_event;
using nlohmann::json;

class LibraryBridgeTest : public BridgeTest {
 protected:
  // The JSON form of every event on the bus so far, telemetry and health left out.
  std::vector<json> library_events() {
    (void)published<engine::core::events::ProfileAdded>();
    std::vector<json> out;
    for (const auto& e : seen) {
      json form = json::parse(engine::event_json::serialize_engine_event(e));
      const auto type = form["type"].get<std::string>();
      if (type.starts_with("profile_") || type == "active_profile_changed" ||
          type == "notification")
        out.push_back(std::move(form));
    }
    return out;
  }

  static json entry_json(const profiles::library::ProfileEntry& entry) {
    return json::parse(codec::to_json_text(entry));
  }

  testing_support::TempDir dir;
};

TEST_F(LibraryBridgeTest, LibraryChangesReachTheBusAsTheirEngineEvents) {
  std::filesystem::create_directories(dir / "library");
  auto opened = profiles::library::open_library(dir / "library");
  ASSERT_TRUE(opened);
  auto library = *opened;
  auto task = bt::spawn_library_bridge(*rt, *library, bus);

  auto created = library->create_profile("Mine");
  ASSERT_TRUE(created) << created.error().to_string();
  ASSERT_TRUE(library->rename_profile(created->id, "Ours"));
  ASSERT_TRUE(library->set_active_profile(created->id));
  ASSERT_TRUE(library->set_active_profile(std::nullopt));
  // An old profile, stored unchanged by the import and upgraded when it is first loaded.
  auto imported = library->import_profile(dir.write("old.yaml", "schema_version: 2\nname: Cab\n"));
  ASSERT_TRUE(imported);
  ASSERT_TRUE(library->load_profile(imported->id));
  ASSERT_TRUE(library->delete_profile(created->id));

  ASSERT_TRUE(eventually([&] { return library_events().size() == 7; }));
  const auto events = library_events();
  EXPECT_EQ(events[0], (json{{"type", "profile_added"}, {"entry", entry_json(*created)}}));
  EXPECT_EQ(events[1].at("type"), "profile_modified");
  EXPECT_EQ(events[1].at("entry").at("name"), "Ours");
  EXPECT_EQ(events[1].at("entry").at("id"), created->id.to_string());
  EXPECT_EQ(events[2], (json{{"type", "active_profile_changed"}, {"id", created->id.to_string()}}));
  EXPECT_EQ(events[3], (json{{"type", "active_profile_changed"}, {"id", nullptr}}));
  EXPECT_EQ(events[4], (json{{"type", "profile_added"}, {"entry", entry_json(*imported)}}));
  const auto file = (library->root() / imported->file_path).string();
  EXPECT_EQ(events[5],
            (json{{"type", "notification"},
                  {"kind", "info"},
                  {"title", "Profile upgraded"},
                  {"message", "Profile at '" + file + "' was upgraded from schema_version 2 to 4."},
                  {"action", nullptr}}));
  EXPECT_EQ(events[6], (json{{"type", "profile_removed"}, {"id", created->id.to_string()}}));
  task.abort();
}

TEST_F(LibraryBridgeTest, ALaggingReceiverWarnsOnceAndGoesOnWithWhatTheChannelHolds) {
  testing_support::LogCapture logs;
  std::optional<runtime::JoinHandle<void>> task;
  {
    auto [tx, events] = runtime::broadcast::channel<profiles::LibraryEvent>(3);
    // Five events before the bridge first runs: the channel keeps the last three.
    for (const char* title : {"1", "2", "3", "4", "5"})
      ASSERT_TRUE(tx.send(le::Notification{title, "m"}));
    task = rt->spawn(bt::library_event_bridge(std::move(events), bus));
  }
  // The sender is gone: the bridge ends once it has taken what the channel holds.
  ASSERT_TRUE(task->wait_for(5s));

  std::vector<std::string> titles;
  for (const auto& n : published<engine::core::events::Notification>()) titles.push_back(n.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"3", "4", "5"}));
  std::vector<std::string> lags;
  for (const auto& r : logs.records())
    if (r.message == "library event bridge lagged") lags.push_back(r.target + " " + r.field("n"));
  EXPECT_EQ(lags, std::vector<std::string>{"engine::bridge_tasks 2"});
}

}  // namespace
}  // namespace bridge_test
