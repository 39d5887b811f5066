// The companion server over loopback with a plain socket client: routes and their checks, the
// request bounds, pairing from request to approval to stream, kicking, restarts, port moves
// and hostile clients.
#include <set>

#include "companion/commands/invoke.hpp"
#include "companion/tests/server_fixture.hpp"
#include "engine/commands/devices/devices.hpp"
#include "engine/core/phone_text.hpp"
#include "tsw_client/error.hpp"

namespace companion {
namespace {

using namespace test_support;

TEST_F(CompanionServer, RoutesAnswerByTheirChecks) {
  start();
  const std::string t = token();
  const std::vector<std::pair<std::string, std::string>> device{
      {"X-Kestrelink-Device-Id", "nobody"}, {"X-Kestrelink-Device-Secret", kSecret}};
  struct Case {
    std::string text;
    int status;
    std::string contains;
  };
  const std::vector<Case> cases = {
      {request("GET", "/"), 401, "Invalid or expired companion display token."},
      {request("GET", "/?t=wrong"), 401, "Invalid or expired"},
      {request("GET", "/?t=" + t), 200, "<head><script>window.__KESTRELINK_COMPANION__=true;"},
      {request("GET", "/hud?t=" + t), 200, "__KESTRELINK_TOKEN__=\"" + t + "\""},
      {request("GET", "/index.html?t=" + t), 200, "<title>K</title>"},
      {request("HEAD", "/"), 404, "Not found."},
      {request("GET", "/invoke"), 404, "Not found."},
      {request("POST", "/"), 404, "Not found."},
      {request("OPTIONS", "/invoke"), 404, "Not found."},
      {request("GET", "/favicon.png"), 200, "Cache-Control: public, max-age=86400"},
      {request("GET", "/favicon.ico"), 404, "Not found."},
      {request("GET", "//assets/app.js?v=2"), 200, "public, max-age=31536000, immutable"},
      {request("POST", "/assets/app.js"), 200, "console.log(1)"},
      {request("GET", "/assets/missing.js"), 404, "Not found."},
      {request("GET", "/dmi-icons/SIFA.svg"), 200, "Content-Type: image/svg+xml"},
      {request("GET", "/dmi-icons/sifa.svg"), 404, "Not found."},
      {request("GET", "/dmi-icons/../index.html"), 404, "Not found."},
      {request("GET", "/sounds/click.wav"), 404, "Not found."},
      {request("POST", "/invoke", device, "{}"), 401, "Invalid or expired"},
      {request("POST", "/invoke2?t=" + t, {}, "{}"), 401, "Invalid or expired"},
      {request("POST", "/invoke?t=" + t, device, "{}"), 401, "Invalid or expired"},
      {request("GET", "/events?t=" + t + "&d=nobody"), 401, "Invalid or expired"},
      {request("GET", "/events?t=" + t + "&d=nobody&k=" + kSecret), 401, "Invalid or expired"},
      {request("POST", "/pairing", {}, "{"), 401, "Invalid or expired"},
  };
  for (const Case& c : cases) {
    const auto response = exchange(c.text);
    EXPECT_EQ(status_of(response), c.status) << c.text;
    EXPECT_NE(response.find(c.contains), std::string::npos) << c.text << "\n" << response;
    EXPECT_EQ(response.find("Access-Control-Allow-Origin"), std::string::npos);
  }
}

// The page a phone opens, paired or not, speaks the desktop's language from the first screen;
// of the desktop's interface state it carries that code alone, and only when it is one.
TEST_F(CompanionServer, ThePageCarriesTheDesktopsLanguageAndNothingElseOfItsState) {
  start();
  const auto publish = [&](std::string language) {
    run([](CompanionServerContext ctx, std::string language) -> asio::awaitable<int> {
      const auto& slot = ctx->engine.companion_ui_state;
      auto guard = co_await slot->lock.write();
      slot->value.payload = engine::core::JsonText{
          R"({"selected_planning_target_id":"target-7","language":"de","origin":"desktop",)"
          R"("app_messages":[{"id":"note-1","text":"Driver note","type":"info"}]})"};
      slot->value.language = std::move(language);
      co_return 0;
    }(ctx_, std::move(language)));
  };
  struct Case {
    std::string language;
    bool carried;
  };
  for (const Case& c : {Case{"de", true}, Case{"it", true}, Case{"de-DE", false},
                        Case{"de\";alert(1)//", false}, Case{"", false}}) {
    publish(c.language);
    const auto page = exchange(request("GET", "/?t=" + token()));
    ASSERT_EQ(status_of(page), 200) << c.language;
    const std::string script = "window.__KESTRELINK_LANGUAGE__=\"" + c.language + "\";";
    EXPECT_EQ(page.find(script) != std::string::npos, c.carried) << c.language;
    EXPECT_EQ(page.find("__KESTRELINK_LANGUAGE__") != std::string::npos, c.carried) << c.language;
    // Each holds a character that no token, digest or policy of the page holds.
    for (const char* kept : {"target-7", "Driver note", "note-1"}) {
      EXPECT_EQ(page.find(kept), std::string::npos) << kept;
    }
    // The policy lets exactly the script that was sent run.
    EXPECT_NE(page.find(companion_page_policy(token(), false, c.carried ? c.language : "")),
              std::string::npos)
        << c.language;
  }
}

// The settings a phone's stream carries, at its start and when they change, name no file path,
// nor do the connection records, alone or in the DMI snapshot, in their fields or their error
// texts; why the key fails is said all the same.
TEST_F(CompanionServer, APhonesStreamCarriesNoFilePaths) {
  const std::string key_path = "/home/driver/keys/CommAPIKey.txt";
  const std::string sound_path = "/home/driver/.local/share/Kestrelink/sounds/horn.wav";
  const std::string record_key_path = "/home/driver/Documents/CommAPIKey.txt";
  const engine::core::ConnectionInfo refused{
      engine::core::ConnectionStatus::Reconnecting,
      "127.0.0.1",
      31270,
      tsw_client::TswError::api_key_missing(record_key_path).message(),
      engine::core::ConnectionErrorKind::KeyFileMissing,
      record_key_path};
  auto dmi = std::make_shared<engine::dmi::DmiSnapshot>();
  dmi->sequence = 1;
  dmi->connection = refused;
  dmi->connection.error =
      tsw_client::TswError::api_key_unreadable(
          record_key_path + ": the key holds a control character, which no request can carry")
          .message();
  dmi->connection.error_kind = engine::core::ConnectionErrorKind::KeyFileUnreadable;
  store_dmi(dmi);
  run([](auto lock, engine::core::ConnectionInfo info) -> asio::awaitable<int> {
    auto guard = co_await lock->mutex.lock();
    lock->value = std::move(info);
    co_return 0;
  }(ctx_->engine.connection, refused));
  engine::settings::Settings settings;
  settings.tsw6.api_key_path_override = key_path;
  engine::settings::CustomSoundConfig sound;
  sound.id = "custom.7c9e6679-7425-40de-944b-e07fc1f90ae7";
  sound.display_name = "Horn";
  sound.stored_path = sound_path;
  sound.media_type = "audio/wav";
  settings.audio.custom_sounds.push_back(sound);
  run([](auto lock, engine::settings::Settings s) -> asio::awaitable<int> {
    auto guard = co_await lock->lock.write();
    lock->value = std::move(s);
    co_return 0;
  }(ctx_->engine.settings, settings));
  start();
  trust("phone");
  Client stream(port());
  stream.send(request("GET", events_target("phone")));
  ASSERT_TRUE(stream.read_until("\"type\":\"connection\""));
  ASSERT_TRUE(stream.read_until("\"type\":\"dmi_snapshot\""));
  ASSERT_TRUE(eventually([&] { return bus_.receiver_count() == 1; }));
  settings.audio.custom_sounds[0].display_name = "Second horn";
  (void)bus_.send(engine::core::events::SettingsChanged{
      std::make_shared<const engine::settings::Settings>(settings)});
  ASSERT_TRUE(stream.read_frame_with("Second horn"));
  auto lost = refused;
  lost.status = engine::core::ConnectionStatus::Disconnected;
  lost.error = tsw_client::TswError::api_key_unreadable("failed to read " + record_key_path +
                                                        ": Permission denied")
                   .message();
  lost.error_kind = engine::core::ConnectionErrorKind::KeyFileUnreadable;
  lost.key_file_fault = engine::core::KeyFileFault::AccessDenied;
  (void)bus_.send(engine::core::events::Connection{lost});
  ASSERT_TRUE(stream.read_frame_with("\"status\":\"disconnected\""));
  for (const auto& path : {key_path, sound_path, record_key_path}) {
    EXPECT_EQ(stream.text().find(path), std::string::npos) << path;
  }
  for (const std::string said :
       {"\"error_kind\":\"key_file_missing\"", "\"key_file_fault\":\"access_denied\"",
        "not found at <key file> \xE2\x80\x94", "failed to read <key file>: Permission denied",
        "unreadable: <key file>: the key holds"}) {
    EXPECT_NE(stream.text().find(said), std::string::npos) << said;
  }
}

// Every frame a phone hears reads the user's folders as their marks: the first DMI frame, the
// paced deltas built once for every stream, and the events it forwards (a notification here).
TEST_F(CompanionServer, EveryFrameAPhoneHearsMarksTheUsersFolders) {
  using engine::core::MarkedPaths;
  engine::core::mark_paths(MarkedPaths::Folders,
                           {{"/home/driver", engine::core::kHomeMark},
                            {"/home/driver/.config/Kestrelink", engine::core::kConfigMark}});
  auto store = [&](std::uint64_t sequence) {
    auto snap = std::make_shared<engine::dmi::DmiSnapshot>();
    snap->sequence = sequence;
    snap->connection.error = "failed to read /home/driver/Documents/x.txt: Permission denied";
    store_dmi(snap);
  };
  start();
  trust("phone");
  Client stream(port());
  stream.send(request("GET", events_target("phone")));
  ASSERT_TRUE(stream.read_until("\"type\":\"connection\""));
  store(1);
  ASSERT_TRUE(stream.read_until("\"type\":\"dmi_snapshot\""));
  store(2);
  ASSERT_TRUE(stream.read_frame_with("event: companion_dmi_delta\n"));
  ASSERT_TRUE(eventually([&] { return bus_.receiver_count() == 1; }));
  (void)bus_.send(engine::core::events::Notification{
      engine::core::NotificationKind::Error,
      "Sessions",
      "could not write /home/driver/.config/Kestrelink/config/sessions",
      std::nullopt,
      {},
      {}});
  ASSERT_TRUE(stream.read_frame_with("\"type\":\"notification\""));
  engine::core::mark_paths(MarkedPaths::Folders, {});
  const std::string& text = stream.text();
  EXPECT_EQ(text.find("/home/driver"), std::string::npos) << text;
  const auto delta = text.substr(text.find("event: companion_dmi_delta\n"));
  EXPECT_NE(delta.find("failed to read <home>/Documents/x.txt"), std::string::npos) << delta;
  EXPECT_NE(text.find("\"type\":\"dmi_snapshot\""), std::string::npos);
  EXPECT_NE(text.find("could not write <config>/config/sessions"), std::string::npos);
}

// A head of exactly `size` bytes, its blank line included, asking for the favicon.
std::string head_of_size(std::size_t size) {
  const std::string start = "GET /favicon.png HTTP/1.1\r\nX: ";
  return start + std::string(size - start.size() - 4, 'a') + "\r\n\r\n";
}

// `data` as one chunk of a chunked body.
std::string chunk_of(std::string_view data) {
  char size[20];
  std::snprintf(size, sizeof size, "%zx", data.size());
  return std::string(size) + "\r\n" + std::string(data) + "\r\n";
}

TEST_F(CompanionServer, RequestBoundsAndFramingAreHeldExactly) {
  // Long enough that no case here is ended by the read time instead.
  ctx_->request_read_timeout = 60s;
  start();
  trust("phone");
  const std::string t = token();
  const std::string command = R"({"cmd":"get_companion_display_status","args":{}})";
  const std::string length = std::to_string(command.size());
  // A paired phone's command with these framing header lines, then `body`.
  const auto invoke = [&](const std::string& framing, const std::string& body) {
    return "POST /invoke?t=" + t +
           " HTTP/1.1\r\nX-Kestrelink-Device-Id: phone\r\nX-Kestrelink-Device-Secret: " + kSecret +
           "\r\n" + framing + "\r\n" + body;
  };
  const auto header_lines = [](std::size_t n) {
    std::string out = "GET /favicon.png HTTP/1.1\r\n";
    for (std::size_t i = 0; i < n; ++i) out += "a" + std::to_string(i) + ": b\r\n";
    return out + "\r\n";
  };
  const std::string too_large(kHeadTooLargeBody);
  const std::string bad_length(kBadContentLengthBody);
  struct Case {
    const char* what;
    std::string sent;
    int status;  // 0: closed without an answer
    std::string contains;
  };
  const std::vector<Case> cases = {
      {"a head at the bound", head_of_size(kMaxHeaderBytes), 200, "\x89PNG"},
      {"a head one byte over", head_of_size(kMaxHeaderBytes + 1), 431, too_large},
      {"a head of 9000 bytes", head_of_size(9000), 431, too_large},
      {"a head at the bound still without its blank line",
       head_of_size(kMaxHeaderBytes + 4).substr(0, kMaxHeaderBytes), 431, too_large},
      {"header lines at the bound", header_lines(kMaxHeaderLines), 200, "\x89PNG"},
      {"one header line over", header_lines(kMaxHeaderLines + 1), 431, too_large},
      {"the largest body",
       "POST /pair?t=" + t + " HTTP/1.1\r\nContent-Length: 524288\r\n\r\n" +
           std::string(524288, ' '),
       400, "\"error\""},
      {"a body one byte over the bound",
       "POST /pair?t=" + t + " HTTP/1.1\r\nContent-Length: 524289\r\n\r\n", 413,
       std::string(kBodyTooLargeBody)},
      {"the largest 64-bit length", invoke("Content-Length: 18446744073709551615\r\n", command),
       413, std::string(kBodyTooLargeBody)},
      {"a length of 2^64", invoke("Content-Length: 18446744073709551616\r\n", command), 400,
       bad_length},
      {"a length of twenty digits", invoke("Content-Length: 99999999999999999999\r\n", command),
       400, bad_length},
      {"two lengths that differ",
       invoke("Content-Length: 2\r\nContent-Length: " + length + "\r\n", command), 400, bad_length},
      {"the same length twice",
       invoke("Content-Length: " + length + "\r\nContent-Length: " + length + "\r\n", command), 200,
       "{\"ok\":"},
      {"a length with a plus sign", invoke("Content-Length: +" + length + "\r\n", command), 200,
       "{\"ok\":"},
      // What is no plain decimal counts as 0: the body is dropped and no command runs.
      {"a length with a letter", invoke("Content-Length: 1x\r\n", command), 200, "{\"err\":"},
      {"a negative length", invoke("Content-Length: -" + length + "\r\n", command), 200,
       "{\"err\":"},
      {"a length with a space inside", invoke("Content-Length: 4 9\r\n", command), 200,
       "{\"err\":"},
      {"a chunked body", invoke("Transfer-Encoding: chunked\r\n", chunk_of(command) + "0\r\n\r\n"),
       501, std::string(kTransferCodingBody)},
      {"a chunked body with a length as well",
       invoke("Transfer-Encoding: chunked\r\nContent-Length: " + length + "\r\n", command), 501,
       std::string(kTransferCodingBody)},
  };
  for (const Case& c : cases) {
    const auto answer = exchange(c.sent);
    EXPECT_EQ(status_of(answer), c.status) << c.what << ": " << answer.substr(0, 200);
    EXPECT_NE(answer.find(c.contains), std::string::npos) << c.what << ": " << answer;
  }
}

TEST_F(CompanionServer, APeersEndOfStreamEndsItsRequestAtOnce) {
  // Far longer than the test waits: only the end of stream can end these requests in time.
  ctx_->request_read_timeout = 60s;
  start();
  struct Case {
    const char* what;
    std::string sent;
    int status;  // 0: closed without an answer
  };
  const Case cases[] = {
      {"a head that announces a body, cut before its blank line",
       "POST /invoke HTTP/1.1\r\nContent-Length: 20\r\n", 0},
      {"a body that stops short", "POST /invoke HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"cmd\"",
       0},
      {"a head without a body, cut before its blank line", "GET /favicon.png HTTP/1.1\r\n", 200},
  };
  for (const Case& c : cases) {
    Client client(port());
    client.send(c.sent);
    client.shutdown_send();
    const auto answer = client.read_all(2s);
    EXPECT_TRUE(client.closed()) << c.what << " still open after 2 s";
    EXPECT_EQ(status_of(answer), c.status) << c.what << ": " << answer;
  }
}

TEST_F(CompanionServer, PairingAnswersAndCredentialRules) {
  start();
  const auto first = pair("dev-1");
  ASSERT_EQ(first.at("status"), "pending");
  EXPECT_EQ(pair("dev-1")["code"], first.at("code"));
  EXPECT_NE(pair("dev-2")["code"], first.at("code"));
  // Another secret under a waiting id never takes the code the desktop already shows: it is
  // refused, and the code still trusts the device that asked first.
  const json other = {{"device_id", "dev-1"}, {"device_secret", std::string(32, 'x')}};
  const auto changed = exchange(request("POST", "/pair?t=" + token(), {}, other.dump()));
  EXPECT_EQ(status_of(changed), 409);
  EXPECT_EQ(json::parse(body_of(changed))["message"],
            "a pairing for this device is already waiting");
  ASSERT_TRUE(approve_pairing(ctx_, first.at("code").get<std::string>()));
  EXPECT_EQ(pair("dev-1")["status"], "trusted");
  EXPECT_EQ(pair("dev-1", std::string(32, 'x'))["status"], "pending");

  struct Case {
    json body;
    std::string message;
  };
  for (const Case& c :
       {Case{{{"device_id", "   "}, {"device_secret", kSecret}}, "invalid device credential"},
        Case{{{"device_id", "d"}, {"device_secret", std::string(31, 's')}},
             "invalid device credential"},
        Case{{{"device_id", "d"}}, "missing field `device_secret` at line 1 column 17"}}) {
    const auto response = exchange(request("POST", "/pair?t=" + token(), {}, c.body.dump()));
    EXPECT_EQ(status_of(response), 400);
    EXPECT_EQ(json::parse(body_of(response))["message"], c.message);
  }
  const auto text = exchange(request("POST", "/pair?t=" + token(), {},
                                     R"({"device_id":"d","device_id":"e","device_secret":"x"})"));
  EXPECT_EQ(json::parse(body_of(text))["message"],
            "duplicate field `device_id` at line 1 column 28");
  EXPECT_EQ(
      body_of(exchange(request(
                  "POST", "/pair?t=" + token(), {},
                  json{{"device_id", " lead"}, {"device_secret", std::string(32, 's')}}.dump())))
          .find("\"code\""),
      1u);
}

TEST_F(CompanionServer, PendingPairingsAreCappedAndTheOldestGivesWay) {
  start();
  // From as many addresses as it takes, each within its own bound.
  const auto from = [](std::size_t i) {
    return asio::ip::address_v4(0x7F000001u +
                                static_cast<unsigned>(i / kMaxPendingPairingsPerAddress));
  };
  std::string first_code;
  for (std::size_t i = 0; i < kMaxPendingPairings; ++i) {
    const auto asked = pair("d" + std::to_string(i), kSecret, "Phone", from(i));
    ASSERT_EQ(asked.at("status"), "pending");
    if (i == 0) first_code = asked.at("code");
  }
  const json body = {{"device_id", "newcomer"}, {"device_secret", kSecret}};
  const auto response =
      exchange(request("POST", "/pair?t=" + token(), {}, body.dump()), from(kMaxPendingPairings));
  ASSERT_EQ(status_of(response), 200);
  const auto newcomer = json::parse(body_of(response));
  EXPECT_EQ(newcomer.at("status"), "pending");
  // The table keeps its size: the pairing asked for first made room.
  const auto waiting = status(ctx_).pending_pairings;
  EXPECT_EQ(waiting.size(), kMaxPendingPairings);
  for (const auto& p : waiting) EXPECT_NE(p.code, first_code);
  EXPECT_FALSE(approve_pairing(ctx_, first_code));
  EXPECT_TRUE(approve_pairing(ctx_, newcomer.at("code").get<std::string>()));
}

// The desktop's prompt hears of a pairing as soon as it waits and again once it expired,
// whatever view the desktop shows.
TEST_F(CompanionServer, AWaitingOrExpiredPairingPublishesTheStatus) {
  auto clock = std::make_shared<common::FakeClock>();
  ctx_->clock = clock;
  start();
  auto rx = bus_.subscribe();
  // Waits for a status event that lists exactly `codes` as pending.
  const auto published = [&](std::set<std::string> codes) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    for (auto now = std::chrono::steady_clock::now(); now < end;
         now = std::chrono::steady_clock::now()) {
      auto event = rx.blocking_recv(end - now);
      if (!event) continue;
      const auto* changed =
          std::get_if<engine::core::events::CompanionDisplayStatusChanged>(&*event);
      if (!changed) continue;
      std::set<std::string> listed;
      const auto status = json::parse(changed->status.text);
      for (const auto& p : status.at("pending_pairings")) {
        listed.insert(p.at("code").get<std::string>());
      }
      if (listed == codes) return true;
    }
    return false;
  };
  const auto now = static_cast<std::uint64_t>(clock->now_ms());
  {
    std::lock_guard lock(ctx_->mu);
    // Asked for almost as long ago as a pairing waits.
    ctx_->data.pending_pairings["early"] = PendingPairing{
        "hash", "111111",   std::nullopt, std::nullopt, std::nullopt, now - kPairingExpiryMs + 50,
        now,    "127.0.0.2"};
  }
  const auto code = pair("phone")["code"].get<std::string>();
  EXPECT_TRUE(published({"111111", code})) << "on the new pairing";
  clock->advance(100ms);
  EXPECT_TRUE(published({code})) << "on the expired one";
}

TEST_F(CompanionServer, AnInvokeNestedTooDeepIsRefusedAndTheServerKeepsServing) {
  start();
  trust("phone");
  const std::vector<std::pair<std::string, std::string>> device{
      {"X-Kestrelink-Device-Id", "phone"}, {"X-Kestrelink-Device-Secret", kSecret}};
  const std::string deep = testing_support::nested_arrays(testing_support::kDeepLevels);
  for (const std::string& body : {R"({"cmd":"get_companion_display_status","args":)" + deep + "}",
                                  R"(["get_companion_display_status",)" + deep + "]"}) {
    const auto refused = exchange(request("POST", "/invoke?t=" + token(), device, body));
    EXPECT_EQ(status_of(refused), 400);
    EXPECT_NE(body_of(refused).find("the request nests deeper than 128 levels"), std::string::npos)
        << body_of(refused);
  }
  const auto got = json::parse(
      body_of(exchange(request("POST", "/invoke?t=" + token(), device,
                               R"({"cmd":"get_companion_display_status","args":{}})"))));
  EXPECT_TRUE(got.contains("ok")) << got.dump();
}

TEST_F(CompanionServer, PairApproveStreamAndCommands) {
  start();
  const auto code = pair("phone")["code"].get<std::string>();
  EXPECT_EQ(status(ctx_).pending_pairings.at(0).code, code);
  auto approved = approve_pairing(ctx_, code);
  ASSERT_TRUE(approved);
  EXPECT_TRUE(approved->pending_pairings.empty());
  EXPECT_EQ(pair("phone")["status"], "trusted");

  // Commands: the device's own status form, and the desktop's acts refused.
  const std::vector<std::pair<std::string, std::string>> device{
      {"X-Kestrelink-Device-Id", "phone"}, {"X-Kestrelink-Device-Secret", kSecret}};
  const auto got = json::parse(
      body_of(exchange(request("POST", "/invoke?t=" + token(), device,
                               R"({"cmd":"get_companion_display_status","args":{}})"))));
  ASSERT_TRUE(got.contains("ok")) << got.dump();
  EXPECT_TRUE(got.at("ok").at("url").is_null());
  EXPECT_TRUE(got.at("ok").at("token_hint").is_null());
  for (const char* cmd : {"approve_companion_display_pairing", "kick_companion_display_client"}) {
    const auto refused = json::parse(
        body_of(exchange(request("POST", "/invoke?t=" + token(), device,
                                 json{{"cmd", cmd}, {"args", {{"code", code}}}}.dump()))));
    EXPECT_EQ(refused.at("err"), std::string(cmd) + " is desktop-only");
  }
  EXPECT_TRUE(
      json::parse(body_of(exchange(request("POST", "/invoke?t=" + token(), device, "nope"))))
          .contains("err"));

  // The stream: opening frames, then forwarded events; high-rate kinds are dropped.
  Client stream(port());
  stream.send(request("GET", events_target("phone")));
  ASSERT_TRUE(stream.read_until("\"type\":\"connection\""));
  EXPECT_EQ(stream.text().find("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"), 0u);
  EXPECT_NE(stream.text().find("retry: 1000\n\n"), std::string::npos);
  EXPECT_NE(stream.text().find("\"type\":\"settings_changed\""), std::string::npos);
  EXPECT_LT(stream.text().find("settings_changed"), stream.text().find("\"type\":\"connection\""));
  EXPECT_TRUE(eventually([&] { return client_listed("phone"); }));
  // Published once the stream has subscribed to the bus.
  ASSERT_TRUE(eventually([&] { return bus_.receiver_count() == 1; }));
  (void)bus_.send(engine::core::events::DmiSnapshot{std::make_shared<engine::dmi::DmiSnapshot>()});
  (void)bus_.send(engine::core::events::Notification{
      engine::core::NotificationKind::Info, "Hello", "from the desktop", std::nullopt, {}, {}});
  ASSERT_TRUE(stream.read_until("from the desktop"));
  EXPECT_EQ(stream.text().find("dmi_snapshot"), std::string::npos);
  // Status events reach the phone without the token or the waiting codes.
  pair("tablet");
  publish_status(ctx_);
  ASSERT_TRUE(stream.read_frame_with("companion_display_status_changed"));
  const auto at = stream.text().find("companion_display_status_changed");
  const auto line = stream.text().substr(at, stream.text().find('\n', at) - at);
  EXPECT_NE(line.find("\"url\":null,\"token_hint\":null"), std::string::npos) << line;
  EXPECT_NE(line.find("\"pending_pairings\":[]"), std::string::npos) << line;
}

TEST_F(CompanionServer, AKickedDeviceIsRefused) {
  start();
  trust("phone");
  Client stream(port());
  stream.send(request("GET", events_target("phone")));
  ASSERT_TRUE(stream.read_until("\"type\":\"connection\""));
  ASSERT_TRUE(eventually([&] { return client_listed("phone"); }));
  testing_support::LogCapture logs;
  auto kicked = kick_client(ctx_, "phone");
  ASSERT_TRUE(kicked);
  ASSERT_TRUE(stream.read_until("event: stopped\ndata: \"kicked\"\n\n"));
  stream.read_all();
  EXPECT_TRUE(stream.closed());
  EXPECT_TRUE(eventually([&] { return logs.contains("companion event stream closed"); }));
  const auto records = logs.records();
  const auto closed = std::find_if(records.begin(), records.end(), [](const auto& r) {
    return r.message == "companion event stream closed";
  });
  ASSERT_NE(closed, records.end());
  EXPECT_EQ(closed->field("reason"), "kicked");
  EXPECT_NE(closed->field("traffic").find("\"connection\":{\"frames\":"), std::string::npos);

  EXPECT_EQ(status_of(exchange(request("GET", events_target("phone")))), 401);
  EXPECT_EQ(pair("phone")["status"], "rejected");
  EXPECT_EQ(dir_.read("companion_trusted_devices.json").find("phone"), std::string::npos);
  // An id nothing knows is still blocked and the answer is the status.
  EXPECT_TRUE(kick_client(ctx_, "stranger"));
  EXPECT_EQ(pair("stranger")["status"], "rejected");
}

TEST_F(CompanionServer, AKickWhoseSaveFailsAnswersTheErrorAndStaysUntrusted) {
  start();
  trust("phone");
  // The file's folder is a plain file now: the save cannot write.
  dir_.write("blocked", "");
  ctx_->trusted_devices_path = dir_.path() / "blocked" / "companion_trusted_devices.json";
  auto kicked = kick_client(ctx_, "phone");
  ASSERT_FALSE(kicked);
  EXPECT_NE(kicked.error().find("failed to save trusted companion devices"), std::string::npos);
  EXPECT_FALSE(verify_device(ctx_, "phone", kSecret, "127.0.0.1:1"));
}

TEST_F(CompanionServer, RestartKeepsTrustedDevicesAndDropsTheRest) {
  // Every publication at once: none of the pairings' is left to come among the stop's.
  ctx_->status_coalesce_interval = 0ms;
  start();
  trust("phone");
  pair("waiting");
  std::vector<std::string> states;
  auto rx = bus_.subscribe();
  const auto stopped = run(stop_server(ctx_));
  EXPECT_EQ(stopped.state, companion::CompanionDisplayState::Inactive);
  EXPECT_TRUE(stopped.pending_pairings.empty());
  start();
  for (int i = 0; i < 2; ++i) {
    auto event = rx.try_recv();
    ASSERT_TRUE(event);
    states.push_back(
        json::parse(std::get<engine::core::events::CompanionDisplayStatusChanged>(*event)
                        .status.text)["state"]
            .get<std::string>());
  }
  // The stop's own event, then the restart's stop and start.
  EXPECT_EQ(states, (std::vector<std::string>{"inactive", "inactive"}));
  EXPECT_EQ(pair("phone")["status"], "trusted");
  EXPECT_TRUE(status(ctx_).pending_pairings.empty());
  EXPECT_EQ(pair("waiting")["status"], "pending");

  // A new engine run reads the same file.
  run(stop_server(ctx_));
  companion::EngineView ec(bus_);
  auto again = make_context(std::move(ec), nullptr);
  EXPECT_TRUE(verify_device(again, "phone", kSecret, "127.0.0.1:2"));
  EXPECT_FALSE(verify_device(again, "phone", kSecret + "x", "127.0.0.1:2"));
}

TEST_F(CompanionServer, StatusGivesTheAddressToOpen) {
  start();
  const auto s = status(ctx_);
  ASSERT_TRUE(s.url);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      *s.url, m, std::regex(R"(http://(\d+\.\d+\.\d+\.\d+):(\d+)/\?t=([0-9a-f]{32}))")))
      << *s.url;
  EXPECT_EQ(std::stoi(m[2]), port());
  EXPECT_EQ(m[3].str(), token());
  EXPECT_EQ(dir_.read("companion_token.txt"), token());
  EXPECT_EQ(*s.bound_addr, "127.0.0.1:" + std::to_string(port()));
  EXPECT_EQ(*s.token_hint, token().substr(0, 4) + "..." + token().substr(28));
  // The page a phone opens at that address.
  EXPECT_EQ(status_of(exchange(request("GET", s.url->substr(s.url->find("/?t="))))), 200);
}

