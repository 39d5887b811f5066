// The dashboard of a keyboard game's session: a grid of buttons that send the game profile's key
// actions while pressed, which the user can arrange, label and colour.
import { ArrowDown, ArrowLeft, ArrowRight, ArrowUp, Ban, Minus, Plus } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type CSSProperties, type PointerEvent, type ReactNode } from "react";
import { Link } from "react-router";
import { sendDashboardControlAction, updateSettings } from "../../api/commands";
import { companionMode, errorText } from "../../api/invoke";
import { useI18n } from "../../i18n/LanguageProvider";
import { appStore } from "../../stores/appStore";
import type { GameProfile } from "../../../generated/records";
import { useSettingsRead } from "./ArrangeButtons";
import { customDashboardControllerStore, type ArrangeController } from "./controllers";
import {
  DEFAULT_FONT_SIZE,
  SWATCHES,
  buildDashboard,
  dashboardEntries,
  dragCells,
  moveBy,
  moveTo,
  overlapping,
  stepFontSize,
  storedDashboard,
  styleControl,
  subtitleOf,
  widenBy,
  withDashboard,
  type CustomDashboard,
  type PlacedControl,
} from "./grid";

const GAP_PX = 6;

export interface CustomDashboardSurfaceProps {
  sessionId: string;
  profile: GameProfile | null;
  running: boolean;
}

interface Drag {
  id: string;
  pointer: number;
  x: number;
  y: number;
  column: number;
  row: number;
}

function controlStyle(c: PlacedControl): CSSProperties {
  const style: Record<string, string> = {
    gridColumn: `${c.column} / span ${c.width}`,
    gridRow: `${c.row} / span ${c.height}`,
  };
  if (c.font_size !== undefined) {
    style["--custom-dashboard-fs-button-title"] = `${c.font_size}px`;
    style["--custom-dashboard-fs-button-meta"] = `${Math.max(8, c.font_size - 3)}px`;
  }
  return style as CSSProperties;
}

function ArrangePanel({ control, overlaps, onChange }: { control: PlacedControl; overlaps: boolean; onChange(edit: (d: CustomDashboard) => CustomDashboard): void }) {
  const id = control.id;
  const size = control.font_size ?? DEFAULT_FONT_SIZE;
  const { t } = useI18n();
  return (
    <div className="custom-dashboard-arrange-panel">
      <div className="custom-dashboard-arrange-info">
        <p>{control.title ?? control.label}</p>
        <span>
          {`${t("customDashboard.column")} ${control.column}, ${t("customDashboard.row")} ${control.row}, ${t("customDashboard.width")} ${control.width}`}
          {overlaps && <span className="custom-dashboard-overlap-warning">{` — ${t("customDashboard.overlapping")}`}</span>}
        </span>
      </div>
      <div className="custom-dashboard-arrange-fields">
        <label className="custom-dashboard-field">
          <span>{t("customDashboard.fieldTitle")}</span>
          <input value={control.title ?? ""} placeholder={control.label} onChange={(e) => onChange((d) => styleControl(d, id, { title: e.target.value }))} />
        </label>
        <label className="custom-dashboard-field">
          <span>{t("customDashboard.fieldSubtitle")}</span>
          <input
            value={control.subtitle ?? ""}
            placeholder={subtitleOf({ variant: control.variant }, t)}
            onChange={(e) => onChange((d) => styleControl(d, id, { subtitle: e.target.value }))}
          />
        </label>
        <div className="custom-dashboard-field">
          <span>{t("customDashboard.fontSize")}</span>
          <div className="custom-dashboard-font-size-controls">
            <button type="button" aria-label={t("customDashboard.smaller")} onClick={() => onChange((d) => styleControl(d, id, { font_size: stepFontSize(control.font_size, -1) }))}>
              <Minus size={12} aria-hidden="true" />
            </button>
            <span>{size}px</span>
            <button type="button" aria-label={t("customDashboard.larger")} onClick={() => onChange((d) => styleControl(d, id, { font_size: stepFontSize(control.font_size, 1) }))}>
              <Plus size={12} aria-hidden="true" />
            </button>
          </div>
        </div>
        <div className="custom-dashboard-field">
          <span>{t("customDashboard.color")}</span>
          <div className="custom-dashboard-color-swatches">
            <button
              type="button"
              className="custom-dashboard-color-swatch custom-dashboard-color-none"
              aria-label={t("customDashboard.noColor")}
              title={t("customDashboard.noColor")}
              data-selected={control.color ? "false" : "true"}
              onClick={() => onChange((d) => styleControl(d, id, { color: undefined }))}
            >
              <Ban size={14} aria-hidden="true" />
            </button>
            {SWATCHES.map((color) => (
              <button
                key={color}
                type="button"
                className="custom-dashboard-color-swatch"
                aria-label={color}
                title={color}
                style={{ background: color }}
                data-selected={control.color === color ? "true" : "false"}
                onClick={() => onChange((d) => styleControl(d, id, { color: control.color === color ? undefined : color }))}
              />
            ))}
          </div>
        </div>
      </div>
      <div className="custom-dashboard-nudge-pad">
        <span />
        <button type="button" className="custom-dashboard-toolbar-button" aria-label={t("customDashboard.moveUp")} title={t("customDashboard.moveUp")} onClick={() => onChange((d) => moveBy(d, id, 0, -1))}>
          <ArrowUp size={14} aria-hidden="true" />
        </button>
        <span />
        <button type="button" className="custom-dashboard-toolbar-button" aria-label={t("customDashboard.moveLeft")} title={t("customDashboard.moveLeft")} onClick={() => onChange((d) => moveBy(d, id, -1, 0))}>
          <ArrowLeft size={14} aria-hidden="true" />
        </button>
        <button type="button" className="custom-dashboard-toolbar-button" aria-label={t("customDashboard.moveDown")} title={t("customDashboard.moveDown")} onClick={() => onChange((d) => moveBy(d, id, 0, 1))}>
          <ArrowDown size={14} aria-hidden="true" />
        </button>
        <button type="button" className="custom-dashboard-toolbar-button" aria-label={t("customDashboard.moveRight")} title={t("customDashboard.moveRight")} onClick={() => onChange((d) => moveBy(d, id, 1, 0))}>
          <ArrowRight size={14} aria-hidden="true" />
        </button>
      </div>
      <div className="custom-dashboard-width-controls">
        <button type="button" className="custom-dashboard-toolbar-button" onClick={() => onChange((d) => widenBy(d, id, -1))}>
          {t("customDashboard.narrower")}
        </button>
        <button type="button" className="custom-dashboard-toolbar-button" onClick={() => onChange((d) => widenBy(d, id, 1))}>
          {t("customDashboard.wider")}
        </button>
      </div>
    </div>
  );
}

