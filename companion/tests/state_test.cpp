// The server state without a network: credentials and codes, expiry, the status, and the two
// files (token and trusted devices).
#include "companion/state.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace companion {
namespace {

// Builds a context with no live parts: a fresh event bus and null for the other two collaborators.
// Loading happens inside this call, so a test that wants a devices file to be read must write it
// into the folder first, and a log capture must already be in place.
CompanionServerContext bare_context(std::optional<std::filesystem::path> config = std::nullopt) {
  return load_companion_auth_files(companion::EngineView(engine::core::EventBus::create()), nullptr,
                                   std::move(config), nullptr);
}

// Masks off the file type bits so that the result compares directly with an octal mode such as
// 0600. The struct starts zeroed, so a path that cannot be examined gives 0 and fails that
// comparison.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(CompanionState, SecretHashIsSha256OfIdColonSecret) {
  // This is the digest of the three bytes "a:b". Pinning it guards the stored format: with a
  // different separator or order, hashes already saved on disk would no longer match their
  // devices.
  EXPECT_EQ(device_secret_hash("a", "b"),
            "6783a31eabf68ccc0660f935c0826282bdd2241f3a80a9f2d10d59aea9ebb5d8");
  // Without the colon both pairs would join to "abc" and hash alike. With it they are "a:bc" and
  // "ab:c".
  EXPECT_NE(device_secret_hash("a", "bc"), device_secret_hash("ab", "c"));
}

TEST(CompanionState, PairingCodesAreSixDigitsAndFree) {
  std::map<std::string, PendingPairing, std::less<>> pending;
  for (int i = 0; i < 200; ++i) {
    const std::string code = new_pairing_code(pending);
    ASSERT_TRUE(std::regex_match(code, std::regex("[0-9]{6}"))) << code;
    ASSERT_FALSE(std::any_of(pending.begin(), pending.end(),
                             [&](const auto& p) { return p.second.code == code; }));
    // Each code joins the pending set, so the next call has one more to avoid. By the last round
    // 199 codes are taken.
    pending["d" + std::to_string(i)].code = code;
  }
}

// The hint is the first four and the last four characters around three dots. Short input is not
// padded or refused: the two ends overlap, so "abcd" appears whole on both sides.
TEST(CompanionState, TokenHintShowsOnlyTheEnds) {
  EXPECT_EQ(token_hint("0123456789abcdef"), "0123...cdef");
  EXPECT_EQ(token_hint("abcd"), "abcd...abcd");
  EXPECT_EQ(token_hint("ab"), "ab...ab");
  EXPECT_EQ(token_hint(""), "...");
  // Counts characters, not bytes: é takes two bytes but one of the four places, and must not be
  // cut in half. The literal is split because a hex escape runs on through following hex digits
  // and would swallow the "b".
  EXPECT_EQ(token_hint("\xC3\xA9"
                       "bcdefgh\xC3\xA9"),
            "\xC3\xA9"
            "bcd...fgh\xC3\xA9");
  EXPECT_TRUE(std::regex_match(new_token(), std::regex("[0-9a-f]{32}")));
}

// Both limits are inclusive: an entry whose age equals the limit stays, and one millisecond more
// removes it.
TEST(CompanionState, ExpiryBoundaries) {
  ServerData data;
  const std::uint64_t now = 10'000'000;
  data.pending_pairings["keep"].requested_at_ms = now - kPairingExpiryMs;
  data.pending_pairings["drop"].requested_at_ms = now - kPairingExpiryMs - 1;
  // A request time ahead of the clock must survive. A plain unsigned subtraction of now + 5 from
  // now would wrap to a huge age and drop the entry, which is why two pairings remain below.
  data.pending_pairings["future"].requested_at_ms = now + 5;
  data.rejected_devices["keep"] = now - kRejectionHoldMs;
  data.rejected_devices["drop"] = now - kRejectionHoldMs - 1;
  purge_expired(data, now);
  EXPECT_EQ(data.pending_pairings.size(), 2u);
  EXPECT_TRUE(data.pending_pairings.contains("keep"));
  EXPECT_EQ(data.rejected_devices.size(), 1u);
  EXPECT_TRUE(data.rejected_devices.contains("keep"));
}

