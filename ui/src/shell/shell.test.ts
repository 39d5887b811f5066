import { beforeAll, describe, expect, it } from "vitest";
import { alertPill, cutLabel, feedPill } from "./alerts";
import { connectionFailure } from "./connectionFailure";
import { loadLanguage } from "../i18n/translations";
import { englishT, lookup } from "../i18n/translator";
import { rectToPercent, shellLayoutFor, shellScale, shellZones, softkeyCellRect } from "./geometry";
import { buildSoftkeyPage, isSoftkeyActive, softkeyPageKind, softkeyTarget, type RouteSoftkey } from "./softkeys";
import { applyRootPresentation, backgroundAlpha, themeFor } from "./theme";
import { settingsWith } from "../test/settings";
import { LINK_FAILURE_TEXTS } from "../test/records";

describe("shell geometry", () => {
  it.each([
    [true, 694, 634, 388],
    [false, 640, 580, 334],
  ])("accelerometer %s: surface %i, main %i, area D at %i", (accel, width, mainWidth, dx) => {
    const layout = shellLayoutFor(accel);
    expect(layout.shell).toEqual({ width, height: 480 });
    expect(layout.zones.M).toEqual({ x: 0, y: 15, width: mainWidth, height: 450 });
    expect(layout.zones.F).toEqual({ x: mainWidth, y: 15, width: 60, height: 450 });
    expect(layout.areas.D.x).toBe(dx);
  });

  it("hides the strips by running M and F the full height", () => {
    const zones = shellZones(shellLayoutFor(true), true);
    expect(zones.Z).toBeUndefined();
    expect(zones.M).toEqual({ x: 0, y: 0, width: 634, height: 480 });
    expect(zones.F).toEqual({ x: 634, y: 0, width: 60, height: 480 });
  });

  it("places softkey cells at 50-unit steps below the top strip", () => {
    expect(softkeyCellRect(9, shellLayoutFor(true))).toEqual({ x: 634, y: 415, width: 60, height: 50 });
  });

  it("turns a rectangle into percentages of its reference", () => {
    expect(rectToPercent({ x: 388, y: 15, width: 246, height: 300 }, { x: 0, y: 15, width: 634, height: 450 })).toEqual({
      left: (388 / 634) * 100,
      top: 0,
      width: (246 / 634) * 100,
      height: (300 / 450) * 100,
    });
  });

  it.each([
    [1388, 480, 1, 347, 1],
    [1388, 960, 2, 0, 0.5],
    [694, 960, 1, 0, 1],
    [0, 0, 0, 0, 1],
  ])("window %i×%i scales by %f with offset %f", (w, h, factor, offsetX, inverse) => {
    const s = shellScale(w, h, 694, 480);
    expect(s.factor).toBe(factor);
    expect(s.offsetX).toBe(offsetX);
    expect(s.offsetY).toBe(0);
    expect(s.inverse).toBe(inverse);
  });
});

