// The three-step wizard that turns a control the user moves into input rules with virtual outputs.
import { useEffect, useRef, useState } from "react";
import { useLearnMode } from "../../hooks/useLearnMode";
import { useI18n } from "../../i18n/LanguageProvider";
import { Dialog } from "../common/Dialog";
import type { SessionEdit } from "./edits";
import type { DeviceLive } from "./model";
import { initialPreview, longPressText, nextExpiry, signed, splitLit, stepPreview, type PreviewState } from "./previews";
import {
  addRulePatch,
  buildRule,
  canAddRule,
  inputKind,
  newRuleDraft,
  sourceOf,
  sourceText,
  templateOf,
  templatesFor,
  type RuleDraft,
  type RuleSource,
} from "./rules";

export interface RuleWizardProps {
  liveFor(device: string): DeviceLive;
  tickSerial: number;
  edit: SessionEdit;
  onClose(): void;
}

function sourceValue(source: RuleSource, live: DeviceLive): { value: number; pressed: boolean } {
  if ("axis" in source) {
    const value = live.axis(source.axis).calibrated;
    return { value, pressed: false };
  }
  if ("hat" in source) {
    const pressed = live.hat(source.hat) === source.direction;
    return { value: pressed ? 1 : 0, pressed };
  }
  const pressed = live.button(source.button).pressed;
  return { value: pressed ? 1 : 0, pressed };
}

function usePreview(draft: RuleDraft, live: DeviceLive | null, tickSerial: number): { state: PreviewState; value: number; pressed: boolean; now: number } {
  const state = useRef<PreviewState>(initialPreview());
  const stepped = useRef<{ serial: number; draft: RuleDraft | null }>({ serial: -1, draft: null });
  const [, redraw] = useState(0);
  const input = live ? sourceValue(draft.input, live) : { value: 0, pressed: false };
  const now = Date.now();
  // Stepped once per live tick (and when the draft changes), while drawing, so that the preview
  // shows the tick it was drawn for.
  if (stepped.current.serial !== tickSerial || stepped.current.draft !== draft) {
    if (stepped.current.draft?.template !== draft.template) state.current = initialPreview();
    state.current = stepPreview(state.current, draft, { ...input, now });
    stepped.current = { serial: tickSerial, draft };
  }
  const expiry = nextExpiry(state.current, draft, now);
  useEffect(() => {
    if (expiry === null) return undefined;
    const timer = setTimeout(() => redraw((n) => n + 1), Math.max(0, expiry - Date.now()) + 1);
    return () => clearTimeout(timer);
  }, [expiry]);
  return { state: state.current, ...input, now };
}

function Lamp({ label, lit }: { label: string; lit: boolean }) {
  return (
    <span className="tessaly-lamp" data-lit={lit ? "true" : "false"}>
      {label}
    </span>
  );
}

