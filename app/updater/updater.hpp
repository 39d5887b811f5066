// The shell's updater plug-in: "check" asks the update source for its release manifest and
// keeps a newer release as a pending update; "download" fetches its package, reporting its
// progress on the caller's event channel a few times a second, and checks its Minisign
// signature against the configured key, and the signed trusted comment against the release
// offered; "install" puts the verified package in place of the program; "download_and_install"
// does both. The package streams into a private temporary file beside the program, never whole
// in memory; only once its signature holds does it get the program's permissions, and only then
// is it renamed over the program. The plug-in's start removes such files that an earlier run
// left when it ended mid-download. A build without a release key checks nothing.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "app/router.hpp"
#include "app/updater/manifest.hpp"
#include "http/client.hpp"

namespace app::updater {

// The refusal of every check in a build without a release key; the page knows it by this text.
inline constexpr std::string_view kNoReleaseKey =
    "Updates are off: this build carries no release key";
// What a check that cannot reach the update source answers before the client's own text; the
// page's automatic check stays quiet on it.
inline constexpr std::string_view kUnreachable = "The update server cannot be reached: ";

struct UpdaterOptions {
  std::string endpoint;          // the release manifest's https address
  std::string public_key;        // Base64 of the signing tool's public-key file
  std::string current_version;   // the running version
  std::filesystem::path target;  // the program file that an install replaces
  http::ClientOptions http;
  std::chrono::milliseconds default_check_timeout{30'000};
  std::chrono::milliseconds download_timeout{std::chrono::minutes(30)};
  // A download that receives no byte for this long, its answer's head included, ends with an
  // error.
  std::chrono::milliseconds download_idle_timeout{std::chrono::seconds(60)};
  // The least time between two progress events of a download.
  std::chrono::milliseconds progress_interval{250};
  std::size_t manifest_limit = 1u << 20;
  std::size_t package_limit = 512u << 20;
  // The plain ("Ed") signature form is checked over the whole package in memory: packages
  // above this must carry the prehashed form, which is checked as the bytes stream to disk.
  std::size_t plain_signature_limit = 16u << 20;
};

// Sends an event to the page: the event name and the JSON text of its payload.
using EventSink = std::function<void(std::string_view event, std::string json_payload)>;

// Writes `bytes` over `target`: into a new private file in the same folder, flushed, given the
// target's permissions (0755 when there is no target yet), then renamed over it. On a failure
// the target is untouched and the temporary file removed.
common::Result<void, std::string> replace_program(const std::filesystem::path& target,
                                                  std::span<const std::uint8_t> bytes);

// Whether the bytes are a package this platform installs (an ELF executable on Linux).
bool known_package_format(std::span<const std::uint8_t> bytes);

// A downloaded package in its temporary file beside the program.
class HeldFile;

class UpdaterPlugin final : public Plugin, public std::enable_shared_from_this<UpdaterPlugin> {
 public:
  static common::Result<std::shared_ptr<UpdaterPlugin>, std::string> create(
      boost::asio::any_io_executor executor, UpdaterOptions options, EventSink events);

  ~UpdaterPlugin() override;
  std::string_view name() const override { return "updater"; }
  bool handle(std::string_view command, shell::Call& call,
              const std::vector<permissions::CommandGrant>& grants) override;
  // The most package bytes a download has held in memory at once.
  std::size_t peak_held() const;

 private:
  UpdaterPlugin(boost::asio::any_io_executor executor, UpdaterOptions options, EventSink events,
                std::shared_ptr<http::Client> client);
  boost::asio::awaitable<void> check(nlohmann::json args, std::shared_ptr<shell::Reply> reply);
  boost::asio::awaitable<void> download(nlohmann::json args, std::shared_ptr<shell::Reply> reply,
                                        bool then_install);
  boost::asio::awaitable<void> install(nlohmann::json args, std::shared_ptr<shell::Reply> reply);
  // Streams the package of a pending update into a private file beside the program and
  // verifies it: the finished file, or the failure text (and no file).
  boost::asio::awaitable<common::Result<std::unique_ptr<HeldFile>, std::string>> fetch_verified(
      const Release& release, std::string channel);
  void note_held(std::size_t bytes);
  void spawn(boost::asio::awaitable<void> task, std::shared_ptr<shell::Reply> reply);

  boost::asio::any_io_executor executor_;
  UpdaterOptions options_;
  EventSink events_;
  std::shared_ptr<http::Client> client_;
  mutable std::mutex mutex_;
  std::uint64_t next_rid_ = 1;
  std::map<std::uint64_t, Release> updates_;
  std::map<std::uint64_t, std::unique_ptr<HeldFile>> packages_;  // verified, not installed
  std::size_t peak_held_ = 0;
};

}  // namespace app::updater
