// The interface's own labels of keys and key chords, made from the key names the engine sends,
// shared by the views that show game profiles and their mappings.
import { isRecord } from "./stores/json";

export type KeyLayout = "en" | "de";

// Only these four differ under "de" here; the engine's display names change more.
const GERMAN: Record<string, string> = { Backquote: "^", Minus: "ß", Equal: "´", Backslash: "#" };

const LABELS: Record<string, string> = {
  ControlLeft: "Ctrl",
  ControlRight: "Right Ctrl",
  ShiftLeft: "Shift",
  ShiftRight: "Right Shift",
  AltLeft: "Alt",
  AltRight: "Right Alt",
  NumpadAdd: "Numpad+",
  NumpadSubtract: "Numpad-",
  NumpadMultiply: "Numpad*",
  NumpadDivide: "Numpad/",
  NumpadDecimal: "Numpad.",
  NumpadEnter: "NumpadEnter",
  ArrowLeft: "Left",
  ArrowRight: "Right",
  ArrowUp: "Up",
  ArrowDown: "Down",
  PageUp: "PageUp",
  PageDown: "PageDown",
  Backquote: "`",
  Minus: "-",
  Equal: "=",
  BracketLeft: "[",
  BracketRight: "]",
  Backslash: "\\",
  Semicolon: ";",
  Quote: "'",
  Comma: ",",
  Period: ".",
  Slash: "/",
};

export function key_label(name: string, layout: KeyLayout = "en"): string {
  const letterOrDigit = /^(?:Key([A-Z])|Digit([0-9]))$/.exec(name);
  if (letterOrDigit) return letterOrDigit[1] ?? letterOrDigit[2];
  const numpad = /^Numpad([0-9])$/.exec(name);
  if (numpad) return `Numpad${numpad[1]}`;
  if (layout === "de" && name in GERMAN) return GERMAN[name];
  return LABELS[name] ?? name;
}

/**
 * A chord as stored ({code, modifiers}) or as a bare key name: the modifiers in their stored
 * order, then the primary key, joined with " + "; no chord gives the empty text.
 */
export function chord_label(chord: unknown, layout: KeyLayout = "en"): string {
  let code: unknown = chord;
  let modifiers: unknown[] = [];
  if (isRecord(chord)) {
    code = chord.code;
    modifiers = Array.isArray(chord.modifiers) ? chord.modifiers : [];
  }
  const names = [...modifiers, code].filter((n): n is string => typeof n === "string");
  return names
    .map((n) => key_label(n, layout))
    .filter((label) => label !== "")
    .join(" + ");
}

/** "de" for a German stock profile (by its stock id) or a profile named with the word DE. */
export function profile_label_layout(profile: unknown): KeyLayout {
  if (!isRecord(profile)) return "en";
  const blueprint = isRecord(profile.mapping_blueprint) ? profile.mapping_blueprint : null;
  const stock = typeof profile.stock_id === "string" ? profile.stock_id : blueprint?.stockId;
  if (typeof stock === "string" && stock.toLowerCase().endsWith("-de")) return "de";
  const name = typeof profile.name === "string" ? profile.name : "";
  return /(?:^|[^\p{L}\p{N}_])de(?:$|[^\p{L}\p{N}_])/iu.test(name) ? "de" : "en";
}

/** The 100 keys that keyboard output can press, by name, in the engine's order. */
export const KEY_NAMES: readonly string[] = [
  ..."ABCDEFGHIJKLMNOPQRSTUVWXYZ".split("").map((l) => `Key${l}`),
  ..."0123456789".split("").map((d) => `Digit${d}`),
  ..."0123456789".split("").map((d) => `Numpad${d}`),
  ..."Add Subtract Multiply Divide Decimal Enter".split(" ").map((n) => `Numpad${n}`),
  ..."Space Enter Escape Tab Backspace Insert Delete Home End PageUp PageDown ArrowLeft ArrowRight ArrowUp ArrowDown".split(" "),
  ...Array.from({ length: 12 }, (_, i) => `F${i + 1}`),
  ..."ShiftLeft ShiftRight ControlLeft ControlRight AltLeft AltRight".split(" "),
  ..."Backquote Minus Equal BracketLeft BracketRight Backslash Semicolon Quote Ö Ä Ü + Comma Period Slash".split(" "),
];

export const MODIFIER_NAMES: readonly string[] = ["ControlLeft", "ShiftLeft", "AltLeft", "ControlRight", "ShiftRight", "AltRight"];
