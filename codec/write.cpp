/*
 * Turns value events into JSON text, an nlohmann tree or YAML text, and walks generic values to
 * produce such events. The sinks expect balanced begin and end calls and a key before each map
 * value; the JSON ones keep a stack to know where the next value belongs, while the YAML one hands
 * that to a libyaml emitter and has its text ready only in finish. Each sink counts its open lists
 * and maps. The two walkers at the end start from that count, so the depth bound holds across a
 * whole document.
 */
#include "codec/write.hpp"

#include <yaml.h>

#include <cmath>
#include <cstring>

#include "codec/numbers.hpp"
#include "codec/read.hpp"

namespace codec {

// ---- JSON text -------------------------------------------------------------------------------

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t plain = 0;  // start of the run of characters written as they are
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Bytes from 0x80 up pass as they are because c is unsigned; as signed characters they could
    // be negative and be taken for control characters.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Copies the run before the escaped byte and starts the next run behind it. For a"b the quote
    // is at i = 1: one byte is copied, plain becomes 2, and the append after the loop copies the
    // b.
    out.append(s.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // What is left here is below 0x20, so two hex digits after the fixed 00 are enough: 0x1F
        // gives kHex[1] and kHex[15], the digits 1f.
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(s.data() + plain, s.size() - plain);
  out.push_back('"');
}

JsonTextWriter::JsonTextWriter(JsonLayout layout) : layout_(layout) {}

// The indent is taken from the number of open levels, two spaces each, so a closing bracket must
// pop its level before it asks for its line.
void JsonTextWriter::newline_indent() {
  out_.push_back('\n');
  out_.append(2 * stack_.size(), ' ');
}

// Writes what must stand between the previous item and this value. At the root that is nothing; in
// a map, key() has already written the comma, line break and colon; in a list they are written
// here. Every value, nested collections included, calls it once before its own text.
void JsonTextWriter::before_value() {
  if (stack_.empty()) return;
  if (stack_.back().is_map) {
    after_key_ = false;
    return;
  }
  if (!stack_.back().empty) out_.push_back(',');
  stack_.back().empty = false;
  if (layout_ == JsonLayout::Indented) newline_indent();
}

void JsonTextWriter::begin_map() {
  opened();
  before_value();
  out_.push_back('{');
  // Pushed after before_value, which has to look at the parent's level and not at the new one.
  stack_.push_back(Level{true});
}

void JsonTextWriter::key(std::string_view k) {
  // Needs an open map: back() on an empty stack is undefined.
  if (!stack_.back().empty) out_.push_back(',');
  stack_.back().empty = false;
  if (layout_ == JsonLayout::Indented) newline_indent();
  append_json_string(out_, k);
  out_ += layout_ == JsonLayout::Indented ? ": " : ":";
  after_key_ = true;
}

void JsonTextWriter::end_map() {
  closed();
  // Read before the pop, which discards the level. The line break comes after the pop, so the
  // brace lines up with the line that opened the map.
  const bool empty = stack_.back().empty;
  stack_.pop_back();
  if (!empty && layout_ == JsonLayout::Indented) newline_indent();
  out_.push_back('}');
}

void JsonTextWriter::begin_list() {
  opened();
  before_value();
  out_.push_back('[');
  stack_.push_back(Level{false});
}

void JsonTextWriter::end_list() {
  closed();
  const bool empty = stack_.back().empty;
  stack_.pop_back();
  if (!empty && layout_ == JsonLayout::Indented) newline_indent();
  out_.push_back(']');
}

void JsonTextWriter::null() {
  before_value();
  out_ += "null";
}

void JsonTextWriter::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void JsonTextWriter::uinteger(std::uint64_t u) {
  before_value();
  out_ += std::to_string(u);
}

void JsonTextWriter::integer(std::int64_t i) {
  before_value();
  out_ += std::to_string(i);
}

void JsonTextWriter::f32(float f) {
  before_value();
  out_ += format_f32_json(f);
}

void JsonTextWriter::f64(double d) {
  before_value();
  out_ += format_f64_json(d);
}

void JsonTextWriter::text(std::string_view s) {
  before_value();
  append_json_string(out_, s);
}

// ---- JSON value ------------------------------------------------------------------------------

void JsonValueBuilder::put(nlohmann::json v) {
  // Places a finished value: as the root when nothing is open, at the end of an open array, or
  // under the last waiting key of an open object. The key is dropped once used, so keys_ holds
  // only keys whose value has not come yet. A repeated key overwrites the earlier value.
  if (stack_.empty()) {
    root_ = std::move(v);
    has_root_ = true;
    return;
  }
  nlohmann::json& top = *stack_.back();
  if (top.is_array()) {
    top.push_back(std::move(v));
  } else {
    top[keys_.back()] = std::move(v);
    keys_.pop_back();
  }
}

void JsonValueBuilder::begin_map() {
  opened();
  if (stack_.empty()) {
    root_ = nlohmann::json::object();
    stack_.push_back(&root_);
    return;
  }
  nlohmann::json& top = *stack_.back();
  if (top.is_array()) {
    top.push_back(nlohmann::json::object());
    // The stack points into the tree under root_. The pointer stays valid because a parent array
    // gets no new element while its child is open, so its storage cannot move until the child is
    // popped.
    stack_.push_back(&top.back());
  } else {
    nlohmann::json& slot = top[keys_.back()];
    slot = nlohmann::json::object();
    keys_.pop_back();
    stack_.push_back(&slot);
  }
}

void JsonValueBuilder::key(std::string_view k) { keys_.emplace_back(k); }

void JsonValueBuilder::end_map() {
  closed();
  stack_.pop_back();
}

void JsonValueBuilder::begin_list() {
  opened();
  if (stack_.empty()) {
    root_ = nlohmann::json::array();
    stack_.push_back(&root_);
    return;
  }
  nlohmann::json& top = *stack_.back();
  if (top.is_array()) {
    top.push_back(nlohmann::json::array());
    stack_.push_back(&top.back());
  } else {
    nlohmann::json& slot = top[keys_.back()];
    slot = nlohmann::json::array();
    keys_.pop_back();
    stack_.push_back(&slot);
  }
}

void JsonValueBuilder::end_list() {
  closed();
  stack_.pop_back();
}
void JsonValueBuilder::null() { put(nullptr); }
void JsonValueBuilder::boolean(bool b) { put(b); }
void JsonValueBuilder::uinteger(std::uint64_t u) { put(u); }
void JsonValueBuilder::integer(std::int64_t i) {
  // Stored as unsigned, so that 5 has the same number type whether it came through integer or
  // uinteger.
  if (i >= 0) {
    put(static_cast<std::uint64_t>(i));
  } else {
    put(i);
  }
}
// Widened exactly: the f32 nearest to 0.1 is held as 0.100000001490116119384765625.
void JsonValueBuilder::f32(float f) {
  // JSON has no infinity or NaN, so such numbers become null.
  if (std::isfinite(f)) {
    put(static_cast<double>(f));
  } else {
    put(nullptr);
  }
}
void JsonValueBuilder::f64(double d) {
  if (std::isfinite(d)) {
    put(d);
  } else {
    put(nullptr);
  }
}
void JsonValueBuilder::text(std::string_view s) { put(std::string(s)); }

// ---- YAML text -------------------------------------------------------------------------------

bool yaml_text_needs_quotes(std::string_view s) {
  // An empty plain scalar would read back as null.
  if (s.empty()) return true;
  if (!yaml_plain_scalar_is_text(s)) return true;
  // A digit run with a leading zero ("0123") is text to a YAML 1.2 reader but a number to
  // older ones.
  std::string_view d = s;
  // The sign is skipped so that "-0123" is caught like "0123". A lone sign leaves d empty, and the
  // size test below then keeps front() from being called on it.
  if (d.front() == '-' || d.front() == '+') d.remove_prefix(1);
  if (d.size() > 1 && d.front() == '0') {
    bool digits = true;
    for (char c : d) digits = digits && c >= '0' && c <= '9';
    if (digits) return true;
  }
  return false;
}

// libyaml keeps a pointer to this object as the write handler's data, so its address must not
// change while the emitter lives. Once failed is set nothing more is emitted, and finish reports
// problem.
struct YamlWriter::Impl {
  yaml_emitter_t emitter{};
  std::string out;
  bool failed = false;
  std::string problem;

