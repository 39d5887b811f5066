// A small WebDriver client (W3C WebDriver: JSON over HTTP) for driving the real program's
// window through WebKitWebDriver. Blocking calls, each bounded by the socket time-out and made
// on a connection of its own that is closed once answered; errors are the driver's
// "error: message" texts.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace webdriver {

template <class T>
using Result = common::Result<T, std::string>;

// How long a request waits for the driver's answer unless told otherwise.
inline constexpr std::chrono::seconds kRequestLimit{60};

// One request to the driver: the "value" of its answer, or its error text.
Result<nlohmann::json> request(std::string_view host, std::uint16_t port, std::string_view method,
                               std::string_view path, const nlohmann::json& body = nullptr,
                               std::chrono::seconds timeout = kRequestLimit);

// A WebDriver element reference.
struct Element {
  std::string id;
};

class Session {
 public:
  // A new session with these capabilities ("alwaysMatch").
  static Result<std::unique_ptr<Session>> create(std::string host, std::uint16_t port,
                                                 const nlohmann::json& capabilities);
  // Ends the session.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::string& id() const { return id_; }

  Result<std::string> title();
  // Loads `url` in the session's window.
  Result<void> navigate(std::string_view url);
  // Runs `script` as a function body with `args` as its arguments; its return value.
  Result<nlohmann::json> execute(std::string_view script,
                                 const nlohmann::json& args = nlohmann::json::array());
  // The same, the script ending by calling its last argument with the result.
  Result<nlohmann::json> execute_async(std::string_view script,
                                       const nlohmann::json& args = nlohmann::json::array());
  // Lets the session's scripts run up to `limit` before the driver gives up on them (30 s unless
  // set); a call of `execute` or `execute_async` waits for its answer that long.
  Result<void> set_script_timeout(std::chrono::milliseconds limit);

  Result<std::vector<Element>> find_all(std::string_view css);
  Result<Element> find(std::string_view css);
  Result<void> click(const Element& element);
  Result<void> send_keys(const Element& element, std::string_view text);
  Result<std::string> text(const Element& element);

  // The window's picture, written as a PNG file.
  Result<void> screenshot(const std::filesystem::path& png);

  // A JSON argument of execute that the page sees as the element.
  static nlohmann::json reference(const Element& element);

 private:
  Session(std::string host, std::uint16_t port, std::string id)
      : host_(std::move(host)), port_(port), id_(std::move(id)) {}
  Result<nlohmann::json> call(std::string_view method, std::string_view path,
                              const nlohmann::json& body = nullptr,
                              std::chrono::seconds timeout = kRequestLimit);

  std::string host_;
  std::uint16_t port_;
  std::string id_;
  // How long a script's call waits: as long as any request, beyond the script's own limit once
  // one is set.
  std::chrono::seconds script_wait_ = kRequestLimit;
};

}  // namespace webdriver
