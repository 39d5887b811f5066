/*
 * Exercises the client against a fake game server, and before that its settings, its round-trip
 * samples and the search for the API key file. The TswClientTest fixture owns the server, an
 * io_context and a client; a test arranges values, faults or canned answers, runs a request
 * coroutine on that io_context and checks the result, often with the server's request log.
 * Time-outs run on a manual clock that a test advances once the request's deadline is pending.
 * Canned answers are chosen by path prefix and serve one request, so they are set up before the
 * call they are meant for.
 */
#include "tsw_client/client.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "testing/fake_tsw/block_on.hpp"
#include "testing/fake_tsw/fake_tsw.hpp"
#include "testing/fake_tsw/test_fixture.hpp"
#include "testing/temp_dir.hpp"
#include "tsw_client/sleeper.hpp"

namespace {

using namespace std::chrono_literals;
using fake_tsw::Fault;
using nlohmann::json;
using tsw_client::EndpointPath;
using tsw_client::TswError;
using tsw_client::TswErrorKind;

// The parentheses matter: reads, writes and subscriptions send them as they are, while a listing
// sends them as %28 and %29.
constexpr const char* kThrottle = "CurrentDrivableActor/Throttle(Lever).InputValue";

// --- Settings, key file, round-trip record -------------------------------------------------

TEST(TswConfigTest, DefaultsAndBaseUrl) {
  // No request is made in this test: the address, the options and an average of 0 are there as
  // soon as the client is built.
  tsw_client::TswConfig config;
  EXPECT_EQ(config.host, "127.0.0.1");
  EXPECT_EQ(config.port, 31270);
  EXPECT_EQ(config.timeout_ms, 250u);
  EXPECT_EQ(config.api_key, "");
  boost::asio::io_context io;
  auto client = tsw_client::TswClient::create(io.get_executor(), config).value();
  EXPECT_EQ(client->base_url(), "http://127.0.0.1:31270");
  EXPECT_EQ(client->average_rtt_ms(), 0u);
  EXPECT_EQ(client->http()->options().timeout, 250ms);
  // The setting counts milliseconds, so 1500 must come out as one and a half seconds and not be
  // cut to whole ones.
  config.timeout_ms = 1500;
  auto slower = tsw_client::TswClient::create(io.get_executor(), config).value();
  EXPECT_EQ(slower->http()->options().timeout, 1s + 500ms);
  // An IPv6 address, bare or in brackets, stands in brackets in the address.
  for (const char* host : {"::1", "[::1]"}) {
    config.host = host;
    EXPECT_EQ(tsw_client::TswClient::create(io.get_executor(), config).value()->base_url(),
              "http://[::1]:31270");
  }
}

TEST(RttSamplesTest, MeanOfTheLast64) {
  tsw_client::RttSamples rtt;
  EXPECT_EQ(rtt.mean(), 0u);
  // 61 / 3 is 20.33, and the mean drops the fraction.
  for (std::uint32_t ms : {10u, 20u, 31u}) rtt.store(ms);
  EXPECT_EQ(rtt.mean(), 20u);
  tsw_client::RttSamples full;
  // The 1000 takes slot 0 and the first 63 twos fill slots 1 to 63. The last two wraps round and
  // overwrites slot 0, so the count stays at 64, the next slot is 1 and no trace of the 1000 is
  // left in the mean.
  full.store(1000);
  for (int i = 0; i < 64; ++i) full.store(2);
  EXPECT_EQ(full.count, 64u);
  EXPECT_EQ(full.next, 1u);
  EXPECT_EQ(full.samples[0], 2u);
  EXPECT_EQ(full.mean(), 2u);
}

// The temporary folder plays the documents folder in which the game folders are looked for.
// key_path and write_key must name the same file: one gives the full path for comparisons, the
// other writes relative to the folder.
class KeyFileTest : public testing_support::TempDirTest {
 protected:
  std::filesystem::path key_path(const char* game) {
    return dir_.path() / "My Games" / game / "Saved" / "Config" / "CommAPIKey.txt";
  }
  void write_key(const char* game, std::string_view contents) {
    dir_.write(std::string("My Games/") + game + "/Saved/Config/CommAPIKey.txt", contents);
  }
};

TEST_F(KeyFileTest, ReadsTheFirstGameFolderThatHasTheFile) {
  // Files are added from the last choice to the first, so each new file has to win over those
  // already there. The line ends and white space around the keys must be gone.
  write_key("TrainSimWorld6EGS", "egs-key");
  EXPECT_EQ(tsw_client::find_api_key_file(dir_.path()).value(), "egs-key");
  write_key("TrainSimWorld6WGDK", "wgdk-key\r\n");
  EXPECT_EQ(tsw_client::find_api_key_file(dir_.path()).value(), "wgdk-key");
  write_key("TrainSimWorld6", " \tsteam-key\n");
  EXPECT_EQ(tsw_client::find_api_key_file(dir_.path()).value(), "steam-key");
  // The bytes E3 80 80 are U+3000, a wide space, which is trimmed like the ASCII ones. The empty
  // key is the answer even though the other game folders still hold usable keys: the first file
  // found decides.
  write_key("TrainSimWorld6", " \n\t\xE3\x80\x80");
  EXPECT_EQ(tsw_client::find_api_key_file(dir_.path()).value(), "");
}

// An editor that saves UTF-8 with a byte order mark leaves the file looking right; the mark is
// no part of the key.
TEST_F(KeyFileTest, AByteOrderMarkAtTheStartIsNoPartOfTheKey) {
  const auto path = key_path("TrainSimWorld6");
  const struct {
    const char* name;
    std::string contents;
    std::string key;
  } cases[] = {
      {"mark and key", "\xEF\xBB\xBFsteam-key", "steam-key"},
      {"mark, key and line end", "\xEF\xBB\xBFsteam-key\r\n", "steam-key"},
      {"mark only", "\xEF\xBB\xBF", ""},
      {"mark and white space", "\xEF\xBB\xBF \r\n", ""},
  };
  for (const auto& c : cases) {
    write_key("TrainSimWorld6", c.contents);
    // "(failed)" keeps an error apart from the empty key that two of the cases expect.
    EXPECT_EQ(tsw_client::read_api_key_file(path).value_or("(failed)"), c.key) << c.name;
    EXPECT_EQ(tsw_client::find_api_key_file(dir_.path()).value_or("(failed)"), c.key) << c.name;
  }
}

TEST_F(KeyFileTest, MissingAndUnreadableFiles) {
  auto missing = tsw_client::find_api_key_file(dir_.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), TswErrorKind::ApiKeyMissing);
  // With no file in any game folder, the error names the first place looked at.
  EXPECT_EQ(missing.error().file_path(), key_path("TrainSimWorld6"));
  EXPECT_NE(
      missing.error().message().find("TrainSimWorld6/Saved/Config/CommAPIKey.txt \xE2\x80\x94"),
      std::string::npos);

