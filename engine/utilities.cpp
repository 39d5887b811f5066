/*
 * Picks the layout to start with, turns action ids into readable titles, copies input rule states
 * for the monitor list and deletes crash reports. The functions are independent and share no
 * state; only the title maker uses the UTF-8 decoder, which reads text one character at a time.
 */
#include "engine/utilities.hpp"

#include <system_error>

#include "common/unicode.hpp"

namespace engine {
namespace {

// Decodes one UTF-8 sequence at s[i]; malformed bytes pass as single units.
std::size_t next_code_point(std::string_view s, std::size_t i, char32_t& cp) {
  auto c = static_cast<unsigned char>(s[i]);
  std::size_t len = c < 0x80             ? 1
                    : (c & 0xE0) == 0xC0 ? 2
                    : (c & 0xF0) == 0xE0 ? 3
                    : (c & 0xF8) == 0xF0 ? 4
                                         : 1;
  // A sequence cut off by the end of the text falls back to a single byte, so s[i + k] below stays
  // in range.
  if (i + len > s.size()) len = 1;
  if (len == 1) {
    cp = c;
    return 1;
  }
  // Keeps the lead byte's payload bits. For C3 A9 the length is 2 and the mask 0x1F: 3 shifted by
  // 6, or 0x29, gives 0xE9.
  cp = c & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) {
      cp = c;
      return 1;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  return len;
}

}  // namespace

std::optional<common::Uuid> pick_startup_layout(
    const std::vector<LayoutCandidate>& entries,
    const std::function<bool(const common::Uuid&)>& usable) {
  const LayoutCandidate* best = nullptr;
  for (const auto& e : entries) {
    // Asked for every entry, even one older than the best so far.
    if (!usable(e.id)) continue;
    // ">=" so that on equal times the later entry in the index wins.
    if (best == nullptr || e.modified_at >= best->modified_at) best = &e;
  }
  if (best == nullptr) return std::nullopt;
  return best->id;
}

std::string humanize_action_id(std::string_view action_id) {
  std::string spaced(action_id);
  for (char& c : spaced)
    if (c == '_') c = ' ';

  std::string out;
  std::string_view s = spaced;
  std::size_t i = 0;
  bool in_word = false;
  while (i < s.size()) {
    char32_t cp;
    std::size_t len = next_code_point(s, i, cp);
    if (common::is_white_space(cp)) {
      in_word = false;
    } else {
      if (!in_word) {
        // The space is written only ahead of a later word, so "__horn__low_" gives "Horn Low".
        if (!out.empty()) out.push_back(' ');
        // The whole sequence is passed, not one byte, so that letters beyond ASCII can be mapped;
        // the result may differ in length.
        out += common::to_upper(s.substr(i, len));
        in_word = true;
      } else {
        out.append(s.substr(i, len));
      }
    }
    i += len;
  }
  return out;
}

std::string_view input_rule_monitor_state_name(InputRuleMonitorState state) {
  switch (state) {
    case InputRuleMonitorState::Idle:
      return "idle";
    case InputRuleMonitorState::Armed:
      return "armed";
    case InputRuleMonitorState::Active:
      return "active";
    case InputRuleMonitorState::Fired:
      return "fired";
    case InputRuleMonitorState::CoolingDown:
      return "cooling_down";
    case InputRuleMonitorState::Blocked:
      return "blocked";
  }
  // Reached only by a value outside the enumerators.
  return "idle";
}

std::vector<InputRuleMonitorEntry> clone_input_rule_monitor_entries(
    const std::vector<InputRuleView>& rules) {
  std::vector<InputRuleMonitorEntry> out;
  out.reserve(rules.size());
  // The views are copied into owned strings, so the result may outlive the rules.
  for (const auto& r : rules)
    out.push_back(
        {std::string(r.id), std::string(r.name), r.state.value_or(InputRuleMonitorState::Idle)});
  return out;
}

namespace commands::diagnostics {

common::Result<void, Error> discard_crash_file(const std::filesystem::path& crash_reports_dir,
                                               std::string_view report_id) {
  // Checked before the path is built. An id of ".." passes but becomes the plain file name
  // "...json".
  if (report_id.find_first_of("/\\:") != std::string_view::npos) {
    return common::unexpected(
        Error::io(std::make_error_code(std::errc::invalid_argument),
                  "crash report id must name a file inside the crash report folder"));
  }
  auto path = crash_reports_dir / (std::string(report_id) + ".json");
  std::error_code ec;
  // Does not follow links, so a dangling link still counts as present and is itself removed.
  auto st = std::filesystem::symlink_status(path, ec);
  if (ec || st.type() == std::filesystem::file_type::not_found)
    return {};  // already gone or out of reach: nothing to do
  // False without an error means the file vanished after the check, which is success too.
  if (!std::filesystem::remove(path, ec) && ec) return common::unexpected(Error::io(ec));
  return {};
}

}  // namespace commands::diagnostics

}  // namespace engine
