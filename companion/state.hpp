// The companion display server's shared state and the records it keeps: the running server,
// the trusted devices (stored in companion_trusted_devices.json), pending pairings and
// rejection marks; the status built from them; the token file and the small credential helpers.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/clock.hpp"
#include "common/result.hpp"
#include "companion/connections.hpp"
#include "companion/http.hpp"
#include "companion/records.hpp"
#include "companion/ui_tree.hpp"
#include "engine/core/events.hpp"
#include "engine/engine.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"

namespace companion {

inline constexpr std::uint16_t kDefaultPort = 51160;
inline constexpr std::uint64_t kPairingExpiryMs = 600000;
inline constexpr std::uint64_t kRejectionHoldMs = 30000;
inline constexpr std::uint64_t kRecentClientMs = 15000;
inline constexpr std::size_t kMinDeviceSecretBytes = 32;
// Pairing requests waiting for the desktop at once, and from one address; a request beyond
// either is refused.
inline constexpr std::size_t kMaxPendingPairings = 16;
inline constexpr std::size_t kMaxPendingPairingsPerAddress = 4;
// The longest device name a pairing request may give, in characters.
inline constexpr std::size_t kMaxDeviceNameChars = 64;
// A new connection must send its first bytes within this time; a browser sends its request at
// once, so only idle connections meet it.
inline constexpr std::chrono::milliseconds kFirstBytesTimeout{3000};
// An event stream whose frame does not go out within this time is closed.
inline constexpr std::chrono::milliseconds kSseWriteTimeout{5000};
// Streams opening and closing publish the status at most once in this time (the streams' tick):
// a crowd of phones connecting at once sends each of them one status per tick, not one per
// phone.
inline constexpr std::chrono::milliseconds kStatusCoalesceInterval{100};
// A device with no event stream open that sends no request for this long gives back the keys
// and views it holds.
inline constexpr std::chrono::milliseconds kHoldIdleTimeout{5000};

// What the server reads of the engine: the events it streams, the settings, the connection,
// the dashboard feed, the device monitor's streaming count and the desktop's UI state; and the
// lock of the server's lifecycle, which the engine's settings save shares.
struct EngineView {
  explicit EngineView(engine::core::EventBus bus) : event_tx(std::move(bus)) {}
  static EngineView from(const engine::Engine& e);

  engine::core::EventBus event_tx;
  engine::core::AsyncLock<engine::settings::Settings> settings;
  engine::core::AsyncMutex<engine::core::ConnectionInfo> connection;
  std::shared_ptr<engine::dashboard_feed::DashboardFeedShared> dashboard_feed;
  std::shared_ptr<engine::live_devices::StreamingCounter> device_monitor_streaming;
  engine::core::AsyncLock<engine::core::CompanionUiState> companion_ui_state;
  std::shared_ptr<runtime::Mutex> lifecycle = std::make_shared<runtime::Mutex>();
};

struct TrustedDeviceRecord {
  std::string device_id;
  std::string secret_hash;
  std::optional<std::string> device_name;
  std::optional<std::string> user_agent;
  std::optional<std::string> last_remote_addr;
  std::uint64_t trusted_at_ms = 0;
  std::uint64_t last_seen_at_ms = 0;
};
using TrustedDevices = std::map<std::string, TrustedDeviceRecord, std::less<>>;

struct PendingPairing {
  std::string secret_hash;
  std::string code;
  std::optional<std::string> device_name;
  std::optional<std::string> user_agent;
  std::optional<std::string> remote_addr;
  std::uint64_t requested_at_ms = 0;
  std::uint64_t last_seen_at_ms = 0;
  std::string requested_from;  // the IP address that asked first, for the per-address bound
};

// Why the server ends a device's stream: the stream's last frame tells the phone, which
// waits for sharing to come back after a stop or a move, and not after the others.
enum class StreamEnd : std::uint8_t {
  Kicked,          // the desktop user disconnected the device
  Replaced,        // a newer stream of the same device took over
  SharingStopped,  // the server stopped
  Moved,           // the server moved to another port
};
// The stop frame's data: "kicked", "replaced", "sharing_stopped" or "moved".
std::string_view stream_end_name(StreamEnd end);

using KickSender = runtime::oneshot::Sender<StreamEnd>;
using KickReceiver = runtime::oneshot::Receiver<StreamEnd>;

struct CompanionClient {
  std::string device_id;
  std::string remote_addr;
  std::optional<std::string> device_name;
  std::uint64_t connected_at_ms = 0;
  std::uint64_t last_seen_at_ms = 0;
  std::string stream_id;
  std::optional<KickSender> kick;  // sending or dropping it ends the stream
};

struct RunningCompanionServer {
  std::string token;
  std::string url;
  std::string bound_addr;
  std::uint16_t port = 0;
  std::map<std::string, CompanionClient, std::less<>> clients;
  std::optional<runtime::JoinHandle<void>> accept_task;
  std::uint64_t generation = 0;  // tells this run's accept loop from a later one's
};

struct CompanionServerState;
class StreamTicker;
// Where a paired device's command request goes: the result value or an error text.
using CompanionInvoker =
    std::function<boost::asio::awaitable<common::Result<nlohmann::json, std::string>>(
        std::shared_ptr<CompanionServerState>, std::string device_id, std::string command,
        nlohmann::json args)>;

// What each device's commands left held: the outputs still down (by output id, each with the
// step that lets it go) and its device-monitor views. A device gives them all back when its last
// event stream ends, when it is kicked, when the server stops, and, with no stream open, once its
// last request is older than the server's hold idle time: a phone that went away without a
// stream cannot let go itself.
class HeldOutputs {
 public:
  using Release = std::function<void()>;
  using Clock = std::chrono::steady_clock;

