// The companion display commands on the shared engine: a phone pairs over loopback, the desktop
// approves it through the command table, and the UI state reaches the stream's store.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "app/companion_start.hpp"
#include "command_fixture.hpp"
#include "common/unicode.hpp"
#include "companion/commands/display.hpp"
#include "companion/server.hpp"
#include "engine/commands/connection/snapshots.hpp"
#include "engine/core/companion_ui_state.hpp"
#include "engine/event_json/event_json.hpp"
#include "testing/log_capture.hpp"

namespace {

using nlohmann::json;

// Sends companion display commands by name through the fixture's command table and checks the
// success flag and JSON text that come back, the events the engine sends, and the answers to raw
// HTTP requests over loopback. The engine and the companion server are shared, so settings and
// session state carry over from one test to the next; stopping the session after each test keeps a
// running server from leaking into the following one. Tests that check events subscribe before
// issuing the command and then drain the queue without waiting.
class CompanionCommands : public app_test::CommandTest {
 protected:
  void TearDown() override { call("stop_companion_display_session", json::object()); }

  // A failed call is recorded without ending the test, and parsing runs with exceptions off, so
  // malformed text becomes a discarded value that fails at its first use by key.
  static json status_of(const std::pair<bool, std::string>& answer) {
    EXPECT_TRUE(answer.first) << answer.second;
    return json::parse(answer.second, nullptr, false);
  }
  // One exchange with the running server; the whole answer.
  static std::string exchange(std::uint16_t port, const std::string& text) {
    // Connect and write throw on failure, while the read takes an error code: it runs until the
    // connection ends, and end of stream is its normal finish. An answer therefore comes back
    // complete only once the server closes the connection.
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::address_v4::loopback(), port});
    boost::asio::write(socket, boost::asio::buffer(text));
    std::string out;
    boost::system::error_code ec;
    boost::asio::read(socket, boost::asio::dynamic_buffer(out), ec);
    return out;
  }
};

// The server reads the engine's own slots, so what a command stores there is what it streams.
TEST_F(CompanionCommands, TheServerSharesTheEnginesSlots) {
  const auto server = companion_server();
  ASSERT_TRUE(server);
  EXPECT_EQ(server->engine.settings, engine().stores.settings);
  EXPECT_EQ(server->engine.connection, engine().tsw_link.connection);
  EXPECT_EQ(server->engine.dashboard_feed, engine().telemetry.dashboard_feed);
  EXPECT_EQ(server->engine.device_monitor_streaming,
            engine().device_monitor.device_monitor_streaming);
  EXPECT_EQ(server->engine.companion_ui_state, engine().shell_links.companion_ui_state);
  // Two empty handles would also compare equal, so the slot is checked to exist as well.
  EXPECT_TRUE(server->engine.companion_ui_state);
}

TEST_F(CompanionCommands, StatusOfAStoppedServer) {
  call("stop_companion_display_session", json::object());
  const auto got = call("get_companion_display_status", json::object());
  ASSERT_TRUE(got.first);
  // The whole text is compared, which fixes the key order and that empty fields are written as
  // null. Without an error there is no error_kind or error_port member at all.
  EXPECT_EQ(
      got.second,
      R"({"state":"inactive","url":null,"token_hint":null,"bound_addr":null,"clients":[],"pending_pairings":[],"error":null})");
}

