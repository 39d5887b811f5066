// The session's own calibration of one device's axes, captured from the live raw values.
import { useState } from "react";
import { companionMode } from "../../api/invoke";
import type { DeviceRecord } from "../../stores/deviceStore";
import type { JsonRecord } from "../../stores/json";
import { AxisLine } from "./MonitorTab";
import { axisCalibration, captureAxis, invertAxis, resetAxis, type CalibrationEntry, type CaptureStep, type DeviceLive } from "./model";

const STEPS: Array<[CaptureStep, string, "min" | "center" | "max"]> = [
  ["min", "Set Min", "min"],
  ["center", "Set Center", "center"],
  ["max", "Set Max", "max"],
];

export interface CalibrateTabProps {
  device: DeviceRecord;
  live: DeviceLive;
  entries: CalibrationEntry[];
  save(patch: JsonRecord): Promise<boolean>;
}

export function CalibrateTab({ device, live, entries, save }: CalibrateTabProps) {
  const [saving, setSaving] = useState<number | null>(null);
  if (device.axis_count === 0) return <p className="tessaly-empty-note">This device has no axes to calibrate.</p>;

  const store = async (axis: number, next: CalibrationEntry[]) => {
    setSaving(axis);
    await save({ device_calibration: next });
    setSaving(null);
  };

  return (
    <div className="tessaly-calibrate">
      {Array.from({ length: device.axis_count }, (_, i) => {
        const calibration = axisCalibration(entries, device.id, i);
        const busy = saving === i || companionMode;
        return (
          <div key={i} className="tessaly-calibrate-axis">
            <AxisLine index={i} value={live.axis(i).calibrated} calibrated={calibration !== null} />
            <div className="tessaly-calibrate-actions">
              <button
                type="button"
                className="tessaly-button"
                role="switch"
                aria-checked={calibration?.inverted === true}
                data-active={calibration?.inverted ? "true" : "false"}
                disabled={busy}
                onClick={() => void store(i, invertAxis(entries, device.id, i, !(calibration?.inverted ?? false)))}
              >
                {saving === i ? "…" : calibration?.inverted ? "✓ Invert" : "Invert"}
              </button>
              {calibration && (
                <button type="button" className="tessaly-button" disabled={busy} onClick={() => void store(i, resetAxis(entries, device.id, i))}>
                  Reset
                </button>
              )}
              {STEPS.map(([step, label, field]) => (
                <button
                  key={step}
                  type="button"
                  className="tessaly-button tessaly-capture-button"
                  disabled={busy}
                  onClick={() => void store(i, captureAxis(entries, device.id, i, step, live.axis(i).raw))}
                >
                  <span>{label}</span>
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
