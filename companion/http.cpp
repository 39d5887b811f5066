/*
 * Reads one HTTP request from a socket within a time limit, takes credentials and parameters out
 * of it, and builds and writes the responses. Reading goes in a fixed order: find the blank line,
 * check the size of the head, parse it, check the body's length, tell the caller about the head,
 * then read the body. Each failure has a kind, which read_refusal() turns into a status where an
 * answer can still be given. The page functions inject a start script and compute the policy
 * header that allows exactly that script. Responses announce that the connection closes, so a
 * connection serves one request.
 */
#include "companion/http.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "common/unicode.hpp"

namespace companion {

namespace asio = boost::asio;
namespace {

// Errors come back as values instead of exceptions. The || operator waits for one side to succeed,
// so a read that threw would leave the race running until the timer ended; as a value, the error
// ends it at once.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kBlankLine = "\r\n\r\n";

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Changes ASCII letters alone, so the result does not depend on the locale.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

ReadError io_error(const boost::system::error_code& ec) {
  return {ReadErrorKind::Io, ec.message()};
}

// Header lines after the request line; a head cut short by the end of stream may end in a
// line break.
std::size_t count_header_lines(std::string_view head) {
  // The break after the request line stands for the first header line: "GET /", "Host: a" with one
  // break between them gives 1. If the text also ends in a break, there are 2, and the last one is
  // taken off.
  std::size_t breaks = 0;
  for (char c : head) breaks += c == '\n' ? 1 : 0;
  if (!head.empty() && head.back() == '\n') --breaks;
  return breaks;
}

struct Head {
  HttpRequest request;
  // Kept beside the request because its header map holds one value per name and cannot show that
  // two were sent.
  bool content_lengths_differ = false;
};

Head parse_head(std::string_view head) {
  Head out;
  HttpRequest& request = out.request;
  bool first = true;
  // The test of `first` lets an empty head through once; it leaves the request's default method
  // and path in place.
  while (!head.empty() || first) {
    const auto lf = head.find('\n');
    std::string_view line = head.substr(0, lf);
    head = lf == std::string_view::npos ? std::string_view() : head.substr(lf + 1);
    // Lines may end in CRLF or in a bare LF.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      first = false;
      std::string_view rest = line;
      // The method and the target are taken; whatever follows them on the request line, such as
      // the version, is ignored.
      std::string words[2];
      for (auto& word : words) {
        while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
        std::size_t end = 0;
        while (end < rest.size() && !is_space(rest[end])) ++end;
        word = std::string(rest.substr(0, end));
        rest.remove_prefix(end);
      }
      if (!words[0].empty()) request.method = words[0];
      if (!words[1].empty()) request.path = words[1];
      if (lf == std::string_view::npos) break;
      continue;
    }
    // A line without a colon is skipped and does not fail the request.
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string name = ascii_lower(trim(line.substr(0, colon)));
      std::string value(trim(line.substr(colon + 1)));
      auto [at, fresh] = request.headers.try_emplace(std::move(name));
      // The last line wins, but two lengths leave no way to tell where the body ends.
      if (!fresh && at->first == "content-length" && at->second != value) {
        out.content_lengths_differ = true;
      }
      at->second = std::move(value);
    }
    if (lf == std::string_view::npos) break;
  }
  return out;
}

