// Finds the first number of a record that is not finite, by the path of its field.
#pragma once

#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/numbers.hpp"

namespace profiles::finite {

class Finder {
 public:
  class Scope {
   public:
    Scope(Finder& f, std::string segment) : f_(f) { f_.path_.push_back(std::move(segment)); }
    ~Scope() { f_.path_.pop_back(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Finder& f_;
  };

  // Descends into a member ("mode") or a list element ("notches[2]").
  Scope key(std::string segment) { return Scope(*this, std::move(segment)); }
  static std::string item(std::string_view list, std::size_t i) {
    return std::string(list) + "[" + std::to_string(i) + "]";
  }

  void number(std::string_view field, double v) {
    if (found_ || std::isfinite(v)) return;
    std::string p;
    for (const auto& s : path_) p += s + ".";
    found_ = p + std::string(field);
    value_ = v;
  }
  template <class F>
  void number(std::string_view field, const std::optional<F>& v) {
    if (v) number(field, static_cast<double>(*v));
  }
  template <class List>
  void numbers(std::string_view list, const List& v) {
    for (std::size_t i = 0; i < v.size(); ++i) number(item(list, i), static_cast<double>(v[i]));
  }

  // "<record> field `path` is not a finite number: .inf", or nothing.
  std::optional<std::string> message(std::string_view record) const {
    if (!found_) return std::nullopt;
    return std::string(record) + " field `" + *found_ +
           "` is not a finite number: " + codec::format_f64_yaml(value_);
  }

 private:
  std::vector<std::string> path_;
  std::optional<std::string> found_;
  double value_ = 0.0;
};

}  // namespace profiles::finite
