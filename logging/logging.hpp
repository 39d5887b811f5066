// Structured logging: records {level, target, message, named fields in order} go through one
// replaceable level filter to every installed layer (the console, the in-memory log store,
// test captures). A record below the active level costs one atomic load.
//
//   LOG_INFO("engine::bridge_tasks", "tick loop started", {{"interval_ms", 16}});
//   LOG_WARN("engine", fmt::format("failed to load {}", what), {{"error", e.message}});
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/result.hpp"

namespace logging {

enum class Level : std::uint8_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR"
std::string_view level_name(Level level);

// A value shown in its debug form (errors, structures, identifiers).
struct Debug {
  std::string text;
};

using FieldValue = std::variant<std::string, std::int64_t, std::uint64_t, bool, double, Debug>;

struct Field {
  std::string name;
  FieldValue value;

  template <class T>
  Field(std::string_view n, T&& v) : name(n), value(to_value(std::forward<T>(v))) {}

 private:
  template <class T>
  static FieldValue to_value(T&& v) {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, bool>) {
      return FieldValue(std::in_place_type<bool>, v);
    } else if constexpr (std::is_same_v<U, Debug>) {
      return FieldValue(std::forward<T>(v));
    } else if constexpr (std::is_floating_point_v<U>) {
      return FieldValue(std::in_place_type<double>, static_cast<double>(v));
    } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
      return FieldValue(std::in_place_type<std::int64_t>, static_cast<std::int64_t>(v));
    } else if constexpr (std::is_integral_v<U>) {
      return FieldValue(std::in_place_type<std::uint64_t>, static_cast<std::uint64_t>(v));
    } else {
      return FieldValue(std::in_place_type<std::string>, std::string(std::forward<T>(v)));
    }
  }
};

struct Record {
  Level level;
  std::string_view target;
  // May be empty: a record need not carry a message.
  std::string message;
  std::vector<Field> fields;
};

// One sink of the logging stack. Called from any thread, concurrently.
class Layer {
 public:
  virtual ~Layer() = default;
  virtual void on_record(const Record& record) = 0;
};

// A parsed directive list: "info", "warn,engine::bridge_tasks=debug", "off".
// The most specific (longest) matching target prefix wins; a bare level is the default.
class Filter {
 public:
  // Note of a directive that parse_lenient skipped.
  using Note = std::function<void(std::string_view)>;

  static common::Result<Filter, std::string> parse(std::string_view directives);
  // The same, but a directive that does not parse is skipped with the note "ignoring `{}`:
  // invalid filter directive"; fails only when no directive is left.
  static common::Result<Filter, std::string> parse_lenient(std::string_view directives,
                                                           const Note& note);
  static Filter at(Level level);

  bool enabled(Level level, std::string_view target) const;
  // The least severe level that any directive lets through (for the fast check).
  int min_rank() const;
  // Whether any directive sets a level ("warn", "engine=debug"). Bare targets alone
  // ("verbose") set none, and every other target would be silent.
  bool names_level() const { return names_level_; }

 private:
  struct Directive {
    std::string target;  // empty: the default
    int rank;            // a Level, or 5 for "off"
  };
  static common::Result<Filter, std::string> read(std::string_view directives, const Note* note);

  std::vector<Directive> directives_;  // sorted by target length, longest first
  int default_rank_ = static_cast<int>(Level::Error) + 1;
  bool names_level_ = false;
};

// The process's filter, replaceable while running. Shared with the code that applies a
// changed logging setting.
class FilterSlot {
 public:
  explicit FilterSlot(Filter filter);
  void replace(Filter filter);
  std::shared_ptr<const Filter> current() const;

 private:
  std::atomic<std::shared_ptr<const Filter>> filter_;
};

// The name of the environment variable that overrides the level filter.
inline constexpr const char* kFilterEnvVar = "KESTRELINK_LOG";
// The filter from KESTRELINK_LOG when it is set and names a level. Directives that do not parse
// are skipped, each with its note; a value that is left naming no level ("verbose") is not
// taken, which is noted too, so that a typo never silences every target.
std::optional<Filter> filter_from_env(const Filter::Note& note);

// Installs the filter slot in front of every layer; the first call sets up the stack.
void install(std::shared_ptr<FilterSlot> slot);
std::shared_ptr<FilterSlot> filter_slot();
void add_layer(std::shared_ptr<Layer> layer);
void remove_layer(const Layer* layer);

namespace detail {
extern std::atomic<int> g_min_rank;
bool enabled_slow(Level level, std::string_view target);
}  // namespace detail

inline bool enabled(Level level, std::string_view target) {
  return static_cast<int>(level) >= detail::g_min_rank.load(std::memory_order_relaxed) &&
         detail::enabled_slow(level, target);
}

// Builds the record and hands it to every layer; call through the LOG_ macros.
void emit(Level level, std::string_view target, std::string message,
          std::initializer_list<Field> fields = {});

}  // namespace logging

#define KESTRELINK_LOG_AT(level, target, ...)                                           \
  do {                                                                                  \
    if (::logging::enabled(level, target)) ::logging::emit(level, target, __VA_ARGS__); \
  } while (0)
#define LOG_TRACE(target, ...) KESTRELINK_LOG_AT(::logging::Level::Trace, target, __VA_ARGS__)
#define LOG_DEBUG(target, ...) KESTRELINK_LOG_AT(::logging::Level::Debug, target, __VA_ARGS__)
#define LOG_INFO(target, ...) KESTRELINK_LOG_AT(::logging::Level::Info, target, __VA_ARGS__)
#define LOG_WARN(target, ...) KESTRELINK_LOG_AT(::logging::Level::Warn, target, __VA_ARGS__)
#define LOG_ERROR(target, ...) KESTRELINK_LOG_AT(::logging::Level::Error, target, __VA_ARGS__)
