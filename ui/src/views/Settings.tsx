// The settings view: the settings of settings.json (with the interface language and a session's
// key send mode) as pages of touch-friendly controls. Every change goes into the shared store at
// once and is saved whole; a refused save puts the previous settings back.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { getSettings, importCustomSound, setLiveWeatherEnabled, updateGameSession, updateSettings } from "../api/commands";
import { openSupportPage } from "../api/supportPage";
import { companionMode, errorText } from "../api/invoke";
import { shellInvoke } from "../api/shellBridge";
import { playSound } from "../dmi/audio";
import { useI18n } from "../i18n/LanguageProvider";
import { LANGUAGES, type LanguageCode } from "../i18n/languages";
import { appStore } from "../stores/appStore";
import { gameSessionStore } from "../stores/gameSessionStore";
import type { AudioConfig, GameSession, GameSessionPatch, GameSessionStatus, OutputBackend, Settings as SettingsRecord } from "../../generated/records";
import { customSoundOf, settingsOf, withSection } from "../stores/settings";
import { shellStore, type AreaDMode } from "../stores/shellStore";
import { UpdatesGroup } from "./settings/UpdatesGroup";
import { Cycle, HostField, MenuButton, NumberField, PercentSlider, PortField } from "./settings/controls";
import {
  BUILTIN_SOUNDS,
  SOUND_EVENTS,
  SPEED_RANGES,
  builtinLabelKey,
  effectiveRule,
  eventLabelKey,
  isLoopbackHost,
  keyFileName,
  normalizeSettings,
  parseSection,
  speedRangeLabel,
  type Page,
} from "./settings/model";
import type { SettingsViewProps } from "./viewProps";
import { settingsFailureText } from "./companionModel";

const THEMES = ["dark", "classic-blue", "ink"] as const;
/** The two ways keys reach a game window. */
const KEY_BACKENDS: readonly OutputBackend[] = ["post_message", "send_input"];
const PERCENTS = [0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100];

type Save = (change: (s: SettingsRecord) => SettingsRecord) => void;
const unit = (v: number) => Math.min(1, Math.max(0, v));

interface PageProps {
  settings: SettingsRecord;
  save: Save;
  open(section: string): void;
  setError(text: string): void;
}

function MainDashboard({ settings, save, open }: PageProps) {
  const { t } = useI18n();
  const { ui, live_weather: weather, tsw6, companion_display: companion, audio } = settings;
  const mode = ui.protection_mode_preference;
  const modes = ["auto", "etcs", "pzb", "custom"];
  const modeLabels: Record<string, string> = { auto: t("common.auto"), etcs: "ETCS", pzb: "PZB", custom: t("settings.custom") };
  const enabled = SOUND_EVENTS.filter((e) => effectiveRule(audio, e).enabled).length;
  const master = Math.round(unit(audio.master_volume) * 100);
  return (
    <div className="settings-stack">
      <Cycle
        heading={t("settings.protectionMode")}
        unit={t("settings.etcsPzb")}
        values={modes}
        value={modes.includes(mode) ? mode : "auto"}
        format={(v) => modeLabels[v]}
        onChange={(v) => save((s) => withSection(s, "ui", { protection_mode_preference: v }))}
      />
      <div className="settings-menu-grid">
        <MenuButton
          name="display"
          label={t("settings.display")}
          status={`${ui.speed_units === "imperial" ? t("settings.uk") : t("common.metric")} - ${ui.etcs_intervention_enabled ? t("settings.safetyOn") : t("settings.safetyOff")}`}
          onClick={() => open("display")}
        />
        <MenuButton name="sounds" label={t("sound.sounds")} status={`${enabled} ${t("sound.active")} - ${master}%`} onClick={() => open("sounds")} />
        <MenuButton
          name="weather"
          label={t("settings.weather")}
          status={`${weather.enabled ? t("common.on") : t("common.off")} - ${Math.round(weather.poll_interval_secs / 60)} ${t("settings.min")}`}
          onClick={() => open("weather")}
        />
        <MenuButton name="network" label={t("settings.network")} status={`${tsw6.host}:${tsw6.port}`} onClick={() => open("network")} />
        <MenuButton
          name="companion"
          label={t("settings.companion")}
          status={`${companion.auto_start ? t("common.on") : t("common.off")} - ${companion.port}`}
          onClick={() => open("companion")}
        />
        <MenuButton name="general" label={t("settings.general")} status={ui.always_on_top ? t("settings.topOn") : t("settings.topOff")} onClick={() => open("general")} />
      </div>
    </div>
  );
}