  // Without a documents folder there is no path to name, so the error's path is empty.
  auto no_documents = tsw_client::find_api_key_file(std::nullopt);
  ASSERT_FALSE(no_documents);
  EXPECT_EQ(no_documents.error().kind(), TswErrorKind::ApiKeyMissing);
  EXPECT_TRUE(no_documents.error().file_path().empty());

  // FF never occurs in valid UTF-8. The file is there, so it is reported as unreadable and not as
  // missing.
  write_key("TrainSimWorld6", "key\xFF\xFE");
  auto bad = tsw_client::find_api_key_file(dir_.path());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), TswErrorKind::ApiKeyUnreadable);
  EXPECT_EQ(bad.error().key_file_fault(), tsw_client::KeyFileFault::NotUtf8);
}

// A file the settings name is missing as the game's is when nothing stands at that name, also
// below a folder that is not there or is a file.
TEST_F(KeyFileTest, ANamedFileThatIsNotThereIsMissing) {
  dir_.write("plain.txt", "not a folder");
  // The three paths are a file in a missing folder, a missing file in an existing folder, and a
  // path that runs through a plain file. The system reports the last one with a different error,
  // but it has to count as missing too.
  for (const auto& path : {dir_.path() / "keys" / "mine.txt", dir_.path() / "mine.txt",
                           dir_.path() / "plain.txt" / "mine.txt"}) {
    auto read = tsw_client::read_api_key_file(path);
    ASSERT_FALSE(read) << path;
    EXPECT_EQ(read.error().kind(), TswErrorKind::ApiKeyMissing) << read.error().message();
    EXPECT_EQ(read.error().file_path(), path);
  }
}

TEST_F(KeyFileTest, OnlyASmallRegularFileIsRead) {
  // Each stands where the game's key file should be; none may throw, wait or be read whole.
  const auto path = key_path("TrainSimWorld6");
  using tsw_client::KeyFileFault;
  // `make` puts the object in place of the key file; it runs inside the loop, after the folder has
  // been emptied for its case.
  struct Case {
    const char* name;
    std::function<void()> make;
    KeyFileFault fault;
  };
  const std::vector<Case> cases = {
      {"folder", [&] { std::filesystem::create_directories(path); }, KeyFileFault::NotAFile},
      {"fifo", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, KeyFileFault::NotAFile},
      {"200 MB",
       [&] {
         // Writes three bytes and then stretches the file to 200 MiB, so the test itself never has
         // to write that much.
         std::filesystem::resize_file(
             dir_.write("My Games/TrainSimWorld6/Saved/Config/CommAPIKey.txt", "key"), 200u << 20);
       },
       KeyFileFault::TooLarge},
      {"one byte too many",
       [&] { write_key("TrainSimWorld6", std::string(tsw_client::kApiKeyFileReadLimit + 1, 'k')); },
       KeyFileFault::TooLarge},
  };
  for (const Case& c : cases) {
    // The folder or fifo of the case before would stand in the way. The parent folders are made
    // again because mkfifo does not create them.
    std::filesystem::remove_all(dir_.path() / "My Games");
    std::filesystem::create_directories(path.parent_path());
    c.make();
    auto found = tsw_client::find_api_key_file(dir_.path());
    ASSERT_FALSE(found) << c.name;
    EXPECT_EQ(found.error().kind(), TswErrorKind::ApiKeyUnreadable) << c.name;
    EXPECT_EQ(found.error().key_file_fault(), c.fault) << c.name;
    EXPECT_NE(found.error().message().find(path.string()), std::string::npos) << c.name;
    // Reading the file by name must give the same error as finding it through the documents
    // folder.
    EXPECT_EQ(tsw_client::read_api_key_file(path).error(), found.error()) << c.name;
  }
  // A key of exactly the limit is still read whole; the case above with one byte more was refused.
  std::filesystem::remove_all(dir_.path() / "My Games");
  write_key("TrainSimWorld6", std::string(tsw_client::kApiKeyFileReadLimit, 'k'));
  EXPECT_EQ(tsw_client::read_api_key_file(path)->size(), tsw_client::kApiKeyFileReadLimit);
}

// A key that no request header can carry: the file is unreadable, its error names the file and
// why and never holds the key. A tab inside the key, which a header carries, leaves it a key.
TEST_F(KeyFileTest, AKeyWithAControlCharacterIsAnUnreadableFile) {
  const auto path = key_path("TrainSimWorld6");
  struct Case {
    const char* name;
    std::string key;
  };
  // The keys with a NUL are given with their length, 6 + 1 + 4 = 11 bytes, because a string built
  // from the literal alone would end at the NUL.
  const std::vector<Case> cases = {
      {"NUL", std::string("SECRET\0PART", 11)},
      {"NUL first", std::string("\0SECRETPART", 11)},
      {"SOH", "SECRET\x01PART"},
      {"line feed inside", "SECRET\nPART"},
      {"escape", "SECRET\x1B[0mPART"},
      {"unit separator", "SECRET\x1FPART"},
      {"DEL", "SECRETPART\x7F"},
  };
  for (const Case& c : cases) {
    // The line end is added to every key and must be trimmed before the check; otherwise it would
    // count as the control character and hide what the case is about.
    write_key("TrainSimWorld6", c.key + "\r\n");
    auto found = tsw_client::find_api_key_file(dir_.path());
    ASSERT_FALSE(found) << c.name;
    EXPECT_EQ(found.error().kind(), TswErrorKind::ApiKeyUnreadable) << c.name;
    EXPECT_EQ(found.error().message(),
              "API key file unreadable: " + path.string() +
                  ": the key holds a control character, which no request can carry")
        << c.name;
    EXPECT_EQ(found.error().key_file_fault(), tsw_client::KeyFileFault::ControlCharacter) << c.name;
    EXPECT_EQ(found.error().message().find("SECRET"), std::string::npos) << c.name;
    EXPECT_EQ(tsw_client::read_api_key_file(path).error(), found.error()) << c.name;
  }
  write_key("TrainSimWorld6", "SECRET\tPART\n");
  EXPECT_EQ(tsw_client::read_api_key_file(path).value(), "SECRET\tPART");
}

