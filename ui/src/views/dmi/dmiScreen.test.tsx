// The DMI drawing in the user's language.
import { render } from "@testing-library/react";
import { beforeAll, expect, it } from "vitest";
import { buildPlanningAreaModel } from "../../dmi/planning";
import { buildDmiScreenModel } from "../../dmi/screenModel";
import { buildSpeedDialModel } from "../../dmi/speedDial";
import { screenInputs } from "../../test/dmi";
import { LanguageProvider } from "../../i18n/LanguageProvider";
import { loadLanguage } from "../../i18n/translations";
import { lookup } from "../../i18n/translator";
import { DmiScreen } from "./DmiScreen";

beforeAll(async () => {
  await Promise.all([loadLanguage("de"), loadLanguage("fr")]);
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