// A port move as a settings save makes it, under the lifecycle lock.
asio::awaitable<engine::CompanionPortChange> move_port(CompanionServerContext ctx,
                                                       std::uint16_t port) {
  auto guard = co_await ctx->lifecycle().lock();
  co_return co_await change_port(ctx, port);
}

TEST_F(CompanionServer, PortMovesBindTheNewPortFirst) {
  start();
  const std::uint16_t before = port();
  asio::io_context io;
  tcp::acceptor blocker(io, {asio::ip::address_v4::loopback(), 0});
  const auto taken = blocker.local_endpoint().port();
  auto refused = run(move_port(ctx_, taken));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text.find("failed to bind LAN companion server on port " +
                                      std::to_string(taken) + ": "),
            0u);
  EXPECT_EQ(refused.error().kind, "port_in_use");
  EXPECT_EQ(refused.error().port, taken);
  EXPECT_EQ(port(), before);
  EXPECT_EQ(status_of(exchange(request("GET", "/favicon.png"))), 200);

  tcp::acceptor probe(io, {asio::ip::address_v4::loopback(), 0});
  const auto next = probe.local_endpoint().port();
  probe.close();
  ASSERT_TRUE(run(move_port(ctx_, next)));
  EXPECT_EQ(port(), next);
  EXPECT_EQ(status_of(exchange(request("GET", "/favicon.png"))), 200);
  // Stopped: nothing to move.
  run(stop_server(ctx_));
  EXPECT_TRUE(run(move_port(ctx_, before)));
  EXPECT_EQ(status(ctx_).state, companion::CompanionDisplayState::Inactive);
}

