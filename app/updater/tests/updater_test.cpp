/*
 * Drives the updater plug-in from check to installed file against a local HTTPS server that serves
 * a manifest and a package. The plug-in works on an io_context run by a second thread, while the
 * test thread sends commands through call() and blocks until the reply arrives; events are
 * collected under a mutex. A check answers a handle, the rid, which the download and install
 * commands take, so a check has to come first. After a refusal the tests look at the program's
 * bytes and often at its folder, to see that nothing was changed or left behind. The last test
 * calls replace_program directly.
 */
#include "app/updater/updater.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <thread>

#include "testing/temp_dir.hpp"
#include "testing/update_fake/update_fake.hpp"

namespace app::updater {
namespace {

using namespace std::chrono_literals;

// Both outcomes arrive as JSON text, so an error is compared as a JSON string.
struct Answer {
  bool ok = false;
  nlohmann::json value;  // the result, or the error text
};

// Each test gets its own folder, key pair, server and plug-in, so nothing carries over from one
// test to the next.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    target_ = dir() / "kestrelink";
    // The file must exist before its mode is set. 0750 is later expected on the installed program,
    // which shows that the old mode is carried over.
    write_target(kOld);
    ::chmod(target_.c_str(), 0750);
    // The offered 3.4.0 is above the 3.3.6 of options_for, so by default a check finds an update.
    server_.put("/kestrelink/latest.json", manifest("3.4.0"));
    server_.put("/pkg/kestrelink", {200, kNew, "application/octet-stream"});
    plugin_ = make_plugin(server_.url("/kestrelink/latest.json"));
    thread_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    // Stopping makes run() return even if operations are still pending. The join has to come
    // before the members go away: the loop uses them, and destroying a joinable std::thread ends
    // the process.
    work_.reset();
    io_.stop();
    thread_.join();
  }

  UpdaterOptions options_for(std::string endpoint) {
    UpdaterOptions options;
    options.endpoint = std::move(endpoint);
    options.public_key = key_.public_key_base64();
    options.current_version = "3.3.6";
    options.target = target_;
    // Makes the plug-in accept the fake server's certificate.
    options.http.tls_roots_pem = server_.roots_pem();
    return options;
  }
  std::shared_ptr<UpdaterPlugin> make_plugin(std::string endpoint) {
    return make_plugin(options_for(std::move(endpoint)));
  }
  std::shared_ptr<UpdaterPlugin> make_plugin(const UpdaterOptions& options) {
    // The callback can run on the io thread while a test reads events_, hence the lock. The final
    // value() throws if creation is refused, so this helper suits only options that create()
    // accepts.
    return UpdaterPlugin::create(io_.get_executor(), options,
                                 [this](std::string_view event, std::string payload) {
                                   std::lock_guard lock(mutex_);
                                   events_.emplace_back(event, nlohmann::json::parse(payload));
                                 })
        .value();
  }

  // With no url the manifest points at this server's package, and with no signature it carries one
  // made for kNew under the given version. A test that serves other bytes must pass a matching
  // signature itself, or the install fails at verification.
  tls_fake::HttpsReply manifest(std::string version, std::string url = "",
                                std::optional<std::string> signature = std::nullopt) {
    if (url.empty()) url = server_.url("/pkg/kestrelink");
    nlohmann::json doc{{"version", version},
                       {"notes", "Faster start\r\n"},
                       {"pub_date", "2026-12-01T10:00:00Z"},
                       {"platforms",
                        {{std::string(platform_keys()[0]),
                          {{"url", url},
                           {"signature", signature.value_or(key_.sign_release(
                                             kNew, version, platform_keys()[0]))}}}}}};
    return {200, doc.dump()};
  }

