// Reading the game's answer bodies through the codec: the nesting limit and the array-form rule
// the answer records share, and the turning of codec faults into TswError Decode. Not part of
// the client's interface.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "codec/decode.hpp"
#include "codec/read.hpp"
#include "codec/record.hpp"
#include "common/result.hpp"
#include "tsw_client/error.hpp"

namespace tsw_client::answer_reader {

// Answers nest at most 127 levels; one more is "recursion limit exceeded".
inline constexpr std::size_t kMaxDepth = 127;

inline TswError decode_error(const codec::Error& error) {
  return TswError::decode(error.to_string());
}

// In its array form an answer record must give every field, optional ones included ("invalid
// length 1, expected struct GetResponse with 4 elements"); the codec's list form lets trailing
// optional fields out, so the count is checked once the given ones have read.
template <class T>
codec::Status decode_record(const codec::Value& v, codec::Ctx& ctx, T& out) {
  if (auto s = codec::decode(v, ctx, out); !s) return s;
  const auto& record = codec_describe(static_cast<const T*>(nullptr));
  const std::size_t n = record.field_count();
  if (v.is_list() && v.size() < n) {
    return common::unexpected(ctx.invalid_length(&v, v.size(),
                                                 "struct " + record.name() + " with " +
                                                     std::to_string(n) +
                                                     (n == 1 ? " element" : " elements")));
  }
  return {};
}

// Parses a whole body (one JSON value, then only white space) and reads it with
// read(const codec::Value&, codec::Ctx&, T&) -> codec::Status. `stop` ends a long parse (the
// request's deadline).
template <class T, class Read>
common::Result<T, TswError> read_body(std::string_view body, Read&& read,
                                      const std::function<bool()>& stop = {}) {
  codec::JsonLimits limits{kMaxDepth, stop};
  auto parsed = codec::parse_json_text(body, limits);
  if (!parsed) return common::unexpected(decode_error(parsed.error()));
  codec::Ctx ctx(codec::Options{codec::Road::JsonText, {}});
  T out{};
  if (auto s = std::forward<Read>(read)(*parsed, ctx, out); !s) {
    return common::unexpected(decode_error(s.error()));
  }
  return out;
}

}  // namespace tsw_client::answer_reader