// The last frame of a stream says why the server ended it: a phone waits for sharing to come
// back after a stop or a move, and not after the desktop disconnected it or another page of it
// took over.
TEST_F(CompanionServer, AStreamsLastFrameSaysWhyItEnded) {
  struct Case {
    const char* device;
    std::function<void(const std::string&)> end;
    const char* data;
  };
  const std::vector<Case> cases = {
      {"kicked-phone", [&](const std::string& id) { ASSERT_TRUE(kick_client(ctx_, id)); },
       "\"kicked\""},
      {"reopened-phone",
       [&](const std::string& id) {
         Client again(port());
         again.send(request("GET", events_target(id)));
         ASSERT_TRUE(again.read_until("\"type\":\"connection\""));
       },
       "\"replaced\""},
      {"stopped-phone", [&](const std::string&) { run(stop_server(ctx_)); }, "\"sharing_stopped\""},
      {"moved-phone",
       [&](const std::string&) {
         asio::io_context io;
         tcp::acceptor probe(io, {asio::ip::address_v4::loopback(), 0});
         const auto next = probe.local_endpoint().port();
         probe.close();
         ASSERT_TRUE(run(move_port(ctx_, next)));
       },
       "\"moved\""},
  };
  for (const Case& c : cases) {
    if (status(ctx_).state != CompanionDisplayState::Active) start();
    trust(c.device);
    Client stream(port());
    stream.send(request("GET", events_target(c.device)));
    ASSERT_TRUE(stream.read_until("\"type\":\"connection\"")) << c.device;
    ASSERT_TRUE(eventually([&] { return client_listed(c.device); })) << c.device;
    c.end(c.device);
    EXPECT_TRUE(stream.read_until(std::string("event: stopped\ndata: ") + c.data + "\n\n"))
        << c.device << ": " << stream.text().substr(stream.text().rfind("event:"));
  }
}

