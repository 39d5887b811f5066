/*
 * Turns each Session method into one blocking HTTP exchange with a WebDriver server. The methods
 * go through call, which puts the session's path in front, to request, which connects, sends JSON,
 * reads the answer and unwraps its "value". Failures to connect, time-outs, driver errors and
 * answers that are not JSON all come back as error text in a Result, which the methods pass on
 * unchanged. A session exists once create has its id, and its destructor deletes it at the driver.
 * Only set_script_timeout changes a session's state, the wait that both execute calls use.
 */
#include "testing/webdriver/webdriver.hpp"

#include <openssl/evp.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fstream>

namespace webdriver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using nlohmann::json;

namespace {

// The key under which the driver's answers carry an element's id; reference sends the id back
// under the same key.
constexpr std::string_view kElementKey = "element-6066-11e4-a52e-4f735466cecf";

// The driver's error answer as one text.
std::string error_text(unsigned status, const json& value) {
  if (value.is_object() && value.contains("error")) {
    std::string text =
        value.at("error").is_string() ? value.at("error").get<std::string>() : "error";
    if (value.contains("message") && value.at("message").is_string())
      text += ": " + value.at("message").get<std::string>();
    return text;
  }
  // Reached when the answer has no "error" member, such as a body that is not JSON: a 502 with an
  // HTML page gives "HTTP 502 null".
  return "HTTP " + std::to_string(status) + " " + value.dump();
}

Result<std::vector<unsigned char>> base64_decode(std::string_view text) {
  // EVP_DecodeBlock works on groups of 4 characters that give 3 bytes each, which also fixes the
  // size of the buffer below.
  if (text.size() % 4 != 0) return common::unexpected(std::string("bad base64 length"));
  std::vector<unsigned char> out(text.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return common::unexpected(std::string("bad base64 text"));
  // One byte comes off for each "=" at the end: "QQ==" decodes to 3 bytes, of which 1 remains.
  std::size_t size = static_cast<std::size_t>(n);
  // EVP_DecodeBlock keeps the bytes of the padding.
  for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) --size;
  out.resize(size);
  return out;
}

}  // namespace

Result<json> request(std::string_view host, std::uint16_t port, std::string_view method,
                     std::string_view path, const json& body, std::chrono::seconds timeout) {
  // Resolving a name and building the request can throw; the catch below turns that into an error
  // text like the others.
  try {
    asio::io_context io;
    asio::ip::tcp::resolver resolver(io);
    const auto endpoints = resolver.resolve(std::string(host), std::to_string(port));

    http::request<http::string_body> req(http::string_to_verb(method), std::string(path), 11);
    req.set(http::field::host, std::string(host) + ":" + std::to_string(port));
    // One connection per request, which the driver closes once it has answered: WebKitWebDriver
    // keeps a kept-alive connection open after the client has gone, one open file each.
    req.set(http::field::connection, "close");
    // Null means no body at all, unlike an empty object, which is sent as "{}".
    if (!body.is_null()) {
      req.set(http::field::content_type, "application/json; charset=utf-8");
      req.body() = body.dump();
    }
    req.prepare_payload();

    // The whole exchange is bounded, so that a driver that hangs fails the call.
    beast::tcp_stream stream(io);
    // Set once and not renewed, so connecting, sending and reading share this one limit.
    stream.expires_after(timeout);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Beast's default limit for a response body is 8 MB, which a large picture in Base64 can
    // exceed.
    parser.body_limit(256 * 1024 * 1024);  // screenshots
    beast::error_code failure;
    // Each step starts the next only on success, so the first error ends the chain and stays in
    // `failure`. The callbacks hold references to locals, which is sound because run() returns
    // only when the chain has ended.
    stream.async_connect(endpoints, [&](beast::error_code ec, const auto&) {
      if (ec) {
        failure = ec;
        return;
      }
      http::async_write(stream, req, [&](beast::error_code ec, std::size_t) {
        if (ec) {
          failure = ec;
          return;
        }
        http::async_read(stream, buffer, parser,
                         [&](beast::error_code ec, std::size_t) { failure = ec; });
      });
    });
    io.run();
    if (failure)
      return common::unexpected(std::string(method) + " " + std::string(path) + ": " +
                                failure.message());
    auto& res = parser.get();
    beast::error_code ec;
    // The error is ignored: the driver may have closed the connection first, and the answer is
    // already complete.
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);

    // Parsing without exceptions gives a discarded value for bad JSON, which is reported only
    // after the status check, so that an HTTP error is named first.
    const json answer = json::parse(res.body(), nullptr, false);
    const json value =
        answer.is_object() && answer.contains("value") ? answer.at("value") : json(nullptr);
    if (res.result_int() >= 400) return common::unexpected(error_text(res.result_int(), value));
    if (answer.is_discarded())
      return common::unexpected("the driver's answer is not JSON: " + res.body());
    return value;
  } catch (const std::exception& e) {
    return common::unexpected(std::string(method) + " " + std::string(path) + ": " + e.what());
  }
}

