#include "engine/core/phone_text.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_set>

#include "codec/write.hpp"
#include "common/unicode.hpp"

namespace engine::core {
namespace {

namespace fs = std::filesystem;

// What shortening a text appends where it cut.
constexpr std::string_view kEllipsis = "\u2026";

// One way a marked path is written in a text.
struct Form {
  std::string text;
  std::string_view mark;
};

// What the phone's texts are held against, built once for each change of the paths.
struct MarkSet {
  std::vector<Form> forms;            // longest first
  std::vector<std::string> accounts;  // longest first
  // What a JSON text that names one of them holds: the forms, the account names after a slash,
  // and their JSON escapes.
  std::vector<std::string> in_json;
};

// A path put in force, with where its links lead when that reads otherwise (empty if not).
struct Marked {
  PathMark path;
  std::string resolved;
};

struct Marks {
  std::mutex mutex;
  std::array<std::vector<Marked>, 2> owned;
  std::vector<std::string> accounts;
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

void add_form(std::vector<Form>& forms, std::string path, std::string_view mark) {
  auto form = markable(std::move(path));
  if (!form) return;
  // As a text that was made valid UTF-8 carries it, too.
  std::string lossy = common::from_utf8_lossy(*form);
  if (lossy != *form) forms.push_back({std::move(lossy), mark});
  forms.push_back({std::move(*form), mark});
}

// The path as given and lexically normal: "/home//ann/" and "/home/./ann" are /home/ann.
void add_spellings(std::vector<Form>& forms, const std::string& path, std::string_view mark) {
  add_form(forms, path, mark);
  add_form(forms, fs::path(path).lexically_normal().string(), mark);
}

// Longest first, each text once: of two marks for one text the first put in force holds.
void order_forms(std::vector<Form>& forms) {
  std::stable_sort(forms.begin(), forms.end(),
                   [](const Form& a, const Form& b) { return a.text.size() > b.text.size(); });
  std::unordered_set<std::string> seen;
  std::erase_if(forms, [&](const Form& f) { return !seen.insert(f.text).second; });
}

// Where the path's links lead, when that reads otherwise; a relative path is taken from the
// working folder, as the program opens it.
std::string resolved_form(const std::string& path) {
  if (path.empty()) return {};
  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(fs::path(path), ec);
  if (ec) return {};
  std::string text = resolved.string();
  if (text == path || text == fs::path(path).lexically_normal().string()) return {};
  return text;
}

std::vector<Marked> resolve(std::vector<PathMark> paths) {
  std::vector<Marked> out;
  out.reserve(paths.size());
  for (PathMark& p : paths) {
    std::string resolved = resolved_form(p.path);
    out.push_back({std::move(p), std::move(resolved)});
  }
  return out;
}

bool same(const PathMark& a, const PathMark& b) { return a.path == b.path && a.mark == b.mark; }

void add_json_forms(MarkSet& set, const std::string& text) {
  std::string escaped;
  codec::append_json_string(escaped, text);
  for (std::string form : {text, escaped.substr(1, escaped.size() - 2)}) {
    if (std::find(set.in_json.begin(), set.in_json.end(), form) == set.in_json.end())
      set.in_json.push_back(std::move(form));
  }
}

// Under the lock.
void rebuild(Marks& m) {
  auto set = std::make_shared<MarkSet>();
  for (const auto& owned : m.owned) {
    for (const Marked& p : owned) {
      add_spellings(set->forms, p.path.path, p.path.mark);
      if (!p.resolved.empty()) add_spellings(set->forms, p.resolved, p.path.mark);
    }
  }
  order_forms(set->forms);
  set->accounts = m.accounts;
  std::stable_sort(set->accounts.begin(), set->accounts.end(),
                   [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (const Form& f : set->forms) add_json_forms(*set, f.text);
  for (const std::string& name : set->accounts) add_json_forms(*set, "/" + name);
  m.set = std::move(set);
}

// A byte that continues a file name's word: a path followed by one names something longer.
bool name_byte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         c == '-' || c >= 0x80;
}

bool ellipsis_at(std::string_view text, std::size_t at) {
  return text.substr(at).starts_with(kEllipsis);
}

// Whether a name that ends at `end` ends there: full stops after it end its sentence, while a
// name goes on after them ("ann.bak"); the cut's "…" is no part of a name.
bool ends_whole(std::string_view text, std::size_t end) {
  while (end < text.size() && text[end] == '.') ++end;
  return end == text.size() || !name_byte(static_cast<unsigned char>(text[end])) ||
         ellipsis_at(text, end);
}

bool stands_whole(std::string_view text, std::size_t at, std::string_view path) {
  if (at > 0) {
    const auto before = static_cast<unsigned char>(text[at - 1]);
    const bool after_cut = at >= kEllipsis.size() && ellipsis_at(text, at - kEllipsis.size());
    // An absolute path may follow a slash (file:///home/...); a relative one then names
    // another file.
    if ((name_byte(before) && !after_cut) || before == '.' ||
        (before == '/' && path.front() != '/'))
      return false;
  }
  return ends_whole(text, at + path.size());
}

// A part of a path: after a slash, and ending where the name does. A name right after a URL's
// "://" is the host it names (the game's, in a network error), not a folder.
bool stands_as_part(std::string_view text, std::size_t at, std::string_view name) {
  return at > 0 && text[at - 1] == '/' && !text.substr(0, at).ends_with("://") &&
         ends_whole(text, at + name.size());
}

template <class Whole>
void mark_each(std::string& text, std::string_view what, std::string_view mark, Whole whole) {
  for (auto at = text.find(what); at != std::string::npos;) {
    if (whole(text, at, what)) {
      text.replace(at, what.size(), mark);
      at = text.find(what, at + mark.size());
    } else {
      at = text.find(what, at + 1);
    }
  }
}

std::string mark_text(std::string text, const MarkSet& set) {
  for (const Form& form : set.forms) mark_each(text, form.text, form.mark, stands_whole);
  for (const std::string& name : set.accounts) mark_each(text, name, kAccountMark, stands_as_part);
  return text;
}

bool marks_anything(const MarkSet& set) { return !set.forms.empty() || !set.accounts.empty(); }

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

bool account_name(const std::string& name) {
  return name.size() >= 2 && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Under the lock; whether anything changed.
bool take_account_names(Marks& m, std::vector<std::string> names) {
  bool changed = false;
  for (std::string& name : names) {
    if (m.accounts.size() >= kMaxAccountNames) break;
    if (!account_name(name) ||
        std::find(m.accounts.begin(), m.accounts.end(), name) != m.accounts.end())
      continue;
    m.accounts.push_back(std::move(name));
    changed = true;
  }
  return changed;
}

}  // namespace

void mark_paths(MarkedPaths owner, std::vector<PathMark> paths) {
  auto marked = resolve(std::move(paths));
  Marks& m = marks();
  std::lock_guard lock(m.mutex);
  m.owned[static_cast<std::size_t>(owner)] = std::move(marked);
  rebuild(m);
}

void add_marked_paths(MarkedPaths owner, std::vector<PathMark> paths) {
  Marks& m = marks();
  const bool keys = owner == MarkedPaths::KeyFile;
  auto& owned = m.owned[static_cast<std::size_t>(owner)];
  const auto held = [&](const PathMark& p) {
    return std::find_if(owned.begin(), owned.end(),
                        [&](const Marked& o) { return same(o.path, p); });
  };
  // The finders report the same folders again and again: only a new path is resolved, and
  // outside the lock.
  std::vector<PathMark> fresh;
  {
    std::lock_guard lock(m.mutex);
    for (PathMark& p : paths) {
      if (auto it = held(p); it != owned.end()) {
        // A key file read again is the latest again.
        if (keys) std::rotate(it, it + 1, owned.end());
      } else if (std::none_of(fresh.begin(), fresh.end(),
                              [&](const PathMark& f) { return same(f, p); })) {
        fresh.push_back(std::move(p));
      }
    }
    if (fresh.empty()) return;
  }
  auto marked = resolve(std::move(fresh));
  std::lock_guard lock(m.mutex);
  bool changed = false;
  for (Marked& p : marked) {
    if (held(p.path) != owned.end()) continue;
    if (!keys && owned.size() >= kMaxMarkedFolders) break;
    owned.push_back(std::move(p));
    changed = true;
  }
  if (keys && owned.size() > kMaxMarkedKeyPaths)
    owned.erase(owned.begin(), owned.end() - static_cast<std::ptrdiff_t>(kMaxMarkedKeyPaths));
  if (changed) rebuild(m);
}

void mark_account_names(std::vector<std::string> names) {
  Marks& m = marks();
  std::lock_guard lock(m.mutex);
  m.accounts.clear();
  take_account_names(m, std::move(names));
  rebuild(m);
}

void add_account_names(std::vector<std::string> names) {
  Marks& m = marks();
  std::lock_guard lock(m.mutex);
  if (take_account_names(m, std::move(names))) rebuild(m);
}

std::string for_phone(std::string text, std::span<const PathMark> more) {
  const auto set = current();
  if (more.empty()) return mark_text(std::move(text), *set);
  MarkSet with = *set;
  for (const PathMark& p : more) add_spellings(with.forms, p.path, p.mark);
  order_forms(with.forms);
  return mark_text(std::move(text), with);
}

void for_phone(nlohmann::json& value) {
  const auto set = current();
  if (marks_anything(*set)) mark_value(value, *set);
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
