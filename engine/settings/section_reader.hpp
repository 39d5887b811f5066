// How every settings section is read from a JSON value: an object by exact snake_case key
// (unknown keys skipped, absent fields left at their defaults), or an array of the fields in
// declaration order (a shorter one leaves the rest at their defaults, a longer one fails);
// anything else fails with "invalid type: {}, expected struct <Name>". Each field's value is
// read by the codec's decoders, which give the texts the user sees. The settings sections
// themselves are codec records now (the same rules); this reader is left for the log store's
// filter until it moves onto a record as well.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <string_view>

#include "codec/decode.hpp"

namespace engine::settings {

template <class T>
struct FieldSpec {
  std::string_view key;
  codec::Status (*read)(const codec::Value& v, codec::Ctx& ctx, T& out);
};

// The reader of one member: decodes it into the field with the codec's generic decoders.
template <class T, auto Member>
codec::Status read_member(const codec::Value& v, codec::Ctx& ctx, T& out) {
  return codec::decode(v, ctx, out.*Member);
}

template <class T, std::size_t N>
codec::Status read_section(const codec::Value& v, codec::Ctx& ctx, std::string_view expected,
                           const std::array<FieldSpec<T>, N>& fields, T& out) {
  if (v.is_map()) {
    std::bitset<N> seen;
    codec::Ctx::FrameScope frame(ctx, v);
    for (std::size_t i = 0; i < v.size(); ++i) {
      const codec::Value& key = v.key(i);
      if (!key.is_text()) continue;
      for (std::size_t f = 0; f < N; ++f) {
        if (fields[f].key != key.text()) continue;
        if (seen[f]) {
          return common::unexpected(ctx.duplicate_field(&v, &key, fields[f].key));
        }
        seen[f] = true;
        codec::Ctx::KeyScope scope(ctx, key);
        if (auto s = fields[f].read(v.value(i), ctx, out); !s) return s;
        break;
      }
    }
    return {};
  }
  if (v.is_list()) {
    codec::Ctx::FrameScope frame(ctx, v);
    const std::size_t n = std::min(v.size(), N);
    for (std::size_t i = 0; i < n; ++i) {
      codec::Ctx::IndexScope scope(ctx, i);
      if (auto s = fields[i].read(v.item(i), ctx, out); !s) return s;
    }
    if (v.size() > N) {
      return common::unexpected(
          ctx.too_long(&v, codec::SeqView{v.children().data(), v.size()}, N));
    }
    return {};
  }
  return common::unexpected(ctx.invalid_type(v, expected));
}

// The settings readers run on the JSON value road: the file and the commands' arguments are
// both parsed into a JSON value first, where a repeated key keeps its later member.
inline codec::Options settings_read_options() { return codec::Options{codec::Road::JsonValue, {}}; }

}  // namespace engine::settings
