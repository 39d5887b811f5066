// The desktop side of the companion end-to-end tests in the browser: the real engine in a
// temporary home, its companion server on loopback serving the built page from a folder, and
// the desktop's command table answering one JSON request per line on standard input:
//   {"id": 1, "cmd": "approve_companion_display_pairing", "args": {"code": "123456"}}
//   {"id": 2, "notify": {"title": "...", "message": "..."}}   (an engine notification event)
//   {"id": 3, "window": {"handle": 119, "class": "UnrealWindow", "title": "Train Sim World 6"}}
//   {"id": 4, "tsw_value": {"endpoint": "CurrentDrivableActor.Function.HUD_GetSpeed", "value": 25}}
// The engine's Train Sim World link points at a fake game of this process.
// Each answer is one line on standard output: {"id": 1, "ok": value} or {"id": 1, "err": text}.
// The first line is {"ready": true} once the engine runs. End of input ends the program.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "app/commands.hpp"
#include "app/companion_start.hpp"
#include "companion/server.hpp"
#include "companion/state.hpp"
#include "companion/ui_tree.hpp"
#include "engine/core/events.hpp"
#include "engine_fixture.hpp"
#include "line_protocol.hpp"
#include "platform/fake/fake_windows.hpp"
#include "testing/fake_tsw/fake_tsw.hpp"

namespace {

using app_test::lines::answer;
using nlohmann::json;

std::shared_ptr<companion::EmbeddedUiTree> read_page(const std::filesystem::path& root) {
  auto tree = std::make_shared<companion::EmbeddedUiTree>();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    tree->add(entry.path().lexically_relative(root).generic_string(), bytes.str());
  }
  return tree;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 ||
      !std::filesystem::is_regular_file(std::filesystem::path(argv[1]) / "index.html")) {
    std::cerr << "usage: companion_e2e_server <built page folder holding index.html>\n";
    return 2;
  }
  app_test::TempHome home;
  const auto config = home.path() / ".config/Kestrelink/config";
  std::filesystem::create_directories(config);
  fake_tsw::Server game;
  const auto key_file = home.path() / "key.txt";
  std::ofstream(key_file) << game.api_key();
  // A user who has been through the guided tours: no tour lies over the views the phone drives.
  std::ofstream(config / "settings.json") << json{
      {"tsw6",
       {{"host", "127.0.0.1"},
        {"port", game.port()},
        {"api_key_path_override", key_file.string()}}},
      {"ui",
       {{"onboarding_version", 5},
        {"game_session_onboarding_version", 1},
        {"tsw_onboarding_version", 2}}}}.dump();
  auto windows = std::make_shared<platform::fake::FakeWindowSystem>();
  auto rt = runtime::Runtime::create(3).value();
  auto env = app_test::fake_environment();
  env.windows = windows;
  auto started =
      rt
          ->spawn(engine::startup::engine_start(
              *rt, std::make_shared<engine::core::log_store::LogStore>(),
              std::make_shared<logging::FilterSlot>(logging::Filter::at(logging::Level::Warn)),
              std::move(env)))
          .wait_for(std::chrono::seconds(120));
  if (!started || !*started) {
    std::cerr << "engine start failed\n";
    return 1;
  }
  std::shared_ptr<engine::Engine> engine = std::move(**started);
  // The browser of the tests is on this machine: loopback only.
  auto companion = rt->spawn(app::start_companion(*rt, engine, {read_page(argv[1]), true}))
                       .wait_for(std::chrono::seconds(30));
  if (!companion) {
    std::cerr << "companion start failed\n";
    return 1;
  }
  auto context = std::make_shared<app::commands::Context>();
  context->runtime = rt.get();
  context->companion.store(*companion);
  context->register_engine(engine);
  app_test::lines::write_line({{"ready", true}});

  app_test::lines::serve(context, [&](const json& request, const json& id) {
    if (request.contains("notify")) {
      const json& n = request.at("notify");
      (void)engine->basics.event_tx.send(
          engine::core::events::Notification{engine::core::NotificationKind::Info,
                                             n.value("title", ""),
                                             n.value("message", ""),
                                             std::nullopt,
                                             {},
                                             {}});
      answer(id, true, nullptr);
      return true;
    }
    if (request.contains("window")) {
      const json& w = request.at("window");
      windows->add(
          {w.value("handle", std::uint64_t{0x77}), w.value("class", ""), w.value("title", "")});
      answer(id, true, nullptr);
      return true;
    }
    if (request.contains("tsw_value")) {
      const json& v = request.at("tsw_value");
      game.set_value(v.value("endpoint", ""), v.value("value", json()));
      answer(id, true, nullptr);
      return true;
    }
    return false;
  });
  (void)rt->spawn(companion::stop_server(*companion)).wait_for(std::chrono::seconds(30));
  // The engine is never taken down (its window tracker thread runs to the process's end), so the
  // process ends here, its temporary home removed first.
  std::cout.flush();
  home.remove();
  std::_Exit(0);
}
