/*
 * Decides which levels pass for which target, and hands records to the layers. Filter::read turns
 * comma-separated text into a default rank and per-target directives; a FilterSlot holds one
 * Filter that can be exchanged while other threads read it. A single process-wide Stack keeps the
 * installed slot and the layer list, and g_min_rank follows the installed slot's filter through
 * install() and replace(). emit() applies no filter itself.
 */
#include "logging/logging.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "logging/settings_filter.hpp"

namespace logging {
namespace {

// One above Error, so no level reaches it and whatever carries this rank logs nothing.
constexpr int kOff = static_cast<int>(Level::Error) + 1;

// The numbers have to agree with the values of Level, because Filter::enabled compares the two
// directly. Letter case is ignored for ASCII alone, whatever the locale.
std::optional<int> parse_rank(std::string_view text) {
  std::string lower;
  for (char c : text) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
  if (lower == "trace") return 0;
  if (lower == "debug") return 1;
  if (lower == "info") return 2;
  if (lower == "warn") return 3;
  if (lower == "error") return 4;
  if (lower == "off") return kOff;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool valid_target(std::string_view t) {
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == ':' || c == '-' || c == '.';
  });
}

// Prefix match on whole path segments is not required: a target prefix matches byte for byte.
bool target_matches(std::string_view directive, std::string_view target) {
  // substr stops at the end of target, so a target shorter than the directive compares unequal.
  return target.substr(0, directive.size()) == directive;
}

struct Stack {
  std::mutex mutex;  // guards installation and layer changes, not emission
  std::atomic<std::shared_ptr<FilterSlot>> slot;
  // Starts as an empty list, not null, so readers dereference it unchecked. A published list is
  // never altered; changes store a new one.
  std::atomic<std::shared_ptr<const std::vector<std::shared_ptr<Layer>>>> layers{
      std::make_shared<const std::vector<std::shared_ptr<Layer>>>()};
};

Stack& stack() {
  static Stack s;
  return s;
}

}  // namespace

namespace detail {
std::atomic<int> g_min_rank{static_cast<int>(Level::Info)};

bool enabled_slow(Level level, std::string_view target) {
  auto slot = stack().slot.load();
  // Until install() has run, Info and above pass, in line with the starting value of g_min_rank.
  if (!slot) return level >= Level::Info;
  return slot->current()->enabled(level, target);
}
}  // namespace detail

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace:
      return "TRACE";
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warn:
      return "WARN";
    case Level::Error:
      return "ERROR";
  }
  return "INFO";
}

common::Result<Filter, std::string> Filter::parse(std::string_view text) {
  return read(text, nullptr);
}

common::Result<Filter, std::string> Filter::parse_lenient(std::string_view text, const Note& note) {
  return read(text, &note);
}

