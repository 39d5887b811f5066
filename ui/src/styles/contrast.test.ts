// The status colours, the settings' labels and the buttons of the frame, the pages, the panels and
// the tour of each theme against the backgrounds they are read on, computed from the theme
// variables of the style sheet as the page applies them (the shell's dimming included inside the
// shell), by the WCAG contrast ratio.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";

// Read from the files: the test runner hands style sheets to a test as empty modules.
const sheet = (name: string) => readFileSync(new URL(name, import.meta.url), "utf8");
const tokensCss = sheet("./tokens.css");
const shellCss = sheet("./shell.css");
const panelsCss = sheet("./panels.css");
const viewsCss = sheet("./views.css");
const dashboardCss = sheet("./dashboard-panels.css");
const tourCss = sheet("./toasts-onboarding.css");

const THEMES = ["dark", "classic-blue", "ink"];

type Rgb = [number, number, number];
type Declarations = Record<string, string>;

const blocks: [string, Declarations][] = [...tokensCss.replace(/\/\*[\s\S]*?\*\//g, "").matchAll(/([^{}]+)\{([^{}]*)\}/g)].map(([, selector, body]) => [
  selector.replace(/\s+/g, " ").trim(),
  Object.fromEntries([...body.matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)].map(([, name, value]) => [name, value.replace(/\s*!important$/, "").trim()])),
]);
const block = (selector: string): Declarations => {
  const found = blocks.find(([s]) => s === selector);
  if (!found) throw new Error(`no block ${selector}`);
  return found[1];
};

/** The variables an element outside the shell sees in a theme (the tour, which covers the window). */
function pageVariables(theme: string): Declarations {
  return {
    ...block(':root, [data-theme="dark"]'),
    ...(theme === "dark" ? {} : block(`[data-theme="${theme}"]`)),
    ...Object.assign({}, ...blocks.filter(([s]) => s === ":root").map(([, d]) => d)),
    ...(theme === "dark" ? {} : block(`:root[data-theme="${theme}"]`)),
  };
}

/** The variables an element inside the shell sees in a theme. */
function shellVariables(theme: string): Declarations {
  return { ...pageVariables(theme), ...block(".dashboard-dmi"), ...block(".dashboard-dmi, .dashboard-dmi [data-theme]") };
}

/** The value with its var() references replaced, outermost first; "initial" takes the fallback. */
function resolve(value: string, vars: Declarations, depth = 0): string {
  if (depth > 50) throw new Error(`variables loop in ${value}`);
  const start = value.indexOf("var(");
  if (start < 0) return value;
  let end = start + 3;
  let comma = -1;
  for (let level = 0; end < value.length; end++) {
    if (value[end] === "(") level++;
    else if (value[end] === ")" && --level === 0) break;
    else if (value[end] === "," && level === 1 && comma < 0) comma = end;
  }
  const name = value.slice(start + 4, comma < 0 ? end : comma).trim();
  const own = vars[name];
  const v = own === undefined || own === "initial" ? (comma < 0 ? undefined : value.slice(comma + 1, end).trim()) : own;
  if (v === undefined) throw new Error(`no variable ${name}`);
  return resolve(value.slice(0, start) + v + value.slice(end + 1), vars, depth + 1);
}

// sRGB <-> OKLab (Björn Ottosson's matrices, as CSS Color 4 uses them).
const toLinear = (c: number) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
const fromLinear = (c: number) => (c <= 0.0031308 ? 12.92 * c : 1.055 * c ** (1 / 2.4) - 0.055);
function oklabToRgb([L, a, b]: Rgb): Rgb {
  const l = (L + 0.3963377774 * a + 0.2158037573 * b) ** 3;
  const m = (L - 0.1055613458 * a - 0.0638541728 * b) ** 3;
  const s = (L - 0.0894841775 * a - 1.291485548 * b) ** 3;
  const linear = [4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s, -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s, -0.0041960863 * l - 0.7034186147 * m + 1.707614701 * s];
  return linear.map((c) => fromLinear(Math.min(1, Math.max(0, c)))) as Rgb;
}
function rgbToOklab(rgb: Rgb): Rgb {
  const [r, g, b] = rgb.map(toLinear);
  const l = Math.cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
  const m = Math.cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
  const s = Math.cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  return [0.2104542553 * l + 0.793617785 * m - 0.0040720468 * s, 1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s, 0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s];
}
const toOklch = (rgb: Rgb): Rgb => {
  const [L, a, b] = rgbToOklab(rgb);
  return [L, Math.hypot(a, b), ((Math.atan2(b, a) * 180) / Math.PI + 360) % 360];
};
const fromOklch = ([L, C, H]: Rgb): Rgb => oklabToRgb([L, C * Math.cos((H * Math.PI) / 180), C * Math.sin((H * Math.PI) / 180)]);

