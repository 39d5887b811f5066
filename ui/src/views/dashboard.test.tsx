// The DMI dashboard view with the shell's shared selections behind it.
import { act, render } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { afterEach, beforeEach, expect, it, onTestFinished, vi } from "vitest";
import type { RouteMonitorItem } from "../../generated/records";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { loadLanguage } from "../i18n/translations";
import { useDashboardInputs } from "../shell/dashboardInputs";
import { appStore, initialAppState } from "../stores/appStore";
import { publishCompanionUiStateOnChange } from "../stores/engineSync";
import { shellStore } from "../stores/shellStore";
import { companionStatus } from "../test/dashboard";
import { dmiWith } from "../test/dmi";
import Dashboard from "./Dashboard";

const invoke = vi.fn((_cmd: string, _args?: unknown) => Promise.resolve(null as unknown));

beforeEach(() => {
  invoke.mockClear();
  window.__KESTRELINK_SHELL__ = { invoke, listen: () => Promise.resolve(() => undefined) };
  appStore.setState(initialAppState);
  shellStore.setState({ selectedPlanningTargetId: null, planningFocus: null });
});
afterEach(() => {
  delete window.__KESTRELINK_SHELL__;
});

const item = (id: string, type: RouteMonitorItem["type"], at: number, payload: Partial<RouteMonitorItem>): RouteMonitorItem => ({
  id,
  type,
  distance_start_m: at,
  distance_end_m: at,
  ...payload,
});
// In list order: the limit (which the focus picks by itself), the station, the signal.
const ITEMS: RouteMonitorItem[] = [
  item("signal:0:clear", "signal", 1200, { signal: { aspect: "clear" } } as Partial<RouteMonitorItem>),
  item("station:0:kestrel", "station", 800, { station: { name: "Kestrel Halt" } } as Partial<RouteMonitorItem>),
  item("speed-limit:0:60", "speed_limit", 500, { speed_limit: { kph: 60 } }),
];

function Slot() {
  return <Dashboard {...useDashboardInputs()} />;
}

const renderSlot = (language: "en" | "de") =>
  render(
    <LanguageProvider initial={language}>
      <MemoryRouter initialEntries={["/session/s1"]}>
        <Slot />
      </MemoryRouter>
    </LanguageProvider>,
  );

const shownTarget = () => {
  const texts = [...document.querySelectorAll('[data-dmi-area="G"] text')].map((e) => e.textContent ?? "");
  return texts.find((s) => s.includes(" · ")) ?? null;
};

it("the TARGET softkey's request moves the focus to the next planning target, round again, and the companions learn it", () => {
  appStore.getState().setSnapshots({ dmiSnapshot: dmiWith({ sequence: 1, planning: { route_monitor: { items: ITEMS } } }) });
  // A request from before the dashboard was drawn moves nothing.
  shellStore.getState().raisePlanningFocus();
  renderSlot("en");
  onTestFinished(publishCompanionUiStateOnChange(() => "en"));
  expect(shellStore.getState().selectedPlanningTargetId).toBeNull();
  expect(shownTarget()).toBe("60 km/h · 500 m");

  const press = () => act(() => shellStore.getState().raisePlanningFocus());
  press();
  expect(shellStore.getState().selectedPlanningTargetId).toBe("station:0:kestrel");
  expect(shownTarget()).toBe("Kestrel Halt · 800 m");
  press();
  expect(shownTarget()).toBe("clear · 1 km");
  press();
  expect(shellStore.getState().selectedPlanningTargetId).toBe("speed-limit:0:60");
  expect(shownTarget()).toBe("60 km/h · 500 m");

  const published = invoke.mock.calls
    .filter(([c]) => c === "publish_companion_ui_state")
    .map(([, a]) => (a as { payload: { selected_planning_target_id: string | null } }).payload.selected_planning_target_id);
  expect(published).toEqual([null, "station:0:kestrel", "signal:0:clear", "speed-limit:0:60"]);
});

it("lists why companion sharing did not start in the window's language, as the Companion page says it", async () => {
  await loadLanguage("de");
  shellStore.getState().setCompanionStatus(
    companionStatus({
      state: "error",
      error: "failed to bind LAN companion server on port 51160: Address already in use. Close the other Kestrelink instance or choose another companion display port in Settings.",
      error_kind: "port_in_use",
      error_port: 51160,
    }),
  );
  onTestFinished(() => shellStore.getState().setCompanionStatus(null));
  renderSlot("de");
  const listed = invoke.mock.calls.filter(([cmd]) => cmd === "record_app_message").map(([, args]) => args as { id: string; text: string });
  expect(listed.filter((m) => m.id === "app:companion").map((m) => m.text)).toEqual([
    "Fehler beim Companion-Teilen: Teilen konnte nicht starten: Port 51160 wird von einem anderen Programm belegt. Beende dieses Programm oder wähle einen anderen Port.",
  ]);
});
