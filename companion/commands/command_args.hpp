// The argument record of a command: a plain struct whose fields are described once, in the
// order the operation takes them, by a `command_args(const T*)` function found by argument-
// dependent look-up:
//
//   struct GetGameProfileArgs {
//     std::string session_id;
//     std::string profile_id;
//   };
//   constexpr auto command_args(const GetGameProfileArgs*) {
//     using A = GetGameProfileArgs;
//     return std::tuple{arg("sessionId", &A::session_id).alias("session_id").uuid(),
//                       arg("profileId", &A::profile_id).alias("profile_id").uuid()};
//   }
//
// The desktop and the page name each field by its key; the phone looks up its alias too. A
// std::optional member is an optional argument. Both doors read a call from this one
// description, each with its own texts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "codec/shape.hpp"

namespace companion::commands {

// What the phone checks of a field beyond its type.
enum class ArgCheck : std::uint8_t {
  None,
  Uuid,     // a text holding a UUID in any of its forms; handed on hyphenated
  Count,    // an integer from 0 to 2^64 - 1, named "usize" in messages
  Profile,  // an optional profile id: absent, null and "" are none, any other text a UUID
};

// One field of an argument record. `Read`, when given, reads the field's JSON value instead of
// its type's reader and gives the value or the reason (a text, or an error with to_string()).
template <class T, class M, class Read = std::nullptr_t>
struct ArgField {
  using record = T;
  using member_type = M;
  std::string_view key;  // the desktop's and the page's key
  M T::*member = nullptr;
  std::string_view other;   // the phone's other key (empty: none)
  bool other_first = true;  // the phone looks the other key up before `key`
  ArgCheck check = ArgCheck::None;
  std::string_view page_default;  // the page's value for a left-out argument (TypeScript)
  Read read = nullptr;

  // The phone's other key, looked up before the key.
  constexpr ArgField alias(std::string_view k) const {
    ArgField f = *this;
    f.other = k;
    f.other_first = true;
    return f;
  }
  // The phone's other key, looked up after the key.
  constexpr ArgField alias_after(std::string_view k) const {
    ArgField f = alias(k);
    f.other_first = false;
    return f;
  }
  constexpr ArgField checked(ArgCheck c) const {
    ArgField f = *this;
    f.check = c;
    return f;
  }
  constexpr ArgField uuid() const { return checked(ArgCheck::Uuid); }
  constexpr ArgField defaults_to(std::string_view page_value) const {
    ArgField f = *this;
    f.page_default = page_value;
    return f;
  }
  template <class R>
  constexpr ArgField<T, M, R> read_by(R reader) const {
    ArgField<T, M, R> f;
    f.key = key;
    f.member = member;
    f.other = other;
    f.other_first = other_first;
    f.check = check;
    f.page_default = page_default;
    f.read = reader;
    return f;
  }
};

template <class T, class M>
constexpr ArgField<T, M> arg(std::string_view key, M T::*member) {
  ArgField<T, M> f;
  f.key = key;
  f.member = member;
  return f;
}

// A command without arguments.
struct NoArgs {};
constexpr std::tuple<> command_args(const NoArgs*) { return {}; }

template <class A>
constexpr auto args_description() {
  return command_args(static_cast<const A*>(nullptr));
}

namespace detail {
template <class M>
struct is_optional : std::false_type {};
template <class M>
struct is_optional<std::optional<M>> : std::true_type {};
}  // namespace detail

// A field as tools and tests see it, without its member.
struct ArgInfo {
  std::string_view key;
  std::string_view other;
  bool other_first = true;
  bool optional = false;
  bool own_reader = false;
  ArgCheck check = ArgCheck::None;
  std::string_view page_default;
  codec::ShapeFn shape = nullptr;  // the value's form; an optional's inner form
  bool bytes = false;              // a list of bytes, which the page holds as a Uint8Array
};

template <class F>
constexpr ArgInfo arg_info(const F& f) {
  using M = typename F::member_type;
  constexpr bool optional = detail::is_optional<M>::value;
  return {f.key,
          f.other,
          f.other_first,
          optional,
          !std::is_same_v<decltype(f.read), std::nullptr_t>,
          f.check,
          f.page_default,
          codec::present_shape_of<M>(),
          std::is_same_v<M, std::vector<std::uint8_t>>};
}

// The fields of A in order.
template <class A>
std::span<const ArgInfo> arg_infos() {
  static constexpr auto infos =
      std::apply([](const auto&... f) { return std::array<ArgInfo, sizeof...(f)>{arg_info(f)...}; },
                 args_description<A>());
  return infos;
}
using ArgInfosFn = std::span<const ArgInfo> (*)();

}  // namespace companion::commands
