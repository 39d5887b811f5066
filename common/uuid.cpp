/*
 * Generates, reads, writes and hashes 16-byte UUIDs. parse picks a form by the length of the text,
 * strips braces or the "urn:uuid:" prefix and hands the hyphenated body to parse_hyphenated, while
 * 32 bare digits have their own reader. When neither gives bytes, explain_invalid_uuid goes over
 * the original text again to find the reason, so a successful parse builds no message. Bytes are
 * kept in text order, first digit pair first.
 */
#include "common/uuid.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <cstring>

#include "common/percent.hpp"

namespace common {
namespace {}  // namespace

Uuid Uuid::new_v4() {
  // boost's generator reads the operating system's random source (getrandom).
  thread_local boost::uuids::random_generator gen;
  // Each thread has its own generator, so concurrent callers share no state. Boost sets the
  // version and variant bits.
  boost::uuids::uuid u = gen();
  std::array<std::uint8_t, 16> bytes{};
  std::memcpy(bytes.data(), u.data, 16);
  return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse_hyphenated(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  std::size_t b = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    // The groups between hyphens have even lengths, so a pair never straddles a hyphen and, with
    // the size of 36 checked above, i + 1 stays in range.
    int hi = hex_digit_value(text[i]), lo = hex_digit_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[b++] = static_cast<std::uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return Uuid(bytes);
}

namespace {

bool is_hex(unsigned char c) { return hex_digit_value(static_cast<char>(c)) >= 0; }

std::optional<std::array<std::uint8_t, 16>> parse_simple_digits(std::string_view s) {
  if (s.size() != 32) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < 16; ++i) {
    int hi = hex_digit_value(s[2 * i]), lo = hex_digit_value(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return bytes;
}

// Length in bytes of the UTF-8 sequence starting at s[i] (1 for a malformed byte).
std::size_t utf8_length(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0x80           ? 1
                  : (c >> 5) == 0x6  ? 2
                  : (c >> 4) == 0xE  ? 3
                  : (c >> 3) == 0x1E ? 4
                                     : 1;
  // A sequence cut short by the end counts as one byte, so the caller's step stays inside the
  // text.
  return i + n <= s.size() ? n : 1;
}

// Why a text that did not parse is not a UUID, in the parser's words.
std::string explain_invalid_uuid(std::string_view input) {
  std::string_view body = input;
  std::size_t offset = 0;
  bool simple = true;
  if (body.size() >= 2 && body.front() == '{' && body.back() == '}') {
    body = body.substr(1, body.size() - 2);
    offset = 1;
    simple = false;
  } else if (body.substr(0, 9) == "urn:uuid:") {
    body = body.substr(9);
    offset = 9;
    simple = false;
  }
  std::size_t hyphens = 0;
  std::size_t bounds[4] = {0, 0, 0, 0};
  for (std::size_t i = 0; i < body.size();) {
    std::size_t n = utf8_length(body, i);
    auto c = static_cast<unsigned char>(body[i]);
    // A character of several bytes is reported whole. The position is that of its first byte,
    // counted from 1 in the full input: in "{g}" the g is at 2.
    if (n > 1 || c >= 0x80 || (c != '-' && !is_hex(c))) {
      return "invalid character: found `" + std::string(body.substr(i, n)) + "` at " +
             std::to_string(i + offset + 1);
    }
    if (c == '-') {
      // Further hyphens are counted for the message but not stored, since `bounds` has four
      // places.
      if (hyphens < 4) bounds[hyphens] = i;
      ++hyphens;
    }
    i += n;
  }
  if (hyphens == 0 && simple) {
    return "invalid length: expected length 32 for simple format, found " +
           std::to_string(input.size());
  }
  if (hyphens != 4) {
    return "invalid group count: expected 5, found " + std::to_string(hyphens + 1);
  }
  static constexpr std::size_t kStarts[5] = {0, 9, 14, 19, 24};
  static constexpr std::size_t kLengths[5] = {8, 4, 4, 4, 12};
  // bounds[g] is where group g ends. Groups are checked in order, so the start of group g is
  // already known to be right and the subtraction cannot wrap: hyphens at 8 and 12 give group 1,
  // expected 4, found 3.
  for (std::size_t g = 0; g < 4; ++g) {
    if (bounds[g] != kStarts[g + 1] - 1) {
      return "invalid group length in group " + std::to_string(g) + ": expected " +
             std::to_string(kLengths[g]) + ", found " + std::to_string(bounds[g] - kStarts[g]);
    }
  }
  if (body.size() != 36) {
    return "invalid group length in group 4: expected 12, found " +
           std::to_string(body.size() - kStarts[4]);
  }
  return "failed to parse a UUID";
}

}  // namespace

Result<Uuid, std::string> Uuid::parse(std::string_view text) {
  std::optional<std::array<std::uint8_t, 16>> bytes;
  if (text.size() == 32) {
    bytes = parse_simple_digits(text);
  } else {
    std::string_view body;
    if (text.size() == 36) {
      body = text;
    } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
      body = text.substr(1, 36);
    } else if (text.size() == 45 && text.substr(0, 9) == "urn:uuid:") {
      body = text.substr(9);
    }
    // A length that fits no form leaves `body` empty and falls through to the explanation.
    if (!body.empty()) {
      if (auto u = parse_hyphenated(body)) bytes = u->bytes();
    }
  }
  if (bytes) return Uuid(*bytes);
  return unexpected(explain_invalid_uuid(text));
}

std::string Uuid::to_string() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes_[i] >> 4]);
    out.push_back(kHex[bytes_[i] & 0xF]);
  }
  return out;
}

}  // namespace common

std::size_t std::hash<common::Uuid>::operator()(const common::Uuid& u) const noexcept {
  std::uint64_t a, b;
  std::memcpy(&a, u.bytes().data(), 8);
  std::memcpy(&b, u.bytes().data() + 8, 8);
  // Multiplying one half first keeps the halves from being interchangeable: with a plain XOR,
  // every UUID whose halves are equal would give 0.
  return std::hash<std::uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ull));
}
