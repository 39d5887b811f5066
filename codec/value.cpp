/*
 * Implements the storage of the parsed tree node: copying, moving, freeing, building and
 * comparing. The payload is one machine word whose meaning depends on has_extra_ first and on
 * kind_ second, and every method that touches it tests them in that order. Nodes start with an
 * inline number or a pointer to a text or child list, and make_extra moves that payload into a
 * separate block once a node needs a tag, a source text or children beside its value. A node owns
 * what its pointer refers to, so copies are deep and moves leave a null behind.
 */
#include "codec/value.hpp"

#include <cmath>
#include <memory>

namespace codec {

namespace {
// Shared empties let text(), tag() and children() return a reference even when a node has nothing
// allocated.
const std::string kNoText;
const std::vector<Value> kNoChildren;
}  // namespace

// On a 64-bit target, the three one-byte fields with padding take 4 bytes, the two marks 16,
// alignment 4 and the payload word 8, which makes exactly 32. One more field would break the
// limit.
static_assert(sizeof(Value) <= 32, "a parsed node stays small");

Value::Value(const Value& other)
    : kind_(other.kind_),
      style_(other.style_),
      has_extra_(other.has_extra_),
      start_(other.start_),
      end_(other.end_) {
  num_.u = 0;
  // This test must come first: with an extra block, kind_ no longer tells which union member is in
  // use.
  if (other.has_extra_) {
    extra_ = new Extra(*other.extra_);
  } else if (other.kind_ == Kind::Text) {
    text_ = other.text_ ? new std::string(*other.text_) : nullptr;
  } else if (other.kind_ == Kind::List || other.kind_ == Kind::Map) {
    children_ = other.children_ ? new std::vector<Value>(*other.children_) : nullptr;
  } else {
    num_ = other.num_;
  }
}

Value::Value(Value&& other) noexcept { steal(other); }

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    // The copy is made before anything is freed, so a failed allocation leaves this node
    // unchanged, and assigning a node from its own subtree works.
    Value copy(other);
    release();
    steal(copy);
  }
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    release();
    steal(other);
  }
  return *this;
}

void Value::release() noexcept {
  if (has_extra_) {
    delete extra_;
  } else if (kind_ == Kind::Text) {
    delete text_;
  } else if (kind_ == Kind::List || kind_ == Kind::Map) {
    delete children_;
  }
  // Resetting to a null without payload makes a second release harmless and keeps the destructor
  // from freeing twice.
  kind_ = Kind::Null;
  has_extra_ = false;
  num_.u = 0;
}

// Takes the other's payload and leaves it a null without one.
void Value::steal(Value& other) noexcept {
  kind_ = other.kind_;
  style_ = other.style_;
  has_extra_ = other.has_extra_;
  start_ = other.start_;
  end_ = other.end_;
  num_ = other.num_;  // the whole payload word, whichever member it holds
  other.kind_ = Kind::Null;
  other.has_extra_ = false;
  other.num_.u = 0;
}

Value::Extra& Value::make_extra() {
  if (has_extra_) return *extra_;
  // Allocated before the old payload is touched, so a throw here changes nothing. kind_ is kept
  // throughout: an integer 31 given the source text "0x1F" remains a UInt, with 31 and the text
  // side by side in the block.
  auto extra = std::make_unique<Extra>();
  if (kind_ == Kind::Text) {
    if (text_) extra->text = std::move(*text_);
    delete text_;
  } else if (kind_ == Kind::List || kind_ == Kind::Map) {
    if (children_) extra->children = std::move(*children_);
    delete children_;
  } else {
    extra->num = num_;
  }
  // extra_ shares its storage with text_ and children_, so the old object has to be moved from and
  // deleted before this line.
  extra_ = extra.release();
  has_extra_ = true;
  return *extra_;
}

const std::string& Value::text() const {
  if (has_extra_) return extra_->text;
  if (kind_ == Kind::Text && text_) return *text_;
  return kNoText;
}

const std::vector<Value>& Value::children() const {
  if (has_extra_) return extra_->children;
  if ((kind_ == Kind::List || kind_ == Kind::Map) && children_) return *children_;
  return kNoChildren;
}

