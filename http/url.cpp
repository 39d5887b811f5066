/*
 * Turns URL text into a scheme, host, port and encoded request target, and builds form-encoded
 * query pairs. parse_url cleans the text, splits off the scheme and authority, normalises the host
 * and hands the remainder to append_target, which a client with a prepared Origin can also call
 * directly. append_target and is_target_form share the same byte sets and dot segment tests and
 * must change together, because the second promises that the first would alter nothing. The
 * functions keep no state beyond lookup tables built at compile time.
 */
#include "http/url.hpp"

#include <array>
#include <optional>
#include <vector>

#include "common/percent.hpp"

namespace http {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// Writes the high half first, so 0xC3 becomes "%C3". The byte must be unsigned, or the shift could
// give a negative index into kHex.
void percent_encode_byte(std::string& out, unsigned char b) {
  out.push_back('%');
  out.push_back(kHex[b >> 4]);
  out.push_back(kHex[b & 0xF]);
}

// The path percent-encode set.
constexpr bool path_set_byte(unsigned char b) {
  return b < 0x20 || b > 0x7E || b == ' ' || b == '"' || b == '#' || b == '<' || b == '>' ||
         b == '?' || b == '`' || b == '{' || b == '}';
}

// The special-query percent-encode set.
constexpr bool special_query_set_byte(unsigned char b) {
  return b < 0x20 || b > 0x7E || b == ' ' || b == '"' || b == '#' || b == '<' || b == '>' ||
         b == '\'';
}

// Looked up once per byte of every target.
struct ByteSet {
  // Indexed by an unsigned byte; a plain char may be negative and would have to be converted
  // first.
  bool has[256] = {};
};
// The counter is an int because an unsigned char can never reach 256 and the loop would not end.
constexpr ByteSet byte_set(bool (*in)(unsigned char)) {
  ByteSet set;
  for (int b = 0; b < 256; ++b) set.has[b] = in(static_cast<unsigned char>(b));
  return set;
}
constexpr ByteSet kPathSet = byte_set(path_set_byte);
constexpr ByteSet kSpecialQuerySet = byte_set(special_query_set_byte);

// The bytes that end a run of the path that is sent as it stands: a separator, or one that
// must be encoded.
constexpr bool target_path_stop_byte(unsigned char b) {
  return path_set_byte(b) || b == '/' || b == '\\';
}
// Neither separator is in the path set, so they are added here: "/" ends a segment and "\" has to
// be rewritten.
constexpr ByteSet kTargetPathStop = byte_set(target_path_stop_byte);

bool in_path_set(unsigned char b) { return kPathSet.has[b]; }
bool in_special_query_set(unsigned char b) { return kSpecialQuerySet.has[b]; }

// Expects a host that is already percent-decoded, so a "%" still present is refused rather than
// decoded a second time. Bytes from 0x80 up pass here; parse_url rejects them just before.
bool is_forbidden_domain_byte(unsigned char b) {
  switch (b) {
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
    case '%':
      return true;
    default:
      return b < 0x20 || b == 0x7F;
  }
}

// Changes ASCII letters only, whatever the locale, and leaves other bytes as they are.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// Compares with a lower-case pattern, ignoring the case of the text's letters.
bool equals_lower(std::string_view text, std::string_view pattern) {
  // Besides being quick, this keeps pattern[i] within range in the loop.
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (lower(text[i]) != pattern[i]) return false;
  return true;
}

bool is_single_dot(std::string_view seg) { return seg == "." || equals_lower(seg, "%2e"); }

bool is_double_dot(std::string_view seg) {
  return seg == ".." || equals_lower(seg, ".%2e") || equals_lower(seg, "%2e.") ||
         equals_lower(seg, "%2e%2e");
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// A short segment that starts with "." or "%" ("%2e%2e" is the longest).
bool is_dot_segment(std::string_view seg) {
  // The length and first character rule out ordinary segments before any of the comparisons run.
  return !seg.empty() && seg.size() <= 6 && (seg.front() == '.' || seg.front() == '%') &&
         (is_single_dot(seg) || is_double_dot(seg));
}

bool has_dot_segment(std::string_view path) {
  std::size_t start = 0;
  // Runs one step past the last character so that the final segment, which no separator ends, is
  // tested too.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !is_separator(path[i])) continue;
    if (is_dot_segment(path.substr(start, i - start))) return true;
    start = i + 1;
  }
  return false;
}

// "%" is not in the path set, so escapes already in the text are kept and not encoded twice.
void append_path_byte(std::string& out, unsigned char b) {
  if (in_path_set(b))
    percent_encode_byte(out, b);
  else
    out.push_back(static_cast<char>(b));
}

// The path without its leading separator, dot segments resolved.
void append_resolved_path(std::string& out, std::string_view path) {
  // Used as a stack of encoded segments. For "get/../info", "get" is pushed, ".." pops it and
  // "info" is pushed, which gives "/info".
  std::vector<std::string> segments;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || is_separator(path[i])) {
      std::string_view seg = path.substr(start, i - start);
      bool last = i == path.size();
      if (is_double_dot(seg)) {
        // With nothing left to pop, ".." stays at the root, so "../x" gives "/x".
        if (!segments.empty()) segments.pop_back();
        // A dot segment at the end names a folder, so an empty segment is left to keep the closing
        // slash: "a/b/.." becomes "/a/".
        if (last) segments.emplace_back();
      } else if (is_single_dot(seg)) {
        if (last) segments.emplace_back();
      } else {
        std::string encoded;
        for (unsigned char b : seg) append_path_byte(encoded, b);
        segments.push_back(std::move(encoded));
      }
      start = i + 1;
    }
  }
  out.push_back('/');
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out.push_back('/');
    out += segments[i];
  }
}

