// The builder's value helpers: lenient readings of simulator JSON, word tables, slugs, speed
// bands, the typed-to-DMI value conversions and the diagnostics entries.
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/unicode.hpp"
#include "engine/dmi/stages.hpp"

namespace engine::dmi {

// Halves go away from zero whatever rounding mode is set: 2.5 gives 3 and -2.5 gives -3.
double round_half_away(double v) { return std::round(v); }

// NaN has to be tested first, because it fails both range tests and would reach the cast, which is
// undefined for it. The upper literal rounds to 2^63 as a double, so >= already catches the first
// value that does not fit. In range the cast drops the fraction: -3.9 gives -3.
std::int64_t saturating_i64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

std::int32_t saturating_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

// NaN counts as a missing operand, so the other one wins; only two NaNs give NaN. push_speed_band
// relies on this to turn a NaN bound into a usable number.
double max_num(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a > b ? a : b;
}

double min_num(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a < b ? a : b;
}

// Changes single bytes only, so the result has the same length and the same offsets as the input.
// has_whole_word needs that, since it finds a word in the lowered text and checks its neighbours
// in the original.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The size test must come first, or the subtraction would wrap for a suffix longer than the text.
// An empty suffix matches every text.
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Orders doubles by their bit patterns, so NaN has a fixed place and a sort stays well defined. A
// negative number keeps its sign bit and has its other bits flipped, which puts -2.0 before -1.0.
// -0.0 maps to -1 and +0.0 to 0, so they are distinct; a NaN sorts beyond the infinity of its own
// sign.
bool total_less(double a, double b) {
  const auto key = [](double x) {
    std::int64_t i = 0;
    std::memcpy(&i, &x, sizeof i);
    return i < 0 ? ~i ^ std::numeric_limits<std::int64_t>::min() : i;
  };
  return key(a) < key(b);
}

namespace {

// The whole text must be one number, fractions included: "3.5" passes, "12 km" and "12 " do not.
// from_chars takes no leading plus, so one is removed here, and a second sign is refused because
// "+-5" would otherwise read as -5. It can still return an infinity or NaN from a text such as
// "inf"; finite_of filters those.
std::optional<double> parse_whole_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::string_view body = s;
  if (body.front() == '+') {
    body.remove_prefix(1);
    if (body.empty() || body.front() == '-' || body.front() == '+') return std::nullopt;
  }
  double out = 0.0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), out);
  if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
  return out;
}

// Reads a number, a numeric text or an object wrapping either under "value", so {"value":
// {"value": "12.5"}} gives 12.5. Booleans, null and arrays give nothing.
std::optional<double> finite_of(const Json& v, bool allow_object) {
  std::optional<double> n;
  if (v.is_number()) {
    n = v.get<double>();
  } else if (v.is_string()) {
    n = parse_whole_number(v.get_ref<const std::string&>());
  } else if (allow_object && v.is_object()) {
    const auto it = v.find("value");
    if (it == v.end()) return std::nullopt;
    return finite_of(*it, true);
  }
  if (n && !std::isfinite(*n)) return std::nullopt;
  return n;
}

// Only 0, 1, booleans and the exact lower-case texts count; 2, 1.0 and "True" are Unknown rather
// than true.
Tri flag_of(const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? Tri::True : Tri::False;
  if (v.is_number_integer()) {
    // Unsigned values are read as such, since one above the signed range would change its value in
    // the signed read below.
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      return u == 0 ? Tri::False : u == 1 ? Tri::True : Tri::Unknown;
    }
    const auto i = v.get<std::int64_t>();
    return i == 0 ? Tri::False : i == 1 ? Tri::True : Tri::Unknown;
  }
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s == "true") return Tri::True;
    if (s == "false") return Tri::False;
  }
  return Tri::Unknown;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_ascii_lower_letter(char c) { return c >= 'a' && c <= 'z'; }

// A word of `lower` (the lower-cased `text`) at a word boundary of `text`: no letter directly
// before or after it, except where a capital starts the word or the next one ("GreenFlash").
bool has_whole_word(std::string_view text, std::string_view lower, std::string_view word) {
  // The search moves on by one character, so a rejected hit does not hide a later one. "Bored" has
  // no word "red" because a small letter precedes a small r, while "SignalRed" has one. In
  // "REDLIGHT" the L is a capital but follows another capital, so it does not end the word.
  for (std::size_t at = lower.find(word); at != std::string_view::npos;
       at = lower.find(word, at + 1)) {
    const std::size_t end = at + word.size();
    const bool start_ok = at == 0 || !is_ascii_letter(text[at - 1]) ||
                          (is_ascii_upper(text[at]) && is_ascii_lower_letter(text[at - 1]));
    const bool end_ok = end == text.size() || !is_ascii_letter(text[end]) ||
                        (is_ascii_upper(text[end]) && !is_ascii_upper(text[end - 1]));
    if (start_ok && end_ok) return true;
  }
  return false;
}

