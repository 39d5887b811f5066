// The library folder watcher: outside changes of library.json are logged, the library's own
// saves are not, and the thread ends with the handle.
#include "profiles/library_watcher.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "profiles/library.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace profiles::library {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kOutsideChange =
    "library.json modified externally; restart to pick up changes";

std::size_t outside_changes(const testing_support::LogCapture& logs) {
  std::size_t n = 0;
  for (const auto& r : logs.records()) {
    n += r.message == kOutsideChange && r.level == logging::Level::Info &&
         r.target == "profiles::library";
  }
  return n;
}

// Waits, at most five seconds, until `count` outside changes were logged.
bool wait_for_outside_changes(const testing_support::LogCapture& logs, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (outside_changes(logs) < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

void edit_in_place(const fs::path& file) {
  std::ofstream out(file, std::ios::app);
  out << "\n";
}

TEST(LibraryWatcher, OutsideEditsAreLoggedAndOwnSavesAreNot) {
  testing_support::TempDir dir;
  testing_support::LogCapture logs;
  auto opened = open_library(dir.path());
  ASSERT_TRUE(opened) << opened.error().to_string();
  std::shared_ptr<ProfileLibrary> library = *opened;
  const fs::path index = dir / "library.json";

  // Several saves in quick succession, each one notification.
  const common::Uuid id = library->list_profiles()[0].id;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(library->set_active_profile(id));
  ASSERT_TRUE(library->create_profile("Watched"));

  // Notifications arrive in order, so by the time the outside edit is logged the saves above
  // have been seen.
  edit_in_place(index);
  ASSERT_TRUE(wait_for_outside_changes(logs, 1));
  EXPECT_EQ(outside_changes(logs), 1u);

  // A rename into place (how editors save) counts as well; deleting the file does not.
  const fs::path replacement = dir / "replacement.tmp";
  std::ofstream(replacement) << dir.read("library.json");
  fs::rename(replacement, index);
  ASSERT_TRUE(wait_for_outside_changes(logs, 2));
  fs::remove(index);
  ASSERT_TRUE(library->set_active_profile(std::nullopt));  // writes the file again: own save
  edit_in_place(index);
  ASSERT_TRUE(wait_for_outside_changes(logs, 3));
  EXPECT_EQ(outside_changes(logs), 3u);

  // The in-memory index is not reloaded.
  EXPECT_FALSE(library->get_active_profile_id());
  EXPECT_EQ(library->list_profiles().size(), 14u);

  // Discarding the handle ends the thread at once.
  const auto before = std::chrono::steady_clock::now();
  library.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
}

TEST(LibraryWatcher, AFailedSaveDoesNotHideTheNextOutsideEdit) {
  testing_support::TempDir dir;
  testing_support::LogCapture logs;
  auto opened = open_library(dir.path());
  ASSERT_TRUE(opened) << opened.error().to_string();
  std::shared_ptr<ProfileLibrary> library = *opened;
  const fs::path index = dir / "library.json";
  const std::string text = dir.read("library.json");

  // A folder in the file's place: the save fails and nothing is written.
  fs::remove(index);
  dir.write("library.json/blocker", "");
  ASSERT_FALSE(library->set_active_profile(library->list_profiles()[0].id));

  fs::remove_all(index);
  std::ofstream(index) << text;
  EXPECT_TRUE(wait_for_outside_changes(logs, 1));
}

// One inotify event as the kernel lays it out, the name padded to a multiple of four bytes.
std::string inotify_record(std::uint32_t mask, const std::string& name) {
  inotify_event event{};
  event.wd = name.empty() ? -1 : 1;
  event.mask = mask;
  event.len = name.empty() ? 0 : static_cast<std::uint32_t>((name.size() + 4) / 4 * 4);
  std::string out(sizeof event + event.len, '\0');
  std::memcpy(out.data(), &event, sizeof event);
  std::memcpy(out.data() + sizeof event, name.data(), name.size());
  return out;
}

TEST(LibraryWatcher, QueueOverflowCountsAsOneOutsideChange) {
  testing_support::LogCapture logs;
  // Two of the library's own saves not yet seen when the queue overflowed.
  std::atomic<std::uint64_t> generation{3};
  WatchedFile watched{"library.json", 1};
  const std::string overflow = inotify_record(IN_Q_OVERFLOW, "");
  ASSERT_TRUE(handle_watch_events(overflow.data(), overflow.size(), watched, generation));
  EXPECT_EQ(outside_changes(logs), 1u);

  // The lost notifications are not waited for: the next edit is an outside one again.
  const std::string edit =
      inotify_record(IN_CLOSE_WRITE, "library.json") + inotify_record(IN_CLOSE_WRITE, "other.yaml");
  ASSERT_TRUE(handle_watch_events(edit.data(), edit.size(), watched, generation));
  EXPECT_EQ(outside_changes(logs), 2u);
  generation.fetch_add(1);
  ASSERT_TRUE(handle_watch_events(edit.data(), edit.size(), watched, generation));
  EXPECT_EQ(outside_changes(logs), 2u) << "an own save after the overflow is still its own";
}

TEST(LibraryWatcher, FolderThatCannotBeWatchedIsLoggedOnce) {
  testing_support::TempDir dir;
  testing_support::LogCapture logs;
  auto watcher = LibraryWatcher::start(dir / "missing" / "library.json",
                                       std::make_shared<std::atomic<std::uint64_t>>(0),
                                       std::make_shared<std::atomic<bool>>(false));
  EXPECT_EQ(watcher, nullptr);
  std::size_t warnings = 0;
  for (const auto& r : logs.records()) {
    if (r.level != logging::Level::Warn) continue;
    ++warnings;
    EXPECT_EQ(r.message, "could not watch library.json: No such file or directory");
  }
  EXPECT_EQ(warnings, 1u);
}

}  // namespace
}  // namespace profiles::library