  void hold(const std::string& device_id, const std::string& output, Release release);
  void forget(const std::string& device_id, const std::string& output);
  // The device's device-monitor views, given back with its outputs.
  void hold_monitor(const std::string& device_id, Release release);
  // The device made a request just now.
  void touch(const std::string& device_id);
  // Runs and forgets every release of the device.
  void release_all(const std::string& device_id);
  // The same for every device.
  void release_everything();
  std::size_t count(const std::string& device_id) const;

  // Marks the device's holdings as watched; false when they already are or nothing is held.
  bool start_watch(const std::string& device_id);
  // The next step of a device's watch. `done` ends the watch: nothing is held, a stream is open
  // (its end gives everything back), or the last request is older than `idle` and `releases`
  // holds what was taken back, to run. Otherwise the watch waits `wait` and asks again.
  struct WatchStep {
    bool done = false;
    std::vector<Release> releases;
    Clock::duration wait{};
  };
  WatchStep next_watch_step(const std::string& device_id, Clock::duration idle, bool streaming);

 private:
  struct Holdings {
    std::map<std::string, Release, std::less<>> outputs;
    Release monitor;
    Clock::time_point last_request{};
    bool watched = false;
    bool empty() const { return outputs.empty() && !monitor; }
  };
  static std::vector<Release> take(Holdings& h);

  mutable std::mutex mu_;
  std::map<std::string, Holdings, std::less<>> held_;
};

// The "engine_event" frame of a published status as a companion sees it, built once for every
// stream; `sequence` counts the publications.
struct StatusFrame {
  std::uint64_t sequence = 0;
  std::string text;
};

// The server's last error: the engine's text, which logs read, and what the page says of it.
struct ServerError {
  std::string text;
  CompanionErrorKind kind = CompanionErrorKind::StartFailed;
  std::optional<std::uint16_t> port;
};

// What the lock guards.
struct ServerData {
  std::optional<RunningCompanionServer> running;
  std::optional<ServerError> last_error;
  TrustedDevices trusted_devices;
  std::map<std::string, PendingPairing, std::less<>> pending_pairings;
  std::map<std::string, std::uint64_t, std::less<>> rejected_devices;
  std::uint16_t system_port_taken = 0;  // the port the last run took under `system_port`
};

// The one shared record of the server: its view of the engine and the file locations,
// fixed at creation, and the mutable data behind `mu`. `mu` is held only for short reads and
// updates, never across a socket write, a file write or an await.
struct CompanionServerState {
  CompanionServerState(EngineView engine_context, runtime::Runtime* rt)
      : engine(std::move(engine_context)), runtime(rt) {}

  EngineView engine;
  runtime::Runtime* runtime = nullptr;
  std::optional<std::filesystem::path> trusted_devices_path;
  std::optional<std::filesystem::path> token_path;
  std::shared_ptr<const EmbeddedUiTree> ui;
  // The build carries no release key: the page tells the phone that updates are off.
  bool updates_off = false;
  std::shared_ptr<const common::Clock> clock;  // the system clock when null
  CompanionInvoker invoker;                    // the built-in refusals when empty
  // Tests listen on loopback instead of every address; beside each other, a start takes a port
  // of the system's choice instead of the setting's, the one of the run before while it is free
  // (a port move binds the port it is given).
  std::optional<boost::asio::ip::address_v4> listen_address;
  bool system_port = false;

  mutable std::mutex mu;
  ServerData data;
  std::uint64_t next_generation = 1;
  std::uint64_t save_ticket = 0;        // under mu: the number of the latest copy taken for saving
  bool pairing_expiry_watched = false;  // under mu: the task of watch_pairing_expiry runs

  // Starts, stops and port moves, one at a time: the engine's companion lifecycle lock. Taken
  // before `mu` and before the settings lock.
  runtime::Mutex& lifecycle() const { return *engine.lifecycle; }
  // Saves, one at a time, in the order of their tickets.
  std::mutex save_mu;
  std::uint64_t saved_ticket = 0;  // under save_mu

