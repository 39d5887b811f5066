// What a stranger on the network cannot do to the companion server: take every connection,
// hold one open without a word, crowd or take over pairing, push the desktop's prompt away with
// a long name, open the page with part of the token, or reach the program's sockets from a
// process it starts; and the headers that keep the page to itself.
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>

#include "companion/tests/server_fixture.hpp"
#include "engine/event_json/event_json.hpp"

extern char** environ;

namespace companion {
namespace {

using namespace test_support;

class CompanionGuards : public CompanionServer {
 protected:
  static asio::ip::address_v4 peer(unsigned n) { return asio::ip::address_v4(0x7F000000u + n); }

  // The whole answer, where the fixture's pair() gives only its body.
  std::string pair_from(asio::ip::address_v4 from, const std::string& id,
                        const std::string& secret = kSecret, std::string name = "Phone") {
    const json body = {{"device_id", id}, {"device_secret", secret}, {"device_name", name}};
    return exchange(request("POST", "/pair?t=" + token(), {}, body.dump()), from);
  }
  std::vector<std::string> pending_codes() {
    std::vector<std::string> out;
    for (const auto& p : status(ctx_).pending_pairings) out.push_back(p.code);
    return out;
  }
};

TEST_F(CompanionGuards, OneAddressCannotTakeEveryConnection) {
  start();
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < kMaxConnectionsPerAddress; ++i) {
    idle.push_back(std::make_unique<Client>(port(), peer(1)));
    idle.back()->send("GET / HTTP/1.1\r\n");
  }
  ASSERT_TRUE(eventually(
      [&] { return ctx_->connections->open_from("127.0.0.1") == kMaxConnectionsPerAddress; }));
  EXPECT_EQ(status_of(exchange(request("GET", "/favicon.png"), peer(1))), 503);
  EXPECT_EQ(status_of(exchange(request("GET", "/favicon.png"), peer(2))), 200);
}

TEST_F(CompanionGuards, EightAddressesOfIdleConnectionsLeaveAPairedPhoneServed) {
  // Long enough that no idle connection ends on its own while the test runs.
  ctx_->request_read_timeout = 120s;
  start();
  trust("phone");
  const std::string invoke =
      request("POST", "/invoke?t=" + token(),
              {{"X-Kestrelink-Device-Id", "phone"}, {"X-Kestrelink-Device-Secret", kSecret}},
              R"({"cmd":"get_companion_display_status","args":{}})");
  // Strangers at 127.0.0.2 to 127.0.0.9 hold the whole pool, each connection having sent a byte.
  std::vector<std::unique_ptr<Client>> idle;
  const auto idle_from = [&](unsigned n) {
    idle.push_back(std::make_unique<Client>(port(), peer(n)));
    idle.back()->send("G");
  };
  for (unsigned n = 2; n <= 9; ++n) {
    for (int i = 0; i < kMaxConnectionsPerAddress; ++i) idle_from(n);
  }
  for (int round = 0; round < 8; ++round) {
    ASSERT_TRUE(eventually([&] { return ctx_->connections->open() == kMaxOpenConnections; }));
    // The phone at 127.0.0.1, a ninth address.
    const auto answer = exchange(invoke);
    ASSERT_EQ(status_of(answer), 200) << "round " << round << ": " << answer;
    EXPECT_TRUE(json::parse(body_of(answer), nullptr, false).contains("ok")) << answer;
    // The stranger whose connection gave way comes back and fills the pool again.
    ASSERT_TRUE(eventually([&] { return ctx_->connections->open() < kMaxOpenConnections; }));
    for (unsigned n = 2; n <= 9; ++n) {
      if (ctx_->connections->open_from(peer(n).to_string()) < kMaxConnectionsPerAddress) {
        idle_from(n);
        break;
      }
    }
  }
}

TEST_F(CompanionGuards, ARequestThatDoesNotComeWholeIsAnsweredBeforeItIsClosed) {
  ctx_->request_read_timeout = 1s;
  start();
  struct Case {
    const char* what;
    std::string sent;
    int status;
  };
  const Case cases[] = {
      {"a head that announces a body, cut before its blank line",
       "POST /invoke HTTP/1.1\r\nContent-Length: 20\r\n", 408},
      {"a body that stops short", "POST /invoke HTTP/1.1\r\nContent-Length: 20\r\n\r\n{", 408},
      {"a body over the bound",
       "POST /invoke HTTP/1.1\r\nContent-Length: " + std::to_string(kMaxBodyBytes + 1) + "\r\n\r\n",
       413},
  };
  for (const Case& c : cases) {
    Client client(port());
    client.send(c.sent);
    const auto answer = client.read_all(20s);
    EXPECT_EQ(status_of(answer), c.status) << c.what << ": " << answer;
    EXPECT_TRUE(client.closed()) << c.what;
  }
}

TEST_F(CompanionGuards, APairedStreamHoldsNoPlaceInThePool) {
  start();
  trust("phone");
  Client stream(port());
  stream.send(request("GET", events_target("phone")));
  ASSERT_TRUE(stream.read_until("\"type\":\"connection\""));
  ASSERT_TRUE(eventually([&] { return ctx_->connections->open() == 0; }));
  // The address's whole share is still there for its page and commands.
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < kMaxConnectionsPerAddress; ++i) {
    idle.push_back(std::make_unique<Client>(port()));
    idle.back()->send("GET / HTTP/1.1\r\n");
  }
  ASSERT_TRUE(eventually([&] { return ctx_->connections->open() == kMaxConnectionsPerAddress; }));
  (void)bus_.send(engine::core::events::Notification{
      engine::core::NotificationKind::Info, "still", "streaming", std::nullopt, {}, {}});
  EXPECT_TRUE(stream.read_until("streaming"));
}

