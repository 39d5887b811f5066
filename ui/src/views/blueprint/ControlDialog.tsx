// The form of one blueprint control: its name and kind when it is new, its endpoint and its keys.
import { useId, useState, type ReactNode } from "react";
import { useI18n } from "../../i18n/LanguageProvider";
import { KEY_NAMES, MODIFIER_NAMES, key_label, type KeyLayout } from "../../keyboardLabels";
import { Dialog, DialogActions } from "../common/Dialog";
import { formComplete, type Behavior, type Chord, type ControlForm } from "./model";

/** How the session names endpoints: from a list, as free text, or not at all. */
export type EndpointChoice = { kind: "list"; names: string[] } | { kind: "text" } | { kind: "none" };

/** A labelled form field; the label stands beside its control, so a list's options stay out of its name. */
export function Field({ id, label, children }: { id: string; label: string; children: ReactNode }) {
  return (
    <div className="tessaly-field">
      <label htmlFor={id}>{label}</label>
      {children}
    </div>
  );
}

function ChordField({ label, chord, layout, onChange }: { label: string; chord: Chord | null; layout: KeyLayout; onChange(chord: Chord | null): void }) {
  const { t } = useI18n();
  const id = useId();
  const names = chord && !KEY_NAMES.includes(chord.code) ? [chord.code, ...KEY_NAMES] : KEY_NAMES;
  const toggle = (modifier: string, on: boolean) => {
    if (!chord) return;
    const modifiers = on ? [...chord.modifiers, modifier] : chord.modifiers.filter((m) => m !== modifier);
    onChange({ ...chord, modifiers });
  };
  return (
    <fieldset className="tessaly-form-section" data-chord-field={label}>
      <Field id={`${id}-key`} label={label}>
        <select id={`${id}-key`} value={chord?.code ?? ""} onChange={(e) => onChange(e.target.value ? { code: e.target.value, modifiers: chord?.modifiers ?? [] } : null)}>
          <option value="">{t("blueprint.noKey")}</option>
          {names.map((name) => (
            <option key={name} value={name}>
              {key_label(name, layout)}
            </option>
          ))}
        </select>
      </Field>
      <div className="tessaly-check-list">
        {MODIFIER_NAMES.slice(0, 3).map((m) => (
          <label key={m}>
            <input type="checkbox" disabled={!chord} checked={chord?.modifiers.includes(m) ?? false} onChange={(e) => toggle(m, e.target.checked)} />
            <span>{key_label(m, layout)}</span>
          </label>
        ))}
      </div>
    </fieldset>
  );
}

export interface ControlDialogProps {
  title: string;
  initial: ControlForm;
  /** A new control also takes its name and kind. */
  creating: boolean;
  endpoints: EndpointChoice;
  /** Why the endpoint list could not be read, shown above a free-text field. */
  endpointError?: string | null;
  layout: KeyLayout;
  busy: boolean;
  onSave(form: ControlForm): void;
  onClose(): void;
}

export function ControlDialog({ title, initial, creating, endpoints, endpointError, layout, busy, onSave, onClose }: ControlDialogProps) {
  const { t } = useI18n();
  const id = useId();
  const [form, setForm] = useState(initial);
  const set = (patch: Partial<ControlForm>) => setForm((f) => ({ ...f, ...patch }));
  const listed = endpoints.kind === "list" ? (form.endpoint && !endpoints.names.includes(form.endpoint) ? [form.endpoint, ...endpoints.names] : endpoints.names) : [];
  return (
    <Dialog
      title={title}
      onClose={onClose}
      busy={busy}
      wide
      name="blueprint-control"
      footer={<DialogActions label={t("common.save")} busy={busy} disabled={!formComplete(form)} onConfirm={() => onSave(form)} onCancel={onClose} />}
    >
      <div className="tessaly-form-grid">
        {creating && (
          <>
            <Field id={`${id}-name`} label={t("blueprint.controlName")}>
              <input id={`${id}-name`} value={form.name} onChange={(e) => set({ name: e.target.value })} />
            </Field>
            <Field id={`${id}-type`} label={t("blueprint.controlType")}>
              <select id={`${id}-type`} value={form.control_type} onChange={(e) => set({ control_type: e.target.value === "axis" ? "axis" : "button" })}>
                <option value="button">{t("mapping.button")}</option>
                <option value="axis">{t("mapping.axis")}</option>
              </select>
            </Field>
          </>
        )}
        {endpoints.kind !== "none" && (
          <Field id={`${id}-endpoint`} label={t("blueprint.endpoint")}>
            {endpoints.kind === "list" ? (
              <select id={`${id}-endpoint`} value={form.endpoint} onChange={(e) => set({ endpoint: e.target.value })}>
                <option value="">{t("blueprint.noEndpoint")}</option>
                {listed.map((name) => (
                  <option key={name} value={name}>
                    {name}
                  </option>
                ))}
              </select>
            ) : (
              <input id={`${id}-endpoint`} value={form.endpoint} onChange={(e) => set({ endpoint: e.target.value })} />
            )}
          </Field>
        )}
        {endpointError && (
          <p className="tessaly-error-text" role="alert">
            {endpointError}
          </p>
        )}
        {form.control_type === "button" ? (
          <>
            <ChordField label={t("blueprint.key")} chord={form.key} layout={layout} onChange={(key) => set({ key })} />
            <Field id={`${id}-behavior`} label={t("blueprint.behavior")}>
              <select id={`${id}-behavior`} value={form.behavior} onChange={(e) => set({ behavior: e.target.value as Behavior })}>
                <option value="">{t("common.default")}</option>
                <option value="tap">{t("blueprint.behaviorTap")}</option>
                <option value="hold">{t("blueprint.behaviorHold")}</option>
                <option value="repeat">{t("blueprint.behaviorRepeat")}</option>
              </select>
            </Field>
          </>
        ) : (
          <>
            <ChordField label={t("blueprint.increaseKey")} chord={form.increase} layout={layout} onChange={(increase) => set({ increase })} />
            <Field id={`${id}-up`} label={t("blueprint.increaseTarget")}>
              <input id={`${id}-up`} value={form.increase_target} onChange={(e) => set({ increase_target: e.target.value })} />
            </Field>
            <ChordField label={t("blueprint.decreaseKey")} chord={form.decrease} layout={layout} onChange={(decrease) => set({ decrease })} />
            <Field id={`${id}-down`} label={t("blueprint.decreaseTarget")}>
              <input id={`${id}-down`} value={form.decrease_target} onChange={(e) => set({ decrease_target: e.target.value })} />
            </Field>
          </>
        )}
      </div>
    </Dialog>
  );
}
