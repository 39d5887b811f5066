// Learn mode's commands on a started engine, with the live device tables written as the input
// tick loop writes them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "engine/commands/bindings/learn.hpp"
#include "engine/commands/bindings/tests/fixture.hpp"

namespace engine::commands::bindings {
namespace {

// Starts learn sessions through the engine's commands and polls them while buttons change in the
// live tables. The commit poll moves a session along and hands out its commit once; the result
// poll only reads, so it can be repeated and still answers after the commit. Both helpers return
// the answer as text, which also pins the order of its keys.
class LearnCommands : public test::BindingEngineTest {
 protected:
  std::string commit(const std::string& session) const {
    return ok(poll_learn_commit(engine(), session)).dump();
  }
  std::string result(const std::string& session) const {
    return ok(poll_learn_result(engine(), session)).dump();
  }
};

TEST_F(LearnCommands, LearnModeFindsAPressedButtonOnce) {
  const std::string session = ok(start_learn_mode(engine(), 4000));
  // A UUID's text has 32 hex digits and 4 hyphens; the version digit follows 8 + 1 + 4 + 1
  // characters, at index 14.
  EXPECT_EQ(session.size(), 36u);
  EXPECT_EQ(session[14], '4') << "version 4";
  EXPECT_EQ(commit(session), R"({"status":"listening","candidates":[]})");
  set_button("sdl:learn", 2, true);
  EXPECT_EQ(
      commit(session),
      R"({"status":"listening","candidates":[{"input":{"kind":"button","device":"sdl:learn","index":2},"held":true}]})");
  // The release turns the held candidate into the commit, so the next poll finds the session
  // finished.
  set_button("sdl:learn", 2, false);
  EXPECT_EQ(
      commit(session),
      R"({"status":"committed","commit":{"kind":"plain","input":{"kind":"button","device":"sdl:learn","index":2}}})");
  EXPECT_EQ(commit(session), R"({"status":"expired"})");
  EXPECT_EQ(error_of(poll_learn_commit(engine(), "abc")), "unknown learn session: abc");
}

TEST_F(LearnCommands, LearnResultsReportTheInputUntilTheWindowEnds) {
  const std::string session = ok(start_learn_mode(engine(), 60000));
  EXPECT_EQ(result(session), "null");
  set_button("sdl:result", 5, true);
  // Already up again before any poll, so the press has to be found without the button being held.
  set_button("sdl:result", 5, false);
  const std::string button = R"({"kind":"button","device":"sdl:result","index":5})";
  EXPECT_EQ(result(session), button);
  EXPECT_EQ(ok(poll_learn_commit(engine(), session))["status"], "committed");
  EXPECT_EQ(result(session), button)
      << "a committed session still answers until its window is over";
  EXPECT_EQ(result(session), button) << "read-only";
  EXPECT_EQ(error_of(poll_learn_result(engine(), "abc")), "unknown learn session: abc");

  const std::string ended = ok(start_learn_mode(engine(), 0));
  // Polled until the clock has moved past the window: then null, however much differs.
  EXPECT_TRUE(
      engine_test::eventually([&] { return result(ended) == "null"; }, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace engine::commands::bindings
