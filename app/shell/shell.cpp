/*
 * Checks the text of a page's call, turns it into a CallMessage and brings the one answer back
 * through a Reply, without touching GTK. A message that fails a check becomes a MessageFault that
 * keeps the call's id where it can be found. Answers take the opposite way: values are written as
 * JSON, held to the size limits and given to the reply's sink, with one atomic flag deciding which
 * answer counts. Beside these stand the rules for origins and event names and the search for the
 * program's own file.
 */
#include "app/shell/shell.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <charconv>

#include "codec/read.hpp"
#include "common/unicode.hpp"

namespace app::shell {

namespace {

// The id that the bridge writes first: {"id":<digits>, ...
std::optional<std::uint64_t> leading_id(std::string_view text) {
  constexpr std::string_view kStart = "{\"id\":";
  if (!text.starts_with(kStart)) return std::nullopt;
  text.remove_prefix(kStart.size());
  std::uint64_t id = 0;
  const char* end = text.data() + text.size();
  auto [next, ec] = std::from_chars(text.data(), end, id);
  // The digits must be followed by a comma or a brace. In a text that was cut off, {"id":12 may be
  // the start of {"id":123, and would settle the wrong call.
  if (ec != std::errc() || next == end || (*next != ',' && *next != '}')) return std::nullopt;
  return id;
}

}  // namespace

MessageFault oversized_message(std::string_view head, std::size_t size) {
  return {leading_id(head),
          fmt::format("the call is too large: {} bytes, at most {}", size, kMaxMessageBytes)};
}

common::Result<CallMessage, MessageFault> read_call_message(std::string_view text) {
  auto fault = [&](std::optional<std::uint64_t> id, std::string error) {
    return common::unexpected(MessageFault{id, std::move(error)});
  };
  if (text.size() > kMaxMessageBytes)
    return common::unexpected(oversized_message(text, text.size()));
  // Size and depth are checked on the raw text, before a JSON tree is built. As nothing is parsed
  // yet, the id comes from the start of the text.
  if (codec::json_text_nests_deeper(text, kMaxMessageDepth)) {
    return fault(leading_id(text),
                 fmt::format("the call nests deeper than {} levels", kMaxMessageDepth));
  }
  // With exceptions turned off, bad JSON gives a discarded value instead of a throw.
  auto msg = nlohmann::json::parse(text, nullptr, false);
  if (msg.is_discarded()) return fault(leading_id(text), "the call is not valid JSON");
  std::optional<std::uint64_t> id;
  if (msg.is_object() && msg.contains("id") && msg["id"].is_number_unsigned())
    id = msg["id"].get<std::uint64_t>();
  if (!id || !msg.contains("cmd") || !msg["cmd"].is_string())
    return fault(id, "the call has no id or no command name");

  CallMessage call;
  call.id = *id;
  call.cmd = msg["cmd"].get<std::string>();
  // "bytes" wins when a message also has "args"; one that is not an array is ignored. A single bad
  // element, such as 256, -1 or 1.5, refuses the whole call.
  if (msg.contains("bytes") && msg["bytes"].is_array()) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(msg["bytes"].size());
    for (const auto& b : msg["bytes"]) {
      if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255)
        return fault(id, "the call's bytes hold a value that is not a byte (0 to 255)");
      bytes.push_back(b.get<std::uint8_t>());
    }
    call.payload = std::move(bytes);
  } else if (msg.contains("args")) {
    call.payload = std::move(msg["args"]);
  } else {
    call.payload = nlohmann::json::object();
  }
  return call;
}

bool from_page_origin(std::optional<std::string_view> origin_header,
                      std::optional<std::string_view> referrer, std::string_view scheme_origin,
                      std::string_view page_origin) {
  const std::string_view sender = origin_header.value_or(scheme_origin);
  if (sender != page_origin) return false;
  return !referrer || is_page_of(sender, *referrer);
}

bool is_page_of(std::string_view origin, std::string_view uri) {
  return uri == origin ||
         (uri.starts_with(origin) && uri.size() > origin.size() && uri[origin.size()] == '/');
}

Reply::~Reply() {
  // A call dropped without an answer still settles the page's promise.
  if (!answered_.exchange(true))
    sink_(false, nlohmann::json("the call ended without an answer").dump());
}

void Reply::resolve(const nlohmann::json& value) {
  std::string text;
  try {
    text = value.dump();
  } catch (const nlohmann::json::type_error&) {
    reject("the answer holds text that is not UTF-8");
    return;
  }
  resolve_text(std::move(text));
}

void Reply::resolve_text(std::string json_text) {
  // Checked before the flag is taken, as reject must still be able to claim the answer.
  if (json_text.size() > kMaxAnswerBytes) {
    reject(fmt::format("the answer is too large for the page: {} bytes, at most {}",
                       json_text.size(), kMaxAnswerBytes));
    return;
  }
  if (!answered_.exchange(true)) sink_(true, std::move(json_text));
}

void Reply::reject(std::string_view error) {
  // exchange returns the old value, so exactly one of several racing threads sees false and
  // reaches the sink.
  if (answered_.exchange(true)) return;
  std::string text(common::cut_utf8(error, kMaxErrorBytes));
  if (text.size() < error.size()) text += "\xE2\x80\xA6";
  // Invalid UTF-8 is replaced here instead of making dump throw, because resolve relies on reject
  // to report just such text.
  sink_(false, nlohmann::json(std::move(text))
                   .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void answer_chosen_path(Reply& reply, const char* path) {
  if (path == nullptr) {
    reply.resolve(nullptr);
    return;
  }
  const std::string_view name(path);
  if (!common::is_valid_utf8(name)) {
    reply.reject("the chosen file's name is not valid UTF-8, so it cannot be used: " +
                 common::from_utf8_lossy(name));
    return;
  }
  reply.resolve(std::string(name));
}

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// "/opt/app (deleted)" becomes "/opt/app"; other paths come back unchanged.
std::string without_deleted_mark(std::string_view link) {
  constexpr std::string_view kMark = " (deleted)";
  if (link.ends_with(kMark)) link.remove_suffix(kMark.size());
  return std::string(link);
}

std::string program_path() {
  char path[4096];
  // readlink writes no terminating zero, so the length comes from `n`, which is -1 on failure.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  return without_deleted_mark(std::string_view(path, static_cast<std::size_t>(n)));
}

}  // namespace app::shell