  // Calls a command of the plug-in and waits for its one answer.
  Answer call(UpdaterPlugin& plugin, std::string_view command, nlohmann::json args) {
    std::mutex m;
    std::condition_variable cv;
    std::optional<Answer> answer;
    shell::Call c;
    c.cmd = std::string(command);
    c.payload = std::move(args);
    c.reply = std::make_shared<shell::Reply>([&](bool ok, std::string text) {
      // The notification is sent with the lock held: the waiting side cannot return, and destroy
      // cv and m, before notify_all is done.
      std::lock_guard lock(m);
      answer = Answer{ok, nlohmann::json::parse(text)};
      cv.notify_all();
    });
    EXPECT_TRUE(plugin.handle(command, c, {}));
    // Locked only after handle() has returned, since a reply given inside handle() would otherwise
    // wait for this same mutex for ever. An answer that came early is not lost, because the wait
    // tests the predicate first.
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, 20s, [&] { return answer.has_value(); })) << command;
    return answer.value_or(Answer{false, "no answer"});
  }
  Answer check() { return call(*plugin_, "check", {{"timeout", 30000}}); }
  // Answers 0 when the check failed or found nothing. The expectation marks a failed check but
  // does not leave the test, as ASSERT macros cannot be used in a function that returns a value.
  std::uint64_t pending_rid() {
    const auto found = check();
    EXPECT_TRUE(found.ok) << found.value;
    return found.ok && found.value.is_object() ? found.value.at("rid").get<std::uint64_t>() : 0;
  }

  // Answers a copy, so a test can walk the events without holding the lock.
  std::vector<std::pair<std::string, nlohmann::json>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void write_target(std::string_view bytes) { dir_.write("kestrelink", bytes); }
  std::string target_bytes() { return dir_.read("kestrelink"); }
  // Every file of the folder: nothing but the program may stay behind.
  std::vector<std::string> folder() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir()))
      names.push_back(e.path().filename());
    return names;
  }
  const std::filesystem::path& dir() { return dir_.path(); }

  static constexpr std::string_view kOld =
      "\x7f"
      "ELF the running program";
  // 4 + 200 * 1024 = 204804 bytes. The leading ELF mark matters: a package without it is refused
  // as no program, even when its signature holds.
  const std::string kNew = std::string(
                               "\x7f"
                               "ELF") +
                           std::string(200 * 1024, 'n');

  testing_support::TempDir dir_;
  std::filesystem::path target_;
  update_fake::SigningKey key_ = update_fake::SigningKey::generate();
  update_fake::ReleaseServer server_;
  boost::asio::io_context io_;
  // Keeps run() from returning while nothing is pending, as is the case between two commands.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{
      io_.get_executor()};
  std::thread thread_;
  std::shared_ptr<UpdaterPlugin> plugin_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

TEST_F(UpdaterTest, ACheckOffersOnlyAStrictlyNewerRelease) {
  auto found = check();
  ASSERT_TRUE(found.ok) << found.value;
  EXPECT_EQ(found.value["version"], "3.4.0");
  EXPECT_EQ(found.value["currentVersion"], "3.3.6");
  EXPECT_EQ(found.value["body"], "Faster start\r\n");
  EXPECT_EQ(found.value["date"], "2026-12-01T10:00:00Z");
  EXPECT_TRUE(found.value["rid"].is_number_unsigned());
  EXPECT_EQ(found.value["rawJson"]["version"], "3.4.0");
  EXPECT_EQ(server_.requests().at(0).accept, "application/json");

  // The same version, an older one, and a pre-release of the running one, which ranks below it.
  // Having nothing to offer is a success with a null value, not an error.
  for (const std::string version : {"3.3.6", "3.3.5", "3.3.6-rc.1"}) {
    server_.put("/kestrelink/latest.json", manifest(version));
    auto none = check();
    EXPECT_TRUE(none.ok) << version;
    EXPECT_TRUE(none.value.is_null()) << version;
  }
  // A 204 reply also means that there is no update, and its empty body must not be parsed as a
  // manifest.
  server_.put("/kestrelink/latest.json", {204, ""});
  auto no_content = check();
  EXPECT_TRUE(no_content.ok && no_content.value.is_null());
}

