// Lookups of stored names outside a document: the variant number of a union's tag, the value of
// an enumeration's name, with the same unknown-variant text the readers give.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.hpp"
#include "common/result.hpp"

namespace profiles {

namespace detail {
inline codec::Error unknown_name(std::string_view text, const std::vector<std::string>& names) {
  return codec::make_error(
      codec::ErrorKind::UnknownVariant,
      "unknown variant `" + std::string(text) + "`, expected " + codec::expected_names(names));
}
}  // namespace detail

// The declaration number of the variant whose tag is `tag` (a union tagged by "type").
template <class V>
common::Result<std::size_t, codec::Error> variant_from_name(std::string_view tag) {
  const auto& tags = codec::detail::describe<V>().tags();
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (tags[i] == tag) return i;
  }
  return common::unexpected(detail::unknown_name(tag, tags));
}

// The tag of the variant that `v` holds.
template <class V>
std::string_view variant_name(const V& v) {
  return codec::detail::describe<V>().tag_of(v);
}

// The value of an enumeration stored as `name`.
template <class E>
common::Result<E, codec::Error> enum_from_name(std::string_view name) {
  const auto& e = codec::detail::describe<E>();
  if (auto found = e.find(name)) return *found;
  return common::unexpected(detail::unknown_name(name, e.names()));
}

template <class E>
std::string_view enum_name(E value) {
  return codec::detail::describe<E>().name_of(value);
}

}  // namespace profiles