// --- Against the fake game -----------------------------------------------------------------

// Requests time out only when the fake holds them: after seconds, or, for a client on
// `deadlines_`, when the test lets the time pass.
class TswClientTest : public ::testing::Test {
 protected:
  // The options are handed to the server as it is built, which lets a derived fixture run the same
  // client against a server that behaves differently.
  explicit TswClientTest(fake_tsw::Options options = {}) : server_(options) {}

  // The port comes from the running fake, so the client is pointed at this fixture's server and
  // not at the default port.
  std::shared_ptr<tsw_client::TswClient> make_client(
      std::string key, std::uint32_t timeout_ms = fake_tsw::kRequestTimeoutMs,
      std::shared_ptr<tsw_client::Sleeper> deadline_clock = nullptr) {
    tsw_client::TswConfig config;
    config.port = server_.port();
    config.api_key = std::move(key);
    config.timeout_ms = timeout_ms;
    return tsw_client::TswClient::create(io_.get_executor(), config, std::move(deadline_clock))
        .value();
  }
  // Uses the fake's own key and puts the deadlines on `deadlines_`, so a request of this client
  // runs out of time only when the test advances that clock.
  std::shared_ptr<tsw_client::TswClient> make_held_client(std::uint32_t timeout_ms) {
    return make_client(server_.api_key(), timeout_ms, deadlines_);
  }
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return fake_tsw::block_on(io_, std::move(task));
  }
  // Runs a request of a held client until its deadline is running, lets `after` pass on
  // `deadlines_` and gives what the request came to.
  template <class T>
  T run_held(boost::asio::awaitable<T> task, std::chrono::milliseconds after) {
    // The coroutine makes progress only while run_until drives `io_`; its result or exception is
    // kept in the future.
    auto outcome = boost::asio::co_spawn(io_, std::move(task), boost::asio::use_future);
    // The time must not be advanced before the deadline is pending, or the advance would be spent
    // with nothing waiting on it. Exactly one is expected, so no other request may be waiting on
    // this clock.
    EXPECT_TRUE(fake_tsw::run_until(io_, [&] { return deadlines_->pending().size() == 1; }))
        << "the request's deadline never began";
    deadlines_->advance(after);
    // get() on a future that is not ready would block for good, as nothing would be running `io_`
    // any more. Throwing ends the test with a reason instead.
    if (!fake_tsw::run_until(io_,
                             [&] { return outcome.wait_for(0s) == std::future_status::ready; }))
      throw std::runtime_error("the request did not end once its deadline passed");
    return outcome.get();
  }
  // Answers the next request below the prefix with this status and body.
  void answer_next(const std::string& prefix, unsigned status, std::string body) {
    // next(1) uses the answer up with one request, after which the fake answers normally again.
    // Several answers may be set up for successive requests.
    server_.add_fault(Fault::answer(prefix, status, std::move(body)).next(1));
  }

  // The order of the members matters: `client_` is built last from the server's port and key and
  // from `io_`, and is destroyed before them.
  fake_tsw::Server server_;
  boost::asio::io_context io_;
  std::shared_ptr<tsw_client::ManualSleeper> deadlines_ =
      std::make_shared<tsw_client::ManualSleeper>();
  std::shared_ptr<tsw_client::TswClient> client_ = make_client(server_.api_key());
};

TEST_F(TswClientTest, ReadsAndWritesEndpoints) {
  server_.set_value(kThrottle, 0.25);
  auto value = run(client_->get(EndpointPath(kThrottle)));
  ASSERT_TRUE(value) << value.error().message();
  EXPECT_EQ(*value, json(0.25));

  ASSERT_TRUE(run(client_->set(EndpointPath(kThrottle), json(0.75))));
  EXPECT_EQ(server_.value(kThrottle), json(0.75));
  // A dotted path outside the actor is sent as it stands, which the third target below confirms.
  ASSERT_TRUE(run(client_->set(EndpointPath("WeatherManager.Temperature"), json(-2))));
  auto log = server_.requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].target, "/get/CurrentDrivableActor/Throttle(Lever).InputValue");
  EXPECT_EQ(log[1].method, "PATCH");
  EXPECT_EQ(log[1].target, "/set/CurrentDrivableActor/Throttle(Lever).InputValue?Value=0.75");
  EXPECT_EQ(log[2].target, "/set/WeatherManager.Temperature?Value=-2");
  EXPECT_EQ(log[0].key, server_.api_key());
  EXPECT_EQ(log[0].connection, log[2].connection);  // one kept-alive connection
  EXPECT_GT(client_->rtt_samples().count, 0u);
}

TEST_F(TswClientTest, ReadFailuresNameTheEndpoint) {
  auto missing = run(client_->get(EndpointPath("CurrentDrivableActor/Nope.InputValue")));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "Node CurrentDrivableActor/Nope.InputValue not found in the TSW6 tree");
  // The node exists but holds null. That is an error of its own, distinct from the missing node
  // above.
  server_.set_value(kThrottle, nullptr);
  auto null_value = run(client_->get(EndpointPath(kThrottle)));
  ASSERT_FALSE(null_value);
  EXPECT_EQ(null_value.error().message(),
            "Endpoint returned null \xE2\x80\x94 feature not active on current locomotive");
  // A refused write is reported as a missing node, even though this endpoint can be read.
  auto read_only = run(client_->set(EndpointPath("CurrentDrivableActor.ObjectClass"), json("x")));
  ASSERT_FALSE(read_only);
  EXPECT_EQ(read_only.error(), TswError::node_not_found("CurrentDrivableActor.ObjectClass"));
}

// Each case fills either `value` or `error`; the test looks at `value` first and reads `error`
// only when there is none.
struct ReadCase {
  std::string body;
  std::optional<json> value;         // the read's value, or
  std::optional<std::string> error;  // its error's display text
};