// One IPv4 part: decimal, octal with a leading 0, or hexadecimal after 0x.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  // An empty part, as in "1..2", is an error and not zero.
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    // A lone "0" is too short to get here and is read as decimal. In "08" the digit 8 is not below
    // the radix, so the part is refused.
    radix = 8;
    part.remove_prefix(1);
  }
  // Only "0x" with nothing after it arrives here empty; it counts as zero.
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    int d = common::hex_digit_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    // Checked after each digit, so the 64-bit value cannot overflow however long the part is. The
    // result is 256 to the fourth power, which fails even the widest limit in parse_ipv4.
    if (value > 0xFFFFFFFFull) return 0x100000000ull;  // too large either way
  }
  return value;
}

// Decides whether a host has to be an IPv4 address. Only the last part counts: "1.2.3.4.5" ends in
// a number, so it is later refused as an address instead of being taken for a name.
bool ends_in_number(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= host.size(); ++i) {
    if (i == host.size() || host[i] == '.') {
      parts.push_back(host.substr(start, i - start));
      start = i + 1;
    }
  }
  // One dot at the end is ignored, so "127.1." is judged by its "1". A host that is empty
  // altogether is no number.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    // Digits alone are enough here, even if they are no valid octal number. A last part of "09"
    // therefore leads to an error in parse_ipv4 and not to a host name.
    bool digits = true;
    for (char c : last) digits = digits && is_digit(c);
    if (digits) return true;
  }
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    for (char c : last.substr(2))
      if (common::hex_digit_value(c) < 0) return false;
    return true;
  }
  return false;
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= host.size(); ++i) {
    if (i == host.size() || host[i] == '.') {
      parts.push_back(host.substr(start, i - start));
      start = i + 1;
    }
  }
  // Drops the empty part behind a closing dot, as ends_in_number does. At least one part remains,
  // which numbers.back() below relies on.
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = parse_ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  // Every part but the last stands for a single byte.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last part covers the bytes the others leave: with two parts the limit is 256 cubed,
  // 16777216, and with four it is 256. There are one to four parts here, so the subtraction cannot
  // wrap around.
  std::uint64_t limit = 1;
  for (std::size_t i = 0; i < 5 - numbers.size(); ++i) limit *= 256;
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) +
         "." + std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

}  // namespace

// Gives callers the very test that path resolution uses, so both agree on what leads to the parent
// folder.
bool is_double_dot_segment(std::string_view segment) { return is_double_dot(segment); }

// An IPv6 host is stored without brackets and gets them back here, since its colons could
// otherwise be mistaken for the one before the port. The default depends on the scheme, so port
// 443 is written out for http and left out for https.
std::string Url::authority() const {
  std::string out = ipv6 ? "[" + host + "]" : host;
  if (port != default_port()) out += ":" + std::to_string(port);
  return out;
}

std::string Url::origin() const { return scheme + "://" + authority(); }

