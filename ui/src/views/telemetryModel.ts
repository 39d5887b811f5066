// Pure helpers of the telemetry view: cleaned node rows, the duration text and the export
// confirmation.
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

export function confirmationText(p: SubtreeExportPreview): string {
  const lines = [`Export "${p.node_name}"?`, `Endpoints: ${p.endpoint_count}`];
  if (p.unsafe_endpoint_count > 0) lines.push(`Skipped (invoke game actions): ${p.unsafe_endpoint_count}`);
  lines.push(`Child nodes: ${p.descendant_node_count}`);
  lines.push(`Estimated requests: ${p.estimated_request_count}`);
  lines.push(`Estimated time: ${durationText(p.estimated_duration_secs)}`);
  if (p.unsafe_endpoint_count > 0) lines.push("Note: Set/Jump/Ask/Record function endpoints are skipped to avoid game side-effects.");
  if (p.truncated) lines.push("Warning: preview hit export limits and may be incomplete.");
  return lines.join("\n");
}
