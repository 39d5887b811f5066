// Live inputs of one device: axes with their calibrated values, buttons and hats.
import type { ReactNode } from "react";
import { useI18n } from "../../i18n/LanguageProvider";
import type { DeviceRecord } from "../../stores/deviceStore";
import { axisCalibration, type CalibrationEntry, type DeviceLive } from "./model";

const indexes = (count: number) => Array.from({ length: Math.max(0, count) }, (_, i) => i);

/** One axis: its name, calibration mark, a bar from the middle to the value and the value. */
export function AxisLine({ index, value, calibrated, children }: { index: number; value: number; calibrated: boolean; children?: ReactNode }) {
  const clamped = Math.max(-1, Math.min(1, value));
  const left = clamped < 0 ? 50 + clamped * 50 : 50;
  const width = Math.abs(clamped) * 50;
  const { t } = useI18n();
  return (
    <div className="tessaly-axis-line" data-axis={index}>
      <span className="tessaly-axis-name">{`${t("devices.axisPrefix")} ${index}`}</span>
      <span className="tessaly-axis-mark" data-calibrated={calibrated ? "true" : "false"}>
        {calibrated ? `✓ ${t("devices.calibrated")}` : t("devices.notCalibrated")}
      </span>
      <span className="tessaly-axis-bar" aria-hidden="true">
        <span className="tessaly-axis-bar-fill" style={{ left: `${left}%`, width: `${width}%` }} />
      </span>
      <span className="tessaly-axis-value">{value.toFixed(3)}</span>
      {children}
    </div>
  );
}

export function MonitorTab({ device, live, ticked, entries }: { device: DeviceRecord; live: DeviceLive; ticked: boolean; entries: CalibrationEntry[] }) {
  const { t } = useI18n();
  if (!ticked) return <p className="tessaly-empty-note">{t("devices.waitingFirstTick")}</p>;
  const columns = Math.min(24, Math.max(1, device.button_count));
  return (
    <div className="tessaly-monitor">
      <section>
        <h4 className="tessaly-group-heading">{t("devices.axes")}</h4>
        {device.axis_count === 0 ? (
          <p className="tessaly-empty-note">{t("devices.noAxes")}</p>
        ) : (
          indexes(device.axis_count).map((i) => (
            <AxisLine key={i} index={i} value={live.axis(i).calibrated} calibrated={axisCalibration(entries, device.id, i) !== null} />
          ))
        )}
      </section>
      <section>
        <h4 className="tessaly-group-heading">{t("devices.buttons")}</h4>
        {device.button_count === 0 ? (
          <p className="tessaly-empty-note">{t("devices.noButtons")}</p>
        ) : (
          <div className="tessaly-button-grid" style={{ gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` }}>
            {indexes(device.button_count).map((i) => {
              const b = live.button(i);
              return (
                <span key={i} className="tessaly-button-cell" data-pressed={b.pressed ? "true" : "false"} title={`${t("devices.buttonPrefix")} ${i}, ${b.press_count} ${t("devices.presses")}`}>
                  {i}
                </span>
              );
            })}
          </div>
        )}
      </section>
      {device.hat_count > 0 && (
        <section>
          <h4 className="tessaly-group-heading">{t("devices.hats")}</h4>
          <div className="tessaly-hat-list">
            {indexes(device.hat_count).map((i) => (
              <span key={i} className="tessaly-hat-cell" data-centred={live.hat(i) === "Center" ? "true" : "false"}>
                H{i} {live.hat(i)}
              </span>
            ))}
          </div>
        </section>
      )}
    </div>
  );
}
