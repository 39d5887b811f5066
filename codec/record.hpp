// Declarations of records, enumerations and unions: each type states its fields once and gets
// its readers (YAML, JSON text, JSON value) and writers (YAML, JSON text, JSON value) from them.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "codec/decode.hpp"
#include "codec/shape.hpp"
#include "codec/write.hpp"

namespace codec {

// What an absent key means.
enum class Presence : std::uint8_t {
  Required,  // "missing field `x`" after the last entry, in field order
  Optional,  // the member is a std::optional: absent or null leaves it unset; unset is not written
  Default,   // absent keeps the member's initial value; null is a type error like any other
};
inline constexpr Presence required = Presence::Required;
inline constexpr Presence optional = Presence::Optional;
inline constexpr Presence defaulted = Presence::Default;

namespace detail {
std::string with_elements(std::string_view expecting, std::size_t n);

template <class A, class V, std::size_t I = 0>
constexpr std::size_t variant_index() {
  static_assert(I < std::variant_size_v<V>, "codec: type is not an alternative of the variant");
  if constexpr (std::is_same_v<std::variant_alternative_t<I, V>, A>) {
    return I;
  } else {
    return variant_index<A, V, I + 1>();
  }
}
}  // namespace detail

namespace detail {
// What a record does that does not depend on its type: the fields in order with their keys,
// the reading of a mapping or a list and the writing of the keys, on an object seen as void*.
// It is compiled once rather than for each record type; only the members' own readers and
// writers are made for each member type.
class RecordBase {
 public:
  // A pointer to a data member kept as its bytes, so that one Field holds a member of any
  // type; only the functions made for that member's type read it back.
  struct MemberRef {
    template <class T, class M>
    static MemberRef of(M T::*member) {
      static_assert(sizeof(member) == sizeof(MemberRef::bytes));
      MemberRef r;
      std::memcpy(r.bytes, &member, sizeof member);
      return r;
    }
    template <class T, class M>
    M T::*get() const {
      M T::*member;
      std::memcpy(&member, bytes, sizeof member);
      return member;
    }
    alignas(std::ptrdiff_t) unsigned char bytes[sizeof(std::ptrdiff_t)] = {};
  };

  // A plain field has the member functions; a field with its own reader and writer has the
  // closures.
  struct Field {
    std::string key;
    Presence presence = Presence::Required;
    MemberRef member;
    Status (*decode_member)(const MemberRef&, const Value&, Ctx&, void*) = nullptr;
    void (*encode_member)(const MemberRef&, Sink&, const void*) = nullptr;
    bool (*written_member)(const MemberRef&, const void*) = nullptr;
    // Puts the record's default into the member; none where the record has no default.
    void (*reset_member)(const MemberRef&, void*) = nullptr;
    std::function<Status(const Value&, Ctx&, void*)> decode;
    std::function<void(Sink&, const void*)> encode;
    std::function<bool(const void*)> written;
    std::function<bool(const void*)> omit;
    ShapeFn shape = nullptr;
  };

  explicit RecordBase(std::string name);

  const std::string& name() const { return name_; }
  // The name of the declarations for other languages: the declared one, else the own name.
  const std::string& declared_name() const { return declared_.empty() ? name_ : declared_; }
  std::size_t field_count() const { return fields_.size(); }
  // The written form: the keys in writing order, and the rest's keys.
  void shape(ShapeVisitor& v) const;

 protected:
  Status decode_as(const Value& v, Ctx& ctx, void* out, std::string_view expecting) const;
  Status decode_map(const MapView& m, const Value* node, Ctx& ctx, void* out, bool any_keys) const;
  Status decode_list(SeqView s, const Value* node, Ctx& ctx, void* out,
                     std::string_view expecting) const;
  void encode_fields(Sink& out, const void* v) const;

