// The blueprint view's rules: the sections, groups and control entries of a profile's mapping
// blueprint, the control form, and which commands a saved form needs.
import type { AxisKeys, CatalogControlView, ControlCatalogView, GameProfile, GameProfileControl, KeyChord } from "../../../generated/records";
import { deepEqual } from "../../stores/json";
import { bool, type Check, entriesOf, listOf, nullOr, recordOf, recordOrNull, text } from "../../stores/recordForm";
import { makeId, type IdSource, systemIds } from "../devices/rules";

export interface BlueprintEntry {
  id: string;
  name: string;
}

export interface BlueprintGroup {
  id: string;
  name: string;
  entries: BlueprintEntry[];
}

export interface BlueprintSection {
  id: string;
  name: string;
  groups: BlueprintGroup[];
}

// The stored blueprint is free JSON: stock and imported files hold members and entries of their
// own, which the engine keeps. The view takes each section, group and control that has a text id,
// and reads only its name and the items under it.
interface StoredItem {
  id: string;
  name?: unknown;
  groups?: unknown;
  controls?: unknown;
}
const isStoredItem = recordOf({ id: text });
const storedItems = (v: unknown): StoredItem[] => entriesOf(v, isStoredItem);
const nameOf = (item: StoredItem): string => String(item.name ?? item.id);

/** The blueprint as stored: every section and group with a text id, empty ones included. */
export function blueprintSections(profile: GameProfile | null | undefined): BlueprintSection[] {
  const blueprint = recordOrNull<{ tabs?: unknown }>(profile?.mapping_blueprint, recordOf());
  return storedItems(blueprint?.tabs).map((tab) => ({
    id: tab.id,
    name: nameOf(tab),
    groups: storedItems(tab.groups).map((g) => ({
      id: g.id,
      name: nameOf(g),
      entries: storedItems(g.controls).map((c) => ({ id: c.id, name: nameOf(c) })),
    })),
  }));
}


/** A chord as the form edits it: its modifiers always listed. */
export interface Chord {
  code: string;
  modifiers: string[];
}

export const chordOf = (chord: KeyChord | undefined): Chord | null => (chord ? { code: chord.code, modifiers: chord.modifiers ?? [] } : null);

/** A KeyChord as the blueprint commands take it, with whichever key name the form offers. */
export type ChordArgument = { code: string; modifiers?: string[] };

/** The axis keys as the blueprint commands take them. */
export type AxisKeysArgument = Omit<AxisKeys, "increase" | "decrease" | "step_size" | "deadzone"> &
  Partial<Pick<AxisKeys, "step_size" | "deadzone">> & { increase: ChordArgument; decrease: ChordArgument };

/** The form in which a command takes a chord: modifiers only when there are some. */
export const chordArgument = (chord: Chord): ChordArgument => (chord.modifiers.length > 0 ? { code: chord.code, modifiers: chord.modifiers } : { code: chord.code });

export type Behavior = "" | "tap" | "hold" | "repeat";

export interface ControlForm {
  name: string;
  control_type: "button" | "axis";
  /** The endpoint's name, or "" for none. */
  endpoint: string;
  key: Chord | null;
  behavior: Behavior;
  increase: Chord | null;
  decrease: Chord | null;
  increase_target: string;
  decrease_target: string;
  /** Kept as stored; the form does not edit them. */
  step_size?: number;
  deadzone?: number;
}

export const emptyForm = (): ControlForm => ({
  name: "",
  control_type: "button",
  endpoint: "",
  key: null,
  behavior: "tap",
  increase: null,
  decrease: null,
  increase_target: "",
  decrease_target: "",
});

export function formOf(control: GameProfileControl): ControlForm {
  const keys = control.keys;
  return {
    name: control.name,
    control_type: control.control_type,
    endpoint: control.endpoint ?? "",
    key: chordOf(control.key),
    behavior: control.behavior ?? "",
    increase: chordOf(keys?.increase),
    decrease: chordOf(keys?.decrease),
    increase_target: keys?.increase_target ?? "",
    decrease_target: keys?.decrease_target ?? "",
    step_size: keys?.step_size,
    deadzone: keys?.deadzone,
  };
}