// A start after a stop listens where the run before did while that port is free, so a phone
// that waits at its address comes back; a held port gives way to one of the system's choice.
TEST_F(CompanionServer, AStartAfterAStopTakesThePortOfTheRunBefore) {
  const std::uint16_t first = start();
  trust("phone");
  run(stop_server(ctx_));
  EXPECT_EQ(start(), first);
  Client stream(first);
  stream.send(request("GET", events_target("phone")));
  EXPECT_TRUE(stream.read_until("\"type\":\"connection\""));

  run(stop_server(ctx_));
  asio::io_context io;
  tcp::acceptor holder(io, {asio::ip::address_v4::loopback(), first});
  const std::uint16_t second = start();
  EXPECT_NE(second, first);
  EXPECT_NE(second, 0);
}

// A start that cannot bind keeps why in the status and publishes it, in the engine's words and
// by its kind and port for the page; the next start that binds clears it.
TEST_F(CompanionServer, AFailedStartLeavesItsReasonInTheStatus) {
  asio::io_context io;
  tcp::acceptor holder(io, {asio::ip::address_v4::loopback(), 0});
  const auto held = holder.local_endpoint().port();
  ctx_->system_port = false;
  ctx_->engine.settings->value.companion_display.port = held;
  auto rx = bus_.subscribe();
  const auto refused = run(start_server(ctx_));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "failed to bind LAN companion server on port " + std::to_string(held) +
                                 ": Address already in use. Close the other Kestrelink instance "
                                 "or choose another companion display port in Settings.");
  const auto now = status(ctx_);
  EXPECT_EQ(now.state, CompanionDisplayState::Error);
  EXPECT_EQ(now.error, refused.error());
  EXPECT_EQ(now.error_kind, CompanionErrorKind::PortInUse);
  EXPECT_EQ(now.error_port, held);
  std::optional<json> published;
  while (auto event = rx.try_recv()) {
    if (const auto* s = std::get_if<engine::core::events::CompanionDisplayStatusChanged>(&*event))
      published = json::parse(s->status.text);
  }
  ASSERT_TRUE(published);
  EXPECT_EQ((*published)["state"], "error");
  EXPECT_EQ((*published)["error"], refused.error());
  EXPECT_EQ((*published)["error_kind"], "port_in_use");
  EXPECT_EQ((*published)["error_port"], held);
  EXPECT_EQ(json::parse(status_json(now)), *published);

  holder.close();
  ASSERT_TRUE(run(start_server(ctx_)));
  const auto serving = status(ctx_);
  EXPECT_EQ(serving.state, CompanionDisplayState::Active);
  EXPECT_FALSE(serving.error || serving.error_kind || serving.error_port);
  EXPECT_FALSE(json::parse(status_json(serving)).contains("error_kind"));
}

