// Result<T, E>: a value or an error, shaped like std::expected so that it can become that
// type on a compiler that has it. Errors are values throughout the code base.
#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace common {

// Marks a value as an error, so that a return statement is clear even where T and E are the same
// type.
template <class E>
class unexpected {
 public:
  constexpr explicit unexpected(const E& e) : error_(e) {}
  constexpr explicit unexpected(E&& e) : error_(std::move(e)) {}
  constexpr const E& error() const& noexcept { return error_; }
  constexpr E& error() & noexcept { return error_; }
  constexpr E&& error() && noexcept { return std::move(error_); }

 private:
  E error_;
};

template <class E>
unexpected(E) -> unexpected<E>;

// Holds a T or an E. Callers test has_value() first, then take the value or the error; nodiscard
// makes the compiler warn when a returned Result is ignored.
template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  // A default-built Result is a success holding a default-built T, not an error.
  constexpr Result() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}
  // Not explicit, so a function can simply return its value. The constraints leave Result itself
  // to the copy and move constructors and unexpected<E> to the error constructors, even when T
  // could be built from either.
  template <class U = T>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, Result> &&
           !std::is_same_v<std::remove_cvref_t<U>, unexpected<E>>) constexpr Result(U&& value)
      : v_(std::in_place_index<0>, std::forward<U>(value)) {}
  // G may differ from E as long as an E can be built from it.
  template <class G>
  constexpr Result(const unexpected<G>& e) : v_(std::in_place_index<1>, e.error()) {}
  template <class G>
  constexpr Result(unexpected<G>&& e) : v_(std::in_place_index<1>, std::move(e).error()) {}

  constexpr bool has_value() const noexcept { return v_.index() == 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }

  constexpr T& value() & { return checked_value(); }
  // The const_cast only lets both forms share one checked accessor; nothing is modified through
  // it.
  constexpr const T& value() const& { return const_cast<Result*>(this)->checked_value(); }
  // The reference points into this Result, so it must be used before a temporary Result ends.
  constexpr T&& value() && { return std::move(checked_value()); }
  constexpr T& operator*() & { return value(); }
  constexpr const T& operator*() const& { return value(); }
  constexpr T&& operator*() && { return std::move(checked_value()); }
  constexpr T* operator->() { return &value(); }
  constexpr const T* operator->() const { return &value(); }

  constexpr E& error() & { return checked_error(); }
  constexpr const E& error() const& { return const_cast<Result*>(this)->checked_error(); }
  constexpr E&& error() && { return std::move(checked_error()); }

  template <class U>
  constexpr T value_or(U&& fallback) const& {
    return has_value() ? std::get<0>(v_) : static_cast<T>(std::forward<U>(fallback));
  }
  template <class U>
  constexpr T value_or(U&& fallback) && {
    return has_value() ? std::move(std::get<0>(v_)) : static_cast<T>(std::forward<U>(fallback));
  }

  // Applies f to the value; an error passes through unchanged.
  template <class F>
  constexpr auto transform(F&& f) const& -> Result<std::invoke_result_t<F, const T&>, E> {
    if (has_value()) return std::forward<F>(f)(std::get<0>(v_));
    return unexpected<E>(std::get<1>(v_));
  }
  template <class F>
  constexpr auto and_then(F&& f) const& -> std::invoke_result_t<F, const T&> {
    // f returns a Result of its own, which is handed back as it is rather than nested; on an error
    // f is not called.
    if (has_value()) return std::forward<F>(f)(std::get<0>(v_));
    return unexpected<E>(std::get<1>(v_));
  }

 private:
  constexpr T& checked_value() {
    // With NDEBUG the assert is gone, and std::get throws std::bad_variant_access on the wrong
    // alternative.
    assert(has_value() && "Result::value() on an error");
    return std::get<0>(v_);
  }
  constexpr E& checked_error() {
    assert(!has_value() && "Result::error() on a value");
    return std::get<1>(v_);
  }

  // Index 0 is the value and 1 the error; access goes by index because T and E may be the same
  // type.
  std::variant<T, E> v_;
};

// Result<void, E>: success carries nothing.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  // No stored error means success, so "return {};" reports success.
  constexpr Result() = default;
  template <class G>
  constexpr Result(const unexpected<G>& e) : error_(e.error()) {}
  template <class G>
  constexpr Result(unexpected<G>&& e) : error_(std::move(e).error()) {}

  constexpr bool has_value() const noexcept { return !error_.has_value(); }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  constexpr void value() const { assert(has_value() && "Result::value() on an error"); }
  constexpr void operator*() const {}

  // Requires a failed Result: on success the optional is empty and there is no error to refer to.
  constexpr E& error() & { return *error_; }
  constexpr const E& error() const& { return *error_; }
  constexpr E&& error() && { return std::move(*error_); }

 private:
  std::optional<E> error_;
};

}  // namespace common