TEST(CompanionState, StoppedStatusText) {
  ServerData data;
  // Compares the whole text, so member order and the explicit nulls for absent values are part of
  // the contract.
  EXPECT_EQ(
      status_json(build_status(data, 1)),
      R"({"state":"inactive","url":null,"token_hint":null,"bound_addr":null,"clients":[],"pending_pairings":[],"error":null})");
  data.last_error =
      ServerError{"LAN companion accept failed: x", CompanionErrorKind::AcceptFailed, 51160};
  // A pairing left over while nothing is running must not be shown, even though it is still in the
  // data.
  data.pending_pairings["p"].code = "123456";
  const auto s = build_status(data, 1);
  EXPECT_EQ(s.state, companion::CompanionDisplayState::Error);
  EXPECT_TRUE(s.pending_pairings.empty());
}

TEST(CompanionState, RunningStatusListsClientsAndPairingsInByteOrder) {
  ServerData data;
  const std::uint64_t now = 1'000'000;
  data.running.emplace();
  data.running->token = "0123456789abcdefXYZ1";
  data.running->url = "http://10.0.0.1:51160/?t=0123456789abcdefXYZ1";
  data.running->bound_addr = "0.0.0.0:51160";
  data.running->clients["s"] =
      CompanionClient{"s", "10.0.0.9:5000", std::nullopt, 5, 6, "x", std::nullopt};
  // The same id as the connected client above, so the two must merge into one entry with the
  // stream's address and times, not 1.1.1.1.
  data.trusted_devices["s"] =
      TrustedDeviceRecord{"s", "h", std::nullopt, std::nullopt, "1.1.1.1", 1, now};
  // Last seen exactly kRecentClientMs ago, which still counts as recent. The "old" record below is
  // one millisecond past that and is left out.
  data.trusted_devices["recent"] = TrustedDeviceRecord{
      "recent", "h", "Tab", std::nullopt, "10.0.0.10:5000", 2, now - kRecentClientMs};
  data.trusted_devices["old"] = TrustedDeviceRecord{
      "old", "h", std::nullopt, std::nullopt, "10.0.0.1:1", 3, now - kRecentClientMs - 1};
  // A last-seen time in the future counts as recent, and the missing address is replaced by the
  // text "recent companion".
  data.trusted_devices["noaddr"] =
      TrustedDeviceRecord{"noaddr", "h", std::nullopt, std::nullopt, std::nullopt, 4, now + 100};
  // Inserted before "a" so that the check on the first listed code shows the output order does not
  // follow insertion.
  data.pending_pairings["b"] =
      PendingPairing{"h", "200000", std::nullopt, std::nullopt, std::nullopt, now, now, ""};
  data.pending_pairings["a"] =
      PendingPairing{"h", "100000", "Phone", std::nullopt, std::nullopt, now, now, ""};
  const auto s = build_status(data, now);
  EXPECT_EQ(s.state, companion::CompanionDisplayState::Active);
  EXPECT_EQ(s.token_hint, "0123...XYZ1");
  ASSERT_EQ(s.clients.size(), 3u);
  EXPECT_EQ(s.clients[0].remote_addr, "10.0.0.10:5000");
  EXPECT_EQ(s.clients[1].remote_addr, "10.0.0.9:5000");
  EXPECT_EQ(s.clients[1].connected_at_ms, 5u);  // the stream's, not the trusted record's
  EXPECT_EQ(s.clients[2].remote_addr, "recent companion");
  ASSERT_EQ(s.pending_pairings.size(), 2u);
  EXPECT_EQ(s.pending_pairings[0].code, "100000");

  // The reduced view drops the url, the token hint and the pairing codes but keeps the client
  // list.
  const auto shown = status_for_companion(s);
  EXPECT_FALSE(shown.url);
  EXPECT_FALSE(shown.token_hint);
  EXPECT_TRUE(shown.pending_pairings.empty());
  EXPECT_EQ(shown.clients.size(), 3u);
  // The value form has its keys sorted, unlike the status_json text, which begins with "state".
  EXPECT_EQ(status_to_value(shown).begin().key(), "bound_addr");
}

