#include "app/updater/updater.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <exception>

#include "app/updater/minisign.hpp"
#include "http/url.hpp"
#include "logging/logging.hpp"

namespace app::updater {
namespace {

namespace asio = boost::asio;
constexpr std::string_view kLogTarget = "app::updater";

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string errno_text(int error) { return std::strerror(error); }

std::optional<std::uint64_t> uint_arg(const nlohmann::json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

const nlohmann::json& args_of(const shell::Call& call) {
  static const nlohmann::json kEmpty = nlohmann::json::object();
  const auto* json = std::get_if<nlohmann::json>(&call.payload);
  return json ? *json : kEmpty;
}

}  // namespace

bool known_package_format(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 4 && bytes[0] == 0x7f && bytes[1] == 'E' && bytes[2] == 'L' &&
         bytes[3] == 'F';
}

common::Result<void, std::string> replace_program(const std::filesystem::path& target,
                                                  std::span<const std::uint8_t> bytes) {
  const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
  std::string temp = (folder / ("." + target.filename().string() + ".update-XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());  // 0600: no one else sees it while it is written
  if (fd < 0)
    return common::unexpected(
        fmt::format("failed to create a temporary file beside the program: {}", errno_text(errno)));
  auto fail = [&](std::string_view what) {
    const int error = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return common::unexpected(fmt::format("failed to {}: {}", what, errno_text(error)));
  };
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("write the update");
    done += static_cast<std::size_t>(n);
  }
  struct stat current {};
  const mode_t mode = ::stat(target.c_str(), &current) == 0 ? (current.st_mode & 07777) : 0755;
  if (::fchmod(fd, mode) != 0) return fail("set the update's permissions");
  if (::fsync(fd) != 0) return fail("flush the update");
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return common::unexpected(fmt::format("failed to write the update: {}", errno_text(error)));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return common::unexpected(
        fmt::format("failed to put the update in place: {}", errno_text(error)));
  }
  // The rename itself reaches the disk with the folder.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

common::Result<std::shared_ptr<UpdaterPlugin>, std::string> UpdaterPlugin::create(
    asio::any_io_executor executor, UpdaterOptions options, EventSink events) {
  auto client = http::Client::create(executor, options.http);
  if (!client) return common::unexpected(client.error().message);
  return std::shared_ptr<UpdaterPlugin>(new UpdaterPlugin(std::move(executor), std::move(options),
                                                          std::move(events), std::move(*client)));
}

UpdaterPlugin::UpdaterPlugin(asio::any_io_executor executor, UpdaterOptions options,
                             EventSink events, std::shared_ptr<http::Client> client)
    : executor_(std::move(executor)),
      options_(std::move(options)),
      events_(std::move(events)),
      client_(std::move(client)) {}

void UpdaterPlugin::spawn(asio::awaitable<void> task, std::shared_ptr<shell::Reply> reply) {
  // The plug-in outlives every task it started.
  asio::co_spawn(executor_, std::move(task),
                 [reply, self = shared_from_this()](std::exception_ptr failure) {
                   if (!failure) return;
                   try {
                     std::rethrow_exception(failure);
                   } catch (const std::exception& e) {
                     reply->reject(e.what());
                   } catch (...) {
                     reply->reject("the updater failed");
                   }
                 });
}

bool UpdaterPlugin::handle(std::string_view command, shell::Call& call,
                           const std::vector<permissions::CommandGrant>&) {
  const nlohmann::json& args = args_of(call);
  auto self = shared_from_this();
  if (command == "check") {
    spawn(self->check(args, call.reply), call.reply);
  } else if (command == "download") {
    spawn(self->download(args, call.reply, false), call.reply);
  } else if (command == "download_and_install") {
    spawn(self->download(args, call.reply, true), call.reply);
  } else if (command == "install") {
    spawn(self->install(args, call.reply), call.reply);
  } else {
    return false;
  }
  return true;
}

asio::awaitable<void> UpdaterPlugin::check(nlohmann::json args,
                                           std::shared_ptr<shell::Reply> reply) {
  // Without a key no package could ever be installed: nothing is asked of the network.
  if (options_.public_key.empty()) {
    LOG_INFO(kLogTarget, std::string(kNoReleaseKey));
    reply->reject(std::string(kNoReleaseKey));
    co_return;
  }
  const auto timeout =
      uint_arg(args, "timeout")
          .value_or(static_cast<std::uint64_t>(options_.default_check_timeout.count()));
  auto source = http::parse_url(options_.endpoint);
  if (!source || !source->tls()) {
    reply->reject("the update source must be an https address");
    co_return;
  }
  http::Request request;
  request.url = options_.endpoint;
  request.set_header("Accept", "application/json");
  request.body_limit = options_.manifest_limit;
  auto answer = co_await client_->fetch(std::move(request), std::chrono::milliseconds(timeout));
  if (!answer) {
    LOG_WARN(kLogTarget, "failed to check for updates: " + answer.error().message);
    const bool unreachable = answer.error().kind == http::ErrorKind::ConnectFailed ||
                             answer.error().kind == http::ErrorKind::TimedOut;
    reply->reject(unreachable ? std::string(kUnreachable) + answer.error().message
                              : answer.error().message);
    co_return;
  }
  if (answer->status == 204) {
    reply->resolve(nullptr);
    co_return;
  }
  if (answer->status < 200 || answer->status > 299) {
    LOG_WARN(kLogTarget, "update endpoint did not respond with a successful status code",
             {{"status", answer->status}});
    reply->reject("Could not fetch a valid release JSON from the remote");
    co_return;
  }
  auto release = read_manifest(answer->body, platform_keys());
  if (!release) {
    LOG_WARN(kLogTarget, "failed to deserialize update response: " + release.error());
    reply->reject(release.error());
    co_return;
  }
  const auto offered = parse_semver(release->version);
  const auto running = parse_semver(options_.current_version);
  if (!offered || !running || compare(*offered, *running) <= 0) {
    reply->resolve(nullptr);
    co_return;
  }
  // The package comes from where the manifest came from, or not at all.
  auto package = http::parse_url(release->url);
  if (!package || package->origin() != source->origin()) {
    LOG_WARN(kLogTarget, "refused an update whose package is not on the update source",
             {{"source", source->origin()}, {"package", package ? package->origin() : "(no URL)"}});
    reply->reject(
        fmt::format("Refused the update: its package is not served by the update "
                    "source {}",
                    source->origin()));
    co_return;
  }
  nlohmann::json record{{"currentVersion", options_.current_version},
                        {"version", release->version},
                        {"rawJson", release->raw}};
  if (release->pub_date) record["date"] = *release->pub_date;
  if (release->notes) record["body"] = *release->notes;
  {
    std::lock_guard lock(mutex_);
    const std::uint64_t rid = next_rid_++;
    record["rid"] = rid;
    updates_[rid] = std::move(*release);
  }
  reply->resolve(record);
}

namespace {

// Whether the signed trusted comment names this release: its version, and the platform its
// package was offered for. Without it an older signed package could be offered as any newer
// version.
common::Result<void, std::string> signed_for(const Release& release, std::string_view comment) {
  const ReleaseComment signed_release = read_release_comment(comment);
  if (!signed_release.version)
    return common::unexpected(
        fmt::format("Refused the update: its signature names no version, so it may not be {}",
                    release.version));
  if (*signed_release.version != release.version)
    return common::unexpected(fmt::format(
        "Refused the update: its package is signed as version {}, not as the offered {}",
        *signed_release.version, release.version));
  const auto keys = platform_keys();
  const bool platform_ok =
      signed_release.platform &&
      (release.platform.empty()
           ? std::find(keys.begin(), keys.end(), *signed_release.platform) != keys.end()
           : *signed_release.platform == release.platform);
  if (!platform_ok)
    return common::unexpected(
        fmt::format("Refused the update: its package is signed for the platform {}, not for {}",
                    signed_release.platform.value_or("(none)"),
                    release.platform.empty() ? std::string(keys.front()) : release.platform));
  return {};
}

}  // namespace

asio::awaitable<common::Result<std::string, std::string>> UpdaterPlugin::fetch_verified(
    const Release& release, std::string channel) {
  auto emit = [&](nlohmann::json payload) {
    if (!channel.empty() && events_) events_(channel, payload.dump());
  };
  // The key and the signature are read before anything is downloaded: without them no
  // package can be trusted.
  if (options_.public_key.empty())
    co_return common::unexpected(
        std::string("this build carries no update signing key, so no update can be verified"));
  auto key = parse_public_key(options_.public_key);
  if (!key) co_return common::unexpected(key.error());
  auto signature = read_signature(*key, release.signature);
  if (!signature) co_return common::unexpected(std::move(signature).error());
  if (auto named = signed_for(release, signature->trusted_comment); !named)
    co_return common::unexpected(std::move(named).error());
  http::Request request;
  request.url = release.url;
  request.set_header("Accept", "application/octet-stream");
  request.body_limit = options_.package_limit;
  auto response = co_await client_->send(std::move(request), options_.download_timeout);
  if (!response) co_return common::unexpected(response.error().message);
  if (response->status() < 200 || response->status() > 299)
    co_return common::unexpected(
        fmt::format("Download request failed with status: {}", response->status()));
  std::optional<std::uint64_t> length;
  if (auto header = response->header("Content-Length")) {
    std::uint64_t value = 0;
    const char* end = header->data() + header->size();
    if (auto [at, ec] = std::from_chars(header->data(), end, value); ec == std::errc() && at == end)
      length = value;
  }
  bool started = false;
  auto start = [&] {
    if (started) return;
    started = true;
    nlohmann::json data = nlohmann::json::object();
    if (length) data["contentLength"] = *length;
    emit({{"event", "Started"}, {"data", data}});
  };
  // Pieces arrive by the thousand: their sizes are summed into a few events a second.
  std::uint64_t unreported = 0;
  std::optional<std::chrono::steady_clock::time_point> reported_at;
  auto report = [&](bool last) {
    const auto now = std::chrono::steady_clock::now();
    if (unreported == 0) return;
    if (!last && reported_at && now - *reported_at < options_.progress_interval) return;
    emit({{"event", "Progress"}, {"data", {{"chunkLength", unreported}}}});
    unreported = 0;
    reported_at = now;
  };
  auto body = co_await response->read_body([&](std::size_t piece) {
    start();
    unreported += piece;
    report(false);
  });
  if (!body) co_return common::unexpected(body.error().message);
  start();
  report(true);
  emit({{"event", "Finished"}});

  auto verified = [&]() -> common::Result<void, std::string> {
    if (!signature->prehashed) return verify_signed(*key, *signature, bytes_of(*body));
    Prehash digest;
    digest.update(bytes_of(*body));
    return verify_signed(*key, *signature, digest.finish());
  }();
  if (!verified) co_return common::unexpected(std::move(verified).error());
  if (!known_package_format(bytes_of(*body)))
    co_return common::unexpected(std::string("invalid updater binary format"));
  co_return std::move(*body);
}

asio::awaitable<void> UpdaterPlugin::download(nlohmann::json args,
                                              std::shared_ptr<shell::Reply> reply,
                                              bool then_install) {
  const auto rid = uint_arg(args, "rid");
  std::optional<Release> release;
  if (rid) {
    std::lock_guard lock(mutex_);
    if (auto it = updates_.find(*rid); it != updates_.end()) release = it->second;
  }
  if (!release) {
    reply->reject("no pending update with that handle: check for updates again");
    co_return;
  }
  std::string channel;
  if (args.contains("onEvent")) {
    if (!args["onEvent"].is_string() ||
        !shell::valid_event_name(args["onEvent"].get<std::string>())) {
      reply->reject("invalid event channel");
      co_return;
    }
    channel = args["onEvent"].get<std::string>();
  }
  auto package = co_await fetch_verified(*release, channel);
  if (!package) {
    LOG_WARN(kLogTarget, "refused an update",
             {{"version", release->version}, {"error", package.error()}});
    reply->reject(package.error());
    co_return;
  }
  if (!then_install) {
    std::lock_guard lock(mutex_);
    const std::uint64_t bytes_rid = next_rid_++;
    packages_[bytes_rid] = std::move(*package);
    reply->resolve(bytes_rid);
    co_return;
  }
  if (auto placed = replace_program(options_.target, bytes_of(*package)); !placed) {
    LOG_WARN(kLogTarget, "failed to install an update", {{"error", placed.error()}});
    reply->reject(placed.error());
    co_return;
  }
  LOG_INFO(kLogTarget, "installed an update", {{"version", release->version}});
  reply->resolve(nullptr);
}

asio::awaitable<void> UpdaterPlugin::install(nlohmann::json args,
                                             std::shared_ptr<shell::Reply> reply) {
  const auto update_rid = uint_arg(args, "updateRid");
  const auto bytes_rid = uint_arg(args, "bytesRid");
  std::string package;
  std::string version;
  {
    std::lock_guard lock(mutex_);
    auto update = update_rid ? updates_.find(*update_rid) : updates_.end();
    auto bytes = bytes_rid ? packages_.find(*bytes_rid) : packages_.end();
    if (update == updates_.end() || bytes == packages_.end()) {
      reply->reject("no downloaded update with those handles: download it again");
      co_return;
    }
    version = update->second.version;
    package = std::move(bytes->second);
    packages_.erase(bytes);
  }
  if (auto placed = replace_program(options_.target, bytes_of(package)); !placed) {
    LOG_WARN(kLogTarget, "failed to install an update", {{"error", placed.error()}});
    // Kept, so that a second try needs no new download.
    std::lock_guard lock(mutex_);
    packages_[*bytes_rid] = std::move(package);
    reply->reject(placed.error());
    co_return;
  }
  LOG_INFO(kLogTarget, "installed an update", {{"version", version}});
  reply->resolve(nullptr);
}

}  // namespace app::updater