TEST_F(CompanionCommands, StartPairApproveThroughTheTable) {
  // Subscribing comes before the start, or the status changes it sends would be missed.
  auto events = engine().basics.event_tx.subscribe();
  const auto started = status_of(call("start_companion_display_session", json::object()));
  ASSERT_EQ(started.at("state"), "active");
  std::vector<std::string> states;
  // Nothing here waits: the loop ends at the first empty read, so both changes must be queued by
  // the time the start command returns. Events of other types are skipped.
  while (auto e = events.try_recv()) {
    if (auto* s = std::get_if<engine::core::events::CompanionDisplayStatusChanged>(&*e))
      states.push_back(json::parse(s->status.text)["state"].get<std::string>());
  }
  EXPECT_EQ(states, (std::vector<std::string>{"inactive", "active"}));
  const std::string url = started.at("url");
  // The token runs from after the three characters "?t=" to the end, so it has to be the last
  // thing in the URL: "/?t=abc" gives "abc".
  const std::string token = url.substr(url.find("?t=") + 3);
  const std::string bound = started.at("bound_addr");
  const auto port = static_cast<std::uint16_t>(std::stoi(bound.substr(bound.rfind(':') + 1)));

  const std::string body =
      json{{"device_id", "table-phone"}, {"device_secret", std::string(40, 'k')}}.dump();
  const auto answer = exchange(port, "POST /pair?t=" + token + " HTTP/1.1\r\nContent-Length: " +
                                         std::to_string(body.size()) + "\r\n\r\n" + body);
  // The body starts after the blank line, four characters past the start of its "\r\n\r\n".
  const auto pending = json::parse(answer.substr(answer.find("\r\n\r\n") + 4));
  ASSERT_EQ(pending.at("status"), "pending");
  const std::string code = pending.at("code");
  const auto listed = status_of(call("get_companion_display_status", json::object()));
  EXPECT_EQ(listed.at("pending_pairings").at(0).at("code"), code);

  // An unknown code is refused and leaves the waiting pairing alone, as the approval that follows
  // shows. Error texts are JSON strings too, hence the inner quotes.
  EXPECT_EQ(call("approve_companion_display_pairing", json{{"code", "000000x"}}).second,
            "\"pairing code not found or expired\"");
  const auto approved = status_of(call("approve_companion_display_pairing", json{{"code", code}}));
  EXPECT_TRUE(approved.at("pending_pairings").empty());
  // Approval uses the code up, so rejecting it afterwards fails just as an unknown code does.
  EXPECT_EQ(call("reject_companion_display_pairing", json{{"code", code}}).second,
            "\"pairing code not found or expired\"");
  EXPECT_TRUE(
      companion::verify_device(companion_server(), "table-phone", std::string(40, 'k'), "x"));
  const auto kicked =
      status_of(call("kick_companion_display_client", json{{"clientId", "table-phone"}}));
  EXPECT_EQ(kicked.at("state"), "active");
  // The kick takes away the pairing itself: the same id and secret that were accepted before it
  // are refused now, although the session stays active.
  EXPECT_FALSE(
      companion::verify_device(companion_server(), "table-phone", std::string(40, 'k'), "x"));
  EXPECT_NE(call("kick_companion_display_client", json::object())
                .second.find("missing required key clientId"),
            std::string::npos);
  EXPECT_EQ(status_of(call("stop_companion_display_session", json::object()))["state"], "inactive");
}

