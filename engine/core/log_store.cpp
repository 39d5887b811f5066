/*
 * Turns log records into bounded entries, keeps them in a ring behind one mutex, and answers reads
 * with copies. LogLayer composes a record's text and hands the entry to push, which fills in the
 * phone form, cuts oversized texts and overwrites the oldest slot once the ring is full. Readers
 * walk from oldest to newest and choose the desktop or phone text row by row. The JSON writers and
 * the export work on those copies, so no formatting or file access happens under the store's lock.
 */
#include "engine/core/log_store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <nlohmann/json.hpp>
#include <variant>

#include "codec/decode.hpp"
#include "codec/record.hpp"
#include "common/atomic_file.hpp"
#include "common/timestamp.hpp"
#include "common/unicode.hpp"
#include "engine/core/phone_text.hpp"

namespace engine::core::log_store {

namespace {

// A limit is a count of entries: a whole number of at least 0, named "usize" in the errors.
codec::Status read_limit(const codec::Value& v, codec::Ctx& ctx,
                         std::optional<std::uint64_t>& out) {
  // A value that reads as none leaves the limit absent, which filter takes as unbounded; a limit
  // of 0 is different and keeps no rows.
  if (codec::reads_as_none(v, ctx)) {
    out.reset();
    return {};
  }
  std::uint64_t n = 0;
  if (auto s =
          codec::decode_unsigned(v, ctx, std::numeric_limits<std::uint64_t>::max(), "usize", n);
      !s)
    return s;
  out = n;
  return {};
}

// Built once, on the first call, and shared after that. The order of the fields matters: the list
// form is read by position.
const codec::Record<LogFilter>& log_filter_record() {
  using T = LogFilter;
  static const auto r =
      codec::Record<T>("LogFilter")
          .field("level_min", &T::level_min, codec::optional)
          .field("target", &T::target, codec::optional)
          .field("search", &T::search, codec::optional)
          .field_with("limit", &T::limit, codec::optional, read_limit,
                      [](codec::Sink& sink, const std::optional<std::uint64_t>& m) {
                        codec::encode(sink, m);
                      });
  return r;
}

}  // namespace

common::Result<LogFilter, std::string> log_filter_from_json(const nlohmann::json& value) {
  // Command arguments arrive as a JSON value, where a repeated key keeps its later member.
  codec::Ctx ctx(codec::Options{codec::Road::JsonValue, {}});
  const auto read = codec::from_json_value(value);
  if (!read) return common::unexpected(read.error().to_string());
  const codec::Value& v = *read;
  LogFilter out;
  // The list form names all four members.
  if (v.is_list() && v.size() < 4) {
    return common::unexpected(
        ctx.invalid_length(&v, v.size(), "struct LogFilter with 4 elements").to_string());
  }
  if (auto s = log_filter_record().decode(v, ctx, out); !s)
    return common::unexpected(s.error().to_string());
  return out;
}

// An unknown text ranks with INFO, so a mistyped level_min hides TRACE and DEBUG rows, and an
// entry with an unknown level drops out once WARN is asked for.
int level_rank(std::string_view level) {
  auto upper = common::to_upper(level);
  if (upper == "TRACE") return 0;
  if (upper == "DEBUG") return 1;
  if (upper == "INFO") return 2;
  if (upper == "WARN") return 3;
  if (upper == "ERROR") return 4;
  return 2;
}

// The room is taken up front because push never grows the ring past kCapacity, so no push has to
// move the stored entries while holding the lock.
LogStore::LogStore() { ring_.reserve(kCapacity + 1); }

namespace {

void bound_message(std::string& message) {
  if (message.size() > LogStore::kMaxMessageBytes) {
    message = common::shorten_utf8(message, LogStore::kMaxMessageBytes);
  }
}

void bound_entry(LogEntry& entry) {
  // Marked before the cut: a path that the cut ends is no longer the path it names.
  if (!entry.phone_message) entry.phone_message = for_phone(entry.message);
  bound_message(entry.message);
  bound_message(*entry.phone_message);
  // Compared after both cuts, so a row whose two forms differ only beyond the cut also stores one
  // text. message_for falls back to message when the phone form is absent.
  if (*entry.phone_message == entry.message) entry.phone_message.reset();
  if (entry.target.size() > LogStore::kMaxTargetBytes) {
    entry.target = std::string(common::cut_utf8(entry.target, LogStore::kMaxTargetBytes));
  }
}

}  // namespace

void LogStore::push(LogEntry entry) {
  // Marking paths and cutting texts is the slow part, and marking takes a lock of its own, so it
  // is done before the store's mutex is held.
  bound_entry(entry);
  std::lock_guard lock(mutex_);
  if (ring_.size() < kCapacity) {
    ring_.push_back(std::move(entry));
    return;
  }
  // Full: the oldest slot takes the new entry.
  ring_[head_] = std::move(entry);
  // The slot after the one just written is now the oldest. With 5000 slots, entry 5001 lands in
  // slot 0 and head_ becomes 1; after slot 4999 it returns to 0.
  head_ = (head_ + 1) % kCapacity;
}

// The caller must hold mutex_, and f must not call back into the store, since the mutex is not
// recursive. While the ring is filling head_ is 0, so taking the index modulo the current size is
// right both before and after it is full.
template <class F>
void LogStore::for_each_locked(F&& f) const {
  const std::size_t n = ring_.size();
  for (std::size_t i = 0; i < n; ++i) f(ring_[(head_ + i) % n]);
}

namespace {

// The reference points into the entry, so for a row of the ring it may only be used while the lock
// is held.
const std::string& message_for(const LogEntry& e, LogReader reader) {
  return reader == LogReader::Phone && e.phone_message ? *e.phone_message : e.message;
}

LogEntry row_for(const LogEntry& e, LogReader reader) {
  if (reader == LogReader::Desktop) return e;
  // phone_message stays empty here, so the copy given to a phone does not carry the desktop text
  // when the two differ.
  return {e.timestamp, e.level, e.target, message_for(e, reader)};
}

}  // namespace

std::vector<LogEntry> LogStore::tail(std::size_t n, LogReader reader) const {
  std::lock_guard lock(mutex_);
  const std::size_t size = ring_.size();
  const std::size_t take = std::min(n, size);
  std::vector<LogEntry> out;
  out.reserve(take);
  // With 5000 entries, head_ at 3 and n of 2, i runs over 4998 and 4999 and reads slots 1 and 2,
  // the two just before the oldest.
  for (std::size_t i = size - take; i < size; ++i)
    out.push_back(row_for(ring_[(head_ + i) % size], reader));
  return out;
}

std::vector<LogEntry> LogStore::snapshot() const {
  std::lock_guard lock(mutex_);
  std::vector<LogEntry> out;
  out.reserve(ring_.size());
  for_each_locked([&](const LogEntry& e) { out.push_back(e); });
  return out;
}

std::vector<LogEntry> LogStore::filter(const LogFilter& f, LogReader reader) const {
  const int min_rank = f.level_min ? level_rank(*f.level_min) : 0;
  const std::optional<std::string> needle =
      f.search ? std::optional<std::string>(common::to_lower(*f.search)) : std::nullopt;
  std::vector<LogEntry> out;
  {
    std::lock_guard lock(mutex_);
    for_each_locked([&](const LogEntry& e) {
      if (level_rank(e.level) < min_rank) return;
      // A target shorter than the prefix compares unequal and is dropped; an empty prefix matches
      // every entry.
      if (f.target && e.target.compare(0, f.target->size(), *f.target) != 0) return;
      if (needle && common::to_lower(message_for(e, reader)).find(*needle) == std::string::npos)
        return;
      out.push_back(row_for(e, reader));
    });
  }
  // Applied after the other tests, so it counts matches: 10 matches with a limit of 3 lose the
  // first 7. The size check also keeps the subtraction from reaching before the beginning.
  if (f.limit && out.size() > *f.limit) {
    out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(*f.limit));
  }
  return out;
}