asio::awaitable<common::Result<HttpRequest, ReadError>> read_request(tcp::socket& socket,
                                                                     const OnRequestHead& on_head) {
  // Runs inside read_http_request(), which owns the callback and awaits this coroutine, so the
  // references stay good throughout.
  std::string buffer;
  buffer.reserve(kReadChunkBytes);
  std::array<char, kReadChunkBytes> chunk{};
  std::size_t head_end = 0;
  std::size_t body_start = 0;
  // Once the peer has ended its stream, no read waits for more: it would wait for nothing.
  bool ended = false;
  for (;;) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(chunk), kTuple);
    if (ec && ec != asio::error::eof) co_return common::unexpected(io_error(ec));
    // At the end of the stream, everything received counts as head and the body is empty. "GET /x"
    // followed by a close is still parsed as a request for /x.
    if (ec || n == 0) {
      ended = true;
      head_end = body_start = buffer.size();
      break;
    }
    // The blank line can be split between two reads, so the search starts three bytes back. With
    // 1000 bytes ending in CR LF CR and then a LF, it starts at 997 and finds the match there.
    const std::size_t searched = buffer.size() < 3 ? 0 : buffer.size() - 3;
    buffer.append(chunk.data(), n);
    const auto at = buffer.find(kBlankLine, searched);
    // Without its blank line, the head comes to one byte more than the buffer at least.
    const std::size_t head_bytes =
        at == std::string::npos ? buffer.size() + 1 : at + kBlankLine.size();
    // Checked after every read, so the buffer can pass the limit by no more than about one chunk
    // before the request is refused.
    if (head_bytes > kMaxHeaderBytes) {
      co_return common::unexpected(
          ReadError{ReadErrorKind::HeadTooLarge, "HTTP headers too large"});
    }
    if (at != std::string::npos) {
      head_end = at;
      body_start = at + kBlankLine.size();
      break;
    }
  }
  const std::string_view head_text(buffer.data(), head_end);
  // The lines are counted on the raw bytes, before the cost of parsing them into a map.
  if (count_header_lines(head_text) > kMaxHeaderLines) {
    co_return common::unexpected(ReadError{ReadErrorKind::HeadTooLarge, "HTTP headers too many"});
  }
  // Bytes that are not valid UTF-8 are replaced, so later users get valid text. The parser copies
  // what it keeps, so the converted text need not outlive the call.
  Head head = parse_head(common::from_utf8_lossy(head_text));
  HttpRequest& request = head.request;
  // Without chunked reading, such a body would be taken as empty or as a part of itself.
  if (request.headers.contains("transfer-encoding")) {
    co_return common::unexpected(
        ReadError{ReadErrorKind::TransferCoding, "HTTP transfer coding not supported"});
  }
  if (auto it = request.headers.find("content-length"); it != request.headers.end()) {
    const auto length = parse_content_length(it->second);
    if (!length || head.content_lengths_differ) {
      co_return common::unexpected(
          ReadError{ReadErrorKind::BadContentLength, "HTTP content length not valid"});
    }
    request.content_length = *length;
  }
  // This comes before the body is resized, so a huge declared length does not cause a huge
  // allocation.
  if (request.content_length > kMaxBodyBytes) {
    co_return common::unexpected(ReadError{ReadErrorKind::BodyTooLarge, "HTTP body too large"});
  }
  // Called once the head has passed every check and before the body is filled in. A refused
  // request does not reach it.
  if (on_head) on_head(request);
  const auto wanted = static_cast<std::size_t>(request.content_length);
  // The read that brought the blank line may also have brought the start of the body.
  request.body = buffer.substr(std::min(body_start, buffer.size()));
  if (request.body.size() < wanted) {
    if (ended) co_return common::unexpected(ReadError{ReadErrorKind::UnexpectedEof, "early eof"});
    std::size_t have = request.body.size();
    // Sized in full at once so that reads land in place; `have` marks how much is filled. Each
    // read asks for the missing bytes at most, so nothing past the body is taken.
    request.body.resize(wanted);
    while (have < wanted) {
      auto [ec, n] = co_await socket.async_read_some(
          asio::buffer(request.body.data() + have, wanted - have), kTuple);
      if (ec == asio::error::eof || (!ec && n == 0)) {
        co_return common::unexpected(ReadError{ReadErrorKind::UnexpectedEof, "early eof"});
      }
      if (ec) co_return common::unexpected(io_error(ec));
      have += n;
    }
  } else {
    // Bytes beyond the declared length are dropped: with a length of 5 and 8 bytes received, the
    // first 5 remain.
    request.body.resize(wanted);
  }
  co_return std::move(request);
}

}  // namespace

HttpRequest parse_request_head(std::string_view head) { return parse_head(head).request; }

