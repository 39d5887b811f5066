// A phone that holds a key in the game's window without an event stream open, as a page that
// was closed or an app that only sends commands: once it stops sending, the real program lets
// the key go.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <string>

#include "app/tests/real_program_fixture.hpp"
#include "platform/x11/tests/xvfb.hpp"
#include "testing/setup_skip.hpp"

namespace {

using namespace std::chrono_literals;
using app_e2e::kTswSession;
using nlohmann::json;

class PhoneHoldTest : public app_e2e::RealProgramFixture {
 protected:
  // POST /invoke with the phone's credential, straight from here: no page, no stream.
  json invoke_without_stream(const std::string& cmd, const json& args) const {
    const std::string body = json{{"cmd", cmd}, {"args", args}}.dump();
    const std::string head = "POST /invoke?t=" + companion_token_ +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                             "x-kestrelink-device-id: " +
                             device_id_ + "\r\nx-kestrelink-device-secret: " + device_secret_ +
                             "\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nConnection: close\r\n\r\n";
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect({boost::asio::ip::address_v4::loopback(),
                    static_cast<std::uint16_t>(std::stoi(companion_port_))},
                   ec);
    if (ec) return json("connect: " + ec.message());
    boost::asio::write(socket, boost::asio::buffer(head + body), ec);
    std::string answer;
    boost::asio::read(socket, boost::asio::dynamic_buffer(answer), ec);
    const auto at = answer.find("\r\n\r\n");
    if (at == std::string::npos) return json("no answer: " + answer);
    return json::parse(answer.substr(at + 4), nullptr, false);
  }

  std::string device_id_;
  std::string device_secret_;
};

TEST_F(PhoneHoldTest, APhoneThatStopsWithoutAStreamLetsGoOfItsKey) {
  ASSERT_TRUE(element(card(kTswSession))) << program_->output_tail();
  webdriver::Session* phone = pair_phone();
  if (IsSkipped()) return;
  ASSERT_TRUE(phone);
  const auto credential =
      phone->execute("return JSON.parse(localStorage.getItem('kestrelink.companion.credential'));");
  ASSERT_TRUE(credential && credential->is_object());
  device_id_ = credential->value("deviceId", "");
  device_secret_ = credential->value("deviceSecret", "");
  ASSERT_FALSE(device_id_.empty());

  // The phone's page goes away, and its event stream with it.
  ASSERT_TRUE(phone->navigate("about:blank"));
  ASSERT_TRUE(program_->until([&] {
    auto status = program_->invoke("get_companion_display_status");
    return status && status->value("clients", json::array()).empty();
  })) << program_->output_tail();

  auto game = start_tsw_session();
  ASSERT_TRUE(game);

  const json pressed = hold_horn([&](double value) {
    return invoke_without_stream("send_dashboard_control_action",
                                 {{"action", "horn"}, {"value", value}});
  });
  ASSERT_EQ(pressed, (json{{"ok", {{"applied", true}, {"dispatch", "keyboard"}}}}))
      << program_->output_tail();
  ASSERT_TRUE(key_line(*game, "press space ")) << program_->output_tail();

  // The phone sends nothing more: a few seconds on, the key goes up in the game's window while
  // the session still runs.
  EXPECT_TRUE(key_line(*game, "release space ")) << "the game still holds the horn\n"
                                                 << program_->output_tail();
  EXPECT_EQ(program_->invoke("get_active_game_session").value_or(json()).value("state", ""),
            "active");
  program_->screenshot("desktop-after-quiet-phone");
  EXPECT_TRUE(program_->invoke("stop_game_session"));
}

}  // namespace
