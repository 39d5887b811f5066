// What the companion's readers say about a body or file of the wrong shape, in the readers'
// common wording, and the token and trusted devices files as start-up meets them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "companion/requests.hpp"
#include "companion/state.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace companion {
namespace {

// Checks the wording and positions of the readers' refusals, then how start-up treats missing or
// loosely protected files. The request tests pass a table of these cases to expect_refusals, then
// read well-formed bodies. The trusted devices test writes each input to a real file, because that
// reader takes a path and reports a problem beside its devices. The last two tests run
// load_companion_auth_files on a temporary home.
struct TextCase {
  std::string input;
  std::string message;
};

// Each input is refused by `read` with its message.
template <class Read>
void expect_refusals(Read read, const std::vector<TextCase>& cases) {
  for (const auto& c : cases) {
    auto got = read(c.input);
    // The assertion must come before error(), which has a meaning only for a refusal. It leaves
    // only this helper, so the remaining cases are skipped but the calling test goes on.
    ASSERT_FALSE(got) << c.input;
    EXPECT_EQ(got.error(), c.message) << c.input;
  }
}

TEST(CompanionReaders, PairRequestsAreReadWithTheReadersTexts) {
  // Columns count from 1 and point at the last character read: in the duplicate case the second
  // "device_id" key ends at column 28, before its value is looked at.
  const std::vector<TextCase> cases = {
      {R"("x")", R"(invalid type: string "x", expected struct PairRequest at line 1 column 3)"},
      {R"({"device_id":"d"})", "missing field `device_secret` at line 1 column 17"},
      {R"({"device_id":5,"device_secret":"s"})",
       "invalid type: integer `5`, expected a string at line 1 column 14"},
      {R"({"device_id":"d","device_id":"e","device_secret":"s"})",
       "duplicate field `device_id` at line 1 column 28"},
      {R"([])", "invalid length 0, expected struct PairRequest with 3 elements at line 1 column 2"},
      {R"({"device_id":"d","device_secret":"s","device_name":true})",
       "invalid type: boolean `true`, expected a string at line 1 column 55"},
  };
  expect_refusals([](std::string_view body) { return read_pair_request(body); }, cases);
  // A body may also be an array, with the members taken by position; null in the third place
  // leaves the device name unset.
  auto listed = read_pair_request(R"(["d","s",null])");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->device_id, "d");
  EXPECT_FALSE(listed->device_name);
}

TEST(CompanionReaders, InvokeRequestsAreReadWithTheReadersTexts) {
  const std::vector<TextCase> cases = {
      {"true", "invalid type: boolean `true`, expected struct InvokeRequest at line 1 column 4"},
      {R"({"args":{}})", "missing field `cmd` at line 1 column 11"},
      {R"({"cmd":5})", "invalid type: integer `5`, expected a string at line 1 column 8"},
      {R"({"cmd":"a","cmd":"b"})", "duplicate field `cmd` at line 1 column 16"},
      {R"({"cmd":"a"} x)", "trailing characters at line 1 column 13"},
  };
  expect_refusals([](std::string_view body) { return read_invoke_request(body); }, cases);
  // Blanks around the object are accepted, unlike the `x` after it in the last refusal, and a
  // missing `args` reads as null.
  auto bare = read_invoke_request(R"( {"cmd":"get_companion_display_status"} )");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_TRUE(bare->args.is_null());
  auto listed = read_invoke_request(R"(["a",{"x":1}])");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->args, nlohmann::json({{"x", 1}}));
}

TEST(CompanionReaders, TrustedDevicesFilesAreReadWithTheReadersTexts) {
  const std::vector<TextCase> cases = {
      {"[]",
       "invalid length 0, expected struct TrustedDevicesFile with 2 elements at line 1 column 2"},
      {R"({"devices":[]})", "missing field `schema_version` at line 1 column 14"},
      {R"({"schema_version":1,"devices":[5]})",
       "invalid type: integer `5`, expected struct TrustedDeviceRecord at line 1 column 32"},
      {R"({"schema_version":1,"devices":[{"device_id":"a","secret_hash":"h","last_seen_at_ms":2}]})",
       "missing field `trusted_at_ms` at line 1 column 86"},
      {R"({"schema_version":-1,"devices":[]})",
       "invalid value: integer `-1`, expected u32 at line 1 column 20"},
  };
  for (const auto& c : cases) {
    testing_support::TempDir dir;
    const auto load =
        read_trusted_devices_file(dir.write("companion_trusted_devices.json", c.input));
    // One bad record empties the whole list, so no partly read device is trusted.
    EXPECT_TRUE(load.devices.empty()) << c.input;
    // A load without a problem compares as an empty text and fails here.
    EXPECT_EQ(load.problem.value_or(""), c.message) << c.input;
  }
}

TEST(CompanionReaders, AHomeThatNeverPairedStartsQuietly) {
  testing_support::TempDir dir;
  // The capture has to exist before the load, or warnings from it would go uncounted.
  testing_support::LogCapture logs;
  auto ctx = load_companion_auth_files(companion::EngineView(engine::core::EventBus::create()),
                                       nullptr, dir.path() / "config", nullptr);
  EXPECT_TRUE(ctx->data.trusted_devices.empty());
  EXPECT_EQ(logs.count(logging::Level::Warn), 0u);
  EXPECT_FALSE(logs.contains("trusted companion devices"));
}

TEST(CompanionReaders, ATokenFileOthersCanReadIsMadeTheOwnersAlone) {
  for (const unsigned mode : {0644u, 0660u, 0604u, 0600u, 0400u}) {
    testing_support::TempDir dir;
    const auto path = dir.write("config/companion_token.txt", "keepThisToken12345");
    // The mode is set after the write, since 0400 would refuse an ordinary owner's write, and
    // chmod is not subject to the umask.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    auto ctx = load_companion_auth_files(companion::EngineView(engine::core::EventBus::create()),
                                         nullptr, dir.path() / "config", nullptr);
    EXPECT_EQ(load_or_create_companion_token(ctx), "keepThisToken12345");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Group and other bits go and the owner's stay as they were: 0644 becomes 0600, while 0400
    // stays 0400 and gains no write bit. The 0777 mask drops the file type bits from st_mode.
    EXPECT_EQ(st.st_mode & 0777, mode & 0700) << std::oct << mode;
  }
}

}  // namespace
}  // namespace companion
