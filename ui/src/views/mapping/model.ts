// The profile mapping view's rules: the profile's controls in the sections of its blueprint, the
// bindings list as the view reads and rewrites it, and the queue that saves each edit in turn.
import { errorText } from "../../api/invoke";
import { chord_label, type KeyLayout } from "../../keyboardLabels";
import type { GameProfile, GameProfileControl, ModeSuggestion } from "../../../generated/records";
import { deepEqual, isRecord, type JsonRecord } from "../../stores/json";
import { recordOf, recordOrNull, text } from "../../stores/recordForm";
import type { TranslateFn } from "../../i18n/translator";
import { sourceOf, type DetectedInput } from "../devices/rules";

export interface MappingGroup {
  id: string;
  name: string;
  controls: GameProfileControl[];
  /** Set on the groups the view makes itself. */
  fixed?: string;
}

export interface MappingSection {
  id: string;
  name: string;
  groups: MappingGroup[];
  /** Set on the sections the view makes itself. */
  fixed?: string;
}

// The sections and groups the view makes itself are named by the translation tables.
const FIXED_NAMES: Record<string, string> = {
  controls: "mapping.sectionControls",
  main: "mapping.groupMain",
  additional: "mapping.sectionAdditional",
  "additional-group": "mapping.groupProfileControls",
};
/** A section's or group's name as shown: the view's own names in the page's language. */
export const sectionName = (entry: MappingSection | MappingGroup, t: TranslateFn): string =>
  entry.fixed ? t(FIXED_NAMES[entry.fixed]) : entry.name;

// A blueprint group names its controls by entries {id, ...}; a bare id text is taken too.
const entryId = (entry: unknown): string | null => {
  if (typeof entry === "string") return entry;
  return isRecord(entry) && typeof entry.id === "string" ? entry.id : null;
};

/**
 * The profile's controls for choosing: by the valid tabs and groups of its mapping blueprint, each
 * control once and in its first place; the single "Controls" / "Main" section when no tab lists
 * any, else the unlisted controls in a last "Additional" section.
 */
export function profileSections(profile: GameProfile | null | undefined): MappingSection[] {
  if (!profile) return [];
  const controls = profile.controls;
  const byId = new Map(controls.map((c) => [c.id, c]));
  const listed = new Set<string>();
  const blueprint = isRecord(profile.mapping_blueprint) ? profile.mapping_blueprint : null;
  const tabs = Array.isArray(blueprint?.tabs) ? blueprint.tabs.filter(isRecord) : [];
  const sections: MappingSection[] = [];
  for (const tab of tabs) {
    if (typeof tab.id !== "string" || typeof tab.name !== "string" || !Array.isArray(tab.groups)) continue;
    const groups: MappingGroup[] = [];
    for (const group of tab.groups.filter(isRecord)) {
      const picked: GameProfileControl[] = [];
      for (const entry of Array.isArray(group.controls) ? group.controls : []) {
        const id = entryId(entry);
        const control = id === null ? undefined : byId.get(id);
        if (!control || listed.has(id as string)) continue;
        listed.add(id as string);
        picked.push(control);
      }
      if (picked.length > 0) groups.push({ id: String(group.id ?? ""), name: String(group.name ?? ""), controls: picked });
    }
    if (groups.length > 0) sections.push({ id: tab.id, name: tab.name, groups });
  }
  if (sections.length === 0) return [{ id: "controls", name: "Controls", fixed: "controls", groups: [{ id: "main", name: "Main", fixed: "main", controls }] }];
  const rest = controls.filter((c) => !listed.has(c.id));
  if (rest.length > 0)
    sections.push({ id: "additional", name: "Additional", fixed: "additional", groups: [{ id: "additional", name: "Profile controls", fixed: "additional-group", controls: rest }] });
  return sections;
}

/** The control's key as the interface labels it: its chord, or an axis's two chords. */
export function controlKeyText(control: GameProfileControl, layout: KeyLayout): string {
  if (control.control_type === "axis" && control.keys) {
    const up = chord_label(control.keys.increase, layout);
    const down = chord_label(control.keys.decrease, layout);
    return up || down ? `${up} / ${down}` : "";
  }
  return chord_label(control.key, layout);
}

/**
 * The stored bindings as a list. The engine also reads the "bindings" member of an object, so a
 * list kept there is taken too; any other value holds none.
 */
export function bindingList(value: unknown): unknown[] {
  if (Array.isArray(value)) return value;
  return isRecord(value) && Array.isArray(value.bindings) ? value.bindings : [];
}

/** What a save sends: the list, in the object that held it when the stored value was one. */
export const bindingsValue = (stored: unknown, list: unknown[]): unknown =>
  isRecord(stored) && Array.isArray(stored.bindings) ? { ...stored, bindings: list } : list;

/**
 * A stored binding. Free-form: the profile keeps its bindings as they were sent, unchecked, and
 * reads them only when a session starts, so the view takes any object with a source and a target
 * and writes back what it does not change as it came.
 */
export type BindingEntry = JsonRecord;

