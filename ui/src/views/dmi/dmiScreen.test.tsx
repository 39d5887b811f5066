// The DMI drawing in the user's language.
import { render } from "@testing-library/react";
import { beforeAll, expect, it } from "vitest";
import { buildPlanningAreaModel, type RouteItem } from "../../dmi/planning";
import { buildDmiScreenModel } from "../../dmi/screenModel";
import { buildSpeedDialModel, DIAL_COLORS } from "../../dmi/speedDial";
import { screenInputs } from "../../test/dmi";
import { LANGUAGES } from "../../i18n/languages";
import { LanguageProvider } from "../../i18n/LanguageProvider";
import { loadLanguage } from "../../i18n/translations";
import { lookup } from "../../i18n/translator";
import { DmiScreen } from "./DmiScreen";

beforeAll(async () => {
  await Promise.all(LANGUAGES.map((l) => loadLanguage(l.code)));
});

it.each(["de", "fr"] as const)("the planning area says in %s that there is no connection", (language) => {
  const model = buildDmiScreenModel(screenInputs({ pathname: "/session/x" }));
  expect(model.status.connected).toBe(false);
  const { container } = render(
    <LanguageProvider initial={language}>
      <DmiScreen model={model} plan={buildPlanningAreaModel({ connected: false })} dial={buildSpeedDialModel({ unit: "km/h" })} onAck={() => undefined} />
    </LanguageProvider>,
  );
  const texts = [...container.querySelectorAll('[data-dmi-area="D"] text')].map((e) => e.textContent);
  const expected = lookup("trainProtection.noConnectionText", language);
  expect(expected).not.toBe(lookup("trainProtection.noConnectionText", "en"));
  expect(texts).toContain(expected);
});

// What the last session left: a gradient over the whole chart, under the notice, and a speed
// profile beside it.
const LAST_PLAN: RouteItem[] = [
  { id: "gradient:0:sector", type: "gradient_sector", distanceStartM: 0, distanceEndM: 32000, gradient: { permille: 12, tunnel: false } },
  { id: "speed-limit:0:80", type: "speed_limit", distanceStartM: 400, distanceEndM: 400, speedLimit: { kph: 80 } },
];

it.each(LANGUAGES.map((l) => l.code))("after a disconnect the notice in %s is drawn whole over the last plan", (language) => {
  const plan = buildPlanningAreaModel({ connected: false, currentLimitKph: 120, routeMonitorItems: LAST_PLAN });
  expect(plan.gradientSections).toHaveLength(1);
  const { container } = render(
    <LanguageProvider initial={language}>
      <DmiScreen model={buildDmiScreenModel(screenInputs({ pathname: "/session/x" }))} plan={plan} dial={buildSpeedDialModel({ unit: "km/h" })} onAck={() => undefined} />
    </LanguageProvider>,
  );
  const area = container.querySelector('[data-dmi-area="D"]')!;
  const shapes = [...area.querySelectorAll("rect, path, line, circle, text")];
  const expected = lookup("trainProtection.noConnectionText", language);
  const notice = shapes.findIndex((e) => e.tagName === "text" && e.textContent === expected);
  expect(notice).toBeGreaterThan(0);
  // Nothing is drawn over the notice, and right under it lies a plate that hides the plan.
  expect(shapes.slice(notice + 1)).toEqual([]);
  const plate = shapes[notice - 1];
  expect(plate.tagName).toBe("rect");
  expect(plate.getAttribute("opacity")).toBeNull();
  expect(plate.getAttribute("fill-opacity")).toBeNull();
  // The panel colour carries the window's opacity, which would let the plan show through.
  expect(plate.getAttribute("fill")).not.toBe(DIAL_COLORS.BLACK_PANEL);
  expect(plate.getAttribute("fill")).not.toBe("none");
  const [x, y, w, h] = ["x", "y", "width", "height"].map((a) => Number(plate.getAttribute(a)));
  // The text's box, from its anchor and an upper bound of the width of capitals in the themes' fonts.
  const half = (expected.length * 11 * 0.7) / 2;
  expect(x).toBeLessThanOrEqual(Math.min(115, 140 - half));
  expect(x + w).toBeGreaterThanOrEqual(Math.max(126, 140 + half));
  expect(x).toBeGreaterThanOrEqual(0);
  expect(x + w).toBeLessThanOrEqual(246);
  expect(y).toBeLessThanOrEqual(150 - 11);
  expect(y + h).toBeGreaterThanOrEqual(150 + 3);
});
