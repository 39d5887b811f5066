/*
 * Checks the client and its poller, from connection to disconnection, against a fake plug-in
 * library loaded by path. A test scripts the fake with a list, values, throws or holds, then
 * connects, acts, and compares the results, the log and the recorded calls. Connecting already
 * reads the list and the ranges, so a test that depends on them scripts them first. Clearing the
 * recorded calls after connecting leaves those of the step under test. Some tests change
 * environment variables or the working folder, which belong to the whole process, so they must not
 * overlap with other tests in it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <thread>

#include "testing/fake_tsc_plugin/fake_plugin.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"
#include "tsc_client/lib.hpp"
#include "tsc_client/poller.hpp"

namespace tsc_client {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing_support::FakePlugin;

class TscClientTest : public ::testing::Test {
 protected:
  // The ranges read during this call are the ones a later write scales into, so they have to be
  // scripted before it.
  TscClient connected() {
    auto client = connect(FakePlugin::path());
    EXPECT_TRUE(client) << client.error().message();
    return std::move(*client);
  }

  // googletest destroys the fixture after the locals of the test body, so the fake still exists
  // when the last client handle makes its disconnection calls.
  FakePlugin plugin;
};

TEST_F(TscClientTest, TheOverrideLoadsTheLibraryWhichIsConnectedAndListed) {
  // The blank second entry must not use up an index: Reverser is 1 and TrainBrakeControl is 2.
  plugin.set_controller_list("Regulator::  ::Reverser::TrainBrakeControl");
  // The arguments are the controller index, the kind of value and the value; the expectations
  // below show kind 0 as the current value, 1 as the minimum and 2 as the maximum.
  plugin.set_value(0, 0, 0.25f);
  plugin.set_value(1, 1, -1.0f);
  plugin.set_value(1, 2, 1.0f);
  testing_support::LogCapture logs;
  ::setenv("KESTRELINK_TSC_RAILDRIVER_DLL", FakePlugin::path(), 1);
  auto client = connect(std::nullopt);
  ::unsetenv("KESTRELINK_TSC_RAILDRIVER_DLL");
  // Asserted only after the variable is unset, because a failing ASSERT returns from the test and
  // would leave the override set for the tests that follow.
  ASSERT_TRUE(client) << client.error().message();

  // Copied before controller_list() below, which asks the library again and would add to the
  // count.
  const auto calls = plugin.calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0], "SetRailSimConnected(1)");
  EXPECT_EQ(calls[1], "SetRailDriverConnected(1)");
  EXPECT_EQ(calls[2], "GetControllerList()");
  // Three start-up calls, then three value reads for each of the three controllers: 12 in all.
  EXPECT_EQ(calls.size(), 3u + 3 * 3);
  // An ASSERT, since back() on the next lines needs at least one record.
  ASSERT_TRUE(logs.contains("TSC RailDriver DLL connected"));
  EXPECT_EQ(logs.records().back().field("control_count"), "3");
  EXPECT_EQ(logs.records().back().target, "tsc_client");

  auto list = client->controller_list();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0], (TscController{0, "Regulator", 0.0f, 0.0f, 0.25f}));
  EXPECT_EQ((*list)[1], (TscController{1, "Reverser", -1.0f, 1.0f, 0.0f}));
  EXPECT_EQ((*list)[2].index, 2);
}

// With ranges of 0 to 1 for index 1 and -1 to 1 for index 2, 0.5 on the train brake becomes -1 +
// 0.5 * 2 = 0, and 1.7 on the throttle is clamped to 1. "Train Brake" must reach index 2 although
// the shorter name Brake is listed first.
TEST_F(TscClientTest, WritesByNameScaledIntoTheRange) {
  plugin.set_controller_list("Brake::Regulator::TrainBrakeControl");
  for (int id : {0, 1, 2}) plugin.set_value(id, 2, 1.0f);
  plugin.set_value(2, 1, -1.0f);
  TscClient client = connected();
  plugin.clear_calls();
  ASSERT_TRUE(client.set_control("Train Brake", 0.5));
  ASSERT_TRUE(client.set_control("Throttle", 1.7));
  // ElementsAre allows no further calls, so a write with a known list announces the driver and
  // sets the value without reading the list or the ranges again.
  EXPECT_THAT(plugin.calls(), ElementsAre("SetRailDriverConnected(1)", "SetControllerValue(2,0)",
                                          "SetRailDriverConnected(1)", "SetControllerValue(1,1)"));
  auto missing = client.set_control("Sander", 1.0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "TSC control not found: Sander (available: Brake, Regulator, TrainBrakeControl)");
}

// A list that was empty at connection is not kept as the final answer: a write that finds it empty
// asks the library again. Otherwise controls that appear after the connection could not be written
// by name.
TEST_F(TscClientTest, AnEmptyListIsReadAgainByTheFirstWrite) {
  testing_support::LogCapture logs;
  TscClient client = connected();
  EXPECT_EQ(logs.records().back().field("control_count"), "0");
  auto none = client.set_control("Horn", 1.0);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "TSC control not found: Horn (available: )");
  plugin.set_controller_list("Horn");
  plugin.clear_calls();
  ASSERT_TRUE(client.set_control("horn", 1.0));
  // Contains rather than ElementsAre: what matters is that the list was read again, not which
  // other calls the refresh makes.
  EXPECT_THAT(plugin.calls(), Contains("GetControllerList()"));
}

TEST_F(TscClientTest, TextsAndTelemetry) {
  // The literal is split after \xff because a hex escape takes in all the hex digits that follow,
  // here the two sixes. The lone \xff and the cut-off sequence \xe2\x82 are not valid UTF-8, and
  // each becomes one replacement character.
  plugin.set_loco_name(
      "Class \xff"
      "66\xe2\x82");
  TscClient client = connected();
  EXPECT_EQ(client.loco_name().value(),
            "Class \xEF\xBF\xBD"
            "66\xEF\xBF\xBD");
  // A null name from the library reads as an empty string, not as an error.
  plugin.set_loco_name(nullptr);
  EXPECT_EQ(client.loco_name().value(), "");

  // Each value equals its own id, so a field filled from the wrong id shows up. Id 403 is the
  // exception, as it is turned into a flag.
  for (int id = 400; id <= 408; ++id) plugin.set_value(id, 0, static_cast<float>(id));
  plugin.set_value(403, 0, 0.5f);
  plugin.clear_calls();
  auto t = client.read_telemetry();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->latitude, 400.0f);
  EXPECT_EQ(t->time_seconds, 408.0f);
  // The flag needs a value above one half: 0.5 is still false and 0.51 is true. NaN compares false
  // with everything, so it also gives false.
  EXPECT_FALSE(t->tunnel);
  const auto calls = plugin.calls();
  // One announcement and nine reads, ids 400 to 408.
  ASSERT_EQ(calls.size(), 10u);
  EXPECT_EQ(calls.front(), "SetRailDriverConnected(1)");
  EXPECT_EQ(calls.back(), "GetControllerValue(408,0)");
  plugin.set_value(403, 0, 0.51f);
  EXPECT_TRUE(client.read_telemetry()->tunnel);
  plugin.set_value(403, 0, std::nanf(""));
  EXPECT_FALSE(client.read_telemetry()->tunnel);
}

// Copies of a client share one state, and only the end of the last one disconnects. Moving the
// clone into a handle that dies must therefore make no call while the first handle lives. A
// poisoned state skips the disconnection, since the library may be in an unknown condition.
TEST_F(TscClientTest, TheLastHandleDisconnectsUnlessPoisoned) {
  {
    TscClient client = connected();
    TscClient clone = client;
    plugin.clear_calls();
    { TscClient gone = std::move(clone); }
    EXPECT_THAT(plugin.calls(), IsEmpty());
  }
  // The reverse of the order used when connecting.
  EXPECT_THAT(plugin.calls(), ElementsAre("SetRailDriverConnected(0)", "SetRailSimConnected(0)"));

  TscClient client = connected();
  client.poison_for_test();
  plugin.clear_calls();
  for (auto error : {client.loco_changed().error(), client.controller_list().error(),
                     client.set_control("x", 1).error()}) {
    EXPECT_EQ(error.message(), "TSC client lock poisoned");
  }
  { TscClient last = std::move(client); }
  // The calls were cleared before the refused operations, so this shows that neither they nor the
  // end of the last handle reached the library.
  EXPECT_THAT(plugin.calls(), IsEmpty());
}

TEST(TscConnect, FailuresNameWhatFailed) {
  auto partial = connect(FakePlugin::partial_path());
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error().kind, TscErrorKind::MissingExport);
  EXPECT_THAT(partial.error().message(),
              ::testing::StartsWith("missing raildriver.dll export GetRailSimLocoChanged: "));

  testing_support::TempDir dir;
  const auto not_a_library = dir.path() / "RailDriver64.dll";
  // The temporary stream is closed at the end of this statement, so the contents are on disk
  // before the library is loaded. The file exists at an absolute path, so the search accepts it
  // and the failure comes from the loader: Load, not NotFound.
  std::ofstream(not_a_library) << "MZ";
  ::setenv("KESTRELINK_TSC_RAILDRIVER_DLL", not_a_library.c_str(), 1);
  auto bad = connect(std::nullopt);
  ::unsetenv("KESTRELINK_TSC_RAILDRIVER_DLL");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, TscErrorKind::Load);
  EXPECT_THAT(bad.error().message(), ::testing::StartsWith("failed to load raildriver.dll at " +
                                                           not_a_library.string() + ": "));
}

// Runs the test body with the working folder and HOME moved into `dir`, so the search sees
// only what the test planted.
class InFolder {
 public:
  // The old folder is stored by the initializer, before the body changes it. HOME is copied into a
  // string because the pointer from getenv may not survive the setenv that follows.
  explicit InFolder(const std::filesystem::path& dir) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
    if (const char* home = std::getenv("HOME")) home_ = home;
    ::setenv("HOME", dir.c_str(), 1);
  }
  // Declare the object after the TempDir it points to: it is then destroyed first, and the process
  // has left the folder before the TempDir goes. The override is cleared here too, so a failed
  // ASSERT cannot leave it set.
  ~InFolder() {
    std::filesystem::current_path(previous_);
    if (home_)
      ::setenv("HOME", home_->c_str(), 1);
    else
      ::unsetenv("HOME");
    ::unsetenv("KESTRELINK_TSC_RAILDRIVER_DLL");
  }

 private:
  std::filesystem::path previous_;
  // Empty when HOME was not set, so that the destructor removes the variable instead of leaving it
  // empty.
  std::optional<std::string> home_;
};

// Backslashes and drive letters have no special meaning in Linux file names, so a search that
// tried Windows candidates there would find the planted files relative to the working folder. HOME
// points into the same folder, which lets the last part plant a real candidate.
TEST_F(TscClientTest, NothingIsLoadedFromTheWorkingFolderAndOnlyRegularFilesAre) {
  testing_support::TempDir dir;
  InFolder in(dir.path());
  // On Linux these names are plain files in the working folder.
  const std::vector<std::string> planted = {
      R"(C:\Program Files\Steam\steamapps\common\RailWorks\plugins\RailDriver64.dll)",
      R"(Z:\Program Files (x86)\Steam\steamapps\common\RailWorks\plugins\raildriver.dll)",
      "RailDriver64.dll"};
  for (const auto& name : planted) std::filesystem::copy_file(FakePlugin::path(), dir / name);
  ::setenv("KESTRELINK_TSC_RAILDRIVER_DLL", "RailDriver64.dll", 1);
  testing_support::LogCapture logs;
  auto relative = connect(std::nullopt);
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().kind, TscErrorKind::NotFound);
  EXPECT_TRUE(logs.contains("KESTRELINK_TSC_RAILDRIVER_DLL is not an absolute path"));
  EXPECT_THAT(plugin.calls(), IsEmpty());

  // A path handed to connect() is not searched for, so it has its own check for being absolute and
  // an error that names it.
  auto explicit_relative = connect(std::filesystem::path("RailDriver64.dll"));
  ASSERT_FALSE(explicit_relative);
  EXPECT_EQ(explicit_relative.error().message(),
            "failed to load raildriver.dll at RailDriver64.dll: not an absolute path");

  // A folder at the override or at a candidate is passed over.
  std::filesystem::create_directories(dir / ".steam/steam/steamapps/common/RailWorks/plugins" /
                                      "RailDriver64.dll");
  ::setenv("KESTRELINK_TSC_RAILDRIVER_DLL", dir.path().c_str(), 1);
  EXPECT_EQ(connect(std::nullopt).error().kind, TscErrorKind::NotFound);
  // The second candidate name now holds a regular file, while the folder under the first name is
  // still there and must not end the search.
  std::filesystem::copy_file(
      FakePlugin::path(), dir / ".steam/steam/steamapps/common/RailWorks/plugins/RailDriver.dll");
  // A copy of the library: its own script, so only the connection is checked.
  EXPECT_TRUE(connect(std::nullopt));
}

TEST_F(TscClientTest, ACallThatThrowsNeverLeavesTheClient) {
  // The three entries fail at successive stages: announcing the connection, reading the list, and
  // reading the values. The list needs one controller, or the last stage would make no call.
  for (const char* entry : {"SetRailSimConnected", "GetControllerList", "GetControllerValue"}) {
    plugin.set_controller_list("Regulator");
    plugin.set_throwing(entry);
    testing_support::LogCapture logs;
    auto failed = connect(FakePlugin::path());
    ASSERT_FALSE(failed) << entry;
    EXPECT_EQ(failed.error().message(), std::string("failed to load raildriver.dll at ") +
                                            FakePlugin::path() +
                                            ": its start-up calls failed: " + entry + " failed");
    EXPECT_TRUE(logs.contains("TSC plug-in call failed")) << entry;
    plugin.set_throwing(nullptr);
  }

  // Two connections with separate states: the fault below poisons only the first, so the second
  // still tries to disconnect when it goes.
  TscClient client = connected();
  TscClient other = connected();
  plugin.set_throwing("GetControllerList");
  EXPECT_EQ(client.controller_list().error().kind, TscErrorKind::LockPoisoned);
  // Refused because of the poisoned state: the entry that throws is not one that telemetry uses.
  EXPECT_EQ(client.read_telemetry().error().kind, TscErrorKind::LockPoisoned);

  // A disconnection call that throws when the last handle goes is logged, not fatal.
  plugin.set_throwing("SetRailDriverConnected");
  testing_support::LogCapture logs;
  { TscClient last = std::move(other); }
  EXPECT_TRUE(logs.contains("TSC plug-in call failed"));
}

// Scaling into a NaN or infinite bound would send the game a value that is not a usable position,
// so such a write is refused. A finite range of -1 to 1 with 0.5 still writes 0.
TEST_F(TscClientTest, ARangeThatIsNotFiniteIsNeverScaledInto) {
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    float min;
    float max;
    bool written;
  };
  for (const Case& c : {Case{kNan, 1.0f, false}, Case{0.0f, kInf, false}, Case{-kInf, 1.0f, false},
                        Case{-1.0f, 1.0f, true}}) {
    plugin.set_controller_list("Regulator");
    plugin.set_value(0, 1, c.min);
    plugin.set_value(0, 2, c.max);
    // A new connection in each pass, because the ranges are read while connecting.
    TscClient client = connected();
    plugin.clear_calls();
    auto written = client.set_control("Regulator", 0.5);
    EXPECT_EQ(static_cast<bool>(written), c.written) << c.min << " " << c.max;
    if (c.written) {
      EXPECT_THAT(plugin.calls(), Contains("SetControllerValue(0,0)"));
    } else {
      EXPECT_EQ(written.error().message(), "TSC control range is not finite: Regulator");
      // The announcement is made before the range is checked, so it is the one call left; no value
      // is written.
      EXPECT_THAT(plugin.calls(), ElementsAre("SetRailDriverConnected(1)"));
    }
  }
}

TEST_F(TscClientTest, ACallThatNeverReturnsStallsWritesOnlyUntilTheDeadline) {
  plugin.set_controller_list("Regulator");
  TscClient client = connected();
  plugin.set_hold(true);
  std::thread poll([&client] { (void)client.read_telemetry(); });
  // Returns once the polling thread is inside the held call and so owns the lock; without this
  // wait the write below could get the lock first.
  ASSERT_TRUE(plugin.wait_held(5000));

  testing_support::LogCapture logs;
  // The wait is counted from the start of the busy call, not from this write, so it lasts at most
  // 250 ms.
  auto first = client.set_control("Regulator", 1.0);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message(), "TSC plug-in call did not return within 250 ms");
  // Once the deadline has passed, later writes are refused at once.
  const auto before = std::chrono::steady_clock::now();
  // The busy call's start plus the deadline is already in the past, so with_state() does not wait
  // at all.
  EXPECT_EQ(client.set_control("Regulator", 1.0).error().kind, TscErrorKind::Timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - before, kCallDeadline);
  std::size_t stalls = 0;
  for (const auto& r : logs.records())
    stalls += r.message.find("did not return in time") != std::string::npos;
  // Two refusals but one record, as the stall flag is reset only when the operation holding the
  // lock ends.
  EXPECT_EQ(stalls, 1u);

  // The held call has to be released before join(), which would otherwise not return. A timeout
  // does not poison the state, so the write after it works.
  plugin.set_hold(false);
  poll.join();
  EXPECT_TRUE(client.set_control("Regulator", 1.0));
}

TEST_F(TscClientTest, ThePollerSendsLocoChangesBeforeTelemetry) {
  plugin.set_controller_list("Regulator");
  plugin.set_loco_name("Class 66");
  TscClient client = connected();
  auto rt = runtime::Runtime::create(2).value();
  // Set before the poller starts. A script of 1 gives a single change, as the count at the end
  // checks, while -1 in the next test gives one on each step.
  plugin.set_loco_changed(1);
  auto [events, rx, task] = poller::spawn_poller(*rt, client, 20);
  std::vector<poller::TscPollEvent> seen;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // The deadline turns a silent poller into a failed assertion below instead of a test that hangs.
  while (seen.size() < 4 && std::chrono::steady_clock::now() < deadline) {
    if (auto e = rx.blocking_recv(1s)) seen.push_back(std::move(*e));
  }
  task.abort();
  ASSERT_GE(seen.size(), 3u);
  // The position of the change is left open; what is checked is that telemetry comes directly
  // after it.
  const auto changed = std::find_if(seen.begin(), seen.end(), [](const auto& e) {
    return std::holds_alternative<poller::LocoChanged>(e);
  });
  ASSERT_NE(changed, seen.end());
  const auto& loco = std::get<poller::LocoChanged>(*changed);
  EXPECT_EQ(loco.name, "Class 66");
  ASSERT_EQ(loco.controls.size(), 1u);
  EXPECT_EQ(loco.controls[0].name, "Regulator");
  ASSERT_NE(changed + 1, seen.end());
  EXPECT_TRUE(std::holds_alternative<TscTelemetry>(*(changed + 1)));
  EXPECT_EQ(
      std::count_if(seen.begin(), seen.end(),
                    [](const auto& e) { return std::holds_alternative<poller::LocoChanged>(e); }),
      1);
}

// Calls poll_step() directly, so no timing is involved: two steps give a change and a telemetry
// event each, and the poisoned step gives two errors.
TEST_F(TscClientTest, OnePollStepPerTickWithErrorsAsEvents) {
  TscClient client = connected();
  auto [events, rx] = runtime::broadcast::channel<poller::TscPollEvent>(16);
  plugin.set_loco_changed(-1);
  plugin.set_loco_name(nullptr);
  poller::poll_step(client, events);
  poller::poll_step(client, events);
  for (int tick = 0; tick < 2; ++tick) {
    auto first = rx.try_recv();
    ASSERT_TRUE(first);
    EXPECT_EQ(std::get<poller::LocoChanged>(*first).name, "");
    ASSERT_TRUE(rx.try_recv());
  }
  client.poison_for_test();
  poller::poll_step(client, events);
  // Two errors from one step: the first failure does not stop the step from trying its other read.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(std::get<poller::PollError>(rx.try_recv().value()).text, "TSC client lock poisoned");
  }
  EXPECT_FALSE(rx.try_recv());
}

}  // namespace
}  // namespace tsc_client
