/*
 * Checks the in-memory log from both ends: what goes in (a logging record that LogLayer composes
 * into one line, or an entry pushed directly) and what comes out (snapshot, tail and filter, then
 * JSON for an answer or an exported file). A row has two forms, the one written and the one a
 * phone reads; the LogReader argument picks the phone's, and without it the desktop's is read. The
 * phone form depends on the marked paths, which are state of the whole process, so the tests that
 * set them clear them at their end.
 */
#include "engine/core/log_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "common/unicode.hpp"
#include "engine/core/error.hpp"
#include "engine/core/phone_text.hpp"
#include "testing/temp_dir.hpp"

namespace {

using engine::core::log_store::LogEntry;
using engine::core::log_store::LogFilter;
using engine::core::log_store::LogLayer;
using engine::core::log_store::LogStore;

// The timestamp is fixed so that JSON can be compared byte for byte. The braces go by position:
// timestamp, level, target, message.
LogEntry entry(std::string level, std::string target, std::string message) {
  return {"2024-05-01T12:00:00+00:00", std::move(level), std::move(target), std::move(message)};
}

// Keeps the order of the rows, so one comparison shows both which rows came back and how they were
// sorted.
std::vector<std::string> messages(const std::vector<LogEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.message);
  return out;
}

// One push past the bound drops one row, the oldest: of 1 to 5001, message 1 goes. The last ten
// are then 4992 to 5001, since tail gives the oldest of them first.
TEST(LogStore, KeepsTheNewest5000) {
  LogStore store;
  for (int i = 1; i <= 5001; ++i) store.push(entry("INFO", "engine", std::to_string(i)));
  auto all = store.snapshot();
  ASSERT_EQ(all.size(), 5000u);
  EXPECT_EQ(all.front().message, "2");
  EXPECT_EQ(all.back().message, "5001");
  auto last = store.tail(10);
  ASSERT_EQ(last.size(), 10u);
  EXPECT_EQ(last.front().message, "4992");
  EXPECT_EQ(last.back().message, "5001");
}

// The count given to tail is an upper bound: ten asked of three rows gives the three, and none
// asked gives none.
TEST(LogStore, TailOfASmallStore) {
  LogStore store;
  EXPECT_TRUE(store.tail(10).empty());
  for (const char* m : {"a", "b", "c"}) store.push(entry("INFO", "engine", m));
  EXPECT_TRUE(store.tail(0).empty());
  EXPECT_EQ(messages(store.tail(10)), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(messages(store.tail(2)), (std::vector<std::string>{"b", "c"}));
}

// A flood of long messages leaves each entry, and so the whole store, bounded.
TEST(LogStore, CutsALongMessageAndTargetOnACharacterBoundary) {
  LogStore store;
  const std::string long_message = "\u00e9" + std::string(LogStore::kMaxMessageBytes, 'x');
  store.push(entry("INFO", std::string(1000, 't'), long_message));
  store.push(entry("INFO", "engine", std::string(LogStore::kMaxMessageBytes, 'y')));
  const auto held = store.snapshot();
  ASSERT_EQ(held.size(), 2u);
  // A target is cut without a "…": what stays is the full bound of its own bytes.
  EXPECT_EQ(held[0].target, std::string(LogStore::kMaxTargetBytes, 't'));
  EXPECT_LE(held[0].message.size(), LogStore::kMaxMessageBytes);
  EXPECT_GT(held[0].message.size(), LogStore::kMaxMessageBytes - 8);
  EXPECT_TRUE(held[0].message.starts_with("\u00e9xxx"));
  EXPECT_TRUE(held[0].message.ends_with("x\u2026"));
  // At the bound exactly, nothing is cut.
  EXPECT_EQ(held[1].message, std::string(LogStore::kMaxMessageBytes, 'y'));
}

// The answer keeps the newest entries that fit, so a store of long entries never builds an
// answer that the page would refuse.
TEST(LogStore, AnswerHoldsTheNewestEntriesThatFit) {
  using engine::core::log_store::entries_to_json;
  using engine::core::log_store::kMaxLogAnswerBytes;
  std::vector<LogEntry> entries;
  for (int i = 0; i < 1000; ++i) {
    entries.push_back(entry("INFO", "engine", std::to_string(i) + std::string(8000, '\x01')));
  }
  const std::string text = entries_to_json(entries);
  EXPECT_LE(text.size(), kMaxLogAnswerBytes);
  EXPECT_GT(text.size(), kMaxLogAnswerBytes - 50000);  // no more than one entry short of full
  const auto list = nlohmann::json::parse(text);
  ASSERT_TRUE(list.is_array());
  ASSERT_GT(list.size(), 1u);
  ASSERT_LT(list.size(), entries.size());
  EXPECT_EQ(list.back().at("message"), entries.back().message);
  // The list must be an unbroken run up to the newest entry: if it holds n entries, its first is
  // the n-th from the end of the input.
  EXPECT_EQ(list.front().at("message"), entries[entries.size() - list.size()].message);
}

// One row per level, with near misses built in: "enginex" begins like "engine" without being a
// part of it, and "failed" is spelt in three mixes of case.
class LogFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_.push(entry("TRACE", "engine", "t"));
    store_.push(entry("DEBUG", "engine::bridge_tasks", "d"));
    store_.push(entry("INFO", "tsw_client", "Request Failed"));
    store_.push(entry("WARN", "engine::settings", "w FAILED"));
    store_.push(entry("ERROR", "enginex", "e failed"));
  }
  // Reads with the default reader, so the expected messages are the ones written above.
  std::vector<std::string> run(LogFilter f) { return messages(store_.filter(f)); }
  LogStore store_;
};