  void add(Field f);
  void set_omit(std::function<bool(const void*)> omit) { fields_.back().omit = std::move(omit); }
  void set_rest(std::function<Status(const MapView&, Ctx&, void*)> decode,
                std::function<void(Sink&, const void*)> encode);
  void set_shape(ShapeFn shape) { fields_.back().shape = shape; }
  void set_rest_shape(ShapeFn shape) { rest_shape_ = shape; }
  void drop_list_form() { list_form_ = false; }
  void set_declared(std::string name) { declared_ = std::move(name); }
  const std::string& expecting() const { return expecting_; }

 private:
  int find(std::string_view key) const;

  std::string name_;
  std::string declared_;
  std::string expecting_;
  std::vector<Field> fields_;
  std::vector<int> write_order_;
  std::function<Status(const MapView&, Ctx&, void*)> rest_decode_;
  std::function<void(Sink&, const void*)> rest_encode_;
  ShapeFn rest_shape_ = nullptr;
  bool list_form_ = true;
};
}  // namespace detail

// A record read from a mapping (keys matched exactly; unknown keys skipped; a known key twice
// is "duplicate field"; required keys checked after the last entry in field order; an unsigned
// integer key names the field at that position when held) or from a list of its fields in
// order (not in YAML direct; trailing non-required fields may be left out).
template <class T>
class Record : public detail::RecordBase {
 public:
  explicit Record(std::string name) : RecordBase(std::move(name)) {}

  template <class M>
  Record& field(std::string key, M T::*member, Presence presence = Presence::Required) {
    Field f;
    f.key = std::move(key);
    f.presence = presence;
    f.member = MemberRef::of(member);
    f.decode_member = &decode_member<M>;
    f.encode_member = &encode_member<M>;
    f.reset_member = reset_of<M>();
    f.shape = &shape_of<M>;
    if constexpr (detail::is_optional<M>::value) {
      if (presence == Presence::Optional) {
        f.written_member = &written_member<M>;
        f.shape = present_shape_of<M>();
      }
    }
    add(std::move(f));
    return *this;
  }

  // A field with its own reader and writer: Status dec(const Value&, Ctx&, M&) and
  // void enc(Sink&, const M&).
  template <class M, class Dec, class Enc>
  Record& field_with(std::string key, M T::*member, Presence presence, Dec dec, Enc enc) {
    Field f;
    f.key = std::move(key);
    f.presence = presence;
    f.member = MemberRef::of(member);
    f.reset_member = reset_of<M>();
    f.shape = &shape_of<M>;
    if (presence == Presence::Optional) {
      if constexpr (detail::is_optional<M>::value) {
        f.written = [member](const void* obj) {
          return (static_cast<const T*>(obj)->*member).has_value();
        };
        f.shape = present_shape_of<M>();
      }
    }
    f.decode = [member, dec](const Value& v, Ctx& ctx, void* obj) -> Status {
      return dec(v, ctx, static_cast<T*>(obj)->*member);
    };
    f.encode = [member, enc](Sink& s, const void* obj) {
      enc(s, static_cast<const T*>(obj)->*member);
    };
    add(std::move(f));
    return *this;
  }

  // The last field's writer writes the form of W rather than of the member's type (a path
  // written as its text, say).
  template <class W>
  Record& written_as() {
    set_shape(&shape_of<W>);
    return *this;
  }

  // The last field is left out on writing when pred(member) holds (a zero rest value, say).
  template <class Pred>
  Record& omit_if(Pred pred) {
    set_omit([pred](const void* obj) -> bool { return pred(*static_cast<const T*>(obj)); });
    return *this;
  }
  // omit_if on the member itself: omit_when(&T::rest_value, [](float v) { return v == 0; }).
  template <class M, class Pred>
  Record& omit_when(M T::*member, Pred pred) {
    return omit_if([member, pred](const T& obj) { return pred(obj.*member); });
  }