// Combines the fixture's server and client with one body per case.
class ReadChoiceTest : public TswClientTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadChoiceTest, ChoosesTheValue) {
  // The status is 200 in every case, so the body alone decides between value and error.
  answer_next("/get/", 200, GetParam().body);
  auto r = run(client_->get(EndpointPath("A.B")));
  if (GetParam().value) {
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, *GetParam().value);
  } else {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), *GetParam().error);
  }
}

// One text for several situations: no value at all, a null "Value", an empty "Values", and the
// game's message that its function returned no valid data.
const std::string kNull =
    "Endpoint returned null \xE2\x80\x94 feature not active on current locomotive";

// "Value" wins over "Values" unless it is null. A "Values" with a single member gives that member
// bare, whatever its name and even when it is null; with several members the whole object is the
// value. Of the verdicts, "Error" means a missing node unless its message is the one about valid
// data, and an unknown verdict becomes status 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadChoiceTest,
    ::testing::Values(
        ReadCase{R"({"Result":"Success","Value":42})", json(42), {}},
        ReadCase{R"({"Result":"Success","Values":{"InputValue":0.25}})", json(0.25), {}},
        ReadCase{R"({"Result":"Success","Values":{"b":1,"a":2,"ab":3}})",
                 json{{"a", 2}, {"ab", 3}, {"b", 1}},
                 {}},
        ReadCase{R"({"Result":"Success","Value":7,"Values":{"x":8}})", json(7), {}},
        ReadCase{R"({"Result":"Success","Value":null,"Values":{"x":8}})", json(8), {}},
        ReadCase{R"({"Result":"Success","Values":{"x":null}})", json(nullptr), {}},
        ReadCase{R"({"Result":"Success"})", {}, kNull},
        ReadCase{R"({"Result":"Success","Value":null})", {}, kNull},
        ReadCase{R"({"Result":"Success","Values":{}})", {}, kNull},
        ReadCase{R"({"Result":"Error","Message":"The function failed to return valid data."})",
                 {},
                 kNull},
        ReadCase{
            R"({"Result":"Error","Message":"other"})", {}, "Node A.B not found in the TSW6 tree"},
        ReadCase{R"({"Result":"Unauthorised"})",
                 {},
                 "Authentication failed: check CommAPIKey.txt matches the running game"},
        ReadCase{R"({"Result":"Maybe"})", {}, "HTTP error: status 0"},
        ReadCase{
            "", {}, "Failed to decode response: EOF while parsing a value at line 1 column 0"}));

TEST_F(TswClientTest, StatusesByContext) {
  // The status decides before the body is parsed: "not json" causes no decoding fault here.
  answer_next("/get/", 404, "not json");
  EXPECT_EQ(run(client_->get(EndpointPath("A.B"))).error(), TswError::node_not_found("A.B"));
  answer_next("/get/", 403, "");
  EXPECT_EQ(run(client_->get(EndpointPath("A.B"))).error(), TswError::unauthorised());
  answer_next("/info", 404, "");
  // The same 404 means something else for each kind of request: a missing node for a read, a plain
  // status for the game info, a missing subscription for a subscription read.
  EXPECT_EQ(run(client_->info()).error(), TswError::http_status(404));
  answer_next("/subscription", 404, "");
  EXPECT_EQ(run(client_->read_subscription(20)).error().message(),
            "Subscription 20 does not exist on the server");

  // The count is compared with its earlier value because the requests above have already added
  // samples.
  const auto samples = client_->rtt_samples().count;
  answer_next("/info", 500, "");
  EXPECT_EQ(run(client_->info()).error(), TswError::http_status(500));
  EXPECT_EQ(client_->rtt_samples().count, samples + 1);  // an answered failure is a sample
}

TEST_F(TswClientTest, WrongAndEmptyKeys) {
  auto wrong = make_client("not-the-key");
  EXPECT_EQ(run(wrong->info()).error(), TswError::unauthorised());
  auto empty = make_client("");
  EXPECT_EQ(run(empty->info()).error(), TswError::unauthorised());
  // An empty key is still sent, as a header with an empty value, which the log shows as "" and not
  // as an absent header.
  auto log = server_.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].key, std::optional<std::string>(""));
  // A key that no header can carry fails on the client's side: the server's count stays at 2.
  auto control = make_client("key\x01");
  EXPECT_EQ(run(control->info()).error().kind(), TswErrorKind::Network);
  EXPECT_EQ(server_.request_count(), 2u);
}

// A client built without a key because its key file could not be read: the game's refusal of
// the empty key is that failure, on every call; other failures stay what they are.
TEST_F(TswClientTest, ARefusalOfAClientWithoutAKeyFileIsTheKeyFilesFailure) {
  const auto missing = TswError::api_key_missing("/home/u/Documents/My Games/CommAPIKey.txt");
  tsw_client::TswConfig config;
  config.port = server_.port();
  config.timeout_ms = fake_tsw::kRequestTimeoutMs;
  // The key itself stays empty. This stored error is what a refusal is replaced with.
  config.api_key_error = missing;
  auto keyless = tsw_client::TswClient::create(io_.get_executor(), config).value();
  const EndpointPath path(kThrottle);
  // One call of each kind, since each has to translate the refusal.
  EXPECT_EQ(run(keyless->info()).error(), missing);
  EXPECT_EQ(run(keyless->get(path)).error(), missing);
  EXPECT_EQ(run(keyless->set(path, 0.5)).error(), missing);
  EXPECT_EQ(run(keyless->list("Root/CurrentDrivableActor")).error(), missing);
  EXPECT_EQ(run(keyless->subscribe(path, 7)).error(), missing);
  EXPECT_EQ(run(keyless->read_subscription(7)).error(), missing);
  EXPECT_EQ(run(keyless->delete_subscription(7)).error(), missing);
  EXPECT_EQ(run(keyless->list_subscription_ids()).error(), missing);
  EXPECT_EQ(missing.message(),
            "API key file not found at /home/u/Documents/My Games/CommAPIKey.txt \u2014 launch "
            "TSW6 once with -HTTPAPI to generate it");

  // The verdict "Unauthorised" in an answer is the same refusal.
  answer_next("/get", 200, R"({"Result":"Unauthorised"})");
  EXPECT_EQ(run(keyless->get(path)).error(), missing);
  // Only a refusal is translated: a 500 is still reported as a 500, key file or not.
  answer_next("/info", 500, "");
  EXPECT_EQ(run(keyless->info()).error(), TswError::http_status(500));
  // A key that was read and is refused stays a refusal.
  EXPECT_EQ(run(make_client("")->info()).error(), TswError::unauthorised());
}

