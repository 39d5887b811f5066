/*
 * Checks JSON values against described forms, rounds their 32-bit floats in place and prints the
 * forms as TypeScript types. Three visitors do the work, one object per node: a shape function
 * calls back into the visitor, which starts a fresh one for a nested shape. Checker objects share
 * one error slot, and a filled slot ends the walk. Widener asks the checker which untagged
 * alternative fits before it changes anything. Expression objects share one TypeScriptWriter,
 * where a name must be claimed before its text is declared, and finish() joins the texts at the
 * end.
 */
#include "codec/shape.hpp"

#include <algorithm>
#include <cctype>

namespace codec {
namespace {

// Key "ui" under "$" gives "$.ui"; the key goes in as it is, without quoting or escaping.
std::string path_of_key(const std::string& path, std::string_view key) {
  return path + "." + std::string(key);
}

// Checks one value; `error` holds the first difference found.
class Checker final : public ShapeVisitor {
 public:
  Checker(const nlohmann::json& value, std::string path, std::optional<std::string>& error)
      : value_(value), path_(std::move(path)), error_(error) {}

  // The nested Checker writes to the caller's error slot, so a difference found deep down is seen
  // by the loops above it.
  static void check(ShapeFn shape, const nlohmann::json& value, std::string path,
                    std::optional<std::string>& error) {
    Checker c(value, std::move(path), error);
    shape(c);
  }

  void scalar(Scalar s) override {
    switch (s) {
      case Scalar::Boolean:
        if (!value_.is_boolean()) fail("a boolean");
        break;
      case Scalar::Integer:
        // Signed and unsigned integers both pass, but a number parsed as a float, such as 1.0,
        // does not.
        if (!value_.is_number_integer()) fail("an integer");
        break;
      case Scalar::Number:
      case Scalar::Float32:
        // Null passes here because a non-finite float is written as null.
        if (!value_.is_number() && !value_.is_null()) fail("a number");
        break;
      case Scalar::Text:
        if (!value_.is_string()) fail("a text");
        break;
      case Scalar::Any:
        break;
    }
  }
  void nullable(ShapeFn inner) override {
    if (!value_.is_null()) check(inner, value_, path_, error_);
  }
  void list(ShapeFn item) override {
    if (!value_.is_array()) return fail("a list");
    // Testing error_ on each round ends the walk at the first difference; later elements are not
    // visited.
    for (std::size_t i = 0; i < value_.size() && !error_; ++i) {
      check(item, value_[i], path_ + "[" + std::to_string(i) + "]", error_);
    }
  }
  void text_map(ShapeFn value) override {
    if (!value_.is_object()) return fail("a map");
    for (auto it = value_.begin(); it != value_.end() && !error_; ++it) {
      check(value, it.value(), path_of_key(path_, it.key()), error_);
    }
  }
  void record(std::string_view name, std::span<const FieldShape> fields, ShapeFn rest) override {
    if (!value_.is_object()) return fail("struct " + std::string(name));
    for (const FieldShape& f : fields) {
      auto it = value_.find(f.key);
      if (it == value_.end()) {
        // may_be_absent excuses a missing key only: a key present with null is still checked
        // against the field's shape.
        if (!f.may_be_absent) return fail_at(path_of_key(path_, f.key), "missing");
        continue;
      }
      check(f.shape, *it, path_of_key(path_, f.key), error_);
      if (error_) return;
    }
    // Keys that no field names are copied out, so that the rest shape sees its own keys and does
    // not report this record's fields as not described.
    nlohmann::json others = nlohmann::json::object();
    for (auto it = value_.begin(); it != value_.end(); ++it) {
      const bool named = std::any_of(fields.begin(), fields.end(),
                                     [&](const FieldShape& f) { return f.key == it.key(); });
      if (!named) others[it.key()] = it.value();
    }
    // The rest shape is checked even when no keys are left over, since it may require some of its
    // own.
    if (rest) return check(rest, others, path_, error_);
    if (!others.empty()) fail_at(path_of_key(path_, others.begin().key()), "not described");
  }
  void enumeration(std::string_view name, std::span<const std::string> names) override {
    // The string test must come first: get<std::string>() throws on a value of another type.
    if (!value_.is_string() ||
        std::find(names.begin(), names.end(), value_.get<std::string>()) == names.end()) {
      fail("a name of " + std::string(name));
    }
  }
  void tagged(std::string_view name, std::string_view tag_key,
              std::span<const VariantShape> variants) override {
    // A value that is not an object gets its own end iterator, so the one test below covers both a
    // wrong type and a missing tag.
    auto tag = value_.is_object() ? value_.find(tag_key) : value_.end();
    if (tag == value_.end() || !tag->is_string()) return fail("union " + std::string(name));
    for (const VariantShape& v : variants) {
      if (v.tag != tag->get<std::string>()) continue;
      // The variant is checked on a copy without the tag, because its record does not name the tag
      // key and would report it as not described.
      nlohmann::json fields = value_;
      fields.erase(std::string(tag_key));
      if (v.fields) return check(v.fields, fields, path_, error_);
      if (!fields.empty()) fail_at(path_of_key(path_, fields.begin().key()), "not described");
      return;
    }
    fail_at(path_of_key(path_, tag_key), "a tag of " + std::string(name));
  }
  void untagged(std::string_view name, std::span<const ShapeFn> alternatives) override {
    for (ShapeFn a : alternatives) {
      // Each alternative gets its own slot. Writing to error_ would let the first failed
      // alternative reject a value that a later one accepts.
      std::optional<std::string> trial;
      check(a, value_, path_, trial);
      if (!trial) return;
    }
    fail("an alternative of " + std::string(name));
  }