TEST_F(CompanionGuards, AConnectionThatSendsNothingIsClosedSoon) {
  // Far below the time a whole request may take, which the slow test of a head pins, and long
  // enough that a loaded machine still sends the next client's request between its connect and
  // the deadline.
  ctx_->first_bytes_timeout = 1s;
  start();
  Client silent(port());
  EXPECT_EQ(silent.read_all(kRequestReadTimeout / 2), "");
  EXPECT_TRUE(silent.closed());
  ASSERT_TRUE(eventually([&] { return ctx_->connections->open() == 0; }));
  EXPECT_EQ(status_of(exchange(request("GET", "/favicon.png"))), 200);
}

TEST_F(CompanionGuards, PairingIsBoundedPerAddressAndNeverDisplaced) {
  start();
  for (std::size_t i = 0; i < kMaxPendingPairingsPerAddress; ++i) {
    ASSERT_EQ(status_of(pair_from(peer(1), "a" + std::to_string(i))), 200);
  }
  const auto crowded = pair_from(peer(1), "one-more");
  EXPECT_EQ(status_of(crowded), 503);
  EXPECT_EQ(json::parse(body_of(crowded))["message"],
            "too many pending pairings from this address");
  // Other addresses still pair, and a waiting device still gets its code.
  EXPECT_EQ(json::parse(body_of(pair_from(peer(2), "b0")))["status"], "pending");
  EXPECT_EQ(json::parse(body_of(pair_from(peer(1), "a0")))["status"], "pending");
  // Under a waiting id another secret, from anywhere, takes nothing.
  const auto before = pending_codes();
  EXPECT_EQ(status_of(pair_from(peer(3), "b0", std::string(40, 'x'))), 409);
  EXPECT_EQ(pending_codes(), before);
}

