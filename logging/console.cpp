/*
 * Writes each log record as one line of text: UTC time, level, target, message, then its fields.
 * on_record() builds the whole line in a local string, with compose() supplying the message and
 * fields, and takes the lock just for the output. The choice about colours is made once, in the
 * constructor.
 */
#include "logging/console.hpp"

#include <charconv>
#include <cstdlib>

#include "common/timestamp.hpp"

namespace logging {
namespace {

void append_value(std::string& out, const FieldValue& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          out += x;
        } else if constexpr (std::is_same_v<T, Debug>) {
          out += x.text;
        } else if constexpr (std::is_same_v<T, bool>) {
          out += x ? "true" : "false";
        } else {
          char buf[32];
          auto r = std::to_chars(buf, buf + sizeof buf, x);
          out.append(buf, r.ptr);
        }
      },
      v);
}

const char* colour_of(Level level) {
  switch (level) {
    case Level::Trace:
      return "\x1b[35m";
    case Level::Debug:
      return "\x1b[34m";
    case Level::Info:
      return "\x1b[32m";
    case Level::Warn:
      return "\x1b[33m";
    case Level::Error:
      return "\x1b[31m";
  }
  return "";
}

}  // namespace

bool colours_enabled_by_env() {
  const char* v = std::getenv("NO_COLOR");
  return v == nullptr || *v == '\0';
}

ConsoleLayer::ConsoleLayer(std::FILE* out) : out_(out), colours_(colours_enabled_by_env()) {}

std::string ConsoleLayer::compose(const Record& record) {
  std::string out = record.message;
  for (const auto& f : record.fields) {
    // With an empty message the first field starts the text, without a leading space.
    if (!out.empty()) out.push_back(' ');
    out += f.name;
    out.push_back('=');
    append_value(out, f.value);
  }
  return out;
}

void ConsoleLayer::on_record(const Record& record) {
  std::string line = common::format_rfc3339(common::now_utc(), {.fraction_digits = 6});
  line.push_back(' ');
  auto name = level_name(record.level);
  if (colours_) line += colour_of(record.level);
  // Right-aligns the level in five columns: "INFO" gets one space, "ERROR" none. A name longer
  // than five would wrap the unsigned subtraction to a huge count.
  line.append(5 - name.size(), ' ');
  line += name;
  if (colours_) line += "\x1b[0m";
  line.push_back(' ');
  if (colours_) line += "\x1b[2m";
  line += record.target;
  line.push_back(':');
  if (colours_) line += "\x1b[0m";
  line.push_back(' ');
  line += compose(record);
  line.push_back('\n');
  // Held over write and flush so that lines from several threads don't mix. The time was taken
  // earlier, so neighbouring lines can be slightly out of time order.
  std::lock_guard lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

}  // namespace logging