// Absent and empty differ for the level alone: without level_min even TRACE passes, while "" ranks
// as info and drops TRACE and DEBUG. An empty target or search matches every row. The target is
// compared as a plain prefix, which is why "engine" takes "enginex" too.
TEST_F(LogFilterTest, Cases) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    LogFilter filter;
    V expected;
  } cases[] = {
      {"no filter", {}, {"t", "d", "Request Failed", "w FAILED", "e failed"}},
      {"level warn, lower case", {.level_min = "warn"}, {"w FAILED", "e failed"}},
      {"unknown level ranks as info",
       {.level_min = "verbose"},
       {"Request Failed", "w FAILED", "e failed"}},
      {"empty level ranks as info", {.level_min = ""}, {"Request Failed", "w FAILED", "e failed"}},
      {"target prefix", {.target = "engine"}, {"t", "d", "w FAILED", "e failed"}},
      {"target is case-sensitive", {.target = "Engine"}, {}},
      {"empty target matches all",
       {.target = ""},
       {"t", "d", "Request Failed", "w FAILED", "e failed"}},
      {"search ignores case", {.search = "failed"}, {"Request Failed", "w FAILED", "e failed"}},
      {"empty search matches all",
       {.search = ""},
       {"t", "d", "Request Failed", "w FAILED", "e failed"}},
      {"limit keeps the newest", {.limit = 2}, {"w FAILED", "e failed"}},
      {"limit zero", {.limit = 0}, {}},
      {"limit above count", {.limit = 50}, {"t", "d", "Request Failed", "w FAILED", "e failed"}},
      {"all together",
       {.level_min = "DEBUG", .target = "engine", .search = "FAIL", .limit = 1},
       {"e failed"}},
  };
  // The last case in numbers: DEBUG leaves four of the five rows, the target three of those, the
  // search two, and the limit the newer one.
  for (auto& c : cases) EXPECT_EQ(run(c.filter), c.expected) << c.name;
}

// Lower-casing ASCII alone would leave the Ä of the row as it is and miss the first search. The
// second search shows that the searched text is lower-cased too, not just the row.
TEST(LogStore, SearchUsesFullUnicodeLowerCasing) {
  LogStore store;
  store.push(entry("INFO", "engine", "STRASSE ÄNDERUNG"));
  store.push(entry("INFO", "engine", "other"));
  EXPECT_EQ(messages(store.filter({.search = "änderung"})),
            (std::vector<std::string>{"STRASSE ÄNDERUNG"}));
  EXPECT_EQ(messages(store.filter({.search = "ÄNDERUNG"})).size(), 1u);
}

// Ranks run from 0 for trace to 4 for error, whatever the case of the name. An unknown name takes
// 2, the rank of info, and is no error.
TEST(LogStore, LevelRank) {
  EXPECT_EQ(engine::core::log_store::level_rank("trace"), 0);
  EXPECT_EQ(engine::core::log_store::level_rank("Error"), 4);
  EXPECT_EQ(engine::core::log_store::level_rank("fatal"), 2);
}