// One leading plus sign is allowed, so "+42" gives 42. An empty value or one with a non-digit,
// such as "12x", gives 0; digits too large for 64 bits give none.
std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return 0;
  std::uint64_t n = 0;
  bool overflow = false;
  for (char c : value) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so n cannot wrap. For 18446744073709551616, n is
    // 1844674407370955161 at the last digit 6, while the bound is 1844674407370955160, so it
    // overflows; a last digit of 5 still fits.
    if (overflow || n > (UINT64_MAX - digit) / 10) {
      overflow = true;
      // The loop goes on after an overflow because a later non-digit still makes the result 0.
      continue;
    }
    n = n * 10 + digit;
  }
  if (overflow) return std::nullopt;
  return n;
}

// The timeout covers head and body together, so a peer that sends a byte now and then cannot
// extend it.
asio::awaitable<common::Result<HttpRequest, ReadError>> read_http_request(
    tcp::socket& socket, std::chrono::milliseconds timeout, OnRequestHead on_head) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(socket.get_executor(), timeout);
  // When one side finishes, the other is cancelled and awaited, so no read is still using the
  // socket or the local buffers when this returns.
  auto outcome = co_await (read_request(socket, on_head) || timer.async_wait(kTuple));
  if (outcome.index() == 1) {
    co_return common::unexpected(ReadError{ReadErrorKind::TimedOut, "HTTP request read timed out"});
  }
  co_return std::get<0>(std::move(outcome));
}

std::optional<ReadRefusal> read_refusal(ReadErrorKind kind) {
  switch (kind) {
    case ReadErrorKind::TimedOut:
      return ReadRefusal{408, "Request Timeout", kRequestTimeoutBody};
    case ReadErrorKind::HeadTooLarge:
      return ReadRefusal{431, "Request Header Fields Too Large", kHeadTooLargeBody};
    case ReadErrorKind::BodyTooLarge:
      return ReadRefusal{413, "Payload Too Large", kBodyTooLargeBody};
    case ReadErrorKind::BadContentLength:
      return ReadRefusal{400, "Bad Request", kBadContentLengthBody};
    case ReadErrorKind::TransferCoding:
      return ReadRefusal{501, "Not Implemented", kTransferCodingBody};
    // After a broken or ended stream there is no one to answer, so no refusal is given. The switch
    // has no default, which lets the compiler point out a kind that is not handled.
    case ReadErrorKind::Io:
    case ReadErrorKind::UnexpectedEof:
      break;
  }
  return std::nullopt;
}

// Waits without taking any bytes, so a later read gets them all. A peer that closes, or a socket
// error, also ends the wait with true; false means the timeout.
asio::awaitable<bool> wait_for_first_bytes(tcp::socket& socket, std::chrono::milliseconds timeout) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(socket.get_executor(), timeout);
  auto outcome =
      co_await (socket.async_wait(tcp::socket::wait_read, kTuple) || timer.async_wait(kTuple));
  co_return outcome.index() == 0;
}

// The first match wins and the value is returned as written, without percent-decoding. In
// "/p?a=1&b=&a=2", a gives "1" and b gives empty text; a piece without "=" is skipped.
std::optional<std::string> query_param(std::string_view target, std::string_view name) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view rest = target.substr(q + 1);
  for (;;) {
    const auto amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    const auto eq = piece.find('=');
    if (eq != std::string_view::npos && piece.substr(0, eq) == name) {
      return std::string(piece.substr(eq + 1));
    }
    if (amp == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(amp + 1);
  }
}

std::optional<DeviceCredential> device_credential_from_query(std::string_view target) {
  auto id = query_param(target, "d");
  if (!id) return std::nullopt;
  auto secret = query_param(target, "k");
  if (!secret) return std::nullopt;
  return DeviceCredential{std::move(*id), std::move(*secret)};
}

std::optional<DeviceCredential> device_credential_from_headers(
    const std::map<std::string, std::string, std::less<>>& headers) {
  // The names are in lower case because parse_head() stores them so.
  const auto id = headers.find("x-kestrelink-device-id");
  const auto secret = headers.find("x-kestrelink-device-secret");
  if (id == headers.end() || secret == headers.end()) return std::nullopt;
  return DeviceCredential{id->second, secret->second};
}

