// A paired phone that floods the desktop with app messages while a session runs: every DMI
// snapshot carries the message queue to the window ten times a second, so the desktop must keep
// answering at once and its memory must stay where it was.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "app/tests/real_program_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using app_e2e::kTswSession;
using nlohmann::json;

// The resident memory, in bytes, of the program and every process it started (the web view's
// processes): those that carry the scratch home the program was given.
std::uint64_t program_memory(const std::filesystem::path& home) {
  const std::string mark = "HOME=" + home.string();
  std::uint64_t total = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    bool ours = false;
    for (std::string var; std::getline(environ, var, '\0');) ours = ours || var == mark;
    if (!ours) continue;
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("VmRSS:")) total += std::stoull(line.substr(6)) * 1024;
    }
  }
  return total;
}

constexpr int kFlood = 30;
// The DMI's queue keeps the newest 30 messages, whatever their origin.
constexpr std::size_t kQueued = 30;

// The ids of the queue's messages, oldest first, for failure messages.
std::string ids_of(const json& messages) {
  if (!messages.is_array()) return messages.dump().substr(0, 200);
  std::string ids;
  for (const auto& m : messages) ids += (ids.empty() ? "" : " ") + m.value("id", "?");
  return "[" + ids + "]";
}

// Whether the queue holds the flood's messages in the order they were sent, each once, up to the
// last: the engine's own messages (a "dmi-supervision-degraded" on a loaded machine) may come
// after some of them, and then only the oldest of the flood are gone, and only from a full queue.
bool holds_the_flood(const json& messages) {
  if (!messages.is_array()) return false;
  std::vector<int> flood;
  for (const auto& m : messages) {
    const std::string id = m.value("id", "");
    if (!id.starts_with("flood-")) continue;
    int n = -1;
    const auto [end, ec] = std::from_chars(id.data() + 6, id.data() + id.size(), n);
    if (ec != std::errc() || end != id.data() + id.size()) return false;
    flood.push_back(n);
  }
  const int first = kFlood - static_cast<int>(flood.size());
  for (std::size_t i = 0; i < flood.size(); ++i)
    if (flood[i] != first + static_cast<int>(i)) return false;
  return !flood.empty() && (first == 0 || messages.size() == kQueued);
}

// How long a desktop command took, round after round, each sent once the last was answered.
struct Answers {
  std::vector<std::chrono::milliseconds> took;

  std::chrono::milliseconds median() const {
    if (took.empty()) return {};
    std::vector<std::chrono::milliseconds> sorted = took;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
  }
  std::chrono::milliseconds slowest() const {
    return took.empty() ? std::chrono::milliseconds{} : *std::max_element(took.begin(), took.end());
  }
  std::string text() const {
    return fmt::format("median {} ms, slowest {} ms of {}", median().count(), slowest().count(),
                       took.size());
  }
};

// A round trip through WebDriver, the page and the engine takes what the machine gives it, so
// what the flood changes is bounded by the desktop's own pace before it: its answers as a rule
// (the median) at most three times as slow, and none slower than five times the slowest before,
// each with a margin that keeps a quick machine's few milliseconds from making the bound tight. A
// desktop that stops answering, or answers every command behind a page busy with the messages,
// passes both.
void expect_answering_as_before(const Answers& before, const Answers& now, std::string_view when) {
  EXPECT_LE(now.median(), 3 * before.median() + 250ms)
      << when << ": " << now.text() << "; before the flood: " << before.text();
  EXPECT_LE(now.slowest(), 5 * before.slowest() + 1s)
      << when << ": " << now.text() << "; before the flood: " << before.text();
}

class PhoneFloodTest : public app_e2e::PairedPhoneFixture {
 protected:
  void answer(std::string_view cmd, Answers& answers) {
    const auto start = std::chrono::steady_clock::now();
    auto answered = program_->invoke(cmd);
    answers.took.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start));
    EXPECT_TRUE(answered) << cmd << ": " << answered.error();
  }
  Answers answers(std::string_view cmd, int rounds) {
    Answers a;
    for (int i = 0; i < rounds; ++i) answer(cmd, a);
    return a;
  }
};

