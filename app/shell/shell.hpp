// What the program needs of the desktop shell, kept small so that everything above it runs in
// tests without a window: calls from the page with one answer each, events to every web view,
// and the few window operations of the setup hook. The GTK back end implements it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.hpp"

namespace app::shell {

// The page's argument payload: a JSON value, or raw bytes (an ArrayBuffer or typed array).
using Payload = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// The answer channel of one call: the first answer counts, later ones are dropped. Safe to
// answer from any thread.
class Reply {
 public:
  using Sink = std::function<void(bool ok, std::string json_text)>;
  explicit Reply(Sink sink) : sink_(std::move(sink)) {}
  ~Reply();
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  void resolve(const nlohmann::json& value);
  void resolve_text(std::string json_text);
  void reject(std::string_view error);
  bool answered() const { return answered_.load(); }

 private:
  Sink sink_;
  std::atomic<bool> answered_{false};
};

struct Call {
  std::string cmd;
  Payload payload;
  std::string window_label;
  std::string webview_label;
  std::shared_ptr<Reply> reply;
};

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

// The shell's rule for event names: letters, digits, "-", "/", ":" and "_", not empty.
bool valid_event_name(std::string_view name);

}  // namespace app::shell
