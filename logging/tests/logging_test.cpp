/*
 * Checks three things: how directive lists are parsed and matched against targets, how a LOG_ call
 * passes the shared filter slot on its way to a capturing layer, and what the console layer
 * writes. The filter tests work on Filter values alone. The slot test swaps the process's filter
 * while a LogCapture is listening, so it depends on the capture being created first. The console
 * test writes to a temporary file and reads the line back.
 */
#include "logging/logging.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "logging/console.hpp"
#include "testing/log_capture.hpp"

namespace {

using logging::Filter;
using logging::Level;

// For engine::settings the engine=error directive beats the bare warn, so Warn is refused there;
// tsw_client matches no target and falls back to warn.
TEST(FilterTest, MostSpecificTargetPrefixWins) {
  auto f = Filter::parse("warn,engine::bridge_tasks=debug,engine=error");
  ASSERT_TRUE(f) << f.error();
  struct Case {
    Level level;
    const char* target;
    bool enabled;
  } cases[] = {
      {Level::Debug, "engine::bridge_tasks", true},
      {Level::Trace, "engine::bridge_tasks", false},
      {Level::Warn, "engine::settings", false},
      {Level::Error, "engine::settings", true},
      {Level::Warn, "tsw_client", true},
      {Level::Info, "tsw_client", false},
      {Level::Debug, "engine::bridge_tasks::x", true},
  };
  for (const auto& c : cases) EXPECT_EQ(f->enabled(c.level, c.target), c.enabled) << c.target;
  // The least of warn (3), debug (1) and error (4).
  EXPECT_EQ(f->min_rank(), 1);
}

TEST(FilterTest, ParsesLevelsAndRefusesNonsense) {
  for (const char* ok : {"info", "INFO", "off", " trace ", "engine=warn", "engine::x"})
    EXPECT_TRUE(Filter::parse(ok)) << ok;
  for (const char* bad : {"", "engine=loud", "a b=info", ","})
    EXPECT_FALSE(Filter::parse(bad)) << bad;
  // A bare word that is no level names a target, enabled at every level.
  EXPECT_TRUE(Filter::parse("verbose")->enabled(Level::Trace, "verbose::x"));
  auto off = *Filter::parse("off");
  EXPECT_FALSE(off.enabled(Level::Error, "engine"));
}

// One bad directive costs only itself; what is left may still name no level at all.
TEST(FilterTest, LenientParsingSkipsOnlyTheBadDirectives) {
  struct Check {
    Level level;
    const char* target;
    bool enabled;
  };
  // The notes are compared whole and in order, so both the wording and the number of skipped
  // directives are fixed here.
  struct Case {
    const char* text;
    std::vector<std::string> notes;
    bool names_level;
    std::vector<Check> checks;
  };
  const Case cases[] = {
      {"warn,engine=bogus",
       {"ignoring `engine=bogus`: invalid filter directive"},
       true,
       {{Level::Warn, "engine", true}, {Level::Info, "engine", false}, {Level::Info, "x", false}}},
      {"a b=info, debug",
       {"ignoring `a b=info`: invalid filter directive"},
       true,
       {{Level::Debug, "x", true}, {Level::Trace, "x", false}}},
      {"engine=debug", {}, true, {{Level::Debug, "engine", true}, {Level::Error, "x", false}}},
      {"verbose", {}, false, {{Level::Trace, "verbose", true}, {Level::Error, "engine", false}}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> notes;
    auto f = Filter::parse_lenient(c.text, [&](std::string_view n) { notes.emplace_back(n); });
    ASSERT_TRUE(f) << c.text;
    EXPECT_EQ(notes, c.notes) << c.text;
    EXPECT_EQ(f->names_level(), c.names_level) << c.text;
    for (const auto& k : c.checks) EXPECT_EQ(f->enabled(k.level, k.target), k.enabled) << c.text;
  }
  std::vector<std::string> notes;
  // Both directives are bad, giving two notes, and since none is left the parse itself fails.
  EXPECT_FALSE(Filter::parse_lenient("=,x=y", [&](std::string_view n) { notes.emplace_back(n); }));
  EXPECT_EQ(notes.size(), 2u);
  // The strict parser refuses the whole list for the same bad directive that the lenient one
  // skips.
  EXPECT_FALSE(Filter::parse("warn,engine=bogus"));
}

TEST(LoggingTest, SlotReplacementChangesWhatReachesLayers) {
  testing_support::LogCapture capture;
  LOG_DEBUG("engine", "seen", {{"count", 3}, {"ratio", 0.5f}, {"name", "a b"}, {"ok", true}});
  auto slot = logging::filter_slot();
  // The trace directive lowers the least rank to 0, so the hidden debug record must be refused by
  // its target: engine falls to the info default.
  slot->replace(*Filter::parse("info,engine::bridge_tasks=trace"));
  int evaluated = 0;
  LOG_DEBUG("engine", "hidden", {{"n", ++evaluated}});
  LOG_TRACE("engine::bridge_tasks", "shown");
  EXPECT_EQ(evaluated, 0);  // arguments of a filtered record are not evaluated

  auto records = capture.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "seen");
  EXPECT_EQ(records[0].field("count"), "3");
  EXPECT_EQ(records[0].field("name"), "a b");
  EXPECT_EQ(records[1].target, "engine::bridge_tasks");
  logging::Record r{Level::Info, "t", "seen", records[0].fields};
  // The composed text leaves out level and target, and the fields keep the order of the call.
  EXPECT_EQ(logging::ConsoleLayer::compose(r), "seen count=3 ratio=0.5 name=a b ok=true");
}

TEST(ConsoleLayerTest, WritesOneLineAndHonoursNoColor) {
  std::FILE* f = std::tmpfile();
  ::setenv("NO_COLOR", "1", 1);
  logging::ConsoleLayer plain(f);
  EXPECT_FALSE(plain.colours());
  ::setenv("NO_COLOR", "", 1);
  // An empty NO_COLOR counts as not set.
  EXPECT_TRUE(logging::ConsoleLayer(f).colours());
  ::unsetenv("NO_COLOR");
  // The layer was built while NO_COLOR was set and must stay plain although the variable is gone
  // by now.
  plain.on_record({Level::Warn, "engine::settings", "failed", {{"path", "/x"}}});
  // A stream that was written must be repositioned before it is read.
  std::rewind(f);
  char buf[256] = {};
  ASSERT_NE(std::fgets(buf, sizeof buf, f), nullptr);
  std::string line(buf);
  EXPECT_NE(line.find(" WARN engine::settings: failed path=/x\n"), std::string::npos) << line;
  EXPECT_EQ(line.find('\x1b'), std::string::npos);
  std::fclose(f);
}

}  // namespace