 private:
  void fail(const std::string& expected) { fail_at(path_, "expected " + expected); }
  void fail_at(const std::string& path, const std::string& what) {
    // The first difference is kept and later calls change nothing. The text ends with the whole
    // value at this node: {"a":1} lacking a required b at the root gives: at $.b: missing, found
    // {"a":1}.
    if (!error_) error_ = "at " + path + ": " + what + ", found " + value_.dump();
  }

  // Held by reference, so the value must outlive the walk; the temporary objects built in record
  // and tagged do, as the nested check returns before they go.
  const nlohmann::json& value_;
  std::string path_;
  std::optional<std::string>& error_;
};

// Widens the 32-bit floats of one value in place.
class Widener final : public ShapeVisitor {
 public:
  explicit Widener(nlohmann::json& value) : value_(value) {}

  static void widen(ShapeFn shape, nlohmann::json& value) {
    Widener w(value);
    shape(w);
  }

  void scalar(Scalar s) override {
    if (s == Scalar::Float32 && value_.is_number_float()) {
      // A parsed 0.3 becomes 0.30000001192092896, the exact value of the nearest float, while 0.5
      // stays 0.5. Integers and null do not reach this line.
      value_ = static_cast<double>(static_cast<float>(value_.get<double>()));
    }
  }
  void nullable(ShapeFn inner) override {
    if (!value_.is_null()) widen(inner, value_);
  }
  void list(ShapeFn item) override {
    if (!value_.is_array()) return;
    for (auto& element : value_) widen(item, element);
  }
  void text_map(ShapeFn value) override {
    if (!value_.is_object()) return;
    for (auto& [key, member] : value_.items()) widen(value, member);
  }
  void record(std::string_view, std::span<const FieldShape> fields, ShapeFn rest) override {
    if (!value_.is_object()) return;
    nlohmann::json others = nlohmann::json::object();
    for (auto& [key, member] : value_.items()) {
      const auto field = std::find_if(fields.begin(), fields.end(),
                                      [&name = key](const FieldShape& f) { return f.key == name; });
      if (field != fields.end()) {
        widen(field->shape, member);
      } else if (rest) {
        // Moving the member out leaves null under its key. The key itself stays, so the loop's
        // iteration remains valid, and the last loop puts the member back.
        others[key] = std::move(member);
      }
    }
    if (!rest) return;
    widen(rest, others);
    for (auto& [key, member] : others.items()) value_[key] = std::move(member);
  }
  void enumeration(std::string_view, std::span<const std::string>) override {}
  void tagged(std::string_view, std::string_view tag_key,
              std::span<const VariantShape> variants) override {
    auto tag = value_.is_object() ? value_.find(tag_key) : value_.end();
    if (tag == value_.end() || !tag->is_string()) return;
    for (const VariantShape& v : variants) {
      // A variant without fields holds nothing to widen, so it is passed over like a tag that does
      // not match.
      if (v.tag != tag->get<std::string>() || !v.fields) continue;
      // After this move the tag iterator must not be used, which is why the tag text is read again
      // from fields. The tag is taken out while the fields are widened, because an untagged shape
      // below would run the checker and find it not described; it is then put back.
      nlohmann::json fields = std::move(value_);
      const std::string tag_text = fields[std::string(tag_key)];
      fields.erase(std::string(tag_key));
      widen(v.fields, fields);
      fields[std::string(tag_key)] = tag_text;
      value_ = std::move(fields);
      return;
    }
  }
  void untagged(std::string_view, std::span<const ShapeFn> alternatives) override {
    // The first alternative the value has the form of is the one the reader takes.
    for (ShapeFn a : alternatives) {
      // Order decides: for 0.1 with Number before Float32, Number fits first and the value stays
      // 0.1. When no alternative fits, the value is left alone.
      if (!shape_mismatch(a, value_)) return widen(a, value_);
    }
  }