function Preview({ draft, live, tickSerial }: { draft: RuleDraft; live: DeviceLive | null; tickSerial: number }) {
  const { t } = useI18n();
  const { state, value, pressed, now } = usePreview(draft, live, tickSerial);
  const a = draft.outputName.trim() || "A";
  const b = draft.secondOutputName.trim() || "B";
  switch (draft.template) {
    case "axis_as_button": {
      const pos = (v: number) => `${((Math.max(-1, Math.min(1, v)) + 1) / 2) * 100}%`;
      return (
        <div className="tessaly-preview">
          <p>{t("rules.previewAxisButton")}</p>
          <Lamp label={t(state.held ? "rules.held" : "rules.off")} lit={state.held} />
          <span className="tessaly-preview-bar" aria-hidden="true">
            <span className="tessaly-preview-bar-value" style={{ width: pos(value) }} />
            <span className="tessaly-preview-mark" style={{ left: pos(draft.threshold) }} />
            <span className="tessaly-preview-mark tessaly-preview-mark-release" style={{ left: pos(draft.releasePoint) }} />
          </span>
          <span className="tessaly-preview-value">{signed(value)}</span>
        </div>
      );
    }
    case "split_spring_axis": {
      const lit = splitLit(value, draft.deadZone);
      return (
        <div className="tessaly-preview">
          <p>{t("rules.livePreview")}</p>
          <Lamp label={a} lit={lit.low} />
          <Lamp label={b} lit={lit.high} />
          <span className="tessaly-preview-value">{signed(value)}</span>
        </div>
      );
    }
    case "pedal_tap_gesture": {
      const armed = state.armedUntil !== null && now <= state.armedUntil;
      const fired = state.firedUntil !== null && now <= state.firedUntil;
      return (
        <div className="tessaly-preview">
          <p>{t("rules.previewPedal")}</p>
          <Lamp label={armed ? `${t("rules.lampRelease")} ✓` : t("rules.lampRelease")} lit={armed} />
          <Lamp label={t("rules.lampPress")} lit={armed && pressed} />
          <Lamp label={t("rules.lampTap")} lit={fired} />
        </div>
      );
    }
    case "flick_switch_pulse":
      return (
        <div className="tessaly-preview">
          <p>{t("rules.previewFlick")}</p>
          <Lamp label={t("rules.lampTap")} lit={state.flashUntil !== null && now <= state.flashUntil} />
        </div>
      );
    case "long_press":
      return (
        <div className="tessaly-preview">
          <p>{longPressText(state, draft, now, t)}</p>
          <Lamp label={a} lit={pressed} />
          <Lamp label={b} lit={state.pressedSince !== null && now - state.pressedSince >= draft.durationMs} />
        </div>
      );
    case "two_position_switch":
      return (
        <div className="tessaly-preview">
          <Lamp label={a} lit={pressed} />
          <Lamp label={b} lit={!pressed} />
        </div>
      );
  }
}

function NumberField({ label, value, min, max, step, onChange }: { label: string; value: number; min: number; max: number; step: number; onChange(v: number): void }) {
  return (
    <label className="tessaly-field">
      <span>{label}</span>
      <input type="number" value={value} min={min} max={max} step={step} onChange={(e) => onChange(Number(e.target.value))} />
    </label>
  );
}

