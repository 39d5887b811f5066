// Brings each train back with its own dashboard settings (desktop only): applies the stored
// profile when the locomotive changes, and keeps the current values when the user leaves the
// settings pages and 10 s after anything that they hold last changed.
import { useEffect, useRef } from "react";
import { useLocation } from "react-router";
import { useShallow } from "zustand/react/shallow";
import { updateSettings } from "../api/commands";
import { useI18n } from "../i18n/LanguageProvider";
import { companionMode } from "../api/invoke";
import { applyValues, currentValues, loadProfile, locoKey, PROFILE_SAVE_DELAY_MS, saveProfile } from "../dmi/locoProfiles";
import { appStore } from "../stores/appStore";
import { shellStore } from "../stores/shellStore";

const ignore = () => undefined;

function selections() {
  const s = shellStore.getState();
  return { speedDialRangeKph: s.speedDialRangeKph, planningDistanceScaleM: s.planningDistanceScaleM, areaDMode: s.areaDMode };
}

function saveCurrent(): boolean {
  const { currentLoco, settings } = appStore.getState();
  return saveProfile(currentLoco, currentValues(settings, selections())).changed;
}

export function useLocoDisplayProfiles(): void {
  const loco = appStore((s) => s.currentLoco);
  const settings = appStore((s) => s.settings);
  const shown = shellStore(useShallow((s) => [s.speedDialRangeKph, s.planningDistanceScaleM, s.areaDMode]));
  const { pathname } = useLocation();
  const key = companionMode ? null : locoKey(loco);
  const lastKey = useRef<string | null>(null);
  // The message is kept as text, in the language shown when it is raised.
  const { t } = useI18n();
  const translate = useRef(t);
  translate.current = t;
  const onSettings = useRef(false);

  useEffect(() => {
    if (key === lastKey.current) return;
    lastKey.current = key;
    const profile = key ? loadProfile(loco) : null;
    if (!profile) return;
    const current = appStore.getState().settings;
    if (current) {
      const next = applyValues(current, profile.values);
      appStore.getState().setSettings(next);
      updateSettings(next).catch(ignore);
    }
    // The area D mode is part of the settings just sent; the store only follows it.
    shellStore.setState({ areaDMode: profile.values.areaDMode });
    shellStore.getState().setSpeedDialRangeKph(profile.values.speedDialRangeKph);
    shellStore.getState().setPlanningDistanceScaleM(profile.values.planningDistanceScaleM);
    shellStore.getState().addProfileMessage(translate.current("dashboard.profileLoaded"));
  }, [key]);

  useEffect(() => {
    const now = pathname.startsWith("/settings");
    if (onSettings.current && !now && key && saveCurrent()) shellStore.getState().addProfileMessage(translate.current("dashboard.profileUpdated"));
    onSettings.current = now;
  }, [pathname]);

  useEffect(() => {
    if (!key || !settings) return undefined;
    const timer = setTimeout(saveCurrent, PROFILE_SAVE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [key, loco, settings, ...shown]);
}
