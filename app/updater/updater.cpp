/*
 * Runs the updater's commands as coroutines that answer through a shell::Reply. A check files a
 * newer release under a numeric handle; a download looks that handle up, streams the package into
 * a HeldFile and either renames it over the program or files it under a second handle, which an
 * install takes together with the first. Both maps, the handle counter and the memory peak are
 * guarded by mutex_, which is not held across a co_await. A HeldFile goes through create, write,
 * finish and place in that order, and deletes its file when dropped before place succeeds.
 */
#include "app/updater/updater.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <exception>
#include <utility>

#include "app/updater/minisign.hpp"
#include "http/download.hpp"
#include "http/url.hpp"
#include "logging/logging.hpp"

namespace app::updater {
namespace {

namespace asio = boost::asio;
constexpr std::string_view kLogTarget = "app::updater";

// A view, not a copy: the text must stay alive and unchanged while the span is read.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string errno_text(int error) { return std::strerror(error); }

// A missing key, a negative number, a fraction and a string all give nothing, so callers treat
// absent and malformed alike: 5 is accepted, -5 and 5.0 are not.
std::optional<std::uint64_t> uint_arg(const nlohmann::json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

// A payload that is not JSON reads as an empty object, as if no argument had been given. Otherwise
// the reference points into the call and lives no longer than it.
const nlohmann::json& args_of(const shell::Call& call) {
  static const nlohmann::json kEmpty = nlohmann::json::object();
  const auto* json = std::get_if<nlohmann::json>(&call.payload);
  return json ? *json : kEmpty;
}

}  // namespace

// The length is tested first, so input shorter than four bytes gives false instead of being read
// past its end.
bool known_package_format(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 4 && bytes[0] == 0x7f && bytes[1] == 'E' && bytes[2] == 'L' &&
         bytes[3] == 'F';
}

namespace {

// A bare file name such as "tool" has an empty parent path, which cannot be opened as a folder;
// "." names the same place.
std::filesystem::path folder_of(const std::filesystem::path& target) {
  return target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
}

// The temporary name of an update beside the program: ".{program}.update-" and six characters.
std::string temporary_prefix(const std::filesystem::path& target) {
  // For the program "tool" this is ".tool.update-". Creation and the clean-up at start share it:
  // if they differed, leftovers would not be found.
  return "." + target.filename().string() + ".update-";
}
constexpr std::size_t kTemporarySuffix = 6;  // mkostemp's "XXXXXX"

// Syncs the folder, so that a rename or removal in it reaches the disk.
void sync_folder(const std::filesystem::path& folder) {
  // Best effort: a folder that cannot be opened or synced is passed over, since the rename or
  // removal has already taken effect.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace

// A new private file beside the program (0600: no one else sees it while it is written),
// removed when it goes unless it was put in place. It stays locked while it lives, which tells
// a later start that its download is still someone's.
class HeldFile {
 public:
  static common::Result<std::unique_ptr<HeldFile>, std::string> create(
      const std::filesystem::path& target) {
    // The file is made in the target's own folder because rename cannot move a file to another
    // filesystem.
    std::string temp =
        (folder_of(target) / (temporary_prefix(target) + std::string(kTemporarySuffix, 'X')))
            .string();
    // mkostemp writes the name it chose over the X characters, hence the mutable string. O_CLOEXEC
    // keeps the descriptor, and the lock that belongs to it, out of programs started by exec.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
      return common::unexpected(fmt::format(
          "failed to create a temporary file beside the program: {}", errno_text(errno)));
    (void)::flock(fd, LOCK_EX | LOCK_NB);  // a new file: nobody else holds it
    return std::unique_ptr<HeldFile>(new HeldFile(fd, std::move(temp)));
  }
  // A copy would close the same descriptor and unlink the same name a second time.
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  // path_ is empty only after a successful place, so that test alone decides whether the file is
  // deleted. The name goes before the descriptor is closed, thus while the lock is still held.
  ~HeldFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
    if (fd_ >= 0) ::close(fd_);
  }

  // One call may take fewer bytes than asked: if 4 of 10 are taken, done becomes 4 and the next
  // call asks for the other 6. An empty span succeeds without a call.
  common::Result<void, std::string> write(std::span<const std::uint8_t> bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      // A signal interrupted the call before it took a byte; done is unchanged, so the same range
      // is tried again.
      if (n < 0 && errno == EINTR) continue;
      // A result of zero counts as a failure too, otherwise the loop could spin without progress.
      if (n <= 0) return failed("write the update");
      done += static_cast<std::size_t>(n);
    }
    return {};
  }

