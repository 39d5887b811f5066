// The settings view's controls: menu buttons, cycle controls, number, port and host fields and
// the percent slider.
import { ChevronLeft, ChevronRight } from "lucide-react";
import { useEffect, useId, useState } from "react";
import { useI18n } from "../../i18n/LanguageProvider";
import { parseHost, parsePort } from "../../stores/settings";
import { stepValue } from "./model";

export function MenuButton({
  label,
  status,
  active,
  disabled,
  onClick,
  name,
}: {
  label: string;
  status?: string;
  active?: boolean;
  disabled?: boolean;
  onClick(): void;
  name?: string;
}) {
  return (
    <button type="button" className="settings-menu-button" data-active={active ? "true" : "false"} data-setting={name} disabled={disabled} onClick={onClick}>
      <span className="settings-menu-label">{label}</span>
      {status && <span className="settings-menu-status">{status}</span>}
    </button>
  );
}

export function Cycle<T>({
  heading,
  unit,
  values,
  value,
  format,
  onChange,
  disabled,
}: {
  heading: string;
  unit: string;
  values: readonly T[];
  value: T;
  format(value: T): string;
  onChange(value: T): void;
  disabled?: boolean;
}) {
  const { t } = useI18n();
  return (
    <div className="settings-cycle-control" data-cycle={heading}>
      <div className="settings-cycle-row">
        <button type="button" className="settings-cycle-button" aria-label={`${t("common.previous")} ${heading}`} disabled={disabled} onClick={() => onChange(stepValue(values, value, -1))}>
          <ChevronLeft size={16} />
        </button>
        <div className="settings-cycle-value">
          <span>{heading}</span>
          <strong>{format(value)}</strong>
          <span>{unit}</span>
        </div>
        <button type="button" className="settings-cycle-button" aria-label={`${t("common.next")} ${heading}`} disabled={disabled} onClick={() => onChange(stepValue(values, value, 1))}>
          <ChevronRight size={16} />
        </button>
      </div>
    </div>
  );
}

export function NumberField({
  label,
  value,
  min,
  max,
  step = 1,
  onApply,
}: {
  label: string;
  value: number;
  min: number;
  max?: number;
  step?: number;
  onApply(value: number): void;
}) {
  const [text, setText] = useState(String(value));
  useEffect(() => setText(String(value)), [value]);
  const clamp = (n: number) => (max === undefined ? Math.max(min, n) : Math.min(max, Math.max(min, n)));
  const commit = () => {
    const n = Number.parseInt(text, 10);
    const applied = Number.isFinite(n) ? clamp(n) : min;
    setText(String(applied));
    // Enter and then leaving the field commit twice; the second finds the value already applied.
    if (applied !== value) onApply(applied);
  };
  return (
    <label className="settings-field" data-field={label}>
      <span>{label}</span>
      <input
        className="settings-number-input"
        type="number"
        inputMode="numeric"
        min={min}
        max={max}
        step={step}
        value={text}
        onChange={(e) => {
          setText(e.target.value);
          const n = Number(e.target.value);
          if (e.target.value.trim() !== "" && Number.isInteger(n) && n >= min) onApply(clamp(n));
        }}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === "Enter") commit();
        }}
      />
    </label>
  );
}

/**
 * The text of a field whose value is checked before it applies, and its commit. The value is
 * applied only when the field is committed (left, or Enter), never key by key, since each applied
 * port or host reconnects the game link or moves the companion server. A text that `parse`
 * refuses is not applied: the field shows the stored value again, `refused` until the next
 * keystroke.
 */
export function useCheckedEntry<T extends string | number>(stored: T | undefined, parse: (text: string) => T | null, onApply: (value: T) => void) {
  const [text, setText] = useState(stored === undefined ? "" : String(stored));
  const [refused, setRefused] = useState(false);
  useEffect(() => {
    if (stored !== undefined) setText(String(stored));
  }, [stored]);
  const change = (next: string) => {
    setText(next);
    setRefused(false);
  };
  const commit = () => {
    const value = parse(text);
    if (value === null) {
      setText(stored === undefined ? "" : String(stored));
      setRefused(true);
      return;
    }
    setText(String(value));
    // Enter and then leaving the field commit twice; the second finds the value already applied.
    if (value !== stored) onApply(value);
  };
  return { text, refused, change, commit };
}

/** A port field's entry: a whole number from 1 to 65535 (useCheckedEntry). */
export const usePortEntry = (stored: number | undefined, onApply: (port: number) => void) => useCheckedEntry(stored, parsePort, onApply);

/** A checked field of the settings, with its note when a text is refused (useCheckedEntry). */
function CheckedField<T extends string | number>({
  label,
  value,
  parse,
  note,
  numeric,
  onApply,
}: {
  label: string;
  value: T;
  parse(text: string): T | null;
  note: string;
  numeric?: boolean;
  onApply(value: T): void;
}) {
  const { text, refused, change, commit } = useCheckedEntry(value, parse, onApply);
  const noteId = useId();
  return (
    <>
      <label className="settings-field" data-field={label}>
        <span>{label}</span>
        <input
          className={numeric ? "settings-number-input" : "settings-text-input"}
          type="text"
          inputMode={numeric ? "numeric" : undefined}
          aria-invalid={refused}
          aria-describedby={refused ? noteId : undefined}
          value={text}
          onChange={(e) => change(e.target.value)}
          onBlur={commit}
          onKeyDown={(e) => {
            if (e.key === "Enter") commit();
          }}
        />
      </label>
      {refused && (
        <p className="settings-note" id={noteId} role="alert">
          {note}
        </p>
      )}
    </>
  );
}

export function PortField({ label, value, onApply }: { label: string; value: number; onApply(value: number): void }) {
  const { t } = useI18n();
  return <CheckedField label={label} value={value} parse={parsePort} note={t("settings.portInvalid")} numeric onApply={onApply} />;
}

/** The Train Sim World host: a host name or an IP address (parseHost). */
export function HostField({ label, value, onApply }: { label: string; value: string; onApply(value: string): void }) {
  const { t } = useI18n();
  return <CheckedField label={label} value={value} parse={parseHost} note={t("settings.hostInvalid")} onApply={onApply} />;
}

export function PercentSlider({ label, value, disabled, onChange }: { label: string; value: number; disabled?: boolean; onChange(value: number): void }) {
  return (
    <label className="settings-percent-field" data-field={label}>
      <span className="settings-percent-value">
        <span>{label}</span>
        <strong>{Math.round(value)}%</strong>
      </span>
      <input className="settings-percent-slider" type="range" min={0} max={100} step={5} value={value} disabled={disabled} onChange={(e) => onChange(Number(e.target.value))} />
    </label>
  );
}
