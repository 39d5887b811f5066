// Choosing a device input by hand, for a control that learn mode cannot reach.
import { useId, useState } from "react";
import { useI18n } from "../../i18n/LanguageProvider";
import { deviceStore } from "../../stores/deviceStore";
import { Field } from "../blueprint/ControlDialog";
import { Dialog, DialogActions } from "../common/Dialog";
import type { HatDirection } from "../../../generated/records";
import type { DetectedInput } from "../devices/rules";

const DIRECTIONS: readonly HatDirection[] = ["N", "NE", "E", "SE", "S", "SW", "W", "NW"];

export function InputDialog({ controlName, onChoose, onClose }: { controlName: string; onChoose(input: DetectedInput): void; onClose(): void }) {
  const { t } = useI18n();
  const id = useId();
  const devices = deviceStore((s) => s.devices);
  const [device, setDevice] = useState(devices[0]?.id ?? "");
  const [kind, setKind] = useState<DetectedInput["kind"]>("button");
  const [index, setIndex] = useState("0");
  const [direction, setDirection] = useState<HatDirection>("N");
  const number = Number(index);
  const valid = device !== "" && index.trim() !== "" && Number.isInteger(number) && number >= 0 && number <= 65535;
  const choose = () => {
    if (valid) onChoose(kind === "hat" ? { kind, device, index: number, direction } : { kind, device, index: number });
  };
  return (
    <Dialog
      title={`${t("mapping.chooseInput")}: ${controlName}`}
      onClose={onClose}
      name="mapping-input"
      footer={<DialogActions label={t("mapping.useInput")} disabled={!valid} onConfirm={choose} onCancel={onClose} />}
    >
      {devices.length === 0 ? (
        <p className="tessaly-empty-note">{t("mapping.noDevices")}</p>
      ) : (
        <div className="tessaly-form-grid">
          <Field id={`${id}-device`} label={t("mapping.device")}>
            <select id={`${id}-device`} value={device} onChange={(e) => setDevice(e.target.value)}>
              {devices.map((d) => (
                <option key={d.id} value={d.id}>
                  {d.display_name}
                </option>
              ))}
            </select>
          </Field>
          <Field id={`${id}-kind`} label={t("mapping.input")}>
            <select id={`${id}-kind`} value={kind} onChange={(e) => setKind(e.target.value as DetectedInput["kind"])}>
              <option value="axis">{t("mapping.axis")}</option>
              <option value="button">{t("mapping.button")}</option>
              <option value="hat">{t("mapping.hat")}</option>
            </select>
          </Field>
          <Field id={`${id}-index`} label={t("mapping.inputNumber")}>
            <input id={`${id}-index`} type="number" min={0} max={65535} step={1} value={index} onChange={(e) => setIndex(e.target.value)} />
          </Field>
          {kind === "hat" && (
            <Field id={`${id}-direction`} label={t("mapping.direction")}>
              <select id={`${id}-direction`} value={direction} onChange={(e) => setDirection(e.target.value as HatDirection)}>
                {DIRECTIONS.map((d) => (
                  <option key={d} value={d}>
                    {d}
                  </option>
                ))}
              </select>
            </Field>
          )}
        </div>
      )}
    </Dialog>
  );
}
