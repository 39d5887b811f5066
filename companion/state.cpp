/*
 * Turns the server's shared data into what others see of it, and keeps the parts that must outlast
 * a run in files. Status goes from the data behind mu through build_status and status_json to the
 * engine's bus and to one ready-made frame for the event streams, with status_mu keeping
 * publications in order. Trusted devices are saved from ticketed copies, so file writes need no
 * hold on mu. Two background tasks, one for expiring pairings and one per watched device for its
 * held outputs, keep a weak reference while they sleep. Locks are taken in the order status_mu,
 * then mu; releases and file writes run outside mu.
 */
#include "companion/state.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>
#include <vector>

#include "codec/codec.hpp"
#include "common/atomic_file.hpp"
#include "common/set_aside.hpp"
#include "common/unicode.hpp"
#include "common/uuid.hpp"
#include "engine/core/phone_text.hpp"
#include "engine/event_json/event_json.hpp"
#include "logging/logging.hpp"
#include "runtime/timer.hpp"

namespace companion {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view kTarget = "companion_display";
constexpr auto kReplace = json::error_handler_t::replace;

// A time later than now counts as zero elapsed. Without this the unsigned subtraction would wrap
// to a huge number when the clock moves back, and fresh entries would expire at once.
std::uint64_t elapsed(std::uint64_t now, std::uint64_t then) { return then > now ? 0 : now - then; }

ordered_json opt_text(const std::optional<std::string>& s) {
  return s ? ordered_json(*s) : ordered_json(nullptr);
}

}  // namespace

std::string_view stream_end_name(StreamEnd end) {
  switch (end) {
    case StreamEnd::Replaced:
      return "replaced";
    case StreamEnd::SharingStopped:
      return "sharing_stopped";
    case StreamEnd::Moved:
      return "moved";
    // Leaves the switch for the return below, so that every path gives a name, even for a value
    // outside the enumeration.
    case StreamEnd::Kicked:
      break;
  }
  return "kicked";
}