/** The game session whose key send mode the global page offers. */
function keySession(sessions: readonly GameSession[], active: GameSessionStatus | null): GameSession | null {
  const hasKeys = (s: GameSession) => s.capabilities.keyboard_output;
  const running = active?.session ?? null;
  if (running && hasKeys(running)) return sessions.find((s) => s.id === running.id) ?? running;
  return sessions.find(hasKeys) ?? null;
}

function WindowControls({ settings, save }: PageProps) {
  const { t } = useI18n();
  const { ui } = settings;
  return (
    <>
      <MenuButton
        name="always-on-top"
        label={t("settings.alwaysOnTop")}
        status={ui.always_on_top ? t("common.on") : t("common.off")}
        active={ui.always_on_top}
        onClick={() => save((s) => withSection(s, "ui", { always_on_top: !s.ui.always_on_top }))}
      />
      <PercentSlider
        label={t("settings.backgroundOpacity")}
        value={ui.window_opacity_percent}
        disabled={companionMode}
        onChange={(v) => save((s) => withSection(s, "ui", { window_opacity_percent: v }))}
      />
    </>
  );
}

function MainGlobal(props: PageProps) {
  const { settings, save, setError } = props;
  const { t, language, setLanguage } = useI18n();
  const { ui } = settings;
  const sessions = gameSessionStore((s) => s.sessions);
  const active = gameSessionStore((s) => s.active);
  const [busy, setBusy] = useState(false);
  const target = keySession(sessions, active);
  const backend: OutputBackend = target?.output_backend === "send_input" ? "send_input" : "post_message";
  const theme = (THEMES as readonly string[]).includes(ui.theme) ? ui.theme : "dark";
  const themeLabels: Record<string, string> = { dark: t("settings.themeDark"), "classic-blue": t("settings.themeClassicBlue"), ink: t("settings.themeInk") };
  const changeBackend = async (next: OutputBackend) => {
    if (!target) return;
    setBusy(true);
    try {
      const patch: GameSessionPatch = { output_backend: next };
      await updateGameSession(target.id, patch);
      await gameSessionStore.getState().refreshSessions();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="settings-stack">
      <Cycle heading={t("settings.theme")} unit={t("common.display")} values={THEMES} value={theme} format={(v) => themeLabels[v]} onChange={(v) => save((s) => withSection(s, "ui", { theme: v }))} />
      <Cycle
        heading={t("settings.language")}
        unit={t("settings.language")}
        values={LANGUAGES.map((l) => l.code)}
        value={language}
        format={(code) => LANGUAGES.find((l) => l.code === code)?.name ?? code}
        onChange={(code) => setLanguage(code as LanguageCode)}
      />
      <Cycle
        heading={t("settings.keySendMode")}
        unit={target ? String(target.display_name ?? "") : t("settings.game")}
        values={KEY_BACKENDS}
        value={backend}
        format={(v) => (v === "send_input" ? "SendInput" : "PostMessage")}
        disabled={!target || busy || companionMode}
        onChange={(v) => void changeBackend(v)}
      />
      <WindowControls {...props} />
      <UpdatesGroup />
    </div>
  );
}

function DisplayPage({ settings, save }: PageProps) {
  const { t } = useI18n();
  const { ui } = settings;
  const range = shellStore((s) => s.speedDialRangeKph);
  const areaD = shellStore((s) => s.areaDMode);
  const traction = shellStore((s) => s.forceMaxTractionKn);
  const brake = shellStore((s) => s.forceMaxBrakeKn);
  const units = ui.speed_units === "imperial" ? "imperial" : "metric";
  const distance = ui.distance_units === "imperial" ? "imperial" : "metric";
  const protection = ["etcs", "pzb", "custom"].includes(ui.protection_mode_preference) ? ui.protection_mode_preference : "auto";
  const ranges = SPEED_RANGES[units];
  const shownRange = ranges.includes(range) ? range : null;
  const custom = protection === "custom";
  const showAutoScale = custom ? areaD !== "force" : protection !== "pzb";
  const showForce = custom ? areaD !== "route" : protection !== "etcs";
  const areaE = ["messages", "train_protection"].includes(ui.area_e_display_mode) ? ui.area_e_display_mode : "auto";
  const left = ui.supplementary_left_mode !== "off";
  const right = ui.supplementary_right_mode !== "off";
  const supplementary = left && right ? "both" : left ? "throttle" : right ? "brakes" : "off";
  const supplementaryLabels: Record<string, string> = {
    off: t("common.off"),
    throttle: t("settings.throttle"),
    brakes: t("settings.brakeStatus"),
    both: t("settings.supplementaryBoth"),
  };
  return (
    <div className="settings-stack">
      <h4 className="settings-group-heading">{t("settings.speedMeter")}</h4>
      <div className="settings-pair">
        <Cycle
          heading={t("settings.speed")}
          unit={t("common.units")}
          values={["metric", "imperial"]}
          value={units}
          format={(v) => (v === "imperial" ? t("settings.uk") : t("common.metric"))}
          onChange={(v) => {
            save((s) => withSection(s, "ui", { speed_units: v }));
            if (!SPEED_RANGES[v as "metric" | "imperial"].includes(shellStore.getState().speedDialRangeKph)) shellStore.getState().setSpeedDialRangeKph(null);
          }}
        />
        <Cycle
          heading={t("settings.distance")}
          unit={t("common.units")}
          values={["metric", "imperial"]}
          value={distance}
          format={(v) => (v === "imperial" ? t("common.imperial") : t("common.metric"))}
          onChange={(v) => save((s) => withSection(s, "ui", { distance_units: v }))}
        />
      </div>
      <Cycle
        heading={t("settings.speedRange")}
        unit={units === "imperial" ? "mph" : "km/h"}
        values={ranges}
        value={shownRange}
        format={(v) => speedRangeLabel(units, v, t("common.auto"))}
        onChange={(v) => shellStore.getState().setSpeedDialRangeKph(v)}
      />
      <h4 className="settings-group-heading">{t("settings.panels")}</h4>
      {custom && (
        <>
          <Cycle
            heading={t("settings.bottomPanel")}
            unit={t("settings.areaE")}
            values={["auto", "messages", "train_protection"]}
            value={areaE}
            format={(v) => ({ auto: t("common.auto"), messages: t("settings.areaEMessages"), train_protection: t("settings.areaETrainProtection") })[v] ?? v}
            onChange={(v) => save((s) => withSection(s, "ui", { area_e_display_mode: v }))}
          />
          <Cycle
            heading={t("settings.rightPanel")}
            unit={t("settings.areaD")}
            values={["auto", "route", "force"] as AreaDMode[]}
            value={areaD}
            format={(v) => ({ auto: t("common.auto"), route: t("settings.routeMap"), force: t("settings.tractionMeter") })[v]}
            onChange={(v) => shellStore.getState().setAreaDMode(v)}
          />
        </>
      )}
      {showAutoScale && (
        <MenuButton
          name="auto-scale"
          label={t("settings.autoScale")}
          status={ui.route_canvas_auto_scale ? t("common.on") : t("common.off")}
          active={ui.route_canvas_auto_scale}
          onClick={() => save((s) => withSection(s, "ui", { route_canvas_auto_scale: !s.ui.route_canvas_auto_scale }))}
        />
      )}
      {showForce && (
        <div className="settings-stack">
          <NumberField label={t("settings.maxTractionKn")} value={traction} min={5} step={5} onApply={(v) => shellStore.getState().setForceMaxTractionKn(Math.max(5, v))} />
          <NumberField label={t("settings.maxBrakeKn")} value={brake} min={5} step={5} onApply={(v) => shellStore.getState().setForceMaxBrakeKn(Math.max(5, v))} />
        </div>
      )}
      <h4 className="settings-group-heading">{t("settings.indicators")}</h4>
      <Cycle
        heading={t("settings.supplementary")}
        unit={t("settings.areaC")}
        values={["off", "throttle", "brakes", "both"]}
        value={supplementary}
        format={(v) => supplementaryLabels[v]}
        onChange={(v) =>
          save((s) =>
            withSection(s, "ui", {
              supplementary_left_mode: v === "throttle" || v === "both" ? "throttle" : "off",
              supplementary_right_mode: v === "brakes" || v === "both" ? "brakes" : "off",
            }),
          )
        }
      />
      <MenuButton
        name="accelerometer"
        label={t("settings.accelerometerPanel")}
        status={ui.accelerometer_panel ? t("common.on") : t("common.off")}
        active={ui.accelerometer_panel}
        onClick={() => save((s) => withSection(s, "ui", { accelerometer_panel: !s.ui.accelerometer_panel }))}
      />
      <MenuButton
        name="safety"
        label={t("settings.safetySystem")}
        status={ui.etcs_intervention_enabled ? t("settings.safetyOn") : t("settings.safetyOff")}
        active={ui.etcs_intervention_enabled}
        onClick={() => save((s) => withSection(s, "ui", { etcs_intervention_enabled: !s.ui.etcs_intervention_enabled }))}
      />
    </div>
  );
}

function WeatherPage({ settings, save }: PageProps) {
  const { t } = useI18n();
  const weather = settings.live_weather;
  return (
    <div className="settings-stack">
      <MenuButton
        name="live-weather"
        label={t("settings.liveWeather")}
        status={weather.enabled ? t("common.on") : t("common.off")}
        active={weather.enabled}
        onClick={() => save((s) => withSection(s, "live_weather", { enabled: !s.live_weather.enabled }))}
      />
      <Cycle
        heading={t("settings.refresh")}
        unit={t("settings.seconds")}
        values={[300, 600, 900, 1800]}
        value={weather.poll_interval_secs}
        format={String}
        onChange={(v) => save((s) => withSection(s, "live_weather", { poll_interval_secs: v }))}
      />
      <Cycle
        heading={t("settings.transition")}
        unit={t("settings.seconds")}
        values={[30, 60, 120, 300]}
        value={weather.transition_secs}
        format={String}
        onChange={(v) => save((s) => withSection(s, "live_weather", { transition_secs: v }))}
      />
    </div>
  );
}

function NetworkPage({ settings, save }: PageProps) {
  const { t } = useI18n();
  const { tsw6 } = settings;
  const override = tsw6.api_key_path_override || null;
  const chooseKeyFile = async () => {
    try {
      const chosen = await shellInvoke("plugin:dialog|open", { multiple: false, filters: [{ name: t("common.filterText"), extensions: ["txt"] }] });
      if (typeof chosen === "string" && chosen) save((s) => withSection(s, "tsw6", { api_key_path_override: chosen }));
    } catch {
      // A dialog that fails changes nothing.
    }
  };
  return (
    <div className="settings-stack">
      <h4 className="settings-group-heading">{t("settings.tswApi")}</h4>
      <HostField label={t("settings.host")} value={tsw6.host} onApply={(v) => save((s) => withSection(s, "tsw6", { host: v }))} />
      <PortField label={t("settings.port")} value={tsw6.port} onApply={(v) => save((s) => withSection(s, "tsw6", { port: v }))} />
      {!isLoopbackHost(tsw6.host) && <p className="settings-note">{t("settings.tswApiRemoteWarning")}</p>}
      <h4 className="settings-group-heading">{t("settings.apiKeyFile")}</h4>
      <MenuButton
        name="key-file"
        label={override ? keyFileName(override) : t("settings.apiKeyAutoDetect")}
        status={companionMode ? t("common.desktopOnly") : override ? t("settings.apiKeyOverride") : t("settings.apiKeyDefault")}
        disabled={companionMode}
        onClick={() => void chooseKeyFile()}
      />
      {override && (
        <button type="button" className="settings-action-button" onClick={() => save((s) => withSection(s, "tsw6", { api_key_path_override: null }))}>
          {t("settings.apiKeyReset")}
        </button>
      )}
    </div>
  );
}

function CompanionPage({ settings, save }: PageProps) {
  const { t } = useI18n();
  const companion = settings.companion_display;
  return (
    <div className="settings-stack">
      <h4 className="settings-group-heading">{t("settings.companion")}</h4>
      <MenuButton
        name="companion-auto-start"
        label={t("settings.autoStart")}
        status={companion.auto_start ? t("common.on") : t("common.off")}
        active={companion.auto_start}
        onClick={() => save((s) => withSection(s, "companion_display", { auto_start: !s.companion_display.auto_start }))}
      />
      <PortField label={t("settings.port")} value={companion.port} onApply={(v) => save((s) => withSection(s, "companion_display", { port: v }))} />
    </div>
  );
}

function GeneralPage(props: PageProps & { onShowGuide?(): void }) {
  const { settings, save, onShowGuide } = props;
  const { t } = useI18n();
  const { input, logging } = settings;
  const layout = input.keyboard_layout === "de" ? "de" : "en";
  return (
    <div className="settings-stack">
      <Cycle
        heading={t("settings.keyboardLayout")}
        unit={t("settings.layout")}
        values={["en", "de"]}
        value={layout}
        format={(v) => (v === "de" ? t("settings.layoutDe") : t("settings.layoutEn"))}
        onChange={(v) => save((s) => withSection(s, "input", { keyboard_layout: v }))}
      />
      <WindowControls {...props} />
      <MenuButton
        name="request-tracing"
        label={t("settings.requestTracing")}
        status={logging.request_tracing ? t("common.on") : t("common.off")}
        active={logging.request_tracing}
        onClick={() => save((s) => withSection(s, "logging", { request_tracing: !s.logging.request_tracing }))}
      />
      {onShowGuide && (
        <button type="button" className="settings-action-button" onClick={onShowGuide}>
          {t("settings.welcomeGuide")}
        </button>
      )}
      <button
        type="button"
        className="settings-action-button"
        onClick={openSupportPage}
      >
        {t("settings.supportKoFi")}
      </button>
    </div>
  );
}

function SoundsPage({ settings, save, open }: PageProps) {
  const { t } = useI18n();
  const { audio } = settings;
  const master = Math.round(unit(audio.master_volume) * 100);
  return (
    <div className="settings-stack">
      <Cycle heading={t("settings.masterVolume")} unit={t("common.percent")} values={PERCENTS} value={master} format={(v) => `${v}%`} onChange={(v) => save((s) => withSection(s, "audio", { master_volume: v / 100 }))} />
      <div className="settings-menu-grid settings-sound-grid">
        {SOUND_EVENTS.map((event) => {
          const on = effectiveRule(audio, event).enabled;
          return <MenuButton key={event} name={`sound-${event}`} label={t(eventLabelKey(event))} status={on ? t("common.on") : t("common.off")} active={on} onClick={() => open(`sounds/${event}`)} />;
        })}
      </div>
    </div>
  );
}

function SoundDetailPage({ settings, save, setError, event }: PageProps & { event: string }) {
  const { t } = useI18n();
  const { audio } = settings;
  const rule = effectiveRule(audio, event);
  const [importing, setImporting] = useState(false);
  const store = (changes: Partial<typeof rule>, extra: Partial<AudioConfig> = {}) =>
    save((s) => withSection(s, "audio", { ...extra, rules: { ...s.audio.rules, [event]: { ...effectiveRule(s.audio, event), ...changes } } }));
  const runImport = async () => {
    setImporting(true);
    try {
      const chosen = await shellInvoke("plugin:dialog|open", { multiple: false, filters: [{ name: t("common.filterAudio"), extensions: ["mp3", "wav", "ogg"] }] });
      if (typeof chosen !== "string" || !chosen) return;
      const sound = customSoundOf(await importCustomSound(chosen));
      if (!sound) return;
      const kept = (appStore.getState().settings?.audio.custom_sounds ?? []).filter((c) => c.id !== sound.id);
      store({ sound_id: sound.id }, { custom_sounds: [...kept, sound] });
    } catch (e) {
      setError(errorText(e));
    } finally {
      setImporting(false);
    }
  };
  const volumePercent = Math.round(rule.volume * 100);
  return (
    <div className="settings-stack">
      <MenuButton name="sound-enabled" label={t("common.enabled")} status={rule.enabled ? t("common.on") : t("common.off")} active={rule.enabled} onClick={() => store({ enabled: !rule.enabled })} />
      <label className="settings-field">
        <span>{t("common.sound")}</span>
        <select className="settings-select" value={rule.sound_id} onChange={(e) => store({ sound_id: e.target.value })}>
          <option value="none">{t("common.none")}</option>
          {BUILTIN_SOUNDS.map((id) => (
            <option key={id} value={id}>
              {t(builtinLabelKey(id))}
            </option>
          ))}
          {audio.custom_sounds.map((c) => (
            <option key={c.id} value={c.id}>
              {c.display_name || c.id}
            </option>
          ))}
        </select>
      </label>
      <Cycle heading={t("common.volume")} unit={t("common.percent")} values={PERCENTS} value={volumePercent} format={(v) => `${v}%`} onChange={(v) => store({ volume: v / 100 })} />
      <NumberField label={t("settings.cooldownMs")} value={rule.cooldown_ms} min={0} step={100} onApply={(v) => store({ cooldown_ms: Math.max(0, v) })} />
      <div className="settings-action-row">
        <button type="button" className="settings-action-button" onClick={() => playSound(rule.sound_id, audio, rule.volume).catch((e) => setError(errorText(e)))}>
          {t("common.preview")}
        </button>
        <button type="button" className="settings-action-button" disabled={companionMode || importing} onClick={() => void runImport()}>
          {companionMode ? t("common.desktopOnly") : importing ? t("common.importing") : t("common.import")}
        </button>
        <button type="button" className="settings-action-button" onClick={() => store(effectiveRule({ rules: {} }, event))}>
          {t("common.reset")}
        </button>
      </div>
    </div>
  );
}

export default function Settings({ scope, section: routeSection, onSectionChange, onShowGuide }: SettingsViewProps) {
  const { t } = useI18n();
  const settings = appStore((s) => s.settings);
  const [error, setError] = useState("");
  const parsed = useMemo(() => parseSection(routeSection), [routeSection]);
  const asked = useRef(false);

  useEffect(() => {
    if (settings || asked.current) return;
    asked.current = true;
    getSettings()
      .then((answer) => {
        const known = settingsOf(answer);
        if (known) appStore.getState().setSettings(known);
      })
      .catch((e) => setError(errorText(e)));
  }, [settings]);

  const save: Save = useCallback((change) => {
    const old = appStore.getState().settings;
    if (!old) return;
    const next = normalizeSettings(change(old));
    setError("");
    appStore.getState().setSettings(next);
    const weatherBefore = old.live_weather.enabled;
    const weatherAfter = next.live_weather.enabled;
    updateSettings(next)
      .then(() => (weatherBefore !== weatherAfter ? setLiveWeatherEnabled(weatherAfter) : undefined))
      .catch((e) => {
        setError(settingsFailureText(e, t));
        appStore.getState().setSettings(old);
      });
  }, [t]);

  const open = (next: string) => onSectionChange(next);
  const titles: Record<Page, string> = {
    main: t("settings.title"),
    display: t("settings.display"),
    weather: t("settings.weather"),
    sounds: t("sound.sounds"),
    sound: parsed.event ? t(eventLabelKey(parsed.event)) : t("common.sound"),
    general: t("settings.general"),
    network: t("settings.network"),
    companion: t("settings.companion"),
  };
  const props: PageProps | null = settings ? { settings, save, open, setError } : null;
  let body = null;
  if (props) {
    switch (parsed.page) {
      case "display":
        body = <DisplayPage {...props} />;
        break;
      case "weather":
        body = <WeatherPage {...props} />;
        break;
      case "sounds":
        body = <SoundsPage {...props} />;
        break;
      case "sound":
        body = <SoundDetailPage {...props} event={parsed.event ?? ""} />;
        break;
      case "general":
        body = <GeneralPage {...props} onShowGuide={onShowGuide} />;
        break;
      case "network":
        body = <NetworkPage {...props} />;
        break;
      case "companion":
        body = <CompanionPage {...props} />;
        break;
      default:
        body = scope === "dashboard" ? <MainDashboard {...props} /> : <MainGlobal {...props} />;
    }
  }
  return (
    <div className="settings-overlay" data-onboarding-id="settings-panel" data-view="Settings" data-scope={scope} data-section={routeSection ?? ""} data-page={parsed.page}>
      <div className="settings-overlay-title">
        <span>{titles[parsed.page]}</span>
      </div>
      <div className="settings-overlay-body">{body ?? <p className="settings-empty-state">{t("settings.loadingSettings")}</p>}</div>
      {error && (
        <p className="settings-error settings-overlay-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