common::Result<Url, std::string> parse_url(std::string_view input) {
  // Leading and trailing C0 controls and spaces go, and tabs and line breaks anywhere.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
    input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  // The views taken below point into this copy, so it must stay unchanged until the end of the
  // function. The Url that is returned owns its own strings.
  std::string text;
  text.reserve(input.size());
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') text.push_back(c);

  std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || !is_alpha(text[0]))
    return common::unexpected(std::string("relative URL without a base"));
  for (std::size_t i = 1; i < colon; ++i) {
    char c = text[i];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.')
      return common::unexpected(std::string("relative URL without a base"));
  }
  Url url;
  url.scheme = lower_ascii(std::string_view(text).substr(0, colon));
  if (url.scheme != "http" && url.scheme != "https")
    return common::unexpected("unsupported URL scheme \"" + url.scheme + "\"");

  std::size_t pos = colon + 1;
  while (pos < text.size() && (text[pos] == '/' || text[pos] == '\\')) ++pos;
  std::size_t auth_end = text.find_first_of("/\\?#", pos);
  if (auth_end == std::string::npos) auth_end = text.size();
  std::string_view authority = std::string_view(text).substr(pos, auth_end - pos);
  // Tested before the port is split off, since "u:p@h" holds a colon too. An "@" in the path or
  // query lies outside the authority and does no harm.
  if (authority.find('@') != std::string_view::npos)
    return common::unexpected(std::string("credentials in URLs are not supported"));

  std::string_view host_text = authority;
  std::string_view port_text;
  bool has_port = false;
  // A bracketed host is handled apart because its own colons must not be taken for the start of
  // the port. In "[::1]:8080" the bracket closes at index 4, so the three characters "::1" form
  // the host.
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos)
      return common::unexpected(std::string("invalid IPv6 address"));
    host_text = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return common::unexpected(std::string("invalid host"));
      port_text = after.substr(1);
      has_port = true;
    }
    if (host_text.empty()) return common::unexpected(std::string("invalid IPv6 address"));
    for (char c : host_text)
      if (common::hex_digit_value(c) < 0 && c != ':' && c != '.')
        return common::unexpected(std::string("invalid IPv6 address"));
    url.ipv6 = true;
    url.host = lower_ascii(host_text);
  } else {
    // Splits at the last colon. An earlier one stays in the host, where it is a forbidden byte, so
    // "a:b:80" is refused.
    std::size_t port_colon = authority.rfind(':');
    if (port_colon != std::string_view::npos) {
      host_text = authority.substr(0, port_colon);
      port_text = authority.substr(port_colon + 1);
      has_port = true;
    }
    // Decoding comes before the checks, so an escape cannot bring in a forbidden byte: "h%20x"
    // turns into "h x" and is refused.
    std::string host = common::percent_decode(host_text);
    if (host.empty()) return common::unexpected(std::string("empty host"));
    for (unsigned char b : host) {
      if (b >= 0x80)
        return common::unexpected(std::string("non-ASCII host names are not supported"));
      if (is_forbidden_domain_byte(b)) return common::unexpected(std::string("invalid host"));
    }
    host = lower_ascii(host);
    // Works on the decoded, lower-case host, so different spellings of an address end up as the
    // same dotted text.
    if (ends_in_number(host)) {
      auto v4 = parse_ipv4(host);
      if (!v4) return common::unexpected(std::string("invalid IPv4 address"));
      host = *v4;
    }
    url.host = std::move(host);
  }

  url.port = url.default_port();
  if (has_port && !port_text.empty()) {
    std::uint32_t port = 0;
    for (char c : port_text) {
      if (!is_digit(c)) return common::unexpected(std::string("invalid port"));
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      // Checking after each digit also keeps the 32-bit value from overflowing on a long run of
      // digits.
      if (port > 65535) return common::unexpected(std::string("invalid port"));
    }
    url.port = static_cast<std::uint16_t>(port);
  }

  // When nothing follows the authority the rest is empty, and append_target still writes "/".
  append_target(url.target, std::string_view(text).substr(auth_end));
  return url;
}

// Both texts are derived before the URL is moved into the result; after the move its strings could
// no longer be relied on.
Origin make_origin(Url url) {
  Origin origin;
  origin.authority = url.authority();
  origin.text = url.origin();
  origin.url = std::move(url);
  return origin;
}

