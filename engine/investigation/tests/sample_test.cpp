/*
 * Checks how one endpoint is read from a fake game and recorded in its class log, how values are
 * summarised, and how a reviewer's verdict is stored. The sampling tests go through the whole
 * path: the safety check, the request to the fake server, the merge into the log and the write,
 * then look at both the answer and the files. The verdict tests need no game and start from log
 * files written by hand. Each test has its own temporary folder, so no log carries over to the
 * next one.
 */
#include "engine/investigation/sample.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "testing/fake_tsw/test_fixture.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace engine::investigation;
using nlohmann::json;
using S = EndpointInvestigationStatus;

// Runs sampling against the fake server with its controllable clock and a configuration folder of
// its own.
class EndpointSampling : public fake_tsw::FakeGameTest {
 protected:
  // There are two layers of result: the outer one says whether the run finished, the inner one is
  // the sampling's own answer, which tests of refusals look into.
  common::Result<EndpointInvestigationCandidate, Failure> sample(
      std::string endpoint, std::optional<std::string> need = std::nullopt,
      LocoIdentity loco = {"BR 146", "BR 146"}) {
    auto r = run(sample_candidate(config(), std::move(endpoint), std::move(need), loco, client,
                                  {clock.get()}));
    EXPECT_TRUE(r);
    return std::move(*r);
  }
  // Reads back from disk across all logs, so it shows what was kept rather than what was answered.
  std::vector<EndpointInvestigationCandidate> listed() {
    auto l = list_logs(config());
    EXPECT_TRUE(l);
    return l ? l->candidates : std::vector<EndpointInvestigationCandidate>{};
  }
  // The folder is not created here; a test can therefore tell from its absence that nothing was
  // written.
  ConfigDir config() const { return dir.path() / "config"; }
  testing_support::TempDir dir;
};

TEST_F(EndpointSampling, ASampleIsRecordedOnItsCandidateAndRatesIt) {
  server.set_value("CurrentDrivableActor.Function.HUD_GetSpeed", 12.5);
  auto c = sample("CurrentDrivableActor.Function.HUD_GetSpeed");
  ASSERT_TRUE(c) << c.error();
  // No need was given, so it comes from the endpoint's path.
  EXPECT_EQ(c->need, "speed");
  EXPECT_EQ(c->shape, "number");
  EXPECT_EQ(c->confidence, EndpointInvestigationConfidence::Medium);
  ASSERT_EQ(c->sample_values.size(), 1u);
  EXPECT_EQ(c->sample_values[0].value_summary, "12.5");
  EXPECT_EQ(c->sample_values[0].captured_at_utc, c->last_seen_at_utc);
  EXPECT_EQ(c->first_seen_at_utc, c->last_seen_at_utc);
  EXPECT_FALSE(c->source_node_path);

  // With the first sample this makes 13. The log keeps 12, so the oldest, 12.5, drops out and the
  // values 0 to 11 remain in order of capture.
  for (int i = 0; i < 12; ++i) {
    server.set_value("CurrentDrivableActor.Function.HUD_GetSpeed", i);
    clock->advance(std::chrono::seconds(1));
    c = sample("CurrentDrivableActor.Function.HUD_GetSpeed");
    ASSERT_TRUE(c);
  }
  ASSERT_EQ(c->sample_values.size(), 12u);
  EXPECT_EQ(c->sample_values.front().value_summary, "0");
  EXPECT_EQ(c->sample_values.back().value_summary, "11");
  auto stored = listed();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0], *c);

  // The same endpoint under another need is another candidate.
  ASSERT_TRUE(sample("CurrentDrivableActor.Function.HUD_GetSpeed", "Train identity"));
  EXPECT_EQ(listed().size(), 2u);
}