TEST_F(CompanionServer, AFullPoolMakesItsOldestUnfinishedRequestGiveWay) {
  // Long enough that no idle connection ends on its own while the test runs.
  ctx_->request_read_timeout = 120s;
  start();
  // The whole pool from as many addresses as it takes, each within its own bound.
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < kMaxOpenConnections; ++i) {
    const asio::ip::address_v4 from(0x7F000001u +
                                    static_cast<unsigned>(i / kMaxConnectionsPerAddress));
    idle.push_back(std::make_unique<Client>(port(), from));
    idle.back()->send("GET / HTTP/1.1\r\n");
  }
  ASSERT_TRUE(eventually([&] { return ctx_->connections->open() == kMaxOpenConnections; }));
  const asio::ip::address_v4 fresh(
      0x7F000001u + static_cast<unsigned>(kMaxOpenConnections / kMaxConnectionsPerAddress) + 1);
  Client served(port(), fresh);
  served.send(request("GET", "/favicon.png"));
  EXPECT_EQ(status_of(served.read_all()), 200);
  // One idle connection was closed unanswered to make room; the others wait on.
  const auto closed = [&] {
    int n = 0;
    for (auto& c : idle) n += (c->read_all(1ms), c->closed()) ? 1 : 0;
    return n;
  };
  EXPECT_TRUE(eventually([&] { return closed() > 0; }));
  EXPECT_EQ(closed(), 1);
  for (auto& c : idle) EXPECT_EQ(c->text(), "");
  idle.clear();
  ASSERT_TRUE(eventually([&] { return ctx_->connections->open() == 0; }));
  EXPECT_EQ(status_of(exchange(request("GET", "/favicon.png"))), 200);
}

