// A paired phone for the companion command tests: the dispatcher called directly on the shared
// engine, and the same phone paired over loopback through the real server.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <fstream>
#include <string>
#include <utility>

#include "app/commands.hpp"
#include "command_fixture.hpp"
#include "companion/commands/invoke.hpp"
#include "companion/server.hpp"
#include "engine/settings/settings.hpp"

namespace app_test {

using nlohmann::json;

// The helpers work on the one engine that the tests share, so a setting or a pairing changed here
// is still there for the next test unless the test puts it back.
class CompanionRemote : public CommandTest {
 protected:
  // The dispatcher's outcome: (ok, value) or (false, error text).
  static std::pair<bool, json> remote(std::string cmd, json args) {
    // The wait wraps one result in another: the outer one is empty when no answer came within 60
    // seconds, the inner one holds either the value or the error text. The outer one has to be
    // checked first, since the inner one is read through it.
    auto got = shared_engine()
                   .rt
                   ->spawn(companion::commands::invoke(app::commands::companion_routes(),
                                                       std::move(cmd), std::move(args), engine(),
                                                       {companion_server(), "test-phone"}))
                   .wait_for(std::chrono::seconds(60));
    if (!got) return {false, json("no answer")};
    if (!*got) return {false, json(got->error())};
    return {true, std::move(**got)};
  }
  // An unexpected success fails the test here and returns the value's dump, so the caller's
  // comparison shows what came back. The name is copied into the call because the failure message
  // still needs it.
  static std::string remote_error(std::string cmd, json args) {
    auto [ok, value] = remote(cmd, std::move(args));
    EXPECT_FALSE(ok) << cmd << ": " << value.dump();
    return value.is_string() ? value.get<std::string>() : value.dump();
  }
  static json remote_ok(std::string cmd, json args = json::object()) {
    auto [ok, value] = remote(cmd, std::move(args));
    EXPECT_TRUE(ok) << cmd << ": " << value.dump();
    return value;
  }
  static engine::settings::Settings settings_in_force() {
    // The handle goes in as a coroutine parameter, which the task's frame keeps. A capture would
    // live in the closure, which ends with this statement even if the wait gives up while the task
    // still runs.
    auto copy = shared_engine()
                    .rt
                    ->spawn([](engine::core::AsyncLock<engine::settings::Settings> s)
                                -> runtime::Task<engine::settings::Settings> {
                      auto guard = co_await s->lock.read();
                      co_return s->value;
                    }(engine().stores.settings))
                    .wait_for(std::chrono::seconds(60));
    // No answer within the minute yields default settings, not a failure of its own.
    return copy ? *copy : engine::settings::Settings{};
  }
  // Exceptions are switched off in the parser: a file that is absent or malformed gives a
  // discarded value, which a comparison can report.
  static json settings_file() {
    std::ifstream in(shared_engine().config() / "settings.json");
    return json::parse(in, nullptr, false);
  }
};

class CompanionRemoteLoopback : public CompanionRemote {
 protected:
  void SetUp() override {
    CompanionRemote::SetUp();
    const auto started = ok("start_companion_display_session");
    ASSERT_EQ(started.at("state"), "active");
    const std::string url = started.at("url");
    // The token is taken as everything after the three characters of "?t=", so "/?t=abc" gives
    // "abc"; it has to stand last in the address.
    token_ = url.substr(url.find("?t=") + 3);
    const std::string bound = started.at("bound_addr");
    // The last colon is the one before the port, also for a host that has colons itself:
    // "host:4000" gives 4000.
    port_ = static_cast<std::uint16_t>(std::stoi(bound.substr(bound.rfind(':') + 1)));
    const std::string body = json{{"device_id", kDevice}, {"device_secret", secret()}}.dump();
    const auto pending =
        body_of(exchange("POST /pair?t=" + token_ + " HTTP/1.1\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n" + body));
    // A phone that an earlier test paired is trusted already.
    if (pending.at("status") == "trusted") return;
    ASSERT_EQ(pending.at("status"), "pending") << pending.dump();
    // The code from the pending answer is approved as the desktop would; an empty list afterwards
    // shows that no request is left waiting.
    ASSERT_TRUE(
        ok("approve_companion_display_pairing", {{"code", pending.at("code")}})["pending_pairings"]
            .empty());
  }
  void TearDown() override { call("stop_companion_display_session", json::object()); }

  static constexpr const char* kDevice = "remote-phone";
  static std::string secret() { return std::string(40, 's'); }

  // Reads until the server closes the connection, so the server has to close it after one answer.
  // The error code takes the end of the stream, which would otherwise be thrown; a refused connect
  // still throws.
  std::string exchange(const std::string& text) const {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::address_v4::loopback(), port_});
    boost::asio::write(socket, boost::asio::buffer(text));
    std::string out;
    boost::system::error_code ec;
    boost::asio::read(socket, boost::asio::dynamic_buffer(out), ec);
    return out;
  }
  static json body_of(const std::string& answer) {
    const auto at = answer.find("\r\n\r\n");
    if (at == std::string::npos) return json("no answer");
    return json::parse(answer.substr(at + 4), nullptr, false);
  }
  // POST /invoke as the paired phone: {"ok": value} or {"err": text}.
  json invoke(const std::string& cmd, const json& args = json::object(),
              const std::string& device_secret = secret()) const {
    const std::string body = json{{"cmd", cmd}, {"args", args}}.dump();
    return body_of(
        exchange("POST /invoke?t=" + token_ + " HTTP/1.1\r\nx-kestrelink-device-id: " + kDevice +
                 "\r\nx-kestrelink-device-secret: " + device_secret +
                 "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
  }

  std::string token_;
  std::uint16_t port_ = 0;
};

}  // namespace app_test