std::vector<Value>& Value::mutable_children() {
  if (has_extra_) return extra_->children;
  if (kind_ == Kind::List || kind_ == Kind::Map) {
    if (!children_) children_ = new std::vector<Value>();
    return *children_;
  }
  // A scalar given children keeps them beside its value, as any node may.
  return make_extra().children;
}

const std::string& Value::tag() const { return has_extra_ ? extra_->tag : kNoText; }

void Value::set_tag(std::string t) {
  // An empty tag on an ordinary node needs no block. A node that already has one goes on, so an
  // old tag can be cleared.
  if (t.empty() && !has_extra_) return;
  make_extra().tag = std::move(t);
}

void Value::set_source_text(std::string s) {
  // For an ordinary Text node the source text is the value itself and replaces it; for other kinds
  // it is kept beside the value.
  if (kind_ == Kind::Text && !has_extra_) {
    if (!text_) text_ = new std::string();
    *text_ = std::move(s);
    return;
  }
  if (s.empty() && !has_extra_) return;
  make_extra().text = std::move(s);
}

Value Value::boolean(bool b) {
  Value v;
  v.kind_ = Kind::Bool;
  v.num_.b = b;
  return v;
}

Value Value::uinteger(std::uint64_t u) {
  Value v;
  v.kind_ = Kind::UInt;
  v.num_.u = u;
  return v;
}

Value Value::integer(std::int64_t i) {
  if (i >= 0) return uinteger(static_cast<std::uint64_t>(i));
  Value v;
  v.kind_ = Kind::Int;
  v.num_.i = i;
  return v;
}

Value Value::floating(double d) {
  Value v;
  v.kind_ = Kind::Float;
  v.num_.f = d;
  return v;
}

Value Value::text(std::string s) {
  Value v;
  v.kind_ = Kind::Text;
  // An empty text allocates nothing and is stored as a null pointer, which text() answers with the
  // shared empty string.
  v.text_ = s.empty() ? nullptr : new std::string(std::move(s));
  return v;
}

Value Value::list() {
  Value v;
  v.kind_ = Kind::List;
  v.children_ = nullptr;
  return v;
}

Value Value::map() {
  Value v;
  v.kind_ = Kind::Map;
  v.children_ = nullptr;
  return v;
}

double Value::as_double() const {
  switch (kind_) {
    case Kind::UInt:
      return static_cast<double>(number().u);
    case Kind::Int:
      return static_cast<double>(number().i);
    case Kind::Float:
      return number().f;
    default:
      return 0.0;
  }
}

const Value* Value::find(std::string_view k) const {
  if (kind_ != Kind::Map) return nullptr;
  const std::vector<Value>& c = children();
  // Entries lie as key, value, key, value, hence the step of two; i + 1 keeps a trailing key
  // without a value from being read past the end. Keys of other kinds are passed over, so an
  // integer key 12 does not match "12".
  for (std::size_t i = 0; i + 1 < c.size(); i += 2) {
    if (c[i].kind_ == Kind::Text && c[i].text() == k) return &c[i + 1];
  }
  return nullptr;
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Value::Kind::Null:
      return true;
    case Value::Kind::Bool:
      return a.as_bool() == b.as_bool();
    case Value::Kind::UInt:
      return a.as_uint() == b.as_uint();
    case Value::Kind::Int:
      return a.as_int() == b.as_int();
    case Value::Kind::Float:
      // NaN counts as equal to NaN here, unlike in plain floating-point comparison, so that a tree
      // containing one equals its own copy.
      return a.as_float() == b.as_float() || (std::isnan(a.as_float()) && std::isnan(b.as_float()));
    case Value::Kind::Text:
      return a.text() == b.text();
    case Value::Kind::List:
    case Value::Kind::Map:
      // Children are compared in order, so two maps with the same entries in a different order are
      // unequal.
      return a.children() == b.children();
  }
  return false;
}

std::size_t Value::node_count() const {
  std::size_t n = 1;
  // Map keys count as nodes too: a map with one scalar entry gives 3, for the map, the key and the
  // value.
  for (const Value& c : children()) n += c.node_count();
  return n;
}

}  // namespace codec
