// The small HTTP/1.1 subset of the companion display server: one request per connection, read
// with bounds on its head, its header lines, its body and the time it may take; the two answer
// writers; and the pure helpers of the routes (query values, device credentials, content types,
// the page script, the log form of a request target).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "common/result.hpp"

namespace companion {

using tcp = boost::asio::ip::tcp;

inline constexpr std::size_t kReadChunkBytes = 1024;
// The request line and the header lines, with the blank line that ends them.
inline constexpr std::size_t kMaxHeaderBytes = 8192;
inline constexpr std::uint64_t kMaxBodyBytes = 524288;
// Header lines after the request line: more than a browser ever sends.
inline constexpr std::size_t kMaxHeaderLines = 100;
// The whole request, head and body, must arrive within this time.
inline constexpr std::chrono::milliseconds kRequestReadTimeout{10'000};
// A plain answer (the page, a file) must be taken by the peer within this time.
inline constexpr std::chrono::milliseconds kResponseWriteTimeout{10'000};

struct HttpRequest {
  std::string method = "GET";
  std::string path = "/";  // the raw request target, query included
  std::map<std::string, std::string, std::less<>> headers;  // names lower-cased
  std::string body;
  std::uint64_t content_length = 0;
};

enum class ReadErrorKind {
  Io,
  UnexpectedEof,
  TimedOut,
  HeadTooLarge,
  BodyTooLarge,
  BadContentLength,
  TransferCoding,
};
struct ReadError {
  ReadErrorKind kind = ReadErrorKind::Io;
  std::string message;  // "HTTP headers too large", "HTTP body too large", "early eof", ...
};

// The head's text (without its blank line) as a request with no body yet.
HttpRequest parse_request_head(std::string_view head);
// "content-length" as an unsigned decimal with one optional leading "+"; 0 for other text. A
// number beyond 64 bits gives none: it announces a body that cannot be taken as empty.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// Whether the peer sends anything (or closes its side) within `timeout`.
boost::asio::awaitable<bool> wait_for_first_bytes(tcp::socket& socket,
                                                  std::chrono::milliseconds timeout);

// Called with the request's head as soon as its blank line is in, before its body is read.
using OnRequestHead = std::function<void(const HttpRequest&)>;

// Reads one request within `timeout`. The peer's end of stream ends it at once: a request cut
// short is an error, one without a body is what came.
boost::asio::awaitable<common::Result<HttpRequest, ReadError>> read_http_request(
    tcp::socket& socket, std::chrono::milliseconds timeout = kRequestReadTimeout,
    OnRequestHead on_head = {});

// The plain answer to a request the reader refused; none for a request that only ended (cut
// short, or a socket error), which is closed without a word.
struct ReadRefusal {
  std::uint16_t status = 0;
  std::string_view reason;
  std::string_view body;
};
std::optional<ReadRefusal> read_refusal(ReadErrorKind kind);

// The value of the first query pair with this name; nothing is percent-decoded.
std::optional<std::string> query_param(std::string_view target, std::string_view name);

struct DeviceCredential {
  std::string device_id;
  std::string device_secret;
};
// "d" and "k" of the query; none when either is missing.
std::optional<DeviceCredential> device_credential_from_query(std::string_view target);
// "x-kestrelink-device-id" and "x-kestrelink-device-secret"; none when either is missing.
std::optional<DeviceCredential> device_credential_from_headers(
    const std::map<std::string, std::string, std::less<>>& headers);

// The target as it may be logged: the values of "t", "d" and "k" replaced by "[redacted]".
std::string redact_target(std::string_view target);

// The part of the target before "?", without its leading slashes.
std::string_view trimmed_path(std::string_view target);

// The Content-Type by the path's ending.
std::string_view mime_type_for_path(std::string_view path);

// The page with the companion script after its first "<head>" (or in front of it all). The
// script gives the page its token and, in a build without a release key, says that updates are
// off, as the desktop's window learns it from the shell. A language code (two or three
// lower-case letters) is the desktop's language, which the page speaks before the phone is
// paired; any other text is left out.
std::string inject_companion_token_script(std::string_view page, std::string_view token,
                                          bool updates_off, std::string_view language = {});
// The Content-Security-Policy header line of the page that carries this script.
std::string companion_page_policy(std::string_view token, bool updates_off,
                                  std::string_view language = {});

// Equal texts, compared in a time that depends on their lengths only.
bool constant_time_equal(std::string_view a, std::string_view b);

// Sent with every answer: no content sniffing, and no referrer, which would carry the token of
// the page's address elsewhere.
inline constexpr std::string_view kSecurityHeaders =
    "X-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n";

// The whole no-cache answer: head and body in one text; `extra_headers` are whole header lines.
std::string response_text(std::uint16_t status, std::string_view reason,
                          std::string_view content_type, std::string_view body,
                          std::string_view extra_headers = {});
// The head of a cached answer of `body_size` bytes.
std::string cached_response_head(std::uint16_t status, std::string_view reason,
                                 std::string_view content_type, std::string_view cache_control,
                                 std::size_t body_size);

// Writes everything within `timeout`; timed_out when the peer does not take it in time.
boost::asio::awaitable<std::error_code> write_all(
    tcp::socket& socket, std::string_view bytes,
    std::chrono::milliseconds timeout = kResponseWriteTimeout);

boost::asio::awaitable<std::error_code> write_response(tcp::socket& socket, std::uint16_t status,
                                                       std::string_view reason,
                                                       std::string_view content_type,
                                                       std::string_view body,
                                                       std::string_view extra_headers = {});
boost::asio::awaitable<std::error_code> write_cached_response(
    tcp::socket& socket, std::uint16_t status, std::string_view reason,
    std::string_view content_type, std::string_view cache_control, std::string_view body);

inline constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";
inline constexpr std::string_view kJson = "application/json; charset=utf-8";
inline constexpr std::string_view kUnauthorizedBody = "Invalid or expired companion display token.";
inline constexpr std::string_view kNotFoundBody = "Not found.";
inline constexpr std::string_view kRequestTimeoutBody = "The request did not arrive in time.";
inline constexpr std::string_view kBodyTooLargeBody = "The request body is too large.";
inline constexpr std::string_view kHeadTooLargeBody = "The request head is too large.";
inline constexpr std::string_view kBadContentLengthBody =
    "The request's Content-Length is not valid.";
inline constexpr std::string_view kTransferCodingBody =
    "Transfer codings are not supported; send a Content-Length.";

}  // namespace companion