TEST(CompanionState, TokenFileRules) {
  struct Case {
    std::string text;
    bool usable;
  };
  // A usable token is 16 to 128 ASCII letters or digits after trimming. The dash, underscore and é
  // cases are each 16 bytes long, so they fail on their characters and not on length.
  for (const Case& c :
       {Case{"  abcdefABCDEF0123\n", true}, Case{std::string(15, 'a'), false},
        Case{std::string(16, 'a'), true}, Case{std::string(128, 'a'), true},
        Case{std::string(129, 'a'), false}, Case{"abcdefABCDEF012-", false},
        Case{"abcdefABCDEF012_", false}, Case{"", false}, Case{"abcdefABCDEF01\xC3\xA9", false}}) {
    EXPECT_EQ(usable_token(c.text).has_value(), c.usable) << c.text;
  }
}

TEST(CompanionState, TokenIsKeptOrMadeAndWrittenPrivately) {
  testing_support::TempDir dir;
  auto ctx = bare_context(dir.path() / "config");
  const std::string made = load_or_create_companion_token(ctx);
  // The file holds the token alone, with no newline, and the config folder is created on the way
  // if needed.
  EXPECT_EQ(dir.read("config/companion_token.txt"), made);
  EXPECT_EQ(mode_of(*ctx->token_path), 0600u);
  EXPECT_EQ(load_or_create_companion_token(ctx), made);
  // A hand-edited file is accepted with its spaces trimmed in the result, while the file itself
  // stays as the user wrote it.
  dir.write("config/companion_token.txt", "  keepThisToken12345 \n");
  EXPECT_EQ(load_or_create_companion_token(ctx), "keepThisToken12345");
  EXPECT_EQ(dir.read("config/companion_token.txt"), "  keepThisToken12345 \n");
}

TEST(CompanionState, TokenFallsBackToMemoryWhenTheFileCannotBeWritten) {
  testing_support::TempDir dir;
  // A regular file in the folder's place makes creating the folder fail whatever the user's
  // permissions, so the test also holds when run as root.
  dir.write("blocked", "a file where the folder should be");
  auto ctx = bare_context(dir.path() / "blocked" / "config");
  testing_support::LogCapture logs;
  // With nothing stored, each call makes a different token, so a caller must hold on to the one it
  // received.
  const std::string a = load_or_create_companion_token(ctx);
  const std::string b = load_or_create_companion_token(ctx);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_TRUE(logs.contains("failed to load persistent companion token"));
  // The failure is logged, but the token must not appear in any field of any record.
  for (const auto& r : logs.records()) {
    for (const auto& f : r.fields) EXPECT_EQ(r.field(f.name).find(a), std::string::npos);
  }
}

TEST(CompanionState, TrustedDevicesRoundTripPrivately) {
  testing_support::TempDir dir;
  auto ctx = bare_context(dir.path());
  TrustedDevices devices;
  devices["d1"] = TrustedDeviceRecord{
      "d1", std::string(64, 'a'), std::nullopt, std::nullopt, std::nullopt, 1, 2};
  devices["d2"] = TrustedDeviceRecord{"d2", std::string(64, 'b'), "Tab", "UA", "10.0.0.2:1", 3, 4};
  ASSERT_TRUE(save_trusted_devices(ctx, devices, 1));
  const auto path = dir.path() / "companion_trusted_devices.json";
  EXPECT_EQ(mode_of(path), 0600u);
  const std::string text = dir.read("companion_trusted_devices.json");
  // Absent values are written in two ways: device_name stays as an explicit null, while
  // last_remote_addr is left out altogether. Reading must turn both back into empty optionals.
  EXPECT_NE(text.find("\"device_name\": null"), std::string::npos);
  EXPECT_EQ(text.find("\"last_remote_addr\": null"), std::string::npos);
  auto load = read_trusted_devices_file(path);
  EXPECT_FALSE(load.problem);
  ASSERT_EQ(load.devices.size(), 2u);
  EXPECT_EQ(load.devices.at("d2").last_remote_addr, "10.0.0.2:1");
  EXPECT_FALSE(load.devices.at("d1").last_remote_addr);
  EXPECT_EQ(trusted_devices_text({}), "{\n  \"schema_version\": 1,\n  \"devices\": []\n}");
}

