// The real program driven end to end as a user would: its window through WebDriver, a virtual
// joystick in its SDL thread, the fake Train Sim World server and a game window of our own
// that records the keys it receives.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/real_program_fixture.hpp"
#include "platform/x11/tests/xvfb.hpp"
#include "testing/setup_skip.hpp"

namespace {

using namespace std::chrono_literals;
using app_e2e::kTswSession;
using nlohmann::json;

constexpr const char* kInteracting = "DriverInput/Throttle.Interacting";

class RealProgramTest : public app_e2e::RealProgramFixture {
 protected:
  // Records from now on, in order, every state (data-state) that an element matching `css` is
  // put in, however briefly: a MutationObserver over the whole page, which reads a state that a
  // later one replaced before it ran from the change's old value.
  bool watch_states(std::string_view css) {
    return program_->page()
        .execute(R"JS(const selector = arguments[0];
const watch = { states: [], last: new WeakMap() };
watch.note = (records) => {
  const changed = new Map();
  const touch = (el) => changed.get(el) ?? changed.set(el, []).get(el);
  for (const r of records) {
    if (r.type === "attributes" && r.target.matches(selector)) touch(r.target).push(r.oldValue ?? "");
    for (const node of r.addedNodes) {
      if (!(node instanceof Element)) continue;
      for (const el of [node, ...node.querySelectorAll(selector)]) if (el.matches(selector)) touch(el);
    }
  }
  for (const [el, before] of changed)
    for (const state of [...before, el.getAttribute("data-state") ?? ""]) {
      if (watch.last.get(el) === state) continue;
      watch.last.set(el, state);
      watch.states.push(state);
    }
};
watch.observer = new MutationObserver(watch.note);
watch.observer.observe(document.body, { subtree: true, childList: true, attributes: true,
    attributeOldValue: true, attributeFilter: ["data-state"] });
window.__stateWatch = watch;)JS",
                 json::array({css}))
        .has_value();
  }
  // The states recorded since watch_states; the watch ends.
  json watched_states() {
    auto seen = program_->page().execute(R"JS(const watch = window.__stateWatch;
watch.note(watch.observer.takeRecords());
watch.observer.disconnect();
return watch.states;)JS");
    EXPECT_TRUE(seen) << seen.error();
    return seen.value_or(json());
  }

  std::optional<webdriver::Element> picked_;
};

TEST_F(RealProgramTest, OpensItsWindowOnTheHomeView) {
  auto heading = element("[data-view='Home'] .tessaly-page-heading h1");
  ASSERT_TRUE(heading) << program_->output_tail();
  // The heading's own text; the style sheet shows it in capitals.
  auto text = program_->page().execute("return arguments[0].textContent;",
                                       json::array({webdriver::Session::reference(*heading)}));
  EXPECT_EQ(text.value_or(json()), "Game Sessions");
  EXPECT_EQ(program_->page().title().value_or(""), "Kestrelink");
  // The stock sessions are listed, the Train Sim World one among them.
  EXPECT_TRUE(element(card(kTswSession)));
  program_->screenshot("home");
}

// The home view's "Logs" softkey opens the log view, which lists what the program logged as it
// started.
TEST_F(RealProgramTest, TheLogViewShowsALineTheProgramLogged) {
  ASSERT_TRUE(element("[data-view='Home']")) << program_->output_tail();
  ASSERT_TRUE(click("[data-softkey-action='nav.logs']"));
  ASSERT_TRUE(element("[data-view='Logs'] .logs-table")) << program_->output_tail();
  json found;
  EXPECT_TRUE(program_->until([&] {
    auto lines = program_->page().execute(
        "return [...document.querySelectorAll(\"[data-view='Logs'] .logs-message\")]"
        ".map((e) => e.textContent)"
        ".filter((t) => t.startsWith('game session library opened at'));");
    if (lines) found = *lines;
    return found.is_array() && !found.empty();
  })) << program_->output_tail();
  program_->screenshot("log-view");
}

