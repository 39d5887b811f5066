// The softkey column: nine cells whose page depends on where the user is.
import { englishT, type TranslateFn } from "../i18n/translator";
import { SOFTKEY_CELLS } from "./geometry";

export type SoftkeyIcon = "activity" | "arrow-left" | "circle-dot" | "file-text" | "gamepad" | "gauge" | "home" | "monitor" | "settings" | "target";
export type SoftkeyIntent = "navigate" | "view" | "write";
export type SoftkeyPageKind = "home" | "companion" | "settings" | "session" | "mappingSetup" | "mapping" | "devices" | "telemetry" | "logs" | "generic";

interface SoftkeyBase {
  id: string;
  cell: number;
  label: string;
  icon: SoftkeyIcon;
  intent: SoftkeyIntent;
  title: string;
  pressed?: boolean;
  disabled?: boolean;
  readOnlyDisabled?: boolean;
  unavailableReason?: string;
}
export interface RouteSoftkey extends SoftkeyBase {
  kind: "route";
  to: string;
  activeTo?: string;
  end?: boolean;
}
export interface CommandSoftkey extends SoftkeyBase {
  kind: "command";
  command: string;
}
export type SoftkeyAction = RouteSoftkey | CommandSoftkey;

export interface SoftkeyPage {
  kind: SoftkeyPageKind;
  slots: Array<SoftkeyAction | null>;
}

export interface SoftkeyPageOptions {
  readOnly?: boolean;
  activeTswSessionShown?: boolean;
  activeCommandIds?: readonly string[];
  translate?: TranslateFn;
}

const PREFIX_KINDS: Array<[string, SoftkeyPageKind]> = [
  ["/companion", "companion"],
  ["/settings", "settings"],
  ["/session", "session"],
  ["/mapping/setup", "mappingSetup"],
  ["/mapping", "mapping"],
  ["/profiles", "mapping"],
  ["/devices", "devices"],
  ["/telemetry", "telemetry"],
  ["/logs", "logs"],
];

export function softkeyPageKind(path: string): SoftkeyPageKind {
  const p = path.toLowerCase();
  if (p === "/") return "home";
  return PREFIX_KINDS.find(([prefix]) => p.startsWith(prefix))?.[1] ?? "generic";
}

function splitQuery(pathWithQuery: string): { path: string; query: string } {
  const i = pathWithQuery.indexOf("?");
  return i < 0 ? { path: pathWithQuery, query: "" } : { path: pathWithQuery.slice(0, i), query: pathWithQuery.slice(i + 1) };
}

const trimSlashes = (p: string) => (p.length > 1 ? p.replace(/\/+$/, "") || "/" : p);

type SoftkeyDef = Omit<RouteSoftkey, "kind" | "intent" | "title" | "label"> & { label: string; title: string };

function route(t: TranslateFn, def: SoftkeyDef): RouteSoftkey {
  return { ...def, kind: "route", intent: "navigate", label: t(def.label), title: t(def.title) };
}

function baseNavigation(t: TranslateFn): RouteSoftkey[] {
  return [
    route(t, { id: "nav.home", cell: 1, label: "nav.home", to: "/", icon: "home", end: true, title: "softkey.openHome" }),
    route(t, { id: "nav.companion", cell: 2, label: "nav.companion", to: "/companion", icon: "monitor", title: "softkey.openCompanion" }),
    route(t, { id: "nav.logs", cell: 3, label: "nav.logs", to: "/logs", icon: "file-text", title: "softkey.openLogs" }),
    route(t, { id: "nav.settings", cell: 4, label: "nav.settings", to: "/settings", icon: "settings", activeTo: "/", title: "softkey.openSettings" }),
  ];
}

const returnKey = (t: TranslateFn, id: string, to: string, title: string) =>
  route(t, { id, cell: 9, label: "common.return", to, icon: "arrow-left", end: true, title });

function settingsReturn(path: string): string {
  const p = trimSlashes(path.toLowerCase());
  if (p.startsWith("/settings/sounds/")) return "/settings/sounds";
  if (p.startsWith("/settings/")) return "/settings";
  return "/";
}

