/*
 * Checks the curve preset store against real files in a temporary folder: loading, falling back to
 * the built-ins, saving, deleting and failed writes. Most tests write a presets file or leave it
 * missing, load a store from it, and then compare the ordered list of names. Where persistence
 * matters they load the same path a second time, because the first store's own list would not show
 * what reached the disk. Log capture covers the cases in which a load must warn or must stay
 * silent.
 */
#include "mapper/curve_presets.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

#include "common/atomic_file.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace mapper;

class PresetStore : public testing_support::TempDirTest {
 protected:
  std::filesystem::path file() const { return dir_ / "curves" / "presets.json"; }
  // The temporary stream is destroyed at the end of its statement, which flushes and closes the
  // file before a test loads it.
  void write_file(const std::string& text) {
    std::filesystem::create_directories(file().parent_path());
    std::ofstream(file()) << text;
  }
  std::vector<std::string> names(const CurvePresetStore& s) {
    std::vector<std::string> r;
    for (const auto& p : s.list()) r.push_back(p.name);
    return r;
  }
  common::FakeClock clock_;
};

// The order matters: tests compare this whole list with the listed names, and user presets are
// expected after it.
const std::vector<std::string> kBuiltIns = {"Linear", "Soft Start", "Fine Low End",
                                            "Quick Response", "Detent Steps"};

// `def` is pasted in as raw JSON, so a text definition needs its own quotes, as in "\"linear\"",
// while an object is passed as it is.
std::string entry(const std::string& id, const std::string& name, const std::string& def) {
  return R"({"id": ")" + id + R"(", "name": ")" + name +
         R"(", "created_at": "2025-05-01T00:00:00Z", "def": )" + def + "}";
}
std::string file_of(const std::string& entries, int version = 1) {
  return R"({"schema_version": )" + std::to_string(version) + R"(, "presets": [)" + entries + "]}";
}

TEST_F(PresetStore, NoFileListsTheBuiltIns) {
  const auto store = load_curve_presets(file(), clock_);
  EXPECT_EQ(names(store), kBuiltIns);
  for (const auto& p : store.list()) EXPECT_TRUE(p.built_in);
}

// Three near misses of a valid file: an entry without created_at, a byte order mark before sound
// JSON, and extra text after the closing brace. Each must give up the whole file, not just the bad
// part.
TEST_F(PresetStore, UnreadableFilesFallBackToBuiltInsWithWarning) {
  const std::string cases[] = {
      R"({"schema_version": 1, "presets": [{"id": "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa", "name": "x", "def": "linear"}]})",
      "\xEF\xBB\xBF" + file_of(""),
      file_of("") + " x",
  };
  for (const auto& text : cases) {
    write_file(text);
    // A fresh capture for each text, so that a warning from an earlier case cannot satisfy a later
    // one.
    testing_support::LogCapture logs;
    EXPECT_EQ(names(load_curve_presets(file(), clock_)), kBuiltIns) << text;
    EXPECT_TRUE(logs.contains("failed to parse curve presets; starting empty")) << text;
  }
}