 private:
  nlohmann::json& value_;
};

// Keys that are plain identifiers stay bare; an empty key, "9a" or "a-b" becomes a JSON string
// literal, which TypeScript accepts as a property name.
std::string quoted_key(std::string_view key) {
  const bool plain = !key.empty() && !std::isdigit(static_cast<unsigned char>(key[0])) &&
                     std::all_of(key.begin(), key.end(), [](char c) {
                       return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
                     });
  if (plain) return std::string(key);
  std::string out;
  append_json_string(out, key);
  return out;
}

std::string quoted_text(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

// A space marks a compound expression. For a list, "string | null" must become "(string |
// null)[]", as without the parentheses [] would bind to null alone; "string" simply becomes
// "string[]".
std::string with_parentheses(const std::string& expression) {
  return expression.find(' ') == std::string::npos ? expression : "(" + expression + ")";
}

// Gives the expression of one type, declaring what has a name.
class Expression final : public ShapeVisitor {
 public:
  // The shape is kept beside the writer because its function pointer is the type's identity when a
  // name is claimed.
  Expression(TypeScriptWriter& out, ShapeFn shape) : out_(out), shape_(shape) {}
  std::string take() { return std::move(text_); }

  void scalar(Scalar s) override {
    switch (s) {
      case Scalar::Boolean:
        text_ = "boolean";
        break;
      case Scalar::Integer:
      case Scalar::Number:
      case Scalar::Float32:
        text_ = "number";
        break;
      case Scalar::Text:
        text_ = "string";
        break;
      case Scalar::Any:
        text_ = "unknown";
        break;
    }
  }
  void nullable(ShapeFn inner) override { text_ = out_.expression(inner) + " | null"; }
  void list(ShapeFn item) override { text_ = with_parentheses(out_.expression(item)) + "[]"; }
  void text_map(ShapeFn value) override {
    text_ = "{ [key: string]: " + out_.expression(value) + " }";
  }
  void record(std::string_view name, std::span<const FieldShape> fields, ShapeFn rest) override {
    // claim fills text_ with the name in either case, so a type already met, or one still being
    // walked, is referred to by name and not declared again.
    if (!out_.claim(TypeScriptWriter::type_name(name), shape_, text_)) return;
    std::string body = "{\n";
    for (const FieldShape& f : fields) {
      body += "  " + quoted_key(f.key) + (f.may_be_absent ? "?: " : ": ") +
              out_.expression(f.shape) + ";\n";
    }
    body += "}";
    if (rest) {
      out_.declare(text_, "export type " + text_ + " = " + body + " & " +
                              with_parentheses(out_.expression(rest)) + ";\n");
    } else if (fields.empty()) {
      // An empty body {} would accept nearly any value in TypeScript, so a record without fields
      // is given as one that allows no keys.
      out_.declare(text_, "export type " + text_ + " = Record<string, never>;\n");
    } else {
      // A type alias rather than an interface: it stays assignable to a plain record of
      // unknown values, as code that walks any record takes it.
      out_.declare(text_, "export type " + text_ + " = " + body + ";\n");
    }
  }
  void enumeration(std::string_view name, std::span<const std::string> names) override {
    if (!out_.claim(TypeScriptWriter::type_name(name), shape_, text_)) return;
    std::string body;
    for (const std::string& n : names) body += (body.empty() ? "" : " | ") + quoted_text(n);
    // An enumeration without names has no possible value, hence never.
    out_.declare(text_, "export type " + text_ + " = " + (body.empty() ? "never" : body) + ";\n");
  }
  void tagged(std::string_view name, std::string_view tag_key,
              std::span<const VariantShape> variants) override {
    if (!out_.claim(TypeScriptWriter::type_name(name), shape_, text_)) return;
    std::string body;
    for (const VariantShape& v : variants) {
      std::string alt = "{ " + quoted_key(tag_key) + ": " + quoted_text(v.tag) + " }";
      // A variant with fields becomes an intersection such as ({ kind: "a" } & A); one without
      // fields is the tag object alone.
      if (v.fields) alt = "(" + alt + " & " + out_.expression(v.fields) + ")";
      body += "\n  | " + alt;
    }
    out_.declare(text_, "export type " + text_ + " =" + (body.empty() ? " never" : body) + ";\n");
  }
  void untagged(std::string_view name, std::span<const ShapeFn> alternatives) override {
    if (!out_.claim(TypeScriptWriter::type_name(name), shape_, text_)) return;
    std::string body;
    for (ShapeFn a : alternatives) body += "\n  | " + with_parentheses(out_.expression(a));
    out_.declare(text_, "export type " + text_ + " =" + (body.empty() ? " never" : body) + ";\n");
  }

 private:
  TypeScriptWriter& out_;
  ShapeFn shape_;
  std::string text_;
};

}  // namespace

// Paths in the message start from "$", the root of the value passed in.
std::optional<std::string> shape_mismatch(ShapeFn shape, const nlohmann::json& value) {
  std::optional<std::string> error;
  Checker::check(shape, value, "$", error);
  return error;
}

void widen_f32(ShapeFn shape, nlohmann::json& value) { Widener::widen(shape, value); }

// Distinct names can fall together: "a.b" and "a-b" both give a_b, which claim reports as a clash
// if their shapes differ.
std::string TypeScriptWriter::type_name(std::string_view name) {
  std::string out;
  for (char c : name) {
    out.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  }
  return out;
}

// The returned text is the type's name for records, enumerations and unions, and the type written
// out for the rest. Named types met on the way are declared as a side effect.
std::string TypeScriptWriter::expression(ShapeFn shape) {
  Expression e(*this, shape);
  shape(e);
  return e.take();
}

void TypeScriptWriter::alias(std::string_view name, std::string_view expression) {
  std::string n;
  if (claim(type_name(name), nullptr, n)) {
    declare(n, "export type " + n + " = " + std::string(expression) + ";\n");
  } else {
    // Aliases are claimed with a null shape, so claim sees two aliases of one name as the same
    // owner and stays silent. The clash is recorded here; a repeat from claim does no harm, as
    // clash keeps a name once.
    clash(n);
  }
}

// The name is taken before the type's own fields are walked, so that a type that holds itself
// ends there. A second type under a name taken is a clash: each description names its type.
bool TypeScriptWriter::claim(const std::string& name, ShapeFn shape, std::string& taken) {
  taken = name;
  auto [it, fresh] = owners_.emplace(name, shape);
  if (fresh) {
    order_.push_back(name);
    // The empty entry keeps order_ and texts_ in step, so that finish finds a text for every
    // claimed name.
    texts_.emplace(name, "");
    return true;
  }
  // The same shape pointer means the same type met again, which is no clash.
  if (it->second != shape) clash(name);
  return false;
}

void TypeScriptWriter::clash(const std::string& name) {
  if (std::find(clashes_.begin(), clashes_.end(), name) == clashes_.end()) {
    clashes_.push_back(name);
  }
}

// Replaces the placeholder from claim. It does not touch order_, so a name declared without a
// claim would not be printed.
void TypeScriptWriter::declare(const std::string& name, std::string text) {
  texts_[name] = std::move(text);
}

// A type stands before those first met inside it, because its name is claimed before its fields
// are walked; TypeScript lets a type be used ahead of its declaration. A blank line precedes each
// declaration.
std::string TypeScriptWriter::finish() const {
  std::string out;
  for (const std::string& name : order_) out += "\n" + texts_.at(name);
  return out;
}

}  // namespace codec
