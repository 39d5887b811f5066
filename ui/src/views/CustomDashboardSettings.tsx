// The session dashboard settings of a keyboard game: which of the game profile's controls appear
// as buttons on the live dashboard, grouped as the profile's mapping blueprint groups them.
import { Square, SquareCheck } from "lucide-react";
import { useMemo, useState } from "react";
import { setLiveWeatherEnabled, updateSettings } from "../api/commands";
import { companionMode, errorText } from "../api/invoke";
import { countOfEach } from "../i18n/join";
import { useI18n } from "../i18n/LanguageProvider";
import { appStore } from "../stores/appStore";
import { gameSessionStore } from "../stores/gameSessionStore";
import type { Settings } from "../../generated/records";
import { ArrangeButtons, useSettingsRead } from "./customDashboard/ArrangeButtons";
import { customDashboardControllerStore } from "./customDashboard/controllers";
import {
  buildDashboard,
  chooserSections,
  controlEntries,
  dashboardEntries,
  EMPTY_DASHBOARD,
  isControlShown,
  setControlShown,
  storedDashboard,
  withDashboard,
  type CustomDashboard,
} from "./customDashboard/grid";
import type { CustomDashboardSettingsProps } from "./viewProps";

/** Saves the whole settings object, then switches live weather when that choice changed. */
export async function saveSettingsWithLiveWeather(next: Settings, previous: Settings | null): Promise<void> {
  await updateSettings(next);
  const enabled = next.live_weather.enabled;
  if (enabled !== previous?.live_weather.enabled) await setLiveWeatherEnabled(enabled);
}

export default function CustomDashboardSettings({ sessionId, profileId, embedded = false }: CustomDashboardSettingsProps & { embedded?: boolean }) {
  const { t, language } = useI18n();
  const settings = appStore((s) => s.settings);
  const profiles = gameSessionStore((s) => s.profilesBySession[sessionId]);
  const profile = useMemo(() => (profileId ? ((profiles ?? []).find((p) => p.id === profileId) ?? null) : null), [profiles, profileId]);
  const controller = customDashboardControllerStore((s) => s.customDashboardControllers[sessionId]);
  const [error, setError] = useState<string | null>(null);

  useSettingsRead(setError);

  const entries = useMemo(() => dashboardEntries(profile), [profile]);
  const sections = useMemo(() => chooserSections(profile), [profile]);
  const layout = useMemo(() => buildDashboard(storedDashboard(settings, sessionId), entries), [settings, sessionId, entries]);

  const store = (next: CustomDashboard) => {
    const previous = appStore.getState().settings;
    if (!previous) return;
    const updated = withDashboard(previous, sessionId, next);
    appStore.getState().setSettings(updated);
    setError(null);
    saveSettingsWithLiveWeather(updated, previous).catch((e) => {
      appStore.getState().setSettings(previous);
      setError(errorText(e));
    });
  };

  const frameClass = embedded ? "settings-session-panel" : "settings-overlay";
  const readOnly = companionMode || !settings;
  return (
    <div className={frameClass} data-settings-frame={embedded ? "session" : "overlay"} data-view="CustomDashboardSettings">
      <div className="custom-dashboard-settings">
        <div className="custom-dashboard-settings-header">
          <span className="custom-dashboard-settings-title">{t("customDashboard.controlsTitle")}</span>
          {controller?.canArrange && (
            <span className="custom-dashboard-settings-header-actions">
              <ArrangeButtons controller={controller} className="custom-dashboard-secondary-action" />
            </span>
          )}
        </div>
        {error && (
          <p className="custom-dashboard-empty" role="alert">
            {error}
          </p>
        )}
        {!profile ? (
          <p className="custom-dashboard-empty-state">{t("customDashboard.emptyNoProfile")}</p>
        ) : sections.length === 0 ? (
          <p className="custom-dashboard-empty-state">{t("customDashboard.emptyNoControls")}</p>
        ) : (
          sections.map((section, index) => {
            const count = section.groups.reduce((n, g) => n + g.controls.length, 0);
            return (
              <details key={section.id} className="custom-dashboard-section" open={index === 0} data-section-id={section.id}>
                <summary>
                  <span>{section.name}</span>
                  <span>{countOfEach("customDashboard.controlsCount", count, language, t)}</span>
                </summary>
                <div className="custom-dashboard-section-body">
                  {section.groups.map((group) => (
                    <details key={group.id} className="custom-dashboard-group" open data-group-id={group.id}>
                      <summary>
                        <span>{group.name}</span>
                        <span>{group.controls.length}</span>
                      </summary>
                      <div className="custom-dashboard-control-list">
                        {group.controls.map((control) => {
                          const id = String(control.id ?? "");
                          const buttons = controlEntries(profile, id);
                          const shown = isControlShown(layout, id);
                          const disabled = readOnly || buttons.length === 0;
                          const description =
                            buttons.length === 0
                              ? t("customDashboard.noKeyboardAction")
                              : buttons[0].variant !== "button"
                                ? countOfEach("customDashboard.stepButtons", buttons.length, language, t)
                                : t("customDashboard.dashboardButton");
                          return (
                            <label key={id} className="custom-dashboard-control-row" data-selected={shown ? "true" : "false"} data-disabled={disabled ? "true" : "false"} data-control-id={id}>
                              <input type="checkbox" checked={shown} disabled={disabled} onChange={(e) => store(setControlShown(layout, entries, id, e.target.checked))} />
                              <span className="custom-dashboard-check" aria-hidden="true">
                                {shown ? <SquareCheck size={18} /> : <Square size={18} />}
                              </span>
                              <span className="custom-dashboard-control-copy">
                                <span>{String(control.name ?? id)}</span>
                                <span>{description}</span>
                              </span>
                            </label>
                          );
                        })}
                      </div>
                    </details>
                  ))}
                </div>
              </details>
            );
          })
        )}
        <div className="custom-dashboard-settings-footer">
          <button type="button" className="custom-dashboard-secondary-action" disabled={readOnly || layout.controls.length === 0} onClick={() => store(EMPTY_DASHBOARD)}>
            {t("customDashboard.clearDashboard")}
          </button>
          <span>{countOfEach("customDashboard.buttonsOnLiveDashboard", layout.controls.length, language, t)}</span>
        </div>
      </div>
    </div>
  );
}
