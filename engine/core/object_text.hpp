// A compact JSON object written member by member, for the writers of records' JSON forms.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "codec/write.hpp"
#include "engine/core/events.hpp"

namespace engine::core {

// A compact JSON object assembled member by member; owners' JsonText is spliced in as is.
class ObjectText {
 public:
  ObjectText() : out_("{") {}

  template <class T>
  ObjectText& member(std::string_view k, const T& v) {
    key(k);
    out_ += codec::to_json_text(v);
    return *this;
  }
  ObjectText& raw(std::string_view k, std::string_view text) {
    key(k);
    out_ += text;
    return *this;
  }
  ObjectText& raw(std::string_view k, const JsonText& t) {
    return raw(k, std::string_view(t.text));
  }
  template <class T, class F>
  ObjectText& list(std::string_view k, const std::vector<T>& items, F&& write_item) {
    key(k);
    out_.push_back('[');
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out_.push_back(',');
      out_ += write_item(items[i]);
    }
    out_.push_back(']');
    return *this;
  }
  // The members written so far, to be continued by another writer's object.
  std::string finish() {
    out_.push_back('}');
    return std::move(out_);
  }

 private:
  void key(std::string_view k) {
    if (!first_) out_.push_back(',');
    first_ = false;
    codec::append_json_string(out_, k);
    out_.push_back(':');
  }
  std::string out_;
  bool first_ = true;
};

}  // namespace engine::core
