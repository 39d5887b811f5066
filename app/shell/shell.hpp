// What the program needs of the desktop shell, kept small so that everything above it runs in
// tests without a window: calls from the page with one answer each, events to every web view,
// and the few window operations of the setup hook. The GTK back end implements it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "codec/value.hpp"
#include "common/result.hpp"

namespace app::shell {

// The page's argument payload: a JSON value, or raw bytes (an ArrayBuffer or typed array).
using Payload = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// What one message of the page may hold: a call's arguments nest at most this deep (the
// message itself is the first level) and its text is at most this long, room for a byte list
// of a 16 MiB file. Readers, copies and writers of JSON recurse: a deeper message would end
// the process on its stack.
inline constexpr std::size_t kMaxMessageDepth = codec::kMaxDepth;
inline constexpr std::size_t kMaxMessageBytes = 64u << 20;
// What one answer may carry to the page: a result of at most kMaxAnswerBytes of JSON text (a
// larger one is refused with an error), an error text of at most kMaxErrorBytes (cut there).
inline constexpr std::size_t kMaxAnswerBytes = 64u << 20;
inline constexpr std::size_t kMaxErrorBytes = 64u << 10;

// The answer channel of one call: the first answer counts, later ones are dropped. Safe to
// answer from any thread; never throws.
class Reply {
 public:
  using Sink = std::function<void(bool ok, std::string json_text)>;
  explicit Reply(Sink sink) : sink_(std::move(sink)) {}
  ~Reply();
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  // A value that cannot be written as JSON (a text that is not UTF-8) is an error answer.
  void resolve(const nlohmann::json& value);
  void resolve_text(std::string json_text);
  void reject(std::string_view error);
  bool answered() const { return answered_.load(); }

 private:
  Sink sink_;
  std::atomic<bool> answered_{false};
};

// Ends the setup hook: `last_step` runs on the main thread, then the page's calls that waited for
// the setup are dispatched. Called once, from any thread, while the hook runs or later.
using SetupFinish = std::function<void(std::function<void()> last_step)>;
// The setup hook, run once on the main thread; it calls its finish function when setup is done.
using SetupHook = std::function<void(SetupFinish finish)>;

struct Call {
  std::string cmd;
  Payload payload;
  std::string window_label;
  std::string webview_label;
  std::shared_ptr<Reply> reply;
};

// One message of the page's bridge: {"id": n, "cmd": "name", "args": {...}} or, for raw bytes,
// {"id": n, "cmd": "name", "bytes": [0..255, ...]}; no "args" gives an empty object.
struct CallMessage {
  std::uint64_t id = 0;
  std::string cmd;
  Payload payload;
};
// A message that cannot be taken, with its call's id when the text still shows it (the bridge
// writes the id first), so that the call can be answered with the error.
struct MessageFault {
  std::optional<std::uint64_t> id;
  std::string error;
};
common::Result<CallMessage, MessageFault> read_call_message(std::string_view text);
// The fault of a message of `size` bytes, more than kMaxMessageBytes, of which only `head`, its
// start, was kept.
MessageFault oversized_message(std::string_view head, std::size_t size);

// Whether `uri` is the origin itself or a page under it.
bool is_page_of(std::string_view origin, std::string_view uri);

// Whether a request to the shell's own scheme (whose origin is `scheme_origin`) comes from a
// page of `page_origin`: its sender is that origin, and its referrer, when it names one, is a
// page of it. WebKit names the sender of every request of another origin in its Origin header,
// which no page can set; a request without one comes from the scheme's own origin.
bool from_page_origin(std::optional<std::string_view> origin_header,
                      std::optional<std::string_view> referrer, std::string_view scheme_origin,
                      std::string_view page_origin);

// The window and web views, as the program uses them.
class Shell {
 public:
  virtual ~Shell() = default;
  // Sends the event to every web view; from any thread. Failures are dropped.
  virtual void emit(std::string_view event, std::string json_payload) = 0;
  // Both on the main thread.
  virtual common::Result<void, std::string> set_transparent_background(std::string_view label) = 0;
  virtual common::Result<void, std::string> set_always_on_top(std::string_view label, bool on) = 0;
  virtual bool has_window(std::string_view label) const = 0;
};

// The answer of an open or save dialog: the chosen path, null when cancelled, or an error for
// a name that is not UTF-8 (the page and the commands carry paths as UTF-8 text).
void answer_chosen_path(Reply& reply, const char* path);

// The program's own file. Once an update has been renamed over it, Linux names the running
// file with " (deleted)" after it; that mark is left off, so that a restart starts the new
// program. Empty when the system does not tell.
std::string program_path();
std::string without_deleted_mark(std::string_view link);

// The shell's rule for event names: letters, digits, "-", "/", ":" and "_", not empty.
bool valid_event_name(std::string_view name);

}  // namespace app::shell