void append_target(std::string& out, std::string_view rest) {
  // Tabs and line breaks go, and trailing C0 controls and spaces, as parse_url drops them.
  while (!rest.empty() && static_cast<unsigned char>(rest.back()) <= 0x20) rest.remove_suffix(1);
  // Declared outside the block because rest may point into it until the function returns.
  std::string cleaned;
  if (rest.find_first_of("\t\n\r") != std::string_view::npos) {
    cleaned.reserve(rest.size());
    for (char c : rest)
      if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
    rest = cleaned;
  }
  // One extra byte for a leading slash the text may lack. Encoding can still make the target
  // longer than this.
  out.reserve(out.size() + rest.size() + 1);

  // Path, with "\" as a separator as for every special scheme.
  std::size_t path_end = rest.find_first_of("?#");
  if (path_end == std::string_view::npos) path_end = rest.size();
  std::string_view path = rest.substr(0, path_end);
  // Removes a single separator, since both branches write the leading slash themselves. A second
  // one is kept as an empty segment, so "//x" stays "//x".
  if (!path.empty() && is_separator(path.front())) path.remove_prefix(1);
  // The segment list, with its allocations, is built only when there is something to resolve.
  if (has_dot_segment(path)) {
    append_resolved_path(out, path);
  } else {
    // Without dot segments the path keeps its shape: each byte is copied or encoded.
    out.push_back('/');
    for (char c : path)
      append_path_byte(out, is_separator(c) ? '/' : static_cast<unsigned char>(c));
  }

  // If a "#" ended the path there is no query, even when a "?" comes later. Inside the query,
  // further "?" characters, slashes and dots are copied as they are.
  if (path_end < rest.size() && rest[path_end] == '?') {
    std::size_t query_end = rest.find('#', path_end);
    if (query_end == std::string_view::npos) query_end = rest.size();
    out.push_back('?');
    for (std::size_t i = path_end + 1; i < query_end; ++i) {
      auto b = static_cast<unsigned char>(rest[i]);
      if (in_special_query_set(b))
        percent_encode_byte(out, b);
      else
        out.push_back(static_cast<char>(b));
    }
  }
}

bool is_target_form(std::string_view text) {
  // These texts would not come through unchanged: an empty one becomes "/", one such as "?q" gains
  // a slash, and a space or control at the end is trimmed.
  if (text.empty() || text.front() != '/' || static_cast<unsigned char>(text.back()) <= 0x20)
    return false;
  std::size_t path_end = text.find('?');
  if (path_end == std::string_view::npos) path_end = text.size();
  // One pass over the path, every target being checked as it is sent: no byte to encode, no
  // "\\", no dot segment.
  std::size_t start = 1;
  for (std::size_t i = 1; i < path_end; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    // An ordinary byte costs one lookup. Of the bytes that stop, only "/" is allowed, and it
    // closes a segment that must not be a dot segment.
    if (kTargetPathStop.has[b]) {
      if (b != '/') return false;
      if (is_dot_segment(text.substr(start, i - start))) return false;
      start = i + 1;
    }
  }
  // The last segment has no separator behind it, so the loop has not tested it: this catches
  // "/a/..".
  if (is_dot_segment(text.substr(start, path_end - start))) return false;
  // Skips the "?" itself. Without a query the offset equals the length, which gives an empty view
  // and no rounds.
  for (unsigned char b : text.substr(path_end + (path_end < text.size() ? 1 : 0)))
    if (in_special_query_set(b)) return false;  // a fragment's "#" included
  return true;
}

// Differs from the target encoding above: a space becomes "+", and "/", "&", "=", "%" and "~" are
// all encoded, so a value cannot break up the query. Text that is already encoded would be encoded
// again.
std::string form_urlencode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char b : text) {
    if (is_alpha(static_cast<char>(b)) || is_digit(static_cast<char>(b)) || b == '*' || b == '-' ||
        b == '.' || b == '_') {
      out.push_back(static_cast<char>(b));
    } else if (b == ' ') {
      out.push_back('+');
    } else {
      percent_encode_byte(out, b);
    }
  }
  return out;
}

void append_query_pair(std::string& url, std::string_view name, std::string_view value) {
  // The fragment is set aside first and put back last, so the pair lands in the query: "/s?a=1#f"
  // with b and 2 becomes "/s?a=1&b=2#f". It also keeps a "?" inside the fragment from being taken
  // for the start of a query.
  std::size_t hash = url.find('#');
  std::string fragment;
  if (hash != std::string::npos) {
    fragment = url.substr(hash);
    url.resize(hash);
  }
  // Three cases: no query yet adds "?", a query with content adds "&", and a bare "?" at the end
  // needs neither.
  std::size_t q = url.find('?');
  if (q == std::string::npos)
    url.push_back('?');
  else if (q + 1 < url.size())
    url.push_back('&');
  url += form_urlencode(name);
  url.push_back('=');
  url += form_urlencode(value);
  url += fragment;
}

}  // namespace http
