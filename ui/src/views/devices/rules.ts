// Input rules of a session as the devices panel lists, describes and builds them.
import { englishT, type TranslateFn } from "../../i18n/translator";
import type {
  DetectedInput,
  GameSession,
  HatDirection,
  InputRuleSource,
  InputRuleStatus,
  InputRuleMonitorEntry,
  SessionInputRule,
  SessionRuleComboOutput,
  SessionRuleOutput,
  SessionRuleSequenceStep,
  SessionRuleTrigger,
  VirtualInput,
} from "../../../generated/records";
import { absentOr, bool, entriesOf, nullOr, num, oneOf, recordOf, recordOrNull, text, type Check } from "../../stores/recordForm";

export type { DetectedInput };
export type RuleSource = InputRuleSource;

export type InputKind = "axis" | "button";

export const HAT_DIRECTIONS: readonly HatDirection[] = ["N", "NE", "E", "SE", "S", "SW", "W", "NW", "Center"];
const RULE_STATES: readonly InputRuleStatus[] = ["idle", "armed", "active", "fired", "cooling_down", "blocked"];

const isAxisOrButton = recordOf({ kind: oneOf(["axis", "button"]), device: text, index: num });
const isHatInput = recordOf({ kind: oneOf(["hat"]), device: text, index: num, direction: oneOf(HAT_DIRECTIONS) });
export const isDetectedInput: Check = (v) => isAxisOrButton(v) || isHatInput(v);

/** Learn mode's input, or null when it has another form. */
export const detectedInput = (value: unknown): DetectedInput | null => recordOrNull(value, isDetectedInput);

const SOURCE_MEMBERS = recordOf({ device: text, axis: absentOr(num), button: absentOr(num), hat: absentOr(num), direction: absentOr(oneOf(HAT_DIRECTIONS)) });
const SOURCE: Check = (v) => SOURCE_MEMBERS(v) && ["axis", "button", "hat"].some((kind) => num((v as Record<string, unknown>)[kind]));
const TRIGGER = recordOf({
  type: text,
  min_ms: absentOr(num),
  threshold: absentOr(num),
  min: absentOr(num),
  max: absentOr(num),
  timeout_ms: absentOr(nullOr(num)),
});
const OUTPUT = recordOf({ type: text, virtual_input_id: text });
const RULE = recordOf({ id: text, name: text, enabled: absentOr(bool), output: OUTPUT });
const isStandardRule = recordOf({ source: SOURCE, trigger: TRIGGER });
const isComboRule = recordOf({ modifier: SOURCE, target: SOURCE });
const isInputRule: Check = (v) => RULE(v) && (isStandardRule(v) || isComboRule(v));
const isVirtualInput = recordOf({ id: text, name: text, type: oneOf(["button", "axis"]) });
const isMonitorRow = recordOf({ rule_id: text, name: text, state: oneOf(RULE_STATES) });

/** The members of a session the rules read: a listed session or the answer of a save. */
export type RuleParts = { readonly [K in "virtual_inputs" | "input_rules"]?: unknown };

/** The session's rules; the session list only checks that this is a list, so an entry of another form is left out. */
export const ruleEntries = (session: RuleParts | null | undefined): SessionInputRule[] => entriesOf(session?.input_rules, isInputRule);
export const virtualInputEntries = (session: RuleParts | null | undefined): VirtualInput[] => entriesOf(session?.virtual_inputs, isVirtualInput);
/** The rule monitor's rows of an answer. */
export const monitorRows = (value: unknown): InputRuleMonitorEntry[] => entriesOf(value, isMonitorRow);

export function sourceOf(input: DetectedInput): RuleSource {
  if (input.kind === "axis") return { device: input.device, axis: input.index };
  if (input.kind === "hat") return { device: input.device, hat: input.index, direction: input.direction };
  return { device: input.device, button: input.index };
}

/** An axis gives the axis templates; a button or a hat the button templates. */
export const inputKind = (source: RuleSource): InputKind => ("axis" in source ? "axis" : "button");

export function sourceText(source: RuleSource, t: TranslateFn = englishT): string {
  if ("button" in source) return `${t("devices.buttonPrefix")} ${source.button}`;
  if ("axis" in source) return `${t("devices.axisPrefix")} ${source.axis}`;
  if ("hat" in source) return `${t("devices.hatPrefix")} ${source.hat} ${source.direction}`.trimEnd();
  return t("rules.input");
}

const percent = (v: number) => Math.round(v * 100);