Result<std::unique_ptr<Session>> Session::create(std::string host, std::uint16_t port,
                                                 const json& capabilities) {
  auto created = request(host, port, "POST", "/session",
                         json{{"capabilities", {{"alwaysMatch", capabilities}}}});
  if (!created) return common::unexpected(std::move(created).error());
  // The object test must come first: looking up a key in an array or a string throws. In an
  // object, a missing "sessionId" is added as null and so fails the string test.
  if (!created->is_object() || !(*created)["sessionId"].is_string())
    return common::unexpected("no session id in " + created->dump());
  // The constructor is private, out of reach of make_unique.
  return std::unique_ptr<Session>(
      new Session(std::move(host), port, (*created)["sessionId"].get<std::string>()));
}

// The result is dropped, as a destructor has no one to report to. It blocks until the driver
// answers or the default limit passes.
Session::~Session() { (void)request(host_, port_, "DELETE", "/session/" + id_); }

// `path` starts with "/" and follows the session's own: "/title" in session "abc" becomes
// "/session/abc/title".
Result<json> Session::call(std::string_view method, std::string_view path, const json& body,
                           std::chrono::seconds timeout) {
  return request(host_, port_, method, "/session/" + id_ + std::string(path), body, timeout);
}

Result<std::string> Session::title() {
  auto v = call("GET", "/title");
  if (!v) return common::unexpected(std::move(v).error());
  // An answer that is not a string counts as an empty title, not as an error.
  return v->is_string() ? v->get<std::string>() : std::string();
}

Result<void> Session::navigate(std::string_view url) {
  auto v = call("POST", "/url", json{{"url", url}});
  if (!v) return common::unexpected(std::move(v).error());
  return {};
}

Result<json> Session::execute(std::string_view script, const json& args) {
  return call("POST", "/execute/sync", json{{"script", script}, {"args", args}}, script_wait_);
}

Result<json> Session::execute_async(std::string_view script, const json& args) {
  return call("POST", "/execute/async", json{{"script", script}, {"args", args}}, script_wait_);
}

Result<void> Session::set_script_timeout(std::chrono::milliseconds limit) {
  auto v = call("POST", "/timeouts", json{{"script", limit.count()}});
  if (!v) return common::unexpected(std::move(v).error());
  // Changed only once the driver has accepted the limit. Rounding up keeps the wait from falling
  // short of it: 1500 ms becomes 2 s, plus 60 s for the request itself, so the driver's own
  // time-out error arrives before the client gives up.
  script_wait_ = std::chrono::ceil<std::chrono::seconds>(limit) + kRequestLimit;
  return {};
}

// No match is an empty list here, whereas find gets an error from the driver. Entries that are not
// element references are skipped.
Result<std::vector<Element>> Session::find_all(std::string_view css) {
  auto v = call("POST", "/elements", json{{"using", "css selector"}, {"value", css}});
  if (!v) return common::unexpected(std::move(v).error());
  std::vector<Element> out;
  for (const auto& e : *v)
    if (e.is_object() && e.contains(kElementKey)) out.push_back({e.at(kElementKey)});
  return out;
}

Result<Element> Session::find(std::string_view css) {
  auto v = call("POST", "/element", json{{"using", "css selector"}, {"value", css}});
  if (!v) return common::unexpected(std::move(v).error());
  if (!v->is_object() || !v->contains(kElementKey))
    return common::unexpected("no element reference in " + v->dump());
  return Element{(*v)[kElementKey]};
}

Result<void> Session::click(const Element& element) {
  // The command has no parameters, but WebDriver expects a JSON object with each POST, hence the
  // empty one.
  auto v = call("POST", "/element/" + element.id + "/click", json::object());
  if (!v) return common::unexpected(std::move(v).error());
  return {};
}

Result<void> Session::send_keys(const Element& element, std::string_view text) {
  auto v = call("POST", "/element/" + element.id + "/value", json{{"text", text}});
  if (!v) return common::unexpected(std::move(v).error());
  return {};
}

Result<std::string> Session::text(const Element& element) {
  auto v = call("GET", "/element/" + element.id + "/text");
  if (!v) return common::unexpected(std::move(v).error());
  return v->is_string() ? v->get<std::string>() : std::string();
}

Result<void> Session::screenshot(const std::filesystem::path& png) {
  auto v = call("GET", "/screenshot");
  if (!v) return common::unexpected(std::move(v).error());
  if (!v->is_string()) return common::unexpected("no picture in the screenshot answer");
  auto bytes = base64_decode(v->get<std::string>());
  if (!bytes) return common::unexpected(std::move(bytes).error());
  std::error_code ec;
  // An error here is ignored, as with a bare file name that has no parent folder; a folder that is
  // really missing shows when the file cannot be opened.
  std::filesystem::create_directories(png.parent_path(), ec);
  std::ofstream out(png, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes->data()),
            static_cast<std::streamsize>(bytes->size()));
  // Writing to a stream that failed to open does nothing and leaves it failed, so this one test
  // covers opening as well.
  if (!out) return common::unexpected("cannot write " + png.string());
  return {};
}

json Session::reference(const Element& element) { return json{{kElementKey, element.id}}; }

}  // namespace webdriver