/** A binding the view shows and edits: an object with a source and a target. */
export const isBinding = (entry: unknown): entry is BindingEntry => isRecord(entry) && "source" in entry && "target" in entry;

// The names a binding may drive a control by: its id, and an axis control's step targets.
function controlNames(control: GameProfileControl): Set<string> {
  const id = control.id;
  const names = new Set([id]);
  if (control.keys) names.add(control.keys.increase_target).add(control.keys.decrease_target).add(`${id}_increase`).add(`${id}_decrease`);
  return names;
}

export interface PlacedBinding {
  /** The binding's place in the whole list. */
  index: number;
  binding: BindingEntry;
}

/** The bindings that drive a control, by the name they resolve by (`control`, else `target`). */
export function bindingsOf(list: readonly unknown[], control: GameProfileControl): PlacedBinding[] {
  const names = controlNames(control);
  const out: PlacedBinding[] = [];
  list.forEach((entry, index) => {
    if (!isBinding(entry)) return;
    const name = typeof entry.control === "string" ? entry.control : entry.target;
    if (typeof name === "string" && names.has(name)) out.push({ index, binding: entry });
  });
  return out;
}

export type { ModeSuggestion };

const isSuggestion = recordOf({ mode: text, reason: text, parameters: isRecord });
/** The suggestion of an answer, or null when it has another form. */
export const suggestionOf = (value: unknown): ModeSuggestion | null => recordOrNull(value, isSuggestion);

/** A detected input as commands take it: a hat's direction only for a hat. */
export const inputArgument = (input: DetectedInput): DetectedInput =>
  input.kind === "hat" ? { kind: input.kind, device: input.device, index: input.index, direction: input.direction } : { kind: input.kind, device: input.device, index: input.index };

/** How a binding's output reaches the game: the control's key, or a write to its endpoint. */
export type OutputMode = "keyboard" | "direct";

// The modes whose output is a lever position, which a write to the endpoint takes as it is.
const POSITION_MODES = new Set(["direct_absolute", "direct_bipolar", "unipolar_from_bipolar"]);

/** The outputs a control offers: its key (or an axis's two keys), and its endpoint where it names one. */
export function outputChoices(control: GameProfileControl): OutputMode[] {
  const out: OutputMode[] = [];
  if (control.key || control.keys) out.push("keyboard");
  if (control.endpoint) out.push("direct");
  return out;
}

/** The output a new binding starts with: the endpoint for a lever position, or when the control has no key. */
export function suggestedOutput(control: GameProfileControl, suggestion: ModeSuggestion): OutputMode {
  const choices = outputChoices(control);
  if (!choices.includes("direct")) return "keyboard";
  return POSITION_MODES.has(suggestion.mode) || !choices.includes("keyboard") ? "direct" : "keyboard";
}

/**
 * A new binding of the input to the control, in the suggested mode with its parameters and with
 * its output; keyboard output is the stored form's default and is left out.
 */
export function newBinding(controlId: string, input: DetectedInput, suggestion: ModeSuggestion, output: OutputMode = "keyboard"): BindingEntry {
  const binding: BindingEntry = { source: sourceOf(input), target: controlId, mode: { ...suggestion.parameters, type: suggestion.mode } };
  if (output !== "keyboard") binding.output_mode = output;
  return binding;
}

/** The stored binding's output, as the engine reads it (keyboard when none is given). */
export const bindingOutput = (binding: BindingEntry): string => (typeof binding.output_mode === "string" ? binding.output_mode : "keyboard");

const sameSource = (a: unknown, b: unknown): boolean =>
  isRecord(a) && isRecord(b) && ["device", "axis", "button", "hat", "direction"].every((k) => a[k] === b[k]);

// What makes two bindings act on the same event: their input, and the input held with it.
const inputIdentity = (binding: BindingEntry): string => {
  const source = isRecord(binding.source) ? binding.source : {};
  return JSON.stringify([...["device", "axis", "button", "hat", "direction"].map((k) => source[k] ?? null), binding.modified ?? null]);
};

/**
 * For each binding whose input also drives other controls, their names: every binding of one
 * input acts, in list order, so one press of a button bound twice drives both controls. One pass
 * over the controls and one over the list.
 */
export function drivenTogether(list: readonly unknown[], controls: readonly GameProfileControl[]): Map<BindingEntry, string[]> {
  const controlByName = new Map<string, GameProfileControl>();
  for (const control of controls) for (const name of controlNames(control)) if (!controlByName.has(name)) controlByName.set(name, control);
  const byInput = new Map<string, Array<{ binding: BindingEntry; control: GameProfileControl }>>();
  for (const entry of list) {
    if (!isBinding(entry)) continue;
    const name = typeof entry.control === "string" ? entry.control : entry.target;
    const control = typeof name === "string" ? controlByName.get(name) : undefined;
    if (!control) continue;
    const key = inputIdentity(entry);
    const group = byInput.get(key);
    if (group) group.push({ binding: entry, control });
    else byInput.set(key, [{ binding: entry, control }]);
  }
  const out = new Map<BindingEntry, string[]>();
  for (const group of byInput.values()) {
    if (group.length < 2) continue;
    for (const { binding, control } of group) {
      const others = [...new Set(group.filter((g) => g.control !== control).map((g) => g.control.name))];
      if (others.length > 0) out.set(binding, others);
    }
  }
  return out;
}

