import { act, render, screen } from "@testing-library/react";
import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { en } from "./en";
import * as join from "./join";
import { LANGUAGE_STORAGE_KEY, LANGUAGES, isSupportedLanguage, stepLanguage } from "./languages";
import { loadLanguage, type TranslationTable } from "./translations";
import { lookup, readStoredLanguage } from "./translator";

const SAME_EVERYWHERE = [
  "companion.secondScreen",
  "gameSession.dashboardLabel",
  "gameSession.mappingTitle",
  "nav.home",
  "nav.companion",
  "onboarding.companion.title",
  "onboarding.gameProfiles.title",
  "onboarding.unitsUk",
  "onboarding.tswWeather.title",
  "settings.openChangelog",
  "trainProtection.pzb1003HzText",
  "trainProtection.pzb500HzText",
  "trainProtection.pzbModeM",
  "trainProtection.pzbModeO",
  "trainProtection.pzbModeU",
  "trainProtection.pzbWachsamText",
  "weather.live",
  "home.executablePlaceholder",
  "home.titleContainsPlaceholder",
  "telemetryNeed.pzb",
  "telemetryNeed.lzb",
  "telemetryNeed.sifa",
];

describe("translation table", () => {
  const englishKeys = Object.keys(en).sort();
  const tables: Partial<Record<string, TranslationTable>> = {};
  beforeAll(async () => {
    for (const { code } of LANGUAGES) tables[code] = await loadLanguage(code);
  });

  it("holds 1072 well-formed keys", () => {
    expect(englishKeys).toHaveLength(1072);
    for (const key of englishKeys) expect(key).toMatch(/^[a-z][A-Za-z0-9]*(\.[a-z][A-Za-z0-9]*){1,2}$/);
  });

  it.each(LANGUAGES.map((l) => l.code))("%s carries exactly the English keys and no empty text but the listed one", (code) => {
    const table = tables[code]!;
    expect(Object.keys(table).sort()).toEqual(englishKeys);
    const empty = Object.entries(table)
      .filter(([, text]) => text === "")
      .map(([key]) => key);
    expect(empty).toEqual(code === "it" ? ["gameSession.profilePluralSuffix"] : []);
  });

  it.each(SAME_EVERYWHERE)("%s reads the same in every language", (key) => {
    for (const { code } of LANGUAGES) expect(tables[code]![key]).toBe(en[key as keyof typeof en]);
  });

  // German speaks to the user as "du" throughout. A capital "Sie" or "Ihr…" in these texts is the
  // polite form (at a sentence start a noun says "they" more clearly than "Sie" would).
  it("German addresses the user as du, never as Sie", () => {
    const polite = Object.entries(tables.de!).filter(([, text]) => /(?<![\p{L}-])(Sie|Ihnen|Ihr|Ihre[mnrs]?)(?![\p{L}-])/u.test(text ?? ""));
    expect(polite).toEqual([]);
  });

  it.each(LANGUAGES.map((l) => l.code))("the tour's first step in %s is titled as the home heading it outlines", (code) => {
    expect(tables[code]!["onboarding.welcome.title"]).toBe(tables[code]!["home.gameSessions"]);
  });

  it("French gives every weather status its own words but the shared WX LIVE", () => {
    const english = Object.keys(en).filter((key) => key.startsWith("weather.") && key !== "weather.live" && /^WX /.test(en[key as keyof typeof en]));
    expect(english.length).toBeGreaterThan(3);
    for (const key of english) expect([key, tables.fr![key]]).not.toEqual([key, en[key as keyof typeof en]]);
  });

  it("a stock profile's badge reads Stock but in German, which has a word of its own", () => {
    expect(LANGUAGES.map(({ code }) => [code, tables[code]!["profile.stock"]])).toEqual([
      ["en", "Stock"],
      ["de", "Mitgeliefert"],
      ["fr", "Stock"],
      ["es", "Stock"],
      ["it", "Stock"],
    ]);
  });

  it("weather off reads in each language's own words", () => {
    for (const { code } of LANGUAGES.filter(({ code }) => code !== "en")) {
      expect([code, tables[code]!["weather.off"]]).not.toEqual([code, en["weather.off"]]);
    }
  });
});