TEST_F(TswClientTest, TransportFailures) {
  auto held = make_held_client(250);
  // This fault is not limited to one request, so it has to be cleared before the next step.
  server_.add_fault(Fault::hang("/info"));
  auto hung = run_held(held->info(), 250ms);
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().message(), "Request timed out after 250 ms");
  // A request that timed out had no answer and therefore leaves no sample, unlike an answered
  // failure.
  EXPECT_EQ(held->rtt_samples().count, 0u);
  server_.clear_faults();

  // Running out of time in the body is the same time-out as in the head.
  server_.add_fault(Fault::stall_body("/info"));
  EXPECT_EQ(run_held(held->info(), 250ms).error(), TswError::timeout(250));
  server_.clear_faults();
  // The head has come when send returns: only the body's reading is left to time out.
  server_.add_fault(Fault::stall_body("/list"));
  // This request brings its own limit of 300 ms, and run() is enough because the head arrives
  // without any time passing. check_answer then reads the body, and the time-out it reports is
  // still those 300 ms.
  auto head = run(held->send(held->build_request(http::Method::Get, "list"), 300));
  ASSERT_TRUE(head) << head.error().message();
  EXPECT_EQ(
      run_held(tsw_client::check_answer(std::move(*head), tsw_client::AnswerContext::general()),
               300ms)
          .error(),
      TswError::timeout(300));
  server_.clear_faults();
  // A connection closed by the server is a general network failure; only a refused connection,
  // tested below, has a kind of its own.
  server_.add_fault(Fault::disconnect("/info"));
  EXPECT_EQ(run(client_->info()).error().kind(), TswErrorKind::Network);
  server_.clear_faults();

  const auto samples = client_->rtt_samples().count;
  // Nothing accepts connections from here on, so this step has to come last among those that use
  // the server.
  server_.stop_listening();
  auto refused = run(client_->info());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), TswError::connection_refused("127.0.0.1", server_.port()));
  EXPECT_EQ(client_->rtt_samples().count, samples);

  // The host is not judged when the client is created; the failure comes with the first request.
  tsw_client::TswConfig spaced;
  spaced.host = "bad host";
  auto odd = tsw_client::TswClient::create(io_.get_executor(), spaced);
  ASSERT_TRUE(odd);
  EXPECT_EQ(run((*odd)->info()).error().kind(), TswErrorKind::Network);
}

// A clock that moves a millisecond each time it is read again with no wait begun in between,
// as by work that keeps checking its deadline (decoding); reads that are followed by a wait
// (each read of the socket races one) leave it where it is.
class ClockMovedByWatching final : public runtime::Sleeper {
 public:
  common::MonoInstant now() const override {
    // now() is const but moves the time, which is why the members it touches are mutable.
    std::lock_guard lock(mutex_);
    // After a wait has begun, successive reads give t, t + 1 ms, t + 2 ms: the first is free and
    // each further one costs a millisecond.
    if (watched_) at_ += 1ms;
    watched_ = true;
    return at_;
  }
  boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) override {
    {
      // The lock covers only the flag and is released before the wait starts.
      std::lock_guard lock(mutex_);
      watched_ = false;
    }
    // Nobody advances `never_`, so a deadline raced against a socket read never wins by itself;
    // time runs out only through repeated reads of the clock.
    return never_.sleep_for(duration);
  }

 private:
  mutable std::mutex mutex_;
  mutable bool watched_ = false;
  mutable common::MonoInstant at_{};
  runtime::ManualSleeper never_;
};

// An answer is held in size, and what is read of it is decoded within the request's time.
TEST_F(TswClientTest, LargeAnswersAreBoundedAndDecodedWithinTheDeadline) {
  // Builds a JSON array of zeros that stays just below the given size: for 8 the loop stops at
  // "[0,0,0" and the result has 7 bytes.
  auto zeros = [](std::size_t bytes) {
    std::string list = "[0";
    while (list.size() + 3 < bytes) list += ",0";
    return list + "]";
  };
  const std::string big_value = R"({"Result":"Success","Value":)" + zeros(1u << 20) + "}";
  // With nearly 1 MiB of zeros and the text around them, this body is over the size limit for a
  // read and is refused for its size, whatever the time left.
  answer_next("/get/", 200, big_value);
  auto refused = run(client_->get(EndpointPath(kThrottle)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), TswErrorKind::Network);
  EXPECT_NE(refused.error().message().find("exceeds the limit"), std::string::npos)
      << refused.error().message();

  // A listing may be larger. One long text keeps its decoding short on a slow build, so that
  // only the size is tried here.
  const std::string big_listing = R"({"Result":"Success","NodeName":"Root","Nodes":[],"Extra":")" +
                                  std::string(2u << 20, 'a') + "\"}";
  answer_next("/list", 200, big_listing);
  EXPECT_TRUE(run(client_->list("Root")));

  // With the clock above, the 1000 ms are used up by a number of deadline checks and not by real
  // time, so the result does not depend on how fast the machine is.
  tsw_client::TswConfig config;
  config.port = server_.port();
  config.api_key = server_.api_key();
  config.timeout_ms = 1000;
  auto watched = tsw_client::TswClient::create(io_.get_executor(), config,
                                               std::make_shared<ClockMovedByWatching>())
                     .value();
  // 900 KiB is within the size limit, so the error must be the time-out that decoding ran into.
  answer_next("/get/", 200, R"({"Result":"Success","Value":)" + zeros(900u << 10) + "}");
  auto cut = run(watched->get(EndpointPath(kThrottle)));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), TswError::timeout(1000));
  // The same client still reads a small answer: each request gets its own 1000 ms, although the
  // clock has moved on.
  answer_next("/get/", 200, R"({"Result":"Success","Value":[0,0,0]})");
  auto small = run(watched->get(EndpointPath(kThrottle)));
  ASSERT_TRUE(small) << small.error().message();
  EXPECT_EQ(*small, json::array({0, 0, 0}));

  // A listing that its deadline overtakes is that listing's time-out, not asked again of the
  // root listing.
  server_.clear_requests();
  answer_next("/list/Big", 200, R"({"NodeName":"Big","Extra":)" + zeros(1400u << 10) + "}");
  // The client's own 1000 ms are below the floor for listings, so the error names the floor. The
  // single request counted below shows that no root listing was asked for.
  auto late = run(watched->list("Root/Big"));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), TswError::timeout(tsw_client::kListTimeoutFloorMs));
  EXPECT_EQ(server_.request_count(), 1u);
}