TEST_F(EndpointSampling, GameSideActionsAreRefusedBeforeAnythingIsRead) {
  // The three spellings cover a slash before the member, a lower-case name and a nested node.
  for (const std::string endpoint :
       {"CurrentDrivableActor/Function.SetSpeed", "CurrentDrivableActor.Function.setup",
        "A/B.Function.RecordY"}) {
    auto r = sample(endpoint);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("Endpoint ", 0), 0u);
    EXPECT_NE(r.error().find(" looks like a game-side action and was not sampled"),
              std::string::npos);
  }
  // The message names the endpoint in its normal form, with a dot where the caller wrote a slash.
  EXPECT_EQ(sample("CurrentDrivableActor/Function.SetSpeed").error(),
            "Endpoint CurrentDrivableActor.Function.SetSpeed looks like a game-side action and was "
            "not sampled");
  // No value was requested and not even the folder exists: the check must come before both the
  // read and the log.
  EXPECT_EQ(count_requests("GET", "/get/"), 0u);
  EXPECT_FALSE(std::filesystem::exists(*config()));
}

// What the game is asked for is what was checked: an escape decoded once more on the way would
// read a setter that the check let pass.
TEST_F(EndpointSampling, AnEscapedActionNeverReachesTheGameAsThatAction) {
  // The setter does exist on the server, so reading it by mistake would succeed and fail the test
  // below.
  server.set_value("CurrentDrivableActor.Function.SetSpeed", 1);
  struct Case {
    const char* endpoint;
    bool refused;
  };
  // %53 is "S", so the first case decodes to SetSpeed and is refused. In the second, %25 is the
  // percent sign: one decoding gives the literal name "%53etSpeed", which is no setter and may be
  // asked for, but must be sent so that the game does not decode it to "SetSpeed".
  const Case cases[] = {
      {"CurrentDrivableActor.Function.%53etSpeed", true},
      {"CurrentDrivableActor.Function.%2553etSpeed", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    auto r = sample(c.endpoint);
    ASSERT_FALSE(r);  // refused, or read as the endpoint it names, which the game lacks
    EXPECT_EQ(r.error().find(" looks like a game-side action") != std::string::npos, c.refused)
        << r.error();
  }
  EXPECT_EQ(count_requests("GET", "/get/CurrentDrivableActor.Function.SetSpeed"), 0u);
  // The single request is that of the second case; the refused one sent none.
  EXPECT_EQ(count_requests("GET", "/get/"), 1u);
}

TEST_F(EndpointSampling, ALowRatedUntouchedSampleIsAnsweredButNotKept) {
  server.set_value("Somewhere.Property.Nothing", "x");
  // A need that matches nothing falls back to identity, and a locomotive without a class goes to
  // the "unknown" log.
  auto c = sample("Somewhere.Property.Nothing", "no such need", {});
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->need, "identity");
  EXPECT_EQ(c->confidence, EndpointInvestigationConfidence::Low);
  EXPECT_EQ(c->sample_values.size(), 1u);
  EXPECT_TRUE(listed().empty());
  // The log is written even though the candidate was left out of it.
  EXPECT_TRUE(std::filesystem::exists(*config() / "endpoint-investigations" / "unknown.json"));

  // Once it has notes, the same sample keeps it.
  EndpointInvestigationLog log;
  // Notes mark the candidate as touched by a reviewer. The answer from above is stored with them,
  // so its id is the one the next sample must find.
  log.candidates.push_back(*c);
  log.candidates[0].notes = "look again";
  ASSERT_TRUE(write_log(*log_path(config(), std::nullopt), log));
  ASSERT_TRUE(sample("Somewhere.Property.Nothing", std::nullopt, {}));
  ASSERT_EQ(listed().size(), 1u);
  // The stored sample and the new one: a missing need led to the same candidate as the unknown
  // need did.
  EXPECT_EQ(listed()[0].sample_values.size(), 2u);
}

TEST_F(EndpointSampling, AFailedReadLeavesTheLogByteForByte) {
  // Version 3 and the one-line form make any rewrite visible, since the writer indents its output.
  dir.write("config/endpoint-investigations/BR_146.json", R"({"version":3,"candidates":[]})");
  // A null counts as a failed read, not as a value to record.
  server.set_value("A.B", nullptr);
  auto r = sample("A.B");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Endpoint returned null — feature not active on current locomotive");
  EXPECT_EQ(dir.read("config/endpoint-investigations/BR_146.json"),
            R"({"version":3,"candidates":[]})");
}