// Whatever stands at the file's place and can never load is kept aside, with a warning that
// says why and where, and the next save writes a clean file beside it.
TEST_F(PresetStore, ADamagedFileIsSetAsideBeforeASaveCouldReplaceIt) {
  struct Case {
    const char* name;
    // Creates the damaged entry at file(); it runs after the folder has been removed, so each case
    // must create the parent folder itself.
    std::function<void()> make;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"garbage", [&] { write_file("{\"schema_version\": 1, \"presets\": [garbage"); },
       "failed to parse curve presets; starting empty"},
      {"200 MB",
       [&] {
         // Starts from a file that would load and grows it to 200 * 2^20 bytes, the added part
         // reading as zeros.
         write_file(file_of(""));
         std::filesystem::resize_file(file(), 200u << 20);
       },
       "curve presets file does not load; starting empty"},
      {"not UTF-8",
       [&] {
         // The byte 0xFF never occurs in UTF-8, so the JSON structure is sound and only the name's
         // encoding is bad.
         write_file(file_of(entry("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa", "\xFF", "\"linear\"")));
       },
       "curve presets file does not load; starting empty"},
      {"fifo",
       [&] {
         // Opening a fifo for reading normally blocks until a writer appears, and none ever does
         // here; a loader that simply opened the path would hang this test.
         std::filesystem::create_directories(file().parent_path());
         // An ASSERT inside a lambda returns from the lambda only, so the loop below would still
         // go on after a failure here.
         ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
       },
       "curve presets file does not load; starting empty"},
      {"folder", [&] { std::filesystem::create_directories(file()); },
       "curve presets file does not load; starting empty"},
      {"link loop",
       [&] {
         // presets.json points to loop, loop to loop-target and loop-target back to loop, so
         // following the link never reaches a file.
         std::filesystem::create_directories(file().parent_path());
         std::filesystem::create_symlink("loop", dir_ / "curves" / "loop-target");
         std::filesystem::create_symlink("loop-target", dir_ / "curves" / "loop");
         std::filesystem::create_symlink("loop", file());
       },
       "curve presets file does not load; starting empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Also removes the .bak of the previous case, so the kept copy checked below must come from
    // this one.
    std::filesystem::remove_all(dir_ / "curves");
    c.make();
    testing_support::LogCapture logs;
    auto store = load_curve_presets(file(), clock_);
    EXPECT_EQ(names(store), kBuiltIns);
    const auto records = logs.records();
    // Searches by message, not by position, so other records may be logged around the expected
    // one.
    const auto it = std::find_if(records.begin(), records.end(),
                                 [&](const auto& r) { return r.message == c.message; });
    ASSERT_NE(it, records.end());
    EXPECT_EQ(it->field("path"), file().string());
    EXPECT_FALSE(it->field("error").empty());
    const std::filesystem::path kept = file().string() + ".bak";
    EXPECT_EQ(it->field("kept_as"), kept.string());
    std::error_code ec;
    // symlink_status looks at the entry itself. Plain exists would follow the link, and for the
    // link loop that fails although the link was kept.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(kept, ec)));

    // After the save, a second load must find the new preset, and the copy set aside must still be
    // there: saving may not overwrite or remove it.
    ASSERT_TRUE(store.save_preset("mine", profiles::curve_def::Expo{2.0f}));
    EXPECT_EQ(names(load_curve_presets(file(), clock_)).back(), "mine");
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(kept, ec)));
  }
}

// A first start is normal, not damage: nothing is logged, and loading alone does not create the
// folder.
TEST_F(PresetStore, AMissingFileIsNoWarning) {
  testing_support::LogCapture logs;
  EXPECT_EQ(names(load_curve_presets(file(), clock_)), kBuiltIns);
  EXPECT_TRUE(logs.records().empty());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "curves"));
}

// Names are compared with case. The user's "Linear" hides the built-in of that name, while
// "linear" hides nothing, which leaves four built-ins and two user presets. The file also claims
// version 7 and writes an id in braces and capitals; both load.
TEST_F(PresetStore, UserNamesHideBuiltInsExactly) {
  write_file(file_of(entry("{AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA}", "Linear", R"({"k": 2})") +
                         "," + entry("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb", "linear", "\"x\""),
                     7));
  auto store = load_curve_presets(file(), clock_);
  EXPECT_EQ(names(store), (std::vector<std::string>{"Soft Start", "Fine Low End", "Quick Response",
                                                    "Detent Steps", "Linear", "linear"}));
  // The next write stores version 1 and the id hyphenated in lower case.
  ASSERT_TRUE(store.write());
  const auto text = *common::read_file(file());
  EXPECT_NE(text.find("\"schema_version\": 1,"), std::string::npos);
  EXPECT_NE(text.find("\"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa\""), std::string::npos);
}