// A build without a release key (as every test build is) is refused each check at once: the
// home view, which checks by itself as it opens, never shows an update notice, not even for the
// moment the check takes. A watch set up before the home view opens again sees every notice the
// page put in, however briefly.
TEST_F(RealProgramTest, WithoutAReleaseKeyTheHomeViewNeverShowsAnUpdateNotice) {
  ASSERT_TRUE(element(card(kTswSession))) << program_->output_tail();
  const auto refusals = [&] {
    auto found = program_->invoke("filter_logs", {{"filter", {{"search", "Updates are off"}}}});
    return found && found->is_array() ? found->size() : std::size_t{0};
  };
  // The start's own check, refused before the watch begins.
  ASSERT_TRUE(program_->until([&] { return refusals() > 0; }, 60s)) << program_->output_tail();
  const std::size_t before = refusals();
  ASSERT_TRUE(watch_states(".app-update-notice"));
  ASSERT_TRUE(press_until("[data-softkey-action='nav.logs']", "[data-view='Logs']"));
  ASSERT_TRUE(press_until("[data-softkey-action='nav.home']", card(kTswSession)));
  ASSERT_TRUE(program_->until([&] { return refusals() > before; }, 60s))
      << "the home view made no check\n"
      << program_->output_tail();
  // The shell answers on one stream in order: this answer comes after the refusal's.
  ASSERT_TRUE(program_->invoke("get_log_tail", {{"lines", 1}}));
  EXPECT_EQ(watched_states(), json::array());
  EXPECT_FALSE(program_->page().find(".app-update-notice"));
}

// Without a release key the settings' Updates group says that updates are off from its first
// drawing, before any check: it never shows the manual check and its source first.
TEST_F(RealProgramTest, WithoutAReleaseKeyTheUpdateSettingsAreOffFromTheirFirstDrawing) {
  ASSERT_TRUE(element(card(kTswSession))) << program_->output_tail();
  ASSERT_TRUE(watch_states(".settings-updates"));
  ASSERT_TRUE(press_until("[data-softkey-action='nav.settings']", ".settings-updates"))
      << program_->output_tail();
  EXPECT_EQ(watched_states(), json::array({"off"}));
  auto texts =
      program_->page().execute(R"JS(const group = document.querySelector(".settings-updates");
return [group.querySelector("[data-setting='check-updates']").textContent,
        group.querySelector(".settings-note").textContent,
        group.querySelector("[data-setting='check-updates']").disabled];)JS");
  ASSERT_TRUE(texts) << texts.error();
  EXPECT_NE((*texts)[0].get<std::string>().find("Current version 3.3.6 - Off"), std::string::npos)
      << *texts;
  EXPECT_EQ((*texts)[1],
            json("This build carries no release key, so it does not check for updates."));
  EXPECT_EQ((*texts)[2], true);
  show(".settings-updates");
  program_->screenshot("settings-updates-off");
}

