/*
 * Turns the simulator's JSON answers into typed results and control names into HTTP writes, with
 * failures returned as OpenRailsError values. Reads go through get, which checks the status and
 * stamps a deadline on the body; parse_body makes a codec::Value of the text, and the caller
 * shapes it into controls, a map or a number. Writes run the other way: the endpoint text is
 * parsed, the value checked, and one JSON object posted. The parsing functions keep no state and
 * work without a client; requests share just the base URL and the HTTP client.
 */
#include "open_rails_client/client.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "codec/decode.hpp"
#include "codec/read.hpp"
#include "common/unicode.hpp"
#include "http/url.hpp"

namespace open_rails_client {

namespace {

using Kind = OpenRailsErrorKind;

// Leaves status at 0, which tells the caller that the error is not a refused status.
common::unexpected<OpenRailsError> fail(Kind kind, std::string detail) {
  return common::unexpected(OpenRailsError{kind, std::move(detail)});
}

// Only a 2xx answer carries what was asked for: a redirect names another place, which the
// client does not follow.
bool is_success(unsigned status) { return status >= 200 && status <= 299; }

// Puts the status in the error twice, as text for message() and as a number, so a caller can tell
// 503 from 404 without reading the text.
common::unexpected<OpenRailsError> refused(unsigned status) {
  return common::unexpected(OpenRailsError{Kind::Http, "status " + std::to_string(status), status});
}

// --- Reading cab controls --------------------------------------------------------------

enum class Field : std::uint8_t {
  // The order matters: an enumerator's value is its position in kWrittenKeys and in the seen array
  // of read_cab_control.
  TypeName,
  ControlIndex,
  Value,
  MinValue,
  MaxValue,
  RangeFraction
};
// Must equal the number of Field enumerators, since it sizes the arrays they index. A new field
// also needs its keys in both tables, a case in read_cab_control and a line in to_json.
constexpr std::size_t kFieldCount = 6;
// Each field under the key it is written as.
constexpr std::array<std::string_view, kFieldCount> kWrittenKeys = {
    "TypeName", "ControlIndex", "Value", "MinValue", "MaxValue", "RangeFraction"};

struct ReadKey {
  std::string_view key;
  Field field;
};
// Several spellings lead to one field, so "ControlName" and "TypeName" in the same object count as
// a duplicate. The match is exact and case-sensitive: "Index" is not found here and ends up in
// CabControl::other.
constexpr std::array<ReadKey, 16> kReadKeys = {{
    {"TypeName", Field::TypeName},
    {"ControlName", Field::TypeName},
    {"controlName", Field::TypeName},
    {"ControlIndex", Field::ControlIndex},
    {"controlIndex", Field::ControlIndex},
    {"index", Field::ControlIndex},
    {"Value", Field::Value},
    {"value", Field::Value},
    {"MinValue", Field::MinValue},
    {"minValue", Field::MinValue},
    {"minimumValue", Field::MinValue},
    {"MaxValue", Field::MaxValue},
    {"maxValue", Field::MaxValue},
    {"maximumValue", Field::MaxValue},
    {"RangeFraction", Field::RangeFraction},
    {"rangeFraction", Field::RangeFraction},
}};

// An empty result is no error; read_cab_control then keeps the key with its value in other.
std::optional<Field> field_of(std::string_view key) {
  for (const ReadKey& k : kReadKeys) {
    if (k.key == key) return k.field;
  }
  return std::nullopt;
}

// The answers are read as JSON text, so the messages carry the reader's position.
codec::Ctx text_reader() { return codec::Ctx(codec::Options{codec::Road::JsonText, {}}); }

// Walks the object's entries in their written order and stops at the first bad one, so the error
// reported is the earliest in the text. Just the type name is required; {"TypeName":"X"} gives
// index 0, value 0.0 and three empty optionals.
common::Result<CabControl, codec::Error> read_cab_control(const codec::Value& object,
                                                          codec::Ctx& ctx) {
  if (!object.is_map()) return common::unexpected(ctx.invalid_type(object, "struct CabControl"));
  CabControl control;
  std::array<bool, kFieldCount> seen{};
  for (std::size_t i = 0; i < object.size(); ++i) {
    const codec::Value& key = object.key(i);
    const codec::Value& v = object.value(i);
    const std::optional<Field> field = field_of(key.text());
    if (!field) {
      auto other = codec::to_nlohmann_json(v);
      if (!other) return common::unexpected(std::move(other).error());
      // An unknown key given twice is not refused as a field is: the later value replaces the
      // earlier one.
      control.other[key.text()] = std::move(*other);
      continue;
    }
    const auto at = static_cast<std::size_t>(*field);
    // Checked before the value is read, so a repeated field is reported as a duplicate even if its
    // second value is malformed. The message names the written key, not the spelling found.
    if (seen[at]) return common::unexpected(ctx.duplicate_field(&object, &key, kWrittenKeys[at]));
    seen[at] = true;
    // Starts out as success, which a null in an optional field relies on: no decoder runs for it,
    // and the check below must still pass.
    codec::Status read;
    std::optional<double>* optional = nullptr;
    switch (*field) {
      case Field::TypeName:
        read = codec::decode_text(v, ctx, control.type_name);
        break;
      case Field::ControlIndex: {
        std::int64_t index = 0;
        // The bounds handed to the decoder make the narrowing cast below lossless: 2147483648
        // fails here instead of wrapping to a negative index.
        read = codec::decode_signed(v, ctx, std::numeric_limits<std::int32_t>::min(),
                                    std::numeric_limits<std::int32_t>::max(), "i32", index);
        control.control_index = static_cast<std::int32_t>(index);
        break;
      }
      // Unlike the three optional numbers, a null here is an error; an absent key leaves 0.0.
      case Field::Value:
        read = codec::decode_number(v, ctx, "f64", control.value);
        break;
      case Field::MinValue:
        optional = &control.min_value;
        break;
      case Field::MaxValue:
        optional = &control.max_value;
        break;
      case Field::RangeFraction:
        optional = &control.range_fraction;
        break;
    }
    // The three optional fields share this step. A null leaves the optional empty, yet the field
    // is already marked as seen, so a number given later for it is still a duplicate.
    if (optional && !codec::reads_as_none(v, ctx)) {
      double number = 0.0;
      read = codec::decode_number(v, ctx, "f64", number);
      *optional = number;
    }
    if (!read) return common::unexpected(std::move(read).error());
  }
  if (!seen[static_cast<std::size_t>(Field::TypeName)]) {
    return common::unexpected(ctx.missing_field(&object, "TypeName"));
  }
  return control;
}

// The parser asks stop while it works, so a long body cannot hold the thread much past the
// request's deadline. The error is plain text because callers without a client use it too.
common::Result<codec::Value, std::string> parse_body(std::string_view body,
                                                     const std::function<bool()>& stop) {
  codec::JsonLimits limits;
  limits.stop = stop;
  auto parsed = codec::parse_json_text(body, limits);
  if (!parsed) return common::unexpected(parsed.error().to_string());
  return std::move(*parsed);
}

// Kind Http with status 0: an answer did arrive with a 2xx status, but its body was of no use.
OpenRailsError decoding_error(std::string detail) {
  return OpenRailsError{Kind::Http, "error decoding response body: " + detail};
}

// --- Endpoints and writes ----------------------------------------------------------------

bool is_index_text(std::string_view text) {
  // Skips at most one sign, so in "+-1" the minus is met as a non-digit and the text refused.
  const std::size_t first = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  // Refuses the empty text and a lone sign. parse_control_endpoint relies on this when it calls
  // front() on the index text.
  if (first == text.size()) return false;
  for (std::size_t i = first; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// NaN has to be tested first: it compares false with 0 and would otherwise come out as "-inf".
std::string non_finite_text(double value) {
  if (std::isnan(value)) return "NaN";
  return value > 0 ? "inf" : "-inf";
}

}  // namespace

std::string OpenRailsError::message() const {
  switch (kind) {
    case Kind::Config:
      return "invalid Open Rails client configuration: " + detail;
    case Kind::Http:
      return "http error: " + detail;
    case Kind::Url:
      return "url error: " + detail;
    case Kind::UnknownEndpoint:
      return "unknown Open Rails control endpoint: " + detail;
    case Kind::InvalidValue:
      return "invalid Open Rails control value: " + detail + " is not a finite number";
  }
  return detail;
}

nlohmann::json to_json(const CabControl& control) {
  nlohmann::json out = nlohmann::json::object();
  // The other keys go in first so that a real field wins if a hand-built control carries the same
  // name in other. Controls read by read_cab_control have no such clash, as the written keys are
  // all known there.
  for (const auto& [key, value] : control.other) out[key] = value;
  auto optional = [](const std::optional<double>& v) { return v ? nlohmann::json(*v) : nullptr; };
  out["TypeName"] = control.type_name;
  out["ControlIndex"] = control.control_index;
  out["Value"] = control.value;
  out["MinValue"] = optional(control.min_value);
  out["MaxValue"] = optional(control.max_value);
  out["RangeFraction"] = optional(control.range_fraction);
  return out;
}

// One bad element fails the whole answer, so a caller gets the complete list or an error and not a
// shortened list.
common::Result<std::vector<CabControl>, std::string> parse_cab_controls(
    std::string_view body, const std::function<bool()>& stop) {
  auto parsed = parse_body(body, stop);
  if (!parsed) return common::unexpected(std::move(parsed).error());
  codec::Ctx ctx = text_reader();
  if (!parsed->is_list())
    return common::unexpected(ctx.invalid_type(*parsed, "a sequence").to_string());
  std::vector<CabControl> out;
  out.reserve(parsed->size());
  for (const codec::Value& item : parsed->children()) {
    auto control = read_cab_control(item, ctx);
    if (!control) return common::unexpected(control.error().to_string());
    out.push_back(std::move(*control));
  }
  return out;
}

common::Result<ControlEndpoint, OpenRailsError> parse_control_endpoint(std::string_view text) {
  const std::string_view trimmed = common::trim_white_space(text);
  // The error carries the text as given, not the trimmed one, so the caller sees exactly what was
  // configured.
  if (trimmed.empty()) return fail(Kind::UnknownEndpoint, std::string(text));
  // A "#" anywhere takes precedence, which lets a name contain colons: "a:b#2" gives "A:B" with
  // index 2. Without one the first colon splits, so "a:1:2" leaves "1:2" as index text and is
  // refused.
  std::size_t split = trimmed.find('#');
  if (split == std::string_view::npos) split = trimmed.find(':');
  std::string_view name = trimmed;
  std::string_view index_text = "0";
  if (split != std::string_view::npos) {
    name = trimmed.substr(0, split);
    index_text = trimmed.substr(split + 1);
  }
  std::int32_t index = 0;
  bool valid = is_index_text(index_text);
  if (valid) {
    // std::from_chars accepts a leading minus but no plus, so the plus is stepped over.
    // is_index_text has already ruled out a second sign, which would otherwise let "+-1" through
    // as -1.
    const char* first = index_text.data() + (index_text.front() == '+' ? 1 : 0);
    const char* last = index_text.data() + index_text.size();
    const auto [end, ec] = std::from_chars(first, last, index);
    // Digits alone do not make an index valid: 2147483648 passes is_index_text but sets ec to
    // result_out_of_range.
    valid = ec == std::errc() && end == last;
  }
  if (!valid) {
    return fail(Kind::Config, "invalid control index '" + std::string(index_text) + "'");
  }
  // Trimmed again because blanks may stand before the separator: "Lever #2" leaves "Lever " here.
  // The name may end up empty, as in "#3".
  std::string type_name(common::trim_white_space(name));
  // Works on bytes and changes a to z alone, independent of the locale, so the bytes of a UTF-8
  // letter such as "ä" stay whole.
  for (char& c : type_name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return ControlEndpoint{std::move(type_name), index};
}

std::string cab_control_write_body(const ControlEndpoint& endpoint, double value) {
  // The ordered type keeps the keys in the order they are set here; plain nlohmann::json would
  // sort them.
  nlohmann::ordered_json write;
  write["TypeName"] = endpoint.type_name;
  write["ControlIndex"] = endpoint.control_index;
  // 1.7 becomes 1.0 and -0.2 becomes 0.0. Infinity would also turn into 1.0 and NaN into null, so
  // write_control refuses both before it calls this.
  write["Value"] = std::isnan(value) ? value : std::clamp(value, 0.0, 1.0);
  // A type name that is not UTF-8 is sent repaired rather than not at all.
  return nlohmann::ordered_json::array({std::move(write)})
      .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// --- The client ----------------------------------------------------------------------------

common::Result<std::shared_ptr<const OpenRailsClient>, OpenRailsError> OpenRailsClient::create(
    boost::asio::any_io_executor executor, const OpenRailsConfig& config) {
  std::string base = "http://" + config.host + ":" + std::to_string(config.port) + "/API/";
  // The host goes into the URL unescaped, so this is where a host such as "bad host" is caught,
  // before an HTTP client is built.
  if (auto parsed = http::parse_url(base); !parsed) return fail(Kind::Url, parsed.error());
  http::ClientOptions options;
  options.timeout = std::chrono::milliseconds(config.timeout_ms);
  options.body_limit = kAnswerBodyLimit;
  auto client = http::Client::create(std::move(executor), options);
  if (!client) return fail(Kind::Http, client.error().message);
  return std::make_shared<const OpenRailsClient>(std::move(base), std::move(*client));
}

// A resource name is a relative reference of one segment: resolved against the base, it
// replaces the base's last segment, so "/API/" gives "/API/CABCONTROLS".
common::Result<std::string, OpenRailsError> OpenRailsClient::resource_url(
    std::string_view name) const {
  auto base = http::parse_url(base_url_);
  if (!base) return fail(Kind::Url, base.error());
  // Dropping the query first keeps a slash inside it from being taken for the last one of the
  // path.
  std::string path = base->target.substr(0, base->target.find('?'));
  path.erase(path.rfind('/') + 1);
  std::string url = base->origin() + path + std::string(name);
  if (auto check = http::parse_url(url); !check) return fail(Kind::Url, check.error());
  return url;
}

runtime::Task<common::Result<OpenRailsClient::Body, OpenRailsError>> OpenRailsClient::get(
    std::string_view resource) const {
  auto url = resource_url(resource);
  if (!url) co_return common::unexpected(std::move(url).error());
  // Named: gcc 12 mishandles a braced temporary inside a co_await expression.
  http::Request request{http::Method::Get, std::move(*url), {}, {}};
  // The deadline is fixed before the request starts, so transfer and decoding share one allowance:
  // with 750 ms, an answer that took 700 ms leaves about 50 ms for decoding.
  const auto timeout = http_->options().timeout;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto response = co_await http_->fetch(std::move(request), timeout);
  if (!response) co_return fail(Kind::Http, response.error().message);
  if (!is_success(response->status)) co_return refused(response->status);
  co_return Body{std::move(response->body), deadline};
}

runtime::Task<common::Result<std::vector<CabControl>, OpenRailsError>>
OpenRailsClient::cab_controls() const {
  auto body = co_await get("CABCONTROLS");
  if (!body) co_return common::unexpected(std::move(body).error());
  // The lambda refers to body, which lives in the coroutine's frame; parsing finishes before the
  // coroutine ends, so the reference holds.
  auto controls = parse_cab_controls(body->text, [&] { return body->past_deadline(); });
  if (!controls) co_return common::unexpected(decoding_error(std::move(controls).error()));
  co_return std::move(*controls);
}

// The views are not copied into the task, so the caller must keep their text alive until it
// completes; the callers here pass literals. The shape is a codec::Value member function, tested
// before the value is handed on, so time can call as_double on a number.
runtime::Task<common::Result<codec::Value, OpenRailsError>> OpenRailsClient::get_json(
    std::string_view resource, bool (codec::Value::*shape)() const,
    std::string_view expected) const {
  auto body = co_await get(resource);
  if (!body) co_return common::unexpected(std::move(body).error());
  auto parsed = parse_body(body->text, [&] { return body->past_deadline(); });
  if (!parsed) co_return common::unexpected(decoding_error(std::move(parsed).error()));
  if (!((*parsed).*shape)()) {
    co_return common::unexpected(
        decoding_error(text_reader().invalid_type(*parsed, expected).to_string()));
  }
  co_return std::move(*parsed);
}

runtime::Task<common::Result<MapPosition, OpenRailsError>> OpenRailsClient::map_position() const {
  auto map = co_await get_json("MAP", &codec::Value::is_map, "struct MapPosition");
  if (!map) co_return common::unexpected(std::move(map).error());
  auto value = codec::to_nlohmann_json(*map);
  if (!value) co_return common::unexpected(decoding_error(value.error().to_string()));
  co_return std::move(*value);
}

runtime::Task<common::Result<double, OpenRailsError>> OpenRailsClient::time() const {
  auto number = co_await get_json("TIME", &codec::Value::is_number, "f64");
  if (!number) co_return common::unexpected(std::move(number).error());
  co_return number->as_double();
}

// Takes the endpoint by value so that the coroutine owns the text however late it runs. The
// endpoint is parsed before the value is checked, so a bad name with a NaN value reports the name.
runtime::Task<common::Result<void, OpenRailsError>> OpenRailsClient::write_control(
    std::string endpoint, double value) const {
  auto parsed = parse_control_endpoint(endpoint);
  if (!parsed) co_return common::unexpected(std::move(parsed).error());
  // null would be the only JSON for it, and the simulator would take it as some value.
  if (!std::isfinite(value)) co_return fail(Kind::InvalidValue, non_finite_text(value));
  auto url = resource_url("CABCONTROLS");
  if (!url) co_return common::unexpected(std::move(url).error());
  http::Request request{
      http::Method::Post, std::move(*url), {}, cab_control_write_body(*parsed, value)};
  request.set_header("Content-Type", "application/json");
  auto response = co_await http_->send(std::move(request));
  if (!response) co_return fail(Kind::Http, response.error().message);
  const unsigned status = response->status();
  // The status alone decides; the answer's body is not looked at, so an empty 204 is a success.
  if (!is_success(status)) co_return refused(status);
  co_return common::Result<void, OpenRailsError>{};
}

}  // namespace open_rails_client