// A full table of pending pairings makes room for a newcomer: the address holding the most
// pairings gives up its oldest one, so hosts asking over and over never push a phone out.
TEST_F(CompanionGuards, TheAddressHoldingTheMostPairingsGivesWayFirst) {
  auto clock = std::make_shared<common::FakeClock>();
  ctx_->clock = clock;
  start();
  struct Case {
    const char* what;
    std::vector<unsigned> asks;           // the peer of each pairing request, in order
    std::vector<std::size_t> kept, gone;  // asks whose pairings wait at the end, and do not
  };
  std::vector<unsigned> flood{1};
  for (int round = 0; round < 8; ++round) {
    for (unsigned host = 2; host <= 6; ++host) flood.push_back(host);
  }
  const Case cases[] = {
      {"the busiest address gives up its oldest",
       {1, 2, 2, 2, 2, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 6},
       {0, 2, 16},
       {1}},
      {"a phone that asked first outlasts hosts asking over and over", flood, {0}, {}},
  };
  int device = 0;
  for (const Case& c : cases) {
    run(stop_server(ctx_));
    start();
    std::vector<std::string> codes;
    for (unsigned from : c.asks) {
      clock->advance(1ms);
      const auto answer = pair_from(peer(from), "d" + std::to_string(device++));
      const auto body = json::parse(body_of(answer), nullptr, false);
      codes.push_back(status_of(answer) == 200 ? body.value("code", "") : "");
    }
    const auto waiting = pending_codes();
    EXPECT_EQ(waiting.size(), kMaxPendingPairings) << c.what;
    const auto waits = [&](std::size_t ask) {
      return std::find(waiting.begin(), waiting.end(), codes[ask]) != waiting.end();
    };
    for (auto ask : c.kept) EXPECT_TRUE(waits(ask)) << c.what << ": ask " << ask;
    for (auto ask : c.gone) EXPECT_FALSE(waits(ask)) << c.what << ": ask " << ask;
  }
}

TEST_F(CompanionGuards, AKickedDeviceTakesItsPendingPairingsWithIt) {
  start();
  const auto code = json::parse(body_of(pair_from(peer(5), "phone")))["code"].get<std::string>();
  ASSERT_TRUE(approve_pairing(ctx_, code));
  // The paired phone holds the token and asks under other ids.
  for (const char* id : {"x1", "x2", "x3"}) ASSERT_EQ(status_of(pair_from(peer(5), id)), 200);
  ASSERT_EQ(status_of(pair_from(peer(6), "neighbour")), 200);
  ASSERT_EQ(status(ctx_).pending_pairings.size(), 4u);
  ASSERT_TRUE(kick_client(ctx_, "phone"));
  const auto left = status(ctx_).pending_pairings;
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].device_name, "Phone");
  EXPECT_EQ(json::parse(body_of(pair_from(peer(6), "neighbour")))["code"], left[0].code);
}

TEST_F(CompanionGuards, DeviceNamesAreBoundedInCharacters) {
  start();
  std::string longest;
  for (std::size_t i = 0; i < kMaxDeviceNameChars; ++i) longest += "\xC3\xA9";  // two bytes each
  EXPECT_EQ(json::parse(body_of(pair_from(peer(1), "n1", kSecret, longest)))["status"], "pending");
  const auto refused = pair_from(peer(1), "n2", kSecret, longest + "e");
  EXPECT_EQ(status_of(refused), 400);
  EXPECT_EQ(json::parse(body_of(refused))["message"], "device name longer than 64 characters");
  EXPECT_EQ(status(ctx_).pending_pairings.size(), 1u);
}

TEST_F(CompanionGuards, APairingUnderATrustedIdShowsAsARePairing) {
  start();
  trust("phone");
  ASSERT_EQ(
      json::parse(body_of(pair_from(peer(1), "phone", std::string(40, 'x'), "Intruder")))["status"],
      "pending");
  ASSERT_EQ(json::parse(body_of(pair_from(peer(1), "tablet", kSecret, "Tablet")))["status"],
            "pending");
  const auto s = status(ctx_);
  const auto shown = json::parse(status_json(s))["pending_pairings"];
  ASSERT_EQ(shown.size(), 2u);
  for (const auto& entry : shown) {
    const bool intruder = entry.at("device_name") == "Intruder";
    EXPECT_EQ(entry.at("re_pairing"), intruder) << entry;
    EXPECT_EQ(entry.at("trusted_device_name"), intruder ? json("Phone") : json(nullptr)) << entry;
  }
  // The desktop hears the same in the status event.
  auto rx = bus_.subscribe();
  publish_status(ctx_);
  const auto event = engine::event_json::serialize_engine_event(rx.try_recv().value());
  EXPECT_NE(event.find("\"re_pairing\":true,\"trusted_device_name\":\"Phone\""), std::string::npos)
      << event;
}