// A second save under the same name replaces the first and gets a new id. The running store then
// lists five built-ins and one user preset, 6 in all; after a reload the user's "Soft Start" hides
// the built-in, which leaves 5.
TEST_F(PresetStore, SaveReplacesUserNameAndRoundTrips) {
  auto store = load_curve_presets(file(), clock_);
  const auto first = store.save_preset("Soft Start", profiles::curve_def::Expo{1.5f});
  ASSERT_TRUE(first);
  const auto second = store.save_preset("Soft Start", profiles::curve_def::Lut{{0.0f, 1.0f}});
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
  auto listed = store.list();
  ASSERT_EQ(listed.size(), 6u);  // the built-in stays until the next start
  EXPECT_EQ(listed.back().id, *second);
  EXPECT_EQ(listed.back().created_at.size(), 20u);  // "2023-11-14T22:13:20Z"
  EXPECT_EQ(listed.back().created_at.back(), 'Z');

  const auto reopened = load_curve_presets(file(), clock_);
  EXPECT_EQ(names(reopened), (std::vector<std::string>{"Linear", "Fine Low End", "Quick Response",
                                                       "Detent Steps", "Soft Start"}));
  EXPECT_EQ(reopened.list().back().def, profiles::CurveDef(profiles::curve_def::Lut{{0.0f, 1.0f}}));
  const auto text = *common::read_file(file());
  // The file ends at the closing brace, with no newline after it, and its arrays are spread over
  // lines.
  EXPECT_EQ(text.back(), '}');
  EXPECT_NE(text.find("\"samples\": [\n"), std::string::npos);
}

TEST_F(PresetStore, SaveRefusesNonFiniteAndReportsFailedWrite) {
  auto store = load_curve_presets(file(), clock_);
  auto refused =
      store.save_preset("big", profiles::curve_def::Expo{std::numeric_limits<float>::infinity()});
  // The refusal must come before the list changes, hence the count of 5 built-ins afterwards.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, MapperErrorKind::NonFiniteCurve);
  EXPECT_EQ(store.list().size(), 5u);

  // A file where the folder should be: the write fails, is reported and changes nothing.
  std::ofstream(dir_ / "curves") << "not a folder";
  auto failed = store.save_preset("mine", profiles::curve_def::Expo{2.0f});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, MapperErrorKind::Io);
  EXPECT_EQ(store.list().size(), 5u);
}

TEST_F(PresetStore, DeleteRules) {
  // Two entries share one id on purpose; loading keeps both.
  write_file(file_of(entry("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa", "one", "\"linear\"") + "," +
                     entry("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa", "two", "\"linear\"")));
  auto store = load_curve_presets(file(), clock_);
  const auto builtin = *common::Uuid::parse("11111111-1111-4111-8111-111111111111");
  EXPECT_EQ(delete_curve_preset_entry(store, builtin).error().message(),
            "cannot delete a built-in preset");
  EXPECT_EQ(delete_curve_preset_entry(store, common::Uuid::new_v4()).error().message(),
            "preset not found");
  const auto dup = *common::Uuid::parse("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
  // Deletes only the first entry with the id: "two" survives, and a reload lists five built-ins
  // plus one.
  ASSERT_TRUE(delete_curve_preset_entry(store, dup));
  EXPECT_EQ(names(store).back(), "two");
  EXPECT_EQ(names(load_curve_presets(file(), clock_)).size(), 6u);

  // A failed write keeps the preset where it was.
  std::filesystem::remove_all(dir_ / "curves");
  // A plain file now stands where the folder belongs. The id still matches "two", so the delete
  // fails because of the write and not because the preset is missing.
  std::ofstream(dir_ / "curves") << "x";
  EXPECT_FALSE(delete_curve_preset_entry(store, dup));
  EXPECT_EQ(names(store).back(), "two");
}

}  // namespace