  static int write_handler(void* data, unsigned char* buffer, size_t size) {
    static_cast<Impl*>(data)->out.append(reinterpret_cast<const char*>(buffer), size);
    // 1 tells libyaml that the bytes were taken; 0 would make the emitter fail.
    return 1;
  }

  void emit(yaml_event_t& ev) {
    // yaml_emitter_emit takes over the event and frees it, so an event that is not passed on has
    // to be freed here or its copied text would leak.
    if (failed) {
      yaml_event_delete(&ev);
      return;
    }
    if (!yaml_emitter_emit(&emitter, &ev)) {
      failed = true;
      problem = emitter.problem ? emitter.problem : "the YAML emitter failed";
    }
  }

  void scalar(std::string_view s, yaml_scalar_style_t style) {
    yaml_event_t ev;
    // The two 1s let the tag be left out in plain and in quoted form. libyaml copies the text into
    // the event, so s may be a temporary, as it is for numbers.
    if (!yaml_scalar_event_initialize(&ev, nullptr, nullptr,
                                      reinterpret_cast<yaml_char_t*>(const_cast<char*>(s.data())),
                                      static_cast<int>(s.size()), 1, 1, style)) {
      failed = true;
      problem = "out of memory";
      return;
    }
    emit(ev);
  }

  void text(std::string_view s) {
    yaml_scalar_style_t style = YAML_PLAIN_SCALAR_STYLE;
    // Line feeds are tested first, as a literal block reads back as text whatever it holds. The
    // style is only a request: libyaml quotes where it is not possible, such as a block used as a
    // key or a plain "a: b".
    if (s.find('\n') != std::string_view::npos) {
      style = YAML_LITERAL_SCALAR_STYLE;
    } else if (yaml_text_needs_quotes(s)) {
      style = YAML_SINGLE_QUOTED_SCALAR_STYLE;
    }
    scalar(s, style);
  }
};

YamlWriter::YamlWriter() : impl_(std::make_unique<Impl>()) {
  yaml_emitter_t& em = impl_->emitter;
  yaml_emitter_initialize(&em);
  yaml_emitter_set_output(&em, &Impl::write_handler, impl_.get());
  yaml_emitter_set_unicode(&em, 1);
  // A negative width switches the line limit off.
  yaml_emitter_set_width(&em, -1);
  yaml_emitter_set_indent(&em, 2);
  yaml_emitter_set_break(&em, YAML_LN_BREAK);
  yaml_event_t ev;
  // The stream and document starts go out here, so the first event from a caller is already the
  // root value. The final 1 of the document start makes it implicit, which leaves out the "---"
  // line.
  yaml_stream_start_event_initialize(&ev, YAML_UTF8_ENCODING);
  impl_->emit(ev);
  yaml_document_start_event_initialize(&ev, nullptr, nullptr, nullptr, 1);
  impl_->emit(ev);
}

YamlWriter::~YamlWriter() { yaml_emitter_delete(&impl_->emitter); }

void YamlWriter::begin_map() {
  opened();
  yaml_event_t ev;
  yaml_mapping_start_event_initialize(&ev, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE);
  impl_->emit(ev);
}
// libyaml takes a mapping as alternating key and value nodes, so a key is an ordinary scalar
// event. It follows the quoting rule of texts, so a key "12" stays text.
void YamlWriter::key(std::string_view k) { impl_->text(k); }
void YamlWriter::end_map() {
  closed();
  yaml_event_t ev;
  yaml_mapping_end_event_initialize(&ev);
  impl_->emit(ev);
}
void YamlWriter::begin_list() {
  opened();
  yaml_event_t ev;
  yaml_sequence_start_event_initialize(&ev, nullptr, nullptr, 1, YAML_BLOCK_SEQUENCE_STYLE);
  impl_->emit(ev);
}
void YamlWriter::end_list() {
  closed();
  yaml_event_t ev;
  yaml_sequence_end_event_initialize(&ev);
  impl_->emit(ev);
}
// Goes to scalar and not to text, which would quote the word and turn it into a string. The
// booleans and numbers below do the same.
void YamlWriter::null() { impl_->scalar("null", YAML_PLAIN_SCALAR_STYLE); }
void YamlWriter::boolean(bool b) { impl_->scalar(b ? "true" : "false", YAML_PLAIN_SCALAR_STYLE); }
void YamlWriter::uinteger(std::uint64_t u) {
  impl_->scalar(std::to_string(u), YAML_PLAIN_SCALAR_STYLE);
}
void YamlWriter::integer(std::int64_t i) {
  impl_->scalar(std::to_string(i), YAML_PLAIN_SCALAR_STYLE);
}
void YamlWriter::f32(float f) { impl_->scalar(format_f32_yaml(f), YAML_PLAIN_SCALAR_STYLE); }
void YamlWriter::f64(double d) { impl_->scalar(format_f64_yaml(d), YAML_PLAIN_SCALAR_STYLE); }
void YamlWriter::text(std::string_view s) { impl_->text(s); }

common::Result<std::string, Error> YamlWriter::finish() {
  yaml_event_t ev;
  // The emitter holds events back to look ahead, so the last nodes may be written only once these
  // end events have come.
  yaml_document_end_event_initialize(&ev, 1);
  impl_->emit(ev);
  yaml_stream_end_event_initialize(&ev);
  impl_->emit(ev);
  if (!impl_->failed && !yaml_emitter_flush(&impl_->emitter)) {
    impl_->failed = true;
    impl_->problem = impl_->emitter.problem ? impl_->emitter.problem : "the YAML emitter failed";
  }
  // A value refused for its depth comes before an emitter error, and the text with null in its
  // place is not returned.
  if (failure()) return common::unexpected(*failure());
  if (impl_->failed) return common::unexpected(make_error(ErrorKind::Emit, impl_->problem));
  std::string out = std::move(impl_->out);
  // libyaml closes a document that ends in a kept ("|+") block with "..."; the end of the
  // stream closes it just as well.
  static constexpr std::string_view kEnd = "\n...\n";
  if (out.size() >= kEnd.size() && out.compare(out.size() - kEnd.size(), kEnd.size(), kEnd) == 0) {
    // Keeps the first line feed of the five matched characters, which belongs to the block: a text
    // of 20 bytes is cut to 16.
    out.resize(out.size() - kEnd.size() + 1);
  }
  return out;
}

// ---- Generic values ------------------------------------------------------------------------

namespace {
// Sinks take keys as text only, so a scalar key needs a written form. Its own text is used when it
// has one, which keeps a YAML key 0x1F from turning into 31; otherwise the form is made from the
// value.
std::string key_text(const Value& k) {
  switch (k.kind()) {
    case Value::Kind::Text:
      return k.text();
    case Value::Kind::Null:
      return k.text().empty() ? "null" : k.text();
    case Value::Kind::Bool:
      return k.text().empty() ? (k.as_bool() ? "true" : "false") : k.text();
    case Value::Kind::UInt:
      return k.text().empty() ? std::to_string(k.as_uint()) : k.text();
    case Value::Kind::Int:
      return k.text().empty() ? std::to_string(k.as_int()) : k.text();
    case Value::Kind::Float:
      return k.text().empty() ? format_f64_json(k.as_float()) : k.text();
    default:
      return k.text();
  }
}
// depth is the number of collections already open around v. One that would be level kMaxDepth + 1
// is refused, and the null keeps the events balanced, since a key before it still gets its value.
// Scalars pass at any depth.
void encode_value_at(Sink& out, const Value& v, std::size_t depth) {
  if ((v.is_list() || v.is_map()) && depth + 1 > kMaxDepth) {
    out.refuse(depth_error());
    out.null();
    return;
  }
  switch (v.kind()) {
    case Value::Kind::Null:
      out.null();
      break;
    case Value::Kind::Bool:
      out.boolean(v.as_bool());
      break;
    case Value::Kind::UInt:
      out.uinteger(v.as_uint());
      break;
    case Value::Kind::Int:
      out.integer(v.as_int());
      break;
    case Value::Kind::Float:
      out.f64(v.as_float());
      break;
    case Value::Kind::Text:
      out.text(v.text());
      break;
    case Value::Kind::List:
      out.begin_list();
      for (const Value& item : v.children()) encode_value_at(out, item, depth + 1);
      out.end_list();
      break;
    case Value::Kind::Map:
      out.begin_map();
      for (std::size_t i = 0; i < v.size(); ++i) {
        out.key(key_text(v.key(i)));
        encode_value_at(out, v.value(i), depth + 1);
      }
      out.end_map();
      break;
  }
}

// The same walk and bound as encode_value_at, for nlohmann values. Binary and discarded values
// have no event of their own and become null.
void encode_json_at(Sink& out, const nlohmann::json& j, std::size_t depth) {
  using T = nlohmann::json::value_t;
  if ((j.is_array() || j.is_object()) && depth + 1 > kMaxDepth) {
    out.refuse(depth_error());
    out.null();
    return;
  }
  switch (j.type()) {
    case T::null:
    case T::discarded:
    case T::binary:
      out.null();
      break;
    case T::boolean:
      out.boolean(j.get<bool>());
      break;
    case T::number_unsigned:
      out.uinteger(j.get<std::uint64_t>());
      break;
    case T::number_integer:
      out.integer(j.get<std::int64_t>());
      break;
    case T::number_float:
      out.f64(j.get<double>());
      break;
    case T::string:
      out.text(j.get_ref<const std::string&>());
      break;
    case T::array:
      out.begin_list();
      for (const auto& item : j) encode_json_at(out, item, depth + 1);
      out.end_list();
      break;
    case T::object:
      out.begin_map();
      for (const auto& [k, item] : j.items()) {
        out.key(k);
        encode_json_at(out, item, depth + 1);
      }
      out.end_map();
      break;
  }
}

}  // namespace

// Inside two open maps the walk starts at depth 2, so the value can add only kMaxDepth - 2 levels.
void encode_value(Sink& out, const Value& v) { encode_value_at(out, v, out.nesting()); }
void encode_json(Sink& out, const nlohmann::json& j) { encode_json_at(out, j, out.nesting()); }

}  // namespace codec