// A start from the page and the start at launch whose port another program holds: the status
// says so, state error, in the engine's words and by kind and port for the page.
TEST_F(CompanionCommands, AStartOnAHeldPortLeavesItsReasonInTheStatus) {
  const auto server = companion_server();
  ASSERT_TRUE(server);
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port. The acceptor has to live to the end of the test,
  // since both failing starts rely on the port being taken.
  boost::asio::ip::tcp::acceptor holder(io, {boost::asio::ip::address_v4::loopback(), 0});
  const auto held = holder.local_endpoint().port();
  auto settings = ok("get_settings");
  // The shared engine keeps its settings after this test, so the old port is remembered and put
  // back at the end.
  const auto kept = settings["companion_display"]["port"];
  settings["companion_display"]["port"] = held;
  ok("update_settings", json{{"patch", json::parse(settings.dump())}});
  // The tests' server takes a port of the system's choice; these want the one in the settings.
  server->system_port = false;
  const std::string reason = "failed to bind LAN companion server on port " + std::to_string(held) +
                             ": Address already in use. Close the other Kestrelink instance or "
                             "choose another companion display port in Settings.";
  const auto held_status = [&] {
    const auto now = ok("get_companion_display_status");
    EXPECT_EQ(now.at("state"), "error");
    EXPECT_EQ(now.at("error"), reason);
    EXPECT_EQ(now.at("error_kind"), "port_in_use");
    EXPECT_EQ(now.at("error_port"), held);
  };

  EXPECT_EQ(error_of("start_companion_display_session", json::object()), reason);
  held_status();

  // A start that binds clears it.
  server->system_port = true;
  // The status built after a successful start must not carry over the earlier failure.
  EXPECT_EQ(ok("start_companion_display_session")["error"], nullptr);
  EXPECT_EQ(ok("stop_companion_display_session")["state"], "inactive");
  // The error is gone by now, so the one found after the autostart can only come from the
  // autostart.
  server->system_port = false;
  {
    // The capture has to exist before the task runs; the log line and the status are where the
    // autostart's failure is looked for.
    testing_support::LogCapture logs;
    ASSERT_TRUE(app_test::shared_engine()
                    .rt->spawn(app::companion_autostart_task(server))
                    .wait_for(std::chrono::seconds(60)));
    EXPECT_TRUE(logs.contains("failed to auto-start companion display"));
  }
  held_status();

  server->system_port = true;
  settings["companion_display"]["port"] = kept;
  ok("update_settings", json{{"patch", json::parse(settings.dump())}});
  // One more successful start clears the error the autostart left, and the teardown then stops the
  // session.
  ok("start_companion_display_session");
}

TEST_F(CompanionCommands, UiStateIsStoredAndPublished) {
  auto events = engine().basics.event_tx.subscribe();
  const json payload = {
      {"selected_speed_dial_range_kph", 500},
      {"origin", "desktop"},
      {"app_messages", json::array({{{"id", "m1"}, {"text", "Hi"}, {"type", "info"}}})}};
  const auto ok = call("publish_companion_ui_state", json{{"payload", payload}});
  ASSERT_TRUE(ok.first) << ok.second;
  EXPECT_EQ(ok.second, "null");
  std::optional<std::string> text;
  while (auto e = events.try_recv()) {
    if (std::holds_alternative<engine::core::events::CompanionUiStateChanged>(*e))
      text = engine::event_json::serialize_engine_event(*e);
  }
  ASSERT_TRUE(text);
  // Members the payload left out are published as null, also inside a message, and the whole
  // number 500 comes out as the float 500.0.
  EXPECT_EQ(
      *text,
      R"({"type":"companion_ui_state_changed","selected_planning_target_id":null,"selected_planning_distance_scale_m":null,"selected_speed_dial_range_kph":500.0,"language":null,"origin":"desktop","app_messages":[{"id":"m1","text":"Hi","type":"info","timestamp_ms":null}]})");
  struct Case {
    json payload;
    const char* contains;
  };
  // Refused are a missing app_messages, an array in place of the object, a negative timestamp and
  // a null app_messages. Null does not count as an empty list, which is accepted.
  for (const Case& c :
       {Case{json::object(), "app_messages"}, Case{json::array({nullptr, nullptr}), "6 elements"},
        Case{{{"app_messages",
               json::array({{{"id", "m"}, {"text", "t"}, {"type", "x"}, {"timestamp_ms", -1}}})}},
             "timestamp_ms"},
        Case{{{"app_messages", nullptr}}, "app_messages"}}) {
    const auto refused = call("publish_companion_ui_state", json{{"payload", c.payload}});
    EXPECT_FALSE(refused.first) << c.payload.dump();
    EXPECT_NE(refused.second.find("invalid args `payload`"), std::string::npos) << refused.second;
  }
}

