// The real program's window in a second language: each view drawn in German shows none of the
// texts it shows in English, beyond the names that read the same in every language.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/tests/real_program_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using app_e2e::kTswSession;
using nlohmann::json;

// Texts that read the same in English and German: names of the product, the games, the
// train protection systems and the pages whose names are kept in every language, words German
// shares with English, and what the test's stick and fake game call themselves.
const std::set<std::string> kSameInBoth = {
    "Kestrelink",
    "Train Sim World 6",
    "Home",
    "Companion",
    "Dashboard",
    "Mapping",
    "Stock",
    "Changelog",
    "Live",
    "DMI",
    "ETCS",
    "PZB",
    "LZB",
    "SIFA",
    "AWS",
    "TPWS",
    "HOTAS",
    "OK",
    "Monitor",
    "Auto",
    "Host",
    "km/h",
    "Port",
    "Updates",
    "PostMessage",
    "Derail Valley",
    "Open Rails",
    "Run 8",
    "Running Train",
    "SimRail",
    "Train Simulator Classic",
    // The test stick's and the fake game's own names and values.
    "Kestrelink Test Stick",
    "tsw-key.txt",
    "BP Fake BR146 Loco C",
    "Off",
};

// What a view shows: its text nodes and the titles, labels, placeholders and alternative texts
// of its elements, each trimmed, leaving out those without two letters in a row, measures (a
// number and its unit) and those inside elements that show data (names, paths, values) rather
// than the page's own texts.
const char* const kCollect = R"JS(const [css, dataCss] = arguments;
const roots = [...document.querySelectorAll(css)];
const out = new Set();
const measure = /^[-+]?[\d.,]+ ?(ms|s|m|km|km\/h|mph|kN)$/;
const keep = (s) => {
  s = (s || "").replace(/\s+/g, " ").trim();
  if (/\p{L}{2}/u.test(s) && !measure.test(s)) out.add(s);
};
const isData = (el) => dataCss && el.closest(dataCss);
for (const root of roots) {
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT);
  for (let n = walker.currentNode; n; n = walker.nextNode()) {
    if (n.nodeType === Node.TEXT_NODE) {
      const el = n.parentElement;
      if (!el || isData(el) || el.closest("style, script")) continue;
      keep(n.textContent);
    } else {
      if (isData(n)) continue;
      for (const a of ["title", "aria-label", "placeholder", "alt"]) if (n.hasAttribute(a)) keep(n.getAttribute(a));
    }
  }
}
return [...out];)JS";

// Moves the page's router to a path, as its links do.
const char* const kGo = R"JS(history.pushState({}, "", arguments[0]);
dispatchEvent(new PopStateEvent("popstate", { state: {} }));)JS";

struct Step {
  std::string name;
  std::string path;
  // The element that shows the view is drawn, and the elements whose texts are read.
  std::string ready;
  std::string roots;
  // Elements that hold data: names, ids, paths and values from the engine or the game.
  std::string data;
  // What the user does in the view before its texts are read, and after.
  std::function<void()> act;
  std::function<void()> after;
};

class LanguageTest : public app_e2e::RealProgramFixture {
 protected:
  void go(const std::string& path) { (void)program_->page().execute(kGo, json::array({path})); }

  static std::set<std::string> texts_in(webdriver::Session& page, const std::string& roots,
                                        const std::string& data) {
    auto found = page.execute(kCollect, json::array({roots, data}));
    std::set<std::string> out;
    if (found && found->is_array())
      for (const auto& t : *found) out.insert(t.get<std::string>());
    return out;
  }
  std::set<std::string> texts(const std::string& roots, const std::string& data) {
    return texts_in(program_->page(), roots, data);
  }

