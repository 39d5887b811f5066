// The custom dashboard of a keyboard game: buttons made from the game profile's controls, laid on
// a grid of 12 columns and stored per session in the settings' interface section.
import type { CustomDashboardButton, CustomDashboardConfig, GameProfile, GameProfileControl, Settings } from "../../../generated/records";
import { englishT, type TranslateFn } from "../../i18n/translator";
import { isRecord } from "../../stores/json";

export type ButtonVariant = "axis_increase" | "axis_decrease" | "button";

export interface DashboardEntry {
  id: string;
  control_id: string;
  action: string;
  label: string;
  variant: ButtonVariant;
}

export interface PlacedControl extends DashboardEntry {
  column: number;
  row: number;
  width: number;
  height: number;
  title?: string;
  subtitle?: string;
  color?: string;
  font_size?: number;
}

export interface CustomDashboard {
  columns: number;
  controls: PlacedControl[];
}

export const DEFAULT_COLUMNS = 12;
export const FONT_SIZES = [10, 11, 12, 13, 14, 16, 18, 20, 22] as const;
export const DEFAULT_FONT_SIZE = 13;
export const SWATCHES = ["#f59e0b", "#10b981", "#3b82f6", "#ef4444", "#8b5cf6", "#06b6d4"] as const;

/** The buttons a profile offers: two per axis control with axis keys, one per other control with a key (an axis with a key but no axis keys included). */
export function dashboardEntries(profile: GameProfile | null | undefined): DashboardEntry[] {
  const out: DashboardEntry[] = [];
  for (const { id, name, control_type, keys, key } of profile?.controls ?? []) {
    if (control_type === "axis" && keys) {
      out.push({ id: `${id}:increase`, control_id: id, action: keys.increase_target, label: `${name} +`, variant: "axis_increase" });
      out.push({ id: `${id}:decrease`, control_id: id, action: keys.decrease_target, label: `${name} -`, variant: "axis_decrease" });
    } else if (key) {
      out.push({ id: `${id}:button`, control_id: id, action: id, label: name, variant: "button" });
    }
  }
  return out;
}

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const clamp = (v: unknown, lo: number, hi: number) => (finite(v) ? Math.min(hi, Math.max(lo, Math.round(v))) : lo);

/** Width 2 to 12, height 1 to 2, column 1 to 13 minus the width, row 1 to 99; each rounded. */
export function clampPlace<T extends Pick<PlacedControl, "column" | "row" | "width" | "height">>(c: T): T {
  const width = clamp(c.width, 2, 12);
  return { ...c, width, height: clamp(c.height, 1, 2), column: clamp(c.column, 1, 13 - width), row: clamp(c.row, 1, 99) };
}

/** Four buttons to a row, each three columns wide. */
export function defaultPlace(n: number): Pick<PlacedControl, "column" | "row" | "width" | "height"> {
  return { column: (n % 4) * 3 + 1, row: Math.floor(n / 4) + 1, width: 3, height: 1 };
}

export function storedDashboard(settings: Settings | null, sessionId: string): CustomDashboardConfig | null {
  return settings?.ui.custom_dashboards[sessionId] ?? null;
}

/**
 * The dashboard of a session: each stored control whose button still exists, in stored order,
 * with the button's current action, label and variant and its own place and style.
 */
export function buildDashboard(stored: CustomDashboardConfig | null, entries: readonly DashboardEntry[]): CustomDashboard {
  const byId = new Map(entries.map((e) => [e.id, e]));
  const columns = finite(stored?.columns) ? stored.columns : DEFAULT_COLUMNS;
  const saved = Array.isArray(stored?.controls) ? stored.controls.filter(isRecord) : [];
  const controls: PlacedControl[] = [];
  for (const s of saved) {
    const entry = byId.get(String(s.id));
    if (!entry) continue;
    const place = finite(s.column) || finite(s.row) ? { column: s.column, row: s.row, width: s.width, height: s.height } : defaultPlace(controls.length);
    const control: PlacedControl = { ...entry, ...clampPlace(place as PlacedControl) };
    if (typeof s.title === "string" && s.title) control.title = s.title;
    if (typeof s.subtitle === "string" && s.subtitle) control.subtitle = s.subtitle;
    if (typeof s.color === "string" && s.color) control.color = s.color;
    if (finite(s.font_size)) control.font_size = s.font_size;
    controls.push(control);
  }
  return { columns, controls };
}