std::string format_field_value(const logging::FieldValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, double>) {
          return fmt::format("{:.6f}", v);
        } else if constexpr (std::is_same_v<T, logging::Debug>) {
          return v.text;
        } else {
          return fmt::format("{}", v);
        }
      },
      value);
}

std::string LogLayer::compose_message(const logging::Record& record, LogReader reader) {
  std::string text = record.message;
  std::string extras;
  for (const auto& field : record.fields) {
    if (field.name == "message") {
      // A field named "message" replaces the record's own text and is not listed among the extras;
      // if there are several, the last one holds.
      text = format_field_value(field.value);
      continue;
    }
    // The state of the key file, which names it, is the desktop's.
    if (reader == LogReader::Phone && field.name == "key_file") continue;
    if (!extras.empty()) extras.push_back(' ');
    extras += field.name;
    extras.push_back('=');
    extras += format_field_value(field.value);
  }
  if (text.empty() && extras.empty())
    text = "(no message)";
  else if (text.empty())
    text = std::move(extras);
  else if (!extras.empty())
    text += " | " + extras;
  // Marked after joining, so paths inside field values are covered as well. Text "saved" with
  // fields a=1 and b=2 gives "saved | a=1 b=2".
  return reader == LogReader::Phone ? for_phone(std::move(text)) : text;
}

