import { describe, expect, it } from "vitest";
import { chord_label, key_label, profile_label_layout } from "./keyboardLabels";

describe("key labels", () => {
  it.each([
    ["KeyA", "en", "A"],
    ["Digit7", "en", "7"],
    ["Numpad3", "de", "Numpad3"],
    ["NumpadAdd", "en", "Numpad+"],
    ["ArrowUp", "en", "Up"],
    ["ControlRight", "en", "Right Ctrl"],
    ["Backquote", "en", "`"],
    ["Backquote", "de", "^"],
    ["Minus", "de", "ß"],
    ["Equal", "de", "´"],
    ["Backslash", "en", "\\"],
    ["Backslash", "de", "#"],
    // The interface keeps the US labels of these under "de".
    ["BracketLeft", "de", "["],
    ["Semicolon", "de", ";"],
    ["Quote", "de", "'"],
    ["F5", "en", "F5"],
    ["Space", "de", "Space"],
    ["Ö", "en", "Ö"],
    ["NotAKey", "en", "NotAKey"],
  ] as const)("%s under %s reads %j", (name, layout, label) => {
    expect(key_label(name, layout)).toBe(label);
  });

  it("takes the US layout when none is given", () => {
    expect(key_label("Minus")).toBe("-");
  });

  it.each([
    ["modifiers in their stored order, then the key", { code: "KeyH", modifiers: ["ControlLeft", "ShiftLeft"] }, "en", "Ctrl + Shift + H"],
    ["a German key", { code: "Minus" }, "de", "ß"],
    ["a bare key name", "Space", "en", "Space"],
    ["no chord", null, "en", ""],
    ["a record without a key", { modifiers: [] }, "en", ""],
  ] as const)("chord: %s", (_name, chord, layout, label) => {
    expect(chord_label(chord, layout)).toBe(label);
  });

  it.each([
    ["a stock id ending in -DE", { stock_id: "x-DE", name: "Anything" }, "de"],
    ["a blueprint stock id when the profile has none", { name: "P", mapping_blueprint: { stockId: "br101-de" } }, "de"],
    ["its own stock id over the blueprint's", { stock_id: "br101-en", name: "P", mapping_blueprint: { stockId: "br101-de" } }, "en"],
    ["DE as a whole word of the name", { name: "Route DE Pack" }, "de"],
    ["de in any case at the end of the name", { name: "Class 101 de" }, "de"],
    ["DE only inside a word", { name: "DEMO" }, "en"],
    ["no profile", null, "en"],
  ])("the label layout of %s", (_name, profile, layout) => {
    expect(profile_label_layout(profile)).toBe(layout);
  });
});