  // The entries that name no field are set aside (in YAML a key counts by its text; an
  // unsigned integer key is set aside too) and read after the required fields are settled,
  // held, as the member's type (a Record or an Untagged of Records). On writing, the member's
  // keys stand at this position among the record's own keys. A record with a rest has no list
  // form.
  template <class M>
  Record& rest(M T::*member) {
    set_rest(
        [member](const MapView& m, Ctx& ctx, void* obj) -> Status {
          return detail::describe<M>().decode_view(m, ctx, static_cast<T*>(obj)->*member);
        },
        [member](Sink& s, const void* obj) {
          detail::describe<M>().encode_fields(s, static_cast<const T*>(obj)->*member);
        });
    set_rest_shape(&shape_of<M>);
    return *this;
  }

  // Declared for other languages under this name rather than its own, which the readers' errors
  // give and which another type may share.
  Record& declared_as(std::string name) {
    set_declared(std::move(name));
    return *this;
  }

  Record& without_list_form() {
    drop_list_form();
    return *this;
  }

  Status decode(const Value& v, Ctx& ctx, T& out) const {
    return RecordBase::decode_as(v, ctx, &out, expecting());
  }

  // `expecting`: "struct X" or "struct variant U::V".
  Status decode_as(const Value& v, Ctx& ctx, T& out, std::string_view expecting) const {
    return RecordBase::decode_as(v, ctx, &out, expecting);
  }

  Status decode_view(const MapView& m, Ctx& ctx, T& out) const {
    return RecordBase::decode_map(m, nullptr, ctx, &out, false);
  }

  // `node` is the map itself when there is one (for positions). `any_keys`: keys of any kind
  // are skipped (the unit variants of a tagged union).
  Status decode_map(const MapView& m, const Value* node, Ctx& ctx, T& out, bool any_keys) const {
    return RecordBase::decode_map(m, node, ctx, &out, any_keys);
  }

  Status decode_list(SeqView s, const Value* node, Ctx& ctx, T& out,
                     std::string_view expecting) const {
    return RecordBase::decode_list(s, node, ctx, &out, expecting);
  }

  void encode(Sink& out, const T& v) const {
    out.begin_map();
    RecordBase::encode_fields(out, &v);
    out.end_map();
  }

  void encode_fields(Sink& out, const T& v) const { RecordBase::encode_fields(out, &v); }

 private:
  template <class M>
  static Status decode_member(const MemberRef& m, const Value& v, Ctx& ctx, void* obj) {
    return codec::decode(v, ctx, static_cast<T*>(obj)->*(m.template get<T, M>()));
  }
  template <class M>
  static void encode_member(const MemberRef& m, Sink& s, const void* obj) {
    codec::encode(s, static_cast<const T*>(obj)->*(m.template get<T, M>()));
  }
  template <class M>
  static bool written_member(const MemberRef& m, const void* obj) {
    return (static_cast<const T*>(obj)->*(m.template get<T, M>())).has_value();
  }
  template <class M>
  static void reset_member(const MemberRef& m, void* obj) {
    const auto member = m.template get<T, M>();
    static_cast<T*>(obj)->*member = T{}.*member;
  }
  template <class M>
  static constexpr void (*reset_of())(const MemberRef&, void*) {
    if constexpr (std::is_default_constructible_v<T> && std::is_copy_assignable_v<M>) {
      return &reset_member<M>;
    } else {
      return nullptr;
    }
  }
};

// A unit enumeration stored by name. Reading accepts the shapes of the road: a name; in YAML
// (direct) a tag "!name" on an empty value; from JSON text a single-member object with null;
// from a JSON value or held a single-key map, held also with the index as the key.
template <class E>
class Enum {
 public:
  Enum(std::string name, std::initializer_list<std::pair<std::string_view, E>> values)
      : name_(std::move(name)) {
    for (const auto& [n, e] : values) {
      names_.emplace_back(n);
      values_.push_back(e);
    }
  }