export function CustomDashboardSurface({ sessionId, profile, running }: CustomDashboardSurfaceProps) {
  const { t } = useI18n();
  const settings = appStore((s) => s.settings);
  const [arranged, setArranged] = useState<CustomDashboard | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const drag = useRef<Drag | null>(null);
  const pressed = useRef(new Map<string, PlacedControl>());
  const grid = useRef<HTMLDivElement>(null);

  useSettingsRead(setError);

  const entries = useMemo(() => dashboardEntries(profile), [profile]);
  const saved = useMemo(() => buildDashboard(storedDashboard(settings, sessionId), entries), [settings, sessionId, entries]);
  const shown = arranged ?? saved;
  const overlaps = useMemo(() => overlapping(shown), [shown]);
  const gridShown = running && profile !== null && shown.controls.length > 0;

  const save = () => {
    if (!arranged) return;
    const previous = appStore.getState().settings;
    if (!previous) return;
    const next = withDashboard(previous, sessionId, arranged);
    appStore.getState().setSettings(next);
    setArranged(null);
    setSelected(null);
    updateSettings(next).catch((e) => {
      appStore.getState().setSettings(previous);
      setError(errorText(e));
    });
  };

  const controller: ArrangeController = {
    canArrange: !companionMode && gridShown,
    arranging: arranged !== null,
    beginArrange: () => {
      setError(null);
      setArranged(saved);
    },
    cancelArrange: () => {
      setArranged(null);
      setSelected(null);
    },
    saveArrange: save,
    canSave: arranged !== null && overlaps.size === 0 && settings !== null,
    saveBlockedReason: overlaps.size > 0 ? t("customDashboard.overlapReason") : null,
  };
  const latest = useRef(controller);
  latest.current = controller;
  const { canArrange, arranging, canSave, saveBlockedReason } = controller;
  useEffect(() => {
    customDashboardControllerStore.getState().registerController(sessionId, {
      canArrange,
      arranging,
      canSave,
      saveBlockedReason,
      beginArrange: () => latest.current.beginArrange(),
      cancelArrange: () => latest.current.cancelArrange(),
      saveArrange: () => latest.current.saveArrange(),
    });
  }, [sessionId, canArrange, arranging, canSave, saveBlockedReason]);
  useEffect(() => () => customDashboardControllerStore.getState().unregisterController(sessionId), [sessionId]);

  const send = (control: PlacedControl, value: 0 | 1) => {
    sendDashboardControlAction(control.action, value, control.control_id).then(
      () => undefined,
      (e) => setError(errorText(e)),
    );
  };
  const release = (control: PlacedControl) => {
    if (!pressed.current.delete(control.id)) return;
    send(control, 0);
  };
  // A control held when the page goes away or the window loses focus is let go, so that no key
  // stays held in the game.
  const releaseAll = useRef(() => undefined as void);
  releaseAll.current = () => {
    for (const control of [...pressed.current.values()]) release(control);
  };
  useEffect(() => {
    const onBlur = () => releaseAll.current();
    window.addEventListener("blur", onBlur);
    return () => {
      window.removeEventListener("blur", onBlur);
      releaseAll.current();
    };
  }, []);

  const onDown = (control: PlacedControl) => (e: PointerEvent<HTMLButtonElement>) => {
    if (arranged) {
      setSelected(control.id);
      drag.current = { id: control.id, pointer: e.pointerId, x: e.clientX, y: e.clientY, column: control.column, row: control.row };
      e.currentTarget.setPointerCapture?.(e.pointerId);
      return;
    }
    setError(null);
    pressed.current.set(control.id, control);
    send(control, 1);
  };
  const onMove = (control: PlacedControl) => (e: PointerEvent<HTMLButtonElement>) => {
    const d = drag.current;
    if (!arranged || !d || d.id !== control.id || d.pointer !== e.pointerId || !grid.current) return;
    const box = grid.current.getBoundingClientRect();
    const scale = grid.current.offsetWidth ? box.width / grid.current.offsetWidth : 1;
    const own = e.currentTarget.getBoundingClientRect();
    const cells = dragCells(e.clientX - d.x, e.clientY - d.y, { width: box.width, gap: GAP_PX * scale, columns: shown.columns }, { height: own.height, rows: control.height });
    setArranged((current) => (current ? moveTo(current, control.id, d.column + cells.columns, d.row + cells.rows) : current));
  };
  const onUp = (control: PlacedControl) => () => {
    if (arranged) {
      drag.current = null;
      return;
    }
    release(control);
  };

  let message: ReactNode = null;
  if (!running) message = t("customDashboard.needsRunning");
  else if (!profile) message = t("customDashboard.needsProfile");
  else if (shown.controls.length === 0)
    message = (
      <>
        {t("customDashboard.noneSelected")} <Link to={`/session/${sessionId}/dashboard/settings`}>{t("customDashboard.chooseControls")}</Link>
      </>
    );

  const selectedControl = arranged ? arranged.controls.find((c) => c.id === selected) : undefined;
  return (
    <div className="custom-dashboard-surface" data-view="CustomDashboardSurface">
      {message !== null ? (
        <p className="custom-dashboard-empty-state">{message}</p>
      ) : (
        <div
          ref={grid}
          className="custom-dashboard-grid"
          data-arranging={arranged ? "true" : "false"}
          style={{ gridTemplateColumns: `repeat(${shown.columns}, minmax(0, 1fr))` }}
        >
          {shown.controls.map((c) => (
            <button
              key={c.id}
              type="button"
              className="custom-dashboard-control-button"
              style={controlStyle(c)}
              data-control-id={c.id}
              data-selected={selected === c.id && arranged ? "true" : "false"}
              data-overlap={arranged && overlaps.has(c.id) ? "true" : "false"}
              data-dragging={drag.current?.id === c.id && arranged ? "true" : "false"}
              onPointerDown={onDown(c)}
              onPointerMove={onMove(c)}
              onPointerUp={onUp(c)}
              onPointerCancel={onUp(c)}
              onPointerLeave={() => !arranged && release(c)}
            >
              {c.color && <i className="custom-dashboard-color-stripe" style={{ background: c.color }} aria-hidden="true" />}
              <span>{c.title ?? c.label}</span>
              <small>{subtitleOf(c, t)}</small>
            </button>
          ))}
        </div>
      )}
      {error && <p className="custom-dashboard-error">{error}</p>}
      {selectedControl && <ArrangePanel control={selectedControl} overlaps={overlaps.has(selectedControl.id)} onChange={(edit) => setArranged((d) => (d ? edit(d) : d))} />}
    </div>
  );
}