// Level and target are fixed; the timestamp test below expects them back as "WARN" and
// "engine::bridge_tasks".
logging::Record record(std::string message, std::vector<logging::Field> fields) {
  return logging::Record{logging::Level::Warn, "engine::bridge_tasks", std::move(message),
                         std::move(fields)};
}

// A line is the message, " | ", then key=value pairs parted by spaces; the bar stands only when
// both sides exist. A field named "message" replaces the record's own message and is not listed as
// a pair, and an empty one leaves just the pairs. Floating-point values get six digits after the
// point, so 0.1f reads 0.100000.
TEST(LogLayer, ComposesMessageAndFields) {
  using logging::Field;
  struct Case {
    const char* name;
    logging::Record rec;
    const char* expected;
  } cases[] = {
      {"message and two fields",
       record("tick", {Field("group_id", 10), Field("error", std::string("no such host"))}),
       "tick | group_id=10 error=no such host"},
      {"fields only", record("", {Field("a", true), Field("b", -3)}), "a=true b=-3"},
      {"neither", record("", {}), "(no message)"},
      {"message only", record("hello", {}), "hello"},
      {"floats with six digits", record("", {Field("x", 2.5), Field("y", 0.1f), Field("z", -1.0)}),
       "x=2.500000 y=0.100000 z=-1.000000"},
      {"unsigned and debug",
       record("m", {Field("n", std::uint64_t{18446744073709551615u}),
                    Field("error", logging::Debug{"DirUnavailable"})}),
       "m | n=18446744073709551615 error=DirUnavailable"},
      {"a later message field wins", record("first", {Field("message", std::string("second"))}),
       "second"},
      {"an empty message field counts as none",
       record("first", {Field("message", std::string("")), Field("k", 1)}), "k=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(LogLayer::compose_message(c.rec), c.expected) << c.name;
}

// The row is in the store once on_record returns. Its timestamp ends in +00:00, not Z, and has
// either no fraction or one of three, six or nine digits.
TEST(LogLayer, PushesAnEntryWithAUtcTimestamp) {
  auto store = std::make_shared<LogStore>();
  LogLayer layer(store);
  layer.on_record(record("hi", {}));
  auto all = store->snapshot();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].level, "WARN");
  EXPECT_EQ(all[0].target, "engine::bridge_tasks");
  EXPECT_EQ(all[0].message, "hi");
  EXPECT_TRUE(std::regex_match(
      all[0].timestamp,
      std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00)")))
      << all[0].timestamp;
}

// Each row keeps the form a phone reads, made when it is kept from the paths then in force:
// a phone's rows and its search read that form, so that a search on a path finds nothing and
// a key file put in force later leaves the rows of the earlier ones marked. The desktop reads
// and searches every row as it was written.
TEST(LogLayer, APhoneReadsAndSearchesEachRowInItsPhoneForm) {
  using engine::core::mark_paths;
  using engine::core::MarkedPaths;
  using engine::core::log_store::LogReader;
  using logging::Field;
  mark_paths(MarkedPaths::Folders, {{"/home/ann", engine::core::kHomeMark}});
  auto store = std::make_shared<LogStore>();
  LogLayer layer(store);
  const auto key = [](int i) { return "/srv/ann-" + std::to_string(i) + "/CommAPIKey.txt"; };
  constexpr int kKeys = 100;
  for (int i = 0; i < kKeys; ++i) {
    // Replaces the key file before it, so only key(i) is in force while row i is kept. A phone
    // form made at reading time would know key(99) alone and show the paths of the other 99 rows.
    mark_paths(MarkedPaths::KeyFile, {{key(i), engine::core::kKeyFileMark}});
    layer.on_record(record("key file not found", {Field("error", "missing " + key(i))}));
  }
  // key(0) is no longer in force by now, so no mark would hide it: the phone's rows are free of it
  // because the field named exactly key_file is left out of them. A field such as my_key_file
  // stays.
  const std::string missing = "API key file not found at " + key(0);
  const struct {
    logging::Record rec;
    std::string phone;
  } cases[] = {
      {record("read again", {Field("key_file", missing)}), "read again"},
      {record("read again", {Field("attempt", 2), Field("key_file", missing), Field("other", 1)}),
       "read again | attempt=2 other=1"},
      {record("", {Field("key_file", std::string("read"))}), "(no message)"},
      {record("tick", {Field("my_key_file", 3)}), "tick | my_key_file=3"},
      {record("profile library opened at /home/ann/.config/Kestrelink/config/profiles", {}),
       "profile library opened at <home>/.config/Kestrelink/config/profiles"},
  };
  for (const auto& c : cases) layer.on_record(c.rec);

  // 200 is more than the 105 rows kept, so this reads them all, oldest first: the 100 of the loop,
  // then the five cases.
  const auto phone = messages(store->tail(200, LogReader::Phone));
  ASSERT_EQ(phone.size(), kKeys + std::size(cases));
  for (int i = 0; i < kKeys; ++i)
    EXPECT_EQ(phone[i], "key file not found | error=missing <key file>");
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(phone[kKeys + i], cases[i].phone) << cases[i].rec.message;
  EXPECT_TRUE(store->filter({.search = "/srv/ann-"}, LogReader::Phone).empty());
  EXPECT_TRUE(store->filter({.search = "/home/ann"}, LogReader::Phone).empty());
  // A search ignores case in the phone form too, and it can find the mark itself.
  EXPECT_EQ(store->filter({.search = "<KEY FILE>"}, LogReader::Phone).size(), kKeys);
  // A phone's row carries its phone form as the message and leaves phone_message empty.
  for (const auto& row : store->tail(200, LogReader::Phone)) EXPECT_FALSE(row.phone_message);

  // The 100 rows of the loop and the first two cases, whose key_file field the desktop does see.
  EXPECT_EQ(store->filter({.search = "/srv/ann-"}).size(), kKeys + 2);
  const auto desktop = store->tail(200);
  EXPECT_EQ(desktop.front().message, "key file not found | error=missing " + key(0));
  EXPECT_EQ(desktop[kKeys].message, "read again | key_file=" + missing);
  EXPECT_EQ(engine::core::log_store::entries_to_json(desktop).find("<key file>"),
            std::string::npos);
  // The paths stay in force after this store is gone, so they are cleared for the tests that run
  // later.
  mark_paths(MarkedPaths::Folders, {});
  mark_paths(MarkedPaths::KeyFile, {});
}

// A row is marked before it is cut: a path that the cut would end or split reads as its mark,
// and a phone's search for the account's name finds nothing, wherever the cut falls.
TEST(LogStore, ARowIsMarkedBeforeItIsCut) {
  using engine::core::MarkedPaths;
  using engine::core::log_store::LogReader;
  const std::string home = "/home/acct-4f2a9c";
  engine::core::mark_paths(MarkedPaths::Folders, {{home, engine::core::kHomeMark}});
  const std::string rest = "/Documents/notes.txt";
  // Bytes before the cut's "…".
  const std::size_t kept = LogStore::kMaxMessageBytes - std::string_view("\u2026").size();
  // How many bytes of the path stay before the cut. The home folder has 17 bytes and the rest 20,
  // so the cut falls right after the folder (17), inside the account's name (14), four bytes into
  // the rest (21) and four bytes before its end (33). The last leaves the message one byte over
  // the bound, the least that is still cut.
  for (const std::size_t cut_into :
       {home.size(), home.size() - 3, home.size() + 4, home.size() + rest.size() - 4}) {
    SCOPED_TRACE(cut_into);
    // Sized so that exactly cut_into bytes of the path fit before the cut. The space at its end
    // keeps the path from being the tail of a longer name, which would not be marked.
    const std::string lead = std::string(kept - cut_into - 1, 'x') + " ";
    const std::string message = lead + home + rest;
    ASSERT_GT(message.size(), LogStore::kMaxMessageBytes);
    LogStore store;
    store.push(entry("INFO", "engine", message));
    const std::string phone = store.tail(1, LogReader::Phone).at(0).message;
    // The tail, where the cut falls.
    EXPECT_EQ(phone.substr(lead.size() - 2),
              common::shorten_utf8(lead + "<home>" + rest, LogStore::kMaxMessageBytes)
                  .substr(lead.size() - 2));
    EXPECT_TRUE(store.filter({.search = "acct-4f2a"}, LogReader::Phone).empty());
    // The desktop's row is cut on its own, from the text as written, and not derived from the
    // phone's.
    EXPECT_EQ(store.tail(1).at(0).message,
              common::shorten_utf8(message, LogStore::kMaxMessageBytes));
  }
  engine::core::mark_paths(MarkedPaths::Folders, {});
}

// The answer is compact and the export indented by two spaces, both with the members in the order
// timestamp, level, target, message. An empty export is "[]" with no line break in it.
TEST(LogStore, JsonForms) {
  std::vector<LogEntry> entries = {entry("INFO", "engine", "say \"hi\"\n")};
  EXPECT_EQ(engine::core::log_store::entries_to_json(entries),
            R"([{"timestamp":"2024-05-01T12:00:00+00:00","level":"INFO","target":"engine",)"
            R"("message":"say \"hi\"\n"}])");
  EXPECT_EQ(engine::core::log_store::entries_to_export_json({}), "[]");
  EXPECT_EQ(engine::core::log_store::entries_to_export_json(
                {entry("WARN", "a", "b"), entry("INFO", "c", "d")}),
            "[\n  {\n    \"timestamp\": \"2024-05-01T12:00:00+00:00\",\n    \"level\": \"WARN\",\n"
            "    \"target\": \"a\",\n    \"message\": \"b\"\n  },\n  {\n"
            "    \"timestamp\": \"2024-05-01T12:00:00+00:00\",\n    \"level\": \"INFO\",\n"
            "    \"target\": \"c\",\n    \"message\": \"d\"\n  }\n]");
}