TEST_F(CompanionServer, HostileClientsDoNotHoldUpAWellBehavedOne) {
  start();
  trust("good");
  trust("stalled");
  // A slow head, a huge head, bad tokens and secrets, and a stream that is never read.
  Client slow(port());
  slow.send("GET /?t=");
  Client huge(port());
  huge.send("GET / HTTP/1.1\r\nX: " + std::string(8000, 'h'));
  Client stalled(port());
  {
    std::string target = events_target("stalled");
    stalled.send(request("GET", target));
  }
  Client good(port());
  good.send(request("GET", events_target("good")));
  ASSERT_TRUE(good.read_until("\"type\":\"connection\""));
  ASSERT_TRUE(eventually([&] { return bus_.receiver_count() == 2; }));
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(status_of(exchange(request("GET", "/?t=bad" + std::to_string(i)))), 401);
    EXPECT_EQ(status_of(exchange(
                  request("GET", events_target("good", "wrong-secret-" + std::to_string(i))))),
              401);
  }
  testing_support::LogCapture logs;
  // Large events until the stalled stream's socket is full and its write runs out of time; the
  // good client receives each one meanwhile. The server keeps no backlog of its own for the
  // stalled client: what it holds stays within the bus's bounded ring and one frame per stream,
  // far below what the events sent meanwhile add up to.
  const std::string big(64 * 1024, 'x');
  const std::uint64_t held_before = held_bytes();
  std::uint64_t held_peak = held_before;
  int sent = 0;
  // Events the good client had received while the stalled stream was still open.
  int received_while_stalled = 0;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!logs.contains("companion event stream closed") &&
         std::chrono::steady_clock::now() < deadline) {
    received_while_stalled = sent;
    const std::string marker = "m" + std::to_string(sent++) + ";";
    (void)bus_.send(engine::core::events::Notification{
        engine::core::NotificationKind::Info, marker, big, std::nullopt, {}, {}});
    ASSERT_TRUE(good.read_until("\"title\":\"" + marker + "\"")) << "event " << sent;
    good.forget();
    held_peak = std::max(held_peak, held_bytes());
  }
  ASSERT_TRUE(logs.contains("companion event stream closed"));
  // Not held up: before the stalled stream's write timed out, the good client had received
  // events past the one that write was stuck on.
  int stalled_written = -1;
  for (const auto& r : logs.records()) {
    if (r.message != "companion event stream closed") continue;
    const auto traffic = json::parse(r.field("traffic"), nullptr, false);
    ASSERT_TRUE(traffic.is_object()) << r.field("traffic");
    stalled_written =
        traffic.contains("notification") ? traffic.at("notification").at("frames").get<int>() : 0;
  }
  EXPECT_GT(received_while_stalled, stalled_written + 1) << "sent " << sent;
  const std::uint64_t sent_bytes = static_cast<std::uint64_t>(sent) * big.size();
  const std::uint64_t ring_bytes = engine::core::kEventBusCapacity * big.size();
  const std::uint64_t growth = held_peak > held_before ? held_peak - held_before : 0;
  EXPECT_LT(growth, 2 * ring_bytes + (16u << 20))
      << "sent " << sent_bytes << " bytes in " << sent << " events";
  for (const auto& r : logs.records()) {
    if (r.message == "companion event stream closed") {
      EXPECT_EQ(r.field("device_id"), "stalled");
      EXPECT_EQ(r.field("reason"), "write_timeout");
    }
  }
  EXPECT_TRUE(logs.contains("companion SSE write timed out"));
  EXPECT_FALSE(client_listed("stalled") && status(ctx_).clients.size() > 2);
  // The good stream still follows.
  (void)bus_.send(engine::core::events::Notification{
      engine::core::NotificationKind::Info, "after", "still here", std::nullopt, {}, {}});
  EXPECT_TRUE(good.read_until("still here"));
  // The head that never ended was read no longer than the server's read time, then answered.
  EXPECT_EQ(status_of(huge.read_all(kRequestReadTimeout + 10s)), 408);
  EXPECT_TRUE(huge.closed());
}