describe("softkey pages", () => {
  it.each([
    ["/", "home"],
    ["/Settings/sounds", "settings"],
    ["/companion", "companion"],
    ["/session/abc/devices", "session"],
    ["/mapping/setup", "mappingSetup"],
    ["/mapping", "mapping"],
    ["/profiles/x", "mapping"],
    ["/devices", "devices"],
    ["/telemetry", "telemetry"],
    ["/logs", "logs"],
    ["/elsewhere", "generic"],
  ])("%s is the %s page", (path, kind) => {
    expect(softkeyPageKind(path)).toBe(kind);
  });

  const returnKey = (path: string, tsw = false) => buildSoftkeyPage(path, { activeTswSessionShown: tsw }).slots[8] as RouteSoftkey | null;

  it.each([
    ["/settings/sounds/bell", "/settings/sounds", "Return to settings"],
    ["/settings/general", "/settings", "Return to settings"],
    ["/settings", "/", "Return Home"],
    ["/session/abc/profiles/manage?returnTo=/session/abc/mapping", "/session/abc/mapping", "Return to Mapping"],
    ["/session/abc/profiles/manage?returnTo=/elsewhere", "/session/abc/mapping", "Return to Mapping"],
    ["/session/abc/dashboard/settings/audio", "/session/abc/dashboard/settings", "Return to settings"],
    ["/session/AbC/Telemetry/", "/session/AbC", "Return to Game Session"],
    ["/logs", "/", "Return Home"],
    ["/companion", "/", "Return Home"],
  ])("at %s the return softkey leads to %s", (path, to, title) => {
    const key = returnKey(path);
    expect(key?.to).toBe(to);
    expect(key?.title).toBe(title);
  });

  it("has no return softkey on home or at a session's root", () => {
    expect(returnKey("/")).toBeNull();
    expect(returnKey("/session/abc")).toBeNull();
  });

  it("shows telemetry and the target command only for the shown active Train Sim World session", () => {
    const ids = (path: string, tsw: boolean) => buildSoftkeyPage(path, { activeTswSessionShown: tsw }).slots.map((s) => s?.id ?? null);
    expect(ids("/session/abc", false)).toEqual(["nav.home", "session.devices", "session.mapping", "session.settings", null, null, null, null, null]);
    expect(ids("/session/abc", true).slice(4, 6)).toEqual(["session.telemetry", "session.target"]);
    expect(ids("/session/abc/devices", true).slice(4, 6)).toEqual(["session.telemetry", null]);
  });

  it("marks active commands as pressed and translates labels", () => {
    const page = buildSoftkeyPage("/session/abc", {
      activeTswSessionShown: true,
      activeCommandIds: ["session.target"],
      translate: (k) => `<${k}>`,
    });
    expect(page.slots[5]).toMatchObject({ kind: "command", command: "dashboard.targetFocus", pressed: true, label: "<softkey.target>" });
    expect(page.slots[0]?.pressed).toBeUndefined();
  });

  it.each([
    ["/settings", "nav.settings", true, "/"],
    ["/settings/general", "nav.settings", true, "/"],
    ["/logs", "nav.settings", false, "/settings"],
    ["/", "nav.home", true, "/"],
    ["/logs?x=1", "nav.logs", false, "/logs"],
    ["/logs/x", "nav.logs", true, "/logs"],
  ])("at %s the %s softkey is active: %s, and leads to %s", (path, id, active, target) => {
    const key = buildSoftkeyPage(path).slots.find((s) => s?.id === id) as RouteSoftkey;
    expect(isSoftkeyActive(key, path)).toBe(active);
    expect(softkeyTarget(key, path)).toBe(target);
  });

  it("leaves a session's settings for the session root and its home key for /", () => {
    const page = buildSoftkeyPage("/session/abc/dashboard/settings");
    const settings = page.slots[3] as RouteSoftkey;
    expect(softkeyTarget(settings, "/session/abc/dashboard/settings")).toBe("/session/abc");
    expect(softkeyTarget(page.slots[0] as RouteSoftkey, "/session/abc")).toBe("/");
  });
});

