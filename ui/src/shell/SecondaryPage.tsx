import { createContext, useContext, useEffect, useRef, type ReactNode } from "react";
import { useI18n } from "../i18n/LanguageProvider";
import { rectAttr, shellLayoutFor } from "./geometry";

/** Whether the frame draws the accelerometer panel, which decides the main zone's size. */
export const AccelerometerContext = createContext(true);

const TITLES: Record<string, string> = {
  settings: "nav.settings",
  companion: "nav.companion",
  mapping: "nav.mapping",
  mappingSetup: "nav.mappingSetup",
  devices: "nav.devices",
  telemetry: "nav.telemetry",
  logs: "nav.logs",
};

export function SecondaryPage({ name, header = true, children }: { name: string; header?: boolean; children: ReactNode }) {
  const { t } = useI18n();
  const accelerometer = useContext(AccelerometerContext);
  const ref = useRef<HTMLElement>(null);
  useEffect(() => {
    const parent = ref.current?.parentElement;
    parent?.scrollTo?.(0, 0);
  }, [name]);
  return (
    <section ref={ref} className="tessaly-secondary-page" data-zone="M" data-rect={rectAttr(shellLayoutFor(accelerometer).zones.M)} data-tsy-secondary-page={name}>
      {header && TITLES[name] && (
        <header className="tessaly-secondary-page-header">
          <h1>{t(TITLES[name])}</h1>
        </header>
      )}
      <div className="tessaly-secondary-page-body">{children}</div>
    </section>
  );
}
