/*
 * Turns the update source's JSON answer into a Release or an error text, and puts semantic
 * versions in order. read_manifest parses the body, checks the version with parse_semver and the
 * date with is_rfc3339, then takes the package's url and signature from the first usable entry
 * among the given platform keys, or from the top level when there is no platforms object. compare
 * stands apart from that path and expects versions that parse_semver accepted, because its
 * ordering of numeric identifiers relies on the leading zeros refused there.
 */
#include "app/updater/manifest.hpp"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <charconv>

namespace app::updater {
namespace {

// Takes a whole decimal number or nothing: "0" passes, while "01", "3x", "-1" and a value too
// large for the type are refused. from_chars stops without an error at a non-digit after the
// number, hence the test that it reached the end.
std::optional<unsigned long long> number(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  unsigned long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool identifiers_valid(std::string_view part) {
  if (part.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    const auto dot = part.find('.', start);
    const std::string_view id = part.substr(start, dot - start);
    if (id.empty()) return false;
    for (char c : id)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool all_digits(std::string_view id) {
  for (char c : id)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return !id.empty();
}

std::strong_ordering compare_pre(std::string_view a, std::string_view b) {
  // An empty part means a finished release, which ranks above a pre-release: "" against "rc.1"
  // compares true with false, which is greater.
  if (a.empty() || b.empty()) return a.empty() <=> b.empty();
  for (;;) {
    const auto da = a.find('.');
    const auto db = b.find('.');
    const std::string_view ia = a.substr(0, da);
    const std::string_view ib = b.substr(0, db);
    const bool na = all_digits(ia);
    const bool nb = all_digits(ib);
    std::strong_ordering order = std::strong_ordering::equal;
    // Without leading zeros the longer number is the larger, so "9" sorts below "10" by length,
    // and numbers too long for an integer type still compare.
    if (na && nb)
      order = ia.size() != ib.size() ? ia.size() <=> ib.size() : ia.compare(ib) <=> 0;
    else if (na != nb)
      order = na ? std::strong_ordering::less : std::strong_ordering::greater;
    else
      order = ia.compare(ib) <=> 0;
    if (order != 0) return order;
    // When one side runs out with no difference found, the side with identifiers left ranks
    // higher: "rc" is below "rc.1".
    if (da == std::string_view::npos || db == std::string_view::npos)
      return (da != std::string_view::npos) <=> (db != std::string_view::npos);
    a.remove_prefix(da + 1);
    b.remove_prefix(db + 1);
  }
}

bool digits_at(std::string_view t, std::size_t at, std::size_t n, int low, int high) {
  if (t.size() < at + n) return false;
  int value = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(t[i]))) return false;
    value = value * 10 + (t[i] - '0');
  }
  return value >= low && value <= high;
}

std::string key_list(std::span<const std::string_view> keys) {
  std::string out = "[";
  for (std::size_t i = 0; i < keys.size(); ++i)
    out += fmt::format("{}\"{}\"", i ? ", " : "", keys[i]);
  return out + "]";
}

// The pointer leads into `object`, so it must not outlive that value. A member that is missing,
// null or of another type gives nullptr, and callers see those cases as one.
const std::string* text_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  SemVer v;
  // The build part is cut off first because it may hold hyphens of its own: "1.2.3+a-b" has a
  // hyphen but no pre-release part.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!identifiers_valid(v.build)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (!identifiers_valid(v.pre)) return std::nullopt;
    for (std::string_view rest = v.pre;;) {
      const auto dot = rest.find('.');
      const auto id = rest.substr(0, dot);
      // "rc.01" is refused, while "rc.0" and "rc.0a" pass. compare_pre depends on this; the build
      // part may keep its zeros, as it is compared by bytes.
      if (all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
      if (dot == std::string_view::npos) break;
      rest.remove_prefix(dot + 1);
    }
    text = text.substr(0, dash);
  }
  const auto d1 = text.find('.');
  const auto d2 = d1 == std::string_view::npos ? d1 : text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  const auto major = number(text.substr(0, d1));
  const auto minor = number(text.substr(d1 + 1, d2 - d1 - 1));
  const auto patch = number(text.substr(d2 + 1));
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
  if (auto o = a.major <=> b.major; o != 0) return o;
  if (auto o = a.minor <=> b.minor; o != 0) return o;
  if (auto o = a.patch <=> b.patch; o != 0) return o;
  if (auto o = compare_pre(a.pre, b.pre); o != 0) return o;
  return a.build.compare(b.build) <=> 0;
}

// The key for one package kind comes before the general one, and read_manifest takes the first
// that serves. The array is static, so the span stays valid after the call.
std::span<const std::string_view> platform_keys() {
#if defined(_WIN32)
  static constexpr std::array<std::string_view, 2> kKeys{"windows-x86_64-nsis", "windows-x86_64"};
#elif defined(__aarch64__)
  static constexpr std::array<std::string_view, 2> kKeys{"linux-aarch64-appimage", "linux-aarch64"};
#else
  static constexpr std::array<std::string_view, 2> kKeys{"linux-x86_64-appimage", "linux-x86_64"};
#endif
  return kKeys;
}

// The length test comes before the first plain index: 20 characters is the shortest form, 19 up to
// the seconds plus "Z". Second 60 allows for a leap second.
bool is_rfc3339(std::string_view t) {
  // 2026-12-16T07:30:00 then an optional fraction, then Z or an offset.
  if (!digits_at(t, 0, 4, 0, 9999) || t.size() < 20 || t[4] != '-' || !digits_at(t, 5, 2, 1, 12) ||
      t[7] != '-' || !digits_at(t, 8, 2, 1, 31) || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') ||
      !digits_at(t, 11, 2, 0, 23) || t[13] != ':' || !digits_at(t, 14, 2, 0, 59) || t[16] != ':' ||
      !digits_at(t, 17, 2, 0, 60))
    return false;
  std::size_t at = 19;
  if (t[at] == '.') {
    const std::size_t start = ++at;
    while (at < t.size() && std::isdigit(static_cast<unsigned char>(t[at]))) ++at;
    if (at == start) return false;
  }
  const std::string_view zone = t.substr(at);
  if (zone == "Z" || zone == "z") return true;
  return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits_at(zone, 1, 2, 0, 23) &&
         zone[3] == ':' && digits_at(zone, 4, 2, 0, 59);
}

common::Result<Release, std::string> read_manifest(std::string_view body,
                                                   std::span<const std::string_view> keys) {
  // Writing a value out recurses: a manifest nested deeper than any real one is refused.
  constexpr int kMaxDepth = 64;
  // The callback cannot stop the parser: returning false drops values while reading goes on, so
  // this flag records the reason and stays set for the rest of the input.
  bool too_deep = false;
  nlohmann::json doc;
  try {
    doc =
        nlohmann::json::parse(body, [&](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
          if (depth > kMaxDepth) too_deep = true;
          return !too_deep;
        });
  } catch (const nlohmann::json::exception& e) {
    return common::unexpected(std::string(e.what()));
  }
  // Asked before the object test, since a dropped document is no object and would be reported with
  // the wrong text.
  if (too_deep)
    return common::unexpected(
        fmt::format("invalid type: the release manifest nests deeper than {} levels", kMaxDepth));
  if (!doc.is_object())
    return common::unexpected(std::string("invalid type: expected a release manifest object"));
  Release release;
  const std::string* version = text_member(doc, "version");
  if (!version) version = text_member(doc, "name");
  if (!version) return common::unexpected(std::string("missing field `version`"));
  if (!parse_semver(*version))
    return common::unexpected(
        fmt::format("invalid value for `version`: \"{}\" is no semantic version", *version));
  release.version = *version;
  if (const auto* notes = text_member(doc, "notes")) release.notes = *notes;
  // contains comes first because operator[] on a mutable document would insert the missing key. An
  // explicit null counts as absent, but a number or a malformed date fails the whole manifest.
  if (doc.contains("pub_date") && !doc["pub_date"].is_null()) {
    const auto* date = text_member(doc, "pub_date");
    if (!date || !is_rfc3339(*date))
      return common::unexpected(
          std::string("invalid value for `pub_date`: not an RFC 3339 date and time"));
    release.pub_date = *date;
  }
  if (auto platforms = doc.find("platforms"); platforms != doc.end() && platforms->is_object()) {
    bool found = false;
    for (std::string_view key : keys) {
      auto entry = platforms->find(std::string(key));
      if (entry == platforms->end() || !entry->is_object()) continue;
      const auto* url = text_member(*entry, "url");
      const auto* signature = text_member(*entry, "signature");
      // An entry lacking either text does not end the search: the general key can still serve when
      // the more specific one is incomplete.
      if (!url || !signature) continue;
      release.url = *url;
      release.signature = *signature;
      release.platform = std::string(key);
      found = true;
      break;
    }
    if (!found)
      return common::unexpected(fmt::format(
          "None of the fallback platforms `{}` were found in the response `platforms` object",
          key_list(keys)));
  } else {
    const auto* url = text_member(doc, "url");
    if (!url)
      return common::unexpected(std::string("the `url` field was not set on the updater response"));
    const auto* signature = text_member(doc, "signature");
    if (!signature)
      return common::unexpected(
          std::string("the `signature` field was not set on the updater response"));
    release.url = *url;
    release.signature = *signature;
  }
  // Moved last, because the pointers from text_member lead into doc until their texts have been
  // copied.
  release.raw = std::move(doc);
  return release;
}

}  // namespace app::updater
