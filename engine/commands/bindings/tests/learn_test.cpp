// Learn mode's decisions over scripted device states and times.
#include "engine/commands/bindings/learn.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

using namespace std::chrono_literals;
using engine::commands::bindings::learn_detect;
using engine::commands::bindings::learn_find_session;
using engine::commands::bindings::learn_open;
using engine::commands::bindings::learn_poll;
using engine::commands::bindings::learn_poll_json;
using engine::commands::bindings::learn_poll_session;
using engine::commands::bindings::LearnPoll;
using engine::commands::bindings::LiveInputs;
using engine::live_devices::LearnSession;
using engine::live_devices::LearnSessions;
using input_events::HatDirection;
using Status = LearnPoll::Status;

// Checks learn mode without an engine or a real clock: a Desk holds the live input tables, begin
// copies them into a session as its baseline, and each poll compares the tables with that baseline
// at a chosen offset from this instant. Polling changes the session, so the polls of one test form
// a sequence whose order and times matter. The table test adds opening, looking up and evicting
// sessions, and the result test calls the read-only detection once per case. The last test covers
// reading a hat direction from JSON.
const common::MonoInstant t0{std::chrono::seconds(100)};

// A device's controls as the tick loop keeps them.
struct Desk {
  LiveInputs live;
  void axis(std::uint16_t i, float v, const std::string& device = "sdl:desk") {
    live.axes.values[{device, i}] = v;
  }
  // Sets the held flag and raises the press count. The count never goes down, not even on release,
  // which is how a press that began and ended between two polls can still be noticed.
  void press(std::uint16_t i) {
    live.buttons.pressed[{"sdl:desk", i}] = true;
    ++live.press_counts.counts[{"sdl:desk", i}];
  }
  void release(std::uint16_t i) { live.buttons.pressed[{"sdl:desk", i}] = false; }
  void hat(std::uint16_t i, HatDirection d) { live.hats.directions[{"sdl:desk", i}] = d; }
};

// Copies the tables, so later changes to the desk show up as differences from the session's start.
// Whatever should count as already there must be set before this call. A window is still open when
// the elapsed time equals it: with 4000 ms, a poll at 4000 listens and one at 4001 has expired.
LearnSession begin(const Desk& desk, std::uint32_t window_ms = 4000) {
  LearnSession s;
  s.baseline_axes = desk.live.axes;
  s.baseline_buttons = desk.live.buttons;
  s.baseline_press_counts = desk.live.press_counts;
  s.baseline_hats = desk.live.hats;
  s.started_at = t0;
  s.window_ms = window_ms;
  return s;
}

// The time is an offset from the session's start, not from the previous poll. The session is taken
// by reference because a poll records its progress there, such as a commit already reported.
std::string poll(LearnSession& s, const Desk& desk, std::chrono::milliseconds at) {
  return learn_poll_json(learn_poll(s, desk.live, t0 + at));
}

// The empty list is part of the text, so a match also proves that no candidate was found.
constexpr const char* kListening = R"({"status":"listening","candidates":[]})";
constexpr const char* kExpired = R"({"status":"expired"})";

// The page reads the polls as their description declares them, in these very texts.
TEST(LearnPoll, EveryAnswerHasTheDescribedForm) {
  namespace detected = engine::live_devices::detected;
  using engine::live_devices::LearnCommit;
  const detected::Button button{"sdl:desk", 0};
  const detected::Axis axis{"sdl:desk", 3};
  const detected::Hat hat{"sdl:desk", 1, profiles::HatDirection::NW};
  struct Row {
    LearnPoll poll;
    const char* text;
  };
  // An absent value leaves its key out, as the button row shows. The -1e-7 row pins the short
  // float text; widened to double first, the same number would print as -1.0000000116860974e-07. A
  // commit holds its target first and its optional modifier second, while the text puts the
  // modifier first; without a modifier the kind is plain.
  const Row rows[] = {
      {{Status::Listening, {}, {}}, R"({"status":"listening","candidates":[]})"},
      {{Status::Listening,
        {{button, true, std::nullopt}, {axis, false, 0.25f}, {axis, false, -1e-7f}},
        {}},
       R"({"status":"listening","candidates":[{"input":{"kind":"button","device":"sdl:desk","index":0},"held":true},{"input":{"kind":"axis","device":"sdl:desk","index":3},"held":false,"value":0.25},{"input":{"kind":"axis","device":"sdl:desk","index":3},"held":false,"value":-1e-7}]})"},
      {{Status::Committed, {}, LearnCommit{hat, std::nullopt}},
       R"({"status":"committed","commit":{"kind":"plain","input":{"kind":"hat","device":"sdl:desk","index":1,"direction":"NW"}}})"},
      {{Status::Committed, {}, LearnCommit{axis, button}},
       R"({"status":"committed","commit":{"kind":"modified","modifier":{"kind":"button","device":"sdl:desk","index":0},"target":{"kind":"axis","device":"sdl:desk","index":3}}})"},
      {{Status::Expired, {}, {}}, R"({"status":"expired"})"},
  };
  for (const auto& row : rows) {
    const std::string text = learn_poll_json(row.poll);
    EXPECT_EQ(text, row.text);
    EXPECT_EQ(codec::shape_mismatch(&codec::shape_of<engine::live_devices::learn_form::Poll>,
                                    nlohmann::json::parse(text)),
              std::nullopt)
        << text;
  }
}

