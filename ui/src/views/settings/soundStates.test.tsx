// The sounds page: every event's button says whether its sound is on or off, in the window's language.
import { render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { LanguageProvider } from "../../i18n/LanguageProvider";
import { loadLanguage } from "../../i18n/translations";
import { appStore } from "../../stores/appStore";
import { settingsWith } from "../../test/settings";
import Settings from "../Settings";

beforeEach(() => {
  window.__KESTRELINK_SHELL__ = { invoke: () => Promise.resolve(null), listen: () => Promise.resolve(() => undefined) };
  const rule = (enabled: boolean) => ({ enabled, sound_id: "builtin.notification", volume: 1, cooldown_ms: 0 });
  appStore.getState().setSettings(settingsWith({ audio: { rules: { doors_closed: rule(false), connection_lost: rule(true) } } }));
});
afterEach(() => {
  delete window.__KESTRELINK_SHELL__;
});

describe("sound states", () => {
  it.each([
    ["en", "Off", "On"],
    ["de", "Aus", "Ein"],
  ] as const)("in %s a sound that is off reads %s and one that is on %s", async (language, off, on) => {
    await loadLanguage(language);
    const { container } = render(
      <LanguageProvider initial={language}>
        <Settings scope="global" section="sounds" onSectionChange={() => undefined} onShowGuide={() => undefined} />
      </LanguageProvider>,
    );
    const status = (event: string) => container.querySelector(`[data-setting="sound-${event}"] .settings-menu-status`)?.textContent;
    expect(status("doors_closed")).toBe(off);
    expect(status("connection_lost")).toBe(on);
  });
});
