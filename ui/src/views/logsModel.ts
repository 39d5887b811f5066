// The log view's requests, the time cell and the copied text; pure, so that they are tested alone.
import type { LogLine } from "../stores/logLineStore";

export const LOG_REQUEST_LINES = 200;

export const LOG_LEVELS = [
  { value: "TRACE", label: "logs.levelAll" },
  { value: "DEBUG", label: "logs.levelDebug" },
  { value: "INFO", label: "logs.levelInfo" },
  { value: "WARN", label: "logs.levelWarn" },
  { value: "ERROR", label: "logs.levelError" },
] as const;

export type LogRequest = { cmd: "get_log_tail"; lines: number } | { cmd: "filter_logs"; filter: Record<string, string | number> };

/** The whole tail while nothing narrows it, else the filter of the newest matching lines. */
export function logRequest(level: string, target: string, search: string): LogRequest {
  const t = target.trim();
  const s = search.trim();
  if (level === "TRACE" && !t && !s) return { cmd: "get_log_tail", lines: LOG_REQUEST_LINES };
  const filter: Record<string, string | number> = { level_min: level, limit: LOG_REQUEST_LINES };
  if (t) filter.target = t;
  if (s) filter.search = s;
  return { cmd: "filter_logs", filter };
}

/** Hours to milliseconds: the 12 characters after the date and its "T". */
export function timeCell(timestamp: string): string {
  const t = timestamp.indexOf("T");
  return timestamp.slice(t + 1, t + 13);
}

const TONES: Record<string, string> = { TRACE: "muted", DEBUG: "accent", INFO: "success", WARN: "warning", ERROR: "error" };
export const levelTone = (level: string): string => TONES[level] ?? "muted";

export function copyText(lines: LogLine[]): string {
  return lines.map((l) => `${timeCell(l.timestamp)}  ${l.level.padEnd(5)}  ${l.target}  ${l.message}`).join("\n");
}

/** Only rows of four texts are shown; anything else in an answer is dropped. */
export function cleanLines(answer: unknown): LogLine[] | null {
  if (!Array.isArray(answer)) return null;
  return answer.filter(
    (l): l is LogLine =>
      Boolean(l) && typeof l === "object" && ["timestamp", "level", "target", "message"].every((k) => typeof (l as Record<string, unknown>)[k] === "string"),
  );
}