export function triggerText(trigger: SessionRuleTrigger | undefined, t: TranslateFn = englishT): string {
  if (!trigger) return "";
  switch (trigger.type) {
    case "button_pressed":
      return t("rules.triggerPressed");
    case "button_released":
      return t("rules.triggerReleased");
    case "button_changed":
      return t("rules.triggerChanged");
    case "button_held":
      return `${t("rules.triggerHeldPrefix")} ${trigger.min_ms} ms`;
    case "axis_crosses_above":
      return `${t("rules.triggerAbovePrefix")} ${percent(trigger.threshold)}%`;
    case "axis_crosses_below":
      return `${t("rules.triggerBelowPrefix")} ${percent(trigger.threshold)}%`;
    case "axis_in_range":
      return `${t("rules.triggerInRangePrefix")} ${percent(trigger.min)}% ${t("rules.triggerRangeTo")} ${percent(trigger.max)}%`;
    case "sequence":
      return typeof trigger.timeout_ms === "number"
        ? `${t("rules.triggerSequence")} ${t("rules.triggerWithinPrefix")} ${trigger.timeout_ms} ms`
        : t("rules.triggerSequence");
    default:
      return String((trigger as { type: string }).type).replace(/_/g, " ");
  }
}

export function outputText(output: SessionRuleOutput | SessionRuleComboOutput, t: TranslateFn = englishT): string {
  switch (output.type) {
    case "tap_virtual_button":
      return t("rules.outputTap");
    case "hold_virtual_button":
      return t("rules.outputHold");
    case "release_virtual_button":
      return t("rules.outputRelease");
    case "toggle_virtual_button":
      return t("rules.outputToggle");
    default:
      return String(output.type).replace(/_/g, " ");
  }
}

/** The rule's input: its source, or the target of a modifier combination. */
export const ruleInput = (rule: SessionInputRule): RuleSource => ("source" in rule ? rule.source : rule.target);

const ruleTrigger = (rule: SessionInputRule): SessionRuleTrigger | undefined => ("trigger" in rule ? rule.trigger : undefined);

export function describeRule(rule: SessionInputRule, t: TranslateFn = englishT): string {
  return `${t("rules.when")} ${sourceText(ruleInput(rule), t)} ${triggerText(ruleTrigger(rule), t)} -> ${outputText(rule.output, t)}`;
}

export const ruleTriggerText = (rule: SessionInputRule, t: TranslateFn = englishT): string => triggerText(ruleTrigger(rule), t);

export function ruleOutputIds(rule: SessionInputRule): string[] {
  const id = rule.output.virtual_input_id;
  return id ? [id] : [];
}

export function rulesOnDevice(rules: readonly SessionInputRule[], device: string): SessionInputRule[] {
  return rules.filter((r) => ruleInput(r).device === device);
}

export function virtualInputName(virtualInputs: readonly VirtualInput[], id: string): string {
  return virtualInputs.find((v) => v.id === id)?.name || id;
}

export const isEnabled = (rule: Pick<SessionInputRule, "enabled">) => rule.enabled !== false;

const STATE_KEYS: Record<string, string> = {
  idle: "rules.stateIdle",
  armed: "rules.stateArmed",
  active: "rules.stateActive",
  fired: "rules.stateFired",
  cooling_down: "rules.stateCoolingDown",
  blocked: "rules.stateBlocked",
};

export const monitorStateText = (state: string, t: TranslateFn = englishT) => {
  const key = STATE_KEYS[state || "idle"];
  return key ? t(key) : state.replace(/_/g, " ");
};

export interface UsedBy {
  rules: string[];
  virtualInputs: string[];
  /** Virtual inputs that more than one of the device's rules emit. */
  duplicates: string[];
}

export function usedBy(rules: readonly SessionInputRule[], virtualInputs: readonly VirtualInput[]): UsedBy {
  const counts = new Map<string, number>();
  for (const rule of rules) for (const id of ruleOutputIds(rule)) counts.set(id, (counts.get(id) ?? 0) + 1);
  const ids = [...counts.keys()];
  return {
    rules: rules.map((r) => r.name),
    virtualInputs: ids.map((id) => virtualInputName(virtualInputs, id)),
    duplicates: ids.filter((id) => (counts.get(id) ?? 0) > 1).map((id) => virtualInputName(virtualInputs, id)),
  };
}

// ---- Templates and the rule wizard ------------------------------------------------------------

export type TemplateId = "flick_switch_pulse" | "two_position_switch" | "long_press" | "axis_as_button" | "pedal_tap_gesture" | "split_spring_axis";

export interface RuleTemplate {
  id: TemplateId;
  name: string;
  /** The keys of the name and the plain description the wizard shows. */
  nameKey: string;
  simpleKey: string;
  fields: string;
  description: string;
  simple: string;
  kind: InputKind;
  twoOutputs: boolean;
}