TEST_F(UpdaterTest, ACheckFailsWithTheTextOfItsFault) {
  struct Case {
    const char* name;
    tls_fake::HttpsReply reply;
    std::string text;
  };
  // The two foreign packages keep the path and differ in host, port or scheme, so the comparison
  // is on the origin, which server_.url("") puts in the message. The last case is also served from
  // elsewhere, yet the missing signature is reported: the manifest is read before its url is
  // judged.
  const std::vector<Case> cases{
      {"server error",
       {500, "oops", "text/plain"},
       "Could not fetch a valid release JSON from the remote"},
      {"package elsewhere", manifest("3.4.0", "https://127.0.0.2:1/pkg/kestrelink"),
       "Refused the update: its package is not served by the update source " + server_.url("")},
      {"package over http", manifest("3.4.0", "http://127.0.0.1/pkg/kestrelink"),
       "Refused the update: its package is not served by the update source " + server_.url("")},
      {"no signature",
       {200, R"({"version":"3.4.0","url":"https://x"})"},
       "the `signature` field was not set on the updater response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.put("/kestrelink/latest.json", c.reply);
    auto failed = check();
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.value, c.text);
  }
  // The plug-in can still be created with a plain http source; the refusal comes with the check.
  // Its text names the scheme and not a failed connection, so the address is judged before
  // anything is sent.
  auto plain = make_plugin("http://127.0.0.1:1/kestrelink/latest.json");
  auto refused = call(*plain, "check", {{"timeout", 30000}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "the update source must be an https address");
}

TEST_F(UpdaterTest, AGoodPackageReplacesTheProgramAndReportsItsProgress) {
  const auto rid = pending_rid();
  auto installed = call(*plugin_, "download_and_install", {{"onEvent", "updater:1"}, {"rid", rid}});
  ASSERT_TRUE(installed.ok) << installed.value;
  EXPECT_TRUE(installed.value.is_null());
  EXPECT_EQ(target_bytes(), kNew);
  struct stat st {};
  ASSERT_EQ(::stat(target_.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions, to be compared with the 0750 of
  // SetUp.
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  // The temporary file must be gone, having become the program.
  EXPECT_EQ(folder(), std::vector<std::string>{"kestrelink"});
  EXPECT_EQ(server_.requests().back().accept, "application/octet-stream");

  // Read after the answer has come, so this relies on all events, Finished included, being sent
  // before the reply.
  const auto seen = events();
  // Started, one Progress and Finished are the least a download that is not empty can give.
  ASSERT_GE(seen.size(), 3u);
  std::uint64_t counted = 0;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].first, "updater:1");
    const auto& kind = seen[i].second.at("event");
    if (i == 0) {
      EXPECT_EQ(kind, "Started");
      EXPECT_EQ(seen[i].second.at("data").at("contentLength"), kNew.size());
    } else if (i + 1 == seen.size()) {
      EXPECT_EQ(kind, "Finished");
    } else {
      EXPECT_EQ(kind, "Progress");
      counted += seen[i].second.at("data").at("chunkLength").get<std::uint64_t>();
    }
  }
  // Each chunkLength is the size since the last event and not a running total, so the sum must be
  // the whole 204804 bytes.
  EXPECT_EQ(counted, kNew.size());
}

TEST_F(UpdaterTest, AFaultyPackageIsRefusedAndChangesNothing) {
  const auto other = update_fake::SigningKey::generate();
  // Announces the full length but carries 1000 bytes, as a connection that breaks off would.
  tls_fake::HttpsReply cut{200, kNew.substr(0, 1000), "application/octet-stream"};
  cut.declared_length = kNew.size();
  // Signed with the right key and for the right release in its case below, so only the check of
  // the file format can refuse it.
  const std::string not_a_program = "PK\x03\x04 an archive";
  struct Case {
    const char* name;
    tls_fake::HttpsReply manifest;
    tls_fake::HttpsReply package;
    std::string text;  // the start of the error
  };
  // The signature of the other key names no version either, yet the key is what gets reported: the
  // key is judged before the trusted comment. The changed package has one byte more than the
  // signed one.
  const std::vector<Case> cases{
      {"another key",
       manifest("3.4.0", "", other.sign(kNew)),
       {200, kNew, "application/octet-stream"},
       "The signature was created with a different key than the one provided"},
      {"changed bytes",
       manifest("3.4.0"),
       {200, kNew + "x", "application/octet-stream"},
       "The signature verification failed"},
      {"truncated", manifest("3.4.0"), cut, "truncated"},
      {"missing",
       manifest("3.4.0"),
       {404, "", "text/plain"},
       "Download request failed with status: 404"},
      {"no program",
       manifest("3.4.0", "", key_.sign_release(not_a_program, "3.4.0", platform_keys()[0])),
       {200, not_a_program, "application/octet-stream"},
       "invalid updater binary format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.put("/kestrelink/latest.json", c.manifest);
    server_.put("/pkg/kestrelink", c.package);
    const auto rid = pending_rid();
    auto refused = call(*plugin_, "download_and_install", {{"onEvent", "updater:2"}, {"rid", rid}});
    EXPECT_FALSE(refused.ok);
    // Searches within the message, as the expected words need not stand at its start.
    EXPECT_NE(refused.value.get<std::string>().find(c.text), std::string::npos) << refused.value;
    EXPECT_EQ(target_bytes(), kOld);
    EXPECT_EQ(folder(), std::vector<std::string>{"kestrelink"});
  }
}

TEST_F(UpdaterTest, APackageStreamsToItsFileThroughABoundedBuffer) {
  // 8 MiB and 4 bytes, eight times the 1 MiB limit set below for plain signatures.
  const std::string large = std::string(
                                "\x7f"
                                "ELF") +
                            std::string(8u << 20, 'L');
  auto options = options_for(server_.url("/kestrelink/latest.json"));
  options.plain_signature_limit = 1u << 20;
  struct Case {
    const char* name;
    bool prehashed;
    bool installed;
  };
  // A prehashed signature can be checked by hashing piece by piece, so the size of the package
  // does not matter to it.
  const std::vector<Case> cases{
      {"prehashed", true, true},
      // The plain form needs the whole package at once: above its limit it is refused.
      {"plain", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new plug-in for each case, so that the peak of one case cannot show up in the other.
    auto plugin = make_plugin(options);
    write_target(kOld);
    server_.put(
        "/kestrelink/latest.json",
        manifest("3.4.0", "", key_.sign_release(large, "3.4.0", platform_keys()[0], c.prehashed)));
    server_.put("/pkg/kestrelink", {200, large, "application/octet-stream"});
    const auto found = call(*plugin, "check", {{"timeout", 30000}});
    ASSERT_TRUE(found.ok) << found.value;
    auto answer = call(*plugin, "download_and_install", {{"rid", found.value.at("rid")}});
    EXPECT_EQ(answer.ok, c.installed) << answer.value;
    // Compared as a bool, so a failure does not print 8 MiB of package.
    EXPECT_EQ(target_bytes() == large, c.installed);
    EXPECT_LE(plugin->peak_held(), options.plain_signature_limit);
    if (c.prehashed) {
      // 64 KiB is under a hundredth of the package, so holding it whole, or even a large part of
      // it, would fail here.
      EXPECT_LE(plugin->peak_held(), 64u << 10);
    }
    EXPECT_EQ(folder(), std::vector<std::string>{"kestrelink"});
  }
}

TEST_F(UpdaterTest, AServerThatStallsEndsTheDownloadAtTheIdleDeadline) {
  auto options = options_for(server_.url("/kestrelink/latest.json"));
  options.download_idle_timeout = 300ms;
  auto plugin = make_plugin(options);
  // Sends 102402 of the 204804 declared bytes and then goes silent for 20 s.
  tls_fake::HttpsReply stalled{200, kNew.substr(0, kNew.size() / 2), "application/octet-stream"};
  stalled.declared_length = kNew.size();
  stalled.stall = 20s;
  server_.put("/pkg/kestrelink", stalled);
  const auto found = call(*plugin, "check", {{"timeout", 30000}});
  ASSERT_TRUE(found.ok) << found.value;
  const auto started = std::chrono::steady_clock::now();
  auto answer = call(*plugin, "download_and_install", {{"rid", found.value.at("rid")}});
  // Ten seconds lie far above the 300 ms deadline and below the 20 s stall, so passing means that
  // the deadline ended the download, not the server.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.value.get<std::string>().find("sent nothing for 0.3 s"), std::string::npos)
      << answer.value;
  EXPECT_EQ(target_bytes(), kOld);
  EXPECT_EQ(folder(), std::vector<std::string>{"kestrelink"});
}

// A run that ended mid-download left its temporary file; one that another running program
// still writes is locked and stays, and so do names that are not the updater's.
TEST_F(UpdaterTest, AStartRemovesTheFilesOfDownloadsThatNoRunningProgramHolds) {
  // Only a name made of the program's name, ".update-" and six characters counts as the updater's
  // own; "toolong" has seven.
  dir_.write(".kestrelink.update-Ab12Cd", "half a package");
  dir_.write(".kestrelink.update-Ef34Gh", "a package on its way");
  dir_.write(".kestrelink.update-toolong", "not one of ours");
  dir_.write(".other.update-Ab12Cd", "another program's");
  // A flock belongs to the open file description, so a lock taken here also blocks a second open
  // of the file within the same process. That lets the test stand in for another running program.
  const int held = ::open((dir() / ".kestrelink.update-Ef34Gh").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  (void)make_plugin(server_.url("/kestrelink/latest.json"));
  // The files were removed while the plug-in was being created; no command has been sent. The
  // names are sorted because a directory is listed in no fixed order.
  auto names = folder();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{".kestrelink.update-Ef34Gh", ".kestrelink.update-toolong",
                                      ".other.update-Ab12Cd", "kestrelink"}));
  ::close(held);
}

TEST_F(UpdaterTest, ABuildWithoutAReleaseKeyChecksNothing) {
  auto options = options_for(server_.url("/kestrelink/latest.json"));
  options.public_key.clear();
  // A missing key does not stop the plug-in from being created. It is the check that refuses,
  // before any request goes out.
  auto keyless = make_plugin(options);
  const auto refused = call(*keyless, "check", {{"timeout", 30000}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "Updates are off: this build carries no release key");
  EXPECT_TRUE(server_.requests().empty()) << "nothing asked of the update source";
}

TEST_F(UpdaterTest, AnUnreachableSourceIsToldApartFromAFaultyOne) {
  // A port that was just free: nothing listens there.
  std::string closed;
  {
    // The server takes a port and gives it up at the end of the block, leaving an address with the
    // right form and no listener.
    update_fake::ReleaseServer gone;
    closed = gone.url("/kestrelink/latest.json");
  }
  // The temporary plug-in lives until the end of the full expression, which is long enough for the
  // answer to arrive.
  auto unreachable = call(*make_plugin(closed), "check", {{"timeout", 30000}});
  EXPECT_FALSE(unreachable.ok);
  EXPECT_TRUE(
      unreachable.value.get<std::string>().starts_with("The update server cannot be reached: "))
      << unreachable.value;
  server_.put("/kestrelink/latest.json", {500, "oops", "text/plain"});
  EXPECT_EQ(check().value, "Could not fetch a valid release JSON from the remote");
}

// The signature covers the trusted comment, and the comment names the release: an older
// signed package offered as a newer version is refused before anything is downloaded.
TEST_F(UpdaterTest, APackageSignedForAnotherReleaseIsRefused) {
  const std::string platform(platform_keys()[0]);
  struct Case {
    const char* name;
    std::string signature;
    std::string text;
  };
  // Each signature is made with the right key over the right bytes, so only the trusted comment
  // can be at fault. A comment with two versions gets the same refusal as one with none, even
  // though 9.9.9 is among them.
  const std::vector<Case> cases{
      {"the signing tool's own comment", key_.sign(kNew),
       "Refused the update: its signature names no version, so it may not be 9.9.9"},
      {"an older release", key_.sign_release(kNew, "3.3.0", platform),
       "Refused the update: its package is signed as version 3.3.0, not as the offered 9.9.9"},
      {"another platform", key_.sign_release(kNew, "9.9.9", "windows-x86_64"),
       "Refused the update: its package is signed for the platform windows-x86_64, not for " +
           platform},
      {"two versions", key_.sign(kNew, true, "version:9.9.9 version:3.3.0 platform:" + platform),
       "Refused the update: its signature names no version, so it may not be 9.9.9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.put("/kestrelink/latest.json", manifest("9.9.9", "", c.signature));
    const auto rid = pending_rid();
    auto refused = call(*plugin_, "download_and_install", {{"rid", rid}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, c.text);
    EXPECT_EQ(target_bytes(), kOld);
  }
  // The list holds the requests of all four cases, and none may be for the package: the comment is
  // judged from the manifest's signature alone.
  for (const auto& r : server_.requests())
    EXPECT_NE(r.target, "/pkg/kestrelink") << "nothing downloaded";

  // The same offer with a matching comment goes through, here in the plain form, so the default
  // limit for plain signatures must leave room for the 204804 bytes of kNew.
  server_.put("/kestrelink/latest.json",
              manifest("9.9.9", "", key_.sign_release(kNew, "9.9.9", platform, false)));
  auto installed = call(*plugin_, "download_and_install", {{"rid", pending_rid()}});
  EXPECT_TRUE(installed.ok) << installed.value;
  EXPECT_EQ(target_bytes(), kNew);
}

// A package of many pieces is told in a few progress events, the pieces' sizes summed.
TEST_F(UpdaterTest, ProgressIsToldAtMostOncePerInterval) {
  auto options = options_for(server_.url("/kestrelink/latest.json"));
  // An hour cannot pass during the test, so no progress event can be due to elapsed time.
  options.progress_interval = std::chrono::hours(1);
  auto plugin = make_plugin(options);
  // 204804 + 4194304 = 4399108 bytes, far more than arrives in one piece.
  const std::string big = kNew + std::string(4 << 20, 'b');
  server_.put("/kestrelink/latest.json",
              manifest("3.4.0", "", key_.sign_release(big, "3.4.0", platform_keys()[0])));
  server_.put("/pkg/kestrelink", {200, big, "application/octet-stream"});
  const auto found = call(*plugin, "check", {{"timeout", 30000}});
  ASSERT_TRUE(found.ok) << found.value;
  auto installed = call(*plugin, "download_and_install",
                        {{"onEvent", "updater:4"}, {"rid", found.value.at("rid")}});
  ASSERT_TRUE(installed.ok) << installed.value;
  EXPECT_EQ(target_bytes(), big);
  std::vector<std::string> kinds;
  std::uint64_t counted = 0;
  for (const auto& [channel, event] : events()) {
    kinds.push_back(event.at("event"));
    if (event.at("event") == "Progress")
      counted += event.at("data").at("chunkLength").get<std::uint64_t>();
  }
  // The first piece at once, the rest when the last byte came.
  EXPECT_EQ(kinds, (std::vector<std::string>{"Started", "Progress", "Progress", "Finished"}));
  // Shows that the pieces held back between the two events are added to the second one and not
  // dropped.
  EXPECT_EQ(counted, big.size());
}

TEST_F(UpdaterTest, AFailedInstallCanBeTriedAgainWithTheSameUpdate) {
  server_.put("/pkg/kestrelink", {200, kNew + "x", "application/octet-stream"});
  const auto rid = pending_rid();
  // The extra byte breaks the signature. The failure must not use up the handle, as the same rid
  // is sent again below with no new check.
  EXPECT_FALSE(call(*plugin_, "download_and_install", {{"rid", rid}}).ok);
  server_.put("/pkg/kestrelink", {200, kNew, "application/octet-stream"});
  auto second = call(*plugin_, "download_and_install", {{"rid", rid}});
  EXPECT_TRUE(second.ok) << second.value;
  EXPECT_EQ(target_bytes(), kNew);
}

TEST_F(UpdaterTest, DownloadThenInstallTakeTheHandlesTheyWereGiven) {
  const auto rid = pending_rid();
  auto downloaded = call(*plugin_, "download", {{"onEvent", "updater:3"}, {"rid", rid}});
  ASSERT_TRUE(downloaded.ok) << downloaded.value;
  EXPECT_EQ(target_bytes(), kOld);  // nothing is written before install
  // No download has this handle. The refusal must leave the update and the downloaded bytes in
  // place, since the next call uses both.
  auto wrong = call(*plugin_, "install", {{"updateRid", rid}, {"bytesRid", rid + 100}});
  EXPECT_FALSE(wrong.ok);
  // The download answered the handle itself, a bare number and not an object, so it is passed on
  // as it is.
  auto installed = call(*plugin_, "install", {{"updateRid", rid}, {"bytesRid", downloaded.value}});
  ASSERT_TRUE(installed.ok) << installed.value;
  EXPECT_EQ(target_bytes(), kNew);
  auto unknown = call(*plugin_, "download_and_install", {{"rid", 9999}});
  EXPECT_FALSE(unknown.ok);
}

TEST_F(UpdaterTest, TheMainWindowReachesTheUpdaterThroughThePermissionTable) {
  Router router(permissions::permission_table(), [](shell::Call&) { return false; });
  router.add_plugin(plugin_);
  // Waits as call() does, but goes through the router, so the caller is matched against the
  // permission table before the plug-in sees the command.
  auto dispatch = [&](std::string cmd, const permissions::Caller& caller) {
    std::mutex m;
    std::condition_variable cv;
    std::optional<Answer> answer;
    shell::Call c;
    c.cmd = std::move(cmd);
    c.payload = nlohmann::json{{"timeout", 30000}};
    c.reply = std::make_shared<shell::Reply>([&](bool ok, std::string text) {
      std::lock_guard lock(m);
      answer = Answer{ok, nlohmann::json::parse(text)};
      cv.notify_all();
    });
    router.dispatch(std::move(c), caller);
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, 20s, [&] { return answer.has_value(); }));
    return answer.value_or(Answer{false, "no answer"});
  };
  auto found = dispatch("plugin:updater|check", {"main", "main", true, ""});
  ASSERT_TRUE(found.ok) << found.value;
  EXPECT_EQ(found.value["version"], "3.4.0");
  // The same command from another window is refused with the access text, so permission depends on
  // who calls and not on the command alone.
  auto other_window = dispatch("plugin:updater|check", {"other", "other", true, ""});
  EXPECT_FALSE(other_window.ok);
  EXPECT_EQ(other_window.value, "Command plugin:updater|check not allowed by ACL");
  // Being the main window is not enough: a command that is not provided for is refused as well.
  auto unknown = dispatch("plugin:updater|skip_version", {"main", "main", true, ""});
  EXPECT_FALSE(unknown.ok);
}

TEST(ReplaceProgram, AFailedWriteLeavesNoTraceAndThePlaceAsItWas) {
  testing_support::TempDir dir;
  const std::string bytes =
      "\x7f"
      "ELF new";
  const std::span<const std::uint8_t> span{reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                           bytes.size()};
  // The temporary file is made in the program's own folder, so a missing folder fails at this
  // first step. A rename also replaces a file in one step only within one file system, which the
  // shared folder provides.
  auto no_folder = replace_program(dir / "missing" / "kestrelink", span);
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_TRUE(no_folder.error().starts_with("failed to create a temporary file beside the program"))
      << no_folder.error();

  // A folder in the program's place cannot be renamed over.
  dir.write("bin/kestrelink/inside", "kept");
  // Here the temporary file can be written and the rename is what fails, as a file cannot take the
  // place of a directory.
  auto blocked = replace_program(dir / "bin" / "kestrelink", span);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_TRUE(blocked.error().starts_with("failed to put the update in place")) << blocked.error();
  EXPECT_EQ(dir.read("bin/kestrelink/inside"), "kept");
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir / "bin"))
    left.push_back(e.path().filename());
  // Only the folder itself is left in bin, so the temporary file was removed after the failed
  // rename.
  EXPECT_EQ(left, std::vector<std::string>{"kestrelink"});
}

}  // namespace
}  // namespace app::updater