// A null note makes the parse strict: the first bad part fails it. Otherwise bad parts are
// reported and skipped. "info,input_sdl=debug" gives default rank 2 and the directive input_sdl
// with rank 1. Empty parts, as in "info,,", are passed over.
common::Result<Filter, std::string> Filter::read(std::string_view text, const Note* note) {
  Filter f;
  bool any = false;
  bool kept = false;
  while (true) {
    auto comma = text.find(',');
    auto part = trim(text.substr(0, comma));
    if (!part.empty()) {
      any = true;
      auto eq = part.find('=');
      bool ok = true;
      if (eq == std::string_view::npos) {
        auto rank = parse_rank(part);
        if (rank) {
          f.default_rank_ = *rank;
          f.names_level_ = true;
        } else if (valid_target(part)) {
          // names_level_ stays unset here, so a text of bare targets alone parses but is turned
          // down by filter_from_env and filter_from_setting.
          f.directives_.push_back({std::string(part), 0});  // a bare target enables everything
        } else {
          ok = false;
        }
      } else {
        auto target = trim(part.substr(0, eq));
        auto rank = parse_rank(trim(part.substr(eq + 1)));
        ok = rank && valid_target(target);
        if (ok) {
          f.directives_.push_back({std::string(target), *rank});
          f.names_level_ = true;
        }
      }
      if (!ok) {
        if (note == nullptr)
          return common::unexpected("invalid filter directive `" + std::string(part) + "`");
        (*note)("ignoring `" + std::string(part) + "`: invalid filter directive");
      }
      kept |= ok;
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (!any) return common::unexpected(std::string("empty filter"));
  // Reached in lenient mode, when there were parts but each was rejected; a strict parse has
  // returned by then.
  if (!kept) return common::unexpected(std::string("no valid filter directive"));
  // A repeated target keeps its last directive; the longest prefix is tried first.
  std::stable_sort(
      f.directives_.begin(), f.directives_.end(),
      [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  for (std::size_t i = 0; i + 1 < f.directives_.size();) {
    if (f.directives_[i].target == f.directives_[i + 1].target) {
      f.directives_.erase(f.directives_.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  return f;
}

Filter Filter::at(Level level) {
  Filter f;
  f.default_rank_ = static_cast<int>(level);
  return f;
}

// The first matching directive decides, even against a more generous default. With
// "input=warn,input_sdl=debug" the longer target is tried first, so Debug passes for "input_sdl"
// but not for "input_events", which falls to "input".
bool Filter::enabled(Level level, std::string_view target) const {
  int rank = static_cast<int>(level);
  for (const auto& d : directives_)
    if (target_matches(d.target, target)) return rank >= d.rank;
  return rank >= default_rank_;
}

// A lower bound over the default and the directives: a level beneath it is refused whatever the
// target.
int Filter::min_rank() const {
  int m = default_rank_;
  for (const auto& d : directives_) m = std::min(m, d.rank);
  return m;
}

FilterSlot::FilterSlot(Filter filter)
    : filter_(std::make_shared<const Filter>(std::move(filter))) {}

void FilterSlot::replace(Filter filter) {
  auto f = std::make_shared<const Filter>(std::move(filter));
  // Read before the move on the next line leaves f null.
  int rank = f->min_rank();
  filter_.store(std::move(f));
  auto& s = stack();
  std::lock_guard lock(s.mutex);
  // A slot that isn't installed must leave the global minimum alone; install() works it out when
  // the slot goes in. The lock keeps install() from changing the slot between this check and the
  // store.
  if (s.slot.load().get() == this) detail::g_min_rank.store(rank);
}

std::shared_ptr<const Filter> FilterSlot::current() const { return filter_.load(); }

// An unset variable gives nullopt silently; one that is set but unusable gives nullopt after a
// note, so the caller falls back on the settings.
std::optional<Filter> filter_from_env(const Filter::Note& note) {
  const char* v = std::getenv(kFilterEnvVar);
  if (v == nullptr) return std::nullopt;
  auto f = Filter::parse_lenient(v, note);
  if (f && f->names_level()) return std::move(f).value();
  note(std::string(kFilterEnvVar) + "=\"" + v +
       "\" names no level; keeping the logging level of the settings");
  return std::nullopt;
}

Filter filter_from_setting(std::string_view level, const Filter::Note& note) {
  auto parsed = Filter::parse_lenient(level, note);
  if (parsed && parsed->names_level()) return std::move(parsed).value();
  note("the logging level \"" + std::string(level) +
       "\" of the settings names no level; logging at info");
  return Filter::at(Level::Info);
}

// slot must not be null, since its filter is read here. A slot it displaces no longer affects
// g_min_rank.
void install(std::shared_ptr<FilterSlot> slot) {
  auto& s = stack();
  std::lock_guard lock(s.mutex);
  detail::g_min_rank.store(slot->current()->min_rank());
  s.slot.store(std::move(slot));
}

std::shared_ptr<FilterSlot> filter_slot() { return stack().slot.load(); }

void add_layer(std::shared_ptr<Layer> layer) {
  auto& s = stack();
  std::lock_guard lock(s.mutex);
  // Copies the list, so an emit() running on another thread keeps iterating over the one it
  // loaded. The mutex stops two writers from copying the same list and losing a change.
  auto next = std::make_shared<std::vector<std::shared_ptr<Layer>>>(*s.layers.load());
  next->push_back(std::move(layer));
  s.layers.store(std::move(next));
}

void remove_layer(const Layer* layer) {
  auto& s = stack();
  std::lock_guard lock(s.mutex);
  auto next = std::make_shared<std::vector<std::shared_ptr<Layer>>>(*s.layers.load());
  // Matches by address; an unknown layer changes nothing. An emit() that loaded the old list may
  // still call the removed layer after this returns, and that list's shared_ptr keeps it alive.
  std::erase_if(*next, [&](const auto& l) { return l.get() == layer; });
  s.layers.store(std::move(next));
}

void emit(Level level, std::string_view target, std::string message,
          std::initializer_list<Field> fields) {
  auto layers = stack().layers.load();
  if (layers->empty()) return;
  Record record{level, target, std::move(message), std::vector<Field>(fields)};
  // Runs on the caller's thread in the order the layers were added, with no lock held, so
  // on_record can be entered by several threads at once and each layer guards its own state.
  for (const auto& layer : *layers) layer->on_record(record);
}

}  // namespace logging