TEST(CompanionState, AnOlderCopyNeverReplacesANewerSave) {
  testing_support::TempDir dir;
  auto ctx = bare_context(dir.path());
  TrustedDevices newer;
  newer["new"] = TrustedDeviceRecord{"new", "h", std::nullopt, std::nullopt, std::nullopt, 1, 1};
  ASSERT_TRUE(save_trusted_devices(ctx, newer, 2));
  TrustedDevices older;
  older["old"] = TrustedDeviceRecord{"old", "h", std::nullopt, std::nullopt, std::nullopt, 1, 1};
  // The last argument orders the copies. Copy 1 arrives after copy 2 was saved, so it is skipped,
  // yet the call still reports success because newer data is already on disk.
  ASSERT_TRUE(save_trusted_devices(ctx, older, 1));
  EXPECT_TRUE(read_trusted_devices_file(dir.path() / "companion_trusted_devices.json")
                  .devices.contains("new"));
}

TEST(CompanionState, TrustedDevicesFileReadingRules) {
  struct Case {
    const char* name;
    const char* text;
    std::size_t devices;
  };
  const char* rec = R"({"device_id":"a","secret_hash":"h","trusted_at_ms":1,"last_seen_at_ms":2})";
  const std::string one = std::string(R"({"schema_version":7,"devices":[)") + rec + "]}";
  // Both records use id "a" and so collapse into one device. The unknown "extra" member does not
  // make the record invalid.
  const std::string twice =
      std::string(R"({"schema_version":1,"devices":[)") + rec + "," +
      R"({"device_id":"a","secret_hash":"later","trusted_at_ms":1,"last_seen_at_ms":2,"extra":1}]})";
  for (
      const Case& c : {
          Case{"any schema version", one.c_str(), 1},
          Case{"same id twice", twice.c_str(), 1},
          Case{"no schema version", R"({"devices":[]})", 0},
          Case{
              "record without trusted_at_ms",
              R"({"schema_version":1,"devices":[{"device_id":"a","secret_hash":"h","last_seen_at_ms":2}]})",
              0},
          Case{"member twice", R"({"schema_version":1,"schema_version":1,"devices":[]})", 0},
          Case{
              "negative time",
              R"({"schema_version":1,"devices":[{"device_id":"a","secret_hash":"h","trusted_at_ms":-1,"last_seen_at_ms":2}]})",
              0},
          Case{"trailing text", R"({"schema_version":1,"devices":[]} x)", 0},
      }) {
    testing_support::TempDir dir;
    const auto path = dir.write("companion_trusted_devices.json", c.text);
    EXPECT_EQ(read_trusted_devices_file(path).devices.size(), c.devices) << c.name;
  }
  // The count alone cannot tell which duplicate won, so this reads the hash: the later record
  // replaces the earlier.
  testing_support::TempDir dir;
  dir.write("companion_trusted_devices.json", twice);
  EXPECT_EQ(read_trusted_devices_file(dir.path() / "companion_trusted_devices.json")
                .devices.at("a")
                .secret_hash,
            "later");
}

TEST(CompanionState, AnUnreadableDevicesFileIsKeptAsideNotEmptied) {
  testing_support::TempDir dir;
  dir.write("companion_trusted_devices.json", "{ damaged");
  // Must exist before the context is built, since the warning is logged during loading.
  testing_support::LogCapture logs;
  auto ctx = bare_context(dir.path());
  EXPECT_TRUE(ctx->data.trusted_devices.empty());
  EXPECT_EQ(dir.read("companion_trusted_devices.json.bak"), "{ damaged");
  EXPECT_TRUE(logs.contains("trusted companion devices file could not be read"));
  // A missing file is no fault and leaves nothing behind.
  testing_support::TempDir clean;
  auto fresh = bare_context(clean.path());
  EXPECT_FALSE(std::filesystem::exists(clean.path() / "companion_trusted_devices.json.bak"));
}

}  // namespace
}  // namespace companion