describe("lookup", () => {
  const tables = { en: { a: "A", b: "B" }, de: { a: "Ä", e: "" } };

  it.each([
    ["de", "a", "Ä"],
    ["de", "b", "B"],
    ["de", "e", ""],
    ["de", "zz.missing", "zz.missing"],
    ["fr", "a", "A"],
  ] as const)("%s %s gives %j", (language, key, text) => {
    expect(lookup(key, language, tables)).toBe(text);
  });

  it("gives the Italian empty plural suffix, not the English one", async () => {
    await Promise.all([loadLanguage("it"), loadLanguage("fr")]);
    expect(lookup("gameSession.profilePluralSuffix", "it")).toBe("");
    expect(lookup("trainProtection.pzbWachsamText", "fr")).toBe("PZB WACHSAM");
  });
});

describe("language choice", () => {
  // Fresh modules for each case: only English is loaded until a case asks for another language.
  let i18n: typeof import("./LanguageProvider");
  let translations: typeof import("./translations");
  beforeEach(async () => {
    window.localStorage.clear();
    vi.resetModules();
    i18n = await import("./LanguageProvider");
    translations = await import("./translations");
  });

  it.each([
    ["de", true],
    ["it", true],
    ["DE", false],
    ["en-GB", false],
    ["", false],
    [undefined, false],
  ])("%j is supported: %s", (value, ok) => {
    expect(isSupportedLanguage(value)).toBe(ok);
  });

  it("wraps around when stepping", () => {
    expect(stepLanguage("it", 1)).toBe("en");
    expect(stepLanguage("en", -1)).toBe("it");
    expect(stepLanguage("de", 1)).toBe("fr");
  });

  it.each(["pt", "DE", "en-GB"])("a stored %s starts in English and stays stored", (stored) => {
    window.localStorage.setItem(LANGUAGE_STORAGE_KEY, stored);
    expect(readStoredLanguage()).toBe("en");
    expect(window.localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBe(stored);
  });

  function Probe() {
    const { t, language, setLanguage } = i18n.useI18n();
    return (
      <button type="button" onClick={() => setLanguage("de")}>
        {language}:{t("nav.settings")}
      </button>
    );
  }
  const shown = () => screen.getByRole("button").textContent;

  it("loads no language but English before one is chosen", () => {
    render(
      <i18n.LanguageProvider>
        <Probe />
      </i18n.LanguageProvider>,
    );
    expect(shown()).toBe("en:Settings");
    expect(LANGUAGES.filter((l) => translations.isLanguageLoaded(l.code)).map((l) => l.code)).toEqual(["en"]);
  });

  it("starts in English without writing, and stores a change, keeping the shown texts until the new ones arrive", async () => {
    render(
      <i18n.LanguageProvider>
        <Probe />
      </i18n.LanguageProvider>,
    );
    expect(shown()).toBe("en:Settings");
    expect(window.localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBeNull();
    act(() => screen.getByRole("button").click());
    expect(shown()).toBe("de:Settings");
    expect(window.localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBe("de");
    await screen.findByText("de:Optionen");
    act(() => i18n.setPageLanguage("fr"));
    expect(shown()).toBe("fr:Optionen");
    await screen.findByText("fr:Paramètres");
    // A language once loaded is shown at once.
    act(() => screen.getByRole("button").click());
    expect(shown()).toBe("de:Optionen");
  });

  it("shows the last of two quick choices", async () => {
    render(
      <i18n.LanguageProvider>
        <Probe />
      </i18n.LanguageProvider>,
    );
    act(() => i18n.setPageLanguage("it"));
    act(() => i18n.setPageLanguage("es"));
    await screen.findByText("es:Ajustes");
    await act(() => translations.loadLanguage("it"));
    expect(shown()).toBe("es:Ajustes");
  });

  it("starts in a stored language that is not loaded yet once its texts arrive", async () => {
    window.localStorage.setItem(LANGUAGE_STORAGE_KEY, "de");
    render(
      <i18n.LanguageProvider>
        <Probe />
      </i18n.LanguageProvider>,
    );
    expect(shown()).toBe("de:Settings");
    await screen.findByText("de:Optionen");
  });

  it("keeps the old choice and says so when a language's texts fail to load", async () => {
    vi.doMock("./de", () => {
      throw new Error("chunk failed");
    });
    const { toastStore } = await import("../stores/toastStore");
    render(
      <i18n.LanguageProvider>
        <Probe />
      </i18n.LanguageProvider>,
    );
    act(() => i18n.setPageLanguage("fr"));
    await screen.findByText("fr:Paramètres");
    act(() => screen.getByRole("button").click());
    await screen.findByText("fr:Paramètres");
    expect(window.localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBe("fr");
    expect(i18n.pageLanguage()).toBe("fr");
    expect(toastStore.getState().toasts.map((t) => [t.kind, t.title])).toEqual([["error", "Impossible de charger les textes : Deutsch"]]);
    vi.doUnmock("./de");
  });

  it("starts in English and leaves the stored choice alone when its texts fail to load", async () => {
    vi.doMock("./de", () => {
      throw new Error("chunk failed");
    });
    window.localStorage.setItem(LANGUAGE_STORAGE_KEY, "de");
    const { toastStore } = await import("../stores/toastStore");
    render(
      <i18n.LanguageProvider>
        <Probe />
      </i18n.LanguageProvider>,
    );
    await screen.findByText("en:Settings");
    await vi.waitFor(() => expect(toastStore.getState().toasts).toHaveLength(1));
    expect(window.localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBe("de");
    vi.doUnmock("./de");
  });

  it("marks the document with the language of the texts it shows, in each language", async () => {
    document.documentElement.lang = "";
    render(
      <i18n.LanguageProvider>
        <Probe />
      </i18n.LanguageProvider>,
    );
    expect(document.documentElement.lang).toBe("en");
    for (const code of ["de", "fr", "es", "it", "en"] as const) {
      act(() => i18n.setPageLanguage(code));
      await vi.waitFor(() => expect(document.documentElement.lang).toBe(code));
      expect(shown()).toMatch(new RegExp(`^${code}:`));
    }
  });

  it("answers in English outside the provider", () => {
    render(<Probe />);
    act(() => screen.getByRole("button").click());
    expect(shown()).toBe("en:Settings");
  });
});

// The cases below are built when the file is collected, German texts among them.
await loadLanguage("de");

describe("joined texts", () => {
  const de = (key: string) => lookup(key, "de");
  it.each([
    [join.withPrefix("home.launchFailedPrefix", "timeout"), "Launch failed: timeout"],
    [join.withSuffix("home.sessionLaunchedSuffix", "TSW 6"), "TSW 6 session launched"],
    [join.stopActiveSessionMessage(null), "unknown is already running. Stop it first?"],
    [join.sessionFollowActive("TSW 6"), "Companion clients follow TSW 6."],
    [join.connectedDevices(2), "Connected devices (2)"],
    [join.companionSharingActive(2, "http://h/"), "Companion display sharing is active for 2 client(s). http://h/"],
    [join.companionSharingActive(0, null), "Companion display sharing is active for 0 client(s)."],
    [join.crashToast(1), "Kestrelink crashed once since last run"],
    [join.crashToast(3), "Kestrelink crashed 3 times since last run"],
    [join.crashToast(3, de), "Kestrelink ist seit dem letzten Start 3 Mal abgestürzt"],
    [join.crashPending(1), "1 crash report pending"],
    [join.crashPending(4), "4 crash reports pending"],
    [join.pendingCrashReportsTooltip(2, null), "2 pending crash report(s)."],
    [join.connectionStatusTooltip("connected"), "Connection status connected."],
    [join.otherProtectionSystems(["LZB", "SIFA"]), "Other detected protection systems: LZB, SIFA."],
    [join.pzbMode("trainProtection.pzbModeO", "Active."), "PZB Zugart O / 85. Active."],
    [join.pzbProgramMode("O", "85 km/h"), "PZB program mode O. 85 km/h"],
    [join.messagesLogTitle(null), en["dashboard.messagesLogTitle"]],
    [join.withVersion("settings.updateAvailable", "1.2.0"), "Available 1.2.0"],
    [join.withVersion("settings.updateReadyBody", null), "A signed Kestrelink update is ready:"],
    [join.updateDownloading(0, 100), "Downloading"],
    [join.updateDownloading(120, 100), "Downloading 100%"],
    [join.updateDownloading(1, 3), "Downloading 33%"],
    [join.soundActive(3, 80), "3 active - 80%"],
    [join.countOf("logs.linesCount", 12), "12 lines"],
    [join.percentOf("weather.cloud", 40), "40% CLD"],
    [join.goToSlide(2, "Devices"), "Go to slide 3: Devices"],
    [join.sessionUsesDashboard("TSW 6", "DMI"), "TSW 6 active. This game uses DMI."],
  ])("%s", (text, expected) => {
    expect(text).toBe(expected);
  });
});