TEST_F(TswClientTest, OutsideTextCannotChangeTheAddressedResource) {
  server_.set_value("CurrentDrivableActor/A?b#c&d.X", 1);
  // The "?", "#" and "&" belong to the node's name. The logged path holds them again and the query
  // is empty, so none of them ended the path or began a query.
  auto odd = run(client_->get(EndpointPath("CurrentDrivableActor/A?b#c&d.X")));
  ASSERT_TRUE(odd) << odd.error().message();
  auto log = server_.requests();
  EXPECT_EQ(log.back().path, "/get/CurrentDrivableActor/A?b#c&d.X");
  EXPECT_TRUE(log.back().query.empty());

  server_.add_endpoint("WeatherManager", {"Note", "", "String", true, {}});
  // Unescaped, the "&" would add a second pair and the "#" would cut the value short; one pair
  // must arrive with the text complete.
  ASSERT_TRUE(run(client_->set(EndpointPath("WeatherManager.Note"), json("1&Other=2#x?"))));
  log = server_.requests();
  ASSERT_EQ(log.back().query.size(), 1u);
  EXPECT_EQ(log.back().query_value("Value"), "1&Other=2#x?");
  EXPECT_EQ(server_.value("WeatherManager.Note"), json("1&Other=2#x?"));

  // What a form decoder reads otherwise arrives as written.
  for (const json& value : {json("a+b"), json("50%41 %"), json(1e20), json(-2.5e-30)}) {
    // 1e20 is among the values because the JSON writer spells it 1e+20, whose "+" would arrive as
    // a space if it were not escaped.
    ASSERT_TRUE(run(client_->set(EndpointPath("WeatherManager.Note"), value))) << value;
    EXPECT_EQ(server_.value("WeatherManager.Note"), value);
  }
  // A "+" in a path needs the same care as one in a value.
  server_.set_value("CurrentDrivableActor/A+B.X", 3);
  auto plus = run(client_->get(EndpointPath("CurrentDrivableActor/A+B.X")));
  ASSERT_TRUE(plus) << plus.error().message();
  EXPECT_EQ(*plus, json(3));

  // Compared at the end to show that none of the refused paths below caused a request.
  const auto before = server_.request_count();
  // The three spell the climb in different ways: plain, with a backslash as separator, and
  // percent-encoded. The last becomes ".." already when the EndpointPath is built.
  for (const char* path : {"CurrentDrivableActor/../../info", "..\\info.X", "A/%2e%2e/list.X"}) {
    auto refused = run(client_->get(EndpointPath(path)));
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error().kind(), TswErrorKind::NodeNotFound) << path;
    EXPECT_FALSE(run(client_->set(EndpointPath(path), json(1))));
    EXPECT_FALSE(run(client_->subscribe(EndpointPath(path), 1)));
  }
  EXPECT_FALSE(run(client_->list("CurrentDrivableActor/../..")));
  EXPECT_EQ(server_.request_count(), before);
}

TEST_F(TswClientTest, ManyRequestsAtOnce) {
  int done = 0;
  for (int i = 0; i < 8; ++i) {
    // All eight are started before any of them runs, so they overlap on the one client. `done` and
    // the captured fixture must live until they finish, which the wait below sees to.
    boost::asio::co_spawn(
        io_,
        [&]() -> boost::asio::awaitable<void> {
          auto r = co_await client_->get(EndpointPath(kThrottle));
          EXPECT_TRUE(r);
          ++done;
        },
        boost::asio::detached);
  }
  EXPECT_TRUE(fake_tsw::run_until(io_, [&] { return done == 8; }));
  // Connections may be reused, but no more than one for each request may be left idle.
  EXPECT_LE(client_->http()->idle_connections(), 8u);
}

TEST_F(TswClientTest, AverageDoesNotWaitForTheLock) {
  ASSERT_TRUE(run(client_->info()));
  EXPECT_EQ(client_->average_rtt_ms(), client_->rtt_samples().mean());
  auto held = client_->lock_rtt_for_test();
  // Starts at 1 so that the 0 below must have been written by the thread.
  std::uint32_t seen = 1;
  // Another thread asks while this one holds the lock. The average is then 0 at once, and if it
  // waited for the lock, join() would never return.
  std::thread([&] { seen = client_->average_rtt_ms(); }).join();
  EXPECT_EQ(seen, 0u);
}

// --- Listing -------------------------------------------------------------------------------

TEST_F(TswClientTest, ListsTheTree) {
  auto root = run(client_->list("Root"));
  ASSERT_TRUE(root) << root.error().message();
  const auto* actor = tsw_client::find_node_by_path(*root, "Root/CurrentDrivableActor");
  ASSERT_NE(actor, nullptr);
  EXPECT_GE(actor->children.size(), 24u);
  // The path is given without "Root/", yet the node that comes back carries its full path.
  auto node = run(client_->list("CurrentDrivableActor/Throttle(Lever)"));
  ASSERT_TRUE(node) << node.error().message();
  EXPECT_EQ(node->path, "Root/CurrentDrivableActor/Throttle(Lever)");
  EXPECT_EQ(node->endpoints.front(), (tsw_client::ListEndpoint{"InputValue", "Float", true}));
  EXPECT_EQ(server_.requests().back().target, "/list/CurrentDrivableActor/Throttle%28Lever%29");
}