// The stock Train Sim World session, launched from its card with a joystick bound in its game
// profile: the lever's axis writes the train's throttle on the fake server, the button sends
// the bell's key to the game's window, and stopping from the card deletes the subscription
// groups the session made.
TEST_F(RealProgramTest, StockTrainSimWorldSessionDrivesTheGameAndStops) {
  ASSERT_TRUE(element(card(kTswSession))) << program_->output_tail();
  auto& tsw = program_->tsw();
  auto game = train_sim_world_window();
  ASSERT_TRUE(game);

  // The stick plugged in; the SDL thread of the program reports it.
  const std::string device = attach_joystick();
  ASSERT_FALSE(device.empty()) << program_->output_tail();

  ASSERT_TRUE(launch(card(kTswSession))) << program_->output_tail();
  const json active = session_reaches("active");
  ASSERT_EQ(active.value("state", ""), "active") << active.dump() << "\n"
                                                 << program_->output_tail();
  ASSERT_TRUE(active.at("profile").is_object()) << active.dump();
  const std::string profile = active.at("profile").at("id");

  // The running session's game profile gets the stick: its axis drives the throttle, its
  // button rings the bell (a key of the stock profile).
  auto bound =
      program_->invoke("update_game_profile_bindings",
                       {{"sessionId", kTswSession},
                        {"profileId", profile},
                        {"bindings", json::array({{{"source", {{"device", device}, {"axis", 0}}},
                                                   {"target", "power"},
                                                   {"control", "power"},
                                                   {"mode", {{"type", "direct_absolute"}}},
                                                   {"output_mode", "direct"}},
                                                  {{"source", {{"device", device}, {"button", 0}}},
                                                   {"target", "bell_1"},
                                                   {"mode", {{"type", "momentary"}}}}})}});
  ASSERT_TRUE(bound) << bound.error();
  // The back end subscribes to the train's values once it has found the train.
  ASSERT_TRUE(program_->until([&] { return !tsw.subscriptions().empty(); }, 30s))
      << program_->output_tail();
  const auto groups = tsw.subscriptions();
  program_->screenshot("tsw-session-launched");

  // The lever pushed to its end: the fake game receives the write of the throttle.
  auto throttle = [&] {
    std::optional<double> last;
    for (const auto& r : tsw.requests())
      if (r.method == "PATCH" && r.path == "/set/DriverInput/Throttle.InputValue")
        if (auto v = r.query_value("Value")) last = std::stod(*v);
    return last;
  };
  ASSERT_EQ(program_->joystick("axis 0 32767").value_or(""), "ok");
  ASSERT_TRUE(program_->until([&] { return throttle().value_or(0) > 0.99; }))
      << "no /set write of the throttle\n"
      << program_->output_tail();
  program_->screenshot("throttle-written");

  // The button: the bell's key reaches the game's window.
  ASSERT_EQ(program_->joystick("button 0 1").value_or(""), "ok");
  const auto key = key_pressed(*game);
  ASSERT_TRUE(key) << "no key reached the game window\n" << program_->output_tail();
  EXPECT_TRUE(key->starts_with("press b ")) << *key;
  ASSERT_EQ(program_->joystick("button 0 0").value_or(""), "ok");

  // The launch opened the session's workspace, which shows it running; its Stop button ends it.
  const std::string actions = ".tessaly-workspace-header .tessaly-workspace-actions";
  const std::string stop = actions + " > .tessaly-button:last-child:not(.tessaly-button-primary)";
  ASSERT_TRUE(element(stop)) << program_->output_tail();
  program_->screenshot("workspace-session-running");
  // Stop is pressed while a hand moves the lever every 40 ms and the game answers each write
  // in 300 ms: the release is the last the game hears of the throttle.
  tsw.add_fault(fake_tsw::Fault::delay_by("/set/", 300ms));
  bool clicked = false;
  bool stopped = false;
  {
    // Let go of when the block ends, also by a failed assertion.
    std::jthread hand([&](std::stop_token let_go) {
      for (bool full = true; !let_go.stop_requested(); full = !full) {
        (void)program_->joystick(full ? "axis 0 32767" : "axis 0 30000");
        std::this_thread::sleep_for(40ms);
      }
    });
    ASSERT_TRUE(program_->until([&] { return tsw.value(kInteracting) == json(1); }))
        << program_->output_tail();
    clicked = click(stop);
    stopped = clicked && element(actions + " > .tessaly-button-primary:last-child");
    std::this_thread::sleep_for(1s);
  }
  ASSERT_TRUE(clicked);
  ASSERT_TRUE(stopped) << "no \"Launch again\" button in the workspace within 20 s after Stop\n"
                       << program_->output_tail();

  // A write still on its way when Stop ended the output releases the throttle once the game has
  // answered it, which a loaded machine may leave until after the second the hand stayed.
  EXPECT_TRUE(program_->until([&] { return tsw.value(kInteracting) == json(0); }))
      << "the game still holds the throttle";
  std::vector<std::string> after_release;
  for (const auto& r : tsw.requests()) {
    if (r.method != "PATCH" || !r.path.starts_with("/set/DriverInput/Throttle.")) continue;
    const std::string write = r.path.substr(5) + "=" + r.query_value("Value").value_or("?");
    if (write == std::string(kInteracting) + "=0")
      after_release.clear();
    else
      after_release.push_back(write);
  }
  EXPECT_EQ(after_release, std::vector<std::string>{}) << "written after the release";

  // Every subscription group the session made is deleted on the game's side.
  auto deleted = [&] {
    std::set<std::string> out;
    for (const auto& r : tsw.requests())
      if (r.method == "DELETE" && r.path == "/subscription")
        if (auto id = r.query_value("Subscription")) out.insert(*id);
    return out;
  };
  ASSERT_TRUE(program_->until([&] {
    const auto gone = deleted();
    for (const auto& [id, endpoints] : groups)
      if (!gone.contains(std::to_string(id))) return false;
    return true;
  })) << program_->output_tail();
  EXPECT_TRUE(program_->until([&] { return tsw.subscriptions().empty(); }));
  program_->screenshot("tsw-session-stopped");
}