TEST(EndpointValueSummary, ShortTextsForEveryKindOfValue) {
  json nine = json::object();
  // Keys go in from last to first, yet the summary lists them from a to h.
  for (char k = 'i'; k >= 'a'; --k) nine[std::string(1, k)] = 1;
  json eight = nine;
  eight.erase("i");
  const std::string long_text(161, 'x');
  const std::string wide(80, '\xC3');  // filled below with "é" pairs
  std::string accents;
  // The limit is measured in bytes but the cut counts characters. These 200 bytes exceed 160, yet
  // the 100 characters are fewer than the 157 that a cut keeps, so the whole text stays and the
  // dots follow it.
  for (int i = 0; i < 100; ++i) accents += "é";  // 200 bytes, 100 characters
  const std::vector<std::pair<json, std::string>> cases = {
      {nullptr, "null"},
      {true, "true"},
      {-42, "-42"},
      {std::string(160, 'y'), std::string(160, 'y')},
      {long_text, std::string(157, 'x') + "..."},
      {accents, accents + "..."},
      {json::array(), "array len 0"},
      {json::array({1, 2, 3}), "array len 3"},
      {json::object(), "object keys []"},
      {eight, "object keys [a, b, c, d, e, f, g, h]"},
      {nine, "object keys [a, b, c, d, e, f, g, h ...]"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(summarize_value(value), text) << value.dump();
  // 157 characters and three dots come to exactly the limit of 160.
  EXPECT_EQ(summarize_value(long_text).size(), 160u);
  (void)wide;
}

TEST(EndpointStatusNames, AnyLetterCaseAndPunctuationName) {
  // Case and punctuation are ignored, but the rest must match in full: "implemented-ok" reduces to
  // "implementedok" and names no status.
  const std::vector<std::pair<std::string, std::optional<S>>> cases = {
      {"Confirmed", S::Confirmed},
      {"CONFIRMED", S::Confirmed},
      {"con-firmed", S::Confirmed},
      {"rejected ", S::Rejected},
      {"Implemented", S::Implemented},
      {"candidate", S::Candidate},
      {"implemented-ok", std::nullopt},
      {"done", std::nullopt},
      {"", std::nullopt}};
  for (const auto& [text, status] : cases) EXPECT_EQ(parse_status(text), status) << text;
}

class StatusReview : public testing_support::TempDirTest {
 protected:
  ConfigDir config() const { return dir_.path() / "config"; }
  // The id and notes are spliced in unescaped, so they must hold no quotes or backslashes.
  std::string log_with(const std::string& id, const std::string& notes) const {
    return R"({"version":1,"candidates":[{"id":")" + id +
           R"(","endpoint":"A.B","need":"speed","need_label":"Speed telemetry","status":"candidate","confidence":"medium","safe_to_sample":true,"first_seen_at_utc":"t","last_seen_at_utc":"t","notes":")" +
           notes + R"("}]})";
  }
  common::FakeClock clock;
};

TEST_F(StatusReview, SetsTheVerdictOnTheFirstLogThatHoldsTheId) {
  // Both files hold the same id. The older single file comes first in the listing order, so it
  // alone gets the verdict.
  dir_.write("config/endpoint-investigations.json", log_with("x", "old"));
  dir_.write("config/endpoint-investigations/C.json", log_with("x", "class"));
  auto r = update_status(config(), "x", S::Rejected, std::nullopt, {&clock});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, S::Rejected);
  // No notes given means the old ones stay; an empty text, as further down, clears them.
  EXPECT_EQ(r->notes, "old");
  EXPECT_NE(r->last_seen_at_utc, "t");
  EXPECT_EQ(read_log(dir_.path() / "config/endpoint-investigations.json")->candidates[0].status,
            S::Rejected);
  EXPECT_EQ(read_log(dir_.path() / "config/endpoint-investigations/C.json")->candidates[0].status,
            S::Candidate);

  auto cleared = update_status(config(), "x", S::Confirmed, std::string(), {&clock});
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->serialize().find("notes"), std::string::npos);
  EXPECT_EQ(update_status(config(), "nope", S::Confirmed, std::nullopt, {&clock}).error(),
            "Endpoint investigation candidate not found: nope");
  // A configuration folder that does not exist counts as one without logs, not as an error of its
  // own.
  EXPECT_EQ(
      update_status(dir_.path() / "absent", "x", S::Confirmed, std::nullopt, {&clock}).error(),
      "Endpoint investigation candidate not found: x");
}

