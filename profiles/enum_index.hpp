// An enumeration read by its name, or by its position among the names as a union's tag may be:
// inside input rules, and the hat direction of a command's detected input or of a binding source
// in a command's argument.
#pragma once

#include <cstddef>
#include <string>

#include "codec/codec.hpp"

namespace profiles {

template <class E>
codec::Status read_by_name_or_index(const codec::Value& v, codec::Ctx& ctx, E& out) {
  if (!v.is_uint()) return codec::decode(v, ctx, out);
  const std::size_t count = codec::detail::describe<E>().names().size();
  if (v.as_uint() >= count) {
    return common::unexpected(
        ctx.invalid_integer(v, "variant index 0 <= i < " + std::to_string(count)));
  }
  out = static_cast<E>(v.as_uint());
  return {};
}

}  // namespace profiles