export function overlaps(a: PlacedControl, b: PlacedControl): boolean {
  return a.column < b.column + b.width && a.column + a.width > b.column && a.row < b.row + b.height && a.row + a.height > b.row;
}

/** The ids of every control that overlaps another. */
export function overlapping(dashboard: CustomDashboard): Set<string> {
  const out = new Set<string>();
  const list = dashboard.controls;
  for (let i = 0; i < list.length; i++)
    for (let j = i + 1; j < list.length; j++)
      if (overlaps(list[i], list[j])) {
        out.add(list[i].id);
        out.add(list[j].id);
      }
  return out;
}

function change(dashboard: CustomDashboard, id: string, edit: (c: PlacedControl) => PlacedControl): CustomDashboard {
  return { ...dashboard, controls: dashboard.controls.map((c) => (c.id === id ? clampPlace(edit({ ...c })) : c)) };
}

export const moveBy = (d: CustomDashboard, id: string, columns: number, rows: number) =>
  change(d, id, (c) => ({ ...c, column: c.column + columns, row: c.row + rows }));
export const moveTo = (d: CustomDashboard, id: string, column: number, row: number) => change(d, id, (c) => ({ ...c, column, row }));
export const widenBy = (d: CustomDashboard, id: string, by: number) => change(d, id, (c) => ({ ...c, width: c.width + by }));

export function styleControl(d: CustomDashboard, id: string, style: Partial<Pick<PlacedControl, "title" | "subtitle" | "color" | "font_size">>): CustomDashboard {
  return change(d, id, (c) => {
    const next: PlacedControl = { ...c, ...style };
    for (const key of ["title", "subtitle", "color", "font_size"] as const) if (next[key] === undefined || next[key] === "") delete next[key];
    return next;
  });
}

/** The next font size up or down the list; from a size not in the list, larger is 14 and smaller 12. */
export function stepFontSize(current: number | undefined, direction: 1 | -1): number {
  const size = current ?? DEFAULT_FONT_SIZE;
  const at = (FONT_SIZES as readonly number[]).indexOf(size);
  if (at < 0) return direction > 0 ? 14 : 12;
  return FONT_SIZES[Math.min(FONT_SIZES.length - 1, Math.max(0, at + direction))];
}

export function subtitleOf(control: Pick<PlacedControl, "subtitle" | "variant">, t: TranslateFn = englishT): string {
  if (control.subtitle) return control.subtitle;
  return t(control.variant === "axis_increase" ? "customDashboard.increase" : control.variant === "axis_decrease" ? "customDashboard.decrease" : "customDashboard.hold");
}

/** The stored form of a dashboard: only the keys the settings hold. */
export function storedForm(d: CustomDashboard): CustomDashboardConfig {
  return {
    columns: d.columns,
    controls: d.controls.map((c) => {
      const out: CustomDashboardButton = {
        id: c.id,
        control_id: c.control_id,
        action: c.action,
        label: c.label,
        variant: c.variant,
        column: c.column,
        row: c.row,
        width: c.width,
        height: c.height,
      };
      if (c.title) out.title = c.title;
      if (c.subtitle) out.subtitle = c.subtitle;
      if (c.color) out.color = c.color;
      if (c.font_size !== undefined) out.font_size = c.font_size;
      return out;
    }),
  };
}