// Stricter than flag_of: only a real boolean, bare or under "Value", is an answer. A 1 or the text
// "true" is Unknown, as is a feed value that is absent.
Tri sifa_flag(const std::optional<FeedValue>& fv) {
  if (!fv) return Tri::Unknown;
  const Json& v = fv->value;
  if (v.is_boolean()) return v.get<bool>() ? Tri::True : Tri::False;
  if (v.is_object()) {
    const auto it = v.find("Value");
    if (it != v.end() && it->is_boolean()) return it->get<bool>() ? Tri::True : Tri::False;
  }
  return Tri::Unknown;
}

// Refuses -1 and also 1.0, which JSON holds as a floating-point number.
std::optional<std::uint64_t> non_negative_integer(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
  }
  return std::nullopt;
}

}  // namespace

std::optional<double> json_has_finite_number(const Json& value) { return finite_of(value, true); }

// A "Value" that cannot be read as a flag does not decide; "ReturnValue" is then tried. {"Value":
// "x", "ReturnValue": 1} is True, but {"Value": 0, "ReturnValue": 1} is False.
Tri read_value_or_return_value(const Json& value) {
  if (value.is_object()) {
    if (const auto it = value.find("Value"); it != value.end()) {
      const Tri t = flag_of(*it);
      if (t != Tri::Unknown) return t;
    }
    if (const auto it = value.find("ReturnValue"); it != value.end()) return flag_of(*it);
    return Tri::Unknown;
  }
  return flag_of(value);
}

// Matches keys by case-sensitive prefix and stops at the first set flag. Only true and the integer
// 1 count here; the text "true", which flag_of would accept, is passed over.
bool any_flag_with_prefix(const Json& object, std::string_view prefix) {
  if (!object.is_object()) return false;
  for (const auto& [key, v] : object.items()) {
    if (key.size() < prefix.size() || std::string_view(key).substr(0, prefix.size()) != prefix) {
      continue;
    }
    if (v.is_boolean() && v.get<bool>()) return true;
    if (v.is_number_integer() && flag_of(v) == Tri::True) return true;
  }
  return false;
}

// Works from the strongest evidence down: the numeric state if the feed has one, then the enabled
// and cut-in flags, then penalty, then warning.
dmi::SifaStatus sifa_status_from_feed(const DashboardFeedState& feed) {
  using S = dmi::SifaStatus;
  const Tri enabled = sifa_flag(feed.sifa_enabled);
  const Tri cut_in = sifa_flag(feed.sifa_cut_in);
  if (feed.sifa_state) {
    // Only an explicit false disables; an unreadable enabled flag leaves the state in charge.
    // Cut-in is not consulted on this path.
    if (feed.sifa_enabled && enabled == Tri::False) return S::Disabled;
    const Json& v = feed.sifa_state->value;
    std::optional<std::uint64_t> state = non_negative_integer(v);
    if (!state && v.is_object()) {
      if (const auto it = v.find("Value"); it != v.end()) state = non_negative_integer(*it);
    }
    // Once a state is present the penalty and warning flags are not read, even if the state itself
    // is no usable integer. State 0 and states above 3 are Normal too.
    if (!state) return S::Normal;
    switch (*state) {
      case 1:
        return S::FirstWarning;
      case 2:
        return S::SecondWarning;
      case 3:
        return S::Emergency;
      default:
        return S::Normal;
    }
  }
  // One false flag disables unless the other is explicitly true. Enabled false with cut-in true is
  // a contradiction, so the code goes on to penalty and warning; two unknown flags do the same.
  if ((enabled == Tri::False && cut_in != Tri::True) ||
      (cut_in == Tri::False && enabled != Tri::True)) {
    return S::Disabled;
  }
  // Penalty is tested before warning so that the more severe status wins when both are set.
  if (sifa_flag(feed.sifa_penalty) == Tri::True) return S::Emergency;
  // A bare warning flag carries no stage, so it maps to SecondWarning; FirstWarning comes only
  // from the numeric state.
  if (feed.sifa_warning) {
    return sifa_flag(feed.sifa_warning) == Tri::True ? S::SecondWarning : S::Normal;
  }
  return S::Normal;
}