std::uint64_t CompanionServerState::now_ms() const {
  // Wall-clock time, since it is compared with times stored in the trusted devices file. A clock
  // set before 1970 reads as 0 instead of wrapping in the unsigned conversion.
  const std::int64_t ms = clock ? clock->now_ms() : common::SystemClock::instance().now_ms();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// ---- Credentials and codes -------------------------------------------------------------------

std::string device_secret_hash(std::string_view device_id, std::string_view device_secret) {
  std::string input;
  input.reserve(device_id.size() + 1 + device_secret.size());
  input.append(device_id).append(":").append(device_secret);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(input.data(), input.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  // Each byte gives its high half first, so 0x3f becomes "3f" and the 32 digest bytes become 64
  // digits.
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string new_pairing_code(const std::map<std::string, PendingPairing, std::less<>>& pending) {
  // Draws again until the code is free, because a code must name one request. It needs the caller
  // to keep the map unchanged meanwhile, and it ends quickly since pending requests are few beside
  // a million codes.
  for (;;) {
    const auto bytes = common::Uuid::new_v4().bytes();
    std::uint32_t r = 0;
    // Treats the 16 bytes as one big-endian number and keeps its remainder by 1000000 at each
    // step, which equals the remainder of the whole. The result is 0 to 999999, and the padding
    // below turns 42 into "000042".
    for (auto b : bytes) r = static_cast<std::uint32_t>((std::uint64_t{r} * 256 + b) % 1000000);
    char text[8];
    std::snprintf(text, sizeof text, "%06u", r);
    const bool taken = std::any_of(pending.begin(), pending.end(),
                                   [&](const auto& p) { return p.second.code == text; });
    if (!taken) return text;
  }
}

std::string token_hint(std::string_view token) {
  // Scalar boundaries of the UTF-8 text.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < token.size(); ++i) {
    // In UTF-8 the bytes after the first of a character have the form 10xxxxxx; the others start
    // one. Cutting at these starts never splits a character.
    if ((static_cast<unsigned char>(token[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  const std::size_t n = starts.size();
  // Too short to cut, so the whole token stands on both sides: "abc" gives "abc...abc". From four
  // characters on the two parts may overlap: "abcde" gives "abcd...bcde".
  if (n < 4) return std::string(token) + "..." + std::string(token);
  // With exactly four characters there is no fifth start to cut at, so the whole token is the
  // first part.
  const std::string_view first = n > 4 ? token.substr(0, starts[4]) : token;
  const std::string_view last = token.substr(starts[n - 4]);
  return std::string(first) + "..." + std::string(last);
}

std::string new_token() {
  std::string text = common::Uuid::new_v4().to_string();
  text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
  return text;
}

std::string peer_text(const boost::asio::ip::tcp::endpoint& peer) {
  const auto address = peer.address();
  if (address.is_v6()) {
    auto v6 = address.to_v6();
    std::string text = v6.to_string();  // carries "%scope" when the scope id is set
    // The brackets keep the colons of an IPv6 address apart from the one before the port.
    return "[" + text + "]:" + std::to_string(peer.port());
  }
  return address.to_string() + ":" + std::to_string(peer.port());
}

// ---- State -------------------------------------------------------------------------------------

void purge_expired(ServerData& data, std::uint64_t now_ms) {
  // The limit itself still counts as alive: a pairing requested 600000 ms ago stays and goes one
  // millisecond later. pairing_expiry_task adds that millisecond to its due time, so the two must
  // change together.
  std::erase_if(data.pending_pairings, [&](const auto& p) {
    return elapsed(now_ms, p.second.requested_at_ms) > kPairingExpiryMs;
  });
  std::erase_if(data.rejected_devices,
                [&](const auto& r) { return elapsed(now_ms, r.second) > kRejectionHoldMs; });
}

CompanionDisplayStatus build_status(ServerData& data, std::uint64_t now_ms) {
  // Building a status also changes the data: expired pairings and rejection marks are dropped
  // first, so that none is shown. This is why the caller must hold mu even to look.
  purge_expired(data, now_ms);
  CompanionDisplayStatus s;
  // Copied before the check for a running server, so a server that is still serving reports its
  // last error beside the Active state. Only a stopped server takes the Error state from it.
  if (data.last_error) {
    s.error = data.last_error->text;
    s.error_kind = data.last_error->kind;
    s.error_port = data.last_error->port;
  }
  if (!data.running) {
    s.state = data.last_error ? companion::CompanionDisplayState::Error
                              : companion::CompanionDisplayState::Inactive;
    return s;
  }
  const auto& run = *data.running;
  s.state = companion::CompanionDisplayState::Active;
  s.url = run.url;
  s.token_hint = token_hint(run.token);
  s.bound_addr = run.bound_addr;
  for (const auto& [id, c] : run.clients) {
    s.clients.push_back(
        {c.device_id, c.remote_addr, c.device_name, c.connected_at_ms, c.last_seen_at_ms});
  }
  // Trusted devices with no stream open still count as clients if they were seen within the last
  // 15 seconds. They have no connection time, so the time of trust stands in for it, and a device
  // already listed by its stream is skipped.
  for (const auto& [id, d] : data.trusted_devices) {
    if (run.clients.contains(id)) continue;
    if (elapsed(now_ms, d.last_seen_at_ms) > kRecentClientMs) continue;
    s.clients.push_back({d.device_id, d.last_remote_addr.value_or("recent companion"),
                         d.device_name, d.trusted_at_ms, d.last_seen_at_ms});
  }
  std::stable_sort(s.clients.begin(), s.clients.end(),
                   [](const auto& a, const auto& b) { return a.remote_addr < b.remote_addr; });
  for (const auto& [id, p] : data.pending_pairings) {
    PendingPairingInfo info;
    info.code = p.code;
    info.device_name = p.device_name;
    info.requested_at_ms = p.requested_at_ms;
    info.last_seen_at_ms = p.last_seen_at_ms;
    // The pending map is keyed by device id, so a match means a trusted device is asking again.
    // The name it was trusted under goes along, because the request may carry a different one.
    if (auto known = data.trusted_devices.find(id); known != data.trusted_devices.end()) {
      info.re_pairing = true;
      info.trusted_device_name = known->second.device_name;
    }
    s.pending_pairings.push_back(std::move(info));
  }
  std::stable_sort(s.pending_pairings.begin(), s.pending_pairings.end(),
                   [](const auto& a, const auto& b) { return a.code < b.code; });
  return s;
}

CompanionDisplayStatus status(const CompanionServerContext& ctx) {
  const auto now = ctx->now_ms();
  std::lock_guard lock(ctx->mu);
  return build_status(ctx->data, now);
}

std::string status_json(const CompanionDisplayStatus& s) {
  // The ordered form keeps members as they are inserted, so the order of these lines is the order
  // in the text. Missing texts are written as null, while error_kind and error_port are left out
  // altogether.
  ordered_json o;
  o["state"] = std::string(companion_display_state_name(s.state));
  o["url"] = opt_text(s.url);
  o["token_hint"] = opt_text(s.token_hint);
  o["bound_addr"] = opt_text(s.bound_addr);
  o["clients"] = ordered_json::array();
  for (const auto& c : s.clients) {
    ordered_json e;
    e["id"] = c.id;
    e["remote_addr"] = c.remote_addr;
    e["device_name"] = opt_text(c.device_name);
    e["connected_at_ms"] = c.connected_at_ms;
    e["last_seen_at_ms"] = c.last_seen_at_ms;
    o["clients"].push_back(std::move(e));
  }
  o["pending_pairings"] = ordered_json::array();
  for (const auto& p : s.pending_pairings) {
    ordered_json e;
    e["code"] = p.code;
    e["device_name"] = opt_text(p.device_name);
    e["requested_at_ms"] = p.requested_at_ms;
    e["last_seen_at_ms"] = p.last_seen_at_ms;
    e["re_pairing"] = p.re_pairing;
    e["trusted_device_name"] = opt_text(p.trusted_device_name);
    o["pending_pairings"].push_back(std::move(e));
  }
  o["error"] = opt_text(s.error);
  if (s.error_kind)
    o["error_kind"] = std::string(codec_describe(&*s.error_kind).name_of(*s.error_kind));
  if (s.error_port) o["error_port"] = *s.error_port;
  // Invalid UTF-8 in a text, such as a device name, is written as the replacement character; the
  // default handling would throw instead.
  return o.dump(-1, ' ', false, kReplace);
}

engine::core::events::CompanionDisplayStatusChanged status_changed(
    const CompanionDisplayStatus& s) {
  return {engine::core::JsonText{status_json(s)},
          engine::core::JsonText{status_json(status_for_companion(s))}};
}

json status_to_value(const CompanionDisplayStatus& s) { return json::parse(status_json(s)); }

namespace {

// Builds, keeps the companion frame of and sends the status of this moment. Caller holds
// `status_mu`, so that the frames' sequence is the order of the bus.
void publish_status_locked(const CompanionServerContext& ctx) {
  // status() locks mu, which is not recursive, so no caller may hold mu here. It also runs under
  // status_mu, so a later sequence never carries an older state.
  auto event = status_changed(status(ctx));
  auto frame = std::make_shared<StatusFrame>();
  frame->sequence = ctx->status_frame ? ctx->status_frame->sequence + 1 : 1;
  try {
    // Companion clients never see the token or the codes waiting for the desktop.
    frame->text = "event: engine_event\ndata: " +
                  engine::core::json_text_for_phone(engine::event_json::serialize_engine_event(
                      engine::core::events::CompanionDisplayStatusChanged{event.companion_view,
                                                                          event.companion_view})) +
                  "\n\n";
    // The frame is replaced, never changed in place: a stream still sending the previous one holds
    // its own reference to it.
    ctx->status_frame = std::move(frame);
  } catch (const std::exception&) {
    // A frame that could not be built leaves none, so streams do not get an outdated one as the
    // latest. The event below is still sent.
    ctx->status_frame.reset();
  }
  // Set by direct publications too, so that publish_status_soon counts its interval from whichever
  // came last.
  ctx->last_status_published = std::chrono::steady_clock::now();
  (void)ctx->engine.event_tx.send(std::move(event));
}

// The context is taken by value, so the state lives until the waiting publication is out. The lock
// is taken after the wait, never across it.
asio::awaitable<void> publish_status_at(CompanionServerContext ctx, common::MonoInstant due) {
  co_await runtime::sleep_until(due);
  std::lock_guard lock(ctx->status_mu);
  // Cleared under the same lock as the publication: a change that finds it set is sure to be in
  // the status built next, and a later one starts a wait of its own.
  ctx->status_publish_due = false;
  publish_status_locked(ctx);
}

}  // namespace

void publish_status(const CompanionServerContext& ctx) {
  // Goes out at once whatever the interval says, and does not cancel a publication already
  // waiting, which still follows.
  std::lock_guard lock(ctx->status_mu);
  publish_status_locked(ctx);
}

void publish_status_soon(const CompanionServerContext& ctx) {
  // Callers change the data first and call this after, without holding mu. With the last
  // publication at 0 ms and an interval of 100 ms, a call at 30 ms schedules one for 100 ms, a
  // call at 60 ms returns, and the single status at 100 ms shows both changes.
  std::lock_guard lock(ctx->status_mu);
  // The publication already waiting shows this change too.
  if (ctx->status_publish_due) return;
  const auto now = std::chrono::steady_clock::now();
  const auto& last = ctx->last_status_published;
  // Without a runtime there is nothing to wait on, and before the first publication there is
  // nothing to count from; both publish directly.
  if (!ctx->runtime || !last || now - *last >= ctx->status_coalesce_interval) {
    publish_status_locked(ctx);
    return;
  }
  ctx->status_publish_due = true;
  (void)ctx->runtime->spawn(publish_status_at(ctx, *last + ctx->status_coalesce_interval));
}

std::shared_ptr<const StatusFrame> latest_status_frame(const CompanionServerContext& ctx) {
  std::lock_guard lock(ctx->status_mu);
  return ctx->status_frame;
}

// ---- Files -----------------------------------------------------------------------------------

const codec::Record<TrustedDeviceRecord>& codec_describe(const TrustedDeviceRecord*) {
  static const auto r =
      codec::Record<TrustedDeviceRecord>("TrustedDeviceRecord")
          .field("device_id", &TrustedDeviceRecord::device_id)
          .field("secret_hash", &TrustedDeviceRecord::secret_hash)
          .field("device_name", &TrustedDeviceRecord::device_name, codec::optional)
          .field("user_agent", &TrustedDeviceRecord::user_agent, codec::optional)
          .field("last_remote_addr", &TrustedDeviceRecord::last_remote_addr, codec::optional)
          .field("trusted_at_ms", &TrustedDeviceRecord::trusted_at_ms)
          .field("last_seen_at_ms", &TrustedDeviceRecord::last_seen_at_ms);
  return r;
}

namespace {

struct TrustedDevicesFile {
  std::uint32_t schema_version = 0;
  std::vector<TrustedDeviceRecord> devices;
};

const codec::Record<TrustedDevicesFile>& codec_describe(const TrustedDevicesFile*) {
  static const auto r = codec::Record<TrustedDevicesFile>("TrustedDevicesFile")
                            .field("schema_version", &TrustedDevicesFile::schema_version)
                            .field("devices", &TrustedDevicesFile::devices);
  return r;
}

// The token is as good as a key to the page: a file that others may read (copied in, or
// written by another tool) is made the owner's alone.
void keep_private(const fs::path& path) {
  struct stat st {};
  // Acts only on a regular file that gives its group or others some permission. The mask below
  // keeps the owner's bits as they are: 0644 becomes 0600. A failure is logged and the token is
  // used all the same.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) == 0) return;
  if (::chmod(path.c_str(), st.st_mode & 0700) != 0) {
    LOG_WARN(kTarget, "companion token file is readable by others and could not be made private",
             {{"error", std::error_code(errno, std::system_category()).message()},
              {"path", path.string()}});
  }
}

}  // namespace

TrustedDevicesLoad read_trusted_devices_file(const fs::path& path) {
  TrustedDevicesLoad load;
  // A home that never paired has no file yet; that is no problem to report.
  std::error_code ec;
  // Looks at the path itself without following a link, so a dangling link is not taken for a
  // missing file. Other lookup errors go on to the read, which reports them.
  if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) return load;
  auto text = common::read_file(path, 4u << 20);
  if (!text) {
    load.problem = text.error().reason;
    return load;
  }
  if (!common::is_valid_utf8(*text)) {
    load.problem = "not valid UTF-8";
    return load;
  }
  auto file = codec::from_json_text<TrustedDevicesFile>(*text);
  if (!file) {
    load.problem = file.error().to_string();
    return load;
  }
  // Filled only after the whole text has parsed, so a load with a problem carries no devices at
  // all.
  TrustedDevices table;
  // A later record with the same id replaces the earlier one. The key is read before the move
  // assignment empties the record.
  for (auto& record : file->devices) table[record.device_id] = std::move(record);
  load.devices = std::move(table);
  return load;
}

std::string trusted_devices_text(const TrustedDevices& devices) {
  ordered_json doc;
  doc["schema_version"] = 1;
  doc["devices"] = ordered_json::array();
  for (const auto& [id, d] : devices) {
    ordered_json r;
    r["device_id"] = d.device_id;
    r["secret_hash"] = d.secret_hash;
    r["device_name"] = opt_text(d.device_name);
    r["user_agent"] = opt_text(d.user_agent);
    // Left out when absent, unlike the name and user agent above, which are written as null.
    if (d.last_remote_addr) r["last_remote_addr"] = *d.last_remote_addr;
    r["trusted_at_ms"] = d.trusted_at_ms;
    r["last_seen_at_ms"] = d.last_seen_at_ms;
    doc["devices"].push_back(std::move(r));
  }
  return doc.dump(2, ' ', false, kReplace);
}

std::optional<std::string> usable_token(std::string_view file_text) {
  if (!common::is_valid_utf8(file_text)) return std::nullopt;
  // Lets a file with a trailing line break through: the 32 digits of new_token and a newline are
  // still usable. The limits below count bytes after trimming, and one character outside ASCII
  // letters and digits rejects the whole text.
  const std::string_view t = common::trim_white_space(file_text);
  if (t.size() < 16 || t.size() > 128) return std::nullopt;
  for (char c : t) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!ok) return std::nullopt;
  }
  return std::string(t);
}

std::string load_or_create_companion_token(const CompanionServerContext& ctx) {
  // With no config folder each call gives a different token, so links made for one run do not fit
  // the next.
  if (!ctx->token_path) return new_token();
  const fs::path& path = *ctx->token_path;
  if (auto text = common::read_file(path, 4096)) {
    if (auto token = usable_token(*text)) {
      keep_private(path);
      return *token;
    }
  }
  // Reached when the file is missing, unreadable or holds no usable token; its content is then
  // replaced.
  std::string token = new_token();
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::string error;
  if (ec) {
    error = ec.message();
  } else if (auto written = common::write_private_file_atomic(path, token); !written) {
    error = written.error().message;
  } else {
    return token;
  }
  LOG_WARN(kTarget,
           "failed to load persistent companion token; using an in-memory token for this session",
           {{"error", error}, {"path", path.string()}});
  return new_token();
}

common::Result<void, std::string> save_trusted_devices(const CompanionServerContext& ctx,
                                                       const TrustedDevices& copy,
                                                       std::uint64_t ticket) {
  // Without a config folder there is nothing to save to, which counts as success.
  if (!ctx->trusted_devices_path) return {};
  const fs::path& path = *ctx->trusted_devices_path;
  std::lock_guard lock(ctx->save_mu);
  // A later change already reached the file: this older copy must not replace it.
  if (ticket < ctx->saved_ticket) return {};
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::string text;
  try {
    text = trusted_devices_text(copy);
  } catch (const std::exception& e) {
    LOG_WARN(kTarget, "failed to serialize trusted companion devices",
             {{"error", std::string(e.what())}});
    return common::unexpected(std::string("failed to serialize trusted companion devices: ") +
                              e.what());
  }
  if (auto written = common::write_private_file_atomic(path, text); !written) {
    LOG_WARN(kTarget, "failed to save trusted companion devices",
             {{"error", written.error().reason}, {"path", path.string()}});
    return common::unexpected("failed to save trusted companion devices: " +
                              written.error().message);
  }
  // Advanced only after the write succeeded, so a failed newer save does not keep an older copy
  // from being written.
  ctx->saved_ticket = ticket;
  return {};
}

EngineView EngineView::from(const engine::Engine& e) {
  EngineView v(e.basics.event_tx);
  v.settings = e.stores.settings;
  v.connection = e.tsw_link.connection;
  v.dashboard_feed = e.telemetry.dashboard_feed;
  v.device_monitor_streaming = e.device_monitor.device_monitor_streaming;
  v.companion_ui_state = e.shell_links.companion_ui_state;
  // Replaces the mutex the view made for itself, so that server starts and stops and the engine's
  // settings save exclude each other. It must not be null: lifecycle() dereferences it unchecked.
  v.lifecycle = e.shell_links.companion_lifecycle;
  return v;
}

CompanionServerContext load_companion_auth_files(EngineView engine_context, runtime::Runtime* rt,
                                                 std::optional<fs::path> config_dir,
                                                 std::shared_ptr<const EmbeddedUiTree> ui,
                                                 std::shared_ptr<const common::Clock> clock) {
  // No lock is taken in this function, because nobody else has the state until it is returned.
  // Without a config folder both paths stay unset, and tokens and trust last only in memory.
  auto ctx = std::make_shared<CompanionServerState>(std::move(engine_context), rt);
  ctx->ui = std::move(ui);
  ctx->clock = std::move(clock);
  if (config_dir) {
    ctx->trusted_devices_path = *config_dir / "companion_trusted_devices.json";
    ctx->token_path = *config_dir / "companion_token.txt";
    auto load = read_trusted_devices_file(*ctx->trusted_devices_path);
    if (load.problem) {
      // Kept for the user, so that the next save does not silently drop every device.
      auto kept = common::set_aside(*ctx->trusted_devices_path, common::AsideBy::Copy);
      LOG_WARN(kTarget, "trusted companion devices file could not be read; no device is trusted",
               {{"error", *load.problem},
                {"path", ctx->trusted_devices_path->string()},
                {"kept_as", kept ? kept->path.string() : std::string()}});
    }
    ctx->data.trusted_devices = std::move(load.devices);
  }
  return ctx;
}

// Holding an output again replaces its release without running the old one. This starts no watch:
// watch_holdings has to come after it, since it refuses a device that holds nothing.
void HeldOutputs::hold(const std::string& device_id, const std::string& output, Release release) {
  std::lock_guard lock(mu_);
  auto& h = held_[device_id];
  h.outputs[output] = std::move(release);
  h.last_request = Clock::now();
}

void HeldOutputs::hold_monitor(const std::string& device_id, Release release) {
  std::lock_guard lock(mu_);
  auto& h = held_[device_id];
  h.monitor = std::move(release);
  h.last_request = Clock::now();
}

// Drops the release without running it, for an output that is already let go. The time of the last
// request stays as it was.
void HeldOutputs::forget(const std::string& device_id, const std::string& output) {
  std::lock_guard lock(mu_);
  auto it = held_.find(device_id);
  if (it == held_.end()) return;
  it->second.outputs.erase(output);
  // A watched entry stays even when empty, because its mark tells start_watch that a task is
  // running. That task removes the entry at its next step.
  if (it->second.empty() && !it->second.watched) held_.erase(it);
}

void HeldOutputs::touch(const std::string& device_id) {
  std::lock_guard lock(mu_);
  // A device that holds nothing gets no entry, so ordinary requests do not grow the map.
  if (auto it = held_.find(device_id); it != held_.end()) it->second.last_request = Clock::now();
}

// Moves the releases out for the caller to run once mu_ is free. The watched mark and request time
// stay.
std::vector<HeldOutputs::Release> HeldOutputs::take(Holdings& h) {
  std::vector<Release> taken;
  for (auto& [output, release] : h.outputs) taken.push_back(std::move(release));
  if (h.monitor) taken.push_back(std::move(h.monitor));
  h.outputs.clear();
  // A moved-from function may still test as set, so it is cleared explicitly for empty() to be
  // right.
  h.monitor = nullptr;
  return taken;
}

namespace {
// Outside the lock: a release sends keys.
void run_all(std::vector<HeldOutputs::Release>& releases) {
  for (auto& release : releases) {
    // Calling an empty function would throw and leave the remaining releases undone.
    if (release) release();
  }
}
}  // namespace

// The releases run after the lock is gone, so one that calls back into this object does not
// deadlock. A second call finds nothing left, so each release runs once.
void HeldOutputs::release_all(const std::string& device_id) {
  std::vector<Release> taken;
  {
    std::lock_guard lock(mu_);
    auto it = held_.find(device_id);
    if (it == held_.end()) return;
    taken = take(it->second);
    if (!it->second.watched) held_.erase(it);
  }
  run_all(taken);
}

void HeldOutputs::release_everything() {
  std::vector<Release> taken;
  {
    std::lock_guard lock(mu_);
    for (auto it = held_.begin(); it != held_.end();) {
      auto some = take(it->second);
      std::move(some.begin(), some.end(), std::back_inserter(taken));
      it = it->second.watched ? std::next(it) : held_.erase(it);
    }
  }
  run_all(taken);
}

std::size_t HeldOutputs::count(const std::string& device_id) const {
  std::lock_guard lock(mu_);
  auto it = held_.find(device_id);
  // Counts outputs alone; a device that holds just monitor views gives 0.
  return it == held_.end() ? 0 : it->second.outputs.size();
}

bool HeldOutputs::start_watch(const std::string& device_id) {
  std::lock_guard lock(mu_);
  auto it = held_.find(device_id);
  // Testing and setting the mark under one lock lets a single caller win, so a device has one
  // watch task at a time.
  if (it == held_.end() || it->second.empty() || it->second.watched) return false;
  it->second.watched = true;
  return true;
}

HeldOutputs::WatchStep HeldOutputs::next_watch_step(const std::string& device_id,
                                                    Clock::duration idle, bool streaming) {
  std::lock_guard lock(mu_);
  WatchStep step;
  auto it = held_.find(device_id);
  if (it == held_.end()) {
    step.done = true;
    return step;
  }
  Holdings& h = it->second;
  // With an idle time of 5000 ms and the last request 2000 ms ago, the step waits 3000 ms. A
  // request made meanwhile moves last_request, so the next step finds less quiet time and waits
  // for the rest again.
  const auto quiet = Clock::now() - h.last_request;
  if (h.empty() || streaming || quiet >= idle) {
    step.done = true;
    // With a stream open the holdings stay in place and just the watch ends; the end of the stream
    // has to give them back.
    if (!streaming) step.releases = take(h);
    // Cleared under the same lock as the decision to stop, so a hold made right after can start a
    // new watch.
    h.watched = false;
    if (h.empty()) held_.erase(it);
    return step;
  }
  step.wait = idle - quiet;
  return step;
}

namespace {
bool has_stream(const CompanionServerState& ctx, const std::string& device_id) {
  std::lock_guard lock(ctx.mu);
  return ctx.data.running && ctx.data.running->clients.contains(device_id);
}

boost::asio::awaitable<void> watch_task(std::weak_ptr<CompanionServerState> weak,
                                        std::string device_id) {
  for (;;) {
    HeldOutputs::WatchStep step;
    {
      // Not kept across the wait: the watch does not keep a stopped server's state alive.
      const auto ctx = weak.lock();
      if (!ctx) co_return;
      // has_stream finishes, and frees mu, before next_watch_step takes its own lock, so the two
      // are never held together.
      step = ctx->held_outputs.next_watch_step(device_id, ctx->hold_idle_timeout,
                                               has_stream(*ctx, device_id));
    }
    if (step.done) {
      run_all(step.releases);
      co_return;
    }
    co_await runtime::sleep(step.wait);
  }
}
// Sleeps until the oldest pending pairing expires and publishes the status then, whoever purged
// it meanwhile. Woken early (the wall clock moved back), it only sleeps again.
boost::asio::awaitable<void> pairing_expiry_task(std::weak_ptr<CompanionServerState> weak) {
  // Kept across the sleep, so expiry is recognised by time even when build_status has already
  // purged the pairing. If it was decided before then, the status is still published once more at
  // that time.
  std::optional<std::uint64_t> due;
  for (;;) {
    std::chrono::milliseconds wait{};
    {
      // Not kept across the wait: the watch does not keep a stopped server's state alive.
      const auto ctx = weak.lock();
      if (!ctx) co_return;
      bool expired = false;
      {
        std::lock_guard lock(ctx->mu);
        const auto now = ctx->now_ms();
        purge_expired(ctx->data, now);
        expired = due && now >= *due;
        const auto& pending = ctx->data.pending_pairings;
        const auto oldest =
            std::min_element(pending.begin(), pending.end(), [](const auto& a, const auto& b) {
              return a.second.requested_at_ms < b.second.requested_at_ms;
            });
        if (oldest == pending.end()) {
          // The mark is cleared under the same lock that saw no pairing left. One added earlier is
          // found here, and one added later finds the mark clear and starts a new task.
          ctx->pairing_expiry_watched = false;
          due.reset();
        } else {
          // The first millisecond at which purge_expired drops it: requested at 1000000, it is
          // kept at 1600000 and gone at 1600001.
          due = oldest->second.requested_at_ms + kPairingExpiryMs + 1;
          // Taking the smaller of the two times keeps the subtraction from wrapping, and the
          // minimum of 1 ms keeps the loop from spinning.
          wait = std::chrono::milliseconds(std::max<std::uint64_t>(*due - std::min(*due, now), 1));
        }
      }
      // Outside the block that holds mu, since publishing takes status_mu first and then mu.
      if (expired) publish_status_soon(ctx);
      if (!due) co_return;
    }
    co_await runtime::sleep(wait);
  }
}

}  // namespace

void watch_pairing_expiry(const CompanionServerContext& ctx) {
  // Without a runtime no task can wait; expired pairings are then still dropped whenever a status
  // is built.
  if (!ctx || !ctx->runtime) return;
  {
    std::lock_guard lock(ctx->mu);
    if (std::exchange(ctx->pairing_expiry_watched, true)) return;
  }
  (void)ctx->runtime->spawn(pairing_expiry_task(ctx));
}

void watch_holdings(const CompanionServerContext& ctx, const std::string& device_id) {
  // start_watch comes last because it sets the mark: set without a runtime, it would claim a task
  // that never runs.
  if (!ctx || !ctx->runtime || !ctx->held_outputs.start_watch(device_id)) return;
  (void)ctx->runtime->spawn(watch_task(ctx, device_id));
}

}  // namespace companion