export const RULE_TEMPLATES: readonly RuleTemplate[] = [
  {
    id: "flick_switch_pulse",
    name: "Flick switch pulse",
    nameKey: "rules.flickName",
    simpleKey: "rules.flickSimple",
    fields: "Input button, output virtual button",
    description: "Either switch contact change sends one virtual tap.",
    simple: "Flip the switch either way and it sends one click.",
    kind: "button",
    twoOutputs: false,
  },
  {
    id: "two_position_switch",
    name: "Two-position switch",
    nameKey: "rules.twoPositionName",
    simpleKey: "rules.twoPositionSimple",
    fields: "Input button, output A, output B",
    description: "Pressed and released positions drive separate virtual buttons.",
    simple: "Switch down does one thing, switch up does something else.",
    kind: "button",
    twoOutputs: true,
  },
  {
    id: "long_press",
    name: "Long press",
    nameKey: "rules.longPressName",
    simpleKey: "rules.longPressSimple",
    fields: "Input button, short output, long output, hold duration",
    description: "Holds one virtual button while pressed; fires a second after the hold threshold.",
    simple: "Press and hold for one key. Keep holding past the limit and a second key also fires.",
    kind: "button",
    twoOutputs: true,
  },
  {
    id: "axis_as_button",
    name: "Axis as button",
    nameKey: "rules.axisButtonName",
    simpleKey: "rules.axisButtonSimple",
    fields: "Input axis, threshold, output virtual button",
    description: "Axis past a threshold holds a virtual button until release point.",
    simple: "Push the lever far enough and it acts like holding a button.",
    kind: "axis",
    twoOutputs: false,
  },
  {
    id: "pedal_tap_gesture",
    name: "Pedal tap gesture",
    nameKey: "rules.pedalTapName",
    simpleKey: "rules.pedalTapSimple",
    fields: "Input button, output virtual button, window",
    description: "A quick release and press fires one virtual tap.",
    simple: "Release and press again quickly — that double-move fires one click. Works for buttons and axis pedals.",
    kind: "axis",
    twoOutputs: false,
  },
  {
    id: "split_spring_axis",
    name: "Split spring axis",
    nameKey: "rules.splitSpringName",
    simpleKey: "rules.splitSpringSimple",
    fields: "Input axis, dead zone, output low, output high",
    description: "Negative and positive travel become separate virtual buttons.",
    simple: "For a lever that snaps back to center on its own. Each direction holds a different button while pushed.",
    kind: "axis",
    twoOutputs: true,
  },
];

export const templateOf = (id: TemplateId): RuleTemplate => RULE_TEMPLATES.find((t) => t.id === id) ?? RULE_TEMPLATES[0];

export function templatesFor(kind: InputKind): RuleTemplate[] {
  const order: Record<InputKind, TemplateId[]> = {
    axis: ["axis_as_button", "split_spring_axis", "pedal_tap_gesture"],
    button: ["flick_switch_pulse", "two_position_switch", "long_press"],
  };
  return order[kind].map(templateOf);
}

export interface RuleDraft {
  template: TemplateId;
  name: string;
  input: RuleSource;
  outputName: string;
  secondOutputName: string;
  threshold: number;
  releasePoint: number;
  durationMs: number;
  windowMs: number;
  deadZone: number;
}

export function newRuleDraft(template: TemplateId, input: RuleSource, t: TranslateFn = englishT): RuleDraft {
  const name = t(templateOf(template).nameKey);
  return {
    template,
    name,
    input,
    outputName: name,
    secondOutputName: t("rules.virtualInputB"),
    threshold: 0.7,
    releasePoint: 0.55,
    durationMs: 650,
    windowMs: 1000,
    deadZone: 0.12,
  };
}

export function canAddRule(draft: RuleDraft): boolean {
  if (!draft.input || !draft.outputName.trim()) return false;
  return !templateOf(draft.template).twoOutputs || draft.secondOutputName.trim() !== "";
}

/** Makes the ids of new rules, virtual inputs and blueprint controls: a slug, the time in base 36 and six random characters. */
export interface IdSource {
  now(): number;
  random(): number;
}
export const systemIds: IdSource = { now: () => Date.now(), random: () => Math.random() };

/** The most characters of an id the page makes: the engine's bound on a blueprint id it is given. */
export const MAX_ID_CHARACTERS = 256;

/** The lower-case ASCII letters and digits of a name, runs of anything else as one "-". */
export function slug(name: string): string {
  const s = name
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "");
  return s || "virtual-input";
}

export interface IdForm {
  /** Put before the slug, e.g. "control_". */
  prefix?: string;
  /** What joins the words of the slug, the time and the random characters. */
  joint?: "-" | "_";
}

/**
 * A new id from a name. The slug is cut so that the whole id stays within MAX_ID_CHARACTERS (it is
 * ASCII, so characters and bytes agree); the time and the random characters, never cut, keep ids
 * of names with one start apart.
 */