  // Gives it the target's permissions (0755 when there is no target yet) and flushes it.
  common::Result<void, std::string> finish(const std::filesystem::path& target) {
    struct stat current {};
    // The mask drops the file-type bits and keeps the permissions with setuid, setgid and sticky:
    // 0100755 becomes 0755.
    const mode_t mode = ::stat(target.c_str(), &current) == 0 ? (current.st_mode & 07777) : 0755;
    if (::fchmod(fd_, mode) != 0) return failed("set the update's permissions");
    // The content must be on disk before place renames the file, or a crash could leave the
    // program's name on incomplete data.
    if (::fsync(fd_) != 0) return failed("flush the update");
    return {};
  }

  // Renames the finished file over the target; on a failure the target is untouched and the
  // file stays where it was.
  common::Result<void, std::string> place(const std::filesystem::path& target) {
    // The rename swaps the name in one step: whoever opens the program finds the old file or the
    // new one, never a mixture.
    if (::rename(path_.c_str(), target.c_str()) != 0) {
      return common::unexpected(
          fmt::format("failed to put the update in place: {}", errno_text(errno)));
    }
    // The temporary name no longer belongs to this object, so the destructor must not unlink it.
    // After a failure it is kept, which lets place be called again.
    path_.clear();
    sync_folder(folder_of(target));
    return {};
  }

 private:
  HeldFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  // Reads errno itself, so it must be called straight after the failing system call, before
  // anything else can change it.
  common::Result<void, std::string> failed(std::string_view what) const {
    return common::unexpected(fmt::format("failed to {}: {}", what, errno_text(errno)));
  }
  // Owned; closing it also releases the lock.
  int fd_;
  std::filesystem::path path_;
};

namespace {

// Removes the temporary files of downloads whose program ended before it was done with them:
// those that nobody holds locked.
void remove_stale_updates(const std::filesystem::path& target) {
  const std::filesystem::path folder = folder_of(target);
  const std::string prefix = temporary_prefix(target);
  std::error_code ec;
  bool removed = false;
  // Stepped with an error code: a folder that fails to list ends the walk, it throws nothing.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::filesystem::directory_entry& entry = *it;
    const std::string name = entry.path().filename().string();
    // Prefix and exact length must both fit: for "tool" that is 13 + 6 = 19 characters, so
    // ".tool.update-notes.txt" with 22 is left alone.
    if (name.size() != prefix.size() + kTemporarySuffix || !name.starts_with(prefix)) continue;
    // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps a FIFO of that name from blocking
    // the start. Read access is enough to take the lock.
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    // One is filled from the descriptor, the other from the name. Inode numbers are unique only
    // within a device, so both numbers must agree before the name is unlinked.
    struct stat opened {};
    struct stat named {};
    // Only a regular file that still is the one opened, and that no running program holds.
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(entry.path().c_str(), &named) == 0 &&
        named.st_ino == opened.st_ino && named.st_dev == opened.st_dev &&
        ::unlink(entry.path().c_str()) == 0) {
      LOG_INFO(kLogTarget, "removed an unfinished update left by an earlier run", {{"file", name}});
      removed = true;
    }
    ::close(fd);
  }
  if (removed) sync_folder(folder);
}

}  // namespace

// Takes the bytes as given; signatures are the business of fetch_verified. Each early return
// destroys the HeldFile and with it the temporary file.
common::Result<void, std::string> replace_program(const std::filesystem::path& target,
                                                  std::span<const std::uint8_t> bytes) {
  auto file = HeldFile::create(target);
  if (!file) return common::unexpected(std::move(file).error());
  if (auto written = (*file)->write(bytes); !written) return written;
  if (auto finished = (*file)->finish(target); !finished) return finished;
  return (*file)->place(target);
}