// A keyboard game of the user's own, picked from the running windows of the session editor:
// the saved session matches that game's executable, and once launched its keys reach that
// game's window.
TEST_F(RealProgramTest, CustomKeyboardSessionFromTheRunningWindowsPicker) {
  ASSERT_TRUE(element("[data-view='Home'] .tessaly-add-card")) << program_->output_tail();
  std::string error;
  platform::x11::testing::RecorderOptions window;
  window.title = "Branch Line Driver";
  window.executable = program_->home() / "BranchLineDriver";
  auto game = platform::x11::testing::start_recorder(program_->display(), window, &error);
  ASSERT_TRUE(game) << error;

  // A press that lands while a loaded machine still lays out the home view can be lost; the
  // card opens one dialog however often it is pressed.
  ASSERT_TRUE(press_until("[data-view='Home'] .tessaly-add-card", ".tessaly-dialog select"))
      << program_->output_tail();
  ASSERT_TRUE(click(".tessaly-dialog select option[value='custom']"));
  // The picker lists the game's window; choosing it fills the executable and the name.
  const std::string row = ".tessaly-process-row";
  const std::string game_row = row + "[data-e2e-game]";
  // The row of the game's window, marked for the clicks that follow (the style sheet may show
  // the rows' text in capitals, so their own text is read).
  ASSERT_TRUE(program_->until([&] {
    return program_->page()
               .execute(R"JS(const [css, title] = arguments;
for (const r of document.querySelectorAll(css))
  if (r.textContent.includes(title)) { r.setAttribute("data-e2e-game", ""); return true; }
return false;)JS",
                        json::array({row, "Branch Line Driver"}))
               .value_or(json(false)) == json(true);
  })) << program_->invoke("list_active_game_processes").value_or(json()).dump()
      << "\n"
      << program_->output_tail();
  picked_ = element(game_row);
  ASSERT_TRUE(picked_);
  program_->screenshot("running-windows-picker");
  ASSERT_TRUE(program_->page().click(*picked_));
  ASSERT_TRUE(element(row + "[data-selected='true']"))
      << "the row " << row << " was not selected within 20 s\n"
      << program_->output_tail();
  program_->screenshot("running-window-chosen");
  ASSERT_TRUE(click(".tessaly-dialog-footer .tessaly-button-primary"));  // Save

  // Saved, the program opens the new session's workspace.
  json created;
  ASSERT_TRUE(program_->until([&] {
    auto sessions = program_->invoke("list_game_sessions");
    if (!sessions) return false;
    for (const auto& s : *sessions)
      if (s.value("kind", "") == "custom") created = s;
    return created.is_object();
  })) << program_->output_tail();
  EXPECT_EQ(created["window_match"]["executable_name"], "BranchLineDriver") << created.dump();
  EXPECT_EQ(created["window_match"]["title_contains"], "Branch Line Driver") << created.dump();
  EXPECT_EQ(created["display_name"], "Branch Line Driver") << created.dump();
  ASSERT_TRUE(program_->until([&] {
    return program_->page()
        .execute("return location.pathname;")
        .value_or(json())
        .get<std::string>()
        .ends_with(created["id"].get<std::string>());
  }));
  program_->screenshot("custom-session-saved");

  // The session gets a game profile whose one control, the horn, is on the stick's button.
  const std::string session = created["id"];
  const std::string device = attach_joystick();
  ASSERT_FALSE(device.empty()) << program_->output_tail();
  auto profile =
      program_->invoke("create_game_profile", {{"sessionId", session}, {"name", "Driving"}});
  ASSERT_TRUE(profile) << profile.error();
  auto with = [&](json args) {
    args["sessionId"] = session;
    args["profileId"] = (*profile)["id"];
    return args;
  };
  auto section = program_->invoke("add_blueprint_section", with({{"draft", {{"name", "Cab"}}}}));
  ASSERT_TRUE(section) << section.error();
  auto control =
      program_->invoke("add_blueprint_control",
                       with({{"sectionId", (*section)["mapping_blueprint"]["tabs"][0]["id"]},
                             {"draft",
                              {{"id", "horn"},
                               {"name", "Horn"},
                               {"control_type", "button"},
                               {"key", {{"code", "KeyH"}}},
                               {"behavior", "tap"}}}}));
  ASSERT_TRUE(control) << control.error();
  auto bound = program_->invoke(
      "update_game_profile_bindings",
      with({{"bindings", json::array({{{"source", {{"device", device}, {"button", 0}}},
                                       {"target", "horn"},
                                       {"mode", {{"type", "momentary"}}}}})}}));
  ASSERT_TRUE(bound) << bound.error();

  // Launched from its workspace, the session finds the game's window by its executable.
  const std::string actions = ".tessaly-workspace-header .tessaly-workspace-actions";
  ASSERT_TRUE(click(actions + " > .tessaly-button-primary:last-child"));  // Launch
  const json status = session_reaches("active");
  ASSERT_EQ(status.value("state", ""), "active") << status.dump() << "\n"
                                                 << program_->output_tail();
  json detection;
  ASSERT_TRUE(program_->until([&] {
    auto answered = program_->invoke("detect_game_windows");
    if (answered) detection = *answered;
    return detection.is_object() && detection.value("active_game", "") == "custom";
  })) << detection.dump()
      << "\n"
      << program_->output_tail();

  // The button: the horn's key reaches the game's window.
  ASSERT_EQ(program_->joystick("button 0 1").value_or(""), "ok");
  const auto key = key_pressed(*game);
  ASSERT_TRUE(key) << "no key reached the game window\n" << program_->output_tail();
  EXPECT_TRUE(key->starts_with("press h ")) << *key;
  ASSERT_EQ(program_->joystick("button 0 0").value_or(""), "ok");
  program_->screenshot("custom-session-key-sent");

  ASSERT_TRUE(click(actions + " > .tessaly-button:last-child:not(.tessaly-button-primary)"));
  EXPECT_EQ(session_reaches("no_session").value("state", ""), "no_session")
      << program_->output_tail();
}

