// The session's own calibration of one device's axes, captured from the live raw values.
import { useState } from "react";
import { companionMode } from "../../api/invoke";
import { useI18n } from "../../i18n/LanguageProvider";
import type { DeviceRecord } from "../../stores/deviceStore";
import type { SessionEdit } from "./edits";
import { AxisLine } from "./MonitorTab";
import { axisCalibration, calibrationEntries, captureAxis, invertAxis, resetAxis, type CalibrationEntry, type CaptureStep, type DeviceLive } from "./model";

const STEPS: Array<[CaptureStep, string, "min" | "center" | "max"]> = [
  ["min", "devices.setMin", "min"],
  ["center", "devices.setCenter", "center"],
  ["max", "devices.setMax", "max"],
];

export interface CalibrateTabProps {
  device: DeviceRecord;
  live: DeviceLive;
  entries: CalibrationEntry[];
  edit: SessionEdit;
}

export function CalibrateTab({ device, live, entries, edit }: CalibrateTabProps) {
  // Edits of each axis not yet saved.
  const [pending, setPending] = useState<Readonly<Record<number, number>>>({});
  const { t } = useI18n();
  if (device.axis_count === 0) return <p className="tessaly-empty-note">{t("devices.noAxesToCalibrate")}</p>;

  // What the user asked for (the raw value, the invert state shown) is read now; the list it
  // changes is the one saved when its turn comes.
  const store = async (axis: number, change: (saved: CalibrationEntry[]) => CalibrationEntry[]) => {
    const count = (by: number) => setPending((p) => ({ ...p, [axis]: (p[axis] ?? 0) + by }));
    count(1);
    try {
      await edit((session) => ({ device_calibration: change(calibrationEntries(session)) }));
    } finally {
      count(-1);
    }
  };

  return (
    <div className="tessaly-calibrate">
      <p className="tessaly-hint">{t("devices.setCenterHint")}</p>
      {Array.from({ length: device.axis_count }, (_, i) => {
        const calibration = axisCalibration(entries, device.id, i);
        const saving = (pending[i] ?? 0) > 0;
        const busy = saving || companionMode;
        const inverted = calibration?.inverted === true;
        return (
          <div key={i} className="tessaly-calibrate-axis">
            <AxisLine index={i} value={live.axis(i).calibrated} calibrated={calibration !== null} />
            {calibration && (
              <span className="tessaly-muted" data-sprung={calibration.sprung ? "true" : "false"}>
                {calibration.sprung ? t("devices.sprung") : t("devices.notSprung")}
              </span>
            )}
            <div className="tessaly-calibrate-actions">
              <button
                type="button"
                className="tessaly-button"
                role="switch"
                aria-checked={inverted}
                data-active={inverted ? "true" : "false"}
                disabled={busy}
                onClick={() => void store(i, (saved) => invertAxis(saved, device.id, i, !inverted))}
              >
                {saving ? "…" : inverted ? `✓ ${t("devices.invert")}` : t("devices.invert")}
              </button>
              {calibration && (
                <button type="button" className="tessaly-button" disabled={busy} onClick={() => void store(i, (saved) => resetAxis(saved, device.id, i))}>
                  {t("common.reset")}
                </button>
              )}
              {STEPS.map(([step, label, field]) => (
                <button
                  key={step}
                  type="button"
                  className="tessaly-button tessaly-capture-button"
                  disabled={busy}
                  onClick={() => {
                    const raw = live.axis(i).raw;
                    void store(i, (saved) => captureAxis(saved, device.id, i, step, raw));
                  }}
                >
                  <span>{t(label)}</span>
                  <small>{calibration ? Number(calibration[field]).toFixed(3) : "—"}</small>
                </button>
              ))}
            </div>
          </div>
        );
      })}
    </div>
  );
}