TEST_F(CompanionGuards, OnlyTheWholeTokenOpensThePage) {
  start();
  const std::string t = token();
  std::string changed = t;
  changed.back() = changed.back() == 'a' ? 'b' : 'a';
  for (const std::string& given : {t.substr(0, t.size() - 1), t.substr(0, 16), t.substr(0, 1),
                                   t + "0", changed, std::string()}) {
    EXPECT_EQ(status_of(exchange(request("GET", "/?t=" + given))), 401) << given;
  }
  EXPECT_EQ(status_of(exchange(request("GET", "/?t=" + t))), 200);
}

std::string sha256_base64(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  unsigned char out[64];
  const int n = EVP_EncodeBlock(out, digest, static_cast<int>(len));
  return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
}

std::string header_of(const std::string& response, std::string_view name) {
  const auto head = response.substr(0, response.find("\r\n\r\n") + 2);
  const std::string wanted = "\r\n" + std::string(name) + ": ";
  const auto at = head.find(wanted);
  if (at == std::string::npos) return {};
  const auto from = at + wanted.size();
  return head.substr(from, head.find("\r\n", from) - from);
}

TEST_F(CompanionGuards, AnswersKeepThePageToItself) {
  start();
  const std::string t = token();
  for (const std::string& text :
       {request("GET", "/?t=" + t), request("GET", "/?t=wrong"), request("GET", "/nowhere"),
        request("GET", "/assets/app.js"), request("POST", "/pair?t=" + t, {}, "{}")}) {
    const auto response = exchange(text);
    EXPECT_EQ(header_of(response, "X-Content-Type-Options"), "nosniff") << text;
    EXPECT_EQ(header_of(response, "Referrer-Policy"), "no-referrer") << text;
  }
  const auto page = exchange(request("GET", "/hud?t=" + t));
  const std::string body = body_of(page);
  const auto open = body.find("<script>") + 8;
  const std::string script = body.substr(open, body.find("</script>") - open);
  const std::string policy = header_of(page, "Content-Security-Policy");
  // The injected script runs by its digest; nothing else inline does, and no one frames the page.
  EXPECT_NE(policy.find("script-src 'self' 'sha256-" + sha256_base64(script) + "';"),
            std::string::npos)
      << policy;
  EXPECT_EQ(policy.find("'unsafe-eval'"), std::string::npos);
  EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos);
  EXPECT_NE(policy.find("connect-src 'self'"), std::string::npos);
}

// The descriptors a child started now would hold, as its /proc shows them.
std::string descriptors_of_a_child() {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return "pipe failed";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const char* argv[] = {"/bin/sh", "-c", "ls -l /proc/$$/fd", nullptr};
  pid_t pid = 0;
  const int rc =
      ::posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char chunk[4096];
  for (ssize_t n; rc == 0 && (n = ::read(out[0], chunk, sizeof chunk)) > 0;)
    text.append(chunk, static_cast<std::size_t>(n));
  ::close(out[0]);
  int wstatus = 0;
  if (rc == 0) ::waitpid(pid, &wstatus, 0);
  return rc == 0 ? text : "spawn failed";
}

TEST_F(CompanionGuards, AStartedChildInheritsNoSocket) {
  start();
  // A listener, a connection being served and a paired stream are all open.
  trust("phone");
  Client stream(port());
  stream.send(request("GET", events_target("phone")));
  ASSERT_TRUE(stream.read_until("\"type\":\"connection\""));
  Client waiting(port());
  waiting.send("GET / HTTP/1.1\r\n");
  ASSERT_TRUE(eventually([&] { return ctx_->connections->open() == 1; }));
  const std::string fds = descriptors_of_a_child();
  EXPECT_NE(fds.find(" 1 -> pipe:"), std::string::npos) << fds;
  EXPECT_EQ(fds.find("socket:"), std::string::npos) << fds;
}

}  // namespace
}  // namespace companion