TEST_F(CompanionServer, AFullDmiFrameComesFirstThenPacedDeltas) {
  start();
  trust("phone");
  auto store = [&](std::uint64_t sequence, std::size_t items) {
    auto snap = std::make_shared<engine::dmi::DmiSnapshot>();
    snap->sequence = sequence;
    for (std::size_t i = 0; i < items; ++i) {
      engine::dmi::RouteMonitorItem item;
      item.id = "i" + std::to_string(i);
      item.distance_start_m = item.distance_end_m = static_cast<double>(i) * 10.0 - 2000.0;
      snap->planning.route_monitor.items.push_back(item);
    }
    store_dmi(snap);
  };
  Client stream(port());
  stream.send(request("GET", events_target("phone")));
  ASSERT_TRUE(stream.read_until("\"type\":\"connection\""));
  store(1, 600);
  ASSERT_TRUE(stream.read_until("\"type\":\"dmi_snapshot\""));
  store(2, 600);
  ASSERT_TRUE(stream.read_frame_with("event: companion_dmi_delta\n"));
  ASSERT_TRUE(stream.read_until("event: companion_dmi_planning_"));
  const std::string& text = stream.text();
  EXPECT_LT(text.find("dmi_snapshot"), text.find("companion_dmi_delta"));
  // Nothing went out before a snapshot was stored: the one full frame is snapshot 1's.
  std::vector<json> full_frames;
  for (const json& e : frames_of(text, "engine_event")) {
    if (e.is_object() && e.value("type", "") == "dmi_snapshot") full_frames.push_back(e);
  }
  ASSERT_EQ(full_frames.size(), 1u);
  EXPECT_EQ(full_frames[0]["sequence"], 1);
  // 100 items lie more than 1000 m behind; of the 500 left the first 320 are sent.
  const auto full = text.substr(text.find("\"type\":\"dmi_snapshot\""));
  const auto full_line = full.substr(0, full.find('\n'));
  EXPECT_EQ(full_line.find("\"id\":\"i99\""), std::string::npos);
  EXPECT_NE(full_line.find("\"id\":\"i100\""), std::string::npos);
  EXPECT_NE(full_line.find("\"id\":\"i419\""), std::string::npos);
  EXPECT_EQ(full_line.find("\"id\":\"i420\""), std::string::npos);
  const auto delta = text.substr(text.find("event: companion_dmi_delta\ndata: ") + 33);
  const auto payload = json::parse(delta.substr(0, delta.find('\n')));
  EXPECT_EQ(payload.at("sequence"), 2);
  EXPECT_FALSE(payload.contains("planning"));
  std::vector<std::string> keys;
  for (auto& [k, v] : payload.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"braking", "connection", "controls", "freshness",
                                            "generated_at_ms", "limits", "messages", "motion",
                                            "runtime", "sequence", "sound_intents", "speed",
                                            "speed_meter", "supervision"}));
}