function sessionActions(pathWithQuery: string, options: SoftkeyPageOptions, t: TranslateFn): SoftkeyAction[] {
  const { path, query } = splitQuery(pathWithQuery);
  const kept = trimSlashes(path);
  const lower = kept.toLowerCase();
  const match = /^\/session\/([^/]+)/i.exec(kept);
  const root = match ? `/session/${match[1]}` : "/";
  const rootLower = root.toLowerCase();
  const actions: SoftkeyAction[] = [];
  const add = (def: Omit<SoftkeyDef, "cell">) => actions.push(route(t, { ...def, cell: actions.length + 1 }));
  add({ id: "nav.home", label: "nav.home", to: root, icon: "home", activeTo: "/", end: true, title: "softkey.openHome" });
  add({ id: "session.devices", label: "nav.devices", to: `${root}/devices`, icon: "gamepad", title: "softkey.openDevices" });
  add({ id: "session.mapping", label: "nav.mapping", to: `${root}/mapping`, icon: "circle-dot", title: "softkey.openMapping" });
  add({ id: "session.settings", label: "nav.settings", to: `${root}/dashboard/settings`, icon: "settings", activeTo: root, title: "softkey.openSettings" });
  if (options.activeTswSessionShown) {
    add({ id: "session.telemetry", label: "nav.telemetry", to: `${root}/telemetry`, icon: "activity", title: "softkey.openTelemetry" });
    if (lower === rootLower) {
      actions.push({
        kind: "command",
        id: "session.target",
        cell: actions.length + 1,
        command: "dashboard.targetFocus",
        icon: "target",
        intent: "view",
        label: t("softkey.target"),
        title: t("softkey.targetTitle"),
      });
    }
  }
  if (lower !== rootLower) {
    const settingsRoot = `${rootLower}/dashboard/settings/`;
    if (lower === `${rootLower}/profiles/manage`) {
      const returnTo = new URLSearchParams(query).get("returnTo");
      const ok = returnTo !== null && returnTo.toLowerCase().startsWith(`${rootLower}/`);
      actions.push(returnKey(t, "return.session", ok ? returnTo : `${root}/mapping`, "softkey.returnMapping"));
    } else if (lower.startsWith(settingsRoot)) {
      actions.push(returnKey(t, "return.session", kept.slice(0, kept.lastIndexOf("/")), "softkey.returnSettings"));
    } else {
      actions.push(returnKey(t, "return.session", root, "softkey.returnSession"));
    }
  }
  return actions;
}

function actionsFor(kind: SoftkeyPageKind, pathWithQuery: string, options: SoftkeyPageOptions, t: TranslateFn): SoftkeyAction[] {
  switch (kind) {
    case "home":
      return baseNavigation(t);
    case "settings": {
      const to = settingsReturn(splitQuery(pathWithQuery).path);
      return [...baseNavigation(t), returnKey(t, "return.settings", to, to === "/" ? "softkey.returnHome" : "softkey.returnSettings")];
    }
    case "session":
      return sessionActions(pathWithQuery, options, t);
    default:
      return [...baseNavigation(t), returnKey(t, "return.dashboard", "/", "softkey.returnHome")];
  }
}

export function buildSoftkeyPage(pathWithQuery: string, options: SoftkeyPageOptions = {}): SoftkeyPage {
  const t = options.translate ?? englishT;
  const kind = softkeyPageKind(splitQuery(pathWithQuery).path);
  const slots: Array<SoftkeyAction | null> = Array.from({ length: SOFTKEY_CELLS }, () => null);
  for (const action of actionsFor(kind, pathWithQuery, options, t)) {
    if (!Number.isInteger(action.cell) || action.cell < 1 || action.cell > SOFTKEY_CELLS) {
      throw new Error(`Softkey cell ${action.cell} is outside the Tessaly F grid`);
    }
    const slot: SoftkeyAction = { ...action };
    if (options.activeCommandIds?.includes(slot.id)) slot.pressed = true;
    if (options.readOnly && slot.intent === "write") {
      slot.disabled = true;
      slot.readOnlyDisabled = true;
      slot.unavailableReason ??= t("softkey.readOnlyDisabled");
    }
    slots[slot.cell - 1] = slot;
  }
  return { kind, slots };
}

/** Whether a route softkey's target is the page shown; `path` includes the query string. */
export function isSoftkeyActive(action: RouteSoftkey, path: string): boolean {
  if (action.end) return path === action.to;
  if (action.to === "/") return path === "/";
  return path === action.to || path.startsWith(`${action.to}/`);
}

/** Where pressing a route softkey leads: an active key with `activeTo` leaves its page again. */
export function softkeyTarget(action: RouteSoftkey, path: string): string {
  return isSoftkeyActive(action, path) && action.activeTo !== undefined ? action.activeTo : action.to;
}