TEST(LearnPoll, AButtonHeldAtTheStartCountsOnlyWhenPressedAgain) {
  Desk desk;
  // Pressed before the session begins, so the baseline holds both the held flag and a count of 1.
  desk.press(1);
  auto s = begin(desk);
  EXPECT_EQ(poll(s, desk, 150ms), kListening);
  desk.release(1);
  EXPECT_EQ(poll(s, desk, 300ms), kListening);
  // The count is now 2 against 1 in the baseline, which makes this a new press. It stays a
  // candidate while held and commits on release.
  desk.press(1);
  EXPECT_EQ(
      poll(s, desk, 450ms),
      R"({"status":"listening","candidates":[{"input":{"kind":"button","device":"sdl:desk","index":1},"held":true}]})");
  desk.release(1);
  EXPECT_EQ(
      poll(s, desk, 600ms),
      R"({"status":"committed","commit":{"kind":"plain","input":{"kind":"button","device":"sdl:desk","index":1}}})");
  EXPECT_EQ(poll(s, desk, 750ms), kExpired) << "a commit is reported once";
}

TEST(LearnPoll, APressBetweenTwoPollsCommitsAtOnce) {
  Desk desk;
  auto s = begin(desk);
  // At the poll the button is up, as it was at the start; only the count, 1 against none, shows
  // the press. Nothing is held, so there is no release to wait for.
  desk.press(4);
  desk.release(4);
  EXPECT_EQ(
      poll(s, desk, 150ms),
      R"({"status":"committed","commit":{"kind":"plain","input":{"kind":"button","device":"sdl:desk","index":4}}})");
}

TEST(LearnPoll, AButtonHeldWhileAnotherIsPressedModifiesIt) {
  Desk desk;
  auto s = begin(desk);
  desk.press(0);
  EXPECT_EQ(learn_poll(s, desk.live, t0 + 100ms).status, Status::Listening);
  // Button 5 comes and goes while 0 is down. It does not commit by itself: the session waits for 0
  // to be released and then reports 0 as the modifier and 5 as the target.
  desk.press(5);
  desk.release(5);
  EXPECT_EQ(learn_poll(s, desk.live, t0 + 200ms).status, Status::Listening) << "A is still held";
  desk.release(0);
  EXPECT_EQ(poll(s, desk, 300ms), R"({"status":"committed","commit":{"kind":"modified",)"
                                  R"("modifier":{"kind":"button","device":"sdl:desk","index":0},)"
                                  R"("target":{"kind":"button","device":"sdl:desk","index":5}}})");
}

TEST(LearnPoll, AButtonHeldWhileAnAxisMovesModifiesTheAxis) {
  Desk desk;
  // The move from -0.1 to 0.5 is a delta of 0.6, above the 0.3 that counts as motion. The
  // candidate's value is the reading, 0.5, not the delta.
  desk.axis(2, -0.1f);
  auto s = begin(desk);
  desk.press(0);
  desk.axis(2, 0.5f);
  auto listening = learn_poll(s, desk.live, t0 + 100ms);
  ASSERT_EQ(listening.status, Status::Listening);
  ASSERT_EQ(listening.candidates.size(), 2u);
  EXPECT_FLOAT_EQ(*listening.candidates[1].value, 0.5f);
  // The axis is still at 0.5 when the commit comes. Releasing the modifier is enough here, whereas
  // an axis moved alone and kept away from its start does not commit.
  desk.release(0);
  EXPECT_EQ(poll(s, desk, 200ms), R"({"status":"committed","commit":{"kind":"modified",)"
                                  R"("modifier":{"kind":"button","device":"sdl:desk","index":0},)"
                                  R"("target":{"kind":"axis","device":"sdl:desk","index":2}}})");
}