/** The list with the binding added; a binding of the same input to the same control is replaced in its place. */
export function withBinding(list: readonly unknown[], binding: BindingEntry): unknown[] {
  const same = list.findIndex((e) => isBinding(e) && e.target === binding.target && sameSource(e.source, binding.source));
  return same < 0 ? [...list, binding] : list.map((e, i) => (i === same ? binding : e));
}

/** The list without the first entry equal to the binding; the others keep their order. */
export function withoutBinding(list: readonly unknown[], binding: unknown): unknown[] {
  const at = list.findIndex((e) => deepEqual(e, binding));
  return at < 0 ? [...list] : list.filter((_, i) => i !== at);
}

/** What the view knows of a device: its name, and whether it is connected now. */
export type DeviceLookup = (id: string) => { name: string | null; connected: boolean };

/**
 * An input as the view names it: the device's name (marked when it is not connected), then the
 * kind and number. A device never seen since the start has no name to show.
 */
export function sourceLabel(source: unknown, device: DeviceLookup, t: TranslateFn): string {
  if (!isRecord(source)) return "";
  let input = "";
  if (typeof source.button === "number") input = `${t("mapping.button")} ${source.button}`;
  else if (typeof source.axis === "number") input = `${t("mapping.axis")} ${source.axis}`;
  else if (typeof source.hat === "number") input = `${t("mapping.hat")} ${source.hat} ${String(source.direction ?? "")}`.trimEnd();
  const id = typeof source.device === "string" ? source.device : "";
  let name = "";
  if (id) {
    const known = device(id);
    name = known.connected ? (known.name ?? id) : `${known.name ?? t("mapping.unknownDevice")} (${t("mapping.notConnected")})`;
  }
  return [name, input].filter(Boolean).join(" · ");
}

// The binding modes of the stored form, each named by the translation tables.
const MODE_NAMES = new Set([
  "direct_absolute",
  "direct_bipolar",
  "unipolar_from_bipolar",
  "rate_control",
  "spring_detent",
  "spring_mode",
  "incremental",
  "relative",
  "snap_positions",
  "notch_keyboard",
  "momentary",
  "toggle",
  "macro",
]);

/** A binding mode's name in the page's language; a name the view does not know, as it is written. */
export const modeName = (type: string, t: TranslateFn): string => (MODE_NAMES.has(type) ? t(`mapping.mode.${type.replace(/_([a-z])/g, (_, c: string) => c.toUpperCase())}`) : type.replace(/_/g, " "));

// The engine's reasons for a suggestion (its axis texts have a dash of either kind), each named
// by the translation tables.
const REASONS: Record<string, string> = {
  "button input detected": "mapping.reason.button",
  "hat input detected": "mapping.reason.hat",
  "axis input detected - no calibration available": "mapping.reason.axisUncalibrated",
  "axis input detected - calibrated as sprung": "mapping.reason.axisSprung",
  "axis input detected - calibrated as absolute": "mapping.reason.axisAbsolute",
};

/** A suggestion's reason in the page's language; a reason the view does not know, as it came. */
export function reasonText(reason: string, t: TranslateFn): string {
  const key = REASONS[reason.replace(" \u2014 ", " - ")];
  return key ? t(key) : reason;
}

export const bindingModeText = (binding: BindingEntry, t: TranslateFn): string => {
  const type = isRecord(binding.mode) ? binding.mode.type : undefined;
  return typeof type === "string" ? modeName(type, t) : "";
};

export type Edit = (bindings: unknown[]) => unknown[];

/**
 * Saves edits one after another, each applied to the list the last save answered, so that no
 * edit is lost to one still under way. A failed save keeps the last saved list.
 */
export class BindingsQueue {
  private chain: Promise<void> = Promise.resolve();
  private pending = 0;

  constructor(
    private saved: unknown[],
    private readonly save: (bindings: unknown[]) => Promise<unknown>,
    private readonly report: (event: { saved: unknown[]; listing: unknown } | { error: string }, busy: boolean) => void,
    /** What the queue saves to, so that a view can tell whether it still serves the same profile. */
    readonly key = "",
  ) {}

  get busy(): boolean {
    return this.pending > 0;
  }

  /** The list the next edit builds on, while nothing is being saved. */
  rebase(bindings: unknown[]): void {
    if (this.pending === 0) this.saved = bindings;
  }

  enqueue(edit: Edit): Promise<void> {
    this.pending += 1;
    this.chain = this.chain.then(async () => {
      const next = edit(this.saved);
      try {
        const listing = await this.save(next);
        this.saved = isRecord(listing) && "bindings" in listing ? bindingList(listing.bindings) : next;
        this.pending -= 1;
        this.report({ saved: this.saved, listing }, this.pending > 0);
      } catch (error) {
        this.pending -= 1;
        this.report({ error: errorText(error) }, this.pending > 0);
      }
    });
    return this.chain;
  }
}