  Status decode(const Value& v, Ctx& ctx, E& out) const {
    std::size_t i = 0;
    if (auto s = decode_unit_variant(v, ctx, names_, i); !s) return s;
    out = values_[i];
    return {};
  }
  void encode(Sink& out, const E& e) const { out.text(name_of(e)); }

  std::string_view name_of(E e) const {
    for (std::size_t i = 0; i < values_.size(); ++i) {
      if (values_[i] == e) return names_[i];
    }
    return {};
  }
  std::optional<E> find(std::string_view n) const {
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] == n) return values_[i];
    }
    return std::nullopt;
  }
  const std::string& name() const { return name_; }
  const std::vector<std::string>& names() const { return names_; }
  void shape(ShapeVisitor& v) const { v.enumeration(name_, names_); }
  // "unknown variant `x`, expected one of `a`, `b`, `c`"
  std::string unknown_variant_text(std::string_view text) const {
    return "unknown variant `" + std::string(text) + "`, expected " + expected_names(names_);
  }

 private:
  std::string name_;
  std::vector<std::string> names_;
  std::vector<E> values_;
};

// A union tagged by a key ("type") inside the variant's own mapping, at any position among the
// keys; also read from a list [tag, fields...]. The tag is a name (held: or the variant's
// index). V is a std::variant; each alternative is a type with a Record, or an empty struct
// for a variant without fields. Written as a mapping with the tag first.
template <class V>
class Tagged {
 public:
  explicit Tagged(std::string name, std::string tag_key = "type")
      : name_(std::move(name)), tag_key_(std::move(tag_key)) {
    by_index_.assign(std::variant_size_v<V>, static_cast<std::size_t>(-1));
  }

  template <class A>
  Tagged& variant(std::string tag, std::string variant_name) {
    constexpr std::size_t index = detail::variant_index<A, V>();
    Variant var;
    var.expecting = "struct variant " + name_ + "::" + variant_name;
    if constexpr (detail::Described<A>) {
      var.decode_map = [](const MapView& m, Ctx& ctx, V& out) -> Status {
        A a{};
        const auto& rec = detail::describe<A>();
        if (auto s = rec.decode_map(m, nullptr, ctx, a, rec.field_count() == 0); !s) return s;
        out.template emplace<index>(std::move(a));
        return {};
      };
      var.decode_list = [expecting = var.expecting](SeqView s, const Value* node, Ctx& ctx,
                                                    V& out) -> Status {
        A a{};
        if (auto st = detail::describe<A>().decode_list(s, node, ctx, a, expecting); !st) {
          return st;
        }
        out.template emplace<index>(std::move(a));
        return {};
      };
      var.encode_fields = [](Sink& s, const V& v) {
        detail::describe<A>().encode_fields(s, std::get<index>(v));
      };
      var.fields_shape = &shape_of<A>;
    } else {
      static_assert(std::is_empty_v<A>, "codec: a variant with fields needs a Record");
      var.decode_map = [](const MapView&, Ctx&, V& out) -> Status {
        out.template emplace<index>();
        return {};
      };
      var.decode_list = [](SeqView s, const Value* node, Ctx& ctx, V& out) -> Status {
        if (s.size > 0) return common::unexpected(ctx.too_long(node, s, 0));
        out.template emplace<index>();
        return {};
      };
      var.encode_fields = [](Sink&, const V&) {};
    }
    by_index_[index] = variants_.size();
    tags_.push_back(std::move(tag));
    variants_.push_back(std::move(var));
    return *this;
  }