// The language the desktop publishes is kept beside the state, for the page a phone opens before
// it is paired; the next publication without one takes it away.
TEST_F(CompanionCommands, TheDesktopsLanguageIsKeptForThePage) {
  const auto language = [&] {
    // The slot is passed as a parameter because a coroutine keeps its parameters in its own frame,
    // while captures would stay in the temporary lambda and be gone after a suspension.
    auto read = app_test::shared_engine()
                    .rt
                    ->spawn([](auto slot) -> runtime::Task<std::optional<std::string>> {
                      auto guard = co_await slot->lock.read();
                      co_return slot->value.language;
                    }(engine().shell_links.companion_ui_state))
                    .wait_for(std::chrono::seconds(60));
    // A read that gives no answer in time returns a marker text; an empty optional would look like
    // "no language" and let the last check pass.
    return read ? *read : std::optional<std::string>("(no answer)");
  };
  const json with = {{"language", "de"}, {"origin", "desktop"}, {"app_messages", json::array()}};
  ASSERT_TRUE(call("publish_companion_ui_state", json{{"payload", with}}).first);
  EXPECT_EQ(language(), "de");
  const json without = {{"origin", "desktop"}, {"app_messages", json::array()}};
  // A publication replaces the kept language even when it has none, rather than leaving the old
  // one.
  ASSERT_TRUE(call("publish_companion_ui_state", json{{"payload", without}}).first);
  EXPECT_EQ(language(), std::nullopt);
}

// Every reading phone is sent the state: it carries the newest messages up to the bound, each
// cut as a recorded app message is, and its names cut as ids.
TEST_F(CompanionCommands, UiStateIsBoundedBeforeItIsRelayed) {
  using engine::commands::connection::kMaxAppMessageIdBytes;
  using engine::commands::connection::kMaxAppMessageTextBytes;
  constexpr std::size_t kSent = companion::commands::kMaxUiStateAppMessages + 8;
  const std::string huge(100000, 'x');
  json messages = json::array();
  for (std::size_t i = 0; i < kSent; ++i) {
    messages.push_back({{"id", "m" + std::to_string(i)}, {"text", "Hi"}, {"type", "info"}});
  }
  // The oversized message goes last because the newest messages survive the bound; placed first it
  // would be dropped and its cutting never tested.
  messages.back() = {{"id", huge}, {"text", huge}, {"type", huge}};
  auto events = engine().basics.event_tx.subscribe();
  const json payload = {{"language", huge}, {"origin", huge}, {"app_messages", messages}};
  ASSERT_TRUE(call("publish_companion_ui_state", json{{"payload", payload}}).first);
  std::optional<json> sent;
  while (auto e = events.try_recv()) {
    if (std::holds_alternative<engine::core::events::CompanionUiStateChanged>(*e))
      sent = json::parse(engine::event_json::serialize_engine_event(*e));
  }
  ASSERT_TRUE(sent);
  const json& relayed = (*sent)["app_messages"];
  ASSERT_EQ(relayed.size(), companion::commands::kMaxUiStateAppMessages);
  // Eight messages more than the bound were sent, so m0 to m7 are dropped and the first one left
  // is m8.
  EXPECT_EQ(relayed.at(0).at("id"), "m" + std::to_string(kSent - relayed.size()));
  const json& last = relayed.back();
  // The text has its own bound; the id, type, language and origin share the one for ids.
  const std::pair<std::string, std::size_t> cut[] = {
      {last.at("id"), kMaxAppMessageIdBytes},     {last.at("text"), kMaxAppMessageTextBytes},
      {last.at("type"), kMaxAppMessageIdBytes},   {(*sent)["language"], kMaxAppMessageIdBytes},
      {(*sent)["origin"], kMaxAppMessageIdBytes},
  };
  for (const auto& [text, bound] : cut) {
    EXPECT_LE(text.size(), bound);
    // Comparing with the shared shortening function fixes the exact cut, where the size check
    // alone would also accept an empty string.
    EXPECT_EQ(text, common::shorten_utf8(huge, bound));
  }
}

}  // namespace