// Hides the values of t, d and k and copies the rest unchanged, so "/p?t=abc&x=1" becomes
// "/p?t=[redacted]&x=1". The order and number of the pieces stay the same.
std::string redact_target(std::string_view target) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return std::string(target);
  std::string out(target.substr(0, q + 1));
  std::string_view rest = target.substr(q + 1);
  bool first = true;
  for (;;) {
    const auto amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    if (!first) out += '&';
    first = false;
    const auto eq = piece.find('=');
    const std::string_view key = piece.substr(0, eq);
    if (eq != std::string_view::npos && (key == "t" || key == "d" || key == "k")) {
      out += key;
      out += "=[redacted]";
    } else {
      out += piece;
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return out;
}

// Removes the query and all leading slashes: "//a/b?x=1" gives "a/b". The result points into
// `target`, which must outlive it.
std::string_view trimmed_path(std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return path;
}

std::string_view mime_type_for_path(std::string_view path) {
  struct Rule {
    std::string_view ending;
    std::string_view type;
  };
  static constexpr Rule kRules[] = {
      {".js", "application/javascript; charset=utf-8"},
      {".mjs", "application/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".svg", "image/svg+xml"},
      {".json", "application/json; charset=utf-8"},
  };
  for (const auto& rule : kRules) {
    // The comparison is case-sensitive, so "x.PNG" falls through to the general type.
    if (path.ends_with(rule.ending)) return rule.type;
  }
  return "application/octet-stream";
}

namespace {

// Two or three lower-case letters need no escaping, which is why the script can put the code
// straight between quotes.
bool is_language_code(std::string_view text) {
  return text.size() >= 2 && text.size() <= 3 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// The text of the injected script, without its tags.
std::string companion_token_script(std::string_view token, bool updates_off,
                                   std::string_view language) {
  // The page and its policy both take their script from here, because the browser compares the
  // policy's hash with the exact bytes between the tags. Adding text in one place alone would make
  // it refuse the script.
  std::string script = "window.__KESTRELINK_COMPANION__=true;window.__KESTRELINK_TOKEN__=";
  // A JSON string is quoted and escaped, so it serves as the script's string literal.
  script += nlohmann::json(std::string(token))
                .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  script += ";";
  if (updates_off) script += "window.__KESTRELINK_UPDATES_OFF__=true;";
  if (is_language_code(language)) {
    script += "window.__KESTRELINK_LANGUAGE__=\"";
    script += language;
    script += "\";";
  }
  return script;
}

}  // namespace

std::string inject_companion_token_script(std::string_view page, std::string_view token,
                                          bool updates_off, std::string_view language) {
  const std::string script =
      "<script>" + companion_token_script(token, updates_off, language) + "</script>";
  // Placed right after the opening tag, the script sets its values before later scripts of the
  // page run. The 6 used below is the length of "<head>"; a page without that exact tag gets the
  // script in front.
  const auto at = page.find("<head>");
  if (at == std::string_view::npos) return script + std::string(page);
  std::string out;
  out.reserve(page.size() + script.size());
  out.append(page.substr(0, at + 6));
  out += script;
  out.append(page.substr(at + 6));
  return out;
}

// Must be given the same token, flag and language as inject_companion_token_script(), or the hash
// will not match. The result is a whole header line with its line break, ready to pass as extra
// headers.
std::string companion_page_policy(std::string_view token, bool updates_off,
                                  std::string_view language) {
  const std::string script = companion_token_script(token, updates_off, language);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(script.data(), script.size(), digest, &len, EVP_sha256(), nullptr);
  // Base64 writes 4 characters for every 3 bytes begun, plus a closing zero: the largest digest of
  // 64 bytes needs 4 * 22 + 1 = 89. The 32 bytes of SHA-256 give 44, and the returned length
  // leaves out the zero.
  unsigned char base64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int written = EVP_EncodeBlock(base64, digest, static_cast<int>(len));
  // Scripts and connections stay with this server; the one inline script is the injected one.
  // The page's own head carries an inline style sheet, and its bundle inlines small images and
  // fonts as data addresses.
  return "Content-Security-Policy: default-src 'self'; script-src 'self' 'sha256-" +
         std::string(reinterpret_cast<const char*>(base64), static_cast<std::size_t>(written)) +
         "'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; "
         "media-src 'self' data: blob:; connect-src 'self'; object-src 'none'; base-uri 'none'; "
         "form-action 'none'; frame-ancestors 'none'\r\n";
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  // A difference in length is recorded first, because the shorter text is padded with zeros below
  // and could otherwise equal a longer one that ends in zero bytes.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  const std::size_t n = std::max(a.size(), b.size());
  // Runs to the end of the longer text without stopping at a difference, so the time taken does
  // not show where the first one lies.
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
    const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
    diff = static_cast<unsigned char>(diff | (x ^ y));
  }
  return diff == 0;
}

std::string response_text(std::uint16_t status, std::string_view reason,
                          std::string_view content_type, std::string_view body,
                          std::string_view extra_headers) {
  std::string out;
  out.reserve(160 + body.size());
  out += "HTTP/1.1 ";
  out += std::to_string(status);
  out += ' ';
  out += reason;
  out += "\r\nContent-Type: ";
  out += content_type;
  out += "\r\nCache-Control: no-cache, no-store, must-revalidate\r\nContent-Length: ";
  out += std::to_string(body.size());
  out += "\r\nConnection: close\r\n";
  out += kSecurityHeaders;
  // Extra headers must be complete lines, each ending in CRLF, because the next append is the
  // blank line that starts the body.
  out += extra_headers;
  out += "\r\n";
  out += body;
  return out;
}

// Builds the head alone, so a large cached body need not be copied into a new string.
std::string cached_response_head(std::uint16_t status, std::string_view reason,
                                 std::string_view content_type, std::string_view cache_control,
                                 std::size_t body_size) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
                    "\r\nContent-Type: " + std::string(content_type) +
                    "\r\nContent-Length: " + std::to_string(body_size) +
                    "\r\nCache-Control: " + std::string(cache_control) +
                    "\r\nConnection: close\r\n" + std::string(kSecurityHeaders) + "\r\n";
  return out;
}

// Does not copy `bytes`, so the caller keeps them alive until the wait is over. One timer covers
// the whole write.
asio::awaitable<std::error_code> write_all(tcp::socket& socket, std::string_view bytes,
                                           std::chrono::milliseconds timeout) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(socket.get_executor(), timeout);
  auto outcome =
      co_await (asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()), kTuple) ||
                timer.async_wait(kTuple));
  // Part of the bytes may already have gone out by then, so the connection cannot carry another
  // response.
  if (outcome.index() == 1) co_return std::make_error_code(std::errc::timed_out);
  auto [ec, n] = std::get<0>(outcome);
  if (ec) co_return std::error_code(ec.value(), std::system_category());
  if (n != bytes.size()) co_return std::make_error_code(std::errc::broken_pipe);
  co_return std::error_code();
}

asio::awaitable<std::error_code> write_response(tcp::socket& socket, std::uint16_t status,
                                                std::string_view reason,
                                                std::string_view content_type,
                                                std::string_view body,
                                                std::string_view extra_headers) {
  // The text lives in this coroutine's frame until the write ends, as write_all() holds just a
  // view of it.
  const std::string text = response_text(status, reason, content_type, body, extra_headers);
  co_return co_await write_all(socket, text);
}

asio::awaitable<std::error_code> write_cached_response(tcp::socket& socket, std::uint16_t status,
                                                       std::string_view reason,
                                                       std::string_view content_type,
                                                       std::string_view cache_control,
                                                       std::string_view body) {
  const std::string head =
      cached_response_head(status, reason, content_type, cache_control, body.size());
  // The body follows only if the whole head was written. The two writes are timed separately.
  if (auto ec = co_await write_all(socket, head)) co_return ec;
  co_return co_await write_all(socket, body);
}

}  // namespace companion