  // Steps the settings' language selector once forward, from English to German, as a user does.
  void next_language(std::string_view expected) {
    go("/settings");
    ASSERT_TRUE(program_->until([&] {
      auto stepped = program_->page().execute(
          R"JS(const cycle = [...document.querySelectorAll(".settings-cycle-control")]
  .find((c) => c.textContent.includes("English") || c.textContent.includes(arguments[0]));
if (!cycle) return "";
if (!cycle.textContent.includes(arguments[0])) cycle.querySelector(".settings-cycle-button:last-of-type").click();
return cycle.textContent;)JS",
          json::array({expected}));
      return stepped && stepped->is_string() &&
             stepped->get<std::string>().find(expected) != std::string::npos;
    })) << program_->output_tail();
    // The page's texts follow once the language's table has arrived.
    ASSERT_TRUE(program_->until([&] {
      auto title = program_->page().execute(
          "return document.querySelector(\"[data-softkey-action='nav.settings']\")?.textContent "
          "?? '';");
      return title && title->is_string() && title->get<std::string>() != "Settings";
    })) << program_->output_tail();
  }

  // Walks the steps in the shown language; the texts of each step.
  std::map<std::string, std::set<std::string>> walk(const std::vector<Step>& steps,
                                                    std::string_view picture_prefix) {
    std::map<std::string, std::set<std::string>> seen;
    for (const auto& step : steps) {
      if (!step.path.empty()) go(step.path);
      EXPECT_TRUE(element(step.ready)) << step.name << "\n" << program_->output_tail();
      if (step.act) step.act();
      seen[step.name] = texts(step.roots, step.data);
      if (!picture_prefix.empty()) program_->screenshot(std::string(picture_prefix) + step.name);
      if (step.after) step.after();
    }
    return seen;
  }
};