  Status decode(const Value& v, Ctx& ctx, V& out) const {
    if (v.is_map()) {
      std::optional<std::size_t> tag;
      std::vector<EntryRef> aside;
      aside.reserve(v.size());
      {
        Ctx::FrameScope frame(ctx, v);
        for (std::size_t i = 0; i < v.size(); ++i) {
          const Value& k = v.key(i);
          const Value& val = v.value(i);
          if (k.is_text() && k.text() == tag_key_) {
            if (tag) return common::unexpected(ctx.duplicate_field(&v, &k, tag_key_));
            Ctx::KeyScope key(ctx, k);
            std::size_t t = 0;
            if (auto s = decode_variant_tag(val, ctx, tags_, t); !s) return s;
            tag = t;
          } else {
            if (ctx.yaml_direct()) {
              if (auto s = ctx.check_holdable(k); !s) return s;
              Ctx::KeyScope key(ctx, k);
              if (auto s = ctx.check_holdable(val); !s) return s;
            }
            aside.push_back(EntryRef{&k, &val});
          }
        }
        if (!tag) return common::unexpected(ctx.missing_field(&v, tag_key_));
      }
      Ctx::HeldScope held(ctx, v);
      return variants_[*tag].decode_map(MapView(std::span<const EntryRef>(aside)), ctx, out);
    }
    if (v.is_list()) {
      if (v.empty()) return common::unexpected(ctx.missing_field(&v, tag_key_));
      std::size_t t = 0;
      {
        Ctx::FrameScope frame(ctx, v);
        {
          Ctx::IndexScope index(ctx, 0);
          if (auto s = decode_variant_tag(v.item(0), ctx, tags_, t); !s) return s;
        }
        if (ctx.yaml_direct()) {
          for (std::size_t i = 1; i < v.size(); ++i) {
            Ctx::IndexScope index(ctx, i);
            if (auto s = ctx.check_holdable(v.item(i)); !s) return s;
          }
        }
      }
      Ctx::HeldScope held(ctx, v);
      return variants_[t].decode_list(SeqView{v.children().data() + 1, v.size() - 1}, &v, ctx, out);
    }
    return common::unexpected(ctx.invalid_type(v, "internally tagged enum " + name_));
  }

  void encode(Sink& out, const V& v) const {
    const std::size_t pos = by_index_[v.index()];
    out.begin_map();
    out.key(tag_key_);
    out.text(tags_[pos]);
    variants_[pos].encode_fields(out, v);
    out.end_map();
  }

  const std::string& name() const { return name_; }
  const std::vector<std::string>& tags() const { return tags_; }
  std::string_view tag_of(const V& v) const { return tags_[by_index_[v.index()]]; }
  void shape(ShapeVisitor& v) const {
    std::vector<VariantShape> shapes;
    shapes.reserve(variants_.size());
    for (std::size_t i = 0; i < variants_.size(); ++i) {
      shapes.push_back(VariantShape{tags_[i], variants_[i].fields_shape});
    }
    v.tagged(name_, tag_key_, shapes);
  }

 private:
  struct Variant {
    std::string expecting;
    std::function<Status(const MapView&, Ctx&, V&)> decode_map;
    std::function<Status(SeqView, const Value*, Ctx&, V&)> decode_list;
    std::function<void(Sink&, const V&)> encode_fields;
    ShapeFn fields_shape = nullptr;
  };
  std::string name_;
  std::string tag_key_;
  std::vector<std::string> tags_;
  std::vector<Variant> variants_;
  std::vector<std::size_t> by_index_;
};

// A union without a tag: the value is held and its alternatives are tried in declaration
// order; the first that reads wins and the others' reasons are dropped. When none reads:
// "data did not match any variant of untagged enum X". V is a std::variant.
template <class V>
class Untagged {
 public:
  explicit Untagged(std::string name) : name_(std::move(name)) {}

  template <class A>
  Untagged& alternative() {
    constexpr std::size_t index = detail::variant_index<A, V>();
    Alt alt;
    alt.shape = &shape_of<A>;
    alt.decode = [](const Value& v, Ctx& ctx, V& out) -> bool {
      A a{};
      if (!codec::decode(v, ctx, a)) return false;
      out.template emplace<index>(std::move(a));
      return true;
    };
    if constexpr (detail::Described<A>) {
      if constexpr (requires(const A& a, Sink& s) { detail::describe<A>().encode_fields(s, a); }) {
        alt.decode_view = [](const MapView& m, Ctx& ctx, V& out) -> bool {
          A a{};
          if (!detail::describe<A>().decode_view(m, ctx, a)) return false;
          out.template emplace<index>(std::move(a));
          return true;
        };
        alt.encode_fields = [](Sink& s, const V& v) {
          detail::describe<A>().encode_fields(s, std::get<index>(v));
        };
      }
    }
    if (by_index_.empty()) by_index_.assign(std::variant_size_v<V>, static_cast<std::size_t>(-1));
    by_index_[index] = alts_.size();
    alts_.push_back(std::move(alt));
    return *this;
  }