void LogLayer::on_event(const logging::Record& record) {
  // The entry is composed before the store's lock is taken.
  LogEntry entry;
  entry.level = std::string(logging::level_name(record.level));
  entry.target = std::string(record.target);
  // Taken before push gets the lock, so entries from different threads may be stored slightly out
  // of time order.
  entry.timestamp =
      common::format_rfc3339(common::now_utc(), {.fraction_digits = -1, .zulu = false});
  entry.message = compose_message(record);
  // Otherwise the store marks the message itself.
  if (std::any_of(record.fields.begin(), record.fields.end(),
                  [](const logging::Field& f) { return f.name == "key_file"; }))
    entry.phone_message = compose_message(record, LogReader::Phone);
  store_->push(std::move(entry));
}

namespace {

// The ordered type keeps the members in this sequence. phone_message is not written, so rows meant
// for a phone must already have gone through row_for.
nlohmann::ordered_json to_json(const LogEntry& e) {
  nlohmann::ordered_json o;
  o["timestamp"] = e.timestamp;
  o["level"] = e.level;
  o["target"] = e.target;
  o["message"] = e.message;
  return o;
}

nlohmann::ordered_json to_json(const std::vector<LogEntry>& entries) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& e : entries) list.push_back(to_json(e));
  return list;
}

}  // namespace

std::string entries_to_json(const std::vector<LogEntry>& entries) {
  // Newest first until the next would not fit: "[", "]" and a comma between objects.
  std::vector<std::string> kept;
  std::size_t size = 2;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    // Bytes that are not valid UTF-8 are replaced; the default handler would throw and lose the
    // whole answer.
    std::string object =
        to_json(*it).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    const std::size_t more = object.size() + (kept.empty() ? 0 : 1);
    // Stops at the first entry that does not fit instead of trying older, smaller ones, so the
    // answer has no gaps. Two objects of 100 bytes count 2 + 100 + 101 = 203.
    if (size + more > kMaxLogAnswerBytes) break;
    size += more;
    kept.push_back(std::move(object));
  }
  std::string out;
  out.reserve(size);
  out.push_back('[');
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    if (out.size() > 1) out.push_back(',');
    out += *it;
  }
  out.push_back(']');
  return out;
}

std::string entries_to_export_json(const std::vector<LogEntry>& entries) {
  return to_json(entries).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

common::Result<void, Error> export_logs(const LogStore& store, const std::filesystem::path& path) {
  // The snapshot is a copy, so logging goes on while the text is built and written; records
  // arriving meanwhile are not in the export.
  const std::string text = entries_to_export_json(store.snapshot());
  // A failed write leaves an earlier export whole.
  if (auto target = common::check_write_target(path); !target) {
    return common::unexpected(Error::io(target.error().code, target.error().reason));
  }
  auto written = common::write_file_atomic(path, text);
  if (!written) return common::unexpected(Error::io(written.error().code, written.error().reason));
  return {};
}

}  // namespace engine::core::log_store