// The feed stores every snapshot as the latest and publishes it; a stream sends only some of them.
// Sounds of those it skips ride its next DMI frame, once.
TEST_F(CompanionServer, DmiFramesCarryTheSoundsOfSnapshotsTheySkip) {
  using engine::dmi::SoundIntentKind;
  start();
  trust("phone");
  const auto snapshot = [](std::uint64_t sequence, std::vector<engine::dmi::SoundIntent> intents) {
    auto s = std::make_shared<engine::dmi::DmiSnapshot>();
    s->sequence = sequence;
    s->generated_at_ms = 1000 + sequence;
    s->sound_intents = std::move(intents);
    return std::shared_ptr<const engine::dmi::DmiSnapshot>(s);
  };
  // Every event before the marker has passed through the stream once the marker arrives.
  int markers = 0;
  const auto publish = [&](std::shared_ptr<const engine::dmi::DmiSnapshot> s, Client& stream) {
    (void)bus_.send(engine::core::events::DmiSnapshot{std::move(s)});
    const std::string marker = "marker-" + std::to_string(markers++);
    (void)bus_.send(engine::core::events::Notification{
        engine::core::NotificationKind::Info, marker, "", std::nullopt, {}, {}});
    ASSERT_TRUE(stream.read_until(marker));
  };
  const auto sounds_of = [](const json& frame) {
    std::vector<std::string> out;
    for (const auto& intent : frame.at("sound_intents"))
      out.push_back(intent.at("kind").get<std::string>() + "@" +
                    std::to_string(intent.at("timestamp_ms").get<std::uint64_t>()));
    return out;
  };

  store_dmi(snapshot(1, {}));
  Client stream(port());
  stream.send(request("GET", events_target("phone")));
  ASSERT_TRUE(stream.read_until("\"type\":\"dmi_snapshot\""));
  ASSERT_TRUE(eventually([&] { return bus_.receiver_count() == 1; }));

  // Snapshot 2 is never the latest when a tick looks: only its event reaches the stream.
  publish(snapshot(2, {{SoundIntentKind::S1Once, 2}}), stream);
  store_dmi(snapshot(3, {{SoundIntentKind::DoorsClosed, 3}}));
  // Only the compact DMI frame has its sound intents right after the sequence.
  ASSERT_TRUE(stream.read_until("\"sequence\":3,\"sound_intents\""));
  // Snapshot 3's own event after its frame went out adds nothing; snapshot 4 has no sound.
  publish(snapshot(3, {{SoundIntentKind::DoorsClosed, 3}}), stream);
  store_dmi(snapshot(4, {}));
  ASSERT_TRUE(stream.read_frame_with("\"sequence\":4,\"sound_intents\""));

  const auto deltas = frames_of(stream.text(), "companion_dmi_delta");
  ASSERT_EQ(deltas.size(), 2u);
  EXPECT_EQ(deltas[0].at("sequence"), 3);
  EXPECT_EQ(sounds_of(deltas[0]), (std::vector<std::string>{"s1_once@2", "doors_closed@3"}));
  EXPECT_EQ(deltas[1].at("sequence"), 4);
  EXPECT_EQ(sounds_of(deltas[1]), std::vector<std::string>{});
}

// A device's device-monitor views stop streaming with its last stream, whether it was kicked or
// its connection went away without a word; a newer stream of the device carries them on, and
// other owners keep theirs.
TEST_F(CompanionServer, AClientsStreamingEndsWithItsLastStream) {
  start();
  trust("phone");
  trust("tablet");
  const auto open = [&](const std::string& id) {
    auto c = std::make_unique<Client>(port());
    c->send(request("GET", events_target(id)));
    EXPECT_TRUE(c->read_until("\"type\":\"connection\""));
    return c;
  };
  // The views' requests come through the command, as the desktop's and each device's own.
  engine::Engine desktop(bus_);
  desktop.device_monitor.device_monitor_streaming = streaming_;
  ctx_->invoker = [&desktop](CompanionServerContext ctx, std::string device, std::string cmd,
                             json args) {
    return companion::commands::invoke(test_support::kStreamingRoutes, std::move(cmd),
                                       std::move(args), desktop,
                                       {std::move(ctx), std::move(device)});
  };
  const auto stream_views = [&](const std::string& id, bool enabled) {
    const std::string body =
        json{{"cmd", "set_device_monitor_streaming"}, {"args", {{"enabled", enabled}}}}.dump();
    const auto answer = exchange(
        request("POST", "/invoke?t=" + token(),
                {{"x-kestrelink-device-id", id}, {"x-kestrelink-device-secret", kSecret}}, body));
    EXPECT_EQ(body_of(answer), R"({"ok":null})") << answer;
  };
  auto phone = open("phone");
  auto tablet = open("tablet");
  stream_views("phone", true);
  stream_views("phone", true);
  stream_views("tablet", true);
  ASSERT_TRUE(run(engine::commands::devices::set_device_monitor_streaming(desktop, true)));
  ASSERT_EQ(streaming_->load(), 4u);
  // The tablet's "off" with none of its own left takes nothing from the others.
  stream_views("tablet", false);
  stream_views("tablet", false);
  EXPECT_EQ(streaming_->load(), 3u);
  stream_views("tablet", true);

  testing_support::LogCapture logs;
  auto phone_again = open("phone");
  ASSERT_TRUE(phone->read_until("event: stopped"));
  ASSERT_TRUE(eventually([&] { return logs.contains("companion event stream closed"); }));
  EXPECT_EQ(streaming_->load(), 4u);

  // Gone without a close: the next heartbeat write fails and the stream ends. Its count and its
  // log line are given up one after the other, so both are waited for.
  phone_again.reset();
  const auto phone_closes = [&] {
    int n = 0;
    for (const auto& r : logs.records()) {
      if (r.message == "companion event stream closed" && r.field("device_id") == "phone") ++n;
    }
    return n;
  };
  EXPECT_TRUE(eventually([&] { return streaming_->load() == 2u && phone_closes() == 2; }))
      << "streaming " << streaming_->load() << ", phone streams closed " << phone_closes();

  ASSERT_TRUE(kick_client(ctx_, "tablet"));
  EXPECT_TRUE(eventually([&] { return streaming_->load() == 1u; }));
  ASSERT_TRUE(run(engine::commands::devices::set_device_monitor_streaming(desktop, false)));
  EXPECT_EQ(streaming_->load(), 0u);
  ctx_->invoker = nullptr;
}

}  // namespace
}  // namespace companion