TEST(LogStore, ExportWritesTheSnapshotOrFailsWithIo) {
  testing_support::TempDir dir;
  LogStore store;
  auto path = dir / "logs.json";
  // Longer than the "[]" that replaces it, so that any old bytes left behind would show.
  dir.write("logs.json", "old contents that are longer than the new ones");
  // The export goes to a sibling file renamed into place: a second name of the old file keeps
  // the old contents, as a reader of a half-written export would.
  std::filesystem::create_hard_link(path, dir / "earlier.json");
  ASSERT_TRUE(engine::core::log_store::export_logs(store, path));
  EXPECT_EQ(dir.read("logs.json"), "[]");
  EXPECT_EQ(dir.read("earlier.json"), "old contents that are longer than the new ones");

  // The export makes no folders: a path inside missing ones fails with the system's own error.
  auto r = engine::core::log_store::export_logs(store, dir / "missing/folder/logs.json");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "IO error: No such file or directory");
  // Still empty after one export that worked and one that failed: exporting adds no row of its
  // own.
  EXPECT_EQ(store.snapshot().size(), 0u);

  // A FIFO would hold the worker until something reads it.
  const auto fifo = dir / "logs.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto refused = engine::core::log_store::export_logs(store, fifo);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "IO error: not a regular file");
}

}  // namespace