const number = (text: string) => (text.endsWith("%") ? Number(text.slice(0, -1)) / 100 : Number(text));

/** A colour of the sheet, as the page draws it: hex, rgb(a), oklch or color-mix in oklch. */
function parseColour(text: string): Rgb {
  const t = text.trim();
  if (t.startsWith("#")) {
    const hex = t.length <= 5 ? [...t.slice(1, 4)].map((c) => c + c).join("") : t.slice(1, 7);
    return [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255) as Rgb;
  }
  const rgb = /^rgba?\(([^)]*)\)$/.exec(t);
  if (rgb) return rgb[1].split(/[\s,]+/).slice(0, 3).map((c) => Number(c) / 255) as Rgb;
  const oklch = /^oklch\(([^)]*)\)$/.exec(t);
  if (oklch) return fromOklch(oklch[1].trim().split(/\s+/).map(number) as Rgb);
  const mix = /^color-mix\(in oklch,\s*(.+?)\s+([\d.]+%),\s*(.+)\)$/.exec(t);
  if (mix) {
    const p = number(mix[2]);
    const [a, b] = [toOklch(parseColour(mix[1])), toOklch(parseColour(mix[3]))];
    let dh = b[2] - a[2];
    if (dh > 180) dh -= 360;
    if (dh < -180) dh += 360;
    return fromOklch([a[0] * p + b[0] * (1 - p), a[1] * p + b[1] * (1 - p), a[2] + dh * (1 - p)]);
  }
  throw new Error(`cannot read the colour ${t}`);
}