/** Whether the form has what the engine's control checks ask for. */
export function formComplete(form: ControlForm): boolean {
  if (!form.name.trim()) return false;
  if (form.control_type === "button") return form.key !== null;
  return form.increase !== null && form.decrease !== null && form.increase_target.trim() !== "" && form.decrease_target.trim() !== "";
}

/** The key assignment of a form: the button's key and behaviour, or the axis's keys (which press by repeat). */
export function keyAssignment(form: ControlForm): { key: ChordArgument | null; behavior: Behavior | null; keys: AxisKeysArgument | null } {
  if (form.control_type === "button") return { key: form.key ? chordArgument(form.key) : null, behavior: form.behavior || null, keys: null };
  if (!form.increase || !form.decrease) return { key: null, behavior: null, keys: null };
  const keys: AxisKeysArgument = {
    increase: chordArgument(form.increase),
    decrease: chordArgument(form.decrease),
    increase_target: form.increase_target,
    decrease_target: form.decrease_target,
  };
  if (form.step_size !== undefined) keys.step_size = form.step_size;
  if (form.deadzone !== undefined) keys.deadzone = form.deadzone;
  return { key: null, behavior: null, keys };
}

/** The draft of add_blueprint_control: the control's members, null where it has none. */
export interface ControlDraftArgument {
  id: string;
  name: string;
  control_type: ControlForm["control_type"];
  endpoint: string | null;
  key: ChordArgument | null;
  behavior: Behavior | null;
  keys: AxisKeysArgument | null;
}

/** The draft of a new control, under an id of the view's own making. */
export function controlDraft(form: ControlForm, ids: IdSource = systemIds): ControlDraftArgument {
  const assignment = keyAssignment(form);
  return {
    id: makeId(form.name, ids, { prefix: "control_", joint: "_" }),
    name: form.name.trim(),
    control_type: form.control_type,
    endpoint: form.endpoint || null,
    key: assignment.key,
    behavior: assignment.behavior,
    keys: assignment.keys,
  };
}

export interface ControlEdit {
  /** Present when the endpoint changed: the new one, or null to clear it. */
  endpoint?: string | null;
  /** Present when a key, the behaviour or the axis keys changed. */
  assignment?: ReturnType<typeof keyAssignment>;
}

/** What saving the form changes of the control, in the order the commands run. */
export function controlEdit(before: ControlForm, after: ControlForm): ControlEdit {
  const edit: ControlEdit = {};
  if (before.endpoint !== after.endpoint) edit.endpoint = after.endpoint || null;
  const a = keyAssignment(before);
  const b = keyAssignment(after);
  if (!deepEqual(a, b)) edit.assignment = b;
  return edit;
}

const catalogControlForm: Check = recordOf({
  id: text,
  name: text,
  kind: text,
  key_hint: text,
  input_identifier: nullOr(text),
  split_targets: (v) => listOf(catalogControlForm)(v),
});
const catalogForm = listOf(recordOf({ id: text, name: text, groups: listOf(recordOf({ id: text, name: text, default_open: bool, controls: listOf(catalogControlForm) })) }));

/** The control catalog of get_control_catalog's answer, also in its text form; null when it has another form. */
export const controlCatalogOf = (v: unknown): ControlCatalogView | null => recordOrNull(typeof v === "string" ? safeParse(v) : v, catalogForm);

/** The endpoint names a Train Sim World session offers: every input identifier of the control catalog. */
export function catalogEndpoints(catalog: ControlCatalogView): string[] {
  const names = new Set<string>();
  const visit = (control: CatalogControlView) => {
    if (control.input_identifier) names.add(control.input_identifier);
    control.split_targets.forEach(visit);
  };
  for (const tab of catalog) for (const group of tab.groups) group.controls.forEach(visit);
  return [...names];
}

function safeParse(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

/** How many sections the blueprint view draws at a time. */
export const SECTIONS_PER_PAGE = 20;

/** The page of sections shown, clamped to the pages there are, and the sections on it [from, to). */
export function sectionPage(count: number, wanted: number): { page: number; pages: number; from: number; to: number } {
  const pages = Math.max(1, Math.ceil(count / SECTIONS_PER_PAGE));
  const page = Math.min(Math.max(0, Math.floor(wanted)), pages - 1);
  const from = page * SECTIONS_PER_PAGE;
  return { page, pages, from, to: Math.min(count, from + SECTIONS_PER_PAGE) };
}