describe("alert pill", () => {
  it.each([
    ["x".repeat(32), "x".repeat(32)],
    ["  a \n\t b  ", "a b"],
    [`APP ${"e".repeat(40)}`, `APP ${"e".repeat(25)}...`],
    [`${"w".repeat(28)}  tail of it`, `${"w".repeat(28)}...`],
  ])("cuts %j to %j", (text, label) => {
    expect(cutLabel(text)).toBe(label);
  });

  const crash = [
    { id: "new", summary: "newest" },
    { id: "old", summary: "oldest one" },
  ];

  it.each([
    ["connection error wins over crashes", { connectionError: "boom", crashReports: crash }, [{ label: "APP boom", tone: "error", title: "boom" }]],
    ["no-session error away from the session's pages", { connectionError: "No active TSW session", freshness: "unavailable" }, [{ label: "FEED UNAVAIL" }]],
    ["no-session error on the session's pages", { connectionError: "No active TSW session", onActiveTswSessionPage: true }, [{ label: "APP No active TSW session" }]],
    ["crash reports name the oldest", { crashReports: crash }, [{ label: "CRASH 2", tone: "warning", title: "2 pending crash report(s). Oldest: oldest one" }]],
    ["warning notification", { appAlert: { kind: "warning", title: "Hot", message: "axle" } }, [{ label: "APP Hot", tone: "warning", title: "Hot: axle" }]],
    ["info notification is no alert", { appAlert: { kind: "info", title: "x", message: "y" } }, []],
    [
      "stale feed lists three reasons",
      { freshness: "stale", freshnessReasons: ["a", "b", "c", "d"] },
      [{ label: "FEED STALE", title: "The latest dashboard/DMI snapshot is stale. Stale source: a; b; c." }],
    ],
    ["stale feed without reasons", { freshness: "stale" }, [{ title: "The latest dashboard/DMI snapshot is stale." }]],
    ["fresh feed", { freshness: "fresh" }, []],
    // The feed's pill has a place of its own: an alert stands beside it, never in its place.
    [
      "a warning beside a stale feed",
      { appAlert: { kind: "warning", title: "Multiple games detected", message: "m" }, freshness: "stale" },
      [{ label: "APP Multiple games detected" }, { label: "FEED STALE" }],
    ],
    ["a connection error beside an unavailable feed", { connectionError: "boom", freshness: "unavailable" }, [{ label: "APP boom" }, { label: "FEED UNAVAIL" }]],
    ["crash reports beside a stale feed", { crashReports: crash, freshness: "stale" }, [{ label: "CRASH 2" }, { label: "FEED STALE" }]],
  ])("%s", (_name, inputs, expected) => {
    const pills = [alertPill(inputs), feedPill(inputs)].filter((p) => p !== null);
    expect(pills).toMatchObject(expected);
    expect(pills).toHaveLength(expected.length);
  });

  // The engine's English text of each cause, as the record carries it with its kind.
  const file = "/home/u/Documents/My Games/TrainSimWorld6/Saved/Config/CommAPIKey.txt";
  const engineText = {
    key_file_missing: `API key file not found at ${file} \u2014 launch TSW6 once with -HTTPAPI to generate it`,
    key_file_unreadable: `API key file unreadable: ${file}: Permission denied`,
    key_refused: "Authentication failed: check CommAPIKey.txt matches the running game",
  } as const;
  const de = (key: string) => lookup(key, "de");
  beforeAll(async () => {
    await loadLanguage("de");
  });

  it.each([
    [
      "en",
      "key_file_missing",
      "API KEY FILE MISSING",
      [
        "Train Sim World's API key file was not found.",
        `File: ${file}`,
        "Start Train Sim World 6 once with the \u2011HTTPAPI launch option so that it writes the file. It is read again at the next attempt.",
      ],
    ],
    [
      "en",
      "key_file_unreadable",
      "API KEY FILE UNREADABLE",
      [
        "Train Sim World's API key file cannot be read.",
        `File: ${file}`,
        "Check that you may read the file and that it holds only the key as plain text. It is read again at the next attempt.",
        "Reason: Reading the file is not permitted.",
      ],
    ],
    [
      "en",
      "key_refused",
      "API KEY REFUSED",
      [
        "Train Sim World refused the API key.",
        `File: ${file}`,
        "The key in the file does not match the running game. Start the game with \u2011HTTPAPI so that it writes its current key; the file is read again at the next attempt.",
      ],
    ],
    [
      "de",
      "key_file_missing",
      "API-SCHLÜSSELDATEI FEHLT",
      [
        "Die API-Schlüsseldatei von Train Sim World wurde nicht gefunden.",
        `Datei: ${file}`,
        "Starte Train Sim World 6 einmal mit der Startoption \u2011HTTPAPI, damit das Spiel die Datei schreibt. Beim nächsten Versuch wird sie erneut gelesen.",
      ],
    ],
    [
      "de",
      "key_file_unreadable",
      "API-SCHLÜSSELDATEI UNLESBAR",
      [
        "Die API-Schlüsseldatei von Train Sim World kann nicht gelesen werden.",
        `Datei: ${file}`,
        "Prüfe, ob du die Datei lesen darfst und ob sie nur den Schlüssel als reinen Text enthält. Beim nächsten Versuch wird sie erneut gelesen.",
        "Grund: Die Datei darf nicht gelesen werden.",
      ],
    ],
    [
      "de",
      "key_refused",
      "API-SCHLÜSSEL ABGELEHNT",
      [
        "Train Sim World hat den API-Schlüssel abgelehnt.",
        `Datei: ${file}`,
        "Der Schlüssel in der Datei passt nicht zum laufenden Spiel. Starte das Spiel mit \u2011HTTPAPI, damit es seinen aktuellen Schlüssel schreibt; beim nächsten Versuch wird die Datei erneut gelesen.",
      ],
    ],
  ] as const)("in %s a %s key names its cause, and the tooltip the file and what to do", (language, kind, label, lines) => {
    const t = language === "de" ? de : englishT;
    const pill = alertPill({ connectionError: engineText[kind], connectionErrorKind: kind, keyFile: file, keyFileFault: "access_denied", crashReports: crash }, t);
    expect(pill).toEqual({ label, tone: "error", title: lines.join("\n") });
  });

  it.each([
    ["access_denied", "Die Datei darf nicht gelesen werden."],
    ["not_a_file", "Das ist keine gewöhnliche Datei (zum Beispiel ein Ordner)."],
    ["too_large", "Die Datei ist zu groß für eine Schlüsseldatei."],
    ["not_utf8", "Der Inhalt ist kein UTF-8-Text."],
    ["control_character", "Der Schlüssel enthält ein Steuerzeichen, das keine Anfrage übertragen kann."],
    ["read_failed", "Das System konnte sie nicht lesen."],
  ] as const)("an unreadable key file's reason (%s) is said in German, naming the file once only", (fault, reason) => {
    const error = `API key file unreadable: failed to read ${file}: Permission denied`;
    const title = alertPill({ connectionError: error, connectionErrorKind: "key_file_unreadable", keyFile: file, keyFileFault: fault }, de)?.title ?? "";
    expect(title.split("\n").at(-1)).toBe(`Grund: ${reason}`);
    expect(title.split(file)).toHaveLength(2);
    expect(title).not.toContain("Permission denied");
    expect(connectionFailure({ connectionError: error, connectionErrorKind: "key_file_unreadable", keyFileFault: fault }, de, true)?.reason).toBe(`Grund: ${reason}`);
  });

  it("an unreadable key file whose reason the engine does not name has no reason line, not the engine's text", () => {
    expect(connectionFailure({ connectionError: engineText.key_file_unreadable, connectionErrorKind: "key_file_unreadable", keyFile: file }, de)?.reason).toBeNull();
  });

  it.each(["en", "de", "es", "fr", "it"] as const)("in %s the tooltip keeps the launch option -HTTPAPI whole", async (language) => {
    await loadLanguage(language);
    const t = (key: string) => lookup(key, language);
    for (const kind of ["key_file_missing", "key_refused"] as const) {
      const title = alertPill({ connectionError: engineText[kind], connectionErrorKind: kind, keyFile: file }, t)?.title ?? "";
      expect(title).toContain("\u2011HTTPAPI");
      expect(title).not.toMatch(/-HTTPAPI/);
    }
  });

  it("a missing key file without a Documents folder to look in says so in place of the file", () => {
    const pill = alertPill({ connectionError: "API key file not found at  \u2014 launch", connectionErrorKind: "key_file_missing" }, de);
    expect(pill?.title.split("\n")[1]).toBe("Es wurde kein Dokumente-Ordner gefunden, in dem sie liegen könnte.");
  });

  it.each(["key_file_missing", "key_file_unreadable"] as const)("a phone, never told the file, says nothing of it for a %s key", (kind) => {
    const failure = connectionFailure({ connectionError: engineText[kind], connectionErrorKind: kind, host: "192.168.1.20", port: 31270 }, englishT, true);
    expect(failure).toMatchObject({ where: null, reason: null });
    expect(failure?.hint).not.toBe("");
  });

  const moreSoon = "Die Verbindung wird gleich erneut versucht.";
  const otherProgram = `Prüfe, ob Host und Port in den Einstellungen zu Train Sim World 6 führen und nicht zu einem anderen Programm. ${moreSoon}`;
  it.each([
    [
      "connection_refused",
      "TSW6 NICHT ERREICHBAR",
      [
        "Train Sim World antwortet nicht: Das Spiel läuft nicht, oder Host oder Port stimmen nicht.",
        "Adresse: 192.168.1.20:31270",
        `Starte Train Sim World 6 mit der Startoption \u2011HTTPAPI oder prüfe Host und Port in den Einstellungen. ${moreSoon}`,
      ],
    ],
    [
      "timeout",
      "TSW6 ANTWORTET NICHT",
      ["Train Sim World hat nicht rechtzeitig geantwortet.", "Adresse: 192.168.1.20:31270", `Das Spiel ist vielleicht beschäftigt, etwa beim Laden einer Strecke. ${moreSoon}`],
    ],
    [
      "network",
      "NETZWERKFEHLER",
      ["Die Verbindung zu Train Sim World ist an einem Netzwerkfehler gescheitert.", "Adresse: 192.168.1.20:31270", `Prüfe das Netzwerk zwischen diesem Computer und dem Spiel. ${moreSoon}`],
    ],
    ["http_status", "TSW6 HTTP-FEHLER", ["Das Programm unter dieser Adresse hat mit einem HTTP-Fehler geantwortet.", "Adresse: 192.168.1.20:31270", otherProgram, "HTTP-Status: 404"]],
    ["unexpected_answer", "UNERWARTETE ANTWORT", ["Das Programm unter dieser Adresse antwortet nicht wie Train Sim World.", "Adresse: 192.168.1.20:31270", otherProgram]],
  ] as const)("in German the game's %s failure names its cause and the game's address, and none of the engine's English", (kind, label, lines) => {
    const state = { connectionError: LINK_FAILURE_TEXTS[kind], connectionErrorKind: kind, httpStatus: 404, host: "192.168.1.20", port: 31270 };
    expect(alertPill({ ...state, crashReports: crash }, de)).toEqual({ label, tone: "error", title: lines.join("\n") });
    // A phone, which reads the same record, is told the same.
    expect(connectionFailure(state, de, true)?.where).toBe(lines[1]);
  });

  it("an IPv6 host stands in brackets before its port, and a status only with its kind", () => {
    const failure = connectionFailure({ connectionError: "x", connectionErrorKind: "timeout", host: "fe80::1", port: 31270, httpStatus: 500 }, englishT);
    expect(failure).toMatchObject({ where: "Address: [fe80::1]:31270", reason: null });
  });

  it.each([
    ["en", englishT],
    ["de", de],
  ] as const)("a connection error without a kind this page knows stays in the engine's words in %s", (_language, t) => {
    const error = LINK_FAILURE_TEXTS.connection_refused;
    const expected = { label: "APP Connection refused: TSW6...", tone: "error", title: error };
    expect(alertPill({ connectionError: error }, t)).toEqual(expected);
    expect(alertPill({ connectionError: error, connectionErrorKind: "game_gone" as never, host: "h", port: 1 }, t)).toEqual(expected);
  });
});