/** The settings with one session's dashboard replaced and the other sessions' kept. */
export function withDashboard(settings: Settings, sessionId: string, dashboard: CustomDashboard): Settings {
  const { ui } = settings;
  return { ...settings, ui: { ...ui, custom_dashboards: { ...ui.custom_dashboards, [sessionId]: storedForm(dashboard) } } };
}

/** How far a drag moved, in whole cells. */
export function dragCells(
  dx: number,
  dy: number,
  grid: { width: number; gap: number; columns: number },
  control: { height: number; rows: number },
): { columns: number; rows: number } {
  const columnStep = (grid.width - grid.gap * (grid.columns - 1)) / grid.columns + grid.gap;
  const rowStep = control.height / control.rows + grid.gap;
  // `|| 0` turns a rounded -0 into 0.
  return { columns: Math.round(dx / columnStep) || 0, rows: Math.round(dy / rowStep) || 0 };
}

export interface ChooserGroup {
  id: string;
  name: string;
  controls: GameProfileControl[];
}

export interface ChooserSection {
  id: string;
  name: string;
  groups: ChooserGroup[];
}

/**
 * The profile's controls grouped for choosing: by the tabs and groups of its mapping blueprint,
 * each control once; controls listed nowhere go to a last "Additional" section.
 */
export function chooserSections(profile: GameProfile | null | undefined): ChooserSection[] {
  if (!profile) return [];
  const controls = profile.controls;
  const byId = new Map(controls.map((c) => [c.id, c]));
  const listed = new Set<string>();
  const tabs = isRecord(profile.mapping_blueprint) && Array.isArray(profile.mapping_blueprint.tabs) ? profile.mapping_blueprint.tabs.filter(isRecord) : [];
  const sections: ChooserSection[] = [];
  for (const tab of tabs) {
    if (typeof tab.id !== "string" || typeof tab.name !== "string" || !Array.isArray(tab.groups)) continue;
    const groups: ChooserGroup[] = [];
    for (const g of tab.groups.filter(isRecord)) {
      const picked: GameProfileControl[] = [];
      for (const entry of Array.isArray(g.controls) ? g.controls : []) {
        // Blueprint controls are records with an id; a bare id names one too.
        const id = typeof entry === "string" ? entry : isRecord(entry) && typeof entry.id === "string" ? entry.id : null;
        const control = id === null ? undefined : byId.get(id);
        if (id === null || !control || listed.has(id)) continue;
        listed.add(id);
        picked.push(control);
      }
      if (picked.length > 0) groups.push({ id: String(g.id ?? ""), name: String(g.name ?? ""), controls: picked });
    }
    if (groups.length > 0) sections.push({ id: tab.id, name: tab.name, groups });
  }
  if (sections.length === 0) return controls.length > 0 ? [{ id: "controls", name: "Controls", groups: [{ id: "main", name: "Main", controls }] }] : [];
  const rest = controls.filter((c) => !listed.has(c.id));
  if (rest.length > 0) sections.push({ id: "additional", name: "Additional", groups: [{ id: "additional", name: "Profile controls", controls: rest }] });
  return sections;
}

/** The buttons of one control. */
export const controlEntries = (profile: GameProfile | null | undefined, controlId: string): DashboardEntry[] =>
  dashboardEntries(profile).filter((e) => e.control_id === controlId);

export const isControlShown = (d: CustomDashboard, controlId: string): boolean => d.controls.some((c) => c.control_id === controlId);

/** Removes the control's buttons; when shown, appends each at the default place of its new position. */
export function setControlShown(d: CustomDashboard, entries: readonly DashboardEntry[], controlId: string, shown: boolean): CustomDashboard {
  const before = new Set(d.controls.map((c) => c.id));
  const controls = d.controls.filter((c) => c.control_id !== controlId);
  if (shown)
    for (const e of entries.filter((x) => x.control_id === controlId && !before.has(x.id))) controls.push({ ...e, ...defaultPlace(controls.length) });
  return { ...d, controls };
}

export const EMPTY_DASHBOARD: CustomDashboard = { columns: DEFAULT_COLUMNS, controls: [] };