TEST(LearnPoll, AxisCommits) {
  struct Case {
    const char* name;
    float start;
    std::vector<std::pair<std::chrono::milliseconds, float>> moves;  // value at each poll
    // Read with the same index as moves, so both lists need the same length.
    std::vector<Status> statuses;
  } cases[] = {
      // A sprung lever: listening while displaced, committed 500 ms after the last poll that
      // saw it displaced.
      {"sprung",
       0.0f,
       {{100ms, 0.6f}, {250ms, 0.0f}, {500ms, 0.0f}, {600ms, 0.0f}},
       {Status::Listening, Status::Listening, Status::Listening, Status::Committed}},
      // From one end through the centre: displaced and near the centre at once.
      {"through the centre", -1.0f, {{100ms, 0.05f}}, {Status::Committed}},
      // Held away from its start until the window passes.
      {"held",
       0.0f,
       {{100ms, 0.7f}, {2000ms, 0.7f}, {4000ms, 0.7f}, {4001ms, 0.7f}},
       {Status::Listening, Status::Listening, Status::Listening, Status::Expired}},
      // Small moves are no motion.
      {"noise", 0.0f, {{100ms, 0.29f}, {4001ms, 0.29f}}, {Status::Listening, Status::Expired}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Desk desk;
    desk.axis(0, c.start);
    // One session serves all polls of a case, since the sprung commit depends on an earlier poll.
    // The lever was last seen displaced at 100 ms, so the poll at 500 ms is only 400 ms later and
    // still listens, while the one at 600 ms commits. Starting at -1.0 and read at 0.05, the lever
    // has moved 1.05 and is near the centre, so one poll is enough.
    auto s = begin(desk);
    for (std::size_t i = 0; i < c.moves.size(); ++i) {
      desk.axis(0, c.moves[i].second);
      EXPECT_EQ(learn_poll(s, desk.live, t0 + c.moves[i].first).status, c.statuses[i]) << i;
    }
  }
}

TEST(LearnPoll, AnAxisOfANewDeviceIsComparedWithZero) {
  Desk desk;
  auto s = begin(desk);
  // The baseline has no entry for this device, so the delta is 0.35 - 0 = 0.35, just over the
  // threshold.
  desk.axis(3, 0.35f, "sdl:new");
  auto polled = learn_poll(s, desk.live, t0 + 100ms);
  ASSERT_EQ(polled.candidates.size(), 1u);
  EXPECT_EQ(std::get<engine::live_devices::detected::Axis>(polled.candidates[0].input).device,
            "sdl:new");
}

TEST(LearnPoll, AHatCommitsAtOnceEvenWhileAButtonIsHeld) {
  Desk desk;
  desk.hat(0, HatDirection::N);
  auto s = begin(desk);
  desk.press(2);
  EXPECT_EQ(learn_poll(s, desk.live, t0 + 100ms).status, Status::Listening);
  // The hat commits as plain: button 2, still down, neither delays it nor becomes its modifier.
  desk.hat(0, HatDirection::SW);
  EXPECT_EQ(
      poll(s, desk, 200ms),
      R"({"status":"committed","commit":{"kind":"plain","input":{"kind":"hat","device":"sdl:desk","index":0,"direction":"SW"}}})");
}

TEST(LearnPoll, AWindowOfNothingEndsAMillisecondOn) {
  Desk desk;
  auto s = begin(desk, 0);
  // No time has passed, and 0 is not more than the window of 0, so even an empty window listens
  // once.
  EXPECT_EQ(poll(s, desk, 0ms), kListening);
  EXPECT_EQ(poll(s, desk, 1ms), kExpired);
}

TEST(LearnTable, SessionsEndAndTheTableIsBounded) {
  LearnSessions table;
  Desk desk;
  const auto ended = learn_open(table, begin(desk), t0);
  desk.press(1);
  desk.release(1);
  ASSERT_EQ(learn_poll_session(table, ended, desk.live, t0 + 100ms)->status, Status::Committed);
  EXPECT_TRUE(table.open.contains(ended)) << "a committed session stays for the result poll";
  // Expired is the answer both after a reported commit and after the window has passed. Only the
  // second removes the entry, at 4101 ms against a window of 4000.
  EXPECT_EQ(learn_poll_session(table, ended, desk.live, t0 + 200ms)->status, Status::Expired);
  EXPECT_TRUE(learn_find_session(table, ended).value()) << "its window is still open";
  EXPECT_EQ(learn_poll_session(table, ended, desk.live, t0 + 4101ms)->status, Status::Expired);
  EXPECT_FALSE(table.open.contains(ended)) << "gone once its window passed";
  // An ended id gives an empty value and an id that was not handed out gives an error, so an id is
  // still known after its session has left the table.
  EXPECT_EQ(learn_find_session(table, ended).value(), std::nullopt);
  EXPECT_EQ(learn_find_session(table, "nope").error(), "unknown learn session: nope");
  EXPECT_EQ(learn_poll_session(table, "nope", desk.live, t0).error(),
            "unknown learn session: nope");

  // An abandoned session whose window passed goes before any live one.
  const auto abandoned = learn_open(table, begin(desk, 50), t0);
  std::vector<std::string> live;
  // Opens one session fewer than the limit, with starts 1 ms apart so that live[0] is clearly the
  // oldest. The first of these opens happens at 100 ms, past the abandoned session's 50 ms window,
  // and the table ends up one short of full.
  for (std::size_t i = 0; i + 1 < LearnSessions::kMaxOpen; ++i) {
    auto s = begin(desk);
    s.started_at = t0 + std::chrono::milliseconds(100 + i);
    live.push_back(learn_open(table, std::move(s), t0 + 100ms));
  }
  EXPECT_FALSE(table.open.contains(abandoned));
  ASSERT_EQ(table.open.size(), LearnSessions::kMaxOpen - 1);
  // The first round fills the last place and the second has to evict. No window has passed and no
  // session is finished, so age decides.
  for (int i = 0; i < 2; ++i) {
    auto s = begin(desk);
    s.started_at = t0 + 200ms;
    learn_open(table, std::move(s), t0 + 200ms);
  }
  EXPECT_EQ(table.open.size(), LearnSessions::kMaxOpen);
  EXPECT_FALSE(table.open.contains(live[0])) << "the oldest makes room";
  // An evicted session's caller is told it expired, not that the id is unknown.
  EXPECT_EQ(learn_poll_session(table, live[0], desk.live, t0 + 300ms)->status, Status::Expired);

  // A finished session makes room before an older one still listening.
  table.open.at(live[5]).finished = true;
  // Now live[1] is the oldest, so its survival shows that being finished outweighs age.
  auto s = begin(desk);
  s.started_at = t0 + 300ms;
  learn_open(table, std::move(s), t0 + 300ms);
  EXPECT_FALSE(table.open.contains(live[5]));
  EXPECT_TRUE(table.open.contains(live[1]));
}

// The result poll: what differs from the session's start, read-only and by fixed precedence.
TEST(LearnResult, ReportsWhatDiffersFromTheStart) {
  using engine::live_devices::DetectedInput;
  using engine::live_devices::detected::Axis;
  using engine::live_devices::detected::Button;
  using engine::live_devices::detected::Hat;
  using profiles::HatDirection;
  struct Case {
    const char* name;
    // Runs before the session is taken, so its changes become the baseline; the changes made by
    // the next member are what the poll may report.
    std::function<void(Desk&)> before;  // the state the session starts from
    std::function<void(Desk&)> after;   // the state at the poll
    std::optional<DetectedInput> expected;
  };
  const Case cases[] = {
      {"nothing moved", [](Desk& d) { d.axis(0, 0.5f); }, [](Desk&) {}, std::nullopt},
      {"a delta of exactly 0.3 is not movement", [](Desk& d) { d.axis(0, 0.0f); },
       [](Desk& d) { d.axis(0, 0.3f); }, std::nullopt},
      {"0.31 is", [](Desk& d) { d.axis(0, 0.0f); }, [](Desk& d) { d.axis(0, 0.31f); },
       Axis{"sdl:desk", 0}},
      {"an axis without a start value is compared with 0", [](Desk&) {},
       [](Desk& d) { d.axis(3, 0.5f, "sdl:late"); }, Axis{"sdl:late", 3}},
      {"the furthest axis wins",
       [](Desk& d) {
         d.axis(0, 0.0f);
         d.axis(1, 0.0f);
       },
       [](Desk& d) {
         // Deltas are ranked by size without their sign: 0.9 beats 0.5 although the axis moved
         // down.
         d.axis(0, 0.5f);
         d.axis(1, -0.9f);
       },
       Axis{"sdl:desk", 1}},
      {"of equal deltas the first in order",
       [](Desk& d) {
         d.axis(0, 0.0f);
         d.axis(1, 0.0f);
       },
       [](Desk& d) {
         // Both moved by 0.5, in opposite directions, and the lower index wins.
         d.axis(0, 0.5f);
         d.axis(1, -0.5f);
       },
       Axis{"sdl:desk", 0}},
      {"an axis comes before a button", [](Desk&) {},
       [](Desk& d) {
         // The button is pressed first, yet the axis is reported: precedence goes by kind of
         // input, not by time.
         d.press(4);
         d.axis(2, 1.0f);
       },
       Axis{"sdl:desk", 2}},
      {"a press and release between polls", [](Desk&) {},
       [](Desk& d) {
         d.press(4);
         d.release(4);
       },
       Button{"sdl:desk", 4}},
      {"a button held from the start is not a press", [](Desk& d) { d.press(4); }, [](Desk&) {},
       std::nullopt},
      {"but pressed again it is", [](Desk& d) { d.press(4); },
       [](Desk& d) {
         // The held flag is true at the start and at the poll, so only the count, 2 against 1,
         // gives the press away.
         d.release(4);
         d.press(4);
       },
       Button{"sdl:desk", 4}},
      {"a held button without a count", [](Desk&) {},
       [](Desk& d) {
         // Writes the flag without going through press, so no count exists and the change from not
         // held to held must be enough.
         d.live.buttons.pressed[{"sdl:desk", 6}] = true;
       },
       Button{"sdl:desk", 6}},
      {"a hat pushed to a new direction", [](Desk& d) { d.hat(0, input_events::HatDirection::N); },
       [](Desk& d) { d.hat(0, input_events::HatDirection::E); },
       Hat{"sdl:desk", 0, HatDirection::E}},
      {"a hat back at the centre", [](Desk& d) { d.hat(0, input_events::HatDirection::N); },
       [](Desk& d) { d.hat(0, input_events::HatDirection::Center); }, std::nullopt},
      {"a hat still where it started", [](Desk& d) { d.hat(0, input_events::HatDirection::W); },
       [](Desk&) {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Desk desk;
    c.before(desk);
    // Const, because detection only reads the session and leaves no mark that a later poll could
    // see.
    const auto session = begin(desk);
    c.after(desk);
    const auto& l = desk.live;
    EXPECT_EQ(learn_detect(session, l.axes, l.buttons, l.press_counts, l.hats), c.expected);
  }
}

}  // namespace

namespace {

TEST(DetectedInputReading, AHatDirectionByNameSingleKeyMapOrVariantNumber) {
  using engine::live_devices::DetectedInput;
  using engine::live_devices::detected::Hat;
  using profiles::HatDirection;
  const auto read = [](nlohmann::json direction) {
    return codec::from_json<DetectedInput>(
        {{"kind", "hat"}, {"device", "sdl:desk"}, {"index", 1}, {"direction", direction}});
  };
  // A direction may be its name, an object whose single key is the name with a null value, or its
  // index in the order N, NE, E, SE, S, SW, W, NW, Center. Counting from 0, 4 is S and 8 is
  // Center.
  const struct {
    nlohmann::json direction;
    HatDirection expected;
  } accepted[] = {{"NE", HatDirection::NE},
                  {{{"SW", nullptr}}, HatDirection::SW},
                  {0, HatDirection::N},
                  {4, HatDirection::S},
                  {8, HatDirection::Center}};
  for (const auto& c : accepted) {
    auto got = read(c.direction);
    ASSERT_TRUE(got) << c.direction << ": " << got.error().to_string();
    EXPECT_EQ(*got, DetectedInput(Hat{"sdl:desk", 1, c.expected})) << c.direction;
  }
  // With nine directions, 9 is one past the end and gets a range error. A negative number is not
  // taken as an index at all, so it gets a type error, as does 1.0 despite being whole. Names must
  // match in case.
  const struct {
    nlohmann::json direction;
    std::string error;
  } refused[] = {
      {9, "invalid value: integer `9`, expected variant index 0 <= i < 9"},
      {-1, "invalid type: integer `-1`, expected string or map"},
      {1.0, "invalid type: floating point `1.0`, expected string or map"},
      {"n",
       "unknown variant `n`, expected one of `N`, `NE`, `E`, `SE`, `S`, `SW`, `W`, `NW`, "
       "`Center`"},
  };
  for (const auto& c : refused) {
    auto got = read(c.direction);
    ASSERT_FALSE(got) << c.direction;
    EXPECT_EQ(got.error().to_string(), c.error) << c.direction;
  }
}

}  // namespace