TEST_F(StatusReview, NotesLongerThanTheBoundAreRefusedAndTouchNoLog) {
  dir_.write("config/endpoint-investigations/C.json", log_with("x", "old"));
  const std::string before = dir_.read("config/endpoint-investigations/C.json");
  const std::string longest(kMaxNotesBytes + 1, 'n');
  const auto refused = update_status(config(), "x", S::Rejected, longest, {&clock});
  // If the update wrongly succeeds, the comparison shows "updated" instead of asking a success for
  // its error.
  EXPECT_EQ(refused ? "updated" : refused.error(),
            "Endpoint investigation notes are " + std::to_string(kMaxNotesBytes + 1) +
                " bytes, more than the " + std::to_string(kMaxNotesBytes) + " allowed");
  EXPECT_EQ(dir_.read("config/endpoint-investigations/C.json"), before);

  // Dropping one character gives exactly the bound, which is still accepted.
  auto at_bound = update_status(config(), "x", S::Rejected, longest.substr(1), {&clock});
  ASSERT_TRUE(at_bound) << at_bound.error();
  EXPECT_EQ(read_log(dir_.path() / "config/endpoint-investigations/C.json")->candidates[0].notes,
            longest.substr(1));
}

TEST_F(StatusReview, ADamagedLogHidesNoCandidateOfTheOthers) {
  dir_.write("config/endpoint-investigations.json", "{damaged");
  dir_.write("config/endpoint-investigations/C.json", log_with("x", ""));
  auto r = update_status(config(), "x", S::Confirmed, std::nullopt, {&clock});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_log(dir_.path() / "config/endpoint-investigations/C.json")->candidates[0].status,
            S::Confirmed);
  EXPECT_EQ(dir_.read("config/endpoint-investigations.json"), "{damaged");
  // When no readable log has the id, the damaged log's error is returned instead of "not found",
  // because the id may be in that log.
  auto missing = update_status(config(), "y", S::Confirmed, std::nullopt, {&clock});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("at line 1 column"), std::string::npos) << missing.error();
}

// Every read, change and write of a log holds the logs' lock: a verdict given while another
// edit of the same log is under way is applied after it, never overwritten by it.
TEST_F(StatusReview, AVerdictIsNeverLostToAnEditUnderWay) {
  const auto file = dir_.path() / "config/endpoint-investigations/C.json";
  dir_.write("config/endpoint-investigations/C.json", log_with("x", ""));
  std::thread reviewer;
  {
    // The lock is taken before the other thread starts, so its verdict has to wait. read_log and
    // write_log run here with the lock held and so must not take it themselves: a std::mutex
    // cannot be locked twice by one thread.
    auto edit = lock_logs();
    auto log = read_log(file);
    ASSERT_TRUE(log);
    reviewer = std::thread([&] {
      auto r = update_status(config(), "x", S::Confirmed, std::string("seen"), {&clock});
      EXPECT_TRUE(r);
    });
    log->candidates[0].shape = "number";
    ASSERT_TRUE(write_log(file, *log));
  }
  // The join must come after the block that releases the lock; inside it, both threads would wait
  // for each other.
  reviewer.join();
  const auto after = read_log(file)->candidates.at(0);
  // Both edits survive, which shows that the verdict was applied to the log as read after the
  // first write.
  EXPECT_EQ(after.shape, "number");
  EXPECT_EQ(after.status, S::Confirmed);
  EXPECT_EQ(after.notes, "seen");
}

}  // namespace
