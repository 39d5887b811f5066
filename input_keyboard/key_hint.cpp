/*
 * Reads a key hint into a chord: drops the hold marker, rewrites numpad symbols into names, splits
 * at the plus signs and looks each piece up with parse_key_name. Rewriting must come before
 * splitting, since "Shift+Numpad+" has a plus that belongs to a key; it becomes "Shift+NumpadAdd".
 */
#include "input_keyboard/key_hint.hpp"

#include <string>
#include <vector>

#include "common/unicode.hpp"

namespace input_keyboard {
namespace {

bool ends_with_remove(std::string_view& text, std::string_view suffix) {
  if (!text.ends_with(suffix)) return false;
  text.remove_suffix(suffix.size());
  return true;
}

// `from` must not be empty, or the search would never move on. Replaced text is not searched
// again.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t hit = text.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  if (pos == 0) return;
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

}  // namespace

bool ModifierList::contains(KeyCode code) const {
  for (KeyCode c : *this) {
    if (c == code) return true;
  }
  return false;
}

void ModifierList::push_back(KeyCode code) {
  if (size_ < kCapacity) codes_[size_++] = code;
}

// Compares the used slots only, because pop_back leaves the old code behind in the array.
bool operator==(const ModifierList& a, const ModifierList& b) {
  if (a.size_ != b.size_) return false;
  for (std::size_t i = 0; i < a.size_; ++i) {
    if (a.codes_[i] != b.codes_[i]) return false;
  }
  return true;
}

std::string_view behavior_name(KeyboardButtonBehavior behavior) {
  switch (behavior) {
    case KeyboardButtonBehavior::Tap:
      return "tap";
    case KeyboardButtonBehavior::Hold:
      return "hold";
    case KeyboardButtonBehavior::Repeat:
      return "repeat";
  }
  return "tap";
}

common::Result<KeyChord, Error> parse_key_hint(std::string_view text) {
  std::string_view t = common::trim_white_space(text);
  while (ends_with_remove(t, " (hold)")) {
  }
  while (ends_with_remove(t, "(hold)")) {
  }
  t = common::trim_white_space(t);

  std::string rewritten(t);
  replace_all(rewritten, "Numpad+", "NumpadAdd");
  replace_all(rewritten, "Numpad-", "NumpadSubtract");
  // "Num×" must go before the bare "×", which would otherwise turn it into "NumNumpadMultiply".
  replace_all(rewritten, "Num\u00D7", "NumpadMultiply");
  replace_all(rewritten, "Num\u00F7", "NumpadDivide");
  replace_all(rewritten, "Num+", "NumpadAdd");
  replace_all(rewritten, "Num-", "NumpadSubtract");
  replace_all(rewritten, "\u00D7", "NumpadMultiply");
  replace_all(rewritten, "\u00F7", "NumpadDivide");

  // Splitting a lone plus would leave no piece.
  if (rewritten == "+") return KeyChord{{}, KeyCode::PlusSign};

  std::vector<std::string_view> pieces;
  std::string_view rest = rewritten;
  for (;;) {
    const std::size_t plus = rest.find('+');
    const std::string_view piece = common::trim_white_space(rest.substr(0, plus));
    if (!piece.empty()) pieces.push_back(piece);
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }
  if (pieces.empty()) return common::unexpected(Error{Error::Kind::EmptyKeyChord, {}});

  ModifierList modifiers;
  std::optional<KeyCode> primary;
  for (std::string_view piece : pieces) {
    const auto code = parse_key_name(piece);
    if (!code) return common::unexpected(Error{Error::Kind::UnknownKey, std::string(piece)});
    // A modifier counts as one only before the first other key; after that each piece replaces the
    // primary, so "A+B" gives B.
    if (!is_modifier(*code) || primary) {
      primary = *code;
    } else if (!modifiers.contains(*code)) {
      modifiers.push_back(*code);
    }
  }
  // Only modifiers were named, so at least one is listed. The last becomes the key: "Ctrl+Shift"
  // is ShiftLeft with ControlLeft held.
  if (!primary) {
    primary = modifiers.back();
    modifiers.pop_back();
  }
  return KeyChord{modifiers, *primary};
}

}  // namespace input_keyboard
