import { describe, expect, it } from "vitest";
import { loadLanguage } from "../i18n/translations";
import { lookup } from "../i18n/translator";
import { cleanRows, confirmationText, durationText, type SubtreeExportPreview } from "./telemetryModel";

describe("telemetry view model", () => {
  it("writes durations in seconds, minutes and hours", () => {
    const cases: Array<[number, string]> = [
      [0, "~0s"],
      [59, "~59s"],
      [60, "~1m"],
      [75, "~1m 15s"],
      [125, "~2m 5s"],
      [3600, "~1h"],
      [3725, "~1h 2m"],
    ];
    for (const [s, text] of cases) expect(durationText(s)).toBe(text);
  });

  it("drops rows whose trimmed path an earlier row has", () => {
    const rows = cleanRows([{ name: "A", path: "Root/A" }, { name: "A2", path: " Root/A " }, { name: "B", path: "Root/B" }, 7]);
    expect(rows.map((r) => r.name)).toEqual(["A", "B"]);
  });

  it("leaves the unsafe lines out when nothing is skipped and warns on a truncated preview", () => {
    const text = confirmationText({
      node_name: "Leaf",
      node_path: "Root/Leaf",
      total_node_count: 1,
      descendant_node_count: 0,
      endpoint_count: 2,
      unsafe_endpoint_count: 0,
      estimated_request_count: 3,
      estimated_duration_secs: 1,
      truncated: true,
    });
    expect(text).toBe(
      'Export "Leaf"?\nEndpoints: 2\nChild nodes: 0\nEstimated requests: 3\nEstimated time: ~1s\nWarning: preview hit export limits and may be incomplete.',
    );
  });

  it("asks in the page's language", async () => {
    await loadLanguage("de");
    const preview: SubtreeExportPreview = {
      node_name: "Leaf",
      node_path: "Root/Leaf",
      total_node_count: 1,
      descendant_node_count: 0,
      endpoint_count: 2,
      unsafe_endpoint_count: 1,
      estimated_request_count: 3,
      estimated_duration_secs: 1,
      truncated: false,
    };
    expect(confirmationText(preview, (key) => lookup(key, "de")).split("\n").slice(0, 3)).toEqual([
      'Exportieren "Leaf"?',
      "Endpunkte: 2",
      "Übersprungen (lösen Spielaktionen aus): 1",
    ]);
  });
});