export function makeId(base: string, ids: IdSource = systemIds, { prefix = "", joint = "-" }: IdForm = {}): string {
  let tail = "";
  for (let i = 0; i < 6; i++) tail += Math.floor(ids.random() * 36).toString(36);
  const end = `${joint}${ids.now().toString(36)}${joint}${tail}`;
  const most = Math.max(1, MAX_ID_CHARACTERS - prefix.length - end.length);
  const cut = slug(base).slice(0, most).replace(/-+$/, "");
  return `${prefix}${cut.replace(/-/g, joint)}${end}`;
}

export interface BuiltRule {
  virtualInputs: VirtualInput[];
  rules: SessionInputRule[];
}

/** The virtual inputs and rules that a draft makes. */
export function buildRule(draft: RuleDraft, ids: IdSource = systemIds): BuiltRule {
  const template = templateOf(draft.template);
  const outputs = [draft.outputName.trim()];
  if (template.twoOutputs) outputs.push(draft.secondOutputName.trim());
  const virtualInputs = outputs.map((name): VirtualInput => ({ id: makeId(name, ids), name, type: "button" }));
  const [a, b] = virtualInputs.map((v) => v.id);
  const name = draft.name.trim() || template.name;
  const rule = (ruleName: string, trigger: SessionRuleTrigger, type: "tap_virtual_button" | "hold_virtual_button", output: string): SessionInputRule => ({
    id: makeId("rule", ids),
    name: ruleName,
    enabled: true,
    source: draft.input,
    trigger,
    output: { type, virtual_input_id: output },
  });
  const deadZone = Math.abs(draft.deadZone);
  switch (draft.template) {
    case "flick_switch_pulse":
      return { virtualInputs, rules: [rule(name, { type: "button_changed" }, "tap_virtual_button", a)] };
    case "two_position_switch":
      return {
        virtualInputs,
        rules: [
          rule(`${name} pressed`, { type: "button_pressed" }, "hold_virtual_button", a),
          rule(`${name} released`, { type: "button_released" }, "hold_virtual_button", b),
        ],
      };
    case "long_press":
      return {
        virtualInputs,
        rules: [
          rule(`${name} short`, { type: "button_pressed" }, "hold_virtual_button", a),
          rule(`${name} long`, { type: "button_held", min_ms: Math.round(draft.durationMs) }, "tap_virtual_button", b),
        ],
      };
    case "axis_as_button":
      return {
        virtualInputs,
        rules: [rule(name, { type: "axis_crosses_above", threshold: draft.threshold, release_point: draft.releasePoint }, "hold_virtual_button", a)],
      };
    case "pedal_tap_gesture": {
      const src = draft.input;
      const steps: SessionRuleSequenceStep[] =
        "axis" in src
          ? [
              { type: "axis_below", axis: src.axis, threshold: draft.threshold },
              { type: "axis_above", axis: src.axis, threshold: draft.threshold },
            ]
          : "button" in src
            ? [
                { type: "button_released", button: src.button },
                { type: "button_pressed", button: src.button },
              ]
            : [];
      return { virtualInputs, rules: [rule(name, { type: "sequence", timeout_ms: Math.round(draft.windowMs), steps }, "tap_virtual_button", a)] };
    }
    case "split_spring_axis":
      return {
        virtualInputs,
        rules: [
          rule(`${name} low`, { type: "axis_crosses_below", threshold: -deadZone, release_point: 0 }, "hold_virtual_button", a),
          rule(`${name} high`, { type: "axis_crosses_above", threshold: deadZone, release_point: 0 }, "hold_virtual_button", b),
        ],
      };
  }
}

/** The patch that stores a built rule: new virtual inputs whose ids are not there yet, rules appended. */
export function addRulePatch(session: Pick<GameSession, "virtual_inputs" | "input_rules">, built: BuiltRule): Pick<GameSession, "virtual_inputs" | "input_rules"> {
  const have = new Set(session.virtual_inputs.map((v) => v.id));
  return {
    virtual_inputs: [...session.virtual_inputs, ...built.virtualInputs.filter((v) => !have.has(v.id))],
    input_rules: [...session.input_rules, ...built.rules],
  };
}

// The edits below work on the session's whole list as stored, entries of any form kept as they are.

/** The rule of that id flipped, or set to `enabled` when given (the state the user chose). */
export function toggledRules(rules: readonly SessionInputRule[], id: string, enabled?: boolean): SessionInputRule[] {
  return rules.map((r) => (r.id === id ? { ...r, enabled: enabled ?? !isEnabled(r) } : r));
}

export function duplicatedRules(rules: readonly SessionInputRule[], id: string, ids: IdSource = systemIds): SessionInputRule[] {
  const source = rules.find((r) => r.id === id);
  if (!source) return [...rules];
  return [...rules, { ...structuredClone(source), id: makeId("rule", ids), name: `${source.name} copy` }];
}

export const withoutRule = (rules: readonly SessionInputRule[], id: string): SessionInputRule[] => rules.filter((r) => r.id !== id);