TEST_F(PhoneFloodTest, AppMessagesOfAPhoneLeaveTheDesktopAnsweringAndItsMemoryWhereItWas) {
  auto game = train_sim_world_window();
  ASSERT_TRUE(game);
  program_->tsw().set_value("CurrentDrivableActor.Function.HUD_GetSpeed", 25.0);  // m/s
  ASSERT_TRUE(click("[data-softkey-action='nav.home']")) << program_->output_tail();
  ASSERT_TRUE(launch(card(kTswSession))) << program_->output_tail();
  // The window shows the session's DMI, which redraws from every snapshot.
  const std::string dial = "[data-view='Dashboard'] svg.dmi-screen [data-dmi-area='B']";
  ASSERT_TRUE(element(dial + "[data-dmi-speed='90']", 40s)) << program_->output_tail();
  // Memory is read once the view has settled, after a few snapshots.
  const Answers status_before = answers("get_engine_status", 20);
  const Answers dmi_before = answers("get_dmi_snapshot", 5);
  const std::uint64_t before = program_memory(program_->home());
  ASSERT_GT(before, 0u);

  // 30 messages of 450 KB (13.5 MB), each sent once the one before was answered: on a loaded
  // machine that takes longer than a driver gives a script by default.
  ASSERT_TRUE(phone_->set_script_timeout(3min));
  auto sent = phone_->execute_async(
      R"JS(const done = arguments[0];
const credential = JSON.parse(localStorage.getItem("kestrelink.companion.credential"));
const text = "flood ".repeat(75000);
(async () => {
  const answers = [];
  for (let i = 0; i < 30; i++) {
    const r = await fetch(`/invoke?t=${encodeURIComponent(window.__KESTRELINK_TOKEN__)}`, {
      method: "POST",
      headers: {
        "Content-Type": "application/json",
        "X-Kestrelink-Device-Id": credential.deviceId,
        "X-Kestrelink-Device-Secret": credential.deviceSecret,
      },
      body: JSON.stringify({ cmd: "record_app_message",
        args: { id: `flood-${i}`, text, messageType: "warn", source: "phone" } }),
    });
    answers.push(await r.json());
  }
  return answers;
})().then(done, (e) => done({ err: String(e) }));)JS");
  ASSERT_TRUE(sent) << sent.error();
  ASSERT_TRUE(sent->is_array()) << sent->dump().substr(0, 500);
  for (const auto& answer : *sent) EXPECT_EQ(answer, (json{{"ok", nullptr}}));

  // The messages reach the DMI cut short, with the next snapshot.
  json messages;
  ASSERT_TRUE(program_->until([&] {
    auto dmi = program_->invoke("get_dmi_snapshot");
    if (dmi && dmi->is_object()) messages = (*dmi)["messages"];
    return holds_the_flood(messages);
  })) << "the queue: "
      << ids_of(messages);
  for (const auto& m : messages) EXPECT_LE(m.value("text", "").size(), 1024u) << m.value("id", "");

  // The window draws 30 snapshots that carry them (three seconds), and the desktop answers at
  // once meanwhile and after.
  const auto drawn = [&]() -> std::int64_t {
    auto seq = program_->page().execute(
        "return document.querySelector(\"[data-view='Dashboard']\")?.dataset.dmiSequence ?? '';");
    const std::string text = seq && seq->is_string() ? seq->get<std::string>() : "";
    return text.empty() ? -1 : std::stoll(text);
  };
  const std::int64_t first = drawn();
  ASSERT_GE(first, 0);
  Answers meanwhile;
  ASSERT_TRUE(program_->until(
      [&] {
        answer("get_engine_status", meanwhile);
        return drawn() >= first + 30;
      },
      60s))
      << "the window drew up to " << drawn() << " from " << first;
  expect_answering_as_before(status_before, meanwhile, "while the window drew them");
  expect_answering_as_before(status_before, answers("get_engine_status", 20), "after");
  expect_answering_as_before(dmi_before, answers("get_dmi_snapshot", 5), "the DMI snapshot after");
  const std::uint64_t after = program_memory(program_->home());
  EXPECT_LT(after, before + (50u << 20)) << "before " << before << " bytes, after " << after;
  program_->screenshot("desktop-after-phone-flood");
  EXPECT_TRUE(program_->invoke("stop_game_session"));
}

}  // namespace