// The groups are tried in order and the first hit decides. An absent text, like one with none of
// the words, is Unknown.
AspectClass signal_aspect_from_words(std::optional<std::string_view> text) {
  if (!text) return AspectClass::Unknown;
  const std::string lower = ascii_lower(*text);
  // These words are short enough to sit inside others, such as "go" in "cargo", so they must stand
  // as whole words.
  for (std::string_view w : {"clear", "green", "proceed", "go", "off"}) {
    if (has_whole_word(*text, lower, w)) return AspectClass::Clear;
  }
  for (std::string_view w : {"stop", "red", "danger"}) {
    if (has_whole_word(*text, lower, w)) return AspectClass::Stop;
  }
  // Matched anywhere in the text, so "restrict" also covers "restricted" and "restricting".
  for (std::string_view w :
       {"caution", "yellow", "approach", "warning", "double", "preliminary", "restrict"}) {
    if (contains(lower, w)) return AspectClass::Caution;
  }
  return AspectClass::Unknown;
}

// An exact comparison with lower-case words: "Speed" or "speed_kph" does not match, so the caller
// has to normalise the text first.
bool is_speed_word(std::string_view text) {
  for (std::string_view w : {"speed", "velocity", "trainspeed", "playerspeed", "forwardspeed",
                             "vehiclespeed", "currentspeed", "absolutespeed", "getforwardspeed"}) {
    if (text == w) return true;
  }
  return false;
}

namespace {
// The search resumes after each hit in the source text, so inserted text is never scanned again.
// `from` must not be empty: the search position would then never advance.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t hit = text.find(from); hit != std::string_view::npos;
       hit = text.find(from, at)) {
    out.append(text.substr(at, hit - at));
    out.append(to);
    at = hit + from.size();
  }
  out.append(text.substr(at));
  return out;
}
}  // namespace

// Treats ".Function." and "/Function." as two spellings of one separator, so "A.Function.B"
// matches "A/Function.B" in either argument order. Everything else must be equal, case included.
bool endpoints_match(std::string_view a, std::string_view b) {
  if (a == b) return true;
  if (replace_all(a, ".Function.", "/Function.") == b) return true;
  return replace_all(a, "/Function.", ".Function.") == b;
}

// Builds "prefix:position:slug". With prefix "msg" and position 3, "Door A/B (left)" becomes
// "msg:3:door-a-b-left". The position keeps ids apart when two texts give the same slug.
std::string slug_id(std::string_view prefix, std::uint64_t position, std::string_view text) {
  const std::string lower = common::to_lower(common::trim_white_space(text));
  std::string slug;
  bool in_run = false;
  for (const char c : lower) {
    const auto u = static_cast<unsigned char>(c);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.';
    if (keep) {
      slug.push_back(c);
      in_run = false;
      continue;
    }
    // Continuation bytes belong to the character already counted.
    if ((u & 0xC0) == 0x80) continue;
    // A run of other characters gives one dash, so " (" adds a single one. A dash in the text
    // itself is kept and ends the run: "a - b" becomes "a---b".
    if (!in_run) slug.push_back('-');
    in_run = true;
  }
  // Outer dashes are trimmed; a text with nothing else left, an empty one included, falls back to
  // "item" so that the id never ends in a bare colon.
  const auto first = slug.find_first_not_of('-');
  if (first == std::string::npos) {
    slug = "item";
  } else {
    slug = slug.substr(first, slug.find_last_not_of('-') - first + 1);
  }
  return fmt::format("{}:{}:{}", prefix, position, slug);
}

// Appends one advisory band, or nothing if it would be empty. With use_reference set, the passed
// lower bound is ignored and the reference, or 0 without one, takes its place.
void push_speed_band(std::vector<dmi::CsgSegment>& segments, double lower, bool use_reference,
                     double upper, std::optional<double> reference, dmi::DmiColor color,
                     std::string_view formula) {
  if (use_reference) lower = reference.value_or(0.0);
  lower = max_num(lower, 0.0);
  // An upper bound below the lower one pulls both ends to the same value, and so does a NaN upper
  // bound; the width test then drops the band instead of drawing it backwards.
  const double lo = min_num(upper, lower);
  const double hi = max_num(upper, lo);
  // The band must be wider than 0.5 km/h: 80 to 80.5 is dropped, 80 to 81 is kept.
  if (lo + 0.5 >= hi) return;
  dmi::CsgSegment seg;
  seg.kind = dmi::CsgSegmentKind::Target;
  seg.start_kph = lo;
  seg.end_kph = hi;
  seg.color = color;
  seg.formula = std::string(formula);
  seg.provenance = Provenance::Advisory;
  seg.confidence = Confidence::Probable;
  segments.push_back(std::move(seg));
}