namespace {

// A filter comes as an object or as an array. In an object, null means the same as absent, and
// unknown members such as "extra" are ignored. An array goes by position (level_min, target,
// search, limit) and must have exactly four elements, null among them allowed.
TEST(LogFilterJson, Forms) {
  using engine::core::log_store::log_filter_from_json;
  auto f = engine::core::log_store::log_filter_from_json(nlohmann::json::parse(
      R"({"level_min": "warn", "target": null, "search": "x", "limit": 2, "extra": 1})"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->level_min, "warn");
  EXPECT_FALSE(f->target);
  EXPECT_EQ(f->search, "x");
  EXPECT_EQ(f->limit, 2u);
  EXPECT_FALSE(
      engine::core::log_store::log_filter_from_json(nlohmann::json::parse(R"({"limit": null})"))
          ->limit);
  auto list = log_filter_from_json(nlohmann::json::parse(R"(["info", "engine", null, 0])"));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->target, "engine");
  // Zero is a limit, not the lack of one: it gives no rows, where no limit gives all that match.
  EXPECT_EQ(list->limit, 0u);

  // The error names the value found and what was expected. -1 is an invalid value, an integer out
  // of range, while 1.5 and "3" are invalid types; an array too short and one too long each have
  // their own wording.
  struct Case {
    const char* text;
    const char* error;
  } bad[] = {
      {R"({"limit": -1})", "invalid value: integer `-1`, expected usize"},
      {R"({"limit": 1.5})", "invalid type: floating point `1.5`, expected usize"},
      {R"({"limit": "3"})", "invalid type: string \"3\", expected usize"},
      {R"(["info", null])", "invalid length 2, expected struct LogFilter with 4 elements"},
      {R"([null, null, null, null, null])", "invalid length 5, expected fewer elements in array"},
      {"7", "invalid type: integer `7`, expected struct LogFilter"},
  };
  for (const auto& c : bad) {
    auto r = log_filter_from_json(nlohmann::json::parse(c.text));
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

}  // namespace
