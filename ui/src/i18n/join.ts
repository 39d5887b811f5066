// Texts hold no placeholders: sentences are a key's text and a value joined by one space, a
// Prefix text before the value and a Suffix text after it.
import { englishT, type TranslateFn } from "./translator";

const join = (...parts: Array<string | number>) => parts.join(" ");

/** "Launch failed: <error>" and the other FailedPrefix keys. */
export const withPrefix = (key: string, value: string | number, t: TranslateFn = englishT) => join(t(key), value);

/** "<name> session launched" and the other Suffix keys that follow their value. */
export const withSuffix = (key: string, value: string | number, t: TranslateFn = englishT) => join(value, t(key));

export const stopActiveSessionMessage = (name: string | null | undefined, t: TranslateFn = englishT) =>
  join(name || t("common.unknown"), t("home.stopActiveSessionMessageSuffix"));

/** The multiple-games warning's sentence, naming the games that run: "Close either A, B or C before …". */
export function multipleGamesMessage(games: readonly string[], t: TranslateFn = englishT): string {
  if (games.length < 2) return t("shell.multipleGamesCloseOne");
  const list = join(games.slice(0, -1).join(", "), t("shell.multipleGamesOr"), games[games.length - 1]);
  return join(t("shell.multipleGamesPrefix"), list, t("shell.multipleGamesSuffix"));
}

export const sessionFollowActive = (name: string, t: TranslateFn = englishT) => `${join(t("companion.sessionFollowActiveSuffix"), name)}.`;

export const connectedDevices = (count: number, t: TranslateFn = englishT) => join(t("companion.connectedDevicesPrefix"), `(${count})`);

export function companionSharingActive(count: number, url: string | null | undefined, t: TranslateFn = englishT): string {
  const sentence = `${join(t("companion.displaySharingActive"), count, t("companion.clientCount"))}.`;
  return url ? join(sentence, url) : sentence;
}

export const crashToast = (count: number, t: TranslateFn = englishT) =>
  count === 1 ? t("crash.toastSingle") : join(t("crash.toastMultiplePrefix"), count, t("crash.toastMultipleSuffix"));

export const crashPending = (count: number, t: TranslateFn = englishT) =>
  count === 1 ? t("crash.pendingSingle") : join(count, t("crash.pendingMultiple"));

export function pendingCrashReportsTooltip(count: number, oldestSummary: string | null | undefined, t: TranslateFn = englishT): string {
  const head = join(count, t("tooltip.pendingCrashReports"));
  return oldestSummary ? join(head, t("tooltip.pendingCrashReportsOldest"), oldestSummary) : head;
}

export function feedStaleTooltip(reasons: readonly string[], t: TranslateFn = englishT): string {
  const head = t("tooltip.feedStale");
  return reasons.length ? `${join(head, t("tooltip.staleSource"), reasons.slice(0, 3).join("; "))}.` : head;
}

export const connectionStatusTooltip = (status: string, t: TranslateFn = englishT) => `${join(t("tooltip.connectionStatus"), status)}.`;

export const otherProtectionSystems = (systems: readonly string[], t: TranslateFn = englishT) =>
  `${join(t("trainProtection.otherSystemsPrefix"), systems.join(", "))}.`;

export const pzbMode = (key: string, detail: string, t: TranslateFn = englishT) => `${t(key)}. ${detail}`;

export const pzbProgramMode = (mode: string, detail: string, t: TranslateFn = englishT) =>
  `${join(t("trainProtection.pzbProgramModePrefix"), mode)}. ${detail}`;

export const protectionPanelTitle = (detail: string, t: TranslateFn = englishT) => join(t("trainProtection.panelTitle"), detail);

export const messagesLogTitle = (detail: string | null | undefined, t: TranslateFn = englishT) =>
  detail ? join(t("dashboard.messagesLogTitle"), detail) : t("dashboard.messagesLogTitle");

export const currentVersion = (version: string, t: TranslateFn = englishT) => join(t("settings.currentVersion"), version);

/** `settings.updateAvailable` or `settings.updateReadyBody`, with the version when it is known. */
export const withVersion = (key: string, version: string | null | undefined, t: TranslateFn = englishT) =>
  version ? join(t(key), version) : t(key);

export function updateDownloading(downloaded: number | null | undefined, total: number | null | undefined, t: TranslateFn = englishT): string {
  if (!downloaded || !total) return t("settings.updateDownloading");
  const percent = Math.min(100, Math.round((downloaded / total) * 100));
  return `${join(t("settings.updateDownloading"), percent)}%`;
}

export const soundActive = (count: number, volumePercent: number, t: TranslateFn = englishT) =>
  `${join(count, t("sound.active"))} - ${volumePercent}%`;

/** `customDashboard.stepButtons`, `logs.linesCount`, `profile.controls` and the other counted words. */
export const countOf = (key: string, count: number, t: TranslateFn = englishT) => join(count, t(key));

/**
 * A counted word with a text of its own for one: `<key>One` where the language's plural rules call
 * the count one (1 in English, 0 and 1 in French), the key's text otherwise.
 */
export const countOfEach = (key: string, count: number, language: string, t: TranslateFn = englishT) =>
  countOf(new Intl.PluralRules(language).select(count) === "one" ? `${key}One` : key, count, t);

/** `weather.cloud`, `weather.rain` and the other texts that follow a percentage. */
export const percentOf = (key: string, percent: number, t: TranslateFn = englishT) => join(`${percent}%`, t(key));

export const goToSlide = (index: number, title: string, t: TranslateFn = englishT) => `${join(t("onboarding.goToSlide"), index + 1)}: ${title}`;

export const sessionUsesDashboard = (name: string, provider: string, t: TranslateFn = englishT) =>
  `${join(name, t("common.active").toLowerCase())}. ${join(t("gameSession.sessionUsesDashboard"), provider)}.`;