TEST_F(TswClientTest, ListingFallsBackToTheRootListing) {
  // The longer prefix leaves the plain "/list" alone, so the second request gets the fake's real
  // root listing and the node can be found in it.
  answer_next("/list/CurrentFormation", 405, "");
  auto node = run(client_->list("CurrentFormation"));
  ASSERT_TRUE(node) << node.error().message();
  EXPECT_EQ(node->path, "Root/CurrentFormation");
  auto log = server_.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].target, "/list");
}

TEST_F(TswClientTest, AFallbackRootListingWithoutThePathIsNodeNotFound) {
  answer_next("/list/Nowhere", 404, "");
  // This root listing is well-formed but knows only "C", so the search in it finds nothing. The
  // error then names the path as the caller wrote it, with "Root/".
  answer_next("/list", 200, R"({"Nodes":[{"NodeName":"C"}]})");
  auto node = run(client_->list("Root/Nowhere"));
  ASSERT_FALSE(node);
  EXPECT_EQ(node.error(), TswError::node_not_found("Root/Nowhere"));
}

// Only a refused path form or an answer without the node is asked of the root listing, which
// holds every top-level node: any other failure would come back as that node, empty.
TEST_F(TswClientTest, AFailedListingIsNeverAnsweredFromTheRootListing) {
  // `error` is what must reach the caller unchanged, with a single request made.
  struct Case {
    const char* name;
    unsigned status;
    const char* body;
    TswError error;
  };
  const Case cases[] = {
      {"server error", 500, "", TswError::http_status(500)},
      {"unavailable", 503, "busy", TswError::http_status(503)},
      {"refused key", 403, "", TswError::unauthorised()},
      {"not JSON", 200, "{", TswError::decode("EOF while parsing an object at line 1 column 1")},
      {"unknown verdict", 200, R"({"Result":"Busy"})", TswError::http_status(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case so that the count below covers this listing alone.
    server_.clear_requests();
    answer_next("/list/CurrentDrivableActor", c.status, c.body);
    auto node = run(client_->list("Root/CurrentDrivableActor"));
    ASSERT_FALSE(node) << "answered with " << node->children.size() << " children";
    EXPECT_EQ(node.error(), c.error);
    EXPECT_EQ(server_.request_count(), 1u);
  }
  // A refused form, and an answer that lacks the node, still go to the root listing.
  for (unsigned status : {400u, 404u, 405u}) {
    server_.clear_requests();
    answer_next("/list/CurrentDrivableActor", status, "");
    EXPECT_TRUE(run(client_->list("Root/CurrentDrivableActor"))) << status;
    EXPECT_EQ(server_.request_count(), 2u) << status;
  }
  server_.clear_requests();
  // An "Error" verdict with status 200 also means that the node was not found, so a second request
  // goes to the root listing.
  answer_next("/list/CurrentDrivableActor", 200, R"({"Result":"Error"})");
  EXPECT_TRUE(run(client_->list("Root/CurrentDrivableActor")));
  EXPECT_EQ(server_.request_count(), 2u);
}

TEST_F(TswClientTest, ListingErrorsWithoutFallback) {
  // The root listing itself has nothing to fall back to, so its failure is final after one
  // request.
  answer_next("/list", 500, "");
  EXPECT_EQ(run(client_->list("Root")).error(), TswError::http_status(500));
  EXPECT_EQ(server_.request_count(), 1u);
  server_.stop_listening();
  EXPECT_EQ(run(client_->list("X")).error().kind(), TswErrorKind::ConnectionRefused);
}

TEST_F(TswClientTest, ListingsWaitAtLeastTwoSeconds) {
  // The client's 250 ms are below the floor for listings. The listing case must therefore wait
  // 2000 ms, while a read keeps the 250 ms.
  auto client = make_held_client(250);
  // `request` gives text so that a listing and a read, whose results differ in type, fit the same
  // table.
  struct Case {
    const char* name;
    const char* prefix;
    std::function<boost::asio::awaitable<std::string>()> request;
    std::chrono::milliseconds deadline;
  };
  const Case cases[] = {
      {"listing", "/list",
       [&]() -> boost::asio::awaitable<std::string> {
         auto r = co_await client->list("Root");
         co_return r ? "answered" : r.error().message();
       },
       2000ms},
      {"read", "/get",
       [&]() -> boost::asio::awaitable<std::string> {
         auto r = co_await client->get(EndpointPath(kThrottle));
         co_return r ? "answered" : r.error().message();
       },
       250ms},
  };
  for (const auto& c : cases) {
    server_.add_fault(Fault::hang(c.prefix).next(1));
    // Started by hand and not through run_held, because the test has to look at the deadline
    // between two advances.
    auto outcome = boost::asio::co_spawn(io_, c.request(), boost::asio::use_future);
    auto ended = [&] { return outcome.wait_for(0s) == std::future_status::ready; };
    ASSERT_TRUE(fake_tsw::run_until(io_, [&] { return deadlines_->pending().size() == 1; }))
        << c.name;
    // Stops one millisecond short of the deadline: 1999 ms for the listing, 249 ms for the read.
    deadlines_->advance(c.deadline - 1ms);
    // The fake holds the request: only its deadline, not yet passed, could end it.
    EXPECT_EQ(deadlines_->pending(), std::vector<std::chrono::milliseconds>{c.deadline})
        << c.name << " ended before its deadline";
    // The last millisecond completes the deadline, and the request must now end with the time-out
    // that names its full length.
    deadlines_->advance(1ms);
    ASSERT_TRUE(fake_tsw::run_until(io_, ended, 5s)) << c.name;
    EXPECT_EQ(outcome.get(),
              "Request timed out after " + std::to_string(c.deadline.count()) + " ms")
        << c.name;
  }
}

// --- Subscriptions -------------------------------------------------------------------------

TEST_F(TswClientTest, SubscribesReadsAndDeletes) {
  const EndpointPath throttle("CurrentDrivableActor/Throttle(Lever).InputValue");
  server_.set_value(kThrottle, 0.5);
  // Both endpoints go under the id 10, so a single read of that id returns two entries, in the
  // order in which they were subscribed.
  ASSERT_TRUE(run(client_->subscribe(throttle, 10)));
  ASSERT_TRUE(
      run(client_->subscribe(EndpointPath("CurrentDrivableActor.Function.HUD_GetSpeed"), 10)));
  // The path form carries the endpoint in the target and only the id in the query. The POST has no
  // body but still states a length of 0.
  auto first = server_.requests().front();
  EXPECT_EQ(first.method, "POST");
  EXPECT_EQ(first.target,
            "/subscription/CurrentDrivableActor/Throttle(Lever).InputValue?Subscription=10");
  EXPECT_EQ(first.header("Content-Length"), "0");
  EXPECT_TRUE(first.body.empty());

  auto values = run(client_->read_subscription(10));
  ASSERT_TRUE(values) << values.error().message();
  EXPECT_EQ(values->requested_subscription_id, 10u);
  ASSERT_EQ(values->entries.size(), 2u);
  EXPECT_EQ(values->entries[0].path, kThrottle);
  EXPECT_EQ(values->entries[0].values->at("InputValue"), json(0.5));
  EXPECT_EQ(server_.requests().back().target, "/subscription?Subscription=10");

  // A second id shows that deleting 10 leaves 20 in place; the ids are listed in ascending order.
  ASSERT_TRUE(run(client_->subscribe(throttle, 20)));
  EXPECT_EQ(run(client_->list_subscription_ids()).value(), (std::vector<std::uint32_t>{10, 20}));
  ASSERT_TRUE(run(client_->delete_subscription(10)));
  EXPECT_EQ(server_.requests().back().method, "DELETE");
  EXPECT_EQ(server_.requests().back().target, "/subscription?Subscription=10");
  // Once deleted, the id gives the same error whether it is read or deleted again.
  EXPECT_EQ(run(client_->read_subscription(10)).error(), TswError::no_such_subscription(10));
  EXPECT_EQ(run(client_->delete_subscription(10)).error(), TswError::no_such_subscription(10));
  ASSERT_TRUE(run(client_->delete_subscription(20)));
  EXPECT_TRUE(run(client_->list_subscription_ids()).value().empty());
}

TEST_F(TswClientTest, SubscribeAnswers) {
  const EndpointPath path(kThrottle);
  // An empty body with status 200 is a success here, since there is nothing to report.
  answer_next("/subscription/", 200, "");
  EXPECT_TRUE(run(client_->subscribe(path, 1)));
  answer_next("/subscription/", 200, R"({"Result":"Error","Message":"x"})");
  EXPECT_EQ(run(client_->subscribe(path, 1)).error(), TswError::http_status(0));
  // Two spaces are not an empty body: they go to the decoder, which finds no value in them.
  answer_next("/subscription/", 200, "  ");
  EXPECT_EQ(run(client_->subscribe(path, 1)).error().kind(), TswErrorKind::Decode);
  server_.clear_requests();
  // A refused key would be refused in the other form too, so the query form is not tried and one
  // request is counted.
  answer_next("/subscription/", 401, "");
  EXPECT_EQ(run(client_->subscribe(path, 1)).error(), TswError::unauthorised());
  EXPECT_EQ(server_.request_count(), 1u);
  answer_next("/subscription/", 402, "");
  EXPECT_EQ(run(client_->subscribe(path, 1)).error(), TswError::http_status(402));
  // The 400 answers the path form and sends the client on to the query form; the 404 answers that
  // one, and the later status is what the caller sees.
  answer_next("/subscription", 400, "");
  answer_next("/subscription", 404, "");
  EXPECT_EQ(run(client_->subscribe(path, 1)).error(), TswError::http_status(404));
}

TEST_F(TswClientTest, SubscriptionListingFaults) {
  // No ids and no empty list either: this must be an error, because an empty result would claim
  // that there are no subscriptions.
  answer_next("/listsubscriptions", 200, R"({"Result":"Success"})");
  EXPECT_EQ(run(client_->list_subscription_ids()).error().message(),
            "Failed to decode response: could not extract subscription ids from /listsubscriptions "
            "payload");
  // The whole body has to be one JSON value; the second array starts at byte 5 and spoils the
  // first one, which alone would have given an id.
  answer_next("/listsubscriptions", 200, "[1] [2]");
  EXPECT_EQ(run(client_->list_subscription_ids()).error().message(),
            "Failed to decode response: trailing characters at line 1 column 5");
  answer_next("/listsubscriptions", 404, "");
  EXPECT_EQ(run(client_->list_subscription_ids()).error(), TswError::http_status(404));
}

// Runs the fixture against a server that has the path form of subscribing switched off.
class QueryFormTest : public TswClientTest {
 protected:
  // Static because the options are needed for the base class, before any member of this object
  // exists.
  static fake_tsw::Options query_form_only() {
    fake_tsw::Options o;
    o.subscription_path_form = false;
    return o;
  }
  QueryFormTest() : TswClientTest(query_form_only()) {}
};

TEST_F(QueryFormTest, SubscribeFallsBackToTheQueryForm) {
  ASSERT_TRUE(
      run(client_->subscribe(EndpointPath("CurrentDrivableActor/Throttle.InputValue"), 10)));
  // The log shows both attempts: the path form, which this server refuses, and then the query
  // form, in which the path is a query value and its "/" is written as %2F.
  auto log = server_.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].method, "POST");
  EXPECT_EQ(log[1].target,
            "/subscription?Subscription=10&Path=CurrentDrivableActor%2FThrottle.InputValue");
  EXPECT_EQ(log[1].key, server_.api_key());
  // The subscription is registered under the normal path, so the escaping was undone on the
  // server's side.
  EXPECT_EQ(server_.subscriptions().at(10),
            std::vector<std::string>{"CurrentDrivableActor/Throttle.InputValue"});
}

// --- Probe ---------------------------------------------------------------------------------

TEST_F(TswClientTest, ProbeGivesTheGameInfo) {
  auto info = run(client_->info());
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->game_build_number, fake_tsw::kBuildNumber);
  EXPECT_EQ(info->api_version, fake_tsw::kApiVersion);
  EXPECT_EQ(info->game_name, "Train Sim World 6");
  // An answer without "Meta" is a decoding failure although its status is 200.
  answer_next("/info", 200, "{}");
  EXPECT_EQ(run(client_->info()).error().message(),
            "Failed to decode response: missing field `Meta` at line 1 column 2");
  // A 204 counts as an answer, so its empty body goes to the decoder and fails there and not as a
  // status.
  answer_next("/info", 204, "");
  EXPECT_EQ(run(client_->info()).error().kind(), TswErrorKind::Decode);
}

}  // namespace