// Leftovers are removed before the plug-in exists, so none of its own downloads can be among them.
// It must be owned by a shared_ptr, because handle and spawn call shared_from_this.
common::Result<std::shared_ptr<UpdaterPlugin>, std::string> UpdaterPlugin::create(
    asio::any_io_executor executor, UpdaterOptions options, EventSink events) {
  auto client = http::Client::create(executor, options.http);
  if (!client) return common::unexpected(client.error().message);
  remove_stale_updates(options.target);
  return std::shared_ptr<UpdaterPlugin>(new UpdaterPlugin(std::move(executor), std::move(options),
                                                          std::move(events), std::move(*client)));
}

UpdaterPlugin::UpdaterPlugin(asio::any_io_executor executor, UpdaterOptions options,
                             EventSink events, std::shared_ptr<http::Client> client)
    : executor_(std::move(executor)),
      options_(std::move(options)),
      events_(std::move(events)),
      client_(std::move(client)) {}

// A task that ends normally has given its own answer. An exception that escapes it becomes a
// rejection here, so the caller is not left waiting.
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

// True means that the task was started, not that it succeeded; the outcome arrives through the
// reply. An unknown command returns false and leaves the reply untouched.
bool UpdaterPlugin::handle(std::string_view command, shell::Call& call,
                           const std::vector<permissions::CommandGrant>&) {
  // This may refer into the call, which a suspended task can outlive. The coroutines therefore
  // take the JSON by value, which puts a copy into their own frames.
  const nlohmann::json& args = args_of(call);
  auto self = shared_from_this();
  if (command == "check") {
    spawn(self->check(args, call.reply), call.reply);
  } else if (command == "download") {
    // Both download commands run the same coroutine; the flag decides whether the verified file is
    // placed at once or kept under a handle.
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

// Resolves with null when there is nothing newer, and with a record holding the handle "rid" when
// there is. Failures are rejections.
asio::awaitable<void> UpdaterPlugin::check(nlohmann::json args,
                                           std::shared_ptr<shell::Reply> reply) {
  // Without a key no package could ever be installed: nothing is asked of the network.
  if (options_.public_key.empty()) {
    LOG_INFO(kLogTarget, std::string(kNoReleaseKey));
    reply->reject(std::string(kNoReleaseKey));
    co_return;
  }
  // In milliseconds; a missing or malformed argument falls back to the configured default.
  const auto timeout =
      uint_arg(args, "timeout")
          .value_or(static_cast<std::uint64_t>(options_.default_check_timeout.count()));
  // Parsed before the request and kept, because its origin is compared with that of the package
  // further down.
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
    // Only a failed connection or a timeout gets the prefix by which the page knows that the
    // source is out of reach; other errors go out as they are.
    const bool unreachable = answer.error().kind == http::ErrorKind::ConnectFailed ||
                             answer.error().kind == http::ErrorKind::TimedOut;
    reply->reject(unreachable ? std::string(kUnreachable) + answer.error().message
                              : answer.error().message);
    co_return;
  }
  // No content means no update, which is not an error. This must come before the range test, which
  // 204 would pass, sending an empty body to the manifest parser.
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
  // A version that does not parse counts as no update. With 1.2.0 running, an offer of 1.2.0 or
  // 1.1.9 gives null and 1.3.0 goes on.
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
  // Optional fields are left out of the record when the manifest has none, not sent as null.
  if (release->pub_date) record["date"] = *release->pub_date;
  if (release->notes) record["body"] = *release->notes;
  {
    // The handle is what the page sends back as "rid" or "updateRid". Handles start at 1 and are
    // not reused, and an earlier one stays valid after another check. The release is moved last,
    // once the record has its copies.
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
  // Exact equality, not version order: the signature must name the very version that was offered,
  // neither older nor newer.
  if (*signed_release.version != release.version)
    return common::unexpected(fmt::format(
        "Refused the update: its package is signed as version {}, not as the offered {}",
        *signed_release.version, release.version));
  const auto keys = platform_keys();
  // A release that carries no platform accepts any of this platform's keys; otherwise the signed
  // platform must equal the release's own. A comment without a platform fails in both cases.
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

// The release is held by reference across suspensions, so the caller must keep it alive until the
// result is there; download does so with a copy in its own frame. Each error return destroys the
// HeldFile and removes the partial package.
asio::awaitable<common::Result<std::unique_ptr<HeldFile>, std::string>>
UpdaterPlugin::fetch_verified(const Release& release, std::string channel) {
  // Does nothing without a channel or a sink, so the steps below can report without asking.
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
  // Made before the request, so that a folder that cannot be written to fails without a transfer.
  auto created = HeldFile::create(options_.target);
  if (!created) co_return common::unexpected(std::move(created).error());
  std::unique_ptr<HeldFile> file = std::move(*created);
  http::Download job;
  job.request.url = release.url;
  job.request.set_header("Accept", "application/octet-stream");
  job.request.body_limit = options_.package_limit;
  job.timeout = options_.download_timeout;
  job.idle_timeout = options_.download_idle_timeout;
  std::optional<std::uint64_t> length;
  bool started = false;
  // Sent once, at the first piece rather than at the head, when the length is known if the answer
  // gave one. A refused status therefore produces no "Started".
  auto start = [&] {
    if (started) return;
    started = true;
    nlohmann::json data = nlohmann::json::object();
    if (length) data["contentLength"] = *length;
    emit({{"event", "Started"}, {"data", data}});
  };
  // Turns an error status into a failure, so that an error page is not taken for a package.
  job.on_head = [&](const http::DownloadHead& head) -> common::Result<void, std::string> {
    if (head.status < 200 || head.status > 299)
      return common::unexpected(
          fmt::format("Download request failed with status: {}", head.status));
    length = head.content_length;
    return {};
  };
  // Pieces arrive by the thousand: their sizes are summed into a few events a second.
  std::uint64_t unreported = 0;
  // Empty until the first event, so the first piece is reported without waiting for the interval.
  std::optional<std::chrono::steady_clock::time_point> reported_at;
  // chunkLength counts the bytes since the previous event, not the total. At an interval of 250
  // ms, pieces of 16000, 16000 and 8000 bytes at 0, 100 and 260 ms give two events, 16000 and
  // 24000. The last call ignores the interval and sends what remains.
  auto report = [&](bool last) {
    const auto now = std::chrono::steady_clock::now();
    if (unreported == 0) return;
    if (!last && reported_at && now - *reported_at < options_.progress_interval) return;
    emit({{"event", "Progress"}, {"data", {{"chunkLength", unreported}}}});
    unreported = 0;
    reported_at = now;
  };
  // The package goes to its file as it comes; only the plain form's signature needs the
  // whole message at once, and libsodium has no piecewise check for it.
  Prehash digest;
  std::string whole;
  std::array<std::uint8_t, 4> magic{};
  std::uint64_t received = 0;
  job.on_piece = [&](std::string_view piece) -> common::Result<void, std::string> {
    start();
    const auto bytes = bytes_of(piece);
    // A piece may be shorter than four bytes, so the magic is gathered across pieces: with 3 and
    // then 5 bytes, the first fills indexes 0 to 2 and the second index 3. received is the offset
    // of this piece and must grow only after the loop.
    for (std::size_t i = 0; i < bytes.size() && received + i < magic.size(); ++i)
      magic[received + i] = bytes[i];
    received += bytes.size();
    // The prehashed form feeds a running digest and keeps nothing. The plain form collects the
    // message, and its limit is tested with the new piece included, before it is appended: 10
    // bytes below the limit, a piece of 10 fits and one of 11 is refused.
    if (signature->prehashed) {
      digest.update(bytes);
    } else if (whole.size() + piece.size() > options_.plain_signature_limit) {
      return common::unexpected(fmt::format(
          "Refused the update: a package above {} bytes must carry a prehashed signature",
          options_.plain_signature_limit));
    } else {
      whole.append(piece);
    }
    note_held(signature->prehashed ? piece.size() : whole.size());
    if (auto written = file->write(bytes); !written) return written;
    unreported += piece.size();
    report(false);
    return {};
  };
  // The callbacks refer to locals of this coroutine, whose frame stays alive while it waits here.
  auto done = co_await http::download(executor_, options_.http, std::move(job));
  if (!done) co_return common::unexpected(done.error().message);
  // An empty body calls no piece handler, so "Started" is sent here if it has not been; the page
  // then still sees it before "Finished".
  start();
  report(true);
  // Says that the transfer is over, not that the package is good: the signature is checked after
  // this, and the reply carries that verdict.
  emit({{"event", "Finished"}});

  auto verified = signature->prehashed ? verify_signed(*key, *signature, digest.finish())
                                       : verify_signed(*key, *signature, bytes_of(whole));
  if (!verified) co_return common::unexpected(std::move(verified).error());
  // The array always holds four bytes, so only received can tell that the package was shorter.
  if (received < magic.size() || !known_package_format(magic))
    co_return common::unexpected(std::string("invalid updater binary format"));
  // Only now, verified, does it get the program's permissions.
  if (auto finished = file->finish(options_.target); !finished)
    co_return common::unexpected(std::move(finished).error());
  co_return std::move(file);
}

// Downloads are measured one by one, not added up: two that hold 20 and 30 bytes at the same time
// leave a peak of 30.
void UpdaterPlugin::note_held(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  peak_held_ = std::max(peak_held_, bytes);
}

std::size_t UpdaterPlugin::peak_held() const {
  std::lock_guard lock(mutex_);
  return peak_held_;
}

// A downloaded package that was never installed goes with the plug-in.
UpdaterPlugin::~UpdaterPlugin() = default;

asio::awaitable<void> UpdaterPlugin::download(nlohmann::json args,
                                              std::shared_ptr<shell::Reply> reply,
                                              bool then_install) {
  const auto rid = uint_arg(args, "rid");
  std::optional<Release> release;
  if (rid) {
    // The release is copied out under the lock; a reference into the map would be used later,
    // during the download, without it.
    std::lock_guard lock(mutex_);
    if (auto it = updates_.find(*rid); it != updates_.end()) release = it->second;
  }
  if (!release) {
    reply->reject("no pending update with that handle: check for updates again");
    co_return;
  }
  std::string channel;
  // Without "onEvent" the channel stays empty and no events are sent. The type is tested before
  // the text is read, since get throws on any other type.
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
    // The reply is the package's handle, from the same counter as the releases, so one number
    // never means both. The stored file stays locked, which keeps another start of the program
    // from removing it.
    std::lock_guard lock(mutex_);
    const std::uint64_t bytes_rid = next_rid_++;
    packages_[bytes_rid] = std::move(*package);
    reply->resolve(bytes_rid);
    co_return;
  }
  // On a failure the package goes with this coroutine and its file is deleted, so another try
  // downloads it again; install keeps it instead.
  if (auto placed = (*package)->place(options_.target); !placed) {
    LOG_WARN(kLogTarget, "failed to install an update", {{"error", placed.error()}});
    reply->reject(placed.error());
    co_return;
  }
  LOG_INFO(kLogTarget, "installed an update", {{"version", release->version}});
  reply->resolve(nullptr);
}

// Needs both handles: "bytesRid" names the file to place, while the release behind "updateRid"
// supplies the version for the log.
asio::awaitable<void> UpdaterPlugin::install(nlohmann::json args,
                                             std::shared_ptr<shell::Reply> reply) {
  const auto update_rid = uint_arg(args, "updateRid");
  const auto bytes_rid = uint_arg(args, "bytesRid");
  std::unique_ptr<HeldFile> package;
  std::string version;
  {
    std::lock_guard lock(mutex_);
    // A missing or malformed handle becomes the end iterator, so one test covers it together with
    // an unknown number.
    auto update = update_rid ? updates_.find(*update_rid) : updates_.end();
    auto bytes = bytes_rid ? packages_.find(*bytes_rid) : packages_.end();
    if (update == updates_.end() || bytes == packages_.end()) {
      reply->reject("no downloaded update with those handles: download it again");
      co_return;
    }
    version = update->second.version;
    // Taken out while it is placed, so that a second install at the same time finds none.
    package = std::move(bytes->second);
    packages_.erase(bytes);
  }
  // A failed rename keeps the downloaded file, so that a second try needs no new download.
  if (auto placed = package->place(options_.target); !placed) {
    LOG_WARN(kLogTarget, "failed to install an update", {{"error", placed.error()}});
    std::lock_guard lock(mutex_);
    // Goes back under its old number, so the caller's handle works again. The number cannot have
    // been given out meanwhile, since the counter only grows.
    packages_.emplace(*bytes_rid, std::move(package));
    reply->reject(placed.error());
    co_return;
  }
  LOG_INFO(kLogTarget, "installed an update", {{"version", version}});
  reply->resolve(nullptr);
}

}  // namespace app::updater