  Status decode(const Value& v, Ctx& ctx, V& out) const {
    if (auto s = ctx.check_holdable(v); !s) return s;
    Ctx::HeldScope held(ctx, v);
    {
      Ctx::TrialScope trial(ctx);
      for (const Alt& a : alts_) {
        if (a.decode(v, ctx, out)) return {};
      }
    }
    return common::unexpected(ctx.message(&v, no_match_text()));
  }

  // The entries set aside by a record (see Record::rest), tried as each alternative's mapping.
  Status decode_view(const MapView& m, Ctx& ctx, V& out) const {
    {
      Ctx::TrialScope trial(ctx);
      for (const Alt& a : alts_) {
        if (a.decode_view && a.decode_view(m, ctx, out)) return {};
      }
    }
    return common::unexpected(ctx.message(nullptr, no_match_text()));
  }

  void encode(Sink& out, const V& v) const {
    std::visit([&out](const auto& a) { codec::encode(out, a); }, v);
  }
  // The active alternative's keys, into the mapping being written.
  void encode_fields(Sink& out, const V& v) const {
    const std::size_t pos = by_index_[v.index()];
    if (pos < alts_.size() && alts_[pos].encode_fields) alts_[pos].encode_fields(out, v);
  }

  const std::string& name() const { return name_; }
  void shape(ShapeVisitor& v) const {
    std::vector<ShapeFn> shapes;
    shapes.reserve(alts_.size());
    for (const Alt& a : alts_) shapes.push_back(a.shape);
    v.untagged(name_, shapes);
  }
  std::string no_match_text() const {
    return "data did not match any variant of untagged enum " + name_;
  }

 private:
  struct Alt {
    std::function<bool(const Value&, Ctx&, V&)> decode;
    std::function<bool(const MapView&, Ctx&, V&)> decode_view;
    std::function<void(Sink&, const V&)> encode_fields;
    ShapeFn shape = nullptr;
  };
  std::string name_;
  std::vector<Alt> alts_;
  std::vector<std::size_t> by_index_;
};

// The word for a type that a template's description holds: a described type's declared name,
// "Flag", "Whole", "Number" or "Text" for a scalar, the item's word and "List" for a list.
template <class T>
std::string type_word() {
  if constexpr (std::is_same_v<T, bool>) {
    return "Flag";
  } else if constexpr (std::is_integral_v<T>) {
    return "Whole";
  } else if constexpr (std::is_floating_point_v<T>) {
    return "Number";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "Text";
  } else if constexpr (detail::is_vector<T>::value) {
    return type_word<typename T::value_type>() + "List";
  } else {
    static_assert(detail::Described<T>, "codec: no word for this type; describe it");
    if constexpr (requires { detail::describe<T>().declared_name(); }) {
      return detail::describe<T>().declared_name();
    } else {
      return detail::describe<T>().name();
    }
  }
}

// The name of a template's description for the type T it holds: the template's word and T's,
// the template's once ("Observed" holding a double is "ObservedNumber"; "Typed" holding a list
// of "TypedRouteMarker" is "TypedRouteMarkerList"). Each instance so has a declared name of its
// own (see Record::declared_as).
std::string instance_name(std::string_view prefix, const std::string& word);
template <class T>
std::string instance_name(std::string_view prefix) {
  return instance_name(prefix, type_word<T>());
}

}  // namespace codec