// A Train Sim World session's dashboard draws the DMI from the game's values: the speed the
// fake game reports shows on the dial, in km/h, and its gradient in the planning area. Once the
// session is stopped, the planning area says so in whole over the last session's plan.
TEST_F(RealProgramTest, TrainSimWorldSessionDrawsTheDmiFromTheGamesValues) {
  ASSERT_TRUE(element(card(kTswSession))) << program_->output_tail();
  auto& tsw = program_->tsw();
  auto game = train_sim_world_window();
  ASSERT_TRUE(game);
  tsw.set_value("CurrentDrivableActor.Function.HUD_GetSpeed", 25.0);  // m/s
  // The driver aid gives the gradient in percent: 12 per mille from the train to the horizon,
  // drawn down the middle of the planning area where its notice stands.
  tsw.set_value("DriverAid.Data", {{"speedLimit", {{"value", 140.0 / 3.6}}}, {"gradient", 1.2}});

  ASSERT_TRUE(launch(card(kTswSession))) << program_->output_tail();
  const std::string dial = "[data-view='Dashboard'] svg.dmi-screen [data-dmi-area='B']";
  ASSERT_TRUE(element(dial + "[data-dmi-speed='90']", 40s))
      << program_->invoke("get_dmi_snapshot").value_or(json()).dump().substr(0, 2000) << "\n"
      << program_->output_tail();
  program_->screenshot("dmi-tsw6-session");

  tsw.set_value("CurrentDrivableActor.Function.HUD_GetSpeed", 12.5);
  EXPECT_TRUE(element(dial + "[data-dmi-speed='45']")) << program_->output_tail();

  const std::string screen = "[data-view='Dashboard'] svg.dmi-screen";
  const std::string plan = screen + " [data-dmi-area='D']";
  ASSERT_TRUE(element(plan + " [data-gradient='12']")) << program_->output_tail();
  const std::string actions = ".tessaly-workspace-header .tessaly-workspace-actions";
  ASSERT_TRUE(click(actions + " > .tessaly-button:last-child:not(.tessaly-button-primary)"));
  ASSERT_TRUE(element(screen + "[data-dmi-connected='false'] [data-dmi-area='D'] [data-gradient]"))
      << "the DMI shows "
      << program_->page()
             .execute(
                 "const s = document.querySelector(arguments[0]); return s && {connected: "
                 "s.dataset.dmiConnected, gradients: s.querySelectorAll(arguments[1]).length};",
                 json::array({screen, "[data-dmi-area='D'] [data-gradient]"}))
             .value_or(json())
             .dump()
      << "\n"
      << program_->output_tail();
  program_->screenshot("dmi-stopped");

  // In the area's own units: the notice is drawn last, right over an opaque plate that holds the
  // whole text inside the area, so nothing of the plan crosses it.
  auto drawn = program_->page().execute(
      R"JS(const shapes = [...document.querySelector(arguments[0]).querySelectorAll("rect, path, line, circle, text")];
const i = shapes.findIndex((e) => e.tagName === "text" && e.textContent === arguments[1]);
if (i < 1) return null;
const text = shapes[i], plate = shapes[i - 1];
const box = (e) => { const b = e.getBBox(); return [b.x, b.y, b.x + b.width, b.y + b.height]; };
return { last: i === shapes.length - 1, plate: plate.tagName, text_box: box(text), plate_box: box(plate),
  fill: getComputedStyle(plate).fill, opacity: getComputedStyle(plate).opacity };)JS",
      json::array({plan, "NO CONNECTION"}));
  ASSERT_TRUE(drawn) << drawn.error();
  const json& d = *drawn;
  ASSERT_TRUE(d.is_object()) << "no notice in the planning area\n" << program_->output_tail();
  EXPECT_TRUE(d.at("last").get<bool>()) << d.dump();
  ASSERT_EQ(d.at("plate"), "rect") << d.dump();
  const auto text = d.at("text_box").get<std::vector<double>>();
  const auto plate = d.at("plate_box").get<std::vector<double>>();
  EXPECT_TRUE(plate[0] >= 0 && plate[2] <= 246) << d.dump();
  EXPECT_TRUE(plate[0] <= text[0] && plate[1] <= text[1] && text[2] <= plate[2] &&
              text[3] <= plate[3])
      << d.dump();
  EXPECT_TRUE(d.at("fill").get<std::string>().starts_with("rgb(")) << d.dump();
  EXPECT_EQ(d.at("opacity"), "1") << d.dump();
}