  std::shared_ptr<ConnectionLimits> connections = ConnectionLimits::create();
  // Requests of paired devices, by device id: they never compete with strangers for a place.
  std::shared_ptr<ConnectionLimits> device_connections = ConnectionLimits::create();
  // Tests shorten them.
  std::chrono::milliseconds first_bytes_timeout = kFirstBytesTimeout;
  std::chrono::milliseconds request_read_timeout = kRequestReadTimeout;
  // Tests that stall a phone on purpose lengthen it, so that a busy machine does not close it.
  std::chrono::milliseconds sse_write_timeout = kSseWriteTimeout;
  HeldOutputs held_outputs;
  // Tests shorten it.
  std::chrono::milliseconds hold_idle_timeout = kHoldIdleTimeout;
  // The timer of every event stream, made by the first one (under mu).
  std::shared_ptr<StreamTicker> stream_ticker;

  // Tests lengthen it.
  std::chrono::milliseconds status_coalesce_interval = kStatusCoalesceInterval;
  // Publications, in the order they reach the bus; taken before `mu`, never while holding it.
  std::mutex status_mu;
  std::shared_ptr<const StatusFrame> status_frame;           // under status_mu
  std::optional<common::MonoInstant> last_status_published;  // under status_mu
  bool status_publish_due = false;                           // under status_mu

  std::uint64_t now_ms() const;
};
using CompanionServerContext = std::shared_ptr<CompanionServerState>;

// ---- Credentials and codes -------------------------------------------------------------------

// SHA-256 of id ":" secret as 64 lower-case hexadecimal digits.
std::string device_secret_hash(std::string_view device_id, std::string_view device_secret);
// Six digits that no pending pairing holds.
std::string new_pairing_code(const std::map<std::string, PendingPairing, std::less<>>& pending);
// The first four characters, "...", the last four (Unicode scalar values).
std::string token_hint(std::string_view token);
// 32 lower-case hexadecimal digits of a random version-4 UUID.
std::string new_token();
// Peer address text: "a.b.c.d:port" or "[v6%scope]:port".
std::string peer_text(const boost::asio::ip::tcp::endpoint& peer);

// ---- State operations (callers hold `mu`) ----------------------------------------------------

void purge_expired(ServerData& data, std::uint64_t now_ms);
CompanionDisplayStatus build_status(ServerData& data, std::uint64_t now_ms);

// ---- Status ------------------------------------------------------------------------------------

// Takes the lock, purges and derives the status.
CompanionDisplayStatus status(const CompanionServerContext& ctx);
// The compact JSON text form, members in their fixed order.
std::string status_json(const CompanionDisplayStatus& status);
// companion_display_status_changed: status_json of the status in full and in its companion form.
engine::core::events::CompanionDisplayStatusChanged status_changed(
    const CompanionDisplayStatus& status);
// The value tree form (members sorted by key).
nlohmann::json status_to_value(const CompanionDisplayStatus& status);
void publish_status(const CompanionServerContext& ctx);
// The same once the coalescing interval since the last publication has passed: at once, or at
// its end with the status of that moment.
void publish_status_soon(const CompanionServerContext& ctx);
// The frame of the latest publication; none before the first.
std::shared_ptr<const StatusFrame> latest_status_frame(const CompanionServerContext& ctx);

// ---- Files -----------------------------------------------------------------------------------

struct TrustedDevicesLoad {
  TrustedDevices devices;
  std::optional<std::string> problem;  // why a file that exists gave no devices
};
// Reads companion_trusted_devices.json; a missing file is no problem.
TrustedDevicesLoad read_trusted_devices_file(const std::filesystem::path& path);
// The written form: pretty-printed with two spaces, schema_version 1.
std::string trusted_devices_text(const TrustedDevices& devices);
// A token file's content when usable: trimmed, 16 to 128 ASCII letters and digits.
std::optional<std::string> usable_token(std::string_view file_text);

// The token of the next run: the file's, or a new one written to it, or a new in-memory one.
std::string load_or_create_companion_token(const CompanionServerContext& ctx);
// Saves a copy taken under the lock with its ticket; a copy older than one already saved is
// skipped, so the file always ends with the latest change. The failure's text on error.
common::Result<void, std::string> save_trusted_devices(const CompanionServerContext& ctx,
                                                       const TrustedDevices& copy,
                                                       std::uint64_t ticket);

// Builds the state: reads the trusted devices from the config folder (none without one). A
// file that exists but cannot be read is logged and kept aside as ".bak".
CompanionServerContext load_companion_auth_files(
    EngineView engine_context, runtime::Runtime* rt,
    std::optional<std::filesystem::path> config_dir, std::shared_ptr<const EmbeddedUiTree> ui,
    std::shared_ptr<const common::Clock> clock = nullptr);

// Starts, unless it runs already, the task that publishes the status whenever a pending
// pairing expires, so that the desktop's prompt lets go of its code; it ends once none waits.
void watch_pairing_expiry(const CompanionServerContext& ctx);

// Starts the watch of what the device holds (HeldOutputs), unless it runs already or nothing is
// held: a task that lets go of it once the device is idle with no stream open.
void watch_holdings(const CompanionServerContext& ctx, const std::string& device_id);

}  // namespace companion