function contrast(a: Rgb, b: Rgb): number {
  const luminance = (c: Rgb) => {
    const [r, g, bl] = c.map(toLinear);
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [x, y] = [luminance(a), luminance(b)];
  return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
}

// What the header's status pills and the views' notes draw their tones in, and on what.
const PAIRS: [string, string, string][] = [
  ["header pill, warning", "--color-status-warning", "--kestrelink-dashboard-button-bg"],
  ["header pill, error", "--color-status-error", "--kestrelink-dashboard-button-bg"],
  ["header pill, success", "--color-success", "--kestrelink-dashboard-button-bg"],
  ["header strip, warning", "--color-status-warning", "--kestrelink-dashboard-strip-bg"],
  ["view warning", "--color-warning", "--color-bg"],
  ["view warning on a card", "--color-warning", "--color-surface"],
  ["view error", "--color-error", "--color-bg"],
  ["view error on a card", "--color-error", "--color-surface"],
  ["view success", "--color-success", "--color-bg"],
  ["view success on a card", "--color-success", "--color-surface"],
];

/** The last value a rule of the sheet gives the property for the selector, one of the rule's own. */
function declared(css: string, selector: string, property: "color" | "background"): string | undefined {
  let value: string | undefined;
  for (const [, selectors, body] of css.replace(/\/\*[\s\S]*?\*\//g, "").matchAll(/([^{}]+)\{([^{}]*)\}/g)) {
    if (!selectors.split(",").some((s) => s.replace(/\s+/g, " ").trim() === selector)) continue;
    value = new RegExp(`(?<![\\w-])${property}:\\s*([^;]+);`).exec(body)?.[1].trim() ?? value;
  }
  return value;
}

const BUTTON = ".settings-menu-button";
const HOVERED = ".settings-menu-button:hover:not(:disabled)";
const ON = '.settings-menu-button[data-active="true"]';
const ON_HOVERED = '.settings-menu-button[data-active="true"]:hover:not(:disabled)';
const SOUND_ON = '.settings-sound-grid .settings-menu-button[data-active="true"]';
const STATUS = ".settings-menu-status";
const CYCLE = ".settings-cycle-button";
const CYCLE_HOVERED = ".settings-cycle-button:hover:not(:disabled)";
// A label: the rules that may colour the text, the one that wins first; those of the element it
// inherits from, which colour it where its own set nothing or "inherit"; and the rules that may
// give the background it is read on, the one that wins first (one that draws none shows the next).
// Disabled controls are left out: they are drawn faded, and the contrast rule asks nothing of them.
type Label = [what: string, own: string[], parent: string[], on: string[]];
const SETTINGS_LABELS: Label[] = [
  ["menu button label", [".settings-menu-label"], [BUTTON], [BUTTON]],
  ["menu button label, hovered", [".settings-menu-label"], [HOVERED, BUTTON], [HOVERED]],
  ["menu button status", [STATUS], [BUTTON], [BUTTON]],
  ["menu button status, on", [`${ON} ${STATUS}`, STATUS], [BUTTON], [BUTTON]],
  ["menu button status, hovered", [`${HOVERED} ${STATUS}`, STATUS], [HOVERED, BUTTON], [HOVERED]],
  ["menu button status, on and hovered", [`${ON_HOVERED} ${STATUS}`, `${HOVERED} ${STATUS}`, `${ON} ${STATUS}`, STATUS], [HOVERED, BUTTON], [HOVERED]],
  ["sound button label, on", [".settings-menu-label"], [SOUND_ON, BUTTON], [SOUND_ON]],
  ["sound button status, on", [`${SOUND_ON} ${STATUS}`, `${ON} ${STATUS}`, STATUS], [SOUND_ON, BUTTON], [SOUND_ON]],
  ["cycle and action button", [CYCLE], [], [CYCLE]],
  ["cycle and action button, hovered", [CYCLE_HOVERED, CYCLE], [], [CYCLE_HOVERED]],
  ["cycle heading", [".settings-cycle-value span"], [".settings-cycle-value"], [".settings-cycle-value"]],
  ["field label", [".settings-field > label"], [".settings-overlay"], [".settings-overlay"]],
  ["group heading", [".settings-group-heading"], [".settings-overlay"], [".settings-overlay"]],
];

const SOFTKEY = ".etcs-softkey-button";
const SOFTKEY_HOVERED = '.etcs-softkey-button:not(:disabled):not([aria-disabled="true"]):hover';
const SOFTKEY_CURRENT = '.etcs-softkey-button[aria-current="page"]';
const SOFTKEY_PRESSED = '.etcs-softkey-button[aria-pressed="true"]';
const WINDOW_CONTROL = ".etcs-window-control";
const WINDOW_CONTROL_HOVERED = ".etcs-window-control:hover:not(:disabled)";
// The frame's buttons: a softkey has no background of its own and shows the softkey column's.
const SHELL_LABELS: Label[] = [
  ["softkey label", [".etcs-softkey-label"], [SOFTKEY], [SOFTKEY, ".etcs-shell-softkeys"]],
  ["softkey label, hovered", [".etcs-softkey-label"], [SOFTKEY_HOVERED, SOFTKEY], [SOFTKEY_HOVERED, SOFTKEY, ".etcs-shell-softkeys"]],
  ["softkey label, current page", [".etcs-softkey-label"], [SOFTKEY_CURRENT, SOFTKEY], [SOFTKEY_CURRENT, SOFTKEY, ".etcs-shell-softkeys"]],
  ["softkey label, pressed", [".etcs-softkey-label"], [SOFTKEY_PRESSED, SOFTKEY], [SOFTKEY_PRESSED, SOFTKEY, ".etcs-shell-softkeys"]],
  ["status pill", [".etcs-status-pill"], [], [".etcs-status-pill"]],
  ["window control", [WINDOW_CONTROL], [], [WINDOW_CONTROL]],
  ["window control, hovered", [WINDOW_CONTROL_HOVERED, WINDOW_CONTROL], [], [WINDOW_CONTROL_HOVERED, WINDOW_CONTROL]],
];

const B = ".tessaly-button";
const B_HOVERED = ".tessaly-button:hover:not(:disabled)";
const PRIMARY = ".tessaly-button-primary";
const PRIMARY_HOVERED = ".tessaly-button-primary:hover:not(:disabled)";
const GHOST = ".tessaly-button-ghost";
const CLOSE = ".tessaly-dialog-close";
const CLOSE_HOVERED = ".tessaly-dialog-close:hover:not(:disabled)";
const TAB = ".tessaly-tabs button";
const TAB_HOVERED = ".tessaly-tabs button:hover:not(:disabled)";
const TAB_ON = '.tessaly-tabs button[data-active="true"]';
const PICK = ".tessaly-pick-row";
const PICK_HOVERED = ".tessaly-pick-row:hover:not(:disabled)";
const PICKED = '.tessaly-pick-row[data-selected="true"]';
const TEMPLATE = ".tessaly-template";
const TEMPLATE_HOVERED = ".tessaly-template:hover:not(:disabled)";
// The pages' buttons: plain, hovered and as the primary action; a ghost button on the rule card
// that holds it; tabs; and the rows that are chosen by pressing them, a name over a detail line.
const PAGE_LABELS: Label[] = [
  ["button", [B], [], [B]],
  ["button, hovered", [B_HOVERED, B], [], [B_HOVERED, B]],
  ["primary button", [PRIMARY, B], [], [PRIMARY, B]],
  ["primary button, hovered", [PRIMARY_HOVERED, B_HOVERED, PRIMARY, B], [], [PRIMARY_HOVERED, B_HOVERED, PRIMARY, B]],
  ["ghost button", [GHOST, B], [], [GHOST, ".tessaly-rule"]],
  ["ghost button, hovered", [B_HOVERED, GHOST, B], [], [B_HOVERED, GHOST, ".tessaly-rule"]],
  ["dialog close button", [CLOSE], [], [CLOSE]],
  ["dialog close button, hovered", [CLOSE_HOVERED, CLOSE], [], [CLOSE_HOVERED, CLOSE]],
  ["tab", [TAB], [], [TAB]],
  ["tab, hovered", [TAB_HOVERED, TAB], [], [TAB_HOVERED, TAB]],
  ["tab, current", [TAB_ON, TAB], [], [TAB_ON, TAB]],
  ["pick row name", [`${PICK} strong`], [PICK], [PICK]],
  ["pick row name, hovered", [`${PICK_HOVERED} strong`, `${PICK} strong`], [PICK_HOVERED, PICK], [PICK_HOVERED, PICK]],
  ["pick row name, chosen", [`${PICKED} strong`, `${PICK} strong`], [PICKED, PICK], [PICKED, PICK]],
  ["pick row detail", [`${PICK} span`], [PICK], [PICK]],
  ["pick row detail, hovered", [`${PICK_HOVERED} span`, `${PICK} span`], [PICK_HOVERED, PICK], [PICK_HOVERED, PICK]],
  ["pick row detail, chosen", [`${PICKED} span`, `${PICK} span`], [PICKED, PICK], [PICKED, PICK]],
  ["rule template name", [`${TEMPLATE} strong`], [TEMPLATE], [TEMPLATE]],
  ["rule template name, hovered", [`${TEMPLATE_HOVERED} strong`, `${TEMPLATE} strong`], [TEMPLATE_HOVERED, TEMPLATE], [TEMPLATE_HOVERED, TEMPLATE]],
  ["rule template detail", [`${TEMPLATE} span`], [TEMPLATE], [TEMPLATE]],
  ["rule template detail, hovered", [`${TEMPLATE_HOVERED} span`, `${TEMPLATE} span`], [TEMPLATE_HOVERED, TEMPLATE], [TEMPLATE_HOVERED, TEMPLATE]],
];

const C_BUTTON = ".companion-button";
const C_ACCENT = ".companion-button-accent";
const C_ON = '.companion-button[aria-pressed="true"]';
const C_ACCENT_HOVERED = ".companion-button-accent:hover:not(:disabled)";
const C_ON_HOVERED = '.companion-button[aria-pressed="true"]:hover:not(:disabled)';
// The companion view: its page buttons (start and stop in the accent colours, the auto-start
// switch off and on) and the port field.
const COMPANION_LABELS: Label[] = [
  ["button", [C_BUTTON, B], [], [C_BUTTON, B]],
  ["button, hovered", [B_HOVERED, C_BUTTON, B], [], [B_HOVERED, C_BUTTON, B]],
  ["sharing button", [C_ACCENT, C_BUTTON, B], [], [C_ACCENT, C_BUTTON, B]],
  ["sharing button, hovered", [C_ACCENT_HOVERED, B_HOVERED, C_ACCENT, C_BUTTON, B], [], [C_ACCENT_HOVERED, B_HOVERED, C_ACCENT, C_BUTTON, B]],
  ["switch, on", [C_ON, C_BUTTON, B], [], [C_ON, C_BUTTON, B]],
  ["switch, on and hovered", [C_ON_HOVERED, B_HOVERED, C_ON, C_BUTTON, B], [], [C_ON_HOVERED, B_HOVERED, C_ON, C_BUTTON, B]],
  ["port field", [".companion-port"], [], [".companion-port"]],
];

const NEEDS = ".etcs-unmapped-needs-actions button";
const NEEDS_HOVERED = ".etcs-unmapped-needs-actions button:hover:not(:disabled)";
const PAIRING = ".companion-pairing-actions button";
const PAIRING_HOVERED = ".companion-pairing-actions button:hover:not(:disabled)";
// The frame's panels: the unmapped needs panel and the pairing approval.
const FRAME_PANEL_LABELS: Label[] = [
  ["needs panel button", [NEEDS], [], [NEEDS]],
  ["needs panel button, hovered", [NEEDS_HOVERED, NEEDS], [], [NEEDS_HOVERED, NEEDS]],
  ["needs panel close button", [".etcs-unmapped-needs-header button"], [], [".etcs-unmapped-needs-header button"]],
  ["pairing button", [PAIRING], [], [PAIRING]],
  ["pairing button, hovered", [PAIRING_HOVERED, PAIRING], [], [PAIRING_HOVERED, PAIRING]],
];

const CHANGELOG_CLOSE = ".settings-changelog-close";
const NOTICE = ".app-update-notice-button";
// The update notice, the update dialog and the changelog. The dialog's buttons brighten as a whole
// when hovered, which keeps their ratio.
const UPDATE_LABELS: Label[] = [
  ["changelog close button", [CHANGELOG_CLOSE], [], [CHANGELOG_CLOSE]],
  ["changelog close button, hovered", [`${CHANGELOG_CLOSE}:hover:not(:disabled)`, CHANGELOG_CLOSE], [], [`${CHANGELOG_CLOSE}:hover:not(:disabled)`, CHANGELOG_CLOSE]],
  ["update notice button", [NOTICE], [], [NOTICE]],
  ["update notice button, hovered", [`${NOTICE}:hover:not(:disabled)`, NOTICE], [], [`${NOTICE}:hover:not(:disabled)`, NOTICE]],
  ["update dialog install button", [".app-update-dialog-button-primary"], [], [".app-update-dialog-button-primary"]],
  ["update dialog other button", [".app-update-dialog-button-secondary"], [], [".app-update-dialog-button-secondary"]],
];

const ROW = ".custom-dashboard-control-row";
const ROW_CHOSEN = '.custom-dashboard-control-row[data-selected="true"]';
const ROW_NAME = ".custom-dashboard-control-copy span:first-child";
const ROW_DETAIL = ".custom-dashboard-control-copy span:last-child";
const CONTROL = ".custom-dashboard-control-button";
const CONTROL_HOVERED = ".custom-dashboard-control-button:hover:not(:disabled)";
const CONTROL_ON = '.custom-dashboard-control-button[data-active="true"]';
const CONTROL_HOVERED_SMALL = '.custom-dashboard-control-button:hover:not(:disabled):not([data-active="true"]):not([data-selected="true"]) small';
const TOOL = ".custom-dashboard-toolbar-button";
const TOOL_HOVERED = ".custom-dashboard-toolbar-button:hover:not(:disabled)";
const TOOL_PRIMARY = ".custom-dashboard-toolbar-button-primary";
// The custom dashboards: the chooser's control rows, the dashboard's control buttons (a label over
// a second line) and the arrange tools' buttons.
const DASHBOARD_LABELS: Label[] = [
  ["control row name", [ROW_NAME], [ROW], [ROW]],
  ["control row detail", [ROW_DETAIL], [ROW], [ROW]],
  ["control row name, chosen", [ROW_NAME], [ROW_CHOSEN, ROW], [ROW_CHOSEN, ROW]],
  ["control row detail, chosen", [`${ROW_CHOSEN} ${ROW_DETAIL}`, ROW_DETAIL], [ROW_CHOSEN, ROW], [ROW_CHOSEN, ROW]],
  ["control button label", [`${CONTROL} span`], [CONTROL], [CONTROL]],
  ["control button label, hovered", [`${CONTROL} span`], [CONTROL_HOVERED, CONTROL], [CONTROL_HOVERED, CONTROL]],
  ["control button label, on", [`${CONTROL} span`], [CONTROL_ON, CONTROL], [CONTROL_ON, CONTROL]],
  ["control button second line", [`${CONTROL} small`], [CONTROL], [CONTROL]],
  ["control button second line, hovered", [CONTROL_HOVERED_SMALL, `${CONTROL} small`], [CONTROL_HOVERED, CONTROL], [CONTROL_HOVERED, CONTROL]],
  ["control button second line, on", [`${CONTROL_ON} small`, `${CONTROL} small`], [CONTROL_ON, CONTROL], [CONTROL_ON, CONTROL]],
  ["toolbar button", [TOOL], [], [TOOL]],
  ["toolbar button, hovered", [TOOL_HOVERED, TOOL], [], [TOOL_HOVERED, TOOL]],
  ["primary toolbar button", [TOOL_PRIMARY, TOOL], [], [TOOL_PRIMARY, TOOL]],
  ["primary toolbar button, hovered", [TOOL_HOVERED, TOOL_PRIMARY, TOOL], [], [TOOL_HOVERED, TOOL_PRIMARY, TOOL]],
];

const NAV = ".onboarding-nav-btn";
const NAV_HOVERED = ".onboarding-nav-btn:hover:not(:disabled)";
const DONE = ".onboarding-nav-done";
const DONE_HOVERED = ".onboarding-nav-done:hover:not(:disabled)";
// The tour's back, next and finish buttons, drawn over the whole window, outside the shell.
const TOUR_LABELS: Label[] = [
  ["tour button", [NAV], [], [NAV]],
  ["tour button, hovered", [NAV_HOVERED, NAV], [], [NAV_HOVERED, NAV]],
  ["finish button", [DONE, NAV], [], [DONE, NAV]],
  ["finish button, hovered", [DONE_HOVERED, DONE, NAV_HOVERED, NAV], [], [DONE_HOVERED, DONE, NAV_HOVERED, NAV]],
];

/** The ratio of a label's colour to its background's, as the sheet's rules give them in the theme. */
function labelContrast(css: string, vars: Declarations, [, own, parent, on]: Label): number {
  const first = (rules: string[], property: "color" | "background") =>
    rules.map((rule) => declared(css, rule, property)).find((v) => v !== undefined && !(property === "background" && /^(none|transparent)$/.test(v)));
  const mine = first(own, "color");
  const fg = mine === undefined || mine === "inherit" ? first(parent, "color") : mine;
  const bg = first(on, "background");
  expect([fg, bg]).not.toContain(undefined);
  return contrast(parseColour(resolve(fg!, vars)), parseColour(resolve(bg!, vars)));
}

describe.each([
  ["settings labels", panelsCss, SETTINGS_LABELS, shellVariables],
  ["shell buttons", shellCss, SHELL_LABELS, shellVariables],
  // The port field is the shell sheet's, the buttons the pages' sheet's, which the page loads after it.
  ["companion view", shellCss + viewsCss, COMPANION_LABELS, shellVariables],
  ["page buttons", viewsCss, PAGE_LABELS, shellVariables],
  ["frame panel buttons", shellCss, FRAME_PANEL_LABELS, shellVariables],
  ["update buttons", panelsCss, UPDATE_LABELS, shellVariables],
  ["custom dashboard buttons", dashboardCss, DASHBOARD_LABELS, shellVariables],
  ["tour buttons", tourCss, TOUR_LABELS, pageVariables],
] as const)("%s", (_group, css, labels, variables) => {
  it.each(THEMES.flatMap((theme) => labels.map((label) => [theme, label[0], label] as const)))("%s: the %s reads at 4.5:1 or more", (theme, _what, label) => {
    expect(Math.round(labelContrast(css, variables(theme), label) * 100) / 100).toBeGreaterThanOrEqual(4.5);
  });
});

/** A selector's specificity as one number (ids, then classes, attributes and pseudo-classes, then
    element names); a :not() counts as its argument. */
function specificity(selector: string): number {
  const s = selector.replace(/:not\(([^()]*)\)/g, " $1");
  const ids = (s.match(/#[\w-]+/g) ?? []).length;
  const classes = (s.match(/\.[\w-]+|\[[^\]]*\]|:[\w-]+/g) ?? []).length;
  const names = (s.replace(/\[[^\]]*\]/g, "").match(/(?:^|[\s>+~])[a-z][\w-]*/gi) ?? []).length;
  return ids * 10_000 + classes * 100 + names;
}

/** The value the cascade gives the property on an element that the given selectors match: the most
    specific rule's, the later one's of equal specificity. */
function cascaded(css: string, matching: string[], property: "color" | "background"): string | undefined {
  let best: { rank: number; value: string } | undefined;
  for (const [, selectors, body] of css.replace(/\/\*[\s\S]*?\*\//g, "").matchAll(/([^{}]+)\{([^{}]*)\}/g)) {
    const value = new RegExp(`(?<![\\w-])${property}:\\s*([^;]+);`).exec(body)?.[1].trim();
    if (value === undefined) continue;
    for (const s of selectors.split(",").map((x) => x.replace(/\s+/g, " ").trim())) {
      if (matching.includes(s) && (best === undefined || specificity(s) >= best.rank)) best = { rank: specificity(s), value };
    }
  }
  return best?.value;
}

describe("companion sharing button", () => {
  // Every rule of the two sheets that the Start or Stop Sharing button matches, at rest and hovered.
  const AT_REST = [B, C_BUTTON, C_ACCENT];
  const HOVERED_RULES = [...AT_REST, B_HOVERED, C_ACCENT_HOVERED];
  const css = shellCss + viewsCss;

  it.each(THEMES)("%s: under the pointer it keeps its accent label, at 4.5:1 or more on its ground", (theme) => {
    const vars = shellVariables(theme);
    const value = (rules: string[], property: "color" | "background") => resolve(cascaded(css, rules, property) ?? "initial", vars);
    expect(value(HOVERED_RULES, "color")).toBe(value(AT_REST, "color"));
    const ratio = contrast(parseColour(value(HOVERED_RULES, "color")), parseColour(value(HOVERED_RULES, "background")));
    expect(Math.round(ratio * 100) / 100).toBeGreaterThanOrEqual(4.5);
  });

  it("weighs selectors as the browser does", () => {
    expect(specificity(B_HOVERED)).toBe(300);
    expect(specificity(C_ON_HOVERED)).toBe(400);
    expect(specificity(".a button")).toBe(101);
    expect(cascaded(".a:hover { color: red; } .a { color: blue; } .b:hover { color: green; }", [".a", ".a:hover", ".b:hover"], "color")).toBe("green");
  });
});

describe("status colours", () => {
  it("the header's status pills take their tones from the theme", () => {
    const pill = (tone: string) => new RegExp(`\\.etcs-status-pill\\[data-status-tone="${tone}"\\]\\s*\\{[^}]*?(?<![\\w-])color:\\s*var\\(([\\w-]+)\\)`).exec(shellCss)?.[1];
    expect([pill("warning"), pill("error"), pill("success")]).toEqual(["--color-status-warning", "--color-status-error", "--color-success"]);
  });

  it.each(THEMES.flatMap((theme) => PAIRS.map(([what, fg, bg]) => [theme, what, fg, bg])))("%s: %s (%s on %s) reads at 4.5:1 or more", (theme, _what, fg, bg) => {
    const vars = shellVariables(theme);
    const ratio = contrast(parseColour(resolve(`var(${fg})`, vars)), parseColour(resolve(`var(${bg})`, vars)));
    expect(Math.round(ratio * 100) / 100).toBeGreaterThanOrEqual(4.5);
  });

  it("reads colours as the browser does", () => {
    expect(parseColour("#fff")).toEqual([1, 1, 1]);
    expect(parseColour("rgba(12, 16, 22, 1)").map((c) => Math.round(c * 255))).toEqual([12, 16, 22]);
    expect(parseColour("oklch(62.8% .2577 29.23)").map((c) => Math.round(c * 255))).toEqual([255, 0, 0]);
    expect(parseColour("color-mix(in oklch, #000 50%, #fff)").map((c) => Math.round(c * 255))).toEqual([99, 99, 99]);
    expect(contrast([0, 0, 0], [1, 1, 1])).toBeCloseTo(21, 5);
    expect(resolve("var(--a, var(--b))", { "--a": "initial", "--b": "var(--c)", "--c": "#fff" })).toBe("#fff");
    expect(resolve("var(--a, var(--b))", { "--a": "#000" })).toBe("#000");
  });
});