describe("root presentation", () => {
  it.each([
    [100, 1],
    [50, 0.22],
    [90, 0.79],
    [1, 0],
    [0, 0],
    [150, 1],
    [undefined, 1],
  ] as const)("window opacity %s gives alpha %f", (percent, alpha) => {
    expect(backgroundAlpha(percent)).toBe(alpha);
  });

  it.each([
    [100, false, "100%", "1"],
    [0, false, "0%", "0"],
    [50, false, "22%", "0.22"],
    [50, true, "100%", "1"],
  ])("window opacity %s (companion %s) sets %s and %s on the root", (percent, companion, opacity, alpha) => {
    const root = document.createElement("html");
    applyRootPresentation(settingsWith({ ui: { window_opacity_percent: percent, theme: "ink" } }), companion, root);
    expect(root.style.getPropertyValue("--kestrelink-background-opacity")).toBe(opacity);
    expect(root.style.getPropertyValue("--kestrelink-background-alpha")).toBe(alpha);
    expect(root.dataset.theme).toBe("ink");
  });

  it.each([
    ["ink", "ink"],
    ["classic-blue", "classic-blue"],
    ["system", "dark"],
    [undefined, "dark"],
  ])("theme %s is drawn as %s", (value, theme) => {
    expect(themeFor(value)).toBe(theme);
  });
});