// A binding of the active hardware layout edited while the program runs: the running mapper
// takes the edit at once, so the stick's button, which did nothing the game could see, now
// moves the binding's virtual accumulator.
TEST_F(RealProgramTest, ABindingEditReachesTheRunningMapper) {
  ASSERT_TRUE(element("[data-view='Home']")) << program_->output_tail();
  const std::string device = attach_joystick();
  ASSERT_FALSE(device.empty()) << program_->output_tail();

  auto created = program_->invoke("create_profile", {{"name", "Edited layout"}});
  ASSERT_TRUE(created) << created.error();
  const std::string layout = (*created)["id"];
  const json button = {{"device", device}, {"button", 0}};
  auto stored = program_->invoke(
      "update_profile", {{"id", layout},
                         {"profile",
                          {{"schema_version", 4},
                           {"name", "Edited layout"},
                           {"bindings", json::array({{{"id", 1},
                                                      {"source", button},
                                                      {"target", "horn"},
                                                      {"mode", {{"type", "momentary"}}}}})}}}});
  ASSERT_TRUE(stored) << stored.error();
  auto active = program_->invoke("set_active_hardware_layout", {{"id", layout}});
  ASSERT_TRUE(active) << active.error();

  auto accumulator = [&] {
    auto value = program_->invoke("get_virtual_accumulator", {{"bindingId", 1}});
    return value && value->is_number() ? std::optional<double>(value->get<double>()) : std::nullopt;
  };
  // Pressed before the edit: a key action, and no game to send it to.
  ASSERT_EQ(program_->joystick("button 0 1").value_or(""), "ok");
  ASSERT_EQ(program_->joystick("button 0 0").value_or(""), "ok");
  EXPECT_FALSE(accumulator());

  auto edited = program_->invoke("update_binding", {{"profileId", layout},
                                                    {"bindingId", 1},
                                                    {"binding",
                                                     {{"source", button},
                                                      {"target", "horn"},
                                                      {"mode", {{"type", "momentary"}}},
                                                      {"output_mode", "virtual"},
                                                      {"accumulation_rate", 4.0}}}});
  ASSERT_TRUE(edited) << edited.error();

  // Held now, the button moves the accumulator up from its start.
  ASSERT_EQ(program_->joystick("button 0 1").value_or(""), "ok");
  EXPECT_TRUE(program_->until([&] { return accumulator().value_or(0.0) > 0.0; }))
      << program_->output_tail();
  ASSERT_EQ(program_->joystick("button 0 0").value_or(""), "ok");
  program_->screenshot("binding-edit-reached-the-mapper");
}