export function RuleWizard({ liveFor, tickSerial, edit, onClose }: RuleWizardProps) {
  const { t } = useI18n();
  const learn = useLearnMode();
  const [step, setStep] = useState<1 | 2 | 3>(1);
  const [source, setSource] = useState<RuleSource | null>(null);
  const [draft, setDraft] = useState<RuleDraft | null>(null);
  const [saving, setSaving] = useState(false);
  const { status, outcome, detected } = learn.state;

  // Step 1 listens until an input is found; a window that passes without one starts another.
  useEffect(() => {
    if (step !== 1 || status !== "idle") return;
    if (outcome === "detected" && detected) {
      setSource(sourceOf(detected));
      setStep(2);
    } else if (outcome === null || outcome === "expired") {
      learn.start();
    }
  }, [step, status, outcome, detected]);

  const close = () => {
    learn.cancel();
    onClose();
  };
  const back = () => {
    if (step === 3) setStep(2);
    else if (step === 2) {
      setSource(null);
      setStep(1);
      learn.start();
    }
  };
  const add = async () => {
    if (!draft || !canAddRule(draft)) return;
    setSaving(true);
    const built = buildRule(draft);
    const ok = await edit((saved) => addRulePatch(saved, built));
    setSaving(false);
    if (ok) onClose();
  };

  const live = source ? liveFor(source.device) : null;
  const listening = status === "listening";
  return (
    <Dialog
      title={t("rules.newRule")}
      onClose={close}
      busy={saving}
      wide
      name="rule-wizard"
      aside={<span className="tessaly-step-counter">{step} / 3</span>}
      footer={
        <>
          {step > 1 && !listening && (
            <button type="button" className="tessaly-button" disabled={saving} onClick={back}>
              {`← ${t("rules.back")}`}
            </button>
          )}
          {step === 3 && draft && (
            <button type="button" className="tessaly-button tessaly-button-primary" disabled={saving || !canAddRule(draft)} onClick={() => void add()}>
              {t("rules.addRule")}
            </button>
          )}
        </>
      }
    >
      {step === 1 && (
        <div className="tessaly-wizard-detect">
          <h3>{t("rules.moveControl")}</h3>
          <p className="tessaly-hint">{t("rules.moveControlHint")}</p>
          {outcome === "error" && learn.state.error && <p className="tessaly-error-line">{learn.state.error}</p>}
          <ul className="tessaly-candidates">
            {learn.state.candidates.map((c) => (
              <li key={`${c.input.device}:${c.input.kind}:${c.input.index}:${c.input.kind === "hat" ? c.input.direction : ""}`} data-held={c.held ? "true" : "false"}>
                {sourceText(sourceOf(c.input), t)}
                {c.value !== undefined && <span className="tessaly-candidate-value">{c.value.toFixed(2)}</span>}
              </li>
            ))}
          </ul>
        </div>
      )}
      {step === 2 && source && (
        <div className="tessaly-wizard-choose">
          <p className="tessaly-wizard-input">{`${t("rules.inputPrefix")} ${sourceText(source, t)}`}</p>
          <p>{t("rules.chooseTemplate")}</p>
          <div className="tessaly-template-list">
            {templatesFor(inputKind(source)).map((template) => (
              <button
                key={template.id}
                type="button"
                className="tessaly-template"
                onClick={() => {
                  setDraft(newRuleDraft(template.id, source, t));
                  setStep(3);
                }}
              >
                <strong>{t(template.nameKey)}</strong>
                <span>{t(template.simpleKey)}</span>
              </button>
            ))}
          </div>
        </div>
      )}
      {step === 3 && draft && (
        <div className="tessaly-wizard-details">
          <p className="tessaly-wizard-input">{`${t("rules.inputPrefix")} ${sourceText(draft.input, t)}`}</p>
          <Preview draft={draft} live={live} tickSerial={tickSerial} />
          <div className="tessaly-form-grid">
            <label className="tessaly-field">
              <span>{t("rules.ruleName")}</span>
              <input value={draft.name} onChange={(e) => setDraft({ ...draft, name: e.target.value })} />
            </label>
            <label className="tessaly-field">
              <span>{t(templateOf(draft.template).twoOutputs ? "rules.outputA" : "rules.outputName")}</span>
              <input value={draft.outputName} onChange={(e) => setDraft({ ...draft, outputName: e.target.value })} />
            </label>
            {templateOf(draft.template).twoOutputs && (
              <label className="tessaly-field">
                <span>{t("rules.outputB")}</span>
                <input value={draft.secondOutputName} onChange={(e) => setDraft({ ...draft, secondOutputName: e.target.value })} />
              </label>
            )}
            {draft.template === "axis_as_button" && (
              <>
                <NumberField label={t("rules.threshold")} value={draft.threshold} min={0} max={1} step={0.01} onChange={(threshold) => setDraft({ ...draft, threshold })} />
                <NumberField
                  label={t("rules.releasePoint")}
                  value={draft.releasePoint}
                  min={0}
                  max={1}
                  step={0.01}
                  onChange={(releasePoint) => setDraft({ ...draft, releasePoint })}
                />
              </>
            )}
            {draft.template === "split_spring_axis" && (
              <NumberField label={t("rules.deadZone")} value={draft.deadZone} min={0} max={1} step={0.01} onChange={(deadZone) => setDraft({ ...draft, deadZone })} />
            )}
            {draft.template === "long_press" && (
              <NumberField
                label={t("rules.holdDurationMs")}
                value={draft.durationMs}
                min={150}
                max={3000}
                step={50}
                onChange={(durationMs) => setDraft({ ...draft, durationMs })}
              />
            )}
            {draft.template === "pedal_tap_gesture" && (
              <>
                <NumberField label={t("rules.tapWindowMs")} value={draft.windowMs} min={100} max={3000} step={50} onChange={(windowMs) => setDraft({ ...draft, windowMs })} />
                {"axis" in draft.input && (
                  <NumberField
                    label={t("rules.pressThreshold")}
                    value={draft.threshold}
                    min={0}
                    max={1}
                    step={0.01}
                    onChange={(threshold) => setDraft({ ...draft, threshold })}
                  />
                )}
              </>
            )}
          </div>
        </div>
      )}
    </Dialog>
  );
}