// Each named view, walked in English and then in German: no text of the German walk is one that
// the English walk showed, beyond the names kept in both.
TEST_F(LanguageTest, TheGermanWindowShowsNoEnglishText) {
  ASSERT_TRUE(element(card(kTswSession))) << program_->output_tail();
  auto game = train_sim_world_window();
  ASSERT_TRUE(game);
  const std::string device = attach_joystick();
  ASSERT_FALSE(device.empty()) << program_->output_tail();
  ASSERT_TRUE(launch(card(kTswSession))) << program_->output_tail();
  ASSERT_EQ(session_reaches("active").value("state", ""), "active") << program_->output_tail();

  const std::string session = "/session/" + std::string(kTswSession);
  // A stock session of a game driven by keys alone, whose dashboard is the page's own.
  std::string keyboard_session;
  auto listed = program_->invoke("list_game_sessions");
  ASSERT_TRUE(listed && listed->is_array()) << (listed ? listed->dump() : listed.error());
  for (const auto& s : *listed)
    if (s.value("kind", "") == "derail_valley") keyboard_session = "/session/" + s.value("id", "");
  ASSERT_FALSE(keyboard_session.empty()) << listed->dump();
  const std::string strips = "[data-zone='Z'], [data-zone='F'], [data-zone='Y']";
  // Types into the log view's n-th text field as a user's keys would.
  auto type_into = [&](int field, const std::string& text) {
    (void)program_->page().execute(
        R"JS(const input = document.querySelectorAll("[data-view='Logs'] .logs-field input")[arguments[0]];
const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
set.call(input, arguments[1]);
input.dispatchEvent(new Event("input", { bubbles: true }));)JS",
        json::array({field, text}));
  };
  const std::string device_data =
      ".tessaly-device-item strong, .tessaly-device-page-head, option, "
      "[data-view='SessionDevicesPanel'] section[aria-label] > header";
  // What the DMI's message of the train's name starts with in the language shown.
  std::string loco_prefix = "Loco -";
  // The supervision message that a loaded machine's stale speed raises, queued here for both walks
  // under the engine's id and text; the page shows it in the language shown.
  auto queued =
      program_->invoke("record_app_message", {{"id", "dmi-supervision-degraded"},
                                              {"text", "DMI supervision degraded"},
                                              {"messageType", "warn"},
                                              {"source", "backend:dmi_runtime.supervision"}});
  ASSERT_TRUE(queued) << queued.error();
  std::string degraded = "DMI supervision degraded";
  // A tab of the device page, opened by a click.
  auto device_tab = [&](std::string name, int n, std::string shown) {
    const std::string tab = ".tessaly-tabs [role='tab']:nth-child(" + std::to_string(n) + ")";
    return Step{std::move(name),
                "",
                tab,
                "[data-view='SessionDevicesPanel']",
                device_data,
                [this, tab, shown] {
                  (void)click(tab);
                  (void)element(shown);
                },
                nullptr};
  };
  // A page of the settings.
  auto settings_page = [&](std::string name) {
    return Step{"settings-" + name,
                "/settings/" + name,
                ".settings-overlay-body > *",
                "[data-zone='M']",
                "",
                nullptr,
                nullptr};
  };
  const std::vector<Step> steps = {
      {"home", "/", "[data-view='Home'] .tessaly-session-card", "[data-zone='M'], " + strips,
       ".tessaly-session-card h2, .tessaly-session-card h3, .tessaly-session-name, "
       ".etcs-status-identity",
       nullptr, nullptr},
      {"devices", session + "/devices", "[data-view='SessionDevicesPanel'] .tessaly-axis-line",
       "[data-view='SessionDevicesPanel']",
       ".tessaly-device-item strong, .tessaly-device-page-head, option, "
       "[data-view='SessionDevicesPanel'] section[aria-label] > header",
       nullptr, nullptr},
      device_tab("devices-calibrate", 2, ".tessaly-calibrate"),
      device_tab("devices-rules", 3, ".tessaly-rules"),
      {"rule-wizard", "", ".tessaly-rules .tessaly-button-primary", ".tessaly-dialog", "",
       [&] {
         (void)click(".tessaly-rules .tessaly-button-primary");
         (void)element(".tessaly-dialog .tessaly-wizard-detect");
       },
       [&] { (void)click(".tessaly-dialog .tessaly-dialog-close"); }},
      device_tab("devices-used-by", 4, ".tessaly-used-by"),
      {"device-import", "", ".tessaly-device-list-foot .tessaly-button", ".tessaly-dialog",
       ".tessaly-check-list span, option",
       [&] {
         (void)click(".tessaly-device-list-foot .tessaly-button");
         (void)element(".tessaly-dialog .tessaly-check-list, .tessaly-dialog .tessaly-empty-note");
       },
       [&] { (void)click(".tessaly-dialog .tessaly-dialog-close"); }},
      {"telemetry", session + "/telemetry", "[data-view='Telemetry'] .telemetry-node-toggle",
       "[data-view='Telemetry']", ".telemetry-node-name, code",
       [&] {
         (void)click("[data-view='Telemetry'] .telemetry-node-toggle");
         (void)element(
             "[data-view='Telemetry'] .telemetry-node-list .telemetry-node-list, "
             "[data-view='Telemetry'] .telemetry-empty");
       },
       nullptr},
      {"logs", "/logs", "[data-view='Logs'] .logs-table", "[data-view='Logs']",
       ".logs-message, .logs-target, .logs-time, .logs-level-cell, tbody",
       [&] {
         type_into(0, "engine");
         type_into(1, "zzz");
         (void)element("[data-view='Logs'] .logs-field-clear");
       },
       nullptr},
      // The speed dial's figures are data.
      {"dashboard", session, "[data-zone='M'] svg", "[data-zone='M'], " + strips,
       ".etcs-status-identity, .tessaly-workspace-header h1, .tessaly-workspace-header h2, "
       "[data-dmi-area='B'] > text",
       [&] {
         // The view records the train's name again when it opens, in the language shown.
         const std::string loco = loco_prefix + " BP Fake BR146 Loco C";
         EXPECT_TRUE(program_->until([&] {
           auto shown = program_->page().execute(
               "return document.querySelector(\"[data-dmi-area='E']\")?.textContent ?? '';");
           return shown && shown->is_string() &&
                  shown->get<std::string>().find(loco) != std::string::npos &&
                  shown->get<std::string>().find(degraded) != std::string::npos;
         })) << loco
             << ", " << degraded;
       },
       nullptr},
      {"custom-dashboard", keyboard_session, "[data-view='CustomDashboardSurface']",
       "[data-zone='M']", ".tessaly-workspace-header h1, .tessaly-workspace-header h2", nullptr,
       nullptr},
      {"gaps", session, ".etcs-status-strip-top button[data-status-compact='true']",
       ".etcs-unmapped-needs-panel, [data-zone='Z']",
       ".etcs-unmapped-needs-panel li, .etcs-status-identity",
       [&] {
         (void)click(".etcs-status-strip-top button[data-status-compact='true']");
         (void)element(".etcs-unmapped-needs-panel");
       },
       [&] { (void)click(".etcs-unmapped-needs-panel .etcs-unmapped-needs-header button"); }},
      {"settings", "/settings", ".settings-percent-field", "[data-zone='M'], [data-zone='F']", "",
       nullptr, nullptr},
      settings_page("display"),
      settings_page("weather"),
      settings_page("sounds"),
      settings_page("network"),
      settings_page("general"),
      settings_page("companion"),
      {"profiles", session + "/profiles",
       "[data-zone='M'] .tessaly-profile-card, [data-zone='M'] "
       ".tessaly-empty-note",
       "[data-zone='M']", ".tessaly-workspace-header h1, .tessaly-profile-card h3", nullptr,
       nullptr},
      {"companion", "/companion", "[data-view='Companion']", "[data-zone='M']", "", nullptr,
       nullptr},
  };

  const auto english = walk(steps, "");
  // The document says which language its texts are in.
  auto lang = [&] {
    auto shown = program_->page().execute("return document.documentElement.lang;");
    return shown && shown->is_string() ? shown->get<std::string>() : std::string();
  };
  EXPECT_EQ(lang(), "en");
  next_language("Deutsch");
  EXPECT_TRUE(program_->until([&] { return lang() == "de"; })) << lang();
  loco_prefix = "Lok -";
  degraded = "DMI-Überwachung eingeschränkt";
  const auto german = walk(steps, "german-");

  // In German the settings softkey reads on one line, unclipped, and the background opacity's
  // label at the size of the other settings' labels.
  go("/settings");
  ASSERT_TRUE(element(".settings-percent-field")) << program_->output_tail();
  auto layout = program_->page().execute(
      R"JS(const label = document.querySelector("[data-softkey-action='nav.settings'] .etcs-softkey-label");
const range = document.createRange();
range.selectNodeContents(label);
const size = (css) => getComputedStyle(document.querySelector(css)).fontSize;
return {
  lines: new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size,
  clipped: label.scrollWidth > label.clientWidth,
  slider: size(".settings-percent-value > span"),
  toggle: size("[data-setting='always-on-top'] .settings-menu-label"),
};)JS");
  ASSERT_TRUE(layout) << layout.error();
  EXPECT_EQ((*layout)["lines"], 1) << layout->dump();
  EXPECT_EQ((*layout)["clipped"], false) << layout->dump();
  EXPECT_EQ((*layout)["slider"], (*layout)["toggle"]) << layout->dump();

  // The sound events' longer German names show whole in the window's own engine too.
  go("/settings/sounds");
  ASSERT_TRUE(element(".settings-sound-grid .settings-menu-label")) << program_->output_tail();
  auto cut = program_->page().execute(
      R"JS(return [...document.querySelectorAll(".settings-sound-grid .settings-menu-label")]
  .filter((e) => e.scrollWidth > e.clientWidth).map((e) => e.textContent);)JS");
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_EQ(*cut, json::array()) << cut->dump();

  for (const auto& [name, shown] : german) {
    std::vector<std::string> leaked;
    for (const auto& text : shown)
      if (english.at(name).contains(text) && !kSameInBoth.contains(text)) leaked.push_back(text);
    EXPECT_TRUE(leaked.empty()) << name << " shows in German what it shows in English: "
                                << json(leaked).dump();
    EXPECT_FALSE(shown.empty()) << name;
  }
}

// A paired phone takes the desktop's language over: its home, shown in English while the
// desktop was, shows none of those texts once the desktop changed to German.
TEST_F(LanguageTest, APairedPhoneFollowsTheGermanWindow) {
  ASSERT_TRUE(element(card(kTswSession))) << program_->output_tail();
  webdriver::Session* phone = pair_phone();
  if (IsSkipped()) return;
  ASSERT_TRUE(phone);
  const std::string home = "[data-view='CompanionNoSession']";
  ASSERT_TRUE(element_in(*phone, home + " .companion-no-session-detail"));
  const auto english = texts_in(*phone, "body", "");

  next_language("Deutsch");
  ASSERT_TRUE(program_->until([&] {
    auto title = element_in(*phone, home + " .companion-no-session-title", 2s);
    return title && phone->text(*title).value_or("") == "Keine aktive Sitzung";
  })) << program_->output_tail();
  const auto german = texts_in(*phone, "body", "");
  program_->phone_screenshot("german-phone-home");

  std::vector<std::string> leaked;
  for (const auto& text : german)
    if (english.contains(text) && !kSameInBoth.contains(text)) leaked.push_back(text);
  EXPECT_TRUE(leaked.empty()) << json(leaked).dump();
}

}  // namespace