// A phone paired to the running program: the desktop user starts sharing in the companion view,
// the phone opens the address, the user approves its code in the window's pairing prompt (which
// the open view's status polling brings up), and the phone starts the stock Train Sim World
// session through its own command request and sees the game's speed on its DMI.
TEST_F(RealProgramTest, APairedPhoneStartsTheStockSessionAndSeesItsDmi) {
  ASSERT_TRUE(element(card(kTswSession))) << program_->output_tail();
  webdriver::Session* phone = pair_phone();
  if (IsSkipped()) return;
  ASSERT_TRUE(phone);

  auto& tsw = program_->tsw();
  auto game = train_sim_world_window();
  ASSERT_TRUE(game);
  tsw.set_value("CurrentDrivableActor.Function.HUD_GetSpeed", 25.0);  // m/s
  auto answer = phone_invoke(*phone, "start_game_session", {{"sessionId", kTswSession}});
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_TRUE(answer->contains("ok")) << answer->dump();
  EXPECT_EQ((*answer)["ok"]["session"].value("id", ""), kTswSession);

  // The phone follows the session to its page, whose DMI shows the game's speed in km/h.
  const std::string dial = "svg.dmi-screen [data-dmi-area='B']";
  ASSERT_TRUE(element_in(*phone, dial + "[data-dmi-speed='90']", 40s)) << program_->output_tail();
  program_->phone_screenshot("phone-dmi");
  tsw.set_value("CurrentDrivableActor.Function.HUD_GetSpeed", 12.5);
  EXPECT_TRUE(element_in(*phone, dial + "[data-dmi-speed='45']", 30s)) << program_->output_tail();
  program_->screenshot("desktop-with-phone-session");
  auto stopped = program_->invoke("stop_game_session");
  EXPECT_TRUE(stopped) << stopped.error();
}

}  // namespace
