#include "engine/core/phone_text.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <optional>

#include "codec/write.hpp"
#include "common/unicode.hpp"

namespace engine::core {
namespace {

// One way a marked path is written in a text.
struct Form {
  std::string text;
  std::string_view mark;
};

// What the phone's texts are held against, built once for each change of the paths.
struct MarkSet {
  std::vector<Form> forms;  // longest first
  // What a JSON text that names one of them holds: the forms and their JSON escapes.
  std::vector<std::string> in_json;
};

struct Marks {
  std::mutex mutex;
  std::array<std::vector<PathMark>, 2> owned;
  std::shared_ptr<const MarkSet> set = std::make_shared<MarkSet>();
};

Marks& marks() {
  static Marks* shared = new Marks();  // used by log rows written while the process ends
  return *shared;
}

std::shared_ptr<const MarkSet> current() {
  Marks& m = marks();
  std::lock_guard lock(m.mutex);
  return m.set;
}

// A path as it is marked: without a trailing slash; none when it says too little to be told
// from an ordinary word.
std::optional<std::string> markable(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.size() < 2 || path.find('/') == std::string::npos) return std::nullopt;
  return path;
}

// The forms of the paths, longest first: as the file system gives a path, and as a text that
// was made valid UTF-8 carries it.
void add_forms(std::vector<Form>& forms, std::span<const PathMark> paths) {
  for (const PathMark& p : paths) {
    auto path = markable(p.path);
    if (!path) continue;
    std::string lossy = common::from_utf8_lossy(*path);
    if (lossy != *path) forms.push_back({std::move(lossy), p.mark});
    forms.push_back({std::move(*path), p.mark});
  }
  std::stable_sort(forms.begin(), forms.end(),
                   [](const Form& a, const Form& b) { return a.text.size() > b.text.size(); });
}

std::shared_ptr<const MarkSet> build(const std::array<std::vector<PathMark>, 2>& owned) {
  auto set = std::make_shared<MarkSet>();
  for (const auto& paths : owned) add_forms(set->forms, paths);
  auto look_for = [&](std::string text) {
    if (std::find(set->in_json.begin(), set->in_json.end(), text) == set->in_json.end())
      set->in_json.push_back(std::move(text));
  };
  for (const Form& f : set->forms) {
    std::string escaped;
    codec::append_json_string(escaped, f.text);
    look_for(f.text);
    look_for(escaped.substr(1, escaped.size() - 2));
  }
  return set;
}

// A byte that continues a file name's word: a path followed by one names something longer.
bool name_byte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         c == '-' || c >= 0x80;
}

bool stands_whole(std::string_view text, std::size_t at, std::string_view path) {
  if (at > 0) {
    const auto before = static_cast<unsigned char>(text[at - 1]);
    // An absolute path may follow a slash (file:///home/...); a relative one then names
    // another file.
    if (name_byte(before) || before == '.' || (before == '/' && path.front() != '/')) return false;
  }
  std::size_t end = at + path.size();
  // Full stops after a path end its sentence; a name goes on after them ("ann.bak").
  while (end < text.size() && text[end] == '.') ++end;
  return end == text.size() || !name_byte(static_cast<unsigned char>(text[end]));
}

void mark_form(std::string& text, const Form& form) {
  for (auto at = text.find(form.text); at != std::string::npos;) {
    if (stands_whole(text, at, form.text)) {
      text.replace(at, form.text.size(), form.mark);
      at = text.find(form.text, at + form.mark.size());
    } else {
      at = text.find(form.text, at + 1);
    }
  }
}

std::string mark_text(std::string text, const MarkSet& set) {
  for (const Form& form : set.forms) mark_form(text, form);
  return text;
}

template <class Json>
void mark_value(Json& value, const MarkSet& set) {
  if (value.is_string()) {
    auto& text = value.template get_ref<std::string&>();
    text = mark_text(std::move(text), set);
  } else if (value.is_array()) {
    for (auto& item : value) mark_value(item, set);
  } else if (value.is_object()) {
    bool keys_marked = false;
    for (auto it = value.begin(); it != value.end(); ++it) {
      mark_value(it.value(), set);
      keys_marked = keys_marked || mark_text(it.key(), set) != it.key();
    }
    if (!keys_marked) return;
    Json marked = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it)
      marked[mark_text(it.key(), set)] = std::move(it.value());
    value = std::move(marked);
  }
}

}  // namespace

void mark_paths(MarkedPaths owner, std::vector<PathMark> paths) {
  Marks& m = marks();
  std::lock_guard lock(m.mutex);
  m.owned[static_cast<std::size_t>(owner)] = std::move(paths);
  m.set = build(m.owned);
}

void add_marked_paths(MarkedPaths owner, std::vector<PathMark> paths) {
  Marks& m = marks();
  std::lock_guard lock(m.mutex);
  auto& owned = m.owned[static_cast<std::size_t>(owner)];
  const std::size_t before = owned.size();
  for (auto& p : paths) {
    if (std::none_of(owned.begin(), owned.end(),
                     [&](const PathMark& o) { return o.path == p.path && o.mark == p.mark; }))
      owned.push_back(std::move(p));
  }
  if (owned.size() != before) m.set = build(m.owned);
}

std::string for_phone(std::string text, std::span<const PathMark> more) {
  const auto set = current();
  if (more.empty()) return mark_text(std::move(text), *set);
  MarkSet with = *set;
  add_forms(with.forms, more);
  return mark_text(std::move(text), with);
}

void for_phone(nlohmann::json& value) {
  const auto set = current();
  if (!set->forms.empty()) mark_value(value, *set);
}

std::string json_text_for_phone(std::string text) {
  const auto set = current();
  const bool named = std::any_of(set->in_json.begin(), set->in_json.end(), [&](const auto& form) {
    return text.find(form) != std::string::npos;
  });
  if (!named) return text;
  auto value = nlohmann::ordered_json::parse(text, nullptr, false);
  if (value.is_discarded()) return mark_text(std::move(text), *set);
  mark_value(value, *set);
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace engine::core
