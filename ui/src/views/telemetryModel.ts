// Pure helpers of the telemetry view: cleaned node rows, the duration text and the export
// confirmation.
import { withPrefix } from "../i18n/join";
import { englishT, type TranslateFn } from "../i18n/translator";

export interface NodeRow {
  name: string;
  path: string;
  has_children: boolean;
  child_count: number;
  collapsed_children: number;
  endpoint_count: number;
}

export interface SubtreeExportPreview {
  node_name: string;
  node_path: string;
  total_node_count: number;
  descendant_node_count: number;
  endpoint_count: number;
  unsafe_endpoint_count: number;
  estimated_request_count: number;
  estimated_duration_secs: number;
  truncated: boolean;
}

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

/** The rows of a listing, a row dropped when an earlier one has the same trimmed path. */
export function cleanRows(answer: unknown): NodeRow[] {
  if (!Array.isArray(answer)) return [];
  const seen = new Set<string>();
  const rows: NodeRow[] = [];
  for (const raw of answer) {
    if (!raw || typeof raw !== "object") continue;
    const r = raw as Record<string, unknown>;
    const path = typeof r.path === "string" ? r.path : "";
    const key = path.trim();
    if (seen.has(key)) continue;
    seen.add(key);
    rows.push({
      name: typeof r.name === "string" ? r.name : path,
      path,
      has_children: r.has_children === true,
      child_count: num(r.child_count),
      collapsed_children: num(r.collapsed_children),
      endpoint_count: num(r.endpoint_count),
    });
  }
  return rows;
}

/** "~59s", "~1m", "~1m 15s", "~1h", "~1h 2m". */
export function durationText(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  if (s < 60) return `~${s}s`;
  const m = Math.floor(s / 60);
  const r = s % 60;
  if (m < 60) return r > 0 ? `~${m}m ${r}s` : `~${m}m`;
  const h = Math.floor(m / 60);
  const n = m % 60;
  return n > 0 ? `~${h}h ${n}m` : `~${h}h`;
}

export function confirmationText(p: SubtreeExportPreview, t: TranslateFn = englishT): string {
  const lines = [`${t("telemetry.confirmExport")} "${p.node_name}"?`, withPrefix("telemetry.confirmEndpointsPrefix", p.endpoint_count, t)];
  if (p.unsafe_endpoint_count > 0) lines.push(withPrefix("telemetry.confirmSkippedPrefix", p.unsafe_endpoint_count, t));
  lines.push(withPrefix("telemetry.confirmChildNodesPrefix", p.descendant_node_count, t));
  lines.push(withPrefix("telemetry.confirmRequestsPrefix", p.estimated_request_count, t));
  lines.push(withPrefix("telemetry.estimatedTimePrefix", durationText(p.estimated_duration_secs), t));
  if (p.unsafe_endpoint_count > 0) lines.push(t("telemetry.confirmUnsafeNote"));
  if (p.truncated) lines.push(t("telemetry.confirmTruncatedWarning"));
  return lines.join("\n");
}
