// Presentation rules shared by the shell, the dashboard and the DMI: units, distance and
// temperature texts, service names, signal aspect classes and the logarithmic scale.
import { englishT, type TranslateFn } from "../i18n/translator";
import type { LiveWeatherErrorKind, LiveWeatherStatus, LiveWeatherValues, Settings } from "../../generated/records";
import { isRecord } from "../stores/json";

export type Units = "metric" | "imperial";

export const KPH_TO_MPH = 0.621371;
export const M_TO_FT = 3.28084;

export const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
export const numOrNull = (v: unknown): number | null => (finite(v) ? v : null);
export const textOrNull = (v: unknown): string | null => (typeof v === "string" ? v : null);

export const speedUnits = (settings: Settings | null): Units => (settings?.ui.speed_units === "imperial" ? "imperial" : "metric");
export const distanceUnits = (settings: Settings | null): Units => (settings?.ui.distance_units === "imperial" ? "imperial" : "metric");

/** Whole metres or kilometres, feet or miles; none gives the empty text. */
export function distanceText(m: number | null | undefined, units: Units): string {
  if (!finite(m)) return "";
  if (units === "imperial") {
    const f = m * M_TO_FT;
    return f >= 5280 ? `${Math.round(f / 5280)} mi` : `${Math.round(f)} ft`;
  }
  return m >= 1000 ? `${Math.round(m / 1000)} km` : `${Math.round(m)} m`;
}

export function temperatureText(c: number, units: Units): string {
  return units === "imperial" ? `${Math.round((c * 9) / 5 + 32)} F` : `${Math.round(c)} C`;
}

/** The "HH:MM" after the first "T" of an ISO date and time, or none. */
export function timeOfDay(iso: unknown): string | null {
  if (typeof iso !== "string") return null;
  const at = iso.indexOf("T");
  if (at < 0) return null;
  const hm = iso.slice(at + 1, at + 6);
  return /^\d\d:\d\d$/.test(hm) ? hm : null;
}

export function displayServiceName(raw: unknown): string | null {
  if (typeof raw !== "string") return null;
  const cleaned = raw.replace(/_/g, " ").trim();
  const lower = cleaned.toLowerCase();
  if (!cleaned || lower === "playerservice" || lower === "player service" || lower.startsWith("freeroam")) return null;
  return cleaned;
}

export type AspectClass = "clear" | "stop" | "caution" | "unknown";

export function aspectClass(aspect: unknown): AspectClass {
  if (typeof aspect !== "string") return "unknown";
  const a = aspect.toLowerCase();
  const has = (...words: string[]) => words.some((w) => a.includes(w));
  if (has("clear", "green", "proceed", "go", "off")) return "clear";
  if (has("stop", "red", "danger")) return "stop";
  if (has("caution", "yellow", "approach", "warning", "double", "preliminary", "restrict")) return "caution";
  return "unknown";
}

export function boolField(v: unknown, key: string): boolean | null {
  if (!isRecord(v)) return null;
  return typeof v[key] === "boolean" ? (v[key] as boolean) : null;
}

export function textField(v: unknown, key: string): string | null {
  if (!isRecord(v)) return null;
  return typeof v[key] === "string" ? (v[key] as string) : null;
}

export function logScalePosition(value: number, fullScale: number): number {
  if (!(value > 0)) return 0;
  return Math.min(1, Math.log(value / 100 + 1) / Math.log(fullScale / 100 + 1));
}

export interface WeatherSummary {
  label: string;
  value: string;
  tone: "muted" | "warning" | "error" | "success";
}

// Each failure the engine names, in the page's language; its English text stays in the log.
const WEATHER_ERROR_KEYS: Record<LiveWeatherErrorKind, string> = {
  no_http_client: "weather.errorNoHttpClient",
  forecast_request_failed: "weather.errorForecastRequestFailed",
  forecast_refused: "weather.errorForecastRefused",
  forecast_unreadable: "weather.errorForecastUnreadable",
  position_unreadable: "weather.errorPositionUnreadable",
  game_weather_unreadable: "weather.errorGameWeatherUnreadable",
  game_weather_not_written: "weather.errorGameWeatherNotWritten",
};

const weatherErrorText = (kind: LiveWeatherErrorKind | null | undefined, t: TranslateFn): string =>
  t(kind && Object.hasOwn(WEATHER_ERROR_KEYS, kind) ? WEATHER_ERROR_KEYS[kind] : "weather.retrying");

export function weatherSummary(status: LiveWeatherStatus | null, enabled: boolean, units: Units, translate?: (key: string) => string): WeatherSummary {
  const t = translate ?? englishT;
  const state = status?.state ?? null;
  if (!enabled) return { label: t("weather.off"), value: t("weather.liveWeather"), tone: "muted" };
  if (state === "waiting_for_location") return { label: t("weather.wait"), value: t("weather.playerLocation"), tone: "warning" };
  if (state === "fetching") return { label: t("weather.fetch"), value: t("weather.sampling"), tone: "warning" };
  if (state === "transitioning") {
    const p = numOrNull(status?.transition_progress) ?? 0;
    return { label: t("weather.set"), value: `${Math.round(p * 100)}% ${t("weather.transition")}`, tone: "warning" };
  }
  if (status?.last_error || state === "error") return { label: t("weather.error"), value: weatherErrorText(status?.last_error_kind, t), tone: "error" };
  const applied = status?.last_applied;
  if (!applied) return { label: t("weather.wait"), value: status?.message || t("weather.noSample"), tone: "warning" };
  const n = (k: keyof LiveWeatherValues) => numOrNull(applied[k]) ?? 0;
  const pct = (v: number) => Math.max(1, Math.round(v * 100));
  const parts = [temperatureText(n("temperature"), units), `${Math.round(n("cloudiness") * 100)}% ${t("weather.cloud")}`];
  const snow = Math.max(n("ground_snow"), n("piled_snow"));
  if (snow > 0.001) parts.push(`${pct(snow)}% ${t("weather.snow")}`);
  else if (n("precipitation") > 0.001) parts.push(`${pct(n("precipitation"))}% ${t("weather.rain")}`);
  else if (n("wetness") > 0.001) parts.push(`${pct(n("wetness"))}% ${t("weather.wet")}`);
  else parts.push(t("weather.dry"));
  if (n("fog_density") > 0.005) parts.push(`${Math.round((n("fog_density") / 0.05) * 100)}% ${t("weather.fog")}`);
  return { label: t("weather.live"), value: parts.join(" / "), tone: "success" };
}

const PROVENANCE_KEYS: Record<string, string> = {
  observed: "hint.observed",
  advisory: "hint.advisory",
  calculated: "hint.calculated",
  bundled_metadata: "hint.bundledMetadata",
  stale: "hint.stale",
  unavailable: "hint.unavailable",
};

/** Where a value comes from, in the page's language; an unknown kind as it is. */
export const provenanceText = (provenance: string, t: TranslateFn = englishT) => (PROVENANCE_KEYS[provenance] ? t(PROVENANCE_KEYS[provenance]) : provenance);