// Source and confidence are set only when an endpoint is known; otherwise they keep their
// defaults, while the times and provenance are copied in either case.
ObservedText observed_value_from_feed(const TypedValue<std::string>& typed) {
  ObservedText out;
  out.value = typed.value;
  out.endpoint = typed.source_endpoint;
  out.observed_at_ms = typed.freshness.observed_at_ms;
  out.age_ms = typed.freshness.age_ms;
  out.provenance = typed.provenance;
  if (typed.source_endpoint) {
    out.source = ValueSource::TswApi;
    out.confidence = typed.confidence;
  }
  return out;
}

// Both members come from one reading and so share its endpoint and times. Either can be empty on
// its own, and both are when the reading has no value.
dmi::DmiHandle observed_value_from_feed_2(const TypedValue<dashboard_feed::HandleValue>& typed) {
  dmi::DmiHandle out;
  const std::optional<double> position =
      typed.value ? typed.value->handle_position : std::optional<double>();
  const std::optional<bool> active = typed.value ? typed.value->is_active : std::optional<bool>();
  out.handle_position = observed_member<double>(typed, position);
  out.is_active = observed_member<bool>(typed, active);
  return out;
}

// A typed value wins with its own metadata, even if it is an empty string. Otherwise endpoint,
// times, confidence and source all come from the reference and nothing is kept from the typed
// reading, so text and origin are never mixed.
ObservedText text_value_with_fallback(const TypedValue<std::string>& typed,
                                      std::optional<std::string_view> fallback,
                                      const SourceReference& reference) {
  ObservedText converted = observed_value_from_feed(typed);
  if (converted.value) return converted;
  ObservedText out;
  if (fallback) out.value = std::string(*fallback);
  out.endpoint = reference.endpoint;
  out.observed_at_ms = reference.observed_at_ms;
  out.age_ms = reference.age_ms;
  if (reference.endpoint) {
    out.confidence = reference.confidence;
    out.source = reference.source;
  }
  out.provenance = Provenance::Observed;
  return out;
}

DiagnosticItem diagnostic_item(std::string field, DiagnosticStatus status,
                               std::optional<std::string> endpoint,
                               std::optional<std::uint64_t> age_ms, std::string detail) {
  return DiagnosticItem::from_status(std::move(field), status, std::move(endpoint), age_ms,
                                     std::move(detail));
}

// The detail text depends on both value and provenance, the status on provenance alone. No age is
// passed on to the item.
void push_value_diagnostic(std::vector<DiagnosticItem>& items, std::string_view field,
                           const DmiFormulaValue& value, std::string_view label) {
  std::string detail;
  const Provenance p = value.provenance;
  if (!value.value || p == Provenance::Unavailable) {
    detail = fmt::format("{} unavailable", label);
  } else {
    const double v = *value.value;
    switch (p) {
      case Provenance::Observed:
        detail = fmt::format("{} observed from TSW: {:.1f}", label, v);
        break;
      case Provenance::Calculated:
        detail = value.formula
                     ? fmt::format("{} calculated with {}: {:.1f}", label, *value.formula, v)
                     : fmt::format("{} calculated from known facts: {:.1f}", label, v);
        break;
      case Provenance::Advisory:
        detail = value.formula
                     ? fmt::format("{} advisory helper using {}: {:.1f}", label, *value.formula, v)
                     : fmt::format("{} advisory helper: {:.1f}", label, v);
        break;
      case Provenance::BundledMetadata:
        detail = fmt::format("{} from bundled metadata: {:.1f}", label, v);
        break;
      // Already handled by the check above, so this case has no text to write.
      case Provenance::Unavailable:
        break;
    }
  }
  DiagnosticStatus status = DiagnosticStatus::Observed;
  switch (p) {
    case Provenance::Observed:
      status = DiagnosticStatus::Observed;
      break;
    case Provenance::Calculated:
      status = DiagnosticStatus::Calculated;
      break;
    case Provenance::Advisory:
      status = DiagnosticStatus::Advisory;
      break;
    case Provenance::Unavailable:
      status = DiagnosticStatus::Unavailable;
      break;
    // Bundled metadata is filed under the Observed status; only the detail text tells it from a
    // live reading.
    case Provenance::BundledMetadata:
      status = DiagnosticStatus::Observed;
      break;
  }
  items.push_back(
      diagnostic_item(std::string(field), status, value.endpoint, std::nullopt, std::move(detail)));
}

}  // namespace engine::dmi
