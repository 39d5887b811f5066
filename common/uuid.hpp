// UUIDs: version 4 from the operating system's random source, written as lower-case
// hyphenated text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace common {

class Uuid {
 public:
  constexpr Uuid() = default;
  constexpr explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  static Uuid new_v4();
  static constexpr Uuid nil() { return Uuid(); }
  // The hyphenated form only ("67e55044-10b1-426f-9247-bb680e5fe0c8", either case).
  static std::optional<Uuid> parse_hyphenated(std::string_view text);
  // Any of the four text forms, either case: 32 digits; hyphenated (36); hyphenated in braces
  // (38); hyphenated after "urn:uuid:" (45). Fails with the parser's reason, e.g. "invalid
  // length: expected length 32 for simple format, found 3".
  static Result<Uuid, std::string> parse(std::string_view text);

  // "67e55044-10b1-426f-9247-bb680e5fe0c8"
  std::string to_string() const;
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
  bool is_nil() const { return *this == Uuid(); }
  int version() const { return bytes_[6] >> 4; }

  friend constexpr bool operator==(const Uuid&, const Uuid&) = default;
  friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace common

template <>
struct std::hash<common::Uuid> {
  std::size_t operator()(const common::Uuid& u) const noexcept;
};
